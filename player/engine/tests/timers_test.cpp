/*
 * Drives the player engine's start-up, window and watch timers and checks the download lock shared
 * between processes. Start-up tests open a clip through TestPlayer and call OnStartupTick one tick
 * at a time. After each tick they read the logo level, logo phase, engine state and the observer's
 * recorded calls, and they check the logo fade against the bitmap resource's own pixel rows. The
 * watch test feeds download progress through the fake source before each OnWatchTick. The lock
 * test starts a separate holder process and keeps in step with it through two named events.
 */
#include <string>

#include "engine/player_ids.h"
#include "player_fixture.h"

namespace {

// The logo resource's own pixel rows.
const uint8_t* LogoResourcePixels(size_t* bytes) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  HRSRC r = FindResourceW(instance, MAKEINTRESOURCEW(305), reinterpret_cast<LPCWSTR>(RT_BITMAP));
  if (!r) return nullptr;
  const auto* h = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(instance, r)));
  *bytes = static_cast<size_t>((h->biWidth * 3 + 3) / 4 * 4) * h->biHeight;
  // The pixel rows follow the header directly, so the header's own size is skipped.
  return reinterpret_cast<const uint8_t*>(h) + h->biSize;
}

void OpenFileAndRange(TestPlayer& p) {
  // The fake source reports audio and video content once it plays.
  p.parts.configure = [](FakeSource* s) { s->contentOnPlay = kContentAudio | kContentVideo; };
  p.Init();
  ASSERT_EQ(p.controller->Open(u"c:\\a.mp4"), 0u);
  ASSERT_EQ(p.engine()->PlayRange(0, kPlayToEnd), 0u);
}

}  // namespace

TEST(StartupTimer, FadeHoldAndHandOverToPlay) {
  TestPlayer p;
  OpenFileAndRange(p);
  PlayerEngine* e = p.engine();
  ASSERT_TRUE(e->StartupTimerRunning());
  EXPECT_TRUE(p.observer.Has("SetVideoGeometry 192 144 1"));
  size_t bytes = 0;
  const uint8_t* pixels = LogoResourcePixels(&bytes);
  ASSERT_NE(pixels, nullptr);
  ASSERT_NE(e->LogoBits(), nullptr);
  // Twenty steps of 5 %.
  for (uint32_t step = 1; step <= 20; ++step) {
    e->OnStartupTick();
    // While the phase stays 1 (fading in), the level rises by 5 per tick and reaches 100 on the
    // twentieth tick.
    EXPECT_EQ(e->LogoLevel(), step * 5);
    EXPECT_EQ(e->LogoPhase(), 1u);
    if (step == 10) {
      // At level 50 the scale is 50 * 256 / 100 = 128, and shifting the product down by 8 halves
      // each byte. Only every 97th byte is sampled.
      for (size_t i = 0; i < bytes; i += 97)
        ASSERT_EQ(e->LogoBits()[i], (pixels[i] * 128) >> 8) << i;  // level 50: factor 128
    }
  }
  // At level 100 the scale is 256, so the logo bits equal the resource's bytes exactly.
  for (size_t i = 0; i < bytes; i += 89) ASSERT_EQ(e->LogoBits()[i], pixels[i]) << i;
  e->OnStartupTick();  // past 100: hold
  EXPECT_EQ(e->LogoPhase(), 2u);
  // Entering the hold resets the level to 0.
  EXPECT_EQ(e->LogoLevel(), 0u);
  e->OnStartupTick();
  EXPECT_EQ(e->LogoPhase(), 3u);
  // SetPosition 0 comes only on the tick that enters phase 4, not in phase 3.
  EXPECT_FALSE(p.observer.Has("SetPosition 0"));
  e->OnStartupTick();
  EXPECT_EQ(e->LogoPhase(), 4u);
  EXPECT_TRUE(p.observer.Has("SetPosition 0"));
  EXPECT_EQ(e->GetState(), kStateOpened);
  e->OnStartupTick();  // buffered: plays
  EXPECT_FALSE(e->StartupTimerRunning());
  EXPECT_EQ(e->GetState(), kStatePlaying);
  // Both status texts must appear among all recorded calls, in this order.
  EXPECT_TRUE(InOrder(p.observer.Calls(), {"ShowStatusText 60126", "ShowStatusText 60135"}));
}

// A seek during the start-up logo moves the place the play starts from,
// the logo going on where it was: started again, it faded in and held
// afresh, and the place's picture came 3.5 s after the seek.
TEST(StartupTimer, ASeekDuringTheLogoMovesThePlaceOnly) {
  TestPlayer p;
  OpenFileAndRange(p);
  PlayerEngine* e = p.engine();
  // Twenty fade ticks finish the fade-in; the twenty-first enters the hold.
  for (int i = 0; i < 21; ++i) e->OnStartupTick();
  ASSERT_EQ(e->LogoPhase(), 2u);  // faded in, holding
  p.controller->Seek(2000);
  EXPECT_EQ(e->LogoPhase(), 2u);
  // The logo was not restarted by the seek: the geometry was sent only once.
  EXPECT_EQ(p.observer.Calls("SetVideoGeometry 192 144 1").size(), 1u);
  for (int i = 0; i < 3; ++i) e->OnStartupTick();
  EXPECT_EQ(e->GetState(), kStatePlaying);
  // The last range handed to the audio part starts at the seek target.
  EXPECT_EQ(p.parts.audio->ranges.back(), std::make_pair(2000u, kPlayToEnd));
}

