#include "scrivel/audio_rates.h"

#include <gtest/gtest.h>

namespace scrivel {
namespace {

CSessionSettings WithAac(int32_t rate, int32_t bitRate, uint16_t channels, int32_t streamOut = 3) {
  CSessionSettings r;
  r.streamOut = streamOut;
  for (auto& e : r.audio.stream) e = {-1, 0, 0, 0, 0};
  r.audio.stream[0] = {0, 1, 8000, 12200, 1};
  r.audio.stream[2] = {2, 1, rate, bitRate, channels};
  return r;
}

TEST(AudioRates, AacIsCodedAtTheRateOfItsBitRate) {
  const struct {
    int32_t bitRate, rate;
  } cases[] = {{16000, 22050}, {24000, 24000}, {32000, 22050}, {48000, 32000}, {56000, 32000},
               {64000, 44100}, {96000, 44100}, {112000, 44100}, {128000, 48000}, {12200, 0}};
  for (const auto& c : cases) EXPECT_EQ(AacCodedRate(c.bitRate), c.rate) << c.bitRate;
}

// A rate the bit rate cannot give is told before the run (8 kHz at 16 kbit/s
// gave a file at 22.05 kHz without a word); the rates the property pages
// offer, 0 and the unset 11025 pass.
TEST(AudioRates, ARateTheBitRateCannotGiveIsRefused) {
  const struct {
    int32_t rate, bitRate;
    uint16_t channels;
    int32_t streamOut;
    const char16_t* refusal;
  } cases[] = {
      {8000, 16000, 1, 3,
       u"The session asks for AAC at 8.00 kHz, which 16.00 kbps cannot give: it is coded at 22.05 kHz.  Please "
       u"choose an AAC rate in the session's properties."},
      {8000, 64000, 2, 1,
       u"The session asks for AAC at 8.00 kHz, which 64.00 kbps cannot give: it is coded at 44.10 kHz.  Please "
       u"choose an AAC rate in the session's properties."},
      {48000, 96000, 2, 5,
       u"The session asks for AAC at 48.00 kHz, which 96.00 kbps cannot give: it is coded at 44.10 kHz.  Please "
       u"choose an AAC rate in the session's properties."},
      {8000, 16000, 1, 2, u""},  // no sound in the run
      {22050, 16000, 1, 3, u""}, {22050, 32000, 2, 3, u""}, {44100, 64000, 2, 3, u""}, {44100, 96000, 2, 3, u""},
      {11025, 16000, 2, 3, u""}, {0, 64000, 2, 3, u""},
      {8000, 15000, 1, 3, u""},  // a bit rate the encoder refuses is reported by the run
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.bitRate << " bit/s, stream type " << c.streamOut);
    EXPECT_EQ(AacRateRefusal(WithAac(c.rate, c.bitRate, c.channels, c.streamOut)), c.refusal);
  }
  // A disabled entry asks for nothing.
  CSessionSettings off = WithAac(8000, 16000, 1);
  off.audio.stream[2].enabled = 0;
  EXPECT_EQ(AacRateRefusal(off), u"");
}

}  // namespace
}  // namespace scrivel
