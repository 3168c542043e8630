// The RTSP server, senders and UDP side channels under a host of our own,
// driven only through Flumera.dll's exports and queues; players are a
// plain Winsock client and the python client of the dialect.
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "server_host.h"

using namespace flumera_test;

namespace {

WinsockScope winsock;

const std::string kSource = SUITE_TEST_DATA_DIR;
const std::string kClient = kSource + "/tests/rtsp_client.py";

std::string Url(unsigned short port, const char* path = "live") {
  return "rtsp://127.0.0.1:" + std::to_string(port) + "/" + path;
}


// Feeds the clip at 15 frames per second of media time and 100 ms AMR
// buffers (five frames), interleaved by time, without waiting.
void FeedClip(Host& h, const std::vector<Bytes>& amr) {
  const Clip& clip = TheClip();
  size_t v = 0, a = 0;
  while (v < clip.units.size() || a < amr.size()) {
    const uint32_t vt = uint32_t(v * 1000 / 15), at = uint32_t(a * 20);
    if (v < clip.units.size() && (a >= amr.size() || vt <= at)) {
      h.FeedVideo(clip.units[v], clip.keys[v] ? 0x00 : 0x10, vt, 66);
      ++v;
    } else {
      const size_t n = std::min<size_t>(5, amr.size() - a);
      h.FeedAmr(std::vector<Bytes>(amr.begin() + std::ptrdiff_t(a), amr.begin() + std::ptrdiff_t(a + n)), at, 20);
      a += n;
    }
    Sleep(2);
  }
}

// ------------------------------------------------------------ python peer

TEST(Server, PythonClientRebuildsTheFedUnits) {
  if (!UnderWine()) GTEST_SKIP() << "the python peer is started through Wine";
  SessionSetup setup;
  setup.videoConfig = TheClip().config;
  Host h(setup);
  ASSERT_NE(h.server, nullptr);
  ASSERT_EQ(h.Request(KRM_PRIME), 0);
  const std::string out = WorkDirUnix() + "/" + ScratchDir("peer_receive");
  std::remove((out + "/done").c_str());
  std::remove((out + "/last").c_str());
  const uint32_t last = uint32_t((TheClip().units.size() - 1) * 1000 / 15);
  ASSERT_TRUE(StartHostProgram("/usr/bin/python3 " + kClient + " receive " + Url(h.rtspPort) + " --out " +
                               out + " --ffmpeg --timeout 60 --last-ts " + std::to_string(last) + " --done " +
                               out + "/done"));
  Message m;
  ASSERT_TRUE(h.WaitFor(KRM_CLIENT_PLAYING, &m, 20000)) << "the client did not play";
  EXPECT_EQ(m.extra, 0u);  // primed: the host is to send Play (it does)
  ASSERT_TRUE(h.WaitFor(KRM_PLAY_REPLY, &m, 5000));
  ASSERT_EQ(m.extra, 0u);
  const std::vector<Bytes> amr = AmrFrames(100);
  FeedClip(h, amr);
  // Stop drops what the sender still holds: it comes once the last unit
  // (the last one fed) has reached the client.
  EXPECT_TRUE(WaitForFile(out + "/last", 30000));
  ASSERT_EQ(h.Request(KRM_STOP), 0);
  ASSERT_TRUE(WaitForFile(out + "/done", 90000)) << "the python client did not finish";
  EXPECT_EQ(ReadText(out + "/done"), "0\n");
  const std::string result = ReadText(out + "/result.json");
  EXPECT_NE(result.find("\"end_of_stream\": true"), std::string::npos) << result;
  EXPECT_NE(result.find("\"sequences_in_order\": true"), std::string::npos) << result;
  EXPECT_NE(result.find("\"ssrcs\": [\n  0\n ]"), std::string::npos) << result;
  EXPECT_NE(result.find("\"video_decodes\": true"), std::string::npos) << result;
  EXPECT_NE(result.find("\"amr_decodes\": true"), std::string::npos) << result;
  // The units byte for byte: the first carries the decoder configuration.
  Bytes expected = TheClip().config;
  for (const Bytes& u : TheClip().units) expected.insert(expected.end(), u.begin(), u.end());
  const Bytes video = ReadFile(out + "/video.m4v");
  EXPECT_EQ(video.size(), expected.size());
  EXPECT_TRUE(video == expected);
  Bytes amrFile = {'#', '!', 'A', 'M', 'R', '\n'};
  for (const Bytes& f : amr) amrFile.insert(amrFile.end(), f.begin(), f.end());
  const Bytes audio = ReadFile(out + "/audio.amr");
  EXPECT_EQ(audio.size(), amrFile.size());
  EXPECT_TRUE(audio == amrFile);
}

// ------------------------------------------------------------ a standard player

// What ffprobe (-v trace) sent and read: each request's method and the
// status line and headers of the reply it took for that request.
struct Exchange {
  std::string method;
  std::vector<std::string> reply;  // the lines it read, status line first
};
std::vector<Exchange> Exchanges(const std::string& log) {
  std::vector<Exchange> out;
  bool request = false;  // the line after "Sending:" is the request's first
  for (size_t at = 0, end; at < log.size(); at = end + 1) {
    end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    const size_t read = line.find("] line='");
    if (request) {
      out.push_back({line.substr(0, line.find(' ')), {}});
    } else if (read != std::string::npos && !out.empty() && line.back() == '\'') {
      out.back().reply.push_back(line.substr(read + 8, line.size() - read - 9));
    }
    request = line.size() >= 8 && line.compare(line.size() - 8, 8, "Sending:") == 0;
  }
  return out;
}

// The exchanges as one text: a failure's report.
std::string Told(const std::vector<Exchange>& seen) {
  std::string text;
  for (const Exchange& e : seen) {
    text += e.method + ":";
    for (const std::string& l : e.reply) text += " [" + l + "]";
    text += "\n";
  }
  return text;
}

// ffprobe, a player of the standard, on 127.0.0.1: it asks OPTIONS first
// and gave up on the 400 it got; now OPTIONS names the methods served and
// DESCRIBE gives the session's SDP, each reply whole (a refusal without a
// CSeq ended at its status line, and a reader waited for the blank line).
// The media are the dialect's, which it does not play: what it meets after
// DESCRIBE is printed. Over UDP, and interleaved in the connection.
TEST(Server, AStandardPlayerIsAnsweredWholeForOptionsAndDescribe) {
  if (!UnderWine()) GTEST_SKIP() << "ffprobe is started through Wine";
  SessionSetup setup;
  setup.videoConfig = TheClip().config;
  Host h(setup);
  ASSERT_EQ(h.Request(KRM_PRIME), 0);
  for (const char* transport : {"udp", "tcp"}) {
    SCOPED_TRACE(transport);
    const std::string dir = WorkDirUnix() + "/" + ScratchDir(std::string("ffprobe_") + transport);
    const std::string log = dir + "/log", done = dir + "/done";
    std::remove(done.c_str());
    ASSERT_TRUE(StartHostProgram("/bin/sh -c \"timeout 30 /usr/bin/ffprobe -v trace -rtsp_transport " +
                                 std::string(transport) + " -timeout 5000000 " + Url(h.rtspPort) + " >" +
                                 log + " 2>&1; echo $? >" + done + ".part; mv " + done + ".part " + done +
                                 "\""));
    ASSERT_TRUE(WaitForFile(done, 60000)) << "ffprobe did not end";
    const std::string text = ReadText(log);
    const std::vector<Exchange> seen = Exchanges(text);
    const std::string told = Told(seen);
    ASSERT_GE(seen.size(), 2u) << told;
    EXPECT_EQ(seen[0].method, "OPTIONS");
    EXPECT_EQ(seen[0].reply,
              (std::vector<std::string>{"RTSP/1.0 200 OK", "CSeq: 1",
                                        "Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, "
                                        "GET_PARAMETER",
                                        ""}))
        << told;
    EXPECT_EQ(seen[1].method, "DESCRIBE");
    ASSERT_FALSE(seen[1].reply.empty()) << told;
    EXPECT_EQ(seen[1].reply.front(), "RTSP/1.0 200 OK") << told;
    EXPECT_EQ(seen[1].reply.back(), "") << "no blank line: " << told;
    EXPECT_NE(text.find("sdp: m='video 0 RTSP/KRP 96'"), std::string::npos)
        << "the SDP was not read: " << told;
    // Every reply it read ended with its blank line.
    for (const Exchange& e : seen) {
      EXPECT_FALSE(e.reply.empty()) << e.method << " got nothing: " << told;
      if (!e.reply.empty()) {
        EXPECT_EQ(e.reply.back(), "") << e.method << ": " << told;
      }
    }
    std::printf("%s, ffprobe's exit code %s%s", transport, ReadText(done).c_str(), told.c_str());
    const size_t error = text.find("method ");
    if (error != std::string::npos)
      std::printf("  %s\n", text.substr(error, text.find('\n', error) - error).c_str());
  }
  EXPECT_EQ(h.Request(KRM_STOP), 0);
}

// ------------------------------------------------------------ many clients

int ThreadsOfThisProcess() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 e = {};
  e.dwSize = sizeof e;
  int n = 0;
  for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e)) n += e.th32OwnerProcessID == GetCurrentProcessId();
  CloseHandle(snap);
  return n;
}

