// The main window's rules: placements on today's screen, the smallest
// size a drag leaves, the start-up bitmap's wait, dropped files by ending
// and the snapshot's name.
#include <gtest/gtest.h>

#include "scrivel/frame_rules.h"

namespace scrivel {
namespace {

// Each stored box is shifted, keeping its size, until it lies inside the work area. For the box on
// a screen to the right, 2460 - 1024 = 1436 is taken off both edges, giving 364..1024. A box wider
// or taller than the area keeps its size and is pinned to the left or top edge.
TEST(FrameRules, StoredPlacementMovesIntoTheWorkArea) {
  // A 1024 x 768 screen with a task bar of 30 at the bottom.
  const Box work{0, 0, 1024, 738};
  struct Case {
    const char* what;
    Box stored, expected;
  } const cases[] = {
      {"inside stays", {100, 50, 760, 620}, {100, 50, 760, 620}},
      {"the work area itself", work, work},
      {"on a screen to the left", {-1500, 40, -840, 610}, {0, 40, 660, 610}},
      {"on a screen to the right", {1800, 40, 2460, 610}, {364, 40, 1024, 610}},
      {"above the top", {10, -300, 670, 270}, {10, 0, 670, 570}},
      {"below the task bar", {10, 500, 670, 1070}, {10, 168, 670, 738}},
      {"reversed edges are normalised", {760, 620, 100, 50}, {100, 50, 760, 620}},
      {"wider than the screen sits on the left edge", {-50, 0, 1200, 700}, {0, 0, 1250, 700}},
      {"taller than the work area sits on the top", {0, 100, 660, 1000}, {0, 0, 660, 900}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // ClampToWorkArea gets the stored box, 1024 and the work area.
    const Box got = ClampToWorkArea(c.stored, 1024, work);
    // The message prints the four edges, so a failing case shows the box it got.
    EXPECT_EQ(got, c.expected) << got.left << "," << got.top << "," << got.right << "," << got.bottom;
  }
}

// Edge codes 1 to 8 follow the order left, right, top, top-left, top-right, bottom, bottom-left,
// bottom-right. On a left edge the left side moves back: 400 - 660 = -260. On a top edge the top
// moves up: 300 - 570 = -270. The opposite edges stay put.
TEST(FrameRules, EveryEdgeAndCornerKeeps660By570) {
  // A drag that would leave 300 x 200 from a window at (100, 100).
  struct Case {
    int edge;
    Box expected;
  } const cases[] = {
      {1, {-260, 100, 400, 670}},  // left: the left edge goes back
      {2, {100, 100, 760, 670}},   // right
      {3, {100, -270, 760, 300}},  // top
      {4, {-260, -270, 400, 300}}, // top-left
      {5, {100, -270, 760, 300}},  // top-right
      {6, {100, 100, 760, 670}},   // bottom
      {7, {-260, 100, 400, 670}},  // bottom-left
      {8, {100, 100, 760, 670}},   // bottom-right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edge);
    const Box got = KeepMinimumSize(c.edge, Box{100, 100, 400, 300}, 660, 570);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(got.Width(), 660);
    EXPECT_EQ(got.Height(), 570);
  }
  const Box big{0, 0, 900, 700};
  // A box already at least 660 x 570 comes back unchanged.
  EXPECT_EQ(KeepMinimumSize(8, big, 660, 570), big);
}

TEST(FrameRules, StartupBitmapWaitsOutThreeSeconds) {
  const struct {
    int64_t elapsed;
    uint32_t wait;
  } cases[] = {{0, 3000}, {1, 2000}, {2, 1000}, {3, 0}, {7, 0}, {-1, 3000}};
  for (const auto& c : cases) EXPECT_EQ(StartupWaitMs(c.elapsed), c.wait) << c.elapsed;
}

// An ending counts only when it is all lower case or all upper case; mixed case such as "Krs" or
// "Avi" is refused. A name with no dot, like "krs", and an empty name are refused too.
TEST(FrameRules, FilesAreTakenByTheirExactEndings) {
  const struct {
    const char16_t* path;
    FileKind kind;
  } cases[] = {
      {u"C:\\s\\news.krs", FileKind::kSession}, {u"news.KRS", FileKind::kSession},
      {u"news.Krs", FileKind::kRefused},        {u"a.avi", FileKind::kMedia},
      {u"a.MPEG", FileKind::kMedia},            {u"a.mov", FileKind::kMedia},
      {u"a.Avi", FileKind::kRefused},           {u"a.jpeg", FileKind::kImage},
      {u"a.BMP", FileKind::kImage},             {u"a.png", FileKind::kRefused},
      {u"a.krp", FileKind::kRefused},           {u"krs", FileKind::kRefused},
      {u"", FileKind::kRefused},
  };
  // Only the path's first character goes into the failure message.
  for (const auto& c : cases) EXPECT_EQ(KindOfFile(c.path), c.kind) << std::string(c.path, c.path + 1);
}

// A name without an extension gets ".bmp" appended; a dot in a folder name does not count as one.
// jpg, JPEG and BMP are kept as typed. png, a mixed-case ending, an empty ending after the dot and
// a folder path are refused, and the path is returned as typed.
TEST(FrameRules, SnapshotNames) {
  const struct {
    const char16_t* typed;
    bool accepted;
    const char16_t* path;
  } cases[] = {
      {u"C:\\shots\\frame", true, u"C:\\shots\\frame.bmp"},
      {u"C:\\my.shots\\frame", true, u"C:\\my.shots\\frame.bmp"},
      {u"frame.jpg", true, u"frame.jpg"},
      {u"frame.JPEG", true, u"frame.JPEG"},
      {u"frame.BMP", true, u"frame.BMP"},
      {u"frame.png", false, u"frame.png"},
      {u"frame.Bmp", false, u"frame.Bmp"},
      {u"frame.", false, u"frame."},
      {u"C:\\shots\\", false, u"C:\\shots\\"},
  };
  for (const auto& c : cases) {
    const SnapshotName got = CheckSnapshotName(c.typed);
    EXPECT_EQ(got.accepted, c.accepted);
    EXPECT_EQ(got.path, c.path);
  }
}

TEST(FrameRules, NumbersFoldersAndExtensions) {
  // DecimalOr gives the fallback when the text is empty or has anything but digits, as "2x" shows.
  EXPECT_EQ(DecimalOr(u"660", 1), 660);
  EXPECT_EQ(DecimalOr(u"", 570), 570);
  EXPECT_EQ(DecimalOr(u"2x", 200), 200);
  // FolderOf drops the last backslash and what follows it; a name with no backslash gives an empty
  // folder.
  EXPECT_EQ(FolderOf(u"C:\\a\\b.krs"), u"C:\\a");
  EXPECT_EQ(FolderOf(u"b.krs"), u"");
  // ExtensionOf looks only after the last backslash, so the dot in "a.b" is ignored.
  EXPECT_EQ(ExtensionOf(u"C:\\a.b\\c.krs"), u"krs");
  EXPECT_EQ(ExtensionOf(u"C:\\a.b\\c"), u"");
}

}  // namespace
}  // namespace scrivel
