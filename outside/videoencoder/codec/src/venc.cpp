// Interface: creation, configuration headers, pictures, rate control.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "venc_internal.h"

using venc::BitWriter;

namespace {

void fail(VideoEncoder* enc, VencError e) { enc->error = e; }

// Input at display size into the coded-size frame, the last column and row
// repeated into the padding so that the edge blocks code cheaply.
void loadPicture(VideoEncoderState* st, const VencPicture* in) {
  const int w = st->s.width, h = st->s.height;
  auto copy = [](const venc::Plane& dst, const uint8_t* src, int stride, int w, int h) {
    for (int r = 0; r < dst.h; ++r) {
      const uint8_t* s = src + size_t(std::min(r, h - 1)) * stride;
      uint8_t* d = dst.p + size_t(r) * dst.stride;
      std::memcpy(d, s, size_t(w));
      std::memset(d + w, s[w - 1], size_t(dst.w - w));
    }
  };
  copy(st->cur.y, in->y, in->strideY, w, h);
  copy(st->cur.u, in->u, in->strideC, w / 2, h / 2);
  copy(st->cur.v, in->v, in->strideC, w / 2, h / 2);
}

// Rate control. A picture of complexity c coded with quantiser q takes
// about c / q bits beyond its fixed cost (header, one bit per macroblock).
// The quantiser is the one at which the pictures of the window ahead (an
// intra interval, or two seconds) fit their share of the bit rate, less what
// the virtual buffer holds beyond the plan, repaid over the buffer's length
// or three windows, whichever is longer. A picture far over its plan is
// coded again with what it taught the model.
// Past 31 an extra dead zone drops the smaller levels: the bits go down
// with the effective quantiser (31 + half the dead zone) to the power 0.7
// (measured on moving test patterns). A predicted picture that would not
// fit even so, while the buffer is over its plan, repeats the last one.
constexpr int kMaxQuantiser = 31;
constexpr int kMaxDeadZone = 2 * 93;  // an effective quantiser of 124
// Past any AC level of 8-bit pictures (the transform is orthonormal): an
// intra picture at this zone is its DC alone.
constexpr int kMaxIntraDeadZone = 2 * 1024;
constexpr double kDeadZonePower = 0.7;
// The least share of a picture's bits at quantiser 31 the widest dead
// zone must save for one to be used.
constexpr double kDeadZoneWorth = 0.25;
// Intra pictures take four fifths of the predicted ones' quantiser: the
// pictures up to the next one predict from them (+0.3 dB on the moving
// pattern at 64 and at 18.29 kbit/s, the same elsewhere).
constexpr double kIntraScale = 0.8;

// A picture far over its plan is coded again, more coarsely, up to this
// many times: after a cut to costlier content the model learns the new
// scene from each try (bits fall slower than 1 / quantiser on fine detail).
constexpr int kRetries = 3;
// The widest extra DC dead zone of a predicted picture, in quantisers
// (from half a quantiser, doubled until a repeat).
constexpr int kDcWidest = 8;

// After a cut the predicted pictures are taken at this fraction of the new
// intra picture's complexity until one is coded (on a cut to a panning
// carpet a quarter left its intra picture at 15 dB, an eighth at 22.5, a
// sixteenth took more bits for no gain).
constexpr double kScenePredicted = 8;

struct RatePlan {
  int qp, deadZone;
  bool repeat;
  double bits;  // expected
  // A repeat's picture as coded at the coarsest, and the bits under which
  // it would be coded after all.
  double coded = 0, fits = 0;
};

// A repeat: the header and one bit per macroblock.
double repeatBits(const VideoEncoderState* st) { return 64.0 + st->mbCount; }

double allowance(const VideoEncoderState* st);

// What a picture of the type takes whatever its quantiser and dead zone:
// its headers, and what the last one's floor was (the DC and headers of
// blocks that carry nothing else; a dark intra picture in a fade at CIF
// is 1.1 KB of them, which the model took for detail and so learnt an
// intra picture seven times as costly as it was). A predicted picture's
// only where the rate leaves room (below, the allowance): at a rate the
// content barely reaches, its floor comes and goes with the dead zone.
double fixedBits(const VideoEncoderState* st, bool intra) {
  if (intra) return 64.0 + std::max(st->floorI, double(st->mbCount));
  return 64.0 + st->mbCount + (allowance(st) > 0 ? st->floorP : 0);
}

// What the complexity is divided by to give a picture's bits.
double divisor(int qp, int deadZone) {
  if (!deadZone) return qp;
  return kMaxQuantiser * std::pow((kMaxQuantiser + deadZone / 2.0) / kMaxQuantiser, kDeadZonePower);
}

// An intra picture's predicted pictures are not searched yet: after a cut
// to costlier content they cost more in the same measure as it does.
double predictedActivity(const VideoEncoderState* st, bool intra) {
  return intra && st->activityIOfP > 0 ? st->activityP * st->activityI / st->activityIOfP : st->activityP;
}

// What a predicted picture may borrow beyond the plan before it repeats the
// last one: two seconds of the rate, where the predicted pictures were
// coded at quantiser 20 or finer while the buffer held nothing beyond the
// plan (there is room to repay it after a fade or a dissolve, whose
// pictures cost twice the rate even at the coarsest coding); none where
// they were coarser (a rate below what the content needs could not repay
// it). The loan is whole for two seconds in debt and gone after three:
// material that stays costlier than the rate repays it by repeats
// (one-pixel noise after calm seconds once ran the stream at twice its
// rate on a loan held for good), and it comes back only once a predicted
// picture is coded in calm again (at QCIF 25/s 128 kbit/s the noise took
// the loan anew each time the repeats had repaid it: 133.9 kbit/s over
// the file). The borrowed part is repaid over eight windows.
constexpr double kBorrowSeconds = 2, kCalmQuantiser = 20, kBorrowWindows = 8;

double allowance(const VideoEncoderState* st) {
  if (st->calmQp > kCalmQuantiser || st->loanSpent) return 0;
  const double age = st->inDebt / double(st->s.frameRate);
  return kBorrowSeconds * st->s.bitRate * std::clamp(3 - age, 0.0, 1.0);
}

// No second of pictures holds more than this share of a second's rate
// beyond what its largest intra picture takes over a picture's share
// (callers size files and bandwidth by the rate); not where the rate may
// vary over seconds (the download mode's buffer).
constexpr double kWindowShare = 1.5;

bool windowed(const VideoEncoderState* st) { return st->s.bitRate > 0 && st->s.bufferMs <= 1000; }

// Whether the next picture, of bits, keeps the second that ends with it
// within its share; paced, also every second it starts to fill where each
// picture after it takes as much (what a fade's picture may spend on its
// brightness without leaving the pictures after it short).
bool fitsWindow(const VideoEncoderState* st, double bits, bool intra, bool paced = false) {
  if (!windowed(st)) return true;
  const double perFrame = st->s.bitRate / double(st->s.frameRate);
  const int span = std::clamp(int(std::lround(st->s.frameRate)), 1, VideoEncoderState::kRecentMax);
  const double share = kWindowShare * st->s.bitRate * span / st->s.frameRate;
  // The windows ending with this picture (known: the span - 1 before it)
  // and, paced, those ending k pictures later (the span - 1 - k before).
  double sum = 0, largestIntra = intra ? bits : 0;
  double known[VideoEncoderState::kRecentMax], largest[VideoEncoderState::kRecentMax];
  known[0] = 0;
  largest[0] = largestIntra;
  for (int i = 1; i < span; ++i) {
    if (i <= st->recentCount) {
      const int at = (st->recentPos - i + VideoEncoderState::kRecentMax) % VideoEncoderState::kRecentMax;
      sum += st->recentBits[at];
      if (st->recentIntra[at]) largestIntra = std::max(largestIntra, double(st->recentBits[at]));
    }
    known[i] = sum;
    largest[i] = largestIntra;
  }
  for (int k = 0; k < (paced ? span : 1); ++k) {
    const int j = span - 1 - k;
    if (known[j] + (k + 1) * bits > share + std::max(largest[j] - perFrame, 0.0)) return false;
  }
  return true;
}

// Whether the buffer holds an intra picture of bits beyond the interval's
// (a cut, a flash's end, a fade's dark pictures: lend, what may be
// borrowed for it) or one the interval asks for (lend 0). Where the
// predicted pictures repeat (material beyond the rate), the buffer first
// drains to the plan: each intra picture then comes when its bits are
// paid, and the stream keeps its rate.
double perFrameOf(const VideoEncoderState* st) { return st->s.bitRate / double(st->s.frameRate); }

// What a run of pictures the buffer does not plan for (chosen intra ones
// without a loan, predicted ones beyond the rate) may take beyond the plan.
double halfBuffer(const VideoEncoderState* st) { return st->s.bitRate * st->s.bufferMs / 2000.0; }

double bufferBits(const VideoEncoderState* st) { return st->s.bitRate * st->s.bufferMs / 1000.0; }

// Pictures of the intra interval, or two seconds' where there is none.
double intervalPictures(const VideoEncoderState* st) {
  return st->s.intraInterval > 0 ? st->s.intraInterval : std::max(std::round(2.0 * st->s.frameRate), 1.0);
}

bool bufferTakes(const VideoEncoderState* st, double bits, double lend) {
  if (st->s.bitRate <= 0) return true;
  const double buffer = st->s.bitRate * st->s.bufferMs / 1000.0;
  return st->fullness + bits - perFrameOf(st) <= buffer + lend && fitsWindow(st, bits, true);
}

bool bufferHolds(const VideoEncoderState* st, double bits, double lend) {
  if (st->s.bitRate > 0 && st->lastRepeated && st->fullness - lend > perFrameOf(st)) return false;
  return bufferTakes(st, bits, lend);
}

// Material beyond the rate: a picture repeated within two seconds.
bool beyondRate(const VideoEncoderState* st) { return st->sinceRepeat < 2 * st->s.frameRate; }

// A fade in or out is under way (over half a second, still going on).
bool fading(const VideoEncoderState* st) { return st->brightening || st->darkening; }

// In a fade in (the intra activity rising by more than a tenth a
// picture) a predicted picture whose residual is more than half its intra
// activity is coded intra, where that fits without a dead zone: the light
// the fade adds to the detail each picture falls within the predicted
// blocks' quantiser, so the detail lags its source more picture after
// picture (CIF 104 kbit/s, a fade of 1.7 s: pictures 5 to 9 predicted at
// quantiser 27 to 31 stood at 33 to 36 dB, the intra ones before them at
// 41 to 43 for as many bits). Such a run is planned as if every picture of
// the window were intra, so that each takes its share (planned as a cut,
// they stayed at quantiser 8, 1.4 times the second's rate).
constexpr double kFadeResidual = 0.5;

// A cut: a predicted picture costlier than intra where the last one was not
// (or whose intra activity more than doubled: out of a fade to black, whose
// dark pictures predict poorly too), a second or more after the last one
// so coded. Its intra picture is coded whatever the buffer holds, as
// coarsely as it asks: predicted, the new scene's first pictures repeated
// the black one for 160 ms. Material beyond the rate (a fast pan at CIF
// 29.97/s 128 kbit/s) was otherwise taken for a cut every other picture,
// a repeat between: 177 kbit/s.
constexpr double kCutRise = 2;

// After a flat intra picture, the scene is back where the intra activity
// is within this factor of the picture's before it.
constexpr double kSceneBack = 1.5;

// The scene back after a picture unlike it (a bright one, a flash coded
// predicted): the picture stands this many times nearer the one before the
// last than the last, and the last this far off it (mean luma levels);
// and the last came as many times the step before it off its own last (a
// fade out and straight back in has its darkest picture unlike both its
// neighbours too, one step off each).
constexpr double kBackNearer = 2, kBackApart = 4;
// Back to a scene held through several pictures: within this fraction of
// the farthest they stood from it.
constexpr double kSceneNear = 4;

// Mean absolute luma difference of two pictures, every other row and column.
double lumaApart(const venc::Plane& a, const venc::Plane& b) {
  int64_t sum = 0;
  for (int r = 0; r < a.h; r += 2) {
    const uint8_t* x = a.p + size_t(r) * a.stride;
    const uint8_t* y = b.p + size_t(r) * b.stride;
    for (int c = 0; c < a.w; c += 2) sum += std::abs(int(x[c]) - int(y[c]));
  }
  return double(sum) / (((a.h + 1) / 2) * double((a.w + 1) / 2));
}

// Mean absolute difference of a picture's luma, sampled as lumaApart, from
// a sample kept of another.
double sampleApart(const VideoEncoderState* st, const venc::Plane& a, const uint8_t* sample) {
  int64_t sum = 0;
  for (int r = 0; r < st->sampleH; ++r) {
    const uint8_t* x = a.p + size_t(2 * r) * a.stride;
    const uint8_t* y = sample + size_t(r) * st->sampleW;
    for (int c = 0; c < st->sampleW; ++c) sum += std::abs(int(x[2 * c]) - int(y[c]));
  }
  return double(sum) / (double(st->sampleH) * st->sampleW);
}

void keepSample(const VideoEncoderState* st, const venc::Plane& a, uint8_t* sample) {
  for (int r = 0; r < st->sampleH; ++r) {
    const uint8_t* x = a.p + size_t(2 * r) * a.stride;
    uint8_t* y = sample + size_t(r) * st->sampleW;
    for (int c = 0; c < st->sampleW; ++c) y[c] = x[2 * c];
  }
}

// The share of the loan left that a fade in's window may spend ahead.
constexpr double kFadeAhead = 0.5;
// A fade in: the intra activity up by more than this over half a second.
constexpr double kBrighten = 1.2;
// and still up by more than this from the last picture, as the one before
// was, and not at a cut (the activity more than doubled): a zoom held
// after a short fade in spent ahead and left nothing for the fade out
// after it, and a cut from plasma to a carpet beyond the rate spent ahead
// what the new scene could not repay (4.9 % over the clip's rate).
constexpr double kStillBrightening = 1.015;

// A fade out: the intra activity down by more than a twentieth.
constexpr double kFalling = 1.05;

// Below this quantiser a plan in debt rounds up.
constexpr double kRoundUpBelow = 3;

// An event under way or just over (a fade, brightening or darkening steps
// while a scene is held, the interval after the scene came back) whose
// pictures cost at most this many pictures' share at the coarsest: what
// it costs beyond the rate is the event's, not the material's (noise costs
// ten times and more). Pictures unlike a scene held before them
// (brightened ones), not busier than twice it, at most twice: a fast pan
// after calm seconds is held too, and beyond the rate (CIF 29.97/s 128
// kbit/s ran 3.0 to 4.6 % over). anyStep: any picture that brightens or darkens.
constexpr double kEventCost = 4, kHeldCost = 2;

bool eventCost(const VideoEncoderState* st, double bits, bool anyStep = false) {
  const double window = intervalPictures(st);
  const bool event = fading(st) || st->sinceFlashEnd <= window ||
                     ((anyStep || st->sceneHeldFor >= 0) && (st->rising || st->falling));
  const bool held = st->sceneHeldFor >= 0 && st->activityI <= kCutRise * st->heldActivityI;
  return (event && bits <= kEventCost * perFrameOf(st)) || (held && bits <= kHeldCost * perFrameOf(st));
}

// In such an event a repeat is followed by a coded picture where a second
// buffer beyond the first and the second's share take it: a run of
// repeats there stands still until the buffer has drained (a fade through
// black over a second at CIF 64 kbit/s: seven pictures across the black,
// then five more off the last dark one, 14.0 dB).
// Beyond half a buffer only in the event's first second, shrinking to it
// over the next (not while a scene is held): a fade through black over 2 s
// each way at CIF 15/s 64 kbit/s went intra every other picture, and the
// scene after it stood still for eleven pictures while the buffer drained
// (five before).
bool codedAfterRepeat(const VideoEncoderState* st, double bits, bool intra) {
  const double rate = st->s.frameRate;
  const double longer = st->sceneHeldFor >= 0 ? 0 : std::clamp((st->eventFor - rate) / rate, 0.0, 1.0);
  const double buffer = bufferBits(st);
  const double lend = 2 * buffer - longer * (2 * buffer - halfBuffer(st));
  return st->lastRepeated && eventCost(st, bits) && st->fullness + bits - perFrameOf(st) <= lend &&
         fitsWindow(st, bits, intra);
}

// After the scene came back: the interval, and two seconds at least
// (seconds). The event's debt is repaid over three.
double afterEvent(const VideoEncoderState* st, double seconds = 2) {
  const double window = intervalPictures(st);
  return std::max(window, seconds * st->s.frameRate);
}

// In the interval after the scene came back from a fade through black (and
// at the fade's end, back within a quarter of its farthest from it), its
// predicted pictures are coded while two buffers hold them: the fade's
// debt repaid by repeats every other picture left the scene's second 4.7
// dB under the one before the fade (CIF 64 kbit/s, natural-looking), its
// first picture the fade's last one repeated.
bool codedAfterEvent(const VideoEncoderState* st, double least) {
  const double window = afterEvent(st);
  return ((st->sinceFlashEnd <= window && st->sinceHeldBack <= window) || st->heldNear) &&
         st->fullness + least - perFrameOf(st) <= 2 * halfBuffer(st) + bufferBits(st) &&
         fitsWindow(st, least, false);
}

// Coarser, a quantiser and then six levels of dead zone at a time, until
// the plan's bits hold or nothing is left to take.
template <typename Holds>
void coarsen(const VideoEncoderState* st, RatePlan& p, double own, bool intra, Holds holds,
             int widest = kMaxDeadZone) {
  while (!holds(p.bits)) {
    if (p.qp < kMaxQuantiser) {
      ++p.qp;
    } else if (p.deadZone < widest) {
      p.deadZone = std::min(p.deadZone + 6, widest);
    } else {
      break;
    }
    p.bits = own / divisor(p.qp, p.deadZone) + fixedBits(st, intra);
  }
}

// everyIntra: the picture is one of a run of intra pictures (a fade in);
// cut: an intra picture at a cut (coded whatever the buffer held before),
// as coarsely as the buffer asks; settled: planned as with the buffer at
// its plan (what the interval's pictures get at this rate).
RatePlan planPicture(const VideoEncoderState* st, bool intra, bool everyIntra = false, bool cut = false,
                     bool settled = false) {
  RatePlan p{st->s.quantiser, 0, false, 0};
  if (st->s.bitRate <= 0 || (st->complexityI <= 0 && st->complexityP <= 0)) return p;  // fixed, or nothing known
  const double rate = st->s.frameRate;
  const double perFrame = st->s.bitRate / rate;
  const int interval = st->s.intraInterval;
  const double window = interval > 0 ? interval : std::max(std::round(2 * rate), 1.0);
  // Repaid over the buffer's length, and no faster than over three windows:
  // an intra picture's surplus is the interval's to carry, and what a costly
  // interval could not give back is not all taken from the next one's intra
  // picture (which starved it after a cut).
  const double drain = std::max(rate * st->s.bufferMs / 1000.0, 3 * window);
  const double intras = everyIntra ? window : interval > 0 || intra ? 1 : 0;
  // A type not coded yet: an intra picture as four predicted ones.
  const double activityP = predictedActivity(st, intra);
  const double knownI = st->complexityI * st->activityI, knownP = st->complexityP * activityP;
  const double cI = knownI > 0 ? knownI : 4 * knownP;
  const double cP = knownP > 0 ? knownP : knownI / 4;
  const double owed = settled ? 0 : st->fullness;
  const double lent = std::clamp(owed - st->intraSurplus, 0.0, allowance(st));
  // A flash's intra picture is repaid over its interval: over three, the
  // interval's own intra picture waited for the buffer into the next.
  const double flash = std::min(st->flashDebt, std::max(owed - lent, 0.0));
  const double repay =
      lent / std::max(drain, kBorrowWindows * window) + (owed - lent - flash) / drain + std::min(flash, st->flashStep);
  // A fade in spends ahead of the rate, from what is left of the loan: its
  // pictures cost twice the rate at the coarsest coding and lag their
  // source picture after picture, where the held scene after it codes
  // cheaply and repays it.
  const double room = std::clamp(2 - 2 * st->calmQp / kCalmQuantiser, 0.0, 1.0);
  // No faster than a second may hold (kWindowShare): at QCIF 27/s 64
  // kbit/s a fade spent 2.3 times the rate until its second was full, and
  // its last pictures repeated (21-28 dB where ffmpeg held 34-37).
  const double wanted = st->brightening ? kFadeAhead * room * std::max(allowance(st) / 2 - lent, 0.0) : 0;
  const double ahead = std::min(wanted, std::max(window * (kWindowShare * perFrame - perFrame + repay), 0.0));
  const double spare =
      window * (perFrame - repay) + ahead - intras * fixedBits(st, true) - (window - intras) * fixedBits(st, false);
  const double complexity = intras * cI / kIntraScale + (window - intras) * cP;
  const double q = (spare > 0 ? complexity / spare : 1e9) * (intra ? kIntraScale : 1.0);
  const double own = intra ? cI : cP;
  if (q <= kMaxQuantiser) {
    // At most halved from the last picture's: the model takes a dark or
    // flat picture (in a fade) as almost free, and at the finest
    // quantisers its faint detail cost three times the plan.
    // While the pictures brighten or fill in, no finer than the last: a
    // fade from black coded its dark pictures at quantiser 1 or 2 (3 KB
    // each) and its bright ones at 31 with the widest dead zone.
    const int least = st->lastQp > 0 ? (st->rising ? st->lastQp : (st->lastQp + 1) / 2) : 1;
    // The finest quantisers round up, but in a fade in that spends ahead
    // from what it has not borrowed yet: there a step is a third to a half
    // of a picture's bits, and still bars after a cut took an intra picture
    // at 1 every interval, 4 % over the rate to the clip's end (in debt,
    // and with the buffer's credit spent down from -28 kbit).
    const bool up = lent > 0 || !st->brightening;
    const int rounded = int(up && q < kRoundUpBelow ? std::ceil(q) : std::lround(q));
    p.qp = std::clamp(rounded, least, kMaxQuantiser);
  } else {
    p.qp = kMaxQuantiser;
    // Bounded before rounding: a long is 32 bits on Windows.
    const double effective = kMaxQuantiser * std::pow(q / kMaxQuantiser, 1 / kDeadZonePower);
    p.deadZone = int(std::lround(std::min(2 * (effective - kMaxQuantiser), double(kMaxDeadZone))));
    const double least = own / divisor(p.qp, p.deadZone) + fixedBits(st, intra);
    // What intra pictures took beyond their share is their interval's to
    // repay: only what the buffer holds beyond that makes a repeat (a
    // fade's costly pictures right after an intra one were repeated).
    const double excess = st->fullness - st->intraSurplus - allowance(st);
    // While the pictures brighten or darken, a run of repeats starts only
    // where the picture would take the buffer beyond half of it, and goes
    // on until it has drained: a short fade no rate reaches keeps its
    // pictures (QCIF 27/s 64 kbit/s: the Mandelbrot picture faded in over
    // 0.3 s repeated three of its eight with 7 of 32 kbit held, 16.7-24.5
    // dB where ffmpeg held 27.7-28.5; faded out over 0.5 s at 30/s, a
    // repeat stood 4.4 dB behind ffmpeg's, 7.6 after another), and material
    // beyond the rate still keeps it (everywhere, the pattern at 10.84
    // kbit/s ran 12 % over).
    // So too in the interval after a flash's end: the event's debt is that
    // interval's to repay, and its first predicted pictures, off an intra
    // picture at the widest dead zone, cost more than their share (CIF 70
    // kbit/s: four repeats in a row after the scene came back from two
    // white pictures).
    const bool roomLeft = ((st->rising || st->falling || st->sinceFlashEnd <= window) && !st->lastRepeated &&
                           excess + least - perFrame <= halfBuffer(st)) ||
                          codedAfterRepeat(st, least, false) || codedAfterEvent(st, least);
    const double fits = perFrame - excess / drain;
    // Where predicted pictures repeat (material beyond the rate), one is
    // coded only within a quarter second beyond the plan: at
    // CIF 128 kbit/s a predicted picture of one-pixel noise took 7.2 KB, a
    // stream that ends before the repeats have repaid it misses its rate by
    // as much (2.6 to 3.3 % over 12 s).
    const bool beyond = beyondRate(st) && st->fullness + least - perFrame > halfBuffer(st);
    if (!intra && p.deadZone == kMaxDeadZone && st->complexityP > 0 && ((excess > 0 && least > fits) || beyond) &&
        !roomLeft) {
      p.repeat = true;
      p.bits = repeatBits(st);
      p.coded = least;
      p.fits = fits;
      return p;
    }
    // A dead zone that takes little off the picture (whose bits are its
    // floor: a fade's dark pictures) is not worth what it costs: at its
    // widest it saved 5 % of such a picture and lost 4 dB against ffmpeg's
    // quantiser 31. Not at a rate the content barely reaches (no
    // allowance): there the dead zone is what brings it near its rate.
    const double at31 = own / kMaxQuantiser + fixedBits(st, intra);
    const double widest = own / divisor(kMaxQuantiser, kMaxDeadZone) + fixedBits(st, intra);
    if (allowance(st) > 0 && at31 - widest < kDeadZoneWorth * at31) p.deadZone = 0;
  }
  p.bits = own / divisor(p.qp, p.deadZone) + fixedBits(st, intra);
  // A predicted picture the second ending with it cannot hold is coded
  // more coarsely (past the widest dead zone, its blocks' DC too, where
  // it is coded), or repeats the last one.
  if (!intra && st->complexityP > 0) coarsen(st, p, own, false, [st](double bits) { return fitsWindow(st, bits, false); });
  if (cut) {
    coarsen(st, p, own, true, [st](double bits) { return bufferTakes(st, bits, allowance(st)); });
    // Without a dead zone where a second buffer beyond the first takes it:
    // the first picture of the new scene is what the next ones predict from
    // (after a fade out that left the buffer full, the cut to bars at QCIF
    // 25/s 64 kbit/s came out at 29.6 dB where ffmpeg's, at quantiser 31,
    // 35.8; the still bars after it repay it).
    const double at31 = own / kMaxQuantiser + fixedBits(st, true);
    if (p.deadZone > 0 && bufferTakes(st, at31, allowance(st) + 2 * halfBuffer(st))) {
      p.deadZone = 0;
      p.bits = at31;
    }
  }
  return p;
}

// An intra picture where predicted pictures repeat (material beyond the
// rate): past the widest dead zone, down to its DC alone, where the
// buffer cannot take it otherwise. One-pixel noise at CIF 29.97/s 64
// kbit/s took 10.3 KB an intra picture at the widest, one every three
// intervals: 82.6 kbit/s in intra pictures alone, 86.1 over the file; at
// its DC alone an intra picture there is about 1.4 KB.
RatePlan beyondRateIntraPlan(const VideoEncoderState* st, RatePlan p) {
  if (st->s.bitRate <= 0 || !beyondRate(st) || st->complexityI <= 0) return p;
  const double own = st->complexityI * st->activityI;
  coarsen(st, p, own, true, [st](double bits) { return bufferTakes(st, bits, 0); }, kMaxIntraDeadZone);
  return p;
}

// The picture after a flash (the scene back after a flat intra picture)
// gets what the interval's intra picture got at this rate
// (before one, the model's plan as with the buffer at its plan: right
// after an intra picture the predicted pictures' complexity swings by half
// and more), coarser only where a second buffer beyond the first cannot
// take it; its surplus is repaid over the interval that counts from it.
// Planned as a cut, the buffer the interval's intra picture had just
// filled left it quantiser 31 (3 KB where the interval's took 4.5 at 22),
// or it was predicted from the white picture at the widest dead zone (CIF
// 10/s 68 kbit/s, sharp zoom: 1.7 KB, 2.7 dB behind ffmpeg's intra
// picture of 4.4 KB). Never finer: the cut's plan trusts a model the flash
// has just misled (life at CIF 15/s 128 kbit/s: 22 KB at quantiser 16
// where the interval's took 3.7 to 5 KB at 31, its second at twice the
// rate).
RatePlan flashEndPlan(const VideoEncoderState* st) {
  if (st->s.bitRate <= 0 || st->complexityI <= 0) return planPicture(st, true, false, true);
  RatePlan p = planPicture(st, true, false, false, true);
  if (st->intervalQp > 0) {
    p.qp = st->intervalQp;
    p.deadZone = st->intervalDeadZone;
  }
  const double own = st->complexityI * st->activityI;
  p.bits = own / divisor(p.qp, p.deadZone) + fixedBits(st, true);
  coarsen(st, p, own, true, [st](double bits) { return bufferTakes(st, bits, allowance(st) + 2 * halfBuffer(st)); });
  return p;
}

// Learns a coded picture's complexity: the first of a type, or one far off
// the plan, is taken as it is; the others are averaged in.
void learn(VideoEncoderState* st, const RatePlan& p, bool intra, int bits, bool replace) {
  if (p.repeat) return;
  // A floor counts where it was met, at the coarsest quantiser (finer,
  // the blocks' DC and headers come and go with the quantiser).
  (intra ? st->floorI : st->floorP) = p.qp >= kMaxQuantiser ? st->floorBits : 0;
  // Past the widest dead zone a picture is its floor, and says nothing of
  // what its detail costs at the zones the plans use.
  if (p.deadZone > kMaxDeadZone) return;
  const double c = std::max(bits - fixedBits(st, intra), 1.0) * divisor(p.qp, p.deadZone) /
                   std::max(intra ? st->activityI : st->activityP, 1.0);
  double& known = intra ? st->complexityI : st->complexityP;
  known = known <= 0 || replace ? c : 0.5 * known + 0.5 * c;
}

}  // namespace