long SummaryValue(const std::string& summary, const std::string& key) {
  const size_t at = summary.find("\n" + key + " ");
  const size_t first = summary.compare(0, key.size() + 1, key + " ") == 0 ? 0 : std::string::npos;
  if (at == std::string::npos && first == std::string::npos) return -999999;
  return long(std::atof(summary.c_str() + (first == 0 ? key.size() + 1 : at + key.size() + 2)));
}

// Real-time feeding of the clip `loops` times (15 frames per second).
void FeedLive(Host& h, int loops) {
  const Clip& clip = TheClip();
  const DWORD start = GetTickCount();
  for (int l = 0; l < loops; ++l) {
    for (size_t v = 0; v < clip.units.size(); ++v) {
      const uint32_t t = uint32_t((l * clip.units.size() + v) * 1000 / 15);
      while (int(GetTickCount() - start) < int(t)) Sleep(2);
      h.FeedVideo(clip.units[v], clip.keys[v] ? 0x00 : 0x10, t, 66);
    }
  }
}

TEST(Server, SixtyFourClientsAndOneSlowReader) {
  if (!UnderWine()) GTEST_SKIP() << "the python peer is started through Wine";
  SessionSetup setup;
  setup.product = {64, 1, 64, 1, 0};
  setup.mediaMask = 2;
  setup.videoConfig = TheClip().config;
  Host h(setup);
  const int threadsBefore = ThreadsOfThisProcess();  // the host's and the controller's
  ASSERT_EQ(h.Request(KRM_PRIME), 0);
  const std::string out = WorkDirUnix() + "/" + ScratchDir("peer_many");
  std::remove((out + "/done").c_str());
  std::remove((out + "/many_ready").c_str());
  std::remove((out + "/many_last").c_str());
  const uint32_t last = uint32_t((TheClip().units.size() * 3 - 1) * 1000 / 15);
  ASSERT_TRUE(StartHostProgram("/usr/bin/python3 " + kClient + " many " + Url(h.rtspPort) +
                               " --clients 64 --slow 0 --out " + out + " --timeout 90 --last-ts " +
                               std::to_string(last) + " --done " + out + "/done"));
  ASSERT_TRUE(WaitForFile(out + "/many_ready", 30000)) << "the clients did not all play";
  Message m;
  ASSERT_TRUE(h.WaitFor(KRM_PLAY_REPLY, &m, 5000, [](const Message& r) { return r.extra == 0; }));
  FeedLive(h, 3);
  // Stop drops what the sender still holds: it comes once the last unit is out.
  EXPECT_TRUE(WaitForFile(out + "/many_last", 30000));
  Sleep(500);
  ASSERT_EQ(h.Request(KRM_STOP), 0);
  // Every thread of the session has ended (the system may take a moment to
  // take them off its list).
  int threads = ThreadsOfThisProcess();
  for (int i = 0; i < 100 && threads > threadsBefore; ++i) Sleep(10), threads = ThreadsOfThisProcess();
  EXPECT_LE(threads, threadsBefore);
  ASSERT_TRUE(WaitForFile(out + "/done", 60000));
  const std::string summary = ReadText(out + "/many_summary.txt");
  const long units = long(TheClip().units.size() * 3);
  EXPECT_EQ(SummaryValue(summary, "errors"), 0) << summary;
  EXPECT_EQ(SummaryValue(summary, "fast_units_min"), units) << summary;
  EXPECT_EQ(SummaryValue(summary, "fast_in_order"), 1) << summary;
  EXPECT_EQ(SummaryValue(summary, "fast_eos"), 1) << summary;  // the end notice reached every other client
  EXPECT_EQ(SummaryValue(summary, "slow_in_order"), 1) << summary;
  // The slow reader fell seconds behind and skipped ahead; the others did
  // not wait for it.
  EXPECT_LT(SummaryValue(summary, "slow_units"), units) << summary;
  EXPECT_GT(SummaryValue(summary, "slow_max_ms"), 1000) << summary;
  EXPECT_LT(SummaryValue(summary, "fast_p99_ms"), 1000) << summary;
}

// ------------------------------------------------------------ joining late

std::string SetupAndPlay(Client& c, const Host& h) {
  const std::string url = "rtsp://127.0.0.1/live";
  c.SendText(Request("SETUP", url, 1, "Transport: RTP/AVP;unicast;client_port=7000-7001\r\n"));
  std::string reply = c.Reply();
  c.SendText(Request("PLAY", url, 2, "Session: " + std::to_string(h.session->sessionNumber) + "\r\n"));
  return reply + c.Reply();
}

// Sets one viewer playing and waits until the host has been told.
void StartPlaying(Client& c, Host& h) {
  ASSERT_NE(SetupAndPlay(c, h).find("Session:"), std::string::npos);
  Message m;
  ASSERT_TRUE(h.WaitFor(KRM_PLAY_REPLY, &m, 5000));
}

// The unit a video packet carries whole (one table entry: word and size).
Bytes UnitOf(const std::string& packet) {
  if (packet.size() < 20) return {};
  const uint8_t* p = reinterpret_cast<const uint8_t*>(packet.data());
  const uint32_t size = uint32_t(p[16]) << 24 | uint32_t(p[17]) << 16 | uint32_t(p[18]) << 8 | p[19];
  return Bytes(p + 20, p + 20 + std::min<size_t>(size, packet.size() - 20));
}

TEST(Server, LateJoinerStartsWithTheConfigurationAndAKeyFrame) {
  SessionSetup setup;
  setup.mediaMask = 2;
  setup.videoConfig = TheClip().config;
  Host h(setup);
  ASSERT_EQ(h.Request(KRM_PRIME), 0);
  const Clip& clip = TheClip();
  ASSERT_TRUE(clip.keys[0] && clip.keys[15] && !clip.keys[6]);
  Client early(h.rtspPort);
  ASSERT_NO_FATAL_FAILURE(StartPlaying(early, h));
  Message m;
  for (size_t v = 0; v < 6; ++v) h.FeedVideo(clip.units[v], clip.keys[v] ? 0 : 0x10, uint32_t(v * 66), 66);
  std::string packet;
  ASSERT_TRUE(early.ReadPacket(&packet));
  Bytes first = clip.config;
  first.insert(first.end(), clip.units[0].begin(), clip.units[0].end());
  EXPECT_TRUE(UnitOf(packet) == first);
  for (size_t v = 1; v < 6; ++v) {
    ASSERT_TRUE(early.ReadPacket(&packet));
    EXPECT_TRUE(UnitOf(packet) == clip.units[v]) << v;
  }
  // Mid-picture-group: the newcomer waits for the next key frame and gets
  // the configuration in front of it; the first client goes on as before.
  Client late(h.rtspPort);
  ASSERT_NE(SetupAndPlay(late, h).find("Session:"), std::string::npos);
  for (size_t v = 6; v < 20; ++v) h.FeedVideo(clip.units[v], clip.keys[v] ? 0 : 0x10, uint32_t(v * 66), 66);
  ASSERT_TRUE(late.ReadPacket(&packet));
  first = clip.config;
  first.insert(first.end(), clip.units[15].begin(), clip.units[15].end());
  EXPECT_TRUE(UnitOf(packet) == first);
  ASSERT_TRUE(late.ReadPacket(&packet));
  EXPECT_TRUE(UnitOf(packet) == clip.units[16]);
  for (size_t v = 6; v < 20; ++v) {
    ASSERT_TRUE(early.ReadPacket(&packet));
    EXPECT_TRUE(UnitOf(packet) == clip.units[v]) << v;
  }
}

uint32_t Be(const std::string& p, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | uint8_t(p[at + size_t(i)]);
  return v;
}

