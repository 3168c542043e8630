/*
 * Builds and paints the player's main window from a loaded skin. Create reads the data folder
 * setting, loads and checks the skin, sizes the window to the face image, and makes the video
 * child and the progress and volume controls. InitResources must come after it to set up fonts,
 * menu states, the logo, the hit rectangles and the busy animation window. DrawFace stretches the
 * background to the client size and repositions the hit_ rectangles that OnLButtonDown tests.
 * Mouse down and up move playState, stopState and volumeState, whose values choose which image of
 * each button is drawn. Resize grows the window around a video larger than the skin's screen.
 */
#include "shell/skin_window.h"

#include <algorithm>
#include <string>

#include "shell/font_linking.h"
#include "shell/portable/settings_values.h"
#include "shell/portable/skin_controls.h"
#include "shell/settings_store.h"
#include "shell/startup.h"
#include "shell/win_api_table.h"

namespace {

constexpr UINT kFaceListId = 60250;
constexpr UINT kSkinFileId = 60169;
constexpr UINT kLiveId = 60139;
constexpr UINT kBufferingId = 60130;
constexpr UINT kMenuId = 279;
constexpr UINT kLogoId = 429;
// Used both to create the window and in each AdjustWindowRect call, so the computed client sizes
// match the real frame.
constexpr DWORD kMainStyle = WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// A failed step and the system's error, as start-up shows it.
std::wstring FailureText(const std::wstring& step, DWORD error) {
  return step + L" (error " + std::to_wstring(error) + L")";
}

// A missing resource gives an empty string; longer text is cut to the 256-character buffer.
std::wstring LoadText(HINSTANCE instance, UINT id) {
  wchar_t text[256] = {};
  return WinApi().LoadStringW(instance, id, text, 256) > 0 ? std::wstring(text) : std::wstring();
}

RECT Moved(RECT r, int dx, int dy) {
  OffsetRect(&r, dx, dy);
  return r;
}

// Skips empty or negative spans, which the band arithmetic in DrawFace can produce when the client
// is smaller than the face.
void Copy(HDC dc, HDC source, int x, int y, int w, int h, int sx, int sy) {
  if (w > 0 && h > 0) BitBlt(dc, x, y, w, h, source, sx, sy, SRCCOPY);
}

// Stretches the two columns (across) or rows at (sx, sy) over w x h: the
// first half of the span repeats the first one, the rest the second, so a
// span of two is a plain copy.
void StretchPair(HDC dc, HDC source, int x, int y, int w, int h, int sx, int sy, bool across) {
  if (w <= 0 || h <= 0) return;
  if (across) {
    // For w = 5, the first 2 columns repeat column sx and the other 3 repeat column sx + 1.
    const int first = w / 2;
    if (first > 0) StretchBlt(dc, x, y, first, h, source, sx, sy, 1, h, SRCCOPY);
    StretchBlt(dc, x + first, y, w - first, h, source, sx + 1, sy, 1, h, SRCCOPY);
  } else {
    const int first = h / 2;
    if (first > 0) StretchBlt(dc, x, y, w, first, source, sx, sy, w, 1, SRCCOPY);
    StretchBlt(dc, x, y + first, w, h - first, source, sx, sy + 1, w, 1, SRCCOPY);
  }
}

}  // namespace

// ---- base ----

SkinWindowBase::SkinWindowBase() : live_(L"Live"), black_(static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))) {}

// A derived destructor runs first; PlayerSkinWindow's resets progress_ and volume_ itself, so this
// one then finds them empty and skips them. The volume is saved to the settings before its window
// is closed.
SkinWindowBase::~SkinWindowBase() {
  if (busyTimer_ && main_) KillTimer(main_, kBusyTimer);
  progress_.reset();
  if (baseFont_) DeleteObject(baseFont_);
  if (logo_) DeleteObject(logo_);
  if (volume_) {
    WriteSettingDwordById(instance_, shell::kCurrentVolume, static_cast<DWORD>(volume_->GetVolume()));
    if (volume_->Window()) SendMessageW(volume_->Window(), WM_CLOSE, 0, 0);
    volume_.reset();
  }
}

