// The control's window: what its creation makes (status panel, overlay,
// engine), its drawing and layout, the messages of its own (the overlay's
// forwarded mouse, the button bar's Start/Stop request, the menu's
// commands), the panel's look through a run, AboutBox and the order in
// which the window's objects go.
#include <algorithm>

#include "control.h"
#include "resource.h"
#include "text.h"
#include "window/gdi.h"

namespace {

using ctlface::CMyHintWnd;

// 1 when the key state is the Shift key alone: the buttons' own flags
// (MK_RBUTTON with a right press) do not count, Ctrl and Alt do.
SHORT ShiftOnly(WPARAM keys) {
  return (keys & MK_SHIFT) && !(keys & MK_CONTROL) && GetKeyState(VK_MENU) >= 0 ? 1 : 0;
}

COLORREF Colour(OLE_COLOR colour) {
  COLORREF fill = RGB(0, 0, 0);
  OleTranslateColor(colour, nullptr, &fill);
  return fill;
}

}  // namespace

void CKRActiveCtrl::BindWindow() {
  // The timers' figures go to the status panel.
  SetRunDisplayView({[this](float fraction) { ShowProgress(fraction); },
                     [this](const ElapsedTime& time) {
                       if (!time.shown) return ClearCaptionTime();
                       SetCaptionTotal(time.total);
                       ShowCaptionTime(time.seconds, time.withTotal);
                     }});
  win::Window& w = WindowHandlers();
  w.On(WM_CREATE, [this](WPARAM, LPARAM) { return OnCreateWindow(); });
  w.On(WM_SIZE, [this](WPARAM, LPARAM) -> LRESULT {
    resizePending_ = true;
    Layout();
    return 0;
  });
  w.OnDrawItem(ctlface::kOverlayId, [this](const DRAWITEMSTRUCT& item) { DrawOverlay(item); });
  w.On(ctlface::kStartStopRequest, [this](WPARAM code, LPARAM start) -> LRESULT {
    OnStartStopRequest(code, start);
    return 0;
  });
  for (UINT m = ctlface::kForwardedFirst; m <= ctlface::kForwardedLast; ++m)
    w.On(m, [this, m](WPARAM keys, LPARAM at) -> LRESULT {
      const POINT* p = reinterpret_cast<const POINT*>(at);
      if (p) OnForwardedMouse(m, keys, *p);
      return 0;
    });
  // The context menu's commands, each only where the run allows it.
  auto stopped = [this] { return runState_ < 2; };
  w.OnCommand(ID_CONTROL_PROPERTIES, [this] { ShowSettingsSheet(1, u""); }, stopped);
  w.OnCommand(ID_CONTROL_PREVIEW, [this] {
    encoding_ = VARIANT_FALSE;
    StartPlaying();
  }, stopped);
  w.OnCommand(ID_CONTROL_START, [this] { OnStartStopRequest(0, 1); }, stopped);
  w.OnCommand(ID_CONTROL_STOP, [this] { OnStartStopRequest(0, 0); }, [this] { return runState_ >= 2; });
}

