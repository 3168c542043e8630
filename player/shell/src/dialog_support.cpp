/*
 * Shared helpers for the shell's dialogs and message boxes: loading resource strings, showing a
 * formatted question box, centring a dialog over its owner, making and freeing fonts mapped to the
 * UI code page, and telling the owner that a dialog appeared. MessageBoxWithRoom installs a
 * per-thread CBT hook for one MessageBoxW call. When the box activates, RoomHook calls
 * GiveTextRoom, which uses InkRight to draw the text offscreen and find its last inked column,
 * then widens the box before it is painted. The hook handle is thread_local, so boxes on different
 * threads never share it.
 */
#include "dialog_support.h"

#include <cstdint>
#include <cwchar>
#include <string>

#include "shell/about_dialogs.h"
#include "shell/font_linking.h"
#include "shell/messages.h"
#include "shell/portable/message_text.h"
#include "shell/portable/dialog_geometry.h"
#include "shell/win_api_table.h"

// Reads into a 256-unit buffer, so a longer string comes back cut short; a missing or zero-length
// string gives an empty string.
std::wstring LoadShellText(HINSTANCE instance, UINT id) {
  wchar_t text[256] = {};
  if (WinApi().LoadStringW(instance, id, text, 256) <= 0) return std::wstring();
  return text;
}

// The pattern is formatted with the argument into a fixed kMessageCapacity buffer, so the text
// shown is bounded by that size; the caption is loaded separately, and the box's answer is
// returned unchanged.
int AskWithStrings(HWND owner, HINSTANCE instance, UINT textId, const wchar_t* argument, UINT captionId,
                   UINT style) {
  const std::wstring pattern = LoadShellText(instance, textId);
  wchar_t text[shell::kMessageCapacity] = {};
  shell::FormatMessageText(reinterpret_cast<const char16_t*>(pattern.c_str()),
                           reinterpret_cast<const char16_t*>(argument), reinterpret_cast<char16_t*>(text),
                           shell::kMessageCapacity);
  return ShowMessageBox(owner, text, LoadShellText(instance, captionId).c_str(), style);
}

