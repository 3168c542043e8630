// The player program itself: `Orlomer.exe clip.mp4 -X` plays a clip our
// writer recorded (ffmpeg-made MPEG-4 video with AAC or with speech coded
// by our AMR encoder, or H.263 video with AAC) to its end and closes. Judged from outside, as a user
// would see it: the instrumentation log shows "Playing" and then the end
// state, the stand-in decoder's frame log holds exactly the audio packets
// ffmpeg's demuxer lists, and screenshots of the video area that ffmpeg
// grabs from the display each equal one picture of our decoder and
// converter, the one due at that moment. The clips are made before this
// runs by tests/make_program_clips.sh.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "expected_pictures.h"
#include "gdi_read_back.h"
#include "help_view.h"
#include "player_controller.h"
#include "player_context.h"
#include "player_engine.h"
#include "shell/main_window.h"
#include "shell/shell_services.h"
#include "shell/skin_controls.h"
#include "shell/skin_window.h"
#include "shell/startup.h"
#include "standard_parts.h"
#include "packet_list.h"
#include "shell/portable/settings_values.h"
#include "shell/settings_store.h"
#include "shell_test_support.h"

using source_test::Adler32Combine;
using source_test::Packet;

namespace {

std::string ClipDir() { return PROGRAM_CLIPS; }

// "Z:\\..." for a path of the host.
std::wstring WindowsPath(const std::string& unixPath) {
  std::wstring out = L"Z:";
  for (char c : unixPath) out += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return out;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// The text of a log line after its "MM/DD hh:mm:ss:mmm " prefix.
std::string LogText(const std::string& line) { return line.size() > 19 ? line.substr(19) : std::string(); }

// Milliseconds of the day in a log line's prefix.
int64_t LogTimeOfDay(const std::string& line) {
  unsigned mo = 0, d = 0, h = 0, m = 0, s = 0, ms = 0;
  if (std::sscanf(line.c_str(), "%u/%u %u:%u:%u:%u", &mo, &d, &h, &m, &s, &ms) != 6) return -1;
  return ((int64_t(h) * 60 + m) * 60 + s) * 1000 + ms;
}

// Index of the first line at or after `from` whose text starts with text.
size_t Find(const std::vector<std::string>& lines, const std::string& text, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i)
    if (LogText(lines[i]).rfind(text, 0) == 0) return i;
  return std::string::npos;
}

struct LogFrame {
  uint32_t t = 0, len = 0, n = 0, hash = 0;
};

// The stand-in decoder's groups must be the packets, in order, every one.
void CheckFramesEqualPackets(const std::string& log, const std::string& packetList) {
  std::ifstream in(packetList);
  ASSERT_TRUE(in) << packetList;
  const std::vector<Packet> packets = source_test::ParseFrameCrc(in);
  ASSERT_GT(packets.size(), 50u);
  size_t next = 0;
  int groups = 0;
  for (const std::string& line : Lines(log)) {
    if (line.rfind("frame ", 0) != 0) continue;
    LogFrame f;
    unsigned buffer = 0, status = 0;
    char head[32] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "frame buffer=%u status=%u t=%u len=%u n=%u head=%31s hash=%x", &buffer,
                          &status, &f.t, &f.len, &f.n, head, &f.hash),
              7)
        << line;
    ASSERT_LE(next + f.n, packets.size());
    EXPECT_EQ(int64_t(f.t), packets[next].pts - packets[0].pts) << "group at packet " << next;
    uint64_t bytes = 0;
    uint32_t hash = 1;
    for (uint32_t i = 0; i < f.n; ++i, ++next) {
      hash = Adler32Combine(hash, packets[next].adler, packets[next].size);
      bytes += packets[next].size;
    }
    EXPECT_EQ(f.len, 1 + f.n + bytes) << "group ending at packet " << next;
    EXPECT_EQ(f.hash, hash) << "group ending at packet " << next;
    ++groups;
  }
  EXPECT_EQ(next, packets.size()) << "packets the decoder never received";
  std::printf("decoder log: %d groups hold all %zu packets ffmpeg lists\n", groups, packets.size());
}

