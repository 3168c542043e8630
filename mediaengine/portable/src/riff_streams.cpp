/*
 * Reads the header of a RIFF file, either WAVE or AVI, through the caller's read callback and
 * lists its sound and picture streams. RiffStreams walks the top-level chunks with
 * EachHeaderChunk. In a WAVE file it takes the first "fmt " chunk. In an AVI file it enters the
 * "hdrl" list and passes each "strl" list to ReadStreamList, stopping at "movi" or after that
 * header list. Each RiffStream keeps a video flag with its compression code, or a sound format
 * tag, channels, rate and bits. The compression test and the text builders then work on that list
 * alone, without reading the file again.
 */
#include "mediaengine/riff_streams.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mediaengine {

namespace {

// RIFF stores every size, tag and code low byte first.
uint32_t HeaderLe32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t HeaderLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
bool HeaderIs(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }
// Packs a four-character text into the same number a code read from the file gives, so codes
// compare as integers: "DIB " gives 0x20424944.
uint32_t FourCc(const char* id) { return HeaderLe32(reinterpret_cast<const uint8_t*>(id)); }

// Headers are small; a list of more chunks than this is no header.
constexpr int kMostHeaderChunks = 256;

// Calls `each(id, body, bodyBytes)` for the chunks from `at` to `end`.
template <class Each>
void EachHeaderChunk(const RiffRead& read, uint64_t at, uint64_t end, const Each& each) {
  // Each chunk is an 8-byte head (id, then a little-endian size) and a body. The walk stops at
  // `end`, at a short read, after kMostHeaderChunks chunks, or when `each` returns false.
  for (int n = 0; n < kMostHeaderChunks && at + 8 <= end; ++n) {
    uint8_t head[8];
    if (read(at, head, 8) != 8) return;
    const uint32_t size = HeaderLe32(head + 4);
    // The body length handed on is clipped to what remains before `end`, so a size that runs past
    // the file cannot push reads beyond it.
    if (!each(head, at + 8, std::min<uint64_t>(size, end - (at + 8)))) return;
    // The step uses the declared size plus one pad byte when it is odd: a 7-byte chunk at 12 moves
    // the walk to 12 + 8 + 7 + 1 = 28.
    at += 8 + uint64_t(size) + (size & 1);
  }
}

// A sound format (WAVEFORMATEX) at `body`; an extensible one is taken as
// the format its sub-format names (ffmpeg writes one above 48 kHz or two
// channels of 24 bits), whose first two bytes are the usual tag.
bool ReadSoundFormat(const RiffRead& read, uint64_t body, uint64_t bytes, RiffStream* sound) {
  // Forty bytes, so the extensible part can be read into the same buffer behind the first 16.
  uint8_t b[40] = {};
  // A body shorter than the 16-byte base format gives false, and nothing is written to `sound`.
  if (bytes < 16 || read(body, b, 16) != 16) return false;
  sound->formatTag = HeaderLe16(b);
  sound->channels = HeaderLe16(b + 2);
  sound->sampleRate = HeaderLe32(b + 4);
  sound->bitsPerSample = HeaderLe16(b + 14);
  // Tag 0xFFFE is replaced only when the body holds 40 bytes, the 24 extra bytes read, and the
  // extra-size field at offset 16 is at least 22; otherwise it stays 0xFFFE.
  if (sound->formatTag == 0xFFFE && bytes >= 40 && read(body + 16, b + 16, 24) == 24 &&
      HeaderLe16(b + 16) >= 22)
    sound->formatTag = HeaderLe16(b + 24);
  return true;
}

// An AVI stream list: its header's kind and its format.
void ReadStreamList(const RiffRead& read, uint64_t at, uint64_t end, std::vector<RiffStream>* streams) {
  // These flags come from the last "strh" seen, so a "strf" is read as a picture or sound format
  // only if its "strh" came first.
  bool video = false, sound = false;
  RiffStream stream;
  EachHeaderChunk(read, at, end, [&](const uint8_t* id, uint64_t body, uint64_t bytes) {
    uint8_t b[20] = {};
    if (HeaderIs(id, "strh") && bytes >= 8 && read(body, b, 8) == 8) {
      video = HeaderIs(b, "vids");
      sound = HeaderIs(b, "auds");
    } else if (HeaderIs(id, "strf") && video && bytes >= 20 && read(body, b, 20) == 20) {
      // The 32-bit value at offset 16 of a picture format is a bitmap info header's compression
      // code.
      stream.compression = HeaderLe32(b + 16);
    } else if (HeaderIs(id, "strf") && sound) {
      ReadSoundFormat(read, body, bytes, &stream);
    }
    return true;
  });
  // A stream whose format is missing is still counted, of its kind.
  stream.video = video;
  // Lists of any other kind, such as text, add nothing.
  if (video || sound) streams->push_back(stream);
}

// Four bytes, each in 0x20..0x7E, are shown as text, low byte first: 0x34363248 gives "H264". Any
// other code is shown as eight hex digits.
std::string FourCcText(uint32_t code) {
  char text[16];
  bool printable = true;
  for (int i = 0; i < 4; ++i) printable = printable && (code >> (8 * i) & 0xFF) >= 0x20 && (code >> (8 * i) & 0xFF) < 0x7F;
  if (printable)
    std::snprintf(text, sizeof text, "%c%c%c%c", char(code), char(code >> 8), char(code >> 16), char(code >> 24));
  else
    std::snprintf(text, sizeof text, "0x%08X", unsigned(code));
  return text;
}

// The match is exact and case-sensitive, so "avc1" and "H264" need entries of their own. It
// returns nullptr for an unknown code, and the caller then shows the code alone.
const char* PictureFormatName(uint32_t code) {
  static const struct {
    const char* code;
    const char* name;
  } kNames[] = {{"FMP4", "MPEG-4"}, {"XVID", "MPEG-4"}, {"DIVX", "MPEG-4"}, {"DX50", "MPEG-4"},
                {"MP4V", "MPEG-4"}, {"cvid", "Cinepak"},  {"CRAM", "Microsoft Video 1"},
                {"MSVC", "Microsoft Video 1"}, {"WHAM", "Microsoft Video 1"}, {"MJPG", "Motion JPEG"},
                {"H264", "H.264"},  {"avc1", "H.264"},  {"MPG2", "MPEG-2"}};
  for (const auto& n : kNames)
    if (FourCc(n.code) == code) return n.name;
  return nullptr;
}

// Any tag not listed gives nullptr.
const char* SoundFormatName(uint16_t tag) {
  switch (tag) {
    case 0x0001: return "PCM";
    case 0x0002: return "Microsoft ADPCM";
    case 0x0003: return "floating-point PCM";
    case 0x0006: return "A-law";
    case 0x0007: return "mu-law";
    case 0x0011: return "IMA ADPCM";
    case 0x0031: return "GSM 6.10";
    case 0x0050: return "MPEG audio";
    case 0x0055: return "MP3";
    case 0x00FF: return "AAC";
    case 0x0161: return "Windows Media Audio";
    case 0x2000: return "AC-3";
    default: return nullptr;
  }
}

}  // namespace

