// The SSR analysis judged by its inverse: the decoder's polyphase synthesis
// (the formula of the shared table's notes), band inverse transforms with
// the windows of the shared tables and gain compensation, all written here
// apart from the library; and the gain detector's rule case by case.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "mp4aenc/ssr.h"
#include "param_front_end.h"
#include "table_file.h"

namespace {

const double kPi = 3.14159265358979323846;

// The decoder's synthesis: x(t) = sum_B sum_n Q_B(t - 4n) y_B(n).
struct Synthesis {
  std::vector<double> q;  // 96 taps
  Synthesis() {
    const std::vector<double> half = table_column("ssr_pqf_prototype", 1);
    q.resize(96);
    for (int j = 0; j < 48; ++j) q[size_t(j)] = q[size_t(95 - j)] = half[size_t(j)];
  }
  std::vector<double> run(const std::vector<std::vector<double>>& bands) const {
    const size_t n = bands[0].size();
    std::vector<double> out(4 * n + 96, 0.0);
    for (int b = 0; b < 4; ++b)
      for (size_t m = 0; m < n; ++m)
        for (int j = 0; j < 96; ++j)
          out[4 * m + size_t(j)] += q[size_t(j)] * std::cos((2 * b + 1) * (2 * j - 3) * kPi / 16.0) * bands[size_t(b)][m];
    out.resize(4 * n);
    return out;
  }
};

// SNR in dB of y against x delayed by `delay`, over [from, to) of y.
double SnrDb(const std::vector<float>& x, const std::vector<double>& y, int delay, size_t from, size_t to) {
  double s = 0.0, e = 0.0;
  for (size_t t = from; t < to; ++t) {
    const double want = x[t - size_t(delay)];
    s += want * want;
    e += (y[t] - want) * (y[t] - want);
  }
  return 10.0 * std::log10(s / e);
}

std::vector<float> Noise(size_t n, unsigned seed, double level) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-level, level);
  std::vector<float> x(n);
  for (float& v : x) v = float(u(rng));
  return x;
}

TEST(SsrPqf, AnalysisThenTheDecodersSynthesisGivesWhiteNoiseBack) {
  Pqf* pqf = nullptr;
  ASSERT_EQ(pqf_create(&pqf), nullptr);
  const int frames = 24;
  const std::vector<float> x = Noise(size_t(frames) * 1024, 11, 8000.0);
  std::vector<std::vector<double>> bands(4);
  float out[kSsrBands][kSsrBandLines];
  for (int f = 0; f < frames; ++f) {
    pqf_analysis(pqf, x.data() + f * 1024, out);
    for (int b = 0; b < 4; ++b) bands[size_t(b)].insert(bands[size_t(b)].end(), out[b], out[b] + kSsrBandLines);
  }
  pqf_free(pqf);
  const std::vector<double> y = Synthesis().run(bands);
  // Delayed by the prototype's 95 taps, at its near-perfect accuracy (the
  // table's note: 70.9 dB); one sample off it is nothing like the input.
  const double snr = SnrDb(x, y, 95, 2048, y.size());
  std::printf("PQF analysis + synthesis: %.2f dB SNR on white noise, delay 95\n", snr);
  EXPECT_GT(snr, 69.0);
  EXPECT_LT(snr, 75.0);
  EXPECT_LT(SnrDb(x, y, 94, 2048, y.size()), 3.0);
}

// ---- the whole analysis, inverted ----

std::vector<double> Rising(const char* name) {
  return table_column(name, 1);
}

// The test's own gain of one window of gain data: 2^level before the first
// change, moving to the next level over the 8 samples after each change.
void GainCurve(const SsrGainWindow& w, int length, double* out) {
  for (int n = 0; n < length; ++n) {
    double lg = w.count ? w.level[0] - 4 : 0;
    for (int i = 0; i < w.count; ++i) {
      const int p = 8 * w.loc[i];
      if (n < p) break;
      const double from = w.level[i] - 4, to = i + 1 < w.count ? w.level[i + 1] - 4 : 0.0;
      lg = n < p + 8 ? from + (to - from) * (n - p) / 8.0 : to;
    }
    out[n] = std::pow(2.0, lg);
  }
}

// Where a frame's windows of gain data sit in its 512-sample block.
struct Placed {
  int at, length;
};
std::vector<Placed> OwnWindows(int seq) {
  switch (seq) {
    case 0: return {{256, 256}};
    case 1: return {{256, 112}, {368, 32}};
    case 2: {
      std::vector<Placed> v;
      for (int w = 0; w < 8; ++w) v.push_back({144 + 32 * w, 32});
      return v;
    }
    default: return {{144, 112}, {256, 256}};
  }
}

