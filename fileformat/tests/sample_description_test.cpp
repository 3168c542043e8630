// stsd and its sample entries.
#include <gtest/gtest.h>

#include "fileformat/decoder_specific_info.h"
#include "fileformat/render.h"
#include "fileformat/sample_description_atom.h"
#include "test_util.h"

namespace fileformat {
namespace {

using test::be32;
using test::Bytes;
using test::hexBytes;

// The dynamic_cast yields null when the entry's first decoder-specific information is not AMR.
const AmrDecoderSpecificInfo* amrOf(const SampleDescriptionAtom& stsd, size_t i) {
  return dynamic_cast<const AmrDecoderSpecificInfo*>(stsd.entry(i)->firstDecoderSpecificInfo());
}

TEST(SampleDescription, AmrModesMakeEntries) {
  SampleDescriptionAtom stsd(fourcc("soun"), 1, 0);
  EXPECT_EQ(stsd.entryCount(), 0u);
  std::vector<uint32_t> indexes;
  // The entry is chosen by the flag's low bits. 0x17 lands in mode 7's entry (index 1), while mode
  // 5 opens entry 2. Returned indexes count from 1.
  const std::pair<uint8_t, uint32_t> samples[] = {{7, 32}, {0x17, 40}, {5, 21}, {7, 50}};
  for (auto [flag, size] : samples) indexes.push_back(stsd.addSample(nullptr, size, flag));
  EXPECT_EQ(indexes, (std::vector<uint32_t>{1, 1, 2, 1}));
  ASSERT_EQ(stsd.entryCount(), 2u);
  // Both entries report 0xA0, which is bit 5 (0x20) plus bit 7 (0x80). So each entry's mode set
  // holds every mode seen on the track, not just its own.
  EXPECT_EQ(amrOf(stsd, 0)->modeSet(), 0xA0);
  EXPECT_EQ(amrOf(stsd, 1)->modeSet(), 0xA0);
  EXPECT_EQ(amrOf(stsd, 1)->mode(), 5);
  EXPECT_EQ(stsd.entry(0)->decoderConfig()->avgBitrate, 12200u);
  EXPECT_EQ(stsd.entry(1)->decoderConfig()->maxBitrate, 7950u);
  // bufferSize stays at the opening sample's size: the later 50-byte mode-7 sample does not raise
  // entry 0 above 32.
  EXPECT_EQ(stsd.entry(0)->decoderConfig()->bufferSize, 32u);  // the first sample's size
  EXPECT_EQ(stsd.entry(1)->decoderConfig()->bufferSize, 21u);
  test::expectSizesCurrent(stsd);
}

TEST(SampleDescription, AmrRateTableIsBounded) {
  EXPECT_EQ(SampleDescriptionAtom::amrRate(8), 2400u);
  // The rate table answers 2400 for mode 8 and 0 for every mode from 9 to 15.
  for (uint32_t mode = 9; mode < 16; ++mode) EXPECT_EQ(SampleDescriptionAtom::amrRate(mode), 0u);
  SampleDescriptionAtom stsd(fourcc("soun"), 1, 0);
  // Mode 15 still gets an entry, at rate 0, with mode set 1 << 15 = 0x8000.
  EXPECT_EQ(stsd.addSample(nullptr, 1, 15), 1u);
  EXPECT_EQ(stsd.entry(0)->decoderConfig()->avgBitrate, 0u);
  EXPECT_EQ(amrOf(stsd, 0)->modeSet(), 0x8000);
}

TEST(SampleDescription, EmptySpeechTrackGetsOneEntry) {
  const struct {
    uint32_t kind, bitrate, mode, entries;
  } cases[] = {{1, 7950, 5, 1}, {1, 0, 7, 1}, {1, 64000, 7, 1}, {2, 9600, 0, 1}, {3, 32000, 0, 1}};
  for (const auto& c : cases) {
    SampleDescriptionAtom stsd(fourcc("soun"), c.kind, 0);
    stsd.setBitrate(c.bitrate);
    // The repeated call checks that ensureEntry adds at most one entry. For the second constructor
    // argument 1, a bitrate of 7950 selects mode 5. Both 0 and 64000 fall back to mode 7.
    stsd.ensureEntry();
    stsd.ensureEntry();
    ASSERT_EQ(stsd.entryCount(), c.entries) << c.kind;
    test::expectSizesCurrent(stsd);
    if (c.kind == 1) {
      EXPECT_EQ(amrOf(stsd, 0)->mode(), c.mode) << c.bitrate;
      EXPECT_EQ(amrOf(stsd, 0)->modeSet(), 1u << c.mode) << c.bitrate;
    }
  }
  // A track that got frames keeps exactly its own entries.
  SampleDescriptionAtom stsd(fourcc("soun"), 1, 0);
  stsd.addSample(nullptr, 21, 5);
  stsd.ensureEntry();
  ASSERT_EQ(stsd.entryCount(), 1u);
  EXPECT_EQ(amrOf(stsd, 0)->mode(), 5);
}

// With the second constructor argument 2, each distinct flag value gets its own entry: flags 4, 3
// and 4 give indexes 1, 2 and 1. The average rate comes from setBitrate rather than from a mode
// table.
TEST(SampleDescription, SecondModeKindUsesTheTrackBitrate) {
  SampleDescriptionAtom stsd(fourcc("soun"), 2, 0);
  stsd.setBitrate(9600);
  EXPECT_EQ(stsd.addSample(nullptr, 10, 4), 1u);
  EXPECT_EQ(stsd.addSample(nullptr, 10, 3), 2u);
  EXPECT_EQ(stsd.addSample(nullptr, 10, 4), 1u);
  EXPECT_EQ(stsd.entry(1)->decoderConfig()->avgBitrate, 9600u);
  Bytes b = test::render(*stsd.entry(1)->firstDecoderSpecificInfo());
  // The expected bytes are descriptor tag 0x05 with payload length 8.
  EXPECT_EQ(b, hexBytes("0508 6b726d6d 01 03 0000"));
}

TEST(SampleDescription, EntrySizesAroundTheirEsds) {
  const struct {
    const char* handler;
    uint32_t kind;
    uint32_t entryType;
    uint32_t fixed;
  } cases[] = {{"vide", 1, fourcc("mp4v"), 86},
               {"soun", 3, fourcc("mp4a"), 36},
               {"odsm", 0, fourcc("mp4s"), 16},
               {"m7sm", 0, fourcc("mp4s"), 16},
               {"krxx", 0, fourcc("mp4s"), 16}};
  for (const auto& c : cases) {
    SampleDescriptionAtom stsd(fourcc(c.handler), c.kind, 0);
    SampleEntry* e = stsd.entry(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type(), c.entryType);
    const Atom* esds = e->child(0);
    // Each entry is a fixed part plus its esds child: 86 bytes for mp4v, 36 for mp4a and 16 for
    // mp4s. Every handler other than vide and soun here gets mp4s. stsd adds 16: the 12-byte
    // full-atom header plus the 4-byte entry count.
    EXPECT_EQ(e->size(), c.fixed + esds->size()) << c.handler;
    EXPECT_EQ(stsd.size(), 16u + e->size());
    test::expectSizesCurrent(stsd);
  }
  EXPECT_EQ(SampleDescriptionAtom(fourcc("krxx"), 0, 0).streamCode(), 2u);
  // mp4s of an m7sm track carries stream type 6.
  SampleDescriptionAtom m7(fourcc("m7sm"), 0, 0);
  EXPECT_EQ(m7.entry(0)->decoderConfig()->streamType(), 6);
}

TEST(SampleDescription, VisualAndAudioEntryBytes) {
  SampleDescriptionAtom vide(fourcc("vide"), 1, 0);
  Bytes v = test::render(*vide.entry(0));
  EXPECT_EQ(Bytes(v.begin() + 8, v.begin() + 16), hexBytes("000000000000 0001"));
  // Width 320 (0x0140) and height 240 (0x00F0) share one word. The next word is 72 dpi in 16.16.
  EXPECT_EQ(be32(v, 32), 0x014000F0u);
  EXPECT_EQ(be32(v, 36), 0x00480000u);
  EXPECT_EQ(Bytes(v.begin() + 48, v.begin() + 50), hexBytes("0001"));
  // Depth 24 is followed by pre_defined -1. The esds child starts at 86, so its type sits at 90.
  EXPECT_EQ(Bytes(v.begin() + 82, v.begin() + 86), hexBytes("0018 ffff"));
  EXPECT_EQ(be32(v, 90), fourcc("esds"));
  SampleDescriptionAtom soun(fourcc("soun"), 3, 0);
  Bytes a = test::render(*soun.entry(0));
  EXPECT_EQ(Bytes(a.begin() + 16, a.begin() + 36),
            hexBytes("00000000 00000000 0002 0010 00000000 00000000"));
}

TEST(SampleDescription, DecoderInfoRoutingAndRates) {
  uint8_t vol[] = {0, 0, 1, 0xB0, 1, 0xF5};
  SampleDescriptionAtom mp4v(fourcc("vide"), 1, 0);
  mp4v.addDecoderSpecificInfo(std::make_unique<DecoderSpecificInfo>(vol, 6));
  ASSERT_NE(mp4v.videoDecoderSpecificInfo(), nullptr);
  EXPECT_EQ(mp4v.videoDecoderSpecificInfo()->payloadSize(), 6u);
  mp4v.setBitrate(64000);
  mp4v.setBufferSize(9000);
  EXPECT_EQ(mp4v.averageBitrate(), 64000u);
  EXPECT_EQ(mp4v.bufferSize(), 9000u);
  EXPECT_EQ(mp4v.addSample(nullptr, 12000, 0), 1u);
  // A sample larger than the configured buffer size raises it: 12000 replaces 9000.
  EXPECT_EQ(mp4v.bufferSize(), 12000u);

  SampleDescriptionAtom h263(fourcc("vide"), 2, 0);
  h263.addDecoderSpecificInfo(std::make_unique<DecoderSpecificInfo>(vol, 6));
  EXPECT_EQ(test::render(*h263.videoDecoderSpecificInfo()),
            hexBytes("050c 6b726d6d 00 00 0a 00 00b0 0090"));
  // The writer gives the track its information when it is made; a caller's
  // configuration later adds no second one.
  h263.addDecoderSpecificInfo(std::make_unique<DecoderSpecificInfo>(vol, 6));
  // 13 bytes of decoder configuration fields plus the 14-byte information (2-byte descriptor
  // header and 12 payload bytes). A second information would have made this larger.
  EXPECT_EQ(h263.entry(0)->decoderConfig()->payloadSize(), 13u + 14u);

  SampleDescriptionAtom amr(fourcc("soun"), 1, 0);
  amr.addDecoderSpecificInfo(std::make_unique<DecoderSpecificInfo>(vol, 6));
  // For AMR, addDecoderSpecificInfo creates no entry; entries come only from samples or
  // ensureEntry.
  EXPECT_EQ(amr.entryCount(), 0u);
  SampleDescriptionAtom aac(fourcc("soun"), 3, 0);
  aac.setBitrate(32000);
  EXPECT_EQ(aac.averageBitrate(), 32000u);
  EXPECT_EQ(SampleDescriptionAtom(fourcc("odsm"), 0, 0).bufferSize(), 0u);
}

TEST(SampleDescription, HintEntryCollectsRecords) {
  SampleDescriptionAtom stsd(fourcc("hint"), 0, fourcc("krts"));
  HintSampleEntry* hint = stsd.hintEntry();
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->type(), fourcc("krts"));
  // A hint track's sample description takes no samples: addSample returns index 0.
  EXPECT_EQ(stsd.addSample(nullptr, 10, 0), 0u);
  hint->addVideoRecord(100, 0x12345, 0x00);
  hint->addVideoRecord(50, 40, 0x10);  // class 1
  hint->addVideoRecord(70, 80, 0x00);
  EXPECT_EQ(hint->size(), 68u);
  // indexOfClassZeroRecord(n) gives the index of the n-th record of class zero, skipping the
  // class-1 record at index 1. Asking past the last one gives the record count, 3.
  EXPECT_EQ(hint->indexOfClassZeroRecord(0), 0u);
  EXPECT_EQ(hint->indexOfClassZeroRecord(1), 2u);
  EXPECT_EQ(hint->indexOfClassZeroRecord(2), 3u);
  Bytes b = test::render(*hint);
  EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 36),
            hexBytes("00000003 01 00 0000 00002345 00000064 00000000"));
  // Record offsets accumulate the earlier records' sizes: the first record's 100 puts the second
  // at 100.
  EXPECT_EQ(be32(b, 48), 100u);  // the second record's offset
  EXPECT_EQ(stsd.hintRecordTablePosition(), 20u);
  uint8_t packed[16];
  EXPECT_EQ(hint->record(1)->serialize(packed), 9u);
  EXPECT_EQ(Bytes(packed, packed + 9), hexBytes("01 10 0028 00000032 00"));

  hint->addAudioRecord(0x3C, 20, 7);
  hint->addVideoRecord2(30, 9, 5);
  // An audio record adds 16 bytes and an addVideoRecord2 record adds 14.
  EXPECT_EQ(hint->size(), 68u + 16 + 14);
  Bytes all = test::render(*hint);
  EXPECT_EQ(Bytes(all.begin() + 68, all.end()),
            hexBytes("00 0c 0000 00000007 00000014 000000dc"
                     "02 00000000 00000009 0000001e 05"));
  EXPECT_EQ(hint->record(3)->serialize(packed), 8u);
  EXPECT_EQ(Bytes(packed, packed + 8), hexBytes("00 0007 00000014 00"));
}

}  // namespace
}  // namespace fileformat
