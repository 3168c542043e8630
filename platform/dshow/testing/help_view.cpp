/*
 * Finds the help viewer by polling the top-level windows for a shown "HH Parent" with the exact
 * title, then its first tree-view descendant, and waits until that tree has items. It reads the
 * root items' texts and the first row's rectangle through a page allocated in the tree's process.
 * GrabScreen has ffmpeg, run through RunUnix, capture one X frame as both a PNG and raw BGR rows,
 * and InkPixels counts the dark pixels of a sub-rectangle of those rows. ContentsFileTopics finds
 * names by plain text search, and CloseHelpView posts WM_CLOSE and polls for up to 5 s.
 */
#include "help_view.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <commctrl.h>

#include "peers.h"

namespace {

struct Search {
  std::wstring title;
  HWND found = nullptr;
};

// EnumWindows callback: returning FALSE stops the walk at the first match, so of several matching
// viewers only the first one enumerated is taken.
BOOL CALLBACK FindViewer(HWND window, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  wchar_t cls[32] = {}, text[256] = {};
  GetClassNameW(window, cls, 32);
  GetWindowTextW(window, text, 256);
  if (lstrcmpW(cls, L"HH Parent") == 0 && IsWindowVisible(window) && s->title == text) {
    s->found = window;
    return FALSE;
  }
  return TRUE;
}

// EnumChildWindows walks all descendants, not just direct children, so a tree nested inside panes
// is still found.
BOOL CALLBACK FindTree(HWND window, LPARAM param) {
  wchar_t cls[32] = {};
  GetClassNameW(window, cls, 32);
  if (lstrcmpW(cls, WC_TREEVIEWW) != 0) return TRUE;
  *reinterpret_cast<HWND*>(param) = window;
  return FALSE;
}

// Memory in the tree's process for the messages that carry a pointer: the
// viewer may run in another process, where ours means nothing.
class Remote {
 public:
  explicit Remote(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // If the process cannot be opened or the page cannot be allocated, Ok stays false and
    // ReadContents reads nothing.
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process_) memory_ = VirtualAllocEx(process_, nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  }
  ~Remote() {
    if (memory_) VirtualFreeEx(process_, memory_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  bool Ok() const { return memory_ != nullptr; }
  // An address in the other process: it is only passed in messages or to Put and Get, never
  // dereferenced here.
  char* At(size_t offset) const { return static_cast<char*>(memory_) + offset; }
  bool Put(size_t offset, const void* data, size_t size) const {
    return WriteProcessMemory(process_, At(offset), data, size, nullptr) != 0;
  }
  bool Get(size_t offset, void* data, size_t size) const {
    return ReadProcessMemory(process_, At(offset), data, size, nullptr) != 0;
  }
  static constexpr size_t kSize = 4096;

 private:
  HANDLE process_ = nullptr;
  void* memory_ = nullptr;
};

void ReadContents(HWND tree, HelpView& view) {
  Remote remote(tree);
  if (!remote.Ok()) return;
  // Layout of the page: the TVITEMW at offset 0, the text at 512, and 256 wide characters (512
  // bytes) after that, all within the 4096 bytes.
  constexpr size_t kText = 512;
  bool first = true;
  // Only the root level is listed (TVGN_ROOT, then TVGN_NEXT siblings); child items are not
  // visited.
  for (auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); item;
       item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
    TVITEMW tv = {};
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = reinterpret_cast<wchar_t*>(remote.At(kText));
    tv.cchTextMax = 256;
    wchar_t text[256] = {};
    // The remote text is zeroed before each request. Any failed step ends the walk and keeps the
    // topics read so far.
    if (!remote.Put(0, &tv, sizeof tv) || !remote.Put(kText, text, sizeof text) ||
        !SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote.At(0))) ||
        !remote.Get(kText, text, sizeof text))
      return;
    // Terminates the text even when the item's text filled all 256 characters.
    text[255] = 0;
    view.topics.emplace_back(text);
    if (first) {
      // The rectangle's first field names the item going in.
      RECT row = {};
      if (remote.Put(0, &row, sizeof row) && remote.Put(0, &item, sizeof item) &&
          SendMessageW(tree, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(remote.At(0))) &&
          remote.Get(0, &row, sizeof row)) {
        // TVM_GETITEMRECT answers in tree client coordinates, which are mapped to the screen as
        // the rectangle's two corner points.
        MapWindowPoints(tree, nullptr, reinterpret_cast<POINT*>(&row), 2);
        view.firstRow = row;
      }
      first = false;
    }
  }
}

}  // namespace