struct Decoder {
  std::vector<double> longSine = Rising("window_sine_ssr_long"), longKbd = Rising("window_kbd_ssr_long");
  std::vector<double> shortSine = Rising("window_sine_ssr_short"), shortKbd = Rising("window_kbd_ssr_short");
  std::vector<std::vector<double>> bands = std::vector<std::vector<double>>(4);
  int lastSeq = 0, lastShape = 1;
  SsrGainControl last = {};

  const std::vector<double>& up(int shape, bool isLong) const {
    return isLong ? (shape ? longKbd : longSine) : (shape ? shortKbd : shortSine);
  }
  // x(n) = 2/N sum_k X(k) cos(2 pi / N (n + N/4 + 1/2)(k + 1/2)).
  static std::vector<double> Imdct(const double* X, int N) {
    std::vector<double> x(static_cast<size_t>(N));
    for (int n = 0; n < N; ++n) {
      double s = 0.0;
      for (int k = 0; k < N / 2; ++k) s += X[k] * std::cos(2.0 * kPi / N * (n + N / 4.0 + 0.5) * (k + 0.5));
      x[size_t(n)] = 2.0 / N * s;
    }
    return x;
  }
  void frame(const float* spectrum, int seq, int shape, const SsrGainControl& gc) {
    for (int b = 0; b < 4; ++b) {
      std::vector<double>& out = bands[size_t(b)];
      const size_t base = out.size() < 256 ? 0 : out.size() - 256;
      out.resize(base + 512, 0.0);
      // The block's gain: the last window of the previous frame's data over
      // the overlap, this frame's windows over their parts.
      double g[512];
      for (double& v : g) v = 1.0;
      if (gc.present && b >= 1 && b < gc.bands) {
        const std::vector<Placed> prev = OwnWindows(lastSeq);
        const Placed& p = prev.back();
        GainCurve(last.band[b][prev.size() - 1], p.length, g + (p.at - 256));
        const std::vector<Placed> own = OwnWindows(seq);
        for (size_t w = 0; w < own.size(); ++w) GainCurve(gc.band[b][w], own[w].length, g + own[w].at);
      }
      const bool odd = b & 1;
      std::vector<double> y(512, 0.0);
      if (seq != 2) {
        double X[256];
        for (int k = 0; k < 256; ++k) X[k] = spectrum[256 * b + (odd ? 255 - k : k)];
        y = Imdct(X, 512);
        const std::vector<double>&lu = up(lastShape, true), &ld = up(shape, true);
        const std::vector<double>&su = up(lastShape, false), &sd = up(shape, false);
        for (int i = 0; i < 256; ++i) {
          y[size_t(i)] *= seq == 3 ? (i < 112 ? 0.0 : i < 144 ? su[size_t(i - 112)] : 1.0) : lu[size_t(i)];
          y[size_t(256 + i)] *= seq == 1 ? (i < 112 ? 1.0 : i < 144 ? sd[size_t(143 - i)] : 0.0) : ld[size_t(255 - i)];
        }
      } else {
        for (int w = 0; w < 8; ++w) {
          double X[32];
          for (int j = 0; j < 32; ++j) X[j] = spectrum[8 * (32 * b + (odd ? 31 - j : j)) + w];
          std::vector<double> s = Imdct(X, 64);
          const std::vector<double>&u = up(w ? shape : lastShape, false), &d = up(shape, false);
          for (int i = 0; i < 32; ++i) {
            y[size_t(112 + 32 * w + i)] += s[size_t(i)] * u[size_t(i)];
            y[size_t(144 + 32 * w + i)] += s[size_t(32 + i)] * d[size_t(31 - i)];
          }
        }
      }
      for (int i = 0; i < 512; ++i) out[base + size_t(i)] += y[size_t(i)] * g[i];
    }
    lastSeq = seq;
    lastShape = shape;
    last = gc;
  }
};

struct Inverted {
  double snr;
  int changes;
};

