// The encoder view's panel: the band with the state line and the
// read-outs, the idle and still-image pictures, the progress bar along the
// bottom, the control centred at its run's size, and the hover tip.
#include "scrivel/enc_active_view.h"

#include <commctrl.h>

#include <cstdio>
#include "scrivel/locale_rules.h"
#include "window/gdi.h"

namespace scrivel {

namespace {

constexpr int kBandHeight = 40;    // the panel bitmap's height
constexpr int kReadOutWidth = 190;  // time and size, right of the state line
constexpr int kMargin = 12;

// Copies each code unit across one for one, with no conversion between encodings; W does the
// reverse.
std::u16string U16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }
std::wstring W(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// Returns {0,0} for a null handle or a failed GetObjectW, which DrawBitmap treats as nothing to
// draw.
SIZE BitmapSize(HBITMAP bitmap) {
  BITMAP info = {};
  if (!bitmap || !GetObjectW(bitmap, sizeof(info), &info)) return {};
  return {info.bmWidth, info.bmHeight};
}

// Draws `bitmap` into `target` of `dc`, scaled when the sizes differ.
void DrawBitmap(HDC dc, HBITMAP bitmap, const RECT& target) {
  SIZE size = BitmapSize(bitmap);
  if (!size.cx || !size.cy) return;
  win::MemoryDC source(dc, 1, 1);
  if (!source.Get()) return;
  win::Selected selected(source.Get(), bitmap);
  // HALFTONE averages source pixels when shrinking instead of dropping rows and columns.
  SetStretchBltMode(dc, HALFTONE);
  StretchBlt(dc, target.left, target.top, target.right - target.left, target.bottom - target.top, source.Get(), 0, 0,
             size.cx, size.cy, SRCCOPY);
}

}  // namespace

// A size larger than the client gives negative offsets: a 400-wide control in a 300-wide client
// starts at left -50 and overhangs both sides equally.
RECT CentredRect(const RECT& client, SIZE size) {
  const LONG left = client.left + (client.right - client.left - size.cx) / 2;
  const LONG top = client.top + (client.bottom - client.top - size.cy) / 2;
  return {left, top, left + size.cx, top + size.cy};
}

SIZE RunSize(const CSessionSettings& record, bool stillImage) {
  if (stillImage) return {record.stillImageWidth, record.stillImageHeight};
  if (record.liveCapture) return {record.capWidth, record.capHeight};
  // Not in proportion: the control shows a larger source at exactly this size.
  if (record.fileWidth > kPreviewWidth || record.fileHeight > kPreviewHeight) return {kPreviewWidth, kPreviewHeight};
  return {record.fileWidth, record.fileHeight};
}

namespace {

// The duration limit in whole seconds; 0 when there is none.
double DurationLimit(const CSessionSettings& record) {
  // Seconds per duration unit, indexed by unitDuration; a unit outside kSeconds to kDays counts as
  // 0, which makes the limit 0.
  static const int kUnitSeconds[] = {0, 1, 60, 3600, 86400};
  const int unit = record.unitDuration >= kSeconds && record.unitDuration <= kDays ? kUnitSeconds[record.unitDuration]
                                                                                    : 0;
  // Computed in double so a large count cannot overflow int: 30000 days gives 2.592e9 seconds.
  const double limit = static_cast<double>(record.maxDuration) * unit;
  // A non-positive maxDuration, or a limit under one second, counts as no limit.
  return record.maxDuration > 0 && limit >= 1 ? limit : 0;
}

}  // namespace

// A duration limit takes precedence; the bar measures size only when there is none.
bool RangeIsSize(const CSessionSettings& record) { return DurationLimit(record) == 0 && record.maxSize > 0; }

int EncodingRange(const CSessionSettings& record) {
  const double limit = DurationLimit(record);
  if (limit > 0) {
    // Clamped before the cast, so the 2.592e9 seconds above become 2147483647.
    const int seconds = limit > 2147483647.0 ? 2147483647 : static_cast<int>(limit);
    // A source shorter than the limit ends first and sets the range: a 90 s file under a 120 s
    // limit gives 90.
    return record.fileDuration > 0 && record.fileDuration < seconds ? record.fileDuration : seconds;
  }
  // A size limit's range is in KB, matching the KB figure ReadRunFigures moves the bar by.
  if (record.maxSize > 0) return record.maxSize;
  return record.fileDuration;
}

// ---- Layout ----

RECT CEncActiveView::StateArea() const {
  RECT client = {};
  if (Handle()) GetClientRect(Handle(), &client);
  // Without a window the client stays zeroed, so the band has width 0.
  return {0, 0, client.right, kBandHeight};
}

RECT CEncActiveView::StreamingArea() const {
  RECT band = StateArea();
  return {kMargin, 0, band.right - kReadOutWidth - kMargin, kBandHeight - 2};
}

RECT CEncActiveView::TimeArea() const {
  RECT band = StateArea();
  return {band.right - kReadOutWidth - kMargin, 0, band.right - kMargin, kBandHeight - 2};
}

void CEncActiveView::Layout() {
  if (!Handle()) return;
  RECT client;
  GetClientRect(Handle(), &client);
  // The bar sits 18 pixels above the bottom, 10 high, inset by the margin on both sides.
  if (progress_)
    SetWindowPos(progress_, nullptr, kMargin, client.bottom - 18, client.right - 2 * kMargin, 10,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  HWND host = Item(kControlId);
  if (host) {
    // controlSize_ stays zero until CentreControl sets a run's size, so the first layout adopts
    // the control's current window size.
    if (!controlSize_.cx || !controlSize_.cy) {
      // Before any run: the size the template gave it.
      RECT now;
      GetWindowRect(host, &now);
      controlSize_ = {now.right - now.left, now.bottom - now.top};
    }
    RECT place = CentredRect(client, controlSize_);
    SetWindowPos(host, nullptr, place.left, place.top, controlSize_.cx, controlSize_.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  Repaint(false);
}

void CEncActiveView::CentreControl(SIZE size) {
  // A zero or negative size is ignored, so the previous size stays.
  if (size.cx <= 0 || size.cy <= 0) return;
  controlSize_ = size;
  Layout();
}

void CEncActiveView::ShowControl(bool show) {
  controlShown_ = show;
  if (HWND host = Item(kControlId)) ShowWindow(host, show ? SW_SHOWNA : SW_HIDE);
}

void CEncActiveView::SetProgressRange(int range) {
  // The position is pulled inside the new range before the bar is told, so progressPosition_ never
  // exceeds progressRange_.
  progressRange_ = range > 0 ? range : 0;
  if (progressPosition_ > progressRange_) progressPosition_ = progressRange_;
  if (!progress_) return;
  SendMessageW(progress_, PBM_SETRANGE32, 0, progressRange_);
  // A zero range, as for live capture, hides the bar.
  ShowWindow(progress_, progressRange_ > 0 ? SW_SHOWNA : SW_HIDE);
}

void CEncActiveView::SetProgressPosition(int position) {
  // Clamped to 0..progressRange_: position 120 against a range of 90 gives 90.
  progressPosition_ = position < 0 ? 0 : position > progressRange_ ? progressRange_ : position;
  if (progress_) SendMessageW(progress_, PBM_SETPOS, static_cast<WPARAM>(progressPosition_), 0);
}

void CEncActiveView::RestartViewTimer() {
  StopViewTimer();
  if (Handle()) StartTimer(kViewTimer, kViewTimerPeriod, [this] { OnTimerTick(); });
  // timerOn_ is set even without a window, when no timer was started.
  timerOn_ = true;
}

void CEncActiveView::StopViewTimer() {
  if (Handle()) StopTimer(kViewTimer);
  timerOn_ = false;
}

// ---- Painting ----

void CEncActiveView::MakeFont() {
  // Once created, font_ is kept, so later calls do nothing.
  if (font_) return;
  LOGFONTW face = {};
  face.lfHeight = frame_.FontHeight();
  face.lfWeight = 500;
  face.lfCharSet = DEFAULT_CHARSET;
  // The keyboard's code page decides the script the texts are shown in.
  CHARSETINFO charset = {};
  // The ANSI code page is passed as the pointer value, as TCI_SRCCODEPAGE requires; if the lookup
  // fails, DEFAULT_CHARSET stays.
  if (TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<UINT_PTR>(GetACP())), &charset, TCI_SRCCODEPAGE))
    face.lfCharSet = static_cast<BYTE>(charset.ciCharset);
  const std::wstring name = frame_.FaceName();
  // face is zeroed, so copying at most LF_FACESIZE-1 characters keeps the final terminator even
  // for a long name.
  wcsncpy(face.lfFaceName, name.c_str(), LF_FACESIZE - 1);
  font_ = CreateFontIndirectW(&face);
}

std::wstring CEncActiveView::StateLine() const {
  if (!record_->liveCapture || !streamingText_.empty())
    return (frame_.FontScale() == 1 ? L" " : L"") + stateText_ + L" " + streamingText_;
  // Live capture with no streaming text pads the state with blanks instead of adding the streaming
  // text.
  int blanks = 19;
  if (frame_.FontScale() != 1) blanks = frame_.FaceIndex() == 1 || frame_.FaceIndex() == 2 ? 17 : 12;
  return std::wstring(static_cast<size_t>(blanks), L' ') + stateText_;
}

std::wstring CEncActiveView::FormatElapsed(LONG seconds) const {
  return W(FormatTimeSpan(seconds, U16(frame_.TimeSeparator())));
}

void CEncActiveView::DrawPanel(HDC dc, const RECT& client) {
  // The layers are drawn background, band, pictures, then text, so each covers the ones before it.
  win::FillSolid(dc, client, kViewBackground);
  RECT band = {0, 0, client.right, kBandHeight};
  DrawBitmap(dc, panelBitmap_, band);
  if (runKind_ == 0 && record_->streamOut == 1 && idleBitmap_)
    DrawBitmap(dc, idleBitmap_, CentredRect(client, BitmapSize(idleBitmap_)));
  if (stillImageShown_ && stillBitmap_) {
    SIZE size = stillSize_;
    // Each side is capped on its own, so a large still's proportions can change.
    if (size.cx > kPreviewWidth) size.cx = kPreviewWidth;
    if (size.cy > kPreviewHeight) size.cy = kPreviewHeight;
    DrawBitmap(dc, stillBitmap_, CentredRect(client, size));
  }
  if (!panelHidden_) {
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kStateTextColour);
    HGDIOBJ previous = font_ ? SelectObject(dc, font_) : nullptr;
    RECT line = StreamingArea();
    const std::wstring state = StateLine();
    DrawTextW(dc, state.c_str(), static_cast<int>(state.size()), &line,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    RECT readOut = TimeArea();
    std::wstring values = runSummary_.timeText;
    if (!runSummary_.sizeText.empty()) values += L"   " + runSummary_.sizeText;
    DrawTextW(dc, values.c_str(), static_cast<int>(values.size()), &readOut,
              DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if (previous) SelectObject(dc, previous);
  }
  // The reset StartEncoding requests is applied on the next paint and cleared, so it happens once.
  if (resetProgress_) {
    resetProgress_ = false;
    SetProgressPosition(0);
  }
}

// ---- Hover tip ----

bool CEncActiveView::ShowHoverTip(POINT client) {
  RECT panel = StateArea();
  // Only an encoding run from a file, with the panel shown, gets the tip.
  if (panelHidden_ || runKind_ != 3 || record_->liveCapture) return false;
  if (Handle() && !PtInRect(&panel, client)) return false;
  SaveItem(43);
  // Remaining time is never negative: a 300 s file with 120 s streamed shows 180 s.
  const LONG left = record_->fileDuration > streamTime_ ? record_->fileDuration - streamTime_ : 0;
  tip_.SetText(L"time remaining " + W(FormatSpan(HoursPattern(U16(frame_.TimeSeparator())), left)));
  RECT readOut = TimeArea();
  // The tip is anchored at the read-out's lower-left corner, converted to screen coordinates.
  POINT at = {readOut.left, readOut.bottom};
  if (Handle()) ClientToScreen(Handle(), &at);
  tip_.ShowAt(at);
  return true;
}

}  // namespace scrivel
