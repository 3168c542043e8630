// The version-2 reader on files made by the tests' generator from ffmpeg's
// MPEG-4 video and our AMR encoder's frames.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "amr_fixture.h"
#include "platform/os.h"
#include "reader/mp4_error.h"
#include "v2reader/mpeg4_file_v2_reader.h"

using namespace v2reader;
using convert_testing::ReadFile;
using Bytes = std::vector<uint8_t>;

namespace {

// One directory per process, made on the first call; a static object's destructor removes it when
// the program exits.
std::string Scratch(const std::string& name) {
  static const std::string dir = [] {
    std::string d = "/tmp/v2reader_test_" + std::to_string(getpid());
    std::system(("mkdir -p " + d).c_str());
    return d;
  }();
  static const struct Cleanup {
    ~Cleanup() { std::system(("rm -rf '" + dir + "'").c_str()); }
  } cleanup;
  return dir + "/" + name;
}

// ASSERT in a helper returns from the helper only, so the calling test records the failure but
// carries on.
void Sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// The shared inputs: 30 frames of 176x144 video at 15 fps (I-frame every 10)
// and 40 AMR frames.
class V2 : public testing::Test {
 protected:
  // Runs once for the whole suite; every test builds its files from these two inputs.
  static void SetUpTestSuite() {
    video_ = Scratch("clip.m4v");
    amr_ = Scratch("clip.amr");
    // -bf 0 and -g 10 give frames in display order with a sync frame every tenth, which the seek
    // test relies on.
    Sh("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -frames:v 30 -c:v mpeg4 -threads 1 "
       "-bf 0 -g 10 -f m4v '" + video_ + "'");
    ASSERT_TRUE(convert_testing::WriteFile(amr_, convert_testing::MakeAmr(40, 7)));
  }

  // EXPECT, not ASSERT, because the function returns a value; a failed generation then shows as a
  // failed open.
  static std::string Make(const std::string& name, const std::string& options) {
    std::string out = Scratch(name);
    std::string cmd = "python3 '" SUITE_SOURCE_DIR "/convert/testing/make_v2.py' '" + out + "' " + options;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return out;
  }
  static std::string Both() { return "--video '" + video_ + "' --amr '" + amr_ + "'"; }

  // The reader takes UTF-16 names, so the UTF-8 path is converted.
  static std::unique_ptr<CMpeg4FileV2Reader> Open(const std::string& path) {
    return CMpeg4FileV2Reader::Open(platform::utf8ToUtf16(path));
  }

  // Inline static members, filled once in SetUpTestSuite and shared by every test.
  static inline std::string video_, amr_;
};

// The elementary stream cut at its VOP start codes, as the generator does.
std::vector<Bytes> VideoSamples(const Bytes& es) {
  // The bound i + 3 < size keeps es[i + 3] in range.
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB6) starts.push_back(i);
  std::vector<Bytes> out;
  for (size_t k = 0; k < starts.size(); ++k)
    out.emplace_back(es.begin() + (k ? starts[k] : 0), k + 1 < starts.size() ? es.begin() + starts[k + 1] : es.end());
  return out;
}

// Each fault gives a file the parse must reject; Open still returns a reader, whose ok() and
// error() carry the failure.
TEST_F(V2, ParseFailuresCarryTheReadersCodes) {
  struct Case {
    const char* fault;
    int32_t code;
  } cases[] = {
      {"ftyp-first", reader::READ_UNKNOWN_ATOM},
      {"mdat-last", reader::READ_MEDIA_DATA_ATOM_FAILED},
      {"two-moov", reader::DUPLICATE_MOVIE_ATOMS},
      {"no-iods-mvhd", reader::NO_OBJECT_DESCRIPTOR_ATOM_PRESENT},
  };
  for (const Case& c : cases) {
    auto r = Open(Make(std::string(c.fault) + ".mp4", Both() + " --fault " + c.fault));
    ASSERT_TRUE(r) << c.fault;
    EXPECT_FALSE(r->ok()) << c.fault;
    EXPECT_EQ(r->error(), c.code) << c.fault;
  }
  // Only a file that cannot be opened gives null.
  EXPECT_FALSE(CMpeg4FileV2Reader::Open(u"/nonexistent/file.mp4")) << "a file that cannot be opened gives no reader";
}

