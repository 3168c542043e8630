// Every audio sample of an ffmpeg-made file that ffmpeg presents comes out of
// the file source in order, in groups, with the bytes, sizes and times
// ffprobe reads: the priming packet ahead of the edit is passed over.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "file_source.h"
#include "packet_list.h"
#include "source_test_support.h"

using namespace source_test;

namespace {

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

TEST(FileSourcePeer, AacGroupsHoldFfprobesPackets) {
  if (!Shell("command -v ffmpeg >/dev/null 2>&1")) GTEST_SKIP() << "ffmpeg is not installed";
  const auto dir = ScratchDir();
  const std::string clip = (dir / "peer.mp4").string(), list = (dir / "packets.txt").string();
  ASSERT_TRUE(Shell("ffmpeg -v error -y -f lavfi -i sine=frequency=300:sample_rate=16000 -t 7 -c:a aac -b:a 24k " +
                  clip));
  ASSERT_TRUE(Shell("ffprobe -v error -select_streams a -show_entries packet=pts,size,data_hash "
                  "-show_data_hash adler32 -of default=nw=1 " + clip + " > " + list));
  std::ifstream in(list);
  const std::vector<Packet> packets = ParsePackets(in);
  ASSERT_GT(packets.size(), 100u);

  RecordingHost host;
  FileSource source(nullptr, &host);
  ASSERT_EQ(source.Open((dir / "peer.mp4").u16string().c_str(), nullptr), 0u);
  int32_t count = 0;
  TrackEntry* tracks = source.GetTrackList(&count);
  ASSERT_EQ(count, 1);
  source.SelectTrack(tracks[0].trackId);
  ASSERT_EQ(source.SetAudioTrack(tracks[0].trackId), 16000u);
  ASSERT_EQ(source.SetPlayRange(0, kPlayToEnd), 0u);
  std::vector<uint8_t> buffer(11 + 10 * source.GetMaxAudioFrameSize());
  // ffmpeg's priming is whole packets, before its edit's start (time 0).
  size_t first = 0;
  while (first < packets.size() && packets[first].pts < 0) ++first;
  ASSERT_EQ(first, 1u);
  size_t next = first;
  uint32_t status, ts = 0, length = 0;
  while ((status = source.GetAudioFrame(buffer.data(), uint32_t(buffer.size()), 0, &ts, &length)) == kFrameDelivered) {
    const uint32_t n = buffer[0];
    ASSERT_GE(n, 1u);
    ASSERT_LE(next + n, packets.size());
    // ffprobe shows the times after the edit list, as the source does.
    EXPECT_EQ(int64_t(ts), packets[next].pts) << next;
    uint32_t at = 1 + n, total = 1 + n;
    for (uint32_t i = 0; i < n; ++i, ++next) {
      const Packet& p = packets[next];
      ASSERT_LE(at + p.size, length);
      EXPECT_EQ(Adler32(buffer.data() + at, p.size), p.adler) << "packet " << next;
      at += p.size;
      total += p.size;
    }
    EXPECT_EQ(total, length);
  }
  EXPECT_EQ(status, kFrameEndOfMedia);
  // Samples are played up to the movie's duration, which ends with the last.
  size_t inDuration = 0;
  for (size_t i = first; i < packets.size(); ++i)
    if (packets[i].pts * 1000 / 16000 <= int64_t(source.GetDuration())) ++inDuration;
  EXPECT_EQ(packets.size() - first, inDuration);
  EXPECT_EQ(next, first + inDuration);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

namespace {

// A clip of ffmpeg's whose sound jumps in its time stamps after the given
// packets (a timestamp filter adds each jump to every packet after it).
struct Jumps {
  const char* name;
  bool amr;
  uint32_t rate;  // AAC's; AMR is 8000
  // Packets after which the times jump, and by how many ms: drawn where 0.
  std::vector<std::pair<int, int>> jumps;
};

// The timestamp filter's expression: each jump added from the packet after it.
std::string JumpExpression(const std::vector<std::pair<int, int>>& jumps) {
  std::string add;
  for (const auto& j : jumps)
    add += "+if(gte(N\\," + std::to_string(j.first + 1) + ")\\," + std::to_string(j.second / 1000.0) + "/TB\\,0)";
  return "setts=ts=PTS" + add;
}

}  // namespace

// The groups the audio path gets follow the sound's time stamps: every
// packet ffprobe lists comes out, in order and whole, and within a group
// each one's time is the group's first plus its place times a frame's step
// (within 10 ms), so the sound after a jump of 10 ms or more starts a group
// of its own, wherever the jump falls among the groups of ten (after a
// group's first, in its middle, before its last, between two; two in a
// row). AAC at 8-48 kHz and AMR in
// 3GP; the places and lengths of two jumps are drawn each run (seed printed,
// FILE_SOURCE_JUMP_SEED repeats it). (A group held the sound on both sides of
// a jump, and the sound after it played early by the jump's length.)
TEST(FileSourcePeer, AGroupEndsWhereTheSoundsTimesJump) {
  if (!Shell("command -v ffmpeg >/dev/null 2>&1")) GTEST_SKIP() << "ffmpeg is not installed";
  const char* given = std::getenv("FILE_SOURCE_JUMP_SEED");
  const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10))
                              : unsigned(std::chrono::steady_clock::now().time_since_epoch().count());
  std::printf("seed %u (FILE_SOURCE_JUMP_SEED=%u repeats it)\n", seed, seed);
  std::mt19937 draw(seed);
  const Jumps cases[] = {
      {"AAC 16 kHz, a jump in a group's middle", false, 16000, {{14, 400}}},
      {"AAC 48 kHz, a jump before a group's last", false, 48000, {{9, 250}}},
      {"AAC 8 kHz, a jump after a group's first", false, 8000, {{1, 120}}},
      {"AAC 12 kHz, a jump between two groups", false, 12000, {{10, 150}}},
      {"AAC 44.1 kHz, two jumps in a row", false, 44100, {{12, 300}, {13, 40}}},
      {"AAC 22.05 kHz, a jump under 10 ms", false, 22050, {{5, 4}}},
      {"AMR, a jump in a group's middle", true, 8000, {{23, 500}}},
      {"AMR, two jumps in a row", true, 8000, {{7, 60}, {8, 200}}},
      {"AAC at a drawn rate, two drawn jumps", false, 0, {{0, 0}, {0, 0}}},
      {"AMR, two drawn jumps", true, 8000, {{0, 0}, {0, 0}}},
  };
  const uint32_t rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  const auto dir = ScratchDir();
  for (Jumps c : cases) {
    if (c.rate == 0) c.rate = rates[std::uniform_int_distribution<size_t>(0, std::size(rates) - 1)(draw)];
    int after = 0;
    for (auto& j : c.jumps) {
      if (j.second != 0) continue;
      after = std::uniform_int_distribution<int>(after + 1, after + 14)(draw);
      j = {after, std::uniform_int_distribution<int>(10, 700)(draw)};
    }
    std::string text = std::string(c.name) + " (" + std::to_string(c.rate) + " Hz; after packet:ms";
    for (const auto& j : c.jumps) text += " " + std::to_string(j.first) + ":" + std::to_string(j.second);
    text += ")";
    SCOPED_TRACE(text);
    std::printf("%s\n", text.c_str());
    const std::string base = (dir / "jumps").string(), clip = base + (c.amr ? ".3gp" : ".mp4");
    std::string input;
    if (c.amr) {
      // Storage frames of mode 7 (a header byte and 31 bytes), 2 s of them:
      // copied as they are, never coded or decoded.
      std::ofstream amr(base + ".amr", std::ios::binary);
      amr << "#!AMR\n";
      std::mt19937 bytes(seed);
      for (int i = 0; i < 100; ++i) {
        amr.put(char(0x3C));
        for (int b = 0; b < 31; ++b) amr.put(char(bytes() & 0xFF));
      }
      amr.close();
      input = "-i " + base + ".amr -c:a copy -f 3gp";
    } else {
      input = "-f lavfi -i sine=frequency=300:sample_rate=" + std::to_string(c.rate) +
              " -t 6 -c:a aac -b:a 24k -f mp4";
    }
    ASSERT_TRUE(Shell("ffmpeg -v error -y " + input + " -bsf:a \"" + JumpExpression(c.jumps) + "\" " + clip));
    const std::string list = base + ".packets";
    ASSERT_TRUE(Shell("ffprobe -v error -select_streams a -show_entries packet=pts,size,data_hash "
                      "-show_data_hash adler32 -of default=nw=1 " + clip + " > " + list));
    std::ifstream in(list);
    const std::vector<Packet> packets = ParsePackets(in);
    ASSERT_GT(packets.size(), 40u);

    RecordingHost host;
    FileSource source(nullptr, &host);
    ASSERT_EQ(source.Open(std::filesystem::path(clip).u16string().c_str(), nullptr), 0u);
    int32_t count = 0;
    TrackEntry* tracks = source.GetTrackList(&count);
    ASSERT_EQ(count, 1);
    source.SelectTrack(tracks[0].trackId);
    const uint32_t units = source.SetAudioTrack(tracks[0].trackId);
    ASSERT_EQ(units, c.rate);
    ASSERT_EQ(source.SetPlayRange(0, kPlayToEnd), 0u);
    const int64_t step = c.amr ? units / 50 : 1024, off = int64_t(units) / 100;
    std::vector<uint8_t> buffer(11 + 10 * source.GetMaxAudioFrameSize());
    size_t next = 0;
    while (next < packets.size() && packets[next].pts < 0) ++next;  // AAC's priming, before the edit
    std::vector<size_t> starts;
    uint32_t status, ts = 0, length = 0;
    while ((status = source.GetAudioFrame(buffer.data(), uint32_t(buffer.size()), 0, &ts, &length)) ==
           kFrameDelivered) {
      const uint32_t n = buffer[0];
      ASSERT_GE(n, 1u);
      ASSERT_LE(next + n, packets.size());
      EXPECT_EQ(int64_t(ts), packets[next].pts) << "packet " << next;
      starts.push_back(next);
      uint32_t at = 1 + n;
      for (uint32_t i = 0; i < n; ++i, ++next) {
        const Packet& p = packets[next];
        // AMR's group holds the frames' speech bits, their headers up front.
        const uint32_t bytes = c.amr ? p.size - 1 : p.size;
        ASSERT_LE(at + bytes, length);
        if (!c.amr) {
          EXPECT_EQ(Adler32(buffer.data() + at, bytes), p.adler) << "packet " << next;
        }
        at += bytes;
        const int64_t drift = p.pts - (packets[starts.back()].pts + int64_t(i) * step);
        EXPECT_LT(std::abs(drift), off) << "packet " << next << " sounds " << drift * 1000 / int64_t(units)
                                        << " ms off its place in the group from packet " << starts.back();
      }
      EXPECT_EQ(at, length);
    }
    EXPECT_EQ(status, kFrameEndOfMedia);
    EXPECT_EQ(next, packets.size()) << "packets left unread";
    // Where the times jump by 10 ms or more, a group starts.
    size_t first = 0;
    while (first < packets.size() && packets[first].pts < 0) ++first;
    for (size_t k = first + 1; k < packets.size(); ++k) {
      if (std::abs(packets[k].pts - packets[k - 1].pts - step) >= off) {
        EXPECT_NE(std::find(starts.begin(), starts.end(), k), starts.end()) << "no group starts at packet " << k;
      }
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
