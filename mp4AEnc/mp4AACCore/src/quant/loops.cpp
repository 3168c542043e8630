// The quantisation loops: the quantiser, sectioning and scalefactor cost,
// the inner loop on the global step, the outer loop that amplifies
// distorted bands, and the per-frame time budget.
#include "mp4aenc/loops.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mp4aenc/ms_stereo.h"
#include "mp4aenc/noiseless.h"
#include "mp4aenc/param.h"
#include "mp4aenc/tns.h"
#include "mp4aenc/fastmath.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const char kModule[] = "mp4AEnc/mp4AACCore/src/quant/loopmain";

enum { kInnerOuter = 0, kThresholdSimulation = 1, kFastIteration = 2, kAdvancedSimulation = 3 };

// The quantiser's gain and the dequantiser's step of every scalefactor.
struct StepTables {
  float gain[256], step[256];
  bool gainFalls;  // each gain below the last: a band's values stay zero at every coarser step
  StepTables() : gainFalls(true) {
    for (int sf = 0; sf < 256; ++sf) {
      gain[sf] = aac_exp2f(-0.1875f * float(sf - 100));
      step[sf] = aac_exp2f(0.25f * float(sf - 100));
      if (sf > 0 && !(gain[sf] < gain[sf - 1])) gainFalls = false;
    }
  }
};
const StepTables kSteps;

// The scalefactor code's length by the difference of two steps of 0..254
// (+254), the infinity beyond its reach.
struct ScfBits {
  int len[509];
  ScfBits() {
    for (int d = -254; d <= 254; ++d) len[d + 254] = aac_scf_len(d);
  }
};
const ScfBits kScfBits;

inline float quant_gain(int sf) {
  return sf >= 0 && sf < 256 ? kSteps.gain[sf] : aac_exp2f(-0.1875f * float(sf - 100));
}
inline float dequant_step(int sf) {
  return sf >= 0 && sf < 256 ? kSteps.step[sf] : aac_exp2f(0.25f * float(sf - 100));
}

float g_pow43[kAacMaxQuant + 1];
bool g_pow43Ready = false;
void pow43_init() {
  if (g_pow43Ready) return;
  for (int i = 0; i <= kAacMaxQuant; ++i) g_pow43[i] = float(std::pow(double(i), 4.0 / 3.0));
  g_pow43Ready = true;
}

// Per band of the frame (groups x coded bands), the loop's working record.
struct Band {
  int group, band;
  int at;            // group * kPsyMaxBands + band
  int start, width;  // lines in grouped order
  float energy, threshold;
  float threshold0;  // the model's, before the loops raised it
  float sumSqrt;     // sum of |x|^(1/2): the noise estimate's weight
  float peak;        // largest |x|^(3/4)
  int sfMin;         // finest step that keeps every value at most 8191
  int sfOne;         // coarsest step that keeps the peak at 1 or more
  int needed;        // energy >= threshold, or refine
  // Mid or side under the pair's threshold (kJsMsRefine): it follows the
  // frame's steps from its threshold's and is coded once they bring its
  // noise within kRefineGain of its energy or its guard asks for them (a
  // loud tone's side left out decoded past full scale), but neither
  // amplifies nor judges the frame.
  bool refine;
  int sfRefine;      // coarsest step at which it is coded (255: not refined)
};

// A band marked for refinement is coded only at steps whose noise stays
// within this share of its energy: coded once its values merely turned
// non-zero, it gained nothing and took bits from the coded bands (a spaced
// pair at 64 kbit/s lost 0.3 dB of segmental SNR).
constexpr float kRefineGain = 0.5f;

// A band's last few quantisations in this frame: the loops come back to the
// same steps again and again (each outer pass searches the offsets around
// the last one), and values and book costs depend on the step alone.
constexpr int kMemoSlots = 8;
// The values of a band quantised to zeros, at whatever step: never written,
// and the noise of each band's zeros, kept beside the memo's.
constexpr int kZeroSlot = kMemoSlots;
struct BandMemo {
  int key[kMemoSlots];  // the step, or kMemoEmpty
  int next;             // slot to replace
  // By step, the slot holding it plus one (0: none), and kMemoZero where its
  // values are all zero: found with one read.
  unsigned char slotOf[256];
};
constexpr int kMemoEmpty = -1;
constexpr int kMemoZero = 16;
static_assert(kMemoSlots < kMemoZero, "a slot beside the zero mark");

// A channel's last sectionings in this frame, by the bands' keys above: the
// inner loop counts its result's offset again, and the kept result is
// coded once more after it.
constexpr int kSectionSlots = 8;
struct SectionMemo {
  int valid, fast;
  unsigned hash;  // of the keys
  int keys[kAacMaxGroupBands];
  long bits;
  int sectionCount[8];
  AacSection section[8][kPsyMaxBands];
};

struct Channel {
  const PsyOut* psy;
  int nBands;
  Band bands[kAacMaxGroupBands];
  int base[kAacMaxGroupBands];  // estimated step per band (before the offset)
  int coded[kAacMaxGroupBands], codedCount;  // the bands above their thresholds
  int coarsest;  // the coarsest of their finest steps
  int amp[kAacMaxGroupBands];   // amplification: steps finer than the estimate
  // Each band's limits as the quantiser reads them, one array apiece so
  // that the usual search's steps are set a vector at a time.
  int guard[kAacMaxGroupBands];     // coarsest step whose noise keeps a loud band off full scale (255: none)
  int sfMin[kAacMaxGroupBands];     // the band's sfMin
  int keep[kAacMaxGroupBands];      // coarsest step it is coded at: sfRefine, -1 where not needed
  // 255 where the band is needed, -1 where not: where its guard holds, no
  // step above it is left out, and a step below it is the band's own.
  int open[kAacMaxGroupBands];
  int zeroFrom[kAacMaxGroupBands];  // finest step from which its values are all 0 (256: none known)
  float xa[1024], xp[1024];
  float x[1024];
  int offset;  // inner-loop offset of the last result
  // cur's sections and bits are those of the last quantisation, counted
  // with the greedy merge (not fast)
  bool greedyCounted;
  int finest;  // finest step of the last result (coded bands stay within 60 of it)
  int eah, fsec, scfe;
  int bandsCoded;  // the model's max_sfb, which the loops may lower
  bool trimTail;   // a trailing run of empty bands is left out of max_sfb
  int oneStep;     // the loudest coded band, whose step every band takes; -1: each its own
  int fixedStep;   // with oneStep, the step chosen for every band whatever the offset; -1: none
  int amplified;  // amplifications in this frame: the first moves 3 steps
  bool guarded;   // a band's guard holds in this frame
  // The component of each band in the last frame, where it was long (0
  // after a short one): a tone that stops within a long window leaves it
  // less energy, not less peak.
  float lastComponent[kPsyMaxBands];
  // The two above as the frame found them, for a frame coded again.
  int startOffset;
  float startComponent[kPsyMaxBands];
  const TnsInfo* tns;  // the frame's TNS filters, null without
  int needed, bestNeeded;  // bands above threshold in cur, in best
  int bestPass, bestOffset;
  int bestAmp[kAacMaxGroupBands];
  float bestNmr[kAacMaxGroupBands];  // group * kPsyMaxBands + band
  AacChannelResult cur, best;
  const int* rows[kAacMaxGroupBands];  // each band's book counts, in memoBits or zeroBits
  BandMemo memo[kAacMaxGroupBands];
  int memoBits[kMemoSlots][kAacMaxGroupBands][12];
  int memoQ[kMemoSlots + 1][1024];  // in the band's lines
  // The slot each band's values of the last quantisation are in (-1: none,
  // zeros): cur.q is filled from them only for a result that is kept, not
  // at every count of the search or evaluation.
  int qSlot[kAacMaxGroupBands];
  float memoNoise[kMemoSlots + 1][kAacMaxGroupBands];  // the values' noise, -1 until evaluated
  // A band of zeros costs what its width alone decides: its counts kept
  // for the width they were taken at, plus one (0: none yet).
  int zeroWidth[kAacMaxGroupBands];
  int zeroBits[kAacMaxGroupBands][12];
  const int* zeroRow[kAacMaxGroupBands];  // zeroBits[i]
  SectionMemo sectionMemo[kSectionSlots];
  int sectionNext;
  // The section memo's keys and hash as the last quantisation set them;
  // stale once its sections are counted (that moves carried bands' steps).
  int keys[kAacMaxGroupBands];
  unsigned keyHash;
  bool keysFresh;
  float err[kAacMaxGroupBands];
  AacRefineStats refineStats;
};

struct Timer {
  float factor;
  int blockLength, framesLeft;
  long long blockDeadline, frameDeadline;
  double frameSeconds;
};

}  // namespace

struct AacLoops {
  int channels;
  int groupOf[kAacMaxChannels];  // channel group (a pair's channels share one)
  int itm, mol, amp, evl, noMergeAll, noMergeEsc, optimise, lpp, vcb11;
  float atsExp, tlf;
  Timer* timer;
  Channel* chan[kAacMaxChannels];
  int passes, lppLoops;
  double factor;  // fast iteration's, of the last frame
};

void aac_loops_set_tns(AacLoops* l, int channel, const TnsInfo* tns) {
  if (l && channel >= 0 && channel < l->channels) l->chan[channel]->tns = tns;
}

long long aac_time_microseconds(void) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int aac_section_side_bits(int n, int isShort) {
  return isShort ? 4 + 3 * (n / 7 + 1) : 4 + 5 * (n / 31 + 1);  // divisions by constants
}

