// The control's face under Wine + Xvfb: the mouse the overlay forwards
// (Click, DblClick, the menu at the cursor), the control's own resize, the
// button bar's Start/Stop request; the status panel's widgets on their own
// (layout, progress track, caption texts, button states and clicks); and
// screenshots of the control in Wine's AtlAxWin host with the caption in
// states 1, 2 and 5 and with a still image, kept beside the test program
// (ctlvane-state-*.png, ctlvane-still.png) and checked by region. The
// control is the program's own copy on the media engine's double.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control.h"
#include "control_testing.h"
#include "dialog_driver.h"
#include "engine_double_client.h"
#include "host_testing.h"
#include "peers.h"
#include "widgets.h"
#include "window/gdi.h"

namespace {

using E = EventSink::Event;
using namespace ctlface;

class DoubleRegistration : public testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(::Regsvr32(WindowsPath(ENGINE_DOUBLE_DLL), false), 0u); }
  void TearDown() override { EXPECT_EQ(::Regsvr32(WindowsPath(ENGINE_DOUBLE_DLL), true), 0u); }
};
const auto* const kRegistration = testing::AddGlobalTestEnvironment(new DoubleRegistration);

std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder = path;
  return folder.substr(0, folder.find_last_of('\\') + 1);
}

// A window's client area as the X display shows it: raw RGB for the
// checks, a PNG kept beside the test program.
struct Grab {
  int width = 0, height = 0;
  std::string rgb;
  COLORREF At(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    if (x < 0 || y < 0 || x >= width || i + 2 >= rgb.size()) return CLR_INVALID;
    return RGB(static_cast<BYTE>(rgb[i]), static_cast<BYTE>(rgb[i + 1]), static_cast<BYTE>(rgb[i + 2]));
  }
  // The pixels of a rectangle, row after row.
  std::string Region(const RECT& r) const {
    std::string out;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        const COLORREF c = At(x, y);
        out.append(reinterpret_cast<const char*>(&c), sizeof c);
      }
    return out;
  }
};

Grab Shot(HWND window, const std::string& name) {
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Pump(300);
  Grab g;
  const char* display = std::getenv("DISPLAY");
  EXPECT_NE(display, nullptr) << "no X display";
  if (!display) return g;
  RECT r;
  GetClientRect(window, &r);
  POINT origin = {0, 0};
  ClientToScreen(window, &origin);
  g.width = r.right;
  g.height = r.bottom;
  const std::string png = UnixPath(ProgramFolder()) + name;
  const std::string raw = png + ".rgb";
  // One grab, two outputs: the PNG to keep and the raw pixels to check.
  const Ran a = RunUnix("ffmpeg -nostdin -hide_banner -loglevel error -y -f x11grab -video_size " +
                            std::to_string(g.width) + "x" + std::to_string(g.height) + " -i " + display + "+" +
                            std::to_string(origin.x) + "," + std::to_string(origin.y) + " -frames:v 1 '" + png +
                            "' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + raw + "'",
                        "grab", 20000);
  EXPECT_EQ(a.exitCode, 0) << a.output;
  g.rgb = ReadWholeFile(WindowsPath(raw));
  DeleteFileA(WindowsPath(raw).c_str());
  EXPECT_EQ(g.rgb.size(), static_cast<size_t>(g.width) * g.height * 3);
  return g;
}

bool Near(COLORREF a, COLORREF b) {
  auto d = [](int x, int y) { return x > y ? x - y : y - x; };
  return d(GetRValue(a), GetRValue(b)) <= 2 && d(GetGValue(a), GetGValue(b)) <= 2 &&
         d(GetBValue(a), GetBValue(b)) <= 2;
}

