// Scrivel.exe driven as a user drives it, on the real engine in the road
// tests' prefix (no capture device there): a plain start, a session made in
// the settings sheet (input and output typed in), Start, the end-of-run
// summary, Exit with its save prompt, and the session it saved run again
// under -startquit. Each MP4 is judged by ffmpeg against its source.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "command.h"
#include "dialog_driver.h"
#include "peers.h"
#include "screen_shot.h"
#include "scrivel/enc_active_view.h"
#include "scrivel/main_frame.h"
#include "scrivel/resource_ids.h"
#include "video_judge.h"

namespace {

using namespace scrivel;

std::string Dir() { return TestDir() + "scrivelhand\\"; }
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// The default session codes 128 x 96 at 5 pictures/s: the source is made
// so, picture for picture comparable. Six seconds, 8 kHz PCM beside it.
constexpr int kSeconds = 6, kRate = 5;
// The source of the runs stopped by hand: a file encodes as fast as the
// graph goes, tens of seconds of it per second, so it is long enough to be
// still encoding when the user looks at it and presses Stop.
constexpr int kLongSeconds = 1200;
// The longest a run of the short clip may take to end by itself on a
// loaded machine; only a run that never ends meets it.
constexpr DWORD kRunEndBound = 180000;
std::string problem;

void MakeClip(const std::string& path, int seconds = kSeconds) {
  const Ran made = RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=128x96:rate=" +
                               std::to_string(kRate) +
                               " -f lavfi -i sine=frequency=440:sample_rate=8000 -ac 2 -c:a pcm_s16le -t " +
                               std::to_string(seconds) + " -c:v rawvideo -pix_fmt bgr24 " + UnixPath(path),
                           "scrivelhand-ffmpeg", 120000);
  if (made.exitCode != 0 && problem.empty()) problem = "ffmpeg could not make " + path + ": " + made.output;
}

void SetDword(const std::wstring& path, const wchar_t* name, DWORD value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  RegCloseKey(key);
}

struct Search {
  DWORD process;
  std::wstring caption;  // empty: any dialog
  std::vector<HWND> found;
};

BOOL CALLBACK ListBoxText(HWND child, LPARAM) {
  wchar_t kind[16] = {};
  GetClassNameW(child, kind, 16);
  const std::wstring text = dlgtest::Text(child);
  if (lstrcmpiW(kind, L"Static") == 0 && !text.empty()) std::printf("    text \"%s\"\n", Narrow(text).c_str());
  return TRUE;
}

BOOL CALLBACK ListWindow(HWND window, LPARAM process) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != static_cast<DWORD>(process)) return TRUE;
  wchar_t cls[64] = {};
  GetClassNameW(window, cls, 64);
  std::printf("  window %p %s \"%s\" %s\n", static_cast<void*>(window), Narrow(cls).c_str(),
              Narrow(dlgtest::Text(window)).c_str(), IsWindowVisible(window) ? "shown" : "hidden");
  // A box's own words name what went wrong.
  if (lstrcmpW(cls, L"#32770") == 0) EnumChildWindows(window, ListBoxText, 0);
  return TRUE;
}

// What the program shows, for a failure's report.
void ListWindows(DWORD process) { EnumWindows(ListWindow, static_cast<LPARAM>(process)); }

BOOL CALLBACK CollectWindows(HWND window, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != s->process || !IsWindowVisible(window)) return TRUE;
  wchar_t cls[32] = {};
  GetClassNameW(window, cls, 32);
  // Message boxes and dialogs, and the control's settings sheet.
  const bool dialog = lstrcmpW(cls, L"#32770") == 0 || lstrcmpW(cls, L"KrPropertySheet") == 0;
  if (s->caption.empty() ? dialog : dlgtest::Text(window) == s->caption)
    s->found.push_back(window);
  return TRUE;
}

std::vector<HWND> WindowsOf(DWORD process, const std::wstring& caption) {
  Search search{process, caption, {}};
  EnumWindows(CollectWindows, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The program, its main window and its shown dialogs; ended if still
// running when the test is done.
class Scrivel {
 public:
  explicit Scrivel(const std::string& arguments) {
    std::string line = "\"" + WindowsPath(SCRIVEL_EXE) + "\" " + arguments;
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, Dir().c_str(), &si, &pi) != 0;
  }
  ~Scrivel() {
    if (!started) return;
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 99);
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  DWORD Id() const { return pi.dwProcessId; }
  bool Running() const { return WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT; }
  // The exit code, or -2 while it runs after `ms`.
  long Wait(DWORD ms) const {
    if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) return -2;
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<long>(code);
  }
  HWND Main() const {
    HWND w = nullptr;
    while ((w = FindWindowExW(nullptr, w, L"Scrivel Class", nullptr)) != nullptr) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid == pi.dwProcessId && IsWindowVisible(w)) return w;
    }
    return nullptr;
  }
  // A shown window of the program with this caption; null after `ms` or
  // once the program has ended.
  HWND WaitFor(const std::wstring& caption, DWORD ms) const {
    HWND found = nullptr;
    dlgtest::WaitFor(
        [&] {
          const std::vector<HWND> all = WindowsOf(pi.dwProcessId, caption);
          found = all.empty() ? nullptr : all.front();
          return found != nullptr || !Running();
        },
        ms);
    return found;
  }
  // Answers the main window's thread within `ms`: not hung in a loop.
  bool Responds(DWORD ms = 5000) const {
    HWND w = Main();
    DWORD_PTR r = 0;
    return w && SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, ms, &r) != 0;
  }
  bool started = false;
  PROCESS_INFORMATION pi = {};
};

dlgtest::Grab Shot(HWND window, const std::string& name) {
  dlgtest::PaintNow(window);
  RECT r;
  GetWindowRect(window, &r);
  return dlgtest::ScreenShot(r, dlgtest::TestFolder() + name);
}

// Distinct colours in a grab, every fourth pixel: a painted picture has
// many, an empty box one or two.
size_t Colours(const dlgtest::Grab& g) {
  std::vector<COLORREF> seen;
  for (int y = 0; y < g.height; y += 4)
    for (int x = 0; x < g.width; x += 4)
      if (std::find(seen.begin(), seen.end(), g.At(x, y)) == seen.end()) seen.push_back(g.At(x, y));
  return seen.size();
}

// The device message of a start without devices, read and closed; the
// settings sheet that follows it. Fails the test when the program died.
struct StartWithoutDevices {
  std::vector<std::pair<std::wstring, std::wstring>> boxes;  // caption, text
  HWND sheet = nullptr;
};

StartWithoutDevices UntilTheSheet(const Scrivel& program) {
  StartWithoutDevices seen;
  const DWORD until = GetTickCount() + 60000;
  while (static_cast<int>(until - GetTickCount()) > 0 && program.Running()) {
    for (HWND w : WindowsOf(program.Id(), L"")) {
      const std::wstring caption = dlgtest::Text(w);
      if (caption == L"Clip Properties") {
        seen.sheet = w;
        return seen;
      }
      // A message box: read, then OK as a user would.
      const std::wstring text = dlgtest::MessageText(w);
      seen.boxes.emplace_back(caption, text);
      PostMessageW(w, WM_COMMAND, IDOK, 0);
      dlgtest::WaitUntilGone(w, 10000);
    }
    Sleep(50);
  }
  return seen;
}

