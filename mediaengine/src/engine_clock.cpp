/*
 * Provides a reference clock that reads the performance counter, with a worker thread that signals
 * one-shot events and releases periodic semaphores. CreateEngineClock builds the clock and starts
 * the thread. Add wakes the thread after each new advise so it recomputes its wait, and Run sleeps
 * until the earliest due time or the next wake. The sink list, last_, the cookie counter and
 * stopping_ are shared under one critical section. The destructor sets stopping_ and joins the
 * thread before the lock is deleted.
 */
#include "mediaengine/engine_clock.h"

#include <uuids.h>
#include <vfwmsgs.h>

#include <algorithm>
#include <vector>

namespace mediaengine {

namespace {

class EngineClock final : public IReferenceClock {
 public:
  EngineClock() {
    InitializeCriticalSection(&lock_);
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    frequency_ = f.QuadPart;
  }

  // Fails if either the event or the thread cannot be made. The destructor copes with either
  // handle missing.
  bool Start() {
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wake_) thread_ = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
    return thread_ != nullptr;
  }

  ~EngineClock() {
    if (thread_) {
      EnterCriticalSection(&lock_);
      stopping_ = true;
      LeaveCriticalSection(&lock_);
      // The event stays set until the thread takes it: it cannot be lost.
      SetEvent(wake_);
      WaitForSingleObject(thread_, INFINITE);
      CloseHandle(thread_);
    }
    if (wake_) CloseHandle(wake_);
    DeleteCriticalSection(&lock_);
  }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IReferenceClock)) {
      *out = static_cast<IReferenceClock*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  STDMETHODIMP GetTime(REFERENCE_TIME* time) override {
    if (!time) return E_POINTER;
    EnterCriticalSection(&lock_);
    const REFERENCE_TIME now = Now();
    // S_FALSE when the time has not moved since the last GetTime.
    const bool same = now == last_;
    last_ = now;
    LeaveCriticalSection(&lock_);
    *time = now;
    return same ? S_FALSE : S_OK;
  }

  STDMETHODIMP AdviseTime(REFERENCE_TIME base, REFERENCE_TIME offset, HEVENT event, DWORD_PTR* cookie) override {
    if (!cookie) return E_POINTER;
    // The due time is absolute; zero or negative is refused.
    if (!event || base + offset <= 0) return E_INVALIDARG;
    return Add(Sink{0, base + offset, 0, reinterpret_cast<HANDLE>(event)}, cookie);
  }

  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                              DWORD_PTR* cookie) override {
    if (!cookie) return E_POINTER;
    if (!semaphore || start <= 0 || period <= 0) return E_INVALIDARG;
    return Add(Sink{0, start, period, reinterpret_cast<HANDLE>(semaphore)}, cookie);
  }

  STDMETHODIMP Unadvise(DWORD_PTR cookie) override {
    EnterCriticalSection(&lock_);
    const auto at = std::find_if(sinks_.begin(), sinks_.end(), [&](const Sink& s) { return s.cookie == cookie; });
    const bool found = at != sinks_.end();
    if (found) sinks_.erase(at);
    LeaveCriticalSection(&lock_);
    return found ? S_OK : S_FALSE;
  }

 private:
  struct Sink {
    DWORD_PTR cookie;
    REFERENCE_TIME due;
    REFERENCE_TIME period;  // 0: one event
    HANDLE handle;
  };

  // Under the lock.
  REFERENCE_TIME Now() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    // Splitting into whole seconds and remainder keeps the multiplication by 10,000,000 from
    // overflowing. At a frequency of 10,000,000, a counter of 25,000,000 gives 2 s plus 5,000,000,
    // so now = 25,000,000 units (2.5 s).
    const REFERENCE_TIME seconds = counter.QuadPart / frequency_;
    const REFERENCE_TIME rest = counter.QuadPart % frequency_;
    const REFERENCE_TIME now = seconds * 10000000 + rest * 10000000 / frequency_;
    // last_ moves only in GetTime, so the clock never reads earlier than a time already returned.
    return std::max(now, last_);
  }

  HRESULT Add(Sink sink, DWORD_PTR* cookie) {
    EnterCriticalSection(&lock_);
    // Cookies count up from 1; Unadvise of an unknown cookie returns S_FALSE.
    sink.cookie = ++lastCookie_;
    sinks_.push_back(sink);
    LeaveCriticalSection(&lock_);
    *cookie = sink.cookie;
    // Wakes the thread so a sink due sooner than its current wait is not missed.
    SetEvent(wake_);
    return S_OK;
  }

  static DWORD WINAPI ThreadProc(void* self) {
    static_cast<EngineClock*>(self)->Run();
    return 0;
  }

  void Run() {
    for (;;) {
      EnterCriticalSection(&lock_);
      if (stopping_) {
        LeaveCriticalSection(&lock_);
        return;
      }
      const REFERENCE_TIME now = Now();
      REFERENCE_TIME next = -1;
      for (auto it = sinks_.begin(); it != sinks_.end();) {
        if (it->due <= now) {
          if (it->period == 0) {
            SetEvent(it->handle);
            it = sinks_.erase(it);
            continue;
          }
          // Catches up on every missed tick at once. Due 100, period 30, now 165: 65/30+1 = 3
          // releases, and due moves to 190, the first tick after now.
          const REFERENCE_TIME periods = (now - it->due) / it->period + 1;
          ReleaseSemaphore(it->handle, static_cast<LONG>(std::min<REFERENCE_TIME>(periods, 0x7FFFFFFF)), nullptr);
          it->due += periods * it->period;
        }
        // next is the earliest due time still in the list; -1 means no sinks, so the wait is
        // infinite.
        next = next < 0 ? it->due : std::min(next, it->due);
        ++it;
      }
      LeaveCriticalSection(&lock_);
      // Whole milliseconds up to the next due time, rounded up.
      const DWORD wait = next < 0 ? INFINITE : static_cast<DWORD>(std::min<REFERENCE_TIME>((next - now + 9999) / 10000, 0x7FFFFFF0));
      // Rounding up, 25,001 units ahead waits 3 ms. A wake from Add or the destructor ends the
      // wait early.
      WaitForSingleObject(wake_, wait);
    }
  }

  // Starts at 1 for the reference CreateEngineClock returns.
  LONG refs_ = 1;
  CRITICAL_SECTION lock_;
  LONGLONG frequency_ = 1;
  REFERENCE_TIME last_ = 0;
  DWORD_PTR lastCookie_ = 0;
  std::vector<Sink> sinks_;
  HANDLE wake_ = nullptr;
  HANDLE thread_ = nullptr;
  bool stopping_ = false;
};

}  // namespace

// Returns the clock holding one reference, or nullptr if its thread could not start.
IReferenceClock* CreateEngineClock() {
  auto* clock = new EngineClock();
  if (!clock->Start()) {
    clock->Release();
    return nullptr;
  }
  return clock;
}

}  // namespace mediaengine
