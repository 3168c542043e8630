// The local file source over files our writer makes: opening by name,
// the track table and its version gate, track selection, positioning, the
// audio groups with their header bytes, video units, and the statuses and
// texts the engine sees.
#include <algorithm>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/player_ids.h"
#include "file_source.h"
#include "source_test_support.h"

using namespace source_test;

namespace {

struct Opened {
  RecordingHost host;
  std::unique_ptr<FileSource> source;
  std::vector<TrackEntry> tracks;
  int32_t count = 0;
};

std::unique_ptr<Opened> OpenClip(const std::filesystem::path& path, bool selectAll = true) {
  auto o = std::make_unique<Opened>();
  o->source = std::make_unique<FileSource>(nullptr, &o->host);
  EXPECT_EQ(o->source->Open(path.u16string().c_str(), nullptr), 0u);
  TrackEntry* t = o->source->GetTrackList(&o->count);
  for (int32_t i = 0; i < o->count; ++i) o->tracks.push_back(t[i]);
  if (selectAll)
    for (const TrackEntry& e : o->tracks) o->source->SelectTrack(e.trackId);
  return o;
}

std::u16string Codec(const TrackEntry& t) { return t.codecName; }

struct Group {
  uint32_t status;
  uint32_t timestamp;
  std::vector<uint8_t> bytes;
};

Group NextGroup(FileSource& s, uint32_t capacity = 4096) {
  std::vector<uint8_t> buffer(capacity, 0xEE);
  Group g{};
  uint32_t length = 0xDEAD;
  g.status = s.GetAudioFrame(buffer.data(), capacity, 0, &g.timestamp, &length);
  EXPECT_LE(length, capacity);
  g.bytes.assign(buffer.begin(), buffer.begin() + (length <= capacity ? length : 0));
  return g;
}

class FileSourceTest : public ::testing::Test {
 protected:
  std::filesystem::path dir = ScratchDir();
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path Clip(const std::string& name, const FileSpec& spec) {
    WriteClip(dir / name, spec);
    return dir / name;
  }
};

}  // namespace

TEST_F(FileSourceTest, OpensOnlyNamesEndingInMp4Or3gp) {
  const auto clip = Clip("clip.mp4", {{{TrackSpec::kAmr, 5}}});
  struct Case {
    std::string name;
    bool opens;
  } cases[] = {
      {"clip.mp4", true},         {"UPPER.MP4", true},         {"Mixed.Mp4", true},
      {"clip.mp4.bak", false},    {"a.mp4.b.mp4", false},      {"clip.tmp", false},
      {"clipmp4", false},
      // 3GPP's names, as ffmpeg writes them; the first such ending counts,
      // and a ".mp4" anywhere rules as before.
      {"talk.3gp", true},         {"TALK2.3G2", true},         {"a.3gp.mp4", true},
      {"a.mp4.3gp", false},       {"a.3gp.b.3gp", false},      {"talk.3gpp", false},
  };
  for (const Case& c : cases) {
    if (c.name != "clip.mp4") std::filesystem::copy_file(clip, dir / c.name);
    RecordingHost host;
    FileSource source(nullptr, &host);
    const std::u16string path = (dir / c.name).u16string();
    const uint32_t rc = source.Open(path.c_str(), nullptr);
    EXPECT_EQ(rc, c.opens ? 0u : 13u) << c.name;
    if (c.opens) {
      EXPECT_TRUE(host.errors.empty()) << c.name;
      EXPECT_EQ(host.openResults, std::vector<uint32_t>{0}) << c.name;
      EXPECT_EQ(source.GetSourceType(), 1u);
    } else {
      ASSERT_EQ(host.errors.size(), 1u) << c.name;
      EXPECT_EQ(host.errors[0].first, ids::kMsgUnableToPlayClip);
      EXPECT_EQ(host.errors[0].second, path);
      EXPECT_TRUE(host.openResults.empty());
    }
  }
}

TEST_F(FileSourceTest, UnreadableFilesAreRefusedWithTheirName) {
  {
    std::FILE* f = std::fopen((dir / "junk.mp4").string().c_str(), "wb");
    std::fputs("this is not an MP4 file at all", f);
    std::fclose(f);
  }
  for (const char* name : {"missing.mp4", "junk.mp4"}) {
    RecordingHost host;
    FileSource source(nullptr, &host);
    const std::u16string path = (dir / name).u16string();
    EXPECT_EQ(source.Open(path.c_str(), nullptr), 13u) << name;
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], std::make_pair(ids::kMsgUnableToPlayClip, path));
    int32_t count = 0;
    source.GetTrackList(&count);
    EXPECT_EQ(count, -1);
  }
}

TEST_F(FileSourceTest, ClipTextsAndDuration) {
  FileSpec spec{{{TrackSpec::kAmr, 50}}};
  auto o = OpenClip(Clip("a.mp4", spec));
  EXPECT_EQ(std::u16string(o->source->GetTitle()), u"Clip title");
  EXPECT_EQ(std::u16string(o->source->GetClipText(MediaSource::kAuthor)), u"Author");
  EXPECT_EQ(o->source->GetDuration(), 1000u);
  uint32_t s = 1, e = 1;
  o->source->GetPlayRange(&s, &e);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(e, 1000u);

  spec.title.clear();
  auto untitled = OpenClip(Clip("b.mp4", spec));
  EXPECT_EQ(std::u16string(untitled->source->GetTitle()), u"Untitled");
}

