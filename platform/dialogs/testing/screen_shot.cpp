/*
 * Captures what is on the X display with ffmpeg, run through RunUnix, then gives the pixels back
 * for checking. ScreenShot grabs the same region twice: once as a PNG that stays behind as an
 * artefact, once as raw RGB24 bytes that are read into a Grab. At indexes those bytes. PaintNow is
 * meant to run first, so the window has drawn itself before the grab. TestFolder says where the
 * PNG goes, and Near compares colours with a small tolerance.
 */
#include "screen_shot.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "peers.h"

namespace dlgtest {

COLORREF Grab::At(int x, int y) const {
  // Pixels are stored row by row, three bytes each. For width 100, pixel (2, 1) starts at (1*100 +
  // 2)*3 = 306 and takes bytes 306 to 308. A row past the height has no separate test: the size
  // check below catches it.
  size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
  if (x < 0 || y < 0 || x >= width || i + 2 >= rgb.size()) return CLR_INVALID;
  return RGB(static_cast<BYTE>(rgb[i]), static_cast<BYTE>(rgb[i + 1]), static_cast<BYTE>(rgb[i + 2]));
}

Grab ScreenShot(const RECT& r, const std::string& png) {
  Grab g;
  const char* display = std::getenv("DISPLAY");
  // With no display the grab keeps width 0, so Complete() is false and the caller can tell nothing
  // was captured.
  if (!display) return g;
  g.width = r.right - r.left;
  g.height = r.bottom - r.top;
  // The command takes one frame of width x height from the display at offset left,top, and -y
  // overwrites an earlier file. The output part is appended by each call below.
  std::string grab = "ffmpeg -nostdin -hide_banner -loglevel error -y -f x11grab -video_size " + std::to_string(g.width) +
                     "x" + std::to_string(g.height) + " -i " + display + "+" + std::to_string(r.left) + "," +
                     std::to_string(r.top) + " -frames:v 1 ";
  const std::string raw = png + ".rgb";
  Ran a = RunUnix(grab + "'" + png + "'", "grab-png", 60000);
  // Raw rgb24 output is headerless: three bytes per pixel in row order, which is the layout At
  // reads.
  Ran b = RunUnix(grab + "-f rawvideo -pix_fmt rgb24 '" + raw + "'", "grab-rgb", 60000);
  EXPECT_EQ(a.exitCode, 0) << a.output;
  EXPECT_EQ(b.exitCode, 0) << b.output;
  // Only the raw copy is removed once it has been read; the PNG is kept.
  g.rgb = ReadWholeFile(WindowsPath(raw));
  DeleteFileA(WindowsPath(raw).c_str());
  return g;
}

void PaintNow(HWND window) {
  // RDW_UPDATENOW asks for the window and all its children to be painted now, with the background
  // erased, rather than whenever the window's thread gets to it.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  DWORD_PTR result = 0;
  // The send comes back only once the window's thread has handled a message, so by then that
  // thread is back in its message loop. The 5-second cap stops a hung window from blocking the
  // test.
  SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result);
}

std::string TestFolder() {
  char here[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, here);
  return UnixPath(here) + "/";
}

bool Near(COLORREF a, COLORREF b) {
  // Absolute difference of two channel values; each of R, G and B must differ by no more than 3.
  auto d = [](int x, int y) { return x > y ? x - y : y - x; };
  return d(GetRValue(a), GetRValue(b)) <= 3 && d(GetGValue(a), GetGValue(b)) <= 3 && d(GetBValue(a), GetBValue(b)) <= 3;
}

}  // namespace dlgtest
