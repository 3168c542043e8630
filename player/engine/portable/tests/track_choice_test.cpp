/*
 * Exercises ChooseTracks on rows built by Row. Audio is picked by comparing whole flag words as
 * signed numbers, and the decoder-present and preferred bits are set on the caller's rows. Video
 * is split into MPEG-4 layers followed by the last H.263 row, the row count is clamped, and clips
 * of video names alone are reported soundless.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/track_choice.h"

namespace {

// The zero-initialised entry and a copy of at most 31 units keep codecName terminated for
// CodecName. The flags word holds the bitrate in its low bits, ORed with kTrackAac for "AAC" and
// with kTrackPlayableVersion unless playable is false.
TrackEntry Row(uint32_t id, std::u16string_view codec, uint32_t bitrate, bool playable = true) {
  TrackEntry e{};
  e.trackId = id;
  codec.copy(e.codecName, 31);
  e.bitrate = bitrate;
  e.flags = bitrate | (codec == u"AAC" ? kTrackAac : 0) | (playable ? kTrackPlayableVersion : 0);
  return e;
}

// With all three decoders available, every AMR, EVRC and AAC row gains kTrackDecoderPresent, which
// ChooseTracks sets only on an exact short-name match.
const CodecAvailability kAll[3] = {{u"AMR", true}, {u"EVRC", true}, {u"AAC", true}};

}  // namespace

// Here AAC at 24000 must beat AMR at 60000, which holds only if the kTrackAac bit lifts its flags
// word above any of these bitrates. MP4V-ES has no entry in kAll, so it gets no decoder bit and
// becomes the single layer.
TEST(TrackChoice, AacOutranksRicherAmrThroughItsBit) {
  std::vector<TrackEntry> rows = {Row(1, u"AMR", 60000), Row(2, u"AAC", 24000), Row(3, u"MP4V-ES", 80000)};
  TrackChoice c = ChooseTracks(rows.data(), 3, kAll, 3, u"");
  EXPECT_EQ(c.audio, 1);
  ASSERT_EQ(c.layers, std::vector<int>{2});
  EXPECT_NE(rows[0].flags & kTrackDecoderPresent, 0u);
  EXPECT_NE(rows[1].flags & kTrackDecoderPresent, 0u);
  EXPECT_EQ(rows[2].flags & kTrackDecoderPresent, 0u);
}

// The strict greater-than in ChooseTracks keeps the first of two equal rows. Without an AMR
// decoder, EVRC at 8000 wins over AMR at 12200 because only EVRC carries the decoder-present bit.
TEST(TrackChoice, EqualRowsFirstWinsAndMissingDecoderLoses) {
  std::vector<TrackEntry> rows = {Row(1, u"AMR", 12200), Row(2, u"AMR", 12200)};
  EXPECT_EQ(ChooseTracks(rows.data(), 2, kAll, 3, u"").audio, 0);

  const CodecAvailability noAmr[3] = {{u"AMR", false}, {u"EVRC", true}, {u"AAC", true}};
  rows = {Row(1, u"AMR", 12200), Row(2, u"EVRC", 8000)};
  EXPECT_EQ(ChooseTracks(rows.data(), 2, noAmr, 3, u"").audio, 1);
  EXPECT_EQ(rows[0].flags & kTrackDecoderPresent, 0u);
  // The short name must match exactly, case included.
  rows = {Row(1, u"amr", 12200)};
  ChooseTracks(rows.data(), 1, kAll, 3, u"");
  EXPECT_EQ(rows[0].flags & kTrackDecoderPresent, 0u);
}

// A row naming the preferred codec is marked and taken as audio despite AAC's higher flags. When
// no row names it, preferredFound stays false and the usual flag comparison picks the audio.
TEST(TrackChoice, PreferredCodecWinsOrIsReportedMissing) {
  std::vector<TrackEntry> rows = {Row(1, u"AAC", 64000), Row(2, u"AMR", 12200)};
  TrackChoice c = ChooseTracks(rows.data(), 2, kAll, 3, u"AMR");
  EXPECT_TRUE(c.preferredFound);
  EXPECT_EQ(c.audio, 1);
  EXPECT_NE(rows[1].flags & kTrackPreferred, 0u);

  rows = {Row(1, u"AAC", 64000), Row(2, u"AMR", 12200)};
  c = ChooseTracks(rows.data(), 2, kAll, 3, u"EVRC");
  EXPECT_FALSE(c.preferredFound);
}

// MPEG-4 rows go into layers in row order (1, 2, 4), and mpeg4Layers counts those three. Each
// H.263 row overwrites the last one seen, so row 3 is appended and row 0 is dropped. Every row is
// video, so audio stays -1.
TEST(TrackChoice, VideoLayersThenTheLastH263) {
  std::vector<TrackEntry> rows = {Row(1, u"H263-1998", 40000), Row(2, u"MP4V-ES", 50000),
                                  Row(3, u"X-MP4V-IMAGE", 0), Row(4, u"H263-2000", 40000),
                                  Row(5, u"MP4V-ES", 30000)};
  TrackChoice c = ChooseTracks(rows.data(), 5, kAll, 3, u"");
  EXPECT_EQ(c.audio, -1);
  EXPECT_EQ(c.mpeg4Layers, 3u);
  EXPECT_EQ(c.layers, (std::vector<int>{1, 2, 4, 3}));
}

// The count of 50 is first clamped. Index 9, the one richer row, shows that all ten rows are still
// compared after the clamp.
TEST(TrackChoice, CountIsBoundedByTheTable) {
  std::vector<TrackEntry> rows(10, Row(1, u"AMR", 100));
  rows[9] = Row(10, u"AMR", 200);
  EXPECT_EQ(ChooseTracks(rows.data(), 50, kAll, 3, u"").audio, 9);
}

// A clip whose every track names video, played or not (an H.263 stream in
// the older payload format is "H263"), has no sound: the refusal names the
// video. One audio track of any kind makes it a clip with sound.
TEST(TrackChoice, AClipOfVideoNamesAloneIsSoundless) {
  // "H263" is not a played codec, but it starts with "H26", so it still names video. One non-video
  // row such as QCELP or AMR gives sound. An empty list is not soundless, because soundless starts
  // as count > 0.
  struct Case {
    std::vector<std::u16string_view> codecs;
    bool soundless;
  };
  const Case cases[] = {
      {{u"H263"}, true},
      {{u"H263-2000", u"MP4V-ES"}, true},
      {{u"H263", u"QCELP"}, false},
      {{u"AMR"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    std::vector<TrackEntry> rows;
    for (size_t i = 0; i < c.codecs.size(); ++i) rows.push_back(Row(uint32_t(i + 1), c.codecs[i], 10000));
    EXPECT_EQ(ChooseTracks(rows.data(), uint32_t(rows.size()), kAll, 3, u"").soundless, c.soundless)
        << c.codecs.size();
  }
}