// Peak signal-to-noise ratio of two pictures of equal size, in dB.
double Psnr(const e2e::Bytes& a, const e2e::Bytes& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// Plays the clip `name` recorded from the video elementary stream `stream`
// (in the clips' folder) of width x height pictures to its end. With
// `peerDecode`, the base name of ffmpeg's own decode of that stream (.bgr:
// 24-bit rows; .yuv: 4:2:0 planes), each screenshot is also judged against
// it: near to the picture of its time, nearer than to that one's neighbours,
// and on average within 1 dB of ffmpeg's planes put through our own
// converter (which leaves out what the two converters do differently).
void PlayAndCheck(const std::string& name, const std::string& stream = "video.m4v",
                  const std::string& peerDecode = "", int width = 176, int height = 144) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr) << "no X display";
  const std::string dir = ClipDir();
  const std::string clip = dir + "/" + name + ".mp4";
  ASSERT_NE(GetFileAttributesA(clip.c_str()), INVALID_FILE_ATTRIBUTES) << clip << " (made by make_program_clips.sh)";
  const std::string decoderLog = dir + "/" + name + ".decoder.log";
  const std::string playerLog = dir + "/" + name + ".player.log";
  std::remove(decoderLog.c_str());
  std::remove(playerLog.c_str());
  const std::vector<e2e::Picture> expected = e2e::ExpectedPictures(dir + "/" + stream, 15);
  ASSERT_EQ(expected.size(), 75u);
  const size_t area = size_t(width) * height, shotSize = area * 3;
  std::vector<e2e::Bytes> peer, peerOurs;
  if (!peerDecode.empty()) {
    const auto pictures = [&](const std::string& file, size_t size) {
      std::ifstream in(dir + "/" + file, std::ios::binary);
      const e2e::Bytes all{std::istreambuf_iterator<char>(in), {}};
      std::vector<e2e::Bytes> out;
      for (size_t at = 0; at + size <= all.size(); at += size)
        out.emplace_back(all.begin() + ptrdiff_t(at), all.begin() + ptrdiff_t(at + size));
      return out;
    };
    peer = pictures(peerDecode + ".bgr", shotSize);
    for (const e2e::Bytes& yuv : pictures(peerDecode + ".yuv", area * 3 / 2)) {
      const uint8_t* planes[3] = {yuv.data(), yuv.data() + area, yuv.data() + area + area / 4};
      peerOurs.push_back(e2e::ToBgr(planes, width, height, width, height));
    }
    ASSERT_EQ(peer.size(), expected.size()) << peerDecode;
    ASSERT_EQ(peerOurs.size(), expected.size()) << peerDecode;
  }

  // A fresh player key: the data folder defaults to the program's, and the
  // instrumentation log takes the place of message boxes.
  DeletePlayerKeys();
  ASSERT_TRUE(WriteSettingStringById(GetModuleHandleW(nullptr), shell::kInstrumentTesting,
                                     WindowsPath(playerLog).c_str()));
  SetEnvironmentVariableA("STAND_IN_DECODER_LOG", decoderLog.c_str());
  Program program(L"\"" + WindowsPath(clip) + L"\" -X");
  SetEnvironmentVariableA("STAND_IN_DECODER_LOG", nullptr);
  ASSERT_TRUE(program.started);

  HWND window = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (window = FindWindowW(L"Orlomer", nullptr)) != nullptr; }, 15000));
  ASSERT_TRUE(WaitFor([&] { return Find(Lines(playerLog), "Status Playing") != std::string::npos; }, 15000))
      << "no \"Playing\" in the player's log";
  // Past the start, where the clock may still be re-anchored to the audio.
  Sleep(1500);
  HWND video = GetDlgItem(window, 501);
  ASSERT_NE(video, nullptr);
  POINT origin = {0, 0};
  ClientToScreen(video, &origin);
  const int grabs = 6;
  const std::string grab = dir + "/" + name + ".grab";
  const std::string grabLog = grab + ".log";
  RECT area501 = {};
  GetClientRect(video, &area501);
  EXPECT_EQ(area501.right, width) << "the video area's width";
  EXPECT_EQ(area501.bottom, height) << "the video area's height";
  e2e::HostCommand grabber(
      e2e::ScreenGrabCommand(display, origin.x, origin.y, 4, grabs, grab, grabLog, width, height), dir);
  ASSERT_EQ(grabber.Wait(20000), 0) << e2e::ReadText(grabLog);
  EXPECT_EQ(program.Wait(30000), 0) << "the program did not close at the clip's end";

  // The player's own account: playing, then the end.
  const std::vector<std::string> log = Lines(playerLog);
  const size_t playing = Find(log, "Status Playing");
  const size_t firstVideo = Find(log, "First video[0] timestamp: 0");
  const size_t ended = Find(log, "State 6", playing == std::string::npos ? 0 : playing);
  ASSERT_NE(playing, std::string::npos);
  ASSERT_NE(firstVideo, std::string::npos);
  ASSERT_NE(ended, std::string::npos) << "no end state after \"Playing\"";
  EXPECT_NE(Find(log, "Status Ready", ended), std::string::npos);
  EXPECT_NE(Find(log, "Last audio timestamp"), std::string::npos);
  for (const std::string& line : log) {
    EXPECT_EQ(line.find("Unable"), std::string::npos) << line;
    EXPECT_EQ(line.find("corrupted"), std::string::npos) << line;
  }

  CheckFramesEqualPackets(decoderLog, dir + "/" + name + ".packets");

  // Each screenshot is exactly one picture, the one due then: pictures
  // follow the wall clock at the clip's pace, behind the first picture's
  // read by no more than the start-up (buffering and the audio device).
  const e2e::Bytes shots = [&] {
    std::ifstream in(grab, std::ios::binary);
    return e2e::Bytes(std::istreambuf_iterator<char>(in), {});
  }();
  const std::string info = e2e::ReadText(grabLog);
  ASSERT_EQ(shots.size(), size_t(grabs) * shotSize) << info;
  std::vector<int64_t> stamps;
  for (size_t at = info.find(" pts:"); at != std::string::npos; at = info.find(" pts:", at + 1))
    stamps.push_back(std::atoll(info.c_str() + at + 5));
  ASSERT_EQ(int(stamps.size()), grabs) << info;
  const int64_t startOfDay = LogTimeOfDay(log[firstVideo]);
  std::vector<int64_t> lags;
  bool shownLast = false;
  double shortfall = 0;  // dB below ffmpeg's planes through our converter, summed
  for (int g = 0; g < grabs; ++g) {
    SCOPED_TRACE(g);
    const e2e::Bytes shot(shots.begin() + ptrdiff_t(g * shotSize), shots.begin() + ptrdiff_t((g + 1) * shotSize));
    std::vector<size_t> same;
    for (size_t k = 0; k < expected.size(); ++k)
      if (expected[k].bgr == shot) same.push_back(k);
    ASSERT_EQ(same.size(), 1u) << "a screenshot equal to " << same.size() << " pictures";
    if (!peer.empty()) {
      const size_t k = same[0];
      const double psnr = Psnr(shot, peer[k]), converted = Psnr(peerOurs[k], peer[k]);
      EXPECT_GE(psnr, 38.0) << "against ffmpeg's picture " << k;
      shortfall += converted - psnr;
      for (size_t n : {k - 1, k + 1}) {
        if (n < peer.size()) {
          EXPECT_GT(psnr, Psnr(shot, peer[n])) << "ffmpeg's picture " << n << " is nearer";
        }
      }
      std::printf("%s screenshot %d: %.1f dB against ffmpeg's decode of picture %zu (its planes through our "
                  "converter: %.1f dB)\n",
                  name.c_str(), g, psnr, k, converted);
    }
    // The last picture stays after the clip's end: only its first sight
    // says when it came (a loaded machine may grab late).
    const bool held = same[0] + 1 == expected.size() && shownLast;
    shownLast = same[0] + 1 == expected.size();
    const int32_t t = int32_t(expected[same[0]].timeMs);
    // The log's clock is the local time of day, ffmpeg's the UTC epoch:
    // compare them modulo a quarter hour.
    int64_t since = (stamps[g] / 1000 - startOfDay) % 900000;
    if (since < 0) since += 900000;
    if (since > 450000) since -= 900000;
    if (!held) lags.push_back(since - t);
    std::printf("%s screenshot %d: %lld ms after the first picture was read, picture %zu of %d ms (%lld ms behind)%s\n",
                name.c_str(), g, (long long)since, same[0], t, (long long)(since - t),
                held ? ", held after the end" : "");
  }
  // Our decoder's pictures drift from ffmpeg's over a group of pictures
  // (each rounds its inverse transform its own way), by up to about 1 dB at
  // sub-QCIF: within 1 dB on average.
  if (!peer.empty()) {
    std::printf("%s: %.2f dB below ffmpeg's decode on average\n", name.c_str(), shortfall / grabs);
    EXPECT_LE(shortfall / grabs, 1.0) << "the pictures shown are more than 1 dB from ffmpeg's decode";
  }
  // The pace: a picture is late by at most 120 ms and shown at most 50 ms
  // early, and one stays until the next (1000 / 15 ms); a loaded machine
  // adds the audio device's stalls, which the clock follows.
  const auto [low, high] = std::minmax_element(lags.begin(), lags.end());
  EXPECT_LE(*high - *low, 400) << "pictures kept no pace with the wall clock";
  // On a quiet machine the lag is small, and a picture held before its time
  // (up to 50 ms early) shows as a negative lag.
  EXPECT_GE(*low, -50);
  EXPECT_LE(*high, 1500);
  std::remove(grab.c_str());
  DeletePlayerKeys();
}

