/*
 * Validation and state for an output page that sends encoder output either to a file or to a live
 * stream. Free helpers check typed values (path, port, maximum size and duration) against range
 * constants and SettingsModel checks, filling a PageNotice when they refuse. Other helpers compute
 * spin-arrow steps that wrap around their range. OutputPageState loads its fields in Refresh and
 * follows the user's toggles through Choose and the Switch methods. Leave validates what was typed
 * and writes one OutputPageFields record back with SetOutputPage.
 */
#include "ctlvane/output_page.h"

#include <cstdio>

namespace ctlvane {

namespace {

std::u16string Ascii(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

PageNotice Refusal(Message text, unsigned caption) { return PageNotice{std::move(text), caption, true}; }

}  // namespace

bool StreamsLive(int32_t mediaOutputType) {
  return mediaOutputType == kStreamedOutput || mediaOutputType == 5 || mediaOutputType == 12;
}

// Streaming is offered only when no enabled audio entry uses AAC and at most one entry is enabled.
// With no entry enabled, streaming is allowed.
bool StreamChoiceAllowed(const mediaengine::KRAudioEncoderConfig& audio) {
  int enabled = 0;
  for (const auto& e : audio.stream) {
    if (!e.enabled) continue;
    if (e.codec == kAac) return false;
    ++enabled;
  }
  return enabled <= 1;
}

// The arrows wrap around. Stepping down from exactly kMaxSizeStep gives 0, which becomes
// kLargestMaxSize, and stepping past kLargestMaxSize goes back to kSmallestMaxSize.
int64_t MaxSizeAfterArrow(int64_t size, int stepsUp) {
  const int64_t next = size + kMaxSizeStep * stepsUp;
  if (next <= 0) return kLargestMaxSize;
  if (next > kLargestMaxSize) return kSmallestMaxSize;
  return next;
}

// Steps in whole units with the same wraparound as the size arrows. Only in seconds is a result
// below the unit's shortest duration raised to it; other units keep such a value.
double MaxDurationAfterArrow(double duration, int32_t unit, int stepsUp) {
  const double next = duration + stepsUp;
  if (next <= 0) return kLongestMaxDuration;
  if (next > kLongestMaxDuration) return ShortestMaxDuration(unit);
  if (unit == kSeconds && next < ShortestMaxDuration(unit)) return ShortestMaxDuration(unit);
  return next;
}

std::u16string DurationText(double duration, std::u16string_view decimalSeparator) {
  char buffer[48];
  // %3.2f always writes two decimals, and the '.' it writes is replaced by the caller's separator,
  // so 12.5 with "," becomes "12,50".
  std::snprintf(buffer, sizeof buffer, "%3.2f", duration);
  std::u16string text;
  for (const char* c = buffer; *c; ++c) {
    if (*c == '.')
      text += decimalSeparator;
    else
      text.push_back(static_cast<char16_t>(*c));
  }
  return text;
}

std::u16string WholeText(int64_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
  return Ascii(buffer);
}

// Only the last path component is examined. It must be nonempty, must not start with a dot, and
// must hold no control character and none of <>:"|?*.
bool IsOutputFileName(std::u16string_view path) {
  const size_t slash = path.find_last_of(u"\\/");
  const std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name.front() == u'.') return false;
  for (char16_t c : name)
    if (c < 32 || std::u16string_view(u"<>:\"|?*").find(c) != std::u16string_view::npos) return false;
  return true;
}

bool CheckPortValue(std::optional<int64_t> typed, PageNotice* refusal) {
  // The range test runs before the cast, so a 64-bit value outside the port range is never
  // narrowed to int32 for CheckPort.
  if (typed && *typed >= kLowestPort && *typed <= kHighestPort &&
      SettingsModel::CheckPort(static_cast<int32_t>(*typed)))
    return true;
  *refusal = Refusal(Message{kTextPortRange, {int64_t{kLowestPort}, int64_t{kHighestPort}}}, kTextInvalidPort);
  return false;
}

bool CheckMaxSizeValue(std::optional<int64_t> typed, PageNotice* refusal) {
  if (typed && *typed >= kSmallestMaxSize && SettingsModel::CheckMaxSize(*typed)) return true;
  *refusal = Refusal(Message{kTextMaxSizeRange, {kSmallestMaxSize, kLargestMaxSize}}, kTextInvalidMaxSize);
  return false;
}

bool CheckMaxDurationValue(std::optional<double> typed, int32_t unit, PageNotice* refusal) {
  if (typed && *typed >= ShortestMaxDuration(unit) && *typed <= kLongestMaxDuration &&
      SettingsModel::CheckMaxDuration(static_cast<float>(*typed)))
    return true;
  *refusal = Refusal(Message{kTextMaxDurationRange, {ShortestMaxDuration(unit), kLongestMaxDuration}},
                     kTextInvalidMaxDuration);
  return false;
}

// An empty path passes when it is not required. The name test runs before the model's file check,
// which takes the path by pointer; Leave copies the checked path back, so any change the check
// makes is kept.
bool CheckOutputPath(SettingsHost& host, std::u16string* path, bool required, PageNotice* refusal) {
  if (path->empty()) {
    if (!required) return true;
    *refusal = Refusal(Message{kTextSelectOutputFile, {}}, kTextInvalidOutputFile);
    return false;
  }
  if (!IsOutputFileName(*path)) {
    *refusal = Refusal(Message{kMsgTypeFileName, {}}, kTextInvalidProperties);
    return false;
  }
  Message reason;
  if (SettingsModel::CheckOutputFile(host, kFileOutput, path, &reason)) return true;
  *refusal = Refusal(std::move(reason), kTextInvalidOutputFile);
  return false;
}

// ---- the page's state -------------------------------------------------------------

void OutputPageState::Refresh(const SettingsModel& model) {
  // stored_ keeps the whole record so Leave can write back the fields this page does not edit.
  stored_ = model.GetOutputPage();
  // Any other output type leaves the stream choice as it was before Refresh.
  if (stored_.mediaOutputType == kFileOutput)
    stream = false;
  else if (StreamsLive(stored_.mediaOutputType))
    stream = true;
  path = stored_.outputFileName;
  port = stored_.rtspPort;
  // A stored unit outside seconds..days falls back to seconds.
  unit = stored_.durationUnit >= kSeconds && stored_.durationUnit <= kDays ? stored_.durationUnit : kSeconds;
  duration = stored_.maxDuration;
  // A limit reads as on only when the stored value reaches a threshold: 5 in seconds, 0.1 in any
  // other unit. For example, a stored 3 seconds reads as off.
  durationOn = duration >= (unit == kSeconds ? 5.0 : 0.1);
  size = stored_.maxSize;
  sizeOn = size >= kSmallestMaxSize;
  // Choose reapplies the stream rules: it clears both limits when streaming and decides whether
  // the stream choice is offered.
  Choose(model, stream);
}

void OutputPageState::Choose(const SettingsModel& model, bool toStream) {
  stream = toStream;
  if (stream) {
    // A stream has no end of its own to limit.
    sizeOn = durationOn = false;
    size = 0;
    duration = 0;
    unit = kSeconds;
  }
  // Once streaming is chosen, the choice stays offered even if the audio setup would no longer
  // allow it.
  streamOffered = stream || StreamChoiceAllowed(model.working.audio);
}

void OutputPageState::SwitchSize(bool on) {
  sizeOn = on;
  // Turning the limit off keeps the number, so it comes back when the limit is switched on again.
  // Leave writes 0 for a limit that is off.
  if (on && size < kSmallestMaxSize) size = kSmallestMaxSize;
}

void OutputPageState::SwitchDuration(bool on) {
  durationOn = on;
  // Raised to the unit's lower end only: 4 minutes are a limit to keep.
  if (on && duration < ShortestMaxDuration(unit)) duration = ShortestMaxDuration(unit);
}

bool OutputPageState::Leave(SettingsModel& model, SettingsHost& host, const OutputTyped& typed, PageNotice* refusal,
                            OutputField* focus) {
  // Records which field failed so the caller can focus it. Every refusal path has already filled
  // *refusal through its check.
  const auto refuse = [focus](OutputField field) {
    *focus = field;
    return false;
  };
  *focus = OutputField::kNone;
  // Only the field of the chosen output kind is checked, the path for file output and the port for
  // streaming; the other field keeps its last value.
  if (!stream) {
    std::u16string checked = typed.path;
    if (!CheckOutputPath(host, &checked, true, refusal)) return refuse(OutputField::kPath);
    path = checked;
  } else {
    if (!CheckPortValue(typed.port, refusal)) return refuse(OutputField::kPort);
    // CheckPortValue returned true, so typed.port holds a value within kLowestPort..kHighestPort.
    port = static_cast<int32_t>(*typed.port);
  }
  if (sizeOn) {
    if (!CheckMaxSizeValue(typed.size, refusal)) return refuse(OutputField::kSize);
    size = *typed.size;
  }
  if (durationOn) {
    if (!CheckMaxDurationValue(typed.duration, unit, refusal)) return refuse(OutputField::kDuration);
    duration = *typed.duration;
  }
  // The model is written only after every check has passed, so a refusal leaves it unchanged. A
  // switched-off limit is written as 0, and the unit is reset to seconds.
  OutputPageFields f = stored_;
  // A streamed output of another kind (5, 12) keeps its code while the
  // stream stays chosen.
  f.mediaOutputType = !stream ? kFileOutput : StreamsLive(stored_.mediaOutputType) ? stored_.mediaOutputType
                                                                                    : kStreamedOutput;
  f.outputFileName = path;
  f.rtspPort = port;
  f.maxSize = sizeOn ? static_cast<uint32_t>(size) : 0;
  f.maxDuration = durationOn ? static_cast<float>(duration) : 0.0f;
  f.durationUnit = durationOn ? unit : kSeconds;
  model.SetOutputPage(f);
  return true;
}

}  // namespace ctlvane
