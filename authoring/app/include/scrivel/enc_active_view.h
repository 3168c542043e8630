// The encoder view: a form view (template 150) hosting the authoring control
// (AtlAxWin child 1071, "KRACTIVE.KRActiveCtrl.1") through CScrivelControl.
// It pushes the session's settings into the control and pulls them back by
// setting items, re-applies the machine's scratch folder and network
// time-outs, and turns the control's events into view states, texts and
// notifications to the main frame and the summary view.
//
// Everything runs on the user-interface thread.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "appframe/drop_target.h"
#include "appframe/event_sink.h"
#include "appframe/tooltip.h"
#include "appframe/view.h"
#include "scrivel/scrivel_control.h"
#include "scrivel/session_settings.h"

namespace scrivel {

constexpr UINT kEncoderViewTemplate = 150;
constexpr UINT kControlId = 1071;
constexpr UINT_PTR kViewTimer = 100;
constexpr UINT kViewTimerPeriod = 500;
constexpr UINT kProgressBarId = 1084;
// The panel's bitmaps: the band across the top, and the picture of an
// audio-only source.
constexpr UINT kPanelBitmap = 161;
constexpr UINT kIdleBitmap = 171;
// The largest size a file source is shown at; a larger one is shown at
// exactly this size.
constexpr int kPreviewWidth = 352;
constexpr int kPreviewHeight = 288;
// Colours of the panel.
constexpr COLORREF kViewBackground = RGB(0x26, 0x2E, 0x2B);
constexpr COLORREF kStateTextColour = 0xFFFFFF;
constexpr COLORREF kProgressColour = 0x667A71;
constexpr COLORREF kProgressBackground = 0xEEEEEE;
// Notifications posted to the main frame.
constexpr UINT kLimitReached = WM_USER + 14;
constexpr UINT kOpenAfterDrop = WM_USER + 17;
constexpr UINT kCloseProgram = WM_USER + 26;
constexpr WPARAM kHelpCommand = 57670;

// The event interface `_DScrivelControlEvents`.
extern const IID kScrivelControlEvents;

// What the view needs of the main frame.
class EncoderFrame {
 public:
  virtual ~EncoderFrame() = default;
  virtual HWND FrameHandle() const = 0;  // notifications are posted here
  virtual void SetHint(const std::wstring& text) = 0;  // the status bar's hint
  virtual bool EncodingStatus() const = 0;
  virtual bool QuitAfterRun() const = 0;
  // A dropped file: the drop effect the frame would give it (0 or less:
  // none), and its opening.
  virtual int AcceptDroppedFile(const std::wstring& path) = 0;
  virtual void OpenDroppedFile(const std::wstring& path) = 0;
  // Set when a drop is to open what it brought once the drop is over.
  virtual bool OpenOnDrop() const = 0;
  virtual void ClearOpenOnDrop() = 0;
  // 1 for small fonts, 2 for large ones.
  virtual int FontScale() const { return 1; }
  // The height of the program's fonts (a LOGFONT height).
  virtual int FontHeight() const { return -11; }
  // The chosen dialog face and its entry in the face table (-1: none).
  virtual std::wstring FaceName() const { return L"MS Shell Dlg"; }
  virtual int FaceIndex() const { return -1; }
  // The locale's time separator.
  virtual std::wstring TimeSeparator() const { return L":"; }
  // Opens the file named on the command line, once the view is ready.
  virtual void OpenCommandLineFile() {}
  // A run started with -startquit has nobody to close a box: the program
  // ends with the error's text on its error output and the code as its
  // exit code.
  virtual void EndUnattended(const std::wstring& text, UINT exitCode) {
    (void)text;
    (void)exitCode;
  }
};

// What the view needs of the summary view.
class SummaryLink {
 public:
  virtual ~SummaryLink() = default;
  virtual void Refresh() = 0;        // redraw the summary view
  virtual void UpdateRecord() = 0;   // take the view's summary values
  // The control reported Start: the buttons of a run.
  virtual void RunStarted() {}
  // A run stopped (the control's Stop): the buttons back, a request that
  // waited for the stop resumed.
  virtual void RunEnded() {}
  // The buttons of a stopped view, before the end-of-run summary: its box
  // stands before the run's end is told (which resumes parked requests).
  virtual void ShowStoppedButtons() {}
  // The control is stopped and its file still being written: nothing is
  // offered until its Stop has come.
  virtual void ShowEndingButtons() {}
  // After a completed run, when the frame asks for it: the encoded size
  // in kilobytes, the encoded time in seconds and the limit message of the
  // run (or empty).
  virtual void ShowEncodingSummary(LONG /*kbytes*/, LONG /*seconds*/, const std::wstring& /*limitMessage*/) {}
  // A live session's video device cannot be used: tell the user (once
  // until it works again).
  virtual void VideoDeviceUnavailable() {}
  // The control refused the session's source: Start and Preview grey at
  // once, since the run's end may have given them back before the refusal
  // arrived.
  virtual void SourceRefusedNow() {}
};

// What a run measured, for the summary view: the elapsed time and the
// encoded size as texts with the state text, and ten numbers.
struct RunSummary {
  enum Number {
    kElapsedSeconds, kTotalKBytes, kVideoKBytes, kAudioKBytes, kVideoFrameRate,
    kVideoBitRate, kAudioBitRate, kAudioSamples, kProgressPosition, kProgressRange, kNumberCount
  };
  std::wstring timeText, sizeText, stateText;
  double numbers[kNumberCount] = {};
};

// Where the control stands in the view's client area: centred at `size`.
RECT CentredRect(const RECT& client, SIZE size);
// The size a run shows the control at: the capture size for live capture,
// the image's for a still image, else the source's, limited to 352 x 288
// (a source wider or higher than that is shown at 352 x 288).
SIZE RunSize(const CSessionSettings& record, bool stillImage);
// The progress range of an encoding run: the duration limit in seconds
// (within the source's duration), else the size limit in KB, else the
// source's duration in seconds.
int EncodingRange(const CSessionSettings& record);
// True when that range is the size limit: the bar then moves by the KB
// written, not by seconds.
bool RangeIsSize(const CSessionSettings& record);

// View states.
enum ViewState : int { kReady, kRunFirstKind, kPreviewing, kRunThirdKind, kStopped, kRunning };

class CEncActiveView : public appf::FormView, public appf::DropOwner {
 public:
  CEncActiveView(HINSTANCE module, EncoderFrame& frame, SummaryLink& summary);
  ~CEncActiveView() override;

