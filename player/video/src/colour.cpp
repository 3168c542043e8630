#include "video/colour.h"

#include <algorithm>
#include <array>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#include <tmmintrin.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#endif

namespace {

// Row 5 of the matrix_coefficients table of ISO/IEC 13818-2 (16.16 fixed
// point); the palette is computed with it.
constexpr int kCrv = 104597, kCbu = 132201, kCgu = 25675, kCgv = 53279;

int TrailingZeros(uint32_t m) {
  int s = 0;
  while (s < 32 && !(m & (1u << s))) ++s;
  return s;
}

int RunLength(uint32_t m, int shift) {
  int b = 0;
  while (shift + b < 32 && (m & (1u << (shift + b)))) ++b;
  return b;
}

void BuildMaskTable(uint16_t* table, uint32_t mask) {
  const int s = TrailingZeros(mask);
  const int b = std::min(RunLength(mask, s), 8);
  for (int v = 0; v < 256; ++v) {
    table[v] = b == 0 ? 0 : uint16_t(((uint32_t(v) >> (8 - b)) << s) & mask);
  }
}

// Row r of the Y plane and the chroma rows that serve it (one chroma row for
// two luma rows; chroma rows are half the luma row, rounded up).
struct SourceRows {
  const uint8_t* const* planes;
  int yStride, cStride;
  SourceRows(const uint8_t* const p[3], int stride) : planes(p), yStride(stride), cStride((stride + 1) / 2) {}
  const uint8_t* Y(int r) const { return planes[0] + size_t(r) * yStride; }
  const uint8_t* U(int r) const { return planes[1] + size_t(r / 2) * cStride; }
  const uint8_t* V(int r) const { return planes[2] + size_t(r / 2) * cStride; }
};

#ifdef __SSE2__
// Sixteen pixels of a row as the tables give them, in 16-bit lanes: each
// table is a multiply and shift on values offset to stay unsigned, e.g.
// (149 (Y - 16)) >> 7 = ((149 Y + 48) >> 7) - 19, and the clip is the
// saturation of the pack to bytes.
struct Rgb16 { __m128i r, g, b; };  // bytes: 16 pixels each

inline Rgb16 ConvertSixteen(const uint8_t* Y, const uint8_t* U, const uint8_t* V) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Y));
  // The chroma terms once per pixel pair, then spread over both pixels.
  const __m128i u = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(U)), zero);
  const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(V)), zero);
  const __m128i vr = _mm_sub_epi16(_mm_srli_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(204)), 7), _mm_set1_epi16(204));
  const __m128i ub = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(u, u), _mm_srli_epi16(u, 6)), _mm_set1_epi16(258));
  const __m128i ug = _mm_sub_epi16(_mm_srli_epi16(_mm_mullo_epi16(u, _mm_set1_epi16(50)), 7), _mm_set1_epi16(50));
  const __m128i vg = _mm_sub_epi16(_mm_srli_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(104)), 7), _mm_set1_epi16(104));
  const __m128i uv = _mm_add_epi16(vg, ug);
  __m128i out[3][2];
  for (int half = 0; half < 2; ++half) {
    const __m128i y = half ? _mm_unpackhi_epi8(y8, zero) : _mm_unpacklo_epi8(y8, zero);
    const __m128i yp = _mm_sub_epi16(
        _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(y, _mm_set1_epi16(149)), _mm_set1_epi16(48)), 7),
        _mm_set1_epi16(19));
    auto spread = [half](__m128i t) { return half ? _mm_unpackhi_epi16(t, t) : _mm_unpacklo_epi16(t, t); };
    out[0][half] = _mm_add_epi16(yp, spread(vr));
    out[1][half] = _mm_sub_epi16(yp, spread(uv));
    out[2][half] = _mm_add_epi16(yp, spread(ub));
  }
  return {_mm_packus_epi16(out[0][0], out[0][1]), _mm_packus_epi16(out[1][0], out[1][1]),
          _mm_packus_epi16(out[2][0], out[2][1])};
}

// The four registers of 16 pixels as bytes blue, green, red, 0.
inline void Interleave32(const Rgb16& c, __m128i px[4]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bgLo = _mm_unpacklo_epi8(c.b, c.g), bgHi = _mm_unpackhi_epi8(c.b, c.g);
  const __m128i r0Lo = _mm_unpacklo_epi8(c.r, zero), r0Hi = _mm_unpackhi_epi8(c.r, zero);
  px[0] = _mm_unpacklo_epi16(bgLo, r0Lo), px[1] = _mm_unpackhi_epi16(bgLo, r0Lo);
  px[2] = _mm_unpacklo_epi16(bgHi, r0Hi), px[3] = _mm_unpackhi_epi16(bgHi, r0Hi);
}

