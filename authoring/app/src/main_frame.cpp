/*
 * Runs the authoring window: it splits the client area into the encoder view above and the summary
 * view below, binds menu commands to their handlers and enable rules, routes opened and dropped
 * files, and keeps five folders and two options under the program's registry key. A command that
 * cannot run while a run is going is parked: it records its action, stops the run and is replayed
 * when its resume message arrives. The EncoderHost is built only once both views exist and is
 * handed to the summary view. A -startquit run answers dialog boxes by itself, writes its errors
 * to standard error and ends with the exit code handed to PostQuitMessage.
 */
#include "scrivel/main_frame.h"

#include "appframe/app.h"
#include "dialogs/dialog.h"
#include "dialogs/file_dialog.h"
#include "scrivel/app_dialogs.h"
#include "scrivel/app_text.h"
#include "scrivel/command_line.h"
#include "scrivel/frame_rules.h"
#include "scrivel/locale_helpers.h"
#include "scrivel/resource_ids.h"
#include "window/gdi.h"

namespace scrivel {

namespace {

// Both conversions copy code unit by code unit, which keeps the text intact only because wchar_t
// is 16 bits on Windows.
std::u16string U16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }
std::wstring W(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

constexpr UINT kLimitMessage = WM_USER + 14;
constexpr UINT kPropertiesAfterDrop = WM_USER + 17;
constexpr UINT kCloseMessage = WM_USER + 26;
// A box to answer for a -startquit run (the box's window in WPARAM).
constexpr UINT kAnswerBox = WM_APP + 1;
constexpr int kPathBytes = 256;
// Timer id for polling whether the encoder view's run has ended.
constexpr UINT_PTR kRunWatch = 1;

// While a -startquit run opens its session, each dialog box made on the
// frame's thread (the control's question about missing keys) is handed to
// the frame to be answered once it stands.
class UnattendedAnswers {
 public:
  // A null frame installs no hook, so the destructor has nothing to remove and dialog boxes behave
  // normally.
  explicit UnattendedAnswers(HWND frame) {
    if (!frame) return;
    frame_ = frame;
    // The hook is thread-local, so only windows made on the frame's own thread are seen.
    hook_ = SetWindowsHookExW(WH_CBT, Watch, nullptr, GetCurrentThreadId());
  }
  ~UnattendedAnswers() {
    if (hook_) UnhookWindowsHookEx(hook_);
    hook_ = nullptr;
    frame_ = nullptr;
  }
  UnattendedAnswers(const UnattendedAnswers&) = delete;
  UnattendedAnswers& operator=(const UnattendedAnswers&) = delete;

 private:
  // Runs at each window creation while the hook is installed; every call is passed on to
  // CallNextHookEx so that other hooks still see it.
  static LRESULT CALLBACK Watch(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_CREATEWND && frame_) {
      const CREATESTRUCTW* made = reinterpret_cast<CBT_CREATEWNDW*>(lparam)->lpcs;
      wchar_t kind[16] = {};
      // Only top-level windows of the standard dialog class "#32770" count, so child controls and
      // ordinary frames pass by. The box is posted rather than handled here because at this point
      // it is still being created.
      if (!(made->style & WS_CHILD) && GetClassNameW(reinterpret_cast<HWND>(wparam), kind, 16) &&
          lstrcmpW(kind, L"#32770") == 0)
        PostMessageW(frame_, kAnswerBox, wparam, 0);
    }
    return CallNextHookEx(hook_, code, wparam, lparam);
  }
  // The state is static because the hook procedure receives no instance; only one
  // UnattendedAnswers can be active at a time.
  static inline HHOOK hook_ = nullptr;
  static inline HWND frame_ = nullptr;
};

// Text longer than 1023 characters is cut short.
std::wstring WindowText(HWND window) {
  wchar_t text[1024] = {};
  GetWindowTextW(window, text, 1024);
  return text;
}

const wchar_t* const kPathValues[] = {L"InputFilePath", L"OutputFilePath", L"ProfilesPath", L"SessionsPath",
                                      L"ImageFilePath"};

// The order must match kPathValues: entry i names the registry value that fills field i.
std::wstring* PathField(Folders& folders, int i) {
  std::wstring* fields[] = {&folders.input, &folders.output, &folders.profiles, &folders.sessions, &folders.image};
  return fields[i];
}

// A string value of at most 256 bytes, terminated whether or not the
// stored data was.
bool ReadString(HKEY key, const wchar_t* name, std::wstring* out) {
  // The buffer has 128 characters of data plus one for a terminator. Because the query is limited
  // to 256 bytes, a longer value fails the call and leaves *out as it was.
  wchar_t text[kPathBytes / sizeof(wchar_t) + 1] = {};
  DWORD type = 0, bytes = kPathBytes;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return false;
  // The terminator goes right after the bytes that were returned; for example, 10 bytes put it at
  // index 5.
  text[bytes / sizeof(wchar_t)] = 0;
  *out = text;
  return true;
}

// Leaves *out unchanged when the value is missing or is not a DWORD, so the member keeps its
// default.
bool ReadDword(HKEY key, const wchar_t* name, bool* out) {
  DWORD value = 0, type = 0, bytes = sizeof(value);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return false;
  *out = value != 0;
  return true;
}

}  // namespace

