// The player program's pictures on the screen, counted one by one: clips of
// solid colours (16 in turn, so each picture differs from the one before)
// at 10, 15, 25 and 29.97 pictures a second, with a tone and without sound,
// played by Orlomer.exe while ffmpeg grabs a patch of the video area 50
// times a second. Each run of grabs of one colour is one picture shown;
// from the colours the pictures' numbers follow, and from the grabs' wall
// clock how long each stood. Judged: how many pictures reached the screen,
// how long each stood against its own interval, and that none stands
// still (after start-up, a Pause and Play, or a repeat) far beyond it.
// Where ffmpeg's grabs came far apart (a loaded machine), what it could not
// see is not counted against the player: a picture missing there is unseen,
// not lost, and the time is taken off a stand as a pause's is.
// The same from RTSP streams of the streaming tests' server (QCIF and CIF,
// 25 and 29.97/s, and Pause and Play).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "expected_pictures.h"
#include "shell/portable/settings_values.h"
#include "shell/settings_store.h"
#include "shell/skin_controls.h"
#include "shell/skin_manager.h"
#include "shell_test_support.h"

namespace {

constexpr int kPatch = 24;          // the side of the grabbed square
constexpr int kGrabsPerSecond = 50;
constexpr int kColours = 16;
// palette_loop.m4v, the repeat tests' pictures: 2 s at 25/s.
constexpr int64_t kLoopPictures = 50;

std::string ClipDir() { return PROGRAM_CLIPS; }

std::wstring WindowsPath(const std::string& unixPath) {
  std::wstring out = L"Z:";
  for (char c : unixPath) out += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return out;
}

// The wall clock in microseconds since 1970, as ffmpeg stamps its grabs.
int64_t WallMicroseconds() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  const uint64_t t = uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
  return int64_t(t / 10) - 11644473600LL * 1000000;
}

// ffmpeg grabbing a square of the display 50 times a second until Stop:
// BGR rows, each written out at once (buffered, a look during the play saw
// what stood 0.4 s before), and each grab's wall-clock stamp in showinfo's
// log, taken once the grab is in (x11grab's own stamp is taken before it
// grabs: starved on a loaded machine, a grab showed a picture drawn 60 ms
// after its stamp, and the one before it, never seen, counted as lost).
class PatchGrab {
 public:
  PatchGrab(const std::string& name, long x, long y)
      : grab(ClipDir() + "/" + name + ".grab"), log(grab + ".log"), stop(grab + ".stop") {
    std::remove(grab.c_str());
    std::remove(stop.c_str());
    const std::string ffmpeg =
        "ffmpeg -nostdin -hide_banner -y -use_wallclock_as_timestamps 1 -f x11grab -draw_mouse 0 "
        "-framerate " +
        std::to_string(kGrabsPerSecond) + " -video_size " + std::to_string(kPatch) + "x" +
        std::to_string(kPatch) + " -i " + std::getenv("DISPLAY") + "+" + std::to_string(x) + "," +
        std::to_string(y) +
        " -copyts -fps_mode passthrough -vf showinfo -f rawvideo -pix_fmt bgr24 -flush_packets 1 '" + grab +
        "' 2> '" + log + "'";
    // Ended by a file the test writes; SIGINT lets ffmpeg write what it has.
    // Looked for five times a second: each look starts a sleep, 35-45 ms of
    // processor time on a small virtual machine (at twenty a second, most
    // of a processor beside the player).
    command = std::make_unique<e2e::HostCommand>(
        ffmpeg + " & pid=$!\nn=0\nwhile [ ! -e '" + stop + "' ] && [ $n -lt 300 ] && kill -0 $pid 2>/dev/null; do\n"
                 "  sleep 0.2; n=$((n + 1))\ndone\n"
                 "kill -INT $pid 2>/dev/null; wait $pid; true",
        ClipDir());
  }
  ~PatchGrab() {
    Stop();
    if (std::getenv("PLAYOUT_KEEP")) return;
    std::remove(grab.c_str());
    std::remove(log.c_str());
    std::remove(stop.c_str());
  }
  // Waits until the first grab is written.
  bool Running(DWORD limitMs) {
    return WaitFor([&] { return e2e::ReadText(log).find(" pts:") != std::string::npos; }, limitMs);
  }
  bool Stop() {
    std::ofstream(stop) << "stop\n";
    return command->Wait(20000) == 0;
  }
  struct Shot {
    int64_t us;
    int colour;  // index into the palette, -1 for none of it
    bool black;  // every pixel near black
  };
  std::vector<Shot> Shots(const std::vector<uint32_t>& palette) const {
    std::ifstream in(grab, std::ios::binary);
    const e2e::Bytes bytes{std::istreambuf_iterator<char>(in), {}};
    const std::string info = e2e::ReadText(log);
    std::vector<int64_t> stamps;
    for (size_t at = info.find(" pts:"); at != std::string::npos; at = info.find(" pts:", at + 1))
      stamps.push_back(std::atoll(info.c_str() + at + 5));
    const size_t size = size_t(kPatch) * kPatch * 3;
    std::vector<Shot> out;
    for (size_t i = 0; i < stamps.size() && (i + 1) * size <= bytes.size(); ++i)
      out.push_back({stamps[i], Classify(bytes.data() + i * size, palette),
                     std::all_of(bytes.begin() + ptrdiff_t(i * size), bytes.begin() + ptrdiff_t((i + 1) * size),
                                 [](uint8_t b) { return b <= 30; })});
    return out;
  }

 private:
  // The palette colour every pixel of the square is near, or -1.
  static int Classify(const uint8_t* bgr, const std::vector<uint32_t>& palette) {
    int found = -1;
    for (int p = 0; p < kPatch * kPatch; ++p) {
      int best = -1, bestDistance = 1 << 30;
      for (size_t c = 0; c < palette.size(); ++c) {
        int d = 0;
        for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(int(bgr[p * 3 + k]) - int(palette[c] >> (8 * k) & 255)));
        if (d < bestDistance) bestDistance = d, best = int(c);
      }
      if (bestDistance > 10 || (found >= 0 && best != found)) return -1;
      found = best;
    }
    return found;
  }

  std::string grab, log, stop;
  std::unique_ptr<e2e::HostCommand> command;
};

// The 16 colours of a palette stream of pictures `width` wide as our
// decoder and converter show them (BGR in the low three bytes), picture k
// having colour k % 16.
std::vector<uint32_t> PaletteOf(const std::string& stream, double fps, size_t width = 176) {
  const std::vector<e2e::Picture> pictures = e2e::ExpectedPictures(stream, fps);
  std::vector<uint32_t> out;
  for (size_t k = 0; k < pictures.size() && k < kColours; ++k) {
    const size_t at = (size_t(72) * width + 88) * 3;
    out.push_back(uint32_t(pictures[k].bgr[at]) | uint32_t(pictures[k].bgr[at + 1]) << 8 |
                  uint32_t(pictures[k].bgr[at + 2]) << 16);
  }
  return out;
}

// A run of grabs of one colour: one picture on the screen.
struct Shown {
  int64_t picture;  // its number, counting on across repeats
  int64_t firstUs;  // the first grab that showed it
  int64_t ms = 0;   // until the next picture's first grab (0 for the last)
  int64_t lastUs = 0;  // the last grab that showed it
};

struct Account {
  std::vector<Shown> shown;
  // Pictures not seen while the grabber looked away (ffmpeg's grabs came
  // 70-170 ms apart at times beside busy loops on every core, on a display
  // nothing drew on): not the player's to answer for.
  std::vector<int64_t> unseen;
  int64_t due = 0;    // pictures due from the first to the last shown
  int64_t lost = 0;   // of those, never seen and not unseen
  double medianMs = 0;
  std::string text;   // each picture and its time, for the failure message
  bool Unseen(int64_t p) const { return std::find(unseen.begin(), unseen.end(), p) != unseen.end(); }
  // Picture 0 seen, or due only while the grabber looked away.
  bool FromPictureZero() const { return !shown.empty() && (shown.front().picture == 0 || Unseen(0)); }
};

// Grabs further apart than this are the grabber looking away (50 a second:
// 20 ms apart, 10-30 when the machine is busy).
constexpr int64_t kBlindUs = 3 * 1000000 / kGrabsPerSecond / 2;

// Pictures from the grabs of a clip of n pictures (counting on across
// repeats: picture n after n - 1 is picture 0 again). Stands are measured
// from the first grab of a picture to the first grab of the next; `held`
// is taken off a stand that spans one of the given wall-clock intervals
// (a pause), which are not the player's to keep short: what of them falls
// within a stand is taken off it.
Account Count(const std::vector<PatchGrab::Shot>& shots, int64_t n,
              std::vector<std::pair<int64_t, int64_t>> held = {}) {
  Account a;
  // Where the grabber looked away: beyond one grab's time, like a pause.
  std::vector<std::pair<int64_t, int64_t>> blind;
  for (size_t i = 1; i < shots.size(); ++i)
    if (shots[i].us - shots[i - 1].us > kBlindUs)
      blind.push_back({shots[i - 1].us + 1000000 / kGrabsPerSecond, shots[i].us});
  int64_t first = 0;  // the first picture accounted for, seen or unseen
  int64_t before = -1;  // the last grab before the first picture seen (-1: none)
  for (const PatchGrab::Shot& s : shots) {
    if (s.colour < 0) {
      if (a.shown.empty()) before = s.us;
      continue;
    }
    if (!a.shown.empty() && (a.shown.back().picture % n) % kColours == s.colour) {
      a.shown.back().lastUs = s.us;
      continue;
    }
    int64_t next = a.shown.empty() ? 0 : a.shown.back().picture + 1;
    while ((next % n) % kColours != s.colour) ++next;
    // Those before the first seen count from picture 0, after what the
    // screen showed before it (the logo).
    const int64_t from = a.shown.empty() ? before : a.shown.back().lastUs;
    const int64_t skippedFrom = a.shown.empty() ? 0 : a.shown.back().picture + 1;
    if (next > skippedFrom && from >= 0) {
      // The grab that ends a gap may have been taken anywhere in it.
      const bool looked = std::none_of(blind.begin(), blind.end(), [&](const auto& b) {
        return b.first < s.us && b.second >= from;
      });
      if (!looked)
        for (int64_t p = skippedFrom; p < next; ++p) a.unseen.push_back(p);
    }
    if (a.shown.empty()) first = a.Unseen(0) ? 0 : next;
    a.shown.push_back({next, s.us, 0, s.us});
  }
  // A pause the grabber also looked away in is taken off once.
  held.insert(held.end(), blind.begin(), blind.end());
  std::sort(held.begin(), held.end());
  std::vector<std::pair<int64_t, int64_t>> merged;
  for (const auto& h : held) {
    if (!merged.empty() && h.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, h.second);
    else
      merged.push_back(h);
  }
  std::vector<int64_t> stands;
  for (size_t i = 0; i + 1 < a.shown.size(); ++i) {
    const int64_t begin = a.shown[i].firstUs, end = a.shown[i + 1].firstUs;
    int64_t us = end - begin;
    for (const auto& [from, to] : merged) us -= std::max<int64_t>(0, std::min(to, end) - std::max(from, begin));
    a.shown[i].ms = us / 1000;
    stands.push_back(a.shown[i].ms);
  }
  if (!a.shown.empty()) {
    a.due = a.shown.back().picture - first + 1;
    a.lost = a.due - int64_t(a.shown.size()) - int64_t(a.unseen.size());
  }
  if (!stands.empty()) {
    std::nth_element(stands.begin(), stands.begin() + ptrdiff_t(stands.size() / 2), stands.end());
    a.medianMs = double(stands[stands.size() / 2]);
  }
  for (const Shown& s : a.shown)
    a.text += std::to_string(s.picture) + ":" + std::to_string(s.ms) + " ";
  if (!a.unseen.empty()) {
    a.text += "; unseen (the grabber looked away):";
    for (int64_t p : a.unseen) a.text += " " + std::to_string(p);
  }
  return a;
}

// The account of grabs the test makes by hand: a picture the grabber had
// no grab in is unseen, not lost, and one due while it looked is lost, the
// first too; a pause the grabber also looked away in is taken off a stand
// once (taken off twice, stands read -165 ms).
TEST(PlayoutAccount, TellsThePicturesTheGrabberMissedFromThoseLost) {
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, int>> grabs;  // ms, colour (-1: the logo)
    std::vector<std::pair<int64_t, int64_t>> pauses;  // ms
    bool fromZero;
    std::vector<int64_t> unseen;
    int64_t lost;
    int64_t firstStandMs;
  };
  const Case cases[] = {
      {"picture 0 seen", {{0, -1}, {20, -1}, {40, 0}, {60, 0}, {80, 1}, {100, 1}, {120, 2}}, {}, true, {}, 0, 40},
      {"picture 0 never up while the grabber looked", {{0, -1}, {20, -1}, {40, -1}, {60, 1}, {80, 1}, {100, 2}}, {},
       false, {}, 0, 40},
      {"picture 0 up while the grabber looked away", {{0, -1}, {20, -1}, {100, 1}, {120, 1}, {140, 2}}, {}, true,
       {0}, 0, 40},
      {"picture 1 never up while the grabber looked", {{0, -1}, {20, 0}, {40, 0}, {60, 2}, {80, 2}, {100, 3}}, {},
       true, {}, 1, 40},
      {"picture 1 up while the grabber looked away", {{0, -1}, {20, 0}, {40, 0}, {120, 2}, {140, 2}, {160, 3}}, {},
       true, {1}, 0, 40},
      {"a pause the grabber looked away in", {{0, 0}, {20, 0}, {40, 0}, {60, 0}, {400, 0}, {700, 1}, {720, 2}},
       {{40, 640}}, true, {}, 0, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PatchGrab::Shot> shots;
    for (const auto& [ms, colour] : c.grabs) shots.push_back({ms * 1000, colour, false});
    std::vector<std::pair<int64_t, int64_t>> pauses;
    for (const auto& [from, to] : c.pauses) pauses.push_back({from * 1000, to * 1000});
    const Account a = Count(shots, 100, pauses);
    ASSERT_FALSE(a.shown.empty());
    EXPECT_EQ(a.FromPictureZero(), c.fromZero) << a.text;
    EXPECT_EQ(a.unseen, c.unseen) << a.text;
    EXPECT_EQ(a.lost, c.lost) << a.text;
    EXPECT_EQ(a.shown.front().ms, c.firstStandMs) << a.text;
  }
}

// Where the player's video area is on the screen, and the patch in it.
bool PatchOrigin(HWND window, POINT* at) {
  HWND video = GetDlgItem(window, 501);
  if (!video) return false;
  POINT origin = {0, 0};
  ClientToScreen(video, &origin);
  // Within the pictures (176 x 144 or larger), drawn at the area's corner.
  at->x = origin.x + 88 - kPatch / 2;
  at->y = origin.y + 72 - kPatch / 2;
  return true;
}

struct Rate {
  const char* name;
  double fps;
};
const Rate kRates[] = {{"10", 10}, {"15", 15}, {"25", 25}, {"2997", 30000.0 / 1001}};

// The player started without a clip on a fresh player key, the grab of its
// video area running, and then the clip handed to it by a second start
// (with its options), so that the grab sees the first picture whatever
// ffmpeg's start takes. The caller plays, then stops the grab.
struct PlayerRun {
  std::unique_ptr<Program> program;
  std::unique_ptr<PatchGrab> grab;
  HWND window = nullptr;
};

// `target` is what the second start hands over: the clip NAME.mp4 of the
// clips' folder when empty, else a URL.
// prerollMs, when given, is the streams' buffering time ("MaximumBufferedData").
void Start(const std::string& name, const std::wstring& options, PlayerRun* run, const std::string& log = "",
           const std::wstring& target = L"", DWORD prerollMs = 0) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no X display";
  DeletePlayerKeys();
  if (prerollMs) {
    ASSERT_TRUE(WriteSettingDwordById(GetModuleHandleW(nullptr), shell::kMaximumBufferedData, prerollMs));
  }
  // The instrumentation log, when asked for, tells when playing starts.
  if (!log.empty()) {
    ASSERT_TRUE(WriteSettingStringById(GetModuleHandleW(nullptr), shell::kInstrumentTesting, WindowsPath(log).c_str()));
  }
  run->program = std::make_unique<Program>(L"");
  ASSERT_TRUE(run->program->started);
  ASSERT_TRUE(WaitFor([&] { return (run->window = FindWindowW(L"Orlomer", nullptr)) != nullptr; }, 15000));
  POINT at = {};
  ASSERT_TRUE(WaitFor([&] { return PatchOrigin(run->window, &at); }, 15000)) << "no video area";
  run->grab = std::make_unique<PatchGrab>(name, at.x, at.y);
  ASSERT_TRUE(run->grab->Running(20000)) << "ffmpeg grabs nothing";
  const std::wstring clip = target.empty() ? WindowsPath(ClipDir() + "/" + name + ".mp4") : target;
  Program handing(L"\"" + clip + L"\" " + options);
  ASSERT_TRUE(handing.started);
  ASSERT_EQ(handing.Wait(15000), 0) << "the second start did not hand the clip over";
}

// Plays `target` (see Start) with -X to its end under the grab: n pictures
// at fps of the palette's colours. Every picture reaches the screen in order
// (at least 95 %, the first one too) and stands about its own interval (the
// median within 25 %).
void PlaysEveryPictureForItsInterval(const std::string& name, const std::wstring& target,
                                     const std::vector<uint32_t>& palette, int64_t n, double fps, DWORD limitMs) {
  PlayerRun run;
  ASSERT_NO_FATAL_FAILURE(Start(name, L"-X", &run, "", target));
  EXPECT_EQ(run.program->Wait(limitMs), 0) << "the program did not close at the end";
  Sleep(200);
  run.grab->Stop();
  const Account a = Count(run.grab->Shots(palette), n);
  const double interval = 1000.0 / fps;
  int64_t longest = 0;
  for (const Shown& s : a.shown) longest = std::max(longest, s.ms);
  std::printf("%s: %zu of %lld pictures shown, %zu unseen while the grabber looked away (%lld lost between the "
              "first and the last shown), median %.0f ms (interval %.1f), longest %lld ms\n",
              name.c_str(), a.shown.size(), (long long)n, a.unseen.size(), (long long)a.lost, a.medianMs, interval,
              (long long)longest);
  ASSERT_FALSE(a.shown.empty()) << "no picture seen";
  EXPECT_TRUE(a.FromPictureZero()) << "picture 0 lost: " << a.text;
  EXPECT_GE(double(a.shown.size() + a.unseen.size()), 0.95 * double(n)) << a.text;
  // A grabber that looked away this often could not tell a lost picture.
  EXPECT_LE(double(a.unseen.size()), 0.25 * double(n)) << a.text;
  EXPECT_LE(std::abs(a.medianMs - interval), 0.25 * interval) << a.text;
}

class OrlomerPlayout : public testing::TestWithParam<Rate> {};

// Every picture of the clip, with and without sound, reaches the screen in
// order and stands about its own interval.
TEST_P(OrlomerPlayout, EveryPictureReachesTheScreenForItsInterval) {
  const Rate& r = GetParam();
  const std::vector<uint32_t> palette = PaletteOf(ClipDir() + "/palette_" + r.name + ".m4v", r.fps);
  ASSERT_EQ(palette.size(), size_t(kColours));
  const int64_t n = int64_t(std::floor(4 * r.fps + 0.5));
  for (const char* sound : {"tone", "mute"}) {
    const std::string name = std::string("palette_") + r.name + "_" + sound;
    SCOPED_TRACE(name);
    PlaysEveryPictureForItsInterval(name, L"", palette, n, r.fps, 30000);
  }
}

// A palette stream of GStreamer's RTSP server (the streaming tests' peers):
// its mount, its pictures' file beside the server, their rate, width and
// number.
struct Stream {
  const char* mount;
  const char* video;
  double fps;
  size_t width;
  int64_t pictures;
};
const Stream kStreams[] = {
    {"palette_amr", "palette", 25, 176, 100},
    {"palette_mute", "palette", 25, 176, 100},
    {"palette_cif_amr", "palette_cif", 25, 352, 100},
    {"palette_2997_amr", "palette_2997", 30000.0 / 1001, 176, 120},
};

std::wstring StreamUrl(const char* mount) {
  const int port = std::atoi(e2e::ReadText(std::string(RTSP_PEERS_DIR) + "/gst.port").c_str());
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/" + mount;
  return std::wstring(url.begin(), url.end());
}

class OrlomerRtspPlayout : public testing::TestWithParam<Stream> {};

// The same from an RTSP stream, with AMR speech or without sound, at QCIF
// and CIF, 25 and 29.97/s. (Pictures were held until due and then came late
// and in pairs: 77-81 % of them were shown.)
TEST_P(OrlomerRtspPlayout, EveryPictureOfAnRtspStreamReachesTheScreenForItsInterval) {
  const Stream& s = GetParam();
  const std::string peers = RTSP_PEERS_DIR;
  ASSERT_GT(std::atoi(e2e::ReadText(peers + "/gst.port").c_str()), 0)
      << "GStreamer's RTSP server is not running: " << e2e::ReadText(peers + "/gst.error");
  const std::vector<uint32_t> palette = PaletteOf(peers + "/" + s.video + ".m4v", s.fps, s.width);
  ASSERT_EQ(palette.size(), size_t(kColours));
  PlaysEveryPictureForItsInterval(std::string("rtsp_") + s.mount, StreamUrl(s.mount), palette, s.pictures, s.fps,
                                  60000);
}