int SkinWindowBase::InitResources() {
  HDC dc = GetDC(main_);
  LOGFONTW lf = {};
  MakeDefaultLogFont(&lf, dc, 10);
  const std::wstring faces = LoadText(instance_, kFaceListId);
  // displayFont_ is a font chosen from baseFont_ for the code pages of the UI code page, and
  // TextFont falls back when it is null.
  baseFont_ = CreateFontFromFaceList(faces.c_str(), dc, &lf);
  displayFont_ = FontForCodePages(dc, baseFont_, CodePageSetOf(WinApiLayer().uiCodePage));
  ReleaseDC(main_, dc);
  if (menu_) {
    for (UINT id : {41101u, 41102u, 41125u, 41124u, 41123u, 40035u}) EnableMenuItem(menu_, id, MF_GRAYED);
    DWORD restart = 0;
    const bool suspended = ReadSettingDwordById(instance_, shell::kRestart, &restart) && restart != 0;
    // 41125 was greyed in the loop above and is re-enabled here together with 41132, but only when
    // the kRestart setting reads as nonzero.
    EnableMenuItem(menu_, 41125, suspended ? MF_ENABLED : MF_GRAYED);
    EnableMenuItem(menu_, 41132, suspended ? MF_ENABLED : MF_GRAYED);
  }
  logo_ = static_cast<HBITMAP>(WinApi().LoadImageW(instance_, MAKEINTRESOURCEW(kLogoId), IMAGE_BITMAP, 0, 0, 0));
  BITMAP info = {};
  // If the logo fails to load or cannot be queried, logoWidth_ and logoHeight_ keep their earlier
  // values.
  if (logo_ && GetObjectW(logo_, sizeof(info), &info)) {
    logoWidth_ = info.bmWidth;
    logoHeight_ = info.bmHeight;
  }
  return 1;
}

// These forwarders do nothing while the control does not exist, before Create or after the
// destructor reset it.
void SkinWindowBase::SetProgress(int32_t position, int32_t duration) {
  if (progress_) progress_->SetPosition(position, duration);
}
void SkinWindowBase::SetDownloadProgress(int32_t a, int32_t b) {
  if (progress_) progress_->SetDownload(a, b);
}
void SkinWindowBase::ResetProgress(int keep) {
  if (progress_) progress_->Reset(keep);
}
void SkinWindowBase::RelayoutProgress() {
  if (progress_) progress_->Relayout();
}
void SkinWindowBase::SetSeekable(bool seekable) {
  if (progress_) progress_->SetSeekable(seekable);
}
void SkinWindowBase::SetVolume(int value) {
  if (volume_) volume_->SetVolume(value);
}

HFONT SkinWindowBase::TextFont() const {
  return displayFont_ ? displayFont_ : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// Static children draw their text transparently and with a null brush, so the skin under them is
// not erased.
HBRUSH SkinWindowBase::OnCtlColorStatic(HDC dc) {
  SetBkMode(dc, TRANSPARENT);
  return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
}

void SkinWindowBase::AnimateBusy() {
  if (!animation_ || !skin_) return;
  const SIZE size = skin_->ElementSize(6);
  // With fewer than eight images in element 6, the missing frames draw nothing but the counter
  // still moves on, wrapping from 7 to 0.
  if (HBITMAP frame = skin_->ImageBitmap(6, frame_)) {
    HDC dc = GetDC(animation_);
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, frame);
    BitBlt(dc, 0, 0, size.cx, size.cy, source, 0, 0, SRCCOPY);
    SelectObject(source, old);
    DeleteDC(source);
    ReleaseDC(animation_, dc);
  }
  frame_ = (frame_ + 1) % 8;
}

void SkinWindowBase::StartBusy() {
  if (busyTimer_) return;
  if (animation_) ShowWindow(animation_, SW_SHOWNA);
  HWND main = FindMainWindow(instance_);
  // The 100 ms timer is set on the window that FindMainWindow returns; if none is found,
  // busyTimer_ stays 0 and the next call tries again.
  if (main) busyTimer_ = SetTimer(main, kBusyTimer, 100, nullptr);
}

void SkinWindowBase::StopBusy() {
  if (busyTimer_) {
    KillTimer(FindMainWindow(instance_), kBusyTimer);
    busyTimer_ = 0;
  }
  if (animation_) ShowWindow(animation_, SW_HIDE);
}

