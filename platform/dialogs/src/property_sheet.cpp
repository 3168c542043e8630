/*
 * Builds a tabbed property sheet in a window of its own class, either as a modal popup with OK and
 * Cancel buttons or as an embedded child with its tabs at the bottom. Build creates the sheet, a
 * tab strip labelled from each page's caption, and the active page from its template. It then
 * reads every page template's size, converts it in that page's dialog units, and lays the sheet
 * out around the largest one. Tab changes go through LeaveActivePage, where the shown page may
 * refuse with OnKillActive, and then through ShowPage, which creates pages the first time they are
 * shown. DoModal disables the owner, runs a loop until EndSheet sets ended_, then destroys the
 * sheet.
 */
#include "dialogs/property_sheet.h"

#include <algorithm>

#include "window/gdi.h"

namespace dlg {

namespace {

const wchar_t kSheetClass[] = L"KrPropertySheet";
constexpr UINT kTabsId = 0x3020;
constexpr int kMargin = 7, kButtonWidth = 75, kButtonHeight = 23, kButtonGap = 6;

// What the sheet needs of a page's template before the page has a window:
// its size in dialog units and its caption.
struct TemplateFacts {
  bool found = false;
  int cx = 0, cy = 0;
  std::wstring caption;
};

// Walks the raw dialog resource as WORDs; a missing or short resource (the extended form's size is
// at words 11 and 12, so 13 words are needed) leaves found false and the size at 0 by 0.
TemplateFacts ReadTemplate(HINSTANCE module, UINT id) {
  TemplateFacts facts;
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5));  // RT_DIALOG
  HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
  const auto* words = loaded ? static_cast<const WORD*>(LockResource(loaded)) : nullptr;
  const size_t count = resource ? SizeofResource(module, resource) / sizeof(WORD) : 0;
  if (!words || count < 13) return facts;
  // DLGTEMPLATEEX starts with version 1 and 0xFFFF; the old form has the
  // size at words 7 and 8 and its strings from word 9.
  const bool extended = words[0] == 1 && words[1] == 0xFFFF;
  size_t at = extended ? 11 : 7;
  // Template sizes are signed 16-bit values, so the cast keeps their sign.
  facts.cx = static_cast<short>(words[at]);
  facts.cy = static_cast<short>(words[at + 1]);
  at += 2;
  // A field that starts with 0xFFFF holds one ordinal word after the marker, so it takes two
  // words; otherwise a string is skipped past its zero.
  for (int skip = 0; skip < 2 && at < count; ++skip) {  // menu, window class
    if (words[at] == 0xFFFF)
      at += 2;
    else
      while (at < count && words[at++] != 0) {}
  }
  while (at < count && words[at] != 0) facts.caption.push_back(static_cast<wchar_t>(words[at++]));
  // found is true only when the caption's closing zero lies inside the resource; a cut-off caption
  // keeps the characters read so far.
  facts.found = at < count;
  return facts;
}

void SetFontOn(HWND window, HFONT font) {
  if (window) SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

}  // namespace

PropertyPage::PropertyPage(HINSTANCE module, UINT templateId, UINT captionId)
    : DialogBase(module, templateId), captionId_(captionId) {}

// A caption string resource takes precedence; with captionId_ zero, the template's own caption is
// used, which is empty if the template can't be read.
std::wstring PropertyPage::Caption() const {
  if (captionId_) return win::LoadText(Module(), captionId_);
  return ReadTemplate(Module(), TemplateId()).caption;
}

// The click goes to the page's top-level window, with that window's control of the same id as the
// sender, as if the user had pressed it there.
void PropertyPage::PressSheetButton(int id) {
  HWND root = GetAncestor(Handle(), GA_ROOT);
  SendMessageW(root, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(root, id)));
}

PropSheet::PropSheet() : PropSheet(std::wstring()) {}