int Row32(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* d, int w) {
  int c = 0;
  for (; c + 16 <= w; c += 16, d += 64) {
    __m128i px[4];
    Interleave32(ConvertSixteen(Y + c, U + c / 2, V + c / 2), px);
    for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * k), px[k]);
  }
  return c;
}

// Four blue-green-red-0 pixels into the low twelve bytes.
inline __m128i Pack24(__m128i p) {
  const __m128i low32 = _mm_set_epi32(0, -1, 0, -1);
  const __m128i six = _mm_srli_epi64(_mm_set1_epi32(-1), 16);  // 6 bytes of each 64-bit lane
  const __m128i q = _mm_or_si128(_mm_and_si128(p, low32), _mm_srli_epi64(_mm_andnot_si128(low32, p), 8));
  return _mm_or_si128(_mm_and_si128(q, _mm_move_epi64(six)), _mm_srli_si128(_mm_andnot_si128(_mm_move_epi64(six), q), 2));
}

int Row24(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* d, int w) {
  int c = 0;
  for (; c + 16 <= w; c += 16, d += 48) {
    __m128i px[4];
    Interleave32(ConvertSixteen(Y + c, U + c / 2, V + c / 2), px);
    const __m128i q0 = Pack24(px[0]), q1 = Pack24(px[1]), q2 = Pack24(px[2]), q3 = Pack24(px[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(q0, _mm_slli_si128(q1, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_or_si128(_mm_srli_si128(q1, 4), _mm_slli_si128(q2, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), _mm_or_si128(_mm_srli_si128(q2, 8), _mm_slli_si128(q3, 4)));
  }
  return c;
}

// Sixteen pixels of the common 5-6-5 surface: the top bits of each channel
// put in place with byte interleaves, the same as the mask tables give.
inline void Store565(const Rgb16& c, uint8_t* d) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i r = _mm_and_si128(c.r, _mm_set1_epi8(char(0xF8)));
  const __m128i g = _mm_and_si128(c.g, _mm_set1_epi8(char(0xFC)));
  const __m128i b = _mm_and_si128(_mm_srli_epi16(c.b, 3), _mm_set1_epi8(0x1F));
  const __m128i lo = _mm_or_si128(_mm_unpacklo_epi8(b, r), _mm_slli_epi16(_mm_unpacklo_epi8(g, zero), 3));
  const __m128i hi = _mm_or_si128(_mm_unpackhi_epi8(b, r), _mm_slli_epi16(_mm_unpackhi_epi8(g, zero), 3));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), hi);
}

int Row565(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* d, int w) {
  int c = 0;
  for (; c + 16 <= w; c += 16, d += 32) Store565(ConvertSixteen(Y + c, U + c / 2, V + c / 2), d);
  return c;
}

// The 8-bit palette index of sixteen pixels of a row whose Bayer row is
// `dither` (its four values repeated). The level tables are clamped shifts:
// saturating byte arithmetic gives the same levels at both ends.
int Row8(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* d, int w, __m128i dither) {
  const __m128i top4 = _mm_set1_epi8(char(0xF0)), levels = _mm_set1_epi8(0x30);
  const __m128i lowest = _mm_set1_epi8(0x10), highest = _mm_set1_epi8(char(0xE0));
  const __m128i seven = _mm_set1_epi8(0x7F), eight = _mm_set1_epi8(8), forty = _mm_set1_epi8(40);
  const __m128i chromaTop = _mm_set1_epi8(63);
  int c = 0;
  for (; c + 16 <= w; c += 16) {
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Y + c));
    const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(U + c / 2));
    const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(V + c / 2));
    // U >> 1 and V >> 1, each serving its pixel pair.
    const __m128i u = _mm_and_si128(_mm_srli_epi16(_mm_unpacklo_epi8(u8, u8), 1), seven);
    const __m128i v = _mm_and_si128(_mm_srli_epi16(_mm_unpacklo_epi8(v8, v8), 1), seven);
    // LY: (Y + b - 8) >> 4 within 1..14, times 16.
    __m128i ly = _mm_and_si128(_mm_subs_epu8(_mm_adds_epu8(y, dither), eight), top4);
    ly = _mm_min_epu8(_mm_max_epu8(ly, lowest), highest);
    // LU and LV: (k - 40) >> 4 within 0..3, k = (U >> 1) + b below 143.
    const __m128i ku = _mm_and_si128(_mm_min_epu8(_mm_subs_epu8(_mm_add_epi8(u, dither), forty), chromaTop), levels);
    const __m128i kv = _mm_and_si128(_mm_min_epu8(_mm_subs_epu8(_mm_add_epi8(v, dither), forty), chromaTop), levels);
    // The index map is the identity, so the index is the byte written.
    const __m128i index = _mm_or_si128(ly, _mm_or_si128(_mm_srli_epi16(ku, 2), _mm_srli_epi16(kv, 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c), index);
  }
  return c;
}

