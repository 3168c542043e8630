// The authoring control `CKRActiveCtrl`: the properties of `_DScrivelControl`
// with their rules and their copies in the media engine's four settings
// records, its methods (the engine binding, encoding, statistics, sessions,
// still images, the capture methods and the settings methods), failures
// reported through `KRError`, the mouse buttons with Click, DblClick and the
// context menu, and dropped files. ShowPropDlg opens the settings sheet
// (sheet.h) once the control has a window.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ctlvane.h"
#include "ctlvane/contract.h"
#include "ctlvane/rules.h"
#include "ctlvane/settings.h"
#include "mediaengine/interfaces.h"
#include "olecontrol/control.h"
#include "olecontrol/property_page.h"
#include "widgets.h"

// Event dispatch ids of `_DScrivelControlEvents`.
enum ControlEvent : DISPID {
  kEventStart = 1,
  kEventStop = 2,
  kEventKRError = 3,
  kEventConnected = 4,
  kEventConnectionPaused = 5,
  kEventSecurityCheck = 6,
  kEventClientStatus = 7,
  kEventPortError = 8,
  kEventDropFiles = 9,
  kEventCaptureDimChanged = 12,
  kEventCustom = 13,
};

extern const CLSID CLSID_KRActivePropPage;

// The engine's source information record as the settings model keeps it.
ctlvane::SourceInfo SourceInfoFrom(const KRSourceFileInfo& record);
// A still image's size as its file has it, read with the engine's image
// routines (the header they make may be a column wider or scaled down);
// false when they do not read the file.
bool StillImageFileSize(const wchar_t* path, ctlvane::Size* size);

class CKRActiveCtrl : public olectl::COleControl {
 public:
  static const olectl::ControlClass& Class();
  static const atl::InterfaceEntry* Interfaces() { return ControlInterfaces<CKRActiveCtrl>(); }

  CKRActiveCtrl();

  // Turns `code` into its message and fires KRError (sc, text, "", 0).
  void ReportError(HRESULT code);
  // The table's text with the reason on a line of its own after it.
  void ReportError(HRESULT code, const std::wstring& reason);
  // An encoding's audio stream the encoder cannot code as asked (a bit rate
  // it does not code, an AAC rate its bit rate cannot give): reported, with
  // its code as the answer; S_OK otherwise.
  HRESULT RefuseAudioStream();

  // The records as the engine will get them (video, audio, output,
  // application, back to back).
  mediaengine::KRSettingsRecords& Records() { return records_; }
  // 0, 1 stopped; 2 paused; 3 encoding.
  void SetRunState(int state) { runState_ = state; }
  // The engine once it is bound; null until then.
  void SetEngine(IUnknown* engine) { engine_ = engine; }

  void OnDraw(HDC dc, const RECT& bounds, const RECT& invalid) override;
  void OnResetState() override;
  void AboutBox() override;
  void OnDropFiles(const std::vector<std::wstring>& files, POINT client) override;

  // ---- settings model (settings.cpp) ----------------------------------------
  // The working and committed settings; `Records()` is the committed set.
  ctlvane::SettingsModel& Settings() { return settings_; }
  ctlvane::SettingsHost& SettingsHostFor() { return *settingsHost_; }
  // The settings sheet (page, display text; true for OK), which edits
  // `Settings().working`; until it is set ShowPropDlg cannot show pages.
  using SettingsSheet = std::function<bool(int page, std::u16string_view text)>;
  void SetSettingsSheet(SettingsSheet sheet) { settingsSheet_ = std::move(sheet); }
  // Runs the sheet on the working settings; OK commits them. False for
  // Cancel or a sheet that could not be shown.
  bool ShowSettingsSheet(int page, std::u16string_view text);
  // The properties and the capture size after a commit.
  void AfterCommit();
  // A message of the settings model in the module's words.
  static std::u16string SettingsText(const ctlvane::Message& message);
  // ---- end of settings model --------------------------------------------------

 private:
  // ---- settings model (settings.cpp) ----------------------------------------
  class SettingsHostImpl;
  void InitSettings();
  HRESULT ShowPropDlg(int page, std::u16string_view text);
  // The file checks of `srcFileName` (its refusal, or S_OK) and of
  // `OutputFileName` (the extension fixed in `name`).
  HRESULT CheckSourceFile(const std::u16string& name);
  // Size and last write of the file whose facts `settings_.source` holds, as
  // CheckSourceFile measured it (zero: none measured).
  uint64_t checkedSize_ = 0;
  uint64_t checkedWrite_ = 0;
  bool CheckOutputFileName(std::u16string* name);
  ctlvane::SettingsModel settings_;
  std::unique_ptr<ctlvane::SettingsHost> settingsHost_;  // a SettingsHostImpl
  SettingsSheet settingsSheet_;
  // ---- end of settings model --------------------------------------------------