// The list is empty when the file is under 12 bytes, the first read fails, or the form is neither
// "WAVE" nor "AVI ".
std::vector<RiffStream> RiffStreams(const RiffRead& read, uint64_t fileBytes) {
  std::vector<RiffStream> streams;
  uint8_t head[12];
  if (fileBytes < 12 || read(0, head, 12) != 12 || !HeaderIs(head, "RIFF")) return streams;
  const bool wave = HeaderIs(head + 8, "WAVE");
  if (!wave && !HeaderIs(head + 8, "AVI ")) return streams;
  EachHeaderChunk(read, 12, fileBytes, [&](const uint8_t* id, uint64_t body, uint64_t bytes) {
    uint8_t b[16] = {};
    if (wave && HeaderIs(id, "fmt ")) {
      RiffStream sound;
      if (ReadSoundFormat(read, body, bytes, &sound)) streams.push_back(sound);
      // Returning false ends the walk at the first "fmt " chunk, so a WAVE file yields at most one
      // stream.
      return false;
    }
    // In a WAVE file every other chunk is passed over. In an AVI file non-list chunks, and lists
    // too short to name their type, are passed over.
    if (wave || !HeaderIs(id, "LIST") || bytes < 4 || read(body, b, 4) != 4) return true;
    // "movi" holds the media data, so reaching it ends the header search.
    if (HeaderIs(b, "movi")) return false;
    if (!HeaderIs(b, "hdrl")) return true;
    // The sub-chunks start after the 4-byte list type and end at the clipped list length.
    EachHeaderChunk(read, body + 4, body + bytes, [&](const uint8_t* inner, uint64_t listBody, uint64_t listBytes) {
      uint8_t type[4];
      if (HeaderIs(inner, "LIST") && listBytes >= 4 && read(listBody, type, 4) == 4 && HeaderIs(type, "strl"))
        ReadStreamList(read, listBody + 4, listBody + listBytes, &streams);
      return true;
    });
    // Only the first "hdrl" list is read.
    return false;
  });
  return streams;
}

