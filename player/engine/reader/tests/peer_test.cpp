// Files written by ffmpeg, read back and compared with ffprobe's packets; and
// a deterministic mutation run that must never crash the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "fixture.h"
#include "elementary_streams.h"
#include "amrenc/amrenc.h"
#include "reader/mp4_file.h"

using namespace reader;

namespace {

std::string Run(const std::string& cmd) {
  std::string out;
#ifdef _WIN32
  (void)cmd;
#else
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
#endif
  return out;
}

bool HavePeer() {
#ifdef _WIN32
  return false;
#else
  return std::system("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1") == 0;
#endif
}

struct Packet {
  int64_t dts;  // edits applied: a lead-in added, priming below 0
  int64_t duration;
  uint32_t size;
  bool key;
};

// stream index -> packets in file order.
std::map<int, std::vector<Packet>> Probe(const std::string& path) {
  std::map<int, std::vector<Packet>> out;
  std::istringstream in(Run(
      "ffprobe -v error -show_entries packet=stream_index,dts,duration,size,flags -of csv=p=0 '" + path + "'"));
  std::string line;
  while (std::getline(in, line)) {
    int idx;
    long long dts, duration;
    unsigned size;
    char flags[16] = {};
    if (std::sscanf(line.c_str(), "%d,%lld,%lld,%u,%15s", &idx, &dts, &duration, &size, flags) == 5)
      out[idx].push_back({dts, duration, size, flags[0] == 'K'});
  }
  return out;
}

std::unique_ptr<Mp4File> Open(const std::filesystem::path& p) {
  SharedWideString* w = SharedWideString::Create(platform::utf8ToUtf16(p.string()));
  std::unique_ptr<Mp4File> f(Mp4File::OpenFile(w));
  w->Release();
  return f;
}

// Every audio and video sample read back agrees with ffprobe's packets:
// size, time, key frame, from the first packet presented (priming ahead of
// the sound's edit is passed over, a lead-in delays the track by its length
// in the track's own units); and SeekTracks lands on the last key frame at
// or before the time asked for.
void ExpectSamplesMatchFfprobe(const std::filesystem::path& path, Mp4File& f,
                               std::u16string_view videoCodec = u"MP4V-ES") {
  auto packets = Probe(path.string());
  uint32_t ids[8];
  const uint32_t n = f.GetTrackIds(ids, 8);
  ASSERT_EQ(n, 2u);
  uint32_t capacity = 0;
  for (uint32_t i = 0; i < n; ++i) capacity = std::max(capacity, f.GetMaxSampleSize(ids[i]));
  std::vector<uint8_t> buf(capacity);
  uint32_t videoId = 0, soundId = 0;
  const std::vector<Packet>* videoPackets = nullptr;
  const std::vector<Packet>* soundPackets = nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t id = ids[i];
    const bool video = f.GetTrackHandlerType(id) == int64_t(FourCC("vide"));
    SharedWideString* name = f.GetTrackCodecName(id);
    EXPECT_EQ(name->view(), video ? videoCodec : u"AAC");
    name->Release();
    // ffprobe numbers streams in file order, as the movie keeps its tracks;
    // tracks the reader drops (scene, object descriptors, hints) come first
    // in the maker's files, so match by kind.
    const std::vector<Packet>* want = nullptr;
    for (auto& [index, list] : packets) {
      std::string type = Run("ffprobe -v error -select_streams " + std::to_string(index) +
                             " -show_entries stream=codec_type -of csv=p=0 '" + path.string() + "'");
      if (type.rfind(video ? "video" : "audio", 0) == 0) want = &list;
    }
    ASSERT_NE(want, nullptr);
    if (video) {
      videoId = id;
      videoPackets = want;
    } else {
      soundId = id;
      soundPackets = want;
    }
    Mp4SampleTable* t = f.movie()->FindTrack(id)->SampleTable();
    ASSERT_EQ(t->SampleCount(), want->size());
    std::vector<bool> key(want->size(), !video);
    for (int64_t e, k = 0; video && (e = f.GetTableEntry(id, uint32_t(k))) >= 0; ++k) key[size_t(e - 1)] = true;
    size_t s = 0;
    while (s < want->size() && (*want)[s].dts + (*want)[s].duration <= 0) ++s;
    for (; s < want->size(); ++s) {
      const int32_t got = f.ReadSample(id, buf.data(), uint32_t(buf.size()), nullptr);
      ASSERT_EQ(got, int32_t((*want)[s].size)) << "track " << id << " sample " << s;
      EXPECT_EQ(int64_t(f.GetLastSampleTime(id)), (*want)[s].dts) << "track " << id << " sample " << s;
      EXPECT_EQ(key[s], (*want)[s].key) << s;
    }
    EXPECT_EQ(f.ReadSample(id, buf.data(), uint32_t(buf.size()), nullptr), 0);
  }
  ASSERT_NE(videoPackets, nullptr);
  ASSERT_NE(soundPackets, nullptr);
  const auto& v = *videoPackets;
  const int64_t scale = f.GetMediaTimescale(videoId), soundScale = f.GetMediaTimescale(soundId);
  for (uint32_t ms : {0u, 300u, 500u, 800u, 1700u, 2400u}) {
    SCOPED_TRACE(ms);
    // The pictures go on from the last key frame at or before the place;
    // with none (the place before the first picture), from the first, and
    // the place stands. The sound goes on from its first packet at or after
    // the place, on its own time line.
    int64_t expect = ms, picture = v.front().dts, sound = -1;
    for (const Packet& p : v)
      if (p.key && p.dts * 1000 / scale <= ms) {
        expect = p.dts * 1000 / scale;
        picture = p.dts;
      }
    for (const Packet& p : *soundPackets)
      if (sound < 0 && p.dts + p.duration > 0 && p.dts * 1000 >= int64_t(ms) * soundScale) sound = p.dts;
    EXPECT_EQ(f.SeekTracks(ms, n, ids), uint32_t(expect));
    ASSERT_GT(f.ReadSample(videoId, buf.data(), uint32_t(buf.size()), nullptr), 0);
    EXPECT_EQ(int64_t(f.GetLastSampleTime(videoId)), picture) << "the picture read on";
    ASSERT_GT(f.ReadSample(soundId, buf.data(), uint32_t(buf.size()), nullptr), 0);
    EXPECT_EQ(int64_t(f.GetLastSampleTime(soundId)), sound) << "the sound read on";
  }
}

}  // namespace