// The host pauses and plays again three times, each time inside a group of
// pictures, while a viewer plays throughout. The pictures fed during a
// pause are dropped (and those the sender had not reached when it came);
// after each Play the viewer's pictures go on at the next key frame (a
// predicted picture would decode against one it never got) and its sound
// at once. ffmpeg decodes every picture it received equal to the source's.
TEST(Server, ViewerResumesAtAKeyFrameAfterTheHostPaused) {
  const Clip& clip = TheClip();
  const size_t loops = 4, total = clip.units.size() * loops;  // groups of 15 at 15 pictures a second
  ASSERT_TRUE(clip.keys[0] && clip.keys[15]);
  SessionSetup setup;
  setup.videoConfig = clip.config;
  Host h(setup);
  ASSERT_EQ(h.Request(KRM_PRIME), 0);
  Client viewer(h.rtspPort);
  ASSERT_NO_FATAL_FAILURE(StartPlaying(viewer, h));
  Message m;
  Receiver received(viewer);
  // Paused before picture `from` is fed, playing again before picture `to`.
  const struct {
    size_t from, to;
  } pauses[] = {{5, 9}, {37, 40}, {81, 88}};
  const std::vector<Bytes> amr = AmrFrames(int(total * 1000 / 15 / 20));
  std::vector<size_t> playedUnits;
  std::vector<uint32_t> playedSound;  // the stamps of the sound buffers fed while playing
  std::vector<uint32_t> firstSoundAfter;  // of each Play
  size_t v = 0, a = 0, next = 0;
  bool paused = false;
  while (v < total || a < amr.size()) {
    if (next < 3 && v == (paused ? pauses[next].to : pauses[next].from) && v < total) {
      if (!paused) Sleep(100);  // the sender has sent what it holds
      ASSERT_EQ(h.Request(paused ? KRM_PLAY : KRM_PAUSE), 0);
      next += paused;
      paused = !paused;
    }
    const uint32_t vt = uint32_t(v * 1000 / 15), at = uint32_t(a * 20);
    if (v < total && (a >= amr.size() || vt <= at)) {
      h.FeedVideo(clip.units[v % clip.units.size()], clip.keys[v % clip.units.size()] ? 0x00 : 0x10, vt, 66);
      if (!paused) playedUnits.push_back(v);
      ++v;
    } else {
      const size_t n = std::min<size_t>(5, amr.size() - a);
      h.FeedAmr(std::vector<Bytes>(amr.begin() + std::ptrdiff_t(a), amr.begin() + std::ptrdiff_t(a + n)), at, 20);
      if (!paused) playedSound.push_back(at);
      if (!paused && next > firstSoundAfter.size()) firstSoundAfter.push_back(at);
      a += n;
    }
    Sleep(2);
  }
  const std::vector<std::string>& packets = received.Wait();
  std::vector<size_t> units;
  std::vector<Bytes> unitBytes;
  std::vector<uint32_t> sound;
  for (const std::string& p : packets) {
    ASSERT_GE(p.size(), 12u);
    const uint32_t stamp = Be(p, 4, 4);
    if ((uint8_t(p[1]) & 0x7F) == 96) {
      units.push_back((size_t(stamp) * 15 + 999) / 1000);
      Bytes unit = UnitOf(p);
      if (unitBytes.empty() && unit.size() >= clip.config.size())
        unit.erase(unit.begin(), unit.begin() + std::ptrdiff_t(clip.config.size()));
      unitBytes.push_back(unit);
    } else {
      sound.push_back(stamp / 8);
    }
  }
  // Every picture fed while playing, but from each pause to the next key
  // frame (and the last ones before the pause, should the sender not have
  // reached them); the first after each pause is that key frame.
  const auto beforePause = [&](size_t u, size_t margin) {
    for (const auto& p : pauses)
      if (u < p.from && u + margin >= p.from) return true;
    return false;
  };
  std::vector<size_t> want;
  for (size_t u : playedUnits) {
    bool skipped = false;
    for (const auto& p : pauses) skipped |= u >= p.from && u < (p.from / 15 + 1) * 15;
    if (!skipped && (!beforePause(u, 3) || std::find(units.begin(), units.end(), u) != units.end())) want.push_back(u);
  }
  EXPECT_EQ(units, want);
  for (const auto& p : pauses) {
    const size_t key = (p.from / 15 + 1) * 15;
    EXPECT_NE(std::find(units.begin(), units.end(), key), units.end()) << key;
  }
  for (size_t i = 0; i < units.size() && i < unitBytes.size(); ++i) {
    EXPECT_TRUE(unitBytes[i] == clip.units[units[i] % clip.units.size()]) << units[i];
    if (i > 0 && units[i] != units[i - 1] + 1) {
      EXPECT_TRUE(clip.keys[units[i] % clip.units.size()]) << units[i];
    }
  }
  // The sound of every moment fed while playing, none held back: after each
  // Play it goes on with the first buffer fed.
  for (uint32_t t : firstSoundAfter) EXPECT_NE(std::find(sound.begin(), sound.end(), t), sound.end()) << t;
  std::vector<uint32_t> wantSound;
  for (uint32_t t : playedSound)
    if (!beforePause(size_t(t) * 15 / 1000, 4) || std::find(sound.begin(), sound.end(), t) != sound.end())
      wantSound.push_back(t);
  EXPECT_EQ(sound, wantSound);
  EXPECT_EQ(h.Request(KRM_STOP), 0);
  if (!UnderWine()) return;
  std::vector<std::string> decoded, source;
  ASSERT_TRUE(DecodedPictures("host_pauses", unitBytes, &decoded, &source));
  ASSERT_EQ(source.size(), clip.units.size());
  ASSERT_EQ(decoded.size(), units.size());
  int wrong = 0;
  for (size_t i = 0; i < units.size(); ++i) wrong += decoded[i] != source[units[i] % clip.units.size()];
  EXPECT_EQ(wrong, 0) << "of " << units.size() << " pictures";
}

// A connection that takes nothing for a while: the server holds the rest of
// the stream (several buffers, sent together once there is room, cut
// wherever the connection is full) and the client then reads every packet
// as it was framed: units and speech frames byte for byte, sequence numbers
// without a gap, time stamps of the fed times. Eight megabytes of pictures
// (two seconds of media) are more than the system buffers of a connection
// take (Wine leaves a socket's send buffer to grow as Linux sees fit).
TEST(Server, BlockedConnectionGetsItsBacklogWhole) {
  const Clip& clip = TheClip();
  SessionSetup setup;
  setup.videoConfig = clip.config;
  Host h(setup);
  ASSERT_EQ(h.Request(KRM_PRIME), 0);
  Client c(h.rtspPort, 2048);
  ASSERT_NO_FATAL_FAILURE(StartPlaying(c, h));
  Message m;
  const size_t units = 200, buffers = 20;  // a picture every 10 ms, speech every 100 ms
  std::vector<Bytes> pictures(units);
  unsigned seed = 7;
  for (Bytes& p : pictures) {
    p.resize(40000 + (seed >> 20) % 5000);
    for (uint8_t& b : p) seed = seed * 1103515245u + 12345u, b = uint8_t(seed >> 24);
  }
  const std::vector<Bytes> amr = AmrFrames(int(buffers * 5));
  size_t fed = 0;
  for (size_t v = 0, a = 0; v < units || a < buffers;) {
    if (v < units && (a >= buffers || v * 10 <= a * 100)) {
      h.FeedVideo(pictures[v], v % 15 == 0 ? 0 : 0x10, uint32_t(v * 10), 10);
      fed += pictures[v].size();
      ++v;
    } else {
      h.FeedAmr(std::vector<Bytes>(amr.begin() + std::ptrdiff_t(a * 5), amr.begin() + std::ptrdiff_t(a * 5 + 5)),
                uint32_t(a * 100), 20);
      ++a;
    }
  }
  Sleep(500);
  u_long waiting = 0;
  ioctlsocket(c.Socket(), FIONREAD, &waiting);
  EXPECT_LT(size_t(waiting), fed) << "the connection never filled";
  size_t v = 0, a = 0;
  uint16_t videoSequence = 0, speechSequence = 0;
  std::string packet;
  while (v < units || a < buffers) {
    ASSERT_TRUE(c.ReadPacket(&packet, 5000)) << "video " << v << ", speech " << a;
    ASSERT_GE(packet.size(), 12u);
    const uint8_t type = uint8_t(packet[1]) & 0x7F;
    const uint32_t stamp = Be(packet, 4, 4);
    if (type == 96) {
      ASSERT_LT(v, units);
      EXPECT_EQ(Be(packet, 2, 2), videoSequence++) << v;
      EXPECT_EQ(stamp, uint32_t(v * 10)) << v;
      Bytes unit = v == 0 ? clip.config : Bytes();
      unit.insert(unit.end(), pictures[v].begin(), pictures[v].end());
      EXPECT_TRUE(UnitOf(packet) == unit) << v;
      ++v;
    } else {
      ASSERT_EQ(type, 97);
      ASSERT_LT(a, buffers);
      EXPECT_EQ(Be(packet, 2, 2), speechSequence++) << a;
      EXPECT_EQ(stamp, uint32_t(a * 800)) << a;
      // 0xF0, five table entries (mode 7, the last without its follow
      // bit), then each frame's speech bytes; 12.2 kbit/s leaves four
      // padding bits in a frame's last byte, which the server clears.
      size_t at = 12;
      ASSERT_GE(packet.size(), at + 6);
      EXPECT_EQ(uint8_t(packet[at++]), 0xF0);
      for (int f = 0; f < 5; ++f) EXPECT_EQ(uint8_t(packet[at++]), f < 4 ? 0xBC : 0x3C) << a;
      for (size_t f = a * 5; f < a * 5 + 5; ++f) {
        const Bytes& frame = amr[f];
        ASSERT_GE(packet.size(), at + frame.size() - 1) << a;
        for (size_t i = 1; i < frame.size(); ++i, ++at) {
          const uint8_t mask = i + 1 == frame.size() ? 0xF0 : 0xFF;
          EXPECT_EQ(uint8_t(packet[at]), frame[i] & mask) << "frame " << f << " byte " << i;
        }
      }
      EXPECT_EQ(at, packet.size()) << a;
      ++a;
    }
  }
  EXPECT_EQ(h.Request(KRM_STOP), 0);
}

std::string SessionLine(const Host& h) { return "Session: " + std::to_string(h.session->sessionNumber) + "\r\n"; }

