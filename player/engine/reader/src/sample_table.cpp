/*
 * Parses a sample table atom and its children, then maps sample numbers to file bytes and times
 * for reading and seeking. The time-to-sample and sample-size tables keep prefix sums, and
 * BuildChunkIndex expands the sample-to-chunk runs into one record per chunk, so lookups by sample
 * or time are binary searches. Each table carries a read cursor (position, currentTime) plus
 * firstSample, mediaStart and startOffset, which shift presented times. Seek, Reset and
 * SetMediaStart set the cursor; ReadNextSample, ReadSamples and PeekSamples read from it. The
 * media file is opened from the stored path on the first read and stays open until the table is
 * destroyed.
 */
#include "reader/sample_table.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/os.h"

namespace reader {

// ---- sample entries -------------------------------------------------------

Mp4SampleEntry::Mp4SampleEntry(Mp4Stream& s, uint64_t limit, bool readBase) : Mp4Atom(s, limit) {
  // With readBase, the six reserved bytes and the data reference index are read and must stay
  // inside the atom. Without it, only the header is taken.
  uint8_t reserved[6];
  if (!ok_ || (readBase && (!s.ReadBytes(reserved, 6) || !s.ReadU16(dataReferenceIndex) || s.tell() > end_)))
    Fail(READ_SAMPLE_ENTRY_FAILED);
}

const DecoderConfigDescriptor* Mp4SampleEntry::DecoderConfig() const {
  const EsDescriptor* esd = Esd();
  return esd ? esd->decoderConfig : nullptr;
}

const DecoderSpecificInfo* Mp4SampleEntry::Dsi() const {
  const DecoderConfigDescriptor* dc = DecoderConfig();
  return dc ? dc->info : nullptr;
}

// Gives -1 when the entry has no decoder config.
int32_t Mp4SampleEntry::ObjectTypeIndication() const {
  const DecoderConfigDescriptor* dc = DecoderConfig();
  return dc ? dc->objectTypeIndication : -1;
}

uint16_t Mp4MpegSampleEntry::EsId() const { return Esd() ? Esd()->esId : 0; }

Mp4MpegSampleEntry::Mp4MpegSampleEntry(Mp4Stream& s, uint64_t limit) : Mp4SampleEntry(s, limit, true) {
  if (!ok_) return;
  // The error code is chosen per entry type so a failure names the kind of entry. mp4s reads no
  // extra fields and keeps the generic code.
  int32_t code = READ_MPEG_SAMPLE_ENTRY_FAILED;
  bool read = true;
  uint32_t skip[4];
  if (type_ == FourCC("mp4v")) {
    code = READ_VISUAL_SAMPLE_ENTRY_FAILED;
    uint32_t reserved;
    uint16_t preDefined;
    char compressor[32];
    read = s.ReadBytes(skip, 16) && s.ReadTwoU16(width, height) && s.ReadU32(horizontalResolution) &&
           s.ReadU32(verticalResolution) && s.ReadU32(reserved) && s.ReadU16(frameCount) &&
           s.ReadBytes(compressor, 32) && s.ReadU16(depth) && s.ReadU16(preDefined);
  } else if (type_ == FourCC("mp4a")) {
    code = READ_AUDIO_SAMPLE_ENTRY_FAILED;
    uint32_t reserved;
    read = s.ReadBytes(skip, 8) && s.ReadU16(channelCount) && s.ReadU16(sampleSize) && s.ReadU32(reserved) &&
           s.ReadTwoU16(sampleRate, sampleRateFraction);
  }
  // The esds must be the very next child; any other child here fails the entry.
  if (!read || s.PeekAtomType(end_) != FourCC("esds")) {
    Fail(code);
    return;
  }
  if (int32_t e = 0; !BuildInto(esds, e, code, s, end_)) {
    Fail(e);
    return;
  }
  Finish(s, code);
}

Mp4ThreeGppSampleEntry::Mp4ThreeGppSampleEntry(Mp4Stream& s, uint64_t limit) : Mp4SampleEntry(s, limit, true) {
  if (!ok_) return;
  // samr has 20 bytes of fields after the base and s263 has 70. The width and height sit at bytes
  // 16 to 19 of those 70.
  const bool amr = type_ == FourCC("samr");
  uint8_t fields[70];
  if (!s.ReadBytes(fields, amr ? 20 : 70) || s.tell() > end_) {
    Fail(READ_SAMPLE_ENTRY_FAILED);
    return;
  }
  if (!amr) {
    width = static_cast<uint16_t>(fields[16] << 8 | fields[17]);
    height = static_cast<uint16_t>(fields[18] << 8 | fields[19]);
  }
  // The configuration box among the children; others (bitr) are passed.
  const uint32_t wanted = amr ? FourCC("damr") : FourCC("d263");
  // Children are walked by size. A header that cannot be read, is under 8 bytes or runs past the
  // atom end stops the walk, and the entry fails.
  while (end_ - s.tell() >= 8) {
    const uint64_t at = s.tell();
    uint32_t size = 0, type = 0;
    if (!s.ReadAtomHeader(size, type) || size < 8 || size > end_ - at) break;
    // The minimum sizes are the 8-byte header plus the 9 (damr) or 7 (d263) bytes read next. A
    // smaller box of the wanted type is skipped like any other.
    if (type == wanted && size >= (amr ? 17u : 15u)) {
      uint8_t box[9] = {};
      if (!s.ReadBytes(box, amr ? 9 : 7)) break;
      // vendor, decoder version, then the mode set (AMR) or the level and
      // profile (H.263), in the maker's layout.
      std::vector<uint8_t> layout(12, 0);
      // The five leading bytes both boxes share go to the front of a 12-byte block; the rest of
      // the block depends on the codec.
      std::memcpy(layout.data(), box, 5);
      if (amr) {
        const uint16_t modes = static_cast<uint16_t>(box[5] << 8 | box[6]);
        // The largest mode the set allows stands for the track: each frame
        // names its own in its header.
        uint8_t top = 7;
        while (top > 0 && (modes & 0xFF) && !(modes & (1u << top))) --top;
        // The loop walked down from bit 7 to the highest set bit: mode set 0x0005 gives 2 and
        // 0x0081 gives 7. A set whose low byte is empty leaves 7.
        layout[5] = top;
        layout[6] = box[5];
        layout[7] = box[6];
      } else {
        layout[5] = box[5];
        layout[6] = box[6];
        // Width and height follow in big-endian order after level and profile, taken from the
        // fields read above.
        layout[8] = static_cast<uint8_t>(width >> 8);
        layout[9] = static_cast<uint8_t>(width);
        layout[10] = static_cast<uint8_t>(height >> 8);
        layout[11] = static_cast<uint8_t>(height);
      }
      // 0xD0 and 0xC0 are the object types that CodecName names AMR and H263-2000.
      info_ = new (std::nothrow) DecoderSpecificInfo(std::move(layout), amr ? 0xD0 : 0xC0);
      if (!info_) break;
      Finish(s, READ_SAMPLE_ENTRY_FAILED);
      return;
    }
    if (!s.Seek(at + size)) break;
  }
  // Reached when no usable configuration box was found, a child header was bad, or the allocation
  // failed.
  Fail(READ_SAMPLE_ENTRY_FAILED);
}

Mp4HintSampleEntry::Mp4HintSampleEntry(Mp4Stream& s, uint64_t limit) : Mp4SampleEntry(s, limit, true) {
  if (!ok_) return;
  constexpr int32_t kCode = READ_HINT_SAMPLE_ENTRY_FAILED;
  // krsi, krau and the three video hint types carry a count followed by fixed-size records. Any
  // other hint type is accepted with no fields read.
  const bool krsi = type_ == FourCC("krsi"), krau = type_ == FourCC("krau");
  const bool video = type_ == FourCC("krbl") || type_ == FourCC("krss") || type_ == FourCC("krts");
  if (!krsi && !krau && !video) {
    Finish(s, kCode);
    return;
  }
  // A count of zero is refused, because every branch reads at least one record.
  if (!s.ReadU32(count) || count == 0) {
    Fail(kCode);
    return;
  }
  Record r{};
  uint64_t skip = 0;
  if (krsi) {
    if (!s.ReadByte(r.kind) || !s.ReadU32(r.values[0]) || !s.ReadU32(r.values[1]) || !s.ReadU32(r.values[2]) ||
        !s.ReadByte(r.last)) {
      Fail(kCode);
      return;
    }
    records.push_back(r);
    // Only the first 14-byte record (1+4+4+4+1) is kept and the rest are skipped: a count of 5
    // skips 56 bytes.
    skip = uint64_t(count) * 14 - 14;
  } else if (krau) {
    if (!s.ReadByte(r.kind) || !s.ReadU16(r.word) || !s.ReadU32(r.values[0]) || !s.ReadByte(r.last)) {
      Fail(READ_AUDIO_HINT_SAMPLE_FAILED);
      return;
    }
    records.push_back(r);
    // Records are 8 bytes (1+2+4+1); only the first is kept.
    skip = uint64_t(count) * 8 - 8;
  } else {
    if (count < 2) {
      Fail(READ_VIDEO_HINT_SAMPLE_FAILED);
      return;
    }
    // The first two 9-byte records (1+1+2+4+1) are kept and the rest skipped, so at least two must
    // exist. The same fields are read into r both times.
    for (int i = 0; i < 2; ++i) {
      if (!s.ReadByte(r.kind) || !s.ReadByte(r.flags) || !s.ReadU16(r.word) || !s.ReadU32(r.values[0]) ||
          !s.ReadByte(r.last)) {
        Fail(READ_VIDEO_HINT_SAMPLE_FAILED);
        return;
      }
      records.push_back(r);
    }
    skip = uint64_t(count - 2) * 9;
  }
  // The skip may not pass the atom's end. The 64-bit product keeps count times the record size
  // from wrapping.
  if (!s.SeekWithin(s.tell() + skip, end_)) {
    Fail(kCode);
    return;
  }
  Finish(s, kCode);
}

Mp4SampleDescriptionAtom::Mp4SampleDescriptionAtom(Mp4Stream& s, uint64_t limit, uint32_t handler)
    : Mp4FullAtom(s, limit), handlerType(handler) {
  constexpr int32_t kCode = READ_SAMPLE_DESCRIPTION_ATOM_FAILED;
  const bool soun = handler == FourCC("soun"), vide = handler == FourCC("vide"), hint = handler == FourCC("hint");
  // Earlier writers gave a speech track that got no frame no entry at all:
  // the sample table accepts that only without samples.
  if (!ok_ || !s.ReadU32(entryCount) || (entryCount == 0 && !soun)) {
    Fail(kCode);
    return;
  }
  // Systems handlers take mp4s entries as MPEG entries; their other entry types fall to the
  // header-only branch.
  const bool systems = handler == FourCC("odsm") || handler == FourCC("sdsm") || handler == FourCC("mjsm") ||
                       handler == FourCC("m7sm") || handler == FourCC("ipsm") || handler == FourCC("crsm") ||
                       handler == FourCC("ocsm");
  // Each entry takes at least a header's bytes or fails, so a large count
  // ends at the atom's end.
  for (uint32_t i = 0; i < entryCount; ++i) {
    const uint32_t type = s.PeekAtomType(end_);
    // Entries of any other handler are not interpreted: the first one is skipped and the loop ends
    // with no entries kept.
    if (!soun && !vide && !hint && !systems) {
      if (SkipBySize(s, end_) != 0) Fail(kCode);
      break;
    }
    Mp4SampleEntry* entry = nullptr;
    if ((soun && type == FourCC("samr")) || (vide && type == FourCC("s263"))) {
      // Played with its configuration box; without one it is only noted,
      // and the track is named as untaken.
      const uint64_t at = s.tell();
      entry = BuildAtom<Mp4ThreeGppSampleEntry>(s, end_);
      if (!entry || !entry->ok()) {
        delete entry;
        entry = nullptr;
        if (!s.Seek(at) || SkipBySize(s, end_) != 0) {
          Fail(kCode);
          return;
        }
        (soun ? hasAmrEntry : hasH263Entry) = true;
        // A noted entry is not stored, so entries can hold fewer items than entryCount.
        // ObjectTypeIndication then gives 0xFF for the whole table.
        continue;
      }
    } else if ((soun && type == FourCC("mp4a")) || (vide && type == FourCC("mp4v")) ||
               (systems && type == FourCC("mp4s"))) {
      entry = BuildAtom<Mp4MpegSampleEntry>(s, end_);
    } else if (hint) {
      entry = BuildAtom<Mp4HintSampleEntry>(s, end_);
    } else {
      // Another entry type: kept by its header only and skipped.
      const uint64_t at = s.tell();
      // Only the header is built, so the stream is then moved to the entry's declared end by hand.
      entry = BuildAtom<Mp4SampleEntry>(s, end_, false);
      if (entry && entry->ok() && !s.Seek(at + entry->size())) {
        delete entry;
        Fail(kCode);
        return;
      }
    }
    if (!entry || !entry->ok()) {
      Fail(entry ? entry->error() : READ_SAMPLE_ENTRY_FAILED);
      delete entry;
      return;
    }
    // Adopt takes the entry; a refusal fails the whole description.
    if (!entries.Adopt(entry)) {
      Fail(kCode);
      return;
    }
  }
  // Every earlier failure returns with ok_ false, so Finish runs only after a complete walk.
  if (ok_) Finish(s, kCode);
}

// ---- tables ---------------------------------------------------------------

namespace {

// count entries of entryBytes each must fit in what is left of the atom.
bool Fits(const Mp4Stream& s, uint64_t end, uint32_t count, uint32_t entryBytes) {
  // The product is taken in 64 bits, so even 0xFFFFFFFF entries of 12 bytes cannot wrap. A stream
  // already past end fails before the subtraction.
  return s.tell() <= end && uint64_t(count) * entryBytes <= end - s.tell();
}

// Sizes the vector to n first; a short read stops the loop and returns false.
bool ReadWords(Mp4Stream& s, std::vector<uint32_t>& out, uint32_t n) {
  out.resize(n);
  for (auto& v : out)
    if (!s.ReadU32(v)) return false;
  return true;
}

}  // namespace

Mp4TimeToSampleAtom::Mp4TimeToSampleAtom(Mp4Stream& s, uint64_t limit) : Mp4FullAtom(s, limit) {
  constexpr int32_t kCode = READ_TIME_TO_SAMPLE_ATOM_FAILED;
  uint32_t n;
  if (!ok_ || !s.ReadU32(n) || !Fits(s, end_, n, 8)) {
    Fail(kCode);
    return;
  }
  counts.resize(n);
  deltas.resize(n);
  // firstSample and startTime have one more slot than there are runs: entry i holds the samples
  // and time before run i, and the last entry holds the totals. Runs (3 samples, delta 10) and (2,
  // 20) give firstSample 0,3,5 and startTime 0,30,70.
  firstSample.resize(n + 1);
  startTime.resize(n + 1);
  for (uint32_t i = 0; i < n; ++i) {
    if (!s.ReadU32(counts[i]) || !s.ReadU32(deltas[i])) {
      Fail(kCode);
      return;
    }
    firstSample[i + 1] = firstSample[i] + counts[i];
    // The 64-bit product keeps count times delta from wrapping.
    startTime[i + 1] = startTime[i] + uint64_t(counts[i]) * deltas[i];
  }
  Finish(s, kCode);
}

Mp4SampleSizeAtom::Mp4SampleSizeAtom(Mp4Stream& s, uint64_t limit) : Mp4FullAtom(s, limit) {
  constexpr int32_t kCode = READ_SAMPLE_SIZE_ATOM_FAILED;
  if (!ok_ || !s.ReadU32(defaultSize) || !s.ReadU32(sampleCount)) {
    Fail(kCode);
    return;
  }
  // A nonzero default size means no table follows and every sample has that size. largest is 0 for
  // an empty track.
  if (defaultSize != 0) {
    largest = sampleCount ? defaultSize : 0;
    Finish(s, kCode);
    return;
  }
  if (!Fits(s, end_, sampleCount, 4) || !ReadWords(s, sizes, sampleCount)) {
    Fail(kCode);
    return;
  }
  // sizesBefore[i] is the byte total of the samples before i: sizes 100 and 50 give 0, 100, 150.
  sizesBefore.resize(sizes.size() + 1);
  for (size_t i = 0; i < sizes.size(); ++i) {
    sizesBefore[i + 1] = sizesBefore[i] + sizes[i];
    largest = std::max(largest, sizes[i]);
  }
  Finish(s, kCode);
}

Mp4SampleToChunkAtom::Mp4SampleToChunkAtom(Mp4Stream& s, uint64_t limit) : Mp4FullAtom(s, limit) {
  constexpr int32_t kCode = READ_SAMPLE_TO_CHUNK_ATOM_FAILED;
  uint32_t n;
  if (!ok_ || !s.ReadU32(n) || !Fits(s, end_, n, 12)) {
    Fail(kCode);
    return;
  }
  firstChunk.resize(n);
  samplesPerChunk.resize(n);
  descriptionIndex.resize(n);
  uint32_t base = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t first;
    if (!s.ReadU32(first) || !s.ReadU32(samplesPerChunk[i]) || !s.ReadU32(descriptionIndex[i])) {
      Fail(kCode);
      return;
    }
    // Chunk numbers are rebased so the first run starts at chunk 0: firsts 1 and 3 become 0 and 2.
    // Two runs with equal firsts pass, and the earlier one then covers no chunk.
    if (i == 0) base = first;
    // Chunks without samples and runs going backwards would make every
    // lookup after them meaningless: refused at open.
    if (first < base || samplesPerChunk[i] == 0 || (i > 0 && first - base < firstChunk[i - 1])) {
      Fail(kCode);
      return;
    }
    firstChunk[i] = first - base;
  }
  Finish(s, kCode);
}

