/*
 * Holds the bitstream writer's shared front end. It checks the format number, copies each layer's
 * info, stream header and the channel map into the writer, and routes open and write calls to the
 * ADIF (1), ADTS (2), LATM (4) or file (5) back end; format 0 does nothing and format 3 is
 * refused. Frames arrive as bit buffers with queued lengths: writer_take_frame moves one whole
 * frame into the writer's output buffer, and writer_flush turns that buffer into bytes and empties
 * it. It also fills stream header bytes and reports how many header bits each format adds.
 */
#include <cstring>
#include <new>

#include "writer.h"

namespace {

const char kModule[] = "mp4AEnc/mp4BitstreamWriter/mp4bitstreamwriter/src/bitstream";

// Room for one framing of every layer: the largest AAC frame is 6144 bits
// per channel, 8 channels, plus headers.
constexpr long kOutputBits = 8 * 6144 * 9 + 8192;

ErrorRecord* unsupported(int format, int line) {
  // Format 3 gets its own message; every other bad format gets the general one.
  return error_create(kModule, line, nullptr, format == 3 ? "File format not yet supported" : "File format not supported");
}

// Appends n bits, highest first, at bit offset *bit, where bit 0 is the top of byte 0. It only
// sets ones, so the bytes must start at zero; the header is cleared before it is filled.
void put_bits(uint8_t* bytes, int* bit, uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i, ++*bit)
    if ((value >> i) & 1u) bytes[*bit / 8] |= uint8_t(0x80 >> (*bit % 8));
}

}  // namespace

// Packs a 5-bit object type, a 4-bit sampling index, a 4-bit channel configuration and three
// one-bit flags, so one channel at a listed rate takes 16 bits. Eight channels are coded as
// configuration 7; a count of 7 or more than 8 is refused.
ErrorRecord* mp4_audio_header_fill(Mp4AudioHeader* h, int objectType, long sampleRate, int channels,
                                   int frameLength) {
  if (!h) return error_create(kModule, __LINE__, nullptr, "null pointer");
  if (channels < 0 || channels == 7 || channels > 8)
    return error_create(kModule, __LINE__, nullptr, "Invalid channel number");
  std::memset(h, 0, sizeof *h);
  int bit = 0;
  put_bits(h->bytes, &bit, uint32_t(objectType), 5);
  const int index = aac_sampling_index(sampleRate);
  if (index >= 0) {
    put_bits(h->bytes, &bit, uint32_t(index), 4);
  } else {
    // A rate with no index is coded as index 15 followed by the rate itself in 24 bits.
    put_bits(h->bytes, &bit, 15, 4);
    put_bits(h->bytes, &bit, uint32_t(sampleRate), 24);
  }
  put_bits(h->bytes, &bit, uint32_t(channels == 8 ? 7 : channels), 4);
  // GASpecificConfig: frame length flag, depends on core coder, extension.
  put_bits(h->bytes, &bit, frameLength == 960 ? 1u : 0u, 1);
  put_bits(h->bytes, &bit, 0, 1);
  put_bits(h->bytes, &bit, 0, 1);
  h->bits = bit;
  h->objectType = objectType;
  h->sampleRate = sampleRate;
  h->channels = channels;
  return nullptr;
}

// Checks the oldest queued frame before changing anything: it must be whole bytes, held in full,
// and fit beside the bits already in the output. Errors carry the caller's module and line. Only
// then is its length popped and its bits, with their CRC regions, copied.
ErrorRecord* writer_take_frame(Mp4BitstreamWriter* w, BitBuffer* in, const char* module, int line,
                               const char* unaligned, long* bits) {
  if (!in || bitbuf_pending_frames(in) == 0) return error_create(module, line, nullptr, "no frame pending");
  const long length = in->frameLengths[in->frameHead];
  if (length % 8) return error_create(module, line, nullptr, "%s", unaligned);
  if (length > bitbuf_bit_count(in)) return error_create(module, line, nullptr, "frame longer than the bits held");
  if (bitbuf_bit_count(w->out) + length > w->out->capacity)
    return error_create(module, line, nullptr, "frame of %ld bits does not fit", length);
  long popped = 0;
  bitbuf_pop_count(in, &popped);
  bitbuf_copy_from(w->out, in, length);
  *bits = length;
  return nullptr;
}

// Writes the output's bits as bytes, padding a last partial byte with low zeros, and adds the
// count to *bytes, so flushes within one write call add up. With no room or a null out, the held
// bits are discarded and an error returned.
ErrorRecord* writer_flush(Mp4BitstreamWriter* w, uint8_t* out, uint32_t capacity, uint32_t* bytes,
                          const char* module, int line) {
  const long bits = bitbuf_bit_count(w->out);
  const uint32_t n = uint32_t((bits + 7) / 8);
  if (!out || n > capacity) {
    bitbuf_reset(w->out);
    return error_create(module, line, nullptr, "output of %u bytes does not fit in %u", n, capacity);
  }
  uint32_t i = 0;
  for (long left = bits; left > 0; left -= 8) {
    const int take = left >= 8 ? 8 : int(left);
    uint32_t v = 0;
    bitbuf_read_bits(w->out, take, &v);
    out[i++] = uint8_t(v << (8 - take));
  }
  bitbuf_reset(w->out);
  *bytes += n;
  return nullptr;
}