void SkinWindowBase::DrawLogo() {
  if (!video_ || !logo_) return;
  RECT r = {};
  GetClientRect(video_, &r);
  HDC dc = GetDC(video_);
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(source, logo_);
  // Centres the logo; a 192 x 144 client and a 100 x 50 logo put it at (46, 47).
  BitBlt(dc, (r.right - logoWidth_) / 2, (r.bottom - logoHeight_) / 2, logoWidth_, logoHeight_, source, 0, 0, SRCCOPY);
  SelectObject(source, old);
  DeleteDC(source);
  ReleaseDC(video_, dc);
}

// ---- the player's skin window ----

PlayerSkinWindow::PlayerSkinWindow() = default;

PlayerSkinWindow::~PlayerSkinWindow() {
  // The controls read the skin's bitmaps: they go before it.
  progress_.reset();
  if (volume_) {
    WriteSettingDwordById(instance_, shell::kCurrentVolume, static_cast<DWORD>(volume_->GetVolume()));
    if (volume_->Window()) SendMessageW(volume_->Window(), WM_CLOSE, 0, 0);
    volume_.reset();
  }
  skin_.reset();
  // A menu attached to a live window is destroyed together with that window, so only a menu
  // without one is destroyed here.
  if (menu_ && !(main_ && IsWindow(main_))) DestroyMenu(menu_);
}

HWND PlayerSkinWindow::Create(int flag) {
  instance_ = WinApiLayer().instance;
  wchar_t folder[kSettingStringCapacity] = {};
  if (!ReadSettingStringById(instance_, shell::kKRData, folder)) {
    NoteStartFailure(kWindowFailedMessage, L"the data folder setting (KRData) could not be read");
    return nullptr;
  }
  // The file name from resource kSkinFileId is appended to the folder as it stands; no separator
  // is added.
  const std::wstring path = std::wstring(folder) + LoadText(instance_, kSkinFileId);
  skin_ = std::make_unique<SkinManager>();
  // A skin that lacks what the face draws is no skin for the player.
  if (!skin_->LoadSkinFromPath(path.c_str()) || shell::CheckPlayerSkin(skin_->Skin()) != shell::SkinResult::kOk) {
    // Parse and check failures leave the read error at 0, so only a failed read of an existing
    // file is reported here.
    const DWORD error = skin_->ReadError();
    // A skin file that is there but could not be read (held by another
    // program) is no missing skin.
    if (error != 0 && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      NoteStartFailure(kWindowFailedMessage, FailureText(L"the skin file " + path + L" could not be read", error).c_str());
    skin_.reset();
    return nullptr;
  }
  // The same string serves as class name and title for both the main and the video window.
  const std::wstring title = LoadText(instance_, 3);
  const SIZE face = skin_->ImageSize(0, 0);
  RECT frame = {0, 0, face.cx, face.cy};
  AdjustWindowRect(&frame, kMainStyle, TRUE);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  // Centres on the primary screen: a 1024 x 768 screen and a 400 x 300 window give (312, 234).
  const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  menu_ = WinApi().LoadMenuW(instance_, MAKEINTRESOURCEW(kMenuId));
  main_ = WinApi().CreateWindowExW(0, title.c_str(), title.c_str(), kMainStyle, x, y, width, height, nullptr, menu_,
                                   instance_, nullptr);
  if (!main_) {
    NoteStartFailure(kWindowFailedMessage, FailureText(L"the main window could not be created", GetLastError()).c_str());
    return nullptr;
  }
  if (flag && menu_)
    for (UINT id : {41100u, 40034u, 40027u}) EnableMenuItem(menu_, id, MF_GRAYED);

  RECT client = {};
  GetClientRect(main_, &client);
  // Offsets are measured from the client's bottom and right, so StatusRect and TimeRect keep that
  // distance as the window grows. A client bottom of 300 and a status top of 270 give 30, and
  // after growing to 420 the status line starts at 390.
  statusOffset_ = client.bottom - skin_->ImageRect(9, 0).top;
  timeOffsetX_ = client.right - skin_->ImageRect(10, 0).left;
  timeOffsetY_ = client.bottom - skin_->ImageRect(10, 0).top;

  videoRect_ = skin_->VideoRect();
  // The video child starts at 192 x 144 centred in the skin's video rectangle; disabled, it takes
  // no keyboard or mouse input.
  video_ = WinApi().CreateWindowExW(0, title.c_str(), L"", WS_CHILD | WS_VISIBLE,
                                    (videoRect_.left + videoRect_.right - 192) / 2,
                                    (videoRect_.top + videoRect_.bottom - 144) / 2, 192, 144, main_,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(kVideoChildId)), instance_, nullptr);
  if (video_) EnableWindow(video_, FALSE);

  // Both controls hold the skin pointer, which is why the destructor resets them before skin_.
  progress_ = std::make_unique<ProgressControl>(skin_.get(), this);
  progress_->Create(instance_);
  progress_->SetSeekable(false);
  volume_ = std::make_unique<VolumeControl>(skin_.get());
  volume_->Create(instance_);
  // 40 is the starting value before the saved volume is read.
  DWORD volume = 40;
  ReadSettingDwordById(instance_, shell::kCurrentVolume, &volume);
  volume_->SetVolume(static_cast<int>(volume));
  return main_;
}

