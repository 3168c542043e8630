// The inner encoder's parts: the generated Huffman books against the data
// files, the bit counters against the writer, the element writers read back
// by an independent python reader, the reservoir's arithmetic, the framing
// CRC against crcmod, and the loop modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mp4aenc/aaccore.h"
#include "mp4aenc/bitmux.h"
#include "mp4aenc/bitres.h"
#include "mp4aenc/loops.h"
#include "mp4aenc/ms_stereo.h"
#include "mp4aenc/noiseless.h"
#include "mp4aenc/ssr.h"
#include "param_front_end.h"
#include "peer.h"
#include "table_file.h"

namespace {

std::string Message(ErrorRecord* e) {
  if (!e) return "(none)";
  std::string m = e->message;
  error_free(e);
  return m;
}

TEST(HuffmanBooks, GeneratedArraysEqualTheDataFiles) {
  for (int book = 1; book <= 11; ++book) {
    char name[32];
    std::snprintf(name, sizeof name, "huffman_spectrum_cb%02d", book);
    const std::vector<double> len = table_column(name, 2);
    ASSERT_FALSE(len.empty()) << name;
    const AacHuffBook* b = aac_huff_book(book);
    for (size_t i = 0; i < len.size(); ++i) EXPECT_EQ(b->len[i], int(len[i])) << name << " row " << i;
  }
  const std::vector<double> len = table_column("huffman_scalefactor", 2);
  ASSERT_EQ(len.size(), 121u);
  for (int d = -60; d <= 60; ++d) EXPECT_EQ(aac_scf_len(d), int(len[size_t(d + 60)]));
  EXPECT_EQ(aac_scf_len(61), kAacBookInfinity);
}

// Every counted book equals the bits the writer puts out for the run.
TEST(BitCounters, EveryBookEqualsTheWrittenCodewordsSignsAndEscapes) {
  std::mt19937 rng(7);
  const int lavs[] = {0, 1, 2, 3, 4, 7, 12, 15, 16, 40, 300, 8191};
  for (int lav : lavs)
    for (int run = 0; run < 20; ++run) {
      std::vector<int> v(size_t(4 * (1 + run % 8)));
      int largest = 0;
      for (int& x : v) {
        x = lav ? int(rng() % unsigned(2 * lav + 1)) - lav : 0;
        largest = std::max(largest, std::abs(x));
      }
      int bits[12];
      aac_count_all_books(v.data(), int(v.size()), largest, bits);
      EXPECT_EQ(bits[0], largest ? kAacBookInfinity : 0);
      for (int book = 1; book <= 11; ++book) {
        if (bits[book] == kAacBookInfinity) {
          EXPECT_LT(aac_huff_book(book)->lav, largest) << "book " << book;
          continue;
        }
        BitBuffer* b = bitbuf_create(1 << 16);
        const long written = aac_write_spectrum(b, v.data(), int(v.size()), book);
        EXPECT_EQ(written, bitbuf_bit_position(b));
        EXPECT_EQ(bits[book], bitbuf_bit_position(b)) << "book " << book << " lav " << lav;
        bitbuf_free(b);
      }
      int best = 0, book = -1;
      aac_best_book(v.data(), int(v.size()), largest, &best, &book);
      // The cheaper of the pair of books made for the largest value.
      const int odd = largest <= 1 ? 1 : largest <= 2 ? 3 : largest <= 4 ? 5 : largest <= 7 ? 7 : largest <= 12 ? 9 : 11;
      EXPECT_EQ(best, largest ? std::min(bits[odd], odd < 11 ? bits[odd + 1] : bits[odd]) : 0);
      if (largest) {
        EXPECT_EQ(bits[book], best);
      }
    }
}

TEST(BitCounters, LimitsEscapesAndTies) {
  // Largest value 2: books 1 and 2 cannot code the run.
  const int two[4] = {2, 0, -1, 0};
  int bits[12];
  aac_count_all_books(two, 4, 2, bits);
  EXPECT_EQ(bits[1], kAacBookInfinity);
  EXPECT_EQ(bits[2], kAacBookInfinity);
  EXPECT_LT(bits[3], kAacBookInfinity);
  // 16 costs the codeword for 16 plus 5 escape bits, 32 plus 7.
  const AacHuffBook* b11 = aac_huff_book(11);
  const int sixteen[2] = {16, 0}, thirtyTwo[2] = {32, 0};
  aac_count_all_books(sixteen, 2, 16, bits);
  EXPECT_EQ(bits[11], b11->len[16 * 17] + 1 + 5);
  aac_count_all_books(thirtyTwo, 2, 32, bits);
  EXPECT_EQ(bits[11], b11->len[16 * 17] + 1 + 7);
  // A run that costs the same in books 5 and 6 (largest value 3 or 4) chooses 5.
  const AacHuffBook *b5 = aac_huff_book(5), *b6 = aac_huff_book(6);
  bool found = false;
  for (int i = 0; i < 81 && !found; ++i)
    for (int j = 0; j < 81 && !found; ++j) {
      const int run[4] = {i / 9 - 4, i % 9 - 4, j / 9 - 4, j % 9 - 4};
      int largest = 0;
      for (int v : run) largest = std::max(largest, std::abs(v));
      if (largest < 3 || b5->len[i] + b5->len[j] != b6->len[i] + b6->len[j]) continue;
      int n = 0, book = 0;
      aac_best_book(run, 4, largest, &n, &book);
      EXPECT_EQ(book, 5);
      EXPECT_EQ(n, b5->len[i] + b5->len[j]);
      found = true;
    }
  EXPECT_TRUE(found);
  int n = -1, book = -1;
  const int zeros[4] = {0, 0, 0, 0};
  aac_best_book(zeros, 4, 0, &n, &book);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(book, 0);
}

TEST(BitCounters, RoundingIsExplicit) {
  EXPECT_EQ(aac_nearest(2.5), 3.0);
  EXPECT_EQ(aac_nearest(-2.5), -3.0);
  EXPECT_EQ(aac_nearest(-2.4), -2.0);
  const float in[5] = {1.9f, -1.9f, 0.4f, 2.0f, -0.6f};
  int out[5];
  aac_float_to_int(in, out, 5, 1.0f, 0.0f);
  EXPECT_EQ(std::vector<int>(out, out + 5), (std::vector<int>{1, -1, 0, 2, 0}));
}

TEST(Sectioning, SideBitsAndGreedyMerge) {
  EXPECT_EQ(aac_section_side_bits(31, 0), 4 + 10);
  EXPECT_EQ(aac_section_side_bits(30, 0), 4 + 5);
  EXPECT_EQ(aac_section_side_bits(7, 1), 4 + 6);
  // Three bands, the middle one much cheaper in book 5: one section of book 5
  // (45 + 30 + 45 + 9 beats 41 + 41 + 41 + 9).
  int bandBits[3][12];
  for (auto& b : bandBits)
    for (int k = 0; k < 12; ++k) b[k] = k == 0 ? kAacBookInfinity : 40 + k;  // book 5 costs 45
  bandBits[1][5] = 30;
  AacSection s[3];
  int count = 0;
  const long total = aac_section_greedy(3, bandBits, 0, 0, 0, s, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(s[0].book, 5);
  EXPECT_EQ(total, 45 + 30 + 45 + 9);
  // Without merging each band keeps its own cheapest book.
  EXPECT_EQ(aac_section_greedy(3, bandBits, 0, 1, 0, s, &count), 41 + 30 + 41 + 3 * 9);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(s[1].book, 5);
  // A frame without coded bands (silence) has no sections in either
  // sectioning (the fast one divided by zero parts).
  for (int isShort = 0; isShort < 2; ++isShort) {
    count = -1;
    EXPECT_EQ(aac_section_fast(0, bandBits, isShort, s, &count), 0);
    EXPECT_EQ(count, 0);
    count = -1;
    EXPECT_EQ(aac_section_greedy(0, bandBits, isShort, 0, 0, s, &count), 0);
    EXPECT_EQ(count, 0);
  }
}

TEST(Sectioning, GreedyMergeFollowsItsRuleOnRandomBands) {
  // The rule over a plain list: merge the neighbouring pair that saves the
  // most bits (the first such pair on a tie) while any pair saves; books
  // from 0 (none) to 11 (escape), some out of reach of a band. Checked on
  // random bands, every count from 0 to 49, short and long, and with the
  // escape book kept apart.
  struct Sec {
    int bits[12], book, start, length, cost;
  };
  auto cheapest = [](const int* bits, int* book) {
    *book = 0;
    for (int k = 1; k < 12; ++k)
      if (bits[k] < bits[*book]) *book = k;
    return bits[*book];
  };
  std::mt19937 rng(3);
  for (int trial = 0; trial < 400; ++trial) {
    const int n = trial % 50, isShort = trial % 3 == 1, noEsc = trial % 4 == 3;
    int bandBits[52][12];
    // Every fifth trial as quantised bands give them: runs of bands of
    // zeros (book 0 free) between bands with values (book 0 out of reach).
    const bool quantised = trial % 5 == 2;
    for (int b = 0; b < n; ++b) {
      const bool zeros = quantised && rng() % 2 == 0;
      for (int k = 0; k < 12; ++k)
        bandBits[b][k] = quantised && k == 0 ? (zeros ? 0 : kAacBookInfinity)
                         : rng() % 5 == 0 ? kAacBookInfinity : int(rng() % 40) + (k == 0 ? 30 : quantised ? 1 : 0);
    }
    std::vector<Sec> want;
    for (int b = 0; b < n; ++b) {
      Sec s{};
      std::memcpy(s.bits, bandBits[b], sizeof s.bits);
      s.start = b, s.length = 1;
      s.cost = cheapest(s.bits, &s.book) + aac_section_side_bits(1, isShort);
      want.push_back(s);
    }
    for (;;) {
      int pick = -1, best = 0;
      Sec merged{};
      for (size_t i = 0; i + 1 < want.size(); ++i) {
        const Sec &a = want[i], &c = want[i + 1];
        if (noEsc && (a.book == 11) != (c.book == 11)) continue;
        Sec m = a;
        for (int k = 0; k < 12; ++k) m.bits[k] = std::min(a.bits[k] + c.bits[k], kAacBookInfinity);
        m.length = a.length + c.length;
        const int gain = a.cost + c.cost - cheapest(m.bits, &m.book) - aac_section_side_bits(m.length, isShort);
        if (gain > best) best = gain, pick = int(i), merged = m, merged.cost = a.cost + c.cost - gain;
      }
      if (pick < 0) break;
      want[size_t(pick)] = merged;
      want.erase(want.begin() + pick + 1);
    }
    AacSection got[52];
    int count = -1;
    const long total = aac_section_greedy(n, bandBits, isShort, 0, noEsc, got, &count);
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << n << " bands");
    ASSERT_EQ(count, int(want.size()));
    long wantTotal = 0;
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(got[i].book, want[size_t(i)].book) << i;
      EXPECT_EQ(got[i].start, want[size_t(i)].start) << i;
      EXPECT_EQ(got[i].length, want[size_t(i)].length) << i;
      wantTotal += want[size_t(i)].cost;
    }
    EXPECT_EQ(total, wantTotal);
  }
}

