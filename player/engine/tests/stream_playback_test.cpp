// An RTSP stream through the real player: controller, session, engine and
// the program's parts (the stream source over the streaming session, the
// audio binding with the stand-in decoders, waveOut, the video thread in a
// visible window). GStreamer's RTSP server of the streaming tests (their
// fixture starts it) serves twelve seconds of MPEG-4 video and AMR on its
// /play mount. The player prerolls, is paused and resumed, and plays to the
// clip's end; the decoder's frame log must hold exactly the served speech
// frames, and a picture on the screen must be one of the served ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "end_to_end_parts.h"
#include "engine/player_ids.h"
#include "expected_pictures.h"
#include "fakes.h"
#include "player_context.h"
#include "player_controller.h"
#include "player_engine.h"
#include "video_units.h"

namespace {

const std::filesystem::path kPeers = RTSP_PEERS_DIR;
constexpr uint32_t kAmrBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

uint32_t Adler32(const uint8_t* p, size_t n) {
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < n; ++i) {
    a = (a + p[i]) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

// A speech frame of the served storage file: its header byte and speech.
struct SpeechFrame {
  uint8_t head;
  std::string speech;
};

std::vector<SpeechFrame> ServedSpeech(const std::string& file) {
  std::vector<SpeechFrame> frames;
  size_t at = 6;  // "#!AMR\n"
  while (at < file.size()) {
    const uint8_t head = uint8_t(file[at]);
    const size_t n = kAmrBytes[(head >> 3) & 15];
    if (at + 1 + n > file.size()) break;
    frames.push_back({head, file.substr(at + 1, n)});
    at += 1 + n;
  }
  return frames;
}

// One group the stand-in decoder logged: header bytes and payload checksum.
struct LoggedGroup {
  uint32_t n = 0, hash = 0;
  std::string head;
};

std::vector<LoggedGroup> LoggedGroups(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::vector<LoggedGroup> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("frame ", 0) != 0) continue;
    LoggedGroup g;
    unsigned buffer = 0, status = 0, t = 0, len = 0;
    char head[32] = {};
    if (std::sscanf(line.c_str(), "frame buffer=%u status=%u t=%u len=%u n=%u head=%31s hash=%x", &buffer, &status,
                    &t, &len, &g.n, head, &g.hash) == 7) {
      g.head = head;
      out.push_back(g);
    } else {
      ADD_FAILURE() << "unreadable frame line: " << line;
    }
  }
  return out;
}

std::u16string PlayUrl(const std::string& mount = "play") {
  const std::string port = ReadFile(kPeers / "gst.port");
  const std::string url = "rtsp://127.0.0.1:" + port.substr(0, port.find('\n')) + "/" + mount;
  return std::u16string(url.begin(), url.end());
}

// Every served speech frame reached the decoder once, in order: the count
// of frames checked. A group that is not the served frames in their turn is
// looked for among those near it, so that a failure tells frames lost or
// given twice (and where) from frames changed, and the groups after it are
// judged from there rather than all failing with it.
size_t CheckSpeechLog(const std::vector<SpeechFrame>& served, const std::filesystem::path& log) {
  constexpr size_t kNear = 50;
  const auto isAt = [&](const LoggedGroup& g, size_t at) {
    if (at + g.n > served.size()) return false;
    std::string head, speech;
    for (size_t i = at; i < at + g.n; ++i) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", served[i].head);
      head += hex;
      speech += served[i].speech;
    }
    return g.head == head.substr(0, 20) &&
           g.hash == Adler32(reinterpret_cast<const uint8_t*>(speech.data()), speech.size());
  };
  size_t next = 0;
  for (const LoggedGroup& g : LoggedGroups(log)) {
    if (next + g.n > served.size()) {
      ADD_FAILURE() << "more speech than was served";
      return next;
    }
    if (isAt(g, next)) {
      next += g.n;
      continue;
    }
    size_t found = served.size();
    for (size_t d = 1; d <= kNear && found == served.size(); ++d) {
      if (isAt(g, next + d)) {
        found = next + d;
      } else if (d <= next && isAt(g, next - d)) {
        found = next - d;
      }
    }
    if (found == served.size()) {
      ADD_FAILURE() << "the group of " << g.n << " frames after served frame " << next
                    << " is none of the served frames near it";
      next += g.n;
    } else {
      if (found > next) {
        ADD_FAILURE() << "served frames " << next << " to " << found - 1 << " never reached the decoder";
      } else {
        ADD_FAILURE() << "served frames " << found << " to " << next - 1 << " reached the decoder again";
      }
      next = found + g.n;
    }
  }
  return next;
}