// Sixteen packed 4-bit bytes from thirty-two grey values: the left pixel's
// top four bits high, the right one's low.
int Pack4(const uint8_t* g, uint8_t* d, int pairs) {
  const __m128i top4 = _mm_set1_epi16(0xF0);
  int i = 0;
  for (; i + 16 <= pairs; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + 2 * i + 16));
    const __m128i pa = _mm_or_si128(_mm_and_si128(a, top4), _mm_srli_epi16(a, 12));
    const __m128i pb = _mm_or_si128(_mm_and_si128(b, top4), _mm_srli_epi16(b, 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(pa, pb));
  }
  return i;
}

#if defined(__x86_64__) || defined(__i386__)
#define VDEC_COLOUR_SSSE3 1
// The 24-bit row with byte shuffles: each 16-byte store gathers its blue,
// green and red bytes from the three channel registers.
using Shuffle24 = std::array<std::array<std::array<int8_t, 16>, 3>, 3>;  // [store][channel][byte]
const Shuffle24& Shuffles24() {
  alignas(16) static const Shuffle24 masks = [] {
    Shuffle24 m{};
    for (int k = 0; k < 3; ++k)
      for (int ch = 0; ch < 3; ++ch)
        for (int j = 0; j < 16; ++j) {
          const int at = 16 * k + j;
          m[k][ch][j] = at % 3 == ch ? int8_t(at / 3) : int8_t(-128);
        }
    return m;
  }();
  return masks;
}

struct Shuffle24Regs {
  __m128i m[3][3];
};

__attribute__((target("ssse3"))) inline Shuffle24Regs LoadShuffles24() {
  const auto& masks = Shuffles24();
  Shuffle24Regs s;
  for (int k = 0; k < 3; ++k)
    for (int ch = 0; ch < 3; ++ch) s.m[k][ch] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks[k][ch].data()));
  return s;
}

// Sixteen pixels' blue, green and red bytes as 48 bytes of BGR.
__attribute__((target("ssse3"))) inline void Store48(const Shuffle24Regs& s, __m128i b, __m128i g, __m128i r,
                                                     uint8_t* d) {
  for (int k = 0; k < 3; ++k) {
    const __m128i out = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, s.m[k][0]), _mm_shuffle_epi8(g, s.m[k][1])),
                                     _mm_shuffle_epi8(r, s.m[k][2]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * k), out);
  }
}

__attribute__((target("ssse3"))) int Row24Ssse3(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* d,
                                                int w) {
  const Shuffle24Regs shuffles = LoadShuffles24();
  int c = 0;
  for (; c + 16 <= w; c += 16, d += 48) {
    const Rgb16 px = ConvertSixteen(Y + c, U + c / 2, V + c / 2);
    Store48(shuffles, px.b, px.g, px.r, d);
  }
  return c;
}

// Thirty-two pixels at once where the processor has AVX2: the same
// arithmetic as ConvertSixteen. The in-lane unpacks pair pixels 0-7 with
// 16-23 and 8-15 with 24-31 on both the luma and the spread chroma side, so
// the packed bytes come out in pixel order.
struct Rgb32 { __m256i r, g, b; };

__attribute__((target("avx2"))) inline Rgb32 ConvertThirtyTwo(const uint8_t* Y, const uint8_t* U, const uint8_t* V) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i y8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Y));
  const __m256i u = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(U)));
  const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(V)));
  const __m256i vr =
      _mm256_sub_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(v, _mm256_set1_epi16(204)), 7), _mm256_set1_epi16(204));
  const __m256i ub =
      _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(u, u), _mm256_srli_epi16(u, 6)), _mm256_set1_epi16(258));
  const __m256i ug =
      _mm256_sub_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(u, _mm256_set1_epi16(50)), 7), _mm256_set1_epi16(50));
  const __m256i vg =
      _mm256_sub_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(v, _mm256_set1_epi16(104)), 7), _mm256_set1_epi16(104));
  const __m256i uv = _mm256_add_epi16(vg, ug);
  __m256i out[3][2];
  for (int half = 0; half < 2; ++half) {
    const __m256i y = half ? _mm256_unpackhi_epi8(y8, zero) : _mm256_unpacklo_epi8(y8, zero);
    const __m256i yp = _mm256_sub_epi16(
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(y, _mm256_set1_epi16(149)), _mm256_set1_epi16(48)), 7),
        _mm256_set1_epi16(19));
    const __m256i cr = half ? _mm256_unpackhi_epi16(vr, vr) : _mm256_unpacklo_epi16(vr, vr);
    const __m256i cg = half ? _mm256_unpackhi_epi16(uv, uv) : _mm256_unpacklo_epi16(uv, uv);
    const __m256i cb = half ? _mm256_unpackhi_epi16(ub, ub) : _mm256_unpacklo_epi16(ub, ub);
    out[0][half] = _mm256_add_epi16(yp, cr);
    out[1][half] = _mm256_sub_epi16(yp, cg);
    out[2][half] = _mm256_add_epi16(yp, cb);
  }
  return {_mm256_packus_epi16(out[0][0], out[0][1]), _mm256_packus_epi16(out[1][0], out[1][1]),
          _mm256_packus_epi16(out[2][0], out[2][1])};
}