// The program with a damaged skin in its data folder: message 50043 (to
// the instrumentation log in place of its box), no window, and an exit
// code that tells the start failed. A skin there but held by another
// program is named as what failed, with the system's error, not as a
// missing skin (once in eight starts a window that failed said "Missing
// Skin file" and ended with 0).
TEST(OrlomerProgram, ADamagedSkinGivesMessage50043AndNoWindow) {
  const std::string good = ReadFileBytes(BesideTest("Orlomer.ksk"));
  ASSERT_GT(good.size(), 1000u);
  std::string badMagic = good, shortSkin = good;
  badMagic[0] = 0x0E;
  shortSkin[8] = 10;  // ten elements: the time area's is missing
  const std::wstring folder = TempPath(L"orlomer_damaged_skin\\");
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring skin = folder + L"Orlomer.ksk", log = folder + L"player.log";
  const std::string missing = "Missing \"Skin\" file.  Please reinstall Orlomer.";
  char skinName[MAX_PATH * 3] = {};
  WideCharToMultiByte(CP_UTF8, 0, skin.c_str(), -1, skinName, sizeof(skinName), nullptr, nullptr);
  const std::string held = "Unable to make the player's window: the skin file " + std::string(skinName) +
                           " could not be read (error 32).";
  struct Case {
    const char* what;
    std::string bytes;
    bool held;
    std::string says;
  };
  for (const Case& c : {Case{"cut", good.substr(0, good.size() / 2), false, missing},
                        Case{"bad magic", badMagic, false, missing},
                        Case{"an element short", shortSkin, false, missing},
                        Case{"whole but held by another program", good, true, held}}) {
    SCOPED_TRACE(c.what);
    std::ofstream(skin.c_str(), std::ios::binary | std::ios::trunc) << c.bytes;
    // Opened with no sharing: the program's read is refused (a sharing
    // violation) while this holds it.
    HANDLE holder = c.held ? CreateFileW(skin.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)
                           : INVALID_HANDLE_VALUE;
    if (c.held) {
      ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    }
    DeleteFileW(log.c_str());
    DeletePlayerKeys();
    ASSERT_TRUE(WriteSettingStringById(GetModuleHandleW(nullptr), shell::kKRData, folder.c_str()));
    ASSERT_TRUE(WriteSettingStringById(GetModuleHandleW(nullptr), shell::kInstrumentTesting, log.c_str()));
    Program program(L"");
    ASSERT_TRUE(program.started);
    EXPECT_EQ(program.Wait(20000), kStartFailedExitCode) << "the program's exit code";
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
    EXPECT_NE(ReadFileBytes(log).find(c.says), std::string::npos) << ReadFileBytes(log);
    EXPECT_EQ(FindWindowW(L"Orlomer", nullptr), nullptr);
  }
  DeletePlayerKeys();
  DeleteFileW(skin.c_str());
  DeleteFileW(log.c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST(OrlomerProgram, PlaysAClipWithAacToItsEnd) { PlayAndCheck("aac_clip"); }

// F1 opens the help file the build puts beside the program, its data
// folder: the shell hands it to HTML Help, whose window, titled as the help
// is, lists the topics of the help's contents in their order and draws the
// first one's name, seen on a screenshot (orlomer-help.png beside the
// clips). Wine without its Gecko engine, which no package here provides,
// leaves the topic pane itself white.
TEST(OrlomerProgram, F1OpensTheHelpFileOnItsFirstTopic) {
  DeletePlayerKeys();
  Program program(L"");
  ASSERT_TRUE(program.started);
  HWND window = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (window = FindWindowW(L"Orlomer", nullptr)) != nullptr; }, 15000));
  const std::vector<std::wstring> topics =
      ContentsFileTopics(std::string(SUITE_SOURCE_DIR) + "/player/shell/help/contents.hhc");
  ASSERT_GE(topics.size(), 2u);
  const UINT scan = MapVirtualKeyW(VK_F1, MAPVK_VK_TO_VSC);
  PostMessageW(window, WM_KEYDOWN, VK_F1, LPARAM(1 | scan << 16));
  PostMessageW(window, WM_KEYUP, VK_F1, LPARAM(1 | scan << 16 | 0xC0000000u));
  const HelpView view = WaitForHelpView(L"Orlomer Help", 30000);
  ASSERT_NE(view.window, nullptr) << "no help window";
  EXPECT_EQ(view.topics, topics);
  EXPECT_GT(FirstTopicInk(view, ClipDir() + "/orlomer-help.png"), 20) << "the first topic's name is not drawn";
  CloseHelpView(view);
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.Wait(20000), 0);
  DeletePlayerKeys();
}