// ffmpeg's AAC carries a priming edit (its sound heard from 1,024 samples
// in); a remux with -itsoffset puts a lead-in ahead of a track (an empty
// edit of 1 s read as 1,000 units, 65 ms of a 15,360-unit video track).
TEST(FfmpegPeer, SamplesAgreeWithFfprobe) {
  if (!HavePeer()) GTEST_SKIP() << "ffmpeg not reachable";
  const auto dir = fixture::ScratchDir();
  const auto plain = dir / "peer.mp4";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i "
                         "sine=frequency=440:sample_rate=8000 -t 4 -c:v mpeg4 -threads 1 -g 12 -bf 0 "
                         "-c:a aac -b:a 16k '" +
                         plain.string() + "'")
                            .c_str()),
            0);
  const struct {
    const char* name;
    const char* remux;  // ffmpeg's arguments between the input and the output; "" the file as made
  } cases[] = {
      {"as made", ""},
      {"both tracks 1 s late", "-itsoffset 1 -i '%s' -c copy"},
      {"pictures 0.5 s late", "-itsoffset 0.5 -i '%s' -i '%s' -map 0:v -map 1:a -c copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = plain;
    if (*c.remux) {
      path = dir / "peer_remux.mp4";
      std::string args = c.remux;
      for (size_t at; (at = args.find("%s")) != std::string::npos;) args.replace(at, 2, plain.string());
      ASSERT_EQ(std::system(("ffmpeg -v error -y " + args + " '" + path.string() + "'").c_str()), 0);
    }
    auto f = Open(path);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->ok()) << MP4FileErrorName(f->error());
    // Not maker content: the open passes, with no content version to play by.
    EXPECT_FALSE(Mp4File::LastOpenHadKrmm());
    EXPECT_EQ(f->GetContentVersion(), 0);
    ExpectSamplesMatchFfprobe(path, *f);
    if (*c.remux) std::filesystem::remove(path);
  }
  std::filesystem::remove(plain);
}