// Each size limit comes from a string resource, with the member's current value passed to
// DecimalOr as the fallback.
CMainFrame::CMainFrame(HINSTANCE module) : module_(module) {
  minWidth_ = DecimalOr(U16(Text(kStrMinWidth)), minWidth_);
  minHeight_ = DecimalOr(U16(Text(kStrMinHeight)), minHeight_);
  summaryHeight_ = DecimalOr(U16(Text(kStrSummaryHeight)), summaryHeight_);
  HDC screen = GetDC(nullptr);
  // Screens under 120 dpi use scale 1 and larger ones use scale 2. For example, 96 gives 1 and 144
  // gives 2. Scale 2 later selects the large summary layout.
  fontScale_ = GetDeviceCaps(screen, LOGPIXELSY) < 120 ? 1 : 2;
  ReleaseDC(nullptr, screen);

  // Returns null until the summary view exists and whenever it holds no session, so every rule
  // below that uses it tests it first.
  auto session = [this] { return summaryView_ ? summaryView_->Current() : nullptr; };
  OnCommand(kCmdNew, [this] { OnNew(); });
  OnCommand(kCmdOpen, [this] { OnOpen(); });
  OnCommand(kCmdSave, [this] { OnSave(); });
  OnCommand(kCmdSaveAs, [this] { OnSaveAs(); });
  OnCommand(kCmdProperties, [this] { OnProperties(); });
  OnCommand(kCmdOptions, [this] { OnOptions(); });
  OnCommand(kCmdSnapshot, [this] { OnSnapshot(); });
  OnCommand(kCmdHelp, [this] { OnHelp(); });
  OnUpdate(kCmdNew, [this](appf::CmdUI& ui) { ui.Enable(!Busy()); });
  OnUpdate(kCmdOpen, [this](appf::CmdUI& ui) { ui.Enable(!Busy()); });
  OnUpdate(kCmdOptions, [this](appf::CmdUI& ui) { ui.Enable(!Busy()); });
  // Save is enabled only for a modified session; Save As is enabled for any session.
  OnUpdate(kCmdSave, [this, session](appf::CmdUI& ui) { ui.Enable(!Busy() && session() && session()->Modified()); });
  OnUpdate(kCmdSaveAs, [this, session](appf::CmdUI& ui) { ui.Enable(!Busy() && session()); });
  OnUpdate(kCmdProperties, [this, session](appf::CmdUI& ui) {
    // During a run, Properties stays available only for a live-capture session.
    ui.Enable(session() && !Busy() && (!Running() || session()->Settings().liveCapture));
  });
  OnUpdate(kCmdSnapshot,
           [this, session](appf::CmdUI& ui) { ui.Enable(Running() && session() && session()->Settings().liveCapture); });
  OnUpdate(kCmdHelp, [](appf::CmdUI& ui) { ui.Enable(true); });
  // The framework's new document and command 32778 stay as they are.
  OnUpdate(appf::kIdFileNew, [](appf::CmdUI&) {});
  OnUpdate(kCmdUnused, [](appf::CmdUI&) {});

  // Returning TRUE tells Windows that the dragged rectangle may have been changed.
  On(WM_SIZING, [this](WPARAM edge, LPARAM rect) -> LRESULT {
    OnSizing(edge, reinterpret_cast<RECT*>(rect));
    return TRUE;
  });
  // Layout is skipped while minimized, but OnSize still runs, and it does its own checks.
  On(WM_SIZE, [this](WPARAM kind, LPARAM) -> LRESULT {
    if (kind != SIZE_MINIMIZED) RecalcLayout();
    OnSize();
    return 0;
  });
  // The folders and options are saved before the quit message is posted. Only the application's
  // main frame ends the message loop, and it passes the unattended exit code.
  On(WM_DESTROY, [this](WPARAM, LPARAM) -> LRESULT {
    WriteRegistry();
    appf::Application* app = appf::Application::Current();
    if (app && app->MainFrame() == this) PostQuitMessage(static_cast<int>(unattendedExitCode_));
    return 0;
  });
  // Each tick lets the summary view compare the encoder view's state and notice when a run has
  // ended.
  On(WM_TIMER, [this](WPARAM id, LPARAM) -> LRESULT {
    if (id == kRunWatch && summaryView_ && encoderView_) summaryView_->CheckRunEnded(encoderView_->State());
    return 0;
  });
  // Shows the control again and redraws the summary.
  On(kLimitMessage, [this](WPARAM, LPARAM) -> LRESULT {
    ShowControl(true);
    if (summaryView_) summaryView_->Refresh();
    return 0;
  });
  // Blocks the frame's thread for half a second, then opens properties page 1 on the dropped file.
  On(kPropertiesAfterDrop, [this](WPARAM, LPARAM) -> LRESULT {
    Sleep(500);
    if (summaryView_) summaryView_->OpenProperties(1, droppedPath_);
    return 0;
  });
  // Each resume message clears the parked action before it replays the command, so a command that
  // has to park again records itself afresh.
  auto resume = [this](UINT message, std::function<void()> run) {
    On(message, [this, run](WPARAM, LPARAM) -> LRESULT {
      pendingAction_ = kNoAction;
      run();
      return 0;
    });
  };
  resume(kResumeOptions, [this] { OnOptions(); });
  resume(kResumeSave, [this] { OnSave(); });
  resume(kResumeSaveAs, [this] { OnSaveAs(); });
  resume(kResumeOpen, [this] { OnOpen(); });
  // The file parked by a drop during a run.
  resume(kResumeOpenFile, [this] {
    // The path is taken and both fields are cleared before the open, so a failed open leaves
    // nothing parked.
    const std::wstring path = pendingFile_;
    pendingFile_.clear();
    droppedPath_.clear();
    OpenSessionFile(path, false);
  });
  // WM_CLOSE is sent from a posted message, so the close happens after the handler that asked for
  // it has returned.
  On(kCloseMessage, [this](WPARAM, LPARAM) -> LRESULT {
    SendMessageW(Handle(), WM_CLOSE, 0, 0);
    return 0;
  });
  // WPARAM carries the box that the dialog hook saw being created.
  On(kAnswerBox, [this](WPARAM box, LPARAM) -> LRESULT {
    AnswerUnattended(reinterpret_cast<HWND>(box));
    return 0;
  });
}

