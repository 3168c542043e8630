/*
 * Builds the control's skinned status panel, its mouse-forwarding overlay and the Output page's
 * file-name check. Each panel child derives from SkinChild, which paints it off-screen through the
 * child's Paint and passes right clicks on to the parent. CMyHintWnd creates the caption, the
 * progress bar and the button bar as siblings inside the control, and Layout stacks the ones that
 * are shown. The button bar follows the caption state through SetState, which SetMode and
 * SetVisibility call again after they change the bar. The overlay subclasses a static window,
 * finds its object through a window property, and sends each mouse message to its target as a
 * pointer to a shifted point.
 */
#include "widgets.h"

#include <algorithm>

#include "atl/module.h"
#include "dialogs/dialog.h"
#include "scrivel/locale_rules.h"
#include "text.h"
#include "window/gdi.h"

namespace ctlface {

namespace {

// The instance handle used for every bitmap, string and child window created in this file.
HINSTANCE Module() { return atl::CurrentModule().Instance(); }

constexpr wchar_t kChildClass[] = L"KRActiveSkinChild";
constexpr wchar_t kOverlayProperty[] = L"KRActiveOverlay";
constexpr COLORREF kLabelGround = RGB(206, 206, 206);

// Converts the child's screen rectangle to the parent's client coordinates by mapping its two
// corners as two POINTs, which relies on RECT's left, top, right, bottom layout.
RECT ChildRect(HWND child, HWND parent) {
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// GetLocaleInfoW counts the terminating null, so n > 1 means at least one character. On failure
// (0) or an empty separator (1) the colon is used instead.
std::u16string TimeSeparator() {
  wchar_t text[8] = {};
  const int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIME, text, 8);
  return n > 1 ? U16(text) : u":";
}

}  // namespace

// A failed load leaves bitmap_ null and size_ zero, and Draw and Stretch then draw nothing.
SkinBitmap::SkinBitmap(UINT id)
    : bitmap_(static_cast<HBITMAP>(LoadImageW(Module(), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, 0))) {
  BITMAP info = {};
  if (bitmap_ && GetObjectW(bitmap_, sizeof info, &info)) size_ = {info.bmWidth, info.bmHeight};
}

SkinBitmap::~SkinBitmap() {
  if (bitmap_) DeleteObject(bitmap_);
}

void SkinBitmap::Draw(HDC dc, int x, int y) const {
  Stretch(dc, RECT{x, y, x + size_.cx, y + size_.cy});
}

// Copies the whole bitmap into `to`, scaling it. COLORONCOLOR drops the eliminated rows instead of
// blending them.
void SkinBitmap::Stretch(HDC dc, const RECT& to) const {
  if (!bitmap_) return;
  HDC source = CreateCompatibleDC(dc);
  {
    win::Selected held(source, bitmap_);
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchBlt(dc, to.left, to.top, to.right - to.left, to.bottom - to.top, source, 0, 0, size_.cx, size_.cy,
               SRCCOPY);
  }
  DeleteDC(source);
}

SkinChild::SkinChild() {
  On(WM_PAINT, [this](WPARAM, LPARAM) -> LRESULT {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(Handle(), &ps);
    RECT client;
    // The memory bitmap is at least 1×1, so a child with an empty client area still gets a valid
    // bitmap to paint into.
    GetClientRect(Handle(), &client);
    // Through a bitmap of its own: the pieces overlap, the screen sees one picture.
    win::MemoryDC memory(dc, std::max<LONG>(client.right, 1), std::max<LONG>(client.bottom, 1));
    Paint(memory.Get(), client);
    BitBlt(dc, 0, 0, client.right, client.bottom, memory.Get(), 0, 0, SRCCOPY);
    EndPaint(Handle(), &ps);
    return 0;
  });
  // Erasing is skipped because the paint handler covers the whole client area, and erasing first
  // would make the panel flicker.
  On(WM_ERASEBKGND, [](WPARAM, LPARAM) -> LRESULT { return 1; });
  // Text children are drawn straight onto the skin.
  On(WM_CTLCOLORSTATIC, [](WPARAM w, LPARAM) -> LRESULT {
    SetBkMode(reinterpret_cast<HDC>(w), TRANSPARENT);
    return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
  });
  // The control's menu opens over the panel as over the video: the press
  // goes on to the parent with the keys and the point in its coordinates.
  On(WM_RBUTTONDOWN, [this](WPARAM keys, LPARAM l) -> LRESULT {
    DefWindowProcW(Handle(), WM_RBUTTONDOWN, keys, l);
    // The default handling runs first. The coordinates are read as signed shorts so that points
    // left of or above the child stay negative, and the press is then posted to the parent without
    // waiting.
    POINT p = {static_cast<SHORT>(LOWORD(l)), static_cast<SHORT>(HIWORD(l))};
    HWND parent = GetParent(Handle());
    MapWindowPoints(Handle(), parent, &p, 1);
    PostMessageW(parent, WM_RBUTTONDOWN, keys, MAKELPARAM(p.x, p.y));
    return 0;
  });
}

// OnCreated runs only after the window exists, so subclasses can create their own child windows
// there. A failed Create returns false without calling it.
bool SkinChild::CreateChild(HWND parent, const RECT& rect) {
  if (!Create(kChildClass, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, parent, rect)) return false;
  OnCreated();
  return true;
}

// Does nothing before creation. Showing or hiding happens in the same SetWindowPos call as the
// move, and the redraw repaints the children at their new size.
void SkinChild::Place(const RECT& rect, bool shown) {
  if (!Handle()) return;
  SetWindowPos(Handle(), nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
               SWP_NOZORDER | SWP_NOACTIVATE | (shown ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
  Redraw();
}

// Returns the client width, or 0 before the window exists. The subclasses measure their layouts
// from this value.
int SkinChild::Width() const {
  RECT r = {};
  if (Handle()) GetClientRect(Handle(), &r);
  return r.right;
}

void SkinChild::Redraw() {
  if (Handle()) RedrawWindow(Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// ---- progress bar ----

CMyPictureWnd::CMyPictureWnd() = default;

void CMyPictureWnd::SetFraction(float fraction) {
  fraction_ = std::clamp(fraction, 0.0f, 1.0f);
  // The track length is the width minus 11 (5 at the left, 6 at the right). Example: width 300 and
  // fraction 0.5 give 289 × 0.5 = 144.5, truncated to 144, so the bar ends at 149. A width under
  // 11 or a fraction of 0 gives length 0 and the empty track.
  const int length = std::max(0, static_cast<int>(static_cast<float>(Width() - 11) * fraction_));
  empty_ = length == 0;
  barRight_ = 5 + length;
  Redraw();
}

// The end caps are drawn unscaled over the stretched background. The bar fills y 6 to 11: either
// the whole track in the empty colour, or the span from 5 to barRight_ in the filled colour.
void CMyPictureWnd::Paint(HDC dc, const RECT& client) {
  background_.Stretch(dc, client);
  left_.Draw(dc, 0, 0);
  right_.Draw(dc, client.right - 5, 0);
  if (empty_)
    win::FillSolid(dc, RECT{5, 6, client.right - 5, 11}, kTrackEmpty);
  else
    win::FillSolid(dc, RECT{5, 6, barRight_, 11}, kTrackFilled);
}

// ---- status caption ----

namespace {
// Both tables are indexed by caption state 0..5. Each entry is a string id or a bitmap id of the
// module.
constexpr UINT kStateTexts[6] = {551, 542, 543, 544, 552, 546};
constexpr UINT kStatePictures[6] = {235, 232, 225, 227, 224, 226};
// The time text is 120 wide and ends 12 pixels short of the right edge. Both texts sit at y 6 and
// are 15 high.
constexpr int kTimeWidth = 120, kTextHeight = 15, kTextTop = 6, kTimeRight = 12;
}  // namespace

CMyCaptionLabel::CMyCaptionLabel() {
  // All six state pictures are loaded up front, so a change of state only changes which one Paint
  // draws.
  for (size_t i = 0; i < pictures_.size(); ++i) pictures_[i] = std::make_unique<SkinBitmap>(kStatePictures[i]);
  // On resize the time text moves to the new right edge, and the state text is resized to meet it.
  On(WM_SIZE, [this](WPARAM, LPARAM) -> LRESULT {
    ShowTime();
    return 0;
  });
}

CMyCaptionLabel::~CMyCaptionLabel() {
  Destroy();
  // The font is deleted only after Destroy, because WM_SETFONT gives the static children the font
  // without giving them ownership of it.
  if (font_) DeleteObject(font_);
}

void CMyCaptionLabel::OnCreated() {
  // The face as the skin names it; the system substitutes what it has.
  win::ClientDC screen(nullptr);
  // The height is 9 points converted to pixels at the screen's vertical DPI. The negative value
  // asks for character height rather than cell height. Example: at 96 DPI, MulDiv(9, 96, 72) = 12,
  // giving -12.
  font_ = CreateFontW(-MulDiv(9, GetDeviceCaps(screen.Get(), LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, 0, 0, 0,
                      DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                      DEFAULT_PITCH | FF_SWISS, L"Ariel");
  // The state text starts 4 pixels right of the left cap plus the state picture. Picture 1's width
  // is used whatever the state.
  const int pictureRight = left_.Size().cx + pictures_[1]->Size().cx + 4;
  stateText_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, pictureRight,
                               kTextTop, 140, kTextHeight, Handle(), nullptr, Module(), nullptr);
  timeText_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_RIGHT | SS_NOPREFIX, 0, kTextTop,
                              kTimeWidth, kTextHeight, Handle(), nullptr, Module(), nullptr);
  for (HWND text : {stateText_, timeText_}) SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  // Calls made before creation only stored their values, so the state and the time are applied
  // here.
  SetState(state_);
  ShowTime();
}

void CMyCaptionLabel::SetState(int state) {
  // Out-of-range states are clamped so that both table lookups stay in bounds. Example: 9 becomes
  // 5, and -3 becomes 0.
  state_ = std::clamp(state, 0, 5);
  if (stateText_) SetWindowTextW(stateText_, win::LoadText(Module(), kStateTexts[state_]).c_str());
  Redraw();
}

void CMyCaptionLabel::SetTotalTime(long seconds) {
  total_ = seconds;
  ShowTime();
}

void CMyCaptionLabel::SetCurrentTime(long seconds, bool showTotal) {
  // A repeated call with the same second and the same flag skips the re-layout and the text
  // update.
  if (seconds == current_ && showTotal == showTotal_) return;
  current_ = seconds;
  showTotal_ = showTotal;
  ShowTime();
}

void CMyCaptionLabel::ClearTime() {
  // -1 marks that no time is known, and ShowTime then sets an empty text.
  current_ = -1;
  ShowTime();
}

void CMyCaptionLabel::ShowTime() {
  if (!timeText_) return;
  std::u16string text;
  if (current_ >= 0) {
    // The separator is read from the user's locale on every update, so a changed setting shows up
    // on the next call.
    const std::u16string separator = TimeSeparator();
    text = scrivel::FormatTimeSpan(current_, separator);
    if (showTotal_) text += u"/ " + scrivel::FormatTimeSpan(total_, separator);
  }
  // Example: width 300 puts the time text at x 168. A state text starting at 40 is resized to 128
  // wide, and to 0 wide if the caption is narrower than that text's start.
  const int width = Width();
  SetWindowPos(timeText_, nullptr, width - kTimeRight - kTimeWidth, kTextTop, kTimeWidth, kTextHeight,
               SWP_NOZORDER | SWP_NOACTIVATE);
  if (stateText_) {
    RECT r = ChildRect(stateText_, Handle());
    SetWindowPos(stateText_, nullptr, 0, 0, std::max<LONG>(0, width - kTimeRight - kTimeWidth - r.left),
                 kTextHeight, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  }
  SetWindowTextW(timeText_, Wide(text).c_str());
  Redraw();
}

std::wstring CMyCaptionLabel::StateText() const {
  wchar_t text[128] = {};
  if (stateText_) GetWindowTextW(stateText_, text, 128);
  return text;
}

std::wstring CMyCaptionLabel::TimeText() const {
  wchar_t text[128] = {};
  if (timeText_) GetWindowTextW(timeText_, text, 128);
  return text;
}

void CMyCaptionLabel::Paint(HDC dc, const RECT& client) {
  background_.Stretch(dc, client);
  left_.Draw(dc, 0, 0);
  // state_ only ever changes through SetState's clamp, so this index always falls within the six
  // pictures.
  pictures_[static_cast<size_t>(state_)]->Draw(dc, left_.Size().cx, 0);
  right_.Draw(dc, client.right - right_.Size().cx, 0);
}

// ---- button bar ----

namespace {
constexpr UINT kStartLabel = 549, kStopLabel = 550, kPropertiesLabel = 548;
// One timer id per button, in the same order as hover_.
constexpr UINT_PTR kHoverTimers[2] = {30, 31};
}  // namespace

CMyBitmapButton::CMyBitmapButton() {
  On(WM_SIZE, [this](WPARAM, LPARAM) -> LRESULT {
    // The size message is ignored until OnCreated has placed the buttons. After that, the buttons
    // sit at y 2 rather than at the initial 4.
    if (placed_) PlaceButtons(2);
    return 0;
  });
  // Both buttons are owner-drawn, so their WM_DRAWITEM comes to this bar and DrawButton paints
  // them.
  for (UINT id : {UINT{kStartStopId}, UINT{kPropertiesId}})
    OnDrawItem(id, [this](const DRAWITEMSTRUCT& item) { DrawButton(item); });
  OnCommand(kStartStopId, [this] {
    // The request is posted, and its lParam carries the current mode. A null control makes the
    // click do nothing.
    if (control_) PostMessageW(control_, kStartStopRequest, 0, mode_);
  });
  OnCommand(kPropertiesId, [this] {
    if (openProperties_) openProperties_();
  });
  // DefWindowProc on a button passes WM_SETCURSOR to this parent, so moving over either button
  // also checks whether hover should start.
  On(WM_SETCURSOR, [this](WPARAM w, LPARAM l) -> LRESULT {
    TrackHover();
    return DefWindowProcW(Handle(), WM_SETCURSOR, w, l);
  });
}

// Only stores the values. They are read later when a button is clicked or drawn; a null control or
// an empty function makes the matching click do nothing.
void CMyBitmapButton::SetOwner(HWND control, HFONT font, std::function<void()> properties) {
  control_ = control;
  font_ = font;
  openProperties_ = std::move(properties);
}

void CMyBitmapButton::OnCreated() {
  const DWORD style = WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | BS_OWNERDRAW;
  // Each button takes its up bitmap's size. Start/Stop gets its label later from SetState, and
  // DrawButton reads both labels back.
  startStop_ = CreateWindowExW(0, L"BUTTON", L"", style, 0, 0, startUp_.Size().cx, startUp_.Size().cy, Handle(),
                               reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kStartStopId)), Module(), nullptr);
  properties_ = CreateWindowExW(0, L"BUTTON", win::LoadText(Module(), kPropertiesLabel).c_str(), style, 0, 0, propertiesUp_.Size().cx,
                                propertiesUp_.Size().cy, Handle(),
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kPropertiesId)), Module(), nullptr);
  // placed_ is set only after the first placement, so the WM_SIZE handler leaves the buttons alone
  // until they exist.
  PlaceButtons(4);
  placed_ = true;
  // Applies any state, mode or visibility that was set before creation.
  SetState(captionState_);
}

std::wstring CMyBitmapButton::Label(UINT id) const {
  wchar_t text[64] = {};
  HWND button = id == kStartStopId ? startStop_ : properties_;
  if (button) GetWindowTextW(button, text, 64);
  return text;
}

void CMyBitmapButton::PlaceButtons(int top) {
  // Start/Stop sits 3 pixels from the right edge and Properties 3 from the left. Both keep the
  // sizes they were created with.
  if (!startStop_ || !properties_) return;
  const int width = Width();
  SetWindowPos(startStop_, nullptr, width - startUp_.Size().cx - 3, top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(properties_, nullptr, 3, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  Redraw();
}

void CMyBitmapButton::SetMode(int mode) {
  mode_ = mode;
  SetState(captionState_);
}

void CMyBitmapButton::SetVisibility(bool startMode1, bool startOther, bool properties) {
  visible_ = {startMode1, startOther, properties};
  SetState(captionState_);
}

// Example: state 2 in mode 0 enables Start/Stop with the Stop label and disables Properties. State
// 0 or 5 disables Start/Stop, labels it Start and enables Properties. In mode 1 the label is
// always Start and Properties is always enabled.
void CMyBitmapButton::SetState(int captionState) {
  captionState_ = captionState;
  // Before creation only the state is stored, and OnCreated applies it later.
  if (!startStop_) return;
  const bool startable = captionState != 0 && captionState != 5;
  const bool offersStart = !startable || mode_ == 1;
  EnableWindow(startStop_, startable);
  SetWindowTextW(startStop_, win::LoadText(Module(), offersStart ? kStartLabel : kStopLabel).c_str());
  EnableWindow(properties_, !startable || mode_ == 1);
  ShowWindow(properties_, visible_[2] ? SW_SHOWNA : SW_HIDE);
  // The mode picks which Start/Stop visibility flag applies: index 0 in mode 1, index 1 otherwise.
  ShowWindow(startStop_, visible_[mode_ == 1 ? 0 : 1] ? SW_SHOWNA : SW_HIDE);
  Redraw();
}

void CMyBitmapButton::DrawButton(const DRAWITEMSTRUCT& item) {
  const bool start = item.CtlID == kStartStopId;
  // Pressed selects the down bitmap. The text is dark grey by default, light grey when disabled,
  // and white while hovered and not pressed.
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  const SkinBitmap& picture = start ? (pressed ? startDown_ : startUp_) : (pressed ? propertiesDown_ : propertiesUp_);
  picture.Stretch(item.hDC, item.rcItem);
  COLORREF colour = RGB(98, 97, 98);
  if (disabled)
    colour = RGB(180, 180, 180);
  else if (!pressed && hover_[start ? 0 : 1])
    colour = RGB(255, 255, 255);
  RECT text = item.rcItem;
  // The label is inset 3 pixels and centred on one line. The font is selected only when one was
  // given, and the previous font is put back afterwards.
  InflateRect(&text, -3, -3);
  const std::wstring label = Label(item.CtlID);
  HGDIOBJ previous = font_ ? SelectObject(item.hDC, font_) : nullptr;
  SetBkColor(item.hDC, kLabelGround);
  SetTextColor(item.hDC, colour);
  DrawTextW(item.hDC, label.c_str(), -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  if (previous) SelectObject(item.hDC, previous);
}

void CMyBitmapButton::TrackHover() {
  POINT cursor;
  GetCursorPos(&cursor);
  ScreenToClient(Handle(), &cursor);
  const HWND buttons[2] = {startStop_, properties_};
  for (size_t i = 0; i < 2; ++i) {
    // Only buttons not yet hovered are checked, so each button runs at most one timer at a time.
    if (!buttons[i] || hover_[i]) continue;
    RECT r = ChildRect(buttons[i], Handle());
    if (!PtInRect(&r, cursor)) continue;
    hover_[i] = true;
    InvalidateRect(buttons[i], nullptr, FALSE);
    // The look goes back once the cursor has left.
    StartTimer(kHoverTimers[i], 5, [this, i, buttons] {
      POINT now;
      GetCursorPos(&now);
      ScreenToClient(Handle(), &now);
      RECT rect = ChildRect(buttons[i], Handle());
      // While the cursor is still inside, polling goes on. Once it is outside, the timer stops,
      // the flag clears and the button repaints without erasing.
      if (PtInRect(&rect, now)) return;
      StopTimer(kHoverTimers[i]);
      hover_[i] = false;
      InvalidateRect(buttons[i], nullptr, FALSE);
    });
  }
}

// The buttons paint themselves, so the bar only stretches its background.
void CMyBitmapButton::Paint(HDC dc, const RECT& client) { background_.Stretch(dc, client); }

// ---- panel ----

bool CMyHintWnd::Create(HWND control, int top, HFONT font, std::function<void()> properties) {
  RECT client = {};
  GetClientRect(control, &client);
  buttons_.SetOwner(control, font, std::move(properties));
  const int w = client.right;
  // Creation stops at the first failure and leaves the earlier children created. From the top, the
  // stack is the caption, then the progress bar, then the button bar.
  return caption_.CreateChild(control, RECT{0, top, w, top + kCaptionHeight}) &&
         progress_.CreateChild(control, RECT{0, top + kCaptionHeight, w, top + kCaptionHeight + kProgressHeight}) &&
         buttons_.CreateChild(control, RECT{0, top + kCaptionHeight + kProgressHeight, w,
                                            top + kCaptionHeight + kProgressHeight + kButtonBarHeight});
}

void CMyHintWnd::Layout(int width, int top) {
  // Example: width 200 with a reference spanning 0..320 gives left 160 - 141 = 19 and width 282.
  // With a reference narrower than 282, all three children are marked hidden, and they stay hidden
  // until ShowAll or SetShown.
  int left = reference_.left;
  if (width < kPanelMinWidth) {
    if (reference_.right - reference_.left >= kPanelMinWidth) {
      left = (reference_.left + reference_.right) / 2 - kPanelMinWidth / 2;
      width = kPanelMinWidth;
    } else {
      shown_ = {false, false, false};
    }
  }
  int y = top;
  const struct {
    SkinChild* child;
    int height;
  } stack[] = {{&progress_, kProgressHeight}, {&caption_, kCaptionHeight}, {&buttons_, kButtonBarHeight}};
  for (size_t i = 0; i < 3; ++i) {
    stack[i].child->Place(RECT{left, y, left + width, y + stack[i].height}, shown_[i]);
    if (shown_[i]) y += stack[i].height;
  }
}

int CMyHintWnd::NeededHeight() const {
  // Adds up the shown heights: 17 + 26 + 27 = 70 when all three are shown.
  return (shown_[kProgress] ? kProgressHeight : 0) + (shown_[kCaption] ? kCaptionHeight : 0) +
         (shown_[kButtons] ? kButtonBarHeight : 0);
}

int CMyHintWnd::NeededWidth(int width) const {
  const bool any = shown_[0] || shown_[1] || shown_[2];
  // The width is raised to 282 only while some child is shown. With none shown it is returned
  // unchanged.
  return any && width < kPanelMinWidth ? kPanelMinWidth : width;
}

void CMyHintWnd::ShowAll() { shown_ = {true, true, true}; }

void CMyHintWnd::HideAll() {
  // Unlike ShowAll, this also hides the existing windows at once; ShowAll takes effect only at the
  // next Layout.
  shown_ = {false, false, false};
  for (SkinChild* child : {static_cast<SkinChild*>(&progress_), static_cast<SkinChild*>(&caption_),
                           static_cast<SkinChild*>(&buttons_)})
    if (child->Handle()) ShowWindow(child->Handle(), SW_HIDE);
}

POINT CMyHintWnd::CentredOrigin(SIZE display) const {
  // Centres on the reference rectangle. Example: the default 320×240 reference and a 100×20
  // display give (110, 110).
  return POINT{(reference_.left + reference_.right) / 2 - display.cx / 2,
               (reference_.top + reference_.bottom) / 2 - display.cy / 2};
}

// ---- overlay ----

namespace {
// Maps each mouse message to the message sent to the target. The numbers lie within
// kForwardedFirst..kForwardedLast.
const struct {
  UINT mouse, forwarded;
} kForwards[] = {{WM_LBUTTONDOWN, 0x658}, {WM_LBUTTONUP, 0x659},     {WM_RBUTTONDOWN, 0x65A},
                 {WM_RBUTTONUP, 0x65B},   {WM_MOUSEMOVE, 0x65C},     {WM_LBUTTONDBLCLK, 0x65D},
                 {WM_RBUTTONDBLCLK, 0x65E}};
}  // namespace

bool CMyOverlayWnd::Create(HWND parent, const RECT& rect, UINT id) {
  // The renderer's window inside keeps its picture when the overlay paints.
  const DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | SS_OWNERDRAW;
  hwnd_ = CreateWindowExW(0, L"STATIC", L"", style, rect.left, rect.top,
                          rect.right - rect.left, rect.bottom - rect.top, parent,
                          reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), Module(), nullptr);
  if (!hwnd_) return false;
  // The property is how the static Procedure finds this object. It is set before subclassing, so
  // the first subclassed message already finds it.
  SetPropW(hwnd_, kOverlayProperty, this);
  static_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CMyOverlayWnd::Procedure)));
  return true;
}

CMyOverlayWnd::~CMyOverlayWnd() {
  if (!hwnd_ || !IsWindow(hwnd_)) return;
  // The original procedure is restored before DestroyWindow, so the destroy messages no longer
  // reach this object.
  SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(static_));
  RemovePropW(hwnd_, kOverlayProperty);
  DestroyWindow(hwnd_);
}