TEST_F(FileSourceTest, TrackTableAndContentVersionGate) {
  FileSpec spec{{{TrackSpec::kAac, 10, 64}, {TrackSpec::kVideo, 10, 66}}};
  auto plain = OpenClip(Clip("plain.mp4", spec), false);
  ASSERT_EQ(plain->count, 2);
  EXPECT_EQ(Codec(plain->tracks[0]), u"AAC");
  EXPECT_EQ(plain->tracks[0].flags, 12200u | kTrackAac | kTrackPlayableVersion);
  EXPECT_EQ(Codec(plain->tracks[1]), u"MP4V-ES");
  EXPECT_EQ(plain->tracks[1].flags, 64000u | kTrackPlayableVersion);
  EXPECT_EQ(plain->tracks[0].selected, 0u);

  // With a content version text the check is on; a 3.x file passes it.
  FileSpec v = spec;
  v.versionText = u"3.0";
  auto versioned = OpenClip(Clip("v3.mp4", v), false);
  ASSERT_EQ(versioned->count, 2);
  EXPECT_TRUE(versioned->tracks[1].flags & kTrackPlayableVersion);
  // Files of another major are refused by the reader already, as a file
  // that cannot be played.
  for (uint8_t major : {2, 4}) {
    v.contentMajor = major;
    const auto path = Clip("v" + std::to_string(major) + ".mp4", v);
    RecordingHost host;
    FileSource source(nullptr, &host);
    EXPECT_EQ(source.Open(path.u16string().c_str(), nullptr), 13u) << int(major);
  }
}

TEST_F(FileSourceTest, SelectionSetsContentAndIgnoresASecondBaseLayer) {
  FileSpec spec{{{TrackSpec::kAmr, 10}, {TrackSpec::kVideo, 10, 66}, {TrackSpec::kVideo, 10, 66}}};
  auto o = OpenClip(Clip("two.mp4", spec));
  ASSERT_EQ(o->count, 3);
  EXPECT_EQ(o->source->GetContentFlags(), kContentAudio | kContentVideo);
  EXPECT_EQ(o->source->GetVideoLayerCount(), 1u);
  EXPECT_EQ(o->source->videoTrackId[0], static_cast<int32_t>(o->tracks[1].trackId));
  EXPECT_EQ(o->source->videoTrackId[1], -1);
  EXPECT_EQ(o->source->audioTrackId, static_cast<int32_t>(o->tracks[0].trackId));
  EXPECT_EQ(o->source->FindTrack(o->tracks[2].trackId)->selected, 1u);
  // A new list resets the selection.
  int32_t count = 0;
  o->source->GetTrackList(&count);
  EXPECT_EQ(o->source->GetContentFlags(), 0u);
  EXPECT_EQ(o->source->audioTrackId, -1);
}

TEST_F(FileSourceTest, AmrGroupsCarryTheirHeaderBytes) {
  FileSpec spec{{{TrackSpec::kAmr, 23, 20, 7}}};
  auto o = OpenClip(Clip("amr.mp4", spec));
  EXPECT_EQ(o->source->SetAudioTrack(o->tracks[0].trackId), 1000u);
  ASSERT_EQ(o->source->SetPlayRange(0, kPlayToEnd), 0u);
  const uint32_t frame = AmrBytes(7);
  const uint32_t sizes[] = {10, 10, 3};
  uint32_t sample = 0;
  for (uint32_t n : sizes) {
    const Group g = NextGroup(*o->source);
    ASSERT_EQ(g.status, kFrameDelivered);
    EXPECT_EQ(g.timestamp, sample * 20);
    ASSERT_EQ(g.bytes.size(), 1 + n + n * frame);
    EXPECT_EQ(g.bytes[0], n);
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(g.bytes[1 + i], i + 1 < n ? 0xBC : 0x3C) << i;
    for (uint32_t i = 0; i < n; ++i) {
      const auto want = Payload(0, sample + i, frame);
      // The writer clears the unused bits of the last byte of a stored frame.
      EXPECT_TRUE(std::equal(want.begin(), want.end() - 1, g.bytes.begin() + 1 + n + i * frame)) << i;
    }
    sample += n;
  }
  const Group end = NextGroup(*o->source);
  EXPECT_EQ(end.status, kFrameEndOfMedia);
  EXPECT_TRUE(end.bytes.empty());
  EXPECT_EQ(o->host.statusTexts, std::vector<uint32_t>{ids::kStatusPlaying});
}

TEST_F(FileSourceTest, ThreeAmrFramesOfModeSevenGiveTheHeaderOfTheExample) {
  auto o = OpenClip(Clip("three.mp4", {{{TrackSpec::kAmr, 3, 20, 7}}}));
  o->source->SetAudioTrack(o->tracks[0].trackId);
  o->source->SetPlayRange(0, kPlayToEnd);
  const Group g = NextGroup(*o->source);
  ASSERT_GE(g.bytes.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(g.bytes.begin(), g.bytes.begin() + 4), (std::vector<uint8_t>{3, 0xBC, 0xBC, 0x3C}));
}

