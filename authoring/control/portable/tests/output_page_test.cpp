// The Output page's rules without windows: arrows and their wrap, the
// limits' ranges and messages, the output choice, and what leaving the page
// writes into the working settings.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "ctlvane/output_page.h"

namespace ctlvane {
namespace {

// Each byte is widened to one char16_t, so it is fit only for ASCII texts.
std::u16string U(const char* text) { return std::u16string(text, text + strlen(text)); }

// Files that cannot be created, by name; every other one can.
struct CreateHost : SettingsHost {
  // Maps a path to the code TrialCreate returns; a path not in the map gives 0, which the tests
  // treat as created.
  std::map<std::u16string, int> failures;
  // The other host calls answer with failure or do nothing.
  bool FileInfo(std::u16string_view, SourceInfo*) override { return false; }
  bool CaptureSizes(int, std::vector<Size>*) override { return false; }
  bool SelectAudioDevice(int) override { return false; }
  bool StillImageSize(std::u16string_view, Size*) override { return false; }
  int TrialCreate(std::u16string_view path) override {
    // The view is copied into a std::u16string because the map's default std::less<std::u16string>
    // is not transparent, so find cannot take the view directly.
    auto f = failures.find(std::u16string(path));
    return f == failures.end() ? 0 : f->second;
  }
  void Report(HResult) override {}
  void Show(const std::vector<Message>&, unsigned, bool) override {}
};

// Gives FormatText the printf-style pattern for each id; an unexpected id yields "?", which shows
// up in a failed comparison.
std::u16string Load(unsigned id) {
  switch (id) {
    case kTextPortRange: return u"port %d..%d";
    case kTextMaxSizeRange: return u"size %ld..%ld";
    case kTextMaxDurationRange: return u"duration %.2f..%.2f";
    case kTextSelectOutputFile: return u"select";
    case kMsgTypeFileName: return u"type a name";
    case kMsgBadOutputFile: return u"%s  again";
    case kMsgBadPath: return u"bad %s";
    default: return u"?";
  }
}

// Renders a notice through Load, so expectations compare final strings such as "port 1..7999".
std::u16string Shown(const PageNotice& n) { return FormatText(n.text, &Load); }

// Writes the text and a terminating zero; both must fit in the record field.
void Put(mediaengine::RecordText& to, const char* text) {
  std::u16string u = U(text);
  std::copy(u.begin(), u.end(), to);
  to[u.size()] = 0;
}

// The working settings as the engine's defaults leave them (GSM-AMR alone)
// with an output file, its limits and the output type given.
SettingsModel Model(int32_t mediaOut, uint32_t maxSize = 0, float maxDuration = 0, int32_t unit = kSeconds) {
  // Stores the limits unchecked, so a test can store out-of-range values such as a size of 4 or
  // 4.9 seconds.
  SettingsModel m;
  mediaengine::ResetToDefaults(m.working);
  m.working.output.mediaOutputType = mediaOut;
  m.working.output.rtspPort = 7070;
  Put(m.working.output.outputFileName, "C:\\out\\clip.mp4");
  m.working.application.maxSize = maxSize;
  m.working.application.maxDuration = maxDuration;
  m.working.application.durationUnit = unit;
  return m;
}

// Each step moves 100. Going up past 65535 wraps to 5 (65500 up), 65435 up lands exactly on 65535,
// going down to 0 or below wraps to 65535, and 104 down keeps 4.
TEST(OutputPage, SizeArrows) {
  struct Case {
    int64_t size;
    int steps;
    int64_t after;
  } const cases[] = {
      {500, 1, 600},    {500, -1, 400},   {65500, 1, 5},   {65535, 1, 5},  {65435, 1, 65535},
      {100, -1, 65535}, {50, -1, 65535},  {104, -1, 4},    {5, 1, 105},    {0, 1, 100},
  };
  for (const Case& c : cases) EXPECT_EQ(MaxSizeAfterArrow(c.size, c.steps), c.after) << c.size << " " << c.steps;
}

// Each step moves 1 in the unit. Going up past 999.99 wraps to the unit's lowest value, 5 seconds
// or 1 otherwise, and 1 down wraps to 999.99. Seconds are raised to 5 (5.5 down gives 5), while
// 1.5 hours down keeps 0.5.
TEST(OutputPage, DurationArrows) {
  struct Case {
    double duration;
    int32_t unit;
    int steps;
    double after;
  } const cases[] = {
      {10.0, kSeconds, 1, 11.0},    {10.0, kSeconds, -1, 9.0},  {5.5, kSeconds, -1, 5.0},
      {999.5, kSeconds, 1, 5.0},    {999.5, kMinutes, 1, 1.0},  {1.0, kSeconds, -1, 999.99},
      {1.0, kMinutes, -1, 999.99},  {1.5, kHours, -1, 0.5},     {998.99, kDays, 1, 999.99},
  };
  // DOUBLE_EQ allows a few ULPs, since values such as 999.99 are not exact in binary.
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(MaxDurationAfterArrow(c.duration, c.unit, c.steps), c.after) << c.duration << " " << c.unit;
}

// Durations have two decimals with the separator given, so 1/3 reads "0.33"; whole numbers have
// none.
TEST(OutputPage, Texts) {
  EXPECT_EQ(DurationText(5, u"."), u"5.00");
  EXPECT_EQ(DurationText(999.99, u","), u"999,99");
  EXPECT_EQ(DurationText(1.0 / 3, u"."), u"0.33");
  EXPECT_EQ(WholeText(65535), u"65535");
}

// Each check returns whether the value is taken; on refusal it fills the notice with the range
// message, the caption and the warning flag. nullopt stands for text that did not parse and is
// always refused.
TEST(OutputPage, ValueChecks) {
  struct Case {
    const char* what;
    bool ok;
    const char* message;  // when refused
    unsigned caption;
  };
  // A single notice is shared by all rows; row inspects it only after a refusal, which refills it.
  PageNotice r;
  const auto row = [&r](const Case& c, bool ok) {
    EXPECT_EQ(ok, c.ok) << c.what;
    if (!ok) {
      EXPECT_EQ(Shown(r), U(c.message)) << c.what;
      EXPECT_EQ(r.caption, c.caption) << c.what;
      EXPECT_TRUE(r.warning) << c.what;
    }
  };
  const struct {
    std::optional<int64_t> port;
    Case c;
  } ports[] = {{1, {"1", true, "", 0}},
               {7999, {"7999", true, "", 0}},
               {8000, {"8000", false, "port 1..7999", kTextInvalidPort}},
               {0, {"0", false, "port 1..7999", kTextInvalidPort}},
               {std::nullopt, {"not digits", false, "port 1..7999", kTextInvalidPort}},
               {int64_t{1} << 40, {"huge", false, "port 1..7999", kTextInvalidPort}}};
  // Ports are taken from 1 to 7999; 2^40 is refused, not cut down to a valid value.
  for (const auto& p : ports) row(p.c, CheckPortValue(p.port, &r));
  const struct {
    std::optional<int64_t> size;
    Case c;
  } sizes[] = {{5, {"5", true, "", 0}},
               {65535, {"65535", true, "", 0}},
               {4, {"4", false, "size 5..65535", kTextInvalidMaxSize}},
               {65536, {"65536", false, "size 5..65535", kTextInvalidMaxSize}},
               {std::nullopt, {"empty", false, "size 5..65535", kTextInvalidMaxSize}}};
  // Sizes are taken from 5 to 65535 inclusive.
  for (const auto& s : sizes) row(s.c, CheckMaxSizeValue(s.size, &r));
  const struct {
    std::optional<double> duration;
    int32_t unit;
    Case c;
  } durations[] = {{4.99, kSeconds, {"4.99 s", false, "duration 5.00..999.99", kTextInvalidMaxDuration}},
                   {5.0, kSeconds, {"5 s", true, "", 0}},
                   {1.0, kMinutes, {"1 min", true, "", 0}},
                   {0.99, kHours, {"0.99 h", false, "duration 1.00..999.99", kTextInvalidMaxDuration}},
                   {999.99, kDays, {"999.99 days", true, "", 0}},
                   {1000.0, kSeconds, {"1000 s", false, "duration 5.00..999.99", kTextInvalidMaxDuration}},
                   {std::nullopt, kMinutes, {"not a number", false, "duration 1.00..999.99", kTextInvalidMaxDuration}}};
  // The duration's lower bound depends on the unit, 5.00 for seconds and 1.00 for the others, with
  // 999.99 as the upper bound.
  for (const auto& d : durations) row(d.c, CheckMaxDurationValue(d.duration, d.unit, &r));
}

TEST(OutputPage, OutputPathChecks) {
  CreateHost host;
  // TrialCreate fails only for the path with ".mp4", so this failure is reached only after the
  // extension is added to "C:\\nowhere\\clip".
  host.failures[u"C:\\nowhere\\clip.mp4"] = 3;
  struct Case {
    const char* path;
    bool required;
    bool ok;
    const char* kept;     // the path afterwards
    const char* message;  // when refused
    unsigned caption;
  } const cases[] = {
      {"", true, false, "", "select", kTextInvalidOutputFile},
      {"", false, true, "", "", 0},
      {"C:\\out\\clip", true, true, "C:\\out\\clip.mp4", "", 0},
      {"C:\\out\\.mp4", true, false, "C:\\out\\.mp4", "type a name", kTextInvalidProperties},
      {"C:\\out\\", true, false, "C:\\out\\", "type a name", kTextInvalidProperties},
      {"C:\\out\\a?b.mp4", true, false, "C:\\out\\a?b.mp4", "type a name", kTextInvalidProperties},
      {"C:\\nowhere\\clip", true, false, "C:\\nowhere\\clip", "bad C:\\nowhere\\clip.mp4  again",
       kTextInvalidOutputFile},
  };
  // An empty path is refused only when required. A missing extension is added and written back
  // through the pointer, but a path refused by TrialCreate stays as typed while the message shows
  // it completed. An empty name or a '?' asks for a name.
  for (const Case& c : cases) {
    std::u16string path = U(c.path);
    PageNotice r;
    EXPECT_EQ(CheckOutputPath(host, &path, c.required, &r), c.ok) << c.path;
    EXPECT_EQ(path, U(c.kept)) << c.path;
    if (!c.ok) {
      EXPECT_EQ(Shown(r), U(c.message)) << c.path;
      EXPECT_EQ(r.caption, c.caption) << c.path;
    }
  }
}

// Output type 1 reads as a file and 4 or 12 as a stream. A limit shows on only when it counts:
// size 5 does but 4 does not, 0.1 hours does but 4.9 seconds does not. An unknown unit reads as
// seconds, and a stream shows both limits cleared.
TEST(OutputPage, RefreshShowsTheLimitsAndTheChoice) {
  struct Case {
    const char* what;
    int32_t mediaOut;
    uint32_t size;
    float duration;
    int32_t unit;
    bool stream, sizeOn, durationOn;
    int32_t shownUnit;
  } const cases[] = {
      {"file without limits", 1, 0, 0, kSeconds, false, false, false, kSeconds},
      {"size 4 is no limit", 1, 4, 0, kSeconds, false, false, false, kSeconds},
      {"size 5 and 5 seconds", 1, 5, 5, kSeconds, false, true, true, kSeconds},
      {"4.9 seconds is no limit", 1, 0, 4.9f, kSeconds, false, false, false, kSeconds},
      {"0.1 hours is", 1, 0, 0.1f, kHours, false, false, true, kHours},
      {"an unknown unit reads seconds", 1, 0, 30, 9, false, false, true, kSeconds},
      {"stream: the limits cleared", 4, 500, 30, kMinutes, true, false, false, kSeconds},
      {"12 is streamed too", 12, 0, 0, kSeconds, true, false, false, kSeconds},
  };
  for (const Case& c : cases) {
    const SettingsModel m = Model(c.mediaOut, c.size, c.duration, c.unit);
    OutputPageState s;
    s.Refresh(m);
    EXPECT_EQ(s.stream, c.stream) << c.what;
    EXPECT_EQ(s.sizeOn, c.sizeOn) << c.what;
    EXPECT_EQ(s.durationOn, c.durationOn) << c.what;
    EXPECT_EQ(s.unit, c.shownUnit) << c.what;
    EXPECT_EQ(s.path, u"C:\\out\\clip.mp4") << c.what;
    if (c.stream) {
      EXPECT_EQ(s.size, 0) << c.what;
    }
  }
  // Another code leaves the choice as the page had it.
  SettingsModel other = Model(7);
  OutputPageState s;
  s.stream = true;
  s.Refresh(other);
  EXPECT_TRUE(s.stream);
}

TEST(OutputPage, StreamOfferedByTheAudioEntries) {
  struct Case {
    const char* what;
    std::vector<mediaengine::KRAudioStreamEntry> enabled;
    bool offered;
  } const cases[] = {
      {"GSM-AMR alone", {{0, 1, 8000, 4750, 1}}, true},
      {"no audio", {}, true},
      {"AAC", {{2, 1, 22050, 16000, 1}}, false},
      {"two codecs", {{0, 1, 8000, 4750, 1}, {1, 1, 8000, 9200, 1}}, false},
  };
  for (const Case& c : cases) {
    SettingsModel m = Model(1);
    // Every entry is disabled first with codec -1, so only the row's entries count.
    for (auto& e : m.working.audio.stream) e = {-1, 0, 0, 0, 0};
    for (size_t i = 0; i < c.enabled.size(); ++i) m.working.audio.stream[i] = c.enabled[i];
    OutputPageState s;
    s.Refresh(m);
    // Streaming is offered with no audio or with the single entry of codec 0, but not with codec 2
    // or with two codecs.
    EXPECT_EQ(s.streamOffered, c.offered) << c.what;
    // Once streamed, the choice stays offered.
    s.Choose(m, true);
    EXPECT_TRUE(s.streamOffered) << c.what;
  }
}

// Switching a limit on raises a value under the unit's lowest value to it: size 0 becomes 5, 0
// seconds become 5, and 0 or 0.5 minutes become 1. Higher values such as 300 KB or 4 minutes are
// kept.
TEST(OutputPage, SwitchingALimitOnRaisesItsValue) {
  OutputPageState s;
  s.SwitchSize(true);
  EXPECT_EQ(s.size, 5);
  s.size = 300;
  s.SwitchSize(true);
  EXPECT_EQ(s.size, 300);
  s.SwitchDuration(true);
  EXPECT_EQ(s.duration, 5.0);
  s.duration = 0;
  s.unit = kMinutes;
  s.SwitchDuration(true);
  EXPECT_EQ(s.duration, 1.0);
  s.duration = 4.0;  // 4 minutes are kept
  s.SwitchDuration(true);
  EXPECT_EQ(s.duration, 4.0);
  s.duration = 0.5;
  s.SwitchDuration(true);
  EXPECT_EQ(s.duration, 1.0);
  s.SwitchDuration(false);
  EXPECT_FALSE(s.durationOn);
}

// Leave returns false and sets focus to the first refused field, or returns true with focus kNone.
// A stream writes type 4 unless the stored type is 12, writes the typed port and keeps the file
// name. A file writes type 1, keeps port 7070 and writes the completed path. A limit switched off
// writes 0 and seconds.
TEST(OutputPage, LeavingWritesTheWorkingSettings) {
  CreateHost host;
  struct Case {
    const char* what;
    int32_t storedOut;
    bool stream;
    bool sizeOn, durationOn;
    int32_t unit;
    OutputTyped typed;
    OutputField refused;
    int32_t mediaOut = 0, port = 0;
    uint32_t size = 0;
    float duration = 0;
    int32_t writtenUnit = 0;
    const char* file = "";
  } const cases[] = {
      {"file, no limits", 1, false, false, false, kSeconds, {u"C:\\out\\new", 1, 1, 1.0},
       OutputField::kNone, 1, 7070, 0, 0, kSeconds, "C:\\out\\new.mp4"},
      {"file, 65535 KB, 1 minute", 1, false, true, true, kMinutes, {u"C:\\out\\a.mp4", std::nullopt, 65535, 1.0},
       OutputField::kNone, 1, 7070, 65535, 1.0f, kMinutes, "C:\\out\\a.mp4"},
      {"stream on 7000", 1, true, false, false, kSeconds, {u"", 7000, std::nullopt, std::nullopt},
       OutputField::kNone, 4, 7000, 0, 0, kSeconds, "C:\\out\\clip.mp4"},
      {"stream 12 stays 12", 12, true, false, false, kSeconds, {u"", 80, std::nullopt, std::nullopt},
       OutputField::kNone, 12, 80, 0, 0, kSeconds, "C:\\out\\clip.mp4"},
      {"stream 12 to a file", 12, false, false, false, kSeconds, {u"C:\\out\\b.mp4", 1, 1, 1.0},
       OutputField::kNone, 1, 7070, 0, 0, kSeconds, "C:\\out\\b.mp4"},
      {"empty file", 1, false, false, false, kSeconds, {u"", 1, 1, 1.0}, OutputField::kPath},
      {"port 8000", 1, true, false, false, kSeconds, {u"", 8000, 1, 1.0}, OutputField::kPort},
      {"size 4", 1, false, true, true, kSeconds, {u"C:\\out\\a.mp4", 1, 4, 4.0}, OutputField::kSize},
      {"4.99 seconds", 1, false, true, true, kSeconds, {u"C:\\out\\a.mp4", 1, 5, 4.99}, OutputField::kDuration},
  };
  for (const Case& c : cases) {
    // The stored 77 KB and 3 hours differ from every expected write, so each passing row shows
    // that Leave wrote the limits rather than leaving them.
    SettingsModel m = Model(c.storedOut, 77, 3.0f, kHours);
    const auto before = m.working;
    OutputPageState s;
    s.Refresh(m);
    s.Choose(m, c.stream);
    s.sizeOn = c.sizeOn;
    s.durationOn = c.durationOn;
    s.unit = c.unit;
    PageNotice refusal;
    // Starts at kPort so that a successful Leave must overwrite it with kNone.
    OutputField focus = OutputField::kPort;
    const bool left = s.Leave(m, host, c.typed, &refusal, &focus);
    EXPECT_EQ(left, c.refused == OutputField::kNone) << c.what;
    EXPECT_EQ(focus, c.refused) << c.what;
    if (!left) {
      EXPECT_FALSE(refusal.text.Empty()) << c.what;
      // Compares every byte of the working settings, so any field written by a refused Leave
      // shows.
      EXPECT_EQ(std::memcmp(&before, &m.working, sizeof before), 0) << c.what << ": a refusal writes nothing";
      continue;
    }
    const OutputPageFields f = m.GetOutputPage();
    EXPECT_EQ(f.mediaOutputType, c.mediaOut) << c.what;
    // The file flag is 1 only for output type 1; both streamed types write 0.
    EXPECT_EQ(m.working.output.fileOutput, c.mediaOut == 1 ? 1 : 0) << c.what;
    EXPECT_EQ(f.rtspPort, c.port) << c.what;
    EXPECT_EQ(f.maxSize, c.size) << c.what;
    EXPECT_EQ(f.maxDuration, c.duration) << c.what;
    EXPECT_EQ(f.durationUnit, c.writtenUnit) << c.what;
    EXPECT_EQ(f.outputFileName, U(c.file)) << c.what;
  }
  // The limit test's seconds follow: 1 minute is 60 seconds.
  SettingsModel m = Model(1);
  OutputPageState s;
  s.Refresh(m);
  s.SwitchDuration(true);
  s.unit = kMinutes;
  PageNotice refusal;
  OutputField focus;
  // The typed 1.0 replaces the 5 that switching on set, and with minutes as the unit the limit in
  // seconds becomes 1 × 60 = 60.
  ASSERT_TRUE(s.Leave(m, host, {u"C:\\out\\a.mp4", 1, 1, 1.0}, &refusal, &focus));
  EXPECT_EQ(m.durationLimit, 60);
}

}  // namespace
}  // namespace ctlvane
