#include "scrivel/scrivel_app.h"

#include <clocale>
#include <ctime>
#include <mbctype.h>

#include "scrivel/app_dialogs.h"
#include "scrivel/command_line.h"
#include "scrivel/frame_rules.h"
#include "scrivel/resource_ids.h"
#include "window/gdi.h"

namespace scrivel {

namespace {

const wchar_t* const kPlacementValues[] = {L"Show", L"Flags", L"MinPosX", L"MinPosY", L"MaxPosX",
                                           L"MaxPosY", L"Left", L"Top", L"Right", L"Bottom"};

// The ten values in the order of their names.
std::array<LONG*, 10> PlacementFields(WINDOWPLACEMENT* p) {
  return {reinterpret_cast<LONG*>(&p->showCmd), reinterpret_cast<LONG*>(&p->flags), &p->ptMinPosition.x,
          &p->ptMinPosition.y, &p->ptMaxPosition.x, &p->ptMaxPosition.y, &p->rcNormalPosition.left,
          &p->rcNormalPosition.top, &p->rcNormalPosition.right, &p->rcNormalPosition.bottom};
}

std::wstring WindowKey() { return std::wstring(kScrivelKey) + L"Window"; }

// Asked of a running instance's main window by a new start: kTaken when
// it takes the start, kDeclined when it is ending or ends by itself.
UINT HandOffMessage() { return RegisterWindowMessageW(L"Scrivel Start Hand-Off"); }
constexpr LRESULT kTaken = 0x5C5, kDeclined = 0x5C6;

enum class HandOff { kTaken, kDeclined, kNoAnswer };

// What the windows of `className` in other processes answer. Each is asked
// with a timeout: a cross-process ShowWindow or SetWindowPos waits on the
// other thread for as long as it does not answer.
HandOff AskRunning(const std::wstring& className) {
  HandOff result = HandOff::kNoAnswer;
  for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, className.c_str(), nullptr)) != nullptr;) {
    DWORD process = 0;
    GetWindowThreadProcessId(w, &process);
    if (process == GetCurrentProcessId()) continue;
    AllowSetForegroundWindow(process);
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(w, HandOffMessage(), 0, 0, SMTO_ABORTIFHUNG, kHandOffAskMs, &answer)) continue;
    if (answer == static_cast<DWORD_PTR>(kTaken)) return HandOff::kTaken;
    if (answer == static_cast<DWORD_PTR>(kDeclined)) result = HandOff::kDeclined;
  }
  return result;
}

}  // namespace

void ReadPlacement(WINDOWPLACEMENT* placement) {
  placement->length = sizeof(WINDOWPLACEMENT);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, WindowKey().c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  const auto fields = PlacementFields(placement);
  for (size_t i = 0; i < fields.size(); ++i) {
    DWORD value = 0, type = 0, bytes = sizeof(value);
    if (RegQueryValueExW(key, kPlacementValues[i], nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) ==
            ERROR_SUCCESS &&
        type == REG_DWORD)
      *fields[i] = static_cast<LONG>(value);
  }
  RegCloseKey(key);
}

void WritePlacement(const WINDOWPLACEMENT& placement) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, WindowKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  WINDOWPLACEMENT copy = placement;
  const auto fields = PlacementFields(&copy);
  for (size_t i = 0; i < fields.size(); ++i) {
    const DWORD value = static_cast<DWORD>(*fields[i]);
    RegSetValueExW(key, kPlacementValues[i], 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  }
  RegCloseKey(key);
}

void ClampPlacement(WINDOWPLACEMENT* placement) {
  RECT work = {};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const RECT& n = placement->rcNormalPosition;
  const Box moved = ClampToWorkArea(Box{n.left, n.top, n.right, n.bottom}, GetSystemMetrics(SM_CXSCREEN),
                                    Box{work.left, work.top, work.right, work.bottom});
  placement->rcNormalPosition = RECT{moved.left, moved.top, moved.right, moved.bottom};
}