__attribute__((target("avx2"))) int Row32Avx2(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* d,
                                              int w) {
  const __m256i zero = _mm256_setzero_si256();
  int c = 0;
  for (; c + 32 <= w; c += 32, d += 128) {
    const Rgb32 x = ConvertThirtyTwo(Y + c, U + c / 2, V + c / 2);
    const __m256i bgLo = _mm256_unpacklo_epi8(x.b, x.g), bgHi = _mm256_unpackhi_epi8(x.b, x.g);
    const __m256i r0Lo = _mm256_unpacklo_epi8(x.r, zero), r0Hi = _mm256_unpackhi_epi8(x.r, zero);
    // Lane 0 holds pixels 0-15, lane 1 pixels 16-31, four to a register.
    const __m256i p0 = _mm256_unpacklo_epi16(bgLo, r0Lo), p1 = _mm256_unpackhi_epi16(bgLo, r0Lo);
    const __m256i p2 = _mm256_unpacklo_epi16(bgHi, r0Hi), p3 = _mm256_unpackhi_epi16(bgHi, r0Hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), _mm256_permute2x128_si256(p2, p3, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 64), _mm256_permute2x128_si256(p0, p1, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 96), _mm256_permute2x128_si256(p2, p3, 0x31));
  }
  return c;
}

__attribute__((target("avx2"))) int Row565Avx2(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* d,
                                               int w) {
  const __m256i zero = _mm256_setzero_si256();
  int c = 0;
  for (; c + 32 <= w; c += 32, d += 64) {
    const Rgb32 x = ConvertThirtyTwo(Y + c, U + c / 2, V + c / 2);
    const __m256i r = _mm256_and_si256(x.r, _mm256_set1_epi8(char(0xF8)));
    const __m256i g = _mm256_and_si256(x.g, _mm256_set1_epi8(char(0xFC)));
    const __m256i b = _mm256_and_si256(_mm256_srli_epi16(x.b, 3), _mm256_set1_epi8(0x1F));
    const __m256i lo = _mm256_or_si256(_mm256_unpacklo_epi8(b, r), _mm256_slli_epi16(_mm256_unpacklo_epi8(g, zero), 3));
    const __m256i hi = _mm256_or_si256(_mm256_unpackhi_epi8(b, r), _mm256_slli_epi16(_mm256_unpackhi_epi8(g, zero), 3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  return c;
}

// The 24-bit row: thirty-two pixels converted at once, stored sixteen at a
// time with the SSSE3 shuffles.
__attribute__((target("avx2"))) int Row24Avx2(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* d,
                                              int w) {
  const Shuffle24Regs shuffles = LoadShuffles24();
  int c = 0;
  for (; c + 32 <= w; c += 32, d += 96) {
    const Rgb32 x = ConvertThirtyTwo(Y + c, U + c / 2, V + c / 2);
    Store48(shuffles, _mm256_castsi256_si128(x.b), _mm256_castsi256_si128(x.g), _mm256_castsi256_si128(x.r), d);
    Store48(shuffles, _mm256_extracti128_si256(x.b, 1), _mm256_extracti128_si256(x.g, 1),
            _mm256_extracti128_si256(x.r, 1), d + 48);
  }
  return c;
}

bool HasAvx2() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return available;
}

bool HasSsse3() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return available;
}
#endif
#endif

}  // namespace

