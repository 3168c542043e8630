#include <thread>

#include "engine/player_ids.h"
#include "player_fixture.h"
#include "streaming/scheduler.h"

namespace {

// Opens a file clip with the given content and plays it through the
// start-up sequence.
void PlayFile(TestPlayer& p, uint32_t content) {
  static uint32_t wanted;
  wanted = content;
  p.parts.configure = [](FakeSource* s) { s->contentOnPlay = wanted; };
  p.Init();
  ASSERT_EQ(p.controller->Open(u"c:\\a.mp4"), 0u);
  p.controller->Status()->clipActive = 1;
  ASSERT_EQ(p.engine()->PlayRange(1500, kPlayToEnd), 0u);
  p.FinishStartup();
}

}  // namespace

TEST(Engine, PlayStartsThePartsTheContentNeeds) {
  struct Case {
    uint32_t content;
    uint32_t running;
    int audioStarts, videoStarts;
    uint32_t clockVideoOnly;
    uint32_t clockTime;  // set to the start, with audio too
    bool noVideoGeometry;
  };
  const Case cases[] = {
      {kContentAudio, 1 | 4 * 0, 1, 0, 0, 1500, true},
      {kContentVideo, 2, 0, 1, 1, 1500, false},
      {kContentAudio | kContentVideo, 3, 1, 1, 0, 1500, false},
      {kContentAudio | kContentStill, 3, 1, 1, 0, 1500, false},
  };
  for (const Case& c : cases) {
    TestPlayer p;
    PlayFile(p, c.content);
    EXPECT_EQ(p.engine()->GetState(), kStatePlaying) << c.content;
    EXPECT_EQ(p.engine()->Running(), c.running) << c.content;
    EXPECT_EQ(p.parts.audio->starts, c.audioStarts) << c.content;
    EXPECT_EQ(p.parts.video->starts, c.videoStarts) << c.content;
    EXPECT_TRUE(p.parts.clock->started) << c.content;
    EXPECT_EQ(p.parts.clock->videoOnly, c.clockVideoOnly) << c.content;
    EXPECT_EQ(p.parts.clock->now, c.clockTime) << c.content;
    EXPECT_EQ(p.observer.Has("SetVideoGeometry 0 0 0"), c.noVideoGeometry) << c.content;
    if (c.audioStarts) {
      EXPECT_EQ(p.parts.audio->ranges.back(), std::make_pair(1500u, kPlayToEnd));
    }
    EXPECT_TRUE(p.engine()->WatchTimerRunning()) << c.content;
  }
}

namespace {
// The doubles with the engine's real clock.
class RealClockParts : public FakeParts {
 public:
  TickClock* NewClock() override { return new streaming::TickClock; }
};
}  // namespace

// Play after Stop: the clock reads the range's start, with audio too. The
// restarted clock once kept the last play's offset, so it read the old
// position (or seconds before the start) until the first audio buffer had
// played, and pictures were dropped as late or held.
TEST(Engine, PlayAfterStopStartsTheClockAtTheStart) {
  TestWindow window;
  FakeShell shell;
  RealClockParts parts;
  parts.configure = [](FakeSource* s) { s->contentOnPlay = kContentAudio | kContentVideo; };
  RecordingObserver observer;
  PlayerController controller(&shell, &parts);
  controller.Init(window.hwnd, GetModuleHandleW(nullptr), &observer, nullptr);
  ASSERT_EQ(controller.Open(u"c:\\a.mp4"), 0u);
  controller.Status()->clipActive = 1;
  PlayerEngine* e = controller.Session()->Engine();
  ASSERT_EQ(e->PlayRange(0, kPlayToEnd), 0u);
  for (int i = 0; i < 200 && e->StartupTimerRunning(); ++i) e->OnStartupTick();
  ASSERT_EQ(e->GetState(), kStatePlaying);
  e->Context()->SetPosition(3000);  // the audio's buffers played to 3 s
  Sleep(300);
  e->Stop(true);
  ASSERT_EQ(e->PlayRange(0, kPlayToEnd), 0u);
  ASSERT_EQ(e->GetState(), kStatePlaying);
  const uint32_t now = e->Context()->GetPosition();
  EXPECT_LT(now, 100u) << "the clock reads " << int32_t(now) << " ms at the new start";
  e->Stop(true);
}

