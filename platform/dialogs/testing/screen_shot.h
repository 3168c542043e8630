// What a person sees of a window under Xvfb: a region of the X display
// grabbed by ffmpeg's x11grab as RGB, with a PNG kept as a test's artefact.
#pragma once

#include <windows.h>

#include <string>

namespace dlgtest {

struct Grab {
  int width = 0, height = 0;
  std::string rgb;
  // The pixel at (x, y) of the region; CLR_INVALID outside it.
  COLORREF At(int x, int y) const;
  bool Complete() const { return width > 0 && rgb.size() == static_cast<size_t>(width) * static_cast<size_t>(height) * 3; }
};

// The screen rectangle `r`, also written to `png` (a Unix path); an empty
// grab when there is no display.
Grab ScreenShot(const RECT& r, const std::string& png);
// Has `window` and its children painted by their own thread, and that
// thread back in its message loop (where Wine hands the drawing to the X
// server), before a screenshot: on a loaded machine a fixed pause is not
// always enough.
void PaintNow(HWND window);
// The program's working folder as a Unix path with a slash at the end:
// where tests keep their artefacts.
std::string TestFolder();
// Colours equal within 3 per channel (the display's rounding).
bool Near(COLORREF a, COLORREF b);

}  // namespace dlgtest
