#include "mp4aenc/fft.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "mp4aenc/table_cache.h"
#include "mp4aenc/vecmath.h"
#include "sse_pairs.h"

namespace {

constexpr int kMaxFactors = 11;
constexpr int kMaxOddFactor = 23;
constexpr int kMaxSquareFree = 210;
// Lengths up to this size reorder through an index table on the stack.
constexpr int kPermutationTable = 4096;
constexpr long double kPi = 3.141592653589793238462643383279502884L;

// Factor list with the square factors standing symmetrically at both ends
// and the square-free part in the middle (512 gives 4, 4, 2, 4, 4). Answers
// the count, or 0 when the length is outside the engine's limits.
int factorise(int n, int* factors) {
  int list[2 * kMaxFactors + 2];
  int m = 0;
  int k = n;
  auto record = [&](int f) {
    if (m < int(sizeof list / sizeof list[0])) list[m] = f;
    ++m;
  };
  while (k % 16 == 0) {
    record(4);
    k /= 16;
  }
  for (int j = 3; j * j <= k; j += 2)
    while (k % (j * j) == 0) {
      record(j);
      k /= j * j;
    }
  int squares;
  if (k <= 4) {
    squares = m;
    if (k != 1) record(k);
  } else {
    if (k % 4 == 0) {
      record(2);
      k /= 4;
    }
    squares = m;
    for (int j = 2; j <= k; j = (j + 1) / 2 * 2 + 1)
      if (k % j == 0) {
        record(j);
        k /= j;
      }
  }
  for (int j = squares; j > 0 && m <= kMaxFactors; --j) record(list[j - 1]);
  if (m > kMaxFactors) return 0;
  int squareFree = 1;
  for (int i = squares; i < m - squares; ++i) squareFree *= list[i];
  if (squareFree > kMaxSquareFree) return 0;
  for (int i = 0; i < m; ++i) {
    if (list[i] > kMaxOddFactor) return 0;
    factors[i] = list[i];
  }
  return m;
}

struct Cplx {
  double re, im;
};

// The twiddles of a pass: exp(sign*i*2*pi*j*q/span) for q = 1 .. p - 1.
// The one of j advances by a rotation carried in extended precision; its
// powers are formed from it. Tables and passes without one use this walk
// alike, so both give the same values to the last bit.
struct TwiddleWalk {
  long double stepCos, stepSin, wc = 1.0L, ws = 0.0L;
  TwiddleWalk(int span, int sign) {
    const double stepAngle = sign * 2.0 * double(kPi) / span;
    stepCos = std::cos(stepAngle);
    stepSin = std::sin(stepAngle);
  }
  // tw[0 .. p - 1] of the current j.
  void powers(int p, Cplx* tw) const {
    tw[0] = {1.0, 0.0};
    const Cplx w1 = {double(wc), double(ws)};
    for (int q = 1; q < p; ++q)
      tw[q] = {tw[q - 1].re * w1.re - tw[q - 1].im * w1.im, tw[q - 1].re * w1.im + tw[q - 1].im * w1.re};
  }
  void advance() {
    long double c = wc * stepCos - ws * stepSin;
    ws = wc * stepSin + ws * stepCos;
    wc = c;
  }
};

// One decimation-in-frequency pass of radix p over spans of `span` values:
// p-point DFTs of values sub apart, then twiddles exp(sign*i*2*pi*j*q/span),
// read from `table` (p per j) or walked as the pass goes.
void pass(float* re, float* im, int inc, int n, int span, int p, int sign, const Cplx* table) {
  const int sub = span / p;
  // Roots of unity of the general odd radices, once per pass.
  double rootCos[kMaxOddFactor], rootSin[kMaxOddFactor];
  if (p > 4)
    for (int q = 0; q < p; ++q) {
      double a = 2.0 * double(kPi) * q / p;
      rootCos[q] = std::cos(a);
      rootSin[q] = sign * std::sin(a);
    }
  TwiddleWalk walk(span, sign);
  const double s = sign;
  for (int j = 0; j < sub; ++j) {
    Cplx walked[kMaxOddFactor];
    const Cplx* tw = walked;
    if (table) {
      tw = table + p * j;
    } else {
      walk.powers(p, walked);
      walk.advance();
    }
    for (int b = j; b < n; b += span) {
      Cplx x[kMaxOddFactor], y[kMaxOddFactor];
      for (int k = 0; k < p; ++k) {
        long at = long(b + k * sub) * inc;
        x[k] = {re[at], im[at]};
      }
      if (p == 2) {
        y[0] = {x[0].re + x[1].re, x[0].im + x[1].im};
        y[1] = {x[0].re - x[1].re, x[0].im - x[1].im};
      } else if (p == 4) {
        Cplx a = {x[0].re + x[2].re, x[0].im + x[2].im};
        Cplx c = {x[1].re + x[3].re, x[1].im + x[3].im};
        Cplx d = {x[0].re - x[2].re, x[0].im - x[2].im};
        Cplx e = {x[1].re - x[3].re, x[1].im - x[3].im};
        // sign * i * e
        Cplx ie = {-s * e.im, s * e.re};
        y[0] = {a.re + c.re, a.im + c.im};
        y[2] = {a.re - c.re, a.im - c.im};
        y[1] = {d.re + ie.re, d.im + ie.im};
        y[3] = {d.re - ie.re, d.im - ie.im};
      } else if (p == 3) {
        const double r3 = 0.8660254037844386 * s;
        Cplx t = {x[1].re + x[2].re, x[1].im + x[2].im};
        Cplx m = {x[0].re - 0.5 * t.re, x[0].im - 0.5 * t.im};
        Cplx d = {r3 * (x[1].re - x[2].re), r3 * (x[1].im - x[2].im)};
        y[0] = {x[0].re + t.re, x[0].im + t.im};
        y[1] = {m.re - d.im, m.im + d.re};
        y[2] = {m.re + d.im, m.im - d.re};
      } else {
        for (int q = 0; q < p; ++q) {
          double sr = 0.0, si = 0.0;
          for (int k = 0; k < p; ++k) {
            int r = (k * q) % p;
            sr += x[k].re * rootCos[r] - x[k].im * rootSin[r];
            si += x[k].re * rootSin[r] + x[k].im * rootCos[r];
          }
          y[q] = {sr, si};
        }
      }
      for (int q = 0; q < p; ++q) {
        long at = long(b + q * sub) * inc;
        re[at] = float(y[q].re * tw[q].re - y[q].im * tw[q].im);
        im[at] = float(y[q].re * tw[q].im + y[q].im * tw[q].re);
      }
    }
  }
}

#if defined(__SSE2__)
// Radix 2 and 4 with the tables in SSE2, one complex value (re, im) per
// register: the same operations on the same values as `pass`, so the same
// results to the last bit.
inline __m128d load_pair(const float* re, const float* im, long at) {
  return _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(re + at), _mm_load_ss(im + at)));
}

