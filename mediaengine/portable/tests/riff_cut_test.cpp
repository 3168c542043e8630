// The cut-short judgement of RIFF sources and the streams their headers
// declare, on files made here chunk by chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "mediaengine/riff_cut.h"
#include "mediaengine/riff_streams.h"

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

// Sets the 32-bit length at `offset`, as a writer that streams or did not
// finish leaves it.
std::string Sized(std::string file, size_t offset, uint32_t size) {
  file.replace(offset, 4, Le32(size));
  return file;
}

// A WAV whose data and RIFF lengths were left 0 (or `size`) by a writer
// that streamed it.
std::string StreamedWav(size_t dataBytes, uint32_t size, bool riffToo) {
  const std::string wav = Sized(Wav(dataBytes), 40, size);
  return riffToo ? Sized(wav, 4, size) : wav;
}

// An AVI laid out as writers do: `movi` is the movi list's length, where one
// left it 0 or 4 (-1: its own); `first` a list put before the media (an
// empty or a JUNK-only rec list); `mjpeg` an odd-length compressed picture.
struct AviLayout {
  int64_t movi = -1;
  std::string first = "";
  bool rec = false;
  bool mjpeg = false;
  bool index = true;
};

std::string Avi(const AviLayout& l) {
  const std::string header = List("hdrl", Chunk("avih", std::string(56, '\0')) + List("strl", Chunk("strh", std::string(56, '\0'))));
  const std::string picture = l.mjpeg ? "\xFF\xD8" + std::string(1231, '\x44') + "\xFF\xD9" : std::string(76032, '\x22');
  std::string media = Chunk("00dc", picture) + Chunk("01wb", std::string(2205 * 4, '\x33'));
  if (l.rec) media = List("rec ", media);
  std::string avi = Riff("AVI ", header + List("movi", l.first + media) + (l.index ? Chunk("idx1", std::string(32, '\0')) : ""));
  if (l.movi >= 0) avi = Sized(avi, avi.find("movi") - 4, uint32_t(l.movi));
  return avi;
}

// Headers, then a movi list of a 76032-byte picture and a sound chunk;
// `junk` puts a JUNK chunk first, `rec` groups them in a rec list.
std::string Avi(bool junk = false, bool rec = false) {
  return Avi(AviLayout{.first = junk ? Chunk("JUNK", std::string(13, '\0')) : "", .rec = rec});
}

size_t Movi(const std::string& avi) { return avi.find("movi") + 4; }

// The judgement of the file's first `length` bytes.
std::string Judge(const std::string& file, size_t length) {
  return RiffCutShortReason(
      [&](uint64_t offset, uint8_t* out, size_t bytes) {
        if (offset >= length) return size_t(0);
        const size_t n = std::min(bytes, size_t(length - offset));
        std::memcpy(out, file.data() + offset, n);
        return n;
      },
      length);
}

std::string Judge(const std::string& file) { return Judge(file, file.size()); }

const std::string kEmptyRec = List("rec ", ""), kJunkRec = List("rec ", Chunk("JUNK", std::string(13, '\0')));

// An odd LIST chunk written without its pad byte before the sound.
std::string UnpaddedWav() {
  const std::string wav = Wav(4000);
  std::string info = Chunk("LIST", "INFOx");
  info.pop_back();
  return Sized(wav.substr(0, 36) + info + wav.substr(36), 4, uint32_t(wav.size() - 8 + info.size()));
}

// An odd JUNK chunk padded with `pad` where a zero belongs, before a WAV's
// sound or an AVI's movi list; kNoPad leaves the pad out.
constexpr int kNoPad = -1;
std::string OddPadded(std::string file, size_t before, int pad) {
  std::string junk = Chunk("JUNK", std::string(13, '\0'));
  if (pad == kNoPad)
    junk.pop_back();
  else
    junk.back() = char(pad);
  file.insert(before, junk);
  return Sized(file, 4, uint32_t(file.size() - 8));
}