RECT RectIn(HWND child, HWND parent) {
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The popup menu of this process while it is shown: where it opened, then closed.
struct MenuSeen {
  bool shown = false;
  RECT rect{};
};

std::thread WatchMenu(MenuSeen* seen, DWORD ms) {
  return std::thread([seen, ms] {
    for (DWORD waited = 0; waited < ms; waited += 20, Sleep(20)) {
      HWND menu = FindWindowW(L"#32768", nullptr);
      if (!menu || !IsWindowVisible(menu)) continue;
      seen->shown = true;
      GetWindowRect(menu, &seen->rect);
      for (int i = 0; i < 50 && IsWindowVisible(menu); ++i, Sleep(20)) PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
      return;
    }
  });
}

// A 24-bit picture of stripes, as a still image would come.
HBITMAP StripedPicture(int width, int height) {
  BITMAPINFO info = {};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  auto* bytes = static_cast<BYTE*>(bits);
  const int stride = (width * 3 + 3) / 4 * 4;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      BYTE* p = bytes + y * stride + x * 3;
      p[0] = static_cast<BYTE>(x < width / 2 ? 0x20 : 0xE0);  // blue
      p[1] = static_cast<BYTE>(y < height / 2 ? 0x90 : 0x30);  // green
      p[2] = static_cast<BYTE>(0x50 + (x / 16) * 20);           // red
    }
  return bitmap;
}

COLORREF StripeAt(int width, int height, int x, int y) {
  return RGB(0x50 + (x / 16) * 20, y < height / 2 ? 0x90 : 0x30, x < width / 2 ? 0x20 : 0xE0);
}

class Face : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(com_));
    ASSERT_TRUE(double_.Loaded());
    double_.Reset();
    ASSERT_TRUE(factory_.Registered());
    container_ = std::make_unique<Container>(kProgramControlClass, RECT{40, 40, 400, 320}, RECT{20, 20, 340, 240},
                                             RGB(0x40, 0xA0, 0xD0));
    ASSERT_NE(Control(), nullptr);
    ASSERT_NE(W(), nullptr);
    Pump(100);
    sink_.events.clear();
  }
  void TearDown() override {
    factory_.connection.reset();
    container_.reset();
    double_.Reset();
    if (SUCCEEDED(com_)) CoUninitialize();
  }
  CKRActiveCtrl* Control() { return factory_.made; }
  HWND W() { return container_->ControlWindow(); }
  IDispatch* D() { return container_->Dispatch(); }
  SIZE ControlSize() {
    RECT r;
    GetClientRect(W(), &r);
    return {r.right, r.bottom};
  }
  // A 10-second media file of this size as the source.
  void FileOf(int width, int height) {
    EngineDoubleFacts facts = {};
    facts.sourceInfo.width = width;
    facts.sourceInfo.height = height;
    facts.sourceInfo.bitsPerPixel = 24;
    facts.sourceInfo.frameRate = 15.0f;
    facts.sourceInfo.duration = 10;
    facts.sourceInfo.audioStreams = 1;
    facts.sourceInfo.videoStreams = 1;
    double_.SetFacts(&facts);
    ASSERT_EQ(Put(D(), 12, V(0)), S_OK);
    ASSERT_EQ(Put(D(), 17, VText(clip_)), S_OK);
  }
  HRESULT Method(DISPID id) {
    Call c;
    Invoke(D(), id, DISPATCH_METHOD, {}, &c);
    EXPECT_EQ(c.hr, S_OK);
    return static_cast<HRESULT>(Result(c));
  }

  HRESULT com_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Double double_;
  EventSink sink_{DIID__DScrivelControlEvents};
  ProgramControl factory_{&sink_};
  std::unique_ptr<Container> container_;
  atl::Bstr clip_{L"C:\\clips\\clip.avi"};
};

E Click(int button, int shift, int x, int y) {
  return E{-600, {std::to_wstring(button), std::to_wstring(shift), std::to_wstring(x), std::to_wstring(y)}};
}
E DblClick(int button, int shift, int x, int y) {
  return E{-601, {std::to_wstring(button), std::to_wstring(shift), std::to_wstring(x), std::to_wstring(y)}};
}