TEST_F(V2, ReadsTextsTracksAndEverySampleBack) {
  auto r = Open(Make("both.mp4", Both()));
  ASSERT_TRUE(r && r->ok()) << (r ? r->error() : -2);
  EXPECT_TRUE(r->HasClipTexts());
  const char16_t* texts[] = {u"Content V2.0", u"A version two clip", u"An author", u"(c) Kestrune", u"A description", u"G"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r->ClipText(i), texts[i]) << i;
  EXPECT_EQ(r->FileType(), 3);
  EXPECT_EQ(r->Scalability(), 0);
  // Both the movie and the tracks use 1000 ticks a second, so the stamps below read as
  // milliseconds.
  EXPECT_EQ(r->PresentationTimeScale(), 1000u);

  Bytes es = ReadFile(video_);
  std::vector<Bytes> samples = VideoSamples(es);
  ASSERT_EQ(samples.size(), 30u);
  // The VOL header is everything in front of the first VOP.
  const Bytes* vol = r->VolHeader(0);
  ASSERT_TRUE(vol);
  ASSERT_GT(vol->size(), 10u);
  EXPECT_TRUE(std::equal(vol->begin(), vol->end(), es.begin())) << "the VOL is the stream's head";
  EXPECT_EQ(r->VolHeader(1), nullptr);

  size_t biggest = 0;
  for (auto& s : samples) biggest = std::max(biggest, s.size());
  // The reported buffer size equals the largest sample, so a buffer of that size reads every one.
  EXPECT_EQ(r->VideoBufferSize(0), biggest);
  EXPECT_EQ(r->VideoTimeScale(0), 1000u);
  EXPECT_EQ(r->VideoTimeScale(1), 0xFFFFFFFFu);
  // 67 ticks a sample at 1000 a second is about 1/15 s, so 30 samples last 2010.
  EXPECT_EQ(r->VideoDuration(0), 30u * 67);
  EXPECT_EQ(r->CurrentVideoSampleNumber(), 0u);
  EXPECT_EQ(r->CurrentVideoTimestamp(), 0xFFFFFFFFu) << "nothing returned yet";

  Bytes buf(biggest);
  for (size_t i = 0; i < samples.size(); ++i) {
    int32_t got = r->NextVideoSample(buf.data(), int32_t(buf.size()));
    ASSERT_EQ(got, int32_t(samples[i].size())) << i;
    EXPECT_TRUE(std::equal(samples[i].begin(), samples[i].end(), buf.begin())) << i;
    // The stamp is that of the sample just read: i times 67.
    EXPECT_EQ(r->CurrentVideoTimestamp(), 67u * i) << i;
    // The sample number counts samples read, so it is one ahead of i.
    EXPECT_EQ(r->CurrentVideoSampleNumber(), i + 1);
    uint8_t flags = 9, layer = 9;
    ASSERT_TRUE(r->CurrentVideoHintRecord(&flags, &layer));
    EXPECT_EQ(layer, 0);
  }
  // The hint records end with the 30th sample.
  EXPECT_EQ(r->NextVideoSample(buf.data(), int32_t(buf.size())), 0);

  // Audio: the storage-format frames, 20 ms apart.
  Bytes amr = ReadFile(amr_);
  size_t pos = 6;
  for (uint32_t i = 0; i < 40; ++i) {
    int32_t got = r->NextAudioSample(0, buf.data(), int32_t(buf.size()));
    ASSERT_EQ(got, 32) << i;
    // Each sample equals the AMR file's next 32 bytes, starting at offset 6, so frames come back
    // whole and in order.
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + got, amr.begin() + long(pos))) << i;
    pos += size_t(got);
    EXPECT_EQ(r->CurrentAudioTimestamp(0), 20u * i);
  }
  EXPECT_EQ(r->NextAudioSample(0, buf.data(), int32_t(buf.size())), 0);
  EXPECT_EQ(r->AudioBufferSize(0), 32u);
  // 40 frames of 32 bytes, counted in bits: 10240.
  EXPECT_EQ(r->AudioBitrate(0), 40u * 32 * 8);
  EXPECT_EQ(r->NextAudioSample(1, buf.data(), int32_t(buf.size())), 0);
  EXPECT_TRUE(r->HasVideoHintTrack(0));
  EXPECT_TRUE(r->HasAudioHintTrack(0));
  EXPECT_FALSE(r->HasVideoHintTrack(1));
  EXPECT_EQ(r->VideoSampleCount(0), 30u);
  EXPECT_EQ(r->VideoSampleCount(1), 0u);
  EXPECT_EQ(r->AudioSampleCount(0), 40u);
  EXPECT_EQ(r->VideoTimedSampleCount(0), 30u);
  EXPECT_EQ(r->VideoTimedSampleCount(1), 0u);
  EXPECT_EQ(r->AudioTimedSampleCount(0), 40u);
  EXPECT_EQ(r->AudioObjectType(0), 0xD0);
  ASSERT_TRUE(r->AudioDecoderConfig(0));
  // An empty configuration for a track that exists, unlike the null for track 1.
  EXPECT_TRUE(r->AudioDecoderConfig(0)->empty());
  EXPECT_EQ(r->AudioDecoderConfig(1), nullptr);

  r->ResetPlayback();
  // After the reset the first sample comes back again.
  EXPECT_EQ(r->NextVideoSample(buf.data(), int32_t(buf.size())), int32_t(samples[0].size()));
}

