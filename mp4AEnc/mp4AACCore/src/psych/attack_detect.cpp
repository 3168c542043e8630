#include "attack_detect.h"

#include <cmath>
#include <cstdlib>

#include "fastmath_sse.h"
#include "mp4aenc/fastmath.h"
#include "mp4aenc/psy_conf.h"

ErrorRecord* attack_detector_init(AttackDetector* d, const CbParam* cb, float lowBark, int slots,
                                  const char* module) {
  d->nPart = cb->count;
  d->width = cb->width;
  d->centre = cb->centre;
  d->lowBark = lowBark;
  d->depths = slots - 1;
  const size_t n = size_t(cb->count);
  d->quietDb = static_cast<float*>(std::malloc(sizeof(float) * n));
  d->quietLin = static_cast<float*>(std::malloc(sizeof(float) * n));
  d->level = static_cast<float*>(std::malloc(sizeof(float) * n));
  d->rise = static_cast<float*>(std::calloc(size_t(slots), sizeof(float)));
  d->fall = static_cast<float*>(std::calloc(size_t(slots), sizeof(float)));
  if (!d->quietDb || !d->quietLin || !d->level || !d->rise || !d->fall)
    return error_create(module, __LINE__, nullptr, "out of memory");
  for (size_t i = 0; i < n; ++i) {
    const float t = cb->quietLow[i];
    d->quietDb[i] = t > 0.0f ? float(10.0 * std::log10(double(t)) - 5.0) : -135.0f;
    d->quietLin[i] = float(std::pow(10.0, d->quietDb[i] / 10.0));
  }
  if (ErrorRecord* err = fifo_create(&d->history, slots, cb->count))
    return error_add_trace(module, __LINE__, nullptr, err);
  for (int s = 0; s < slots; ++s) fifo_push(d->history, d->quietDb);
  return nullptr;
}

void attack_detector_free(AttackDetector* d) {
  std::free(d->quietDb);
  std::free(d->quietLin);
  std::free(d->level);
  std::free(d->rise);
  std::free(d->fall);
  fifo_free(d->history);
  d->quietDb = d->quietLin = d->level = d->rise = d->fall = nullptr;
  d->history = nullptr;
}

// Rise and fall of the newest slot against the slot k + 1 back.
static void compare_depth(AttackDetector* d, int k) {
  const float* older = fifo_get(d->history, k + 1);
  double rise = 0.0, fall = 0.0;
  for (int p = 0; p < d->nPart; ++p) {
    const double diff = (double(d->level[p]) - older[p]) * d->width[p] / 6.0;
    if (diff > 0.0)
      rise += diff;
    else
      fall -= diff;
  }
  d->rise[k] = float(rise);
  d->fall[k] = float(fall);
}

void attack_detector_compare_plain(AttackDetector* d) {
  for (int k = 0; k < d->depths; ++k) compare_depth(d, k);
}

void attack_detector_compare(AttackDetector* d) {
  const int depths = d->depths;
  int k = 0;
#if defined(__SSE2__)
  // Two depths at once, one per lane: each lane sums its partitions in the
  // same order as the plain loop, so the sums are the same to the last bit
  // (adding 0 to a sum that is not -0 changes nothing). The plain loop's
  // branch went either way at random.
  const __m128d six = _mm_set1_pd(6.0), zero = _mm_setzero_pd();
  for (; k < depths; k += 2) {
    // An odd last depth fills both lanes; the second is not stored.
    const float* older0 = fifo_get(d->history, k + 1);
    const float* older1 = k + 1 < depths ? fifo_get(d->history, k + 2) : older0;
    __m128d rise = zero, fall = zero;
    for (int p = 0; p < d->nPart; ++p) {
      const __m128d old = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(older0 + p), _mm_load_ss(older1 + p)));
      const __m128d diff = _mm_div_pd(
          _mm_mul_pd(_mm_sub_pd(_mm_set1_pd(double(d->level[p])), old), _mm_set1_pd(double(d->width[p]))),
          six);
      const __m128d up = _mm_cmpgt_pd(diff, zero);
      rise = _mm_add_pd(rise, _mm_and_pd(up, diff));
      fall = _mm_sub_pd(fall, _mm_andnot_pd(up, diff));
    }
    const __m128 r = _mm_cvtpd_ps(rise), f = _mm_cvtpd_ps(fall);
    _mm_store_ss(d->rise + k, r);
    _mm_store_ss(d->fall + k, f);
    if (k + 1 < depths) {
      _mm_store_ss(d->rise + k + 1, _mm_shuffle_ps(r, r, 1));
      _mm_store_ss(d->fall + k + 1, _mm_shuffle_ps(f, f, 1));
    }
  }
#endif
  for (; k < depths; ++k) compare_depth(d, k);
}

void attack_detector_measure(AttackDetector* d, const float* spectrum) {
  double all = 0.0, low = 0.0;
  int line = 0;
  for (int p = 0; p < d->nPart; ++p) {
    double e = 0.0;
    for (int k = 0; k < d->width[p]; ++k, ++line) {
      const double re = spectrum[2 * line], im = spectrum[2 * line + 1];
      e += re * re + im * im;
    }
    // A non-finite block counts as silence rather than poisoning the history.
    // The energy back (the quiet level's is stored) and, for the levels
    // below, what was heard (the others marked by -1).
    const bool heard = e > d->quietLin[p] && e < 3e38;
    d->level[p] = heard ? float(e) : -1.0f;
    const double lin = heard ? e : double(d->quietLin[p]);
    all += lin;
    if (d->centre[p] < d->lowBark) low += lin;
  }
  // The levels in dB.
  int p = 0;
#if defined(__SSE2__)
  for (; p + 4 <= d->nPart; p += 4) {
    const __m128 e = _mm_loadu_ps(d->level + p), heard = _mm_cmpgt_ps(e, _mm_setzero_ps());
    const __m128 db = _mm_mul_ps(_mm_set1_ps(10.0f), aac_log10f_x4(e));
    _mm_storeu_ps(d->level + p,
                  _mm_or_ps(_mm_and_ps(heard, db), _mm_andnot_ps(heard, _mm_loadu_ps(d->quietDb + p))));
  }
#endif
  for (; p < d->nPart; ++p)
    d->level[p] = d->level[p] > 0.0f ? 10.0f * aac_log10f(d->level[p]) : d->quietDb[p];
  fifo_push(d->history, d->level);
  attack_detector_compare(d);
  d->lowRatio = float(low / (all + 1e-10));
}

int attack_first_test(AttackDetector* d, float base, int prevAttack, int* depth, int maxDepth) {
  int mark = 0;
  for (int b = 0; b < *depth; ++b) {
    float threshold = base + 50.0f * b;
    if (d->lowRatio > 0.8f && d->rise[b] > threshold) threshold *= 2.0f;
    if (d->rise[b] > threshold || (prevAttack && d->rise[b] > 1000.0f)) {
      mark = 1;
      *depth = 0;
      break;
    }
  }
  if (*depth < maxDepth) ++*depth;
  return mark;
}

int attack_second_test(AttackDetector* d, int* depth, int maxDepth) {
  int mark = 0;
  for (int b = 0; b < *depth; ++b) {
    float threshold = 200.0f;
    if (d->lowRatio > 0.8f && d->fall[b] > threshold) threshold *= 2.0f;
    if (d->fall[b] > threshold) {
      mark = 4;
      *depth = 0;
      break;
    }
  }
  if (*depth < maxDepth) ++*depth;
  return mark;
}
