/*
 * Window geometry and file-name rules as plain functions that share no state: a stored rectangle
 * is clamped to the work area, a drag is held at a minimum size, the start-up wait is worked out,
 * and dropped or typed names are sorted by their ending. The path helpers split on the last
 * backslash only, so a forward slash stays part of the name.
 */
#include "scrivel/frame_rules.h"

#include <algorithm>

namespace scrivel {

Box ClampToWorkArea(Box r, int32_t screenWidth, const Box& work) {
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  if (r == work) return r;
  const int32_t width = r.Width(), height = r.Height();
  auto moveX = [&](int32_t left) {
    r.left = left;
    r.right = left + width;
  };
  auto moveY = [&](int32_t top) {
    r.top = top;
    r.bottom = top + height;
  };
  // The right limit is the screen width, not work.right. For example, with work 0..1920 by
  // 0..1040, a stored left of -50 and width 800 moves to 0..800, and 1500..2300 moves to
  // 1120..1920.
  if (r.left < work.left) moveX(work.left);
  if (r.right > screenWidth) moveX(screenWidth - width);
  if (r.top < work.top) moveY(work.top);
  if (r.bottom > work.bottom) moveY(work.bottom - height);
  // A rectangle wider or taller than the limits is pushed left or up past the edge by the moves
  // above. These repeats put its left or top edge back on the work area, and the right or bottom
  // edge stays beyond.
  if (r.left < work.left) moveX(work.left);
  if (r.top < work.top) moveY(work.top);
  return r;
}

Box KeepMinimumSize(int edge, Box r, int32_t minWidth, int32_t minHeight) {
  // WMSZ_LEFT 1, RIGHT 2, TOP 3, TOPLEFT 4, TOPRIGHT 5, BOTTOM 6,
  // BOTTOMLEFT 7, BOTTOMRIGHT 8.
  const bool leftEdge = edge == 1 || edge == 4 || edge == 7;
  const bool topEdge = edge == 3 || edge == 4 || edge == 5;
  // Dragging the left edge (1) to width 200, with minWidth 300 and right 900, puts left at 600.
  // Every other edge code keeps left and sets right, including the pure top and bottom codes.
  if (r.Width() < minWidth) {
    if (leftEdge)
      r.left = r.right - minWidth;
    else
      r.right = r.left + minWidth;
  }
  if (r.Height() < minHeight) {
    if (topEdge)
      r.top = r.bottom - minHeight;
    else
      r.bottom = r.top + minHeight;
  }
  return r;
}

uint32_t StartupWaitMs(int64_t elapsedSeconds) {
  // A negative elapsed time counts as zero, so the wait never exceeds 3000 ms. One second elapsed
  // leaves 2000.
  if (elapsedSeconds < 0) elapsedSeconds = 0;
  return elapsedSeconds >= 3 ? 0 : uint32_t(3000 - 1000 * elapsedSeconds);
}

namespace {

bool EndsWith(std::u16string_view text, std::u16string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool EndsWithAny(std::u16string_view text, std::initializer_list<std::u16string_view> ends) {
  for (std::u16string_view end : ends)
    if (EndsWith(text, end)) return true;
  return false;
}

}  // namespace

FileKind KindOfFile(std::u16string_view path) {
  // Session endings are tested first, and spellings must match exactly, so ".Krs" or ".Avi" is
  // refused.
  if (EndsWithAny(path, {u".krs", u".KRS"})) return FileKind::kSession;
  if (EndsWithAny(path, {u".avi", u".AVI", u".mpg", u".MPG", u".mpeg", u".MPEG", u".mp3", u".MP3", u".wav", u".WAV",
                         u".qt", u".QT", u".mov", u".MOV"}))
    return FileKind::kMedia;
  if (EndsWithAny(path, {u".bmp", u".BMP", u".jpg", u".JPG", u".jpeg", u".JPEG"})) return FileKind::kImage;
  return FileKind::kRefused;
}

std::u16string FolderOf(std::u16string_view path) {
  const size_t slash = path.rfind(u'\\');
  return slash == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(0, slash));
}

std::u16string ExtensionOf(std::u16string_view path) {
  const size_t slash = path.rfind(u'\\');
  const std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  const size_t point = name.rfind(u'.');
  return point == std::u16string_view::npos ? std::u16string() : std::u16string(name.substr(point + 1));
}

SnapshotName CheckSnapshotName(std::u16string_view path) {
  SnapshotName out;
  out.path = path;
  const size_t slash = path.rfind(u'\\');
  const std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  // A path ending in a backslash has no name and comes back unchanged and refused.
  if (name.empty()) return out;
  if (name.find(u'.') == std::u16string_view::npos) {
    out.path += u".bmp";
    out.accepted = true;
    return out;
  }
  // The extension follows the last point of the name, so "a.b.jpg" is taken but "shot.jpg.txt" and
  // "shot.Jpg" are refused.
  const std::u16string ext = ExtensionOf(path);
  for (std::u16string_view ok : {u"bmp", u"BMP", u"jpg", u"JPG", u"jpeg", u"JPEG"})
    if (ext == ok) out.accepted = true;
  return out;
}

int32_t DecimalOr(std::u16string_view text, int32_t fallback) {
  // More than nine characters falls back, which keeps the accumulation inside int32_t. For
  // example, "660" gives 660, while "66a" or "-1" give the fallback.
  if (text.empty() || text.size() > 9) return fallback;
  int32_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return fallback;
    value = value * 10 + (c - u'0');
  }
  return value;
}

}  // namespace scrivel
