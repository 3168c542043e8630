// The playout thread on a clock the test controls: which pictures are shown,
// held or skipped, and when the thread ends. Streams are ffmpeg's, decoded
// by the real decoder; the source plays a script of their units.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/player_ids.h"
#include "player_fixture.h"
#include "video/vdec.h"
#include "video_units.h"

namespace {

constexpr uint32_t kStep = 67;  // 15 pictures a second

// A player whose engine plays, with the test's clock behind its context.
struct Rig {
  TestPlayer player;
  explicit Rig(uint32_t debug = 0) {
    if (debug) player.shell.dwords[u"Debug"] = debug;
    player.Init();
    player.engine()->SetState(kStatePlaying);
  }
  PlayerContext* context() { return player.context(); }
  ManualClock* clock() { return player.parts.clock; }
};

std::vector<int32_t> Times(const std::vector<ClockedPlayout::Shown>& shown) {
  std::vector<int32_t> t;
  for (const auto& s : shown) t.push_back(s.timestamp);
  return t;
}

// The time stamps base + i * kStep for i in [first, end).
std::vector<int32_t> Steps(uint32_t first, uint32_t end, uint32_t base = 1000) {
  std::vector<int32_t> t;
  for (uint32_t i = first; i < end; ++i) t.push_back(int32_t(base + i * kStep));
  return t;
}

const UnitStream& Mpeg4() {
  static const UnitStream s = FixtureStream("qcif.m4v");
  return s;
}

}  // namespace

TEST(VideoPlayout, FixtureStreamsAreCutIntoUnits) {
  ASSERT_FALSE(Mpeg4().config.empty());
  ASSERT_EQ(Mpeg4().units.size(), 20u);
  EXPECT_EQ(vdec_frame_type(Mpeg4().units[10].data(), int32_t(Mpeg4().units[10].size())), 0);  // GOV + intra
  EXPECT_EQ(vdec_frame_type(Mpeg4().units[3].data(), int32_t(Mpeg4().units[3].size())), 1);
  EXPECT_EQ(FixtureStream("qcif.h263").units.size(), 12u);
}

