// The internal decoder's reconstruction.
#include "mp4aenc/tf_int_dec.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mp4aenc/bitmux.h"
#include "mp4aenc/filterbank.h"
#include "mp4aenc/ms_stereo.h"

namespace {

const char kModule[] = "mp4AEnc/mp4Filter/src/tfdec/tf_int_dec";
// Only 1024-line frames are handled; a short block is eight windows of 128 lines.
constexpr int kLong = 1024, kShort = 128, kWindows = 8;

// State a channel carries between frames: output is the last 1024 reconstructed samples, overlap
// is the second half of the last windowed block, and lastShape is the window shape the next
// block's left half must use.
struct Channel {
  float output[kLong];
  float overlap[kLong];
  int lastShape;
};

}  // namespace

// Window tables are built once at creation; the scratch arrays are overwritten by every frame
// call.
struct TfIntDec {
  int channels;
  long sampleRate;
  Channel* chan;
  // Rising window halves by shape (0 sine, 1 KBD).
  float longRise[2][kLong];
  float shortRise[2][kShort];
  // spectrum holds the regrouped lines, grouped the first channel's lines, block the 2048 windowed
  // samples and t the transform output.
  float spectrum[kLong], grouped[kLong], block[2 * kLong], t[2 * kLong];
  // Lines of a pair's second channel.
  float second[kLong];
  // Optional hook, called with predictionArg, the channel and its spectrum before TNS; when null
  // it is skipped.
  TfPredictionAdd addPrediction;
  const void* predictionArg;
};

// The state is zeroed, so overlaps start silent and every lastShape is 0 (sine); on any failure
// *out stays null and whatever was allocated is freed.
ErrorRecord* tf_int_dec_create(TfIntDec** out, int channels, int frameLength, long sampleRate) {
  *out = nullptr;
  if (frameLength != kLong)
    return error_create(kModule, __LINE__, nullptr, "internal decoder: frame length %d not supported", frameLength);
  if (channels < 1 || channels > kAacMaxChannels)
    return error_create(kModule, __LINE__, nullptr, "number of channels too large");
  auto* d = static_cast<TfIntDec*>(std::calloc(1, sizeof(TfIntDec)));
  if (d) d->chan = static_cast<Channel*>(std::calloc(size_t(channels), sizeof(Channel)));
  // When d exists but chan does not, free(d) releases d; when d failed, free gets a null pointer.
  if (!d || !d->chan) {
    std::free(d);
    return error_create(kModule, __LINE__, nullptr, "out of memory");
  }
  d->channels = channels;
  d->sampleRate = sampleRate;
  for (int shape = 0; shape < 2; ++shape) {
    ErrorRecord* err = CalculateWindow(d->longRise[shape], 2 * kLong, shape, 1);
    if (!err) err = CalculateShortWindow(d->shortRise[shape], 2 * kShort, shape, 1);
    if (err) {
      tf_int_dec_free(d);
      return error_add_trace(kModule, __LINE__, "tf_int_dec_create", err);
    }
  }
  *out = d;
  return nullptr;
}

void tf_int_dec_set_prediction(TfIntDec* d, TfPredictionAdd add, const void* arg) {
  d->addPrediction = add;
  d->predictionArg = arg;
}

void tf_int_dec_free(TfIntDec* d) {
  if (!d) return;
  std::free(d->chan);
  std::free(d);
}

// Within a group, band b spans len times its per-window width, because a group keeps its windows
// together band by band; e.g. two windows with band offsets 0 and 4 cover lines groupStart to
// groupStart + 7. Lines of skipped bands stay zero.
void tf_dequantise(const AacChannelResult* r, float* grouped) {
  std::memset(grouped, 0, sizeof(float) * kLong);
  int groupStart = 0;
  for (int g = 0; g < r->groups; ++g) {
    const int len = r->groupLength[g];
    for (int b = 0; b < r->maxSfb; ++b) {
      const int i = g * kPsyMaxBands + b;
      // Zero bands; noise and intensity bands carry no quantised values.
      if (r->book[i] == 0 || r->book[i] > 11) continue;
      for (int k = groupStart + len * r->bandOffset[b]; k < groupStart + len * r->bandOffset[b + 1]; ++k) {
        const float v = aac_dequantise(r->q[k], r->sf[i]);
        // The sign is taken from q[k].
        grouped[k] = r->q[k] < 0 ? -v : v;
      }
    }
    // Moves past len windows of bandOffset[bandsPerWindow] lines each, e.g. three short windows of
    // 128 lines move 384.
    groupStart += len * r->bandOffset[r->bandsPerWindow];
  }
}

