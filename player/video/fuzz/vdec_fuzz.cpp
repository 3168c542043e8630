// libFuzzer target: the video decoder over hostile bitstreams. The first
// byte chooses the road: bit 0 a short-header (H.263) stream of one of three
// sizes (bits 1-2) through vdec_create_single; else bits 1-2 an MPEG-4
// stream whose configuration is the bytes before the first picture start
// code (0), two layers (1: the configuration splits at its second layer
// header, the pictures at a sequence end code; each layer takes the whole
// of what has no split), the configuration found by vdec_parse_config (2),
// or vdec_create_get_size (3). Bits 3-4 choose the post-filter, bit 5
// whether pictures are copied out. Every picture is decoded, then the
// decoder is reset and the stream decoded again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "video/vdec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The first start code 00 00 01 xx (xx in [lo, hi]) at or after `from`; n when none.
size_t FindCode(const uint8_t* p, size_t n, size_t from, uint8_t lo, uint8_t hi) {
  for (size_t i = from; i + 3 < n; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] >= lo && p[i + 3] <= hi) return i;
  return n;
}

// Splits `whole` at `at`; with no split point each part is the whole.
void Split(const Bytes& whole, size_t at, Bytes* first, Bytes* second) {
  if (at >= whole.size()) {
    *first = *second = whole;
    return;
  }
  first->assign(whole.begin(), whole.begin() + std::ptrdiff_t(at));
  second->assign(whole.begin() + std::ptrdiff_t(at), whole.end());
}

bool Create(VideoDecoder* dec, uint8_t mode, const uint8_t* data, size_t size, std::vector<Bytes>* streams) {
  if (mode & 1) {
    static const int kSizes[3][2] = {{128, 96}, {176, 144}, {352, 288}};
    const int* wh = kSizes[(mode >> 1) % 3];
    streams->emplace_back(data, data + size);
    return vdec_create_single(dec, wh[0], wh[1]) == 1;
  }
  const size_t at = FindCode(data, size, 0, 0xB6, 0xB6);
  const Bytes config(data, data + at), pictures(data + at, data + size);
  // An empty header is refused by the decoder; give it a real (null-free) pointer.
  const uint8_t empty = 0;
  const uint8_t* head = config.empty() ? &empty : config.data();
  switch ((mode >> 1) & 3) {
    case 0: {
      const int32_t sizes[1] = {int32_t(config.size())};
      int w = 0, h = 0;
      vdec_probe_size(head, sizes[0], &w, &h);
      streams->push_back(pictures);
      return vdec_create(dec, &head, sizes, 1) == 1;
    }
    case 1: {
      Bytes c[2], p[2];
      Split(config, FindCode(config.data(), config.size(), 4, 0x20, 0x2F), &c[0], &c[1]);
      Split(pictures, FindCode(pictures.data(), pictures.size(), 0, 0xB1, 0xB1), &p[0], &p[1]);
      const uint8_t* heads[2] = {c[0].empty() ? &empty : c[0].data(), c[1].empty() ? &empty : c[1].data()};
      const int32_t sizes[2] = {int32_t(c[0].size()), int32_t(c[1].size())};
      streams->push_back(p[0]);
      streams->push_back(p[1]);
      return vdec_create(dec, heads, sizes, 2) == 1;
    }
    case 2: {
      // The header found at the front of a unit, into a buffer of the unit's size.
      Bytes found(size + 1);
      int32_t length = int32_t(size);
      if (!vdec_parse_config(data, found.data(), &length)) return false;
      const uint8_t* h = found.data();
      streams->emplace_back(data + length, data + size);
      return vdec_create(dec, &h, &length, 1) == 1;
    }
    default: {
      int w = 0, h = 0;
      streams->push_back(pictures);
      return vdec_create_get_size(dec, head, int32_t(config.size()), &w, &h) == 1;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  VideoDecoder dec{};
  std::vector<Bytes> streams;
  if (!Create(&dec, mode, data, size, &streams)) return 0;
  vdec_set_postfilter(&dec, (mode >> 3) & 3);
  Bytes out(size_t(VDEC_MAX_WIDTH) * VDEC_MAX_HEIGHT * 3 / 2);
  const int layers = int(streams.size());
  for (int pass = 0; pass < 2; ++pass) {
    // The decoder may rewrite its input: each pass gets fresh copies.
    std::vector<Bytes> input = streams;
    uint8_t* in[2] = {};
    int32_t left[2] = {};
    for (int i = 0; i < layers; ++i) in[i] = input[size_t(i)].data(), left[i] = int32_t(input[size_t(i)].size());
    for (int guard = 0; guard < 64 && left[0] + left[1] > 0; ++guard) {
      int32_t ts[2] = {guard * 66, layers > 1 && guard % 3 == 0 ? -1 : guard * 66 + 33};
      const int32_t before = left[0] + left[1];
      vdec_frame_type(in[0], left[0]);
      vdec_decode_frame(&dec, in, ts, left, (mode & 0x20) ? out.data() : nullptr);
      vdec_get_current_layer(&dec);
      // Used bytes leave the front of the buffers; nothing used ends the run.
      if (left[0] + left[1] >= before) break;
    }
    vdec_get_width(&dec);
    vdec_get_timestamp(&dec);
    vdec_reset(&dec);
  }
  vdec_destroy(&dec);
  return 0;
}
