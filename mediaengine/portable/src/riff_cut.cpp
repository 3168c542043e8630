#include "mediaengine/riff_cut.h"

#include <algorithm>
#include <cstring>
#include <vector>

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

// Where the chunks can no longer be followed (a code that is no text, a
// damaged writer's layout), the file is left to the parser: only a file
// certainly cut before its first sample is refused.
enum class Walk { kWhole, kNone, kLost };

bool IsCode(const uint8_t* id) {
  for (int i = 0; i < 4; ++i)
    if (id[i] < 0x20 || id[i] > 0x7E) return false;
  return true;
}

// False at the file's end; `lost` when what is there is no chunk header.
bool ReadChunk(const RiffRead& read, uint64_t at, uint64_t end, Chunk* chunk, bool* lost) {
  if (at + 8 > end) return false;
  uint8_t b[8];
  if (read(at, b, 8) != 8) return false;
  std::memcpy(chunk->id, b, 4);
  chunk->size = RiffLe32(b + 4);
  *lost = !IsCode(chunk->id);
  return !*lost;
}

// Which way each odd chunk whose pad byte is not zero is read, in the order
// the walk meets them: chunks are padded to even lengths, but some writers
// leave an odd chunk unpadded and others pad it with a byte that is not
// zero, and only the walk that follows the right one finds the next chunk.
// Past the readings chosen, the pad is taken as one; every such chunk met
// is counted, so that the other reading can be walked too.
struct Readings {
  std::vector<bool> unpadded;
  size_t met = 0;
  // Where each such chunk met starts, and its header, to name it.
  std::vector<uint64_t> at;
  std::vector<Chunk> chunks;
  bool Unpadded(uint64_t start, const Chunk& chunk) {
    if (met == unpadded.size()) unpadded.push_back(false);
    at.push_back(start);
    chunks.push_back(chunk);
    return unpadded[met++];
  }
};

// The next chunk after the one at `at`. A zero after an odd chunk is its
// pad; any other byte is read as the walk's readings say.
uint64_t After(const RiffRead& read, uint64_t at, const Chunk& chunk, uint64_t end, Readings* readings) {
  const uint64_t next = at + 8 + chunk.size;
  if (!(chunk.size & 1) || next >= end) return next;
  uint8_t pad = 0;
  if (read(next, &pad, 1) == 1 && pad != 0 && readings->Unpadded(at, chunk)) return next;
  return next + 1;
}

// What one walk of the chunks finds: a first sample whole; chunks it
// cannot follow (the parser judges the file); none, the file cut short
// before it; none in a file that holds all it promises.
enum class Verdict { kWhole, kParser, kCut, kEmpty };

// A file whose RIFF header promises more than it holds was cut short (a
// copy or a recording that did not finish); one that holds all it promises
// is whole but empty.
std::string Refusal(bool cut, uint64_t fileBytes, const char* what) {
  if (!cut) return std::string("The source file holds no ") + what + ": there is nothing to encode.";
  return "The source file is cut short: it ends at byte " + std::to_string(fileBytes) + ", before its first " +
         what + " is whole. There is nothing to encode.";
}

// A LIST's type, or false where the file ends before it.
bool ListType(const RiffRead& read, uint64_t at, uint64_t fileBytes, uint8_t type[4]) {
  return at + 12 <= fileBytes && read(at + 8, type, 4) == 4;
}

// Looks for the first media chunk of an AVI's movi list between `at` and
// `end` (inside rec lists where the file groups them). `*cut` is set where
// the search met the file's end within a chunk.
Walk SearchMovi(const RiffRead& read, uint64_t at, uint64_t end, uint64_t fileBytes, int depth, bool* cut, int* chunks,
                Readings* readings) {
  Chunk chunk;
  bool lost = false;
  while (ReadChunk(read, at, end, &chunk, &lost)) {
    if (++*chunks > kMostChunks) return Walk::kLost;
    uint8_t type[4];
    const bool list = Is(chunk.id, "LIST");
    if (list && !ListType(read, at, fileBytes, type)) {
      *cut = true;
      return Walk::kNone;
    }
    if (list && depth == 0 && Is(type, "rec ")) {
      // A rec list too short for a chunk holds none; a writer that never
      // came back to size it leaves its chunks following it. An empty or
      // JUNK-only one does not end the search.
      if (chunk.size < 12) {
        at += 12;
        continue;
      }
      const Walk found =
          SearchMovi(read, at + 12, std::min<uint64_t>(at + 8 + chunk.size, end), fileBytes, 1, cut, chunks, readings);
      if (found != Walk::kNone) return found;
    } else if (!Is(chunk.id, "JUNK") && chunk.size > 0) {
      if (at + 8 + chunk.size <= fileBytes) return Walk::kWhole;
      *cut = true;
      return Walk::kNone;
    }
    at = After(read, at, chunk, end, readings);
  }
  if (lost) return Walk::kLost;
  if (at > fileBytes || (at < end && end == fileBytes)) *cut = true;
  return Walk::kNone;
}

