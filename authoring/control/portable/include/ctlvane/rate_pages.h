// What the Bandwidth and Setting pages decide without a window: the preset
// rows and their labels, the custom bandwidth's range and arrow steps, the
// frame-rate lists, the minimum bitrate's bound and the checks of the typed
// numbers. The pages mirror these states into their controls and show the
// notices they return.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctlvane/pages.h"
#include "ctlvane/settings.h"

namespace ctlvane {

// A number as grouped decimal text in the user's locale ("9,600").
using NumberGrouper = std::function<std::u16string(int64_t)>;

// String ids of the two pages' texts.
enum RatePageTextId : unsigned {
  kTextBandwidthHeading = 471,
  kTextPresetDescription = 495,  // 495..500, one per preset row
  kTextCustomDescription = 501,  // the largest custom bitrate
  kTextPresetLabel = 502,        // "%sbps (%s actual)"
  kTextInvalidBandwidth = 505,   // caption
  kTextBandwidthRange = 506,     // the grouped limits
  kTextInvalidIFrameInterval = 532,  // caption
  kTextIFrameIntervalRange = 533,
  kTextMinimumBitRate = 534,     // the bound
  kTextNoIFrames = 571,
  kTextNoIFramesCaption = 572,
};

// ---- Bandwidth page ---------------------------------------------------------------

struct BandwidthPreset {
  uint32_t nominal;  // the rate the label names first
  uint32_t actual;   // the rate stored
};
constexpr std::array<BandwidthPreset, 6> kBandwidthPresets = {
    {{9600, 7680}, {14400, 11520}, {28800, 23040}, {40000, 32000}, {64000, 57600}, {128000, 121600}}};
constexpr int kCustomRow = 6;
constexpr uint32_t kCustomBandwidthMin = 7700;
constexpr uint32_t kCustomBandwidthMax = 1000000;
constexpr uint32_t kBandwidthStep = 100;  // per arrow step
constexpr uint32_t kArrowBandwidthMin = 1;

// The preset row whose actual rate is `bandwidth`, else the Custom row.
int BandwidthRow(uint32_t bandwidth);
// "9,600bps (7,680 actual)": label 502 with the row's grouped rates.
std::u16string PresetLabel(int row, const NumberGrouper& group, const StringLoader& load);
// The range message 506 with the grouped limits, under caption 505.
PageNotice CustomRangeNotice(const NumberGrouper& group);
// An arrow step of `delta` from `current`: 100 bit/s each, kept within
// 1..1000000.
uint32_t StepBandwidth(uint32_t current, int delta);

// The Bandwidth page's choice and values. Nothing reaches the model's
// bandwidth before the page is left.
class BandwidthPageState {
 public:
  int selection = kCustomRow;
  uint32_t current = 0;     // the bandwidth the page will write
  uint32_t lastCustom = 0;  // the last accepted custom value

