#include "mediaengine/riff_cut.h"

#include <algorithm>
#include <cstring>

namespace mediaengine {

namespace riffcut {

uint32_t RiffLe32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t RiffLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
bool Is(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// A chunk's header: its four-character code and its length.
struct Chunk {
  uint8_t id[4] = {};
  uint32_t size = 0;
};

// A file of endless empty chunks is left to the parser after this many:
// the judgement reads the file a chunk header at a time.
constexpr int kMostChunks = 4096;

bool ReadChunk(const RiffRead& read, uint64_t at, uint64_t end, Chunk* chunk) {
  if (at + 8 > end) return false;
  uint8_t b[8];
  if (read(at, b, 8) != 8) return false;
  std::memcpy(chunk->id, b, 4);
  chunk->size = RiffLe32(b + 4);
  return true;
}

// The next chunk after the one at `at`: chunks are padded to even lengths.
uint64_t After(uint64_t at, const Chunk& chunk) { return at + 8 + chunk.size + (chunk.size & 1); }

// A file whose RIFF header promises more than it holds was cut short (a
// copy or a recording that did not finish); one that holds all it promises
// is whole but empty.
std::string Refusal(bool cut, uint64_t fileBytes, const char* what) {
  if (!cut) return std::string("The source file holds no ") + what + ": there is nothing to encode.";
  return "The source file is cut short: it ends at byte " + std::to_string(fileBytes) + ", before its first " +
         what + " is whole. There is nothing to encode.";
}

// The first media chunk of an AVI's movi list (inside a rec list where the
// file groups them), judged whole or not; empty when it is whole.
std::string JudgeMovi(const RiffRead& read, uint64_t at, uint64_t end, uint64_t fileBytes, bool cut, int depth) {
  Chunk chunk;
  for (int n = 0; ReadChunk(read, at, end, &chunk); ++n) {
    if (n == kMostChunks) return {};
    if (Is(chunk.id, "LIST") && depth == 0) {
      uint8_t type[4];
      if (at + 12 > fileBytes || read(at + 8, type, 4) != 4) break;
      if (Is(type, "rec ")) return JudgeMovi(read, at + 12, std::min<uint64_t>(After(at, chunk), end), fileBytes, cut, 1);
    } else if (!Is(chunk.id, "JUNK") && chunk.size > 0) {
      return at + 8 + chunk.size > fileBytes ? Refusal(true, fileBytes, "picture or sound") : std::string();
    }
    at = After(at, chunk);
  }
  return Refusal(cut, fileBytes, "picture or sound");
}

}  // namespace riffcut

std::string RiffCutShortReason(const RiffRead& read, uint64_t fileBytes) {
  using namespace riffcut;
  uint8_t head[12];
  if (fileBytes < 12 || read(0, head, 12) != 12 || !Is(head, "RIFF")) return {};
  const bool wave = Is(head + 8, "WAVE");
  const bool cut = uint64_t(RiffLe32(head + 4)) + 8 > fileBytes;
  if (!wave && !Is(head + 8, "AVI ")) return {};
  uint32_t blockAlign = 1;
  uint64_t at = 12;
  Chunk chunk;
  for (int n = 0; ReadChunk(read, at, fileBytes, &chunk); ++n) {
    if (n == kMostChunks) return {};
    if (wave && Is(chunk.id, "fmt ")) {
      uint8_t format[14];
      if (chunk.size >= 14 && read(at + 8, format, 14) == 14) blockAlign = std::max<uint32_t>(RiffLe16(format + 12), 1);
    } else if (wave && Is(chunk.id, "data")) {
      const uint64_t held = std::min<uint64_t>(chunk.size, fileBytes - (at + 8));
      if (held < blockAlign) return Refusal(cut, fileBytes, "sound");
      return {};
    } else if (!wave && Is(chunk.id, "LIST")) {
      uint8_t type[4];
      if (at + 12 > fileBytes || read(at + 8, type, 4) != 4) break;
      if (Is(type, "movi"))
        return JudgeMovi(read, at + 12, std::min<uint64_t>(After(at, chunk), fileBytes), fileBytes, cut, 0);
    }
    at = After(at, chunk);
  }
  return Refusal(cut, fileBytes, wave ? "sound" : "picture or sound");
}

}  // namespace mediaengine
