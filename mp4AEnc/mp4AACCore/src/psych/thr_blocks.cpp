// Partition energies, spreading, tonality, signal-to-mask ratios, pre-echo
// limits and the mapping from partitions onto scale-factor bands.
#include "mp4aenc/thr_blocks.h"

#include <algorithm>
#include <cmath>

#include "fastmath_sse.h"
#include "mp4aenc/fastmath.h"

// Sums the power of widths[p] consecutive lines per partition, reading spectrum as interleaved
// (re, im) pairs, so spectrum must hold as many pairs as all the widths together. Partitions below
// nFirst also weigh each line's power by its chaos value. The rest take their energy times
// defaultChaos[p], so chaos is read only for the first partitions' lines.
void partition_energy(const float* spectrum, const float* chaos, int nAll, int nFirst,
                      const int* widths, const float* defaultChaos, float* energyOut,
                      float* weightedOut) {
  int line = 0;
  for (int p = 0; p < nAll; ++p) {
    double e = 0.0, w = 0.0;
    for (int k = 0; k < widths[p]; ++k, ++line) {
      const double x = double(spectrum[2 * line]) * spectrum[2 * line] +
                       double(spectrum[2 * line + 1]) * spectrum[2 * line + 1];
      e += x;
      if (p < nFirst) w += x * chaos[line];
    }
    energyOut[p] = float(e);
    weightedOut[p] = p < nFirst ? float(w) : float(e * defaultChaos[p]);
  }
}

// Row i's sums from term j on, added to s and sw.
static void spread_row(const float* energy, const float* weighted, const CbParam* cb, int i, int j, double* s,
                       double* sw) {
  // Row i holds spreadCount[i] coefficients starting at spreadValues[spreadStart[i]], applied to
  // partitions spreadFirst[i] + j. A null weighted skips the weighted sum.
  const float* row = cb->spreadValues + cb->spreadStart[i];
  const int first = cb->spreadFirst[i];
  for (; j < cb->spreadCount[i]; ++j) {
    *s += double(row[j]) * energy[first + j];
    if (weighted) *sw += double(row[j]) * weighted[first + j];
  }
}

// Each partition's spread energy is its row of coefficients times the partition energies. The
// paired path runs only when weighted is given, and an odd last row falls to the scalar loop.
void partition_spread(const float* energy, const float* weighted, int n, const CbParam* cb,
                      float* spreadOut, float* spreadWeightedOut) {
  int i = 0;
#if defined(__SSE2__)
  // Rows i and i + 1 side by side over the terms both have, each lane's sums
  // in its row's order; the longer row's last terms alone. The sums are
  // chains of dependent additions, two of which now run at once.
  if (weighted)
    for (; i + 1 < n; i += 2) {
      const float* rowA = cb->spreadValues + cb->spreadStart[i];
      const float* rowB = cb->spreadValues + cb->spreadStart[i + 1];
      const int firstA = cb->spreadFirst[i], firstB = cb->spreadFirst[i + 1];
      const int common = std::min(cb->spreadCount[i], cb->spreadCount[i + 1]);
      __m128d s = _mm_setzero_pd(), sw = _mm_setzero_pd();
      for (int j = 0; j < common; ++j) {
        const __m128d w = _mm_set_pd(rowB[j], rowA[j]);
        s = _mm_add_pd(s, _mm_mul_pd(w, _mm_set_pd(energy[firstB + j], energy[firstA + j])));
        sw = _mm_add_pd(sw, _mm_mul_pd(w, _mm_set_pd(weighted[firstB + j], weighted[firstA + j])));
      }
      double sums[2], wsums[2];
      _mm_storeu_pd(sums, s);
      _mm_storeu_pd(wsums, sw);
      // Each lane continues with its own row's remaining terms in the scalar order, so both paths
      // give the same values.
      for (int k = 0; k < 2; ++k) {
        spread_row(energy, weighted, cb, i + k, common, &sums[k], &wsums[k]);
        spreadOut[i + k] = float(sums[k]);
        if (spreadWeightedOut) spreadWeightedOut[i + k] = float(wsums[k]);
      }
    }
#endif
  // Handles the rows left over, or all rows without SSE2 or without weighted; spreadWeightedOut
  // stays untouched when weighted is null.
  for (; i < n; ++i) {
    double s = 0.0, sw = 0.0;
    spread_row(energy, weighted, cb, i, 0, &s, &sw);
    spreadOut[i] = float(s);
    if (weighted && spreadWeightedOut) spreadWeightedOut[i] = float(sw);
  }
}

