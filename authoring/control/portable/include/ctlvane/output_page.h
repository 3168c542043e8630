// What the Output page decides without a window: the output choice (a file
// or a stream on a port), the size and duration limits with their arrows
// and units, the checks made on leaving with their messages, and the
// extension rule of a browsed name. The page mirrors `OutputPageState`
// into its controls and shows the refusals it returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ctlvane/pages.h"
#include "ctlvane/settings.h"

namespace ctlvane {

// String ids of the Output page's texts.
enum OutputTextId : unsigned {
  kTextOutputHeading = 468,
  kTextUnitSeconds = 474,  // 475 minutes, 476 hours, 477 days
  kTextMp4Filter = 478,
  kTextInvalidOutputFile = 484,  // caption
  kTextMaxSizeRange = 488,       // "... between %ld and %ld."
  kTextInvalidMaxSize = 489,     // caption
  kTextInvalidMaxDuration = 490, // caption
  kTextMaxDurationRange = 491,   // "... between %.2f and %.2f."
  kTextInvalidPort = 492,        // caption
  kTextPortRange = 493,          // "... between %d and %d."
  kTextSelectOutputFile = 494,
};

// The duration units in drop-down order; the code is the index plus 1.
enum DurationUnit : int32_t { kSeconds = 1, kMinutes = 2, kHours = 3, kDays = 4 };
constexpr int kDurationUnits = 4;

constexpr int32_t kLowestPort = 1, kHighestPort = 7999;
constexpr int64_t kSmallestMaxSize = 5, kLargestMaxSize = 65535, kMaxSizeStep = 100;
constexpr double kLongestMaxDuration = 999.99;
// The smallest duration limit of a unit: 5.00 seconds, else 1.00.
inline double ShortestMaxDuration(int32_t unit) { return unit == kSeconds ? 5.0 : 1.0; }

// The media output types the page shows as a stream: the control streams
// live for 4, 5 and 12.
bool StreamsLive(int32_t mediaOutputType);
// The Stream choice may be offered with these audio entries: no enabled
// AAC entry and at most one enabled entry.
bool StreamChoiceAllowed(const mediaengine::KRAudioEncoderConfig& audio);

// One arrow click (or `stepsUp` of them; negative for the lower arrow) on
// the size: 100 KB a step; 0 or less wraps to 65535, beyond 65535 to 5;
// 1 to 4 stay (leaving the page refuses them).
int64_t MaxSizeAfterArrow(int64_t size, int stepsUp);
// One unit a step; 0 or less wraps to 999.99, beyond it to the unit's
// smallest; below 5 seconds becomes 5 (other units keep 0 to 1, which
// leaving refuses).
double MaxDurationAfterArrow(double duration, int32_t unit, int stepsUp);
// The duration shown as "%3.2f" with the locale's decimal separator.
std::u16string DurationText(double duration, std::u16string_view decimalSeparator);
// "%d" of a whole number (the size, the port).
std::u16string WholeText(int64_t value);

// A path the control takes for a file name: a name after the last
// backslash that neither is empty, nor begins with ".", nor holds a
// character no file name may hold.
bool IsOutputFileName(std::u16string_view path);

// The checks of the page's values, each with its refusal (message and
// caption). A typed value that is not a number comes as no value.
bool CheckPortValue(std::optional<int64_t> typed, PageNotice* refusal);
bool CheckMaxSizeValue(std::optional<int64_t> typed, PageNotice* refusal);
bool CheckMaxDurationValue(std::optional<double> typed, int32_t unit, PageNotice* refusal);
// The output file: the name checked, then the file created for a moment;
// on success `path` holds the name as the control keeps it (with the
// extension rule of a file output). An empty path is asked for only when
// `required`.
bool CheckOutputPath(SettingsHost& host, std::u16string* path, bool required, PageNotice* refusal);

// The values the page's edits hold, read when they are checked.
struct OutputTyped {
  std::u16string path;
  std::optional<int64_t> port, size;
  std::optional<double> duration;
};
// Which control a refusal sends the focus to.
enum class OutputField { kNone, kPath, kPort, kSize, kDuration };

class OutputPageState {
 public:
  bool stream = false;
  bool streamOffered = false;  // the Stream choice enabled
  std::u16string path;
  int32_t port = 0;
  bool sizeOn = false;
  int64_t size = 0;
  bool durationOn = false;
  double duration = 0;
  int32_t unit = kSeconds;

  // Activation: the working settings read; a code that is neither a file
  // nor a stream leaves the choice as it was.
  void Refresh(const SettingsModel& model);
  // A choice clicked: a stream switches both limits off and clears them.
  void Choose(const SettingsModel& model, bool toStream);
  // A limit box clicked on raises its value to the smallest allowed.
  void SwitchSize(bool on);
  void SwitchDuration(bool on);
  // Leaving the page: the values checked in order (file or port, size,
  // duration); the first refusal and its control, or the fields written
  // into the working settings.
  bool Leave(SettingsModel& model, SettingsHost& host, const OutputTyped& typed, PageNotice* refusal,
             OutputField* focus);

 private:
  OutputPageFields stored_{};
};

}  // namespace ctlvane
