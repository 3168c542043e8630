// The size limit held by the engine for a file written alone: each
// multiplexed sample goes on to the writer only while the file, as it will
// be written with it (samples, their tables, the fixed atoms and texts),
// stays within the limit. The first sample that does not fit closes the
// gate, and nothing after it passes, whichever track it belongs to. The
// file's first picture and the sound that starts with it (sound alone: its
// first sound) pass whatever they cost: less is no file to play.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mediaengine {

// The event the engine sends when its gate has closed (the file holds what
// fit); p1 the file's estimated bytes, p2 the limit in bytes.
constexpr long kEventSizeLimitReached = 32791;

struct FileLayout {
  unsigned videoTracks = 0;  // 0: sound alone
  uint64_t textBytes = 0;    // the clip's texts as the file keeps them
  int32_t aacRate = 0;       // the AAC stream's sampling rate, 0 when none
};

class SizeGate {
 public:
  SizeGate(uint64_t limitBytes, const FileLayout& layout);
  // One sample as the multiplexer hands it on (its 16-byte header, then
  // its bytes): true to pass it to the writer.
  bool Admit(const uint8_t* data, size_t length);
  bool Closed() const { return closed_; }
  // True once, at the sample that closed the gate.
  bool TakeClosing() {
    const bool c = closing_;
    closing_ = false;
    return c;
  }
  // The file's bytes as written with the samples admitted so far.
  uint64_t Estimate() const { return bytes_; }
  uint64_t Limit() const { return limit_; }

 private:
  uint64_t SampleCost(const uint8_t* data, bool* video, uint64_t* aacFrames) const;

  uint64_t limit_;
  FileLayout layout_;
  uint64_t bytes_ = 0;
  uint64_t aacFrames_ = 0;
  // The first picture's time (ms): sound starting then came with it.
  uint32_t firstPictureStart_ = 0;
  bool any_ = false, pictured_ = false, closed_ = false, closing_ = false;
};

}  // namespace mediaengine