// Intensity bands of the second channel copy the first channel's lines scaled by 2^(-sf/4) (sf 8
// gives 0.25); the sign flips when the second intensity book meets no M/S or the first meets M/S.
// The layout is read from the first channel only.
void tf_intensity(const AacChannelResult* l, const AacChannelResult* r, const float* first, float* second) {
  int groupStart = 0;
  for (int g = 0; g < l->groups; ++g) {
    const int len = l->groupLength[g];
    for (int b = 0; b < l->maxSfb; ++b) {
      const int i = g * kPsyMaxBands + b;
      if (r->book[i] != kAacIntensityBook && r->book[i] != kAacIntensityBook2) continue;
      float scale = std::exp2(-0.25f * float(r->sf[i]));
      if ((r->book[i] == kAacIntensityBook2) != aac_ms_used(l->jsFlags[i])) scale = -scale;
      for (int k = groupStart + len * l->bandOffset[b]; k < groupStart + len * l->bandOffset[b + 1]; ++k)
        second[k] = scale * first[k];
    }
    groupStart += len * l->bandOffset[l->bandsPerWindow];
  }
}

void tf_regroup(const AacChannelResult* r, const float* grouped, float* out) {
  if (r->blockType != 2) {
    std::memcpy(out, grouped, sizeof(float) * kLong);
    return;
  }
  std::memset(out, 0, sizeof(float) * kLong);
  int pos = 0, w0 = 0;
  for (int g = 0; g < r->groups; ++g) {
    for (int b = 0; b < r->bandsPerWindow; ++b)
      for (int w = w0; w < w0 + r->groupLength[g]; ++w)
        for (int k = r->bandOffset[b]; k < r->bandOffset[b + 1]; ++k) out[k * kWindows + w] = grouped[pos++];
    w0 += r->groupLength[g];
  }
}

namespace {

// The block of one channel: inverse transforms, windowed, in 2 * kLong
// samples; the left half of the first window takes the previous shape.
void synthesise(TfIntDec* d, const AacChannelResult* r, int prevShape, const float* spec, float* block) {
  const int shape = r->windowShape ? 1 : 0;
  // Short windows start at (1024 - 128) / 2 = 448, so the eight overlapping windows cover samples
  // 448 to 1599.
  const int P = (kLong - kShort) / 2;
  std::memset(block, 0, sizeof(float) * 2 * kLong);
  if (r->blockType == 2) {
    float x[kShort];
    for (int w = 0; w < kWindows; ++w) {
      for (int k = 0; k < kShort; ++k) x[k] = spec[k * kWindows + w];
      mdct_block_fft(x, d->t, 2 * kShort);
      // Only the first short window rises with the previous block's shape; later ones overlap
      // windows of the current shape.
      const float* rise = d->shortRise[w == 0 ? prevShape : shape];
      float* out = block + P + w * kShort;
      for (int i = 0; i < kShort; ++i) out[i] += d->t[i] * rise[i];
      for (int i = 0; i < kShort; ++i) out[kShort + i] += d->t[kShort + i] * d->shortRise[shape][kShort - 1 - i];
    }
    return;
  }
  mdct_block_fft(spec, d->t, 2 * kLong);
  // Left half: long rise, or the stop window's zeros, short rise and ones.
  for (int i = 0; i < kLong; ++i) {
    float w;
    if (r->blockType == 3) w = i < P ? 0.0f : i < P + kShort ? d->shortRise[prevShape][i - P] : 1.0f;
    else w = d->longRise[prevShape][i];
    block[i] = d->t[i] * w;
  }
  for (int i = 0; i < kLong; ++i) {
    float w;
    // Block type 1 mirrors the stop window: ones up to 448, the falling short half, then zeros for
    // the last 448.
    if (r->blockType == 1) w = i < P ? 1.0f : i < P + kShort ? d->shortRise[shape][kShort - 1 - (i - P)] : 0.0f;
    else w = d->longRise[shape][kLong - 1 - i];
    block[kLong + i] = d->t[kLong + i] * w;
  }
}

// The prediction hook, TNS and synthesis all read the regrouped layout, so regrouping comes first.
// Overlap-add then makes output the stored half plus this block's first half and keeps the second
// half for the next frame.
void reconstruct(TfIntDec* d, int c, const AacChannelResult* r, const TnsInfo* tns, const float* grouped) {
  tf_regroup(r, grouped, d->spectrum);
  if (d->addPrediction) d->addPrediction(d->predictionArg, c, d->spectrum);
  if (tns && tns->active)
    tns_inverse_filter(tns, d->spectrum, r->bandOffset, r->bandsPerWindow, r->blockType);
  Channel& ch = d->chan[c];
  synthesise(d, r, ch.lastShape, d->spectrum, d->block);
  for (int i = 0; i < kLong; ++i) {
    ch.output[i] = ch.overlap[i] + d->block[i];
    ch.overlap[i] = d->block[kLong + i];
  }
  // Saved so the next block's left half matches this block's right half.
  ch.lastShape = r->windowShape ? 1 : 0;
}

}  // namespace