int venc_create(VideoEncoder* enc, const VencSettings* settings) {
  if (!enc) return 0;
  enc->state = nullptr;
  enc->error = VENC_OK;
  if (!settings || settings->width < VENC_MIN_SIZE || settings->height < VENC_MIN_SIZE ||
      settings->width > VENC_MAX_SIZE || settings->height > VENC_MAX_SIZE ||
      (settings->width & 1) || (settings->height & 1) || settings->bitRate < 0) {
    fail(enc, VENC_ERROR_ARGUMENT);
    return 0;
  }
  auto* st = new (std::nothrow) VideoEncoderState;
  if (!st) {
    fail(enc, VENC_ERROR_NO_MEMORY);
    return 0;
  }
  st->s = *settings;
  st->s.quantiser = std::clamp(st->s.quantiser ? st->s.quantiser : 8, 1, 31);
  st->s.searchRange = std::clamp(st->s.searchRange ? st->s.searchRange : 15, 1, 31);
  if (!(st->s.frameRate > 0 && st->s.frameRate < 1000)) st->s.frameRate = 15;
  st->s.bufferMs = std::clamp(st->s.bufferMs ? st->s.bufferMs : 500, 100, 10000);
  st->qp = st->s.quantiser;
  st->fcode = st->s.searchRange > 15 ? 2 : 1;
  st->codedW = (settings->width + 15) & ~15;
  st->codedH = (settings->height + 15) & ~15;
  st->mbCols = st->codedW / 16;
  st->mbRows = st->codedH / 16;
  st->mbCount = st->mbCols * st->mbRows;
  // Worst case per macroblock: headers and vector, six blocks of 64
  // fixed-length escapes (30 bits) and their DC.
  st->maxFrameBytes = st->mbCount * 1500 + 64;

  const size_t lumaSize = size_t(st->codedW) * st->codedH;
  const size_t frameSize = lumaSize * 3 / 2;
  st->frameMemory = new (std::nothrow) uint8_t[3 * frameSize];
  const int searchStride = st->codedW + 2 * venc::kSearchMargin;
  st->searchMemory = new (std::nothrow) uint8_t[size_t(searchStride) * (st->codedH + 2 * venc::kSearchMargin)];
  st->work = new (std::nothrow) uint8_t[size_t(st->maxFrameBytes)];
  st->mvx = new (std::nothrow) int16_t[size_t(st->mbCount)];
  st->mvy = new (std::nothrow) int16_t[size_t(st->mbCount)];
  st->intra = new (std::nothrow) uint8_t[size_t(st->mbCount)];
  st->dcLuma = new (std::nothrow) int16_t[size_t(st->mbCount) * 6];
  st->planX = new (std::nothrow) int16_t[size_t(st->mbCount)];
  st->planY = new (std::nothrow) int16_t[size_t(st->mbCount)];
  st->planIntra = new (std::nothrow) uint8_t[size_t(st->mbCount)];
  st->sampleW = st->codedW / 2;
  st->sampleH = st->codedH / 2;
  const size_t sampleSize = size_t(st->sampleW) * st->sampleH;
  st->sampleMemory = new (std::nothrow) uint8_t[3 * sampleSize];
  if (!st->frameMemory || !st->searchMemory || !st->work || !st->mvx || !st->mvy || !st->intra || !st->dcLuma ||
      !st->planX || !st->planY || !st->planIntra || !st->sampleMemory) {
    enc->state = st;
    venc_destroy(enc);
    fail(enc, VENC_ERROR_NO_MEMORY);
    return 0;
  }
  std::memset(st->frameMemory, 0, 3 * frameSize);
  std::memset(st->sampleMemory, 0, 3 * sampleSize);
  st->lastSource = st->sampleMemory;
  st->refSource = st->lastSource + sampleSize;
  st->sceneSource = st->refSource + sampleSize;
  st->searchRef = {st->searchMemory + size_t(venc::kSearchMargin) * searchStride + venc::kSearchMargin, searchStride,
                   st->codedW, st->codedH};
  st->dcCb = st->dcLuma + size_t(st->mbCount) * 4;
  st->dcCr = st->dcCb + st->mbCount;
  venc::Frame* frames[3] = {&st->cur, &st->recon, &st->ref};
  for (int i = 0; i < 3; ++i) {
    uint8_t* base = st->frameMemory + i * frameSize;
    frames[i]->y = {base, st->codedW, st->codedW, st->codedH};
    frames[i]->u = {base + lumaSize, st->codedW / 2, st->codedW / 2, st->codedH / 2};
    frames[i]->v = {base + lumaSize * 5 / 4, st->codedW / 2, st->codedW / 2, st->codedH / 2};
  }
  enc->state = st;
  return 1;
}

