// The pure parts of the settings commit: content version texts, the
// streamer's output code and stream table, and the audio streams' ids.
#include <gtest/gtest.h>

#include <cstring>

#include "mediaengine/commit.h"
#include "mediaengine/errors.h"

using namespace mediaengine;

namespace {

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

TEST(CommitTexts, ContentVersionAndVersionWord) {
  struct {
    int32_t version;
    uint32_t build;
    const char16_t* text;
  } cases[] = {
      {30, 113, u"Content V3.0 Scrivel V3.0 Build 113"},
      {21, 7, u"Content V2.1 Scrivel V2.1 Build 007"},
      {20, 113, u"Content V2.0 Scrivel V2.0 Build 113"},
      {10, 1234, u"Content V1.0 Scrivel V2.0 Build 1234"},
  };
  for (const auto& c : cases) {
    std::u16string text;
    ASSERT_TRUE(ContentVersionText(c.version, c.build, &text)) << c.version;
    EXPECT_EQ(text, c.text);
  }
  std::u16string text = u"kept";
  EXPECT_FALSE(ContentVersionText(25, 113, &text));
  EXPECT_EQ(VersionWord(300, 0), 0x300);
  EXPECT_EQ(VersionWord(310, 2), 0x302);
}

// The clock is the source's whatever the session's rate: 10 s of each
// source at half or a third of its rate, at its own, and below a session
// rate above it; rates that are no whole number (14.5, 29.97) not rounded.
TEST(CommitTexts, StreamSecondsFollowTheSource) {
  const struct {
    uint32_t coded;
    float layer, source;
    double seconds;
  } kStream[] = {{50, 5.0f, 10.0f, 10.0},   {75, 7.5f, 15.0f, 10.0},   {100, 10.0f, 29.97f, 10.0},
                 {150, 15.0f, 15.0f, 10.0}, {100, 15.0f, 10.0f, 10.0}, {450, 15.0f, 14.5f, 31.034},
                 {50, 5.0f, 0.0f, 10.0},    {120, 0.0f, 12.0f, 10.0},  {100, 0.0f, 0.0f, 0.0}};
  for (const auto& c : kStream)
    EXPECT_NEAR(StreamSeconds(c.coded, c.layer, c.source), c.seconds, 0.001)
        << c.coded << " coded at " << c.layer << " of " << c.source;
}

// The streamer's output mask: 1 RTP, 2 framed TCP, 4 the archive file. File output
// (type 1) with the file flag set, as the settings sheet saves it, is the
// file alone, not 8 (no output at all).
TEST(CommitTexts, StreamerOutputType) {
  const struct {
    int32_t type;
    uint16_t file;
    int32_t mask;
  } cases[] = {{1, 0, 4}, {1, 1, 4}, {4, 0, 1}, {4, 1, 5}, {5, 0, 3}, {5, 1, 7},
               {12, 0, 2}, {12, 1, 6}, {3, 0, 0}, {3, 1, 4}};
  for (const auto& c : cases) EXPECT_EQ(StreamerOutputType(c.type, c.file), c.mask) << c.type << " " << c.file;
}

KRAudioEncoderConfig NoAudio() {
  KRAudioEncoderConfig audio{};
  for (KRAudioStreamEntry& e : audio.stream) e.codec = -1;
  return audio;
}

TEST(StreamTable, VideoLayersThenAudioInRecordOrder) {
  KROutputConfig output{};
  output.streamType = 3;
  output.enhancementLayers = 1;
  output.layerBitRate[0] = 18290;
  output.layerBitRate[1] = 40000;
  KRAudioEncoderConfig audio = NoAudio();
  audio.stream[0] = {2, 1, 16000, 24000, 1};
  audio.stream[1] = {0, 0, 8000, 4750, 1};  // disabled
  audio.stream[2] = {0, 1, 8000, 12200, 1};
  const uint8_t asc[2] = {0x14, 0x08};
  uint8_t table[kStreamTableEntries * kStreamEntryBytes];
  std::memset(table, 0xAB, sizeof table);
  int n = BuildStreamTable(output, audio, 0x300, [&](uint8_t* config, uint32_t* length) {
    std::memcpy(config, asc, 2);
    *length = 2;
    return true;
  }, table);
  ASSERT_EQ(n, 4);
  struct {
    uint32_t kind, bitRate, sampling, id;
    uint16_t configLength;
  } expected[] = {{1, 18290, 0xABABABAB, 120, 0}, {2, 40000, 0xABABABAB, 121, 0}, {5, 24000, 16000, 1, 2},
                  {3, 12200, 8000, 2, 1}};
  for (int i = 0; i < n; ++i) {
    const uint8_t* e = table + i * kStreamEntryBytes;
    EXPECT_EQ(U32(e), expected[i].kind) << i;
    EXPECT_EQ(e[4], 0);
    EXPECT_EQ(e[5], 0xAB) << "bytes 5-7 are not written";
    EXPECT_EQ(U32(e + 8), expected[i].bitRate) << i;
    EXPECT_EQ(U32(e + 12), expected[i].sampling) << i;
    EXPECT_EQ(U16(e + 16), 0x300);
    EXPECT_EQ(U16(e + 18), expected[i].configLength) << i;
    EXPECT_EQ(U32(e + 84), expected[i].id) << i;
    EXPECT_EQ(e[88], 0xAB) << "bytes 88-95 are not written";
  }
  EXPECT_EQ(table[2 * kStreamEntryBytes + 20], 0x14);
  EXPECT_EQ(table[2 * kStreamEntryBytes + 21], 0x08);
  EXPECT_EQ(table[3 * kStreamEntryBytes + 20], 7) << "AMR at 12200 bit/s is mode 7";
}

TEST(StreamTable, WhatEachStreamTypeCarries) {
  KRAudioEncoderConfig audio = NoAudio();
  audio.stream[0] = {1, 1, 8000, 9200, 1};
  audio.stream[1] = {0, 1, 8000, 5900, 1};  // a rate with no mode written
  audio.stream[2] = {2, 1, 16000, 24000, 1};
  uint8_t table[kStreamTableEntries * kStreamEntryBytes] = {};
  KROutputConfig output{};
  output.streamType = 2;
  EXPECT_EQ(BuildStreamTable(output, audio, 0x300, nullptr, table), 1) << "video only";
  output.streamType = 1;
  // An AAC configuration too long for the entry is left out.
  int n = BuildStreamTable(output, audio, 0x300, [](uint8_t*, uint32_t* length) {
    *length = 70;
    return true;
  }, table);
  ASSERT_EQ(n, 3) << "audio only";
  EXPECT_EQ(U32(table), 4u);
  EXPECT_EQ(table[20], 4) << "EVRC's one configuration byte";
  EXPECT_EQ(U16(table + kStreamEntryBytes + 18), 0) << "5900 bit/s: no AMR mode";
  EXPECT_EQ(U16(table + 2 * kStreamEntryBytes + 18), 0);
  EXPECT_EQ(U32(table + 2 * kStreamEntryBytes + 84), 3u);
}

TEST(AudioCommit, StreamIdsFollowTheEnabledEntries) {
  KRAudioEncoderConfig audio = NoAudio();
  audio.stream[0] = {2, 1, 16000, 24000, 1};
  audio.stream[1] = {0, 0, 8000, 4750, 1};
  audio.stream[2] = {1, 1, 8000, 9200, 1};
  std::vector<AudioStreamCommit> order = AudioCommitOrder(audio);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0].codec, 2);
  EXPECT_EQ(order[0].streamId, 0);
  EXPECT_EQ(order[1].codec, 1);
  EXPECT_EQ(order[1].entry, 2);
  EXPECT_EQ(order[1].streamId, 1);
}