// The end of a play is handled on the user-interface thread, from a posted
// message. Played again before that message came (Play right after the end,
// or a seek to the start), the clip once had its source closed and its end
// step run under the new play: the picture stopped and the clip "ended".
TEST(Engine, AnEndHandledAfterTheNextPlayLeavesThatPlayAlone) {
  TestPlayer p;
  PlayFile(p, kContentAudio | kContentVideo);
  PlayerEngine* e = p.engine();
  FakeSource* s = p.parts.source;
  p.context()->StreamFinished(1);
  p.context()->StreamFinished(2);
  ASSERT_EQ(e->GetState(), kStateStopped);
  ASSERT_EQ(e->PlayRange(0, kPlayToEnd), 0u);  // before the message loop runs
  ASSERT_EQ(e->GetState(), kStatePlaying);
  PumpPending();
  EXPECT_EQ(s->closes, 0) << "the new play's source was closed";
  EXPECT_FALSE(p.observer.Has("OnClipEnd"));
  EXPECT_TRUE(e->WatchTimerRunning());
  // Its own end is handled as ever.
  p.EndClip();
  EXPECT_EQ(s->closes, 1);
  EXPECT_TRUE(p.observer.Has("OnClipEnd"));
}

TEST(Engine, StatesThroughPauseSeekResumeAndStop) {
  TestPlayer p;
  PlayFile(p, kContentAudio | kContentVideo);
  PlayerEngine* e = p.engine();
  FakeSource* s = p.parts.source;

  EXPECT_EQ(e->Pause(), 0u);
  EXPECT_EQ(e->GetState(), kStatePaused);
  EXPECT_EQ(s->pauses, 1);
  EXPECT_EQ(p.parts.audio->pauses, 1);
  EXPECT_EQ(p.parts.video->pauses, 1);
  EXPECT_EQ(e->ResumeAt(-1), 0u);
  EXPECT_EQ(e->GetState(), kStatePlaying);
  EXPECT_EQ(s->resumes, std::vector<int32_t>{-1});
  EXPECT_TRUE(p.parts.audio->ranges.size() == 1);  // no new range for "where paused"

  // A seek while playing pauses and resumes at the new place; no reopen.
  EXPECT_EQ(p.controller->Seek(4000), 0u);
  EXPECT_EQ(e->GetState(), kStatePlaying);
  EXPECT_EQ(s->opens, 1);
  EXPECT_EQ(s->resumes.back(), 4000);
  EXPECT_EQ(p.parts.video->resumes.back(), 4000);
  EXPECT_EQ(p.parts.audio->ranges.back(), std::make_pair(4000u, kPlayToEnd));

  EXPECT_EQ(e->Stop(true), 0u);
  EXPECT_EQ(e->GetState(), kStateStopped);
  EXPECT_EQ(s->finishes, 1);
  EXPECT_EQ(p.parts.audio->stops, 1);
  EXPECT_EQ(p.parts.video->stops, 1);
  EXPECT_EQ(e->Stop(true), 0u);  // already stopped: nothing more
  EXPECT_EQ(s->finishes, 1);
  EXPECT_EQ(e->Pause(), 0u);
  EXPECT_EQ(e->GetState(), kStateStopped);
}