int PlayerSkinWindow::InitResources() {
  SkinWindowBase::InitResources();
  // hit_[0..2] come from elements 1 to 3 and hit_[3] from element 8, matching HitRect; DrawFace
  // later moves them to the current size.
  for (int i = 0; i < 4; ++i) hit_[i] = skin_->ElementRect(i < 3 ? i + 1 : 8);
  const RECT a = skin_->ElementRect(6);
  // Created without WS_VISIBLE; StartBusy shows it and StopBusy hides it.
  animation_ = WinApi().CreateWindowExW(0, L"Static", L"", WS_CHILD, a.left, a.top, a.right - a.left,
                                        a.bottom - a.top, main_, nullptr, instance_, nullptr);
  return 1;
}

int PlayerSkinWindow::Dx() const {
  RECT c = {};
  GetClientRect(main_, &c);
  // How much wider the client is than the background element: 400 wide in a 520 client gives 120.
  // A smaller client gives a negative value.
  return c.right - skin_->ElementSize(0).cx;
}

int PlayerSkinWindow::Dy() const {
  RECT c = {};
  GetClientRect(main_, &c);
  return c.bottom - skin_->ElementSize(0).cy;
}

RECT PlayerSkinWindow::HitRect(int element) const {
  switch (element) {
    case 1: return hit_[0];
    case 2: return hit_[1];
    case 3: return hit_[2];
    case 8: return hit_[3];
    default: return RECT{};
  }
}

// The bitmap is copied from its top-left corner at the size of the target rectangle; a missing
// bitmap draws nothing.
void PlayerSkinWindow::DrawImage(HDC dc, int element, int image, const RECT& at) {
  HBITMAP bitmap = skin_->ImageBitmap(element, image);
  if (!bitmap) return;
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(source, bitmap);
  BitBlt(dc, at.left, at.top, at.right - at.left, at.bottom - at.top, source, 0, 0, SRCCOPY);
  SelectObject(source, old);
  DeleteDC(source);
}

void PlayerSkinWindow::DrawButton(int element, int image) {
  if (element != 1 && element != 2) return;
  // Play and stop sit at the bottom-left, so only Dy moves them; the hit rectangle is recomputed
  // so clicks follow the drawn position.
  hit_[element - 1] = Moved(skin_->ElementRect(element), 0, Dy());
  HDC dc = GetDC(main_);
  DrawImage(dc, element, image, hit_[element - 1]);
  ReleaseDC(main_, dc);
}

void PlayerSkinWindow::DrawVolumeButton(int image) {
  // The volume button is kept at the bottom-right, moved by both Dx and Dy.
  hit_[2] = Moved(skin_->ElementRect(3), Dx(), Dy());
  HDC dc = GetDC(main_);
  DrawImage(dc, 3, image, hit_[2]);
  ReleaseDC(main_, dc);
}

void PlayerSkinWindow::DrawShowcaseButton(int image) {
  // The showcase button is kept at the top-right, moved by Dx only.
  hit_[3] = Moved(skin_->ElementRect(8), Dx(), 0);
  HDC dc = GetDC(main_);
  DrawImage(dc, 8, image, hit_[3]);
  ReleaseDC(main_, dc);
}

