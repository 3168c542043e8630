// The summary view's face against doubles of the main frame and the encoder
// view: the layout at a client size, the four tabs with the clip texts'
// rich edits shown only on "Clip Info", the panel's labels and values at
// their columns (drawn in memory and seen on the screen), paths shortened
// in the panel's font, the end-of-run summary and the device message.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "dialog_driver.h"
#include "screen_shot.h"
#include "scrivel/resource_ids.h"
#include "scrivel/summary_format.h"
#include "scrivel/summary_view.h"
#include "summary_doubles.h"
#include "window/gdi.h"

namespace {

using namespace scrivel;

const wchar_t* const kClipTexts[kClipTextCount] = {L"Evening News", L"Kestrune Crew", L"(c) 2026 Kestrune",
                                                   L"Local headlines", L"PG"};

// A child's rectangle in its parent's client coordinates.
RECT RectIn(HWND child) {
  RECT r;
  GetWindowRect(child, &r);
  // The two corners of the screen rectangle are mapped together as two POINTs into the parent's
  // client coordinates.
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Returns {left, top, width, height}; for example RECT{12, 5, 648, 165} gives {12, 5, 636, 160}.
std::vector<int> Box(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

// A live session from a session file, file output, the clip texts set.
void LoadSession(Fixture& f, const std::function<void(CSessionSettings&)>& more = {}) {
  // Set before loading because the stub's LoadSession copies this field into the record as the
  // output file name.
  f.encoder.output = L"C:\\out\\clip.mp4";
  f.encoder.loaded = [more](CSessionSettings& r) {
    for (int i = 0; i < kClipTextCount; ++i) {
      const std::wstring text = kClipTexts[i];
      r.SetClipText(static_cast<ClipTextIndex>(i), std::u16string(text.begin(), text.end()));
    }
    if (more) more(r);
  };
  // The stub ignores the session path. The assertion holds only if the view passes on the stub's
  // result of 1.
  ASSERT_EQ(f.view.LoadSessionFile(L"C:\\s.krs"), 1);
}

void SelectTab(Fixture& f, int tab) {
  HWND tabs = f.view.Item(kTabs);
  ASSERT_TRUE(dlgtest::ClickTab(tabs, tab));
  // Gives the tab notification up to 50 pumps, about 2.5 s, to reach the view. The following
  // asserts then require the view and its panel to agree on the tab.
  for (int i = 0; i < 50 && f.view.CurrentTab() != tab; ++i) Pump();
  ASSERT_EQ(f.view.CurrentTab(), tab);
  ASSERT_EQ(f.view.Panel().Tab(), tab);
}

// The panel as WM_PAINT draws it, read back from a memory bitmap.
struct Drawn {
  int width = 0, height = 0;
  std::vector<COLORREF> pixels;
  // Coordinates outside the image give CLR_INVALID, which Dark rejects, so scans may start left of
  // x = 0, as ExpectColumns does at x - 8.
  COLORREF At(int x, int y) const {
    return x < 0 || y < 0 || x >= width || y >= height ? CLR_INVALID : pixels[static_cast<size_t>(y * width + x)];
  }
};

// Paints the panel through its own Draw into a memory bitmap the size of its client area, then
// reads every pixel with GetPixel in row-major order, matching the index used in At.
Drawn Draw(CMySummaryPanel& panel) {
  RECT client;
  GetClientRect(panel.Handle(), &client);
  Drawn d;
  d.width = client.right;
  d.height = client.bottom;
  win::MemoryDC memory(nullptr, d.width, d.height);
  panel.Draw(memory.Get(), client);
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x) d.pixels.push_back(GetPixel(memory.Get(), x, y));
  return d;
}

// Dark means a channel sum under 300 of the possible 765. The white background sums to 765, and
// CLR_INVALID never counts.
bool Dark(COLORREF c) { return c != CLR_INVALID && GetRValue(c) + GetGValue(c) + GetBValue(c) < 300; }

// The first column holding text in the rows [top, top + rows) from x0 on,
// up to x1; -1 when none.
template <typename Image>
int FirstText(const Image& image, int x0, int x1, int top, int rows) {
  // Columns form the outer loop, so the result is the leftmost column that holds a dark pixel in
  // any of the rows.
  for (int x = x0; x < x1; ++x)
    for (int y = top; y < top + rows; ++y)
      if (Dark(image.At(x, y))) return x;
  return -1;
}

template <typename Image>
bool AnyText(const Image& image, const RECT& r) {
  // True when any pixel in the rectangle is dark, with the rectangle's bottom edge excluded.
  return FirstText(image, r.left, r.right, r.top, r.bottom - r.top) >= 0;
}

// The Encoding tab's eight columns with the English texts, each with the
// row unit that holds a value there in the test's session.
struct ColumnAt {
  const char* what;
  int x;
  int row;
};
// x is in pixels from the panel's left edge, and row is in row units of a sixth of the panel's
// height. Only the video actual and video unit columns hold their value in row 3.
const ColumnAt kColumns[] = {{"video codec", 10, 2},   {"video target", 90, 2},  {"video actual", 172, 3},
                             {"video unit", 224, 3},   {"audio codec", 312, 2},  {"audio target", 392, 2},
                             {"audio actual", 474, 2}, {"audio unit", 529, 2}};

// Each column's text starts at its x (within the glyph's side bearing),
// with nothing in the eight pixels before it.
template <typename Image>
void ExpectColumns(const Image& image, int r, int rows, int dx = 0, int dy = 0) {
  for (const ColumnAt& c : kColumns) {
    // dx and dy shift the expected positions into another image's coordinates; both callers leave
    // them at 0.
    const int x = c.x + dx, top = c.row * r + dy;
    // The scan runs from 8 pixels before the column to 40 after it. The first dark pixel must fall
    // in [x, x + 3]: with x = 90, text starting at 88 fails as too early and text at 95 fails as
    // too late.
    const int first = FirstText(image, x - 8, x + 40, top, rows);
    EXPECT_GE(first, x) << c.what;
    EXPECT_LE(first, x + 3) << c.what;
  }
}

TEST(SummaryFace, LayoutAtAClientSize) {
  struct Case {
    int scale;
    SIZE size;
    int panelTop;
  } const cases[] = {{1, {660, 200}, 27}, {1, {800, 262}, 27}, {2, {700, 241}, 30}};
  for (const Case& c : cases) {
    Fixture f(c.scale, c.size);
    ASSERT_TRUE(f.created);
    const int w = c.size.cx, h = c.size.cy;
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    // The tab control is inset 12 left and right and 5 from the top, and leaves 35 pixels below
    // it: 660 by 200 gives {12, 5, 636, 160}.
    EXPECT_EQ(Box(RectIn(f.view.Item(kTabs))), (std::vector<int>{12, 5, w - 24, h - 40}));
    // The panel sits at x 17 and is w - 35 wide and h - 70 high. Its top is 27 at scale 1 and 30
    // at scale 2: 660 by 200 gives {17, 27, 625, 130}.
    EXPECT_EQ(Box(RectIn(f.view.Item(kPanelId))), (std::vector<int>{17, c.panelTop, w - 35, h - 70}));
    const struct {
      UINT id;
      int x;
    } buttons[] = {{kButtonProperties, 12}, {kButtonPreview, w - 322}, {kButtonStart, w - 217}, {kButtonStop, w - 112}};
    // All four buttons are 100 by 25 at y = h - 30. The three on the right are spaced 105 apart;
    // at w = 660 they sit at x 338, 443 and 548.
    for (const auto& b : buttons) EXPECT_EQ(Box(RectIn(f.view.Item(b.id))), (std::vector<int>{b.x, h - 30, 100, 25})) << b.id;
    // Row unit by integer division: h = 200 gives 130 / 6 = 21, which places edit 1010 at y 2 * 21
    // + 12 = 54.
    const int q = (h - 70) / 6;
    const struct {
      UINT id;
      int rows;
    } edits[] = {{1010, 2}, {1011, 3}, {1012, 4}, {1009, 5}, {1006, 6}};
    // Each clip edit starts at x 125 and is 20 high, so at w = 660 it is 500 wide.
    for (const auto& e : edits)
      EXPECT_EQ(Box(RectIn(f.view.Item(e.id))), (std::vector<int>{125, e.rows * q + 12, w - 35 - 125, 20})) << e.id;
  }
}

TEST(SummaryFace, RefreshReadsTheDeviceListsOnceAndTheSourceEachTime) {
  Fixture f;
  ASSERT_TRUE(f.created);
  // The session names video device 1, which the view should choose before reading the capture.
  LoadSession(f, [](CSessionSettings& r) { r.videoDeviceIndex = 1; });
  const int reads = f.encoder.captureReads;
  EXPECT_GE(reads, 1);
  // Loading reads each list once, video and audio, so the count is 2.
  EXPECT_EQ(f.encoder.deviceLists, 2);
  f.view.Refresh();
  f.view.Refresh();
  // Each Refresh reads the live source's capture once more, so two refreshes add exactly 2.
  EXPECT_EQ(f.encoder.captureReads, reads + 2);
  EXPECT_EQ(f.encoder.chosen.back(), 1) << "the session's device is chosen before its capture is read";
  EXPECT_EQ(f.encoder.deviceLists, 2) << "the lists are read while they are empty only";
  EXPECT_TRUE(f.encoder.fileInfoPaths.empty());
  // A file source reads the file's facts instead.
  Fixture file;
  // A session with liveCapture 0 and an input file makes the view read the file's facts for that
  // path and never read a capture.
  LoadSession(file, [](CSessionSettings& r) {
    r.liveCapture = 0;
    r.SetInputFile(u"C:\\in\\clip.avi");
  });
  ASSERT_FALSE(file.encoder.fileInfoPaths.empty());
  EXPECT_EQ(file.encoder.fileInfoPaths.back(), L"C:\\in\\clip.avi");
  EXPECT_EQ(file.encoder.captureReads, 0);
}

TEST(SummaryFace, StartsOnEncodingAndTheClipTextsShowOnlyOnClipInfo) {
  Fixture f;
  ASSERT_TRUE(f.created);
  ShowWindow(f.frame.window, SW_SHOW);
  HWND tabs = f.view.Item(kTabs);
  std::vector<std::wstring> names;
  for (int i = 0; i < TabCtrl_GetItemCount(tabs); ++i) {
    wchar_t name[64] = {};
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = name;
    item.cchTextMax = 64;
    // The tab text is copied into the 64-character buffer named by the item.
    SendMessageW(tabs, TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Input", L"Clip Info", L"Encoding", L"Output"}));
  // Index 2 is "Encoding", the tab shown right after creation.
  EXPECT_EQ(TabCtrl_GetCurSel(tabs), 2);
  EXPECT_EQ(f.view.CurrentTab(), 2);
  EXPECT_EQ(f.view.Panel().Tab(), 2);
  // No clip edit is visible while a tab other than "Clip Info" is shown.
  for (UINT id : kClipEdits) EXPECT_FALSE(IsWindowVisible(f.view.Item(id))) << id;

  // Without a session "Clip Info" shows the edits empty.
  SelectTab(f, 1);
  for (UINT id : kClipEdits) {
    EXPECT_TRUE(IsWindowVisible(f.view.Item(id))) << id;
    EXPECT_EQ(dlgtest::Text(f.view.Item(id)), L"") << id;
  }
  LoadSession(f);
  // Each edit its own text: the record keeps title, author, copyright,
  // description, rating; the edits are 1010, 1011, 1012, 1006 and 1009.
  const std::pair<UINT, const wchar_t*> shown[] = {{1010, L"Evening News"},     {1011, L"Kestrune Crew"},
                                                   {1012, L"(c) 2026 Kestrune"}, {1006, L"Local headlines"},
                                                   {1009, L"PG"}};
  // Visits every tab in turn and ends on "Clip Info" again, checking that the edits hide and then
  // show once more.
  for (int tab : {0, 1, 2, 3, 1}) {
    SelectTab(f, tab);
    for (const auto& [id, text] : shown) {
      // IsWindowVisible returns a BOOL, so it is turned into a bool before being compared with tab
      // == 1.
      EXPECT_EQ(IsWindowVisible(f.view.Item(id)) != FALSE, tab == 1) << tab << " " << id;
      if (tab == 1) {
        EXPECT_EQ(dlgtest::Text(f.view.Item(id)), text) << id;
      }
    }
  }
}

TEST(SummaryFace, WithoutASessionOnlyLabelsAndHeadersAreDrawn) {
  Fixture f(1, SIZE{700, 240});
  ASSERT_TRUE(f.created);
  CMySummaryPanel& panel = f.view.Panel();
  struct Case {
    int tab;
    // left and right are pixels, while top and bottom are row units that the rows lambda
    // multiplies by the row height.
    RECT labels;  // where the labels are, by row units: left, first row, right, last row + 1
    RECT values;  // where the values would be
  } const cases[] = {
      {CMySummaryPanel::kInput, {0, 1, 121, 6}, {130, 1, 600, 6}},
      {CMySummaryPanel::kEncoding, {0, 1, 600, 2}, {0, 2, 600, 6}},
      {CMySummaryPanel::kOutput, {0, 1, 121, 5}, {140, 1, 600, 5}},
  };
  for (const Case& c : cases) {
    panel.SetTab(c.tab);
    const Drawn empty = Draw(panel);
    // At 700 by 240 the panel is 170 high, so r is 28. The rows lambda then turns {130, 1, 600, 6}
    // into pixels {130, 28, 600, 168}.
    const int r = empty.height / 6;
    auto rows = [r](const RECT& box) { return RECT{box.left, box.top * r, box.right, box.bottom * r}; };
    EXPECT_TRUE(AnyText(empty, rows(c.labels))) << c.tab;
    // Before any session the value areas hold no dark pixel at all.
    EXPECT_FALSE(AnyText(empty, rows(c.values))) << c.tab;
  }
  // With a session the same places hold values.
  LoadSession(f);
  for (const Case& c : cases) {
    panel.SetTab(c.tab);
    const Drawn full = Draw(panel);
    const int r = full.height / 6;
    // After loading, the very areas that were blank must hold text on each tab.
    EXPECT_TRUE(AnyText(full, RECT{c.values.left, c.values.top * r, c.values.right, c.values.bottom * r})) << c.tab;
  }
}

TEST(SummaryFace, EncodingValuesStandAtTheColumnsOnTheScreenToo) {
  Fixture f(1, SIZE{700, 240});
  ASSERT_TRUE(f.created);
  // One video target row set and an AMR entry; a run measured 23040 bit/s
  // at 7.5 frames/s and 4750 bit/s of audio, and goes on.
  LoadSession(f, [](CSessionSettings& r) { r.baseBitRate = 23040; });
  // The run figures the view reads through RunFigures, written into the stub before UpdateRecord
  // pulls them in.
  f.encoder.figures.numbers[RunSummary::kVideoBitRate] = 23040;
  f.encoder.figures.numbers[RunSummary::kVideoFrameRate] = 7.5;
  f.encoder.figures.numbers[RunSummary::kAudioBitRate] = 4750;
  f.encoder.busy = true;
  // Pulls the session and the run figures into the panel's values before it is drawn.
  f.view.UpdateRecord();
  const Drawn drawn = Draw(f.view.Panel());
  const int r = drawn.height / 6;
  // The scan covers the top two thirds of each row unit; with r = 28 that is 18 rows.
  ExpectColumns(drawn, r, r * 2 / 3);

  // Seen on the screen: the same columns, and the panel exactly as drawn.
  HWND frame = f.frame.window;
  // The frame is shown at 760 by 320 so the 700 by 240 view fits inside it on the screen.
  SetWindowPos(frame, HWND_TOP, 0, 0, 760, 320, SWP_SHOWWINDOW);
  MoveWindow(f.view.Handle(), 0, 0, 700, 240, TRUE);
  // Laid out at the same size as before, so the panel on the screen has the same size as the drawn
  // image.
  f.view.Layout(700, 240);
  UpdateWindow(frame);
  Pump();
  RECT onScreen;
  GetWindowRect(f.view.Panel().Handle(), &onScreen);
  const dlgtest::Grab shot = dlgtest::ScreenShot(onScreen, dlgtest::TestFolder() + "scrivel-summary-panel.png");
  // When the grab is incomplete the screen checks are skipped; the in-memory column checks above
  // have already run.
  if (!shot.Complete()) GTEST_SKIP() << "no screen to grab";
  ExpectColumns(shot, r, r * 2 / 3);
  // Both images start at the panel's top-left corner, so each pixel is compared with its twin
  // under dlgtest::Near, and any mismatch counts.
  int differ = 0;
  for (int y = 0; y < drawn.height; ++y)
    for (int x = 0; x < drawn.width; ++x) differ += dlgtest::Near(shot.At(x, y), drawn.At(x, y)) ? 0 : 1;
  EXPECT_EQ(differ, 0);
}

TEST(SummaryFace, ScreenshotsOfTheFourTabs) {
  Fixture f(1, SIZE{700, 240});
  ASSERT_TRUE(f.created);
  LoadSession(f);
  HWND frame = f.frame.window;
  SetWindowPos(frame, HWND_TOP, 0, 0, 760, 320, SWP_SHOWWINDOW);
  MoveWindow(f.view.Handle(), 0, 0, 700, 240, TRUE);
  f.view.Layout(700, 240);
  RECT view;
  // The grab covers the whole view. Edits and panel are located with RectIn, and the panel-local
  // drawing is shifted by the panel's position to line up with the grab.
  GetWindowRect(f.view.Handle(), &view);
  const char* names[] = {"input", "clipinfo", "encoding", "output"};
  for (int tab : {0, 1, 2, 3}) {
    SelectTab(f, tab);
    UpdateWindow(frame);
    Pump();
    const dlgtest::Grab shot =
        dlgtest::ScreenShot(view, dlgtest::TestFolder() + "scrivel-summary-" + names[tab] + ".png");
    if (!shot.Complete()) GTEST_SKIP() << "no screen to grab";
    // The rich edits' rectangles show their texts on "Clip Info"; on the
    // other tabs the panel shows there exactly what it draws.
    const Drawn drawn = Draw(f.view.Panel());
    const RECT panel = RectIn(f.view.Panel().Handle());
    for (UINT id : kClipEdits) {
      const RECT edit = RectIn(f.view.Item(id));
      if (tab == 1) {
        // On "Clip Info" only the first 60 pixels of each edit are searched for text, which is
        // enough for even the shortest text, "PG".
        EXPECT_TRUE(AnyText(shot, RECT{edit.left, edit.top, edit.left + 60, edit.bottom})) << id;
        continue;
      }
      int differ = 0;
      for (int y = edit.top; y < edit.bottom; ++y)
        for (int x = edit.left; x < edit.right; ++x)
          differ += dlgtest::Near(shot.At(x, y), drawn.At(x - panel.left, y - panel.top)) ? 0 : 1;
      // Off "Clip Info" the hidden edits must leave no trace: every pixel inside their rectangles
      // matches what the panel draws at that place.
      EXPECT_EQ(differ, 0) << names[tab] << " " << id;
    }
  }
}

TEST(SummaryFace, LongPathsAreShortenedWithinTheWidthInThePanelsFont) {
  Fixture f(1, SIZE{660, 200});
  ASSERT_TRUE(f.created);
  // The path is far wider than the panel and ends in "take 14.avi", 11 characters long, which the
  // shortened forms must keep.
  const std::wstring path =
      L"C:\\Documents and Settings\\editor\\My Clips\\2026\\December\\evening news\\studio two\\"
      L"archive of the whole season\\week fifty\\take 14.avi";
  LoadSession(f, [&](CSessionSettings& r) {
    r.liveCapture = 0;
    r.fileHasAudio = r.fileHasVideo = 1;
    r.SetInputFile(std::u16string(path.begin(), path.end()));
    r.SetOutputFileName(std::u16string(path.begin(), path.end()));
  });
  CMySummaryPanel& panel = f.view.Panel();
  // The panel's accessors return the full path; only the Short fields of its values are shortened.
  EXPECT_EQ(panel.GetVideoSource(), path);
  EXPECT_EQ(panel.GetDestination(), path);
  RECT client;
  GetClientRect(panel.Handle(), &client);
  HDC dc = GetDC(panel.Handle());
  // Text is measured in the view's font, which the test treats as matching the panel's label font.
  // The previous font is restored before the DC is released.
  HGDIOBJ old = SelectObject(dc, f.view.ViewFont());  // the label font's twin
  auto width = [dc](const std::u16string& text) {
    SIZE size = {};
    GetTextExtentPoint32W(dc, reinterpret_cast<const wchar_t*>(text.c_str()), static_cast<int>(text.size()), &size);
    return static_cast<int>(size.cx);
  };
  const SummaryValues& v = panel.Values();
  const struct {
    const char* what;
    std::u16string shortened;
    int within;
  } cases[] = {{"video source", v.VideoSourceShort, client.right * 9 / 10},
               {"audio source", v.AudioSourceShort, client.right * 9 / 10},
               {"destination", v.DestinationShort, client.right}};
  // Each source must fit in nine tenths of the client width and the destination in the full width.
  // Every form must contain "...", be wider than half its limit and end with the file name.
  for (const auto& c : cases) {
    EXPECT_NE(c.shortened.find(u"..."), std::u16string::npos) << c.what;
    EXPECT_LE(width(c.shortened), c.within) << c.what;
    EXPECT_GT(width(c.shortened), c.within / 2) << c.what << ": no more than needed";
    EXPECT_EQ(c.shortened.substr(c.shortened.size() - 11), u"take 14.avi") << c.what;
  }
  SelectObject(dc, old);
  ReleaseDC(panel.Handle(), dc);
}

TEST(SummaryFace, EncodingSummarySaysStoppedOnlyAfterStop) {
  Fixture f;
  ASSERT_TRUE(f.created);
  // Audio device 1 makes the summary name "Microphone", the stub's second audio name.
  LoadSession(f, [](CSessionSettings& r) { r.audioDeviceIndex = 1; });
  // The last entry is the note passed as the third argument of both summary calls below.
  const std::vector<std::wstring> common = {L"Video:", L"Camera A", L"Audio:", L"Microphone", L"Archive:",
                                            L"C:\\out\\clip.mp4", L"Encoded Size:", L"100 KB", L"Encoded Time:",
                                            L"00:01:30", L"The maximum size 100 KB was reached."};
  struct Case {
    const char* what;
    UINT button;
    std::wstring status, shown;
  } const cases[] = {
      {"stopped", kButtonStop, L"Encoding Stopped", L"Encoding Stopped"},
      {"ended by itself", kButtonStart, L"", L"Scrivel has successfully encoded your session."},
  };
  for (const Case& c : cases) {
    // Clicks Stop or Start through the view's WM_COMMAND handling. Only Stop adds "Encoding
    // Stopped" to the texts; after Start the status text is empty, while the box shows the success
    // sentence.
    SendMessageW(f.view.Handle(), WM_COMMAND, MAKEWPARAM(c.button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(f.view.Item(c.button)));
    std::vector<std::wstring> texts = common;
    texts.push_back(c.status);
    // 100 and 90 appear as "100 KB" and "00:01:30": 90 seconds is 1 minute 30.
    EXPECT_EQ(f.view.EncodingSummaryTexts(100, 90, common.back()), texts) << c.what;
    std::wstring status, size, time, video;
    // Runs beside ShowEncodingSummary, waiting up to 10 s for the box, copying its texts and
    // pressing OK. If the box never appears, the strings stay empty and the expectations below
    // fail.
    dlgtest::Script script([&] {
      HWND dialog = dlgtest::WaitForWindow(L"Encoding Successful", 10000);
      if (!dialog) return;
      status = dlgtest::Text(dialog, kSummaryStatus);
      video = dlgtest::Text(dialog, 1179);
      size = dlgtest::Text(dialog, 1176);
      time = dlgtest::Text(dialog, 1174);
      dlgtest::Press(dialog, IDOK);
      dlgtest::WaitUntilGone(dialog);
    });
    f.view.ShowEncodingSummary(100, 90, common.back());
    script.Join();
    EXPECT_EQ(status, c.shown) << c.what;
    EXPECT_EQ(std::vector<std::wstring>({video, size, time}),
              std::vector<std::wstring>({L"Camera A", L"100 KB", L"00:01:30"}))
        << c.what;
  }
}

// The end box lists as inputs only what the run coded: a sound-only run of a
// file with pictures listed the file under "Video:".
TEST(SummaryFace, EncodingSummaryListsOnlyTheCodedInputs) {
  const std::wstring file = L"C:\\in\\talk.avi";
  struct Case {
    int32_t streamOut;
    const wchar_t* video;
    const wchar_t* audio;
  } const cases[] = {{1, L"None", file.c_str()}, {2, file.c_str(), L"None"}, {3, file.c_str(), file.c_str()}};
  // streamOut 1 lists the file under audio only, 2 under video only and 3 under both, even though
  // the file has pictures and sound in every case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.streamOut);
    Fixture f;
    ASSERT_TRUE(f.created);
    LoadSession(f, [&](CSessionSettings& r) {
      r.liveCapture = 0;
      r.streamOut = c.streamOut;
      r.fileHasAudio = r.fileHasVideo = 1;
      r.SetInputFile(std::u16string(file.begin(), file.end()));
    });
    std::wstring video, audio;
    dlgtest::Script script([&] {
      HWND dialog = dlgtest::WaitForWindow(L"Encoding Successful", 10000);
      if (!dialog) return;
      video = dlgtest::Text(dialog, 1179);
      audio = dlgtest::Text(dialog, 1175);
      dlgtest::Press(dialog, IDOK);
      dlgtest::WaitUntilGone(dialog);
    });
    // An empty note, since only the input controls are read.
    f.view.ShowEncodingSummary(100, 90, L"");
    script.Join();
    EXPECT_EQ(video, c.video);
    EXPECT_EQ(audio, c.audio);
  }
}

TEST(SummaryFace, VideoDeviceInUseIsNamed) {
  Fixture f;
  ASSERT_TRUE(f.created);
  LoadSession(f, [](CSessionSettings& r) { r.videoDeviceIndex = 1; });
  std::wstring text;
  dlgtest::Script script([&] {
    // Found by its title; the test then reads the message text and closes the box with OK.
    HWND box = dlgtest::WaitForWindow(L"Video device not available", 10000);
    if (!box) return;
    text = dlgtest::MessageText(box);
    dlgtest::Press(box, IDOK);
    dlgtest::WaitUntilGone(box);
  });
  // With video device 1 chosen, the message names "Camera B", the stub's second video name.
  f.view.VideoDeviceUnavailable();
  script.Join();
  EXPECT_EQ(text,
            L"The video device Camera B is not available.  Please close any applications that may be using this "
            L"device and try again.");
}

}  // namespace
