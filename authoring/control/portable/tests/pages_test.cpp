// The page rules without windows: the audio options and their labels, the
// completion of the audio entries, the Codec page's answers, the device
// fallback and messages of the Input page, the Profile page's flag.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ctlvane/pages.h"

namespace ctlvane {
namespace {

using mediaengine::KRAudioStreamEntry;

// Widens each char to one char16_t, which gives the right text only for plain ASCII such as the
// expected labels and typed numbers here.
std::u16string U(const char* text) { return std::u16string(text, text + strlen(text)); }

// Text loader handed to AudioOptionText, FormatText and VideoSizeTexts; any id not listed yields
// "?", so an expectation that reaches an unlisted id would find "?" in the compared text.
std::u16string Load(unsigned id) {
  switch (id) {
    case kTextKbps: return u"kbps";
    case kTextKhz: return u"kHz";
    case kTextStereo: return u"Stereo";
    case kTextMono: return u"Mono";
    case kTextSameAsSource: return u"%s same as source";
    case kMsgAudioRateChanged: return u"changed to %.2f %s.";
    case 526: return u"video %s audio %s";
    case 527: return u"video %s";
    case 528: return u"audio %s";
    default: return u"?";
  }
}

// Builds a whole AudioEntries array whose unused slots are free entries with codec -1, the given
// entries filling slots 0, 1, ... in order; Entries({}) therefore has every slot free.
AudioEntries Entries(std::initializer_list<KRAudioStreamEntry> given) {
  AudioEntries e;
  e.fill(KRAudioStreamEntry{-1, 0, 0, 0, 0});
  size_t i = 0;
  for (const auto& g : given) e[i++] = g;
  return e;
}

// Field-by-field equality of two audio entries, so the completion test can compare whole arrays
// slot by slot and name the slot that differs.
bool Same(const KRAudioStreamEntry& a, const KRAudioStreamEntry& b) {
  return a.codec == b.codec && a.enabled == b.enabled && a.samplingRate == b.samplingRate && a.bitRate == b.bitRate &&
         a.channels == b.channels;
}

// A model with a media file of both streams (unless said otherwise), the
// stream type and bandwidth given, and these audio entries.
SettingsModel Model(int32_t streamType, uint32_t bandwidth, const AudioEntries& audio, int32_t mediaOutput = 1,
                    int audioStreams = 1, int videoStreams = 1) {
  SettingsModel m;
  m.working.application.liveSource = kMediaFileSource;
  m.working.output.streamType = streamType;
  m.working.output.bandwidth = bandwidth;
  m.working.output.mediaOutputType = mediaOutput;
  m.working.video.width = 176;
  m.working.video.height = 144;
  m.working.video.layers = 1;
  // Copies every slot of the given array into the working audio record, so the record's stream
  // array must hold at least as many slots as AudioEntries.
  std::copy(audio.begin(), audio.end(), m.working.audio.stream);
  m.workingSource.width = 176;
  m.workingSource.height = 144;
  m.workingSource.audioStreams = audioStreams;
  m.workingSource.videoStreams = videoStreams;
  // Marks workingSource as filled in; its stream counts are what the pages check. With
  // videoStreams 0, StreamTypeChanges expects a video stream type to be refused.
  m.workingSourceKnown = true;
  return m;
}

// Reduces notices to their text ids in order, so a whole list of notices can be compared with one
// EXPECT_EQ against the expected ids.
std::vector<unsigned> Ids(const PageNotices& notices) {
  std::vector<unsigned> ids;
  for (const auto& n : notices) ids.push_back(n.text.id);
  return ids;
}

// Each row formats one option of a codec's list through Load. For example, AAC option 3 reads
// "96.00 kbps, 44.10 kHz, Stereo", built from the kTextKbps, kTextKhz and kTextStereo texts.
TEST(AudioOptions, LabelsAndLookups) {
  struct Row {
    int codec, index;
    const char* text;
  } rows[] = {{kGsmAmr, 0, "4.75 kbps, 8.00 kHz, Mono"},
              {kGsmAmr, 1, "12.20 kbps, 8.00 kHz, Mono"},
              {kEvrc, 0, "9.20 kbps, 8.00 kHz, Mono"},
              {kAac, 0, "16.00 kbps, 22.05 kHz, Mono"},
              {kAac, 3, "96.00 kbps, 44.10 kHz, Stereo"}};
  for (const Row& r : rows)
    EXPECT_EQ(AudioOptionText(AudioOptions(r.codec)[static_cast<size_t>(r.index)], Load), U(r.text)) << r.text;
  // GSM-AMR offers two options, EVRC one and AAC four; a codec number without a list, such as 7,
  // gets an empty list.
  EXPECT_EQ(AudioOptions(kGsmAmr).size(), 2u);
  EXPECT_EQ(AudioOptions(kEvrc).size(), 1u);
  EXPECT_EQ(AudioOptions(kAac).size(), 4u);
  EXPECT_TRUE(AudioOptions(7).empty());

  // The option is found by exact bit rate. AAC 64000 is option 2, and a rate that matches no
  // option gives 0.
  EXPECT_EQ(OptionIndexOfBitRate(kAac, 64000), 2);
  EXPECT_EQ(OptionIndexOfBitRate(kGsmAmr, 12200), 1);
  EXPECT_EQ(OptionIndexOfBitRate(kAac, 12345), 0) << "no match leaves the first option";

  // Stream type codes map to list rows: codes 1, 2, 3 and 5 give rows 0 to 3, while 4 and 0 have
  // no row and give -1.
  const int32_t codes[] = {1, 2, 3, 4, 5, 0};
  const int indexes[] = {0, 1, 2, -1, 3, -1};
  for (size_t i = 0; i < std::size(codes); ++i) EXPECT_EQ(StreamTypeIndex(codes[i]), indexes[i]) << codes[i];
}

TEST(AudioEntries, CompletionRows) {
  const KRAudioStreamEntry none{-1, 0, 0, 0, 0};
  // The entries completion is expected to add are disabled GSM-AMR 4750 mono and EVRC 9200 mono,
  // both at 8000 Hz, and AAC 16000 at 11025 Hz stereo.
  const KRAudioStreamEntry gsm{kGsmAmr, 0, 8000, 4750, 1}, evrc{kEvrc, 0, 8000, 9200, 1},
      aac{kAac, 0, 11025, 16000, 2};
  struct Row {
    const char* name;
    AudioEntries in, out;
  } rows[] = {
      {"all free", Entries({}), Entries({gsm, evrc, aac, none, none})},
      {"an enabled AMR 12200 stays first",
       Entries({{kGsmAmr, 1, 8000, 12200, 1}}),
       Entries({{kGsmAmr, 1, 8000, 12200, 1}, evrc, aac, none, none})},
      {"a disabled EVRC entry is EVRC's and not given away",
       Entries({{kEvrc, 0, 8000, 9200, 1}}),
       Entries({{kEvrc, 0, 8000, 9200, 1}, gsm, aac, none, none})},
      {"enabled entries are taken; AAC finds none left",
       Entries({{kGsmAmr, 1, 8000, 4750, 1}, {kGsmAmr, 1, 8000, 4750, 1}, {kGsmAmr, 1, 8000, 4750, 1},
                {kGsmAmr, 1, 8000, 4750, 1}}),
       Entries({{kGsmAmr, 1, 8000, 4750, 1}, {kGsmAmr, 1, 8000, 4750, 1}, {kGsmAmr, 1, 8000, 4750, 1},
                {kGsmAmr, 1, 8000, 4750, 1}, evrc})},
  };
  // Completion works in place. A codec that already has an entry, enabled or not, keeps it, and
  // each codec without one takes the next free slot, in the order GSM-AMR, EVRC, AAC. In the last
  // row the four enabled GSM-AMR entries in slots 0 to 3 stay, EVRC gets the fifth slot, and no
  // slot is left for AAC.
  for (Row& r : rows) {
    CompleteAudioEntries(r.in);
    for (size_t i = 0; i < r.in.size(); ++i) EXPECT_TRUE(Same(r.in[i], r.out[i])) << r.name << ", entry " << i;
  }
}

TEST(CodecPage, AacEntryMadeByCompletionHolds11025StereoAndShowsTheFirstOption) {
  // Only GSM-AMR is enabled, so Refresh must complete the entries before the page can show AAC.
  SettingsModel m = Model(kAudioVideo, 121600, Entries({{kGsmAmr, 1, 8000, 4750, 1}}));
  CodecPageState page;
  page.Refresh(m);
  const int aac = CodecEntry(page.entries, kAac);
  ASSERT_GE(aac, 0);
  EXPECT_EQ(page.entries[static_cast<size_t>(aac)].samplingRate, 11025);
  EXPECT_EQ(page.entries[static_cast<size_t>(aac)].channels, 2);
  // The option is matched by bit rate alone, so the completed 16000 entry shows option 0, although
  // that option lists 22.05 kHz rather than the entry's 11025 Hz.
  EXPECT_EQ(page.option[kAac], 0);  // the 16000 bit/s option
  // A codec's rate list is enabled exactly when its box is checked.
  EXPECT_FALSE(page.checked[kAac]);
  EXPECT_FALSE(page.listEnabled[kAac]);
  EXPECT_TRUE(page.checked[kGsmAmr]);
  EXPECT_TRUE(page.listEnabled[kGsmAmr]);
}

TEST(CodecPage, StreamedOutputNeverTakesAacAndOneOfAmrAndEvrc) {
  // The model's AAC entry starts enabled, yet with kStreamedOutput the page shows AAC unchecked
  // and greyed. SetCodec on that disabled box returns no notices and leaves it unchecked.
  SettingsModel m = Model(kAudioVideo, 121600, Entries({{kAac, 1, 22050, 32000, 2}}), kStreamedOutput);
  CodecPageState page;
  page.Refresh(m);
  EXPECT_FALSE(page.checked[kAac]);
  EXPECT_FALSE(page.boxEnabled[kAac]);
  EXPECT_FALSE(page.listEnabled[kAac]);
  EXPECT_TRUE(page.SetCodec(m, kAac, true).empty());
  EXPECT_FALSE(page.checked[kAac]) << "a disabled box cannot be checked";

  struct Row {
    int first, second;
  } rows[] = {{kGsmAmr, kEvrc}, {kEvrc, kGsmAmr}};
  // For each order, checking the second of GSM-AMR and EVRC replaces the first and reports
  // kTextOneStreamedCodec. The count runs over every model slot, so the AAC entry that started
  // enabled must be disabled by then too. Unchecking the second at the end leaves nothing checked
  // for the next row.
  for (const Row& r : rows) {
    EXPECT_TRUE(page.SetCodec(m, r.first, true).empty());
    EXPECT_EQ(Ids(page.SetCodec(m, r.second, true)), std::vector<unsigned>{kTextOneStreamedCodec});
    EXPECT_TRUE(page.checked[static_cast<size_t>(r.second)]);
    EXPECT_FALSE(page.checked[static_cast<size_t>(r.first)]);
    int enabled = 0;
    for (const auto& e : m.working.audio.stream) enabled += e.enabled ? 1 : 0;
    EXPECT_EQ(enabled, 1) << "the model holds one enabled entry";
    page.SetCodec(m, r.second, false);
  }
  // With a file output both may be checked.
  SettingsModel file = Model(kAudioVideo, 121600, Entries({}));
  // The same page state is reused, so it is refreshed for a model with the default output type 1
  // and all entries free.
  page.Refresh(file);
  page.SetCodec(file, kGsmAmr, true);
  EXPECT_TRUE(page.SetCodec(file, kEvrc, true).empty());
  EXPECT_TRUE(page.checked[kGsmAmr] && page.checked[kEvrc]);
}

TEST(CodecPage, VideoOnlyGreysTheAudioAndNeedsNoCodec) {
  SettingsModel m = Model(kAudioVideo, 121600, Entries({{kGsmAmr, 1, 8000, 4750, 1}}));
  CodecPageState page;
  page.Refresh(m);
  // Choosing the video-only row stores kVideoOnly in the model and greys every codec's box and
  // list.
  EXPECT_TRUE(page.ChooseStreamType(m, StreamTypeIndex(kVideoOnly)).empty());
  EXPECT_EQ(m.working.output.streamType, kVideoOnly);
  for (int c = 0; c < kAudioCodecs; ++c) {
    EXPECT_FALSE(page.boxEnabled[static_cast<size_t>(c)]) << c;
    EXPECT_FALSE(page.listEnabled[static_cast<size_t>(c)]) << c;
  }
  EXPECT_TRUE(page.videoEnabled);
  page.SetCodec(m, kGsmAmr, false);  // a greyed box does nothing
  PageNotice refusal;
  // Leave answers through its return value and fills the refusal only when it refuses; with no
  // audio carried, no codec is needed.
  EXPECT_TRUE(page.Leave(m, &refusal));

  // Audio carried and no codec checked: refused.
  SettingsModel audio = Model(kAudioOnly, 121600, Entries({}));
  // With audio carried and every entry free, the video controls are disabled and Leave refuses
  // with kTextNeedAudioCodec under the kTextInvalidProperties caption.
  page.Refresh(audio);
  EXPECT_FALSE(page.videoEnabled);
  EXPECT_FALSE(page.Leave(audio, &refusal));
  EXPECT_EQ(refusal.text.id, kTextNeedAudioCodec);
  EXPECT_EQ(refusal.caption, kTextInvalidProperties);
}

TEST(CodecPage, RatesThatDoNotFitTheBandwidth) {
  struct Row {
    const char* name;
    uint32_t bandwidth;
    AudioEntries audio;
    int codec;
    std::vector<unsigned> notices;
    bool checkedAfter;
    int32_t bitRate, samplingRate;  // of the codec's entry afterwards
  } rows[] = {
      {"EVRC below every option", 8000, Entries({}), kEvrc, {kTextCodecTooLow}, false, 9200, 8000},
      {"AAC below every option", 8000, Entries({}), kAac, {kTextRateTooLow}, false, 16000, 11025},
      {"AAC falls back to 16000 at 22050", 20000, Entries({{kAac, 0, 44100, 64000, 2}}), kAac,
       {kMsgAudioRateChanged}, true, 16000, 22050},
      {"AMR falls back to 4750 silently", 6000, Entries({{kGsmAmr, 0, 8000, 12200, 1}}), kGsmAmr, {}, true, 4750,
       8000},
      {"EVRC fits", 9200, Entries({}), kEvrc, {}, true, 9200, 8000},
  };
  // Each row checks one codec in an audio-only model. At 20000 an AAC entry of 64000 at 44100 Hz
  // drops to 16000 at 22050 Hz with kMsgAudioRateChanged. At 6000, GSM-AMR drops from 12200 to
  // 4750 with no notice. At 8000, EVRC is refused with kTextCodecTooLow and AAC with
  // kTextRateTooLow; both stay unchecked and disabled, with the completion's rates.
  for (const Row& r : rows) {
    SettingsModel m = Model(kAudioOnly, r.bandwidth, r.audio);
    CodecPageState page;
    page.Refresh(m);
    EXPECT_EQ(Ids(page.SetCodec(m, r.codec, true)), r.notices) << r.name;
    const auto c = static_cast<size_t>(r.codec);
    EXPECT_EQ(page.checked[c], r.checkedAfter) << r.name;
    EXPECT_EQ(page.listEnabled[c], r.checkedAfter) << r.name;
    // The slot found in the page's entries is then read from the model, so both hold each codec at
    // the same slot.
    const int e = CodecEntry(page.entries, r.codec);
    ASSERT_GE(e, 0) << r.name;
    EXPECT_EQ(m.working.audio.stream[e].bitRate, r.bitRate) << r.name;
    EXPECT_EQ(m.working.audio.stream[e].samplingRate, r.samplingRate) << r.name;
    EXPECT_EQ(m.working.audio.stream[e].enabled != 0, r.checkedAfter) << r.name;
  }
}

TEST(CodecPage, RateOptionsAreTakenOnlyWhenTheyFit) {
  // The AAC entry sits in slot 0, so stream[0] is the entry the options write to.
  SettingsModel m = Model(kAudioOnly, 40000, Entries({{kAac, 1, 22050, 16000, 1}}));
  CodecPageState page;
  page.Refresh(m);
  // Option 1 fits the 40000 bandwidth, so its bit rate and stereo channels are written to the
  // model. Option 2, at 64000, does not fit: kTextRateTooLow comes back, and both the page and the
  // model keep option 1.
  EXPECT_TRUE(page.ChooseOption(m, kAac, 1).empty());  // 32000, 22050, stereo
  EXPECT_EQ(m.working.audio.stream[0].bitRate, 32000);
  EXPECT_EQ(m.working.audio.stream[0].channels, 2);
  EXPECT_EQ(Ids(page.ChooseOption(m, kAac, 2)), std::vector<unsigned>{kTextRateTooLow});
  EXPECT_EQ(page.option[kAac], 1) << "the previous option stays";
  EXPECT_EQ(m.working.audio.stream[0].bitRate, 32000);
}

TEST(CodecPage, StreamTypeChanges) {
  // An audio-only file refuses video.
  SettingsModel m = Model(kAudioOnly, 32000, Entries({{kGsmAmr, 1, 8000, 4750, 1}}), 1, 1, 0);
  CodecPageState page;
  page.Refresh(m);
  // The source has no video stream, so asking for video only is refused with
  // kMsgCannotChangeStreamType. Neither the model nor page.streamType changes.
  EXPECT_EQ(Ids(page.ChooseStreamType(m, StreamTypeIndex(kVideoOnly))),
            std::vector<unsigned>{kMsgCannotChangeStreamType});
  EXPECT_EQ(m.working.output.streamType, kAudioOnly);
  EXPECT_EQ(page.streamType, kAudioOnly);

  // Audio wanted again at a bandwidth below the checked rate: AMR 4750 alone.
  SettingsModel v = Model(kVideoOnly, 8000, Entries({{kAac, 1, 44100, 64000, 2}, {kEvrc, 1, 8000, 9200, 1}}));
  // The model is video-only at 8000 with AAC 64000 and EVRC 9200 enabled. Turning audio back on
  // leaves only GSM-AMR at 4750 checked, and the first notice formats "changed to %.2f %s." into
  // "changed to 4.75 kbps.".
  page.Refresh(v);
  const PageNotices n = page.ChooseStreamType(v, StreamTypeIndex(kAudioVideo));
  ASSERT_FALSE(n.empty());
  EXPECT_EQ(n[0].text.id, kMsgAudioRateChanged);
  EXPECT_EQ(FormatText(n[0].text, Load), u"changed to 4.75 kbps.");
  EXPECT_TRUE(page.checked[kGsmAmr]);
  EXPECT_FALSE(page.checked[kEvrc] || page.checked[kAac]);
  EXPECT_EQ(v.working.output.streamType, kAudioVideo);
}

TEST(CodecPage, SizeListNamesTheSourceAndReadsBack) {
  const std::vector<Size> sizes = {{128, 96}, {160, 112}, {160, 120}, {176, 144}};
  // The size equal to the source's 176 x 144 gets the kTextSameAsSource suffix, unless the second
  // argument is true, as it is for a device.
  const auto texts = VideoSizeTexts(sizes, false, {176, 144}, true, Load);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], u"128 x 96");
  EXPECT_EQ(texts[3], u"176 x 144 same as source");
  EXPECT_EQ(VideoSizeTexts(sizes, true, {176, 144}, true, Load)[3], u"176 x 144") << "a device is no source file";