// A time-to-sample table that covers three samples: the reader says how
// far it reaches beside the sample count, for the track it lies in only,
// and the samples past it carry the third one's end (what a caller that
// did not ask would have stamped them with).
TEST_F(V2, ATimeTableThatStopsShortSaysHowFarItReaches) {
  const struct {
    const char* fault;
    uint32_t video, audio;
  } cases[] = {{"stts-short", 3, 40}, {"sound-stts-short", 30, 3}};
  // Only the faulty track's timed count drops to 3; both size tables keep their full counts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    auto r = Open(Make(std::string(c.fault) + ".mp4", Both() + " --fault " + c.fault));
    ASSERT_TRUE(r && r->ok());
    EXPECT_EQ(r->VideoSampleCount(0), 30u);
    EXPECT_EQ(r->AudioSampleCount(0), 40u);
    EXPECT_EQ(r->VideoTimedSampleCount(0), c.video);
    EXPECT_EQ(r->AudioTimedSampleCount(0), c.audio);
  }
  auto r = Open(Make("stts-short.mp4", Both() + " --fault stts-short --no-video-hint"));
  ASSERT_TRUE(r && r->ok());
  Bytes buf(1 << 16);
  std::vector<uint32_t> stamps;
  // NextLayeredVideoSample reads the layer without hint records.
  while (r->NextLayeredVideoSample(0, buf.data(), int32_t(buf.size())) > 0)
    stamps.push_back(r->CurrentLayeredVideoTimestamp(0));
  ASSERT_EQ(stamps.size(), 30u);
  EXPECT_EQ(stamps[2], 2u * 67);  // 67 ms a picture at 15/s
  EXPECT_EQ(stamps[3], 3u * 67);
  // Samples 4 to 29 add no duration, so all keep sample 3's stamp, 201.
  EXPECT_EQ(stamps[29], stamps[3]);
}

