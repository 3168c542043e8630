// The SSR analysis of one channel: the polyphase bands, each transformed on
// its own with gain control, into one spectrum of 1024 lines.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "aac_psy_tables.h"
#include "mp4aenc/fft.h"
#include "mp4aenc/param.h"
#include "mp4aenc/ssr.h"

static const char kSsrChanModule[] = "mp4AEnc/mp4AACCore/src/psych/ssr_chan";

// Gain windows per frame by sequence: 8 for sequence 2, 1 for sequence 0, and 2 for any other
// value, so 1, 3 and out-of-range values alike.
int ssr_gain_windows(int seq) { return seq == 2 ? 8 : seq == 0 ? 1 : 2; }

// Samples each gain window covers. A frame's windows sum to 256 for sequence 0, to 256 for
// sequence 2 (8 × 32), to 144 for sequence 1 (112 + 32) and to 368 for sequence 3 (112 + 256);
// ssr_block_gain places them.
int ssr_gain_window_length(int seq, int w) {
  switch (seq) {
    case 1: return w == 0 ? 112 : 32;
    case 2: return 32;
    case 3: return w == 0 ? 112 : 256;
    default: return 256;
  }
}

// Bits for a gain location, matched to the window length. A location counts in steps of 8 samples,
// so 2 bits reach 24 in a 32-sample window, 4 bits reach 120 for 112, and 5 bits reach 248 for
// 256.
int ssr_gain_loc_bits(int seq, int w) {
  switch (seq) {
    case 1: return w == 0 ? 4 : 2;
    case 2: return 2;
    case 3: return w == 0 ? 4 : 5;
    default: return 5;
  }
}

// Builds log2 gains point by point. Before point i the level is level[i] - 4; from 8 * loc[i] it
// ramps over 8 samples to the next point's level, and after the last point to 0. A null window or
// no points gives gain 1 everywhere. Example, one point with level 6 at loc 2 and length 32:
// samples 0-15 hold 2, samples 16-23 fall 2, 1.75, ... 0.25, and samples 24-31 hold 0, so the
// gains run from 4 down to 1.
void ssr_gain_curve(const SsrGainWindow* w, int length, double* out) {
  // log2 of the gain, then the gain.
  const int n = w ? w->count : 0;
  int at = 0;
  for (int i = 0; i <= n; ++i) {
    const double l0 = i < n ? w->level[i] - 4 : 0.0;
    const int start = i < n ? 8 * w->loc[i] : length;
    // A location at or before the current position fills nothing. Both loops stop at length, so
    // out must hold length values, and a ramp that runs past the end is cut.
    for (; at < start && at < length; ++at) out[at] = l0;
    if (i == n) break;
    const double l1 = i + 1 < n ? w->level[i + 1] - 4 : 0.0;
    for (int c = 0; c < 8 && at < length; ++c, ++at) out[at] = (c * l1 + (8 - c) * l0) / 8.0;
  }
  for (int i = 0; i < length; ++i) out[i] = std::exp2(out[i]);
}

// Fills 512 gains for one band block; samples outside every window keep gain 1. previous must hold
// ssr_gain_windows(previousSequence) windows, and only its last is used. It is placed at 112 for
// sequences 1 and 2 (covering 112-143) and at 0 otherwise (covering 0-255). This frame's windows
// start at 256 for sequence 0, at 256 and 368 for sequence 1, at 144 + 32w for sequence 2, and at
// 144 and 256 for sequence 3.
void ssr_block_gain(const SsrGainWindow* previous, int previousSequence, const SsrGainWindow* current,
                    int currentSequence, double* out) {
  for (int i = 0; i < 512; ++i) out[i] = 1.0;
  // The previous frame's overlapped part: the last window of its data.
  const int last = ssr_gain_windows(previousSequence) - 1;
  const int overlapAt = previousSequence == 1 || previousSequence == 2 ? 112 : 0;
  ssr_gain_curve(&previous[last], ssr_gain_window_length(previousSequence, last), out + overlapAt);
  // This frame's own windows.
  for (int w = 0; w < ssr_gain_windows(currentSequence); ++w) {
    int at = 256;
    if (currentSequence == 1) at = w == 0 ? 256 : 368;
    if (currentSequence == 2) at = 144 + 32 * w;
    if (currentSequence == 3) at = w == 0 ? 144 : 256;
    ssr_gain_curve(&current[w], ssr_gain_window_length(currentSequence, w), out + at);
  }
}