  struct Row {
    const char* text;
    bool found;
    Size size;
  } rows[] = {{"176 x 144 same as source", true, {176, 144}},
              {"160 x 120", true, {160, 120}},
              {"160 x 1200", false, {}},
              {"100 x 100", false, {}},
              {"", false, {}}};
  // SizeOfText reads a size back from its list text, with or without the suffix. "160 x 1200",
  // "100 x 100" and an empty text are not found, and *s is compared only when a size is found.
  for (const Row& r : rows) {
    Size s;
    EXPECT_EQ(SizeOfText(U(r.text), &s), r.found) << r.text;
    if (r.found) {
      EXPECT_EQ(s, r.size) << r.text;
    }
  }
}

TEST(InputPage, DeviceFallbackAndMessages) {
  struct Row {
    int selected, count;
    std::vector<bool> available;
    int chosen;
  } rows[] = {{0, 2, {false, true}, 1}, {1, 2, {true, true}, 1}, {0, 2, {false, false}, -1},
              {5, 2, {true, true}, 0},  {0, 0, {}, -1}};
  // The selected device is kept when available, otherwise the first available one is taken. -1
  // means none is available or the count is 0. A selection outside the count, 5 of 2, falls back
  // to device 0.
  for (const Row& r : rows)
    EXPECT_EQ(ChooseAvailableDevice(r.selected, r.count, [&r](int i) { return r.available[static_cast<size_t>(i)]; }),
              r.chosen);

  struct Message {
    bool video, audio;
    unsigned caption;
    const char* text;
  } messages[] = {{false, false, 523, "video Cam audio Mic"},
                  {false, true, 524, "video Cam"},
                  {true, false, 525, "audio Mic"},
                  {true, true, 0, ""}};
  // Each pair of availability flags picks a caption and a text naming the unavailable devices.
  // With both available, the notice has caption 0 and an empty text, which is not formatted.
  for (const Message& m : messages) {
    const PageNotice n = DeviceUnavailableNotice(m.video, m.audio, u"Cam", u"Mic");
    EXPECT_EQ(n.caption, m.caption);
    EXPECT_EQ(n.text.Empty() ? std::u16string() : FormatText(n.text, Load), U(m.text));
  }
}