// Before an AVI's movi list.
size_t BeforeMovi(const std::string& avi) { return avi.find("movi") - 8; }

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
  const std::string mjpeg = Avi(AviLayout{.mjpeg = true});
  const std::string xPadded = OddPadded(mjpeg, BeforeMovi(mjpeg), 'X');
  const std::string twoOdd = OddPadded(xPadded, BeforeMovi(mjpeg), ' ');
  // Whole files as writers leave them, which the parser reads to their end.
  const struct {
    const char* name;
    std::string file;
  } whole[] = {
      {"a stereo WAV whose data length is 0", StreamedWav(8820, 0, false)},
      {"a stereo WAV whose data and RIFF lengths are 0", StreamedWav(8820, 0, true)},
      {"a stereo WAV whose data and RIFF lengths are all ones", StreamedWav(8820, 0xFFFFFFFF, true)},
      {"a WAV with an odd chunk left unpadded", UnpaddedWav()},
      {"a WAV with an odd chunk padded with 'X'", OddPadded(Wav(4000), 36, 'X')},
      {"a WAV with an odd chunk padded with a space", OddPadded(Wav(4000), 36, ' ')},
      {"a raw AVI with an odd chunk padded with 'X' before its data", OddPadded(Avi(), BeforeMovi(Avi()), 'X')},
      {"an MJPEG AVI with an odd chunk padded with 'X' before its data", xPadded},
      {"an MJPEG AVI with an odd chunk padded with a space before its data", OddPadded(mjpeg, BeforeMovi(mjpeg), ' ')},
      {"an MJPEG AVI with an odd chunk left unpadded before its data", OddPadded(mjpeg, BeforeMovi(mjpeg), kNoPad)},
      {"an MJPEG AVI with two odd chunks padded with 'X' and a space before its data", twoOdd},
      {"a raw AVI whose movi length is 0", Avi(AviLayout{.movi = 0})},
      {"a raw AVI whose movi length is 0, without an index", Avi(AviLayout{.movi = 0, .index = false})},
      {"a raw AVI whose movi length is 4", Avi(AviLayout{.movi = 4})},
      {"a raw AVI whose data starts with an empty rec list", Avi(AviLayout{.first = kEmptyRec, .rec = true})},
      {"a raw AVI whose data starts with a JUNK-only rec list", Avi(AviLayout{.first = kJunkRec, .rec = true})},
      {"an MJPEG AVI", Avi(AviLayout{.mjpeg = true})},
      {"an MJPEG AVI whose movi length is 0", Avi(AviLayout{.movi = 0, .mjpeg = true})},
      {"an MJPEG AVI whose data starts with an empty rec list", Avi(AviLayout{.first = kEmptyRec, .rec = true, .mjpeg = true})},
  };
  for (const auto& w : whole) EXPECT_EQ(Judge(w.file), "") << w.name;
  const struct {
    const char* name;
    std::string file;
    const char* expected;
  } more[] = {
      {"a WAV of its header alone, data length 0", StreamedWav(0, 0, true), "holds no sound"},
      {"a WAV of its header and 2 bytes, data length 0", StreamedWav(2, 0, true), "cut short: it ends at byte 46"},
      {"an AVI whose movi length is 0, holding nothing", Avi(AviLayout{.movi = 0, .index = false}).substr(0, Movi(Avi(AviLayout{.movi = 0, .index = false}))),
       "before its first picture or sound"},
      {"an AVI holding an empty rec list alone", Riff("AVI ", List("movi", kEmptyRec)), "holds no picture or sound"},
      // A list cut before its type is no picture, whatever its length says.
      {"an AVI cut in a list's type", Riff("AVI ", List("movi", "LIST" + Le32(3) + "rec ")).substr(0, 35),
       "cut short: it ends at byte 35"},
      // Read either way, the odd chunk leaves no whole sample: the padded
      // reading reaches the cut picture, the other reads the pad as a code
      // whose length runs past the file's end.
      {"an MJPEG AVI with an odd chunk padded with 'X' before its data, cut in its first picture",
       xPadded.substr(0, Movi(xPadded) + 600), "cut short"},
      {"a whole AVI with an odd chunk padded with a space and no media",
       OddPadded(Riff("AVI ", List("movi", "")), 12, ' '), "holds no picture or sound"},
  };
  for (const auto& c : more) EXPECT_NE(Judge(c.file).find(c.expected), std::string::npos) << c.name << ": " << Judge(c.file);
  // A chunk that is no chunk (zeros where a writer left room) cannot be
  // followed: the file is left to the parser, not called empty.
  EXPECT_EQ(Judge(Riff("WAVE", Chunk("fmt ", std::string(16, '\0')) + std::string(40, '\0'))), "");
  for (const Case& c : cases) {
    const std::string reason = Judge(c.file);
    if (!c.expected)
      EXPECT_EQ(reason, "") << c.name;
    else
      EXPECT_NE(reason.find(c.expected), std::string::npos) << c.name << ": " << reason;
  }
}