// Two viewers whose connections are full (players that stopped reading)
// ask to be kept alive, one with GET_PARAMETER, one with OPTIONS, three
// times while the clip plays: a reply waits behind the media frame in
// flight, and no other viewer waits for it. Four python readers play
// throughout; their longest wait between two pictures stays that of a
// feed with no request (a reply that waited for the full connection held
// everyone up 2 s, and then closed the asker). The askers are kept: each
// reads its three answers, whole and in order, behind its media.
TEST(Server, FullViewersRequestHoldsNoOtherViewerUp) {
  if (!UnderWine()) GTEST_SKIP() << "the python peer is started through Wine";
  const Clip& clip = TheClip();
  SessionSetup setup;
  setup.product = {8, 1, 8, 1, 0};
  setup.mediaMask = 2;
  setup.system.silenceMs = 30000;
  setup.videoConfig = clip.config;
  Host h(setup);
  ASSERT_EQ(h.Request(KRM_PRIME), 0);
  const std::string out = WorkDirUnix() + "/" + ScratchDir("peer_full_asker");
  for (const char* f : {"/done", "/many_ready", "/many_last"}) std::remove((out + f).c_str());
  const int loops = 4;
  const uint32_t last = uint32_t((clip.units.size() * loops - 1) * 1000 / 15);
  ASSERT_TRUE(StartHostProgram("/usr/bin/python3 " + kClient + " many " + Url(h.rtspPort) +
                               " --clients 4 --out " + out + " --timeout 60 --last-ts " + std::to_string(last) +
                               " --done " + out + "/done"));
  ASSERT_TRUE(WaitForFile(out + "/many_ready", 30000)) << "the readers did not all play";
  Message m;
  ASSERT_TRUE(h.WaitFor(KRM_PLAY_REPLY, &m, 5000, [](const Message& r) { return r.extra == 0; }));
  // A small receive window: the server's sends to them block within a second.
  Client asker1(h.rtspPort, 2048), asker2(h.rtspPort, 2048);
  ASSERT_NE(SetupAndPlay(asker1, h).find("Session:"), std::string::npos);
  ASSERT_NE(SetupAndPlay(asker2, h).find("Session:"), std::string::npos);
  const std::string url = "rtsp://127.0.0.1/live";
  std::thread asking([&] {
    for (int i = 0; i < 3; ++i) {
      Sleep(i == 0 ? 2500 : 1500);
      asker1.SendText(Request("GET_PARAMETER", url, 10 + i, SessionLine(h)));
      asker2.SendText(Request("OPTIONS", "*", 10 + i));
    }
  });
  FeedLive(h, loops);
  asking.join();
  EXPECT_TRUE(WaitForFile(out + "/many_last", 30000));
  for (Client* c : {&asker1, &asker2}) {
    for (int i = 0; i < 3; ++i) {
      const std::string reply = c->ReplyAfterMedia(5000);
      EXPECT_EQ(reply.substr(0, 15), "RTSP/1.0 200 OK") << reply;
      EXPECT_NE(reply.find("CSeq: " + std::to_string(10 + i) + "\r\n"), std::string::npos) << reply;
    }
    EXPECT_FALSE(c->Closed(50));
  }
  ASSERT_EQ(h.Request(KRM_STOP), 0);
  ASSERT_TRUE(WaitForFile(out + "/done", 60000));
  const std::string summary = ReadText(out + "/many_summary.txt");
  const long units = long(clip.units.size() * loops);
  EXPECT_EQ(SummaryValue(summary, "errors"), 0) << summary;
  EXPECT_EQ(SummaryValue(summary, "fast_units_min"), units) << summary;
  EXPECT_EQ(SummaryValue(summary, "fast_in_order"), 1) << summary;
  std::printf("the readers' longest wait: %ld ms\n", SummaryValue(summary, "fast_max_gap_ms"));
  // Pictures come every 67 ms; a reply's wait for the full connection was
  // 2 s and more.
  EXPECT_LT(SummaryValue(summary, "fast_max_gap_ms"), 1000) << summary;
}

// A connection that takes nothing while its client asks for a still image
// of 4 MB (more than the connection's buffers hold) and then asks again: the answers wait for the connection, not
// the server (a viewer beside it plays on), and once read both are whole.
// A client that goes on asking, 64 times more, without taking any answer
// is closed as lost.
TEST(Server, RepliesWaitForAFullConnection) {
  const Clip& clip = TheClip();
  std::vector<unsigned char> image(4 << 20);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 131 + (i >> 12));
  for (int more : {1, 64}) {
    SCOPED_TRACE(more);
    SessionSetup setup;
    setup.mediaMask = 6;
    setup.system.silenceMs = 30000;
    setup.videoConfig = clip.config;
    Host h(setup);
    h.session->stillImage = image.data();
    h.session->stillImageLength = unsigned(image.size());
    std::memcpy(h.session->stillHeader, "HDR", 3);
    h.session->stillHeaderLength = 3;
    ASSERT_EQ(h.Request(KRM_PRIME), 0);
    Client viewer(h.rtspPort), asker(h.rtspPort, 2048);
    ASSERT_NO_FATAL_FAILURE(StartPlaying(viewer, h));
    const std::string url = "rtsp://127.0.0.1/live";
    asker.SendText(Request("GET_PARAMETER", url, 1, SessionLine(h)));
    Sleep(300);
    std::string asks;
    for (int i = 0; i < more; ++i) asks += Request("OPTIONS", "*", 2 + i);
    asker.SendText(asks);
    std::string packet;
    for (size_t v = 0; v < 5; ++v) {
      h.FeedVideo(clip.units[v], clip.keys[v] ? 0 : 0x10, uint32_t(v * 66), 66);
      ASSERT_TRUE(viewer.ReadPacket(&packet)) << v;
      EXPECT_EQ(Be(packet, 4, 4), uint32_t(v * 66)) << v;
    }
    if (more == 1) {
      // A window that takes it in a few seconds.
      const int window = 1 << 20;
      setsockopt(asker.Socket(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&window), sizeof window);
      const std::string reply = asker.Reply(20000);
      const std::string head = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n" + SessionLine(h) +
                               "Content-Type: image/x-kr-mp4\r\nContent-Length: " + std::to_string(image.size() + 3) +
                               "\r\n\r\nHDR";
      ASSERT_EQ(reply.size(), head.size() + image.size());
      EXPECT_EQ(reply.substr(0, head.size()), head);
      EXPECT_EQ(std::memcmp(reply.data() + head.size(), image.data(), image.size()), 0);
      EXPECT_EQ(asker.Reply().substr(0, 26), "RTSP/1.0 200 OK\r\nCSeq: 2\r\n");
      EXPECT_FALSE(asker.Closed(100));
    } else {
      EXPECT_TRUE(asker.Closed(10000));
    }
    EXPECT_EQ(h.Request(KRM_STOP), 0);
  }
}

// The host pauses (its graph pauses: it sends no Play of its own when a
// viewer plays), and a viewer sends PAUSE and PLAY in one write, once or
// twice: both are answered 200, the host hears the viewer paused and plays
// again but is to send Play itself (message 11 with 0), and the controller
// stays paused: nothing fed meanwhile reaches the viewer. The host's Play
// is then taken, and the viewer's pictures go on at the next key frame.
TEST(Server, ViewersPauseAndPlayDoNotLiftTheHostsPause) {
  const Clip& clip = TheClip();
  ASSERT_TRUE(clip.keys[0] && clip.keys[15] && !clip.keys[10]);
  for (int pairs : {1, 2}) {
    SCOPED_TRACE(pairs);
    SessionSetup setup;
    setup.mediaMask = 2;
    setup.videoConfig = clip.config;
    Host h(setup);
    ASSERT_EQ(h.Request(KRM_PRIME), 0);
    Client viewer(h.rtspPort);
    ASSERT_NO_FATAL_FAILURE(StartPlaying(viewer, h));
    h.autoPlay = false;
    std::string packet;
    for (size_t v = 0; v < 5; ++v) h.FeedVideo(clip.units[v], clip.keys[v] ? 0 : 0x10, uint32_t(v * 66), 66);
    for (size_t v = 0; v < 5; ++v) ASSERT_TRUE(viewer.ReadPacket(&packet)) << v;
    ASSERT_EQ(h.Request(KRM_PAUSE), 0);
    const std::string url = "rtsp://127.0.0.1/live";
    Message m;
    for (int p = 0; p < pairs; ++p) {
      const int cseq = 20 + 2 * p;
      viewer.SendText(Request("PAUSE", url, cseq, SessionLine(h)) + Request("PLAY", url, cseq + 1, SessionLine(h)));
      EXPECT_EQ(viewer.Reply(), "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n");
      EXPECT_EQ(viewer.Reply().substr(0, 15), "RTSP/1.0 200 OK");
      EXPECT_TRUE(h.WaitFor(KRM_PAUSED_BY_CLIENT, &m, 3000));
      ASSERT_TRUE(h.WaitFor(KRM_CLIENT_PLAYING, &m, 3000));
      EXPECT_EQ(m.extra, 0u);
      EXPECT_EQ(h.server->GetCurState(), KRS_PAUSE);
    }
    for (size_t v = 5; v < 10; ++v) h.FeedVideo(clip.units[v], 0x10, uint32_t(v * 66), 66);
    EXPECT_FALSE(viewer.ReadPacket(&packet, 700)) << "media flowed in the host's pause";
    EXPECT_EQ(h.server->GetCurState(), KRS_PAUSE);
    EXPECT_FALSE(viewer.Closed(10));  // the listener's pass has gone by
    ASSERT_EQ(h.Request(KRM_PLAY), 0);
    EXPECT_EQ(h.server->GetCurState(), KRS_PLAY);
    for (size_t v = 10; v < 20; ++v) h.FeedVideo(clip.units[v], clip.keys[v] ? 0 : 0x10, uint32_t(v * 66), 66);
    for (size_t v = 15; v < 20; ++v) {
      ASSERT_TRUE(viewer.ReadPacket(&packet)) << v;
      EXPECT_EQ(Be(packet, 4, 4), uint32_t(v * 66)) << v;
      EXPECT_TRUE(UnitOf(packet) == clip.units[v]) << v;
    }
    EXPECT_EQ(h.Request(KRM_STOP), 0);
  }
}

