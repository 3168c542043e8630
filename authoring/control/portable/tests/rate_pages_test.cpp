// The Bandwidth and Setting pages' rules without windows: preset rows and
// labels, the custom range and arrows, the frame-rate lists, the minimum
// bitrate's bound and the typed numbers' checks, and what the pages store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ctlvane/rate_pages.h"

namespace ctlvane {
namespace {

// Widens each char to one char16_t, which is right only for the ASCII texts used here.
std::u16string U(const char* text) { return std::u16string(text, text + strlen(text)); }

// Comma grouping by threes, as an English locale has it.
std::u16string Group(int64_t value) {
  std::string digits = std::to_string(value), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that has a multiple of three digits from it to the end; for
    // 1000000 that gives "1,000,000".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return U(out.c_str());
}

// Text loader for the three formats these pages use; any other id yields "?".
std::u16string Load(unsigned id) {
  switch (id) {
    case kTextPresetLabel: return u"%sbps (%s actual)";
    case kTextBandwidthRange: return u"Please specify a bandwidth between %s and %s.";
    case kTextMinimumBitRate: return u"less than or equal to %ld.";
    default: return u"?";
  }
}

SettingsModel Model(int32_t streamType, uint32_t bandwidth) {
  SettingsModel m;
  // Starts from the engine defaults, frees every audio slot and enables codec 0 at 12200 in slot
  // 0. RecomputeVideoBitRates then gives video what the audio leaves: 32000 - 12200 = 19800 in
  // StoringUntouchedValuesKeepsTheRecords.
  mediaengine::ResetToDefaults(m.working);
  m.working.output.streamType = streamType;
  m.working.output.bandwidth = bandwidth;
  for (auto& e : m.working.audio.stream) e = {-1, 0, 0, 0, 0};
  m.working.audio.stream[0] = {0, 1, 8000, 12200, 1};
  m.RecomputeVideoBitRates();
  return m;
}

TEST(BandwidthPage, RowsAndLabels) {
  const struct {
    uint32_t bandwidth;
    int row;
  } rows[] = {{7680, 0}, {11520, 1}, {23040, 2}, {32000, 3}, {57600, 4}, {121600, 5}, {40000, kCustomRow},
              {9600, kCustomRow}, {0, kCustomRow}};
  // Each preset bandwidth maps to its row 0 to 5. Any other value, including 0 and the nominal
  // 9600, gives kCustomRow.
  for (const auto& r : rows) EXPECT_EQ(BandwidthRow(r.bandwidth), r.row) << r.bandwidth;
  // A label pairs a preset's nominal rate with its actual rate, both grouped by the given
  // function; row 3 is 40,000 nominal and 32,000 actual.
  EXPECT_EQ(PresetLabel(0, Group, Load), u"9,600bps (7,680 actual)");
  EXPECT_EQ(PresetLabel(3, Group, Load), u"40,000bps (32,000 actual)");
  EXPECT_EQ(PresetLabel(5, Group, Load), u"128,000bps (121,600 actual)");
  // The custom range notice formats its bounds with the same grouping, 7,700 and 1,000,000, under
  // kTextInvalidBandwidth.
  const PageNotice range = CustomRangeNotice(Group);
  EXPECT_EQ(range.caption, kTextInvalidBandwidth);
  EXPECT_EQ(FormatText(range.text, Load), u"Please specify a bandwidth between 7,700 and 1,000,000.");
}

TEST(BandwidthPage, ArrowsStayWithinOneToAMillion) {
  const struct {
    uint32_t from;
    int delta;
    uint32_t to;
  } steps[] = {{1000000, 1, 1000000}, {999950, 1, 1000000}, {40000, 1, 40100}, {40000, -3, 39700},
               {150, -1, 50},         {50, -1, 1},          {1, -1, 1},        {0, 1, 100}};
  // Bandwidth steps by 100 per unit of delta and stays within 1 and 1,000,000. For example, 40000
  // by -3 gives 39700, 150 by -1 gives 50, 50 by -1 stops at 1, 999950 by +1 stops at the top, and
  // 0 by +1 gives 100.
  for (const auto& s : steps) EXPECT_EQ(StepBandwidth(s.from, s.delta), s.to) << s.from << " " << s.delta;
  BandwidthPageState state;
  state.current = 999900;
  // Stepping the page state clamps the same way and also records the result as the last custom
  // value.
  state.Step(5);
  EXPECT_EQ(state.current, 1000000u);
  EXPECT_EQ(state.lastCustom, 1000000u) << "a step is the custom value";
}

TEST(BandwidthPage, CustomValueOnLeaving) {
  const struct {
    const char* typed;
    bool accepted;
  } rows[] = {{"7699", false}, {"7700", true},  {"1000000", true}, {"1000001", false},
              {"", false},     {"12a", false},  {"0", false},      {"99999999999999999999", false}};
  // Every row starts from the 57600 preset, row 4, and switches to the custom row before leaving
  // with the typed text. Only whole numbers from 7700 to 1,000,000 pass; empty, non-numeric, zero
  // and overflowing text are refused.
  for (const auto& r : rows) {
    SettingsModel m = Model(kVideoOnly, 57600);
    BandwidthPageState state;
    state.Refresh(m);
    ASSERT_EQ(state.selection, 4);
    PageNotice refusal;
    ASSERT_TRUE(state.Choose(m, kCustomRow, &refusal));
    EXPECT_EQ(state.Leave(m, U(r.typed), Group, &refusal), r.accepted) << r.typed;
    if (r.accepted) {
      // An accepted value is stored exactly as typed, and in this video-only model
      // video.bitRate[1] takes the whole bandwidth.
      EXPECT_EQ(std::to_string(m.working.output.bandwidth), r.typed);
      EXPECT_EQ(m.working.video.bitRate[1], static_cast<int32_t>(m.working.output.bandwidth)) << "video follows";
    } else {
      EXPECT_EQ(refusal.text.id, kTextBandwidthRange) << r.typed;
      EXPECT_EQ(m.working.output.bandwidth, 57600u) << "a refused value changes nothing";
    }
  }
}

TEST(BandwidthPage, ModelRefusalsKeepThePreviousChoice) {
  // Audio and video with GSM-AMR at 12200: 7680 leaves no room for video.
  SettingsModel m = Model(kAudioVideo, 32000);
  BandwidthPageState state;
  state.Refresh(m);
  ASSERT_EQ(state.selection, 3);
  PageNotice refusal;
  // Row 0 (7680) is refused by the model with kMsgBandwidthTooLow, and the page keeps row 3 and
  // 32000.
  EXPECT_FALSE(state.Choose(m, 0, &refusal));
  EXPECT_EQ(refusal.text.id, kMsgBandwidthTooLow);
  EXPECT_EQ(refusal.caption, kTextInvalidProperties);
  EXPECT_EQ(state.selection, 3);
  EXPECT_EQ(state.current, 32000u);
  // Custom takes its last value; a typed custom value the model refuses
  // is refused on leaving with its text.
  EXPECT_TRUE(state.Choose(m, 5, &refusal));
  EXPECT_EQ(state.current, 121600u);
  // Returning to the custom row restores 32000 as its last value, not the 121600 preset just
  // chosen.
  EXPECT_TRUE(state.Choose(m, kCustomRow, &refusal));
  EXPECT_EQ(state.current, 32000u);
  // TakeCustomText updates current as the text is typed. Text that is no number returns false and
  // leaves current at 8000.
  EXPECT_TRUE(state.TakeCustomText(u"8000"));
  EXPECT_FALSE(state.TakeCustomText(u"8x"));
  EXPECT_EQ(state.current, 8000u);
  EXPECT_FALSE(state.Leave(m, u"8000", Group, &refusal));
  EXPECT_EQ(refusal.text.id, kMsgBandwidthTooLow);
  EXPECT_EQ(m.working.output.bandwidth, 32000u);
  // An empty edit is read as 0 and accepted, as FieldNumber reads an empty field.
  EXPECT_TRUE(state.TakeCustomText(u""));
  EXPECT_EQ(state.current, 0u) << "an empty edit counts as 0";
}

TEST(SettingPage, FrameRateLists) {
  // Rates are hundredths of a frame per second, so FrameRateText(187) is "1.87". Rates below 20
  // (0.20 per second) are left out of the list.
  EXPECT_EQ(ListedFrameRates({1, 5, 19, 20, 25, 3000}), (std::vector<int32_t>{20, 25, 3000}));
  EXPECT_EQ(FrameRateText(20), u"0.20");
  EXPECT_EQ(FrameRateText(1500), u"15.00");
  EXPECT_EQ(FrameRateText(187), u"1.87");
  const std::vector<int32_t> rates = {20, 100, 500, 550, 600, 1000, 1500};
  // After 5.00, above 5.00 + 1/10: 5.50 is not, 6.00 is.
  EXPECT_EQ(MaximumFrameRates(rates, 500, 10), (std::vector<int32_t>{550, 600, 1000, 1500}));
  // With a third argument of 1 the list starts higher: only 10.00 and 15.00 remain after 5.00.
  EXPECT_EQ(MaximumFrameRates(rates, 500, 1), (std::vector<int32_t>{1000, 1500}));
  // A frame rate not listed counts from the first entry.
  EXPECT_EQ(MaximumFrameRates(rates, 777, 1), (std::vector<int32_t>{500, 550, 600, 1000, 1500}));
  // A rate at the top of the list, or an empty list, leaves no maximum to offer.
  EXPECT_EQ(MaximumFrameRates(rates, 1500, 10), std::vector<int32_t>{});
  EXPECT_EQ(MaximumFrameRates({}, 500, 10), std::vector<int32_t>{});
  const std::vector<int32_t> maxRates = {600, 1000, 1500};
  // Snapping takes the first listed rate at or above the value, or the first entry when none is.
  // An empty list returns the value itself.
  EXPECT_EQ(SnapMaximumFrameRate(maxRates, 700), 1000);
  EXPECT_EQ(SnapMaximumFrameRate(maxRates, 1000), 1000);
  EXPECT_EQ(SnapMaximumFrameRate(maxRates, 100), 600);
  EXPECT_EQ(SnapMaximumFrameRate(maxRates, 3000), 600) << "above them all: the first";
  EXPECT_EQ(SnapMaximumFrameRate({}, 3000), 3000);
}

TEST(SettingPage, TypedNumbers) {
  // A bandwidth of 32000 bounds the minimum bit rate at 15999. A typed minimum must be a whole
  // number within that bound and greater than 15 at 15.00 frames per second.
  EXPECT_EQ(MinimumBitRateBound(32000), 15999);
  const struct {
    const char* typed;
    bool accepted;
  } bitRates[] = {{"15999", true}, {"16000", false}, {"16", true}, {"15", false}, {"0", false},
                  {"", false},     {"1e3", false},   {"-5", false}};
  // 15.00 frames per second: the minimum must exceed 15.
  for (const auto& r : bitRates) EXPECT_EQ(MinimumBitRateAccepted(U(r.typed), 15999, 1500), r.accepted) << r.typed;
  const struct {
    const char* typed;
    bool accepted;
  } intervals[] = {{"1", true},     {"65535", true}, {"0", false},  {"65536", false},
                   {"1e3", false},  {"", false},     {" 5", false}, {"99999999999999999999", false}};
  // An I-frame interval must be a whole number from 1 to 65535, so leading spaces, exponents and
  // overflowing digits are refused.
  for (const auto& r : intervals) EXPECT_EQ(IFrameIntervalAccepted(U(r.typed)), r.accepted) << r.typed;
  EXPECT_EQ(FormatText(MinimumBitRateNotice(15999).text, Load), u"less than or equal to 15999.");
  // WholeNumber needs at least one digit, while FieldNumber reads an empty field as 0. Digits
  // beyond int64_t's range saturate at INT64_MAX instead of failing.
  EXPECT_FALSE(WholeNumber(u"").has_value()) << "an empty field is no number";
  EXPECT_EQ(FieldNumber(u""), std::optional<int64_t>(0)) << "but an empty bandwidth counts as 0";
  EXPECT_EQ(WholeNumber(u"99999999999999999999"), std::optional<int64_t>(INT64_MAX)) << "saturates";
  EXPECT_FALSE(WholeNumber(u"12a").has_value());
}

TEST(SettingPage, StoringUntouchedValuesKeepsTheRecords) {
  SettingsModel m = Model(kAudioVideo, 32000);
  // The model's own transfer fills the output record's copies first.
  m.SetSettingPage(m.GetSettingPage());
  const mediaengine::KRSettingsRecords before = m.working;
  SettingPageState state;
  state.Refresh(m);
  // Refresh reads a constant-rate setting at 5.00 frames per second with a video bit rate of
  // 19800. MaximumIndex 16 is 5.00's place in the constant rate's list.
  EXPECT_FALSE(state.variable);
  EXPECT_EQ(state.frameRate, 500);
  EXPECT_EQ(state.bitRate, 32000 - 12200) << "the video's share of the bandwidth";
  EXPECT_EQ(state.MaximumIndex(), 16) << "5.00 in the constant rate's list";
  EXPECT_EQ(state.rates.front(), 20) << "0.01 to 0.15 are not listed";
  state.Store(m);
  // Storing the untouched page must leave every byte of the working records as they were, compared
  // with memcmp.
  EXPECT_EQ(std::memcmp(&before, &m.working, sizeof before), 0);
}

// With one layer the encoder is given layer 0's bit rate; layer 1 keeps
// whatever an earlier session left there (a one-layer session file holds no
// layer 1), and the page shows the rate in use, not that leftover.
TEST(SettingPage, OneLayerShowsTheRateInUse) {
  SettingsModel m = Model(kAudioVideo, 32000);
  // Layer 1 holds a different rate than layer 0. The page shows layer 0's 18290 as both rates, and
  // Store writes 18290 to both layers.
  m.working.video.bitRate[0] = 18290;
  m.working.video.bitRate[1] = 10840;
  SettingPageState state;
  state.Refresh(m);
  EXPECT_FALSE(state.variable);
  EXPECT_EQ(state.bitRate, 18290);
  EXPECT_EQ(state.minBitRate, 18290);
  state.Store(m);
  EXPECT_EQ(m.working.video.bitRate[0], 18290);
  EXPECT_EQ(m.working.video.bitRate[1], 18290) << "the leftover does not come back";
}

TEST(SettingPage, VariableRate) {
  SettingsModel m = Model(kVideoOnly, 32000);
  SettingPageState state;
  state.Refresh(m);
  // Going variable sets the minimum bit rate to a third of 32000, 10666, and bounds it at 15999.
  // It also lists the maximum frame rates above 5.00, from 6.00 to 30.00.
  state.SetVariable(true);
  EXPECT_EQ(state.minBitRate, 32000 / 3);
  EXPECT_EQ(state.Bound(), 15999);
  EXPECT_EQ(state.MinimumIndex(), 16);
  EXPECT_EQ(state.maxRates, (std::vector<int32_t>{600, 750, 1000, 1500, 3000}));
  EXPECT_EQ(state.MaximumIndex(), 2) << "10.00 stays the maximum";
  state.ChooseMinimumRate(19);  // 10.00: the maximum snaps above it
  EXPECT_EQ(state.frameRate, 1000);
  EXPECT_EQ(state.maxRates, (std::vector<int32_t>{1500, 3000}));
  EXPECT_EQ(state.maxFrameRate, 1500);
  state.ChooseMaximumRate(1);
  EXPECT_EQ(state.maxFrameRate, 3000);
  // Storing a variable rate writes two layers and one enhancement layer. Layer 0 gets the minimum
  // bit rate and frame rate, 10.00, and layer 1 gets the full 32000 and the maximum, 30.00.
  state.Store(m);
  EXPECT_EQ(m.working.video.layers, 2);
  EXPECT_EQ(m.working.output.enhancementLayers, 1u);
  EXPECT_EQ(m.working.video.bitRate[0], 32000 / 3);
  EXPECT_EQ(m.working.video.bitRate[1], 32000);
  EXPECT_EQ(m.working.video.frameRate[0], 10.0f);
  EXPECT_EQ(m.working.video.frameRate[1], 30.0f);

  // A frame rate at the list's top moves below it and becomes the maximum.
  state.Refresh(m);
  state.SetVariable(false);
  // Picking the top rate, 30.00, while constant makes it the frame rate. Going variable then moves
  // the frame rate to 15.00 and keeps 30.00 as the maximum.
  state.ChooseMaximumRate(static_cast<int>(state.rates.size()) - 1);
  EXPECT_EQ(state.frameRate, 3000);
  state.SetVariable(true);
  EXPECT_EQ(state.frameRate, 1500);
  EXPECT_EQ(state.maxFrameRate, 3000);
  EXPECT_EQ(state.MaximumIndex(), 0);
  // Going variable recomputes the minimum as a third of the bit rate, at least 1. Going constant
  // again sets the minimum back to the bit rate.
  EXPECT_EQ(state.minBitRate, std::max(state.bitRate / 3, 1));
  state.SetVariable(false);
  EXPECT_EQ(state.minBitRate, state.bitRate);
}

TEST(SettingPage, WhatIsOffered) {
  const struct {
    int32_t streamType, source, output;
    bool rates, twoPass, videoOnly, vbr, positioning;
  } rows[] = {{kAudioVideo, kMediaFileSource, 1, true, true, true, true, true},
              {kVideoOnly, kMediaFileSource, 1, true, true, false, true, true},
              {kAudioOnly, kMediaFileSource, 1, false, true, false, false, false},
              {kStillWithAudio, kCaptureSource, 1, false, false, true, false, false},
              {kAudioVideo, kCaptureSource, 4, true, false, true, false, false}};
  // Each row sets the stream type, live source and output type, and checks which controls the page
  // offers. clientNoAudio is 1 in every row, so videoOnly reads true where offered and must be
  // cleared elsewhere.
  for (const auto& r : rows) {
    SettingsModel m = Model(r.streamType, 32000);
    m.working.application.liveSource = r.source;
    m.working.output.mediaOutputType = r.output;
    m.working.output.clientNoAudio = 1;
    SettingPageState s;
    s.Refresh(m);
    EXPECT_EQ(s.RatesEnabled(), r.rates) << r.streamType;
    EXPECT_EQ(s.TwoPassEnabled(), r.twoPass) << r.streamType;
    EXPECT_EQ(s.VideoOnlyEnabled(), r.videoOnly) << r.streamType;
    EXPECT_EQ(s.videoOnly, r.videoOnly) << "cleared where it is not offered";
    EXPECT_EQ(s.VbrEnabled(), r.vbr) << r.streamType;
    EXPECT_EQ(s.RandomPositioningEnabled(), r.positioning) << r.streamType;
  }
}

}  // namespace
}  // namespace ctlvane