// A whole file that is followed only where an odd chunk is read without
// its pad names that chunk and its place; any other file is not named.
TEST(RiffCut, AnOddChunkLeftUnpaddedIsNamed) {
  const std::string mjpeg = Avi(AviLayout{.mjpeg = true});
  const struct {
    const char* name;
    std::string file;
    std::string reason;  // empty: none
  } kCases[] = {
      {"an MJPEG AVI, an odd chunk unpadded before its data", OddPadded(mjpeg, BeforeMovi(mjpeg), kNoPad),
       "The source file's 'JUNK' chunk at byte " + std::to_string(BeforeMovi(mjpeg)) +
           " is 13 bytes long, an odd length, and its pad byte was left out: the system's AVI reader cannot follow "
           "the chunks after it."},
      {"a WAV, an odd chunk unpadded", UnpaddedWav(), "The source file's 'LIST' chunk at byte 36 is 5 bytes long"},
      {"an MJPEG AVI, an odd chunk padded with 'X'", OddPadded(mjpeg, BeforeMovi(mjpeg), 'X'), ""},
      {"a whole AVI", mjpeg, ""},
      {"an AVI cut in its first picture", mjpeg.substr(0, Movi(mjpeg) + 600), ""},
  };
  for (const auto& c : kCases) {
    const std::string reason = RiffUnpaddedChunkReason(
        [&](uint64_t offset, uint8_t* out, size_t bytes) {
          if (offset >= c.file.size()) return size_t(0);
          const size_t n = std::min(bytes, size_t(c.file.size() - offset));
          std::memcpy(out, c.file.data() + offset, n);
          return n;
        },
        c.file.size());
    EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason) << c.name;
    if (c.reason.empty()) {
      EXPECT_EQ(reason, "") << c.name;
    }
  }
}

