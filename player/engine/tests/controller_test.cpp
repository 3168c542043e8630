/*
 * Tests of the player controller, each run on a fresh TestPlayer: command lines become source
 * kinds, play counts and observer calls; opens are refused for bad addresses and unplayable track
 * sets; tracks are chosen; open result codes become messages; a clip ends on the UI thread;
 * repeats count off; descriptor entries play in turn; and the program window closes or stays. A
 * test shapes the fake source through parts.configure before Init, then drives the player with
 * Init, FinishStartup and EndClip. It checks observer lines with InOrder, shell log lines, and the
 * selections and ranges the fake parts recorded. A close is awaited by pumping messages with
 * PumpUntil until closeRequests rises or a timeout passes.
 */
#include <string>
#include <thread>

#include "engine/player_ids.h"
#include "platform/os.h"
#include "player_fixture.h"

namespace {

// Converts a UTF-16 command line to UTF-8 so that a failing case's line prints readably beside the
// gtest message.
std::string U8(const std::u16string& s) { return platform::utf16ToUtf8(s); }

}  // namespace

// Each row runs a fresh player and checks four things: Init's result, the kinds of the sources
// made in order, the session's play count, and the observer lines. A row lists only the lines it
// is about.
TEST(Controller, CommandLineOptionsAndSourceKinds) {
  struct Case {
    std::u16string line;
    uint32_t result;
    std::vector<uint32_t> kinds;       // sources made
    uint32_t playCount;
    std::vector<std::string> calls;    // observer lines, in order
  };
  const Case cases[] = {
      {u"c:\\clips\\a.mp4 -L", 0, {1}, 10100,
       {"Attach", "SetRepeat 1", "ShowMessageText 1 c:\\clips\\a.mp4", "EnableCommand 41102 1"}},
      {u"a.mp4 -N0", 0, {1}, 0, {"ShowMessageText 1 a.mp4"}},
      {u"a.mp4 -N250", 0, {1}, 100, {"SetRepeat 1"}},
      {u"a.mp4 -V150", 0, {1}, 0, {"SetIndicator 100"}},
      {u"a.mp4 -X", 0, {1}, 0,
       {"EnableCommand 41100 0", "EnableCommand 40034 0", "EnableCommand 41127 0", "EnableCommand 41126 0"}},
      {u"a.mp4 -Q", kBadCommandLine, {}, 0, {"ShowError 50048"}},
      {u"\"C:\\My Clips\\Big Show.MP4\" -L", 0, {1}, 10100, {"ShowMessageText 1 C:\\My Clips\\Big Show.MP4"}},
      {u"rtsp://host/clip", 0, {2}, 0,
       {"ShowMessageText 2 rtsp://host/clip", "SetPlayerState 1", "ShowStatusText 60131"}},
      {u"FILE://c:/a.mp4", 0, {1}, 0, {"ShowMessageText 1 FILE://c:/a.mp4"}},
      {u"C:\\My Clips\\Talk.3gp -N2", 0, {1}, 2, {"ShowMessageText 1 C:\\My Clips\\Talk.3gp"}},
      {u"c:\\a.3G2", 0, {1}, 0, {"ShowMessageText 1 c:\\a.3G2"}},
      {u"http://host/a.mp4", kUnsupported, {}, 0, {"ShowError 50415"}},
      // On the command line the name ends at ".MP4": ".bak" is no option.
      {u"c:\\clips\\a.mp4.bak", kBadCommandLine, {}, 0, {"ShowError 50048"}},
      {u"c:\\" + std::u16string(300, u'x') + u".mp4", kBadCommandLine, {}, 0, {"ShowError 50048"}},
  };
  for (const Case& c : cases) {
    TestPlayer p;
    EXPECT_EQ(p.Init(c.line.c_str()), c.result) << U8(c.line);
    EXPECT_EQ(p.parts.kinds, c.kinds) << U8(c.line);
    EXPECT_EQ(p.controller->Session()->entryInfo.playCount, c.playCount) << U8(c.line);
    EXPECT_TRUE(InOrder(p.observer.Calls(), c.calls)) << U8(c.line);
    // A refused line must not enable command 41102. The first row shows that command being enabled
    // after a good open.
    if (c.result != 0) {
      EXPECT_FALSE(p.observer.Has("EnableCommand 41102 1")) << U8(c.line);
    }
  }
}

