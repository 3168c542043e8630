/*
 * Page state for the bandwidth and bitrate/frame-rate setting pages, together with the number
 * parsing and list building they use. BandwidthPageState selects a preset row or a custom value,
 * checks it with the model, and commits it in Leave. SettingPageState reads SettingPageFields in
 * Refresh and holds frame rates as integer hundredths. It rebuilds the list of allowed maximum
 * rates whenever the frame rate, the rate mode or the I-frame interval changes. Store writes the
 * record back and keeps unchanged values bit for bit.
 */
#include "ctlvane/rate_pages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace ctlvane {

namespace {

// Searches only the first end elements and returns -1 when the value is absent. Rebuild uses this
// to leave the last listed rate out of the search.
int IndexOf(const std::vector<int32_t>& list, int32_t value, size_t end) {
  end = std::min(end, list.size());
  const auto it = std::find(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(end), value);
  return it == list.begin() + static_cast<std::ptrdiff_t>(end) ? -1 : static_cast<int>(it - list.begin());
}

// A rate back into its record: the record's own float when the page kept
// its hundredths, so that an untouched rate keeps its bits.
float RecordRate(int32_t hundredths, float original) {
  return Hundredths(original) == hundredths ? original : static_cast<float>(hundredths / 100.0);
}

// A flag back into its record: an unchanged one keeps its value.
uint16_t RecordFlag(bool on, uint16_t original) { return (original != 0) == on ? original : (on ? 1 : 0); }

}  // namespace

// ---- Bandwidth page ---------------------------------------------------------------

