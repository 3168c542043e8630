// The streams a RIFF source's headers declare (an AVI's stream lists, a
// WAV's format), read without a parser. The system's parser leaves out a
// stream it has no decoder for, silently: the headers name what it was, so
// that a start can be refused with the format told, not coded without it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mediaengine/riff_cut.h"

namespace mediaengine {

struct RiffStream {
  bool video = false;  // else sound
  // Pictures: the compression's four-character code (0 for uncompressed RGB).
  uint32_t compression = 0;
  // Sound: the wave format tag (1 PCM), channels, rate and sample width.
  uint16_t formatTag = 0, channels = 0, bitsPerSample = 0;
  uint32_t sampleRate = 0;
};

// The streams of an AVI's header list or a WAV's format, in file order;
// empty for any other file and where the headers cannot be followed.
std::vector<RiffStream> RiffStreams(const RiffRead& read, uint64_t fileBytes);

// Whether the system's parser must decode the stream before the encoders
// take it (compressed pictures, sound other than PCM).
bool RiffStreamIsCompressed(const RiffStream& stream);

// "Microsoft ADPCM (format tag 0x0002), 2 channels at 22.05 kHz";
// "Cinepak (cvid)".
std::string RiffStreamFormatText(const RiffStream& stream);

// Why a declared stream that the parser did not show cannot be coded,
// naming its format; empty where the file declares none of that kind.
std::string UnreadPicturesReason(const std::vector<RiffStream>& streams);
std::string UnreadSoundReason(const std::vector<RiffStream>& streams);

}  // namespace mediaengine
