// What the shell's tests share: the layer started once, a switch between
// the Unicode and the Windows 9x mode, the player's registry key, programs
// run with their output captured (Wine's reg.exe, the probe), and the player
// program run beside the test.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

constexpr wchar_t kPlayerKey[] = L"Software\\Apps\\Kestrune\\Orlomer";

// Switches the function table to a mode for the life of the object.
class ScopedApiMode {
 public:
  explicit ScopedApiMode(bool win9x);
  ~ScopedApiMode();

 private:
  bool previous_;
};

// Removes the player's key from both hives.
void DeletePlayerKeys();
// "reg query" of a key ("HKCU\\..." or "HKLM\\..."), as the registry tool prints it.
std::string RegQuery(const std::wstring& key);

struct ProcessResult {
  DWORD exitCode = 0xFFFFFFFF;
  std::string output;
};
// Runs a command line, waits at most timeoutMs, and returns its exit code
// and standard output.
ProcessResult RunProcess(const std::wstring& commandLine, DWORD timeoutMs);

// Dispatches this thread's messages for ms milliseconds, so windows paint as
// their messages come.
void PumpMessages(DWORD ms);

std::wstring TempPath(const wchar_t* name);
std::string ReadFileBytes(const std::wstring& path);
std::wstring Widen(const std::string& utf8);
// A file beside the test program.
std::wstring BesideTest(const char* name);

// The host's path of a file of ours.
std::string UnixPath(const std::wstring& path);
// Runs a command of the host's shell in a script written to folder (Wine
// does not wait for a host program, so the script tells its end by a file);
// its exit code and output, exit code 0xFFFFFFFF when it did not end in time.
ProcessResult RunHostCommand(const std::wstring& folder, const std::string& command, DWORD timeoutMs = 30000);
// The window's client area as the X display shows it (ffmpeg's x11grab),
// saved as a PNG beside the test program for a person to look at.
void SaveClientPng(HWND window, const char* name);
// A rectangle of the X display (screen coordinates) as ffmpeg's x11grab
// takes it: RGB rows, empty when the grab failed.
std::string ScreenRgb(const RECT& r);

// Polls done every 10 ms until it holds or limitMs have passed.
bool WaitFor(const std::function<bool()>& done, DWORD limitMs);

// Orlomer.exe beside the test, started with the given arguments and ended
// with the object if it still runs.
class Program {
 public:
  explicit Program(const std::wstring& arguments);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  // The exit code, or -1 when it is still running after limitMs.
  long Wait(DWORD limitMs);
  bool started = false;
  PROCESS_INFORMATION info = {};
};
