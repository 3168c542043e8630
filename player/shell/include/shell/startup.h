// The player program's start-up and main loop: the Windows API layer, one
// running player at a time (a second start hands its command line to the
// first with WM_COPYDATA), the main window object and the player
// controller, the F1 message-filter hook, the loop, and the shut-down order.
#pragma once

#include <windows.h>

class PlayerController;
class PlayerObserver;

// What start-up needs of the main window object; the main window implements
// it. Its constructor creates the window of class "Orlomer" (string 3).
class ShellMainWindow {
 public:
  virtual ~ShellMainWindow() = default;
  // Every message of the "Orlomer" class once the object exists.
  virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
  virtual PlayerObserver* Observer() = 0;
};

// Makes the long-lived objects, so that the program (or a test) decides
// which main window and which engine parts run.
class ShellStartupParts {
 public:
  virtual ~ShellStartupParts() = default;
  // failed is set when the skinned window could not be made.
  virtual ShellMainWindow* NewMainWindow(HINSTANCE instance, bool* failed) = 0;
  virtual PlayerController* NewController() = 0;
};

constexpr UINT kHelpCommand = 41131;
constexpr ULONG_PTR kCommandLineCopyData = 1;
// How long a second start waits for the running player to take its
// command line before it plays the clip itself.
constexpr UINT kHandOverTimeoutMs = 3000;

// The body of WinMain: the final WM_QUIT's wParam; 0 when another player
// took the command line; kStartFailedExitCode when the main window or the
// controller could not be made.
constexpr int kStartFailedExitCode = 2;
int PlayerWinMain(HINSTANCE instance, const char* commandLine, ShellStartupParts* parts);
// What the main window object could not do, told as it fails: start-up
// shows that message (its argument the detail) in place of the skin's.
// Message 50045 "Unable to make the player's window: %s" names the step
// and the system's error.
constexpr UINT kWindowFailedMessage = 50045;
void NoteStartFailure(UINT messageId, const wchar_t* detail);

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
ATOM RegisterMainWindowClass(HINSTANCE instance);
// 1 when this process must quit: a player already runs and took the command
// line. 0 also where it refused it (ending), was gone or did not answer in
// kHandOverTimeoutMs: this start then plays the clip itself.
int ActivateRunningInstance(HINSTANCE instance, const wchar_t* commandLine);
// The running player's side of the hand-over: the text, cut to capacity
// units with its terminator, and whether it is this player's to play (false
// when the sender has taken its claim back).
bool TakeHandedOverText(const COPYDATASTRUCT* data, wchar_t* text, size_t capacity);
// 1 on success.
int InitInstance(HINSTANCE instance, const wchar_t* commandLine, ShellStartupParts* parts);
LRESULT CALLBACK MsgFilterHookProc(int code, WPARAM wParam, LPARAM lParam);
int ExitInstance();

// The main window found by its class name (string 3), or null.
HWND FindMainWindow(HINSTANCE instance);
PlayerController* ShellController();
ShellMainWindow* ShellMainWindowObject();
