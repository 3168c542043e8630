// The frame's bit allocation around the loops: the side-information
// estimate of a channel pair against the bits the writer writes, the
// loops' own bitrate ("loop-br"), and the header update after the loops,
// with LATM frames around each step of the length field read back by a
// parser of this test's own and decoded by ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "mp4aenc/aaccore.h"
#include "mp4aenc/bitmux.h"
#include "mp4aenc/bitstream.h"
#include "mp4aenc/mp4aenc.h"
#include "mp4aenc/ms_stereo.h"
#include "mp4aenc/param.h"
#include "param_front_end.h"
#include "peer.h"

namespace bit_alloc_test {

constexpr double kPi = 3.14159265358979323846;

std::string Message(ErrorRecord* e) {
  if (!e) return "(none)";
  std::string m = e->message;
  error_free(e);
  return m;
}

struct Mux {
  AacChannelMap map;
  AacBitmux* mux = nullptr;
  explicit Mux(long bitrate, int channels = 2) {
    EXPECT_EQ(aac_channel_map_build(&map, channels, 0), nullptr);
    const AacBitmuxConfig config = {&map, channels, 44100, bitrate, 1024, 1000.0f, 3, 0};
    EXPECT_EQ(Message(aac_bitmux_create(&mux, &config)), "(none)");
  }
  ~Mux() { aac_bitmux_free(mux); }
};

// A channel of silent bands: one section of the zero book per group.
AacChannelResult SilentChannel(int blockType, int commonWindow) {
  AacChannelResult r = {};
  r.blockType = blockType;
  r.commonWindow = commonWindow;
  r.globalGain = 100;
  if (blockType == 2) {
    r.groups = 3;
    r.groupLength[0] = 3, r.groupLength[1] = 1, r.groupLength[2] = 4;
    r.bandsPerWindow = 14;
    r.maxSfb = 12;
    for (int b = 0; b <= 14; ++b) r.bandOffset[b] = 8 * b;
  } else {
    r.groups = 1;
    r.groupLength[0] = 1;
    r.bandsPerWindow = 49;
    r.maxSfb = 40;
    for (int b = 0; b <= 49; ++b) r.bandOffset[b] = 20 * b;
  }
  for (int g = 0; g < r.groups; ++g) {
    r.sectionCount[g] = 1;
    r.section[g][0] = {0, 0, r.maxSfb};
  }
  return r;
}

// The pair's side information as allocated (END aside) equals what the
// writer writes for it: id_syn_ele, tag, common_window, ics_info once with a
// shared window and twice without, ms_mask_present and the mask, and each
// channel's global_gain and three present bits.
TEST(PairSideBits, EstimateEqualsTheWrittenFields) {
  enum Mask { kOff, kOn, kMixed };
  for (int blockType : {0, 2})
    for (int common : {0, 1})
      for (Mask mask : {kOff, kOn, kMixed}) {
        AacChannelResult r = SilentChannel(blockType, common), s = SilentChannel(blockType, common);
        int msUsed[kAacMaxGroupBands] = {};
        for (int g = 0; g < r.groups; ++g)
          for (int b = 0; b < r.maxSfb; ++b) {
            const bool on = mask == kOn || (mask == kMixed && (b + g) % 3 == 0);
            r.jsFlags[g * kPsyMaxBands + b] = on && common ? kJsMs : 0;
            msUsed[g * kPsyMaxBands + b] = on && common;
          }
        Mux m(128000);
        const float pe[2] = {500.0f, 500.0f};
        const int blockTypes[2] = {blockType, blockType}, commonWindow[2] = {common, common};
        const TnsInfo* tns[2] = {};
        const long maskBits[2] = {aac_ms_mask_bits(r.groups, r.maxSfb, msUsed), 0};
        long granted[2];
        ASSERT_EQ(Message(aac_bitmux_allocate(m.mux, pe, blockTypes, tns, 0, granted, nullptr, nullptr, commonWindow,
                                              maskBits)),
                  "(none)");
        const long estimate = aac_bitmux_side_bits(m.mux) - 3;
        const AacChannelResult* both[2] = {&r, &s};
        ASSERT_EQ(Message(aac_bitmux_update(m.mux, both)), "(none)");
        ASSERT_EQ(Message(aac_bitmux_write(m.mux)), "(none)");
        BitBuffer* out = aac_bitmux_buffer(m.mux);
        const long element = long(bitbuf_bit_count(out)) - 3 - aac_bitmux_last_fill_bits(m.mux);
        // Each channel's section data, as its stream without ics_info
        // writes it, less global_gain and the three present bits.
        long sections = 0;
        BitBuffer* scratch = bitbuf_create(1 << 16);
        for (const AacChannelResult* c : both) {
          bitbuf_reset(scratch);
          sections += aac_write_ics(scratch, c, 1) - 11;
        }
        bitbuf_free(scratch);
        const long expectedMask = mask == kMixed && common ? long(r.groups) * r.maxSfb : 0;
        EXPECT_EQ(maskBits[0], expectedMask);
        EXPECT_EQ(estimate, element - sections)
            << "block " << blockType << " common " << common << " mask " << int(mask);
      }
}

// "loop-br" moves the reservoir and the grants to its bitrate; without it
// they follow the stream's.
TEST(LoopBitrate, TheLoopsGrantAtItsRate) {
  auto grants = [](const char* params, long bitrate, long* loopRate) {
    configure_params_line(params);
    Mux m(bitrate, 1);
    *loopRate = aac_bitmux_loop_bitrate(m.mux);
    const float pe[1] = {800.0f};
    const int blockType[1] = {0};
    const TnsInfo* tns[1] = {};
    long granted[1] = {};
    EXPECT_EQ(Message(aac_bitmux_allocate(m.mux, pe, blockType, tns, 0, granted)), "(none)");
    return granted[0];
  };
  long rate = 0;
  const long plain64 = grants("", 64000, &rate);
  EXPECT_EQ(rate, 64000);
  const long plain128 = grants("", 128000, &rate);
  EXPECT_EQ(rate, 128000);
  EXPECT_EQ(grants("-loop-br 64000", 128000, &rate), plain64);
  EXPECT_EQ(rate, 64000);
  EXPECT_NE(plain64, plain128);
  // Out of its range the setting keeps the stream's bitrate.
  EXPECT_EQ(grants("-loop-br 1000001", 128000, &rate), plain128);
  EXPECT_EQ(rate, 128000);
  configure_params({});
}

// A header writer whose size changes at every question: the third change
// fails the frame.
TEST(HeaderUpdate, AWriterWhoseSizeNeverSettlesFails) {
  Mux m(128000, 1);
  const float pe[1] = {500.0f};
  const int blockType[1] = {0};
  const TnsInfo* tns[1] = {};
  long granted[1];
  ASSERT_EQ(Message(aac_bitmux_allocate(m.mux, pe, blockType, tns, 40, granted)), "(none)");
  const AacChannelResult r = SilentChannel(0, 0);
  const AacChannelResult* results[1] = {&r};
  ASSERT_EQ(Message(aac_bitmux_update(m.mux, results)), "(none)");
  long asked = 0;
  auto growing = [](const void* arg, long) -> long {
    long* n = static_cast<long*>(const_cast<void*>(arg));
    return 48 + 8 * ++*n;
  };
  long header = 0;
  int corrections = 0;
  EXPECT_EQ(Message(aac_bitmux_update_header(m.mux, growing, &asked, &header, &corrections)),
            "Error while updating header bits");
  EXPECT_EQ(asked, 3);
  // A writer whose size stands still answers at once, without a correction.
  auto fixed = [](const void*, long) -> long { return 40; };
  EXPECT_EQ(Message(aac_bitmux_update_header(m.mux, fixed, nullptr, &header, &corrections)), "(none)");
  EXPECT_EQ(header, 40);
  EXPECT_EQ(corrections, 0);
}

// A LOAS sync frame read back: the bits before and after the payload (the
// header as the encoder books it) and the payload's bytes.
struct LoasFrame {
  long headerBits = -1;
  long payloadBytes = 0;
};

struct BitReader {
  const std::vector<uint8_t>& bytes;
  size_t bit = 0;
  uint32_t Read(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit) {
      const size_t at = bit / 8;
      v = (v << 1) | (at < bytes.size() ? (bytes[at] >> (7 - bit % 8)) & 1u : 0u);
    }
    return v;
  }
};

