/*
 * Tests the threshold-model building blocks one at a time. The chaos measure turns three
 * successive complex spectra (oldest first, real and imaginary parts interleaved per line) into a
 * per-line value between 0 and 1, with a given default for silent lines. Partition energy,
 * spreading, log ratio and signal-to-mask forms then run over the long-block partition table of a
 * configuration built for 1024 lines, 44100 Hz and 64 kbit/s. Threshold limits, the mapping of
 * partitions onto bands and a stationarity weight read from a window FIFO are checked by worked
 * numbers.
 */
#include "mp4aenc/thr_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "fastmath_sse.h"
#include "mp4aenc/common.h"
#include "mp4aenc/fastmath.h"
#include "mp4aenc/psy_conf.h"

namespace {

// Three spectra of a line whose phase turns by `step` per block and whose
// magnitude follows `mags` (oldest first), plus faint noise elsewhere.
struct Spectra {
  std::vector<float> s[3];
  // Line k's real part sits at index 2k and its imaginary part at 2k + 1. Block b turns the line
  // by step * b, so the phase advances evenly and a two-block extrapolation predicts it exactly.
  Spectra(int n, int line, float step, const float mags[3]) {
    for (int b = 0; b < 3; ++b) {
      s[b].assign(size_t(2 * n), 0.0f);
      s[b][size_t(2 * line)] = mags[b] * std::cos(step * b);
      s[b][size_t(2 * line + 1)] = mags[b] * std::sin(step * b);
    }
  }
};

TEST(ChaosMeasure, PredictableToneIsZeroAndSilenceTakesTheDefault) {
  const int n = 16;
  const float linear[3] = {100, 200, 300}, geometric[3] = {100, 200, 400};
  struct Case {
    int method;
    const float* mags;
  } cases[] = {{0, linear}, {1, geometric}, {4, linear}};
  for (const Case& c : cases) {
    Spectra sp(n, 5, 0.7f, c.mags);
    std::vector<float> out(n, -1.0f);
    ASSERT_EQ(CalculateChaosMeasure(sp.s[0].data(), sp.s[1].data(), sp.s[2].data(), n, 0, 0.4f,
                                    c.method, out.data()),
              nullptr);
    EXPECT_NEAR(out[5], 0.0f, 1e-5) << "method " << c.method;
    for (int k = 0; k < n; ++k) {
      if (k != 5) {
        // Every other line is all zero in all three blocks, so it must take the 0.4 default passed
        // in.
        EXPECT_EQ(out[size_t(k)], 0.4f) << "method " << c.method << " line " << k;
      }
    }
  }
  // The wrong magnitude rule or a broken phase is not predictable.
  Spectra sp(n, 5, 0.7f, geometric);
  std::vector<float> out(n);
  CalculateChaosMeasure(sp.s[0].data(), sp.s[1].data(), sp.s[2].data(), n, 0, 0.4f, 0, out.data());
  // Method 0 extrapolates magnitude linearly, 2 * 200 - 100 = 300, against an actual 400.
  EXPECT_NEAR(out[5], 100.0 / 700.0, 1e-5);  // |400 - 300| / (400 + 300)
  sp.s[2][10] = -sp.s[2][10];
  sp.s[2][11] = -sp.s[2][11];
  // Method 1 predicts the magnitude exactly (200 * 200 / 100 = 400), so only the opposite phase
  // counts and the measure reaches 1.
  CalculateChaosMeasure(sp.s[0].data(), sp.s[1].data(), sp.s[2].data(), n, 0, 0.4f, 1, out.data());
  EXPECT_NEAR(out[5], 1.0f, 1e-5);  // opposite phase: |X - X'| = |X| + |X'|
}

// Methods 0 and 1 against the plain loop, bit for bit: loud, faint and
// silent lines, and an odd count that leaves a line for the tail.
TEST(ChaosMeasure, PredictionEqualsThePlainLoop) {
  // An odd count leaves one line after the paired steps.
  const int n = 301;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> sp[3];
  for (auto& v : sp) {
    v.resize(size_t(2 * n));
    for (size_t i = 0; i < v.size(); ++i)
      v[i] = u(rng) * (i / 2 % 7 == 3 ? 1e-4f : i / 2 % 5 == 0 ? 3e4f : 50.0f);
  }
  for (int method : {0, 1}) {
    std::vector<float> got(n), want(n);
    ASSERT_EQ(CalculateChaosMeasure(sp[0].data(), sp[1].data(), sp[2].data(), n, 0, 0.4f, method, got.data()),
              nullptr);
    // The plain loop takes the geometric choice as a flag, true only for method 1.
    chaos_predicted_plain(sp[0].data(), sp[1].data(), sp[2].data(), n, 0.4f, method == 1, want.data());
    int silent = 0;
    for (int k = 0; k < n; ++k) {
      // Lines whose plain result equals the default count as silent. At least one and fewer than
      // half must occur, so both paths are exercised.
      silent += want[size_t(k)] == 0.4f;
      // memcmp demands the same bits, not merely near values.
      EXPECT_EQ(std::memcmp(&got[size_t(k)], &want[size_t(k)], sizeof(float)), 0)
          << "method " << method << " line " << k;
    }
    EXPECT_GT(silent, 0);
    EXPECT_LT(silent, n / 2);
  }
}

#if defined(__SSE2__)
// The four-lane logarithm and power of two against the scalar ones, bit for
// bit, over the ranges the model feeds them and past their clamps.
TEST(FastMathLanes, EqualTheScalarForms) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> expo(-45.0f, 38.0f), arg(-140.0f, 140.0f);
  for (int k = 0; k < 20000; ++k) {
    float x[4], y[4], lx[4], ey[4];
    // x runs from 1e-45 to 1e38 in powers of ten; y runs from -140 to 140, past the exponent range
    // on both sides.
    for (int l = 0; l < 4; ++l) x[l] = std::pow(10.0f, expo(rng)), y[l] = arg(rng);
    if (k == 0)
      x[0] = 1.0f, x[1] = 1.41421356f, x[2] = 2.0f, y[0] = -126.0f, y[1] = 127.5f, y[2] = -125.7f,
      y[3] = 0.0f;
    _mm_storeu_ps(lx, aac_log2f_x4(_mm_loadu_ps(x)));
    _mm_storeu_ps(ey, aac_exp2f_x4(_mm_loadu_ps(y)));
    for (int l = 0; l < 4; ++l) {
      const float wantLog = aac_log2f(x[l]), wantExp = aac_exp2f(y[l]);
      ASSERT_EQ(std::memcmp(&lx[l], &wantLog, 4), 0) << "log2 of " << x[l];
      ASSERT_EQ(std::memcmp(&ey[l], &wantExp, 4), 0) << "exp2 of " << y[l];
    }
  }
}
#endif

