// The encoder view on the real road: Ctlvane hosted from template 150 in a
// frame of the test's own, it and Medlark, Tonquill, the streamer and the
// stand-in filters registered with regsvr32 in this test's prefix (the
// program is built beside the engine's copies). Files of ffmpeg's are
// previewed, the control centred at their size as the screen shows it, and
// encoded to an MP4 file that mp4info and ffmpeg read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "appframe/app.h"
#include "command.h"
#include "ctlvane/settings.h"
#include "dialog_driver.h"
#include "encode_host.h"  // first of the engine's: it brings windows.h
#include "file_record.h"
#include "peers.h"
#include "screen_shot.h"
#include "scrivel/enc_active_view.h"
#include "scrivel/encoder_host.h"
#include "scrivel/main_frame.h"
#include "scrivel/resource_ids.h"
#include "scrivel/summary_format.h"
#include "video_judge.h"
#include "../../../mediaengine/tests/aac_judge.h"
#include "view_doubles.h"

#include <commctrl.h>

namespace {

using namespace scrivel;

std::string Dir() { return TestDir() + "scrivelroad\\"; }

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// What keeps the road from running here, if anything.
std::string problem;

// A file of ffmpeg's: raw video of the size at `pictures` frames/s (10
// unless given; a fraction such as 30000/1001 too) and a 440 Hz sine in
// 16-bit stereo PCM at `rate`.
void MakeClip(const std::string& name, const char* size, int seconds, int rate = 8000,
              const char* pictures = "10") {
  const Ran made = RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::string(size) +
                               ":rate=" + pictures + " -f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) +
                               " -ac 2 -c:a pcm_s16le -t " + std::to_string(seconds) + " -c:v rawvideo -pix_fmt bgr24 " + UnixPath(Dir() + name),
                           "scrivelroad-ffmpeg", 120000);
  if (made.exitCode != 0) problem = "ffmpeg could not make " + name + ": " + made.output;
}

LRESULT CALLBACK TestFrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// Runs the thread's messages until `done` (asked after each message) or
// the time is up; true when done.
template <typename Done>
bool PumpUntil(Done done, DWORD ms) {
  const DWORD until = GetTickCount() + ms;
  while (!done()) {
    if (static_cast<int>(until - GetTickCount()) <= 0) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      if (done()) return true;
    }
    Sleep(10);
  }
  return true;
}

// A video renderer that was given no owner opens a top-level window of its
// own: any such window is moved off the view so that the screen shows what
// the view placed.
BOOL CALLBACK MoveRendererAway(HWND window, LPARAM frame) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t cls[64] = {};
  GetClassNameW(window, cls, 64);
  if (process == GetCurrentProcessId() && window != reinterpret_cast<HWND>(frame) && IsWindowVisible(window) &&
      lstrcmpW(cls, L"#32770") != 0 && lstrcmpW(cls, TOOLTIPS_CLASSW) != 0)
    SetWindowPos(window, HWND_BOTTOM, 1400, 0, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  return TRUE;
}

RECT RectIn(HWND window, HWND parent) {
  RECT r;
  GetWindowRect(window, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

class ViewRoad : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    OleInitialize(nullptr);
    // Flumera.dll registers nothing: it is the streamer's server, which
    // KRStreamer.dll imports, so the streamer registers only beside it.
    // Qpl is loaded by Tonquill by name.
    std::vector<std::string> dlls;
    for (const char* dll : {"Medlark.dll", "KRVideoEncoder.dll", "KRStreamMux.dll", "KRStreamer.dll",
                            "KRFrameGrabber.dll", "Tonquill.dll", "KRPropertiesFile.dll"})
      dlls.push_back(TestDir() + dll);
    dlls.push_back(WindowsPath(CTLVANE_DLL));
    for (const std::string& dll : dlls) {
      const CommandResult registered = RunCommand("regsvr32.exe /s \"" + dll + "\"");
      if (registered.exitCode != 0 && problem.empty())
        problem = dll + " did not register (" + std::to_string(registered.exitCode) + "): " + registered.output;
    }
    CreateDirectoryA(Dir().c_str(), nullptr);
    MakeClip("large.avi", "640x480", 2);
    MakeClip("small.avi", "176x144", 4);
    MakeClip("short.avi", "176x144", 2);
    MakeClip("aac.avi", "176x144", 4, 44100);
    MakeClip("granted.avi", "176x144", 2, 44100);
    MakeClip("rate10.avi", "176x144", 13);
    MakeClip("rate15.avi", "176x144", 13, 8000, "15");
    MakeClip("rate25.avi", "176x144", 13, 8000, "25");
    MakeClip("rate2997.avi", "176x144", 13, 8000, "30000/1001");
    MakeClip("rate12.avi", "176x144", 13, 8000, "12");
    MakeClip("rate30.avi", "176x144", 13, 8000, "30");
    MakeClip("long.avi", "176x144", 60, 8000, "5");
    MakeClip("aac22.avi", "176x144", 13, 22050, "7");
    MakeClip("s32k.avi", "176x144", 13, 32000, "15");
    MakeClip("rate50.avi", "176x144", 2, 8000, "50");
  }
  static void TearDownTestSuite() {
    RunCommand("regsvr32.exe /s /u \"" + WindowsPath(CTLVANE_DLL) + "\"");
    OleUninitialize();
  }

  void SetUp() override {
    // A companion that did not register or a clip ffmpeg did not make fails
    // every test: the road is not there to be skipped.
    ASSERT_TRUE(problem.empty()) << problem;
    ASSERT_TRUE(app_.EnableControlContainer());
    WNDCLASSW wc = {};
    wc.lpfnWndProc = TestFrameProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ScrivelRoadFrame";
    RegisterClassW(&wc);
    ASSERT_NO_FATAL_FAILURE(MakeView(60, &frame_, &view_, frameDouble_, summary_));
  }
  // A frame at `left` with a view of its own in it, ready.
  static void MakeView(int left, HWND* frame, std::unique_ptr<CEncActiveView>* view, FrameDouble& frameDouble,
                       SummaryDouble& summary) {
    // On top: the engine's own video window, if it opens one, stays behind.
    *frame = CreateWindowExW(WS_EX_TOPMOST, L"ScrivelRoadFrame", L"Scrivel view road", WS_POPUP | WS_VISIBLE, left,
                             60, 640, 440, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(*frame, nullptr);
    *view = std::make_unique<CEncActiveView>(GetModuleHandleW(nullptr), frameDouble, summary);
    ASSERT_TRUE((*view)->CreateView(*frame, RECT{0, 0, 640, 440}, 0xE900, nullptr, nullptr));
    // The view ends the program when the control has no window: find out first.
    HWND host = (*view)->Item(kControlId);
    ASSERT_NE(host, nullptr);
    ASSERT_NE(GetWindow(host, GW_CHILD), nullptr) << "the control did not come up from the template";
    (*view)->OnInitialUpdate();
    ASSERT_TRUE((*view)->Ready());
  }
  void TearDown() override {
    if (view_ && view_->Handle()) DestroyWindow(view_->Handle());
    view_.reset();
    if (frame_) DestroyWindow(frame_);
    frame_ = nullptr;
  }

  static CSessionSettings FileRecord(const std::string& name, int width, int height, int seconds) {
    return FileSourceRecord(Wide(Dir() + name), width, height, seconds);
  }

  appf::Application app_{L"ScrivelViewRoad"};
  FrameDouble frameDouble_;
  SummaryDouble summary_;
  HWND frame_ = nullptr;
  std::unique_ptr<CEncActiveView> view_;
};

TEST_F(ViewRoad, PreviewCentresTheControlAtTheSourceSize) {
  struct Case {
    const char* file;
    int width, height, seconds;
    SIZE shown;
  };
  const Case cases[] = {{"large.avi", 640, 480, 2, {352, 288}}, {"small.avi", 176, 144, 4, {176, 144}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    BoxWatcher boxes(GetCurrentThreadId());
    const CSessionSettings record = FileRecord(c.file, c.width, c.height, c.seconds);
    view_->StartPreview(record);
    EXPECT_TRUE(PumpUntil([&] { return view_->State() == kRunning; }, 10000)) << "Start of the preview";
    EXPECT_EQ(view_->StateText(), L"Previewing File");

    // The control's site and the control's window, centred in the view.
    RECT client;
    GetClientRect(view_->Handle(), &client);
    const RECT expected = CentredRect(client, c.shown);
    const HWND host = view_->Item(kControlId);
    const RECT site = RectIn(host, view_->Handle());
    EXPECT_EQ(site.left, expected.left);
    EXPECT_EQ(site.top, expected.top);
    EXPECT_EQ(site.right, expected.right);
    EXPECT_EQ(site.bottom, expected.bottom);
    const RECT control = RectIn(GetWindow(host, GW_CHILD), view_->Handle());
    EXPECT_EQ(control.right - control.left, c.shown.cx);
    EXPECT_EQ(control.bottom - control.top, c.shown.cy);

    EnumWindows(MoveRendererAway, reinterpret_cast<LPARAM>(frame_));
    // As the screen shows it (kept as the test's artefact): the view's
    // background right outside each edge, the control right inside.
    RedrawWindow(frame_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    PumpUntil([] { return false; }, 300);
    POINT origin = {0, 0};
    ClientToScreen(view_->Handle(), &origin);
    const std::string png = dlgtest::TestFolder() + "scrivel-view-preview-" + std::to_string(c.width) + "x" +
                            std::to_string(c.height) + ".png";
    const dlgtest::Grab shot =
        dlgtest::ScreenShot(RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom}, png);
    ASSERT_TRUE(shot.Complete());
    ASSERT_EQ(shot.width, client.right);
    const LONG midX = (expected.left + expected.right) / 2, midY = (expected.top + expected.bottom) / 2;
    const struct {
      const char* where;
      LONG x, y;
      bool background;
    } points[] = {
        {"left of the control", expected.left - 2, midY, true},
        {"right of the control", expected.right + 1, midY, true},
        {"above the control", midX, expected.top - 2, true},
        {"below the control", midX, expected.bottom + 1, true},
        {"inside its left edge", expected.left + 1, midY, false},
        {"inside its right edge", expected.right - 2, midY, false},
        {"inside its top edge", midX, expected.top + 1, false},
        {"inside its bottom edge", midX, expected.bottom - 2, false},
    };
    for (const auto& p : points)
      EXPECT_EQ(dlgtest::Near(shot.At(p.x, p.y), kViewBackground), p.background)
          << p.where << ": " << std::hex << shot.At(p.x, p.y) << " at " << std::dec << p.x << "," << p.y;
    // The band's bitmap across the top, the state line's white in it.
    EXPECT_FALSE(dlgtest::Near(shot.At(5, 5), kViewBackground));

    view_->StopRun(view_->Record());
    EXPECT_EQ(view_->State(), kStopped);
    EXPECT_TRUE(PumpUntil([&] { return !view_->Started(); }, 10000)) << "Stop of the preview";
    for (const BoxWatcher::Box& box : boxes.Boxes()) ADD_FAILURE() << "the control reported: " << box.text;
  }
}

// The mp4info line of each track ("track N: CODEC, ..., M samples, ...").
std::vector<std::string> TrackLines(const std::string& info) {
  std::vector<std::string> tracks;
  size_t at = 0;
  while (at < info.size()) {
    size_t end = info.find('\n', at);
    if (end == std::string::npos) end = info.size();
    const std::string line = info.substr(at, end - at);
    if (line.rfind("track ", 0) == 0) tracks.push_back(line);
    at = end + 1;
  }
  return tracks;
}

TEST_F(ViewRoad, AnEncodingRunEndsWithStopAndItsFileReadsWhole) {
  BoxWatcher boxes(GetCurrentThreadId());
  const std::string out = Dir() + "encoded.mp4";
  std::remove(out.c_str());
  CSessionSettings record = FileRecord("small.avi", 176, 144, 4);
  record.encoding = 1;
  record.SetOutputFileName(Wide(out));
  view_->StartEncoding(record);
  // Start came in state 3 while the control started: the run goes on in 5.
  EXPECT_TRUE(view_->StopRequested());
  // The states the view passes through, in order.
  std::vector<int> states = {view_->State()};
  const bool ready = PumpUntil(
      [&] {
        if (view_->State() != states.back()) states.push_back(view_->State());
        return view_->State() == kReady;
      },
      120000);
  EXPECT_TRUE(ready) << "Stop, then ready";
  EXPECT_EQ(states, (std::vector<int>{kRunning, kStopped, kReady}));
  EXPECT_FALSE(view_->Started());
  EXPECT_EQ(view_->RunKind(), 0);
  for (const BoxWatcher::Box& box : boxes.Boxes()) ADD_FAILURE() << "the control reported: " << box.text;

  const Ran info = RunWindows(TestDir() + "mp4info.exe", "\"" + out + "\"", "scrivelroad-mp4info");
  std::printf("%s\n", info.output.c_str());
  EXPECT_EQ(info.exitCode, 0);
  const std::vector<std::string> tracks = TrackLines(info.output);
  EXPECT_EQ(tracks.size(), 2u) << "an audio and a video track";
  for (const std::string& track : tracks) EXPECT_EQ(track.find(" 0 samples"), std::string::npos) << track;
  // ffmpeg's own decoder takes the video strictly (it does not open the
  // suite's AMR object type, hence the map).
  const Ran video = RunUnix("/usr/bin/ffmpeg -nostdin -v error -xerror -i " + UnixPath(out) +
                                " -map 0:v -f framecrc -",
                            "scrivelroad-video");
  EXPECT_EQ(video.exitCode, 0) << video.output;
  int frames = 0;
  for (size_t p = video.output.find("\n0,"); p != std::string::npos; p = video.output.find("\n0,", p + 1)) ++frames;
  EXPECT_GE(frames, 37) << "4 s at 10 frames/s";
  EXPECT_LE(frames, 40);
}

// A session with AAC alone (64 kbit/s stereo at the source's 44.1 kHz): the
// file's AAC track, decoded by ffmpeg and by faad, is the source's sine.
TEST_F(ViewRoad, AnAacSessionWritesTheSourcesSound) {
  BoxWatcher boxes(GetCurrentThreadId());
  const std::string out = Dir() + "aac.mp4";
  std::remove(out.c_str());
  CSessionSettings record = FileRecord("aac.avi", 176, 144, 4);
  record.audio.stream[0] = {2, 1, 44100, 64000, 2};
  record.encoding = 1;
  record.SetOutputFileName(Wide(out));
  view_->StartEncoding(record);
  ASSERT_TRUE(PumpUntil([&] { return view_->State() == kReady; }, 120000)) << "Stop, then ready";
  for (const BoxWatcher::Box& box : boxes.Boxes()) ADD_FAILURE() << "the control reported: " << box.text;
  aacjudge::ExpectAacIsTheSource(out, Dir() + "aac.avi", 44100, "scrivelroad-aac");
}

// The summary's Encoding tab tells the size and the sound the file holds,
// as ffprobe reads it: a session at an odd size is coded a pixel smaller
// (the video encoder codes even sizes) and AAC at 16 kbit/s mono, above
// it stereo, whatever is asked, and the session takes what the control was
// granted as the run starts (the panel said 175 x 143 beside a 174 x 142
// file). Fixed rows and a draw over the sizes within the source and the AAC
// bit rates and channels the pages offer; SCRIVEL_GRANTED_SEED draws a row
// again.
TEST_F(ViewRoad, TheSummaryTellsTheSizeAndSoundTheFileHolds) {
  BoxWatcher boxes(GetCurrentThreadId());
  struct Case {
    int32_t width, height, bitRate, channels;
  };
  std::vector<Case> cases = {{175, 143, 16000, 2}, {129, 97, 64000, 1}, {176, 144, 32000, 2}};
  const char* given = std::getenv("SCRIVEL_GRANTED_SEED");
  const unsigned seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device()();
  std::printf("drawn row: seed %u\n", seed);
  std::mt19937 draw(seed);
  const int32_t kBitRates[] = {16000, 32000, 64000, 96000};
  cases.push_back({std::uniform_int_distribution<int32_t>(80, 176)(draw),
                   std::uniform_int_distribution<int32_t>(60, 144)(draw),
                   kBitRates[std::uniform_int_distribution<int>(0, 3)(draw)],
                   std::uniform_int_distribution<int32_t>(1, 2)(draw)});
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    char what[80];
    std::snprintf(what, sizeof what, "%dx%d, AAC %d bit/s x %d", int(c.width), int(c.height), int(c.bitRate),
                  int(c.channels));
    SCOPED_TRACE(what);
    const std::string out = Dir() + "granted" + std::to_string(i) + ".mp4";
    std::remove(out.c_str());
    CSessionSettings record = FileRecord("granted.avi", 176, 144, 2);
    record.encWidth = c.width;
    record.encHeight = c.height;
    // The unset rate the pages' new AAC entry holds: the bit rate's is coded.
    record.audio.stream[0] = {2, 1, 11025, c.bitRate, uint16_t(c.channels)};
    record.encoding = 1;
    record.SetOutputFileName(Wide(out));
    Folders folders;
    EncoderHost host(*view_, folders);
    host.StartRun(3, record);
    // What the panel shows as the run goes on.
    const SummaryValues shown = FormatSummaryValues(record, SummarySources());
    const mediaengine::KRAudioStreamEntry entry = record.audio.stream[0];
    ASSERT_TRUE(PumpUntil([&] { return view_->State() == kReady; }, 120000)) << "Stop, then ready";
    const Ran probe = RunUnix("/usr/bin/ffprobe -v error -show_entries stream=width,height,sample_rate,channels "
                              "-of default=noprint_wrappers=1 " + UnixPath(out),
                              "scrivelroad-granted");
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    auto value = [&](const std::string& key) {
      const size_t at = probe.output.find(key + "=");
      return at == std::string::npos ? -1 : std::atoi(probe.output.c_str() + at + key.size() + 1);
    };
    const int width = value("width"), height = value("height");
    EXPECT_EQ(width, c.width & ~1);
    EXPECT_EQ(height, c.height & ~1);
    EXPECT_EQ(value("channels"), c.bitRate <= 24000 ? 1 : 2);
    EXPECT_EQ(shown.TargetSize, Wide(std::to_string(width) + " x " + std::to_string(height)));
    EXPECT_EQ(record.encWidth, width);
    EXPECT_EQ(record.encHeight, height);
    EXPECT_EQ(entry.channels, value("channels")) << "the session's AAC entry";
    EXPECT_EQ(entry.samplingRate, value("sample_rate")) << "the session's AAC entry";
  }
  for (const BoxWatcher::Box& box : boxes.Boxes()) ADD_FAILURE() << "the control reported: " << box.text;
}

// AAC alone under a duration limit with a fraction of a second: the file's
// AAC track, as ffprobe reads it, ends at the limit within one frame, and
// the summary tells the limit as set. (Sound alone ran past a 3 s limit to
// 8.1 s of AAC.)
TEST_F(ViewRoad, AacAloneEndsAtADurationLimit) {
  BoxWatcher boxes(GetCurrentThreadId());
  const std::string out = Dir() + "aaclimit.mp4";
  std::remove(out.c_str());
  frameDouble_.encodingStatus = true;
  CSessionSettings record = FileRecord("aac.avi", 176, 144, 4);
  record.streamOut = 1;
  record.audio.stream[0] = {2, 1, 44100, 64000, 2};
  record.maxDuration = 2.5f;
  record.unitDuration = kSeconds;
  record.encoding = 1;
  record.SetOutputFileName(Wide(out));
  view_->StartEncoding(record);
  ASSERT_TRUE(PumpUntil([&] { return view_->State() == kReady; }, 60000)) << "Stop, then ready";
  for (const BoxWatcher::Box& box : boxes.Boxes()) ADD_FAILURE() << "the control reported: " << box.text;
  const Ran probe = RunUnix("/usr/bin/ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,duration_time "
                            "-of csv=p=0 " + UnixPath(out),
                            "scrivelroad-aaclimit");
  ASSERT_EQ(probe.exitCode, 0) << probe.output;
  // The end of the last frame.
  double end = 0;
  int frames = 0;
  size_t at = 0;
  while (at < probe.output.size()) {
    size_t next = probe.output.find('\n', at);
    if (next == std::string::npos) next = probe.output.size();
    double pts = 0, duration = 0;
    if (std::sscanf(probe.output.c_str() + at, "%lf,%lf", &pts, &duration) == 2) {
      end = std::max(end, pts + duration);
      ++frames;
    }
    at = next + 1;
  }
  const double frame = 1024.0 / 44100;
  // As heard: the track's edit skips the encoder's delay (the limit once
  // counted the frames stored, delay and all, and the sound ended at
  // 2.436 s).
  std::printf("AAC alone, 2.5 s: %d frames, ending at %.3f s\n", frames, end);
  EXPECT_NEAR(end, 2.5, frame + 0.001) << "the limit within one frame";
  EXPECT_LE(end, 2.5 + 0.001) << "not past it (108 frames ended at 2.508 s)";
  ASSERT_EQ(summary_.reports.size(), 1u) << "one end-of-run summary";
  std::printf("  summary: %s\n", Narrow(summary_.reports[0]).c_str());
  EXPECT_NE(summary_.reports[0].find(L"The maximum duration 2.5 seconds was reached."), std::wstring::npos);
  EXPECT_EQ(std::wcstol(summary_.reports[0].c_str(), nullptr, 10), 2) << "the summary's whole seconds";
}

// The video of MP4 files as ffprobe reads it, one shell for them all: ffmpeg
// copies each stream out first (ffprobe takes the suite's AMR object type
// for another codec and refuses the whole file).
struct VideoTrack {
  double seconds = 0;
  int pictures = 0;
  long long bytes = 0;
  long long largest = 0;       // the largest picture's bytes
  std::vector<double> times;  // the pictures' times (video), as ffprobe reads them
};
std::vector<VideoTrack> ProbeVideo(const std::vector<std::string>& files, const std::string& tag) {
  std::string script;
  for (const std::string& file : files) {
    const std::string copy = UnixPath(file + ".video.mp4");
    script += "echo VIDEOTRACK; /usr/bin/ffmpeg -nostdin -v error -y -i " + UnixPath(file) + " -map 0:v -c copy " +
              copy + " && /usr/bin/ffprobe -v error -select_streams v:0 -show_entries stream=duration:packet=pts_time,size " +
              "-of default=nw=1 " + copy + "; ";
  }
  // Two runs of ffmpeg per file: a minute was too short for 16 files beside
  // a load of 34.
  const Ran probe = RunUnix("{ " + script + "}", tag, DWORD(60000 + 10000 * files.size()));
  EXPECT_EQ(probe.exitCode, 0) << probe.output;
  std::vector<VideoTrack> tracks;
  size_t at = 0;
  while (at < probe.output.size()) {
    size_t end = probe.output.find('\n', at);
    if (end == std::string::npos) end = probe.output.size();
    const std::string line = probe.output.substr(at, end - at);
    if (line == "VIDEOTRACK") {
      tracks.emplace_back();
    } else if (!tracks.empty() && line.rfind("size=", 0) == 0) {
      const long long bytes = std::atoll(line.c_str() + 5);
      tracks.back().bytes += bytes;
      tracks.back().largest = std::max(tracks.back().largest, bytes);
      ++tracks.back().pictures;
    } else if (!tracks.empty() && line.rfind("pts_time=", 0) == 0) {
      tracks.back().times.push_back(std::atof(line.c_str() + 9));
    } else if (!tracks.empty() && line.rfind("duration=", 0) == 0) {
      tracks.back().seconds = std::atof(line.c_str() + 9);
    }
    at = end + 1;
  }
  EXPECT_EQ(tracks.size(), files.size()) << probe.output;
  tracks.resize(files.size());
  return tracks;
}

// The AMR track of audio-only MP4 files as ffprobe reads it, once our reader
// has written its frames as an AMR storage file (ffprobe refuses the suite's
// AMR object type in an MP4 file): its length and its frames' sizes.
std::vector<VideoTrack> ProbeAmr(const std::vector<std::string>& files, const std::string& tag) {
  std::vector<VideoTrack> tracks;
  for (const std::string& file : files) {
    tracks.emplace_back();
    const std::string amr = file + ".amr";
    const Ran dump = RunWindows(TestDir() + "mp4_amr_dump.exe", "\"" + file + "\" \"" + amr + "\"", tag + "-dump");
    EXPECT_EQ(dump.exitCode, 0) << dump.output;
    const Ran probe = RunUnix("/usr/bin/ffprobe -v error -show_entries format=duration:packet=size -of default=nw=1 " +
                                  UnixPath(amr),
                              tag);
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    size_t at = 0;
    while (at < probe.output.size()) {
      size_t end = probe.output.find('\n', at);
      if (end == std::string::npos) end = probe.output.size();
      const std::string line = probe.output.substr(at, end - at);
      if (line.rfind("size=", 0) == 0) {
        const long long bytes = std::atoll(line.c_str() + 5);
        tracks.back().bytes += bytes;
        tracks.back().largest = std::max(tracks.back().largest, bytes);
        ++tracks.back().pictures;
      } else if (line.rfind("duration=", 0) == 0) {
        tracks.back().seconds = std::atof(line.c_str() + 9);
      }
      at = end + 1;
    }
  }
  return tracks;
}

// The AAC track of an MP4 file: its frames and largest as ffprobe lists
// them, its length as ffmpeg decodes it (samples at its rate).
struct AacTrack {
  int frames = 0;
  long long largest = 0;
  double seconds = 0;
};
AacTrack DecodeAac(const std::string& file, const std::string& tag) {
  AacTrack track;
  const Ran probe = RunUnix("/usr/bin/ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 " +
                                UnixPath(file),
                            tag + "-probe");
  EXPECT_EQ(probe.exitCode, 0) << probe.output;
  for (size_t at = 0; at < probe.output.size();) {
    size_t end = probe.output.find('\n', at);
    if (end == std::string::npos) end = probe.output.size();
    const long long bytes = std::atoll(probe.output.c_str() + at);
    if (bytes > 0) {
      ++track.frames;
      track.largest = std::max(track.largest, bytes);
    }
    at = end + 1;
  }
  const Ran decoded = RunUnix("/usr/bin/ffmpeg -nostdin -v error -i " + UnixPath(file) +
                                  " -map 0:a -f s16le -ac 1 -ar 22050 - | wc -c",
                              tag + "-decode");
  EXPECT_EQ(decoded.exitCode, 0) << decoded.output;
  track.seconds = std::atof(decoded.output.c_str()) / 2 / 22050;
  return track;
}

// The session is written by the control's SaveSession (through the
// properties-file stand-in) from the view's record: the AVI as a file
// source, AMR 12200 alone, file output to `mp4`.
void SaveSessionOf(CEncActiveView& view, CSessionSettings record, const std::string& session,
                   const std::string& mp4) {
  std::remove(mp4.c_str());
  std::remove(session.c_str());
  record.SetOutputFileName(Wide(mp4));
  view.SetRecord(record);
  view.LoadAll(false);
  ASSERT_EQ(view.Control().SaveSession(atl::Variant(std::wstring(session.begin(), session.end()).c_str()).Get()), 0);
  ASSERT_NE(GetFileAttributesA(session.c_str()), INVALID_FILE_ATTRIBUTES) << "no session file";
}

// The control's default still image (its logo, in the working folder),
// which the engine opens whenever it loads a session.
void MakeLogo() {
  char here[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, here);
  const Ran logo = RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i color=c=gray:size=176x144 -frames:v 1 " +
                               UnixPath(std::string(here) + "\\KRlogo.bmp"),
                           "scrivelroad-logo", 60000);
  ASSERT_EQ(logo.exitCode, 0) << logo.output;
}

