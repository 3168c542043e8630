// libFuzzer target: one string out of a string-table resource block. The
// first byte picks the string (0-15) and the room; the rest is the block.
// What is copied fits the room and is terminated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "shell/portable/string_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned index = data[0] & 15;
  static const int kRooms[4] = {0, 1, 16, 256};
  const int capacity = kRooms[data[0] >> 4 & 3];
  const size_t units = (size - 1) / 2;
  // The block in a heap block of its own size, as a resource is mapped.
  std::unique_ptr<uint16_t[]> block(new uint16_t[units ? units : 1]);
  if (units) std::memcpy(block.get(), data + 1, units * 2);
  std::vector<char16_t> out(size_t(capacity) + 1, u'\xFFFF');
  const int copied = shell::CopyStringFromBlock(block.get(), units, index, out.data(), capacity);
  FuzzCheck(copied >= -1);
  if (copied >= 0 && capacity > 0) FuzzCheck(copied < capacity && out[size_t(copied)] == 0);
  FuzzCheck(out[size_t(capacity)] == u'\xFFFF');  // nothing past the room
  return 0;
}
