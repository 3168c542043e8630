#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtp_fixture.h"
#include "streaming/net.h"
#include "streaming/rtp_session.h"
#include "streaming/scheduler.h"

using namespace streaming;
using fixture::Frame;
using fixture::RtpPacket;

namespace {

constexpr int32_t kP = 3;

struct Reception {
  SocketLayer sockets{41000, 41100};
  RtpSession rtp{&sockets};
  Reception(int32_t kind, uint8_t pt, uint32_t clock, uint32_t slots = 0, uint32_t buffer = 1 << 20) {
    sockets.AddEntry(kP);
    rtp.AddRecord(kP, buffer, 1000, 5000);
    rtp.SetTrackKind(kP, 0, kind, pt, 65536);
    rtp.SetClockRate(kP, 0, clock);
    if (slots) rtp.SetSlots(kP, 0, slots, 0, false);
    rtp.SetSlotArray(kP, 0);
  }
  int32_t Feed(const std::vector<uint8_t>& bytes) {
    return rtp.ReceiveRtp(kP, 0, bytes.data(), uint32_t(bytes.size()));
  }
  // Every frame that can be had now, with its result code.
  std::vector<std::pair<int32_t, Frame>> Drain() {
    std::vector<std::pair<int32_t, Frame>> out;
    std::vector<uint8_t> buf(65536);
    for (;;) {
      uint32_t len = uint32_t(buf.size()), time;
      int32_t r = rtp.GetFrame(kP, 0, buf.data(), len, time);
      if (r == kRtpNoFrame || r == kRtpEnded) break;
      out.emplace_back(r, Frame(buf.begin(), buf.begin() + len));
    }
    return out;
  }
  const TrackState& Track() {
    const TrackState* t;
    rtp.ReadTrack(kP, 0, t);
    return *t;
  }
};

std::vector<uint8_t> packet(uint16_t seq, uint32_t ts, uint32_t payloadBytes, uint8_t pt = 96, bool marker = true,
                            uint32_t ssrc = 0x1234) {
  std::vector<uint8_t> p(12 + payloadBytes, 0x55);
  p[0] = 0x80;
  p[1] = uint8_t((marker ? 0x80 : 0) | pt);
  p[2] = uint8_t(seq >> 8);
  p[3] = uint8_t(seq);
  for (int i = 0; i < 4; ++i) {
    p[4 + i] = uint8_t(ts >> (24 - 8 * i));
    p[8 + i] = uint8_t(ssrc >> (24 - 8 * i));
  }
  return p;
}

// An MPEG-4 packet holding one whole VOP.
std::vector<uint8_t> vopPacket(uint16_t seq, uint32_t ts) {
  auto p = packet(seq, ts, 8);
  const uint8_t vop[] = {0, 0, 1, 0xB6, uint8_t(seq), uint8_t(seq >> 8), 7, 7};
  std::memcpy(p.data() + 12, vop, 8);
  return p;
}

std::vector<std::vector<uint8_t>> bytesOf(const std::vector<RtpPacket>& packets) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& p : packets) out.push_back(p.bytes);
  return out;
}

struct ClockFixture : ::testing::Test {
  void SetUp() override { CreateStreamClock(); }
  void TearDown() override { DestroyStreamClock(); }
};
using RtpReception = ClockFixture;

}  // namespace

// GStreamer's packets are filed, ordered and read out as the source frames,
// also when they arrive reordered or twice.
TEST_F(RtpReception, GStreamerPacketsComeOutAsTheSourceFrames) {
  struct Case {
    const char* packets;
    int32_t kind;
    uint8_t pt;
    std::vector<Frame> source;
  } cases[] = {
      {"rtp_mp4v.bin", kPayloadMpeg4, 96, fixture::Mpeg4Frames(fixture::ReadFile("src.m4v"))},
      {"rtp_h263.bin", kPayloadH263, 97, fixture::H263Frames(fixture::ReadFile("src.h263"))},
  };
  for (auto& c : cases) {
    const auto packets = bytesOf(fixture::ReadPackets(c.packets));
    for (int variant = 0; variant < 3; ++variant) {
      Reception rx(c.kind, c.pt, 90000);
      std::vector<std::vector<uint8_t>> order = packets;
      if (variant == 1) {
        for (size_t i = 1; i + 1 < order.size(); i += 2) std::swap(order[i], order[i + 1]);
      }
      for (size_t i = 0; i < order.size(); ++i) {
        if (i == 0 || variant != 1) {
          EXPECT_EQ(rx.Feed(order[i]), kResultDone) << c.packets << " " << i;
        } else {
          rx.Feed(order[i]);
        }
        if (variant == 2) {
          EXPECT_EQ(rx.Feed(order[i]), kRtpRejected);  // the duplicate
        }
      }
      auto frames = rx.Drain();
      ASSERT_EQ(frames.size(), c.source.size()) << c.packets << " variant " << variant;
      for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].first, kResultDone) << i;
        EXPECT_EQ(frames[i].second, c.source[i]) << c.packets << " frame " << i;
      }
      EXPECT_EQ(rx.Track().queued, 0u);
    }
  }
}

TEST_F(RtpReception, AmrPacketsCarryTheirTables) {
  Reception rx(kPayloadAmr, 98, 8000);
  for (const auto& p : fixture::ReadPackets("rtp_amr.bin")) ASSERT_EQ(rx.Feed(p.bytes), kResultDone);
  const std::string src = fixture::ReadFile("src.amr");
  std::string speech;
  static const uint8_t kBytes[] = {12, 13, 15, 17, 19, 20, 26, 31};
  uint32_t frames = 0;
  for (size_t i = 6; i < src.size(); i += 1 + kBytes[(uint8_t(src[i]) >> 3) & 7], ++frames)
    speech += src.substr(i + 1, kBytes[(uint8_t(src[i]) >> 3) & 7]);
  std::string got;
  uint32_t gotFrames = 0;
  for (auto& f : rx.Drain()) {
    ASSERT_EQ(f.first, kResultDone);
    gotFrames += f.second[0];
    got.append(f.second.begin() + 1 + f.second[0], f.second.end());
  }
  EXPECT_EQ(gotFrames, frames);
  EXPECT_EQ(got, speech);
}

