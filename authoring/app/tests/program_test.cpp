// Scrivel.exe run as a user would, in a prefix of its own with the control
// and the engine's double registered: the instance guard, the command
// line's refusals, the smallest size a drag leaves, the stored placements.
// And in process: the start-up bitmap's wait on a controllable clock and
// its hiding on a key press.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "command.h"
#include "help_view.h"
#include "peers.h"
#include "scrivel/scrivel_app.h"
#include "view_doubles.h"

namespace {

using namespace scrivel;

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class Program {
 public:
  explicit Program(const std::wstring& arguments) {
    std::wstring line = L"\"" + Wide(WindowsPath(SCRIVEL_EXE)) + L"\" " + arguments;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &info) != 0;
  }
  ~Program() {
    if (!started) return;
    if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) {
      if (HWND w = Window(0)) PostMessageW(w, WM_CLOSE, 0, 0);
      if (WaitForSingleObject(info.hProcess, 10000) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 99);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  // The program's main window once it is visible, or null after `ms`.
  HWND Window(DWORD ms) const {
    for (DWORD waited = 0;; waited += 50) {
      HWND w = nullptr;
      while ((w = FindWindowExW(nullptr, w, L"Scrivel Class", nullptr)) != nullptr) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == info.dwProcessId && IsWindowVisible(w)) return w;
      }
      if (waited >= ms) return nullptr;
      Sleep(50);
    }
  }
  // The exit code, or -2 while it still runs after `ms`.
  long Wait(DWORD ms) const {
    if (WaitForSingleObject(info.hProcess, ms) != WAIT_OBJECT_0) return -2;
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    return static_cast<long>(code);
  }
  void Close() const {
    if (HWND w = Window(0)) PostMessageW(w, WM_CLOSE, 0, 0);
  }
  bool started = false;
  PROCESS_INFORMATION info = {};
};

void ClearWindowKey() {
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, (std::wstring(kScrivelKey) + L"Window").c_str());
}

void StoreWindowKey(const std::vector<std::pair<const wchar_t*, DWORD>>& values) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kScrivelKey) + L"Window").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  for (const auto& [name, value] : values)
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  RegCloseKey(key);
}

class ScrivelProgram : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* dll : {CTLVANE_DLL, ENGINE_DOUBLE_DLL})
      ASSERT_EQ(RunCommand("regsvr32.exe /s \"" + WindowsPath(dll) + "\"").exitCode, 0u) << dll;
  }
  void SetUp() override { ClearWindowKey(); }
  void TearDown() override { ClearWindowKey(); }
};

TEST_F(ScrivelProgram, RefusedCommandLinesSayInvalidFileAndEndWithMinusOne) {
  // Each name is refused before anything is read: a short one, a wrong or
  // mixed-case ending, a trailing blank kept by two blanks, a third word.
  for (const wchar_t* line : {L"a", L"x.txt", L"news.Krs", L"news.krs  -start", L"news.krs -start now"}) {
    SCOPED_TRACE(std::string(line, line + wcslen(line)));
    Program program(line);
    ASSERT_TRUE(program.started);
    BoxWatcher boxes(0, program.info.dwProcessId);
    EXPECT_EQ(program.Wait(20000), -1);
    const auto seen = boxes.Boxes();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, L"Invalid file");
    EXPECT_EQ(seen[0].text, L"Invalid file");
  }
}

TEST_F(ScrivelProgram, MissingSessionIsReportedAndTheProgramGoesOn) {
  const std::string missing = TestDir() + "no such folder\\news.krs";
  Program program(L"\"" + Wide(missing) + L"\" -start");
  ASSERT_TRUE(program.started);
  BoxWatcher boxes(0, program.info.dwProcessId);
  HWND window = program.Window(20000);
  ASSERT_NE(window, nullptr);
  for (int i = 0; i < 400 && boxes.Boxes().empty(); ++i) Sleep(50);
  const auto seen = boxes.Boxes();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].caption, L"Invalid Session");
  EXPECT_EQ(seen[0].text, L"All or part of the path " + Wide(missing) +
                              L" is invalid.  Please specify a new path. Please select another session.");
  EXPECT_EQ(program.Wait(500), -2) << "the program ended";
  program.Close();
  EXPECT_EQ(program.Wait(20000), 0);
}

