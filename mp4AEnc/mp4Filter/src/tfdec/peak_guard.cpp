// The decoded peaks of a frame before it is written.
#include "mp4aenc/peak_guard.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "mp4aenc/tf_int_dec.h"

namespace {

const char kModule[] = "mp4AEnc/mp4Filter/src/tfdec/peak_guard";
constexpr int kLong = 1024;
constexpr float kFullScale = 32768.0f;

float peak_of(const float* x, int n) {
  float peak = 0.0f;
  for (int i = 0; i < n; ++i) peak = std::max(peak, std::fabs(x[i]));
  return peak;
}

// The next frame's output as far as this one decides it: the source with
// this frame's error of its tail (the decoded tail less the one of its
// lines before quantisation). After a start window or short blocks the
// start of it is the decoded tail alone, the next window being zero there.
float tail_peak(const float* decoded, const float* reference, const float* source) {
  float peak = 0.0f;
  for (int i = 0; i < kLong; ++i) peak = std::max(peak, std::fabs(source[i] + decoded[i] - reference[i]));
  return peak;
}

double error_energy(const float* decoded, const float* reference) {
  double e = 0.0;
  for (int i = 0; i < kLong; ++i) e += double(decoded[i] - reference[i]) * double(decoded[i] - reference[i]);
  return e;
}

}  // namespace

struct PeakGuard {
  int channels;
  TfIntDec* kept;       // the frames written
  TfIntDec* trial;      // the frame tried, from kept
  TfIntDec* reference;  // the frames' lines before quantisation
  float referencePeak[kAacMaxChannels];
};

ErrorRecord* peak_guard_create(PeakGuard** out, int channels, long sampleRate) {
  *out = nullptr;
  auto* g = static_cast<PeakGuard*>(std::calloc(1, sizeof(PeakGuard)));
  if (!g) return error_create(kModule, __LINE__, nullptr, "out of memory");
  g->channels = channels;
  ErrorRecord* err = tf_int_dec_create(&g->kept, channels, kLong, sampleRate);
  if (!err) err = tf_int_dec_create(&g->trial, channels, kLong, sampleRate);
  if (!err) err = tf_int_dec_create(&g->reference, channels, kLong, sampleRate);
  if (err) {
    peak_guard_free(g);
    return error_add_trace(kModule, __LINE__, "peak_guard_create", err);
  }
  *out = g;
  return nullptr;
}

void peak_guard_free(PeakGuard* g) {
  if (!g) return;
  tf_int_dec_free(g->kept);
  tf_int_dec_free(g->trial);
  tf_int_dec_free(g->reference);
  std::free(g);
}

ErrorRecord* peak_guard_reference(PeakGuard* g, const AacChannelMap* map,
                                  const AacChannelResult* const* results, const TnsInfo* const* tns,
                                  const float* const* lines) {
  ErrorRecord* err = tf_int_dec_frame_lines(g->reference, map, results, tns, lines);
  if (err) return error_add_trace(kModule, __LINE__, "peak_guard_reference", err);
  for (int c = 0; c < g->channels; ++c)
    g->referencePeak[c] = peak_of(tf_int_dec_output(g->reference, c), kLong);
  return nullptr;
}

float peak_guard_try(PeakGuard* g, const AacChannelMap* map, const AacChannelResult* const* results,
                     const TnsInfo* const* tns, const float* const* source, float* perChannel,
                     double* error, ErrorRecord** err) {
  tf_int_dec_copy_state(g->trial, g->kept);
  *err = tf_int_dec_frame(g->trial, map, results, tns);
  if (*err) {
    *err = error_add_trace(kModule, __LINE__, "peak_guard_try", *err);
    return 0.0f;
  }
  float worst = 0.0f;
  *error = 0.0;
  for (int c = 0; c < g->channels; ++c) {
    *error += error_energy(tf_int_dec_output(g->trial, c), tf_int_dec_output(g->reference, c)) +
              error_energy(tf_int_dec_overlap(g->trial, c), tf_int_dec_overlap(g->reference, c));
    const float level = kPeakGuardLevel * kFullScale;
    const float* tail = source[c] + kLong;
    const float head = peak_of(tf_int_dec_output(g->trial, c), kLong) /
                       std::max(level, kPeakGuardSlack * g->referencePeak[c]);
    const float next = tail_peak(tf_int_dec_overlap(g->trial, c), tf_int_dec_overlap(g->reference, c), tail) /
                       std::max(level, kPeakGuardSlack * peak_of(tail, kLong));
    perChannel[c] = std::max(head, next);
    worst = std::max(worst, perChannel[c]);
  }
  return worst;
}

void peak_guard_keep(PeakGuard* g) {
  tf_int_dec_copy_state(g->kept, g->trial);
}

bool peak_guard_judged(const float* const* source, int channels) {
  bool loud = false, edge = false;
  for (int c = 0; c < channels; ++c) {
    // The block's peak from its spans', read once.
    float spans[2 * kLong / kPeakGuardSpan], peak = 0.0f;
    for (int k = 0; k < 2 * kLong / kPeakGuardSpan; ++k) {
      spans[k] = peak_of(source[c] + k * kPeakGuardSpan, kPeakGuardSpan);
      peak = std::max(peak, spans[k]);
    }
    if (peak < kPeakGuardQuiet * kFullScale) continue;
    loud = true;
    for (int k = 0; !edge && k < 2 * kLong / kPeakGuardSpan; ++k) edge = spans[k] < kPeakGuardEdge * peak;
    // A sound starting or stopping within a span of the block's ends.
    edge = edge || peak_of(source[c], kPeakGuardEndSpan) < kPeakGuardEdge * peak ||
           peak_of(source[c] + 2 * kLong - kPeakGuardEndSpan, kPeakGuardEndSpan) < kPeakGuardEdge * peak;
  }
  return loud && edge;
}

ErrorRecord* peak_guard_follow(PeakGuard* g, const AacChannelMap* map, const AacChannelResult* const* results,
                               const TnsInfo* const* tns) {
  ErrorRecord* err = tf_int_dec_frame(g->kept, map, results, tns);
  if (err) return error_add_trace(kModule, __LINE__, "peak_guard_follow", err);
  // The next frame's reference starts from the tail as written, which a
  // quiet frame leaves close to its lines' own.
  tf_int_dec_copy_state(g->reference, g->kept);
  return nullptr;
}
