// The settings model: source checks, the encoding size fit, the commit,
// audio entries, bandwidth and stream type rules, the output file, against
// a scripted host.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "ctlvane/settings.h"

namespace ctlvane {
namespace {

using mediaengine::KRAudioStreamEntry;

// Drives SettingsModel against FakeHost, which answers file, device, image and file-creation
// questions from maps and records every report and every shown message. Model builds a model whose
// committed records hold the engine defaults plus a source kind, a stream type and an encoding
// size, then copies them into the working records, which the pages and checks edit; CommitSettings
// and ApplyProfileChanges move the results back. The tests cover source and still-image checks,
// fitting the encoding size to a file, image or camera, audio entry rules, bandwidth and stream
// type rules, output file names, streaming limits, frame-rate snapping, duration limits and
// message formatting. H casts a raw 32-bit code to HResult.
constexpr HResult H(uint32_t code) { return static_cast<HResult>(code); }

// Widens each byte to one UTF-16 unit, so only ASCII texts keep their meaning.
std::u16string U(const char* text) { return std::u16string(text, text + strlen(text)); }

// Reads a fixed record text up to the length BoundedTextLength gives for it.
std::u16string Record(const mediaengine::RecordText& text) {
  return std::u16string(text, static_cast<size_t>(mediaengine::BoundedTextLength(text)));
}

// Copies text into a record field and ends it with a 0; the text must be shorter than the field.
void Put(mediaengine::RecordText& to, const char* text) {
  std::u16string u = U(text);
  std::copy(u.begin(), u.end(), to);
  to[u.size()] = 0;
}

// Scripted answers of the engine, the file system and the user.
struct FakeHost : SettingsHost {
  // FileInfo answers keyed by full path; a path that is not listed makes FileInfo fail as a
  // missing file would.
  std::map<std::u16string, SourceInfo> files;
  // Capture sizes per device index. An absent device makes CaptureSizes fail, while an empty list
  // answers with no sizes.
  std::map<int, std::vector<Size>> devices;
  // The audio device indexes that SelectAudioDevice accepts.
  std::set<int> audioDevices;
  std::map<std::u16string, Size> images;
  // TrialCreate's result per path: 0 for any path not listed, otherwise the listed failure number.
  std::map<std::u16string, int> createFailures;
  // Every code reported, with or without a reason, in order. reasons holds only the reasons that
  // were given, so the two vectors line up only when every report came with one.
  std::vector<HResult> reports;
  std::vector<Message> reasons;  // of the reports that gave one
  // Each Show call's lines and caption, so a test can check that its notes were gathered into one
  // display.
  std::vector<std::vector<Message>> shown;
  std::vector<unsigned> captions;
  // Counts CaptureSizes calls, so a test can see whether a device's sizes were asked for again.
  int capabilityCalls = 0;

