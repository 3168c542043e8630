#include "command.h"

#include <algorithm>
#include <string>

std::string ReadChildOutput(HANDLE readEnd, HANDLE process, DWORD ms) {
  std::string out;
  const DWORD start = GetTickCount();
  char buf[4096];
  for (;;) {
    // Sampled before the pipe: once the child has ended, all it wrote is there.
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    DWORD avail = 0;
    if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &avail, nullptr)) break;  // every writer has closed it
    if (avail == 0) {
      if (ended || GetTickCount() - start >= ms) break;
      WaitForSingleObject(process, 20);
      continue;
    }
    DWORD n = 0;
    if (!ReadFile(readEnd, buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr) || n == 0) break;
    out.append(buf, n);
  }
  return out;
}

namespace {
// Why a command did not start, for the caller's failure report: its exit
// code then stays 0xFFFFFFFF, which a command may answer as well.
std::string StartFailure(const char* call) {
  const DWORD error = GetLastError();
  char text[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, sizeof text,
                 nullptr);
  return std::string(call) + " failed with error " + std::to_string(error) + ": " + text;
}
}  // namespace

CommandResult RunCommand(const std::string& commandLine) {
  CommandResult result;
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE readEnd, writeEnd;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
    result.output = StartFailure("CreatePipe");
    return result;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi = {};
  std::string cmd = commandLine;
  BOOL ok = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  const std::string failure = ok ? "" : StartFailure("CreateProcess");
  CloseHandle(writeEnd);
  if (!ok) {
    CloseHandle(readEnd);
    result.output = failure;
    return result;
  }
  result.output = ReadChildOutput(readEnd, pi.hProcess, 30000);
  WaitForSingleObject(pi.hProcess, 1000);
  GetExitCodeProcess(pi.hProcess, &result.exitCode);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(readEnd);
  return result;
}

bool StartHostProgram(std::wstring commandLine) {
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  // Nothing to close: for a host program Wine fills the process information
  // with whatever its own stack held, process id included.
  return true;
}

bool StartHostProgram(const std::string& commandLine) {
  std::wstring wide(commandLine.size(), L'\0');
  wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, commandLine.data(), static_cast<int>(commandLine.size()),
                                                      wide.data(), static_cast<int>(wide.size()))));
  return StartHostProgram(std::move(wide));
}

std::string TestDir() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path);
  return p.substr(0, p.find_last_of("\\/") + 1);
}