CMainFrame::~CMainFrame() {
  if (metricsFont_) DeleteObject(metricsFont_);
}

std::wstring CMainFrame::Text(UINT id) const { return win::LoadText(module_, id); }

int CMainFrame::Message(const std::wstring& text, UINT captionId, UINT type) {
  return dlg::MessageBoxText(Handle(), text, Text(captionId), type);
}

// ---- Creation and layout ----

bool CMainFrame::OnCreateFrame() {
  // Without a status bar, creating the frame fails.
  if (!CreateStatusBar({-1})) return false;
  SetMessageText(Text(kStrSelectNewOrOpen));
  return true;
}

// Builds the two panes, creates the host, reads the registry, starts the run timer and centres the
// window.
bool CMainFrame::OnCreateClient(appf::CreateContext& context) {
  CMyAnimatedBitmap::Show(module_, Handle());
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof(metrics);
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
  metricsFont_ = CreateFontIndirectW(&metrics.lfMessageFont);
  // The default font height is kept when the system reports a height of 0.
  if (metrics.lfMessageFont.lfHeight) fontHeight_ = metrics.lfMessageFont.lfHeight;
  // The top pane gets whatever the window leaves after the window chrome and the summary. For
  // example, with a height of 570, 65 of chrome and a summary of 150, the encoder row asks for
  // 355.
  const int chrome = metrics.iCaptionHeight + metrics.iMenuHeight + Status().Height();

  if (!splitter_.CreateStatic(Handle(), 2, 1)) return false;
  auto summary = std::make_unique<CSummaryView>(module_, fontScale_ == 2 ? kSummaryLarge : kSummarySmall, *this);
  // The encoder view is built with a reference to the summary view, so the summary view has to be
  // made first. Both raw pointers are taken before ownership moves into the splitter.
  auto encoder = std::make_unique<CEncActiveView>(module_, *this, *summary);
  summaryView_ = summary.get();
  encoderView_ = encoder.get();
  if (!splitter_.CreateView(0, 0, std::move(encoder), SIZE{minWidth_, minHeight_ - chrome - summaryHeight_},
                            context.document, this) ||
      !splitter_.CreateView(1, 0, std::move(summary), SIZE{minWidth_, summaryHeight_}, context.document, this))
    return false;
  // The host is created only after both views exist.
  host_ = std::make_unique<EncoderHost>(*encoderView_, folders_);
  summaryView_->SetEncoder(host_.get());
  SetActiveView(encoderView_);

  if (context.document) context.document->SetTitle(Text(kStrUntitled));
  // The registry is read after the host exists, so the folders it restores are already in place
  // for the first property dialog.
  ReadRegistry();
  // The summary view watches the encoder view's runs end.
  SetTimer(Handle(), kRunWatch, kViewTimerPeriod, nullptr);
  // 660 x 570, centred on the screen.
  const int x = (GetSystemMetrics(SM_CXSCREEN) - minWidth_) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - minHeight_) / 2;
  // Offsets are clamped at 0. On a 1024-wide screen x is (1024 - 660) / 2 = 182; on a screen
  // narrower than the window it is 0.
  MoveWindow(Handle(), x > 0 ? x : 0, y > 0 ? y : 0, minWidth_, minHeight_, FALSE);
  return true;
}