void PlayerSkinWindow::DrawFace(HDC dc) {
  RECT client = {};
  GetClientRect(main_, &client);
  const SIZE face = skin_->ImageSize(0, 0);
  const int W = face.cx, H = face.cy, CW = client.right, CH = client.bottom;
  // Bands around the screen (the video and the status line below it): the
  // top band above the video, the bottom band from the status line's
  // bottom, the left and right bands beside the video. Each band is cut at
  // the background's middle; the part beyond the cut keeps its distance from
  // the far edge, and the two columns or rows at the cut are stretched over
  // the gap, so at the skin's own size the face is the background itself.
  const int half = W / 2, mid = H / 2;
  // With W = 400 and CW = 520, gx is 120. Source columns 0 to 199 stay in place, columns 202 to
  // 399 are drawn at 322 to 519, and columns 200 and 201 are stretched over 200 to 321, 61 pixels
  // each.
  const int gx = std::max(CW - W, 0), gy = std::max(CH - H, 0);
  // B is the height from the status image's bottom to the face's bottom; R is measured from the
  // current video rectangle, which Resize widens.
  const int T = videoRect_.top, B = H - skin_->ImageRect(9, 0).bottom;
  const int L = videoRect_.left, R = CW - videoRect_.right;
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(source, skin_->ImageBitmap(0, 0));
  // Draws a horizontal band of height h taken from source row sy at destination y.
  auto across = [&](int sy, int y, int h) {
    Copy(dc, source, 0, y, half, h, 0, sy);
    Copy(dc, source, half + 2 + gx, y, W - half - 2, h, half + 2, sy);
    StretchPair(dc, source, half, y, gx + 2, h, half, sy, true);
  };
  // Draws a vertical band of width w taken from source column sx at destination x, starting at the
  // top band's lower edge.
  auto down = [&](int sx, int x, int w) {
    Copy(dc, source, x, T, w, mid - T, sx, T);
    Copy(dc, source, x, mid + 2 + gy, w, H - T - mid - 2, sx, mid + 2);
    StretchPair(dc, source, x, mid, w, gy + 2, sx, mid, false);
  };
  across(0, 0, T);
  across(H - B, CH - B, B);
  down(0, 0, L);
  down(W - R, CW - R, R);
  SelectObject(source, old);
  DeleteDC(source);

  // After the background, the hit rectangles follow the new size and each button is drawn in its
  // current state; the showcase button always uses image 0.
  const int dx = Dx(), dy = Dy();
  hit_[0] = Moved(skin_->ElementRect(1), 0, dy);
  hit_[1] = Moved(skin_->ElementRect(2), 0, dy);
  hit_[2] = Moved(skin_->ElementRect(3), dx, dy);
  hit_[3] = Moved(skin_->ElementRect(8), dx, 0);
  DrawImage(dc, 1, playState, hit_[0]);
  DrawImage(dc, 2, stopState, hit_[1]);
  DrawImage(dc, 3, volumeState, hit_[2]);
  DrawImage(dc, 8, 0, hit_[3]);
  // The progress bar and the volume popup are separate windows, invalidated so that they repaint
  // over the new face.
  if (progress_ && progress_->Window()) InvalidateRect(progress_->Window(), nullptr, FALSE);
  DrawTitle(dc);
  DrawStatusLine(dc);
  DrawTimeArea(dc);
  if (volumeState == 2 && volume_ && volume_->Window()) InvalidateRect(volume_->Window(), nullptr, FALSE);
}

RECT PlayerSkinWindow::StatusRect() const {
  RECT c = {};
  GetClientRect(main_, &c);
  RECT r = skin_->ImageRect(9, 0);
  const int height = r.bottom - r.top;
  r.top = c.bottom - statusOffset_;
  r.bottom = r.top + height;
  // Beside the busy animation, which would cover the text's first letters.
  r.left = skin_->ElementPosition(6).x + skin_->ElementSize(6).cx;
  return r;
}

RECT PlayerSkinWindow::TimeRect() const {
  RECT c = {};
  GetClientRect(main_, &c);
  const RECT image = skin_->ImageRect(10, 0);
  const int left = c.right - timeOffsetX_, top = c.bottom - timeOffsetY_;
  return RECT{left, top, left + (image.right - image.left), top + (image.bottom - image.top)};
}