ColorConverter::ColorConverter(const DisplayFormat& dest) : format_(dest) {
  format_.palette = nullptr;
  for (int i = 0; i < 1024; ++i) clip_[i] = uint8_t(std::clamp(i - kClipOffset, 0, 255));
  for (int i = 0; i < 256; ++i) {
    // Arithmetic shifts: the tables round toward minus infinity.
    Ytab_[i] = (149 * (i - 16)) >> 7;
    UBtab_[i] = (258 * (i - 128)) >> 7;
    VRtab_[i] = (204 * (i - 128)) >> 7;
    UGtab_[i] = (50 * (i - 128)) >> 7;
    VGtab_[i] = (104 * (i - 128)) >> 7;
  }
  if (dest.palette == nullptr || dest.paletteSize == 0) return;
  palette_.assign(size_t(dest.paletteSize) * 4, 0);
  // Luma level in the high four bits of the index, U level in bits 2-3 and V
  // level in bits 0-1; entries 0-15 and 240-255 stay black.
  for (uint32_t n = 16; n < 240 && n < dest.paletteSize; ++n) {
    const int L = int(n >> 4);
    const int u = 32 * int((n >> 2) & 3) - 48;
    const int v = 32 * int(n & 3) - 48;
    const int Yp = L * 1220944 - 610472;
    uint8_t* e = &palette_[n * 4];
    e[0] = Clip((Yp + kCrv * v + 0x8000) >> 16);
    e[1] = Clip((Yp - kCgu * u - kCgv * v + 0x8000) >> 16);
    e[2] = Clip((Yp + kCbu * u + 0x8012) >> 16);
    e[3] = 0;
  }
  std::memcpy(dest.palette, palette_.data(), palette_.size());
  format_.palette = palette_.data();
}

bool ColorConverter::Fits(const DisplayFormat& dest, const DisplayFormat& source, int x, int y) {
  if (source.width <= 0 || source.height <= 0 || x < 0 || y < 0) return false;
  return int64_t(x) + source.width <= dest.pitch && int64_t(y) + source.height <= dest.rows;
}

template <class Store, class Fast>
int ColorConverter::ConvertYuvToRgb(const uint8_t* const planes[3], uint8_t* pixels, int x, int y,
                                    const DisplayFormat& dest, const DisplayFormat& source,
                                    int bytesPerPixel, Store store, Fast fast) const {
  if (!IsYuv(source) || !Fits(dest, source, x, y)) return 0;
  const int w = source.width, h = source.height;
  const SourceRows rows(planes, SourceStride(source));
  for (int r = 0; r < h; ++r) {
    const uint8_t *Y = rows.Y(r), *U = rows.U(r), *V = rows.V(r);
    uint8_t* d = pixels + (size_t(y + r) * dest.pitch + x) * bytesPerPixel;
    const int done = plain_ ? 0 : fast(Y, U, V, d, w);
    d += size_t(done) * bytesPerPixel;
    for (int c = done; c < w; c += 2) {
      // One chroma look-up serves the pixel pair.
      const int vr = VRtab_[V[c / 2]], uv = VGtab_[V[c / 2]] + UGtab_[U[c / 2]];
      const int ub = UBtab_[U[c / 2]];
      const int n = std::min(2, w - c);  // an odd width ends with one pixel
      for (int k = 0; k < n; ++k, d += bytesPerPixel) {
        const int Yp = Ytab_[Y[c + k]];
        store(d, Clip(Yp + vr), Clip(Yp - uv), Clip(Yp + ub));
      }
    }
  }
  return 1;
}

// ---------------------------------------------------------------- 24 / 32

namespace {
#ifdef __SSE2__
constexpr auto kRow32 = Row32;
constexpr auto kRow24 = Row24;
#else
constexpr auto kRow32 = [](const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int) { return 0; };
constexpr auto kRow24 = kRow32;
#endif

#ifdef VDEC_COLOUR_SSSE3
// A row in AVX2 steps of 32 pixels, then in SSE2 steps of 16 (`Row` given
// bytes per pixel).
template <int (*Wide)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int),
          int (*Narrow)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int), int Bytes>
int RowAvx2Then(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* d, int w) {
  const int c = Wide(Y, U, V, d, w);
  return c + Narrow(Y + c, U + c / 2, V + c / 2, d + size_t(c) * Bytes, w - c);
}
#endif
}  // namespace

int ColorConverter24::Convert(const uint8_t* const planes[3], uint8_t* pixels, int x, int y,
                              const DisplayFormat& dest, const DisplayFormat& source, uint32_t) {
  if (format_.bitsPerPixel == 32) {
    auto store = [](uint8_t* d, uint8_t r, uint8_t g, uint8_t b) { d[0] = b, d[1] = g, d[2] = r, d[3] = 0; };
#ifdef VDEC_COLOUR_SSSE3
    if (!baseline_ && HasAvx2())
      return ConvertYuvToRgb(planes, pixels, x, y, dest, source, 4, store, RowAvx2Then<Row32Avx2, Row32, 4>);
#endif
    return ConvertYuvToRgb(planes, pixels, x, y, dest, source, 4, store, kRow32);
  }
  auto store = [](uint8_t* d, uint8_t r, uint8_t g, uint8_t b) { d[0] = b, d[1] = g, d[2] = r; };
#ifdef VDEC_COLOUR_SSSE3
  if (!baseline_ && HasAvx2())
    return ConvertYuvToRgb(planes, pixels, x, y, dest, source, 3, store, RowAvx2Then<Row24Avx2, Row24Ssse3, 3>);
  if (!baseline_ && HasSsse3()) return ConvertYuvToRgb(planes, pixels, x, y, dest, source, 3, store, Row24Ssse3);
#endif
  return ConvertYuvToRgb(planes, pixels, x, y, dest, source, 3, store, kRow24);
}