// (re, im) times the twiddle: (re*c - im*s, re*s + im*c), the subtraction
// as the addition of the negated product.
inline __m128d twiddle(__m128d y, const Cplx& t) {
  const __m128d a = _mm_mul_pd(y, _mm_set1_pd(t.re));
  const __m128d b = _mm_mul_pd(_mm_shuffle_pd(y, y, 1), _mm_set_pd(t.im, -t.im));
  return _mm_add_pd(a, b);
}

inline void store_pair(float* re, float* im, long at, __m128d v) {
  const __m128 f = _mm_cvtpd_ps(v);
  _mm_store_ss(re + at, f);
  _mm_store_ss(im + at, _mm_shuffle_ps(f, f, 1));
}

// The pairs times their twiddles t0 and t1, as `twiddle` forms each
// product. Taken apart once, a pair of twiddles serves every butterfly of a
// pass that uses it.
struct TwiddlePair {
  __m128d c, s, negS;
  TwiddlePair() = default;
  TwiddlePair(const Cplx& t0, const Cplx& t1) {
    const __m128d a = _mm_loadu_pd(&t0.re), b = _mm_loadu_pd(&t1.re);
    c = _mm_unpacklo_pd(a, b), s = _mm_unpackhi_pd(a, b);
    negS = _mm_xor_pd(s, _mm_set1_pd(-0.0));
  }
  void apply(__m128d* re, __m128d* im) const {
    const __m128d r = _mm_add_pd(_mm_mul_pd(*re, c), _mm_mul_pd(*im, negS));
    *im = _mm_add_pd(_mm_mul_pd(*im, c), _mm_mul_pd(*re, s));
    *re = r;
  }
};
inline void twiddle_two(__m128d* re, __m128d* im, const Cplx& t0, const Cplx& t1) {
  TwiddlePair(t0, t1).apply(re, im);
}