// One screenshot of a window's client area (at most its first w x h
// pixels), from the X display by ffmpeg: BGR rows.
e2e::Bytes GrabWindow(HWND window, int w, int h, const std::string& file) {
  POINT at = {0, 0};
  ClientToScreen(window, &at);
  const std::string log = file + ".log";
  const std::string command = "ffmpeg -nostdin -hide_banner -y -f x11grab -draw_mouse 0 -video_size " +
                              std::to_string(w) + "x" + std::to_string(h) + " -i " + std::getenv("DISPLAY") + "+" +
                              std::to_string(at.x) + "," + std::to_string(at.y) +
                              " -frames:v 1 -f rawvideo -pix_fmt bgr24 '" + file + "' 2> '" + log + "'";
  e2e::HostCommand grab(command, ClipDir());
  EXPECT_EQ(grab.Wait(20000), 0) << e2e::ReadText(log);
  std::ifstream in(file, std::ios::binary);
  e2e::Bytes bytes{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(bytes.size(), size_t(w) * size_t(h) * 3);
  bytes.resize(size_t(w) * size_t(h) * 3);
  return bytes;
}

// The colour of a screenshot's pixel.
uint32_t Pixel(const e2e::Bytes& shot, int w, int x, int y) {
  const size_t at = (size_t(y) * size_t(w) + size_t(x)) * 3;
  return uint32_t(shot[at]) | uint32_t(shot[at + 1]) << 8 | uint32_t(shot[at + 2]) << 16;
}

void Pump(DWORD ms, const std::function<bool()>& done = [] { return false; }) {
  const DWORD start = GetTickCount();
  MSG msg;
  while (!done() && GetTickCount() - start < ms) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
}

class InProcessParts : public ShellStartupParts {
 public:
  ShellMainWindow* NewMainWindow(HINSTANCE instance, bool* failed) override {
    window = new MainWindow(instance, failed);
    return window;
  }
  PlayerController* NewController() override { return controller = new PlayerController(&services, &parts); }
  MainWindow* window = nullptr;
  PlayerController* controller = nullptr;
  ShellServices services;
  StandardEngineParts parts{&services};
};

// The player's window over the standard parts in this process, playing a
// clip of the program's clips (name.mp4, its video the elementary stream
// `stream`) from a fresh player key: the data folder the test's own, the
// instrumentation log at `log`; topmost on the display.
struct InProcessPlayer {
  InProcessParts parts;
  std::vector<e2e::Picture> expected;  // the stream's pictures, as shown
  std::wstring log;
  MainWindow* window = nullptr;
  PlayerEngine* engine = nullptr;
  HWND main = nullptr, video = nullptr;
};

void StartInProcess(const std::string& name, const std::string& stream, InProcessPlayer* player) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no X display";
  const std::string dir = ClipDir();
  const std::string clip = dir + "/" + name + ".mp4";
  ASSERT_NE(GetFileAttributesA(clip.c_str()), INVALID_FILE_ATTRIBUTES) << clip << " (made by make_program_clips.sh)";
  player->expected = e2e::ExpectedPictures(dir + "/" + stream, 15);
  ASSERT_EQ(player->expected.size(), 75u);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  DeletePlayerKeys();
  player->log = TempPath((std::wstring(name.begin(), name.end()) + L".inprocess.log").c_str());
  DeleteFileW(player->log.c_str());
  std::wstring folder = BesideTest("Orlomer.ksk");
  folder.resize(folder.rfind(L'\\') + 1);
  ASSERT_TRUE(WriteSettingStringById(instance, shell::kKRData, folder.c_str()));
  ASSERT_TRUE(WriteSettingStringById(instance, shell::kInstrumentTesting, player->log.c_str()));
  RegisterMainWindowClass(instance);
  const std::wstring command = L"\"" + WindowsPath(clip) + L"\"";
  ASSERT_EQ(InitInstance(instance, command.c_str(), &player->parts), 1);
  ASSERT_NE(player->parts.window, nullptr);
  ASSERT_NE(player->parts.controller, nullptr);
  player->window = player->parts.window;
  player->engine = player->parts.controller->Session()->Engine();
  player->main = player->window->Window();
  player->video = GetDlgItem(player->main, 501);
  ASSERT_NE(player->video, nullptr);
  SetWindowPos(player->main, HWND_TOPMOST, 60, 60, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
}

void EndInProcess(const InProcessPlayer& player) {
  DestroyWindow(player.main);
  ExitInstance();
  Pump(200);
  DeletePlayerKeys();
  DeleteFileW(player.log.c_str());
}

// Play, Stop, Play again, as a user clicks the skin's buttons in the player
// window: the second play shows pictures again (the video thread once never
// started again: the time ran over a still, blacked-out area), the seek bar
// goes back to the start at Stop and keeps no mark of the old position
// after Play, and a Stop after a seek leaves no busy animation running.
// Judged by screenshots of the video area and the seek bar from the display.
// A screenshot of a busy display can take seconds and catch a picture half
// drawn: after Play the screen is read until a picture of the clip shows
// that is not the one due when Stop was pressed (the last one stays after
// the clip's end).
TEST(OrlomerProgram, StopThenPlayShowsPicturesAgainFromTheStart) {
  const std::string dir = ClipDir();
  InProcessPlayer player;
  ASSERT_NO_FATAL_FAILURE(StartInProcess("aac_clip", "video.m4v", &player));
  const std::vector<e2e::Picture>& expected = player.expected;
  MainWindow* window = player.window;
  PlayerEngine* engine = player.engine;
  HWND main = player.main, video = player.video, bar = GetDlgItem(main, 503);
  ASSERT_NE(bar, nullptr);
  RECT barRect = {};
  GetClientRect(bar, &barRect);
  const int barW = barRect.right, barH = barRect.bottom;
  ASSERT_GT(barW, 40);
  const int barY = barH / 2;
  auto click = [&](int element) {
    const RECT r = window->Skin()->HitRect(element);
    const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    SendMessageW(main, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(main, WM_LBUTTONUP, 0, at);
  };
  // The picture a screenshot of the video area shows: its index, or -1.
  auto shownPicture = [&](const std::string& file) {
    const e2e::Bytes shot = GrabWindow(video, 176, 144, file);
    for (size_t k = 0; k < expected.size(); ++k)
      if (expected[k].bgr == shot) return int(k);
    return -1;
  };
  auto playingPast = [&](uint32_t ms) {
    return engine->GetState() == kStatePlaying && engine->Context()->GetPosition() >= ms &&
           engine->Context()->GetPosition() < 0x80000000u;
  };

  // Playing, a third of the way in (the clip is 5 s), the bar shows the
  // part played; then Stop while it still plays. A slow screenshot can
  // outlast the clip: it is played again from 2 s then.
  Pump(15000, [&] { return window->PlayerState() == 2; });
  ASSERT_EQ(window->PlayerState(), 2u) << "the clip did not start";
  bool barSeen = false;
  for (int attempt = 0; attempt < 4 && !barSeen; ++attempt) {
    if (attempt > 0) {
      PostMessageW(main, kMsgSeekTo, 0, 2000);
      Pump(300);
    }
    Pump(20000, [&] { return playingPast(1700); });
    ASSERT_TRUE(playingPast(1700)) << "not playing a third of the way in";
    const e2e::Bytes playingBar = GrabWindow(bar, barW, barH, dir + "/stop_play.bar1");
    if (!playingPast(1700)) continue;  // ended while read: the bar shows it whole
    EXPECT_NE(Pixel(playingBar, barW, barW / 4, barY), Pixel(playingBar, barW, barW - 4, barY))
        << "the bar shows no played part a third of the way in";
    barSeen = true;
  }
  ASSERT_TRUE(barSeen) << "the clip never played on past a screenshot of the bar";
  if (!playingPast(1700) || engine->Context()->GetPosition() > 4300) {
    PostMessageW(main, kMsgSeekTo, 0, 2000);
    Pump(300);
    Pump(20000, [&] { return playingPast(1700) && engine->Context()->GetPosition() < 4300; });
  }
  ASSERT_TRUE(playingPast(1700) && engine->Context()->GetPosition() < 4300) << "not playing before the end";
  const int atStop = int(engine->Context()->GetPosition() * 15 / 1000);  // the picture due at Stop
  click(2);
  Pump(5000, [&] { return window->PlayerState() == 6; });
  ASSERT_EQ(window->PlayerState(), 6u);
  Pump(300);
  const int oldX = barW * atStop / 75;  // about where the bar's thumb was
  const e2e::Bytes stoppedBar = GrabWindow(bar, barW, barH, dir + "/stop_play.bar2");
  EXPECT_EQ(Pixel(stoppedBar, barW, barW / 4, barY), Pixel(stoppedBar, barW, barW - 4, barY))
      << "after Stop the seek bar keeps its old position";

  // Play again: pictures from the start, and no mark of the old position.
  click(1);
  Pump(5000, [&] { return window->PlayerState() == 2; });
  ASSERT_EQ(window->PlayerState(), 2u) << "Play after Stop did not play";
  // One due within a picture or two of Stop could be the old one held.
  auto newPicture = [&](int k) { return k >= 0 && std::abs(k - atStop) > 2; };
  int again = -1;
  for (DWORD start = GetTickCount(); !newPicture(again) && GetTickCount() - start < 20000;) {
    Pump(100);
    again = shownPicture(dir + "/stop_play.again");
  }
  EXPECT_TRUE(newPicture(again)) << "after Stop and Play the video area shows picture " << again
                                 << " (-1: none of the clip); picture " << atStop << " was due at Stop";
  if (again >= 0 && again < 30) {
    const e2e::Bytes againBar = GrabWindow(bar, barW, barH, dir + "/stop_play.bar3");
    for (int x : {oldX - 3, oldX, oldX + 3})
      EXPECT_EQ(Pixel(againBar, barW, std::clamp(x, 0, barW - 1), barY), Pixel(againBar, barW, barW - 4, barY))
          << "a stale mark of the old position stays on the bar at x " << x;
  }

  // A seek, then Stop: the busy animation is gone.
  PostMessageW(main, kMsgSeekTo, 0, 2500);
  Pump(400);
  click(2);
  Pump(5000, [&] { return window->PlayerState() == 6; });
  Pump(300);
  EXPECT_FALSE(IsWindowVisible(window->Skin()->AnimationWindow())) << "the busy animation stays after Stop";
  EndInProcess(player);
}

// A window laid out for another size (the start-up logo's) and grown for
// the CIF pictures of a playing clip shows the picture it has at once: the
// grown area once stayed black until the next picture was due, since a
// repaint did nothing while playing. Read back right after the paint, as a
// screenshot from the display could not be: it takes longer than a picture
// stands, and would see the next one drawn.
TEST(OrlomerProgram, AVideoAreaGrownWhilePlayingShowsItsPictureAtOnce) {
  InProcessPlayer player;
  ASSERT_NO_FATAL_FAILURE(StartInProcess("h263_cif_clip", "video_cif.h263", &player));
  const std::vector<e2e::Picture>& expected = player.expected;
  PlayerEngine* engine = player.engine;
  auto playing = [&] {
    const uint32_t at = engine->Context()->GetPosition();
    return engine->GetState() == kStatePlaying && at >= 300 && at < 4000;
  };
  Pump(20000, playing);
  ASSERT_TRUE(playing()) << "the clip did not play";
  // Three times, a few pictures apart: the old window showed a picture
  // only where the video thread happened to draw between paint and read.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(playing()) << "the clip ended before the window was grown three times";
    player.window->SetVideoGeometry(192, 144, 1);
    player.window->SetVideoGeometry(352, 288, 0);
    UpdateWindow(player.main);
    RECT area = {};
    GetClientRect(player.video, &area);
    ASSERT_EQ(area.right, 352);
    ASSERT_EQ(area.bottom, 288);
    const e2e::Bytes shown = ReadWindowBgr(player.video, 352, 288);
    const size_t black = size_t(std::count_if(shown.begin(), shown.end(), [](uint8_t v) { return v == 0; }));
    EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [&](const e2e::Picture& p) { return p.bgr == shown; }))
        << "the grown video area shows no picture of the clip (" << black * 100 / std::max<size_t>(shown.size(), 1)
        << " % of its bytes are 0)";
    Pump(250);
  }
  EndInProcess(player);
}