namespace {

inline int least_of_scalar(const int* bits) {
  int least = bits[0];
  for (int i = 1; i < 12; ++i) least = std::min(least, bits[i]);
  return least;
}

#if defined(__SSE2__)
// The least of twelve counts in three vectors, compared as floats: a band's
// finite counts stay far below 2^24 (at most 1024 lines of a few dozen bits
// each), where floats hold every integer, and the infinity stays above them.
// A least that is not below 2^24 is sought again as integers.
inline float least_as_float(__m128i a, __m128i b, __m128i c) {
  __m128 m = _mm_min_ps(_mm_min_ps(_mm_cvtepi32_ps(a), _mm_cvtepi32_ps(b)), _mm_cvtepi32_ps(c));
  m = _mm_min_ps(m, _mm_movehl_ps(m, m));
  m = _mm_min_ss(m, _mm_shuffle_ps(m, m, 1));
  return _mm_cvtss_f32(m);
}
inline __m128i load4(const int* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
constexpr float kExact = 16777216.0f;

// Eight ints as 16-bit lanes, saturated.
inline __m128i load8(const int* p) { return _mm_packs_epi32(load4(p), load4(p + 4)); }
// Eight 16-bit lanes as ints.
inline void store8(int* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4), _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16));
}
// a where the mask is set, else b.
inline __m128i select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
// The least of eight 16-bit lanes, as unsigned.
inline int least16(__m128i m) {
  m = _mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_min_epi16(m, _mm_shufflelo_epi16(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_min_epi16(m, _mm_shufflelo_epi16(m, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(m) & 0xffff;
}
#endif

inline int least_of(const int* bits) {
#if defined(__SSE2__)
  const float least = least_as_float(load4(bits), load4(bits + 4), load4(bits + 8));
  if (least < kExact) return int(least);
#endif
  return least_of_scalar(bits);
}

// The first book of the fewest bits.
inline int cheapest(const int* bits, int* book) {
  const int least = least_of(bits);
  int b = 0;
  while (bits[b] != least) ++b;
  if (book) *book = b;
  return least;
}

inline void add_bits(const int* a, const int* b, int* out) {
#if defined(__SSE2__)
  const __m128i inf = _mm_set1_epi32(kAacBookInfinity);
  for (int i = 0; i < 12; i += 4) {
    const __m128i sum = _mm_add_epi32(load4(a + i), load4(b + i));
    const __m128i over = _mm_cmpgt_epi32(sum, inf);
    const __m128i clamped = _mm_or_si128(_mm_andnot_si128(over, sum), _mm_and_si128(over, inf));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), clamped);
  }
#else
  for (int i = 0; i < 12; ++i) out[i] = std::min(a[i] + b[i], kAacBookInfinity);
#endif
}

// The cost of the cheapest book for two rows together; which book it is
// is only looked up for the merge that is made.
inline int cheapest_sum(const int* a, const int* b) {
#if defined(__SSE2__)
  const __m128i s0 = _mm_add_epi32(load4(a), load4(b)), s1 = _mm_add_epi32(load4(a + 4), load4(b + 4));
  const float least = least_as_float(s0, s1, _mm_add_epi32(load4(a + 8), load4(b + 8)));
  if (least < kExact) return int(least);
#endif
  int sum[12];  // at most twice the infinity: no overflow, and clamped once
  for (int i = 0; i < 12; ++i) sum[i] = a[i] + b[i];
  return std::min(least_of_scalar(sum), kAacBookInfinity);
}

}  // namespace

namespace {

// The bands' book counts as the greedy merge adds them up, as given.
class IntRows {
 public:
  IntRows(const int* const* rows, int n) {
    for (int b = 0; b < n; ++b) bits_[b] = rows[b];
  }
  int least(int i) const { return least_of(bits_[i]); }
  int cheapest_book(int i, int* book) const { return cheapest(bits_[i], book); }
  int least_sum(int i, int j) const { return cheapest_sum(bits_[i], bits_[j]); }
  void merge(int i, int j) {
    add_bits(bits_[i], bits_[j], merged_[i]);
    bits_[i] = merged_[i];
  }

 private:
  const int* bits_[kPsyMaxBands];  // a band's own row until it takes in another
  int merged_[kPsyMaxBands][12];
};

#if defined(__SSE2__)
// The same as 16-bit lanes of two vector registers (books 0-7, 8-11 and
// four lanes above every count), added with saturation at 32767, where the
// escape book's counts of all bands together stay below that: they bound
// every section's least, which is then exact, and a count that saturates
// (the infinity among them) stays above it. The short lanes keep the chain
// of compares that finds a least short.
class ShortRows {
 public:
  // exact: whether the escape book's counts allow it.
  ShortRows(const int* const* rows, int n, bool* exact) {
    const __m128i above = _mm_set1_epi16(kTop);
    int escape = 0;  // each row counted up to kTop at most: the test below alike, no overflow
    for (int b = 0; b < n; ++b) {
      const int* r = rows[b];
      v_[b][0] = _mm_packs_epi32(load4(r), load4(r + 4));
      v_[b][1] = _mm_packs_epi32(load4(r + 8), above);
      escape += std::min(r[11], int(kTop));
    }
    *exact = escape < kTop;
  }
  int least(int i) const { return least2(v_[i][0], v_[i][1]); }
  int cheapest_book(int i, int* book) const {
    const int least = least2(v_[i][0], v_[i][1]);
    const __m128i m = _mm_set1_epi16(short(least));
    const __m128i equal = _mm_packs_epi16(_mm_cmpeq_epi16(v_[i][0], m), _mm_cmpeq_epi16(v_[i][1], m));
    *book = __builtin_ctz(unsigned(_mm_movemask_epi8(equal)));
    return least;
  }
  int least_sum(int i, int j) const {
    return least2(_mm_adds_epi16(v_[i][0], v_[j][0]), _mm_adds_epi16(v_[i][1], v_[j][1]));
  }
  void merge(int i, int j) {
    for (int k = 0; k < 2; ++k) v_[i][k] = _mm_adds_epi16(v_[i][k], v_[j][k]);
  }

 private:
  static constexpr short kTop = 32767;
  static int least2(__m128i a, __m128i b) { return least16(_mm_min_epi16(a, b)); }
  __m128i v_[kPsyMaxBands][2];
};
#endif

constexpr int kNoPair = -0x7fffffff;  // a section without a next one, or merged away

// The largest of n gains. Read one by one: a vector read of a gain just
// written waits for the write to reach the cache.
int largest_gain(const int* gain, int n) {
  int best = kNoPair;
  for (int k = 0; k < n; ++k) best = std::max(best, gain[k]);
  return best;
}

// The first gain from one on that equals the value, -1 for none before the
// n gains end.
int first_gain(const int* gain, int from, int n, int value) {
  for (int k = from; k < n; ++k)
    if (gain[k] == value) return k;
  return -1;
}

// Side bits of a section by its length in bands.
struct SideBits {
  int bits[2][kPsyMaxBands + 1];
  constexpr SideBits() : bits() {
    for (int n = 0; n <= kPsyMaxBands; ++n) {
      bits[0][n] = 4 + 5 * (n / 31 + 1);  // as aac_section_side_bits
      bits[1][n] = 4 + 3 * (n / 7 + 1);
    }
  }
};
constexpr SideBits kSideBits;
constexpr int kMaxSaving = 9;  // the side bits of a one-band section, long or short
static_assert(kSideBits.bits[0][1] <= kMaxSaving && kSideBits.bits[1][1] <= kMaxSaving, "a merge's saving");
static_assert(kPsyMaxBands <= 64, "a group's sections in one mask");

// A set of sections by first band. One 64-bit word on a 64-bit target; on
// a 32-bit one two words, since a 64-bit shift by a variable costs a double
// shift, a test and two moves there.
struct SectionMask {
#if UINTPTR_MAX > 0xffffffffu
  uint64_t w = 0;
  void set(int i) { w |= uint64_t(1) << i; }
  void clear(int i) { w &= ~(uint64_t(1) << i); }
  bool any() const { return w != 0; }
  int lowest() const { return __builtin_ctzll(w); }
#else
  uint32_t w[2] = {0, 0};
  void set(int i) { w[i >> 5] |= 1u << (i & 31); }
  void clear(int i) { w[i >> 5] &= ~(1u << (i & 31)); }
  bool any() const { return (w[0] | w[1]) != 0; }
  int lowest() const { return w[0] ? __builtin_ctz(w[0]) : 32 + __builtin_ctz(w[1]); }
#endif
};

// The greedy merge over the rows. A section is named by its first band,
// where its figures stay, and linked to the next one; gain[i] is what
// merging section i and the next saves. No merge saves more than the side
// bits of a one-band section (the spectral bits of two sections together
// are never fewer than theirs apart), so the positive gains are kept as one
// mask of sections per value, and the leftmost largest is the lowest bit of
// the highest mask. Rows that break that rule (books out of reach in every
// band) are served by a search over the gains.
//
// While some pair saves that most, the merge takes such pairs alone, and
// the next one is never left of the last: a pair saves the most where its
// sections share a cheapest book and their lengths add up within a step of
// the side bits, and the section a merge makes keeps only the books its
// parts shared and the length's remainder past a step. Free merging thus
// starts with one pass from the left, and the masks take over from there.
template <bool kFree, class Rows>
long greedy_merge(Rows& rows, int n, int isShort, int noMergeAll, int noMergeEsc, AacSection* sections,
                  int* count) {
  const int* side = kSideBits.bits[isShort ? 1 : 0];
  const int top = side[1];
  int len[kPsyMaxBands], cost[kPsyMaxBands], next[kPsyMaxBands], prev[kPsyMaxBands];
  int book[kPsyMaxBands];  // kept while merging only where escape bands stay apart
  int gain[kPsyMaxBands];
  SectionMask saving[kMaxSaving + 1];  // section i: gain[i] is the value
  bool beyond = false;  // a gain above top: searched over the array
  bool reachable = true;  // every band has a book in reach
  for (int b = 0; b < n; ++b) {
    len[b] = 1, gain[b] = kNoPair;
    const int least = noMergeEsc ? rows.cheapest_book(b, &book[b]) : rows.least(b);
    reachable = reachable && least < kAacBookInfinity;
    cost[b] = least + side[1];
  }
  auto pairGain = [&](int i) {
    const int j = next[i];
    if (j >= n) return kNoPair;
    if (!kFree && (noMergeAll || (noMergeEsc && (book[i] == 11) != (book[j] == 11)))) return 0;
    return cost[i] + cost[j] - rows.least_sum(i, j) - side[len[i] + len[j]];
  };
  auto setGain = [&](int i, int value) {
    const int old = gain[i];
    if (old > 0 && old <= top) saving[old].clear(i);
    gain[i] = value;
    if (value > top) beyond = true;
    else if (value > 0) saving[value].set(i);
  };
  // The pass below leaves each section's gain with the next as it found it
  // where that next one took in no other band: neither has changed since.
  int head[kPsyMaxBands], m = 0;  // the sections' first bands
  int found[kPsyMaxBands];
  const bool first = kFree && reachable;
  for (int b = 0; b < n; ++b) {
    head[m++] = b;
    if (!first || m < 2) continue;
    const int i = head[m - 2];
    found[i] = cost[i] + cost[b] - rows.least_sum(i, b) - side[len[i] + 1];
    if (found[i] < top) continue;
    rows.merge(i, b);
    cost[i] += cost[b] - top;
    len[i] += 1;
    --m;
  }
  long total = 0;
  for (int k = 0; k < m; ++k) {
    const int i = head[k];
    next[i] = k + 1 < m ? head[k + 1] : n;
    prev[i] = k > 0 ? head[k - 1] : -1;
    total += cost[i];
  }
  for (int k = 0; k < m; ++k) {
    const int i = head[k], j = next[i];
    setGain(i, first && j < n && len[j] == 1 ? found[i] : pairGain(i));
  }
  for (;;) {
    int i = -1, best = 0;
    if (beyond) {
      best = largest_gain(gain, n);
      if (best > 0) i = first_gain(gain, 0, n, best);
    } else {
      for (best = top; best > 0 && !saving[best].any(); --best) {
      }
      if (best > 0) i = saving[best].lowest();
    }
    if (i < 0) break;
    total -= best;
    const int j = next[i];
    rows.merge(i, j);
    cost[i] += cost[j] - best;
    if (noMergeEsc) rows.cheapest_book(i, &book[i]);
    len[i] += len[j];
    next[i] = next[j];
    if (next[i] < n) prev[next[i]] = i;
    setGain(j, kNoPair);
    setGain(i, pairGain(i));
    if (prev[i] >= 0) setGain(prev[i], pairGain(prev[i]));
  }
  m = 0;
  for (int i = 0; i < n; i = next[i]) {
    rows.cheapest_book(i, &book[i]);
    sections[m++] = {book[i], i, len[i]};
  }
  *count = m;
  return total;
}

long section_greedy(int n, const int* const* bandRows, int isShort, int noMergeAll, int noMergeEsc,
                    AacSection* sections, int* count) {
  *count = 0;
  if (n <= 0) return 0;
  // Most frames merge freely.
  const bool unrestricted = !noMergeAll && !noMergeEsc;
#if defined(__SSE2__)
  bool exact;
  ShortRows asShorts(bandRows, n, &exact);
  if (exact)
    return unrestricted ? greedy_merge<true>(asShorts, n, isShort, 0, 0, sections, count)
                        : greedy_merge<false>(asShorts, n, isShort, noMergeAll, noMergeEsc, sections, count);
#endif
  IntRows rows(bandRows, n);
  return unrestricted ? greedy_merge<true>(rows, n, isShort, 0, 0, sections, count)
                      : greedy_merge<false>(rows, n, isShort, noMergeAll, noMergeEsc, sections, count);
}

long section_fast(int n, const int* const* bandBits, int isShort, AacSection* sections, int* count) {
  *count = 0;
  if (n <= 0) return 0;  // a frame without coded bands (one part of none divided by zero)
  int parts = isShort ? int(0.33 * n) : n / 8;
  if (parts < 1) parts = 1;
  if (parts > n) parts = n;
  const int size = n / parts;
  long total = 0;
  int m = 0;
  for (int s = 0; s < parts; ++s) {
    const int from = s * size, to = s + 1 == parts ? n : from + size;
    int sum[12] = {0};
    for (int b = from; b < to; ++b) add_bits(sum, bandBits[b], sum);
    int bk;
    total += cheapest(sum, &bk) + (isShort ? 7 : 9);
    sections[m++] = {bk, from, to - from};
  }
  *count = m;
  return total;
}

}  // namespace

long aac_section_greedy(int n, const int (*bandBits)[12], int isShort, int noMergeAll, int noMergeEsc,
                        AacSection* sections, int* count) {
  const int* rows[kPsyMaxBands];
  for (int b = 0; b < n; ++b) rows[b] = bandBits[b];
  return section_greedy(n, rows, isShort, noMergeAll, noMergeEsc, sections, count);
}

long aac_section_fast(int n, const int (*bandBits)[12], int isShort, AacSection* sections, int* count) {
  const int* rows[kPsyMaxBands];
  for (int b = 0; b < n; ++b) rows[b] = bandBits[b];
  return section_fast(n, rows, isShort, sections, count);
}

long aac_scalefactor_bits(const AacChannelResult* r) {
  long bits = 0;
  int last = r->globalGain;
  for (int g = 0; g < r->groups; ++g)
    for (int b = 0; b < r->maxSfb; ++b) {
      const int i = g * kPsyMaxBands + b;
      if (r->book[i] == 0) continue;
      bits += aac_scf_len(r->sf[i] - last);
      last = r->sf[i];
    }
  return bits;
}

int aac_quantise_band(const float* xp, const float* x, int n, int sf, int* q) {
  const float gain = quant_gain(sf);
  int largest = 0, i = 0;
#if defined(__SSE2__)
  // Four lines at a time, each as the loop below takes it: the same product
  // and sum (no fused multiply-add), truncation and clamp.
  const __m128 g = _mm_set1_ps(gain), round = _mm_set1_ps(0.4054f), zero = _mm_setzero_ps();
  const __m128i top = _mm_set1_epi32(kAacMaxQuant);
  __m128i most = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    __m128i v = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(xp + i), g), round));
    const __m128i over = _mm_cmpgt_epi32(v, top);
    v = _mm_or_si128(_mm_andnot_si128(over, v), _mm_and_si128(over, top));
    const __m128i more = _mm_cmpgt_epi32(v, most);
    most = _mm_or_si128(_mm_and_si128(more, v), _mm_andnot_si128(more, most));
    const __m128i negative = _mm_castps_si128(_mm_cmplt_ps(_mm_loadu_ps(x + i), zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i), _mm_sub_epi32(_mm_xor_si128(v, negative), negative));
  }
  alignas(16) int lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), most);
  largest = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
