// Encoder state shared by the encoder's sources (not part of the interface).
#pragma once

#include <cstddef>
#include <cstdint>

#include "videoenc/venc.h"

namespace venc {

// MSB-first bit writer over a buffer the caller sized for the worst case.
struct BitWriter {
  uint8_t* buf = nullptr;
  size_t cap = 0;
  size_t pos = 0;  // bytes flushed
  uint64_t acc = 0;
  int n = 0;  // bits held in acc (< 32 between calls)
  bool overflow = false;

  void reset(uint8_t* b, size_t c) {
    buf = b;
    cap = c;
    pos = 0;
    acc = 0;
    n = 0;
    overflow = false;
  }
  void put(uint32_t v, int len) {  // len 0..32
    if (!len) return;
    acc = (acc << len) | (uint64_t(v) & ((uint64_t(1) << len) - 1));
    n += len;
    while (n >= 8) {
      n -= 8;
      if (pos < cap) buf[pos++] = uint8_t(acc >> n);
      else overflow = true;
    }
  }
  // next_start_code(): a zero bit, then ones up to the byte boundary.
  void stuff() {
    put(0, 1);
    if (n) put((1u << (8 - n)) - 1, 8 - n);
  }
  size_t bits() const { return pos * 8 + size_t(n); }
};

struct Code {
  uint32_t bits;
  uint8_t len;  // 0: no such code
};

// Encoding tables made from the decoder's generated code lists.
struct CodeTables {
  Code tcoef[2][2][64][32];  // [inter][last][run][level]
  Code escape[2];            // [inter]
  Code mcbpcIntra[8];        // [(mb_type - 3) * 4 + cbpc]
  Code mcbpcInter[20];       // [mb_type * 4 + cbpc]
  Code cbpy[16];             // by the intra pattern
  Code dcSize[2][13];        // [chroma][size]
  Code mvd[65];              // [motion code + 32]
};
const CodeTables& codeTables();

// One coefficient event per code; levels signed.
void putCoefficients(BitWriter& bw, const int16_t* levels, int start, bool inter);
void putDcDiff(BitWriter& bw, int diff, bool chroma);
void putMotionCode(BitWriter& bw, int d, int fcode);

// Forward transform of an 8 x 8 block of differences or pixels (the scale
// the decoder's inverse expects: DC = 8 x mean).
void forwardDct(const int16_t* in, int32_t* out);

struct Plane {
  uint8_t* p = nullptr;
  int stride = 0, w = 0, h = 0;
};
struct Frame {
  Plane y, u, v;
};

// Pixels of repeated edge around the reference luma the motion search reads
// (vectors reach 16 beyond the picture, and half a pixel more).
constexpr int kSearchMargin = 24;
// calmQp before any predicted picture was coded in calm.
constexpr double kCalmUnknown = 62;

// Prediction of a size x size block at half-pel position (x2, y2), the
// picture edge repeated beyond it, as the decoder predicts.
void predictBlock(uint8_t* dst, int dstStride, const Plane& ref, int x2, int y2, int size);

}  // namespace venc

struct VideoEncoderState {
  VencSettings s{};
  int codedW = 0, codedH = 0;
  int mbCols = 0, mbRows = 0, mbCount = 0;
  int fcode = 1;
  int32_t maxFrameBytes = 0;

  venc::Frame cur, recon, ref;  // coded size; the input edge-extended into cur
  venc::Plane searchRef;  // ref's luma inside kSearchMargin of its repeated edge
  uint8_t* searchMemory = nullptr;
  uint8_t* frameMemory = nullptr;
  uint8_t* work = nullptr;  // one picture's bits before they go to the caller

  // Per macroblock of the picture being coded.
  int16_t* mvx = nullptr;  // half-pel
  int16_t* mvy = nullptr;
  uint8_t* intra = nullptr;
  // Dequantised intra DC per block for the neighbours' prediction: luma on a
  // 2 x 2 grid per macroblock, then Cb and Cr one per macroblock.
  int16_t* dcLuma = nullptr;
  int16_t* dcCb = nullptr;
  int16_t* dcCr = nullptr;
  // The analysis of the picture about to be coded, per macroblock: its
  // vector (half-pel) and whether it goes intra in a predicted picture.
  int16_t* planX = nullptr;
  int16_t* planY = nullptr;
  uint8_t* planIntra = nullptr;