TEST_F(FileSourceTest, EvrcAndAacHeaderBytes) {
  auto evrc = OpenClip(Clip("evrc.mp4", {{{TrackSpec::kEvrc, 2, 20, 4}}}));
  evrc->source->SetAudioTrack(evrc->tracks[0].trackId);
  evrc->source->SetPlayRange(0, kPlayToEnd);
  Group g = NextGroup(*evrc->source);
  ASSERT_EQ(g.bytes.size(), 3u + 2 * EvrcBytes(4));
  EXPECT_EQ(g.bytes[1], 0xA4);
  EXPECT_EQ(g.bytes[2], 0x84);

  // AAC: the counted header bytes are zeros, then the samples.
  auto aac = OpenClip(Clip("aac.mp4", {{{TrackSpec::kAac, 4, 64}}}));
  aac->source->SetAudioTrack(aac->tracks[0].trackId);
  aac->source->SetPlayRange(0, kPlayToEnd);
  g = NextGroup(*aac->source);
  ASSERT_EQ(g.bytes[0], 4);
  EXPECT_EQ(std::vector<uint8_t>(g.bytes.begin() + 1, g.bytes.begin() + 5), std::vector<uint8_t>(4, 0));
  const auto first = Payload(0, 0, 60);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), g.bytes.begin() + 5));
  uint32_t size = 0;
  const uint8_t* asc = aac->source->GetAudioConfig(aac->tracks[0].trackId, &size);
  ASSERT_EQ(size, 2u);
  EXPECT_EQ(asc[0], 0x14);
  EXPECT_EQ(asc[1], 0x08);
}

TEST_F(FileSourceTest, GroupsAreBoundedByTheBuffer) {
  auto o = OpenClip(Clip("amr.mp4", {{{TrackSpec::kAmr, 12, 20, 7}}}));
  o->source->SetAudioTrack(o->tracks[0].trackId);
  o->source->SetPlayRange(0, kPlayToEnd);
  const uint32_t frame = AmrBytes(7);  // 31
  // Room for two samples and a half: two go, the third waits.
  Group g = NextGroup(*o->source, 1 + 2 * (1 + frame) + 16);
  ASSERT_EQ(g.status, kFrameDelivered);
  EXPECT_EQ(g.bytes[0], 2);
  EXPECT_EQ(g.bytes.size(), 1 + 2 * (1 + frame));
  EXPECT_EQ(g.bytes[2], 0x3C);  // the last of its group
  // Too small for one: nothing is taken, and the next read gets it.
  g = NextGroup(*o->source, frame);
  EXPECT_EQ(g.status, kFrameNone);
  EXPECT_TRUE(g.bytes.empty());
  g = NextGroup(*o->source);
  EXPECT_EQ(g.timestamp, 40u);
  EXPECT_EQ(g.bytes[0], 10);
}

TEST_F(FileSourceTest, PositioningStatusesAndTheEndOfTheRange) {
  FileSpec spec{{{TrackSpec::kAmr, 100, 20, 7}, {TrackSpec::kVideo, 30, 66}}};
  auto o = OpenClip(Clip("av.mp4", spec));
  o->source->SetAudioTrack(o->tracks[0].trackId);
  o->host.state = kStatePaused;
  // Video sync samples every 5th at 66 ms steps: the nearest before 700 is 660.
  ASSERT_EQ(o->source->SetPlayRange(700, 1200), 0u);
  EXPECT_EQ(o->host.position, 660u);
  EXPECT_EQ(o->host.statusTexts, std::vector<uint32_t>{ids::kStatusPositioning});
  std::vector<uint32_t> statuses;
  uint32_t firstMs = 0;
  for (;;) {
    const Group g = NextGroup(*o->source);
    const uint32_t tMs = g.timestamp;
    if (statuses.empty()) firstMs = tMs;
    statuses.push_back(g.status);
    if (g.status == kFrameEndOfMedia) break;
    if (g.status == kFrameBeforeStart) {
      EXPECT_LT(tMs, 700u);
    } else if (g.status == kFrameDelivered) {
      EXPECT_GE(tMs, 700u);
    }
  }
  // The sound goes on from the time asked for, not from the pictures'
  // sync point (660 and 680 were heard before the first picture shown):
  // groups from 700 up to 1200, then the end.
  EXPECT_EQ(statuses.front(), kFrameDelivered);
  EXPECT_EQ(firstMs, 700u);
  EXPECT_EQ(statuses.back(), kFrameEndOfMedia);
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), kFrameDelivered), statuses.end());
  EXPECT_EQ(o->host.statusTexts.back(), ids::kStatusPlaying);
  EXPECT_EQ(o->source->playing, 1u);
}