TEST(ChaosMeasure, PeakinessAlongFrequency) {
  const int n = 32;
  std::vector<float> cur(2 * n, 0.0f), out(n, -1.0f);
  cur[2 * 10] = 1000.0f;  // a single peak line
  for (int method : {2, 3}) {
    // Methods 2 and 3 read only the current block, so the older two are passed as null.
    ASSERT_EQ(CalculateChaosMeasure(nullptr, nullptr, cur.data(), n, 0, 0.4f, method, out.data()),
              nullptr);
    EXPECT_EQ(out[10], 0.0f) << method;
    EXPECT_EQ(out[12], 1.0f) << method;
    EXPECT_EQ(out[8], 1.0f) << method;
    // The first lines and the last line follow edge rules of their own rather than the peak test.
    EXPECT_EQ(out[0], out[2]);
    EXPECT_EQ(out[n - 1], (out[n - 6] + out[n - 5] + out[n - 4]) / 3.0f);
  }
  // Method 4 keeps the smaller of methods 2 and 0 below nLimit.
  std::vector<float> zero(2 * n, 0.0f);
  ASSERT_EQ(CalculateChaosMeasure(zero.data(), zero.data(), cur.data(), n, 12, 0.4f, 4, out.data()),
            nullptr);
  EXPECT_EQ(out[10], 0.0f);  // method 0 alone gives the default 0.4 here
  EXPECT_EQ(out[20], 0.4f);
}

TEST(ChaosMeasure, UnknownMethodAnswersARecord) {
  std::vector<float> cur(8, 1.0f), out(4, -1.0f);
  // 5 is past the methods 0 to 4 exercised above.
  ErrorRecord* err = CalculateChaosMeasure(cur.data(), cur.data(), cur.data(), 4, 0, 0.4f, 5,
                                           out.data());
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err->message, "CalculateChaosMeasure() called with unknown chaos method");
  // On an unknown method the output is left untouched.
  EXPECT_EQ(out[0], -1.0f);
  error_free(err);
}

class PartitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before the configuration is built, so parameters set by other tests do not change
    // the tables.
    param_free_all();
    ASSERT_EQ(psy_conf_create(&conf, 1024, 44100, 64000, 0.0f, 0, 2), nullptr);
    // The long-block partition table every fixture test reads.
    cb = conf->longCb;
  }
  void TearDown() override { psy_conf_delete(conf); }
  PsyConf* conf = nullptr;
  const CbParam* cb = nullptr;
};

TEST_F(PartitionTest, EnergySpreadAndTonality) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-100.0f, 100.0f), c(0.0f, 1.0f);
  std::vector<float> spectrum(2048), chaos(1024);
  for (float& v : spectrum) v = u(rng);
  for (float& v : chaos) v = c(rng);
  const int n = cb->count;
  std::vector<float> e(static_cast<size_t>(n)), w(static_cast<size_t>(n)), se(static_cast<size_t>(n)), sw(static_cast<size_t>(n)), t(static_cast<size_t>(n));
  // Partitions take consecutive runs of width[p] lines in order, with power re^2 + im^2 per line.
  partition_energy(spectrum.data(), chaos.data(), n, cb->countChaos, cb->width, cb->chaosDefault,
                   e.data(), w.data());
  int line = 0;
  for (int p = 0; p < n; ++p) {
    double want = 0.0, weighted = 0.0;
    for (int k = 0; k < cb->width[p]; ++k, ++line) {
      const double x = double(spectrum[size_t(2 * line)]) * spectrum[size_t(2 * line)] +
                       double(spectrum[size_t(2 * line + 1)]) * spectrum[size_t(2 * line + 1)];
      want += x;
      weighted += x * chaos[size_t(line)];
    }
    ASSERT_NEAR(e[size_t(p)], want, 1e-4 * want);
    // Chaos weighting covers only the first countChaos partitions; past them the test expects
    // energy times 0.4.
    const double wantW = p < cb->countChaos ? weighted : want * 0.4;
    ASSERT_NEAR(w[size_t(p)], wantW, 1e-4 * wantW) << p;
  }
  partition_spread(e.data(), w.data(), n, cb, se.data(), sw.data());
  for (int i = 0; i < n; i += 7) {
    double want = 0.0;
    for (int j = 0; j < n; ++j) {
      // Every 7th partition is checked; spreading terms below 1e-5 are left out of the expected
      // sum.
      const float s = cb_spreading(j, i, cb->centre, 0, 0, 3.0f, 1.5f);
      if (s >= 0.00001f) want += double(s) * e[size_t(j)];
    }
    EXPECT_NEAR(se[size_t(i)], want, 1e-4 * want) << i;
  }
  partition_log_ratio(se.data(), sw.data(), n, t.data());
  for (float v : t) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
  // The clamps: a ratio of 1 is noise (0), of 0 tonal (1), no energy noise.
  const float en[3] = {10, 10, 0}, we[3] = {10, 0, 0};
  float out[3];
  partition_log_ratio(en, we, 3, out);
  EXPECT_NEAR(out[0], 0.0f, 1e-6);
  EXPECT_NEAR(out[1], 1.0f, 1e-6);
  EXPECT_NEAR(out[2], 0.0f, 1e-6);
}

TEST_F(PartitionTest, SignalToMaskForms) {
  const int n = cb->count;
  std::vector<float> energy(static_cast<size_t>(n), 1e9f), quiet(static_cast<size_t>(n), 0.0f), thr(static_cast<size_t>(n));
  std::vector<float> tonal(static_cast<size_t>(n), 1.0f), noisy(static_cast<size_t>(n), 0.0f);
  ThrParamSet set = *conf->longParam->thr;
  set.snrPerPartition = 0;  // scalar tmn and nmt first
  // The quiet threshold is all zero here, so it never floors a result.
  SmrState st{cb, &set, quiet.data()};
  smr_from_tonality(&st, tonal.data(), energy.data(), set.nmtScalar, thr.data());
  for (int i = 0; i < cb->countSnr; ++i) {
    // Tonal partitions use whichever is larger, the partition's minimum SNR or the scalar
    // tone-masking-noise value. The threshold is energy times norm, lowered by that many dB.
    const double snr = std::max(double(cb->minSnr[i]), double(set.tmnScalar));
    EXPECT_NEAR(thr[size_t(i)], 1e9 * cb->norm[i] * std::pow(10.0, -snr / 10), 1e-3 * thr[size_t(i)])
        << i;
  }
  // Past countSnr no SNR is applied: the threshold is energy times norm.
  for (int i = cb->countSnr; i < n; ++i) EXPECT_NEAR(thr[size_t(i)], 1e9f * cb->norm[i], 1e3f);
  smr_from_tonality(&st, noisy.data(), energy.data(), 6.0f, thr.data());
  const int low = 20;  // well below the counted partitions, minimum SNR above 6
  EXPECT_NEAR(thr[low], 1e9 * cb->norm[low] * std::pow(10.0, -cb->minSnr[low] / 10),
              1e-3 * thr[low]);
  std::vector<float> fixed(static_cast<size_t>(n));
  // At partition 20 the minimum SNR exceeds 6 dB, so the fixed form and the all-noise tonality
  // path agree exactly.
  smr_fixed(&st, energy.data(), 6.0f, fixed.data());
  EXPECT_EQ(fixed[low], thr[low]);
  // Per-partition values when the set asks for them.
  set.snrPerPartition = 1;
  smr_from_tonality(&st, tonal.data(), energy.data(), 0.0f, thr.data());
  const int high = cb->countSnr - 1;
  // Per partition, the tone value comes from cb->tmn instead of the scalar.
  EXPECT_NEAR(thr[size_t(high)],
              1e9 * cb->norm[high] * std::pow(10.0, -std::max(double(cb->minSnr[high]),
                                                              double(cb->tmn[high])) / 10),
              1e-3 * thr[size_t(high)]);
  // The quiet threshold is a floor.
  std::fill(quiet.begin(), quiet.end(), 1e12f);
  smr_fixed(&st, energy.data(), 6.0f, thr.data());
  for (float v : thr) EXPECT_EQ(v, 1e12f);
}

