// The syntax below raw_data_block(): individual_channel_stream and its
// parts, ics_info, the M/S mask, coupling elements, fill elements.
#include <cstdlib>

#include "mp4aenc/bitmux.h"
#include "mp4aenc/lt_pred.h"
#include "mp4aenc/ms_stereo.h"
#include "mp4aenc/noiseless.h"
#include "mp4aenc/ssr.h"

namespace {
const char kModule[] = "mp4AEnc/mp4bitmux/src/ics_write";

// Returns the width it wrote, so every writer below adds up its exact bit count as it goes.
long put(BitBuffer* b, uint32_t v, int n) {
  bitbuf_write_bits(b, v, n);
  return n;
}

// ltp_data of one channel: present bit, then the 11-bit lag (the only form
// of the object types opened here), the coefficient and one bit per band.
long put_ltp(BitBuffer* b, const LtpSideInfo* info, int maxSfb) {
  // Missing side information is written like absent data, as a single 0 bit.
  const bool present = info && info->dataPresent;
  long n = put(b, present ? 1u : 0u, 1);
  if (!present) return n;
  n += put(b, uint32_t(info->lastLag), 11);
  n += put(b, uint32_t(info->coefIndex), 3);
  // Bounded by both maxSfb and kLtpMaxBands. Bands at or past numBands are written as unused.
  for (int s = 0; s < maxSfb && s < kLtpMaxBands; ++s)
    n += put(b, s < info->numBands && info->used[s] ? 1u : 0u, 1);
  return n;
}

// predictor_data_present and, when set, the ltp_data of the channel and
// of the partner that shares its window.
long put_prediction(BitBuffer* b, const AacChannelResult* r, const AacChannelResult* partner) {
  const LtpSideInfo* mine = r->ltp;
  const LtpSideInfo* theirs = partner ? partner->ltp : nullptr;
  // Set when either channel has LTP data. Then both channels' ltp_data follow, each with its own
  // present bit. For example, if only the partner has data, this writes 1, then 0 for this
  // channel, then the partner's fields.
  const bool used = (mine && mine->dataPresent) || (theirs && theirs->dataPresent);
  long n = put(b, used ? 1u : 0u, 1);
  if (!used) return n;
  n += put_ltp(b, mine, r->maxSfb);
  if (partner) n += put_ltp(b, theirs, partner->maxSfb);
  return n;
}

// Declared here because the noise and intensity marking below calls it before its definition at
// the end of the file.
void rebuild_sections(AacChannelResult* r);
}  // namespace

// A short block (type 2) gets a 4-bit max_sfb and the grouping pattern. Every other type gets a
// 6-bit max_sfb and the prediction data.
long aac_write_ics_info(BitBuffer* b, const AacChannelResult* r, const AacChannelResult* partner) {
  long n = put(b, 0, 1);  // ics_reserved_bit
  n += put(b, uint32_t(r->blockType), 2);
  n += put(b, uint32_t(r->windowShape), 1);
  if (r->blockType == 2) {
    n += put(b, uint32_t(r->maxSfb), 4);
    // scale_factor_grouping: a 1 for each window that continues its group.
    uint32_t grouping = 0;
    int w = 0;
    for (int g = 0; g < r->groups; ++g)
      for (int k = 0; k < r->groupLength[g]; ++k, ++w)
        if (w > 0) grouping = (grouping << 1) | (k > 0 ? 1u : 0u);
    n += put(b, grouping, 7);
  } else {
    n += put(b, uint32_t(r->maxSfb), 6);
    n += put_prediction(b, r, partner);
  }
  return n;
}

namespace {
// ms_mask_present: 0 none, 2 every band (unless intensity bands are in the
// pair), else 1.
int ms_mask_present(int groups, int maxSfb, const int* msUsed, int intensity) {
  // Counts set flags over groups × maxSfb, stepping kPsyMaxBands per group as every per-band array
  // here does.
  int on = 0;
  if (msUsed)
    for (int g = 0; g < groups; ++g)
      for (int s = 0; s < maxSfb; ++s) on += msUsed[g * kPsyMaxBands + s] != 0;
  if (on == 0) return 0;
  // Example with 3 groups of 12 bands: 36 set gives 2, 35 set gives 1. With intensity nonzero, a
  // full mask still gives 1, so the mask is sent band by band.
  return on == groups * maxSfb && !intensity ? 2 : 1;
}
}  // namespace