PropSheet::PropSheet(std::wstring caption) : caption_(std::move(caption)) {
  // Fills the whole client area with the dialog face colour and returns 1, so no further erasing
  // is done.
  On(WM_ERASEBKGND, [this](WPARAM w, LPARAM) -> LRESULT {
    RECT r;
    GetClientRect(Handle(), &r);
    FillRect(reinterpret_cast<HDC>(w), &r, GetSysColorBrush(COLOR_3DFACE));
    return 1;
  });
  // Only notifications from the sheet's own tab strip are handled; all others return 0.
  On(WM_NOTIFY, [this](WPARAM, LPARAM l) -> LRESULT {
    LRESULT result = 0;
    const auto* header = reinterpret_cast<const NMHDR*>(l);
    if (header->hwndFrom == tabs_) OnTabNotify(*header, &result);
    return result;
  });
  On(WM_COMMAND, [this](WPARAM w, LPARAM) -> LRESULT {
    // An embedded sheet has no OK or Cancel buttons, so its commands are ignored here.
    if (embedded_) return 0;
    switch (LOWORD(w)) {
      case IDOK: OnOK(); break;
      case IDCANCEL: OnCancel(); break;
      case kHelpCommand: OnHelp(DialogBase::FocusedId()); break;
      default: break;
    }
    return 0;
  });
  On(WM_CLOSE, [this](WPARAM, LPARAM) -> LRESULT {
    if (!embedded_) OnCancel();
    return 0;
  });
  // Enter with no default button of a page's own presses OK.
  On(DM_GETDEFID, [this](WPARAM, LPARAM) -> LRESULT { return embedded_ ? 0 : MAKELONG(IDOK, DC_HASDEFID); });
  // The next opening starts where this one started.
  On(WM_DESTROY, [this](WPARAM, LPARAM) -> LRESULT {
    // With tabs_ null, SetActivePage only stores an index and AddPage adds no tab until the next
    // Build.
    tabs_ = nullptr;
    active_ = start_;
    return 0;
  });
}

void PropSheet::AddPage(PropertyPage* page) {
  // Before Build the page only joins the list and Build labels its tab later; after Build its tab
  // goes at the end, matching its index in pages_.
  page->sheet_ = this;
  pages_.push_back(page);
  if (tabs_) {
    std::wstring caption = page->Caption();
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    // pszText points into the local string, which outlives the synchronous SendMessageW.
    item.pszText = caption.data();
    SendMessageW(tabs_, TCM_INSERTITEMW, pages_.size() - 1, reinterpret_cast<LPARAM>(&item));
  }
}

void PropSheet::SetControlFont(HFONT font) {
  font_ = font;
  if (!Handle()) return;
  // A null font_ selects the stock GUI font. Before the window exists, only font_ is stored; Build
  // applies it.
  HFONT use = font_ ? font_ : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  SetFontOn(tabs_, use);
  SetFontOn(GetDlgItem(Handle(), IDOK), use);
  SetFontOn(GetDlgItem(Handle(), IDCANCEL), use);
}