void PlayerSkinWindow::DrawTextArea(HDC dc, const RECT& r, const std::wstring& text, UINT align) {
  // The black fill erases the earlier text, and empty text leaves just the cleared area.
  FillRect(dc, &r, black_);
  if (text.empty()) return;
  HGDIOBJ old = SelectObject(dc, TextFont());
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  // A sixth of the height down, but never so low that the line's descent
  // falls below the area: a skin's area only just taller than the font
  // would cut "g" and "y".
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  RECT at = r;
  // A 24-pixel area with a 20-pixel font moves down min(4, 4) = 4; a 21-pixel area moves down
  // min(3, 1) = 1; an area shorter than the font moves down 0.
  at.top += std::max(0, std::min<int>((r.bottom - r.top) / 6, r.bottom - r.top - metrics.tmHeight));
  DrawTextW(dc, text.c_str(), -1, &at, align | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, old);
}

void PlayerSkinWindow::DrawStatusLine(HDC dc) { DrawTextArea(dc, StatusRect(), status_, DT_LEFT); }

void PlayerSkinWindow::DrawTimeArea(HDC dc) { DrawTextArea(dc, TimeRect(), liveMode_ ? live_ : timeText_, DT_RIGHT); }

void PlayerSkinWindow::DrawTitle(HDC dc) {
  if (title_.empty()) return;
  const RECT r = skin_->ImageRect(7, 0);
  // FontForText picks a font from the base font for the characters of the title itself.
  HFONT font = FontForText(dc, baseFont_ ? baseFont_ : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)),
                           title_.c_str());
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  // Cut from the end until the text and "..." fit.
  std::wstring text = title_;
  SIZE size = {};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  // If not even one character fits alongside "...", the loop empties the text and "..." is drawn
  // alone.
  if (size.cx > r.right - r.left) {
    while (!text.empty()) {
      text.pop_back();
      const std::wstring trial = text + L"...";
      GetTextExtentPoint32W(dc, trial.c_str(), static_cast<int>(trial.size()), &size);
      if (size.cx <= r.right - r.left) break;
    }
    text += L"...";
  }
  RECT at = r;
  DrawTextW(dc, text.c_str(), -1, &at, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, old);
}

void PlayerSkinWindow::SetTitle(const wchar_t* text) {
  // The title is kept to 255 characters; the invalidated area shows it on the next paint, not at
  // once.
  title_ = text ? std::wstring(text).substr(0, 255) : std::wstring();
  const RECT r = skin_->ImageRect(7, 0);
  InvalidateRect(main_, &r, TRUE);
}

void PlayerSkinWindow::SetStatus(UINT id) {
  // The status line is drawn at once through a window DC, not on the next paint.
  status_ = LoadText(instance_, id);
  HDC dc = GetDC(main_);
  DrawStatusLine(dc);
  ReleaseDC(main_, dc);
}

void PlayerSkinWindow::ShowBuffering(int percent) {
  // Resource text, a space and the percentage: 45 appends " 45%".
  status_ = LoadText(instance_, kBufferingId) + L" " + std::to_wstring(percent) + L"%";
  HDC dc = GetDC(main_);
  DrawStatusLine(dc);
  ReleaseDC(main_, dc);
}

void PlayerSkinWindow::SetTime(uint32_t positionSeconds, uint32_t durationSeconds) {
  const std::u16string text = shell::FormatTimeText(positionSeconds, durationSeconds);
  // Each UTF-16 unit is copied to a wchar_t, which holds 16 bits on Windows; the call also leaves
  // live mode.
  timeText_.assign(text.begin(), text.end());
  liveMode_ = false;
  HDC dc = GetDC(main_);
  DrawTimeArea(dc);
  ReleaseDC(main_, dc);
}

void PlayerSkinWindow::ShowLive() {
  // Replaces the "Live" set in the constructor with the resource text each time.
  live_ = LoadText(instance_, kLiveId);
  liveMode_ = true;
  HDC dc = GetDC(main_);
  DrawTimeArea(dc);
  ReleaseDC(main_, dc);
}

void PlayerSkinWindow::ClearTime(bool reset) {
  // With reset, both texts are forgotten; without it, only the screen is blanked and the next
  // DrawFace brings the text back.
  if (reset) {
    timeText_.clear();
    live_.clear();
  }
  const RECT r = TimeRect();
  HDC dc = GetDC(main_);
  FillRect(dc, &r, black_);
  ReleaseDC(main_, dc);
}

namespace {

RECT WorkArea() {
  RECT work = {};
  // Falls back to the whole primary screen when the query fails or gives an empty rectangle.
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) || work.right <= work.left || work.bottom <= work.top)
    work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return work;
}

}  // namespace

