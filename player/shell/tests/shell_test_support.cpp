/*
 * Helpers shared by the shell tests. A global gtest environment clears the Win9x-mode variable and
 * starts the API layer once before any test, then stops it after the last one. ScopedApiMode
 * re-runs platform detection and rebuilds the function table around a scoped mode. Windows command
 * lines run with stdout and stderr on one pipe, while host shell commands run as a script whose
 * end is seen by polling for a marker file. The screen grabs build ffmpeg x11grab commands on top
 * of that path, and Program starts Orlomer.exe from the test's own folder and kills it on
 * destruction if it still runs.
 */
#include "shell_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "command.h"
#include "shell/win_api_table.h"

namespace {

// Registered during static initialisation, so SetUp runs once before the first test and TearDown
// once after the last.
class ShellEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Deleting the variable first means the layer starts without a mode left set in the inherited
    // environment.
    SetEnvironmentVariableA("ORLOMER_WIN9X_MODE", nullptr);
    StartWinApiLayer();
  }
  void TearDown() override { StopWinApiLayer(); }
};

// Kept only so the registration happens at static initialisation; gtest owns the environment
// object from here on.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

}  // namespace

// previous_ holds IsWin9xMode() from before the switch, so the destructor can return to it.
ScopedApiMode::ScopedApiMode(bool win9x) : previous_(IsWin9xMode()) {
  SetEnvironmentVariableA("ORLOMER_WIN9X_MODE", win9x ? "1" : "0");
  DetectPlatform();
  InitWinApiTable();
}

// Goes back to the earlier mode through the same three steps, then deletes the variable so later
// code sees it unset, as the environment's SetUp left it.
ScopedApiMode::~ScopedApiMode() {
  SetEnvironmentVariableA("ORLOMER_WIN9X_MODE", previous_ ? "1" : "0");
  DetectPlatform();
  InitWinApiTable();
  SetEnvironmentVariableA("ORLOMER_WIN9X_MODE", nullptr);
}

// Deletes the whole subtree under each hive; results are ignored, so a key that does not exist is
// not an error.
void DeletePlayerKeys() {
  RegDeleteTreeW(HKEY_CURRENT_USER, kPlayerKey);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kPlayerKey);
}

// At least one pass runs even for ms of 0; each pass drains the queue, then sleeps 10 ms, so ms of
// 200 gives about 20 passes.
void PumpMessages(DWORD ms) {
  const DWORD end = GetTickCount() + ms;
  do {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  } while (GetTickCount() < end);
}

ProcessResult RunProcess(const std::wstring& commandLine, DWORD timeoutMs) {
  ProcessResult result;
  // bInheritHandle TRUE lets the child inherit the write end; the read end is made non-inheritable
  // next, or the child would hold it open too.
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return result;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may write into its command-line buffer, so a writable, null-terminated copy is
  // passed.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  // The parent's write end is closed at once, so the pipe reports end of file when the child's
  // copies close; on a failed start the read end is closed too.
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return result;
  }
  // After the output is read, the exit code is taken only if the process ends within another
  // second; otherwise exitCode keeps its default 0xFFFFFFFF.
  result.output = ReadChildOutput(readEnd, pi.hProcess, timeoutMs);
  if (WaitForSingleObject(pi.hProcess, 1000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &result.exitCode);
  CloseHandle(readEnd);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return result;
}

std::string RegQuery(const std::wstring& key) {
  // The key is quoted so a name with spaces stays one argument; only the output is kept, with a
  // 20-second limit.
  return RunProcess(L"reg.exe query \"" + key + L"\"", 20000).output;
}

std::wstring TempPath(const wchar_t* name) {
  wchar_t folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  // The process id keeps files of test processes running at once apart; id 1234 and name L"a.ksk"
  // give the temp folder followed by shell_1234_a.ksk.
  return std::wstring(folder) + L"shell_" + std::to_wstring(GetCurrentProcessId()) + L"_" + name;
}

std::string ReadFileBytes(const std::wstring& path) {
  std::string out;
  // Both share modes allow reading while another handle still has the file open for writing; a
  // missing file gives an empty string, the same as an empty file.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return out;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(file);
  return out;
}

std::wstring Widen(const std::string& utf8) {
  // With length -1 the count includes the terminating null; the buffer has at least one character,
  // and the resize trims at the first null, so empty or invalid input yields an empty string.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), n);
  out.resize(wcslen(out.c_str()));
  return out;
}

std::wstring BesideTest(const char* name) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  // Keeps everything up to and including the last backslash, so an empty name gives the folder
  // itself with its trailing separator, which RunHostCommand's callers rely on.
  folder.resize(folder.rfind(L'\\') + 1);
  return folder + Widen(name);
}

