// libFuzzer target: a version-2 video layer's first sample through the
// header rewrite, as base layer and as enhancement layer (first byte). A
// rewrite that succeeds says how long the old header was and writes a new
// one that fits its room and parses again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_check.h"
#include "volheader/vol_header.h"

using namespace volheader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int layer = data[0] & 1;
  std::unique_ptr<uint8_t[]> sample(new uint8_t[size - 1 ? size - 1 : 1]);
  std::memcpy(sample.get(), data + 1, size - 1);
  VolRewrite r;
  r.data = sample.get();
  r.length = size - 1;
  if (!RewriteVolHeader(&r, layer)) return 0;
  FuzzCheck(r.length <= size - 1 && r.outLength <= kMaxVolHeader);
  if (r.outLength == 0) return 0;
  BitReader again(r.out, r.outLength);
  VolHeaderInfo info;
  FuzzCheck(ParseVolHeader(again, &info, layer) == 0 && !again.Error());
  return 0;
}
