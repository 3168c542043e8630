/*
 * Checks the shell's message output and two helper objects: ShowMessage's text, caption and style
 * for each string id, that every message id named in the player's engine, shell and streaming
 * sources has a string-table text, the instrument log's time-prefixed lines, the log window's rows
 * and drawing, and the dial-up connection's fixed answers. The fixture swaps the message box for
 * RecordingBox, which appends each call to g_boxes and answers IDYES, so a test reads what would
 * have been shown. LogTo stores a path under kInstrumentTesting, and from then on ShowMessage
 * writes to that file, returns 0 and shows no box. Clearing the setting restores the box.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell/dialup_connection.h"
#include "shell/log_window.h"
#include "shell/messages.h"
#include "shell/portable/settings_values.h"
#include "shell/settings_store.h"
#include "shell/shell_services.h"
#include "shell/win_api_table.h"
#include "shell_test_support.h"

namespace {

// One recorded box call. hasCaption tells a null caption from an empty one, because caption holds
// L"" in both cases.
struct Box {
  HWND owner;
  std::wstring text;
  bool hasCaption;
  std::wstring caption;
  UINT style;
};
std::vector<Box> g_boxes;

int WINAPI RecordingBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
  // A null text or caption is stored as an empty string, so the comparisons below never read a
  // null pointer.
  g_boxes.push_back({owner, text ? text : L"", caption != nullptr, caption ? caption : L"", style});
  // The fixed answer lets tests check that ShowMessage passes the box's return value back to its
  // caller.
  return IDYES;
}

class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    // Player keys are removed first, so a log path left by an earlier run cannot send this test's
    // messages to a file instead of the box.
    DeletePlayerKeys();
    g_boxes.clear();
    SetMessageBoxForTesting(RecordingBox);
  }
  void TearDown() override {
    // The real box is restored before the keys are removed, so nothing after the test reaches
    // RecordingBox.
    SetMessageBoxForTesting(nullptr);
    DeletePlayerKeys();
    DeleteFileW(logPath.c_str());
  }
  void LogTo(const std::wstring& path) {
    // A failing ASSERT here returns only from LogTo, and the calling test goes on without logging.
    ASSERT_EQ(WriteSettingStringById(instance, shell::kInstrumentTesting, path.c_str()), 1);
  }
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // TearDown deletes this file whether or not the test wrote to it.
  std::wstring logPath = TempPath(L"instrument.log");
};

TEST_F(Messages, CaptionsAndStylesByIdThroughTheMessageBox) {
  struct Case {
    UINT id;
    const wchar_t* argument;
    UINT style;
    std::wstring text;
    bool hasCaption;
    std::wstring caption;
    UINT shownStyle;
  };
  // For an id with no string, the text names the id that was asked for.
  const std::wstring missing = L"Unknown Error - No String in RC File: id=59999";
  const Case cases[] = {
      {50051, nullptr, MB_YESNO, L"Clip not found.", false, L"", 0x30 | MB_SETFOREGROUND},
      {51181, L"1424 x 1152", MB_ICONERROR,
       L"Clip size (1424 x 1152) exceeds maximum height (1152) or maximum width (1408).", false, L"",
       MB_SETFOREGROUND},
      {50049, L"rtsp://host/a.mp4", MB_OK, L"Unable to play Clip: \"rtsp://host/a.mp4\"", false, L"",
       MB_SETFOREGROUND},
      {51301, L"old", MB_YESNO, L"You cannot download a clip while another clip is suspended.  Do you want to delete "
                                L"the currently suspended clip, \"old\"?",
       false, L"", MB_YESNO | MB_SETFOREGROUND},
      // A caption id without a string in the table: an empty caption.
      {51205, nullptr, MB_OK, L"These settings will take effect when playing the next clip.", true, L"",
       MB_OK | MB_SETFOREGROUND},
      {59999, nullptr, MB_YESNO, missing, true, L"!! Debug Message !!", MB_YESNO},
      // Server statuses: the table's text where it has one, else the status named.
      {50404, L"Not Found", MB_OK, L"The specified file was not found.", false, L"", MB_SETFOREGROUND},
      {50503, L"Service Unavailable", MB_OK, L"Request denied by the server.  Service Unavailable (503).", false,
       L"", MB_SETFOREGROUND},
      {50455, nullptr, MB_OK, L"Request denied by the server.  Status 455.", false, L"", MB_SETFOREGROUND},
      {0, L"The whole text", MB_ICONINFORMATION, L"The whole text", false, L"", MB_ICONINFORMATION},
  };
  for (const Case& c : cases) {
    g_boxes.clear();
    // The streamed id labels which row of the table failed.
    EXPECT_EQ(ShowMessage(instance, c.id, c.argument, c.style), IDYES) << c.id;
    ASSERT_EQ(g_boxes.size(), 1u) << c.id;
    EXPECT_EQ(g_boxes[0].text, c.text) << c.id;
    EXPECT_EQ(g_boxes[0].hasCaption, c.hasCaption) << c.id;
    EXPECT_EQ(g_boxes[0].caption, c.caption) << c.id;
    // shownStyle is what reached the box, not what was asked. 50051 asked MB_YESNO but got 0x30 |
    // MB_SETFOREGROUND, 59999 keeps MB_YESNO without MB_SETFOREGROUND, and id 0 passes its style
    // through unchanged.
    EXPECT_EQ(g_boxes[0].style, c.shownStyle) << c.id;
    EXPECT_EQ(g_boxes[0].owner, nullptr) << c.id;  // no player window in this process
  }
}

// Every message id the player's code names (engine, shell, streaming; tests
// and tools left out) has a text in the program's string table, so no user
// meets "Unknown Error - No String in RC File". The ids are collected from
// the sources, so a message added later without its text fails here.
TEST_F(Messages, EveryMessageIdTheCodeNamesHasItsText) {
  namespace fs = std::filesystem;
  // Numbers in the message range that are bounds, not messages: the server
  // status base and range, the caption ranges and their decades.
  const std::set<unsigned> bounds = {50000, 50100, 51000, 51180, 51189, 51200, 51210, 51220, 51230};
  // emplace never overwrites, so each id keeps the first file and line where it was found.
  std::map<unsigned, std::string> named;  // id -> where it is named first
  // Matches whole five-digit numbers from 50000 to 51999. For example, 50051 matches, but the
  // digits inside 150051 or 500510 do not.
  const std::regex number(R"(\b5[01][0-9]{3}\b)");
  const fs::path root = fs::path(SUITE_SOURCE_DIR) / "player";
  for (const char* part : {"engine", "shell", "streaming"}) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root / part)) {
      const std::string path = e.path().generic_string();
      const std::string ext = e.path().extension().string();
      // Only .cpp and .h files are scanned, and directories are skipped.
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      if (path.find("/tests/") != std::string::npos || path.find("/fuzz/") != std::string::npos ||
          path.find("/bench/") != std::string::npos)
        continue;
      std::istringstream lines(ReadFileBytes(e.path().wstring()));
      int lineNumber = 0;
      for (std::string line; std::getline(lines, line);) {
        ++lineNumber;
        for (std::sregex_iterator m(line.begin(), line.end(), number), end; m != end; ++m) {
          const unsigned id = unsigned(std::stoul(m->str()));
          // The stored place is relative to root, e.g. "/shell/name.cpp:12", for the failure
          // message.
          if (!bounds.count(id)) named.emplace(id, path.substr(root.generic_string().size()) + ":" +
                                                       std::to_string(lineNumber));
        }
      }
    }
  }
  // The server refusals the code reports as 50000 + status, whose texts the
  // player gives.
  for (unsigned status : {250u, 400u, 404u, 408u, 415u, 451u, 453u, 462u}) named.emplace(50000 + status, "status");
  // Guards against a wrong SUITE_SOURCE_DIR: an empty walk would otherwise pass the per-id check
  // with nothing checked.
  ASSERT_GT(named.size(), 40u) << "the sources were not found under " << root.generic_string();
  for (const auto& [id, where] : named) {
    // LoadStringW returns the number of characters copied, or 0 when the table has no string for
    // the id.
    wchar_t text[300] = {};
    EXPECT_GT(LoadStringW(instance, id, text, 300), 0) << "message " << id << " (" << where << ") has no text";
  }

  // The failure texts of memory, network, download and connection problems.
  const std::pair<UINT, std::wstring> texts[] = {
      {50052, L"Insufficient memory.  Please close other applications and try again."},
      {50053, L"Network error.  Please verify your network connection."},
      {50056, L"No clip information available."},
      {50058, L"No data available.  The network may be temporarily unavailable."},
      {50072, L"Insufficient memory is available on this device to play this clip."},
      {50400, L"Request denied.  Please check the URL."},
      {50412, L"Network error.  Please try your connection again later."},
      {50453, L"Request denied by the server.  Not enough bandwidth."},
      {51202, L"Unable to establish a remote connection.  Please check your hardware connections and try again."},
      {51304, L"No connection detected. Please check the connection and try again."},
  };
  for (const auto& [id, text] : texts) {
    g_boxes.clear();
    // The return value is not needed here; only the recorded text is compared.
    ShowMessage(instance, id, nullptr, MB_OK);
    ASSERT_EQ(g_boxes.size(), 1u) << id;
    EXPECT_EQ(g_boxes[0].text, text) << id;
  }
}

TEST_F(Messages, ALongArgumentStaysInsideTheMessage) {
  const std::wstring argument(600, L'a');
  // 50049 puts the argument inside quotes after "Unable to play Clip: ".
  ShowMessage(instance, 50049, argument.c_str(), MB_OK);
  ASSERT_EQ(g_boxes.size(), 1u);
  // A 600-character argument yields exactly 255 characters: the message is cut short while its
  // start stays intact.
  EXPECT_EQ(g_boxes[0].text.size(), 255u);
  EXPECT_EQ(g_boxes[0].text.substr(0, 22), L"Unable to play Clip: \"");
}

TEST_F(Messages, TheLogTakesEveryMessageWithATimePrefix) {
  // After SetUp removed the keys, logging is off.
  EXPECT_EQ(IsInstrumentLogOn(instance), 0);
  LogTo(logPath);
  EXPECT_EQ(IsInstrumentLogOn(instance), 1);
  // While logging, each call returns 0 and no box is recorded, as the empty g_boxes check below
  // confirms.
  EXPECT_EQ(ShowMessage(instance, 50051, nullptr, MB_OK), 0);
  // The non-ASCII argument must appear in the file as UTF-8 bytes, as the second expected line
  // spells out.
  EXPECT_EQ(ShowMessage(instance, 50049, L"Grüße.mp4", MB_OK), 0);
  EXPECT_EQ(ShowMessage(instance, 59999, nullptr, MB_OK), 0);
  EXPECT_EQ(ShowMessage(instance, 0, L"plain", MB_OK), 0);
  InstrumentLog(instance, L"PLAY %ls %d\n", L"clip", 42);
  // A bare newline is written with no time prefix, giving the empty expected line.
  InstrumentLog(instance, L"\n");
  ShellServices().InstrumentLog(instance, u"STOP\n");
  EXPECT_TRUE(g_boxes.empty());

  std::istringstream lines(ReadFileBytes(logPath));
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) {
    // A trailing CR is stripped so CRLF line endings compare equal to the expected text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    got.push_back(line);
  }
  const std::vector<std::string> texts = {"Clip not found.",
                                          "Unable to play Clip: \"Gr\xC3\xBC\xC3\x9F" "e.mp4\"",
                                          "Unknown Error - No String in RC File: id=59999",
                                          "plain",
                                          "PLAY clip 42",
                                          "",
                                          "STOP"};
  ASSERT_EQ(got.size(), texts.size());
  // The prefix is month/day, then hours:minutes:seconds:milliseconds, then a space; group 1 is the
  // message text.
  const std::regex prefix(R"(^\d\d/\d\d \d\d:\d\d:\d\d:\d\d\d (.*)$)");
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].empty()) {
      EXPECT_EQ(got[i], "");  // the bare newline has no prefix
      continue;
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[i], m, prefix)) << got[i];
    EXPECT_EQ(m[1].str(), texts[i]);
  }
  // Switched off while running: nothing more is written.
  ASSERT_EQ(WriteSettingStringById(instance, shell::kInstrumentTesting, L""), 1);
  ShowMessage(instance, 50051, nullptr, MB_OK);
  EXPECT_EQ(g_boxes.size(), 1u);
}

TEST_F(Messages, LogWindowKeepsItsSevenRows) {
  ShellLogWindow log(instance);
  ASSERT_NE(log.Window(), nullptr);
  wchar_t className[32] = {}, title[32] = {};
  GetClassNameW(log.Window(), className, 32);
  GetWindowTextW(log.Window(), title, 32);
  EXPECT_STREQ(className, L"QLTLog");
  EXPECT_STREQ(title, L"QLTLogWindow");
  // Only the listed style bits must be set; any others are allowed.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(log.Window(), GWL_STYLE)) & 0x10CA0000u, 0x10CA0000u);
  RECT r = {};
  GetWindowRect(log.Window(), &r);
  EXPECT_EQ(r.right - r.left, 400);
  EXPECT_EQ(r.bottom - r.top, 126);

  // Rows are 14 pixels apart: y 0 is row 0, 14 is row 1, and 84 is row 6. The y of 90 falls on no
  // row and is kept nowhere.
  log.WriteLine(5, 0, u"first row");
  log.WriteLine(5, 84, u"row at 84");
  log.WriteLine(5, 90, u"row at 90");
  EXPECT_EQ(std::u16string(log.Line(0)), u"first row");
  EXPECT_EQ(std::u16string(log.Line(6)), u"row at 84");
  for (int row = 0; row < ShellLogWindow::kRows; ++row) EXPECT_NE(std::u16string(log.Line(row)), u"row at 90");

  // After a repaint the kept row is drawn again: dark text pixels on white.
  EXPECT_EQ(log.Update(), 1u);
  HDC dc = GetDC(log.Window());
  int dark = 0;
  // Samples where row 0's text is drawn; more than 10 pure-black pixels counts as the text being
  // redrawn.
  for (int x = 5; x < 60; ++x)
    for (int y = 1; y < 12; ++y) dark += GetPixel(dc, x, y) == RGB(0, 0, 0) ? 1 : 0;
  ReleaseDC(log.Window(), dc);
  EXPECT_GT(dark, 10);

  // Closing by the user leaves an object that draws nothing.
  SendMessageW(log.Window(), WM_CLOSE, 0, 0);
  // A user close clears Window() to null, and later WriteLine calls store nothing.
  EXPECT_EQ(log.Window(), nullptr);
  log.WriteLine(5, 14, u"after close");
  EXPECT_EQ(std::u16string(log.Line(1)), u"");
  EXPECT_EQ(log.Update(), 0u);
}

TEST(Dialup, ConnectionAlwaysThereNeverDialling) {
  ShellDialupConnection connection(GetModuleHandleW(nullptr));
  // Each row is an input and its expected result: 1 and 2 report connected, while 0, 3 and
  // 0xFFFFFFFF do not.
  const uint32_t table[][2] = {{0, 0}, {1, 1}, {2, 1}, {3, 0}, {0xFFFFFFFF, 0}};
  for (const auto& row : table) EXPECT_EQ(connection.CheckConnection(row[0]), row[1]) << row[0];
  EXPECT_EQ(connection.EnsureConnected(), 1u);
  EXPECT_EQ(connection.IsDialing(), 0u);
  EXPECT_EQ(connection.Flags(), 0x2001u);
  ASSERT_NE(connection.Event(), nullptr);
  // The event exists but is not signalled, so a zero-timeout wait times out.
  EXPECT_EQ(WaitForSingleObject(connection.Event(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  connection.CloseHandle();
  EXPECT_EQ(connection.Event(), nullptr);
  // The second call runs with the handle already null.
  connection.CloseHandle();  // twice is harmless
}

}  // namespace
