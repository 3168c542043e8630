// The quantisation loops of the AAC core: per frame and channel the
// scalefactors and quantised spectrum that fit the granted bits with the
// least audible distortion, the section data found by greedy merge (or the
// fast fixed-size sectioning while counting), and the best result of the
// outer passes. Scalefactors are kept as the bitstream's (a larger value is
// a coarser step; global_gain is the first coded band's).
#pragma once

#include <cstdint>

#include "mp4aenc/chanmap.h"
#include "mp4aenc/error.h"
#include "mp4aenc/psymain.h"

struct LtpSideInfo;
struct SsrGainControl;

constexpr int kAacMaxGroupBands = 8 * kPsyMaxBands;

struct AacSection {
  int book, start, length;  // bands within the group
};

// The quantised result of one channel: what the writer needs.
struct AacChannelResult {
  int blockType, windowShape, groups, groupLength[8];
  int maxSfb, bandsPerWindow;
  int bandOffset[kPsyMaxBands + 1];  // of one window
  int sf[kAacMaxGroupBands];         // group * kPsyMaxBands + band
  int book[kAacMaxGroupBands];
  int sectionCount[8];
  AacSection section[8][kPsyMaxBands];
  int globalGain;
  int q[1024];  // grouped order, signed
  long sectionBits, scfBits, spectralBits;
  long usedBits;  // the three above
  float worstNmr, evaluation;
  int commonWindow;
  const TnsInfo* tns;  // null or inactive: no TNS data
  const LtpSideInfo* ltp;  // null: the channel has no long-term prediction
  const SsrGainControl* gainControl;  // null or not present: no gain control data
  int jsFlags[kAacMaxGroupBands];  // the coding tools' band flags (ms_stereo.h)
  // The model's thresholds and the result's noise-to-mask ratios, group *
  // kPsyMaxBands + band (valid until the next frame).
  const float* threshold;
  const float* nmr;
};

// Side-information costs of a section of n bands.
int aac_section_side_bits(int n, int isShort);
// Greedy merge of one group's bands: per band the 12 book counts in, the
// sections out (book, first band, length); answers section + spectral bits.
// noMergeAll keeps one section per band; noMergeEsc keeps escape bands apart.
long aac_section_greedy(int nBands, const int (*bandBits)[12], int isShort, int noMergeAll, int noMergeEsc,
                        AacSection* sections, int* count);
// Fixed-size sectioning: bands / 8 sections (long) or trunc(0.33 * bands)
// (short), each with its best book.
long aac_section_fast(int nBands, const int (*bandBits)[12], int isShort, AacSection* sections, int* count);
// Scalefactor bits of a result whose books are set (book 0 bands cost
// nothing; the first coded band's difference to global_gain is 0).
long aac_scalefactor_bits(const AacChannelResult* r);

// q = trunc(|x|^(3/4) * 2^(-3 (sf - 100) / 16) + 0.4054) with the sign of x,
// from the 3/4-power values; answers the largest magnitude.
int aac_quantise_band(const float* xp, const float* x, int n, int sf, int* q);
// |q|^(4/3) * 2^((sf - 100) / 4).
float aac_dequantise(int q, int sf);

struct AacLoops;
struct AacLoopsSetup {
  int channels;
  const AacChannelMap* map;
  long sampleRate;
  int frameLength;
};
// Reads "itm", "mol", "amp", "evl", "noMergeAllBooks", "noMergeEscBook",
// "atsNoOptimize", "atsExp", "lpp", "vcb11", "tlf", "eah", "fsec", "scfe".
ErrorRecord* aac_loops_create(AacLoops** out, const AacLoopsSetup* setup);
void aac_loops_free(AacLoops* loops);
// The TNS filters the channel's spectrum of the frame went through (null:
// none): the decoder's inverse filter raises the values' noise.
void aac_loops_set_tns(AacLoops* loops, int channel, const TnsInfo* tns);
// The frame's bit budget: average bits, the reservoir's fullness and size.
struct AacLoopsBudget {
  long average, fullness, size;
};
// Whether a frame of `average` bits gives each of `channels` so few (under
// 256) that the loops end max_sfb at the last band with a book and a pair's
// bands empty in both channels take whichever M/S bit spares the mask.
bool aac_loops_low_rate(long average, int channels);
// One frame: every channel's best result within its granted bits. The
// budget steers fast iteration ("itm" 2); without one the grants stand for
// the average and the reservoir counts as empty.
ErrorRecord* aac_loops_frame(AacLoops* loops, const PsyOut* const* psy, const long* granted,
                             const AacLoopsBudget* budget = nullptr);
// Back to the state the last frame started from (each channel's offset and
// its bands' components of the frame before), so that it can be coded again.
void aac_loops_rewind(AacLoops* loops);
// The inner loop of every channel group (a channel, or a pair) of the
// channels prepared by the last frame, within the groups' grants: 1 when
// every group fits, 0 when a group stays above its grant at its coarsest
// steps (it is left there). In a frame the first pass's failure is carried
// by the reservoir as far as the budget's fullness reaches, else the frame
// fails with "inner loop failure before first outer loop"; a later pass's
// ends the outer loop with the best result so far.
int inner_loop_all_channels(AacLoops* loops, const long* granted);
// Stores the mean over the channels of each one's worst noise-to-mask
// ratio of the kept result into every channel's model output.
void loops_feedback_mean_nmr(const AacLoops* loops, PsyOut* const* psy);
// Fast iteration's threshold-raising factor of a frame, from the channels'
// bit demand (their spectra against their thresholds) and the budget.
double aac_fast_iteration_factor(const PsyOut* const* psy, int n, const AacLoopsBudget* budget);
// Advanced threshold simulation: targets d_i * T / D of the granted total T
// by each channel's demand d_i; a second channel below 50 bits takes 50 from
// the first.
void aac_loops_targets(const long* demand, const long* granted, int n, long* target);
const AacChannelResult* aac_loops_result(const AacLoops* loops, int channel);
// Outer passes run in the last frame (all channels together).
int aac_loops_passes(const AacLoops* loops);
int aac_loops_mode(const AacLoops* loops);
// The pass whose result a channel kept (a pair's channels keep the same).
int aac_loops_best_pass(const AacLoops* loops, int channel);
// Rounds of the postprocessor ("lpp") in the last frame.
int aac_loops_postprocessor_rounds(const AacLoops* loops);
// Steps a band (groups x coded bands, in order) was made finer by the outer
// loop's amplification in the last frame.
int aac_loops_amplification(const AacLoops* loops, int channel, int band);
// Fast iteration's factor in the last frame.
double aac_loops_factor(const AacLoops* loops);
// The greedy refinement of a channel in the last frame (advanced threshold
// simulation): changes taken, and the channel's bits and summed weighted
// noise before and after it. All zero when it did not run.
struct AacRefineStats {
  int taken;
  long bitsBefore, bitsAfter;
  float noiseBefore, noiseAfter;
};
AacRefineStats aac_loops_refinement(const AacLoops* loops, int channel);

// Microseconds of a steady clock (the loops' time budget).
long long aac_time_microseconds(void);