TEST_F(RtpReception, LossIsFlaggedAndCounted) {
  auto packets = bytesOf(fixture::ReadPackets("rtp_mp4v.bin"));
  const auto source = fixture::Mpeg4Frames(fixture::ReadFile("src.m4v"));
  Reception rx(kPayloadMpeg4, 96, 90000);
  // Drop a packet inside the first (multi-packet) frame.
  for (size_t i = 0; i < packets.size(); ++i) {
    if (i != 3) rx.Feed(packets[i]);
  }
  EXPECT_EQ(rx.rtp.GetLossPercent(kP, 0), 1);  // 1 of 94
  auto frames = rx.Drain();
  ASSERT_EQ(frames.size(), source.size());
  EXPECT_EQ(frames[0].first, kRtpLostData);
  EXPECT_NE(frames[0].second, source[0]);
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].first, kResultDone) << i;
    EXPECT_EQ(frames[i].second, source[i]) << i;
  }
  EXPECT_EQ(rx.Track().cumulativeLost, 1);
  EXPECT_EQ(rx.Track().skipped, 1u);
}

TEST_F(RtpReception, DatagramsThatAreRefused) {
  Reception rx(kPayloadMpeg4, 96, 90000);
  auto ok = vopPacket(10, 0);
  EXPECT_EQ(rx.Feed(std::vector<uint8_t>(ok.begin(), ok.begin() + 12)), kRtpRejected);  // 12 bytes
  auto padded = vopPacket(10, 0);
  padded[0] |= 0x20;
  padded.back() = 200;  // padding beyond the packet
  EXPECT_EQ(rx.Feed(padded), kRtpRejected);
  padded.back() = 0;  // a padding bit with no padding
  EXPECT_EQ(rx.Feed(padded), kRtpRejected);
  EXPECT_EQ(rx.Feed(packet(10, 0, 8, 97)), kRtpRejected);  // payload type
  EXPECT_EQ(rx.Feed(ok), kResultDone);
  EXPECT_EQ(rx.Feed(packet(11, 0, 8, 96, true, 0x9999)), kRtpRejected);  // another source
  padded = vopPacket(11, 3000);
  padded[0] |= 0x20;
  padded.back() = 2;
  EXPECT_EQ(rx.Feed(padded), kResultDone);
  auto frames = rx.Drain();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].second.size(), 6u);  // the padding is not payload
}

TEST_F(RtpReception, SequenceWrapAndStalledReader) {
  Reception rx(kPayloadMpeg4, 96, 90000);
  ASSERT_EQ(rx.Feed(vopPacket(65535, 0)), kResultDone);
  ASSERT_EQ(rx.Feed(vopPacket(3, 3000)), kResultDone);
  EXPECT_EQ(rx.Track().highest, 65539u);
  EXPECT_EQ(rx.Feed(vopPacket(65534, 0)), kRtpRejected);  // behind the read position

  Reception nowrap(kPayloadMpeg4, 96, 90000);
  nowrap.Feed(vopPacket(60000, 0));
  nowrap.Feed(vopPacket(1999, 3000));
  EXPECT_EQ(nowrap.Track().highest, 60000u);  // 1999 is below the base: refused

  // 1024 slots, nobody reading: the slots grow, and all are held while the
  // buffer's bytes hold them.
  Reception stalled(kPayloadMpeg4, 96, 90000);
  for (uint16_t s = 0; s < 1100; ++s) ASSERT_EQ(stalled.Feed(vopPacket(s, s * 3000u)), kResultDone);
  EXPECT_EQ(stalled.Track().readPosition, 0u);
  EXPECT_EQ(stalled.Track().queued, 1100u);
  EXPECT_EQ(stalled.Drain().size(), 1100u);
}

// A speech track of 256 slots (5.12 s) whose reader falls further behind
// than that (a sound device that stalled under load, a pause the server took
// its time to answer): every frame is read in its turn, also the one being
// read when the slots grow. The oldest were dropped unread: a stream paused
// and played on a loaded machine lost speech frames (1 to 54 of 600).
TEST_F(RtpReception, AReaderBehindByMoreThanTheSlotsLosesNothingTheBufferHolds) {
  // Two 12.2 kbit/s frames a packet, each frame's first byte its number.
  auto speech = [](uint16_t seq) {
    auto p = packet(seq, seq * 320u, 3 + 2 * 31, 97);
    p[12] = 0xF0;
    p[13] = 0xBC;
    p[14] = 0x3C;
    p[15] = uint8_t(2 * seq);
    p[15 + 31] = uint8_t(2 * seq + 1);
    return p;
  };
  for (const uint16_t readFirst : {0, 3}) {
    SCOPED_TRACE(readFirst);
    Reception rx(kPayloadAmr, 97, 8000, 256);
    uint16_t seq = 500;
    std::vector<uint8_t> buf(4096);
    std::vector<uint8_t> numbers;
    auto read = [&](size_t frames) {
      for (size_t i = 0; i < frames; ++i) {
        uint32_t len = uint32_t(buf.size()), time;
        const int32_t r = rx.rtp.GetFrame(kP, 0, buf.data(), len, time);
        if (r == kRtpNoFrame) return;
        ASSERT_EQ(r, kResultDone);
        for (uint32_t k = 0; k < buf[0]; ++k) numbers.push_back(buf[1 + buf[0] + 31 * k]);
      }
    };
    for (; seq < 500 + 10; ++seq) ASSERT_EQ(rx.Feed(speech(seq)), kResultDone);
    // Part of the way into the packets (a packet's frames may be read one
    // at a time).
    read(readFirst);
    for (; seq < 500 + 300; ++seq) ASSERT_EQ(rx.Feed(speech(seq)), kResultDone);
    read(1000);
    ASSERT_EQ(numbers.size(), 600u);
    for (size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], uint8_t(2 * 500 + i)) << "frame " << i;
    EXPECT_GE(rx.Track().slotCount, 300u);
    EXPECT_EQ(rx.Track().skipped, 0u);
  }
}

