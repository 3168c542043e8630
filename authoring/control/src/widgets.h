// The control's face: the status panel below the video area (progress
// bar, status caption, button bar, each skinned with the control's own
// bitmaps), the overlay over the video area that forwards the mouse, and
// the file dialog of the Output page.
#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "dialogs/file_dialog.h"
#include "window/window.h"

namespace ctlface {

// Messages to the control.
constexpr UINT kStartStopRequest = 0x5F5;  // (0, 1 start / other stop)
constexpr UINT kForwardedFirst = 0x658;    // 0x658..0x65E: (keys, POINT*)
constexpr UINT kForwardedLast = 0x65E;
constexpr int kOverlayId = 105;
// Heights of the three panel children and the narrowest panel.
constexpr int kProgressHeight = 17, kCaptionHeight = 26, kButtonBarHeight = 27;
constexpr int kPanelMinWidth = 282;
// Progress bar colours (empty track, filled bar).
constexpr COLORREF kTrackEmpty = RGB(188, 210, 163);
constexpr COLORREF kTrackFilled = RGB(113, 122, 102);

// A bitmap resource of the control's module, freed with its owner.
class SkinBitmap {
 public:
  explicit SkinBitmap(UINT id);
  ~SkinBitmap();
  SkinBitmap(const SkinBitmap&) = delete;
  SkinBitmap& operator=(const SkinBitmap&) = delete;
  SIZE Size() const { return size_; }
  void Draw(HDC dc, int x, int y) const;
  void Stretch(HDC dc, const RECT& to) const;

 private:
  HBITMAP bitmap_ = nullptr;
  SIZE size_{};
};

// A child of the panel: painted by its owner through a memory bitmap, a
// right-button press handed on to the parent (so the control's menu opens
// over the panel too).
class SkinChild : public win::Window {
 public:
  bool CreateChild(HWND parent, const RECT& rect);
  void Place(const RECT& rect, bool shown);
  int Width() const;

 protected:
  SkinChild();
  virtual void Paint(HDC dc, const RECT& client) = 0;
  virtual void OnCreated() {}
  void Redraw();
};

// The progress bar: a 5-pixel track from x = 5 to the right end.
class CMyPictureWnd : public SkinChild {
 public:
  CMyPictureWnd();
  // 0..1 (outside is clamped); a filled length of 0 shows the empty track.
  void SetFraction(float fraction);
  void Reset() { SetFraction(0); }
  bool Empty() const { return empty_; }
  int BarRight() const { return barRight_; }

 private:
  void Paint(HDC dc, const RECT& client) override;
  SkinBitmap background_{228}, left_{230}, right_{231};
  float fraction_ = 0;
  int barRight_ = 5;
  bool empty_ = true;
};

// The status caption: state picture and text at the left, the times at the right.
class CMyCaptionLabel : public SkinChild {
 public:
  CMyCaptionLabel();
  ~CMyCaptionLabel() override;
  // 0 no input source, 1 ready, 2 encoding, 3 preview, 4 complete, 5 error.
  void SetState(int state);
  int State() const { return state_; }
  void SetTotalTime(long seconds);
  // The time text is rebuilt only when the value or the total's showing changes.
  void SetCurrentTime(long seconds, bool showTotal);
  void ClearTime();
  std::wstring StateText() const;
  std::wstring TimeText() const;
  HWND TimeWindow() const { return timeText_; }