// A 10 s duration limit at session picture rates below the source's and at
// the source's own: the run's clock is the source's, so the file holds 10 s
// of video within one picture, and the panel's time, kbit/s and pictures/s
// are the file's within 2 %. (Coded pictures over the source's rate ran the
// clock at the session's share of it: 10 at 5 wrote 20 s and showed twice
// the file's rates.) A size limit at 64 kbit/s video and session rates
// below the source's, and on AAC alone and beside pictures: the file on
// disk holds at most the limit, and the end-of-run summary's size is the
// file's. (Tested at the statistics tick alone, 40 KB wrote 48.7 KB and
// 60 KB 68.2 and 67.6, while the summary said 40 and 60; AAC 8 KB alone
// wrote 8,345 bytes and 34 KB beside pictures 35,435, the summary saying
// 8 and 34.) A size limit on AMR 4.75
// kbit/s alone, under 1 KB a second: the run goes on to the limit (the
// view's bar, moved by seconds against a range in KB, stopped it when the
// seconds reached the KB figure, and the summary held its time to that
// figure: 8.8 s and 7.2 KB under a summary of 8 s). AMR alone under a
// duration limit: its frames up to the limit and none after, the summary
// saying the limit was reached (sound alone ran past it to the source's
// end). Every duration row's summary tells the limit, also where the
// source, ended at the limit by the engine, ends the run before the
// control's event (the line was missing). One row more is drawn
// anew each run: a session rate the control offers for one of the sources
// and a duration or size limit from the low end of their accepted spans that
// the 13 s source covers. The runs are real time, so they go side by side,
// each in a view and frame of its own. Session rates just below the
// source's and off its fractions, opened from a session file, code about
// the session's rate, each picture the source picture nearest its due time
// (the control took them down to a fraction of the source's as it opened
// the session: 11 of 12 and 8 of 12 coded 6 pictures/s, 14 of 15 coded
// 7.5, 7.5 of 25 coded 6.25), with a fixed I-picture interval or without.
TEST_F(ViewRoad, ALimitHoldsTheFileAtAnySessionRate) {
  BoxWatcher boxes(GetCurrentThreadId());
  ASSERT_NO_FATAL_FAILURE(MakeLogo());  // a session's load opens it
  struct Case {
    const char* clip;
    float source, session;
    int maxSize;        // KB (video at 64 kbit/s); 0: none
    float maxDuration;  // seconds; 0: none
    bool amrOnly;       // AMR 4.75 kbit/s alone
    int seconds;        // the source's
    int aac = 0;        // AAC 32 kbit/s stereo at 22.05 kHz: 1 alone, 2 beside the pictures
    bool noFixedIFrames = false;  // no fixed I-picture interval (the session's default: every 10)
    bool throughSession = false;  // saved as a session and opened again before the start, as a user does
  };
  std::vector<Case> kCases = {{"rate10.avi", 10.0f, 5.0f, 0, 10, false, 13},
                              {"rate15.avi", 15.0f, 7.5f, 0, 10, false, 13},
                              {"rate2997.avi", 30000.0f / 1001, 10.0f, 0, 10, false, 13},
                              {"rate15.avi", 15.0f, 15.0f, 0, 10, false, 13},
                              {"rate10.avi", 10.0f, 5.0f, 40, 0, false, 13},
                              {"rate25.avi", 25.0f, 12.5f, 60, 0, false, 13},
                              {"rate2997.avi", 30000.0f / 1001, 10.0f, 60, 0, false, 13},
                              {"long.avi", 5.0f, 5.0f, 8, 0, true, 60},
                              // Under the least the page offers, as a session may set it (3 KB of sound alone
                              // wrote 13,424 bytes).
                              {"rate10.avi", 10.0f, 10.0f, 3, 0, true, 13},
                              {"long.avi", 5.0f, 5.0f, 0, 10, true, 60},
                              {"rate10.avi", 10.0f, 10.0f, 0, 7.5f, true, 13},
                              // Fractions of a second, kept to the file.
                              {"rate10.avi", 10.0f, 10.0f, 0, 2.5f, false, 13},
                              {"rate10.avi", 10.0f, 10.0f, 0, 5.33f, true, 13},
                              // Sound the encoder converts to 8 kHz (its tail made a frame more: 354).
                              {"s32k.avi", 15.0f, 15.0f, 0, 7.06f, true, 13},
                              {"rate15.avi", 15.0f, 0.37f, 0, 5.59f, false, 13},
                              // On a due time of an AVI's 12/s, its period read a hair faster.
                              {"rate12.avi", 12.0f, 12.0f, 0, 7.25f, false, 13},
                              // AAC's frames vary, and each takes a time entry of its own in the
                              // file (8 KB alone wrote 8,345 bytes, 34 KB beside 7 pictures/s 35,435,
                              // the summary saying 8 and 34 KB).
                              {"aac22.avi", 7.0f, 7.0f, 8, 0, false, 13, 1},
                              {"aac22.avi", 7.0f, 7.0f, 34, 0, false, 13, 2},
                              // The first picture alone passes 3 KB: it is written with the sound that
                              // starts with it (the file had no sound, and in 1 of 3 runs no picture: the
                              // control's stop at the engine's word came before the streamer played).
                              {"aac22.avi", 7.0f, 7.0f, 3, 0, false, 13, 2},
                              // Just below the source's rate, and off its fractions, opened from a
                              // session file.
                              {"rate12.avi", 12.0f, 11.0f, 0, 10, false, 13, 0, false, true},
                              {"rate12.avi", 12.0f, 8.0f, 0, 10, false, 13, 0, true, true},
                              {"rate10.avi", 10.0f, 9.0f, 0, 10, false, 13, 0, false, true},
                              {"rate15.avi", 15.0f, 14.0f, 0, 10, false, 13, 0, true, true},
                              {"rate25.avi", 25.0f, 7.5f, 0, 10, false, 13, 0, false, true},
                              {"rate30.avi", 30.0f, 29.0f, 0, 10, false, 13, 0, true, true},
                              {"rate2997.avi", 30000.0f / 1001, 10.0f, 0, 10, false, 13, 0, true, true}};
  // SCRIVEL_LIMIT_SEED draws a row of an earlier run again; SCRIVEL_LIMIT_DRAWS
  // rows are drawn (one by default), each from a seed of its own.
  const char* given = std::getenv("SCRIVEL_LIMIT_SEED");
  const unsigned firstSeed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device()();
  const char* draws = std::getenv("SCRIVEL_LIMIT_DRAWS");
  const int drawCount = draws ? std::max(1, std::atoi(draws)) : 1;
  for (int d = 0; d < drawCount; ++d) {
    const unsigned seed = firstSeed + unsigned(d);
    std::printf("drawn row: seed %u\n", seed);
    std::mt19937 draw(seed);
    const Case sources[] = {{"rate10.avi", 10.0f, 0, 0, 0, false, 13},
                            {"rate15.avi", 15.0f, 0, 0, 0, false, 13},
                            {"rate25.avi", 25.0f, 0, 0, 0, false, 13},
                            {"rate2997.avi", 30000.0f / 1001, 0, 0, 0, false, 13}};
    Case drawn = sources[std::uniform_int_distribution<size_t>(0, std::size(sources) - 1)(draw)];
    // The session rates the control offers for the source and the property
    // takes (0.2 to 35 pictures/s).
    std::vector<float> rates;
    for (int32_t hundredths : ctlvane::EncoderFrameRates(drawn.source))
      if (hundredths >= 20 && hundredths <= 3500) rates.push_back(hundredths / 100.0f);
    ASSERT_FALSE(rates.empty());
    drawn.session = rates[std::uniform_int_distribution<size_t>(0, rates.size() - 1)(draw)];
    // A duration limit from its least, 5.00 s, in hundredths; a size limit
    // from its least, 5 KB.
    if (std::uniform_int_distribution<int>(0, 1)(draw))
      drawn.maxDuration = std::uniform_int_distribution<int>(500, 1100)(draw) / 100.0f;
    else
      drawn.maxSize = std::uniform_int_distribution<int>(5, 40)(draw);
    std::printf("drawn row: %s at %.2f of %.2f pictures/s, %s %.2f\n", drawn.clip, double(drawn.session),
                double(drawn.source), drawn.maxSize ? "size limit KB" : "duration limit s",
                drawn.maxSize ? double(drawn.maxSize) : double(drawn.maxDuration));
    kCases.push_back(drawn);
  }
  // The summary panel's figures are those the view last handed it. (The
  // run ends at the control's limit event or at the view's own look at the
  // limit, whichever comes first.)
  struct PanelDouble : SummaryDouble {
    const CEncActiveView* view = nullptr;
    RunSummary shown;
    void UpdateRecord() override {
      SummaryDouble::UpdateRecord();
      if (view) shown = view->Summary();
    }
  };
  struct Lane {
    Case c = {};
    HWND frame = nullptr;
    FrameDouble frameDouble;
    PanelDouble summary;
    std::unique_ptr<CEncActiveView> view;
    std::string out;
    ~Lane() {
      if (view && view->Handle()) DestroyWindow(view->Handle());
      view.reset();
      if (frame) DestroyWindow(frame);
    }
  };
  std::vector<Lane> lanes(kCases.size());
  // The duration runs side by side; each size run alone, since the others'
  // starts and stops hold the thread its watch runs on (a start holds it
  // about half a second).
  std::vector<std::vector<size_t>> batches(1);
  for (size_t i = 0; i < kCases.size(); ++i) {
    if (kCases[i].maxSize > 0)
      batches.push_back({i});
    else
      batches[0].push_back(i);
  }
  bool ready = true;
  for (const std::vector<size_t>& batch : batches) {
    for (size_t i : batch) {
      Lane& lane = lanes[i];
      lane.frameDouble.encodingStatus = true;  // the end-of-run summary's figures
      ASSERT_NO_FATAL_FAILURE(MakeView(int(i) * 30, &lane.frame, &lane.view, lane.frameDouble, lane.summary));
      lane.summary.view = lane.view.get();
      lane.c = kCases[i];
      lane.out = Dir() + "limit" + std::to_string(i) + ".mp4";
      std::remove(lane.out.c_str());
      CSessionSettings record = FileRecord(lane.c.clip, 176, 144, lane.c.seconds);
      record.fileFrameRate = lane.c.source;
      record.baseFrameRate = lane.c.session;
      if (lane.c.amrOnly) {
        record.streamOut = 1;
        record.audio.stream[0].bitRate = 4750;
      }
      if (lane.c.aac) {
        if (lane.c.aac == 1) record.streamOut = 1;
        record.audio.stream[0] = {2, 1, 22050, 32000, 2};
      }
      if (lane.c.maxSize > 0) {
        record.maxSize = lane.c.maxSize;
        record.baseBitRate = 64000;
      } else {
        record.maxDuration = lane.c.maxDuration;
        record.unitDuration = kSeconds;
      }
      if (lane.c.noFixedIFrames) record.bEnableFixedIFrame = 0;
      if (lane.c.throughSession) {
        const std::string session = Dir() + "limit" + std::to_string(i) + ".krs";
        ASSERT_NO_FATAL_FAILURE(SaveSessionOf(*lane.view, record, session, lane.out));
        Folders folders;
        EncoderHost host(*lane.view, folders);
        ASSERT_EQ(host.LoadSession(Wide(session), record), 1) << "the session opens";
      }
      record.encoding = 1;
      record.SetOutputFileName(Wide(lane.out));
      lane.view->StartEncoding(record);
    }
    ready = PumpUntil(
                [&] {
                  for (size_t i : batch)
                    if (lanes[i].view->State() != kReady) return false;
                  return true;
                },
                60000) &&
            ready;
  }
  EXPECT_TRUE(ready) << "every run stopped at its limit";
  for (const BoxWatcher::Box& box : boxes.Boxes()) ADD_FAILURE() << "the control reported: " << box.text;
  std::vector<std::string> videoOuts, amrOuts, aacVideoOuts;
  for (const Lane& lane : lanes) {
    if (lane.c.aac == 1) continue;
    (lane.c.amrOnly ? amrOuts : lane.c.aac ? aacVideoOuts : videoOuts).push_back(lane.out);
  }
  const std::vector<VideoTrack> videoFiles = ProbeVideo(videoOuts, "scrivelroad-limit");
  const std::vector<VideoTrack> aacVideoFiles = ProbeVideo(aacVideoOuts, "scrivelroad-limit-aacvideo");
  const std::vector<VideoTrack> amrFiles = ProbeAmr(amrOuts, "scrivelroad-limit-amr");
  // The sound beside the pictures (AMR 12.2).
  const std::vector<VideoTrack> soundFiles = ProbeAmr(videoOuts, "scrivelroad-limit-sound");
  size_t nextVideo = 0, nextAmr = 0, nextAacVideo = 0;
  const VideoTrack none;
  for (size_t i = 0; i < lanes.size(); ++i) {
    const Lane& lane = lanes[i];
    const Case& c = lane.c;
    // A picture, or for AMR alone a frame; its period. (AAC rows have size
    // limits alone: their sound is not probed.)
    const VideoTrack& sound = c.amrOnly ? amrFiles[nextAmr] : c.aac ? none : soundFiles[nextVideo];
    const VideoTrack& file = c.amrOnly  ? amrFiles[nextAmr++]
                             : c.aac == 1 ? none
                             : c.aac      ? aacVideoFiles[nextAacVideo++]
                                          : videoFiles[nextVideo++];
    const double period = c.amrOnly ? 0.02 : c.aac == 1 ? 1024.0 / 22050 : 1.0 / c.session;
    char what[200];
    std::snprintf(what, sizeof what, "%s%.2f of %.2f pictures/s%s, %s %.2f",
                  c.amrOnly     ? "AMR 4.75 alone, "
                  : c.aac == 1 ? "AAC alone, "
                  : c.aac      ? "AAC beside "
                               : "",
                  double(c.session), double(c.source), c.noFixedIFrames ? " without fixed I pictures" : "",
                  c.maxSize ? "a size limit (KB) of" : "a duration limit (s) of",
                  c.maxSize ? double(c.maxSize) : double(c.maxDuration));
    SCOPED_TRACE(what);
    const RunSummary& panel = lane.summary.shown;
    // The panel's rates at the end are the file's, as ffprobe reads its
    // video: at a limit within the last picture's period the file ends
    // there (they counted that whole period: 3 pictures at 0.37/s in 5.59 s
    // read 0.37/s and 21.8 kbit/s for the file's 0.54/s and 31.6 kbit/s).
    const double rate = file.seconds > 0 ? file.pictures / file.seconds : 0;
    const double kbits = file.seconds > 0 ? file.bytes * 8 / file.seconds / 1000 : 0;
    const double shownRate = panel.numbers[RunSummary::kVideoFrameRate];
    const double shownKbits = panel.numbers[RunSummary::kVideoBitRate] / 1000;
    WIN32_FILE_ATTRIBUTE_DATA attributes = {};
    ASSERT_TRUE(GetFileAttributesExA(lane.out.c_str(), GetFileExInfoStandard, &attributes)) << "no MP4 file";
    const long long fileBytes = attributes.nFileSizeLow;
    std::printf("%s: file %lld bytes, %s %.3f s, %d %s (largest %lld bytes), %.2f/s, "
                "%.1f kbit/s; panel %ld s, %.2f pictures/s, %.1f kbit/s\n",
                what, fileBytes, c.amrOnly ? "AMR" : "video", file.seconds, file.pictures,
                c.amrOnly ? "frames" : "pictures", file.largest, rate, kbits,
                static_cast<long>(lane.view->StreamTime()), shownRate, shownKbits);
    for (const std::wstring& report : lane.summary.reports) std::printf("  summary: %s\n", Narrow(report).c_str());
    // Below the source's rate the source picture nearest each due time
    // (picture k due at k over the session's rate), so the pictures are
    // evenly spread at about that rate; at or above it every source picture.
    const bool below = c.session < c.source;
    if (!c.amrOnly && c.aac != 1) {
      ASSERT_EQ(file.times.size(), size_t(file.pictures));
      const double coded = below ? double(c.session) : double(c.source);
      const double off = below ? 0.5 / c.source : 0.0;
      int misses = 0;
      for (size_t k = 0; k < file.times.size(); ++k) {
        const double due = double(k) / coded, at = file.times[k] - file.times[0];
        if (std::fabs(at - due) > off + 0.002 && misses++ == 0)
          ADD_FAILURE() << "picture " << k << " at " << at << " s, due at " << due << " s: not the source picture nearest";
      }
      EXPECT_EQ(misses, 0) << "pictures off the source picture nearest their time";
    }
    ASSERT_EQ(lane.summary.reports.size(), 1u) << "one end-of-run summary";
    const std::wstring& report = lane.summary.reports[0];
    const long shownSeconds = std::wcstol(report.c_str(), nullptr, 10);
    if (c.maxSize > 0) {
      const long long limit = c.maxSize * 1024LL;
      const size_t bar = report.find(L" | ");
      const long shownKBytes = bar == std::wstring::npos ? -1 : std::wcstol(report.c_str() + bar + 3, nullptr, 10);
      if (fileBytes > limit && !c.amrOnly && c.aac != 1) {
        // A first picture that alone passes the limit is written (a file
        // without a picture shows nothing), with the sound that came with
        // it, and nothing after it.
        EXPECT_EQ(file.pictures, 1) << "past the limit with more than the first picture";
        EXPECT_GT(file.largest + 3072, limit) << "past the limit with a first picture that fits in it";
        if (!c.aac) {
          EXPECT_LE(sound.pictures * 0.02, 0.2) << "past the limit with sound after the first picture";
        } else {
          const AacTrack aac = DecodeAac(lane.out, "scrivelroad-limit-first-aac");
          EXPECT_GT(aac.frames, 0) << "the sound of the first picture's time";
          EXPECT_LE(aac.seconds, file.seconds + 0.2) << "past the limit with sound after the first picture";
        }
      } else {
        EXPECT_LE(fileBytes, limit) << "the file within the limit";
      }
      // Past the limit the box says so, and by how much ("successfully
      // encoded" and "reached" alone hid a file 153-653 bytes over 2-3 KB).
      const std::wstring passes = L"was reached. The file passes it by " + std::to_wstring(fileBytes - limit) + L" bytes.";
      if (fileBytes > limit) {
        EXPECT_NE(report.find(passes), std::wstring::npos) << Narrow(report);
      } else {
        EXPECT_EQ(report.find(L"passes it"), std::wstring::npos) << Narrow(report);
      }
      // The file's whole KB, rounded up past the limit: never the limit's
      // figure for a file over it.
      const long long fileKBytes = fileBytes > limit ? (fileBytes + 1023) / 1024 : fileBytes / 1024;
      EXPECT_EQ(shownKBytes, fileKBytes) << "the summary's size is the file's";
      double fileSeconds = file.seconds;
      long long largest = file.largest;
      if (c.aac == 1) {
        // AAC alone: its length as ffmpeg decodes it.
        const AacTrack aac = DecodeAac(lane.out, "scrivelroad-limit-aac");
        fileSeconds = aac.seconds;
        largest = aac.largest;
        std::printf("  AAC alone: %d frames, %.3f s, largest %lld bytes\n", aac.frames, aac.seconds, aac.largest);
      }
      // The summary's time is the file's.
      EXPECT_NEAR(shownSeconds, fileSeconds, 0.5 + period);
      if (report.find(L"The maximum size " + std::to_wstring(c.maxSize) + L" KB was reached.") != std::wstring::npos) {
        // Not stopped far short of it either: within two pictures and 1 KB.
        EXPECT_GE(fileBytes, limit - 2 * largest - 1024);
      } else {
        // Nothing else ends a run but the source's end: the whole source
        // is in the file.
        EXPECT_GE(fileSeconds, c.seconds - period - 0.001) << "stopped short of the limit: " << Narrow(report);
      }
    } else {
      // The limit as set, fraction kept. Every picture due within it is in
      // the file and none after (a picture was lost to the stop, or one to
      // four more came in under load; cut at whole seconds, 2.5 s wrote
      // 1.9 s, and 5.59 s at 0.37 pictures/s two pictures of three).
      const double seconds = std::round(double(c.maxDuration) * 1000) / 1000;
      // Sound alone: its 20 ms frames up to the limit and not past it (it
      // ran on to the source's end under a summary saying the limit was
      // kept; then a frame past it: 5.33 s wrote 267 frames, 7.06 s 354).
      if (c.amrOnly) {
        EXPECT_EQ(file.pictures, static_cast<int>(std::floor(seconds / period + 1e-4))) << "the frames within the limit";
        EXPECT_LE(file.seconds, seconds + 0.001) << "the sound past the limit";
        EXPECT_GT(file.seconds, seconds - period) << "the sound a frame short of the limit";
      } else {
        const double coded = std::min(double(c.session), double(c.source));
        EXPECT_EQ(file.pictures, static_cast<int>(std::ceil(seconds * coded - 1e-4))) << "the pictures due within the limit";
        EXPECT_NEAR(file.seconds, seconds, period + 0.001) << "the limit within one picture";
      }
      if (!c.amrOnly) {
        // The sound beside them: every frame that ends within the limit,
        // none after, though the pictures stop the encoder's slack before
        // one due at the limit. (A limit of 5.59 s at 0.37 pictures/s ended
        // it at 5.12 s, the stream time of whole pictures past the limit;
        // stopped with the pictures, 1.5 s beside 10/s ended it at 1.48 s.)
        const double soundSeconds = sound.pictures * 0.02;
        std::printf("  sound beside: %d AMR frames, %.2f s\n", sound.pictures, soundSeconds);
        EXPECT_EQ(sound.pictures, static_cast<int>(std::floor(seconds / 0.02 + 1e-4))) << "the frames within the limit";
      }
      // The panel's whole seconds are the box's, the file's held to the
      // limit (it said 6 s for 5.59 s beside the box's 5).
      EXPECT_EQ(lane.view->StreamTime(), static_cast<long>(seconds));
      if (!c.amrOnly) {
        // Its rates are the file's, to the rounding of its figures.
        EXPECT_NEAR(shownRate, rate, 0.005 * rate);
        EXPECT_NEAR(shownKbits, kbits, 0.005 * kbits);
      }
      EXPECT_EQ(shownSeconds, static_cast<long>(seconds)) << "the summary's time, whole seconds";
      // The line gives the limit as it was set (7.5, not 7).
      wchar_t amount[32];
      swprintf(amount, 32, L"%.2f", double(c.maxDuration));
      std::wstring set = amount;
      while (set.back() == L'0') set.pop_back();
      if (set.back() == L'.') set.pop_back();
      EXPECT_NE(report.find(L"The maximum duration " + set + L" seconds was reached."), std::wstring::npos);
    }
  }
}