// `twiddle_two` by the twiddle (1, +0), which every twiddle index has first
// and the last pass has throughout: x * 1 is x, so only the products with
// the zero (which may turn the sign of a zero sum) are formed.
inline void twiddle_unit(__m128d* re, __m128d* im) {
  const __m128d r = _mm_add_pd(*re, _mm_mul_pd(*im, _mm_set1_pd(-0.0)));
  *im = _mm_add_pd(*im, _mm_mul_pd(*re, _mm_setzero_pd()));
  *re = r;
}

// A radix-4 butterfly on pairs (x[q] = r[q] + i i[q]) and its twiddles, in
// place; with `unit` every twiddle is (1, +0). The loops over a butterfly's
// values here are unrolled by request: the shipped build's -O2 leaves them
// rolled, with the vectors in memory.
template <bool unit = false>
inline void radix4_two(__m128d* r, __m128d* i, int sign, const Cplx* t0, const Cplx* t1,
                       const TwiddlePair* pairs = nullptr) {
  const __m128d ar = _mm_add_pd(r[0], r[2]), ai = _mm_add_pd(i[0], i[2]);
  const __m128d cr = _mm_add_pd(r[1], r[3]), ci = _mm_add_pd(i[1], i[3]);
  const __m128d dr = _mm_sub_pd(r[0], r[2]), di = _mm_sub_pd(i[0], i[2]);
  const __m128d er = _mm_sub_pd(r[1], r[3]), ei = _mm_sub_pd(i[1], i[3]);
  r[0] = _mm_add_pd(ar, cr), i[0] = _mm_add_pd(ai, ci);
  r[2] = _mm_sub_pd(ar, cr), i[2] = _mm_sub_pd(ai, ci);
  // d + sign * i * e and d - sign * i * e; adding a negated value is the
  // subtraction, bit for bit.
  if (sign < 0) {
    r[1] = _mm_add_pd(dr, ei), i[1] = _mm_sub_pd(di, er);
    r[3] = _mm_sub_pd(dr, ei), i[3] = _mm_add_pd(di, er);
  } else {
    r[1] = _mm_sub_pd(dr, ei), i[1] = _mm_add_pd(di, er);
    r[3] = _mm_add_pd(dr, ei), i[3] = _mm_sub_pd(di, er);
  }
  twiddle_unit(&r[0], &i[0]);
#pragma GCC unroll 4
  for (int q = 1; q < 4; ++q) {
    if constexpr (unit)
      twiddle_unit(&r[q], &i[q]);
    else if (pairs)
      pairs[q].apply(&r[q], &i[q]);
    else
      twiddle_two(&r[q], &i[q], t0[q], t1[q]);
  }
}

// The last radix-4 pass (span 4, one twiddle index): the butterflies of
// values b .. b + 3 and b + 4 .. b + 7 side by side.
template <bool unit>
void last_radix4_two(float* data, int n, int sign, const Cplx* table) {
  int b = 0;
  for (; b + 8 <= n; b += 8) {
    float* a = data + 2L * b;
    float* z = a + 8;
    const __m128 a01 = _mm_loadu_ps(a), a23 = _mm_loadu_ps(a + 4);
    const __m128 z01 = _mm_loadu_ps(z), z23 = _mm_loadu_ps(z + 4);
    const __m128 v[4] = {_mm_unpacklo_ps(a01, z01), _mm_unpackhi_ps(a01, z01), _mm_unpacklo_ps(a23, z23),
                         _mm_unpackhi_ps(a23, z23)};
    __m128d r[4], i[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) r[q] = _mm_cvtps_pd(v[q]), i[q] = _mm_cvtps_pd(_mm_movehl_ps(v[q], v[q]));
    radix4_two<unit>(r, i, sign, table, table);
    __m128 y[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) y[q] = _mm_unpacklo_ps(_mm_cvtpd_ps(r[q]), _mm_cvtpd_ps(i[q]));
    _mm_storeu_ps(a, _mm_movelh_ps(y[0], y[1]));
    _mm_storeu_ps(a + 4, _mm_movelh_ps(y[2], y[3]));
    _mm_storeu_ps(z, _mm_movehl_ps(y[1], y[0]));
    _mm_storeu_ps(z + 4, _mm_movehl_ps(y[3], y[2]));
  }
  if (b < n) {
    // An odd count of butterflies: the last one alone in both lanes.
    float* a = data + 2L * b;
    __m128d r[4], i[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) r[q] = _mm_set1_pd(a[2 * q]), i[q] = _mm_set1_pd(a[2 * q + 1]);
    radix4_two<unit>(r, i, sign, table, table);
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q)
      a[2 * q] = float(_mm_cvtsd_f64(r[q])), a[2 * q + 1] = float(_mm_cvtsd_f64(i[q]));
  }
}