// ---- writers, read back by the python reader ----

struct Parsed {
  std::string json;
  int status = -1;
};

Parsed ParseHex(const std::string& hex, long rate) {
  Parsed p;
  p.json = RunPeer("/usr/bin/python3 " + std::string(MP4AENC_TEST_DIR) + "/ics_parse.py " + SUITE_TABLES_DIR + " " +
                       std::to_string(rate) + " " + hex + " 2>&1",
                   &p.status);
  return p;
}

Parsed ParseFrame(BitBuffer* b, long rate) {
  // Byte-aligned copy of what was written.
  const long bits = long(bitbuf_bit_position(b));
  std::string hex;
  char two[3];
  for (long at = 0; at < bits; at += 8) {
    uint32_t v = 0;
    const int take = bits - at >= 8 ? 8 : int(bits - at);
    bitbuf_read_bits(b, take, &v);
    std::snprintf(two, sizeof two, "%02x", unsigned(v << (8 - take)) & 0xffu);
    hex += two;
  }
  return ParseHex(hex, rate);
}

std::string List(const std::vector<int>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "]";
}

// A long-window channel at 44.1 kHz: 40 bands, a 31-band section of book
// 1 and a 9-band one of book 11 with escapes, scalefactors that move.
AacChannelResult LongChannel(std::vector<int>* values) {
  static const int kOffsets[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,
                                 96,  108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448,
                                 480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};
  AacChannelResult r = {};
  r.blockType = 0;
  r.windowShape = 1;
  r.groups = 1;
  r.groupLength[0] = 1;
  r.bandsPerWindow = 49;
  r.maxSfb = 40;
  for (int b = 0; b <= 49; ++b) r.bandOffset[b] = kOffsets[b];
  r.sectionCount[0] = 2;
  r.section[0][0] = {1, 0, 31};
  r.section[0][1] = {11, 31, 9};
  r.globalGain = 120;
  std::mt19937 rng(3);
  for (int b = 0; b < 40; ++b) {
    r.book[b] = b < 31 ? 1 : 11;
    r.sf[b] = 120 + (b % 5) - 2 * (b % 3);
    for (int k = kOffsets[b]; k < kOffsets[b + 1]; ++k)
      r.q[k] = b < 31 ? int(rng() % 3) - 1 : int(rng() % 61) - 30;
  }
  r.sf[0] = 120;
  values->assign(r.q, r.q + kOffsets[40]);
  return r;
}

TEST(Writers, IndividualChannelStreamReadsBack) {
  if (!PeerAvailable()) GTEST_SKIP() << "no python here";
  std::vector<int> values;
  AacChannelResult r = LongChannel(&values);
  // TNS: {3, -4} at 4-bit resolution goes with 3 bits; {4} needs 4.
  TnsInfo tns = {};
  tns.active = 1;
  tns.window[0].nFilters = 2;
  TnsFilter& a = tns.window[0].filter[0];
  a.order = 2, a.resolution = 4, a.direction = 1, a.startBand = 20, a.stopBand = 40;
  a.index[1] = 3, a.index[2] = -4;
  TnsFilter& c = tns.window[0].filter[1];
  c.order = 1, c.resolution = 4, c.direction = 0, c.startBand = 5, c.stopBand = 20;
  c.index[1] = 4;
  r.tns = &tns;
  BitBuffer* b = bitbuf_create(1 << 16);
  bitbuf_write_bits(b, 0, 3);  // SCE
  bitbuf_write_bits(b, 5, 4);
  const long n = aac_write_ics(b, &r, 0);
  bitbuf_write_bits(b, 7, 3);
  const long total = long(bitbuf_bit_position(b));
  EXPECT_EQ(total, n + 10);
  const Parsed p = ParseFrame(b, 44100);
  bitbuf_free(b);
  ASSERT_EQ(p.status, 0) << p.json;
  EXPECT_NE(p.json.find("\"type\": \"SCE\", \"tag\": 5"), std::string::npos) << p.json;
  EXPECT_NE(p.json.find("\"window_sequence\": 0, \"window_shape\": 1, \"max_sfb\": 40"), std::string::npos);
  // A section of 31 long-window bands is written 31 then 0.
  EXPECT_NE(p.json.find("{\"book\": 1, \"length\": 31, \"pieces\": [31, 0]}, {\"book\": 11, \"length\": 9, "
                        "\"pieces\": [9]}"),
            std::string::npos)
      << p.json;
  std::vector<int> sf(r.sf, r.sf + 40);
  EXPECT_NE(p.json.find("\"scalefactors\": [" + List(sf) + "]"), std::string::npos) << p.json;
  EXPECT_NE(p.json.find("{\"length\": 29, \"order\": 2, \"direction\": 1, \"coef_compress\": 1, \"coef\": [3, -4]}"),
            std::string::npos)
      << p.json;
  EXPECT_NE(p.json.find("{\"length\": 15, \"order\": 1, \"direction\": 0, \"coef_compress\": 0, \"coef\": [4]}"),
            std::string::npos)
      << p.json;
  EXPECT_NE(p.json.find("\"values\": " + List(values)), std::string::npos);
  EXPECT_NE(p.json.find("\"bits\": " + std::to_string(total)), std::string::npos) << p.json;
}

