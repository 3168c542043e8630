/*
 * Builds the maker's user-data atoms: small fixed-layout leaf atoms padded to 32-bit fields, a
 * table of UTF-16 strings, and per-track media-info records gathered under a session atom inside
 * the krti container. Each setter that changes a body's length calls recomputeSize, so the cached
 * size stays right. MediaInfoAtom writes two zero placeholders and keeps their stream positions
 * while rendering. patch later seeks back to such a position, so those values can only be filled
 * after renderBody has run on the same stream. SessionInfoAtom matches its children to track ids
 * by the order in which they were added.
 */
#include "fileformat/maker_user_data_atoms.h"

#include <algorithm>

#include "fileformat/render.h"

namespace fileformat {

KRUserDataAtom::KRUserDataAtom() : Atom(fourcc("krmm")) {
  // The first slot starts with the default version text; the others start empty.
  strings_[0] = kDefaultVersionText;
  recomputeSize();
}

const std::u16string& KRUserDataAtom::string(int n) const {
  static const std::u16string kEmpty;
  // Numbering here is 1-based while setString takes a 0-based index, so string(1) reads the slot
  // that setString(0, ...) fills. An out-of-range number returns a shared empty string instead of
  // failing.
  return n >= 1 && n <= 7 ? strings_[n - 1] : kEmpty;
}

void KRUserDataAtom::setString(size_t index, std::u16string s) {
  if (index >= strings_.size()) return;
  strings_[index] = std::move(s);
  recomputeSize();
}

uint64_t KRUserDataAtom::bodySize() const {
  uint64_t n = 0;
  // Each string costs two bytes per UTF-16 unit plus a two-byte terminator: "abc" adds 8, and an
  // empty slot still adds 2.
  for (const auto& s : strings_) n += 2 * uint64_t(s.size()) + 2;
  return n;
}

void KRUserDataAtom::renderBody(std::ostream& out) const {
  for (const auto& s : strings_) writeWideStringZ(out, s);
}

ContentVersionAtom::ContentVersionAtom() : FullAtom(fourcc("cver"), 0, 0) { recomputeSize(); }

void ContentVersionAtom::renderBody(std::ostream& out) const {
  writeU16(out, version_);
  writeU16(out, 0);
}

RandomAccessAtom::RandomAccessAtom() : FullAtom(fourcc("rand"), 0, 0) { recomputeSize(); }

void RandomAccessAtom::renderBody(std::ostream& out) const {
  writeU8(out, value_);
  writeU24(out, 0);
}

DownloadAtom::DownloadAtom() : Atom(fourcc("dnld")) { recomputeSize(); }

void DownloadAtom::renderBody(std::ostream& out) const {
  writeU8(out, value_);
  writeU24(out, 0);
  writeU32(out, extra_);
}

RequirementsAtom::RequirementsAtom() : FullAtom(fourcc("rqmt"), 0, 0) { recomputeSize(); }

void RequirementsAtom::renderBody(std::ostream& out) const {
  writeU8(out, req1_);
  writeU8(out, req2_);
  writeU16(out, 0);
}

// Kind 1 starts with flagA 1, kind 2 with flagB 10, and kinds 1 to 3 with content version 1; every
// other kind starts with all three at 0.
MediaInfoAtom::MediaInfoAtom(uint32_t kindFourcc, uint32_t trackId, uint32_t trackKind, bool video)
    : FullAtom(fourcc("krmi"), 0, 0),
      mediaKind_(kindFourcc),
      trackKind_(trackKind),
      flagA_(trackKind == 1 ? 1 : 0),
      flagB_(trackKind == 2 ? 10 : 0),
      trackId_(trackId),
      contentVersion_(trackKind >= 1 && trackKind <= 3 ? 1 : 0),
      video_(video) {
  recomputeSize();
}

VideoMediaInfoAtom::VideoMediaInfoAtom(uint32_t trackId, uint32_t trackKind)
    : MediaInfoAtom(fourcc("vide"), trackId, trackKind, true) {}

AudioMediaInfoAtom::AudioMediaInfoAtom(uint32_t trackId, uint32_t trackKind)
    : MediaInfoAtom(fourcc("soun"), trackId, trackKind, false) {}

void MediaInfoAtom::setKindFlags(uint32_t a, uint32_t b, uint32_t version) {
  flagA_ = a;
  flagB_ = b;
  contentVersion_ = version;
}

void MediaInfoAtom::setConfig(const uint8_t* data, uint32_t size) {
  // A null pointer stores an empty configuration, whatever size is passed.
  config_.assign(data, data + (data ? size : 0));
  recomputeSize();
}

void MediaInfoAtom::setParameters(uint32_t a, uint32_t b, uint32_t fixedRate, uint32_t value16) {
  paramA_ = a;
  paramB_ = b;
  fixedRate_ = fixedRate;
  value16_ = value16;
}

// Unlike the session's version, this one also takes a stamp earlier than the last one: the
// unsigned difference wraps, and saturatingDuration reads it back as a negative int32. Stamps of
// 4000 then 4040 ms give duration 4040 and increment 40; a later 4000 gives increment -40.
void MediaInfoAtom::UpdateDuration(uint32_t timestamp, uint32_t timeScale) {
  if (timeScale == 0) return;
  uint32_t ms = unitsToMs(timestamp, timeScale);
  lastIncrement_ = ms - lastValue_;
  duration_ = ms;
  lastValue_ = ms;
}

// The written length is the last stamp plus the last gap: 4040 ms after 4000 ms writes 4080,
// clamped into 0 to 2^32-1.
uint32_t MediaInfoAtom::saturatingDuration() const {
  // A stamp that went back shortens the duration; it never wraps.
  int64_t d = int64_t(duration_) + int32_t(lastIncrement_);
  return static_cast<uint32_t>(std::clamp<int64_t>(d, 0, 0xFFFFFFFF));
}

// The 76 bytes are fifteen 32-bit fields before the configuration and four after it; video adds
// the 4-byte dependency field.
uint64_t MediaInfoAtom::bodySize() const { return (video_ ? 80 : 76) + uint64_t(config_.size()); }

void MediaInfoAtom::renderBody(std::ostream& out) const {
  writeU32(out, mediaKind_);
  // The positions of the two placeholders are kept for patch; -1 marks a stream that had already
  // failed.
  firstPos_ = out.fail() ? -1 : std::streamoff(out.tellp());
  writeU32(out, 0);
  secondPos_ = out.fail() ? -1 : std::streamoff(out.tellp());
  writeU32(out, 0);
  writeU32(out, trackKind_);
  writeU32(out, flagA_);
  writeU32(out, flagB_);
  writeU32(out, bitrate_);
  writeU32(out, timeScale_);
  writeU32(out, trackId_);
  writeU32(out, saturatingDuration());
  writeU32(out, wmfmValue_);
  writeU32(out, randomAccess_);
  writeU32(out, contentVersion_);
  writeU32(out, bufferSize_);
  writeU32(out, static_cast<uint32_t>(config_.size()));
  writeBytes(out, config_.size(), config_.data());
  writeU32(out, paramA_);
  writeU32(out, paramB_);
  writeU32(out, fixedRate_);
  writeU32(out, value16_);
  if (video_) writeU32(out, dependsOn_);
}

// Restores the write position afterwards, so later writes continue where they were.
void MediaInfoAtom::patch(std::ostream& out, std::streamoff at, uint32_t v) {
  if (out.fail()) return;
  // A field whose place was not known cannot be patched: the file would
  // hold a wrong offset, so the stream fails.
  if (at < 0) {
    out.setstate(std::ios_base::failbit);
    return;
  }
  std::streampos here = out.tellp();
  out.seekp(at);
  writeU32(out, v);
  out.seekp(here);
}

SessionInfoAtom::SessionInfoAtom() : ContainerOf<FullAtom>(fourcc("krsi"), 0, 0) {
  recomputeSize();
}

void SessionInfoAtom::AddMediaInfo(std::unique_ptr<MediaInfoAtom> info) {
  // trackIds_ grows in step with the children, so entry i names child i; FindMediaInfo relies on
  // nothing else being adopted by this atom.
  trackIds_.push_back(info->trackId());
  adopt(std::move(info));
}

MediaInfoAtom* SessionInfoAtom::FindMediaInfo(uint32_t trackId) const {
  for (size_t i = 0; i < trackIds_.size(); ++i) {
    if (trackIds_[i] == trackId) return static_cast<MediaInfoAtom*>(const_cast<Atom*>(child(i)));
  }
  return nullptr;
}

void SessionInfoAtom::UpdateDuration(uint32_t timestamp, uint32_t timeScale) {
  if (timeScale == 0) return;
  uint32_t ms = unitsToMs(timestamp, timeScale);
  // Only a later stamp moves the session duration; earlier or equal stamps are ignored, so the
  // session keeps the furthest point reached by any track.
  if (ms <= duration_) return;
  lastIncrement_ = ms - lastValue_;
  duration_ = ms;
  lastValue_ = ms;
}

// Replaces the stamp-based duration with the largest written duration among the media-info
// children, with no extra gap; the result is 0 when there are no children.
void SessionInfoAtom::EndWithLongestTrack() {
  uint32_t longest = 0;
  for (size_t i = 0; i < childCount(); ++i)
    longest = std::max(longest, static_cast<const MediaInfoAtom*>(child(i))->writtenDuration());
  duration_ = lastValue_ = longest;
  lastIncrement_ = 0;
}

uint32_t SessionInfoAtom::writtenDuration() const { return saturatingAdd(duration_, lastIncrement_); }

void SessionInfoAtom::renderFields(std::ostream& out) const {
  writeU32(out, writtenDuration());
  writeU32(out, value1);
  writeU32(out, value2);
  writeU32(out, value3);
  // The last field is the number of media-info children.
  writeU32(out, static_cast<uint32_t>(childCount()));
}

TrackInfoAtom::TrackInfoAtom() : ContainerAtom(fourcc("krti")) {
  recomputeSize();
  krsi_ = adopt(std::make_unique<SessionInfoAtom>());
}

}  // namespace fileformat