void partition_log_ratio(const float* energy, const float* weighted, int n, float* out) {
  // The weighted-to-plain ratio is clipped to 0.05..0.5 and doubled to 0.1..1, and the negated
  // log10 then maps it to 0..1. A ratio of 0.05 gives 1 (most tonal); a ratio of 0.5, or zero
  // energy, gives 0.
  for (int i = 0; i < n; ++i) {
    double r = energy[i] > 0.0f ? double(weighted[i]) / energy[i] : 0.5;
    if (!(r >= 0.05)) r = 0.05;  // NaN counts as the tonal end, as the clip does
    if (r > 0.5) r = 0.5;
    out[i] = float(2.0 * r);
  }
  int i = 0;
#if defined(__SSE2__)
  // Four at a time, with the sign flipped by xoring the sign bit; the rest go one by one.
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(out + i, _mm_xor_ps(_mm_set1_ps(-0.0f), aac_log10f_x4(_mm_loadu_ps(out + i))));
#endif
  for (; i < n; ++i) out[i] = -aac_log10f(out[i]);
}

// The thresholds of the partitions from their SNRs (threshold holds
// float(-0.1 * snr) on entry).
static void thresholds_for(const SmrState* st, const float* energy, float* threshold) {
  const CbParam& cb = *st->cb;
  // threshold turns from -0.1 * snr into 10^(-snr/10), but only for the first min(countSnr, count)
  // partitions; later partitions use pastCountedFactor instead. Each threshold is then energy *
  // norm * factor, no lower than quiet. Example: snr 20 gives 0.01, so energy 1000 with norm 1
  // gives 10, which is raised to 15 if quiet is 15.
  const int counted = std::min(cb.countSnr, cb.count);
  int i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= counted; i += 4) _mm_storeu_ps(threshold + i, aac_exp10f_x4(_mm_loadu_ps(threshold + i)));
#endif
  for (; i < counted; ++i) threshold[i] = aac_exp10f(threshold[i]);
  for (i = 0; i < cb.count; ++i) {
    const double factor = i < cb.countSnr ? double(threshold[i]) : double(st->thr->pastCountedFactor);
    const double t = double(energy[i]) * cb.norm[i] * factor;
    threshold[i] = float(std::max(t, double(st->quiet[i])));
  }
}

void smr_from_tonality(const SmrState* st, const float* tonality, const float* energy, float nmt,
                       float* threshold) {
  const CbParam& cb = *st->cb;
  const bool perPartition = st->thr->snrPerPartition != 0;
  for (int i = 0; i < cb.count; ++i) {
    const double t = tonality[i];
    const double tmn = perPartition ? cb.tmn[i] : st->thr->tmnScalar;
    const double nmtValue = perPartition ? cb.nmt[i] : nmt;
    // snr blends nmt and tmn by tonality and is at least minSnr: tonality 0.25 with nmt 6 and tmn
    // 18 gives 0.75 * 6 + 0.25 * 18 = 9. Per-partition tmn and nmt are used when snrPerPartition
    // is set; otherwise tmnScalar and the nmt argument are used.
    const double snr = std::max(double(cb.minSnr[i]), (1.0 - t) * nmtValue + t * tmn);
    threshold[i] = float(-0.1 * snr);
  }
  thresholds_for(st, energy, threshold);
}