Mp4ChunkOffsetAtom::Mp4ChunkOffsetAtom(Mp4Stream& s, uint64_t limit) : Mp4FullAtom(s, limit) {
  uint32_t n;
  if (!ok_ || !s.ReadU32(n) || !Fits(s, end_, n, 4) || !ReadWords(s, offsets, n)) {
    Fail(READ_CHUNK_OFFSET_ATOM_FAILED);
    return;
  }
  Finish(s, READ_CHUNK_OFFSET_ATOM_FAILED);
}

Mp4SyncSampleAtom::Mp4SyncSampleAtom(Mp4Stream& s, uint64_t limit) : Mp4FullAtom(s, limit) {
  constexpr int32_t kCode = READ_SYNC_SAMPLE_ATOM_FAILED;
  uint32_t n;
  // n is also bounded because Reserve and the container's count take int32_t. Space is reserved
  // once before appending.
  if (!ok_ || !s.ReadU32(n) || !Fits(s, end_, n, 4) || n > INT32_MAX / 4 || !samples.Reserve(int32_t(n))) {
    Fail(kCode);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t v;
    if (!s.ReadU32(v) || !samples.Append(v)) {
      Fail(kCode);
      return;
    }
  }
  Finish(s, kCode);
}

// ---- the sample table -----------------------------------------------------

