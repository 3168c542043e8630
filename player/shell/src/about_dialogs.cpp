/*
 * Runs two modal dialogs, About and Media Buffer, through static dialog procedures. Those
 * procedures find their object, owner, instance and fonts in file-level globals, since
 * DialogBoxParamW is passed 0 as its parameter. DoModal must therefore store these before the
 * dialog starts, because WM_INITDIALOG reads them at once. About paints its own background off
 * screen and draws its static texts transparently over it. Media Buffer shows the stored buffering
 * setting as a default/custom radio pair and a slider, and returns the chosen value, or -1 when
 * cancelled.
 */
#include "shell/about_dialogs.h"

#include <cwchar>

#include "dialog_support.h"
#include "shell/portable/clip_list.h"
#include "shell/portable/settings_values.h"
#include "shell/settings_store.h"
#include "shell/win_api_table.h"

namespace {

// Control ids in the About and Media Buffer templates. The two size-text controls carry the font
// sizes as their text.
constexpr int kBodySizeText = 1057;
constexpr int kTitleSizeText = 1058;
constexpr int kAboutTitle = 1052;
constexpr int kAboutLast = 1056;
constexpr int kMediaBufferTitle = 1000;
constexpr int kMediaBufferText = 1001;

// The About dialog's process-wide state while it exists.
AboutDialog* g_about = nullptr;
// Used by WM_INITDIALOG and by the painting, which load fonts and the logo bitmap from this
// instance.
HINSTANCE g_aboutInstance = nullptr;
// Owned here. Each is deleted before it is made again and in ~AboutDialog, so a dialog reopened
// does not keep the old fonts.
DialogFont g_aboutTitleFont;
DialogFont g_aboutBodyFont;

// Reads at most 15 characters of the control's text as a number. Text that is not a number gives
// 0.
int ControlNumber(HWND dialog, int id) {
  wchar_t text[16] = {};
  GetDlgItemTextW(dialog, id, text, 16);
  return _wtoi(text);
}

// The logo: the bitmap's pixel (1, 1) stretched over the whole client
// area, its top-left 165 x 74 pixels at the top, and a rule in the colour
// of pixel (0, 75) across at 28 % of the height; drawn off screen first.
void PaintAboutBackground(HWND dialog, HDC dc) {
  RECT client = {};
  GetClientRect(dialog, &client);
  // The client rectangle starts at (0, 0), so right and bottom are the width and height.
  const int w = client.right, h = client.bottom;
  HBITMAP logo = static_cast<HBITMAP>(
      WinApi().LoadImageW(g_aboutInstance, MAKEINTRESOURCEW(kAboutBitmap), IMAGE_BITMAP, 0, 0, 0));
  HDC screen = CreateCompatibleDC(dc);
  HBITMAP surface = CreateCompatibleBitmap(dc, w, h);
  HGDIOBJ oldSurface = SelectObject(screen, surface);
  // Without the bitmap the dialog gets a plain white background and no rule.
  if (logo) {
    HDC art = CreateCompatibleDC(dc);
    HGDIOBJ oldArt = SelectObject(art, logo);
    // The 1 x 1 source pixel stretched over the whole surface gives a flat fill. The logo is then
    // copied over its corner, and the rule is drawn last so it lies on top.
    StretchBlt(screen, 0, 0, w, h, art, 1, 1, 1, 1, SRCCOPY);
    BitBlt(screen, 0, 0, 165, 74, art, 0, 0, SRCCOPY);
    // For a 300-pixel-high client the rule lands at y 84.
    StretchBlt(screen, 0, h * 28 / 100, w - 1, 1, art, 0, 75, 1, 1, SRCCOPY);
    SelectObject(art, oldArt);
    DeleteDC(art);
    DeleteObject(logo);
  } else {
    FillRect(screen, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  // The finished surface goes to the screen in one copy. The old bitmap is selected back before
  // the surface is deleted.
  BitBlt(dc, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  SelectObject(screen, oldSurface);
  DeleteObject(surface);
  DeleteDC(screen);
}

// The Media Buffer dialog's object while it runs.
MediaBufferDialog* g_mediaBuffer = nullptr;
DialogFont g_mediaTitleFont;
DialogFont g_mediaBodyFont;

}  // namespace

// ---- About ----

AboutDialog::AboutDialog(HWND owner) : owner_(owner) {
  // Resetting the font globals here keeps the destructor and WM_INITDIALOG from deleting another
  // instance's handles.
  g_about = this;
  g_aboutTitleFont = DialogFont();
  g_aboutBodyFont = DialogFont();
}

AboutDialog::~AboutDialog() {
  DeleteDialogFont(&g_aboutTitleFont);
  DeleteDialogFont(&g_aboutBodyFont);
  // Cleared only if still pointing here, so a newer About object is not forgotten.
  if (g_about == this) g_about = nullptr;
}

INT_PTR AboutDialog::DoModal(HWND owner, HINSTANCE instance) {
  g_about = this;
  owner_ = owner;
  g_aboutInstance = instance;
  // g_about, owner_ and g_aboutInstance are set first because DialogProc reads them from its first
  // message.
  return WinApi().DialogBoxParamW(instance, MAKEINTRESOURCEW(kAboutTemplate), owner, &AboutDialog::DialogProc, 0);
}

INT_PTR CALLBACK AboutDialog::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      CentreOverOwnerWindow(dialog, g_about ? g_about->owner_ : nullptr);
      DeleteDialogFont(&g_aboutTitleFont);
      DeleteDialogFont(&g_aboutBodyFont);
      // The title font comes from the first static and the body font from the one after it. Both
      // sizes are read from the size-text controls.
      g_aboutTitleFont = MakeDialogFont(g_aboutInstance, GetDlgItem(dialog, kAboutTitle),
                                        ControlNumber(dialog, kTitleSizeText), true);
      g_aboutBodyFont = MakeDialogFont(g_aboutInstance, GetDlgItem(dialog, kAboutTitle + 1),
                                       ControlNumber(dialog, kBodySizeText), false);
      // The remaining statics up to kAboutLast share the body font.
      for (int id = kAboutTitle + 2; id <= kAboutLast; ++id) SetDialogFont(GetDlgItem(dialog, id), g_aboutBodyFont.used);
      AnnounceDialog(g_about ? g_about->owner_ : nullptr, dialog);
      return TRUE;
    }
    case WM_ERASEBKGND:
      // Claims the erase as done. WM_PAINT covers the whole client area, so erasing first would
      // only flicker.
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
      return TRUE;
    case WM_PAINT: {
      // The statics stay hidden while the background goes down, then draw
      // themselves over it.
      for (int id = kAboutTitle; id <= kAboutLast; ++id) ShowWindow(GetDlgItem(dialog, id), SW_HIDE);
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(dialog, &paint);
      PaintAboutBackground(dialog, dc);
      EndPaint(dialog, &paint);
      for (int id = kAboutTitle; id <= kAboutLast; ++id) ShowWindow(GetDlgItem(dialog, id), SW_SHOWNA);
      SetFocus(dialog);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, RGB(0, 0, 0));
      // A transparent mode and a hollow brush let the painted background show behind each static's
      // text.
      SetBkMode(dc, TRANSPARENT);
      (void)lParam;
      return reinterpret_cast<INT_PTR>(GetStockObject(HOLLOW_BRUSH));
    }
    case WM_COMMAND:
      // OK and Cancel both end the dialog with 1, so the caller cannot tell them apart.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 1);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

// ---- Media Buffer ----

MediaBufferDialog::MediaBufferDialog() { g_mediaBuffer = this; }

MediaBufferDialog::~MediaBufferDialog() {
  if (g_mediaBuffer == this) g_mediaBuffer = nullptr;
}

int32_t MediaBufferDialog::DoModal(HWND owner, HINSTANCE instance) {
  g_mediaBuffer = this;
  owner_ = owner;
  instance_ = instance;
  // value_ is reset so a dialog that never reaches IDOK reports -1.
  value_ = -1;
  const INT_PTR result = WinApi().DialogBoxParamW(instance, MAKEINTRESOURCEW(kMediaBufferTemplate), owner,
                                                  &MediaBufferDialog::DialogProc, 0);
  // The fonts are freed only after the dialog has gone, since its controls use them until then.
  DeleteDialogFont(&g_mediaTitleFont);
  DeleteDialogFont(&g_mediaBodyFont);
  // A dialog that failed to start (0 or -1) gives -1, the same as cancel.
  if (result <= 0) return -1;
  return value_;
}

INT_PTR CALLBACK MediaBufferDialog::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages that arrive while no Media Buffer object is registered are left to the system.
  MediaBufferDialog* self = g_mediaBuffer;
  if (!self) return FALSE;
  HWND slider = GetDlgItem(dialog, kMediaBufferSlider);
  auto repaintLabels = [dialog] {
    InvalidateRect(GetDlgItem(dialog, kMediaBufferSmaller), nullptr, TRUE);
    InvalidateRect(GetDlgItem(dialog, kMediaBufferLarger), nullptr, TRUE);
  };
  switch (message) {
    case WM_INITDIALOG: {
      CentreOverOwnerWindow(dialog, self->owner_);
      DeleteDialogFont(&g_mediaTitleFont);
      DeleteDialogFont(&g_mediaBodyFont);
      g_mediaTitleFont = MakeDialogFont(self->instance_, GetDlgItem(dialog, kMediaBufferTitle), 8, true);
      g_mediaBodyFont = MakeDialogFont(self->instance_, GetDlgItem(dialog, kMediaBufferText), 8, false);
      for (int id : {kMediaBufferSmaller, kMediaBufferLarger, kMediaBufferDefaultButton, kMediaBufferCustomButton})
        SetDialogFont(GetDlgItem(dialog, id), g_mediaBodyFont.used);
      DWORD stored = 0;
      // A setting that cannot be read counts as 0, which selects the default button.
      if (!ReadSettingDwordById(self->instance_, shell::kMaximumBufferedData, &stored)) stored = 0;
      const int32_t value = static_cast<int32_t>(stored);
      CheckRadioButton(dialog, kMediaBufferDefaultButton, kMediaBufferCustomButton,
                       value == 0 ? kMediaBufferDefaultButton : kMediaBufferCustomButton);
      // The slider can be moved only while Custom is chosen.
      EnableWindow(slider, value != 0);
      WinApi().SendMessageW(slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, shell::kMediaBufferPositions));
      // The range runs 0 to kMediaBufferPositions. MediaBufferPosition turns the stored value into
      // a slider position.
      WinApi().SendMessageW(slider, TBM_SETPOS, TRUE, shell::MediaBufferPosition(value));
      AnnounceDialog(self->owner_, dialog);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kMediaBufferDefaultButton:
        case kMediaBufferCustomButton:
          // Other button notifications, such as focus changes, are not clicks and change nothing.
          if (HIWORD(wParam) != BN_CLICKED) return FALSE;
          CheckRadioButton(dialog, kMediaBufferDefaultButton, kMediaBufferCustomButton, LOWORD(wParam));
          EnableWindow(slider, LOWORD(wParam) == kMediaBufferCustomButton);
          // The labels' colour depends on which radio is checked (see WM_CTLCOLORSTATIC), so they
          // are repainted.
          repaintLabels();
          return TRUE;
        case IDOK:
          // MediaBufferValue is given whether Default is checked and the slider position, and
          // turns them into the value to store.
          self->value_ = shell::MediaBufferValue(IsDlgButtonChecked(dialog, kMediaBufferDefaultButton) == BST_CHECKED,
                                                 static_cast<int32_t>(WinApi().SendMessageW(slider, TBM_GETPOS, 0, 0)));
          EndDialog(dialog, 1);
          return TRUE;
        case IDCANCEL:
          // Ends with 1 like OK, but the -1 left in value_ is what DoModal returns.
          self->value_ = -1;
          EndDialog(dialog, 1);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_CTLCOLORSTATIC: {
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
      // Only the two slider labels, and only while Default is checked, are drawn grey. Everything
      // else keeps the system's colours.
      if ((id != kMediaBufferSmaller && id != kMediaBufferLarger) ||
          IsDlgButtonChecked(dialog, kMediaBufferDefaultButton) != BST_CHECKED)
        return FALSE;
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
      // The dialog's own face: the menu colour is white on many systems,
      // which left white boxes under the grey labels.
      return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_PAINT:
      // Returning FALSE leaves the painting itself to the system.
      SetFocus(dialog);
      return FALSE;
    default:
      return FALSE;
  }
}