// A fresh player's video area on the screen (its window is centred): a
// player started without a clip, asked, and closed.
bool FreshPatchOrigin(POINT* at) {
  DeletePlayerKeys();
  Program probe(L"");
  HWND window = nullptr;
  if (!probe.started || !WaitFor([&] { return (window = FindWindowW(L"Orlomer", nullptr)) != nullptr; }, 15000) ||
      !WaitFor([&] { return PatchOrigin(window, at); }, 15000))
    return false;
  PostMessageW(window, WM_CLOSE, 0, 0);
  return probe.Wait(15000) == 0;
}

// Pictures larger than the video area the logo leaves (192 x 144), which
// the shell grows for them: clips of 2 s (a file of the clips' folder, or
// an RTSP mount, 4 s), their pictures' file and width.
struct Growing {
  const char* name;
  bool stream;
  const char* video;
  size_t width;
};
const Growing kGrowing[] = {
    {"palette_cif_tone", false, "palette_cif", 352}, {"palette_cif_mute", false, "palette_cif", 352},
    {"palette_qvga_tone", false, "palette_qvga", 320}, {"palette_qvga_mute", false, "palette_qvga", 320},
    {"palette_cif_amr", true, "palette_cif", 352},   {"palette_cif_mute", true, "palette_cif", 352},
};

// Each start grows the area from the logo's to the clip's, handed over to a
// running player and from the command line of a fresh one. The grabs go from
// the logo straight to the clip's first picture: picture 0 on the screen,
// nothing black between (the area erased by the shell's repaint after the
// resize), and the pictures of the first second seen. (The first picture,
// drawn into the old area, was hidden with the next ones by the resize, 0.7 s
// on a loaded machine, and a stream without sound lost them as late; drawn
// once the area had grown, the repaint after the resize erased it: the logo,
// 60-80 ms of black, then picture 1.)
TEST(OrlomerPlayout, AClipThatGrowsTheAreaShowsItsFirstPictureAfterTheLogo) {
  const std::string peers = RTSP_PEERS_DIR;
  ASSERT_GT(std::atoi(e2e::ReadText(peers + "/gst.port").c_str()), 0)
      << "GStreamer's RTSP server is not running: " << e2e::ReadText(peers + "/gst.error");
  POINT fresh = {};
  ASSERT_TRUE(FreshPatchOrigin(&fresh)) << "no fresh player's video area";
  constexpr DWORD kPrerollMs = 2000;
  for (const Growing& g : kGrowing) {
    const std::vector<uint32_t> palette =
        PaletteOf((g.stream ? peers : ClipDir()) + "/" + g.video + ".m4v", 25, g.width);
    ASSERT_EQ(palette.size(), size_t(kColours));
    const std::wstring target = g.stream ? StreamUrl(g.name) : WindowsPath(ClipDir() + "/" + g.name + ".mp4");
    for (const bool handed : {true, false}) {
      const std::string name = std::string(g.stream ? "rtsp_" : "") + g.name;
      SCOPED_TRACE(name + (handed ? ", handed over" : ", from the command line"));
      PlayerRun run;
      if (handed) {
        ASSERT_NO_FATAL_FAILURE(Start(name, L"-X", &run, "", target, g.stream ? kPrerollMs : 0));
      } else {
        DeletePlayerKeys();
        if (g.stream) {
          ASSERT_TRUE(WriteSettingDwordById(GetModuleHandleW(nullptr), shell::kMaximumBufferedData, kPrerollMs));
        }
        run.grab = std::make_unique<PatchGrab>(name, fresh.x, fresh.y);
        ASSERT_TRUE(run.grab->Running(20000)) << "ffmpeg grabs nothing";
        run.program = std::make_unique<Program>(L"\"" + target + L"\" -X");
        ASSERT_TRUE(run.program->started);
      }
      EXPECT_EQ(run.program->Wait(60000), 0) << "the program did not close at the end";
      Sleep(200);
      run.grab->Stop();
      const std::vector<PatchGrab::Shot> shots = run.grab->Shots(palette);
      const Account a = Count(shots, 100);
      ASSERT_FALSE(a.shown.empty()) << "no picture seen";
      // From the last grab of the logo (neither black nor a picture) before
      // the first picture seen to that picture: how long black stood.
      size_t first = 0;
      while (first < shots.size() && shots[first].colour < 0) ++first;
      size_t logo = first;
      while (logo > 0 && (shots[logo - 1].colour >= 0 || shots[logo - 1].black)) --logo;
      ASSERT_GT(logo, 0u) << "no logo before the first picture";
      int64_t blackUs = 0;
      for (size_t i = logo; i < first; ++i)
        if (shots[i].black) blackUs += shots[i + 1].us - shots[i].us;
      // The grabber looking away just then leaves picture 0 unseen, not lost.
      const bool blind = a.Unseen(0);
      std::string lost;
      for (int64_t p = 0; p < 25; ++p) {
        const bool seen = std::any_of(a.shown.begin(), a.shown.end(), [&](const Shown& s) { return s.picture == p; });
        if (!seen && !a.Unseen(p)) lost += " " + std::to_string(p);
      }
      std::printf("%s, %s: the logo, %lld ms of black, then picture %lld%s; lost in the first second:%s; %s\n",
                  name.c_str(), handed ? "handed over" : "from the command line", (long long)(blackUs / 1000),
                  (long long)a.shown.front().picture, blind ? " (the grabber looked away before it)" : "",
                  lost.empty() ? " none" : lost.c_str(), a.text.c_str());
      EXPECT_TRUE(a.FromPictureZero()) << a.text;
      EXPECT_EQ(blackUs, 0) << "black between the logo and the first picture";
      // A machine that holds the player up later in that second costs a
      // few (5 of them in 2 of 36 starts beside 30 busy processes on 8
      // cores, the same before the first picture waited for the resize).
      EXPECT_LE(std::count(lost.begin(), lost.end(), ' '), 5) << "lost in the first second:" << lost << "; " << a.text;
    }
  }
}

// The centre of the skin's play button in the running player's window, as
// its skin window places it: the skin's rectangle moved down by what the
// window has grown beyond the skin's background.
bool PlayButton(HWND window, POINT* at) {
  SkinManager skin;
  if (!skin.LoadSkinFromPath(BesideTest("Orlomer.ksk").c_str())) return false;
  RECT client = {};
  GetClientRect(window, &client);
  const RECT r = skin.ElementRect(1);
  const LONG dy = client.bottom - skin.ElementSize(0).cy;
  at->x = (r.left + r.right) / 2;
  at->y = (r.top + r.bottom) / 2 + dy;
  return r.right > r.left;
}

void Click(HWND window, POINT at) {
  SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
  SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
}

// Plays `target` (see Start) under the grab, n pictures at fps, and clicks
// the skin's button to pause and play again at three points once playing:
// play goes on with the picture due where it paused, none of those due
// around each resume is lost, and the picture that stood through the pause
// stands no more than 100 ms beyond its own interval once the pause is taken
// off. Playing is told by the player's log: "Playing" after the last
// "Buffering" (a stream buffers before it plays).
void PausesThreeTimesAndPlaysOn(const std::string& name, const std::wstring& target,
                                const std::vector<uint32_t>& palette, int64_t n, double fps, DWORD prerollMs = 0) {
  const double interval = 1000 / fps;
  const std::string log = ClipDir() + "/" + name + ".pause.log";
  std::remove(log.c_str());
  PlayerRun run;
  ASSERT_NO_FATAL_FAILURE(Start(name, L"-X", &run, log, target, prerollMs));
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string text = e2e::ReadText(log);
        const size_t playing = text.rfind("Status Playing"), buffering = text.rfind("Status Buffering");
        return playing != std::string::npos && (buffering == std::string::npos || buffering < playing);
      },
      30000))
      << "no \"Playing\" in the player's log";
  POINT button = {};
  ASSERT_TRUE(PlayButton(run.window, &button));
  std::vector<std::pair<int64_t, int64_t>> pauses;
  for (DWORD playFor : {900, 1000, 800}) {
    Sleep(playFor);
    const int64_t paused = WallMicroseconds();
    Click(run.window, button);
    Sleep(600);
    pauses.push_back({paused, WallMicroseconds()});
    Click(run.window, button);
  }
  EXPECT_EQ(run.program->Wait(60000), 0) << "the program did not close at the end";
  Sleep(200);
  run.grab->Stop();
  const Account a = Count(run.grab->Shots(palette), n, pauses);
  std::printf("%s: %zu of %lld pictures shown, %lld lost; %s\n", name.c_str(), a.shown.size(), (long long)n,
              (long long)a.lost, a.text.c_str());
  ASSERT_FALSE(a.shown.empty());
  for (const auto& pause : pauses) {
    const int64_t played = pause.second;
    // The picture on the screen when play went on, and the eight after it.
    size_t at = 0;
    while (at + 1 < a.shown.size() && a.shown[at + 1].firstUs <= played) ++at;
    ASSERT_LT(at + 1, a.shown.size()) << "nothing shown after a pause";
    EXPECT_LE(double(a.shown[at].ms), interval + 100) << "a stall after play at picture " << a.shown[at].picture
                                                       << ": " << a.text;
    const int64_t from = a.shown[at].picture;
    int64_t seen = 0;
    for (const Shown& s : a.shown) seen += s.picture > from && s.picture <= from + 8;
    for (int64_t p : a.unseen) seen += p > from && p <= from + 8;
    EXPECT_EQ(seen, 8) << "pictures lost after play at picture " << from << ": " << a.text;
    std::printf("%s: paused at picture %lld, which stood %lld ms beyond the pause\n", name.c_str(), (long long)from,
                (long long)a.shown[at].ms);
  }
}

// Pause, then Play, at three points of a clip with and without sound. (With
// sound the pictures once waited 0.22-0.36 s for the sound's next read and
// 4-8 were then dropped as late.)
TEST(OrlomerPlayout, PauseThenPlayLosesNoPictureAndDoesNotStall) {
  const std::vector<uint32_t> palette = PaletteOf(ClipDir() + "/palette_25.m4v", 25);
  ASSERT_EQ(palette.size(), size_t(kColours));
  for (const char* sound : {"tone", "mute"}) {
    const std::string name = std::string("palette_25_") + sound;
    SCOPED_TRACE(name);
    PausesThreeTimesAndPlaysOn(name, L"", palette, 100, 25);
  }
}

// The same on an RTSP stream with speech (ten seconds of QCIF at 25/s,
// buffered 2 s, so the server is still sending at every pause): the PAUSE
// and PLAY go to the server, and play goes on from what was buffered.
TEST(OrlomerPlayout, PauseThenPlayOfAnRtspStreamLosesNoPictureAndDoesNotStall) {
  const std::string peers = RTSP_PEERS_DIR;
  ASSERT_GT(std::atoi(e2e::ReadText(peers + "/gst.port").c_str()), 0)
      << "GStreamer's RTSP server is not running: " << e2e::ReadText(peers + "/gst.error");
  const std::vector<uint32_t> palette = PaletteOf(peers + "/palette_long.m4v", 25);
  ASSERT_EQ(palette.size(), size_t(kColours));
  PausesThreeTimesAndPlaysOn("rtsp_palette_long_amr", StreamUrl("palette_long_amr"), palette, 250, 25, 2000);
}

// The wall clock of a recording's first sample, from the stamps of its
// reads (wall-clock us, bytes so far; 16-bit mono at `rate`). The sink plays
// at its rate on the system clock, so one offset holds for all, and a read
// comes after its last sample was played: the read that came soonest after
// tells it best. Only reads that end a small step tell it: a monitor that
// hands its sound on in large steps (PULSE_LATENCY_MSEC=500 reaching the
// recorder gave 230-250 ms) renders each step ahead of the wall clock, and
// placed every sound 100-170 ms early. A recording whose reads came in
// large steps, or that lost sound (its first and last parts disagree on
// the clock), is refused with the size of the step or the loss.
struct SinkClock {
  int64_t firstUs = 0;  // 0: refused
  std::string fault;
};
constexpr int64_t kSmallStepMs = 30;
constexpr int64_t kLossMs = 40;
SinkClock ClockFromStamps(const std::vector<std::pair<int64_t, int64_t>>& stamps, int rate) {
  SinkClock out;
  if (stamps.empty()) {
    out.fault = "the recording has no stamps";
    return out;
  }
  // Steps: reads that came within 3 ms of the one before came in one go.
  struct Step {
    int64_t firstUs, bytes;
  };
  std::vector<Step> steps;
  std::vector<int64_t> sizes;
  int64_t stepBytes = 0, lastUs = 0, lastBytes = 0;
  auto close = [&] {
    if (stepBytes == 0) return;
    const int64_t ms = stepBytes / 2 * 1000 / rate;
    sizes.push_back(ms);
    if (ms <= kSmallStepMs) steps.push_back({lastUs - lastBytes / 2 * 1000000 / rate, lastBytes});
  };
  for (size_t i = 0; i < stamps.size(); ++i) {
    const auto& [us, bytes] = stamps[i];
    if (i > 0 && us - lastUs >= 3000) {
      close();
      stepBytes = 0;
    }
    stepBytes += bytes - lastBytes;
    lastUs = us;
    lastBytes = bytes;
  }
  close();
  std::vector<int64_t> sorted = sizes;
  std::sort(sorted.begin(), sorted.end());
  const int64_t median = sorted[sorted.size() / 2];
  if (steps.empty() || median > kSmallStepMs) {
    out.fault = "the sink's monitor came in steps of " + std::to_string(median) + " ms (largest " +
                std::to_string(sorted.back()) + " ms): its times cannot be told to " +
                std::to_string(kSmallStepMs) + " ms";
    return out;
  }
  // The clock by each half of the recording's small steps.
  auto best = [&](size_t from, size_t to) {
    int64_t b = steps[from].firstUs;
    for (size_t i = from; i < to; ++i) b = std::min(b, steps[i].firstUs);
    return b;
  };
  const size_t half = steps.size() / 2;
  const int64_t early = best(0, std::max<size_t>(half, 1)), late = half ? best(half, steps.size()) : early;
  if (late - early > kLossMs * 1000) {
    out.fault = "the recording lost " + std::to_string((late - early) / 1000) + " ms of the sink's sound";
    return out;
  }
  out.firstUs = std::min(early, late);
  return out;
}

// The recording's clock from its stamps: reads of 10 ms that come after
// their sound by 1-5 ms (one held back 60 ms, its backlog then read in one
// go) tell the first sample to the ms; a monitor in 240 ms steps, rendered
// ahead of the wall clock, is refused with the step, as is a recording
// that lost 100 ms midway, and one with no stamps.
TEST(PlayoutSinkClock, TakesTheFirstSampleFromSmallStepsAndRefusesLargeStepsAndLosses) {
  constexpr int kRate = 16000;
  constexpr int64_t kFirstUs = 1700000000000000;
  constexpr int64_t kReadBytes = kRate / 100 * 2;  // 10 ms
  // Reads of 10 ms each; `lateUs(k)` after the end of the k-th 10 ms of
  // sound, `lostAt`: the read from which 100 ms of sound never came.
  auto reads = [&](int count, const std::function<int64_t(int)>& lateUs, int lostAt) {
    std::vector<std::pair<int64_t, int64_t>> stamps;
    for (int k = 0; k < count; ++k) {
      const int64_t endUs = kFirstUs + int64_t(k + 1) * 10000 + (k >= lostAt ? 100000 : 0);
      stamps.push_back({endUs + lateUs(k), int64_t(k + 1) * kReadBytes});
    }
    return stamps;
  };
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, int64_t>> stamps;
    std::string fault;  // the start of the refusal; empty: told
  };
  const Case cases[] = {
      {"10 ms reads, 1-5 ms late", reads(500, [](int k) { return 1000 + (k * 7919) % 4000; }, 1 << 30), ""},
      {"one read held 60 ms, its backlog read at once",
       reads(500, [](int k) { return k >= 200 && k < 206 ? int64_t(206 - k) * 10000 + 100 * (k - 200) : 1000; }, 1 << 30),
       ""},
      {"240 ms steps rendered 170 ms ahead",
       reads(480, [](int k) { return int64_t(23 - k % 24) * 10000 - 170000 + 50 * (k % 24); }, 1 << 30),
       "the sink's monitor came in steps of 240 ms"},
      {"100 ms lost midway", reads(500, [](int) { return 2000; }, 250), "the recording lost 100 ms"},
      {"no stamps", {}, "the recording has no stamps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SinkClock clock = ClockFromStamps(c.stamps, kRate);
    if (c.fault.empty()) {
      EXPECT_EQ(clock.fault, "");
      EXPECT_NEAR(double(clock.firstUs - kFirstUs), 1000, 1000);
    } else {
      EXPECT_EQ(clock.firstUs, 0);
      EXPECT_EQ(clock.fault.substr(0, c.fault.size()), c.fault) << clock.fault;
    }
  }
}