TEST_F(RtpReception, JumpBeyondTheWindowDropsStaleSlots) {
  Reception rx(kPayloadMpeg4, 96, 90000, 0, 1 << 20);
  for (uint16_t s = 100; s < 110; ++s) rx.Feed(vopPacket(s, s * 3000u));
  ASSERT_EQ(rx.Feed(vopPacket(100 + 5000, 9000000)), kResultDone);
  EXPECT_EQ(rx.Track().readPosition, 5100u - 1023u);
  EXPECT_EQ(rx.Track().queued, 1u);
  auto frames = rx.Drain();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].second[4], uint8_t(5100 & 0xFF));
  // Every byte held was given back.
  rx.Feed(vopPacket(5101, 9003000));
  rx.Drain();
  EXPECT_EQ(rx.rtp.GetLossPercent(kP, 0), 0);
}

TEST_F(RtpReception, EmptyEndedAndBufferedDuration) {
  Reception rx(kPayloadMpeg4, 96, 90000);
  std::vector<uint8_t> buf(100);
  uint32_t len = 100, time;
  EXPECT_EQ(rx.rtp.GetFrame(kP, 0, buf.data(), len, time), kRtpNoFrame);
  EXPECT_EQ(rx.rtp.GetFrame(kP, 5, buf.data(), len, time), kRtpBadTrack);
  EXPECT_EQ(rx.rtp.GetFrame(99, 0, buf.data(), len, time), kResultUnknownPresentation);
  rx.Feed(vopPacket(1, 1000));
  rx.Feed(vopPacket(2, 91000));
  EXPECT_EQ(rx.rtp.GetBufferedDuration(kP, 0), 1000u);
  len = 4;
  EXPECT_EQ(rx.rtp.GetFrame(kP, 0, buf.data(), len, time), kRtpBufferSmall);
  len = 100;
  ASSERT_EQ(rx.rtp.GetFrame(kP, 0, buf.data(), len, time), kResultDone);
  EXPECT_EQ(time, 91000u);
  rx.sockets.SetEnded(kP);
  EXPECT_EQ(rx.rtp.GetFrame(kP, 0, buf.data(), len, time), kRtpEnded);
  EXPECT_EQ(rx.rtp.GetBufferedDuration(kP, 0), 2147483647u);

  Reception audio(kPayloadAmr, 97, 8000);
  std::vector<uint8_t> a = packet(1, 500, 14, 97);
  a[12] = 0xF0;
  a[13] = 0x04;  // one mode-0 frame
  audio.Feed(a);
  a = packet(2, 8500, 14, 97);
  a[12] = 0xF0;
  a[13] = 0x04;
  audio.Feed(a);
  EXPECT_EQ(audio.rtp.GetBufferedDuration(kP, 0), 1000u);
  EXPECT_EQ(audio.rtp.SetClockRate(kP, 0, 0), kResultNone);  // a rate of 0 is refused
}

// The end of the presentation is found from time stamps rebased to its
// start, also when the server begins them just before the 32-bit wrap.
TEST_F(RtpReception, EndOfPresentationWithARandomStart) {
  for (uint32_t start : {0u, 0x12345678u, 0xFFFFF000u}) {
    Reception rx(kPayloadMpeg4, 96, 90000);
    TrackSyncRecord sync;
    sync.hasSeq = true;
    sync.seq = 500;
    sync.hasRtptime = true;
    sync.rtptime = start;
    sync.startPositionMs = 0;
    rx.rtp.ApplyPlayInfo(kP, 0, sync);
    rx.rtp.SetPlaying(kP, 0, 3000, false);
    std::vector<uint8_t> buf(100);
    bool endedEarly = false;
    for (uint16_t k = 0; k < 30; ++k) {  // 100 ms apart: 2.9 s
      rx.Feed(vopPacket(uint16_t(500 + k), start + k * 9000u));
      uint32_t len = 100, time;
      rx.rtp.GetFrame(kP, 0, buf.data(), len, time);
      EXPECT_EQ(time, k * 9000u);
      if (k < 29 && rx.rtp.GetFrame(kP, 0, buf.data(), len, time) != kRtpNoFrame) endedEarly = true;
    }
    EXPECT_FALSE(endedEarly) << start;
    uint32_t len = 100, time;
    EXPECT_EQ(rx.rtp.GetFrame(kP, 0, buf.data(), len, time), kRtpEnded) << start;
  }
}

uint32_t fakeNow = 0;

