/*
 * Parses the MPEG-4 descriptor chain held in esds and iods atoms. Each constructor first reads the
 * common tag and variable-length size through Mp4Descriptor, then its own fields, and ends in
 * Finish or in Fail with an error code. EsDescriptor builds a DecoderConfigDescriptor and then an
 * SlConfigDescriptor. The decoder config may build a DecoderSpecificInfo, whose fixed layout is
 * chosen by the object type. The AMR converter at the end rewrites one stored frame as an IF2
 * frame, using per-frame-type byte counts and a bit-reversal table computed at compile time.
 */
#include "reader/descriptors.h"

#include <cstring>
#include <utility>

namespace reader {

// Reads the tag, then the size at seven bits per byte, where a set high bit means another size
// byte follows, and records where the payload ends. Example: size bytes 0x81 0x05 give payload (1
// << 7) | 5 = 133 and sizeBytes_ 2. A failed read, or a payload running past limit, leaves ok_
// false and the subclass fails.
Mp4Descriptor::Mp4Descriptor(Mp4Stream& s, uint64_t limit) {
  // Clamping to the stream's size means end_ is never accepted past the real data.
  if (limit > s.size()) limit = s.size();
  if (!s.ReadByte(tag_)) {
    ok_ = false;
    return;
  }
  // At most four size bytes: a longer chain is not a valid descriptor.
  uint8_t b = 0x80;
  while (b & 0x80) {
    if (sizeBytes_ == 4 || !s.ReadByte(b)) {
      ok_ = false;
      return;
    }
    payload_ = (payload_ << 7) | (b & 0x7F);
    ++sizeBytes_;
  }
  end_ = s.tell() + payload_;
  if (end_ > limit) ok_ = false;
}

// At least one payload byte is required, and the whole payload is copied before its layout is
// decoded from the copy.
DecoderSpecificInfo::DecoderSpecificInfo(Mp4Stream& s, uint64_t limit, uint8_t objectType)
    : Mp4Descriptor(s, limit) {
  if (!ok_ || payload_ < 1) {
    Fail(READ_DECODER_SPECIFIC_INFO_FAILED);
    return;
  }
  bytes_.resize(payload_);
  if (!s.ReadBytes(bytes_.data(), payload_)) {
    Fail(READ_DECODER_SPECIFIC_INFO_FAILED);
    return;
  }
  ReadLayout(objectType);
  Finish(s, READ_DECODER_SPECIFIC_INFO_FAILED);
}

// Builds the info from bytes already in hand, setting tag 0x05 and the size-field length such a
// payload would take, so its header fields match those of a parsed descriptor.
DecoderSpecificInfo::DecoderSpecificInfo(std::vector<uint8_t> payload, uint8_t objectType) : bytes_(std::move(payload)) {
  tag_ = 0x05;
  payload_ = static_cast<uint32_t>(bytes_.size());
  sizeBytes_ = DescriptorSizeFieldLength(payload_);
  ReadLayout(objectType);
}

// Up to 12 bytes are copied into a zeroed buffer, so fields beyond a short payload read as zero;
// multi-byte fields are big-endian. Example: a 9-byte payload of type 0xD0 gives extra = f[8] <<
// 24, since bytes 9 to 11 stay zero.
void DecoderSpecificInfo::ReadLayout(uint8_t objectType) {
  // The maker's fixed layouts are read from the payload itself, so a payload
  // of another length never moves the stream off the descriptor's end.
  uint8_t f[12] = {};
  std::memcpy(f, bytes_.data(), bytes_.size() < 12 ? bytes_.size() : 12);
  auto u16 = [&](int i) { return static_cast<uint16_t>((f[i] << 8) | f[i + 1]); };
  auto u32 = [&](int i) {
    return (uint32_t(f[i]) << 24) | (uint32_t(f[i + 1]) << 16) | (uint32_t(f[i + 2]) << 8) | f[i + 3];
  };
  // These three types share vendor, decoder version and mode in bytes 0 to 5. 0xC0 adds byte 6 and
  // words at 8 and 10, and 0xD0 adds a mode set at 6 and a 32-bit value at 8. Any other object
  // type leaves every field unset.
  if (objectType == 0xC0 || objectType == 0xD0 || objectType == 0xD1) {
    vendor = u32(0);
    decoderVersion = f[4];
    mode = f[5];
  }
  if (objectType == 0xC0) {
    secondByte = f[6];
    word1 = u16(8);
    word2 = u16(10);
  } else if (objectType == 0xD0) {
    modeSet = u16(6);
    extra = u32(8);
  }
}

// The fixed part is a type byte, a stream-type byte, a 24-bit buffer size and two 32-bit bitrates.
// The stream type is the top six bits of its byte, and bit 1 is the upstream flag.
DecoderConfigDescriptor::DecoderConfigDescriptor(Mp4Stream& s, uint64_t limit)
    : Mp4Descriptor(s, limit) {
  constexpr int32_t kCode = READ_DECODER_CONFIG_DESCRIPTOR_FAILED;
  if (!ok_) {
    Fail(kCode);
    return;
  }
  uint8_t typeByte;
  if (!s.ReadByte(objectTypeIndication) || !s.ReadByte(typeByte) || !s.ReadU24(bufferSize) ||
      !s.ReadU32(maxBitrate) || !s.ReadU32(averageBitrate) || s.tell() > end_) {
    Fail(kCode);
    return;
  }
  streamType = typeByte >> 2;
  upstream = (typeByte & 2) != 0;
  // Anything beyond the fixed fields (the comparison adds the tag byte, the size bytes and
  // thirteen field bytes) must be specific info, tag 0x05, built within this descriptor's end.
  if (totalSize() > sizeBytes_ + 14ull) {
    uint8_t next;
    if (!s.PeekByte(next) || next != 0x05) {
      Fail(kCode);
      return;
    }
    info = BuildAtom<DecoderSpecificInfo>(s, end_, objectTypeIndication);
    if (!info || !info->ok()) {
      Fail(READ_DECODER_SPECIFIC_INFO_FAILED);
      return;
    }
  }
  // Stream types 4 and 5 fail without specific info; other stream types may omit it.
  if ((streamType == 4 || streamType == 5) && !info) {
    Fail(kCode);
    return;
  }
  Finish(s, kCode);
}

// Only the predefined byte is read, and it must lie inside the descriptor.
SlConfigDescriptor::SlConfigDescriptor(Mp4Stream& s, uint64_t limit) : Mp4Descriptor(s, limit) {
  if (!ok_ || !s.ReadByte(predefined) || s.tell() > end_) {
    Fail(READ_SL_CONFIG_DESCRIPTOR_FAILED);
    return;
  }
  Finish(s, READ_SL_CONFIG_DESCRIPTOR_FAILED);
}

// Flag bits: 7 is dependence, 6 is URL, 5 is OCR, and the low five bits are the priority. Each set
// flag brings its optional field, read in the order dependence id, URL, OCR id.
EsDescriptor::EsDescriptor(Mp4Stream& s, uint64_t limit) : Mp4Descriptor(s, limit) {
  constexpr int32_t kCode = READ_ES_DESCRIPTOR_FAILED;
  uint8_t flags;
  if (!ok_ || !s.ReadU16(esId) || !s.ReadByte(flags)) {
    Fail(kCode);
    return;
  }
  streamDependence = flags & 0x80;
  urlFlag = flags & 0x40;
  ocrStream = flags & 0x20;
  streamPriority = flags & 0x1F;
  if (streamDependence && !s.ReadU16(dependsOnEsId)) {
    Fail(kCode);
    return;
  }
  if (urlFlag) {
    uint8_t n;
    // The URL length is checked against the descriptor's end before any of its bytes are read.
    if (!s.ReadByte(n) || s.tell() + n > end_) {
      Fail(kCode);
      return;
    }
    url.resize(n);
    if (!s.ReadBytes(url.data(), n)) {
      Fail(kCode);
      return;
    }
  }
  uint8_t next = 0;
  if (ocrStream && (!s.PeekByte(next) || next != 0x04) && !s.ReadU16(ocrEsId)) {
    Fail(kCode);
    return;
  }
  // The decoder config (tag 0x04) must come next, and after it the SL config (tag 0x06). If either
  // is missing, the ES descriptor fails; a child that fails passes its own code up through
  // BuildInto.
  if (s.tell() > end_ || !s.PeekByte(next) || next != 0x04) {
    Fail(kCode);
    return;
  }
  if (int32_t e = 0; !BuildInto(decoderConfig, e, kCode, s, end_)) {
    Fail(e);
    return;
  }
  if (!s.PeekByte(next) || next != 0x06 || s.tell() >= end_) {
    Fail(kCode);
    return;
  }
  if (int32_t e = 0; !BuildInto(slConfig, e, kCode, s, end_)) {
    Fail(e);
    return;
  }
  Finish(s, kCode);
}

// Word layout: the top ten bits are the id, bit 5 is the URL flag and bit 4 is the inline-profiles
// flag. With a URL, the descriptor ends after it and no profile levels are read.
InitialObjectDescriptor::InitialObjectDescriptor(Mp4Stream& s, uint64_t limit)
    : Mp4Descriptor(s, limit) {
  constexpr int32_t kCode = READ_INITIAL_OBJECT_DESCRIPTOR_FAILED;
  uint16_t word;
  if (!ok_ || !s.ReadU16(word)) {
    Fail(kCode);
    return;
  }
  objectDescriptorId = word >> 6;
  urlFlag = word & 0x20;
  includeInlineProfiles = word & 0x10;
  if (urlFlag) {
    uint8_t n;
    if (!s.ReadByte(n) || s.tell() + n > end_) {
      Fail(kCode);
      return;
    }
    url.resize(n);
    if (!s.ReadBytes(url.data(), n)) Fail(kCode);
    Finish(s, kCode);
    return;
  }
  // The five profile-level bytes follow the word; a payload under 7 bytes cannot hold both.
  if (payload_ < 7 || !s.ReadBytes(profileLevels, 5)) {
    Fail(kCode);
    return;
  }
  // ES descriptors may follow instead of ES_ID_Inc ones; they are not read here.
  uint8_t next = 0;
  // Each remaining descriptor is read as a tag, a size and a 32-bit track id. Seeking to its end
  // passes over any extra payload, and a descriptor shorter than four bytes fails the whole one.
  if (s.tell() < end_ && s.PeekByte(next) && next != 0 && next != 0x03) {
    while (s.tell() < end_) {
      Mp4Descriptor inc(s, end_);
      uint32_t trackId;
      if (!inc.ok() || inc.payloadSize() < 4 || !s.ReadU32(trackId) || !s.Seek(inc.end())) {
        Fail(kCode);
        return;
      }
      esIdIncTrackIds.push_back(trackId);
    }
  }
  Finish(s, kCode);
}

// An initial object descriptor is required; when it fails, its own code is reported.
Mp4ObjectDescriptorAtom::Mp4ObjectDescriptorAtom(Mp4Stream& s, uint64_t limit)
    : Mp4FullAtom(s, limit) {
  if (!ok_) {
    Fail(READ_OBJECT_DESCRIPTOR_ATOM_FAILED);
    return;
  }
  descriptor = BuildAtom<InitialObjectDescriptor>(s, end_);
  if (!descriptor || !descriptor->ok()) {
    Fail(READ_INITIAL_OBJECT_DESCRIPTOR_FAILED);
    return;
  }
  Finish(s, READ_OBJECT_DESCRIPTOR_ATOM_FAILED);
}

// The first byte must be the ES descriptor tag 0x03 before the descriptor is built.
Mp4EsdAtom::Mp4EsdAtom(Mp4Stream& s, uint64_t limit) : Mp4FullAtom(s, limit) {
  uint8_t tag;
  if (!ok_ || !s.PeekByte(tag) || tag != 0x03) {
    Fail(READ_ESD_ATOM_FAILED);
    return;
  }
  if (int32_t e = 0; !BuildInto(descriptor, e, READ_ESD_ATOM_FAILED, s, end_)) {
    Fail(e);
    return;
  }
  Finish(s, READ_ESD_ATOM_FAILED);
}

namespace {

// Byte counts indexed by frame types 0 to 8, one table for stored frames and one for IF2 frames.
constexpr uint8_t kStoredBytes[9] = {12, 13, 15, 17, 19, 20, 26, 31, 5};
constexpr uint8_t kIf2Bytes[9] = {13, 14, 16, 18, 19, 21, 26, 31, 6};

// Maps each byte to the same bits in reverse order, e.g. 0x01 to 0x80 and 0x06 to 0x60.
struct BitReverseTable {
  uint8_t v[256];
  constexpr BitReverseTable() : v() {
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r |= 0x80 >> b;
      v[i] = static_cast<uint8_t>(r);
    }
  }
};
constexpr BitReverseTable kReverse;

}  // namespace