std::wstring CMainFrame::FaceName() const {
  // Falls back to the base frame's face when no locale is set or the locale gives an empty face.
  if (!locale_ || locale_->Face().face.empty()) return EncoderFrame::FaceName();
  return std::wstring(locale_->Face().face.begin(), locale_->Face().face.end());
}

// -1 means that no locale is set.
int CMainFrame::FaceIndex() const { return locale_ ? locale_->Face().index : -1; }

std::wstring CMainFrame::TimeSeparator() const {
  if (!locale_) return EncoderFrame::TimeSeparator();
  return std::wstring(locale_->TimeSeparator().begin(), locale_->TimeSeparator().end());
}

// The frame stays hidden until the application has placed it.
void CMainFrame::ActivateFrame(int) {}

void CMainFrame::OnSizing(WPARAM edge, RECT* rect) {
  // KeepMinimumSize pushes back the edge being dragged, so the rectangle never shrinks below the
  // minimum width and height.
  const Box kept = KeepMinimumSize(static_cast<int>(edge), Box{rect->left, rect->top, rect->right, rect->bottom},
                                   minWidth_, minHeight_);
  *rect = RECT{kept.left, kept.top, kept.right, kept.bottom};
}

void CMainFrame::OnSize() {
  // Size messages can arrive before both views have windows; those are ignored.
  if (!encoderView_ || !summaryView_ || !encoderView_->Handle() || !summaryView_->Handle()) return;
  if (rowHeight0_ < 0) rowHeight0_ = splitter_.RowHeight(0);
  // A negative height means the row has not been recorded yet. The first time through, the heights
  // are only recorded and the summary is laid out.
  if (rowHeight1_ < 0) {
    rowHeight1_ = splitter_.RowHeight(1);
    RECT r;
    GetClientRect(summaryView_->Handle(), &r);
    summaryView_->Layout(r.right, r.bottom);
    return;
  }
  // The bottom pane keeps its height; the top one takes the growth.
  if (splitter_.RowHeight(1) > rowHeight1_) {
    // If the bottom row has grown, its extra space goes back to the top row. For example, rows of
    // 400 and 120 with 100 recorded become 420 and 100. A bottom row that shrank is left as it is.
    const int total = splitter_.RowHeight(0) + splitter_.RowHeight(1);
    splitter_.SetRowInfo(0, total - rowHeight1_, 0);
    splitter_.SetRowInfo(1, rowHeight1_, 0);
    splitter_.RecalcLayout();
    RECT r;
    GetClientRect(summaryView_->Handle(), &r);
    summaryView_->Layout(r.right, r.bottom);
  }
}