// The overlay's messages as the control takes them: the point comes by
// pointer; Shift counts alone (the button's own flag aside).
TEST_F(Face, ForwardedMouseFiresClickOrDblClickAndTheMenuOpensAtTheCursor) {
  const struct {
    const char* what;
    UINT message;
    WPARAM keys;
    std::vector<E> events;
    bool menu;
  } cases[] = {
      {"right down, Shift", 0x65A, MK_SHIFT, {Click(2, 1, 30, 40)}, false},
      {"right down, Shift as a real press gives it", 0x65A, MK_SHIFT | MK_RBUTTON, {Click(2, 1, 30, 40)}, false},
      {"right down, no keys", 0x65A, 0, {Click(2, 0, 30, 40)}, true},
      {"right down, Shift and Ctrl", 0x65A, MK_SHIFT | MK_CONTROL, {Click(2, 0, 30, 40)}, true},
      {"left down, Shift", 0x658, MK_SHIFT | MK_LBUTTON, {Click(1, 1, 30, 40)}, false},
      {"left double click", 0x65D, MK_LBUTTON, {DblClick(1, 0, 30, 40)}, false},
      {"right double click, Shift", 0x65E, MK_SHIFT, {DblClick(2, 1, 30, 40)}, false},
      {"left up", 0x659, 0, {}, false},
      {"right up", 0x65B, 0, {}, false},
      {"move", 0x65C, MK_LBUTTON, {}, false},
  };
  const POINT cursor = {300, 260};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(SetCursorPos(cursor.x, cursor.y));
    sink_.events.clear();
    MenuSeen seen;
    std::thread watcher = WatchMenu(&seen, c.menu ? 5000 : 300);
    POINT at = {30, 40};
    SendMessageW(W(), c.message, c.keys, reinterpret_cast<LPARAM>(&at));
    watcher.join();
    EXPECT_EQ(sink_.events, c.events);
    EXPECT_EQ(seen.shown, c.menu);
    if (c.menu) {
      EXPECT_EQ(seen.rect.left, cursor.x) << "the menu opens at the cursor";
      EXPECT_EQ(seen.rect.top, cursor.y);
    }
  }
}

