// The summary view's session requests against doubles of the main frame
// and the encoder view: work parked while a run goes on and resumed by the
// view's own messages once it stopped, the overwrite question, the default
// profile; and the snapshot's file dialog driven as a user would.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "dialog_driver.h"
#include "peers.h"
#include "command.h"
#include "scrivel/app_dialogs.h"
#include "scrivel/resource_ids.h"
#include "scrivel/summary_view.h"

namespace {

using namespace scrivel;

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class FrameStub : public SummaryFrame {
 public:
  FrameStub() {
    window = CreateWindowW(L"STATIC", L"frame", WS_OVERLAPPEDWINDOW, 0, 0, 700, 500, nullptr, nullptr, nullptr,
                           nullptr);
  }
  ~FrameStub() override { DestroyWindow(window); }
  HWND FrameHandle() const override { return window; }
  int PendingAction() const override { return pendingAction; }
  bool OverwriteProtection() const override { return overwriteProtection; }
  std::wstring ProfilesPath() const override { return profiles; }
  std::wstring OutputFilePath() const override { return output; }
  void ShowControl(bool show) override { controlShown = show; }
  void SetStatusText(const std::wstring& text) override { status = text; }
  void OpenPropertiesAfterDrop(const std::wstring& path) override { dropped = path; }

  HWND window;
  int pendingAction = -1;
  bool overwriteProtection = true;
  bool controlShown = false;
  std::wstring profiles, output, status, dropped;
};

class EncoderStub : public SummaryEncoder {
 public:
  bool Running() const override { return running; }
  bool Busy() const override { return false; }
  bool Started() const override { return running; }
  void StopPreview() override {}
  int EditSettings(int mode, std::u16string_view path, CSessionSettings&) override {
    sheets.push_back(std::to_wstring(mode) + L":" + std::wstring(path.begin(), path.end()));
    return sheetAnswer;
  }
  int LoadSession(std::u16string_view, CSessionSettings& record) override {
    record.mediaOut = kFileOutput;
    record.SetOutputFileName(std::u16string(output.begin(), output.end()));
    return 1;
  }
  int SaveSession(std::u16string_view, CSessionSettings&) override { return 1; }
  int LoadProfile(CSessionSettings&) override { return 1; }
  int SaveProfile(CSessionSettings&) override { return 1; }
  void StartRun(int kind, CSessionSettings&) override { runs.push_back(kind); }
  void StopRun(CSessionSettings&) override { ++stops; }
  void StartPreview(CSessionSettings&) override {}
  void SelectSummaryPanel(int) override {}
  bool StillImageInfo(std::u16string_view, int32_t*, int32_t*, int32_t*) override { return false; }
  LONG ValidateOutput(std::wstring* text) override {
    text->clear();
    return 0;
  }
  int OpenInputFile(const std::wstring& path, CSessionSettings&) override {
    opened.push_back(L"input " + path);
    return 1;
  }
  int OpenStillImage(const std::wstring& path, CSessionSettings&) override {
    opened.push_back(L"still " + path);
    return 1;
  }
  void RepaintPanel() override {}

  bool running = false;
  int sheetAnswer = 1;
  int stops = 0;
  std::wstring output;
  std::vector<int> runs;  // 1 first kind, 3 encoding
  std::vector<std::wstring> sheets, opened;
};

void Pump() {
  MSG msg;
  for (int i = 0; i < 5; ++i) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
}

struct Fixture {
  Fixture() : view(GetModuleHandleW(nullptr), kSummarySmall, frame) {
    view.SetEncoder(&encoder);
    EXPECT_TRUE(view.CreateView(frame.window, RECT{0, 0, 660, 200}, 0xE910, nullptr, nullptr));
    view.OnInitialUpdate();
  }
  FrameStub frame;
  EncoderStub encoder;
  CSummaryView view;
};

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

TEST(SummaryRequests, AfterStopResumesTheFramesParkedActionByItsMessage) {
  const struct {
    int action;
    UINT message;
  } cases[] = {{1, WM_USER + 18}, {2, WM_USER + 19}, {3, WM_USER + 20}, {5, WM_USER + 22}, {6, WM_USER + 23},
               {4, 0},           {-1, 0}};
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