// A picture larger than the screen takes the largest area of its own shape
// that keeps the whole window on the screen (16CIF is 1408 x 1152).
void PlayerSkinWindow::FitToWorkArea(int* videoWidth, int* videoHeight) const {
  if (*videoWidth <= 0 || *videoHeight <= 0) return;
  const RECT work = WorkArea(), skinVideo = skin_->VideoRect();
  const SIZE face = skin_->ImageSize(0, 0);
  RECT border = {0, 0, 0, 0};
  AdjustWindowRect(&border, kMainStyle, TRUE);
  // The room for video is the work area minus the window frame and minus the part of the face
  // outside the skin's video rectangle.
  const int roomWidth = (work.right - work.left) - (border.right - border.left) - (face.cx - (skinVideo.right - skinVideo.left));
  const int roomHeight =
      (work.bottom - work.top) - (border.bottom - border.top) - (face.cy - (skinVideo.bottom - skinVideo.top));
  if (roomWidth <= 0 || roomHeight <= 0 || (*videoWidth <= roomWidth && *videoHeight <= roomHeight)) return;
  // Room 1000 x 800 and video 1408 x 1152 give scale min(0.710, 0.694), which yields 977 x 800.
  const double scale = std::min(double(roomWidth) / *videoWidth, double(roomHeight) / *videoHeight);
  *videoWidth = std::max(1, static_cast<int>(*videoWidth * scale));
  *videoHeight = std::max(1, static_cast<int>(*videoHeight * scale));
}