// ---------------------------------------------------------------- 12 / 16

ColorConverter16::ColorConverter16(const DisplayFormat& dest) : ColorConverter(dest) {
  BuildMaskTable(red_, dest.redMask);
  BuildMaskTable(green_, dest.greenMask);
  BuildMaskTable(blue_, dest.blueMask);
  const uint32_t masks[3] = {dest.redMask, dest.greenMask, dest.blueMask};
  for (int k = 0; k < 3; ++k) {
    const int s = TrailingZeros(masks[k]);
    packing_[k] = {8 - std::min(RunLength(masks[k], s), 8), s, uint16_t(masks[k])};
  }
  rgb565_ = dest.redMask == 0xF800 && dest.greenMask == 0x7E0 && dest.blueMask == 0x1F;
}

int ColorConverter16::Convert(const uint8_t* const planes[3], uint8_t* pixels, int x, int y,
                              const DisplayFormat& dest, const DisplayFormat& source, uint32_t) {
  auto fast = [this](const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* d, int w) {
    int c = 0;
#ifdef __SSE2__
    if (rgb565_) {
#ifdef VDEC_COLOUR_SSSE3
      if (!baseline_ && HasAvx2()) return RowAvx2Then<Row565Avx2, Row565, 2>(Y, U, V, d, w);
#endif
      return Row565(Y, U, V, d, w);
    }
    __m128i right[3], left[3], mask[3];
    for (int k = 0; k < 3; ++k) {
      right[k] = _mm_cvtsi32_si128(packing_[k].right), left[k] = _mm_cvtsi32_si128(packing_[k].left);
      mask[k] = _mm_set1_epi16(int16_t(packing_[k].mask));
    }
    const __m128i zero = _mm_setzero_si128();
    for (; c + 16 <= w; c += 16, d += 32) {
      const Rgb16 px = ConvertSixteen(Y + c, U + c / 2, V + c / 2);
      const __m128i channel[3] = {px.r, px.g, px.b};
      for (int half = 0; half < 2; ++half) {
        __m128i p = zero;
        for (int k = 0; k < 3; ++k) {
          const __m128i v = half ? _mm_unpackhi_epi8(channel[k], zero) : _mm_unpacklo_epi8(channel[k], zero);
          p = _mm_or_si128(p, _mm_and_si128(_mm_sll_epi16(_mm_srl_epi16(v, right[k]), left[k]), mask[k]));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * half), p);
      }
    }
#else
    (void)Y, (void)U, (void)V, (void)d, (void)w;
#endif
    return c;
  };
  return ConvertYuvToRgb(
      planes, pixels, x, y, dest, source, 2,
      [this](uint8_t* d, uint8_t r, uint8_t g, uint8_t b) {
        const uint16_t p = Pixel(r, g, b);
        d[0] = uint8_t(p), d[1] = uint8_t(p >> 8);  // the surface's little-endian pixels
      },
      fast);
}

// ---------------------------------------------------------------- 8

namespace {
constexpr uint8_t kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
}

ColorConverter8::ColorConverter8(const DisplayFormat& dest) : ColorConverter(dest) {
  for (int i = -8; i < 264; ++i) LY_[i + 8] = uint8_t(std::clamp(i >> 4, 1, 14) * 16);
  for (int k = 0; k < 144; ++k) {
    const int level = std::clamp((k - 40) >> 4, 0, 3);
    LU_[k] = uint8_t(level * 4);
    LV_[k] = uint8_t(level);
  }
  for (int i = 0; i < 256; ++i) M_[i] = uint8_t(i);
}

int ColorConverter8::Convert(const uint8_t* const planes[3], uint8_t* pixels, int x, int y,
                             const DisplayFormat& dest, const DisplayFormat& source, uint32_t) {
  if (!IsYuv(source) || !Fits(dest, source, x, y)) return 0;
  const int w = source.width, h = source.height;
  const SourceRows rows(planes, SourceStride(source));
  // The dither follows the pixel's position, so pictures whose size is not a
  // multiple of 4 stop at their last row and column instead of running over.
  for (int r = 0; r < h; ++r) {
    const uint8_t *Y = rows.Y(r), *U = rows.U(r), *V = rows.V(r);
    const uint8_t* bayer = kBayer[r & 3];
    uint8_t* d = pixels + size_t(y + r) * dest.pitch + x;
    int c = 0;
#ifdef __SSE2__
    if (!plain_) c = Row8(Y, U, V, d, w, _mm_set1_epi32(int(bayer[0] | bayer[1] << 8 | bayer[2] << 16 | uint32_t(bayer[3]) << 24)));
#endif
    for (; c < w; ++c) {
      const int b = bayer[c & 3];
      const int u = U[c / 2] >> 1, v = V[c / 2] >> 1;
      d[c] = M_[LY_[Y[c] + b] | LU_[u + b] | LV_[v + b]];  // LY_ is offset by 8
    }
  }
  return 1;
}