// Interleaved data (im = re + 1, inc 2), radix p of 2 or 4: the butterflies
// of twiddle indices j and j + 1 side by side, real and imaginary parts in separate registers.
// Every value goes through the operations `pass_tabled` applies to it, so
// the results are the same bits. Answers the first j left undone.
template <int p>
int pass_tabled_two(float* data, int n, int span, int sign, const Cplx* table) {
  const int sub = span / p;
  const long step = 2L * sub;
  if constexpr (p == 4)
    if (sub == 1) {
      // Its one twiddle index's twiddles are powers of (1, 0), as built.
      bool unit = true;
      for (int q = 0; q < 4; ++q)
        unit = unit && table[q].re == 1.0 && table[q].im == 0.0 && !std::signbit(table[q].im);
      if (unit)
        last_radix4_two<true>(data, n, sign, table);
      else
        last_radix4_two<false>(data, n, sign, table);
      return 1;
    }
  int j = 0;
  for (; j + 1 < sub; j += 2) {
    const Cplx* t0 = table + p * j;
    const Cplx* t1 = t0 + p;
    TwiddlePair pairs[p];
#pragma GCC unroll 4
    for (int q = 1; q < p; ++q) pairs[q] = TwiddlePair(t0[q], t1[q]);
    for (int b = j; b < n; b += span) {
      float* at = data + 2L * b;
      __m128d r[p], i[p];
#pragma GCC unroll 4
      for (int q = 0; q < p; ++q) load_two(at + q * step, &r[q], &i[q]);
      if constexpr (p == 2) {
        const __m128d r0 = r[0], i0 = i[0];
        r[0] = _mm_add_pd(r0, r[1]), i[0] = _mm_add_pd(i0, i[1]);
        r[1] = _mm_sub_pd(r0, r[1]), i[1] = _mm_sub_pd(i0, i[1]);
        twiddle_unit(&r[0], &i[0]);
        pairs[1].apply(&r[1], &i[1]);
      } else {
        radix4_two(r, i, sign, t0, t1, pairs);
      }
#pragma GCC unroll 4
      for (int q = 0; q < p; ++q) store_two(at + q * step, r[q], i[q]);
    }
  }
  return j;
}

void pass_tabled(float* re, float* im, int inc, int n, int span, int p, int sign, const Cplx* table) {
  const int sub = span / p;
  const long step = long(sub) * inc;
  // sign * i * e = (-sign * e.im, sign * e.re)
  const __m128d rot = _mm_set_pd(double(sign), -double(sign));
  int first = 0;
  if (im == re + 1 && inc == 2)
    first =
        p == 2 ? pass_tabled_two<2>(re, n, span, sign, table) : pass_tabled_two<4>(re, n, span, sign, table);
  for (int j = first; j < sub; ++j) {
    const Cplx* tw = table + p * j;
    for (int b = j; b < n; b += span) {
      const long at = long(b) * inc;
      if (p == 2) {
        const __m128d x0 = load_pair(re, im, at), x1 = load_pair(re, im, at + step);
        store_pair(re, im, at, twiddle(_mm_add_pd(x0, x1), tw[0]));
        store_pair(re, im, at + step, twiddle(_mm_sub_pd(x0, x1), tw[1]));
      } else {
        const __m128d x0 = load_pair(re, im, at), x1 = load_pair(re, im, at + step);
        const __m128d x2 = load_pair(re, im, at + 2 * step), x3 = load_pair(re, im, at + 3 * step);
        const __m128d a = _mm_add_pd(x0, x2), c = _mm_add_pd(x1, x3);
        const __m128d d = _mm_sub_pd(x0, x2), e = _mm_sub_pd(x1, x3);
        const __m128d ie = _mm_mul_pd(_mm_shuffle_pd(e, e, 1), rot);
        store_pair(re, im, at, twiddle(_mm_add_pd(a, c), tw[0]));
        store_pair(re, im, at + step, twiddle(_mm_add_pd(d, ie), tw[1]));
        store_pair(re, im, at + 2 * step, twiddle(_mm_sub_pd(a, c), tw[2]));
        store_pair(re, im, at + 3 * step, twiddle(_mm_sub_pd(d, ie), tw[3]));
      }
    }
  }
}
#endif