// Frames of x through the analysis with the given sequences, back through
// the decoder; the SNR against x delayed by the filter bank's 95 samples.
Inverted AnalyseAndInvert(const std::vector<float>& x, const std::vector<int>& seqs) {
  SsrChan* chan = nullptr;
  EXPECT_EQ(ssr_chan_create(&chan, 8), nullptr);
  Decoder dec;
  int changes = 0;
  std::vector<float> spectrum(1024);
  SsrGainControl gc;
  for (size_t f = 0; f < seqs.size(); ++f) {
    ssr_analysis(chan, x.data() + f * 1024, seqs[f], spectrum.data(), &gc);
    for (int b = 1; b < 4; ++b)
      for (int w = 0; w < ssr_gain_windows(seqs[f]); ++w) changes += gc.band[b][w].count;
    // The transform's block is the two band frames before the newest.
    if (f >= 1) dec.frame(spectrum.data(), seqs[f], ssr_window_shape(chan, seqs[f]), gc);
  }
  ssr_chan_free(chan);
  // Band frame k - 2 is whole once block k has added its half; the first
  // block (frame 1) starts at band frame -1.
  for (auto& b : dec.bands) b.erase(b.begin(), b.begin() + 256);
  for (auto& b : dec.bands) b.resize(256 * (seqs.size() - 2));
  const std::vector<double> y = Synthesis().run(dec.bands);
  return {SnrDb(x, y, 95, 1024, y.size() - 256), changes};
}

TEST(SsrAnalysis, InverseGivesTheInputBackForEverySequence) {
  configure_params({});
  // Long, start, eight short, stop, in the orders a stream takes them.
  const std::vector<int> seqs = {0, 0, 0, 1, 2, 2, 3, 0, 1, 2, 3, 1, 2, 2, 2, 3, 0, 0};
  std::vector<float> x = Noise(1024 * seqs.size(), 5, 50.0);
  const Inverted quiet = AnalyseAndInvert(x, seqs);
  // Attacks inside the short frames: quiet, then 60 dB louder, so the
  // detector signals gain changes in the upper bands.
  std::vector<float> attack = x;
  for (size_t f : {4u, 5u, 9u, 13u, 14u})
    for (size_t i = f * 1024 + 300; i < f * 1024 + 900; ++i) attack[i] *= 1000.0f;
  const Inverted loud = AnalyseAndInvert(attack, seqs);
  std::printf("SSR analysis + inverse: %.2f dB SNR (noise), %.2f dB with %d gain changes\n", quiet.snr, loud.snr,
              loud.changes);
  EXPECT_EQ(quiet.changes, 0);
  EXPECT_GT(loud.changes, 0);
  EXPECT_GT(quiet.snr, 65.0);
  EXPECT_GT(loud.snr, 65.0);
}

TEST(SsrAnalysis, GainControlOffAndTheBandLimit) {
  const std::vector<int> seqs = {0, 1, 2, 3, 0, 0};
  std::vector<float> x = Noise(1024 * seqs.size(), 9, 50.0);
  for (size_t i = 2 * 1024 + 400; i < 2 * 1024 + 800; ++i) x[i] *= 1000.0f;
  // Without gain control nothing is signalled and the inverse still holds.
  configure_params({"-ssr_gcoff"});
  const Inverted off = AnalyseAndInvert(x, seqs);
  EXPECT_EQ(off.changes, 0);
  EXPECT_GT(off.snr, 65.0);
  // Two bands: lines from 456 up are empty (per window: from 57), those
  // below are the full analysis's.
  for (int seq : {0, 2}) {
    std::vector<float> full(1024), two(1024);
    SsrGainControl gc;
    for (const char* setting : {"", "-ssr_maxband 2"}) {
      configure_params_line(setting);
      SsrChan* chan = nullptr;
      ASSERT_EQ(ssr_chan_create(&chan, 8), nullptr);
      for (int f = 0; f < 3; ++f) ssr_analysis(chan, x.data() + f * 1024, f == 2 ? seq : 0, (*setting ? two : full).data(), &gc);
      EXPECT_EQ(gc.bands, *setting ? 2 : 4);
      ssr_chan_free(chan);
    }
    for (int k = 0; k < 1024; ++k) {
      const int line = seq == 2 ? k / 8 : k;
      const bool cut = line >= (seq == 2 ? 57 : 456);
      if (cut) EXPECT_EQ(two[size_t(k)], 0.0f) << k;
      else EXPECT_EQ(two[size_t(k)], full[size_t(k)]) << k;
    }
  }
  configure_params({});
}

// ---- the gain detector ----