TEST(Writers, PairWithMidSideInEveryBandAndShortWindows) {
  if (!PeerAvailable()) GTEST_SKIP() << "no python here";
  static const int kShort[] = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};
  AacChannelResult r = {};
  r.blockType = 2;
  r.groups = 3;
  r.groupLength[0] = 3, r.groupLength[1] = 1, r.groupLength[2] = 4;
  r.bandsPerWindow = 14;
  r.maxSfb = 9;
  for (int b = 0; b <= 14; ++b) r.bandOffset[b] = kShort[b];
  r.globalGain = 90;
  std::mt19937 rng(5);
  int at = 0;
  for (int g = 0; g < 3; ++g) {
    r.sectionCount[g] = 1;
    r.section[g][0] = {7, 0, 9};
    for (int b = 0; b < 9; ++b) {
      r.book[g * kPsyMaxBands + b] = 7;
      r.sf[g * kPsyMaxBands + b] = 90 + b % 3;
    }
    for (int k = 0; k < r.groupLength[g] * kShort[9]; ++k) r.q[at + k] = int(rng() % 15) - 7;
    at += r.groupLength[g] * 128;
  }
  r.sf[0] = 90;
  r.commonWindow = 1;
  int ms[kAacMaxGroupBands];
  for (int& m : ms) m = 1;
  BitBuffer* b = bitbuf_create(1 << 16);
  bitbuf_write_bits(b, 1, 3);
  bitbuf_write_bits(b, 0, 4);
  bitbuf_write_bits(b, 1, 1);
  aac_write_ics_info(b, &r);
  EXPECT_EQ(aac_write_ms_mask(b, r.groups, r.maxSfb, ms), 2);
  aac_write_ics(b, &r, 1);
  aac_write_ics(b, &r, 1);
  bitbuf_write_bits(b, 7, 3);
  const Parsed p = ParseFrame(b, 48000);
  bitbuf_free(b);
  ASSERT_EQ(p.status, 0) << p.json;
  EXPECT_NE(p.json.find("\"common_window\": 1, \"ics_info\": {\"reserved\": 0, \"window_sequence\": 2, "
                        "\"window_shape\": 0, \"max_sfb\": 9, \"groups\": [3, 1, 4]}, \"ms_mask_present\": 2, \"ics\""),
            std::string::npos)
      << p.json;
}

// A pair whose second channel codes its top ten bands as intensity: books
// 15 and 14 in its section data, the positions on their own chain from 0
// (its scalefactors untouched), and every band's ms_used sent one by one
// though all are set (mask 2 would turn the intensity bands in some
// decoders and not in others).
TEST(Writers, PairWithIntensityBandsReadsBack) {
  if (!PeerAvailable()) GTEST_SKIP() << "no python here";
  std::vector<int> values;
  AacChannelResult l = LongChannel(&values), r = LongChannel(&values);
  l.commonWindow = r.commonWindow = 1;
  for (int b = 30; b < 40; ++b) {
    l.jsFlags[b] = kJsIntensity | kJsMsOnIntensity;
    r.book[b] = 0;
    for (int k = r.bandOffset[b]; k < r.bandOffset[b + 1]; ++k) r.q[k] = 0;
  }
  for (int b = 0; b < 30; ++b) l.jsFlags[b] = kJsMs;
  aac_mark_intensity_bands(&r, &l,
                           [](const void*, int, int b, int* pos, int* outOfPhase) {
                             *pos = 3 * (b - 35);  // -15 .. 12
                             *outOfPhase = b >= 35;
                             return true;
                           },
                           nullptr);
  BitBuffer* b = bitbuf_create(1 << 16);
  bitbuf_write_bits(b, 1, 3);
  bitbuf_write_bits(b, 0, 4);
  bitbuf_write_bits(b, 1, 1);
  aac_write_ics_info(b, &l);
  int ms[kAacMaxGroupBands];
  for (int i = 0; i < kAacMaxGroupBands; ++i) ms[i] = aac_ms_used(l.jsFlags[i]);
  EXPECT_EQ(aac_write_ms_mask(b, l.groups, l.maxSfb, ms, 1), 2 + 40);
  aac_write_ics(b, &l, 1);
  aac_write_ics(b, &r, 1);
  bitbuf_write_bits(b, 7, 3);
  const Parsed p = ParseFrame(b, 44100);
  bitbuf_free(b);
  ASSERT_EQ(p.status, 0) << p.json;
  EXPECT_NE(p.json.find("\"ms_mask_present\": 1, \"ms_used\": " + List(std::vector<int>(40, 1))), std::string::npos)
      << p.json;
  // With ms_used set, in-phase bands take book 14 and out-of-phase ones 15.
  EXPECT_NE(p.json.find("{\"book\": 1, \"length\": 30, \"pieces\": [30]}, {\"book\": 14, \"length\": 5, \"pieces\": "
                        "[5]}, {\"book\": 15, \"length\": 5, \"pieces\": [5]}]"),
            std::string::npos)
      << p.json;
  std::vector<int> sf(r.sf, r.sf + 30);
  for (int band = 30; band < 40; ++band) sf.push_back(3 * (band - 35));
  EXPECT_NE(p.json.find("\"scalefactors\": [" + List(sf) + "]"), std::string::npos) << p.json;
}

TEST(Writers, FillElementsOfSixSevenAnd167Bits) {
  struct Case {
    long fill, written;
    const char* element;
  } cases[] = {{6, 0, nullptr},
               {7, 7, "{\"type\": \"FIL\", \"count\": 0, \"payload_bytes\": 0"},
               {167, 167, "{\"type\": \"FIL\", \"count\": 15, \"esc_count\": 5, \"payload_bytes\": 19"},
               {8 * 300, 2167 + 231, "\"esc_count\": 255, \"payload_bytes\": 269"}};
  for (const Case& c : cases) {
    BitBuffer* b = bitbuf_create(1 << 16);
    EXPECT_EQ(aac_write_fill(b, c.fill), c.written) << c.fill;
    bitbuf_write_bits(b, 7, 3);
    if (PeerAvailable()) {
      const Parsed p = ParseFrame(b, 48000);
      ASSERT_EQ(p.status, 0) << p.json;
      if (c.element) {
        EXPECT_NE(p.json.find(c.element), std::string::npos) << p.json;
      } else {
        EXPECT_EQ(p.json.find("FIL"), std::string::npos) << p.json;
      }
    }
    bitbuf_free(b);
  }
}

// gain_control_data as the reader prints it, with the bits it took.
std::string GainControlJson(const SsrGainControl& gc, int seq) {
  std::string s = "\"gain_control\": {\"max_band\": " + std::to_string(gc.bands - 1) + ", \"bands\": [";
  for (int b = 1; b < gc.bands; ++b) {
    s += b > 1 ? ", [" : "[";
    for (int w = 0; w < ssr_gain_windows(seq); ++w) {
      const SsrGainWindow& win = gc.band[b][w];
      s += std::string(w ? ", " : "") + "{\"adjust_num\": " + std::to_string(win.count) +
           ", \"alevcode\": " + List(std::vector<int>(win.level, win.level + win.count)) +
           ", \"aloccode\": " + List(std::vector<int>(win.loc, win.loc + win.count)) + "}";
    }
    s += "]";
  }
  return s + "], \"bits\": " + std::to_string(aac_gain_control_bits(&gc, seq)) + "}";
}

// Every window sequence with its aloccode widths, up to 7 changes a window
// and all four bands, or one band (max_band 0); the side information's
// gain-control term is what the reader took.
TEST(Writers, GainControlDataOfEverySequenceReadsBack) {
  if (!PeerAvailable()) GTEST_SKIP() << "no python here";
  std::mt19937 rng(17);
  for (int seq = 0; seq < 4; ++seq)
    for (int bands : {4, 1, 3}) {
      SCOPED_TRACE(testing::Message() << "sequence " << seq << ", " << bands << " bands");
      SsrGainControl gc = {};
      gc.present = 1;
      gc.bands = bands;
      for (int b = 1; b < bands; ++b)
        for (int w = 0; w < ssr_gain_windows(seq); ++w) {
          SsrGainWindow& win = gc.band[b][w];
          win.count = int(rng() % 8);
          for (int i = 0; i < win.count; ++i) {
            win.level[i] = int(rng() % 16);
            win.loc[i] = int(rng() % (1u << ssr_gain_loc_bits(seq, w)));
          }
        }
      AacChannelResult r = {};
      r.blockType = seq;
      r.groups = 1;
      r.groupLength[0] = seq == 2 ? 8 : 1;
      r.bandsPerWindow = seq == 2 ? 14 : 49;
      r.globalGain = 100;
      r.gainControl = &gc;
      BitBuffer* b = bitbuf_create(1 << 16);
      bitbuf_write_bits(b, 0, 3);
      bitbuf_write_bits(b, 0, 4);
      const long n = aac_write_ics(b, &r, 0);
      bitbuf_write_bits(b, 7, 3);
      const long total = long(bitbuf_bit_position(b));
      const Parsed p = ParseFrame(b, 48000);
      bitbuf_free(b);
      ASSERT_EQ(p.status, 0) << p.json;
      EXPECT_NE(p.json.find(GainControlJson(gc, seq)), std::string::npos) << GainControlJson(gc, seq) << "\n"
                                                                          << p.json;
      EXPECT_NE(p.json.find("\"bits\": " + std::to_string(total)), std::string::npos) << p.json;
      // global_gain, ics_info, pulse, TNS and present bits around the data.
      EXPECT_EQ(n, 8 + (seq == 2 ? 15 : 11) + 3 + aac_gain_control_bits(&gc, seq));
    }
}