// Every cut of a whole file from its RIFF header to the end of its first
// sample is refused, and every later one left to the parser: the refusal
// costs no file a parser can read.
TEST(RiffCut, EveryCutBeforeTheFirstSampleEndsIsRefusedAndNoLaterOne) {
  const std::string mjpeg = Avi(AviLayout{.mjpeg = true});
  const auto sampleEnd = [](const std::string& file, const char* id, size_t block) {
    const size_t at = file.find(id);
    return at + 8 + (block ? block : size_t(uint8_t(file[at + 4])) | size_t(uint8_t(file[at + 5])) << 8 | size_t(uint8_t(file[at + 6])) << 16);
  };
  const struct {
    const char* name;
    std::string file;
    const char* first;  // the first sample's chunk
    size_t block;       // its whole block for a WAV; 0: the whole chunk
    bool sized;         // the RIFF length is the file's, so every cut is called one
    size_t lost = 0;    // past this byte one reading of an odd chunk cannot be
                        // followed: a cut there is left to the parser
  } layouts[] = {
      {"WAV", Wav(8820), "data", 4, true},
      {"WAV, data length 0", StreamedWav(8820, 0, false), "data", 4, true},
      {"WAV, data and RIFF lengths 0", StreamedWav(8820, 0, true), "data", 4, false},
      {"WAV, an odd chunk unpadded", UnpaddedWav(), "data", 4, true, 57},
      {"WAV, an odd chunk padded with 'X'", OddPadded(Wav(8820), 36, 'X'), "data", 4, true},
      {"WAV, an odd chunk padded with a space", OddPadded(Wav(8820), 36, ' '), "data", 4, true},
      {"raw AVI", Avi(), "00dc", 0, true},
      {"raw AVI, JUNK first", Avi(true), "00dc", 0, true},
      {"raw AVI, rec lists", Avi(false, true), "00dc", 0, true},
      {"raw AVI, movi length 0", Avi(AviLayout{.movi = 0}), "00dc", 0, true},
      {"raw AVI, movi length 0, no index", Avi(AviLayout{.movi = 0, .index = false}), "00dc", 0, true},
      {"raw AVI, movi length 4", Avi(AviLayout{.movi = 4}), "00dc", 0, true},
      {"raw AVI, an empty rec list first", Avi(AviLayout{.first = kEmptyRec, .rec = true}), "00dc", 0, true},
      {"raw AVI, a JUNK-only rec list first", Avi(AviLayout{.first = kJunkRec, .rec = true}), "00dc", 0, true},
      {"MJPEG AVI, movi length 0", Avi(AviLayout{.movi = 0, .mjpeg = true}), "00dc", 0, true},
      {"MJPEG AVI, an empty rec list first", Avi(AviLayout{.first = kEmptyRec, .rec = true, .mjpeg = true}), "00dc", 0, true},
      {"MJPEG AVI, an odd chunk padded with 'X' first", OddPadded(mjpeg, BeforeMovi(mjpeg), 'X'), "00dc", 0, true},
      {"MJPEG AVI, an odd chunk padded with a space first", OddPadded(mjpeg, BeforeMovi(mjpeg), ' '), "00dc", 0, true},
      {"MJPEG AVI, an odd chunk unpadded first", OddPadded(mjpeg, BeforeMovi(mjpeg), kNoPad), "00dc", 0, true},
      {"MJPEG AVI, two odd chunks padded with 'X' and a space first",
       OddPadded(OddPadded(mjpeg, BeforeMovi(mjpeg), 'X'), BeforeMovi(mjpeg), ' '), "00dc", 0, true},
      {"raw AVI, an odd chunk padded with 'X' first", OddPadded(Avi(), BeforeMovi(Avi()), 'X'), "00dc", 0, true},
  };
  for (const auto& l : layouts) {
    const size_t end = sampleEnd(l.file, l.first, l.block);
    ASSERT_LT(end, l.file.size()) << l.name;
    for (size_t cut = 12; cut <= l.file.size(); ++cut) {
      const std::string reason = Judge(l.file, cut);
      const bool lost = l.lost && cut > l.lost;
      const bool wrong = cut < end && !lost ? reason.empty() || (l.sized && reason.find("cut short: it ends at byte " +
                                                                                   std::to_string(cut) + ",") == std::string::npos)
                                   : !reason.empty();
      if (wrong) {
        ADD_FAILURE() << l.name << " cut at " << cut << " (first sample ends at " << end << "): \"" << reason << "\"";
        break;
      }
    }
  }
}

namespace {

std::string Le16(uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }

// A WAVEFORMATEX of 18 bytes.
std::string Wave(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  return Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * channels * bits / 8) + Le16(4) + Le16(bits) + Le16(0);
}
// An extensible format whose sub-format is `tag`'s, as ffmpeg writes one
// above 48 kHz.
std::string Extensible(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  const std::string guidTail("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  return Wave(0xFFFE, channels, rate, bits).substr(0, 16) + Le16(22) + Le16(bits) + Le32(3) + Le16(tag) +
         guidTail;
}
std::string SoundList(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  return List("strl", Chunk("strh", "auds" + std::string(52, '\0')) + Chunk("strf", Wave(tag, channels, rate, bits)));
}
std::string PictureList(const std::string& compression) {
  const std::string info = Le32(40) + Le32(176) + Le32(144) + Le16(1) + Le16(24) + compression + std::string(20, '\0');
  return List("strl", Chunk("strh", "vids" + compression + std::string(48, '\0')) + Chunk("strf", info) +
                          Chunk("strn", "odd"));
}
std::string AviOf(const std::string& lists) {
  return Riff("AVI ", List("hdrl", Chunk("avih", std::string(56, '\0')) + lists) + List("movi", Chunk("00dc", "xx")));
}

std::vector<RiffStream> Streams(const std::string& file) {
  return RiffStreams(
      [&](uint64_t offset, uint8_t* out, size_t bytes) {
        if (offset >= file.size()) return size_t(0);
        const size_t n = std::min(bytes, size_t(file.size() - offset));
        std::memcpy(out, file.data() + offset, n);
        return n;
      },
      file.size());
}

}  // namespace