// The clock underneath runs on while paused; media time stands still and
// resumes where it stopped (or where a seek put it, or where the audio last
// reported while paused).
TEST(Engine, MediaTimeStandsStillWhilePaused) {
  for (uint32_t content : {uint32_t(kContentVideo), uint32_t(kContentAudio | kContentVideo)}) {
    TestPlayer p;
    PlayFile(p, content);
    PlayerEngine* e = p.engine();
    ManualClock* clock = p.parts.clock;
    PlayerContext* c = p.context();
    clock->now = 2000;
    ASSERT_EQ(e->Pause(), 0u);
    clock->now = 9000;  // seven seconds in pause
    EXPECT_EQ(c->GetPosition(), 2000u) << content;
    ASSERT_EQ(e->ResumeAt(-1), 0u);
    EXPECT_EQ(c->GetPosition(), 2000u) << content;
    clock->now += 500;
    EXPECT_EQ(c->GetPosition(), 2500u) << content;

    ASSERT_EQ(e->Pause(), 0u);
    c->SetPosition(2600);  // the audio's last report
    clock->now = 20000;
    EXPECT_EQ(c->GetPosition(), 2600u) << content;
    ASSERT_EQ(e->ResumeAt(-1), 0u);
    EXPECT_EQ(c->GetPosition(), 2600u) << content;

    ASSERT_EQ(p.controller->Seek(4000), 0u);  // pauses and resumes there
    EXPECT_EQ(c->GetPosition(), 4000u) << content;

    // Stopped while paused, played again: no hold left over.
    ASSERT_EQ(e->Pause(), 0u);
    ASSERT_EQ(e->Stop(false), 0u);
    ASSERT_EQ(e->PlayRange(0, kPlayToEnd), 0u);
    clock->now = 777;
    EXPECT_EQ(c->GetPosition(), 777u) << content;
  }
}

// A Pause while the start's clock waits for the sound (the device playing
// the silence ahead of it) does not end that wait: the clock stays where
// the play starts until the sound does, however long the pause. (The
// pause took the hold over and the Play let the clock go while the device
// still had silence to play: the sound came that much behind its pictures.)
TEST(Engine, APauseDuringTheStartKeepsTheClockForTheSound) {
  TestPlayer p;
  p.parts.soundsAtStart = false;
  PlayFile(p, kContentAudio | kContentVideo);
  PlayerEngine* e = p.engine();
  ManualClock* clock = p.parts.clock;
  PlayerContext* c = p.context();
  ASSERT_EQ(e->GetState(), kStatePlaying);
  clock->now += 200;
  EXPECT_EQ(c->GetPosition(), 1500u);
  ASSERT_EQ(e->Pause(), 0u);
  clock->now += 7000;
  EXPECT_EQ(c->GetPosition(), 1500u);
  ASSERT_EQ(e->ResumeAt(-1), 0u);
  clock->now += 150;
  EXPECT_EQ(c->GetPosition(), 1500u) << "the clock ran before the sound";
  c->SoundStarted();
  EXPECT_EQ(c->GetPosition(), 1500u);
  clock->now += 250;
  EXPECT_EQ(c->GetPosition(), 1750u);
  // A pause once playing holds and lets go as ever.
  ASSERT_EQ(e->Pause(), 0u);
  clock->now += 3000;
  ASSERT_EQ(e->ResumeAt(-1), 0u);
  clock->now += 100;
  EXPECT_EQ(c->GetPosition(), 1850u);
  // A start whose sound comes while paused is let go by the Play, not then.
  c->HoldClockUntilStarted(true, false);
  ASSERT_EQ(e->Pause(), 0u);
  c->SoundStarted(true);
  clock->now += 500;
  EXPECT_EQ(c->GetPosition(), 1850u) << "the clock ran while paused";
  ASSERT_EQ(e->ResumeAt(-1), 0u);
  clock->now += 100;
  EXPECT_EQ(c->GetPosition(), 1950u);
}