// An SSR core (object type 3) on castanets-like onsets, mono and a pair
// whose right channel's clicks come later: every frame reads back to its
// last bit, each channel's gain_control_data are the model's, and the short
// frames carry gain changes.
TEST(SsrCore, FramesParseFieldByField) {
  if (!PeerAvailable()) GTEST_SKIP() << "no python here";
  for (int channels : {1, 2}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    configure_params({});
    AacChannelMap map;
    ASSERT_EQ(aac_channel_map_build(&map, channels, 0), nullptr);
    const int offsets[2] = {0, 1}, strides[2] = {channels, channels};
    const AacCoreSetup setup = {&map, 64000L * channels, 48000, 1024, 3, offsets, strides};
    AacCore* core = nullptr;
    ErrorRecord* err = aac_core_create(&core, &setup);
    ASSERT_EQ(err, nullptr) << Message(err);
    const int frames = 40;
    std::mt19937 rng(4);
    std::normal_distribution<float> noise(0.0f, 30.0f);
    std::vector<float> pcm(1024 * size_t(channels));
    std::string hex;
    std::vector<std::vector<std::string>> want(frames);
    std::vector<int> seqs;
    int changes = 0;
    for (int f = 0; f < frames; ++f) {
      for (int i = 0; i < 1024; ++i)
        for (int c = 0; c < channels; ++c) {
          const int t = f * 1024 + i, since = (t + 6000 - 700 * c) % 6000;
          // A click every 6000 samples, decaying over 1500.
          pcm[size_t(i * channels + c)] =
              noise(rng) + (since < 1500 ? 12000.0f * std::exp(-since / 300.0f) * std::sin(0.7f * t) : 0.0f);
        }
      err = aac_core_encode(core, pcm.data(), 0);
      ASSERT_EQ(err, nullptr) << Message(err);
      for (int c = 0; c < channels; ++c) {
        const AacPsyChannel* pc = core->stages->psy_channel(core->psy, c);
        ASSERT_NE(pc->gainControl, nullptr);
        want[size_t(f)].push_back(GainControlJson(*pc->gainControl, pc->blockType));
        if (c == 0) seqs.push_back(pc->blockType);
        for (int b = 1; b < 4; ++b)
          for (int w = 0; w < ssr_gain_windows(pc->blockType); ++w) changes += pc->gainControl->band[b][w].count;
      }
      uint8_t bytes[8192];
      uint32_t count = 0;
      ASSERT_EQ(bitbuf_copy_bytes(aac_core_buffer(core), &count, bytes), nullptr);
      if (f) hex += ",";
      char two[3];
      for (uint32_t i = 0; i < count; ++i) std::snprintf(two, sizeof two, "%02x", bytes[i]), hex += two;
    }
    aac_core_free(core);
    const Parsed p = ParseHex(hex, 48000);
    ASSERT_EQ(p.status, 0) << p.json;
    std::vector<std::string> lines;
    for (size_t at = 0, next; at < p.json.size(); at = next + 1) {
      next = p.json.find('\n', at);
      if (next == std::string::npos) next = p.json.size();
      lines.push_back(p.json.substr(at, next - at));
    }
    ASSERT_GE(lines.size(), size_t(frames));
    int shortFrames = 0;
    for (int f = 0; f < frames; ++f) {
      SCOPED_TRACE(f);
      const std::string& line = lines[size_t(f)];
      shortFrames += seqs[size_t(f)] == 2;
      EXPECT_NE(line.find("\"window_sequence\": " + std::to_string(seqs[size_t(f)])), std::string::npos) << line;
      // The channels' data in their order in the element.
      size_t from = 0;
      for (const std::string& gain : want[size_t(f)]) {
        from = line.find(gain, from);
        EXPECT_NE(from, std::string::npos) << gain << "\n" << line;
        if (from == std::string::npos) break;
        from += gain.size();
      }
      // Read to END, then only the byte alignment is left.
      const size_t bitsAt = line.rfind("\"bits\": ");
      const size_t frameAt = line.find("\"frame_bits\": ");
      ASSERT_NE(bitsAt, std::string::npos);
      const long left = std::stol(line.substr(frameAt + 14)) - std::stol(line.substr(bitsAt + 8));
      EXPECT_TRUE(left >= 0 && left < 8) << line;
    }
    EXPECT_GT(shortFrames, 0);
    EXPECT_GT(changes, 0);
  }
}

TEST(Writers, SampleRatesOutsideTheTableAreRefused) {
  AacChannelMap map;
  ASSERT_EQ(aac_channel_map_build(&map, 1, 0), nullptr);
  struct Case {
    long rate;
    const char* message;
  } cases[] = {{7350, "invalid sample rate"}, {45000, "invalid sample rate"}, {48000, "(none)"}};
  for (const Case& c : cases) {
    AacBitmux* m = nullptr;
    const AacBitmuxConfig config = {&map, 1, c.rate, 64000, 1024, 1000.0f, 3, 0};
    EXPECT_EQ(Message(aac_bitmux_create(&m, &config)), c.message) << c.rate;
    aac_bitmux_free(m);
  }
  EXPECT_EQ(aac_bitmux_sampling_index(48000), 3);
  EXPECT_EQ(aac_bitmux_sampling_index(8000), 11);
}

// ---- reservoir ----

TEST(Reservoir, FrameBytesRemainderAndTheExtraByte) {
  BitRes* r = nullptr;
  ASSERT_EQ(BitResInit(&r, 64000, 64000, 1, 1, 44100, 1024, 1000.0f, 0), nullptr);
  EXPECT_EQ(r->frameBytes, 185);
  EXPECT_EQ(r->frameRem, 33500);
  BitResFrameInfo info;
  EXPECT_EQ(BitResFrameBits(r, &info), 8 * 185);
  EXPECT_EQ(info.extraByte, 0);
  EXPECT_EQ(BitResFrameBits(r, &info), 8 * 186);
  EXPECT_EQ(info.extraByte, 1);
  // Over 44100 frames exactly 33500 extra bytes.
  long extra = 1;
  for (int f = 2; f < 44100; ++f) extra += (BitResFrameBits(r, &info), info.extraByte);
  EXPECT_EQ(extra, 33500);
  // Size: 6144 bits less the largest frame (186 bytes), whole bytes; filled to 0.8.
  EXPECT_EQ(r->maxBits, 8 * ((6144 - 8 * 186) / 8));
  EXPECT_EQ(r->fill, 8 * long(float(r->maxBits / 8) * 0.8f));
  BitResFree(r);
}

// The largest frame, its share with the spread byte, and the whole
// reservoir stay within the 6144 bits a counted channel's buffer holds.
TEST(Reservoir, LargestFrameAndFillStayWithinTheDecoderBuffer) {
  const struct {
    long bitrate, rate;
    int channels;
    long maxBits;  // -1: no reservoir
  } cases[] = {
      {64000, 44100, 1, 6144 - 8 * 186},  // 185.7 bytes a frame
      {96000, 8000, 2, 0},                // 12288 bits exactly: nothing left
      {96001, 8000, 2, -1},               // the spread byte passes it
      {132300, 22050, 1, 0},              // 768 bytes exactly
      {160000, 22050, 1, -1},             // 928.8 bytes
      {240000, 8000, 5, 0},               // 5.1 counts five channels
      {288005, 8000, 5, -1},
      {129999, 44100, 2, 12288 - 8 * 378},  // 377.3 bytes
  };
  for (const auto& c : cases) {
    BitRes* r = nullptr;
    ASSERT_EQ(BitResInit(&r, c.bitrate, c.bitrate, c.channels, c.channels, c.rate, 1024, 1000.0f, 0), nullptr);
    const long largest = 8 * (r->frameBytes + (r->frameRem ? 1 : 0));
    if (c.maxBits < 0) {
      EXPECT_EQ(r->maxBits, 0) << c.bitrate << " " << c.rate;
      EXPECT_GT(largest, 6144L * c.channels) << c.bitrate << " " << c.rate;
    } else {
      EXPECT_EQ(r->maxBits, c.maxBits / 8 * 8) << c.bitrate << " " << c.rate;
      EXPECT_LE(largest + r->maxFill, 6144L * c.channels) << c.bitrate << " " << c.rate;
    }
    BitResFree(r);
  }
}