 private:
  void OnCreated() override;
  void Paint(HDC dc, const RECT& client) override;
  void ShowTime();
  SkinBitmap background_{234}, left_{235}, right_{236};
  std::array<std::unique_ptr<SkinBitmap>, 6> pictures_;
  HWND stateText_ = nullptr, timeText_ = nullptr;
  HFONT font_ = nullptr;
  int state_ = 0;
  long current_ = -1, total_ = 0;
  bool showTotal_ = false;
};

// The button bar: Properties at the left, Start/Stop at the right.
class CMyBitmapButton : public SkinChild {
 public:
  enum : UINT { kStartStopId = 1, kPropertiesId = 2 };
  CMyBitmapButton();
  // The control that gets the Start/Stop request, its label font, and what
  // the Properties button does.
  void SetOwner(HWND control, HFONT font, std::function<void()> properties);
  // 1: Start/Stop offers Start; any other value: Stop.
  void SetMode(int mode);
  int Mode() const { return mode_; }
  // Labels, enabling and visibility for a caption state.
  void SetState(int captionState);
  // Start/Stop in mode 1, Start/Stop in the other mode, Properties.
  void SetVisibility(bool startMode1, bool startOther, bool properties);
  HWND StartStop() const { return startStop_; }
  HWND Properties() const { return properties_; }
  std::wstring Label(UINT id) const;
  bool Hover(UINT id) const { return hover_[id == kPropertiesId]; }

 private:
  void OnCreated() override;
  void Paint(HDC dc, const RECT& client) override;
  void PlaceButtons(int top);
  void DrawButton(const DRAWITEMSTRUCT& item);
  void TrackHover();
  SkinBitmap background_{223}, startUp_{237}, startDown_{239}, propertiesUp_{242}, propertiesDown_{243};
  HWND startStop_ = nullptr, properties_ = nullptr;
  HWND control_ = nullptr;
  HFONT font_ = nullptr;
  std::function<void()> openProperties_;
  std::array<bool, 2> hover_{};
  std::array<bool, 3> visible_{true, true, true};
  int mode_ = 1;
  int captionState_ = 0;
  bool placed_ = false;
};

// The status panel: creates, places, shows and hides the three children.
class CMyHintWnd {
 public:
  enum Child { kProgress, kCaption, kButtons };
  bool Create(HWND control, int top, HFONT font, std::function<void()> properties);
  // Children full `width` wide from `top` down; narrower than 282: 282 wide
  // and centred in the reference rectangle when it is wide enough, else hidden.
  void Layout(int width, int top);
  int NeededHeight() const;
  int NeededWidth(int width) const;
  void ShowAll();
  void HideAll();
  void SetShown(Child child, bool shown) { shown_[child] = shown; }
  bool Shown(Child child) const { return shown_[child]; }
  void RefreshButtons() { buttons_.SetState(caption_.State()); }
  void SetReference(const RECT& rect) { reference_ = rect; }
  const RECT& Reference() const { return reference_; }
  // Where a display of this size sits centred over the panel.
  POINT CentredOrigin(SIZE display) const;

  CMyPictureWnd& Progress() { return progress_; }
  CMyCaptionLabel& Caption() { return caption_; }
  CMyBitmapButton& Buttons() { return buttons_; }

 private:
  CMyCaptionLabel caption_;
  CMyPictureWnd progress_;
  CMyBitmapButton buttons_;
  std::array<bool, 3> shown_{true, true, true};
  RECT reference_{0, 0, 320, 240};
};

// The overlay over the video area: an owner-drawn static whose mouse
// messages go to the target as 0x658..0x65E with a pointer to the point
// (its own client point plus the offset).
class CMyOverlayWnd {
 public:
  CMyOverlayWnd() = default;
  ~CMyOverlayWnd();
  CMyOverlayWnd(const CMyOverlayWnd&) = delete;
  CMyOverlayWnd& operator=(const CMyOverlayWnd&) = delete;
  bool Create(HWND parent, const RECT& rect, UINT id);
  void SetTarget(HWND target) { target_ = target; }
  void SetOffset(POINT offset) { offset_ = offset; }
  POINT Offset() const { return offset_; }
  HWND Handle() const { return hwnd_; }

 private:
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  HWND hwnd_ = nullptr;
  HWND target_ = nullptr;
  POINT offset_{};
  WNDPROC static_ = nullptr;
};

// The Output page's file dialog: refuses a name that begins with ".".
class CMyFileDialog : public dlg::FileDialog {
 public:
  using dlg::FileDialog::FileDialog;
  static bool Refused(const std::wstring& path);

 protected:
  bool Accept(const std::wstring& path) override;
};

}  // namespace ctlface
