/*
 * Implements a circular bit buffer for encoder output. Bits go in at writePos and come out at
 * readPos, both wrapping at capacity; fill counts the bits between them, and written and consumed
 * count stream positions since the last reset. Values are written and read highest bit first but
 * stored from each word's lowest bit up, so writes and reads reverse the bits. A CRC register can
 * be fed by writes, either every bit or a counted run after bitbuf_crc_set_region; regions record
 * stream spans for a later bitbuf_crc_feed_regions, and bitbuf_crc_reserve with bitbuf_crc_store
 * leaves a gap and fills it with the register. A queue of frame lengths, pushed by the producer
 * and popped by readers, marks where each frame ends.
 */
#include "mp4aenc/bitbuf.h"

#include <cstdlib>
#include <cstring>

namespace {

const char kModule[] = "mp4AEnc/mp4All/bitbuf";

// Reduces a position into [0, capacity). The % operator keeps the sign of a negative left side, so
// the result is shifted up: wrap(-3, 100) gives -3, then 97.
long wrap(long position, long capacity) {
  position %= capacity;
  return position < 0 ? position + capacity : position;
}

void put_bit(BitBuffer* b, long position, uint32_t bit) {
  // The word index is position / 32 and the bit is position % 32, counted from the word's lowest
  // bit; position 37 is bit 5 of word 1.
  uint32_t& word = b->words[position >> 5];
  const uint32_t mask = 1u << (position & 31);
  word = bit ? (word | mask) : (word & ~mask);
}

uint32_t get_bit(const BitBuffer* b, long position) {
  return (b->words[position >> 5] >> (position & 31)) & 1u;
}

void crc_bit(BitBuffer* b, uint32_t bit) {
  // Shifts one stream bit into a highest-bit-first CRC: the polynomial is XORed in when the bit
  // leaving under crcTopMask differs from the incoming bit. With the defaults from bitbuf_create
  // the register is 16 bits wide.
  const uint32_t top = (b->crcRegister & b->crcTopMask) ? 1u : 0u;
  b->crcRegister <<= 1;
  if (top != bit) b->crcRegister ^= b->crcPolynomial;
  // Keep the register as wide as the polynomial's top bit.
  if (b->crcTopMask) b->crcRegister &= (b->crcTopMask << 1) - 1;
}

// A value's bits in reverse order. The buffer keeps a stream's bits from
// each word's lowest up, and values come highest bit first.
uint32_t reversed(uint32_t v) {
  // Swaps neighbouring bits, then pairs, nibbles, bytes and halves in turn; 0x00000001 becomes
  // 0x80000000.
  v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
  v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
  v = ((v >> 4) & 0x0f0f0f0fu) | ((v & 0x0f0f0f0fu) << 4);
  v = ((v >> 8) & 0x00ff00ffu) | ((v & 0x00ff00ffu) << 8);
  return (v >> 16) | (v << 16);
}

// The bits from a word's start to the word's or the buffer's end.
int room_at(const BitBuffer* b, long position) {
  // At position 40 of a 100-bit buffer, 24 bits are left in word 1 and 60 to the end, giving 24;
  // at position 96 only 4 are left to the end, giving 4.
  const long toEnd = b->capacity - position;
  const int inWord = 32 - int(position & 31);
  return toEnd < inWord ? int(toEnd) : inWord;
}

// Writes without touching the CRC: a word's worth at a time, not a bit at
// a time (bit by bit the output's writing and copying took 4 % of the
// encoder's instructions).
void raw_write(BitBuffer* b, uint32_t value, int n) {
  if (n <= 0) return;
  // For value 0b110 with n 3, the reversal puts 0,1,1 in the top three bits and the shift brings
  // them down as 0b011, so the value's first bit now sits at bit 0.
  uint32_t bits = reversed(value) >> (32 - n);  // the first bit lowest
  long position = b->writePos;
  for (int left = n; left > 0;) {
    // Each pass stores as many bits as fit in the current word without passing the buffer end, so
    // one write can span two words and can also wrap to word 0.
    const int k = left < room_at(b, position) ? left : room_at(b, position);
    const int shift = int(position & 31);
    // k reaches 32 only at a word's start, and 1u << 32 is undefined in C++, so the full mask is
    // spelled out.
    const uint32_t mask = (k == 32 ? ~0u : (1u << k) - 1) << shift;
    uint32_t& word = b->words[position >> 5];
    word = (word & ~mask) | ((bits << shift) & mask);
    bits = k == 32 ? 0 : bits >> k;
    left -= k;
    position += k;
    if (position == b->capacity) position = 0;
  }
  b->writePos = position;
  // written counts every bit put in since reset and only grows; it is the stream position that
  // bitbuf_bit_position returns.
  b->fill += n;
  b->written += n;
}

// Stream position of the write end.
int64_t write_end(const BitBuffer* b) { return b->consumed + b->fill; }

// Regions sit in a ring of kBitBufferRegions entries starting at regionHead; i counts from the
// oldest.
BitBufferRegion& region_at(BitBuffer* b, int i) { return b->regions[(b->regionHead + i) % kBitBufferRegions]; }

// Forgets regions whose bits were read.
void drop_read_regions(BitBuffer* b) {
  // Stops at the first region that starts at or after consumed; later regions are not looked at.
  while (b->regionCount > 0 && b->regions[b->regionHead].start < b->consumed) {
    b->regionHead = (b->regionHead + 1) % kBitBufferRegions;
    --b->regionCount;
  }
}

// Forgets regions past the write end (bits taken back).
void drop_unwritten_regions(BitBuffer* b) {
  while (b->regionCount > 0 && region_at(b, b->regionCount - 1).start >= write_end(b)) --b->regionCount;
  // Regions that end past the new write end are cut back to it. Open regions, whose end is -1,
  // stay open.
  for (int i = 0; i < b->regionCount; ++i) {
    BitBufferRegion& r = region_at(b, i);
    if (r.end > write_end(b)) r.end = write_end(b);
  }
}

void add_region(BitBuffer* b, const BitBufferRegion& r) {
  drop_read_regions(b);
  // A buffer nobody reads regions from (the drained output of format 0)
  // keeps the newest ones.
  if (b->regionCount == kBitBufferRegions) {
    // With the ring full, the oldest region is evicted to make room.
    b->regionHead = (b->regionHead + 1) % kBitBufferRegions;
    --b->regionCount;
  }
  region_at(b, b->regionCount++) = r;
}

}  // namespace