#endif
  for (; i < n; ++i) {
    int v = int(xp[i] * gain + 0.4054f);
    if (v > kAacMaxQuant) v = kAacMaxQuant;
    largest = std::max(largest, v);
    q[i] = x[i] < 0.0f ? -v : v;
  }
  return largest;
}

float aac_dequantise(int q, int sf) {
  pow43_init();
  const int m = std::min(std::abs(q), kAacMaxQuant);
  return g_pow43[m] * dequant_step(sf);
}

namespace {

void read_params(AacLoops* l) {
  l->itm = 0, l->mol = 32, l->amp = 2, l->evl = 7, l->atsExp = 0.25f, l->tlf = 1.0f;
  param_get_int("itm", 0, 3, "iteration mode",
                "0 = INNER_OUTER_LOOP 1 = THRESHOLD_SIMULATION 2 = FAST_ITERATION 3 = ADVANCED_THRESHOLD_SIMULATION ",
                &l->itm);
  param_get_int("mol", 1, 1000, "max outer loops", nullptr, &l->mol);
  param_get_int("amp", 0, 3, "amplify mode",
                "0 = ALL DISTORTED 1=WORST DISTORTED 2=MEAN IF ALL DISTORTED 3=MEAN IF 90% DISTORTED", &l->amp);
  param_get_int("evl", 0, 7, "evaluation mode",
                "0 = LINEAR MEAN 1=LINEAR DISTORTED MEAN 2=WORST 3=NRG-weighted \n4 = LOUDNESS-weighted  5 = worst "
                "NRG-weighted  6 = worst LOUDNESS-weighted \n7 = combined WORST and LINEAR DISTORTED",
                &l->evl);
  const char* mergeHelp = " by default this switch is not used\n this switch is only useful for error resilience";
  param_get_flag("noMergeAllBooks", "disables merge of all scalefactorbands", mergeHelp, &l->noMergeAll);
  param_get_flag("noMergeEscBook",
                 "disables merge of escape table scalefactorbands with non-escape table scalefactor bands", mergeHelp,
                 &l->noMergeEsc);
  int noOptimise = 0;
  param_get_flag("atsNoOptimize", "switch off the optimization step after advanced threshold simulation",
                 "do not try to optimize the result of advanced threshold simulation by increasing single scale "
                 "factors",
                 &noOptimise);
  l->optimise = !noOptimise;
  param_get_float("atsExp", 0.0f, 1.0f, "exponent for advanced threshold simulation", nullptr, &l->atsExp);
  param_get_flag("lpp", "use loops postprocessor trying to use all granted bits", "only useful if no bit reservoir is used",
                 &l->lpp);
  param_get_flag("vcb11", "use VCB11", "only useful for ER aot", &l->vcb11);
  param_get_float("tlf", 0.0f, 1.0f, "timer limit factor",
                  "amount of allowed time slice of a frame, 1.0 means no interrupt [def]", &l->tlf);
  if (l->itm == kThresholdSimulation || l->itm == kAdvancedSimulation) l->mol = 1;
}

// The time budget of a frame within a block of frames.
void timer_start_frame(Timer* t) {
  long long now = aac_time_microseconds();
  if (t->framesLeft <= 0) {
    t->framesLeft = t->blockLength;
    t->blockDeadline = now + (long long)(t->frameSeconds * t->blockLength * 1e6);
  }
  const double left = double(t->blockDeadline - now);
  const double overdrive = double(t->framesLeft - 1) / t->blockLength * 0.25 + 0.8;
  t->frameDeadline = now + (long long)(left * overdrive / t->framesLeft * t->factor);
  --t->framesLeft;
}

// Quantisation noise of a band at a step.
float band_noise(const Channel& c, const Band& bd, int sf) {
  int q[1024];
  aac_quantise_band(c.xp + bd.start, c.x + bd.start, bd.width, sf, q);
  const float step = dequant_step(sf);
  float e = 0.0f;
  for (int k = 0; k < bd.width; ++k) {
    const float d = c.xa[bd.start + k] - g_pow43[std::abs(q[k])] * step;
    e += d * d;
  }
  return e;
}

// ... relative to its threshold.
float band_nmr(const Channel& c, const Band& bd, int sf) { return band_noise(c, bd, sf) / bd.threshold; }

// Step whose quantisation noise matches the threshold:
// noise ~ 4/27 * 2^(3 (sf - 100) / 8) * sum |x|^(1/2).
int predicted_step(const Band& bd) {
  return 100 + int(std::floor(8.0f / 3.0f * aac_log2f(27.0f * bd.threshold / (4.0f * bd.sumSqrt))));
}

// The band's step measured rather than predicted: coarse steps of 12 up
// from the finest while the noise stays below the threshold, then single
// steps down from 18 above that until the noise lies between a quarter of
// the threshold and the threshold. Where even the band's lines left out stay
// under the threshold (the model's energy of a band can exceed its lines')
// no step's noise reaches it and the search would end at the coarsest,
// leaving the band out at every offset the inner loop tries: the prediction
// is kept there, so the band is refined with the others when bits are spare.
int measured_step(const Channel& c, const Band& bd) {
  float lines = 0.0f;
  for (int k = bd.start; k < bd.start + bd.width; ++k) lines += c.x[k] * c.x[k];
  if (lines < 1.01f * bd.threshold) return predicted_step(bd);
  const int finest = std::max(bd.sfMin, 0);
  int kept = finest;
  for (int s = finest + 12; s <= 255 && band_nmr(c, bd, s) < 1.0f; s += 12) kept = s;
  int fallback = -1;
  for (int s = std::min(kept + 18, 255), k = 0; s >= finest && k < 33; --s, ++k) {
    const float nmr = band_nmr(c, bd, s);
    if (nmr < 1.01f && nmr > 0.25f) return s;
    if (nmr <= 0.25f && fallback < 0) fallback = s;
  }
  return fallback >= 0 ? fallback : kept;
}

// The steps beyond which each band is left out, by whether it is needed.
void set_limits(Channel& c) {
  for (int i = 0; i < c.nBands; ++i) {
    const Band& bd = c.bands[i];
    c.keep[i] = bd.needed ? bd.sfRefine : -1;
    c.open[i] = bd.needed ? 255 : -1;
  }
}

// Which bands are coded and the step each starts from, by its threshold.
void estimate(Channel& c) {
  for (int i = 0; i < c.nBands; ++i) {
    Band& bd = c.bands[i];
    bd.needed = (bd.energy >= bd.threshold || bd.refine) && bd.energy > 0.0f && bd.peak > 0.0f;
    int est = 255;
    if (bd.needed && bd.sumSqrt > 0.0f) est = c.scfe ? measured_step(c, bd) : predicted_step(bd);
    c.base[i] = est;
  }
  set_limits(c);
  c.codedCount = 0, c.coarsest = 0;
  for (int i = 0; i < c.nBands; ++i) {
    if (!c.bands[i].needed) continue;
    c.coded[c.codedCount++] = i;
    c.coarsest = std::max(c.coarsest, std::min(std::max(c.bands[i].sfMin, 0), 255));
  }
  c.greedyCounted = false;
}

// A band's noise adds to its component's peak. Where the component is near
// full scale, its noise amplitude is held within half the headroom it
// leaves (a tone at -3 dBFS coded in short windows at the model's 2-10 dB
// ratio decoded to full scale); and a band holding the frame's loudest
// component (within 6 dB) keeps its noise under 0.7 of it (a starved long
// block that ended a tone coded it at 0 dB, and TNS gathered the noise into
// a burst of 2.6 times the tone). These guards hold where the group's grant
// allows.
constexpr float kGuardFrom = 0.3f, kGuardShare = 0.5f, kGuardDominant = 0.7f;
constexpr float kGuardQuiet = 1e-3f;  // -60 dBFS: no guard for the frame's loudest under it
constexpr int kGuardSearch = 16;      // steps finer than the estimate a guard may go (12 dB)

// A sine of amplitude a (full scale 1) gives a window's values of N lines
// at most (a N 32768)^2 / 2.
float band_amplitude(const Band& bd, const float* x, int windows, int windowLines) {
  float e = 0.0f;
  for (int k = bd.start; k < bd.start + bd.width; ++k) e += x[k] * x[k];
  return std::sqrt(2.0f * e / float(windows)) / (float(windowLines) * 32768.0f);
}

// The largest gain of the TNS filters over a band in the windows of its
// group: the decoder's filter raises the noise of the values by it.
float tns_gain(const TnsInfo* t, const AacChannelResult& r, const Band& bd) {
  if (!t || !t->active) return 1.0f;
  int first = 0;
  for (int g = 0; g < bd.group; ++g) first += r.groupLength[g];
  float gain = 1.0f;
  for (int w = first; w < first + r.groupLength[bd.group] && w < 8; ++w)
    for (int f = 0; f < t->window[w].nFilters; ++f) {
      const TnsFilter& fl = t->window[w].filter[f];
      if (fl.order > 0 && bd.band >= fl.startBand && bd.band < fl.stopBand)
        gain = std::max(gain, fl.quantGain);
    }
  return gain;
}

// The guards of a channel's bands, or of a pair's two channels sharing
// their window: a mid/side band's left and right each hold mid plus or
// minus side, and both noises. A band's component is the loudest it has in
// any window of the frame (and, in a pair, either channel): where a tone
// starts or stops within a window, that window holds less energy but the
// same peak.
void set_guards(Channel* const* g, int n) {
  for (int c = 0; c < n; ++c) g[c]->guarded = false;
  if (n > 2) return;
  const bool pair =
      n == 2 && g[0]->cur.commonWindow && g[1]->cur.commonWindow && g[0]->nBands == g[1]->nBands;
  auto ms = [&](int i) {
    const Band& bd = g[0]->bands[i];
    return pair && (g[0]->psy->jsFlags[bd.group * kPsyMaxBands + bd.band] & kJsMs) != 0;
  };
  float amplitude[2][kAacMaxGroupBands], loudest[2][kPsyMaxBands] = {};
  for (int c = 0; c < n; ++c) {
    const Channel& ch = *g[c];
    const int lines = ch.cur.bandOffset[ch.cur.bandsPerWindow];
    for (int i = 0; i < ch.nBands; ++i) {
      const int windows = std::max(ch.cur.groupLength[ch.bands[i].group], 1);
      amplitude[c][i] = lines > 0 ? band_amplitude(ch.bands[i], ch.x, windows, lines) : 0.0f;
    }
  }
  // A mid/side band's component is the louder of left and right, taken
  // from its lines: the sum of mid's and side's amplitudes overstates it
  // (a tone 1 rad apart by 1.36 times) and let both noises, added in one
  // channel, reach 1.85 times its peak.
  float lr[kAacMaxGroupBands];
  for (int i = 0; pair && i < g[0]->nBands; ++i) {
    if (!ms(i)) continue;
    const Band& bd = g[0]->bands[i];
    float eL = 0.0f, eR = 0.0f;
    for (int k = bd.start; k < bd.start + bd.width; ++k) {
      const float m = g[0]->x[k], s = g[1]->x[k];
      eL += (m + s) * (m + s), eR += (m - s) * (m - s);
    }
    const int lines = g[0]->cur.bandOffset[g[0]->cur.bandsPerWindow];
    const int windows = std::max(g[0]->cur.groupLength[bd.group], 1);
    lr[i] = lines > 0 ? std::sqrt(2.0f * std::max(eL, eR) / float(windows)) / (float(lines) * 32768.0f) : 0.0f;
  }
  for (int c = 0; c < n; ++c)
    for (int i = 0; i < g[c]->nBands; ++i) {
      const float a = ms(i) ? lr[i] : amplitude[c][i];
      for (int d = 0; d < n; ++d)
        if (d == c || pair) loudest[d][g[c]->bands[i].band] = std::max(loudest[d][g[c]->bands[i].band], a);
    }
  float frameLoudest = 0.0f;
  for (int c = 0; c < n; ++c)
    for (int b = 0; b < kPsyMaxBands; ++b) frameLoudest = std::max(frameLoudest, loudest[c][b]);
  for (int c = 0; c < n; ++c) {
    Channel& ch = *g[c];
    const AacChannelResult& r = ch.cur;
    const int lines = r.bandOffset[r.bandsPerWindow];
    float component[kPsyMaxBands] = {};
    for (int i = 0; i < ch.nBands; ++i) {
      Band& bd = ch.bands[i];
      int& guard = ch.guard[i];
      guard = 255;
      // A tone on a band's edge lies in both bands: the component is the
      // sum, and its noise the sum of theirs.
      const int b = bd.band;
      const float own = loudest[c][b];
      float sum = own * own;
      if (b > 0) sum += loudest[c][b - 1] * loudest[c][b - 1];
      if (b + 1 < kPsyMaxBands) sum += loudest[c][b + 1] * loudest[c][b + 1];
      const float a = std::sqrt(sum);
      component[b] = std::max(component[b], a);
      // The headroom is the peak's, which may be the last frame's.
      const float head = r.blockType == 2 ? a : std::max(a, ch.lastComponent[b]);
      const bool dominant = own >= 0.5f * frameLoudest && own > kGuardQuiet;
      if (bd.sumSqrt <= 0.0f || a <= 0.0f || (head < kGuardFrom && !dominant)) continue;
      float gain = tns_gain(ch.tns, r, bd);
      if (pair) gain = std::max(gain, tns_gain(g[1 - c]->tns, g[1 - c]->cur, g[1 - c]->bands[i]));
      // The noise amplitude allowed, as a sine's in this band's lines.
      float share = head >= kGuardFrom ? kGuardShare * std::max(1.0f - head, 0.06f) / a : kGuardDominant;
      if (dominant) share = std::min(share, kGuardDominant);
      // A band whose whole component is within a third of the noise its
      // neighbourhood may carry can go to zero: no guard (the band beside a
      // tone's would otherwise be held to a step finer than the tone's own).
      if (own * 3.0f <= share * a) continue;
      const float allowed = share * own / (ms(i) ? 2.0f : 1.0f) * float(lines) * 32768.0f;
      const float noise = 0.5f * float(r.groupLength[bd.group]) * allowed * allowed / gain;
      guard = 100 + int(std::floor(8.0f / 3.0f * aac_log2f(27.0f * noise / (4.0f * bd.sumSqrt))));
      // The estimate holds for many values; a short window's band of a few
      // coarse ones may err more (a tone quantised to 1 decoded 1.7 times
      // too loud), so there the guard goes finer until the values' own
      // error keeps within it.
      for (int k = 0; r.blockType == 2 && k < kGuardSearch && guard > bd.sfMin; ++k) {
        if (band_noise(ch, bd, guard) <= noise) break;
        --guard;
      }
      ch.guarded = true;
    }
    for (int b = 0; b < kPsyMaxBands; ++b) ch.lastComponent[b] = r.blockType == 2 ? 0.0f : component[b];
  }
}

// The frame's bands and the values the quantiser works from.
void prepare(Channel& c, const PsyOut* p) {
  c.psy = p;
  AacChannelResult& r = c.cur;
  r.blockType = p->blockType;
  r.groups = p->groups;
  for (int g = 0; g < 8; ++g) r.groupLength[g] = g < p->groups ? p->groupLength[g] : 0;
  r.maxSfb = c.bandsCoded = p->maxSfb;
  r.bandsPerWindow = p->bandsPerWindow;
  r.bandOffset[0] = 0;
  for (int b = 0; b < p->bandsPerWindow; ++b) r.bandOffset[b + 1] = r.bandOffset[b] + p->bandWidths[b];
  r.commonWindow = p->commonWindow;
  r.threshold = p->threshold;
  std::memset(r.book, 0, sizeof r.book);
  r.nmr = c.bestNmr;
  int n = 0, groupStart = 0;
  for (int g = 0; g < p->groups; ++g) {
    for (int b = 0; b < p->maxSfb; ++b) {
      Band& bd = c.bands[n++];
      bd.group = g, bd.band = b, bd.at = g * kPsyMaxBands + b;
      bd.width = p->groupLength[g] * p->bandWidths[b];
      bd.start = groupStart + p->groupLength[g] * r.bandOffset[b];
      bd.energy = p->energy[g * kPsyMaxBands + b];
      bd.threshold = bd.threshold0 = std::max(p->threshold[g * kPsyMaxBands + b], 1e-9f);
      const int flags = p->jsFlags[g * kPsyMaxBands + b];
      bd.refine = (flags & (kJsMsRefine | kJsIntensity | kJsPns)) == kJsMsRefine && bd.energy < bd.threshold;
    }
    groupStart += p->groupLength[g] * r.bandOffset[p->bandsPerWindow];
  }
  c.nBands = n;
  const int lines = groupStart;
  float root[1024];  // |x|^(1/2)
  int j = 0;
#if defined(__SSE2__)
  // The same square roots four at a time.
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  for (; j + 4 <= lines; j += 4) {
    const __m128 x = _mm_loadu_ps(p->spectrum + j), a = _mm_and_ps(x, magnitude), r = _mm_sqrt_ps(a);
    _mm_storeu_ps(c.x + j, x);
    _mm_storeu_ps(c.xa + j, a);
    _mm_storeu_ps(root + j, r);
    _mm_storeu_ps(c.xp + j, _mm_sqrt_ps(_mm_mul_ps(a, r)));
  }
#endif
  for (; j < lines; ++j) {
    c.x[j] = p->spectrum[j];
    c.xa[j] = std::fabs(c.x[j]);
    root[j] = std::sqrt(c.xa[j]);
    c.xp[j] = std::sqrt(c.xa[j] * root[j]);
  }
  for (int i = lines; i < 1024; ++i) c.x[i] = c.xa[i] = c.xp[i] = 0.0f;
  for (int i = 0; i < n; ++i) {
    Band& bd = c.bands[i];
    float s = 0.0f, peak = 0.0f;
    for (int k = bd.start; k < bd.start + bd.width; ++k) {
      s += root[k];
      peak = std::max(peak, c.xp[k]);
    }
    bd.sumSqrt = s, bd.peak = peak;
    // (peak * 2^(-3 (sf - 100) / 16) + 0.4054 <= 8191.
    bd.sfMin = peak > 0.0f ? 100 + int(std::ceil(16.0f / 3.0f * aac_log2f(peak / 8190.5f))) : 0;
    bd.sfOne = peak > 0.0f ? 100 + int(std::floor(16.0f / 3.0f * aac_log2f(peak / 0.5946f))) : 0;
    bd.sfRefine = bd.refine && s > 0.0f
                      ? 100 + int(std::floor(8.0f / 3.0f * aac_log2f(27.0f * kRefineGain * bd.energy / (4.0f * s))))
                      : 255;
    // From the step the peak rounds to 0 at on, so do all values (no line
    // is above the peak; a NaN, which it passes over, leaves its sum NaN).
    int zero = 256;
    if (kSteps.gainFalls && s == s) {
      auto zeros = [&](int sf) { return peak * kSteps.gain[sf] + 0.4054f < 1.0f; };
      zero = std::min(std::max(bd.sfOne + 1, 0), 256);
      while (zero < 256 && !zeros(zero)) ++zero;
      while (zero > 0 && zeros(zero - 1)) --zero;
    }
    c.zeroFrom[i] = zero;
    c.sfMin[i] = bd.sfMin;
    if (c.zeroWidth[i] != bd.width + 1) {
      aac_count_all_books(c.memoQ[kZeroSlot], bd.width, 0, c.zeroBits[i]);
      c.zeroWidth[i] = bd.width + 1;
    }
    c.memoNoise[kZeroSlot][i] = -1.0f;
    c.amp[i] = 0;
    BandMemo& m = c.memo[i];
    for (int& k : m.key) {
      if (k != kMemoEmpty) m.slotOf[k] = 0;
      k = kMemoEmpty;
    }
    m.next = 0;
  }
  for (SectionMemo& m : c.sectionMemo) m.valid = 0;
  c.amplified = 0;
  c.oneStep = c.fixedStep = -1;
  c.guarded = false;
  c.refineStats = {};
  estimate(c);
}

// Where a frame gives a channel under this many bits, the section of empty
// bands that ends it (9 bits in a long block) is left out and max_sfb
// lowered: at 40 to 76 bits past the fields, a steady tone's two bands
// needed 45 to 57 with it, so once the reservoir ran dry the loops wrote the
// tone's frames empty. Other rates keep the model's max_sfb.
constexpr long kTrimBelow = 256;
// Where a group's grant leaves a channel under this many bits, every band
// takes the step of the channel's loudest and none is amplified: a weaker
// band's finer step (its threshold's, or its guard's beside a tone) cost its
// own scalefactor, up to 20 bits, and left the tone's band coarser or empty
// (88.2 kHz stereo 16k: 6 dB SINAD once the reservoir ran dry).
constexpr long kOneStepBelow = 100;

// Ends every group's sections at `top`: a shorter group's zero section is
// lengthened, or one is added. Answers the side bits this adds.
long end_sections_at(AacChannelResult& r, int top, int isShort) {
  long bits = 0;
  for (int g = 0; g < r.groups; ++g) {
    AacSection* s = r.section[g];
    int& n = r.sectionCount[g];
    const int end = n ? s[n - 1].start + s[n - 1].length : 0;
    if (end >= top) continue;
    if (n && s[n - 1].book == 0) {
      bits += aac_section_side_bits(top - s[n - 1].start, isShort) - aac_section_side_bits(s[n - 1].length, isShort);
      s[n - 1].length = top - s[n - 1].start;
    } else {
      s[n++] = {0, end, top - end};
      bits += aac_section_side_bits(top - end, isShort);
    }
  }
  r.maxSfb = top;
  return bits;
}

// Lowers max_sfb to the last band with a book (or one the coding tools
// will fill after the loops: noise, intensity, prediction), dropping the
// trailing zero sections. Answers the change in bits (0 or less).
long trim_tail(Channel& c) {
  AacChannelResult& r = c.cur;
  const bool isShort = r.blockType == 2;
  int top = 0;
  for (int g = 0; g < r.groups; ++g) {
    for (int k = r.sectionCount[g] - 1; k >= 0; --k)
      if (r.section[g][k].book) {
        top = std::max(top, r.section[g][k].start + r.section[g][k].length);
        break;
      }
    for (int b = top; b < c.bandsCoded; ++b)
      if (c.psy->jsFlags[g * kPsyMaxBands + b] & (kJsIntensity | kJsPns | kJsLtp)) top = b + 1;
  }
  long bits = 0;
  for (int g = 0; g < r.groups; ++g) {
    int& n = r.sectionCount[g];
    while (n && r.section[g][n - 1].start >= top) bits -= aac_section_side_bits(r.section[g][--n].length, isShort);
    // A zero section that runs past the top another group set ends there.
    AacSection* last = n ? &r.section[g][n - 1] : nullptr;
    if (last && last->start + last->length > top) {
      bits += aac_section_side_bits(top - last->start, isShort) - aac_section_side_bits(last->length, isShort);
      last->length = top - last->start;
    }
  }
  return bits + end_sections_at(r, top, isShort);
}

// A pair sharing its window sends one max_sfb: the channel whose bands end
// lower is carried up to the other's with a zero section. Answers the bits
// this adds.
long share_top(Channel* const* g, int n) {
  if (n != 2 || !g[0]->trimTail || !g[0]->cur.commonWindow || !g[1]->cur.commonWindow) return 0;
  const int top = std::max(g[0]->cur.maxSfb, g[1]->cur.maxSfb);
  long added = 0;
  for (int i = 0; i < 2; ++i) {
    AacChannelResult& r = g[i]->cur;
    const long bits = end_sections_at(r, top, r.blockType == 2);
    r.spectralBits += bits, r.usedBits += bits;
    added += bits;
  }
  return added;
}

// Sections and scalefactors of the quantised bands, and the bits of it all.
long count_sections(Channel& c, int fast, const AacLoops* l) {
  AacChannelResult& r = c.cur;
  const bool isShort = r.blockType == 2;
  // A band's book counts follow from its step (or its being left out).
  int* const keys = c.keys;
  if (!c.keysFresh) {
    unsigned hash = 0;
    for (int i = 0; i < c.nBands; ++i) {
      const Band& bd = c.bands[i];
      keys[i] = bd.needed ? r.sf[bd.group * kPsyMaxBands + bd.band] : -1;
      hash += unsigned(keys[i]) * unsigned(2 * i + 1);  // no chain of multiplies
    }
    c.keyHash = hash;
  }
  c.keysFresh = false;
  const unsigned hash = c.keyHash;
  const SectionMemo* hit = nullptr;
  const size_t keyBytes = sizeof keys[0] * size_t(c.nBands);
  for (const SectionMemo& m : c.sectionMemo)
    if (m.valid && m.hash == hash && m.fast == fast && !std::memcmp(m.keys, keys, keyBytes)) hit = &m;
  long bits = 0;
  if (hit) {
    bits = hit->bits;
    for (int g = 0; g < r.groups; ++g) {
      r.sectionCount[g] = hit->sectionCount[g];
      std::memcpy(r.section[g], hit->section[g], sizeof(AacSection) * size_t(hit->sectionCount[g]));
    }
  } else {
    int first = 0;
    for (int g = 0; g < r.groups; ++g, first += c.bandsCoded) {
      AacSection* s = r.section[g];
      int count = 0;
      const int* const* rows = c.rows + first;
      bits += fast ? section_fast(c.bandsCoded, rows, isShort, s, &count)
                   : section_greedy(c.bandsCoded, rows, isShort, l->noMergeAll, l->noMergeEsc, s, &count);
      r.sectionCount[g] = count;
    }
    SectionMemo& m = c.sectionMemo[c.sectionNext];
    c.sectionNext = (c.sectionNext + 1) % kSectionSlots;
    m.valid = 1, m.fast = fast, m.bits = bits, m.hash = hash;
    std::memcpy(m.keys, keys, sizeof keys[0] * size_t(c.nBands));
    for (int g = 0; g < r.groups; ++g) {
      m.sectionCount[g] = r.sectionCount[g];
      std::memcpy(m.section[g], r.section[g], sizeof(AacSection) * size_t(r.sectionCount[g]));
    }
  }
  r.maxSfb = c.bandsCoded;
  if (c.trimTail) bits += trim_tail(c);
  // The sections give every band below maxSfb its book (those above are
  // 0); they cover the bands up to maxSfb in order. Bands carried by a
  // coded section without a step of their own repeat the previous step (a
  // difference of 0 is the shortest code); the leading ones take the first
  // step of a band of its own, the global gain. The scalefactors' bits are
  // counted on the way.
  r.globalGain = -1;
  int last = -1, leading = 0;  // -1: no step yet
  int* leadingSf[kAacMaxGroupBands];
  long scfBits = 0;
  const int zero = aac_scf_len(0), top = r.maxSfb;
  for (int g = 0; g < r.groups; ++g) {
    const AacSection* s = r.section[g];
    int* const book = r.book + g * kPsyMaxBands;
    int* const sfs = r.sf + g * kPsyMaxBands;
    // The bands run bandsCoded to a group, whatever maxSfb the trim left.
    // A band has a step of its own where it is needed and its step is
    // not 255 (a refined band left out at this step).
    const int* const open = c.open + g * c.bandsCoded;
    for (int k = 0; k < r.sectionCount[g]; ++k) {
      const int bk = s[k].book, end = s[k].start + s[k].length;
      for (int b = s[k].start; b < end; ++b) book[b] = bk;
      if (!bk) continue;
      const int stop = std::min(end, top);
      int b = s[k].start;
      for (; last < 0 && b < stop; ++b) {
        if (sfs[b] < open[b]) {
          last = r.globalGain = sfs[b];
          scfBits += zero;
        } else {
          leadingSf[leading++] = &sfs[b];
        }
      }
      // Steps 0..254 from here.
      for (; b < stop; ++b) {
        const int sf = sfs[b] < open[b] ? sfs[b] : last;
        scfBits += kScfBits.len[sf - last + 254];
        sfs[b] = last = sf;
      }
    }
    for (int b = top; b < c.bandsCoded; ++b) book[b] = 0;
  }
  if (r.globalGain < 0) r.globalGain = c.finest < 255 ? c.finest : 100;
  for (int k = 0; k < leading; ++k) *leadingSf[k] = r.globalGain;
  scfBits += long(leading) * zero;
  r.spectralBits = bits;
  r.sectionBits = 0;
  r.scfBits = scfBits;
  r.usedBits = bits + r.scfBits;
  c.greedyCounted = !fast;
  return r.usedBits;
}

// A band's values and book counts at a step, into the memo's next slot;
// answers what the memo now holds for the step. Out of line: inlined, its
// figures crowd the look-up loop's registers on a 32-bit target (i686
// +9 M instructions on 10 s of the bright mix at 64k).
__attribute__((noinline)) int quantise_band(Channel& c, int i, int sf) {
  const Band& bd = c.bands[i];
  BandMemo& m = c.memo[i];
  const int slot = m.next;
  m.next = (slot + 1) % kMemoSlots;
  if (m.key[slot] != kMemoEmpty) m.slotOf[m.key[slot]] = 0;
  m.key[slot] = sf;
  int* q = c.memoQ[slot] + bd.start;
  const int largest = aac_quantise_band(c.xp + bd.start, c.x + bd.start, bd.width, sf, q);
  aac_count_all_books(q, bd.width, largest, c.memoBits[slot][i]);
  c.memoNoise[slot][i] = -1.0f;
  const int found = slot + 1 + (largest == 0 ? kMemoZero : 0);
  m.slotOf[sf] = static_cast<unsigned char>(found);
  return found;
}

// The steps of the usual search, each band from its own estimate and
// guard (256: left out). Answers the finest.
template <bool kGuarded>
int own_steps(const Channel& c, int offset, short* step) {
  const int n = c.nBands;
  int i = 0, finest = 255;
#if defined(__SSE2__)
  // Eight bands at a time in 16-bit lanes: the sum is formed in 32 bits and
  // saturated, the limits too, and all that follows is a least, a largest or
  // a comparison within the steps' 0..255, which saturation leaves as they
  // were.
  const __m128i off = _mm_set1_epi32(offset), zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi16(255), out = _mm_set1_epi16(256);
  __m128i least = top;
  for (; i + 8 <= n; i += 8) {
    const __m128i lo = _mm_sub_epi32(_mm_add_epi32(load4(c.base + i), off), load4(c.amp + i));
    const __m128i hi = _mm_sub_epi32(_mm_add_epi32(load4(c.base + i + 4), off), load4(c.amp + i + 4));
    __m128i sf = _mm_packs_epi32(lo, hi), limit = load8(c.keep + i);
    if (kGuarded) {
      const __m128i guard = load8(c.guard + i);
      sf = _mm_min_epi16(sf, guard);
      limit = select(_mm_cmplt_epi16(guard, top), load8(c.open + i), limit);
    }
    sf = _mm_max_epi16(sf, load8(c.sfMin + i));
    sf = _mm_min_epi16(_mm_max_epi16(sf, zero), top);
    const __m128i s = select(_mm_cmpgt_epi16(sf, limit), out, sf);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(step + i), s);
    least = _mm_min_epi16(least, s);
  }
  finest = least16(least);
#endif
  for (; i < n; ++i) {
    const int guard = c.guard[i];
    int sf = c.base[i] + offset - c.amp[i];
    if (kGuarded) sf = std::min(sf, guard);
    sf = std::max(sf, c.sfMin[i]);
    sf = std::min(std::max(sf, 0), 255);
    const int limit = kGuarded && guard < 255 ? c.open[i] : c.keep[i];
    step[i] = short(sf > limit ? 256 : sf);
    finest = std::min(finest, int(step[i]));
  }
  return finest;
}

