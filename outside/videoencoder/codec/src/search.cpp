// Motion search: whole-pel (a diamond walk, or every position of the range)
// then the eight half-pel neighbours, on the luma SAD plus the vector's
// distance from its prediction and its bits at the caller's weight.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "motion.h"
#include "venc_internal.h"

namespace venc {

namespace {

// About the bits of one vector component's difference (half-pel, f_code 1).
inline int vectorBits(int d) {
  int a = std::abs(d), n = 1;
  if (!a) return 1;
  while (a > 1) a >>= 1, n += 2;
  return n + 2;
}

inline int sad16(const uint8_t* a, int sa, const uint8_t* b, int sb, int limit) {
  int s = 0;
  for (int r = 0; r < 16; ++r, a += sa, b += sb) {
    for (int c = 0; c < 16; ++c) s += std::abs(a[c] - b[c]);
    if (s >= limit) return s;  // no better than the best so far
  }
  return s;
}

struct Searcher {
  const VideoEncoderState* st;
  const uint8_t* cur;
  int stride;
  int x0, y0;           // macroblock position in pixels
  int minX, maxX, minY, maxY;  // whole-pel vector range
  int predX, predY;     // half-pel
  int lambda;           // SAD per bit of the vector, in sixteenths
  int bestX = 0, bestY = 0, bestCost = INT_MAX, bestSad = INT_MAX;

  int vectorCost(int hx, int hy) const {
    return 2 * (std::abs(hx - predX) + std::abs(hy - predY)) +
           (lambda * (vectorBits(hx - predX) + vectorBits(hy - predY)) >> 4);
  }

  // SAD against the reference at half-pel (x2, y2); the search reference's
  // margin holds every position the vector range reaches.
  int sadAt(int x2, int y2, int limit) const {
    const Plane& ref = st->searchRef;
    const uint8_t* r = ref.p + ptrdiff_t(y2 >> 1) * ref.stride + (x2 >> 1);
    if (!(x2 & 1) && !(y2 & 1)) return sad16(cur, stride, r, ref.stride, limit);
    uint8_t pred[256];
    vdec::interpolate(pred, 16, r, ref.stride, 16, (x2 & 1) | ((y2 & 1) << 1), 0);
    return sad16(cur, stride, pred, 16, limit);
  }

  void tryHalf(int hx, int hy) {
    if (hx < 2 * minX - 1 || hx > 2 * maxX + 1 || hy < 2 * minY - 1 || hy > 2 * maxY + 1) return;
    const int vc = vectorCost(hx, hy);
    if (vc >= bestCost) return;
    const int s = sadAt(2 * x0 + hx, 2 * y0 + hy, bestCost - vc);
    if (s + vc < bestCost) {
      bestCost = s + vc;
      bestSad = s;
      bestX = hx;
      bestY = hy;
    }
  }
  void tryWhole(int fx, int fy) {
    if (fx < minX || fx > maxX || fy < minY || fy > maxY) return;
    tryHalf(2 * fx, 2 * fy);
  }
};

}  // namespace

void predictBlock(uint8_t* dst, int dstStride, const Plane& ref, int x2, int y2, int size) {
  const int ix = x2 >> 1, iy = y2 >> 1;
  const int hx = x2 & 1, hy = y2 & 1;
  if (ix >= 0 && iy >= 0 && ix + size + hx <= ref.w && iy + size + hy <= ref.h) {
    vdec::interpolate(dst, dstStride, ref.p + size_t(iy) * ref.stride + ix, ref.stride, size,
                      hx | (hy << 1), 0);
    return;
  }
  uint8_t patch[17 * 17];
  for (int r = 0; r <= size; ++r) {
    const uint8_t* row = ref.p + size_t(std::clamp(iy + r, 0, ref.h - 1)) * ref.stride;
    for (int c = 0; c <= size; ++c) patch[r * (size + 1) + c] = row[std::clamp(ix + c, 0, ref.w - 1)];
  }
  vdec::interpolate(dst, dstStride, patch, size + 1, size, hx | (hy << 1), 0);
}

void padSearchReference(VideoEncoderState* st) {
  const Plane& src = st->ref.y;
  const Plane& dst = st->searchRef;
  constexpr int m = kSearchMargin;
  for (int r = -m; r < src.h + m; ++r) {
    const uint8_t* s = src.p + size_t(std::clamp(r, 0, src.h - 1)) * src.stride;
    uint8_t* d = dst.p + ptrdiff_t(r) * dst.stride;
    std::memset(d - m, s[0], m);
    std::memcpy(d, s, size_t(src.w));
    std::memset(d + src.w, s[src.w - 1], m);
  }
}

void searchMotion(const VideoEncoderState* st, int mbx, int mby, int predX, int predY, int lambda, int* vx,
                  int* vy, int* sad, int* zeroSad) {
  Searcher s;
  s.st = st;
  s.lambda = lambda;
  s.stride = st->cur.y.stride;
  s.x0 = 16 * mbx;
  s.y0 = 16 * mby;
  s.cur = st->cur.y.p + size_t(s.y0) * s.stride + s.x0;
  // Whole-pel vectors may reach a macroblock beyond the picture's edge (a
  // pan brings new content in there), and with a half-pel step either way
  // stay inside the f_code range.
  const int range = std::min(st->s.searchRange, (16 << (st->fcode - 1)) - 1);
  s.minX = std::max(-range, -s.x0 - 16);
  s.maxX = std::min(range, st->codedW - s.x0);
  s.minY = std::max(-range, -s.y0 - 16);
  s.maxY = std::min(range, st->codedH - s.y0);
  s.predX = predX;
  s.predY = predY;

  s.tryWhole(0, 0);
  *zeroSad = s.bestSad;
  s.tryWhole(predX >> 1, predY >> 1);
  if (st->s.fullSearch) {
    for (int fy = s.minY; fy <= s.maxY; ++fy)
      for (int fx = s.minX; fx <= s.maxX; ++fx) s.tryWhole(fx, fy);
  } else {
    // Large diamond until its centre holds, then one small diamond.
    static const int kLarge[8][2] = {{0, -2}, {1, -1}, {2, 0}, {1, 1}, {0, 2}, {-1, 1}, {-2, 0}, {-1, -1}};
    for (int step = 0; step < 32; ++step) {
      const int cx = s.bestX >> 1, cy = s.bestY >> 1;
      for (const auto& d : kLarge) s.tryWhole(cx + d[0], cy + d[1]);
      if ((s.bestX >> 1) == cx && (s.bestY >> 1) == cy) break;
    }
    const int cx = s.bestX >> 1, cy = s.bestY >> 1;
    s.tryWhole(cx + 1, cy);
    s.tryWhole(cx - 1, cy);
    s.tryWhole(cx, cy + 1);
    s.tryWhole(cx, cy - 1);
  }

  // Half-pel neighbours of the best whole-pel vector.
  const int cx = s.bestX, cy = s.bestY;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dx || dy) s.tryHalf(cx + dx, cy + dy);
  *vx = s.bestX;
  *vy = s.bestY;
  *sad = s.bestSad;
}

}  // namespace venc