// The session's AMR track (4.75 kbit/s, the default) as our reader hands it
// to a decoder: mp4info finds every 20 ms frame of the clip, and the frames,
// written as an AMR file (mp4_amr_dump), decode by ffmpeg to the source's
// tone.
void ExpectTheSourcesSound(const std::string& mp4, const std::string& source, const std::string& tag) {
  const Ran info = RunWindows(TestDir() + "mp4info.exe", "\"" + mp4 + "\"", tag + "-mp4info");
  EXPECT_EQ(info.exitCode, 0) << info.output;
  const int samples = Mp4InfoSamples(info.output, "AMR");
  EXPECT_GE(samples, kSeconds * 50 - 10) << info.output;
  EXPECT_LE(samples, kSeconds * 50) << info.output;
  const std::string amr = mp4 + ".amr", decoded = mp4 + ".s16", pcm = source + ".s16";
  const Ran dump = RunWindows(TestDir() + "mp4_amr_dump.exe", "\"" + mp4 + "\" \"" + amr + "\"", tag + "-dump");
  ASSERT_EQ(dump.exitCode, 0) << dump.output;
  const std::string frames = ReadWholeFile(amr);
  ASSERT_GT(frames.size(), 6u);
  EXPECT_EQ(uint8_t(frames[6]), 0x04) << "a 4.75 kbit/s frame";
  const std::string ffmpeg = "/usr/bin/ffmpeg -nostdin -v error -xerror -y -threads 1 ";
  ASSERT_EQ(RunUnix(ffmpeg + "-f amr -i " + UnixPath(amr) + " -f s16le -ac 1 -ar 8000 " + UnixPath(decoded),
                    tag + "-decode").exitCode,
            0);
  ASSERT_EQ(RunUnix(ffmpeg + "-i " + UnixPath(source) + " -map 0:a -ac 1 -f s16le " + UnixPath(pcm), tag + "-source")
                .exitCode,
            0);
  const Ran judge = RunUnix("/usr/bin/python3 " + std::string(SUITE_SOURCE_DIR) +
                                "/audioencfilter/tests/amr_judge.py " + UnixPath(pcm) + " " + UnixPath(decoded),
                            tag + "-judge");
  int lag = 0;
  double correlation = 0, segsnr = 0;
  ASSERT_EQ(std::sscanf(judge.output.c_str(), "lag %d correlation %lf segsnr %lf", &lag, &correlation, &segsnr), 3)
      << judge.output;
  std::printf("%s: %d AMR frames; %s", mp4.c_str(), samples, judge.output.c_str());
  EXPECT_GT(correlation, 0.9) << judge.output;
}

// The settings sheet filled as a user fills it: a file source typed in,
// the Output page reached by the keyboard, file output typed in, OK.
void FillTheSheet(HWND sheet, const std::string& source, const std::string& mp4) {
  ASSERT_TRUE(dlgtest::Press(sheet, 1102));
  ASSERT_TRUE(dlgtest::Type(sheet, 1105, Wide(source)));
  HWND tabs = FindWindowExW(sheet, nullptr, WC_TABCONTROLW, nullptr);
  ASSERT_NE(tabs, nullptr);
  ASSERT_TRUE(dlgtest::Focus(sheet, GetDlgCtrlID(tabs)));
  for (int i = 0; i < 3; ++i) dlgtest::Key(sheet, VK_RIGHT);
  ASSERT_TRUE(dlgtest::WaitFor([&] {
    HWND path = dlgtest::Find(sheet, 1007);
    return path && IsWindowVisible(path);
  })) << "the Output page did not come";
  ASSERT_TRUE(dlgtest::Press(sheet, 1097));
  ASSERT_TRUE(dlgtest::Type(sheet, 1007, Wide(mp4)));
  Shot(sheet, "scrivel-hand-output-page.png");
  ASSERT_TRUE(dlgtest::Press(sheet, IDOK));
  ASSERT_TRUE(dlgtest::WaitUntilGone(sheet)) << "the sheet did not take the settings";
}

// A plain start, the sheet that follows filled in: the main window.
void SessionByTheSheet(const Scrivel& program, const std::string& source, const std::string& mp4, HWND& main) {
  ASSERT_TRUE(program.started);
  const StartWithoutDevices seen = UntilTheSheet(program);
  ASSERT_NE(seen.sheet, nullptr) << "no settings sheet";
  ASSERT_NO_FATAL_FAILURE(FillTheSheet(seen.sheet, source, mp4));
  main = program.Main();
  ASSERT_NE(main, nullptr);
}

// Which of the four buttons are enabled, as one word: P(roperties),
// V (preview), S(tart), X (stop) for the enabled ones, '-' for grey ones.
std::string Buttons(HWND main) {
  std::string word;
  const std::pair<int, char> buttons[] = {{kButtonProperties, 'P'}, {kButtonPreview, 'V'}, {kButtonStart, 'S'},
                                          {kButtonStop, 'X'}};
  for (const auto& [id, letter] : buttons) word += dlgtest::Enabled(main, id) ? letter : '-';
  return word;
}

// The hint in the frame's status bar.
std::wstring Hint(HWND main) { return dlgtest::Text(main, 0xE801); }

// The window's thread answers a message: it is back in its message loop.
bool Answers(HWND main) {
  DWORD_PTR r = 0;
  return SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &r) != 0;
}

// A run as the user starts it: its button, and the hint that says it runs.
struct RunKind {
  const char* name;
  unsigned button;
  const wchar_t* hint;
};
constexpr RunKind kPreview{"preview", kButtonPreview, L"Previewing.  Select Stop to end."};
constexpr RunKind kEncoding{"encoding", kButtonStart, L"Encoding.  Select Stop to end."};

void StartRun(HWND main, const RunKind& run) {
  ASSERT_TRUE(dlgtest::Press(main, run.button));
  ASSERT_TRUE(dlgtest::WaitFor([&] { return Hint(main) == run.hint; }, 20000))
      << run.name << ": hint \"" << Narrow(Hint(main)) << "\"";
}

// The buttons settle on `want` within `ms` and hold it for a second (a
// state is judged once the window has had time to change it). Stop enabled
// shows a run going; where a state without one is wanted, that run's own
// end is waited for, however long a busy machine makes it. The view starts one
// itself for a session's first picture (after the sheet's OK, a load, a
// save) and stops it at its first timer tick. Starting it holds the window's
// thread while the control builds its graph, seconds on a loaded machine,
// and the buttons show the state before it all that time: they are read
// again once the thread answers, which it does only after the start.
void ExpectButtons(HWND main, const std::string& want, const char* state, DWORD ms = 15000) {
  auto running = [&] { return Buttons(main).back() == 'X'; };
  const DWORD until = GetTickCount() + kRunEndBound;
  for (;;) {
    dlgtest::WaitFor([&] { return Buttons(main) == want; }, ms);
    Sleep(1000);
    dlgtest::WaitFor([&] { return Answers(main); }, 60000);
    const int left = static_cast<int>(until - GetTickCount());
    if (want.back() == 'X' || Buttons(main) == want || !running() || left <= 0) break;
    dlgtest::WaitFor([&] { return !running(); }, static_cast<DWORD>(left));
  }
  EXPECT_EQ(Buttons(main), want) << state << "; hint \"" << Narrow(Hint(main)) << "\"";
}

// A session made in the sheet, its first picture shown and the window
// ready for a run.
void ReadySession(const Scrivel& program, const std::string& source, const std::string& mp4, HWND& main) {
  ASSERT_NO_FATAL_FAILURE(SessionByTheSheet(program, source, mp4, main));
  ExpectButtons(main, "PVS-", "session ready");
}

// The screen rectangle of a window of the program.
RECT ScreenRect(HWND window) {
  RECT r = {};
  GetWindowRect(window, &r);
  return r;
}

// The source's pictures as ffmpeg decodes them, 128 x 96 RGB each.
std::vector<std::string> SourcePictures(const std::string& source) {
  const std::string rgb = source + ".rgb";
  const Ran decoded = RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -i " + UnixPath(source) +
                                  " -f rawvideo -pix_fmt rgb24 " + UnixPath(rgb),
                              "scrivelhand-pictures", 120000);
  EXPECT_EQ(decoded.exitCode, 0) << decoded.output;
  const std::string all = ReadWholeFile(rgb);
  const size_t size = 128 * 96 * 3;
  std::vector<std::string> pictures;
  for (size_t at = 0; at + size <= all.size(); at += size) pictures.push_back(all.substr(at, size));
  return pictures;
}

// PSNR of the grab's 128 x 96 area at (left, top) against the source
// picture it is closest to: the preview runs on while the screen is read.
double BestPsnr(const dlgtest::Grab& shot, int left, int top, const std::vector<std::string>& pictures) {
  double best = 0;
  for (const std::string& picture : pictures) {
    double squares = 0;
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 128; ++x) {
        const COLORREF c = shot.At(left + x, top + y);
        const size_t i = (static_cast<size_t>(y) * 128 + x) * 3;
        const int d[3] = {GetRValue(c) - BYTE(picture[i]), GetGValue(c) - BYTE(picture[i + 1]),
                          GetBValue(c) - BYTE(picture[i + 2])};
        for (int k : d) squares += k * k;
      }
    const double mse = squares / (128.0 * 96.0 * 3.0);
    best = std::max(best, mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse));
  }
  return best;
}

