/*
 * Turns the settings records into what the filters are given at commit: fixed texts, small codes,
 * a 96-byte-per-entry stream table, the audio encoder's stream ids, and the reasons a start is
 * refused. Multi-byte fields of the table are written little-endian through Put32 and Put16,
 * whatever the host's byte order. The AAC rows are the one table that several functions read: they
 * give the bit rates AAC is coded at, the rate each bit rate codes at, and so the AAC rate
 * refusal. AudioStreamRefusal ties the checks together, building its texts from the Kilo and Whole
 * formatters.
 */
#include "mediaengine/commit.h"
#include "mediaengine/errors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace mediaengine {

namespace {

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

// The lower of the two positive rates is used, and a rate of 0 or less counts as unset. Example:
// 300 pictures with layer 15 and source 30 gives 20 s; with source 0 and layer 15 it also gives 20
// s.
double StreamSeconds(uint32_t coded, float layerFrameRate, float sourceFrameRate) {
  float rate = sourceFrameRate;
  if (layerFrameRate > 0 && (rate <= 0 || layerFrameRate < rate)) rate = layerFrameRate;
  return rate > 0 ? coded / double(rate) : 0.0;
}

bool ContentVersionText(int32_t contentVersion, uint32_t build, std::u16string* text) {
  const char* form = nullptr;
  switch (contentVersion) {
    case 10: form = "Content V1.0 Scrivel V2.0 Build %03u"; break;
    case 20: form = "Content V2.0 Scrivel V2.0 Build %03u"; break;
    case 21: form = "Content V2.1 Scrivel V2.1 Build %03u"; break;
    case 30: form = "Content V3.0 Scrivel V3.0 Build %03u"; break;
    default: return false;
  }
  // Every form plus a build of up to ten digits fits in 64 bytes. %03u pads a build of 7 to "007".
  // Each narrow byte is widened to one char16_t.
  char narrow[64];
  std::snprintf(narrow, sizeof narrow, form, static_cast<unsigned>(build));
  text->assign(narrow, narrow + std::strlen(narrow));
  return true;
}

// Example: major 300 and minor 5 give 3 x 256 + 5 = 773. The result is cut to 16 bits.
uint16_t VersionWord(uint32_t major, uint32_t minor) { return static_cast<uint16_t>((major / 100) * 256 + minor); }

// Example: type 4 with file output gives 1 | 4 = 5. Type 1 gives 4 with or without file output,
// because the OR does not add 4 twice.
int32_t StreamerOutputType(int32_t mediaOutputType, uint16_t fileOutput) {
  int32_t code = 0;
  switch (mediaOutputType) {
    case 1: code = 4; break;
    case 4: code = 1; break;
    case 5: code = 3; break;
    case 12: code = 2; break;
  }
  // 4 is the file bit of the streamer's output mask: a file output has it
  // already (a sum gave 8, a mask with no output at all, and no file).
  return code | (fileOutput ? 4 : 0);
}

int BuildStreamTable(const KROutputConfig& output, const KRAudioEncoderConfig& audio, uint16_t versionWord,
                     const AacConfigSource& aacConfig, uint8_t table[kStreamTableEntries * kStreamEntryBytes]) {
  int count = 0;
  // Each entry writes its kind at byte 0, the bit rate at 8, the version word at 16, a
  // configuration length of 0 at 18, and the stream id at 84. The caller's table must hold all
  // seven entries: at most two video and five audio calls are made.
  auto entry = [&](uint32_t kind, uint32_t bitRate, uint32_t streamId) {
    uint8_t* e = table + count++ * kStreamEntryBytes;
    Put32(e, kind);
    e[4] = 0;
    Put32(e + 8, bitRate);
    Put16(e + 16, versionWord);
    Put16(e + 18, 0);
    Put32(e + 84, streamId);
    return e;
  };
  // Stream type 2 is video alone and 3 is video with sound; any other type gets sound entries
  // only.
  if (output.streamType == 2 || output.streamType == 3) {
    entry(1, output.layerBitRate[0], 120);
    if (output.enhancementLayers != 0) entry(2, output.layerBitRate[1], 121);
  }
  if (output.streamType == 2) return count;
  // Audio ids run on from 1, one for each entry that passes the filter below, so skipped entries
  // leave no gap.
  uint32_t audioId = 1;
  for (const KRAudioStreamEntry& s : audio.stream) {
    if (!s.enabled || s.codec < 0 || s.codec > 2) continue;
    static const uint32_t kKinds[] = {3, 4, 5};
    uint8_t* e = entry(kKinds[s.codec], uint32_t(s.bitRate), audioId++);
    // The sampling rate goes at byte 12. The codec-specific configuration starts at byte 20, and
    // its length is at byte 18.
    Put32(e + 12, uint32_t(s.samplingRate));
    if (s.codec == 0) {
      // The AMR mode of the two rates the filter encodes.
      if (s.bitRate == 4750 || s.bitRate == 12200) {
        // Other AMR bit rates keep a length of 0, so they carry no mode.
        e[20] = s.bitRate == 4750 ? 0 : 7;
        Put16(e + 18, 1);
      }
    } else if (s.codec == 1) {
      e[20] = 4;
      Put16(e + 18, 1);
    } else {
      uint32_t length = 0;
      // A configuration that does not fit its 64 bytes is left out.
      if (aacConfig && aacConfig(e + 20, &length) && length <= 64) Put16(e + 18, static_cast<uint16_t>(length));
    }
  }
  return count;
}

// Unlike the stream table, this counts every enabled entry, even one with codec -1. Example:
// entries 0 and 2 enabled give ids 0 and 1.
std::vector<AudioStreamCommit> AudioCommitOrder(const KRAudioEncoderConfig& audio) {
  std::vector<AudioStreamCommit> order;
  int id = 0;
  for (int i = 0; i < kAudioStreamEntries; ++i)
    if (audio.stream[i].enabled) order.push_back({i, audio.stream[i].codec, id++});
  return order;
}

namespace {

// New AAC entries hold this rate until a run writes back the coded one, so it asks for nothing.
constexpr int32_t kUnsetAacRate = 11025;

struct AacRow {
  int32_t bitRate, mono, stereo;
};
// The filter's AAC rates by bit rate, mono and stereo.
constexpr AacRow kAacRows[] = {{16000, 22050, 8000},   {24000, 24000, 16000},  {32000, 32000, 22050},
                               {48000, 32000, 32000},  {56000, 44100, 32000},  {64000, 48000, 44100},
                               {96000, 22050, 44100},  {112000, 22050, 44100}, {128000, 22050, 48000}};

// Thousands with two places, or three where two would round the value: a
// refused 4749 bit/s read "4.75", a rate the encoder does code.
std::u16string Kilo(int32_t value) {
  char text[32];
  // Example: 12200 gives "12.20", while 11025 has a nonzero last digit and gives "11.025".
  std::snprintf(text, sizeof text, value % 10 ? "%.3f" : "%.2f", value / 1000.0);
  return std::u16string(text, text + std::strlen(text));
}

// A value as a command line writes it.
std::u16string Whole(int32_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

}  // namespace

// Example: 24000 gives 1 channel, and 32000 gives 2.
int32_t AacCodedChannels(int32_t bitRate) {
  // The codec takes the filter's two input channels, but 16 and 24 kbit/s
  // are forced mono: the channels asked choose nothing.
  return bitRate <= 24000 ? 1 : 2;
}

// Example: 32000 is stereo, so it codes at 22050; 16000 is mono and also codes at 22050. A bit
// rate not in the rows gives 0.
int32_t AacCodedRate(int32_t bitRate) {
  for (const AacRow& row : kAacRows)
    if (row.bitRate == bitRate) return AacCodedChannels(bitRate) == 1 ? row.mono : row.stereo;
  return 0;
}

// When coded is 0 the bit rate itself is refused, which is a separate check made first. Example:
// asked 16000 with coded 22050 is refused.
bool AacRateRefused(int32_t asked, int32_t coded) {
  return asked != 0 && asked != kUnsetAacRate && coded != 0 && asked != coded;
}

std::u16string AacRateRefusalText(int32_t asked, int32_t bitRate, int32_t coded, int32_t codedChannels,
                                  RefusalTerms terms) {
  // The rate the bit rate gives may be above the one asked (16 kHz at 16
  // kbit/s is coded at 22.05): it is named as what is coded, not as what
  // the bit rate falls short of.
  const std::u16string coding = u"AAC at " + Kilo(asked) + u" kHz; AAC at " + Kilo(bitRate) + u" kbps is coded at " +
                                Kilo(coded) + (codedChannels == 1 ? u" kHz mono" : u" kHz stereo") + u" only.  ";
  if (terms == RefusalTerms::Session)
    return u"The session asks for " + coding + u"Please choose an AAC rate in the session's properties.";
  // A command line has no properties to choose in: the words it takes.
  return u"AAC_RATE " + Whole(asked) + u" asks for " + coding + u"Please give AAC_RATE " + Whole(coded) +
         u" (or 0, which asks none) with AAC_BIT_RATE " + Whole(bitRate) + u", or another AAC_BIT_RATE.";
}

std::vector<int32_t> CodedBitRates(int32_t codec) {
  std::vector<int32_t> rates;
  if (codec == 0) {
    rates = {4750, 12200};
  } else if (codec == 1) {
    rates = {9200};
  } else if (codec == 2) {
    for (const AacRow& row : kAacRows) rates.push_back(row.bitRate);
  }
  return rates;
}

std::u16string CodedBitRatesText(int32_t codec) {
  const std::vector<int32_t> rates = CodedBitRates(codec);
  std::u16string list;
  for (size_t i = 0; i < rates.size(); ++i)
    list += (i == 0 ? u"" : i + 1 == rates.size() ? u" or " : u", ") + Kilo(rates[i]);
  return list + u" kbps";
}

std::u16string BitRateRefusalText(int32_t codec, int32_t bitRate, RefusalTerms terms) {
  const std::u16string name = codec == 0 ? u"GSM-AMR" : codec == 1 ? u"EVRC" : u"AAC";
  const std::u16string coding = name + u" at " + Kilo(bitRate) + u" kbps, which the audio encoder does not code: " +
                                name + u" is coded at " + CodedBitRatesText(codec) + u".  ";
  // The command line asks no EVRC: it has no word of its own for one.
  const char16_t* argument = codec == 0 ? u"AMR_BIT_RATE" : codec == 2 ? u"AAC_BIT_RATE" : nullptr;
  // EVRC has no argument, so even in command-line terms it gets the session's words.
  if (terms == RefusalTerms::Session || !argument)
    return u"The session asks for " + coding + u"Please choose " + (codec == 0 ? u"a " : u"an ") + name +
           u" bit rate in the session's properties.";
  // In the unit the command line takes, bit/s.
  const std::vector<int32_t> rates = CodedBitRates(codec);
  std::u16string list;
  for (size_t i = 0; i < rates.size(); ++i)
    list += (i == 0 ? u"" : i + 1 == rates.size() ? u" or " : u", ") + Whole(rates[i]);
  return argument + (u" " + Whole(bitRate)) + u" asks for " + coding + u"Please give " + argument + u" " + list +
         u" (bit/s), or 0 to leave " + name + u" out.";
}

std::u16string SourceAudioRefusalText(int32_t channels, int32_t bitsPerSample, int32_t sampleRate) {
  constexpr int32_t kLowestRate = 8000, kHighestRate = 96000;
  // A value of 0 or less means the format told nothing, so there is nothing to refuse.
  if (channels < 1 || bitsPerSample < 1 || sampleRate < 1) return {};
  if (channels == 2 && bitsPerSample == 16 && sampleRate >= kLowestRate && sampleRate <= kHighestRate) return {};
  // Three places where two do not tell the rate (11.025, 7.999 kHz).
  char found[96];
  // Example: 1 channel at 11025 Hz reads "1-channel (mono) 16-bit PCM at 11.025 kHz".
  std::snprintf(found, sizeof found, sampleRate % 10 ? "%d-channel%s %d-bit PCM at %.3f kHz"
                                                      : "%d-channel%s %d-bit PCM at %.2f kHz",
                int(channels), channels == 1 ? " (mono)" : channels == 2 ? " (stereo)" : "", int(bitsPerSample),
                sampleRate / 1000.0);
  return u"The source's sound is " + std::u16string(found, found + std::strlen(found)) +
         u"; the audio encoder takes 2-channel (stereo) 16-bit PCM at " + Kilo(kLowestRate) + u" to " +
         Kilo(kHighestRate) + u" kHz.";
}

StillImageRefusal StillImageSizeRefusal(int32_t width, int32_t height) {
  StillImageRefusal refusal;
  char size[64];
  std::snprintf(size, sizeof size, "%d x %d", int(width), int(height));
  const std::u16string named = u"The still image is " + std::u16string(size, size + std::strlen(size));
  // Aspect is checked first, so 100 x 200 gets KRM_E_SOURCE_ASPECT, not the dimension code.
  if (height > width) {
    refusal.code = KRM_E_SOURCE_ASPECT;
    refusal.reason = named + u": it is taller than wide; a still image must be at least as wide as it is tall.";
  } else if (width < 128 || width > 800 || height < 96 || height > 600) {
    refusal.code = KRM_E_INVALID_IMAGE_DIMENSIONS;
    refusal.reason = named + u"; still images are taken from 128 x 96 to 800 x 600.";
  }
  return refusal;
}

std::u16string SourcePictureSizeRefusalText(int32_t width, int32_t height) {
  // Example: 641 x 480 names only the width as odd.
  if (width < 1 || height < 1 || (width % 2 == 0 && height % 2 == 0)) return {};
  char found[64];
  std::snprintf(found, sizeof found, "%d x %d", int(width), int(height));
  const char* odd = width % 2 && height % 2 ? "width and height are" : width % 2 ? "width is" : "height is";
  return u"The source's pictures are " + std::u16string(found, found + std::strlen(found)) + u": their " +
         std::u16string(odd, odd + std::strlen(odd)) +
         u" odd; the video encoder takes pictures whose width and height are both even.  Please choose a source "
         u"of an even size.";
}

AudioRefusal AudioStreamRefusal(const KRAudioEncoderConfig& audio, int32_t streamType, RefusalTerms terms) {
  // Entries are checked in record order, and the first failing one is the only one reported.
  if (streamType == 2) return {};
  for (const KRAudioStreamEntry& entry : audio.stream) {
    if (!entry.enabled || entry.codec < 0 || entry.codec > 2) continue;
    const std::vector<int32_t> rates = CodedBitRates(entry.codec);
    if (std::find(rates.begin(), rates.end(), entry.bitRate) == rates.end())
      return {KRM_E_REFUSED_AUDIO_BITRATE, BitRateRefusalText(entry.codec, entry.bitRate, terms)};
    // An AAC entry gets here only with a bit rate from the rows, so coded below is nonzero.
    if (entry.codec != 2) continue;
    const int32_t coded = AacCodedRate(entry.bitRate);
    if (AacRateRefused(entry.samplingRate, coded))
      return {KRM_E_INVALID_AUDIO_CONFIG,
              AacRateRefusalText(entry.samplingRate, entry.bitRate, coded, AacCodedChannels(entry.bitRate), terms)};
  }
  return {};
}

}  // namespace mediaengine
