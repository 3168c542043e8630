/*
 * Turns access units into finished RTP packets, each a fragment list taken from a PacketAllocator.
 * RtpPacketizer keeps one packet under construction (current_) and a chain of finished packets
 * from head_ to tail_. Every packet begins with header room that FinishPacket fills with the next
 * sequence number, after the subclass's WriteTables has written its payload table and chosen the
 * marker. VideoRtpPacketizer packs small units behind a table of entries or splits a large unit.
 * AudioFramePacketizer packs frames behind a table of contents, with AudioRtpPacketizer and
 * AudioRtpPacketizer2 supplying frame codes, limits and table bytes. Callers call Packetize, then
 * Flush, then TakePackets, and free what they take.
 */
#include "flumera/rtp_packetizer.h"

#include <algorithm>

namespace flumera {

// Byte 0 also says no padding, no extension and no CSRC entries. Byte 1 holds the marker in its
// top bit and a 7-bit payload type, so a marker with type 96 gives 0xE0. When room is under
// kRtpHeaderSize nothing is written and the call fails.
bool WriteRtpHeader(uint8_t* out, uint32_t room, bool marker, uint8_t payloadType, uint16_t sequence,
                    uint32_t timeStamp, uint32_t ssrc) {
  if (room < kRtpHeaderSize) return false;
  out[0] = 0x80;  // version 2
  out[1] = uint8_t((marker ? 0x80 : 0) | (payloadType & 0x7F));
  PutBe16(out + 2, sequence);
  PutBe32(out + 4, timeStamp);
  PutBe32(out + 8, ssrc);
  return true;
}

RtpPacketizer::RtpPacketizer(PacketAllocator& allocator, uint8_t payloadType, uint32_t ssrc,
                             uint32_t maxPacketSize, uint32_t clockRate)
    : allocator_(allocator), clockRate_(clockRate), payloadType_(payloadType), ssrc_(ssrc),
      maxPacketSize_(maxPacketSize) {}

// Releases the packet under construction and any finished packets the caller has not taken.
RtpPacketizer::~RtpPacketizer() {
  allocator_.Free(current_);
  Empty();
}

// WriteTables fills the subclass's reserved table and returns the marker; FinishPacket then stamps
// the header and queues the packet. Clearing the pending state lets the next packet start empty.
// Does nothing when no packet is open.
void RtpPacketizer::CompleteCurrent() {
  if (!current_) return;
  FinishPacket(current_, WriteTables(*current_));
  current_ = nullptr;
  ClearPending();
}

// Unlike CompleteCurrent, this uses up no sequence number.
void RtpPacketizer::DropCurrent() {
  allocator_.Free(current_);
  current_ = nullptr;
  ClearPending();
}

// The sequence counter keeps running; only the mapping from media time to RTP time restarts from
// zero.
void RtpPacketizer::Reset() {
  DropCurrent();
  Empty();
  rtpTime_ = 0;
  lastMs_ = 0;
}

void RtpPacketizer::Flush() { CompleteCurrent(); }

void RtpPacketizer::Empty() {
  allocator_.FreeChain(head_);
  head_ = tail_ = nullptr;
}

// Hands the whole finished chain to the caller, who owns it from here and must give it back with
// FreeChain. Returns null when nothing is finished.
AccessUnitList* RtpPacketizer::TakePackets() {
  AccessUnitList* h = head_;
  head_ = tail_ = nullptr;
  return h;
}

// Computes the RTP time of timeMs and the ms value that would become the new reference, without
// storing either. Callers pass both to CommitTime only when the unit is accepted. Only the
// distance from lastMs_ counts, scaled by the clock: at 8000 Hz, with lastMs_ 0 and rtpTime_ 0,
// timeMs 20 gives 160. The 64-bit product keeps a delta near 2^31 ms, times the clock, from
// overflowing.
uint32_t RtpPacketizer::TimeOf(uint32_t timeMs, uint32_t* lastMs) const {
  // Wrap-aware: a difference below 2^31 is later; anything else adds nothing.
  const uint32_t delta = timeMs - lastMs_;
  if (delta == 0 || delta >= 0x80000000u) {
    *lastMs = lastMs_;
    return rtpTime_;
  }
  *lastMs = timeMs;
  return rtpTime_ + uint32_t(uint64_t(delta) * clockRate_ / 1000);
}

// Fragment 0 is header room from the packet's inline area and is filled only when the packet is
// finished. The RTP time passed in is that of the packet's first unit or frame. On allocator
// exhaustion this returns null and the packetizer is unchanged.
AccessUnitList* RtpPacketizer::BeginPacket(uint32_t rtpTime, uint32_t timeMs) {
  AccessUnitList* p = allocator_.Allocate();
  if (!p) return nullptr;
  p->AppendInline(kRtpHeaderSize, nullptr);
  p->SetTimeStamp(rtpTime);
  p->sendTime = timeMs + kTimeBaseMs;
  return p;
}

// sequence_ is 16-bit and wraps from 65535 to 0. The finished flag makes the packet refuse further
// appends. Packets join the chain in the order they are finished.
void RtpPacketizer::FinishPacket(AccessUnitList* packet, bool marker) {
  // Fragment 0 is the header room in the packet's own inline area.
  uint8_t* header = const_cast<uint8_t*>(packet->Get(0).data);
  WriteRtpHeader(header, packet->Get(0).length, marker, payloadType_, sequence_++, packet->TimeStamp(), ssrc_);
  packet->SetFinished(true);
  if (tail_) {
    tail_->Link(packet);
  } else {
    head_ = packet;
  }
  tail_ = packet;
}

// ---------------------------------------------------------------- video

namespace {
constexpr int kTableFragment = 1;
// Table entries take 12 bytes each except the first, which has no time word. Room is reserved for
// the most entries and cut to 12n - 4 bytes in WriteTables.
constexpr uint32_t kTableRoom = 12 * VideoRtpPacketizer::kMaxUnitsPerPacket - 4;
constexpr int kMaxPayloadFragments = AccessUnitList::kPacketFragments - 2;  // header and table
}  // namespace

// A 1000 Hz clock makes RTP ticks equal milliseconds, so the header time and the table times
// agree.
VideoRtpPacketizer::VideoRtpPacketizer(PacketAllocator& allocator, uint8_t payloadType, uint32_t ssrc,
                                       uint32_t maxPacketSize)
    : RtpPacketizer(allocator, payloadType, ssrc, maxPacketSize, 1000) {}

// Each entry is a 4-byte word with the header byte's low five bits in bits 2 to 6 and a follow
// bit. After it come the time (from the second entry on) and the payload size, both big-endian.
// Header 0x31 gives 0x44, or 0xC4 when another entry follows; header 0x20 gives 0x00 or 0x80.
void VideoRtpPacketizer::WriteTable(uint8_t* out, const Entry* entries, int n) {
  for (int i = 0; i < n; ++i) {
    // The header byte moves up two bits; bit 7 says another entry follows.
    out[0] = uint8_t(((entries[i].header << 2) & 0x7F) | (i + 1 < n ? 0x80 : 0));
    out[1] = out[2] = out[3] = 0;
    out += 4;
    if (i > 0) {  // the first entry has no time word
      PutBe32(out, entries[i].time);
      out += 4;
    }
    PutBe32(out, entries[i].size);
    out += 4;
  }
}

// Fragment 0 of the unit is its header piece, whose first byte goes into the table; only the later
// fragments are payload. Fragment splits a unit that is too large for one packet or that has more
// fragments than a packet holds after header and table. Any other unit joins the open packet,
// which is closed first if it cannot take another entry, the bytes or the fragments.
int VideoRtpPacketizer::Packetize(AccessUnitList& unit, uint32_t timeMs) {
  if (unit.Count() < 1) return kNoHeaderByte;
  const uint8_t header = unit.Get(0).data[0];
  const uint32_t size = unit.TotalLength() - unit.Get(0).length;
  const int pieces = unit.Count() - 1;
  uint32_t last;
  const uint32_t rtp = TimeOf(timeMs, &last);
  if (size + kRtpHeaderSize > maxPacketSize() || pieces > kMaxPayloadFragments) {
    const int r = Fragment(unit, header, timeMs, rtp);
    if (r == kPacketizeOk) CommitTime(rtp, last);
    return r;
  }
  // Counts 12 bytes per entry, the new one included. With a 49152-byte limit, two 24000-byte units
  // give 24000 + 24 + 24000 = 48024 and share a packet; two of 30000 do not.
  const bool full = current_ && (unitBytes_ + 12 * uint32_t(entryCount_ + 1) + size > maxPacketSize() ||
                                 entryCount_ == kMaxUnitsPerPacket ||
                                 current_->Count() + pieces > AccessUnitList::kPacketFragments);
  if (!current_ || full) {
    // Allocate before finishing, so a failure leaves everything as it was.
    AccessUnitList* p = BeginPacket(rtp, timeMs);
    if (!p) return kNoPacket;
    // The table fragment is reserved at full size right behind the header.
    p->AppendInline(kTableRoom, nullptr);
    CompleteCurrent();
    current_ = p;
  }
  for (int i = 1; i < unit.Count(); ++i) current_->Append(unit.Get(i).data, unit.Get(i).length);
  // The table keeps the unit's own ms time, not the packet's RTP time.
  entries_[entryCount_++] = {header, timeMs, size};
  unitBytes_ += size;
  CommitTime(rtp, last);
  return kPacketizeOk;
}

// The open packet is closed first, so packets stay in unit order; it stays closed even if a later
// allocation fails. Each packet gets an 8-byte single-entry table and up to maxPacketSize() - 4
// payload bytes, cut across fragment edges. With 49152, fragments of 60000 and 40000 give 49148,
// 49148 (10852 + 38296) and 1704. The chain is built unfinished, so a failure frees it whole and
// uses up no sequence numbers.
int VideoRtpPacketizer::Fragment(AccessUnitList& unit, uint8_t header, uint32_t timeMs, uint32_t rtp) {
  CompleteCurrent();
  const uint32_t pieceMax = maxPacketSize() - 4;
  AccessUnitList* first = nullptr;
  AccessUnitList* last = nullptr;
  int fi = 1;
  uint32_t off = 0;
  while (fi < unit.Count()) {
    AccessUnitList* p = BeginPacket(rtp, timeMs);
    if (!p) {
      allocator_.FreeChain(first);
      return kNoPacket;
    }
    uint8_t* table = p->AppendInline(8, nullptr);
    uint32_t piece = 0;
    // A packet also ends when its fragment slots run out, even below pieceMax.
    while (piece < pieceMax && fi < unit.Count() && p->Count() < AccessUnitList::kPacketFragments) {
      const flumera::Fragment& f = unit.Get(fi);
      const uint32_t take = std::min(f.length - off, pieceMax - piece);
      p->Append(f.data + off, take);
      piece += take;
      off += take;
      // off indexes into the current source fragment and goes back to 0 when fi moves on.
      if (off == f.length) ++fi, off = 0;
    }
    const Entry e{header, timeMs, piece};
    WriteTable(table, &e, 1);
    if (last) {
      last->Link(p);
    } else {
      first = p;
    }
    last = p;
  }
  // Unlink detaches each packet before FinishPacket links it into the finished chain. All of them
  // share the unit's RTP time and take consecutive sequence numbers.
  while (first) {
    AccessUnitList* next = first->Unlink();
    FinishPacket(first, next == nullptr);  // the marker is on the unit's last packet
    first = next;
  }
  return kPacketizeOk;
}

bool VideoRtpPacketizer::WriteTables(AccessUnitList& packet) {
  WriteTable(const_cast<uint8_t*>(packet.Get(kTableFragment).data), entries_, entryCount_);
  // Three entries give 8 + 12 + 12 = 32 bytes.
  packet.Shorten(kTableFragment, 12 * uint32_t(entryCount_) - 4);
  return true;  // a packet of whole units carries the marker
}

void VideoRtpPacketizer::ClearPending() {
  entryCount_ = 0;
  unitBytes_ = 0;
}

// ---------------------------------------------------------------- audio

AudioFramePacketizer::AudioFramePacketizer(PacketAllocator& allocator, uint8_t payloadType, uint32_t ssrc,
                                           int prefixBytes)
    : RtpPacketizer(allocator, payloadType, ssrc, kMaxPacketSize, 8000), prefixBytes_(prefixBytes) {}

// Every frame is checked before anything changes, so a bad type or an oversized frame refuses the
// whole unit. Fragment 0 is the configuration piece, not a frame, and FrameCode gives each frame's
// table code.
int AudioFramePacketizer::Packetize(AccessUnitList& unit, uint32_t timeMs) {
  const int frames = unit.Count() - 1;
  uint8_t codes[AccessUnitList::kMaxFragments];
  for (int i = 0; i < frames; ++i) {
    const flumera::Fragment& f = unit.Get(i + 1);
    const int code = FrameCode(unit, f);
    if (code < 0) return kBadFrameType;
    if (f.length > MaxFrameLength()) return kFrameTooLarge;
    codes[i] = uint8_t(code);
  }
  uint32_t last;
  const uint32_t rtp = TimeOf(timeMs, &last);
  // The frames of a packet follow each other 20 ms apart: a unit that does
  // not begin where the packet under construction ends (frames the host
  // left out, or that could not be sent) either has the missing places
  // filled with empty frames or begins a packet of its own, at its own time.
  int fill = 0;
  bool endCurrent = false;
  if (current_) {
    // next is when the open packet's following frame falls: kFrameMs per frame after packetMs_.
    const uint32_t next = packetMs_ + kFrameMs * uint32_t(frames_);
    const uint32_t ahead = timeMs - next;
    if (ahead != 0) {
      const int code = GapCode();
      // Filling needs a gap code, a whole number of places later, and room left for the unit's
      // first frame; a negative distance wraps to 2^31 or more and fails. With ten-frame packets,
      // a packet opened at 1000 with 2 frames has next 1040. A unit at 1060 fills one place, and a
      // unit at 1050 or 1020 ends the packet. A packet of 8 frames with a unit two places ahead
      // also ends, since 2 < 10 - 8 fails.
      const bool whole = ahead < 0x80000000u && ahead % kFrameMs == 0;
      if (code >= 0 && whole && ahead / kFrameMs < uint32_t(kMaxFrames - frames_))
        fill = int(ahead / kFrameMs);
      else
        endCurrent = true;
    }
  }
  // Take every packet the unit will open first, so that a failed allocation
  // keeps nothing of it.
  AccessUnitList* fresh[AccessUnitList::kMaxFragments];
  int needed = 0;
  {
    // Replays the placement loop below on copies to count and allocate the packets it will open,
    // which the placement loop then takes from fresh in order. Both loops must make the same
    // decisions; a change to one needs the same change in the other.
    bool open = current_ != nullptr && !endCurrent;
    int n = frames_ + fill;
    uint32_t bytes = frameBytes_;
    for (int i = 0; i < frames; ++i) {
      const uint32_t len = unit.Get(i + 1).length;
      // A fresh packet always takes its first frame. Fits only decides whether to open another;
      // MaxFrameLength bounds a lone frame.
      if (!open || n >= kMaxFrames || !Fits(bytes, n, len)) {
        // Each new packet carries the RTP and send time of its first frame, one kFrameTicks or
        // kFrameMs per place after the unit's time.
        AccessUnitList* p = BeginPacket(rtp + kFrameTicks * uint32_t(i), timeMs + kFrameMs * uint32_t(i));
        if (!p) {
          // Freeing only the fresh packets leaves the open packet and the time mapping as they
          // were.
          for (int k = 0; k < needed; ++k) allocator_.Free(fresh[k]);
          return kNoPacket;
        }
        if (prefixBytes_) p->AppendInline(uint32_t(prefixBytes_), nullptr);
        p->AppendInline(kMaxFrames, nullptr);  // table of contents, shortened when finished
        fresh[needed++] = p;
        open = true, n = 0, bytes = 0;
      }
      ++n, bytes += len;
    }
  }
  // Nothing can fail from here on.
  if (endCurrent) CompleteCurrent();
  // Gap places get a table entry but no payload bytes.
  for (int k = 0; k < fill; ++k) codes_[frames_++] = uint8_t(GapCode());
  int used = 0;
  for (int i = 0; i < frames; ++i) {
    const flumera::Fragment& f = unit.Get(i + 1);
    if (!current_ || frames_ >= kMaxFrames || !Fits(frameBytes_, frames_, f.length)) {
      CompleteCurrent();
      current_ = fresh[used++];
      // packetMs_ is the time of the packet's first frame, which the next unit's gap check starts
      // from.
      packetMs_ = timeMs + kFrameMs * uint32_t(i);
    }
    current_->Append(f.data, f.length);
    codes_[frames_++] = codes[i];
    frameBytes_ += f.length;
  }
  CommitTime(rtp, last);
  return kPacketizeOk;
}

bool AudioFramePacketizer::WriteTables(AccessUnitList& packet) {
  // The table of contents follows the header and, when prefixBytes_ is set, the prefix fragment.
  // It is cut from kMaxFrames bytes to one per frame, and returning false leaves audio packets
  // without the marker.
  const int tocIndex = 1 + (prefixBytes_ ? 1 : 0);
  uint8_t* prefix = prefixBytes_ ? const_cast<uint8_t*>(packet.Get(1).data) : nullptr;
  WritePayloadHeader(prefix, const_cast<uint8_t*>(packet.Get(tocIndex).data), codes_, frames_);
  packet.Shorten(tocIndex, uint32_t(frames_));
  return false;
}

void AudioFramePacketizer::ClearPending() {
  frames_ = 0;
  frameBytes_ = 0;
}

// Every frame of a unit takes the type from the unit's configuration piece, which must be 1 or 4
// bytes long. Types 0 to 7 and 15 are accepted.
int AudioRtpPacketizer::FrameCode(const AccessUnitList& unit, const flumera::Fragment&) const {
  // The frame type is the first byte of the track's configuration piece.
  if (unit.Count() < 1) return -1;
  const flumera::Fragment& h = unit.Get(0);
  if (h.length != 1 && h.length != 4) return -1;
  const int type = h.data[0];
  return type <= 7 || type == 15 ? type : -1;
}

// Three 500-byte frames in a 1024-byte packet: two give 12 + 1 + 10 + 1000 = 1023, so the third
// opens a new packet.
bool AudioRtpPacketizer::Fits(uint32_t frameBytes, int, uint32_t frameLength) const {
  // Header, payload header and a table of contents for ten frames.
  return kRtpHeaderSize + 1 + kMaxFrames + frameBytes + frameLength <= maxPacketSize();
}

// RTP header, payload header and one table entry: a frame above 1010 bytes
// would make a packet longer than 1024.
uint32_t AudioRtpPacketizer::MaxFrameLength() const { return maxPacketSize() - kRtpHeaderSize - 2; }

// prefix must point at the prefix fragment. Type 7 gives 0xBC, and 0x3C as the last entry.
void AudioRtpPacketizer::WritePayloadHeader(uint8_t* prefix, uint8_t* toc, const uint8_t* codes,
                                            int frames) const {
  prefix[0] = 0xF0;  // codec mode request 15: no request
  for (int i = 0; i < frames; ++i) {
    // follow bit 0x80, frame type, quality bit 0x04
    toc[i] = uint8_t((codes[i] * 8) | 0x84);
    if (i + 1 == frames) toc[i] &= 0x7F;
  }
}

// The rate code is the frame's own first byte, which stays in the payload; 0 to 4 and 14 are
// accepted.
int AudioRtpPacketizer2::FrameCode(const AccessUnitList&, const flumera::Fragment& frame) const {
  const int rate = frame.data[0];
  return rate <= 4 || rate == 14 ? rate : -1;
}

// Counts 12 header bytes plus one table byte for every frame, the new one included.
bool AudioRtpPacketizer2::Fits(uint32_t frameBytes, int frames, uint32_t frameLength) const {
  return frameBytes + frameLength + uint32_t(frames) + 13 <= maxPacketSize();
}

// A lone frame needs the header and its one table byte.
uint32_t AudioRtpPacketizer2::MaxFrameLength() const { return maxPacketSize() - kRtpHeaderSize - 1; }

// There is no prefix. Rates 4, 14 and 1 give 0xA4 and 0xAE, with the follow bit 0x20, and 0x81 for
// the last.
void AudioRtpPacketizer2::WritePayloadHeader(uint8_t*, uint8_t* toc, const uint8_t* codes, int frames) const {
  for (int i = 0; i < frames; ++i) toc[i] = uint8_t(0x80 | (i + 1 < frames ? 0x20 : 0) | codes[i]);
}

// ---------------------------------------------------------------- table

int BuildPacketList(const PacketTableEntry* table, int entries, AccessUnitList& out) {
  // Looks at no more than 40 entries and takes the leading run with flags 1: flags 1, 1, 0, 1 give
  // two. If an append fails the result is -1, and the earlier entries stay in out.
  if (entries > 40) entries = 40;
  int run = 0;
  while (run < entries && table[run].flags == 1) ++run;
  for (int i = 0; i < run; ++i) {
    if (out.Append(table[i].data, table[i].length) != kFragmentOk) return -1;
  }
  return run;
}

}  // namespace flumera