// The share of the progress bar's track that the screen shows filled, read
// along its middle row: pixels in the bar's colour against pixels in the
// track's. -1 when the row shows other colours (a bar not in the view's).
double FilledShare(HWND main, HWND bar, const std::string& png) {
  const RECT r = ScreenRect(bar), m = ScreenRect(main);
  const dlgtest::Grab shot = Shot(main, png);
  const int y = (r.top + r.bottom) / 2 - m.top;
  int filled = 0, empty = 0, other = 0;
  for (int x = r.left + 2 - m.left; x < r.right - 2 - m.left; ++x) {
    const COLORREF c = shot.At(x, y);
    dlgtest::Near(c, kProgressColour) ? ++filled : dlgtest::Near(c, kProgressBackground) ? ++empty : ++other;
  }
  return other > 2 || filled + empty == 0 ? -1 : static_cast<double>(filled) / (filled + empty);
}

// A file dialog of the program filled with `path` and accepted. The name
// is put in once the dialog has taken the input (a dialog just shown may
// still reset its field: put in again then, as a user would), and put in
// whole: keys typed into another process's dialog are lost when it is not
// the one in front.
void ChooseFile(const Scrivel& program, const std::wstring& caption, const std::string& path) {
  const HWND dialog = program.WaitFor(caption, 30000);
  ASSERT_NE(dialog, nullptr) << "no file dialog";
  const int field = dlgtest::Find(dialog, 0x47c) ? 0x47c : 0x480;
  dlgtest::WaitFor([&] { return IsWindowEnabled(dialog) != FALSE; });
  const std::wstring name = Wide(path);
  bool typed = false;
  for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
    DWORD_PTR done = 0;
    SendMessageTimeoutW(dlgtest::Find(dialog, field), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()),
                        SMTO_NORMAL, 5000, &done);
    typed = dlgtest::WaitFor([&] { return dlgtest::Text(dialog, field) == name; }, 500);
  }
  ASSERT_TRUE(typed);
  ASSERT_TRUE(dlgtest::Press(dialog, IDOK));
  ASSERT_TRUE(dlgtest::WaitUntilGone(dialog));
}

// The session a user saves through Session, Save As.
void SaveSessionAs(const Scrivel& program, HWND main, const std::string& path) {
  std::remove(path.c_str());
  PostMessageW(main, WM_COMMAND, kCmdSaveAs, 0);
  ASSERT_NO_FATAL_FAILURE(ChooseFile(program, L"Save As", path));
  // The file is made empty first, then written whole.
  const bool written = dlgtest::WaitFor([&] { return ReadWholeFile(path).size() > 100; }, 20000);
  if (!written) ListWindows(program.Id());
  ASSERT_TRUE(written);
  ASSERT_TRUE(dlgtest::WaitFor([&] { return program.Responds(); }, 20000));
}

// A saved session (UTF-16 "key=value" lines) with some values changed.
void EditSession(const std::string& from, const std::string& to,
                 const std::vector<std::pair<std::string, std::string>>& lines) {
  std::string bytes = ReadWholeFile(from);
  auto utf16 = [](const std::string& s) {
    std::string out;
    for (char c : s) out += std::string{c, '\0'};
    return out;
  };
  for (const auto& [was, now] : lines) {
    const size_t at = bytes.find(utf16(was));
    ASSERT_NE(at, std::string::npos) << was;
    bytes.replace(at, utf16(was).size(), utf16(now));
  }
  FILE* f = std::fopen(to.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Session, Open of a session file, waited for as a user waits: the title
// names the session and the buttons offer a run. An answering window is not
// enough: while the engine checks the source it answers what is sent to
// it, and a Start pressed then came before the load was done. Fails on any
// message the load shows.
void OpenSession(const Scrivel& program, HWND main, const std::string& path) {
  PostMessageW(main, WM_COMMAND, kCmdOpen, 0);
  ASSERT_NO_FATAL_FAILURE(ChooseFile(program, L"Open", path));
  std::wstring name = Wide(path.substr(path.find_last_of('\\') + 1));
  name = name.substr(0, name.rfind(L'.'));
  const bool titled = dlgtest::WaitFor(
      [&] {
        const std::wstring title = dlgtest::Text(main);
        return title.rfind(name + L" - ", 0) == 0 || title.rfind(name + L".krs - ", 0) == 0;
      },
      60000);
  EXPECT_TRUE(titled) << "the title \"" << Narrow(dlgtest::Text(main)) << "\" does not name " << Narrow(name);
  ExpectButtons(main, "PVS-", "session loaded");
  for (HWND w : WindowsOf(program.Id(), L""))
    ADD_FAILURE() << "after the load: " << Narrow(dlgtest::Text(w)) << ": " << Narrow(dlgtest::MessageText(w));
}

// A session streamed on `port` beside its recording to `mp4` (a file
// session's recording flag stays on when it is streamed): made in the sheet
// on the long clip, saved as `name`-file.krs, edited and opened as
// `name`.krs.
void StreamedSession(const Scrivel& program, const std::string& name, const std::string& mp4, unsigned short port,
                     HWND& main) {
  const std::string saved = Dir() + name + "-file.krs", streamed = Dir() + name + ".krs";
  ASSERT_NO_FATAL_FAILURE(ReadySession(program, Dir() + "elsewhere\\long.avi", mp4, main));
  ASSERT_NO_FATAL_FAILURE(SaveSessionAs(program, main, saved));
  ASSERT_NO_FATAL_FAILURE(
      EditSession(saved, streamed,
                  {{"Output_MediaOutType=1", "Output_MediaOutType=4"},
                   {"UserStatus_PortNum_RTSP=7070", "UserStatus_PortNum_RTSP=" + std::to_string(port)}}));
  ASSERT_NO_FATAL_FAILURE(OpenSession(program, main, streamed));
}

// The settings sheet opened from the window, moved by the keyboard (tab
// strips of another process take no clicks by position) to its Profile
// page and there to the embedded page that shows control `shown`.
HWND SheetOnEmbeddedPage(const Scrivel& program, HWND main, int shown) {
  PostMessageW(main, WM_COMMAND, kCmdProperties, 0);
  const HWND sheet = program.WaitFor(L"Clip Properties", 20000);
  if (!sheet) return nullptr;
  dlgtest::Focus(sheet, GetDlgCtrlID(FindWindowExW(sheet, nullptr, WC_TABCONTROLW, nullptr)));
  for (int i = 0; i < 2; ++i) dlgtest::Key(sheet, VK_RIGHT);
  HWND inner = nullptr;
  dlgtest::WaitFor([&] {
    HWND embedded = dlgtest::Find(sheet, 1300);
    inner = embedded ? FindWindowExW(embedded, nullptr, WC_TABCONTROLW, nullptr) : nullptr;
    return inner != nullptr;
  });
  auto there = [&] {
    HWND w = dlgtest::Find(sheet, shown);
    return w && IsWindowVisible(w);
  };
  // The key straight to the inner strip: the outer one has the same id.
  const UINT scan = MapVirtualKeyW(VK_RIGHT, MAPVK_VK_TO_VSC);
  for (int i = 0; inner && i < 3 && !there(); ++i) {
    PostMessageW(inner, WM_KEYDOWN, VK_RIGHT, static_cast<LPARAM>(1 | (scan << 16)));
    PostMessageW(inner, WM_KEYUP, VK_RIGHT, static_cast<LPARAM>(1 | (scan << 16) | 0xC0000000u));
    dlgtest::WaitFor(there, 3000);
  }
  return sheet;
}

// The summary's Encoding tab: the video target's bit rate as the screen
// shows it (a 90 x r/2 cell at the target column, third row).
std::vector<COLORREF> VideoTargetCell(HWND main, const std::string& png) {
  const HWND panel = dlgtest::Find(main, 1228);
  const RECT p = ScreenRect(panel), m = ScreenRect(main);
  const dlgtest::Grab shot = Shot(main, png);
  const int r = (p.bottom - p.top) / 6;
  std::vector<COLORREF> cell;
  for (int y = 3 * r - 2; y < 3 * r + r / 2; ++y)
    for (int x = 85; x < 175; ++x) cell.push_back(shot.At(p.left - m.left + x, p.top - m.top + y));
  return cell;
}

// Exit, the session's changes not saved: the program ends with 0.
void ExitWithoutSaving(const Scrivel& program, HWND main) {
  PostMessageW(main, WM_CLOSE, 0, 0);
  if (const HWND prompt = program.WaitFor(L"Save Session", 30000)) dlgtest::Press(prompt, IDNO);
  EXPECT_EQ(program.Wait(60000), 0);
}

class ScrivelByHand : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* dll : {"Medlark.dll", "KRVideoEncoder.dll", "KRStreamMux.dll", "KRStreamer.dll",
                            "KRFrameGrabber.dll", "Tonquill.dll", "KRPropertiesFile.dll"}) {
      const CommandResult r = RunCommand("regsvr32.exe /s \"" + TestDir() + dll + "\"");
      if (r.exitCode != 0 && problem.empty()) problem = std::string(dll) + " did not register: " + r.output;
    }
    const CommandResult r = RunCommand("regsvr32.exe /s \"" + WindowsPath(CTLVANE_DLL) + "\"");
    if (r.exitCode != 0 && problem.empty()) problem = "Ctlvane did not register: " + r.output;
    CreateDirectoryA(Dir().c_str(), nullptr);
    CreateDirectoryA((Dir() + "elsewhere\\").c_str(), nullptr);
    MakeClip(Dir() + "elsewhere\\hand.avi");
    // Long enough to be still encoding when the user presses Stop: a file
    // encodes as fast as the graph goes, tens of seconds of it per second.
    MakeClip(Dir() + "elsewhere\\long.avi", kLongSeconds);
  }
  void SetUp() override {
    ASSERT_TRUE(problem.empty()) << problem;
    // No stored default profile: the default session is the program's own.
    SetDword(std::wstring(kScrivelKey) + L"Config", L"OverwriteProtection", 0);
  }
};