// Where the passes left X(k): its mixed-radix digits (first factor least
// significant) reversed.
int position(int k, const int* factors, int m, int n) {
  int pos = 0, span = n;
  for (int i = 0; i < m; ++i) {
    span /= factors[i];
    pos += (k % factors[i]) * span;
    k /= factors[i];
  }
  return pos;
}

// Counts k = 0, 1, 2, ... in mixed radix (first factor least significant)
// and keeps the position of X(k) alongside.
struct ReversedCounter {
  int digit[kMaxFactors] = {}, weight[kMaxFactors];
  const int* factors;
  int m;
  int pos = 0;
  ReversedCounter(const int* f, int count, int n) : factors(f), m(count) {
    for (int i = 0, span = n; i < m; ++i) weight[i] = span /= factors[i];
  }
  void next() {
    for (int i = 0; i < m; ++i) {
      pos += weight[i];
      if (++digit[i] < factors[i]) break;
      pos -= weight[i] * factors[i];
      digit[i] = 0;
    }
  }
};

// Moves the cycle that starts at `start`: slot k takes the value of slot
// source(k).
template <typename Source>
void move_cycle(float* re, float* im, int inc, int start, Source source) {
  long s = long(start) * inc;
  float keepRe = re[s], keepIm = im[s];
  for (int cur = start;;) {
    int next = source(cur);
    long c = long(cur) * inc;
    if (next == start) {
      re[c] = keepRe;
      im[c] = keepIm;
      return;
    }
    long x = long(next) * inc;
    re[c] = re[x];
    im[c] = im[x];
    cur = next;
  }
}

// Puts every value in natural order without a work array of length n. With a
// palindromic factor list the digit reversal is its own inverse, so pairs
// are swapped; otherwise the permutation's cycles are followed, through an
// index table on the stack where the length allows.
void reorder(float* re, float* im, int inc, int n, const int* factors, int m) {
  bool palindrome = true;
  for (int i = 0; i < m / 2; ++i) palindrome = palindrome && factors[i] == factors[m - 1 - i];
  ReversedCounter counter(factors, m, n);
  if (palindrome) {
    for (int k = 0; k < n; ++k, counter.next())
      if (counter.pos > k) move_cycle(re, im, inc, k, [&](int cur) { return cur == k ? counter.pos : k; });
    return;
  }
  if (n <= kPermutationTable) {
    // The top bit marks slots already placed.
    uint16_t source[kPermutationTable];
    for (int k = 0; k < n; ++k, counter.next()) source[k] = uint16_t(counter.pos);
    const uint16_t placed = 0x8000;
    for (int start = 0; start < n; ++start) {
      if (source[start] & placed) continue;
      move_cycle(re, im, inc, start, [&](int cur) {
        int next = source[cur] & ~placed;
        source[cur] |= placed;
        return next;
      });
    }
    return;
  }
  for (int start = 1; start < n; ++start) {
    int t = position(start, factors, m, n);
    while (t > start) t = position(t, factors, m, n);
    if (t < start) continue;  // this cycle was moved from a smaller index
    move_cycle(re, im, inc, start, [&](int cur) { return position(cur, factors, m, n); });
  }
}

// The tables of one length and sign, built on first use and kept for the
// process: every pass's twiddles and the reordering as its cycles.
struct Plan {
  int n, sign;
  const Cplx* twiddles[kMaxFactors];  // of each pass
  const int* cycles;                  // each cycle's slots in order, then -1
};

constexpr int kLongestPlanned = 16384;
TableCache<Plan, 32> g_plans;

Plan* build_plan(int n, int sign, const int* factors, int m) {
  size_t count = 0;
  for (int i = 0, span = n; i < m; span /= factors[i], ++i) count += size_t(span);
  // One block: the record, the twiddles, then the cycles (at most 3 n / 2
  // entries: every moved cycle has two slots or more).
  const size_t bytes = sizeof(Plan) + count * sizeof(Cplx) + (size_t(n) * 3 / 2 + 1) * sizeof(int);
  char* block = new (std::nothrow) char[bytes];
  int* source = new (std::nothrow) int[size_t(n)];
  if (!block || !source) {
    delete[] block;
    delete[] source;
    return nullptr;
  }
  Plan* plan = new (block) Plan;
  plan->n = n, plan->sign = sign;
  Cplx* tw = reinterpret_cast<Cplx*>(block + sizeof(Plan));
  for (int i = 0, span = n; i < m; span /= factors[i], ++i) {
    const int p = factors[i];
    plan->twiddles[i] = tw;
    TwiddleWalk walk(span, sign);
    for (int j = 0; j < span / p; ++j, walk.advance()) {
      Cplx powers[kMaxOddFactor];
      walk.powers(p, powers);
      for (int q = 0; q < p; ++q) *tw++ = powers[q];
    }
  }
  int* cycles = reinterpret_cast<int*>(tw);
  plan->cycles = cycles;
  // Slot k takes the value of slot source[k]; the top bit marks placed slots.
  ReversedCounter counter(factors, m, n);
  for (int k = 0; k < n; ++k, counter.next()) source[k] = counter.pos;
  const int placed = int(1u << 30);
  for (int start = 0; start < n; ++start) {
    if ((source[start] & placed) || source[start] == start) continue;
    for (int cur = start; !(source[cur] & placed);) {
      *cycles++ = cur;
      const int next = source[cur];
      source[cur] |= placed;
      cur = next;
    }
    *cycles++ = -1;
  }
  *cycles = -1;  // an empty cycle ends the list
  delete[] source;
  return plan;
}