// A user's Stop in the middle of a file run, which goes as fast as the graph
// does: the file's sound ends with its pictures, within a picture and five
// speech frames, and the movie lasts as long as its longer track. (The AMR
// track was reported running on 6.6-6.8 s past the pictures.)
TEST_F(ViewRoad, AUserStopEndsTheSoundWithThePictures) {
  BoxWatcher boxes(GetCurrentThreadId());
  const std::string out = Dir() + "stopped.mp4";
  std::remove(out.c_str());
  CSessionSettings record = FileRecord("long.avi", 176, 144, 60);
  record.fileFrameRate = 5.0f;
  record.baseFrameRate = 5.0f;
  record.encoding = 1;
  record.SetOutputFileName(Wide(out));
  view_->StartEncoding(record);
  ASSERT_TRUE(PumpUntil([&] { return view_->StreamTime() >= 4 || view_->State() == kReady; }, 60000));
  ASSERT_NE(view_->State(), kReady) << "the run ended before the stop";
  view_->StopRun(view_->Record());
  ASSERT_TRUE(PumpUntil([&] { return view_->State() == kReady; }, 60000)) << "Stop, then ready";
  for (const BoxWatcher::Box& box : boxes.Boxes()) ADD_FAILURE() << "the control reported: " << box.text;
  const VideoTrack video = ProbeVideo({out}, "scrivelroad-stop")[0];
  const VideoTrack amr = ProbeAmr({out}, "scrivelroad-stop-amr")[0];
  std::printf("stopped: video %.3f s, %d pictures; AMR %.3f s, %d frames\n", video.seconds, video.pictures,
              amr.seconds, amr.pictures);
  EXPECT_GE(video.seconds, 3.0) << "the stop came after 4 s of stream time";
  EXPECT_LT(video.seconds, 55.0) << "the run ended by itself";
  // By its 20 ms frames: ffprobe's duration of an AMR file is a guess from
  // its size (23.25 s for 1126 frames, 22.52 s).
  EXPECT_NEAR(amr.pictures * 0.02, video.seconds, 0.2 + 0.1) << "the sound's end against the pictures'";
}

