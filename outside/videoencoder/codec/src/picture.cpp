// One picture: the VOP header, then every macroblock coded intra, predicted
// or not coded, reconstructed exactly as the decoder will reconstruct it.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tables.h"
#include "vdec_internal.h"
#include "venc_internal.h"

namespace venc {

namespace {

constexpr uint32_t kVopStart = 0x000001B6;
constexpr int kTimeBits = 10;  // vop_time_increment_resolution 1000

inline int clip2048(int v) { return std::clamp(v, -2048, 2047); }
inline uint8_t clip255(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// H.263 dequantisation, as the decoder does it.
inline int dequant(int level, int qp) {
  const int add = (qp - 1) | 1;
  return clip2048(level > 0 ? 2 * qp * level + add : 2 * qp * level - add);
}

inline int median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Block b of a macroblock: its pixels in a frame and their stride.
uint8_t* blockAt(const Frame& f, int mbx, int mby, int b, int* stride) {
  if (b < 4) {
    *stride = f.y.stride;
    return f.y.p + size_t(16 * mby + 8 * (b >> 1)) * f.y.stride + 16 * mbx + 8 * (b & 1);
  }
  const Plane& p = b == 4 ? f.u : f.v;
  *stride = p.stride;
  return p.p + size_t(8 * mby) * p.stride + 8 * mbx;
}

struct Macroblock {
  int16_t levels[6][64];  // raster order
  int cbp = 0;            // bits 5..0: blocks 0..5 carry levels
};

// Median of the left, above and above-right vectors; candidates outside the
// picture are not valid (one counts as zero, two take the third's value).
void predictVector(const VideoEncoderState* st, int mbx, int mby, int* px, int* py) {
  const int cols = st->mbCols, mb = mby * cols + mbx;
  const bool valid[3] = {mbx > 0, mby > 0, mby > 0 && mbx + 1 < cols};
  const int idx[3] = {mb - 1, mb - cols, mb - cols + 1};
  int vx[3] = {}, vy[3] = {}, n = 0, k = 0;
  for (int i = 0; i < 3; ++i) {
    if (!valid[i]) continue;
    vx[i] = st->mvx[idx[i]];
    vy[i] = st->mvy[idx[i]];
    ++n;
    k = i;
  }
  if (n <= 1) {
    *px = n ? vx[k] : 0;
    *py = n ? vy[k] : 0;
    return;
  }
  *px = median(vx[0], vx[1], vx[2]);
  *py = median(vy[0], vy[1], vy[2]);
}

// The DC a block predicts from, in the decoder's rule: the left or the upper
// neighbour's dequantised DC, whichever gradient is smaller; 1024 for a
// neighbour outside the picture or not intra.
int dcPrediction(const VideoEncoderState* st, int mbx, int mby, int b) {
  const int cols = st->mbCols;
  auto intraAt = [&](int x, int y) { return x >= 0 && y >= 0 && st->intra[y * cols + x]; };
  int fa = 1024, fb = 1024, fc = 1024;
  if (b < 4) {
    const int bx = 2 * mbx + (b & 1), by = 2 * mby + (b >> 1), stride = 2 * cols;
    auto at = [&](int x, int y, int* out) {
      if (x >= 0 && y >= 0 && intraAt(x >> 1, y >> 1)) *out = st->dcLuma[y * stride + x];
    };
    at(bx - 1, by, &fa);
    at(bx - 1, by - 1, &fb);
    at(bx, by - 1, &fc);
  } else {
    const int16_t* plane = b == 4 ? st->dcCb : st->dcCr;
    const int mb = mby * cols + mbx;
    if (intraAt(mbx - 1, mby)) fa = plane[mb - 1];
    if (intraAt(mbx - 1, mby - 1)) fb = plane[mb - cols - 1];
    if (intraAt(mbx, mby - 1)) fc = plane[mb - cols];
  }
  return std::abs(fa - fb) < std::abs(fb - fc) ? fc : fa;
}

int16_t* dcSlot(VideoEncoderState* st, int mbx, int mby, int b) {
  if (b < 4) return &st->dcLuma[(2 * mby + (b >> 1)) * 2 * st->mbCols + 2 * mbx + (b & 1)];
  return &(b == 4 ? st->dcCb : st->dcCr)[mby * st->mbCols + mbx];
}

void codeIntra(VideoEncoderState* st, BitWriter& bw, int mbx, int mby, bool inPredicted) {
  const size_t start = bw.bits();
  const int qp = st->qp;
  const int mb = mby * st->mbCols + mbx;
  st->intra[mb] = 1;
  st->mvx[mb] = st->mvy[mb] = 0;
  Macroblock m;
  int dcDiff[6];
  for (int b = 0; b < 6; ++b) {
    int stride;
    const uint8_t* src = blockAt(st->cur, mbx, mby, b, &stride);
    int16_t pix[64];
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) pix[8 * r + c] = src[r * stride + c];
    int32_t coef[64];
    forwardDct(pix, coef);
    const int scaler = b < 4 ? vdec::kDcScalerLum[qp] : vdec::kDcScalerChrom[qp];
    const int qf0 = std::clamp((coef[0] + scaler / 2) / scaler, 0, 255);
    const int pred = dcPrediction(st, mbx, mby, b);
    dcDiff[b] = qf0 - (pred + scaler / 2) / scaler;
    int16_t* lv = m.levels[b];
    lv[0] = 0;
    bool any = false;
    for (int i = 1; i < 64; ++i) {
      const int a = std::abs(coef[i]) - st->deadZone;
      const int l = a > 0 ? std::min(a / (2 * qp), 2047) : 0;
      lv[i] = int16_t(coef[i] < 0 ? -l : l);
      any |= l != 0;
    }
    if (any) m.cbp |= 32 >> b;
    // Reconstruction.
    int32_t c[64];
    c[0] = clip2048(qf0 * scaler);
    *dcSlot(st, mbx, mby, b) = int16_t(c[0]);
    for (int i = 1; i < 64; ++i) c[i] = lv[i] ? dequant(lv[i], qp) : 0;
    vdec::idctFull(c);
    uint8_t* dst = blockAt(st->recon, mbx, mby, b, &stride);
    for (int r = 0; r < 8; ++r)
      for (int k = 0; k < 8; ++k) dst[r * stride + k] = clip255(c[8 * r + k]);
  }
  const CodeTables& t = codeTables();
  const int cbpc = m.cbp & 3, cbpy = m.cbp >> 2;
  if (inPredicted) {
    bw.put(0, 1);  // coded
    bw.put(t.mcbpcInter[3 * 4 + cbpc].bits, t.mcbpcInter[3 * 4 + cbpc].len);
  } else {
    bw.put(t.mcbpcIntra[cbpc].bits, t.mcbpcIntra[cbpc].len);
  }
  bw.put(0, 1);  // ac_pred_flag
  bw.put(t.cbpy[cbpy].bits, t.cbpy[cbpy].len);
  size_t levelBits = 0;
  for (int b = 0; b < 6; ++b) {
    putDcDiff(bw, dcDiff[b], b >= 4);
    const size_t at = bw.bits();
    if (m.cbp & (32 >> b)) putCoefficients(bw, m.levels[b], 1, false);
    levelBits += bw.bits() - at;
  }
  st->floorBits += double(bw.bits() - start - levelBits);
}

int deviation16(const uint8_t* p, int stride) {
  int sum = 0;
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) sum += p[r * stride + c];
  const int mean = (sum + 128) >> 8;
  int dev = 0;
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) dev += std::abs(p[r * stride + c] - mean);
  return dev;
}