// The sound the player sends to its device: a null sink of the test's own
// on the PulseAudio server Wine plays to, its monitor recorded by parec as
// 16-bit mono at 16 kHz. The server's own sink is shared with every other
// program on the machine, so the test's sink is made the prefix's default
// sound device before the player starts (an environment variable set here
// does not reach the programs' Unix side, and a stream moved onto the sink
// once it played stalled about 270 ms and lost that much of its start); a
// stream of the prefix found elsewhere is still moved onto it, and told.
// Stamped, each 10 ms read from parec is stamped with the wall clock as it
// comes, and the sink is kept fed with silence so that its monitor runs on
// at its rate whether the player sends sound or not.
class SinkRecording {
 public:
  explicit SinkRecording(const std::string& name, bool stamped = false)
      : raw(ClipDir() + "/" + name + ".sink.raw"), log(raw + ".log"), stop(raw + ".stop"),
        // Wine's process ids repeat from prefix to prefix: one alone named
        // the sink of another test run beside this one.
        sink("orlomer_playout_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount64())) {
    std::remove(raw.c_str());
    std::remove(stop.c_str());
    std::remove(moved.c_str());
    char prefix[1024] = {};
    if (!GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof(prefix)) &&
        !GetEnvironmentVariableA("SUITE_WINEPREFIX", prefix, sizeof(prefix)))
      return;
    const std::string moduleFile = raw + ".module";
    e2e::HostCommand load("pactl load-module module-null-sink sink_name=" + sink + " > '" + moduleFile + "'",
                          ClipDir());
    loaded = load.Wait(20000) == 0;
    module = std::atoi(e2e::ReadText(moduleFile).c_str());
    std::remove(moduleFile.c_str());
    if (!loaded) return;
    MakeDefault();
    const std::string parec =
        "parec -d " + sink + ".monitor --format=s16le --rate=16000 --channels=1 --latency-msec=" +
        (stamped ? "10" : "20");
    std::string recorder = parec + " > '" + raw + "'";
    if (stamped) {
      // Lines of "wall-clock us, bytes so far"; an interrupt ends it at the
      // next read.
      const std::string script = raw + ".py";
      std::ofstream(script) << "import os, signal, subprocess, sys, time\n"
                               "p = subprocess.Popen(sys.argv[3:], stdout=subprocess.PIPE)\n"
                               "stop = []\n"
                               "signal.signal(signal.SIGINT, lambda *_: stop.append(1))\n"
                               "n = 0\n"
                               "with open(sys.argv[1], 'wb') as out, open(sys.argv[2], 'w') as stamps:\n"
                               "    while not stop:\n"
                               "        b = os.read(p.stdout.fileno(), 320)\n"
                               "        if not b: break\n"
                               "        n += len(b)\n"
                               "        stamps.write('%d %d\\n' % (time.time_ns() // 1000, n))\n"
                               "        out.write(b)\n"
                               "        out.flush()\n"
                               "p.terminate()\n"
                               "p.wait()\n";
      recorder = "pacat -d " + sink + " --raw --format=s16le --rate=16000 --channels=1 < /dev/zero & feed=$!\n"
                 "/usr/bin/python3 '" + script + "' '" + raw + "' '" + log + "' " + parec;
    }
    // The streams are looked over when the server tells of a new one
    // (pactl subscribe): looked over every 20 ms, the four programs a look
    // takes kept most of a processor busy for the whole recording.
    const std::string events = raw + ".events";
    command = std::make_unique<e2e::HostCommand>(
        recorder + " & pid=$!\n"
            "ours=$(pactl list short sinks | awk '$2 == \"" + sink + "\" { print $1 }')\n"
            "look() {\n"
            "  pactl list sink-inputs | awk '/^Sink Input #/ { id = substr($3, 2) } /^\\tSink: / { at = $2 }\n"
            "    /application.process.id = / { gsub(/\"/, \"\", $3); print id, at, $3 }' |\n"
            "  while read id at owner; do\n"
            "    [ \"$at\" != \"$ours\" ] && tr '\\0' '\\n' < /proc/$owner/environ 2>/dev/null |\n"
            "      grep -qxF 'WINEPREFIX=" + std::string(prefix) + "' && pactl move-sink-input $id " + sink +
            " && echo $id >> '" + moved + "'\n"
            "  done\n"
            "}\n"
            "rm -f '" + events + "'; mkfifo '" + events + "'\n"
            "pactl subscribe > '" + events + "' & sub=$!\n"
            "while read -r event; do case \"$event\" in *\"'new' on sink-input\"*) look ;; esac; done < '" + events +
            "' & watch=$!\n"
            "look\n"
            "n=0\nwhile [ ! -e '" + stop + "' ] && [ $n -lt 1200 ] && kill -0 $pid 2>/dev/null; do\n"
            "  sleep 0.5; n=$((n + 1))\ndone\n"
            "kill $sub 2>/dev/null; wait $watch; rm -f '" + events + "'\n"
            "kill -INT $pid 2>/dev/null; wait $pid\n"
            "[ -n \"${feed:-}\" ] && kill $feed 2>/dev/null; true",
        ClipDir());
  }
  ~SinkRecording() {
    Stop();
    ForgetDefault();
    if (loaded) e2e::HostCommand("pactl unload-module " + std::to_string(module), ClipDir()).Wait(20000);
    if (!std::getenv("PLAYOUT_KEEP")) {
      std::remove(raw.c_str());
      std::remove(log.c_str());
      std::remove((raw + ".py").c_str());
    }
    std::remove(stop.c_str());
    std::remove(moved.c_str());
  }
  // Streams of the prefix that played elsewhere and were moved onto the
  // sink late (a device that did not take the sink as its default).
  std::string Moved() const { return e2e::ReadText(moved); }
  bool Running(DWORD limitMs) {
    return loaded && command && WaitFor([&] { return GetFileAttributesA(raw.c_str()) != INVALID_FILE_ATTRIBUTES; }, limitMs);
  }
  void Stop() {
    if (!command || stopped) return;
    stopped = true;
    std::ofstream(stop) << "stop\n";
    command->Wait(20000);
  }
  std::vector<int16_t> Samples() const {
    std::ifstream in(raw, std::ios::binary);
    const e2e::Bytes bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
  }
  // Stamped: the wall clock (us since 1970) of the first sample, 0 where
  // the recording cannot tell it (ClockFault says why).
  int64_t FirstSampleUs() const { return ReadClock().firstUs; }
  std::string ClockFault() const {
    const SinkClock c = ReadClock();
    return c.fault.empty() ? "the recording's clock is good" : c.fault;
  }
  static constexpr int kRate = 16000;

 private:
  SinkClock ReadClock() const {
    std::ifstream in(log);
    std::vector<std::pair<int64_t, int64_t>> stamps;
    int64_t us = 0, bytes = 0;
    while (in >> us >> bytes) stamps.push_back({us, bytes});
    return ClockFromStamps(stamps, kRate);
  }
  // Wine's PulseAudio driver keeps the identity of each sink's endpoint
  // under its key, and a program's first sound device is the endpoint the
  // prefix names as its default output.
  static constexpr const char* kDrivers = "Software\\Wine\\Drivers\\winepulse.drv";
  std::string EndpointKey(const std::string& device) const { return std::string(kDrivers) + "\\devices\\" + device; }
  void MakeDefault() {
    GUID g = {0x6f726c6f, 0x6d65, 0x7200, {0x80, 0, 0, 0, 0, 0, 0, 0}};
    const DWORD pid = GetCurrentProcessId();
    std::memcpy(g.Data4 + 4, &pid, sizeof(pid));
    char id[80];
    std::snprintf(id, sizeof(id), "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned long)g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    endpoint = id;
    HKEY k = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, EndpointKey("0," + sink).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                        nullptr))
      return;
    RegSetValueExA(k, "guid", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&g), sizeof(g));
    RegCloseKey(k);
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kDrivers, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &k, nullptr))
      return;
    char before[256] = {};
    DWORD size = sizeof(before) - 1, type = 0;
    hadDefault = RegQueryValueExA(k, "DefaultOutput", nullptr, &type, reinterpret_cast<BYTE*>(before), &size) == 0 &&
                 type == REG_SZ;
    if (hadDefault) oldDefault = before;
    const std::string value = "{0.0.0.00000000}." + endpoint;
    madeDefault = RegSetValueExA(k, "DefaultOutput", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 DWORD(value.size() + 1)) == 0;
    RegCloseKey(k);
  }
  void ForgetDefault() {
    if (endpoint.empty()) return;
    HKEY k = nullptr;
    if (madeDefault && !RegOpenKeyExA(HKEY_CURRENT_USER, kDrivers, 0, KEY_WRITE, &k)) {
      if (hadDefault)
        RegSetValueExA(k, "DefaultOutput", 0, REG_SZ, reinterpret_cast<const BYTE*>(oldDefault.c_str()),
                       DWORD(oldDefault.size() + 1));
      else
        RegDeleteValueA(k, "DefaultOutput");
      RegCloseKey(k);
    }
    RegDeleteKeyA(HKEY_CURRENT_USER, EndpointKey("0," + sink).c_str());
    RegDeleteKeyA(HKEY_CURRENT_USER, EndpointKey("1," + sink + ".monitor").c_str());
    RegDeleteTreeA(HKEY_LOCAL_MACHINE,
                   ("Software\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\" + endpoint).c_str());
    endpoint.clear();
  }

  std::string raw, log, stop, sink, moved = raw + ".moved";
  std::string endpoint, oldDefault;
  bool hadDefault = false, madeDefault = false;
  bool loaded = false, stopped = false;
  int module = -1;
  std::unique_ptr<e2e::HostCommand> command;
};

// Silences within the sound: in 5 ms steps, a step whose loudest sample
// is under 100 is silent; from the first sounding step to the last.
struct Silence {
  int64_t atMs, ms;  // from the first sound
};
struct Sound {
  int64_t ms = 0;  // from the first sounding step to the end of the last
  std::vector<Silence> silences;
  std::string text;  // every silence of 20 ms or more: where and how long
};

// Per 5 ms step: whether its loudest sample is 100 or more.
constexpr size_t kSoundStep = SinkRecording::kRate / 200;
std::vector<bool> SoundingSteps(const std::vector<int16_t>& samples) {
  std::vector<bool> sounding;
  for (size_t at = 0; at + kSoundStep <= samples.size(); at += kSoundStep) {
    int peak = 0;
    for (size_t i = at; i < at + kSoundStep; ++i) peak = std::max(peak, std::abs(int(samples[i])));
    sounding.push_back(peak >= 100);
  }
  return sounding;
}

Sound Listen(const std::vector<int16_t>& samples) {
  const std::vector<bool> sounding = SoundingSteps(samples);
  Sound heard;
  const auto first = std::find(sounding.begin(), sounding.end(), true);
  if (first == sounding.end()) return heard;
  const size_t from = size_t(first - sounding.begin());
  size_t to = sounding.size();
  while (!sounding[to - 1]) --to;
  heard.ms = int64_t(to - from) * 5;
  for (size_t i = from; i < to;) {
    if (sounding[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (!sounding[j]) ++j;
    const Silence quiet{int64_t(i - from) * 5, int64_t(j - i) * 5};
    heard.silences.push_back(quiet);
    if (quiet.ms >= 20) heard.text += std::to_string(quiet.atMs) + ":" + std::to_string(quiet.ms) + " ";
    i = j;
  }
  return heard;
}

// ffmpeg's 3GP, H.263 pictures in an s263 entry and our encoder's speech in
// a samr entry, handed over by its own .3gp name (refused by that name
// before: "Unable to play Clip"), plays both: every picture reaches the
// screen in order (at least 95 %, the first and the last too) and stands
// about its interval, and the speech is heard through its 5 s, with no box
// on the way. (Neither track was read: the sound was left out with a notice and
// the area kept the logo.)
TEST(OrlomerPlayout, FfmpegsThreeGppPlaysItsH263PicturesAndAmrSpeech) {
  const double fps = 15;
  const int64_t n = 60;
  const std::vector<uint32_t> palette = PaletteOf(ClipDir() + "/palette_15.h263", fps);
  ASSERT_EQ(palette.size(), size_t(kColours));
  SinkRecording heard("palette_15_3gp");
  ASSERT_TRUE(heard.Running(20000)) << "no recording of a sink of our own";
  PlayerRun run;
  ASSERT_NO_FATAL_FAILURE(
      Start("palette_15_3gp", L"-X", &run, "", WindowsPath(ClipDir() + "/palette_15.3gp")));
  EXPECT_EQ(run.program->Wait(30000), 0) << "the program did not close at the end";
  Sleep(200);
  run.grab->Stop();
  heard.Stop();
  const Account a = Count(run.grab->Shots(palette), n);
  const Sound s = Listen(heard.Samples());
  std::printf("3gp: %zu of %lld pictures shown, %zu unseen, median %.0f ms; speech heard over %lld ms (silences %s)\n",
              a.shown.size(), (long long)n, a.unseen.size(), a.medianMs, (long long)s.ms, s.text.c_str());
  ASSERT_FALSE(a.shown.empty()) << "no picture seen";
  EXPECT_TRUE(a.FromPictureZero()) << a.text;
  EXPECT_EQ(a.shown.back().picture, n - 1) << a.text;
  EXPECT_GE(double(a.shown.size() + a.unseen.size()), 0.95 * double(n)) << a.text;
  EXPECT_LE(std::abs(a.medianMs - 1000 / fps), 0.25 * 1000 / fps) << a.text;
  EXPECT_GE(s.ms, 4500) << "the speech not heard through: " << s.text;
  EXPECT_LE(s.ms, 5300) << s.text;
}

// An RTSP stream whose sending stops for 3 s after its third second (the
// server holds back what it would have sent, then sends it at once and
// goes on), played with 1 s of buffering: the sound runs dry and the player
// buffers again. No picture is lost: every picture of the stream reaches
// the screen in order (at least 95 %, the grabber's gaps apart), none at
// the stall's edge (2.92-3.04 s: the last before the sound ran dry and the
// first held back) is lost, and the sound heard adds up to the stream's
// 10 s of speech. (The pictures waited from the moment the sound's reader
// ran dry, up to a second before its device did, and came late once the
// sound was back: 13 of 250 skipped, picture 60 standing 1.2 s. Then those
// at the edge went on while the clock ran ahead of the sound that had run
// dry, and were skipped as late: 74, or 74 and 75, in 2 of 6 runs.)
TEST(OrlomerPlayout, AnRtspStreamThatStallsMidwayBuffersAgainAndLosesNothing) {
  const std::string peers = RTSP_PEERS_DIR;
  ASSERT_GT(std::atoi(e2e::ReadText(peers + "/gst.port").c_str()), 0)
      << "GStreamer's RTSP server is not running: " << e2e::ReadText(peers + "/gst.error");
  const int64_t n = 250;
  const std::vector<uint32_t> palette = PaletteOf(peers + "/palette_long.m4v", 25);
  ASSERT_EQ(palette.size(), size_t(kColours));
  SinkRecording heard("rtsp_palette_stall");
  ASSERT_TRUE(heard.Running(20000)) << "no recording of a sink of our own";
  const std::string log = ClipDir() + "/rtsp_palette_stall.log";
  std::remove(log.c_str());
  PlayerRun run;
  ASSERT_NO_FATAL_FAILURE(Start("rtsp_palette_stall_amr", L"-X", &run, log, StreamUrl("palette_stall_amr"), 1000));
  EXPECT_EQ(run.program->Wait(60000), 0) << "the program did not close at the end";
  Sleep(200);
  run.grab->Stop();
  heard.Stop();
  const Account a = Count(run.grab->Shots(palette), n);
  const Sound s = Listen(heard.Samples());
  int64_t silent = 0;
  for (const Silence& q : s.silences) silent += q.ms;
  int64_t longest = 0;
  for (const Shown& x : a.shown) longest = std::max(longest, x.ms);
  std::printf("stall: %zu of %lld pictures shown, %zu unseen in the grabber's gaps, the longest stand %lld ms; "
              "%lld ms of sound heard over %lld ms (silences %s)\n",
              a.shown.size(), (long long)n, a.unseen.size(), (long long)longest, (long long)(s.ms - silent),
              (long long)s.ms, s.text.c_str());
  ASSERT_FALSE(a.shown.empty()) << "no picture seen";
  // The player said it buffered again once playing, or the stall never
  // reached it and this test tells nothing.
  const std::string said = e2e::ReadText(log);
  const size_t playing = said.find("Status Playing");
  ASSERT_NE(playing, std::string::npos) << said;
  EXPECT_NE(said.find("Status Buffering", playing), std::string::npos) << "no buffering after the start: " << said;
  EXPECT_TRUE(a.FromPictureZero()) << "picture 0 lost: " << a.text;
  EXPECT_GE(double(a.shown.size() + a.unseen.size()), 0.95 * double(n)) << a.text;
  EXPECT_LE(double(a.unseen.size()), 0.25 * double(n)) << a.text;
  EXPECT_EQ(a.shown.back().picture, n - 1) << a.text;
  std::string lostAtStall;
  for (int64_t p = 73; p <= 76; ++p)
    if (!a.Unseen(p) && std::none_of(a.shown.begin(), a.shown.end(), [&](const Shown& x) { return x.picture == p; }))
      lostAtStall += std::to_string(p) + " ";
  EXPECT_EQ(lostAtStall, "") << "pictures lost at the stall; " << a.text;
  EXPECT_GE(s.ms - silent, 9000) << "speech lost: " << s.text;
}

// "-N4": the clip (2 s, 50 pictures, the tone ending with them) plays four
// times in one go. At each of the three repeats the last picture and the
// first ones of the next play stand about their own interval and none is
// lost, and the sound sent to the device goes on with no silence over
// 100 ms. (Each repeat once stopped the play and started it again: the
// sound device was closed and opened, the last picture stood 1.1-1.2 s and
// the sound was silent for about 1 s.)
TEST(OrlomerPlayout, RepeatsGoOnWithoutAStallInPictureOrSound) {
  const double fps = 25, interval = 1000 / fps;
  const int64_t n = kLoopPictures, plays = 4;
  const std::vector<uint32_t> palette = PaletteOf(ClipDir() + "/palette_loop.m4v", fps);
  ASSERT_EQ(palette.size(), size_t(kColours));
  for (const char* sound : {"tone", "mute"}) {
    const std::string name = std::string("palette_loop_") + sound;
    SCOPED_TRACE(name);
    std::unique_ptr<SinkRecording> heard;
    if (std::string(sound) == "tone") {
      heard = std::make_unique<SinkRecording>(name);
      ASSERT_TRUE(heard->Running(20000)) << "no recording of a sink of our own";
    }
    PlayerRun run;
    ASSERT_NO_FATAL_FAILURE(Start(name, L"-N4 -X", &run));
    EXPECT_EQ(run.program->Wait(40000), 0) << "the program did not close at the last play's end";
    Sleep(200);
    run.grab->Stop();
    const Account a = Count(run.grab->Shots(palette), n);
    std::printf("%s: %zu of %lld pictures shown, %zu unseen, %lld lost; %s\n", name.c_str(), a.shown.size(),
                (long long)(plays * n), a.unseen.size(), (long long)a.lost, a.text.c_str());
    ASSERT_FALSE(a.shown.empty());
    EXPECT_TRUE(a.FromPictureZero()) << a.text;
    EXPECT_GE(a.shown.back().picture, plays * n - 3) << "fewer plays than asked: " << a.text;
    EXPECT_LT(a.shown.back().picture, plays * n) << "more plays than asked: " << a.text;
    for (int64_t k = 1; k < plays; ++k) {
      // The four pictures before the repeat and the four after.
      for (int64_t p = k * n - 4; p < k * n + 4; ++p) {
        const auto s = std::find_if(a.shown.begin(), a.shown.end(), [&](const Shown& x) { return x.picture == p; });
        if (s == a.shown.end()) {
          if (a.Unseen(p)) continue;
          ADD_FAILURE() << "picture " << p % n << " of play " << p / n + 1 << " never shown: " << a.text;
          continue;
        }
        EXPECT_LE(double(s->ms), interval + 60)
            << "picture " << p % n << " of play " << p / n + 1 << " stood " << s->ms << " ms: " << a.text;
      }
      const auto last = std::find_if(a.shown.begin(), a.shown.end(), [&](const Shown& x) { return x.picture == k * n - 1; });
      if (last != a.shown.end())
        std::printf("%s: repeat %lld: the last picture stood %lld ms\n", name.c_str(), (long long)k,
                    (long long)last->ms);
    }
    if (heard) {
      heard->Stop();
      // Each play sends 31 AAC frames of 1024 samples at 16 kHz, 1984 ms:
      // the repeats lie that far apart, counted back from the sound's end
      // (the recording may take the start late: the stream is moved onto
      // the test's sink once it is seen).
      const int64_t playMs = 1984;
      const Sound s = Listen(heard->Samples());
      std::printf("%s: %lld ms of sound sent to the device; silences (at ms: length): %s\n", name.c_str(),
                  (long long)s.ms, s.text.c_str());
      ASSERT_GE(s.ms, (plays - 1) * playMs + 500) << "the sound does not reach back past the first repeat";
      for (int64_t k = 1; k < plays; ++k) {
        const int64_t seam = s.ms - k * playMs;
        int64_t longest = 0;
        for (const Silence& q : s.silences)
          if (q.atMs < seam + 250 && q.atMs + q.ms > seam - 250) longest = std::max(longest, q.ms);
        std::printf("%s: repeat %lld: the longest silence within 250 ms of it %lld ms\n", name.c_str(),
                    (long long)(plays - k), (long long)longest);
        EXPECT_LE(longest, 100) << "silence at repeat " << plays - k << " (at " << seam
                                << " ms); silences (at ms: length): " << s.text;
      }
    }
  }
}

// Where each play of a repeated clip starts, in the sound recorded and on
// the screen: each sound's start is the end of a silence of `silenceMs` or
// more (the first sound the first), each play's first picture where it
// came on (pictures of 40 ms); both in ms from their first.
struct PlayStarts {
  std::vector<int64_t> soundMs, pictureMs;
  std::string text;
};
PlayStarts StartsOfPlays(const Sound& s, int64_t silenceMs, const Account& a, int64_t n, int64_t plays) {
  PlayStarts out;
  out.soundMs.push_back(0);
  for (const Silence& q : s.silences)
    if (q.ms >= silenceMs) out.soundMs.push_back(q.atMs + q.ms);
  // A play's start on the screen from its first ten pictures seen, each
  // less its place in the play (the median: one late or lost moves it not).
  for (int64_t k = 0; k < plays; ++k) {
    std::vector<int64_t> starts;
    for (const Shown& x : a.shown)
      if (x.picture >= k * n && x.picture < k * n + 10)
        starts.push_back(x.firstUs - a.shown.front().firstUs - (x.picture - k * n) * 40000);
    if (starts.empty()) continue;
    std::nth_element(starts.begin(), starts.begin() + ptrdiff_t(starts.size() / 2), starts.end());
    out.pictureMs.push_back(starts[starts.size() / 2] / 1000);
  }
  out.text = "sound at";
  for (int64_t ms : out.soundMs) out.text += " " + std::to_string(ms);
  out.text += ", pictures at";
  for (int64_t ms : out.pictureMs) out.text += " " + std::to_string(ms);
  return out;
}

// What NAME.mp4 (palette_loop.m4v's 50 pictures at 25/s) played `plays`
// times in one go ("-N") gave: the sound sent to the device, recorded from a
// sink of the test's own named after `sinkName`, and the pictures grabbed.
struct RepeatedPlay {
  Sound heard;
  Account seen;
};

void PlayRepeated(const std::string& name, const std::string& sinkName, int64_t plays, DWORD limitMs,
                  RepeatedPlay* out) {
  const std::vector<uint32_t> palette = PaletteOf(ClipDir() + "/palette_loop.m4v", 25);
  ASSERT_EQ(palette.size(), size_t(kColours));
  SinkRecording heard(sinkName);
  ASSERT_TRUE(heard.Running(20000)) << "no recording of a sink of our own";
  PlayerRun run;
  ASSERT_NO_FATAL_FAILURE(Start(name, L"-N" + std::to_wstring(plays) + L" -X", &run));
  EXPECT_EQ(run.program->Wait(limitMs), 0) << "the program did not close at the last play's end";
  Sleep(200);
  run.grab->Stop();
  heard.Stop();
  out->heard = Listen(heard.Samples());
  out->seen = Count(run.grab->Shots(palette), kLoopPictures);
  ASSERT_FALSE(out->seen.shown.empty()) << "nothing shown";
  EXPECT_GE(out->seen.shown.back().picture, plays * kLoopPictures - 3) << "fewer plays than asked: " << out->seen.text;
}

// "-N4" on a clip whose sound (1 s) ends halfway through its pictures
// (2 s): the play goes on at each repeat (no restart), the second half of
// each play silent, and each play's sound starts with its first picture.
// The recording and the grabs have no common clock, and the first play's
// start is the device's (its sound came 0.2-0.3 s after its first
// picture): each repeat is judged against the one before, its sound's start
// coming as long after the last one's as its first picture, within 100 ms,
// and the clip's length (2 s) after it, within 40 ms. (The sound device played the passes'
// sound back to back, one block of 3.2 s, the second play's 0.9 s early and
// the third's 1.8 s; then such a clip restarted at each repeat, the sound's
// start 0-440 ms off its first picture.)
TEST(OrlomerPlayout, RepeatsOfAClipWhoseSoundEndsEarlyKeepTheSoundWithItsPictures) {
  const int64_t n = kLoopPictures, plays = 4;
  const std::string name = "palette_loop_short";
  RepeatedPlay r;
  ASSERT_NO_FATAL_FAILURE(PlayRepeated(name, name, plays, 40000, &r));
  const Sound& s = r.heard;
  const Account& a = r.seen;
  // The gap between a play's sound and the next is about 0.9 s.
  const PlayStarts p = StartsOfPlays(s, 500, a, n, plays);
  std::printf("%s: %lld ms of sound; silences (at ms: length): %s; %s\n", name.c_str(), (long long)s.ms,
              s.text.c_str(), p.text.c_str());
  ASSERT_EQ(p.pictureMs.size(), size_t(plays)) << "a play's first picture never shown: " << a.text;
  ASSERT_EQ(p.soundMs.size(), size_t(plays)) << "the sound does not start anew with each play; " << p.text;
  for (int64_t k = 2; k < plays; ++k) {
    const int64_t sound = p.soundMs[k] - p.soundMs[k - 1], pictures = p.pictureMs[k] - p.pictureMs[k - 1];
    std::printf("%s: play %lld: its sound %lld ms after the last play's, its first picture %lld ms\n", name.c_str(),
                (long long)k + 1, (long long)sound, (long long)pictures);
    EXPECT_NEAR(double(sound), double(pictures), 100) << "play " << k + 1 << "; " << p.text;
    EXPECT_NEAR(double(sound), 2000, 40) << "play " << k + 1 << "; " << p.text;
  }
}

// "-N10" on a clip whose sound (31 AAC frames, 1984 ms) is 16 ms shorter
// than its pictures (2 s): the play goes on at each repeat, and the sound
// of each play starts at its time stamp, 2 s after the last play's (within
// 20 ms), with the 16 ms between as silence, so that the sound does not
// drift from the pictures over the nine repeats (played back to back, with
// no silence, each play's sound came 16 ms earlier against its pictures than
// the last one's, 144 ms by the tenth).
TEST(OrlomerPlayout, ManyRepeatsOfASoundShorterThanItsPicturesDoNotDrift) {
  const int64_t n = kLoopPictures, plays = 10;
  const std::string name = "palette_loop_tone";
  RepeatedPlay r;
  ASSERT_NO_FATAL_FAILURE(PlayRepeated(name, name + "_many", plays, 60000, &r));
  const Sound& s = r.heard;
  const Account& a = r.seen;
  // The 16 ms silences at the repeats: two or more silent 5 ms steps, away
  // from the start (where the device may stall).
  PlayStarts p = StartsOfPlays(s, 10, a, n, plays);
  std::printf("%s: %lld ms of sound; silences (at ms: length): %s; %s\n", name.c_str(), (long long)s.ms,
              s.text.c_str(), p.text.c_str());
  ASSERT_EQ(p.pictureMs.size(), size_t(plays)) << "a play's first picture never shown: " << a.text;
  // The repeats' silences: the longest run of them 2 s apart (a device
  // that stalls on a loaded machine leaves silences of its own).
  std::vector<int64_t> seams;
  for (size_t i = 1; i < p.soundMs.size(); ++i) {
    std::vector<int64_t> chain{p.soundMs[i]};
    for (size_t j = i + 1; j < p.soundMs.size(); ++j)
      if (std::abs(p.soundMs[j] - chain.back() - 2000) <= 30) chain.push_back(p.soundMs[j]);
    if (chain.size() > seams.size()) seams = chain;
  }
  ASSERT_GE(seams.size(), size_t(plays - 3)) << "no silence of the sound's shortfall at the repeats; " << p.text;
  // Each repeat's sound against the start of its play's pictures (the
  // nearest, 2 s apart).
  std::string drift;
  for (size_t k = 0; k < seams.size(); ++k) {
    if (k > 0) {
      EXPECT_NEAR(double(seams[k] - seams[k - 1]), 2000, 20) << "seam " << k << "; " << p.text;
    }
    int64_t off = 1 << 30;
    for (int64_t pictures : p.pictureMs)
      if (std::abs(seams[k] - pictures) < std::abs(off)) off = seams[k] - pictures;
    drift += std::to_string(off) + " ";
  }
  std::printf("%s: each repeat's sound against its play's first picture (ms): %s\n", name.c_str(), drift.c_str());
  // (Printed, not judged: a device that stalls on a loaded machine moves
  // the sound against the pictures for a while, whatever the time stamps.)
}

// The sound's lag behind the pictures at each play of a clip whose sound
// (a 1 s tone) starts with its pictures (2 s, palette_loop.m4v) and ends
// halfway, played three times in one go ("-N3"): the recording of the
// sink and the grabs both carry the wall clock, each play's sound starts
// after a silence of about 1 s, and its pictures start where their first
// ten seen put picture 0 (each less its place; the median).
struct SoundLags {
  std::vector<int64_t> lagMs;  // per play
  std::string text;
};

// `held`: wall-clock spans (a pause) taken off every time after them, so
// that a sound and pictures on either side of a pause are compared in
// play time. The pictures come every intervalUs.
SoundLags LagsAtEachPlay(const SinkRecording& heard, const Account& a, int64_t n, int64_t plays,
                         const std::vector<std::pair<int64_t, int64_t>>& held = {}, int64_t intervalUs = 40000) {
  SoundLags out;
  auto played = [&](int64_t us) {
    int64_t t = us;
    for (const auto& [from, to] : held) t -= std::max<int64_t>(0, std::min(to, us) - from);
    return t;
  };
  const std::vector<int16_t> samples = heard.Samples();
  const int64_t firstUs = heard.FirstSampleUs();
  // Sound starts: the first 5 ms step at 100 or louder after 500 ms or more
  // under it.
  constexpr size_t kStep = SinkRecording::kRate / 200;
  std::vector<int64_t> startsUs;
  size_t quiet = 100;
  for (size_t at = 0; at + kStep <= samples.size(); at += kStep) {
    int peak = 0;
    for (size_t i = at; i < at + kStep; ++i) peak = std::max(peak, std::abs(int(samples[i])));
    if (peak < 100) {
      ++quiet;
      continue;
    }
    if (quiet >= 100) startsUs.push_back(played(firstUs + int64_t(at) * 1000000 / SinkRecording::kRate));
    quiet = 0;
  }
  out.text = "sound starts at (ms from the first):";
  for (int64_t s : startsUs) out.text += " " + std::to_string((s - startsUs.front()) / 1000);
  out.text += "; pictures' starts at:";
  for (int64_t k = 0; k < plays; ++k) {
    std::vector<int64_t> starts;
    for (const Shown& x : a.shown)
      if (x.picture >= k * n && x.picture < k * n + 10)
        starts.push_back(played(x.firstUs) - (x.picture - k * n) * intervalUs);
    if (starts.empty() || startsUs.empty()) continue;
    std::nth_element(starts.begin(), starts.begin() + ptrdiff_t(starts.size() / 2), starts.end());
    const int64_t pictures = starts[starts.size() / 2];
    out.text += " " + std::to_string((pictures - startsUs.front()) / 1000);
    // The play's sound: the start nearest its pictures', within 1 s (the plays start 2 s apart).
    int64_t best = -1;
    for (int64_t s : startsUs)
      if (std::abs(s - pictures) < 1000000 && (best < 0 || std::abs(s - pictures) < std::abs(best - pictures))) best = s;
    if (best >= 0) out.lagMs.push_back((best - pictures) / 1000);
  }
  out.text += "; the sound's lag per play (ms):";
  for (int64_t l : out.lagMs) out.text += " " + std::to_string(l);
  return out;
}

struct ShortSoundClip {
  const char* name;
  const char* codec;
};
const ShortSoundClip kShortSoundClips[] = {
    {"palette_loop_short_amr", "AMR 8 kHz"},
    {"palette_loop_short8", "AAC 8 kHz"},
    {"palette_loop_short", "AAC 16 kHz"},
    {"palette_loop_short48", "AAC 48 kHz stereo"},
};

class OrlomerSoundWithPictures : public testing::TestWithParam<ShortSoundClip> {};

// "-N3" on a clip whose sound ends halfway: every play has its sound (the
// AMR one played its sound in the first play alone: the audio thread ended
// at the silence before the next play), and the first play starts with its
// sound and keeps its pace (the clock started at the device's first write,
// which Wine's device plays 370-450 ms later: it ran ahead of the sound,
// then slowed the first play's pictures to meet it, pictures 1 to 25 in
// 1.0-1.16 s). Wine's device keeps every play's sound about 120-150 ms
// behind what it reports played, which the player cannot see: the first
// play's sound comes from 100 ms before its pictures to 250 ms after, and
// its pictures 1 to 25 in 960 ms, within 80.
TEST_P(OrlomerSoundWithPictures, EachPlaysSoundStartsWithItsPictures) {
  const ShortSoundClip& c = GetParam();
  const int64_t n = kLoopPictures, plays = 3;
  const std::vector<uint32_t> palette = PaletteOf(ClipDir() + "/palette_loop.m4v", 25);
  ASSERT_EQ(palette.size(), size_t(kColours));
  SinkRecording heard(std::string(c.name) + "_lag", true);
  ASSERT_TRUE(heard.Running(20000)) << "no recording of a sink of our own";
  PlayerRun run;
  ASSERT_NO_FATAL_FAILURE(Start(c.name, L"-N" + std::to_wstring(plays) + L" -X", &run));
  EXPECT_EQ(run.program->Wait(40000), 0) << "the program did not close at the last play's end";
  Sleep(300);
  run.grab->Stop();
  heard.Stop();
  ASSERT_NE(heard.FirstSampleUs(), 0) << heard.ClockFault();
  const Account a = Count(run.grab->Shots(palette), n);
  const SoundLags lags = LagsAtEachPlay(heard, a, n, plays);
  std::printf("%s (%s): %s\n", c.name, c.codec, lags.text.c_str());
  if (!heard.Moved().empty()) std::printf("%s: a stream moved onto the sink late: %s\n", c.name, heard.Moved().c_str());
  ASSERT_EQ(lags.lagMs.size(), size_t(plays)) << "a play without its sound, or its pictures not seen; " << lags.text
                                              << "; " << a.text;
  EXPECT_GE(lags.lagMs[0], -100) << "the first play's sound ahead of its pictures; " << lags.text;
  EXPECT_LE(lags.lagMs[0], 250) << "the first play's sound behind its pictures; " << lags.text;
  // The pace from the first and the last seen of pictures 1 to 25 (the
  // grabber misses one now and then on a loaded machine), as the time for 24.
  std::vector<Shown> early;
  for (const Shown& x : a.shown)
    if (x.picture >= 1 && x.picture <= 25) early.push_back(x);
  ASSERT_GE(early.size(), size_t(2)) << a.text;
  ASSERT_GE(early.back().picture - early.front().picture, 20) << a.text;
  const int64_t ms = (early.back().firstUs - early.front().firstUs) * 24 / (early.back().picture - early.front().picture) /
                     1000;
  std::printf("%s: the first play's pictures 1 to 25 in %lld ms (due 960)\n", c.name, (long long)ms);
  EXPECT_NEAR(double(ms), 960, 80) << "the first play's pace; " << a.text;
  // The first picture waits for its sound before it is drawn: drawn at
  // once, it stood while the device played the silence ahead of the sound
  // (633-800 ms). It stands its interval, and at most 60 ms more.
  ASSERT_EQ(a.shown.front().picture, 0) << "the first picture not seen; " << a.text;
  std::printf("%s: the first picture stood %lld ms\n", c.name, (long long)a.shown.front().ms);
  EXPECT_LE(a.shown.front().ms, 40 + 60) << "the first picture stood on; " << a.text;
}

INSTANTIATE_TEST_SUITE_P(Clips, OrlomerSoundWithPictures, testing::ValuesIn(kShortSoundClips),
                         [](const testing::TestParamInfo<ShortSoundClip>& info) { return std::string(info.param.name); });

// A clip's AAC packets in stored order (its .adts, every packet kept), and
// how many of them ffmpeg passes over before it presents the sound (its
// .packets, ffmpeg's list with the track's edit applied: a packet that ends
// at or before the presentation's start is priming).
struct AacPackets {
  std::vector<std::vector<uint8_t>> frames;
  size_t firstPresented = 0;
  uint32_t rate = 0;
  std::string error;
};

AacPackets ReadAacPackets(const std::string& name) {
  AacPackets out;
  std::ifstream in(ClipDir() + "/" + name + ".adts", std::ios::binary);
  const std::vector<uint8_t> adts{std::istreambuf_iterator<char>(in), {}};
  static const uint32_t kAdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  for (size_t at = 0; at + 7 <= adts.size();) {
    const size_t length = (size_t(adts[at + 3] & 3) << 11) | (size_t(adts[at + 4]) << 3) | (adts[at + 5] >> 5);
    const size_t header = (adts[at + 1] & 1) ? 7 : 9;
    if (adts[at] != 0xFF || length < header || at + length > adts.size()) {
      out.error = "a broken ADTS header at byte " + std::to_string(at);
      return out;
    }
    const uint32_t index = (adts[at + 2] >> 2) & 15;
    out.rate = index < 12 ? kAdtsRates[index] : 0;
    out.frames.emplace_back(adts.begin() + ptrdiff_t(at + header), adts.begin() + ptrdiff_t(at + length));
    at += length;
  }
  std::istringstream list(e2e::ReadText(ClipDir() + "/" + name + ".packets"));
  size_t listed = 0;
  bool presenting = false;
  for (std::string line; std::getline(list, line);) {
    int stream;
    long long dts, pts, duration;
    if (line.empty() || line[0] == '#' || std::sscanf(line.c_str(), "%d, %lld, %lld, %lld", &stream, &dts, &pts, &duration) != 4)
      continue;
    ++listed;
    if (!presenting && dts + duration <= 0) ++out.firstPresented;
    else presenting = true;
  }
  if (listed != out.frames.size())
    out.error = std::to_string(listed) + " packets listed, " + std::to_string(out.frames.size()) + " stored";
  return out;
}

// The tone the stand-in AAC decoder starts a group with, for the group the
// player hands it from packet `first` on (ten packets, or those left): it
// sounds 200 + (Adler-32 of the group's bytes shared evenly) % 600 Hz, so
// the packet the sound starts with can be told at the sink.
double FirstTone(const AacPackets& p, size_t first) {
  const size_t n = std::min<size_t>(10, p.frames.size() - first);
  std::vector<uint8_t> bytes;
  for (size_t i = first; i < first + n; ++i) bytes.insert(bytes.end(), p.frames[i].begin(), p.frames[i].end());
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < bytes.size() / n; ++i) {
    a = (a + bytes[i]) % 65521;
    b = (b + a) % 65521;
  }
  return 200.0 + double(((b << 16) | a) % 600);
}

// The pitch of samples [from, to) of the sink's recording, from its rising
// zero crossings (placed between samples).
double PitchAt(const std::vector<int16_t>& s, size_t from, size_t to) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = from + 1; i < to && i < s.size(); ++i)
    if (s[i - 1] < 0 && s[i] >= 0) {
      const double at = double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  return crossings >= 2 ? double(crossings - 1) * SinkRecording::kRate / (last - first) : 0;
}

struct EditedSoundClip {
  const char* name;
  const char* made;
};
const EditedSoundClip kEditedSoundClips[] = {
    {"palette_loop_edit_ff", "ffmpeg's own MP4, its AAC at 16 kHz after a priming edit of 1,024 samples"},
    {"palette_loop_edit16", "our writer's edit past the AAC encoder's delay, 16 kHz"},
    {"palette_loop_edit48", "our writer's edit past the AAC encoder's delay, 48 kHz stereo"},
    {"palette_loop_short", "no edit, AAC at 16 kHz"},
};

class OrlomerEditedSound : public testing::TestWithParam<EditedSoundClip> {};

// A sound track whose edit starts its media past the encoder's priming or
// delay is heard from there, as ffmpeg presents it: the first sound at the
// sink is the packet ffmpeg presents first, and it comes with the first
// picture as any clip's sound does (-100..250 ms, Wine's device included).
// (The player started every track at its first packet: the priming was heard
// at the pictures' start and everything after it one packet late, 64 ms at
// 16 kHz, 21 ms at 48 kHz.) A clip without an edit starts at its first packet.
TEST_P(OrlomerEditedSound, TheSoundStartsWhereFfmpegPresentsIt) {
  const EditedSoundClip& c = GetParam();
  const AacPackets packets = ReadAacPackets(c.name);
  ASSERT_TRUE(packets.error.empty()) << packets.error;
  ASSERT_GT(packets.rate, 0u);
  ASSERT_LT(packets.firstPresented + 2, packets.frames.size());
  const double want = FirstTone(packets, packets.firstPresented), stored = FirstTone(packets, 0);
  // Else the sink could not tell the two apart.
  if (packets.firstPresented > 0) {
    ASSERT_GE(std::abs(want - stored), 20.0) << c.name;
  }
  const std::vector<uint32_t> palette = PaletteOf(ClipDir() + "/palette_loop.m4v", 25);
  ASSERT_EQ(palette.size(), size_t(kColours));
  SinkRecording heard(std::string(c.name) + "_edit", true);
  ASSERT_TRUE(heard.Running(20000)) << "no recording of a sink of our own";
  PlayerRun run;
  ASSERT_NO_FATAL_FAILURE(Start(c.name, L"-X", &run));
  EXPECT_EQ(run.program->Wait(40000), 0) << "the program did not close at the clip's end";
  Sleep(300);
  run.grab->Stop();
  heard.Stop();
  const std::vector<int16_t> samples = heard.Samples();
  size_t onset = 0;
  while (onset < samples.size() && std::abs(int(samples[onset])) < 100) ++onset;
  const size_t frame = size_t(1024) * SinkRecording::kRate / packets.rate;
  ASSERT_LT(onset + frame, samples.size()) << "no sound at the sink";
  const double pitch = PitchAt(samples, onset + frame / 5, onset + frame * 4 / 5);
  std::printf("%s (%s): packet %zu presented first; the first sound %.1f Hz, that packet's tone %.0f Hz, the first "
              "stored packet's %.0f Hz\n",
              c.name, c.made, packets.firstPresented, pitch, want, stored);
  EXPECT_NEAR(pitch, want, 8.0) << "the sound does not start with the packet ffmpeg presents first";
  ASSERT_NE(heard.FirstSampleUs(), 0) << heard.ClockFault();
  const Account a = Count(run.grab->Shots(palette), kLoopPictures);
  const SoundLags lags = LagsAtEachPlay(heard, a, kLoopPictures, 1);
  std::printf("%s: %s\n", c.name, lags.text.c_str());
  ASSERT_EQ(lags.lagMs.size(), size_t(1)) << "no sound, or its pictures not seen; " << lags.text << "; " << a.text;
  EXPECT_GE(lags.lagMs[0], -100) << "the sound ahead of its pictures; " << lags.text;
  EXPECT_LE(lags.lagMs[0], 250) << "the sound behind its pictures; " << lags.text;
}

INSTANTIATE_TEST_SUITE_P(Clips, OrlomerEditedSound, testing::ValuesIn(kEditedSoundClips),
                         [](const testing::TestParamInfo<EditedSoundClip>& info) { return std::string(info.param.name); });

// Pause clicked as playing is told (the first picture's size has gone to
// the window) and a drawn 0-200 ms after it, while the device still plays
// the silence ahead of the sound, and Play 600 ms later: the pause adds no
// more than its own length. The picture at the Play stands its interval,
// and at most 100 ms more, once the pause is taken off, and the sound comes
// with its pictures as a start's does (-100..250 ms, the pause taken off:
// Wine's device holds back what it was given before the pause). (The pause took the
// clock's start hold over and the Play let the clock go while the device
// still had silence to play: the sound came behind and the clock was slowed
// to meet it, the picture at the Play standing 288 ms more.) The draw's
// seed is printed; PLAYOUT_SEED repeats it.
TEST(OrlomerSoundStart, APauseWhileTheSoundStartsAddsOnlyItsLength) {
  const char* given = std::getenv("PLAYOUT_SEED");
  const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : unsigned(GetTickCount());
  std::printf("seed %u (PLAYOUT_SEED=%u repeats it)\n", seed, seed);
  std::mt19937 draw(seed);
  const DWORD delayMs = std::uniform_int_distribution<DWORD>(0, 200)(draw);
  const double interval = 40;
  const std::string name = "palette_loop_short";
  const std::vector<uint32_t> palette = PaletteOf(ClipDir() + "/palette_loop.m4v", 25);
  ASSERT_EQ(palette.size(), size_t(kColours));
  const std::string log = ClipDir() + "/" + name + ".startpause.log";
  std::remove(log.c_str());
  SinkRecording heard(name + "_startpause", true);
  ASSERT_TRUE(heard.Running(20000)) << "no recording of a sink of our own";
  PlayerRun run;
  ASSERT_NO_FATAL_FAILURE(Start(name, L"-X", &run, log));
  ASSERT_TRUE(WaitFor([&] { return e2e::ReadText(log).find("Status Playing") != std::string::npos; }, 30000))
      << "no \"Playing\" in the player's log";
  POINT button = {};
  ASSERT_TRUE(PlayButton(run.window, &button));
  Sleep(delayMs);
  const int64_t paused = WallMicroseconds();
  Click(run.window, button);
  Sleep(600);
  const int64_t played = WallMicroseconds();
  Click(run.window, button);
  EXPECT_EQ(run.program->Wait(40000), 0) << "the program did not close at the end";
  Sleep(300);
  run.grab->Stop();
  heard.Stop();
  ASSERT_NE(heard.FirstSampleUs(), 0) << heard.ClockFault();
  const Account a = Count(run.grab->Shots(palette), kLoopPictures, {{paused, played}});
  const SoundLags lags = LagsAtEachPlay(heard, a, kLoopPictures, 1, {{paused, played}});
  ASSERT_FALSE(a.shown.empty()) << "no picture seen";
  size_t at = 0;
  while (at + 1 < a.shown.size() && a.shown[at + 1].firstUs <= played) ++at;
  std::printf("paused %lu ms after \"Playing\", the first picture seen %lld ms after the pause; picture %lld at the "
              "Play stood %lld ms beyond the pause; %s; %s\n",
              (unsigned long)delayMs, (long long)((a.shown.front().firstUs - paused) / 1000),
              (long long)a.shown[at].picture, (long long)a.shown[at].ms, lags.text.c_str(), a.text.c_str());
  EXPECT_TRUE(a.FromPictureZero()) << a.text;
  EXPECT_LE(double(a.shown[at].ms), interval + 100) << "a stall after the Play: " << a.text;
  ASSERT_EQ(lags.lagMs.size(), 1u) << "no sound with the pictures; " << lags.text;
  EXPECT_GE(lags.lagMs[0], -100) << "the sound ahead of its pictures; " << lags.text;
  EXPECT_LE(lags.lagMs[0], 250) << "the sound behind its pictures; " << lags.text;
}

// A clip whose pictures are larger than the logo's area (CIF, 320 x 240),
// with a tone from its first picture, at a rate drawn each run (10, 15, 25
// or 29.97/s; the seed is printed and PLAYOUT_SEED repeats it), handed over
// to a running player: the area grows before the silence ahead of the sound
// plays, with the logo standing in it, so that picture 0 goes up with its
// sound and stands its interval, at most 60 ms more, the sound -100..250 ms
// from its pictures as a QCIF start's (Wine's device keeps it 120-150 ms
// behind what it reports played), and no picture of the first second is
// lost. (The area grew as the silence played and the repaint showed
// picture 0 all through it: it stood 617-684 ms, the sound 582 ms after it.)
TEST(OrlomerSoundStart, AClipThatGrowsTheAreaStartsItsFirstPictureWithItsSound) {
  const char* given = std::getenv("PLAYOUT_SEED");
  const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : unsigned(GetTickCount());
  std::printf("seed %u (PLAYOUT_SEED=%u repeats it)\n", seed, seed);
  std::mt19937 draw(seed);
  // The rate's part of the pictures' name: none at 25/s.
  const Rate rates[] = {{"_10", 10}, {"_15", 15}, {"", 25}, {"_2997", 30000.0 / 1001}};
  const std::pair<const char*, size_t> sizes[] = {{"cif", 352}, {"qvga", 320}};
  for (const auto& [size, width] : sizes) {
    const Rate& r = rates[std::uniform_int_distribution<size_t>(0, std::size(rates) - 1)(draw)];
    const std::string video = std::string("palette_") + size + r.name;
    const std::string name = video + "_tone";
    SCOPED_TRACE(name);
    const std::vector<uint32_t> palette = PaletteOf(ClipDir() + "/" + video + ".m4v", r.fps, width);
    ASSERT_EQ(palette.size(), size_t(kColours));
    const int64_t n = int64_t(std::floor(2 * r.fps + 0.5));
    const double interval = 1000 / r.fps;
    SinkRecording heard(name + "_grow", true);
    ASSERT_TRUE(heard.Running(20000)) << "no recording of a sink of our own";
    PlayerRun run;
    ASSERT_NO_FATAL_FAILURE(Start(name, L"-X", &run));
    EXPECT_EQ(run.program->Wait(40000), 0) << "the program did not close at the end";
    Sleep(300);
    run.grab->Stop();
    heard.Stop();
    ASSERT_NE(heard.FirstSampleUs(), 0) << heard.ClockFault();
    const Account a = Count(run.grab->Shots(palette), n);
    const SoundLags lags = LagsAtEachPlay(heard, a, n, 1, {}, int64_t(std::llround(interval * 1000)));
    ASSERT_FALSE(a.shown.empty()) << "no picture seen";
    std::string lost;
    for (int64_t p = 0; p < int64_t(std::ceil(r.fps)); ++p)
      if (!a.Unseen(p) && std::none_of(a.shown.begin(), a.shown.end(), [&](const Shown& x) { return x.picture == p; }))
        lost += " " + std::to_string(p);
    std::printf("%s: the first picture (%lld) stood %lld ms (interval %.1f); lost in the first second:%s; %s; %s\n",
                name.c_str(), (long long)a.shown.front().picture, (long long)a.shown.front().ms, interval,
                lost.empty() ? " none" : lost.c_str(), lags.text.c_str(), a.text.c_str());
    ASSERT_EQ(a.shown.front().picture, 0) << "the first picture not seen; " << a.text;
    EXPECT_LE(double(a.shown.front().ms), interval + 60) << "the first picture stood on; " << a.text;
    EXPECT_TRUE(lost.empty()) << "lost in the first second:" << lost << "; " << a.text;
    ASSERT_EQ(lags.lagMs.size(), 1u) << "no sound with the pictures; " << lags.text;
    EXPECT_GE(lags.lagMs[0], -100) << "the sound ahead of its pictures; " << lags.text;
    EXPECT_LE(lags.lagMs[0], 250) << "the sound behind its pictures; " << lags.text;
  }
}

std::string Narrow(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 1 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

struct BoxSearch {
  DWORD pid;
  HWND box;
};

BOOL CALLBACK FindPlayerBox(HWND w, LPARAM p) {
  auto* f = reinterpret_cast<BoxSearch*>(p);
  DWORD owner = 0;
  GetWindowThreadProcessId(w, &owner);
  wchar_t cls[16] = {};
  GetClassNameW(w, cls, 16);
  if (owner != f->pid || wcscmp(cls, L"#32770") != 0 || !IsWindowVisible(w)) return TRUE;
  f->box = w;
  return FALSE;
}

// A message box of the player (process pid), or null.
HWND PlayerBox(DWORD pid) {
  BoxSearch find = {pid, nullptr};
  EnumWindows(FindPlayerBox, reinterpret_cast<LPARAM>(&find));
  return find.box;
}

// A second start hands its clip over and returns at once, whatever the
// running player shows. A clip whose sound the player leaves out (AC-3 in
// an ac-3 entry) brings up a box naming that sound; the start that
// handed it over returns while the box is up (it waited for the box's OK:
// 12 minutes once), and so does a second one handing over a palette clip,
// which plays from its first picture on the screen once the box is answered.
TEST(OrlomerHandOver, ASecondStartReturnsWhileTheRunningPlayerShowsABoxAndItsClipPlaysOnceAnswered) {
  const std::vector<uint32_t> palette = PaletteOf(ClipDir() + "/palette_15.m4v", 15);
  ASSERT_EQ(palette.size(), size_t(kColours));
  constexpr DWORD kReturnMs = 5000;
  DeletePlayerKeys();
  PlayerRun run;
  run.program = std::make_unique<Program>(L"");
  ASSERT_TRUE(run.program->started);
  ASSERT_TRUE(WaitFor([&] { return (run.window = FindWindowW(L"Orlomer", nullptr)) != nullptr; }, 15000));
  POINT at = {};
  ASSERT_TRUE(WaitFor([&] { return PatchOrigin(run.window, &at); }, 15000)) << "no video area";
  run.grab = std::make_unique<PatchGrab>("handover_palette_15_mute", at.x, at.y);
  ASSERT_TRUE(run.grab->Running(20000)) << "ffmpeg grabs nothing";

  Program first(L"\"" + WindowsPath(ClipDir() + "/ac3_clip.mp4") + L"\"");
  ASSERT_TRUE(first.started);
  HWND box = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (box = PlayerBox(run.program->info.dwProcessId)) != nullptr; }, 20000))
      << "no box for the clip's sound";
  EXPECT_EQ(first.Wait(kReturnMs), 0) << "the start that handed the clip over waits on the player's box";
  wchar_t text[512] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 512);
  const std::wstring said(text);
  EXPECT_NE(said.find(L"Audio in the ac-3 format is not supported for this clip."), std::wstring::npos)
      << Narrow(said);
  SaveClientPng(box, "handover_box.png");

  Program second(L"\"" + WindowsPath(ClipDir() + "/palette_15_mute.mp4") + L"\" -X");
  ASSERT_TRUE(second.started);
  EXPECT_EQ(second.Wait(kReturnMs), 0) << "a second start waits on the player's box";
  ASSERT_TRUE(IsWindow(box));
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(box); }, 5000)) << "the box stays";
  // The palette clip, handed over during the box, plays to its end (-X).
  EXPECT_EQ(run.program->Wait(30000), 0) << "the handed clip did not play to its end";
  Sleep(200);
  run.grab->Stop();
  const int64_t n = 60;
  const Account a = Count(run.grab->Shots(palette), n);
  std::printf("handed over during a box: %zu of %lld pictures shown, %zu unseen, median %.0f ms\n", a.shown.size(),
              (long long)n, a.unseen.size(), a.medianMs);
  // Played whole, from its first picture to its last (how evenly is the
  // playout tests' to judge; beside busy loops a few go, 56 of 60 once).
  ASSERT_FALSE(a.shown.empty()) << "the clip handed over during the box never reached the screen";
  EXPECT_TRUE(a.FromPictureZero()) << a.text;
  EXPECT_EQ(a.shown.back().picture, n - 1) << a.text;
  EXPECT_GE(double(a.shown.size() + a.unseen.size()), 0.8 * double(n)) << a.text;
}

