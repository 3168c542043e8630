#include "scrivel/written_file.h"

#include <cstring>

namespace scrivel {

namespace {

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }

// The box of type `type` among those from `begin` to `end`: its payload's
// offset and end.
bool FindBox(const FileReader& read, uint64_t begin, uint64_t end, const char* type, uint64_t* payload,
             uint64_t* payloadEnd) {
  uint64_t at = begin;
  while (at + 8 <= end) {
    uint8_t head[16];
    if (!read(at, head, 8)) return false;
    uint64_t size = Be32(head), header = 8;
    if (size == 1) {
      if (at + 16 > end || !read(at + 8, head + 8, 8)) return false;
      size = Be64(head + 8);
      header = 16;
    } else if (size == 0) {
      size = end - at;  // to the container's end
    }
    if (size < header || size > end - at) return false;
    if (std::memcmp(head + 4, type, 4) == 0) {
      *payload = at + header;
      *payloadEnd = at + size;
      return true;
    }
    at += size;
  }
  return false;
}

}  // namespace

bool ReadWrittenFile(const FileReader& read, uint64_t fileBytes, WrittenFile* file) {
  *file = WrittenFile();
  file->bytes = fileBytes;
  uint64_t moov = 0, moovEnd = 0, mvhd = 0, mvhdEnd = 0;
  if (!FindBox(read, 0, fileBytes, "moov", &moov, &moovEnd) || !FindBox(read, moov, moovEnd, "mvhd", &mvhd, &mvhdEnd))
    return false;
  uint8_t h[32];
  if (mvhdEnd - mvhd < 20 || !read(mvhd, h, 1)) return false;
  uint32_t timescale = 0;
  uint64_t duration = 0;
  if (h[0] == 1) {
    // version, flags, 64-bit creation and modification times
    if (mvhdEnd - mvhd < 32 || !read(mvhd, h, 32)) return false;
    timescale = Be32(h + 20);
    duration = Be64(h + 24);
  } else {
    if (!read(mvhd, h, 20)) return false;
    timescale = Be32(h + 12);
    duration = Be32(h + 16);
  }
  if (timescale == 0) return false;
  file->seconds = double(duration) / timescale;
  return true;
}

}  // namespace scrivel