  template <class T>
  void BindNumber(DISPID id, T* member, std::function<void()> accepted = {});
  // `check` may refuse an accepted length with its code, or mend the text.
  template <class T>
  void BindText(DISPID id, T* member, std::function<HRESULT(std::u16string*)> check = {});
  void BindMethods();
  // The "set by reset" properties from the records.
  void PropertiesFromRecords();
  void OnEncPreviewTypeChanged();
  void OnGuiModeChanged();
  void Layout();

  void OnButtonDown(SHORT button, WPARAM keys, POINT point);
  void ShowContextMenu();
  HRESULT SetPortNumber(olectl::DispArgs& args);
  HRESULT GetPortNumber(olectl::DispArgs& args);
  HRESULT SetClientTimeOut(olectl::DispArgs& args);
  HRESULT GetClientTimeOut(olectl::DispArgs& args);
  HRESULT GrantConnection(olectl::DispArgs& args);

  // The committed settings, which the properties edit and the engine gets.
  mediaengine::KRSettingsRecords& records_ = settings_.committed;
  atl::ComPtr<IUnknown> engine_;
  int runState_ = 0;
  // What the last encoding's recording came to (ctlvane::ArchiveResult).
  int32_t archiveResult_ = 0;
  // Values of the control's own numeric properties last accepted (what a
  // refused write puts back where no record holds the value).
  std::map<DISPID, double> accepted_;
  bool customDisplay_ = false;
  bool displayShown_ = false;

  // Properties, by dispatch id.
  SHORT encWidth_ = 0, nLayers_ = 0, encHeight_ = 0;
  LONG baseBitRate_ = 0, enBitRate_ = 0;
  float baseFrameRate_ = 0, enFrameRate_ = 0;
  SHORT iFrameInterval_ = 0, mediaOut_ = 0, streamOut_ = 0;
  atl::Bstr outputFileName_;
  SHORT sourceType_ = 0, encPreviewType_ = 0;
  VARIANT_BOOL encoding_ = VARIANT_FALSE;
  SHORT capWidth_ = 0, capHeight_ = 0;
  atl::Bstr srcFileName_;
  VARIANT_BOOL enableSkin_ = VARIANT_TRUE;
  LONG bandwidth_ = 0;
  SHORT contentVersion_ = 0;
  float maxDuration_ = 0;
  SHORT unitDuration_ = 0;
  LONG maxSize_ = 0;
  atl::Variant profileName_;
  SHORT bFullSearch_ = 0;
  atl::Variant profileDescription_;
  SHORT bEnableFixedIFrame_ = 0, bEncodeDownloadOnly_ = 0, bFileOut_ = 0, enableSecurityCheck_ = 0;
  VARIANT_BOOL enableDragandDrop_ = VARIANT_FALSE;
  SHORT guiMode_ = 0, contextMenuSettings_ = 0, buttonMode_ = 0;
  OLE_COLOR backColor_ = 0;
  VARIANT_BOOL allowSelfResize_ = VARIANT_TRUE;
  SHORT bMultiplePass_ = 0, bClientNoAudio_ = 0;
  LONG statRefreshRate_ = 0, statWindowDuration_ = 0;
  SHORT bEnableVideoRandomPositioning_ = 0;
  atl::Bstr scratchDisk_;
  SHORT bEnableRandomPositioning_ = 0;

  // ---- clip texts, capture devices, sessions (clipinfo.cpp, sessions.cpp) ----
 public:
  // Calls this control's dispatch method `id` as a host would: `in` by
  // value, then `outs` out VARIANTs (filled in place); the long result.
  LONG CallOwnMethod(DISPID id, std::vector<VARIANT> in, std::vector<atl::Variant>* outs);
  // A new variant collection over `items` (a one-dimensional array of 32-bit
  // integers or strings) as a method's result; null when none can be made.
  static void ReturnCollection(const atl::Variant& items, VARIANT* result);

