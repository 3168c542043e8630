/*
 * Drives one channel's threshold stage the way the encoder's driver feeds it, then checks the
 * resulting band thresholds. Each frame's 2048 samples are sine-windowed and transformed into one
 * long spectrum for a 3-deep FIFO. Eight overlapping 256-sample slices of the same block become
 * short spectra for a 24-deep FIFO. Then thr_chan_fft, an optional hook, thr_chan_threshold and
 * thr_chan_after_tns run in that fixed order. The tests compare tone against noise masking, show
 * that chaos above the first line limit has no effect, and check that extreme signals give finite
 * thresholds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "mp4aenc/common.h"
#include "mp4aenc/filterbank.h"
#include "mp4aenc/psy_conf.h"
#include "mp4aenc/thr_chan.h"
#include "mp4aenc/window.h"

namespace {

// Feeds the spectra FIFOs as the driver does (sine windows, complex MDCT)
// and runs the threshold stage of one channel.
class Model {
 public:
  // param_free_all runs first so that each Model starts from cleared parameters, even when two
  // Models are built in one test.
  Model(int bitratePerChannel, float rate, int mode) {
    param_free_all();
    EXPECT_EQ(psy_conf_create(&conf, 1024, rate, bitratePerChannel, 0.0f, mode, 2), nullptr);
    EXPECT_EQ(thr_chan_create(&thr, conf, 8), nullptr);
    EXPECT_EQ(fifo_create(&longFifo, 3, 2048), nullptr);
    EXPECT_EQ(fifo_create(&shortFifo, 24, 256), nullptr);
    // Zero frames fill each FIFO to its depth, so the first real frame sees silence as its
    // history. 24 short slots hold three frames of eight short windows, matching the three long
    // slots.
    for (int i = 0; i < 3; ++i) fifo_push_zero(longFifo);
    for (int i = 0; i < 24; ++i) fifo_push_zero(shortFifo);
    EXPECT_EQ(window_create(&longWin, 2048, 0, 0, 0, 0, 8), nullptr);
    EXPECT_EQ(window_create(&shortWin, 256, 2, 0, 0, 0, 8), nullptr);
  }
  // The stage is deleted before its configuration, since the stage keeps a pointer to conf
  // (thr->conf is read through it).
  ~Model() {
    object_free(longWin);
    object_free(shortWin);
    fifo_free(longFifo);
    fifo_free(shortFifo);
    thr_chan_delete(thr);
    psy_conf_delete(conf);
  }
  // One frame: the 2048 samples from `block` (the frame's long block).
  // `scramble`, when given, may change the chaos before the threshold.
  void frame(const float* block, void (*scramble)(ThrChan*) = nullptr) {
    // The long spectrum is built in a copy because windowing and the transform work in place, and
    // the short slices below still read the untouched samples of `block`.
    std::vector<float> b(block, block + 2048);
    window_apply(longWin, b.data());
    dft_mdct_phase(b.data(), 2048);
    fifo_push(longFifo, b.data());
    for (int k = 0; k < 8; ++k) {
      // Short window k covers samples 448 + 128k to 448 + 128k + 256, so k = 0 spans 448..704 and
      // k = 7 spans 1344..1600: the eight slices sit centred in the 2048-sample block.
      std::vector<float> s(block + 448 + 128 * k, block + 448 + 128 * k + 256);
      window_apply(shortWin, s.data());
      dft_mdct_phase(s.data(), 256);
      fifo_push(shortFifo, s.data());
    }
    // The hook runs after thr_chan_fft has measured chaos and before the threshold reads it, so a
    // scrambled value is what the threshold stage sees.
    thr_chan_fft(thr, longFifo, shortFifo);
    if (scramble) scramble(thr);
    thr_chan_threshold(thr, longFifo, shortFifo, nullptr, 0);
    thr_chan_after_tns(thr, nullptr, 0);
  }
  void run(const std::vector<float>& signal, int frames) {
    // Frame f starts at sample 1024 f, so successive 2048-sample blocks overlap by half, and
    // `signal` must hold (frames + 1) * 1024 samples.
    for (int f = 0; f < frames; ++f) frame(signal.data() + size_t(f) * 1024);
  }
  // Band energy over threshold for channel 0, in dB: an energy 100 times the threshold gives 20
  // dB.
  double ratioDb(int band) const {
    return 10.0 * std::log10(double(thr->bandEnergy[0][band]) / thr->bandThreshold[0][band]);
  }
  // Maps a frequency to a long-block line and walks the band edges until the next edge lies above
  // it; 1000 Hz at 44100 Hz gives line int(1000 / 22050 * 1024) = 46. The frequency must lie below
  // the last edge for the walk to stop inside the table.
  int bandOf(float hz) const {
    const SfbParamSet& s = *conf->longParam->sfb;
    const int line = int(hz / (conf->longParam->sampleRate / 2) * 1024);
    int b = 0;
    while (s.offsets[b + 1] <= line) ++b;
    return b;
  }
  PsyConf* conf = nullptr;
  ThrChan* thr = nullptr;
  FloatFifo* longFifo = nullptr;
  FloatFifo* shortFifo = nullptr;
  WindowObject* longWin = nullptr;
  WindowObject* shortWin = nullptr;
};

// One block more than `frames` is generated, so the last frame's 2048-sample read stays inside the
// vector.
std::vector<float> tone(float hz, float rate, float amp, int frames) {
  std::vector<float> s(size_t(frames + 1) * 1024);
  for (size_t i = 0; i < s.size(); ++i) s[i] = amp * std::sin(2.0f * 3.14159265f * hz * float(i) / rate);
  return s;
}

// A fixed seed makes the noise, and with it every threshold, repeat exactly from run to run.
std::vector<float> noise(float amp, int frames, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-amp, amp);
  std::vector<float> s(size_t(frames + 1) * 1024);
  for (float& v : s) v = u(rng);
  return s;
}

TEST(ThresholdStage, TonesAreMaskedFarBelowTheirEnergyNoiseNearIt) {
  Model tonal(32000, 44100, 0), noisy(32000, 44100, 0);
  tonal.run(tone(1000.0f, 44100, 10000.0f, 8), 8);
  noisy.run(noise(10000.0f, 8, 1), 8);
  const int b = tonal.bandOf(1000.0f);
  const double toneRatio = tonal.ratioDb(b), noiseRatio = noisy.ratioDb(b);
  EXPECT_GT(toneRatio, 15.0) << "band " << b;
  // tmn 17 dB against a minimum SNR of 11.5 dB there.
  EXPECT_GT(toneRatio, noiseRatio + 5.0);
  // Noise: the threshold sits a few to some 20 dB under the energy in every
  // coded band (the minimum SNR falls with frequency).
  const int coded = noisy.bandOf(12000.0f);
  // Every band from 2 up to, but not including, the band that holds 12 kHz is checked.
  for (int band = 2; band < coded; ++band) {
    EXPECT_GT(noisy.ratioDb(band), 2.0) << band;
    EXPECT_LT(noisy.ratioDb(band), 26.0) << band;
  }
}

TEST(ThresholdStage, ChaosAboveTheFirstLineLimitIsNeitherMeasuredNorWeighed) {
  // The stage measures chaos only below the first line limit; above it the
  // default stands, and whatever stands there must change no threshold.
  struct Point {
    int bitrate;
    float rate;
  } points[] = {{32000, 44100}, {64000, 48000}, {24000, 32000}, {16000, 22050}};
  // Noise with a 700 Hz tone added, so both tonal and noisy bands occur.
  std::vector<float> signal = noise(3000.0f, 6, 9);
  const std::vector<float> t = tone(700.0f, 44100, 8000.0f, 6);
  for (size_t i = 0; i < signal.size(); ++i) signal[i] += t[i];
  for (const Point& p : points) {
    SCOPED_TRACE(p.rate);
    // Both models get identical frames, and only `scrambled` has its chaos overwritten above the
    // limit lines. Any difference between their thresholds would therefore show that the
    // overwritten values were used.
    Model plain(p.bitrate, p.rate, 0), scrambled(p.bitrate, p.rate, 0);
    for (int f = 0; f < 5; ++f) {
      plain.frame(signal.data() + size_t(f) * 1024);
      scrambled.frame(signal.data() + size_t(f) * 1024, [](ThrChan* thr) {
        const PsyParam& lp = *thr->conf->longParam;
        const PsyParam& sp = *thr->conf->shortParam;
        // Writes the values k % 7 / 6, all within 0..1, into every long line from the first limit
        // line upward.
        for (int k = lp.limitLine[0]; k < lp.lines; ++k) thr->chaosLong[k] = float(k % 7) / 6.0f;
        for (int w = 0; w < 8; ++w)
          for (int k = std::max(sp.limitLine[0], (lp.limitLine[0] + 7) / 8); k < sp.lines; ++k)
            thr->chaosShort[w][k] = float((k + w) % 5) / 4.0f;
      });
      const float def = plain.conf->longCb->chaosDefault[0];
      const PsyParam& lp = *plain.conf->longParam;
      ASSERT_GT(lp.limitLine[0], 0);
      for (int k = lp.limitLine[0]; k < lp.lines; ++k) {
        // When chaosLimit is below 1, lines from limitLine[2] upward may hold a clamped value
        // rather than the default, so only the other lines are checked against it.
        const bool clamped = lp.thr->chaosLimit < 1.0f && k >= lp.limitLine[2];
        if (!clamped) {
          ASSERT_EQ(plain.thr->chaosLong[k], def) << k;
        }
      }
      // Thresholds are compared exactly, not within a tolerance, so even a rounding-level effect
      // of the scrambled chaos fails.
      for (int i = 0; i < plain.conf->longCb->count; ++i)
        ASSERT_EQ(plain.thr->longBlock.threshold[i], scrambled.thr->longBlock.threshold[i]) << "frame " << f;
      for (int w = 0; w < 8; ++w)
        for (int i = 0; i < plain.conf->shortCb->count; ++i)
          ASSERT_EQ(plain.thr->shortBlock[w].threshold[i], scrambled.thr->shortBlock[w].threshold[i]);
    }
  }
}

TEST(ThresholdStage, HostileSignalsStayFiniteAtEveryPoint) {
  struct Point {
    int bitrate;
    float rate;
    int mode;
  } points[] = {{16000, 22050, 1}, {24000, 24000, 1}, {16000, 22050, 0}, {24000, 32000, 0},
                {28000, 32000, 0}, {32000, 44100, 0}, {48000, 44100, 0}, {56000, 44100, 0},
                {64000, 48000, 0}, {32000, 44100, 0}, {64000, 44100, 0}};
  std::vector<std::vector<float>> signals;
  // Each signal holds 6 * 1024 samples, which is the (frames + 1) * 1024 needed by the five frames
  // below.
  signals.push_back(std::vector<float>(6 * 1024, 0.0f));             // silence
  signals.push_back(noise(32767.0f, 5, 2));                           // full-scale noise
  signals.push_back(std::vector<float>(6 * 1024, 32767.0f));         // DC
  std::vector<float> click(6 * 1024, 0.0f);
  // Frame f reads samples 1024 f to 1024 f + 2047, so sample 2500 lies in frames 1 and 2.
  click[2500] = 32767.0f;
  signals.push_back(click);
  for (const Point& p : points) {
    for (size_t s = 0; s < signals.size(); ++s) {
      // A fresh Model for each signal keeps the FIFO history and stage state of one signal out of
      // the next.
      Model m(p.bitrate, p.rate, p.mode);
      for (int f = 0; f < 5; ++f) {
        m.frame(signals[s].data() + size_t(f) * 1024);
        const CbParam& cb = *m.conf->longCb;
        for (int i = 0; i < cb.count; ++i) {
          ASSERT_TRUE(std::isfinite(m.thr->longBlock.threshold[i])) << p.rate << " signal " << s;
          // Thresholds must stay strictly positive even for silence, where every band's energy is
          // zero.
          ASSERT_GT(m.thr->longBlock.threshold[i], 0.0f);
          ASSERT_TRUE(std::isfinite(m.thr->longBlock.tonality[i]));
        }
        for (int w = 0; w < 8; ++w)
          for (int i = 0; i < m.conf->shortCb->count; ++i)
            ASSERT_TRUE(std::isfinite(m.thr->shortBlock[w].threshold[i]));
        for (int b = 0; b < m.conf->longParam->sfb->numBands; ++b) {
          ASSERT_TRUE(std::isfinite(m.thr->bandThreshold[0][b]));
          ASSERT_TRUE(std::isfinite(m.thr->bandEnergy[0][b]));
        }
      }
    }
  }
}

}  // namespace