// A second start hands a clip over while the player plays another (looping
// with its tone): the old clip's picture gives way within half a second to
// the start-up logo (its fade begins at black), which the new clip follows,
// played once from its first picture to its last (-X). (A reviewer saw the
// old clip's last picture followed 2.6 s later by the new clip's first: the
// logo's fade and hold, 2.1 s, not a stand.)
TEST(OrlomerHandOver, AClipHandedOverDuringPlayFollowsTheLogoFromItsFirstPicture) {
  const std::vector<uint32_t> palette = PaletteOf(ClipDir() + "/palette_15.m4v", 15);
  ASSERT_EQ(palette.size(), size_t(kColours));
  ASSERT_EQ(PaletteOf(ClipDir() + "/palette_loop.m4v", 25), palette) << "the two clips' colours differ";
  PlayerRun run;
  // A grab of a name apart from the repeat tests' (orlomer_sound_start_tests
  // plays palette_loop_tone beside this suite, in the same folder).
  ASSERT_NO_FATAL_FAILURE(
      Start("handover_palette_loop_tone", L"-L", &run, "", WindowsPath(ClipDir() + "/palette_loop_tone.mp4")));
  // Handed over once the first clip's pictures are on the screen, and half
  // a second of them: at a fixed 3.5 s from the start, a slow start (two
  // cores, the logo and the device's open) was still showing the logo.
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<PatchGrab::Shot> shots = run.grab->Shots(palette);
    return std::any_of(shots.begin(), shots.end(), [](const PatchGrab::Shot& s) { return s.colour >= 0; });
  }, 30000)) << "the first clip never reached the screen";
  Sleep(500);
  const int64_t handing = WallMicroseconds();
  Program second(L"\"" + WindowsPath(ClipDir() + "/palette_15_mute.mp4") + L"\" -X");
  ASSERT_TRUE(second.started);
  EXPECT_EQ(second.Wait(15000), 0) << "the second start did not hand the clip over";
  EXPECT_EQ(run.program->Wait(30000), 0) << "the player did not close at the handed clip's end";
  Sleep(200);
  run.grab->Stop();
  const std::vector<PatchGrab::Shot> shots = run.grab->Shots(palette);
  // The logo: the first grab of none of the colours after the hand-over
  // began, up to the last such grab before the colours come back.
  size_t logo = 0;
  while (logo < shots.size() && (shots[logo].us < handing || shots[logo].colour >= 0)) ++logo;
  ASSERT_LT(logo, shots.size()) << "no start-up logo after the hand-over";
  size_t after = logo;
  while (after < shots.size() && shots[after].colour < 0) ++after;
  const Account old = Count({shots.begin(), shots.begin() + ptrdiff_t(logo)}, kLoopPictures);
  const Account handed = Count({shots.begin() + ptrdiff_t(after), shots.end()}, 60);
  ASSERT_FALSE(old.shown.empty()) << "the first clip never reached the screen";
  ASSERT_FALSE(handed.shown.empty()) << "the handed clip never reached the screen";
  const int64_t oldLastMs = (shots[logo].us - old.shown.back().firstUs) / 1000;
  const int64_t logoMs = (handed.shown.front().firstUs - shots[logo].us) / 1000;
  std::printf("hand-over during play: the old clip's last picture stood %lld ms until the logo, the logo %lld ms, "
              "%zu of 60 handed pictures shown, %zu unseen\n",
              (long long)oldLastMs, (long long)logoMs, handed.shown.size(), handed.unseen.size());
  EXPECT_LE(oldLastMs, 500) << "the old clip's picture stood on: " << old.text;
  // The logo's fade (0.5 s) and hold (1.5 s) and the device's start.
  EXPECT_LE(logoMs, 3500) << handed.text;
  EXPECT_EQ(handed.shown.front().picture, 0) << handed.text;
  EXPECT_EQ(handed.shown.back().picture, 59) << "not played once to its end: " << handed.text;
  EXPECT_GE(double(handed.shown.size() + handed.unseen.size()), 0.8 * 60) << handed.text;
}

