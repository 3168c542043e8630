// The summary view's face: its fonts, the tab strip, the painted panel, the
// rich edits of the clip texts, the refresh of the session's derived values
// and the end-of-run summary.
#include "scrivel/summary_view.h"

#include <commctrl.h>
#include <richedit.h>

#include "dialogs/dialog.h"
#include "scrivel/app_dialogs.h"
#include "scrivel/locale_helpers.h"
#include "scrivel/resource_ids.h"

namespace scrivel {

namespace {

std::u16string U16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }
std::wstring W(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

HFONT MakeFont(int height, const std::wstring& face, LONG weight, bool underline) {
  LOGFONTW font = {};
  font.lfHeight = height;
  font.lfWeight = weight;
  font.lfUnderline = underline ? TRUE : FALSE;
  font.lfCharSet = LocaleHelpers::KeyboardCharset();
  wcsncpy(font.lfFaceName, face.c_str(), LF_FACESIZE - 1);
  return CreateFontIndirectW(&font);
}

std::vector<std::u16string> Names(const std::vector<std::wstring>& names) {
  std::vector<std::u16string> out;
  for (const std::wstring& name : names) out.push_back(U16(name));
  return out;
}

}  // namespace

void CSummaryView::MakeFonts() {
  if (viewFont_) return;
  const int height = frame_.FontHeight();
  const std::wstring face = frame_.FaceName();
  viewFont_ = MakeFont(height, face, 500, false);
  labelFont_ = MakeFont(height, face, 500, false);
  boldFont_ = MakeFont(height, face, 700, false);
  headerFont_ = MakeFont(height, face, 700, true);
  backColor_ = frame_.BackColor();
  panel_.SetFonts(labelFont_, headerFont_, boldFont_);
  panel_.SetBackColor(backColor_);
  if (LocaleHelpers* locale = frame_.Locale()) panel_.SetTimeSeparator(locale->TimeSeparator());
}

void CSummaryView::OnDestroyView() {
  for (HFONT* font : {&viewFont_, &labelFont_, &boldFont_, &headerFont_}) {
    if (*font) DeleteObject(*font);
    *font = nullptr;
  }
}

// Step 1 of the first update, before the form view's own; the tabs, fonts
// and rich edits after it.
void CSummaryView::SetUpFace() {
  panel_.Attach(Item(kPanelId));
  // The tab strip lies under the panel and the rich edits.
  SetWindowPos(Item(kTabs), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  for (UINT id : {kButtonProperties, kButtonPreview, kButtonStart, kButtonStop})
    SendMessageW(Item(id), WM_SETFONT, reinterpret_cast<WPARAM>(viewFont_), FALSE);
  for (UINT id : kClipEdits) {
    HWND edit = Item(id);
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(viewFont_), FALSE);
    SetWindowTextW(edit, L"");
    ShowWindow(edit, SW_HIDE);
  }
  OnNotify(kTabs, TCN_SELCHANGE, [this](NMHDR*) -> LRESULT {
    OnTabChange();
    return 0;
  });
}

void CSummaryView::ShowClipTexts(bool show) {
  LocaleHelpers* locale = frame_.Locale();
  for (int i = 0; i < kClipTextCount; ++i) {
    HWND edit = Item(kClipEdits[i]);
    if (!edit) continue;
    if (show) {
      const std::u16string text =
          current_ ? CSessionSettings::Text(current_->Settings().clip[i]) : std::u16string();
      if (locale)
        locale->SetRichEditText(edit, text);
      else
        SetWindowTextW(edit, W(text).c_str());
      SendMessageW(edit, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(backColor_));
    }
    ShowWindow(edit, show ? SW_SHOW : SW_HIDE);
  }
}

void CSummaryView::OnTabChange() {
  const LRESULT selected = SendMessageW(Item(kTabs), TCM_GETCURSEL, 0, 0);
  if (selected < 0) return;
  currentTab_ = static_cast<int>(selected);
  ShowClipTexts(currentTab_ == CMySummaryPanel::kClipInfo);
  panel_.SetTab(currentTab_);
  panel_.Invalidate();
}

void CSummaryView::RefreshSummary() {
  if (current_ && encoder_) {
    CSessionSettings& record = current_->Settings();
    if (record.liveCapture) {
      if (audioDevices_.empty()) audioDevices_ = Names(encoder_->DeviceNames(false));
      if (videoDevices_.empty()) videoDevices_ = Names(encoder_->DeviceNames(true));
      // The session's device first, then its capture size and rate; a
      // device the control does not list is not asked for (each failed
      // choice is an error event that refreshes this view again).
      const int32_t device = record.videoDeviceIndex;
      if (device >= 0 && static_cast<size_t>(device) < videoDevices_.size() &&
          encoder_->ChooseVideoDevice(device, record) && encoder_->ReadCaptureInfo(record) == 0)
        videoDeviceWarned_ = false;
      else
        VideoDeviceUnavailable();
    } else {
      encoder_->ReadFileInfo(W(CSessionSettings::Text(record.inputFile)), record);
    }
    if (record.streamOut == kStillImageStream) current_->ReadStillImageInfo();
  }
  ShowClipTexts(currentTab_ == CMySummaryPanel::kClipInfo);
  panel_.SetTab(currentTab_);
  panel_.Invalidate();
}

void CSummaryView::RepaintPanel() {
  if (currentTab_ != CMySummaryPanel::kClipInfo) panel_.Invalidate();
}

// The encoder view's figures of the run going on, into the session.
void CSummaryView::UpdateRecord() {
  const RunSummary* figures = encoder_ ? encoder_->RunFigures() : nullptr;
  if (!current_ || !figures) return;
  // The view measures the audio of the record's first entry.
  TakeRunFigures(*current_, figures->numbers[RunSummary::kVideoBitRate],
                 figures->numbers[RunSummary::kVideoFrameRate], current_->Settings().audio.stream[0].codec,
                 figures->numbers[RunSummary::kAudioBitRate]);
  RepaintPanel();
}

std::vector<std::wstring> CSummaryView::EncodingSummaryTexts(LONG kbytes, LONG seconds,
                                                             const std::wstring& limitMessage) {
  LocaleHelpers* locale = frame_.Locale();
  const std::u16string time = locale ? locale->FormatTimeSpan(seconds) : FormatTimeSpan(seconds, u":");
  std::wstring video = panel_.GetVideoSource(), audio = panel_.GetAudioSource();
  // The box tells what the run coded: a sound-only run took no pictures
  // from its source, a picture-only one no sound.
  const int32_t streamOut = current_ ? current_->Settings().streamOut : 0;
  if (streamOut == 1) video = W(panel_.Texts().none);
  if (streamOut == 2) audio = W(panel_.Texts().none);
  return {Text(kStrVideo),
          video,
          Text(kStrAudio),
          audio,
          panel_.GetDestinationLabel(),
          panel_.GetDestination(),
          Text(kStrEncodedSize),
          std::to_wstring(kbytes) + L" " + Text(kStrKB),
          Text(kStrEncodedTime),
          W(time),
          limitMessage,
          stopRequested_ ? Text(kStrStopped) : std::wstring()};
}

void CSummaryView::ShowEncodingSummary(LONG kbytes, LONG seconds, const std::wstring& limitMessage) {
  CEncodingSummaryDlg dialog(module_, EncodingSummaryTexts(kbytes, seconds, limitMessage));
  dialog.DoModal(frame_.FrameHandle());
}

void CSummaryView::VideoDeviceUnavailable() {
  // Once until the device works again: every refresh of a live session
  // asks for it.
  if (videoDeviceWarned_) return;
  videoDeviceWarned_ = true;
  std::wstring name;
  if (current_) {
    const int32_t index = current_->Settings().videoDeviceIndex;
    if (index >= 0 && static_cast<size_t>(index) < videoDevices_.size()) name = W(videoDevices_[index]);
  }
  dlg::MessageBoxText(Handle(), dlg::FormatText(module_, kStrVideoDeviceBusy, name.c_str()),
                      Text(kStrVideoDeviceCaption), MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace scrivel
