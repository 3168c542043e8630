// Doubles of what the encoder view talks to: the main frame (a message-only
// window that records what reaches it) and the summary view, and a watcher
// that reads and closes message boxes.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "scrivel/enc_active_view.h"

inline std::vector<UINT> g_frameMessages;  // what reached the frame's window
inline std::vector<WPARAM> g_frameParams;

inline LRESULT CALLBACK FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // A close is recorded, not carried out: the frame stays for the test.
  if (message >= WM_USER || message == WM_COMMAND || message == WM_CLOSE) {
    g_frameMessages.push_back(message);
    g_frameParams.push_back(wParam);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

class FrameDouble : public scrivel::EncoderFrame {
 public:
  FrameDouble() {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = FrameProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ScrivelViewTestFrame";
    RegisterClassW(&wc);
    window_ = CreateWindowW(L"ScrivelViewTestFrame", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    g_frameMessages.clear();
    g_frameParams.clear();
  }
  ~FrameDouble() override { DestroyWindow(window_); }
  HWND FrameHandle() const override { return window_; }
  void SetHint(const std::wstring& text) override { hints.push_back(text); }
  bool EncodingStatus() const override { return encodingStatus; }
  bool QuitAfterRun() const override { return quitAfterRun; }
  int AcceptDroppedFile(const std::wstring& path) override {
    offered.push_back(path);
    return path.ends_with(L".mp4") ? DROPEFFECT_COPY : 0;
  }
  void OpenDroppedFile(const std::wstring& path) override { opened.push_back(path); }
  bool OpenOnDrop() const override { return openOnDrop; }
  void ClearOpenOnDrop() override { openOnDrop = false; }
  int FontScale() const override { return fontScale; }
  int FaceIndex() const override { return faceIndex; }
  void EndUnattended(const std::wstring& text, UINT exitCode) override {
    unattendedEnds.push_back(text);
    unattendedCode = exitCode;
  }

  // Delivers what was posted to the frame.
  void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, window_, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }

  std::vector<std::wstring> hints;
  bool encodingStatus = false;
  int fontScale = 1;
  int faceIndex = -1;
  bool quitAfterRun = false;
  std::vector<std::wstring> unattendedEnds;
  UINT unattendedCode = 0;
  bool openOnDrop = false;
  std::vector<std::wstring> offered;
  std::vector<std::wstring> opened;

 private:
  HWND window_;
};

class SummaryDouble : public scrivel::SummaryLink {
 public:
  void Refresh() override { ++refreshes; }
  void UpdateRecord() override { ++updates; }
  void RunStarted() override { ++runsStarted; }
  void RunEnded() override { ++runsEnded; }
  void ShowStoppedButtons() override { ++stoppedButtons; }
  void ShowEncodingSummary(LONG kbytes, LONG seconds, const std::wstring& limitMessage) override {
    reports.push_back(std::to_wstring(seconds) + L" s | " + std::to_wstring(kbytes) + L" KB | " + limitMessage);
  }
  int refreshes = 0;
  int updates = 0;
  int runsStarted = 0;
  int runsEnded = 0;
  int stoppedButtons = 0;
  std::vector<std::wstring> reports;
};

// Reads and closes the message boxes of one thread (or, with a process id,
// of that process): caption and text of each, in order. A box is read once
// it has its text: one read as it was being made or taken down (a
// -startquit run answers its own question at once) read as no caption and
// no text. One gone before it had any is not counted; one that stands
// without text for kTextWaitMs is, as it is.
class BoxWatcher {
 public:
  struct Box {
    std::wstring caption;
    std::wstring text;
  };
  static constexpr DWORD kTextWaitMs = 2000;
  // `onBox` runs on the watcher's thread as each box is read, before it is
  // closed: while a modal box stands its owner's thread waits in it. With
  // `close` false the boxes are only read (a program answering its own).
  explicit BoxWatcher(DWORD thread, DWORD process = 0, std::function<void()> onBox = nullptr, bool close = true)
      : thread_(thread), process_(process), onBox_(std::move(onBox)), close_(close) {
    worker_ = std::thread([this] { Run(); });
  }
  ~BoxWatcher() {
    stop_ = true;
    worker_.join();
  }
  std::vector<Box> Boxes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
  }

 private:
  static BOOL CALLBACK FindText(HWND child, LPARAM param) {
    wchar_t cls[32] = {}, text[1024] = {};
    GetClassNameW(child, cls, 32);
    GetWindowTextW(child, text, 1024);
    if (lstrcmpiW(cls, L"Static") == 0 && text[0]) *reinterpret_cast<std::wstring*>(param) = text;
    return TRUE;
  }
  // Caption and text once the text is there (bounded); false when the box
  // went first.
  static bool ReadWhole(HWND window, Box* box) {
    for (const DWORD from = GetTickCount();; Sleep(10)) {
      box->text.clear();
      EnumChildWindows(window, FindText, reinterpret_cast<LPARAM>(&box->text));
      // The caption after the text: a box named as it is given its text
      // has its caption by then.
      wchar_t caption[256] = {};
      GetWindowTextW(window, caption, 256);
      box->caption = caption;
      // Text read before the box went was its own: it counts.
      if (!box->text.empty()) return true;
      if (!IsWindow(window)) return false;
      if (GetTickCount() - from >= kTextWaitMs) return true;
    }
  }
  static BOOL CALLBACK Visit(HWND window, LPARAM param) {
    auto* self = reinterpret_cast<BoxWatcher*>(param);
    if (self->process_) {
      DWORD pid = 0;
      GetWindowThreadProcessId(window, &pid);
      if (pid != self->process_) return TRUE;
    }
    wchar_t cls[32] = {};
    GetClassNameW(window, cls, 32);
    if (lstrcmpW(cls, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
    // A box slow to go (a loaded machine) is still read once.
    if (self->read_.count(window)) return TRUE;
    Box box;
    if (!ReadWhole(window, &box)) return TRUE;
    self->read_.insert(window);
    if (self->onBox_) self->onBox_();
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->boxes_.push_back(box);
    }
    if (!self->close_) return TRUE;
    PostMessageW(window, WM_COMMAND, IDOK, 0);
    // Give it time to go before the next look.
    for (int i = 0; i < 200 && IsWindow(window) && IsWindowVisible(window); ++i) Sleep(10);
    return TRUE;
  }
  void Run() {
    while (!stop_) {
      if (process_)
        EnumWindows(Visit, reinterpret_cast<LPARAM>(this));
      else
        EnumThreadWindows(thread_, Visit, reinterpret_cast<LPARAM>(this));
      Sleep(20);
    }
  }
  DWORD thread_;
  DWORD process_;
  std::function<void()> onBox_;
  bool close_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Box> boxes_;
  std::set<HWND> read_;  // the worker's own
  std::thread worker_;
};