// A whole mount played with the player's default preroll (7 s): what the
// observer saw, whether playing began and the end came (endCall, the clip's
// end unless told otherwise), and what the video thread did.
struct WholePlay {
  bool playing = false, ended = false;
  uint32_t highestMs = 0;
  std::vector<std::string> calls;
  EndToEndParts::Played played;
};

// prerollMs (0: the default) sets "MaximumBufferedData"; whilePlaying, when
// given, runs once playing has begun.
using WhilePlaying =
    std::function<void(PlayerController*, PlayerEngine*, const VideoWindow&, RecordingObserver&)>;

WholePlay PlayWholeMount(const std::string& mount, const std::filesystem::path& log, DWORD startLimitMs,
                         DWORD endLimitMs, const std::string& endCall = "OnClipEnd", uint32_t prerollMs = 0,
                         const WhilePlaying& whilePlaying = nullptr, bool sumPlanes = false) {
  WholePlay out;
  std::filesystem::remove(log);
  SetEnvironmentVariableW(L"STAND_IN_DECODER_LOG", log.wstring().c_str());
  VideoWindow window(320, 240);
  SetWindowPos(window.hwnd, HWND_TOPMOST, 40, 40, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
  UpdateWindow(window.hwnd);
  FakeShell shell;
  if (prerollMs) shell.dwords[u"MaximumBufferedData"] = prerollMs;
  EndToEndParts parts(&shell);
  parts.sumPlanes = sumPlanes;
  RecordingObserver observer;
  {
    PlayerController controller(&shell, &parts);
    controller.Init(window.hwnd, GetModuleHandleW(nullptr), &observer, nullptr);
    EXPECT_EQ(controller.Open(PlayUrl(mount).c_str()), 0u);
    PlayerEngine* engine = controller.Session()->Engine();
    out.playing = PumpUntil([&] { return engine->GetState() == kStatePlaying && engine->GetHighestTime() > 0; },
                            startLimitMs);
    if (out.playing && whilePlaying) whilePlaying(&controller, engine, window, observer);
    out.ended = PumpUntil([&] { return observer.Has(endCall); }, endLimitMs);
    out.highestMs = engine->GetHighestTime();
    controller.Stop();
    PumpUntil([&] { return parts.LastPlayed().ended; }, 5000);
  }
  SetEnvironmentVariableW(L"STAND_IN_DECODER_LOG", nullptr);
  out.calls = observer.Calls();
  out.played = parts.LastPlayed();
  if (!out.playing || !out.ended || getenv("STREAM_PLAYBACK_TRACE"))
    for (const std::string& c : out.calls) std::printf("observer: %s\n", c.c_str());
  return out;
}

}  // namespace