  // Reads the model's bandwidth.
  void Refresh(const SettingsModel& model);
  // A radio button clicked (0..5 a preset, 6 Custom). A preset the model
  // refuses keeps the previous choice and gives its refusal under caption
  // 504; the answer is then false.
  bool Choose(const SettingsModel& model, int row, PageNotice* refusal);
  // The custom edit's text taken when it loses the focus: digits (an empty
  // text counts as 0) become current and last accepted; false for any
  // other character.
  bool TakeCustomText(std::u16string_view text);
  void Step(int delta);
  // Leaving: Custom needs digits, within 7700..1000000, that the model
  // accepts; then the bandwidth is stored. False with the refusal.
  bool Leave(SettingsModel& model, std::u16string_view customText, const NumberGrouper& group,
             PageNotice* refusal);
};

// Digits only, saturating; no value for an empty text or another character.
std::optional<int64_t> WholeNumber(std::u16string_view text);
// The text of a number field: its digits, 0 when empty, none for any other
// character.
inline std::optional<int64_t> FieldNumber(std::u16string_view text) {
  return text.empty() ? std::optional<int64_t>(0) : WholeNumber(text);
}

// ---- Setting page -----------------------------------------------------------------

// The control's frame rates (hundredths of a frame per second, in its
// order) that the page lists: those of at least 0.20.
std::vector<int32_t> ListedFrameRates(const std::vector<int32_t>& hundredths);
// The maximum-rate list: the listed rates after the frame rate's entry
// (after the first when it is not listed) that exceed it by more than one
// I-frame interval's share of a second.
std::vector<int32_t> MaximumFrameRates(const std::vector<int32_t>& rates, int32_t frameRate, int32_t iFrameInterval);
// The first maximum rate not below `rate`; the first of the list when all
// are below; `rate` for an empty list.
int32_t SnapMaximumFrameRate(const std::vector<int32_t>& maxRates, int32_t rate);
// "%.2f" of a rate in hundredths.
std::u16string FrameRateText(int32_t hundredths);
// A frame rate in hundredths, rounded.
int32_t Hundredths(float rate);
// The minimum bitrate's upper bound: half the bitrate less one.
inline int64_t MinimumBitRateBound(int64_t bitRate) { return bitRate / 2 - 1; }
// The minimum bitrate typed: digits, 1..bound, above the frame rate.
bool MinimumBitRateAccepted(std::u16string_view text, int64_t bound, int32_t frameRate);
// The I-frame interval typed: digits within 1..65535.
bool IFrameIntervalAccepted(std::u16string_view text);
inline PageNotice MinimumBitRateNotice(int64_t bound) {
  return PageNotice{Message{kTextMinimumBitRate, {bound}}, kTextInvalidProperties, true};
}
inline PageNotice IFrameIntervalNotice() {
  return PageNotice{Message{kTextIFrameIntervalRange, {}}, kTextInvalidIFrameInterval, true};
}
inline PageNotice NoIFramesNotice() { return PageNotice{Message{kTextNoIFrames, {}}, kTextNoIFramesCaption, true}; }

// The Setting page's values and what its controls show. Variable rate is
// the two-layer encoding: the minimum bitrate and frame rate are layer 0's,
// the maximums layer 1's. The maximum bitrate is the video's share of the
// bandwidth, so that the minimum can never pass it.
class SettingPageState {
 public:
  bool variable = false;
  int32_t minBitRate = 0, bitRate = 0;
  int32_t frameRate = 0, maxFrameRate = 0;  // hundredths
  int32_t iFrameInterval = 1;
  bool iFrames = true, vbrEncoding = false, twoPass = false, videoOnly = false, randomPositioning = false;
  int32_t streamType = kAudioVideo, sourceKind = kMediaFileSource, mediaOutput = kFileOutput;
  std::vector<int32_t> rates, maxRates;

  // Activation: the model's values, the lists, the frame rate placed in
  // them.
  void Refresh(const SettingsModel& model);
  // The variable-rate box: the minimum bitrate the mode takes, the lists
  // again.
  void SetVariable(bool on);
  // A rate chosen in the maximum (constant rate: the one) frame-rate list,
  // or in the minimum list.
  void ChooseMaximumRate(int index);
  void ChooseMinimumRate(int index);
  void SetIFrameInterval(int32_t interval);
  int64_t Bound() const { return MinimumBitRateBound(bitRate); }

  // What is offered.
  bool RatesEnabled() const { return streamType != kAudioOnly && streamType != kStillWithAudio; }
  bool TwoPassEnabled() const { return sourceKind != kCaptureSource; }
  bool VideoOnlyEnabled() const { return streamType != kAudioOnly && streamType != kVideoOnly; }
  bool VbrEnabled() const { return RatesEnabled() && mediaOutput == kFileOutput; }
  bool RandomPositioningEnabled() const { return RatesEnabled() && mediaOutput == kFileOutput; }
  bool IntervalEnabled() const { return RatesEnabled() && iFrames; }
  // The constant rate's list, or the variable rate's maximum list, and
  // the entry shown in it (-1 for none); the minimum list likewise.
  const std::vector<int32_t>& MaximumList() const { return variable ? maxRates : rates; }
  int MaximumIndex() const;
  int MinimumIndex() const;

  // The page's values into the model.
  void Store(SettingsModel& model) const;

 private:
  void Rebuild();
  SettingPageFields fields_{};
};

}  // namespace ctlvane
