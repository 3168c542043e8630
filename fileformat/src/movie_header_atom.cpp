/*
 * Holds the movie header: the time scale, a duration kept from sample times, a floor on the
 * written duration, and the counter that hands out track ids.
 */
#include "fileformat/movie_header_atom.h"

#include "fileformat/render.h"

namespace fileformat {

MovieHeaderAtom::MovieHeaderAtom(uint8_t version, uint32_t flags)
    : FullAtom(fourcc("mvhd"), version, flags),
      creationTime_(currentTime1904()),
      modificationTime_(creationTime_) {
  recomputeSize();
}

// Returns the current id and then advances, so the value rendered at the end is the next id not
// yet given.
uint32_t MovieHeaderAtom::GetNextTrackID() { return nextTrackId_++; }

void MovieHeaderAtom::UpdateDuration(uint32_t timeMs) {
  // Takes milliseconds and stores movie units; only a later time moves the duration.
  uint32_t units = msToUnits(timeMs, timeScale_);
  if (units <= duration_) return;
  lastDurationIncrement_ = units - lastDurationValue_;
  duration_ = units;
  lastDurationValue_ = duration_;
}

uint32_t MovieHeaderAtom::writtenDuration() const {
  const uint32_t written = saturatingAdd(duration_, lastDurationIncrement_);
  // Duration plus the last gap, saturated, but never below least_: 4440 then 4480 ms at scale 1000
  // writes 4520.
  return written > least_ ? written : least_;
}

void MovieHeaderAtom::renderBody(std::ostream& out) const {
  writeU32(out, creationTime_);
  writeU32(out, modificationTime_);
  writeU32(out, timeScale_);
  writeU32(out, writtenDuration());
  writeU32(out, 0x00010000);  // preferred rate 1.0
  writeU16(out, 0x0100);      // preferred volume 1.0
  writeU16(out, 0);
  writeU32(out, 0);
  writeU32(out, 0);
  // Unity matrix; the last entry is 1.0 in 2.30 fixed point.
  static constexpr uint32_t kIdentity[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (uint32_t m : kIdentity) writeU32(out, m);
  for (int i = 0; i < 6; ++i) writeU32(out, 0);
  writeU32(out, nextTrackId_);
}

}  // namespace fileformat