TEST(ProfilePage, ModifiedFlagSetByChangesAndClearedOnlyByABaseline) {
  SettingsModel m = Model(kAudioVideo, 32000, Entries({{kGsmAmr, 1, 8000, 4750, 1}}));
  m.working.video.iFrameInterval = 10;
  ProfileTracker t;
  t.SetBaseline(ProfileValues::Of(m));
  // Reporting the very values the baseline was taken from leaves the flag clear.
  t.BandwidthChanged(32000);
  SettingPageFields s = m.GetSettingPage();
  t.SettingsChanged(s);
  AudioEntries audio;
  std::copy(std::begin(m.working.audio.stream), std::end(m.working.audio.stream), audio.begin());
  t.CodecChanged(audio, kAudioVideo, 176, 144);
  EXPECT_FALSE(t.Modified()) << "the same values change nothing";

  s.iFrameInterval = 11;
  t.SettingsChanged(s);
  EXPECT_TRUE(t.Modified());
  s.iFrameInterval = 10;
  t.SettingsChanged(s);
  // Modified does not compare back against the baseline: once set, it stays set until SetBaseline.
  EXPECT_TRUE(t.Modified()) << "a change undone still counts";
  t.SetBaseline(ProfileValues::Of(m));
  EXPECT_FALSE(t.Modified());

  // A changed entry bit rate marks the profile modified. After a new baseline, a bandwidth of
  // 57600, where the model has 32000, does the same.
  audio[0].bitRate = 12200;
  t.CodecChanged(audio, kAudioVideo, 176, 144);
  EXPECT_TRUE(t.Modified());
  t.SetBaseline(ProfileValues::Of(m));
  t.BandwidthChanged(57600);
  EXPECT_TRUE(t.Modified());

  // Start codes 3, 4 and 5 map to pages 0, 1 and 2, and other codes such as 0 and 7 map to page 1.
  const int codes[] = {3, 4, 5, 0, 7};
  const int pages[] = {0, 1, 2, 1, 1};
  for (size_t i = 0; i < std::size(codes); ++i) EXPECT_EQ(EmbeddedPageOfStartCode(codes[i]), pages[i]) << codes[i];
}

}  // namespace
}  // namespace ctlvane