// Frames of a LOAS stream, AudioMuxVersion 0 with one program and layer of
// AAC (its AudioSpecificConfig read field by field); an empty list when a
// frame does not parse.
std::vector<LoasFrame> ParseLoas(const std::vector<uint8_t>& bytes) {
  std::vector<LoasFrame> frames;
  BitReader r{bytes};
  while (r.bit / 8 + 3 <= bytes.size()) {
    const size_t start = r.bit;
    if (r.Read(11) != 0x2B7) return {};
    const size_t end = start + 8 * (3 + r.Read(13));
    if (end > 8 * bytes.size()) return {};
    if (r.Read(1) == 0) {  // useSameStreamMux 0: StreamMuxConfig
      if (r.Read(1) != 0) return {};                 // audioMuxVersion
      r.Read(1);                                     // allStreamsSameTimeFraming
      if (r.Read(6) != 0 || r.Read(4) != 0 || r.Read(3) != 0) return {};
      if (r.Read(5) != 2) return {};                 // AAC LC
      if (r.Read(4) == 15) r.Read(24);               // sampling frequency
      r.Read(4);                                     // channelConfiguration
      r.Read(1);                                     // frameLengthFlag
      if (r.Read(1)) r.Read(14);                     // dependsOnCoreCoder
      r.Read(1);                                     // extensionFlag
      if (r.Read(3) != 0) return {};                 // frameLengthType
      r.Read(8);                                     // latmBufferFullness
      if (r.Read(1) != 0) return {};                 // otherDataPresent
      if (r.Read(1)) r.Read(8);                      // crcCheckPresent
    }
    LoasFrame f;
    for (uint32_t b = 255; b == 255;) f.payloadBytes += b = r.Read(8);
    if (r.bit + 8 * size_t(f.payloadBytes) > end || end - (r.bit + 8 * size_t(f.payloadBytes)) >= 8) return {};
    f.headerBits = long(end - start) - 8 * f.payloadBytes;
    frames.push_back(f);
    r.bit = end;
  }
  return frames;
}

