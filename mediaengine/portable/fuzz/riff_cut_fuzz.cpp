// libFuzzer target: the cut-short judgement of RIFF sources. A reason is
// given only for an AVI or a WAV, and the judgement never reads past the
// file's end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "mediaengine/riff_cut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reason = mediaengine::RiffCutShortReason(
      [&](uint64_t offset, uint8_t* out, size_t bytes) {
        if (offset > size) __builtin_trap();
        const size_t n = std::min<size_t>(bytes, size - size_t(offset));
        std::memcpy(out, data + offset, n);
        return n;
      },
      size);
  const bool riff = size >= 12 && std::memcmp(data, "RIFF", 4) == 0 &&
                    (std::memcmp(data + 8, "WAVE", 4) == 0 || std::memcmp(data + 8, "AVI ", 4) == 0);
  if (!reason.empty() && !riff) __builtin_trap();
  return 0;
}
