// The summary view: the lower pane of the main frame. It owns the current
// session and the default profile, and carries out the session requests of
// the main frame, the command line and its own four buttons. A request
// that arrives while the encoder runs is parked, the run stopped, and the
// request resumed by a message posted to itself once the stop is complete.
//
// Everything runs on the user-interface thread.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "appframe/view.h"
#include "scrivel/enc_active_view.h"
#include "scrivel/session_settings.h"
#include "scrivel/summary_panel.h"

namespace scrivel {
class LocaleHelpers;
}

namespace scrivel {

// Messages the view posts to itself, and those it posts to the frame
// after a stop.
constexpr UINT kTakeStillImage = WM_USER + 24;
constexpr UINT kTakeInputFile = WM_USER + 25;
constexpr UINT kStartAfterStop = WM_USER + 27;

// Parked requests.
constexpr int kNoRequest = -1;
constexpr int kRequestStillImage = 7;
constexpr int kRequestInputFile = 8;
constexpr int kRequestStart = 9;

// What the view needs of the main frame.
class SummaryFrame {
 public:
  virtual ~SummaryFrame() = default;
  virtual HWND FrameHandle() const = 0;
  virtual int PendingAction() const = 0;
  virtual bool OverwriteProtection() const = 0;
  virtual std::wstring ProfilesPath() const = 0;
  virtual std::wstring OutputFilePath() const = 0;
  // Shows or hides the authoring control in the encoder view.
  virtual void ShowControl(bool show) = 0;
  virtual void SetStatusText(const std::wstring& text) = 0;
  // A still image for a video-only session: the properties open on it once
  // the drop is over.
  virtual void OpenPropertiesAfterDrop(const std::wstring& path) = 0;
  // The look: 1 small fonts, 2 large; the fonts' height and face; the
  // background of the panel and the clip texts; the locale helpers (null:
  // plain window text and ":" in time spans).
  virtual int FontScale() const { return 1; }
  virtual int FontHeight() const { return -11; }
  virtual std::wstring FaceName() const { return L"MS Shell Dlg"; }
  virtual COLORREF BackColor() const { return GetSysColor(COLOR_WINDOW); }
  virtual LocaleHelpers* Locale() const { return nullptr; }
  // A -startquit run: a refusal ends the program (EncoderFrame's), and
  // once it is ending no run starts.
  virtual bool QuitAfterRun() const { return false; }
  virtual void EndUnattended(const std::wstring& text, UINT exitCode) {
    (void)text;
    (void)exitCode;
  }
  virtual bool EndingUnattended() const { return false; }
};

// What the view needs of the encoder view beyond the session model's host.
class SummaryEncoder : public SessionHost {
 public:
  // The control's check of the output: 0, or its error with `text`.
  virtual LONG ValidateOutput(std::wstring* text) = 0;
  // The file a streamed session records to beside its stream; empty when
  // it records none.
  virtual std::wstring StreamRecording() { return {}; }
  // The encoder view opens an input file or a still image on `record`;
  // 1 when it took it.
  virtual int OpenInputFile(const std::wstring& path, CSessionSettings& record) = 0;
  virtual int OpenStillImage(const std::wstring& path, CSessionSettings& record) = 0;
  virtual void RepaintPanel() = 0;
  // The control's device names, the input file's facts and the capture's
  // size and rate read into `record` (0 or the control's error); the
  // figures of the run going on.
  virtual std::vector<std::wstring> DeviceNames(bool /*video*/) { return {}; }
  virtual LONG ReadFileInfo(const std::wstring& /*path*/, CSessionSettings& /*record*/) { return 0; }
  virtual LONG ReadCaptureInfo(CSessionSettings& /*record*/) { return 0; }
  virtual bool ChooseVideoDevice(int /*device*/, CSessionSettings& /*record*/) { return true; }
  virtual const RunSummary* RunFigures() const { return nullptr; }
  // The control refused the session's source: Start and Preview are not
  // offered for it.
  virtual bool SourceRefused() const { return false; }
  // A new session is made: the panel shows no earlier run's figures.
  virtual void ForgetRun() {}
  // The encoder view's run: its end still being handled (the file written,
  // its box standing), and an encoding the control reported started.
  virtual bool RunEnding() const { return false; }
  virtual bool Encoding() const { return false; }
};

// The rich edits of the clip texts, in the record's order (title, author,
// copyright, description, rating).
constexpr UINT kClipEdits[kClipTextCount] = {1010, 1011, 1012, 1006, 1009};

class CSummaryView : public appf::FormView, public SummaryLink, public PanelOwner {
 public:
  CSummaryView(HINSTANCE module, UINT templateId, SummaryFrame& frame);
  ~CSummaryView() override;
  void SetEncoder(SummaryEncoder* encoder) { encoder_ = encoder; }
  void OnDestroyView() override;

  void OnInitialUpdate() override;

