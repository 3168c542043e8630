/*
 * Tests temporal noise shaping. It covers the coefficient quantiser, the analysis that decides
 * whether TNS switches on, and the filter with its inverse on long and short blocks. It also
 * covers the switches for gain, block type and bit cost, order limits by object type, two-channel
 * sync, and threshold factors. Options are set with configure_params before tns_create, which
 * reads them. The fixture frees the object and the band tables after each test. The last two tests
 * check that the fast autocorrelation and the fast normalisation match their plain loops bit for
 * bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "mp4aenc/common.h"
#include "mp4aenc/psy_conf.h"
#include "mp4aenc/tns.h"
#include "param_front_end.h"

namespace {

// The object type handed to tns_create unless a case chooses another.
const AudioObject kLc{1, 2};

TEST(TnsQuantiser, CoefficientCases) {
  struct Case {
    float k;
    int res;
    int index;
    float value;
  } cases[] = {
      {-0.3f, 4, -2, -0.3612f},  // asin(-0.3) * 5.4113 = -1.649
      {0.3f, 4, 1, 0.2079f},
      {0.9f, 3, 2, 0.7818f},
      {-0.9f, 3, -3, -0.8660f},
      {0.0f, 4, 0, 0.0f},
  };
  for (const Case& c : cases) {
    // The index starts at 99, outside every expected result, so a call that never writes it cannot
    // pass.
    int16_t index = 99;
    EXPECT_NEAR(tns_quantise_coefficient(c.k, c.res, &index), c.value, 1e-4) << c.k;
    EXPECT_EQ(index, c.index) << c.k;
  }
  // Coefficients that all dequantise to at most 0.1 leave order 0.
  TnsFilter f{};
  f.order = 3;
  f.resolution = 4;
  // Reflection coefficients are indexed from 1, so entries 1 to 3 are the three coefficients of
  // the order-3 filter.
  f.reflection[1] = 0.05f;
  f.reflection[2] = -0.08f;
  f.reflection[3] = 0.02f;
  tns_quantise_filter(&f, 0.0f);
  EXPECT_EQ(f.order, 0);
  EXPECT_EQ(f.quantGain, 1.0f);
}

class TnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Parameters are cleared before the band tables for block types 0 and 2 at 44100 Hz are built;
    // the tables are heap-allocated and released with std::free in TearDown.
    param_free_all();
    sfbLong = sfbOffsetFreq(0, 44100, 1024);
    sfbShort = sfbOffsetFreq(2, 44100, 1024);
  }
  void TearDown() override {
    tns_delete(tns);
    std::free(sfbLong);
    std::free(sfbShort);
    param_free_all();
  }
  // A spectrum with a strong temporal envelope: a click in time is a cosine
  // along frequency.
  std::vector<float> clicky(unsigned seed, int windows) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<float> s(1024);
    for (int k = 0; k < 1024; ++k) {
      const int line = k / windows;
      s[size_t(k)] = 1000.0f * std::cos(0.37f * line + float(k % windows)) + 30.0f * g(rng);
    }
    return s;
  }
  TnsInfo* tns = nullptr;
  SfbParamSet* sfbLong = nullptr;
  SfbParamSet* sfbShort = nullptr;
};

TEST_F(TnsTest, InverseFilterUndoesTheFilterLongAndShortBothDirections) {
  for (const char* direction : {"-tnd 0", "-tnd 1"}) {
    for (int blockType : {0, 2}) {
      configure_params({direction});
      // configure_params has just set the direction, so a new object is created for each case to
      // pick it up.
      ASSERT_EQ(tns_create(&tns, 44100, 64000, 0, 0, kLc, 1024, 8), nullptr);
      const SfbParamSet* sfb = blockType == 2 ? sfbShort : sfbLong;
      std::vector<float> spectrum = clicky(blockType + 1, blockType == 2 ? 8 : 1);
      const std::vector<float> original = spectrum;
      tns_analyse(tns, spectrum.data(), sfb->offsets, sfb->numBands, blockType, 4, sfb->numBands, 0);
      ASSERT_EQ(tns->active, 1) << direction << " " << blockType;
      tns_filter(tns, spectrum.data(), sfb->offsets, sfb->numBands, blockType);
      ASSERT_GT(tns->window[0].nFilters, 0);
      // Character 5 of "-tnd 0" or "-tnd 1" is the direction digit.
      EXPECT_EQ(tns->window[0].filter[0].direction, direction[5] - '0');
      double changed = 0.0, worst = 0.0;
      tns_inverse_filter(tns, spectrum.data(), sfb->offsets, sfb->numBands, blockType);
      for (size_t k = 0; k < original.size(); ++k)
        worst = std::max(worst, std::fabs(double(spectrum[k]) - original[k]));
      // A worst error of 0.05 against lines of amplitude near 1000 means the inverse filter undoes
      // the forward one up to rounding.
      EXPECT_LT(worst, 0.05) << direction << " " << blockType;
      std::vector<float> again = original;
      // Filtering the unaltered spectrum again shows that the filter really changes it, so the
      // round trip above is not passing as an identity.
      tns_filter(tns, again.data(), sfb->offsets, sfb->numBands, blockType);
      for (size_t k = 0; k < original.size(); ++k) changed += std::fabs(again[k] - original[k]);
      EXPECT_GT(changed, 1000.0);
      tns_delete(tns);
      tns = nullptr;
    }
  }
}

TEST_F(TnsTest, GainEqualToTheThresholdSwitchesTnsOnAndZeroSpectrumGivesOne) {
  ASSERT_EQ(tns_create(&tns, 44100, 64000, 0, 0, kLc, 1024, 8), nullptr);
  std::vector<float> spectrum = clicky(3, 1);
  // Gain threshold 1 switches TNS on for any gain, so the first pass only measures the prediction
  // gain.
  tns->param.gainThresholdLong = 1.0f;
  tns_analyse(tns, spectrum.data(), sfbLong->offsets, sfbLong->numBands, 0, 4, 49, 0);
  const float gain = tns->window[0].predictionGain;
  ASSERT_GT(gain, 1.5f);
  // A threshold exactly equal to the gain must still switch TNS on; the next step raises it by one
  // float step and must switch TNS off, which pins the comparison to "at least".
  tns->param.gainThresholdLong = gain;
  tns_analyse(tns, spectrum.data(), sfbLong->offsets, sfbLong->numBands, 0, 4, 49, 0);
  EXPECT_EQ(tns->active, 1);
  // nextafter toward 100 gives the smallest float above `gain`, since the gain lies between 1.5
  // and 100.
  tns->param.gainThresholdLong = std::nextafter(gain, 100.0f);
  tns_analyse(tns, spectrum.data(), sfbLong->offsets, sfbLong->numBands, 0, 4, 49, 0);
  EXPECT_EQ(tns->active, 0);
  std::vector<float> zero(1024, 0.0f);
  // An all-zero spectrum must give a prediction gain of exactly 1, not a division by zero, and
  // stay off.
  tns_analyse(tns, zero.data(), sfbLong->offsets, sfbLong->numBands, 0, 4, 49, 0);
  EXPECT_EQ(tns->window[0].predictionGain, 1.0f);
  EXPECT_EQ(tns->active, 0);
}

TEST_F(TnsTest, BlockTypeModeGatesLongAndShort) {
  struct Case {
    const char* tnb;
    int blockType;
    int active;
  } cases[] = {{"-tnb 1", 2, 0}, {"-tnb 1", 0, 1}, {"-tnb 0", 0, 0},
               {"-tnb 0", 2, 0}, {"-tnb 2", 2, 1}, {"-tnb 3", 2, 1}};
  for (const Case& c : cases) {
    configure_params({c.tnb});
    ASSERT_EQ(tns_create(&tns, 44100, 64000, 0, 0, kLc, 1024, 8), nullptr);
    const SfbParamSet* sfb = c.blockType == 2 ? sfbShort : sfbLong;
    std::vector<float> spectrum = clicky(5, c.blockType == 2 ? 8 : 1);
    tns_analyse(tns, spectrum.data(), sfb->offsets, sfb->numBands, c.blockType, 4, sfb->numBands, 0);
    EXPECT_EQ(tns->active, c.active) << c.tnb << " block " << c.blockType;
    tns_delete(tns);
    tns = nullptr;
  }
}

TEST_F(TnsTest, LongBlocksStayOffWhereTheFilterTakesOverAQuarterOfAFrameUnlessTnbIsSet) {
  // A long filter of order 12 with 4-bit coefficients costs 64 bits.
  struct Case {
    float rate;
    int perChannel;
    const char* tnb;
    int longActive;
  } cases[] = {{64000, 12000, "", 0},  // 192 bits a frame
               {88200, 20000, "", 0},  // 232
               {64000, 16000, "", 1},  // 256: a quarter, not over it
               {44100, 16000, "", 1},
               {64000, 12000, "-tnb 3", 1},
               {64000, 12000, "-tnb 1", 1}};
  for (const Case& c : cases) {
    // An empty option line keeps the defaults, so the first four cases show only the bit-cost
    // rule. The last two show a "-tnb" setting overriding it.
    configure_params_line(c.tnb);
    ASSERT_EQ(tns_create(&tns, c.rate, c.perChannel, 0, 0, kLc, 1024, 8), nullptr);
    std::vector<float> spectrum = clicky(7, 1);
    tns_analyse(tns, spectrum.data(), sfbLong->offsets, sfbLong->numBands, 0, 4, sfbLong->numBands, 0);
    EXPECT_EQ(tns->active, c.longActive) << c.rate << " Hz " << c.perChannel << " '" << c.tnb << "'";
    tns_delete(tns);
    tns = nullptr;
  }
}

TEST_F(TnsTest, OrderStaysWithinTheObjectTypesTable) {
  struct Case {
    AudioObject object;
    float rate;
    int wantLong;
  } cases[] = {{{1, 2}, 32000, 12}, {{1, 4}, 22050, 12}, {{1, 2}, 48000, 12}, {{1, 1}, 32000, 20},
               {{1, 1}, 48000, 12}};
  for (const Case& c : cases) {
    // "-tno 31" asks for an order above every limit expected here, so the limit derived from the
    // object type shows in orderLimitLong and orderLimitShort.
    configure_params({"-tno 31"});
    ASSERT_EQ(tns_create(&tns, c.rate, 64000, 0, 0, c.object, 1024, 8), nullptr);
    EXPECT_EQ(tns->orderLimitLong, c.wantLong) << c.object.objectType << " " << c.rate;
    EXPECT_EQ(tns->orderLimitShort, 7);
    if (c.rate == 32000.0f) {
      SfbParamSet* sfb = sfbOffsetFreq(0, 32000, 1024);
      std::vector<float> spectrum = clicky(9, 1);
      // With a gain threshold of 1 the analysis must switch on, so the order chosen by a real
      // analysis can be checked against the limit.
      tns->param.gainThresholdLong = 1.0f;
      tns_analyse(tns, spectrum.data(), sfb->offsets, sfb->numBands, 0, 4, sfb->numBands, 0);
      ASSERT_EQ(tns->active, 1);
      EXPECT_LE(tns->window[0].filter[0].order, c.wantLong);
      std::free(sfb);
    }
    tns_delete(tns);
    tns = nullptr;
  }
  // An unsupported object type must fail creation and leave the handle null.
  ErrorRecord* err = tns_create(&tns, 44100, 64000, 0, 0, AudioObject{2, 2}, 1024, 8);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(tns, nullptr);
  error_free(err);
  TnsInfo one{};
  // Duplicating from a null source reports an error naming the invalid handle, while a call with
  // both pointers null returns no error.
  err = tns_duplicate(&one, nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err->message, "one INVALID HANDLE");
  error_free(err);
  EXPECT_EQ(tns_duplicate(nullptr, nullptr), nullptr);
}

TEST_F(TnsTest, SyncCopiesTheLouderChannelsDecision) {
  TnsInfo* right = nullptr;
  ASSERT_EQ(tns_create(&tns, 44100, 64000, 0, 0, kLc, 1024, 8), nullptr);
  ASSERT_EQ(tns_create(&right, 44100, 64000, 0, 0, kLc, 1024, 8), nullptr);
  // The left channel is a constant 0.5 spectrum and the right one the loud clicky spectrum; after
  // sync the left channel must take the right channel's on switch and first reflection
  // coefficient.
  std::vector<float> loud = clicky(1, 1), quiet(1024, 0.5f);
  tns_analyse(tns, quiet.data(), sfbLong->offsets, 49, 0, 4, 49, 0);
  tns_analyse(right, loud.data(), sfbLong->offsets, 49, 0, 4, 49, 0);
  ASSERT_EQ(right->active, 1);
  tns_sync(tns, right, quiet.data(), loud.data(), 1024);
  EXPECT_EQ(tns->active, 1);
  EXPECT_EQ(tns->window[0].filter[0].reflection[1], right->window[0].filter[0].reflection[1]);
  tns_delete(right);
}

TEST_F(TnsTest, ThresholdFactorsFollowTheMaskOptions) {
  // "-tnm 7" sets the mask options whose factors are checked below.
  configure_params({"-tnm 7"});
  ASSERT_EQ(tns_create(&tns, 44100, 64000, 0, 0, kLc, 1024, 8), nullptr);
  std::vector<float> spectrum = clicky(2, 1);
  tns_analyse(tns, spectrum.data(), sfbLong->offsets, 49, 0, 4, 49, 0);
  ASSERT_EQ(tns->active, 1);
  tns_filter(tns, spectrum.data(), sfbLong->offsets, 49, 0);
  const TnsWindow& w = tns->window[0];
  // The last filter's start and stop bands mark where the factor pattern changes.
  const TnsFilter& f = w.filter[w.nFilters - 1];
  EXPECT_EQ(w.factors[0], 1.0f);                            // below 380 Hz
  EXPECT_EQ(w.factors[f.startBand - 1], 0.25f);             // below the filter
  EXPECT_NEAR(w.factors[f.stopBand - 1], 1.67f / f.quantGain, 1e-5);
  std::vector<float> thr(49, 2.0f);
  // Every threshold starts at 2.0, so the band just below the filter start ends at 2.0 * 0.25 =
  // 0.5, which shows that the factors multiply the thresholds.
  tns_apply_to_thresholds(tns, 0, 49, thr.data());
  EXPECT_EQ(thr[f.startBand - 1], 0.5f);
}

TEST(TnsAutocorrelation, EqualsThePlainLoopToTheLastBit) {
  // Lines of every scale (the analysis divides by a smoothed envelope, but
  // silence and peaks both occur), every order the tables allow, ranges
  // shorter than the order, empty, and ending at the array's last line.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> x(1024);
  // rng() % 9 - 4 spans -4 to 4, so the magnitudes range from 1e-4 to 1e4.
  for (float& v : x) v = u(rng) * std::pow(10.0f, float(rng() % 9) - 4.0f);
  struct Range {
    int lo, hi;
  } ranges[] = {{0, 1024}, {37, 1024}, {100, 357}, {5, 12}, {40, 40}, {1000, 1024}, {0, 3}};
  for (const Range& g : ranges)
    for (int order = 0; order <= kTnsMaxOrderAny; ++order) {
      SCOPED_TRACE(testing::Message() << "lines " << g.lo << ".." << g.hi << ", order " << order);
      double want[kTnsMaxOrderAny + 1], got[kTnsMaxOrderAny + 1];
      tns_autocorrelation_plain(x.data(), g.lo, g.hi, order, want);
      tns_autocorrelation(x.data(), g.lo, g.hi, order, got);
      // memcmp compares the bits, so any difference in summation order that changes the last bit
      // of a double fails.
      for (int i = 0; i <= order; ++i) ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(double)), 0) << "lag " << i;
      // The plain loop's own sum, formed here, for one lag.
      double direct = 0.0;
      // Pairs line k with line k + order while k + order < hi. For lo 5, hi 12 and order 3, k runs
      // from 5 to 8, giving four products; an empty range gives 0.
      for (int k = g.lo; k + order < g.hi; ++k) direct += double(x[size_t(k)]) * x[size_t(k + order)];
      EXPECT_EQ(want[order], direct);
    }
}

TEST(TnsNormalise, BlocksSideBySideEqualThePlainLoopToTheLastBit) {
  // One to six blocks (a lane left spare, a batch and a block over), short
  // and long, with silence, a lone peak and lines of every scale.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int lines : {128, 1024})
    for (int count = 1; count <= 6; ++count) {
      SCOPED_TRACE(testing::Message() << lines << " lines, " << count << " blocks");
      std::vector<std::vector<float>> want(size_t(count), std::vector<float>(static_cast<size_t>(lines)));
      for (size_t c = 0; c < want.size(); ++c)
        for (float& v : want[c]) v = c == 1 ? 0.0f : u(rng) * std::pow(10.0f, float(rng() % 9) - 4.0f);
      want[0][size_t(lines / 3)] = 3e4f;
      std::vector<std::vector<float>> got = want;
      std::vector<float*> rows;
      for (auto& g : got) rows.push_back(g.data());
      // The fast version takes every block at once through row pointers, while the plain version
      // below handles each block alone.
      tns_normalise(rows.data(), count, lines);
      for (auto& w : want) tns_normalise_plain(w.data(), lines);
      for (size_t c = 0; c < want.size(); ++c)
        ASSERT_EQ(std::memcmp(got[c].data(), want[c].data(), sizeof(float) * size_t(lines)), 0)
            << "block " << c;
      // Flattened: the peak's line comes out near 1 (its envelope, floored
      // where smoothed below a thousandth of the peak, is about itself).
      EXPECT_GT(want[0][size_t(lines / 3)], 1.0f);
    }
}

}  // namespace