// The server sends the last second in real time, and a reader that has
// caught up with it must not be told the track has ended before the last
// frame came (it once was, within 1 s of the range's end, and the last
// pictures and speech frames were lost). The track ends as the frame that
// fills the range is read, or, when the frames stop short of the range's
// end, after a second with nothing; another track reaching its end does
// not end this one.
TEST_F(RtpReception, AReaderThatCaughtUpNearTheEndGetsEveryFrame) {
  struct Case {
    int32_t kind;
    uint8_t pt;
    uint32_t rate, step, packetsPerFrame, frames, endMs;
    bool endsAtLastFrame;
  };
  const Case cases[] = {
      {kPayloadMpeg4, 96, 90000, 6000, 3, 45, 3000, true},  // 15 pictures/s
      {kPayloadAmr, 97, 8000, 160, 1, 150, 3000, true},  // 20 ms speech frames
      {kPayloadAmr, 97, 8000, 160, 1, 150, 3001, true},  // a range rounded up to the ms
      {kPayloadMpeg4, 96, 90000, 6000, 1, 40, 3000, false},  // pictures end 0.4 s early
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind * 10000 + c.frames);
    fakeNow = 5000;
    Reception rx(c.kind, c.pt, c.rate);
    // A second track, read up to its first frame, 2.5 s before the end.
    rx.rtp.SetTrackKind(kP, 1, kPayloadAmr, 98, 65536);
    rx.rtp.SetClockRate(kP, 1, 8000);
    rx.rtp.SetSlotArray(kP, 1);
    rx.rtp.SetClock([] { return fakeNow; });
    rx.rtp.SetPlaying(kP, 0, c.endMs, false);
    std::vector<uint8_t> speech = packet(0, 4000, 14, 98);
    speech[12] = 0xF0;
    speech[13] = 0x04;
    ASSERT_EQ(rx.rtp.ReceiveRtp(kP, 1, speech.data(), uint32_t(speech.size())), kResultDone);
    std::vector<uint8_t> buf(100);
    uint32_t len = 100, time;
    ASSERT_EQ(rx.rtp.GetFrame(kP, 1, buf.data(), len, time), kResultDone);
    uint16_t seq = 0;
    size_t read = 0;
    bool endedEarly = false;
    for (uint32_t f = 0; f < c.frames; ++f) {
      for (uint32_t k = 0; k < c.packetsPerFrame; ++k) {
        const bool last = k + 1 == c.packetsPerFrame;
        std::vector<uint8_t> p = packet(seq++, f * c.step, 14, c.pt, last);
        if (c.kind == kPayloadAmr) {
          p[12] = 0xF0;
          p[13] = 0x04;  // one mode-0 frame
        } else if (k == 0) {
          const uint8_t vop[] = {0, 0, 1, 0xB6, uint8_t(f), 7};
          std::memcpy(p.data() + 12, vop, sizeof vop);
        }
        ASSERT_EQ(rx.Feed(p), kResultDone);
        for (auto& got : rx.Drain()) read += got.first == kResultDone;
        const bool end = last && f + 1 == c.frames && c.endsAtLastFrame;
        if (!end && rx.rtp.GetFrame(kP, 0, buf.data(), len, time) != kRtpNoFrame) endedEarly = true;
      }
      fakeNow += c.step * 1000 / c.rate;
    }
    EXPECT_FALSE(endedEarly);
    EXPECT_EQ(read, c.frames);
    if (!c.endsAtLastFrame) {
      // Paused, nothing comes and nothing ends: the quiet time counts anew
      // from the resume.
      rx.rtp.SetPaused(kP, true);
      fakeNow += 5000;
      EXPECT_EQ(rx.rtp.GetFrame(kP, 0, buf.data(), len, time), kRtpNoFrame);
      rx.rtp.SetPaused(kP, false);
      fakeNow += 900;
      EXPECT_EQ(rx.rtp.GetFrame(kP, 0, buf.data(), len, time), kRtpNoFrame);
      fakeNow += 100;
    }
    EXPECT_EQ(rx.rtp.GetFrame(kP, 0, buf.data(), len, time), kRtpEnded);
    EXPECT_EQ(rx.rtp.GetBufferedDuration(kP, 0), 2147483647u);
    EXPECT_EQ(rx.rtp.GetFrame(kP, 1, buf.data(), len, time), kRtpNoFrame);
  }
}

// GStreamer describes a clip it cannot measure with an open range
// ("npt=0-") and ends its stream with an RTCP BYE: the BYE of the track's
// source ends the track once what came before it is read, and a new PLAY
// starts it again. A BYE of another source changes nothing.
TEST_F(RtpReception, ByeOfTheSourceEndsTheTrackAfterItsQueue) {
  auto bye = [](uint32_t ssrc) {
    return std::vector<uint8_t>{0x81, 203, 0, 1, uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8),
                                uint8_t(ssrc)};
  };
  Reception rx(kPayloadMpeg4, 96, 90000);
  for (uint16_t s = 0; s < 3; ++s) ASSERT_EQ(rx.Feed(vopPacket(s, s * 3000u)), kResultDone);
  const auto other = bye(0x9999);
  rx.rtp.ReceiveRtcp(kP, 0, other.data(), uint32_t(other.size()));
  EXPECT_EQ(rx.rtp.GetBufferedDuration(kP, 0), 66u);
  const auto own = bye(0x1234);
  rx.rtp.ReceiveRtcp(kP, 0, own.data(), uint32_t(own.size()));
  EXPECT_EQ(rx.rtp.GetBufferedDuration(kP, 0), 2147483647u);
  EXPECT_EQ(rx.Drain().size(), 3u);
  std::vector<uint8_t> buf(100);
  uint32_t len = 100, time;
  EXPECT_EQ(rx.rtp.GetFrame(kP, 0, buf.data(), len, time), kRtpEnded);
  rx.rtp.SetPlaying(kP, 0, 0, false);
  EXPECT_EQ(rx.rtp.GetFrame(kP, 0, buf.data(), len, time), kRtpNoFrame);
}

// After PAUSE the server's PLAY answer names the next packet it sends; a
// resume keeps the packets queued before the pause, and one the server held
// over the pause that comes after the answer; a new range drops them. The
// answer's range and time stamp place the packets from its own on (here
// 17 ms off the earlier ones, as GStreamer's answers were by 13-19 ms); the
// packets numbered before it keep their times.
TEST_F(RtpReception, ResumeKeepsWhatWasQueuedBeforeThePause) {
  struct Case {
    bool resume;
    uint16_t heldFrom;  // packets from here to 14 come after the answer
    size_t frames;
  } cases[] = {{true, 15, 4 + 2}, {false, 15, 2}, {true, 14, 3 + 1 + 2}, {false, 14, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "resume " << c.resume << ", held from " << c.heldFrom);
    Reception rx(kPayloadMpeg4, 96, 90000);
    TrackSyncRecord sync;
    sync.hasSeq = true;
    sync.seq = 10;
    sync.hasRtptime = true;
    sync.rtptime = 0;
    sync.startPositionMs = 0;
    rx.rtp.ApplyPlayInfo(kP, 0, sync);
    for (uint16_t s = 10; s < c.heldFrom; ++s) rx.Feed(vopPacket(s, (s - 10) * 9000u));
    std::vector<uint8_t> buf(100);
    uint32_t len = 100, time;
    ASSERT_EQ(rx.rtp.GetFrame(kP, 0, buf.data(), len, time), kResultDone);
    // Paused after five packets (0.5 s); the server goes on from there.
    sync.seq = 15;
    sync.rtptime = 45000;
    sync.startPositionMs = 517;
    sync.resume = c.resume;
    rx.rtp.ApplyPlayInfo(kP, 0, sync);
    for (uint16_t s = c.heldFrom; s < 17; ++s) rx.Feed(vopPacket(s, (s - 10) * 9000u));
    std::vector<std::pair<uint32_t, uint8_t>> frames;  // time, number
    for (;;) {
      len = uint32_t(buf.size());
      const int32_t r = rx.rtp.GetFrame(kP, 0, buf.data(), len, time);
      if (r == kRtpNoFrame || r == kRtpEnded) break;
      frames.emplace_back(time, buf[4]);
    }
    ASSERT_EQ(frames.size(), c.frames);
    for (size_t i = 0; i < frames.size(); ++i) {
      // The numbers run on across the pause.
      const uint8_t packet = uint8_t(17 - frames.size() + i);
      EXPECT_EQ(frames[i].second, packet);
      const uint32_t expected = packet < 15 ? (packet - 10u) * 9000u : (packet - 15u) * 9000u + 517u * 90u;
      EXPECT_EQ(frames[i].first, expected) << "packet " << int(packet);
    }
  }
}