// The tables of a length and sign, or null (too long, too many lengths,
// out of memory): the transform then walks its twiddles itself. Two threads
// may build the same tables at once; the first one stored is kept.
const Plan* find_plan(int n, int sign, const int* factors, int m) {
  if (n > kLongestPlanned) return nullptr;
  return g_plans.find([&](const Plan& p) { return p.n == n && p.sign == sign; },
                      [&] { return build_plan(n, sign, factors, m); });
}

// Reordering along the tables' cycles: each slot takes the next one's
// value, the last the first's.
void reorder_cycles(float* re, float* im, int inc, const int* cycles) {
  if (im == re + 1 && inc == 2) {
    // Interleaved: each complex value moves as one 8-byte word.
    auto at = [re](int k) { return re + 2L * k; };
    while (*cycles >= 0) {
      uint64_t keep;
      std::memcpy(&keep, at(cycles[0]), 8);
      for (; cycles[1] >= 0; ++cycles) std::memcpy(at(cycles[0]), at(cycles[1]), 8);
      std::memcpy(at(cycles[0]), &keep, 8);
      cycles += 2;
    }
    return;
  }
  while (*cycles >= 0) {
    const long s = long(*cycles) * inc;
    const float keepRe = re[s], keepIm = im[s];
    for (; cycles[1] >= 0; ++cycles) {
      const long c = long(cycles[0]) * inc, x = long(cycles[1]) * inc;
      re[c] = re[x];
      im[c] = im[x];
    }
    const long c = long(cycles[0]) * inc;
    re[c] = keepRe;
    im[c] = keepIm;
    cycles += 2;
  }
}

void transform_1d(float* re, float* im, int inc, int n, int sign, const int* factors, int m, const Plan* plan) {
  int span = n;
  for (int i = 0; i < m; ++i) {
#if defined(__SSE2__)
    if (plan && (factors[i] == 2 || factors[i] == 4)) {
      pass_tabled(re, im, inc, n, span, factors[i], sign, plan->twiddles[i]);
      span /= factors[i];
      continue;
    }
#endif
    pass(re, im, inc, n, span, factors[i], sign, plan ? plan->twiddles[i] : nullptr);
    span /= factors[i];
  }
  if (plan) reorder_cycles(re, im, inc, plan->cycles);
  else reorder(re, im, inc, n, factors, m);
}

// The engine, with or without the tables.
int transform(float* re, float* im, int nTotal, int n, int nSpan, int signAndStride, bool tables) {
  if (n < 2 || signAndStride == 0 || nSpan < n || nSpan % n != 0 || nTotal < nSpan ||
      nTotal % nSpan != 0)
    return 0;
  int factors[kMaxFactors];
  int m = factorise(n, factors);
  if (m == 0) return 0;
  const int sign = signAndStride > 0 ? 1 : -1;
  const int stride = signAndStride > 0 ? signAndStride : -signAndStride;
  const int inner = nSpan / n;
  const Plan* plan = tables ? find_plan(n, sign, factors, m) : nullptr;
  for (int block = 0; block < nTotal; block += nSpan)
    for (int j = 0; j < inner; ++j) {
      long at = long(block + j) * stride;
      transform_1d(re + at, im + at, stride * inner, n, sign, factors, m, plan);
    }
  return 1;
}

// (sin, cos) of a running angle advanced by a fixed step.
struct Rotor {
  long double c, s, stepC, stepS;
  Rotor(long double start, long double step)
      : c(std::cos(double(start))),
        s(std::sin(double(start))),
        stepC(std::cos(double(step))),
        stepS(std::sin(double(step))) {}
  void advance() {
    long double nc = c * stepC - s * stepS;
    s = c * stepS + s * stepC;
    c = nc;
  }
};