// A second start whose running player is closing (its -X clip ended) at
// the moment: the clip is played once, by the player or by the second
// start itself, never lost and never twice. The second start goes at points
// from before the first clip's end to after, so that some land in the
// player's close; judged by the sound sent to the device (a 4 s tone).
TEST(OrlomerHandOver, AClipHandedToAPlayerThatIsClosingIsPlayedOnce) {
  const std::wstring first = L"\"" + WindowsPath(ClipDir() + "/palette_loop_mute.mp4") + L"\" -X";
  const std::wstring handed = L"\"" + WindowsPath(ClipDir() + "/palette_15_tone.mp4") + L"\" -X";
  // From the first player's window: its logo (2.1 s) and clip (2 s) end
  // at about 4.5 s and its close takes up to 2 s more; a second start
  // takes 1.5-2.5 s to find it.
  for (DWORD launchMs : {3000, 4000, 4500, 5000, 5500, 6000, 7000}) {
    SCOPED_TRACE("second start " + std::to_string(launchMs) + " ms after the first player's window");
    DeletePlayerKeys();
    SinkRecording heard("handover_closing");
    ASSERT_TRUE(heard.Running(20000)) << "no recording of a sink of our own";
    Program running(first);
    ASSERT_TRUE(running.started);
    ASSERT_TRUE(WaitFor([&] { return FindWindowW(L"Orlomer", nullptr) != nullptr; }, 15000));
    Sleep(launchMs);
    const int64_t launched = WallMicroseconds();
    Program second(handed);
    ASSERT_TRUE(second.started);
    EXPECT_EQ(second.Wait(40000), 0);
    const int64_t secondMs = (WallMicroseconds() - launched) / 1000;
    EXPECT_EQ(running.Wait(40000), 0);
    const int64_t bothMs = (WallMicroseconds() - launched) / 1000;
    Sleep(300);
    heard.Stop();
    const Sound s = Listen(heard.Samples());
    std::printf("second start at %lu ms: it ran %lld ms, the first player %lld ms after it; %lld ms from the first "
                "sound to the last; silences (at ms: length): %s\n",
                (unsigned long)launchMs, (long long)secondMs, (long long)bothMs, (long long)s.ms, s.text.c_str());
    ASSERT_GT(s.ms, 0) << "the handed clip was lost";
    // Once: 4 s of tone, less the silences Wine's device, starved, plays
    // into it (240-650 ms each under load) and what sounded before the
    // stream came onto our sink; twice would sound 8 s.
    int64_t sounding = s.ms;
    for (const Silence& q : s.silences) sounding -= q.ms;
    EXPECT_GE(sounding, 3000) << s.text;
    EXPECT_LE(sounding, 4500) << "played twice? " << s.text;
  }
}

// Seeks in MP4 files ffmpeg made at test time from pictures of 16 solid
// colours (QCIF, 25/s, 4 s) and a tone (AAC 16 kHz): MPEG-4 pictures all
// intra (ffmpeg then writes no sync table) and in groups of 12 (every
// picture differs from the last: without a scene threshold out of reach
// ffmpeg codes each intra), sound alone and pictures alone. Each seek goes
// to a drawn place (seed printed, PLAYOUT_SEED repeats it) 600 ms after the
// first picture. Judged at the screen, against ffmpeg's decode of the file:
// the first picture shown after the seek is the file's picture at that
// place (or one of the two after it), it comes within 1.5 s, and the
// pictures go on from there to the end; and at the sink: the sound after
// the seek starts with that picture (-150..300 ms: Wine's device sounds
// 120-150 ms after what it reports played) and sounds for what is left of
// the file's sound from there (250 ms more at most, 500 less). (A file
// without a sync table went back to its start on a seek: the picture stood
// 2.6-3.5 s until the clock met the place asked, and the sound played the
// whole clip from its start; in groups of pictures, the sound started at
// the group's first picture, up to 440 ms early.)
// Places drawn between two pictures' starts (at 15/s too, and in a file
// whose first picture is 200 ms in, sought before it) are judged closer:
// the first picture after the seek is the one on show at the place, within
// 1 s, and none after it is lost to the end. (Pictures alone at 15/s
// sought 0-16 ms past a start froze on the picture of the seek for good,
// and that file froze at its start; elsewhere the first picture shown was
// the one after the place.)
struct SeekClip {
  const char* name;
  const char* coding;  // ffmpeg's arguments for the pictures (input 0) and the tone (input 1)
  bool pictures, sound;
  int fromMs, toMs;    // the place sought is drawn from these, in 40 ms steps
  int fps = 25;
  int leadMs = 0;        // where the first picture starts (the coding puts it there)
  bool between = false;  // the place drawn to the millisecond, never a picture's start
};
const SeekClip kSeekClips[] = {
    {"seek_intra_aac", "-c:v mpeg4 -g 1 -q:v 2 -c:a aac -b:a 24k", true, true, 400, 2800},
    {"seek_intra_aac_end", "-c:v mpeg4 -g 1 -q:v 2 -c:a aac -b:a 24k", true, true, 3200, 3600},
    {"seek_intra_aac_start", "-c:v mpeg4 -g 1 -q:v 2 -c:a aac -b:a 24k", true, true, 0, 0},
    {"seek_groups_aac", "-c:v mpeg4 -g 12 -bf 0 -sc_threshold 1000000000 -q:v 2 -c:a aac -b:a 24k", true,
     true, 400, 2800},
    {"seek_sound_only", "-map 1 -c:a aac -b:a 24k", false, true, 400, 2800},
    {"seek_pictures_only", "-map 0 -c:v mpeg4 -g 12 -bf 0 -sc_threshold 1000000000 -q:v 2", true, false, 400,
     2800},
    {"seek_15_between_pictures_only", "-map 0 -c:v mpeg4 -g 25 -bf 0 -sc_threshold 1000000000 -q:v 2", true,
     false, 400, 2800, 15, 0, true},
    {"seek_15_between_aac", "-c:v mpeg4 -g 25 -bf 0 -sc_threshold 1000000000 -q:v 2 -c:a aac -b:a 24k", true,
     true, 400, 2800, 15, 0, true},
    {"seek_25_between_pictures_only", "-map 0 -c:v mpeg4 -g 12 -bf 0 -sc_threshold 1000000000 -q:v 2", true,
     false, 400, 2800, 25, 0, true},
    {"seek_25_between_aac", "-c:v mpeg4 -g 12 -bf 0 -sc_threshold 1000000000 -q:v 2 -c:a aac -b:a 24k", true,
     true, 400, 2800, 25, 0, true},
    // An empty edit of 200 ms, in a movie time scale equal to the track's.
    {"seek_lead_pictures_only",
     "-map 0 -vf setpts=PTS+0.2/TB -c:v mpeg4 -g 25 -bf 0 -sc_threshold 1000000000 -q:v 2 "
     "-video_track_timescale 15360 -movie_timescale 15360",
     true, false, 0, 150, 15, 200, true},
    // Pictures 600 ms after their sound: a place inside that lead goes on
    // with the sound from the place and picture 0 at its time.
    {"seek_lead_pictures_aac",
     "-vf setpts=PTS+0.6/TB -c:v mpeg4 -g 25 -bf 0 -sc_threshold 1000000000 -q:v 2 -video_track_timescale 15360 "
     "-movie_timescale 15360 -c:a aac -b:a 24k",
     true, true, 240, 480, 25, 600, true},
};

// Where picture k of a seek clip starts, in ms as the player reads it.
int64_t PictureStartMs(const SeekClip& c, int64_t k) {
  return c.leadMs + k * 1000 / c.fps;
}

class OrlomerSeek : public testing::TestWithParam<SeekClip> {};

unsigned PlayoutSeed() {
  const char* given = std::getenv("PLAYOUT_SEED");
  const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : unsigned(GetTickCount());
  std::printf("seed %u (PLAYOUT_SEED=%u repeats it)\n", seed, seed);
  return seed;
}

// A seek test's file in the clips' folder, made by ffmpeg (4 s of pictures;
// the tone as long, or toneSeconds); with pictures, ffmpeg's decode of the
// patch under the grab (24 x 24 at the middle) gives the palette and the
// pictures' count, with sound ffprobe the sound's length.
struct SeekFile {
  std::string file;
  std::vector<uint32_t> palette;
  int64_t pictureCount = 100;  // as ffmpeg decodes the file
  double soundSeconds = 0;
};
// ffmpeg's decode of the patch under the grab, FILE.patches: the palette
// and the pictures' count.
void ReadPatches(SeekFile* out) {
  std::ifstream in(out->file + ".patches", std::ios::binary);
  const e2e::Bytes bytes{std::istreambuf_iterator<char>(in), {}};
  const size_t size = size_t(kPatch) * kPatch * 3;
  ASSERT_GE(bytes.size(), kColours * size);
  out->pictureCount = int64_t(bytes.size() / size);
  for (size_t k = 0; k < kColours; ++k) {
    const uint8_t* middle = bytes.data() + k * size + (size_t(kPatch) * kPatch / 2 + kPatch / 2) * 3;
    out->palette.push_back(uint32_t(middle[0]) | uint32_t(middle[1]) << 8 | uint32_t(middle[2]) << 16);
  }
}

// The palette's colours for picture N (N counted by ffmpeg's filter).
std::string PaletteFilter() {
  const std::string bit = "mod(floor(N/8),2)";
  auto channel = [&](int b, int low, int high, int low8, int high8) {
    return "if(mod(floor(N/" + std::to_string(b) + "),2),if(" + bit + "," + std::to_string(high8) + "," +
           std::to_string(high) + "),if(" + bit + "," + std::to_string(low8) + "," + std::to_string(low) + "))";
  };
  return "format=rgb24,geq=r='" + channel(1, 40, 255, 100, 180) + "':g='" + channel(2, 0, 200, 150, 220) +
         "':b='" + channel(4, 80, 255, 60, 140) + "'";
}