RECT PropSheet::PageArea() const {
  RECT area = {0, 0, 0, 0};
  // Before Build or after WM_DESTROY, the area is all zeros.
  if (!tabs_) return area;
  GetClientRect(tabs_, &area);
  // FALSE shrinks the strip's client rectangle to its display area, which excludes the tabs.
  SendMessageW(tabs_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  MapWindowPoints(tabs_, Handle(), reinterpret_cast<POINT*>(&area), 2);
  return area;
}

bool PropSheet::Build(HWND parent, const RECT& rect, bool embedded, UINT id) {
  // A sheet with no pages is never created.
  if (pages_.empty()) return false;
  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  embedded_ = embedded;
  // An index set before opening is clamped to the pages there are: 5 with three pages becomes 2.
  active_ = std::clamp(active_, 0, static_cast<int>(pages_.size()) - 1);
  start_ = active_;
  const bool made =
      embedded ? Create(kSheetClass, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, parent,
                        rect, L"", id)
               : Create(kSheetClass, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN,
                        WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, parent, RECT{0, 0, 200, 200}, caption_.c_str());
  if (!made) return false;
  RECT client;
  GetClientRect(Handle(), &client);
  // Pages lie over the tab strip's display area; the strip must not paint
  // over them.
  tabs_ = CreateWindowExW(0, WC_TABCONTROLW, L"",
                          WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS | TCS_SINGLELINE | (embedded ? TCS_BOTTOM : 0),
                          0, 0, client.right, client.bottom, Handle(), reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kTabsId)),
                          GetModuleHandleW(nullptr), nullptr);
  if (!tabs_) return false;
  if (!embedded) {
    CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, kButtonWidth,
                    kButtonHeight, Handle(), reinterpret_cast<HMENU>(static_cast<UINT_PTR>(IDOK)), GetModuleHandleW(nullptr), nullptr);
    CreateWindowExW(0, L"BUTTON", L"Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, kButtonWidth,
                    kButtonHeight, Handle(), reinterpret_cast<HMENU>(static_cast<UINT_PTR>(IDCANCEL)), GetModuleHandleW(nullptr), nullptr);
  }
  // Runs after the buttons exist, so they get the font too.
  SetControlFont(font_);
  for (size_t i = 0; i < pages_.size(); ++i) {
    std::wstring caption = pages_[i]->Caption();
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = caption.data();
    SendMessageW(tabs_, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
  }
  // The first page's window gives the dialog units of every template.
  PropertyPage* first = pages_[static_cast<size_t>(active_)];
  if (!first->CreateWindowFromTemplate(Handle())) return false;
  page_ = {0, 0};
  for (PropertyPage* page : pages_) {
    // An unreadable template counts as 0 by 0. Width and height are maximised separately: pages of
    // 200x120 and 180x150 units give a page area as wide as the first and as tall as the second.
    TemplateFacts facts = ReadTemplate(page->Module(), page->TemplateId());
    RECT size = {0, 0, facts.cx, facts.cy};
    MapDialogRect(first->Handle(), &size);
    page_.cx = std::max(page_.cx, size.right);
    page_.cy = std::max(page_.cy, size.bottom);
  }
  Layout();
  SendMessageW(tabs_, TCM_SETCURSEL, static_cast<WPARAM>(active_), 0);
  return ShowPage(active_);
}