Mp4SampleTable::Mp4SampleTable(Mp4Stream& s, uint64_t limit, uint32_t handler, SharedWideString* path)
    : Mp4Atom(s, limit), handlerType(handler), path_(path ? path->AddRef() : nullptr) {
  // Children may come in any order; the required ones are checked after the walk.
  if (!ok_) {
    Fail(READ_SAMPLE_TABLE_ATOM_FAILED);
    return;
  }
  while (s.tell() < end_) {
    const uint32_t type = s.PeekAtomType(end_);
    int32_t code = 0;
    bool built = true;
    switch (type) {
      case FourCC("stts"): built = BuildInto(stts, code, READ_TIME_TO_SAMPLE_ATOM_FAILED, s, end_); break;
      case FourCC("stsz"): built = BuildInto(stsz, code, READ_SAMPLE_SIZE_ATOM_FAILED, s, end_); break;
      case FourCC("stsc"): built = BuildInto(stsc, code, READ_SAMPLE_TO_CHUNK_ATOM_FAILED, s, end_); break;
      case FourCC("stco"): built = BuildInto(stco, code, READ_CHUNK_OFFSET_ATOM_FAILED, s, end_); break;
      case FourCC("stss"): built = BuildInto(stss, code, READ_SYNC_SAMPLE_ATOM_FAILED, s, end_); break;
      case FourCC("stsd"):
        built = BuildInto(stsd, code, READ_SAMPLE_DESCRIPTION_ATOM_FAILED, s, end_, handler);
        break;
      case FourCC("ctts"):
        // Composition offsets are not read; the atom is only skipped.
        built = SkipBySize(s, end_) == 0;
        code = READ_SAMPLE_TABLE_ATOM_FAILED;
        break;
      case FourCC("udta"):
        built = SkipBySize(s, end_) == 0;
        code = READ_USER_DATA_ATOM_FAILED;
        break;
      default:
        // Children of other types are passed over inside the table.
        built = SkipBySize(s, end_) == 0;
        code = READ_SAMPLE_TABLE_ATOM_FAILED;
        break;
    }
    if (!built) {
      Fail(code);
      return;
    }
  }
  // stss is optional; without it, Seek treats every sample as a sync sample.
  if (!stts || !stsd || !stsz || !stsc || !stco || !BuildChunkIndex()) {
    Fail(READ_SAMPLE_TABLE_ATOM_FAILED);
    return;
  }
  // This pairs with the sample description allowing zero entries for sound: such a track is
  // accepted only if it has no samples.
  if (stsd->entryCount == 0 && stsz->sampleCount != 0) {
    Fail(READ_SAMPLE_DESCRIPTION_ATOM_FAILED);
    return;
  }
  Finish(s, READ_SAMPLE_TABLE_ATOM_FAILED);
}