void MakeSeekFile(const std::string& name, const std::string& coding, int fps, bool pictures, bool sound,
                  int toneSeconds, SeekFile* out) {
  const std::string dir = ClipDir(), file = dir + "/" + name;
  out->file = file;
  // Colour k % 16 for picture k: one bit of it in each channel, the fourth
  // in all three (no grey: the start-up logo fades in through greys).
  const std::string colours = PaletteFilter();
  const std::string tone = toneSeconds > 0 ? ":duration=" + std::to_string(toneSeconds) : std::string();
  const std::string make =
      "ffmpeg -nostdin -v error -y -f lavfi -i \"color=black:size=176x144:rate=" + std::to_string(fps) + "," +
      colours + "\" -f lavfi -i sine=frequency=440:sample_rate=16000" + tone + " -t 4 -threads 1 -pix_fmt yuv420p " +
      coding + " '" + file + ".mp4'" +
      (pictures ? " && ffmpeg -nostdin -v error -y -i '" + file +
                      ".mp4' -map 0:v -vf crop=24:24:76:60 "
                      "-fps_mode passthrough -f rawvideo -pix_fmt bgr24 '" +
                      file + ".patches'"
                : std::string()) +
      (sound ? " && ffprobe -v error -select_streams a -show_entries stream=duration -of csv=p=0 '" + file +
                   ".mp4' > '" + file + ".sound'"
             : std::string());
  ASSERT_EQ(e2e::HostCommand(make, dir).Wait(120000), 0) << make;
  if (pictures) {
    ASSERT_NO_FATAL_FAILURE(ReadPatches(out));
  }
  if (sound) out->soundSeconds = std::atof(e2e::ReadText(file + ".sound").c_str());
}

void RemoveSeekFile(const SeekFile& f) {
  if (!std::getenv("PLAYOUT_KEEP"))
    for (const char* ending : {".mp4", ".patches", ".sound"}) std::remove((f.file + ending).c_str());
}

// Waits for the first picture of the clip (or, without pictures, its sound).
void AwaitFirstPictureOrSound(PlayerRun& run, SinkRecording& heard, const SeekFile& f, bool pictures) {
  if (pictures) {
    ASSERT_TRUE(WaitFor([&] {
      const auto shots = run.grab->Shots(f.palette);
      return std::any_of(shots.begin(), shots.end(), [](const PatchGrab::Shot& s) { return s.colour >= 0; });
    }, 20000)) << "no picture of the clip shown";
  } else {
    ASSERT_TRUE(WaitFor([&] {
      const std::vector<int16_t> samples = heard.Samples();
      return std::any_of(samples.begin(), samples.end(), [](int16_t v) { return std::abs(int(v)) >= 100; });
    }, 20000)) << "no sound of the clip heard";
  }
}

// The pictures of a seek to seekMs posted at seekUs: runs of one colour
// after the picture standing at the seek, one picture each. The picture
// standing at the seek may have the colour sought; then the next one is the
// first seen. Those due as the seek was posted may still be drawn (the last
// standing while the sound from the place starts).
struct SeekPictures {
  std::vector<std::pair<int, int64_t>> after;
  int64_t due = 0;  // the first picture at or after the place
  std::string text;
  bool Sought(int colour) const {
    return colour == due % kColours || colour == (due + 1) % kColours || colour == (due + 2) % kColours;
  }
};
SeekPictures PicturesAfterSeek(const std::vector<PatchGrab::Shot>& shots, int64_t seekUs, int64_t seekMs, int fps) {
  SeekPictures p;
  p.due = (seekMs * int64_t(fps) + 999) / 1000;
  int standing = -1;
  int64_t standingUs = 0;
  for (const PatchGrab::Shot& s : shots) {
    if (s.colour < 0) continue;
    if (s.us <= seekUs) {
      if (s.colour != standing) standingUs = s.us;
      standing = s.colour;
    } else if (p.after.empty() ? s.colour != standing : p.after.back().first != s.colour) {
      p.after.push_back({s.colour, s.us});
    }
  }
  while (p.after.size() > 1 && p.after[0].second - seekUs < 100000 &&
         (!p.Sought(p.after[0].first) || p.after[1].second - p.after[0].second >= 200000))
    p.after.erase(p.after.begin());
  // Pictures of the play before the seek may go on for a moment, one after
  // another, until the seek is taken in (two at 25/s on a loaded machine,
  // then the place's 469 ms later): a run of them before the gap is not the
  // place's.
  for (size_t k = 1; k + 1 < p.after.size() && p.after[k].second - seekUs < 100000; ++k)
    if (p.after[k + 1].second - p.after[k].second >= 200000) {
      p.after.erase(p.after.begin(), p.after.begin() + ptrdiff_t(k + 1));
      break;
    }
  p.text = "(at the seek " + std::to_string(standing) + "@" + std::to_string((standingUs - seekUs) / 1000) + ") ";
  for (const auto& [colour, us] : p.after) p.text += std::to_string(colour) + "@" + std::to_string((us - seekUs) / 1000) + " ";
  return p;
}

// The sound after a seek posted at seekUs, in 5 ms steps: it starts with
// the first 50 ms of sound after a silence of 200 ms or more (the silence
// written ahead of it is 400 ms; the device's flush can leave a click, and
// the sound before the seek may run on for a moment); from there, how much
// of it sounds (a device starved on a loaded machine plays silences into
// it, and the sound goes on after them). startUs -1: none.
struct SoundAfter {
  int64_t startUs = -1, soundsMs = 0;
};
SoundAfter SoundAfterSeek(const std::vector<int16_t>& samples, int64_t zeroUs, int64_t seekUs) {
  const std::vector<bool> sounding = SoundingSteps(samples);
  auto wallUs = [&](size_t step) { return zeroUs + int64_t(step * kSoundStep) * 1000000 / SinkRecording::kRate; };
  SoundAfter heard;
  size_t quiet = 0;
  for (size_t i = 0; i < sounding.size(); ++i) {
    if (heard.startUs >= 0) {
      heard.soundsMs += sounding[i] ? 5 : 0;
      continue;
    }
    if (!sounding[i]) {
      ++quiet;
      continue;
    }
    const bool run = i + 10 <= sounding.size() && std::all_of(sounding.begin() + ptrdiff_t(i),
                                                                sounding.begin() + ptrdiff_t(i + 10),
                                                                [](bool b) { return b; });
    if (wallUs(i) > seekUs && quiet >= 40 && run) {
      heard.startUs = wallUs(i);
      heard.soundsMs = 5;
    }
    quiet = 0;
  }
  return heard;
}

TEST_P(OrlomerSeek, PicturesAndSoundGoOnFromThePlaceSought) {
  const SeekClip& c = GetParam();
  std::mt19937 draw(PlayoutSeed());
  int64_t seekMs = 40 * std::uniform_int_distribution<int>(c.fromMs / 40, c.toMs / 40)(draw);
  // The picture on show at the place: the last to start at or before it.
  int64_t onShow = 0;
  if (c.between) {
    seekMs = std::uniform_int_distribution<int>(c.fromMs, c.toMs)(draw);
    while (PictureStartMs(c, onShow + 1) <= seekMs) ++onShow;
    if (PictureStartMs(c, onShow) == seekMs) ++seekMs;
  }
  SeekFile f;
  ASSERT_NO_FATAL_FAILURE(MakeSeekFile(c.name, c.coding, c.fps, c.pictures, c.sound, 0, &f));
  const std::vector<uint32_t>& palette = f.palette;
  const int64_t pictureCount = f.pictureCount;
  if (c.sound) {
    ASSERT_GT(f.soundSeconds, 3.5);
  }
  std::printf("%s: seek to %lld ms\n", c.name, (long long)seekMs);

  SinkRecording heard(c.name, true);
  if (c.sound) {
    ASSERT_TRUE(heard.Running(20000)) << "no recording of a sink of our own";
  }
  PlayerRun run;
  ASSERT_NO_FATAL_FAILURE(Start(c.name, L"-X", &run));
  // 600 ms after the first picture (or, without pictures, the sound).
  ASSERT_NO_FATAL_FAILURE(AwaitFirstPictureOrSound(run, heard, f, c.pictures));
  Sleep(600);
  // Judged by its colour, the picture on show at the place must not be that
  // of the picture standing at the seek or of the two due after it. A look
  // at the grab is late by the time it takes (100-200 ms at load 40): the
  // pictures drawn meanwhile are counted in.
  auto nearStanding = [&](int colour, int standing, int span = 2) {
    return standing >= 0 && (colour - standing + kColours) % kColours <= span;
  };
  for (int tries = 0; c.between && tries < 8; ++tries) {
    const auto shots = run.grab->Shots(palette);
    auto last =
        std::find_if(shots.rbegin(), shots.rend(), [](const PatchGrab::Shot& s) { return s.colour >= 0; });
    if (last == shots.rend()) break;
    const int64_t since = (WallMicroseconds() - last->us) * c.fps / 1000000 + 1;
    if (!nearStanding(int(onShow % kColours), last->colour, int(std::min<int64_t>(since + 2, kColours - 1))))
      break;
    Sleep(DWORD(5000 / c.fps));
  }
  const int64_t seekUs = WallMicroseconds();
  PostMessageW(run.window, kMsgSeekTo, 0, LPARAM(seekMs));
  EXPECT_EQ(run.program->Wait(20000), 0) << "the program did not close at the end";
  Sleep(200);
  run.grab->Stop();
  heard.Stop();

  int64_t firstUs = -1;  // the first picture shown after the seek
  if (c.pictures && c.between) {
    const std::vector<PatchGrab::Shot> shots = run.grab->Shots(palette);
    int standing = -1;
    size_t at = 0;
    for (; at < shots.size() && shots[at].us <= seekUs; ++at)
      if (shots[at].colour >= 0) standing = shots[at].colour;
    ASSERT_FALSE(nearStanding(int(onShow % kColours), standing))
        << "picture " << onShow << " could not be told from the one standing at the seek (colour " << standing
        << ")";
    // Those due before the seek was taken in may still go up.
    while (at < shots.size() && (shots[at].colour < 0 || nearStanding(shots[at].colour, standing))) ++at;
    ASSERT_LT(at, shots.size()) << "no picture after the seek";
    firstUs = shots[at].us;
    const Account a = Count({shots.begin() + ptrdiff_t(at), shots.end()}, pictureCount + kColours);
    // Count numbers the first from its colour; the place's picture is onShow.
    const int64_t offset = onShow - onShow % kColours;
    std::printf(
        "%s: seek to %lld ms, picture %lld on show there; after the seek %lld ms: %s (add %lld to each)\n",
        c.name, (long long)seekMs, (long long)onShow, (long long)((firstUs - seekUs) / 1000), a.text.c_str(),
        (long long)offset);
    EXPECT_EQ(shots[at].colour, int(onShow % kColours))
        << "the first picture after the seek is not picture " << onShow << ", on show at " << seekMs
        << " ms: " << a.text;
    EXPECT_LE(firstUs - seekUs, 1000000)
        << "the place's picture came " << (firstUs - seekUs) / 1000 << " ms after the seek";
    EXPECT_EQ(a.lost, 0) << "pictures lost after the place's: " << a.text;
    EXPECT_LE(double(a.unseen.size()), 0.25 * double(pictureCount - onShow))
        << "the grabber looked away too often: " << a.text;
    EXPECT_EQ(a.shown.back().picture + offset, pictureCount - 1)
        << "not played on to the last picture: " << a.text;
  } else if (c.pictures) {
    const SeekPictures p = PicturesAfterSeek(run.grab->Shots(palette), seekUs, seekMs, c.fps);
    std::printf("%s: colours shown after the seek (@ ms): %s\n", c.name, p.text.c_str());
    ASSERT_FALSE(p.after.empty()) << "no picture after the seek";
    const int shown = p.after.front().first;
    EXPECT_TRUE(p.Sought(shown)) << "after a seek to " << seekMs << " ms (picture " << p.due << ", colour "
                                 << p.due % kColours << ") the first picture shown has colour " << shown << ": "
                                 << p.text;
    firstUs = p.after.front().second;
    EXPECT_LE(firstUs - seekUs, 1500000) << "the picture stood " << (firstUs - seekUs) / 1000
                                         << " ms after the seek: " << p.text;
    // The rest of the clip's pictures follow, in order.
    const int64_t left = pictureCount - p.due;
    EXPECT_GE(double(p.after.size()), 0.8 * double(left)) << left << " pictures left after the place sought: " << p.text;
    EXPECT_EQ(p.after.back().first, int((pictureCount - 1) % kColours))
        << "the last picture never shown: " << p.text;
  }
  if (c.sound) {
    ASSERT_NE(heard.FirstSampleUs(), 0) << heard.ClockFault();
    const SoundAfter s = SoundAfterSeek(heard.Samples(), heard.FirstSampleUs(), seekUs);
    ASSERT_GE(s.startUs, 0) << "no sound after the seek";
    const int64_t leftMs = int64_t(f.soundSeconds * 1000) - seekMs;
    std::printf("%s: the sound %lld ms after the seek, %lld ms after the first picture, sounding %lld ms (%lld left "
                "in the file)\n", c.name, (long long)((s.startUs - seekUs) / 1000),
                (long long)(firstUs >= 0 ? (s.startUs - firstUs) / 1000 : 0), (long long)s.soundsMs, (long long)leftMs);
    // More than is left is sound from before the place sought; a starved
    // device on a loaded machine drops some (up to 280 ms at load 44).
    EXPECT_LE(s.soundsMs, leftMs + 250) << "more sound after the seek than is left from the place sought";
    EXPECT_GE(s.soundsMs, leftMs - 500) << "the sound after the seek falls short of what is left";
    if (firstUs >= 0) {
      // A place before the first picture (a lead): the sound is due that
      // much ahead of it.
      const int64_t aheadUs = std::max<int64_t>(0, PictureStartMs(c, onShow) - seekMs) * 1000;
      EXPECT_GE(s.startUs - firstUs, -150000 - aheadUs) << "the sound came before its pictures";
      EXPECT_LE(s.startUs - firstUs, 300000 - aheadUs) << "the sound came after its pictures";
    } else {
      EXPECT_LE(s.startUs - seekUs, 1500000) << "the sound came back late";
    }
  }
  RemoveSeekFile(f);
}

// Seeks after the sound has ended, in a file whose pictures (4 s, all
// intra) outlast its tone (2 s): each sequence's seeks go to places drawn
// as above, each so long after the first picture or the seek before it.
// Judged after the last seek, as above: the place's picture within 1.5 s
// and the pictures on to the end, the sound for what is left of it from
// there, starting with its pictures, and the play ends by itself; a repeat
// (-N2) plays its second pass whole, with its sound from its start. (A seek
// back into the sound after it had ended, in plain play or after a seek
// past its end, froze the player for good: the picture stood, no sound, no
// end; a repeat after a seek past the end played one pass only, and sought
// there before the first picture it played the second pass's sound at
// once, then that pass's pictures from the seventh.) A seek before the
// first picture is posted during the start-up logo, or as the play starts
// when it ends (the player's log says "Ready" after the hand-over).
constexpr int kAfterTheSilence = -1, kAsItStarts = -2, kDuringTheLogo = -3;
struct SeekStep {
  int afterMs;        // after the first picture, or the seek before; else one of the above
  int fromMs, toMs;   // the place, drawn in 40 ms steps
};
struct AfterTheSound {
  const char* name;
  const wchar_t* options;
  SeekStep steps[2];
  int stepCount;
  int passes;
};
const AfterTheSound kAfterTheSound[] = {
    // Plain play past the sound's end (its run drained and gone), then back into it.
    {"back_after_the_end", L"-X", {{kAfterTheSilence, 400, 1600}}, 1, 1},
    // A seek past the sound's end, then back into it while the pictures run.
    {"back_after_a_seek_past_the_end", L"-X", {{600, 2400, 3000}, {700, 400, 1600}}, 2, 1},
    // Past the end once the sound has been read into the second pass.
    {"repeat_after_a_seek_past_the_end", L"-N2 -X", {{1500, 2400, 3000}}, 1, 2},
    {"repeat_after_a_seek_past_the_end_during_the_logo", L"-N2 -X", {{kDuringTheLogo, 2400, 3000}}, 1, 2},
    {"repeat_after_a_seek_past_the_end_as_it_starts", L"-N2 -X", {{kAsItStarts, 2400, 3000}}, 1, 2},
    {"into_the_sound_as_it_starts", L"-X", {{kAsItStarts, 400, 1600}}, 1, 1},
    // Into the pictures' last second, past the sound's end, before the
    // first picture: no sound, and the play ends after the last picture.
    {"into_the_last_second_during_the_logo", L"-X", {{kDuringTheLogo, 3000, 3960}}, 1, 1},
    {"into_the_last_second_as_it_starts", L"-X", {{kAsItStarts, 3000, 3960}}, 1, 1},
};

class OrlomerSeekAfterTheSound : public testing::TestWithParam<AfterTheSound> {};

TEST_P(OrlomerSeekAfterTheSound, PicturesAndSoundGoOnFromThePlaceSought) {
  const AfterTheSound& c = GetParam();
  std::mt19937 draw(PlayoutSeed());
  int64_t places[2] = {};
  for (int i = 0; i < c.stepCount; ++i) {
    places[i] = 40 * std::uniform_int_distribution<int>(c.steps[i].fromMs / 40, c.steps[i].toMs / 40)(draw);
    std::printf("%s: seek %d to %lld ms\n", c.name, i + 1, (long long)places[i]);
  }
  const int logoMs = std::uniform_int_distribution<int>(0, 1000)(draw);
  const bool early = c.steps[0].afterMs == kAsItStarts || c.steps[0].afterMs == kDuringTheLogo;
  if (c.steps[0].afterMs == kDuringTheLogo) std::printf("%s: posted %d ms into the logo\n", c.name, logoMs);
  SeekFile f;
  ASSERT_NO_FATAL_FAILURE(MakeSeekFile(c.name, "-c:v mpeg4 -g 1 -q:v 2 -c:a aac -b:a 24k", 25, true, true, 2, &f));
  ASSERT_GT(f.soundSeconds, 1.9);
  ASSERT_LT(f.soundSeconds, 2.2);

  SinkRecording heard(c.name, true);
  ASSERT_TRUE(heard.Running(20000)) << "no recording of a sink of our own";
  const std::string log = ClipDir() + "/" + c.name + ".seek.log";
  std::remove(log.c_str());
  PlayerRun run;
  ASSERT_NO_FATAL_FAILURE(Start(c.name, c.options, &run, log));
  const size_t handedAt = e2e::ReadText(log).size();
  if (!early) {
    ASSERT_NO_FATAL_FAILURE(AwaitFirstPictureOrSound(run, heard, f, true));
  }
  int64_t seekUs = 0;
  for (int i = 0; i < c.stepCount; ++i) {
    if (c.steps[i].afterMs >= 0) {
      Sleep(DWORD(c.steps[i].afterMs));
    } else if (c.steps[i].afterMs == kDuringTheLogo) {
      Sleep(DWORD(logoMs));
    } else if (c.steps[i].afterMs == kAsItStarts) {
      ASSERT_TRUE(WaitFor([&] { return e2e::ReadText(log).find("Status Ready", handedAt) != std::string::npos; }, 20000))
          << "no \"Ready\" in the player's log";
    } else {
      ASSERT_TRUE(WaitFor([&] {
        const std::vector<bool> sounding = SoundingSteps(heard.Samples());
        const auto last = std::find(sounding.rbegin(), sounding.rend(), true);
        return last != sounding.rend() && last - sounding.rbegin() >= 140;
      }, 20000)) << "the sound never fell silent";
    }
    seekUs = WallMicroseconds();
    PostMessageW(run.window, kMsgSeekTo, 0, LPARAM(places[i]));
  }
  const int64_t seekMs = places[c.stepCount - 1];
  // Sought before the play began, its picture is due once the play starts
  // (the logo ends: "Ready"), after the start's own time (its sound's
  // silence written twice: 1.2-2.2 s at load 26-35).
  int64_t fromUs = seekUs;
  if (early) {
    ASSERT_TRUE(WaitFor([&] { return e2e::ReadText(log).find("Status Ready", handedAt) != std::string::npos; }, 20000))
        << "no \"Ready\" in the player's log";
    fromUs = std::max(seekUs, WallMicroseconds());
  }
  EXPECT_EQ(run.program->Wait(20000), 0) << "the program did not close at the end";
  const int64_t closedUs = WallMicroseconds();
  std::remove(log.c_str());
  Sleep(200);
  run.grab->Stop();
  heard.Stop();

  const std::vector<PatchGrab::Shot> shots = run.grab->Shots(f.palette);
  if (early) {
    ASSERT_FALSE(std::any_of(shots.begin(), shots.end(), [&](const PatchGrab::Shot& s) { return s.colour >= 0 && s.us <= seekUs; }))
        << "a picture of the clip was up before the seek: not a seek during the start";
  }
  const SeekPictures p = PicturesAfterSeek(shots, seekUs, seekMs, 25);
  std::printf("%s: colours shown after the last seek (@ ms): %s\n", c.name, p.text.c_str());
  ASSERT_FALSE(p.after.empty()) << "no picture after the seek";
  EXPECT_TRUE(p.Sought(p.after.front().first)) << "after a seek to " << seekMs << " ms (picture " << p.due
                                               << ", colour " << p.due % kColours << ") the first picture shown has "
                                               << "colour " << p.after.front().first << ": " << p.text;
  EXPECT_LE(p.after.front().second - fromUs, early ? 2500000 : 1500000)
      << "the picture stood " << (p.after.front().second - fromUs) / 1000 << " ms after the seek"
      << (early ? " (or the play's start)" : "") << ": " << p.text;
  const int64_t left = f.pictureCount - p.due + (c.passes - 1) * f.pictureCount;
  EXPECT_GE(double(p.after.size()), 0.8 * double(left)) << left << " pictures due after the place sought: " << p.text;
  EXPECT_EQ(p.after.back().first, int((f.pictureCount - 1) % kColours)) << "the last picture never shown: " << p.text;
  std::printf("%s: closed %lld ms after the last picture came up\n", c.name,
              (long long)((closedUs - p.after.back().second) / 1000));
  // Where the sound after the seek starts: with the place's picture, or
  // with the second pass's first (the last picture's colour, then 0).
  int64_t withUs = p.after.front().second;
  if (c.passes > 1) {
    withUs = -1;
    for (size_t i = 1; i < p.after.size() && withUs < 0; ++i)
      if (p.after[i - 1].first == int((f.pictureCount - 1) % kColours) && p.after[i].first == 0) withUs = p.after[i].second;
    ASSERT_GE(withUs, 0) << "no second pass: " << p.text;
  }

  ASSERT_NE(heard.FirstSampleUs(), 0) << heard.ClockFault();
  const SoundAfter s = SoundAfterSeek(heard.Samples(), heard.FirstSampleUs(), seekUs);
  const int64_t soundMs = int64_t(f.soundSeconds * 1000);
  const int64_t leftMs = c.passes > 1 ? soundMs : soundMs - seekMs;
  if (leftMs <= 0) {
    EXPECT_LT(s.startUs, 0) << "sound after a seek past its end, " << (s.startUs - seekUs) / 1000
                            << " ms after the seek, sounding " << s.soundsMs << " ms";
    RemoveSeekFile(f);
    return;
  }
  std::printf("%s: the sound %lld ms after the seek, %lld ms after its picture, sounding %lld ms (%lld due)\n", c.name,
              (long long)((s.startUs - seekUs) / 1000), (long long)((s.startUs - withUs) / 1000),
              (long long)s.soundsMs, (long long)leftMs);
  ASSERT_GE(s.startUs, 0) << "no sound after the seek";
  EXPECT_LE(s.soundsMs, leftMs + 250) << "more sound after the seek than is due";
  EXPECT_GE(s.soundsMs, leftMs - 500) << "the sound after the seek falls short of what is due";
  EXPECT_GE(s.startUs - withUs, -150000) << "the sound came before its pictures";
  EXPECT_LE(s.startUs - withUs, 300000) << "the sound came after its pictures";
  RemoveSeekFile(f);
}

