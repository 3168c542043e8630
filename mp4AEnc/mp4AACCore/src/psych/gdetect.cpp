// The SSR gain detector: per band, where the signal jumps within a frame,
// the gain changes the band transform is to take out.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mp4aenc/ssr.h"

static const char kGdetectModule[] = "mp4AEnc/mp4AACCore/src/psych/gdetect";

// The allocation is zeroed, so the history and running maxima start at 0. *out stays null on
// failure.
ErrorRecord* gdetect_create(GainDetect** out, int nShort) {
  *out = nullptr;
  auto* g = static_cast<GainDetect*>(std::calloc(1, sizeof(GainDetect)));
  if (!g) return error_create(kGdetectModule, __LINE__, nullptr, "out of memory");
  g->nShort = nShort;
  *out = g;
  return nullptr;
}

void gdetect_free(GainDetect* g) { std::free(g); }

// A peak counts as a change when it is above 10 and above twice the running maximum, and at most
// kSsrMaxChanges are kept. Every peak updates the maximum after its own test. Step = round(log2(p
// / m)), dividing by 4 instead when m <= 4: m = 3 and p = 40 give round(log2 10) = 3.
void gdetect_changes(const double* peaks, int n, double* runningMax, SsrGainWindow* out) {
  int steps[kSsrMaxChanges], locs[kSsrMaxChanges], count = 0;
  for (int i = 0; i < n; ++i) {
    const double p = peaks[i], m = *runningMax;
    if (p > 10.0 && p > 2.0 * m && count < kSsrMaxChanges) {
      const int step = int(std::lround(std::log2(m > 4.0 ? p / m : p / 4.0)));
      steps[count] = step < 0 ? 0 : step;
      locs[count++] = i;
    }
    if (p > m) *runningMax = p;
  }
  // Levels count from the end of the window back: before a change the
  // signal stands that many steps below where the window ends.
  int level = 0, levels[kSsrMaxChanges];
  // Steps are summed from the end and capped at 10: steps {2, 1} give levels {3, 1}, stored as {7,
  // 5}. Levels never rise with the index, so dropping the trailing zeros drops every zero.
  for (int i = count - 1; i >= 0; --i) {
    level += steps[i];
    if (level > 10) level = 10;
    levels[i] = level;
  }
  while (count > 0 && levels[count - 1] == 0) --count;
  out->count = count;
  for (int i = 0; i < count; ++i) {
    out->level[i] = levels[i] + 4;
    out->loc[i] = locs[i];
  }
}

static double segment_peak(const double* h) {
  double p = 0.0;
  for (int i = 0; i < 8; ++i) p = std::fmax(p, std::fabs(h[i]));
  return p;
}

// Shifts the band's history back by one frame of lines and appends the new ones. Sequence 2 tests
// eight windows of four 8-value segments from offset 144, with the running maximum carried across
// windows. Any other sequence only resets the maximum to the peak of segments first..last from
// offset 256, leaving the zeroed windows empty.
void gdetect_band(GainDetect* g, int band, const float* samples, int windowSequence, SsrGainWindow* windows) {
  double* h = g->history[band];
  std::memmove(h, h + kSsrBandLines, sizeof(double) * (kSsrHistory - kSsrBandLines));
  for (int i = 0; i < kSsrBandLines; ++i) h[kSsrHistory - kSsrBandLines + i] = samples[i];
  std::memset(windows, 0, sizeof(SsrGainWindow) * size_t(ssr_gain_windows(windowSequence)));
  if (windowSequence == 2) {
    for (int w = 0; w < 8; ++w) {
      double peaks[4];
      for (int s = 0; s < 4; ++s) peaks[s] = segment_peak(h + 144 + 32 * w + 8 * s);
      gdetect_changes(peaks, 4, &g->runningMax[band], &windows[w]);
    }
    return;
  }
  const int first = windowSequence == 1 ? 14 : 0, last = windowSequence == 1 ? 17 : 31;
  double m = 0.0;
  for (int s = first; s <= last; ++s) m = std::fmax(m, segment_peak(h + 256 + 8 * s));
  g->runningMax[band] = m;
}