void PlayerSkinWindow::KeepWithinWorkArea() {
  const RECT work = WorkArea();
  RECT r = {};
  if (!GetWindowRect(main_, &r)) return;
  int x = r.left, y = r.top;
  // The window is only moved left or up to undo an overflow past the right or bottom, and never
  // past the work area's left or top.
  if (r.right > work.right) x = std::max<int>(work.left, work.right - (r.right - r.left));
  if (r.bottom > work.bottom) y = std::max<int>(work.top, work.bottom - (r.bottom - r.top));
  if (x != r.left || y != r.top) SetWindowPos(main_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void PlayerSkinWindow::Resize(int videoWidth, int videoHeight, bool recentreOnly) {
  FitToWorkArea(&videoWidth, &videoHeight);
  videoWidth_ = videoWidth;
  videoHeight_ = videoHeight;
  // recentreOnly keeps the window size and recentres the video in the current videoRect_.
  if (recentreOnly) {
    MoveWindow(video_, (videoRect_.left + videoRect_.right - videoWidth) / 2,
               (videoRect_.top + videoRect_.bottom - videoHeight) / 2, videoWidth, videoHeight, TRUE);
  } else {
    const RECT skinVideo = skin_->VideoRect();
    const SIZE face = skin_->ImageSize(0, 0);
    int clientWidth = face.cx, clientHeight = face.cy;
    videoRect_ = skinVideo;
    // Only a video larger than the skin's screen grows the window. A 320 x 240 screen on a 400 x
    // 360 face with 640 x 480 video gives a 720 x 600 client. A smaller video keeps the skin size
    // and is centred.
    if (videoWidth >= skinVideo.right - skinVideo.left) {
      videoRect_.right = skinVideo.left + videoWidth;
      clientWidth += videoWidth - (skinVideo.right - skinVideo.left);
    }
    if (videoHeight >= skinVideo.bottom - skinVideo.top) {
      videoRect_.bottom = skinVideo.top + videoHeight;
      clientHeight += videoHeight - (skinVideo.bottom - skinVideo.top);
    }
    RECT frame = {0, 0, clientWidth, clientHeight};
    AdjustWindowRect(&frame, kMainStyle, TRUE);
    SetWindowPos(main_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    MoveWindow(video_, (videoRect_.left + videoRect_.right - videoWidth) / 2,
               (videoRect_.top + videoRect_.bottom - videoHeight) / 2, videoWidth, videoHeight, TRUE);
    const int dx = Dx(), dy = Dy();
    if (progress_ && progress_->Window()) {
      const POINT p = skin_->ImagePosition(5, 0);
      const SIZE s = skin_->ElementSize(5);
      // The progress bar stays at image 5's position, moved by dy and widened by dx; Layout runs
      // after the move.
      MoveWindow(progress_->Window(), p.x, p.y + dy, s.cx + dx, s.cy, TRUE);
      progress_->Layout();
    }
    // An open volume popup follows the button to its new place.
    if (volumeState == 2) PlaceVolumePopup();
    if (animation_) {
      const POINT a = skin_->ElementPosition(6);
      SetWindowPos(animation_, nullptr, a.x, a.y + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    KeepWithinWorkArea();
    InvalidateRect(main_, nullptr, TRUE);
  }
  HDC dc = GetDC(main_);
  DrawStatusLine(dc);
  ReleaseDC(main_, dc);
}

void PlayerSkinWindow::PlaceVolumePopup() {
  if (!volume_ || !volume_->Window()) return;
  POINT origin = {0, 0};
  ClientToScreen(main_, &origin);
  // The popup is placed in screen coordinates at image 4's position, moved by Dx and Dy like the
  // volume button.
  const POINT at = skin_->ImagePosition(4, 0);
  SetWindowPos(volume_->Window(), nullptr, origin.x + at.x + Dx(), origin.y + at.y + Dy(), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void PlayerSkinWindow::CloseVolume() {
  volumeState = 0;
  if (volume_ && volume_->Window()) ShowWindow(volume_->Window(), SW_HIDE);
  DrawVolumeButton(volumeState);
}

void PlayerSkinWindow::HideVolume() {
  if (volume_ && volume_->Window() && IsWindowVisible(volume_->Window())) CloseVolume();
}

int PlayerSkinWindow::OnLButtonDown(POINT p) {
  // Returns the element number that was hit (1, 2, 3 or 8), or -1 when the click changes nothing.
  int result = -1;
  if (PtInRect(&hit_[0], p)) {
    // playState 1 and 4 ignore clicks. Otherwise 0 becomes 2 and 3 becomes 5, and capture makes
    // sure the button-up message arrives even outside the window.
    if (playState != 1 && playState != 4) {
      SetCapture(main_);
      if (playState == 3) playState = 5;
      else if (playState == 0) playState = 2;
      DrawButton(1, playState);
      result = 1;
    }
  } else if (PtInRect(&hit_[1], p)) {
    if (stopState != 1) {
      SetCapture(main_);
      stopState = 2;
      DrawButton(2, stopState);
      result = 2;
    }
  } else if (PtInRect(&hit_[2], p)) {
    // volumeState 1 ignores the click; otherwise the click toggles between 2 (open) and 0, and the
    // early return keeps the slider open.
    if (volumeState == 1) return -1;
    if (volumeState != 2) {
      PlaceVolumePopup();
      if (volume_ && volume_->Window()) ShowWindow(volume_->Window(), SW_SHOWNA);
      volumeState = 2;
      SetFocus(main_);
    } else {
      volumeState = 0;
      if (volume_ && volume_->Window()) ShowWindow(volume_->Window(), SW_HIDE);
    }
    DrawVolumeButton(volumeState);
    return 3;
  } else if (PtInRect(&hit_[3], p)) {
    wchar_t page[kSettingStringCapacity] = {};
    if (ReadSettingStringById(instance_, shell::kShowcaseLocation, page))
      WinApi().ShellExecuteW(main_, L"Open", page, nullptr, nullptr, 0);
    result = 8;
  }
  // Any click but on the volume button closes an open slider.
  if (volumeState == 2) CloseVolume();
  return result;
}

void PlayerSkinWindow::OnLButtonUp() {
  // playState is checked first: 2 becomes 3 and resets stop to 0, 5 becomes 0, and only then does
  // a stopState of 2 become 1 with play back at 0.
  if (playState == 2) {
    playState = 3;
    stopState = 0;
    DrawButton(1, playState);
    DrawButton(2, stopState);
  } else if (playState == 5) {
    playState = 0;
    DrawButton(1, playState);
  } else if (stopState == 2) {
    stopState = 1;
    playState = 0;
    DrawButton(1, playState);
    DrawButton(2, stopState);
  }
  // Capture is released only if this window holds it, since SetCapture is called only on some
  // clicks.
  if (GetCapture() == main_) ReleaseCapture();
}

void PlayerSkinWindow::Restore() {
  if (main_ && IsIconic(main_)) ShowWindow(main_, SW_RESTORE);
}