TEST(RiffStreams, TheDeclaredStreamsAreNamedByTheirFormats) {
  const std::string noPictures = "The source's pictures are ", noSound = "The source's sound is ";
  const struct {
    const char* name;
    std::string file;
    size_t streams;
    std::string pictures, sound;  // the reasons' starts; empty: none
    bool compressed;              // the first stream's
  } kCases[] = {
      {"MJPEG and stereo Microsoft ADPCM", AviOf(PictureList("MJPG") + SoundList(2, 2, 22050, 4)), 2,
       noPictures + "Motion JPEG (MJPG), which",
       noSound + "Microsoft ADPCM (format tag 0x0002), 2 channels at 22.05 kHz, which", true},
      {"Cinepak and mono IMA ADPCM at 11.025 kHz", AviOf(PictureList("cvid") + SoundList(0x11, 1, 11025, 4)),
       2, noPictures + "Cinepak (cvid), which",
       noSound + "IMA ADPCM (format tag 0x0011), 1 channel at 11.025 kHz, which", true},
      {"Microsoft Video 1 and mu-law", AviOf(PictureList("CRAM") + SoundList(7, 1, 8000, 8)), 2,
       noPictures + "Microsoft Video 1 (CRAM), which",
       noSound + "mu-law (format tag 0x0007), 1 channel at 8.00 kHz", true},
      {"uncompressed pictures and PCM", AviOf(PictureList(std::string(4, '\0')) + SoundList(1, 2, 8000, 16)),
       2, noPictures + "of the four-character code 0x00000000", noSound + "PCM (format tag 0x0001)", false},
      {"a code of its own, no sound", AviOf(PictureList("ABCD")), 1,
       noPictures + "of the four-character code ABCD, which", "", true},
      {"a WAV of a format without a name", Riff("WAVE", Chunk("fmt ", Wave(0x1234, 2, 44100, 16))), 1, "",
       noSound + "in a format of its own (format tag 0x1234), 2 channels at 44.10 kHz, which", true},
      {"MJPEG and extensible A-law at 96 kHz",
       AviOf(PictureList("MJPG") + List("strl", Chunk("strh", "auds" + std::string(52, '\0')) +
                                                    Chunk("strf", Extensible(6, 1, 96000, 8)))),
       2, noPictures + "Motion JPEG", noSound + "A-law (format tag 0x0006), 1 channel at 96.00 kHz, which",
       true},
      {"a WAV of extensible PCM at 96 kHz", Riff("WAVE", Chunk("fmt ", Extensible(1, 2, 96000, 16))), 1, "",
       noSound + "PCM (format tag 0x0001), 2 channels at 96.00 kHz", false},
      {"a WAV whose extensible format is cut",
       Riff("WAVE", Chunk("fmt ", Extensible(1, 2, 96000, 16).substr(0, 30))), 1, "",
       noSound + "in a format of its own (format tag 0xFFFE)", true},
      {"pictures whose format is missing", AviOf(List("strl", Chunk("strh", "vids" + std::string(52, '\0')))),
       1, noPictures + "of the four-character code 0x00000000", "", false},
      {"no RIFF file", std::string(64, 'x'), 0, "", "", false},
      {"an AVI cut in its headers", AviOf(PictureList("cvid")).substr(0, 40), 0, "", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<RiffStream> streams = Streams(c.file);
    ASSERT_EQ(streams.size(), c.streams);
    if (!streams.empty()) {
      EXPECT_EQ(RiffStreamIsCompressed(streams[0]), c.compressed);
    }
    const std::string pictures = UnreadPicturesReason(streams), sound = UnreadSoundReason(streams);
    EXPECT_EQ(pictures.substr(0, c.pictures.size()), c.pictures) << pictures;
    EXPECT_EQ(sound.substr(0, c.sound.size()), c.sound) << sound;
    if (c.pictures.empty()) {
      EXPECT_EQ(pictures, "");
    }
    if (c.sound.empty()) {
      EXPECT_EQ(sound, "");
    }
  }
}
