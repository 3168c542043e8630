/*
 * Provides three small windows: a start-up bitmap centred on the screen, a progress bar that
 * passes its mouse moves to an owner, and a hand-drawn tip. The bitmap's state is kept in two
 * file-level variables. Enable must be set before Show does anything. Show builds the single
 * static window and records it in g_bitmap. Hide is reached from the window's timer or from
 * PreTranslate, and it clears both variables, so the bitmap cannot come back in the same process.
 * The progress bar and the tip keep a pointer to their object inside their window callbacks, so
 * each object must outlive its window.
 */
#include "scrivel/small_windows.h"

#include <commctrl.h>

#include "scrivel/resource_ids.h"

namespace scrivel {

namespace {

// Gate for Show; Hide resets it to false, so the bitmap can be shown at most once unless Enable is
// called again.
bool g_bitmapEnabled = false;
// Non-null only from a successful Show until the next Hide; Window, Hide and PreTranslate test it
// to tell whether the bitmap is up.
CMyAnimatedBitmap* g_bitmap = nullptr;

// The font of the program's small windows: the system's message face at
// weight 500.
HFONT MakeMessageFont(LONG weight) {
  // cbSize must be set before the query. Only the weight is changed in the copied LOGFONT, and the
  // caller owns the returned font and must delete it.
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof(metrics);
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
  LOGFONTW font = metrics.lfMessageFont;
  font.lfWeight = weight;
  return CreateFontIndirectW(&font);
}

}  // namespace

// ---- Start-up bitmap ----

void CMyAnimatedBitmap::Enable(bool enabled) { g_bitmapEnabled = enabled; }
bool CMyAnimatedBitmap::Enabled() { return g_bitmapEnabled; }
// Null whenever the bitmap is not showing, including before Show and after Hide.
HWND CMyAnimatedBitmap::Window() { return g_bitmap ? g_bitmap->Handle() : nullptr; }

CMyAnimatedBitmap::~CMyAnimatedBitmap() {
  if (bitmap_) DeleteObject(bitmap_);
}

void CMyAnimatedBitmap::Show(HINSTANCE module, HWND parent) {
  if (!g_bitmapEnabled || g_bitmap) return;
  // The one window of the process; its object outlives every showing, so
  // that a hide from inside its own timer leaves nothing dangling.
  static CMyAnimatedBitmap self;
  // A later showing loads a fresh bitmap, so the one from an earlier showing is released first.
  if (self.bitmap_) DeleteObject(self.bitmap_);
  self.bitmap_ = static_cast<HBITMAP>(
      LoadImageW(module, MAKEINTRESOURCEW(kStartupBitmap), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
  BITMAP info = {};
  // If the resource fails to load or cannot be measured, nothing is shown and g_bitmap stays null.
  if (!self.bitmap_ || !GetObjectW(self.bitmap_, sizeof(info), &info)) return;
  self.size_ = {info.bmWidth, info.bmHeight};
  // Centres the bitmap: a 1920-pixel-wide screen and a 600-pixel bitmap give x = (1920 - 600) / 2
  // = 660.
  const int x = (GetSystemMetrics(SM_CXSCREEN) - info.bmWidth) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - info.bmHeight) / 2;
  // The lambda captures nothing; it reaches the object through the function-local static.
  self.On(WM_PAINT, [](WPARAM, LPARAM) -> LRESULT {
    self.Paint();
    return 0;
  });
  if (!self.Create(L"ScrivelStartupBitmap", WS_POPUP, WS_EX_TOOLWINDOW, parent,
                   RECT{x, y, x + info.bmWidth, y + info.bmHeight}))
    return;
  // Shown without taking the activation from the frame: an activated pop-up
  // becomes a window manager's window, and without a manager (a bare X
  // server) Wine waits two seconds for its withdrawal when it is hidden.
  ShowWindow(self.Handle(), SW_SHOWNOACTIVATE);
  // Set only once creation has succeeded, so a failed Create leaves the bitmap counted as not
  // shown.
  g_bitmap = &self;
  // When the timer fires, Hide destroys the window, so the bitmap is shown for one timer period at
  // most.
  self.StartTimer(kTimer, kTimerPeriod, [] { Hide(); });
  // Paints at once rather than waiting for the message loop to get to WM_PAINT.
  UpdateWindow(self.Handle());
}

void CMyAnimatedBitmap::Paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(Handle(), &ps);
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(memory, bitmap_);
  BitBlt(dc, 0, 0, size_.cx, size_.cy, memory, 0, 0, SRCCOPY);
  // The old object is selected back before the DC is deleted, so the bitmap is never left selected
  // into a dead DC.
  SelectObject(memory, old);
  DeleteDC(memory);
  EndPaint(Handle(), &ps);
}

void CMyAnimatedBitmap::Hide() {
  // Both variables are cleared before the window is destroyed, so a nested call during Destroy
  // finds nothing to hide.
  CMyAnimatedBitmap* self = g_bitmap;
  g_bitmap = nullptr;
  g_bitmapEnabled = false;
  if (!self) return;
  // The owner is read while the handle is still valid; once the bitmap is destroyed, the owner is
  // repainted over the uncovered area.
  HWND owner = GetWindow(self->Handle(), GW_OWNER);
  self->Destroy();
  if (owner) UpdateWindow(owner);
}

// While the bitmap is up, any key press or mouse-button press, in the client or non-client area,
// hides it and returns true so the caller drops that message. Mouse moves and all other messages
// pass through.
bool CMyAnimatedBitmap::PreTranslate(const MSG& message) {
  if (!g_bitmap) return false;
  switch (message.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
    case WM_NCMBUTTONDOWN:
      Hide();
      return true;
    default: return false;
  }
}

// ---- Progress bar ----

bool CMyProgressBar::Create(HWND parent, UINT id, const RECT& rect, DWORD style, MoveHandler owner) {
  owner_ = std::move(owner);
  // The id travels in the menu parameter, as child windows expect.
  bar_ = CreateWindowExW(0, PROGRESS_CLASSW, L"", style, rect.left, rect.top, rect.right - rect.left,
                         rect.bottom - rect.top, parent, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)),
                         GetModuleHandleW(nullptr), nullptr);
  // This object is the subclass data, so it must stay at the same address for as long as the bar
  // exists.
  return bar_ && SetWindowSubclass(bar_, Subclass, 1, reinterpret_cast<DWORD_PTR>(this));
}