LRESULT CALLBACK CMyOverlayWnd::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = static_cast<CMyOverlayWnd*>(GetPropW(hwnd, kOverlayProperty));
  // Without the property, whether before it is set or after it is removed, the default procedure
  // answers.
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  // A plain static lets the mouse through to its parent; this one takes it.
  if (message == WM_NCHITTEST) return HTCLIENT;
  for (const auto& f : kForwards) {
    if (f.mouse != message) continue;
    // Client coordinates are read as signed shorts and shifted by offset_ into the target's frame.
    POINT p = {static_cast<SHORT>(LOWORD(lParam)) + self->offset_.x,
               static_cast<SHORT>(HIWORD(lParam)) + self->offset_.y};
    // SendMessageW is synchronous, so the pointer to this stack point stays valid while the target
    // reads it. The message is consumed even when there is no target.
    if (self->target_) SendMessageW(self->target_, f.forwarded, wParam, reinterpret_cast<LPARAM>(&p));
    return 0;
  }
  WNDPROC original = self->static_;
  // On the last message the subclass is undone and hwnd_ is cleared, so the destructor then skips
  // the window.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    RemovePropW(hwnd, kOverlayProperty);
    self->hwnd_ = nullptr;
  }
  return CallWindowProcW(original, hwnd, message, wParam, lParam);
}

// ---- file dialog ----

bool CMyFileDialog::Refused(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  return !name.empty() && name[0] == L'.';
}

bool CMyFileDialog::Accept(const std::wstring& path) {
  // A refused name shows a warning box built from the module's strings and returns false.
  if (!Refused(path)) return true;
  dlg::MessageBoxId(Window(), Module(), 555, 504, MB_OK | MB_ICONWARNING);
  return false;
}

}  // namespace ctlface