ErrorRecord* ssr_state_create(SsrState** out, int isSsr, int nShort) {
  *out = nullptr;
  // Without SSR no state is made, and the call succeeds with *out null.
  if (!isSsr) return nullptr;
  auto* s = static_cast<SsrState*>(std::calloc(1, sizeof(SsrState)));
  if (!s) return error_create(kSsrChanModule, __LINE__, nullptr, "out of memory");
  s->maxBand = 4;
  // maxBand starts at 4 and the parameter may set it within 1..4. Gain control stays on unless the
  // flag is set.
  param_get_int("ssr_maxband", 1, 4, "SSR Profile maxband", nullptr, &s->maxBand);
  int off = 0;
  param_get_flag("ssr_gcoff", "Disable gain control", nullptr, &off);
  s->gainControl = !off;
  ErrorRecord* err = pqf_create(&s->pqf);
  if (!err) err = gdetect_create(&s->detect, nShort);
  // Either failure frees what was built and returns the error with a trace, leaving *out null.
  if (err) {
    ssr_state_delete(s);
    return error_add_trace(kSsrChanModule, __LINE__, nullptr, err);
  }
  *out = s;
  return nullptr;
}

void ssr_state_delete(SsrState* s) {
  if (!s) return;
  pqf_free(s->pqf);
  gdetect_free(s->detect);
  std::free(s);
}

ErrorRecord* ssr_chan_create(SsrChan** out, int nShort) {
  *out = nullptr;
  auto* s = static_cast<SsrChan*>(std::calloc(1, sizeof(SsrChan)));
  if (!s) return error_create(kSsrChanModule, __LINE__, nullptr, "out of memory");
  const int defaults[2] = {1, 0};
  ErrorRecord* err = window_shapes_read(&s->shapes, 0, defaults);
  if (!err) err = ssr_state_create(&s->state, 1, nShort);
  if (err) {
    ssr_chan_free(s);
    return error_add_trace(kSsrChanModule, __LINE__, nullptr, err);
  }
  // The first frame's left shape is the right shape that the read shapes give sequence 0.
  s->lastShape = ssr_window_shape(s, 0);
  *out = s;
  return nullptr;
}

void ssr_chan_free(SsrChan* s) {
  if (!s) return;
  ssr_state_delete(s->state);
  std::free(s);
}

int ssr_window_shape(const SsrChan* s, int seq) {
  const int right[4] = {s->shapes.longRight, s->shapes.startRight, s->shapes.shortRight, s->shapes.stopRight};
  // Only the sequence's right shape counts. seq is masked to 0..3, and any nonzero shape becomes
  // 1.
  return right[seq & 3] == 0 ? 0 : 1;
}

static const double* rising(int shape, bool isLong) {
  // A nonzero shape picks the Kbd tables and zero picks the sine ones. Long tables are read at
  // 0..255, short ones at 0..31.
  if (isLong) return shape ? kKbdSsrLongTable : kSineSsrLongTable;
  return shape ? kKbdSsrShortTable : kSineSsrShortTable;
}

// The 512-sample window of a long, start or stop block.
static void long_window(int seq, int left, int right, float* w) {
  const double* longUp = rising(left, true);
  const double* longDown = rising(right, true);
  const double* shortUp = rising(left, false);
  const double* shortDown = rising(right, false);
  // The first half rises with the long table, except for sequence 3: zero for 112 samples, a
  // 32-sample short rise, then 1. The second half falls with the long table read backwards, except
  // for sequence 1: 1 for 112 samples, a short fall, then zero.
  for (int i = 0; i < 256; ++i) {
    w[i] = seq == 3 ? (i < 112 ? 0.0f : i < 144 ? float(shortUp[i - 112]) : 1.0f) : float(longUp[i]);
    const int j = 256 + i;
    w[j] = seq == 1 ? (i < 112 ? 1.0f : i < 144 ? float(shortDown[31 - (i - 112)]) : 0.0f) : float(longDown[255 - i]);
  }
}

