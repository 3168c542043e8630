// The small windows of the program: the start-up bitmap, the locked
// splitter, the progress bar that tells its owner of mouse moves, the
// owner-drawn tip, and the empty document and view of the template.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "appframe/splitter.h"
#include "appframe/view.h"
#include "window/window.h"

namespace scrivel {

// The start-up bitmap (resource 107): one per process. It hides on timer 9
// (5 s), when the program asks, or on a key or mouse press.
class CMyAnimatedBitmap : public win::Window {
 public:
  static constexpr UINT_PTR kTimer = 9;
  static constexpr UINT kTimerPeriod = 5000;

  static void Enable(bool enabled);
  static bool Enabled();
  // Shows the bitmap over `parent` when enabled and not shown yet.
  static void Show(HINSTANCE module, HWND parent);
  static void Hide();
  static HWND Window();
  // The application's filter: a key or mouse press hides the bitmap; true
  // (handled) only while the bitmap exists.
  static bool PreTranslate(const MSG& message);

 private:
  CMyAnimatedBitmap() = default;
  ~CMyAnimatedBitmap() override;
  void Paint();
  HBITMAP bitmap_ = nullptr;
  SIZE size_ = {};
};

// The splitter of the main frame: locked from the start, so the rows are
// the frame's to size and the bar cannot be dragged.
class CMySplitterWnd : public appf::StaticSplitter {
 public:
  CMySplitterWnd() { SetLocked(true); }
};

// A progress bar that hands every mouse move over it to its owner first.
class CMyProgressBar : public win::Window {
 public:
  using MoveHandler = std::function<void(WPARAM keys, POINT at)>;
  bool Create(HWND parent, UINT id, const RECT& rect, DWORD style, MoveHandler owner);
  HWND Bar() const { return bar_; }

 private:
  static LRESULT CALLBACK Subclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                   DWORD_PTR data);
  HWND bar_ = nullptr;
  MoveHandler owner_;
};

// A tip drawn by the program: its text (trailing blanks dropped) in a
// filled box with a border next to a point.
class CToolTip2 : public win::Window {
 public:
  ~CToolTip2() override;
  bool Create(HWND owner);
  void SetText(const std::wstring& text);
  const std::wstring& Text() const { return text_; }
  void ShowAt(POINT screen);
  void HideTip();

 private:
  void Paint();
  std::wstring text_;
  HFONT font_ = nullptr;
  HBRUSH brush_ = nullptr;
  HPEN pen_ = nullptr;
};

// The template's document and view: nothing of their own (the frame's
// client holds the splitter).
class CScrivelDoc : public appf::Document {};
class CScrivelView : public appf::View {
 public:
  void OnDraw(HDC, const RECT&) override {}
};

}  // namespace scrivel