// Rounds the capacity up to whole words, so 100 bits take 4 words. calloc zeroes every field.
// Returns null on a nonpositive size or a failed allocation.
BitBuffer* bitbuf_create(long capacityBits) {
  if (capacityBits <= 0) return nullptr;
  auto* b = static_cast<BitBuffer*>(std::calloc(1, sizeof(BitBuffer)));
  if (!b) return nullptr;
  const size_t words = size_t((capacityBits + 31) / 32);
  b->words = static_cast<uint32_t*>(std::calloc(words, sizeof(uint32_t)));
  if (!b->words) {
    std::free(b);
    return nullptr;
  }
  b->capacity = capacityBits;
  b->crcPolynomial = 0x8005;
  b->crcTopMask = 0x8000;
  return b;
}

void bitbuf_free(BitBuffer* buffer) {
  if (!buffer) return;
  std::free(buffer->words);
  std::free(buffer);
}

// Empties the positions, counters, regions, CRC switches, reservation and frame queue. The words'
// contents, the capacity, and the CRC register, polynomial and mask are kept.
void bitbuf_reset(BitBuffer* b) {
  if (!b) return;
  b->readPos = b->writePos = b->fill = 0;
  b->written = b->consumed = 0;
  b->regionHead = b->regionCount = 0;
  b->overflow = 0;
  b->crcOn = b->crcAll = 0;
  b->crcBitsLeft = 0;
  b->reserveBits = 0;
  b->frameHead = b->frameCount = 0;
}

// When the bits do not fit, returns -1 with overflow set and writes nothing.
int bitbuf_write_bits(BitBuffer* b, uint32_t value, int n) {
  if (!b || n < 0 || n > 32) return -1;
  if (n == 0) return 0;
  if (b->fill + n > b->capacity) {
    b->overflow = 1;
    return -1;
  }
  if (n < 32) value &= (1u << n) - 1;
  if (b->crcOn) {
    // The CRC takes the value's highest bit first, the order in which the bits enter the stream.
    // With crcAll every bit counts; otherwise only the crcBitsLeft still owed to the current
    // region.
    for (int i = n - 1; i >= 0; --i) {
      if (b->crcAll) {
        crc_bit(b, (value >> i) & 1u);
      } else if (b->crcBitsLeft > 0) {
        crc_bit(b, (value >> i) & 1u);
        --b->crcBitsLeft;
      }
    }
  }
  raw_write(b, value, n);
  return 0;
}

int bitbuf_read_bits(BitBuffer* b, int n, uint32_t* value) {
  // Fails without reading when fewer than n bits are held.
  if (!b || !value || n < 0 || n > 32 || n > b->fill) return -1;
  uint32_t bits = 0;  // the first bit lowest
  long position = b->readPos;
  for (int got = 0; got < n;) {
    const int k = n - got < room_at(b, position) ? n - got : room_at(b, position);
    const uint32_t chunk = b->words[position >> 5] >> (position & 31);
    // Each chunk is placed above the bits already gathered, so the stream's first bit stays
    // lowest.
    bits |= (k == 32 ? chunk : chunk & ((1u << k) - 1)) << got;
    got += k;
    position += k;
    if (position == b->capacity) position = 0;
  }
  b->readPos = position;
  b->fill -= n;
  b->consumed += n;
  *value = n ? reversed(bits) >> (32 - n) : 0;
  return 0;
}

