// Synthesis filterbank: inverse MDCT through a quarter-length complex FFT,
// windowing and overlap-add for the four window sequences.
#include "mp4aenc/filterbank.h"

#include <cmath>
#include <new>

#include "mp4aenc/fft.h"
#include "mp4aenc/table_cache.h"
#include "sse_pairs.h"

static const double kPi = 3.14159265358979323846;

namespace {

// The rotations of a length: cos and sin of (i + 1/8) pi / M for i < M / 2.
struct Rotations {
  // Length the angles were built for; rotate_pairs finds a table by comparing this with its own M.
  int M;
  double* cs;  // 2 * (M / 2) values, cos then sin of each i, after the record
};

// Shared by every call; find searches it by M and calls build_rotations on a miss.
TableCache<Rotations, 8> g_rotations;

void rotation(int i, int M, double* c, double* s) {
  const double phi = (i + 0.125) * kPi / M;
  *c = std::cos(phi);
  *s = std::sin(phi);
}

// The record and its 2 * (M / 2) angles share one allocation. It returns nullptr on failure, and
// rotate_pairs then computes each angle directly.
Rotations* build_rotations(int M) {
  const int n = M / 2;
  char* block = new (std::nothrow) char[sizeof(Rotations) + sizeof(double) * size_t(2 * n)];
  if (!block) return nullptr;
  Rotations* r = new (block) Rotations;
  r->M = M;
  r->cs = reinterpret_cast<double*>(block + sizeof(Rotations));
  for (int i = 0; i < n; ++i) rotation(i, M, &r->cs[2 * i], &r->cs[2 * i + 1]);
  return r;
}

// Multiplies each of the M / 2 complex values (real part at the even index, imaginary at the odd
// one) by cos + i sin of its angle, in place.
void rotate_pairs(float* x, int M) {
  const Rotations* table =
      g_rotations.find([M](const Rotations& r) { return r.M == M; }, [M] { return build_rotations(M); });
  // The scalar loop resumes where the paired one stopped. It takes an odd last pair, or every pair
  // when there is no SSE2 or no table.
  int i = 0;
#if defined(__SSE2__)
  // Two pairs at once, each product and sum as below.
  if (table)
    for (; i + 1 < M / 2; i += 2) {
      __m128d re, im, c, s;
      load_two(x + 2 * i, &re, &im);
      load_angles(table->cs + 2 * i, &c, &s);
      store_two(x + 2 * i, _mm_sub_pd(_mm_mul_pd(re, c), _mm_mul_pd(im, s)),
                _mm_add_pd(_mm_mul_pd(re, s), _mm_mul_pd(im, c)));
    }
#endif
  for (; i < M / 2; ++i) {
    double c, s;
    if (table) c = table->cs[2 * i], s = table->cs[2 * i + 1];
    else rotation(i, M, &c, &s);
    const double re = x[2 * i], im = x[2 * i + 1];
    x[2 * i] = float(re * c - im * s);
    x[2 * i + 1] = float(re * s + im * c);
  }
}

}  // namespace

// Works in place on M floats read as M / 2 complex values: shuffle, rotate, FFT of length M / 2,
// rotate, then shuffle again, the second shuffle also negating the swapped values. For M = 8, i =
// 0 negates x[0] and x[4] and swaps x[1] with x[7]; i = 1 negates x[2] and x[6] and swaps x[3]
// with x[5]. Each entry is touched once when M is a multiple of 4.
void mdct_twiddle_fft(float* x, int M) {
  for (int i = 0; i < M / 4; ++i) {
    x[2 * i] = -x[2 * i];
    x[M / 2 + 2 * i] = -x[M / 2 + 2 * i];
    const float t = x[2 * i + 1];
    x[2 * i + 1] = x[M - 1 - 2 * i];
    x[M - 1 - 2 * i] = t;
  }
  rotate_pairs(x, M);
  fft_complex(x, M / 2, 1);
  rotate_pairs(x, M);
  for (int i = 0; i < M / 4; ++i) {
    x[2 * i] = -x[2 * i];
    x[M / 2 + 2 * i] = -x[M / 2 + 2 * i];
    const float t = x[2 * i + 1];
    x[2 * i + 1] = -x[M - 1 - 2 * i];
    x[M - 1 - 2 * i] = -t;
  }
}

// Turns N / 2 coefficients into N samples scaled by 2 / N; y caps N at 4096. For N = 8 the output
// is {y2, y3, -y3, -y2, -y1, -y0, -y0, -y1}: the first half is odd about its centre, the second
// half even.
void mdct_block_fft(const float* in, float* out, int N) {
  float y[2048];
  const int M = N / 2;
  for (int i = 0; i < M; ++i) y[i] = float(2.0 / N * in[i]);
  mdct_twiddle_fft(y, M);
  for (int j = 0; j < N / 4; ++j) {
    out[j] = y[N / 4 + j];
    out[N / 2 - 1 - j] = -y[N / 4 + j];
    out[3 * N / 4 + j] = -y[j];
    out[3 * N / 4 - 1 - j] = -y[j];
  }
}

// A holds 2L samples. Its first L start as the saved overlap, the new blocks add or write into it,
// then the first L go out and the last L become the next overlap. t and A cap L at 2048.
void filterbank_window_frame(const float* spectrum, float* output, float* overlap,
                             unsigned windowSequence, int frameLength, int shortLength, int nShort,
                             const float* window) {
  const int L = frameLength, S = shortLength, P = (L - S) / 2;
  float t[4096];
  float A[4096];
  for (int i = 0; i < L; ++i) A[i] = overlap[i];
  if (windowSequence == kEightShort) {
    // Block k covers A[P + kS, P + kS + 2S). Its first half adds and its second half overwrites,
    // which for k = 0 replaces stale data. With L = 1024, S = 128, P = 448 and eight blocks, the
    // last block ends at 1600 = 2L - P.
    for (int k = 0; k < nShort; ++k) {
      mdct_block_fft(spectrum + k * S, t, 2 * S);
      for (int i = 0; i < 2 * S; ++i) t[i] *= window[i];
      float* a = A + P + k * S;
      for (int i = 0; i < S; ++i) a[i] += t[i];
      for (int i = 0; i < S; ++i) a[S + i] = t[S + i];
    }
    for (int i = 2 * L - P; i < 2 * L; ++i) A[i] = 0.0f;
  } else {
    mdct_block_fft(spectrum, t, 2 * L);
    for (int i = 0; i < 2 * L; ++i) t[i] *= window[i];
    // kLongStop leaves the overlap untouched below P, adds only in [P, P + S) and overwrites from
    // there up to L. Every other long sequence adds across the whole first half.
    if (windowSequence == kLongStop) {
      for (int i = P; i < P + S; ++i) A[i] += t[i];
      for (int i = P + S; i < L; ++i) A[i] = t[i];
    } else {
      for (int i = 0; i < L; ++i) A[i] += t[i];
    }
    for (int i = L; i < 2 * L; ++i) A[i] = t[i];
    if (windowSequence == kLongStart)
      for (int i = 2 * L - P; i < 2 * L; ++i) A[i] = 0.0f;
  }
  for (int i = 0; i < L; ++i) output[i] = A[i];
  for (int i = 0; i < L; ++i) overlap[i] = A[L + i];
}