// A seek past the sound's last sample in a clip whose pictures outlast it:
// no sound frame starts the play, and the pictures waited for one for ever
// (a frozen picture, a clock that never ran, no end). They go on from the
// place sought once the sound read finds its end, as after a sound that ends
// in plain play; a seek within the sound still starts with the sound.
TEST_F(FileSourceTest, ASeekPastTheSoundsEndLetsThePicturesGoOn) {
  // 10 groups of 20 ms (200 ms of sound) beside 30 pictures of 66 ms.
  FileSpec spec{{{TrackSpec::kAmr, 10, 20, 7}, {TrackSpec::kVideo, 30, 66}}};
  struct Case {
    uint32_t startMs;
    bool sound;
    uint32_t firstPictureMs, pictures;
  } cases[] = {
      {1000, false, 990, 15},  // from the sync point 990, on show at the place
      {100, true, 66, 29},     // sync point 0, 66 on show; sound from 100 to 180
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startMs);
    auto o = OpenClip(Clip("av.mp4", spec));
    o->source->SetAudioTrack(o->tracks[0].trackId);
    o->host.state = kStatePlaying;
    ASSERT_EQ(o->source->SetPlayRange(c.startMs, kPlayToEnd), 0u);
    uint32_t groups = 0;
    Group g = NextGroup(*o->source);
    for (; g.status == kFrameDelivered; g = NextGroup(*o->source)) ++groups;
    EXPECT_EQ(g.status, kFrameEndOfMedia);
    EXPECT_EQ(groups > 0, c.sound);
    // The pictures are read as the video thread would; a wait that never
    // ends is let go by a stop after a while, so the case fails, not hangs.
    std::vector<uint32_t> shown;
    std::atomic<bool> done{false};
    std::thread video([&] {
      std::vector<uint8_t> buffer(o->source->GetMaxVideoFrameSize(0));
      uint32_t ts = 0, length = 0, status = 0;
      while ((status = o->source->GetVideoFrame(buffer.data(), uint32_t(buffer.size()), 0, &ts, &length)) !=
             kFrameEndOfMedia)
        if (status == kFrameDelivered) shown.push_back(ts);
      done = true;
    });
    for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool waitedForEver = !done;
    o->host.state = kStateStopping;
    video.join();
    ASSERT_FALSE(waitedForEver) << "the pictures still waited for sound after 10 s";
    ASSERT_EQ(shown.size(), c.pictures);
    EXPECT_EQ(shown.front(), c.firstPictureMs);
    EXPECT_EQ(o->source->playing, 1u);
    EXPECT_EQ(o->host.statusTexts.back(), ids::kStatusPlaying);
  }
}

// Sound in a sample entry no decoder here reads is named in the notice, as
// a stream's is: 3GPP's AMR entry (samr, which the reader only notes; the
// notice said "Audio is not supported for this clip." of a file ffmpeg made)
// and an entry of another kind. Video-only plays on; sound alone names it
// in the source's field, which the refusal to play shows.
TEST_F(FileSourceTest, SoundInAnEntryNoDecoderReadsIsNamedInTheNotice) {
  struct Case {
    const char* entry;
    const char16_t* named;
  };
  for (const Case& c : {Case{"samr", u"AMR (3GPP samr)"}, Case{"ac-3", u"ac-3"}}) {
    SCOPED_TRACE(c.entry);
    for (bool withVideo : {true, false}) {
      const std::string name = std::string(c.entry) + (withVideo ? "_av.mp4" : "_a.mp4");
      FileSpec spec{{{TrackSpec::kAmr, 10}}};
      if (withVideo) spec.tracks.push_back({TrackSpec::kVideo, 4, 66});
      const auto path = Clip(name, spec);
      // Our writer's AMR entry (mp4a, object type 0xD0) becomes the other
      // kind, its size kept.
      std::string bytes;
      {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
      }
      const size_t at = bytes.find("mp4a");
      ASSERT_NE(at, std::string::npos);
      bytes.replace(at, 4, c.entry);
      std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

      auto o = OpenClip(path);
      ASSERT_EQ(o->count, withVideo ? 2 : 1);
      EXPECT_EQ(Codec(o->tracks[0]), u"UNKNOWN");
      EXPECT_EQ(std::u16string(o->source->untakenAudioFormat), c.named);
      if (withVideo) {
        ASSERT_EQ(o->source->SetPlayRange(0, kPlayToEnd), 0u);
        ASSERT_EQ(o->host.errors.size(), 1u);
        EXPECT_EQ(o->host.errors[0].first, ids::kMsgAudioFormatVideoOnly);
        EXPECT_EQ(o->host.errors[0].second, c.named);
        EXPECT_EQ(o->source->videoOnly, 1u);
      }
    }
  }
  // Sound a decoder reads leaves the field empty and the notice as it was.
  auto o = OpenClip(Clip("amr_av.mp4", {{{TrackSpec::kAmr, 10}, {TrackSpec::kVideo, 4, 66}}}), false);
  EXPECT_EQ(o->source->untakenAudioFormat[0], u'\0');
  o->source->SelectTrack(o->tracks[1].trackId);
  ASSERT_EQ(o->source->SetPlayRange(0, kPlayToEnd), 0u);
  ASSERT_EQ(o->host.errors.size(), 1u);
  EXPECT_EQ(o->host.errors[0].first, ids::kMsgVideoOnly);
}