// "-V0" is applied when play begins: the last volume the fake audio received is 0. A later
// SetVolume then reaches the same audio unchanged, as 70.
TEST(Controller, VolumeOptionReachesTheAudioAtPlay) {
  TestPlayer p;
  p.parts.configure = AmrAndVideoFile;
  p.Init(u"a.mp4 -V0");  // 0 mutes
  p.FinishStartup();
  ASSERT_NE(p.parts.audio, nullptr);
  ASSERT_FALSE(p.parts.audio->volumes.empty());
  EXPECT_EQ(p.parts.audio->volumes.back(), 0u);
  p.controller->SetVolume(70);
  EXPECT_EQ(p.parts.audio->volumes.back(), 70u);
}

// Open, unlike the command line, treats a name not ending in ".mp4" as a clip descriptor. The
// shell makes a clip file for it and no source is created. When the descriptor cannot be read,
// Open returns kUnsupported with ShowError 50049 naming the address.
TEST(Controller, AnAddressNotEndingInMp4IsAClipDescriptor) {
  TestPlayer p;
  p.Init();
  EXPECT_EQ(p.controller->Open(u"c:\\clips\\a.mp4.bak"), kUnsupported);  // unreadable descriptor
  EXPECT_EQ(p.shell.clipFilesMade, 1);
  EXPECT_TRUE(p.parts.kinds.empty());
  EXPECT_TRUE(InOrder(p.observer.Calls(), {"SetPlayerState 7", "ShowError 50049 c:\\clips\\a.mp4.bak"}));
  // Doubled quotes around the path are removed before the source receives its location, as the
  // check on location below shows.
  EXPECT_EQ(p.controller->Open(u"\"\"c:\\clips\\b.mp4\"\""), 0u);  // quotes peeled
  EXPECT_EQ(p.parts.kinds, std::vector<uint32_t>{1});
  EXPECT_EQ(Narrow(p.parts.source->location), "c:\\clips\\b.mp4");
}

// An http address opens only while Restart is 1 and it matches LastDownload. The uppercase form is
// accepted, so the comparison ignores case. A match makes a kind 3 source. Once Restart is
// cleared, the same address is refused again.
TEST(Controller, HttpOpensOnlyTheSuspendedDownload) {
  TestPlayer p;
  p.Init();
  p.shell.dwords[u"Restart"] = 1;
  p.shell.strings[u"LastDownload"] = u"http://server/clip.mp4";
  EXPECT_EQ(p.controller->Open(u"http://server/other.mp4"), kUnsupported);
  EXPECT_TRUE(p.parts.kinds.empty());
  EXPECT_EQ(p.controller->Open(u"HTTP://SERVER/CLIP.MP4"), 0u);
  EXPECT_EQ(p.parts.kinds, std::vector<uint32_t>{3});
  p.shell.dwords[u"Restart"] = 0;
  EXPECT_EQ(p.controller->Open(u"http://server/clip.mp4"), kUnsupported);
}

// A 400-character rtsp address is refused before any source is made. The error line names the
// whole address, converted with U8 for comparison.
TEST(Controller, OverlongAddressIsRefusedWithTheClipMessage) {
  TestPlayer p;
  p.Init();
  const std::u16string address = u"rtsp://" + std::u16string(400, u'a');
  EXPECT_EQ(p.controller->Open(address.c_str()), kUnsupported);
  EXPECT_TRUE(p.parts.kinds.empty());
  EXPECT_TRUE(InOrder(p.observer.Calls(), {"SetPlayerState 7", "ShowError 50049 " + U8(address)}));
}

