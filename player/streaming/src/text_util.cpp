/*
 * Scans and parses text held in [start, end) ranges, converts between UTF-16 and UTF-8, and wraps
 * C stdio with wide file positions. Each range scanner returns the pointer where its loop stopped,
 * or end, so callers chain them: CopyToken and ParseRtpmapHead skip blanks, find where the token
 * stops, then work on the span between. The functions ending in Text measure a NUL-terminated
 * string and pass on to their range forms. Both converters report failure as a count of 0.
 */
#include "streaming/text_util.h"

#include <cstdlib>
#include <string>

#include "platform/os.h"

namespace streaming {

// A null start gives null, so a null passed down a chain stays null; otherwise the result lies in
// [start, end].
const char* SkipBlanks(const char* start, const char* end) {
  if (!start) return nullptr;
  while (start < end && IsBlank(*start)) ++start;
  return start;
}

const char* SkipWhiteSpace(const char* start, const char* end) {
  if (!start) return nullptr;
  while (start < end && IsWhiteSpace(*start)) ++start;
  return start;
}

const char* FindTokenEnd(const char* start, const char* end) {
  if (!start) return nullptr;
  while (start < end && !IsWhiteSpace(*start)) ++start;
  return start;
}

const char* FindLineEnd(const char* start, const char* end) {
  if (!start) return nullptr;
  while (start < end && *start != '\r' && *start != '\n') ++start;
  return start;
}

const char* SkipBlanksText(const char* text) {
  if (!text) return nullptr;
  while (IsBlank(*text)) ++text;
  return text;
}

namespace {
int digitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Parses exactly length characters, with no sign, prefix or blanks allowed. Base 'x' selects
// hexadecimal and any other value decimal. value is zeroed first and stays 0 on every failure;
// length 0 succeeds with 0.
bool ParseUnsigned(const char* text, int base, uint32_t length, uint32_t& value) {
  const bool hex = base == 'x';
  const uint64_t radix = hex ? 16 : 10;
  uint64_t v = 0;
  value = 0;
  for (uint32_t i = 0; i < length; ++i) {
    int d = digitValue(text[i], hex);
    if (d < 0) return false;
    // Checked in 64 bits: a wrap need not make the value smaller.
    v = v * radix + uint64_t(d);
    // Each step starts from at most 0xFFFFFFFF, so v * 16 + 15 fits in 64 bits. "4294967295" gives
    // 0xFFFFFFFF, while "4294967296" fails on its last digit.
    if (v > 0xFFFFFFFFu) return false;
  }
  value = uint32_t(v);
  return true;
}

bool ParseUnsignedText(const char* text, int base, uint32_t& value) {
  uint32_t n = 0;
  while (text[n]) ++n;
  return ParseUnsigned(text, base, n, value);
}

// Takes the longest run of digits and returns the pointer after it, or null if there is no digit
// or the run overflows. From "42ms" it stores 42 and returns a pointer to 'm'.
const char* ReadDecimal(const char* text, const char* end, uint32_t& value) {
  const char* p = text;
  while (p < end && *p >= '0' && *p <= '9') ++p;
  if (p == text || !ParseUnsigned(text, 'd', uint32_t(p - text), value)) return nullptr;
  return p;
}

// Returns the full token length even when the copy is cut short, so callers can detect truncation.
// For token "abcdef" with size 4, out gets "abc" and the result is 6. With size 0 nothing is
// written.
uint32_t CopyToken(const char* start, const char* end, char* out, uint32_t size) {
  const char* t = SkipBlanks(start, end);
  const char* e = FindTokenEnd(t, end);
  auto length = uint32_t(e - t);
  if (size == 0) return length;
  uint32_t n = length < size ? length : size - 1;
  for (uint32_t i = 0; i < n; ++i) out[i] = t[i];
  out[n] = 0;
  return length;
}

uint32_t CopyTokenText(const char* text, char* out, uint32_t size) {
  const char* end = text;
  while (*end) ++end;
  return CopyToken(text, end, out, size);
}

// Matches "a=rtpmap:", reads the payload type as decimal, then points name into the input. From
// "a=rtpmap:96 H264/90000" it gives payload type 96, "H264" and length 4. A name that runs to end,
// with no blank or '/' after it, fails.
bool ParseRtpmapHead(const char* start, const char* end, uint32_t& payloadType,
                     const char*& name, uint32_t& nameLength) {
  static const char kHead[] = "a=rtpmap:";
  if (end - start < 9) return false;
  for (int i = 0; i < 9; ++i) {
    if (start[i] != kHead[i]) return false;
  }
  const char* p = start + 9;
  const char* e = FindTokenEnd(p, end);
  if (e == p || !ParseUnsigned(p, 'd', uint32_t(e - p), payloadType)) return false;
  p = SkipBlanks(e, end);
  const char* n = p;
  while (n < end && !IsBlank(*n) && *n != '/') ++n;
  if (n == end || n == p) return false;
  name = p;
  nameLength = uint32_t(n - p);
  return true;
}

// Only mode_ 1 owns the list, so any other mode leaves it alone. Clearing list_ and mode_ makes a
// second call a no-op.
void StringListHolder::Release() {
  if (mode_ != 1 || !list_) return;
  for (uint32_t i = 0; i < list_->count; ++i) std::free(list_->texts[i]);
  for (uint32_t i = 0; i < list_->count2; ++i) std::free(list_->texts2[i]);
  std::free(list_->texts);
  std::free(list_->texts2);
  list_->count = list_->count2 = 0;
  std::free(list_);
  list_ = nullptr;
  mode_ = 0;
}

// Returns the bytes written without the NUL, or 0 on an unpaired surrogate or a full buffer. An
// empty source also gives 0.
uint32_t Utf16ToUtf8(const char16_t* source, uint32_t units, char* out, uint32_t size) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < units; ++i) {
    uint32_t c = source[i];
    uint32_t need;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= units || source[i + 1] < 0xDC00 || source[i + 1] > 0xDFFF) return 0;
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (source[i + 1] - 0xDC00u);
      ++i;
      need = 4;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return 0;  // a lone low surrogate
    } else {
      need = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    }
    // The + 1 keeps room for the terminator after every character.
    if (n + need + 1 > size) return 0;
    switch (need) {
      case 1:
        out[n++] = char(c);
        break;
      case 2:
        out[n++] = char(0xC0 | (c >> 6));
        out[n++] = char(0x80 | (c & 0x3F));
        break;
      case 3:
        out[n++] = char(0xE0 | (c >> 12));
        out[n++] = char(0x80 | ((c >> 6) & 0x3F));
        out[n++] = char(0x80 | (c & 0x3F));
        break;
      default:
        out[n++] = char(0xF0 | (c >> 18));
        out[n++] = char(0x80 | ((c >> 12) & 0x3F));
        out[n++] = char(0x80 | ((c >> 6) & 0x3F));
        out[n++] = char(0x80 | (c & 0x3F));
        break;
    }
  }
  if (n + 1 > size) return 0;
  out[n] = 0;
  return n;
}