// Recordings of our writer, with MPEG-4 visual and with H.263 video, open
// as the player opens them; an H.263 track names its codec and hands out the
// maker's decoder-specific information, without which a visual stream is
// refused.
TEST(WriterPeer, RecordingsOfOurWriterReadBack) {
  if (!HavePeer()) GTEST_SKIP() << "ffmpeg not reachable";
  struct Case {
    const char* encoder;  // ffmpeg's encoder and elementary stream format
    const char* format;
    const char16_t* codec;
  };
  for (const Case& c : {Case{"mpeg4", "m4v", u"MP4V-ES"}, Case{"h263", "h263", u"H263-2000"}}) {
    SCOPED_TRACE(c.encoder);
    const auto dir = fixture::ScratchDir();
    const std::string video = (dir / (std::string("mp4reader_in.") + c.format)).string();
    const std::string audio = (dir / "mp4reader_in.adts").string();
    const auto out = dir / "mp4reader_recording.mp4";
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -frames:v 40 -c:v " +
                           std::string(c.encoder) + " -threads 1 -bf 0 -g 12 -f " + c.format + " '" + video + "'")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=frequency=500:sample_rate=16000 -t 2.5 -c:a aac "
                           "-b:a 24k -f adts '" + audio + "'").c_str()), 0);
    fileformat::tools::Recording in;
    in.video = video;
    in.aac = audio;
    // The writer spools into the current folder.
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    fileformat::tools::RecordResult r = fileformat::tools::recordMp4(out.string(), in);
    std::filesystem::current_path(here);
    ASSERT_TRUE(r.ok) << r.error;
    auto f = Open(out);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->ok()) << MP4FileErrorName(f->error());
    EXPECT_TRUE(Mp4File::LastOpenHadKrmm());
    EXPECT_EQ(f->GetContentVersion() >> 8, 3);
    EXPECT_EQ(f->GetFileKind(), 3u);
    SharedWideString* text = f->GetKrmmText1();
    EXPECT_GT(text->length(), 0u);
    text->Release();
    uint32_t ids[8];
    const uint32_t n = f->GetTrackIds(ids, 8);
    bool sawVideo = false;
    for (uint32_t i = 0; i < n; ++i) {
      if (f->GetTrackHandlerType(ids[i]) != int64_t(FourCC("vide"))) continue;
      sawVideo = true;
      const uint8_t* info = f->GetDecoderSpecificInfo(ids[i]);
      ASSERT_NE(info, nullptr);
      const std::vector<uint8_t> got(info, info + f->GetDecoderSpecificInfoSize(ids[i]));
      if (std::string(c.encoder) == "h263") {
        const std::vector<uint8_t> maker = {'k', 'r', 'm', 'm', 0, 0, 10, 0, 0, 176, 0, 144};
        EXPECT_EQ(got, maker);
      } else {
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 4), (std::vector<uint8_t>{0, 0, 1, 0xB0}));
      }
    }
    EXPECT_TRUE(sawVideo);
    ExpectSamplesMatchFfprobe(out, *f, c.codec);
    for (const auto& p : {std::filesystem::path(video), std::filesystem::path(audio), out})
      std::filesystem::remove(p);
  }
}