Mp4SampleTable::~Mp4SampleTable() {
  // Closes the media file that OpenMedia opened on first use.
  if (media_) std::fclose(media_);
  ReleaseText(path_);
  delete stts;
  delete stsd;
  delete stsz;
  delete stsc;
  delete stco;
  delete stss;
}

// Expands the stsc runs into one record per stco chunk: first sample, sample count and description
// index. Runs (chunk 0, 4 samples) and (chunk 2, 3 samples) over 5 chunks give first samples 0, 4,
// 8, 11, 14.
bool Mp4SampleTable::BuildChunkIndex() {
  const size_t chunks = stco->offsets.size();
  chunkFirstSample_.assign(chunks, 0);
  chunkSamples_.assign(chunks, 0);
  chunkDescription_.assign(chunks, 0);
  uint64_t sample = 0;
  const size_t runs = stsc->firstChunk.size();
  // Without runs no chunk has samples; there is nothing to find.
  if (runs == 0) {
    chunkFirstSample_.clear();
    chunkSamples_.clear();
    chunkDescription_.clear();
    return true;
  }
  for (size_t e = 0; e < runs; ++e) {
    const uint64_t from = stsc->firstChunk[e];
    // A run covers chunks up to the next run's first chunk, or to the last chunk. Capping at the
    // stco count ignores stsc chunk numbers that stco does not have.
    const uint64_t to = std::min<uint64_t>(e + 1 < runs ? stsc->firstChunk[e + 1] : chunks, chunks);
    for (uint64_t c = from; c < to; ++c) {
      chunkFirstSample_[c] = sample;
      chunkSamples_[c] = stsc->samplesPerChunk[e];
      chunkDescription_[c] = stsc->descriptionIndex[e];
      sample += stsc->samplesPerChunk[e];
    }
  }
  return true;
}