// The same for every setting.
int steps(const Channel& c, int offset, short* step) {
  const int oneStep = c.oneStep, fixedStep = c.fixedStep, eah = c.eah;
  const bool guarded = c.guarded;
  if (oneStep < 0 && fixedStep < 0 && !eah)
    return guarded ? own_steps<true>(c, offset, step) : own_steps<false>(c, offset, step);
  int finest = 255;
  for (int i = 0; i < c.nBands; ++i) step[i] = 256;
  for (int k = 0; k < c.codedCount; ++k) {
    const int i = c.coded[k];
    const Band& bd = c.bands[i];
    const int own = oneStep >= 0 ? oneStep : i;
    int sf;
    if (fixedStep >= 0) {
      sf = fixedStep - c.amp[i];
    } else {
      sf = c.base[own] + offset - c.amp[i];
      if (guarded) sf = std::min(sf, c.guard[own]);
    }
    sf = std::max(sf, bd.sfMin);
    // With "eah" every band above its threshold keeps a value.
    if (eah && !bd.refine) sf = std::min(sf, bd.sfOne);
    sf = std::min(std::max(sf, 0), 255);
    // Left out at this step, unless a guard holds it (a loud tone's side
    // left out where a tone ended in short windows decoded past full scale).
    if (bd.refine && sf > bd.sfRefine && !(guarded && c.guard[own] < 255)) continue;
    finest = std::min(finest, sf);
    step[i] = short(sf);
  }
  return finest;
}