// Late pictures are decoded but not shown; early ones are held until due
// when early by a quarter of the time since the picture before (at most
// 50 ms): drawn at once, the one before would stand for a few milliseconds.
TEST(VideoPlayout, LateSkippedEarlyHeldTable) {
  struct Case {
    const char* what;
    uint32_t step;     // from the first picture to the second
    int32_t lateness;  // of the second picture; positive = early
    bool shown;
    int32_t clockWhenShown;  // against the second picture's time
    std::vector<uint32_t> waits;
    uint32_t skipped, held;
  };
  const Case cases[] = {
      {"121 ms late is skipped", kStep, -121, false, 0, {}, 1, 0},
      {"120 ms late is drawn at once", kStep, -120, true, 120, {}, 0, 0},
      {"on time", kStep, 0, true, 0, {}, 0, 0},
      {"15 ms early, under a quarter of 67 ms, is drawn at once", kStep, 15, true, -15, {}, 0, 0},
      {"16 ms early, a quarter of 67 ms, is held 16 ms", kStep, 16, true, 0, {16}, 0, 1},
      {"49 ms early is held 49 ms", kStep, 49, true, 0, {49}, 0, 1},
      {"9 ms early at 25 pictures a second is drawn at once", 40, 9, true, -9, {}, 0, 0},
      {"10 ms early at 25 pictures a second is held", 40, 10, true, 0, {10}, 0, 1},
      {"49 ms early at 5 pictures a second is drawn at once", 200, 49, true, -49, {}, 0, 0},
      {"50 ms early at 5 pictures a second is held 50 ms", 200, 50, true, 0, {50}, 0, 1},
      {"180 ms early is held in 50 ms slices", kStep, 180, true, 0, {50, 50, 50, 30}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t t1 = 1000 + c.step;
    Rig rig;
    ScriptedSource source(rig.context(), rig.clock(), &Mpeg4());
    // After one on time (the first of a start stands a whole interval).
    source.script[0] = {{0, kFrameDelivered, 1000 - c.step, 0},
                        {0, kFrameDelivered, 1000, 0},
                        {1, kFrameDelivered, t1, c.lateness}};
    ClockedPlayout playout(rig.context(), &source, nullptr, rig.clock());
    ASSERT_TRUE(playout.PlayToEnd());
    std::vector<int32_t> want = {int32_t(1000 - c.step), 1000};
    if (c.shown) want.push_back(int32_t(t1));
    EXPECT_EQ(Times(playout.shown), want);
    if (c.shown) {
      EXPECT_EQ(playout.shown.back().clock, t1 + uint32_t(c.clockWhenShown));
    }
    EXPECT_EQ(playout.waits, c.waits);
    const auto n = playout.GetCounters();
    EXPECT_EQ(n.skipped, c.skipped);
    EXPECT_EQ(n.held, c.held);
    EXPECT_EQ(n.presented, c.shown ? 3u : 2u);
    EXPECT_EQ(n.iterations, 4u);  // three pictures and the end
    // A skipped picture is reported as skipped; shown ones as shown.
    EXPECT_EQ(source.statistics.back(), std::to_string(t1) + (c.shown ? " 0 0" : " 1 0"));
  }
}

// A picture drawn late is not replaced at once by the next, due meanwhile:
// it stands three fifths of their interval first (a 25/s clip's picture
// drawn 30 ms late stood 5-15 ms under Wine on a loaded machine and never
// reached the screen), however late the next is already; the first
// picture of a start stands a whole interval. One drawn on time, or long before,
// owes nothing. (The pictures before the two of a row are one on time, or
// none for the first of a start.)
TEST(VideoPlayout, APictureDrawnLateStandsItsLeastBeforeTheNext) {
  struct Case {
    const char* what;
    uint32_t step;
    int32_t firstLateness, secondLateness;  // negative = late
    std::vector<uint32_t> waits;
    uint32_t clockWhenShown;  // the second, against the first's time
    uint32_t spaced;
    bool firstOfStart = false;
  };
  const Case cases[] = {
      {"first 30 ms late, second due: 14 ms more for the first", 40, -30, 0, {14}, 54, 1},
      {"first 40 ms late, second 10 ms late: 14 ms more (how late the second is takes nothing off)", 40, -40, -10,
       {14}, 64, 1},
      {"first 30 ms late, second 10 ms late: it stood 20, 4 ms more", 40, -30, -10, {4}, 54, 1},
      {"the first of a start 30 ms late, second 10 ms late: 20 ms more, a whole interval", 40, -30, -10, {20}, 70, 1,
       true},
      {"first 30 ms late, second 60 ms late: none", 40, -30, -60, {}, 100, 0},
      {"first on time, second due: none", 40, 0, 0, {}, 40, 0},
      {"at 10/s the least is 50 ms", 100, -80, 0, {30}, 130, 1},
      {"a second 121 ms late is still skipped", 40, -30, -121, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    ScriptedSource source(rig.context(), rig.clock(), &Mpeg4());
    source.script[0] = {{0, kFrameDelivered, 1000, c.firstLateness},
                        {1, kFrameDelivered, 1000 + c.step, c.secondLateness}};
    if (!c.firstOfStart) source.script[0].insert(source.script[0].begin(), {0, kFrameDelivered, 1000 - c.step, 0});
    const size_t before = c.firstOfStart ? 0 : 1;
    ClockedPlayout playout(rig.context(), &source, nullptr, rig.clock());
    ASSERT_TRUE(playout.PlayToEnd());
    EXPECT_EQ(playout.waits, c.waits);
    EXPECT_EQ(playout.GetCounters().spaced, c.spaced);
    if (c.clockWhenShown) {
      ASSERT_EQ(playout.shown.size(), before + 2);
      EXPECT_EQ(playout.shown.back().clock, 1000 + c.clockWhenShown);
    } else {
      EXPECT_EQ(playout.shown.size(), before + 1);
    }
  }
}

// On a loaded machine waits wake late, and the thread is held up at times.
// Every picture drawn stands at least its least before the next, and where
// the machine can keep pace, none is skipped and the lateness goes back
// down. Waited in full, each late wake-up added to the next picture's
// lateness (35, 49, 63, ... ms with waits 30 ms late at 25/s) until pictures
// more than 120 ms late were skipped, several in a row; shortened by how
// late the next picture was, the pictures after a hold-up went up a few
// milliseconds apart and one never reached the screen.
TEST(VideoPlayout, LateWakesAndHoldUpsLeaveEachPictureItsLeastStand) {
  struct Case {
    const char* what;
    uint32_t overshoot;  // every wait wakes this late
    uint32_t holdUpAt;   // the read before which the thread is held up (0: none)
    uint32_t holdUpMs;
    bool keepsPace;
  };
  const Case cases[] = {
      {"waits 10 ms late", 10, 0, 0, true},
      {"waits 30 ms late", 30, 0, 0, true},
      {"held up 90 ms once", 0, 9, 90, true},
      {"held up 110 ms once, waits 5 ms late", 5, 9, 110, true},
      // More than the interval for every wait: no stand can be kept without
      // falling behind, so some are skipped, never drawn only to be replaced.
      {"waits 50 ms late", 50, 0, 0, false},
  };
  const int32_t least = VideoPlayoutThread::MinStand(40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    ScriptedSource source(rig.context(), rig.clock(), &Mpeg4());
    source.clockFromScript = false;
    std::vector<int32_t> times;
    for (int i = 0; i < 20; ++i) {
      times.push_back(1000 + 40 * i);
      source.script[0].push_back({i % 9, kFrameDelivered, uint32_t(times.back()), 0});
    }
    source.onRead = [&](uint32_t, uint32_t reads) {
      if (reads == c.holdUpAt) rig.clock()->now += c.holdUpMs;
    };
    rig.clock()->now = 1035;  // the first drawn 35 ms late
    ClockedPlayout playout(rig.context(), &source, nullptr, rig.clock());
    playout.overshootMs = c.overshoot;
    ASSERT_TRUE(playout.PlayToEnd());
    std::string text;
    for (const auto& s : playout.shown)
      text += std::to_string(s.timestamp) + "@" + std::to_string(int32_t(s.clock) - s.timestamp) + " ";
    ASSERT_GE(playout.shown.size(), 2u) << text;
    for (size_t i = 1; i + 1 < playout.shown.size(); ++i)
      EXPECT_GE(int32_t(playout.shown[i + 1].clock - playout.shown[i].clock), least)
          << "picture " << playout.shown[i].timestamp << " stood less than its least: " << text;
    if (c.keepsPace) {
      EXPECT_EQ(Times(playout.shown), times) << "skipped: " << source.skips.size() << "; " << text;
      EXPECT_LE(int32_t(playout.shown.back().clock) - playout.shown.back().timestamp, least + int32_t(c.overshoot))
          << "the lateness did not go back down: " << text;
    }
  }
}

// The first picture of a start whose clock waits for the sound (the device
// playing silence ahead of it) is drawn as the sound starts, at the start's
// time: drawn at once, it stood while the silence played (0.6-0.8 s).
TEST(VideoPlayout, TheFirstPictureWaitsForTheSound) {
  Rig rig;
  ScriptedSource source(rig.context(), rig.clock(), &Mpeg4());
  source.script[0] = {{0, kFrameDelivered, 1000, 0}, {1, kFrameDelivered, 1067, 0}};
  rig.clock()->now = 1000;
  rig.context()->HoldClockUntilStarted(true, true);
  ClockedPlayout playout(rig.context(), &source, nullptr, rig.clock());
  ASSERT_EQ(playout.Start(), 0u);
  PumpUntil([] { return false; }, 300);
  EXPECT_TRUE(playout.shown.empty()) << "drawn before its sound";
  rig.clock()->now = 1400;  // what the clock underneath did meanwhile
  rig.context()->SoundStarted();
  ASSERT_TRUE(PumpUntil([&] { return playout.ThreadEnded(); }, 20000));
  ASSERT_EQ(Times(playout.shown), (std::vector<int32_t>{1000, 1067}));
  EXPECT_EQ(playout.shown[0].position, 1000u) << "the clock let go before the first picture";
}

// The first picture of a start whose clock is held for it, with no sound to
// move that clock: shown at once, the clock going on from its time where
// that is later, early or late. (Held until the clock came to it, a picture
// 50 ms or more after the place stood for good: a seek between pictures of
// a 15/s clip, or a file whose pictures start later than it does.) With
// sound the sound moves the clock, as before, until its run has ended.
TEST(VideoPlayout, AStartsFirstPictureIsDueAtOnceWhenNoSoundMovesTheClock) {
  enum Sound { kNone, kPlaying, kEnded, kEndsInTheHold };
  struct Case {
    const char* what;
    Sound sound;
    uint32_t placeMs, firstMs;
    uint32_t shownAtMs;  // the clock as the first picture goes up
    bool waited;         // it was held before it went up
  };
  const Case cases[] = {
      {"pictures alone, 53 ms after the place (15/s)", kNone, 4480, 4533, 4533, false},
      {"pictures alone, 200 ms into the file", kNone, 0, 200, 200, false},
      {"pictures alone, 20 ms after the place", kNone, 1000, 1020, 1020, false},
      {"pictures alone, the one on show 130 ms before the place (a slow clip)", kNone, 1130, 1000, 1130, false},
      {"sound still to be heard at the place", kPlaying, 4480, 4533, 4533, true},
      {"sound ended before the picture came", kEnded, 4480, 4533, 4533, false},
      {"sound ends while the picture is held", kEndsInTheHold, 4480, 4533, 4533, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    ScriptedSource source(rig.context(), rig.clock(), &Mpeg4());
    source.clockFromScript = false;
    // As after a seek: the sync picture before the place decoded, not shown
    // (the first turn of the loop would show a late picture anyway).
    source.script[0] = {{0, kFrameBeforeStart, c.firstMs - kStep, 0},
                        {1, kFrameDelivered, c.firstMs, 0},
                        {2, kFrameDelivered, c.firstMs + kStep, 0}};
    rig.clock()->now = c.placeMs;
    rig.context()->HoldClockUntilStarted(c.sound != kNone, true);
    if (c.sound != kNone) rig.context()->SoundStarted();
    if (c.sound == kEnded) rig.context()->SoundEnded();
    ClockedPlayout playout(rig.context(), &source, nullptr, rig.clock());
    size_t waitsBefore = 0;  // the first picture's
    playout.onWait = [&](size_t n) {
      if (!playout.shown.empty()) return;
      waitsBefore = n;
      if (n != 3) return;
      // The sound reports where it has got to, or its end.
      if (c.sound == kPlaying) rig.context()->FollowSound(c.firstMs);
      if (c.sound == kEndsInTheHold) rig.context()->SoundEnded();
    };
    ASSERT_TRUE(playout.PlayToEnd());
    ASSERT_EQ(Times(playout.shown), (std::vector<int32_t>{int32_t(c.firstMs), int32_t(c.firstMs + kStep)}));
    EXPECT_EQ(playout.shown[0].position, c.shownAtMs);
    EXPECT_EQ(waitsBefore > 0, c.waited);
    EXPECT_EQ(playout.GetCounters().skipped, 0u);
    // The clock goes on from there: the next picture an interval on.
    EXPECT_EQ(playout.shown[1].position, c.shownAtMs + kStep);
  }
}

// The first picture of a start stands its whole interval on the clock as
// it is let go, however long it took to go up. Let go from where the sound
// heard meanwhile had got to, the clock had moved on by the draw (60-100 ms
// under load), the next picture was due that much sooner, and at 25/s it
// replaced the first before that reached the screen (a QVGA start lost
// picture 0). Pictures alone move no clock meanwhile.
TEST(VideoPlayout, AStartsFirstPictureStandsItsIntervalHoweverLongItTookToGoUp) {
  struct Case {
    const char* what;
    bool sound;
  };
  const Case cases[] = {{"its sound heard as it went up", true}, {"pictures alone", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    ScriptedSource source(rig.context(), rig.clock(), &Mpeg4());
    source.clockFromScript = false;
    source.script[0] = {{0, kFrameDelivered, 1000, 0}, {1, kFrameDelivered, 1200, 0}};
    rig.clock()->now = 1000;
    rig.context()->HoldClockUntilStarted(c.sound, true);
    if (c.sound) rig.context()->SoundStarted(true);
    ClockedPlayout playout(rig.context(), &source, nullptr, rig.clock());
    playout.firstDrawMs = 60;
    uint32_t waitedAfterFirst = 0;
    playout.onWait = [&](size_t) {
      if (playout.drawn == 1) waitedAfterFirst += playout.waits.back();
    };
    ASSERT_TRUE(playout.PlayToEnd());
    ASSERT_EQ(Times(playout.shown), (std::vector<int32_t>{1000, 1200}));
    EXPECT_EQ(playout.shown[0].position, 1000u);
    // The clock moves only by the thread's waits once let go: where it was
    // let go is the second picture's clock less them.
    const uint32_t letGo = playout.shown[1].clock - waitedAfterFirst;
    if (c.sound) {
      EXPECT_GE(letGo, 1000u + playout.firstDrawMs) << "not let go from where the sound had got to";
    } else {
      EXPECT_EQ(letGo, 1000u);
    }
    EXPECT_EQ(waitedAfterFirst, 200u) << "the first picture stood " << waitedAfterFirst
                                      << " ms of its 200 once the clock was let go";
  }
}

// A picture is skipped as late only when it is late for the sound heard
// too. Wine's device, starved on a loaded machine, stalls with a second of
// sound queued, and the clock, slewing after what it reports played, ran
// 150-400 ms ahead of it: pictures on time for the sound were skipped, at a
// repeat's seam as anywhere (pictures 48-49 of a pass and 0-1 of the next).
TEST(VideoPlayout, APictureOnTimeForTheSoundHeardIsNotSkippedForAClockAheadOfIt) {
  struct Case {
    const char* what;
    uint32_t heardMs;  // the sound's report, with the clock at 1000
    uint32_t pictureMs;
    bool shown;
  };
  const Case cases[] = {
      {"clock 400 ahead of the sound: 300 ms late for it, 100 early for the sound", 600, 700, true},
      {"clock 400 ahead of the sound: 160 ms late for the sound too", 600, 440, false},
      {"clock 200 ahead of the sound: 190 ms late for it, 10 early for the sound", 800, 810, true},
      {"clock with the sound: 130 ms late", 1000, 870, false},
      {"clock 100 behind the sound: 130 ms late for it", 1100, 870, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    ScriptedSource source(rig.context(), rig.clock(), &Mpeg4());
    source.clockFromScript = false;
    // The picture before is drawn whatever its time (the loop's first turn).
    source.script[0] = {{0, kFrameDelivered, c.pictureMs - 40, 0}, {1, kFrameDelivered, c.pictureMs, 0}};
    rig.clock()->now = 1000;
    rig.context()->FollowSound(c.heardMs);
    ASSERT_NEAR(double(rig.context()->GetPosition()), 1000, 20) << "the clock slews, it does not jump";
    ClockedPlayout playout(rig.context(), &source, nullptr, rig.clock());
    ASSERT_TRUE(playout.PlayToEnd());
    std::vector<int32_t> want = {int32_t(c.pictureMs - 40)};
    if (c.shown) want.push_back(int32_t(c.pictureMs));
    EXPECT_EQ(Times(playout.shown), want);
    EXPECT_EQ(playout.GetCounters().skipped, c.shown ? 0u : 1u);
  }
}

// Where the area holds the pictures, the first goes up as its sound is
// heard without waiting for the window: the shell's relayout and repaint
// (here never done, nothing pumps the window's messages) held it back for
// up to 0.6 s on a loaded machine while the sound ran on, and the clock,
// let go from where the sound had got to, found the next 27 late. The area
// is still told the pictures' size.
TEST(VideoPlayout, APictureTheAreaHoldsGoesUpWithItsSoundWithoutWaitingForTheWindow) {
  Rig rig;
  ScriptedSource source(rig.context(), rig.clock(), &Mpeg4());
  source.script[0] = {{0, kFrameDelivered, 1000, 0}, {1, kFrameDelivered, 1067, 0}};
  rig.clock()->now = 1000;
  rig.context()->HoldClockUntilStarted(true, true);
  ClockedPlayout playout(rig.context(), &source, nullptr, rig.clock());
  ASSERT_EQ(playout.Start(), 0u);
  Sleep(200);
  EXPECT_EQ(playout.drawn, 0u) << "drawn before its sound";
  rig.context()->SoundStarted(true);
  const ULONGLONG heard = GetTickCount64();
  // Not pumped: a wait for the window lasts its whole limit.
  while (playout.drawn == 0 && GetTickCount64() - heard < 3 * VideoPlayoutThread::kSettleLimitMs) Sleep(5);
  const ULONGLONG took = GetTickCount64() - heard;
  EXPECT_LT(took, VideoPlayoutThread::kSettleLimitMs / 2) << "the first picture waited for the window";
  ASSERT_TRUE(PumpUntil([&] { return playout.ThreadEnded(); }, 20000));
  EXPECT_EQ(Times(playout.shown), (std::vector<int32_t>{1000, 1067}));
  EXPECT_TRUE(rig.player.observer.Has("SetVideoGeometry 176 144 0")) << "the area never told the pictures' size";
}

// Where the area holds the pictures, their size goes to the window (and
// with it the shell's Pause) before any picture is up: as the decoder is
// made in a start whose silence waits for the area, and as the first
// picture is decoded otherwise, its time ahead of the clock (pictures that
// start later than their sound) or not. A Pause in that lead holds the
// picture back until Play, and every picture is shown after it, the first
// at its time. (Told once the first picture was up, the size came after
// the sound's start and the whole lead, and a Pause clicked meanwhile was
// lost: the shell keeps Pause grey until then.)
TEST(VideoPlayout, TheAreaHearsThePicturesSizeBeforeTheFirstIsUpAndAPauseInTheLeadHoldsIt) {
  struct Case {
    const char* what;
    bool soundHeard;   // the sound is heard before the pictures are read
    bool silenceWaits; // the start's silence waits for the area (a file with sound)
    uint32_t leadMs;   // the first picture's time past the place
  };
  const Case cases[] = {
      {"a file's start, before any sound is heard", false, true, 0},
      {"a file's start, before any sound is heard, pictures 1.5 s in", false, true, 1500},
      {"pictures 1.5 s after the sound heard", true, false, 1500},
      {"pictures 1.5 s after the sound heard, the silence waiting for the area", true, true, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    ScriptedSource source(rig.context(), rig.clock(), &Mpeg4());
    source.clockFromScript = false;
    const uint32_t first = 1000 + c.leadMs;
    source.script[0] = {{0, kFrameDelivered, first, 0}, {1, kFrameDelivered, first + kStep, 0},
                        {2, kFrameDelivered, first + 2 * kStep, 0}};
    rig.clock()->now = 1000;
    rig.context()->HoldClockUntilStarted(true, true);
    rig.context()->ExpectArea(c.silenceWaits);
    if (c.soundHeard) {
      rig.context()->SoundStarted(true);
      rig.clock()->Run();  // the sound moves the clock on from here
    }
    ClockedPlayout playout(rig.context(), &source, nullptr, rig.clock());
    ASSERT_EQ(playout.Start(), 0u);
    ASSERT_TRUE(PumpUntil([&] { return rig.player.observer.Has("SetVideoGeometry 176 144 0"); }, 1000))
        << "no size told within 1 s of the start";
    EXPECT_EQ(playout.drawn.load(), 0u) << "the size told only once a picture was up";
    // Pause as the engine does, hold it a while, and Play.
    playout.Pause();
    rig.context()->HoldClock();
    const uint32_t pausedAt = rig.context()->GetPosition();
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(playout.drawn.load(), 0u) << "a picture went up during the pause";
    rig.context()->ReleaseClock();
    playout.Resume(-1);
    if (!c.soundHeard) {
      // The device, restarted by the Play, plays its silence out.
      rig.clock()->Run();
      rig.context()->SoundStarted(true);
    }
    ASSERT_TRUE(PumpUntil([&] { return playout.ThreadEnded(); }, 20000));
    EXPECT_EQ(Times(playout.shown), (std::vector<int32_t>{int32_t(first), int32_t(first + kStep),
                                                          int32_t(first + 2 * kStep)}));
    ASSERT_FALSE(playout.shown.empty());
    // The clock went on from where the pause held it, and the first picture
    // came at its time (a wait wakes up to a slice late on a loaded machine).
    EXPECT_GE(playout.shown[0].position, std::max(pausedAt, first - 20)) << "the clock lost the pause's place";
    EXPECT_LE(playout.shown[0].position, first + 150) << "the first picture late";
    EXPECT_EQ(rig.player.observer.Calls("SetVideoGeometry 176 144 0").size(), 1u);
  }
}

// A start whose silence ahead of the sound waits for the video area: the
// area takes the pictures' size (the logo standing in it) before the
// silence is let go, and the first picture is still drawn only as the
// sound starts. (Grown while the silence played, the repaint showed the
// first picture all through it: 617-684 ms.)
TEST(VideoPlayout, TheAreaGrowsBeforeTheSilenceAndTheFirstPictureWaitsForTheSound) {
  const UnitStream cif = FixtureStream("cif.h263");
  Rig rig;
  ScriptedSource source(rig.context(), rig.clock(), &cif);
  source.useOverride = true;
  source.configOverride.assign(12, 0);
  source.script[0] = {{0, kFrameDelivered, 1000, 0}, {1, kFrameDelivered, 1067, 0}};
  rig.clock()->now = 1000;
  rig.context()->HoldClockUntilStarted(true, true);
  rig.context()->ExpectArea(true);
  ClockedPlayout playout(rig.context(), &source, nullptr, rig.clock());
  ASSERT_EQ(playout.Start(), 0u);
  ASSERT_TRUE(PumpUntil([&] { return rig.context()->AwaitArea(0); }, 3000)) << "the silence left waiting";
  EXPECT_TRUE(rig.player.observer.Has("SetVideoGeometry 352 288 0")) << "let go before the area was told";
  PumpUntil([] { return false; }, 300);
  EXPECT_TRUE(playout.shown.empty()) << "drawn before its sound";
  rig.context()->SoundStarted();
  ASSERT_TRUE(PumpUntil([&] { return playout.ThreadEnded(); }, 20000));
  EXPECT_EQ(Times(playout.shown), (std::vector<int32_t>{1000, 1067}));
}

// On a clock that runs in real time, with pictures decoded long before they
// are due, as from a file: at the rates clips have, every picture is drawn
// once, in order, and stands for about its own interval. Drawing anything
// less than 50 ms early at once left every other picture of a 25 pictures/s
// clip on the screen for a few milliseconds. A loaded machine that holds the
// thread up more than 120 ms past a picture's time has it skipped, as the
// rule says; no picture is skipped earlier than that.
TEST(VideoPlayout, EachPictureStandsForItsIntervalOnARunningClock) {
  for (double rate : {10.0, 15.0, 25.0, 29.97}) {
    SCOPED_TRACE(rate);
    Rig rig;
    ScriptedSource source(rig.context(), rig.clock(), &Mpeg4());
    // The first group's pictures over again, short of its last unit, which
    // carries the next group's header.
    const size_t count = 20;
    std::vector<int32_t> times;
    for (size_t i = 0; i < count; ++i) {
      times.push_back(1000 + int32_t(std::lround(double(i) * 1000 / rate)));
      source.script[0].push_back({int(i % 9), kFrameDelivered, uint32_t(times.back()), 0});
    }
    ClockedPlayout playout(rig.context(), &source, nullptr, rig.clock());
    rig.clock()->now = 1000;
    rig.clock()->Run();
    // As a play holds it: the first picture waits for the window to settle.
    rig.context()->HoldClockUntilStarted(false, true);
    ASSERT_TRUE(playout.PlayToEnd());
    // Each picture drawn once in order, or skipped as more than 120 ms late.
    std::vector<int32_t> accounted, skipped;
    size_t drawn = 0, skip = 0;
    for (int32_t t : times) {
      if (drawn < playout.shown.size() && playout.shown[drawn].timestamp == t) {
        accounted.push_back(t);
        ++drawn;
      } else if (skip < source.skips.size() && int32_t(source.skips[skip].t) == t) {
        const int32_t late = int32_t(source.skips[skip].now) - t;
        EXPECT_GT(late, -VideoPlayoutThread::kLateMs) << "picture " << t << " skipped " << late << " ms late";
        accounted.push_back(t);
        skipped.push_back(t);
        ++skip;
      }
    }
    ASSERT_EQ(accounted, times) << "drawn: " << testing::PrintToString(Times(playout.shown));
    // How far each picture's time on the screen is from its interval, on
    // the clock the thread plays by (held while the first waits for the
    // window), between neighbours both drawn on time: a picture drawn late
    // is the machine's late wake-up, which no rule helps (it lengthens one
    // stand and shortens the next). One drawn early still counts. The
    // median, since a loaded machine's late wake-ups are no fault of the rule.
    const double interval = 1000 / rate;
    const auto onTime = [&](const ClockedPlayout::Shown& s) {
      return double(int32_t(s.position) - s.timestamp) <= interval / 4;
    };
    std::vector<int32_t> off;
    for (size_t i = 0; i + 1 < playout.shown.size(); ++i) {
      const int32_t a = playout.shown[i].timestamp, b = playout.shown[i + 1].timestamp;
      if (std::find(times.begin(), times.end(), b) - std::find(times.begin(), times.end(), a) != 1) continue;
      if (!onTime(playout.shown[i]) || !onTime(playout.shown[i + 1])) continue;
      const int32_t stood = int32_t(playout.shown[i + 1].position - playout.shown[i].position);
      off.push_back(std::abs(stood - (b - a)));
    }
    if (off.size() < 5) {
      // Nearly every picture late (beside 50 busy processes on 8 cores): a
      // median of so few says nothing; only the account above is judged.
      std::printf("%.2f pictures/s: %zu neighbours drawn on time; %zu skipped late\n", rate, off.size(),
                  skipped.size());
      continue;
    }
    std::sort(off.begin(), off.end());
    const double median = off[off.size() / 2];
    std::printf("%.2f pictures/s: a picture stands %.0f ms off its %.1f ms (median of %zu pairs drawn on time, %.0f "
                "%%; worst %d ms); %zu skipped late\n",
                rate, median, interval, off.size(), 100 * median / interval, off.back(), skipped.size());
    EXPECT_LE(median, 0.3 * interval);
  }
}

TEST(VideoPlayout, FirstIterationDrawsHoweverLate) {
  Rig rig;
  ScriptedSource source(rig.context(), rig.clock(), &Mpeg4());
  source.script[0] = {{0, kFrameDelivered, 1000, -5000}, {1, kFrameDelivered, 1067, -5000}};
  ClockedPlayout playout(rig.context(), &source, nullptr, rig.clock());
  ASSERT_TRUE(playout.PlayToEnd());
  EXPECT_EQ(Times(playout.shown), std::vector<int32_t>{1000});
  EXPECT_EQ(playout.GetCounters().skipped, 1u);
  EXPECT_TRUE(rig.player.observer.Has("SetVideoGeometry 176 144 0"));
}

TEST(VideoPlayout, StillImageShownOnceThenTheThreadEnds) {
  Rig rig;
  ScriptedSource source(rig.context(), rig.clock(), &Mpeg4());
  source.contentFlags = kContentStill;
  for (uint32_t i = 0; i < 5; ++i) source.script[0].push_back({int(i), kFrameDelivered, 1000 + i * kStep, 0});
  ClockedPlayout playout(rig.context(), &source, nullptr, rig.clock());
  ASSERT_TRUE(playout.PlayToEnd());
  EXPECT_EQ(Times(playout.shown), std::vector<int32_t>{1000});
  EXPECT_EQ(source.reads[0], 1u);
}

TEST(VideoPlayout, AudioOnlyContentShowsNothing) {
  Rig rig;
  ScriptedSource source(rig.context(), rig.clock(), &Mpeg4());
  source.contentFlags = kContentAudio;
  source.script[0] = {{0, kFrameDelivered, 1000, 0}};
  ClockedPlayout playout(rig.context(), &source, nullptr, rig.clock());
  ASSERT_TRUE(playout.PlayToEnd());
  EXPECT_TRUE(playout.shown.empty());
  EXPECT_EQ(source.reads[0], 0u);
}

TEST(VideoPlayout, LiveVideoWaitsForTheFirstBaseIntraPicture) {
  Rig rig;
  ScriptedSource source(rig.context(), rig.clock(), &Mpeg4());
  source.live = 1;
  for (uint32_t i = 3; i < 14; ++i) source.script[0].push_back({int(i), kFrameDelivered, 1000 + i * kStep, 0});
  ClockedPlayout playout(rig.context(), &source, nullptr, rig.clock());
  ASSERT_TRUE(playout.PlayToEnd());
  // Units 3 to 9 are predicted pictures; 10 is the next intra picture.
  EXPECT_EQ(Times(playout.shown), Steps(10, 14));
}

// Status 4 units (before the play start) are decoded as references but never
// shown: the first picture shown is what a decode of every unit gives.
TEST(VideoPlayout, UnitsBeforeThePlayStartAreDecodedButNotShown) {
  Rig rig;
  ScriptedSource source(rig.context(), rig.clock(), &Mpeg4());
  for (uint32_t i = 0; i < 5; ++i)
    source.script[0].push_back({int(i), i < 3 ? uint32_t(kFrameBeforeStart) : uint32_t(kFrameDelivered), 1000 + i * kStep, 0});

  struct Recording : ClockedPlayout {
    using ClockedPlayout::ClockedPlayout;
    uint32_t RenderFrame(const uint8_t* const p[3], int32_t l, int32_t t, const DisplayFormat& f, uint32_t m) override {
      firstRows.emplace_back(p[0], p[0] + 176 * 16);
      return ClockedPlayout::RenderFrame(p, l, t, f, m);
    }
    std::vector<Bytes> firstRows;
  } playout(rig.context(), &source, nullptr, rig.clock());
  ASSERT_TRUE(playout.PlayToEnd());
  EXPECT_EQ(Times(playout.shown), (std::vector<int32_t>{int32_t(1000 + 3 * kStep), int32_t(1000 + 4 * kStep)}));
  EXPECT_EQ(playout.GetCounters().iterations, 6u);

  // The same units straight through the decoder.
  VideoDecoder dec = {};
  const uint8_t* cfg[1] = {Mpeg4().config.data()};
  const int32_t sizes[1] = {int32_t(Mpeg4().config.size())};
  ASSERT_EQ(vdec_create(&dec, cfg, sizes, 1), 1);
  for (int i = 0; i < 4; ++i) {
    Bytes unit = Mpeg4().units[i];
    uint8_t* in[1] = {unit.data()};
    int32_t ts[1] = {-1}, n[1] = {int32_t(unit.size())};
    ASSERT_EQ(vdec_decode_frame(&dec, in, ts, n, nullptr), 1);
  }
  const uint8_t* y = vdec_get_output_frame(&dec);
  ASSERT_FALSE(playout.firstRows.empty());
  EXPECT_EQ(playout.firstRows[0], Bytes(y, y + 176 * 16));
  vdec_destroy(&dec);
}

TEST(VideoPlayout, TwoLayersEndWhenTheBaseEndsAndTheEnhancementHasNothing) {
  Rig rig;
  ScriptedSource source(rig.context(), rig.clock(), &Mpeg4(), 2);
  source.script[0] = {{0, kFrameDelivered, 1000, 0}, {1, kFrameDelivered, 1000 + kStep, 0}};
  for (int i = 0; i < 50; ++i) source.script[1].push_back({-1, kFrameLater, 0, 0});
  ClockedPlayout playout(rig.context(), &source, nullptr, rig.clock());
  ASSERT_TRUE(playout.PlayToEnd());
  EXPECT_EQ(Times(playout.shown), (std::vector<int32_t>{1000, int32_t(1000 + kStep)}));
  EXPECT_EQ(source.reads[1], 3u);  // one 26 per picture, and the one that ends it
  EXPECT_EQ(playout.GetCounters().iterations, 3u);
}

// "Frames Decoded" counts every iteration, also those that found no data.
TEST(VideoPlayout, DebugLinesCountEveryIteration) {
  Rig rig(3);
  ScriptedSource source(rig.context(), rig.clock(), &Mpeg4());
  source.script[0] = {{0, kFrameDelivered, 1000, 0},
                      {-1, kFrameLater, 0, 0},
                      {-1, kFrameLater, 0, 0},
                      {1, kFrameDelivered, 1000 + kStep, -130}};
  ClockedPlayout playout(rig.context(), &source, &rig.player.shell, rig.clock());
  ASSERT_TRUE(playout.PlayToEnd());
  EXPECT_EQ(playout.waits, (std::vector<uint32_t>{VideoPlayoutThread::kLaterMs, VideoPlayoutThread::kLaterMs}));
  const std::vector<std::string>& lines = rig.player.shell.debugLines;
  EXPECT_TRUE(InOrder(lines, {"5,56 C: 1000 ms V: 1000 ms D: 0 ms", "5,56 C: 1197 ms V: 1067 ms D: -130 ms",
                              "5,84 Frames Decoded: 5: Skipped: 1 Held: 0"}));
}

// H.263 is sized by its first picture's header, which is then decoded
// first: whether the 12-byte configuration has no width or names another
// size (our writer and the maker's recorders always write 176 x 144).
TEST(VideoPlayout, ShortHeaderSizeFromTheFirstUnit) {
  struct Case {
    const char* stream;
    uint16_t configWidth, configHeight;
    uint32_t width, height;
  };
  const Case cases[] = {
      {"qcif.h263", 0, 0, 176, 144},
      {"qcif.h263", 176, 144, 176, 144},
      {"cif.h263", 176, 144, 352, 288},
      {"sqcif.h263", 176, 144, 128, 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stream) + " with " + std::to_string(c.configWidth) + " in its configuration");
    const UnitStream h263 = FixtureStream(c.stream);
    ASSERT_GE(h263.units.size(), 4u);
    Rig rig;
    ScriptedSource source(rig.context(), rig.clock(), &h263);
    source.useOverride = true;
    source.configOverride.assign(12, 0);
    const uint16_t words[2] = {c.configWidth, c.configHeight};
    std::memcpy(source.configOverride.data(), words, sizeof(words));
    for (uint32_t i = 0; i < 4; ++i) source.script[0].push_back({int(i), kFrameDelivered, 2000 + i * kStep, 0});
    ClockedPlayout playout(rig.context(), &source, nullptr, rig.clock());
    ASSERT_TRUE(playout.PlayToEnd());
    uint32_t w = 0, h = 0;
    playout.GetVideoSize(&w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_TRUE(rig.player.observer.Has("SetVideoGeometry " + std::to_string(c.width) + " " +
                                        std::to_string(c.height) + " 0"));
    EXPECT_EQ(Times(playout.shown), Steps(0, 4, 2000));
    EXPECT_EQ(source.reads[0], 5u);  // each unit once, then the end
  }
}

TEST(VideoPlayout, MissingConfigurationReportsACorruptClip) {
  Rig rig;
  ScriptedSource source(rig.context(), rig.clock(), &Mpeg4());
  source.useOverride = true;  // an empty MPEG-4 configuration
  source.script[0] = {{0, kFrameDelivered, 1000, 0}};
  ClockedPlayout playout(rig.context(), &source, nullptr, rig.clock());
  ASSERT_TRUE(playout.PlayToEnd());
  EXPECT_TRUE(playout.shown.empty());
  EXPECT_EQ(rig.player.observer.Calls("ShowError"), std::vector<std::string>{"ShowError 51182"});
}

// Pictures the decoder cannot open for stop the clip with a message (the
// clock once ran on over the logo without one): a size beyond the largest
// it decodes is named, anything else cannot be played.
TEST(VideoPlayout, PicturesTheDecoderCannotOpenStopWithAMessage) {
  // An H.263 picture start whose source format (7) no probe can size.
  const Bytes extended = {0x00, 0x00, 0x80, 0x02, 0x1C, 0x00, 0x00, 0x00};
  struct Case {
    const char* name;
    bool shortHeader;
    uint16_t configWidth, configHeight;
    std::string error;
  };
  const Case cases[] = {
      {"short header, the configuration's size too large", true, 2048, 2048, "ShowError 51181 2048 x 2048"},
      {"short header, no size anywhere", true, 0, 0, "ShowError 50073"},
      {"MPEG-4 header refused", false, 0, 0, "ShowError 50073"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnitStream stream;
    stream.units = {extended, extended};
    Rig rig;
    ScriptedSource source(rig.context(), rig.clock(), &stream);
    source.useOverride = true;
    if (c.shortHeader) {
      source.configOverride.assign(12, 0);
      const uint16_t words[2] = {c.configWidth, c.configHeight};
      std::memcpy(source.configOverride.data(), words, sizeof(words));
    } else {
      // Start codes with nothing a decoder could read behind them.
      source.configOverride = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0xFF, 0xFF, 0xFF};
    }
    for (uint32_t i = 0; i < 2; ++i) source.script[0].push_back({int(i), kFrameDelivered, 2000 + i * kStep, 0});
    ClockedPlayout playout(rig.context(), &source, nullptr, rig.clock());
    ASSERT_TRUE(playout.PlayToEnd());
    EXPECT_TRUE(playout.shown.empty());
    const std::vector<std::string> errors = rig.player.observer.Calls("ShowError");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], c.error);
    EXPECT_GE(rig.player.engine()->GetState(), uint32_t(kStateStopping)) << "the clip plays on";
  }
}

// A time stamp far ahead holds the picture, but the thread still ends
// promptly when the engine stops (real sleeps here, not the test clock).
TEST(VideoPlayout, StopEndsAHoldPromptly) {
  Rig rig;
  ScriptedSource source(rig.context(), rig.clock(), &Mpeg4());
  source.script[0] = {{0, kFrameDelivered, 1000, 0}, {1, kFrameDelivered, 0x7FFF0000, 0x7FFF0000 - 1000}};
  VideoPlayoutThread playout(rig.context(), &source, nullptr);
  ASSERT_EQ(playout.Start(), 0u);
  PumpUntil([&] { return playout.GetCounters().held != 0; }, 2000);
  PumpUntil([] { return false; }, 100);
  EXPECT_FALSE(playout.ThreadEnded());
  rig.player.engine()->SetState(kStateStopping);
  const DWORD start = GetTickCount();
  EXPECT_EQ(playout.Stop(), 0u);
  EXPECT_LT(GetTickCount() - start, 500u);
  EXPECT_TRUE(playout.ThreadEnded());
  EXPECT_EQ(playout.GetCounters().presented, 1u);
}

// The engine stopped from the playout thread itself (an error it reports
// ends the clip there): Stop returns at once, and the thread then ends.
TEST(VideoPlayout, StopFromThePlayoutThreadItselfDoesNotWaitForIt) {
  Rig rig;
  ScriptedSource source(rig.context(), rig.clock(), &Mpeg4());
  source.script[0] = {{0, kFrameDelivered, 1000, 0}, {1, kFrameDelivered, 0x7FFF0000, 0x7FFF0000 - 1000}};
  VideoPlayoutThread playout(rig.context(), &source, nullptr);
  std::atomic<DWORD> stopTook{0xFFFFFFFF};
  source.onRead = [&](uint32_t, uint32_t reads) {
    if (reads != 1) return;
    const DWORD start = GetTickCount();
    playout.Stop();
    stopTook = GetTickCount() - start;
  };
  ASSERT_EQ(playout.Start(), 0u);
  PumpUntil([&] { return playout.ThreadEnded(); }, 10000);
  EXPECT_TRUE(playout.ThreadEnded());
  EXPECT_LT(stopTook.load(), 500u);
}

// A seek while a picture is held: the picture is dropped, the decoder starts
// again and playing goes on from the next unit.
TEST(VideoPlayout, SeekDuringAHoldDropsTheHeldPicture) {
  Rig rig;
  ScriptedSource source(rig.context(), rig.clock(), &Mpeg4());
  source.script[0] = {{0, kFrameDelivered, 1000, 0},
                      {1, kFrameDelivered, 60000, 59000},  // far ahead: held
                      {10, kFrameDelivered, 5000, 0}};     // the intra picture after the seek
  ClockedPlayout playout(rig.context(), &source, nullptr, rig.clock());
  playout.onWait = [&](size_t n) {
    if (n == 3) playout.Resume(5000);
  };
  ASSERT_TRUE(playout.PlayToEnd());
  EXPECT_EQ(Times(playout.shown), (std::vector<int32_t>{1000, 5000}));
  EXPECT_EQ(playout.waits.size(), 3u);
  EXPECT_EQ(playout.GetCounters().held, 1u);
}

// Pause holds the loop at its run event; Resume goes on where it stopped.
TEST(VideoPlayout, PauseHoldsTheLoopAndResumeGoesOn) {
  Rig rig;
  ScriptedSource source(rig.context(), rig.clock(), &Mpeg4());
  for (uint32_t i = 0; i < 3; ++i) source.script[0].push_back({int(i), kFrameDelivered, 1000 + i * kStep, 0});
  ClockedPlayout playout(rig.context(), &source, nullptr, rig.clock());
  // The engine pauses while the second picture is being read.
  source.onRead = [&](uint32_t, uint32_t n) {
    if (n == 2) playout.Pause();
  };
  ASSERT_EQ(playout.Start(), 0u);
  PumpUntil([] { return false; }, 700);  // more than one 500 ms slice of the run-event wait
  EXPECT_EQ(source.reads[0], 2u);
  EXPECT_FALSE(playout.ThreadEnded());
  EXPECT_EQ(playout.GetCounters().presented, 2u);
  playout.Resume(-1);
  PumpUntil([&] { return playout.ThreadEnded(); }, 2000);
  EXPECT_TRUE(playout.ThreadEnded());
  EXPECT_EQ(playout.GetCounters().presented, 3u);
}

// A seek while a picture is being read: the pause waits for that read, the
// source is not read while paused, and the first read after the seek is
// the place's intra picture, shown. (Read on across the seek, the read in
// flight took that picture for the run before: the resync dropped it, and
// the decoder, reset, went on from the picture after it.)
TEST(VideoPlayout, ASeekWaitsForTheReadInFlightAndShowsThePlacesPicture) {
  Rig rig;
  ScriptedSource source(rig.context(), rig.clock(), &Mpeg4());
  source.script[0] = {{0, kFrameDelivered, 1000, 0},
                      {1, kFrameDelivered, 1067, 0},
                      {10, kFrameDelivered, 5000, 0},  // the place's intra picture
                      {11, kFrameDelivered, 5067, 0}};
  ClockedPlayout playout(rig.context(), &source, nullptr, rig.clock());
  std::atomic<uint32_t> reads{0};
  std::atomic<bool> readEnded{false};
  source.onRead = [&](uint32_t, uint32_t n) {
    reads = n;
    if (n != 2) return;
    Sleep(300);
    readEnded = true;
  };
  ASSERT_EQ(playout.Start(), 0u);
  ASSERT_TRUE(PumpUntil([&] { return reads.load() == 2; }, 5000));
  playout.Pause();
  EXPECT_TRUE(readEnded.load()) << "the pause came back with a read in flight";
  source.SeekTo(2);
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(reads.load(), 2u) << "the source was read while paused";
  const size_t before = playout.drawn.load();
  playout.Resume(5000);
  ASSERT_TRUE(PumpUntil([&] { return playout.ThreadEnded(); }, 5000));
  ASSERT_GE(playout.shown.size(), before);
  const std::vector<ClockedPlayout::Shown> after(playout.shown.begin() + ptrdiff_t(before), playout.shown.end());
  EXPECT_EQ(Times(after), (std::vector<int32_t>{5000, 5067}));
}