void smr_fixed(const SmrState* st, const float* energy, float nmt, float* threshold) {
  const CbParam& cb = *st->cb;
  const bool perPartition = st->thr->snrPerPartition != 0;
  // Tonality plays no part here: each snr is nmt, at least minSnr.
  for (int i = 0; i < cb.count; ++i) {
    const double nmtValue = perPartition ? cb.nmt[i] : nmt;
    threshold[i] = float(-0.1 * std::max(nmtValue, double(cb.minSnr[i])));
  }
  thresholds_for(st, energy, threshold);
}

void pre_echo_limit(const float* nb, const float* previous, float factor, float quietFactor,
                    const float* quiet, float lowFactor, int n, float* out) {
  // Each threshold is capped by itself, by the previous block's threshold times factor and by
  // quiet times quietFactor, but never falls below lowFactor times itself. Example: nb 100,
  // previous 20, factor 2, ample quiet and lowFactor 0.1 give 40. out may be nb, since each entry
  // is read before it is written.
  for (int i = 0; i < n; ++i) {
    const float capped = std::min({nb[i], previous[i] * factor, quietFactor * quiet[i]});
    out[i] = std::max(lowFactor * nb[i], capped);
  }
}

void short_window_limit(int index, float value, float reference, float* const* windows,
                        const float* const* references) {
  // The 0.0001 keeps a zero reference from dividing by zero. Every one of the eight windows whose
  // own ratio at index is above this one is lowered to that ratio times its reference.
  const float ratio = value / (reference + 0.0001f);
  for (int w = 0; w < 8; ++w) {
    const float own = windows[w][index] / (references[w][index] + 0.0001f);
    if (ratio < own) windows[w][index] = ratio * references[w][index];
  }
}

void short_threshold_cap(float* values, const float* const* windows, int end, int nShort,
                         int first, int nWin) {
  // The nWin lines of one short line share its mean: formed once for them.
  double mean = 0.0;
  for (int k = first; k < end; ++k) {
    if (k == first || k % nWin == 0) {
      mean = 0.0;
      for (int w = 0; w < nShort; ++w) mean += windows[w][k / nWin];
      mean /= nShort;
    }
    if (values[k] > mean) values[k] = float(mean);
  }
}

void clamp_to_one(float* values, int start, int end, float limit) {
  // Values above limit become 1, not limit.
  for (int k = start; k < end; ++k)
    if (values[k] > limit) values[k] = 1.0f;
}

void band_stationarity(const FloatFifo* history, int nBands, const int* widths, float x, int n,
                       float* out) {
  const int shortLines = n / 8;
  const double e = std::pow(10.0, -60.0 * (n / 8.0) / x);
  auto bandEnergy = [&](const float* slot, int start, int width) {
    double sum = 0.0;
    for (int l = start; l < start + width; ++l) {
      const int k = std::min((l + 4) / 8, shortLines - 1);
      sum += double(slot[2 * k]) * slot[2 * k] + double(slot[2 * k + 1]) * slot[2 * k + 1];
    }
    return sum;
  };
  int start = 0;
  for (int b = 0; b < nBands; ++b) {
    const float* base = fifo_get(history, 20);
    double prev = base ? bandEnergy(base, start, widths[b]) : 0.0;
    double smallest = 0.0, total = 0.0;
    for (int w = 0; w < 8; ++w) {
      const float* slot = fifo_get(history, 19 - w);
      double en = slot ? bandEnergy(slot, start, widths[b]) : 0.0;
      en = std::max(en, e * prev);
      prev = en;
      smallest = w == 0 ? en : std::min(smallest, en);
      total += en;
    }
    const double mean = total / 8.0;
    const double ratio = mean > 0.0 ? smallest / mean : 1.0;
    // The ratio of the smallest window energy to the mean is doubled, capped at 1 and mapped to
    // 0.1..1, so a ratio of 0.25 gives 0.55.
    out[b] = float(std::min(2.0 * ratio, 1.0) * 0.9 + 0.1);
    start += widths[b];
  }
}