// A viewer sends PAUSE and PLAY in one write every 40 ms (200 bursts)
// while the clip and its sound are fed in real time, with a busy loop on
// the one core the server runs on: the two requests are one step for the
// controller, which never leaves Play, so every picture and every sound
// buffer reaches both viewers, none dropped as in a pause (a buffer that
// came between the two was dropped, and the pictures then waited for a
// key frame: 9-12 jumps in 150 bursts).
TEST(Server, PauseAndPlayInOneWriteLoseNothingOnABusyCore) {
  if (!UnderWine()) GTEST_SKIP() << "the busy loop is a Linux program started through Wine";
  const Clip& clip = TheClip();
  DWORD_PTR mine = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &mine, &system));
  int core = 0;
  while (core < int(8 * sizeof mine) - 1 && !(mine >> core & 1)) ++core;
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), DWORD_PTR(1) << core));
  struct Restore {
    DWORD_PTR mask;
    ~Restore() { SetProcessAffinityMask(GetCurrentProcess(), mask); }
  } restore{mine};
  const std::string scratch = WorkDirUnix() + "/" + ScratchDir("busy_core");
  const std::string stop = scratch + "/stop";
  std::remove(stop.c_str());
  const std::string loop = scratch + "/busy.sh";
  {
    FILE* f = std::fopen(loop.c_str(), "wb");  // a line feed alone
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "while [ ! -e '%s' ]; do :; done\n", stop.c_str());
    std::fclose(f);
  }
  ASSERT_TRUE(StartHostProgram("/usr/bin/timeout 60 /usr/bin/taskset -c " + std::to_string(core) + " /bin/sh " + loop));
  std::printf("a busy loop on core %d, the server's only one\n", core);
  struct Stop {
    std::string path;
    ~Stop() {
      if (FILE* f = std::fopen(path.c_str(), "w")) std::fclose(f);
    }
  } stopper{stop};

  SessionSetup setup;
  setup.videoConfig = clip.config;
  setup.system.silenceMs = 30000;
  Host h(setup);
  ASSERT_EQ(h.Request(KRM_PRIME), 0);
  Client burster(h.rtspPort), other(h.rtspPort);
  ASSERT_NO_FATAL_FAILURE(StartPlaying(burster, h));
  ASSERT_NE(SetupAndPlay(other, h).find("Session:"), std::string::npos);
  Message m;
  Receiver a(burster), b(other);
  const std::string url = "rtsp://127.0.0.1/live";
  const int bursts = 200;
  std::thread bursting([&] {
    for (int i = 0; i < bursts; ++i) {
      Sleep(40);
      burster.SendText(Request("PAUSE", url, 10 + 2 * i, SessionLine(h)) +
                       Request("PLAY", url, 11 + 2 * i, SessionLine(h)));
    }
  });
  // 9 s of pictures at 15 a second and sound in 100 ms buffers, in real time.
  const size_t units = clip.units.size() * 4;
  const std::vector<Bytes> amr = AmrFrames(int(units * 1000 / 15 / 20));
  std::vector<uint32_t> fedPictures, fedSound;
  const DWORD start = GetTickCount();
  for (size_t v = 0, s = 0; v < units || s * 5 < amr.size();) {
    const uint32_t vt = uint32_t(v * 1000 / 15), at = uint32_t(s * 100);
    const uint32_t t = v < units && (s * 5 >= amr.size() || vt <= at) ? vt : at;
    while (int(GetTickCount() - start) < int(t)) Sleep(2);
    if (t == vt && v < units) {
      h.FeedVideo(clip.units[v % clip.units.size()], clip.keys[v % clip.units.size()] ? 0 : 0x10, vt, 66);
      fedPictures.push_back(vt);
      ++v;
    } else {
      const size_t n = std::min<size_t>(5, amr.size() - s * 5);
      h.FeedAmr(std::vector<Bytes>(amr.begin() + std::ptrdiff_t(s * 5), amr.begin() + std::ptrdiff_t(s * 5 + n)), at,
                20);
      fedSound.push_back(at);
      ++s;
    }
  }
  bursting.join();
  for (Receiver* r : {&a, &b}) {
    std::vector<uint32_t> pictures, sound;
    for (const std::string& p : r->Wait()) {
      ASSERT_GE(p.size(), 12u);
      if ((uint8_t(p[1]) & 0x7F) == 96)
        pictures.push_back(Be(p, 4, 4));
      else
        sound.push_back(Be(p, 4, 4) / 8);  // 8 kHz
    }
    const char* who = r == &a ? "the viewer that paused" : "the other viewer";
    int jumps = 0;
    for (size_t i = 1; i < pictures.size(); ++i) jumps += pictures[i] - pictures[i - 1] > 67;
    std::printf("%s: %zu of %zu pictures (%d jumps), %zu of %zu sound buffers\n", who, pictures.size(),
                fedPictures.size(), jumps, sound.size(), fedSound.size());
    EXPECT_EQ(jumps, 0) << who;
    EXPECT_TRUE(pictures == fedPictures) << who;
    EXPECT_TRUE(sound == fedSound) << who;
  }
  EXPECT_EQ(h.server->GetCurState(), KRS_PLAY);
  EXPECT_EQ(h.Count(KRM_PAUSED_BY_CLIENT), bursts);
  EXPECT_EQ(h.Count(KRM_CLIENT_PLAYING), bursts + 1);  // and the first viewer's start
  EXPECT_EQ(h.Request(KRM_STOP), 0);
}

// A set-up client that never plays ends the session when it falls silent:
// every other client is closed with it and the controller is primed again.
TEST(Server, SilentSetUpClientEndsTheSessionForEveryone) {
  SessionSetup setup;
  setup.mediaMask = 2;
  setup.system.silenceMs = 1000;
  setup.videoConfig = TheClip().config;
  Host h(setup);
  ASSERT_EQ(h.Request(KRM_PRIME), 0);
  Client playing(h.rtspPort), idle(h.rtspPort);
  ASSERT_NO_FATAL_FAILURE(StartPlaying(playing, h));
  Message m;
  idle.SendText(Request("SETUP", "rtsp://127.0.0.1/live", 1, "Transport: RTP/AVP;unicast;client_port=7000-7001\r\n"));
  EXPECT_EQ(idle.Reply().substr(0, 15), "RTSP/1.0 200 OK");
  EXPECT_TRUE(idle.Closed(4000));
  EXPECT_TRUE(playing.Closed(3000));
  EXPECT_TRUE(h.WaitFor(KRM_NO_CLIENTS, &m, 3000));
  EXPECT_EQ(h.server->GetCurState(), KRS_PRIME);
}

// Word 2 is the time a client that is not playing may stay silent: with it
// at 5 s, a client that asks DESCRIBE every second (a player that reads the
// description and waits) gets all 12 answers and stays, while one beside
// it that never speaks, and one that sends half a request and stops, are
// closed after about 5 s. Both ways of ageing run at once: the listener's
// own and, with output bit 1, the client monitor's.
TEST(Server, TalkingClientsStaySilentOnesAreClosed) {
  struct Side {
    explicit Side(unsigned long mask) : outputMask(mask) {}
    unsigned long outputMask;
    std::unique_ptr<Host> host;
    std::unique_ptr<Client> talker, silent, half;
    int answers = 0;
    DWORD silentClosed = 0, halfClosed = 0;  // ms after they connected
  };
  Side sides[] = {Side(1), Side(3)};
  for (Side& side : sides) {
    SessionSetup setup;
    setup.outputMask = side.outputMask;
    setup.mediaMask = 2;
    setup.system.silenceMs = 5000;
    setup.videoConfig = TheClip().config;
    side.host = std::make_unique<Host>(setup);
    ASSERT_EQ(side.host->Request(KRM_PRIME), 0);
  }
  const std::string url = "rtsp://127.0.0.1/live";
  const DWORD start = GetTickCount();
  for (Side& side : sides) {
    side.talker = std::make_unique<Client>(side.host->rtspPort);
    side.silent = std::make_unique<Client>(side.host->rtspPort);
    side.half = std::make_unique<Client>(side.host->rtspPort);
    side.half->SendText("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\n");
  }
  const auto watch = [&](Client& c, DWORD* closedAt) {
    if (*closedAt == 0 && c.Closed(5)) *closedAt = GetTickCount() - start;
  };
  for (int cseq = 1; cseq <= 12; ++cseq) {
    while (GetTickCount() - start < DWORD(cseq) * 1000) {
      for (Side& side : sides) {
        watch(*side.silent, &side.silentClosed);
        watch(*side.half, &side.halfClosed);
      }
      Sleep(50);
    }
    const std::string answer = "RTSP/1.0 200 OK\r\nCSeq:" + std::to_string(cseq) + "\r\n";
    for (Side& side : sides) {
      side.talker->SendText(Request("DESCRIBE", url, cseq));
      side.answers += side.talker->Reply(2000).substr(0, answer.size()) == answer;
    }
  }
  for (Side& side : sides) {
    SCOPED_TRACE(side.outputMask);
    EXPECT_EQ(side.answers, 12);
    EXPECT_FALSE(side.talker->Closed(300));
    for (DWORD closedAt : {side.silentClosed, side.halfClosed}) {
      EXPECT_GT(closedAt, 4400u);
      EXPECT_LT(closedAt, 8000u);
    }
    EXPECT_EQ(side.host->Request(KRM_STOP), 0);
  }
}