  bool FileInfo(std::u16string_view path, SourceInfo* info) override {
    auto f = files.find(std::u16string(path));
    if (f == files.end()) return false;
    *info = f->second;
    return true;
  }
  bool CaptureSizes(int device, std::vector<Size>* sizes) override {
    ++capabilityCalls;
    auto d = devices.find(device);
    if (d == devices.end()) return false;
    *sizes = d->second;
    return true;
  }
  bool SelectAudioDevice(int device) override { return audioDevices.count(device) != 0; }
  bool StillImageSize(std::u16string_view path, Size* size) override {
    auto i = images.find(std::u16string(path));
    if (i == images.end()) return false;
    *size = i->second;
    return true;
  }
  int TrialCreate(std::u16string_view path) override {
    auto f = createFailures.find(std::u16string(path));
    return f == createFailures.end() ? 0 : f->second;
  }
  void Report(HResult code) override { reports.push_back(code); }
  void ReportWithReason(HResult code, const Message& reason) override {
    reports.push_back(code);
    reasons.push_back(reason);
  }
  void Show(const std::vector<Message>& lines, unsigned caption, bool) override {
    shown.push_back(lines);
    captions.push_back(caption);
  }
};

// A source at 15 frames/s with one audio and one video stream by default; pass 0 streams to make
// an audio-only or video-only file.
SourceInfo File(const char* name, int w, int h, int audio = 1, int video = 1) {
  SourceInfo s;
  s.fileName = U(name);
  s.width = w;
  s.height = h;
  s.frameRate = 15;
  s.audioStreams = audio;
  s.videoStreams = video;
  return s;
}

// A model with the engine's defaults and an encoding size, as committed.
SettingsModel Model(int kind, int streamType, Size encoding) {
  SettingsModel m;
  // ResetToDefaults fills committed first, so fields not set here keep the engine's defaults.
  // Width and height go into both the video record and the output copy, which the model reads
  // separately.
  mediaengine::ResetToDefaults(m.committed);
  m.committed.application.liveSource = kind;
  m.committed.output.streamType = streamType;
  m.committed.video.width = m.committed.output.width = encoding.width;
  m.committed.video.height = m.committed.output.height = encoding.height;
  // Copies committed into working, where a page would start; tests edit working afterwards, and
  // CommitSettings copies it back.
  m.ReloadWorkingSettings();
  return m;
}

// Keeps only the integer arguments of a message, in order, so rows can compare the limits or sizes
// the message names.
std::vector<int64_t> Numbers(const Message& m) {
  std::vector<int64_t> n;
  for (const MessageArg& a : m.args)
    if (const auto* i = std::get_if<int64_t>(&a)) n.push_back(*i);
  return n;
}

// Sources may be from 128 x 96 to 800 x 600 and at least as wide as they are tall; a refusal names
// the broken limit as its two numbers. 96 x 128 is both too narrow and taller than wide, and it is
// reported as taller, so that check comes first. A file with no video stream is accepted whatever
// its size.
TEST(SourceChecks, DimensionsOfAMediaFile) {
  struct Case {
    int w, h, videoStreams;
    int result;
    unsigned message;
    std::vector<int64_t> args;
  } const cases[] = {
      {800, 600, 1, 1, kMsgNone, {}},
      {801, 600, 1, 0, kMsgSourceTooLarge, {800, 600}},
      {800, 601, 1, 0, kMsgSourceTooLarge, {800, 600}},
      {128, 128, 1, 1, kMsgNone, {}},  // square passes
      {96, 128, 1, 0, kMsgWidthBelowHeight, {}},
      {128, 95, 1, 0, kMsgSourceTooSmall, {128, 96}},
      {127, 96, 1, 0, kMsgSourceTooSmall, {128, 96}},
      {0, 0, 0, 1, kMsgNone, {}},  // an audio file has no picture to check
  };
  for (const Case& c : cases) {
    Message m;
    EXPECT_EQ(CheckSourceDimensions(File("a.avi", c.w, c.h, 1, c.videoStreams), &m), c.result) << c.w << "x" << c.h;
    EXPECT_EQ(m.id, c.message) << c.w << "x" << c.h;
    EXPECT_EQ(Numbers(m), c.args) << c.w << "x" << c.h;
  }
}

// Extensions are compared against an all-lowercase and an all-uppercase form: .avi and .AVI pass,
// .Avi does not. .mp4 is not taken as an input media file, and a name that is only the letters avi
// has no extension at all. Each kind of name has its own refusal message.
TEST(SourceChecks, FileNameExtensionsAreMatchedExactly) {
  struct Case {
    const char* name;
    bool media, image;
  } const cases[] = {
      {"C:\\v\\a.avi", true, false}, {"a.AVI", true, false}, {"a.Avi", false, false}, {"a.mpeg", true, false},
      {"a.MPEG", true, false},       {"a.qt", true, false},  {"a.mov", true, false},  {"a.mp4", false, false},
      {"a.jpeg", false, true},       {"a.BMP", false, true}, {"a.Jpg", false, false}, {"avi", false, false},
  };
  for (const Case& c : cases) {
    Message m;
    EXPECT_EQ(IsMediaFileName(U(c.name), &m), c.media) << c.name;
    if (!c.media) { EXPECT_EQ(m.id, kMsgUnsupportedFormat); }
    m = {};
    EXPECT_EQ(IsStillImageName(U(c.name), &m), c.image) << c.name;
    if (!c.image) { EXPECT_EQ(m.id, kMsgNotAnImage); }
  }
  // Profile names follow the same rule: .KRP passes and .Krp does not, while .krp passes in the
  // Pages test.
  EXPECT_TRUE(IsProfileFileName(u"x.KRP"));
  EXPECT_FALSE(IsProfileFileName(u"x.Krp"));
}

// A still image is judged by the size it is given (the file's own) with
// the one rule the engine's host also uses; the reason names that size in
// message 530 without a doubled full stop.
TEST(SourceChecks, StillImageSizesAndTheirReason) {
  // The loader gives text only for kMsgUnusableStillImage, whose %s takes the reason built for the
  // size; every other id loads empty.
  const StringLoader load = [](unsigned id) {
    return id == kMsgUnusableStillImage ? std::u16string(u"%s.  Please select another still image.") : u"";
  };
  const HResult kDimensions = static_cast<HResult>(0x800A042F);
  const std::u16string range =
      u"; still images are taken from 128 x 96 to 800 x 600.  Please select another still image.";
  // Bounds are inclusive. 128 x 96 and 800 x 600 pass, and one pixel less or more in either
  // dimension fails with kDimensions and the range sentence. 144 x 176 is in range but taller than
  // wide, so it gets kSourceNotWider with its own sentence. An accepted size leaves the reason
  // empty, which formats to an empty text.
  struct Case {
    Size size;
    HResult code;
    std::u16string told;
  } const cases[] = {
      {{128, 96}, kOk, u""},
      {{800, 600}, kOk, u""},
      {{127, 96}, kDimensions, u"The still image is 127 x 96" + range},
      {{128, 95}, kDimensions, u"The still image is 128 x 95" + range},
      {{801, 600}, kDimensions, u"The still image is 801 x 600" + range},
      {{800, 601}, kDimensions, u"The still image is 800 x 601" + range},
      {{1600, 1200}, kDimensions, u"The still image is 1600 x 1200" + range},
      {{144, 176}, kSourceNotWider,
       u"The still image is 144 x 176: it is taller than wide; a still image must be at least as wide as "
       u"it is tall.  Please select another still image."},
  };
  for (const Case& c : cases) {
    Message why;
    EXPECT_EQ(JudgeStillImageSize(c.size, &why), c.code) << c.size.width << " x " << c.size.height;
    EXPECT_EQ(FormatText(why, load), c.told) << c.size.width << " x " << c.size.height;
  }
}

// FitEncodingSize returns true only when it changed the size, which must then match in the video
// record and the output copy. A 160 x 120 file cannot hold 176 x 144, but the wanted 128 x 96 fits
// it, so the file's own 160 x 120 is taken. A 320 x 240 file cannot hold the wanted 352 x 288, so
// the size drops to 128 x 96. Stream type 1 carries no video and leaves the size alone, and a
// still image is fitted against its own size in the same way.
TEST(EncodingSize, FitsTheSource) {
  struct Case {
    const char* what;
    int kind, streamType;
    bool still;
    Size encoding, source, wanted, result;
    unsigned message;
  } const cases[] = {
      // The wanted 128 x 96 fits the picture, so the picture's own size is taken.
      {"file smaller", kMediaFileSource, 3, false, {176, 144}, {160, 120}, {128, 96}, {160, 120}, kMsgEncodingSizeChanged},
      {"file larger", kMediaFileSource, 3, false, {176, 144}, {320, 240}, {128, 96}, {176, 144}, kMsgNone},
      {"wanted too big", kMediaFileSource, 2, false, {352, 288}, {320, 240}, {352, 288}, {128, 96},
       kMsgEncodingSizeChanged},
      {"audio only", kMediaFileSource, 1, false, {352, 288}, {160, 120}, {128, 96}, {352, 288}, kMsgNone},
      {"still image", kMediaFileSource, 5, true, {352, 288}, {200, 150}, {176, 144}, {176, 144},
       kMsgEncodingSizeChanged},
      {"still too small", kMediaFileSource, 5, true, {352, 288}, {200, 150}, {320, 240}, {128, 96},
       kMsgEncodingSizeChanged},
  };
  for (const Case& c : cases) {
    SettingsModel m = Model(c.kind, c.streamType, c.encoding);
    m.workingSource = File("clip.avi", c.source.width, c.source.height);
    m.workingSourceKnown = true;
    if (c.still) m.stillImage = c.source;
    Message msg;
    EXPECT_EQ(m.FitEncodingSize(c.kind, c.still, c.wanted, &msg), !(c.result == c.encoding)) << c.what;
    EXPECT_EQ((Size{m.working.video.width, m.working.video.height}), c.result) << c.what;
    EXPECT_EQ((Size{m.working.output.width, m.working.output.height}), c.result) << c.what;
    EXPECT_EQ(msg.id, c.message) << c.what;
    // A changed size is named in the message as width, then height.
    if (c.message) { EXPECT_EQ(Numbers(msg), (std::vector<int64_t>{c.result.width, c.result.height})) << c.what; }
  }
}

// A camera's sizes are asked for once per device and kept, so the second build must not call
// CaptureSizes again. With a largest size of 352 x 288, the offered encoding sizes are the eight
// listed ones up to it.
TEST(EncodingSize, CaptureDeviceLargestSizeAndCommitChoice) {
  FakeHost host;
  host.devices[0] = {{160, 120}, {176, 144}, {352, 288}};
  SettingsModel m = Model(kCaptureSource, kAudioVideo, {176, 144});
  ASSERT_TRUE(m.BuildCaptureSizeList(host, 0));
  EXPECT_EQ(m.LargestCaptureSize(), (Size{352, 288}));
  ASSERT_TRUE(m.BuildCaptureSizeList(host, 0));
  EXPECT_EQ(host.capabilityCalls, 1);  // asked once per device
  Message msg;
  EXPECT_FALSE(m.FitEncodingSize(kCaptureSource, false, kFallbackSize, &msg));
  EXPECT_EQ((std::vector<Size>{{128, 96}, {160, 112}, {160, 120}, {176, 144}, {192, 144}, {320, 224}, {320, 240},
                               {352, 288}}),
            m.EncodingSizeList());
  // Committing picks the size the camera should deliver for the 176 x 144 encoding, here the
  // device's own 176 x 144.
  m.CommitSettings(host);
  EXPECT_EQ(m.captureSize, (Size{176, 144}));

  // CommitSettings walks the device sizes in order and keeps one that holds the encoding size in
  // both dimensions. A later size replaces it when that size also holds and is smaller. 200 x 240
  // is narrower than 320 x 200 but taller, so 320 x 200 stays. When no size holds the encoding
  // size, the choice is 0 x 0.
  struct Case {
    std::vector<Size> sizes;
    Size encoding, chosen;
  } const cases[] = {
      {{{352, 288}, {176, 144}, {160, 120}}, {160, 120}, {160, 120}},  // a later, smaller size wins
      {{{160, 120}, {176, 144}, {352, 288}}, {170, 130}, {176, 144}},
      {{{160, 120}, {176, 144}}, {320, 240}, {0, 0}},  // none holds the encoding size
      {{{320, 200}, {200, 240}, {640, 480}}, {160, 120}, {320, 200}},  // smaller in one dimension only
  };
  for (const Case& c : cases) {
    host.devices[0] = c.sizes;
    SettingsModel n = Model(kCaptureSource, kVideoOnly, c.encoding);
    n.BuildCaptureSizeList(host, 0);
    n.CommitSettings(host);
    EXPECT_EQ(n.captureSize, c.chosen) << c.encoding.width;
  }
}

// A device that answers with no sizes leaves no encoding size to offer: FitEncodingSize returns
// true with kMsgCameraNotPluggedIn, and the list stays empty.
TEST(EncodingSize, CaptureWithoutSizesSaysTheCameraMayBeUnplugged) {
  FakeHost host;
  host.devices[0] = {};
  SettingsModel m = Model(kCaptureSource, kAudioVideo, {176, 144});
  m.BuildCaptureSizeList(host, 0);
  Message msg;
  EXPECT_TRUE(m.FitEncodingSize(kCaptureSource, false, kFallbackSize, &msg));
  EXPECT_EQ(msg.id, kMsgCameraNotPluggedIn);
  EXPECT_TRUE(m.EncodingSizeList().empty());
}

// Stream type 5 needs a still image file name at commit. Without one, the host is shown one note
// and the committed type falls to audio only. With a name, the type stays and nothing more is
// shown, so the count stays at the first model's 1.
TEST(Commit, StillImageStreamWithoutImageRunsAudioOnly) {
  FakeHost host;
  SettingsModel m = Model(kMediaFileSource, kStillWithAudio, {176, 144});
  m.CommitSettings(host);
  ASSERT_EQ(host.shown.size(), 1u);
  EXPECT_EQ(host.shown[0][0].id, kMsgStillImageMissing);
  EXPECT_EQ(m.committed.output.streamType, kAudioOnly);

  SettingsModel n = Model(kMediaFileSource, kStillWithAudio, {176, 144});
  Put(n.working.output.stillImageFileName, "C:\\logo.bmp");
  n.CommitSettings(host);
  EXPECT_EQ(host.shown.size(), 1u);
  EXPECT_EQ(n.committed.output.streamType, kStillWithAudio);
}

// ReloadWorkingSettings throws away edits made to working, while CommitSettings copies them into
// committed and takes the working source as the valid source.
TEST(Commit, ReloadDropsPageEditsAndCommitKeepsThem) {
  FakeHost host;
  SettingsModel m = Model(kMediaFileSource, kAudioVideo, {176, 144});
  m.working.video.bitRate[0] = 777;
  m.ReloadWorkingSettings();
  EXPECT_NE(m.working.video.bitRate[0], 777);
  m.working.video.bitRate[0] = 777;
  m.workingSource = File("b.avi", 320, 240);
  m.workingSourceKnown = true;
  m.CommitSettings(host);
  EXPECT_EQ(m.committed.video.bitRate[0], 777);
  EXPECT_TRUE(m.sourceValid);
  EXPECT_EQ(m.source.width, 320);
}

// A refused rate is reported with the rate asked and the ones offered (the
// code alone, "Bad parameter", was all a host showed of a 20 kbit/s AAC
// session).
TEST(AudioEntries, ConfigAudioCodecRules) {
  // Indexes 0 to 4 are entries; 5 and -1 are refused with kBadParameter and reported without a
  // reason. Codecs 0, 1 and 2 have their own rate rules, and each refusal reports kBadParameter
  // with a reason naming the rate asked for and, for codecs 0 and 1, the sampling rate, each
  // divided by 1000 with two decimals: 12200 at 16000 gives 12.20 and 16.00. A disabled entry is
  // not checked for rates. Codecs 3 and -1 give kInvalidAudioCodec without a report.
  struct Case {
    int index, codec;
    bool enable;
    int sampling, bitRate;
    HResult result;
    bool reported;
    std::u16string reason = {};
  } const cases[] = {
      {0, 0, true, 8000, 12200, kOk, false},
      {1, 0, true, 8000, 4750, kOk, false},
      {0, 0, true, 16000, 12200, kBadParameter, true, u"650|12.20|16.00"},
      {0, 0, true, 8000, 6700, kBadParameter, true, u"650|6.70|8.00"},
      {0, 0, false, 16000, 6700, kOk, false},
      {1, 1, true, 8000, 9200, kOk, false},
      {1, 1, true, 8000, 8000, kBadParameter, true, u"651|8.00|8.00"},
      {2, 2, true, 44100, 64000, kOk, false},
      {2, 2, true, 8000, 96000, kOk, false},
      {2, 2, true, 44100, 48000, kBadParameter, true, u"652|48.00"},
      {2, 2, true, 44100, 20000, kBadParameter, true, u"652|20.00"},
      {4, 3, true, 8000, 12200, kInvalidAudioCodec, false},
      {4, -1, false, 0, 0, kInvalidAudioCodec, false},
      {5, 0, true, 8000, 12200, kBadParameter, true},
      {-1, 0, true, 8000, 12200, kBadParameter, true},
  };
  // The message texts are cut down to their id and conversions, so a row compares only the numbers
  // passed in.
  const StringLoader load = [](unsigned id) -> std::u16string {
    return id == kMsgAmrRateNotOffered    ? u"650|%.2f|%.2f"
           : id == kMsgEvrcRateNotOffered ? u"651|%.2f|%.2f"
           : id == kMsgAacRateNotOffered  ? u"652|%.2f"
                                          : u"?";
  };
  for (const Case& c : cases) {
    FakeHost host;
    SettingsModel m = Model(kMediaFileSource, kAudioVideo, {176, 144});
    const auto before = m.working.audio;
    EXPECT_EQ(SettingsModel::ConfigAudioCodec(host, m.working.audio, c.index, AudioEntry{c.codec, c.enable, c.sampling, c.bitRate, 2}), c.result)
        << c.index << " " << c.codec << " " << c.bitRate;
    EXPECT_EQ(host.reports, c.reported ? std::vector<HResult>{c.result} : std::vector<HResult>{});
    ASSERT_EQ(host.reasons.size(), c.reason.empty() ? 0u : 1u);
    if (!c.reason.empty()) {
      EXPECT_EQ(FormatText(host.reasons[0], load), c.reason);
    }
    // A refused call must leave every byte of the audio config as it was, compared with memcmp
    // against the copy taken before the call.
    if (c.result != kOk) {
      EXPECT_EQ(memcmp(&before, &m.working.audio, sizeof before), 0);
      continue;
    }
    // An accepted entry reads back with the same fields, channels included, and its enabled flag
    // is stored as 1 or 0.
    AudioEntry back;
    ASSERT_EQ(SettingsModel::GetConfigAudioCodec(host, m.working.audio, c.index, &back), kOk);
    EXPECT_EQ(back.codec, c.codec);
    EXPECT_EQ(back.enabled, c.enable);
    EXPECT_EQ(m.working.audio.stream[c.index].enabled, c.enable ? 1 : 0);
    EXPECT_EQ(back.samplingRate, c.sampling);
    EXPECT_EQ(back.bitRate, c.bitRate);
    EXPECT_EQ(back.channels, 2);
  }
  // GetConfigAudioCodec checks the index in the same way and reports each bad one.
  FakeHost host;
  mediaengine::KRAudioEncoderConfig audio{};
  AudioEntry e;
  EXPECT_EQ(SettingsModel::GetConfigAudioCodec(host, audio, 5, &e), kBadParameter);
  EXPECT_EQ(SettingsModel::GetConfigAudioCodec(host, audio, -1, &e), kBadParameter);
  EXPECT_EQ(host.reports, (std::vector<HResult>{kBadParameter, kBadParameter}));
}

// Resets every stream entry to {-1, 0, 0, 0, 0}, the form these tests use for an unused entry,
// then fills entries from index 0.
void SetAudio(SettingsModel& m, std::initializer_list<KRAudioStreamEntry> entries) {
  int i = 0;
  for (auto& s : m.working.audio.stream) s = KRAudioStreamEntry{-1, 0, 0, 0, 0};
  for (const auto& e : entries) m.working.audio.stream[i++] = e;
}

// With audio and video (3), the bandwidth must hold an enabled entry's rate plus 1000, so 12200
// needs 13200, and 13199 is refused with 13200 suggested. Entries are tried in order and the first
// that fails answers, so 9200 + 1000 = 10200 is suggested even though the 12200 entry fails too.
// Video only (2) needs at least 1000. Audio only (1) and still with audio (5) need just the audio
// rate.
TEST(Bandwidth, CheckBandwidthRows) {
  const KRAudioStreamEntry amr{0, 1, 8000, 12200, 1}, evrc{1, 1, 8000, 9200, 1}, off{2, 0, 44100, 64000, 2};
  struct Case {
    int streamType;
    std::initializer_list<KRAudioStreamEntry> audio;
    uint32_t candidate;
    bool ok;
    unsigned message;
    uint32_t suggested;
  } const cases[] = {
      {3, {amr}, 13200, true, kMsgNone, 0},
      {3, {amr}, 13199, false, kMsgBandwidthTooLow, 13200},
      {3, {evrc, amr}, 10100, false, kMsgBandwidthTooLow, 10200},  // the first failing entry answers
      {3, {off}, 500, true, kMsgNone, 0},  // a disabled entry takes nothing
      {2, {}, 999, false, kMsgBandwidthTooLow, 1000},
      {2, {amr}, 1000, true, kMsgNone, 0},
      {1, {amr}, 12199, false, kMsgBandwidthBelowAudio, 12200},
      {1, {amr}, 12200, true, kMsgNone, 0},
      {5, {amr}, 8000, false, kMsgBandwidthBelowAudio, 12200},
  };
  for (const Case& c : cases) {
    SettingsModel m = Model(kMediaFileSource, c.streamType, {176, 144});
    SetAudio(m, c.audio);
    // id starts at 99, so a call that never sets it fails the kMsgNone rows.
    unsigned id = 99;
    uint32_t suggested = 0;
    EXPECT_EQ(m.CheckBandwidth(c.candidate, &id, &suggested), c.ok) << c.streamType << " " << c.candidate;
    EXPECT_EQ(id, c.message) << c.streamType << " " << c.candidate;
    if (!c.ok) { EXPECT_EQ(suggested, c.suggested) << c.streamType << " " << c.candidate; }
  }
}

// With one layer, both layer rates get the bandwidth less the 12,200 of audio: 50000 - 12200 =
// 37800. AvailableVideoBitRate(2) gives 12600, a third of 37800. The audio fits when it plus 1000
// is at most the bandwidth, so 49000 passes and 49001 does not.
TEST(Bandwidth, VideoBitRatesFollowTheBandwidth) {
  SettingsModel m = Model(kMediaFileSource, kAudioVideo, {176, 144});
  SetAudio(m, {{0, 1, 8000, 12200, 1}, {1, 1, 8000, 9200, 1}});
  m.working.video.layers = 1;
  m.SetBandwidth(50000);
  EXPECT_EQ(m.working.video.bitRate[0], 37800);
  EXPECT_EQ(m.working.video.bitRate[1], 37800);
  EXPECT_EQ(m.AvailableVideoBitRate(2), 12600);
  EXPECT_TRUE(m.AudioRateFitsBandwidth(49000));
  EXPECT_FALSE(m.AudioRateFitsBandwidth(49001));

  // With two layers, a change in layer 1's rate sets layer 0 to a third of it, cut to a whole
  // number: 62200 - 12200 = 50000, and 50000 / 3 = 16666. A SetBandwidth that leaves layer 1 at
  // 50000 keeps a hand-set layer 0.
  m.working.video.layers = 2;
  m.working.video.bitRate[0] = 5000;
  m.SetBandwidth(62200);  // layer 1 changes: layer 0 becomes a third of it
  EXPECT_EQ(m.working.video.bitRate[1], 50000);
  EXPECT_EQ(m.working.video.bitRate[0], 16666);
  m.working.video.bitRate[0] = 4000;
  m.SetBandwidth(62200);  // layer 1 unchanged: layer 0 keeps its own
  EXPECT_EQ(m.working.video.bitRate[0], 4000);
  EXPECT_EQ(m.working.output.layerBitRate[1], 50000u);

  // Video only gives the whole bandwidth to video. With audio and video, a bandwidth below the
  // audio rate sets the video rate to 1.
  m.working.output.streamType = kVideoOnly;
  m.SetBandwidth(1000);
  EXPECT_EQ(m.working.video.bitRate[1], 1000);
  m.working.output.streamType = kAudioVideo;
  m.SetBandwidth(5000);  // less than the audio: the engine's lowest rate
  EXPECT_EQ(m.working.video.bitRate[1], 1);
}

// A media file allows only the types its streams can fill: an audio-only file takes 1 or 5, a
// video-only file takes 2, and type 4 is never accepted. A capture source without an audio device
// cannot take 3. An audio rate above the 23,040 bandwidth still lets type 3 through but sets
// kMsgAudioRateChanged, so the result and the message are checked separately.
TEST(StreamType, AcceptStreamTypeRows) {
  struct Case {
    const char* what;
    int kind, audioStreams, videoStreams;
    int16_t audioDevice;
    int type, audioRate;
    bool ok;
    unsigned message;
  } const cases[] = {
      {"file a+v, 3", kMediaFileSource, 1, 1, 0, 3, 12200, true, kMsgNone},
      {"audio file, 1", kMediaFileSource, 1, 0, 0, 1, 12200, true, kMsgNone},
      {"audio file, 5", kMediaFileSource, 1, 0, 0, 5, 12200, true, kMsgNone},
      {"audio file, 2", kMediaFileSource, 1, 0, 0, 2, 0, false, kMsgCannotChangeStreamType},
      {"audio file, 3", kMediaFileSource, 1, 0, 0, 3, 12200, false, kMsgCannotChangeStreamType},
      {"video file, 1", kMediaFileSource, 0, 1, 0, 1, 12200, false, kMsgCannotChangeStreamType},
      {"video file, 2", kMediaFileSource, 0, 1, 0, 2, 0, true, kMsgNone},
      {"type 4", kMediaFileSource, 1, 1, 0, 4, 0, false, kMsgCannotChangeStreamType},
      {"capture, no audio, 3", kCaptureSource, 0, 0, kNoAudioDevice, 3, 12200, false, kMsgCannotChangeStreamType},
      {"capture, no audio, 2", kCaptureSource, 0, 0, kNoAudioDevice, 2, 0, true, kMsgNone},
      {"capture, audio, 1", kCaptureSource, 0, 0, 0, 1, 12200, true, kMsgNone},
      {"rate above bandwidth", kCaptureSource, 0, 0, 0, 3, 64000, true, kMsgAudioRateChanged},
  };
  for (const Case& c : cases) {
    SettingsModel m = Model(c.kind, kAudioVideo, {176, 144});
    m.workingSource = File("f.avi", 176, 144, c.audioStreams, c.videoStreams);
    m.workingSourceKnown = true;
    m.working.application.audioDeviceIndex = c.audioDevice;
    m.working.output.bandwidth = 23040;
    unsigned id = 99;
    EXPECT_EQ(m.AcceptStreamType(c.type, c.audioRate, &id), c.ok) << c.what;
    EXPECT_EQ(id, c.message) << c.what;
  }
}

// AdjustStreamTypeToSource lowers the type to what the source holds and says why. A video-only
// file goes to 2, an audio-only file goes to 1 unless it is already 5, and a capture without an
// audio device goes to 2. A type that already fits stays, with no message.
TEST(StreamType, AdjustToTheSource) {
  struct Case {
    const char* what;
    int kind, audioStreams, videoStreams;
    int16_t audioDevice;
    int type, result;
    unsigned message;
  } const cases[] = {
      {"video file", kMediaFileSource, 0, 1, 0, 3, 2, kMsgVideoOnlyFile},
      {"audio file", kMediaFileSource, 1, 0, 0, 3, 1, kMsgAudioOnlyFile},
      {"audio file, still", kMediaFileSource, 1, 0, 0, 5, 5, kMsgNone},
      {"both", kMediaFileSource, 1, 1, 0, 3, 3, kMsgNone},
      {"capture without audio", kCaptureSource, 0, 0, kNoAudioDevice, 3, 2, kMsgNoAudioDevice},
      {"capture, video only", kCaptureSource, 0, 0, kNoAudioDevice, 2, 2, kMsgNone},
  };
  for (const Case& c : cases) {
    SettingsModel m = Model(c.kind, c.type, {176, 144});
    m.workingSource = File("C:\\m\\f.avi", 176, 144, c.audioStreams, c.videoStreams);
    m.workingSourceKnown = true;
    m.working.application.audioDeviceIndex = c.audioDevice;
    Message msg;
    m.AdjustStreamTypeToSource(&msg);
    EXPECT_EQ(m.working.output.streamType, c.result) << c.what;
    EXPECT_EQ(msg.id, c.message) << c.what;
    // The message names the file alone, without its folder.
    if (c.message == kMsgVideoOnlyFile) { EXPECT_EQ(std::get<std::u16string>(msg.args.at(0)), u"f.avi"); }
  }
}

// For file output (1), .mp4 is appended unless the name ends in exactly .mp4 or .MP4, so names
// ending in .Mp4 or .avi get .mp4 added after them. The extension is looked for only after the
// last backslash, so a dot in a folder name does not count. A name that ends in a backslash, or an
// empty one, is refused and left as it is; stream output (4) leaves the name alone.
TEST(OutputFile, FixOutputExtensionRows) {
  struct Case {
    int mediaOut;
    const char* name;
    bool ok;
    const char* fixed;
  } const cases[] = {
      {1, "C:\\out\\clip", true, "C:\\out\\clip.mp4"},
      {1, "C:\\out\\clip.MP4", true, "C:\\out\\clip.MP4"},
      {1, "C:\\out\\clip.mp4", true, "C:\\out\\clip.mp4"},
      {1, "C:\\out\\clip.avi", true, "C:\\out\\clip.avi.mp4"},
      {1, "C:\\out\\clip.Mp4", true, "C:\\out\\clip.Mp4.mp4"},
      {1, "C:\\my.dir\\clip", true, "C:\\my.dir\\clip.mp4"},  // a dot of the folder is no extension
      {1, "C:\\out\\", false, "C:\\out\\"},
      {1, "", false, ""},
      {4, "C:\\out\\clip", true, "C:\\out\\clip"},  // a stream keeps its name
  };
  for (const Case& c : cases) {
    std::u16string name = U(c.name);
    EXPECT_EQ(FixOutputExtension(c.mediaOut, &name), c.ok) << c.name;
    EXPECT_EQ(name, U(c.fixed)) << c.name;
  }
}

// TrialCreate fails with 3 and 5 for two paths, and CheckOutputFile turns these into
// kMsgBadOutputFile carrying kMsgBadPath or kMsgAccessDenied as a nested reason. The nowhere path
// is listed under its .mp4 name, so the extension is added before the trial creation.
TEST(OutputFile, CheckAndValidate) {
  FakeHost host;
  host.createFailures[u"C:\\nowhere\\clip.mp4"] = 3;
  host.createFailures[u"C:\\ro\\clip.mp4"] = 5;
  struct Case {
    const char* name;
    bool ok;
    unsigned message, reason;
  } const cases[] = {
      {"C:\\out\\clip", true, kMsgNone, 0},
      {"C:\\nowhere\\clip", false, kMsgBadOutputFile, kMsgBadPath},
      {"C:\\ro\\clip.mp4", false, kMsgBadOutputFile, kMsgAccessDenied},
      {"C:\\out\\", false, kMsgBadOutputFile, kMsgBadPath},
      {"", false, kMsgTypeFileName, 0},
  };
  for (const Case& c : cases) {
    std::u16string name = U(c.name);
    Message m;
    EXPECT_EQ(SettingsModel::CheckOutputFile(host, kFileOutput, &name, &m), c.ok) << c.name;
    EXPECT_EQ(m.id, c.message) << c.name;
    if (c.reason) { EXPECT_EQ(std::get<Nested>(m.args.at(0)).id, c.reason) << c.name; }
  }
  // 252 characters plus .mp4 make 256, one more than the 255 a record text takes.
  std::u16string longName(252, u'a');
  Message m;
  EXPECT_FALSE(SettingsModel::CheckOutputFile(host, kFileOutput, &longName, &m));  // too long with ".mp4"
  EXPECT_EQ(m.id, kMsgOutputNameTooLong);

  // ValidateOutputFile checks the committed name and reports kInvalidFileName to the host. With
  // stream output and fileOutput 0 there is nothing to check.
  SettingsModel model = Model(kMediaFileSource, kAudioVideo, {176, 144});
  Put(model.committed.output.outputFileName, "C:\\nowhere\\clip");
  EXPECT_EQ(model.ValidateOutputFile(host, &m), kInvalidFileName);
  EXPECT_EQ(host.reports, std::vector<HResult>{kInvalidFileName});
  model.committed.output.mediaOutputType = 4;
  model.committed.output.fileOutput = 0;
  EXPECT_EQ(model.ValidateOutputFile(host, &m), kOk);  // nothing goes to a file
  Put(model.committed.output.outputFileName, "C:\\out\\clip");
  model.committed.output.mediaOutputType = kFileOutput;
  EXPECT_EQ(model.ValidateOutputFile(host, &m), kOk);
  EXPECT_TRUE(m.Empty());
}

// The new name keeps the old name's folder and joins the profile name, an underscore and the input
// file's name with only its last extension dropped, then adds .mp4; clip.take1.avi gives
// clip.take1. A capture source uses Live in place of the input name.
TEST(OutputFile, BuildOutputFileName) {
  SettingsModel m = Model(kMediaFileSource, kAudioVideo, {176, 144});
  Put(m.working.output.outputFileName, "C:\\out\\old.mp4");
  Put(m.working.application.profileName, "Factory Defaults");
  Put(m.working.application.inputFileName, "C:\\media\\clip.take1.avi");
  Message msg;
  ASSERT_TRUE(m.BuildOutputFileName(&msg));
  EXPECT_EQ(Record(m.working.output.outputFileName), u"C:\\out\\Factory Defaults_clip.take1.mp4");

  m.working.application.liveSource = kCaptureSource;
  Put(m.working.application.profileName, "Low: 56k/modem");  // no characters a file name cannot hold
  ASSERT_TRUE(m.BuildOutputFileName(&msg));
  // The colon and the slash of the profile name have become underscores.
  EXPECT_EQ(Record(m.working.output.outputFileName), u"C:\\out\\Low_ 56k_modem_Live.mp4");

  // A name that would not fit is refused with kMsgOutputNameTooLong, and the previous name is
  // kept.
  Put(m.working.application.profileName, std::string(250, 'p').c_str());
  EXPECT_FALSE(m.BuildOutputFileName(&msg));
  EXPECT_EQ(msg.id, kMsgOutputNameTooLong);
  EXPECT_EQ(Record(m.working.output.outputFileName), u"C:\\out\\Low_ 56k_modem_Live.mp4");
}

// File output (1) is left alone. For stream outputs 4, 5 and 12, every AAC entry (codec 2) is
// disabled with one kAacDisabledForStream report, only the first enabled entry stays enabled, and
// the download-only flag and both random-positioning flags are cleared. The result is true only
// when something changed, so a row that already fits returns false.
TEST(Streaming, RestrictForStreamingRows) {
  const KRAudioStreamEntry aac{2, 1, 44100, 64000, 2}, amr{0, 1, 8000, 12200, 1}, evrc{1, 1, 8000, 9200, 1},
      off{1, 0, 8000, 9200, 1};
  struct Case {
    const char* what;
    int mediaOut;
    std::initializer_list<KRAudioStreamEntry> audio;
    uint16_t flags;
    bool changed;
    std::vector<int> enabled;
    int reports;
  } const cases[] = {
      {"file output", 1, {aac, amr}, 1, false, {1, 1, 0, 0, 0}, 0},
      {"aac disabled", 4, {aac, amr}, 0, true, {0, 1, 0, 0, 0}, 1},
      {"one enabled", 5, {amr, evrc}, 0, true, {1, 0, 0, 0, 0}, 0},
      {"flags cleared", 12, {amr, off}, 1, true, {1, 0, 0, 0, 0}, 0},
      {"already fit", 4, {off, amr}, 0, false, {0, 1, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    FakeHost host;
    SettingsModel m = Model(kMediaFileSource, kAudioVideo, {176, 144});
    SetAudio(m, c.audio);
    m.working.output.mediaOutputType = c.mediaOut;
    m.working.output.downloadOnly = m.working.output.randomPositioning = m.working.video.videoRandomPositioning = c.flags;
    EXPECT_EQ(m.RestrictForStreaming(host), c.changed) << c.what;
    std::vector<int> enabled;
    for (const auto& e : m.working.audio.stream) enabled.push_back(e.enabled);
    EXPECT_EQ(enabled, c.enabled) << c.what;
    EXPECT_EQ(host.reports, std::vector<HResult>(static_cast<size_t>(c.reports), kAacDisabledForStream)) << c.what;
    if (c.mediaOut != 1) {
      EXPECT_EQ(m.working.output.downloadOnly + m.working.output.randomPositioning +
                    m.working.video.videoRandomPositioning, 0) << c.what;
    }
  }
}

// ValidateInputSource opens the committed input through the host. A missing file fails with
// kMsgOpenInputFile and a taller-than-wide one with kMsgWidthBelowHeight, each reporting
// kValidateInputFailed. A 160 x 120 file shrinks the encoding size to its own, and a file without
// audio lowers the type to 2. Success marks the source valid and rebuilds the output name from
// profile P.
TEST(ValidateInputSource, MediaFileRows) {
  FakeHost host;
  host.files[u"C:\\m\\small.avi"] = File("C:\\m\\small.avi", 160, 120);
  host.files[u"C:\\m\\tall.avi"] = File("C:\\m\\tall.avi", 96, 128);
  host.files[u"C:\\m\\silent.avi"] = File("C:\\m\\silent.avi", 320, 240, 0, 1);
  struct Case {
    const char* file;
    HResult result;
    unsigned message;
    Size encoding;
    int streamType;
  } const cases[] = {
      {"C:\\m\\missing.avi", kValidateInputFailed, kMsgOpenInputFile, {176, 144}, 3},
      {"C:\\m\\tall.avi", kValidateInputFailed, kMsgWidthBelowHeight, {176, 144}, 3},
      {"C:\\m\\small.avi", kOk, kMsgEncodingSizeChanged, {160, 120}, 3},
      {"C:\\m\\silent.avi", kOk, kMsgVideoOnlyFile, {176, 144}, 2},
  };
  for (const Case& c : cases) {
    host.reports.clear();
    SettingsModel m = Model(kMediaFileSource, kAudioVideo, {176, 144});
    Put(m.committed.application.inputFileName, c.file);
    Put(m.committed.application.profileName, "P");
    Put(m.committed.output.outputFileName, "C:\\out\\x.mp4");
    Message msg;
    EXPECT_EQ(m.ValidateInputSource(host, &msg), c.result) << c.file;
    EXPECT_EQ(msg.id, c.message) << c.file;
    // Only a failing row expects its code to be reported; the conditional treats kOk as zero.
    EXPECT_EQ(host.reports, c.result ? std::vector<HResult>{c.result} : std::vector<HResult>{}) << c.file;
    EXPECT_EQ((Size{m.committed.video.width, m.committed.video.height}), c.encoding) << c.file;
    EXPECT_EQ(m.committed.output.streamType, c.streamType) << c.file;
    if (c.result == kOk) {
      EXPECT_TRUE(m.sourceValid) << c.file;
      EXPECT_EQ(Record(m.committed.output.outputFileName).substr(0, 9), u"C:\\out\\P_") << c.file;
    }
  }
}

// For stream type 5, the still image is judged by its own size. 200 x 150 fits and changes the 352
// x 288 encoding size, while a missing image, a taller one and a 127 x 96 one fail. For capture,
// device 2 has no listed sizes and fails. Audio device 3 is not in audioDevices, so audio and
// video falls back to 2 with a kNoAudioDeviceVideoOnly report, while audio only cannot run at all.
TEST(ValidateInputSource, StillImageAndCaptureRows) {
  FakeHost host;
  host.files[u"C:\\m\\a.wav"] = File("C:\\m\\a.wav", 0, 0, 1, 0);
  host.images[u"C:\\i\\logo.bmp"] = {200, 150};
  host.images[u"C:\\i\\tall.bmp"] = {100, 150};
  host.images[u"C:\\i\\narrow.bmp"] = {127, 96};
  host.devices[0] = {{160, 120}, {176, 144}, {352, 288}};
  host.audioDevices = {0};
  struct Case {
    const char* what;
    int kind, streamType;
    const char* still;
    int16_t video, audio;
    HResult result;
    unsigned message;
    int finalType;
    std::vector<HResult> reports;
  } const cases[] = {
      {"still fits", kMediaFileSource, 5, "C:\\i\\logo.bmp", 0, 0, kOk, kMsgEncodingSizeChanged, 5, {}},
      {"still missing", kMediaFileSource, 5, "C:\\i\\gone.bmp", 0, 0, kValidateInputFailed, kMsgOpenStillImage, 5,
       {kValidateInputFailed}},
      {"still tall", kMediaFileSource, 5, "C:\\i\\tall.bmp", 0, 0, kValidateInputFailed, kMsgWidthBelowHeight, 5,
       {kValidateInputFailed}},
      {"still narrow", kMediaFileSource, 5, "C:\\i\\narrow.bmp", 0, 0, kValidateInputFailed, kMsgUnusableStillImage,
       5, {kValidateInputFailed}},
      {"capture", kCaptureSource, 3, "", 0, 0, kOk, kMsgNone, 3, {}},
      {"no such camera", kCaptureSource, 3, "", 2, 0, kValidateInputFailed, kMsgVideoDeviceUnavailable, 3,
       {kValidateInputFailed}},
      {"audio device gone, a+v", kCaptureSource, 3, "", 0, 3, kOk, kMsgNoAudioDevice, 2, {kNoAudioDeviceVideoOnly}},
      {"audio device gone, audio only", kCaptureSource, 1, "", 0, 3, kValidateInputFailed, kMsgNoAudioForAudioOnly, 1,
       {kValidateInputFailed}},
  };
  for (const Case& c : cases) {
    host.reports.clear();
    SettingsModel m = Model(c.kind, c.streamType, {352, 288});
    Put(m.committed.application.inputFileName, "C:\\m\\a.wav");
    Put(m.committed.output.stillImageFileName, c.still);
    m.committed.application.videoDeviceIndex = c.video;
    m.committed.application.audioDeviceIndex = c.audio;
    Message msg;
    EXPECT_EQ(m.ValidateInputSource(host, &msg), c.result) << c.what;
    EXPECT_EQ(msg.id, c.message) << c.what;
    EXPECT_EQ(host.reports, c.reports) << c.what;
    if (c.result == kOk) { EXPECT_EQ(m.committed.output.streamType, c.finalType) << c.what; }
  }
}

// Encoder rates are in hundredths of a frame per second: the source's rate divided by 1, 2, 3 and
// so on, so 30 gives 3000, 1500, 1000, 750 and onward down to 1. A zero rate gives an empty list.
TEST(FrameRates, EncoderListAndSnapping) {
  const std::vector<int32_t> list = EncoderFrameRates(30.0f);
  ASSERT_GE(list.size(), 8u);
  EXPECT_EQ(std::vector<int32_t>(list.begin(), list.begin() + 8),
            (std::vector<int32_t>{3000, 1500, 1000, 750, 600, 500, 375, 300}));
  EXPECT_EQ(list.back(), 1);
  EXPECT_TRUE(EncoderFrameRates(0.0f).empty());
  // A rate below the source's is kept as asked: the encoder drops pictures
  // to it (taken down to the next listed rate, 11 of 12 coded 6 pictures/s,
  // 14 of 15 coded 7.5); one above it is the source's.
  struct Case {
    float rate, source, snapped;
  } const cases[] = {
      {16.5f, 30, 16.5f}, {12, 30, 12},    {30, 30, 30},       {29.97f, 29.97f, 29.97f}, {35, 15, 15},
      {5, 0, 5},          {11, 12, 11},    {7.5f, 25, 7.5f},   {10, 30000.0f / 1001, 10}, {14, 15, 14},
      {29, 30, 29},       {30.5f, 30, 30}, {30, 29.97f, 29.97f}, {0.2f, 30, 0.2f},
  };
  // SnapFrameRate keeps any rate at or below the source's, and a source of 0 keeps every rate. A
  // rate above the source's becomes the source's, so 30 over a 29.97 source gives 29.97.
  for (const Case& c : cases) EXPECT_FLOAT_EQ(SnapFrameRate(c.rate, c.source), c.snapped) << c.rate << " " << c.source;

  SettingsModel m = Model(kMediaFileSource, kAudioVideo, {176, 144});
  m.workingSource = File("a.avi", 176, 144);  // 15 frames/s
  m.workingSourceKnown = true;
  m.working.video.layers = 1;
  m.working.video.frameRate[0] = 14;
  m.working.video.frameRate[1] = 14;
  m.working.video.frameRate[0] = 16;
  m.working.video.frameRate[1] = 16;
  // With one layer, only layer 0 is snapped: 16 over a 15 frames/s source becomes 15 in both
  // records, while layer 1's 16 stays.
  m.SnapFrameRates();
  EXPECT_FLOAT_EQ(m.working.video.frameRate[0], 15);
  EXPECT_FLOAT_EQ(m.working.output.layerFrameRate[0], 15);
  EXPECT_FLOAT_EQ(m.working.video.frameRate[1], 16);  // a layer not in use is left
  m.working.video.frameRate[0] = 14;
  m.SnapFrameRates();
  EXPECT_FLOAT_EQ(m.working.video.frameRate[0], 14);
  EXPECT_FLOAT_EQ(m.working.output.layerFrameRate[0], 14);
  // The page's list for this source ends at 1500, the source's 15 frames/s in hundredths.
  EXPECT_EQ(m.SettingPageFrameRates().back(), 1500);
}

// Units 1 to 4 multiply by 1, 60, 3600 and 86400, and the result is in whole seconds. 999.99f is
// held as about 999.98999, so days give 86,399,135.16, cut to 86399135. 1.15f minutes gives 69,
// not 68, even though 1.15f is just under 1.15. Unit 0 is refused and leaves the old limit of 77.
TEST(Limits, DurationLimitInSeconds) {
  struct Case {
    float duration;
    int unit;
    int64_t seconds;
  } const cases[] = {{30, 1, 30}, {2.5f, 2, 150}, {1.15f, 2, 69}, {1, 3, 3600}, {999.99f, 4, 86399135}, {5, 0, 77}};
  for (const Case& c : cases) {
    SettingsModel m;
    m.durationLimit = 77;
    m.SetDurationLimit(c.duration, c.unit);
    EXPECT_EQ(m.durationLimit, c.seconds) << c.duration << " " << c.unit;
  }
}

// The limit as set, which the file is held to: a fraction of a second is
// kept (whole seconds cut 2.5 s to 2 and 0.001 hours to 3 s).
TEST(Limits, DurationLimitAsSet) {
  // The exact seconds keep the fraction: 0.001 hours is 3.6 s and 0.05 minutes is 3 s. Unit 0
  // returns false and leaves seconds at its -1.
  struct Case {
    float duration;
    int unit;
    double seconds;
    bool taken;
  } const cases[] = {{2.5f, 1, 2.5, true},       {5.59f, 1, 5.59, true}, {0.001f, 3, 3.6, true},
                     {1.15f, 2, 69, true},       {10, 1, 10, true},      {0.05f, 2, 3, true},
                     {999.99f, 4, 86399135.156, true}, {5, 0, -1, false}};
  for (const Case& c : cases) {
    double seconds = -1;
    EXPECT_EQ(DurationLimitExactSeconds(c.duration, c.unit, &seconds), c.taken) << c.duration << " " << c.unit;
    EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.duration << " " << c.unit;
  }
}

// Each page transfer keeps its rule. Naming a still image on the input page sets the type to 5,
// and clearing the name drops 5 to audio only. Picking video only on the codec page clears
// clientNoAudio and gives the 40,000 bandwidth to layer 1. Output type 4 turns fileOutput off, and
// 2 minutes set the limit to 120 s.
TEST(Pages, TransfersKeepTheirRules) {
  SettingsModel m = Model(kMediaFileSource, kAudioVideo, {176, 144});
  InputPageFields in = m.GetInputPage();
  in.stillImageFileName = u"C:\\i\\logo.bmp";
  m.SetInputPage(in);
  EXPECT_EQ(m.working.output.streamType, kStillWithAudio);
  in.stillImageFileName.clear();
  in.streamType = kStillWithAudio;
  m.SetInputPage(in);
  EXPECT_EQ(m.working.output.streamType, kAudioOnly);

  m.working.output.clientNoAudio = 1;
  m.working.output.bandwidth = 40000;
  CodecPageFields codec = m.GetCodecPage();
  codec.streamType = kVideoOnly;
  m.SetCodecPage(codec);
  EXPECT_EQ(m.working.output.clientNoAudio, 0);
  EXPECT_EQ(m.working.video.bitRate[1], 40000);

  OutputPageFields out = m.GetOutputPage();
  out.mediaOutputType = 4;
  out.maxDuration = 2;
  out.durationUnit = 2;
  m.SetOutputPage(out);
  EXPECT_EQ(m.working.output.fileOutput, 0);
  EXPECT_EQ(m.durationLimit, 120);
  out.mediaOutputType = 1;
  m.SetOutputPage(out);
  EXPECT_EQ(m.working.output.fileOutput, 1);

  // An author text set here reads back, while the title still holds its default text.
  m.SetClipText(kClipAuthor, u"Me");
  EXPECT_EQ(m.GetClipText(kClipAuthor), u"Me");
  EXPECT_EQ(m.GetClipText(kClipTitle), u"Kestrune Corp.");

  Message msg;
  // A profile needs a .krp name; once taken, it rebuilds the output file name from the profile
  // name.
  EXPECT_FALSE(m.SetProfile(u"Web", u"C:\\p\\web.txt", &msg));
  Put(m.working.output.outputFileName, "C:\\out\\x.mp4");
  EXPECT_TRUE(m.SetProfile(u"Web", u"C:\\p\\web.krp", &msg));
  EXPECT_EQ(Record(m.working.output.outputFileName).substr(0, 11), u"C:\\out\\Web_");
  // The port must be below 8000 and the duration below 1000, and an I-frame interval of 0 is
  // refused.
  EXPECT_TRUE(SettingsModel::CheckPort(7999));
  EXPECT_FALSE(SettingsModel::CheckPort(8000));
  EXPECT_FALSE(SettingsModel::CheckMaxDuration(1000));
  EXPECT_FALSE(SettingsModel::CheckIFrameInterval(0));
}

// SaveWorkingAsProfile puts the working records into committed only while the callback runs,
// returns the callback's value, and restores committed afterwards.
TEST(Profiles, SavedFromTheWorkingSettingsAndAppliedWithTheirRules) {
  SettingsModel m = Model(kMediaFileSource, kAudioVideo, {176, 144});
  m.working.output.bandwidth = 56000;
  m.committed.output.bandwidth = 23040;
  uint32_t seen = 0;
  EXPECT_EQ(m.SaveWorkingAsProfile([&] {
    seen = m.committed.output.bandwidth;
    return 7;
  }), 7);
  EXPECT_EQ(seen, 56000u);
  EXPECT_EQ(m.committed.output.bandwidth, 23040u);
  EXPECT_EQ(m.working.output.bandwidth, 56000u);
  EXPECT_EQ(m.GetProfilePage().bandwidth, 56000u);

  // A streamed profile on an audio-only file: AAC off, stream type 1, the
  // notes shown once under "Changed Properties".
  FakeHost host;
  m.workingSource = File("C:\\m\\talk.wav", 0, 0, 1, 0);
  m.workingSourceKnown = true;
  m.working.output.mediaOutputType = 4;
  SetAudio(m, {{2, 1, 44100, 64000, 2}, {0, 1, 8000, 12200, 1}});
  // Applying the profile disables the AAC entry for stream output and lowers the type for the
  // audio-only file, showing every note in a single Show call.
  m.ApplyProfileChanges(host);
  EXPECT_EQ(m.working.output.streamType, kAudioOnly);
  EXPECT_EQ(m.working.audio.stream[0].enabled, 0);
  EXPECT_EQ(host.reports, std::vector<HResult>{kAacDisabledForStream});
  ASSERT_EQ(host.shown.size(), 1u);
  EXPECT_EQ(host.captions, std::vector<unsigned>{kMsgChangedProperties});
  EXPECT_EQ(host.shown[0].at(0).id, kMsgAudioOnlyFile);

  // Stream type 5 stays only with an image of known size.
  SettingsModel still = Model(kMediaFileSource, kStillWithAudio, {176, 144});
  // Without a still image size, type 5 falls to audio only. With a 160 x 120 image the type stays,
  // and 176 x 144, taller than 120, drops to 128 x 96.
  still.ApplyProfileChanges(host);
  EXPECT_EQ(still.working.output.streamType, kAudioOnly);
  still.working.output.streamType = kStillWithAudio;
  still.stillImage = {160, 120};
  still.ApplyProfileChanges(host);
  EXPECT_EQ(still.working.output.streamType, kStillWithAudio);
  EXPECT_EQ(still.working.video.width, 128) << "176 x 144 does not fit the image";
}

// RecheckCaptureSize asks the device again instead of using the kept list; 176 x 144 fits the new
// largest size of 320 x 240, so no message is left.
TEST(EncodingSize, RecheckAsksTheDeviceAgain) {
  FakeHost host;
  host.devices[0] = {{160, 120}};
  SettingsModel m = Model(kCaptureSource, kAudioVideo, {176, 144});
  ASSERT_TRUE(m.BuildCaptureSizeList(host, 0));
  host.devices[0] = {{320, 240}};
  Message msg;
  m.RecheckCaptureSize(host, &msg);
  EXPECT_EQ(host.capabilityCalls, 2);
  EXPECT_TRUE(msg.Empty()) << "176 x 144 fits the new largest size";
  EXPECT_EQ(m.LargestCaptureSize(), (Size{320, 240}));
}

// FormatText loads the text for the message id and fills %d, %ld, %s, %.2f and %3.2f from the
// arguments in order. A Nested argument is formatted first and then put in for its %s.
TEST(Messages, FormatFillsConversionsAndNestedReasons) {
  const std::map<unsigned, std::u16string> table = {
      {kMsgEncodingSizeChanged, u"changed to %d x %d."},
      {kMsgBadOutputFile, u"%s  Please select another output file."},
      {kMsgBadPath, u"All or part of the path %s is invalid"},
      {kMsgAudioRateChanged, u"changed to %.2f %s."},
      {900, u"%3.2f|%ld|%s|100%%|%d"},
  };
  const StringLoader load = [&table](unsigned id) {
    auto t = table.find(id);
    return t == table.end() ? std::u16string() : t->second;
  };
  EXPECT_EQ(FormatText(Message{kMsgEncodingSizeChanged, {int64_t{160}, int64_t{120}}}, load),
            u"changed to 160 x 120.");
  EXPECT_EQ(FormatText(Message{kMsgBadOutputFile, {Nested{kMsgBadPath, u"C:\\x\\"}}}, load),
            u"All or part of the path C:\\x\\ is invalid  Please select another output file.");
  EXPECT_EQ(FormatText(Message{kMsgAudioRateChanged, {12.2, std::u16string(u"kbps")}}, load),
            u"changed to 12.20 kbps.");
  // Missing arguments stay empty; %% is a percent sign.
  EXPECT_EQ(FormatText(Message{900, {5.0, int64_t{65535}}}, load), u"5.00|65535||100%|");
  // FileErrorTextId maps file error 2 to kMsgFileNotFound and 13 to kMsgDiskFull; other numbers,
  // such as 7, give 0.
  EXPECT_EQ(FileErrorTextId(2), unsigned{kMsgFileNotFound});
  EXPECT_EQ(FileErrorTextId(13), unsigned{kMsgDiskFull});
  EXPECT_EQ(FileErrorTextId(7), 0u);
  // FileNamePart takes the part after the last backslash; a 255-character text without any
  // backslash gives an empty result.
  EXPECT_EQ(FileNamePart(u"C:\\a\\b.avi"), u"b.avi");
  EXPECT_EQ(FileNamePart(std::u16string(255, u'a')), u"");
}

}  // namespace
}  // namespace ctlvane