std::string UnixPath(const std::wstring& path) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  // Looked up once per process; when Wine's function is present its result is freed with HeapFree
  // on the process heap.
  static const auto toUnix =
      reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (toUnix) {
    if (char* unix = toUnix(path.c_str())) {
      std::string out(unix);
      HeapFree(GetProcessHeap(), 0, unix);
      return out;
    }
  }
  std::string out;
  // Without Wine's function: a drive prefix is dropped, backslashes become slashes and each wide
  // character is cut to one byte, so C:\tmp\a.txt becomes /tmp/a.txt.
  for (wchar_t c : path.substr(path.size() > 2 && path[1] == L':' ? 2 : 0)) out += c == L'\\' ? '/' : char(c);
  return out;
}

ProcessResult RunHostCommand(const std::wstring& folder, const std::string& command, DWORD timeoutMs) {
  // All three files live in folder, so calls on one folder reuse and overwrite them; the old
  // marker is deleted first, or the wait would end at once.
  const std::wstring script = folder + L"host.sh", output = folder + L"host.out", done = folder + L"host.done";
  DeleteFileW(done.c_str());
  // The exit status goes to a .part file that is then renamed, so the marker appears only with its
  // content complete and the poll never reads a half-written code.
  const std::string text = "PATH=/usr/local/bin:/usr/bin:/bin\n" + command + " > '" + UnixPath(output) +
                           "' 2>&1\necho $? > '" + UnixPath(done) + ".part' && mv '" + UnixPath(done) + ".part' '" +
                           UnixPath(done) + "'\n";
  FILE* f = _wfopen(script.c_str(), L"wb");
  if (!f) return {};
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  ProcessResult result;
  std::wstring line = L"/bin/sh " + Widen(UnixPath(script));
  // If the host program does not start or the marker misses timeoutMs, the result keeps exit code
  // 0xFFFFFFFF and the files are left in place.
  if (!StartHostProgram(line)) return result;
  const DWORD start = GetTickCount();
  while (GetFileAttributesW(done.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount() - start > timeoutMs) return result;
    Sleep(10);
  }
  // The marker holds the shell's $? as text, so "0\n" gives 0.
  result.exitCode = static_cast<DWORD>(std::atoi(ReadFileBytes(done).c_str()));
  result.output = ReadFileBytes(output);
  DeleteFileW(script.c_str());
  DeleteFileW(output.c_str());
  DeleteFileW(done.c_str());
  return result;
}

void SaveClientPng(HWND window, const char* name) {
  const char* display = std::getenv("DISPLAY");
  // An ASSERT in a void helper returns only from this helper, not from the calling test.
  ASSERT_NE(display, nullptr) << "no X display";
  RECT c = {};
  GetClientRect(window, &c);
  POINT origin = {0, 0};
  ClientToScreen(window, &origin);
  // x11grab reads the client's width x height starting at display+x,y, the client's top-left
  // corner in screen coordinates.
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f x11grab -draw_mouse 0 -video_size " +
                              std::to_string(c.right) + "x" + std::to_string(c.bottom) + " -i " + display + "+" +
                              std::to_string(origin.x) + "," + std::to_string(origin.y) + " -frames:v 1 '" +
                              UnixPath(BesideTest(name)) + "'";
  const ProcessResult run = RunHostCommand(BesideTest(""), command);
  EXPECT_EQ(run.exitCode, 0u) << run.output;
}

std::string ScreenRgb(const RECT& r) {
  const char* display = std::getenv("DISPLAY");
  if (!display) return {};
  const std::wstring file = BesideTest("screen_rect.rgb");
  DeleteFileW(file.c_str());
  // Empty on no display or a failed grab; otherwise width*height*3 bytes of rgb24. The file is
  // deleted before and after, so a stale grab is never returned.
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f x11grab -draw_mouse 0 -video_size " +
                              std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) + " -i " +
                              display + "+" + std::to_string(r.left) + "," + std::to_string(r.top) +
                              " -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + UnixPath(file) + "'";
  if (RunHostCommand(BesideTest(""), command).exitCode != 0) return {};
  std::string rgb = ReadFileBytes(file);
  DeleteFileW(file.c_str());
  return rgb;
}

bool WaitFor(const std::function<bool()>& done, DWORD limitMs) {
  const DWORD start = GetTickCount();
  // done is checked before the clock, so a condition already true returns true without sleeping.
  while (!done()) {
    if (GetTickCount() - start > limitMs) return false;
    Sleep(10);
  }
  return true;
}

Program::Program(const std::wstring& arguments) {
  // The path is quoted so a folder with spaces stays one argument; line is non-const because
  // CreateProcessW may write into it.
  std::wstring line = L"\"" + BesideTest("Orlomer.exe") + L"\" " + arguments;
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  // No handles are inherited; started records whether info holds real handles, which the
  // destructor checks.
  started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &info) != 0;
}

Program::~Program() {
  if (!started) return;
  // A zero-millisecond wait tells whether the process still runs; only then is it killed, with
  // exit code 99.
  if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 99);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

long Program::Wait(DWORD limitMs) {
  // Returns -1 on a timeout or a failed wait; info is all zero when started is false.
  if (WaitForSingleObject(info.hProcess, limitMs) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  return long(code);
}
