/*
 * Supports the video output tests: it reads fixture streams from disk and cuts them into access
 * units, feeds those units to the player through a scripted media source, runs the playout thread
 * on a manual test clock, builds a window with the video control and reads its pixels back, and
 * makes a synthetic 4:2:0 picture with its 24-bit conversion for comparison. FixtureStream picks
 * the splitter by file name, and ScriptedSource hands out the split units by index as its script
 * says. ClockedPlayout either moves the stopped clock itself or sleeps once it runs.
 */
#include "video_units.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/player_ids.h"
#include "gdi_read_back.h"
#include "player_context.h"
#include "video/colour.h"
#include "video/vdec.h"

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

// Offsets of the start codes 00 00 01 xx whose xx is in codes.
std::vector<size_t> StartCodes(const Bytes& s, std::initializer_list<uint8_t> codes) {
  std::vector<size_t> at;
  // Stopping at i + 3 < size keeps s[i + 3] in bounds; a code listed twice in codes would record
  // the same offset twice.
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
    for (uint8_t c : codes)
      if (s[i + 3] == c) at.push_back(i);
  }
  return at;
}

}  // namespace

// Everything before the first B3 or B6 start is the configuration. A unit closes at the first
// start code of either kind after it has taken a VOP, so a GOV joins the VOP after it. Starts
// B3@10, B6@20, B6@50, B3@80, B6@90 give config [0,10) and units [10,50), [50,80), [80,end).
UnitStream SplitMpeg4(const Bytes& s) {
  UnitStream out;
  const std::vector<size_t> starts = StartCodes(s, {0xB3, 0xB6});
  // No start code at all gives an empty configuration and no units.
  if (starts.empty()) return out;
  out.config.assign(s.begin(), s.begin() + static_cast<ptrdiff_t>(starts[0]));
  size_t unitStart = starts[0];
  bool haveVop = false;
  for (size_t k = 0; k < starts.size(); ++k) {
    const bool vop = s[starts[k] + 3] == 0xB6;
    if (haveVop) {
      out.units.emplace_back(s.begin() + static_cast<ptrdiff_t>(unitStart), s.begin() + static_cast<ptrdiff_t>(starts[k]));
      unitStart = starts[k];
      haveVop = false;
    }
    if (vop) haveVop = true;
  }
  out.units.emplace_back(s.begin() + static_cast<ptrdiff_t>(unitStart), s.end());
  return out;
}

// A picture start is 00 00 followed by a byte whose top six bits are 100000, so 0x80 to 0x83.
// Bytes before the first start are dropped, and the configuration stays empty.
UnitStream SplitH263(const Bytes& s) {
  UnitStream out;
  std::vector<size_t> starts;
  for (size_t i = 0; i + 2 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0xFC) == 0x80) starts.push_back(i);
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
    out.units.emplace_back(s.begin() + static_cast<ptrdiff_t>(starts[k]), s.begin() + static_cast<ptrdiff_t>(end));
  }
  return out;
}

UnitStream FixtureStream(const char* name) {
  const std::string path = std::string(VIDEO_FIXTURES) + "/" + name;
  const Bytes bytes = ReadFileBytes(path);
  const std::string n(name);
  // Only a name longer than five characters that ends in ".h263" is split as H.263; every other
  // name is split as MPEG-4.
  return n.size() > 5 && n.substr(n.size() - 5) == ".h263" ? SplitH263(bytes) : SplitMpeg4(bytes);
}

ScriptedSource::ScriptedSource(PlayerContext* c, ManualClock* clk, const UnitStream* s, uint32_t layers)
    : MediaSource(c), clock(clk), stream(s) {
  videoLayerCount = layers;
  contentFlags = kContentVideo;
}

// The layer is ignored, so every layer gets the same configuration; an empty one is returned as
// nullptr with size 0.
const uint8_t* ScriptedSource::GetVideoConfig(uint32_t, uint32_t* size) {
  const Bytes& c = useOverride ? configOverride : stream->config;
  *size = static_cast<uint32_t>(c.size());
  return c.empty() ? nullptr : c.data();
}

// A layer above 1 ends at once without being counted. Reads past the script's end are still
// counted and reported to onRead. onRead runs under the non-recursive lock, so it must not call
// GetVideoFrame or ReportStatistics.
uint32_t ScriptedSource::GetVideoFrame(uint8_t* buffer, uint32_t capacity, uint32_t layer, uint32_t* timestampMs,
                                       uint32_t* length) {
  std::lock_guard<std::mutex> g(lock);
  *length = 0;
  if (layer > 1) return kFrameEndOfMedia;
  ++reads[layer];
  if (onRead) onRead(layer, reads[layer]);
  if (next[layer] >= script[layer].size()) return kFrameEndOfMedia;
  const ScriptStep& step = script[layer][next[layer]++];
  *timestampMs = step.timeMs;
  if (step.unit >= 0) {
    const Bytes& u = stream->units.at(static_cast<size_t>(step.unit));
    // A unit longer than capacity is cut to capacity.
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(u.size(), capacity));
    std::memcpy(buffer, u.data(), n);
    *length = n;
    // With timeMs 400 and lateness 30 the stopped clock reads 370, so the picture is due 30 ms
    // from now; a step with unit -1 sets the time stamp but leaves the clock and length alone.
    if (!clock->running && clockFromScript) clock->now = step.timeMs - static_cast<uint32_t>(step.lateness);
  }
  return step.status;
}