// A plain start on a machine without capture devices: the program says
// once that there is no video device, offers the sheet with File chosen
// (Devices greyed), and stays alive and answering; Cancel and Exit end it.
TEST_F(ScrivelByHand, PlainStartWithoutDevicesSaysSoOnceAndOffersAFile) {
  Scrivel program("");
  ASSERT_TRUE(program.started);
  const StartWithoutDevices seen = UntilTheSheet(program);
  ASSERT_TRUE(program.Running()) << "Scrivel died on a plain start";
  if (!seen.sheet) ListWindows(program.Id());
  ASSERT_NE(seen.sheet, nullptr) << "no settings sheet";
  for (const auto& [caption, text] : seen.boxes)
    std::printf("box: %s: %s\n", Narrow(caption).c_str(), Narrow(text).c_str());
  ASSERT_EQ(seen.boxes.size(), 1u) << "the missing device is told once";
  EXPECT_EQ(seen.boxes[0].first, L"Video device not available");
  EXPECT_NE(seen.boxes[0].second.find(L"is not available"), std::wstring::npos);
  // The input page offers the file: File chosen, Devices greyed.
  EXPECT_TRUE(dlgtest::WaitFor([&] { return dlgtest::CheckState(seen.sheet, 1102) == BST_CHECKED; }));
  EXPECT_FALSE(dlgtest::Enabled(seen.sheet, 1103));
  EXPECT_TRUE(dlgtest::Enabled(seen.sheet, 1105));
  // On the screen: the sheet drawn, not an empty box.
  const dlgtest::Grab shot = Shot(seen.sheet, "scrivel-hand-start-sheet.png");
  ASSERT_TRUE(shot.Complete());
  EXPECT_GT(Colours(shot), 3u) << "the sheet is not drawn";
  ASSERT_TRUE(dlgtest::Press(seen.sheet, IDCANCEL));
  EXPECT_TRUE(dlgtest::WaitUntilGone(seen.sheet));
  EXPECT_TRUE(dlgtest::WaitFor([&] { return program.Responds(); }, 20000)) << "the window does not answer";
  ASSERT_TRUE(program.Running());
  PostMessageW(program.Main(), WM_CLOSE, 0, 0);
  EXPECT_EQ(program.Wait(30000), 0);
}

// The session a user makes in the sheet (input in another folder, output
// typed in, file output as the sheet saves it) is encoded by Start: every
// source picture reaches the MP4, the first one an I picture, and the sound
// is the source's. Exit after the run asks to save; Yes saves through the
// file dialog and the program ends. The session it saved encodes again
// under -startquit.
TEST_F(ScrivelByHand, SessionMadeInTheSheetEncodesAndExitEnds) {
  const std::string source = Dir() + "elsewhere\\hand.avi", mp4 = Dir() + "hand.mp4";
  const std::string session = Dir() + "hand.krs", again = Dir() + "again.mp4";
  std::remove(mp4.c_str());
  std::remove(session.c_str());
  std::remove(again.c_str());
  SetDword(std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 1);
  {
    Scrivel program("");
    HWND main = nullptr;
    ASSERT_NO_FATAL_FAILURE(SessionByTheSheet(program, source, mp4, main));
    ASSERT_TRUE(dlgtest::WaitFor([&] { return dlgtest::Enabled(main, 1077); }, 20000)) << "Start stays grey";
    ASSERT_TRUE(dlgtest::Press(main, 1077));
    const HWND summary = program.WaitFor(L"Encoding Successful", 90000);
    ASSERT_NE(summary, nullptr) << "the run did not end";
    Shot(main, "scrivel-hand-after-run.png");
    EXPECT_EQ(dlgtest::Text(summary, kSummaryStatus), L"Scrivel has successfully encoded your session.");
    ASSERT_TRUE(dlgtest::Press(summary, IDOK));
    ASSERT_TRUE(dlgtest::WaitUntilGone(summary));
    // Exit: the modified session is offered for saving, Yes opens the
    // file dialog, and the program ends once it has saved.
    PostMessageW(main, WM_CLOSE, 0, 0);
    const HWND prompt = program.WaitFor(L"Save Session", 30000);
    ASSERT_NE(prompt, nullptr) << "no save prompt on Exit";
    ASSERT_TRUE(dlgtest::Press(prompt, IDYES));
    ASSERT_NO_FATAL_FAILURE(ChooseFile(program, L"Save As", session));
    EXPECT_EQ(program.Wait(60000), 0) << "Exit after the run did not end the program";
  }
  const VideoJudgement judged = JudgeVideo(mp4, source, "scrivelhand-window");
  ASSERT_TRUE(judged.ran) << judged.problem;
  const double reference = FfmpegMpeg4Psnr(source, 128, 96, kRate, 18290, 10, "scrivelhand");
  std::printf("window's run: %d pictures, first %c (sync %d), PSNR mean %.2f first %.2f lowest %.2f; ffmpeg %.2f\n",
              judged.frames, judged.firstPicture, judged.firstSampleSync, judged.meanPsnr, judged.firstPsnr,
              judged.minPsnr, reference);
  EXPECT_EQ(judged.frames, kSeconds * kRate);
  EXPECT_TRUE(judged.firstSampleSync);
  EXPECT_EQ(judged.firstPicture, 'I');
  ExpectCloseToSource(judged);
  ExpectTheSourcesSound(mp4, source, "scrivelhand-window");

  // The window's session under -startquit, writing elsewhere this time.
  ASSERT_NE(GetFileAttributesA(session.c_str()), INVALID_FILE_ATTRIBUTES) << "no session saved";
  SetDword(std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 0);
  std::rename(mp4.c_str(), again.c_str());
  Scrivel quit("\"" + session + "\" -startquit");
  ASSERT_TRUE(quit.started);
  EXPECT_EQ(quit.Wait(180000), 0) << "the window's session did not encode under -startquit";
  const VideoJudgement rerun = JudgeVideo(mp4, source, "scrivelhand-startquit");
  ASSERT_TRUE(rerun.ran) << rerun.problem;
  EXPECT_EQ(rerun.frames, kSeconds * kRate);
  EXPECT_TRUE(rerun.firstSampleSync);
  EXPECT_EQ(rerun.firstPicture, 'I');
  ExpectCloseToSource(rerun);
  ExpectTheSourcesSound(mp4, source, "scrivelhand-startquit");
}

// The four buttons follow the view's state, state by state: a session just
// made shows its first picture and then offers Properties, Preview and
// Start; an encoding run and a preview offer Stop alone (a file source
// has no properties to change while it runs); Stop gives the three back.
TEST_F(ScrivelByHand, ButtonsFollowTheRunStateByState) {
  const std::string source = Dir() + "elsewhere\\long.avi", mp4 = Dir() + "buttons.mp4";
  std::remove(mp4.c_str());
  SetDword(std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 0);
  Scrivel program("");
  HWND main = nullptr;
  ASSERT_NO_FATAL_FAILURE(ReadySession(program, source, mp4, main));
  EXPECT_TRUE(dlgtest::WaitFor([&] { return Hint(main) == L"Select Start to begin encoding."; }, 20000))
      << "hint \"" << Narrow(Hint(main)) << "\"";
  Shot(main, "scrivel-hand-buttons-ready.png");

  for (const RunKind& run : {kEncoding, kPreview}) {
    ASSERT_NO_FATAL_FAILURE(StartRun(main, run));
    ExpectButtons(main, "---X", run.name);
    Shot(main, std::string("scrivel-hand-buttons-") + run.name + ".png");
    ASSERT_TRUE(dlgtest::Press(main, kButtonStop));
    ExpectButtons(main, "PVS-", (std::string("stopped after the ") + run.name).c_str(), 30000);
  }

  ExitWithoutSaving(program, main);
}