// Returns the units written without the NUL, or 0 on a cut or malformed sequence, a four-byte
// value outside 0x10000–0x10FFFF, or no room.
uint32_t Utf8ToUtf16(const char* source, uint32_t bytes, char16_t* out, uint32_t sizeInUnits) {
  auto s = reinterpret_cast<const uint8_t*>(source);
  auto cont = [&](uint32_t at) { return (s[at] & 0xC0) == 0x80; };
  uint32_t n = 0;
  for (uint32_t i = 0; i < bytes;) {
    uint8_t b = s[i];
    uint32_t c;
    if (b >= 0xF0) {
      if (i + 3 >= bytes || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
      c = (uint32_t(b & 0x07) << 18) | (uint32_t(s[i + 1] & 0x3F) << 12) |
          (uint32_t(s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      if (c < 0x10000 || c > 0x10FFFF) return 0;
      // Two units plus the terminator must fit.
      if (n + 3 > sizeInUnits) return 0;
      c -= 0x10000;
      out[n++] = char16_t(0xD800 + (c >> 10));
      out[n++] = char16_t(0xDC00 + (c & 0x3FF));
      i += 4;
      continue;
    }
    if (b >= 0xE0) {
      if (i + 2 >= bytes || !cont(i + 1) || !cont(i + 2)) return 0;
      c = (uint32_t(b & 0x0F) << 12) | (uint32_t(s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      i += 3;
    } else if (b >= 0xC0) {
      if (i + 1 >= bytes || !cont(i + 1)) return 0;
      c = (uint32_t(b & 0x1F) << 6) | (s[i + 1] & 0x3F);
      i += 2;
    } else {
      // Lone bytes below 0xC0 keep their value, as texts from older peers
      // may be Latin-1.
      c = b;
      i += 1;
    }
    if (n + 2 > sizeInUnits) return 0;
    out[n++] = char16_t(c);
  }
  if (n + 1 > sizeInUnits) return 0;
  out[n] = 0;
  return n;
}

// mode is narrowed unit by unit, so any unit above 0x7F is refused.
std::FILE* OpenFileW(const char16_t* path, const char16_t* mode) {
  if (!path || !mode) return nullptr;
  std::string m;
  for (const char16_t* p = mode; *p; ++p) {
    if (*p > 0x7F) return nullptr;
    m.push_back(char(*p));
  }
  return platform::openFile(std::u16string_view(path), m.c_str());
}

size_t FileRead(void* buffer, size_t size, size_t count, std::FILE* f) {
  return std::fread(buffer, size, count, f);
}
size_t FileWrite(const void* buffer, size_t size, size_t count, std::FILE* f) {
  return std::fwrite(buffer, size, count, f);
}
#ifdef _WIN32
// These use 64-bit positions, which the tests drive past 4 GiB.
int FileSeek(std::FILE* f, int64_t offset, int origin) { return _fseeki64(f, offset, origin); }
int64_t FileTell(std::FILE* f) { return _ftelli64(f); }
#else
int FileSeek(std::FILE* f, int64_t offset, int origin) { return fseeko(f, off_t(offset), origin); }
int64_t FileTell(std::FILE* f) { return int64_t(ftello(f)); }
#endif
int FileClose(std::FILE* f) { return std::fclose(f); }
int FileFlush(std::FILE* f) { return std::fflush(f); }
bool FileAtEnd(std::FILE* f) { return std::feof(f) != 0; }
bool FileHasError(std::FILE* f) { return std::ferror(f) != 0; }

}  // namespace streaming