// A user's Stop early in a run: the panel's Actual figures are the file's,
// as ffprobe reads the whole file (its video's pictures and their bytes
// over the time the file presents), however little it holds. A Stop cuts
// the last picture at the clock while the sound goes on (0.3 s in, 5
// pictures read 20.83/s and 101 kbit/s, the video track's time alone). A
// Stop before anything reached the file is told as such. (The rows have AAC
// or no sound: ffprobe refuses the suite's AMR tracks.)
TEST_F(ViewRoad, AnEarlyStopShowsWhatTheFileHolds) {
  struct Panel : SummaryDouble {
    const CEncActiveView* view = nullptr;
    RunSummary shown;
    void UpdateRecord() override {
      SummaryDouble::UpdateRecord();
      if (view) shown = view->Summary();
    }
  };
  const struct {
    float session;
    DWORD stopAfterMs;  // after the view reads the run as running
    bool aac;           // AAC beside, else pictures alone
  } kRows[] = {{15, 0, true}, {30, 0, true}, {15, 50, true}, {30, 100, true}, {5, 150, true},
               {15, 0, false}, {10, 250, false}};
  for (const auto& row : kRows) {
    char what[96];
    std::snprintf(what, sizeof what, "%.0f of 15 pictures/s%s, a Stop %lu ms in", double(row.session),
                  row.aac ? " beside AAC" : "", static_cast<unsigned long>(row.stopAfterMs));
    SCOPED_TRACE(what);
    BoxWatcher boxes(GetCurrentThreadId());
    HWND frame = nullptr;
    std::unique_ptr<CEncActiveView> view;
    FrameDouble frameDouble;
    frameDouble.encodingStatus = true;
    Panel panel;
    ASSERT_NO_FATAL_FAILURE(MakeView(90, &frame, &view, frameDouble, panel));
    panel.view = view.get();
    const std::string out = Dir() + "earlystop.mp4";
    std::remove(out.c_str());
    CSessionSettings record = FileRecord("rate15.avi", 176, 144, 13);
    record.fileFrameRate = 15.0f;
    record.baseFrameRate = row.session;
    if (row.aac) {
      record.audio.stream[0] = {2, 1, 22050, 32000, 2};
    } else {
      record.streamOut = 2;
    }
    record.encoding = 1;
    record.SetOutputFileName(Wide(out));
    view->StartEncoding(record);
    const bool running = PumpUntil([&] { return view->State() == kRunning || view->State() == kReady; }, 60000);
    if (row.stopAfterMs) PumpUntil([&] { return view->State() == kReady; }, row.stopAfterMs);
    const bool before = running && view->State() != kReady;
    if (before) view->StopRun(view->Record());
    EXPECT_TRUE(PumpUntil([&] { return view->State() == kReady; }, 60000)) << "Stop, then ready";
    for (const BoxWatcher::Box& box : boxes.Boxes()) ADD_FAILURE() << "the control reported: " << box.text;
    const RunSummary shown = panel.shown;
    DestroyWindow(view->Handle());
    view.reset();
    DestroyWindow(frame);
    ASSERT_TRUE(before) << "the run ended before the Stop";
    ASSERT_EQ(panel.reports.size(), 1u) << "one end-of-run summary";
    const std::string report = Narrow(panel.reports[0]);
    if (GetFileAttributesA(out.c_str()) == INVALID_FILE_ATTRIBUTES) {
      std::printf("%s: nothing recorded; summary %s\n", what, report.c_str());
      EXPECT_NE(report.find("Nothing was recorded"), std::string::npos) << report;
      continue;
    }
    const Ran probe = RunUnix("/usr/bin/ffprobe -v error -select_streams v:0 -show_entries format=duration:packet=size "
                              "-of default=nw=1 " + UnixPath(out),
                              "scrivelroad-earlystop");
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    int pictures = 0;
    long long bytes = 0;
    double seconds = 0;
    for (size_t at = 0; at < probe.output.size();) {
      size_t end = probe.output.find('\n', at);
      if (end == std::string::npos) end = probe.output.size();
      const std::string line = probe.output.substr(at, end - at);
      if (line.rfind("size=", 0) == 0) {
        bytes += std::atoll(line.c_str() + 5);
        ++pictures;
      } else if (line.rfind("duration=", 0) == 0) {
        seconds = std::atof(line.c_str() + 9);
      }
      at = end + 1;
    }
    ASSERT_GT(pictures, 0) << probe.output;
    ASSERT_GT(seconds, 0) << probe.output;
    const double rate = pictures / seconds, bits = bytes * 8 / seconds;
    const double shownRate = shown.numbers[RunSummary::kVideoFrameRate];
    const double shownBits = shown.numbers[RunSummary::kVideoBitRate];
    std::printf("%s: file %d pictures, %lld bytes, %.3f s: %.2f/s, %.1f kbit/s; panel %.2f/s, %.1f kbit/s; "
                "summary %s\n",
                what, pictures, bytes, seconds, rate, bits / 1000, shownRate, shownBits / 1000, report.c_str());
    EXPECT_NEAR(shownRate, rate, 0.005) << "the pictures' rate is not the file's";
    EXPECT_NEAR(shownBits, bits, 1.0) << "the bit rate is not the file's";
  }
}

// ---- The program: `Scrivel x.krs -startquit` ----

// Frames of stream 0 in ffmpeg's frame checksums; -1 when ffmpeg failed.
int Frames(const Ran& ff) {
  EXPECT_EQ(ff.exitCode, 0) << ff.output;
  if (ff.exitCode != 0) return -1;
  return FramecrcFrames(ff.output);
}

void SetDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  RegCloseKey(key);
}

// A program of ours with its own window; its exit code, or 99 when it had
// to be ended after `ms`. One left running by a failed check is ended.
struct Started {
  PROCESS_INFORMATION pi = {};
  bool ok = false;
  explicit Started(std::string line) {
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != 0;
  }
  DWORD Wait(DWORD ms) {
    if (!ok) return 99;
    if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
    WaitForSingleObject(pi.hProcess, 5000);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    return code;
  }
  ~Started() {
    if (!ok) return;
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
};

// Orlomer plays the file to its end: its instrumentation log says PLAY,
// "Status Playing", "CLIP END" and the end state, the stand-in AMR
// decoder's frame log holds every AMR sample of the file, and the video
// area shows pictures (a screenshot kept).
void PlayWithOrlomer(const std::string& mp4, int amrSamples) {
  const std::string log = Dir() + "orlomer.log", decoderLog = Dir() + "decoder.log";
  std::remove(log.c_str());
  std::remove(decoderLog.c_str());
  const std::wstring playerKey = L"Software\\Apps\\Kestrune\\Orlomer";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, playerKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const std::wstring logPath(log.begin(), log.end());
  RegSetValueExW(key, L"InstrumentTesting", 0, REG_SZ, reinterpret_cast<const BYTE*>(logPath.c_str()),
                 static_cast<DWORD>((logPath.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  SetEnvironmentVariableA("STAND_IN_DECODER_LOG", decoderLog.c_str());
  // Without -X: the player closing itself at the end would log no "CLIP
  // END"; it is closed once it has.
  Started player("\"" + WindowsPath(ORLOMER_EXE) + "\" \"" + mp4 + "\"");
  SetEnvironmentVariableA("STAND_IN_DECODER_LOG", nullptr);
  ASSERT_TRUE(player.ok);
  // While it plays: the video area as the screen shows it.
  HWND window = nullptr;
  EXPECT_TRUE(PumpUntil([&] { return (window = FindWindowW(L"Orlomer", nullptr)) != nullptr; }, 15000));
  EXPECT_TRUE(PumpUntil([&] { return ReadWholeFile(log).find("Status Playing") != std::string::npos; }, 15000));
  PumpUntil([] { return false; }, 1000);
  HWND video = window ? GetDlgItem(window, 501) : nullptr;
  if (video) {
    RECT area;
    GetClientRect(video, &area);
    POINT origin = {0, 0};
    ClientToScreen(video, &origin);
    const dlgtest::Grab shot = dlgtest::ScreenShot(
        RECT{origin.x, origin.y, origin.x + area.right, origin.y + area.bottom},
        dlgtest::TestFolder() + "scrivel-road-orlomer.png");
    ASSERT_TRUE(shot.Complete());
    // ffmpeg's test picture: many colours, not an empty area.
    std::vector<COLORREF> colours;
    for (int y = 0; y < shot.height; y += 4)
      for (int x = 0; x < shot.width; x += 4)
        if (std::find(colours.begin(), colours.end(), shot.At(x, y)) == colours.end()) colours.push_back(shot.At(x, y));
    EXPECT_GT(colours.size(), 20u) << "the video area shows no picture";
  } else {
    ADD_FAILURE() << "no video area in Orlomer's window";
  }
  EXPECT_TRUE(PumpUntil([&] { return ReadWholeFile(log).find(" CLIP END\r") != std::string::npos; }, 60000))
      << "Orlomer did not reach the clip's end";
  if (window) PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(player.Wait(30000), 0u) << "Orlomer did not close";
  RegDeleteTreeW(HKEY_CURRENT_USER, playerKey.c_str());
  const std::string played = ReadWholeFile(log);
  // Its log: PLAY, playing, then the clip's end and the end state.
  const size_t play = played.find(" PLAY\r");
  const size_t playing = played.find("Status Playing", play == std::string::npos ? 0 : play);
  const size_t clipEnd = played.find(" CLIP END\r", playing == std::string::npos ? 0 : playing);
  EXPECT_NE(play, std::string::npos) << played;
  EXPECT_NE(playing, std::string::npos) << played;
  EXPECT_NE(clipEnd, std::string::npos) << played;
  EXPECT_NE(played.find("State 6", playing == std::string::npos ? 0 : playing), std::string::npos) << played;
  // Each line of the decoder's log is one group of n samples.
  const std::string frames = ReadWholeFile(decoderLog);
  int decoded = 0;
  for (size_t at = frames.find(" n="); at != std::string::npos; at = frames.find(" n=", at + 1))
    decoded += std::atoi(frames.c_str() + at + 3);
  EXPECT_EQ(decoded, amrSamples) << "AMR samples the decoder did not receive";
  std::printf("Orlomer: played to its end, %d of %d AMR samples decoded\n", decoded, amrSamples);
}

// What the MP4 of a `seconds` long clip at 10 frames/s must give: ffmpeg's
// own MPEG-4 decoder takes every video sample strictly; our reader lists
// the AMR track and takes its frames out for ffmpeg's AMR decoder (20 ms
// each). The AMR sample count, for the player.
int CheckMp4(const std::string& mp4, const std::string& source, int seconds, const std::string& tag) {
  EXPECT_NE(GetFileAttributesA(mp4.c_str()), INVALID_FILE_ATTRIBUTES) << "no MP4 file";
  const int video = Frames(RunUnix("/usr/bin/ffmpeg -nostdin -v error -xerror -i " + UnixPath(mp4) +
                                       " -map 0:v -f framecrc -",
                                   tag + "-video", 60000));
  // Every source picture, the first one a sync sample and an I picture,
  // each close to its source picture (a grey or shifted start is far off).
  EXPECT_EQ(video, seconds * 10);
  const VideoJudgement judged = JudgeVideo(mp4, source, tag + "-judge");
  EXPECT_TRUE(judged.ran) << judged.problem;
  EXPECT_TRUE(judged.firstSampleSync) << "the first video sample is no sync sample";
  EXPECT_EQ(judged.firstPicture, 'I');
  EXPECT_EQ(judged.frames, seconds * 10);
  const double reference = FfmpegMpeg4Psnr(source, 176, 144, 10, 18290, 10, tag);
  std::printf("%s: PSNR mean %.2f dB, first %.2f, lowest %.2f; ffmpeg mpeg4 at the same target %.2f dB\n",
              mp4.c_str(), judged.meanPsnr, judged.firstPsnr, judged.minPsnr, reference);
  EXPECT_GT(reference, 0) << "ffmpeg's reference did not run";
  ExpectCloseToSource(judged);
  const Ran info = RunWindows(TestDir() + "mp4info.exe", "\"" + mp4 + "\"", tag + "-mp4info");
  std::printf("%s\n", info.output.c_str());
  EXPECT_EQ(info.exitCode, 0) << info.output;
  EXPECT_EQ(Mp4InfoSamples(info.output, "MP4V-ES"), video) << "every video sample decodes";
  const int amrSamples = Mp4InfoSamples(info.output, "AMR");
  EXPECT_GE(amrSamples, seconds * 50 - 5) << info.output;
  EXPECT_LE(amrSamples, seconds * 50 + 1) << info.output;
  const std::string amr = mp4 + ".amr";
  const Ran dump = RunWindows(TestDir() + "mp4_amr_dump.exe", "\"" + mp4 + "\" \"" + amr + "\"", tag + "-dump");
  EXPECT_EQ(dump.exitCode, 0) << dump.output;
  const int amrFrames = Frames(RunUnix("/usr/bin/ffmpeg -nostdin -v error -xerror -f amr -i " + UnixPath(amr) +
                                           " -f framecrc -",
                                       tag + "-amr", 60000));
  EXPECT_EQ(amrFrames, amrSamples);
  std::printf("%s: %d video frames, %d AMR frames decoded by ffmpeg\n", mp4.c_str(), video, amrFrames);
  return amrSamples;
}

// "Config\EncodingStatus" 0: no summary after the run. `Scrivel x.krs
// -startquit` ends by itself once the file is written; ffmpeg and our
// reader judge the MP4, and Orlomer plays it to its end.
TEST_F(ViewRoad, StartQuitEncodesTheSessionAndEnds) {
  const std::string session = Dir() + "x.krs", mp4 = Dir() + "x.mp4";
  SaveSessionOf(*view_, FileRecord("small.avi", 176, 144, 4), session, mp4);
  // The program works on the engine alone.
  TearDown();
  MakeLogo();
  SetDword(HKEY_LOCAL_MACHINE, std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 0);

  const DWORD began = GetTickCount();
  Started scrivel("\"" + WindowsPath(SCRIVEL_EXE) + "\" \"" + session + "\" -startquit");
  ASSERT_TRUE(scrivel.ok);
  BoxWatcher boxes(0, scrivel.pi.dwProcessId);
  EXPECT_EQ(scrivel.Wait(120000), 0u) << "Scrivel did not end by itself";
  std::printf("Scrivel -startquit: %lu ms from start to exit\n", static_cast<unsigned long>(GetTickCount() - began));
  for (const BoxWatcher::Box& box : boxes.Boxes())
    ADD_FAILURE() << "message: " << Narrow(box.caption) << ": " << Narrow(box.text);
  const int amrSamples = CheckMp4(mp4, Dir() + "small.avi", 4, "scrivelroad-e2e");
  PlayWithOrlomer(mp4, amrSamples);
}

// The program's main window, once it shows.
HWND MainWindowOf(DWORD process, DWORD ms) {
  HWND found = nullptr;
  dlgtest::WaitFor(
      [&] {
        for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"Scrivel Class", nullptr)) != nullptr;) {
          DWORD pid = 0;
          GetWindowThreadProcessId(w, &pid);
          if (pid == process && IsWindowVisible(w)) found = w;
        }
        return found != nullptr;
      },
      ms);
  return found;
}

// What `Scrivel x.krs -startquit` does with a session that cannot run: the
// boxes it shows, read and closed as they come, until they have stopped
// coming for 5 s; whether it ended, its exit code and its error output; the
// hint and whether Start is offered, read from the window of one that did
// not end.
struct RefusedRun {
  std::vector<BoxWatcher::Box> boxes;
  std::wstring hint;
  bool startOffered = true;
  bool ended = false;
  DWORD exitCode = 0;
  std::string errors;
};

// `quietMs`: how long no new box may come before a program still running
// is taken to wait, `firstBoxMs` (where longer) how long the first may take;
// with `closeBoxes` false its boxes are read, not closed.
RefusedRun RunRefusedSession(const std::string& session, const std::string& start = "-startquit",
                             DWORD quietMs = 5000, bool closeBoxes = true, DWORD firstBoxMs = 0) {
  // A -startquit run shows no box and ends by itself: it is given a loaded
  // machine's time to end (two processors beside a build: over 5 s), which
  // costs nothing where it ends, and a hang is still seen.
  if (start == "-startquit") quietMs = std::max<DWORD>(quietMs, 60000);
  RefusedRun seen;
  const std::string errorFile = session + ".err";
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  const HANDLE errors = CreateFileA(errorFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(errors, INVALID_HANDLE_VALUE);
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdError = errors;
  PROCESS_INFORMATION pi = {};
  std::string line = "\"" + WindowsPath(SCRIVEL_EXE) + "\" \"" + session + "\" " + start;
  const bool started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(errors);
  EXPECT_TRUE(started);
  if (!started) return seen;
  {
    BoxWatcher boxes(0, pi.dwProcessId, nullptr, closeBoxes);
    const HWND main = MainWindowOf(pi.dwProcessId, 60000);
    size_t count = 0;
    DWORD quietSince = GetTickCount();
    while (GetTickCount() - quietSince < (count == 0 ? std::max(quietMs, firstBoxMs) : quietMs) &&
           WaitForSingleObject(pi.hProcess, 100) == WAIT_TIMEOUT) {
      if (boxes.Boxes().size() != count) {
        count = boxes.Boxes().size();
        quietSince = GetTickCount();
      }
    }
    seen.ended = WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0;
    if (main && !seen.ended) {
      seen.hint = dlgtest::Text(main, 0xE801);
      seen.startOffered = dlgtest::Enabled(main, kButtonStart);
    }
    seen.boxes = boxes.Boxes();
  }
  if (!seen.ended) TerminateProcess(pi.hProcess, 99);
  WaitForSingleObject(pi.hProcess, 5000);
  GetExitCodeProcess(pi.hProcess, &seen.exitCode);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (FILE* text = std::fopen(errorFile.c_str(), "rb")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, text)) > 0) seen.errors.append(buffer, n);
    std::fclose(text);
  }
  for (const BoxWatcher::Box& box : seen.boxes)
    std::printf("box \"%s\": %s\n", Narrow(box.caption).c_str(), Narrow(box.text).c_str());
  std::printf("%s, exit code 0x%08lX, error output \"%s\"\n", seen.ended ? "ended" : "did not end",
              static_cast<unsigned long>(seen.exitCode), seen.errors.c_str());
  return seen;
}