// The lead-in clips: 4 s of the palette's pictures (MPEG-4, groups of 12)
// at a rate drawn from those clips come at, and 4 s of sound from 0, AAC at
// a rate of 8-48 kHz, mono or stereo, or our encoder's AMR at 8 kHz.
struct PictureRate {
  const char* ffmpeg;  // as ffmpeg's sources take it
  double fps;
};
const PictureRate kLeadRates[] = {{"10", 10},  {"25/2", 12.5}, {"15", 15}, {"25", 25},
                                  {"30000/1001", 30000.0 / 1001}, {"30", 30}};
struct LeadSound {
  bool amr = false;  // the clips' tone1.amr four times over; else ffmpeg's AAC
  int rate = 16000;
  int channels = 1;
  std::string Text() const {
    return std::string(amr ? "AMR" : "AAC") + " at " + std::to_string(rate) + " Hz" + (channels == 2 ? " stereo" : "");
  }
};

LeadSound DrawLeadSound(std::mt19937& draw) {
  const int aacRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  LeadSound s;
  if (std::uniform_int_distribution<int>(0, 3)(draw) == 0) {
    s.amr = true;
    s.rate = 8000;
    return s;
  }
  s.rate = aacRates[std::uniform_int_distribution<size_t>(0, std::size(aacRates) - 1)(draw)];
  s.channels = std::uniform_int_distribution<int>(1, 2)(draw);
  return s;
}

// NAME.mp4 in the clips' folder, both tracks from 0 (AMR in ffmpeg's 3GP
// container, its MP4 takes none), with ffmpeg's decode of the patch.
void MakeLeadInFile(const std::string& name, const PictureRate& r, const LeadSound& s, SeekFile* out) {
  const std::string dir = ClipDir(), file = dir + "/" + name;
  out->file = file;
  std::string sound;
  if (s.amr) {
    std::ifstream in(dir + "/tone1.amr", std::ios::binary);
    const std::string one{std::istreambuf_iterator<char>(in), {}};
    const std::string header = "#!AMR\n";
    ASSERT_EQ(one.compare(0, header.size(), header), 0) << dir << "/tone1.amr (made by make_program_clips.sh)";
    std::ofstream amr(file + ".amr", std::ios::binary);
    amr << header;
    for (int i = 0; i < 4; ++i) amr << one.substr(header.size());
    amr.close();
    sound = "-i '" + file + ".amr' -c:a copy -f 3gp";
  } else {
    const std::string rate = std::to_string(s.rate);
    sound = "-f lavfi -i \"sine=frequency=440:sample_rate=" + rate + "\" -ac " + std::to_string(s.channels) + " -c:a aac -b:a " +
            std::to_string(24 * s.channels) + "k -f mp4";
  }
  // The sound's options stand after its input: the output's format last.
  const size_t coding = sound.find(" -c:a");
  const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i \"color=black:size=176x144:rate=" +
                           std::string(r.ffmpeg) + "," + PaletteFilter() + "\" " + sound.substr(0, coding) +
                           " -map 0:v -map 1:a -t 4 -threads 1 -pix_fmt yuv420p -c:v mpeg4 -g 12 -bf 0 "
                           "-sc_threshold 1000000000 -q:v 2" + sound.substr(coding) + " '" + file +
                           ".mp4' && ffmpeg -nostdin -v error -y -i '" + file +
                           ".mp4' -map 0:v -vf crop=24:24:76:60 -fps_mode passthrough -f rawvideo -pix_fmt bgr24 '" +
                           file + ".patches' && ffprobe -v error -select_streams a -show_entries stream=duration "
                           "-of csv=p=0 '" + file + ".mp4' > '" + file + ".sound'";
  ASSERT_EQ(e2e::HostCommand(make, dir).Wait(120000), 0) << make;
  ASSERT_NO_FATAL_FAILURE(ReadPatches(out));
  out->soundSeconds = std::atof(e2e::ReadText(file + ".sound").c_str());
}

// ffmpeg's remux of a lead-in clip (`args`: %s the clip as made, %l the
// lead in seconds) as NAME.mp4, and where ffprobe starts its pictures and
// its sound (s).
void RemuxLeadIn(const std::string& name, const SeekFile& made, const LeadSound& s, std::string args, int leadMs,
                 double* pictureStart, double* soundStart) {
  const std::string file = ClipDir() + "/" + name;
  for (size_t at; (at = args.find("%s")) != std::string::npos;) args.replace(at, 2, "'" + made.file + ".mp4'");
  args.replace(args.find("%l"), 2, std::to_string(leadMs / 1000.0));
  const std::string remux = "ffmpeg -nostdin -v error -y " + args + (s.amr ? " -f 3gp" : "") + " '" + file +
                            ".mp4' && ffprobe -v error -show_entries stream=codec_type,start_time -of csv=p=0 '" +
                            file + ".mp4' > '" + file + ".starts'";
  ASSERT_EQ(e2e::HostCommand(remux, ClipDir()).Wait(120000), 0) << remux;
  *pictureStart = *soundStart = -1;
  std::istringstream starts(e2e::ReadText(file + ".starts"));
  for (std::string line; std::getline(starts, line);) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    (line.compare(0, comma, "video") == 0 ? *pictureStart : *soundStart) = std::atof(line.c_str() + comma + 1);
  }
  ASSERT_GE(*pictureStart, 0.0) << e2e::ReadText(file + ".starts");
  ASSERT_GE(*soundStart, 0.0) << e2e::ReadText(file + ".starts");
}

void RemoveLeadIn(const std::string& name, const SeekFile& made) {
  if (std::getenv("PLAYOUT_KEEP")) return;
  RemoveSeekFile(made);
  std::remove((made.file + ".amr").c_str());
  const std::string file = ClipDir() + "/" + name;
  for (const char* ending : {".mp4", ".starts"}) std::remove((file + ending).c_str());
}

// Where picture 0 stood on the wall clock (us), from the first ten seen
// (each grab is up to 20 ms late): the median of each one's start less its
// place.
int64_t PictureZeroUs(const Account& a, double fps) {
  std::vector<int64_t> zeroUs;
  for (const Shown& x : a.shown)
    if (x.picture < 10) zeroUs.push_back(x.firstUs - std::llround(double(x.picture) * 1e6 / fps));
  if (zeroUs.empty()) return 0;
  std::nth_element(zeroUs.begin(), zeroUs.begin() + ptrdiff_t(zeroUs.size() / 2), zeroUs.end());
  return zeroUs[zeroUs.size() / 2];
}

// ffmpeg's remux of a lead-in clip with one track or both coming in late
// (-itsoffset: an empty edit ahead of the track), each run at a drawn
// picture rate (10, 12.5, 15, 25, 29.97 or 30/s), sound (AAC at 8-48 kHz,
// mono or stereo, or AMR at 8 kHz) and lead (50-1500 ms); the seed is
// printed, PLAYOUT_SEED repeats it. Played from its start: every picture
// reaches the screen at its pace, from picture 0 (at ffprobe's time of it)
// and none lost, and the sound at the sink starts where ffprobe puts it
// against picture 0 (-100..250 ms, Wine's device included). (A sound 313
// ms in was heard 62 ms after picture 0, the clock then jumped on and the
// pictures ran 23 % slow; pictures 377 ms in lost pictures 1-13; both late,
// 4 were lost and the sound came 148 ms early.)
struct LeadInClip {
  const char* name;
  const char* remux;  // ffmpeg's arguments; %s the clip as made, %l the lead
};
const LeadInClip kLeadInClips[] = {
    {"lead_sound", "-i %s -itsoffset %l -i %s -map 0:v -map 1:a -c copy"},
    {"lead_pictures", "-itsoffset %l -i %s -i %s -map 0:v -map 1:a -c copy"},
    {"lead_both", "-itsoffset %l -i %s -c copy"},
};

class OrlomerLeadIn : public testing::TestWithParam<LeadInClip> {};

TEST_P(OrlomerLeadIn, PicturesAndSoundEachStartAtTheirTime) {
  const LeadInClip& c = GetParam();
  std::mt19937 draw(PlayoutSeed());
  const PictureRate& rate = kLeadRates[std::uniform_int_distribution<size_t>(0, std::size(kLeadRates) - 1)(draw)];
  const LeadSound sound = DrawLeadSound(draw);
  const int leadMs = std::uniform_int_distribution<int>(50, 1500)(draw);
  const double intervalUs = 1e6 / rate.fps;
  SeekFile made;
  ASSERT_NO_FATAL_FAILURE(MakeLeadInFile(std::string(c.name) + "_made", rate, sound, &made));
  double pictureStart = -1, soundStart = -1;
  ASSERT_NO_FATAL_FAILURE(RemuxLeadIn(c.name, made, sound, c.remux, leadMs, &pictureStart, &soundStart));
  const int64_t wantLagMs = std::llround((soundStart - pictureStart) * 1000);
  std::printf("%s: lead %d ms, pictures at %.3f/s, %s; ffprobe: pictures from %.3f s, sound from %.3f s\n", c.name,
              leadMs, rate.fps, sound.Text().c_str(), pictureStart, soundStart);

  SinkRecording heard(c.name, true);
  ASSERT_TRUE(heard.Running(20000)) << "no recording of a sink of our own";
  PlayerRun run;
  ASSERT_NO_FATAL_FAILURE(Start(c.name, L"-X", &run));
  EXPECT_EQ(run.program->Wait(30000), 0) << "the program did not close at the clip's end";
  Sleep(200);
  run.grab->Stop();
  heard.Stop();

  const Account a = Count(run.grab->Shots(made.palette), made.pictureCount);
  ASSERT_FALSE(a.shown.empty()) << "no picture seen";
  std::printf("%s: %zu of %lld pictures shown, %zu unseen, %lld lost; %s\n", c.name, a.shown.size(),
              (long long)made.pictureCount, a.unseen.size(), (long long)a.lost, a.text.c_str());
  EXPECT_TRUE(a.FromPictureZero()) << "picture 0 lost: " << a.text;
  EXPECT_EQ(a.lost, 0) << a.text;
  EXPECT_EQ(a.shown.back().picture, made.pictureCount - 1) << "the last picture not seen: " << a.text;
  // The pace from the first picture seen to the last.
  const Shown &first = a.shown.front(), &last = a.shown.back();
  ASSERT_GT(last.picture - first.picture, made.pictureCount / 2) << a.text;
  const double pace = double(last.firstUs - first.firstUs) / double(last.picture - first.picture) / intervalUs;
  std::printf("%s: pace %.3f\n", c.name, pace);
  EXPECT_NEAR(pace, 1.0, 0.04) << a.text;

  // Picture 0's time against the first sound at the sink.
  const int64_t zeroUs = PictureZeroUs(a, rate.fps);
  const std::vector<int16_t> samples = heard.Samples();
  // A device starved on a loaded machine plays silences into the sound, and
  // the pictures, which follow it, slow down with it.
  std::printf("%s: silences within the sound (at:ms): %s\n", c.name, Listen(samples).text.c_str());
  const std::vector<bool> sounding = SoundingSteps(samples);
  const auto onset = std::find(sounding.begin(), sounding.end(), true);
  ASSERT_NE(onset, sounding.end()) << "no sound at the sink";
  ASSERT_NE(heard.FirstSampleUs(), 0) << heard.ClockFault();
  const int64_t onsetUs = heard.FirstSampleUs() + int64_t(size_t(onset - sounding.begin()) * kSoundStep) * 1000000 /
                                                      SinkRecording::kRate;
  const int64_t lagMs = (onsetUs - zeroUs) / 1000;
  std::printf("%s: the sound %lld ms after picture 0 (%lld due)\n", c.name, (long long)lagMs, (long long)wantLagMs);
  EXPECT_GE(lagMs - wantLagMs, -100) << "the sound ahead of its time";
  EXPECT_LE(lagMs - wantLagMs, 250) << "the sound behind its time";
  RemoveLeadIn(c.name, made);
}

// The tones of the sound heard, the silences within it taken out (runs of
// 5 ms or more under 50): the test's decoder sounds each AAC frame as a tone
// of its own (200-800 Hz from the frame's bytes) for the frame's 1024
// samples, its phase running on. A run of cycles of one period (within
// 1.5 %) is one tone; each lasts as many frames as share its pitch. The
// tones' lengths in ms (the first and the last, cut by the sound's ends,
// left out), and that of the tone heard across the longest silence within
// the sound (a pause), -1 without one.
struct Tones {
  std::vector<double> ms;
  double acrossMs = -1;
  std::string text;
};
Tones ToneLengths(const std::vector<int16_t>& samples) {
  std::vector<int16_t> sound;
  size_t seam = 0, longest = 0;
  for (size_t i = 0; i < samples.size();) {
    if (std::abs(int(samples[i])) >= 50) {
      sound.push_back(samples[i++]);
      continue;
    }
    size_t j = i;
    while (j < samples.size() && std::abs(int(samples[j])) < 50) ++j;
    // Shorter, it is a tone passing zero.
    if (j - i < kSoundStep) {
      sound.insert(sound.end(), samples.begin() + ptrdiff_t(i), samples.begin() + ptrdiff_t(j));
    } else if (!sound.empty() && j < samples.size() && j - i > longest) {
      longest = j - i;
      seam = sound.size();
    }
    i = j;
  }
  std::vector<double> crossings;
  for (size_t i = 1; i < sound.size(); ++i)
    if (sound[i - 1] < 0 && sound[i] >= 0)
      crossings.push_back(double(i - 1) + double(-sound[i - 1]) / double(sound[i] - sound[i - 1]));
  std::vector<double> starts;  // where each tone's first cycle starts
  double period = 0;
  for (size_t i = 1; i < crossings.size(); ++i) {
    const double p = crossings[i] - crossings[i - 1];
    if (period == 0 || std::abs(p - period) > 0.015 * period) {
      // A cycle that spans two tones is neither: the next one says.
      if (i + 1 < crossings.size() && std::abs((crossings[i + 1] - crossings[i]) - p) <= 0.015 * p) {
        starts.push_back(crossings[i - 1]);
        period = p;
      }
    }
  }
  Tones t;
  for (size_t i = 1; i + 1 < starts.size(); ++i) {
    const double ms = (starts[i + 1] - starts[i]) * 1000 / SinkRecording::kRate;
    t.ms.push_back(ms);
    const bool across = longest > 0 && starts[i] <= double(seam) && double(seam) < starts[i + 1];
    if (across) t.acrossMs = ms;
    t.text += (across ? "[" : "") + std::to_string(int(std::lround(ms))) + (across ? "] " : " ");
  }
  return t;
}

// Pictures that start later than their sound (25/s, by a lead drawn in
// 1000-1500 ms; the seed is printed, PLAYOUT_SEED repeats it), paused with
// the skin's button as the player says it plays (before any sound is
// heard) and at a drawn time inside the lead (the sound heard, picture 0
// not yet due), held 1 s and played on: no picture goes up and nothing is
// heard during the pause; after it every picture is shown from picture 0,
// the sound goes on from where it stopped, heard whole (-300..150 ms: the
// pause's length skipped or heard twice fails), and it keeps its lead on
// picture 0 (-100..250 ms, the pause taken off). (The shell kept Pause grey
// until picture 0 was up, after the sound's start and the whole lead: both
// clicks did nothing, the sound played through the "pause" and the
// pictures came at their time.)
TEST(OrlomerSoundStart, APauseBeforeTheFirstOfLatePicturesHoldsPicturesAndSoundUntilPlay) {
  std::mt19937 draw(PlayoutSeed());
  const int leadMs = std::uniform_int_distribution<int>(1000, 1500)(draw);
  const PictureRate rate = {"25", 25};
  const LeadSound sound;
  const std::string name = "pause_lead";
  SeekFile made;
  ASSERT_NO_FATAL_FAILURE(MakeLeadInFile(name + "_made", rate, sound, &made));
  double pictureStart = -1, soundStart = -1;
  ASSERT_NO_FATAL_FAILURE(RemuxLeadIn(name, made, sound, "-itsoffset %l -i %s -i %s -map 0:v -map 1:a -c copy", leadMs,
                                      &pictureStart, &soundStart));
  const int64_t wantLagMs = std::llround((soundStart - pictureStart) * 1000);
  ASSERT_GT(made.soundSeconds, 3.5);
  const int64_t soundMs = std::llround(made.soundSeconds * 1000);
  std::printf("lead %d ms; ffprobe: pictures from %.3f s, sound from %.3f s\n", leadMs, pictureStart, soundStart);
  for (const bool soundFirst : {false, true}) {
    const char* where = soundFirst ? "inside the lead" : "before any sound";
    SCOPED_TRACE(where);
    // The sink's monitor tells the sound 370-430 ms after it plays.
    const int afterMs = soundFirst ? std::uniform_int_distribution<int>(0, leadMs - 800)(draw) : 0;
    const std::string log = ClipDir() + "/" + name + ".player.log";
    std::remove(log.c_str());
    SinkRecording heard(name + (soundFirst ? "_in" : "_before"), true);
    ASSERT_TRUE(heard.Running(20000)) << "no recording of a sink of our own";
    PlayerRun run;
    ASSERT_NO_FATAL_FAILURE(Start(name, L"-X", &run, log));
    if (soundFirst) {
      ASSERT_TRUE(WaitFor([&] {
        const std::vector<int16_t> samples = heard.Samples();
        return std::any_of(samples.begin(), samples.end(), [](int16_t v) { return std::abs(int(v)) >= 100; });
      }, 30000)) << "no sound heard";
    } else {
      ASSERT_TRUE(WaitFor([&] { return e2e::ReadText(log).find("Status Playing") != std::string::npos; }, 30000))
          << "no \"Playing\" in the player's log";
    }
    Sleep(DWORD(afterMs));
    POINT button = {};
    ASSERT_TRUE(PlayButton(run.window, &button));
    const int64_t paused = WallMicroseconds();
    Click(run.window, button);
    Sleep(1000);
    const int64_t played = WallMicroseconds();
    Click(run.window, button);
    EXPECT_EQ(run.program->Wait(40000), 0) << "the program did not close at the clip's end";
    Sleep(300);
    run.grab->Stop();
    heard.Stop();

    // The pictures: none before the Play, all after it.
    const std::vector<PatchGrab::Shot> shots = run.grab->Shots(made.palette);
    const auto shown = std::find_if(shots.begin(), shots.end(), [](const PatchGrab::Shot& s) { return s.colour >= 0; });
    ASSERT_NE(shown, shots.end()) << "no picture seen";
    const Account a = Count(shots, made.pictureCount, {{paused, played}});
    std::printf("%s (%d ms after %s): picture 0 seen %lld ms after the Play; %zu of %lld shown, %lld lost; %s\n",
                where, afterMs, soundFirst ? "the sound was heard" : "\"Playing\"",
                (long long)((shown->us - played) / 1000), a.shown.size(), (long long)made.pictureCount,
                (long long)a.lost, a.text.c_str());
    EXPECT_GT(shown->us, played) << "a picture went up during the pause: " << a.text;
    EXPECT_TRUE(a.FromPictureZero()) << "picture 0 lost: " << a.text;
    EXPECT_EQ(a.lost, 0) << a.text;
    EXPECT_EQ(a.shown.back().picture, made.pictureCount - 1) << "the last picture not seen: " << a.text;

    // The sound: silent through the pause (the device stops within 150 ms
    // of the click; the sink's time against the wall clock is good to about
    // 100 ms), from where it stopped after it.
    const std::vector<int16_t> samples = heard.Samples();
    const std::vector<bool> sounding = SoundingSteps(samples);
    const int64_t zero = heard.FirstSampleUs();
    ASSERT_NE(zero, 0) << heard.ClockFault();
    auto wallUs = [&](size_t step) { return zero + int64_t(step * kSoundStep) * 1000000 / SinkRecording::kRate; };
    size_t before = sounding.size(), after = sounding.size();  // the last step heard before the Play, the first after
    std::string heardInPause;
    for (size_t i = 0; i < sounding.size(); ++i) {
      if (!sounding[i]) continue;
      if (wallUs(i) < played) before = i;
      if (wallUs(i) >= played && after == sounding.size()) after = i;
      if (wallUs(i) >= paused + 150000 && wallUs(i) < played - 100000 && heardInPause.empty())
        heardInPause = std::to_string((wallUs(i) - paused) / 1000) + " ms after the click";
    }
    EXPECT_EQ(heardInPause, "") << "sound heard during the pause";
    ASSERT_NE(after, sounding.size()) << "no sound after the Play";
    int64_t sounds = 0;
    for (bool b : sounding) sounds += b ? 5 : 0;
    std::printf("%s: %lld ms of %lld heard, first %lld ms after the click\n", where, (long long)sounds,
                (long long)soundMs, (long long)((wallUs(std::find(sounding.begin(), sounding.end(), true) -
                                                           sounding.begin()) - paused) / 1000));
    if (soundFirst) {
      ASSERT_NE(before, sounding.size()) << "no sound before the pause";
    } else {
      EXPECT_EQ(before, sounding.size()) << "sound heard before the Play: " << (wallUs(before) - paused) / 1000
                                         << " ms after the click";
    }
    // The tone cut by the pause, told (not judged: it came 12-49 ms where
    // a frame lasts 64, and a device starved on a loaded machine cuts tones
    // elsewhere too); the sound heard whole is judged below.
    const Tones tones = ToneLengths(samples);
    std::printf("%s: tones (ms, the one across the pause in brackets): %s\n", where, tones.text.c_str());
    EXPECT_GE(sounds, soundMs - 300) << "sound lost";
    EXPECT_LE(sounds, soundMs + 150) << "sound heard twice";

    // The sound's lead on picture 0, in play time (the pause taken off).
    auto playTime = [&](int64_t us) { return us > played ? us - (played - paused) : std::min(us, paused); };
    const size_t onset = size_t(std::find(sounding.begin(), sounding.end(), true) - sounding.begin());
    const int64_t lagMs = (playTime(wallUs(onset)) - playTime(PictureZeroUs(a, rate.fps))) / 1000;
    std::printf("%s: the sound %lld ms after picture 0 in play time (%lld due)\n", where, (long long)lagMs,
                (long long)wantLagMs);
    EXPECT_GE(lagMs - wantLagMs, -100) << "the sound ahead of its time";
    EXPECT_LE(lagMs - wantLagMs, 250) << "the sound behind its time";
    std::remove(log.c_str());
  }
  RemoveLeadIn(name, made);
}