  CScrivelControl& Control() { return control_; }
  CSessionSettings& Record() { return *record_; }
  void SetRecord(const CSessionSettings& record) { record_->Copy(record); }
  // Once an encoding has started: what the control took from the encoders
  // (the size the video encoder codes, AAC's rate and channels) into the
  // view's record and `session`; true when anything changed.
  bool TakeGrantedSettings(CSessionSettings& session);
  // The control refused the session's source file (its format, or the
  // file): the view does not offer to encode that file until the session
  // or its source is chosen again.
  bool SourceRefused() const;
  void ForgetRefusedSource() {
    sourceRefused_ = false;
    refusedSource_.clear();
  }
  // The panel's time and size of the last run cleared (a new session).
  void ForgetRun();

  // Binds the control of the template, advises the event sink and
  // registers the view as a drop target.
  void OnInitialUpdate() override;
  void OnDestroyView() override;
  // The event table on `sink` (the view's own, or a test's).
  void ConnectEvents(appf::EventSink& sink);

  // Setting items 0 to 50 (above 50 nothing); each reports 1.
  int LoadItem(int item);
  int SaveItem(int item);
  void LoadAll(bool partial);
  void SaveAll(bool partial);

  // The machine's scratch folder and network time-outs; the registry error
  // when the key (or the scratch value) cannot be read, else 0.
  LONG ApplyScratchDisk();
  LONG ApplyNetworkTimeOuts();

  // Files dragged over the view and dropped on it (at most 260 characters
  // each, the framework's target reads them).
  DWORD OnDragFiles(const std::vector<std::wstring>& paths) override;
  void OnDropFiles(const std::vector<std::wstring>& paths) override;

  // What the timer does on each tick (by the view state).
  void OnTimerTick();
  // The step common to stops and limits.
  void StopStep();