bool Mp4SampleTable::ChunkOf(uint64_t n, ChunkRef& out) const {
  // Every chunk holds at least one sample (runs cover all chunks and empty
  // runs are refused), so the index is strictly increasing.
  auto it = std::upper_bound(chunkFirstSample_.begin(), chunkFirstSample_.end(), n);
  // begin means no chunk starts at or before n, as with an empty index.
  if (it == chunkFirstSample_.begin()) return false;
  // The chunk before the upper bound is the candidate. With the five chunks above, n = 9 gives
  // chunk 2 (first sample 8, 3 samples).
  const size_t c = static_cast<size_t>(it - chunkFirstSample_.begin()) - 1;
  // n lies past the candidate's samples, which happens only beyond the last chunk.
  if (n >= chunkFirstSample_[c] + chunkSamples_[c]) return false;
  out = {static_cast<uint32_t>(c), chunkFirstSample_[c], chunkSamples_[c], chunkDescription_[c]};
  return true;
}

// The bytes of the chunk's samples before n, which is n's offset inside the chunk: default size
// 200, n = 10 and a chunk starting at sample 8 give 400.
uint64_t Mp4SampleTable::BytesBefore(uint64_t n, uint64_t chunkFirst) const {
  if (stsz->defaultSize) return (n - chunkFirst) * stsz->defaultSize;
  return stsz->sizesBefore[n] - stsz->sizesBefore[chunkFirst];
}

// Gives -1 without stsz or for an index past the sample count.
int64_t Mp4SampleTable::SampleSize(uint64_t n) const {
  if (!stsz) return -1;
  if (stsz->defaultSize) return n < stsz->sampleCount ? int64_t(stsz->defaultSize) : -1;
  return n < stsz->sizes.size() ? int64_t(stsz->sizes[n]) : -1;
}