TEST(Reservoir, OverflowIsStuffedAndTheFillStaysWholeBytes) {
  BitRes* r = nullptr;
  ASSERT_EQ(BitResInit(&r, 64000, 64000, 1, 1, 44100, 1024, 1000.0f, 0), nullptr);
  r->fill = r->maxFill - 3;
  // Granted 16 bits more than used: the fill would pass the top by 13.
  EXPECT_EQ(BitResUpdate(r, 8 * 100 + 16, 100), 8 * 100 + 13 + 0);
  EXPECT_EQ(r->fill, r->maxFill);
  r->fill = 21;
  EXPECT_EQ(BitResUpdate(r, 800, 100), 800 + 5);  // 21 % 8 back to the frame
  EXPECT_EQ(r->fill, 16);
  BitResFree(r);
  // A bitrate per channel above rate * 6144 / 1024: no reservoir, factor 1.
  ASSERT_EQ(BitResInit(&r, 300000, 300000, 1, 1, 44100, 1024, 1000.0f, 0), nullptr);
  EXPECT_EQ(r->maxBits, 0);
  BitResCtrl l, s;
  ASSERT_TRUE(BitResCtrlCreate(&l, 0, 44100, 300000));
  ASSERT_TRUE(BitResCtrlCreate(&s, 2, 44100, 300000));
  EXPECT_EQ(BitResCtrlFactor(0, r->maxBits, 500.0f, &l, &s, 0, 0), 1.0f);
  BitResFree(r);
  ASSERT_EQ(BitResInit(&r, 64000, 64000, 1, 1, 44100, 1024, 0.0f, 0), nullptr);
  EXPECT_EQ(r->maxBits, 0);
  BitResFree(r);
  EXPECT_FALSE(BitResCtrlCreate(&l, 4, 44100, 64000));
}

// The reservoir's factor is one per channel group: a pair sharing its
// window spends by its mean entropy, each channel alike; a pair without a
// common window is two groups.
TEST(Reservoir, OneFactorPerChannelGroup) {
  AacChannelMap map;
  ASSERT_EQ(aac_channel_map_build(&map, 2, 0), nullptr);
  struct Grants {
    std::string error;
    long granted[2];
  };
  auto allocate = [&](float pe0, float pe1, const int* commonWindow, int secondBlock) {
    AacBitmux* mux = nullptr;
    const AacBitmuxConfig config = {&map, 2, 44100, 128000, 1024, 1000.0f, 3, 0};
    EXPECT_EQ(Message(aac_bitmux_create(&mux, &config)), "(none)");
    const float pe[2] = {pe0, pe1};
    const int blockType[2] = {0, secondBlock};
    const TnsInfo* tns[2] = {};
    Grants g = {};
    g.error = Message(aac_bitmux_allocate(mux, pe, blockType, tns, 56, g.granted, nullptr, nullptr, commonWindow));
    aac_bitmux_free(mux);
    return g;
  };
  const int shared[2] = {1, 1};
  const Grants pair = allocate(1500.0f, 2500.0f, shared, 0);
  const Grants even = allocate(2000.0f, 2000.0f, shared, 0);
  const Grants apart = allocate(1500.0f, 2500.0f, nullptr, 0);
  ASSERT_EQ(pair.error, "(none)");
  EXPECT_EQ(pair.granted[0], pair.granted[1]);
  EXPECT_EQ(pair.granted[0], even.granted[0]);
  ASSERT_EQ(apart.error, "(none)");
  EXPECT_LT(apart.granted[0], apart.granted[1]);
  EXPECT_EQ(allocate(2000.0f, 2000.0f, shared, 2).error, "blockType mismatch");
  EXPECT_EQ(allocate(2000.0f, 2000.0f, nullptr, 2).error, "(none)");
}

TEST(Reservoir, FactorLimitsAndAdaptationBounds) {
  BitResCtrl l, s;
  ASSERT_TRUE(BitResCtrlCreate(&l, 0, 44100, 64000));
  ASSERT_TRUE(BitResCtrlCreate(&s, 2, 44100, 64000));
  const float peBase = 64000.0f * 1500.0f / 44100.0f + 70.0f;
  EXPECT_EQ(l.peMin, int(0.8f * peBase));
  EXPECT_EQ(l.peMax, int(1.2f * peBase));
  const long maxBits = 4000;
  // Half full: save and spend from their curves; below peMin 1 - save,
  // above peMax 1 + spend.
  const float ratio = 0.5f;
  const float save = 0.3f - 0.35f * (ratio - 0.2f) / 0.75f;
  const float spend = -0.04f + 0.44f * (ratio - 0.1f) / 0.85f;
  EXPECT_NEAR(BitResCtrlFactor(2000, maxBits, 1.0f, &l, &s, 0, 0), 1.0f - save, 1e-5);
  EXPECT_NEAR(BitResCtrlFactor(2000, maxBits, 1e5f, &l, &s, 0, 0), 1.0f + spend, 1e-5);
  // Adaptation keeps the range between about 0.02 and 0.1 of the reservoir.
  for (int f = 0; f < 400; ++f) {
    BitResCtrlAdapt(f % 2 ? 3000.0f : 100.0f, &l, maxBits, 1.0f);
    EXPECT_LE(l.peMax - l.peMin, int(0.1 * maxBits) + 1);
    EXPECT_GE(l.peMax - l.peMin, int(0.02 * maxBits) - 1);
  }
}

// ---- framing header ----

TEST(FramingHeader, CrcEqualsCrcmodAndTheCounterWraps) {
  AacFramingHeader* h = nullptr;
  ASSERT_EQ(aac_framing_create(&h), nullptr);
  EXPECT_EQ(aac_framing_bits(h), 48);
  EXPECT_EQ(Message(aac_framing_write(h, nullptr, 10, 3, 3)), "invalid nr Channels");
  BitBuffer* b = bitbuf_create(1 << 16);
  std::mt19937 rng(9);
  std::string frames;
  for (int f = 0; f < 33; ++f) {
    const int64_t start = bitbuf_bit_position(b);
    const int channels = 1 + f % 2;
    ASSERT_EQ(aac_framing_write(h, b, 30, f % 7, channels), nullptr);
    for (int i = 0; i < 24; ++i) bitbuf_write_bits(b, rng() & 0xffu, 8);
    aac_framing_close(h, b);
    ASSERT_EQ(bitbuf_bit_position(b) - start, 48 + 24 * 8);
    std::string hex;
    char two[3];
    for (int i = 0; i < 30; ++i) {
      uint32_t v = 0;
      bitbuf_read_bits(b, 8, &v);
      std::snprintf(two, sizeof two, "%02x", v);
      hex += two;
    }
    // The counter in bits 26..30, the channel bit at 12.
    const unsigned counter = (unsigned(std::stoul(hex.substr(6, 2), nullptr, 16)) >> 1) & 31u;
    EXPECT_EQ(counter, unsigned(f % 32));
    EXPECT_EQ((std::stoul(hex.substr(2, 2), nullptr, 16) >> 3) & 1u, unsigned(channels == 2));
    frames += hex + " ";
  }
  bitbuf_free(b);
  aac_framing_free(h);
  if (!PeerAvailable()) return;
  // crcmod over the frame with the 16 CRC bits (bits 31..46) left out.
  // crcmod over the frame without its 16 CRC bits (bits 31..46).
  const std::string script =
      "import crcmod,sys\n"
      "f=crcmod.mkCrcFun(0x18005,initCrc=0xFFFF,rev=False,xorOut=0)\n"
      "bad=0\n"
      "for h in sys.argv[1:]:\n"
      " d=bytes.fromhex(h); n=int.from_bytes(d,'big'); L=len(d)*8\n"
      " crc=(n>>(L-47))&0xFFFF\n"
      " rest=((n>>(L-31))<<(L-47))|(n&((1<<(L-47))-1))\n"
      " bad+=f(rest.to_bytes((L-16)//8,'big'))!=crc\n"
      "print(bad)\n";
  const std::string path = ScratchPath("framing_crc.py");
  FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  std::fputs(script.c_str(), out);
  std::fclose(out);
  int status = 0;
  EXPECT_EQ(RunPeer("/usr/bin/python3 " + path + " " + frames, &status), "0\n");
  EXPECT_EQ(status, 0);
}

// ---- loop modes ----

