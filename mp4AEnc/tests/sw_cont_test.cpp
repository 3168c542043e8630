/*
 * Tests the block-switching control and the window-shape adaptation. ShortFeed fills a short-block
 * FIFO the way the driver does: for each frame, eight windowed blocks in the complex MDCT domain.
 * Each test then calls lowPeRatioHist or winShapeHist once per frame and reads back the chosen
 * sequence, the short-window grouping, the window shapes or the attack detector's sums. SwContTest
 * builds a configuration for 1024-line frames at 44100 Hz and 64000 bit/s. It clears the parameter
 * store before and after each test, because sw_cont_create takes options such as preConst from
 * that store.
 */
#include "mp4aenc/sw_cont.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "attack_detect.h"
#include "mp4aenc/common.h"
#include "mp4aenc/filterbank.h"
#include "mp4aenc/psy_conf.h"
#include "mp4aenc/window.h"
#include "param_front_end.h"

namespace {

constexpr int kFrame = 1024, kShort = 256;

// Feeds the short-block FIFO as the driver does: per frame eight blocks of
// 256 samples, 128 apart, sine-windowed, through the complex MDCT.
class ShortFeed {
 public:
  ShortFeed() {
    // 24 blocks of 256 are three frames of eight. Pushing zeros first gives the detector a silent
    // history.
    EXPECT_EQ(fifo_create(&fifo, 24, kShort), nullptr);
    for (int i = 0; i < 24; ++i) fifo_push_zero(fifo);
    EXPECT_EQ(window_create(&window, kShort, 2, 0, 0, 0, 8), nullptr);
  }
  ~ShortFeed() {
    fifo_free(fifo);
    object_free(window);
  }
  // Pushes the eight blocks that end at sample `end` of `signal`.
  void push_frame(const std::vector<float>& signal, size_t end) {
    std::vector<float> block(kShort);
    for (int i = 0; i < 8; ++i) {
      // With end = f * 1024 + 256, block i starts at (f - 1) * 1024 + 128 + 128 * i. For f = 1,
      // block 7 spans 1024 .. 1280 and so ends exactly at end.
      const size_t start = end - kFrame - kShort / 2 + size_t(i) * 128;
      for (int k = 0; k < kShort; ++k) block[size_t(k)] = signal[start + size_t(k)];
      // Window and transform work in place on the copy before it is pushed.
      window_apply(window, block.data());
      dft_mdct_phase(block.data(), kShort);
      fifo_push(fifo, block.data());
    }
  }
  FloatFifo* fifo = nullptr;
  WindowObject* window = nullptr;
};

std::vector<float> noise(size_t n, float level, unsigned seed) {
  std::mt19937 rng(seed);
  // A fixed seed makes every run see the same noise.
  std::normal_distribution<float> g(0.0f, level);
  std::vector<float> s(n);
  for (float& v : s) v = g(rng);
  return s;
}

class SwContTest : public ::testing::Test {
 protected:
  void SetUp() override {
    param_free_all();
    ASSERT_EQ(psy_conf_create(&conf, 1024, 44100, 64000, 0.0f, 0, 2), nullptr);
  }
  void TearDown() override {
    sw_cont_free(sw);
    psy_conf_delete(conf);
    param_free_all();
  }
  // Runs frames 1.. over the signal; the decision of each.
  std::vector<int> run(const std::vector<float>& signal, int frames) {
    ShortFeed feed;
    std::vector<int> seq;
    for (int f = 1; f <= frames; ++f) {
      int s = -1;
      // Frame f's blocks end at sample f * 1024 + 256.
      feed.push_frame(signal, size_t(f) * kFrame + kShort);
      // s starts at -1, so a call that did not set the sequence would fail the expectations.
      lowPeRatioHist(sw, feed.fifo, &s, 8);
      seq.push_back(s);
    }
    return seq;
  }
  PsyConf* conf = nullptr;
  SwCont* sw = nullptr;
};

TEST_F(SwContTest, SteadyNoiseStaysLong) {
  ASSERT_EQ(sw_cont_create(&sw, conf, 8, 0), nullptr);
  // 200 is the value sw_cont_create uses when the option is not given.
  EXPECT_EQ(sw->preConst, 200.0f);
  const std::vector<int> seq = run(noise(20 * kFrame, 3000.0f, 1), 16);
  // The first frame rises from the silent history: an onset.
  EXPECT_EQ(seq[0], 1);
  // Frames 1 to 3 are skipped while the detector settles after the onset.
  for (size_t f = 4; f < seq.size(); ++f) EXPECT_EQ(seq[f], 0) << "frame " << f;
}

// A click of 64 samples in faint noise, placed in blocks 2 and 3 of the eight
// that call `frame` sees: the first half, which the next frame codes.
std::vector<float> click_signal(int frame) {
  std::vector<float> s = noise(20 * kFrame, 1.0f, 2);
  // Call f sees samples (f-1)*1024 + 128 .. f*1024 + 256 in its blocks; its
  // block 2 starts at (f-1)*1024 + 384.
  const size_t at = size_t(frame - 1) * kFrame + 384 + 200;
  for (size_t i = at; i < at + 64; ++i) s[i] = 20000.0f * std::sin(0.3f * float(i));
  return s;
}

TEST_F(SwContTest, AnAttackFromLongGivesStartShortStopLong) {
  ASSERT_EQ(sw_cont_create(&sw, conf, 8, 0), nullptr);
  const std::vector<int> seq = run(click_signal(5), 9);
  // Frame 5 sees the click and chooses start (1); frame 6 codes it as eight short (2), then come
  // stop (3) and long.
  const std::vector<int> want = {0, 0, 0, 0, 1, 2, 3, 0, 0};
  EXPECT_EQ(seq, want);
}

TEST_F(SwContTest, GroupingOfAnEightShortFrameDescribesItsWindowsAndSumsToEight) {
  ASSERT_EQ(sw_cont_create(&sw, conf, 8, 0), nullptr);
  const std::vector<float> signal = click_signal(5);
  ShortFeed feed;
  for (int f = 1; f <= 7; ++f) {
    int s = -1;
    feed.push_frame(signal, size_t(f) * kFrame + kShort);
    lowPeRatioHist(sw, feed.fifo, &s, 8);
    int sum = 0;
    for (int g = 0; g < sw->grouping.count; ++g) sum += sw->grouping.lengths[g];
    // However the eight windows are grouped, the group lengths must add up to 8.
    EXPECT_EQ(sum, 8) << "frame " << f;
    if (s == 2) {
      // The onset (in block 3 of the frame) opens its own group.
      EXPECT_GT(sw->grouping.count, 1);
    }
  }
}

TEST_F(SwContTest, OneGroupInAnEightShortFrameBecomesThreeThreeTwo) {
  ASSERT_EQ(sw_cont_create(&sw, conf, 8, 0), nullptr);
  std::vector<float> quiet(20 * kFrame, 0.0f);
  ShortFeed feed;
  int s = -1;
  feed.push_frame(quiet, kFrame + kShort);
  // The state is set by hand: with silent input no attack is found. The test expects the single
  // group that results to be split as 3, 3, 2.
  sw->lastSequence = 1;  // a start window asks for eight short next
  sw->prevAttack = 1;
  lowPeRatioHist(sw, feed.fifo, &s, 8);
  ASSERT_EQ(s, 2);
  ASSERT_EQ(sw->grouping.count, 3);
  EXPECT_EQ(sw->grouping.lengths[0], 3);
  EXPECT_EQ(sw->grouping.lengths[1], 3);
  EXPECT_EQ(sw->grouping.lengths[2], 2);
}

TEST_F(SwContTest, PreConstZeroMakesEveryRiseAnAttackAndIsPerInstance) {
  configure_params({"-preConst 0"});
  ASSERT_EQ(sw_cont_create(&sw, conf, 8, 0), nullptr);
  // The store is cleared before the second instance is created, so each instance must keep the
  // value it read when it was made.
  param_free_all();
  SwCont* other = nullptr;
  ASSERT_EQ(sw_cont_create(&other, conf, 8, 0), nullptr);
  EXPECT_EQ(sw->preConst, 0.0f);
  EXPECT_EQ(other->preConst, 200.0f);
  sw_cont_free(other);
  const std::vector<int> seq = run(noise(20 * kFrame, 3000.0f, 1), 6);
  int shortFrames = 0;
  for (int s : seq) shortFrames += s == 2;
  // With preConst 0, steady loud noise must switch to eight short in more than two of the six
  // frames.
  EXPECT_GT(shortFrames, 2);
}

// The vector sums of rise and fall against the plain loop, bit for bit,
// over rises, falls and steady stretches at every depth.
TEST_F(SwContTest, RiseAndFallSumsEqualThePlainLoop) {
  ASSERT_EQ(sw_cont_create(&sw, conf, 8, 0), nullptr);
  std::vector<float> signal = click_signal(3);
  for (size_t i = 6 * kFrame; i < 8 * kFrame; ++i) signal[i] = 0.0f;
  for (size_t i = 10 * kFrame; i < 12 * kFrame; ++i) signal[i] *= 3000.0f;
  ShortFeed feed;
  AttackDetector* d = sw->detector;
  const int depths = d->depths;
  for (int f = 1; f <= 14; ++f) {
    int s = -1;
    feed.push_frame(signal, size_t(f) * kFrame + kShort);
    lowPeRatioHist(sw, feed.fifo, &s, 8);
    // The sums are copied first, because attack_detector_compare_plain recomputes them in the
    // detector's own arrays. memcmp then demands identical bits, not just near-equal values.
    const std::vector<float> rise(d->rise, d->rise + depths), fall(d->fall, d->fall + depths);
    attack_detector_compare_plain(d);
    for (int k = 0; k < depths; ++k) {
      EXPECT_EQ(std::memcmp(&rise[size_t(k)], d->rise + k, sizeof(float)), 0)
          << "frame " << f << " depth " << k;
      EXPECT_EQ(std::memcmp(&fall[size_t(k)], d->fall + k, sizeof(float)), 0)
          << "frame " << f << " depth " << k;
    }
  }
}

TEST(SwContRules, NextSequenceTables) {
  // Index and value are sequences 0 long, 1 start, 2 eight short and 3 stop. After an attack, long
  // and stop go to start, and start and short go to eight short; when quiet, long and stop go to
  // long, and start and short go to stop.
  const int onAttack[4] = {1, 2, 2, 1}, quiet[4] = {0, 3, 3, 0};
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(sw_cont_next_on_attack(p), onAttack[p]);
    EXPECT_EQ(sw_cont_next_quiet(p), quiet[p]);
  }
}

