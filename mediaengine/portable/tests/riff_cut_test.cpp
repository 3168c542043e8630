// The cut-short judgement of RIFF sources, on files made here chunk by chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "mediaengine/riff_cut.h"

using namespace mediaengine;

namespace {

std::string Le32(uint32_t v) {
  return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
}

std::string Chunk(const std::string& id, const std::string& body) {
  std::string c = id + Le32(uint32_t(body.size())) + body;
  if (body.size() & 1) c += '\0';
  return c;
}

std::string List(const std::string& type, const std::string& body) { return Chunk("LIST", type + body); }

std::string Riff(const std::string& type, const std::string& body) { return Chunk("RIFF", type + body); }

// 22.05 kHz stereo 16-bit: 4 bytes a block.
std::string Wav(size_t dataBytes) {
  std::string format = std::string("\x01\x00\x02\x00", 4) + Le32(22050) + Le32(88200) + std::string("\x04\x00\x10\x00", 4);
  return Riff("WAVE", Chunk("fmt ", format) + Chunk("data", std::string(dataBytes, '\x11')));
}

// Headers, then a movi list of a 76032-byte picture and a sound chunk;
// `junk` puts a JUNK chunk first, `rec` groups them in a rec list.
std::string Avi(bool junk = false, bool rec = false) {
  const std::string header = List("hdrl", Chunk("avih", std::string(56, '\0')) + List("strl", Chunk("strh", std::string(56, '\0'))));
  std::string media = Chunk("00dc", std::string(76032, '\x22')) + Chunk("01wb", std::string(2205 * 4, '\x33'));
  if (rec) media = List("rec ", media);
  if (junk) media = Chunk("JUNK", std::string(13, '\0')) + media;
  return Riff("AVI ", header + List("movi", media) + Chunk("idx1", std::string(32, '\0')));
}

size_t Movi(const std::string& avi) { return avi.find("movi") + 4; }

std::string Judge(const std::string& file) {
  return RiffCutShortReason(
      [&](uint64_t offset, uint8_t* out, size_t bytes) {
        if (offset >= file.size()) return size_t(0);
        const size_t n = std::min(bytes, size_t(file.size() - offset));
        std::memcpy(out, file.data() + offset, n);
        return n;
      },
      file.size());
}

}  // namespace

TEST(RiffCut, FilesCutBeforeTheirFirstSampleAreRefusedOthersLeftToTheParser) {
  const std::string wav = Wav(264600), avi = Avi(), junked = Avi(true), grouped = Avi(false, true);
  struct Case {
    const char* name;
    std::string file;
    const char* expected;  // a part of the reason; nullptr: none
  } cases[] = {
      {"a whole WAV", wav, nullptr},
      {"a WAV cut to its 44-byte header", wav.substr(0, 44), "cut short: it ends at byte 44, before its first sound"},
      {"a WAV cut within its first block", wav.substr(0, 47), "cut short: it ends at byte 47"},
      {"a WAV cut within its format", wav.substr(0, 30), "before its first sound"},
      {"a WAV cut after its first block", wav.substr(0, 48), nullptr},
      {"a WAV cut half way", wav.substr(0, wav.size() / 2), nullptr},
      {"a whole WAV without sound", Wav(0), "holds no sound"},
      {"a whole AVI", avi, nullptr},
      {"an AVI cut 12 bytes past its data start", avi.substr(0, Movi(avi) + 12), "before its first picture or sound is whole"},
      {"an AVI cut 100 bytes past its data start", avi.substr(0, Movi(avi) + 100), "cut short"},
      {"an AVI cut in its first chunk's header", avi.substr(0, Movi(avi) + 5), "cut short"},
      {"an AVI cut at its data start", avi.substr(0, Movi(avi)), "cut short"},
      {"an AVI cut within its headers", avi.substr(0, 100), "before its first picture or sound"},
      {"an AVI cut after its first picture", avi.substr(0, Movi(avi) + 8 + 76032 + 10), nullptr},
      {"an AVI whose data starts with JUNK, cut in its picture", junked.substr(0, Movi(junked) + 40), "cut short"},
      {"an AVI whose data starts with JUNK, whole", junked, nullptr},
      {"an AVI of rec lists, cut in its picture", grouped.substr(0, Movi(grouped) + 300), "cut short"},
      {"an AVI of rec lists, whole", grouped, nullptr},
      {"no RIFF file", std::string("\0\0\0\x18" "ftypmp42", 12) + std::string(100, '\0'), nullptr},
      {"a RIFF file of another kind", Riff("CDXA", std::string(10, '\0')).substr(0, 16), nullptr},
      {"less than a RIFF header", wav.substr(0, 8), nullptr},
      {"a WAV of endless empty chunks, left to the parser", Riff("WAVE", "") + [] {
         std::string empty;
         for (int i = 0; i < 5000; ++i) empty += Chunk("JUNK", "");
         return empty;
       }(), nullptr},
  };
  for (const Case& c : cases) {
    const std::string reason = Judge(c.file);
    if (!c.expected)
      EXPECT_EQ(reason, "") << c.name;
    else
      EXPECT_NE(reason.find(c.expected), std::string::npos) << c.name << ": " << reason;
  }
}