TEST(StreamPlayback, PrerollsPausesResumesAndPlaysToTheEnd) {
  ASSERT_FALSE(ReadFile(kPeers / "gst.port").empty())
      << "GStreamer's RTSP server is not running (a CTest fixture): " << ReadFile(kPeers / "gst.error");
  const std::vector<SpeechFrame> served = ServedSpeech(ReadFile(kPeers / "play.amr"));
  ASSERT_GT(served.size(), 500u);
  const std::vector<e2e::Picture> pictures = e2e::ExpectedPictures((kPeers / "play.m4v").string(), 15);
  ASSERT_GT(pictures.size(), 150u);
  const std::filesystem::path log = std::filesystem::absolute("stream_playback.decoder.log");
  std::filesystem::remove(log);
  SetEnvironmentVariableW(L"STAND_IN_DECODER_LOG", log.wstring().c_str());

  VideoWindow window(320, 240);
  SetWindowPos(window.hwnd, HWND_TOPMOST, 40, 40, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
  UpdateWindow(window.hwnd);
  FakeShell shell;
  // A short preroll keeps the test short; the rules are the source tests'.
  shell.dwords[u"MaximumBufferedData"] = 2000;
  EndToEndParts parts(&shell);
  RecordingObserver observer;
  {
    PlayerController controller(&shell, &parts);
    controller.Init(window.hwnd, GetModuleHandleW(nullptr), &observer, nullptr);
    ASSERT_EQ(controller.Open(PlayUrl().c_str()), 0u);
    PlayerEngine* engine = controller.Session()->Engine();

    // The preroll: buffering is shown before playing begins.
    ASSERT_TRUE(PumpUntil([&] { return engine->GetState() == kStatePlaying && engine->GetHighestTime() > 3000; },
                          20000))
        << "no playback; state " << engine->GetState();
    EXPECT_TRUE(observer.Has("ShowStatusText " + std::to_string(ids::kStatusBuffering)));
    std::vector<std::string> levels = observer.Calls("SetBufferLevel");
    EXPECT_FALSE(levels.empty()) << "no buffering level shown";

    // A picture on the screen is one of the served ones (read again when
    // the read met a drawing half done).
    size_t same = 0;
    for (int attempt = 0; attempt < 5 && same == 0; ++attempt) {
      const e2e::Bytes shot = ReadWindow(window.control, 176, 144).bgr;
      for (const e2e::Picture& p : pictures) same += p.bgr == shot;
      if (same == 0) PumpUntil([] { return false; }, 30);
    }
    EXPECT_EQ(same, 1u) << "the video area shows none of the served pictures";

    // Paused, nothing more is read: the highest time read stands (a frame
    // in the audio thread's hands may still come).
    ASSERT_EQ(controller.Pause(), 0u);
    PumpUntil([] { return false; }, 300);
    const uint32_t pausedAt = engine->GetHighestTime();
    PumpUntil([] { return false; }, 1500);
    EXPECT_EQ(engine->GetState(), uint32_t(kStatePaused));
    EXPECT_LE(engine->GetHighestTime(), pausedAt + 100);
    ASSERT_EQ(controller.Play(0, kPlayToEnd), 0u);
    EXPECT_EQ(engine->GetState(), uint32_t(kStatePlaying));

    const bool ended = PumpUntil([&] { return observer.Has("OnClipEnd"); }, 40000);
    EXPECT_TRUE(ended) << "the stream did not play to its end";
    if (!ended || getenv("STREAM_PLAYBACK_TRACE"))
      for (const std::string& c : observer.Calls()) std::printf("observer: %s\n", c.c_str());
    EXPECT_GE(engine->GetHighestTime(), 11000);
    for (const std::string& c : observer.Calls("ShowError")) ADD_FAILURE() << c;
    controller.Stop();
    PumpUntil([&] { return parts.LastPlayed().ended; }, 5000);
  }
  SetEnvironmentVariableW(L"STAND_IN_DECODER_LOG", nullptr);

  const EndToEndParts::Played played = parts.LastPlayed();
  EXPECT_GT(played.counters.presented, 150u) << "skipped " << played.counters.skipped;
  EXPECT_EQ(played.counters.presented + played.counters.skipped, pictures.size());
  EXPECT_EQ(played.width, 176u);

  // Every served speech frame reached the decoder once, in order.
  const size_t next = CheckSpeechLog(served, log);
  EXPECT_EQ(next, served.size()) << "served speech frames the decoder never received";
  std::printf("presented %u pictures, skipped %u; %zu speech frames decoded\n", played.counters.presented,
              played.counters.skipped, next);
}

// Pictures of about 20 packets each (the /dense mount: six seconds at
// 3.5 Mbit/s, through qtdemux) with a preroll of 4 s. Once playing begins,
// the first picture on the screen is the stream's first, or the one due by
// then: the video track's ring once held fewer packets than the preroll
// brought and dropped the oldest, so "Playing 0:00" stood over a black
// picture and then broken ones until a later intra picture. The pictures
// are then played from the first, and every speech frame is decoded.
TEST(StreamPlayback, TheFirstPictureOfAStreamOfLargePicturesShowsAtItsTime) {
  ASSERT_FALSE(ReadFile(kPeers / "gst.port").empty())
      << "GStreamer's RTSP server is not running (a CTest fixture): " << ReadFile(kPeers / "gst.error");
  const std::vector<SpeechFrame> served = ServedSpeech(ReadFile(kPeers / "dense.amr"));
  ASSERT_EQ(served.size(), 300u);
  const std::vector<e2e::Picture> pictures = e2e::ExpectedPictures((kPeers / "dense.m4v").string(), 15);
  ASSERT_EQ(pictures.size(), 90u);
  const std::filesystem::path log = std::filesystem::absolute("stream_dense.decoder.log");
  bool prerolled = false;
  int shown = -1;
  uint32_t clockAtShot = 0;
  const auto firstPicture = [&](PlayerController*, PlayerEngine* engine, const VideoWindow& window,
                                RecordingObserver& observer) {
    // "Playing" after the last "Buffering": the preroll is in.
    const std::string buffering = "ShowStatusText " + std::to_string(ids::kStatusBuffering);
    const std::string playing = "ShowStatusText " + std::to_string(ids::kStatusPlaying);
    prerolled = PumpUntil(
        [&] {
          const std::vector<std::string> calls = observer.Calls();
          const auto last = std::find(calls.rbegin(), calls.rend(), buffering);
          return last != calls.rend() && std::find(calls.rbegin(), last, playing) != last;
        },
        20000);
    // The screen from then on, until it shows a served picture (a read
    // may meet a drawing half done, or come before the first one).
    const DWORD start = GetTickCount();
    while (prerolled && shown < 0 && GetTickCount() - start < 1000) {
      const e2e::Bytes shot = ReadWindow(window.control, 176, 144).bgr;
      clockAtShot = engine->Context()->GetPosition();
      for (size_t i = 0; i < pictures.size() && shown < 0; ++i)
        if (pictures[i].bgr == shot) shown = int(i);
      if (shown < 0) PumpUntil([] { return false; }, 20);
    }
  };
  const WholePlay play = PlayWholeMount("dense", log, 20000, 20000, "OnClipEnd", 4000, firstPicture);
  ASSERT_TRUE(play.playing && prerolled) << "no playback";
  EXPECT_TRUE(play.ended) << "the stream did not play to its end";
  for (const std::string& c : play.calls)
    if (c.rfind("ShowError", 0) == 0) ADD_FAILURE() << c;

  ASSERT_GE(shown, 0) << "no served picture on the screen in the first second of playing";
  const int due = int(uint64_t(clockAtShot) * 15 / 1000);
  EXPECT_LE(std::abs(shown - due), 1) << "picture " << shown << " on the screen at " << clockAtShot << " ms";
  ASSERT_FALSE(play.played.presented.empty());
  EXPECT_EQ(play.played.presented.front().timeMs, 0) << "the first picture shown is not the stream's first";
  // Every picture is decoded in its turn, the last ones too: a reader
  // that caught up with the server was once told the stream had ended
  // within its last second, while its last pictures were on their way.
  const uint32_t decoded = play.played.counters.presented + play.played.counters.skipped;
  EXPECT_EQ(decoded, pictures.size()) << "the last picture shown is of " << play.played.presented.back().timeMs
                                      << " ms";
  std::printf("decoded %u pictures, presented %u\n", decoded, play.played.counters.presented);
  EXPECT_GT(play.played.counters.presented, 80u) << "skipped " << play.played.counters.skipped;
  EXPECT_EQ(CheckSpeechLog(served, log), served.size()) << "served speech frames the decoder never received";
}

// CIF at 25 pictures/s and 1.5 Mbit/s in groups of 25 with speech (the
// /cif mount, through qtdemux) and the default preroll of 7 s. The rate
// control's first pictures are 68 to 217 kB: the stream source once took
// units of at most 60000 bytes, so they were cut, and the first group's
// pictures showed their lower part wrong until the next intra picture.
// Every picture of the first two groups shown is the file's own decode of
// that picture.
TEST(StreamPlayback, TheFirstGroupsOfACifStreamAtOnePointFiveMbitDecodeAsTheFile) {
  ASSERT_FALSE(ReadFile(kPeers / "gst.port").empty())
      << "GStreamer's RTSP server is not running (a CTest fixture): " << ReadFile(kPeers / "gst.error");
  const std::vector<e2e::Picture> pictures = e2e::ExpectedPictures((kPeers / "cif.m4v").string(), 25);
  ASSERT_EQ(pictures.size(), 100u);
  const std::filesystem::path log = std::filesystem::absolute("stream_cif.decoder.log");
  const WholePlay play = PlayWholeMount("cif", log, 25000, 20000, "OnClipEnd", 0, nullptr, true);
  ASSERT_TRUE(play.playing) << "no playback";
  EXPECT_TRUE(play.ended) << "the stream did not play to its end";
  for (const std::string& c : play.calls)
    if (c.rfind("ShowError", 0) == 0) ADD_FAILURE() << c;
  EXPECT_EQ(play.played.width, 352u);
  constexpr int kChecked = 50;  // two groups
  std::vector<bool> seen(kChecked, false);
  int wrong = 0;
  for (const EndToEndParts::Presented& p : play.played.presented) {
    const int i = (p.timeMs + 20) / 40;
    if (p.timeMs < 0 || i >= kChecked) continue;
    seen[size_t(i)] = true;
    if (p.planeSum != pictures[size_t(i)].planeSum) {
      ++wrong;
      ADD_FAILURE() << "picture " << i << " (" << p.timeMs << " ms) differs from the file's decode";
    }
  }
  const int shown = int(std::count(seen.begin(), seen.end(), true));
  std::printf("of the first %d pictures %d shown, %d unlike the file's\n", kChecked, shown, wrong);
  EXPECT_TRUE(seen[0]) << "the first picture was not shown";
  // A picture late on a busy machine is decoded but not shown; its errors
  // would show in the ones after it.
  EXPECT_GE(shown, 40) << "skipped " << play.played.counters.skipped;
  // Every picture reached the decoder, however busy the machine: an RTCP
  // BYE read ahead of the packets still in the system's buffer once ended
  // the track after 4 to 6 pictures.
  EXPECT_EQ(play.played.counters.presented + play.played.counters.skipped, pictures.size())
      << "the last picture shown is of " << (play.played.presented.empty() ? -1 : play.played.presented.back().timeMs)
      << " ms";
}

// A 3GP file served through qtdemux: 30 s of MPEG-4 video and 13.5 s of
// speech from our own encoder, one frame a packet. With the default preroll
// of 7 s the player once stayed in "Buffering" for good (the speech track's
// ring held 5.1 s); now it plays every picture and every speech frame, and
// the video goes on to its end after the speech has ended (the server's BYE).
TEST(StreamPlayback, AShorterSpeechTrackOfA3gpPlaysWithTheDefaultPreroll) {
  ASSERT_FALSE(ReadFile(kPeers / "gst.port").empty())
      << "GStreamer's RTSP server is not running (a CTest fixture): " << ReadFile(kPeers / "gst.error");
  const std::vector<SpeechFrame> served =
      ServedSpeech(ReadFile(std::filesystem::path(SUITE_SOURCE_DIR) / "player/streaming/tests/data/speech.amr"));
  ASSERT_EQ(served.size(), 675u);
  const std::vector<e2e::Picture> pictures = e2e::ExpectedPictures((kPeers / "amr3gp.m4v").string(), 15);
  ASSERT_EQ(pictures.size(), 450u);
  const std::filesystem::path log = std::filesystem::absolute("stream_amr3gp.decoder.log");
  const WholePlay play = PlayWholeMount("amr3gp", log, 20000, 45000);
  EXPECT_TRUE(play.playing) << "the player never left buffering";
  EXPECT_TRUE(play.ended) << "the stream did not play to its end";
  // The pictures go on after the speech: the last one shown is near 30 s.
  ASSERT_FALSE(play.played.presented.empty());
  EXPECT_GE(play.played.presented.back().timeMs, 29000);
  for (const std::string& c : play.calls)
    if (c.rfind("ShowError", 0) == 0) ADD_FAILURE() << c;
  EXPECT_EQ(play.played.counters.presented + play.played.counters.skipped, pictures.size());
  EXPECT_GT(play.played.counters.presented, 400u) << "skipped " << play.played.counters.skipped;
  EXPECT_EQ(CheckSpeechLog(served, log), served.size()) << "served speech frames the decoder never received";
}

// A clip shorter than the preroll (3 s, its range has its end) starts once
// all its data is in, and plays every picture and speech frame. (An open
// range that the server's BYE ends is the stream source's own test.)
TEST(StreamPlayback, AClipShorterThanThePrerollStartsWhenAllItsDataIsIn) {
  ASSERT_FALSE(ReadFile(kPeers / "gst.port").empty())
      << "GStreamer's RTSP server is not running (a CTest fixture): " << ReadFile(kPeers / "gst.error");
  const std::vector<SpeechFrame> served = ServedSpeech(ReadFile(kPeers / "short.amr"));
  ASSERT_EQ(served.size(), 150u);
  const std::vector<e2e::Picture> pictures = e2e::ExpectedPictures((kPeers / "short.m4v").string(), 15);
  ASSERT_EQ(pictures.size(), 45u);
  const std::filesystem::path log = std::filesystem::absolute("stream_short.decoder.log");
  const WholePlay play = PlayWholeMount("short", log, 15000, 15000);
  EXPECT_TRUE(play.playing) << "the stream never started";
  EXPECT_TRUE(play.ended) << "the stream did not end";
  for (const std::string& c : play.calls)
    if (c.rfind("ShowError", 0) == 0) ADD_FAILURE() << c;
  EXPECT_EQ(play.played.counters.presented + play.played.counters.skipped, pictures.size());
  EXPECT_EQ(CheckSpeechLog(served, log), served.size()) << "served speech frames the decoder never received";
}

// CIF clips whose data cannot come much faster than they play, through
// qtdemux: shorter than the default preroll of 7 s (4.4 s near 1.9 Mbit/s,
// the /short_cif_* mounts) with GStreamer's AAC, which leaves the video
// alone, without sound, and with a description that names 64 kbit/s for the
// video (b=AS, as the server says of a file that misstates its rate); and
// 10 s near 4.6 Mbit/s named 64 kbit/s (/fast_cif_64k), more than the ring
// made for at least 2 Mbit/s holds, which it fills within the preroll. Each plays every picture to
// the end, each shown as the file's own decode, with no message. Those that
// named 64 kbit/s once had their packets given up by a ring made for that
// rate, filled within the preroll that reads nothing, and the player said
// the bandwidth was too low: no picture shown. The full ring now ends the
// preroll, and reception waits for the reader.
TEST(StreamPlayback, ACifClipPlaysWholeWhateverRateItsDescriptionNames) {
  ASSERT_FALSE(ReadFile(kPeers / "gst.port").empty())
      << "GStreamer's RTSP server is not running (a CTest fixture): " << ReadFile(kPeers / "gst.error");
  struct Case {
    const char* mount;
    const char* video;
    size_t pictures;
  } cases[] = {
      {"short_cif_aac", "short_cif.m4v", 110},
      {"short_cif_none", "short_cif.m4v", 110},
      {"short_cif_64k", "short_cif.m4v", 110},
      {"fast_cif_64k", "fast_cif_10s.m4v", 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mount);
    const std::vector<e2e::Picture> pictures = e2e::ExpectedPictures((kPeers / c.video).string(), 25);
    ASSERT_EQ(pictures.size(), c.pictures);
    const std::filesystem::path log = std::filesystem::absolute(std::string(c.mount) + ".decoder.log");
    const WholePlay play = PlayWholeMount(c.mount, log, 20000, 30000, "OnClipEnd", 0, nullptr, true);
    // The AAC is named as the sound left out; nothing else is said.
    const std::string notice = "ShowError " + std::to_string(ids::kMsgAudioFormatVideoOnly) + " MPEG4-GENERIC";
    EXPECT_TRUE(play.playing) << "the stream never started";
    EXPECT_TRUE(play.ended) << "the stream did not play to its end";
    for (const std::string& call : play.calls)
      if (call.rfind("ShowError", 0) == 0 && call != notice) ADD_FAILURE() << call;
    EXPECT_EQ(play.played.counters.presented + play.played.counters.skipped, pictures.size())
        << "the last picture shown is of "
        << (play.played.presented.empty() ? -1 : play.played.presented.back().timeMs) << " ms";
    int wrong = 0;
    for (const EndToEndParts::Presented& p : play.played.presented) {
      const size_t i = size_t((p.timeMs + 20) / 40);
      if (p.timeMs < 0 || i >= pictures.size()) {
        ADD_FAILURE() << "a picture of " << p.timeMs << " ms, past the clip";
      } else if (p.planeSum != pictures[i].planeSum) {
        ++wrong;
        ADD_FAILURE() << "picture " << i << " (" << p.timeMs << " ms) differs from the file's decode";
      }
    }
    ASSERT_FALSE(play.played.presented.empty());
    EXPECT_EQ(play.played.presented.front().timeMs, 0) << "the first picture shown is not the clip's first";
    std::printf("%s: %u pictures shown, %u late, %d unlike the file's\n", c.mount, play.played.counters.presented,
                play.played.counters.skipped, wrong);
  }
}

// A presentation with an open range ("npt=0-", the /av mount: 0.8 s of
// pictures and speech) that the server's RTCP BYE ends: the speech that
// arrived all reaches the decoder, pictures are shown, the live session ends
// with its message (when the speech has run out, so the last pictures may
// go unshown), and the player comes apart cleanly. Three plays, as the end can meet the audio thread at different
// points: the library was once asked for frames for ever after the end, and
// freed with the thread still inside it (the test program crashed).
TEST(StreamPlayback, AnOpenEndedStreamItsByeEndsPlaysOutAndEndsCleanly) {
  ASSERT_FALSE(ReadFile(kPeers / "gst.port").empty())
      << "GStreamer's RTSP server is not running (a CTest fixture): " << ReadFile(kPeers / "gst.error");
  const std::filesystem::path data = std::filesystem::path(SUITE_SOURCE_DIR) / "player/streaming/tests/data";
  const std::vector<SpeechFrame> served = ServedSpeech(ReadFile(data / "src.amr"));
  ASSERT_EQ(served.size(), 40u);
  const std::vector<e2e::Picture> pictures = e2e::ExpectedPictures((data / "src.m4v").string(), 15);
  ASSERT_EQ(pictures.size(), 12u);
  const std::filesystem::path log = std::filesystem::absolute("stream_av.decoder.log");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const WholePlay play = PlayWholeMount("av", log, 15000, 15000, "ShowError 51206");
    EXPECT_TRUE(play.playing) << "the stream never started";
    EXPECT_TRUE(play.ended) << "the live session did not end with its message";
    EXPECT_TRUE(play.played.ended) << "the video thread did not end";
    EXPECT_GT(play.played.counters.presented, 0u);
    EXPECT_LE(play.played.counters.presented + play.played.counters.skipped, pictures.size());
    EXPECT_EQ(CheckSpeechLog(served, log), served.size()) << "served speech frames the decoder never received";
  }
}