// Each row gives the fake source a track set or a list result that cannot be played. In every row
// nothing is selected and the startup timer is not left running. A listCount of -2 and one of -1
// lead to different messages.
TEST(Controller, TrackChoiceRefusals) {
  struct Case {
    const char* name;
    void (*configure)(FakeSource*);
    const char16_t* commandLine;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"three MPEG-4 layers",
       [](FakeSource* s) {
         s->signalOnOpen = true;
         s->AddTrack(1, u"MP4V-ES", 1);
         s->AddTrack(2, u"MP4V-ES", 1);
         s->AddTrack(3, u"MP4V-ES", 1);
       },
       u"a.mp4", {"SetPlayerState 7", "ShowError 50415"}},
      {"preferred codec missing",
       [](FakeSource* s) {
         s->signalOnOpen = true;
         s->AddTrack(1, u"AMR", 12200);
       },
       u"a.mp4 -AEVRC", {"SetPlayerState 7", "ShowError 50070"}},
      // An H.263 stream in the older payload format, no sound at all:
      // nothing is played, and the message names the video.
      {"H.263 stream without sound",
       [](FakeSource* s) {
         s->signalOnOpen = true;
         s->contentOnPlay = 0;  // nothing it can select
         s->AddTrack(1, u"H263", 64000);
       },
       u"a.mp4", {"SetPlayerState 7", "ShowError 50073"}},
      {"sound without a decoder beside unplayable video",
       [](FakeSource* s) {
         s->signalOnOpen = true;
         s->contentOnPlay = 0;  // nothing it can select
         s->AddTrack(1, u"QCELP", 13000);
         s->AddTrack(2, u"H263", 64000);
       },
       u"a.mp4", {"SetPlayerState 7", "ShowError 50070"}},
      {"unsupported clip",
       [](FakeSource* s) {
         s->signalOnOpen = true;
         s->listCount = -2;
       },
       u"a.mp4", {"ShowError 50415"}},
      {"player too old",
       [](FakeSource* s) {
         s->signalOnOpen = true;
         s->listCount = -1;
       },
       u"a.mp4", {"ShowError 50060"}},
  };
  // Init runs configure on the source it makes, so each case's tracks exist before the controller
  // lists and selects them.
  for (const Case& c : cases) {
    TestPlayer p;
    p.parts.configure = c.configure;
    p.Init(c.commandLine);
    EXPECT_TRUE(InOrder(p.observer.Calls(), c.calls)) << c.name;
    EXPECT_TRUE(p.parts.source->selected.empty()) << c.name;
    EXPECT_FALSE(p.engine()->StartupTimerRunning()) << c.name;
  }
}

// Selection order is audio first, then video layers: MP4V-ES before H263-2000 even though
// H263-2000 was added first. Each choice is logged as a "Select track" line followed by its
// bitrate, except the last layer, for which no bitrate line is expected.
TEST(Controller, SelectsTheBestAudioThenTheVideoLayers) {
  TestPlayer p;
  p.Init();
  // The test folder carries the three stand-in decoder libraries.
  ASSERT_EQ(p.engine()->GetCodecEntry(0).available, 1u);
  ASSERT_EQ(p.engine()->GetCodecEntry(1).available, 1u);
  ASSERT_EQ(p.engine()->GetCodecEntry(2).available, 1u);
  p.parts.configure = [](FakeSource* s) {
    s->signalOnOpen = true;
    s->AddTrack(11, u"AMR", 60000);
    s->AddTrack(12, u"EVRC", 8000);
    s->AddTrack(13, u"AAC", 24000);  // outranks the richer AMR through its bit
    s->AddTrack(14, u"H263-2000", 40000);
    s->AddTrack(15, u"MP4V-ES", 64000);
  };
  p.controller->OpenCommandLine(u"a.mp4");
  EXPECT_EQ(p.parts.source->selected, (std::vector<uint32_t>{13, 15, 14}));
  EXPECT_EQ(p.parts.audio->codecs, std::vector<std::string>{"AAC"});
  EXPECT_TRUE(InOrder(p.shell.LogLines(), {"Select track: AAC\n", "Bitrate: 24000\n",
                                           "Select track: MP4V-ES\n", "Bitrate: 64000\n",
                                           "Select track: H263-2000\n"}));
  // An EVRC preference cannot be played without its decoder: no audio. The
  // EVRC library is hidden while the engine probes.
  wchar_t dll[MAX_PATH] = {}, hidden[MAX_PATH + 8] = {};
  // Builds the path of krevrc.dll next to the test executable by replacing everything after the
  // last backslash in the module path.
  GetModuleFileNameW(nullptr, dll, MAX_PATH);
  wcscpy(wcsrchr(dll, L'\\') + 1, L"krevrc.dll");
  wcscpy(hidden, dll);
  wcscat(hidden, L".hidden");
  // Renaming the library before q.Init makes the engine's probe find EVRC unavailable. An ASSERT
  // failure here stops the test before anything is hidden.
  ASSERT_TRUE(MoveFileW(dll, hidden));
  TestPlayer q;
  q.parts.configure = [](FakeSource* s) {
    s->signalOnOpen = true;
    s->AddTrack(1, u"EVRC", 8000);
    s->AddTrack(2, u"MP4V-ES", 64000);
  };
  q.Init(u"a.mp4 -AEVRC");
  // The library is restored right after Init and before the checks, so a failing expectation below
  // cannot leave it renamed for later tests.
  ASSERT_TRUE(MoveFileW(hidden, dll));
  // Codec entry 1 is the one that reads unavailable while EVRC is hidden. With no decoder for the
  // preferred sound, only the video track 2 is selected and there is no audio.
  EXPECT_EQ(q.engine()->GetCodecEntry(1).available, 0u);
  EXPECT_EQ(q.parts.source->selected, std::vector<uint32_t>{2});
}