// An AAC track of our writer presented after its encoder's delay (an edit
// that starts the media 1,024 samples in, ffmpeg's AAC here) is heard from
// there, as ffmpeg presents it: the frame holding the edit's media time
// first, at the track's start, and every frame after it at its time from
// there (it was read from its first frame, the delay heard ahead of the
// sound: 43 ms late at 24 kHz). The media keeps its length; the movie
// lasts to the last frame's end as presented (it held the delay past it).
TEST(WriterPeer, AnAacTrackPresentedAfterItsDelayIsHeardFromThere) {
  if (!HavePeer()) GTEST_SKIP() << "ffmpeg not reachable";
  const auto dir = fixture::ScratchDir();
  const std::string audio = (dir / "mp4reader_delay.adts").string();
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=frequency=500:sample_rate=24000 -t 1.5 -c:a aac "
                         "-b:a 32k -f adts '" + audio + "'").c_str()), 0);
  struct Read {
    uint32_t duration = 0, mediaDuration = 0;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> samples;
    std::vector<Packet> presented;  // ffprobe's, from the first presented
  };
  auto record = [&](uint32_t delay) {
    Read out;
    fileformat::tools::Recording in;
    in.aac = audio;
    in.aacDelay = delay;
    const auto path = dir / ("mp4reader_delay_" + std::to_string(delay) + ".mp4");
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    const fileformat::tools::RecordResult r = fileformat::tools::recordMp4(path.string(), in);
    std::filesystem::current_path(here);
    EXPECT_TRUE(r.ok) << r.error;
    auto f = Open(path);
    if (!f || !f->ok()) return out;
    uint32_t ids[8];
    if (f->GetTrackIds(ids, 8) != 1) return out;
    out.duration = f->GetDuration();
    out.mediaDuration = f->GetMediaDuration(ids[0]);
    std::vector<uint8_t> buf(f->GetMaxSampleSize(ids[0]));
    for (int32_t got; (got = f->ReadSample(ids[0], buf.data(), uint32_t(buf.size()), nullptr)) > 0;)
      out.samples.push_back({f->GetLastSampleTime(ids[0]), std::vector<uint8_t>(buf.begin(), buf.begin() + got)});
    const auto probed = Probe(path.string());
    if (probed.count(0))
      for (const Packet& p : probed.at(0))
        if (p.dts + p.duration > 0) out.presented.push_back(p);
    std::filesystem::remove(path);
    return out;
  };
  const Read plain = record(0), delayed = record(1024);
  ASSERT_GT(plain.samples.size(), 30u);
  ASSERT_EQ(delayed.samples.size() + 1, plain.samples.size());
  for (size_t i = 0; i < delayed.samples.size(); ++i) {
    EXPECT_EQ(delayed.samples[i].second, plain.samples[i + 1].second) << i;
    EXPECT_EQ(delayed.samples[i].first, plain.samples[i + 1].first - plain.samples[1].first) << i;
  }
  // ffmpeg presents the same frames at the same times, from the first one's
  // (it puts that frame the part of it ahead of the edit early: 1 ms here,
  // the track counting in ms; the reader puts it at the start).
  for (const Read* r : {&plain, &delayed}) {
    ASSERT_EQ(r->presented.size(), r->samples.size());
    EXPECT_EQ(r->samples[0].first, 0u);
    for (size_t i = 0; i < r->samples.size(); ++i) {
      EXPECT_EQ(int64_t(r->samples[i].first), r->presented[i].dts - r->presented[0].dts) << i;
      EXPECT_EQ(r->samples[i].second.size(), r->presented[i].size) << i;
    }
  }
  for (const Read* r : {&plain, &delayed})
    EXPECT_EQ(int64_t(r->duration), r->presented.back().dts + r->presented.back().duration);
  EXPECT_EQ(delayed.mediaDuration, plain.mediaDuration);
  std::filesystem::remove(audio);
}

namespace {

// Opens the bytes and, when they open, reads everything and seeks around.
// Returns the open's error code.
int32_t Exercise(const std::vector<uint8_t>& bytes) {
  fixture::TempFile file(bytes, "mut");
  auto f = Open(file.path);
  if (!f) return FILE_OPEN_FAILED;
  if (!f->ok()) return f->error();
  uint32_t ids[8];
  const uint32_t n = f->GetTrackIds(ids, 8);
  std::vector<uint8_t> buf(4096);
  for (uint32_t i = 0; i < n; ++i) {
    for (int k = 0; k < 64 && f->ReadSample(ids[i], buf.data(), uint32_t(buf.size()), nullptr) != 0; ++k) {
    }
    SampleRequest r;
    r.bufferCount = 1;
    r.buffers[0] = {uint32_t(buf.size()), buf.data()};
    uint32_t count = 8;
    f->PeekSamples(ids[i], &count, &r);
    count = 8;
    f->ResetTracks();
    f->ReadSamples(ids[i], &count, &r);
    f->GetTrackCodecName(ids[i])->Release();
    f->GetDecoderSpecificInfo(ids[i]);
  }
  f->SeekTracks(500, n, ids);
  f->SeekTracks(0xFFFFFFFF, n, ids);
  return EVERYTHING_FINE;
}

// Every refusal names one of the reader's codes.
void Check(const std::vector<uint8_t>& bytes, std::map<int32_t, int>& seen) {
  const int32_t code = Exercise(bytes);
  EXPECT_STRNE(MP4FileErrorName(code), "UNKNOWN_ERROR");
  EXPECT_NE(code, DEFAULT_ERROR);
  ++seen[code];
}

}  // namespace