namespace {
uint32_t g_fakeNow = 0;
uint32_t fakeClock() { return g_fakeNow; }
}  // namespace

// Jitter against the RFC 3550 estimator computed in python.
TEST_F(RtpReception, JitterFollowsTheRfcEstimator) {
  Reception rx(kPayloadAmr, 97, 8000);
  rx.rtp.SetClock(fakeClock);
  std::string arrivals, stamps;
  uint32_t seed = 7;
  for (uint16_t k = 0; k < 200; ++k) {
    seed = seed * 1103515245u + 12345u;
    g_fakeNow = 20u * k + (seed >> 16) % 37;  // 20 ms apart, up to 36 ms late
    std::vector<uint8_t> a = packet(k, 160u * k, 14, 97);
    a[12] = 0xF0;
    a[13] = 0x04;
    ASSERT_EQ(rx.Feed(a), kResultDone);
    arrivals += std::to_string(g_fakeNow) + ",";
    stamps += std::to_string(160u * k) + ",";
  }
#ifdef _WIN32
  EXPECT_GT(rx.Track().jitterRounded, 0u);
#else
  std::string script = "python3 -c \"a=[" + arrivals + "]; t=[" + stamps +
                       "]; j=0.0; last=None\nfor x,y in zip(a,t):\n s=x*8-y\n if last is not None: "
                       "j+= (abs(s-last)-j)/16\n last=s\nprint(int(j+0.5))\"";
  FILE* p = popen(script.c_str(), "r");
  ASSERT_NE(p, nullptr);
  unsigned expected = 0;
  ASSERT_EQ(fscanf(p, "%u", &expected), 1);
  pclose(p);
  EXPECT_EQ(rx.Track().jitterRounded, expected);
#endif
}

// Sender reports arrive; receiver reports leave for the server's RTCP port.
TEST_F(RtpReception, ReportsGoToTheServer) {
  ASSERT_TRUE(net::Startup());
  Reception rx(kPayloadMpeg4, 96, 90000);
  uint16_t port;
  ASSERT_EQ(rx.sockets.OpenRtpSocket(kP, 0, port), kResultDone);
  uint32_t lo;
  net::Resolve("127.0.0.1", lo);
  rx.sockets.SetServerAddress(kP, lo);
  // The server's RTCP port is one the system gives.
  net::Socket server = net::OpenUdp();
  ASSERT_TRUE(net::Bind(server, 0));
  const uint16_t rtcp = net::LocalPort(server);
  ASSERT_NE(rtcp, 0);
  rx.sockets.SetServerPorts(kP, 0, uint16_t(rtcp - 1), rtcp);
  const std::string sr = fixture::ReadFile("gst_sender_report.bin");
  ASSERT_EQ(rx.rtp.ReceiveRtcp(kP, 0, reinterpret_cast<const uint8_t*>(sr.data()), uint32_t(sr.size())),
            kResultDone);
  rx.rtp.SetPlaying(kP, 0, 0, true);
  rx.Feed(vopPacket(7, 0));
  rx.rtp.RequestReportNow(kP);
  ASSERT_EQ(rx.rtp.Run(), kResultDone);
  bool readable;
  ASSERT_EQ(net::SelectReadable(&server, 1, 2000000, &readable), 1);
  uint8_t b[600];
  net::Result r;
  const int32_t n = net::RecvFrom(server, b, sizeof b, r);
  ASSERT_GT(n, 0);
  uint32_t count;
  int32_t kinds[31];
  RtcpPacketRef packets[31];
  ASSERT_EQ(SplitRtcpCompound(b, uint32_t(n), 31, count, kinds, packets), kRtcpParsed);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(kinds[0], kRtcpReceiverReport);
  EXPECT_EQ(kinds[1], kRtcpSourceDescription);
  EXPECT_EQ(kinds[2], kRtcpKrss);
  EXPECT_EQ(packets[2].length, 56u);
  // The block: source SSRC, highest sequence 7, LSR the middle of the SR's NTP time.
  const uint8_t* blk = packets[0].data + 8;
  EXPECT_EQ(blk[3], 0x34);
  EXPECT_EQ(blk[11], 7);
  EXPECT_EQ(blk[16], 0xCC);
  EXPECT_EQ(blk[17], 0xDD);
  EXPECT_EQ(blk[18], 0x00);
  EXPECT_EQ(blk[19], 0x11);
  net::Close(server);
  net::Cleanup();
}

// The media data task reads the sockets; a datagram too large for a packet
// is dropped, not filed cut.
TEST_F(RtpReception, MediaDataTaskFilesDatagramsFromTheSocket) {
  ASSERT_TRUE(net::Startup());
  Reception rx(kPayloadMpeg4, 96, 90000);
  uint16_t port;
  ASSERT_EQ(rx.sockets.OpenRtpSocket(kP, 0, port), kResultDone);
  rx.sockets.EnableReceive(kP, 0);
  int tooLarge = 0;
  rx.rtp.SetTooLargeCallback([](void* c) { ++*static_cast<int*>(c); }, &tooLarge);
  MediaDataTask task(nullptr, &rx.rtp, &rx.sockets);
  net::Socket sender = net::OpenUdp();
  uint32_t lo;
  net::Resolve("127.0.0.1", lo);
  net::Result r;
  auto big = vopPacket(1, 0);
  big.resize(5000, 0x11);
  net::SendTo(sender, big.data(), uint32_t(big.size()), lo, port, r);
  for (uint16_t s = 2; s < 6; ++s) {
    auto p = vopPacket(s, s * 3000u);
    net::SendTo(sender, p.data(), uint32_t(p.size()), lo, port, r);
  }
  for (int i = 0; i < 200 && rx.Track().received < 4; ++i) task.Run();
  EXPECT_EQ(rx.Track().received, 4u);
  EXPECT_EQ(tooLarge, 1);
  EXPECT_EQ(rx.Drain().size(), 4u);
  net::Close(sender);
  net::Cleanup();
}

