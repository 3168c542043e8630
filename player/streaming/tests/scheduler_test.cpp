#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "streaming/scheduler.h"

using namespace streaming;

namespace {
struct Counter {
  std::atomic<uint32_t> runs{0};
};
void count(void* c) { ++static_cast<Counter*>(c)->runs; }

struct ClockFixture : ::testing::Test {
  void SetUp() override { CreateStreamClock(); }
  void TearDown() override { DestroyStreamClock(); }
};
using Scheduler = ClockFixture;
}  // namespace

TEST_F(Scheduler, PassRatiosAndTimeLimit) {
  // The ratios want more than eight passes. A busy machine may give a run
  // fewer within its limit (each eighth pass sleeps, and a sleep may take
  // long): a fresh run with a longer limit is made then, so no speed is asked.
  struct Trial {
    Counter high, normal, low;
  };
  std::unique_ptr<Trial> t;
  uint32_t passes = 0;
  for (uint32_t limit = 30;; limit *= 2) {
    t = std::make_unique<Trial>();
    TaskScheduler s;
    EXPECT_NE(s.AddTask(count, &t->high, 5), 0u);  // clamped to +1
    EXPECT_NE(s.AddTask(count, &t->normal, 0), 0u);
    EXPECT_NE(s.AddTask(count, &t->low, -7), 0u);  // clamped to -1
    const uint32_t start = GetStreamClockTime();
    ASSERT_TRUE(s.Run(limit));
    EXPECT_GE(GetStreamClockTime() - start, limit);
    passes = t->high.runs / 2;
    if (passes > 8 || limit >= 60000) break;
  }
  // Per pass +1 runs twice, 0 on odd passes, -1 on every fourth pass.
  ASSERT_GT(passes, 8u);
  EXPECT_EQ(t->high.runs % 2, 0u);
  EXPECT_EQ(t->normal.runs, (passes + 1) / 2);
  EXPECT_EQ(t->low.runs, passes / 4);
}

TEST_F(Scheduler, RemovedTasksStopAndStopEndsAnUnlimitedRun) {
  TaskScheduler s;
  Counter a, b, late;
  const uint32_t ida = s.AddTask(count, &a, 1);
  s.AddTask(count, &b, 1);
  EXPECT_TRUE(s.RemoveTask(ida));
  EXPECT_FALSE(s.RemoveTask(999));
  // Removal and Stop come from another thread while the loop runs.
  std::thread other([&] {
    while (b.runs < 100) std::this_thread::yield();
    // The loop may run it before it is removed: its own counter.
    s.RemoveTask(s.AddTask(count, &late, 0));
    s.Stop();
  });
  ASSERT_TRUE(s.Run(0));
  other.join();
  EXPECT_EQ(a.runs, 0u);
  EXPECT_GE(b.runs, 100u);
}

TEST_F(Scheduler, TasksMayAddTasks) {
  TaskScheduler s;
  struct Ctx {
    TaskScheduler* s;
    Counter child;
    bool added = false;
  } ctx{&s, {}, false};
  s.AddTask(
      [](void* p) {
        auto* c = static_cast<Ctx*>(p);
        if (!c->added) c->added = c->s->AddTask(count, &c->child, 1) != 0;
      },
      &ctx, 1);
  s.Run(5);
  EXPECT_TRUE(ctx.added);
  EXPECT_GT(ctx.child.runs, 0u);
}

TEST(StreamClock, WithoutAClockTimeIsZero) {
  DestroyStreamClock();
  EXPECT_EQ(GetStreamClockTime(), 0u);
  CreateStreamClock();
  EXPECT_LT(GetStreamClockTime(), 1000u);
  DestroyStreamClock();
  streaming::TickClock c;
  // The engine drives the clock through its own interface.
  ::TickClock& engineView = c;
  engineView.StartWallClock(1);
  engineView.SetTime(5000);
  EXPECT_GE(engineView.GetTime(), 5000u);
  EXPECT_LT(engineView.GetTime(), 6000u);
  float r1, r2;
  c.GetRates(r1, r2);
  EXPECT_EQ(r1, 1.0f);
}

TEST(TimeTexts, DatesAndConversions) {
  // 1996-11-08 14:23:00 UTC was a Friday.
  const uint64_t t = UnixToFileTime(847462980, 250);
  char out[40];
  FormatGmtDate(t, sizeof out, out);
  EXPECT_STREQ(out, "Fri, 08 Nov 1996 14:23:00 GMT");
  FormatGmtDate(t, 10, out);
  EXPECT_STREQ(out, "");
  FormatGmtDate(UnixToFileTime(951782400, 0), sizeof out, out);  // a leap day
  EXPECT_STREQ(out, "Tue, 29 Feb 2000 00:00:00 GMT");
  uint32_t s, us;
  ASSERT_TRUE(FileTimeToUnix(t, s, us));
  EXPECT_EQ(s, 847462980u);
  EXPECT_EQ(us, 250u);
  EXPECT_FALSE(FileTimeToUnix(1000, s, us));
  EXPECT_EQ(FileTimeToNtp(UnixToFileTime(0, 0)), 2208988800ull << 32);
  EXPECT_EQ(DayOfWeek(1996, 11, 8), 5);
  EXPECT_EQ(DayOfWeek(2000, 13, 1), 0);
  ASSERT_TRUE(IsoToCtimeDate("19961108T142300", out, sizeof out));
  EXPECT_STREQ(out, "Fri Nov  8 14:23:00 1996");
  ASSERT_TRUE(CtimeToIsoDate("Fri Nov  8 14:23:00 1996", out, sizeof out));
  EXPECT_STREQ(out, "19961108T142300.000Z");
  EXPECT_FALSE(IsoToCtimeDate("1996-11-08", out, sizeof out));
}

// A thread that steps a request takes the loop's lock between its passes.
// The loop took it again at once after each pass, and such a thread waited
// for the loop's sleep every eighth pass, or longer (a resume's PLAY answer
// was seen 50-100 ms late). Counted in passes, not in time: nearly every
// wait ends within the pass running and the next.
TEST_F(Scheduler, AThreadWaitingForTheLockGetsItBetweenPasses) {
  TaskScheduler s;
  Counter runs;  // twice per pass
  s.AddTask(count, &runs, 1);
  constexpr int kTries = 50;
  int quick = 0;
  std::thread other([&] {
    while (runs.runs < 20) std::this_thread::yield();
    for (int i = 0; i < kTries; ++i) {
      const uint32_t before = runs.runs;
      uint32_t within;
      {
        std::lock_guard<SchedulerLock> guard(s.lock());
        within = runs.runs;
      }
      quick += within - before <= 4;
      const uint32_t from = runs.runs;
      while (runs.runs < from + 6) std::this_thread::yield();  // a few passes apart
    }
    s.Stop();
  });
  ASSERT_TRUE(s.Run(0));
  other.join();
  EXPECT_GE(quick, kTries * 4 / 5) << quick << " of " << kTries << " waits ended within two passes";
}
