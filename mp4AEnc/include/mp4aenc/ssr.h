// The analysis of the scalable-sample-rate object type: a four-band
// polyphase quadrature filter, a gain detector per band, and per band an
// MDCT of 256 lines (8 x 32 in eight-short frames) with gain control.
//
// Time layout: each band keeps three frames of 256 samples; the newest is
// the gain detector's look-ahead and the transform takes the two before it,
// which keeps the band spectra in step with the model's own (delayed) long
// block. The gain data of a frame describe the part of its block that the
// next block overlaps (the falling half of a long or stop window, each
// short window's falling half, the flat and falling parts of a start
// window) and the flat part that only its own block covers (start and
// stop); the rest of a block takes the previous frame's data. So both
// blocks of an overlap divide by the same gain and their aliasing cancels.
#pragma once

#include "mp4aenc/error.h"
#include "mp4aenc/window.h"

constexpr int kSsrBands = 4;
constexpr int kSsrBandLines = 256;    // band samples (and lines) per frame
constexpr int kSsrHistory = 768;      // three frames of one band
constexpr int kSsrMaxChanges = 7;     // gain changes per window

// Gain changes of one window: level codes (level + 4) and positions in
// units of 8 samples (aloccode).
struct SsrGainWindow {
  int count;
  int level[kSsrMaxChanges];
  int loc[kSsrMaxChanges];
};

// gain_control_data of one channel and frame: band count (max_band + 1)
// and, for bands 1 .. bands - 1, the windows of the frame's sequence.
struct SsrGainControl {
  int present;  // 0: gain control off
  int bands;
  SsrGainWindow band[kSsrBands][8];
};

// Windows of gain data per window sequence (1, 2, 8, 2), each window's
// length in samples (256; 112, 32; 32; 112, 256) and its aloccode width
// (5; 4, 2; 2; 4, 5).
int ssr_gain_windows(int windowSequence);
int ssr_gain_window_length(int windowSequence, int window);
int ssr_gain_loc_bits(int windowSequence, int window);
// The gain of one window of gain data, as a decoder compensates it: 2^level
// at each change's position, moving to the next level over the 8 samples
// after it in steps of its log2; 1 after the last change. out[length].
void ssr_gain_curve(const SsrGainWindow* w, int length, double* out);
// The gain over one 512-sample band block from the previous frame's data
// and this frame's (layout above); 1 where neither says.
void ssr_block_gain(const SsrGainWindow* previous, int previousSequence, const SsrGainWindow* current,
                    int currentSequence, double* out);

// Gain detector, per band: a history of 768 samples, the running maximum of
// the segment peaks.
struct GainDetect {
  int nShort;
  double history[kSsrBands][kSsrHistory];
  double runningMax[kSsrBands];
};
ErrorRecord* gdetect_create(GainDetect** out, int nShort);
void gdetect_free(GainDetect* g);
// Appends a band's 256 new samples and finds its gain changes for the
// window sequence (windows as ssr_gain_windows). Long, start and stop
// frames signal none; they set the running maximum to their segments'
// largest peak (segments 0..31 from sample 256, 14..17 for a start window).
void gdetect_band(GainDetect* g, int band, const float* samples, int windowSequence, SsrGainWindow* windows);
// The rule on a run of segment peaks: a change where a peak exceeds 10 and
// twice the running maximum of the peaks before it, its step the nearest
// integer to log2(peak / max) (log2(peak / 4) while the maximum is at most
// 4); levels accumulated from the last change back, at most 10; at most 7
// changes; trailing level-0 changes dropped.
void gdetect_changes(const double* peaks, int n, double* runningMax, SsrGainWindow* out);

// The analysis bank: band B's filter is Q_B(95 - n), Q_B(j) = Q(j) cos((2B +
// 1)(2j - 3) pi / 16), decimated by 4 and scaled by 1/4, so that the
// decoder's synthesis (sum of the bands upsampled by 4 and filtered by
// Q_B) gives the input back 95 samples later.
struct Pqf {
  double prototype[96];
  double modulation[kSsrBands][8];
  float input[96 + 1024];  // the last 95 samples of the frame before, then the frame
};
ErrorRecord* pqf_create(Pqf** out);
void pqf_free(Pqf* p);
// 1024 samples in, 256 per band out.
void pqf_analysis(Pqf* p, const float* in, float bands[kSsrBands][kSsrBandLines]);

// Per-channel SSR state: "ssr_maxband" (1..4) and "ssr_gcoff".
struct SsrState {
  int maxBand;
  int gainControl;
  Pqf* pqf;
  GainDetect* detect;
};
// isSsr 0 answers no state and no error.
ErrorRecord* ssr_state_create(SsrState** out, int isSsr, int nShort);
void ssr_state_delete(SsrState* s);

struct SsrChan {
  SsrState* state;
  WindowShapes shapes;  // what ics_info sends: the right half's shape per sequence
  int lastShape;        // the shape of the previous frame's right half
  int lastSequence;
  float band[kSsrBands][kSsrHistory];
  SsrGainControl last;  // the previous frame's gain data
};
ErrorRecord* ssr_chan_create(SsrChan** out, int nShort);
void ssr_chan_free(SsrChan* s);
// The window shape ics_info sends for a sequence (the right half's).
int ssr_window_shape(const SsrChan* s, int windowSequence);
// One frame: 1024 input samples, the frame's window sequence; 1024 lines
// out (band b at 256 b; eight short: line j of window w of band b at
// 8 (32 b + j) + w), odd bands in reversed order, nothing from line 256 *
// maxBand - 56 up (per window in eight-short frames) when maxBand is below
// 4; the frame's gain data out.
void ssr_analysis(SsrChan* s, const float* input, int windowSequence, float* spectrum, SsrGainControl* gain);