 private:
  void BindClipInfo();
  void BindSessions();
  HRESULT SetMetaData(olectl::DispArgs& a);
  HRESULT GetDeviceNames(LONG kind, olectl::DispArgs& a);
  HRESULT SelectDevice(LONG kind, SHORT index);
  HRESULT ConfigVideoCapture(olectl::DispArgs& a);
  HRESULT GetConfigVideoCapture(olectl::DispArgs& a);
  void ConfigInfoCollection(olectl::DispArgs& a, VARIANT* result);
  HRESULT SaveSettingsFile(const VARIANT& name, bool session);
  HRESULT LoadSettingsFile(const VARIANT& name, bool session);
  HRESULT LoadSettingsFileLocked(const wchar_t* name, bool session);
  // Hands the control's records to the engine (a refused load may have
  // left the engine's changed).
  HRESULT RecordsToEngine(IKRMediaConfig* config);
  // ---- end of clip texts, capture devices, sessions ----

  // ---- engine binding, graph events and runs (engine.cpp, run.cpp) ----
 public:
  // Makes the media engine of "KRMedia.KRMedia.1" (any held one is
  // released first) and takes its defaults; false, after the message and
  // the report, when there is none. The window's creation fails then.
  bool CreateMediaObject();
  // The engine's defaults into the records and properties (method 83).
  HRESULT ResetToDefaults();
  // WM_KR_GRAPHNOTIFY: every pending event of the source interface.
  void OnGraphNotify();
  void FireStop();
  // EC_COMPLETE while running: an encoding samples its figures and stops a
  // little later (see run.cpp); a preview stops at once.
  void EndAtSourceEnd();
  // The engine's size gate closed: MaxSize, as at the limit.
  void EndAtSizeLimit();
  HRESULT StartEncoding();
  // 0 when timer 1 started, 1 when refused.
  int StartStatisticsTimer();
  HRESULT StopEncoding(USHORT code);
  HRESULT StopPlaying();
  HRESULT StartPlaying();
  void SetDisplaySize(LONG width, LONG height);

  // 0, 1 stopped; 2 paused; 3 encoding.
  int RunState() const { return runState_; }
  size_t StatisticsWindowEntries() const { return statWindow_.size(); }
  bool TimerRunning(UINT_PTR id) { return WindowHandlers().TimerRunning(id); }
  SIZE DisplaySize() const { return SIZE{displayWidth_, displayHeight_}; }

 private:
  // A critical section held for a whole start or stop (entered again by
  // the same thread: a stop from a graph event inside a start is fine).
  class RunLock {
   public:
    RunLock() { InitializeCriticalSection(&section_); }
    ~RunLock() { DeleteCriticalSection(&section_); }
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    void Enter() { EnterCriticalSection(&section_); }
    void Leave() { LeaveCriticalSection(&section_); }

   private:
    CRITICAL_SECTION section_;
  };
  struct Held {
    explicit Held(RunLock& lock) : lock_(lock) { lock_.Enter(); }
    ~Held() { lock_.Leave(); }
    RunLock& lock_;
  };

  void BindEngine();
  // The engine's interface `iid`; a missing one is reported as 0x800A03F1.
  HRESULT EngineInterface(const IID& iid, void** out);
  void HandleGraphEvent(LONG code, LONG_PTR p1, LONG_PTR p2);
  HRESULT PrepareCaptureStart();
  HRESULT PrepareFileStart();
  HRESULT AdoptMovedCapture(IGenFromLive* live, IKRMediaConfig* config);
  // What the engine's encoders granted at the start (a size the video
  // encoder rounds, AAC's rate and channels) taken into the records and
  // properties, so the host reads what the file holds.
  void AdoptGrantedSettings(IKRMediaConfig* config);
  void SetDestination(IKRMediaConfig* config, LONG width, LONG height);
  void MarkResize(bool changed);
  void StartStreamTimer(bool statisticsStarted);
  void StartRunTimer(UINT_PTR id, UINT ms);
  // The records handed to the engine before a start.
  mediaengine::KRSettingsRecords& RecordsForEngine() { return records_; }

  RunLock runLock_;
  // (bytes, frames) per statistics sample of a capture run.
  std::vector<std::array<uint32_t, 2>> statWindow_;
  LONG displayWidth_ = 0, displayHeight_ = 0;
  POINT displayOffset_{};
  RECT displayRect_{};
  float scaleX_ = 1, scaleY_ = 1;
  bool resizePending_ = false, displayRedraw_ = false;
  bool stillShown_ = false;
  // ---- end of engine binding, graph events and runs ----

