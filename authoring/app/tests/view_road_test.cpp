// The encoder view on the real road: Ctlvane registered with regsvr32 and
// hosted from template 150 in a frame of the test's own, with Medlark,
// Tonquill, the streamer and the stand-in filters registered in this
// test's prefix (the program is built beside the engine's copies). Files
// of ffmpeg's are previewed, the control centred at their size as the
// screen shows it, and encoded to an MP4 file that mp4info and ffmpeg read.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "appframe/app.h"
#include "command.h"
#include "encode_host.h"  // first of the engine's: it brings windows.h
#include "peers.h"
#include "screen_shot.h"
#include "scrivel/enc_active_view.h"
#include "view_doubles.h"

#include <commctrl.h>

namespace {

using namespace scrivel;

std::string Dir() { return TestDir() + "scrivelroad\\"; }

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// What keeps the road from running here, if anything.
std::string problem;

// A file of ffmpeg's: raw video of the size at 10 frames/s and 8 kHz PCM.
void MakeClip(const std::string& name, const char* size, int seconds) {
  const Ran made = RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::string(size) +
                               ":rate=10 -f lavfi -i sine=frequency=440:sample_rate=8000 -ac 2 -c:a pcm_s16le -t " +
                               std::to_string(seconds) + " -c:v rawvideo -pix_fmt bgr24 " + UnixPath(Dir() + name),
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

// Until the control gives the engine a window of its own to draw into, the
// video renderer opens a top-level window of its own: it is moved off the
// view so that the screen shows what the view placed.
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
    const std::vector<std::string> failed =
        RegisterCompanions({"Medlark.dll", "KRVideoEncoder.dll", "KRStreamMux.dll", "KRStreamer.dll",
                            "KRFrameGrabber.dll", "Tonquill.dll", "KRPropertiesFile.dll"});
    if (!failed.empty()) problem = failed[0] + " did not register";
    const CommandResult control = RunCommand("regsvr32.exe /s \"" + WindowsPath(CTLVANE_DLL) + "\"");
    if (control.exitCode != 0) problem = "Ctlvane did not register: " + control.output;
    CreateDirectoryA(Dir().c_str(), nullptr);
    MakeClip("large.avi", "640x480", 2);
    MakeClip("small.avi", "176x144", 4);
  }
  static void TearDownTestSuite() {
    RunCommand("regsvr32.exe /s /u \"" + WindowsPath(CTLVANE_DLL) + "\"");
    OleUninitialize();
  }

  void SetUp() override {
    if (!problem.empty()) GTEST_SKIP() << problem;
    ASSERT_TRUE(app_.EnableControlContainer());
    WNDCLASSW wc = {};
    wc.lpfnWndProc = TestFrameProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ScrivelRoadFrame";
    RegisterClassW(&wc);
    // On top: the engine's own video window, if it opens one, stays behind.
    frame_ = CreateWindowExW(WS_EX_TOPMOST, L"ScrivelRoadFrame", L"Scrivel view road", WS_POPUP | WS_VISIBLE, 60,
                             60, 640, 440, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(frame_, nullptr);
    view_ = std::make_unique<CEncActiveView>(GetModuleHandleW(nullptr), frameDouble_, summary_);
    ASSERT_TRUE(view_->CreateView(frame_, RECT{0, 0, 640, 440}, 0xE900, nullptr, nullptr));
    // The view ends the program when the control has no window: find out first.
    HWND host = view_->Item(kControlId);
    ASSERT_NE(host, nullptr);
    ASSERT_NE(GetWindow(host, GW_CHILD), nullptr) << "the control did not come up from the template";
    view_->OnInitialUpdate();
    ASSERT_TRUE(view_->Ready());
  }
  void TearDown() override {
    if (view_ && view_->Handle()) DestroyWindow(view_->Handle());
    view_.reset();
    if (frame_) DestroyWindow(frame_);
  }

  // A file source as the session model leaves it once it has read the
  // file's facts: audio and video, AMR 12200 alone.
  static CSessionSettings FileRecord(const std::string& name, int width, int height, int seconds) {
    CSessionSettings r;
    r.liveCapture = 0;
    r.SetInputFile(Wide(Dir() + name));
    r.fileWidth = width;
    r.fileHeight = height;
    r.fileDuration = seconds;
    r.fileFrameRate = 10.0f;
    r.streamOut = 3;
    r.nLayers = 1;
    r.encWidth = 176;
    r.encHeight = 144;
    r.baseFrameRate = 10.0f;
    r.mediaOut = kFileOutput;
    r.audio.stream[0] = {0, 1, 8000, 12200, 1};
    r.audio.stream[1].enabled = 0;
    return r;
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

}  // namespace