TEST(Controller, OpenResultCodesGiveTheirMessages) {
  struct Case {
    uint32_t code;
    std::string call;  // empty: no message
  };
  // Codes 18 and 35 share message 50451. Code 15 names the file in its message. Codes 40 and 3
  // show no error at all.
  const Case cases[] = {{14, "ShowError 50250"}, {15, "ShowError 50049 c:\\a.mp4"}, {17, "ShowError 50404"},
                        {18, "ShowError 50451"}, {35, "ShowError 50451"},          {19, "ShowError 50408"},
                        {25, "ShowError 50462"}, {40, ""},                         {3, ""}};
  for (const Case& c : cases) {
    TestPlayer p;
    p.Init(u"c:\\a.mp4");
    p.observer.Clear();
    // Each code is fed straight to OpenComplete after a good Init. Every code must drop the engine
    // to not-opened and report player state 7 exactly once.
    p.context()->OpenComplete(c.code);
    EXPECT_EQ(p.engine()->GetState(), kStateNotOpened) << c.code;
    EXPECT_EQ(p.observer.Calls("SetPlayerState"), std::vector<std::string>{"SetPlayerState 7"}) << c.code;
    const auto errors = p.observer.Calls("ShowError");
    if (c.call.empty())
      EXPECT_TRUE(errors.empty()) << c.code;
    else
      EXPECT_EQ(errors, std::vector<std::string>{c.call}) << c.code;
  }
}

TEST(Controller, AFileClipReportsInOrderAndEndsOnTheUiThread) {
  TestPlayer p;
  p.parts.configure = AmrAndVideoFile;
  // After a good file open, the startup timer must be running. FinishStartup completes that
  // startup and brings the engine to playing.
  ASSERT_EQ(p.Init(u"c:\\a.mp4"), 0u);
  EXPECT_TRUE(p.engine()->StartupTimerRunning());
  p.FinishStartup();
  ASSERT_EQ(p.engine()->GetState(), kStatePlaying);

  // The threads report their ends from a worker; the step runs here.
  std::thread worker([&] {
    p.context()->StreamFinished(1);
    p.context()->StreamFinished(2);
  });
  worker.join();
  EXPECT_FALSE(p.observer.Has("OnClipEnd"));
  ASSERT_TRUE(PumpUntil([&] { return p.observer.Has("OnClipEnd"); }, 2000));
  EXPECT_EQ(p.observer.clipEndThread.load(), GetCurrentThreadId());
  EXPECT_EQ(p.parts.source->closes, 1);

  // The full order of a file clip's life: attach, message text, geometry and title, progress
  // record, playing state, position, then the end step with state 6.
  EXPECT_TRUE(InOrder(p.observer.Calls(),
                      {"Attach", "ShowMessageText 1 c:\\a.mp4", "SetVideoGeometry 192 144 1", "SetText Test Clip",
                       "EnableCommand 41101 1", "SetProgressRecord 0 10000", "SetPlayerState 2",
                       "EnableCommand 41102 1", "SetPosition 0", "ShowStatusText 60126",
                       "ShowStatusText 60135", "OnClipEnd", "SetPlayerState 6", "ShowStatusText 60135"}));
  EXPECT_TRUE(InOrder(p.shell.LogLines(),
                      {"\n", "URL: c:\\a.mp4\n", "Select track: AMR\n", "Bitrate: 12200\n", "PLAY\n",
                       "Title: Test Clip\n", "Description: \n", "Copyright: \n", "Rating: \n",
                       "Author: An author\n", "Type: 3\n", "Duration: 10000\n", "Zoom: 1\n", "CLIP END\n"}));
  // StartMs reads 0 after the clip has ended.
  EXPECT_EQ(p.controller->StartMs(), 0u);
}