long bitbuf_bit_count(const BitBuffer* b) { return b ? b->fill : 0; }

int64_t bitbuf_bit_position(const BitBuffer* b) { return b ? b->written : 0; }

int bitbuf_advance_read(BitBuffer* b, long bits) {
  // A negative count moves the read end back and lowers consumed, as long as fill stays within
  // capacity.
  if (!b || bits > b->fill || b->fill - bits > b->capacity) return -1;
  b->readPos = wrap(b->readPos + bits, b->capacity);
  b->fill -= bits;
  b->consumed += bits;
  return 0;
}

int bitbuf_advance_write(BitBuffer* b, long bits) {
  // A positive step keeps whatever the skipped words already hold. A negative step takes bits back
  // and drops or cuts the regions beyond the new end. written never decreases.
  if (!b || b->fill + bits < 0 || b->fill + bits > b->capacity) return -1;
  b->writePos = wrap(b->writePos + bits, b->capacity);
  b->fill += bits;
  if (bits > 0) b->written += bits;
  if (bits < 0) drop_unwritten_regions(b);
  return 0;
}

// Moves n bits from src's read end to dst's write end. Regions starting inside those bits are
// carried over, shifted by the gap between the two stream positions and cut at the last copied
// bit: with src consumed 96 and dst's write end at 500, a region starting at 100 lands at 504. The
// bits go through read and write 32 at a time, so dst's CRC sees them when it is on.
int bitbuf_copy_from(BitBuffer* dst, BitBuffer* src, long n) {
  if (!dst || !src || n < 0 || n > src->fill || dst->fill + n > dst->capacity) return -1;
  drop_read_regions(src);
  const int64_t from = src->consumed, to = dst->consumed + dst->fill;
  for (int i = 0; i < src->regionCount; ++i) {
    BitBufferRegion r = region_at(src, i);
    if (r.start >= from + n) break;
    r.start += to - from;
    if (r.end >= 0) r.end = (r.end > from + n ? from + n : r.end) + to - from;
    add_region(dst, r);
  }
  while (n > 0) {
    const int piece = n > 32 ? 32 : int(n);
    uint32_t v = 0;
    bitbuf_read_bits(src, piece, &v);
    bitbuf_write_bits(dst, v, piece);
    n -= piece;
  }
  return 0;
}

ErrorRecord* bitbuf_push_count(BitBuffer* b, long bits) {
  if (!b) return error_create(kModule, __LINE__, nullptr, "null pointer");
  // The encoder drains every frame before the next one; a full queue means
  // a caller that does not, and the frame is refused rather than lost later.
  if (b->frameCount >= kBitBufferFrameQueue)
    return error_create(kModule, __LINE__, nullptr, "frame length queue full (%d frames pending)",
                        b->frameCount);
  // The tail of the length ring sits frameCount entries after frameHead.
  b->frameLengths[(b->frameHead + b->frameCount) % kBitBufferFrameQueue] = bits;
  ++b->frameCount;
  return nullptr;
}

ErrorRecord* bitbuf_pop_count(BitBuffer* b, long* bits) {
  if (!b || !bits) return error_create(kModule, __LINE__, nullptr, "null pointer");
  if (b->frameCount == 0) return error_create(kModule, __LINE__, nullptr, "frame length queue empty");
  *bits = b->frameLengths[b->frameHead];
  b->frameHead = (b->frameHead + 1) % kBitBufferFrameQueue;
  --b->frameCount;
  return nullptr;
}

int bitbuf_pending_frames(const BitBuffer* b) { return b ? b->frameCount : 0; }

// Pops the oldest frame length and reads that many bits out as bytes, highest bit first. A final
// partial byte is padded with low zeros, so 3 leftover bits 101 give 0xA0. With no frame queued it
// returns null with *bytes set to 0.
ErrorRecord* bitbuf_copy_bytes(BitBuffer* b, uint32_t* bytes, uint8_t* out) {
  if (bytes) *bytes = 0;
  if (!b || b->frameCount == 0) return nullptr;
  if (!bytes || !out) return error_create(kModule, __LINE__, nullptr, "null pointer");
  const long length = b->frameLengths[b->frameHead];
  if (length < 0 || length > b->fill)
    return error_create(kModule, __LINE__, nullptr, "frame of %ld bits but %ld bits held", length, b->fill);
  long bits = 0;
  bitbuf_pop_count(b, &bits);
  uint32_t n = 0;
  for (; bits >= 8; bits -= 8) {
    uint32_t v = 0;
    bitbuf_read_bits(b, 8, &v);
    out[n++] = uint8_t(v);
  }
  if (bits > 0) {
    uint32_t v = 0;
    bitbuf_read_bits(b, int(bits), &v);
    out[n++] = uint8_t(v << (8 - bits));
  }
  *bytes = n;
  return nullptr;
}