  // ---- settings sheet (sheet.cpp) ----
 public:
  // Help on a control of the sheet's pages (its dialog id, 0 for none):
  // Custom(1, id, "") for the host to show.
  void ShowHelp(int controlId);
  // ---- end of settings sheet ----

  // ---- window, drawing and status panel (window.cpp, widgets.cpp) ----
 public:
  ~CKRActiveCtrl() override;
  // The status panel and the overlay once the window exists, else null.
  ctlface::CMyHintWnd* Panel() { return panel_.get(); }
  HWND OverlayWindow() const { return overlay_ ? overlay_->Handle() : nullptr; }
  // The caption's state (0 no input source, 1 ready, 2 encoding, 3 preview,
  // 4 complete, 5 error) and the button bar's look that goes with it.
  void SetStatusState(int state);
  // For the timers: the progress bar (0..1) and the caption's times (the
  // total as the start handed it; `withTotal` shows it after the time).
  void ShowProgress(float fraction);
  void ShowCaptionTime(LONG seconds, bool withTotal);
  void SetCaptionTotal(LONG seconds);
  void ClearCaptionTime();
  // The still image painted into the overlay; the control owns it from
  // now on (null: none shown).
  void SetShownStill(HBITMAP bitmap);
  HBITMAP ShownStill() const { return stillBitmap_; }
  // The display area in the control's client coordinates.
  RECT DisplayRect() const { return displayRect_; }

 private:
  void BindWindow();
  LRESULT OnCreateWindow();
  void OnForwardedMouse(UINT message, WPARAM keys, POINT point);
  void OnStartStopRequest(WPARAM code, LPARAM start);
  void DrawOverlay(const DRAWITEMSTRUCT& item);
  void PaintStill(HDC dc, int x, int y);
  // The panel's look at a start, a failed start and a stop.
  void PanelStarted();
  void PanelFailed();
  void PanelStopped();
  std::unique_ptr<ctlface::CMyHintWnd> panel_;
  std::unique_ptr<ctlface::CMyOverlayWnd> overlay_;
  HFONT textFont_ = nullptr;
  HBITMAP stillBitmap_ = nullptr;
  SIZE screenDpi_{96, 96};
  std::wstring sheetFolder_;
  // ---- end of window, drawing and status panel ----

  // ---- statistics and timers (stats.cpp) ----
 public:
  // The run's time as the status caption shows it: the elapsed seconds,
  // with the total when `withTotal`; `shown` false clears the time text.
  struct ElapsedTime {
    bool shown = false;
    LONG seconds = 0;
    bool withTotal = false;
    LONG total = 0;
  };
  // The status panel's side of a run's display: the progress bar's
  // fraction (0..1) and the caption's time. Unset parts show nothing.
  struct RunDisplayView {
    std::function<void(float fraction)> progress;
    std::function<void(const ElapsedTime& time)> elapsed;
  };
  void SetRunDisplayView(RunDisplayView view) { runDisplay_ = std::move(view); }

  // The elapsed stream time in whole seconds (0 unless running), the
  // estimated remaining seconds into `remaining` when given.
  LONG GetStreamTime(LONG* remaining);
  // A tick of timer 1 (statistics), 2 (progress) or 3 (stream time).
  void OnTimer(UINT_PTR id);
  HRESULT RefreshVideoEncStats();
  HRESULT RefreshAudioEncStats();
  HRESULT RefreshClientStats();
  void UpdateProgress();
  void ShowElapsedTime(LONG seconds);
  bool IsMaxSizeReached() const;
  bool IsMaxDurationReached(double elapsed) const;
  bool DurationEndedTheSource() const;
  bool EngineEndsAtLimit() const;
  // The engine's size gate holds the size limit (its event ends the run).
  bool EngineGatesSize() const;
  int ResetStatistics();

  LONG ElapsedSeconds() const { return elapsed_; }
  LONG RemainingSeconds() const { return remaining_; }
  float ProgressShown() const { return progressShown_; }
  const ElapsedTime& ElapsedTimeShown() const { return elapsedShown_; }

