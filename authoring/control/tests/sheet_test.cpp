// The settings sheet of the control, driven as a user would with the
// dialog layer's driver while ShowPropDlgEx runs it: the start page rule,
// help from the sheet, and Cancel that keeps the control's settings. The
// control is the test program's own copy in Wine's AtlAxWin host, over
// the media engine's double registered in this test's prefix.
#include "sheet_testing.h"

namespace {

const auto* const kRegistration = testing::AddGlobalTestEnvironment(new DoubleRegistration);

TEST_F(SheetTest, StartCodesOpenTheirPageAndOtherCodesWhereTheLastRunOpened) {
  const struct {
    int code;
    int page;       // the top-level tab
    int embedded;   // the Profile page's tab, -1 when it is not shown
  } runs[] = {
      {0, 0, -1},  // first run: Input
      {5, 2, 2},   // Profile on Setting
      {7, 2, 2},
      {2, 1, -1},
      {0, 1, -1},
      {3, 2, 0},
      {6, 3, -1},
      {7, 3, -1},
      {4, 2, 1},
      {1, 0, -1},
  };
  Start();
  for (const auto& run : runs) {
    SCOPED_TRACE(run.code);
    int page = -1, embedded = -1;
    std::wstring embeddedCaption;
    const HRESULT hr = Open(run.code, [&](HWND w) {
      page = CurrentTab(GetDlgItem(w, kTabsId));
      HWND inner = dlgtest::Find(w, kEmbeddedSheetId);
      if (inner && IsWindowVisible(inner)) {
        embedded = CurrentTab(GetDlgItem(inner, kTabsId));
        embeddedCaption = TabText(GetDlgItem(inner, kTabsId), embedded);
      }
      EXPECT_TRUE(dlgtest::Press(w, IDCANCEL));
    });
    EXPECT_EQ(static_cast<uint32_t>(hr), 0x800A0425u) << "Cancel";
    EXPECT_EQ(page, run.page);
    EXPECT_EQ(embedded, run.embedded);
    if (run.code == 5) {
      EXPECT_EQ(embeddedCaption, L"Setting");
    }
  }
}

TEST_F(SheetTest, F1WithNothingFocusedAsksTheHostForHelpWithId0) {
  Start();
  Open(2, [&](HWND w) {
    EXPECT_TRUE(ClearFocus(w));
    // The key is handled before the click: one queue, in order.
    dlgtest::Key(w, VK_F1);
    EXPECT_TRUE(dlgtest::Press(w, IDCANCEL));
  });
  EXPECT_EQ(sink_.events, (std::vector<E>{E{13, {L"1", L"0", L""}}, KRError(0x800A0425, L"Cannot display properties pages")}));
}

TEST_F(SheetTest, TheSheetOnItsFirstPage) {
  Start();
  RECT sheetRect = {}, page = {};
  dlgtest::Grab shot;
  Open(0, [&](HWND w) {
    GetWindowRect(w, &sheetRect);
    GetWindowRect(PageWindow(w), &page);
    shot = dlgtest::ScreenShot(sheetRect, dlgtest::TestFolder() + "ctlvane-sheet.png");  // the artefact
    EXPECT_TRUE(dlgtest::Press(w, IDCANCEL));
  });
  ASSERT_TRUE(shot.Complete());
  // The page lies on the dialog face below its tab; the sheet is no blank.
  const COLORREF face = GetSysColor(COLOR_3DFACE);
  EXPECT_TRUE(dlgtest::Near(shot.At(page.right - 4 - sheetRect.left, page.bottom - 4 - sheetRect.top), face));
  EXPECT_GT(page.top, sheetRect.top + 20) << "tabs above the page";
}

}  // namespace
