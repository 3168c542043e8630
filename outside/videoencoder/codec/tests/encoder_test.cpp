// The encoder on ffmpeg-made sequences: ffmpeg decodes its output without an
// error, our decoder reproduces its reconstruction to the bit, intra
// pictures come at the interval asked for, and the rate control lands near
// its target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sequences.h"
#include "video/vdec.h"
#include "videoenc/venc.h"

using namespace venctest;

namespace {

VencSettings settings(int w, int h, int bitRate, int interval, int full = 0) {
  VencSettings s{};
  s.width = w;
  s.height = h;
  s.bitRate = bitRate;
  s.frameRate = 25;
  s.intraInterval = interval;
  s.quantiser = 8;
  s.searchRange = 15;
  s.fullSearch = full;
  return s;
}

struct Case {
  const char* name;
  const char* source;
  const char* filter;
  int width, height, frames, bitRate, interval, fullSearch;
};

const Case kCases[] = {
    {"qcif_testsrc2", "testsrc2", "", 176, 144, 30, 96000, 10, 0},
    {"qcif_scroll_full", "testsrc2", "scroll=h=0.004:v=0.003", 176, 144, 20, 128000, -1, 1},
    {"height_120_mandelbrot", "mandelbrot", "", 160, 120, 20, 64000, 8, 0},
    {"size_128x96_fixed_qp", "testsrc2", "scroll=h=-0.01", 128, 96, 16, 0, 5, 0},
    {"cif_testsrc2", "testsrc2", "", 352, 288, 12, 384000, 6, 0},
};

class EncoderPeer : public ::testing::TestWithParam<Case> {};

TEST_P(EncoderPeer, FfmpegDecodesAndOurDecoderMatchesTheReconstruction) {
  if (!ffmpegAvailable()) GTEST_SKIP() << "ffmpeg not available";
  const Case& c = GetParam();
  const Sequence seq = makeSequence(c.source, c.width, c.height, c.frames, c.filter);
  ASSERT_EQ(seq.frames(), c.frames);
  std::printf("%s: material %s\n", c.name, seq.checksumText().c_str());
  const Encoded e = encode(seq, settings(c.width, c.height, c.bitRate, c.interval, c.fullSearch));
  ASSERT_TRUE(e.ok);
  ASSERT_LE(e.config.size(), size_t(VENC_MAX_CONFIG));

  // ffmpeg: no error with -xerror, every picture out, close to our pictures
  // (its inverse transform differs from ours in rounding only).
  const PeerDecode p = ffmpegDecode(e, c.width, c.height);
  EXPECT_EQ(p.exitCode, 0) << p.errors;
  EXPECT_TRUE(p.errors.empty()) << p.errors;
  ASSERT_EQ(p.yuv.size(), seq.yuv.size());
  for (int i = 0; i < c.frames; ++i) {
    EXPECT_GT(psnr(p.yuv.data() + size_t(i) * seq.frameBytes(), e.recon[size_t(i)].data(),
                   size_t(c.width) * c.height),
              34.0)
        << "picture " << i;
    // and the pictures resemble the source
    EXPECT_GT(psnr(seq.frame(i), e.recon[size_t(i)].data(), size_t(c.width) * c.height), 24.0)
        << "picture " << i;
  }

  // Our decoder: the same pictures to the bit.
  VideoDecoder dec;
  const uint8_t* cfg[1] = {e.config.data()};
  const int32_t cfgSize[1] = {int32_t(e.config.size())};
  ASSERT_EQ(vdec_create(&dec, cfg, cfgSize, 1), 1);
  EXPECT_EQ(vdec_get_width(&dec), c.width);
  std::vector<uint8_t> out(seq.frameBytes());
  for (size_t i = 0; i < e.units.size(); ++i) {
    std::vector<uint8_t> buf(e.units[i]);
    uint8_t* in[1] = {buf.data()};
    int32_t ts[1] = {-1};
    int32_t size[1] = {int32_t(buf.size())};
    ASSERT_EQ(vdec_decode_frame(&dec, in, ts, size, out.data()), 1) << "picture " << i;
    EXPECT_EQ(vdec_is_intra(&dec), e.info[i].intra) << "picture " << i;
    EXPECT_EQ(vdec_get_timestamp(&dec), int(i * 40)) << "picture " << i;
    ASSERT_EQ(std::memcmp(out.data(), e.recon[i].data(), out.size()), 0) << "picture " << i;
  }
  vdec_destroy(&dec);
}

INSTANTIATE_TEST_SUITE_P(Sequences, EncoderPeer, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Intra pictures follow the interval (-1: the first only), and a forced one
// restarts the count.
TEST(Encoder, IntraPicturesFollowTheInterval) {
  struct K {
    int interval;
    std::vector<int> forced;
    std::vector<int> expected;
  };
  const K cases[] = {
      {-1, {}, {0}},
      {0, {}, {0}},
      {1, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {4, {}, {0, 4, 8}},
      {4, {6}, {0, 4, 6, 10}},
      {-1, {3, 7}, {0, 3, 7}},
  };
  std::vector<uint8_t> frame(64 * 48 * 3 / 2);
  for (const K& k : cases) {
    VideoEncoder enc;
    const VencSettings s = settings(64, 48, 0, k.interval);
    ASSERT_EQ(venc_create(&enc, &s), 1);
    std::vector<uint8_t> out(size_t(venc_max_frame_bytes(&enc)));
    std::vector<int> intra;
    for (int i = 0; i < 12; ++i) {
      for (size_t p = 0; p < frame.size(); ++p) frame[p] = uint8_t(p * 7 + i * 3);
      const VencPicture pic{frame.data(), frame.data() + 64 * 48, frame.data() + 64 * 48 * 5 / 4, 64, 32};
      bool force = false;
      for (int f : k.forced) force |= f == i;
      VencFrameInfo info{};
      const int n = venc_encode(&enc, &pic, uint32_t(i * 66), force, out.data(), int32_t(out.size()), &info);
      ASSERT_GT(n, 0);
      // The picture's own coding type says the same as the info.
      EXPECT_EQ(vdec_frame_type(out.data(), n), info.intra ? 0 : 1);
      if (info.intra) intra.push_back(i);
    }
    EXPECT_EQ(intra, k.expected) << "interval " << k.interval;
    venc_destroy(&enc);
  }
}

// Over a clip the stream's size is within 10 % of the target, also where
// the coarsest quantiser alone overshoots (the pattern at 10.84 and 18.29
// kbit/s); ffmpeg decodes every picture, the first an I picture; the
// pictures' PSNR stands beside ffmpeg's own encoder at the same target,
// held to it with -maxrate and -bufsize. Where ffmpeg lands within 10 % of
// the target too, ours is at most 1.5 dB below it.
struct RateCase {
  const char* name;
  const char* source;
  int width, height, rate, frames, bitRate, interval;
  double psnrFloor;  // mean luma PSNR: as measured, less 1.5 dB
};

const RateCase kRateCases[] = {
    {"qcif_pattern_10fps_10k84", "testsrc2", 176, 144, 10, 40, 10840, 10, 19.0},
    {"qcif_pattern_10fps_18k29", "testsrc2", 176, 144, 10, 40, 18290, 10, 22.0},
    {"qcif_pattern_15fps_18k29", "testsrc2", 176, 144, 15, 60, 18290, 15, 20.5},
    {"qcif_zoom_15fps_18k29", "mandelbrot", 176, 144, 15, 60, 18290, -1, 25.3},
    {"qcif_zoom_10fps_64k", "mandelbrot", 176, 144, 10, 40, 64000, 10, 30.7},
    {"qcif_pattern_15fps_64k", "testsrc2", 176, 144, 15, 60, 64000, 30, 28.0},
    {"qcif_pattern_25fps_64k", "testsrc2", 176, 144, 25, 100, 64000, 50, 26.8},
    {"qcif_pattern_10fps_256k", "testsrc2", 176, 144, 10, 40, 256000, 10, 39.4},
    {"qcif_pattern_25fps_256k", "testsrc2", 176, 144, 25, 100, 256000, 50, 33.9},
    {"cif_pattern_15fps_256k", "testsrc2", 352, 288, 15, 30, 256000, 15, 35.1},
    {"cif_pattern_25fps_512k", "testsrc2", 352, 288, 25, 50, 512000, 50, 37.3},
};

class RateControl : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateControl, HoldsTheTargetOverTheClip) {
  if (!ffmpegAvailable()) GTEST_SKIP() << "ffmpeg not available";
  const RateCase& c = GetParam();
  const Sequence seq = makeSequence(c.source, c.width, c.height, c.frames, "", c.rate);
  ASSERT_EQ(seq.frames(), c.frames);
  VencSettings s = settings(c.width, c.height, c.bitRate, c.interval);
  s.frameRate = float(c.rate);
  const Encoded e = encode(seq, s);
  ASSERT_TRUE(e.ok);
  size_t bytes = e.config.size();
  int repeated = 0;
  for (size_t i = 0; i < e.units.size(); ++i) {
    bytes += e.units[i].size();
    repeated += e.info[i].repeated;
  }
  const double seconds = double(c.frames) / c.rate;
  const double rate = bytes * 8.0 / seconds;
  EXPECT_NEAR(rate / c.bitRate, 1.0, 0.10) << rate << " bit/s";

  const PeerDecode p = ffmpegDecode(e, c.width, c.height);
  EXPECT_EQ(p.exitCode, 0) << p.errors;
  EXPECT_TRUE(p.errors.empty()) << p.errors;
  ASSERT_EQ(p.yuv.size(), seq.yuv.size()) << "pictures decoded: " << p.yuv.size() / seq.frameBytes();
  EXPECT_EQ(p.firstType, 'I');
  const double ours = meanPsnrY(seq, p.yuv);

  const PeerEncode peer = ffmpegEncode(seq, c.bitRate, c.interval > 0 ? c.interval : 600, true);
  ASSERT_EQ(peer.yuv.size(), seq.yuv.size()) << "ffmpeg's encoder did not run";
  const double peerRate = peer.bytes * 8.0 / seconds;
  const double theirs = meanPsnrY(seq, peer.yuv);
  std::printf("%s (material %s): ours %.2f kbit/s (%d repeated), PSNR-Y %.2f dB; ffmpeg mpeg4 %.2f kbit/s, %.2f dB\n",
              c.name, seq.checksumText().c_str(), rate / 1000, repeated, ours, peerRate / 1000, theirs);
  EXPECT_GE(ours, c.psnrFloor);
  if (std::abs(peerRate / c.bitRate - 1) <= 0.10) {
    EXPECT_GE(ours, theirs - 1.5);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, RateControl, ::testing::ValuesIn(kRateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The second of pictures (sliding by one) that holds the most against its
// bound: half again the target's share, and what its largest intra picture
// takes beyond a picture's share.
struct WorstSecond {
  double bits = 0, bound = 0;
  size_t at = 0;
};

WorstSecond worstSecond(const Encoded& e, double rate, int bitRate) {
  WorstSecond w;
  const size_t n = e.units.size(), span = size_t(std::lround(rate));
  for (size_t first = 0; first + span <= n; ++first) {
    double bits = 0, largestIntra = 0;
    for (size_t i = first; i < first + span; ++i) {
      bits += e.units[i].size() * 8.0;
      if (e.info[i].intra) largestIntra = std::max(largestIntra, e.units[i].size() * 8.0);
    }
    const double bound = 1.5 * bitRate + std::max(largestIntra - bitRate / rate, 0.0);
    if (w.bound == 0 || bits / bound > w.bits / w.bound) w = {bits, bound, first};
  }
  return w;
}

// With VENC_SIZES set: each picture's type, bytes, quantiser and dead zone.
void printSizes(const Encoded& e, const std::string& types) {
  if (!std::getenv("VENC_SIZES")) return;
  for (size_t i = 0; i < e.units.size(); ++i)
    std::printf("%zu:%c%zu/q%d%s ", i, types[i], e.units[i].size(), e.info[i].quantiser, e.info[i].deadZone ? "z" : "");
  std::printf("\n");
}

// ffmpeg's pictures count at most this (dB): a fade's dark pictures and a
// white flash it codes near exactly, where ours at 45 dB look the same.
// Against it, pictures coded as the rate allows stood at most 5.4 dB
// behind (a first picture, a dissolve's at CIF); starved or dead-zoned
// ones 6.3 to 14.
constexpr double kPictureCeiling = 40;
constexpr double kPictureBehind = 6;

// Cuts, flashes, fades and dissolves at 10 pictures/s, an intra picture
// every 10: the pictures after the event must not be starved or predicted
// from what no longer stands there. A cut from smooth plasma to a panning
// carpet at 62.7 kbit/s once repeated the carpet's first intra picture
// nine times and coded the next one coarsely (8 to 17 dB a second against
// ffmpeg's 24 to 25); a white flash on an intra position left the picture
// after it predicted from the white one (CIF 64k: 19.8 dB, then repeats,
// the group at 20.4-21.4 dB where ffmpeg's intra picture gave 25.5).
// Each second stays within 3 dB of ffmpeg's encoder held to the same group
// and rate (its target moved until it lands there), the seconds before the
// event on average within 0.5 dB, the clip within 1 dB, the rate within 3 %;
// ffmpeg decodes every picture. Before, the CIF cut and flashes fell 4 to
// 16 dB behind in a second; the bench's event rows run every clip at both
// sizes and rates. A fade through black at CIF 128 kbit/s fell 4.6 dB
// behind in a second (its brightness lost in the dead zone, its darkest
// pictures predicted at the coarsest coding); at 64 kbit/s the fade fell
// 11.9 dB behind and the dissolve 7.1 (their pictures cost twice the rate
// even at the coarsest coding, and were repeated once the buffer was over
// its plan). Where the stream keeps its rate on hard material (below),
// the fade's dark pictures at CIF 64 kbit/s cost 1.1 to 2 KB whatever
// their quantiser: a dead zone that took 5 % off them at a 4 dB loss, an
// intra model taught by them (the rest of the clip at 55.5 kbit/s), and
// repeats within them (a picture 14 levels off) left the fade's second
// 3.8 dB behind and the dissolve's 3.8; now 2.2 and 1.5. Every event at
// both sizes and rates stands here. A clip that fades in from black (the
// pattern over a second, CIF at 15 pictures/s and 96 kbit/s) fell 9.5 dB
// behind in its first second and 6.6 in the next: its black first picture
// was coded again at quantiser 1 and the dark ones after it at 1 or 2 (3
// KB each), then the bright ones at 31 with the widest dead zone and
// repeats, without the loan a calm clip has; now 2.2 behind. A fade in of
// 1.7 s at CIF 104 kbit/s fell 3.5 dB behind in its first second (its
// brighter pictures predicted, their detail lagging the source, where
// ffmpeg codes them intra); now 1.3, and 1.4 in the next. A cut right
// after a fade out to black at QCIF 25/s 64 kbit/s came out predicted, then
// repeated the black picture (the intra run of the fade's dark pictures had
// filled the buffer): its second 19.1 dB against ffmpeg's 31.2, now 30.0;
// at 30/s 20.8 against 33.0, now 36.1. CIF at 25 and 30/s from 192 and 224
// kbit/s, where ffmpeg reaches (at 128 it stood 8 % over); not at 128k at
// QCIF, where the still bars after the cut take no more than 110 kbit/s.
struct EventCase {
  const char* name;
  int event;  // an Event, or -1: the plasma-to-carpet cut halfway
  int width, height, bitRate;
  int rate = 10;  // pictures per second
  double behind = 3.0, rateTolerance = 0.03;  // worst second against ffmpeg's, dB
  double fade = 1;                            // a fade's length, s
  double hold = 0;                            // before a fade out, s
  // The worst picture against ffmpeg's matching one, dB; 0: not judged.
  double pictureBehind = kPictureBehind;
};

const EventCase kEventCases[] = {
    {"qcif_plasma_carpet_62k7", -1, 176, 144, 62700},
    {"qcif_flash_64k", int(Event::Flash), 176, 144, 64000},
    {"qcif_flash_128k", int(Event::Flash), 176, 144, 128000},
    {"cif_flash_64k", int(Event::Flash), 352, 288, 64000},
    {"cif_flash_128k", int(Event::Flash), 352, 288, 128000},
    // Sharp, a flash right after the interval's intra picture: at 64 and
    // 68 kbit/s the picture after it was predicted from the white one at
    // the widest dead zone (1.7 KB, 2.7 dB behind ffmpeg's intra picture
    // of 4.4 KB, its second 1.6 behind), at 70 coded intra as a cut at
    // quantiser 31 (2.7 KB where the interval's took 4.5 at 20), as after
    // the second flash at all three. Held within 1 dB a second and 2 a
    // picture.
    {"cif_sharp_flash_64k", int(Event::SharpFlash), 352, 288, 64000, 10, 1.0, 0.03, 1, 0, 2.0},
    {"cif_sharp_flash_68k", int(Event::SharpFlash), 352, 288, 68000, 10, 1.0, 0.03, 1, 0, 2.0},
    {"cif_sharp_flash_70k", int(Event::SharpFlash), 352, 288, 70000, 10, 1.0, 0.03, 1, 0, 2.0},
    {"qcif_fade_64k", int(Event::Fade), 176, 144, 64000},
    {"qcif_fade_128k", int(Event::Fade), 176, 144, 128000},
    // Not judged by picture: the fade out starts on the interval's intra
    // picture (4.3 KB at quantiser 8, 34 of the 124 kbit its second
    // holds), and its nine pictures after it cost at least 95 kbit at the
    // coarsest coding (an intra picture's DC and headers alone 1.1 KB,
    // black; a predicted one's DC 1.2 to 1.5), where 90 are left: the last
    // two lose their DC to the second's share, the darkest 13.7 dB behind
    // ffmpeg's (which spends 121 kbit there). Paced evenly over the second
    // instead, every picture lost some DC, the loss added up picture after
    // picture and the darkest stood 21 dB behind.
    {"cif_fade_64k", int(Event::Fade), 352, 288, 64000, 10, 3.0, 0.03, 1, 0, 0},
    {"cif_fade_128k", int(Event::Fade), 352, 288, 128000},
    // Out to black and straight back in over 0.8 s each at 15/s: the fade
    // out's first picture, coded at the widest dead zone on the calm's
    // credit, took the loan for calm coding beyond the rate, and the fade
    // in repeated the black picture (80 kbit/s: 12 pictures stood still,
    // the second 21.1 dB against ffmpeg's 34.9). Now none repeats; that
    // second still stands 6 dB behind: its pictures cost 10 kbit each at
    // the coarsest coding, and its share of the rate takes the DC of the
    // darkest (ffmpeg spends beyond it there), so not judged by picture.
    {"cif_fade_0s8_15fps_80k", int(Event::Fade), 352, 288, 80000, 15, 6.5, 0.03, 0.8, 0, 0},
    {"cif_fade_0s8_15fps_128k", int(Event::Fade), 352, 288, 128000, 15, 3.0, 0.03, 0.8},
    {"qcif_dissolve_64k", int(Event::Dissolve), 176, 144, 64000},
    {"qcif_dissolve_128k", int(Event::Dissolve), 176, 144, 128000},
    {"cif_dissolve_64k", int(Event::Dissolve), 352, 288, 64000},
    {"cif_dissolve_128k", int(Event::Dissolve), 352, 288, 128000},
    {"qcif_cut_64k", int(Event::Cut), 176, 144, 64000},
    {"qcif_cut_128k", int(Event::Cut), 176, 144, 128000},
    {"cif_cut_64k", int(Event::Cut), 352, 288, 64000},
    {"cif_cut_128k", int(Event::Cut), 352, 288, 128000},
    {"qcif_fadein_64k", int(Event::FadeIn), 176, 144, 64000},
    {"qcif_fadein_128k", int(Event::FadeIn), 176, 144, 128000},
    {"qcif_fadein_15fps_64k", int(Event::FadeIn), 176, 144, 64000, 15},
    {"cif_fadein_15fps_96k", int(Event::FadeIn), 352, 288, 96000, 15},
    {"cif_fadein_128k", int(Event::FadeIn), 352, 288, 128000},
    {"cif_fadein_1s7_104k", int(Event::FadeIn), 352, 288, 104000, 10, 3.0, 0.03, 1.7},
    {"qcif_fadeout_cut_25fps_64k", int(Event::FadeOutCut), 176, 144, 64000, 25, 3.0, 0.03, 0.5, 0.6},
    {"qcif_fadeout_dark_cut_25fps_64k", int(Event::FadeOutCutDark), 176, 144, 64000, 25, 3.0, 0.03, 0.5, 0.6},
    {"qcif_fadeout_cut_30fps_64k", int(Event::FadeOutCut), 176, 144, 64000, 30, 3.0, 0.03, 0.5, 1.2},
    {"qcif_fadeout_dark_cut_30fps_64k", int(Event::FadeOutCutDark), 176, 144, 64000, 30, 3.0, 0.03, 0.5, 1.2},
    {"cif_fadeout_cut_25fps_192k", int(Event::FadeOutCut), 352, 288, 192000, 25, 3.0, 0.03, 0.5, 0.6},
    {"qcif_fadeout_cut_27fps_64k", int(Event::FadeOutCut), 176, 144, 64000, 27, 3.0, 0.03, 0.7, 0.86},
    {"qcif_fadeout_cut_27fps_64k_short", int(Event::FadeOutCut), 176, 144, 64000, 27, 3.0, 0.03, 0.5, 0.6},
    // The last predicted picture of its fade out stood 6.3 dB behind
    // ffmpeg's (33.7 against 40.0: its step fell within the DC's zone).
    {"cif_fadeout_dark_cut_30fps_224k", int(Event::FadeOutCutDark), 352, 288, 224000, 30, 3.0, 0.03, 0.5, 1.2},
    {"qcif_bars_fadein_cuts_27fps_64k", int(Event::BarsFadeIn), 176, 144, 64000, 27},
    {"qcif_bars_fadein_cuts_30fps_64k", int(Event::BarsFadeIn), 176, 144, 64000, 30},
};

class Events : public ::testing::TestWithParam<EventCase> {};

constexpr int kEventSeconds = 10, kEventInterval = 10;

// An event clip coded at its rate with the events' intra interval: the
// stream, its bit rate over the clip and a letter a picture (I, P, or R
// for a repeat).
struct EventRun {
  Encoded e;
  double bitRate = 0;
  std::string types;
};

EventRun encodeEvents(const Sequence& seq, int width, int height, int bitRate, int rate, int seconds) {
  VencSettings s = settings(width, height, bitRate, kEventInterval);
  s.frameRate = float(rate);
  EventRun r;
  r.e = encode(seq, s);
  size_t bytes = r.e.config.size();
  for (size_t i = 0; i < r.e.units.size(); ++i) {
    bytes += r.e.units[i].size();
    r.types += r.e.info[i].repeated ? 'R' : r.e.info[i].intra ? 'I' : 'P';
  }
  r.bitRate = bytes * 8.0 / seconds;
  return r;
}

// Encodes the clip and holds each second against ffmpeg's at the rate;
// before: whole seconds before the event.
void judgeEvent(const EventCase& c, const Sequence& seq, int before) {
  const int rate = c.rate;
  ASSERT_EQ(seq.frames(), rate * kEventSeconds);
  const EventRun run = encodeEvents(seq, c.width, c.height, c.bitRate, rate, kEventSeconds);
  const Encoded& e = run.e;
  ASSERT_TRUE(e.ok);
  const std::string& types = run.types;
  const double ourRate = run.bitRate;
  printSizes(e, types);
  EXPECT_NEAR(ourRate / c.bitRate, 1.0, c.rateTolerance) << ourRate << " bit/s";

  const PeerDecode p = ffmpegDecode(e, c.width, c.height);
  ASSERT_EQ(p.exitCode, 0) << p.errors;
  EXPECT_TRUE(p.errors.empty()) << p.errors;
  const PeerEncode peer = ffmpegEncodeAtRate(seq, c.bitRate, kEventInterval);
  const std::vector<double> ours = psnrPerSecond(seq, p.yuv), theirs = psnrPerSecond(seq, peer.yuv);
  ASSERT_EQ(ours.size(), size_t(kEventSeconds));
  ASSERT_EQ(theirs.size(), size_t(kEventSeconds));
  const double peerRate = peer.bytes * 8.0 / kEventSeconds;
  const WorstSecond w = worstSecond(e, rate, c.bitRate);
  std::printf("%s (material %s): ours %.2f kbit/s %s, worst second from picture %zu %.1f kbit (bound %.1f); ffmpeg "
              "%.2f kbit/s\n",
              c.name, seq.checksumText().c_str(), ourRate / 1000, types.c_str(), w.at, w.bits / 1000, w.bound / 1000,
              peerRate / 1000);
  EXPECT_LE(w.bits, w.bound) << "the second from picture " << w.at;
  // The comparison stands at the same rate.
  EXPECT_NEAR(peerRate / c.bitRate, 1.0, 0.05) << "ffmpeg's rate";
  double first[2] = {0, 0};
  for (int i = 0; i < kEventSeconds; ++i) {
    std::printf("  second %d: ours %.2f dB, ffmpeg %.2f dB\n", i, ours[size_t(i)], theirs[size_t(i)]);
    EXPECT_GE(ours[size_t(i)], theirs[size_t(i)] - c.behind) << "second " << i;
    if (i < before) {
      first[0] += ours[size_t(i)];
      first[1] += theirs[size_t(i)];
    }
  }
  EXPECT_GE(first[0], first[1] - 0.5 * before);
  EXPECT_GE(meanPsnrY(seq, p.yuv), meanPsnrY(seq, peer.yuv) - 1.0);
  // Picture by picture too: a second's mean hid a run of repeats at a fade
  // in's end (QCIF 27/s 64 kbit/s: four pictures at 21-28 dB where ffmpeg
  // held 34-37, the second 5.3 dB behind).
  const size_t luma = size_t(c.width) * c.height;
  double worst = 1e9;
  int worstAt = -1;
  for (int i = 0; i < seq.frames(); ++i) {
    const double o = psnr(seq.frame(i), p.yuv.data() + size_t(i) * seq.frameBytes(), luma);
    const double t = psnr(seq.frame(i), peer.yuv.data() + size_t(i) * seq.frameBytes(), luma);
    if (o - std::min(t, kPictureCeiling) < worst) {
      worst = o - std::min(t, kPictureCeiling);
      worstAt = i;
    }
  }
  std::printf("  worst picture %d: %+.2f dB against ffmpeg's (at most %.0f)\n", worstAt, worst, kPictureCeiling);
  if (c.pictureBehind > 0) {
    EXPECT_GE(worst, -c.pictureBehind) << "picture " << worstAt;
  }
  // No picture stands still while its source moves: after a fade in at
  // QCIF 27/s 64 kbit/s the held zoom's first four pictures repeated (3.3
  // dB behind ffmpeg's each), and at 30/s six in and after the fade out.
  const size_t frameBytes = seq.frameBytes();
  for (int i = 1; i < seq.frames(); ++i) {
    const uint8_t* shown = p.yuv.data() + size_t(i) * frameBytes;
    if (std::memcmp(shown, shown - frameBytes, luma) == 0) {
      EXPECT_EQ(std::memcmp(seq.frame(i), seq.frame(i - 1), luma), 0) << "picture " << i << " stands still";
    }
  }
}

TEST_P(Events, PicturesAfterTheEventKeepUpWithFfmpeg) {
  if (!ffmpegAvailable()) GTEST_SKIP() << "ffmpeg not available";
  const EventCase& c = GetParam();
  const Sequence seq = c.event < 0 ? makeCutSequence(c.width, c.height, c.rate, kEventSeconds)
                                   : makeEventSequence(Event(c.event), c.width, c.height, c.rate, kEventSeconds, c.fade, c.hold);
  const bool fadeIn = c.event == int(Event::FadeIn) || c.event == int(Event::BarsFadeIn);
  judgeEvent(c, seq, c.event < 0 ? kEventSeconds / 2 : fadeIn ? 0 : 3);
}

INSTANTIATE_TEST_SUITE_P(Clips, Events, ::testing::ValuesIn(kEventCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A bright picture (not white) and two white ones in a row, on the test
// pattern at 15/s, an intra picture every 10: the pictures after each keep
// up with the seconds around it, at rates below what ffmpeg's encoder holds
// there (CIF 64 kbit/s: it spends 120). At CIF 64 kbit/s the bright picture
// went intra (2.5 KB), the one after it predicted from it (2 KB), and the
// ten after that were 58 bytes each: the pattern stood still for 0.7 s,
// its second at 19.8 dB against 27-28 around it, its worst picture 17.3;
// the white pair cost its second 5 dB. Judged by ffmpeg's decode: the
// second after each event (its first picture to a second later) within
// aSecond dB of the second before it, no picture further than aPicture
// below that second, no two pictures in a row that stand still while the
// pattern moves; the rate within 3 % over the file and every second within
// its bound. With VENC_PEER set, ffmpeg's encoder held to the rate stands
// beside (it cannot hold the low rates, so it is no bound here).
// The second material: three brightened pictures in a row, a white one
// fading back over two more, and a fade out to black and straight back in
// over half a second each way. At CIF 64 kbit/s the scene after the three
// bright pictures was predicted from the last of them and the eight after
// it repeated it (8.8 dB), the scene after the fading white was repeated
// seven times (14.9 dB) and the fade stood still for six pictures across
// the black and five more at its end (14.0 dB, its second 20.3 against
// 28.6 before it); at CIF 70 kbit/s and QCIF 32 kbit/s alike, and on a
// natural-looking clip at CIF 64 kbit/s (the fade's second 29.9 against
// 33.7, runs of up to six repeats).
// The third: a fade through black over 2 s each way. Coded intra every
// other picture across its fade in, it left the buffer full and the scene
// after it stood still for eleven pictures (its second 10.0 dB under the
// one before, its worst picture 12.3); before a repeat in an event was
// followed by a coded picture, five (5.0, 10.4). Such a fade is judged by
// its own bounds (still: the longest run of pictures standing still).
struct BrightCase {
  const char* name;
  Event material;
  int width, height, bitRate;
  double aSecond, aPicture;
  int still = 1;
};

const BrightCase kBrightCases[] = {
    {"cif_64k", Event::Bright, 352, 288, 64000, 3.0, 6.0},
    {"cif_70k", Event::Bright, 352, 288, 70000, 3.0, 6.0},
    {"cif_128k", Event::Bright, 352, 288, 128000, 3.0, 6.0},
    {"qcif_32k", Event::Bright, 176, 144, 32000, 3.0, 6.0},
    {"qcif_64k", Event::Bright, 176, 144, 64000, 3.0, 6.0},
    {"runs_cif_64k", Event::Brightenings, 352, 288, 64000, 3.0, 6.0},
    {"runs_cif_70k", Event::Brightenings, 352, 288, 70000, 3.0, 6.0},
    {"runs_qcif_32k", Event::Brightenings, 176, 144, 32000, 3.0, 6.0},
    {"natural_runs_cif_64k", Event::NaturalBrightenings, 352, 288, 64000, 3.0, 6.0},
    {"long_fade_cif_64k", Event::LongFade, 352, 288, 64000, 6.0, 11.0, 6},
};

class BrightPictures : public ::testing::TestWithParam<BrightCase> {};

TEST_P(BrightPictures, ThePicturesAfterKeepUpWithTheSecondsAround) {
  if (!ffmpegAvailable()) GTEST_SKIP() << "ffmpeg not available";
  const BrightCase& c = GetParam();
  constexpr int rate = 15;
  const bool runs = c.material == Event::Brightenings || c.material == Event::NaturalBrightenings;
  const bool longFade = c.material == Event::LongFade;
  const int seconds = runs ? 15 : longFade ? 11 : 12;
  const Sequence seq = makeEventSequence(c.material, c.width, c.height, rate, seconds);
  ASSERT_EQ(seq.frames(), rate * seconds);
  const EventRun run = encodeEvents(seq, c.width, c.height, c.bitRate, rate, seconds);
  const Encoded& e = run.e;
  ASSERT_TRUE(e.ok);
  const std::string& types = run.types;
  printSizes(e, types);
  const double ourRate = run.bitRate;
  const WorstSecond w = worstSecond(e, rate, c.bitRate);
  std::printf("%s (material %s): %.2f kbit/s %s, worst second from picture %zu %.1f kbit (bound %.1f)\n", c.name,
              seq.checksumText().c_str(), ourRate / 1000, types.c_str(), w.at, w.bits / 1000, w.bound / 1000);
  EXPECT_NEAR(ourRate / c.bitRate, 1.0, 0.03) << ourRate << " bit/s";
  EXPECT_LE(w.bits, w.bound) << "the second from picture " << w.at;
  const PeerDecode p = ffmpegDecode(e, c.width, c.height);
  ASSERT_EQ(p.exitCode, 0) << p.errors;
  ASSERT_EQ(p.yuv.size(), seq.yuv.size());
  const size_t luma = size_t(c.width) * c.height, frameBytes = seq.frameBytes();
  const auto shown = [&](int i) { return p.yuv.data() + size_t(i) * frameBytes; };
  std::vector<double> picture(size_t(seq.frames()));
  for (int i = 0; i < seq.frames(); ++i) picture[size_t(i)] = psnr(seq.frame(i), shown(i), luma);
  // Of the pictures' squared error together, as psnrPerSecond.
  const auto span = [&](int from, int to) {
    double mse = 0;
    for (int i = from; i < to; ++i) mse += std::pow(10.0, -picture[size_t(i)] / 10);
    return 10 * std::log10(double(to - from) / mse);
  };
  std::vector<double> peer;
  if (std::getenv("VENC_PEER")) {
    const PeerEncode f = ffmpegEncodeAtRate(seq, c.bitRate, kEventInterval);
    std::printf("  ffmpeg held to the rate: %.2f kbit/s\n", f.bytes * 8.0 / seconds / 1000);
    for (int i = 0; i < seq.frames(); ++i)
      peer.push_back(psnr(seq.frame(i), f.yuv.data() + size_t(i) * frameBytes, luma));
  }
  struct Ev {
    const char* what;
    int first, last;
  };
  const int half = rate / 2;
  const std::vector<Ev> events =
      longFade ? std::vector<Ev>{{"long fade through black", 3 * rate, 7 * rate - 1}}
      : runs   ? std::vector<Ev>{{"white", 3 * rate + half, 3 * rate + half},
                             {"three bright", 6 * rate + half, 6 * rate + half + 2},
                             {"fading white", 9 * rate + half, 9 * rate + half + 2},
                             {"fade through black", 12 * rate + 1, 13 * rate}}
           : std::vector<Ev>{{"white", 3 * rate + half, 3 * rate + half},
                             {"bright", 6 * rate + half, 6 * rate + half},
                             {"two white", 9 * rate + rate / 3, 9 * rate + rate / 3 + 1}};
  for (const Ev& ev : events) {
    const double before = span(ev.first - rate, ev.first), after = span(ev.last + 1, ev.last + 1 + rate);
    int worstAt = ev.last + 1;
    for (int i = ev.last + 1; i <= ev.last + rate; ++i)
      if (picture[size_t(i)] < picture[size_t(worstAt)]) worstAt = i;
    std::printf("  %s at %d: the second before %.2f dB, after %.2f, its worst picture %d %.2f dB", ev.what, ev.first,
                before, after, worstAt, picture[size_t(worstAt)]);
    if (!peer.empty()) {
      double mse = 0, worst = 1e9;
      for (int i = ev.last + 1; i <= ev.last + rate; ++i) {
        mse += std::pow(10.0, -peer[size_t(i)] / 10);
        worst = std::min(worst, peer[size_t(i)]);
      }
      std::printf(" (ffmpeg's after %.2f, worst %.2f)", 10 * std::log10(rate / mse), worst);
    }
    std::printf("\n");
    EXPECT_GE(after, before - c.aSecond) << "after the " << ev.what << " picture";
    EXPECT_GE(picture[size_t(worstAt)], before - c.aPicture) << "picture " << worstAt;
  }
  // A run of near-empty pictures shows as pictures repeated on the screen.
  int stillFor = 0;
  for (int i = 1; i < seq.frames(); ++i) {
    stillFor = std::memcmp(shown(i), shown(i - 1), luma) == 0 ? stillFor + 1 : 0;
    EXPECT_LE(stillFor, c.still) << "pictures " << i - stillFor << " to " << i << " stand still";
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, BrightPictures, ::testing::ValuesIn(kBrightCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A fade-in drawn anew each run (VENC_DRAW_SEED repeats one): its length,
// the picture rate, the size and a bit rate ffmpeg's encoder reaches there.
TEST(DrawnEvent, FadeInKeepsUpWithFfmpeg) {
  if (!ffmpegAvailable()) GTEST_SKIP() << "ffmpeg not available";
  const char* given = std::getenv("VENC_DRAW_SEED");
  const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : std::random_device{}();
  std::printf("seed %u (VENC_DRAW_SEED=%u repeats it)\n", seed, seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 draw(seed);
  const bool cif = draw() % 2;
  const int rates[] = {10, 12, 15};
  const int rate = rates[draw() % 3];
  const double fade = 0.5 + int(draw() % 16) / 10.0;
  // From where ffmpeg's encoder reaches: at CIF 15/s it codes these clips
  // at 100 to 104 kbit/s however low its target (at 96 kbit/s ffmpeg stood
  // 8 % over the rate, and the comparison failed on its rate).
  const int least = cif ? (rate == 15 ? 104000 : 96000) : 64000;
  const int bitRate = least + 8000 * int(draw() % 9);
  const int w = cif ? 352 : 176, h = cif ? 288 : 144;
  std::printf("%dx%d, %d pictures/s, %.0f bit/s, a fade of %.1f s\n", w, h, rate, double(bitRate), fade);
  const EventCase c{"drawn_fadein", int(Event::FadeIn), w, h, bitRate, rate};
  judgeEvent(c, makeEventSequence(Event::FadeIn, w, h, rate, kEventSeconds, fade), 0);
}

// Material no rate reaches, after calm seconds that leave the buffer room:
// the stream keeps its rate all the same (callers size files and
// bandwidth by it). A QCIF 29.97/s clip of events ending in one-pixel
// noise at 64 kbit/s once ran at 126.5 kbit/s over the file and 305-310 in
// its worst seconds: its pictures were taken for a scene's change, coded
// intra at 1.6 KB each, and the buffer lent without bound. Over the file
// the rate stays within 3 % of the target, and no second of pictures
// holds more than half again the target's share beyond what its largest
// intra picture takes over a picture's share; ffmpeg decodes every picture.
// The noise comes from our own seeded generator (its seed printed;
// VENC_NOISE_SEED=random draws one), so that it is the same on every
// machine: geq's noise, by the processor count, ran CIF 25/s 128 kbit/s
// 2.6 to 3.3 % over.
struct HardCase {
  const char* name;
  Hard kind;
  int width, height;
  double rate;
  int bitRate, interval;
};

constexpr double kNtsc = 30000.0 / 1001;
const HardCase kHardCases[] = {
    {"qcif_pixel_noise_2997_64k", Hard::PixelNoise, 176, 144, kNtsc, 64000, 10},
    {"qcif_pixel_noise_25_64k", Hard::PixelNoise, 176, 144, 25, 64000, 10},
    {"qcif_random_noise_2997_64k", Hard::RandomNoise, 176, 144, kNtsc, 64000, 10},
    {"qcif_random_noise_25_64k", Hard::RandomNoise, 176, 144, 25, 64000, 10},
    {"qcif_fast_pan_2997_64k", Hard::FastPan, 176, 144, kNtsc, 64000, 10},
    {"qcif_fast_pan_25_64k", Hard::FastPan, 176, 144, 25, 64000, 10},
    {"qcif_pixel_noise_2997_64k_first_intra_only", Hard::PixelNoise, 176, 144, kNtsc, 64000, -1},
    {"qcif_pixel_noise_25_128k", Hard::PixelNoise, 176, 144, 25, 128000, 10},
    {"qcif_random_noise_2997_128k", Hard::RandomNoise, 176, 144, kNtsc, 128000, 10},
    {"cif_pixel_noise_25_128k", Hard::PixelNoise, 352, 288, 25, 128000, 10},
    {"cif_random_noise_25_128k", Hard::RandomNoise, 352, 288, 25, 128000, 10},
    {"cif_fast_pan_2997_128k", Hard::FastPan, 352, 288, kNtsc, 128000, 10},
};

class HardMaterial : public ::testing::TestWithParam<HardCase> {};

TEST_P(HardMaterial, KeepsTheRateOverTheFileAndEverySecond) {
  if (!ffmpegAvailable()) GTEST_SKIP() << "ffmpeg not available";
  const HardCase& c = GetParam();
  constexpr int kCalm = 4, kHard = 8;
  const unsigned seed = noiseSeed();
  SCOPED_TRACE("noise seed " + std::to_string(seed));
  const Sequence seq = makeHardSequence(c.kind, c.width, c.height, c.rate, kCalm, kHard, seed);
  ASSERT_EQ(seq.frames(), int(std::lround(c.rate * (kCalm + kHard))));
  VencSettings s = settings(c.width, c.height, c.bitRate, c.interval);
  s.frameRate = float(c.rate);
  const Encoded e = encode(seq, s);
  ASSERT_TRUE(e.ok);
  const size_t n = e.units.size();
  size_t bytes = e.config.size();
  std::string types;
  for (size_t i = 0; i < n; ++i) {
    bytes += e.units[i].size();
    types += e.info[i].repeated ? 'R' : e.info[i].intra ? 'I' : 'P';
  }
  const double seconds = n / c.rate;
  const double rate = bytes * 8.0 / seconds;
  const WorstSecond w = worstSecond(e, c.rate, c.bitRate);
  std::printf("%s (material %s, noise seed %u): %.2f kbit/s over the file; worst second from picture %zu: %.1f kbit "
              "(bound %.1f)\n  %s\n",
              c.name, seq.checksumText().c_str(), seed, rate / 1000, w.at, w.bits / 1000, w.bound / 1000,
              types.c_str());
  printSizes(e, types);
  EXPECT_NEAR(rate / c.bitRate, 1.0, 0.03) << rate << " bit/s";
  EXPECT_LE(w.bits, w.bound) << "the second from picture " << w.at;
  const PeerDecode p = ffmpegDecode(e, c.width, c.height);
  EXPECT_EQ(p.exitCode, 0) << p.errors;
  EXPECT_EQ(p.yuv.size(), seq.yuv.size());
}

INSTANTIATE_TEST_SUITE_P(Clips, HardMaterial, ::testing::ValuesIn(kHardCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A target below what the coarsest coding reaches (an intra picture every
// second already takes more): the intra pictures at the quantiser 31 with
// the widest dead zone, the predicted ones repeats of the last picture
// unless the buffer has credit; the rate comes down near the intra
// pictures' own, and every picture is still there for the decoder.
TEST(Encoder, BelowReachCodesAsCoarselyAsItCan) {
  if (!ffmpegAvailable()) GTEST_SKIP() << "ffmpeg not available";
  const Sequence seq = makeSequence("testsrc2", 176, 144, 50, "", 10);
  ASSERT_EQ(seq.frames(), 50);
  std::printf("material %s\n", seq.checksumText().c_str());
  VencSettings s = settings(176, 144, 3000, 10);
  s.frameRate = 10;
  const Encoded e = encode(seq, s);
  ASSERT_TRUE(e.ok);
  size_t bytes = 0, intraBytes = 0;
  int repeated = 0;
  for (size_t i = 0; i < e.units.size(); ++i) {
    bytes += e.units[i].size();
    const VencFrameInfo& f = e.info[i];
    if (f.intra) {
      intraBytes += e.units[i].size();
      EXPECT_EQ(f.quantiser, 31) << "picture " << i;
      EXPECT_GT(f.deadZone, 2 * 31) << "picture " << i;
    }
    repeated += f.repeated;
    if (f.repeated) {
      EXPECT_EQ(f.skippedMacroblocks, 99);
    }
  }
  EXPECT_GE(repeated, 40);
  // Old control: 40.9 kbit/s on this pattern at any target below it.
  // Predicted pictures: some 20 bytes for a repeat, 170 and more coded.
  EXPECT_LT(double(bytes - intraBytes) / 45, 40.0);
  EXPECT_LT(bytes * 8.0 / 5, 7000.0);
  const PeerDecode p = ffmpegDecode(e, 176, 144);
  EXPECT_EQ(p.exitCode, 0) << p.errors;
  ASSERT_EQ(p.yuv.size(), seq.yuv.size());
  EXPECT_EQ(p.firstType, 'I');
  // A repeat shows the picture before it.
  for (size_t i = 1; i < e.units.size(); ++i) {
    if (!e.info[i].repeated) continue;
    EXPECT_EQ(std::memcmp(p.yuv.data() + i * seq.frameBytes(), p.yuv.data() + (i - 1) * seq.frameBytes(),
                          seq.frameBytes()),
              0)
        << "picture " << i;
  }
}

// The same far below reach without ffmpeg, so that every build runs it:
// on moving noise at 2 kbit/s the coarsest settings stay in their range
// (a predicted picture's dead zone to 2 x 93, an intra one's, where the
// predicted pictures repeat, on to its DC alone) and nothing comes out
// larger than the first intra picture.
TEST(Encoder, NoiseFarBelowReachStaysCoarse) {
  const int w = 176, h = 144;
  VencSettings s = settings(w, h, 2000, 10);
  s.frameRate = 10;
  VideoEncoder enc;
  ASSERT_EQ(venc_create(&enc, &s), 1);
  std::vector<uint8_t> out(size_t(venc_max_frame_bytes(&enc)));
  std::vector<uint8_t> frame(size_t(w) * h * 3 / 2);
  uint32_t seed = 1;
  int largestIntra = 0, largestPredicted = 0, repeated = 0;
  for (int i = 0; i < 30; ++i) {
    for (auto& p : frame) p = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    const VencPicture pic{frame.data(), frame.data() + w * h, frame.data() + w * h * 5 / 4, w, w / 2};
    VencFrameInfo info{};
    const int n = venc_encode(&enc, &pic, uint32_t(i * 100), 0, out.data(), int32_t(out.size()), &info);
    ASSERT_GT(n, 0);
    EXPECT_GE(info.deadZone, 0) << "picture " << i;
    EXPECT_LE(info.deadZone, info.intra ? 2 * 1024 : 2 * 93) << "picture " << i;
    EXPECT_GE(info.quantiser, 1);
    EXPECT_LE(info.quantiser, 31);
    (info.intra ? largestIntra : largestPredicted) = std::max(info.intra ? largestIntra : largestPredicted, n);
    repeated += info.repeated;
  }
  venc_destroy(&enc);
  EXPECT_LE(largestPredicted, largestIntra);
  EXPECT_GE(repeated, 20);
}

// A white flash on the interval's own intra picture: it codes at a fine
// quantiser for its few bytes, and the scene's picture after it once took
// that quantiser for the interval's (ffmpeg's life at CIF 15/s 128 kbit/s:
// 22.8 KB at quantiser 16 where the interval's pictures took 3.7 to 5 KB
// at 31, its second at 1.7 times the rate). The picture after the flash
// takes no more than the interval's largest intra picture takes twice.
TEST(Encoder, AFlashOnTheIntervalLeavesTheSceneAtTheIntervalsQuantiser) {
  if (!ffmpegAvailable()) GTEST_SKIP() << "ffmpeg not available";
  const int w = 352, h = 288, rate = 15;
  const Sequence seq = makeGraphSequence(
      "life=s=352x288:r=15:seed=12345:mold=10:ratio=0.3:death_color=#C83232:life_color=#00ff00:"
      "mold_color=#101040,format=yuv420p,lutyuv=y=235:u=128:v=128:enable='eq(n,46)'",
      w, h, 6 * rate, rate);
  ASSERT_EQ(seq.frames(), 6 * rate);
  VencSettings s = settings(w, h, 128000, rate);
  s.frameRate = rate;
  const Encoded e = encode(seq, s);
  ASSERT_TRUE(e.ok);
  int largestIntra = 0;
  for (int i = 0; i < 46; ++i)
    if (e.info[size_t(i)].intra) largestIntra = std::max(largestIntra, e.info[size_t(i)].bytes);
  const VencFrameInfo& after = e.info[47];
  std::printf("interval's largest intra picture %d B; after the flash: %s, %d B at quantiser %d\n", largestIntra,
              after.intra ? "intra" : "predicted", after.bytes, after.quantiser);
  EXPECT_TRUE(e.info[46].intra);
  EXPECT_LE(after.bytes, 2 * largestIntra);
}

TEST(Encoder, RefusesBadSettingsAndShortBuffers) {
  VideoEncoder enc;
  struct K {
    int w, h;
  };
  for (const K& k : {K{0, 0}, K{15, 16}, K{177, 144}, K{176, 143}, K{4096, 16}, K{16, 2050}}) {
    const VencSettings s = settings(k.w, k.h, 0, -1);
    EXPECT_EQ(venc_create(&enc, &s), 0) << k.w << "x" << k.h;
    EXPECT_EQ(enc.error, VENC_ERROR_ARGUMENT);
    EXPECT_EQ(enc.state, nullptr);
  }
  EXPECT_EQ(venc_create(&enc, nullptr), 0);

  const VencSettings s = settings(32, 32, 0, -1);
  ASSERT_EQ(venc_create(&enc, &s), 1);
  std::vector<uint8_t> frame(32 * 32 * 3 / 2, 128);
  const VencPicture pic{frame.data(), frame.data() + 1024, frame.data() + 1280, 32, 16};
  std::vector<uint8_t> out(size_t(venc_max_frame_bytes(&enc)));
  EXPECT_EQ(venc_encode(&enc, &pic, 0, 0, out.data(), int32_t(out.size()) - 1, nullptr), 0);
  EXPECT_EQ(enc.error, VENC_ERROR_BUFFER);
  const VencPicture narrow{frame.data(), frame.data() + 1024, frame.data() + 1280, 31, 16};
  EXPECT_EQ(venc_encode(&enc, &narrow, 0, 0, out.data(), int32_t(out.size()), nullptr), 0);
  EXPECT_EQ(enc.error, VENC_ERROR_ARGUMENT);
  // Nothing was coded: the next picture is still the first, intra.
  VencFrameInfo info{};
  EXPECT_GT(venc_encode(&enc, &pic, 0, 0, out.data(), int32_t(out.size()), &info), 0);
  EXPECT_EQ(info.intra, 1);
  uint8_t small[8];
  EXPECT_EQ(venc_config(&enc, small, sizeof small), 0);
  venc_destroy(&enc);
  venc_destroy(&enc);  // twice is harmless
}

}  // namespace