// One viewer's TEARDOWN among 64 (or a PAUSE from a client that only set up
// to learn the session number): the controller pauses, then every other
// client is closed, the sender starts afresh, the controller is primed and
// the host hears there is nobody left. A newcomer then plays from a key
// frame with the configuration in front.
TEST(Server, OneClientsPauseOrTeardownClosesEveryOtherClient) {
  const Clip& clip = TheClip();
  const struct {
    const char* name;
    const char* method;
    bool viewer;  // a playing client, or one only set up
  } cases[] = {{"teardown by a viewer", "TEARDOWN", true}, {"pause by a set-up client", "PAUSE", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    SessionSetup setup;
    setup.product = {64, 1, 64, 1, 0};
    setup.mediaMask = 2;
    setup.system.silenceMs = 30000;
    setup.videoConfig = clip.config;
    Host h(setup);
    ASSERT_EQ(h.Request(KRM_PRIME), 0);
    const int viewers = k.viewer ? 64 : 63;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < viewers; ++i) {
      clients.push_back(std::make_unique<Client>(h.rtspPort));
      ASSERT_NE(SetupAndPlay(*clients.back(), h).find("Session:"), std::string::npos) << i;
    }
    Message m;
    ASSERT_TRUE(h.WaitFor(KRM_CLIENT_PLAYING, &m, 5000));
    ASSERT_TRUE(h.WaitFor(KRM_PLAY_REPLY, &m, 5000));
    for (size_t v = 0; v < 3; ++v) h.FeedVideo(clip.units[v], clip.keys[v] ? 0 : 0x10, uint32_t(v * 66), 66);
    std::string packet;
    for (int i = 0; i < viewers; ++i) {
      ASSERT_TRUE(clients[size_t(i)]->ReadPacket(&packet)) << i;
      Bytes first = clip.config;
      first.insert(first.end(), clip.units[0].begin(), clip.units[0].end());
      EXPECT_TRUE(UnitOf(packet) == first) << i;
    }
    const std::string url = "rtsp://127.0.0.1/live";
    Client* ender = clients[17].get();
    // Nothing of the media is left in its way: its reply is read as text.
    for (size_t v = 1; v < 3 && k.viewer; ++v) {
      ASSERT_TRUE(ender->ReadPacket(&packet));
      EXPECT_TRUE(UnitOf(packet) == clip.units[v]);
    }
    std::unique_ptr<Client> third;
    if (!k.viewer) {
      third = std::make_unique<Client>(h.rtspPort);
      third->SendText(Request("SETUP", url, 1, "Transport: RTP/AVP;unicast;client_port=7000-7001\r\n"));
      ASSERT_EQ(third->Reply().substr(0, 15), "RTSP/1.0 200 OK");
      ender = third.get();
    }
    ender->SendText(Request(k.method, url, 9, SessionLine(h)));
    EXPECT_EQ(ender->Reply(), "RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n");
    EXPECT_TRUE(h.WaitFor(KRM_PAUSED_BY_CLIENT, &m, 3000));
    ASSERT_TRUE(h.WaitFor(KRM_NO_CLIENTS, &m, 5000));
    EXPECT_EQ(h.server->GetCurState(), KRS_PRIME);
    EXPECT_TRUE(ender->Closed(3000));
    for (int i = 0; i < viewers; ++i) EXPECT_TRUE(clients[size_t(i)]->Closed(3000)) << i;
    clients.clear();
    third.reset();
    // Feeding goes on while nobody plays; the newcomer joins at a key frame.
    Client next(h.rtspPort);
    ASSERT_NE(SetupAndPlay(next, h).find("Session:"), std::string::npos);
    ASSERT_TRUE(h.WaitFor(KRM_CLIENT_PLAYING, &m, 5000, [](const Message& r) { return r.extra == 0; }));
    ASSERT_TRUE(h.WaitFor(KRM_PLAY_REPLY, &m, 5000));
    for (size_t v = 3; v < 20; ++v) h.FeedVideo(clip.units[v], clip.keys[v] ? 0 : 0x10, uint32_t(v * 66), 66);
    ASSERT_TRUE(next.ReadPacket(&packet));
    Bytes first = clip.config;
    first.insert(first.end(), clip.units[15].begin(), clip.units[15].end());
    EXPECT_TRUE(UnitOf(packet) == first);
    EXPECT_EQ(h.Request(KRM_STOP), 0);
  }
}

// Every viewer has the same session number, given in every SETUP answer:
// a connection that set up no stream (it only asked OPTIONS or DESCRIBE,
// or nothing) and sends TEARDOWN, PAUSE or PLAY with it is answered as a
// wrong session is (400, the connection closed), and the viewer plays on.
TEST(Server, AConnectionThatSetUpNothingCannotEndTheSession) {
  const Clip& clip = TheClip();
  SessionSetup setup;
  setup.mediaMask = 2;
  setup.videoConfig = clip.config;
  Host h(setup);
  ASSERT_EQ(h.Request(KRM_PRIME), 0);
  Client viewer(h.rtspPort);
  ASSERT_NO_FATAL_FAILURE(StartPlaying(viewer, h));
  Message m;
  const std::string url = "rtsp://127.0.0.1/live";
  const struct {
    const char* first;  // answered first, or nothing
    const char* method;
  } cases[] = {{"OPTIONS", "TEARDOWN"}, {"DESCRIBE", "PAUSE"}, {"DESCRIBE", "TEARDOWN"}, {"", "PAUSE"}, {"", "PLAY"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " " + c.method);
    Client stranger(h.rtspPort);
    if (*c.first) {
      stranger.SendText(Request(c.first, std::string(c.first) == "OPTIONS" ? "*" : url, 1));
      EXPECT_FALSE(stranger.Reply().empty());
    }
    stranger.SendText(Request(c.method, url, 9, SessionLine(h)));
    EXPECT_EQ(stranger.Reply(), "RTSP/1.0 400 Bad Request\r\nCSeq: 9\r\n\r\n");
    EXPECT_TRUE(stranger.Closed());
  }
  EXPECT_FALSE(h.WaitFor(KRM_PAUSED_BY_CLIENT, &m, 700));  // the listener's pass has gone by
  EXPECT_EQ(h.Count(KRM_NO_CLIENTS), 0);
  EXPECT_EQ(h.server->GetCurState(), KRS_PLAY);
  for (size_t v = 0; v < 3; ++v) h.FeedVideo(clip.units[v], clip.keys[v] ? 0 : 0x10, uint32_t(v * 66), 66);
  std::string packet;
  for (size_t v = 0; v < 3; ++v) {
    ASSERT_TRUE(viewer.ReadPacket(&packet)) << v;
    Bytes unit = v == 0 ? clip.config : Bytes();
    unit.insert(unit.end(), clip.units[v].begin(), clip.units[v].end());
    EXPECT_TRUE(UnitOf(packet) == unit) << v;
  }
  EXPECT_EQ(h.Request(KRM_STOP), 0);
}

// AMR from a speech coder with DTX: speech, SID and NO_DATA frames mixed in
// buffers. The packetizer sends no SID frame; every frame that is not sent
// leaves its place (NO_DATA in the table of contents, or the packet ends
// there), so each speech frame the viewer receives is at its own time,
// byte for byte.
TEST(Server, AmrWithDtxKeepsEveryFramesTime) {
  SessionSetup setup;
  setup.mediaMask = 1;
  Host h(setup);
  ASSERT_EQ(h.Request(KRM_PRIME), 0);
  Client viewer(h.rtspPort);
  ASSERT_NO_FATAL_FAILURE(StartPlaying(viewer, h));
  Message m;
  // S speech, D SID (type 8), N NO_DATA (type 15); one buffer a row.
  const char* buffers[] = {"SSDNSNNSSD", "NNNNSSSSSSSSSSSS", "DNNNNNNNSD", "SNSNSNSNSN"};
  const std::vector<Bytes> speech = AmrFrames(40);
  const Bytes sid = {8 << 3 | 4, 0x51, 0x22, 0x93, 0x04, 0x85};
  const Bytes none = {15 << 3 | 4};
  struct Timed {
    uint32_t ms;
    Bytes bytes;  // the frame type's byte, then the speech bytes
    bool operator==(const Timed& o) const { return ms == o.ms && bytes == o.bytes; }
  };
  std::vector<Timed> fed;
  uint32_t t = 1000;
  size_t next = 0;
  for (const char* b : buffers) {
    std::vector<Bytes> frames;
    const uint32_t stamp = t;
    for (const char* c = b; *c; ++c, t += 20) {
      if (*c == 'S') {
        Bytes f = speech[next++];
        f.back() &= 0xF0;  // 12.2 kbit/s: four padding bits, cleared by the server
        frames.push_back(f);
        fed.push_back({t, f});
      } else {
        frames.push_back(*c == 'D' ? sid : none);
      }
    }
    h.FeedAmr(frames, stamp, 20);
    t += 100;  // a moment with nothing fed
  }
  static const size_t kSpeech[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
  std::vector<Timed> got;
  std::string packet;
  while (viewer.ReadPacket(&packet, 1500)) {
    ASSERT_GE(packet.size(), 14u);
    EXPECT_EQ(uint8_t(packet[12]), 0xF0);
    std::vector<int> toc;
    size_t at = 13;
    while (at < packet.size()) {
      toc.push_back((uint8_t(packet[at]) >> 3) & 0x0F);
      if (!(uint8_t(packet[at++]) & 0x80)) break;
    }
    for (size_t k = 0; k < toc.size(); ++k) {
      const size_t n = kSpeech[toc[k]];
      ASSERT_LE(at + n, packet.size());
      if (toc[k] != 15) {
        Bytes f = {uint8_t(toc[k] << 3 | 4)};
        f.insert(f.end(), packet.begin() + std::ptrdiff_t(at), packet.begin() + std::ptrdiff_t(at + n));
        got.push_back({Be(packet, 4, 4) / 8 + uint32_t(20 * k), f});
      }
      at += n;
    }
    EXPECT_EQ(at, packet.size());
  }
  ASSERT_EQ(got.size(), fed.size());
  int misplaced = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].ms, fed[i].ms) << i;
    EXPECT_TRUE(got[i].bytes == fed[i].bytes) << i;
    misplaced += got[i].ms != fed[i].ms;
  }
  EXPECT_EQ(misplaced, 0) << "of " << fed.size() << " speech frames";
  EXPECT_EQ(h.Request(KRM_STOP), 0);
}

