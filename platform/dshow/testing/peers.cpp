/*
 * Glue between Windows test programs and the host under Wine. Host commands run through /bin/sh
 * via StartHostProgram and report their end by a file that appears by rename. RunUnix names those
 * files and polls for the completion file, while RunWindows sends a child's output to a file and
 * reads it back after the child ends or is killed. The remaining helpers map paths, probe for a
 * free TCP port, and count results in ffmpeg and mp4info output.
 */
#include <winsock2.h>  // before windows.h, which peers.h brings

#include "peers.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "command.h"

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  // Only Wine's ntdll exports wine_get_version, so its presence tells Wine from Windows.
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string UnixPath(const std::string& p) {
  // Any drive letter is dropped, not only Z:, so "C:\x" also becomes "/x".
  std::string out = p.size() >= 2 && p[1] == ':' ? p.substr(2) : p;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string WindowsPath(const std::string& unix) {
  std::string out = "Z:" + unix;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

bool WaitForFile(const std::string& path, DWORD ms) {
  const DWORD until = GetTickCount() + ms;
  // The signed difference keeps the deadline test right across tick wrapping; a zero ms never
  // opens the file at all.
  while (int(until - GetTickCount()) > 0) {
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      std::fclose(f);
      return true;
    }
    Sleep(50);
  }
  return false;
}

unsigned short FreeTcpPort(unsigned short first, unsigned short last) {
  WSADATA wsa;
  if (last < first || WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 0;
  const unsigned count = unsigned(last - first) + 1;
  unsigned short found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    // The scan starts at an offset set by the process id and wraps. For example, with 7000–7999
    // (count 1000) and pid 100, it tries 7700, 7701, … 7999, then 7000 onward.
    const auto port = static_cast<unsigned short>(first + (GetCurrentProcessId() * 7 + i) % count);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    // A port counts as free only if both bind and listen succeed; the socket is closed at once
    // either way.
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s, 1) == 0) found = port;
    closesocket(s);
  }
  WSACleanup();
  return found;
}

std::string StartUnix(const std::string& command, const std::string& tag, std::string folder) {
  if (folder.empty()) {
    char here[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, here);
    folder = std::string(here) + "\\";
  }
  const std::string base = UnixPath(folder + tag), done = folder + tag + ".done";
  // Removing an old completion file keeps a waiter from taking the last run's result.
  std::remove(done.c_str());
  // Wine starts a host program given by its unix path. The exit code
  // appears whole, by a rename.
  const std::string cmd = "/bin/sh -c \"" + command + " >" + base + ".out 2>&1; echo $? >" + base + ".done.part; mv " +
                          base + ".done.part " + base + ".done\"";
  // The answer is the Windows path of the completion file to wait for.
  return StartHostProgram(cmd) ? done : "";
}

Ran RunUnix(const std::string& command, const std::string& tag, DWORD ms) {
  // Test programs sharing a folder may run one tag at once, and programs in
  // Wine prefixes of their own can have the same process id: the files carry
  // the id, the performance counter and a count of this program's calls.
  static std::atomic<unsigned> calls{0};
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const std::string name = tag + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(now.QuadPart) + "-" + std::to_string(++calls);
  Ran r;
  const std::string done = StartUnix(command, name);
  // On a start failure or timeout, exitCode stays -1 and the run's files are left in place.
  if (done.empty() || !WaitForFile(done, ms)) return r;
  // "NAME.done" becomes "NAME.out" by replacing the last four characters.
  const std::string out = done.substr(0, done.size() - 4) + "out";
  r.exitCode = std::atoi(ReadWholeFile(done).c_str());
  r.output = ReadWholeFile(out);
  std::remove(out.c_str());
  std::remove(done.c_str());
  return r;
}

Ran RunWindows(const std::string& exe, const std::string& args, const std::string& tag, DWORD ms) {
  const std::string outPath = tag + ".out";
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = si.hStdError = out;
  PROCESS_INFORMATION pi = {};
  std::string cmd = "\"" + exe + "\" " + args;
  Ran r;
  if (CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    // A child still running after ms is killed with exit code 1, which is then reported.
    if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    r.exitCode = int(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(out);
  r.output = ReadWholeFile(outPath);
  return r;
}

int FramecrcFrames(const std::string& output) {
  int frames = 0;
  // Counts each "0," that starts a line after a newline; a match on the very first line, with no
  // newline before it, is not counted.
  for (size_t p = output.find("\n0,"); p != std::string::npos; p = output.find("\n0,", p + 1)) ++frames;
  return frames;
}

int Mp4InfoSamples(const std::string& info, const std::string& codec) {
  const size_t track = info.find(": " + codec + ",");
  if (track == std::string::npos) return -1;
  const size_t end = info.find(" samples", track);
  const size_t start = info.rfind(", ", end);
  if (end == std::string::npos || start == std::string::npos || start < track) return -1;
  // The count is the number between the last ", " before " samples" and " samples". The check on
  // start keeps that number within this codec's track entry.
  return std::atoi(info.c_str() + start + 2);
}