TEST(HyperFrames, StoreRefusalsAndCopies) {
  AacHyperStore* s = nullptr;
  EXPECT_EQ(Message(aac_hyper_create(&s, 11, 1, 0)), "too much frames per HF");
  EXPECT_EQ(Message(aac_hyper_create(&s, 4, 2, 0)), "hyper frame is only implemented for mono");
  ASSERT_EQ(aac_hyper_create(&s, 10, 1, 1), nullptr);
  EXPECT_EQ(s->frames, 10);
  EXPECT_EQ(s->mode, 6);
  EXPECT_EQ(s->drm, 1);
  EXPECT_EQ(s->counters[0] + s->counters[1] + s->counters[2], 0);
  static PsyOut src;
  src.blockType = 2, src.groups = 3, src.maxSfb = 12;
  for (int k = 0; k < 1024; ++k) src.spectrum[k] = float(k) - 512.0f;
  src.threshold[7] = 42.0f;
  static TnsInfo tns;
  tns.active = 1, tns.window[3].nFilters = 1, tns.window[3].filter[0].order = 4;
  EXPECT_EQ(Message(aac_hyper_copy(nullptr, nullptr, nullptr, nullptr)), "(none)");
  EXPECT_EQ(Message(aac_hyper_copy(&s->out[0], &s->tns[0], nullptr, &tns)), "one INVALID HANDLE");
  EXPECT_EQ(Message(aac_hyper_copy(nullptr, &s->tns[0], &src, &tns)), "one INVALID HANDLE");
  const int ltp = 1, envelope = 1;
  EXPECT_EQ(Message(aac_hyper_copy(&s->out[0], &s->tns[0], &src, &tns, &ltp)), "copy ltpOutInfo not implemented");
  EXPECT_EQ(Message(aac_hyper_copy(&s->out[0], &s->tns[0], &src, &tns, nullptr, &envelope)), "env not supported");
  EXPECT_EQ(s->tns[0], nullptr);
  ASSERT_EQ(aac_hyper_copy(&s->out[3], &s->tns[3], &src, &tns), nullptr);
  EXPECT_EQ(std::memcmp(&s->out[3], &src, sizeof src), 0);
  ASSERT_NE(s->tns[3], nullptr);
  EXPECT_EQ(std::memcmp(s->tns[3], &tns, sizeof tns), 0);
  // A second copy reuses the frame's record.
  TnsInfo* first = s->tns[3];
  tns.window[3].filter[0].order = 2;
  ASSERT_EQ(aac_hyper_copy(&s->out[3], &s->tns[3], &src, &tns), nullptr);
  EXPECT_EQ(s->tns[3], first);
  EXPECT_EQ(s->tns[3]->window[3].filter[0].order, 2);
  aac_hyper_free(s);
}

TEST(ThresholdInfo, SettingsAndTheFileName) {
  struct Case {
    std::string spec, file;
    int toBitstream, withNmr;
  } cases[] = {{"", "", 0, 0},
               {"FILE= " + ScratchPath("thr_out.txt") + " BITSTREAM", ScratchPath("thr_out.txt"), 1, 0},
               {"NMR FILE=" + ScratchPath("thr.txt"), ScratchPath("thr.txt"), 0, 1},
               {"BITSTREAM NMR", "", 1, 1},
               {"FILE= /no/such/folder/thr.txt", "", 0, 0}};
  for (const Case& c : cases) {
    if (!c.file.empty()) std::remove(c.file.c_str());
    AacThrInfo info;
    aac_thr_info_open(c.spec.c_str(), &info);
    EXPECT_EQ(info.toBitstream, c.toBitstream) << c.spec;
    EXPECT_EQ(info.withNmr, c.withNmr) << c.spec;
    EXPECT_EQ(info.file != nullptr, !c.file.empty()) << c.spec;
    aac_thr_info_close(&info);
    if (c.file.empty()) continue;
    FILE* f = std::fopen(c.file.c_str(), "r");
    ASSERT_NE(f, nullptr) << c.file;
    char line[128] = "";
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    EXPECT_STREQ(line, "###   This file contains information about the estimated thresholds   ###\n");
  }
}

TEST(Loops, AdvancedSimulationTargets) {
  const long granted[2] = {1000, 1000};
  long target[2];
  const long proportional[2] = {1951, 49};  // second share 49 bits
  aac_loops_targets(proportional, granted, 2, target);
  EXPECT_EQ(target[0], 1951 - 50);
  EXPECT_EQ(target[1], 99);
  const long even[2] = {300, 100};
  aac_loops_targets(even, granted, 2, target);
  EXPECT_EQ(target[0], 1500);
  EXPECT_EQ(target[1], 500);
}

// A channel of noise with thresholds 30 dB below its bands' energy, or
// (uneven) 5 to 45 dB below, drawn per band.
struct NoiseChannel {
  PsyOut out = {};
  int widths[kPsyMaxBands];
  explicit NoiseChannel(unsigned seed = 11, bool uneven = false) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, 1000.0f);
    std::uniform_real_distribution<double> u(0.5, 4.5);
    out.blockType = 0;
    out.groups = 1;
    out.groupLength[0] = 1;
    out.bandsPerWindow = 32;
    for (int b = 0; b < 32; ++b) widths[b] = 32;
    out.bandWidths = widths;
    out.maxSfb = 32;
    for (int k = 0; k < 1024; ++k) out.spectrum[k] = n(rng) / float(1 + k / 64);
    for (int b = 0; b < 32; ++b) {
      double e = 0.0;
      for (int k = 32 * b; k < 32 * b + 32; ++k) e += double(out.spectrum[k]) * out.spectrum[k];
      out.energy[b] = float(e);
      out.threshold[b] = float(e * std::pow(10.0, uneven ? -u(rng) : -3.0));
    }
  }
};

struct LoopRun {
  int passes = 0, lppRounds = 0;
  long bits = 0;
  float worstNmr = 0.0f, evaluation = 0.0f;
  double factor = 0.0;
  std::vector<int> q, amp, bestPass;
  int zeroBands = 0;  // bands above their thresholds left without a value
  AacRefineStats refine = {};
};

LoopRun RunLoopsOn(std::initializer_list<std::string> params, std::vector<const PsyOut*> psy,
                   std::vector<long> granted, const AacLoopsBudget* budget = nullptr) {
  configure_params(params);
  const int n = int(psy.size());
  AacChannelMap map;
  EXPECT_EQ(aac_channel_map_build(&map, n, 0), nullptr);
  AacLoops* l = nullptr;
  const AacLoopsSetup setup = {n, &map, 44100, 1024};
  EXPECT_EQ(aac_loops_create(&l, &setup), nullptr);
  EXPECT_EQ(aac_loops_frame(l, psy.data(), granted.data(), budget), nullptr);
  LoopRun r;
  r.passes = aac_loops_passes(l);
  r.lppRounds = aac_loops_postprocessor_rounds(l);
  r.factor = aac_loops_factor(l);
  r.refine = aac_loops_refinement(l, 0);
  const AacChannelResult* res = aac_loops_result(l, 0);
  r.bits = res->usedBits;
  r.worstNmr = res->worstNmr;
  r.evaluation = res->evaluation;
  r.q.assign(res->q, res->q + 1024);
  for (int b = 0; b < res->maxSfb; ++b) {
    bool any = false;
    for (int k = res->bandOffset[b]; k < res->bandOffset[b + 1]; ++k) any |= res->q[k] != 0;
    if (!any && psy[0]->energy[b] >= psy[0]->threshold[b]) ++r.zeroBands;
  }
  for (int b = 0; b < res->maxSfb; ++b) r.amp.push_back(aac_loops_amplification(l, 0, b));
  for (int c = 0; c < n; ++c) r.bestPass.push_back(aac_loops_best_pass(l, c));
  aac_loops_free(l);
  configure_params({});
  return r;
}

LoopRun RunLoops(std::initializer_list<std::string> params, long granted, const AacLoopsBudget* budget = nullptr) {
  NoiseChannel ch;
  return RunLoopsOn(params, {&ch.out}, {granted}, budget);
}

TEST(Loops, ModesPassesAndSectioning) {
  const long granted = 6000;
  const LoopRun normal = RunLoops({}, granted);
  EXPECT_GT(normal.passes, 1);  // the outer loop amplified distorted bands
  EXPECT_LE(normal.bits, granted);
  EXPECT_GT(normal.bits, granted * 8 / 10);
  EXPECT_EQ(RunLoops({"-itm 1"}, granted).passes, 1);
  EXPECT_EQ(RunLoops({"-itm 3"}, granted).passes, 1);
  const LoopRun one = RunLoops({"-mol 1"}, granted);
  EXPECT_EQ(one.passes, 1);
  EXPECT_LE(one.bits, granted);
  const LoopRun fast1 = RunLoops({"-fsec 1"}, granted), fast4 = RunLoops({"-fsec 4"}, granted);
  EXPECT_EQ(fast1.q, fast4.q);
  EXPECT_EQ(fast1.bits, fast4.bits);
  EXPECT_LE(fast1.bits, granted);
  // A timer at a tiny share of real time stops after the first pass.
  EXPECT_EQ(RunLoops({"-tlf 0.0"}, granted).passes, 1);
}