LRESULT CALLBACK CMyProgressBar::Subclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                          DWORD_PTR data) {
  auto* self = reinterpret_cast<CMyProgressBar*>(data);
  if (message == WM_MOUSEMOVE && self->owner_)
    self->owner_(wParam, POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
  // The subclass is taken off as the window goes away; the message still goes on to the default
  // handling.
  if (message == WM_NCDESTROY) RemoveWindowSubclass(window, Subclass, 1);
  return DefSubclassProc(window, message, wParam, lParam);
}

// ---- Tip ----

CToolTip2::~CToolTip2() {
  // The window is destroyed first; the GDI objects it draws with are deleted afterwards.
  Destroy();
  if (font_) DeleteObject(font_);
  if (brush_) DeleteObject(brush_);
  if (pen_) DeleteObject(pen_);
}

bool CToolTip2::Create(HWND owner) {
  font_ = MakeMessageFont(500);
  // Pale yellow fill with a one-pixel black border, both used by Paint.
  brush_ = CreateSolidBrush(RGB(255, 255, 225));
  pen_ = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
  On(WM_PAINT, [this](WPARAM, LPARAM) -> LRESULT {
    Paint();
    return 0;
  });
  // The tip starts with zero size; ShowAt gives it a size and a position each time it is shown.
  return win::Window::Create(L"ScrivelTip", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, owner, RECT{0, 0, 0, 0});
}

void CToolTip2::SetText(const std::wstring& text) {
  // Only trailing spaces are trimmed: "Tip  " becomes "Tip", and text made of spaces alone becomes
  // empty.
  const size_t end = text.find_last_not_of(L' ');
  text_ = end == std::wstring::npos ? std::wstring() : text.substr(0, end + 1);
}

void CToolTip2::ShowAt(POINT screen) {
  // The text is measured with the tip's own font, so the window fits exactly what Paint will draw.
  HDC dc = GetDC(Handle());
  HGDIOBJ old = SelectObject(dc, font_);
  SIZE extent = {};
  GetTextExtentPoint32W(dc, text_.c_str(), static_cast<int>(text_.size()), &extent);
  SelectObject(dc, old);
  ReleaseDC(Handle(), dc);
  // The tip is placed 12 pixels below and right of the point and made 8 wide and 4 high beyond the
  // text, matching the 4 and 2 pixel insets in Paint. Text measuring 100 by 16 gives a 108 by 20
  // window.
  SetWindowPos(Handle(), nullptr, screen.x + 12, screen.y + 12, extent.cx + 8, extent.cy + 4,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  // Forces a repaint even when the size is unchanged, because the text may differ.
  InvalidateRect(Handle(), nullptr, TRUE);
}

void CToolTip2::HideTip() {
  // Does nothing before Create has made a window.
  if (Handle()) ShowWindow(Handle(), SW_HIDE);
}

void CToolTip2::Paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(Handle(), &ps);
  RECT client;
  GetClientRect(Handle(), &client);
  HGDIOBJ oldPen = SelectObject(dc, pen_);
  HGDIOBJ oldBrush = SelectObject(dc, brush_);
  // Rectangle draws the border with the pen and fills the inside with the brush in a single call.
  Rectangle(dc, client.left, client.top, client.right, client.bottom);
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ oldFont = SelectObject(dc, font_);
  RECT text = {client.left + 4, client.top + 2, client.right, client.bottom};
  DrawTextW(dc, text_.c_str(), static_cast<int>(text_.size()), &text, DT_LEFT | DT_SINGLELINE);
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  EndPaint(Handle(), &ps);
}

}  // namespace scrivel