LRESULT CKRActiveCtrl::OnCreateWindow() {
  HWND w = ControlWindow();
  // A drop setting made before the window existed.
  DragAcceptFiles(w, enableDragandDrop_ != VARIANT_FALSE);
  win::ClientDC screen(nullptr);
  screenDpi_ = {GetDeviceCaps(screen.Get(), LOGPIXELSX), GetDeviceCaps(screen.Get(), LOGPIXELSY)};
  textFont_ = CreateFontW(-MulDiv(8, screenDpi_.cy, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                          L"MS Shell Dlg");

  panel_ = std::make_unique<CMyHintWnd>();
  if (!panel_->Create(w, displayHeight_, textFont_, [this] { ShowSettingsSheet(1, u""); })) return -1;
  overlay_ = std::make_unique<ctlface::CMyOverlayWnd>();
  overlay_->SetTarget(w);
  displayRect_ = {0, 0, displayWidth_, displayHeight_};
  if (!overlay_->Create(w, displayRect_, ctlface::kOverlayId)) return -1;
  overlay_->SetOffset(enableSkin_ ? POINT{displayRect_.left, displayRect_.top} : POINT{0, 0});

  // No window without an engine: every run would fail.
  if (!CreateMediaObject()) return -1;

  wchar_t folder[MAX_PATH + 1] = {};
  GetCurrentDirectoryW(MAX_PATH + 1, folder);
  sheetFolder_ = folder;
  if (!enableSkin_) panel_->HideAll();
  Layout();
  return 0;
}

CKRActiveCtrl::~CKRActiveCtrl() {
  statWindow_.clear();
  // The children go while the control's window still holds them.
  panel_.reset();
  overlay_.reset();
  SetShownStill(nullptr);
  if (textFont_) DeleteObject(textFont_);
  // No CoFreeUnusedLibraries here: it may unload this very DLL while its
  // code still runs; the host's COM frees the engine's library later.
  engine_.Reset();
}

void CKRActiveCtrl::Layout() {
  displayShown_ = (guiMode_ & 1) != 0;
  const bool skin = enableSkin_ != VARIANT_FALSE;
  HWND w = ControlWindow();
  if (!w || !panel_) {
    displayOffset_ = {0, 0};
    displayRect_ = {0, 0, displayWidth_, displayHeight_};
    InvalidateControl();
    return;
  }
  RECT client;
  GetClientRect(w, &client);
  panel_->SetShown(CMyHintWnd::kProgress, skin && (guiMode_ & 2));
  panel_->SetShown(CMyHintWnd::kCaption, skin && (guiMode_ & 4));
  panel_->SetShown(CMyHintWnd::kButtons, skin && (guiMode_ & 8));
  panel_->Buttons().SetVisibility(buttonMode_ & 1, buttonMode_ & 2, buttonMode_ & 4);
  // Before the first run the video area is what the panel leaves.
  const LONG height = displayHeight_ > 0 ? displayHeight_ : std::max<LONG>(0, client.bottom - panel_->NeededHeight());
  const LONG width = displayWidth_ > 0 ? displayWidth_ : client.right;
  panel_->SetReference(RECT{0, 0, client.right, height});
  panel_->Layout(client.right, height);
  displayOffset_ = skin ? panel_->CentredOrigin(SIZE{width, height}) : POINT{0, 0};
  displayRect_ = {displayOffset_.x, displayOffset_.y, displayOffset_.x + width, displayOffset_.y + height};
  overlay_->SetOffset(skin ? displayOffset_ : POINT{0, 0});
  SetWindowPos(overlay_->Handle(), nullptr, displayRect_.left, displayRect_.top, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE | (displayShown_ ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
  InvalidateControl();
}

void CKRActiveCtrl::OnDraw(HDC dc, const RECT& bounds, const RECT&) {
  if (HWND overlay = OverlayWindow()) InvalidateRect(overlay, nullptr, TRUE);
  const bool displaySet = displayWidth_ > 0 && displayHeight_ > 0;
  if (panel_ && enableSkin_) {
    // Ready once there is a source to start from, until a run changes it.
    const int state = panel_->Caption().State();
    if (runState_ < 2 && (state == 0 || state == 1))
      SetStatusState(sourceType_ == 1 || srcFileName_.Length() > 0 ? 1 : 0);
    if (resizePending_) {
      if (allowSelfResize_ && displaySet)
        SetControlSize(panel_->NeededWidth(displayWidth_), displayHeight_ + panel_->NeededHeight());
      resizePending_ = false;
    }
    displayRedraw_ = false;
  } else if (panel_ && (resizePending_ || displayRedraw_) && allowSelfResize_ && displaySet) {
    SetControlSize(displayWidth_, displayHeight_);
    resizePending_ = displayRedraw_ = false;
  }
  win::FillSolid(dc, bounds, Colour(backColor_));
  if (stillShown_) PaintStill(dc, bounds.left + displayRect_.left, bounds.top + displayRect_.top);
}

void CKRActiveCtrl::PaintStill(HDC dc, int x, int y) {
  if (!stillBitmap_) return;
  HDC memory = CreateCompatibleDC(dc);
  {
    win::Selected held(memory, stillBitmap_);
    BitBlt(dc, x, y, displayRect_.right - displayRect_.left, displayRect_.bottom - displayRect_.top, memory, 0, 0,
           SRCCOPY);
  }
  DeleteDC(memory);
}

void CKRActiveCtrl::DrawOverlay(const DRAWITEMSTRUCT& item) {
  if (stillShown_ && stillBitmap_ && (item.itemAction & ODA_DRAWENTIRE)) {
    PaintStill(item.hDC, 0, 0);
    return;
  }
  // No picture yet: the control's colour, not what the screen held before.
  win::FillSolid(item.hDC, item.rcItem, Colour(backColor_));
}

void CKRActiveCtrl::SetShownStill(HBITMAP bitmap) {
  if (stillBitmap_ && stillBitmap_ != bitmap) DeleteObject(stillBitmap_);
  stillBitmap_ = bitmap;
  stillShown_ = bitmap != nullptr;
  if (HWND overlay = OverlayWindow()) InvalidateRect(overlay, nullptr, TRUE);
}

void CKRActiveCtrl::OnForwardedMouse(UINT message, WPARAM keys, POINT p) {
  const SHORT shift = ShiftOnly(keys);
  auto fire = [&](DISPID event, SHORT button) {
    FireEvent(event, olectl::EventArgs().Add(button).Add(shift).Add(LONG{p.x}).Add(LONG{p.y}));
  };
  switch (message) {
    case 0x658:
      fire(olectl::kEventClick, 1);
      break;
    case 0x65A:
      fire(olectl::kEventClick, 2);
      if (!shift) ShowContextMenu();
      break;
    case 0x65D:
      fire(olectl::kEventDblClick, 1);
      break;
    case 0x65E:
      fire(olectl::kEventDblClick, 2);
      break;
    default:  // button up and move: nothing of the control's own
      break;
  }
}

void CKRActiveCtrl::OnStartStopRequest(WPARAM, LPARAM start) {
  if (start == 1) {
    encoding_ = VARIANT_TRUE;
    StartPlaying();
  } else if (runState_ >= 2) {
    // As the host's stop: a preview fires Stop at once, an encoding when
    // the engine says its file is written.
    StopPlaying();
  }
}

void CKRActiveCtrl::SetStatusState(int state) {
  if (!panel_) return;
  panel_->Caption().SetState(state);
  panel_->RefreshButtons();
}

void CKRActiveCtrl::ShowProgress(float fraction) {
  if (panel_) panel_->Progress().SetFraction(fraction);
}

void CKRActiveCtrl::ShowCaptionTime(LONG seconds, bool withTotal) {
  if (panel_) panel_->Caption().SetCurrentTime(seconds, withTotal);
}

void CKRActiveCtrl::SetCaptionTotal(LONG seconds) {
  if (panel_) panel_->Caption().SetTotalTime(seconds);
}

void CKRActiveCtrl::ClearCaptionTime() {
  if (panel_) panel_->Caption().ClearTime();
}

void CKRActiveCtrl::PanelStarted() {
  if (!panel_ || !enableSkin_) return;
  if (HWND overlay = OverlayWindow()) ShowWindow(overlay, SW_SHOWNA);
  panel_->Buttons().SetMode(0);
  SetStatusState(encoding_ ? 2 : 3);
  // The total beside the time: the file's length, or the duration limit of a capture.
  const bool capture = sourceType_ == 1;
  SetCaptionTotal(capture ? static_cast<LONG>(settings_.durationLimit) : settings_.source.duration);
  if (capture && !encoding_)
    ClearCaptionTime();
  else
    ShowCaptionTime(0, !capture || maxDuration_ > 0);
  ShowProgress(0);
}

void CKRActiveCtrl::PanelFailed() {
  if (!panel_ || !enableSkin_) return;
  panel_->Buttons().SetMode(1);
  SetStatusState(5);
  ClearCaptionTime();
  ShowProgress(0);
}

void CKRActiveCtrl::PanelStopped() {
  if (!panel_ || !enableSkin_) return;
  panel_->Buttons().SetMode(1);
  SetStatusState(encoding_ ? 4 : 1);
  ClearCaptionTime();
}

// A named procedure: a lambda does not convert to the stdcall DLGPROC of
// the 32-bit target.
INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    EndDialog(dialog, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

void CKRActiveCtrl::AboutBox() {
  DialogBoxParamW(atl::CurrentModule().Instance(), MAKEINTRESOURCEW(IDD_ABOUTBOX), nullptr, &AboutProc, 0);
}