// One channel's loops at 44.1 kHz with the default parameters, freed with
// the fixture.
struct MonoLoops {
  AacChannelMap map;
  AacLoops* l = nullptr;
  MonoLoops() {
    configure_params({});
    EXPECT_EQ(aac_channel_map_build(&map, 1, 0), nullptr);
    const AacLoopsSetup setup = {1, &map, 44100, 1024};
    EXPECT_EQ(aac_loops_create(&l, &setup), nullptr);
  }
  ~MonoLoops() { aac_loops_free(l); }
  MonoLoops(const MonoLoops&) = delete;
  MonoLoops& operator=(const MonoLoops&) = delete;
};

// Eight short windows in two groups of four, coded at a rate so low that
// the loops lower max_sfb below the model's: the bands above the sixth are
// silent in both groups. Each coded band's scalefactor must be the step its
// values were quantised at, so the decoded band keeps its level. (Where the
// scalefactors were counted with the needed flags of the bands max_sfb
// apart instead of the model's max_sfb apart, the second group's bands took
// the first group's last step: 24-30 dB off.)
TEST(Loops, ShortGroupsKeepTheirStepsWhenTheTailIsTrimmed) {
  static const int widths[14] = {4, 4, 4, 4, 4, 8, 8, 8, 12, 12, 12, 16, 16, 16};
  PsyOut out = {};
  out.blockType = 2;
  out.groups = 2;
  out.groupLength[0] = out.groupLength[1] = 4;
  out.bandsPerWindow = 14;
  out.bandWidths = widths;
  out.maxSfb = 14;
  const unsigned seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  std::normal_distribution<float> n(0.0f, 1.0f);
  psy_for_each_band(&out, [&](int g, int b, int first, int width) {
    if (b >= 6) return;  // the tail is silent
    // The second group 30 dB above the first: their steps lie far apart.
    const float level = g ? 3000.0f : 100.0f;
    double e = 0.0;
    for (int k = first; k < first + width; ++k) {
      out.spectrum[k] = level * n(rng);
      e += double(out.spectrum[k]) * out.spectrum[k];
    }
    out.energy[g * kPsyMaxBands + b] = float(e);
    out.threshold[g * kPsyMaxBands + b] = float(e * 0.01);
  });
  MonoLoops loops;
  AacLoops* l = loops.l;
  ASSERT_NE(l, nullptr);
  const AacLoopsBudget budget = {200, 0, 6144};
  ASSERT_TRUE(aac_loops_low_rate(budget.average, 1));
  const PsyOut* psy[1] = {&out};
  const long granted[1] = {600};
  ASSERT_EQ(aac_loops_frame(l, psy, granted, &budget), nullptr);
  const AacChannelResult* r = aac_loops_result(l, 0);
  ASSERT_LT(r->maxSfb, 14);  // trimmed
  int judged[2] = {0, 0};
  psy_for_each_band(&out, [&](int g, int b, int first, int width) {
    if (b >= r->maxSfb || !r->book[g * kPsyMaxBands + b]) return;
    double coded = 0.0, source = 0.0;
    for (int k = first; k < first + width; ++k) {
      const double v = aac_dequantise(r->q[k], r->sf[g * kPsyMaxBands + b]);
      coded += v * v, source += double(out.spectrum[k]) * out.spectrum[k];
    }
    if (coded == 0.0) return;  // no value left: nothing to judge the step by
    ++judged[g];
    EXPECT_NEAR(10.0 * std::log10(coded / source), 0.0, 6.0) << "group " << g << " band " << b;
  });
  EXPECT_GT(judged[0], 0);
  EXPECT_GT(judged[1], 0);
}

TEST(Loops, AmplificationMovesThreeStepsThenOne) {
  NoiseChannel ch(7, true);
  const LoopRun two = RunLoopsOn({"-mol 2", "-amp 0"}, {&ch.out}, {2500});
  const LoopRun three = RunLoopsOn({"-mol 3", "-amp 0"}, {&ch.out}, {2500});
  int moved = 0;
  for (int a : two.amp) {
    EXPECT_TRUE(a == 0 || a == 3) << a;
    moved += a == 3;
  }
  EXPECT_GT(moved, 0);
  int further = 0;
  for (int a : three.amp) {
    EXPECT_TRUE(a == 0 || a == 1 || a == 3 || a == 4) << a;
    further += a == 1 || a == 4;
  }
  EXPECT_GT(further, 0);
}

TEST(Loops, ThresholdSimulationCodesAtTheThresholds) {
  // A grant far above the demand: the simulation codes at the model's
  // thresholds, where the inner loop would spend the whole grant.
  const LoopRun loop = RunLoops({}, 60000), sim = RunLoops({"-itm 1"}, 60000);
  EXPECT_LT(sim.bits, loop.bits / 2);
  EXPECT_LT(sim.worstNmr, 4.0f);
  EXPECT_GT(sim.worstNmr, 0.1f);
  // Measured steps keep every band's noise under its threshold.
  const LoopRun measured = RunLoops({"-itm 1", "-scfe"}, 60000);
  EXPECT_LE(measured.worstNmr, 1.01f);
  EXPECT_GT(measured.worstNmr, 0.25f);
  EXPECT_NE(measured.q, sim.q);
  // Above its grant a channel is brought within it.
  EXPECT_LE(RunLoops({"-itm 1"}, 1500).bits, 1500);
}

TEST(Loops, AdvancedSimulationRaisesThresholdsToTheTarget) {
  const long granted = 2500;
  const LoopRun plain = RunLoops({"-itm 3", "-atsNoOptimize"}, granted);
  const LoopRun steeper = RunLoops({"-itm 3", "-atsNoOptimize", "-atsExp 0.75"}, granted);
  const LoopRun optimised = RunLoops({"-itm 3"}, granted);
  EXPECT_LE(plain.bits, granted);
  EXPECT_GT(plain.bits, granted * 8 / 10);
  EXPECT_LE(steeper.bits, granted);
  EXPECT_NE(plain.q, steeper.q);
  // The optimisation spends what the search left on the noisiest bands.
  EXPECT_LE(optimised.bits, granted);
  EXPECT_GT(optimised.bits, plain.bits);
  EXPECT_LT(optimised.worstNmr, plain.worstNmr);
}

TEST(Loops, RefinementLowersNoiseAndNeverAddsBits) {
  // Over the budget (the thresholds are searched first) and well under it.
  int taken = 0, runs = 0;
  for (unsigned seed : {3u, 7u, 11u, 19u})
    for (long granted : {1200L, 2500L, 40000L}) {
      NoiseChannel ch(seed, true);
      const LoopRun r = RunLoopsOn({"-itm 3", "-atsNoOptimize"}, {&ch.out}, {granted});
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << granted << " bits");
      EXPECT_GT(r.refine.bitsBefore, 0);
      EXPECT_LE(r.refine.bitsAfter, r.refine.bitsBefore);
      EXPECT_LE(r.bits, granted);
      if (r.refine.taken) {
        EXPECT_LT(r.refine.noiseAfter, r.refine.noiseBefore);
        ++taken;
      } else {
        EXPECT_EQ(r.refine.noiseAfter, r.refine.noiseBefore);
      }
      ++runs;
    }
  EXPECT_GT(taken, 0) << "of " << runs;
  // Within 97 % of the budget it does not run.
  NoiseChannel ch(3, true);
  const LoopRun probe = RunLoopsOn({"-itm 3", "-atsNoOptimize"}, {&ch.out}, {1000000});
  const long atEstimate = probe.refine.bitsBefore;
  const LoopRun close = RunLoopsOn({"-itm 3", "-atsNoOptimize"}, {&ch.out}, {atEstimate * 100 / 98});
  EXPECT_EQ(close.refine.bitsBefore, 0);
}

