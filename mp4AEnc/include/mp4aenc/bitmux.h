// The bitstream encoder of the AAC core: before quantisation the bits each
// channel may spend (side-information estimate, reservoir, entropy factor),
// after it the raw data block (channel elements in map order, fill
// elements, END, byte alignment), and the element writers below it. The
// optional framing header (sync, length, counter, CRC-16 over the frame)
// precedes a frame when framing mode 2 is asked for.
#pragma once

#include <cstdio>

#include "mp4aenc/bitbuf.h"
#include "mp4aenc/bitres.h"
#include "mp4aenc/chanmap.h"
#include "mp4aenc/error.h"
#include "mp4aenc/hyper.h"
#include "mp4aenc/loops.h"

// Book of noise-substituted bands: no spectral data, the noise energy in
// place of the scalefactor.
constexpr int kAacNoiseBook = 13;

// Noise bands (flag 0x08 in jsFlags) get book 13 and their noise value in
// place of the scalefactor (the first within reach of the 9-bit start from
// global_gain - 90, each next within 60 of the one before); sections are
// rebuilt from the books. value(channelArg, group, band, &v) gives the value.
void aac_mark_noise_bands(AacChannelResult* r, bool (*value)(const void* arg, int g, int b, int* v), const void* arg);

// Books of intensity bands (a pair's second channel): the first channel's
// spectrum scaled by 2^(-position / 4), negated with book 14 and negated
// again where ms_used is set.
constexpr int kAacIntensityBook2 = 14;
constexpr int kAacIntensityBook = 15;

// ms_used of a pair's band from the first channel's flags: M/S bands,
// intensity bands coded with M/S, correlated noise.
bool aac_ms_used(int jsFlags);

// The second channel's intensity bands (kJsIntensity in the first
// channel's flags, within max_sfb) get book 15 or 14, whichever decodes
// with the band's phase (position(arg, g, b, &pos, &outOfPhase)), and the
// position in place of the scalefactor; sections are rebuilt from the books.
// A band without a position is left as the loops coded it (silent).
void aac_mark_intensity_bands(AacChannelResult* second, const AacChannelResult* first,
                              bool (*position)(const void* arg, int g, int b, int* pos, int* outOfPhase),
                              const void* arg);

// Element writers; each answers the bits written. ics_info of a pair with a
// common window carries the partner's prediction data too.
long aac_write_ics_info(BitBuffer* b, const AacChannelResult* r, const AacChannelResult* partner = nullptr);
// ms_mask_present 0 (msUsed null or none set), 2 (all set) or 1 and a bit
// per band of each group; msUsed indexed group * kPsyMaxBands + band. With
// intensity bands in the pair an all-set mask is still sent band by band:
// decoders differ on whether mask 2 turns intensity bands.
long aac_write_ms_mask(BitBuffer* b, int groups, int maxSfb, const int* msUsed, int intensity = 0);
// The mask's bits after ms_mask_present, as the writer above sends them: none
// for mask 0 or 2, else one per band of each group.
long aac_ms_mask_bits(int groups, int maxSfb, const int* msUsed, int intensity = 0);
long aac_write_tns(BitBuffer* b, const TnsInfo* tns, int blockType, int bandsPerWindow);
// gain_control_data after its present bit (SSR): max_band, then per band
// after the first and per window of the sequence adjust_num and its
// alevcode / aloccode pairs. The bits function counts exactly what the
// writer writes after the present bit (0 without data): the side
// information's gain-control term.
long aac_write_gain_control(BitBuffer* b, const SsrGainControl* gc, int windowSequence);
long aac_gain_control_bits(const SsrGainControl* gc, int windowSequence);
long aac_write_ics(BitBuffer* b, const AacChannelResult* r, int commonWindow);
// coupling_channel_element after its id_syn_ele (from the tag on, where the
// caller's error-check region starts) of a coupling element of the map: its targets,
// its channel's stream and the common gains of the gain lists after the
// first. results is indexed by channel. A dependent coupling whose pair
// target's windows differ from its own is refused.
ErrorRecord* aac_write_coupling(BitBuffer* b, const AacChannelElement* cce, const AacChannelMap* map,
                                const AacChannelResult* const* results, long* bits);
// The side information of the element around its channel stream.
long aac_coupling_gain_bits(const AacChannelElement* cce, const AacChannelMap* map);
// Fill elements for `fillBits`: while more than 6 remain, one element of
// min(n, 15) (+ esc_count) zero bytes. Answers the bits written; what is left
// (at most 6) is for the byte alignment.
long aac_write_fill(BitBuffer* b, long fillBits);
// Index in the sampling frequency table (without 7350); -1 for another rate.
int aac_bitmux_sampling_index(long sampleRate);

// Framing header: sync 0xFFF, stereo bit, frame bytes (13), counter (5),
// CRC (16, all bits of the frame), index-below-5 bit: 48 bits.
struct AacFramingHeader {
  int protection;
  int64_t start;
  int counter;
};
ErrorRecord* aac_framing_create(AacFramingHeader** out);
void aac_framing_free(AacFramingHeader* h);
long aac_framing_bits(const AacFramingHeader* h);
ErrorRecord* aac_framing_write(AacFramingHeader* h, BitBuffer* b, long frameBytes, int samplingIndex, int channels);
int aac_framing_close(AacFramingHeader* h, BitBuffer* b);

