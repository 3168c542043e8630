/*
 * Builds the track header atom and writes its fields in order. The constructor stamps both times
 * with the current time, takes the track id, and sets volume and picture size from the handler
 * type. setDurationMs and setEndMs keep a duration in movie time units plus the step beyond it.
 * renderBody writes that duration extended by the step and reduced by cut_.
 */
#include "fileformat/track_header_atom.h"

#include "fileformat/render.h"

namespace fileformat {

// The values are fixed point: volume 0x0100 is 1.0 in 8.8, and 0x01400000 and 0x00F00000 are 320
// and 240 in 16.16. Every other handler type gets zero for all three.
TrackHeaderAtom::TrackHeaderAtom(uint32_t handlerType, uint32_t trackId, uint8_t version,
                                 uint32_t flags)
    : FullAtom(fourcc("tkhd"), version, flags),
      creationTime_(currentTime1904()),
      modificationTime_(creationTime_),
      trackId_(trackId),
      // 320 x 240 is what stored files and the player's reader expect.
      volume_(handlerType == fourcc("soun") ? 0x0100 : 0),
      width_(handlerType == fourcc("vide") ? 0x01400000 : 0),
      height_(handlerType == fourcc("vide") ? 0x00F00000 : 0),
      handlerType_(handlerType) {
  recomputeSize();
}

void TrackHeaderAtom::setDurationMs(uint32_t ms) {
  uint32_t d = msToUnits(ms, movieTimeScale_);
  // Unsigned arithmetic: durations of 40 and then 80 units leave lastIncrement_ at 40.
  lastIncrement_ = d - previousDuration_;
  previousDuration_ = d;
  duration_ = d;
}

void TrackHeaderAtom::setEndMs(uint32_t ms) {
  uint32_t d = msToUnits(ms, movieTimeScale_);
  // This only ever lengthens the step. With duration_ at 160, an end of 200 makes the step 40, and
  // an end of 150 leaves it alone.
  if (d > duration_) lastIncrement_ = d - duration_;
}

uint32_t TrackHeaderAtom::uncutDuration() const { return saturatingAdd(duration_, lastIncrement_); }

// Returns zero, not a wrapped value, when cut_ reaches or passes the uncut duration.
uint32_t TrackHeaderAtom::writtenDuration() const {
  const uint32_t d = uncutDuration();
  return d > cut_ ? d - cut_ : 0;
}

void TrackHeaderAtom::renderBody(std::ostream& out) const {
  writeU32(out, creationTime_);
  writeU32(out, modificationTime_);
  writeU32(out, trackId_);
  writeU32(out, 0);
  writeU32(out, writtenDuration());
  writeU32(out, 0);
  writeU32(out, 0);
  writeU32(out, layerAndGroup_);
  writeU16(out, volume_);
  writeU16(out, 0);
  // Unity matrix: 0x00010000 is 1.0 in 16.16, and the last entry, 0x40000000, is 1.0 in 2.30.
  static constexpr uint32_t kIdentity[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (uint32_t m : kIdentity) writeU32(out, m);
  writeU32(out, width_);
  writeU32(out, height_);
}

}  // namespace fileformat
