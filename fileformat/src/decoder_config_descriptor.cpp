/*
 * Builds a decoder configuration descriptor (tag 0x04). The constructor picks the object and
 * stream type bytes from the handler type and media kind. Only sdsm, soun and vide descriptors
 * keep decoder-specific infos added later. Each change to the payload is followed by
 * recomputeSize.
 */
#include "fileformat/decoder_config_descriptor.h"

#include "fileformat/render.h"

namespace fileformat {

namespace {
struct Types {
  uint8_t object, stream;
};

// Kind 0, kinds 4 and above, and the stream handlers all give object type 0xFF. For example, soun
// with kind 2 gives object 0xD1 and stream 5, and an unknown handler gives stream 0x20.
Types typesFor(uint32_t handler, uint32_t kind) {
  switch (handler) {
    case fourcc("odsm"): return {0xFF, 1};
    case fourcc("crsm"): return {0xFF, 2};
    case fourcc("sdsm"): return {0xFF, 3};
    case fourcc("m7sm"): return {0xFF, 6};
    case fourcc("ipsm"): return {0xFF, 7};
    case fourcc("ocsm"): return {0xFF, 8};
    case fourcc("vide"): {
      static constexpr uint8_t kVideo[] = {0xFF, 0x20, 0xC0, 0xFE};
      return {kind < 4 ? kVideo[kind] : uint8_t(0xFF), 4};
    }
    case fourcc("soun"): {
      static constexpr uint8_t kAudio[] = {0xFF, 0xD0, 0xD1, 0x40};
      return {kind < 4 ? kAudio[kind] : uint8_t(0xFF), 5};
    }
    default: return {0xFF, 0x20};
  }
}
}  // namespace

DecoderConfigDescriptor::DecoderConfigDescriptor(uint32_t handlerType, uint32_t mediaKind)
    : BaseDescriptor(0x04),
      mediaKind_(mediaKind),
      keepsInfos_(handlerType == fourcc("sdsm") || handlerType == fourcc("soun") ||
                  handlerType == fourcc("vide")) {
  Types t = typesFor(handlerType, mediaKind);
  objectType_ = t.object;
  streamType_ = t.stream;
  recomputeSize();
}

void DecoderConfigDescriptor::addDecoderSpecificInfo(std::unique_ptr<BaseDescriptor> info) {
  // A null info, or one given to another handler type, is dropped and destroyed with its
  // unique_ptr.
  if (!keepsInfos_ || !info) return;
  infos_.add(std::move(info), this);
  recomputeSize();
}

BaseDescriptor* DecoderConfigDescriptor::firstDecoderSpecificInfo() const { return infos_.at(0); }

void DecoderConfigDescriptor::renderPayload(std::ostream& out) const {
  writeU8(out, objectType_);
  // The stream type sits in the upper six bits, bit 1 is the upstream flag and bit 0 is always
  // set: stream 5 without upstream gives 0x15.
  writeU8(out, (uint32_t(streamType_) << 2) | (upstream_ ? 2 : 0) | 1);
  // Fixed order: buffer size in 24 bits, maximum then average bitrate in 32 bits each, then the
  // infos.
  writeU24(out, bufferSize);
  writeU32(out, maxBitrate);
  writeU32(out, avgBitrate);
  infos_.render(out);
}

}  // namespace fileformat