  // Run starts and the user's stop; each takes the session's record.
  void StartPreview(const CSessionSettings& record);
  void StartFirstKind(const CSessionSettings& record);
  void StartEncoding(const CSessionSettings& record);  // the third kind
  void StopRun(const CSessionSettings& record);
  // The time and size read-outs and the progress, from the control.
  void UpdateRunDisplay();
  // The panel's layout (the control centred at the run's size, the
  // progress bar along the bottom).
  void Layout();
  // The hover tip over the panel at a point of the client area; true
  // when it shows.
  bool ShowHoverTip(POINT client);
  void HideHoverTip() { tip_.Hide(); }
  const appf::ToolTip& HoverTip() const { return tip_; }
  // The panel drawn into `dc` (the window's size), as WM_PAINT shows it.
  void DrawPanel(HDC dc, const RECT& client);
  void SetPanelHidden(bool hidden) { panelHidden_ = hidden; }
  // The state line as the panel shows it.
  std::wstring StateLine() const;

  int State() const { return state_; }
  void SetState(int state) { state_ = state; }
  bool Started() const { return started_; }
  bool StopRequested() const { return stopRequested_; }
  // An encoding run's end is being handled: the control was stopped and its
  // Stop, which a file output's writer gives once the file is written, is
  // still to come, or that Stop is being handled (its box may stand). A run
  // started meanwhile would start within the last one's end, on its file.
  bool RunEnding() const { return stopDue_ || inStop_; }
  // The control reported Start for an encoding run that goes on.
  bool Encoding() const { return runKind_ == 3 && state_ == kRunning; }
  // A close asked while the control starts a run (its start runs the
  // thread's messages): true when it is held, to be asked again once the
  // start has returned.
  bool HoldClose();
  bool OutputNameInvalid() const { return outputNameInvalid_; }
  // The code of the last KRError since the mark was cleared (0: none). A
  // caller that shows the text a control call hands back clears the mark
  // and asks for quiet: the event's box would say the same thing again.
  LONG LastError() const { return lastError_; }
  void ClearLastError() { lastError_ = 0; }
  void SetQuietErrors(bool quiet) { quietErrors_ = quiet; }
  // While the control loads a session the summary's record is not yet the
  // loaded one: an error then refreshes nothing (a file session asked about
  // capture devices it does not have).
  void SetLoadingSession(bool loading) { loadingSession_ = loading; }
  const std::wstring& StateText() const { return stateText_; }
  const std::wstring& StreamingText() const { return streamingText_; }
  const std::wstring& LimitMessage() const { return limitMessage_; }
  LONG StreamTime() const { return streamTime_; }
  bool Ready() const { return ready_; }
  bool TimerOn() const { return timerOn_; }
  int RunKind() const { return runKind_; }
  HWND ProgressBar() const { return progress_; }
  int ProgressRange() const { return progressRange_; }
  SIZE ControlSize() const { return controlSize_; }
  bool ControlShown() const { return controlShown_; }
  const RunSummary& Summary() const { return runSummary_; }
  // The panel's band, the state line in it and the time read-out.
  RECT StateArea() const;
  RECT StreamingArea() const;
  RECT TimeArea() const;

 private:
  void PushItem(int item);
  void StartPlaying();
  // A held close asked again once the start has returned.
  void ReleaseClose();
  void PullItem(int item);
  void OnStart();
  void OnStop();
  void OnError(LONG code, const std::wstring& text);
  void OnLimit(bool duration);
  // The stream's server could not open `port`: the run ends, and the user
  // is told which port to change.
  void OnPortError(LONG port);
  void TellLimit(bool duration);  // the limit's line of the summary
  // After the view stopped an encoding run: a file output's Stop is due.
  void AwaitStop();
  // The output file's name as the record holds it.
  std::wstring FileName() const;
  // A streamed run's figures for its end: none without a player, else its
  // recording's where it has one; false where the run's own stand.
  bool TakeStreamedRun();
  // UpdateRunDisplay's reading: the control's time and figures into the panel's.
  void ReadRunFigures();
  // The written file's time and size into the run's figures (a file
  // output's, once its Stop has come); false, and nothing taken, when it
  // cannot be read.
  bool TakeWrittenFile(const std::wstring& path);
  // A file run's recording, as the control was told at its Stop: the file's
  // figures where it was written; none where nothing was recorded.
  bool TakeRecording();
  // What the control was told the recording came to (ctlvane's
  // ArchiveResult: 0 not yet, 1 written, 2 nothing recorded).
  LONG ArchiveResult();
  // A run that left an older file at the name says so, not that file's
  // figures nor the encoders' totals.
  void TellNothingRecorded();
  void OnCaptureDimChanged();
  void OnCustom(LONG kind);
  void Post(UINT message);
  void ShowMessage(const std::wstring& text, const wchar_t* caption, UINT icon);
  // The panel and the hint of a view that runs nothing.
  void ShowIdle();
  void RepaintStreamingArea();
  void Repaint(bool erase);
  void RestartViewTimer();
  void StopViewTimer();
  void SetProgressRange(int range);
  void SetProgressPosition(int position);
  void ShowControl(bool show);
  void CentreControl(SIZE size);
  void TakeStillImage(const VARIANT& header);
  std::wstring FormatElapsed(LONG seconds) const;
  void MakeFont();
  bool ControlRunning() const;