// A frame type of 9 or above gives 0, which Convert treats as unsupported.
uint32_t AmrIf2Converter::StoredBytes(uint8_t frameType) {
  return frameType < 9 ? kStoredBytes[frameType] : 0;
}

uint32_t AmrIf2Converter::If2Bytes(uint8_t frameType) {
  return frameType < 9 ? kIf2Bytes[frameType] : 0;
}

// The output starts with the frame type in byte 0's low nibble. Each stored byte is bit-reversed:
// its low nibble goes into the high nibble of the same output byte, and its high nibble is carried
// into the next byte's low nibble. Example: stored 0x01 reverses to 0x80, adding 0 to out[i]'s top
// nibble and carrying 0x8. The result is the IF2 length, or 0 for a bad type or a short buffer.
uint32_t AmrIf2Converter::Convert(const uint8_t* stored, uint32_t storedLength, uint8_t frameType,
                                  uint8_t* out, uint32_t capacity) {
  const uint32_t n = StoredBytes(frameType);
  const uint32_t frame = If2Bytes(frameType);
  if (frame == 0 || !out || capacity < frame) return 0;
  // The whole capacity is cleared, so every byte after the frame, and any padding nibble, is zero.
  std::memset(out, 0, capacity);
  out[0] = frameType;
  uint8_t carry = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Past storedLength the stored frame is read as zeros, never beyond its end.
    const uint8_t r = kReverse.v[i < storedLength ? stored[i] : 0];
    out[i] = static_cast<uint8_t>(out[i] | carry | (r << 4));
    carry = r >> 4;
  }
  // Where the IF2 frame is a byte longer than the stored one, the last
  // nibble of speech bits belongs in that byte; otherwise it is padding.
  if (frame > n) out[n] |= carry;
  return frame;
}

}  // namespace reader