// A session whose output folder has gone: under -startquit nobody is there
// to close a box, so the program ends with the refusal, which names the
// output, on its error output and a failing exit code; nothing is written.
TEST_F(ViewRoad, StartQuitWithAnOutputThatCannotBeCreated) {
  const std::string folder = Dir() + "gone\\", session = Dir() + "gone.krs", mp4 = folder + "out.mp4";
  CreateDirectoryA(folder.c_str(), nullptr);
  SaveSessionOf(*view_, FileRecord("short.avi", 176, 144, 2), session, mp4);
  TearDown();
  MakeLogo();
  SetDword(HKEY_LOCAL_MACHINE, std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 0);
  ASSERT_TRUE(RemoveDirectoryA(folder.c_str()));
  const RefusedRun seen = RunRefusedSession(session);
  EXPECT_TRUE(seen.boxes.empty());
  EXPECT_TRUE(seen.ended) << "it waited";
  EXPECT_NE(seen.exitCode, 0u);
  EXPECT_NE(seen.errors.find("gone\\out.mp4 is invalid"), std::string::npos) << seen.errors;
  EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES) << "something made the folder";
  EXPECT_EQ(GetFileAttributesA(mp4.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A session file's text (UTF-16) changed by `edit`, as an editor may leave it.
void EditSession(const std::string& session, const std::function<void(std::wstring&)>& edit) {
  std::wstring text;
  {
    FILE* file = std::fopen(session.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    wchar_t unit = 0;
    while (std::fread(&unit, sizeof unit, 1, file) == 1) text += unit;
    std::fclose(file);
  }
  edit(text);
  FILE* file = std::fopen(session.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(text.data(), sizeof(wchar_t), text.size(), file);
  std::fclose(file);
}

// The number after `key` replaced by `value`.
void SetSessionNumber(const std::string& session, const std::wstring& key, const std::wstring& value) {
  EditSession(session, [&](std::wstring& text) {
    size_t at = text.find(key);
    ASSERT_NE(at, std::wstring::npos) << Narrow(key);
    at += key.size();
    while (at < text.size() && !iswdigit(text[at])) ++at;
    size_t end = at;
    while (end < text.size() && iswdigit(text[end])) ++end;
    ASSERT_GT(end, at) << Narrow(key) << " has no number";
    text.replace(at, end - at, value);
  });
}

// Sessions with an audio or picture rate that cannot be had, under
// -startquit: no box waits (a refused AMR rate showed boxes and the program
// stayed open), the program ends with the refusal on its error output and a
// failing exit code (the control's for its refusal), and no file is
// written. AAC at 8 kHz, which its bit rate codes at 22.05 kHz, is refused
// by the control's start (the file came out at 22.05 kHz without a word); a
// picture rate above 35/s by its range, which the text says after the
// code's own, which speaks of the source's rate.
TEST_F(ViewRoad, StartQuitWithARateThatCannotBeHadEndsWithTheError) {
  struct Case {
    const char* name;
    mediaengine::KRAudioStreamEntry entry;
    const wchar_t* key;  // a session value changed afterwards, or null
    const wchar_t* value;
    DWORD exitCode;
    const char* said;
    const char* source = "short.avi";
    float sourceRate = 10.0f;
  } const cases[] = {
      {"amr7950", {0, 1, 8000, 12200, 1}, L"EncAudio_GSMAMRBitRate", L"7950", 0x800A03F4u,
       "Bad parameter.\nGSM-AMR at 7.95 kbps and 8.00 kHz is not offered: GSM-AMR is coded at 4.75 or 12.20 kbps, at "
       "8.00 kHz."},
      // A bit rate the encoder does not code was "Bad parameter." alone.
      {"aac20k", {2, 1, 44100, 64000, 2}, L"EncAudio_AACBitRate", L"20000", 0x800A03F4u,
       "Bad parameter.\nAAC at 20.00 kbps is not offered: the AAC bit rates are 16.00, 32.00, 64.00 and 96.00 kbps."},
      {"aac8k", {2, 1, 8000, 16000, 1}, nullptr, nullptr, 0x800A0BDAu,
       "The session asks for AAC at 8.00 kHz; AAC at 16.00 kbps is coded at 22.05 kHz mono only."},
      // Below a 50/s source's rate, above the highest a session codes.
      {"rate3506", {0, 1, 8000, 12200, 1}, L"EncVideo_FramerateLayer0", L"35.06", 0x800A03FEu,
       "Invalid minimum frame rate.  Please specify a minimum frame rate that is less than the source frame rate.\n"
       "35.06 pictures/s is not coded: a session's picture rate is 0.20 to 35.00 pictures/s, whatever the source's "
       "rate.",
       "rate50.avi", 50.0f},
  };
  std::vector<std::string> sessions, outputs;
  for (const Case& c : cases) {
    CSessionSettings record = FileRecord(c.source, 176, 144, 2);
    record.fileFrameRate = c.sourceRate;
    record.audio.stream[0] = c.entry;
    sessions.push_back(Dir() + c.name + ".krs");
    outputs.push_back(Dir() + c.name + ".mp4");
    SaveSessionOf(*view_, record, sessions.back(), outputs.back());
    if (c.key) SetSessionNumber(sessions.back(), c.key, c.value);
  }
  TearDown();
  MakeLogo();
  SetDword(HKEY_LOCAL_MACHINE, std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 0);
  for (size_t i = 0; i < sessions.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const RefusedRun seen = RunRefusedSession(sessions[i]);
    for (const BoxWatcher::Box& box : seen.boxes) ADD_FAILURE() << "a box: " << Narrow(box.text);
    EXPECT_TRUE(seen.ended) << "it waited";
    EXPECT_EQ(seen.exitCode, cases[i].exitCode);
    EXPECT_NE(seen.errors.find(cases[i].said), std::string::npos) << seen.errors;
    EXPECT_EQ(GetFileAttributesA(outputs[i].c_str()), INVALID_FILE_ATTRIBUTES) << "a file was written";
  }
}

// A session file less one of its keys, as an older or hand-made one may be.
void DropSessionKey(const std::string& session, const std::wstring& key) {
  EditSession(session, [&](std::wstring& text) {
    const size_t at = text.find(L"\n" + key + L"=");
    ASSERT_NE(at, std::wstring::npos) << Narrow(key);
    const size_t end = text.find(L'\n', at + 1);
    ASSERT_NE(end, std::wstring::npos);
    text.erase(at + 1, end - at);
  });
}

// A session that lacks some keys under -startquit: the control's question
// ("Do you want to load this session?") waited for ever with nobody to
// answer it. It takes its default answer, Yes: the session loads with the
// defaults, the run writes its file and the program ends with 0, the
// question and its answer on the error output. An AAC entry without its
// rate takes the unset 11025 and is coded at its bit rate's 22.05 kHz.
TEST_F(ViewRoad, StartQuitLoadsASessionLackingKeysWithTheirDefaults) {
  const struct {
    const char* name;
    mediaengine::KRAudioStreamEntry entry;
    const wchar_t* dropped;
    const char* track;  // what ffmpeg finds of the sound
  } cases[] = {
      {"nomaxsize", {0, 1, 8000, 12200, 1}, L"UserStatus_MaxSize", "Video: mpeg4"},
      {"noaacrate", {2, 1, 22050, 16000, 1}, L"EncAudio_AACSampling", "22050 Hz, mono"},
  };
  std::vector<std::string> sessions, outputs;
  for (const auto& c : cases) {
    CSessionSettings record = FileRecord("aac.avi", 176, 144, 4);
    record.audio.stream[0] = c.entry;
    sessions.push_back(Dir() + c.name + ".krs");
    outputs.push_back(Dir() + c.name + ".mp4");
    SaveSessionOf(*view_, record, sessions.back(), outputs.back());
    DropSessionKey(sessions.back(), c.dropped);
  }
  TearDown();
  MakeLogo();
  SetDword(HKEY_LOCAL_MACHINE, std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 0);
  for (size_t i = 0; i < sessions.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Nothing here answers for it.
    const RefusedRun seen = RunRefusedSession(sessions[i], "-startquit", 120000, false);
    // The question may be seen while it stands for a moment; no other box.
    for (const BoxWatcher::Box& box : seen.boxes)
      if (box.text.find(L"Some expected parameters are missing") == std::wstring::npos)
        ADD_FAILURE() << "a box: " << Narrow(box.text);
    EXPECT_TRUE(seen.ended) << "it waited";
    EXPECT_EQ(seen.exitCode, 0u);
    EXPECT_NE(seen.errors.find("Some expected parameters are missing from this session. Do you want to load this "
                               "session?  The missing parameters will be set to default values. [Yes]"),
              std::string::npos)
        << seen.errors;
    const Ran probe = RunUnix("/usr/bin/ffmpeg -nostdin -hide_banner -i " + UnixPath(outputs[i]) + " 2>&1",
                              std::string("scrivelroad-") + cases[i].name);
    EXPECT_NE(probe.output.find("Video: mpeg4"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find(cases[i].track), std::string::npos) << probe.output;
  }
}

// A rate the bit rate gives is the file's: AAC at 16 kbit/s and 22.05 kHz,
// as ffprobe reads the written file.
TEST_F(ViewRoad, StartQuitWritesAacAtTheRateItAsks) {
  const std::string session = Dir() + "aac22.krs", mp4 = Dir() + "aac22.mp4";
  CSessionSettings record = FileRecord("aac.avi", 176, 144, 4);
  record.audio.stream[0] = {2, 1, 22050, 16000, 1};
  SaveSessionOf(*view_, record, session, mp4);
  TearDown();
  MakeLogo();
  SetDword(HKEY_LOCAL_MACHINE, std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 0);
  Started scrivel("\"" + WindowsPath(SCRIVEL_EXE) + "\" \"" + session + "\" -startquit");
  ASSERT_TRUE(scrivel.ok);
  BoxWatcher boxes(0, scrivel.pi.dwProcessId);
  EXPECT_EQ(scrivel.Wait(120000), 0u) << "Scrivel did not end by itself";
  for (const BoxWatcher::Box& box : boxes.Boxes()) ADD_FAILURE() << "a box: " << Narrow(box.text);
  const Ran probe = RunUnix("/usr/bin/ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate "
                            "-of default=nw=1 " + UnixPath(mp4),
                            "scrivelroad-aac22");
  EXPECT_NE(probe.output.find("codec_name=aac"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("sample_rate=22050"), std::string::npos) << probe.output;
}

// A still image beside the sound (stream type 5) from a sound file and from
// a file with pictures, opened from its session as a user does: the
// program loads it and writes the file, whose one picture, as ffmpeg
// decodes it, is the image and lasts to the file's end, its sound the
// source's. (Reading the image's facts, the program asked the engine to
// open the picture as a media file, which it cannot: every such session
// was refused at load with "Cannot process the source format.")
TEST_F(ViewRoad, AStillImageSessionLoadsAndShowsItsImageBesideTheSound) {
  const std::string wav = Dir() + "still-sound.wav", still = Dir() + "still.bmp";
  ASSERT_EQ(RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -ac 2 "
                    "-c:a pcm_s16le -t 4 " + UnixPath(wav),
                    "scrivelroad-still-wav", 60000)
                .exitCode,
            0);
  ASSERT_EQ(RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144 -frames:v 1 " +
                        UnixPath(still),
                    "scrivelroad-still-bmp", 60000)
                .exitCode,
            0);
  const struct Row {
    const char* name;
    const char* source;
    mediaengine::KRAudioStreamEntry sound;
  } kRows[] = {
      {"still-wav-aac", "still-sound.wav", {2, 1, 44100, 64000, 2}},
      {"still-avi-aac", "aac.avi", {2, 1, 22050, 32000, 2}},
      {"still-avi-amr", "aac.avi", {0, 1, 8000, 12200, 1}},
  };
  for (const Row& row : kRows) {
    CSessionSettings record = FileRecord(row.source, 176, 144, 4);
    record.streamOut = kStillImageStream;
    record.SetStillImageFile(Wide(still));
    record.audio.stream[0] = row.sound;
    SaveSessionOf(*view_, record, Dir() + row.name + ".krs", Dir() + row.name + ".mp4");
  }
  TearDown();
  MakeLogo();
  SetDword(HKEY_LOCAL_MACHINE, std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 0);
  const std::string image = still + ".y";
  ASSERT_EQ(RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -i " + UnixPath(still) + " -f rawvideo -pix_fmt gray " +
                        UnixPath(image),
                    "scrivelroad-still-image", 60000)
                .exitCode,
            0);
  const std::string expected = ReadWholeFile(image);
  ASSERT_EQ(expected.size(), size_t(176 * 144));
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const std::string mp4 = Dir() + row.name + ".mp4", tag = std::string("scrivelroad-") + row.name;
    const RefusedRun seen = RunRefusedSession(Dir() + row.name + ".krs", "-startquit", 120000);
    for (const BoxWatcher::Box& box : seen.boxes) ADD_FAILURE() << "a box: " << Narrow(box.text);
    EXPECT_TRUE(seen.ended) << "it waited";
    EXPECT_EQ(seen.exitCode, 0u) << seen.errors;
    ASSERT_NE(GetFileAttributesA(mp4.c_str()), INVALID_FILE_ATTRIBUTES) << "no file written";
    // One picture from the file's start to its end (ffprobe gives up on a
    // file with an AMR track: it reads a copy of the picture's track).
    const std::string copy = UnixPath(mp4 + ".video.mp4");
    const Ran probe = RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -i " + UnixPath(mp4) + " -map 0:v -c copy " +
                                  copy + " && /usr/bin/ffprobe -v error -select_streams v:0 -show_entries "
                                  "packet=pts_time,duration_time -of csv=p=0 " + copy,
                              tag + "-probe");
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    double at = -1, shows = -1;
    EXPECT_EQ(std::sscanf(probe.output.c_str(), "%lf,%lf", &at, &shows), 2) << probe.output;
    EXPECT_EQ(std::count(probe.output.begin(), probe.output.end(), '\n'), 1) << "one picture: " << probe.output;
    EXPECT_EQ(at, 0.0);
    const Ran info = RunWindows(TestDir() + "mp4info.exe", "\"" + mp4 + "\"", tag + "-info");
    const size_t movie = info.output.find(", duration ");
    ASSERT_NE(movie, std::string::npos) << info.output;
    // The file's end, which beside AAC is where its sound is heard to end
    // (the movie held the encoder's delay past every track).
    EXPECT_NEAR(shows, std::atol(info.output.c_str() + movie + 11) / 1000.0, 0.0015)
        << "the picture ends before the file";
    // The picture is the image.
    const std::string shown = mp4 + ".y";
    ASSERT_EQ(RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -xerror -i " + UnixPath(mp4) +
                          " -map 0:v -frames:v 1 -f rawvideo -pix_fmt gray " + UnixPath(shown),
                      tag + "-still", 60000)
                  .exitCode,
              0);
    const std::string decoded = ReadWholeFile(shown);
    ASSERT_EQ(decoded.size(), expected.size());
    double sum = 0;
    for (size_t i = 0; i < decoded.size(); ++i) {
      const double e = double(uint8_t(decoded[i])) - double(uint8_t(expected[i]));
      sum += e * e;
    }
    const double psnr = sum > 0 ? 10 * std::log10(255.0 * 255.0 * double(decoded.size()) / sum) : 99;
    // About 32 dB at the session's rate; missing its last byte it was 20.6.
    std::printf("%s: the still against its image %.2f dB\n", row.name, psnr);
    EXPECT_GT(psnr, 28.0);
    const std::string source = Dir() + row.source;
    if (row.sound.codec == 2) {
      aacjudge::ExpectAacIsTheSource(mp4, source, row.sound.samplingRate, tag);
      // The sound as ffmpeg decoded it, the track's edit honoured, ends with
      // the picture within a frame (it ended up to the encoder's delay and a
      // frame before it).
      const double heard = double(ReadWholeFile(mp4 + ".ffmpeg.s16").size()) / 2 / row.sound.samplingRate;
      std::printf("%s: sound heard for %.4f s, the picture shows %.4f s\n", row.name, heard, shows);
      EXPECT_GE(heard, 4.0 - 0.001) << "the source's 4 s";
      EXPECT_NEAR(heard, shows, 1024.0 / row.sound.samplingRate);
      continue;
    }
    // AMR: its frames as our reader hands them out, decoded by ffmpeg.
    const std::string amr = mp4 + ".amr", heard = mp4 + ".s16", pcm = mp4 + ".source.s16";
    ASSERT_EQ(RunWindows(TestDir() + "mp4_amr_dump.exe", "\"" + mp4 + "\" \"" + amr + "\"", tag + "-dump").exitCode, 0);
    ASSERT_EQ(RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -xerror -f amr -i " + UnixPath(amr) +
                          " -f s16le -ac 1 -ar 8000 " + UnixPath(heard),
                      tag + "-amr", 60000)
                  .exitCode,
              0);
    ASSERT_EQ(RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -i " + UnixPath(source) +
                          " -map 0:a -ac 1 -ar 8000 -f s16le " + UnixPath(pcm),
                      tag + "-source", 60000)
                  .exitCode,
              0);
    const aacjudge::Verdict judged = aacjudge::Judge(pcm, heard, tag);
    ASSERT_TRUE(judged.read) << judged.text;
    std::printf("%s: %s", row.name, judged.text.c_str());
    EXPECT_GT(judged.correlation, 0.9) << judged.text;
    const double seconds = double(ReadWholeFile(heard).size()) / 2 / 8000;
    EXPECT_GT(seconds, 3.9) << "the source's 4 s";
    EXPECT_NEAR(shows, seconds, 0.021);
  }
}