// MPEG-4 video with AAC as GStreamer's RTSP server sends it (the /aac_latm
// and /aac_generic mounts: 8 s through qtdemux, rtpmp4apay "MP4A-LATM" and
// rtpmp4gpay "MPEG4-GENERIC"), which no depacketiser here reads. The sound
// was left out without a word; now a notice names its format, and the
// video plays, pauses and plays on twice, and reaches its end.
TEST(StreamPlayback, GStreamersAacIsNamedAndTheVideoPausesPlaysOnAndEnds) {
  ASSERT_FALSE(ReadFile(kPeers / "gst.port").empty())
      << "GStreamer's RTSP server is not running (a CTest fixture): " << ReadFile(kPeers / "gst.error");
  const std::vector<e2e::Picture> pictures = e2e::ExpectedPictures((kPeers / "aac.m4v").string(), 15);
  ASSERT_EQ(pictures.size(), 120u);
  // A preroll longer than the clip has the server send it all before the
  // first picture: GStreamer's server then refuses the PLAY after the pause
  // (503), and the buffered rest must still play.
  struct Case {
    const char* mount;
    const char* format;
    uint32_t prerollMs;
    uint32_t firstPauseMs;
  } cases[] = {{"aac_latm", "MP4A-LATM", 2000, 1000},
               {"aac_generic", "MPEG4-GENERIC", 2000, 1000},
               {"aac_latm", "MP4A-LATM", 10000, 500},
               {"aac_generic", "MPEG4-GENERIC", 10000, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mount) + " preroll " + std::to_string(c.prerollMs));
    const std::filesystem::path log = std::filesystem::absolute(std::string("stream_") + c.mount + ".decoder.log");
    std::vector<int32_t> pausedAt, playedOnTo;
    const auto pauseTwice = [&](PlayerController* controller, PlayerEngine* engine, const VideoWindow&,
                                RecordingObserver&) {
      for (int i = 0; i < 2; ++i) {
        PumpUntil([] { return false; }, i == 0 ? c.firstPauseMs : 1000);
        if (controller->Pause() != 0) break;
        pausedAt.push_back(engine->GetHighestTime());
        PumpUntil([] { return false; }, i == 0 && c.prerollMs > 2000 ? 2000 : 800);
        if (controller->Play(0, kPlayToEnd) != 0) break;
        // Playing goes on: the time read moves past where it paused.
        const int32_t from = pausedAt.back();
        PumpUntil([&] { return engine->GetHighestTime() > from + 500; }, 5000);
        playedOnTo.push_back(engine->GetHighestTime());
      }
    };
    const WholePlay play = PlayWholeMount(c.mount, log, 20000, 30000, "OnClipEnd", c.prerollMs, pauseTwice);
    ASSERT_TRUE(play.playing) << "no playback";
    ASSERT_EQ(pausedAt.size(), 2u) << "a Pause or Play was refused";
    ASSERT_EQ(playedOnTo.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
      EXPECT_GT(playedOnTo[i], pausedAt[i] + 500) << "the stream froze after Play at " << pausedAt[i] << " ms";
    EXPECT_TRUE(play.ended) << "the stream did not play to its end after Pause and Play";
    const std::string notice = "ShowError " + std::to_string(ids::kMsgAudioFormatVideoOnly) + " " + c.format;
    EXPECT_EQ(std::count(play.calls.begin(), play.calls.end(), notice), 1) << "no notice naming " << c.format;
    for (const std::string& call : play.calls)
      if (call.rfind("ShowError", 0) == 0 && call != notice) ADD_FAILURE() << call;
    EXPECT_EQ(play.played.counters.presented + play.played.counters.skipped, pictures.size());
    EXPECT_GT(play.played.counters.presented, 100u) << "skipped " << play.played.counters.skipped;
  }
}

// The same AAC alone (the /aac_only mount): nothing can be played, and the
// message names the format, where it once said only that the sound could
// not be played.
TEST(StreamPlayback, GStreamersAacAloneIsNamedInTheMessage) {
  ASSERT_FALSE(ReadFile(kPeers / "gst.port").empty())
      << "GStreamer's RTSP server is not running (a CTest fixture): " << ReadFile(kPeers / "gst.error");
  const std::filesystem::path log = std::filesystem::absolute("stream_aac_only.decoder.log");
  const std::string message = "ShowError " + std::to_string(ids::kMsgAudioFormatCannotPlay) + " MP4A-LATM";
  const WholePlay play = PlayWholeMount("aac_only", log, 3000, 15000, message);
  EXPECT_FALSE(play.playing);
  EXPECT_TRUE(play.ended) << "no message naming the format";
  for (const std::string& call : play.calls)
    if (call.rfind("ShowError", 0) == 0 && call != message) ADD_FAILURE() << call;
}