// A group's n bands from band `first` on at their steps (256: left out)
// within the frame's spread: a band left out, or whose values are all zero
// there, takes the key of one left out in the section memo (its rows are its
// width's) and its values from the zero slot; the others keep their step as
// key and are looked up after. Answers the keys' part of the memo's hash.
unsigned place_steps(const short* step, const int* zeroFrom, int finest, int n, int first, int* sfs, int* keys,
                     int* slots) {
  unsigned hash = 0;
  int b = 0;
#if defined(__SSE2__)
  // Eight bands at a time in 16-bit lanes, the hash's products summed in
  // pairs by one multiply-add (keys -1..255, factors up to 831).
  const __m128i lo = _mm_set1_epi16(short(finest)), hi = _mm_set1_epi16(short(finest + 60));
  const __m128i top = _mm_set1_epi16(255), none = _mm_set1_epi16(-1), zeroSlot = _mm_set1_epi16(kZeroSlot);
  __m128i factor = _mm_add_epi16(_mm_setr_epi16(1, 3, 5, 7, 9, 11, 13, 15), _mm_set1_epi16(short(2 * first)));
  __m128i sum = _mm_setzero_si128();
  for (; b + 8 <= n; b += 8) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(step + b));
    const __m128i out = _mm_cmpgt_epi16(s, top);
    const __m128i t = select(out, s, _mm_min_epi16(_mm_max_epi16(s, lo), hi));
    const __m128i key = select(_mm_cmplt_epi16(t, load8(zeroFrom + b)), t, none);
    store8(sfs + b, _mm_min_epi16(t, top));
    store8(keys + b, key);
    store8(slots + b, select(out, none, zeroSlot));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(key, factor));
    factor = _mm_add_epi16(factor, _mm_set1_epi16(16));
  }
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
  hash = unsigned(_mm_cvtsi128_si32(sum));
#endif
  for (; b < n; ++b) {
    const int s = step[b];
    const int t = s > 255 ? s : std::min(std::max(s, finest), finest + 60);
    const int key = t < zeroFrom[b] ? t : -1;
    sfs[b] = std::min(t, 255);
    keys[b] = key;
    slots[b] = t > 255 ? -1 : kZeroSlot;
    hash += unsigned(key) * unsigned(2 * (first + b) + 1);
  }
  return hash;
}

// Quantises at the given offset: steps, values and each band's book counts.
void quantise_bands(Channel& c, int offset) {
  AacChannelResult& r = c.cur;
  // Steps, kept within the scalefactor range: 0..255 and a spread of 60.
  // The spread is closed from below: a band's step never goes finer than
  // its values allow (at most 8191), so a loud band that needs a coarse
  // step makes the quiet ones coarser rather than being clipped itself.
  short step[kAacMaxGroupBands];
  const int finest = std::max(steps(c, offset, step), c.coarsest - 60);
  c.finest = finest;
  const int n = c.nBands, perGroup = c.bandsCoded;
  unsigned hash = 0;
  for (int i = 0, g = 0; i < n; i += perGroup, ++g)
    hash += place_steps(step + i, c.zeroFrom + i, finest, perGroup, i, r.sf + g * kPsyMaxBands, c.keys + i,
                        c.qSlot + i);
  std::memcpy(c.rows, c.zeroRow, sizeof c.rows[0] * size_t(n));
  for (int i = 0; i < n; ++i) {
    const int sf = c.keys[i];
    if (sf < 0) continue;
    int found = c.memo[i].slotOf[sf];
    if (!found) found = quantise_band(c, i, sf);
    const int slot = (found & (kMemoZero - 1)) - 1;
    c.qSlot[i] = slot;
    c.rows[i] = c.memoBits[slot][i];
    if (found & kMemoZero) {
      hash -= unsigned(sf + 1) * unsigned(2 * i + 1);
      c.keys[i] = -1;
    }
  }
  c.keyHash = hash;
  c.keysFresh = true;
  c.offset = offset;
  c.greedyCounted = false;
}

// The values of the last quantisation into q.
void take_values(const Channel& c, int* q) {
  std::memset(q, 0, sizeof c.cur.q);
  for (int i = 0; i < c.nBands; ++i) {
    const Band& bd = c.bands[i];
    if (c.qSlot[i] >= 0) std::memcpy(q + bd.start, c.memoQ[c.qSlot[i]] + bd.start, sizeof(int) * size_t(bd.width));
  }
}
void take_values(Channel& c) { take_values(c, c.cur.q); }

// Quantises at the given offset, finds sections and counts everything.
long quantise_and_count(Channel& c, int offset, int fast, const AacLoops* l) {
  quantise_bands(c, offset);
  return count_sections(c, fast, l);
}

// Noise per band and the frame's evaluation.
void evaluate(Channel& c, int evl) {
  AacChannelResult& r = c.cur;
  pow43_init();
  float worst = 0.0f, sum = 0.0f, distSum = 0.0f;
  int n = 0, distorted = 0;
  for (int i = 0; i < c.nBands; ++i) {
    const Band& bd = c.bands[i];
    c.err[i] = 0.0f;
    if (!bd.needed || bd.refine) continue;
    float& noise = c.memoNoise[c.qSlot[i]][i];
    if (noise < 0.0f) {
      const int sf = r.sf[bd.group * kPsyMaxBands + bd.band];
      const float step = dequant_step(sf);
      const int* q = c.memoQ[c.qSlot[i]];
      float e = 0.0f;
      for (int k = bd.start; k < bd.start + bd.width; ++k) {
        const float d = c.xa[k] - g_pow43[std::abs(q[k])] * step;
        e += d * d;
      }
      noise = e;
    }
    const float nmr = noise / bd.threshold;
    c.err[i] = nmr;
    worst = std::max(worst, nmr);
    sum += nmr;
    ++n;
    if (nmr > 1.0f) distSum += nmr, ++distorted;
  }
  c.needed = n;
  const float linMean = n ? sum / float(n) : 0.0f;
  const float distMean = distorted ? distSum / float(distorted) : 0.0f;
  r.worstNmr = worst;
  switch (evl) {
    case 0: r.evaluation = linMean; break;
    case 1: r.evaluation = distMean; break;
    case 2: r.evaluation = worst; break;
    default: r.evaluation = 0.25f * distMean + worst; break;
  }
}

// The channels of a group quantised and counted at one offset.
long count_group(Channel* const* g, int n, int o, const int* fast, const AacLoops* l) {
  long bits = 0;
  for (int i = 0; i < n; ++i) bits += quantise_and_count(*g[i], o, fast ? fast[i] : 0, l);
  return bits + share_top(g, n);
}