// A clip whose sound ends in a marked tone: the sound, then a silence of
// 300-600 ms (the track's time stamps jump), then the mark (150-900 ms of
// frames), ending 50-500 ms after the pictures' 2 s, so that the sound is
// the clip's end. Drawn each run (the sound as the lead-in table's: AAC at
// 8-48 kHz, mono or stereo, or AMR; the lengths; the seed is printed,
// PLAYOUT_SEED repeats it), made by ffmpeg, whose packet list says how
// many frames the mark holds.
struct MarkedEnd {
  LeadSound sound;
  int gapMs = 0;
  int64_t leadFrames = 0, markFrames = 0;
  double frameMs = 0;
  std::string file;
  double LeadMs() const { return double(leadFrames) * frameMs; }
  double MarkMs() const { return double(markFrames) * frameMs; }
  std::string Text() const {
    char text[200];
    std::snprintf(text, sizeof(text), "%s, %lld frames (%.0f ms), a %d ms silence, then the mark: %lld frames, %.0f ms",
                  sound.Text().c_str(), (long long)leadFrames, LeadMs(), gapMs, (long long)markFrames, MarkMs());
    return text;
  }
};

// The ranges a marked end is drawn from (ms): the silence before the mark
// (0: none, the mark follows at once), the mark, and the sound's end on
// the clip's time line.
struct EndShape {
  int gapFrom, gapTo, markFrom, markTo, endFrom, endTo;
};
constexpr EndShape kPastThePictures = {300, 600, 150, 900, 2050, 2500};

void MakeMarkedEnd(const std::string& name, std::mt19937& draw, MarkedEnd* out,
                   const EndShape& shape = kPastThePictures) {
  const std::string dir = ClipDir(), file = dir + "/" + name;
  out->file = file;
  out->sound = DrawLeadSound(draw);
  const LeadSound& s = out->sound;
  // The test's decoder sounds a frame for its samples: 1024 of AAC, 20 ms of AMR.
  const double frameMs = s.amr ? 20.0 : 1024000.0 / s.rate;
  out->frameMs = frameMs;
  out->gapMs = shape.gapTo ? std::uniform_int_distribution<int>(shape.gapFrom, shape.gapTo)(draw) : 0;
  const int markMs = std::uniform_int_distribution<int>(shape.markFrom, shape.markTo)(draw);
  const int endMs = std::uniform_int_distribution<int>(shape.endFrom, shape.endTo)(draw);
  const int64_t markFrames = std::max<int64_t>(2, std::llround(markMs / frameMs));
  const int64_t leadFrames = int64_t(std::ceil((endMs - out->gapMs) / frameMs)) - markFrames;
  out->leadFrames = leadFrames;
  // AAC's first packet is the encoder's priming, presented before 0.
  const int64_t firstMarked = leadFrames + (s.amr ? 0 : 1);
  std::string sound;
  if (s.amr) {
    std::ifstream in(dir + "/tone1.amr", std::ios::binary);
    const std::string one{std::istreambuf_iterator<char>(in), {}};
    const std::string header = "#!AMR\n";
    ASSERT_EQ(one.compare(0, header.size(), header), 0) << dir << "/tone1.amr (made by make_program_clips.sh)";
    std::ofstream amr(file + ".amr", std::ios::binary);
    amr << header;
    for (int i = 0; i < 4; ++i) amr << one.substr(header.size());
    amr.close();
    sound = "-t " + std::to_string(double(leadFrames + markFrames) * 0.02) + " -i '" + file +
            ".amr' -map 0:v -map 1:a -c:a copy";
  } else {
    // Whole frames of tone: the encoder adds its priming frame alone.
    sound = "-f lavfi -i \"sine=frequency=440:sample_rate=" + std::to_string(s.rate) +
            ":duration=" + std::to_string(double(leadFrames + markFrames) * 1024 / s.rate) +
            "\" -map 0:v -map 1:a -ac " + std::to_string(s.channels) + " -c:a aac -b:a " +
            std::to_string(24 * s.channels) + "k";
  }
  const std::string make =
      "ffmpeg -nostdin -v error -y -f lavfi -i \"color=black:size=176x144:rate=25:duration=2," + PaletteFilter() +
      "\" " + sound + " -bsf:a \"setts=ts=if(gte(N\\," + std::to_string(firstMarked) + ")\\,PTS+" +
      std::to_string(out->gapMs / 1000.0) + "/TB\\,PTS)\" -threads 1 -pix_fmt yuv420p -c:v mpeg4 -g 12 -bf 0 -q:v 4" +
      (s.amr ? " -f 3gp" : " -f mp4") + " '" + file + ".mp4' && ffprobe -v error -select_streams a -show_entries "
      "packet=pts_time -of csv=p=0 '" + file + ".mp4' > '" + file + ".packets'";
  ASSERT_EQ(e2e::HostCommand(make, dir).Wait(120000), 0) << make;
  // ffprobe's packets: those after the jump in their times are the mark.
  std::istringstream packets(e2e::ReadText(file + ".packets"));
  std::vector<double> times;
  for (std::string line; std::getline(packets, line);)
    if (!line.empty()) times.push_back(std::atof(line.c_str()));
  ASSERT_GT(times.size(), size_t(2)) << e2e::ReadText(file + ".packets");
  int64_t after = -1;
  for (size_t i = 1; i < times.size(); ++i)
    if ((times[i] - times[i - 1]) * 1000 > frameMs + out->gapMs / 2) after = int64_t(times.size() - i);
  if (out->gapMs == 0) {
    // No jump to find: ffprobe's packets make up the lead and the mark.
    ASSERT_EQ(int64_t(times.size()), leadFrames + markFrames + (s.amr ? 0 : 1)) << e2e::ReadText(file + ".packets");
    after = markFrames;
  }
  ASSERT_GT(after, 0) << "ffprobe finds no silence before the mark";
  out->markFrames = after;
}

void RemoveMarkedEnd(const MarkedEnd& c) {
  if (std::getenv("PLAYOUT_KEEP")) return;
  for (const char* ending : {".mp4", ".packets", ".amr"}) std::remove((c.file + ending).c_str());
}

// Sequences that end a play under "-X": to the end, a repeat, and a pause
// within the mark, taken as the silence before it ends at the sink; each
// clip drawn from the run's seed, or from a seed of its own where one
// draw showed a fault.
struct EndingPlay {
  const char* name;
  const wchar_t* options;
  bool pauseInMark;
  unsigned seed = 0;  // 0: the run's
  bool amr = false;   // the row's own seed must draw AMR
};
const EndingPlay kEndingPlays[] = {
    {"played_through", L"-X", false},
    {"repeated_once", L"-N2 -X", false},
    {"paused_in_the_mark", L"-X", true},
    // AMR at 8 kHz with a 680 ms mark: the window stood 920-950 ms after it.
    {"amr_played_through", L"-X", false, 49636312, true},
};

class OrlomerSoundEnd : public testing::TestWithParam<EndingPlay> {};

// "-X" closes the program once the clip's last sound is heard, and only
// then: the sink receives the whole mark (within 20 ms; 200 ms across a
// pause, which splits it with sound after it), and the window is gone at
// most 800 ms after the mark's end on the sink's clock, read from outside
// (the window polled, and the process). The device tells a sample played
// once the server has it, and the server sounds it up to its latency
// (500 ms asked) later, so the close waits that long past the count:
// 290-440 ms after the sound with AAC at 11-48 kHz, where the server held
// 230-270 ms of it, 420-450 ms with AMR at 8 kHz, where the count passed
// the sound long before the drain could look (the tail's silence is
// written first); 800 ms is that wait and up to 300 ms for the close. (The
// wait counted from the drain's first look, not from the count: with AMR
// the window stood 770-950 ms after the sound. The drain
// waited for every queued buffer and one more: the window went 1.2 s after
// the last sound heard, which was not the mark's, lost with the device's
// stream; and paused in that wait, the clip ended and the window closed
// during the pause, the rest of the mark never heard.)
TEST_P(OrlomerSoundEnd, XClosesOnceTheLastSoundIsHeard) {
  const EndingPlay& e = GetParam();
  std::mt19937 draw(e.seed ? e.seed : PlayoutSeed());
  if (e.seed) std::printf("seed %u (this row's own)\n", e.seed);
  MarkedEnd c;
  ASSERT_NO_FATAL_FAILURE(MakeMarkedEnd(std::string("end_") + e.name, draw, &c));
  std::printf("%s: %s\n", e.name, c.Text().c_str());
  // A change to the draws would leave the row testing another sound.
  if (e.amr) {
    ASSERT_TRUE(c.sound.amr) << "the row's seed no longer draws AMR: give it one that does";
  }
  const std::string name = std::string("end_") + e.name;
  SinkRecording heard(name, true);
  ASSERT_TRUE(heard.Running(20000)) << "no recording of a sink of our own";
  DeletePlayerKeys();
  Program program(L"\"" + WindowsPath(c.file + ".mp4") + L"\" " + e.options);
  ASSERT_TRUE(program.started);
  HWND window = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (window = FindWindowW(L"Orlomer", nullptr)) != nullptr; }, 15000));
  int64_t pausedUs = 0, playedUs = 0;
  if (e.pauseInMark) {
    // The mark has begun at the sink: sound after a silence near the gap's length.
    const size_t gapSteps = size_t(c.gapMs - 60) / 5;
    auto inMark = [&] {
      const std::vector<bool> sounding = SoundingSteps(heard.Samples());
      size_t quiet = 0, sound = 0;
      bool sawSound = false, inGap = false;
      for (bool b : sounding) {
        if (!b) {
          ++quiet;
          sound = 0;
          continue;
        }
        if (sawSound && quiet >= gapSteps) inGap = true;
        sawSound = true;
        quiet = 0;
        ++sound;
      }
      // 30 ms of the mark heard.
      return inGap && quiet == 0 && sound >= 6;
    };
    ASSERT_TRUE(WaitFor(inMark, 40000)) << "the mark never began at the sink";
    POINT button = {};
    ASSERT_TRUE(PlayButton(window, &button));
    pausedUs = WallMicroseconds();
    Click(window, button);
    Sleep(900);
    playedUs = WallMicroseconds();
    Click(window, button);
  }
  int64_t goneUs = 0, endedUs = 0;
  for (const DWORD from = GetTickCount(); GetTickCount() - from < 40000;) {
    const int64_t now = WallMicroseconds();
    if (!goneUs && !IsWindow(window)) goneUs = now;
    if (WaitForSingleObject(program.info.hProcess, 2) == WAIT_OBJECT_0) {
      endedUs = WallMicroseconds();
      if (!goneUs) goneUs = endedUs;
      break;
    }
  }
  ASSERT_NE(endedUs, 0) << "the program did not close at the clip's end";
  EXPECT_EQ(program.Wait(1000), 0);
  Sleep(300);
  heard.Stop();

  const std::vector<int16_t> samples = heard.Samples();
  const std::vector<bool> sounding = SoundingSteps(samples);
  const int64_t zero = heard.FirstSampleUs();
  ASSERT_NE(zero, 0) << heard.ClockFault();
  const Sound s = Listen(samples);
  ASSERT_GT(s.ms, 0) << "nothing heard";
  std::printf("%s: silences within the sound (at:ms): %s\n", e.name, s.text.c_str());
  // The gap: the last silence within 40 ms of its length (a pause's is
  // longer, a starved device's shorter); what sounds after it is the mark.
  const auto first = size_t(std::find(sounding.begin(), sounding.end(), true) - sounding.begin());
  size_t lastSound = sounding.size();
  while (!sounding[lastSound - 1]) --lastSound;
  size_t markFrom = 0;
  for (const Silence& q : s.silences)
    if (std::abs(q.ms - c.gapMs) <= 40) markFrom = first + size_t((q.atMs + q.ms) / 5);
  ASSERT_GT(markFrom, 0u) << "no silence of the gap's " << c.gapMs << " ms: " << s.text;
  int64_t markHeardMs = 0;
  for (size_t i = markFrom; i < lastSound; ++i) markHeardMs += sounding[i] ? 5 : 0;
  const int64_t markEndUs = zero + int64_t(lastSound * kSoundStep) * 1000000 / SinkRecording::kRate;
  const int64_t goneMs = (goneUs - markEndUs) / 1000, endedMs = (endedUs - markEndUs) / 1000;
  std::printf("%s: the mark heard for %lld ms of %.0f; the window gone %lld ms after its end, the process %lld ms%s\n",
              e.name, (long long)markHeardMs, c.MarkMs(), (long long)goneMs, (long long)endedMs,
              e.pauseInMark ? (", paused " + std::to_string((playedUs - pausedUs) / 1000) + " ms in it").c_str() : "");
  // The server's stop and start around a pause sound up to about 100 ms of
  // it twice at the sink's monitor (what it had sent on is taken back and
  // sent again), or leave it out (85-130 ms more alone, 100 ms less at load 10);
  // the pause itself is judged by its silence within the mark.
  EXPECT_NEAR(double(markHeardMs), c.MarkMs(), e.pauseInMark ? 200 : 20)
      << "the mark not heard whole; silences: " << s.text;
  if (e.pauseInMark) {
    // The pause's silence lies within the mark, sound after it (a close
    // during the pause left none).
    EXPECT_TRUE(std::any_of(s.silences.begin(), s.silences.end(),
                            [&](const Silence& q) { return first + size_t(q.atMs / 5) > markFrom && q.ms >= 600; }))
        << "no pause heard in the mark: " << s.text;
  }
  EXPECT_GE(goneMs, 0) << "the window went before the last sound was heard";
  EXPECT_LE(goneMs, 800) << "the window stood after the last sound";
  RemoveMarkedEnd(c);
}

// Sound past the pictures' end and sound after a jump in its time stamps,
// apart and together: the three shapes of a marked end, drawn as above
// (the sound: AAC at 8-48 kHz, mono or stereo, or AMR; the lengths; seed
// printed, PLAYOUT_SEED repeats it).
struct SoundTail {
  const char* name;
  EndShape shape;
};
const SoundTail kSoundTails[] = {
    {"longer_than_the_pictures", {0, 0, 150, 600, 2100, 2500}},
    {"a_gap_then_an_end_before_the_pictures", {300, 600, 150, 400, 1300, 1800}},
    {"a_gap_then_an_end_past_the_pictures", kPastThePictures},
};

class OrlomerSoundTail : public testing::TestWithParam<SoundTail> {};

// Played through under "-X", the sink hears the whole sound at its times:
// the lead for its frames (within 20 ms), the silence of the jump (within
// 40 ms; none where there is none), then the mark for its frames (within
// 20 ms), and no other silence. (The last 240-280 ms of the sound were
// never heard: Wine's device stops its stream once its last buffer counts
// as played, while the server still holds that much of it, so a mark past
// the pictures' 2 s was lost whole and a tail of a clip ending before them
// cut short; and the sound after a jump within a group of frames came
// straight after the sound before it.)
TEST_P(OrlomerSoundTail, TheWholeSoundIsHeardAtItsTimes) {
  const SoundTail& t = GetParam();
  std::mt19937 draw(PlayoutSeed());
  MarkedEnd c;
  const std::string name = std::string("tail_") + t.name;
  ASSERT_NO_FATAL_FAILURE(MakeMarkedEnd(name, draw, &c, t.shape));
  std::printf("%s: %s\n", t.name, c.Text().c_str());
  SinkRecording heard(name, true);
  ASSERT_TRUE(heard.Running(20000)) << "no recording of a sink of our own";
  DeletePlayerKeys();
  Program program(L"\"" + WindowsPath(c.file + ".mp4") + L"\" -X");
  ASSERT_TRUE(program.started);
  ASSERT_EQ(program.Wait(40000), 0) << "the program did not close at the clip's end";
  Sleep(300);
  heard.Stop();

  const Sound s = Listen(heard.Samples());
  ASSERT_GT(s.ms, 0) << "nothing heard";
  std::printf("%s: heard for %lld ms; silences within it (at:ms): %s\n", t.name, (long long)s.ms, s.text.c_str());
  std::vector<Silence> quiet;
  for (const Silence& q : s.silences)
    if (q.ms >= 20) quiet.push_back(q);
  if (c.gapMs == 0) {
    EXPECT_TRUE(quiet.empty()) << "the sound broke off: " << s.text;
    EXPECT_NEAR(double(s.ms), c.LeadMs() + c.MarkMs(), 20) << "the sound not heard whole";
  } else {
    ASSERT_EQ(quiet.size(), 1u) << "one silence, the jump's, was to be heard: " << s.text;
    EXPECT_NEAR(double(quiet[0].atMs), c.LeadMs(), 20) << "the lead not heard whole";
    EXPECT_NEAR(double(quiet[0].ms), double(c.gapMs), 40) << "the jump's silence";
    EXPECT_NEAR(double(s.ms - quiet[0].atMs - quiet[0].ms), c.MarkMs(), 20) << "the mark not heard whole";
  }
  RemoveMarkedEnd(c);
}

INSTANTIATE_TEST_SUITE_P(Rates, OrlomerPlayout, testing::ValuesIn(kRates),
                         [](const testing::TestParamInfo<Rate>& info) { return std::string("at_") + info.param.name; });
INSTANTIATE_TEST_SUITE_P(Streams, OrlomerRtspPlayout, testing::ValuesIn(kStreams),
                         [](const testing::TestParamInfo<Stream>& info) { return std::string(info.param.mount); });

INSTANTIATE_TEST_SUITE_P(Files, OrlomerSeek, testing::ValuesIn(kSeekClips),
                         [](const testing::TestParamInfo<SeekClip>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Files, OrlomerSeekAfterTheSound, testing::ValuesIn(kAfterTheSound),
                         [](const testing::TestParamInfo<AfterTheSound>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Shapes, OrlomerSoundTail, testing::ValuesIn(kSoundTails),
                         [](const testing::TestParamInfo<SoundTail>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Plays, OrlomerSoundEnd, testing::ValuesIn(kEndingPlays),
                         [](const testing::TestParamInfo<EndingPlay>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Files, OrlomerLeadIn, testing::ValuesIn(kLeadInClips),
                         [](const testing::TestParamInfo<LeadInClip>& info) { return std::string(info.param.name); });

}  // namespace