// For sound, any tag but 1 counts as compressed, floating-point tag 3 and an unresolved 0xFFFE
// included. For pictures, code 0 and "DIB ", "RGB ", "raw " do not.
bool RiffStreamIsCompressed(const RiffStream& stream) {
  if (!stream.video) return stream.formatTag != 0x0001;
  return stream.compression != 0 && stream.compression != FourCc("DIB ") && stream.compression != FourCc("RGB ") &&
         stream.compression != FourCc("raw ");
}

std::string RiffStreamFormatText(const RiffStream& stream) {
  if (stream.video) {
    const std::string code = FourCcText(stream.compression);
    const char* name = PictureFormatName(stream.compression);
    // The result reads after "are", e.g. "MPEG-4 (XVID)" or "of the four-character code ABCD".
    return name ? std::string(name) + " (" + code + ")" : "of the four-character code " + code;
  }
  char text[96];
  const char* name = SoundFormatName(stream.formatTag);
  // The rate takes three decimals unless it ends in 0. Tag 0x0055, 2 channels, 44100 Hz gives "MP3
  // (format tag 0x0055), 2 channels at 44.10 kHz"; 11025 Hz shows as "11.025". An unnamed tag
  // reads "in a format of its own (format tag 0x…)". Longer text is cut at 95 characters by
  // snprintf.
  std::snprintf(text, sizeof text, "%s%sformat tag 0x%04X), %u channel%s at %.*f kHz", name ? name : "",
                name ? " (" : "in a format of its own (", unsigned(stream.formatTag), unsigned(stream.channels),
                stream.channels == 1 ? "" : "s", stream.sampleRate % 10 ? 3 : 2, stream.sampleRate / 1000.0);
  return text;
}

// Only the first picture stream is described, whatever its compression; the caller decides whether
// it applies. It gives an empty string when there is none.
std::string UnreadPicturesReason(const std::vector<RiffStream>& streams) {
  for (const RiffStream& s : streams)
    if (s.video)
      return "The source's pictures are " + RiffStreamFormatText(s) +
             ", which this system does not decode: they cannot be encoded. Please choose a source whose "
             "pictures are uncompressed or Motion JPEG.";
  return {};
}

// Likewise for the first sound stream only.
std::string UnreadSoundReason(const std::vector<RiffStream>& streams) {
  for (const RiffStream& s : streams)
    if (!s.video)
      return "The source's sound is " + RiffStreamFormatText(s) +
             ", which this system does not decode: it cannot be encoded. Please choose a source whose sound "
             "is PCM, or a session without sound.";
  return {};
}

}  // namespace mediaengine
