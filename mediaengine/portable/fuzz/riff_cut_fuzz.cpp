// libFuzzer target: the cut-short judgement of RIFF sources, the unpadded
// chunk's and the headers' streams. A reason is given only for an AVI or a
// WAV, no judgement reads past the file's end, and a refused file cut
// shorter stays refused.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "mediaengine/riff_cut.h"
#include "mediaengine/riff_streams.h"

namespace {

mediaengine::RiffRead Reader(const uint8_t* data, size_t size) {
  return [=](uint64_t offset, uint8_t* out, size_t bytes) {
    if (offset > size) __builtin_trap();
    const size_t n = std::min<size_t>(bytes, size - size_t(offset));
    std::memcpy(out, data + offset, n);
    return n;
  };
}

std::string Judge(const uint8_t* data, size_t size) { return mediaengine::RiffCutShortReason(Reader(data, size), size); }

}  // namespace

// A refused file cut a byte shorter is refused too: a refusal is never
// taken back by more of the file being missing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reason = Judge(data, size);
  if (!reason.empty() && size > 12 && Judge(data, size - 1).empty()) __builtin_trap();
  const bool riff = size >= 12 && std::memcmp(data, "RIFF", 4) == 0 &&
                    (std::memcmp(data + 8, "WAVE", 4) == 0 || std::memcmp(data + 8, "AVI ", 4) == 0);
  if (!reason.empty() && !riff) __builtin_trap();
  if (!mediaengine::RiffUnpaddedChunkReason(Reader(data, size), size).empty() && !riff) __builtin_trap();
  for (const mediaengine::RiffStream& stream : mediaengine::RiffStreams(Reader(data, size), size)) {
    if (!riff) __builtin_trap();
    (void)mediaengine::RiffStreamFormatText(stream);
  }
  return 0;
}