// ffmpeg's 3GP (H.263 in s263, AMR in samr, each with its configuration
// box) plays as the maker's H.263 and AMR: the samples are storage frames
// led by their own header bytes, and the groups carry each frame's header
// (its type, whatever the others') before the speech bits, as a stream's
// packet does; the pictures' size comes from the entry. (Both tracks read
// as UNKNOWN: the sound was left out with a notice, the pictures never
// shown.)
TEST_F(FileSourceTest, FfmpegsThreeGppPlaysItsH263AndAmr) {
#ifdef _WIN32
  GTEST_SKIP() << "ffmpeg is run natively";
#else
  static const int kBytes[9] = {12, 13, 15, 17, 19, 20, 26, 31, 5};
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> storage = {'#', '!', 'A', 'M', 'R', '\n'};
  uint32_t seed = 5;
  for (int i = 0; i < 25; ++i) {
    const int type = (i * 4) % 9;
    std::vector<uint8_t> frame = {uint8_t(type << 3 | 4)};
    for (int b = 0; b < kBytes[type]; ++b) frame.push_back(uint8_t((seed = seed * 1103515245 + 12345) >> 16));
    storage.insert(storage.end(), frame.begin(), frame.end());
    frames.push_back(frame);
  }
  const std::string amr = (dir / "speech.amr").string(), h263 = (dir / "pictures.h263").string();
  const auto clip = dir / "ffmpeg.3gp";
  std::ofstream(amr, std::ios::binary).write(reinterpret_cast<const char*>(storage.data()), long(storage.size()));
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=128x96:rate=10 -t 1 -c:v h263 -threads 1 "
                         "-f h263 '" + h263 + "' && ffmpeg -v error -y -r 10 -i '" + h263 + "' -i '" + amr +
                         "' -c copy -f 3gp '" + clip.string() + "'")
                            .c_str()),
            0);
  auto o = OpenClip(clip);
  ASSERT_EQ(o->count, 2);
  const bool audioFirst = Codec(o->tracks[0]) == u"AMR";
  EXPECT_EQ(Codec(o->tracks[audioFirst ? 0 : 1]), u"AMR");
  EXPECT_EQ(Codec(o->tracks[audioFirst ? 1 : 0]), u"H263-2000");
  EXPECT_EQ(o->source->untakenAudioFormat[0], u'\0');
  uint32_t size = 0;
  const uint8_t* config = o->source->GetVideoConfig(0, &size);
  ASSERT_EQ(size, 12u);
  uint16_t words[2];
  std::memcpy(words, config, sizeof words);
  EXPECT_EQ(words[0], 128);
  EXPECT_EQ(words[1], 96);
  EXPECT_EQ(o->source->SetAudioTrack(o->tracks[audioFirst ? 0 : 1].trackId), 8000u);
  ASSERT_EQ(o->source->SetPlayRange(0, kPlayToEnd), 0u);
  EXPECT_TRUE(o->host.errors.empty());
  // Groups of at most ten frames; a tight buffer cuts one short of whole.
  size_t k = 0;
  for (const uint32_t capacity : {4096u, 40u, 4096u, 4096u}) {
    const Group g = NextGroup(*o->source, capacity);
    ASSERT_EQ(g.status, kFrameDelivered) << "frame " << k;
    EXPECT_EQ(g.timestamp, k * 160) << "frame " << k;
    ASSERT_FALSE(g.bytes.empty());
    const size_t n = g.bytes[0];
    ASSERT_GT(n, 0u);
    size_t at = 1 + n;
    for (size_t i = 0; i < n; ++i, ++k) {
      ASSERT_LT(k, frames.size());
      const std::vector<uint8_t>& want = frames[k];
      EXPECT_EQ(g.bytes[1 + i], i + 1 < n ? (want[0] | 0x80) : want[0]) << "frame " << k;
      ASSERT_LE(at + want.size() - 1, g.bytes.size()) << "frame " << k;
      EXPECT_TRUE(std::equal(want.begin() + 1, want.end(), g.bytes.begin() + long(at))) << "frame " << k;
      at += want.size() - 1;
    }
    EXPECT_EQ(at, g.bytes.size());
  }
  EXPECT_EQ(k, frames.size());
  EXPECT_EQ(NextGroup(*o->source).status, kFrameEndOfMedia);
#endif
}

TEST_F(FileSourceTest, StopsDeliveringOnceTheEngineStops) {
  auto o = OpenClip(Clip("amr.mp4", {{{TrackSpec::kAmr, 30}}}));
  o->source->SetAudioTrack(o->tracks[0].trackId);
  o->source->SetPlayRange(0, kPlayToEnd);
  EXPECT_EQ(NextGroup(*o->source).status, kFrameDelivered);
  o->host.state = kStateStopping;
  EXPECT_EQ(NextGroup(*o->source).status, kFrameEndOfMedia);
}