TEST(OrlomerProgram, PlaysAClipWithAmrToItsEnd) { PlayAndCheck("amr_clip"); }

// A second start hands its clip and options to the running player, which
// takes them as a first start would: the clip opens by its name alone and
// "-X" closes the player at that clip's end (the whole text once became the
// name: "Unable to play Clip").
TEST(OrlomerProgram, ASecondStartsClipPlaysWithItsOptions) {
  const std::string dir = ClipDir();
  const std::string playerLog = dir + "/handover.player.log";
  std::remove(playerLog.c_str());
  DeletePlayerKeys();
  ASSERT_TRUE(WriteSettingStringById(GetModuleHandleW(nullptr), shell::kInstrumentTesting,
                                     WindowsPath(playerLog).c_str()));
  const std::wstring first = WindowsPath(dir + "/aac_clip.mp4"), second = WindowsPath(dir + "/amr_clip.mp4");
  Program running(L"\"" + first + L"\" -L");
  ASSERT_TRUE(running.started);
  ASSERT_TRUE(WaitFor([&] { return Find(Lines(playerLog), "Status Playing") != std::string::npos; }, 15000));
  Program handing(L"\"" + second + L"\" -X");
  ASSERT_TRUE(handing.started);
  EXPECT_EQ(handing.Wait(15000), 0) << "the second start did not hand over and end";
  // The second clip (5 s) plays to its end and the player closes, though
  // the first clip was looping.
  EXPECT_EQ(running.Wait(30000), 0) << "the player did not close at the handed clip's end";
  const std::vector<std::string> log = Lines(playerLog);
  std::vector<std::string> urls;
  for (const std::string& line : log)
    if (LogText(line).rfind("URL: ", 0) == 0) urls.push_back(LogText(line).substr(5));
  std::string name;
  for (wchar_t c : second) name += char(c);
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[1], name);
  const size_t handed = Find(log, "URL: " + name);
  EXPECT_NE(Find(log, "Status Playing", handed), std::string::npos);
  for (const std::string& line : log) EXPECT_EQ(line.find("Unable"), std::string::npos) << line;
  DeletePlayerKeys();
}

// H.263 video recorded by our writer plays like MPEG-4 visual, at each of
// its sizes. The file once lacked the decoder-specific information and
// showed "Unable to play Clip"; the writer's information says 176 x 144
// whatever the size, and a CIF recording once played black in a QCIF window;
// a 4CIF one showed nothing under a running clock, with no message. (16CIF,
// larger than the test's screen, has a test of its own below.)
TEST(OrlomerProgram, PlaysH263ClipsOurWriterRecordedAtEachSize) {
  struct Size {
    const char* name;
    int width, height;
  };
  for (const Size& s :
       {Size{"sqcif", 128, 96}, Size{"qcif", 176, 144}, Size{"cif", 352, 288}, Size{"4cif", 704, 576}}) {
    SCOPED_TRACE(s.name);
    const std::string name = s.name;
    PlayAndCheck("h263_" + name + "_clip", "video_" + name + ".h263", "video_" + name, s.width, s.height);
  }
}