// Returns true when the macroblock was left not coded.
bool codePredicted(VideoEncoderState* st, BitWriter& bw, int mbx, int mby, int vx, int vy) {
  const int qp = st->qp;
  const int mb = mby * st->mbCols + mbx;
  int px, py;
  predictVector(st, mbx, mby, &px, &py);
  // The prediction goes straight into the reconstruction; residuals are
  // added on top of it.
  int stride;
  uint8_t* dst = blockAt(st->recon, mbx, mby, 0, &stride);
  predictBlock(dst, stride, st->ref.y, 32 * mbx + vx, 32 * mby + vy, 16);
  const int cx = (vx >> 1) | (vx & 1), cy = (vy >> 1) | (vy & 1);
  dst = blockAt(st->recon, mbx, mby, 4, &stride);
  predictBlock(dst, stride, st->ref.u, 16 * mbx + cx, 16 * mby + cy, 8);
  dst = blockAt(st->recon, mbx, mby, 5, &stride);
  predictBlock(dst, stride, st->ref.v, 16 * mbx + cx, 16 * mby + cy, 8);
  Macroblock m;
  const int deadZone = qp / 2 + st->deadZone;
  for (int b = 0; b < 6; ++b) {
    int ss, ps;
    const uint8_t* src = blockAt(st->cur, mbx, mby, b, &ss);
    const uint8_t* pred = blockAt(st->recon, mbx, mby, b, &ps);
    int16_t diff[64];
    int energy = 0;
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        diff[8 * r + c] = int16_t(src[r * ss + c] - pred[r * ps + c]);
        energy += std::abs(diff[8 * r + c]);
      }
    int16_t* lv = m.levels[b];
    // Every coefficient is at most a quarter of the differences' sum: below
    // the first level's threshold (2 qp past the dead zone) the block has no
    // level, and the transform is not needed.
    // The DC takes the quantiser's own dead zone only: in a fade it carries
    // the change of brightness, and dropped it left the pictures brighter
    // than their source until the next intra one.
    // Beyond it only where the second cannot hold the picture otherwise
    // (st->dcExtra): a repeat would drop every block's change. In a fade
    // whose seconds hold it (st->fadeDc) it rounds to the nearest level,
    // from one and a half quantisers: at 31 a picture's step of 6 to 9
    // levels fell within the zone and its blocks kept the last picture's
    // brightness (the last predicted picture of a fade out to dark grey at
    // CIF 30/s 224 kbit/s: 370 bytes, 33.6 dB where ffmpeg's held 40.0).
    const int dcZone = (st->fadeDc ? -(qp / 2) : qp / 2) + st->dcExtra;
    if (energy / 4 + 1 < 2 * qp + dcZone) {
      std::memset(lv, 0, sizeof m.levels[b]);
      continue;
    }
    int32_t coef[64];
    forwardDct(diff, coef);
    bool any = false;
    for (int i = 0; i < 64; ++i) {
      const int a = std::abs(coef[i]);
      const int z = i ? deadZone : dcZone;
      const int l = a > z ? std::min((a - z) / (2 * qp), 2047) : 0;
      lv[i] = int16_t(coef[i] < 0 ? -l : l);
      any |= l != 0;
    }
    if (any) m.cbp |= 32 >> b;
  }
  st->intra[mb] = 0;
  if (!m.cbp && !vx && !vy) {
    st->mvx[mb] = st->mvy[mb] = 0;
    bw.put(1, 1);  // not_coded
    return true;
  }
  st->mvx[mb] = int16_t(vx);
  st->mvy[mb] = int16_t(vy);
  const size_t start = bw.bits();
  bool dcOnly = true;
  const CodeTables& t = codeTables();
  const int cbpc = m.cbp & 3, cbpy = 15 - (m.cbp >> 2);
  bw.put(0, 1);
  bw.put(t.mcbpcInter[cbpc].bits, t.mcbpcInter[cbpc].len);
  bw.put(t.cbpy[cbpy].bits, t.cbpy[cbpy].len);
  // Differences wrapped into the f_code range; the decoder wraps the sum back.
  const int range = 64 << (st->fcode - 1), lo = -(range >> 1), hi = (range >> 1) - 1;
  auto wrap = [&](int d) { return d < lo ? d + range : d > hi ? d - range : d; };
  putMotionCode(bw, wrap(vx - px), st->fcode);
  putMotionCode(bw, wrap(vy - py), st->fcode);
  const size_t header = bw.bits() - start;
  for (int b = 0; b < 6; ++b) {
    if (!(m.cbp & (32 >> b))) continue;
    bool ac = false;
    for (int i = 1; i < 64 && !ac; ++i) ac = m.levels[b][i] != 0;
    dcOnly &= !ac;
    const size_t at = bw.bits();
    putCoefficients(bw, m.levels[b], 0, true);
    if (!ac) st->floorBits += double(bw.bits() - at);
    int32_t c[64];
    for (int i = 0; i < 64; ++i) c[i] = m.levels[b][i] ? dequant(m.levels[b][i], qp) : 0;
    vdec::idctFull(c);
    dst = blockAt(st->recon, mbx, mby, b, &stride);
    for (int r = 0; r < 8; ++r)
      for (int k = 0; k < 8; ++k) dst[r * stride + k] = clip255(dst[r * stride + k] + c[8 * r + k]);
  }
  if (dcOnly) st->floorBits += double(header);
  return false;
}

}  // namespace