TEST(Robustness, MutatedFilesNeverCrash) {
  const std::vector<uint8_t> good = fixture::Build().b;
  std::map<int32_t, int> seen;
  for (size_t len = 0; len < good.size(); len += 7) Check({good.begin(), good.begin() + long(len)}, seen);
  uint32_t seed = 12345;
  for (size_t i = 0; i < good.size(); i += 3) {
    auto bad = good;
    seed = seed * 1103515245 + 12345;
    bad[i] ^= uint8_t(1u << ((seed >> 16) % 8));
    Check(bad, seen);
  }
  // Size fields of every atom header set to 0, 1, 8 and 0xFFFFFFFF.
  for (size_t i = 4; i + 4 <= good.size(); ++i) {
    const char* t = reinterpret_cast<const char*>(&good[i]);
    if (!IsKnownAtomType(FourCC({t[0], t[1], t[2], t[3], 0}))) continue;
    for (uint32_t v : {0u, 1u, 8u, 0xFFFFFFFFu}) {
      auto bad = good;
      bad[i - 4] = uint8_t(v >> 24);
      bad[i - 3] = uint8_t(v >> 16);
      bad[i - 2] = uint8_t(v >> 8);
      bad[i - 1] = uint8_t(v);
      Check(bad, seen);
    }
  }
  // Table counts and descriptor lengths set to extremes.
  for (size_t i = 0; i + 4 <= good.size(); i += 4) {
    auto bad = good;
    bad[i] = bad[i + 1] = bad[i + 2] = bad[i + 3] = 0xFF;
    Check(bad, seen);
  }
  // Both outcomes occur: some mutations still open, most are refused.
  EXPECT_GT(seen[EVERYTHING_FINE], 0);
  EXPECT_GT(seen.size(), 10u);
}

// AMR frames with their padding bits set go through the recorder's writer
// and come back through both of the player's paths: the raw runs the file
// source groups (payload with only the padding cleared, the frame type in
// the sample's description) and the decoder's IF2 frames, read into a
// buffer of the size the reader gives for the track, which the encoder
// library's own packer turns back into the same storage frames. Frames of
// every frame type (speech modes 0-7 and the SID frame 8), and a track of
// 4.75 kbit/s alone, whose IF2 frame is a byte longer than the stored one.
class AmrReadBack : public testing::TestWithParam<std::vector<int>> {};

std::vector<int> EveryType() {
  std::vector<int> types;
  for (int i = 0; i < 27; ++i) types.push_back((i * 4) % 9);  // every type three times, neighbours differ
  return types;
}

INSTANTIATE_TEST_SUITE_P(WriterPeer, AmrReadBack, testing::Values(EveryType(), std::vector<int>(20, 0)));