// An output folder removed while the run encodes (the writer keeps its media
// data beside the output and makes the file at the run's end): one box,
// naming the folder as gone (it said "The disk is full", with no disk to
// free), the view stopped and ready again, and nothing made the folder again.
TEST_F(ViewRoad, AnOutputFolderRemovedDuringTheRunIsToldAsGone) {
  const std::string folder = Dir() + "removed", out = folder + "\\out.mp4";
  CreateDirectoryA(folder.c_str(), nullptr);
  // As a user removes it on this machine, once the writer's media data is
  // in it: from the host, within 20 ms (a file may encode faster than its
  // clock).
  const std::string unixFolder = UnixPath(folder);
  const std::string removal = StartUnix("{ r=1; for i in $(seq 3000); do if ls " + unixFolder +
                                            "/*.mdat >/dev/null 2>&1; then rm -r " + unixFolder +
                                            " && r=0; break; fi; sleep 0.02; done; test $r = 0; }",
                                        "scrivelroad-removal");
  ASSERT_FALSE(removal.empty());
  BoxWatcher boxes(GetCurrentThreadId());
  CSessionSettings record = FileRecord("long.avi", 176, 144, 60);
  record.encoding = 1;
  record.SetOutputFileName(Wide(out));
  view_->StartEncoding(record);
  EXPECT_TRUE(PumpUntil([&] { return view_->State() == kReady; }, 120000)) << "stopped, then ready";
  ASSERT_TRUE(WaitForFile(removal, 90000)) << "the removal did not end";
  EXPECT_EQ(std::atoi(ReadWholeFile(removal).c_str()), 0) << "the folder was not removed while the run wrote";
  const std::vector<BoxWatcher::Box> seen = boxes.Boxes();
  for (const BoxWatcher::Box& box : seen)
    std::printf("box: %s: %s\n", Narrow(box.caption).c_str(), Narrow(box.text).c_str());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].text.find(L"The folder " + std::wstring(folder.begin(), folder.end()) + L"\\ no longer exists."),
            std::wstring::npos);
  EXPECT_EQ(seen[0].text.find(L"disk"), std::wstring::npos);
  EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES) << "something made the folder again";
}

// A damaged source (its first 4000 bytes, nothing, a garbled header), and
// one whose sound the audio encoder does not take (mono): with -start one
// box that names the problem, and the window does not offer to encode the
// source it has just refused; with -startquit no box, the program ends with
// the problem on its error output.
TEST_F(ViewRoad, ARefusedSourceShowsOneBoxOrEndsAStartQuitRun) {
  const std::string whole = ReadWholeFile(Dir() + "short.avi");
  ASSERT_GT(whole.size(), 8000u);
  std::string garbled = whole;
  for (size_t i = 0; i < 512; ++i) garbled[i] = static_cast<char>(i * 37 + 11);
  const unsigned seed = GetTickCount();
  std::printf("noise seed %u\n", seed);
  std::srand(seed);
  std::string noise(5000, '\0');
  for (char& c : noise) c = static_cast<char>(std::rand() & 0xFF);
  // 2 s AVIs of a 176 x 144 test picture at 10/s and a tone, as `coding` has them.
  const auto makeAvi = [](const std::string& avi, const std::string& coding, const char* tag) {
    return RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -filter_threads 1 -threads 1 -f lavfi -i "
                   "testsrc2=size=176x144:rate=10 -f lavfi -i sine=frequency=440:sample_rate=22050 -t 2 " + coding +
                       " " + UnixPath(avi),
                   tag, 120000);
  };
  const std::string mono = Dir() + "mono.avi";
  const Ran made = makeAvi(mono, "-ac 1 -c:a pcm_s16le -c:v rawvideo -pix_fmt bgr24", "scrivelroad-mono");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // An MJPEG AVI whose data starts with a JUNK chunk, its index not moved
  // with the data: Wine's parser never finds its streams and waited for
  // ever as it opened it; the engine gives its reader up once it has read
  // nothing more for 20 s.
  const std::string mjpeg = Dir() + "mjpeg.avi";
  const Ran madeMjpeg = makeAvi(mjpeg, "-ac 2 -c:a pcm_s16le -c:v mjpeg", "scrivelroad-mjpeg");
  ASSERT_EQ(madeMjpeg.exitCode, 0) << madeMjpeg.output;
  std::string junkFirst = ReadWholeFile(mjpeg);
  const size_t moviAt = junkFirst.find("movi");
  ASSERT_NE(moviAt, std::string::npos);
  junkFirst.insert(moviAt + 4, std::string("JUNK\x10\0\0\0", 8) + std::string(16, '\0'));
  for (const size_t length : {size_t(4), moviAt - 4}) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(junkFirst[length + size_t(i)]);
    v += 24;
    for (int i = 0; i < 4; ++i) junkFirst[length + size_t(i)] = char(v >> (8 * i) & 0xFF);
  }
  const std::string adpcm = Dir() + "adpcm.avi";
  const Ran madeAdpcm = makeAvi(adpcm, "-ac 2 -c:a adpcm_ms -c:v mjpeg", "scrivelroad-adpcm");
  ASSERT_EQ(madeAdpcm.exitCode, 0) << madeAdpcm.output;
  // The cut, empty and noise ones are refused as the session loads (the box
  // gives the check's reason, which names the file: it said "Unknown error
  // 0x800A0426"), the garbled one when the run starts (the box names the
  // format), and the mono one then too, with what its sound is and what
  // the encoder takes (it said "Cannot process the source format." alone);
  // the ADPCM one, whose sound Wine's parser leaves out, names its format
  // (it was coded to a file of pictures alone).
  // A raw AVI cut a few bytes into its data (within its first picture)
  // hung Wine's parser now and then, and the program with it; such a file
  // is refused before a parser sees it, the reason said beside the name.
  const size_t data = whole.find("movi") + 4;
  ASSERT_NE(whole.find("movi"), std::string::npos);
  const struct {
    const char* what;
    std::string bytes;
    const wchar_t* named;
    std::wstring reason;  // empty: none asked
  } kSources[] = {{"cut", whole.substr(0, 4000), L"damaged-cut.avi", L"The source file is cut short: it ends at byte 4000"},
                  {"cut-12", whole.substr(0, data + 12), L"damaged-cut-12.avi",
                   L"The source file is cut short: it ends at byte " + std::to_wstring(data + 12) +
                       L", before its first picture or sound is whole."},
                  {"cut-100", whole.substr(0, data + 100), L"damaged-cut-100.avi",
                   L"The source file is cut short: it ends at byte " + std::to_wstring(data + 100)},
                  {"reader", junkFirst, L"damaged-reader.avi",
                   L"The system's reader of the source file found no picture or sound in it and read nothing more "
                   L"of it for 20 s"},
                  {"empty", "", L"damaged-empty.avi", L""},
                  {"noise", noise, L"damaged-noise.avi", L""},
                  {"garbled", garbled, L"source format", L""},
                  {"mono", ReadWholeFile(mono),
                   L"Cannot process the source format.  Please select a different source.\nThe source's sound is "
                   L"1-channel (mono) 16-bit PCM at 22.05 kHz; the audio encoder takes 2-channel (stereo) 16-bit PCM "
                   L"at 8.00 to 96.00 kHz.",
                   L""},
                  {"adpcm", ReadWholeFile(adpcm),
                   L"Cannot process the source format.  Please select a different source.\nThe source's sound is "
                   L"Microsoft ADPCM (format tag 0x0002), 2 channels at 22.05 kHz, which this system does not decode",
                   L""}};
  MakeLogo();
  for (const auto& k : kSources) {
    SCOPED_TRACE(k.what);
    const std::string source = Dir() + "damaged-" + k.what + ".avi", session = Dir() + "damaged-" + k.what + ".krs";
    const std::string mp4 = Dir() + "damaged-" + k.what + ".mp4";
    // Saved while whole; damaged afterwards, as a user meets it.
    ASSERT_TRUE(CopyFileA((Dir() + "short.avi").c_str(), source.c_str(), FALSE));
    if (!view_) SetUp();
    SaveSessionOf(*view_, FileRecord("damaged-" + std::string(k.what) + ".avi", 176, 144, 2), session, mp4);
    TearDown();
    {
      FILE* out = std::fopen(source.c_str(), "wb");
      ASSERT_NE(out, nullptr);
      if (!k.bytes.empty()) std::fwrite(k.bytes.data(), 1, k.bytes.size(), out);
      std::fclose(out);
    }
    // The engine gives up a check that Wine's parser never ends after 20 s
    // (a cut file, now and then): the box comes then.
    const RefusedRun seen = RunRefusedSession(session, "-start", 5000, true, 60000);
    ASSERT_EQ(seen.boxes.size(), 1u);
    EXPECT_NE(seen.boxes[0].text.find(k.named), std::wstring::npos) << Narrow(seen.boxes[0].text);
    EXPECT_EQ(seen.boxes[0].text.find(L"Unknown error"), std::wstring::npos) << Narrow(seen.boxes[0].text);
    if (!k.reason.empty()) {
      EXPECT_NE(seen.boxes[0].text.find(k.reason), std::wstring::npos) << Narrow(seen.boxes[0].text);
    }
    EXPECT_FALSE(seen.startOffered) << "Start is offered for the refused source";
    EXPECT_NE(seen.hint, L"Select Start to begin encoding.");
    EXPECT_EQ(GetFileAttributesA(mp4.c_str()), INVALID_FILE_ATTRIBUTES);
    const RefusedRun quit = RunRefusedSession(session);
    EXPECT_TRUE(quit.boxes.empty());
    EXPECT_TRUE(quit.ended) << "it waited";
    EXPECT_NE(quit.exitCode, 0u);
    EXPECT_NE(quit.errors.find(Narrow(k.named)), std::string::npos) << quit.errors;
    EXPECT_EQ(quit.errors.find("Unknown error"), std::string::npos) << quit.errors;
    if (!k.reason.empty()) {
      EXPECT_NE(quit.errors.find(Narrow(k.reason)), std::string::npos) << quit.errors;
    }
    EXPECT_EQ(GetFileAttributesA(mp4.c_str()), INVALID_FILE_ATTRIBUTES);
  }
}

// A damaged session file (cut short within a key, as a copy that did not
// finish; a text that is no session) is told as a session that cannot be
// read: it said "Invalid file name.  Please change the file name and try
// again." of a name that was fine. Under -startquit the program ends with
// the text and the code; with -start one box says it.
TEST_F(ViewRoad, ADamagedSessionFileIsToldAsOne) {
  const std::string whole = Dir() + "whole.krs";
  SaveSessionOf(*view_, FileRecord("short.avi", 176, 144, 2), whole, Dir() + "whole.mp4");
  TearDown();
  const std::string saved = ReadWholeFile(whole);
  ASSERT_GT(saved.size(), 1000u);
  const struct {
    const char* name;
    std::string bytes;
  } kFiles[] = {{"cut", saved.substr(0, 700)}, {"hello", "hello world"}};
  MakeLogo();
  SetDword(HKEY_LOCAL_MACHINE, std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 0);
  for (const auto& k : kFiles) {
    SCOPED_TRACE(k.name);
    const std::string session = Dir() + "damaged-session-" + k.name + ".krs";
    FILE* out = std::fopen(session.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(k.bytes.data(), 1, k.bytes.size(), out);
    std::fclose(out);
    const RefusedRun quit = RunRefusedSession(session);
    EXPECT_TRUE(quit.boxes.empty());
    EXPECT_TRUE(quit.ended) << "it waited";
    EXPECT_EQ(quit.exitCode, 0x800A042Du);
    EXPECT_NE(quit.errors.find("Session file is invalid and cannot be loaded."), std::string::npos) << quit.errors;
    EXPECT_EQ(quit.errors.find("Invalid file name"), std::string::npos) << quit.errors;
    const RefusedRun seen = RunRefusedSession(session, "-start");
    ASSERT_EQ(seen.boxes.size(), 1u);
    EXPECT_NE(seen.boxes[0].text.find(L"Session file is invalid and cannot be loaded."), std::wstring::npos)
        << Narrow(seen.boxes[0].text);
  }
}

struct WindowSearch {
  DWORD process;
  const std::wstring& caption;
  HWND found;
};

BOOL CALLBACK FindWindowOf(HWND window, LPARAM param) {
  auto* s = reinterpret_cast<WindowSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == s->process && IsWindowVisible(window) && dlgtest::Text(window) == s->caption) s->found = window;
  return s->found ? FALSE : TRUE;
}