TEST_F(FileSourceTest, StillImageOnlyAndVideoOnlySelections) {
  // Audio in the file but only video selected, from the start: the notice,
  // and video delivers without waiting for audio.
  FileSpec spec{{{TrackSpec::kAmr, 10}, {TrackSpec::kVideo, 4, 66}}};
  auto o = OpenClip(Clip("av.mp4", spec), false);
  o->source->SelectTrack(o->tracks[1].trackId);
  ASSERT_EQ(o->source->SetPlayRange(0, kPlayToEnd), 0u);
  ASSERT_EQ(o->host.errors.size(), 1u);
  EXPECT_EQ(o->host.errors[0].first, ids::kMsgVideoOnly);
  EXPECT_EQ(o->source->videoOnly, 1u);
  std::vector<uint8_t> buffer(o->source->GetMaxVideoFrameSize(0));
  uint32_t ts = 0, length = 0, units = 0;
  while (o->source->GetVideoFrame(buffer.data(), uint32_t(buffer.size()), 0, &ts, &length) == kFrameDelivered) {
    EXPECT_EQ(ts, units * 66);
    const auto want = Payload(1, units, 300 + units % 50);
    ASSERT_EQ(length, want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), buffer.begin()));
    ++units;
  }
  EXPECT_EQ(units, 4u);
  EXPECT_EQ(o->source->GetHighestTime(), 198u);

  // A still image alone cannot play.
  RecordingHost host;
  FileSource still(nullptr, &host);
  still.contentFlags = kContentStill;
  EXPECT_EQ(still.SetPlayRange(0, kPlayToEnd), 23u);
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_EQ(host.errors[0].first, ids::kMsgCannotPlayAudio);
}

// A seek in pictures alone goes on from the picture on show at the place:
// the last one at or before it, decoded from the sync picture before. (The
// first picture after the place was the first delivered, up to an interval
// late; the player's clock, held at the place until a picture came, never
// came to one 50 ms or more after it, and the picture stood for good.)
TEST_F(FileSourceTest, ASeekInPicturesAloneDeliversThePictureOnShowAtThePlace) {
  // Pictures every 66 ms, sync pictures every 5th (0, 330, 660 ...); the last at 1914.
  auto o = OpenClip(Clip("v.mp4", {{{TrackSpec::kVideo, 30, 66}}}));
  std::vector<uint8_t> buffer(o->source->GetMaxVideoFrameSize(0));
  const struct {
    uint32_t placeMs, syncMs, firstMs;
  } cases[] = {{660, 660, 660}, {700, 660, 660}, {713, 660, 660}, {726, 660, 726},
               {759, 660, 726}, {1000, 990, 990}, {1950, 1650, 1914}};
  for (const auto& c : cases) {
    o->host.state = kStatePlaying;
    ASSERT_EQ(o->source->Resume(int32_t(c.placeMs)), 0u) << c.placeMs;
    EXPECT_EQ(o->host.position, c.syncMs) << c.placeMs;
    uint32_t ts = 0, length = 0, status = 0, expected = c.syncMs;
    while ((status = o->source->GetVideoFrame(buffer.data(), uint32_t(buffer.size()), 0, &ts, &length)) ==
           kFrameBeforeStart) {
      EXPECT_EQ(ts, expected) << c.placeMs;
      expected += 66;
    }
    EXPECT_EQ(status, kFrameDelivered) << c.placeMs;
    EXPECT_EQ(ts, c.firstMs) << c.placeMs;
    EXPECT_EQ(o->host.statusTexts.back(), ids::kStatusPlaying) << c.placeMs;
    // On from there, one picture after another.
    const uint32_t after = o->source->GetVideoFrame(buffer.data(), uint32_t(buffer.size()), 0, &ts, &length);
    if (c.firstMs < 1914) {
      EXPECT_EQ(after, kFrameDelivered) << c.placeMs;
      EXPECT_EQ(ts, c.firstMs + 66) << c.placeMs;
    } else {
      EXPECT_EQ(after, kFrameEndOfMedia) << c.placeMs;
    }
  }
}

TEST_F(FileSourceTest, VideoUnitTooLargeForTheBufferIsNotConsumed) {
  FileSpec spec{{{TrackSpec::kVideo, 3, 66}}};
  auto o = OpenClip(Clip("v.mp4", spec));
  o->source->SetPlayRange(0, kPlayToEnd);
  std::vector<uint8_t> buffer(1000);
  uint32_t ts = 0, length = 77;
  EXPECT_EQ(o->source->GetVideoFrame(buffer.data(), 100, 0, &ts, &length), kFrameNone);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(o->source->GetVideoFrame(buffer.data(), 1000, 0, &ts, &length), kFrameDelivered);
  EXPECT_EQ(length, 300u);
  EXPECT_EQ(ts, 0u);
}

TEST_F(FileSourceTest, PauseAndResumeWherePaused) {
  auto o = OpenClip(Clip("amr.mp4", {{{TrackSpec::kAmr, 30}}}));
  o->source->SetAudioTrack(o->tracks[0].trackId);
  o->source->SetPlayRange(0, kPlayToEnd);
  NextGroup(*o->source);
  o->host.state = kStatePlaying;
  o->host.position = 4321;
  o->source->Pause();
  o->host.position = 9999;
  EXPECT_EQ(o->source->Resume(-1), 0u);
  EXPECT_EQ(o->host.position, 4321u);
  // Still playing: the pictures do not wait for the sound's next read.
  EXPECT_EQ(o->source->playing, 1u);
  EXPECT_EQ(o->host.statusTexts.back(), ids::kStatusPlaying);
  // With a position: a seek, delivered from that time on.
  o->source->Resume(400);
  EXPECT_EQ(o->source->SeekPending(), 1u);
  const Group g = NextGroup(*o->source);
  EXPECT_EQ(g.timestamp, 400u);
  EXPECT_EQ(g.status, kFrameDelivered);
  EXPECT_EQ(o->source->SeekPending(), 0u);
}

