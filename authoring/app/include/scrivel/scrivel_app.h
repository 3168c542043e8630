// The Scrivel application: the start sequence (instance guard "Scrivel
// Class", OLE, control hosting, Rich Edit, the locale module, the
// template, the start-up bitmap of at least three seconds, the stored
// window placement, the help file, the command line), the input-language
// switch, About, and the placement written at exit.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "appframe/app.h"
#include "scrivel/locale_helpers.h"
#include "scrivel/main_frame.h"

namespace scrivel {

// The guard's mutex and window class, one per process.
struct InstanceGuard {
  HANDLE mutex = nullptr;
  std::wstring className;
};

// The stored placement (HKLM "...\Scrivel\Window"): values that can be read
// replace those of `placement`; the length becomes 44.
void ReadPlacement(WINDOWPLACEMENT* placement);
void WritePlacement(const WINDOWPLACEMENT& placement);
// The normal rectangle moved into today's work area.
void ClampPlacement(WINDOWPLACEMENT* placement);

// The start-up bitmap stays three seconds from `startedSeconds`: waits
// what is left by `sleep`, then hides the bitmap.
void WaitOutStartup(int64_t startedSeconds, const std::function<int64_t()>& clock,
                    const std::function<void(DWORD)>& sleep);

// The command line with a short (8.3) file name replaced by its long one.
std::wstring LongNameCommandLine(const std::wstring& raw);

// How long a start waits for a running instance to take it or let the
// guard go, and how long one asking waits for an answer.
constexpr DWORD kHandOffBoundMs = 30000, kHandOffAskMs = 1000;

class CScrivelApp : public appf::Application {
 public:
  CScrivelApp();
  bool InitInstance() override;
  int ExitInstance() override;
  bool ProcessMessageFilter(MSG* message) override;

  CMainFrame* Frame() const;
  const std::wstring& RawCommandLine() const { return rawLine_; }
  const std::wstring& HelpPath() const { return helpPath_; }
  void TakePlacement(const WINDOWPLACEMENT& placement) {
    placement_ = placement;
    placementTaken_ = true;
  }
  void ShowAbout();

  // Seconds since an epoch and a sleep, replaceable for tests.
  std::function<int64_t()> clock;
  std::function<void(DWORD)> sleep;

 private:
  bool Guard();
  // The instance is ending: a new start runs itself.
  void ReleaseGuard();
  // A new start's hand-off: taken (and the window brought to the front)
  // unless ending or ending by itself after its run.
  LRESULT TakeStart();
  void ApplyPlacement(bool restoreMinimised);

  InstanceGuard guard_;
  std::wstring rawLine_;
  std::wstring helpPath_;
  WINDOWPLACEMENT placement_ = {};
  bool placementTaken_ = false;
  bool ending_ = false;
  LocaleHelpers locale_;
};

}  // namespace scrivel
