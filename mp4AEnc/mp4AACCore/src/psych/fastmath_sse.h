// aac_log2f and aac_exp2f (mp4aenc/fastmath.h) on four floats at once in
// SSE2, for the model's per-partition loops: the same operations in the
// same order on each lane, so each lane's result is the scalar one's bits.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

// aac_log2f of each lane (positive, finite, normal values; others give
// what the scalar form gives them too, never a trap).
inline __m128 aac_log2f_x4(__m128 x) {
  const __m128i b = _mm_castps_si128(x);
  __m128i e = _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(b, 23), _mm_set1_epi32(255)), _mm_set1_epi32(127));
  __m128 m =
      _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(b, _mm_set1_epi32(0x7FFFFF)), _mm_set1_epi32(0x3F800000)));
  const __m128 big = _mm_cmpgt_ps(m, _mm_set1_ps(1.41421356f));
  m = _mm_or_ps(_mm_and_ps(big, _mm_mul_ps(m, _mm_set1_ps(0.5f))), _mm_andnot_ps(big, m));
  e = _mm_sub_epi32(e, _mm_castps_si128(big));  // the mask is -1 where halved
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 t = _mm_div_ps(_mm_sub_ps(m, one), _mm_add_ps(m, one)), t2 = _mm_mul_ps(t, t);
  __m128 p = _mm_add_ps(_mm_set1_ps(0.412198583f), _mm_mul_ps(t2, _mm_set1_ps(0.320598898f)));
  p = _mm_add_ps(_mm_set1_ps(0.577078016f), _mm_mul_ps(t2, p));
  p = _mm_add_ps(_mm_set1_ps(0.961796694f), _mm_mul_ps(t2, p));
  p = _mm_add_ps(_mm_set1_ps(2.88539008f), _mm_mul_ps(t2, p));
  return _mm_add_ps(_mm_cvtepi32_ps(e), _mm_mul_ps(t, p));
}

inline __m128 aac_log10f_x4(__m128 x) {
  return _mm_mul_ps(aac_log2f_x4(x), _mm_set1_ps(0.301029996f));
}

// aac_exp2f of each lane: 0 below -126 (and for NaN), 127 at most.
inline __m128 aac_exp2f_x4(__m128 x) {
  const __m128 valid = _mm_cmpge_ps(x, _mm_set1_ps(-126.0f));
  x = _mm_min_ps(x, _mm_set1_ps(127.0f));
  x = _mm_max_ps(x, _mm_set1_ps(-125.5f));
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 up = _mm_cmpge_ps(x, _mm_setzero_ps());
  const __m128 rounded =
      _mm_or_ps(_mm_and_ps(up, _mm_add_ps(x, half)), _mm_andnot_ps(up, _mm_sub_ps(x, half)));
  const __m128i i = _mm_cvttps_epi32(rounded);
  const __m128 y = _mm_mul_ps(_mm_sub_ps(x, _mm_cvtepi32_ps(i)), _mm_set1_ps(0.693147181f));
  __m128 p = _mm_add_ps(_mm_set1_ps(0.00138888889f), _mm_mul_ps(y, _mm_set1_ps(0.000198412698f)));
  p = _mm_add_ps(_mm_set1_ps(0.00833333333f), _mm_mul_ps(y, p));
  p = _mm_add_ps(_mm_set1_ps(0.0416666667f), _mm_mul_ps(y, p));
  p = _mm_add_ps(_mm_set1_ps(0.166666667f), _mm_mul_ps(y, p));
  p = _mm_add_ps(_mm_set1_ps(0.5f), _mm_mul_ps(y, p));
  p = _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(y, p));
  p = _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(y, p));
  const __m128 s = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(i, _mm_set1_epi32(127)), 23));
  return _mm_and_ps(valid, _mm_mul_ps(p, s));
}

inline __m128 aac_exp10f_x4(__m128 x) {
  return aac_exp2f_x4(_mm_mul_ps(x, _mm_set1_ps(3.32192809f)));
}
#endif