TEST(StartupTimer, StreamBufferingPercentAndTimeLimits) {
  struct Case {
    uint32_t maxBuffered, buffered, statistic, extraTicks;
    std::vector<std::string> calls;
    bool stopped;
  };
  // The reported level is buffered * 100 / target, capped at 100. For example, 3500 of 7000 gives
  // 50, 9000 of 10000 gives 90, and 9000 of 4000 would give 225 but is reported as 100.
  const Case cases[] = {
      // Unset maximum: the target is 7000 ms.
      {0, 3500, 0, 0, {"SetBufferLevel 50"}, false},
      {10000, 9000, 0, 0, {"SetBufferLevel 90"}, false},
      {4000, 9000, 0, 0, {"SetBufferLevel 100"}, false},
      // Nearly full while the loss is high: too little bandwidth.
      {7000, 6000, 30, 0, {"SetPlayerState 7", "ShowStatusText 60126", "ShowError 50061"}, true},
      // 90 s without starting.
      {7000, 100, 0, 90001, {"SetPlayerState 7", "ShowStatusText 60126", "ShowError 50061"}, true},
  };
  for (const Case& c : cases) {
    TestPlayer p;
    p.Init();
    ASSERT_EQ(p.controller->Open(u"rtsp://server/clip"), 0u);
    FakeSource* s = p.parts.source;
    s->maxBuffered = c.maxBuffered;
    s->bufferLevel = c.buffered;
    s->trackStatistic = c.statistic;
    p.engine()->PlayRange(0, kPlayToEnd);
    ASSERT_TRUE(p.engine()->StartupTimerRunning());
    // Clearing the observer leaves only the calls made by the single tick below to compare.
    p.observer.Clear();
    // Advancing the fake tick count by 90001 ms puts this tick past the 90 s start limit.
    p.parts.ticks += c.extraTicks;
    p.engine()->OnStartupTick();
    EXPECT_EQ(p.observer.Calls(), c.calls) << c.buffered;
    EXPECT_EQ(p.engine()->GetState() == kStateStopped, c.stopped) << c.buffered;
    EXPECT_EQ(p.engine()->StartupTimerRunning(), !c.stopped) << c.buffered;
  }
}

TEST(StartupTimer, StreamWaitsForItsBufferBeforeTheLogo) {
  TestPlayer p;
  p.Init();
  p.controller->Open(u"rtsp://server/clip");
  FakeSource* s = p.parts.source;
  s->bufferLevel = 1000;
  p.engine()->PlayRange(0, kPlayToEnd);
  // With 1000 ms buffered against the 7000 ms target, the logo does not start.
  for (int i = 0; i < 5; ++i) p.engine()->OnStartupTick();
  EXPECT_EQ(p.engine()->LogoLevel(), 0u);  // still waiting: nothing drawn
  s->bufferLevel = 5500;                   // above target - 2000
  p.engine()->OnStartupTick();
  EXPECT_EQ(p.engine()->LogoLevel(), 5u);
  // The hand-over waits until the buffer is full.
  for (int i = 0; i < 30; ++i) p.engine()->OnStartupTick();
  // Thirty ticks finish the fade and the hold, leaving phase 4 waiting on the buffer.
  EXPECT_EQ(p.engine()->LogoPhase(), 4u);
  EXPECT_EQ(p.engine()->GetState(), kStateOpened);
  s->bufferLevel = 7000;
  p.engine()->OnStartupTick();
  EXPECT_EQ(p.engine()->GetState(), kStatePlaying);
  EXPECT_TRUE(p.observer.Has("ShowStatusText 60136"));
}