// With "-N3", each EndClip followed by FinishStartup plays the whole range (0, kPlayToEnd) again.
// After the third end no new range is added.
TEST(Controller, PlayCountRepeatsALocalFileAndStopEndsTheRepeats) {
  TestPlayer p;
  p.parts.configure = AmrAndVideoFile;
  p.Init(u"c:\\a.mp4 -N3");
  p.FinishStartup();
  p.EndClip();
  p.FinishStartup();
  EXPECT_EQ(p.parts.source->ranges.size(), 2u);  // played again from the start
  EXPECT_EQ(p.parts.source->ranges.back(), std::make_pair(0u, kPlayToEnd));
  p.EndClip();
  p.FinishStartup();
  EXPECT_EQ(p.parts.source->ranges.size(), 3u);
  p.EndClip();
  EXPECT_EQ(p.parts.source->ranges.size(), 3u);  // three plays in all
  EXPECT_TRUE(p.observer.Has("OnClipEnd"));

  // A Stop between plays leaves the engine stopped, and the next clip end does not start another
  // play. The source therefore holds 2 ranges, not 3.
  TestPlayer q;
  q.parts.configure = AmrAndVideoFile;
  q.Init(u"c:\\a.mp4 -N3");
  q.FinishStartup();
  q.EndClip();
  q.FinishStartup();
  q.controller->Stop();
  EXPECT_EQ(q.engine()->GetState(), kStateStopped);
  q.EndClip();
  EXPECT_EQ(q.parts.source->ranges.size(), 2u);
}

// A file with plays to go repeats within its play: the decoder library gets
// an open end, each repeat the first track asks for is counted off as the
// end-of-clip step would, and the play is not started again; a play with no
// repeat due, or after Stop, is refused one.
TEST(Controller, RepeatsAreTakenWithinThePlayAndCountedOff) {
  TestPlayer p;
  p.parts.configure = AmrAndVideoFile;
  p.Init(u"c:\\a.mp4 -N3");
  p.FinishStartup();
  ASSERT_EQ(p.engine()->GetState(), kStatePlaying);
  // While plays remain, the audio's range ends at kPlayToEnd. This lets repeats happen inside one
  // play instead of opening the source again.
  ASSERT_FALSE(p.parts.audio->ranges.empty());
  EXPECT_EQ(p.parts.audio->ranges.back().second, kPlayToEnd);
  // With "-N3", each TakeRepeat lowers the play count, from 3 to 2 and then to 1. At 1 it refuses,
  // and the count stays at 1.
  EXPECT_TRUE(p.context()->TakeRepeat());
  EXPECT_EQ(p.controller->Session()->entryInfo.playCount, 2u);
  EXPECT_TRUE(p.context()->TakeRepeat());
  EXPECT_FALSE(p.context()->TakeRepeat());  // the third play is the last
  EXPECT_EQ(p.controller->Session()->entryInfo.playCount, 1u);
  p.EndClip();
  EXPECT_EQ(p.parts.source->ranges.size(), 1u);  // three plays in one
  EXPECT_TRUE(p.observer.Has("OnClipEnd"));

  TestPlayer once;
  once.parts.configure = AmrAndVideoFile;
  once.Init(u"c:\\a.mp4");
  once.FinishStartup();
  ASSERT_FALSE(once.parts.audio->ranges.empty());
  // A single play gives the audio a fixed end instead of kPlayToEnd, and TakeRepeat refuses.
  EXPECT_NE(once.parts.audio->ranges.back().second, kPlayToEnd);
  EXPECT_FALSE(once.context()->TakeRepeat());

  TestPlayer stopped;
  stopped.parts.configure = AmrAndVideoFile;
  stopped.Init(u"c:\\a.mp4 -L");
  stopped.FinishStartup();
  stopped.controller->Stop();
  // After Stop, even a "-L" play refuses a repeat, and its count stays at 10100.
  EXPECT_FALSE(stopped.context()->TakeRepeat());
  EXPECT_EQ(stopped.controller->Session()->entryInfo.playCount, 10100u);
}

