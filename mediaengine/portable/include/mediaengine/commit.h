// Pure parts of committing the settings to the filters: the content version
// text, the streamer's stream table and its output-type code, and the stream
// ids the audio encoder filter's streams get.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mediaengine/records.h"

namespace mediaengine {

// "Content V3.0 Scrivel V3.0 Build 113" for 30, and the older forms for 10,
// 20 and 21; false for any other content version.
bool ContentVersionText(int32_t contentVersion, uint32_t build, std::u16string* text);

// A file run's stream time: the pictures the video encoder coded over the
// rate it coded them at, the session's or, below it, the source's; 0
// without a rate. It is the written video's length, so the duration limit
// cuts the file there and the control's video rates are measured over it.
// (Over the source's rate alone the clock ran slow by the session's share
// of it.)
double StreamSeconds(uint32_t coded, float layerFrameRate, float sourceFrameRate);

// The version word the streamer gets: (major / 100) x 256 + minor.
uint16_t VersionWord(uint32_t major, uint32_t minor);

// Media output type as the streamer codes it: 1 -> 4, 4 -> 1, 5 -> 3,
// 12 -> 2, else 0; plus 4 with file output.
int32_t StreamerOutputType(int32_t mediaOutputType, uint16_t fileOutput);

// The stream table: up to seven entries of 96 bytes (two video layers, five
// audio streams), little-endian. The AAC stream's decoder configuration comes
// from the audio encoder filter: the callback writes at most 64 bytes and
// their count, or answers false.
constexpr int kStreamEntryBytes = 96;
constexpr int kStreamTableEntries = 7;
using AacConfigSource = std::function<bool(uint8_t* config, uint32_t* length)>;
int BuildStreamTable(const KROutputConfig& output, const KRAudioEncoderConfig& audio, uint16_t versionWord,
                     const AacConfigSource& aacConfig, uint8_t table[kStreamTableEntries * kStreamEntryBytes]);

// The audio encoder filter's streams in commit order: each enabled entry of
// the record takes the next stream id from 0, whatever its codec.
struct AudioStreamCommit {
  int entry;
  int32_t codec;
  int streamId;
};
std::vector<AudioStreamCommit> AudioCommitOrder(const KRAudioEncoderConfig& audio);

// The audio encoder filter codes AAC at a sample rate and channels chosen
// by the bit rate alone (16 and 24 kbit/s mono, stereo from 32 kbit/s up,
// whatever is asked); rate 0 for a bit rate it refuses.
int32_t AacCodedChannels(int32_t bitRate);
int32_t AacCodedRate(int32_t bitRate);

// Whether an AAC stream asking `asked` Hz, coded at `coded`, is refused
// rather than written at a rate it did not ask for. 0 and 11025 (the rate
// every new AAC entry holds until a run writes back the coded one) ask for
// nothing.
bool AacRateRefused(int32_t asked, int32_t coded);

// Whose words a refusal ends with: a session's (Scrivel's user chooses in
// its properties) or medlark_encode's command line (its argument names and
// the values they take, in bit/s and Hz).
enum class RefusalTerms { Session, CommandLine };

std::u16string AacRateRefusalText(int32_t asked, int32_t bitRate, int32_t coded, int32_t codedChannels,
                                  RefusalTerms terms = RefusalTerms::Session);

// Why a record's first enabled stream that cannot be coded as it asks is
// refused, and the code the start fails with: a bit rate the encoder does
// not code for its codec (KRM_E_REFUSED_AUDIO_BITRATE, the encoder's own
// code), or an AAC rate its bit rate cannot give (KRM_E_INVALID_AUDIO_CONFIG).
// Code 0 when every stream can be coded; a run without sound (stream type 2)
// asks nothing.
struct AudioRefusal {
  int32_t code = 0;
  std::u16string reason;
};
AudioRefusal AudioStreamRefusal(const KRAudioEncoderConfig& audio, int32_t streamType,
                                RefusalTerms terms = RefusalTerms::Session);
// The bit rates the encoder codes for a codec (0 GSM-AMR, 1 EVRC, 2 AAC), and
// why another is refused.
std::vector<int32_t> CodedBitRates(int32_t codec);
// "4.75 or 12.20 kbps": those rates as a refusal names them.
std::u16string CodedBitRatesText(int32_t codec);
std::u16string BitRateRefusalText(int32_t codec, int32_t bitRate, RefusalTerms terms = RefusalTerms::Session);

// Why the audio encoder does not take a source's PCM, naming what the
// source has and what is taken (two channels of 16-bit samples at 8 to 96
// kHz); empty for PCM it takes, and for a format that tells no channels,
// sample width or rate.
std::u16string SourceAudioRefusalText(int32_t channels, int32_t bitsPerSample, int32_t sampleRate);

// Why the video encoder does not take a source's pictures where their size
// is the cause: a width or height that is odd (4:2:0 pictures halve both);
// empty for an even size or none.
std::u16string SourcePictureSizeRefusalText(int32_t width, int32_t height);

// Whether a still image of that size (its height without sign) is taken
// as the control takes one: no taller than wide (else KRM_E_SOURCE_ASPECT),
// from 128 x 96 to 800 x 600 (else KRM_E_INVALID_IMAGE_DIMENSIONS); code 0
// when it is taken. The reason names the size and what is taken.
struct StillImageRefusal {
  int32_t code = 0;
  std::u16string reason;
};
StillImageRefusal StillImageSizeRefusal(int32_t width, int32_t height);

}  // namespace mediaengine
