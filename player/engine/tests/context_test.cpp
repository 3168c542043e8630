#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/player_ids.h"
#include "platform/os.h"
#include "player_fixture.h"

namespace {

std::string Take(char* text) {
  std::unique_ptr<char[]> owned(text);
  return text ? std::string(text) : std::string();
}

// The value of one "KEY=value" field of the device string.
std::string Field(const std::string& info, const std::string& key) {
  const size_t at = info.find(key + "=");
  if (at == std::string::npos) return "<missing>";
  const size_t from = at + key.size() + 1;
  return info.substr(from, info.find(';', from) - from);
}

// A clock that runs with the wall clock from where it was last set.
class RunningClock : public TickClock {
 public:
  uint32_t StartWallClock(uint32_t) override { return 0; }
  uint32_t SetTime(uint32_t ms) override {
    base = int64_t(ms) - int64_t(platform::monotonicMs());
    return 0;
  }
  uint32_t GetTime() override { return uint32_t(int64_t(platform::monotonicMs()) + base); }
  void CloseEvent() override {}
  int64_t base = 0;
};

}  // namespace

// Each report of the sound played moves what the clock reads smoothly: a
// clock ahead of the sound runs slower until they meet (at 3/4 of its pace
// up to 500 ms ahead, at half beyond) and never reads less than before; one
// behind runs at 5/4 up to 500 ms and is set there beyond. (A clock 590 ms
// ahead of a starved device was set back at once and a picture stood 1.4 s.)
TEST(Context, TheClockMeetsTheSoundWithoutGoingBack) {
  struct Case {
    int64_t ahead;  // how far the clock reads ahead of the sound reported
    double pace;    // then, against the wall clock
    int64_t jump;   // what the report moves it by at once
  };
  const Case cases[] = {{300, 0.75, 0}, {800, 0.5, 0}, {2000, 0.5, 0}, {-300, 1.25, 0}, {-800, 1.0, 800}};
  for (const Case& c : cases) {
    SCOPED_TRACE("ahead " + std::to_string(c.ahead));
    RunningClock clock;
    PlayerContext context(nullptr, nullptr, &clock);
    clock.SetTime(10000);
    const uint32_t before = context.GetPosition();
    context.FollowSound(uint32_t(int64_t(before) - c.ahead));
    const uint32_t after = context.GetPosition();
    EXPECT_NEAR(double(after) - double(before), double(c.jump), 5.0);
    // 300 ms of readings, each timed where the thread was not held up
    // between the wall clock and the reading.
    uint32_t last = after;
    int64_t firstAt = -1, lastAt = -1;
    uint32_t firstRead = 0, lastRead = 0;
    const uint64_t start = platform::monotonicMs();
    while (platform::monotonicMs() - start < 300) {
      const uint64_t t0 = platform::monotonicMs();
      const uint32_t now = context.GetPosition();
      const uint64_t t1 = platform::monotonicMs();
      ASSERT_GE(now, last) << "the clock went back";
      last = now;
      if (t1 - t0 <= 1) {
        if (firstAt < 0) firstAt = int64_t(t0), firstRead = now;
        lastAt = int64_t(t0), lastRead = now;
      }
      Sleep(5);
    }
    ASSERT_GE(lastAt - firstAt, 200) << "too few timed readings";
    EXPECT_NEAR(double(lastRead - firstRead) / double(lastAt - firstAt), c.pace, 0.06);
  }
}