// One walk of a RIFF AVI or WAV's chunks, its odd chunks read as
// `readings` says; `cut` where the RIFF header promises more than the file
// holds.
Verdict WalkChunks(const RiffRead& read, uint64_t fileBytes, bool wave, bool cut, Readings* readings) {
  uint32_t blockAlign = 1;
  uint64_t at = 12;
  Chunk chunk;
  bool lost = false;
  auto refuse = [](bool isCut) { return isCut ? Verdict::kCut : Verdict::kEmpty; };
  for (int n = 0; ReadChunk(read, at, fileBytes, &chunk, &lost); ++n) {
    if (n == kMostChunks) return Verdict::kParser;
    if (wave && Is(chunk.id, "fmt ")) {
      uint8_t format[14];
      if (chunk.size >= 14 && read(at + 8, format, 14) == 14) blockAlign = std::max<uint32_t>(RiffLe16(format + 12), 1);
    } else if (wave && Is(chunk.id, "data")) {
      // Sized 0 or all ones by a streamed or unfinished writer: the sound
      // runs on to the file's end.
      const bool open = chunk.size == 0 || chunk.size == 0xFFFFFFFF;
      const uint64_t left = fileBytes - (at + 8);
      const uint64_t held = open ? left : std::min<uint64_t>(chunk.size, left);
      if (held >= blockAlign) return Verdict::kWhole;
      return refuse(cut || held > 0 || (!open && chunk.size > left));
    } else if (!wave && Is(chunk.id, "LIST")) {
      uint8_t type[4];
      if (!ListType(read, at, fileBytes, type)) break;
      if (Is(type, "movi")) {
        // A movi list too short for a chunk was never sized by its writer:
        // its chunks run on to the file's end.
        const uint64_t end = chunk.size < 12 ? fileBytes : std::min<uint64_t>(at + 8 + chunk.size, fileBytes);
        int chunks = 0;
        bool moviCut = false;
        const Walk found = SearchMovi(read, at + 12, end, fileBytes, 0, &moviCut, &chunks, readings);
        if (found == Walk::kWhole) return Verdict::kWhole;
        if (found == Walk::kLost) return Verdict::kParser;
        return refuse(cut || moviCut || at + 8 + uint64_t(chunk.size) > fileBytes);
      }
    }
    at = After(read, at, chunk, fileBytes, readings);
  }
  if (lost) return Verdict::kParser;
  return refuse(cut || at != fileBytes);
}

// Each odd chunk with a pad that is not zero doubles the walks; a file of
// more such chunks than this many walks cover is left to the parser.
constexpr int kMostWalks = 16;

// Walks every way of reading the file's odd chunks until `judge`, given
// each walk's verdict and readings, answers true. Each odd chunk with a pad
// that is not zero doubles the walks; false where more are wanted than
// kMostWalks, or the file is no RIFF AVI or WAV.
template <class Judge>
bool EachReading(const RiffRead& read, uint64_t fileBytes, bool* wave, const Judge& judge) {
  uint8_t head[12];
  if (fileBytes < 12 || read(0, head, 12) != 12 || !Is(head, "RIFF")) return false;
  *wave = Is(head + 8, "WAVE");
  if (!*wave && !Is(head + 8, "AVI ")) return false;
  // A RIFF length a streaming or unfinished writer left 0 or all ones says
  // nothing of a cut.
  const uint32_t riffSize = RiffLe32(head + 4);
  const bool cut = riffSize != 0 && riffSize != 0xFFFFFFFF && uint64_t(riffSize) + 8 > fileBytes;
  std::vector<std::vector<bool>> waiting(1);
  for (int walks = 0; !waiting.empty(); ++walks) {
    if (walks == kMostWalks) return false;
    Readings readings{std::move(waiting.back()), 0, {}, {}};
    waiting.pop_back();
    const size_t chosen = readings.unpadded.size();
    const Verdict verdict = WalkChunks(read, fileBytes, *wave, cut, &readings);
    if (judge(verdict, readings)) return true;
    // The other reading of each odd chunk this walk met first.
    for (size_t i = chosen; i < readings.unpadded.size(); ++i) {
      std::vector<bool> other(readings.unpadded.begin(), readings.unpadded.begin() + ptrdiff_t(i));
      other.push_back(true);
      waiting.push_back(std::move(other));
    }
  }
  return true;
}

}  // namespace riffcut

std::string RiffCutShortReason(const RiffRead& read, uint64_t fileBytes) {
  using namespace riffcut;
  // Every way of reading the odd chunks is walked, and the file refused
  // only when none finds a whole sample: a whole file read the wrong way
  // looks cut, so no refusal rests on one reading. A reading whose chunks
  // end exactly at the file's end says it is whole, and then empty.
  bool wave = false, empty = false, parser = false;
  const bool walked = EachReading(read, fileBytes, &wave, [&](Verdict verdict, const Readings&) {
    empty = empty || verdict == Verdict::kEmpty;
    parser = verdict == Verdict::kWhole || verdict == Verdict::kParser;
    return parser;
  });
  if (!walked || parser) return {};
  return Refusal(!empty, fileBytes, wave ? "sound" : "picture or sound");
}

std::string RiffUnpaddedChunkReason(const RiffRead& read, uint64_t fileBytes) {
  using namespace riffcut;
  // The first reading that finds a whole sample tells: where it read an
  // odd chunk without its pad, that chunk is the cause. This is asked only
  // of a file the parser did not read, so a reading lost in the chunks
  // does not end the search.
  std::string reason;
  bool wave = false;
  EachReading(read, fileBytes, &wave, [&](Verdict verdict, const Readings& readings) {
    if (verdict != Verdict::kWhole) return false;
    for (size_t i = 0; i < readings.met && i < readings.unpadded.size(); ++i) {
      if (!readings.unpadded[i]) continue;
      const Chunk& chunk = readings.chunks[i];
      reason = "The source file's '" + std::string(chunk.id, chunk.id + 4) + "' chunk at byte " +
               std::to_string(readings.at[i]) + " is " + std::to_string(chunk.size) +
               " bytes long, an odd length, and its pad byte was left out: the system's " + (wave ? "WAV" : "AVI") +
               " reader cannot follow the chunks after it. Please write the file again with another program.";
      break;
    }
    return true;
  });
  return reason;
}

}  // namespace mediaengine