// A picture larger than the screen (16CIF under a 1280 x 1024 screen) is
// shown whole, scaled down with its shape kept, in a window that stays on
// the screen: the window once grew past the screen's edges. The clip's four
// quadrants differ in colour, so a corner shown unscaled would fail.
TEST(OrlomerProgram, APictureLargerThanTheScreenIsShownWholeWithinIt) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr) << "no X display";
  const std::string dir = ClipDir();
  const std::string clip = dir + "/h263_16cif_clip.mp4", playerLog = dir + "/h263_16cif.player.log";
  ASSERT_NE(GetFileAttributesA(clip.c_str()), INVALID_FILE_ATTRIBUTES) << clip << " (made by make_program_clips.sh)";
  std::remove(playerLog.c_str());
  DeletePlayerKeys();
  ASSERT_TRUE(WriteSettingStringById(GetModuleHandleW(nullptr), shell::kInstrumentTesting,
                                     WindowsPath(playerLog).c_str()));
  Program program(L"\"" + WindowsPath(clip) + L"\" -X");
  ASSERT_TRUE(program.started);
  HWND window = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (window = FindWindowW(L"Orlomer", nullptr)) != nullptr; }, 15000));
  ASSERT_TRUE(WaitFor([&] { return Find(Lines(playerLog), "Status Playing") != std::string::npos; }, 15000))
      << "no \"Playing\" in the player's log";
  Sleep(500);
  RECT work = {}, frame = {}, area = {};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  ASSERT_TRUE(GetWindowRect(window, &frame));
  EXPECT_GE(frame.left, work.left);
  EXPECT_GE(frame.top, work.top);
  EXPECT_LE(frame.right, work.right) << "the window runs past the screen";
  EXPECT_LE(frame.bottom, work.bottom) << "the window runs past the screen";
  HWND video = GetDlgItem(window, 501);
  ASSERT_NE(video, nullptr);
  GetClientRect(video, &area);
  const int width = area.right, height = area.bottom;
  ASSERT_GT(width, 0);
  ASSERT_GT(height, 0);
  EXPECT_LT(width, 1408);
  EXPECT_NEAR(double(width) / height, 1408.0 / 1152.0, 0.01) << width << " x " << height;
  std::printf("16CIF shown at %d x %d in a window at (%ld, %ld)-(%ld, %ld) of a work area (%ld, %ld)-(%ld, %ld)\n", width,
              height, frame.left, frame.top, frame.right, frame.bottom, work.left, work.top, work.right, work.bottom);
  POINT origin = {0, 0};
  ClientToScreen(video, &origin);
  const std::string grab = dir + "/h263_16cif.grab", grabLog = grab + ".log";
  e2e::HostCommand grabber(e2e::ScreenGrabCommand(display, origin.x, origin.y, 4, 1, grab, grabLog, width, height),
                           dir);
  ASSERT_EQ(grabber.Wait(20000), 0) << e2e::ReadText(grabLog);
  const std::string shot = ReadFileBytes(WindowsPath(grab));
  ASSERT_EQ(shot.size(), size_t(width) * height * 3) << e2e::ReadText(grabLog);
  struct Quadrant {
    int x, y;
    uint8_t b, g, r;
  };
  for (const Quadrant& q : {Quadrant{1, 1, 0, 0, 255}, Quadrant{3, 1, 0, 255, 0}, Quadrant{1, 3, 255, 0, 0},
                            Quadrant{3, 3, 255, 255, 255}}) {
    const size_t at = (size_t(q.y * height / 4) * width + size_t(q.x * width / 4)) * 3;
    const int b = uint8_t(shot[at]), g = uint8_t(shot[at + 1]), r = uint8_t(shot[at + 2]);
    SCOPED_TRACE(testing::Message() << "quadrant centre " << q.x << "/4, " << q.y << "/4: " << b << " " << g << " "
                                    << r);
    EXPECT_NEAR(b, q.b, 40);
    EXPECT_NEAR(g, q.g, 40);
    EXPECT_NEAR(r, q.r, 40);
  }
  EXPECT_EQ(program.Wait(30000), 0) << "the program did not close at the clip's end";
  DeletePlayerKeys();
}