TEST_P(AmrReadBack, FramesReadBackAsWritten) {
  // Speech bits per frame type (the AMR standard's table).
  static const int kBits[9] = {95, 103, 118, 134, 148, 159, 204, 244, 39};
  const auto dir = fixture::ScratchDir();
  const std::string amr = (dir / "mp4reader_frames.amr").string();
  const auto out = dir / "mp4reader_amr.mp4";
  struct Frame {
    int type;
    std::vector<uint8_t> payload;  // as the file should keep it
  };
  std::vector<Frame> frames;
  std::vector<uint8_t> storage = {'#', '!', 'A', 'M', 'R', '\n'};
  uint32_t seed = 7;
  for (const int type : GetParam()) {
    std::vector<uint8_t> payload(size_t((kBits[type] + 7) / 8));
    for (uint8_t& b : payload) {
      seed = seed * 1103515245 + 12345;
      b = uint8_t(seed >> 16);
    }
    payload.back() |= uint8_t(0xFF >> (kBits[type] % 8));  // padding bits set in the input
    storage.push_back(uint8_t(type << 3 | 4));
    storage.insert(storage.end(), payload.begin(), payload.end());
    payload.back() &= uint8_t(0xFF << (8 - kBits[type] % 8));
    frames.push_back({type, payload});
  }
  {
    std::FILE* f = std::fopen(amr.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(storage.data(), 1, storage.size(), f);
    std::fclose(f);
  }
  fileformat::tools::Recording in;
  in.amr = amr;
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  fileformat::tools::RecordResult r = fileformat::tools::recordMp4(out.string(), in);
  std::filesystem::current_path(here);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.samples, frames.size());

  auto f = Open(out);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->ok()) << MP4FileErrorName(f->error());
  uint32_t ids[4];
  ASSERT_EQ(f->GetTrackIds(ids, 4), 1u);
  const uint32_t track = ids[0];
  ASSERT_EQ(f->GetObjectTypeIndication(track), 0xD0);

  // The file source's road: groups of ten, peeked then read in one run.
  size_t k = 0;
  while (k < frames.size()) {
    SampleRequest peek;
    uint32_t n = 10;
    f->PeekSamples(track, &n, &peek);
    ASSERT_GT(n, 0u) << "at frame " << k;
    std::vector<uint8_t> data(1024);
    SampleRequest read;
    read.bufferCount = 1;
    read.buffers[0] = {uint32_t(data.size()), data.data()};
    uint32_t got = n;
    const int32_t status = f->ReadSamples(track, &got, &read);
    ASSERT_TRUE(status == EVERYTHING_FINE || status == END_OF_TRACK) << status;
    ASSERT_EQ(got, n);
    size_t at = 0;
    for (uint32_t j = 0; j < got; ++j, ++k) {
      const Frame& want = frames[k];
      const Mp4SampleEntry* e = f->GetSampleDescription(track, peek.slots[j].descriptionIndex);
      ASSERT_TRUE(e && e->Dsi()) << "frame " << k;
      EXPECT_EQ(e->Dsi()->mode & 15, want.type) << "frame " << k;
      ASSERT_EQ(peek.slots[j].size, want.payload.size()) << "frame " << k;
      EXPECT_EQ(std::vector<uint8_t>(data.begin() + long(at), data.begin() + long(at + want.payload.size())),
                want.payload)
          << "frame " << k << ", type " << want.type;
      at += want.payload.size();
    }
  }

  // The decoder's road: IF2 frames, packed back by the encoder library. A
  // buffer a byte short keeps the frame for the next read.
  f->ResetTracks();
  const uint32_t room = f->GetMaxSampleSize(track);
  for (size_t i = 0; i < frames.size(); ++i) {
    const int32_t need = amr_if2_frame_bytes(frames[i].type);
    ASSERT_GE(room, uint32_t(need));
    std::vector<uint8_t> if2(room);
    ASSERT_LT(f->ReadSample(track, if2.data(), uint32_t(need - 1), nullptr), 0) << "frame " << i;
    const int32_t got = f->ReadSample(track, if2.data(), room, nullptr);
    ASSERT_EQ(got, need) << "frame " << i;
    std::vector<uint8_t> back(64);
    const int n = amr_if2_to_storage(if2.data(), back.data());
    std::vector<uint8_t> want = {uint8_t(frames[i].type << 3 | 4)};
    want.insert(want.end(), frames[i].payload.begin(), frames[i].payload.end());
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + n), want) << "frame " << i << ", type " << frames[i].type;
  }
  // Past the last frame: the end of the track, not a failed read (a track
  // of one frame size keeps a single size for all its samples).
  std::vector<uint8_t> rest(room);
  EXPECT_EQ(f->ReadSample(track, rest.data(), room, nullptr), 0);
  f.reset();  // Windows removes no file that is still open
  for (const auto& p : {std::filesystem::path(amr), out}) std::filesystem::remove(p);
}

