// The player's start-up with a main window of the tests' own: it records
// what reaches it (the hand-over, commands, engine reports) in the file that
// PROBE_LOG names. PROBE_MODE "fail-window" makes the window fail;
// "dialog-f1" opens a modal dialog, presses F1 in it and quits when the help
// command arrives; "refuse" refuses a hand-over, as an ending player does;
// "hang" stops answering for PROBE_HANG_MS once its window is up.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine_parts.h"
#include "player_controller.h"
#include "player_observer.h"
#include "shell/shell_services.h"
#include "shell/startup.h"
#include "shell/win_api_table.h"
#include "streaming/client_services.h"

namespace {

// Reads a variable into a 512-byte buffer. GetEnvironmentVariableA returns 0 when the variable is
// unset, and a size at least as large as the buffer when the value does not fit. Both cases give
// an empty string, so a value of 512 characters or more reads as unset.
std::string Env(const char* name) {
  char value[512] = {};
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof(value));
  return n > 0 && n < sizeof(value) ? std::string(value, n) : std::string();
}

// Opens the log, appends one line and closes it for every call, so each line is on disk at once
// and the test process can read the log while the probe is still running. Without PROBE_LOG
// nothing is recorded.
void Record(const std::wstring& line) {
  const std::string path = Env("PROBE_LOG");
  if (path.empty()) return;
  FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return;
  // With length -1 the first call returns the UTF-8 size including the terminator. For example,
  // L"HANG" gives 5. The string is sized 4, and the second call writes the terminator into the
  // string's own terminator slot.
  const int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, utf8.data(), n, nullptr, nullptr);
  std::fprintf(f, "%s\n", utf8.c_str());
  std::fclose(f);
}

// Keeps time as an offset from GetTickCount. For example, SetTime(500) at tick 10000 stores base
// 9500, and GetTime at tick 10200 then gives 700. Unsigned subtraction keeps this right across a
// tick wrap.
class ProbeClock : public TickClock {
 public:
  uint32_t StartWallClock(uint32_t) override { return 0; }
  uint32_t SetTime(uint32_t ms) override {
    base = GetTickCount() - ms;
    return 0;
  }
  uint32_t GetTime() override { return GetTickCount() - base; }
  void CloseEvent() override {}
  DWORD base = 0;
};

// No media: the probe plays nothing.
class ProbeParts : public EngineParts {
 public:
  TickClock* NewClock() override { return new ProbeClock; }
  MediaSource* NewSource(uint32_t, PlayerContext*) override { return nullptr; }
  AudioDecoder* NewAudioDecoder(PlayerContext*, MediaSource*) override { return nullptr; }
  VideoThread* NewVideoThread(PlayerContext*, MediaSource*) override { return nullptr; }
  uint32_t TickCount() override { return GetTickCount(); }
};

// Returning TRUE from WM_INITDIALOG lets the system set the default focus. Every other message
// returns FALSE, so the default dialog handling applies.
INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    // The key arrives through the dialog's own loop, as a user's would.
    PostMessageW(dialog, WM_KEYDOWN, VK_F1, 0);
    return TRUE;
  }
  return FALSE;
}

// A dialog template in memory: a caption and no controls.
INT_PTR RunDialog(HWND owner) {
  // DLGTEMPLATE must be DWORD-aligned. Its 18-byte header (9 WORDs), the menu and class words and
  // the 13-unit caption take 24 of the 64 zeroed WORDs. Zeroing leaves cdit, x and y at 0.
  alignas(4) WORD buffer[64] = {};
  auto* t = reinterpret_cast<DLGTEMPLATE*>(buffer);
  t->style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
  t->cx = 100;
  t->cy = 40;
  // The variable-length parts follow the header directly. No font entry follows the caption
  // because DS_SETFONT is not in the style.
  WORD* p = reinterpret_cast<WORD*>(t + 1);
  *p++ = 0;  // no menu
  *p++ = 0;  // default class
  for (const wchar_t* s = L"Probe dialog"; *s; ++s) *p++ = *s;
  *p++ = 0;
  // Returns the value passed to EndDialog, which is 1 when the help command ends it.
  return DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t, owner, DialogProc, 0);
}