// The overlay (control id 105, owner drawn) over the display area adds its
// place to every point; the panel's children hand a right press on with
// the keys and the point in the control's coordinates.
TEST_F(Face, OverlayAndPanelHandTheMouseToTheControl) {
  ASSERT_EQ(Put(D(), 36, VBool(false)), S_OK) << "no own resize: the display sits centred";
  Control()->SetDisplaySize(160, 120);
  HWND overlay = Control()->OverlayWindow();
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(GetDlgCtrlID(overlay), 105);
  // Owner drawn, and its painting leaves the renderer's window inside it alone.
  EXPECT_EQ(GetWindowLongW(overlay, GWL_STYLE) & 0xFFFF001F,
            static_cast<LONG>(WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | SS_OWNERDRAW));
  const RECT display = Control()->DisplayRect();
  const RECT placed = RectIn(overlay, W());
  EXPECT_EQ(placed.left, display.left);
  EXPECT_EQ(placed.top, display.top);
  EXPECT_EQ(placed.right - placed.left, 160);
  EXPECT_EQ(placed.bottom - placed.top, 120);
  EXPECT_EQ(display.left, (320 - 160) / 2) << "centred over the panel";

  HWND caption = Control()->Panel()->Caption().Handle();
  const RECT captionRect = RectIn(caption, W());
  const struct {
    const char* what;
    HWND to;
    UINT message;
    WPARAM keys;
    E event;
  } cases[] = {
      {"overlay, left", overlay, WM_LBUTTONDOWN, MK_LBUTTON, Click(1, 0, display.left + 5, display.top + 6)},
      {"overlay, right with Shift", overlay, WM_RBUTTONDOWN, MK_RBUTTON | MK_SHIFT,
       Click(2, 1, display.left + 5, display.top + 6)},
      {"overlay, double click", overlay, WM_LBUTTONDBLCLK, MK_LBUTTON,
       DblClick(1, 0, display.left + 5, display.top + 6)},
      {"caption, right with Shift", caption, WM_RBUTTONDOWN, MK_RBUTTON | MK_SHIFT,
       Click(2, 1, captionRect.left + 5, captionRect.top + 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sink_.events.clear();
    SendMessageW(c.to, c.message, c.keys, MAKELPARAM(5, 6));
    Pump(50);
    EXPECT_EQ(sink_.events, std::vector<E>{c.event});
  }
}

// A window that, like the renderer's, neither erases nor paints itself.
LRESULT CALLBACK RendererLikeProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_ERASEBKGND) return 1;
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    BeginPaint(w, &ps);
    EndPaint(w, &ps);
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

// The engine's renderer draws into a window of its own inside the overlay,
// from its own thread and not on every paint: the control painted again
// (a window moved over it, the host redrawn) leaves that picture standing.
// (The overlay's painting covered it with the area's colour until the next
// picture came: a preview read right after a repaint showed no picture.)
TEST_F(Face, RepaintingTheControlKeepsTheRenderersPicture) {
  ASSERT_EQ(Put(D(), 36, VBool(false)), S_OK);
  Control()->SetDisplaySize(160, 120);
  HWND overlay = Control()->OverlayWindow();
  ASSERT_NE(overlay, nullptr);
  WNDCLASSW kind = {};
  kind.lpfnWndProc = RendererLikeProc;
  kind.hInstance = GetModuleHandleW(nullptr);
  kind.lpszClassName = L"RendererLike";
  RegisterClassW(&kind);
  HWND renderer = CreateWindowExW(0, L"RendererLike", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                                  0, 0, 160, 120, overlay, nullptr, kind.hInstance, nullptr);
  ASSERT_NE(renderer, nullptr);
  Pump(100);
  const COLORREF picture = RGB(0xE0, 0x30, 0x90);
  HDC dc = GetDC(renderer);
  HBRUSH brush = CreateSolidBrush(picture);
  const RECT whole = {0, 0, 160, 120};
  FillRect(dc, &whole, brush);
  GdiFlush();
  DeleteObject(brush);
  ReleaseDC(renderer, dc);
  // Shot paints the frame and all its children again before it reads.
  const Grab g = Shot(container_->Frame(), "ctlvane-repainted-picture.png");
  const RECT area = RectIn(renderer, container_->Frame());
  int covered = 0, read = 0;
  for (int y = area.top + 2; y < area.bottom - 2; y += 4)
    for (int x = area.left + 2; x < area.right - 2; x += 4, ++read)
      if (!Near(g.At(x, y), picture)) ++covered;
  EXPECT_GT(read, 1000);
  EXPECT_EQ(covered, 0) << "of " << read << " points, first " << std::hex << g.At(area.left + 2, area.top + 2);
  DestroyWindow(renderer);
}

// With its own resize allowed the control takes the size the display and
// the panel need; without it never changes its size.
TEST_F(Face, OwnResizeOnlyWhenAllowed) {
  const struct {
    const char* what;
    bool allowed;
    LONG width, height;
    SIZE after;
  } cases[] = {
      {"allowed, narrow display: the panel's 282", true, 176, 144, {282, 144 + 70}},
      {"allowed, wide display", true, 352, 288, {352, 288 + 70}},
      {"not allowed", false, 176, 144, {320, 220}},
      {"not allowed, wide display", false, 352, 288, {320, 220}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetWindowPos(W(), nullptr, 0, 0, 320, 220, SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_EQ(Put(D(), 36, VBool(c.allowed)), S_OK);
    Control()->SetDisplaySize(c.width, c.height);
    SendMessageW(W(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(320, 220));
    RedrawWindow(W(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    Pump(100);
    EXPECT_EQ(ControlSize().cx, c.after.cx);
    EXPECT_EQ(ControlSize().cy, c.after.cy);
  }
}

// Start/Stop of the button bar reaches the control as 0x5F5: a start with
// encoding, then the stop.
TEST_F(Face, StartStopRequestStartsAndStops) {
  FileOf(176, 144);
  double_.Calls();
  sink_.events.clear();
  PostMessageW(W(), kStartStopRequest, 0, 1);
  Pump(100);
  EXPECT_EQ(Control()->RunState(), 3);
  EXPECT_EQ(Get(D(), 14), L"true") << "the button starts an encoding";
  EXPECT_EQ(sink_.events, (std::vector<E>{E{1, {}}}));
  EXPECT_EQ(Control()->Panel()->Buttons().Mode(), 0) << "Start/Stop now offers Stop";
  PostMessageW(W(), kStartStopRequest, 0, 0);
  Pump(100);
  EXPECT_EQ(Control()->RunState(), 1);
  const auto calls = double_.Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "File.StartEncode 1"), calls.end());
  EXPECT_EQ(calls.back(), "File.Stop");
}

// ---- the widgets on their own, on a window of the test's ----

class Widgets : public testing::Test {
 protected:
  void SetUp() override {
    atl::CurrentModule().Init(GetModuleHandleW(nullptr), &kTestModule);
    owner_.On(kStartStopRequest, [this](WPARAM w, LPARAM l) -> LRESULT {
      requests_.push_back({static_cast<int>(w), static_cast<int>(l)});
      return 0;
    });
    ASSERT_TRUE(owner_.Create(L"KrFaceTestOwner", WS_POPUP | WS_VISIBLE, 0, nullptr, RECT{600, 40, 900, 300}));
  }
  win::Window owner_;
  std::vector<std::pair<int, int>> requests_;
};

TEST_F(Widgets, PanelLaysItsChildrenOutByWidthAndReference) {
  CMyHintWnd panel;
  ASSERT_TRUE(panel.Create(owner_.Handle(), 0, nullptr, {}));
  const struct {
    const char* what;
    RECT reference;
    int width;
    int left, childWidth;  // childWidth 0: hidden
    int neededWidth, neededHeight;
  } cases[] = {
      {"200 in 300: 282 wide, centred", {0, 0, 300, 100}, 200, 9, 282, 282, 70},
      {"full width", {0, 0, 300, 100}, 300, 0, 300, 300, 70},
      {"200 in 250: hidden", {0, 0, 250, 100}, 200, 0, 0, 200, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    panel.ShowAll();
    panel.SetReference(c.reference);
    panel.Layout(c.width, 100);
    EXPECT_EQ(panel.NeededWidth(c.width), c.neededWidth);
    EXPECT_EQ(panel.NeededHeight(), c.neededHeight);
    const struct {
      HWND child;
      int top, height;
    } stack[] = {{panel.Progress().Handle(), 100, 17},
                 {panel.Caption().Handle(), 117, 26},
                 {panel.Buttons().Handle(), 143, 27}};
    for (const auto& s : stack) {
      EXPECT_EQ(IsWindowVisible(s.child) != FALSE, c.childWidth > 0);
      if (!c.childWidth) continue;
      const RECT r = RectIn(s.child, owner_.Handle());
      EXPECT_EQ(r.left, c.left);
      EXPECT_EQ(r.right - r.left, c.childWidth);
      EXPECT_EQ(r.top, s.top);
      EXPECT_EQ(r.bottom - r.top, s.height);
    }
  }
  // A hidden child gives its height back to those below.
  panel.ShowAll();
  panel.SetReference(RECT{0, 0, 300, 100});
  panel.SetShown(CMyHintWnd::kProgress, false);
  panel.Layout(300, 0);
  EXPECT_EQ(RectIn(panel.Caption().Handle(), owner_.Handle()).top, 0);
  EXPECT_EQ(panel.NeededHeight(), 53);
}

TEST_F(Widgets, ProgressBarFillsByFractionAndShowsTheEmptyTrack) {
  const struct {
    float fraction;
    bool empty;
    int right;
    COLORREF at10, at90;  // the track 10 and 90 pixels in (CLR_INVALID: neither colour)
  } cases[] = {
      {0.001f, true, 5, kTrackEmpty, kTrackEmpty},   {0.0f, true, 5, kTrackEmpty, kTrackEmpty},
      {0.5f, false, 49, kTrackFilled, CLR_INVALID},     {1.0f, false, 94, kTrackFilled, kTrackFilled},
      {7.0f, false, 94, kTrackFilled, kTrackFilled}, {-1.0f, true, 5, kTrackEmpty, kTrackEmpty},
  };
  // One bar per row, 100 pixels wide, all in one screenshot.
  std::vector<std::unique_ptr<CMyPictureWnd>> bars;
  for (size_t i = 0; i < std::size(cases); ++i) {
    bars.push_back(std::make_unique<CMyPictureWnd>());
    const int top = static_cast<int>(i) * 20;
    ASSERT_TRUE(bars.back()->CreateChild(owner_.Handle(), RECT{0, top, 100, top + 17}));
    bars.back()->SetFraction(cases[i].fraction);
  }
  const Grab g = Shot(owner_.Handle(), "ctlvane-progress.png");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.fraction);
    EXPECT_EQ(bars[i]->Empty(), c.empty);
    EXPECT_EQ(bars[i]->BarRight(), c.right);
    const int y = static_cast<int>(i) * 20 + 8;
    EXPECT_TRUE(Near(g.At(10, y), c.at10)) << std::hex << g.At(10, y);
    if (c.at90 == CLR_INVALID)
      EXPECT_FALSE(Near(g.At(90, y), kTrackEmpty) || Near(g.At(90, y), kTrackFilled)) << "the skin past the bar";
    else
      EXPECT_TRUE(Near(g.At(90, y), c.at90)) << std::hex << g.At(90, y);
  }
}

TEST_F(Widgets, CaptionShowsStateTextsAndTimes) {
  CMyCaptionLabel caption;
  ASSERT_TRUE(caption.CreateChild(owner_.Handle(), RECT{0, 0, 282, 26}));
  const wchar_t* texts[] = {L"No Input source", L"Ready", L"Encoding", L"Preview", L"Encoding complete",
                            L"Encoding error"};
  for (int s = 0; s < 6; ++s) {
    caption.SetState(s);
    EXPECT_EQ(caption.StateText(), texts[s]);
  }
  LOGFONTW font = {};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(caption.TimeWindow(), WM_GETFONT, 0, 0)), sizeof font, &font);
  EXPECT_STREQ(font.lfFaceName, L"Ariel");

  const struct {
    const char* what;
    long total, current;
    bool showTotal;
    std::wstring text;
  } times[] = {
      {"with the total", 100, 5, true, L"00:00:05/ 00:01:40"},
      {"without", 100, 3599, false, L"00:59:59"},
      {"a day and more", 0, 86400 + 61, false, L"1:00:01:01"},
  };
  for (const auto& t : times) {
    SCOPED_TRACE(t.what);
    caption.SetTotalTime(t.total);
    caption.SetCurrentTime(t.current, t.showTotal);
    EXPECT_EQ(caption.TimeText(), t.text);
  }
  caption.ClearTime();
  EXPECT_EQ(caption.TimeText(), L"");
  const RECT time = RectIn(caption.TimeWindow(), caption.Handle());
  EXPECT_EQ(time.right, 282 - 12);
  EXPECT_EQ(time.top, 6);
  EXPECT_EQ(time.right - time.left, 120);
}

TEST_F(Widgets, ButtonBarFollowsTheStateAndActsOnlyOnAReleaseInside) {
  CMyBitmapButton bar;
  int sheets = 0;
  bar.SetOwner(owner_.Handle(), nullptr, [&sheets] { ++sheets; });
  ASSERT_TRUE(bar.CreateChild(owner_.Handle(), RECT{0, 0, 282, 27}));
  const struct {
    int state, mode;
    bool startEnabled;
    const wchar_t* label;
    bool propertiesEnabled;
  } cases[] = {
      {0, 1, false, L"Start", true}, {5, 0, false, L"Start", true}, {1, 1, true, L"Start", true},
      {2, 0, true, L"Stop", false},  {3, 0, true, L"Stop", false},  {4, 1, true, L"Start", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    bar.SetMode(c.mode);
    bar.SetState(c.state);
    EXPECT_EQ(IsWindowEnabled(bar.StartStop()) != FALSE, c.startEnabled);
    EXPECT_EQ(bar.Label(CMyBitmapButton::kStartStopId), c.label);
    EXPECT_EQ(IsWindowEnabled(bar.Properties()) != FALSE, c.propertiesEnabled);
  }
  const RECT start = RectIn(bar.StartStop(), bar.Handle());
  EXPECT_EQ(start.right, 282 - 3);
  EXPECT_EQ(RectIn(bar.Properties(), bar.Handle()).left, 3);

  bar.SetMode(0);
  bar.SetState(2);
  const struct {
    const char* what;
    HWND button;
    LPARAM release;
    std::vector<std::pair<int, int>> requests;
    int sheets;
  } clicks[] = {
      {"Start/Stop released outside", bar.StartStop(), MAKELPARAM(-20, 5), {}, 0},
      {"Start/Stop released inside", bar.StartStop(), MAKELPARAM(10, 5), {{0, 0}}, 0},
      {"Properties released outside", bar.Properties(), MAKELPARAM(5, 60), {}, 0},
  };
  for (const auto& c : clicks) {
    SCOPED_TRACE(c.what);
    requests_.clear();
    sheets = 0;
    SendMessageW(c.button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 5));
    SendMessageW(c.button, WM_LBUTTONUP, 0, c.release);
    Pump(50);
    EXPECT_EQ(requests_, c.requests);
    EXPECT_EQ(sheets, c.sheets);
  }
  bar.SetMode(1);
  bar.SetState(1);
  SendMessageW(bar.Properties(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 5));
  SendMessageW(bar.Properties(), WM_LBUTTONUP, 0, MAKELPARAM(10, 5));
  Pump(50);
  EXPECT_EQ(sheets, 1) << "Properties opens the sheet";
}

TEST(FileDialog, RefusesANameThatBeginsWithAPoint) {
  const struct {
    const wchar_t* path;
    bool refused;
  } cases[] = {{L"C:\\out\\.mp4", true},     {L".mp4", true}, {L"C:\\out\\clip.mp4", false},
               {L"C:\\.hidden\\clip.mp4", false}, {L"C:/out/.x", true}};
  for (const auto& c : cases) EXPECT_EQ(CMyFileDialog::Refused(c.path), c.refused) << c.path;
}

// The system's dialog as a user works it: ".mp4" gets the warning and the
// dialog stays; "clip" is taken.
TEST_F(Widgets, FileDialogWarnsAndStaysOpenOnANameThatBeginsWithAPoint) {
  wchar_t folder[MAX_PATH] = L"";
  GetCurrentDirectoryW(MAX_PATH, folder);
  CMyFileDialog dialog(false, L"mp4", L"", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, L"MPEG-4 Files (*.mp4)|*.mp4|");
  dialog.SetTitle(L"Output file");
  dialog.SetInitialFolder(folder);
  dlgtest::FileNameRefusal seen;
  dlgtest::Script script(
      [&] { seen = dlgtest::RefuseThenAcceptFileName(L"Output file", L".mp4", L"Invalid Property", L"clip"); });
  EXPECT_EQ(dialog.DoModal(owner_.Handle()), IDOK);
  script.Join();
  EXPECT_EQ(seen.message, L"You must type a file name.");
  EXPECT_TRUE(seen.stayed);
  EXPECT_TRUE(seen.closed);
  EXPECT_EQ(dialog.Path(), std::wstring(folder) + L"\\clip.mp4");
}

// ---- screenshots of the hosted control ----

TEST_F(Face, ScreenshotsOfTheCaptionStatesAndTheStillImage) {
  ASSERT_EQ(Put(D(), 1, V(176)), S_OK);
  ASSERT_EQ(Put(D(), 3, V(144)), S_OK);
  FileOf(176, 144);
  ASSERT_EQ(Put(D(), 14, VBool(true)), S_OK);
  Control()->SetDisplaySize(176, 144);
  SendMessageW(W(), WM_SIZE, 0, 0);
  UpdateWindow(W());
  // The host follows the size the control took (Wine's host does not ask).
  const SIZE own = ControlSize();
  EXPECT_EQ(own.cx, 282);
  EXPECT_EQ(own.cy, 144 + 70);
  SetWindowPos(container_->Host(), nullptr, 0, 0, own.cx, own.cy, SWP_NOMOVE | SWP_NOZORDER);
  CMyHintWnd& panel = *Control()->Panel();
  auto area = [&](HWND child) { return RectIn(child, container_->Frame()); };

  struct Shown {
    int state;
    std::wstring text;
    std::string picture;  // the caption's state picture
  };
  std::vector<Shown> shown;
  auto shoot = [&](const char* name) {
    Grab g = Shot(container_->Frame(), name);
    const RECT caption = area(panel.Caption().Handle());
    shown.push_back({panel.Caption().State(), panel.Caption().StateText(),
                     g.Region(RECT{caption.left + 6, caption.top, caption.left + 28, caption.top + 26})});
    return g;
  };

  // Ready: a file to start from; the progress track empty.
  Grab ready = shoot("ctlvane-state-1.png");
  const RECT progress = area(panel.Progress().Handle());
  EXPECT_TRUE(Near(ready.At(progress.left + 10, progress.top + 8), kTrackEmpty))
      << std::hex << ready.At(progress.left + 10, progress.top + 8);
  EXPECT_TRUE(Near(ready.At(progress.right - 10, progress.top + 8), kTrackEmpty));
  // Encoding, with the time and the file's length.
  ASSERT_EQ(Method(44), S_OK);
  shoot("ctlvane-state-2.png");
  EXPECT_EQ(panel.Caption().TimeText(), L"00:00:00/ 00:00:10");
  // A start the engine refuses.
  ASSERT_EQ(Method(45), S_OK);
  double_.Answer("File.StartEncode", E_FAIL);
  EXPECT_EQ(Method(44), E_FAIL);
  shoot("ctlvane-state-5.png");
  EXPECT_EQ(panel.Caption().TimeText(), L"");

  ASSERT_EQ(shown.size(), 3u);
  const int states[] = {1, 2, 5};
  const wchar_t* texts[] = {L"Ready", L"Encoding", L"Encoding error"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(shown[i].state, states[i]);
    EXPECT_EQ(shown[i].text, texts[i]);
    ASSERT_EQ(shown[i].picture.size(), 22u * 26u * sizeof(COLORREF));
    for (size_t j = 0; j < i; ++j) EXPECT_NE(shown[i].picture, shown[j].picture) << "states " << j << ", " << i;
  }

  // A still image in the video area: the overlay shows it pixel for pixel.
  Control()->SetShownStill(StripedPicture(176, 144));
  Grab still = Shot(container_->Frame(), "ctlvane-still.png");
  const RECT overlay = area(Control()->OverlayWindow());
  ASSERT_EQ(overlay.right - overlay.left, 176);
  ASSERT_EQ(overlay.bottom - overlay.top, 144);
  int differing = 0;
  for (int y = 0; y < 144; y += 3)
    for (int x = 0; x < 176; x += 3)
      if (still.At(overlay.left + x, overlay.top + y) != StripeAt(176, 144, x, y)) ++differing;
  EXPECT_EQ(differing, 0);
}

}  // namespace
