// The encoder view against a recording dispatch double in place of the
// control, with doubles of the main frame and the summary view: the
// snapshot orders, the registry re-apply, the error table (its message
// boxes read and closed by a watcher thread), the events and the timer;
// the view's host with the operations for the frame and the session model.
#include "scrivel/enc_active_view.h"
#include "scrivel/encoder_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "recording_dispatch.h"
#include "view_doubles.h"

namespace {

using namespace scrivel;

// A view over the recording double, without a window: what it does is
// what the double, the frame and the summary see.
struct Fixture {
  Fixture() : view(GetModuleHandleW(nullptr), frame, summary) {
    view.Control().Driver().Attach(&control);
    sink = appf::EventSink::Create();
    view.ConnectEvents(*sink.Get());
  }
  ~Fixture() {
    sink->Unadvise();
    view.Control().Driver().Release();
  }
  // Fires an event as the control does (arguments in reverse order).
  void Fire(DISPID id, std::vector<atl::Variant> args = {}) {
    std::vector<VARIANT> reversed;
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(it->Get());
    DISPPARAMS params = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    sink->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    frame.Pump();
  }
  RecordingDispatch control;
  FrameDouble frame;
  SummaryDouble summary;
  CEncActiveView view;
  atl::ComPtr<appf::EventSink> sink;
};

atl::Variant Long(LONG value) { return atl::Variant(value); }
atl::Variant Text(const wchar_t* text) { return atl::Variant(text); }

// A file source sending audio and video in two layers to a file.
void FileSession(CSessionSettings& r) {
  r.streamOut = 3;
  r.nLayers = 2;
  r.liveCapture = 0;
  r.mediaOut = kFileOutput;
  for (auto& e : r.audio.stream) e.codec = -1;
  r.audio.stream[0] = {2, 1, 44100, 64000, 2};
  r.audio.stream[3] = {0, 1, 8000, 12200, 1};
  r.audio.stream[4] = {7, 1, 8000, 12200, 1};  // no codec of ours: not pushed
}

// The tests' box watcher reads a box once it has its text: shown first
// and given its text later (as a box being made, to a watcher in another
// process), it reads that text, not an empty box; one taken down before it
// had any is not counted. (Read as soon as it stood, the -startquit run's
// question, answered at once by the program, read as a box with no caption
// and no text.)
TEST(BoxWatcherOfTheTests, ReadsABoxOnceItHasItsText) {
  const struct {
    const char* what;
    int textAfterMs;  // 0: made with it; -1: never
    DWORD goneAfterMs;
    const wchar_t* read;  // null: not counted
  } cases[] = {
      {"made with its text", 0, 600, L"Ready"},
      {"its text 300 ms after it shows", 300, 900, L"Ready"},
      {"taken down with no text after 150 ms", -1, 150, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const wchar_t* made = c.textAfterMs == 0 ? L"Ready" : L"";
    const HWND box = CreateWindowExW(0, L"#32770", c.textAfterMs == 0 ? L"Scrivel" : L"", WS_POPUP | WS_CAPTION, 10,
                                     10, 200, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(box, nullptr);
    const HWND label = CreateWindowExW(0, L"Static", made, WS_CHILD | WS_VISIBLE, 10, 10, 150, 20, box, nullptr,
                                       GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(label, nullptr);
    std::vector<BoxWatcher::Box> seen;
    {
      BoxWatcher watcher(GetCurrentThreadId(), 0, nullptr, false);
      ShowWindow(box, SW_SHOWNOACTIVATE);
      // The box's thread answers the watcher's reads as it pumps.
      const DWORD from = GetTickCount();
      bool named = false;
      for (DWORD now = 0; (now = GetTickCount() - from) < c.goneAfterMs; Sleep(5)) {
        if (c.textAfterMs > 0 && !named && now >= DWORD(c.textAfterMs)) {
          SetWindowTextW(box, L"Scrivel");
          SetWindowTextW(label, L"Ready");
          named = true;
        }
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      }
      DestroyWindow(box);
      Sleep(100);
      seen = watcher.Boxes();
    }
    if (!c.read) {
      EXPECT_TRUE(seen.empty()) << seen.size() << " box counted that never had its text";
      continue;
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, c.read);
    EXPECT_EQ(seen[0].caption, L"Scrivel");
  }
}

// ---- Snapshot ----

TEST(EncoderView, WholeSnapshotOrders) {
  struct Case {
    const char* name;
    int streamOut;
    int layers;
    bool load;
    bool partial;
    const char* sequence;
  };
  const Case cases[] = {
      {"load all", 3, 2, true, false,
       "P1 P3 P2 P4 P6 P5 P7 P8 P19 M80 M80 P28 P37 P27 P38 P10 P24 P41 P43 "
       "P20 P12 P17 P10 M62 P9 P11 P22 P21 P23 P25"},
      {"load partial", 3, 2, true, true, "P1 P3 P2 P4 P6 P5 P7 P8 P19 M80 M80 P28 P37 P27 P38 P10 P24 P41 P43"},
      {"load one layer", 2, 1, true, true, "P1 P3 P2 P4 P6 P8 P19 M80 M80 P28 P37 P27 P38 P10 P24 P41 P43"},
      {"load audio only", 1, 2, true, true, "P1 P3 P2 P8 P19 M80 M80 P28 P37 P27 P38 P10 P24 P41 P43"},
      {"save all", 3, 2, false, false,
       "G1 G3 G2 G4 G6 G5 G7 G8 G19 M81 M81 M81 M81 M81 G28 G37 G27 G38 G10 G24 G41 G43 "
       "G20 G12 M64 M64 G17 M68 M63 G9 G11 M73 G23 G21 G22 G25"},
      {"save partial, audio only, one layer", 1, 1, false, true,
       "G1 G3 G2 G4 G6 G8 G19 M81 M81 M81 M81 M81 G28 G37 G27 G38 G10 G24 G41 G43"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    FileSession(f.view.Record());
    f.view.Record().streamOut = c.streamOut;
    f.view.Record().nLayers = c.layers;
    if (c.load)
      f.view.LoadAll(c.partial);
    else
      f.view.SaveAll(c.partial);
    EXPECT_EQ(f.control.Sequence(), c.sequence);
  }
}

TEST(EncoderView, SingleItems) {
  struct Case {
    const char* name;
    int item;
    bool load;
    std::function<void(Fixture&)> setup;
    const char* sequence;
  };
  auto live = [](Fixture& f) {
    f.view.Record().liveCapture = 1;
    f.view.Record().videoDeviceIndex = 1;
    f.view.Record().audioDeviceIndex = 0;
  };
  const Case cases[] = {
      {"live source", 15, true, live, "P12 M51 M52 P10"},
      {"live source without audio device", 15, true,
       [&](Fixture& f) {
         live(f);
         f.view.Record().audioDeviceIndex = kNoAudioDevice;
       },
       "P12 M51 P10"},
      {"still image", 15, true, [](Fixture& f) { f.view.Record().streamOut = kStillImageStream; },
       "P12 P17 P10 M67"},
      {"file output", 16, true, nullptr, "P9 P11"},
      {"streaming output", 16, true, [](Fixture& f) { f.view.Record().mediaOut = 4; }, "P9 M72"},
      {"output while previewing", 16, true, [](Fixture& f) { f.view.SetState(kPreviewing); }, "P9"},
      {"profile load pushes by saving", 11, true, nullptr, "M55"},
      {"profile save pulls by loading", 11, false, nullptr, "M54"},
      {"start", 17, true, nullptr, "M44"},
      {"stop", 18, true, nullptr, "M45"},
      {"stream time", 43, false, nullptr, "M46"},
      {"video statistics", 32, false, nullptr, "M47 M85"},
      {"audio statistics", 33, false, nullptr, "M69 M84"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    FileSession(f.view.Record());
    if (c.setup) c.setup(f);
    EXPECT_EQ(c.load ? f.view.LoadItem(c.item) : f.view.SaveItem(c.item), 1);
    EXPECT_EQ(f.control.Sequence(), c.sequence);
  }
  // Items that load nothing, and items above 50 either way.
  Fixture f;
  FileSession(f.view.Record());
  for (int item : {12, 13, 21, 22, 23, 24, 25, 26, 32, 33, 34, 35, 36, 37, 38, 39, 42, 43, 44, 51, 52, 60, 1000})
    EXPECT_EQ(f.view.LoadItem(item), 1) << item;
  for (int item : {51, 52, 60, 1000}) EXPECT_EQ(f.view.SaveItem(item), 1) << item;
  EXPECT_EQ(f.control.Sequence(), "");
  f.view.LoadItem(40);
  f.view.LoadItem(41);
  EXPECT_EQ(f.control.Sequence(), "P24 P25");
}

TEST(EncoderView, SnapshotCarriesTheValues) {
  Fixture f;
  CSessionSettings& r = f.view.Record();
  FileSession(r);
  r.encWidth = 176;
  r.baseFrameRate = 12.5f;
  r.SetInputFile(u"C:\\clips\\in.avi");
  r.SetClipText(kClipAuthor, u"Kestrune");
  f.view.LoadAll(false);
  auto arg = [&](DISPID id, size_t index) {
    for (const RecordedCall& call : f.control.calls)
      if (call.id == id && call.form != 'G') return VariantString(call.args.at(index));
    return std::wstring(L"(no call)");
  };
  EXPECT_EQ(arg(1, 0), L"176");
  EXPECT_EQ(arg(6, 0), L"12.5");
  EXPECT_EQ(arg(17, 0), L"C:\\clips\\in.avi");
  EXPECT_EQ(arg(62, 1), L"Kestrune");
  // The first pushed audio entry: index, codec, enabled, rate, bit rate, channels.
  EXPECT_EQ(arg(80, 0) + L" " + arg(80, 1) + L" " + arg(80, 3) + L" " + arg(80, 4) + L" " + arg(80, 5),
            L"0 2 44100 64000 2");

  f.control.values[3] = Long(144);
  f.control.values[17] = Text(L"D:\\other.mp4");
  f.control.values[12] = Long(0);
  f.view.SaveAll(false);
  EXPECT_EQ(r.encHeight, 144);
  EXPECT_EQ(CSessionSettings::Text(r.inputFile), u"D:\\other.mp4");
}

// ---- Registry ----

class RegistryKey {
 public:
  RegistryKey() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Apps\\Kestrune\\Scrivel");
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Apps\\Kestrune\\Scrivel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &key_, nullptr);
  }
  ~RegistryKey() {
    RegCloseKey(key_);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Apps\\Kestrune\\Scrivel");
  }
  // `bytes` 0: with the terminator.
  void SetText(const wchar_t* name, const std::wstring& text, DWORD bytes = 0) {
    if (!bytes) bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes);
  }
  HKEY Network() {
    HKEY network = nullptr;
    RegCreateKeyExW(key_, L"Network", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &network, nullptr);
    return network;
  }

 private:
  HKEY key_ = nullptr;
};

TEST(EncoderView, RegistryScratchDisk) {
  struct Case {
    const char* name;
    std::wstring stored;
    DWORD bytes;
    const wchar_t* set;
  };
  const std::wstring full(260, L'x');
  const Case cases[] = {
      {"no backslash", L"C:\\scratch", 0, L"C:\\scratch\\"},
      {"with backslash", L"C:\\scratch\\", 0, L"C:\\scratch\\"},
      {"stored without terminator", L"E:\\temp", 7 * sizeof(wchar_t), L"E:\\temp\\"},
      {"260 characters", full, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistryKey key;
    key.SetText(L"ScratchDisk", c.stored, c.bytes);
    Fixture f;
    LONG result = f.view.ApplyScratchDisk();
    if (!c.set) {
      // Longer than a folder may be: the value is not read.
      EXPECT_NE(result, ERROR_SUCCESS);
      EXPECT_EQ(f.control.Sequence(), "");
      continue;
    }
    EXPECT_EQ(result, ERROR_SUCCESS);
    ASSERT_EQ(f.control.Sequence(), "P42");
    EXPECT_EQ(VariantString(f.control.calls[0].args[0]), c.set);
  }
  RegistryKey empty;
  Fixture f;
  EXPECT_EQ(f.view.ApplyScratchDisk(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(f.control.Sequence(), "");
}

TEST(EncoderView, RegistryNetworkTimeOuts) {
  auto args = [](Fixture& f) {
    std::wstring text;
    for (const atl::Variant& a : f.control.calls.at(0).args) text += VariantString(a) + L" ";
    return text;
  };
  {
    RegistryKey key;
    Fixture f;
    EXPECT_EQ(f.view.ApplyNetworkTimeOuts(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(f.control.Sequence(), "");
  }
  {
    RegistryKey key;
    RegCloseKey(key.Network());
    Fixture f;
    EXPECT_EQ(f.view.ApplyNetworkTimeOuts(), ERROR_SUCCESS);
    ASSERT_EQ(f.control.Sequence(), "M74");
    EXPECT_EQ(args(f), L"60 1 60 ");
  }
  {
    RegistryKey key;
    HKEY network = key.Network();
    DWORD client = 30, interval = 20;
    RegSetValueExW(network, L"ClientTimeOut", 0, REG_DWORD, reinterpret_cast<BYTE*>(&client), 4);
    RegSetValueExW(network, L"IntervalTimeOut", 0, REG_DWORD, reinterpret_cast<BYTE*>(&interval), 4);
    RegCloseKey(network);
    Fixture f;
    EXPECT_EQ(f.view.ApplyNetworkTimeOuts(), ERROR_SUCCESS);
    EXPECT_EQ(args(f), L"20 1 30 ");  // interval, report (default), client
  }
}

// ---- Error table ----

TEST(EncoderView, ErrorTable) {
  struct Case {
    uint32_t code;
    const wchar_t* caption;  // nullptr: no box
    const wchar_t* text;
    int state;               // afterwards
    bool closesFrame;
    const wchar_t* event = L"the control's own text";
  };
  const Case cases[] = {
      {0x800A0410, L"Invalid Properties", L"Internal error 0x410. Application will be closed. ", kStopped,
       true},
      {0x800A040E, L"Invalid Properties", L"Internal error 0x40E. Application will be closed. ", kStopped,
       true},
      // A code without a row keeps its number and shows the control's text
      // after it (the input check and the property sheet's refusal among them).
      {0x800A0499, L"Invalid Properties", L"Unknown error 0x800A0499\nthe control's own text", kStopped,
       false},
      {0x80070005, L"Invalid Properties", L"Unknown error 0x80070005", kStopped, false, L""},
      // A refused source is told by the check's reason (it was "Unknown
      // error 0x800A0426" before it), and so is an audio stream the
      // encoder cannot give.
      {0x800A0426, L"Invalid Properties", L"Unable to Open the Input File: C:\\clips\\noise.avi", kStopped,
       false, L"Unable to Open the Input File: C:\\clips\\noise.avi"},
      {0x800A0BDA, L"Invalid Properties", L"the control's own text", kStopped, false},
      {0x800A042D, L"Invalid Properties", L"Session file is invalid and cannot be loaded.", kStopped, false,
       L"Session file is invalid and cannot be loaded."},
      {0x800A0425, L"Invalid Properties", L"Unknown error 0x800A0425\nCannot display properties pages",
       kStopped, false, L"Cannot display properties pages"},
      {0x800A0407, nullptr, nullptr, kRunning, false},
      {0x800A0408, nullptr, nullptr, kRunning, false},
      {0x800A03EA, nullptr, nullptr, kStopped, false},
      {0x800A03E9, L"Invalid Properties", L"Scrivel cannot execute this method.", kStopped, false},
      // A port out of its range is told the range the control names (a
      // port of 8000 pushed by the session said "Invalid value" alone).
      {0x800A03F3, L"Invalid Properties", L"Invalid value\nPlease specify a port number between 1 and 7999.",
       kStopped, false, L"Invalid value\nPlease specify a port number between 1 and 7999."},
      {0x800A03F3, L"Invalid Properties", L"Invalid value", kStopped, false, L"Invalid value"},
      {0x800A0406, L"Invalid Properties",
       L"Incorrect input size.  Please select a file with dimensions greater than or equal to 128 x 96 and "
       L"less than "
       L"or equal to 800 x 600.",
       kStopped, false},
      {0x800A0420, L"Invalid Properties", L"the control's own text", kStopped, false},
      {0x80004005, L"Invalid Properties", L"Audio device not available", kRunning, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    Fixture f;
    f.view.SetState(kRunning);
    {
      BoxWatcher watcher(GetCurrentThreadId());
      f.Fire(3, {Long(static_cast<LONG>(c.code)), Text(c.event), Text(L"source"), Long(0)});
      std::vector<BoxWatcher::Box> boxes = watcher.Boxes();
      if (c.caption) {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, c.caption);
        EXPECT_EQ(boxes[0].text, c.text);
      } else {
        EXPECT_TRUE(boxes.empty());
      }
    }
    EXPECT_EQ(f.view.State(), c.state);
    bool closed = std::find(g_frameMessages.begin(), g_frameMessages.end(), kCloseProgram) != g_frameMessages.end();
    EXPECT_EQ(closed, c.closesFrame);
    if (c.code == 0x800A0407 || c.code == 0x800A0408) {
      // Nothing at all: not even the summary.
      EXPECT_EQ(f.summary.refreshes, 0);
      EXPECT_EQ(f.control.Sequence(), "");
    } else {
      EXPECT_EQ(f.summary.refreshes, 1);
    }
  }
}

// Under -startquit nobody closes a box: an error the view would show ends
// the program with its text and code (a refused AMR rate showed boxes and
// the program stayed open).
TEST(EncoderView, ErrorsOfAStartQuitRunEndTheProgramWithoutABox) {
  struct Case {
    uint32_t code;
    const wchar_t* ended;
  } const cases[] = {
      {0x800A03F4, L"Invalid Properties: Bad parameter."},
      {0x800A03E9, L"Invalid Properties: Scrivel cannot execute this method."},
      {0x800A0499, L"Invalid Properties: Unknown error 0x800A0499\nthe control's own text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    Fixture f;
    f.frame.quitAfterRun = true;
    f.view.SetState(kRunning);
    BoxWatcher watcher(GetCurrentThreadId());
    f.Fire(3, {Long(static_cast<LONG>(c.code)), Text(L"the control's own text"), Text(L"source"), Long(0)});
    EXPECT_TRUE(watcher.Boxes().empty());
    EXPECT_EQ(f.frame.unattendedEnds, std::vector<std::wstring>{c.ended});
    EXPECT_EQ(f.frame.unattendedCode, c.code);
  }
  // A reason on the line after the control's text follows the row's text:
  // a refused value's, and what of a source was not taken (a mono source
  // said "Cannot process the source format." alone).
  const struct {
    uint32_t code;
    const wchar_t* text;   // the control's
    const wchar_t* ended;  // the view's
  } reasons[] = {
      {0x800A03F4, L"Bad parameter\nAAC at 20.00 kbps is not offered.",
       L"Invalid Properties: Bad parameter.\nAAC at 20.00 kbps is not offered."},
      {0x800A0404, L"Cannot process the media source format\nThe source's sound is 1-channel (mono).",
       L"Invalid Properties: Cannot process the source format.  Please select a different source.\nThe source's "
       L"sound is 1-channel (mono)."},
      // The row's text speaks of the source's rate; the control's reason of
      // the range that refused it (35.06 of a 50/s source said the former).
      {0x800A03FE, L"Error unknown\n35.06 pictures/s is not coded: a session's picture rate is 0.20 to 35.00.",
       L"Invalid Properties: Invalid minimum frame rate.  Please specify a minimum frame rate that is less than the "
       L"source frame rate.\n35.06 pictures/s is not coded: a session's picture rate is 0.20 to 35.00."},
      {0x800A03FF, L"Error unknown\n49.01 pictures/s is not coded.",
       L"Invalid Properties: Invalid maximum frame rate.  Please specify a maximum frame rate that is less than the "
       L"source frame rate.\n49.01 pictures/s is not coded."},
  };
  for (const auto& r : reasons) {
    SCOPED_TRACE(testing::Message() << std::hex << r.code);
    Fixture f;
    f.frame.quitAfterRun = true;
    f.Fire(3, {Long(static_cast<LONG>(r.code)), Text(r.text), Text(L"source"), Long(0)});
    EXPECT_EQ(f.frame.unattendedEnds, std::vector<std::wstring>{r.ended});
  }
  // Without -startquit the box is shown and the program goes on.
  Fixture f;
  BoxWatcher watcher(GetCurrentThreadId());
  f.Fire(3, {Long(static_cast<LONG>(0x800A03E9)), Text(L""), Text(L""), Long(0)});
  EXPECT_EQ(watcher.Boxes().size(), 1u);
  EXPECT_TRUE(f.frame.unattendedEnds.empty());
}

TEST(EncoderView, NoAudioDeviceOnlyOnceInARun) {
  Fixture f;
  BoxWatcher watcher(GetCurrentThreadId());
  const LONG code = static_cast<LONG>(0x800A03EB);
  f.Fire(3, {Long(code), Text(L""), Text(L""), Long(0)});
  f.Fire(3, {Long(code), Text(L""), Text(L""), Long(0)});
  std::vector<BoxWatcher::Box> boxes = watcher.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, L"No Audio Capture Device");
  EXPECT_EQ(boxes[0].text, L"Audio capture device not detected. Audio device selection has been disabled.");
  // A new run warns again.
  f.Fire(2);
  f.Fire(3, {Long(code), Text(L""), Text(L""), Long(0)});
  EXPECT_EQ(watcher.Boxes().size(), 2u);
}

TEST(EncoderView, MissingEngineEndsTheProgram) {
  if (GetEnvironmentVariableW(L"SCRIVEL_VIEW_CHILD", nullptr, 0)) {
    Fixture f;
    f.Fire(3, {Long(static_cast<LONG>(0x800A03F9)), Text(L""), Text(L""), Long(0)});
    ADD_FAILURE() << "the program went on";
    return;
  }
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = std::wstring(L"\"") + self + L"\" --gtest_filter=EncoderView.MissingEngineEndsTheProgram";
  SetEnvironmentVariableW(L"SCRIVEL_VIEW_CHILD", L"1");
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableW(L"SCRIVEL_VIEW_CHILD", nullptr);
  ASSERT_TRUE(started);
  DWORD code = 0;
  {
    BoxWatcher watcher(0, pi.dwProcessId);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    GetExitCodeProcess(pi.hProcess, &code);
    std::vector<BoxWatcher::Box> boxes = watcher.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"The Medlark component is not registered.");
  }
  EXPECT_EQ(code, 0xFFFFFFFFu);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

// ---- Events ----

TEST(EncoderView, LimitEvents) {
  struct Case {
    DISPID event;
    float duration;
    int unit;
    const wchar_t* message;
  };
  // The duration as the user set it, not truncated (0.5 minutes said "0 minutes").
  const Case cases[] = {
      {11, 90.9f, kSeconds, L"The maximum duration 90.9 seconds was reached."},
      {11, 0.5f, kMinutes, L"The maximum duration 0.5 minutes was reached."},
      {11, 1.25f, kHours, L"The maximum duration 1.25 hours was reached."},
      {11, 2.0f, kMinutes, L"The maximum duration 2 minutes was reached."},
      {11, 999.99f, kDays, L"The maximum duration 999.99 days was reached."},
      {11, 90.9f, 5, L"The maximum duration 90.9  was reached."},
      {11, 90.0f, 0, L"The maximum duration 90  was reached."},
      {10, 90.9f, kSeconds, L"The maximum size 2048 KB was reached."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.event << " " << c.duration << " unit " << c.unit);
    Fixture f;
    f.view.Record().maxDuration = c.duration;
    f.view.Record().unitDuration = c.unit;
    f.view.Record().maxSize = 2048;
    f.view.SetState(kRunning);
    f.Fire(c.event);
    EXPECT_EQ(f.view.LimitMessage(), c.message);
    EXPECT_EQ(f.view.State(), kStopped);
    EXPECT_EQ(g_frameMessages, std::vector<UINT>{kLimitReached});
    EXPECT_EQ(f.control.Sequence(), "");  // no stop was asked of the Start handler
  }
}

TEST(EncoderView, CustomEvents) {
  struct Case {
    LONG kind;
    const wchar_t* streaming;
    bool help;
  };
  const Case cases[] = {{1, L"", true}, {2, L"Pausing", false}, {3, L"Streaming . . .", false}, {4, L"", false},
                        {0, L"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Fixture f;
    f.Fire(13, {Long(c.kind), Long(0), Text(L"")});
    EXPECT_EQ(f.view.StreamingText(), c.streaming);
    if (c.help) {
      EXPECT_EQ(g_frameMessages, std::vector<UINT>{WM_COMMAND});
      EXPECT_EQ(g_frameParams, std::vector<WPARAM>{kHelpCommand});
    } else {
      EXPECT_TRUE(g_frameMessages.empty());
    }
    EXPECT_EQ(f.view.State(), kReady);
  }
  Fixture f;
  f.Fire(4);
  EXPECT_EQ(f.view.StreamingText(), L"Streaming . . .");
  f.Fire(5);
  EXPECT_EQ(f.view.StreamingText(), L"Connection Pause");
}

TEST(EncoderView, StartEvent) {
  struct Case {
    int state;
    bool live;
    int after;
    bool stopRequested;
    int updates;
  };
  const Case cases[] = {
      {kRunFirstKind, false, kRunFirstKind, false, 0}, {kPreviewing, true, kReady, false, 0},
      {kPreviewing, false, kRunning, false, 0},       {kRunThirdKind, false, kRunning, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.state << (c.live ? " live" : " file"));
    Fixture f;
    f.view.Record().liveCapture = c.live;
    f.view.SetState(c.state);
    f.Fire(1);
    EXPECT_EQ(f.view.State(), c.after);
    EXPECT_EQ(f.view.Started(), c.state != kRunThirdKind);
    EXPECT_EQ(f.view.StopRequested(), c.stopRequested);
    EXPECT_EQ(f.summary.updates, c.updates);
    EXPECT_EQ(f.summary.refreshes, 1);
  }
}

TEST(EncoderView, CaptureSizeChange) {
  Fixture f;
  f.control.values[15] = Long(320);
  f.control.values[16] = Long(240);
  f.Fire(12);
  EXPECT_EQ(f.control.Sequence(), "G15 G16");
  EXPECT_EQ(f.view.Record().capWidth, 320);
  EXPECT_EQ(f.view.Record().capHeight, 240);
}

TEST(EncoderView, TimerByState) {
  {
    Fixture f;
    f.view.OnTimerTick();
    EXPECT_EQ(f.view.StateText(), L"Ready to Encode");
    EXPECT_EQ(f.frame.hints, std::vector<std::wstring>{L"Select Start to begin encoding."});
    f.view.OnTimerTick();  // said once
    EXPECT_EQ(f.frame.hints.size(), 1u);
  }
  {
    // State 1 after the Start event: one stop of the control, then ready.
    Fixture f;
    f.view.SetState(kRunFirstKind);
    f.Fire(1);
    EXPECT_EQ(f.summary.runsStarted, 1);
    f.view.OnTimerTick();
    EXPECT_EQ(f.control.Sequence(), "M45 M46") << "the stop, then the run display's stream time";
    EXPECT_EQ(f.view.State(), kReady);
    EXPECT_EQ(f.view.StateText(), L"Ready to Encode");
    // The control's Stop for that stop ends the run: not busy, buttons back.
    f.Fire(2);
    EXPECT_FALSE(f.view.StopRequested());
    EXPECT_EQ(f.summary.runsEnded, 1);
  }
  {
    Fixture f;
    f.view.SetState(kStopped);
    f.view.OnTimerTick();
    EXPECT_EQ(f.view.State(), kReady);
  }
  {
    Fixture f;
    f.view.SetState(kRunThirdKind);
    f.view.OnTimerTick();
    EXPECT_EQ(f.view.State(), kRunThirdKind);
    EXPECT_EQ(f.control.Sequence(), "");
  }
  {
    // State 5 reads the stream time (not for `mediaOut` 4) and updates the summary.
    Fixture f;
    f.view.Record().mediaOut = kFileOutput;
    f.view.SetState(kRunning);
    f.view.OnTimerTick();
    EXPECT_EQ(f.control.Sequence(), "M46");
    EXPECT_EQ(f.summary.updates, 1);
    f.control.Clear();
    f.view.Record().mediaOut = 4;
    f.view.OnTimerTick();
    EXPECT_EQ(f.control.Sequence(), "");
  }
}

TEST(EncoderView, DroppedFiles) {
  Fixture f;
  // The frame answers for each path; the effect is its answer for the last.
  EXPECT_EQ(f.view.OnDragFiles({L"C:\\a.avi", L"C:\\b.mp4"}), static_cast<DWORD>(DROPEFFECT_COPY));
  EXPECT_EQ(f.view.OnDragFiles({L"C:\\b.mp4", L"C:\\a.avi"}), static_cast<DWORD>(DROPEFFECT_NONE));
  EXPECT_EQ(f.frame.offered, (std::vector<std::wstring>{L"C:\\a.avi", L"C:\\b.mp4", L"C:\\b.mp4", L"C:\\a.avi"}));
  f.view.OnDropFiles({L"C:\\b.mp4", L"C:\\c.mp4"});
  f.frame.Pump();
  EXPECT_EQ(f.frame.opened, (std::vector<std::wstring>{L"C:\\b.mp4", L"C:\\c.mp4"}));
  EXPECT_TRUE(g_frameMessages.empty());
  // With the frame's open-on-drop flag: cleared, and the frame told.
  f.frame.openOnDrop = true;
  f.view.OnDropFiles({L"C:\\d.mp4"});
  f.frame.Pump();
  EXPECT_FALSE(f.frame.openOnDrop);
  EXPECT_EQ(g_frameMessages, std::vector<UINT>{kOpenAfterDrop});
}

TEST(EncoderView, DiskFullEndsTheRun) {
  struct Case {
    uint32_t code;
    const char* control;  // what the control is asked
  };
  for (const Case& c : {Case{0x800A1389, "M45"}, Case{0x800A138A, ""}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    Fixture f;
    f.view.Record().SetStillImageFile(u"C:\\still.bmp");
    f.view.SetState(kRunFirstKind);
    f.Fire(1);  // the control started
    BoxWatcher watcher(GetCurrentThreadId());
    f.Fire(3, {Long(static_cast<LONG>(c.code)), Text(L"The disk is full."), Text(L""), Long(0)});
    ASSERT_EQ(watcher.Boxes().size(), 1u);
    EXPECT_EQ(watcher.Boxes()[0].text, L"The disk is full.");
    EXPECT_EQ(f.control.Sequence(), c.control);
    EXPECT_EQ(f.view.State(), kStopped);
    // The session keeps its still image.
    EXPECT_EQ(CSessionSettings::Text(f.view.Record().stillImageFile), u"C:\\still.bmp");
  }
}

// ---- Runs ----

TEST(EncoderView, RunGeometry) {
  struct Case {
    const char* name;
    bool live, still;
    int width, height;  // the file's, the capture's or the image's
    SIZE shown;
  };
  const Case cases[] = {
      {"large file", false, false, 640, 480, {352, 288}},
      {"small file", false, false, 176, 144, {176, 144}},
      {"wide file", false, false, 400, 200, {352, 288}},
      {"file of the limit", false, false, 352, 288, {352, 288}},
      {"live capture", true, false, 640, 480, {640, 480}},
      {"still image", false, true, 320, 240, {320, 240}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSessionSettings r;
    r.liveCapture = c.live;
    r.fileWidth = r.capWidth = r.stillImageWidth = c.width;
    r.fileHeight = r.capHeight = r.stillImageHeight = c.height;
    SIZE size = RunSize(r, c.still);
    EXPECT_EQ(size.cx, c.shown.cx);
    EXPECT_EQ(size.cy, c.shown.cy);
  }
  RECT centred = CentredRect(RECT{0, 0, 640, 440}, SIZE{352, 288});
  EXPECT_EQ(centred.left, 144);
  EXPECT_EQ(centred.top, 76);
  EXPECT_EQ(centred.right, 496);
  EXPECT_EQ(centred.bottom, 364);
}

TEST(EncoderView, EncodingRangeFromTheLimits) {
  struct Case {
    float maxDuration;
    int unit;
    int maxSize;
    int fileDuration;
    int range;
  };
  const Case cases[] = {
      {0, kSeconds, 0, 120, 120},       // no limit: the source's duration
      {90, kSeconds, 0, 120, 90},       // a shorter duration limit
      {3, kMinutes, 0, 120, 120},       // a longer one: the source's
      {1.5f, kHours, 0, 0, 5400},       // no known duration
      {1, kDays, 0, 100000, 86400},
      {2, 7, 500, 120, 500},            // an unknown unit is no duration limit
      {0, kSeconds, 2048, 120, 2048},   // the size limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.maxDuration << " unit " << c.unit << " size " << c.maxSize);
    CSessionSettings r;
    r.maxDuration = c.maxDuration;
    r.unitDuration = c.unit;
    r.maxSize = c.maxSize;
    r.fileDuration = c.fileDuration;
    EXPECT_EQ(EncodingRange(r), c.range);
  }
}

// A file of 640 x 480, 60 s long.
CSessionSettings LargeFile() {
  CSessionSettings r;
  FileSession(r);
  r.fileWidth = 640;
  r.fileHeight = 480;
  r.fileDuration = 60;
  return r;
}

bool Has(const std::string& sequence, const std::string& calls) { return sequence.find(calls) != std::string::npos; }

std::string Tail(const std::string& sequence, size_t words) {
  size_t at = sequence.size();
  for (size_t i = 0; i < words && at != std::string::npos && at > 0; ++i) at = sequence.rfind(' ', at - 1);
  return at == std::string::npos ? sequence : sequence.substr(at + 1);
}

TEST(EncoderView, PreviewOfAFile) {
  Fixture f;
  f.view.StartPreview(LargeFile());
  EXPECT_EQ(f.view.State(), kPreviewing);
  // The whole snapshot without the output names, then the flag and the start.
  const std::string calls = f.control.Sequence();
  EXPECT_EQ(calls.find("P11"), std::string::npos) << calls;
  EXPECT_EQ(Tail(calls, 2), "P14 M44");
  EXPECT_EQ(f.view.StateText(), L"Previewing File");
  EXPECT_EQ(f.frame.hints, std::vector<std::wstring>{L"Previewing.  Select Stop to end."});
  EXPECT_EQ(f.view.ControlSize().cx, 352);
  EXPECT_EQ(f.view.ControlSize().cy, 288);
  EXPECT_EQ(f.view.ProgressRange(), 60);
  EXPECT_TRUE(f.view.TimerOn());
  EXPECT_TRUE(f.view.ControlShown());
  // The control starts: a file source runs on; the user stops it.
  f.Fire(1);
  EXPECT_EQ(f.view.State(), kRunning);
  f.control.Clear();
  f.view.StopRun(f.view.Record());
  EXPECT_EQ(f.control.Sequence(), "M45");
  EXPECT_EQ(f.view.State(), kStopped);
}

TEST(EncoderView, PreviewOfAnAudioOnlyLiveSource) {
  Fixture f;
  CSessionSettings r = LargeFile();
  r.liveCapture = 1;
  r.streamOut = 1;
  r.capWidth = 176;
  r.capHeight = 144;
  f.view.StartPreview(r);
  EXPECT_EQ(f.view.StateText(), L"Previewing Live");
  EXPECT_FALSE(f.view.ControlShown());
  EXPECT_EQ(f.view.ProgressRange(), 0);
  EXPECT_EQ(f.view.ControlSize().cx, 176);
}

TEST(EncoderView, EncodingRunFromStartToReady) {
  Fixture f;
  f.frame.encodingStatus = true;
  CSessionSettings r = LargeFile();
  r.encoding = 1;
  r.maxSize = 100;
  f.view.StartEncoding(r);
  EXPECT_EQ(f.view.State(), kRunThirdKind);
  EXPECT_EQ(Tail(f.control.Sequence(), 2), "P14 M44");
  for (DISPID stats : {47, 69, 84, 85})
    EXPECT_EQ(std::count_if(f.control.calls.begin(), f.control.calls.end(),
                            [&](const RecordedCall& call) { return call.id == stats; }),
              0)
        << "no encoder's figures asked for before the control runs";
  EXPECT_EQ(f.view.StateText(), L"Encoding File");
  EXPECT_EQ(f.view.ProgressRange(), 100) << "the size limit";
  f.Fire(1);
  EXPECT_EQ(f.view.State(), kRunning);
  EXPECT_TRUE(f.view.StopRequested());
  EXPECT_EQ(f.summary.runsStarted, 1) << "the buttons of a run";

  // A tick reads the time and both encoders' sizes.
  f.control.Clear();
  // The result is the elapsed time; the out value the control's estimate
  // of the time left, which is not shown.
  f.control.results[46] = 12;
  f.control.outs[46] = {Long(48)};
  f.control.outs[85] = {Long(80)};
  f.control.outs[84] = {Long(40)};
  f.view.OnTimerTick();
  EXPECT_EQ(f.control.Sequence(), "M46 M47 M85 M69 M84");
  EXPECT_EQ(f.view.Summary().timeText, L"00:00:12");
  EXPECT_EQ(f.view.Summary().sizeText, L"120 KB");

  // The report's size is held to the limit. The control has reset its
  // time and totals when it stopped: the figures read while it ran stand.
  f.control.results[46] = 0;
  f.control.outs[46] = {Long(0)};
  f.control.outs[85] = {Long(0)};
  f.control.outs[84] = {Long(0)};
  f.Fire(2);
  EXPECT_EQ(f.view.State(), kStopped);
  EXPECT_EQ(f.view.RunKind(), 0);
  EXPECT_FALSE(f.view.StopRequested()) << "no longer busy: the menus come back";
  EXPECT_EQ(f.summary.runsEnded, 1) << "the buttons back";
  EXPECT_EQ(f.summary.reports, std::vector<std::wstring>{L"12 s | 100 KB | "});
  // The panel and the hint agree with the buttons at once, not a tick or
  // two later.
  EXPECT_EQ(f.view.StateText(), L"Ready to Encode");
  EXPECT_EQ(f.frame.hints.back(), L"Select Start to begin encoding.");
  f.view.OnTimerTick();
  EXPECT_EQ(f.view.State(), kReady);
  EXPECT_TRUE(f.view.TimerOn());
  f.view.OnTimerTick();
  EXPECT_EQ(f.view.StateText(), L"Ready to Encode");
  EXPECT_FALSE(f.view.TimerOn()) << "ready: the timer is not needed";
}

// An error that ends a run: the panel and the hint are those of a stopped
// view while the box stands, and so are the buttons; a source the control
// refuses is not offered again. (An output that could not be written, its
// folder gone, showed "Ready to Encode" beside Stop offered and Start grey.)
TEST(EncoderView, AnErrorThatEndsARunLooksStoppedWhileItsBoxStands) {
  const struct {
    uint32_t code;
    const wchar_t* stateText;
    const wchar_t* hint;
    bool refused;
    int stoppedButtons;  // given back before the box (a refused source's stay grey)
  } kCases[] = {{0x800A03E9, L"Ready to Encode", L"Select Start to begin encoding.", false, 1},
                {0x800A0404, L"", L"", true, 0},
                {0x800A0426, L"", L"", true, 0},
                {0x800A138A, L"Ready to Encode", L"Select Start to begin encoding.", false, 1},
                {0x800A044E, L"Ready to Encode", L"Select Start to begin encoding.", false, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    Fixture f;
    CSessionSettings r = LargeFile();
    r.encoding = 1;
    f.view.StartEncoding(r);
    ASSERT_EQ(f.view.StateText(), L"Encoding File");
    std::wstring panelAtTheBox, hintAtTheBox;
    int stoppedButtonsAtTheBox = -1;
    {
      // The box is modal: the watcher reads the view while it stands.
      BoxWatcher watcher(GetCurrentThreadId(), 0, [&] {
        panelAtTheBox = f.view.StateText();
        hintAtTheBox = f.frame.hints.back();
        stoppedButtonsAtTheBox = f.summary.stoppedButtons;
      });
      f.Fire(3, {Long(static_cast<LONG>(c.code)), Text(L"the control's own text"), Text(L""), Long(0)});
      ASSERT_EQ(watcher.Boxes().size(), 1u);
    }
    EXPECT_EQ(panelAtTheBox, c.stateText);
    EXPECT_EQ(hintAtTheBox, c.hint);
    EXPECT_EQ(stoppedButtonsAtTheBox, c.stoppedButtons);
    EXPECT_EQ(f.view.SourceRefused(), c.refused);
    f.view.OnTimerTick();
    f.view.OnTimerTick();
    EXPECT_EQ(f.view.StateText(), c.stateText) << "the timer keeps what the error showed";
  }
}

// The control's PortError, as it fires it (the port as an SCODE): a streamed
// encoding run ends at once, the control stopped, the buttons given back
// and the box naming the port (the view had no handler: the run waited
// with only Stop offered until its source ran out, nobody told why). A run
// that streams nothing has no port to lose.
TEST(EncoderView, APortErrorEndsAStreamAndNamesThePort) {
  const auto scode = [](LONG port) {
    atl::Variant v;
    VARIANT raw;
    VariantInit(&raw);
    V_VT(&raw) = VT_ERROR;
    V_ERROR(&raw) = port;
    v.Attach(&raw);
    return v;
  };
  const wchar_t kBox[] =
      L"The connection to KRServer failed.  The selected port may be in use.\nRTSP port 7070 could not be "
      L"opened: "
      L"choose another port on the Output page and start again.";
  const struct {
    const char* name;
    int run;            // 3 encoding, 2 preview, 0 none
    bool started;       // the control's Start came
    bool quitAfterRun;  // -startquit
    const char* calls;  // the control's, after the event
    int boxes;
  } kCases[] = {
      {"a stream the control started", 3, true, false, "M45", 1},
      {"a stream whose Start has not come", 3, false, false, "", 1},
      {"under -startquit", 3, true, true, "M45", 0},
      {"a preview", 2, true, false, "", 0},
      {"no run", 0, false, false, "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.frame.encodingStatus = true;
    f.frame.quitAfterRun = c.quitAfterRun;
    CSessionSettings r = LargeFile();
    r.mediaOut = 4;
    r.encoding = c.run == 3 ? 1 : 0;
    if (c.run == 3) f.view.StartEncoding(r);
    if (c.run == 2) f.view.StartPreview(r);
    if (c.started) f.Fire(1);
    const int stateBefore = f.view.State();
    f.control.Clear();
    std::wstring panelAtTheBox;
    int endedAtTheBox = -1;
    std::vector<BoxWatcher::Box> boxes;
    {
      BoxWatcher watcher(GetCurrentThreadId(), 0, [&] {
        panelAtTheBox = f.view.StateText();
        endedAtTheBox = f.summary.runsEnded;
      });
      f.Fire(8, {scode(7070)});
      boxes = watcher.Boxes();
    }
    ASSERT_EQ(boxes.size(), size_t(c.boxes));
    EXPECT_EQ(f.control.Sequence(), c.calls);
    if (c.run != 3) {
      EXPECT_EQ(f.view.State(), stateBefore) << "nothing of the run changed";
      EXPECT_TRUE(f.frame.unattendedEnds.empty());
      continue;
    }
    if (c.boxes) {
      EXPECT_EQ(boxes[0].caption, L"Invalid Properties");
      EXPECT_EQ(boxes[0].text, kBox);
      // The run has ended while the box stands: ready, its buttons back.
      EXPECT_EQ(panelAtTheBox, L"Ready to Encode");
      EXPECT_EQ(endedAtTheBox, 1);
    } else {
      EXPECT_EQ(f.frame.unattendedEnds,
                std::vector<std::wstring>{std::wstring(L"Invalid Properties: ") + kBox});
      EXPECT_EQ(f.frame.unattendedCode, 0x800A03FCu);
    }
    EXPECT_EQ(f.view.State(), kStopped);
    EXPECT_FALSE(f.view.Started()) << "Start would stop, not start";
    EXPECT_EQ(f.summary.runsEnded, 1);
    EXPECT_TRUE(f.summary.reports.empty()) << "no end-of-run summary of a run that never streamed";
    // Start again: a new run, the control started anew.
    f.control.Clear();
    f.view.StartEncoding(r);
    EXPECT_TRUE(Has(f.control.Sequence(), "M44")) << f.control.Sequence();
    EXPECT_EQ(f.view.StateText(), L"Encoding File");
  }
}

TEST(EncoderView, UserStop) {
  struct Case {
    const char* name;
    bool started;
    int mediaOut;
    const char* calls;
    const wchar_t* stateText;
  };
  const Case cases[] = {
      {"before the control started", false, kFileOutput, "", L""},
      {"a file run", true, kFileOutput, "M45", L"Writing to File"},
      {"a stream", true, 4, "M45", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    CSessionSettings r = LargeFile();
    r.mediaOut = c.mediaOut;
    r.encoding = 1;
    f.view.StartEncoding(r);
    if (c.started) f.Fire(1);
    f.control.Clear();
    f.view.StopRun(f.view.Record());
    EXPECT_EQ(f.control.Sequence(), c.calls);
    EXPECT_EQ(f.view.State(), kStopped);
    if (c.stateText[0]) {
      EXPECT_EQ(f.view.StateText(), c.stateText);
    }
  }
}

// The view leaves a file run's limits to the control's events; at the
// source's own end the run ends by itself (a stop there would drop what the encoders
// and the writer still hold).
TEST(EncoderView, EncodingRunStopsAtALimitNotAtTheSourcesEnd) {
  struct Case {
    const char* name;
    float maxDuration;
    int maxSize;
    LONG time, kbytes;
    bool stops;
    int position;  // the bar's
  };
  const Case cases[] = {
      {"the source's end", 0, 0, 60, 0, false, 60},
      {"past the source's end", 0, 0, 61, 0, false, 60},
      // A file written alone: the engine ends its source at the limit, and
      // the control's event at that end ends the run once all is written
      // (stopped at the range's whole seconds, 2.5 s wrote 1.9 s).
      {"a duration limit within it", 30, 0, 30, 0, false, 30},
      {"before that limit", 30, 0, 29, 0, false, 29},
      // The bar moves by KB; the control's event ends the run at the size
      // (the seconds against the range in KB stopped AMR alone short of it).
      {"a size limit, its seconds past the KB figure", 0, 20, 30, 10, false, 10},
      {"a size limit reached", 0, 20, 12, 21, false, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    CSessionSettings r = LargeFile();
    r.encoding = 1;
    r.maxDuration = c.maxDuration;
    r.unitDuration = kSeconds;
    r.maxSize = c.maxSize;
    f.view.StartEncoding(r);
    f.Fire(1);
    f.control.Clear();
    f.control.results[46] = c.time;
    f.control.outs[85] = {Long(c.kbytes)};
    f.control.outs[84] = {Long(0)};
    f.view.OnTimerTick();
    EXPECT_EQ(Has(f.control.Sequence(), "M45"), c.stops) << f.control.Sequence();
    EXPECT_EQ(f.view.State(), c.stops ? kStopped : kRunning);
    if (!c.stops) {
      EXPECT_EQ(f.view.Summary().numbers[RunSummary::kProgressPosition], c.position);
    }
  }
}

// "-startquit" ends the program once the encoding is written; the run of
// the first kind that shows the session's source before it, and a
// preview, end without closing it. The end-of-run summary (on in every
// case) follows an encoding only: after the first kind's run it would
// report a file not yet written.
TEST(EncoderView, QuitAfterRunAndTheSummaryFollowOnlyAnEncoding) {
  struct Case {
    const char* name;
    int kind;  // 1 first kind, 2 preview, 3 encoding
    int mediaOut;
    bool quit;
    bool closes;
  };
  const Case cases[] = {
      {"an encoding to a file", 3, kFileOutput, true, true},
      {"the first kind's run before it", 1, kFileOutput, true, false},
      {"a preview", 2, kFileOutput, true, false},
      {"an encoding streamed", 3, 4, true, false},
      {"no quit asked", 3, kFileOutput, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.frame.quitAfterRun = c.quit;
    f.frame.encodingStatus = true;
    CSessionSettings r = LargeFile();
    r.mediaOut = c.mediaOut;
    r.encoding = c.kind == 3;
    if (c.kind == 1) f.view.StartFirstKind(r);
    if (c.kind == 2) f.view.StartPreview(r);
    if (c.kind == 3) f.view.StartEncoding(r);
    f.Fire(1);
    f.Fire(2);
    EXPECT_EQ(std::count(g_frameMessages.begin(), g_frameMessages.end(), kCloseProgram), c.closes ? 1 : 0);
    EXPECT_EQ(f.summary.reports.size(), c.kind == 3 ? 1u : 0u);
  }
}

// A close that comes while the control starts a run (the engine's start
// runs the thread's messages) is held, and asked again of the frame once
// the start has returned, whether it started a file run, a stream or
// failed: the window went from under the start, and the program ended with
// no sample in place of the older file. Outside the start a close is not
// held: a file run whose clock has not moved yet is stopped at once (the
// engine's stop waits for a graph still starting), where the close waited
// for that clock 4.5 s and the run coded its whole source meanwhile.
TEST(EncoderView, ACloseWhileTheControlStartsARunIsAskedAgainOnceTheStartReturns) {
  constexpr DISPID kStartPlaying = 44;
  struct Case {
    const char* what;
    int mediaOut;
    bool duringStart;  // the close comes inside the control's start
    bool refused;      // the control refuses the start
    bool held;
  } const cases[] = {
      {"a file run, inside its start", kFileOutput, true, false, true},
      {"a stream, inside its start", 4, true, false, true},
      {"a start the control refuses", kFileOutput, true, true, true},
      {"a file run started, its clock still at 0", kFileOutput, false, false, false},
      {"a stream started", 4, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    g_frameMessages.clear();
    CSessionSettings r = LargeFile();
    r.mediaOut = c.mediaOut;
    r.encoding = 1;
    bool held = false;
    if (c.refused) f.control.failures[kStartPlaying] = static_cast<HRESULT>(0x800A03F5);
    f.control.during[kStartPlaying] = [&] {
      if (!c.refused) f.Fire(1);
      if (c.duringStart) held = f.view.HoldClose();
      f.frame.Pump();
      EXPECT_EQ(std::count(g_frameMessages.begin(), g_frameMessages.end(), UINT(WM_CLOSE)), 0)
          << "asked again inside the start";
    };
    f.view.StartEncoding(r);
    if (!c.duringStart) held = f.view.HoldClose();
    EXPECT_EQ(held, c.held);
    f.control.results[46] = 0;
    f.view.OnTimerTick();
    f.frame.Pump();
    EXPECT_EQ(std::count(g_frameMessages.begin(), g_frameMessages.end(), UINT(WM_CLOSE)), c.held ? 1 : 0);
    EXPECT_FALSE(f.view.HoldClose()) << "asked again, the close goes on";
  }
}

// A full disk during an encoding to a file: the spool's failure, then the
// writer's own as the stopped run writes the file, are told in one box that
// names the file (two boxes came, the first only of "temporary disk
// space"); under -startquit that box's text ends the program.
TEST(EncoderView, AFullDiskIsToldOnceARunNamingTheFile) {
  for (const bool unattended : {false, true}) {
    SCOPED_TRACE(unattended ? "under -startquit" : "a user's run");
    Fixture f;
    f.frame.quitAfterRun = unattended;
    CSessionSettings r = LargeFile();
    r.encoding = 1;
    r.SetOutputFileName(u"C:\\out\\full.mp4");
    f.view.StartEncoding(r);
    f.Fire(1);
    BoxWatcher watcher(GetCurrentThreadId());
    f.Fire(3, {Long(static_cast<LONG>(0x800A1389)), Text(L"Unable to write file.  Insufficient temporary disk space."),
               Text(L""), Long(0)});
    f.Fire(3, {Long(static_cast<LONG>(0x800A138A)), Text(L"full.mp4 could not be written to C:\\out\\.  The disk is full."),
               Text(L""), Long(0)});
    const std::wstring told =
        L"Unable to write file.  Insufficient temporary disk space.\nC:\\out\\full.mp4 could not be written: the disk is "
        L"full.";
    if (unattended) {
      EXPECT_TRUE(watcher.Boxes().empty());
      ASSERT_EQ(f.frame.unattendedEnds.size(), 1u);
      EXPECT_EQ(f.frame.unattendedEnds[0], L"Invalid Properties: " + told);
    } else {
      ASSERT_EQ(watcher.Boxes().size(), 1u) << "one box for one full disk";
      EXPECT_EQ(watcher.Boxes()[0].text, told);
    }
    EXPECT_EQ(f.view.State(), kStopped);
  }
}

// A streamed run's end-of-run summary tells what went out: the encoders'
// figures once a player connected, nothing where none ever did (it said
// "successfully encoded" with the figures of what nobody got), and whether
// a recording beside the stream was made.
TEST(EncoderView, AStreamsSummaryTellsWhetherAPlayerEverConnected) {
  struct Case {
    const char* what;
    bool connected;
    LONG recorded;  // the control's bFileOut
    const wchar_t* report;
  } const cases[] = {
      {"a player, no recording", true, 0, L"60 s | 120 KB | "},
      {"nobody played", false, 0, L"0 s | 0 KB | No player connected: nothing was streamed."},
      {"nobody played beside a recording", false, 1,
       L"0 s | 0 KB | No player connected: nothing was streamed or recorded."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.frame.encodingStatus = true;
    CSessionSettings r = LargeFile();
    r.mediaOut = 4;
    r.encoding = 1;
    f.control.values[29] = atl::Variant(c.recorded);
    f.view.StartEncoding(r);
    f.Fire(1);
    if (c.connected) f.Fire(4);
    f.control.outs[85] = {Long(80)};
    f.control.outs[84] = {Long(40)};
    f.view.OnTimerTick();
    EXPECT_EQ(f.view.Summary().sizeText, L"120 KB") << "the encoders' figures while it runs";
    if (c.connected) f.Fire(5);
    f.Fire(2);
    EXPECT_EQ(f.summary.reports, std::vector<std::wstring>{c.report});
  }
}

// A run that recorded nothing leaves an older file at the output's name as
// it was, and its box says so: it told that file's size and length as the
// run's, or the encoders' figures of what never reached it.
// An MP4 of 3,140 bytes lasting 7 s, as the view's reader reads it.
std::vector<uint8_t> SevenSecondFile() {
  std::vector<uint8_t> file, moov, mvhd = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const auto put32 = [](std::vector<uint8_t>& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
  };
  const auto box = [&](std::vector<uint8_t>& b, const char* type, const std::vector<uint8_t>& payload) {
    put32(b, uint32_t(payload.size() + 8));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
  };
  put32(mvhd, 1000);
  put32(mvhd, 7000);
  mvhd.insert(mvhd.end(), 80, 0);
  box(file, "ftyp", {'m', 'p', '4', '2', 0, 0, 0, 0});
  box(file, "mdat", std::vector<uint8_t>(3000, 0xAB));
  box(moov, "mvhd", mvhd);
  box(file, "moov", moov);
  return file;
}

TEST(EncoderView, ARunThatLeftAnOlderFileSaysNothingWasRecorded) {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  const std::wstring older = std::wstring(folder) + L"scrivel-view-older.mp4";
  const std::vector<uint8_t> seven = SevenSecondFile();
  const std::wstring nothing = L"0 s | 0 KB | Nothing was recorded: " + older + L" was left as it was.";
  struct Case {
    const char* what;
    int mediaOut;
    bool connected;
    LONG told;          // the control's word on the recording
    bool recordingThere;  // else an older file of 5 bytes
    const std::wstring report;
  } const cases[] = {
      {"a file run", kFileOutput, false, 2, false, nothing},
      {"a stream a player played, beside its recording", 4, true, 2, false, nothing},
      // Its time is no one's guide: a file system that keeps times to 2 s
      // stamps a file written within them before the run began.
      {"a file run whose new file is stamped before its start", kFileOutput, false, 1, true, L"7 s | 3 KB | "},
      {"a stream's recording stamped before its start", 4, true, 1, true, L"7 s | 3 KB | "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE file = CreateFileW(older.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    if (c.recordingThere) {
      WriteFile(file, seven.data(), DWORD(seven.size()), &written, nullptr);
      FILETIME stamp;
      GetSystemTimeAsFileTime(&stamp);
      ULARGE_INTEGER t{{stamp.dwLowDateTime, stamp.dwHighDateTime}};
      t.QuadPart -= 20000000ull;  // 2 s
      stamp = {t.LowPart, t.HighPart};
      SetFileTime(file, nullptr, nullptr, &stamp);
    } else {
      WriteFile(file, "older", 5, &written, nullptr);
    }
    CloseHandle(file);
    Fixture f;
    f.frame.encodingStatus = true;
    CSessionSettings r = LargeFile();
    r.mediaOut = c.mediaOut;
    r.encoding = 1;
    r.SetOutputFileName(std::u16string(older.begin(), older.end()));
    // The control's recording flag, and its output as the stream's end reads it.
    f.control.values[29] = atl::Variant(LONG(1));
    f.control.values[9] = atl::Variant(LONG(c.mediaOut));
    f.control.values[11] = atl::Variant(older.c_str());
    f.view.StartEncoding(r);
    f.Fire(1);
    if (c.connected) f.Fire(4);
    f.control.results[46] = 3;
    f.control.outs[85] = {Long(80)};
    f.control.outs[84] = {Long(40)};
    f.view.OnTimerTick();
    f.control.results[99] = c.told;
    // Asked, the control takes the engine's events and fires the
    // recording's own Stop within the call.
    if (c.connected) f.control.during[99] = [&f] { f.Fire(2); };
    const DWORD before = GetTickCount();
    f.Fire(2);
    std::printf("%s: the box after %lu ms\n", c.what, static_cast<unsigned long>(GetTickCount() - before));
    EXPECT_EQ(f.summary.reports, std::vector<std::wstring>{c.report});
  }
  DeleteFileW(older.c_str());
}

TEST(EncoderView, HoverTipTellsTheTimeLeft) {
  struct Case {
    const char* name;
    bool encoding, live;
    LONG time;
    const wchar_t* tip;  // nullptr: no tip
  };
  const Case cases[] = {
      {"encoding a file", true, false, 10, L"time remaining 00:00:50"},
      {"past the end", true, false, 75, L"time remaining 00:00:00"},
      {"live capture", true, true, 10, nullptr},
      {"a preview", false, false, 10, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    CSessionSettings r = LargeFile();
    r.liveCapture = c.live;
    if (c.encoding)
      f.view.StartEncoding(r);
    else
      f.view.StartPreview(r);
    f.control.Clear();
    f.control.results[46] = c.time;
    EXPECT_EQ(f.view.ShowHoverTip(POINT{5, 5}), c.tip != nullptr);
    if (c.tip) {
      EXPECT_EQ(f.view.HoverTip().Text(), c.tip);
    }
  }
}

TEST(EncoderView, StateLinePatterns) {
  struct Case {
    bool live;
    const wchar_t* streaming;
    int fontScale, faceIndex;
    const wchar_t* line;
  };
  const Case cases[] = {
      {false, L"", 1, -1, L" Encoding File "},
      {false, L"", 2, -1, L"Encoding File "},
      {true, L"Streaming . . .", 1, -1, L" Encoding File Streaming . . ."},
      {true, L"", 1, -1, L"                   Encoding File"},
      {true, L"", 2, 1, L"                 Encoding File"},
      {true, L"", 2, 2, L"                 Encoding File"},
      {true, L"", 2, 0, L"            Encoding File"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.live << " scale " << c.fontScale << " face " << c.faceIndex);
    Fixture f;
    f.frame.fontScale = c.fontScale;
    f.frame.faceIndex = c.faceIndex;
    CSessionSettings r = LargeFile();
    f.view.StartEncoding(r);
    f.view.Record().liveCapture = c.live;
    if (c.streaming[0]) f.Fire(4);
    EXPECT_EQ(f.view.StateLine(), c.line);
  }
}

TEST(EncoderView, RefusedCallsStayInsideTheItem) {
  Fixture f;
  f.control.failures[44] = static_cast<HRESULT>(0x800A0407);
  f.control.failures[1] = E_INVALIDARG;
  EXPECT_EQ(f.view.LoadItem(17), 1);
  EXPECT_EQ(f.view.LoadItem(0), 1);
  f.view.StartPreview(LargeFile());
  EXPECT_EQ(f.view.State(), kPreviewing);
}

// ---- Operations for the frame and the session model (the view's host) ----

struct HostFixture : Fixture {
  Folders folders;
  EncoderHost host{view, folders};
};

// A list of names as the control hands it out.
atl::Variant NameList(std::initializer_list<const wchar_t*> names) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(names.size()));
  LONG i = 0;
  for (const wchar_t* name : names) {
    BSTR text = SysAllocString(name);
    SafeArrayPutElement(array, &i, text);
    SysFreeString(text);
    ++i;
  }
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_ARRAY | VT_BSTR;
  V_ARRAY(&value) = array;
  atl::Variant held;
  held.CopyFrom(value);
  VariantClear(&value);
  return held;
}

TEST(EncoderHost, SettingsSheet) {
  struct Case {
    const char* name;
    int page;
    const char16_t* file;
    bool pendingPage6;
    LONG answer;
    const char* sheet;  // the call that shows it
    bool accepted;
  };
  const Case cases[] = {
      {"first page", 1, u"", false, 0, "M76", true},
      {"a page with a name", 3, u"C:\\in.avi", false, 0, "M82", true},
      {"the page asked for before", 1, u"", true, 0, "M82", true},
      {"cancelled", 1, u"", false, static_cast<LONG>(0x800A0425), "M76", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostFixture f;
    f.folders.input = L"C:\\in";
    CSessionSettings record;
    FileSession(record);
    record.encWidth = 176;
    f.control.values[1] = Long(320);
    f.control.results[c.sheet[1] == '7' ? 76 : 82] = c.answer;
    if (c.pendingPage6) f.host.SetPendingPage(6);
    EXPECT_EQ(f.host.EditSettings(c.page, c.file, record), c.accepted ? 1 : 0);
    const std::string calls = f.control.Sequence();
    EXPECT_TRUE(Has(calls, std::string("M78 ") + c.sheet)) << calls;
    EXPECT_EQ(Has(calls, "M79"), c.accepted) << "the folders come back";
    EXPECT_EQ(record.encWidth, c.accepted ? 320 : 176);
    for (const RecordedCall& call : f.control.calls) {
      if (call.id == 78) {
        EXPECT_EQ(VariantString(call.args.at(0)), L"C:\\in") << "the frame's input folder handed over";
      }
      if (call.id == 82 && c.pendingPage6) {
        EXPECT_EQ(VariantString(call.args.at(0)), L"6");
      }
    }
  }
}

// A 24-bit image block as the control hands it out.
atl::Variant ImageBlockOf(LONG width, LONG height) {
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  const size_t bytes = sizeof(BITMAPINFOHEADER) + stride * static_cast<size_t>(height);
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes));
  BITMAPINFOHEADER header = {sizeof(header), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  std::memcpy(array->pvData, &header, sizeof(header));
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_ARRAY | VT_UI1;
  V_ARRAY(&value) = array;
  atl::Variant held;
  held.CopyFrom(value);
  VariantClear(&value);
  return held;
}

TEST(EncoderHost, InputFilesAndStillImages) {
  {
    HostFixture f;
    CSessionSettings record;
    FileSession(record);
    record.liveCapture = 1;
    f.control.values[17] = Text(L"C:\\clip.avi");  // what the control took
    EXPECT_EQ(f.host.OpenInputFile(L"C:\\clip.avi", record), 1);
    EXPECT_TRUE(Has(f.control.Sequence(), "P17")) << "the name pushed";
    EXPECT_EQ(CSessionSettings::Text(record.inputFile), u"C:\\clip.avi");
    EXPECT_EQ(record.liveCapture, 0);
    f.control.Clear();
    record.liveCapture = 1;
    f.control.results[77] = static_cast<LONG>(0x800A0404);
    EXPECT_EQ(f.host.OpenInputFile(L"C:\\other.avi", record), 0);
    EXPECT_EQ(CSessionSettings::Text(record.inputFile), u"C:\\clip.avi") << "the session keeps its source";
    EXPECT_EQ(record.liveCapture, 1);
    EXPECT_EQ(CSessionSettings::Text(f.view.Record().inputFile), u"C:\\clip.avi") << "and so does the view";
    EXPECT_FALSE(Has(f.control.Sequence(), "M77 G1")) << "nothing is pulled back";
  }
  struct Case {
    const char* name;
    LONG width, height;
    LONG given;  // SetStillImage's answer
    LONG check;  // ValidateInputSource's
    bool taken;
    bool box;
  };
  const Case cases[] = {
      {"taken", 176, 144, 0, 0, true, false},
      {"taller than wide", 144, 176, 0, 0, false, false},
      {"refused size", 176, 144, static_cast<LONG>(0x800A042F), 0, false, false},
      {"source check fails", 176, 144, 0, static_cast<LONG>(0x800A0426), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostFixture f;
    CSessionSettings record;
    FileSession(record);
    f.control.outs[67] = {Long(1), ImageBlockOf(c.width, c.height)};
    f.control.values[10] = Long(kStillImageStream);  // the stream type the control took
    f.control.results[67] = c.given;
    f.control.results[77] = c.check;
    BoxWatcher watcher(GetCurrentThreadId());
    EXPECT_EQ(f.host.OpenStillImage(L"C:\\still.bmp", record), c.taken ? 1 : 0);
    EXPECT_EQ(record.stillImageWidth, c.taken ? c.width : 0);
    EXPECT_EQ(record.stillImageHeight, c.taken ? c.height : 0);
    EXPECT_EQ(record.streamOut, c.taken ? kStillImageStream : 3);
    EXPECT_EQ(Has(f.control.Sequence(), "P10 M67"), c.taken || c.box) << "stream type 5 pushed with the image";
    EXPECT_EQ(Has(f.control.Sequence(), "M77 G1"), c.taken) << "pulled back only when taken";
    const std::vector<BoxWatcher::Box> boxes = watcher.Boxes();
    EXPECT_EQ(boxes.size(), c.box ? 1u : 0u);
    if (c.box && !boxes.empty()) {
      EXPECT_EQ(boxes[0].caption, L"Invalid file");
    }
  }
}

TEST(EncoderHost, SessionsProfilesAndFacts) {
  HostFixture f;
  CSessionSettings record;
  FileSession(record);
  record.SetProfilePath(u"C:\\p.krp");
  // A session file: the control loads it, the record is pulled and the
  // frame's folders handed over.
  f.control.values[1] = Long(320);
  EXPECT_EQ(f.host.LoadSession(u"C:\\s.krs", record), 1);
  EXPECT_EQ(f.control.calls.front().id, 58);
  EXPECT_EQ(f.control.calls.back().id, 78);
  EXPECT_EQ(record.encWidth, 320);
  f.control.Clear();
  f.control.results[58] = static_cast<LONG>(0x800A03EE);
  EXPECT_EQ(f.host.LoadSession(u"C:\\bad.krs", record), 0);
  EXPECT_EQ(f.control.Sequence(), "M58");

  f.control.Clear();
  EXPECT_EQ(f.host.SaveSession(u"C:\\s.krs", record), 1);
  EXPECT_EQ(f.control.calls.back().id, 57);
  // Profiles go through the record's profile path, and the summary's
  // record is pushed again afterwards.
  f.control.Clear();
  EXPECT_EQ(f.host.LoadProfile(record), 1);
  EXPECT_EQ(f.control.calls.front().id, 54);
  EXPECT_EQ(VariantString(f.control.calls.front().args.at(0)), L"C:\\p.krp");
  EXPECT_TRUE(Has(f.control.Sequence(), "M54 G")) << "pulled, partly";
  f.control.Clear();
  EXPECT_EQ(f.host.SaveProfile(record), 1);
  EXPECT_TRUE(Has(f.control.Sequence(), "M55 P1")) << "saved, then the summary's record pushed again";

  // The source's facts, the devices.
  f.control.outs[56] = {Long(640), Long(480), Long(24), Long(15), Long(42), Long(1), Long(1)};
  EXPECT_EQ(f.host.ReadFileInfo(L"C:\\clip.avi", record), 0);
  EXPECT_EQ(record.fileWidth, 640);
  EXPECT_EQ(record.fileHeight, 480);
  EXPECT_EQ(record.fileDuration, 42);
  EXPECT_EQ(record.fileFrameRate, 15.0f);
  EXPECT_EQ(RunSize(record, false).cx, 352);
  f.control.results[56] = static_cast<LONG>(0x800A03EC);
  record.fileWidth = 7;
  EXPECT_EQ(f.host.ReadFileInfo(L"C:\\gone.avi", record), static_cast<LONG>(0x800A03EC));
  EXPECT_EQ(record.fileWidth, 7) << "a failed read changes nothing";
  f.control.results[51] = static_cast<LONG>(0x800A03EF);
  EXPECT_FALSE(f.host.ChooseVideoDevice(2, record));
  f.control.results[51] = 0;
  EXPECT_TRUE(f.host.ChooseVideoDevice(2, record));
  EXPECT_EQ(record.videoDeviceIndex, 2);
  // The list is one longer than the count.
  f.control.outs[49] = {NameList({L"Camera", L"Card", L""}), Long(2)};
  EXPECT_EQ(f.host.DeviceNames(true), (std::vector<std::wstring>{L"Camera", L"Card"}));
  f.control.outs[50] = {NameList({L""}), Long(0)};
  EXPECT_TRUE(f.host.DeviceNames(false).empty());
}

}  // namespace
