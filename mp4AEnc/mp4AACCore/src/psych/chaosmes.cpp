// Chaos (unpredictability) of each spectral line: how far it strays from a
// prediction out of the two older spectra, or how little it stands out from
// its neighbours along frequency.
#include <cfloat>
#include <cmath>
#include <vector>

#include "mp4aenc/thr_blocks.h"
#include "sse_pairs.h"

static const char kModule[] = "mp4AEnc/mp4AACCore/src/psych/chaosmes";

// The prediction of one line (the values of the three spectra) and how far
// the current value strays from it.
static float predicted_line(double r2, double i2, double r1, double i1, double r0, double i0,
                            float defaultValue, bool geometric) {
  const double e2 = r2 * r2 + i2 * i2, e1 = r1 * r1 + i1 * i1, e0 = r0 * r0 + i0 * i0;
  if (e2 < 1e-6 || e1 < 1e-6 || e0 < 1e-6) return defaultValue;
  const double m2 = std::sqrt(e2), m1 = std::sqrt(e1), m0 = std::sqrt(e0);
  // The phase step from the older to the previous line, as a unit rotation.
  const double c = (r1 * r2 + i1 * i2) / (m1 * m2), s = (i1 * r2 - r1 * i2) / (m1 * m2);
  // Rotate the older value twice by that step and scale it to the
  // extrapolated magnitude.
  const double c2 = c * c - s * s, s2 = 2.0 * c * s;
  const double scale = geometric ? (m1 / m2) * (m1 / m2) : 2.0 * m1 / m2 - 1.0;
  const double pr = scale * (r2 * c2 - i2 * s2), pi = scale * (r2 * s2 + i2 * c2);
  const double dr = r0 - pr, di = i0 - pi;
  const double mp = std::sqrt(pr * pr + pi * pi);
  return float(std::sqrt(dr * dr + di * di) / (m0 + mp));
}

void chaos_predicted_plain(const float* older, const float* previous, const float* current, int nLines,
                           float defaultValue, bool geometric, float* out) {
  for (int k = 0; k < nLines; ++k)
    out[k] = predicted_line(older[2 * k], older[2 * k + 1], previous[2 * k], previous[2 * k + 1],
                            current[2 * k], current[2 * k + 1], defaultValue, geometric);
}

// Two lines at once in SSE2 with the operations of `predicted_line` in its
// order (every one rounds as the scalar one does), a silent line's value
// chosen afterwards: the same bits as the plain loop.
static void predicted(const float* older, const float* previous, const float* current, int nLines,
                      float defaultValue, bool geometric, float* out) {
  int k = 0;
#if defined(__SSE2__)
  const __m128d small = _mm_set1_pd(1e-6), two = _mm_set1_pd(2.0), one = _mm_set1_pd(1.0);
  const __m128d fallback = _mm_set1_pd(double(defaultValue));
  for (; k + 1 < nLines; k += 2) {
    __m128d r2, i2, r1, i1, r0, i0;
    load_two(older + 2 * k, &r2, &i2);
    load_two(previous + 2 * k, &r1, &i1);
    load_two(current + 2 * k, &r0, &i0);
    const __m128d e2 = _mm_add_pd(_mm_mul_pd(r2, r2), _mm_mul_pd(i2, i2));
    const __m128d e1 = _mm_add_pd(_mm_mul_pd(r1, r1), _mm_mul_pd(i1, i1));
    const __m128d e0 = _mm_add_pd(_mm_mul_pd(r0, r0), _mm_mul_pd(i0, i0));
    const __m128d silent =
        _mm_or_pd(_mm_or_pd(_mm_cmplt_pd(e2, small), _mm_cmplt_pd(e1, small)), _mm_cmplt_pd(e0, small));
    const __m128d m2 = _mm_sqrt_pd(e2), m1 = _mm_sqrt_pd(e1), m0 = _mm_sqrt_pd(e0);
    const __m128d m12 = _mm_mul_pd(m1, m2);
    const __m128d c = _mm_div_pd(_mm_add_pd(_mm_mul_pd(r1, r2), _mm_mul_pd(i1, i2)), m12);
    const __m128d s = _mm_div_pd(_mm_sub_pd(_mm_mul_pd(i1, r2), _mm_mul_pd(r1, i2)), m12);
    const __m128d c2 = _mm_sub_pd(_mm_mul_pd(c, c), _mm_mul_pd(s, s));
    const __m128d s2 = _mm_mul_pd(_mm_mul_pd(two, c), s);
    __m128d scale;
    if (geometric) {
      const __m128d q = _mm_div_pd(m1, m2);
      scale = _mm_mul_pd(q, q);
    } else {
      scale = _mm_sub_pd(_mm_div_pd(_mm_mul_pd(two, m1), m2), one);
    }
    const __m128d pr = _mm_mul_pd(scale, _mm_sub_pd(_mm_mul_pd(r2, c2), _mm_mul_pd(i2, s2)));
    const __m128d pi = _mm_mul_pd(scale, _mm_add_pd(_mm_mul_pd(r2, s2), _mm_mul_pd(i2, c2)));
    const __m128d dr = _mm_sub_pd(r0, pr), di = _mm_sub_pd(i0, pi);
    const __m128d mp = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(pr, pr), _mm_mul_pd(pi, pi)));
    const __m128d v =
        _mm_div_pd(_mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(dr, dr), _mm_mul_pd(di, di))), _mm_add_pd(m0, mp));
    const __m128d chosen = _mm_or_pd(_mm_and_pd(silent, fallback), _mm_andnot_pd(silent, v));
    _mm_storel_pi(reinterpret_cast<__m64*>(out + k), _mm_cvtpd_ps(chosen));
  }