void WaitOutStartup(int64_t startedSeconds, const std::function<int64_t()>& clock,
                    const std::function<void(DWORD)>& sleep) {
  if (const uint32_t wait = StartupWaitMs(clock() - startedSeconds)) sleep(wait);
  CMyAnimatedBitmap::Hide();
}

std::wstring LongNameCommandLine(const std::wstring& raw) {
  const SplitLine split = SplitCommandLine(std::u16string(raw.begin(), raw.end()));
  const std::wstring file(split.fileName.begin(), split.fileName.end());
  const std::wstring switchText(split.switchText.begin(), split.switchText.end());
  if (file.empty() || GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return raw;
  wchar_t longName[MAX_PATH] = {};
  const DWORD n = GetLongPathNameW(file.c_str(), longName, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return raw;
  if (!raw.empty() && raw[0] == L'"') {
    std::wstring out = raw;
    const size_t at = out.find(file);
    if (at != std::wstring::npos) out.replace(at, file.size(), longName);
    return out;
  }
  return L"\"" + std::wstring(longName) + L"\" " + switchText;
}

CScrivelApp::CScrivelApp() : Application(L"Scrivel") {
  clock = [] { return static_cast<int64_t>(std::time(nullptr)); };
  sleep = [](DWORD ms) { Sleep(ms); };
  OnCommand(appf::kIdAppAbout, [this] { ShowAbout(); });
}

CMainFrame* CScrivelApp::Frame() const { return static_cast<CMainFrame*>(MainFrame()); }

bool CScrivelApp::Guard() {
  std::wstring text = win::LoadText(Instance(), kMainResource);
  guard_.className = text.substr(0, text.find(L'\n')) + L" Class";
  // Another instance holds the guard: it takes this start when it answers
  // that it does. One that is ending or ends by itself (-startquit)
  // declines, and this start runs beside it; one that is ending and no
  // longer answers lets the guard go, and one that never answers within
  // the bound is left to itself. A start is never lost.
  const DWORD until = GetTickCount() + kHandOffBoundMs;
  for (;;) {
    guard_.mutex = CreateMutexW(nullptr, FALSE, guard_.className.c_str());
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    const HandOff answer = AskRunning(guard_.className);
    if (answer == HandOff::kTaken) {
      CloseHandle(guard_.mutex);
      guard_.mutex = nullptr;
      return false;
    }
    // The handle kept holds the name for the starts after this one.
    if (answer == HandOff::kDeclined || static_cast<int>(until - GetTickCount()) <= 0) break;
    CloseHandle(guard_.mutex);
    guard_.mutex = nullptr;
    Sleep(100);
  }
  WNDCLASSW wc = {};
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = win::Window::ClassProcedure();
  wc.hInstance = win::Window::ClassModule();
  wc.hIcon = LoadIconW(Instance(), MAKEINTRESOURCEW(kMainResource));
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = guard_.className.c_str();
  if (!RegisterClassW(&wc)) {
    MessageBoxW(nullptr, L"Failed to register window class!", nullptr, MB_OK | MB_ICONSTOP);
    return false;
  }
  return true;
}

bool CScrivelApp::InitInstance() {
  if (!Guard()) return false;
  EnableControlContainer();
  EnableRichEdit();
  locale_.Start({u"Tahoma", u"MS Sans Serif", u"Arial"});
  SetRegistryKey(L"Local AppWizard-Generated Applications");
  LoadStdProfileSettings(4);
  auto docTemplate = std::make_unique<appf::SingleDocTemplate>(
      Instance(), kMainResource, [] { return std::make_unique<CScrivelDoc>(); },
      [this] {
        auto frame = std::make_unique<CMainFrame>(Instance());
        frame->SetCommandLine(rawLine_);
        frame->SetLocale(&locale_);
        return frame;
      }, [] { return std::make_unique<CScrivelView>(); });
  docTemplate->SetFrameClass(guard_.className);
  AddDocTemplate(std::move(docTemplate));
  if (!CommandLine().empty()) rawLine_ = CommandLine();
  CMyAnimatedBitmap::Enable(true);
  const int64_t started = clock();
  rawLine_ = LongNameCommandLine(rawLine_);
  if (!OnFileNew()) return false;
  Frame()->SetOnClose([this](const WINDOWPLACEMENT& p) {
    TakePlacement(p);
    ReleaseGuard();
  });
  // The encoder view opened the command-line file once it was ready; this
  // opens it when the view could not (it happens once either way).
  Frame()->OpenCommandLineFile();
  // Asked before this, the window gives no answer, and the start asks again.
  Frame()->On(HandOffMessage(), [this](WPARAM, LPARAM) -> LRESULT { return TakeStart(); });
  setlocale(LC_ALL, ".ACP");
  WaitOutStartup(started, clock, sleep);
  ApplyPlacement(false);
  ApplyPlacement(true);
  UpdateWindow(Frame()->Handle());
  // The help file beside the program, compiled HTML help.
  wchar_t program[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  helpPath_ = program;
  const size_t point = helpPath_.rfind(L'.');
  helpPath_ = (point == std::wstring::npos ? helpPath_ : helpPath_.substr(0, point)) + L".chm";
  Frame()->SetHelpPath(helpPath_);
  if (rawLine_.empty()) SendMessageW(Frame()->Handle(), WM_COMMAND, kCmdNew, 0);
  return true;
}

void CScrivelApp::ReleaseGuard() {
  ending_ = true;
  if (guard_.mutex) CloseHandle(guard_.mutex);
  guard_.mutex = nullptr;
}

LRESULT CScrivelApp::TakeStart() {
  if (ending_ || Frame()->QuitAfterRun()) return kDeclined;
  // The new start goes on at once; the window comes to the front after.
  ReplyMessage(kTaken);
  HWND window = Frame()->Handle();
  // A window still starting shows itself once it is ready.
  if (IsWindowVisible(window)) {
    ShowWindow(window, SW_RESTORE);
    BringWindowToTop(window);
    SetForegroundWindow(window);
  }
  return kTaken;
}

void CScrivelApp::ApplyPlacement(bool restoreMinimised) {
  HWND window = Frame()->Handle();
  WINDOWPLACEMENT placement = {};
  placement.length = sizeof(placement);
  GetWindowPlacement(window, &placement);
  ReadPlacement(&placement);
  ClampPlacement(&placement);
  if (!restoreMinimised)
    placement.showCmd = SW_SHOW;
  else if (placement.showCmd == SW_MINIMIZE || placement.showCmd == SW_SHOWMINIMIZED)
    placement.showCmd = SW_RESTORE;
  SetWindowPlacement(window, &placement);
  ShowWindow(window, SW_SHOW);
}

int CScrivelApp::ExitInstance() {
  if (placementTaken_) WritePlacement(placement_);
  locale_.Stop();
  return Application::ExitInstance();
}

bool CScrivelApp::ProcessMessageFilter(MSG* message) {
  if (message->message == WM_INPUTLANGCHANGEREQUEST) {
    DefWindowProcW(message->hwnd, message->message, message->wParam, message->lParam);
    const UINT codePage = LocaleHelpers::KeyboardCodePage();
    char name[16];
    snprintf(name, sizeof(name), ".%u", codePage);
    setlocale(LC_CTYPE, name);
    _setmbcp(static_cast<int>(codePage));
  }
  return CMyAnimatedBitmap::PreTranslate(*message);
}

void CScrivelApp::ShowAbout() {
  CAboutDlg about(Instance(), Frame() && Frame()->FontScale() == 2);
  about.DoModal(Frame() ? Frame()->Handle() : nullptr);
}

}  // namespace scrivel