  // Session requests.
  void NewSession();
  int LoadSessionFile(const std::wstring& path);
  int LoadProfileAsSession(const std::wstring& path);
  int UseStillImage(const std::wstring& path) { return UseFile(path, true, true); }
  int UseInputFile(const std::wstring& path) { return UseFile(path, false, true); }
  void OpenProperties(int page, const std::wstring& path);
  int SaveSessionFile(const std::wstring& path);
  void StartRun(bool overwriteCheck);
  void StopRun();
  // The encoder view's reports: a run stopped, a run started.
  void AfterStop();
  void SetRunButtons();
  void PrepareDefaultProfile();
  // The encoder view's timer: a run that went on and whose view is now
  // stopped has ended (once per run).
  void CheckRunEnded(int viewState);

  // SummaryLink: the encoder view's refreshes. They also tell the view
  // when a run has started or stopped.
  void Refresh() override;
  void UpdateRecord() override;
  void RunStarted() override { SetRunButtons(); }
  void RunEnded() override {
    if (runSeen_) AfterStop();
  }
  void ShowStoppedButtons() override;
  void ShowEndingButtons() override { DisableButtons(); }
  void ShowEncodingSummary(LONG kbytes, LONG seconds, const std::wstring& limitMessage) override;

  // ---- the view's face (summary_view_face.cpp) ----
  // The session's derived values brought up to date, the rich edits shown
  // for the current tab, the panel redrawn.
  void RefreshSummary();
  // The panel redrawn, except on "Clip Info".
  void RepaintPanel();
  // The tab strip's selection taken (TCN_SELCHANGE).
  void OnTabChange();
  // The seven texts the end-of-run summary shows, in its order.
  std::vector<std::wstring> EncodingSummaryTexts(LONG kbytes, LONG seconds, const std::wstring& limitMessage);
  // The live session's video device cannot be used (the encoder view's
  // error handling): message 442 under caption 439.
  void VideoDeviceUnavailable() override;
  void SourceRefusedNow() override;
  CMySummaryPanel& Panel() { return panel_; }
  int CurrentTab() const { return currentTab_; }
  HFONT ViewFont() const { return viewFont_; }
  // PanelOwner.
  const CSession* PanelSession() const override { return current_.get(); }
  const std::vector<std::u16string>& AudioDevices() const override { return audioDevices_; }
  const std::vector<std::u16string>& VideoDevices() const override { return videoDevices_; }
  // ---- end of the view's face ----

  CSession* Current() const { return current_.get(); }
  const CSessionSettings* DefaultProfile() const { return defaultProfile_.get(); }
  std::wstring SessionName() const;
  void SetStartOnUpdate(bool start) { startOnUpdate_ = start; }
  bool StartOnUpdate() const { return startOnUpdate_; }
  bool StopRequested() const { return stopRequested_; }
  bool Ready() const { return ready_; }
  int PendingRequest() const { return pendingRequest_; }
  int CurrentPanel() const { return currentPanel_; }
  void SelectPanel(int panel) { currentPanel_ = panel; }
  // Lays the tab strip, the panel, the rich edits and the buttons out for
  // a client size.
  void Layout(int width, int height);

 private:
  int UseFile(const std::wstring& path, bool still, bool busyTest);
  // The common ending of the requests that replace the session.
  void AfterSessionChange();
  void PrepareForRun();
  void EnableButtons();
  void DisableButtons();
  void EnableButton(UINT id, bool on);
  void MakeSessionFrom(const CSessionSettings& record);
  bool ConfirmOverwrite(const std::wstring& file);
  void ShowInvalid(const std::wstring& text);
  std::wstring Text(UINT id) const;
  // The face: fonts, the panel, the tabs' strings, the rich edits.
  void MakeFonts();
  void SetUpFace();
  void ShowClipTexts(bool show);

  HINSTANCE module_;
  SummaryFrame& frame_;
  SummaryEncoder* encoder_ = nullptr;
  std::unique_ptr<CSession> current_;
  std::unique_ptr<CSessionSettings> defaultProfile_;
  int pendingRequest_ = kNoRequest;
  std::wstring pendingPath_;
  bool pendingCheck_ = false;  // the parked start still asks before overwriting
  int currentTab_ = 2;
  int currentPanel_ = 0;
  bool startOnUpdate_ = false;
  bool stopRequested_ = false;
  bool ready_ = false;
  bool runSeen_ = false;  // a run started since the last AfterStop
  bool videoDeviceWarned_ = false;  // message 442 shown, the device not yet back
  CMySummaryPanel panel_;
  HFONT viewFont_ = nullptr;
  HFONT labelFont_ = nullptr, headerFont_ = nullptr, boldFont_ = nullptr;
  COLORREF backColor_ = 0;
  std::vector<std::u16string> audioDevices_, videoDevices_;
};

}  // namespace scrivel