// Connections beyond the 64 places wait in the listen backlog, not reset;
// the first place that frees takes the oldest of them.
TEST(Server, ConnectionsBeyondSixtyFourWaitInTheBacklog) {
  SessionSetup setup;
  setup.system.silenceMs = 60000;
  setup.videoConfig = TheClip().config;
  Host h(setup);
  ASSERT_EQ(h.Request(KRM_PRIME), 0);
  const std::string describe = Request("DESCRIBE", "rtsp://127.0.0.1/live", 1);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 64; ++i) {
    clients.push_back(std::make_unique<Client>(h.rtspPort));
    clients.back()->SendText(describe);
    ASSERT_EQ(clients.back()->Reply().substr(0, 15), "RTSP/1.0 200 OK") << i;
  }
  std::vector<std::unique_ptr<Client>> waiting;
  for (int i = 0; i < 2; ++i) {
    waiting.push_back(std::make_unique<Client>(h.rtspPort));
    ASSERT_TRUE(waiting.back()->Connected());
    waiting.back()->SendText(Request("DESCRIBE", "rtsp://127.0.0.1/live", 2 + i));
  }
  for (auto& w : waiting) {
    EXPECT_EQ(w->Reply(500), "");
    EXPECT_FALSE(w->Closed(100));  // neither reset nor closed
  }
  clients[5].reset();
  const auto sdp = [](int cseq) {
    return "RTSP/1.0 200 OK\r\nCSeq:" + std::to_string(cseq) + "\r\nContent-Type:application/sdp\r\n";
  };
  EXPECT_EQ(waiting[0]->Reply(5000).substr(0, sdp(2).size()), sdp(2));
  EXPECT_EQ(waiting[1]->Reply(300), "");
  clients[6].reset();
  EXPECT_EQ(waiting[1]->Reply(5000).substr(0, sdp(3).size()), sdp(3));
  EXPECT_EQ(h.Request(KRM_STOP), 0);
}

// Malformed requests are answered with 400 and the connection goes on: bare
// line feeds, a request that stops short of its blank line, a SETUP without
// its Transport or CSeq line and a PLAY without its CSeq line.
TEST(Server, MalformedRequestsGet400AndTheConnectionGoesOn) {
  SessionSetup setup;
  setup.mediaMask = 2;
  setup.videoConfig = TheClip().config;
  Host h(setup);
  ASSERT_EQ(h.Request(KRM_PRIME), 0);
  const std::string url = "rtsp://127.0.0.1/live";
  const std::string transport = "Transport: RTP/AVP;unicast;client_port=7000-7001\r\n";
  const std::string bad = "RTSP/1.0 400 Bad Request\r\n";
  const struct {
    const char* name;
    std::string request;
    std::string reply;  // whole
  } cases[] = {
      {"setup, bare line feeds",
       "SETUP " + url + " RTSP/1.0\nCSeq: 2\nTransport: RTP/AVP;unicast;client_port=7000-7001\n\n",
       bad + "CSeq: 2\r\n\r\n"},
      {"setup without Transport", Request("SETUP", url, 3), bad + "CSeq: 3\r\n\r\n"},
      {"setup without CSeq", "SETUP " + url + " RTSP/1.0\r\n" + transport + "\r\n", bad + "\r\n"},
      {"describe without its blank line", "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 4\r\n",
       bad + "CSeq: 4\r\n\r\n"},
      {"setup", Request("SETUP", url, 5, transport), ""},
      {"play without CSeq", "PLAY " + url + " RTSP/1.0\r\n" + SessionLine(h) + "\r\n", bad + "\r\n"},
      {"play, bare line feed", "PLAY " + url + " RTSP/1.0\r\nCSeq: 6\n" + SessionLine(h) + "\r\n",
       bad + "CSeq: 6\r\n\r\n"},
      {"play", Request("PLAY", url, 7, SessionLine(h)),
       "RTSP/1.0 200 OK\r\nCSeq: 7\r\nSession:" + std::to_string(h.session->sessionNumber) + "\r\n\r\n"},
  };
  Client client(h.rtspPort);
  for (const auto& c : cases) {
    client.SendText(c.request);
    const std::string reply = client.Reply();
    if (c.reply.empty())
      EXPECT_EQ(reply.substr(0, 15), "RTSP/1.0 200 OK") << c.name;
    else
      EXPECT_EQ(reply, c.reply) << c.name;
    EXPECT_FALSE(client.Closed(100)) << c.name;
  }
  Message m;
  EXPECT_TRUE(h.WaitFor(KRM_CLIENT_PLAYING, &m, 3000));
  EXPECT_EQ(h.Request(KRM_STOP), 0);
}

// ------------------------------------------------------------ requests

std::string Substitute(std::string text, unsigned long session) {
  for (size_t at; (at = text.find("{S}")) != std::string::npos;) text.replace(at, 3, std::to_string(session));
  for (size_t at; (at = text.find("{W}")) != std::string::npos;) text.replace(at, 3, std::to_string(session + 1));
  return text;
}

// Each case: requests on one connection; the last one's reply and whether
// the server then closes the connection.
TEST(Server, RequestTable) {
  struct Case {
    const char* name;
    std::vector<std::string> before;  // answered with 200 first
    std::string request;
    std::string reply;  // expected prefix
    bool closes;
  };
  const std::string live = "rtsp://127.0.0.1/live";
  const std::string setup = Request("SETUP", live, 2, "Transport: RTP/AVP;unicast;client_port=7000-7001\r\n");
  const Case cases[] = {
      {"OPTIONS",
       {},
       Request("OPTIONS", "*", 1),
       "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, "
       "GET_PARAMETER\r\n\r\n",
       false},
      {"OPTIONS without CSeq", {}, "OPTIONS * RTSP/1.0\r\n\r\n", "RTSP/1.0 400 Bad Request\r\n\r\n", false},
      {"a method not served",
       {},
       Request("ANNOUNCE", live, 2),
       "RTSP/1.0 400 Bad Request\r\nCSeq: 2\r\n\r\n",
       false},
      {"archive path",
       {},
       Request("DESCRIBE", "rtsp://127.0.0.1/archive", 3),
       "RTSP/1.0 400 Bad Request\r\nCSeq: 3\r\n\r\n",
       true},
      {"player refused",
       {},
       Request("DESCRIBE", live, 4, "User-Agent: WMF/1.1,Orlomer 3.0,ENGL\r\n"),
       "RTSP/1.0 403 Live broadcast not served to this player\r\nCSeq: 4\r\n\r\n",
       true},
      {"describe live",
       {},
       Request("DESCRIBE", live, 5),
       "RTSP/1.0 200 OK\r\nCSeq:5\r\nContent-Type:application/sdp\r\n"
       "Content-Length: ",
       false},
      {"no CSeq", {}, "DESCRIBE " + live + " RTSP/1.0\r\n\r\n", "RTSP/1.0 400 Bad Request\r\n\r\n", true},
      {"over-long",
       {},
       "DESCRIBE " + live + " RTSP/1.0\r\nX: " + std::string(3000, 'x'),
       "RTSP/1.0 400 Bad Request\r\n\r\n",
       true},
      {"wrong session",
       {setup},
       Request("PLAY", live, 6, "Session: {W}\r\n"),
       "RTSP/1.0 400 Bad Request\r\nCSeq: 6\r\n\r\n",
       true},
      {"play",
       {setup},
       Request("PLAY", live, 7, "Session: {S}\r\n"),
       "RTSP/1.0 200 OK\r\nCSeq: 7\r\nSession:{S}\r\n\r\n",
       false},
      {"second setup", {setup}, setup, "RTSP/1.0 400 Bad Request\r\nCSeq: 2\r\n\r\n", false},
      {"image",
       {},
       Request("GET_PARAMETER", live, 8, "Session: {S}\r\n"),
       "RTSP/1.0 200 OK\r\nCSeq: 8\r\nSession: {S}\r\nContent-Type: image/x-kr-mp4\r\nContent-Length: "
       "7\r\n\r\n"
       "HDRIMG!",
       false},
  };
  SessionSetup setup4;
  setup4.videoConfig = TheClip().config;
  setup4.mediaMask = 7;
  Host h(setup4);
  unsigned char image[4] = {'I', 'M', 'G', '!'};
  h.session->stillImage = image;
  h.session->stillImageLength = 4;
  std::memcpy(h.session->stillHeader, "HDR", 3);
  h.session->stillHeaderLength = 3;
  ASSERT_EQ(h.Request(KRM_PRIME), 0);
  const unsigned long session = h.session->sessionNumber;
  for (const Case& c : cases) {
    Client client(h.rtspPort);
    ASSERT_TRUE(client.Connected()) << c.name;
    for (const std::string& b : c.before) {
      client.SendText(Substitute(b, session));
      EXPECT_EQ(client.Reply().substr(0, 15), "RTSP/1.0 200 OK") << c.name;
    }
    client.SendText(Substitute(c.request, session));
    const std::string reply = client.Reply();
    const std::string expected = Substitute(c.reply, session);
    EXPECT_EQ(reply.substr(0, expected.size()), expected) << c.name;
    EXPECT_EQ(client.Closed(c.closes ? 3000 : 300), c.closes) << c.name;
  }
  EXPECT_EQ(h.Request(KRM_STOP), 0);
}