TEST(ThresholdLimits, PreEchoClampAndShortCaps) {
  struct Case {
    float nb, prev, quiet, want;
  } cases[] = {
      {100, 1000, 1e9f, 100},  // no limit reached
      {100, 10, 1e9f, 20},     // at most twice the previous block
      {100, 1, 1e9f, 10},      // never below a tenth of itself
      {100, 1000, 5, 50},      // ten times the quiet threshold caps it
  };
  for (const Case& c : cases) {
    float out;
    // With 2.0, 10.0 and 0.1 as passed: min(100, 2 * 10) = 20; 2 * 1 = 2 is raised to 0.1 * 100 =
    // 10; 10 * 5 = 50 caps 100.
    pre_echo_limit(&c.nb, &c.prev, 2.0f, 10.0f, &c.quiet, 0.1f, 1, &out);
    EXPECT_EQ(out, c.want) << c.nb << " " << c.prev;
  }
  float v[4] = {0.2f, 0.9f, 0.95f, 0.5f};
  // This call leaves v[2] at 0.95 although it is above 0.1. The second call sets every value above
  // 0.8 to 1 across all four.
  clamp_to_one(v, 2, 2, 0.1f);
  EXPECT_EQ(v[2], 0.95f);
  clamp_to_one(v, 0, 4, 0.8f);
  EXPECT_EQ(v[0], 0.2f);
  EXPECT_EQ(v[1], 1.0f);
  EXPECT_EQ(v[2], 1.0f);
  EXPECT_EQ(v[3], 0.5f);
  // Long values over two short lines, capped by the mean of 8 windows.
  std::vector<std::vector<float>> w(8, std::vector<float>{0.5f, 0.1f});
  w[0][0] = 0.9f;  // mean of line 0: (0.9 + 7 * 0.5) / 8 = 0.55
  const float* rows[8];
  for (int i = 0; i < 8; ++i) rows[i] = w[size_t(i)].data();
  std::vector<float> lng(16, 0.7f);
  short_threshold_cap(lng.data(), rows, 16, 8, 0, 8);
  EXPECT_NEAR(lng[0], 0.55f, 1e-6);
  EXPECT_NEAR(lng[15], 0.1f, 1e-6);
  // A short window's ratio above the long one is brought down to it.
  std::vector<float> thr(8, 50.0f), ref(8, 100.0f);
  thr[3] = 10.0f;
  float* tw[8];
  const float* rw[8];
  for (int i = 0; i < 8; ++i) tw[i] = &thr[size_t(i)], rw[i] = &ref[size_t(i)];
  // Ratios 50 / 100 exceed 20 / 100 and come down to 20; window 3's 10 / 100 is already below and
  // stays.
  short_window_limit(0, 20.0f, 100.0f, tw, rw);
  EXPECT_NEAR(thr[0], 20.0f, 1e-3);
  EXPECT_EQ(thr[3], 10.0f);
}

