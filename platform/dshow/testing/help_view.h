// The HTML Help viewer as a user sees it: the window that hhctrl opens for
// a compiled help file (class "HH Parent", in the program's own process or
// in hh.exe's), its title, the topics its Contents pane lists, and a
// screenshot of it from the X display.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct HelpView {
  HWND window = nullptr;
  std::wstring title;
  std::vector<std::wstring> topics;  // the Contents pane's items, in order
  RECT firstRow = {};                // the first item's row, on the screen
  RECT topicPane = {};               // the pane right of the Contents, on the screen
};

// The first shown viewer window with this title, read once it lists its
// contents; an empty view (null window) after `ms`.
HelpView WaitForHelpView(const std::wstring& title, DWORD ms);

// A screenshot of a screen rectangle by ffmpeg: written as `png` for a
// person to look at, answered as BGR rows (empty when ffmpeg failed).
std::string GrabScreen(const RECT& area, const std::string& png);

// Pixels of `area` (a part of the grabbed `whole`) much darker than the
// area's most common colour: text drawn there.
int InkPixels(const std::string& bgr, const RECT& whole, const RECT& area);

// The viewer's window grabbed as `png` and the ink of the first topic's
// row in it: its name drawn.
int FirstTopicInk(const HelpView& view, const std::string& png);

// The topic names a help project's contents file (.hhc) lists, in order.
std::vector<std::wstring> ContentsFileTopics(const std::string& path);

// Closes the viewer and waits until it is gone.
void CloseHelpView(const HelpView& view);