// Writes a clip descriptor for url with make_clip_descriptor, as a user
// would.
void WriteDescriptor(const std::string& descriptor, const std::string& url, const wchar_t* title) {
  std::wstring line = L"\"" + WindowsPath(MAKE_CLIP_DESCRIPTOR) + L"\" \"" + WindowsPath(descriptor) + L"\" " +
                      std::wstring(url.begin(), url.end()) + L" \"" + title + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION tool = {};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &tool));
  ASSERT_EQ(WaitForSingleObject(tool.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(tool.hProcess, &code);
  CloseHandle(tool.hThread);
  CloseHandle(tool.hProcess);
  ASSERT_EQ(code, 0u);
  ASSERT_NE(GetFileAttributesA(descriptor.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A download as a user starts one: make_clip_descriptor writes a clip
// descriptor file for the clip's http:// address on the download peer; the
// player, given that file in place of an address, reads and deletes it,
// downloads the clip and plays it to its end, and the stand-in decoder
// receives every audio packet ffmpeg's demuxer lists. The same address given
// directly is refused, and nothing is asked of the server. A download's
// descriptor cannot ask the player to close at the end, but "-X" does, as
// on the file road (the player once stayed open at "Ready 0:03/0:03").
TEST(OrlomerProgram, PlaysADownloadStartedFromADescriptorOurToolWrote) {
  const std::string peer = DOWNLOAD_PEER_DIR, dir = ClipDir();
  const std::string port = ReadFileBytes(WindowsPath(peer + "/http.port"));
  ASSERT_FALSE(port.empty()) << "no download peer (the streaming tests' fixture)";
  const std::string packets = dir + "/download.packets";
  e2e::HostCommand list("ffmpeg -nostdin -v quiet -i '" + peer + "/clip.mp4' -map 0:a -c copy -f framecrc - > '" +
                            packets + "'",
                        dir);
  ASSERT_EQ(list.Wait(30000), 0);
  const std::string playerLog = dir + "/download.player.log", decoderLog = dir + "/download.decoder.log";
  const std::string descriptor = dir + "/download.kcd";
  std::remove(playerLog.c_str());
  std::remove(decoderLog.c_str());
  std::remove((peer + "/program_download.log").c_str());
  std::remove((peer + "/program_direct.log").c_str());
  DeletePlayerKeys();
  ASSERT_TRUE(WriteSettingStringById(GetModuleHandleW(nullptr), shell::kInstrumentTesting,
                                     WindowsPath(playerLog).c_str()));
  const std::string url = "http://127.0.0.1:" + port + "/plain/program_download.mp4";
  ASSERT_NO_FATAL_FAILURE(WriteDescriptor(descriptor, url, L"A download"));

  SetEnvironmentVariableA("STAND_IN_DECODER_LOG", decoderLog.c_str());
  Program program(L"\"" + WindowsPath(descriptor) + L"\" -X");
  SetEnvironmentVariableA("STAND_IN_DECODER_LOG", nullptr);
  ASSERT_TRUE(program.started);
  const auto after = [&](const char* first, const char* then) {
    const std::vector<std::string> log = Lines(playerLog);
    const size_t at = Find(log, first);
    return at != std::string::npos && Find(log, then, at) != std::string::npos;
  };
  // The peer's clip lasts 20 s.
  EXPECT_TRUE(WaitFor([&] { return after("Status Playing", "Clip end"); }, 60000)) << ReadFileBytes(WindowsPath(playerLog));
  EXPECT_EQ(GetFileAttributesA(descriptor.c_str()), INVALID_FILE_ATTRIBUTES) << "the descriptor was not deleted";
  const std::vector<std::string> log = Lines(playerLog);
  EXPECT_NE(Find(log, "Type: 3"), std::string::npos);
  for (const std::string& line : log) {
    EXPECT_EQ(line.find("Unable"), std::string::npos) << line;
    EXPECT_EQ(line.find("corrupted"), std::string::npos) << line;
  }
  CheckFramesEqualPackets(decoderLog, packets);
  const std::string requests = ReadFileBytes(WindowsPath(peer + "/program_download.log"));
  EXPECT_NE(requests.find("GET " + url), std::string::npos) << requests;

  EXPECT_EQ(program.Wait(20000), 0) << "the program did not close at the download's end";
  HWND window = FindWindowW(L"Orlomer", nullptr);
  if (window) PostMessageW(window, WM_CLOSE, 0, 0);  // left open: the refusal below needs a first start
  program.Wait(20000);

  // Given directly, the address is refused: message 50415, no request.
  const size_t before = Lines(playerLog).size();
  const std::string direct = "http://127.0.0.1:" + port + "/plain/program_direct.mp4";
  Program refused(std::wstring(direct.begin(), direct.end()));
  ASSERT_TRUE(refused.started);
  EXPECT_TRUE(WaitFor(
      [&] {
        const std::vector<std::string> now = Lines(playerLog);
        return now.size() > before && Find(now, "The file you have specified is unsupported.", before) != std::string::npos;
      },
      20000))
      << ReadFileBytes(WindowsPath(playerLog));
  EXPECT_TRUE(WaitFor([&] { return (window = FindWindowW(L"Orlomer", nullptr)) != nullptr; }, 15000));
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(refused.Wait(20000), 0);
  EXPECT_EQ(GetFileAttributesA((peer + "/program_direct.log").c_str()), INVALID_FILE_ATTRIBUTES)
      << "the server was asked for the refused address";
  DeletePlayerKeys();
}

// Downloads that fail, each started from a descriptor as a user starts
// one, against the download peer: the message shown is the one for the
// server's answer, naming the clip's address where it names anything (not
// the player's partial file), or the server's own text/message body in
// place of the address or of a text that has no room for it. None of these
// can be resumed: afterwards no download file is left and "Restart" is
// clear, so Resume Clip is not offered.
TEST(OrlomerProgram, FailedDownloadsShowTheMessageOfTheirAnswerAndEnd) {
  const std::string peer = DOWNLOAD_PEER_DIR, dir = ClipDir();
  const std::string port = ReadFileBytes(WindowsPath(peer + "/http.port"));
  ASSERT_FALSE(port.empty()) << "no download peer (the streaming tests' fixture)";
  const std::string playerLog = dir + "/failed_download.player.log", descriptor = dir + "/failed_download.kcd";
  const std::string folder = dir + "/failed_download/";
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string base = "http://127.0.0.1:" + port + "/";
  struct Case {
    const char* what;
    std::string path;
    std::string message;  // the whole line shown
    bool stateBlocked;  // a folder named krdl.dat stands where the state file goes
  };
  const Case cases[] = {
      {"description 404: the server's text in place of the address", "describe404/failed_d404.mp4",
       "Unable to play Clip: \"Server says 404 for this clip.\"", false},
      {"media 404", "media404/failed_m404.mp4", "Request denied.  Please check the URL.", false},
      {"description 409", "describe409/failed_d409.mp4",
       "Insufficient memory is available on this device to play this clip.", false},
      {"media 409", "media409/failed_m409.mp4", "Insufficient memory is available on this device to play this clip.",
       false},
      {"description 403: the server's text in place of \"Invalid parameter\"", "describe403/failed_d403.mp4",
       "Server says 403 for this clip.", false},
      {"a state file that cannot be written", "plain/failed_nostate.mp4", "The specified file was not found.", true},
      {"a body that is not an MP4", "notmp4/failed_notmp4.mp4", "", false},
      {"a Content-Length beyond what is sent", "oversize/failed_oversize.mp4", "", false},
  };
  const char* texts[] = {"Unable to play Clip", "Request denied", "Insufficient memory", "Server says",
                         "The specified file", "Network error", "Clip is corrupted.", "unsupported",
                         "Unable to establish", "No response"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string url = base + c.path;
    const std::string message = c.message.empty() ? "Unable to play Clip: \"" + url + "\"" : c.message;
    std::remove(playerLog.c_str());
    DeletePlayerKeys();
    const HINSTANCE self = GetModuleHandleW(nullptr);
    ASSERT_TRUE(WriteSettingStringById(self, shell::kInstrumentTesting, WindowsPath(playerLog).c_str()));
    ASSERT_TRUE(WriteSettingStringById(self, shell::kFilePath, WindowsPath(folder).c_str()));
    if (c.stateBlocked) CreateDirectoryA((folder + "krdl.dat").c_str(), nullptr);
    ASSERT_NO_FATAL_FAILURE(WriteDescriptor(descriptor, url, L"A failing download"));
    Program program(L"\"" + WindowsPath(descriptor) + L"\" -X");
    ASSERT_TRUE(program.started);
    HWND window = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (window = FindWindowW(L"Orlomer", nullptr)) != nullptr; }, 15000));
    const bool shown = WaitFor(
        [&] {
          for (const std::string& line : Lines(playerLog))
            if (LogText(line) == message) return true;
          return false;
        },
        40000);
    // "-X": the failed play is over once its box is told (the window stood
    // for good); the log is then whole, and a second message cannot come.
    const long exitCode = program.Wait(20000);
    EXPECT_EQ(exitCode, 0) << "the window stood after the failure";
    if (exitCode != 0) {
      PostMessageW(window, WM_CLOSE, 0, 0);
      program.Wait(20000);
    }
    const std::string log = ReadFileBytes(WindowsPath(playerLog));
    EXPECT_TRUE(shown) << "expected: " << message << "\n" << log;
    int messages = 0;
    for (const std::string& line : Lines(playerLog))
      messages += std::any_of(std::begin(texts), std::end(texts),
                              [&](const char* text) { return line.find(text) != std::string::npos; });
    EXPECT_EQ(messages, 1) << log;
    EXPECT_EQ(log.find("krdl"), std::string::npos) << log;
    if (c.stateBlocked) RemoveDirectoryA((folder + "krdl.dat").c_str());
    DWORD restart = 0;
    EXPECT_TRUE(!ReadSettingDwordById(self, shell::kRestart, &restart) || restart == 0) << restart;
    for (const char* name : {"krdl.tmp", "krdl.dat"})
      EXPECT_EQ(GetFileAttributesA((folder + name).c_str()), INVALID_FILE_ATTRIBUTES) << name << " was left";
  }
  std::remove(playerLog.c_str());
  DeletePlayerKeys();
}

// The box at `at` of an MP4 file: its size and type, 0 when none fits.
uint32_t BoxSize(const std::string& f, size_t at) {
  if (at + 8 > f.size()) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(f.data() + at);
  const uint32_t size = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  return size >= 8 && at + size <= f.size() ? size : 0;
}

// Offsets of the boxes of a type among the children of [begin, end).
std::vector<size_t> Boxes(const std::string& f, size_t begin, size_t end, const char* type) {
  std::vector<size_t> out;
  for (size_t at = begin; at < end;) {
    const uint32_t size = BoxSize(f, at);
    if (!size) break;
    if (f.compare(at + 4, 4, type) == 0) out.push_back(at);
    at += size;
  }
  return out;
}

// The sample table child `table` of the track whose handler is `handler`.
size_t TableOf(const std::string& f, const char* handler, const char* table) {
  for (size_t moov : Boxes(f, 0, f.size(), "moov"))
    for (size_t trak : Boxes(f, moov + 8, moov + BoxSize(f, moov), "trak"))
      for (size_t mdia : Boxes(f, trak + 8, trak + BoxSize(f, trak), "mdia")) {
        const size_t mdiaEnd = mdia + BoxSize(f, mdia);
        const std::vector<size_t> hdlr = Boxes(f, mdia + 8, mdiaEnd, "hdlr");
        if (hdlr.empty() || f.compare(hdlr[0] + 16, 4, handler) != 0) continue;
        for (size_t minf : Boxes(f, mdia + 8, mdiaEnd, "minf"))
          for (size_t stbl : Boxes(f, minf + 8, minf + BoxSize(f, minf), "stbl"))
            for (size_t box : Boxes(f, stbl + 8, stbl + BoxSize(f, stbl), table)) return box;
      }
  return std::string::npos;
}

// Every 32-bit entry of a full box's table (count at +12, entries from
// +16; stsz has its default size first) set to `value`.
std::string WithEntries(std::string f, const char* handler, const char* table, uint32_t value) {
  const size_t box = TableOf(f, handler, table);
  if (box == std::string::npos) return std::string();
  const size_t first = box + (std::string(table) == "stsz" ? 20 : 16);
  for (size_t at = first; at + 4 <= box + BoxSize(f, box); at += 4)
    for (int i = 0; i < 4; ++i) f[at + i] = char(value >> (24 - 8 * i));
  return f;
}

// Damaged clips as a user meets them, each opened by the program: the
// message the player shows (the instrumentation log takes the box's place)
// is the one for its damage. A file the reader cannot build (empty, cut,
// not MP4 inside, a broken atom) and a name that is neither an MP4 name nor
// a clip descriptor cannot be opened: "Unable to play Clip" with the name.
// A clip that opens and whose sample tables turn out damaged while it plays
// is "Clip is corrupted."; the texts of "unsupported" are for what the
// player refuses, never for damage. Under "-X" a clip refused at the open,
// or stopped by its damage while it plays, closes the program once its box
// is told (the window stood for good).
TEST(OrlomerProgram, DamagedClipsGiveTheMessageOfTheirDamage) {
  const std::string dir = ClipDir();
  const std::string good = ReadFileBytes(WindowsPath(dir + "/aac_clip.mp4"));
  ASSERT_GT(good.size(), 10000u) << "no aac_clip.mp4 (made by make_program_clips.sh)";
  const std::string playerLog = dir + "/damaged.player.log";
  const std::string unable = "Unable to play Clip: \"", corrupted = "Clip is corrupted.";
  std::string brokenAtom = good;
  const size_t stsd = TableOf(good, "vide", "stsd");
  ASSERT_NE(stsd, std::string::npos);
  brokenAtom.replace(stsd + 4, 4, "zzzz");  // the video track's descriptions
  struct Case {
    const char* what;
    const char* name;
    std::string bytes;
    std::string message;     // the text shown
    bool exitAsked = false;  // "-X": the program closes by itself
  };
  const Case cases[] = {
      {"empty", "damaged_empty.mp4", "", unable},
      {"cut in half", "damaged_cut.mp4", good.substr(0, good.size() / 2), unable},
      {"cut by one byte", "damaged_cut1.mp4", good.substr(0, good.size() - 1), unable},
      {"renamed: an MP4 under another name", "damaged_renamed.avi", good, unable},
      {"renamed, with -X", "damaged_renamed_x.avi", good, unable, true},
      {"cut by one byte, with -X", "damaged_cut1_x.mp4", good.substr(0, good.size() - 1), unable, true},
      {"renamed: an elementary stream named .mp4", "damaged_stream.mp4",
       ReadFileBytes(WindowsPath(dir + "/video.m4v")), unable},
      {"corrupted: an atom's type", "damaged_atom.mp4", brokenAtom, unable},
      {"corrupted: audio sample sizes", "damaged_sizes.mp4", WithEntries(good, "soun", "stsz", 0xFFFFFFFFu),
       corrupted},
      {"corrupted: audio chunk offsets", "damaged_audio_offsets.mp4",
       WithEntries(good, "soun", "stco", 0x7FFFFF00u), corrupted},
      {"corrupted: audio chunk offsets, with -X", "damaged_audio_offsets_x.mp4",
       WithEntries(good, "soun", "stco", 0x7FFFFF00u), corrupted, true},
      {"corrupted: video chunk offsets", "damaged_video_offsets.mp4",
       WithEntries(good, "vide", "stco", 0x7FFFFF00u), corrupted},
  };
  const char* others[] = {"Unable to play Clip", "Clip is corrupted.", "unsupported", "Clip not found.",
                          "Unable to play audio"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.bytes.size() > 0 || std::string(c.what) == "empty");
    const std::string path = dir + "/" + c.name;
    std::ofstream(WindowsPath(path).c_str(), std::ios::binary | std::ios::trunc) << c.bytes;
    std::remove(playerLog.c_str());
    DeletePlayerKeys();
    ASSERT_TRUE(WriteSettingStringById(GetModuleHandleW(nullptr), shell::kInstrumentTesting,
                                       WindowsPath(playerLog).c_str()));
    Program program(L"\"" + WindowsPath(path) + L"\"" + (c.exitAsked ? L" -X" : L""));
    ASSERT_TRUE(program.started);
    HWND window = nullptr;
    if (c.exitAsked) {
      EXPECT_EQ(program.Wait(20000), 0) << "the program stayed";
    } else {
      ASSERT_TRUE(WaitFor([&] { return (window = FindWindowW(L"Orlomer", nullptr)) != nullptr; }, 15000));
    }
    // The message, and then a moment for any second one.
    const bool shown = WaitFor([&] { return ReadFileBytes(WindowsPath(playerLog)).find(c.message) != std::string::npos; },
                               20000);
    if (!c.exitAsked) {
      Sleep(1500);
      PostMessageW(window, WM_CLOSE, 0, 0);
      EXPECT_EQ(program.Wait(20000), 0);
    }
    const std::string log = ReadFileBytes(WindowsPath(playerLog));
    EXPECT_TRUE(shown) << log;
    int messages = 0;
    for (const std::string& line : Lines(playerLog))
      for (const char* text : others) messages += line.find(text) != std::string::npos;
    EXPECT_EQ(messages, 1) << log;
    if (c.message == unable) {
      const std::wstring named = WindowsPath(path);
      EXPECT_NE(log.find(unable + std::string(named.begin(), named.end()) + "\""), std::string::npos)
          << "the message does not name the file:\n" << log;
    }
    std::remove(path.c_str());
  }
  std::remove(playerLog.c_str());
  DeletePlayerKeys();
}

}  // namespace