// Another program listening on 127.0.0.1:`port` (python) until Release or
// five minutes.
class PortHolder {
 public:
  explicit PortHolder(unsigned short port) : stop_(Dir() + "holder-" + std::to_string(port) + ".stop") {
    const std::string ready = Dir() + "holder-" + std::to_string(port) + ".ready",
                      script = Dir() + "holder.py";
    std::remove(ready.c_str());
    std::remove(stop_.c_str());
    FILE* f = std::fopen(script.c_str(), "wb");
    if (!f) return;
    std::fputs(
        "import os, socket, sys, time\n"
        "s = socket.socket()\n"
        "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
        "s.listen(1)\n"
        "open(sys.argv[2], 'w').close()\n"
        "until = time.time() + 300\n"
        "while time.time() < until and not os.path.exists(sys.argv[3]):\n"
        "    time.sleep(0.1)\n",
        f);
    std::fclose(f);
    done_ = StartUnix("/usr/bin/python3 " + UnixPath(script) + " " + std::to_string(port) + " " +
                          UnixPath(ready) + " " + UnixPath(stop_),
                      "holder-" + std::to_string(port), Dir());
    holding = !done_.empty() && WaitForFile(ready, 30000);
  }
  ~PortHolder() { Release(); }
  // The port is free once the holder has ended.
  bool Release() {
    if (done_.empty()) return true;
    std::fclose(std::fopen(stop_.c_str(), "wb"));
    const bool ended = WaitForFile(done_, 30000);
    done_.clear();
    return ended;
  }
  bool holding = false;

 private:
  std::string stop_, done_;
};

// A stream beside the file, on an RTSP port another program holds: Start
// tells at once, in a box that names the port, and the run is over: the
// buttons offer Properties and Start again, and no file is written. (The
// view ignored the control's PortError: no box for 110 s, only Stop
// offered, until the source ran out.) Started again on the held port it
// says so again; on the port set free the stream waits for its player
// until Stop.
TEST_F(ScrivelByHand, AStreamOnABusyPortSaysSoAndOffersStartAgain) {
  const std::string mp4 = Dir() + "busy.mp4";
  std::remove(mp4.c_str());
  SetDword(std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 1);
  const unsigned short port = FreeTcpPort(7100, 7999);
  ASSERT_NE(port, 0);
  PortHolder holder(port);
  ASSERT_TRUE(holder.holding) << "python could not hold port " << port;
  Scrivel program("");
  HWND main = nullptr;
  ASSERT_NO_FATAL_FAILURE(StreamedSession(program, "busy", mp4, port, main));
  ExpectButtons(main, "PVS-", "streamed session loaded");
  const std::string named = "RTSP port " + std::to_string(port) + " could not be opened";
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(testing::Message() << "start " << attempt);
    const DWORD pressed = GetTickCount();
    ASSERT_TRUE(dlgtest::Press(main, kButtonStart));
    const HWND box = program.WaitFor(L"Invalid Properties", 30000);
    if (!box) ListWindows(program.Id());
    ASSERT_NE(box, nullptr) << "no box; buttons " << Buttons(main) << ", hint \"" << Narrow(Hint(main))
                            << "\"";
    const std::string text = Narrow(dlgtest::MessageText(box));
    std::printf("start %d: box after %lu ms: %s\n", attempt,
                static_cast<unsigned long>(GetTickCount() - pressed), text.c_str());
    EXPECT_NE(text.find(named), std::string::npos) << text;
    EXPECT_EQ(Buttons(main), "PVS-") << "while the box stands";
    if (attempt == 1) Shot(box, "scrivel-hand-busy-port.png");
    ASSERT_TRUE(dlgtest::Press(box, IDOK));
    ASSERT_TRUE(dlgtest::WaitUntilGone(box));
    ExpectButtons(main, "PVS-", "after the box");
    EXPECT_EQ(Hint(main), L"Select Start to begin encoding.");
    EXPECT_TRUE(WindowsOf(program.Id(), L"").empty()) << "a box beside it (an end-of-run summary?)";
    EXPECT_EQ(GetFileAttributesA(mp4.c_str()), INVALID_FILE_ATTRIBUTES)
        << "a file of a run that never streamed";
  }

  // The port set free: the stream listens for its player, no box, until Stop.
  ASSERT_TRUE(holder.Release());
  ASSERT_NO_FATAL_FAILURE(StartRun(main, kEncoding));
  ExpectButtons(main, "---X", "streaming");
  Sleep(2000);
  for (HWND w : WindowsOf(program.Id(), L""))
    ADD_FAILURE() << "on a free port: " << Narrow(dlgtest::Text(w)) << ": "
                  << Narrow(dlgtest::MessageText(w));
  ASSERT_TRUE(dlgtest::Press(main, kButtonStop));
  SetDword(std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 0);
  // The end-of-run summary of the stopped stream.
  if (const HWND summary = program.WaitFor(L"", 15000)) {
    std::printf("after Stop: %s\n", Narrow(dlgtest::Text(summary)).c_str());
    dlgtest::Press(summary, IDOK);
    dlgtest::WaitUntilGone(summary);
  }
  ExpectButtons(main, "PVS-", "stream stopped", 30000);
  ExitWithoutSaving(program, main);
}

// A recording beside a stream replaces the file at its name as a file run
// does, and with the warning on it asks first as a file run does (a player
// that came and left at once put one silent picture in place of an older
// recording, unasked): No keeps the older file byte for byte and offers
// the output page, Yes streams.
TEST_F(ScrivelByHand, AStreamsRecordingAsksBeforeItReplacesAnOlderFile) {
  const std::string mp4 = Dir() + "asked.mp4";
  std::remove(mp4.c_str());
  SetDword(std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 1);
  SetDword(std::wstring(kScrivelKey) + L"Config", L"OverwriteProtection", 1);
  const unsigned short port = FreeTcpPort(7100, 7999);
  ASSERT_NE(port, 0);
  Scrivel program("");
  HWND main = nullptr;
  ASSERT_NO_FATAL_FAILURE(StreamedSession(program, "asked", mp4, port, main));
  ExpectButtons(main, "PVS-", "streamed session loaded");
  const std::string older = "an older recording at the output's name";
  FILE* file = std::fopen(mp4.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(older.data(), 1, older.size(), file);
  std::fclose(file);
  for (const int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer == IDNO ? "No" : "Yes");
    ASSERT_TRUE(dlgtest::Press(main, kButtonStart));
    const HWND question = program.WaitFor(L"File Already Exists", 30000);
    if (!question) ListWindows(program.Id());
    ASSERT_NE(question, nullptr) << "not asked; buttons " << Buttons(main);
    const std::string text = Narrow(dlgtest::MessageText(question));
    std::printf("asked: %s\n", text.c_str());
    EXPECT_NE(text.find("asked.mp4 already exists. Do you want to overwrite it?"), std::string::npos) << text;
    EXPECT_EQ(Buttons(main).back(), '-') << "streaming while it asks";
    ASSERT_TRUE(dlgtest::Press(question, answer));
    ASSERT_TRUE(dlgtest::WaitUntilGone(question));
    if (answer == IDNO) {
      const HWND sheet = program.WaitFor(L"Clip Properties", 30000);
      ASSERT_NE(sheet, nullptr) << "the output page is not offered";
      ASSERT_TRUE(dlgtest::Press(sheet, IDCANCEL));
      ASSERT_TRUE(dlgtest::WaitUntilGone(sheet));
      ExpectButtons(main, "PVS-", "declined");
      EXPECT_EQ(ReadWholeFile(mp4), older) << "declined, the older recording was replaced";
      continue;
    }
    ExpectButtons(main, "---X", "streaming");
    Sleep(2000);
    ASSERT_TRUE(dlgtest::Press(main, kButtonStop));
    const HWND summary = program.WaitFor(L"Encoding Successful", 60000);
    ASSERT_NE(summary, nullptr) << "no end-of-run summary";
    EXPECT_EQ(dlgtest::Text(summary, kSummaryReach), L"No player connected: nothing was streamed or recorded.");
    ASSERT_TRUE(dlgtest::Press(summary, IDOK));
    ASSERT_TRUE(dlgtest::WaitUntilGone(summary));
    ExpectButtons(main, "PVS-", "stream stopped", 30000);
    EXPECT_EQ(ReadWholeFile(mp4), older) << "nobody played, yet the older recording was replaced";
  }
  SetDword(std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 0);
  SetDword(std::wstring(kScrivelKey) + L"Config", L"OverwriteProtection", 0);
  ExitWithoutSaving(program, main);
}

