// The engine's reference clock: advises fire when due and not before, a
// periodic advise keeps releasing its semaphore, the time never goes back,
// and the clock goes at once when released right after an advise it took
// back (Wine's system clock waits for ever there: its advise thread, just
// started, misses the wake-up and sleeps with nothing to wake it).
#include <gtest/gtest.h>

#include <uuids.h>


#include "mediaengine/customgraph.h"
#include "mediaengine/engine_clock.h"

using namespace mediaengine;

namespace {

REFERENCE_TIME Now(IReferenceClock* clock) {
  REFERENCE_TIME t = 0;
  clock->GetTime(&t);
  return t;
}

struct Handle {
  HANDLE h;
  ~Handle() { CloseHandle(h); }
};

TEST(EngineClock, AnAdviseFiresWhenDueAndNotBefore) {
  IReferenceClock* clock = CreateEngineClock();
  ASSERT_NE(clock, nullptr);
  Handle later{CreateEventW(nullptr, FALSE, FALSE, nullptr)}, past{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  DWORD_PTR laterCookie = 0, pastCookie = 0;
  ASSERT_EQ(clock->AdviseTime(Now(clock), 600LL * 10000000, reinterpret_cast<HEVENT>(later.h), &laterCookie), S_OK);
  ASSERT_EQ(clock->AdviseTime(Now(clock), -1, reinterpret_cast<HEVENT>(past.h), &pastCookie), S_OK);
  EXPECT_NE(laterCookie, pastCookie);
  EXPECT_EQ(WaitForSingleObject(past.h, 30000), WAIT_OBJECT_0) << "a due advise did not fire";
  EXPECT_EQ(WaitForSingleObject(later.h, 300), static_cast<DWORD>(WAIT_TIMEOUT)) << "fired ten minutes early";
  EXPECT_EQ(clock->Unadvise(laterCookie), S_OK);
  EXPECT_EQ(clock->Unadvise(laterCookie), S_FALSE);
  EXPECT_EQ(clock->Unadvise(pastCookie), S_FALSE) << "a one-time advise stays after firing";
  EXPECT_EQ(clock->Release(), 0u);
}

TEST(EngineClock, APeriodicAdviseKeepsReleasingItsSemaphore) {
  IReferenceClock* clock = CreateEngineClock();
  ASSERT_NE(clock, nullptr);
  Handle semaphore{CreateSemaphoreW(nullptr, 0, 1000000, nullptr)};
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdvisePeriodic(Now(clock) + 1, 100000, reinterpret_cast<HSEMAPHORE>(semaphore.h), &cookie), S_OK);
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(WaitForSingleObject(semaphore.h, 30000), WAIT_OBJECT_0) << "period " << i;
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);
  EXPECT_EQ(clock->Release(), 0u);
}

TEST(EngineClock, TheTimeNeverGoesBackAndFollowsTheWallClock) {
  IReferenceClock* clock = CreateEngineClock();
  ASSERT_NE(clock, nullptr);
  REFERENCE_TIME last = Now(clock);
  for (int i = 0; i < 100000; ++i) {
    const REFERENCE_TIME t = Now(clock);
    ASSERT_GE(t, last);
    last = t;
  }
  const REFERENCE_TIME before = Now(clock);
  Sleep(100);
  // A loaded machine only sleeps longer.
  EXPECT_GE(Now(clock) - before, 90 * 10000);
  clock->Release();
}

TEST(EngineClock, RefusesWhatIsNotAnAdvise) {
  IReferenceClock* clock = CreateEngineClock();
  ASSERT_NE(clock, nullptr);
  Handle event{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  DWORD_PTR cookie = 0;
  EXPECT_EQ(clock->AdviseTime(Now(clock), 0, reinterpret_cast<HEVENT>(event.h), nullptr), E_POINTER);
  EXPECT_EQ(clock->AdviseTime(Now(clock), 0, 0, &cookie), E_INVALIDARG);
  EXPECT_EQ(clock->AdviseTime(0, 0, reinterpret_cast<HEVENT>(event.h), &cookie), E_INVALIDARG);
  EXPECT_EQ(clock->AdvisePeriodic(Now(clock), 0, reinterpret_cast<HSEMAPHORE>(event.h), &cookie), E_INVALIDARG);
  EXPECT_EQ(clock->GetTime(nullptr), E_POINTER);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(clock->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  unknown->Release();
  void* other = nullptr;
  EXPECT_EQ(clock->QueryInterface(IID_IMediaFilter, &other), E_NOINTERFACE);
  clock->Release();
}

// The sequence of a preview stopped soon after its start: the renderer's
// first advise starts the clock's thread, the stop takes the advise back,
// and the graph lets the clock go. Run on a thread of its own, so that a
// clock that hangs fails the test instead of stopping it.
struct ReleaseRun {
  bool graph;
  int done = 0;
  bool failed = false;
};

DWORD WINAPI AdviseTakeBackRelease(void* context) {
  auto* run = static_cast<ReleaseRun*>(context);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  for (int i = 0; i < 200; ++i) {
    CCustomGraph graph;
    IReferenceClock* clock = nullptr;
    if (run->graph) {
      IMediaFilter* timing = nullptr;
      if (FAILED(graph.Create(0)) || FAILED(graph.SetClock(true)) ||
          FAILED(graph.QueryGraph(IID_IMediaFilter, reinterpret_cast<void**>(&timing)))) {
        run->failed = true;
        break;
      }
      timing->GetSyncSource(&clock);
      timing->Release();
    } else {
      clock = CreateEngineClock();
    }
    if (!clock) {
      run->failed = true;
      break;
    }
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    DWORD_PTR cookie = 0;
    clock->AdviseTime(now, 10000000, reinterpret_cast<HEVENT>(event), &cookie);
    clock->Unadvise(cookie);
    clock->Release();
    graph.Destroy();
    ++run->done;
  }
  CloseHandle(event);
  CoUninitialize();
  return 0;
}

TEST(EngineClock, GoesAtOnceWhenReleasedRightAfterAnAdviseItTookBack) {
  for (bool graph : {false, true}) {
    SCOPED_TRACE(graph ? "the clock of an engine graph" : "the clock alone");
    ReleaseRun run{graph};
    HANDLE thread = CreateThread(nullptr, 0, AdviseTakeBackRelease, &run, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Bounded only so that a hang fails: 200 rounds take seconds.
    const DWORD waited = WaitForSingleObject(thread, 120000);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "hung after " << run.done << " rounds";
    EXPECT_FALSE(run.failed);
    EXPECT_EQ(run.done, 200);
    if (waited == WAIT_OBJECT_0) CloseHandle(thread);
  }
}

}  // namespace