  int64_t frames = 0;
  int64_t sinceIntra = 0;
  bool haveTime = false;
  uint32_t lastTime = 0;
  uint32_t baseSecond = 0;  // the second the last picture's time base stands at
  uint32_t originMs = 0;    // time of the first picture; the stream's time 0

  // Rate control. The quantiser and the extra dead zone (beyond what the
  // quantiser gives, for budgets the coarsest quantiser cannot meet) the
  // next picture is coded with.
  int qp = 8;
  int deadZone = 0;
  // Added to a predicted block's DC dead zone where the second is full.
  int dcExtra = 0;
  int lastQp = 0;  // of the last picture not repeated
  // The predicted pictures' quantiser (and half the dead zone) while the
  // buffer held nothing beyond the plan: room to repay what an event costs.
  double calmQp = venc::kCalmUnknown;
  // Bits coded beyond the plan so far (positive: over budget).
  double fullness = 0;
  // Pictures in a row coded while the buffer held borrowed bits.
  int64_t inDebt = 0;
  // The loan ran out (three seconds in debt): none again until a predicted
  // picture is coded in calm.
  bool loanSpent = false;
  bool lastRepeated = false;
  // Pictures since the last repeated one: within two seconds of one, the
  // material is beyond the rate.
  int64_t sinceRepeat = 1 << 30;
  // The last pictures' bits (and whether intra), newest at recentPos - 1:
  // no second of them may hold much beyond its share.
  static constexpr int kRecentMax = 1024;
  int32_t recentBits[kRecentMax] = {};
  uint8_t recentIntra[kRecentMax] = {};
  int recentPos = 0, recentCount = 0;
  // Bits the intra pictures took beyond their share and the interval has
  // not repaid yet, and what each picture repays.
  double intraSurplus = 0, surplusStep = 0;
  // What the intra picture after a flash took beyond a picture's share and
  // the interval after it has not repaid yet, and what each repays.
  double flashDebt = 0, flashStep = 0;
  // Complexity per picture type and unit of activity: bits above the fixed
  // cost, times the quantiser, over the picture's activity; 0 until a
  // picture of the type was coded.
  double complexityI = 0, complexityP = 0;
  // Activity of the picture about to be coded: as an intra picture (its
  // macroblocks' deviation from their mean) and as a predicted one (what
  // is left after the vectors, or the deviation where a macroblock goes
  // intra); the predicted one stays the last predicted picture's while an
  // intra picture is coded.
  double activityI = 0, activityP = 0;
  // The intra activity of the last predicted picture: an intra picture
  // expects its predicted pictures' activity to change with its own.
  double activityIOfP = 0;
  // The intra activity rose by more than a tenth from the last picture
  // (a fade in or a dissolve under way): the next pictures cost more.
  bool rising = false;
  // It fell by more than a twentieth (a fade out under way).
  bool falling = false;
  // The intra activity of the last pictures (newest at activityPos - 1),
  // and whether it rose by more than a fifth over the last
  // half second (a fade in or a dissolve under way, however slow).
  float recentActivity[kRecentMax] = {};
  int activityPos = 0, activityCount = 0;
  bool brightening = false;
  bool lastRisen = false;  // the last picture's intra activity rose
  // Down by as much over half a second, and from the last picture (a fade
  // out under way).
  bool darkening = false;
  bool lastFell = false;
  // The last picture's residual cost more than its intra activity.
  bool lastCostlier = false;
  // The last picture was intra and flat (a white flash, a black one), or
  // flat after such a one: the next one, back to the scene, predicts
  // nothing from it.
  bool lastFlatIntra = false;
  // The intra complexity before the last picture (before a run of flat
  // ones) taught its own: a white picture's DC and headers say nothing of
  // the scene's detail (one took it from 0.69 to 1.31, and the scene's
  // picture after it a dead zone).
  double complexityIOfScene = 0;
  // and the intra activity of the picture before it: the scene is back
  // where the picture after it comes near that (not a cut out of a fade to
  // black, whose still bars keep the cut's plan).
  double activityOfScene = 0;
  // and its predicted activity: a bright picture coded predicted left its
  // own, and the scene's predicted pictures after it were planned at twice
  // their cost and repeated.
  double activityPOfScene = 0;
  // How far (mean luma) the last picture and the one before it stood from
  // the picture before each.
  double stepIn = 0, stepBefore = 0;
  // Pictures since the last picture coded for the scene back after a flash.
  int64_t sinceFlashEnd = 1 << 30;
  // Source luma, every other row and column (sampleW x sampleH): of the last
  // picture, of the last one not repeated (what the next predicts from),
  // and of the one before an abrupt change (brightened pictures, a flash
  // fading back, a fade through black), held until the scene comes back
  // to it or two seconds pass.
  uint8_t* sampleMemory = nullptr;
  uint8_t* lastSource = nullptr;
  uint8_t* refSource = nullptr;
  uint8_t* sceneSource = nullptr;
  int sampleW = 0, sampleH = 0;
  double sourceStep = 0;  // of the last picture from the one before it
  int64_t sceneHeldFor = -1;  // pictures since the change; -1: none held
  int64_t sinceHeldBack = 1 << 30;  // pictures since the scene came back to it
  bool heldNear = false;  // the picture being coded stands near it again
  // The model before the change, the scene's own step then, and the
  // farthest a picture since stood from it.
  double heldComplexityI = 0, heldComplexityP = 0, heldActivityI = 0, heldActivityP = 0, heldFloorI = 0, heldFloorP = 0;
  double heldStep = 0, heldFarthest = 0, heldFullness = 0;
  // Pictures since the event began, and since the last one in it.
  int64_t eventFor = 0, calmFor = 0;
  // What the last intra picture at the interval was coded with (0: none yet).
  int intervalQp = 0, intervalDeadZone = 0;
  // Pictures since the last intra picture coded for a cut the buffer did
  // not hold.
  int64_t sinceCut = 1 << 30;
  // Bits of the picture being coded that neither the quantiser nor the
  // dead zone takes away (macroblock headers and DC where a block carries
  // nothing else: the whole of a fade's dark pictures), and the last coded
  // picture's of each type.
  double floorBits = 0;
  double floorI = 0, floorP = 0;
  // The picture being coded is predicted in a fade whose seconds hold it
  // paced: its blocks' DC rounds to the nearest level (picture.cpp).
  bool fadeDc = false;
};

namespace venc {
struct Analysis {
  double intraCost;      // sum of the macroblocks' deviation
  double predictedCost;  // the residual after the vectors, the deviation and more where intra
};
// Searches every macroblock's vector for a predicted picture (st->plan*)
// and sets st->activityI and, unless intraPicture, st->activityP.
Analysis analysePicture(VideoEncoderState* st, bool intraPicture);
// Codes the picture in st->cur into bw with st->qp and st->deadZone (a
// repeat: every macroblock not coded; a predicted picture by the vectors
// and choices of analysePicture); fills info's counters.
void encodePicture(VideoEncoderState* st, BitWriter& bw, bool intraPicture, bool repeat, uint32_t timeMs,
                   VencFrameInfo* info);
// Copies st->ref's luma into st->searchRef, its edges repeated outwards.
void padSearchReference(VideoEncoderState* st);
// Best vector (half-pel) for macroblock mb against st->searchRef and its SAD,
// a vector's bits weighed at lambda sixteenths of SAD each; zeroSad: the
// zero vector's SAD.
void searchMotion(const VideoEncoderState* st, int mbx, int mby, int predX, int predY, int lambda, int* vx,
                  int* vy, int* sad, int* zeroSad);
}  // namespace venc