long aac_ms_mask_bits(int groups, int maxSfb, const int* msUsed, int intensity) {
  // Counts only the per-band mask, which exists in mode 1 alone. The 2-bit ms_mask_present field
  // is not included; 3 groups × 12 bands give 36.
  return ms_mask_present(groups, maxSfb, msUsed, intensity) == 1 ? long(groups) * maxSfb : 0;
}

long aac_write_ms_mask(BitBuffer* b, int groups, int maxSfb, const int* msUsed, int intensity) {
  const int present = ms_mask_present(groups, maxSfb, msUsed, intensity);
  // Modes 0 and 2 are just the 2-bit field.
  if (present != 1) return put(b, uint32_t(present), 2);
  long n = put(b, 1, 2);
  for (int g = 0; g < groups; ++g)
    for (int s = 0; s < maxSfb; ++s) n += put(b, msUsed[g * kPsyMaxBands + s] ? 1u : 0u, 1);
  return n;
}

long aac_write_tns(BitBuffer* b, const TnsInfo* t, int blockType, int bandsPerWindow) {
  const bool isShort = blockType == 2;
  // A short block has eight windows, each with its own filter count. Short windows also use
  // narrower count, length and order fields.
  const int windows = isShort ? 8 : 1;
  long n = 0;
  for (int w = 0; w < windows; ++w) {
    const TnsWindow& win = t->window[w];
    const int filters = win.nFilters;
    n += put(b, uint32_t(filters), isShort ? 1 : 2);
    if (!filters) continue;
    // The first filter's resolution holds for the whole window. Any value other than 4 is written
    // as 3.
    const int res = win.filter[0].resolution == 4 ? 4 : 3;
    n += put(b, res == 4 ? 1u : 0u, 1);
    // Each length runs from the previous filter's start (at first the top of the window) down to
    // this filter's start, so filters must come in falling startBand. With 49 bands and starts 30
    // then 10, the lengths are 19 and 20.
    int top = bandsPerWindow;
    for (int f = 0; f < filters; ++f) {
      const TnsFilter& fl = win.filter[f];
      n += put(b, uint32_t(top - fl.startBand), isShort ? 4 : 6);
      top = fl.startBand;
      n += put(b, uint32_t(fl.order), isShort ? 3 : 5);
      if (!fl.order) continue;
      n += put(b, uint32_t(fl.direction ? 1 : 0), 1);
      // Fewer bits when every coefficient fits them.
      const int lo = res == 4 ? -4 : -2, hi = res == 4 ? 3 : 1;
      int compress = 1;
      // Coefficients are indexed from 1 to order; index 0 is not read.
      for (int i = 1; i <= fl.order; ++i)
        if (fl.index[i] < lo || fl.index[i] > hi) compress = 0;
      n += put(b, uint32_t(compress), 1);
      const int bits = res - compress;
      // The mask keeps the low two's-complement bits; for example, -3 in 3 bits is 101.
      for (int i = 1; i <= fl.order; ++i) n += put(b, uint32_t(fl.index[i]) & ((1u << bits) - 1u), bits);
    }
  }
  return n;
}

long aac_write_gain_control(BitBuffer* b, const SsrGainControl* gc, int seq) {
  // Band 0 writes nothing beyond this field. The loops start at band 1 and the count goes as bands
  // - 1.
  long n = put(b, uint32_t(gc->bands - 1), 2);
  for (int band = 1; band < gc->bands; ++band)
    for (int w = 0; w < ssr_gain_windows(seq); ++w) {
      const SsrGainWindow& win = gc->band[band][w];
      n += put(b, uint32_t(win.count), 3);
      for (int i = 0; i < win.count; ++i) {
        n += put(b, uint32_t(win.level[i]), 4);
        n += put(b, uint32_t(win.loc[i]), ssr_gain_loc_bits(seq, w));
      }
    }
  return n;
}