// Inner loop: the finest offset whose bits fit the grant, searched from
// offset o. A pair moves both channels together within the pair's grant,
// so a channel that needs little leaves its share to the other.
long search_offset(Channel* const* g, int n, long granted, const int* fast, const AacLoops* l, int o) {
  int lo = -120, hi = 255;  // hi fits unless guards hold (all other values quantise to 0 or near)
  o = std::min(std::max(o, lo), hi);
  const long bits = count_group(g, n, o, fast, l);
  if (bits <= granted) {
    hi = o;
    for (int step = 4; o - step > lo; step *= 2) {
      if (count_group(g, n, o - step, fast, l) > granted) {
        lo = o - step;
        break;
      }
      hi = o - step;
    }
  } else {
    lo = o;
    for (int step = 4; o + step < hi; step *= 2) {
      if (count_group(g, n, o + step, fast, l) <= granted) {
        hi = o + step;
        break;
      }
      lo = o + step;
    }
  }
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (count_group(g, n, mid, fast, l) <= granted) hi = mid;
    else lo = mid;
  }
  if (g[0]->offset != hi) return count_group(g, n, hi, fast, l);
  long used = 0;
  for (int i = 0; i < n; ++i) used += g[i]->cur.usedBits;
  return used;
}

// Where loud bands holding their guards leave the group above its grant
// even at the coarsest offset, the guards yield as few steps as the grant
// needs, all alike: dropping them outright left a tone's band at a step
// that quantised it to 1 and decoded its onset to full scale.
void shift_guards(Channel* const* g, int n, int steps) {
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < g[i]->codedCount; ++k) g[i]->guard[g[i]->coded[k]] += steps;
}

long inner_loop(Channel* const* g, int n, long granted, const int* fast, const AacLoops* l) {
  const int o = g[0]->offset;
  const long used = search_offset(g, n, granted, fast, l, o);
  bool guarded = false;
  for (int i = 0; i < n; ++i) guarded |= g[i]->guarded;
  if (!guarded || used <= granted) return used;
  // A shift of 256 leaves every guard above the scalefactors' range.
  int lo = 0, hi = 256;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    shift_guards(g, n, mid);
    if (count_group(g, n, 255, fast, l) <= granted) hi = mid;
    else lo = mid;
    shift_guards(g, n, -mid);
  }
  if (hi < 256) shift_guards(g, n, hi);
  else
    for (int i = 0; i < n; ++i) g[i]->guarded = false;
  return search_offset(g, n, granted, fast, l, o);
}

long inner_loop(Channel& c, long granted, int fast, const AacLoops* l) {
  Channel* g[1] = {&c};
  return inner_loop(g, 1, granted, &fast, l);
}

// Raises the steps of distorted bands; answers whether anything changed.
bool amplify(Channel& c, int mode) {
  int distorted = 0, needed = 0, worstI = -1;
  float worst = 1.0f;
  for (int i = 0; i < c.nBands; ++i) {
    if (!c.bands[i].needed || c.bands[i].refine) continue;
    ++needed;
    if (c.err[i] > 1.0f) ++distorted;
    if (c.err[i] > worst) worst = c.err[i], worstI = i;
  }
  // One step for all: a band made finer takes its own scalefactor, which a
  // starved frame cannot pay for.
  if (!distorted || c.oneStep >= 0) return false;
  // Amplifying every band only moves the global step: nothing to gain.
  if ((mode == 2 && distorted == needed) || (mode == 3 && distorted * 10 >= needed * 9)) return false;
  // The first amplification of a frame moves three steps, later ones one.
  const int step = c.amplified ? 1 : 3;
  bool changed = false;
  for (int i = 0; i < c.nBands; ++i) {
    if (!c.bands[i].needed || c.bands[i].refine || c.err[i] <= 1.0f) continue;
    if (mode == 1 && i != worstI) continue;
    if (c.amp[i] >= 60) continue;
    c.amp[i] = std::min(c.amp[i] + step, 60);
    changed = true;
  }
  if (changed) ++c.amplified, c.greedyCounted = false;
  return changed;
}

void final_coding(Channel& c, const AacLoops* l) {
  // Counted fast: the sections of the kept result come from greedy merge.
  // Counted by it already, the result stands as it is.
  if (!c.greedyCounted) quantise_and_count(c, c.offset, 0, l);
}

bool uses_fast(int fsec, int blockType) {
  switch (fsec) {
    case 1:
    case 4: return true;
    case 2: return blockType != 2;
    case 3: return blockType == 2;
    default: return false;
  }
}

void save_best(Channel& c, int pass) {
  // cur but for what it leaves unused (the steps, books and sections of
  // groups it lacks, sections past a group's count), the values taken
  // straight from the memo: the outer loop keeps a result on most passes,
  // and the whole record is 14 KB.
  const AacChannelResult& r = c.cur;
  AacChannelResult& b = c.best;
  static_assert(offsetof(AacChannelResult, sf) < offsetof(AacChannelResult, book) &&
                    offsetof(AacChannelResult, book) < offsetof(AacChannelResult, sectionCount) &&
                    offsetof(AacChannelResult, sectionCount) < offsetof(AacChannelResult, section) &&
                    offsetof(AacChannelResult, section) < offsetof(AacChannelResult, globalGain) &&
                    offsetof(AacChannelResult, globalGain) < offsetof(AacChannelResult, q) &&
                    offsetof(AacChannelResult, q) < offsetof(AacChannelResult, sectionBits),
                "the record's order as copied");
  std::memcpy(&b, &r, offsetof(AacChannelResult, sf));
  const size_t used = size_t(r.groups) * kPsyMaxBands;
  std::memcpy(b.sf, r.sf, sizeof(int) * used);
  std::memcpy(b.book, r.book, sizeof(int) * used);
  std::memcpy(b.sectionCount, r.sectionCount, sizeof r.sectionCount);
  for (int g = 0; g < r.groups; ++g)
    std::memcpy(b.section[g], r.section[g], sizeof(AacSection) * size_t(r.sectionCount[g]));
  b.globalGain = r.globalGain;
  take_values(c, b.q);
  std::memcpy(reinterpret_cast<char*>(&b) + offsetof(AacChannelResult, sectionBits),
              reinterpret_cast<const char*>(&r) + offsetof(AacChannelResult, sectionBits),
              sizeof(AacChannelResult) - offsetof(AacChannelResult, sectionBits));
  c.bestNeeded = c.needed;
  c.bestPass = pass;
  c.bestOffset = c.offset;
  std::memcpy(c.bestAmp, c.amp, sizeof c.amp);
  for (int i = 0; i < c.nBands; ++i) c.bestNmr[c.bands[i].group * kPsyMaxBands + c.bands[i].band] = c.err[i];
}

// No band coded: what a frame without bits for its spectrum writes.
void write_empty(Channel& c) {
  AacChannelResult& r = c.cur;
  r.maxSfb = 0;
  for (int& n : r.sectionCount) n = 0;
  for (int& v : r.q) v = 0;
  for (int& b : r.book) b = 0;
  r.sectionBits = r.scfBits = r.spectralBits = r.usedBits = 0;
}

// Back to the kept result, quantised again (the same steps give the same values).
void restore_best(Channel& c, const AacLoops* l) {
  std::memcpy(c.amp, c.bestAmp, sizeof c.amp);
  quantise_and_count(c, c.bestOffset, 0, l);
  evaluate(c, l->evl);
}

// A group's evaluation: means are weighted by the coded bands, the others
// take the worst channel.
float group_value(const AacLoops* l, int group, bool best) {
  float worst = 0.0f, sum = 0.0f;
  int weight = 0;
  for (int c = 0; c < l->channels; ++c) {
    if (l->groupOf[c] != group) continue;
    const Channel& ch = *l->chan[c];
    const float v = best ? ch.best.evaluation : ch.cur.evaluation;
    const int n = best ? ch.bestNeeded : ch.needed;
    worst = std::max(worst, v);
    sum += v * float(n);
    weight += n;
  }
  const bool mean = l->evl == 0 || l->evl == 1 || l->evl == 3 || l->evl == 4;
  return mean ? (weight ? sum / float(weight) : 0.0f) : worst;
}

// The threshold t of a band raised towards its energy e by x in the
// power-p domain: (t^p + b (1 - e^(-x / b)))^(1/p), b = e^p - t^p. A band
// whose raised threshold would pass its energy is dropped (2 e) where its
// neighbours mask it; otherwise the threshold stays at most 0.8 e.
// Fast iteration caps only bands that reach their energy or sit at the
// edges; the threshold search caps every band.
void raise_thresholds(Channel& c, double x, double p, bool capAll) {
  const int nb = c.cur.maxSfb;
  for (int i = 0; i < c.nBands; ++i) {
    Band& bd = c.bands[i];
    const double t = bd.threshold0, e = bd.energy;
    bd.threshold = bd.threshold0;
    if (!(t < e)) continue;
    const double a = std::pow(t, p), b = std::pow(e, p) - a;
    double raised = b > 0.0 ? std::pow(a + b * (1.0 - std::exp(-x / b)), 1.0 / p) : t;
    const int k = bd.band;
    const bool edge = k < 2 || k == nb - 1;
    const bool reaches = std::pow(x + a, 1.0 / p) > e;
    bool drop = false;
    if (reaches && !edge) {
      const double prev = c.bands[i - 1].energy, below2 = c.bands[i - 2].energy, next = c.bands[i + 1].energy;
      drop = (prev * 0.1 > e || e < 0.01 * below2) && e < 10.0 * next;
    }
    if (drop) raised = 2.0 * e;
    else if (capAll || !reaches || edge) raised = std::min(raised, 0.8 * e);
    bd.threshold = float(std::max(raised, 1e-9));
  }
}

// The thresholds raised by the smallest amount (bisection in the power-p
// domain) that brings the channel within its budget.
void threshold_search(Channel& c, long budget, double p, int fast, const AacLoops* l) {
  double hi = 0.0, lo = 0.0;
  for (int i = 0; i < c.nBands; ++i) {
    const Band& bd = c.bands[i];
    if (bd.threshold0 < bd.energy) hi = std::max(hi, std::pow(bd.energy, p) - std::pow(bd.threshold0, p));
  }
  hi *= 100.0;
  if (p <= 0.0 || hi <= 0.0) return;
  for (int k = 0; k < 60 && hi - lo > 0.01 * (hi + lo); ++k) {
    const double mid = 0.5 * (hi + lo);
    raise_thresholds(c, mid, p, true);
    estimate(c);
    if (quantise_and_count(c, 0, fast, l) >= budget) lo = mid;
    else hi = mid;
  }
  raise_thresholds(c, hi, p, true);
  estimate(c);
  quantise_and_count(c, 0, fast, l);
}

// Sum of the bands' weighted noise of the current result.
float total_noise(const Channel& c) {
  float sum = 0.0f;
  for (int i = 0; i < c.nBands; ++i) sum += c.err[i];
  return sum;
}

// Greedy refinement: each band coded with a value is made finer, step by
// step, until its weighted noise falls; of all such changes the one that
// costs the fewest bits, and no more than the channel uses now, is taken,
// and the search starts again. Noise only falls, bits never rise.
void refine(Channel& c, int fast, const AacLoops* l) {
  evaluate(c, l->evl);
  AacRefineStats& st = c.refineStats;
  st.bitsBefore = c.cur.usedBits;
  st.noiseBefore = total_noise(c);
  st.taken = 0;
  const int offset = c.offset;
  int sf[kAacMaxGroupBands];
  for (int round = 0; round < 4 * c.nBands; ++round) {
    const long current = c.cur.usedBits;
    for (int i = 0; i < c.nBands; ++i) sf[i] = c.cur.sf[c.bands[i].group * kPsyMaxBands + c.bands[i].band];
    int pick = -1, pickSteps = 0;
    long pickBits = current + 1;
    bool moved = false;  // c.cur holds a tried change, not the current result
    for (int i = 0; i < c.nBands; ++i) {
      const Band& bd = c.bands[i];
      if (!bd.needed || c.err[i] <= 0.0f) continue;
      int steps = 0;
      for (int s = sf[i] - 1; s >= std::max(bd.sfMin, 0) && sf[i] - s <= 60; --s)
        if (band_nmr(c, bd, s) < c.err[i]) {
          steps = sf[i] - s;
          break;
        }
      if (!steps) continue;
      const int at = bd.group * kPsyMaxBands + bd.band, target = sf[i] - steps;
      // The band's step as the quantiser would set it with the change.
      int raw = std::max(c.base[i] + offset - c.amp[i] - steps, bd.sfMin);
      if (c.eah) raw = std::min(raw, bd.sfOne);
      raw = std::min(std::max(raw, 0), 255);
      long bits;
      bool kept;  // a step the range check moved is not the one tried
      moved = true;
      if (raw >= c.finest) {
        // No other band moves: this one alone is quantised again.
        kept = std::min(raw, c.finest + 60) == target;
        if (!kept) continue;
        int q[1024], books[12];
        std::memcpy(q, c.cur.q + bd.start, sizeof(int) * size_t(bd.width));
        const int* row = c.rows[i];
        c.cur.sf[at] = target;
        aac_count_all_books(c.cur.q + bd.start, bd.width,
                            aac_quantise_band(c.xp + bd.start, c.x + bd.start, bd.width, target, c.cur.q + bd.start),
                            books);
        c.rows[i] = books;
        bits = count_sections(c, fast, l);
        c.cur.sf[at] = sf[i];
        std::memcpy(c.cur.q + bd.start, q, sizeof(int) * size_t(bd.width));
        c.rows[i] = row;
        c.greedyCounted = false;  // the count was of the change
      } else {
        c.amp[i] += steps;
        bits = quantise_and_count(c, offset, fast, l);
        c.amp[i] -= steps;
        kept = c.cur.sf[at] == target;
        quantise_and_count(c, offset, fast, l);  // the bands above start from the current result
      }
      if (kept && bits <= current && bits < pickBits) pick = i, pickSteps = steps, pickBits = bits;
    }
    if (pick >= 0) c.amp[pick] += pickSteps;
    if (moved) quantise_and_count(c, offset, fast, l);
    if (pick < 0) break;
    evaluate(c, l->evl);
    ++st.taken;
  }
  st.bitsAfter = c.cur.usedBits;
  st.noiseAfter = total_noise(c);
}