void CMainFrame::ShowControl(bool show) {
  if (!encoderView_ || !encoderView_->Handle()) return;
  HWND control = encoderView_->Item(kControlId);
  // Nothing is done when the control is missing or its visibility already matches.
  if (!control || (IsWindowVisible(control) != FALSE) == show) return;
  ShowWindow(control, show ? SW_SHOW : SW_HIDE);
}

// ---- Registry ----

void CMainFrame::ReadRegistry() {
  HKEY key = nullptr;
  const std::wstring root = kScrivelKey;
  // Keys are only read here. pathsLoaded_ is set as soon as the Paths key opens, even if none of
  // its values are present.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (root + L"Paths").c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    pathsLoaded_ = true;
    // A value that is missing, too long or of the wrong type leaves that folder as it was.
    for (int i = 0; i < 5; ++i) ReadString(key, kPathValues[i], PathField(folders_, i));
    RegCloseKey(key);
  }
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (root + L"Config").c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    ReadDword(key, L"OverwriteProtection", &overwriteProtection_);
    ReadDword(key, L"EncodingStatus", &encodingStatus_);
    RegCloseKey(key);
  }
}

void CMainFrame::WriteRegistry() const {
  HKEY key = nullptr;
  const std::wstring root = kScrivelKey;
  Folders folders = folders_;
  // Works on a copy because PathField needs a non-const reference and this method is const. A key
  // that cannot be created is skipped without notice.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (root + L"Paths").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) == ERROR_SUCCESS) {
    for (int i = 0; i < 5; ++i) {
      const std::wstring& text = *PathField(folders, i);
      // The size includes the terminator, so "C:\a" is stored as 10 bytes.
      RegSetValueExW(key, kPathValues[i], 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
  }
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (root + L"Config").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) == ERROR_SUCCESS) {
    // The two options are stored as 0 or 1.
    const DWORD overwrite = overwriteProtection_ ? 1 : 0, status = encodingStatus_ ? 1 : 0;
    RegSetValueExW(key, L"OverwriteProtection", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&overwrite),
                   sizeof(overwrite));
    RegSetValueExW(key, L"EncodingStatus", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&status), sizeof(status));
    RegCloseKey(key);
  }
}

// ---- Commands ----

bool CMainFrame::Park(int action) {
  // When a run is going, this records the action and asks for the run to stop, then returns true
  // so the caller returns. The command is replayed later by its resume message.
  if (!Running()) return false;
  pendingAction_ = action;
  summaryView_->StopRun();
  return true;
}

// Returns false only when the user cancels. Yes saves through OnSave and continues; No continues
// without saving.
bool CMainFrame::PromptModified() {
  CSession* session = summaryView_ ? summaryView_->Current() : nullptr;
  if (!session || !session->Modified()) return true;
  const int answer = dlg::MessageBoxText(Handle(), L"The current session has been modified.  Do you want to save it?",
                                         L"Save Session", MB_YESNOCANCEL | MB_ICONQUESTION);
  if (answer == IDCANCEL) return false;
  if (answer == IDYES) OnSave();
  return true;
}

void CMainFrame::SetTitleFromSession() {
  appf::Document* document = ActiveDocument();
  if (!document) return;
  const std::wstring name = summaryView_ ? summaryView_->SessionName() : std::wstring();
  // A session with no name is shown with the Untitled text.
  document->SetTitle(name.empty() ? Text(kStrUntitled) : name);
  UpdateTitle();
}

void CMainFrame::OnNew() {
  if (!PromptModified()) return;
  // The control is reset to its defaults before the summary view starts the new session.
  host_->ResetToDefaults();
  summaryView_->NewSession();
  SetTitleFromSession();
}