// The tone's amplitude and its distance from everything else (dB) in
// interleaved stereo, by a least-squares fit at its frequency.
void FitTone(const std::vector<int16_t>& pcm, double hz, double rate, double* amplitude, double* sinad) {
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (size_t i = 0; i < pcm.size() / 2; ++i) {
    const double s = std::sin(2 * kPi * hz * double(i) / rate), c = std::cos(2 * kPi * hz * double(i) / rate);
    ss += s * s, sc += s * c, cc += c * c, xs += pcm[2 * i] * s, xc += pcm[2 * i] * c;
  }
  const double det = ss * cc - sc * sc, a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  double fit = 0, rest = 0;
  for (size_t i = 0; i < pcm.size() / 2; ++i) {
    const double y = a * std::sin(2 * kPi * hz * double(i) / rate) + b * std::cos(2 * kPi * hz * double(i) / rate);
    fit += y * y, rest += (pcm[2 * i] - y) * (pcm[2 * i] - y);
  }
  *amplitude = std::hypot(a, b);
  *sinad = 10 * std::log10(fit / std::max(rest, 1e-9));
}

// A quiet tone fills the reservoir, so every frame carries what the rate
// grants it: at 48 kHz a rate of 375 bit/s per byte grants whole bytes, and
// the rates below put the payload of the frames without configuration just
// below, on and just above each step of 255 bytes of the length field (one
// rate per step has no exact fit: its frames take the larger header and
// one byte more from the full reservoir). Every frame's header as booked
// equals the header in the stream, and the stream decodes in ffmpeg.
TEST(HeaderUpdate, LatmFramesAroundEachLengthStepBookTheirHeaderExactly) {
  const int kFrames = 12;
  std::vector<float> pcm(2 * 1024 * kFrames);
  for (size_t i = 0; i < pcm.size() / 2; ++i)
    pcm[2 * i] = pcm[2 * i + 1] = float(1000.0 * std::sin(2 * kPi * 997.0 * double(i) / 48000.0));
  std::set<long> payloads;
  int corrected = 0;
  std::vector<uint8_t> streams;
  std::vector<long> rates;
  for (int step = 1; step <= 3; ++step)
    for (int extra = 3; extra <= 6; ++extra) {
      const long bitrate = 375L * (256 * step + extra);
      Mp4AEncHandle* h = nullptr;
      AacChannelMap* map = nullptr;
      LayerInfo info[kMp4Layers] = {};
      int frameLength = 1024, channels[1] = {2}, offsets[2] = {0, 1}, strides[2] = {2, 2};
      long bitrates[1] = {bitrate};
      ASSERT_EQ(Message(mp4aenc_open(&h, 2, 48000, bitrates, &frameLength, 0, &map, 1, 0, channels, 0, "NO_CORE",
                                     offsets, strides, info)),
                "(none)");
      Mp4BitstreamSetup setup = {};
      setup.layers = info;
      setup.map = map;
      Mp4BitstreamWriter* writer = nullptr;
      ASSERT_EQ(Message(mp4aenc_bitstream_open(&writer, &setup, 4)), "(none)");
      mp4aenc_set_option(h, writer);
      std::vector<uint8_t> stream, bytes(8192);
      for (int f = 0; f < kFrames; ++f) {
        BitBuffer* layers[kMp4Layers];
        long side = 0;
        ASSERT_EQ(Message(mp4aenc_encode_frame(h, pcm.data() + 2048 * f, layers, &side, 0, 0)), "(none)");
        const AacFrameBudget booked = static_cast<const AacCore*>(h->coder)->lastBudget;
        uint32_t n = 0;
        ASSERT_EQ(Message(mp4aenc_bitstream_write(writer, layers, &side, bytes.data(), uint32_t(bytes.size()), &n)),
                  "(none)");
        const std::vector<LoasFrame> read = ParseLoas(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n));
        ASSERT_EQ(read.size(), 1u) << bitrate << " frame " << f;
        EXPECT_EQ(read[0].headerBits, booked.headerBits) << bitrate << " frame " << f;
        EXPECT_LE(booked.headerCorrections, 2);
        corrected += booked.headerCorrections > 0;
        if (f % 8) payloads.insert(read[0].payloadBytes);
        stream.insert(stream.end(), bytes.begin(), bytes.begin() + n);
      }
      mp4aenc_set_option(h, nullptr);
      EXPECT_EQ(Message(mp4aenc_bitstream_close(writer)), "(none)");
      mp4aenc_close(h, map, 0);
      streams.insert(streams.end(), stream.begin(), stream.end());
      rates.push_back(bitrate);
    }
  for (int step = 1; step <= 3; ++step)
    for (long payload : {255L * step - 1, 255L * step, 255L * step + 1})
      EXPECT_EQ(payloads.count(payload), 1u) << payload;
  EXPECT_GT(corrected, 0);
  if (!PeerAvailable()) return;
  // The streams one after another, decoded in one run; each keeps the
  // tone's level and purity once the encoder's and decoder's delay (two
  // frames and the onset) are past.
  const std::string path = ScratchPath("latm_steps.loas");
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(streams.data(), 1, streams.size(), file);
  std::fclose(file);
  int status = 0;
  const std::string decoded = RunPeer("ffmpeg -nostdin -v error -f loas -i '" + path + "' -f s16le -", &status);
  ASSERT_EQ(status, 0) << path;
  const size_t each = 4 * 1024 * kFrames;
  ASSERT_EQ(decoded.size(), each * rates.size()) << path;
  for (size_t i = 0; i < rates.size(); ++i) {
    std::vector<int16_t> out(2 * 1024 * (kFrames - 3));
    std::memcpy(out.data(), decoded.data() + i * each + 3 * 4 * 1024, out.size() * 2);
    double amplitude = 0, sinad = 0;
    FitTone(out, 997.0, 48000.0, &amplitude, &sinad);
    EXPECT_NEAR(20 * std::log10(amplitude / 1000.0), 0.0, 0.2) << rates[i];
    EXPECT_GT(sinad, 40.0) << rates[i];
  }
}

}  // namespace bit_alloc_test