// n equal to the sample total gives the end time, so the last sample still has a duration. With
// the runs above, n = 4 falls in run 1 and gives 30 + 1 * 20 = 50.
int64_t Mp4SampleTable::SampleTime(uint64_t n) const {
  if (!stts) return -1;
  const auto& first = stts->firstSample;
  const size_t runs = stts->counts.size();
  if (n > first[runs]) return -1;
  if (n == first[runs]) return static_cast<int64_t>(stts->startTime[runs]);
  const size_t r = static_cast<size_t>(std::upper_bound(first.begin(), first.end(), n) - first.begin()) - 1;
  return static_cast<int64_t>(stts->startTime[r] + (n - first[r]) * stts->deltas[r]);
}

int64_t Mp4SampleTable::SampleAtTime(uint64_t t) const {
  if (!stts || stts->counts.empty()) return -1;
  const auto& start = stts->startTime;
  const size_t runs = stts->counts.size();
  // At or after the end, video answers the sample count (one past the last sample) and other
  // tracks answer -1.
  if (t >= start[runs]) return handlerType == FourCC("vide") ? static_cast<int64_t>(stts->firstSample[runs]) : -1;
  // With startTime 0,30,70, t = 45 falls in run 1: 3 + (45 - 30) / 20 = 3, the sample covering t.
  const size_t r = static_cast<size_t>(std::upper_bound(start.begin(), start.end(), t) - start.begin()) - 1;
  // t < start[runs] makes run r one of positive length that holds t.
  return static_cast<int64_t>(stts->firstSample[r] + (t - start[r]) / stts->deltas[r]);
}

// Shifts times so mediaStart shows at startOffset. A sample before mediaStart, or one out of range
// (time -1), shows at startOffset.
uint64_t Mp4SampleTable::PresentedTime(uint64_t n) const {
  const int64_t t = SampleTime(n);
  return startOffset + (t > int64_t(mediaStart) ? uint64_t(t) - mediaStart : 0);
}

uint32_t Mp4SampleTable::TimeAt(uint64_t n) const {
  return static_cast<uint32_t>(std::min<uint64_t>(PresentedTime(n), UINT32_MAX));
}

// Gives 0 when n is past the end or its delta is 0.
uint32_t Mp4SampleTable::DurationOf(uint64_t n) const {
  const int64_t from = SampleTime(n), to = SampleTime(n + 1);
  return from >= 0 && to > from ? static_cast<uint32_t>(std::min<int64_t>(to - from, UINT32_MAX)) : 0;
}

// For a non-video track, a start time t > 0 that falls inside the track makes the sample at t the
// first one read, and its time the zero of presented times. Video and t = 0 keep sample 0. Either
// way, the cursor is reset to the first sample.
void Mp4SampleTable::SetMediaStart(uint64_t t) {
  firstSample = 0;
  mediaStart = 0;
  const int64_t s = t > 0 && handlerType != FourCC("vide") ? SampleAtTime(t) : -1;
  if (s >= 0 && s < int64_t(SampleCount())) {
    firstSample = static_cast<uint32_t>(s);
    mediaStart = static_cast<uint64_t>(SampleTime(firstSample));
  }
  Reset();
}

// Opened once and kept; without a path nothing can be read.
bool Mp4SampleTable::OpenMedia() {
  if (media_) return true;
  if (!path_) return false;
  media_ = platform::openFile(path_->view(), "rb");
  return media_ != nullptr;
}

namespace {

// Uses the platform's 64-bit-capable seek and treats a short read as failure.
bool ReadAt(std::FILE* f, uint64_t pos, uint8_t* out, uint32_t n) {
#ifdef _WIN32
  if (_fseeki64(f, static_cast<int64_t>(pos), SEEK_SET) != 0) return false;
#else
  if (fseeko(f, static_cast<off_t>(pos), SEEK_SET) != 0) return false;
#endif
  return std::fread(out, 1, n, f) == n;
}

// stsc description indices are 1-based; 0 is also mapped to 0.
uint32_t DescriptionOf(uint32_t index) { return index ? index - 1 : 0; }

}  // namespace

// Returns the sample size on success. It returns 0 at the end or when a table lookup fails, and -1
// on open or read errors or a size too large to negate into int32_t. When the buffer is too small
// it returns minus the size and keeps position, so the call can be repeated with a buffer at least
// that large: a 5000-byte sample with capacity 4096 returns -5000.
int32_t Mp4SampleTable::ReadNextSample(uint8_t* buffer, uint32_t capacity, uint32_t* descriptionIndex) {
  if (!stsz || !stts || !stsc || !stco) return 0;
  const uint32_t n = position;
  // The time is computed, not accumulated, so a retry after a too-small
  // buffer gives the same time.
  currentTime = TimeAt(n);
  // currentTime is set even at the end, where the time at position is the track's end time.
  if (n >= stsz->sampleCount) return 0;
  const int64_t size = SampleSize(n);
  if (size < 0) return 0;
  if (size > INT32_MAX) return -1;
  if (capacity < size) return -static_cast<int32_t>(size);
  ChunkRef chunk;
  if (!ChunkOf(n, chunk)) return 0;
  currentDescription = DescriptionOf(chunk.description);
  if (descriptionIndex) *descriptionIndex = currentDescription;
  if (!OpenMedia()) return -1;
  const uint64_t at = uint64_t(stco->offsets[chunk.chunk]) + BytesBefore(n, chunk.first);
  // A zero-size sample is consumed without a read and also returns 0.
  if (size > 0 && !ReadAt(media_, at, buffer, static_cast<uint32_t>(size))) return -1;
  position = n + 1;
  return static_cast<int32_t>(size);
}