class WsAdaptTest : public SwContTest {};

TEST_F(WsAdaptTest, ZeroPaddedAroundAttacksSineOtherwiseAndWsaWsForces) {
  for (int mode : {0, 1, 2}) {
    param_free_all();
    // Mode 0 leaves -wsa_ws unset; 1 and 2 force a choice.
    if (mode) configure_params({"-wsa_ws " + std::to_string(mode)});
    WsAdapt* wsa = nullptr;
    WindowObject* first = nullptr;
    ASSERT_EQ(ws_adapt_create(&wsa, &first, 2048, 0, 0, conf, 8, 1), nullptr);
    ASSERT_EQ(first, wsa->windows[0][0]);
    const std::vector<float> signal = click_signal(5);
    ShortFeed feed;
    std::vector<int> rights;
    for (int f = 1; f <= 8; ++f) {
      feed.push_frame(signal, size_t(f) * kFrame + kShort);
      WindowObject* w = nullptr;
      ASSERT_EQ(winShapeHist(wsa, 0, feed.fifo, &w, 8), nullptr);
      // The returned window must be the one indexed by the chosen left and right shapes.
      ASSERT_EQ(w, wsa->windows[wsa->left][wsa->right]);
      rights.push_back(wsa->right);
    }
    int zpw = 0;
    // Counts frames whose right shape is the zero-padded one (2): around the click alone by
    // default, every frame under mode 1, and never under mode 2.
    for (int r : rights) zpw += r == 2;
    if (mode == 0) {
      EXPECT_GE(zpw, 1);
      EXPECT_LE(zpw, 2);
    }
    if (mode == 1) {
      EXPECT_EQ(zpw, 8);
    }
    if (mode == 2) {
      EXPECT_EQ(zpw, 0);
    }
    WindowObject* w = nullptr;
    ErrorRecord* err = winShapeHist(wsa, 2, feed.fifo, &w, 8);
    ASSERT_NE(err, nullptr);  // an eight-short frame is refused
    error_free(err);
    ws_adapt_free(wsa);
  }
  // A non-null value is set first, to show that create writes null when its last argument is 0.
  WsAdapt* none = reinterpret_cast<WsAdapt*>(this);
  ASSERT_EQ(ws_adapt_create(&none, nullptr, 2048, 0, 0, conf, 8, 0), nullptr);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