TEST(WindowTimers, RealTimersStartPlaybackAndReportThePosition) {
  TestPlayer p;
  OpenFileAndRange(p);
  // The engine is attached to the window through its user data.
  EXPECT_EQ(GetWindowLongPtrW(p.window.hwnd, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(p.engine()));
  // 20 x 25 ms of fade, 1500 ms hold, 30 ms, then the first 1500 ms tick.
  ASSERT_TRUE(PumpUntil([&] { return p.engine()->GetState() == kStatePlaying; }, 15000));
  p.parts.source->highestTimeMs = 2345;
  // Two reports of the same position show that the position timer repeats rather than firing once.
  ASSERT_TRUE(PumpUntil([&] { return p.observer.Calls("SetPosition 2345").size() >= 2; }, 5000));
  p.engine()->Stop(true);
  p.observer.Clear();
  // Pumping messages for 500 ms after Stop shows that no timer goes on reporting positions.
  PumpUntil([] { return false; }, 500);
  EXPECT_TRUE(p.observer.Calls("SetPosition").empty());
}

TEST(WatchTimer, DownloadPausesWhenPlaybackCatchesUpAndResumesWhenAhead) {
  TestPlayer p;
  p.Init();
  // These are set before Open; with them, the play starts the watch timer instead of the start-up
  // logo.
  p.shell.dwords[u"Restart"] = 1;
  p.shell.strings[u"LastDownload"] = u"http://server/clip.mp4";
  ASSERT_EQ(p.controller->Open(u"http://server/clip.mp4"), 0u);
  FakeSource* s = p.parts.source;
  s->contentOnPlay = kContentAudio;
  s->downloadTotal = 1000;
  ASSERT_EQ(p.engine()->PlayRange(0, kPlayToEnd), 0u);
  EXPECT_TRUE(p.engine()->WatchTimerRunning());
  EXPECT_FALSE(p.engine()->StartupTimerRunning());
  // Playing on the context directly puts the state at Playing before the first watch tick.
  ASSERT_EQ(p.context()->Play(-1), 0u);
  ASSERT_EQ(p.engine()->GetState(), kStatePlaying);

  struct Step {
    uint32_t position;
    int32_t remaining;
    uint32_t state;
    const char* call;  // last observer line, or null
  };
  // The rows imply these thresholds: a download lead of 4 % or less pauses, and only a lead of 20
  // % or more resumes. The 18 % lead in row three therefore keeps the pause.
  const Step steps[] = {
      {5000, 400, kStatePlaying, "SetProgress 400"},   // 60 % here, 50 % played
      {5000, 480, kStatePaused, "ShowStatusText 60137"},  // within 4 %: pause
      {5000, 320, kStatePaused, "SetProgress 320"},    // 68 %: not yet 20 % ahead
      {5000, 250, kStatePlaying, "ShowStatusText 60136"},  // 75 %: resume
      {8000, 0, kStatePlaying, "SetPosition 8000"},    // complete
  };
  for (const Step& st : steps) {
    s->highestTimeMs = st.position;
    s->downloadRemaining = st.remaining;
    p.engine()->OnWatchTick();
    EXPECT_EQ(p.engine()->GetState(), st.state) << st.remaining;
    EXPECT_EQ(p.observer.Calls().back(), st.call) << st.remaining;
  }
  // A pause the user made is never resumed by the watch.
  p.controller->Pause();
  // The download is now complete, yet the watch still leaves the user's pause alone.
  s->downloadRemaining = 0;
  p.engine()->OnWatchTick();
  EXPECT_EQ(p.engine()->GetState(), kStatePaused);
}

TEST(DownloadLock, HeldAcrossProcesses) {
  char16_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, reinterpret_cast<LPWSTR>(temp));
  // A letter picked from the process id keeps this folder apart from those of processes whose id
  // gives a different letter.
  const std::u16string folder = std::u16string(temp) + u"orlomer-lock-" +
                                std::u16string(1, static_cast<char16_t>(u'a' + GetCurrentProcessId() % 26)) + u"\\";
  CreateDirectoryW(reinterpret_cast<LPCWSTR>(folder.c_str()), nullptr);
  const std::u16string lockPath = folder + u"krdl.lck";

  TestPlayer p;
  p.shell.strings[u"FilePath"] = folder;
  p.Init();
  PlayerEngine* e = p.engine();
  // These are manual-reset events named so that the holder process opens the same ones; they stay
  // signalled until reset.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"OrlomerLockReady");
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, L"OrlomerLockRelease");
  auto runHolder = [&](PROCESS_INFORMATION* pi) {
    std::wstring cmd = L"\"" LOCK_HOLDER_EXE "\" \"" + std::wstring(reinterpret_cast<const wchar_t*>(lockPath.c_str())) +
                       L"\" OrlomerLockReady OrlomerLockRelease";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    // CreateProcessW may write into the command line, so a writable buffer is passed.
    return CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, pi) != 0;
  };

  // Another player holds the lock: this one cannot take it.
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(runHolder(&pi));
  // The holder signals ready once it owns the lock file.
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(e->IsDownloadLocked(), 1u);
  EXPECT_EQ(e->CreateDownloadLock(), 0u);
  SetEvent(release);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  // Exit code 0 means the holder had the lock and gave it up when released.
  EXPECT_EQ(code, 0u);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);

  // This player holds it: the other cannot open it.
  ResetEvent(ready);
  ResetEvent(release);
  ASSERT_EQ(e->CreateDownloadLock(), 1u);
  ASSERT_TRUE(runHolder(&pi));
  // While this process holds the lock, the holder cannot open the file and exits with 1 without
  // waiting for the release event.
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 1u);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);

  // Released: the file is gone.
  EXPECT_EQ(e->ReleaseDownloadLock(), 1u);
  EXPECT_EQ(GetFileAttributesW(reinterpret_cast<LPCWSTR>(lockPath.c_str())), INVALID_FILE_ATTRIBUTES);
  // A second release finds nothing held and returns 0.
  EXPECT_EQ(e->ReleaseDownloadLock(), 0u);
  CloseHandle(ready);
  CloseHandle(release);
  RemoveDirectoryW(reinterpret_cast<LPCWSTR>(folder.c_str()));
}