void CMainFrame::OnOpen() {
  // The user is asked about unsaved changes before parking, so a parked open asks again when it is
  // replayed.
  if (!PromptModified() || Park(kActionOpen)) return;
  dlg::FileDialog files(true, L"krs", L"", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, Text(kStrSessionFilter));
  files.SetInitialFolder(folders_.sessions);
  if (files.DoModal(Handle()) != IDOK) return;
  const std::wstring path = files.Path();
  // The comparison is exact, so an extension in another letter case is refused.
  if (files.Extension() != L"krs") {
    Message(dlg::FormatText(module_, kStrNotSession, path.c_str()), kStrInvalidSession, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  if (const int cause = TestOpen(path, false)) {
    const std::wstring reason = FileFailureText(module_, cause, path);
    Message(dlg::FormatText(module_, kStrSelectSession, reason.c_str()), kStrInvalidSession,
            MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  // In Open, the folder is remembered only after the file has passed both checks.
  folders_.sessions = W(FolderOf(U16(path)));
  if (summaryView_->LoadSessionFile(path)) SetTitleFromSession();
}

void CMainFrame::OnSave() {
  if (Park(kActionSave)) return;
  CSession* session = summaryView_->Current();
  if (!session) return;
  const std::wstring path = W(session->Path());
  // A session that has never been saved has no path, so it goes through Save As.
  if (path.empty()) {
    OnSaveAs();
    return;
  }
  if (const int cause = TestOpen(path, true)) {
    const std::wstring reason = FileFailureText(module_, cause, path);
    Message(dlg::FormatText(module_, kStrSaveFailed, reason.c_str()), kStrInvalidSession, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  summaryView_->SaveSessionFile(path);
  SetTitleFromSession();
}

void CMainFrame::OnSaveAs() {
  if (Park(kActionSaveAs)) return;
  CSession* session = summaryView_->Current();
  if (!session) return;
  std::wstring name = W(session->Name());
  // The name offered falls back to the resource's default when the session has no name of its own
  // or is still Untitled; ".krs" is added after it.
  if (name.empty() || name == Text(kStrUntitled)) name = Text(kStrSessionOffered);
  dlg::FileDialog files(false, L"krs", name + L".krs", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                        Text(kStrSessionFilter));
  files.SetInitialFolder(folders_.sessions);
  if (files.DoModal(Handle()) != IDOK) return;
  const std::wstring path = files.Path();
  // In Save As, the folder is remembered before the checks, so it holds even when the save is
  // refused.
  folders_.sessions = W(FolderOf(U16(path)));
  if (files.Extension() != L"krs") {
    Message(dlg::FormatText(module_, kStrNotSession, path.c_str()), kStrInvalidSession, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  if (const int cause = TestOpen(path, true)) {
    const std::wstring reason = FileFailureText(module_, cause, path);
    Message(dlg::FormatText(module_, kStrSaveFailed, reason.c_str()), kStrInvalidSession, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  summaryView_->SaveSessionFile(path);
  SetTitleFromSession();
}

void CMainFrame::OnProperties() { summaryView_->OpenProperties(1, L""); }

void CMainFrame::OnOptions() {
  if (Park(kActionOptions)) return;
  // The dialog is created once and reused. Its values are filled in on every call and copied back
  // only when the user chooses OK.
  if (!options_) options_ = std::make_unique<COptionsDlg>(module_);
  COptionsDlg& dialog = *options_;
  dialog.overwriteProtection = overwriteProtection_;
  dialog.encodingStatus = encodingStatus_;
  CSession* session = summaryView_->Current();
  // A session that names no profile (one a host made through the control)
  // is shown with the name the program's own default carries.
  const std::wstring profile = session ? W(CSessionSettings::Text(session->Settings().profileName)) : L"";
  // A session without a profile name shows the name of the original default.
  dialog.profileName = profile.empty() ? Text(kStrOriginalDefault) : profile;
  dialog.profilesFolder = folders_.profiles;
  if (dialog.DoModal(Handle()) != IDOK) return;
  overwriteProtection_ = dialog.overwriteProtection;
  encodingStatus_ = dialog.encodingStatus;
  // Nothing is written unless the user asked for a reset or picked a profile.
  if (!dialog.resetRequested && dialog.chosenProfile.empty()) return;
  // The default profile file beside the program.
  wchar_t program[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  // The resource text is formatted with the folder of the running executable, since
  // GetModuleFileNameW(nullptr) names the program's own file.
  const std::wstring target = dlg::FormatText(module_, kStrDefaultProfile, W(FolderOf(U16(program))).c_str());
  CSessionSettings record;
  if (!dialog.resetRequested) {
    // The chosen profile is loaded from its own path and then saved under the default path, which
    // copies it over the default profile.
    record.SetProfilePath(U16(dialog.chosenProfile));
    host_->LoadProfile(record);
  } else {
    // A reset saves a freshly made record that carries only the original default's name.
    record.SetProfileName(U16(Text(kStrOriginalDefault)));
  }
  record.SetProfilePath(U16(target));
  host_->SaveProfile(record);
  // Once the default profile file has been written, the summary view prepares it and redraws.
  summaryView_->PrepareDefaultProfile();
  summaryView_->Refresh();
}

void CMainFrame::OnSnapshot() { TakeSnapshotCommand(module_, Handle(), *host_, folders_.image); }

void CMainFrame::OnHelp() {
  if (appf::Application* app = appf::Application::Current())
    app->HtmlHelp(Handle(), helpPath_, 0 /* HH_DISPLAY_TOPIC */, 0);
}

// ---- Files ----

int CMainFrame::AcceptDroppedFile(const std::wstring& path) {
  // Returns a drop effect: 0 refuses the drop, and DROPEFFECT_COPY accepts it.
  if (Busy()) return 0;
  return KindOfFile(U16(path)) == FileKind::kRefused ? 0 : DROPEFFECT_COPY;
}

int CMainFrame::OpenFile(const std::wstring& path) {
  if (Busy()) return 0;
  switch (KindOfFile(U16(path))) {
    case FileKind::kSession:
      // A session dropped during a run is parked. Returning 1 reports it as accepted before it has
      // opened.
      if (Running()) {
        pendingFile_ = path;
        pendingAction_ = kActionOpenFile;
        summaryView_->StopRun();
        return 1;
      }
      return OpenSessionFile(path, false);
    // Media files and still images go to the summary view, which applies them to the current
    // session; any other kind returns 0.
    case FileKind::kMedia: return summaryView_->UseInputFile(path);
    case FileKind::kImage: return summaryView_->UseStillImage(path);
    default: return 0;
  }
}

void CMainFrame::OpenPropertiesAfterDrop(const std::wstring& path) {
  // Only records the request and the path here.
  openOnDrop_ = true;
  droppedPath_ = path;
}

int CMainFrame::OpenSessionFile(const std::wstring& path, bool start) {
  const int result = summaryView_->LoadSessionFile(path);
  if (!result) return 0;
  SetTitleFromSession();
  if (start) {
    // Before the view's first update the update itself starts the run.
    if (summaryView_->Ready()) {
      // The flag is cleared before starting, so the view's next update does not start a second
      // run.
      summaryView_->SetStartOnUpdate(false);
      summaryView_->StartRun(true);
    } else {
      summaryView_->SetStartOnUpdate(true);
    }
  }
  return result;
}

void CMainFrame::LoadProfileFile(const std::wstring& path) {
  summaryView_->LoadProfileAsSession(path);
  SetTitleFromSession();
}

void CMainFrame::OpenFromCommandLine(const std::wstring& line) {
  // Runs only once for each frame, whatever the outcome.
  if (commandLineOpened_) return;
  commandLineOpened_ = true;
  const CommandLineRequest request = ReadCommandLine(U16(line));
  if (request.kind == CommandLineFile::kNone) return;
  auto load = [this](unsigned id) { return U16(Text(id)); };
  if (request.kind == CommandLineFile::kInvalid) {
    const CommandLineMessage message = CommandLineFailure(request, 0, load);
    dlg::MessageBoxText(Handle(), W(message.text), Text(message.captionId), MB_OK | MB_ICONEXCLAMATION);
    // The process ends with exit code -1 at once, so WM_DESTROY and its registry write are never
    // reached.
    ExitProcess(static_cast<UINT>(-1));
  }
  const std::wstring path = W(request.fileName);
  if (const int cause = TestOpen(path, false)) {
    const CommandLineMessage message = CommandLineFailure(request, cause, load);
    // An unattended run writes the caption and message to standard error and closes instead of
    // showing a box.
    if (request.quitAfterRun) {
      EndUnattended(Text(message.captionId) + L": " + W(message.text), static_cast<UINT>(-1));
      return;
    }
    dlg::MessageBoxText(Handle(), W(message.text), Text(message.captionId), MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  // A profile loads as a session and never starts a run or quits afterwards.
  if (request.kind == CommandLineFile::kProfile) {
    LoadProfileFile(path);
    return;
  }
  // Both flags are set before the open, because the open may start the run itself.
  quitAfterRun_ = request.quitAfterRun;
  summaryView_->SetStartOnUpdate(request.start);
  // Nobody is there to answer the control's questions: a session that
  // lacks some keys loads with their defaults, the question's own default.
  UnattendedAnswers answers(quitAfterRun_ ? Handle() : nullptr);
  // The dialog hook exists only for the duration of this call, so only boxes created while the
  // session loads are answered.
  OpenSessionFile(path, request.start);
}

void CMainFrame::AnswerUnattended(HWND box) {
  // The box may have closed before the posted message arrived.
  if (!IsWindow(box)) return;
  // The box's text is its longest static text (the icon's is empty).
  std::wstring text;
  HWND answer = nullptr;
  // The dialog's own default id comes first; it counts only when the high word says that one is
  // set.
  const LRESULT defaultId = SendMessageW(box, DM_GETDEFID, 0, 0);
  if (HIWORD(defaultId) == DC_HASDEFID) answer = GetDlgItem(box, LOWORD(defaultId));
  // Finds the longest static text, and when no default id was found, it also looks for the first
  // button styled as the default push button.
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t kind[16] = {};
    GetClassNameW(child, kind, 16);
    if (lstrcmpiW(kind, L"Static") == 0) {
      const std::wstring shown = WindowText(child);
      if (shown.size() > text.size()) text = shown;
    } else if (lstrcmpiW(kind, L"Button") == 0 && !answer &&
               (GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
      answer = child;
    }
  }
  // The last fallbacks are OK and then Yes; a box with none of these is left open.
  if (!answer) answer = GetDlgItem(box, IDOK) ? GetDlgItem(box, IDOK) : GetDlgItem(box, IDYES);
  if (!answer) return;
  std::wstring label;
  // Ampersands that mark keyboard shortcuts are removed, so "&Yes" is logged as "Yes".
  for (wchar_t c : WindowText(answer))
    if (c != L'&') label += c;
  WriteErrorLine(WindowText(box) + L": " + text + L" [" + label + L"]");
  // Posts a click from the chosen button, just as if the user had pressed it.
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(answer), BN_CLICKED), reinterpret_cast<LPARAM>(answer));
}

// ---- Close ----

void CMainFrame::EndUnattended(const std::wstring& text, UINT exitCode) {
  if (endingUnattended_) return;  // the first error is the one that ends it
  endingUnattended_ = true;
  // An exit code of 0 is replaced by -1, so an unattended failure never exits with success.
  unattendedExitCode_ = exitCode ? exitCode : static_cast<UINT>(-1);
  WriteErrorLine(text);
  PostMessageW(Handle(), kCloseMessage, 0, 0);
}

void CMainFrame::WriteErrorLine(const std::wstring& text) {
  const std::wstring wide = L"Scrivel: " + text + L"\r\n";
  // Three bytes per UTF-16 unit is enough for any UTF-8 output. If the conversion fails it returns
  // 0, which leaves the line empty.
  std::string line(wide.size() * 3 + 1, '\0');
  line.resize(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()),
                                                      line.data(), static_cast<int>(line.size()), nullptr, nullptr)));
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  // A GUI process often has no standard error; the line always goes to the debugger output as
  // well.
  if (error && error != INVALID_HANDLE_VALUE)
    WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  OutputDebugStringA(line.c_str());
}

bool CMainFrame::OnCloseQuery() {
  // Closed while a run starts: asked again once it can be stopped.
  if (encoderView_ && encoderView_->HoldClose()) return false;
  // Any run, or any busy state, is asked to stop before the window closes.
  if (Running() || Busy()) summaryView_->StopRun();
  // Nobody is there to answer a question.
  if (endingUnattended_) return true;
  // A cancelled save prompt keeps the window open.
  if (!PromptModified()) return false;
  WINDOWPLACEMENT placement = {};
  placement.length = sizeof(placement);
  GetWindowPlacement(Handle(), &placement);
  // The window placement is passed on only for an interactive close; an unattended close returns
  // earlier and skips it.
  if (onClose_) onClose_(placement);
  return true;
}

}  // namespace scrivel