// The writer is allocated and stored in *writer before the format is checked, so it exists even
// when an error follows; format 0 stops there.
ErrorRecord* mp4aenc_bitstream_open(Mp4BitstreamWriter** writer, const Mp4BitstreamSetup* setup, int format) {
  if (!writer) return error_create(kModule, __LINE__, nullptr, "null pointer");
  *writer = new (std::nothrow) Mp4BitstreamWriter;
  Mp4BitstreamWriter* w = *writer;
  if (!w) return error_create(kModule, __LINE__, nullptr, "out of memory");
  w->format = format;
  if (format == 0) return nullptr;
  if (format == 3 || format < 0 || format > 5) return unsupported(format, __LINE__);
  if (!setup || !setup->layers) return error_create(kModule, __LINE__, nullptr, "null pointer");
  for (int l = 0; l < kMp4Layers; ++l) {
    w->layers[l] = setup->layers[l];
    if (setup->layers[l].header) {
      w->headers[l] = *setup->layers[l].header;
      w->hasHeader[l] = true;
      // layerCount ends one past the highest layer that has a header. Headers are copied into the
      // writer, and the copied LayerInfo keeps no pointer to the caller's header.
      w->layerCount = l + 1;
    }
    w->layers[l].header = nullptr;
  }
  if (w->layerCount == 0) return error_create(kModule, __LINE__, nullptr, "no layer with an audio header");
  if (setup->map) {
    w->map = *setup->map;
    // Points the copied header at the writer's own element array.
    w->map.header.elements = w->map.elements;
    w->hasMap = true;
  }
  w->out = bitbuf_create(kOutputBits);
  if (!w->out) return error_create(kModule, __LINE__, nullptr, "out of memory");
  ErrorRecord* err = nullptr;
  switch (format) {
    case 1: err = adif_open(w, setup); break;
    case 2: err = adts_open(w, setup); break;
    case 4: err = latm_open(w); break;
    case 5: err = mp4file_open(w, setup->fileName); break;
    default: break;
  }
  return err ? error_add_trace(kModule, __LINE__, "mp4aenc_bitstream_open", err) : nullptr;
}

ErrorRecord* mp4aenc_bitstream_write(Mp4BitstreamWriter* w, BitBuffer* layers[kMp4Layers], const long* values,
                                     uint8_t* out, uint32_t capacity, uint32_t* bytes) {
  // *bytes starts at 0 because writer_flush adds to it. A null layers array is treated as all
  // null, and the file format (5) writes nothing to out.
  if (bytes) *bytes = 0;
  if (!w || !bytes) return error_create(kModule, __LINE__, nullptr, "null pointer");
  if (w->format == 0) return nullptr;
  if (w->format == 3 || w->format < 0 || w->format > 5) return unsupported(w->format, __LINE__);
  if (!w->out) return error_create(kModule, __LINE__, nullptr, "writer not open");
  BitBuffer* none[kMp4Layers] = {};
  if (!layers) layers = none;
  ErrorRecord* err = nullptr;
  switch (w->format) {
    case 1: err = adif_write(w, layers, out, capacity, bytes); break;
    case 2: err = adts_write(w, layers, values, out, capacity, bytes); break;
    case 4: err = latm_write(w, layers, out, capacity, bytes); break;
    case 5: err = mp4file_write(w, layers); break;
    default: break;
  }
  return err ? error_add_trace(kModule, __LINE__, "mp4aenc_bitstream_write", err) : nullptr;
}

ErrorRecord* mp4aenc_bitstream_media_start(Mp4BitstreamWriter* w, long samples) {
  if (!w || samples < 0) return error_create(kModule, __LINE__, nullptr, "no writer or a negative start");
  w->mediaStart = samples;
  return nullptr;
}

ErrorRecord* mp4aenc_bitstream_media_length(Mp4BitstreamWriter* w, long samples) {
  if (!w || samples < 0) return error_create(kModule, __LINE__, nullptr, "no writer or a negative length");
  w->mediaLength = samples;
  return nullptr;
}

ErrorRecord* mp4aenc_bitstream_close(Mp4BitstreamWriter* w) {
  if (!w) return nullptr;
  ErrorRecord* err = nullptr;
  // Only the file format (5) needs a close step before the output buffer and the writer are freed.
  if (w->format == 5) err = mp4file_close(w);
  bitbuf_free(w->out);
  delete w;
  return err ? error_add_trace(kModule, __LINE__, "mp4aenc_bitstream_close", err) : nullptr;
}

int mp4aenc_bitstream_format(const Mp4BitstreamWriter* w) { return w ? w->format : -1; }

// Returns the ADTS header size, or the LATM overhead for layer 0's nominal frame size, and 0 for
// the other formats.
long header_bits(const Mp4BitstreamWriter* w) {
  if (!w) return 0;
  if (w->format == 2) return adts_header_bits(w);
  if (w->format == 4) return latm_overhead_bits(w, w->layers[0].bitsPerFrame);
  return 0;
}

long header_bits_for_length(const Mp4BitstreamWriter* w, long frameBits) {
  return w && w->format == 4 ? latm_overhead_bits(w, frameBits) : 0;
}

// Returns ADTS's fixed header, or LATM's overhead counting its configuration, and 0 otherwise.
long header_bits_most(const Mp4BitstreamWriter* w, long frameBits) {
  if (!w) return 0;
  if (w->format == 2) return adts_header_bits(w);
  return w->format == 4 ? latm_config_overhead_bits(w, frameBits) : 0;
}

long header_latm_config_period(const Mp4BitstreamWriter* w) {
  // Only LATM repeats its configuration, every kLatmConfigPeriod frames; other formats return 0.
  return w && w->format == 4 ? kLatmConfigPeriod : 0;
}