// A stream beside a file, stopped by hand with the end-of-run summary on:
// the box calls it stopped and tells what reached a player and the file.
// With a player its size and time are the recording's, as ffprobe and the
// file system read it (it said 78 KB and 00:00:00 for 89,349 bytes and
// 8.87 s); with nobody playing nothing went out, and it says so (it said
// "successfully encoded" and 0 KB), and an older recording at the output's
// name stands (an empty one of 2,625 bytes took its place).
TEST_F(ScrivelByHand, AStreamStoppedByHandTellsWhatWasStreamedAndRecorded) {
  const std::string mp4 = Dir() + "streamed.mp4";
  SetDword(std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 1);
  const unsigned short port = FreeTcpPort(7100, 7999);
  ASSERT_NE(port, 0);
  Scrivel program("");
  HWND main = nullptr;
  ASSERT_NO_FATAL_FAILURE(StreamedSession(program, "streamed", mp4, port, main));
  struct Case {
    const char* what;
    bool player;
  } const cases[] = {{"a player plays", true}, {"nobody plays", false}};
  const std::string older = "an older recording at the output's name";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(mp4.c_str());
    if (!c.player) {
      FILE* file = std::fopen(mp4.c_str(), "wb");
      ASSERT_NE(file, nullptr);
      std::fwrite(older.data(), 1, older.size(), file);
      std::fclose(file);
    }
    ASSERT_NO_FATAL_FAILURE(StartRun(main, kEncoding));
    ExpectButtons(main, "---X", "streaming");
    std::string done;
    const std::string out = Dir() + "streamed-client";
    if (c.player) {
      CreateDirectoryA(out.c_str(), nullptr);
      std::remove((out + "\\result.json").c_str());
      done = StartUnix("/usr/bin/python3 " + std::string(SUITE_SOURCE_DIR) + "/Flumera/tests/rtsp_client.py receive " +
                           "rtsp://127.0.0.1:" + std::to_string(port) + "/live --out " + UnixPath(out) +
                           " --timeout 90 --ffmpeg",
                       "scrivelhand-stream-client");
      ASSERT_FALSE(done.empty());
    }
    Sleep(c.player ? 8000 : 3000);
    ASSERT_TRUE(dlgtest::Press(main, kButtonStop));
    const HWND summary = program.WaitFor(L"Encoding Successful", 60000);
    ASSERT_NE(summary, nullptr) << "no end-of-run summary";
    const std::wstring status = dlgtest::Text(summary, kSummaryStatus), reach = dlgtest::Text(summary, kSummaryReach);
    const std::wstring size = dlgtest::Text(summary, 1176), time = dlgtest::Text(summary, 1174);
    std::printf("%s: \"%s\" \"%s\" %s %s\n", c.what, Narrow(status).c_str(), Narrow(reach).c_str(),
                Narrow(size).c_str(), Narrow(time).c_str());
    EXPECT_EQ(status, L"Encoding Stopped");
    if (c.player) {
      EXPECT_TRUE(WaitForFile(done, 60000)) << "the player ends with the stream";
      const std::string result = ReadWholeFile(out + "\\result.json");
      std::printf("player: %s\n", result.c_str());
      EXPECT_NE(result.find("\"video_decodes\": true"), std::string::npos) << "the player got pictures";
      EXPECT_EQ(reach, L"");
      // Under the box the recording is whole: the box's figures are its.
      WIN32_FILE_ATTRIBUTE_DATA file = {};
      ASSERT_TRUE(GetFileAttributesExA(mp4.c_str(), GetFileExInfoStandard, &file)) << "no recording";
      const std::string video = UnixPath(mp4 + ".video.mp4");
      const Ran probe = RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -i " + UnixPath(mp4) + " -map 0:v -c copy " +
                                    video + " && /usr/bin/ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                    video,
                                "scrivelhand-streamed-probe");
      ASSERT_EQ(probe.exitCode, 0) << probe.output;
      const double seconds = std::atof(probe.output.c_str());
      int h = -1, m = -1, sec = -1;
      ASSERT_EQ(std::swscanf(time.c_str(), L"%d:%d:%d", &h, &m, &sec), 3) << Narrow(time);
      std::printf("recording: %.3f s of video, %lu bytes\n", seconds, static_cast<unsigned long>(file.nFileSizeLow));
      EXPECT_GT(seconds, 2.0) << "the player had seconds of it";
      EXPECT_NEAR(h * 3600 + m * 60 + sec, seconds, 1.0) << "the summary's time is the recording's";
      EXPECT_EQ(std::wcstol(size.c_str(), nullptr, 10), static_cast<long>(file.nFileSizeLow / 1024))
          << "the summary's size is the recording's";
    } else {
      EXPECT_EQ(reach, L"No player connected: nothing was streamed or recorded.");
      EXPECT_EQ(size, L"0 KB");
      EXPECT_EQ(time, L"00:00:00");
      EXPECT_EQ(ReadWholeFile(mp4), older) << "the older recording was replaced";
    }
    ASSERT_TRUE(dlgtest::Press(summary, IDOK));
    ASSERT_TRUE(dlgtest::WaitUntilGone(summary));
    ExpectButtons(main, "PVS-", "stream stopped", 30000);
  }
  SetDword(std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 0);
  ExitWithoutSaving(program, main);
}

// A run the user stops with the end-of-run summary on: its time and size
// are what the written file holds, as ffprobe and the file system read it.
// (They were the control's last figures, read while the file source ran at
// full speed: "00:01:49, 335 KB" for a file of 113.7 s and 426 KB of
// samples.) Beside the summary Start is offered and Stop grey.
TEST_F(ScrivelByHand, AStopByHandShowsWhatTheFileHolds) {
  const std::string source = Dir() + "elsewhere\\long.avi", mp4 = Dir() + "stopped.mp4";
  std::remove(mp4.c_str());
  SetDword(std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 1);
  Scrivel program("");
  HWND main = nullptr;
  ASSERT_NO_FATAL_FAILURE(ReadySession(program, source, mp4, main));
  ASSERT_NO_FATAL_FAILURE(StartRun(main, kEncoding));
  // Tens of seconds of source by then.
  Sleep(3000);
  ASSERT_TRUE(dlgtest::Press(main, kButtonStop));
  const HWND summary = program.WaitFor(L"Encoding Successful", 90000);
  SetDword(std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 0);
  ASSERT_NE(summary, nullptr) << "no end-of-run summary";
  const std::wstring size = dlgtest::Text(summary, 1176), time = dlgtest::Text(summary, 1174);
  std::printf("summary: %s, %s; buttons %s\n", Narrow(time).c_str(), Narrow(size).c_str(), Buttons(main).c_str());
  EXPECT_EQ(Buttons(main), "PVS-") << "beside the summary";
  ASSERT_TRUE(dlgtest::Press(summary, IDOK));
  ASSERT_TRUE(dlgtest::WaitUntilGone(summary));
  ExitWithoutSaving(program, main);

  WIN32_FILE_ATTRIBUTE_DATA file = {};
  ASSERT_TRUE(GetFileAttributesExA(mp4.c_str(), GetFileExInfoStandard, &file)) << "no MP4 file";
  // ffprobe refuses the suite's AMR object type: the video is copied out.
  const std::string video = UnixPath(mp4 + ".video.mp4");
  const Ran probe = RunUnix("/usr/bin/ffmpeg -nostdin -v error -y -i " + UnixPath(mp4) + " -map 0:v -c copy " + video +
                                " && /usr/bin/ffprobe -v error -show_entries format=duration -of csv=p=0 " + video,
                            "scrivelhand-stopped-probe");
  ASSERT_EQ(probe.exitCode, 0) << probe.output;
  const double seconds = std::atof(probe.output.c_str());
  int h = -1, m = -1, s = -1;
  ASSERT_EQ(std::swscanf(time.c_str(), L"%d:%d:%d", &h, &m, &s), 3) << Narrow(time);
  const long kbytes = std::wcstol(size.c_str(), nullptr, 10);
  std::printf("file: %.3f s of video, %lu bytes\n", seconds, static_cast<unsigned long>(file.nFileSizeLow));
  EXPECT_GT(seconds, 10.0) << "stopped before it had run";
  EXPECT_LT(seconds, kLongSeconds - 10.0) << "the run ended by itself";
  EXPECT_NEAR(h * 3600 + m * 60 + s, seconds, 1.0) << "the summary's time is the file's";
  EXPECT_EQ(kbytes, static_cast<long>(file.nFileSizeLow / 1024)) << "the summary's size is the file's";
}

