// The summary panel's values from the session record, the Encoding tab's
// columns and the shortening of paths.
#include <gtest/gtest.h>

#include <string>

#include "scrivel/summary_format.h"

namespace scrivel {
namespace {


// Two audio and two video device names and a panel 400 wide. No compact function is set, so each
// short field equals its full text.
SummarySources Devices() {
  SummarySources s;
  s.audioDeviceNames = {u"Line In", u"Microphone"};
  s.videoDeviceNames = {u"Camera A", u"Camera B"};
  s.panelWidth = 400;
  return s;
}

// ColumnHeader pads a header with 20 spaces.
TEST(SummaryPanel, EncodingColumnsFromHeaderLengths) {
  EXPECT_EQ(ColumnHeader(u"Video"), u"Video" + std::u16string(20, u' '));
  const EncodingColumns c = ComputeEncodingColumns();
  EXPECT_EQ(std::vector<int>({c.videoCodec, c.videoTarget, c.videoActual, c.videoUnit, c.audioCodec,
                              c.audioTarget, c.audioActual, c.audioUnit}),
            std::vector<int>({10, 90, 172, 224, 312, 392, 474, 529}));
  // Another measure moves every column but the first by its own rule.
  const EncodingColumns z = ComputeEncodingColumns(PanelTexts(), [](std::u16string_view) { return 0; });
  EXPECT_EQ(std::vector<int>({z.videoCodec, z.videoTarget, z.videoActual, z.videoUnit, z.audioCodec,
                              z.audioTarget, z.audioActual, z.audioUnit}),
            std::vector<int>({10, 40, 70, 70, 150, 180, 210, 265}));
  // Longer words of another language push the columns right.
  PanelTexts german;
  // Replacing only the target word moves videoActual from 172 to 176 and audioCodec from 312 to
  // 316, four pixels each.
  german.target = u"Zielwert";
  const EncodingColumns g = ComputeEncodingColumns(german);
  EXPECT_EQ(g.videoActual, 176);
  EXPECT_EQ(g.audioCodec, 316);
}

// A size limit of 0 or less, or a duration limit of 0 or less, shows "--". The duration is turned
// into seconds by its unit and printed as hh:mm:ss, with a day count in front once it reaches a
// day. For example, 1.5 minutes is 90 s, shown as 00:01:30. 59.9 s truncates to 00:00:59, 2.5 days
// is 2:12:00:00, and the unknown unit 7 counts seconds. mediaOut 1 gives the archive label and the
// output file name; 0, 4 and 12 give the streaming text.
TEST(SummaryPanel, LimitsAndDestination) {
  struct Case {
    const char* what;
    int32_t maxSize;
    float maxDuration;
    int32_t unit;
    int32_t mediaOut;
    std::u16string sizeText, durationText, label, destination;
  } const cases[] = {
      {"no limits, streaming", 0, 0, 1, 0, u"--", u"--", u"Streaming:", u"Broadcast to KRServer on port 7000"},
      {"1.5 minutes", 250, 1.5f, kMinutes, 4, u"250 KB", u"00:01:30", u"Streaming:", u"Broadcast to KRServer on port 7000"},
      {"seconds", 65535, 59.9f, kSeconds, 1, u"65535 KB", u"00:00:59", u"Archive:", u"C:\\out\\clip.mp4"},
      {"hours to a day", 0, 24, kHours, 1, u"--", u"1:00:00:00", u"Archive:", u"C:\\out\\clip.mp4"},
      {"days", 0, 2.5f, kDays, 1, u"--", u"2:12:00:00", u"Archive:", u"C:\\out\\clip.mp4"},
      {"unknown unit counts seconds", 0, 90, 7, 1, u"--", u"00:01:30", u"Archive:", u"C:\\out\\clip.mp4"},
      {"negative limits", -1, -2, kMinutes, 12, u"--", u"--", u"Streaming:", u"Broadcast to KRServer on port 7000"},
  };
  for (const Case& c : cases) {
    // Each case starts from fresh settings, so only the four fields it sets differ.
    CSessionSettings r;
    r.maxSize = c.maxSize;
    r.maxDuration = c.maxDuration;
    r.unitDuration = c.unit;
    r.mediaOut = c.mediaOut;
    r.SetOutputFileName(u"C:\\out\\clip.mp4");
    const SummaryValues v = FormatSummaryValues(r, Devices());
    EXPECT_EQ(v.MaxSizeText, c.sizeText) << c.what;
    EXPECT_EQ(v.MaxDurationText, c.durationText) << c.what;
    EXPECT_EQ(v.DestinationLabel, c.label) << c.what;
    EXPECT_EQ(v.Destination, c.destination) << c.what;
    // Without a compact function the short destination is the full one.
    EXPECT_EQ(v.DestinationShort, c.destination) << c.what;
  }
}

// Live capture names devices by index into the source lists. Default settings give Camera A and
// Line In, kNoAudioDevice gives "--", and an index past a list gives an empty name. streamOut 1
// (audio only) blanks size and rate. streamOut 5 puts the still image's path and size in place of
// video, with no frame rate. File input names the input file for each stream it has and "None"
// otherwise.
TEST(SummaryPanel, Sources) {
  struct Case {
    const char* what;
    std::function<void(CSessionSettings&)> set;
    std::u16string video, videoSize, frameRate, audio;
  } const cases[] = {
      {"live capture", [](auto&) {}, u"Camera A", u"320 x 240", u"15.00 fps", u"Line In"},
      {"live, no audio device", [](auto& r) { r.audioDeviceIndex = kNoAudioDevice; r.videoDeviceIndex = 1; },
       u"Camera B", u"320 x 240", u"15.00 fps", u"--"},
      {"live, audio only", [](auto& r) { r.streamOut = 1; r.audioDeviceIndex = 1; }, u"Camera A", u"", u"", u"Microphone"},
      {"live, index past the list", [](auto& r) { r.videoDeviceIndex = 4; r.audioDeviceIndex = 2; }, u"",
       u"320 x 240", u"15.00 fps", u""},
      {"live still image", [](auto& r) { r.streamOut = 5; }, u"C:\\img\\still.bmp", u"352 x 288", u"", u"Line In"},
      {"file with both", [](auto& r) { r.liveCapture = 0; r.fileHasAudio = r.fileHasVideo = 1; },
       u"C:\\in\\clip.avi", u"176 x 144", u"29.97 fps", u"C:\\in\\clip.avi"},
      {"file without video", [](auto& r) { r.liveCapture = 0; r.fileHasAudio = 1; }, u"None", u"", u"",
       u"C:\\in\\clip.avi"},
      {"file without audio, video only", [](auto& r) { r.liveCapture = 0; r.fileHasVideo = 1; r.streamOut = 2; },
       u"C:\\in\\clip.avi", u"176 x 144", u"29.97 fps", u"None"},
      {"file, still image replaces video", [](auto& r) { r.liveCapture = 0; r.fileHasAudio = r.fileHasVideo = 1; r.streamOut = 5; },
       u"C:\\img\\still.bmp", u"352 x 288", u"", u"C:\\in\\clip.avi"},
  };
  for (const Case& c : cases) {
    CSessionSettings r;
    r.capWidth = 320;
    r.capHeight = 240;
    r.captureFrameRate = 15;
    r.SetInputFile(u"C:\\in\\clip.avi");
    r.fileWidth = 176;
    r.fileHeight = 144;
    r.fileFrameRate = 29.97f;
    r.SetStillImageFile(u"C:\\img\\still.bmp");
    r.stillImageWidth = 352;
    r.stillImageHeight = 288;
    // Each case's lambda adjusts the shared base settings before formatting.
    c.set(r);
    const SummaryValues v = FormatSummaryValues(r, Devices());
    EXPECT_EQ(v.VideoSource, c.video) << c.what;
    EXPECT_EQ(v.VideoSourceShort, c.video) << c.what;  // no compaction given
    EXPECT_EQ(v.VideoSize, c.videoSize) << c.what;
    EXPECT_EQ(v.FrameRate, c.frameRate) << c.what;
    EXPECT_EQ(v.AudioSource, c.audio) << c.what;
  }
}

// Bit rates are shown in kbit/s with three decimals, so 23040 becomes "23.040", and frame rates
// with two decimals. Default settings give one layer, one GSM_AMR entry at 4.75 and the target
// codec and size shown.
TEST(SummaryPanel, Targets) {
  CSessionSettings one;
  one.baseBitRate = 23040;
  one.enBitRate = 64000;
  one.baseFrameRate = 7.5f;
  one.enFrameRate = 15;
  SummaryValues v = FormatSummaryValues(one, Devices());
  EXPECT_EQ(std::tuple(v.TargetCodec, v.TargetSize, v.TargetBitRate, v.TargetFrameRate),
            std::tuple(u"KR MP4", u"128 x 96", u"23.040", u"7.50"));
  ASSERT_EQ(v.AudioCount, 1);
  EXPECT_EQ(std::tuple(v.AudioCodecNames[0], v.AudioBitRates[0]), std::tuple(u"GSM_AMR", u"4.75"));

  CSessionSettings two = one;
  // With two layers, the frame rate shown is enFrameRate's 15.00 rather than the base 7.50.
  two.nLayers = 2;
  two.enBitRate = 23040;
  v = FormatSummaryValues(two, Devices());
  EXPECT_EQ(std::tuple(v.TargetBitRate, v.TargetFrameRate), std::tuple(u"23.040", u"15.00"));

  // Audio only: no video targets; still image: codec and size only.
  CSessionSettings audio = one;
  // Audio only, streamOut 1, blanks the video targets but keeps the audio list.
  audio.streamOut = 1;
  v = FormatSummaryValues(audio, Devices());
  EXPECT_EQ(std::tuple(v.TargetCodec, v.TargetBitRate, v.AudioCount), std::tuple(u"", u"", 1));
  CSessionSettings still = one;
  // A still image, streamOut 5, keeps the codec and size but shows no bit rate.
  still.streamOut = 5;
  v = FormatSummaryValues(still, Devices());
  EXPECT_EQ(std::tuple(v.TargetCodec, v.TargetSize, v.TargetBitRate, v.AudioCount),
            std::tuple(u"KR MP4", u"128 x 96", u"", 1));
  // Video only lists no audio.
  CSessionSettings video = one;
  video.streamOut = 2;
  EXPECT_EQ(FormatSummaryValues(video, Devices()).AudioCount, 0);
}

// Only enabled entries are listed, at most four of them. Codec 2 is named AAC, 1 EVRC and 0
// GSM_AMR. The unknown codec 7 gets an empty name but still shows its bit rate, 5.00.
TEST(SummaryPanel, AudioListsHoldFourOfFiveEntries) {
  CSessionSettings r;
  r.audio.stream[0] = {2, 1, 48000, 96000, 2};
  r.audio.stream[1] = {1, 1, 8000, 9200, 1};
  r.audio.stream[2] = {0, 0, 8000, 12200, 1};  // not enabled
  r.audio.stream[3] = {7, 1, 8000, 5000, 1};   // unknown codec
  r.audio.stream[4] = {0, 1, 8000, 7950, 1};
  SummaryValues v = FormatSummaryValues(r, Devices());
  ASSERT_EQ(v.AudioCount, 4);
  EXPECT_EQ(v.AudioCodecNames, (std::array<std::u16string, 4>{u"AAC", u"EVRC", u"", u"GSM_AMR"}));
  EXPECT_EQ(v.AudioBitRates, (std::array<std::u16string, 4>{u"96.00", u"9.20", u"5.00", u"7.95"}));

  // Enabling entry 2 makes five enabled entries; entry 4 is pushed out and the unknown codec's row
  // moves to fourth.
  r.audio.stream[2].enabled = 1;  // five enabled: the fifth is not listed
  v = FormatSummaryValues(r, Devices());
  ASSERT_EQ(v.AudioCount, 4);
  EXPECT_EQ(v.AudioCodecNames, (std::array<std::u16string, 4>{u"AAC", u"EVRC", u"GSM_AMR", u""}));
}

// An encoder view that is busy or not; nothing else is asked of it.
class BusyHost : public SessionHost {
 public:
  bool Running() const override { return busy; }
  bool Busy() const override { return busy; }
  bool Started() const override { return busy; }
  void StopPreview() override {}
  int EditSettings(int, std::u16string_view, CSessionSettings&) override { return 0; }
  int LoadSession(std::u16string_view, CSessionSettings&) override { return 0; }
  int SaveSession(std::u16string_view, CSessionSettings&) override { return 0; }
  int LoadProfile(CSessionSettings&) override { return 0; }
  int SaveProfile(CSessionSettings&) override { return 0; }
  void StartRun(int, CSessionSettings&) override {}
  void StopRun(CSessionSettings&) override {}
  void StartPreview(CSessionSettings&) override {}
  void SelectSummaryPanel(int) override {}
  bool StillImageInfo(std::u16string_view, int32_t*, int32_t*, int32_t*) override { return false; }
  // One flag answers Running, Busy and Started alike. Tests flip it partway through to stand for a
  // running encoder.
  bool busy = false;
};

// TakeRunFigures takes the video bit rate, the frame rate, an audio codec code and an audio bit
// rate. Before any call, the actual texts are empty.
TEST(SummaryPanel, ActualFiguresOfARun) {
  BusyHost host;
  CSessionSettings r;
  r.audio.stream[1].enabled = 1;  // EVRC beside GSM-AMR: measured only for entry 0's codec
  CSession session(r, host);
  EXPECT_EQ(std::tuple(session.actualBitRate, session.actualFrameRate), std::tuple(u"", u""));
  TakeRunFigures(session, 23040, 7.5, 0, 4750);
  EXPECT_EQ(std::tuple(session.actualBitRate, session.actualFrameRate), std::tuple(u"23.040", u"7.50"));
  // Audio figures show only while the run goes on.
  EXPECT_EQ(ActualAudioTexts(session), (std::vector<std::u16string>{u"", u""}));
  host.busy = true;
  // Only entry 0, whose codec matches the reported code 0, shows the figure: 4750 becomes "4.75".
  // The EVRC entry stays blank.
  EXPECT_EQ(ActualAudioTexts(session), (std::vector<std::u16string>{u"4.75", u""}));
  // No figure yet from the filter (codec 0xFFFF): nothing for entry 0.
  TakeRunFigures(session, 0, 0, 0xFFFF, 0);
  EXPECT_EQ(ActualAudioTexts(session), (std::vector<std::u16string>{u"", u""}));
  EXPECT_EQ(std::tuple(session.actualBitRate, session.actualFrameRate), std::tuple(u"0.000", u"0.00"));
  // Five enabled entries: four rows, like the target lists.
  for (auto& entry : session.Settings().audio.stream) entry = {0, 1, 8000, 4750, 1};
  // Five matching entries still give only four rows, each 12.20.
  TakeRunFigures(session, 0, 0, 0, 12200);
  EXPECT_EQ(ActualAudioTexts(session), std::vector<std::u16string>(4, u"12.20"));
}

// The shell's compaction, imitated: a path fits at 7 pixels a character;
// one that does not fit gets "..." in place of its middle, but only when
// it is long enough to keep its start and end (else the call fails).
bool Compact(std::u16string& path, int width) {
  // At 7 pixels a character, a width of 210 fits 30 characters.
  const size_t fits = static_cast<size_t>(width / 7);
  if (path.size() <= fits) return true;
  // Fewer than 12 fitting characters, or a path over 200 long, makes the call fail.
  if (fits < 12 || path.size() > 200) return false;
  const size_t keep = fits - 3;
  // For 30 fitting characters, keep is 27: 13 from the start, "...", then the last 14. The
  // 63-character long path becomes "C:\Documents " plus "..." plus "ws\evening.avi".
  path = path.substr(0, keep / 2) + u"..." + path.substr(path.size() - (keep - keep / 2));
  return true;
}

// ShortenPath first offers the path to the compact function. While that fails, it drops the last
// character and tries again, never going below two characters.
TEST(SummaryPanel, PathsShortenedToTheWidth) {
  const std::u16string longPath = u"C:\\Documents and Settings\\editor\\My Clips\\2026\\news\\evening.avi";
  struct Case {
    const char* what;
    std::u16string path;
    int width;
    std::u16string shortened;
  } const cases[] = {
      {"fits", u"C:\\in\\clip.avi", 400, u"C:\\in\\clip.avi"},
      {"compacted", longPath, 210, u"C:\\Documents ...ws\\evening.avi"},
      // Too narrow to compact: cut a character at a time, never below two.
      {"too narrow", longPath, 35, u"C:\\Do"},
      {"nothing fits", longPath, 0, u"C:"},
      // Over 259 characters: only the first 259 are offered, then cut while it fails.
      {"very long", std::u16string(300, u'x'), 210, u"xxxxxxxxxxxxx...xxxxxxxxxxxxxx"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortenPath(c.path, c.width, Compact), c.shortened) << c.what;

  CSessionSettings r;
  r.liveCapture = 0;
  r.fileHasAudio = r.fileHasVideo = 1;
  r.mediaOut = kFileOutput;
  r.SetInputFile(longPath);
  r.SetOutputFileName(longPath);
  SummarySources s = Devices();
  // Sources are compacted at 209 pixels, which fits 29 characters; the destination at 233, which
  // fits 33.
  s.panelWidth = 233;  // 9/10 of it is 209
  s.compact = Compact;
  const SummaryValues v = FormatSummaryValues(r, s);
  EXPECT_EQ(v.VideoSource, longPath);
  // Sources are compacted to 9/10 of the panel's width, the destination to all of it.
  std::u16string at209 = longPath, at233 = longPath;
  ASSERT_TRUE(Compact(at209, 209) && Compact(at233, 233));
  // The two widths must give different results, so the checks below show which width each field
  // used.
  EXPECT_NE(at209, at233);
  EXPECT_EQ(v.VideoSourceShort, at209);
  EXPECT_EQ(v.AudioSourceShort, at209);
  EXPECT_EQ(v.DestinationShort, at233);
  // The shortened destination fits the full width at 7 pixels a character.
  EXPECT_LE(v.DestinationShort.size() * 7, 233u);
}

}  // namespace
}  // namespace scrivel
