// libFuzzer target: the ADIF header reader over the first frame of a
// stream. What it accepts leaves a two-byte configuration of object type 2
// or 4 and a known rate index, and the frame's bytes behind the header,
// unchanged, at the front; what it refuses is left as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audioencfilter/aac_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  std::vector<uint8_t> frame(data, data + size);
  uint32_t length = uint32_t(size);
  uint8_t config[2] = {0xEE, 0xEE};
  uint32_t configLength = 0;
  if (adif_header_to_config(frame.data(), &length, config, &configLength) != 0) {
    if (length != size || configLength != 0 || (size && std::memcmp(frame.data(), data, size) != 0)) std::abort();
    return 0;
  }
  const uint32_t objectType = config[0] >> 3, index = (config[0] & 7u) << 1 | config[1] >> 7;
  if (configLength != 2 || (objectType != 2 && objectType != 4) || index == 15 || length >= size) std::abort();
  if (std::memcmp(frame.data(), data + (size - length), length) != 0) std::abort();
  return 0;
}