// Must match aac_write_gain_control bit for bit. It excludes the present bit that aac_write_ics
// writes separately and gives 0 when there is no data. One band costs only the 2-bit count.
long aac_gain_control_bits(const SsrGainControl* gc, int seq) {
  if (!gc || !gc->present) return 0;
  long n = 2;
  for (int band = 1; band < gc->bands; ++band)
    for (int w = 0; w < ssr_gain_windows(seq); ++w)
      n += 3 + long(gc->band[band][w].count) * (4 + ssr_gain_loc_bits(seq, w));
  return n;
}

long aac_write_ics(BitBuffer* b, const AacChannelResult* r, int commonWindow) {
  const bool isShort = r->blockType == 2;
  long n = put(b, uint32_t(r->globalGain), 8);
  // With a common window, ics_info has already been written once for the pair, not per channel.
  if (!commonWindow) n += aac_write_ics_info(b, r);
  // section_data
  const int lenBits = isShort ? 3 : 5, esc = isShort ? 7 : 31;
  for (int g = 0; g < r->groups; ++g)
    for (int s = 0; s < r->sectionCount[g]; ++s) {
      const AacSection& sec = r->section[g][s];
      n += put(b, uint32_t(sec.book), 4);
      // An escape value means the length goes on. For a long window, 40 is sent as 31 then 9, and
      // 31 as 31 then 0 so the run ends unambiguously.
      int left = sec.length;
      while (left >= esc) n += put(b, uint32_t(esc), lenBits), left -= esc;
      n += put(b, uint32_t(left), lenBits);
    }
  // scale_factor_data: noise bands (book 13) carry their noise energy on a
  // chain of their own, the first as 9 bits from global_gain - 90 + 256;
  // intensity bands (14, 15) their positions on another, from 0.
  int last = r->globalGain, noise = r->globalGain - 90, position = 0;
  bool firstNoise = true;
  for (int g = 0; g < r->groups; ++g)
    for (int s = 0; s < r->maxSfb; ++s) {
      const int i = g * kPsyMaxBands + s;
      // Book 0 bands carry no scale factor and advance no chain.
      if (!r->book[i]) continue;
      if (r->book[i] == kAacNoiseBook) {
        const int d = r->sf[i] - noise;
        if (firstNoise) n += put(b, uint32_t(d + 256), 9);
        else n += put(b, aac_scf_code(d), aac_scf_len(d));
        firstNoise = false;
        noise = r->sf[i];
        continue;
      }
      if (r->book[i] == kAacIntensityBook || r->book[i] == kAacIntensityBook2) {
        const int d = r->sf[i] - position;
        n += put(b, aac_scf_code(d), aac_scf_len(d));
        position = r->sf[i];
        continue;
      }
      const int d = r->sf[i] - last;
      n += put(b, aac_scf_code(d), aac_scf_len(d));
      last = r->sf[i];
    }
  // No pulse data is ever sent.
  n += put(b, 0, 1);  // pulse_data_present
  const bool tns = r->tns && r->tns->active;
  n += put(b, tns ? 1u : 0u, 1);
  if (tns) n += aac_write_tns(b, r->tns, r->blockType, r->bandsPerWindow);
  const bool gain = r->gainControl && r->gainControl->present;
  n += put(b, gain ? 1u : 0u, 1);
  if (gain) n += aac_write_gain_control(b, r->gainControl, r->blockType);
  // spectral_data
  int groupStart = 0;
  for (int g = 0; g < r->groups; ++g) {
    const int len = r->groupLength[g];
    for (int s = 0; s < r->sectionCount[g]; ++s) {
      const AacSection& sec = r->section[g][s];
      // Only books 1 to 11 carry spectral values; zero, noise and intensity bands have none.
      if (sec.book == 0 || sec.book > 11) continue;
      // Band offsets are scaled by the group's window count, so q holds each group's windows band
      // by band. With 3 windows and offsets of 8 per band, bands 2 to 4 span from 48 to 120 past
      // the group start.
      const int from = groupStart + len * r->bandOffset[sec.start];
      const int to = groupStart + len * r->bandOffset[sec.start + sec.length];
      n += aac_write_spectrum(b, r->q + from, to - from, sec.book);
    }
    // Advances by whole windows, bands beyond maxSfb included.
    groupStart += len * r->bandOffset[r->bandsPerWindow];
  }
  return n;
}

