// The summary view's session requests against doubles of the main frame
// and the encoder view: work parked while a run goes on and resumed by the
// view's own messages once it stopped, the overwrite question, the default
// profile; and the snapshot's file dialog driven as a user would.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dialog_driver.h"
#include "peers.h"
#include "command.h"
#include "scrivel/app_dialogs.h"
#include "scrivel/resource_ids.h"
#include "scrivel/summary_view.h"
#include "summary_doubles.h"

namespace {

using namespace scrivel;

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

TEST(SummaryRequests, FilesDroppedDuringARunAreTakenAfterTheStop) {
  const struct {
    bool still;
    int request;
    const wchar_t* opened;
  } cases[] = {{true, kRequestStillImage, L"still C:\\a.bmp"}, {false, kRequestInputFile, L"input C:\\a.bmp"}};
  for (const auto& c : cases) {
    Fixture f;
    ASSERT_EQ(f.view.LoadSessionFile(L"C:\\s.krs"), 1);
    f.encoder.running = true;
    EXPECT_EQ(c.still ? f.view.UseStillImage(L"C:\\a.bmp") : f.view.UseInputFile(L"C:\\a.bmp"), 1);
    EXPECT_EQ(f.view.PendingRequest(), c.request);
    EXPECT_EQ(f.encoder.stops, 1);
    EXPECT_TRUE(f.encoder.opened.empty()) << "taken during the run";
    f.encoder.running = false;
    f.view.AfterStop();
    Pump();
    EXPECT_EQ(f.encoder.opened, std::vector<std::wstring>{c.opened});
    EXPECT_EQ(f.view.PendingRequest(), kNoRequest);
  }
}

// Answers the next message box of this process with `button`; its text.
std::wstring Answer(const std::wstring& caption, int button) {
  HWND box = dlgtest::WaitForWindow(caption, 5000);
  if (!box) return L"(no box)";
  std::wstring text = dlgtest::MessageText(box);
  dlgtest::Press(box, button);
  dlgtest::WaitUntilGone(box);
  return text;
}

TEST(SummaryRequests, StartOntoAnExistingOutputAsksOnceNoOpensTheOutputPage) {
  const std::string output = TestDir() + "existing-output.mp4";
  CloseHandle(CreateFileA(output.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  {
    // No: the properties open on page 6 and nothing starts.
    Fixture f;
    f.encoder.output = Wide(output);
    ASSERT_EQ(f.view.LoadSessionFile(L"C:\\s.krs"), 1);
    f.encoder.runs.clear();
    std::wstring asked;
    dlgtest::Script script([&] { asked = Answer(L"File Already Exists", IDNO); });
    f.view.StartRun(true);
    script.Join();
    EXPECT_EQ(asked, Wide(output) + L" already exists. Do you want to overwrite it?");
    EXPECT_EQ(f.encoder.sheets, std::vector<std::wstring>{L"6:"});
    // The accepted sheet readies the session again; nothing encodes.
    EXPECT_EQ(f.encoder.runs, std::vector<int>{1});
  }
  {
    // Start during a preview: Yes once, the preview stops, and the encoding
    // starts after the stop without a second question.
    Fixture f;
    f.encoder.output = Wide(output);
    ASSERT_EQ(f.view.LoadSessionFile(L"C:\\s.krs"), 1);
    f.encoder.runs.clear();
    f.encoder.running = true;
    int questions = 0;
    dlgtest::Script script([&] {
      if (Answer(L"File Already Exists", IDYES) != L"(no box)") ++questions;
    });
    f.view.StartRun(true);
    script.Join();
    EXPECT_EQ(f.view.PendingRequest(), kRequestStart);
    EXPECT_EQ(f.encoder.stops, 1);
    EXPECT_TRUE(f.encoder.runs.empty());
    f.encoder.running = false;
    f.view.AfterStop();
    Pump();
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(f.encoder.runs, std::vector<int>{3});
    EXPECT_EQ(f.view.PendingRequest(), kNoRequest);
  }
  DeleteFileA(output.c_str());
}

// A recording beside a stream replaces the file at its name as a file run
// does: the same question before the start (a player that came and left at
// once put one picture in place of an older recording, unasked).
TEST(SummaryRequests, AStreamsRecordingAsksBeforeItReplacesAnExistingFile) {
  const std::string output = TestDir() + "existing-recording.mp4";
  CloseHandle(CreateFileA(output.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  struct Case {
    const char* what;
    bool recording, protection;
    int answer;       // 0: no question is to come
    bool starts;
  } const cases[] = {
      {"recorded beside the stream, No", true, true, IDNO, false},
      {"recorded beside the stream, Yes", true, true, IDYES, true},
      {"a stream with no recording", false, true, 0, true},
      {"recorded beside the stream, the warning turned off", true, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.frame.overwriteProtection = c.protection;
    f.encoder.output = L"C:\\not-this-one.mp4";
    f.encoder.loaded = [](CSessionSettings& record) { record.mediaOut = 4; };
    if (c.recording) f.encoder.streamRecording = Wide(output);
    ASSERT_EQ(f.view.LoadSessionFile(L"C:\\s.krs"), 1);
    f.encoder.runs.clear();
    f.encoder.sheets.clear();
    std::wstring asked;
    // An unexpected question is answered No, after a wait long enough to
    // see it come.
    dlgtest::Script script([&] { asked = Answer(L"File Already Exists", c.answer ? c.answer : IDNO); });
    f.view.StartRun(true);
    script.Join();
    EXPECT_EQ(asked, c.answer ? Wide(output) + L" already exists. Do you want to overwrite it?" : L"(no box)");
    EXPECT_EQ(f.encoder.sheets, c.starts ? std::vector<std::wstring>{} : std::vector<std::wstring>{L"6:"});
    EXPECT_EQ(std::count(f.encoder.runs.begin(), f.encoder.runs.end(), 3), c.starts ? 1 : 0);
  }
  DeleteFileA(output.c_str());
}

TEST(SummaryRequests, AfterStopResumesTheFramesParkedActionByItsMessage) {
  const struct {
    int action;
    UINT message;
  } cases[] = {{1, WM_USER + 18}, {2, WM_USER + 19}, {3, WM_USER + 20}, {5, WM_USER + 22}, {6, WM_USER + 23},
               // 10: nothing sets it and the frame has no handler for its
               // message; posting it does no harm.
               {10, WM_USER + 28}, {4, 0}, {-1, 0}};
  for (const auto& c : cases) {
    Fixture f;
    f.frame.pendingAction = c.action;
    f.view.AfterStop();
    MSG msg = {};
    const bool posted = PeekMessageW(&msg, f.frame.window, WM_USER, WM_USER + 100, PM_REMOVE);
    EXPECT_EQ(posted ? msg.message : 0u, c.message) << c.action;
  }
}

TEST(SummaryRequests, WithoutADefaultProfileFileTheDefaultIsOriginalDefaultAt5FramesPerSecond) {
  Fixture f;
  ASSERT_NE(f.view.DefaultProfile(), nullptr);
  EXPECT_EQ(f.view.DefaultProfile()->baseFrameRate, 5.0f);
  EXPECT_EQ(CSessionSettings::Text(f.view.DefaultProfile()->profileName), u"Original Default");
  EXPECT_EQ(CSessionSettings::Text(f.view.DefaultProfile()->sessionName), u"Untitled");
  // No session yet: every button off, the control hidden.
  for (UINT id : {kButtonProperties, kButtonPreview, kButtonStart, kButtonStop})
    EXPECT_FALSE(IsWindowEnabled(f.view.Item(id))) << id;
  EXPECT_FALSE(f.frame.controlShown);
}

TEST(Snapshot, NameWithoutExtensionGetsBmpAndPngIsRefusedWithTheDialogAgain) {
  FrameStub owner;
  wchar_t folder[MAX_PATH] = L"";
  GetCurrentDirectoryW(MAX_PATH, folder);
  SnapshotFileDialog dialog(GetModuleHandleW(nullptr), folder);
  dlgtest::FileNameRefusal seen;
  dlgtest::Script script(
      [&] { seen = dlgtest::RefuseThenAcceptFileName(L"Save As", L"frame.png", L"Invalid Image", L"frame"); });
  EXPECT_EQ(dialog.DoModal(owner.window), IDOK);
  script.Join();
  EXPECT_EQ(seen.message, L"Wrong image format");
  EXPECT_TRUE(seen.stayed);
  EXPECT_TRUE(seen.closed);
  const std::wstring chosen = dialog.Chosen();
  ASSERT_GE(chosen.size(), 10u);
  EXPECT_EQ(chosen.substr(chosen.size() - 10), L"\\frame.bmp");
}

}  // namespace
