// libFuzzer target: a media buffer as the host hands it to the outputs.
// The first two bytes give the counted length (tag included); the trailer
// behind it must lie inside the allocation, as the host guarantees. The
// audio packets are walked as the RTP sender and the archive walk them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_check.h"
#include "flumera/media_buffer.h"

using namespace flumera;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t counted = size_t(data[0]) << 8 | data[1];
  data += 2;
  size -= 2;
  if (counted < 1 || counted > size) return 0;
  const uint8_t tag = data[counted - 1];
  const size_t trailer = TrailerBytes(tag);
  if (counted + trailer > size) return 0;
  // A block of exactly the buffer's size, so a read past it is caught.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[counted + trailer]);
  std::memcpy(buffer.get(), data, counted + trailer);
  const MediaTimes t = ReadTimes(buffer.get(), counted);
  if (tag != kVideoTag && tag != kAudioTag) FuzzCheck(t.stamp == 0 && t.end == 0);
  if (tag == kVideoTag && counted >= 2) {
    const uint8_t flags = buffer[counted - 2];
    VideoHeaderByte(flags);
    ArchiveSyncFlags(flags);
    FuzzCheck(!IsKeyFrame(flags) || (flags & 0x30) == 0);
    IsBaseLayer(flags);
  }
  // The sender walks the bytes before the tag; the archive the whole length.
  for (const size_t length : {counted - 1, counted}) {
    size_t offset = 0;
    auto packet = std::make_unique<AudioPacket>();
    for (int guard = 0; guard < 10000 && NextAudioPacket(buffer.get(), length, &offset, packet.get()); ++guard) {
      FuzzCheck(offset <= length && packet->count <= packet->frameCount);
      for (int i = 0; i < packet->count; ++i) {
        const AudioFrame& f = packet->frames[i];
        FuzzCheck(f.data >= buffer.get() && f.data + f.length <= buffer.get() + length);
        if (f.length) AmrLastByteMask(f.data[0] >> 3 & 15);
      }
    }
  }
  return 0;
}