HelpView WaitForHelpView(const std::wstring& title, DWORD ms) {
  HelpView view;
  const DWORD start = GetTickCount();
  for (;;) {
    Search search{title, nullptr};
    EnumWindows(FindViewer, reinterpret_cast<LPARAM>(&search));
    HWND tree = nullptr;
    if (search.found) EnumChildWindows(search.found, FindTree, reinterpret_cast<LPARAM>(&tree));
    // The viewer can be shown before its contents are filled, so an empty tree counts as not found
    // yet.
    if (tree && SendMessageW(tree, TVM_GETCOUNT, 0, 0) > 0) {
      view.window = search.found;
      view.title = title;
      ReadContents(tree, view);
      RECT whole = {}, pane = {};
      GetWindowRect(view.window, &whole);
      GetWindowRect(GetParent(tree), &pane);
      // The topic pane spans from the right edge of the tree's parent to the window's right and
      // bottom edges.
      view.topicPane = {pane.right, pane.top, whole.right, whole.bottom};
      return view;
    }
    // The unsigned tick difference stays correct across GetTickCount wrapping.
    if (GetTickCount() - start > ms) return view;
    Sleep(100);
  }
}

std::string GrabScreen(const RECT& area, const std::string& png) {
  const char* display = std::getenv("DISPLAY");
  // Without DISPLAY there is no X display to grab, so the answer is empty.
  if (!display) return {};
  const std::string raw = png + ".bgr";
  char size[64];
  // For example, a 800×600 area at (100, 50) on ":0" gives "800x600 -i :0+100,50".
  std::snprintf(size, sizeof size, "%ldx%ld -i %s+%ld,%ld", area.right - area.left, area.bottom - area.top, display,
                area.left, area.top);
  // One grab writes two outputs of the same frame: the PNG, and the raw bgr24 rows that InkPixels
  // indexes as 3 bytes per pixel.
  const Ran grab = RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -f x11grab -draw_mouse 0 -video_size " +
                               std::string(size) + " -frames:v 1 -update 1 " + UnixPath(png) +
                               " -frames:v 1 -f rawvideo -pix_fmt bgr24 " + UnixPath(raw),
                           "help-grab", 30000);
  if (grab.exitCode != 0) return {};
  return ReadWholeFile(raw);
}

int InkPixels(const std::string& bgr, const RECT& whole, const RECT& area) {
  const long width = whole.right - whole.left, height = whole.bottom - whole.top;
  // An empty or short grab, such as after a failed ffmpeg run, counts as no ink.
  if (bgr.size() < size_t(width) * size_t(height) * 3) return 0;
  auto luma = [&](long x, long y) {
    const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 3;
    // Integer luma with weights 1:6:3 for blue, green and red. White gives 255, pure red (0,0,255)
    // gives 76, and pure green gives 153.
    return (unsigned(uint8_t(bgr[at])) + 6u * uint8_t(bgr[at + 1]) + 3u * uint8_t(bgr[at + 2])) / 10u;
  };
  // The area is clipped to the grab and turned into offsets within it, so parts outside the window
  // are ignored.
  const long left = std::max(area.left, whole.left) - whole.left, right = std::min(area.right, whole.right) - whole.left;
  const long top = std::max(area.top, whole.top) - whole.top, bottom = std::min(area.bottom, whole.bottom) - whole.top;
  std::map<unsigned, int> counts;
  for (long y = top; y < bottom; ++y)
    for (long x = left; x < right; ++x) ++counts[luma(x, y)];
  // The background is the most common luma. On a tie, the lower value wins, because the map is
  // ordered and the comparison is strict.
  unsigned background = 0;
  int most = 0;
  for (const auto& [value, count] : counts)
    if (count > most) most = count, background = value;
  int ink = 0;
  // Ink is anything more than 96 below the background: on a 240 background, values 0 to 143 count.
  for (const auto& [value, count] : counts)
    if (value + 96 < background) ink += count;
  return ink;
}

int FirstTopicInk(const HelpView& view, const std::string& png) {
  RECT whole = {};
  GetWindowRect(view.window, &whole);
  return InkPixels(GrabScreen(whole, png), whole, view.firstRow);
}

std::vector<std::wstring> ContentsFileTopics(const std::string& path) {
  const std::string text = ReadWholeFile(path), key = "<param name=\"Name\" value=\"";
  std::vector<std::wstring> names;
  // Each match starts the next search just past its key. A value with no closing quote runs to the
  // end of the text.
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    at += key.size();
    const std::string name = text.substr(at, text.find('"', at) - at);
    // Each byte is widened to one wchar_t without any decoding.
    names.emplace_back(name.begin(), name.end());
  }
  return names;
}

void CloseHelpView(const HelpView& view) {
  if (!view.window) return;
  PostMessageW(view.window, WM_CLOSE, 0, 0);
  // Polls at most 100 × 50 ms = 5 s and returns whether or not the window is gone.
  for (int i = 0; i < 100 && IsWindow(view.window); ++i) Sleep(50);
}