TEST(Loops, FastIterationRaisesThresholdsByTheReservoir) {
  NoiseChannel ch;
  const PsyOut* psy[1] = {&ch.out};
  // Plenty of average bits and a full reservoir: nothing to raise.
  const AacLoopsBudget full = {100000, 6000, 6000};
  EXPECT_EQ(aac_fast_iteration_factor(psy, 1, &full), 0.0);
  // An empty reservoir and a demand above the average raise them.
  const AacLoopsBudget empty = {2000, 0, 6000};
  const double x = aac_fast_iteration_factor(psy, 1, &empty);
  EXPECT_GT(x, 0.0);
  // Short blocks take less.
  ch.out.blockType = 2;
  const double xShort = aac_fast_iteration_factor(psy, 1, &empty);
  EXPECT_GT(xShort, 0.0);
  EXPECT_LE(xShort, x);
  const LoopRun relaxed = RunLoops({"-itm 2"}, 60000, &full), pressed = RunLoops({"-itm 2"}, 60000, &empty);
  EXPECT_EQ(relaxed.passes, 1);
  EXPECT_EQ(relaxed.factor, 0.0);
  EXPECT_EQ(pressed.factor, x);
  EXPECT_LT(pressed.bits, relaxed.bits * 9 / 10);
  // Without the loops' budget the channel still keeps its grant.
  EXPECT_LE(RunLoops({"-itm 2"}, 1500, &full).bits, 1500);
}

TEST(Loops, PostprocessorSpendsWhatIsLeft) {
  const LoopRun plain = RunLoops({}, 6000), post = RunLoops({"-lpp"}, 6000);
  EXPECT_GE(post.lppRounds, 1);
  EXPECT_GT(post.bits, plain.bits);
  EXPECT_LE(post.bits, 6000);
  EXPECT_LT(post.evaluation, plain.evaluation);
}

TEST(Loops, EveryBandAboveItsThresholdKeepsAValue) {
  const LoopRun plain = RunLoops({}, 300), all = RunLoops({"-eah 1"}, 300);
  EXPECT_GT(plain.zeroBands, 0);
  EXPECT_EQ(all.zeroBands, 0);
}

// Loops of one channel pair at 44.1 kHz, default settings; null on failure.
AacLoops* PairLoops(AacChannelMap* map) {
  configure_params({});
  AacLoops* l = nullptr;
  const AacLoopsSetup setup = {2, map, 44100, 1024};
  if (aac_channel_map_build(map, 2, 0) || aac_loops_create(&l, &setup)) return nullptr;
  return l;
}

TEST(Loops, PairSharesItsGrant) {
  // The side of a mid/side pair that needs almost nothing leaves its share
  // to the mid channel.
  NoiseChannel mid(11), side(13);
  for (int k = 0; k < 1024; ++k) side.out.spectrum[k] *= 1e-3f;
  for (int b = 0; b < 32; ++b) side.out.energy[b] *= 1e-6f;
  AacChannelMap map;
  AacLoops* l = PairLoops(&map);
  ASSERT_NE(l, nullptr);
  const PsyOut* psy[2] = {&mid.out, &side.out};
  const long granted[2] = {2000, 2000};
  ASSERT_EQ(aac_loops_frame(l, psy, granted), nullptr);
  const long a = aac_loops_result(l, 0)->usedBits, b = aac_loops_result(l, 1)->usedBits;
  EXPECT_LE(a + b, 4000);
  EXPECT_GT(a, 3000);
  EXPECT_LT(b, 1000);
  aac_loops_free(l);
}

TEST(Loops, PairKeepsTheSamePass) {
  // Amplify mode 1 amplifies only the pair's worse channel: the other one
  // alone would keep its first pass.
  NoiseChannel a(3, true), b(5, true);
  int later = 0;
  for (long g : {800L, 1500L, 2500L, 4000L}) {
    const LoopRun r = RunLoopsOn({"-amp 1"}, {&a.out, &b.out}, {g, g});
    EXPECT_EQ(r.bestPass[0], r.bestPass[1]) << g;
    later += r.bestPass[0] > 0;
  }
  EXPECT_GT(later, 0);
}

// The inner loop answers whether every group fits; a first pass that no
// step brings within its grant is carried by the reservoir while it holds
// the excess, and beyond that the group is written empty.
TEST(Loops, InnerLoopFailureAndTheReservoir) {
  NoiseChannel a(3), b(5);
  AacChannelMap map;
  AacLoops* l = PairLoops(&map);
  ASSERT_NE(l, nullptr);
  const PsyOut* psy[2] = {&a.out, &b.out};
  const long fits[2] = {2000, 2000}, tiny[2] = {3, 3};
  ASSERT_EQ(aac_loops_frame(l, psy, fits), nullptr);
  EXPECT_EQ(inner_loop_all_channels(l, fits), 1);
  EXPECT_LE(aac_loops_result(l, 0)->usedBits + aac_loops_result(l, 1)->usedBits, 4000);
  EXPECT_EQ(inner_loop_all_channels(l, tiny), 0);
  // Without a budget, or with a reservoir that holds the excess: the frame
  // is coded above its grants.
  ASSERT_EQ(aac_loops_frame(l, psy, tiny), nullptr);
  const long over = aac_loops_result(l, 0)->usedBits + aac_loops_result(l, 1)->usedBits;
  EXPECT_GT(over, 6);
  const AacLoopsBudget holds = {6, over, 6144}, short_ = {6, over - 7, 6144};
  EXPECT_EQ(Message(aac_loops_frame(l, psy, tiny, &holds)), "(none)");
  EXPECT_EQ(Message(aac_loops_frame(l, psy, tiny, &short_)), "(none)");
  for (int c = 0; c < 2; ++c) {
    const AacChannelResult* r = aac_loops_result(l, c);
    EXPECT_EQ(r->maxSfb, 0);
    EXPECT_EQ(r->usedBits, 0);
    EXPECT_EQ(r->sectionCount[0], 0);
  }
  // The mean of the channels' worst noise-to-mask ratios goes back to
  // every channel's model output.
  ASSERT_EQ(aac_loops_frame(l, psy, fits), nullptr);
  PsyOut outA = a.out, outB = b.out;
  PsyOut* back[2] = {&outA, &outB};
  loops_feedback_mean_nmr(l, back);
  const float mean = (aac_loops_result(l, 0)->worstNmr + aac_loops_result(l, 1)->worstNmr) / 2.0f;
  EXPECT_GT(aac_loops_result(l, 0)->worstNmr, 0.0f);
  EXPECT_NE(aac_loops_result(l, 0)->worstNmr, aac_loops_result(l, 1)->worstNmr);
  EXPECT_FLOAT_EQ(outA.meanNmr, mean);
  EXPECT_FLOAT_EQ(outB.meanNmr, mean);
  aac_loops_free(l);
}

// A band marked for refinement (the weaker of mid and side under the
// pair's threshold) is coded only where the frame's steps bring its noise
// within half its energy: at every grant such a band is left out or gains
// 3 dB, and a grant large enough codes them all.
TEST(Loops, RefinedBandsAreCodedOnlyWithAGain) {
  NoiseChannel ch(23);
  for (int b = 8; b < 24; ++b) {
    ch.out.jsFlags[b] = kJsMsRefine;
    ch.out.threshold[b] = 2.0f * ch.out.energy[b];
  }
  int mostCoded = 0;
  for (long granted : {1000L, 2000L, 4000L, 8000L, 16000L, 32000L}) {
    MonoLoops loops;
    AacLoops* l = loops.l;
    ASSERT_NE(l, nullptr);
    const PsyOut* psy[1] = {&ch.out};
    ASSERT_EQ(aac_loops_frame(l, psy, &granted, nullptr), nullptr);
    const AacChannelResult* r = aac_loops_result(l, 0);
    int coded = 0;
    for (int b = 8; b < 24; ++b) {
      const float step = std::pow(2.0f, 0.25f * float(r->sf[b] - 100));
      double noise = 0.0;
      bool any = false;
      for (int k = 32 * b; k < 32 * b + 32; ++k) {
        const float y = std::copysign(std::pow(float(std::abs(r->q[k])), 4.0f / 3.0f) * step, float(r->q[k]));
        noise += (double(ch.out.spectrum[k]) - y) * (double(ch.out.spectrum[k]) - y);
        any |= r->q[k] != 0;
      }
      if (!any) continue;
      ++coded;
      EXPECT_LE(noise, 0.6 * ch.out.energy[b]) << "band " << b << " at " << granted << " bits";
    }
    mostCoded = std::max(mostCoded, coded);
  }
  configure_params({});
  EXPECT_EQ(mostCoded, 16);
}

TEST(Loops, RefusedSetUps) {
  AacChannelMap map;
  ASSERT_EQ(aac_channel_map_build(&map, 2, 0), nullptr);
  AacLoops* l = nullptr;
  AacLoopsSetup setup = {10, &map, 44100, 1024};
  EXPECT_EQ(Message(aac_loops_create(&l, &setup)), "number of channels too large");
  setup.map = nullptr;
  EXPECT_EQ(Message(aac_loops_create(&l, &setup)), "invalid procedure parameters");
}

}  // namespace