TEST(SsrGainDetector, TheRuleCaseByCase) {
  struct Case {
    const char* what;
    std::vector<double> peaks;
    double runningMax;
    std::vector<int> codes, locs;
    double maxAfter;
  };
  const Case cases[] = {
      {"a peak of 10 or less never counts", {0, 10, 0, 0}, 0, {}, {}, 10},
      {"above 10 from a maximum of at most 4: log2(peak / 4)", {1, 1, 11, 1}, 0, {5}, {2}, 11},
      {"not above twice the running maximum", {15, 16}, 8, {}, {}, 16},
      {"twice the running maximum: log2(peak / max)", {17}, 8, {5}, {0}, 17},
      {"the maximum carries over within the window", {40, 70, 170}, 5, {4 + 3 + 1, 4 + 1}, {0, 2}, 170},
      {"the step rounds to nearest", {100}, 2, {4 + 5}, {0}, 100},
      {"levels add up from the last change back", {40, 1000}, 10, {4 + 2 + 5, 4 + 5}, {0, 1}, 1000},
      {"levels stop at 10", {1e5, 1e9}, 1, {14, 14}, {0, 1}, 1e9},
      {"at most 7 changes", {11, 25, 55, 120, 260, 560, 1200, 2600, 5600}, 0,
       {11, 10, 9, 8, 7, 6, 5}, {0, 1, 2, 3, 4, 5, 6}, 5600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SsrGainWindow w = {};
    double m = c.runningMax;
    gdetect_changes(c.peaks.data(), int(c.peaks.size()), &m, &w);
    ASSERT_EQ(w.count, int(c.codes.size()));
    for (int i = 0; i < w.count; ++i) {
      EXPECT_EQ(w.level[i], c.codes[size_t(i)]) << i;
      EXPECT_EQ(w.loc[i], c.locs[size_t(i)]) << i;
    }
    EXPECT_EQ(m, c.maxAfter);
  }
}

// Band samples land in the history, segment by segment: long frames set the
// running maximum from the middle frame (start frames from its segments 14
// to 17); short frames look from sample 144, four segments per window.
TEST(SsrGainDetector, WhereEachSequenceLooks) {
  GainDetect* g = nullptr;
  ASSERT_EQ(gdetect_create(&g, 8), nullptr);
  std::vector<float> frame(256, 1.0f);
  SsrGainWindow w[8];
  frame[100] = 7.0f;   // segment 12 of the middle frame next time
  frame[120] = 9.0f;   // segment 15
  gdetect_band(g, 1, frame.data(), 0, w);
  std::vector<float> quiet(256, 1.0f);
  gdetect_band(g, 1, quiet.data(), 1, w);
  EXPECT_EQ(g->runningMax[1], 9.0);
  EXPECT_EQ(w[0].count + w[1].count, 0);
  frame[120] = 1.0f;
  gdetect_band(g, 1, frame.data(), 0, w);
  gdetect_band(g, 1, quiet.data(), 1, w);  // only segments 14..17
  EXPECT_EQ(g->runningMax[1], 1.0);
  gdetect_band(g, 1, frame.data(), 3, w);
  gdetect_band(g, 1, quiet.data(), 0, w);  // segments 0..31
  EXPECT_EQ(g->runningMax[1], 7.0);
  // An attack at history sample 144 + 32 * 5 + 8 * 2 = 320: window 5,
  // segment 2. The long frame before set the maximum to 1 (at most 4):
  // log2(100 / 4) rounds to 5.
  std::vector<float> attack(256, 1.0f);
  attack[320 - 256] = 100.0f;
  gdetect_band(g, 1, attack.data(), 0, w);
  gdetect_band(g, 1, quiet.data(), 2, w);
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(w[k].count, k == 5 ? 1 : 0);
  }
  EXPECT_EQ(w[5].loc[0], 2);
  EXPECT_EQ(w[5].level[0], 4 + 5);
  gdetect_free(g);
}

TEST(SsrGainDetector, GainCurveFollowsItsChanges) {
  // Levels 3 then 1 at samples 8 and 16 of a 32-sample window.
  SsrGainWindow w = {};
  w.count = 2;
  w.level[0] = 7, w.loc[0] = 1;
  w.level[1] = 5, w.loc[1] = 2;
  double got[32], want[32];
  ssr_gain_curve(&w, 32, got);
  GainCurve(w, 32, want);
  for (int i = 0; i < 32; ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << i;
  EXPECT_EQ(got[0], 8.0);
  EXPECT_EQ(got[8], 8.0);
  EXPECT_NEAR(got[12], std::pow(2.0, 2.0), 1e-12);
  EXPECT_EQ(got[16], 2.0);
  EXPECT_EQ(got[24], 1.0);
  EXPECT_EQ(got[31], 1.0);
}

}  // namespace