KRAudioEncoderConfig WithAac(int32_t rate, int32_t bitRate, uint16_t channels) {
  KRAudioEncoderConfig audio = NoAudio();
  audio.stream[0] = {0, 1, 8000, 12200, 1};
  audio.stream[2] = {2, 1, rate, bitRate, channels};
  return audio;
}

// The filter's two input channels are coded stereo, but 16 and 24 kbit/s
// mono: the channels a record asks choose nothing (mono asked at 64 kbit/s
// is written 44.1 kHz stereo, as ffprobe reads the file).
TEST(AacRates, AacIsCodedAtTheRateAndChannelsOfItsBitRate) {
  const struct {
    int32_t bitRate, rate, channels;
  } cases[] = {{16000, 22050, 1}, {24000, 24000, 1}, {32000, 22050, 2}, {48000, 32000, 2}, {56000, 32000, 2},
               {64000, 44100, 2}, {96000, 44100, 2}, {112000, 44100, 2}, {128000, 48000, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(AacCodedRate(c.bitRate), c.rate) << c.bitRate;
    EXPECT_EQ(AacCodedChannels(c.bitRate), c.channels) << c.bitRate;
  }
  EXPECT_EQ(AacCodedRate(12200), 0) << "a bit rate the filter refuses";
}

// A stream the encoder cannot code as asked is refused before the run, with
// its code and the rates named: an AAC rate its bit rate cannot give (8 kHz
// at 16 kbit/s gave a file at 22.05 kHz without a word), a bit rate the
// encoder does not code (20 kbit/s AAC said only "Error: 0x800a0bbb"); the
// rates the property pages offer, 0 and the unset 11025 pass.
TEST(AacRates, AStreamTheEncoderCannotCodeAsAskedIsRefused) {
  constexpr int32_t kConfig = KRM_E_INVALID_AUDIO_CONFIG, kBitRate = KRM_E_REFUSED_AUDIO_BITRATE;
  const char16_t* const kAacRates =
      u"AAC is coded at 16.00, 24.00, 32.00, 48.00, 56.00, 64.00, 96.00, 112.00 or 128.00 kbps.  Please choose an "
      u"AAC bit rate in the session's properties.";
  const struct {
    int32_t rate, bitRate;
    uint16_t channels;
    int32_t streamType;
    int32_t code;
    std::u16string reason;
  } cases[] = {
      {8000, 16000, 1, 3, kConfig,
       u"The session asks for AAC at 8.00 kHz; AAC at 16.00 kbps is coded at 22.05 kHz mono only.  Please "
       u"choose an AAC rate in the session's properties."},
      // Refused for a rate below the one coded: it names the rate coded, not
      // one the bit rate "cannot give".
      {16000, 16000, 1, 3, kConfig,
       u"The session asks for AAC at 16.00 kHz; AAC at 16.00 kbps is coded at 22.05 kHz mono only.  Please "
       u"choose an AAC rate in the session's properties."},
      {16000, 16000, 2, 1, kConfig,
       u"The session asks for AAC at 16.00 kHz; AAC at 16.00 kbps is coded at 22.05 kHz mono only.  Please "
       u"choose an AAC rate in the session's properties."},
      {8000, 64000, 2, 1, kConfig,
       u"The session asks for AAC at 8.00 kHz; AAC at 64.00 kbps is coded at 44.10 kHz stereo only.  Please "
       u"choose an AAC rate in the session's properties."},
      {48000, 96000, 2, 5, kConfig,
       u"The session asks for AAC at 48.00 kHz; AAC at 96.00 kbps is coded at 44.10 kHz stereo only.  Please "
       u"choose an AAC rate in the session's properties."},
      // The channels asked choose no rate: mono at 64 kbit/s is stereo too.
      {48000, 64000, 1, 3, kConfig,
       u"The session asks for AAC at 48.00 kHz; AAC at 64.00 kbps is coded at 44.10 kHz stereo only.  Please "
       u"choose an AAC rate in the session's properties."},
      {44100, 64000, 1, 3, 0, u""}, {22050, 32000, 1, 3, 0, u""}, {22050, 16000, 2, 3, 0, u""},
      {44100, 20000, 2, 3, kBitRate,
       std::u16string(u"The session asks for AAC at 20.00 kbps, which the audio encoder does not code: ") + kAacRates},
      // The bit rate is told first, whatever rate is asked beside it.
      {8000, 15000, 1, 1, kBitRate,
       std::u16string(u"The session asks for AAC at 15.00 kbps, which the audio encoder does not code: ") + kAacRates},
      {0, 0, 2, 5, kBitRate,
       std::u16string(u"The session asks for AAC at 0.00 kbps, which the audio encoder does not code: ") + kAacRates},
      // Named as given, not rounded to a rate the encoder does code.
      {44100, 15999, 2, 3, kBitRate,
       std::u16string(u"The session asks for AAC at 15.999 kbps, which the audio encoder does not code: ") + kAacRates},
      {44100, 128001, 2, 3, kBitRate,
       std::u16string(u"The session asks for AAC at 128.001 kbps, which the audio encoder does not code: ") +
           kAacRates},
      {44101, 64000, 2, 3, kConfig,
       u"The session asks for AAC at 44.101 kHz; AAC at 64.00 kbps is coded at 44.10 kHz stereo only.  Please "
       u"choose an AAC rate in the session's properties."},
      {8000, 16000, 1, 2, 0, u""},  // no sound in the run
      {44100, 20000, 2, 2, 0, u""},
      {22050, 16000, 1, 3, 0, u""}, {22050, 32000, 2, 3, 0, u""}, {44100, 64000, 2, 3, 0, u""},
      {44100, 96000, 2, 3, 0, u""}, {11025, 16000, 2, 3, 0, u""}, {0, 64000, 2, 3, 0, u""},
      {32000, 48000, 2, 3, 0, u""}, {44100, 112000, 2, 3, 0, u""}, {48000, 128000, 2, 3, 0, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.bitRate << " bit/s, stream type " << c.streamType);
    const AudioRefusal refusal = AudioStreamRefusal(WithAac(c.rate, c.bitRate, c.channels), c.streamType);
    EXPECT_EQ(refusal.code, c.code);
    EXPECT_EQ(refusal.reason, c.reason);
  }
  // A disabled entry asks for nothing.
  KRAudioEncoderConfig off = WithAac(8000, 20000, 1);
  off.stream[2].enabled = 0;
  EXPECT_EQ(AudioStreamRefusal(off, 3).code, 0);
}

// The speech codecs' bit rates are named the same way.
TEST(AacRates, ASpeechBitRateTheEncoderDoesNotCodeIsRefused) {
  const struct {
    int32_t codec, bitRate;
    const char16_t* reason;
  } cases[] = {
      {0, 5150,
       u"The session asks for GSM-AMR at 5.15 kbps, which the audio encoder does not code: GSM-AMR is coded at 4.75 "
       u"or 12.20 kbps.  Please choose a GSM-AMR bit rate in the session's properties."},
      {1, 8000,
       u"The session asks for EVRC at 8.00 kbps, which the audio encoder does not code: EVRC is coded at 9.20 kbps.  "
       u"Please choose an EVRC bit rate in the session's properties."},
      // 4749 read "4.75", a rate the encoder does code.
      {0, 4749,
       u"The session asks for GSM-AMR at 4.749 kbps, which the audio encoder does not code: GSM-AMR is coded at 4.75 "
       u"or 12.20 kbps.  Please choose a GSM-AMR bit rate in the session's properties."},
      {0, 12201,
       u"The session asks for GSM-AMR at 12.201 kbps, which the audio encoder does not code: GSM-AMR is coded at "
       u"4.75 or 12.20 kbps.  Please choose a GSM-AMR bit rate in the session's properties."},
      {0, 4750, u""}, {0, 12200, u""}, {1, 9200, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.codec << " at " << c.bitRate);
    KRAudioEncoderConfig audio = NoAudio();
    audio.stream[1] = {c.codec, 1, 8000, c.bitRate, 1};
    const AudioRefusal refusal = AudioStreamRefusal(audio, 3);
    EXPECT_EQ(refusal.code, *c.reason ? KRM_E_REFUSED_AUDIO_BITRATE : 0);
    EXPECT_EQ(refusal.reason, c.reason);
  }
}

// The same refusals told to medlark_encode's user name the command line's
// words and the values they take (they told that user to choose in "the
// session's properties", which a command line has none of); the session's
// wording stays for the control's callers.
TEST(AacRates, ARefusalToTheCommandLineNamesItsArguments) {
  const struct {
    int32_t codec, rate, bitRate;
    int32_t code;
    const char16_t* reason;
  } cases[] = {
      {0, 8000, 22050, KRM_E_REFUSED_AUDIO_BITRATE,
       u"AMR_BIT_RATE 22050 asks for GSM-AMR at 22.05 kbps, which the audio encoder does not code: GSM-AMR is coded "
       u"at 4.75 or 12.20 kbps.  Please give AMR_BIT_RATE 4750 or 12200 (bit/s), or 0 to leave GSM-AMR out."},
      {0, 8000, 4749, KRM_E_REFUSED_AUDIO_BITRATE,
       u"AMR_BIT_RATE 4749 asks for GSM-AMR at 4.749 kbps, which the audio encoder does not code: GSM-AMR is coded "
       u"at 4.75 or 12.20 kbps.  Please give AMR_BIT_RATE 4750 or 12200 (bit/s), or 0 to leave GSM-AMR out."},
      {2, 44100, 20000, KRM_E_REFUSED_AUDIO_BITRATE,
       u"AAC_BIT_RATE 20000 asks for AAC at 20.00 kbps, which the audio encoder does not code: AAC is coded at "
       u"16.00, 24.00, 32.00, 48.00, 56.00, 64.00, 96.00, 112.00 or 128.00 kbps.  Please give AAC_BIT_RATE 16000, "
       u"24000, 32000, 48000, 56000, 64000, 96000, 112000 or 128000 (bit/s), or 0 to leave AAC out."},
      {2, 8000, 16000, KRM_E_INVALID_AUDIO_CONFIG,
       u"AAC_RATE 8000 asks for AAC at 8.00 kHz; AAC at 16.00 kbps is coded at 22.05 kHz mono only.  Please give "
       u"AAC_RATE 22050 (or 0, which asks none) with AAC_BIT_RATE 16000, or another AAC_BIT_RATE."},
      {2, 48000, 96000, KRM_E_INVALID_AUDIO_CONFIG,
       u"AAC_RATE 48000 asks for AAC at 48.00 kHz; AAC at 96.00 kbps is coded at 44.10 kHz stereo only.  Please "
       u"give AAC_RATE 44100 (or 0, which asks none) with AAC_BIT_RATE 96000, or another AAC_BIT_RATE."},
      // The command line asks no EVRC: it keeps the session's words.
      {1, 8000, 8000, KRM_E_REFUSED_AUDIO_BITRATE,
       u"The session asks for EVRC at 8.00 kbps, which the audio encoder does not code: EVRC is coded at 9.20 kbps.  "
       u"Please choose an EVRC bit rate in the session's properties."},
      {2, 22050, 16000, 0, u""}, {0, 8000, 12200, 0, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.codec << " at " << c.bitRate << " bit/s, " << c.rate << " Hz");
    KRAudioEncoderConfig audio = NoAudio();
    audio.stream[0] = {c.codec, 1, c.rate, c.bitRate, 2};
    const AudioRefusal told = AudioStreamRefusal(audio, 3, RefusalTerms::CommandLine);
    EXPECT_EQ(told.code, c.code);
    EXPECT_EQ(told.reason, c.reason);
    // The control's callers keep the session's words for the same record.
    const AudioRefusal session = AudioStreamRefusal(audio, 3);
    EXPECT_EQ(session.code, c.code);
    if (c.code) {
      EXPECT_NE(session.reason.find(u"in the session's properties."), std::u16string::npos);
    }
  }
}

// A source's sound the audio encoder does not take is named with what it
// takes (a mono source said only "Cannot process the source format");
// what it takes, or a format that tells nothing, gives no text.
TEST(SourceAudio, SoundTheEncoderDoesNotTakeIsNamedWithWhatItTakes) {
  const char16_t* const kTakes = u"; the audio encoder takes 2-channel (stereo) 16-bit PCM at 8.00 to 96.00 kHz.";
  const struct {
    int32_t channels, bits, rate;
    const char16_t* found;  // nullptr: taken, no text
  } cases[] = {
      {1, 16, 22050, u"The source's sound is 1-channel (mono) 16-bit PCM at 22.05 kHz"},
      {1, 16, 8000, u"The source's sound is 1-channel (mono) 16-bit PCM at 8.00 kHz"},
      {6, 16, 48000, u"The source's sound is 6-channel 16-bit PCM at 48.00 kHz"},
      {2, 8, 11025, u"The source's sound is 2-channel (stereo) 8-bit PCM at 11.025 kHz"},
      {2, 16, 192000, u"The source's sound is 2-channel (stereo) 16-bit PCM at 192.00 kHz"},
      {2, 16, 7999, u"The source's sound is 2-channel (stereo) 16-bit PCM at 7.999 kHz"},
      {2, 16, 8000, nullptr}, {2, 16, 32000, nullptr}, {2, 16, 96000, nullptr},
      {0, 16, 22050, nullptr}, {1, 0, 22050, nullptr}, {1, 16, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.bits << " bits, " << c.rate << " Hz");
    EXPECT_EQ(SourceAudioRefusalText(c.channels, c.bits, c.rate), c.found ? std::u16string(c.found) + kTakes : u"");
  }
}

// A picture size the video encoder does not take names the size, the odd
// side and what is taken (a 175 x 143 clip was refused with the code
// alone); an even size, or none, gives no text.
TEST(SourcePictures, AnOddSizeIsNamedWithTheSidesTheEncoderTakes) {
  const char16_t* const kTakes =
      u" odd; the video encoder takes pictures whose width and height are both even.  Please choose a source of an "
      u"even size.";
  const struct {
    int32_t width, height;
    const char16_t* found;  // nullptr: no text
  } cases[] = {
      {175, 143, u"The source's pictures are 175 x 143: their width and height are"},
      {176, 143, u"The source's pictures are 176 x 143: their height is"},
      {175, 144, u"The source's pictures are 175 x 144: their width is"},
      {1, 1, u"The source's pictures are 1 x 1: their width and height are"},
      {176, 144, nullptr}, {2, 2, nullptr}, {0, 143, nullptr}, {175, 0, nullptr}, {-175, 143, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    EXPECT_EQ(SourcePictureSizeRefusalText(c.width, c.height), c.found ? std::u16string(c.found) + kTakes : u"");
  }
}

}  // namespace

// The still images the control takes: no taller than wide, from 128 x 96 to
// 800 x 600; the reason names the size (medlark_encode coded 801 x 601 as
// 802 x 602 and 127 x 95 as 128 x 96 unsaid).
TEST(StillImages, ASizeTheControlRefusesIsRefusedWithItsSizeNamed) {
  const char16_t* const kRange = u"; still images are taken from 128 x 96 to 800 x 600.";
  const struct {
    int32_t width, height, code;
    std::u16string reason;
  } cases[] = {
      {128, 96, 0, u""}, {800, 600, 0, u""}, {176, 144, 0, u""}, {600, 600, 0, u""},
      {801, 600, KRM_E_INVALID_IMAGE_DIMENSIONS, u"The still image is 801 x 600" + std::u16string(kRange)},
      {801, 601, KRM_E_INVALID_IMAGE_DIMENSIONS, u"The still image is 801 x 601" + std::u16string(kRange)},
      {127, 95, KRM_E_INVALID_IMAGE_DIMENSIONS, u"The still image is 127 x 95" + std::u16string(kRange)},
      {128, 95, KRM_E_INVALID_IMAGE_DIMENSIONS, u"The still image is 128 x 95" + std::u16string(kRange)},
      {120, 90, KRM_E_INVALID_IMAGE_DIMENSIONS, u"The still image is 120 x 90" + std::u16string(kRange)},
      // Taller than wide is told first, whatever its size.
      {144, 176, KRM_E_SOURCE_ASPECT,
       u"The still image is 144 x 176: it is taller than wide; a still image must be at least as wide as it is tall."},
      {96, 900, KRM_E_SOURCE_ASPECT,
       u"The still image is 96 x 900: it is taller than wide; a still image must be at least as wide as it is tall."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    const StillImageRefusal refusal = StillImageSizeRefusal(c.width, c.height);
    EXPECT_EQ(refusal.code, c.code);
    EXPECT_EQ(refusal.reason, c.reason);
  }
}