// The split butterfly shared by the real FFT and the odd-frequency DFT: it
// turns the half-length transform's values at a mirrored pair of slots into
// the two wanted spectral values, with (s, c) the pair's angle.
void split_pair(float* first, float* second, double s, double c) {
  double mean = (double(second[0]) + first[0]) / 2, g = second[0] - mean;
  double h = (double(second[1]) + first[1]) / 2;
  double l = s * g + c * h;
  double g2 = c * g - s * h, h2 = h - second[1];
  first[0] = float(mean + l);
  second[0] = float(mean - l);
  first[1] = float(g2 + h2);
  second[1] = float(g2 - h2);
}

// The running angles of the real transforms, by kind and length n.
enum AngleKind { kRealSplit, kOddPre, kOddPost, kMdctPhase };

Rotor rotor_of(AngleKind kind, int n) {
  switch (kind) {
    case kRealSplit: return Rotor(2.0L * kPi / n, 2.0L * kPi / n);
    case kOddPre: return Rotor(0.0L, 2.0L * kPi / n);
    case kOddPost: return Rotor(kPi / n, 2.0L * kPi / n);
    default: {
      const long double phi = (n / 4.0L + 0.5L) * kPi / n;
      return Rotor(phi, 2.0L * phi);
    }
  }
}

// A kind's first n / 2 angles as the rotor gives them (cos, sin), built on
// first use and kept for the process.
struct AngleTable {
  int kind, n;
  const double* cs;
};

TableCache<AngleTable, 32> g_angles;

AngleTable* build_angles(AngleKind kind, int n) {
  const int count = n / 2;
  char* block = new (std::nothrow) char[sizeof(AngleTable) + sizeof(double) * 2 * size_t(count)];
  if (!block) return nullptr;
  AngleTable* t = new (block) AngleTable;
  t->kind = kind, t->n = n;
  double* cs = reinterpret_cast<double*>(block + sizeof(AngleTable));
  t->cs = cs;
  Rotor w = rotor_of(kind, n);
  for (int k = 0; k < count; ++k, w.advance()) cs[2 * k] = double(w.c), cs[2 * k + 1] = double(w.s);
  return t;
}

// The angles of a kind one after another: from the table, or from the
// rotor when there is none (the same values either way).
struct Angles {
  const double* table = nullptr;
  Rotor w{0.0L, 0.0L};
  int k = 0;
  // The rotor's sines and cosines only where there is no table: four calls
  // of the C runtime per transform cost more than the table saves (the
  // Windows runtimes take slow paths for them).
  Angles(AngleKind kind, int n) {
    if (n <= kLongestPlanned)
      if (const AngleTable* t = g_angles.find([&](const AngleTable& a) { return a.kind == kind && a.n == n; },
                                              [&] { return build_angles(kind, n); }))
        table = t->cs;
    if (!table) w = rotor_of(kind, n);
  }
  double c() const { return table ? table[2 * k] : double(w.c); }
  double s() const { return table ? table[2 * k + 1] : double(w.s); }
  void advance() {
    if (table) ++k;
    else w.advance();
  }
};

#if defined(__SSE2__)
// `split_pair` for slots j, j + 1 and their mirrors half - 1 - j,
// half - 2 - j at once, each value through the same operations. Answers
// the first j left undone.
int split_pairs_two(float* block, int half, const double* angles) {
  const __m128d twoD = _mm_set1_pd(2.0);
  int j = 0;
  for (; 2 * (j + 1) < half - 1 && j + 1 < half - 2 - j; j += 2) {
    __m128d fr, fi, sr, si, c, s;
    load_two(block + 2 * j, &fr, &fi);
    load_two(block + 2 * (half - 2 - j), &sr, &si);
    sr = _mm_shuffle_pd(sr, sr, 1), si = _mm_shuffle_pd(si, si, 1);  // mirrors of j, j + 1
    load_angles(angles + 2 * j, &c, &s);
    const __m128d mean = _mm_div_pd(_mm_add_pd(sr, fr), twoD), g = _mm_sub_pd(sr, mean);
    const __m128d h = _mm_div_pd(_mm_add_pd(si, fi), twoD);
    const __m128d l = _mm_add_pd(_mm_mul_pd(s, g), _mm_mul_pd(c, h));
    const __m128d g2 = _mm_sub_pd(_mm_mul_pd(c, g), _mm_mul_pd(s, h)), h2 = _mm_sub_pd(h, si);
    store_two(block + 2 * j, _mm_add_pd(mean, l), _mm_add_pd(g2, h2));
    const __m128d secondR = _mm_sub_pd(mean, l), secondI = _mm_sub_pd(g2, h2);
    store_two(block + 2 * (half - 2 - j), _mm_shuffle_pd(secondR, secondR, 1),
              _mm_shuffle_pd(secondI, secondI, 1));
  }
  return j;
}
#endif