// The screen under `area` as it stands now, read at once (a grab by
// ffmpeg comes hundreds of milliseconds later, time for a picture to be
// drawn again).
dlgtest::Grab ScreenNow(const RECT& area) {
  dlgtest::Grab g;
  g.width = area.right - area.left;
  g.height = area.bottom - area.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = g.width;
  info.bmiHeader.biHeight = -g.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap) {
    const HGDIOBJ was = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, g.width, g.height, screen, area.left, area.top, SRCCOPY);
    GdiFlush();
    const auto* bgra = static_cast<const uint8_t*>(bits);
    for (int i = 0; i < g.width * g.height; ++i)
      g.rgb += {char(bgra[i * 4 + 2]), char(bgra[i * 4 + 1]), char(bgra[i * 4])};
    SelectObject(memory, was);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return g;
}

// A preview and an encoding run of the long source: the bar and the time
// grow from nothing with the run (the control's estimate of the time left
// made them start full and empty), and the preview shows the source's
// pictures in the video area, not an empty box, and keeps showing them when
// the window is painted again (the area's own painting covered the picture
// with the control's colour until the next one came: 10 of 40 reads right
// after a repaint). The preview plays at the clock's pace, the encoding as
// fast as the graph goes: both start low. Each step waits for what it
// needs, within a bound: a loaded machine starts the graph late.
TEST_F(ScrivelByHand, RunsShowTheSourceAndTheirTimeGrows) {
  const std::string source = Dir() + "elsewhere\\long.avi", mp4 = Dir() + "grows.mp4";
  std::remove(mp4.c_str());
  SetDword(std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 0);
  const std::vector<std::string> pictures = SourcePictures(source);
  ASSERT_EQ(pictures.size(), size_t(kLongSeconds * kRate));
  Scrivel program("");
  HWND main = nullptr;
  ASSERT_NO_FATAL_FAILURE(ReadySession(program, source, mp4, main));
  const HWND bar = dlgtest::Find(main, kProgressBarId), site = dlgtest::Find(main, kControlId);
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(site, nullptr);
  auto position = [&] { return static_cast<LONG>(SendMessageW(bar, PBM_GETPOS, 0, 0)); };
  constexpr DWORD kBound = 60000;
  for (const auto& [run, picture] : {std::pair{kPreview, true}, std::pair{kEncoding, false}}) {
    SCOPED_TRACE(run.name);
    ASSERT_NO_FATAL_FAILURE(StartRun(main, run));
    const std::string png = std::string("scrivel-hand-") + run.name;
    if (picture) {
      // The first picture comes: the video area shows one of the source's
      // pictures as ffmpeg decodes it.
      const RECT m = ScreenRect(main), area = ScreenRect(site);
      double psnr = 0;
      const DWORD asked = GetTickCount();
      dlgtest::WaitFor(
          [&] {
            const dlgtest::Grab shot = Shot(main, "scrivel-hand-preview-picture.png");
            psnr = BestPsnr(shot, area.left - m.left, area.top - m.top, pictures);
            return psnr > 25.0;
          },
          kBound);
      std::printf("preview picture: PSNR %.2f dB against the closest source picture, %lu ms after the hint\n", psnr,
                  static_cast<unsigned long>(GetTickCount() - asked));
      EXPECT_GT(psnr, 25.0) << "the video area does not show the source";
    }
    // Early in the run: the bar has left its start.
    ASSERT_TRUE(dlgtest::WaitFor([&] { return position() > 0; }, kBound)) << "the bar does not move";
    const LONG range = static_cast<LONG>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
    const LONG early = position();
    const double earlyShare = FilledShare(main, bar, png + "-early.png");
    // Later: the bar has grown on the screen.
    double laterShare = earlyShare;
    dlgtest::WaitFor(
        [&] {
          Sleep(1000);
          laterShare = FilledShare(main, bar, png + "-later.png");
          return laterShare > earlyShare;
        },
        kBound);
    const LONG later = position();
    std::printf("%s: position %ld then %ld of %ld; on the screen %.2f then %.2f filled\n", run.name, early, later,
                range, earlyShare, laterShare);
    EXPECT_EQ(range, kLongSeconds);
    EXPECT_LE(early, kLongSeconds / 4) << "the bar starts near its start";
    EXPECT_GT(later, early) << "the bar grows";
    EXPECT_GE(earlyShare, 0) << "the bar is not drawn in the view's colours";
    EXPECT_LT(earlyShare, 0.3);
    EXPECT_GT(laterShare, earlyShare);
    if (picture) {
      // The window painted again keeps the picture: read at once after each
      // repaint, the area shows a source picture every time.
      int covered = 0;
      double worst = 99;
      for (int i = 0; i < 12; ++i) {
        dlgtest::PaintNow(main);
        const double psnr = BestPsnr(ScreenNow(ScreenRect(site)), 0, 0, pictures);
        worst = std::min(worst, psnr);
        covered += psnr <= 25.0;
      }
      std::printf("preview after repaints: lowest PSNR %.2f dB, %d of 12 not the source\n", worst, covered);
      EXPECT_EQ(covered, 0) << "a repaint hides the picture";
    }
    ASSERT_TRUE(dlgtest::Press(main, kButtonStop));
    ExpectButtons(main, "PVS-", "stopped", 30000);
  }
  ExitWithoutSaving(program, main);
}

// A session loaded from a file shows its own figures at once: the Setting
// page's bit rate and the summary's target agree with the session before
// any OK (a one-layer session left the earlier session's rate in the
// second layer, which the Setting page showed until its OK replaced it).
TEST_F(ScrivelByHand, ALoadedSessionShowsItsOwnFigures) {
  const std::string source = Dir() + "elsewhere\\hand.avi", mp4 = Dir() + "figures.mp4";
  const std::string first = Dir() + "figures-first.krs", amr = Dir() + "figures-amr.krs";
  SetDword(std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 0);
  Scrivel program("");
  HWND main = nullptr;
  ASSERT_NO_FATAL_FAILURE(ReadySession(program, source, mp4, main));
  const std::vector<COLORREF> before = VideoTargetCell(main, "scrivel-hand-figures-default.png");
  ASSERT_NO_FATAL_FAILURE(SaveSessionAs(program, main, first));
  // The same session as the sheet saves it with AMR at 12.2 kbit/s: the
  // video's share of 23040 bit/s is then 10840.
  ASSERT_NO_FATAL_FAILURE(EditSession(first, amr,
                                      {{"EncAudio_GSMAMRBitRate=4750", "EncAudio_GSMAMRBitRate=12200"},
                                       {"EncVideo_BitrateLayer0=18290", "EncVideo_BitrateLayer0=10840"}}));
  ASSERT_NO_FATAL_FAILURE(OpenSession(program, main, amr));
  ExpectButtons(main, "PVS-", "session loaded");
  const std::vector<COLORREF> loaded = VideoTargetCell(main, "scrivel-hand-figures-loaded.png");
  EXPECT_NE(loaded, before) << "the summary still shows the earlier session's target";

  const HWND sheet = SheetOnEmbeddedPage(program, main, 1109);
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(dlgtest::WaitFor([&] {
    HWND rate = dlgtest::Find(sheet, 1109);
    return rate && IsWindowVisible(rate);
  })) << "the Setting page did not come";
  Shot(sheet, "scrivel-hand-figures-setting-page.png");
  EXPECT_EQ(dlgtest::Text(sheet, 1109), L"10840");
  ASSERT_TRUE(dlgtest::Press(sheet, IDOK));
  ASSERT_TRUE(dlgtest::WaitUntilGone(sheet));
  Sleep(1000);
  // The sheet's OK fits the rates to the bandwidth: nothing to change here.
  EXPECT_EQ(VideoTargetCell(main, "scrivel-hand-figures-after-ok.png"), loaded);

  ExitWithoutSaving(program, main);
}