#endif
  chaos_predicted_plain(older + 2 * k, previous + 2 * k, current + 2 * k, nLines - k, defaultValue, geometric,
                        out + k);
}

// Peakiness along frequency; the edges copy their neighbours.
static void peakiness(const float* current, int nLines, bool squaredRatio, float* out) {
  if (nLines <= 0) return;
  std::vector<double> m(static_cast<size_t>(nLines));
  for (int k = 0; k < nLines; ++k)
    m[size_t(k)] = std::sqrt(double(current[2 * k]) * current[2 * k] +
                             double(current[2 * k + 1]) * current[2 * k + 1]);
  if (nLines < 6) {
    for (int k = 0; k < nLines; ++k) out[k] = 1.0f;
    return;
  }
  for (int k = 2; k < nLines - 3; ++k) {
    const double e = m[size_t(k)] - 0.5 * (m[size_t(k - 2)] + m[size_t(k + 2)]);
    double c;
    if (!squaredRatio) {
      double t = e / std::max(m[size_t(k)], double(FLT_MIN));
      if (t < 0.0) t = 0.0;
      c = (1.0 - t) * (1.0 - t);
      c = c < 0.0 ? 0.0 : (c > 1.0 ? 1.0 : c);
    } else {
      c = (e >= 0.0 && m[size_t(k)] != 0.0) ? (1.0 - e / m[size_t(k)]) * (1.0 - e / m[size_t(k)])
                                             : 1.0;
    }
    out[k] = float(c);
  }
  out[0] = out[1] = out[2];
  const float tail = (out[nLines - 6] + out[nLines - 5] + out[nLines - 4]) / 3.0f;
  out[nLines - 3] = out[nLines - 2] = out[nLines - 1] = tail;
}

ErrorRecord* CalculateChaosMeasure(const float* older, const float* previous, const float* current,
                                   int nLines, int nLimit, float defaultValue, int method,
                                   float* out) {
  switch (method) {
    case 0:
    case 1:
      predicted(older, previous, current, nLines, defaultValue, method == 1, out);
      return nullptr;
    case 2:
    case 3:
      peakiness(current, nLines, method == 3, out);
      return nullptr;
    case 4: {
      const int nLow = std::min(nLimit + 5, nLines);
      std::vector<float> low(static_cast<size_t>(nLow > 0 ? nLow : 1));
      peakiness(current, nLow, false, low.data());
      predicted(older, previous, current, nLines, defaultValue, false, out);
      for (int k = 0; k < nLimit && k < nLow; ++k) out[k] = std::min(out[k], low[size_t(k)]);
      return nullptr;
    }
    default:
      return error_create(kModule, __LINE__, nullptr,
                          "CalculateChaosMeasure() called with unknown chaos method");
  }
}
