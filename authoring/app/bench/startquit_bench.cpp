// scrivel_startquit_bench [--register] IN.avi SECONDS SESSION.krs OUT.mp4
// The authoring road as a user runs it: the control, hosted by the encoder
// view, saves a session for the AVI (176 x 144 at 10 frames/s, AMR 12200,
// file output to OUT.mp4) with its SaveSession; then `Scrivel SESSION
// -startquit` runs with "Config\EncodingStatus" 0 until it ends by itself.
// Prints its wall time, the real-time factor and its peak working set, read
// from this parent while it runs. --register first registers the engine,
// the stand-in filters, Tonquill and Ctlvane with regsvr32 (Flumera.dll,
// the streamer's server, is loaded beside the streamer and registers
// nothing). The working folder needs the control's default still image,
// KRlogo.bmp, which the engine opens with every session.
#include <windows.h>

#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "../tests/file_record.h"
#include "../tests/view_doubles.h"
#include "appframe/app.h"
#include "command.h"
#include "peers.h"
#include "scrivel/enc_active_view.h"
#include "scrivel/main_frame.h"

namespace {

using namespace scrivel;

std::string Full(const char* path) {
  char full[MAX_PATH] = {};
  GetFullPathNameA(path, MAX_PATH, full, nullptr);
  return full;
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

bool Register() {
  bool ok = true;
  std::string dlls[] = {TestDir() + "Medlark.dll",  TestDir() + "KRVideoEncoder.dll", TestDir() + "KRStreamMux.dll",
                        TestDir() + "KRStreamer.dll", TestDir() + "KRFrameGrabber.dll", TestDir() + "Tonquill.dll",
                        TestDir() + "KRPropertiesFile.dll", WindowsPath(CTLVANE_DLL)};
  for (const std::string& dll : dlls) {
    const CommandResult done = RunCommand("regsvr32.exe /s \"" + dll + "\"");
    if (done.exitCode != 0) {
      std::fprintf(stderr, "%s did not register (%lu)\n", dll.c_str(), static_cast<unsigned long>(done.exitCode));
      ok = false;
    }
  }
  return ok;
}

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// The control saves the session the way the view loads it: the whole
// record pushed, then SaveSession.
bool SaveSession(const std::string& avi, int seconds, const std::string& session, const std::string& mp4) {
  appf::Application app(L"ScrivelStartQuitBench");
  if (!app.EnableControlContainer()) return false;
  WNDCLASSW wc = {};
  wc.lpfnWndProc = HostProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ScrivelBenchHost";
  RegisterClassW(&wc);
  HWND host = CreateWindowExW(0, wc.lpszClassName, L"Scrivel bench", WS_POPUP, 0, 0, 640, 440, nullptr, nullptr,
                              wc.hInstance, nullptr);
  FrameDouble frame;
  SummaryDouble summary;
  auto view = std::make_unique<CEncActiveView>(GetModuleHandleW(nullptr), frame, summary);
  bool saved = false;
  if (view->CreateView(host, RECT{0, 0, 640, 440}, 0xE900, nullptr, nullptr)) {
    view->OnInitialUpdate();
    if (view->Ready()) {
      CSessionSettings r = FileSourceRecord(Wide(avi), 176, 144, seconds);
      r.SetOutputFileName(Wide(mp4));
      view->SetRecord(r);
      view->LoadAll(false);
      const std::wstring name(session.begin(), session.end());
      saved = view->Control().SaveSession(atl::Variant(name.c_str()).Get()) == 0;
    }
    DestroyWindow(view->Handle());
  }
  view.reset();
  DestroyWindow(host);
  return saved && GetFileAttributesA(session.c_str()) != INVALID_FILE_ATTRIBUTES;
}

double Now() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return double(c.QuadPart) / double(f.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const bool doRegister = argc > 1 && std::strcmp(argv[1], "--register") == 0;
  if (doRegister) ++first;
  if (argc - first != 4) {
    std::fprintf(stderr, "usage: scrivel_startquit_bench [--register] IN.avi SECONDS SESSION.krs OUT.mp4\n");
    return 2;
  }
  const std::string avi = Full(argv[first]), session = Full(argv[first + 2]), mp4 = Full(argv[first + 3]);
  const int seconds = std::atoi(argv[first + 1]);
  OleInitialize(nullptr);
  if (doRegister && !Register()) return 1;
  DeleteFileA(session.c_str());
  DeleteFileA(mp4.c_str());
  if (!SaveSession(avi, seconds, session, mp4)) {
    std::fprintf(stderr, "the control did not save %s\n", session.c_str());
    return 1;
  }
  std::printf("session saved by the control: %s\n", session.c_str());

  HKEY key = nullptr;
  const DWORD off = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kScrivelKey) + L"Config").c_str(), 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    RegSetValueExW(key, L"EncodingStatus", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof(off));
    RegCloseKey(key);
  }

  std::string line = "\"" + WindowsPath(SCRIVEL_EXE) + "\" \"" + session + "\" -startquit";
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  const double began = Now();
  FILETIME beganAt = {};
  GetSystemTimeAsFileTime(&beganAt);
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "Scrivel did not start\n");
    return 1;
  }
  // The peak as the system keeps it, read until the process is gone.
  SIZE_T peak = 0;
  DWORD waited = WAIT_TIMEOUT;
  while ((waited = WaitForSingleObject(pi.hProcess, 20)) == WAIT_TIMEOUT) {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    if (GetProcessMemoryInfo(pi.hProcess, &counters, sizeof(counters)) && counters.PeakWorkingSetSize > peak)
      peak = counters.PeakWorkingSetSize;
    if (Now() - began > 600) {
      TerminateProcess(pi.hProcess, 99);
      std::fprintf(stderr, "Scrivel did not end within 600 s\n");
    }
  }
  const double wall = Now() - began;
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  WIN32_FILE_ATTRIBUTE_DATA file = {};
  const bool written = GetFileAttributesExA(mp4.c_str(), GetFileExInfoStandard, &file) != 0;
  // The real-time factor: wall seconds per second of input.
  std::printf("Scrivel -startquit: exit code %lu, %d s of input in %.2f s (real-time factor %.3f, %.1f s of input "
              "per s), peak working set %.1f MB, %s: %lu bytes\n",
              static_cast<unsigned long>(code), seconds, wall, wall / seconds, seconds / wall,
              double(peak) / (1024.0 * 1024.0),
              mp4.c_str(), written ? static_cast<unsigned long>(file.nFileSizeLow) : 0ul);
  // When the file was complete, beside when the program ended: the time
  // between is the program's close (under a bare X server it includes
  // Wine's wait for a window manager to withdraw the main window).
  if (written) {
    auto ticks = [](const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    std::printf("the MP4 was complete %.2f s after the start\n",
                double(int64_t(ticks(file.ftLastWriteTime) - ticks(beganAt))) / 1e7);
  }
  OleUninitialize();
  return code == 0 && written ? 0 : 1;
}
