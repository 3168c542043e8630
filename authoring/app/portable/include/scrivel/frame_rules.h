// The main window's rules without windows: where a stored placement goes on
// today's screen, the smallest size a drag may leave, how long the start-up
// bitmap still waits, which dropped files are taken, and the snapshot's
// file name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace scrivel {

struct Box {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool operator==(const Box&) const = default;
};

// A stored normal rectangle moved into the work area (normalised first; it
// keeps its size): right past the work area's left edge, left inside the
// screen's width, down below its top, up above its bottom; a left or top
// edge still outside then sits on the work area's edge.
Box ClampToWorkArea(Box stored, int32_t screenWidth, const Box& work);

// The sizing rectangle of a drag from `edge` (WMSZ_LEFT 1 .. WMSZ_BOTTOMRIGHT
// 8) kept at least minWidth x minHeight by moving the dragged edge back.
Box KeepMinimumSize(int edge, Box rect, int32_t minWidth, int32_t minHeight);

// The start-up bitmap stays three seconds: what is left after the whole
// seconds the start took.
uint32_t StartupWaitMs(int64_t elapsedSeconds);

// A file offered by drop or by name, by its ending (exact spellings only).
enum class FileKind { kRefused, kSession, kMedia, kImage };
FileKind KindOfFile(std::u16string_view path);

// The snapshot dialog's name: a name without a point gets ".bmp"; bmp and
// jpg/jpeg (lower or upper case) are taken; anything else is refused.
struct SnapshotName {
  bool accepted = false;
  std::u16string path;
};
SnapshotName CheckSnapshotName(std::u16string_view path);

// A number of the string table ("660"); an empty or non-decimal text keeps
// `fallback`.
int32_t DecimalOr(std::u16string_view text, int32_t fallback);

// The folder of a path: the text before its last backslash (empty without one).
std::u16string FolderOf(std::u16string_view path);

// The extension of a file name without its point (empty without one).
std::u16string ExtensionOf(std::u16string_view path);

}  // namespace scrivel