// Spends what is left of the budget: the band with the largest weighted
// noise is made finer, step by step, until its noise falls; the step is
// kept when the channel still fits its budget and the steps their range.
void fill_budget(Channel& c, long budget, int fast, const AacLoops* l) {
  evaluate(c, l->evl);
  if (c.cur.usedBits >= budget || 2 * c.cur.usedBits <= budget) return;
  bool excluded[kAacMaxGroupBands] = {};
  for (int round = 0; round < 4 * c.nBands; ++round) {
    int pick = -1;
    for (int i = 0; i < c.nBands; ++i)
      if (c.bands[i].needed && !excluded[i] && c.err[i] > 0.0f && (pick < 0 || c.err[i] > c.err[pick])) pick = i;
    if (pick < 0) return;
    const Band& bd = c.bands[pick];
    const int sf = c.cur.sf[bd.group * kPsyMaxBands + bd.band];
    int steps = 0;
    for (int s = sf - 1; s >= std::max(bd.sfMin, 0); --s)
      if (band_nmr(c, bd, s) < c.err[pick]) {
        steps = sf - s;
        break;
      }
    excluded[pick] = true;
    if (!steps) continue;
    const int offset = c.offset, amp = c.amp[pick];
    c.amp[pick] += steps;
    quantise_and_count(c, offset, fast, l);
    if (c.cur.usedBits > budget || c.cur.sf[bd.group * kPsyMaxBands + bd.band] != sf - steps) {
      c.amp[pick] = amp;
      quantise_and_count(c, offset, fast, l);
    } else {
      excluded[pick] = false;
    }
    evaluate(c, l->evl);
  }
}

}  // namespace

double aac_fast_iteration_factor(const PsyOut* const* psy, int n, const AacLoopsBudget* budget) {
  struct Entry {
    double e, t;
    int width;
  };
  // Every coded band of every channel, with its lines for the demand.
  double demandSum = 0.0;
  bool anyShort = false;
  std::vector<Entry> all;
  for (int c = 0; c < n; ++c) {
    const PsyOut* p = psy[c];
    anyShort |= p->blockType == 2;
    int offs[kPsyMaxBands + 1] = {0};
    for (int b = 0; b < p->bandsPerWindow; ++b) offs[b + 1] = offs[b] + p->bandWidths[b];
    std::vector<Entry> bands;
    std::vector<int> starts;
    int groupStart = 0;
    for (int g = 0; g < p->groups; ++g) {
      for (int b = 0; b < p->maxSfb; ++b) {
        const int i = g * kPsyMaxBands + b;
        bands.push_back({p->energy[i], std::max(double(p->threshold[i]), 1e-9), p->groupLength[g] * p->bandWidths[b]});
        starts.push_back(groupStart + p->groupLength[g] * offs[b]);
      }
      groupStart += p->groupLength[g] * offs[p->bandsPerWindow];
    }
    int top = -1;
    for (int i = 0; i < int(bands.size()); ++i)
      if (bands[i].e >= bands[i].t) top = i;
    double logs = 0.0;
    for (int i = 0; i <= top; ++i) {
      double prod = 1.0;
      const double w = bands[i].width;
      for (int k = starts[i]; k < starts[i] + bands[i].width; ++k) {
        const double x = p->spectrum[k];
        prod *= x * x * w / (bands[i].t + 1e-36) + 1.5;
        if (prod > 1e18) logs += std::log(prod), prod = 1.0;
      }
      logs += std::log(prod);
    }
    demandSum += double(long(logs * 1.442695 + 0.5));
    all.insert(all.end(), bands.begin(), bands.end());
  }
  const double A = double(budget->average), B = double(budget->fullness);
  const double C = std::max(1.0, double(budget->size));
  const double D = double(long(10500.0 * std::log(1.0 + 0.0001 * demandSum)));
  auto penalty = [](double v) { return v > 0.7 ? 0.0 : (v - 0.7) * (v - 0.7) * 1111.1; };
  const double r = std::min(1.0, B / C - (D - A) / C);
  double F = (3.0 * penalty(B / C) + penalty(r)) * 0.25;
  if (anyShort) F *= 0.35355338;
  // The raise that the thresholds would need for the bits to shrink by k.
  auto g = [&](double k) {
    double sum = 0.0, weight = 0.0;
    for (const Entry& b : all) {
      if (!(b.e > b.t)) continue;
      const double u = std::pow(b.e / b.t + 1.5, k);
      const double tNew = u - 1.5 > 1.0 ? b.e / (u - 1.5) : b.e;
      weight += b.width;
      if (!(0.9 * b.e > tNew)) continue;
      const double e4 = std::pow(b.e, 0.25), t4 = std::pow(b.t, 0.25);
      sum += b.width * -(e4 - t4) * std::log(1.0 - (std::pow(tNew, 0.25) - t4) / (e4 - t4));
    }
    return weight > 0.0 ? sum / weight : 0.0;
  };
  double G;
  if (D < A) G = D <= 0.8 * A ? 0.0 : g(0.8);
  else G = g(0.8 * A / D);
  F = std::min(F, G);
  if (D > 1.5 * A) F = std::max(F, g(1.5 * A / D));
  return F;
}

ErrorRecord* aac_loops_create(AacLoops** out, const AacLoopsSetup* s) {
  if (!out) return error_create(kModule, __LINE__, nullptr, "invalid procedure parameters");
  *out = nullptr;
  if (!s || !s->map) return error_create(kModule, __LINE__, nullptr, "invalid procedure parameters");
  if (s->channels > kAacMaxChannels) return error_create(kModule, __LINE__, nullptr, "number of channels too large");
  if (s->channels < 1) return error_create(kModule, __LINE__, nullptr, "invalid procedure parameters");
  auto* l = static_cast<AacLoops*>(std::calloc(1, sizeof(AacLoops)));
  if (!l) return error_create(kModule, __LINE__, nullptr, "out of memory");
  l->channels = s->channels;
  read_params(l);
  int group = 0;
  for (int c = 0; c < kAacMaxChannels; ++c) l->groupOf[c] = -1;
  for (int e = 0; e < s->map->header.elementCount; ++e) {
    const AacChannelElement& el = s->map->elements[e];
    if (el.first >= 0 && el.first < s->channels) l->groupOf[el.first] = group;
    if (el.kind == kAacPair && el.second >= 0 && el.second < s->channels) l->groupOf[el.second] = group;
    ++group;
  }
  for (int c = 0; c < s->channels; ++c) {
    l->chan[c] = static_cast<Channel*>(std::calloc(1, sizeof(Channel)));
    if (!l->chan[c]) {
      aac_loops_free(l);
      return error_create(kModule, __LINE__, nullptr, "out of memory");
    }
    Channel& ch = *l->chan[c];
    for (int i = 0; i < kAacMaxGroupBands; ++i) ch.zeroRow[i] = ch.zeroBits[i];
    param_get_int("eah", 0, 1, "Quantize all sfb with thr < nrg", nullptr, &ch.eah);
    param_get_int("fsec", 0, 4, "sectioning mode for bitcounter",
                  "0=greedyMerge (def.)  1=fastSectioning  2=fastSec, only long blocks  3=fastSec, only short blocks",
                  &ch.fsec);
    param_get_flag("scfe", "use scalefactor estimation", nullptr, &ch.scfe);
    ch.offset = 0;
  }
  if (l->tlf != 1.0f) {
    l->timer = static_cast<Timer*>(std::calloc(1, sizeof(Timer)));
    if (!l->timer) {
      aac_loops_free(l);
      return error_create("mp4AEnc/mp4AACCore/src/quant/timer", __LINE__, nullptr, "out of memory");
    }
    l->timer->factor = l->tlf;
    l->timer->blockLength = 10;
    l->timer->frameSeconds = s->sampleRate > 0 ? double(s->frameLength) / double(s->sampleRate) : 0.0;
  }
  aac_bitcount_init();
  pow43_init();
  *out = l;
  return nullptr;
}

void aac_loops_free(AacLoops* l) {
  if (!l) return;
  for (Channel* c : l->chan) std::free(c);
  std::free(l->timer);
  std::free(l);
}