// Splits input into bands with the PQF, appends each band to its history, and runs gain detection.
// Then, per band, it divides out the gain curve, windows 512 history samples, transforms them, and
// writes the band's 256 lines (or eight windows of 32) into its own 256 entries of spectrum.
void ssr_analysis(SsrChan* s, const float* input, int seq, float* spectrum, SsrGainControl* gain) {
  const SsrState& st = *s->state;
  float bands[kSsrBands][kSsrBandLines];
  pqf_analysis(st.pqf, input, bands);
  // gain is cleared first, so bands without gain control report zero windows.
  std::memset(gain, 0, sizeof *gain);
  gain->present = st.gainControl;
  gain->bands = st.maxBand;
  for (int b = 0; b < kSsrBands; ++b) {
    std::memmove(s->band[b], s->band[b] + kSsrBandLines, sizeof(float) * (kSsrHistory - kSsrBandLines));
    std::memcpy(s->band[b] + kSsrHistory - kSsrBandLines, bands[b], sizeof(float) * kSsrBandLines);
    SsrGainWindow found[8];
    gdetect_band(st.detect, b, bands[b], seq, found);
    // Band 0 and bands from maxBand on never get gain data, even though detection runs on every
    // band.
    if (st.gainControl && b >= 1 && b < st.maxBand)
      std::memcpy(gain->band[b], found, sizeof(SsrGainWindow) * size_t(ssr_gain_windows(seq)));
  }
  const int left = s->lastShape, right = ssr_window_shape(s, seq);
  float block[512], z[512];
  double g[512];
  for (int b = 0; b < kSsrBands; ++b) {
    for (int i = 0; i < 512; ++i) block[i] = s->band[b][i];
    if (st.gainControl && b >= 1 && b < st.maxBand) {
      // The previous frame's stored gains and sequence supply the overlapped start of the curve.
      // Each of the 512 samples is then divided by its own gain.
      ssr_block_gain(s->last.band[b], s->lastSequence, gain->band[b], seq, g);
      for (int i = 0; i < 512; ++i) block[i] = float(block[i] / g[i]);
    }
    const bool odd = b & 1;
    if (seq != 2) {
      float w[512];
      long_window(seq, left, right, w);
      for (int i = 0; i < 512; ++i) z[i] = block[i] * w[i];
      dft_mdct_phase(z, 512);
      // The even entries of the transform output, doubled, give 256 lines. Odd bands are written
      // in reverse, so band 1's k = 0 lands at 511.
      for (int k = 0; k < 256; ++k) spectrum[256 * b + (odd ? 255 - k : k)] = 2.0f * z[2 * k];
      continue;
    }
    // Eight 64-sample short blocks start at 112 + 32 * win, each overlapping the next by half;
    // only window 0 rises with the previous frame's shape. Lines interleave by window: band 1, j =
    // 0, window 3 goes to 8 * (32 + 31) + 3 = 507.
    for (int win = 0; win < 8; ++win) {
      const double* up = rising(win == 0 ? left : right, false);
      const double* down = rising(right, false);
      const float* x = block + 112 + 32 * win;
      for (int i = 0; i < 32; ++i) {
        z[i] = x[i] * float(up[i]);
        z[32 + i] = x[32 + i] * float(down[31 - i]);
      }
      dft_mdct_phase(z, 64);
      for (int j = 0; j < 32; ++j) spectrum[8 * (32 * b + (odd ? 31 - j : j)) + win] = 2.0f * z[2 * j];
    }
  }
  if (st.maxBand < 4) {
    if (seq != 2)
      for (int k = 256 * st.maxBand - 56; k < 1024; ++k) spectrum[k] = 0.0f;
    else
      for (int k = 32 * st.maxBand - 7; k < 128; ++k)
        for (int win = 0; win < 8; ++win) spectrum[8 * k + win] = 0.0f;
  }
  // These are saved for the next call's overlap and left shape, so the calls must come once per
  // frame, in order.
  s->last = *gain;
  s->lastSequence = seq;
  s->lastShape = right;
}