// ---------------------------------------------------------------- 4

void ColorConverter4::Diffuse(int width, int height) {
  // Serpentine error diffusion over row pairs; positions are taken in the
  // contiguous buffer, so column -1 or `width` is the neighbouring row's end.
  // The buffer has one spare row so that the last pair's reach stays inside.
  uint8_t* G = grey_.data();
  auto add = [&](size_t i, int delta) { G[i] = Clip(G[i] + delta); };
  const size_t W = size_t(width);
  for (int k = 0; k < height - 2; k += 2) {
    const size_t r0 = size_t(k) * W, r1 = r0 + W, r2 = r1 + W;
    for (int x = 1; x <= width - 2; ++x) {
      const int e = G[r0 + x - 1] & 15;
      add(r0 + x, (7 * e) >> 4);
      add(r1 + x - 2, (3 * e) >> 4);
      add(r1 + x - 1, (5 * e) >> 4);
      add(r1 + x, e - ((5 * e) >> 4) - ((3 * e) >> 4) - ((7 * e) >> 4));
    }
    for (int x = width - 2; x >= 1; --x) {
      const int e = G[r1 + x + 1] & 15;
      add(r1 + x, (7 * e) >> 4);
      add(r2 + x + 2, (3 * e) >> 4);
      add(r2 + x + 1, (5 * e) >> 4);
      add(r2 + x, e - ((5 * e) >> 4) - ((3 * e) >> 4) - ((7 * e) >> 4));
    }
  }
}

namespace {
// The low nibble after a pixel of low nibble n takes the error e (its left
// or right neighbour's low nibble), where no carry can saturate: one pixel,
// and two pixels n1, n2 in a row.
struct NibbleSteps {
  uint8_t one[16][16];
  uint8_t two[16][256];
};

const NibbleSteps& Steps() {
  static const NibbleSteps steps = [] {
    NibbleSteps t{};
    for (int e = 0; e < 16; ++e)
      for (int n = 0; n < 16; ++n) t.one[e][n] = uint8_t((n + ((7 * e) >> 4)) & 15);
    for (int e = 0; e < 16; ++e)
      for (int n = 0; n < 256; ++n) t.two[e][n] = t.one[t.one[e][n >> 4]][n & 15];
    return t;
  }();
  return steps;
}
}  // namespace

// The same diffusion, faster: every addition is non-negative and the clip
// only caps at 255, so a pixel's additions can be summed before one cap in
// any order. Only the chain through each row's low four bits is serial; the
// spill into the next row is summed per pixel from the row's errors after it.
void ColorConverter4::DiffuseFast(int width, int height) {
  if (width < 3) return;  // no pixel of a row has two neighbours
  uint8_t* G = grey_.data();
  const size_t W = size_t(width);
  errors_.assign(W + 2, 0);
  uint8_t* E = errors_.data() + 1;  // E[x]: the error diffused from column x; 0 beyond the row
  // The chain over row[x], row[x + step], ... up to `end` (not included).
  auto chain = [&](uint8_t* row, int x, int step, int end) {
    if (*std::max_element(row, row + width) >= 250) {
      // A pixel may reach 255 (a step adds at most 6): one pixel at a time.
      int prev = row[x - step];
      for (; x != end; x += step) {
        const int e = prev & 15;
        E[x] = uint8_t(e);
        int v = row[x] + ((7 * e) >> 4);
        if (v > 255) v = 255;
        row[x] = uint8_t(v), prev = v;
      }
      return;
    }
    // Nothing reaches 255, so the next error is the low nibble of the pixel
    // plus what the error before adds: the chain takes two pixels per look-up,
    // and the values follow from the errors.
    const NibbleSteps& next = Steps();
    const int first = x;
    int e = row[x - step] & 15;
    for (; x != end && x + step != end; x += 2 * step) {
      const int n1 = row[x] & 15, n2 = row[x + step] & 15;
      E[x] = uint8_t(e);
      E[x + step] = next.one[e][n1];
      e = next.two[e][n1 << 4 | n2];
    }
    if (x != end) E[x] = uint8_t(e);
    const int lo = std::min(first, end - step), hi = std::max(first, end - step);
    for (int i = lo; i <= hi; ++i) row[i] = uint8_t(row[i] + ((7 * E[i]) >> 4));
  };
  auto spill = [](int e3, int e5, int e) {  // the parts of three errors one pixel receives
    return ((3 * e3) >> 4) + ((5 * e5) >> 4) + e - ((5 * e) >> 4) - ((3 * e) >> 4) - ((7 * e) >> 4);
  };
  for (int k = 0; k < height - 2; k += 2) {
    uint8_t* r0 = G + size_t(k) * W;
    uint8_t* r1 = r0 + W;
    uint8_t* r2 = r1 + W;
    // Left to right over row k; its errors reach row k + 1 at x - 2 .. x
    // (x - 2 = -1 is row k's own last pixel).
    chain(r0, 1, 1, width - 1);
    for (int j = -1; j <= width - 2; ++j) {
      const int v = r1[j] + spill(E[j + 2], E[j + 1], E[j]);
      r1[j] = uint8_t(v > 255 ? 255 : v);
    }
    // Right to left over row k + 1; its errors reach row k + 2 at x .. x + 2
    // (x + 2 = width is the first pixel of the row after).
    chain(r1, width - 2, -1, 0);
    for (int j = 1; j <= width; ++j) {
      const int v = r2[j] + spill(E[j - 2], E[j - 1], E[j]);
      r2[j] = uint8_t(v > 255 ? 255 : v);
    }
  }
}