 private:
  void BindStatistics();
  // GetStreamTime's work: the stream time in seconds, not truncated.
  double StreamSeconds(LONG* remaining);
  // The engine's stream time of the run's source (the file's, or the
  // capture's media time), 0 on failure; kInterfaceNotFound or
  // kInvalidStreamTime, nothing reported.
  HRESULT EngineStreamTime(double* t);
  // The watch of the last stretch before the duration or size limit (a
  // short timer started by the statistics tick): a statistics tick, with its
  // MaxDuration or MaxSize, the moment a limit is reached.
  void WatchLimits();
  void StopLimitWatch();
  // The bytes the run's file would hold now: the encoders' bytes and the
  // file's tables for their samples (ctlvane::FileBytesEstimate), read
  // from the engine without touching the sampled figures.
  HRESULT FileBytesNow(uint64_t* bytes);
  // The output file's folder is not there (removed during the run).
  bool OutputFolderGone() const;
  // Whether the last stretch before the size limit is to be watched, from
  // the file's bytes at this tick and their growth since the last.
  bool SizeLimitNear();
  // The duration limit in whole seconds of `maxDuration` / `unitDuration`.
  int64_t DurationLimit() const;
  // The limit as set, fraction kept.
  double DurationLimitExact() const;
  HRESULT GetVideoEncStats(olectl::DispArgs& a);
  HRESULT GetVideoCapStats(olectl::DispArgs& a);
  HRESULT GetAudioEncStats(olectl::DispArgs& a);
  HRESULT GetClientList(olectl::DispArgs& a);
  HRESULT GetClientInfo(olectl::DispArgs& a);
  LONG GetOutputStat(olectl::DispArgs& a);

  LONG elapsed_ = 0, remaining_ = 0;
  float videoFrameRate_ = 0;
  LONG videoBitRate_ = 0;
  KRAudioEncoderStat audioStats_{};
  uint32_t totalVideoKBytes_ = 0, totalAudioKBytes_ = 0;
  // The file's bytes at the last statistics tick, and whether the watch saw
  // them reach the size limit (MaxSize then fires at every tick, as at the
  // kilobytes' own test).
  uint64_t tickFileBytes_ = 0;
  // The watch's last reading of them and the last step it saw them grow by
  // (a picture or a frame, the size of the next one to come).
  uint64_t watchBytes_ = 0, watchStep_ = 0;
  bool sizeLimitSeen_ = false;
  // The source ended with the run still going: a duration limit within the
  // source's length is where the engine ended it.
  bool sourceEnded_ = false;
  uint32_t previousBytes_ = 0, previousFrames_ = 0;
  uint32_t samples_ = 0;
  uint32_t windowBytes_ = 0, windowFrames_ = 0;
  // The window's length when it was made: a host that changes the
  // properties during the run does not move it.
  double statWindowSeconds_ = 0;
  double mediaTimeBaseline_ = 0;
  // What the engine's client status and output statistics fill.
  std::array<unsigned char, 884> clientBlock_{};
  std::array<unsigned char, 136> outputBlock_{};
  RunDisplayView runDisplay_;
  float progressShown_ = 0;
  ElapsedTime elapsedShown_;
  // ---- end of statistics and timers ----

  // ---- still images, capture sizes and dialogs, frame rates, file facts (stills.cpp) ----
 public:
  // The still image bitmap from a 40-byte header and the `byteCount` image
  // bytes behind it; what is shown is not changed.
  HRESULT SetStillBitmap(const BITMAPINFOHEADER* header, const BYTE* bytes, size_t byteCount);
  bool StillShown() const { return stillShown_; }
  bool CustomDisplay() const { return customDisplay_; }

 private:
  void BindStills();
  HRESULT SetStillImage(olectl::DispArgs& a);
  HRESULT SaveImgFile(olectl::DispArgs& a);
  HRESULT GetListEncFrameRate(olectl::DispArgs& a);
  HRESULT GetVideoCaptureCapabilities(olectl::DispArgs& a);
  HRESULT DisplayVideoCaptureDlg(SHORT dialog);
  HRESULT CaptureStillImage(olectl::DispArgs& a);
  HRESULT GetFileInfo(olectl::DispArgs& a);
  // ---- end of still images ----

  // ---- settings pages Input, Clip information, Codec, Profile (page_*.cpp) ----
 public:
  // The media engine the pages ask about files, devices and profiles; null
  // until the window has made it.
  IUnknown* Engine() const { return engine_.Get(); }
  // ---- end of settings pages ----
};

// The default property page: encoding size and base bit rate.
class CKRActivePropPage : public olectl::PropertyPage {
 public:
  static const atl::InterfaceEntry* Interfaces() { return PageInterfaces<CKRActivePropPage>(); }
  CKRActivePropPage();
  void OnRead(IDispatch* object) override;
  HRESULT OnApply(IDispatch* object) override;
};