namespace {
// A whole VOP of about 1 kB whose bytes 4 and 5 carry its number.
std::vector<uint8_t> largeVop(uint16_t seq) {
  auto p = packet(seq, seq * 3600u, 1000);
  const uint8_t vop[] = {0, 0, 1, 0xB6, uint8_t(seq), uint8_t(seq >> 8)};
  std::memcpy(p.data() + 12, vop, sizeof vop);
  return p;
}

// A reception with its RTP socket read by the media data task, and a sender
// on the loopback.
struct LoopbackReception {
  Reception rx;
  MediaDataTask task{nullptr, &rx.rtp, &rx.sockets};
  net::Socket sender = net::OpenUdp();
  uint16_t port = 0;
  explicit LoopbackReception(uint32_t ring = 1 << 20) : rx(kPayloadMpeg4, 96, 90000, 0, ring) {
    EXPECT_EQ(rx.sockets.OpenRtpSocket(kP, 0, port), kResultDone);
    rx.sockets.EnableReceive(kP, 0);
  }
  ~LoopbackReception() { net::Close(sender); }
  void SendTo(uint16_t to, const std::vector<uint8_t>& p) {
    uint32_t lo;
    net::Resolve("127.0.0.1", lo);
    net::Result r;
    ASSERT_EQ(net::SendTo(sender, p.data(), uint32_t(p.size()), lo, to, r), int32_t(p.size()));
  }
  // Packets 1 to count, large VOPs unless another maker is given.
  void Send(uint16_t count, std::vector<uint8_t> (*make)(uint16_t) = largeVop) {
    for (uint16_t s = 1; s <= count; ++s) ASSERT_NO_FATAL_FAILURE(SendTo(port, make(s)));
  }
};

std::vector<uint8_t> smallVop(uint16_t seq) { return vopPacket(seq, seq * 3600u); }
}  // namespace

// A server sends a large picture's packets in one burst (a CIF intra
// picture at 1.5 Mbit/s: 150 packets). Each run of the task is a turn the
// reception thread gets; held up on a loaded machine it gets few, and one
// datagram a turn left the burst in the socket for seconds.
TEST_F(RtpReception, MediaDataTaskFilesABurstInAFewRuns) {
  ASSERT_TRUE(net::Startup());
  {
    LoopbackReception net;
    constexpr uint16_t kBurst = 150;
    ASSERT_NO_FATAL_FAILURE(net.Send(kBurst, smallVop));
    const uint32_t runs = (kBurst + MediaDataTask::kDatagramsPerRun - 1) / MediaDataTask::kDatagramsPerRun;
    for (uint32_t i = 0; i < runs; ++i) net.task.Run();
    EXPECT_EQ(net.rx.Track().received, uint32_t(kBurst)) << "after " << runs << " runs";
    EXPECT_EQ(net.rx.Drain().size(), size_t(kBurst));
  }
  net::Cleanup();
}

// GStreamer's server ends a clip with an RTCP BYE sent after its last RTP
// packet, on the other socket of the pair. Read while the RTP socket still
// held packets, it ended the track there: a player held up during a CIF
// stream's burst read 4 to 6 of its 100 pictures and the rest never came.
// Now every packet sent before the BYE is read before the track ends.
TEST_F(RtpReception, AByeWaitsForThePacketsSentBeforeIt) {
  ASSERT_TRUE(net::Startup());
  {
    LoopbackReception net;
    uint16_t rtcpPort;
    ASSERT_EQ(net.rx.sockets.GetRtcpPort(kP, 0, rtcpPort), kResultDone);
    constexpr uint16_t kSent = 200;
    ASSERT_NO_FATAL_FAILURE(net.Send(kSent, smallVop));
    ASSERT_NO_FATAL_FAILURE(net.SendTo(rtcpPort, {0x81, 203, 0, 1, 0, 0, 0x12, 0x34}));
    // The reader takes what each run brought, as the player's reader does.
    size_t frames = 0;
    int32_t last = kRtpNoFrame;
    std::vector<uint8_t> buf(1000);
    for (int run = 0; run < 1000 && last != kRtpEnded; ++run) {
      net.task.Run();
      for (;;) {
        uint32_t len = uint32_t(buf.size()), time;
        last = net.rx.rtp.GetFrame(kP, 0, buf.data(), len, time);
        if (last != kResultDone) break;
        ++frames;
      }
    }
    EXPECT_EQ(last, kRtpEnded) << "the BYE never ended the track";
    EXPECT_EQ(frames, size_t(kSent));
  }
  net::Cleanup();
}

namespace {
uint32_t g_ringNow = 0;

// A 64 kB ring.
struct FloodedRing : LoopbackReception {
  FloodedRing() : LoopbackReception(1 << 16) {}
};
}  // namespace

// A server that sends faster than its reader takes frames (a flood, a
// reader held up on a loaded machine) fills the ring: the task stops reading
// there and the datagrams wait in the system's buffer, so every frame is read
// whole in its turn. Read on into the full ring, they gave up what it held
// (all of it, once the ring was full).
TEST_F(RtpReception, AFullRingLeavesTheDatagramsInTheSocket) {
  ASSERT_TRUE(net::Startup());
  {
    FloodedRing ring;
    EXPECT_TRUE(ring.rx.Drain().empty());  // the reader is there, nothing came yet
    constexpr uint16_t kSent = 150;  // 150 kB
    ASSERT_NO_FATAL_FAILURE(ring.Send(kSent));
    for (int run = 0; run < 100; ++run) ring.task.Run();  // nobody reads meanwhile
    EXPECT_LT(ring.rx.Track().received, uint32_t(kSent)) << "the ring took the whole flood";
    std::vector<uint16_t> numbers;
    int damaged = 0;
    for (int run = 0; run < 400 && numbers.size() < kSent; ++run) {
      for (const auto& f : ring.rx.Drain()) {
        if (f.first != kResultDone || f.second.size() != 1000) ++damaged;
        if (f.second.size() >= 6) numbers.push_back(uint16_t(f.second[4] | f.second[5] << 8));
      }
      ring.task.Run();
    }
    EXPECT_EQ(damaged, 0);
    ASSERT_EQ(numbers.size(), size_t(kSent));
    for (uint16_t s = 1; s <= kSent; ++s) EXPECT_EQ(numbers[s - 1], s);
  }
  net::Cleanup();
}

