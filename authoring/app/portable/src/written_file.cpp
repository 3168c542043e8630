/*
 * Reads an MP4 file through a caller's random-access reader. It fills a WrittenFile with the
 * file's size, the movie duration from moov/mvhd and, for the first video track found, its picture
 * count, total sample bytes and media duration. FindBox walks sibling boxes between two offsets
 * and handles 64-bit sizes and sizes that run to the container's end. ReadDuration decodes the
 * mvhd or mdhd full-box header in either version. ReadVideoTrack descends from trak through mdia,
 * hdlr, mdhd, minf and stbl down to stsz.
 */
#include "scrivel/written_file.h"

#include <cstring>

namespace scrivel {

namespace {

// Big-endian decode: bytes 00 00 01 F4 give 500.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }

// The box of type `type` among those from `begin` to `end`: its payload's
// offset and end.
bool FindBox(const FileReader& read, uint64_t begin, uint64_t end, const char* type, uint64_t* payload,
             uint64_t* payloadEnd) {
  uint64_t at = begin;
  // Each box needs at least 8 bytes for its size and type. head has room for 16 so that a 64-bit
  // size can follow the type.
  while (at + 8 <= end) {
    uint8_t head[16];
    if (!read(at, head, 8)) return false;
    uint64_t size = Be32(head), header = 8;
    // A size of 1 means the real size is the 64-bit value after the type, and the header becomes
    // 16 bytes.
    if (size == 1) {
      if (at + 16 > end || !read(at + 8, head + 8, 8)) return false;
      size = Be64(head + 8);
      header = 16;
    } else if (size == 0) {
      size = end - at;  // to the container's end
    }
    // A box smaller than its header, such as size 4, or one that runs past end is refused. Because
    // size is at least the header, at always advances by at least 8, so the walk ends.
    if (size < header || size > end - at) return false;
    if (std::memcmp(head + 4, type, 4) == 0) {
      *payload = at + header;
      *payloadEnd = at + size;
      return true;
    }
    // Skips the whole box, payload included. A size-0 box moves at to end.
    at += size;
  }
  return false;
}

// A full box's time scale and duration (versions 0 and 1: mvhd, mdhd).
bool ReadDuration(const FileReader& read, uint64_t at, uint64_t end, double* seconds) {
  uint8_t h[32];
  // The first byte is the version. Version 0 needs 20 bytes: version and flags 4, creation 4,
  // modification 4, time scale 4, duration 4.
  if (end - at < 20 || !read(at, h, 1)) return false;
  uint32_t timescale = 0;
  uint64_t duration = 0;
  // In version 1, the 4 bytes of version and flags and the two 8-byte times put the time scale at
  // 20 and a 64-bit duration at 24, 32 bytes in all.
  if (h[0] == 1) {
    // version, flags, 64-bit creation and modification times
    if (end - at < 32 || !read(at, h, 32)) return false;
    timescale = Be32(h + 20);
    duration = Be64(h + 24);
  } else {
    if (!read(at, h, 20)) return false;
    timescale = Be32(h + 12);
    duration = Be32(h + 16);
  }
  // A zero time scale would divide by zero, so it is refused. Example: time scale 1000 and
  // duration 113700 give 113.7 s.
  if (timescale == 0) return false;
  *seconds = double(duration) / timescale;
  return true;
}

// A video track's media: its duration, and its pictures and their bytes
// from the sample sizes. False for another kind of track or one that does
// not read.
bool ReadVideoTrack(const FileReader& read, uint64_t trak, uint64_t trakEnd, WrittenFile* file) {
  uint64_t mdia, mdiaEnd, hdlr, hdlrEnd, mdhd, mdhdEnd, minf, minfEnd, stbl, stblEnd, stsz, stszEnd;
  uint8_t h[12];
  // In the hdlr payload, the handler type sits at offset 8, after version/flags and a 4-byte
  // field. Only "vide" goes on.
  if (!FindBox(read, trak, trakEnd, "mdia", &mdia, &mdiaEnd) ||
      !FindBox(read, mdia, mdiaEnd, "hdlr", &hdlr, &hdlrEnd) || hdlrEnd - hdlr < 12 || !read(hdlr, h, 12) ||
      std::memcmp(h + 8, "vide", 4) != 0)
    return false;
  double seconds = 0;
  if (!FindBox(read, mdia, mdiaEnd, "mdhd", &mdhd, &mdhdEnd) || !ReadDuration(read, mdhd, mdhdEnd, &seconds) ||
      !FindBox(read, mdia, mdiaEnd, "minf", &minf, &minfEnd) ||
      !FindBox(read, minf, minfEnd, "stbl", &stbl, &stblEnd) ||
      !FindBox(read, stbl, stblEnd, "stsz", &stsz, &stszEnd) || stszEnd - stsz < 12 || !read(stsz, h, 12))
    return false;
  // The stsz payload holds version/flags, then sample_size, then sample_count. A nonzero size
  // means every sample has that size, so bytes is their product, computed in 64 bits.
  const uint32_t size = Be32(h + 4), count = Be32(h + 8);
  uint64_t bytes = uint64_t(size) * count;
  if (size == 0) {
    // With a zero size, the table after the 12-byte header must hold count 4-byte entries.
    if ((stszEnd - stsz - 12) / 4 < count) return false;
    uint8_t entries[1024];
    for (uint32_t done = 0; done < count;) {
      // Entries are read in batches of at most 256 (1024 bytes). For example, a count of 600 reads
      // 256, 256, then 88.
      const uint32_t n = count - done < 256 ? count - done : 256;
      if (!read(stsz + 12 + uint64_t(done) * 4, entries, size_t(n) * 4)) return false;
      for (uint32_t i = 0; i < n; ++i) bytes += Be32(entries + i * 4);
      done += n;
    }
  }
  // Fields are written only after every read has succeeded.
  file->pictures = count;
  file->videoBytes = bytes;
  file->videoSeconds = seconds;
  return true;
}

}  // namespace

// file is reset first, so after a failure every field except bytes keeps its default; seconds
// stays 0.
bool ReadWrittenFile(const FileReader& read, uint64_t fileBytes, WrittenFile* file) {
  *file = WrittenFile();
  file->bytes = fileBytes;
  uint64_t moov = 0, moovEnd = 0, mvhd = 0, mvhdEnd = 0;
  // moov is looked for among the top-level boxes, so it may follow mdat.
  if (!FindBox(read, 0, fileBytes, "moov", &moov, &moovEnd) || !FindBox(read, moov, moovEnd, "mvhd", &mvhd, &mvhdEnd))
    return false;
  if (!ReadDuration(read, mvhd, mvhdEnd, &file->seconds)) return false;
  // Each search resumes at the end of the previous trak. A non-video track, such as a sound track
  // placed first, makes ReadVideoTrack return false, and the search goes on. The first video track
  // ends the loop. With no video track the result is still true, with the video fields at their
  // defaults.
  for (uint64_t at = moov, trak, trakEnd; FindBox(read, at, moovEnd, "trak", &trak, &trakEnd); at = trakEnd)
    if (ReadVideoTrack(read, trak, trakEnd, file)) break;
  return true;
}

}  // namespace scrivel