void venc_destroy(VideoEncoder* enc) {
  if (!enc || !enc->state) return;
  VideoEncoderState* st = enc->state;
  delete[] st->frameMemory;
  delete[] st->searchMemory;
  delete[] st->work;
  delete[] st->mvx;
  delete[] st->mvy;
  delete[] st->intra;
  delete[] st->dcLuma;
  delete[] st->planX;
  delete[] st->planY;
  delete[] st->planIntra;
  delete[] st->sampleMemory;
  delete st;
  enc->state = nullptr;
}

int venc_config(const VideoEncoder* enc, uint8_t* out, int32_t cap) {
  if (!enc || !enc->state || !out) return 0;
  const VideoEncoderState* st = enc->state;
  uint8_t buf[64];
  BitWriter bw;
  bw.reset(buf, sizeof buf);
  // Simple profile: level 1 carries up to 99 macroblocks, level 3 up to 396.
  bw.put(0x000001B0, 32);
  bw.put(st->mbCount <= 99 ? 0x01 : 0x03, 8);
  bw.put(0x000001B5, 32);
  bw.put(0, 1);  // is_visual_object_identifier
  bw.put(1, 4);  // video object
  bw.put(0, 1);  // video_signal_type
  bw.stuff();
  bw.put(0x00000100, 32);  // video object 0
  bw.put(0x00000120, 32);  // its layer 0
  bw.put(0, 1);            // random_accessible_vol
  bw.put(1, 8);            // simple object
  bw.put(0, 1);            // is_object_layer_identifier
  bw.put(1, 4);            // square pixels
  bw.put(1, 1);            // vol_control_parameters
  bw.put(1, 2);            // chroma 4:2:0
  bw.put(1, 1);            // low_delay: no B pictures
  bw.put(0, 1);            // vbv_parameters
  bw.put(0, 2);            // rectangular
  bw.put(1, 1);
  bw.put(1000, 16);  // vop_time_increment_resolution: milliseconds
  bw.put(1, 1);
  bw.put(0, 1);  // fixed_vop_rate
  bw.put(1, 1);
  bw.put(uint32_t(st->s.width), 13);
  bw.put(1, 1);
  bw.put(uint32_t(st->s.height), 13);
  bw.put(1, 1);
  bw.put(0, 1);  // interlaced
  bw.put(1, 1);  // obmc_disable
  bw.put(0, 1);  // sprite_enable
  bw.put(0, 1);  // not_8_bit
  bw.put(0, 1);  // quant_type: H.263
  bw.put(1, 1);  // complexity_estimation_disable
  bw.put(1, 1);  // resync_marker_disable
  bw.put(0, 1);  // data_partitioned
  bw.put(0, 1);  // scalability
  bw.stuff();
  const int n = int(bw.pos);
  static_assert(VENC_MAX_CONFIG <= 64);
  if (n > cap || n > VENC_MAX_CONFIG) return 0;
  std::memcpy(out, buf, size_t(n));
  return n;
}