void ScriptedSource::ReportStatistics(uint32_t now, uint32_t t, uint32_t, uint32_t skipped, uint32_t notNewer) {
  std::lock_guard<std::mutex> g(lock);
  // Only a report with skipped pictures adds a Skip; every report adds a statistics line.
  if (skipped) skips.push_back({t, now});
  statistics.push_back(std::to_string(t) + " " + std::to_string(skipped) + " " + std::to_string(notNewer));
}

// Joining first stops the thread before shown and waits, which RenderFrame and Wait write, are
// destroyed.
ClockedPlayout::~ClockedPlayout() { Join(); }

uint32_t ClockedPlayout::RenderFrame(const uint8_t* const planes[3], int32_t left, int32_t top,
                                     const DisplayFormat& source, uint32_t mode) {
  // The record is taken before the firstDrawMs delay and the draw, and drawn counts up only after
  // the draw returns.
  shown.push_back({vdec_get_timestamp(&Decoder()), clock->GetTime(), context->GetPosition()});
  if (drawn == 0 && firstDrawMs) Sleep(firstDrawMs);
  const uint32_t rc = VideoPlayoutThread::RenderFrame(planes, left, top, source, mode);
  ++drawn;
  return rc;
}

void ClockedPlayout::Wait(uint32_t ms) {
  waits.push_back(ms);
  // On a stopped clock nothing sleeps: Wait(40) with overshootMs 5 moves the clock 45 ms. onWait
  // then gets the count including this wait.
  if (clock->running)
    Sleep(ms);
  else
    clock->now += ms + overshootMs;
  if (onWait) onWait(waits.size());
}

bool ClockedPlayout::PlayToEnd(DWORD limitMs) {
  if (Start() != 0) return false;
  // Pumped: the first picture waits for this thread's windows to settle.
  return PumpUntil([&] { return ThreadEnded(); }, limitMs);
}

namespace {

LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

}  // namespace

// Registering the class again for a second window fails, but the class from the first registration
// still serves CreateWindowExW.
VideoWindow::VideoWindow(int controlWidth, int controlHeight, bool withControl) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = PlainProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = L"OrlomerVideoTest";
  RegisterClassW(&wc);
  hwnd = CreateWindowExW(0, L"OrlomerVideoTest", L"video test", WS_POPUP | WS_VISIBLE, 20, 20,
                         controlWidth + 40, controlHeight + 40, nullptr, nullptr, wc.hInstance, nullptr);
  // The child carries the id ids::kVideoControl at the client's origin, so GetDlgItem finds it and
  // its size is the control size given.
  if (withControl)
    control = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, controlWidth, controlHeight, hwnd,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(ids::kVideoControl)), wc.hInstance,
                              nullptr);
  // Painting and flushing here lets a read right after construction see the settled window.
  UpdateWindow(hwnd);
  if (control) UpdateWindow(control);
  GdiFlush();
}

VideoWindow::~VideoWindow() { DestroyWindow(hwnd); }

Pixels ReadWindow(HWND window, int width, int height) {
  Pixels p;
  p.width = width;
  p.height = height;
  p.bgr = ReadWindowBgr(window, width, height);
  // A failed read-back fails the test; the grey keeps the callers' reads in
  // bounds and cannot pass for the black they look for.
  const size_t size = size_t(width) * height * 3;
  if (p.bgr.size() != size) ADD_FAILURE() << "no read-back of the window";
  // A short read is padded with 0x80 up to width x height x 3 and a long one is cut, so At stays
  // in bounds.
  p.bgr.resize(size, 0x80);
  return p;
}

YuvPicture MakePicture(int width, int height) {
  YuvPicture p;
  p.width = width;
  p.height = height;
  // Pitch and rows round up to a multiple of 16: 176 x 144 stays as is, while a width of 100 gets
  // pitch 112.
  p.pitch = (width + 15) & ~15;
  p.rows = (height + 15) & ~15;
  const size_t area = size_t(p.pitch) * p.rows;
  p.data.assign(area * 3 / 2, 128);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.data[size_t(y) * p.pitch + x] = static_cast<uint8_t>(60 + (x * 150) / width);
  uint8_t* u = p.data.data() + area;
  uint8_t* v = u + area / 4;
  for (int y = 0; y < height / 2; ++y)
    for (int x = 0; x < width / 2; ++x) {
      // Chroma rows cover two picture rows, so U splits the picture into top and bottom halves and
      // V into left and right halves, giving four colour quadrants.
      u[size_t(y) * (p.pitch / 2) + x] = static_cast<uint8_t>(y < height / 4 ? 90 : 170);
      v[size_t(y) * (p.pitch / 2) + x] = static_cast<uint8_t>(x < width / 4 ? 200 : 100);
    }
  p.planes[0] = p.data.data();
  p.planes[1] = u;
  p.planes[2] = v;
  p.format = DisplayFormat{};
  p.format.bitsPerPixel = 12;
  p.format.height = height;
  p.format.width = width;
  p.format.kind = kDisplayKindPlanarYuv420;
  p.format.pitch = p.pitch;
  p.format.rows = p.rows;
  return p;
}

Bytes Convert24(const YuvPicture& picture) {
  DisplayFormat dest = {};
  dest.bitsPerPixel = 24;
  // Pitch equal to width packs the rows without padding, so a pixel sits at (y * width + x) * 3.
  dest.width = dest.pitch = picture.width;
  dest.height = dest.rows = picture.height;
  dest.kind = kDisplayKindPackedRgb;
  ColorConverter24 converter(dest);
  Bytes out(size_t(picture.width) * picture.height * 3);
  converter.Convert(picture.planes, out.data(), 0, 0, dest, picture.format, kConvertModePacked4);
  return out;
}
