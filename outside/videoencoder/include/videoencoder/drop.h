// Which pictures the video encoder filter keeps when the layer's rate is
// below the source's; the media engine ends a source at a duration limit by
// the same rule.
#pragma once

#include <cstdint>

namespace videnc {

// How long before a picture's due time (in 100 ns units) a picture may come
// and still be taken for it. Below the source's rate it is half a source
// period, so the source picture nearest the due time is kept (with a
// quarter of the layer's period, 11 of 12 pictures/s kept a later picture
// where the one before was nearer); at or above it every picture is kept
// and a quarter of the layer's period takes up the source's jitter.
inline int64_t DropSlack(double layerRate, double sourceRate) {
  if (!(layerRate > 0)) return 0;
  if (sourceRate > layerRate) return static_cast<int64_t>(1e7 / sourceRate / 2);
  return static_cast<int64_t>(1e7 / layerRate / 4);
}

// Where a picture taken at `start` stops showing: a period on, or the
// source's stop where that comes first (-1 or a stop outside the period:
// not known), so the last picture of a slow layer does not outlast its
// source (0.54/s: 1.8 s past a 7.47 s file).
inline int64_t PictureStop(int64_t start, int64_t period, int64_t sourceStop) {
  return sourceStop > start && sourceStop < start + period ? sourceStop : start + period;
}

}  // namespace videnc