// AAC sound: its object type, its AudioSpecificConfig (as ffprobe reads
// the ADTS stream's profile, rate and channels), its frames and its ticks
// at its own time scale.
TEST_F(V2, AacSoundGivesItsTypeConfigurationAndTicks) {
  const std::string aac = Scratch("tone.aac");
  // One second at 22050 Hz in 1024-sample AAC frames is at least 22 frames, the bound checked
  // below.
  Sh("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=22050 -ac 2 -t 1 -c:a aac -threads 1 -f adts '" +
     aac + "'");
  auto r = Open(Make("aac.mp4", "--aac '" + aac + "'"));
  ASSERT_TRUE(r && r->ok()) << (r ? r->error() : -2);
  EXPECT_EQ(r->FileType(), 1);
  EXPECT_EQ(r->AudioObjectType(0), 0x40);
  // AAC LC (2), 22.05 kHz (index 7), two channels.
  ASSERT_TRUE(r->AudioDecoderConfig(0));
  EXPECT_EQ(*r->AudioDecoderConfig(0), (Bytes{0x13, 0x90}));
  EXPECT_EQ(r->AudioTimeScale(0), 22050u);
  const uint32_t frames = r->AudioSampleCount(0);
  EXPECT_GE(frames, 22u);
  Bytes buf(8192);
  uint32_t read = 0;
  while (r->NextAudioSample(0, buf.data(), int32_t(buf.size())) > 0) {
    // Each frame moves 1024 ticks in the track's 22050 time scale.
    EXPECT_EQ(r->CurrentAudioTimestamp(0), 1024u * read);
    ++read;
  }
  // Every listed sample is read, none lost or added.
  EXPECT_EQ(read, frames);
}

TEST_F(V2, ASmallBufferGetsMinusTheSizeAndTheCursorStays) {
  auto r = Open(Make("small.mp4", Both()));
  ASSERT_TRUE(r && r->ok());
  std::vector<Bytes> samples = VideoSamples(ReadFile(video_));
  Bytes buf(samples[0].size());
  // A 10-byte buffer gets minus sample 0's size; nothing is returned, so there is no stamp yet.
  ASSERT_EQ(r->NextVideoSample(buf.data(), 10), -int32_t(samples[0].size()));
  EXPECT_EQ(r->CurrentVideoTimestamp(), 0xFFFFFFFFu);
  // The same sample comes back at full size because neither its hint record nor the cursor moved.
  ASSERT_EQ(r->NextVideoSample(buf.data(), int32_t(buf.size())), int32_t(samples[0].size()));
  EXPECT_EQ(buf, samples[0]);
  EXPECT_EQ(r->CurrentVideoTimestamp(), 0u);
  // Audio is the same: the refused read leaves frame 0 next, so two reads later the stamp is 20,
  // not 40.
  ASSERT_EQ(r->NextAudioSample(0, buf.data(), 5), -32);
  ASSERT_EQ(r->NextAudioSample(0, buf.data(), 32), 32);
  ASSERT_EQ(r->NextAudioSample(0, buf.data(), 32), 32);
  EXPECT_EQ(r->CurrentAudioTimestamp(0), 20u) << "a refused read moved no time stamp";
}