// Under -startquit nobody closes a box: the program ends with -1, the
// refusal on its error output (it waited on the box).
TEST_F(ScrivelProgram, MissingSessionUnderStartQuitEndsTheProgram) {
  const std::string missing = TestDir() + "no such folder\\news.krs";
  Program program(L"\"" + Wide(missing) + L"\" -startquit");
  ASSERT_TRUE(program.started);
  BoxWatcher boxes(0, program.info.dwProcessId);
  EXPECT_EQ(program.Wait(30000), -1);
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(ScrivelProgram, SecondInstanceBringsTheFirstToTheFrontRestored) {
  Program first(L"missing.krs");
  ASSERT_TRUE(first.started);
  BoxWatcher boxes(0, first.info.dwProcessId);
  HWND window = first.Window(20000);
  ASSERT_NE(window, nullptr);
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(window));
  Program second(L"");
  ASSERT_TRUE(second.started);
  EXPECT_EQ(second.Wait(20000), 0);
  for (int i = 0; i < 200 && IsIconic(window); ++i) Sleep(50);
  EXPECT_FALSE(IsIconic(window));
  EXPECT_TRUE(IsWindowVisible(window));
  first.Close();
  EXPECT_EQ(first.Wait(20000), 0);
}

// Help > Scrivel Help opens the help file the build puts beside the
// program: HTML Help's window, titled as the help is, lists the topics of
// the help's contents in their order and draws the first one's name, seen
// on a screenshot (scrivel-help.png). Wine without its Gecko engine, which
// no package here provides, leaves the topic pane itself white.
TEST_F(ScrivelProgram, HelpOpensTheHelpFileOnItsFirstTopic) {
  Program program(L"missing.krs");
  ASSERT_TRUE(program.started);
  BoxWatcher boxes(0, program.info.dwProcessId);
  HWND window = program.Window(20000);
  ASSERT_NE(window, nullptr);
  const std::vector<std::wstring> topics =
      ContentsFileTopics(std::string(SUITE_SOURCE_DIR) + "/authoring/app/help/contents.hhc");
  ASSERT_GE(topics.size(), 2u);
  PostMessageW(window, WM_COMMAND, 57670, 0);  // Help > Scrivel Help
  const HelpView view = WaitForHelpView(L"Scrivel Help", 30000);
  ASSERT_NE(view.window, nullptr) << "no help window";
  DWORD owner = 0;
  GetWindowThreadProcessId(view.window, &owner);
  EXPECT_EQ(owner, program.info.dwProcessId) << "HTML Help runs in the program";
  EXPECT_EQ(view.topics, topics);
  EXPECT_GT(FirstTopicInk(view, TestDir() + "scrivel-help.png"), 20) << "the first topic's name is not drawn";
  CloseHelpView(view);
  program.Close();
  EXPECT_EQ(program.Wait(20000), 0);
}

