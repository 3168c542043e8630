// Which pictures the video encoder filter keeps when the layer's rate is
// below the source's; the media engine ends a source at a duration limit by
// the same rule.
#pragma once

#include <cmath>
#include <cstdint>

namespace videnc {

// Whether pictures at `sourceRate` come faster than `layerRate`: by their
// periods in whole 100 ns units, so that a file's rate read from its whole
// period counts as the rate it stands for (an AVI's 12/s, 833,333 units,
// reads a hair above 12).
inline bool SourceFaster(double layerRate, double sourceRate) {
  return sourceRate > 0 && layerRate > 0 && std::llround(1e7 / sourceRate) < std::llround(1e7 / layerRate);
}

// How long before a picture's due time (in 100 ns units) a picture may come
// and still be taken for it. Below the source's rate it is half a source
// period, so the source picture nearest the due time is kept (with a
// quarter of the layer's period, 11 of 12 pictures/s kept a later picture
// where the one before was nearer); at or above it every picture is kept
// and a quarter of the layer's period takes up the source's jitter.
inline int64_t DropSlack(double layerRate, double sourceRate) {
  if (!(layerRate > 0)) return 0;
  if (SourceFaster(layerRate, sourceRate)) return static_cast<int64_t>(1e7 / sourceRate / 2);
  return static_cast<int64_t>(1e7 / layerRate / 4);
}

// Where a picture taken at `start` stops showing: a period on, or the
// source's stop where that comes first (-1 or a stop outside the period:
// not known), so the last picture of a slow layer does not outlast its
// source (0.54/s: 1.8 s past a 7.47 s file).
inline int64_t PictureStop(int64_t start, int64_t period, int64_t sourceStop) {
  return sourceStop > start && sourceStop < start + period ? sourceStop : start + period;
}

// Whether a picture taken at `start` is the last before a stop that cuts
// the source short of its end (a duration limit), and so shows until it:
// the next due time is at the stop or past it (within a tenth of a ms, the
// rate's rounding), or the next source picture comes within the drop slack
// before the stop or past it, where none is taken (the engine's limit
// passes no picture from there on). (A period on, the last of 7/s of
// 20/s, taken at 1.85 s for its due time 1.857, would stop 7 ms short of a
// limit at 2 s.) A due time before the stop keeps its own picture, if only
// the last source picture held to the stop: taken as due at the stop, 2.3 s
// of 25/s coded at 10/s went with a limit at 2.305 s.
inline bool LastBeforeCut(int64_t start, int64_t nextDue, int64_t sourcePeriod, int64_t slack, int64_t cut) {
  constexpr int64_t kRounding = 1000;
  return cut > start && (nextDue > cut - kRounding || start + sourcePeriod > cut - slack);
}

// Whether a picture taken at `start` stops at the next due time, `nextDue`,
// where that comes before its period's end, so that a source picture after
// it, held, is coded from that due time on. Under a cut (a limit) always;
// at the source's own end `end` where that due time is the last before it
// by at least the shortest picture the encoder codes (1 ms), and a source
// picture still comes after this one. (Taken at 15.816 s for its due time
// 15.8, a 29.97/s picture coded at 5/s ran to 16.016 s, 0.2 ms short of a
// 16.016 s source's end, too short for its last picture, 479, to be coded:
// the due time 16.0 had none.) Any other keeps its period, as the
// source's last picture does: a Stop by hand ends the file there.
inline bool StopsAtTheNextDue(int64_t start, int64_t nextDue, int64_t period, int64_t sourcePeriod, bool cut,
                              int64_t end) {
  constexpr int64_t kShortest = 10000;
  if (cut) return true;
  return end > 0 && nextDue <= end - kShortest && nextDue + period > end - kShortest &&
         start + sourcePeriod + sourcePeriod / 2 <= end;
}

}  // namespace videnc