std::optional<int64_t> WholeNumber(std::u16string_view text) {
  // Accepts digits only, with no sign or spaces, and empty text is no number. Values beyond int64
  // saturate at its maximum instead of wrapping, so an overlong number still fails a later range
  // check.
  if (text.empty()) return std::nullopt;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    const int digit = c - u'0';
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

// Presets match on their actual rate; any other value falls on the custom row.
int BandwidthRow(uint32_t bandwidth) {
  for (size_t row = 0; row < kBandwidthPresets.size(); ++row)
    if (kBandwidthPresets[row].actual == bandwidth) return static_cast<int>(row);
  return kCustomRow;
}

std::u16string PresetLabel(int row, const NumberGrouper& group, const StringLoader& load) {
  const BandwidthPreset& p = kBandwidthPresets.at(static_cast<size_t>(row));
  return FormatText(Message{kTextPresetLabel, {group(p.nominal), group(p.actual)}}, load);
}

PageNotice CustomRangeNotice(const NumberGrouper& group) {
  return PageNotice{
      Message{kTextBandwidthRange, {group(kCustomBandwidthMin), group(kCustomBandwidthMax)}},
      kTextInvalidBandwidth, true};
}

uint32_t StepBandwidth(uint32_t current, int delta) {
  const int64_t next = int64_t{current} + int64_t{kBandwidthStep} * delta;
  // The sum is computed in 64 bits, so a large negative delta cannot wrap. The arrows stop at
  // kArrowBandwidthMin, not at the custom minimum that Leave applies to typed values.
  return static_cast<uint32_t>(std::clamp<int64_t>(next, kArrowBandwidthMin, kCustomBandwidthMax));
}

void BandwidthPageState::Refresh(const SettingsModel& model) {
  // lastCustom starts as the current bandwidth, so choosing the custom row brings that value back.
  current = lastCustom = model.working.output.bandwidth;
  selection = BandwidthRow(current);
}

bool BandwidthPageState::Choose(const SettingsModel& model, int row, PageNotice* refusal) {
  if (row < 0 || row > kCustomRow) return false;
  if (row == kCustomRow) {
    selection = kCustomRow;
    // The custom row restores the last custom value without a check; Leave checks it.
    current = lastCustom;
    return true;
  }
  const uint32_t candidate = kBandwidthPresets[static_cast<size_t>(row)].actual;
  unsigned messageId = kMsgNone;
  uint32_t suggested = 0;
  // A preset the model refuses leaves the previous selection and value in place.
  if (!model.CheckBandwidth(candidate, &messageId, &suggested)) {
    *refusal = PageNotice{Message{messageId, {}}, kTextInvalidProperties, true};
    return false;
  }
  selection = row;
  current = candidate;
  return true;
}

bool BandwidthPageState::TakeCustomText(std::u16string_view text) {
  const std::optional<int64_t> value = FieldNumber(text);
  if (!value) return false;
  // The value saturates at the uint32 maximum, and its range is checked only in Leave. Text that
  // cannot be parsed leaves current as it was.
  current = lastCustom = static_cast<uint32_t>(std::min<int64_t>(*value, std::numeric_limits<uint32_t>::max()));
  return true;
}

void BandwidthPageState::Step(int delta) { current = lastCustom = StepBandwidth(current, delta); }

bool BandwidthPageState::Leave(SettingsModel& model, std::u16string_view customText,
                               const NumberGrouper& group, PageNotice* refusal) {
  // Only the custom row re-reads and checks the typed text. A preset row was checked in Choose, so
  // current goes straight to the model.
  if (selection == kCustomRow) {
    const std::optional<int64_t> value = FieldNumber(customText);
    if (!value || *value < kCustomBandwidthMin || *value > kCustomBandwidthMax) {
      *refusal = CustomRangeNotice(group);
      return false;
    }
    unsigned messageId = kMsgNone;
    uint32_t suggested = 0;
    if (!model.CheckBandwidth(static_cast<uint32_t>(*value), &messageId, &suggested)) {
      *refusal = PageNotice{Message{messageId, {}}, kTextInvalidProperties, true};
      return false;
    }
    current = lastCustom = static_cast<uint32_t>(*value);
  }
  model.SetBandwidth(current);
  return true;
}

// ---- Setting page -----------------------------------------------------------------

std::vector<int32_t> ListedFrameRates(const std::vector<int32_t>& hundredths) {
  std::vector<int32_t> listed;
  for (int32_t rate : hundredths)
    if (rate >= 20) listed.push_back(rate);
  return listed;
}

// A maximum must exceed the frame rate by more than one frame per I-frame interval. With rates
// {500, 1000, 1500, 2997}, a frame rate of 1000 and an interval of 1, the bound is 11.0, so the
// list is {1500, 2997}. A frame rate not in the list starts the search from the first rate.
std::vector<int32_t> MaximumFrameRates(const std::vector<int32_t>& rates, int32_t frameRate, int32_t iFrameInterval) {
  std::vector<int32_t> list;
  if (rates.empty()) return list;
  const int found = IndexOf(rates, frameRate, rates.size());
  const size_t from = found >= 0 ? static_cast<size_t>(found) : 0;
  const double above = rates[from] / 100.0 + 1.0 / std::max(iFrameInterval, 1);
  for (size_t i = from + 1; i < rates.size(); ++i)
    if (rates[i] / 100.0 > above) list.push_back(rates[i]);
  return list;
}

// Returns the first listed rate at or above the wanted one. A rate above every listed one falls
// back to the first entry.
int32_t SnapMaximumFrameRate(const std::vector<int32_t>& maxRates, int32_t rate) {
  if (maxRates.empty()) return rate;
  for (int32_t listed : maxRates)
    if (listed >= rate) return listed;
  return maxRates.front();
}

std::u16string FrameRateText(int32_t hundredths) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", hundredths / 100.0);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// Rounds to the nearest hundredth, so 29.97f gives 2997 even though the float is slightly off that
// value.
int32_t Hundredths(float rate) { return static_cast<int32_t>(std::lround(static_cast<double>(rate) * 100.0)); }

bool MinimumBitRateAccepted(std::u16string_view text, int64_t bound, int32_t frameRate) {
  const std::optional<int64_t> value = FieldNumber(text);
  // The value must lie in 1..bound and must be greater than the frame rate in frames per second.
  // At 1500 hundredths, for example, it must exceed 15.
  return !text.empty() && value && *value >= 1 && *value <= bound && static_cast<double>(*value) > frameRate / 100.0;
}

bool IFrameIntervalAccepted(std::u16string_view text) {
  const std::optional<int64_t> value = FieldNumber(text);
  return !text.empty() && value && SettingsModel::CheckIFrameInterval(*value);
}

void SettingPageState::Refresh(const SettingsModel& model) {
  fields_ = model.GetSettingPage();
  const SettingPageFields& f = fields_;
  variable = f.layers == 2;
  // One layer codes at layer 0's rate; layer 1 may hold an earlier
  // session's, which a one-layer session file does not replace.
  bitRate = variable ? f.bitRate[1] : f.bitRate[0];
  minBitRate = f.bitRate[0];
  frameRate = Hundredths(f.frameRate[0]);
  maxFrameRate = Hundredths(f.frameRate[1]);
  iFrameInterval = f.iFrameInterval;
  iFrames = f.fixedIFrameInterval != 0;
  vbrEncoding = f.downloadOnly != 0;
  twoPass = f.fullSearch != 0;
  randomPositioning = f.randomPositioning != 0;
  streamType = f.streamType;
  sourceKind = f.sourceKind;
  mediaOutput = f.mediaOutputType;
  // The video-only flag is kept only while VideoOnlyEnabled allows it.
  videoOnly = f.clientNoAudio != 0 && VideoOnlyEnabled();
  rates = ListedFrameRates(model.SettingPageFrameRates());
  Rebuild();
}

// Variable rate needs a frame rate below the last listed one, which only a
// maximum can take: a frame rate that is not such takes the second to
// last entry and becomes the maximum itself.
void SettingPageState::Rebuild() {
  // With rates {500, 1000, 1500}, a frame rate of 1500 in variable mode is not found among the
  // first two. It therefore becomes the maximum, and 1000 becomes the frame rate.
  if (variable && rates.size() >= 2 && IndexOf(rates, frameRate, rates.size() - 1) < 0) {
    maxFrameRate = frameRate;
    frameRate = rates[rates.size() - 2];
  }
  maxRates = MaximumFrameRates(rates, frameRate, iFrameInterval);
}

void SettingPageState::SetVariable(bool on) {
  variable = on;
  // The rate mode's minimum bitrate: a third of the video's share in
  // variable rate, all of it in constant rate.
  minBitRate = on ? std::max(bitRate / 3, 1) : bitRate;
  Rebuild();
}

void SettingPageState::ChooseMaximumRate(int index) {
  // In variable mode the index picks from the maximum list and changes only the maximum. In
  // constant mode it picks from the full list and sets the frame rate itself.
  if (variable) {
    if (index >= 0 && static_cast<size_t>(index) < maxRates.size()) maxFrameRate = maxRates[static_cast<size_t>(index)];
    return;
  }
  if (index < 0 || static_cast<size_t>(index) >= rates.size()) return;
  frameRate = rates[static_cast<size_t>(index)];
  Rebuild();
  // The maximum is then moved into the rebuilt list so that it stays above the new frame rate.
  maxFrameRate = SnapMaximumFrameRate(maxRates, maxFrameRate);
}

void SettingPageState::ChooseMinimumRate(int index) {
  if (index < 0 || static_cast<size_t>(index) >= rates.size()) return;
  frameRate = rates[static_cast<size_t>(index)];
  Rebuild();
  maxFrameRate = SnapMaximumFrameRate(maxRates, maxFrameRate);
}

void SettingPageState::SetIFrameInterval(int32_t interval) {
  iFrameInterval = interval;
  // Constant rate has no maximum list to rebuild.
  if (!variable) return;
  Rebuild();
  maxFrameRate = SnapMaximumFrameRate(maxRates, maxFrameRate);
}

int SettingPageState::MaximumIndex() const {
  return variable ? IndexOf(maxRates, maxFrameRate, maxRates.size()) : IndexOf(rates, frameRate, rates.size());
}

// Constant mode has no minimum list, hence -1.
int SettingPageState::MinimumIndex() const { return variable ? IndexOf(rates, frameRate, rates.size()) : -1; }

void SettingPageState::Store(SettingsModel& model) const {
  // Starts from the fields read in Refresh rather than the model's current ones, so Refresh must
  // run before Store.
  SettingPageFields f = fields_;
  f.layers = variable ? 2 : 1;
  // bitRate[0] holds the minimum and bitRate[1] the target, in one-layer mode as well.
  f.bitRate[0] = minBitRate;
  f.bitRate[1] = bitRate;
  f.frameRate[0] = RecordRate(frameRate, fields_.frameRate[0]);
  f.frameRate[1] = RecordRate(maxFrameRate, fields_.frameRate[1]);
  f.iFrameInterval = iFrameInterval;
  f.fixedIFrameInterval = RecordFlag(iFrames, f.fixedIFrameInterval);
  f.downloadOnly = RecordFlag(vbrEncoding, f.downloadOnly);
  f.fullSearch = RecordFlag(twoPass, f.fullSearch);
  f.clientNoAudio = RecordFlag(videoOnly, f.clientNoAudio);
  f.randomPositioning = RecordFlag(randomPositioning, f.randomPositioning);
  // The page's single random-positioning switch drives both record flags.
  f.videoRandomPositioning = RecordFlag(randomPositioning, f.videoRandomPositioning);
  model.SetSettingPage(f);
}

}  // namespace ctlvane