// A play whose sound starts after a silence, with pictures, has that
// silence wait for the video area to grow (the video thread ends the wait);
// one without sound or pictures has nothing to wait for, and a stream's
// sound no silence (waiting, its sound came late against its data).
TEST(Engine, TheSilenceAheadOfTheSoundWaitsForTheAreaOnlyWhereItPlays) {
  struct Case {
    const char* what;
    const char16_t* clip;
    uint32_t content;
    bool waits;
  };
  static const Case cases[] = {
      {"a file with sound and pictures", u"c:\\a.mp4", kContentAudio | kContentVideo, true},
      {"a file of pictures alone", u"c:\\a.mp4", kContentVideo, false},
      {"a file of sound alone", u"c:\\a.mp4", kContentAudio, false},
      {"a stream with sound and pictures", u"rtsp://server/clip", kContentAudio | kContentVideo, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    static uint32_t content;
    content = c.content;
    TestPlayer p;
    p.parts.configure = [](FakeSource* s) {
      s->contentOnPlay = content;
      s->bufferLevel = 7000;
    };
    p.Init();
    // A start after another that waited: each play says afresh.
    p.context()->ExpectArea(!c.waits);
    ASSERT_EQ(p.controller->Open(c.clip), 0u);
    p.controller->Status()->clipActive = 1;
    ASSERT_EQ(p.engine()->PlayRange(0, kPlayToEnd), 0u);
    p.FinishStartup();
    ASSERT_EQ(p.engine()->GetState(), kStatePlaying);
    EXPECT_EQ(p.context()->AreaExpected(), c.waits);
  }
}

// A stream's PAUSE and PLAY take a round trip to the server. Media time
// stands from the moment the pictures and sound stop, and a resume where
// paused goes on from what is buffered at once: the threads wake before the
// PLAY, and the clock runs through its round trip from the pause.
TEST(Engine, StreamPausesAndResumesAroundItsRoundTrips) {
  for (uint32_t resumeResult : {0u, uint32_t(kResumeFailed)}) {
    TestPlayer p;
    p.parts.configure = [](FakeSource* s) {
      s->contentOnPlay = kContentAudio | kContentVideo;
      s->bufferLevel = 7000;  // the preroll is in
    };
    p.Init();
    ASSERT_EQ(p.controller->Open(u"rtsp://server/clip"), 0u);
    p.controller->Status()->clipActive = 1;
    ASSERT_EQ(p.engine()->PlayRange(0, kPlayToEnd), 0u);
    p.FinishStartup();
    PlayerEngine* e = p.engine();
    ASSERT_EQ(e->GetState(), kStatePlaying);
    ManualClock* clock = p.parts.clock;
    PlayerContext* c = p.context();
    FakeSource* s = p.parts.source;
    clock->now = 3000;
    s->onPause = [&] { clock->now += 150; };
    ASSERT_EQ(e->Pause(), 0u);
    EXPECT_EQ(c->GetPosition(), 3000u);
    clock->now = 9000;
    int videoResumes = -1, audioResumes = -1;
    uint32_t stateAtPlay = 0;
    s->onResume = [&] {
      videoResumes = int(p.parts.video->resumes.size());
      audioResumes = p.parts.audio->resumes;
      stateAtPlay = e->GetState();
      clock->now += 80;
    };
    s->resumeResult = resumeResult;
    EXPECT_EQ(e->ResumeAt(-1), resumeResult);
    EXPECT_EQ(s->resumes, std::vector<int32_t>{-1});
    EXPECT_EQ(videoResumes, 1);
    EXPECT_EQ(audioResumes, 1);
    EXPECT_EQ(stateAtPlay, kStatePlaying);
    if (resumeResult == 0) {
      EXPECT_EQ(e->GetState(), kStatePlaying);
      EXPECT_EQ(c->GetPosition(), 3080u);
    } else {
      EXPECT_EQ(e->GetState(), kStateNotOpened);
      EXPECT_EQ(s->finishes, 1);
    }
  }
}

TEST(Engine, ResumeFailuresAndPositionsPastTheEnd) {
  TestPlayer p;
  PlayFile(p, kContentAudio);
  PlayerEngine* e = p.engine();
  ASSERT_EQ(e->Pause(), 0u);
  EXPECT_EQ(e->ResumeAt(10000), 0u);  // at the duration: stops
  EXPECT_EQ(e->GetState(), kStateStopped);

  TestPlayer q;
  PlayFile(q, kContentAudio);
  ASSERT_EQ(q.engine()->Pause(), 0u);
  q.parts.source->resumeResult = kResumeFailed;
  EXPECT_EQ(q.engine()->ResumeAt(2000), kResumeFailed);
  EXPECT_EQ(q.engine()->GetState(), kStateNotOpened);
  EXPECT_EQ(q.parts.source->finishes, 1);
}

TEST(Engine, AudioDeviceOrThreadFailureStopsWithItsCode) {
  TestPlayer p;
  p.parts.configure = [](FakeSource* s) { s->contentOnPlay = kContentAudio | kContentVideo; };
  p.Init();
  p.controller->Open(u"c:\\a.mp4");
  p.parts.audio->openResult = kCannotPlay;
  p.engine()->PlayRange(0, kPlayToEnd);
  p.FinishStartup();
  EXPECT_EQ(p.engine()->GetState(), kStateStopped);
  EXPECT_EQ(p.parts.source->finishes, 1);
  EXPECT_EQ(p.parts.video->starts, 0);
  EXPECT_EQ(p.engine()->Play(-1), kCannotPlay);

  TestPlayer q;
  q.parts.configure = [](FakeSource* s) { s->contentOnPlay = kContentVideo; };
  q.Init();
  q.controller->Open(u"c:\\a.mp4");
  q.parts.video->startResult = kThreadNotCreated;
  q.engine()->PlayRange(0, kPlayToEnd);
  q.FinishStartup();
  EXPECT_EQ(q.engine()->GetState(), kStateStopped);
}

TEST(Engine, EndReportsClearRunningBitsAndTheLastEndsTheClip) {
  TestPlayer p;
  PlayFile(p, kContentAudio | kContentVideo);
  PlayerEngine* e = p.engine();
  EXPECT_EQ(e->OnSourceEnd(1), 0u);
  EXPECT_EQ(e->Running(), 2u);
  EXPECT_EQ(e->GetState(), kStatePlaying);
  EXPECT_EQ(e->OnSourceEnd(2), 0u);
  EXPECT_EQ(e->GetState(), kStateStopped);
  EXPECT_EQ(p.parts.source->closes, 0);  // closed from the message loop
  PumpUntil([&] { return p.observer.Has("OnClipEnd"); }, 2000);
  EXPECT_EQ(p.parts.source->closes, 1);
  EXPECT_FALSE(e->WatchTimerRunning());
}

// A seek finds the sound's run ended with the sound (its end reported, the
// pictures still running): another run starts at the place sought, counted
// as running, so that the pictures have a sound to follow; one that cannot
// start leaves the seek's start waiting for no sound. A run still going
// takes the place as a new range.
TEST(Engine, ASeekAfterTheSoundsRunEndedStartsAnotherThere) {
  struct Case {
    bool ended;
    uint32_t startResult;
    int starts, resumes;
    uint32_t running;
  };
  const Case cases[] = {
      {true, 0, 2, 0, 3},
      {true, 31, 2, 0, 2},  // the thread not made: the pictures go on alone
      {false, 0, 1, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ended ? "ended" : "running");
    TestPlayer p;
    PlayFile(p, kContentAudio | kContentVideo);
    PlayerEngine* e = p.engine();
    FakeAudio* a = p.parts.audio;
    if (c.ended) {
      EXPECT_EQ(e->OnSourceEnd(1), 0u);
    }
    a->runEnded = c.ended;
    a->startResult = c.startResult;
    const int resumes = a->resumes;
    p.controller->Seek(1200);
    EXPECT_EQ(e->GetState(), kStatePlaying);
    EXPECT_EQ(a->starts, c.starts);
    EXPECT_EQ(a->resumes - resumes, c.resumes);
    EXPECT_EQ(a->ranges.back(), std::make_pair(1200u, kPlayToEnd));
    EXPECT_EQ(e->Running() & 3u, c.running);
    EXPECT_TRUE(p.context()->AwaitSound(0)) << "the start waits for a sound no run plays";
  }
}

TEST(Engine, StaleEndReportOfAnEarlierClipIsIgnored) {
  TestPlayer p;
  PlayFile(p, kContentAudio | kContentVideo);
  p.engine()->OnSourceEnd(1);
  p.engine()->OnSourceEnd(2);  // posted, not yet run
  p.controller->Open(u"c:\\b.mp4");
  PumpPending();
  EXPECT_FALSE(p.observer.Has("OnClipEnd"));
  EXPECT_EQ(p.parts.source->closes, 0);
}

TEST(Engine, StreamStoppedWhileConnectingShowsNoReadyAndNoClipEnd) {
  TestPlayer p;
  p.Init();
  ASSERT_EQ(p.controller->Open(u"rtsp://server/live"), 0u);
  EXPECT_EQ(p.engine()->GetState(), kStateOpened);
  p.engine()->PlayRange(0, kPlayToEnd);  // running bit 2 for the source
  p.observer.Clear();
  p.controller->Stop();
  EXPECT_EQ(p.observer.Calls(), (std::vector<std::string>{"ShowStatusText 60126", "SetPlayerState 7"}));
  p.context()->StreamFinished(4);
  PumpPending();
  EXPECT_FALSE(p.observer.Has("OnClipEnd"));
  EXPECT_FALSE(p.observer.Has("ShowStatusText 60135"));
}

TEST(Engine, StreamWithoutNetworkGives27) {
  TestPlayer p;
  p.shell.connected = 0;
  p.Init();
  EXPECT_EQ(p.controller->Open(u"rtsp://server/clip"), kNoConnection);
  EXPECT_FALSE(p.observer.Has("ShowStatusText 60131"));
}

// Playing too: a window resized or uncovered while a clip plays once stayed
// erased until the next picture was due. The video thread itself leaves the
// area alone until it has shown a picture.
TEST(Engine, RepaintWhilePlayingAndWhenTheVideoStandsStill) {
  TestPlayer p;
  PlayFile(p, kContentAudio | kContentVideo);
  EXPECT_EQ(p.engine()->Repaint(), 0u);
  EXPECT_EQ(p.parts.video->repaints, 1);
  p.engine()->Pause();
  p.engine()->Repaint();
  EXPECT_EQ(p.parts.video->repaints, 2);
  p.controller->SetDisplayMode(3);
  EXPECT_EQ(p.parts.video->mode, 3u);

  TestPlayer q;
  q.Init();
  EXPECT_EQ(q.engine()->Repaint(), kNoVideoThread);
}

TEST(Engine, ClipPropertiesComeFromSourceAndVideo) {
  TestPlayer p;
  PlayFile(p, kContentAudio | kContentVideo);
  ClipProperties* c = p.controller->GetClipProperties();
  EXPECT_EQ(c->contentFlags, 3u);
  EXPECT_EQ(c->sourceType, 1u);
  EXPECT_EQ(c->durationMs, 10000u);
  EXPECT_EQ(c->videoWidth, 176u);
  EXPECT_EQ(c->videoHeight, 144u);
  EXPECT_EQ(Narrow(c->title), "Test Clip");
  EXPECT_EQ(Narrow(p.controller->GetClipText(1)), "An author");
  EXPECT_EQ(p.controller->GetClipText(5), nullptr);
  p.controller->SetMaxBufferedData(9000);
  EXPECT_EQ(p.shell.dwords[u"MaximumBufferedData"], 9000u);
}

TEST(Engine, DownloadEntryWithAModeKeepsItsState) {
  TestPlayer p;
  char16_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, reinterpret_cast<LPWSTR>(temp));
  p.shell.strings[u"FilePath"] = temp;
  auto* file = new FakeClipFile;
  file->entries = {{u"http://server/clip.mp4", 3, 0, kPlayToEnd, 1}};
  p.shell.nextClipFile = file;
  p.parts.configure = [](FakeSource* s) { s->contentOnPlay = kContentAudio; };
  p.Init();
  ASSERT_EQ(p.controller->Open(u"c:\\download.krc"), 0u);
  ClipEntryInfo info{};
  p.context()->GetStatus(&info);
  EXPECT_EQ(info.entryMode, 1u);
  PlayerEngine* e = p.engine();
  ASSERT_EQ(e->PlayRange(0, kPlayToEnd), 0u);
  ASSERT_EQ(p.context()->Play(-1), 0u);
  EXPECT_EQ(e->Running(), 5u);

  // The download's own end keeps the state and runs no end-of-clip step.
  EXPECT_EQ(e->OnSourceEnd(1), 0u);
  EXPECT_EQ(e->OnSourceEnd(4), kNoConnection);
  EXPECT_EQ(e->GetState(), kStatePlaying);
  PumpPending();
  EXPECT_FALSE(p.observer.Has("OnClipEnd"));

  // Stopping without releasing the source stays in state 5.
  e->SetState(kStatePlaying);
  EXPECT_EQ(e->Stop(false), 0u);
  EXPECT_EQ(e->GetState(), kStateStopping);

  p.observer.Clear();
  p.controller->SuspendDownload();
  EXPECT_EQ(p.observer.Calls(), std::vector<std::string>{"SetPlayerState 7"});
  EXPECT_EQ(p.parts.source->suspends, 1);
}
