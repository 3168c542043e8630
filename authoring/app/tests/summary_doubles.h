// Doubles of what the summary view talks to: the main frame (a top-level
// window the view lives in) and the encoder view (recording what it is
// asked), and the view made on them from template 478 or 479.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "scrivel/resource_ids.h"
#include "scrivel/summary_view.h"

// A SummaryFrame whose answers come from public fields that tests set directly, and whose
// notifications are stored into fields that tests read back.
class FrameStub : public scrivel::SummaryFrame {
 public:
  FrameStub() {
    // A real top-level window, 700 by 500, because the Fixture creates the summary view as a child
    // of this handle.
    window = CreateWindowW(L"STATIC", L"frame", WS_OVERLAPPEDWINDOW, 0, 0, 700, 500, nullptr, nullptr, nullptr,
                           nullptr);
  }
  // The window is destroyed here. Within Fixture the view is declared after the frame, so the view
  // is destroyed first.
  ~FrameStub() override { DestroyWindow(window); }
  HWND FrameHandle() const override { return window; }
  int PendingAction() const override { return pendingAction; }
  bool OverwriteProtection() const override { return overwriteProtection; }
  std::wstring ProfilesPath() const override { return profiles; }
  std::wstring OutputFilePath() const override { return output; }
  void ShowControl(bool show) override { controlShown = show; }
  void SetStatusText(const std::wstring& text) override { status = text; }
  void OpenPropertiesAfterDrop(const std::wstring& path) override { dropped = path; }
  int FontScale() const override { return fontScale; }
  COLORREF BackColor() const override { return RGB(255, 255, 255); }

  HWND window;
  int pendingAction = -1;
  bool overwriteProtection = true;
  bool controlShown = false;
  int fontScale = 1;
  std::wstring profiles, output, status, dropped;
};

class EncoderStub : public scrivel::SummaryEncoder {
 public:
  bool Running() const override { return running; }
  bool Busy() const override { return busy; }
  // Started reports the same field as Running, so a test sets both with one assignment.
  bool Started() const override { return running; }
  void StopPreview() override {}
  int EditSettings(int mode, std::u16string_view path, scrivel::CSessionSettings&) override {
    // Records each sheet request as "mode:path". Each char16_t unit is widened to one wchar_t, so
    // mode 6 with path u"C:\\p" becomes L"6:C:\\p".
    sheets.push_back(std::to_wstring(mode) + L":" + std::wstring(path.begin(), path.end()));
    return sheetAnswer;
  }
  // Every load yields a file-output session named after the output field and returns 1. The
  // session path is ignored.
  int LoadSession(std::u16string_view, scrivel::CSessionSettings& record) override {
    record.mediaOut = scrivel::kFileOutput;
    record.SetOutputFileName(std::u16string(output.begin(), output.end()));
    // The test's hook runs after those defaults, so it can override them or add more, such as clip
    // texts or device indices.
    if (loaded) loaded(record);
    return 1;
  }
  int SaveSession(std::u16string_view, scrivel::CSessionSettings&) override { return 1; }
  int LoadProfile(scrivel::CSessionSettings&) override { return 1; }
  int SaveProfile(scrivel::CSessionSettings&) override { return 1; }
  void StartRun(int kind, scrivel::CSessionSettings&) override { runs.push_back(kind); }
  void StopRun(scrivel::CSessionSettings&) override { ++stops; }
  void StartPreview(scrivel::CSessionSettings&) override {}
  void SelectSummaryPanel(int) override {}
  bool StillImageInfo(std::u16string_view, int32_t*, int32_t*, int32_t*) override { return false; }
  LONG ValidateOutput(std::wstring* text) override {
    text->clear();
    return 0;
  }
  std::wstring StreamRecording() override { return streamRecording; }
  int OpenInputFile(const std::wstring& path, scrivel::CSessionSettings&) override {
    opened.push_back(L"input " + path);
    return 1;
  }
  int OpenStillImage(const std::wstring& path, scrivel::CSessionSettings&) override {
    opened.push_back(L"still " + path);
    return 1;
  }
  void RepaintPanel() override {}
  // Counts every call, so a test can tell how often the view asked for the lists. Each call
  // returns a copy of the fixed names.
  std::vector<std::wstring> DeviceNames(bool video) override {
    ++deviceLists;
    return video ? videoNames : audioNames;
  }
  bool ChooseVideoDevice(int device, scrivel::CSessionSettings&) override {
    chosen.push_back(device);
    return true;
  }
  // Every read reports a 176 by 144 capture at 15 and counts itself, so tests can compare
  // captureReads before and after a Refresh.
  LONG ReadCaptureInfo(scrivel::CSessionSettings& record) override {
    record.capWidth = 176;
    record.capHeight = 144;
    record.captureFrameRate = 15;
    ++captureReads;
    return 0;
  }
  LONG ReadFileInfo(const std::wstring& path, scrivel::CSessionSettings&) override {
    fileInfoPaths.push_back(path);
    return 0;
  }
  // Returns the address of the figures member, so numbers a test writes into figures afterwards
  // are seen on the view's next read.
  const scrivel::RunSummary* RunFigures() const override { return &figures; }

  bool running = false;
  bool busy = false;
  int sheetAnswer = 1;
  int stops = 0;
  int captureReads = 0, deviceLists = 0;
  std::vector<std::wstring> fileInfoPaths;
  std::vector<int> chosen;
  std::wstring output;
  std::wstring streamRecording;  // the control's recording beside a stream
  std::vector<int> runs;  // 1 first kind, 3 encoding
  std::vector<std::wstring> sheets, opened;
  std::vector<std::wstring> audioNames{L"Line In", L"Microphone"}, videoNames{L"Camera A", L"Camera B"};
  std::function<void(scrivel::CSessionSettings&)> loaded;  // what a loaded session holds besides
  scrivel::RunSummary figures;
};

// Drains the thread's queue five times with 10 ms sleeps in between, roughly 50 ms in all, so
// posted messages such as paints and tab notifications get dispatched.
inline void Pump() {
  MSG msg;
  for (int i = 0; i < 5; ++i) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
}

// The summary view on the doubles, as the frame makes it: "RICHEDIT" and
// Rich Edit 2.0 loaded first, since its template names both.
struct Fixture {
  // Members are built in declaration order, so both rich edit libraries are loaded before the view
  // is constructed. A fontScale of 2 picks the large template, and any other value picks the small
  // one.
  explicit Fixture(int fontScale = 1, SIZE size = {660, 200})
      : riched20(LoadLibraryW(L"riched20.dll")),
        riched32(LoadLibraryW(L"riched32.dll")),
        view(GetModuleHandleW(nullptr), fontScale == 2 ? scrivel::kSummaryLarge : scrivel::kSummarySmall, frame) {
    // Set after the view's construction but before CreateView and OnInitialUpdate, which come
    // next.
    frame.fontScale = fontScale;
    view.SetEncoder(&encoder);
    // When creation fails, the EXPECT records the failure and OnInitialUpdate is skipped. Tests
    // then stop at their own ASSERT_TRUE(f.created).
    created = view.CreateView(frame.window, RECT{0, 0, size.cx, size.cy}, 0xE910, nullptr, nullptr);
    EXPECT_TRUE(created);
    if (created) view.OnInitialUpdate();
  }
  HMODULE riched20, riched32;
  // Declared before view, so the frame's window is created before the view is made in it and is
  // destroyed after the view.
  FrameStub frame;
  EncoderStub encoder;
  scrivel::CSummaryView view;
  bool created = false;
};
