// The control's rules without windows: property values and their record
// copies, the context menu's entries, ReportError's texts, the contract.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ctlvane/contract.h"
#include "ctlvane/rules.h"

namespace ctlvane {
namespace {

using mediaengine::KRSettingsRecords;

// Checks the control's property rules without any window. CheckNumber and CheckText judge a value
// and say whether a refusal puts the old value back or replaces it. StoreNumber and StoreText
// write accepted values into a KRSettingsRecords and its output copy, and StoredNumber and
// StoredText read them back for a put-back. The tests also cover which context-menu entries stay
// for a run state and settings mask, how ErrorMessage builds a text from a loader and file names,
// the order of ids in the dispatch and event contracts, and the AAC time-entry and file-size
// estimates. H only casts a raw 32-bit code to HResult, so tables can list codes by number.
constexpr HResult H(uint32_t code) { return static_cast<HResult>(code); }

// Each case sits at a bound or just past it, so a shifted bound fails one row. Numbers go in as
// doubles. The 0.2 row and its float-cast twin both pass because the frame-rate bound is compared
// as a float, while 0.19 is refused. The enhancement frame rate refuses 0.2 itself and takes 0.21.
TEST(PropertyRules, NumbersAcceptedAtTheirBoundsAndRefusedJustOutside) {
  struct Case {
    int32_t id;
    double value;
    HResult refusal;  // kOk: accepted
  } const cases[] = {
      {kEncWidth, 79, H(0x800A0430)},       {kEncWidth, 80, kOk},
      {kEncWidth, 1280, kOk},               {kEncWidth, 1281, H(0x800A0430)},
      {kEncHeight, 59, H(0x800A0431)},      {kEncHeight, 60, kOk},
      {kEncHeight, 1024, kOk},              {kEncHeight, 1025, H(0x800A0431)},
      {kNLayers, 0, kInvalidValue},         {kNLayers, 2, kOk},
      {kNLayers, 3, kInvalidValue},         {kBaseBitRate, 0, kInvalidValue},
      {kBaseBitRate, 1000000, kOk},         {kEnBitRate, 1000001, kInvalidValue},
      {kBandwidth, 1, kOk},                 {kBandwidth, 0, kInvalidValue},
      // Float properties are compared as the floats the control holds.
      {kBaseFrameRate, 0.2, kOk},           {kBaseFrameRate, static_cast<float>(0.2), kOk},
      {kBaseFrameRate, 0.19, H(0x800A03FE)}, {kBaseFrameRate, 35.0, kOk},
      {kBaseFrameRate, 35.01, H(0x800A03FE)}, {kEnFrameRate, 0.2, H(0x800A03FF)},
      {kEnFrameRate, 0.21, kOk},            {kEnFrameRate, 35.0, kOk},
      {kEnFrameRate, 35.01, H(0x800A03FF)}, {kIFrameInterval, -1, kOk},
      {kIFrameInterval, -2, kInvalidValue}, {kMediaOut, 4, kOk},
      {kMediaOut, 2, kInvalidValue},        {kMediaOut, 12, kOk},
      {kStreamOut, 5, kOk},                 {kStreamOut, 4, H(0x800A0400)},
      {kSourceType, 1, kOk},                {kSourceType, 2, H(0x800A03EE)},
      {kEncPreviewType, 2, kOk},            {kEncPreviewType, 3, H(0x800A0403)},
      {kCapWidth, 79, kInvalidValue},       {kCapHeight, 1024, kOk},
      {kContentVersion, 21, kOk},           {kContentVersion, 22, H(0x800A0402)},
      {kMaxDuration, 0.0, kOk},             {kMaxDuration, 999.99, kOk},
      {kMaxDuration, 1000, kInvalidValue},  {kMaxDuration, -0.5, kInvalidValue},
      {kUnitDuration, 4, kOk},              {kUnitDuration, 0, kInvalidValue},
      {kMaxSize, 65535, kOk},               {kMaxSize, 65536, kInvalidValue},
      {kMaxSize, -1, kInvalidValue},        {kBFullSearch, -7, kOk},
      {kGuiMode, 0, kOk},
  };
  // Every refusal in this table must ask for the old value to be put back; only the statistics
  // periods of the next test are replaced instead.
  for (const Case& c : cases) {
    PropertyVerdict v = CheckNumber(c.id, c.value);
    EXPECT_EQ(v.refusal, c.refusal) << c.id << " = " << c.value;
    if (!v.Accepted()) {
      EXPECT_TRUE(v.putBack) << c.id;
    }
  }
}

// A statistics period out of range is not put back but replaced with a fixed value. A refresh rate
// below 100 becomes 500, and a window below 1000 or above 3,600,000 becomes 5000; both ends of the
// window are tried.
TEST(PropertyRules, StatisticsPeriodsAreReplacedNotPutBack) {
  struct Case {
    int32_t id;
    double value;
    HResult refusal;
    double replacement;
  } const cases[] = {
      {kStatRefreshRate, 99, kBadStatRefreshRate, 500},     {kStatRefreshRate, 100, kOk, 0},
      {kStatWindowDuration, 999, kBadStatWindowDuration, 5000}, {kStatWindowDuration, 1000, kOk, 0},
      {kStatWindowDuration, 3600000, kOk, 0},               {kStatWindowDuration, 3600001, kBadStatWindowDuration, 5000},
  };
  for (const Case& c : cases) {
    PropertyVerdict v = CheckNumber(c.id, c.value);
    EXPECT_EQ(v.refusal, c.refusal) << c.id << " = " << c.value;
    // The replacement is compared only on a refusal, so the 0 in accepted rows is never checked.
    if (!v.Accepted()) {
      EXPECT_FALSE(v.putBack);
      EXPECT_EQ(v.replacement, c.replacement);
    }
  }
}

// StoreNumber writes most values twice, once in the video or application record and once in the
// output copy, so each pair below is checked on both sides.
TEST(PropertyRecords, EachValueLandsInItsRecordAndTheOutputCopy) {
  KRSettingsRecords r{};
  ASSERT_TRUE(StoreNumber(kEncWidth, 320, r));
  ASSERT_TRUE(StoreNumber(kEncHeight, 240, r));
  ASSERT_TRUE(StoreNumber(kNLayers, 2, r));
  ASSERT_TRUE(StoreNumber(kBaseBitRate, 64000, r));
  ASSERT_TRUE(StoreNumber(kEnBitRate, 32000, r));
  ASSERT_TRUE(StoreNumber(kBaseFrameRate, 12.5, r));
  ASSERT_TRUE(StoreNumber(kEnFrameRate, 25, r));
  ASSERT_TRUE(StoreNumber(kIFrameInterval, -1, r));
  ASSERT_TRUE(StoreNumber(kMediaOut, 5, r));
  ASSERT_TRUE(StoreNumber(kStreamOut, 3, r));
  ASSERT_TRUE(StoreNumber(kSourceType, 1, r));
  ASSERT_TRUE(StoreNumber(kEncPreviewType, 2, r));
  ASSERT_TRUE(StoreNumber(kBandwidth, 56000, r));
  ASSERT_TRUE(StoreNumber(kContentVersion, 30, r));
  ASSERT_TRUE(StoreNumber(kMaxDuration, 12.5, r));
  ASSERT_TRUE(StoreNumber(kUnitDuration, 3, r));
  ASSERT_TRUE(StoreNumber(kMaxSize, 700, r));
  ASSERT_TRUE(StoreNumber(kEnableSecurityCheck, 1, r));
  ASSERT_TRUE(StoreNumber(kBMultiplePass, 1, r));
  ASSERT_TRUE(StoreNumber(kBClientNoAudio, 1, r));
  ASSERT_TRUE(StoreNumber(kBEnableRandomPositioning, 1, r));
  EXPECT_EQ(r.video.width, 320);
  EXPECT_EQ(r.output.width, 320);
  EXPECT_EQ(r.video.height, 240);
  EXPECT_EQ(r.output.height, 240);
  EXPECT_EQ(r.video.layers, 2);
  EXPECT_EQ(r.output.enhancementLayers, 1u) << "the output copy holds the layers less one";
  // Bit rates and frame rates sit at index 0 for the base layer and index 1 for the next one, in
  // both records.
  EXPECT_EQ(r.video.bitRate[0], 64000);
  EXPECT_EQ(r.output.layerBitRate[0], 64000u);
  EXPECT_EQ(r.video.bitRate[1], 32000);
  EXPECT_EQ(r.output.layerBitRate[1], 32000u);
  EXPECT_EQ(r.video.frameRate[0], 12.5f);
  EXPECT_EQ(r.output.layerFrameRate[0], 12.5f);
  EXPECT_EQ(r.video.frameRate[1], 25.0f);
  EXPECT_EQ(r.output.layerFrameRate[1], 25.0f);
  EXPECT_EQ(r.video.iFrameInterval, -1);
  EXPECT_EQ(r.output.mediaOutputType, 5);
  EXPECT_EQ(r.output.streamType, 3);
  EXPECT_EQ(r.application.liveSource, 1);
  EXPECT_EQ(r.application.applicationMode, 2);
  EXPECT_EQ(r.output.bandwidth, 56000u);
  EXPECT_EQ(r.output.contentVersion, 30);
  EXPECT_EQ(r.application.maxDuration, 12.5f);
  EXPECT_EQ(r.application.durationUnit, 3);
  EXPECT_EQ(r.application.maxSize, 700u);
  // kEnableSecurityCheck lands in output.furtherValue1 and kBMultiplePass in video.reserved; these
  // pairings are pinned down only here.
  EXPECT_EQ(r.output.furtherValue1, 1u);
  EXPECT_EQ(r.video.reserved, 1);
  EXPECT_EQ(r.output.clientNoAudio, 1);
  EXPECT_EQ(r.output.randomPositioning, 1);

  // What a refusal puts back is what the record holds.
  double v = 0;
  // StoredNumber reads the record's value back as a double, the value a refused put falls back on;
  // the float frame rate 12.5 comes back exact.
  ASSERT_TRUE(StoredNumber(kNLayers, r, &v));
  EXPECT_EQ(v, 2);
  ASSERT_TRUE(StoredNumber(kBaseFrameRate, r, &v));
  EXPECT_EQ(v, 12.5);
  // The control's own properties have no place in the records.
  EXPECT_FALSE(StoreNumber(kStatRefreshRate, 500, r));
  EXPECT_FALSE(StoredNumber(kCapWidth, r, &v));
}

// Each text id has its own refusal code for a 256-character text, listed in the table, while 255
// characters are accepted, stored and read back whole.
TEST(PropertyRecords, TextsUpTo255CharactersAreStoredLongerOnesRefused) {
  struct Case {
    int32_t id;
    HResult tooLong;
  } const cases[] = {{kOutputFileName, kInvalidFileName},  {kSrcFileName, kInvalidValue},
                     {kProfileName, kInvalidFileName},     {kProfileDescription, kStringTooLong},
                     {kScratchDisk, kInvalidValue}};
  const std::u16string longest(255, u'x'), tooLong(256, u'y');
  for (const Case& c : cases) {
    KRSettingsRecords r{};
    EXPECT_TRUE(CheckText(c.id, longest).Accepted()) << c.id;
    ASSERT_TRUE(StoreText(c.id, longest, r));
    EXPECT_EQ(StoredText(c.id, r), longest) << c.id;
    EXPECT_EQ(CheckText(c.id, tooLong).refusal, c.tooLong) << c.id;
    // Storing a short text after the 255-character one shows that the end is marked, so no tail of
    // the old text is read back.
    ASSERT_TRUE(StoreText(c.id, u"C:\\a.mp4", r));
    EXPECT_EQ(StoredText(c.id, r), u"C:\\a.mp4") << "a shorter text leaves nothing of the longer one";
  }
  KRSettingsRecords r{};
  // The scratch disk goes to output.outputText and the source file name to
  // application.inputFileName; a number id such as kEncWidth has no text slot and is refused.
  StoreText(kScratchDisk, u"D:\\scratch\\", r);
  StoreText(kSrcFileName, u"in.avi", r);
  EXPECT_EQ(std::u16string(r.output.outputText), u"D:\\scratch\\");
  EXPECT_EQ(std::u16string(r.application.inputFileName), u"in.avi");
  EXPECT_FALSE(StoreText(kEncWidth, u"x", r));
}

// settings is a bit mask: 1 keeps Properties, 2 keeps Preview, 4 keeps Start and 8 keeps Stop, as
// the rows show. Run states 0 and 1 offer Properties, Preview and Start but never Stop; states 2
// and 3 offer Stop alone, and only when bit 8 is set. The separator appears only when Properties
// and at least one of Preview or Start are both kept.
TEST(ContextMenu, EntriesByRunStateAndSettings) {
  const unsigned P = kMenuProperties, S = kMenuSeparator, V = kMenuPreview, A = kMenuStart, O = kMenuStop;
  struct Case {
    int runState;
    int settings;
    unsigned kept;
  } const cases[] = {
      {0, 15, P | S | V | A},  // stopped: Stop always goes
      {1, 15, P | S | V | A},
      {0, 0, 0},
      {0, 1, P},  // neither Preview nor Start: no separator
      {0, 1 | 2, P | S | V},
      {0, 1 | 4, P | S | A},
      {0, 2 | 4, V | A},  // no property sheet: no separator
      {0, 8, 0},
      {3, 15, O},  // encoding: only Stop, when allowed
      {2, 15, O},
      {3, 7, 0},
      {2, 8, O},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ContextMenuEntries(c.runState, c.settings), c.kept) << c.runState << "/" << c.settings;
}

// Answers the loader's requests: fixed texts for the caption, the unknown text and the two texts
// that take file names, and "text " plus a letter for any other id, so a row can tell which id was
// asked for. For example, 0x03EA is 1002, 1002 % 26 is 14, and the text is "text O".
std::u16string Loaded(unsigned id) {
  if (id == kCaptionTextId) return u"Error occurred in KRActive";
  if (id == kUnknownTextId) return u"Error unknown";
  if (id == 0x138A) return u"%s could not be written to %s.  The disk is full.";
  if (id == 0x1771) return u"Unable to open the still image: ";
  return u"text " + std::u16string(1, static_cast<char16_t>(u'A' + id % 26));
}

// kAbort yields the caption text. Codes without a table row, including success, 1 and other codes
// of the same facility, yield the unknown text. A code's text id is its low word, so 0x800A03EA
// asks for 0x03EA. kDiskFull splits the output path at its last backslash: the name fills the
// first %s and the folder, with its backslash, fills the second; a path without a backslash leaves
// the folder empty. File names go in as arguments, never as the format, so their % signs print as
// they are.
TEST(ErrorMessages, ByCodeWithFileNamesAsArgumentsOnly) {
  struct Case {
    HResult code;
    std::u16string output, still, message;
  } const cases[] = {
      {kAbort, u"", u"", u"Error occurred in KRActive"},
      {kOk, u"", u"", u"Error unknown"},
      {1, u"", u"", u"Error unknown"},
      {H(0x800A03ED), u"", u"", u"Error unknown"},
      {H(0x800A03FE), u"", u"", u"Error unknown"},
      {H(0x800A0434), u"", u"", u"Error unknown"},
      {H(0x80004005), u"", u"", u"Error unknown"},
      {H(0x800A03EA), u"", u"", Loaded(0x03EA)},
      {kDiskFull, u"C:\\out\\clip.mp4", u"", u"clip.mp4 could not be written to C:\\out\\.  The disk is full."},
      // A name with format characters prints as it is.
      {kDiskFull, u"C:\\100%s %d\\a%n.mp4", u"", u"a%n.mp4 could not be written to C:\\100%s %d\\.  The disk is full."},
      {kDiskFull, u"clip.mp4", u"", u"clip.mp4 could not be written to .  The disk is full."},
      {kOpenStillImage, u"", u"C:\\img\\logo%s.bmp", u"Unable to open the still image: C:\\img\\logo%s.bmp"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorMessage(c.code, Loaded, c.output, c.still), c.message) << std::hex << c.code;

  // A string that cannot be loaded leaves an empty message.
  auto none = [](unsigned) { return std::u16string(); };
  // An empty loaded text gives an empty message even when file names are given, and the caption
  // case falls back to nothing either.
  EXPECT_EQ(ErrorMessage(kDiskFull, none, u"C:\\a.mp4", u""), u"");
  EXPECT_EQ(ErrorMessage(kAbort, none, u"", u""), u"");
}

// ErrorTextId maps each code of kControlErrorCodes to its low 16 bits. No two codes may share a
// text id, and none may reuse the ids kept for the caption, the unknown text or the default
// profile name. A code from another facility with a known low word gets 0, so the high word is
// checked as well.
TEST(ErrorMessages, EveryRowHasTheIdOfItsLowWordAndIdsAreDistinct) {
  std::map<unsigned, uint32_t> seen;
  for (uint32_t code : kControlErrorCodes) {
    unsigned id = ErrorTextId(static_cast<HResult>(code));
    EXPECT_EQ(id, code & 0xFFFF);
    EXPECT_TRUE(seen.emplace(id, code).second) << std::hex << code;
    EXPECT_NE(id, kCaptionTextId);
    EXPECT_NE(id, kUnknownTextId);
    EXPECT_NE(id, kDefaultProfileTextId);
  }
  EXPECT_EQ(ErrorTextId(H(0x800B03E9)), 0u) << "another facility with the same low word";
}

// Dispatch members must come in order. Properties take ids 1, 2, 3 and so on, with no parameters;
// AboutBox alone uses -552; the other methods count up from 44 in steps of one, so 56 methods end
// at 99. Events with positive ids run from 1 to 13 in order, and the rest are stock events by
// negative id, compared as one map.
TEST(Contract, PropertiesMethodsAndEventsInTheirIdRanges) {
  int properties = 0, methods = 0, aboutBox = 0;
  for (size_t i = 0; i < kDispatchContractSize; ++i) {
    const ContractMember& m = kDispatchContract[i];
    if (m.kind == MemberKind::kProperty) {
      EXPECT_EQ(m.dispid, ++properties) << m.name;
      EXPECT_STREQ(m.params, "") << m.name;
    } else if (m.dispid == -552) {
      ++aboutBox;
      EXPECT_STREQ(m.name, "AboutBox");
    } else {
      EXPECT_EQ(m.dispid, 44 + methods++) << m.name;
    }
  }
  EXPECT_EQ(properties, 43);
  EXPECT_EQ(methods, 56);  // 55, and 99 the recording's end
  EXPECT_EQ(aboutBox, 1);
  int custom = 0;
  std::map<int32_t, std::string> stock;
  for (size_t i = 0; i < kEventContractSize; ++i) {
    const ContractMember& e = kEventContract[i];
    if (e.dispid > 0) {
      EXPECT_EQ(e.dispid, ++custom) << e.name;
    } else {
      stock[e.dispid] = e.name;
    }
  }
  EXPECT_EQ(custom, 13);
  EXPECT_EQ(stock, (std::map<int32_t, std::string>{{-608, "Error"}, {-607, "MouseUp"}, {-606, "MouseMove"},
                                                   {-605, "MouseDown"}, {-601, "DblClick"}, {-600, "Click"}}));
}

// AAC frames in a file that counts milliseconds: each run of equal
// durations is a time entry of its own. The estimate's entries hold every
// run the frames' times make, whether the times are cut to the millisecond
// or rounded, at the rates AAC is offered at, and are not far more.
TEST(FileEstimate, AacFramesTakeATimeEntryPerRunOfDurations) {
  // For each rate and frame count, the test counts the runs of equal frame durations itself and
  // requires the estimate to lie between one entry below that count and three above it.
  for (int32_t rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
    for (uint64_t frames : {1u, 2u, 34u, 108u, 1000u, 20000u}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(frames) + " frames");
      for (bool rounded : {false, true}) {
        auto time = [&](uint64_t k) {
          // Frame k starts at k*1024 samples, so its time in milliseconds is k*1024000/rate. At
          // 22050 Hz a frame lasts 46.44 ms, and cutting gives durations of 46 and 47 ms in runs
          // that the estimate must cover. Rounding adds half the divisor before dividing.
          const uint64_t thousandths = k * 1024000;
          return rounded ? (2 * thousandths + uint64_t(rate)) / (2 * uint64_t(rate)) : thousandths / uint64_t(rate);
        };
        uint64_t runs = 0, last = 0;
        for (uint64_t k = 0; k < frames; ++k) {
          const uint64_t duration = time(k + 1) - time(k);
          // A new run starts at the first frame and wherever a duration differs from the one
          // before it.
          if (k == 0 || duration != last) ++runs;
          last = duration;
        }
        const uint64_t entries = AacTimeEntries(frames, rate);
        // runs is at least 1 here, because frames is never 0, so runs - 1 cannot wrap.
        EXPECT_GE(entries, runs - 1) << (rounded ? "rounded" : "cut");
        EXPECT_LE(entries, runs + 3) << (rounded ? "rounded" : "cut");
      }
    }
  }
  // No frames or a zero rate give no entries, which also keeps the rate out of any division.
  EXPECT_EQ(AacTimeEntries(0, 22050), 0u);
  EXPECT_EQ(AacTimeEntries(100, 0), 0u);
}

// A file of AAC alone from Scrivel under an 8 KB limit: 34 frames, 6,045
// bytes of them, at 22.05 kHz, titled "Untitled", 8,345 bytes on disk. The
// estimate is at least the file and not a frame more. (It said 8,181 and
// the run went on past the limit.)
TEST(FileEstimate, AacAloneAsTheFileHoldsIt) {
  // The title is 8 characters plus a terminator at two bytes each, 2 * 9 = 18 bytes; others passes
  // 4 * 2 = 8 bytes more with it.
  const uint64_t title = 2 * (8 + 1), others = 4 * 2;
  // With no pictures, the estimate must reach the 8,345 bytes the file took and may exceed them by
  // at most 208 bytes.
  const uint64_t estimate = FileBytesEstimate(6045, 0, 34, 0, AacTimeEntries(34, 22050), title + others);
  EXPECT_GE(estimate, 8345u);
  EXPECT_LE(estimate, 8345u + 208u);
  // Beside 35 pictures (11,527 bytes) 108 frames (19,791 bytes): 35,435 bytes.
  const uint64_t both = FileBytesEstimate(11527 + 19791, 35, 108, 0, AacTimeEntries(108, 22050), title + others);
  EXPECT_GE(both, 35435u);
  EXPECT_LE(both, 35435u + 1198u);
}

}  // namespace
}  // namespace ctlvane