// ffmpeg's 3GP keeps H.263 in an s263 entry and AMR in a samr entry, each
// with its configuration box (d263, damr) and no ES descriptor; AMR samples
// are storage frames, each led by its own header byte. Both tracks read as
// the maker's H.263 and AMR: the pictures as ffmpeg's packets, the picture
// size in the specific info, and every speech frame back through the
// decoder's IF2 road as it went in, whatever its type. A samr whose damr
// is missing is only noted (Files.SamrOnlyAudioHasNoObjectType).
TEST(FfmpegPeer, ThreeGppEntriesReadAsH263AndAmr) {
  if (!HavePeer()) GTEST_SKIP() << "ffmpeg not reachable";
  static const int kBits[9] = {95, 103, 118, 134, 148, 159, 204, 244, 39};
  const auto dir = fixture::ScratchDir();
  const std::string amr = (dir / "mp4reader_3gp.amr").string(), h263 = (dir / "mp4reader_3gp.h263").string();
  const auto out = dir / "mp4reader_3gp.3gp";
  std::vector<std::vector<uint8_t>> frames;  // storage frames, header byte first
  std::vector<uint8_t> storage = {'#', '!', 'A', 'M', 'R', '\n'};
  uint32_t seed = 11;
  for (int i = 0; i < 45; ++i) {
    const int type = (i * 4) % 9;
    std::vector<uint8_t> frame = {uint8_t(type << 3 | 4)};
    for (int b = 0; b < (kBits[type] + 7) / 8; ++b) {
      seed = seed * 1103515245 + 12345;
      frame.push_back(uint8_t(seed >> 16));
    }
    if (kBits[type] % 8) frame.back() &= uint8_t(0xFF << (8 - kBits[type] % 8));
    storage.insert(storage.end(), frame.begin(), frame.end());
    frames.push_back(frame);
  }
  {
    std::FILE* f = std::fopen(amr.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(storage.data(), 1, storage.size(), f);
    std::fclose(f);
  }
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -t 1 -c:v h263 -g 5 "
                         "-threads 1 -f h263 '" + h263 + "' && ffmpeg -v error -y -r 15 -i '" + h263 + "' -i '" +
                         amr + "' -c copy -f 3gp '" + out.string() + "'")
                            .c_str()),
            0);
  ASSERT_NE(::Run("ffprobe -v error -show_entries stream=codec_tag_string -of csv=p=0 '" + out.string() + "'")
                .find("samr"),
            std::string::npos);

  auto f = Open(out);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->ok()) << MP4FileErrorName(f->error());
  uint32_t ids[4];
  ASSERT_EQ(f->GetTrackIds(ids, 4), 2u);
  const auto packets = Probe(out.string());
  for (const uint32_t id : {ids[0], ids[1]}) {
    const bool video = f->GetTrackHandlerType(id) == int64_t(FourCC("vide"));
    SCOPED_TRACE(video ? "s263" : "samr");
    EXPECT_EQ(f->GetObjectTypeIndication(id), video ? 0xC0 : 0xD0);
    SharedWideString* name = f->GetTrackCodecName(id);
    EXPECT_EQ(name->view(), video ? u"H263-2000" : u"AMR");
    name->Release();
    EXPECT_EQ(f->FormatName(id), u"");
    const Mp4SampleEntry* e = f->GetSampleDescription(id, 0);
    ASSERT_TRUE(e && e->Dsi());
    EXPECT_EQ(e->FramesCarryHeaders(), !video);
    const std::vector<Packet>& want = packets.at(video ? 0 : 1);
    const uint32_t room = f->GetMaxSampleSize(id);
    std::vector<uint8_t> buf(room);
    if (video) {
      EXPECT_EQ(e->Dsi()->word1, 176);
      EXPECT_EQ(e->Dsi()->word2, 144);
      ASSERT_EQ(want.size(), 15u);
      for (size_t s = 0; s < want.size(); ++s) {
        ASSERT_EQ(f->ReadSample(id, buf.data(), room, nullptr), int32_t(want[s].size)) << s;
        EXPECT_EQ(buf[0] << 16 | buf[1] << 8 | (buf[2] & 0xFC), 0x000080) << "picture start code, " << s;
      }
      continue;
    }
    // The raw samples are the storage frames; the decoder's IF2 frames
    // pack back into them.
    ASSERT_EQ(want.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      const int type = frames[i][0] >> 3;
      const int32_t need = amr_if2_frame_bytes(type);
      ASSERT_GE(room, uint32_t(need));
      const int32_t got = f->ReadSample(id, buf.data(), room, nullptr);
      ASSERT_EQ(got, need) << "frame " << i;
      std::vector<uint8_t> back(64);
      const int n = amr_if2_to_storage(buf.data(), back.data());
      EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + n), frames[i]) << "frame " << i << ", type " << type;
    }
    EXPECT_EQ(f->ReadSample(id, buf.data(), room, nullptr), 0);
  }
  f.reset();
  for (const auto& p : {std::filesystem::path(amr), std::filesystem::path(h263), out}) std::filesystem::remove(p);
}
