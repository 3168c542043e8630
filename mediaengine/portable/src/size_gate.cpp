#include "mediaengine/size_gate.h"

#include <algorithm>

namespace mediaengine {

namespace {

// As the suite's writer lays a file out: bytes that do not grow (file type,
// the clip's atoms, movie and track headers, the object and scene
// description tracks), about 2.6 KB with a video track and 1 KB more for
// each further layer, 2 KB for sound alone; per picture its bytes, its time
// entry and shares of the sync and chunk tables; per sound frame its bytes
// (AMR's and EVRC's without their header byte) and a size entry, where AMR
// alone keeps one size for all; 8 bytes per time entry. A margin over it
// keeps the file within the limit where a table grows by a whole entry.
constexpr uint64_t kVideoFixedBytes = 2600, kLayerBytes = 1000, kSoundFixedBytes = 2000, kMarginBytes = 256;
constexpr uint64_t kPictureBytes = 13, kFrameBytes = 4, kAmrAloneFrameBytes = 1, kTimeEntryBytes = 8;
constexpr size_t kHeaderBytes = 16;
constexpr uint8_t kKindVideo = 1, kKindAudio = 2;
constexpr uint8_t kCodecAmr = 0, kCodecAac = 2;  // EVRC 1

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// AAC's frames last n.f ms: the rarer of n and n + 1 opens a time entry and
// closes it again.
uint64_t AacEntries(uint64_t frames, int32_t rate) {
  if (frames == 0) return 0;
  if (rate <= 0) return frames;
  const uint64_t rest = uint64_t{1024000} % uint64_t(rate);
  const uint64_t rarer = std::min(rest, uint64_t(rate) - rest);
  return 2 * ((frames * rarer + uint64_t(rate) - 1) / uint64_t(rate));
}

}  // namespace

SizeGate::SizeGate(uint64_t limitBytes, const FileLayout& layout) : limit_(limitBytes), layout_(layout) {
  bytes_ = layout.textBytes + kMarginBytes +
           (layout.videoTracks ? kVideoFixedBytes + (layout.videoTracks - 1) * kLayerBytes : kSoundFixedBytes);
}

// The bytes a readable sample adds to the file.
uint64_t SizeGate::SampleCost(const uint8_t* data, bool* video, uint64_t* aacFrames) const {
  *video = false;
  *aacFrames = 0;
  const uint32_t payload = Le32(data + 12);
  if (data[0] == kKindVideo) {
    *video = true;
    return payload + kPictureBytes;
  }
  // Packets of the streams: codec, stream id, frame count, then each frame's
  // 16-bit length and bytes.
  const uint8_t* p = data + kHeaderBytes;
  size_t at = 0;
  uint64_t cost = 0, aac = 0;
  while (at + 3 <= payload) {
    const uint8_t codec = p[at], count = p[at + 2];
    at += 3;
    for (int i = 0; i < count && at + 2 <= payload; ++i) {
      const uint32_t n = uint32_t(p[at]) | uint32_t(p[at + 1]) << 8;
      at += 2;
      const uint32_t taken = std::min<uint32_t>(n, uint32_t(payload - at));
      at += taken;
      if (codec == kCodecAac) {
        cost += taken + kFrameBytes;
        ++aac;
      } else {
        const uint64_t stored = taken > 0 ? taken - 1 : 0;
        const bool amrAlone = codec == kCodecAmr && layout_.videoTracks == 0;
        cost += stored + (amrAlone ? kAmrAloneFrameBytes : kFrameBytes);
      }
    }
  }
  *aacFrames = aac;
  if (aac)
    cost += (AacEntries(aacFrames_ + aac, layout_.aacRate) - AacEntries(aacFrames_, layout_.aacRate)) * kTimeEntryBytes;
  return cost;
}

bool SizeGate::Admit(const uint8_t* data, size_t length) {
  // A sample whose header the gate cannot read is no sample the writer
  // could take either.
  if (closed_ || !data || length < kHeaderBytes || Le32(data + 12) > length - kHeaderBytes ||
      (data[0] != kKindVideo && data[0] != kKindAudio))
    return false;
  bool video = false;
  uint64_t aac = 0;
  const uint64_t cost = SampleCost(data, &video, &aac);
  const uint32_t start = Le32(data + 4);
  const bool fits = bytes_ + cost <= limit_;
  // The file's first picture (for sound alone its first sound) is written
  // whatever it costs: a file without it shows nothing. So is the sound
  // that starts with it, which the multiplexer hands on after it (a
  // picture goes first on a tie): closed at the picture, a file of video
  // and AAC kept no sound at all. Not the sound of the rest of its time,
  // seconds at a low picture rate. Sound before the picture that does not
  // fit is left out; the gate stays open for the picture.
  const bool first = layout_.videoTracks ? video && !pictured_ : !any_;
  const bool withFirst = layout_.videoTracks && pictured_ && !video && int32_t(start - firstPictureStart_) <= 0;
  if (!fits && !first && !withFirst) {
    if (layout_.videoTracks && !pictured_) return false;
    closed_ = closing_ = true;
    return false;
  }
  if (first && video) firstPictureStart_ = start;
  bytes_ += cost;
  aacFrames_ += aac;
  pictured_ = pictured_ || video;
  any_ = true;
  // Past the limit with the first picture or sound, the next sample that is
  // not the first picture's sound closes the gate: it cannot fit.
  return true;
}

}  // namespace mediaengine
