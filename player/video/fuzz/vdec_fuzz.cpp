// libFuzzer target: the video decoder over hostile bitstreams. The first
// byte chooses the kind: an MPEG-4 stream whose configuration is the bytes
// before the first picture start code, or a short-header (H.263) stream of
// one of three sizes; its post-filter; whether pictures are copied out.
// Then every picture of the stream is decoded, then the decoder is reset
// and the stream decoded again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "video/vdec.h"

namespace {

size_t FindPictureStart(const uint8_t* p, size_t n) {
  for (size_t i = 0; i + 3 < n; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB6) return i;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  VideoDecoder dec{};
  std::vector<uint8_t> config;
  if (mode & 1) {
    static const int32_t kSizes[3][2] = {{128, 96}, {176, 144}, {352, 288}};
    const int32_t* wh = kSizes[(mode >> 1) % 3];
    vdec_create(&dec, nullptr, wh, 1);
  } else {
    const size_t at = FindPictureStart(data, size);
    config.assign(data, data + at);
    data += at;
    size -= at;
    const uint8_t* cfg[1] = {config.data()};
    const int32_t sizes[1] = {int32_t(config.size())};
    int w = 0, h = 0;
    vdec_probe_size(config.data(), int32_t(config.size()), &w, &h);
    vdec_create(&dec, cfg, sizes, 1);
  }
  if (!dec.state) return 0;
  vdec_set_postfilter(&dec, (mode >> 3) & 3);
  std::vector<uint8_t> out(size_t(VDEC_MAX_WIDTH) * VDEC_MAX_HEIGHT * 3 / 2);
  std::vector<uint8_t> stream(data, data + size);
  for (int pass = 0; pass < 2; ++pass) {
    // The decoder may rewrite its input: each pass gets a fresh copy.
    std::vector<uint8_t> input = stream;
    uint8_t* in[1] = {input.data()};
    int32_t left[1] = {int32_t(input.size())};
    for (int guard = 0; guard < 64 && left[0] > 0; ++guard) {
      int32_t ts[1] = {guard * 66};
      const int32_t before = left[0];
      vdec_frame_type(in[0], left[0]);
      vdec_decode_frame(&dec, in, ts, left, (mode & 0x20) ? out.data() : nullptr);
      // Used bytes leave the front of the buffer; nothing used ends the run.
      if (left[0] >= before) break;
    }
    vdec_get_width(&dec);
    vdec_get_timestamp(&dec);
    vdec_reset(&dec);
  }
  vdec_destroy(&dec);
  return 0;
}
