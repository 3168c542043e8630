// Two neighbouring complex values (interleaved re, im floats) as a pair of
// real parts and a pair of imaginary parts in double, for the transforms'
// SSE2 paths that keep the scalar forms' double arithmetic per value.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

inline void load_two(const float* at, __m128d* re, __m128d* im) {
  const __m128 v = _mm_loadu_ps(at);
  const __m128 split = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 2, 0));
  *re = _mm_cvtps_pd(split);
  *im = _mm_cvtps_pd(_mm_movehl_ps(split, split));
}

inline void store_two(float* at, __m128d re, __m128d im) {
  _mm_storeu_ps(at, _mm_unpacklo_ps(_mm_cvtpd_ps(re), _mm_cvtpd_ps(im)));
}

// Two (cos, sin) entries of an angle table as a pair of cosines and a pair
// of sines.
inline void load_angles(const double* cs, __m128d* c, __m128d* s) {
  const __m128d a = _mm_loadu_pd(cs), b = _mm_loadu_pd(cs + 2);
  *c = _mm_unpacklo_pd(a, b);
  *s = _mm_unpackhi_pd(a, b);
}
#endif