TEST(Controller, DescriptorEntriesPlayInTurnThenTheWindowCloses) {
  TestPlayer p;
  auto* file = new FakeClipFile;
  // The second entry's end, 0x80001F40, has bit 31 set. Clearing it leaves 0x1F40, which is 8000,
  // so the range expected below is (2000, 8000).
  file->entries = {{u"c:\\one.mp4", 1, 0, kPlayToEnd, 0}, {u"c:\\two.mp4", 1, 2000, 0x80001F40, 0}};
  file->exitWhenDone = 1;
  p.shell.nextClipFile = file;
  p.parts.configure = AmrAndVideoFile;
  ASSERT_EQ(p.Init(u"c:\\show.krc"), 0u);
  // A descriptor open reports open kind 2 and sets repeat 0 before the first entry's message.
  EXPECT_EQ(p.controller->GetOpenKind(), 2u);
  EXPECT_TRUE(InOrder(p.observer.Calls(), {"SetRepeat 0", "ShowMessageText 1 c:\\one.mp4"}));
  p.FinishStartup();
  p.EndClip();
  p.FinishStartup();
  ASSERT_EQ(p.parts.kinds.size(), 2u);
  EXPECT_EQ(Narrow(p.parts.source->location), "c:\\two.mp4");
  // The entry's range: bit 31 of the end is ignored.
  EXPECT_EQ(p.parts.source->ranges.front(), std::make_pair(2000u, 8000u));
  p.EndClip();
  // The close request after the last entry arrives through the message queue, so it is awaited for
  // up to 1000 ms.
  PumpUntil([&] { return p.window.closeRequests > 0; }, 1000);
  EXPECT_EQ(p.window.closeRequests, 1);
  EXPECT_TRUE(InOrder(p.observer.Calls(), {"OnClipEnd", "SetPlayerState 6", "ShowStatusText 60135"}));
}