namespace {

// Fits a channel that came out above its grant (the simulations estimate
// steps without counting): the stream must keep its rate.
void fit_grant(Channel& c, long granted, const AacLoops* l) {
  if (c.cur.usedBits > granted) inner_loop(c, std::max(0L, granted), 0, l);
}

int group_count(const AacLoops* l) {
  int groups = 0;
  for (int c = 0; c < l->channels; ++c) groups = std::max(groups, l->groupOf[c] + 1);
  return groups;
}

// Every band takes the step of the channel's loudest.
void take_one_step(Channel& c) {
  // A band coded only as the frame is refined stays out at one step for all,
  // unless the channel holds nothing else: then the loops never refine it,
  // and a tone's side (5 dB under its mid) was left out for good, both
  // channels 1.1 dB low.
  int n = 0;
  for (int k = 0; k < c.codedCount; ++k)
    if (!c.bands[c.coded[k]].refine) c.coded[n++] = c.coded[k];
  if (n > 0) {
    for (int k = 0; k < c.codedCount; ++k)
      if (c.bands[c.coded[k]].refine) c.bands[c.coded[k]].needed = 0;
    c.codedCount = n;
    set_limits(c);
  }
  c.oneStep = -1;
  for (int k = 0; k < c.codedCount; ++k)
    if (c.oneStep < 0 || c.bands[c.coded[k]].energy > c.bands[c.oneStep].energy) c.oneStep = c.coded[k];
}

// A group's last quantisation coded; answers the bits used.
long code_group(Channel* const* g, int n, const AacLoops* l) {
  long used = 0;
  for (int i = 0; i < n; ++i) final_coding(*g[i], l);
  share_top(g, n);
  for (int i = 0; i < n; ++i) used += g[i]->cur.usedBits;
  return used;
}

// The inner loop of a group, its result coded; answers the bits used.
long fit_group(Channel* const* g, int n, long budget, const int* fast, const int* greedy, const AacLoops* l) {
  inner_loop(g, n, budget, fast, l);
  const long used = code_group(g, n, l);
  return used > budget ? inner_loop(g, n, budget, greedy, l) : used;
}

// The squared error of a channel's coded bands as quantised.
float coded_noise(const Channel& c) {
  float e = 0.0f;
  for (int k = 0; k < c.codedCount; ++k) {
    const Band& bd = c.bands[c.coded[k]];
    e += band_noise(c, bd, c.cur.sf[bd.group * kPsyMaxBands + bd.band]);
  }
  return e;
}

// Under one step for all, the finest step that fits is not the nearest: a
// starved band's few coarse values err by where its lines fall between
// steps, and a step or more coarser may decode closer (88.2 kHz stereo
// 16k: a tone's fade decoded to 1.75 times the band-limited tone; 64 kHz
// mono 8k: a 3 kHz tone 1.2 dB low, 16 dB SINAD). Of the steps up to this
// many coarser that fit, the one with the least error is kept.
constexpr int kStepScan = 8;

// Answers the group's bits with the step kept.
long nearest_step(Channel* const* g, int n, long budget, const int* fast, const int* greedy, const AacLoops* l) {
  int from[kAacMaxChannels];
  float least = 0.0f;
  for (int i = 0; i < n; ++i) {
    const Channel& c = *g[i];
    from[i] = c.oneStep >= 0 ? c.cur.sf[c.bands[c.oneStep].group * kPsyMaxBands + c.bands[c.oneStep].band] : -1;
    least += coded_noise(c);
  }
  int kept = 0;
  for (int d = 1; d <= kStepScan; ++d) {
    for (int i = 0; i < n; ++i) g[i]->fixedStep = from[i] >= 0 ? std::min(from[i] + d, 255) : -1;
    if (count_group(g, n, g[0]->offset, fast, l) > budget) continue;
    float e = 0.0f;
    for (int i = 0; i < n; ++i) e += coded_noise(*g[i]);
    if (e < least) least = e, kept = d;
  }
  long used = budget + 1;
  if (kept) {
    for (int i = 0; i < n; ++i) g[i]->fixedStep = from[i] >= 0 ? std::min(from[i] + kept, 255) : -1;
    count_group(g, n, g[0]->offset, fast, l);
    used = code_group(g, n, l);
  }
  if (used <= budget) return used;
  // None closer, or its coding does not fit after all: the inner loop's own.
  for (int i = 0; i < n; ++i) g[i]->fixedStep = -1;
  return fit_group(g, n, budget, fast, greedy, l);
}

// The inner loop of every group within the group's grant; answers whether
// every group fits.
bool run_inner_loops(AacLoops* l, const long* target, int groups) {
  bool all = true;
  for (int grp = 0; grp < groups; ++grp) {
    Channel* g[kAacMaxChannels];
    int fast[kAacMaxChannels], greedy[kAacMaxChannels] = {}, n = 0;
    long budget = 0;
    for (int c = 0; c < l->channels; ++c) {
      if (l->groupOf[c] != grp) continue;
      g[n] = l->chan[c];
      fast[n++] = uses_fast(l->chan[c]->fsec, l->chan[c]->cur.blockType);
      budget += std::max(0L, target[c]);
    }
    if (!n) continue;
    if (g[0]->trimTail && budget < kOneStepBelow * n)
      for (int i = 0; i < n; ++i) take_one_step(*g[i]);
    long used = fit_group(g, n, budget, fast, greedy, l);
    if (g[0]->oneStep >= 0 && used <= budget) used = nearest_step(g, n, budget, fast, greedy, l);
    all &= used <= budget;
    for (int i = 0; i < n; ++i) evaluate(*g[i], l->evl);
  }
  return all;
}

// One pass of every channel by the iteration mode; answers whether the
// inner loops brought every group within its grant (the simulations fit
// each channel by its own inner loop and answer true).
bool run_pass(AacLoops* l, const long* target, int groups) {
  if (l->itm == kInnerOuter) return run_inner_loops(l, target, groups);
  for (int c = 0; c < l->channels; ++c) {
    Channel& ch = *l->chan[c];
    const int fast = uses_fast(ch.fsec, ch.cur.blockType);
    const long budget = std::max(0L, target[c]);
    if (l->itm == kThresholdSimulation) {
      quantise_and_count(ch, 0, fast, l);
    } else {  // advanced threshold simulation
      // Above the budget: the thresholds are searched, then refined; well
      // below it (under 97 %): refined as they stand.
      const long bits = quantise_and_count(ch, 0, fast, l);
      if (bits > budget) {
        threshold_search(ch, budget, l->atsExp, fast, l);
        refine(ch, fast, l);
      } else if (bits > 0 && 100 * bits < 97 * budget) {
        refine(ch, fast, l);
      }
      if (l->optimise) fill_budget(ch, budget, fast, l);
    }
    final_coding(ch, l);
    fit_grant(ch, budget, l);
    evaluate(ch, l->evl);
  }
  return true;
}

// Uses granted bits the kept result left over: per group the band with
// the largest noise-to-mask ratio is made one step finer while the group
// still fits, kept when the group's evaluation improves.
void postprocess(AacLoops* l, const long* granted, int groups) {
  for (int c = 0; c < l->channels; ++c) restore_best(*l->chan[c], l);
  for (int g = 0; g < groups; ++g) {
    long grant = 0;
    for (int c = 0; c < l->channels; ++c)
      if (l->groupOf[c] == g) grant += granted[c];
    for (int rep = 0; rep < l->mol; ++rep) {
      bool tried[kAacMaxChannels][kAacMaxGroupBands] = {};
      bool kept = false;
      for (int attempt = 0; attempt < kAacMaxGroupBands && !kept; ++attempt) {
        int pc = -1, pb = -1;
        float worst = 1e-15f;
        for (int c = 0; c < l->channels; ++c) {
          if (l->groupOf[c] != g) continue;
          const Channel& ch = *l->chan[c];
          for (int i = 0; i < ch.nBands; ++i)
            if (ch.bands[i].needed && !tried[c][i] && ch.err[i] > worst) worst = ch.err[i], pc = c, pb = i;
        }
        if (pc < 0) break;
        tried[pc][pb] = true;
        Channel& ch = *l->chan[pc];
        const Band& bd = ch.bands[pb];
        const int before = ch.cur.sf[bd.group * kPsyMaxBands + bd.band];
        ++ch.amp[pb];
        Channel* members[kAacMaxChannels];
        int m = 0;
        for (int c = 0; c < l->channels; ++c)
          if (l->groupOf[c] == g) quantise_and_count(*(members[m++] = l->chan[c]), l->chan[c]->offset, 0, l);
        share_top(members, m);
        long used = 0;
        for (int i = 0; i < m; ++i) used += members[i]->cur.usedBits;
        const int after = ch.cur.sf[bd.group * kPsyMaxBands + bd.band];
        if (used <= grant && after == before - 1 && after >= bd.sfMin) {
          for (int c = 0; c < l->channels; ++c)
            if (l->groupOf[c] == g) evaluate(*l->chan[c], l->evl);
          if (group_value(l, g, false) < group_value(l, g, true)) {
            for (int c = 0; c < l->channels; ++c)
              if (l->groupOf[c] == g) save_best(*l->chan[c], l->chan[c]->bestPass);
            kept = true;
            continue;
          }
        }
        --ch.amp[pb];
        for (int c = 0; c < l->channels; ++c)
          if (l->groupOf[c] == g) restore_best(*l->chan[c], l);
      }
      l->lppLoops = rep + 1;
      if (!kept) break;
    }
  }
}

}  // namespace

ErrorRecord* aac_loops_frame(AacLoops* l, const PsyOut* const* psy, const long* granted, const AacLoopsBudget* budget) {
  if (!l || !psy || !granted) return error_create(kModule, __LINE__, nullptr, "invalid procedure parameters");
  if (l->itm < 0 || l->itm > 3) return error_create(kModule, __LINE__, nullptr, "invalid iteration mode parameters");
  const int n = l->channels;
  const bool trim = l->itm == kInnerOuter && budget && aac_loops_low_rate(budget->average, n);
  for (int c = 0; c < n; ++c) {
    Channel& ch = *l->chan[c];
    ch.startOffset = ch.offset;
    std::memcpy(ch.startComponent, ch.lastComponent, sizeof ch.startComponent);
    l->chan[c]->trimTail = trim;
    prepare(*l->chan[c], psy[c]);
  }
  for (int grp = 0; grp < group_count(l); ++grp) {
    Channel* g[kAacMaxChannels];
    int m = 0;
    for (int c = 0; c < n; ++c)
      if (l->groupOf[c] == grp) g[m++] = l->chan[c];
    set_guards(g, m);
  }
  l->lppLoops = 0;
  if (l->itm == kFastIteration) {
    // One factor for the frame raises every channel's thresholds; no loops.
    AacLoopsBudget none = {0, 0, 0};
    for (int c = 0; c < n; ++c) none.average += granted[c];
    const AacLoopsBudget* b = budget ? budget : &none;
    l->factor = aac_fast_iteration_factor(psy, n, b);
    for (int c = 0; c < n; ++c) {
      Channel& ch = *l->chan[c];
      raise_thresholds(ch, l->factor, 0.25, false);
      estimate(ch);
      quantise_and_count(ch, 0, 0, l);
      fit_grant(ch, granted[c], l);
      evaluate(ch, l->evl);
      save_best(ch, 0);
    }
    l->passes = 1;
    return nullptr;
  }
  if (l->timer) timer_start_frame(l->timer);
  long target[kAacMaxChannels];
  for (int c = 0; c < n; ++c) target[c] = granted[c];
  // A pair starts its inner loops from the same offset.
  int groups = 0;
  for (int c = 0; c < n; ++c) {
    groups = std::max(groups, l->groupOf[c] + 1);
    for (int d = c + 1; d < n; ++d)
      if (l->groupOf[c] == l->groupOf[d]) {
        const int o = std::max(l->chan[c]->offset, l->chan[d]->offset);
        l->chan[c]->offset = l->chan[d]->offset = o;
      }
  }
  if (l->itm == kAdvancedSimulation) {
    long d[kAacMaxChannels];
    for (int c = 0; c < n; ++c)
      d[c] = quantise_and_count(*l->chan[c], 0, uses_fast(l->chan[c]->fsec, psy[c]->blockType), l);
    aac_loops_targets(d, granted, n, target);
  }
  int pass = 0;
  for (; pass < l->mol; ++pass) {
    if (!run_pass(l, target, groups)) {
      // A group its coarsest steps leave above its grant: on the first
      // pass the reservoir carries the excess, as far as it holds it
      // (beyond that the frame could not be written in its bounds); on a
      // later pass the best result so far stands.
      if (pass > 0) break;
      long excess = 0;
      for (int c = 0; c < n; ++c) excess += l->chan[c]->cur.usedBits - target[c];
      if (budget && excess > budget->fullness) {
        // Beyond it the groups above their grants are written empty
        // (max_sfb 0): a frame is never lost, and an empty one costs no
        // more than its header and fields.
        long over[kAacMaxChannels] = {};
        for (int c = 0; c < n; ++c) over[l->groupOf[c]] += l->chan[c]->cur.usedBits - target[c];
        for (int c = 0; c < n; ++c) {
          if (over[l->groupOf[c]] > 0) write_empty(*l->chan[c]);
          else take_values(*l->chan[c]);  // cur.q is filled only for a kept result
          l->chan[c]->best = l->chan[c]->cur;
        }
        l->passes = 1;
        return nullptr;
      }
    }
    // The best pass is kept per group: a pair's channels stay together.
    for (int g = 0; g < groups; ++g) {
      const bool better = pass == 0 || group_value(l, g, false) < group_value(l, g, true);
      if (!better) continue;
      for (int c = 0; c < n; ++c)
        if (l->groupOf[c] == g) save_best(*l->chan[c], pass);
    }
    if (pass + 1 >= l->mol) break;
    if (l->timer && aac_time_microseconds() > l->timer->frameDeadline) break;
    bool changed = false;
    for (int g = 0; g < groups; ++g) {
      // Amplify mode 1 amplifies only the group's channel with the worst band.
      int worstC = -1;
      for (int c = 0; c < n; ++c)
        if (l->groupOf[c] == g && (worstC < 0 || l->chan[c]->cur.worstNmr > l->chan[worstC]->cur.worstNmr))
          worstC = c;
      for (int c = 0; c < n; ++c)
        if (l->groupOf[c] == g && (l->amp != 1 || c == worstC)) changed |= amplify(*l->chan[c], l->amp);
    }
    if (!changed) break;
  }
  l->passes = std::min(pass + 1, l->mol);
  if (l->lpp) postprocess(l, granted, groups);
  for (int c = 0; c < n; ++c) l->chan[c]->cur = l->chan[c]->best;
  return nullptr;
}

void aac_loops_rewind(AacLoops* l) {
  if (!l) return;
  for (int c = 0; c < l->channels; ++c) {
    Channel& ch = *l->chan[c];
    ch.offset = ch.startOffset;
    std::memcpy(ch.lastComponent, ch.startComponent, sizeof ch.lastComponent);
  }
}

bool aac_loops_low_rate(long average, int channels) { return average < kTrimBelow * channels; }

int inner_loop_all_channels(AacLoops* l, const long* granted) {
  if (!l || !granted) return 0;
  return run_inner_loops(l, granted, group_count(l)) ? 1 : 0;
}

void loops_feedback_mean_nmr(const AacLoops* l, PsyOut* const* psy) {
  if (!l || !psy || l->channels < 1) return;
  float sum = 0.0f;
  for (int c = 0; c < l->channels; ++c) sum += l->chan[c]->best.worstNmr;
  for (int c = 0; c < l->channels; ++c)
    if (psy[c]) psy[c]->meanNmr = sum / float(l->channels);
}

void aac_loops_targets(const long* demand, const long* granted, int n, long* target) {
  long long D = 0, T = 0;
  for (int c = 0; c < n; ++c) {
    D += demand[c];
    T += granted[c];
    target[c] = granted[c];
  }
  // In proportion to what each channel asks for at its estimate.
  if (D > 0)
    for (int c = 0; c < n; ++c) target[c] = long(demand[c] * T / D);
  if (n > 1 && target[1] < 50) target[1] += 50, target[0] -= 50;
}

const AacChannelResult* aac_loops_result(const AacLoops* l, int c) {
  return l && c >= 0 && c < l->channels ? &l->chan[c]->best : nullptr;
}
int aac_loops_passes(const AacLoops* l) { return l ? l->passes : 0; }
int aac_loops_mode(const AacLoops* l) { return l ? l->itm : -1; }
int aac_loops_best_pass(const AacLoops* l, int c) { return l && c >= 0 && c < l->channels ? l->chan[c]->bestPass : -1; }
int aac_loops_postprocessor_rounds(const AacLoops* l) { return l ? l->lppLoops : 0; }
int aac_loops_amplification(const AacLoops* l, int c, int band) {
  return l && c >= 0 && c < l->channels && band >= 0 && band < l->chan[c]->nBands ? l->chan[c]->amp[band] : 0;
}
double aac_loops_factor(const AacLoops* l) { return l ? l->factor : 0.0; }
AacRefineStats aac_loops_refinement(const AacLoops* l, int c) {
  return l && c >= 0 && c < l->channels ? l->chan[c]->refineStats : AacRefineStats{};
}