void PropSheet::Layout() {
  if (embedded_) {
    // The strip holds its largest page, however large the window it lies
    // in: stretched, it left its pages in a corner above an empty field.
    RECT client;
    GetClientRect(Handle(), &client);
    RECT strip = {0, 0, page_.cx, page_.cy};
    // TRUE grows the page size into the size of the whole strip, tabs included.
    SendMessageW(tabs_, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&strip));
    // The strip never exceeds the client area it was given; the sheet then shrinks to the strip.
    const int width = std::min(client.right, strip.right - strip.left);
    const int height = std::min(client.bottom, strip.bottom - strip.top);
    SetWindowPos(tabs_, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(Handle(), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  RECT strip = {0, 0, page_.cx, page_.cy};
  SendMessageW(tabs_, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&strip));
  const int stripWidth = strip.right - strip.left, stripHeight = strip.bottom - strip.top;
  // With a 300x250 strip: width 314, buttonsTop 7+250+7=264, height 264+23+7=294.
  const int width = stripWidth + 2 * kMargin;
  const int buttonsTop = kMargin + stripHeight + kMargin;
  const int height = buttonsTop + kButtonHeight + kMargin;
  SetWindowPos(tabs_, nullptr, kMargin, kMargin, stripWidth, stripHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  // Cancel is right-aligned at 314-7-75=232, and OK sits 6 pixels to its left at 314-7-150-6=151.
  SetWindowPos(GetDlgItem(Handle(), IDCANCEL), nullptr, width - kMargin - kButtonWidth, buttonsTop, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(GetDlgItem(Handle(), IDOK), nullptr, width - kMargin - 2 * kButtonWidth - kButtonGap, buttonsTop, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Turns the client size into an outer size for the current styles, so the client area comes out
  // exactly width by height.
  RECT frame = {0, 0, width, height};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(Handle(), GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(Handle(), GWL_EXSTYLE)));
  SetWindowPos(Handle(), nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool PropSheet::ShowPage(int index) {
  PropertyPage* page = Page(static_cast<size_t>(index));
  if (!page) return false;
  // A page's window is created the first time the page is shown.
  if (!page->Handle() && !page->CreateWindowFromTemplate(Handle())) return false;
  PropertyPage* previous = ActivePage();
  active_ = index;
  SendMessageW(tabs_, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  RECT area = PageArea();
  // The new page is raised and shown before the previous one is hidden, so the page area is never
  // left empty.
  SetWindowPos(page->Handle(), HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
               SWP_NOACTIVATE);
  page->OnSetActive();
  ShowWindow(page->Handle(), SW_SHOW);
  if (previous && previous != page && previous->Handle()) ShowWindow(previous->Handle(), SW_HIDE);
  return true;
}

bool PropSheet::LeaveActivePage() {
  PropertyPage* page = ActivePage();
  // With no active page, or one whose window was never created, there is nothing to leave and the
  // answer is true.
  return !page || !page->Handle() || page->OnKillActive();
}

bool PropSheet::SetActivePage(int index) {
  // Before Build, the index is only recorded, and Build clamps it.
  if (index < 0 || static_cast<size_t>(index) >= pages_.size()) return false;
  if (!tabs_) {
    active_ = index;
    return true;
  }
  PropertyPage* page = ActivePage();
  // Choosing the page already shown returns true without asking it to leave.
  if (index == active_ && page && page->Handle() && IsWindowVisible(page->Handle())) return true;
  if (!LeaveActivePage()) {
    // After a refusal, the strip's selection is put back on the page that stays.
    SendMessageW(tabs_, TCM_SETCURSEL, static_cast<WPARAM>(active_), 0);
    return false;
  }
  return ShowPage(index);
}

void PropSheet::OnTabNotify(const NMHDR& header, LRESULT* result) {
  switch (header.code) {
    case TCN_SELCHANGING:
      *result = LeaveActivePage() ? FALSE : TRUE;  // TRUE keeps the tab
      break;
    case TCN_SELCHANGE:
      // Reads the newly selected tab and shows its page.
      ShowPage(static_cast<int>(SendMessageW(tabs_, TCM_GETCURSEL, 0, 0)));
      break;
    default:
      break;
  }
}

bool PropSheet::CreateEmbedded(HWND parent, const RECT& rect, UINT id) { return Build(parent, rect, true, id); }

INT_PTR PropSheet::DoModal(HWND owner) {
  // Returns -1 while a modal run is in progress or while the sheet already has a window, such as
  // an embedded one.
  if (running_ || Handle()) return -1;
  HWND top = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
  // Only an owner that was enabled is re-enabled afterwards, so an owner that was already disabled
  // stays disabled.
  const bool ownerWasEnabled = top && IsWindowEnabled(top);
  ended_ = false;
  // The result stays IDCANCEL unless EndSheet sets another.
  result_ = IDCANCEL;
  running_ = true;
  if (ownerWasEnabled) EnableWindow(top, FALSE);
  if (Build(top, RECT{}, false, 0)) {
    CenterWindow(Handle(), top);
    ShowWindow(Handle(), SW_SHOW);
    // The first control of the page takes the focus, as in a dialog.
    HWND first = GetNextDlgTabItem(ActivePage()->Handle(), nullptr, FALSE);
    SetFocus(first ? first : tabs_);
    RunModalLoop(Handle(), &ended_);
  } else {
    result_ = -1;
  }
  // The owner is enabled and reactivated before the sheet is destroyed, so activation returns to
  // it.
  if (ownerWasEnabled) EnableWindow(top, TRUE);
  if (Handle()) {
    if (top && GetActiveWindow() == Handle()) SetActiveWindow(top);
    Destroy();
  }
  running_ = false;
  return result_;
}

void PropSheet::OnOK() {
  // A page that refuses to be left keeps the sheet open. Otherwise each page that has a window
  // gets OnOK; pages never shown get nothing.
  if (!LeaveActivePage()) return;
  for (PropertyPage* page : pages_)
    if (page->Handle()) page->OnOK();
  EndSheet(IDOK);
}

void PropSheet::OnCancel() {
  // Cancel can't be refused; each created page is told, then the sheet ends.
  for (PropertyPage* page : pages_)
    if (page->Handle()) page->OnCancel();
  EndSheet(IDCANCEL);
}

void PropSheet::EndSheet(INT_PTR result) {
  result_ = result;
  ended_ = true;
  // WM_NULL wakes a loop waiting for messages, so it sees ended_ without waiting for other input.
  if (Handle()) PostMessageW(Handle(), WM_NULL, 0, 0);
}

}  // namespace dlg