namespace {

// Gain lists of a coupling element: one per target, two for a pair.
int gain_lists(const AacChannelElement* cce, const AacChannelMap* map) {
  int n = 0;
  // Targets are indices into map->elements.
  for (int t = 0; t < cce->coupling.targetCount; ++t) n += map->elements[cce->coupling.target[t]].kind == kAacPair ? 2 : 1;
  return n;
}

}  // namespace

long aac_coupling_gain_bits(const AacChannelElement* cce, const AacChannelMap* map) {
  const AacCouplingSetup& cc = cce->coupling;
  // The 8 covers tag, the independent bit and the target count; the 4 covers domain, sign and
  // scale. Each target adds its pair bit and tag (5 bits), plus the cc_l and cc_r bits for a pair
  // (7 bits). The coupling channel's own stream is not counted.
  long n = 8 + 4;
  for (int t = 0; t < cc.targetCount; ++t) n += map->elements[cc.target[t]].kind == kAacPair ? 7 : 5;
  // List 0 carries no gain element. Each later list costs its code, plus the present bit when
  // dependent, mirroring aac_write_coupling.
  for (int l = 1; l < gain_lists(cce, map); ++l) n += aac_scf_len(cc.gain[l]) + (cc.independent ? 0 : 1);
  return n;
}

ErrorRecord* aac_write_coupling(BitBuffer* b, const AacChannelElement* cce, const AacChannelMap* map,
                                const AacChannelResult* const* results, long* bits) {
  const AacCouplingSetup& cc = cce->coupling;
  const AacChannelResult* r = results[cce->first];
  // The 3-bit field holds the count minus one, so only 1 to 8 can be written.
  if (cc.targetCount < 1 || cc.targetCount > 8)
    return error_create(kModule, __LINE__, nullptr, "wrong number of coupled elements");
  for (int t = 0; t < cc.targetCount; ++t) {
    const AacChannelElement& el = map->elements[cc.target[t]];
    if (el.kind == kAacPair && !cc.independent &&
        (results[el.first]->blockType != r->blockType || results[el.second]->blockType != r->blockType))
      return error_create(kModule, __LINE__, nullptr, "dependent coupling channel has blocktype different from target");
  }
  long n = put(b, uint32_t(cce->tag), 4);
  n += put(b, uint32_t(cc.independent ? 1 : 0), 1);
  n += put(b, uint32_t(cc.targetCount - 1), 3);
  for (int t = 0; t < cc.targetCount; ++t) {
    const AacChannelElement& el = map->elements[cc.target[t]];
    n += put(b, el.kind == kAacPair ? 1u : 0u, 1);
    n += put(b, uint32_t(el.tag), 4);
    // Both cc_l and cc_r are always set.
    if (el.kind == kAacPair) n += put(b, 3, 2);  // cc_l, cc_r
  }
  n += put(b, uint32_t(cc.domain ? 1 : 0), 1);
  n += put(b, uint32_t(cc.gainSign ? 1 : 0), 1);
  n += put(b, uint32_t(cc.gainScale & 3), 2);
  // The coupling channel has no partner, so its stream is written with its own ics_info.
  n += aac_write_ics(b, r, 0);
  for (int l = 1; l < gain_lists(cce, map); ++l) {
    // A dependent element always sends one common gain, coded like a scale factor difference.
    if (!cc.independent) n += put(b, 1, 1);  // common_gain_element_present
    n += put(b, aac_scf_code(cc.gain[l]), aac_scf_len(cc.gain[l]));
  }
  if (bits) *bits = n;
  return nullptr;
}

// f is the number of bits to fill. Each element costs 7 bits of head, 8 more with the escape, plus
// its payload bytes; fewer than 7 leftover bits stay unwritten, and the return value tells the
// caller how many were used. With f = 100: 11 bytes, 95 bits written, 5 left. With f = 200: count
// 15, escape 9, 23 bytes, 199 bits written, 1 left.
long aac_write_fill(BitBuffer* b, long f) {
  long written = 0;
  while (f > 6) {
    const long bytes = (f - 7) / 8;
    const long count = bytes < 15 ? bytes : 15;
    long n = put(b, 6, 3) + put(b, uint32_t(count), 4);
    long payload = count;
    if (count == 15) {
      // One element holds at most 269 bytes; the loop adds further elements for the rest.
      const long escCount = bytes < 270 ? bytes - 15 : 255;
      n += put(b, uint32_t(escCount), 8);
      payload = escCount + 14;
    }
    for (long i = 0; i < payload; ++i) n += put(b, 0, 8);
    written += n;
    f -= n;
  }
  return written;
}