namespace {

// A channel's grouped lines: its dequantised values, or the ones given.
void grouped_lines(const AacChannelResult* r, const float* given, float* grouped) {
  if (given)
    std::memcpy(grouped, given, sizeof(float) * kLong);
  else
    tf_dequantise(r, grouped);
}

}  // namespace

// With no given lines, every channel is dequantised from its result.
ErrorRecord* tf_int_dec_frame(TfIntDec* d, const AacChannelMap* map, const AacChannelResult* const* results,
                              const TnsInfo* const* tns) {
  return tf_int_dec_frame_lines(d, map, results, tns, nullptr);
}

// Elements run in map order. A pair fetches both channels' lines first, because with a common
// window M/S and then intensity rewrite both sets before either is reconstructed. An error stops
// the walk, and channels of earlier elements have already advanced.
ErrorRecord* tf_int_dec_frame_lines(TfIntDec* d, const AacChannelMap* map,
                                    const AacChannelResult* const* results, const TnsInfo* const* tns,
                                    const float* const* lines) {
  if (!d || !map || !results) return error_create(kModule, __LINE__, nullptr, "invalid procedure parameters");
  for (int e = 0; e < map->header.elementCount; ++e) {
    const AacChannelElement& el = map->elements[e];
    const int a = el.first;
    if (a < 0 || a >= d->channels || !results[a]) return error_create(kModule, __LINE__, nullptr, "error in internal decoder");
    if (el.kind != kAacPair) {
      grouped_lines(results[a], lines ? lines[a] : nullptr, d->grouped);
      reconstruct(d, a, results[a], tns ? tns[a] : nullptr, d->grouped);
      continue;
    }
    const int b = el.second;
    if (b < 0 || b >= d->channels || !results[b]) return error_create(kModule, __LINE__, nullptr, "error in internal decoder");
    const AacChannelResult* l = results[a];
    const AacChannelResult* r = results[b];
    grouped_lines(l, lines ? lines[a] : nullptr, d->grouped);
    grouped_lines(r, lines ? lines[b] : nullptr, d->second);
    if (l->commonWindow) {
      int flags[kAacMaxGroupBands];
      // MsInverse gets only the M/S bit of each band's joint-stereo flags.
      for (int i = 0; i < kAacMaxGroupBands; ++i) flags[i] = l->jsFlags[i] & kJsMs;
      MsInverse(flags, l->groups, l->groupLength, l->bandsPerWindow, l->maxSfb, l->bandOffset, d->grouped, d->second);
      // Intensity scales the first channel's lines as M/S inversion left them.
      tf_intensity(l, r, d->grouped, d->second);
    }
    reconstruct(d, a, l, tns ? tns[a] : nullptr, d->grouped);
    reconstruct(d, b, r, tns ? tns[b] : nullptr, d->second);
  }
  return nullptr;
}

// Copies only per-channel output, overlap and shape; with a null pointer or differing channel
// counts, `to` is left unchanged.
void tf_int_dec_copy_state(TfIntDec* to, const TfIntDec* from) {
  if (to && from && to->channels == from->channels)
    std::memcpy(to->chan, from->chan, sizeof(Channel) * size_t(to->channels));
}

// Null for a null decoder or a channel out of range; the buffer is rewritten by the next frame.
const float* tf_int_dec_output(const TfIntDec* d, int c) {
  return d && c >= 0 && c < d->channels ? d->chan[c].output : nullptr;
}
const float* tf_int_dec_overlap(const TfIntDec* d, int c) {
  return d && c >= 0 && c < d->channels ? d->chan[c].overlap : nullptr;
}
