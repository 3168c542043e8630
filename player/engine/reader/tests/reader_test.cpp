/*
 * Checks the MP4 reader against files that the fixture builds in memory. It covers error names,
 * descriptor size-field lengths, shared-string reference counts, opening and parsing, sample
 * reads, edits, seeking and AMR IF2 conversion. Each file test starts from `fixture::Build`,
 * either with `Knobs` changed from their defaults or with bytes patched in the result. It writes
 * the file to a temporary path through `Opened`, opens it with `Mp4File::OpenFile`, and then
 * checks `ok()`, `error()` and the getters. Failures in parsing come back as an object whose
 * `error()` holds the code; only a file that cannot be opened gives null.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "fixture.h"
#include "reader/mp4_error.h"
#include "reader/mp4_file.h"

using namespace reader;
using fixture::Atom;
using fixture::Bytes;
using fixture::Full;
using fixture::Knobs;

namespace {

// Keeps the temporary file alive as long as the opened reader: `file` is declared before `mp4`, so
// it is built first and destroyed after the reader. The test drops its own reference to the wide
// path once `OpenFile` returns.
struct Opened {
  fixture::TempFile file;
  // Null when `OpenFile` fails to open the path, as `MissingFileGivesNull` shows; tests
  // dereference it only after checking.
  std::unique_ptr<Mp4File> mp4;
  explicit Opened(const Bytes& b) : file(b.b) {
    SharedWideString* path = file.Wide();
    mp4.reset(Mp4File::OpenFile(path));
    path->Release();
  }
};

// Copies the text out of the shared string before releasing the reference the getter handed over,
// so the returned value no longer depends on `s`.
std::u16string Text(SharedWideString* s) {
  std::u16string t(s->view());
  s->Release();
  return t;
}

// Track ids as the fixture assigns them; `GetTrackIds` reports them in this order.
constexpr uint32_t kAudio = 1, kVideo = 2;

}  // namespace

// Code 0 is the only success name, and 85 is the highest named code; 86 and negative codes both
// fall through to UNKNOWN_ERROR.
TEST(Mp4FileError, NamesFollowTheCodes) {
  EXPECT_STREQ(MP4FileErrorName(DEFAULT_ERROR), "DEFAULT_ERROR");
  EXPECT_STREQ(MP4FileErrorName(0), "EVERYTHING_FINE");
  EXPECT_STREQ(MP4FileErrorName(READ_ESD_ATOM_FAILED), "READ_ESD_ATOM_FAILED");
  EXPECT_STREQ(MP4FileErrorName(85), "TRACK_VERSION_NOT_SUPPORTED");
  EXPECT_STREQ(MP4FileErrorName(86), "UNKNOWN_ERROR");
  EXPECT_STREQ(MP4FileErrorName(-2), "UNKNOWN_ERROR");
}

// Each boundary is where the payload plus the field's own length crosses a 7-bit-per-byte limit.
// For example, 126+1 = 127 fits one byte, but 127+1 = 128 needs two; 16381+2 = 16383 fits two
// bytes, while 16382 does not. Above 0xFFFFFFFB (which plus 4 is 0xFFFFFFFF) the function returns
// 0.
TEST(DescriptorSizeField, LengthByPayload) {
  const struct {
    uint64_t n;
    uint32_t len;
  } cases[] = {{126, 1}, {127, 2}, {16381, 2}, {16382, 3}, {0x1FFFFC, 3}, {0x1FFFFD, 4}, {0xFFFFFFFB, 4}, {0xFFFFFFFC, 0}};
  // Streams `n` so that a failing boundary names the payload size it broke on.
  for (auto c : cases) EXPECT_EQ(DescriptorSizeFieldLength(c.n), c.len) << c.n;
}

// `Create` starts the count at 1, and `AddRef` returns the same pointer with the count raised. The
// two `Release` calls balance `AddRef` and `Create`.
TEST(SharedWideStringTest, CountsReferences) {
  SharedWideString* s = SharedWideString::Create(u"abc");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->length(), 3u);
  EXPECT_EQ(s->AddRef(), s);
  EXPECT_EQ(s->references(), 2);
  s->Release();
  EXPECT_EQ(s->references(), 1);
  EXPECT_EQ(s->view(), u"abc");
  s->Release();
}

// Opens the default fixture, which has maker atoms, two tracks and a one-second movie, and checks
// every getter. Where the signature allows it, track 99 stands for a missing track and yields -1
// or an empty string.
TEST(Mp4FileTest, OpensTheMakersLayout) {
  Opened o(fixture::Build());
  ASSERT_NE(o.mp4, nullptr);
  Mp4File& f = *o.mp4;
  ASSERT_TRUE(f.ok()) << MP4FileErrorName(f.error());
  // Static, so it describes the most recent `OpenFile` of any file; it must be checked before
  // another open.
  EXPECT_TRUE(Mp4File::LastOpenHadKrmm());
  EXPECT_EQ(f.GetContentVersion(), 0x0300);
  EXPECT_EQ(f.GetTrackCount(), 2u);
  uint32_t ids[4] = {};
  EXPECT_EQ(f.GetTrackIds(ids, 4), 2u);
  EXPECT_EQ(ids[0], kAudio);
  EXPECT_EQ(ids[1], kVideo);
  EXPECT_EQ(f.GetFileKind(), 3u);
  EXPECT_EQ(f.GetFileValue(), 0);
  EXPECT_EQ(f.GetDuration(), 1000u);
  EXPECT_EQ(f.GetMovieTimescale(), 1000);
  // Each text getter returns a new reference, which `Text` releases after copying.
  EXPECT_EQ(Text(f.GetKrmmText1()), u"Content V3.0");
  EXPECT_EQ(Text(f.GetKrmmText2()), u"Title");
  EXPECT_EQ(Text(f.GetKrmmText4()), u"");
  EXPECT_EQ(Text(f.GetKrmmText5()), u"Description");
  EXPECT_EQ(Text(f.GetKrmmText6Again()), u"Rating");
  EXPECT_EQ(Text(f.GetTrackCodecName(kAudio)), u"AAC");
  EXPECT_EQ(Text(f.GetTrackCodecName(kVideo)), u"MP4V-ES");
  // An unknown track still gives a string, not null, since `Text` dereferences it.
  EXPECT_EQ(Text(f.GetTrackCodecName(99)), u"");
  // Codecs the player decodes need no other name.
  EXPECT_EQ(f.FormatName(kAudio), u"");
  EXPECT_EQ(f.FormatName(kVideo), u"");
  EXPECT_EQ(f.FormatName(99), u"");
  // 0x20 is the MPEG-4 Systems object type for MPEG-4 Visual, matching the MP4V-ES codec name
  // above.
  EXPECT_EQ(f.GetObjectTypeIndication(kVideo), 0x20);
  // The handler FourCC is widened to int64_t so that -1 can mark a missing track without clashing
  // with any four-character code.
  EXPECT_EQ(f.GetTrackHandlerType(kVideo), int64_t(FourCC("vide")));
  EXPECT_EQ(f.GetTrackHandlerType(99), -1);
  EXPECT_EQ(f.GetMediaTimescale(kAudio), 8000);
  EXPECT_EQ(f.GetMediaTimescale(99), -1);
  EXPECT_EQ(f.GetDecoderSpecificInfoSize(kAudio), 2u);
  ASSERT_NE(f.GetDecoderSpecificInfo(kAudio), nullptr);
  EXPECT_EQ(f.GetDecoderSpecificInfo(kAudio)[0], 0x15);
  EXPECT_EQ(f.GetTrackBitrate(kVideo), 48000u);
  EXPECT_EQ(f.GetMaxSampleSize(kVideo), 8000u);
  EXPECT_EQ(f.GetTrackContentVersion(kVideo), 0x0300);
  EXPECT_FLOAT_EQ(f.GetTrackFrameRate(kVideo), 29.97f);
  EXPECT_EQ(f.GetTrackIFrameInterval(kVideo), 10);
  EXPECT_EQ(f.GetTrackWmfmByte1(kVideo), 0x44);
  EXPECT_EQ(f.GetTrackWmfmByte4(kVideo), 0x11);
  // Only the video track carries these bytes; asking the audio track gives -1.
  EXPECT_EQ(f.GetTrackWmfmByte1(kAudio), -1);
  EXPECT_EQ(f.GetTrackWmfmByte5(kVideo), 1);
  EXPECT_EQ(f.GetVideoInfoValue1(kVideo), 5u);
  EXPECT_EQ(f.GetVideoInfoValue2(kVideo), 0x1D61u);
  EXPECT_EQ(f.GetDownloadFlag1(), 1);
  EXPECT_EQ(f.GetDownloadFlag2(), 1);
  EXPECT_EQ(f.GetDownloadValue(), 7u);
  EXPECT_EQ(f.GetRandomAccessFlag(), 1);
  EXPECT_EQ(f.GetRequirementFlag1(), 0);
  EXPECT_EQ(f.GetBrandValue(), FourCC("mp42"));
  EXPECT_EQ(f.GetBrandWord1(), 1);
  EXPECT_EQ(f.GetBrandWord2(), 2);
  EXPECT_EQ(f.GetIodValue1(), 1u);
  EXPECT_EQ(f.GetIodValue2(), 2u);
  EXPECT_EQ(f.GetTableEntry(kVideo, 1), 4);
  // Index 2 is beyond the table's entries, so it gives -1 rather than a value.
  EXPECT_EQ(f.GetTableEntry(kVideo, 2), -1);
  EXPECT_EQ(f.GetSampleEntryCount(kAudio), 1);
  EXPECT_EQ(f.GetTrackValue60(kAudio), fixture::kAudioSamples);
}

// With no krmm and no cver the file opens normally. Set against the "krmm without cver" failure
// case, this shows cver is required only when krmm is present.
TEST(Mp4FileTest, DefaultsWithoutMakerAtoms) {
  Knobs k;
  k.krmm = false;
  k.cver = 0;
  Opened o(fixture::Build(k));
  ASSERT_TRUE(o.mp4 && o.mp4->ok()) << MP4FileErrorName(o.mp4->error());
  EXPECT_FALSE(Mp4File::LastOpenHadKrmm());
  EXPECT_EQ(Text(o.mp4->GetKrmmText2()), u"");
  EXPECT_EQ(o.mp4->GetContentVersion(), 0);
}

// Each documented open failure from one small change to a valid file.
TEST(Mp4FileTest, OpenFailuresGiveTheirCodes) {
  // Starts from default knobs so that each case differs from the valid file by just the one
  // change.
  auto with = [](auto change) {
    Knobs k;
    change(k);
    return fixture::Build(k);
  };
  // Builds a 16-byte atom (size, type, eight zeros) that declares `size` bytes. With 100 it claims
  // 84 bytes more than the file holds; with 16 it ends exactly where its bytes end.
  auto trailer = [](const char* type, uint32_t size) {
    Bytes b;
    b.u32(size).fourcc(type).zeros(8);
    return b;
  };
  const struct {
    const char* name;
    Bytes file;
    int32_t code;
  } cases[] = {
      {"free past the end", with([&](Knobs& k) { k.trailer = trailer("free", 100); }), READ_FAILED},
      {"udta past the end", with([&](Knobs& k) { k.trailer = trailer("udta", 100); }), READ_USER_DATA_ATOM_FAILED},
      {"mdat past the end", with([&](Knobs& k) { k.trailer = trailer("mdat", 100); }), READ_MEDIA_DATA_ATOM_FAILED},
      {"moov past the end", with([&](Knobs& k) {
         // With no movie atom in the body, the trailing moov is the first one seen, so its overrun
         // is reported as a failed movie read. The next case keeps the normal moov, and that
         // duplicate is caught before the length matters.
         k.moovCount = 0;
         k.trailer = trailer("moov", 100);
       }),
       READ_MOVIE_ATOM_FAILED},
      {"second moov past the end", with([&](Knobs& k) { k.trailer = trailer("moov", 100); }), DUPLICATE_MOVIE_ATOMS},
      {"ftyp past the end", with([&](Knobs& k) { k.trailer = trailer("ftyp", 100); }), READ_FILE_TYPE_ATOM_FAILED},
      {"uuid past the end", with([&](Knobs& k) { k.trailer = trailer("uuid", 100); }), READ_UUID_ATOM_FAILED},
      {"atom size 0", with([&](Knobs& k) { k.trailer = trailer("free", 0); }), ZERO_OR_NEGATIVE_ATOM_SIZE},
      {"unknown atom before the end",
       with([&](Knobs& k) { k.trailer = trailer("wide", 16).add(trailer("free", 16)); }), READ_UNKNOWN_ATOM},
      {"two moov", with([](Knobs& k) { k.moovCount = 2; }), DUPLICATE_MOVIE_ATOMS},
      {"no moov", with([](Knobs& k) { k.moovCount = 0; }), NO_MOVIE_ATOM_PRESENT},
      {"no mdat", with([](Knobs& k) { k.mdat = false; }), NO_MEDIA_TRACKS_IN_FILE},
      {"krmm without cver", with([](Knobs& k) { k.cver = 0; }), READ_CONTENT_VERSION_FAILED},
      {"cver 2.x", with([](Knobs& k) { k.cver = 0x0201; }), FILE_VERSION_NOT_SUPPORTED},
      {"dref flags 0", with([](Knobs& k) { k.drefFlags = 0; }), MEDIA_DATA_NOT_SELF_CONTAINED},
      {"short vinf", with([](Knobs& k) {
         // A one-byte vinf body is too short to read. krmm is turned off because maker content
         // checks track user data first, which changes the code, as the case after this one shows.
         k.vinfBody = 1;
         k.krmm = false;
       }),
       READ_VIDEO_INFORMATION_ATOM_FAILED},
      // Maker content checks each track's user data first.
      {"short vinf in maker content", with([](Knobs& k) { k.vinfBody = 1; }), READ_USER_DATA_ATOM_FAILED},
      {"samples per chunk 0", with([](Knobs& k) { k.samplesPerChunk = 0; }), READ_SAMPLE_TO_CHUNK_ATOM_FAILED},
      {"media timescale 0", with([](Knobs& k) { k.mdhdTimescale = 0; }), READ_MEDIA_HEADER_ATOM_FAILED},
      {"movie timescale 0", with([](Knobs& k) { k.mvhdTimescale = 0; }), READ_MOVIE_HEADER_ATOM_FAILED},
      {"two mvhd", with([](Knobs& k) { k.secondMvhd = true; }), DUPLICATE_MOVIE_HEADERS},
      {"no mvhd", with([](Knobs& k) { k.noMvhd = true; }), NO_MOVIE_HEADER_ATOM_PRESENT},
      {"stts count beyond the atom", with([](Knobs& k) { k.sttsCount = 0x20000000; }),
       READ_TIME_TO_SAMPLE_ATOM_FAILED},
      {"decoder info longer than its container", with([](Knobs& k) { k.dsiLengthBoost = 40; }),
       READ_DECODER_SPECIFIC_INFO_FAILED},
      {"krmi of a hint track", with([](Knobs& k) { k.krmiAudioKind = FourCC("hint"); }),
       READ_TRACK_INFO_ATOM_FAILED},
  };
  // Every case must still give an object: a parse failure is reported through `ok()` and
  // `error()`, never as null.
  for (const auto& c : cases) {
    Opened o(c.file);
    ASSERT_NE(o.mp4, nullptr) << c.name;
    EXPECT_FALSE(o.mp4->ok()) << c.name;
    EXPECT_EQ(o.mp4->error(), c.code) << c.name << ": " << MP4FileErrorName(o.mp4->error());
  }
}

// The trailing free atom is 16 bytes and ends exactly at the end of the file, so it is accepted.
// Declaring 100 bytes instead gives READ_FAILED above.
TEST(Mp4FileTest, AtomReachingExactlyTheEndIsAccepted) {
  Knobs k;
  k.trailer = Atom("free", Bytes().zeros(8));
  Opened o(fixture::Build(k));
  EXPECT_TRUE(o.mp4->ok()) << MP4FileErrorName(o.mp4->error());
}

// A path that cannot be opened gives null instead of an object carrying an error code.
TEST(Mp4FileTest, MissingFileGivesNull) {
  SharedWideString* p = SharedWideString::Create(u"/nonexistent/dir/none.mp4");
  EXPECT_EQ(Mp4File::OpenFile(p), nullptr);
  p->Release();
}

// A version-1 movie header holds a 64-bit duration. 0x100000005 is kept whole in the parsed
// header, while `GetDuration`, which returns 32 bits, gives 0xFFFFFFFF.
TEST(Mp4FileTest, VersionOneMovieHeaderReadsWideDuration) {
  Knobs k;
  k.mvhdVersion1 = true;
  Opened o(fixture::Build(k));
  ASSERT_TRUE(o.mp4->ok()) << MP4FileErrorName(o.mp4->error());
  EXPECT_EQ(o.mp4->movie()->mvhd->duration, 0x100000005ull);
  EXPECT_EQ(o.mp4->GetDuration(), 0xFFFFFFFFu);
  EXPECT_EQ(o.mp4->GetMovieTimescale(), 1000);
}

// A two-byte vinf body gives the frame rate and I-frame interval as whole numbers: 15 and 10 here,
// against 29.97 from the default body.
TEST(Mp4FileTest, ShortVinfHoldsWholeFrames) {
  Knobs k;
  k.vinfBody = 2;
  k.vinfBytes[0] = 15;
  k.vinfBytes[1] = 10;
  Opened o(fixture::Build(k));
  ASSERT_TRUE(o.mp4->ok());
  EXPECT_FLOAT_EQ(o.mp4->GetTrackFrameRate(kVideo), 15.0f);
  EXPECT_EQ(o.mp4->GetTrackIFrameInterval(kVideo), 10);
}

// `SampleByte(track, sample, offset)` gives the byte the fixture stored. Checking the first and
// last byte of each sample shows that both the sample's offset and its size were found.
TEST(SampleAccess, ReadsEverySampleWithItsTime) {
  Opened o(fixture::Build());
  Mp4File& f = *o.mp4;
  ASSERT_TRUE(f.ok());
  std::vector<uint8_t> buf(256);
  for (uint32_t i = 0; i < fixture::kVideoSamples; ++i) {
    ASSERT_EQ(f.ReadSample(kVideo, buf.data(), 256, nullptr), int32_t(fixture::VideoSize(i)));
    EXPECT_EQ(buf[0], fixture::SampleByte(2, i, 0));
    EXPECT_EQ(buf[fixture::VideoSize(i) - 1], fixture::SampleByte(2, i, fixture::VideoSize(i) - 1));
    EXPECT_EQ(f.GetLastSampleTime(kVideo), i * fixture::kVideoDelta);
  }
  // Once past the last video sample, a read returns 0 instead of a size.
  EXPECT_EQ(f.ReadSample(kVideo, buf.data(), 256, nullptr), 0);
  // AAC is delivered as stored.
  for (uint32_t i = 0; i < fixture::kAudioSamples; ++i) {
    ASSERT_EQ(f.ReadSample(kAudio, buf.data(), 256, nullptr), int32_t(fixture::AudioSize(i)));
    EXPECT_EQ(buf[3], fixture::SampleByte(1, i, 3));
  }
}

// A buffer too small for the sample returns the size negated and does not advance, so a retry with
// room reads the same sample.
TEST(SampleAccess, TooSmallBufferKeepsTheSample) {
  Opened o(fixture::Build());
  Mp4SampleTable* t = o.mp4->movie()->FindTrack(kVideo)->SampleTable();
  std::vector<uint8_t> buf(256);
  ASSERT_EQ(t->ReadNextSample(buf.data(), 10, nullptr), -int32_t(fixture::VideoSize(0)));
  ASSERT_EQ(t->ReadNextSample(buf.data(), 256, nullptr), int32_t(fixture::VideoSize(0)));
  ASSERT_EQ(t->ReadNextSample(buf.data(), 10, nullptr), -int32_t(fixture::VideoSize(1)));
  ASSERT_EQ(t->ReadNextSample(buf.data(), 256, nullptr), int32_t(fixture::VideoSize(1)));
  // After samples 0 and 1, `currentTime` is the start time of sample 1, that is, one video delta.
  EXPECT_EQ(t->currentTime, fixture::kVideoDelta);
}

TEST(SampleAccess, PeekAndReadRunsAcrossBuffers) {
  Opened o(fixture::Build());
  Mp4File& f = *o.mp4;
  SampleRequest r;
  uint32_t n = 4;
  // Peeking fills the slots with sizes and times without any buffer and without moving the read
  // position, so the read below starts again from sample 0.
  ASSERT_EQ(f.PeekSamples(kAudio, &n, &r), 0);
  ASSERT_EQ(n, 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.slots[i].size, fixture::AudioSize(i));
    EXPECT_EQ(r.slots[i].timeStamp, i * fixture::kAudioDelta);
  }
  // Two buffers exactly filled by the four samples (10+11+12+13 bytes).
  std::vector<uint8_t> a(20), b(26);
  r = SampleRequest{};
  r.bufferCount = 2;
  r.buffers[0] = {20, a.data()};
  r.buffers[1] = {26, b.data()};
  n = 4;
  ASSERT_EQ(f.ReadSamples(kAudio, &n, &r), 0);
  EXPECT_EQ(n, 4u);
  // Samples run across buffer boundaries. Sample 0 takes a[0..9], and sample 1 starts at a[10]
  // with its last byte in b[0]. Samples 2 and 3 then fill b[1..25], so b[25] is the last of sample
  // 3's 13 bytes.
  EXPECT_EQ(a[10], fixture::SampleByte(1, 1, 0));
  EXPECT_EQ(b[25], fixture::SampleByte(1, 3, 12));
  EXPECT_EQ(f.GetLastSampleTime(kAudio), 3 * fixture::kAudioDelta);
  // Too little room: 59 and the position stays.
  std::vector<uint8_t> c(5);
  r = SampleRequest{};
  r.bufferCount = 1;
  r.buffers[0] = {5, c.data()};
  n = 2;
  // Sample 4 is 14 bytes, which does not fit the 5-byte buffer.
  EXPECT_EQ(f.ReadSamples(kAudio, &n, &r), INSUFFICIENT_BUFFER_SIZE);
  std::vector<uint8_t> d(64);
  r.buffers[0] = {64, d.data()};
  n = 10;
  // Only samples 4 and 5 remain, so asking for 10 gives END_OF_TRACK, with `n` lowered to 2 and
  // both samples read. d[0] holding sample 4 shows the failed read left the position where it was.
  EXPECT_EQ(f.ReadSamples(kAudio, &n, &r), END_OF_TRACK);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(d[0], fixture::SampleByte(1, 4, 0));
  n = 1;
  EXPECT_EQ(f.ReadSamples(kAudio, &n, &r), END_OF_TRACK);
  EXPECT_EQ(n, 0u);
  // An unknown track gives -1, not one of the named codes.
  EXPECT_EQ(f.PeekSamples(99, &n, &r), -1);
}

// Peeked and read samples carry their durations as the time table gives
// them, the last one's to the track's end, and their times follow from
// them: a long sample is a jump in the times, a short one an overlap. The
// file source ends its groups on them.
TEST(SampleAccess, SamplesCarryTheirDurations) {
  using Edit = Knobs::Edit;
  const struct {
    const char* name;
    // Empty means every sample lasts the fixture's steady audio delta, as the `delta` lambda below
    // applies.
    std::vector<uint32_t> deltas;  // of the six samples
    std::vector<Edit> edits;
    uint32_t first;  // the first sample read
  } cases[] = {
      {"steady", {}, {}, 0},
      {"a jump after the third", {1024, 1024, 1024 + 4000, 1024, 1024, 1024}, {}, 0},
      {"a short sample, a long last", {1024, 512, 1024, 1024, 1024, 3000}, {}, 0},
      {"a jump after the first heard", {1024, 1024 + 800, 1024, 1024, 1024, 1024}, {{500, 1024}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Knobs k;
    k.audioDeltas = c.deltas;
    k.audioEdits = c.edits;
    Opened o(fixture::Build(k));
    ASSERT_TRUE(o.mp4->ok());
    Mp4File& f = *o.mp4;
    auto delta = [&](uint32_t i) { return c.deltas.empty() ? fixture::kAudioDelta : c.deltas[i]; };
    SampleRequest peek;
    uint32_t n = 10;
    // Asking for 10 samples reaches the track's end, so this gives END_OF_TRACK with `n` set to
    // the samples left from `first`. That is 6, or 5 when the edit passes over sample 0.
    ASSERT_EQ(f.PeekSamples(kAudio, &n, &peek), END_OF_TRACK);
    ASSERT_EQ(n, fixture::kAudioSamples - c.first);
    std::vector<uint8_t> data(256);
    SampleRequest read;
    read.bufferCount = 1;
    read.buffers[0] = {256, data.data()};
    uint32_t got = n;
    ASSERT_EQ(f.ReadSamples(kAudio, &got, &read), END_OF_TRACK);
    ASSERT_EQ(got, n);
    // Times count from 0 at the first sample heard. In the last case, the edit at media time 1024
    // passes over sample 0, so sample 1 (lasting 1824 units) is stamped 0 and sample 2 is stamped
    // 1824.
    uint32_t at = 0;
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t i = c.first + j;
      EXPECT_EQ(peek.slots[j].duration, delta(i)) << "sample " << i;
      EXPECT_EQ(read.slots[j].duration, delta(i)) << "sample " << i;
      EXPECT_EQ(peek.slots[j].timeStamp, at) << "sample " << i;
      EXPECT_EQ(read.slots[j].timeStamp, at) << "sample " << i;
      at += delta(i);
    }
  }
}

// The audio track's edits place its samples: empty edits ahead (movie
// units, 1000 or 600 a second here) delay it in its own units (8000 a
// second: an empty edit of 2000 ms was read as 2000 media units, 250 ms), and
// the media time of the first edit after them is where its sound is heard
// from: the samples that end at or before it are passed over, the one that
// holds it is heard at the track's start. The start holds for a reset (a
// repeat), and a seek counts from it. Samples are 1024 units; there are 6.
TEST(SampleAccess, EditsPlaceTheTrack) {
  using Edit = Knobs::Edit;
  // The media time that marks an edit as empty.
  constexpr uint32_t kEmpty = 0xFFFFFFFF;
  const struct {
    const char* name;
    std::vector<Edit> edits;
    uint32_t movieTimescale;
    bool version1, mvhdLast;
    uint32_t first, firstUnits;  // the first sample heard and its time
    // Seek times count from the track's start. In "2 s lead-in", 2000 ms of empty edit is 16000
    // audio units, and 2300 ms lies 300 ms (2400 units) into the sound, which falls within sample
    // 2 (2048–3072).
    uint32_t seekMs, seekSample;  // a seek of the track alone: where it reads on
  } cases[] = {
      {"no edit", {}, 1000, false, false, 0, 0, 300, 2},
      {"media from 0", {{900, 0}}, 1000, false, false, 0, 0, 300, 2},
      {"2 s lead-in", {{2000, kEmpty}, {750, 0}}, 1000, false, false, 0, 16000, 2300, 2},
      {"1 s lead-in at 600 a second", {{600, kEmpty}}, 600, false, false, 0, 8000, 1300, 2},
      {"two empty edits", {{250, kEmpty}, {250, kEmpty}, {750, 0}}, 1000, false, false, 0, 4000, 800, 2},
      {"lead-in of a 64-bit list", {{1000, kEmpty}}, 1000, true, false, 0, 8000, 1300, 2},
      {"lead-in, movie header last", {{2000, kEmpty}}, 1000, false, true, 0, 16000, 2300, 2},
      {"priming of one sample", {{640, 1024}}, 1000, false, false, 1, 0, 300, 3},
      {"delay inside the third sample", {{500, 2112}}, 1000, false, false, 2, 0, 300, 4},
      {"lead-in then priming", {{1000, kEmpty}, {640, 1024}}, 1000, false, false, 1, 8000, 1300, 3},
      {"64-bit priming", {{640, 1024}}, 1000, true, false, 1, 0, 300, 3},
      {"media time past the media", {{100, 7000}}, 1000, false, false, 0, 0, 300, 2},
      {"a dwell is not followed", {{640, 1024, 0}}, 1000, false, false, 0, 0, 300, 2},
  };
  // More worked cases. For "delay inside the third sample", media time 2112 falls in sample 2
  // (2048–3072), so sample 2 is heard first at time 0, and a 300 ms seek lands two samples later,
  // on sample 4. For "media time past the media", 7000 is beyond the 6144 units of audio, so it
  // moves nothing. An edit given a third value of 0 leaves the start at sample 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Knobs k;
    k.audioEdits = c.edits;
    k.mvhdTimescale = c.movieTimescale;
    k.audioEditsVersion1 = c.version1;
    k.mvhdLast = c.mvhdLast;
    Opened o(fixture::Build(k));
    ASSERT_TRUE(o.mp4->ok());
    Mp4File& f = *o.mp4;
    std::vector<uint8_t> buf(64);
    auto next = [&](uint32_t sample) {
      ASSERT_EQ(f.ReadSample(kAudio, buf.data(), 64, nullptr), int32_t(fixture::AudioSize(sample)));
      EXPECT_EQ(buf[0], fixture::SampleByte(1, sample, 0));
    };
    next(c.first);
    EXPECT_EQ(f.GetLastSampleTime(kAudio), c.firstUnits);
    next(c.first + 1);
    EXPECT_EQ(f.GetLastSampleTime(kAudio), c.firstUnits + fixture::kAudioDelta);
    // The grouped read agrees.
    f.ResetTrack(kAudio);
    SampleRequest r;
    std::vector<uint8_t> group(256);
    r.bufferCount = 1;
    r.buffers[0] = {256, group.data()};
    uint32_t n = 2;
    ASSERT_EQ(f.ReadSamples(kAudio, &n, &r), EVERYTHING_FINE);
    EXPECT_EQ(r.slots[0].size, fixture::AudioSize(c.first));
    EXPECT_EQ(r.slots[0].timeStamp, c.firstUnits);
    EXPECT_EQ(r.slots[1].timeStamp, c.firstUnits + fixture::kAudioDelta);
    const uint32_t audioOnly[1] = {kAudio};
    f.SeekTracks(c.seekMs, 1, audioOnly);
    next(c.seekSample);
    // With the 2 s lead-in, a seek that reaches sample 2 stamps it 16000 + 2 × 1024 = 18048.
    EXPECT_EQ(f.GetLastSampleTime(kAudio), c.firstUnits + (c.seekSample - c.first) * fixture::kAudioDelta);
    // Resets every track and must give the same first heard sample as the per-track reset.
    f.ResetTracks();
    next(c.first);
    // A seek to the start, or before it, reads from the first heard.
    f.SeekTracks(0, 1, audioOnly);
    next(c.first);
  }
}

TEST(SampleAccess, SeekGoesToTheSyncSampleAtOrBefore) {
  Opened o(fixture::Build());
  Mp4File& f = *o.mp4;
  const uint32_t ids[2] = {kAudio, kVideo};
  // Video sync samples are 0 and 3 (times 0 and 600 ms); the sound goes on
  // from its first sample at or after the time asked for (128 ms each), not
  // from the pictures' sync point: -1 where none is left.
  const struct {
    uint32_t startMs, expected;
    int64_t audioUnits;
  } cases[] = {{100, 0, 1024}, {128, 0, 1024}, {599, 0, 5120}, {600, 600, 5120}, {900, 600, -1}, {5000, 600, -1}};
  std::vector<uint8_t> buf(256);
  for (auto c : cases) {
    // With both tracks, the returned time is the video sync sample's time in ms: 0 before 600, and
    // 600 from then on.
    EXPECT_EQ(f.SeekTracks(c.startMs, 2, ids), c.expected) << c.startMs;
    ASSERT_GT(f.ReadSample(kVideo, buf.data(), 256, nullptr), 0);
    EXPECT_EQ(f.GetLastSampleTime(kVideo), c.expected);
    const int32_t got = f.ReadSample(kAudio, buf.data(), 256, nullptr);
    EXPECT_EQ(got > 0 ? int64_t(f.GetLastSampleTime(kAudio)) : -1, c.audioUnits) << c.startMs;
  }
  // Audio alone stops at its sample at or before the time.
  const uint32_t audioOnly[1] = {kAudio};
  // 300 ms is 2400 units. The audio sample at or before it starts at 2048, which the seek returns
  // as 2048 × 1000 / 8000 = 256 ms.
  const uint32_t ms = f.SeekTracks(300, 1, audioOnly);
  EXPECT_EQ(ms, 2048u * 1000 / 8000);
  // The reset also sends the video track, untouched by the audio-only seek, back to its first
  // sample.
  f.ResetTracks();
  ASSERT_GT(f.ReadSample(kVideo, buf.data(), 256, nullptr), 0);
  EXPECT_EQ(f.GetLastSampleTime(kVideo), 0u);
}

// Video samples last 200 units, so time 400 is sample 2 and 999 is still sample 4. At exactly the
// video's end (1000) the lookup gives 5, one past the last sample, while the same lookup on audio
// at its end (6144) gives -1.
TEST(SampleTableTest, TimeToSampleEdges) {
  Opened o(fixture::Build());
  Mp4SampleTable* v = o.mp4->movie()->FindTrack(kVideo)->SampleTable();
  Mp4SampleTable* a = o.mp4->movie()->FindTrack(kAudio)->SampleTable();
  EXPECT_EQ(v->SampleAtTime(400), 2);
  EXPECT_EQ(v->SampleAtTime(999), 4);
  EXPECT_EQ(v->SampleAtTime(1000), 5);  // video: one past the last
  EXPECT_EQ(a->SampleAtTime(6 * 1024), -1);
  EXPECT_EQ(v->SampleTime(5), 1000);
  EXPECT_EQ(v->SampleTime(6), -1);
  // Seeking far past the end clamps to the end of the audio, 6 × 1024 units, with the position one
  // past the last sample.
  EXPECT_EQ(a->Seek(100000, false), 6u * 1024);
  EXPECT_EQ(a->position, 6u);
}

// For each frame type 0–8, only its count of leading stored bits is set. The output buffer is
// exactly the IF2 frame size. The set bits that come out must equal those stored plus the set bits
// of the frame type, which sits in the low nibble of the first byte.
TEST(AmrIf2, KeepsEverySpeechBitInsideTheFrame) {
  const uint32_t bits[9] = {95, 103, 118, 134, 148, 159, 204, 244, 39};
  for (uint8_t ft = 0; ft < 9; ++ft) {
    const uint32_t n = AmrIf2Converter::StoredBytes(ft);
    std::vector<uint8_t> stored(n, 0);
    for (uint32_t i = 0; i < bits[ft]; ++i) stored[i / 8] |= uint8_t(0x80 >> (i % 8));
    // Exactly the frame's size: ASan reports any write past it.
    std::vector<uint8_t> out(AmrIf2Converter::If2Bytes(ft));
    ASSERT_EQ(AmrIf2Converter::Convert(stored.data(), n, ft, out.data(), uint32_t(out.size())), out.size());
    uint32_t set = 0;
    for (uint8_t byte : out) set += uint32_t(__builtin_popcount(byte));
    EXPECT_EQ(set, bits[ft] + uint32_t(__builtin_popcount(ft))) << int(ft);
    EXPECT_EQ(out[0] & 0x0F, ft);
  }
}

TEST(AmrIf2, LayoutAndSizes) {
  std::vector<uint8_t> stored(31);
  for (size_t i = 0; i < stored.size(); ++i) stored[i] = uint8_t(0x12 + i * 5);
  std::vector<uint8_t> out(31);
  ASSERT_EQ(AmrIf2Converter::Convert(stored.data(), 31, 7, out.data(), 31), 31u);
  // 0x12 reversed is 0x48: its low nibble 8 goes to the high nibble.
  EXPECT_EQ(out[0], 0x87);
  // The high nibble of the reversed 0x48, which is 4, lands in the low nibble of the next output
  // byte.
  EXPECT_EQ(out[1] & 0x0F, 0x4);
  std::vector<uint8_t> sid(6);
  // Frame type 8 converts 5 stored bytes into a 6-byte frame.
  EXPECT_EQ(AmrIf2Converter::Convert(stored.data(), 5, 8, sid.data(), 6), 6u);
  // Frame type 12 is outside the converted range and gives 0 bytes.
  EXPECT_EQ(AmrIf2Converter::Convert(stored.data(), 31, 12, out.data(), 31), 0u);
  // An output one byte short of the 31-byte frame gives 0 instead of a partial frame.
  EXPECT_EQ(AmrIf2Converter::Convert(stored.data(), 31, 7, out.data(), 30), 0u);
}

namespace {

// The valid file with bytes overwritten at an offset from the first atom of
// that type (offset 0 is the type itself, -4 its size, 4 the byte after it).
Bytes Patched(const char* type, long offset, std::vector<uint8_t> bytes) {
  // Matches the type anywhere in the file's bytes, so the first match is whichever four bytes come
  // first, inside a payload or not.
  Bytes file = fixture::Build();
  for (size_t i = 0; i + 4 <= file.b.size(); ++i)
    if (std::memcmp(&file.b[i], type, 4) == 0) {
      std::copy(bytes.begin(), bytes.end(), file.b.begin() + long(i) + offset);
      return file;
    }
  // When the type is absent, the test is marked failed and the file comes back unchanged, so the
  // case then fails on its expected code too.
  ADD_FAILURE() << "no " << type;
  return file;
}

}  // namespace

// Failures inside the movie, from one patched field of a valid file.
TEST(Mp4FileTest, MovieFailuresGiveTheirCodes) {
  // A count of 0x7FFFFFFF entries, far more than any table atom in the fixture holds.
  const std::vector<uint8_t> big = {0x7F, 0xFF, 0xFF, 0xFF};
  const struct {
    const char* name;
    Bytes file;
    int32_t code;
  } cases[] = {
      {"track without tkhd", Patched("tkhd", 3, {'X'}), NO_TRACK_HEADER_ATOM_PRESENT},
      {"dinf without dref", Patched("dref", 3, {'X'}), READ_DATA_INFORMATION_ATOM_FAILED},
      {"dref without entries", Patched("dref", 8, {0, 0, 0, 0}), READ_DATA_REFERENCE_ATOM_FAILED},
      {"media without handler", Patched("hdlr", 3, {'X'}), READ_MEDIA_ATOM_FAILED},
      {"media information without sample table", Patched("stbl", 3, {'X'}), READ_MEDIA_INFORMATION_ATOM_FAILED},
      {"sample table without chunk offsets", Patched("stco", 3, {'X'}), READ_SAMPLE_TABLE_ATOM_FAILED},
      {"sample description without entries", Patched("stsd", 8, {0, 0, 0, 0}), READ_SAMPLE_DESCRIPTION_ATOM_FAILED},
      {"sample sizes beyond the atom", Patched("stsz", 12, big), READ_SAMPLE_SIZE_ATOM_FAILED},
      {"chunk offsets beyond the atom", Patched("stco", 8, big), READ_CHUNK_OFFSET_ATOM_FAILED},
      {"sync samples beyond the atom", Patched("stss", 8, big), READ_SYNC_SAMPLE_ATOM_FAILED},
      {"sample-to-chunk beyond the atom", Patched("stsc", 8, big), READ_SAMPLE_TO_CHUNK_ATOM_FAILED},
      {"esds without ES descriptor", Patched("esds", 8, {0x05}), READ_ESD_ATOM_FAILED},
      {"track larger than the movie", Patched("trak", -4, big), READ_FAILED},
      {"iods twice", [] {
         // Built from knobs because a second iods is an added atom, not one patched field;
         // patching `type` offset 3 elsewhere only renames an atom so it is no longer found.
         Knobs k;
         k.secondIods = true;
         return fixture::Build(k);
       }(),
       DUPLICATE_OBJECT_DESCRIPTORS},
  };
  // As with open failures, each patched file must still give an object carrying its code.
  for (const auto& c : cases) {
    Opened o(c.file);
    ASSERT_NE(o.mp4, nullptr) << c.name;
    EXPECT_FALSE(o.mp4->ok()) << c.name;
    EXPECT_EQ(o.mp4->error(), c.code) << c.name << ": " << MP4FileErrorName(o.mp4->error());
  }
}