// Multiplies count complex values by exp(-i * angle), the angle advanced
// one step per value.
void rotate_back(float* block, int count, Angles w) {
  int k = 0;
#if defined(__SSE2__)
  // Two values at once from the table, each product and sum as below.
  if (w.table)
    for (; k + 1 < count; k += 2, w.k += 2) {
      __m128d re, im, c, s;
      load_two(block + 2 * k, &re, &im);
      load_angles(w.table + 2 * k, &c, &s);
      store_two(block + 2 * k, _mm_add_pd(_mm_mul_pd(re, c), _mm_mul_pd(im, s)),
                _mm_sub_pd(_mm_mul_pd(im, c), _mm_mul_pd(re, s)));
    }
#endif
  for (; k < count; ++k, w.advance()) {
    double re = block[2 * k], im = block[2 * k + 1];
    double c = w.c(), s = w.s();
    block[2 * k] = float(re * c + im * s);
    block[2 * k + 1] = float(im * c - re * s);
  }
}

}  // namespace

int fft_mixed_radix(float* re, float* im, int nTotal, int n, int nSpan, int signAndStride) {
  return transform(re, im, nTotal, n, nSpan, signAndStride, true);
}

int fft_complex_walked(float* data, int n, int sign) {
  return transform(data, data + 1, n, n, n, 2 * sign, false);
}

int fft_complex(float* data, int n, int sign) {
  return fft_mixed_radix(data, data + 1, n, n, n, 2 * sign);
}

int fft_complex_split(float* re, float* im, int n, int signAndStride) {
  return fft_mixed_radix(re, im, n, n, n, signAndStride);
}

int fft_complex_split_copy(const float* reIn, const float* imIn, float* reOut, float* imOut,
                           int n, int signAndStride) {
  vec_copy(reIn, reOut, n);
  vec_copy(imIn, imOut, n);
  return fft_complex_split(reOut, imOut, n, signAndStride);
}

namespace {

// The real-input transforms take any even length of at least 4 whose half
// the complex engine can transform; the check comes before anything is
// written, so a refused block is left as it was.
bool real_length_ok(const float* block, int n) {
  int factors[kMaxFactors];
  return block && n >= 4 && n % 2 == 0 && factorise(n / 2, factors) != 0;
}

}  // namespace

int fft_real(float* block, int n) {
  if (!real_length_ok(block, n)) return 0;
  const int m = n / 2;
  fft_complex(block, m, -1);
  float* z = block;
  z[0] = z[0] + z[1];
  z[1] = 0.0f;
  Angles w(kRealSplit, n);
  // Slots k and m - k pair up; an odd m leaves no slot unpaired.
  for (int k = 1; 2 * k < m; ++k, w.advance()) split_pair(z + 2 * k, z + 2 * (m - k), w.s(), w.c());
  // The half-length transform leaves the conjugate of X(n/4) in its slot.
  if (m % 2 == 0) z[2 * (m / 2) + 1] = -z[2 * (m / 2) + 1];
  return 1;
}

int dft_odd_frequency(float* block, int n) {
  if (!real_length_ok(block, n)) return 0;
  const int half = n / 2;
  rotate_back(block, half, Angles(kOddPre, n));
  fft_complex(block, half, -1);
  Angles post(kOddPost, n);
  int j = 0;
#if defined(__SSE2__)
  if (post.table) j = split_pairs_two(block, half, post.table);
  post.k = j;
#endif
  for (; 2 * j < half - 1; ++j, post.advance())
    split_pair(block + 2 * j, block + 2 * (half - 1 - j), post.s(), post.c());
  // An odd half leaves the middle slot paired with itself, at the angle
  // pi / 2: its value is the conjugate of what the transform gave.
  if (half % 2) block[half] = -block[half];
  return 1;
}

int dft_mdct_phase(float* block, int n) {
  if (!dft_odd_frequency(block, n)) return 0;
  rotate_back(block, n / 2, Angles(kMdctPhase, n));
  return 1;
}
