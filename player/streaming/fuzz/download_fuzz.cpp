// The download client's header and part parsing over hostile answers: the
// input is the server's byte stream (description answer, then media
// answer), delivered in receives whose sizes the first bytes choose, and
// fed to the pure checks as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "script_link.h"
#include "streaming/http_download.h"

using namespace streaming;

namespace {

const std::u16string& Base() {
  static const std::u16string base = fuzzing::ScratchBase("download_fuzz");
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const uint32_t length = uint32_t(size - 1);
  ClassifyHeader(text, length);
  char delimiter[80];
  if (ParseBoundary(text, length, delimiter, sizeof delimiter)) {
    PartHeader part;
    ParsePartHeader(text, length, delimiter, 1u << 20, part);
  }

  fuzzing::Download(data + 1, size - 1, data[0], Base(), false);
  return 0;
}