TEST_F(FileSourceTest, FinishLogsTheLastTimeStamps) {
  auto o = OpenClip(Clip("amr.mp4", {{{TrackSpec::kAmr, 15}}}));
  o->source->SetAudioTrack(o->tracks[0].trackId);
  o->source->SetPlayRange(0, kPlayToEnd);
  while (NextGroup(*o->source).status == kFrameDelivered) {
  }
  o->source->Finish();
  const auto& log = o->host.log;
  EXPECT_NE(std::find(log.begin(), log.end(), "First audio timestamp: 0\n"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "Last audio timestamp: 200\n"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "Last video[0] timestamp: -1\n"), log.end());
}

// A play that repeats goes on within the threads: at the end of each track
// it is read again from its start, its times carried on by the clip's
// length, every sample as in the first pass. The first track at the end
// asks; the other follows its answer.
TEST_F(FileSourceTest, RepeatsCarryEveryTracksTimesOnByTheClipsLength) {
  FileSpec spec{{{TrackSpec::kAmr, 100, 20, 7}, {TrackSpec::kVideo, 30, 66}}};
  auto o = OpenClip(Clip("av.mp4", spec));
  const uint32_t units = o->source->SetAudioTrack(o->tracks[0].trackId);
  ASSERT_GT(units, 0u);
  ASSERT_EQ(o->source->SetPlayRange(0, kPlayToEnd), 0u);
  const uint32_t clipMs = o->source->GetDuration();
  ASSERT_GE(clipMs, 2000u);
  o->host.state = kStatePlaying;
  o->host.repeats = 2;

  std::vector<Group> audio;
  for (;;) {
    Group g = NextGroup(*o->source);
    if (g.status == kFrameEndOfMedia) break;
    ASSERT_EQ(g.status, kFrameDelivered);
    audio.push_back(std::move(g));
  }
  ASSERT_EQ(audio.size() % 3, 0u);
  const size_t perPass = audio.size() / 3;
  for (size_t i = 0; i < audio.size(); ++i) {
    const Group& first = audio[i % perPass];
    const uint64_t offset = uint64_t(i / perPass) * clipMs * units / 1000;
    EXPECT_EQ(audio[i].timestamp, first.timestamp + offset) << i;
    EXPECT_EQ(audio[i].bytes, first.bytes) << i;
  }
  EXPECT_EQ(o->host.repeatAsks, 3u);  // two granted, the third refused
  EXPECT_EQ(o->source->repeatLengthMs, clipMs);
  EXPECT_EQ(o->source->GetHighestTime(), 2 * clipMs + 1800);  // the last group starts at 1800

  // Video follows the answers the sound had: three passes, no more asks.
  std::vector<uint8_t> buffer(o->source->GetMaxVideoFrameSize(0));
  uint32_t ts = 0, length = 0, n = 0;
  while (o->source->GetVideoFrame(buffer.data(), uint32_t(buffer.size()), 0, &ts, &length) == kFrameDelivered) {
    const uint32_t i = n % 30;
    EXPECT_EQ(ts, n / 30 * clipMs + i * 66) << n;
    const auto want = Payload(1, i, length);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), buffer.begin())) << n;
    ++n;
  }
  EXPECT_EQ(n, 90u);
  EXPECT_EQ(o->host.repeatAsks, 3u);

  // A seek starts the clip's own time line again.
  o->host.repeats = 1;
  o->source->Resume(400);
  EXPECT_EQ(o->source->repeatLengthMs, 0u);
  Group g = NextGroup(*o->source);
  while (g.status == kFrameBeforeStart) g = NextGroup(*o->source);  // from the sync picture before 400
  EXPECT_EQ(g.status, kFrameDelivered);
  EXPECT_GE(g.timestamp, 400 * units / 1000);
  EXPECT_LT(g.timestamp, 600 * units / 1000);
  EXPECT_EQ(o->source->Pass(0), 0u);
}