int ColorConverter4::Convert(const uint8_t* const planes[3], uint8_t* pixels, int x, int y,
                             const DisplayFormat& dest, const DisplayFormat& source,
                             uint32_t mode) {
  // Grey only: the Y plane is all that is read, whatever the source kind.
  if (!Fits(dest, source, x, y)) return 0;
  const int w = source.width, h = source.height;
  const int yStride = SourceStride(source);
  grey_.assign(size_t(w) * (h + 1), 0);
  for (int r = 0; r < h; ++r) std::memcpy(&grey_[size_t(r) * w], planes[0] + size_t(r) * yStride, w);
  if (plain_) {
    Diffuse(w, h);
  } else {
    DiffuseFast(w, h);
  }
  const uint8_t* G = grey_.data();
  if (mode & kConvertModePacked4) {
    // Two pixels per byte, the left one in the high nibble. Each surface row
    // starts on its own byte (an odd pitch ends in a spare nibble), and a
    // nibble that shares its byte with a pixel outside the picture keeps the
    // other pixel.
    const size_t rowBytes = (size_t(dest.pitch) + 1) / 2;
    for (int r = 0; r < h; ++r) {
      const uint8_t* g = G + size_t(r) * w;
      uint8_t* d = pixels + size_t(y + r) * rowBytes + size_t(x) / 2;
      int c = 0;
      if (x & 1) *d = uint8_t((*d & 0xF0) | (g[c++] >> 4)), ++d;
#ifdef __SSE2__
      if (!plain_) {
        const int pairs = Pack4(g + c, d, (w - c) / 2);
        c += 2 * pairs, d += pairs;
      }
#endif
      for (; c + 1 < w; c += 2) *d++ = uint8_t((g[c] & 0xF0) | (g[c + 1] >> 4));
      if (c < w) *d = uint8_t((g[c] & 0xF0) | (*d & 0x0F));
    }
  } else {
    for (int r = 0; r < h; ++r) {
      const uint8_t* g = G + size_t(r) * w;
      uint8_t* d = pixels + size_t(y + r) * dest.pitch + x;
      for (int c = 0; c < w; ++c) d[c] = uint8_t((255 - g[c]) >> 4);
    }
  }
  return 1;
}

// ---------------------------------------------------------------- holder

void ColorConverter::ConvertAlternate(const uint8_t* const[3], uint8_t*, int, int, const DisplayFormat&,
                                      const DisplayFormat&, uint32_t) {}

int ColorConverterHolder::Select(const DisplayFormat& dest) {
  converter_.reset();
  switch (dest.bitsPerPixel) {
    case 4: converter_ = std::make_unique<ColorConverter4>(dest); break;
    case 8: converter_ = std::make_unique<ColorConverter8>(dest); break;
    case 12: converter_ = std::make_unique<ColorConverter12>(dest); break;
    case 16: converter_ = std::make_unique<ColorConverter16>(dest); break;
    case 24: converter_ = std::make_unique<ColorConverter24>(dest); break;
    case 32: converter_ = std::make_unique<ColorConverter32>(dest); break;
    default: return 0;
  }
  return 1;
}

int ColorConverterHolder::Convert(const uint8_t* const planes[3], uint8_t* pixels, int x, int y,
                                  const DisplayFormat& dest, const DisplayFormat& source,
                                  uint32_t mode) {
  if (!converter_) return 0;
  return converter_->Convert(planes, pixels, x, y, dest, source, mode);
}