// A shown dialog of that process with this caption; null after `ms`.
HWND WaitForWindowOf(DWORD process, const std::wstring& caption, DWORD ms) {
  WindowSearch search = {process, caption, nullptr};
  dlgtest::WaitFor(
      [&] {
        EnumWindows(FindWindowOf, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
      },
      ms);
  return search.found;
}

// "Config\EncodingStatus" 1: after the run the end-of-run summary says
// "Encoding Successful" with the video, audio, destination, size and time
// texts, beside the buttons of a stopped view; the program waits for it,
// and OK ends it. A 2 s clip, its session file ending with one empty line
// more, as an editor may leave it (it was refused: "Invalid file name.").
TEST_F(ViewRoad, StartQuitShowsTheSummaryAndOkEnds) {
  const std::string session = Dir() + "summary.krs", mp4 = Dir() + "summary.mp4";
  SaveSessionOf(*view_, FileRecord("short.avi", 176, 144, 2), session, mp4);
  {
    FILE* text = std::fopen(session.c_str(), "ab");
    ASSERT_NE(text, nullptr);
    const unsigned char emptyLine[] = {'\r', 0, '\n', 0};
    std::fwrite(emptyLine, 1, sizeof emptyLine, text);
    std::fclose(text);
  }
  // The summary names the source as the session model knows it, by the
  // control's GetFileInfo.
  const std::string clip = Dir() + "short.avi";
  SHORT width = 0, height = 0, bits = 0, hasAudio = 0, hasVideo = 0;
  float rate = 0;
  LONG duration = 0;
  LONG facts = -1;
  try {
    facts = view_->Control().GetFileInfo(atl::Variant(std::wstring(clip.begin(), clip.end()).c_str()).Get(), &width,
                                         &height, &bits, &rate, &duration, &hasAudio, &hasVideo);
  } catch (const appf::DispatchError& error) {
    facts = error.Code() ? error.Code() : error.Result();
  }
  ASSERT_EQ(facts, 0) << "the control reads the source's facts";
  EXPECT_EQ(width, 176);
  EXPECT_EQ(height, 144);
  TearDown();
  MakeLogo();
  SetDword(HKEY_LOCAL_MACHINE, std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 1);

  Started scrivel("\"" + WindowsPath(SCRIVEL_EXE) + "\" \"" + session + "\" -startquit");
  ASSERT_TRUE(scrivel.ok);
  const HWND dialog = WaitForWindowOf(scrivel.pi.dwProcessId, L"Encoding Successful", 120000);
  SetDword(HKEY_LOCAL_MACHINE, std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 0);
  ASSERT_NE(dialog, nullptr) << "no end-of-run summary";
  // Beside it the main window offers a new run, not a stop (Stop stood
  // enabled and Start grey beside "Ready to Encode").
  const HWND main = MainWindowOf(scrivel.pi.dwProcessId, 1000);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(dlgtest::Text(main, 0xE801), L"Select Start to begin encoding.");
  EXPECT_TRUE(dlgtest::Enabled(main, kButtonStart)) << "Start under the summary";
  EXPECT_TRUE(dlgtest::Enabled(main, kButtonPreview)) << "Preview under the summary";
  EXPECT_FALSE(dlgtest::Enabled(main, kButtonStop)) << "Stop under the summary";
  // The label and value pairs, the status line above them.
  struct Field {
    const char* what;
    int id;
  } const fields[] = {{"status", int(kSummaryStatus)},
                      {"video label", 1172}, {"video", 1179}, {"audio label", 1180}, {"audio", 1175},
                      {"destination label", 1181}, {"destination", 1173}, {"size label", 1182},
                      {"size", 1176}, {"time label", 1183}, {"time", 1174}};
  std::map<std::string, std::wstring> shown;
  for (const Field& f : fields) {
    shown[f.what] = dlgtest::Text(dialog, f.id);
    std::printf("summary %s: %s\n", f.what, Narrow(shown[f.what]).c_str());
  }
  EXPECT_EQ(shown["status"], L"Scrivel has successfully encoded your session.");
  EXPECT_EQ(shown["video label"], L"Video:");
  EXPECT_EQ(shown["audio label"], L"Audio:");
  EXPECT_EQ(shown["destination label"], L"Archive:");
  EXPECT_EQ(shown["size label"], L"Encoded Size:");
  EXPECT_EQ(shown["time label"], L"Encoded Time:");
  // The paths, compacted to their controls, keep their file names.
  auto endsWith = [](const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  };
  const std::wstring source = L"short.avi";
  EXPECT_TRUE(endsWith(shown["video"], source)) << Narrow(shown["video"]);
  EXPECT_TRUE(endsWith(shown["audio"], source)) << Narrow(shown["audio"]);
  EXPECT_TRUE(endsWith(shown["destination"], L"summary.mp4")) << Narrow(shown["destination"]);
  // The run's kilobytes, within the file's; the media time of the clip.
  const std::wstring& size = shown["size"];
  const long kbytes = std::wcstol(size.c_str(), nullptr, 10);
  EXPECT_TRUE(endsWith(size, L" KB")) << Narrow(size);
  WIN32_FILE_ATTRIBUTE_DATA file = {};
  ASSERT_TRUE(GetFileAttributesExA(mp4.c_str(), GetFileExInfoStandard, &file)) << "no MP4 file";
  EXPECT_GT(kbytes, 0);
  EXPECT_LE(kbytes, static_cast<long>(file.nFileSizeLow / 1024 + 1));
  EXPECT_EQ(shown["time"], L"00:00:02");

  // Modal: the program waits for the user, then OK ends it.
  EXPECT_EQ(WaitForSingleObject(scrivel.pi.hProcess, 1000), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the program ended under its summary";
  ASSERT_TRUE(dlgtest::Press(dialog, IDOK));
  ASSERT_TRUE(dlgtest::WaitUntilGone(dialog));
  BoxWatcher boxes(0, scrivel.pi.dwProcessId);
  EXPECT_EQ(scrivel.Wait(30000), 0u) << "OK did not end the program";
  for (const BoxWatcher::Box& box : boxes.Boxes())
    ADD_FAILURE() << "message: " << Narrow(box.caption) << ": " << Narrow(box.text);
  CheckMp4(mp4, Dir() + "short.avi", 2, "scrivelroad-summary");
}

// Thirty starts of `Scrivel x.krs -startquit` in a row, each started at
// once, 0.3 s or 0.9 s after the last one ended: every one reaches its main
// window and writes its file. (One start in about 60, a second after the
// last one had ended, hung showing only its start-up bitmap.)
TEST_F(ViewRoad, ThirtyStartsInARowEachReachTheirWindowAndWriteTheirFile) {
  const std::string session = Dir() + "again.krs", mp4 = Dir() + "again.mp4";
  SaveSessionOf(*view_, FileRecord("short.avi", 176, 144, 2), session, mp4);
  TearDown();
  MakeLogo();
  SetDword(HKEY_LOCAL_MACHINE, std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 0);
  const DWORD kGapMs[] = {0, 300, 900};
  int failed = 0;
  for (int i = 0; i < 30 && failed < 3; ++i) {
    SCOPED_TRACE("start " + std::to_string(i + 1));
    std::remove(mp4.c_str());
    Sleep(kGapMs[i % 3]);
    const DWORD began = GetTickCount();
    Started scrivel("\"" + WindowsPath(SCRIVEL_EXE) + "\" \"" + session + "\" -startquit");
    ASSERT_TRUE(scrivel.ok);
    BoxWatcher boxes(0, scrivel.pi.dwProcessId);
    const HWND main = MainWindowOf(scrivel.pi.dwProcessId, 60000);
    const DWORD shown = GetTickCount() - began;
    EXPECT_NE(main, nullptr) << "no main window within 60 s";
    const DWORD code = scrivel.Wait(main ? 60000 : 0);
    std::printf("start %d: main window after %lu ms, ended after %lu ms with %lu\n", i + 1,
                static_cast<unsigned long>(shown), static_cast<unsigned long>(GetTickCount() - began),
                static_cast<unsigned long>(code));
    EXPECT_EQ(code, 0u) << "Scrivel did not end by itself";
    for (const BoxWatcher::Box& box : boxes.Boxes())
      ADD_FAILURE() << "message: " << Narrow(box.caption) << ": " << Narrow(box.text);
    WIN32_FILE_ATTRIBUTE_DATA file = {};
    const bool written = GetFileAttributesExA(mp4.c_str(), GetFileExInfoStandard, &file) && file.nFileSizeLow > 1024;
    EXPECT_TRUE(written) << "no MP4 file";
    if (!main || code != 0 || !written) ++failed;
  }
  // The last file is whole.
  CheckMp4(mp4, Dir() + "short.avi", 2, "scrivelroad-again");
}

// The page cache's copy of a file goes (written back first), so that the
// next reader reads it from the disk.
void DropFromCache(const std::string& file) {
  const Ran dropped = RunUnix("/usr/bin/python3 -c 'import os, sys; fd = os.open(sys.argv[1], os.O_RDONLY); "
                              "os.fsync(fd); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED); os.close(fd)' " +
                                  UnixPath(file),
                              "scrivelroad-drop", 60000);
  EXPECT_EQ(dropped.exitCode, 0) << dropped.output;
}

// `Scrivel x.krs -startquit` with a 2 s limit on a 600 s, 738 MB source
// read from the disk, started again at once, 0.3, 0.9 or 2 s after the
// last one ended: each writes its 2 s file, or ends with the stop's error
// on its error output, within 120 s. (One start in ten hung for ever in
// the stop of the platform's splitter, still reading the large file, with
// no window that answered and no file.) SCRIVEL_LARGE_STARTS sets how many
// (6 unless given; 30 by hand).
TEST_F(ViewRoad, StartsOnALargeSourceFromTheDiskEachEndWithTheirFileOrTheirError) {
  const std::string source = Dir() + "large600.avi", session = Dir() + "large.krs", mp4 = Dir() + "large.mp4";
  const Ran made = RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -filter_threads 1 -threads 1 -f lavfi -i "
                           "testsrc2=size=176x144:rate=15 -f lavfi -i sine=frequency=440:sample_rate=22050 -t 600 "
                           "-ac 2 -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le " + UnixPath(source),
                           "scrivelroad-large", 300000);
  ASSERT_EQ(made.exitCode, 0) << made.output;
  CSessionSettings record = FileRecord("large600.avi", 176, 144, 600);
  record.fileFrameRate = 15.0f;
  record.baseFrameRate = 15.0f;
  record.maxDuration = 2.0f;
  SaveSessionOf(*view_, record, session, mp4);
  TearDown();
  MakeLogo();
  SetDword(HKEY_LOCAL_MACHINE, std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 0);
  const char* asked = std::getenv("SCRIVEL_LARGE_STARTS");
  const int starts = asked && std::atoi(asked) > 0 ? std::atoi(asked) : 6;
  const DWORD kGapMs[] = {0, 300, 900, 2000};
  const DWORD kBoundMs = 120000;
  int written = 0, told = 0;
  std::vector<std::string> probed;
  for (int i = 0; i < starts; ++i) {
    SCOPED_TRACE("start " + std::to_string(i + 1));
    std::remove(mp4.c_str());
    DropFromCache(source);
    Sleep(kGapMs[i % 4]);
    const std::string errorFile = session + ".err";
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    const HANDLE errors = CreateFileA(errorFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdError = errors;
    PROCESS_INFORMATION pi = {};
    std::string line = "\"" + WindowsPath(SCRIVEL_EXE) + "\" \"" + session + "\" -startquit";
    const DWORD began = GetTickCount();
    const bool started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(errors);
    ASSERT_TRUE(started);
    DWORD code = 99;
    {
      BoxWatcher boxes(0, pi.dwProcessId);
      const bool ended = WaitForSingleObject(pi.hProcess, kBoundMs) == WAIT_OBJECT_0;
      if (!ended) TerminateProcess(pi.hProcess, 99);
      WaitForSingleObject(pi.hProcess, 5000);
      GetExitCodeProcess(pi.hProcess, &code);
      EXPECT_TRUE(ended) << "neither a file nor an error within " << kBoundMs / 1000 << " s";
      for (const BoxWatcher::Box& box : boxes.Boxes())
        ADD_FAILURE() << "message: " << Narrow(box.caption) << ": " << Narrow(box.text);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    const std::string said = ReadWholeFile(errorFile);
    WIN32_FILE_ATTRIBUTE_DATA file = {};
    const bool made = GetFileAttributesExA(mp4.c_str(), GetFileExInfoStandard, &file) && file.nFileSizeLow > 1024;
    std::printf("start %d (%lu ms after the last): ended after %lu ms with 0x%08lX, %s; error output \"%s\"\n", i + 1,
                static_cast<unsigned long>(kGapMs[i % 4]), static_cast<unsigned long>(GetTickCount() - began),
                static_cast<unsigned long>(code), made ? "file written" : "no file", said.c_str());
    if (code == 0) {
      ++written;
      EXPECT_TRUE(made) << "ended without error and without a file";
      if (made) {
        const std::string kept = Dir() + "large-" + std::to_string(i + 1) + ".mp4";
        CopyFileA(mp4.c_str(), kept.c_str(), FALSE);
        probed.push_back(kept);
      }
    } else if (code != 99) {
      ++told;
      // The stop that did not end is named, not a bare code.
      EXPECT_NE(said.find("did not stop"), std::string::npos) << said;
    }
  }
  // Every written file holds the limit's 2 s of pictures, as ffprobe reads it.
  if (!probed.empty()) {
    const std::vector<VideoTrack> tracks = ProbeVideo(probed, "scrivelroad-large-probe");
    for (size_t i = 0; i < tracks.size(); ++i) {
      EXPECT_NEAR(tracks[i].seconds, 2.0, 0.15) << probed[i];
      EXPECT_NEAR(tracks[i].pictures, 30, 1) << probed[i];
    }
  }
  for (const std::string& kept : probed) std::remove(kept.c_str());
  std::remove(source.c_str());
  std::printf("%d starts on the large source: %d wrote their file, %d told the stop's error\n", starts, written, told);
}

// A start while the last one ends runs itself: it reaches its own main
// window and writes its own file. The last one runs -startquit and is timed
// by a run alone: each start falls near its file's completion, some before
// it, some in its closing. (Such a start was handed to the instance that
// was about to end, or waited on its thread while it closed, and ended
// having done nothing.)
TEST_F(ViewRoad, AStartWhileTheLastOneEndsRunsItself) {
  const std::string firstSession = Dir() + "ending-first.krs", firstMp4 = Dir() + "ending-first.mp4";
  const std::string secondSession = Dir() + "ending-second.krs", secondMp4 = Dir() + "ending-second.mp4";
  SaveSessionOf(*view_, FileRecord("short.avi", 176, 144, 2), firstSession, firstMp4);
  SaveSessionOf(*view_, FileRecord("short.avi", 176, 144, 2), secondSession, secondMp4);
  TearDown();
  MakeLogo();
  SetDword(HKEY_LOCAL_MACHINE, std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 0);
  const std::string firstLine = "\"" + WindowsPath(SCRIVEL_EXE) + "\" \"" + firstSession + "\" -startquit";
  // Its index is written last: the file is whole and the program closes.
  auto whole = [&] { return ReadWholeFile(firstMp4).find("moov") != std::string::npos; };
  std::remove(firstMp4.c_str());
  DWORD toFile = 0;
  {
    const DWORD began = GetTickCount();
    Started alone(firstLine);
    ASSERT_TRUE(alone.ok);
    ASSERT_TRUE(dlgtest::WaitFor(whole, 120000)) << "a start alone wrote no file";
    toFile = GetTickCount() - began;
    ASSERT_EQ(alone.Wait(60000), 0u);
    std::printf("alone: file whole after %lu ms, ended after %lu ms\n", static_cast<unsigned long>(toFile),
                static_cast<unsigned long>(GetTickCount() - began));
  }
  // Around the first's file, as a run alone times it.
  const int kOffsetMs[] = {-3600, -2800, -2200, -1600, -1000};
  int whileItRan = 0;
  for (const int offset : kOffsetMs) {
    SCOPED_TRACE("started " + std::to_string(offset) + " ms from the first's file");
    std::remove(firstMp4.c_str());
    std::remove(secondMp4.c_str());
    const DWORD firstBegan = GetTickCount();
    Started first(firstLine);
    ASSERT_TRUE(first.ok);
    Sleep(static_cast<DWORD>(std::max(0, static_cast<int>(toFile) + offset)));
    const DWORD began = GetTickCount();
    Started second("\"" + WindowsPath(SCRIVEL_EXE) + "\" \"" + secondSession + "\" -startquit");
    ASSERT_TRUE(second.ok);
    BoxWatcher boxes(0, second.pi.dwProcessId);
    DWORD written = 0, firstEnded = 0, shown = 0;
    dlgtest::WaitFor(
        [&] {
          if (!written && whole()) written = GetTickCount();
          if (!firstEnded && WaitForSingleObject(first.pi.hProcess, 0) == WAIT_OBJECT_0) firstEnded = GetTickCount();
          if (!shown && MainWindowOf(second.pi.dwProcessId, 0)) shown = GetTickCount();
          return firstEnded && shown;
        },
        60000);
    whileItRan += firstEnded == 0 || static_cast<int>(firstEnded - began) > 0;
    const DWORD code = second.Wait(shown ? 60000 : 0);
    auto since = [&](DWORD at) { return at ? static_cast<long>(at - firstBegan) : -1L; };
    std::printf("second started %ld ms after the first (its file whole at %ld, ended at %ld): main window %s at %ld, "
                "ended with %lu\n",
                since(began), since(written), since(firstEnded), shown ? "shown" : "not shown", since(shown),
                static_cast<unsigned long>(code));
    EXPECT_EQ(first.Wait(1000), 0u) << "the first did not end by itself";
    EXPECT_NE(shown, 0u) << "the second start showed no main window";
    EXPECT_EQ(code, 0u);
    for (const BoxWatcher::Box& box : boxes.Boxes())
      ADD_FAILURE() << "message: " << Narrow(box.caption) << ": " << Narrow(box.text);
    WIN32_FILE_ATTRIBUTE_DATA file = {};
    EXPECT_TRUE(GetFileAttributesExA(secondMp4.c_str(), GetFileExInfoStandard, &file) && file.nFileSizeLow > 1024)
        << "the second start wrote no file";
  }
  // The starts fell within the first's life, not after it.
  EXPECT_GE(whileItRan, 4) << "the first ended before the second started";
  CheckMp4(secondMp4, Dir() + "short.avi", 2, "scrivelroad-ending");
}


struct SummarySearch {
  DWORD process;
  std::vector<HWND> boxes;
};

BOOL CALLBACK FindSummary(HWND window, LPARAM param) {
  auto* f = reinterpret_cast<SummarySearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == f->process && IsWindowVisible(window) && dlgtest::Text(window) == L"Encoding Successful")
    f->boxes.push_back(window);
  return TRUE;
}

// The end-of-run summaries a program shows now.
std::vector<HWND> SummariesOf(DWORD process) {
  SummarySearch found{process, {}};
  EnumWindows(FindSummary, reinterpret_cast<LPARAM>(&found));
  return found.boxes;
}

// The first `pictures` of a source, to judge a file that holds only those.
std::string SourceHead(const std::string& source, int pictures) {
  const std::string head = source + ".head" + std::to_string(pictures) + ".avi";
  const Ran made = RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -i " + UnixPath(source) + " -an -frames:v " +
                               std::to_string(pictures) + " -c:v copy " + UnixPath(head),
                           "scrivelroad-head", 60000);
  EXPECT_EQ(made.exitCode, 0) << made.output;
  return head;
}

// A button clicked as a click reaches it, whether it is offered or not
// (a click queued before it went grey).
void Click(HWND main, int id) { PostMessageW(dlgtest::Find(main, id), BM_CLICK, 0, 0); }

// Sequences of presses in one Scrivel on a session with a 6 s limit (10
// pictures/s, AMR beside them): each run's box stands alone, the file as it
// stands under it is whole and what the box says, and a run asked for while
// the last one ended starts only once its box is answered. (Start pressed
// the moment it was offered after a run ended at its limit started a run
// within that run's end: its box stood beside the first's, said "successfully
// encoded ... 4 KB, 00:00:00", and the good file became 5 KB with one picture
// and no sound.)
TEST_F(ViewRoad, RunsPressedInQuickSuccessionEachWriteAWholeFile) {
  const std::string session = Dir() + "presses.krs", mp4 = Dir() + "presses.mp4", source = Dir() + "rate10.avi";
  CSessionSettings record = FileRecord("rate10.avi", 176, 144, 13);
  record.maxDuration = 6;
  record.unitDuration = kSeconds;
  record.baseBitRate = 64000;  // pictures judged against their source's
  SaveSessionOf(*view_, record, session, mp4);
  TearDown();
  MakeLogo();
  SetDword(HKEY_LOCAL_MACHINE, std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 1);
  SetDword(HKEY_LOCAL_MACHINE, std::wstring(kScrivelKey) + L"Config", L"OverwriteProtection", 0);
  enum Ending { kAtTheLimit, kStopped };
  struct Sequence {
    const char* what;
    std::vector<Ending> runs;  // how each run ends, box by box
  };
  const Sequence sequences[] = {
      {"Start the moment it is offered after a run ended at its limit", {kAtTheLimit, kAtTheLimit}},
      {"Start pressed twice", {kAtTheLimit}},
      {"Stop, then Start at once", {kStopped, kAtTheLimit}},
  };
  const std::string limitText = "The maximum duration 6 seconds was reached.";
  for (size_t n = 0; n < std::size(sequences); ++n) {
    const Sequence& q = sequences[n];
    SCOPED_TRACE(q.what);
    std::remove(mp4.c_str());
    Started scrivel("\"" + WindowsPath(SCRIVEL_EXE) + "\" \"" + session + "\"");
    ASSERT_TRUE(scrivel.ok);
    const DWORD process = scrivel.pi.dwProcessId;
    const HWND main = MainWindowOf(process, 60000);
    ASSERT_NE(main, nullptr);
    auto offered = [&](int id) { return dlgtest::Enabled(main, id); };
    ASSERT_TRUE(dlgtest::WaitFor([&] { return offered(kButtonStart) && !offered(kButtonStop); }, 60000));
    Click(main, kButtonStart);
    if (n == 1) Click(main, kButtonStart);
    ASSERT_TRUE(dlgtest::WaitFor([&] { return offered(kButtonStop); }, 60000)) << "the run did not start";
    if (n == 0) {
      // Pressed as soon as a look finds Start offered, the box not waited for.
      ASSERT_TRUE(dlgtest::WaitFor([&] { return offered(kButtonStart); }, 120000));
      Click(main, kButtonStart);
    } else if (n == 2) {
      Sleep(1500);
      Click(main, kButtonStop);
      Click(main, kButtonStart);
    }
    for (size_t r = 0; r < q.runs.size(); ++r) {
      SCOPED_TRACE("run " + std::to_string(r + 1));
      HWND box = nullptr;
      ASSERT_TRUE(dlgtest::WaitFor(
          [&] {
            const std::vector<HWND> boxes = SummariesOf(process);
            box = boxes.empty() ? nullptr : boxes.front();
            return box != nullptr;
          },
          120000))
          << "no end-of-run box";
      // Time for a run begun within this one's end to show itself.
      Sleep(2000);
      EXPECT_EQ(SummariesOf(process).size(), 1u) << "boxes standing at once";
      const std::wstring status = dlgtest::Text(box, kSummaryStatus), reach = dlgtest::Text(box, kSummaryReach);
      const std::wstring size = dlgtest::Text(box, 1176), time = dlgtest::Text(box, 1174);
      const std::string copy = Dir() + "presses" + std::to_string(n) + "-" + std::to_string(r) + ".mp4";
      ASSERT_TRUE(CopyFileA(mp4.c_str(), copy.c_str(), FALSE)) << "no file under the box";
      WIN32_FILE_ATTRIBUTE_DATA file = {};
      ASSERT_TRUE(GetFileAttributesExA(copy.c_str(), GetFileExInfoStandard, &file));
      std::printf("%s, run %zu: \"%s\" \"%s\" %s %s; file %lu bytes\n", q.what, r + 1, Narrow(status).c_str(),
                  Narrow(reach).c_str(), Narrow(size).c_str(), Narrow(time).c_str(),
                  static_cast<unsigned long>(file.nFileSizeLow));
      EXPECT_EQ(std::wcstol(size.c_str(), nullptr, 10), static_cast<long>(file.nFileSizeLow / 1024))
          << "the box's size is the file's";
      const std::string tag = "scrivelroad-presses" + std::to_string(n) + "-" + std::to_string(r);
      if (q.runs[r] == kAtTheLimit) {
        EXPECT_EQ(Narrow(reach), limitText);
        EXPECT_EQ(status, L"Scrivel has successfully encoded your session.");
        EXPECT_EQ(time, L"00:00:06");
        CheckMp4(copy, SourceHead(source, 60), 6, tag);
      } else {
        EXPECT_EQ(status, L"Encoding Stopped");
        // Stopped short of the limit: every picture up to the stop decodes,
        // the first an I picture, the sound beside them, and the box's time
        // is the file's.
        const std::string video = UnixPath(copy + ".video.mp4");
        const Ran probe = RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -i " + UnixPath(copy) + " -map 0:v -c copy " +
                                      video + " && /usr/bin/ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                      video,
                                  tag + "-probe");
        ASSERT_EQ(probe.exitCode, 0) << probe.output;
        const double seconds = std::atof(probe.output.c_str());
        int h = -1, m = -1, sec = -1;
        ASSERT_EQ(std::swscanf(time.c_str(), L"%d:%d:%d", &h, &m, &sec), 3) << Narrow(time);
        EXPECT_NEAR(h * 3600 + m * 60 + sec, seconds, 1.0) << "the box's time is the file's";
        EXPECT_GT(seconds, 0.5);
        EXPECT_LT(seconds, 5.9) << "the run was not stopped";
        // Every picture begun before the stop: the last one ends at the
        // stop, so it may stand less than its 100 ms.
        const int pictures = static_cast<int>(std::ceil(seconds * 10 - 0.001));
        const VideoJudgement judged = JudgeVideo(copy, SourceHead(source, pictures), tag + "-judge");
        ASSERT_TRUE(judged.ran) << judged.problem;
        EXPECT_EQ(judged.firstPicture, 'I');
        EXPECT_EQ(judged.frames, pictures);
        ExpectCloseToSource(judged);
        const Ran info = RunWindows(TestDir() + "mp4info.exe", "\"" + copy + "\"", tag + "-mp4info");
        EXPECT_NEAR(Mp4InfoSamples(info.output, "AMR"), seconds * 50, 10) << info.output;
      }
      ASSERT_TRUE(dlgtest::Press(box, IDOK));
      ASSERT_TRUE(dlgtest::WaitUntilGone(box, 10000));
    }
    // Nothing more runs: no box comes, Start is offered, the file stays.
    const std::string last = ReadWholeFile(mp4);
    EXPECT_FALSE(dlgtest::WaitFor([&] { return !SummariesOf(process).empty(); }, 4000)) << "a run more";
    EXPECT_TRUE(offered(kButtonStart) && !offered(kButtonStop));
    EXPECT_EQ(ReadWholeFile(mp4), last);
    PostMessageW(main, WM_CLOSE, 0, 0);
    if (const HWND prompt = WaitForWindowOf(process, L"Save Session", 10000)) dlgtest::Press(prompt, IDNO);
    EXPECT_EQ(scrivel.Wait(60000), 0u);
  }
}


