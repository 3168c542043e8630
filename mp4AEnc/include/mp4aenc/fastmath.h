// Logarithms and powers of two for the per-band and per-partition paths,
// without the C runtime: the Windows runtimes' exp2, log2, log10 and pow
// take long-double paths (x87 on 32-bit) that cost the 32-bit build about a
// third of its time. Accurate to a few units in the last place of a float.
#pragma once

#include <cstdint>
#include <cstring>

// log2(x) for a positive, finite, normal x.
inline float aac_log2f(float x) {
  uint32_t b;
  std::memcpy(&b, &x, 4);
  int e = int((b >> 23) & 255) - 127;
  b = (b & 0x7FFFFFu) | 0x3F800000u;
  float m;
  std::memcpy(&m, &b, 4);
  if (m > 1.41421356f) m *= 0.5f, ++e;
  // log2(m) = 2 / ln 2 * atanh(t), t = (m - 1) / (m + 1), |t| < 0.172.
  const float t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
  return float(e) + t * (2.88539008f + t2 * (0.961796694f + t2 * (0.577078016f + t2 * (0.412198583f + t2 * 0.320598898f))));
}

// log2(x) for a positive, finite, normal double (a product of many ratios).
inline double aac_log2d(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  int e = int((b >> 52) & 2047) - 1023;
  b = (b & 0xFFFFFFFFFFFFFull) | 0x3FF0000000000000ull;
  double m;
  std::memcpy(&m, &b, 8);
  if (m > 1.4142135623730951) m *= 0.5, ++e;
  const double t = (m - 1.0) / (m + 1.0), t2 = t * t;
  double sum = 0.0;
  for (int k = 15; k >= 1; k -= 2) sum = sum * t2 + 1.0 / k;
  return double(e) + 2.8853900817779268 * t * sum;
}

// 2^x; 0 below -126, and x above 127 is taken as 127.
inline float aac_exp2f(float x) {
  if (!(x >= -126.0f)) return 0.0f;  // (and NaN)
  if (x > 127.0f) x = 127.0f;
  if (x < -125.5f) x = -125.5f;  // keeps the nearest integer a normal exponent
  const int i = int(x >= 0.0f ? x + 0.5f : x - 0.5f);  // nearest
  const float f = x - float(i);                          // |f| <= 0.5
  // Taylor series of 2^f = e^(f ln 2) to the 7th power: error under 1e-8.
  const float y = f * 0.693147181f;
  const float p =
      1.0f + y * (1.0f + y * (0.5f + y * (0.166666667f + y * (0.0416666667f + y * (0.00833333333f + y * (0.00138888889f + y * 0.000198412698f))))));
  const uint32_t b = uint32_t(i + 127) << 23;
  float s;
  std::memcpy(&s, &b, 4);
  return p * s;
}

inline float aac_log10f(float x) { return aac_log2f(x) * 0.301029996f; }
// 10^x for |x| < 37.
inline float aac_exp10f(float x) { return aac_exp2f(x * 3.32192809f); }