  CScrivelControl control_;
  EncoderFrame& frame_;
  SummaryLink& summary_;
  std::unique_ptr<CSessionSettings> record_;
  atl::ComPtr<appf::EventSink> sink_;
  atl::ComPtr<appf::FileDropTarget> dropTarget_;

  int state_ = kReady;
  int runKind_ = 0;  // 1, 2 (preview) or 3 while a run goes on
  bool started_ = false;        // the Start event arrived
  bool stopRequested_ = false;  // the one-shot stop of the timer
  bool stopPending_ = false;    // the user asked for a stop
  bool starting_ = false;       // inside the control's StartPlaying
  bool closeHeld_ = false;      // a close waits for the run's start
  bool diskFullTold_ = false;   // this run's full disk has had its box
  uint64_t writtenBytes_ = 0;   // the last run's file, as TakeWrittenFile read it
  bool nothingRecorded_ = false;  // the recorder left the output's name as it was
  bool awaitingArchive_ = false;  // a stream's Stop waits for its recording's end
  bool stopDue_ = false;        // the control was stopped; its Stop is to come
  bool inStop_ = false;         // the control's Stop is being handled
  bool sizeLimit_ = false;
  bool durationLimit_ = false;
  bool connected_ = false;
  bool playerSeen_ = false;     // a player connected during this encoding run
  bool archived_ = false;       // this streamed run is recorded to a file too
  bool audioDeviceWarned_ = false;  // "No Audio Capture Device" shown in this run
  bool outputNameInvalid_ = false;
  bool endedByError_ = false;
  // An error met while the error handler refreshes the summary (which asks
  // the control again) is not handled again: a missing device recursed.
  bool handlingError_ = false;
  LONG lastError_ = 0;
  bool quietErrors_ = false;
  bool loadingSession_ = false;
  bool sourceRefused_ = false;
  std::u16string refusedSource_;  // the input file refused
  bool stillImageShown_ = false;  // the panel shows the still image of the run
  bool ready_ = false;          // the control's window exists
  bool timerOn_ = false;
  bool panelHidden_ = false;
  bool resetProgress_ = false;  // at the next paint
  // The range is a limit within the source, which the view ends itself; at
  // the source's own end the run ends by itself, once all is written.
  bool stopAtRange_ = false;
  bool rangeIsSize_ = false;  // the bar counts KB, not seconds
  bool controlShown_ = true;
  bool useStreamTime_ = true;
  LONG streamTime_ = 0;
  LONG videoKBytes_ = 0;
  LONG audioKBytes_ = 0;
  int progressRange_ = 0;
  int progressPosition_ = 0;
  SIZE controlSize_ = {};  // none yet: the template's size
  HWND progress_ = nullptr;
  HFONT font_ = nullptr;
  HBITMAP panelBitmap_ = nullptr;
  HBITMAP idleBitmap_ = nullptr;
  HBITMAP stillBitmap_ = nullptr;  // the still image of the run, as built from its header
  SIZE stillSize_ = {};
  appf::ToolTip tip_;
  RunSummary runSummary_;
  std::wstring stateText_;
  std::wstring streamingText_;
  std::wstring limitMessage_;
};

}  // namespace scrivel