// The constructor reads PROBE_MODE once and posts WM_APP or WM_APP+1 to itself. Because they are
// posted, the dialog or the sleep starts only after start-up has returned and the message loop is
// running.
class ProbeWindow : public ShellMainWindow, public PlayerObserver {
 public:
  ProbeWindow(HINSTANCE instance, bool* failed) {
    mode_ = Env("PROBE_MODE");
    // Returns before any Record, so in this mode the log holds only the EXIT line from WinMain.
    if (mode_ == "fail-window") {
      *failed = true;
      return;
    }
    window_ = WinApi().CreateWindowExW(0, L"Orlomer", L"Orlomer probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50,
                                       300, 200, nullptr, nullptr, instance, nullptr);
    *failed = window_ == nullptr;
    Record(L"STARTED " + std::to_wstring(GetCurrentProcessId()));
    Record(IsWin9xMode() ? L"MODE 9x" : L"MODE unicode");
    if (mode_ == "dialog-f1") PostMessageW(window_, WM_APP, 0, 0);
    if (mode_ == "hang") PostMessageW(window_, WM_APP + 1, 0, 0);
  }

  LRESULT HandleMessage(HWND w, UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      // The refuse mode answers FALSE without reading the data. Otherwise TakeHandedOverText fills
      // up to 256 units, and the reply tells the sender whether the text was taken. A logged line
      // reads, for example, "COPYDATA 1 clip.mp4 taken".
      case WM_COPYDATA: {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (mode_ == "refuse") {
          Record(L"COPYDATA refused");
          return FALSE;
        }
        wchar_t text[256] = {};
        const bool taken = TakeHandedOverText(data, text, 256);
        Record(L"COPYDATA " + std::to_wstring(data->dwData) + L" " + text + (taken ? L" taken" : L" left"));
        return taken ? TRUE : FALSE;
      }
      case WM_APP + 1:
        Record(L"HANG");
        // Sleeping inside the handler blocks this thread's message loop, so a hand-over sent
        // meanwhile waits. An unset PROBE_HANG_MS gives atoi 0, which means no sleep.
        Sleep(static_cast<DWORD>(std::atoi(Env("PROBE_HANG_MS").c_str())));
        Record(L"AWAKE");
        return 0;
      case WM_COMMAND:
        Record(L"COMMAND " + std::to_wstring(LOWORD(wParam)));
        // Ending the open probe dialog makes RunDialog return 1, so the log reads COMMAND then
        // DIALOG 1.
        if (LOWORD(wParam) == kHelpCommand)
          if (HWND dialog = FindWindowW(L"#32770", L"Probe dialog")) EndDialog(dialog, 1);
        return 0;
      case WM_APP:
        // Destroying the window after the dialog returns leads to WM_DESTROY and quit code 7.
        Record(L"DIALOG " + std::to_wstring(RunDialog(w)));
        DestroyWindow(w);
        return 0;
      case WM_DESTROY:
        PostQuitMessage(7);
        return 0;
      default:
        return WinApi().DefWindowProcW(w, message, wParam, lParam);
    }
  }
  // Returning this routes the controller's reports to the Record calls below.
  PlayerObserver* Observer() override { return this; }

  void Attach(PlayerController*) override { Record(L"ATTACH"); }
  void SetRepeat(uint32_t) override {}
  void SetText(const char16_t*) override {}
  void ShowStatusText(uint32_t) override {}
  int ShowError(uint32_t id, const char16_t*, uint32_t) override {
    Record(L"ERROR " + std::to_wstring(id));
    return IDOK;
  }
  void SetVideoGeometry(uint32_t, uint32_t, uint32_t) override {}
  void SetPosition(uint32_t) override {}
  void SetProgress(uint32_t) override {}
  void SetBufferLevel(uint32_t) override {}
  void SetIndicator(uint32_t) override {}
  void SetPlayerState(uint32_t) override {}
  void ShowMessageText(uint32_t, const char16_t*) override {}
  void OnClipEnd() override {}
  void EnableCommand(uint32_t, uint32_t) override {}
  void SetProgressRecord(const ClipProperties*) override {}

 private:
  std::string mode_;
  HWND window_ = nullptr;
};

// The controller receives pointers to the services and parts members. In WinMain this object is a
// local that lives across the whole of PlayerWinMain.
class ProbeStartup : public ShellStartupParts {
 public:
  ShellMainWindow* NewMainWindow(HINSTANCE instance, bool* failed) override {
    auto* w = new ProbeWindow(instance, failed);
    return w;
  }
  PlayerController* NewController() override { return new PlayerController(&services, &parts); }
  ShellServices services;
  ProbeParts parts;
};

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  ProbeStartup parts;
  // EXIT is logged on every path out of start-up. A start that only hands over therefore logs
  // nothing but "EXIT 0".
  const int code = PlayerWinMain(instance, commandLine, &parts);
  Record(L"EXIT " + std::to_wstring(code));
  return code;
}