// Which holds a start's first picture moves to its own time: one for that
// picture alone, with no sound to move it (none asked, or its run ended),
// and of the start the picture's run began in; never a pause's hold, a
// start still waiting for its sound, or one whose sound is playing.
TEST(Context, AStartHeldForItsPictureAloneGoesOnFromThatPicture) {
  enum Hold { kNotHeld, kPause, kPicture, kSoundAndPicture, kSoundHeard, kSoundEnded, kStaleRun };
  struct Case {
    const char* what;
    Hold hold;
    uint32_t pictureMs;
    bool due;
    uint32_t positionMs;  // the clock afterwards (it stood at 1000)
  };
  const Case cases[] = {
      {"not held", kNotHeld, 1060, false, 1000},
      {"a pause", kPause, 1060, false, 1000},
      {"pictures alone, a later picture", kPicture, 1060, true, 1060},
      {"pictures alone, an earlier picture", kPicture, 950, true, 1000},
      {"waiting for the sound", kSoundAndPicture, 1060, false, 1000},
      {"the sound heard, the picture awaited", kSoundHeard, 1060, false, 1000},
      {"the sound's run ended", kSoundEnded, 1060, true, 1060},
      {"a picture of the start before", kStaleRun, 1060, false, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ManualClock clock;
    PlayerContext context(nullptr, nullptr, &clock);
    clock.SetTime(1000);
    const uint32_t serial = context.StartSerial() + (c.hold == kStaleRun ? 0 : 1);
    if (c.hold == kPause) context.HoldClock();
    if (c.hold >= kPicture) context.HoldClockUntilStarted(c.hold != kPicture && c.hold != kStaleRun, true);
    if (c.hold == kSoundHeard || c.hold == kSoundEnded) context.SoundStarted();
    if (c.hold == kSoundEnded) context.SoundEnded();
    EXPECT_EQ(context.StartAtPicture(c.pictureMs, serial), c.due);
    EXPECT_EQ(context.GetPosition(), c.positionMs);
    // Still held until the picture is up, and let go from there.
    if (c.hold >= kPicture) {
      context.PictureShown();
      EXPECT_EQ(context.GetPosition(), c.positionMs);
    }
  }
}

// A start held for its sound and its first picture runs on from the sound
// heard: from the last played buffer reported meanwhile, not from the
// first sound again (the time since it was counted twice, and the pictures
// due meanwhile came late and were dropped). A first picture ahead of the
// place (pictures that start later than their sound) lets the clock go with
// the sound, unless it is of the start before.
TEST(Context, AStartHeldForSoundAndPictureRunsFromTheSoundHeard) {
  enum Step { kHeard, kReport, kShown, kAhead, kStaleAhead };
  struct Case {
    const char* what;
    std::vector<Step> steps;  // 80 ms apart, after a hold at 1000
    int runsFrom;             // the step the clock runs on from (-1: still held)
    int64_t fromMs;           // what it read there
  };
  const Case cases[] = {
      {"heard, a buffer reported, the picture shown", {kHeard, kReport, kShown}, 1, 1500},
      {"heard, the picture shown", {kHeard, kShown}, 0, 1000},
      {"heard, the picture ahead", {kHeard, kAhead}, 0, 1000},
      {"the picture ahead, then heard", {kAhead, kHeard}, 1, 1000},
      {"heard, a picture of the start before ahead", {kHeard, kStaleAhead}, -1, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunningClock clock;
    PlayerContext context(nullptr, nullptr, &clock);
    clock.SetTime(1000);
    const uint32_t stale = context.StartSerial();
    context.HoldClockUntilStarted(true, true);
    const uint32_t serial = context.StartSerial();
    std::vector<uint64_t> at;
    for (Step step : c.steps) {
      if (!at.empty()) Sleep(80);
      at.push_back(platform::monotonicMs());
      switch (step) {
        case kHeard: context.SoundStarted(true); break;
        case kReport: context.FollowSound(1500); break;
        case kShown: context.PictureShown(); break;
        case kAhead: context.PictureAhead(serial); break;
        case kStaleAhead: context.PictureAhead(stale); break;
      }
    }
    Sleep(100);
    const uint64_t before = platform::monotonicMs();
    const double now = context.GetPosition();
    if (c.runsFrom < 0) {
      EXPECT_EQ(now, double(c.fromMs));
      continue;
    }
    const double since = double(before - at[size_t(c.runsFrom)]);
    EXPECT_NEAR(now, double(c.fromMs) + since, 15.0);
  }
}

// Reports of the start before (a buffer of its range played, its sound
// written or heard, its run's end, its picture up) that come after a seek
// held the clock for its place are no news of the seek's start: taken as
// its own, they moved the held place back to where the range before had
// got to, or let the clock go without the place's sound or picture.
TEST(Context, ReportsOfTheStartBeforeAreNoNewsOfThisOne) {
  enum Report { kPlayed, kWritten, kHeard, kEnded, kPicture };
  const std::pair<const char*, Report> reports[] = {
      {"a buffer played", kPlayed}, {"the sound written", kWritten}, {"the sound heard", kHeard},
      {"the run's end", kEnded},    {"the picture up", kPicture},
  };
  for (const auto& [what, report] : reports) {
    for (const bool stale : {true, false}) {
      SCOPED_TRACE(std::string(what) + (stale ? " of the start before" : " of this start"));
      ManualClock clock;
      PlayerContext context(nullptr, nullptr, &clock);
      clock.SetTime(1000);
      context.HoldClockUntilStarted(true, true);
      const uint32_t before = context.StartSerial();
      context.SetPosition(3000);
      context.HoldClockUntilStarted(true, true);  // the seek's
      const uint32_t serial = stale ? before : context.StartSerial();
      switch (report) {
        case kPlayed:
          context.FollowSound(1400, serial);
          EXPECT_EQ(context.GetPosition(), stale ? 3000u : 1400u);
          EXPECT_FALSE(context.AwaitSound(0));
          break;
        case kWritten:
        case kHeard:
          context.SoundStarted(report == kHeard, serial);
          EXPECT_EQ(context.AwaitSound(0), !stale);
          break;
        case kEnded:
          context.SoundEnded(serial);
          EXPECT_EQ(context.AwaitSound(0), !stale);
          EXPECT_EQ(context.StartAtPicture(3050, context.StartSerial()), !stale) << "the picture alone moves the clock";
          break;
        case kPicture:
          context.SoundStarted(false, context.StartSerial());
          context.PictureShown(serial);
          clock.SetTime(3500);
          EXPECT_EQ(context.GetPosition(), stale ? 3000u : 3500u) << "let go";
          break;
      }
    }
  }
}

TEST(Context, ClientIdentificationTexts) {
  TestPlayer p;
  p.Init();
  EXPECT_EQ(Take(p.context()->BuildUserAgent()), "WMF/1.1,Orlomer 3.0,ENGL");
  EXPECT_EQ(Take(p.context()->BuildNetworkType()), "UNKNOWN");

  const std::string info = Take(p.context()->BuildDeviceInfo());
  EXPECT_EQ(info.rfind("MANUF=INTEL;PROC=", 0), 0u) << info;
  EXPECT_EQ(Field(info, "OS").rfind("WINDOWS/", 0), 0u) << info;
  EXPECT_NE(Field(info, "PROC"), "<missing>");
  EXPECT_GT(std::stoll(Field(info, "MEM")), 0) << info;
  const std::string display = Field(info, "DISPLAY");
  EXPECT_TRUE(display == "C888" || display == "A888" || display == "C565" || display == "C555" ||
              display == "P256" || display == "G400" || display == "????")
      << info;
  // Every probed rate is one of the eight texts, without a trailing comma.
  std::string rates = Field(info, "AUDIO_SAMPLING_RATES");
  EXPECT_TRUE(rates.empty() || rates.back() != ',') << info;
  size_t start = 0;
  while (!rates.empty() && start <= rates.size()) {
    const size_t comma = std::min(rates.find(',', start), rates.size());
    const std::string r = rates.substr(start, comma - start);
    EXPECT_TRUE(r == "8.0" || r == "11.025" || r == "16.0" || r == "22.050" || r == "24.0" || r == "32.0" ||
                r == "44.1" || r == "48.0")
        << r;
    start = comma + 1;
  }
  const std::string bits = Field(info, "AUDIO BITS/SAMPLE");
  EXPECT_TRUE(bits.empty() || bits == "8" || bits == "16" || bits == "8,16") << info;
  EXPECT_EQ(info.substr(info.size() - std::strlen(";AUDIO_WAVEFORM=pcm")), ";AUDIO_WAVEFORM=pcm");
}

TEST(Context, ReportErrorStopsUnlessAdvisory) {
  TestPlayer p;
  p.parts.configure = AmrAndVideoFile;
  p.Init(u"c:\\a.mp4");
  p.FinishStartup();
  ASSERT_EQ(p.engine()->GetState(), kStatePlaying);
  p.observer.Clear();
  p.context()->ReportError(ids::kMsgVideoOnly, static_cast<const char16_t*>(nullptr), 0, true);
  EXPECT_EQ(p.engine()->GetState(), kStatePlaying);
  EXPECT_EQ(p.observer.Calls(), std::vector<std::string>{"ShowError 50071"});
  EXPECT_EQ(p.controller->Status()->clipActive, 1u);

  p.observer.Clear();
  p.context()->ReportError(50404, "Datei f\xC3\xBCr Clip fehlt", 0, true);
  EXPECT_EQ(p.engine()->GetState(), kStateStopped);
  EXPECT_EQ(p.parts.source->finishes, 1);
  EXPECT_EQ(p.observer.Calls(), (std::vector<std::string>{"SetPlayerState 7", "ShowStatusText 60126",
                                                          "ShowError 50404 Datei f\xC3\xBCr Clip fehlt"}));
  EXPECT_EQ(p.controller->Status()->clipActive, 0u);

  // An engine already stopped is left alone, but the size error stops anyway.
  p.observer.Clear();
  p.observer.answer = IDYES;
  EXPECT_EQ(p.context()->ReportError(ids::kMsgClipTooLarge, static_cast<const char16_t*>(nullptr), 4, false), IDYES);
  EXPECT_EQ(p.observer.Calls().back(), "ShowError 51181 style 4");
}

TEST(Context, ForwardsAndEngineQueries) {
  TestPlayer p;
  p.Init();
  p.controller->Open(u"rtsp://server/clip");
  PlayerContext* c = p.context();
  EXPECT_EQ(c->GetEngineState(), kStateOpened);
  EXPECT_EQ(c->GetVideoWindow(), p.window.hwnd);
  EXPECT_EQ(c->GetInstance(), GetModuleHandleW(nullptr));
  c->SetPosition(4321);
  EXPECT_EQ(c->GetPosition(), 4321u);
  c->SetPlayerState(4, true);  // not a download: the engine keeps its state
  EXPECT_EQ(p.engine()->GetState(), kStateOpened);
  c->SetBufferLevel(40);
  c->SetProgress(77);
  c->EnableCommand(41102, 0);
  c->SetStatusText(ids::kStatusBuffering);
  EXPECT_TRUE(InOrder(p.observer.Calls(), {"SetPlayerState 4", "SetBufferLevel 40", "SetProgress 77",
                                           "EnableCommand 41102 0", "ShowStatusText 60130"}));
  EXPECT_EQ(c->CheckConnection(0), 1u);
  uint32_t a = 5, b = 6;
  EXPECT_EQ(c->GetClockInfo(&a, &b), 0u);
  EXPECT_EQ(c->SelectCodec(u"AMR", 0, 1000, 7), 0u);
  EXPECT_EQ(p.engine()->GetState(), kStateOpened);
  EXPECT_EQ(p.parts.audio->codecs, std::vector<std::string>{"AMR"});

  TestPlayer d;
  d.Init();
  d.shell.dwords[u"Restart"] = 1;
  d.shell.strings[u"LastDownload"] = u"http://server/a.mp4";
  d.controller->Open(u"http://server/a.mp4");
  d.context()->SetPlayerState(2, true);
  EXPECT_EQ(d.engine()->GetState(), kStatePlaying);
}

TEST(Context, DebugLogWindowOnlyWithTheDebugSetting) {
  {
    TestPlayer p;
    p.Init();
    p.context()->WriteDebugLine(0, 14, u"dropped");
    p.controller->Shutdown();
    EXPECT_TRUE(p.shell.debugLines.empty());
  }
  TestPlayer p;
  p.shell.dwords[u"Debug"] = 1;
  p.Init();
  p.context()->WriteDebugLine(0, 28, u"frames 12");
  p.controller->Shutdown();
  EXPECT_EQ(p.shell.debugLines, (std::vector<std::string>{"0,28 frames 12", "closed"}));
}