// What a predicted macroblock's residual costs: its deviation from its own
// mean, and an eighth of the mean's size (a uniform change, as in a fade,
// takes the DC coefficients alone, not a level per pixel).
int residualCost(const VideoEncoderState* st, int mbx, int mby, int vx, int vy) {
  uint8_t pred[256];
  predictBlock(pred, 16, st->ref.y, 32 * mbx + vx, 32 * mby + vy, 16);
  const int stride = st->cur.y.stride;
  const uint8_t* src = st->cur.y.p + size_t(16 * mby) * stride + 16 * mbx;
  int16_t r[256];
  int sum = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) sum += r[16 * y + x] = int16_t(src[y * stride + x] - pred[16 * y + x]);
  const int mean = sum >= 0 ? (sum + 128) >> 8 : -((-sum + 128) >> 8);
  int dev = 0;
  for (int i = 0; i < 256; ++i) dev += std::abs(r[i] - mean);
  return dev + std::abs(sum) / 8;
}

Analysis analysePicture(VideoEncoderState* st, bool intraPicture) {
  // The floors stand for what a flat macroblock still costs (its DC, the
  // not-coded bit), so that a flat picture is not taken as free.
  constexpr int kIntraFloor = 256, kPredictedFloor = 64;
  // A macroblock goes intra in a predicted picture where the residual is
  // clearly costlier than the pixels themselves; coded so, it takes more
  // than it would in an intra picture.
  constexpr int kIntraMargin = 512;
  constexpr int kZeroVectorBits = 8;
  Analysis a{0, 0};
  const int stride = st->cur.y.stride;
  if (!intraPicture) padSearchReference(st);
  // Vectors are weighed by their bits at the last picture's quantiser, and
  // a macroblock keeps the zero vector unless another gains what a coded
  // macroblock's header costs: at the coarse end a zoom's field of noisy
  // vectors took 11 bits a macroblock, most of a predicted picture (CIF 64
  // kbit/s: 550 bytes a picture, now 250). The dead zone is left out of
  // the weight: with it, noise far below its rate found no vector cheaper
  // than intra coding and every picture went intra.
  const int lambda = 16 * st->qp;
  const int zeroBias = kZeroVectorBits * st->qp;
  for (int mby = 0; mby < st->mbRows; ++mby) {
    for (int mbx = 0; mbx < st->mbCols; ++mbx) {
      const int mb = mby * st->mbCols + mbx;
      const int dev = deviation16(st->cur.y.p + size_t(16 * mby) * stride + 16 * mbx, stride);
      a.intraCost += dev + kIntraFloor;
      if (intraPicture) continue;
      // The vectors' prediction reads the neighbours' choices made here,
      // as the coding will.
      int px, py, vx, vy, sad, zeroSad;
      predictVector(st, mbx, mby, &px, &py);
      searchMotion(st, mbx, mby, px, py, lambda, &vx, &vy, &sad, &zeroSad);
      if ((vx || vy) && zeroSad <= sad + zeroBias) {
        vx = vy = 0;
        sad = zeroSad;
      }
      const int residual = sad > kIntraMargin ? residualCost(st, mbx, mby, vx, vy) : sad;
      const bool intra = residual > kIntraMargin && residual > dev + kIntraMargin;
      st->planIntra[mb] = intra ? 1 : 0;
      st->mvx[mb] = st->planX[mb] = int16_t(intra ? 0 : vx);
      st->mvy[mb] = st->planY[mb] = int16_t(intra ? 0 : vy);
      a.predictedCost += intra ? dev + kIntraFloor + kIntraMargin : residual + kPredictedFloor;
    }
  }
  st->activityI = a.intraCost;
  if (!intraPicture) st->activityP = a.predictedCost;
  return a;
}