namespace {

// Non-null from installation until the first dialog-class window on this thread activates, or
// until the box returns.
thread_local HHOOK t_roomHook = nullptr;

// The rightmost column the box's text inks when drawn unclipped as its
// static control lays it out at `width`; -1 when it inks nothing.
int InkRight(HWND control, const std::wstring& text, int width, int height) {
  // The canvas is 64 pixels wider than the layout width, so ink past the right edge is still
  // captured; DT_NOCLIP keeps DrawTextW from clipping to r.
  const int canvas = width + 64;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = canvas;
  // A negative height makes the DIB top-down, so row y of the scan below is the y-th row from the
  // top.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC screen = GetDC(control);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(control, screen);
  int right = -1;
  if (dc && bitmap && bits) {
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    // The text is drawn in the control's own font, so the measurement matches what the control
    // shows.
    HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    PatBlt(dc, 0, 0, canvas, height, WHITENESS);
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    RECT r = {0, 0, width, height};
    DrawTextW(dc, text.c_str(), -1, &r, DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX | DT_NOCLIP);
    // Pending GDI drawing must finish before the pixel memory is read directly.
    GdiFlush();
    const uint32_t* px = static_cast<const uint32_t*>(bits);
    // Each row is scanned from the right, but only down to the best column found so far; if row 0
    // inks at 180 and row 3 at 195, right ends at 195. Only the low 24 colour bits are compared
    // with white.
    for (int y = 0; y < height; ++y)
      for (int x = canvas - 1; x > right; --x)
        if ((px[size_t(y) * canvas + x] & 0xFFFFFF) != 0xFFFFFF) right = x;
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
  }
  if (bitmap) DeleteObject(bitmap);
  if (dc) DeleteDC(dc);
  return right;
}

// Widens the box and its text control by what the text inks past the
// control's right edge; the buttons move by half of it to stay centred.
void GiveTextRoom(HWND box) {
  // A box without a control of this id is left as it is.
  HWND control = GetDlgItem(box, 0xFFFF);
  if (!control) return;
  const int length = GetWindowTextLengthW(control);
  std::wstring text(size_t(length) + 1, L'\0');
  text.resize(size_t(GetWindowTextW(control, text.data(), length + 1)));
  RECT area = {};
  GetClientRect(control, &area);
  // Two pixels of margin are allowed past the last inked column. With a client width of 200 and
  // ink up to column 203, extra is 5; ink ending at column 197 or earlier, or no ink at all (-1),
  // gives extra <= 0 and changes nothing.
  const int extra = InkRight(control, text, area.right, area.bottom) + 2 - area.right;
  if (extra <= 0) return;
  SetWindowPos(control, nullptr, 0, 0, area.right + extra, area.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Each button present moves right by extra / 2 in box client coordinates, and the box moves left
  // by the same amount while widening by extra; with extra 5, both shift by 2 and the box grows by
  // 5.
  for (int id : {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO, IDTRYAGAIN, IDCONTINUE}) {
    HWND button = GetDlgItem(box, id);
    if (!button) continue;
    RECT r = {};
    GetWindowRect(button, &r);
    MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&r), 2);
    SetWindowPos(button, nullptr, r.left + extra / 2, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  RECT w = {};
  GetWindowRect(box, &w);
  SetWindowPos(box, nullptr, w.left - extra / 2, w.top, w.right - w.left + extra, w.bottom - w.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

// Runs for each CBT event on the thread until the first window of the dialog class activates, then
// lays that window out and removes itself, so later activations are left alone; the next hook is
// still called with the saved handle.
LRESULT CALLBACK RoomHook(int code, WPARAM wParam, LPARAM lParam) {
  const HHOOK hook = t_roomHook;
  if (code == HCBT_ACTIVATE) {
    HWND box = reinterpret_cast<HWND>(wParam);
    wchar_t name[16] = {};
    // The box itself is the first window activated; once laid out it is done.
    if (GetClassNameW(box, name, 16) && std::wcscmp(name, L"#32770") == 0) {
      GiveTextRoom(box);
      UnhookWindowsHookEx(hook);
      t_roomHook = nullptr;
    }
  }
  return CallNextHookEx(hook, code, wParam, lParam);
}

}  // namespace

// Installs the hook only when none is active on this thread. If the box was never activated and
// the hook is still set when MessageBoxW returns, it is removed here.
int WINAPI MessageBoxWithRoom(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
  const bool hooked = !t_roomHook;
  if (hooked) t_roomHook = SetWindowsHookExW(WH_CBT, RoomHook, nullptr, GetCurrentThreadId());
  const int answer = MessageBoxW(owner, text, caption, style);
  if (hooked && t_roomHook) {
    UnhookWindowsHookEx(t_roomHook);
    t_roomHook = nullptr;
  }
  return answer;
}

void CentreOverOwnerWindow(HWND dialog, HWND owner) {
  RECT own = {}, mine = {};
  // A null owner centres the dialog on the desktop window; if either rectangle cannot be read, the
  // dialog is not moved.
  if (!GetWindowRect(owner ? owner : GetDesktopWindow(), &own) || !GetWindowRect(dialog, &mine)) return;
  const int x = shell::CentreOrAlign(own.left, own.right - own.left, mine.right - mine.left);
  const int y = shell::CentreOrAlign(own.top, own.bottom - own.top, mine.bottom - mine.top);
  SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE);
}

// With no control, both handles stay null. If font creation fails, used stays null and
// SetDialogFont sets nothing. The DC is released before WM_SETFONT is sent.
DialogFont MakeDialogFont(HINSTANCE instance, HWND control, int points, bool bold) {
  DialogFont font;
  if (!control) return font;
  const std::wstring faces = LoadShellText(instance, kDialogFacesId);
  HDC dc = GetDC(control);
  LOGFONTW record = {};
  MakeDefaultLogFont(&record, dc, points);
  record.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  font.created = CreateFontFromFaceList(faces.c_str(), dc, &record);
  font.used = font.created ? FontForCodePages(dc, font.created, CodePageSetOf(WinApiLayer().uiCodePage)) : nullptr;
  ReleaseDC(control, dc);
  SetDialogFont(control, font.used);
  return font;
}

void SetDialogFont(HWND control, HFONT font) {
  if (control && font) WinApi().SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

// Only created is deleted; the record is then reset to nulls, so a second call deletes nothing.
// font itself must not be null.
void DeleteDialogFont(DialogFont* font) {
  if (font->created) DeleteObject(font->created);
  *font = DialogFont();
}

void AnnounceDialog(HWND owner, HWND dialog) {
  // Sent synchronously, so the owner has handled kMsgDialogShown before this returns; a null owner
  // is skipped.
  if (owner) WinApi().SendMessageW(owner, kMsgDialogShown, reinterpret_cast<WPARAM>(dialog), 0);
}