// A track whose reader stopped asking for frames (or never asked: a track
// left unread) must not stall the others: the ring gives up its oldest
// packets where new ones go. A paused reader comes back: its ring is held
// however long. So does a preroll's, from PLAY until a reader first asks:
// a stream whose description named less than its rate once filled its ring
// in the preroll, gave up its start and was told 'Insufficient bandwidth'.
TEST_F(RtpReception, AHeldRingIsGivenUpOnlyByAReaderThatStopped) {
  ASSERT_TRUE(net::Startup());
  constexpr uint32_t kIdle = RtpSession::kIdleReaderMs;
  struct Case {
    bool played, read, paused;
    uint32_t waitMs;
    bool readsOn;
  } cases[] = {
      {false, true, false, kIdle - 100, false},
      {false, true, false, kIdle, true},
      {false, false, false, 0, true},
      {false, true, true, 10 * kIdle, false},
      {true, false, false, 10 * kIdle, false},  // the preroll: nobody has read yet
      {true, true, false, kIdle - 100, false},
      {true, true, false, kIdle, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "played " << c.played << " read " << c.read << " paused " << c.paused
                                    << " wait " << c.waitMs);
    FloodedRing ring;
    g_ringNow = 1000;
    ring.rx.rtp.SetClock([] { return g_ringNow; });
    if (c.played) ring.rx.rtp.SetPlaying(kP, 0, 0, false);
    if (c.read) {
      EXPECT_TRUE(ring.rx.Drain().empty());
    }
    if (c.paused) ring.rx.rtp.SetPaused(kP, true);
    constexpr uint16_t kSent = 100;
    ASSERT_NO_FATAL_FAILURE(ring.Send(kSent));
    for (int run = 0; run < 5; ++run) ring.task.Run();
    const uint32_t before = ring.rx.Track().received;
    if (c.read || c.played) {
      EXPECT_LT(before, uint32_t(kSent));
    }
    g_ringNow += c.waitMs;
    for (int run = 0; run < 5; ++run) ring.task.Run();
    const uint32_t after = ring.rx.Track().received;
    if (!c.readsOn) {
      EXPECT_EQ(after, before);
      EXPECT_TRUE(ring.rx.rtp.BufferFull(kP)) << "a held ring is not full";
      // Every packet comes once the reader takes them, in order.
      std::vector<uint16_t> numbers;
      for (int run = 0; run < 400 && numbers.size() < kSent; ++run) {
        for (const auto& f : ring.rx.Drain())
          if (f.first == kResultDone && f.second.size() >= 6) numbers.push_back(uint16_t(f.second[4] | f.second[5] << 8));
        ring.task.Run();
      }
      ASSERT_EQ(numbers.size(), size_t(kSent));
      for (uint16_t s = 1; s <= kSent; ++s) EXPECT_EQ(numbers[s - 1], s);
      continue;
    }
    EXPECT_EQ(after, uint32_t(kSent));
    // Given up by the ring, not lost on the way: the startup's loss rule
    // must not read them as a network too slow for the stream.
    EXPECT_EQ(ring.rx.rtp.GetLossPercent(kP, 0), 0);
    // The newest are read; the oldest, given up, are skipped as lost data.
    const auto frames = ring.rx.Drain();
    ASSERT_FALSE(frames.empty());
    EXPECT_LT(frames.size(), size_t(kSent));
    EXPECT_EQ(frames.front().first, int32_t(kRtpLostData));
    EXPECT_EQ(frames.back().second[4] | frames.back().second[5] << 8, kSent);
  }
  net::Cleanup();
}

// The ring is made for twice the preroll at the described rate: once half
// of it is taken, the preroll has what it was made for, whatever time its
// packets span (the rest is room for the preroll's end).
TEST_F(RtpReception, ARingHalfTakenIsFull) {
  constexpr uint32_t kRing = 1 << 16;
  Reception rx(kPayloadMpeg4, 96, 90000, 0, kRing);
  const uint32_t packetBytes = uint32_t(largeVop(1).size());
  const uint16_t under = uint16_t((kRing / 2 - 1) / packetBytes);
  for (uint16_t s = 1; s <= under; ++s) ASSERT_EQ(rx.Feed(largeVop(s)), kResultDone);
  EXPECT_FALSE(rx.rtp.BufferFull(kP));
  ASSERT_EQ(rx.Feed(largeVop(under + 1)), kResultDone);
  EXPECT_TRUE(rx.rtp.BufferFull(kP));
  rx.Drain();
  EXPECT_FALSE(rx.rtp.BufferFull(kP));
}

// One thread receives while another reads frames (run natively under
// ThreadSanitizer too).
TEST_F(RtpReception, ReceivingWhileReading) {
  auto packets = bytesOf(fixture::ReadPackets("rtp_mp4v.bin"));
  const auto source = fixture::Mpeg4Frames(fixture::ReadFile("src.m4v"));
  Reception rx(kPayloadMpeg4, 96, 90000, 0, 1 << 21);
  std::atomic<bool> fed{false};
  std::thread receiver([&] {
    for (auto& p : packets) rx.Feed(p);
    fed = true;
  });
  std::vector<Frame> got;
  std::vector<uint8_t> buf(65536);
  for (int spin = 0; spin < 2000000 && got.size() < source.size(); ++spin) {
    uint32_t len = uint32_t(buf.size()), time, word;
    rx.rtp.PeekFrame(kP, 0, time, word);
    rx.rtp.GetBufferedDuration(kP, 0);
    int32_t r = rx.rtp.GetFrame(kP, 0, buf.data(), len, time);
    if (r == kResultDone) {
      got.emplace_back(buf.begin(), buf.begin() + len);
    } else if (fed) {
      if (r != kRtpNoFrame) break;
      std::this_thread::yield();
    }
  }
  receiver.join();
  // A frame read while its last packet was still on its way comes out
  // early; every frame read whole equals its source.
  ASSERT_GE(got.size(), 1u);
  size_t equal = 0;
  for (size_t i = 0; i < got.size() && i < source.size(); ++i) equal += got[i] == source[i];
  EXPECT_GT(equal, 0u);
}