// Lines of partition p inside [lo, hi).
static double overlap(const CbParam& cb, int p, double lo, double hi) {
  // A partition with first 10 and width 4 covers [10, 14); against [12, 20) that gives 2.
  const double a = std::max(lo, double(cb.first[p]));
  const double b = std::min(hi, double(cb.first[p] + cb.width[p]));
  return b > a ? b - a : 0.0;
}

// The partitions that can overlap the bands in turn: with the partitions in
// ascending order, apart (as built), each band looks only at those from
// the first that reaches its start to the last that starts before its end;
// otherwise at all of them. The ones passed over overlap nothing, so the
// sums are the same either way.
class PartitionWindow {
 public:
  explicit PartitionWindow(const CbParam& cb) : cb_(cb) {
    // The partitions count as ordered only if each one starts at or after the end of the one
    // before.
    for (int p = 1; p < cb.count; ++p) ordered_ = ordered_ && cb.first[p] >= cb.first[p - 1] + cb.width[p - 1];
  }
  int from(double lo) {
    if (!ordered_) return 0;
    if (lo < lastLo_) from_ = 0;  // bands out of order: from the start again
    lastLo_ = lo;
    while (from_ < cb_.count && cb_.first[from_] + cb_.width[from_] <= lo) ++from_;
    return from_;
  }
  // With the partitions ordered, once one starts at or past hi, every later one does too.
  bool past(int p, double hi) const { return ordered_ && cb_.first[p] >= hi; }

 private:
  const CbParam& cb_;
  bool ordered_ = true;
  int from_ = 0;
  double lastLo_ = 0.0;
};

// Band edges are scaled into partition lines, and each partition adds its value times the share of
// its width that lies inside the band. Example: value 8, width 4 and overlap 2 add 4. The 1e-7
// start keeps every band above zero, even with no overlap.
void band_from_partitions(const float* values, const CbParam* cb, const int* bandOffsets,
                          int nBands, float scale, float* out) {
  PartitionWindow window(*cb);
  for (int b = 0; b < nBands; ++b) {
    const double lo = bandOffsets[b] * double(scale), hi = bandOffsets[b + 1] * double(scale);
    double sum = 1e-7;
    for (int p = window.from(lo); p < cb->count && !window.past(p, hi); ++p) {
      const double o = overlap(*cb, p, lo, hi);
      if (o > 0.0) sum += values[p] * o / cb->width[p];
    }
    out[b] = float(sum);
  }
}

void band_line_energy(const float* spectrum, const int* bandOffsets, int nBands, float scale, float* out) {
  for (int b = 0; b < nBands; ++b) {
    double sum = 1e-7;
    // Edges are scaled and truncated to whole lines. The spectrum is read as (re, im) pairs, and
    // each band starts from 1e-7.
    const int lo = int(bandOffsets[b] * double(scale)), hi = int(bandOffsets[b + 1] * double(scale));
    for (int k = lo; k < hi; ++k)
      sum += double(spectrum[2 * k]) * spectrum[2 * k] + double(spectrum[2 * k + 1]) * spectrum[2 * k + 1];
    out[b] = float(sum);
  }
}

void band_min_ratio(const float* threshold, const CbParam* cb, const int* bandOffsets, int nBands,
                    float scale, float* out) {
  PartitionWindow window(*cb);
  for (int b = 0; b < nBands; ++b) {
    const double lo = bandOffsets[b] * double(scale), hi = bandOffsets[b + 1] * double(scale);
    // Takes the smallest per-line threshold among the overlapping partitions; a band that overlaps
    // none gets 0.
    double best = -1.0;
    for (int p = window.from(lo); p < cb->count && !window.past(p, hi); ++p) {
      if (overlap(*cb, p, lo, hi) <= 0.0) continue;
      const double r = double(threshold[p]) / cb->width[p];
      if (best < 0.0 || r < best) best = r;
    }
    out[b] = float(best < 0.0 ? 0.0 : best);
  }
}