void encodePicture(VideoEncoderState* st, BitWriter& bw, bool intraPicture, bool repeat, uint32_t timeMs,
                   VencFrameInfo* info) {
  bw.put(kVopStart, 32);
  bw.put(intraPicture ? 0 : 1, 2);
  const uint32_t second = timeMs / 1000;
  for (uint32_t s = st->baseSecond; s < second; ++s) bw.put(1, 1);  // modulo_time_base
  st->baseSecond = second;
  bw.put(0, 1);
  bw.put(1, 1);  // marker
  bw.put(timeMs % 1000, kTimeBits);
  bw.put(1, 1);  // marker
  bw.put(1, 1);  // vop_coded
  if (!intraPicture) bw.put(0, 1);  // vop_rounding_type
  bw.put(0, 3);  // intra_dc_vlc_thr: the DC always through its own codes
  bw.put(uint32_t(st->qp), 5);
  if (!intraPicture) bw.put(uint32_t(st->fcode), 3);

  std::memset(st->intra, 0, size_t(st->mbCount));
  st->floorBits = 0;
  int intraCount = 0, skipped = 0;
  if (repeat) {
    // Every macroblock not coded: the decoder shows the last picture again.
    std::memset(st->mvx, 0, sizeof *st->mvx * size_t(st->mbCount));
    std::memset(st->mvy, 0, sizeof *st->mvy * size_t(st->mbCount));
    for (int i = 0; i < st->mbCount; ++i) bw.put(1, 1);
    const size_t lumaSize = size_t(st->codedW) * st->codedH;
    std::memcpy(st->recon.y.p, st->ref.y.p, lumaSize * 3 / 2);
    skipped = st->mbCount;
  }
  for (int mby = 0; mby < st->mbRows && !repeat; ++mby) {
    for (int mbx = 0; mbx < st->mbCols; ++mbx) {
      const int mb = mby * st->mbCols + mbx;
      // Where the second is full (st->dcExtra) the intra macroblocks of a
      // predicted picture are predicted too: their DC alone overfilled it.
      if (intraPicture || (st->planIntra[mb] && st->dcExtra <= 2 * st->qp)) {
        codeIntra(st, bw, mbx, mby, !intraPicture);
        ++intraCount;
      } else if (codePredicted(st, bw, mbx, mby, st->planX[mb], st->planY[mb])) {
        ++skipped;
      }
    }
  }
  bw.stuff();
  info->intra = intraPicture ? 1 : 0;
  info->quantiser = st->qp;
  info->deadZone = st->deadZone;
  info->intraMacroblocks = intraCount;
  info->skippedMacroblocks = skipped;
}

}  // namespace venc