TEST_F(V2, HintRecordsGiveStartTimesLayersAndStillImages) {
  {
    auto r = Open(Make("start.mp4", Both() + " --video-start 500 --audio-start 120"));
    ASSERT_TRUE(r && r->ok());
    Bytes buf(1 << 16);
    // The first stamps are the start times, and video then adds 67 a sample.
    ASSERT_GT(r->NextVideoSample(buf.data(), int32_t(buf.size())), 0);
    EXPECT_EQ(r->CurrentVideoTimestamp(), 500u);
    ASSERT_GT(r->NextVideoSample(buf.data(), int32_t(buf.size())), 0);
    EXPECT_EQ(r->CurrentVideoTimestamp(), 567u);
    ASSERT_GT(r->NextAudioSample(0, buf.data(), int32_t(buf.size())), 0);
    EXPECT_EQ(r->CurrentAudioTimestamp(0), 120u);
  }
  {
    // Two layers from one stream, the second starting 33 later; the records alternate, so read i
    // is sample i/2 of layer i%2.
    auto r = Open(Make("layers.mp4", "--video '" + video_ + "' --layer2 '" + video_ + "' --layer2-start 33"));
    ASSERT_TRUE(r && r->ok());
    EXPECT_EQ(r->FileType(), 2);
    EXPECT_EQ(r->Scalability(), 1);
    ASSERT_TRUE(r->VolHeader(1));
    EXPECT_EQ((*r->VolHeader(1))[7], 0x21) << "the second layer's VOL has layer id 1";
    Bytes buf(1 << 16);
    for (int i = 0; i < 6; ++i) {
      ASSERT_GT(r->NextVideoSample(buf.data(), int32_t(buf.size())), 0) << i;
      uint8_t flags, layer;
      ASSERT_TRUE(r->CurrentVideoHintRecord(&flags, &layer));
      EXPECT_EQ(layer, i % 2) << i;
      EXPECT_EQ(flags, (i % 2) << 4) << i;
      // E.g. read 3 is layer 1's second sample: 33 + 67 = 100.
      EXPECT_EQ(r->CurrentVideoTimestamp(), (i % 2 ? 33u : 0u) + 67u * (i / 2)) << i;
      // The number is the current layer's own cursor.
      EXPECT_EQ(r->CurrentVideoSampleNumber(), uint32_t(i / 2 + 1)) << i;
    }
    // Layer 0 has read samples 0 to 2, so its stamp is 134.
    EXPECT_EQ(r->CurrentLayeredVideoTimestamp(0), 2u * 67);
  }
  {
    auto r = Open(Make("still.mp4", Both() + " --still"));
    ASSERT_TRUE(r && r->ok());
    EXPECT_EQ(r->FileType(), 4 | 1) << "krsi 2 turns the video file into a still-image file";
  }
  {
    // The hint tracks come first and name tracks not yet listed.
    auto r = Open(Make("hintfirst.mp4", Both() + " --fault hint-first"));
    ASSERT_TRUE(r && r->ok());
    // Such hint tracks are not listed, so NextVideoSample has no records and reads nothing.
    EXPECT_FALSE(r->HasVideoHintTrack(0));
    EXPECT_FALSE(r->HasAudioHintTrack(0));
    Bytes buf(1 << 16);
    EXPECT_EQ(r->NextVideoSample(buf.data(), int32_t(buf.size())), 0);
    EXPECT_EQ(r->CurrentVideoTimestamp(), 0xFFFFFFFFu);
    EXPECT_GT(r->NextLayeredVideoSample(0, buf.data(), int32_t(buf.size())), 0) << "the layer is read directly";
  }
}

TEST_F(V2, ClipTextsFromSkipOrNone) {
  auto skip = Open(Make("skip.mp4", Both() + " --skip-krmm --title 'Skip title'"));
  ASSERT_TRUE(skip && skip->ok());
  EXPECT_EQ(skip->ClipText(1), u"Skip title");
  auto none = Open(Make("none.mp4", Both() + " --no-krmm"));
  ASSERT_TRUE(none && none->ok());
  EXPECT_FALSE(none->HasClipTexts());
  EXPECT_EQ(none->ClipText(0), u"");
  // A 300-character title passes the 256-character limit.
  auto tooLong = Open(Make("long.mp4", Both() + " --title " + std::string(300, 'x')));
  ASSERT_TRUE(tooLong);
  EXPECT_EQ(tooLong->error(), reader::READ_USER_DATA_ATOM_FAILED) << "a text longer than 256 characters";
}