// Threshold information ("thr"): "BITSTREAM" puts each frame's thresholds
// (and with "NMR" the noise-to-mask ratios) into a fill element ahead of
// each single or pair element; "FILE=" and a name writes them to a text
// file (the name ends before a later "BITSTREAM" or "NMR"). A file that
// cannot be made is left out silently.
struct AacThrInfo {
  int toBitstream, withNmr;
  FILE* file;
  int frame;
};
void aac_thr_info_open(const char* spec, AacThrInfo* info);
void aac_thr_info_close(AacThrInfo* info);
// The fill element(s) of one element's channels (1 or 2); answers the bits.
long aac_write_thr_info(BitBuffer* b, const AacChannelResult* const* channels, int n, int withNmr);
// A frame's block of the text file.
void aac_thr_info_frame(AacThrInfo* info, const AacChannelResult* const* channels, int n);

struct AacBitmux;
struct AacBitmuxConfig {
  const AacChannelMap* map;
  int channels;
  long sampleRate, bitrate;
  int frameLength;
  float reservoirFactor;
  int framing;     // 2: framing header; 3: none
  int streamType;  // 0 (stands for 3)
  // The loops' bitrate when it is not the stream's: a scalable layer's
  // "loop-br" (0: none); null reads "loop-br" here.
  const long* loopBitrate = nullptr;
};
ErrorRecord* aac_bitmux_create(AacBitmux** out, const AacBitmuxConfig* config);
void aac_bitmux_free(AacBitmux* m);
BitBuffer* aac_bitmux_buffer(AacBitmux* m);
long aac_bitmux_fill(const AacBitmux* m);
long aac_bitmux_reservoir_size(const AacBitmux* m);
// The bitrate the reservoir and the loops work at: "loop-br" when set, else
// the stream's.
long aac_bitmux_loop_bitrate(const AacBitmux* m);
// The hyper-frame store ("hyper" above 0, with "drm"); null without.
const AacHyperStore* aac_bitmux_hyper(const AacBitmux* m);
// Grants per channel for a frame: pe per channel, the header bits of the
// output format, the channels' block types and TNS records, and the bits
// the tools' data add per channel (may be null), and the coded bands per
// channel, groups x max_sfb (null: the most the block type has). The
// reservoir's factor is one per channel group: a channel, or a pair whose
// channels share their window (commonWindow per channel; null: none); a
// group whose block types differ is refused ("blockType mismatch").
// A pair sharing its window counts ics_info once, ms_mask_present and
// msMaskBits (indexed by the pair's first channel, aac_ms_mask_bits; null:
// none); a pair without one counts ics_info twice.
ErrorRecord* aac_bitmux_allocate(AacBitmux* m, const float* pe, const int* blockType, const TnsInfo* const* tns,
                                 long headerBits, long* granted, const long* toolBits = nullptr,
                                 const int* bands = nullptr, const int* commonWindow = nullptr,
                                 const long* msMaskBits = nullptr);
// The fields an element sends with no band coded and no tool data: its id
// and tag, and per channel global_gain, ics_info and the present flags (a
// pair: common_window, with a shared window one ics_info and
// ms_mask_present); blockType per channel of the map. -1 for an unknown
// element type. The allocation's side estimate starts from it.
long aac_bitmux_element_bits(const AacChannelElement* el, const AacChannelMap* map, const int* blockType,
                             int sharedWindow);
// The least one coded band adds to a long-window channel: its section and
// the zero section under it, its scalefactor, and a single value of 1 in
// the cheapest book over the smallest band (one quad).
long aac_bitmux_least_band_bits(void);
// The bits of one window's tns_data: its filter count, and where it has
// filters the resolution flag and each filter's fields and coefficients (an
// upper bound: compression may save some).
long aac_bitmux_tns_window_bits(const TnsWindow* win, int isShort);
// The frame's side-information estimate of the last allocation, END included.
long aac_bitmux_side_bits(const AacBitmux* m);
// Books the frame's results (written to a scratch buffer to count them
// exactly).
ErrorRecord* aac_bitmux_update(AacBitmux* m, const AacChannelResult* const* results);
// After the loops: the header the output format puts before this frame's
// raw block, for the length the block will have. size(arg, bits) answers
// the header for a raw block of `bits`; while it differs from the one the
// frame was allocated with, the header is corrected (and with it the fill
// a full reservoir makes the frame carry); a third change fails with
// "Error while updating header bits". A block whose header would shrink
// below a length step only to need it again keeps the larger header and is
// stuffed up to the step. Answers the header bits and the corrections.
ErrorRecord* aac_bitmux_update_header(AacBitmux* m, long (*size)(const void* arg, long rawBits), const void* arg,
                                      long* headerBits, int* corrections);
// The raw data block into the output buffer, its fill from the reservoir;
// its length is pushed.
ErrorRecord* aac_bitmux_write(AacBitmux* m);
long aac_bitmux_last_fill_bits(const AacBitmux* m);
