// The main frame: the two-row splitter (encoder view on top, summary view
// below), the status bar, the Session, Tools and Help menus, the folders
// and options kept in the registry, the session commands, the Options and
// snapshot dialogs, files opened by drop or by the command line, and the
// prompt to save a modified session. A command that arrives while the
// encoder runs is parked and resumed by a posted message once it stopped.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "appframe/frame.h"
#include "appframe/splitter.h"
#include "scrivel/enc_active_view.h"
#include "scrivel/encoder_host.h"
#include "scrivel/small_windows.h"
#include "scrivel/summary_view.h"

namespace scrivel {

class COptionsDlg;

// Messages of the main frame.
constexpr UINT kResumeOptions = WM_USER + 18;
constexpr UINT kResumeSave = WM_USER + 19;
constexpr UINT kResumeSaveAs = WM_USER + 20;
constexpr UINT kResumeOpen = WM_USER + 22;
constexpr UINT kResumeOpenFile = WM_USER + 23;

// Parked actions.
enum PendingActionKind : int {
  kNoAction = -1,
  kActionOptions = 1,
  kActionSave = 2,
  kActionSaveAs = 3,
  kActionOpen = 5,
  kActionOpenFile = 6,
};

// The machine's key of the program, under HKEY_LOCAL_MACHINE.
constexpr wchar_t kScrivelKey[] = L"Software\\Apps\\Kestrune\\Scrivel\\";

class CMainFrame : public appf::FrameWindow, public EncoderFrame, public SummaryFrame {
 public:
  static constexpr const wchar_t* kClassName = L"Scrivel Class";

  explicit CMainFrame(HINSTANCE module);
  ~CMainFrame() override;

  bool OnCreateFrame() override;
  bool OnCreateClient(appf::CreateContext& context) override;
  void ActivateFrame(int show) override;
  bool OnCloseQuery() override;

  // EncoderFrame.
  HWND FrameHandle() const override { return Handle(); }
  void SetHint(const std::wstring& text) override { SetMessageText(text); }
  bool EncodingStatus() const override { return encodingStatus_; }
  bool QuitAfterRun() const override { return quitAfterRun_; }
  int AcceptDroppedFile(const std::wstring& path) override;
  void OpenDroppedFile(const std::wstring& path) override { OpenFile(path); }
  bool OpenOnDrop() const override { return openOnDrop_; }
  void ClearOpenOnDrop() override { openOnDrop_ = false; }
  int FontScale() const override { return fontScale_; }
  // The look of both views: the system's message font height, the locale
  // helpers' face and time separator.
  int FontHeight() const override { return fontHeight_; }
  std::wstring FaceName() const override;
  int FaceIndex() const override;
  std::wstring TimeSeparator() const override;
  LocaleHelpers* Locale() const override { return locale_; }
  void SetLocale(LocaleHelpers* locale) { locale_ = locale; }
  // The command-line file, handed over by the encoder view once it is ready.
  void OpenCommandLineFile() override {
    if (!commandLine_.empty()) OpenFromCommandLine(commandLine_);
  }
  void SetCommandLine(const std::wstring& line) { commandLine_ = line; }
  void EndUnattended(const std::wstring& text, UINT exitCode) override;
  // A box that stands under -startquit takes its default answer, noted on
  // the error output.
  void AnswerUnattended(HWND box);
  bool EndingUnattended() const override { return endingUnattended_; }

  // SummaryFrame.
  int PendingAction() const override { return pendingAction_; }
  bool OverwriteProtection() const override { return overwriteProtection_; }
  std::wstring ProfilesPath() const override { return folders_.profiles; }
  std::wstring OutputFilePath() const override { return folders_.output; }
  void ShowControl(bool show) override;
  void SetStatusText(const std::wstring& text) override { SetMessageText(text); }
  void OpenPropertiesAfterDrop(const std::wstring& path) override;

  // The commands.
  void OnNew();
  void OnOpen();
  void OnSave();
  void OnSaveAs();
  void OnProperties();
  void OnOptions();
  void OnSnapshot();
  void OnHelp();

  // A dropped or given file: 0 when refused.
  int OpenFile(const std::wstring& path);
  int OpenSessionFile(const std::wstring& path, bool start);
  void LoadProfileFile(const std::wstring& path);
  // The command-line file (once): a session, a profile, or the end of the
  // process with exit code -1 after "Invalid file".
  void OpenFromCommandLine(const std::wstring& line);

  // Registry "Paths" and "Config".
  void ReadRegistry();
  void WriteRegistry() const;

  CEncActiveView* EncoderView() const { return encoderView_; }
  CSummaryView* SummaryView() const { return summaryView_; }
  EncoderHost* Host() const { return host_.get(); }
  Folders& Paths() { return folders_; }
  bool PathsLoaded() const { return pathsLoaded_; }
  void SetQuitAfterRun(bool quit) { quitAfterRun_ = quit; }
  void SetOptions(bool overwriteProtection, bool encodingStatus) {
    overwriteProtection_ = overwriteProtection;
    encodingStatus_ = encodingStatus;
  }
  int MinWidth() const { return minWidth_; }
  int MinHeight() const { return minHeight_; }
  const std::wstring& PendingFile() const { return pendingFile_; }
  // The help file, and who takes the window's placement when it closes.
  void SetHelpPath(const std::wstring& path) { helpPath_ = path; }
  void SetOnClose(std::function<void(const WINDOWPLACEMENT&)> take) { onClose_ = std::move(take); }

 private:
  bool Busy() const { return encoderView_ && encoderView_->StopRequested(); }
  bool Running() const { return encoderView_ && encoderView_->Started(); }
  // The busy rule: while the encoder runs, park `action` and stop the run.
  bool Park(int action);
  // Yes saves first, No goes on, Cancel answers false.
  bool PromptModified();
  void SetTitleFromSession();
  void OnSizing(WPARAM edge, RECT* rect);
  void OnSize();
  std::wstring Text(UINT id) const;
  int Message(const std::wstring& text, UINT captionId, UINT type);

  HINSTANCE module_;
  CMySplitterWnd splitter_;
  CEncActiveView* encoderView_ = nullptr;
  CSummaryView* summaryView_ = nullptr;
  std::unique_ptr<EncoderHost> host_;
  std::unique_ptr<COptionsDlg> options_;
  Folders folders_;
  int pendingAction_ = kNoAction;
  std::wstring pendingFile_;
  std::wstring droppedPath_;
  bool openOnDrop_ = false;
  bool quitAfterRun_ = false;
  // "Scrivel: text" on the error output (and the debugger's).
  void WriteErrorLine(const std::wstring& text);
  // Set by the first error of a -startquit run: the program ends with it.
  bool endingUnattended_ = false;
  UINT unattendedExitCode_ = 0;
  bool overwriteProtection_ = true;
  bool encodingStatus_ = true;
  bool pathsLoaded_ = false;
  bool commandLineOpened_ = false;
  int minWidth_ = 660;
  int minHeight_ = 570;
  int summaryHeight_ = 200;
  int rowHeight0_ = -1;
  int rowHeight1_ = -1;
  int fontScale_ = 1;
  int fontHeight_ = -11;
  LocaleHelpers* locale_ = nullptr;
  HFONT metricsFont_ = nullptr;
  std::wstring helpPath_;
  std::wstring commandLine_;
  std::function<void(const WINDOWPLACEMENT&)> onClose_;
};

}  // namespace scrivel