TEST_F(PartitionTest, PartitionValuesOntoBands) {
  const int n = cb->count;
  std::vector<float> energy(static_cast<size_t>(n));
  // At one unit of energy per line, each band's sum should equal its width in lines.
  for (int p = 0; p < n; ++p) energy[size_t(p)] = float(cb->width[p]);  // one per line
  const SfbParamSet* sfb = conf->longParam->sfb;
  std::vector<float> bands(static_cast<size_t>(sfb->numBands)), ratio(static_cast<size_t>(sfb->numBands));
  band_from_partitions(energy.data(), cb, sfb->offsets, sfb->numBands, 1.0f, bands.data());
  for (int b = 0; b < sfb->numBands; ++b)
    EXPECT_NEAR(bands[size_t(b)], sfb->widths[b] + 1e-7, 1e-3) << b;
  band_min_ratio(energy.data(), cb, sfb->offsets, sfb->numBands, 1.0f, ratio.data());
  for (float r : ratio) EXPECT_FLOAT_EQ(r, 1.0f);
}

TEST_F(PartitionTest, BandsSumEveryOverlappingPartitionInAnyOrder) {
  // Each band sums (and takes the least ratio of) every partition it
  // overlaps, whether the bands come in ascending order, at a scale that
  // cuts partitions, or out of order; checked against all partitions.
  const int n = cb->count;
  std::mt19937 rng(4);
  std::vector<float> values(static_cast<size_t>(n));
  for (float& v : values) v = float(rng() % 1000) + 0.5f;
  const SfbParamSet* sfb = conf->longParam->sfb;
  std::vector<int> ascending(sfb->offsets, sfb->offsets + sfb->numBands + 1);
  const std::vector<int> shuffled = {0, 300, 40, 41, 900, 100, 100, 1024, 8};
  struct Case {
    const std::vector<int>* offsets;
    float scale;
  } cases[] = {{&ascending, 1.0f}, {&ascending, 0.37f}, {&shuffled, 1.0f}};
  for (const Case& c : cases) {
    const int bands = int(c.offsets->size()) - 1;
    std::vector<float> sum(static_cast<size_t>(bands)), least(static_cast<size_t>(bands));
    band_from_partitions(values.data(), cb, c.offsets->data(), bands, c.scale, sum.data());
    band_min_ratio(values.data(), cb, c.offsets->data(), bands, c.scale, least.data());
    for (int b = 0; b < bands; ++b) {
      const double lo = (*c.offsets)[size_t(b)] * double(c.scale), hi = (*c.offsets)[size_t(b) + 1] * double(c.scale);
      // A band overlapping no partition expects a least ratio of 0, as the empty band does.
      double want = 1e-7, best = -1.0;
      for (int p = 0; p < n; ++p) {
        // Overlap in lines between the scaled band and partition p. At scale 0.37 it cuts
        // partitions, which then count in proportion o / width.
        const double o = std::min(hi, double(cb->first[p] + cb->width[p])) - std::max(lo, double(cb->first[p]));
        if (o <= 0.0) continue;
        want += values[size_t(p)] * o / cb->width[p];
        const double r = double(values[size_t(p)]) / cb->width[p];
        if (best < 0.0 || r < best) best = r;
      }
      // Exact equality, not a tolerance.
      EXPECT_EQ(sum[size_t(b)], float(want)) << "scale " << c.scale << " band " << b;
      EXPECT_EQ(least[size_t(b)], float(best < 0.0 ? 0.0 : best)) << "scale " << c.scale << " band " << b;
    }
  }
}

TEST(ThresholdLimits, BandStationarity) {
  FloatFifo* fifo = nullptr;
  // 24 slots of 256 values each.
  ASSERT_EQ(fifo_create(&fifo, 24, 256), nullptr);
  std::vector<float> slot(256, 10.0f);
  for (int i = 0; i < 24; ++i) fifo_push(fifo, slot.data());
  const int widths[2] = {512, 512};
  float out[2];
  // Two bands of 512 lines cover 1024 lines; with every slot at 10, the weight is 1.
  band_stationarity(fifo, 2, widths, 100.0f, 1024, out);
  EXPECT_FLOAT_EQ(out[0], 1.0f);  // steady: smallest equals the mean
  // One loud window among the eight lowers the weight of both bands.
  float* loud = fifo_get(fifo, 15);
  for (int i = 0; i < 256; ++i) loud[i] = 1000.0f;
  band_stationarity(fifo, 2, widths, 100.0f, 1024, out);
  EXPECT_LT(out[0], 0.5f);
  EXPECT_GE(out[0], 0.1f);
  fifo_free(fifo);
}

}  // namespace