int32_t venc_max_frame_bytes(const VideoEncoder* enc) {
  return enc && enc->state ? enc->state->maxFrameBytes : 0;
}

int venc_encode(VideoEncoder* enc, const VencPicture* picture, uint32_t timeMs, int forceIntra,
                uint8_t* out, int32_t cap, VencFrameInfo* info) {
  if (!enc || !enc->state) return 0;
  VideoEncoderState* st = enc->state;
  if (!picture || !picture->y || !picture->u || !picture->v || !out ||
      picture->strideY < st->s.width || picture->strideC < st->s.width / 2) {
    fail(enc, VENC_ERROR_ARGUMENT);
    return 0;
  }
  if (cap < st->maxFrameBytes) {
    fail(enc, VENC_ERROR_BUFFER);
    return 0;
  }
  // Times count from the first picture; one that goes back is held.
  if (!st->haveTime) {
    st->haveTime = true;
    st->originMs = timeMs;
    st->lastTime = 0;
  }
  uint32_t t = timeMs - st->originMs;
  if (int32_t(t - st->lastTime) < 0) t = st->lastTime;
  st->lastTime = t;

  const int interval = st->s.intraInterval;
  bool intra = st->frames == 0 || forceIntra;
  const bool due = !intra && interval > 0 && st->sinceIntra >= interval;
  loadPicture(st, picture);
  const double lastActivityP = st->activityP, lastActivityI = st->activityI;
  const double complexityIBefore = st->complexityI;
  const double fromLast = st->frames > 0 ? lumaApart(st->cur.y, st->ref.y) : 0;
  // An abrupt change of the source (not a fade's steady steps) holds the
  // scene before it: the scene may come back after several pictures.
  const double sourceStep = st->frames > 0 ? sampleApart(st, st->cur.y, st->lastSource) : 0;
  if (st->sceneHeldFor >= 0 && ++st->sceneHeldFor > 2 * st->s.frameRate) st->sceneHeldFor = -1;
  const bool abrupt = st->frames >= 2 && sourceStep > kBackApart && sourceStep > kBackNearer * st->sourceStep;
  if (st->sceneHeldFor < 0 && abrupt) {
    std::swap(st->sceneSource, st->lastSource);
    st->sceneHeldFor = 0;
    st->heldComplexityI = st->complexityI;
    st->heldActivityI = st->activityI;
    st->heldComplexityP = st->complexityP;
    st->heldActivityP = st->activityP;
    st->heldFloorI = st->floorI;
    st->heldFloorP = st->floorP;
    st->heldStep = st->sourceStep;
    st->heldFarthest = 0;
    st->heldFullness = st->fullness;
  }
  st->sourceStep = sourceStep;
  venc::Analysis analysis = venc::analysePicture(st, intra || due);
  const bool wasRising = st->rising;
  st->rising = st->frames > 0 && st->activityI > 1.1 * lastActivityI;
  st->falling = st->frames > 0 && st->activityI * kFalling < lastActivityI;
  {
    const int back = std::clamp(int(std::lround(st->s.frameRate / 2)), 1, VideoEncoderState::kRecentMax - 1);
    const int at = (st->activityPos - back + VideoEncoderState::kRecentMax) % VideoEncoderState::kRecentMax;
    const bool risen = st->activityI > kStillBrightening * lastActivityI;
    st->brightening = st->activityCount >= back && st->activityI > kBrighten * st->recentActivity[at] && risen &&
                      st->lastRisen && st->activityI <= kCutRise * lastActivityI;
    st->lastRisen = risen;
    // and the like of a fade out: down by as much, from the last too
    const bool fell = st->activityI * kStillBrightening < lastActivityI;
    st->darkening = st->activityCount >= back && st->activityI * kBrighten < st->recentActivity[at] && fell &&
                    st->lastFell;
    st->lastFell = fell;
    st->recentActivity[st->activityPos] = float(st->activityI);
    st->activityPos = (st->activityPos + 1) % VideoEncoderState::kRecentMax;
    st->activityCount = std::min(st->activityCount + 1, int(VideoEncoderState::kRecentMax));
  }
  // The interval's intra picture waits (at most two more intervals) while
  // the buffer cannot hold it: one-pixel noise at QCIF 29.97/s took 66.4
  // kbit/s of 64 in intra pictures alone, at CIF 25/s 187.6 of 128.
  if (due) {
    if (st->sinceIntra >= 3 * interval || bufferHolds(st, beyondRateIntraPlan(st, planPicture(st, true)).bits, 0))
      intra = true;
    else analysis = venc::analysePicture(st, false);
  }
  // A predicted picture that would cost more than an intra one (a cut, the
  // picture after a flash) is coded as one, and so is one whose activity
  // costs more by what each type's last pictures taught (in a fade the
  // residual's activity costs three to six times what it did before, and
  // the intra pictures cost less than the predicted ones they replace);
  // either only where the buffer holds it, or it is predicted, more coarsely
  // or repeated (noise after calm seconds went intra picture after picture,
  // 305 kbit/s of 64).
  bool chosen = false, fadeIntra = false, cut = false, cutIntra = false, residualCostlier = false;
  bool flashEnd = false, sceneBack = false;
  st->heldNear = false;
  if (!intra) {
    const double q = std::max(st->lastQp, 1);
    const bool costlier = st->complexityI > 0 && st->complexityP > 0 &&
                          st->complexityP * st->activityP / q + fixedBits(st, false) >
                              st->complexityI * st->activityI / (kIntraScale * q) + fixedBits(st, true);
    residualCostlier = analysis.predictedCost > analysis.intraCost;
    const bool fadeIn =
        !costlier && !residualCostlier && st->rising && analysis.predictedCost > kFadeResidual * analysis.intraCost;
    // Not in steady steps while a scene is held (a fade in from black back
    // to it, its activity doubling picture after picture): coded whatever
    // the buffer held, such pictures took a second to 1.08 times its bound
    // (CIF 70 kbit/s, natural-looking).
    cut = residualCostlier && st->sinceCut >= st->s.frameRate && (st->sceneHeldFor <= 0 || abrupt) &&
          (!st->lastCostlier || st->activityI > kCutRise * lastActivityI);
    // The scene back after a flash: intra whatever the buffer or the last
    // cut (the flash's own picture may have been one).
    flashEnd = residualCostlier && st->lastFlatIntra && st->activityI > kCutRise * lastActivityI &&
               st->activityI < kSceneBack * st->activityOfScene && st->activityI * kSceneBack > st->activityOfScene;
    // Or back after a picture that is not flat (brightened, not white), intra
    // or predicted: predicted from it, the scene's pictures cost what the
    // picture itself did, and at CIF 64 kbit/s the ten after a bright intra
    // picture repeated it (its second 10.9 dB against 29.3 before it).
    // st->recon still holds the picture before the last.
    if (!flashEnd && st->frames >= 3 && !st->lastRepeated && fromLast > kBackApart &&
        st->stepIn > kBackNearer * st->stepBefore)
      flashEnd = fromLast > kBackNearer * lumaApart(st->cur.y, st->recon.y);
    // Or back after several such pictures (three brightened, a flash fading
    // back, a fade through black) to the scene held before them: within a
    // quarter of the farthest they stood from it, at a step or settled (a
    // fade in's last pictures come near it too). Intra where what a
    // predicted picture would take stands far from it: at CIF 64 kbit/s
    // the scene after three brightened pictures was predicted from the last
    // of them and repeated until the interval's intra picture (eight
    // pictures, 8.8 dB). What the event's pictures taught the model (a
    // fade's brightness in every block, its dark pictures' floor) is not
    // the scene's: after a fade through black the scene's predicted
    // pictures were planned at three times their cost and repeated.
    bool heldBack = false;
    if (!flashEnd && st->sceneHeldFor > 0) {
      const double fromScene = sampleApart(st, st->cur.y, st->sceneSource);
      st->heldFarthest = std::max(st->heldFarthest, fromScene);
      st->heldNear = kSceneNear * fromScene < st->heldFarthest;
      const bool settled = sourceStep <= std::max(kBackApart, kBackNearer * st->heldStep);
      if (st->heldNear && (settled || sourceStep > kBackNearer * fromScene)) {
        const double fromRef = sampleApart(st, st->cur.y, st->refSource);
        heldBack = fromRef > kBackApart && fromRef > kBackNearer * fromScene;
        flashEnd = heldBack;
        st->sceneHeldFor = -1;
        sceneBack = true;
        if (st->heldComplexityI > 0) st->complexityI = st->heldComplexityI;
        if (st->heldComplexityP > 0) st->complexityP = st->heldComplexityP;
        st->floorI = st->heldFloorI;
        st->floorP = st->heldFloorP;
      }
    }
    if (flashEnd) {
      st->activityP = heldBack ? st->heldActivityP : st->activityPOfScene;
      if (!heldBack && st->complexityIOfScene > 0) st->complexityI = st->complexityIOfScene;
      intra = true;
    } else if (costlier || residualCostlier || fadeIn) {
      const double ownP = st->activityP;
      st->activityP = lastActivityP;
      // Without a loan, within a quarter second beyond the plan: a run of
      // them on material beyond the rate fills the buffer that repeats
      // then drain, and a clip that ends full misses its rate by as much
      // (a fast pan at QCIF 25/s: 66.0 kbit/s over the file).
      // Chosen by the model or a fade in alone, only where it needs no dead
      // zone: coarser, its predicted pictures cost more than it again, and
      // a zoom held after a fade in at QCIF 30/s 64 kbit/s went intra at
      // the widest dead zone picture after picture, with repeats between.
      const RatePlan planned = planPicture(st, true, fadeIn);
      // After a repeat in a fade, so too where the event may take it: a
      // fade in predicted from the last picture shown, darker by several
      // steps, costs more than intra.
      chosen = ((residualCostlier || planned.deadZone == 0) && bufferHolds(st, planned.bits, allowance(st)) &&
                (allowance(st) > 0 || st->fullness + planned.bits - perFrameOf(st) <= halfBuffer(st))) ||
               codedAfterRepeat(st, planned.bits, true);
      if (chosen || cut) {
        intra = true;
        fadeIntra = fadeIn && chosen;
        cutIntra = !chosen;
      } else {
        st->activityP = ownP;
      }
    }
  }
  if (!intra) st->activityIOfP = st->activityI;
  st->lastCostlier = residualCostlier;
  st->sinceCut = cutIntra ? 1 : st->sinceCut + 1;
  st->sinceFlashEnd = flashEnd || sceneBack ? 1 : st->sinceFlashEnd + 1;
  st->sinceHeldBack = sceneBack ? 1 : st->sinceHeldBack + 1;
  // How long the event has run: a fade's brightening and darkening come and
  // go picture by picture, so it ends only after half a second without.
  if (fading(st) || st->sceneHeldFor >= 0) {
    ++st->eventFor;
    st->calmFor = 0;
  } else if (++st->calmFor > st->s.frameRate / 2) {
    st->eventFor = 0;
  }
  // The last picture came at a step (a flash), not in a fade.
  const bool lastAbrupt = st->stepIn > kBackNearer * st->stepBefore;
  st->stepBefore = st->stepIn;
  st->stepIn = fromLast;
  BitWriter bw;
  VencFrameInfo local{};
  VencFrameInfo* fi = info ? info : &local;
  // The first picture is coded again up to twice with what it taught the
  // model; a later one far over its plan once, more coarsely (coding finer
  // again would trade a model error for another).
  const uint32_t baseSecond = st->baseSecond;
  const double perFrame = st->s.bitRate > 0 ? st->s.bitRate / double(st->s.frameRate) : 0;
  RatePlan plan = flashEnd ? flashEndPlan(st) : planPicture(st, intra, fadeIntra, cut);
  if (intra && !forceIntra && !flashEnd && st->frames > 0) plan = beyondRateIntraPlan(st, plan);
  // Right after a fade in, a repeat the plan asks for is coded first: the
  // model still prices the fade's residual (at QCIF 27/s 64 kbit/s it
  // expected 3.1 kbit of the held zoom's first picture, which took 0.7),
  // and the held picture repeated four times, 3.3 dB behind ffmpeg's.
  bool tryCoded = plan.repeat && wasRising && !st->lastRepeated;
  if (tryCoded) {
    plan.repeat = false;
    plan.bits = plan.coded;
  }
  st->dcExtra = 0;
  // A predicted picture in a fade rounds its blocks' DC to the nearest
  // level where its seconds hold it and the pictures after it alike (not
  // where they would be left short: a fade at CIF 64 kbit/s took its
  // darkest pictures' DC to the widest zone, 18.9 dB behind ffmpeg's).
  st->fadeDc = !intra && !plan.repeat && fading(st) && fitsWindow(st, plan.bits, false, true);
  for (int attempt = 0;; ++attempt) {
    st->qp = plan.qp;
    st->deadZone = plan.deadZone;
    st->baseSecond = baseSecond;
    bw.reset(st->work, size_t(st->maxFrameBytes));
    venc::encodePicture(st, bw, intra, plan.repeat, t, fi);
    const int bits = int(bw.pos) * 8;
    if (perFrame <= 0 || plan.repeat) break;
    if (tryCoded) {
      tryCoded = false;
      if (bits > plan.fits) {
        learn(st, plan, intra, bits, false);
        plan = {plan.qp, plan.deadZone, true, repeatBits(st), double(bits)};
        continue;
      }
    }
    // A fade's picture beyond that pace is coded again with the quantiser's
    // own zone on its DC.
    if (st->fadeDc && !fitsWindow(st, bits, false, true)) {
      st->fadeDc = false;
      continue;
    }
    // A predicted picture that broke its second's share is coded again with
    // its blocks' DC in a wider dead zone, then repeated: in a fade at CIF
    // 64 kbit/s every picture costs 1.1 to 2 KB whatever its quantiser, and
    // a repeat there left a picture 14 levels off its source (the second
    // 32.5 dB against ffmpeg's 36.4).
    if (!intra && !fitsWindow(st, bits, false)) {
      if (!st->dcExtra) learn(st, plan, intra, bits, false);
      if (st->dcExtra < kDcWidest * plan.qp) {
        st->dcExtra = st->dcExtra ? 2 * st->dcExtra : (plan.qp + 1) / 2;
        plan.deadZone = kMaxDeadZone;
      } else {
        plan = {plan.qp, plan.deadZone, true, repeatBits(st), double(bits)};
      }
      continue;
    }
    const bool first = st->frames == 0;
    const bool over = bits > 1.5 * plan.bits && bits - plan.bits > perFrame / 4;
    // The scene's first predicted picture back from an event codes what is
    // left of it (a fade's last step): it teaches nothing of the scene.
    const bool eventLeft = sceneBack && !intra;
    const bool again = !st->dcExtra && !eventLeft && (first ? attempt < 2 : attempt < kRetries && over);
    if (!st->dcExtra && !eventLeft) learn(st, plan, intra, bits, again);
    // An intra picture far over its plan is a new scene: what the predicted
    // pictures of the last one cost says nothing about this one's.
    if (intra && again && !first && predictedActivity(st, true) > 0)
      st->complexityP = st->complexityI * st->activityI / (kScenePredicted * predictedActivity(st, true));
    if (!again) break;
    // A flat first picture (black, before a fade in) costs its headers and
    // DC at any quantiser: a finer one gains nothing and is no start for
    // the pictures after it.
    if (first && bits - st->floorBits < bits / 4) break;
    RatePlan next = flashEnd ? flashEndPlan(st) : planPicture(st, intra, fadeIntra, cut);
    // Beyond the rate, with what this one taught: the model takes noise's
    // intra pictures at quantiser 31 for a tenth of their 10.4 KB (QCIF
    // 128 kbit/s, full-range noise), where its levels stand just past the
    // widest dead zone.
    if (intra && !forceIntra && !first && !flashEnd) next = beyondRateIntraPlan(st, next);
    const bool coarser = next.qp > plan.qp || next.deadZone > plan.deadZone || next.repeat;
    if (first ? next.qp == plan.qp && next.deadZone == plan.deadZone : !coarser) break;
    plan = next;
  }
  std::swap(st->recon, st->ref);
  const int bytes = int(bw.pos);
  std::memcpy(out, st->work, size_t(bytes));
  fi->bytes = bytes;
  fi->timeMs = t;
  fi->repeated = plan.repeat ? 1 : 0;
  ++st->frames;
  st->sinceIntra = intra ? 1 : st->sinceIntra + 1;
  if (perFrame > 0) {
    // Bits under the plan are kept as credit for at most one buffer.
    const double buffer = st->s.bitRate * st->s.bufferMs / 1000.0;
    st->fullness = std::max(st->fullness + bytes * 8 - perFrame, -buffer);
    // Repaid in equal steps over the interval, an earlier one's rest too.
    const double window = interval > 0 ? interval : std::max(std::round(2.0 * st->s.frameRate), 1.0);
    if (intra) {
      st->intraSurplus += std::max(bytes * 8 - perFrame, 0.0);
      st->surplusStep = st->intraSurplus / window;
    } else {
      st->intraSurplus = std::max(st->intraSurplus - st->surplusStep, 0.0);
    }
    if (flashEnd || sceneBack) {
      st->flashDebt += flashEnd ? std::max(bytes * 8 - perFrame, 0.0) : 0;
      // What the event ran up since the scene was held is repaid the same
      // way, over three seconds at least: left to the buffer's slow drain, a
      // white picture fading back over eight at CIF 25/s 128 kbit/s left a
      // clip ending 4 s later 5.3 % over its rate.
      const double ranUp = st->fullness - std::max(st->heldFullness, 0.0);
      if (sceneBack && ranUp > st->flashDebt) st->flashDebt = ranUp;
      st->flashStep = st->flashDebt / std::max(sceneBack ? afterEvent(st, 3) - 1 : window - 1, 1.0);
    } else {
      st->flashDebt = std::max(st->flashDebt - st->flashStep, 0.0);
    }
    st->inDebt = st->fullness - st->intraSurplus > 0 ? st->inDebt + 1 : 0;
    if (st->inDebt >= 3 * st->s.frameRate) st->loanSpent = true;
    st->recentBits[st->recentPos] = bytes * 8;
    st->recentIntra[st->recentPos] = intra ? 1 : 0;
    st->recentPos = (st->recentPos + 1) % VideoEncoderState::kRecentMax;
    st->recentCount = std::min(st->recentCount + 1, int(VideoEncoderState::kRecentMax));
  }
  // A flat picture (white, black: its bits its floor) costs the same at
  // any quantiser, so it may raise the last quantiser but not lower it:
  // two white pictures before a fade in halved it twice, the fade's first
  // intra pictures took q4-q5 and the buffer, and repeats followed.
  const bool flat = bytes * 8 - st->floorBits < bytes * 2;
  if (!plan.repeat && (!flat || plan.qp > st->lastQp)) st->lastQp = plan.qp;
  // Not from a flat picture: a white flash falling on the interval took
  // quantiser 16 for its 1.1 KB, and the scene's picture after it, planned
  // from that, 22 KB (its second at 1.7 times the rate).
  if (due && intra && !chosen && !cut && !flashEnd && !flat) {
    st->intervalQp = plan.qp;
    st->intervalDeadZone = plan.deadZone;
  }
  // A picture predicted from a flat intra one, as flat, goes on with it (two
  // white pictures in a row: the second costs its headers predicted, and
  // the scene after it was predicted from it and repeated for 0.5 s at CIF
  // 64 kbit/s), and the scene as it was before the flat intra picture is
  // kept through it, and through a second flat intra picture the same as
  // the first (within a level or two of its coding) where the first came
  // at a step (QCIF 32 kbit/s: the scene after them predicted from white,
  // 2.3 dB down). Not through a fade's dark intra pictures: kept, they
  // made the fade in's first picture the scene back.
  const bool flatRun = st->frames > 1 && !plan.repeat &&
                       (intra ? flat : st->lastFlatIntra && !st->rising && !st->falling);
  const bool sameFlash = !intra || (fromLast < 2 && lastAbrupt);
  if (!(flatRun && st->lastFlatIntra && sameFlash)) {
    st->complexityIOfScene = complexityIBefore;
    st->activityOfScene = lastActivityI;
    st->activityPOfScene = lastActivityP;
  }
  st->lastFlatIntra = flatRun;
  // Not while the pictures brighten or darken: the first picture of a
  // fade out, coded at the widest dead zone on the credit the calm left,
  // took the loan away for the whole fade and the fade in after it (CIF
  // 15/s 64 kbit/s, 0.8 s each way: 13 of their 24 pictures repeated,
  // seven in a row across the black).
  if (!plan.repeat && !intra && st->fullness <= 0 && !st->rising && !st->falling) {
    const double q = plan.qp + plan.deadZone / 2.0;
    st->calmQp = st->calmQp >= venc::kCalmUnknown ? q : 0.8 * st->calmQp + 0.2 * q;
    if (q <= kCalmQuantiser) st->loanSpent = false;
  }
  // The first picture stands in until a predicted one is coded in calm: a
  // clip that fades in from black has its loan from the start.
  if (st->frames == 1) st->calmQp = (plan.qp + plan.deadZone / 2.0) / kIntraScale;
  keepSample(st, st->cur.y, st->lastSource);
  if (!plan.repeat) keepSample(st, st->cur.y, st->refSource);
  // A repeat in an event says nothing of the material's cost: one among a
  // flash's fading pictures marked the scene after it as beyond the rate,
  // and the two pictures after the interval's next intra one repeated.
  const bool eventRepeat = plan.repeat && eventCost(st, plan.coded, true);
  st->lastRepeated = plan.repeat;
  st->sinceRepeat = plan.repeat && !eventRepeat ? 0 : st->sinceRepeat + 1;
  st->dcExtra = 0;
  return bytes;
}

const uint8_t* venc_reconstruction(const VideoEncoder* enc, int* codedWidth, int* codedHeight) {
  if (!enc || !enc->state) return nullptr;
  if (codedWidth) *codedWidth = enc->state->codedW;
  if (codedHeight) *codedHeight = enc->state->codedH;
  return enc->state->ref.y.p;  // the last picture became the reference
}

int venc_set_bit_rate(VideoEncoder* enc, int32_t bitRate, float frameRate) {
  if (!enc || !enc->state || bitRate < 0) return 0;
  enc->state->s.bitRate = bitRate;
  if (frameRate > 0 && frameRate < 1000) enc->state->s.frameRate = frameRate;
  enc->state->fullness = 0;
  enc->state->intraSurplus = 0;
  enc->state->flashDebt = 0;
  enc->state->inDebt = 0;
  enc->state->loanSpent = false;
  enc->state->recentCount = 0;
  return 1;
}

int venc_set_intra_interval(VideoEncoder* enc, int32_t interval) {
  if (!enc || !enc->state) return 0;
  enc->state->s.intraInterval = interval;
  return 1;
}