// The program closed at moments after Start, from at once to after its Stop
// is offered: it asks nothing (the session is saved), ends with 0, and the
// file at the output's name is a whole recording, judged by ffprobe and
// picture by picture against the source, or the older one left as it was.
// (Closed while the run was starting, it ended at once and left 2,625 bytes
// with no sample in place of the older file; then the close waited until
// the run's clock moved, 4.5 s, and closed 2.5 s after Start the run had
// coded its whole source meanwhile.) The close stops the run: the file
// holds less than the source, 4 minutes that take the engine well over
// 10 s (up to 20 times real time here).
TEST_F(ViewRoad, ClosedWhileTheRunStartsKeepsAWholeFile) {
  const std::string session = Dir() + "closing.krs", mp4 = Dir() + "closing.mp4";
  const std::string source = Dir() + "closing.avi";
  MakeClip("closing.avi", "176x144", 240, 8000, "5");
  ASSERT_TRUE(problem.empty()) << problem;
  SaveSessionOf(*view_, FileRecord("closing.avi", 176, 144, 240), session, mp4);
  TearDown();
  MakeLogo();
  SetDword(HKEY_LOCAL_MACHINE, std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 0);
  SetDword(HKEY_LOCAL_MACHINE, std::wstring(kScrivelKey) + L"Config", L"OverwriteProtection", 0);
  const std::string older = "an older recording at the output's name";
  struct Case {
    const char* what;
    DWORD afterStartMs;
    bool onceStopOffered;
  } const cases[] = {
      {"closed at once", 0, false},
      {"closed 300 ms after Start", 300, false},
      {"closed 1 s after Start", 1000, false},
      {"closed 2.5 s after Start", 2500, false},
      {"closed once Stop is offered", 0, true},
  };
  const Ran counted = RunUnix("/usr/bin/ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                              "stream=nb_read_packets -of csv=p=0 " + UnixPath(source),
                              "scrivelroad-closing-source", 60000);
  const int sourcePictures = std::atoi(counted.output.c_str());
  ASSERT_GT(sourcePictures, 0) << counted.output;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      FILE* file = std::fopen(mp4.c_str(), "wb");
      ASSERT_NE(file, nullptr);
      std::fwrite(older.data(), 1, older.size(), file);
      std::fclose(file);
    }
    Started scrivel("\"" + WindowsPath(SCRIVEL_EXE) + "\" \"" + session + "\"");
    ASSERT_TRUE(scrivel.ok);
    const DWORD process = scrivel.pi.dwProcessId;
    const HWND main = MainWindowOf(process, 60000);
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(dlgtest::WaitFor([&] { return dlgtest::Enabled(main, kButtonStart); }, 60000));
    BoxWatcher boxes(0, process);
    Click(main, kButtonStart);
    if (c.onceStopOffered) {
      EXPECT_TRUE(dlgtest::WaitFor([&] { return dlgtest::Enabled(main, kButtonStop); }, 60000));
    }
    Sleep(c.afterStartMs);
    const bool stopOffered = dlgtest::Enabled(main, kButtonStop);
    const DWORD closed = GetTickCount();
    PostMessageW(main, WM_CLOSE, 0, 0);
    const DWORD code = scrivel.Wait(60000);
    std::printf("%s (Stop %s when closed): exit %lu, %lu ms after the close\n", c.what,
                stopOffered ? "offered" : "not yet offered", static_cast<unsigned long>(code),
                static_cast<unsigned long>(GetTickCount() - closed));
    EXPECT_EQ(code, 0u) << "the program did not end on its close";
    for (const BoxWatcher::Box& box : boxes.Boxes())
      ADD_FAILURE() << "message: " << Narrow(box.caption) << ": " << Narrow(box.text);
    const std::string left = ReadWholeFile(mp4);
    if (left == older) {
      std::printf("%s: the older file stands\n", c.what);
      continue;
    }
    // Every picture decodes, the first a sync sample. (ffprobe refuses the
    // suite's AMR object type: the video is copied out.)
    const std::string video = UnixPath(mp4 + ".video.mp4");
    const Ran probe = RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -i " + UnixPath(mp4) + " -map 0:v -c copy " +
                                  video + " && /usr/bin/ffprobe -v error -count_frames -select_streams v:0 " +
                                  "-show_entries stream=nb_read_frames -of csv=p=0 " + video,
                              "scrivelroad-closing-probe", 60000);
    const int pictures = std::atoi(probe.output.c_str());
    std::printf("%s: %zu bytes, %d pictures\n", c.what, left.size(), pictures);
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_GE(pictures, 1) << "the older file became one without a picture (" << left.size() << " bytes)";
    EXPECT_LT(pictures, sourcePictures) << "the run went on to the source's end";
    if (pictures >= 1) {
      const VideoJudgement judged = JudgeVideo(mp4, SourceHead(source, pictures), "scrivelroad-closing");
      EXPECT_TRUE(judged.ran) << judged.problem;
      EXPECT_TRUE(judged.firstSampleSync);
      EXPECT_EQ(judged.frames, pictures);
      std::printf("%s: PSNR mean %.2f dB, first %.2f, lowest %.2f\n", c.what, judged.meanPsnr, judged.firstPsnr,
                  judged.minPsnr);
      // Each picture is its source picture's (a few tell one early or late).
      if (pictures >= 3) {
        ExpectCloseToSource(judged);
      } else {
        EXPECT_GE(judged.firstPsnr, 21.0) << "the first picture is not the source's first";
      }
    }
  }
}

}  // namespace