// The band's time read-out as the screen shows it (the right end of the
// view's top band, where the view draws it).
std::vector<COLORREF> TimeReadOut(HWND main, const std::string& png) {
  const HWND view = GetParent(dlgtest::Find(main, kControlId));
  const RECT m = ScreenRect(main), v = ScreenRect(view);
  const dlgtest::Grab shot = Shot(main, png);
  std::vector<COLORREF> ink;
  for (int y = 2; y < 38; ++y)
    for (int x = v.right - 202; x < v.right - 12; ++x) ink.push_back(shot.At(x - m.left, y + v.top - m.top));
  return ink;
}

// Where the video area shows the view's own background, as the screen
// shows it: its centre and its four corners. Empty when all do.
std::string VideoAreaNotBackground(HWND main, const std::string& png) {
  const RECT m = ScreenRect(main), a = ScreenRect(dlgtest::Find(main, kControlId));
  const dlgtest::Grab shot = Shot(main, png);
  const POINT points[] = {{(a.left + a.right) / 2, (a.top + a.bottom) / 2}, {a.left + 3, a.top + 3},
                          {a.right - 4, a.top + 3}, {a.left + 3, a.bottom - 4}, {a.right - 4, a.bottom - 4}};
  std::string unlike;
  for (const POINT& p : points) {
    const COLORREF c = shot.At(p.x - m.left, p.y - m.top);
    if (!dlgtest::Near(c, kViewBackground)) {
      char text[64];
      std::snprintf(text, sizeof text, " (%ld,%ld) is %06lx", p.x - a.left, p.y - a.top, static_cast<unsigned long>(c));
      unlike += text;
    }
  }
  return unlike;
}

bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// What a person sees around a session: the settings sheet as large as its
// pages (the Profile page holding its embedded sheet and its buttons), the
// output file chosen in a dialog for saving, the video area part of the
// panel wherever it shows no picture (before a run, after one, after the
// sheet's OK), and Options naming the default for a session that names no
// profile.
TEST_F(ScrivelByHand, TheWindowLooksFinished) {
  const std::string source = Dir() + "elsewhere\\hand.avi", mp4 = Dir() + "look.mp4";
  const std::string saved = Dir() + "look.krs", unnamed = Dir() + "look-unnamed.krs";
  SetDword(std::wstring(kScrivelKey) + L"Config", L"EncodingStatus", 0);
  Scrivel program("");
  ASSERT_TRUE(program.started);
  const HWND sheet = UntilTheSheet(program).sheet;
  ASSERT_NE(sheet, nullptr) << "no settings sheet";
  // Pages of 330 x 250 dialog units (495 x 406 pixels in the dialog font)
  // with the tab row, the buttons and the margins around them.
  const RECT whole = ScreenRect(sheet);
  std::printf("sheet: %ld x %ld\n", whole.right - whole.left, whole.bottom - whole.top);
  EXPECT_LE(whole.right - whole.left, 560);
  EXPECT_LE(whole.bottom - whole.top, 540);
  ASSERT_TRUE(dlgtest::Press(sheet, 1102));
  ASSERT_TRUE(dlgtest::Type(sheet, 1105, Wide(source)));
  const HWND tabs = FindWindowExW(sheet, nullptr, WC_TABCONTROLW, nullptr);
  ASSERT_TRUE(dlgtest::Focus(sheet, GetDlgCtrlID(tabs)));
  for (int i = 0; i < 2; ++i) dlgtest::Key(sheet, VK_RIGHT);
  ASSERT_TRUE(dlgtest::WaitFor([&] {
    HWND save = dlgtest::Find(sheet, 1003);
    return save && IsWindowVisible(save);
  })) << "the Profile page did not come";
  Shot(sheet, "scrivel-hand-look-profile-page.png");
  const HWND page = GetParent(dlgtest::Find(sheet, 1003));
  const RECT pageRect = ScreenRect(page);
  EXPECT_TRUE(Inside(ScreenRect(dlgtest::Find(sheet, 1003)), pageRect)) << "Save is cut off";
  const HWND embedded = dlgtest::Find(sheet, 1300);
  ASSERT_NE(embedded, nullptr);
  const RECT innerTabs = ScreenRect(FindWindowExW(embedded, nullptr, WC_TABCONTROLW, nullptr));
  EXPECT_TRUE(Inside(innerTabs, pageRect)) << "the embedded sheet's tabs are cut off";
  // The embedded sheet fills the page: no field below it.
  EXPECT_GE(innerTabs.bottom, pageRect.bottom - 40);

  dlgtest::Key(sheet, VK_RIGHT);
  ASSERT_TRUE(dlgtest::WaitFor([&] {
    HWND path = dlgtest::Find(sheet, 1007);
    return path && IsWindowVisible(path);
  })) << "the Output page did not come";
  ASSERT_TRUE(dlgtest::Press(sheet, 1097));
  ASSERT_TRUE(dlgtest::Press(sheet, 1053));
  const HWND files = program.WaitFor(L"Save As", 20000);
  if (!files) ListWindows(program.Id());
  ASSERT_NE(files, nullptr) << "the output file is not chosen in a dialog for saving";
  EXPECT_NE(dlgtest::Text(files, IDOK), L"&Open");
  Shot(files, "scrivel-hand-look-output-file.png");
  ASSERT_TRUE(dlgtest::Press(files, IDCANCEL));
  ASSERT_TRUE(dlgtest::WaitUntilGone(files));
  ASSERT_TRUE(dlgtest::Type(sheet, 1007, Wide(mp4)));
  ASSERT_TRUE(dlgtest::Press(sheet, IDOK));
  ASSERT_TRUE(dlgtest::WaitUntilGone(sheet)) << "the sheet did not take the settings";
  const HWND main = program.Main();
  ASSERT_NE(main, nullptr);
  ExpectButtons(main, "PVS-", "session ready");
  EXPECT_EQ(VideoAreaNotBackground(main, "scrivel-hand-look-ready.png"), "") << "before any run";
  const std::vector<COLORREF> noTime = TimeReadOut(main, "scrivel-hand-look-ready.png");

  ASSERT_NO_FATAL_FAILURE(StartRun(main, kPreview));
  Sleep(2000);
  ASSERT_TRUE(dlgtest::Press(main, kButtonStop));
  ExpectButtons(main, "PVS-", "stopped", 30000);
  EXPECT_EQ(VideoAreaNotBackground(main, "scrivel-hand-look-stopped.png"), "") << "after a preview";

  PostMessageW(main, WM_COMMAND, kCmdProperties, 0);
  const HWND again = program.WaitFor(L"Clip Properties", 20000);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(dlgtest::Press(again, IDOK));
  ASSERT_TRUE(dlgtest::WaitUntilGone(again));
  ExpectButtons(main, "PVS-", "after the sheet's OK");
  EXPECT_EQ(VideoAreaNotBackground(main, "scrivel-hand-look-after-ok.png"), "") << "after the sheet's OK";
  // The session shown again reads no time of the preview before it.
  EXPECT_EQ(TimeReadOut(main, "scrivel-hand-look-after-ok.png"), noTime) << "an earlier run's time";

  // A session as a host saves it through the control: no profile name.
  ASSERT_NO_FATAL_FAILURE(SaveSessionAs(program, main, saved));
  ASSERT_NO_FATAL_FAILURE(
      EditSession(saved, unnamed, {{"UserStatus_ProfileName=Original Default", "UserStatus_ProfileName="}}));
  ASSERT_NO_FATAL_FAILURE(OpenSession(program, main, unnamed));
  PostMessageW(main, WM_COMMAND, kCmdOptions, 0);
  const HWND options = program.WaitFor(L"Options", 20000);
  ASSERT_NE(options, nullptr);
  Shot(options, "scrivel-hand-look-options.png");
  EXPECT_EQ(dlgtest::Text(options, 1162), L"Use this default profile: Original Default");
  EXPECT_FALSE(dlgtest::Enabled(options, 1168)) << "Reset to the default in use";
  ASSERT_TRUE(dlgtest::Press(options, IDCANCEL));
  ASSERT_TRUE(dlgtest::WaitUntilGone(options));

  ExitWithoutSaving(program, main);
}

}  // namespace