void aac_mark_noise_bands(AacChannelResult* r, bool (*value)(const void* arg, int g, int b, int* v), const void* arg) {
  // Starts the chain exactly as aac_write_ics does, so the ranges checked here are the ones the
  // writer can code.
  int noise = r->globalGain - 90;
  bool first = true, any = false;
  for (int g = 0; g < r->groups; ++g)
    for (int s = 0; s < r->maxSfb; ++s) {
      const int i = g * kPsyMaxBands + s;
      // Only bands flagged for noise are considered. A missing callback or a failed lookup clears
      // both noise flags, leaving the band as it was.
      if (!(r->jsFlags[i] & kJsPns)) continue;
      int v = 0;
      if (!value || !value(arg, g, s, &v)) {
        r->jsFlags[i] &= ~(kJsPns | kJsPnsCorrelated);
        continue;
      }
      // Within the code's reach, and within what decoders scale by
      // (2^(v / 4) for v from -155 to 100).
      const int lo = first ? noise - 256 : noise - 60, hi = first ? noise + 255 : noise + 60;
      v = v < lo ? lo : v > hi ? hi : v;
      v = v < -155 ? -155 : v > 100 ? 100 : v;
      // After the two clamps, v lies outside [lo, hi] only when that range does not meet
      // -155..100, which can happen only for the first band.
      if (v < lo || v > hi) {  // no value within both ranges: the band stays silent
        r->jsFlags[i] &= ~(kJsPns | kJsPnsCorrelated);
        continue;
      }
      // The new book gives the band its own section when sections are rebuilt.
      r->book[i] = kAacNoiseBook;
      r->sf[i] = v;
      noise = v;
      first = false;
      any = true;
    }
  // Sections are rebuilt once, after all bands are set.
  if (any) rebuild_sections(r);
}

bool aac_ms_used(int jsFlags) { return (jsFlags & (kJsMs | kJsMsOnIntensity | kJsPnsCorrelated)) != 0; }

void aac_mark_intensity_bands(AacChannelResult* r, const AacChannelResult* first,
                              bool (*position)(const void* arg, int g, int b, int* pos, int* outOfPhase),
                              const void* arg) {
  bool any = false;
  for (int g = 0; g < r->groups; ++g)
    for (int s = 0; s < r->maxSfb; ++s) {
      const int i = g * kPsyMaxBands + s;
      int pos = 0, outOfPhase = 0;
      // The intensity flag is read from first, but the book and position are written into r.
      if (!(first->jsFlags[i] & kJsIntensity) || !position || !position(arg, g, s, &pos, &outOfPhase)) continue;
      // Positions stay within -30..30, so every difference has a code.
      pos = pos < -30 ? -30 : pos > 30 ? 30 : pos;
      // The inverted book is chosen when exactly one of out-of-phase and M/S holds. Both together
      // give kAacIntensityBook.
      const bool negative = (outOfPhase != 0) != aac_ms_used(first->jsFlags[i]);
      r->book[i] = negative ? kAacIntensityBook2 : kAacIntensityBook;
      r->sf[i] = pos;
      any = true;
    }
  if (any) rebuild_sections(r);
}

namespace {
// Discards the old sections and splits each group's bands 0 to maxSfb-1 into maximal runs of one
// book. Books 0,0,13,13,5 become {0,0,2},{13,2,2},{5,4,1}. Long runs are not split here; the
// length escape in aac_write_ics handles them.
void rebuild_sections(AacChannelResult* r) {
  // Sections: runs of equal books.
  for (int g = 0; g < r->groups; ++g) {
    int count = 0;
    for (int s = 0; s < r->maxSfb;) {
      const int book = r->book[g * kPsyMaxBands + s];
      int e = s + 1;
      while (e < r->maxSfb && r->book[g * kPsyMaxBands + e] == book) ++e;
      r->section[g][count++] = {book, s, e - s};
      s = e;
    }
    r->sectionCount[g] = count;
  }
}
}  // namespace