TEST_F(ScrivelProgram, DraggingAnyEdgeOrCornerKeeps660By570AndPlacementsComeBack) {
  RECT work = {};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int screen = GetSystemMetrics(SM_CXSCREEN);
  struct Case {
    const char* what;
    std::vector<std::pair<const wchar_t*, DWORD>> stored;
    bool centred;
    RECT expected;  // when not centred
  } const cases[] = {
      {"none stored: 660 x 570 centred", {}, true, {}},
      {"stored minimised shows restored",
       {{L"Show", SW_SHOWMINIMIZED}, {L"Left", 40}, {L"Top", 30}, {L"Right", 740}, {L"Bottom", 630}},
       false,
       {40, 30, 740, 630}},
      {"off the screen moves into the work area",
       {{L"Show", SW_SHOWNORMAL}, {L"Left", DWORD(-3000)}, {L"Top", 20}, {L"Right", DWORD(-2300)}, {L"Bottom", 620}},
       false,
       {work.left, 20, work.left + 700, 620}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearWindowKey();
    if (!c.stored.empty()) StoreWindowKey(c.stored);
    Program program(L"missing.krs");
    ASSERT_TRUE(program.started);
    BoxWatcher boxes(0, program.info.dwProcessId);
    HWND window = program.Window(20000);
    ASSERT_NE(window, nullptr);
    Sleep(300);
    EXPECT_FALSE(IsIconic(window));
    RECT r;
    GetWindowRect(window, &r);
    if (c.centred) {
      EXPECT_EQ(r.right - r.left, 660);
      EXPECT_EQ(r.bottom - r.top, 570);
      EXPECT_LE(std::abs((r.left + r.right) / 2 - screen / 2), 1);
      EXPECT_LE(std::abs((r.top + r.bottom) / 2 - GetSystemMetrics(SM_CYSCREEN) / 2), 1);
      // Every edge and corner, dragged to 300 x 200, leaves 660 x 570.
      for (WPARAM edge = WMSZ_LEFT; edge <= WMSZ_BOTTOMRIGHT; ++edge) {
        RECT drag = {r.left, r.top, r.left + 300, r.top + 200};
        if (edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT) drag = {r.right - 300, drag.top, r.right, drag.bottom};
        if (edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT) {
          drag.top = r.bottom - 200;
          drag.bottom = r.bottom;
        }
        SendMessageW(window, WM_SIZING, edge, reinterpret_cast<LPARAM>(&drag));
        EXPECT_EQ(drag.right - drag.left, 660) << edge;
        EXPECT_EQ(drag.bottom - drag.top, 570) << edge;
      }
    } else {
      EXPECT_EQ(r.left, c.expected.left);
      EXPECT_EQ(r.top, c.expected.top);
      EXPECT_EQ(r.right, c.expected.right);
      EXPECT_EQ(r.bottom, c.expected.bottom);
    }
    program.Close();
    EXPECT_EQ(program.Wait(20000), 0);
  }
}

TEST(ScrivelStartup, BitmapWaitsOutThreeSecondsOnTheClockAndAKeyHidesIt) {
  struct Case {
    int64_t elapsed;
    std::vector<DWORD> sleeps;
  } const cases[] = {{0, {3000}}, {1, {2000}}, {2, {1000}}, {3, {}}, {5, {}}};
  for (const Case& c : cases) {
    std::vector<DWORD> slept;
    WaitOutStartup(100, [&] { return 100 + c.elapsed; }, [&](DWORD ms) { slept.push_back(ms); });
    EXPECT_EQ(slept, c.sleeps) << c.elapsed;
  }
  // Shown over nothing, then a key press: hidden at once, and the next
  // press is nobody's business.
  CMyAnimatedBitmap::Enable(true);
  CMyAnimatedBitmap::Show(GetModuleHandleW(nullptr), nullptr);
  HWND shown = CMyAnimatedBitmap::Window();
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(IsWindowVisible(shown));
  RECT r;
  GetWindowRect(shown, &r);
  EXPECT_EQ(r.right - r.left, 320);
  EXPECT_EQ(r.bottom - r.top, 180);
  MSG key = {};
  key.message = WM_KEYDOWN;
  key.wParam = VK_SPACE;
  EXPECT_TRUE(CMyAnimatedBitmap::PreTranslate(key));
  EXPECT_EQ(CMyAnimatedBitmap::Window(), nullptr);
  EXPECT_FALSE(IsWindow(shown));
  EXPECT_FALSE(CMyAnimatedBitmap::Enabled());
  EXPECT_FALSE(CMyAnimatedBitmap::PreTranslate(key));
  // Disabled, nothing shows.
  CMyAnimatedBitmap::Show(GetModuleHandleW(nullptr), nullptr);
  EXPECT_EQ(CMyAnimatedBitmap::Window(), nullptr);
}

}  // namespace