// Fills up to kMaxSlots slots with size, time and duration, and packs the sample bytes back to
// back across the caller's buffers. Work proceeds chunk by chunk, because a chunk's samples are
// contiguous in the file and need only one read per buffer they land in.
int32_t Mp4SampleTable::ReadSamples(uint32_t& count, SampleRequest& r) {
  if (!stsz || !stts || !stsc || !stco) return -1;
  if (position >= stsz->sampleCount) {
    count = 0;
    return END_OF_TRACK;
  }
  uint32_t wanted = std::min(count, SampleRequest::kMaxSlots);
  const uint32_t bufferCount = std::min(r.bufferCount, SampleRequest::kMaxBuffers);
  // buf and fill carry over between chunks, so the next chunk's bytes continue where the last
  // chunk's stopped.
  uint32_t done = 0, buf = 0, fill = 0;
  int32_t result = EVERYTHING_FINE;
  while (wanted > 0) {
    ChunkRef chunk;
    if (!ChunkOf(position, chunk)) {
      result = INVALID_CHUNK_OFFSET;
      break;
    }
    const uint32_t left = static_cast<uint32_t>(chunk.first + chunk.samples - position);
    // m also stops at stsz's count, so no size is looked up past the sample-size table.
    const uint32_t m = std::min({left, wanted, stsz->sampleCount - position});
    uint64_t total = 0;
    for (uint32_t j = 0; j < m; ++j) {
      const int64_t size = SampleSize(position + j);
      if (size < 0) {
        result = INVALID_SAMPLE_SIZE;
        break;
      }
      r.slots[done + j].size = static_cast<uint32_t>(size);
      r.slots[done + j].timeStamp = TimeAt(position + j);
      r.slots[done + j].duration = DurationOf(position + j);
      total += static_cast<uint64_t>(size);
    }
    if (result != EVERYTHING_FINE) break;
    if (!OpenMedia()) {
      result = FILE_OPEN_FAILED;
      break;
    }
    uint64_t at = uint64_t(stco->offsets[chunk.chunk]) + BytesBefore(position, chunk.first);
    // Bytes spill into the next buffer when one fills. With two 1000-byte buffers, a 1500-byte run
    // puts 1000 bytes in the first and 500 in the second, and the next run continues at offset
    // 500.
    while (total > 0) {
      if (buf >= bufferCount) {
        result = INSUFFICIENT_BUFFER_SIZE;
        break;
      }
      SampleRequest::Buffer& b = r.buffers[buf];
      // A buffer of capacity 0 takes nothing and is passed over by the check below.
      const uint32_t room = b.capacity > fill ? b.capacity - fill : 0;
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(room, total));
      if (n > 0 && (!b.data || !ReadAt(media_, at, b.data + fill, n))) {
        result = READ_FAILED;
        break;
      }
      at += n;
      total -= n;
      fill += n;
      if (fill >= b.capacity) {
        ++buf;
        fill = 0;
      }
    }
    if (result != EVERYTHING_FINE) break;
    position += m;
    done += m;
    wanted -= m;
    // Reaching the last sample ends the call with END_OF_TRACK while still counting the samples
    // just read.
    if (position >= stsz->sampleCount) {
      result = END_OF_TRACK;
      break;
    }
  }
  if (result == EVERYTHING_FINE || result == END_OF_TRACK) {
    // currentTime becomes the time of the last sample handed out.
    if (done > 0) currentTime = r.slots[done - 1].timeStamp;
    count = done;
    return result;
  }
  // A run that could not be read leaves the position before it.
  currentTime = position ? TimeAt(position - 1) : currentTime;
  count = 0;
  return result;
}

// Describes the next samples as ReadSamples would, plus each one's 0-based description index,
// without moving position or touching the file. At the end of the track, count becomes the number
// described and END_OF_TRACK is returned.
int32_t Mp4SampleTable::PeekSamples(uint32_t& count, SampleRequest& r) const {
  if (!stsz || !stts || !stsc || !stco) return READ_FAILED;
  const uint32_t wanted = std::min(count, SampleRequest::kMaxSlots);
  for (uint32_t j = 0; j < wanted; ++j) {
    const uint64_t n = uint64_t(position) + j;
    if (n >= stsz->sampleCount) {
      count = j;
      return END_OF_TRACK;
    }
    const int64_t size = SampleSize(n);
    if (size < 0) return INVALID_SAMPLE_SIZE;
    ChunkRef chunk;
    if (!ChunkOf(n, chunk)) return READ_FAILED;
    r.slots[j].size = static_cast<uint32_t>(size);
    r.slots[j].timeStamp = TimeAt(n);
    r.slots[j].duration = DurationOf(n);
    r.slots[j].descriptionIndex = DescriptionOf(chunk.description);
  }
  count = wanted;
  return EVERYTHING_FINE;
}