// The program closes after a descriptor's last entry when the descriptor
// asks for it or "-X" was given: the descriptor's flag once overrode the
// command line's "-X" (a download's descriptor never asks, so the player
// stayed open at the end of a download; the program's test plays one).
TEST(Controller, DescriptorOrMinusXClosesTheProgramAtTheEnd) {
  // Each row combines the descriptor's exit flag with a command line and gives the number of close
  // requests expected after the only entry ends.
  struct Case {
    const char* what;
    uint32_t descriptorFlag;
    const char16_t* commandLine;
    int closes;
  };
  const Case cases[] = {
      {"-X, the descriptor silent", 0, u"c:\\show.krc -X", 1},
      {"the descriptor asks", 1, u"c:\\show.krc", 1},
      {"neither", 0, u"c:\\show.krc", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestPlayer p;
    auto* file = new FakeClipFile;
    file->entries = {{u"c:\\one.mp4", 1}};
    file->exitWhenDone = c.descriptorFlag;
    p.shell.nextClipFile = file;
    p.parts.configure = AmrAndVideoFile;
    ASSERT_EQ(p.Init(c.commandLine), 0u);
    p.FinishStartup();
    p.EndClip();
    // When a close is expected, the wait lasts up to 1000 ms. When none is expected, 300 ms gives
    // a wrong close time to show up.
    PumpUntil([&] { return p.window.closeRequests > 0; }, c.closes ? 1000 : 300);
    EXPECT_EQ(p.window.closeRequests, c.closes);
    EXPECT_TRUE(p.observer.Has("OnClipEnd"));
  }
}

// A play that fails after its open was taken is over too: a stream that
// could not connect, or a clip stopped by an error mid-play, left the window
// of a "-X" play standing once the box was answered. An advisory note stops
// nothing and closes nothing.
TEST(Controller, MinusXClosesTheProgramWhenThePlayFails) {
  // Each row fails a play in one of three ways, with or without "-X", and gives the number of
  // close requests expected.
  enum Failure { kOpenFails, kErrorMidPlay, kAdvisoryNote };
  struct Case {
    const char* what;
    const char16_t* commandLine;
    Failure failure;
    int closes;
  };
  const Case cases[] = {
      {"a stream's open fails, -X", u"rtsp://host/clip -X", kOpenFails, 1},
      {"a stream's open fails", u"rtsp://host/clip", kOpenFails, 0},
      {"a file's play stops on an error, -X", u"c:\\a.mp4 -X", kErrorMidPlay, 1},
      {"a file's play stops on an error", u"c:\\a.mp4", kErrorMidPlay, 0},
      {"a note that the clip plays without sound, -X", u"c:\\a.mp4 -X", kAdvisoryNote, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestPlayer p;
    p.parts.configure = AmrAndVideoFile;
    ASSERT_EQ(p.Init(c.commandLine), 0u);
    if (c.failure == kOpenFails) {
      // Result code 25 gives ShowError 50462, as in the result-code table above, and counts as a
      // play that ended.
      p.context()->OpenComplete(25);
      EXPECT_TRUE(p.observer.Has("ShowError 50462"));
    } else {
      p.FinishStartup();
      ASSERT_EQ(p.engine()->GetState(), kStatePlaying);
      const uint32_t id = c.failure == kErrorMidPlay ? ids::kMsgClipCorrupted : ids::kMsgVideoOnly;
      p.context()->ReportError(id, static_cast<const char16_t*>(nullptr), 0, true);
      // Only the advisory note keeps the engine playing. The clip-corrupted error stops it.
      EXPECT_EQ(p.engine()->GetState() == kStatePlaying, c.failure == kAdvisoryNote);
    }
    PumpUntil([&] { return p.window.closeRequests > 0; }, c.closes ? 1000 : 300);
    EXPECT_EQ(p.window.closeRequests, c.closes);
  }
}

// Under "-X" a descriptor's last entry stopped by an error closes the
// program; an earlier one does not close it before the entries after it.
TEST(Controller, ADescriptorsFailedLastEntryClosesTheProgram) {
  // When the error hits entry 0, entry 1 still remains, so there is no close. When it hits entry
  // 1, the last entry, "-X" closes the program once.
  for (const size_t failing : {size_t(0), size_t(1)}) {
    SCOPED_TRACE(failing);
    TestPlayer p;
    auto* file = new FakeClipFile;
    file->entries = {{u"c:\\one.mp4", 1}, {u"c:\\two.mp4", 1}};
    p.shell.nextClipFile = file;
    p.parts.configure = AmrAndVideoFile;
    ASSERT_EQ(p.Init(u"c:\\show.krc -X"), 0u);
    p.FinishStartup();
    if (failing == 1) {
      p.EndClip();
      p.FinishStartup();
      ASSERT_EQ(p.parts.kinds.size(), 2u);
    }
    p.context()->ReportError(ids::kMsgClipCorrupted, static_cast<const char16_t*>(nullptr), 0, true);
    const int closes = failing == 1 ? 1 : 0;
    PumpUntil([&] { return p.window.closeRequests > 0; }, closes ? 1000 : 300);
    EXPECT_EQ(p.window.closeRequests, closes);
  }
}

// Runs once answering no and once answering yes. FilePath is set to the temp folder and LastTitle
// to 120 characters. The question shows the title cut to 100 characters followed by "...".
TEST(Controller, SecondDownloadWhileOneIsSuspendedAsksFirst) {
  char16_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, reinterpret_cast<LPWSTR>(temp));
  const std::u16string folder = std::u16string(temp);
  for (int answer : {IDNO, IDYES}) {
    TestPlayer p;
    p.shell.dwords[u"Restart"] = 1;
    p.shell.strings[u"FilePath"] = folder;
    p.shell.strings[u"LastTitle"] = std::u16string(120, u't');
    auto* file = new FakeClipFile;
    file->entries = {{u"http://server/clip.mp4", 3}};
    p.shell.nextClipFile = file;
    p.observer.answer = answer;
    p.Init();
    const uint32_t rc = p.controller->Open(u"c:\\download.krc");
    const std::string question = "ShowError 51301 " + std::string(100, 't') + "... style 4";
    EXPECT_TRUE(p.observer.Has(question)) << answer;
    // Answering no: Open returns 1, no source is made, and the suspended download stays marked
    // with Restart 1.
    if (answer == IDNO) {
      EXPECT_EQ(rc, 1u);
      EXPECT_TRUE(p.parts.kinds.empty());
      EXPECT_EQ(p.shell.dwords[u"Restart"], 1u);
    } else {
      // Answering yes: the descriptor's http entry opens as a kind 3 source, Restart is cleared,
      // and the engine holds the download lock.
      EXPECT_EQ(rc, 0u);
      EXPECT_EQ(p.parts.kinds, std::vector<uint32_t>{3});
      EXPECT_EQ(p.shell.dwords[u"Restart"], 0u);
      EXPECT_TRUE(p.engine()->HoldsDownloadLock());
    }
  }
}