void bitbuf_crc_set_register(BitBuffer* b, uint32_t value) {
  if (!b) return;
  b->crcRegister = value;
  // Masks the value to the register width: with top mask 0x8000, (0x8000 << 1) - 1 keeps 16 bits.
  if (b->crcTopMask) b->crcRegister &= (b->crcTopMask << 1) - 1;
}

uint32_t bitbuf_crc_register(const BitBuffer* b) { return b ? b->crcRegister : 0; }

void bitbuf_crc_set_polynomial(BitBuffer* b, uint32_t polynomial, uint32_t topMask) {
  if (!b) return;
  b->crcPolynomial = polynomial;
  b->crcTopMask = topMask;
}

void bitbuf_crc_enable(BitBuffer* b, int on) {
  if (!b) return;
  b->crcOn = on != 0;
  // Turning the CRC off also cancels any count still owed to a region.
  if (!on) b->crcBitsLeft = 0;
}

void bitbuf_crc_all_bits(BitBuffer* b, int on) {
  if (b) b->crcAll = on != 0;
}

void bitbuf_crc_set_region(BitBuffer* b, long bits) {
  if (!b || bits <= 0) return;
  // The region starts at the write end and stays open (end -1) until it is closed. While the CRC
  // is on, the next bits written also feed it directly.
  add_region(b, BitBufferRegion{write_end(b), -1, bits});
  if (b->crcOn) b->crcBitsLeft = bits;
}

// Closes the newest region at the write end if it is still open. If fewer bits were written than
// the region's count, the rest is fed as zeros, so the CRC always covers the full count.
void bitbuf_crc_close_region(BitBuffer* b) {
  if (!b) return;
  if (b->regionCount > 0) {
    BitBufferRegion& r = region_at(b, b->regionCount - 1);
    if (r.end < 0) r.end = write_end(b);
  }
  if (!b->crcOn || b->crcAll) return;
  for (; b->crcBitsLeft > 0; --b->crcBitsLeft) crc_bit(b, 0);
}

// Counts regions not yet reached by the read end, without dropping any.
int bitbuf_region_count(const BitBuffer* b) {
  if (!b) return 0;
  int n = 0;
  for (int i = 0; i < b->regionCount; ++i)
    if (b->regions[(b->regionHead + i) % kBitBufferRegions].start >= b->consumed) ++n;
  return n;
}

// Runs the CRC over each held region's bits in place, at readPos plus the distance from consumed:
// a region at stream 120, with consumed 100 and readPos 30, starts at buffer bit 50. Each region
// is padded with zeros up to its limit, as close_region pads. Returns the number of regions fed.
int bitbuf_crc_feed_regions(BitBuffer* b) {
  if (!b) return 0;
  drop_read_regions(b);
  for (int i = 0; i < b->regionCount; ++i) {
    const BitBufferRegion& r = region_at(b, i);
    // An open region ends where the bits do.
    const int64_t end = r.end < 0 ? write_end(b) : r.end;
    int64_t p = r.start;
    for (; p < end && p < r.start + r.limit; ++p) crc_bit(b, get_bit(b, wrap(b->readPos + long(p - b->consumed), b->capacity)));
    for (; p < r.start + r.limit; ++p) crc_bit(b, 0);
  }
  return b->regionCount;
}

// Writes the given number of zero bits without feeding the CRC and remembers where they start, for
// bitbuf_crc_store to overwrite. Only one reservation is held at a time.
int bitbuf_crc_reserve(BitBuffer* b, int bits) {
  if (!b || bits <= 0 || bits > 32 || b->fill + bits > b->capacity) return -1;
  b->reservePos = b->writePos;
  b->reserveBits = bits;
  raw_write(b, 0, bits);
  return 0;
}

// Writes the register's low reserveBits bits, highest first, into the reserved gap, wrapping at
// the buffer end, and then clears the reservation.
int bitbuf_crc_store(BitBuffer* b) {
  if (!b || b->reserveBits == 0) return -1;
  long position = b->reservePos;
  for (int i = b->reserveBits - 1; i >= 0; --i) {
    put_bit(b, position, (b->crcRegister >> i) & 1u);
    position = position + 1 == b->capacity ? 0 : position + 1;
  }
  b->reserveBits = 0;
  return 0;
}