// The RTSP connection's bytes go to the client through its receive window;
// a closed connection is a socket failure.
TEST_F(RtpReception, MediaDataTaskFeedsTheRtspConnection) {
#ifdef _WIN32
  GTEST_SKIP() << "the python peer runs in the native build";
#else
  FILE* peer = popen(
      "timeout 10 python3 -c \"import socket,time; s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(1);"
      "print(s.getsockname()[1], flush=True); c,_=s.accept(); c.sendall(b'RTSP/1.0 200 OK\\r\\n\\r\\n');"
      "time.sleep(0.3); c.close()\"",
      "r");
  ASSERT_NE(peer, nullptr);
  int port = 0;
  ASSERT_EQ(fscanf(peer, "%d", &port), 1);
  ASSERT_TRUE(net::Startup());
  SocketLayer sockets;
  RtpSession rtp(&sockets);
  int32_t r = kResultPending;
  for (int i = 0; i < 200 && r == kResultPending; ++i) r = sockets.ConnectTcp(kP, "127.0.0.1", uint16_t(port));
  ASSERT_EQ(r, kResultDone);
  struct Sink : RtspReceiveSink {
    std::string got;
    uint8_t window[64];
    int32_t GetReceiveWindow(int32_t, uint8_t*& w, uint32_t& length) override {
      w = window;
      length = sizeof window;
      return kResultDone;
    }
    void CommitReceived(int32_t, uint32_t bytes) override { got.append(reinterpret_cast<char*>(window), bytes); }
  } sink;
  MediaDataTask task(&sink, &rtp, &sockets);
  int32_t last = kResultDone;
  for (int i = 0; i < 400 && last != kResultSocketFailure; ++i) last = task.Run();
  EXPECT_EQ(sink.got, "RTSP/1.0 200 OK\r\n\r\n");
  EXPECT_EQ(last, kResultSocketFailure);  // the peer closed the connection
  EXPECT_TRUE(sockets.failed());
  std::vector<uint8_t> buf(16);
  uint32_t len = 16, time;
  EXPECT_EQ(rtp.GetFrame(kP, 0, buf.data(), len, time), kResultSocketFailure);
  pclose(peer);
  net::Cleanup();
#endif
}

// Two tracks share one ring of bytes. While one track streams through it,
// the other is not read: with room for both it keeps every packet whole;
// without, what it lost is reported as lost, and no frame it gives holds
// the other track's bytes.
TEST_F(RtpReception, ATrackNotReadKeepsItsPacketsOrLosesThemButNeverReadsForeignBytes) {
  auto vop = [](uint16_t seq, uint32_t bytes, uint8_t fill) {
    auto p = packet(seq, seq * 3000u, bytes);
    const uint8_t start[] = {0, 0, 1, 0xB6};
    std::memcpy(p.data() + 12, start, 4);
    std::memset(p.data() + 16, fill, bytes - 4);
    return p;
  };
  for (const uint32_t ring : {1u << 20, 16384u}) {
    SCOPED_TRACE(ring);
    SocketLayer sockets{41000, 41100};
    RtpSession rtp{&sockets};
    sockets.AddEntry(kP);
    ASSERT_EQ(rtp.AddRecord(kP, ring, 1000, 5000), kResultDone);
    for (uint32_t track = 0; track < 2; ++track) {
      rtp.SetTrackKind(kP, track, kPayloadMpeg4, 96, 65536);
      rtp.SetClockRate(kP, track, 90000);
      rtp.SetSlotArray(kP, track);
    }
    std::vector<Frame> slow;
    for (uint16_t s = 0; s < 4; ++s) {
      const auto p = vop(s, 200, uint8_t(0xA0 + s));
      ASSERT_EQ(rtp.ReceiveRtp(kP, 1, p.data(), uint32_t(p.size())), kResultDone);
      slow.emplace_back(p.begin() + 12, p.end());
    }
    std::vector<uint8_t> buf(65536);
    for (uint16_t s = 0; s < 100; ++s) {
      const auto p = vop(s, 3000, uint8_t(s));
      ASSERT_EQ(rtp.ReceiveRtp(kP, 0, p.data(), uint32_t(p.size())), kResultDone);
      uint32_t len = uint32_t(buf.size()), time;
      while (rtp.GetFrame(kP, 0, buf.data(), len, time) == kResultDone) len = uint32_t(buf.size());
    }
    // One more packet that stays whole.
    const auto last = vop(4, 200, 0xA4);
    ASSERT_EQ(rtp.ReceiveRtp(kP, 1, last.data(), uint32_t(last.size())), kResultDone);
    slow.emplace_back(last.begin() + 12, last.end());
    std::vector<std::pair<int32_t, Frame>> got;
    for (;;) {
      uint32_t len = uint32_t(buf.size()), time;
      const int32_t r = rtp.GetFrame(kP, 1, buf.data(), len, time);
      if (r == kRtpNoFrame || r == kRtpEnded) break;
      got.emplace_back(r, Frame(buf.begin(), buf.begin() + len));
    }
    if (ring == 1u << 20) {
      ASSERT_EQ(got.size(), slow.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, kResultDone) << i;
        EXPECT_EQ(got[i].second, slow[i]) << i;
      }
    } else {
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.front().first, kRtpLostData);
      for (const auto& g : got) EXPECT_NE(std::find(slow.begin(), slow.end(), g.second), slow.end()) << "foreign bytes";
    }
  }
}
