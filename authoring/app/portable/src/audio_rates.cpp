/*
 * Checks each enabled AAC entry against the rate the encoder codes its bit rate at, so that a
 * mismatch is reported as a sentence before a run.
 */
#include "scrivel/audio_rates.h"

#include "scrivel/text.h"

namespace scrivel {

namespace {

constexpr int32_t kUnsetAacRate = 11025;

struct AacRow {
  int32_t bitRate, mono, stereo;
};
// The encoder's table by bit rate, mono and stereo.
constexpr AacRow kAacRows[] = {{16000, 22050, 8000},   {24000, 24000, 16000}, {32000, 32000, 22050},
                               {48000, 32000, 32000},  {56000, 44100, 32000}, {64000, 48000, 44100},
                               {96000, 22050, 44100},  {112000, 22050, 44100}, {128000, 22050, 48000}};

std::u16string Kilo(int32_t value) { return FormatAscii("%.2f", value / 1000.0); }

}  // namespace

// Only the bit rate picks the column: 24000 is at most 24000, so its mono column gives 24000,
// while 48000 takes the stereo column, 32000. A bit rate missing from the table gives 0.
int32_t AacCodedRate(int32_t bitRate) {
  // The encoder codes both channels of its input from 32 kbit/s up.
  for (const AacRow& row : kAacRows)
    if (row.bitRate == bitRate) return bitRate <= 24000 ? row.mono : row.stereo;
  return 0;
}

std::u16string AacRateRefusal(const CSessionSettings& r) {
  // Stream type 2 carries video only, so no audio entry is checked.
  if (r.streamOut == 2) return {};
  for (const auto& entry : r.audio.stream) {
    if (entry.codec != 2 || !entry.enabled) continue;
    const int32_t asked = entry.samplingRate;
    const int32_t coded = AacCodedRate(entry.bitRate);
    // The first entry whose rate is set, known and different gives the message. For example,
    // asking for 44100 at 24000 yields "44.10 kHz", "24.00 kbps" and "24.00 kHz" through Kilo.
    if (asked == 0 || asked == kUnsetAacRate || coded == 0 || asked == coded) continue;
    return u"The session asks for AAC at " + Kilo(asked) + u" kHz, which " + Kilo(entry.bitRate) +
           u" kbps cannot give: it is coded at " + Kilo(coded) +
           u" kHz.  Please choose an AAC rate in the session's properties.";
  }
  return {};
}

}  // namespace scrivel