// A sound track shorter than the clip repeats with it as well: each
// pass's sound is stamped from the pass's start, the gap kept in the time
// stamps (the audio path plays it as silence), and the pictures go on.
TEST_F(FileSourceTest, RepeatsOfASoundShorterThanTheClipKeepItsGapInTheTimeStamps) {
  for (const uint32_t audioGroups : {100u, 96u, 94u, 50u}) {  // of 20 ms, under 30 pictures of 66 ms
    SCOPED_TRACE(audioGroups);
    FileSpec spec{{{TrackSpec::kAmr, audioGroups, 20, 7}, {TrackSpec::kVideo, 30, 66}}};
    auto o = OpenClip(Clip("av.mp4", spec));
    const uint32_t units = o->source->SetAudioTrack(o->tracks[0].trackId);
    o->source->SetPlayRange(0, kPlayToEnd);
    o->host.state = kStatePlaying;
    o->host.repeats = 2;
    std::vector<uint32_t> stamps;
    for (Group g = NextGroup(*o->source); g.status == kFrameDelivered; g = NextGroup(*o->source))
      stamps.push_back(g.timestamp);
    EXPECT_EQ(o->source->Pass(0), 2u);
    EXPECT_EQ(o->source->repeatLengthMs, o->source->GetDuration());
    const uint64_t passUnits = uint64_t(o->source->GetDuration()) * units / 1000;
    for (uint64_t p = 1; p <= 2; ++p) {
      // The pass's first group at its start; the one before it where the
      // track ended in the pass before (a gap of the track's shortfall).
      const auto at = std::find(stamps.begin(), stamps.end(), uint32_t(p * passUnits));
      ASSERT_NE(at, stamps.end()) << "pass " << p << " does not start at " << p * passUnits;
      ASSERT_NE(at, stamps.begin());
      EXPECT_LT(*(at - 1), p * passUnits);
      EXPECT_GE(*(at - 1), (p - 1) * passUnits);
    }
    std::vector<uint8_t> buffer(o->source->GetMaxVideoFrameSize(0));
    uint32_t ts = 0, length = 0, pictures = 0;
    while (o->source->GetVideoFrame(buffer.data(), uint32_t(buffer.size()), 0, &ts, &length) == kFrameDelivered)
      ++pictures;
    EXPECT_EQ(pictures, 90u);
  }
}

// A seek in a play that repeats keeps the passes still due: the sound,
// shorter than the pictures, reads into the next pass (granted, and counted
// off by the host) while the pictures of this one run, and a seek back into
// this pass lost it (-N2 played once). A seek within the last pass keeps
// none. The place here is past the sound's end, as in -N2 sought there.
TEST_F(FileSourceTest, ASeekKeepsThePassesStillDue) {
  struct Case {
    const char* what;
    uint32_t pausedInPass;
    uint32_t groups, pictures;  // delivered after the seek
  } cases[] = {
      {"sought in the first pass", 0, 1, 30 - 1500 / 66 + 30},
      {"sought in the second", 1, 0, 30 - 1500 / 66},
  };
  FileSpec spec{{{TrackSpec::kAmr, 10, 20, 7}, {TrackSpec::kVideo, 30, 66}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto o = OpenClip(Clip("av.mp4", spec));
    const uint32_t units = o->source->SetAudioTrack(o->tracks[0].trackId);
    ASSERT_EQ(o->source->SetPlayRange(0, kPlayToEnd), 0u);
    const uint32_t clipMs = o->source->GetDuration();
    o->host.state = kStatePlaying;
    o->host.repeats = 1;
    // The sound's last group, then the second pass's first: granted.
    const uint64_t passUnits = uint64_t(clipMs) * units / 1000;
    Group g = NextGroup(*o->source);
    for (; g.status == kFrameDelivered && g.timestamp < passUnits; g = NextGroup(*o->source)) {
    }
    ASSERT_EQ(g.timestamp, passUnits);
    ASSERT_EQ(o->host.repeats, 0u);
    o->host.position = c.pausedInPass * clipMs + 300;
    o->source->Pause();
    ASSERT_EQ(o->source->Resume(1500), 0u);

    uint32_t groups = 0;
    for (g = NextGroup(*o->source); g.status == kFrameDelivered; g = NextGroup(*o->source)) {
      EXPECT_EQ(g.timestamp, passUnits + groups * 200 * units / 1000);  // groups of ten 20 ms frames
      ++groups;
    }
    EXPECT_EQ(g.status, kFrameEndOfMedia);
    EXPECT_EQ(groups, c.groups);
    std::vector<uint8_t> buffer(o->source->GetMaxVideoFrameSize(0));
    uint32_t ts = 0, length = 0, pictures = 0, status = 0;
    while ((status = o->source->GetVideoFrame(buffer.data(), uint32_t(buffer.size()), 0, &ts, &length)) !=
           kFrameEndOfMedia)
      pictures += status == kFrameDelivered;
    EXPECT_EQ(pictures, c.pictures);
    EXPECT_EQ(o->host.repeatAsks, 2u) << "asked once before the seek, and at the end";
  }
}

// Without a repeat, or once the engine stops, a track's end is the end; a
// stopping engine is not asked.
TEST_F(FileSourceTest, WithoutARepeatTheEndOfATrackIsTheEnd) {
  FileSpec spec{{{TrackSpec::kAmr, 10, 20, 7}, {TrackSpec::kVideo, 3, 66}}};
  for (const uint32_t state : {kStatePlaying, kStateStopping}) {
    SCOPED_TRACE(state);
    auto o = OpenClip(Clip("av.mp4", spec));
    o->source->SetAudioTrack(o->tracks[0].trackId);
    o->source->SetPlayRange(0, kPlayToEnd);
    o->host.state = state;
    uint32_t groups = 0;
    while (NextGroup(*o->source).status == kFrameDelivered) ++groups;
    EXPECT_EQ(groups, state == kStatePlaying ? 1u : 0u);
    EXPECT_EQ(o->host.repeatAsks, state == kStatePlaying ? 1u : 0u);
    EXPECT_EQ(o->source->repeatLengthMs, 0u);
    EXPECT_EQ(o->source->Pass(0), 0u);
  }
}