// t is in the track's media units on the presented time line, as SeekTracks passes it. Returns the
// presented time where reading resumes and leaves currentTime at the sample before that point.
uint32_t Mp4SampleTable::Seek(uint32_t t, bool flag) {
  // Times up to startOffset go to the first sample to read.
  if (t <= startOffset) {
    position = firstSample;
    return startOffset;
  }
  const uint32_t count = SampleCount();
  // Converts the presented time back to the media time line: undo startOffset and add mediaStart.
  const int64_t s = SampleAtTime(t - startOffset + mediaStart);
  // Past the end, the cursor goes to the end and the end time is returned.
  if (s < 0) {
    position = count;
    currentTime = TimeAt(count);
    return currentTime;
  }
  uint64_t p = static_cast<uint64_t>(s);
  if (handlerType == FourCC("vide")) {
    // flag true takes the sample after the one at t.
    if (flag) {
      p = p + 1;
    } else {
      // The sync sample at or before s; none goes back to the first sample.
      // Without a sync table every sample is one (ffmpeg leaves it out of a
      // track of intra pictures only): such a seek went back to the start.
      int64_t best = stss ? -1 : int64_t(std::min<uint64_t>(p, count ? count - 1 : 0));
      // stss holds 1-based numbers, and the largest at or before p wins: entries 1, 31, 61 with p
      // = 45 give sample 30. Without stss, best starts at p itself, capped at the last sample.
      if (stss)
        for (uint32_t v : stss->samples)
          if (v >= 1 && v - 1 <= p && int64_t(v) - 1 > best) best = int64_t(v) - 1;
      // With no sync sample at or before p, reading restarts at sample 0, not at firstSample.
      if (best < 0) {
        position = 0;
        return startOffset;
      }
      p = static_cast<uint64_t>(best);
    }
  } else if (flag && SampleTime(p) >= 0 && PresentedTime(p) < t && p + 1 < count) {
    // For other tracks, flag true steps forward when the found sample starts before t, unless it
    // is the last. With no offsets and deltas of 1024, t = 3000 finds sample 2 at 2048 and moves
    // to sample 3 at 3072.
    p = p + 1;
  }
  // For video, SampleAtTime can give the sample count and flag true adds one, so p is capped at
  // the count.
  if (p > count) p = count;
  position = static_cast<uint32_t>(p);
  if (position > 0) currentTime = TimeAt(position - 1);
  return TimeAt(position);
}

// Rewinds to firstSample as SetMediaStart left it; currentTime restarts at 0.
void Mp4SampleTable::Reset() {
  position = firstSample;
  currentTime = 0;
}

const Mp4SampleEntry* Mp4SampleTable::Entry(uint32_t i) const {
  if (!stsd || i >= static_cast<uint32_t>(stsd->entries.count())) return nullptr;
  return stsd->entries[static_cast<int32_t>(i)];
}

// 0xFF marks a 3GPP entry that was only noted, or a handler other than sound and video. Otherwise
// it returns entry 0's value, which is -1 without a decoder config and 0 when there is no entry.
int32_t Mp4SampleTable::ObjectTypeIndication() const {
  if (!stsd) return 0;
  if (stsd->hasAmrEntry || stsd->hasH263Entry ||
      (handlerType != FourCC("soun") && handlerType != FourCC("vide")))
    return 0xFF;
  const Mp4SampleEntry* e = Entry(0);
  return e ? e->ObjectTypeIndication() : 0;
}

uint32_t Mp4SampleTable::MaxBufferSize() const {
  if (!stsd || (handlerType != FourCC("soun") && handlerType != FourCC("vide"))) return 0;
  if (handlerType == FourCC("vide") && (stsd->hasH263Entry || ObjectTypeIndication() == 0xC0)) return 0;
  uint32_t best = 0;
  for (const Mp4SampleEntry* e : stsd->entries)
    if (const DecoderConfigDescriptor* dc = e->DecoderConfig()) best = std::max(best, dc->bufferSize);
  return best;
}

// AMR sound only: the largest byte count AmrIf2Converter gives for the mode in the low four bits
// of each entry's decoder info.
uint32_t Mp4SampleTable::LargestDecoderFrame() const {
  if (!stsd || handlerType != FourCC("soun") || ObjectTypeIndication() != 0xD0) return 0;
  uint32_t best = 0;
  for (const Mp4SampleEntry* e : stsd->entries)
    if (const DecoderSpecificInfo* dsi = e->Dsi()) best = std::max(best, AmrIf2Converter::If2Bytes(dsi->mode & 0x0F));
  return best;
}

// Taken from entry 0 only.
uint32_t Mp4SampleTable::AverageBitrate() const {
  const Mp4SampleEntry* e = Entry(0);
  const DecoderConfigDescriptor* dc = e ? e->DecoderConfig() : nullptr;
  return dc ? dc->averageBitrate : 0;
}

// Only sound and video tracks expose decoder info.
const DecoderSpecificInfo* Mp4SampleTable::DecoderInfo(uint32_t i) const {
  if (handlerType != FourCC("soun") && handlerType != FourCC("vide")) return nullptr;
  const Mp4SampleEntry* e = Entry(i);
  return e ? e->Dsi() : nullptr;
}

}  // namespace reader