TEST_F(V2, SamplesAtATimeStartFromASyncSample) {
  auto r = Open(Make("seek.mp4", Both()));
  ASSERT_TRUE(r && r->ok());
  std::vector<Bytes> samples = VideoSamples(ReadFile(video_));
  Bytes buf(1 << 16);
  // Video sample 14 (938 ms) lies after the sync sample 10.
  ASSERT_EQ(r->VideoSampleAtTime(14 * 67 + 5, buf.data(), int32_t(buf.size())), int32_t(samples[10].size()));
  // The stamp is the sync sample's, 670, not the time asked for.
  EXPECT_EQ(r->CurrentLayeredVideoTimestamp(0), 10u * 67);
  // Reading goes on from the sample after the sync sample.
  EXPECT_EQ(r->NextLayeredVideoSample(0, buf.data(), int32_t(buf.size())), int32_t(samples[11].size()));
  // Audio has no sync table: every frame is one.
  ASSERT_EQ(r->AudioSampleAtTime(105, buf.data(), int32_t(buf.size()), 0), 32);
  // 105 lies in frame 5 (100 to 120): stamp 100, cursor one past it at 6.
  EXPECT_EQ(r->CurrentAudioTimestamp(0), 100u);
  EXPECT_EQ(r->CurrentAudioSampleNumber(0), 6u);
  ASSERT_EQ(r->AudioSampleAt(0.5, buf.data(), int32_t(buf.size()), 0), 32);
  // Half the track's duration lands on frame 20, stamped 400.
  EXPECT_EQ(r->CurrentAudioTimestamp(0), 400u);
  // There is no audio track 3, so nothing is read.
  EXPECT_EQ(r->AudioSampleAtTime(0, buf.data(), int32_t(buf.size()), 3), 0);
}

// Mutated files: flipped bytes, cut ends and patched sizes never crash, and
// a failure is one of the reader's codes.
TEST_F(V2, MutatedFilesFailCleanly) {
  Bytes good = ReadFile(Make("mutate.mp4", Both() + " --video-start 10"));
  ASSERT_FALSE(good.empty());
  // A fixed seed gives the same 400 mutants every run.
  std::mt19937 rng(7);
  std::string path = Scratch("mutant.mp4");
  int opened = 0;
  for (int round = 0; round < 400; ++round) {
    Bytes m = good;
    // Four kinds in turn: flipped bytes, a cut end, a patched size field and random bytes in the
    // last 3000.
    switch (round % 4) {
      case 0:
        for (int k = 0; k < 4; ++k) m[rng() % m.size()] ^= uint8_t(1 + rng() % 255);
        break;
      case 1:
        m.resize(rng() % m.size());
        break;
      case 2: {
        // A size field somewhere in the movie set to 0, 1 or something huge.
        size_t at = m.size() - 1 - rng() % 3000;
        const uint32_t sizes[] = {0, 1, 7, 0xFFFFFFFF, 0x7FFFFFFF};
        uint32_t v = sizes[rng() % 5];
        for (int b = 0; b < 4; ++b) m[at + size_t(b)] = uint8_t(v >> (24 - 8 * b));
        break;
      }
      default:
        for (int k = 0; k < 16; ++k) m[m.size() - 1 - rng() % 3000] = uint8_t(rng());
    }
    ASSERT_TRUE(convert_testing::WriteFile(path, m));
    auto r = Open(path);
    ASSERT_TRUE(r);
    if (!r->ok()) {
      // A rejected file must carry one of the reader's codes, 1 to 56.
      EXPECT_GE(r->error(), 1);
      EXPECT_LE(r->error(), 56);
      continue;
    }
    ++opened;
    Bytes buf(1 << 16);
    // Reads stop after 200 so a damaged table cannot loop for long; only the absence of a crash is
    // checked.
    for (int i = 0; i < 200 && r->NextVideoSample(buf.data(), int32_t(buf.size())) > 0; ++i) {
    }
    for (int i = 0; i < 200 && r->NextAudioSample(0, buf.data(), int32_t(buf.size())) > 0; ++i) {
    }
    // Seeks run too, their results ignored.
    r->AudioSampleAt(0.7, buf.data(), int32_t(buf.size()), 0);
    r->VideoSampleAtTime(1000, buf.data(), int32_t(buf.size()));
  }
  EXPECT_GT(opened, 0) << "some mutants still parse and are read through";
}

}  // namespace
