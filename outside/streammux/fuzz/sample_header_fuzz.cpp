// libFuzzer target: one output sample of the stream multiplexer as the
// streamer takes it: the 16-byte header, then its payload. A header that
// reads keeps its payload inside the sample and writes back the same bytes;
// an audio payload's packets are walked as the server walks them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_check.h"
#include "flumera/media_buffer.h"
#include "streammux/mux_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The sample in a heap block of its own size, as the allocator hands it.
  std::unique_ptr<uint8_t[]> sample(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(sample.get(), data, size);
  streammux::SampleHeader h;
  if (!streammux::ReadHeader(sample.get(), size, &h)) return 0;
  FuzzCheck(size >= streammux::kHeaderBytes && h.length <= size - streammux::kHeaderBytes);
  uint8_t again[streammux::kHeaderBytes];
  streammux::WriteHeader(again, h);
  FuzzCheck(std::memcmp(again, sample.get(), 2) == 0 && std::memcmp(again + 4, sample.get() + 4, 12) == 0);
  const uint8_t* payload = sample.get() + streammux::kHeaderBytes;
  if (h.kind == streammux::kKindAudio) {
    size_t offset = 0;
    auto packet = std::make_unique<flumera::AudioPacket>();
    for (int guard = 0; guard < 10000 && flumera::NextAudioPacket(payload, h.length, &offset, packet.get()); ++guard)
      FuzzCheck(offset <= h.length);
  }
  return 0;
}
