// Random audio through the front of the psychoacoustic model at each of the
// eleven operating points: analysis windows, MDCT, block switching, window-
// shape adaptation and the synthesis filterbank. Nothing may become NaN or
// infinite, every decision must be a valid sequence with a grouping of
// eight windows, and nothing may end the process.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mp4aenc/common.h"
#include "mp4aenc/filterbank.h"
#include "mp4aenc/psy_conf.h"
#include "mp4aenc/sw_cont.h"
#include "mp4aenc/window.h"

namespace {

struct Point {
  int bitratePerChannel;
  float rate;
  int mode;
};
const Point kPoints[] = {{16000, 22050, 1}, {24000, 24000, 1}, {16000, 22050, 0},
                         {24000, 32000, 0}, {28000, 32000, 0}, {32000, 44100, 0},
                         {48000, 44100, 0}, {56000, 44100, 0}, {64000, 48000, 0},
                         {32000, 44100, 0}, {64000, 44100, 0}};

void check(const float* x, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(x[i])) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte picks the operating point and the second the window shapes and gain; the rest
  // is 16-bit native-order samples.
  const Point& p = kPoints[data[0] % 11];
  const int shortShape = data[1] & 1, longShape = (data[1] >> 1) & 1;
  // The four bits give a shift from 0 to 15, so the gain runs from 1/64 to 512; a shift of 6 gives
  // 64/64, unit gain.
  const float gain = float(1 << ((data[1] >> 2) & 15)) / 64.0f;  // -36 .. +48 dB
  data += 2;
  size -= 2;
  const int frames = 4;
  // Six frames of silence, so frame 3's 2048-sample block (from 3072 to 5120) stays inside; input
  // beyond 6144 samples or a trailing odd byte is ignored.
  std::vector<float> pcm(size_t(1024) * (frames + 2), 0.0f);
  for (size_t i = 0; i + 1 < size && i / 2 < pcm.size(); i += 2) {
    int16_t v;
    std::memcpy(&v, data + i, 2);
    pcm[i / 2] = float(v) * gain;
  }

  // The configurations are built once: they depend on the point only.
  static PsyConf* confs[11];
  // data[-2] is the first byte again after the skip, so this is the same index as p, and the
  // cached configuration survives across runs.
  PsyConf*& conf = confs[data[-2] % 11];
  if (!conf && psy_conf_create(&conf, 1024, p.rate, p.bitratePerChannel, 0.0f, p.mode, 2))
    __builtin_trap();  // every point must build
  SwCont* sw = nullptr;
  WsAdapt* wsa = nullptr;
  WindowObject* adapted = nullptr;
  WindowObject* w[4] = {};
  FloatFifo* shortFifo = nullptr;
  if (sw_cont_create(&sw, conf, 8, 0) || ws_adapt_create(&wsa, &adapted, 2048, 0, 0, conf, 8, 1) ||
      fifo_create(&shortFifo, 24, 256))
    __builtin_trap();
  // The short-block FIFO starts filled with 24 zero blocks, as many as it was created with.
  for (int i = 0; i < 24; ++i) fifo_push_zero(shortFifo);
  // Indexed by sequence: 0 long, 1 long-start, 2 eight short, 3 long-stop; start and stop take the
  // short shape on one side.
  const int left[4] = {longShape, longShape, shortShape, shortShape};
  const int right[4] = {longShape, shortShape, shortShape, longShape};
  for (int s = 0; s < 4; ++s)
    if (window_create(&w[s], s == 2 ? 256 : 2048, s, left[s], right[s], 1, 8)) __builtin_trap();

  std::vector<float> block(2048), spectrum(1024), out(1024), overlap(1024, 0.0f), sb(256);
  for (int f = 0; f < frames; ++f) {
    const float* frame = pcm.data() + size_t(f) * 1024;
    for (int i = 0; i < 8; ++i) {
      // Eight 256-sample short blocks, 128 apart from sample 448, end at 1600, inside the 2048 of
      // the long block.
      std::memcpy(sb.data(), frame + 448 + 128 * i, sizeof(float) * 256);
      window_apply(w[2], sb.data());
      dft_mdct_phase(sb.data(), 256);
      check(sb.data(), 256);
      fifo_push(shortFifo, sb.data());
    }
    // Starting at -1 makes a decision that never writes seq fail the range check.
    int seq = -1;
    lowPeRatioHist(sw, shortFifo, &seq, 8);
    if (seq < 0 || seq > 3) __builtin_trap();
    int sum = 0;
    for (int g = 0; g < sw->grouping.count; ++g) sum += sw->grouping.lengths[g];
    if (sum != 8) __builtin_trap();
    WindowObject* chosen = nullptr;
    if (winShapeHist(wsa, 0, shortFifo, &chosen, 8)) __builtin_trap();
    check(chosen->coefficients, 2048);
    if (seq == 2) {
      for (int k = 0; k < 8; ++k) {
        std::memcpy(sb.data(), frame + 448 + 128 * k, sizeof(float) * 256);
        window_apply(w[2], sb.data());
        dft_mdct_phase(sb.data(), 256);
        // Window k's line j is element 2j of the transform output, doubled, at k*128+j.
        for (int j = 0; j < 128; ++j) spectrum[size_t(k * 128 + j)] = 2.0f * sb[size_t(2 * j)];
      }
    } else {
      std::memcpy(block.data(), frame, sizeof(float) * 2048);
      window_apply(w[seq], block.data());
      dft_mdct_phase(block.data(), 2048);
      for (int j = 0; j < 1024; ++j) spectrum[size_t(j)] = 2.0f * block[size_t(2 * j)];
    }
    check(spectrum.data(), 1024);
    // The overlap carries each frame's second half into the next, so it must stay finite across
    // all four frames.
    filterbank_window_frame(spectrum.data(), out.data(), overlap.data(), unsigned(seq), 1024, 128, 8,
                            w[seq]->coefficients);
    check(out.data(), 1024);
    check(overlap.data(), 1024);
  }
  // The configurations are not freed: they are kept for later runs.
  for (WindowObject* x : w) object_free(x);
  fifo_free(shortFifo);
  ws_adapt_free(wsa);
  sw_cont_free(sw);
  return 0;
}