TEST(Server, SetupBeyondTheListenersLimitGets503) {
  SessionSetup setup;
  setup.product.maxClientsPerListener = 1;
  setup.videoConfig = TheClip().config;
  Host h(setup);
  ASSERT_EQ(h.Request(KRM_PRIME), 0);
  const std::string req = Request("SETUP", "rtsp://127.0.0.1/live", 1, "Transport: RTP/AVP;unicast;client_port=7000-7001\r\n");
  Client first(h.rtspPort), second(h.rtspPort);
  first.SendText(req);
  EXPECT_EQ(first.Reply().substr(0, 15), "RTSP/1.0 200 OK");
  second.SendText(req);
  EXPECT_EQ(second.Reply(), "RTSP/1.0 503 Service Unavailable\r\nCSeq: 1\r\n\r\n");
  EXPECT_TRUE(second.Closed());
  EXPECT_FALSE(first.Closed(300));
}

// ------------------------------------------------------------ admission

std::string RecordText(const Message& m, size_t at, size_t size) {
  if (m.data.size() < at + size) return {};
  return std::string(reinterpret_cast<const char*>(m.data.data() + at), strnlen(reinterpret_cast<const char*>(m.data.data() + at), size));
}
unsigned long RecordWord(const Message& m) {
  unsigned long w = 0;
  if (m.data.size() >= 4) std::memcpy(&w, m.data.data(), 4);
  return w;
}

struct Udp {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  ~Udp() { closesocket(s); }
  // Sends `n` bytes to the port and returns the answer ("" without one).
  std::string Exchange(unsigned short port, const std::string& datagram) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    sendto(s, datagram.data(), int(datagram.size()), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fd_set r;
    FD_ZERO(&r);
    FD_SET(s, &r);
    timeval tv = {2, 0};
    if (select(0, &r, nullptr, nullptr, &tv) != 1) return {};
    char buf[64];
    const int n = recv(s, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
  }
};

TEST(Server, DeviceClientsAreAdmittedByTheHost) {
  SessionSetup setup;
  setup.product = {4, 1, 2, 3, 0x0100};  // both kinds; the host decides on devices
  setup.system = {2, 2, 1500, 200, 5};
  setup.outputMask = 3;
  setup.videoConfig = TheClip().config;
  Host h(setup);
  ASSERT_EQ(h.Request(KRM_PRIME), 0);
  const std::string device =
      Request("SETUP", "rtsp://127.0.0.1/live", 1,
              "Transport: RTP/AVP;unicast;client_port=7000-7001\r\nDevice: phone\r\nID: handset-1\r\n");
  struct Case {
    bool admit;
    std::string reply;
    bool closes;
  };
  const Case cases[] = {
      {true,
       "RTSP/1.0 200 OK\r\nCSeq: 1\r\nSession: {S}\r\nVersion: 2.0\r\nMax_packet_size: 1024\r\nRTCP-Interval: 200\r\n"
       "Transport:RTP/AVP;unicast;client_port=7000-7001;server_port=" +
           std::to_string(h.udp1) + "-" + std::to_string(h.udp2) + "\r\n\r\n",
       false},
      {false, "RTSP/1.0 401 FAILED\r\nCSeq: 1\r\n\r\n", true},
  };
  std::vector<std::unique_ptr<Client>> kept;
  for (const Case& c : cases) {
    auto client = std::make_unique<Client>(h.rtspPort);
    client->SendText(device);
    Message m;
    ASSERT_TRUE(h.WaitFor(KRM_ADMISSION, &m, 5000));
    ASSERT_EQ(m.length, 292);
    ASSERT_EQ(m.data.size(), 292u);
    EXPECT_EQ(RecordText(m, 4, 32), "127.0.0.1");
    EXPECT_EQ(RecordText(m, 36, 256), "ID: handset-1\r\n\r\n");
    EXPECT_EQ(client->Reply(300), "");  // the answer waits for the verdict
    h.server->SendMsgToMe(KRM_ADMISSION, 0, nullptr, int(RecordWord(m)), c.admit ? 1 : 0);
    EXPECT_EQ(client->Reply(), Substitute(c.reply, h.session->sessionNumber));
    EXPECT_EQ(client->Closed(c.closes ? 3000 : 300), c.closes);
    kept.push_back(std::move(client));
  }
  // The admitted device registers: the first 8 bytes come back, or all of
  // a shorter datagram.
  Udp udp;
  EXPECT_EQ(udp.Exchange(h.udp1, "0123456789abcdef"), "01234567");
  EXPECT_EQ(udp.Exchange(h.udp1, "vwxyz"), "vwxyz");
  // Silent past the limit: dropped by the monitor, the host told why.
  Message m;
  ASSERT_TRUE(h.WaitFor(KRM_CLIENT_NOTICE, &m, 6000));
  EXPECT_EQ(RecordWord(m), 2u);
  EXPECT_EQ(RecordText(m, 4, 32), "127.0.0.1");
  EXPECT_TRUE(kept[0]->Closed());
  EXPECT_EQ(h.Request(KRM_STOP), 0);
}

// Framed clients held by the low byte are offered to the host as devices
// are; the verdict answers the held SETUP.
TEST(Server, HeldFramedClientsAreAdmittedByTheHost) {
  SessionSetup setup;
  setup.product = {4, 1, 2, 3, 0x0001};
  setup.videoConfig = TheClip().config;
  Host h(setup);
  ASSERT_EQ(h.Request(KRM_PRIME), 0);
  const std::string url = "rtsp://127.0.0.1/live";
  const std::string setupText =
      Request("SETUP", url, 1, "Transport: RTP/AVP;unicast;client_port=7000-7001\r\nID: player-1\r\n");
  const std::string port = std::to_string(h.rtspPort);
  const struct {
    bool admit;
    std::string reply;
  } cases[] = {
      {true, "RTSP/1.0 200 OK\r\nCSeq: 1\r\nSession: {S}\r\nTransport: RTP/AVP;unicast;client_port=7000-7001;server_port=" +
                 port + "-" + port + "\r\n\r\n"},
      {false, "RTSP/1.0 401 FAILED\r\nCSeq: 1\r\n\r\n"},
  };
  for (const auto& c : cases) {
    Client client(h.rtspPort);
    client.SendText(setupText);
    Message m;
    ASSERT_TRUE(h.WaitFor(KRM_ADMISSION, &m, 5000));
    EXPECT_EQ(RecordText(m, 4, 32), "127.0.0.1");
    EXPECT_EQ(RecordText(m, 36, 256), "ID: player-1\r\n\r\n");
    EXPECT_EQ(client.Reply(300), "");  // held for the verdict
    h.server->SendMsgToMe(KRM_ADMISSION, 0, nullptr, int(RecordWord(m)), c.admit ? 1 : 0);
    EXPECT_EQ(client.Reply(), Substitute(c.reply, h.session->sessionNumber));
    if (c.admit) {
      client.SendText(Request("PLAY", url, 2, "Session: " + std::to_string(h.session->sessionNumber) + "\r\n"));
      EXPECT_EQ(client.Reply().substr(0, 15), "RTSP/1.0 200 OK") << "the admitted client plays";
    } else {
      EXPECT_TRUE(client.Closed());
    }
  }
  EXPECT_EQ(h.Request(KRM_STOP), 0);
}

// Stop sends every client its end notice: a device client through the TCP
// sender, a framed one through the UDP/RTP sender.
TEST(Server, StopSendsEveryClientItsEndNotice) {
  SessionSetup setup;
  setup.product = {4, 1, 2, 3, 0};  // both kinds, no verdicts
  setup.outputMask = 3;
  setup.videoConfig = TheClip().config;
  Host h(setup);
  ASSERT_EQ(h.Request(KRM_PRIME), 0);
  const std::string url = "rtsp://127.0.0.1/live";
  Client device(h.rtspPort), framed(h.rtspPort);
  device.SendText(Request("SETUP", url, 1, "Transport: RTP/AVP;unicast;client_port=7000-7001\r\nDevice: phone\r\n"));
  EXPECT_NE(device.Reply().find("Max_packet_size: 1024"), std::string::npos);
  ASSERT_NE(SetupAndPlay(framed, h).find("Session:"), std::string::npos);
  ASSERT_EQ(h.Request(KRM_STOP), 0);
  const std::string notice = "END_OF_STREAM " + url + " RTSP/1.0\r\nCSeq: 0\r\nSession: " +
                             std::to_string(h.session->sessionNumber) + "\r\n\r\n";
  EXPECT_EQ(device.Reply(), notice);
  EXPECT_EQ(framed.Reply(), notice);
  EXPECT_TRUE(device.Closed());
  EXPECT_TRUE(framed.Closed());
}

}  // namespace
