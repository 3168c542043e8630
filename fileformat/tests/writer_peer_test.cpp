// ffmpeg and ffprobe judge whole files made through MP4WriterApi from
// streams ffmpeg encoded at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#include "elementary_streams.h"
#include "fileformat/render.h"
#include "test_util.h"

namespace fileformat {
namespace {

using test::be32;
using test::Box;
using test::Bytes;
using test::typeName;

std::string sh(const std::string& cmd) {
  std::string out;
  int rc = test::runCommand(cmd, &out);
  EXPECT_EQ(rc, 0) << cmd << "\n" << out;
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> r;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty()) r.push_back(l);
  }
  return r;
}

// "size md5" of each packet, as framemd5 prints them.
std::vector<std::string> frameChecksums(const std::string& input, const std::string& map) {
  std::vector<std::string> r;
  for (const std::string& l :
       lines(sh("ffmpeg -v error -i '" + input + "' " + map + " -c copy -f framemd5 -"))) {
    if (l[0] == '#') continue;
    size_t size = l.rfind(',', l.rfind(',') - 1);
    r.push_back(l.substr(size + 1));
  }
  return r;
}

class WriterPeer : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::peersAvailable()) GTEST_SKIP() << "ffmpeg not reachable";
  }
};

TEST_F(WriterPeer, Mpeg4VideoAndAacAreReadAndDecoded) {
  std::string video = test::scratchPath("in.m4v"), audio = test::scratchPath("in.adts");
  std::string out = test::scratchPath("av.mp4");
  sh("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -frames:v 40 -c:v mpeg4 -threads 1 -bf 0 "
     "-g 12 -f m4v '" + video + "'");
  sh("ffmpeg -v error -y -f lavfi -i sine=frequency=500:sample_rate=16000 -t 2.5 -c:a aac "
     "-b:a 24k -f adts '" + audio + "'");
  tools::Recording in;
  in.video = video;
  in.aac = audio;
  tools::RecordResult r = tools::recordMp4(out, in);
  ASSERT_TRUE(r.ok) << r.error;

  tools::Bytes config;
  auto samples = tools::splitVideo(tools::readAll(video), 15, &config);
  ASSERT_EQ(samples.size(), 40u);

  std::string streams = sh("ffprobe -v error -show_entries stream=codec_name,nb_frames -of csv=p=0 '" + out + "'");
  EXPECT_EQ(lines(streams)[0], "mpeg4,40");
  EXPECT_EQ(lines(streams)[1].substr(0, 4), "aac,");

  // Packets: sizes, times and key frames as the recorder gave them.
  auto packets = lines(sh("ffprobe -v error -select_streams v -show_entries packet=pts,size,flags -of csv=p=0 '" + out + "'"));
  ASSERT_EQ(packets.size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    std::ostringstream want;
    want << samples[i].time << "," << samples[i].data.size() << "," << (samples[i].flag ? "__" : "K_");
    EXPECT_EQ(packets[i], want.str()) << i;
  }
  // The same frames, byte for byte: stsc, stco and stsz agree with the data.
  EXPECT_EQ(frameChecksums(out, "-map 0:v"), frameChecksums(video, ""));
  // The AAC frames, given back ADTS headers, are the encoder's stream again.
  std::string back = test::scratchPath("back.adts");
  sh("ffmpeg -v error -y -i '" + out + "' -map 0:a -c copy -f adts '" + back + "'");
  EXPECT_EQ(test::readFile(back), test::readFile(audio));
  // Both decode without a complaint.
  EXPECT_EQ(sh("ffmpeg -v error -i '" + out + "' -map 0:v -map 0:a -f null -"), "");
}

// The maximum and average rates the decoder configuration states for each
// media track (video, sound), in track order, read from the file's esds.
std::vector<std::pair<uint32_t, uint32_t>> statedRates(const Bytes& file) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  const Box root = test::parseBoxes(file);
  const Box* moov = root.find("moov");
  if (!moov) return out;
  for (const Box* trak : moov->all("trak")) {
    const Box* hdlr = trak->find("mdia/hdlr");
    if (!hdlr) continue;
    const std::string handler = typeName(be32(file, hdlr->offset + 16));
    if (handler != "vide" && handler != "soun") continue;
    const std::string text(file.begin() + long(trak->offset), file.begin() + long(trak->offset + trak->size));
    const size_t found = text.find("esds");
    if (found == std::string::npos) continue;
    size_t i = trak->offset + found + 8;  // version and flags
    auto descriptor = [&](uint8_t want) {
      if (i >= file.size() || file[i] != want) return false;
      ++i;
      while (i < file.size() && (file[i++] & 0x80)) {
      }
      return true;
    };
    if (!descriptor(0x03) || i + 3 > file.size()) continue;
    const uint8_t flags = file[i + 2];
    i += 3;
    if (flags & 0x80) i += 2;
    if ((flags & 0x40) && i < file.size()) i += 1 + file[i];
    if (flags & 0x20) i += 2;
    if (!descriptor(0x04) || i + 13 > file.size()) continue;
    out.push_back({be32(file, i + 5), be32(file, i + 9)});
  }
  return out;
}

// writer_demo once stated 64 kbit/s for any video (and 32 kbit/s for any
// AAC), and GStreamer's RTSP server announced that rate (b=AS) for a CIF
// clip of 1.9 Mbit/s: the player made its packet ring for 64 kbit/s. Each
// track's stated average is ffprobe's rate of its data over its duration,
// and its maximum the most bits of ffprobe's packets in a second from any
// packet's start. The video's rate is drawn (WRITER_RATE_SEED repeats it).
TEST_F(WriterPeer, TheDecoderConfigurationStatesTheRatesOfTheSamples) {
  const char* fixed = getenv("WRITER_RATE_SEED");
  const uint32_t seed = fixed ? uint32_t(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
  std::mt19937 rng(seed);
  const uint32_t drawnKbit = std::uniform_int_distribution<uint32_t>(64, 3000)(rng);
  std::printf("WRITER_RATE_SEED=%u: video at %u kbit/s\n", seed, drawnKbit);
  struct Case {
    const char* source;
    double fps;
    uint32_t kbit;
    bool aac;
  } cases[] = {
      {"testsrc2=size=352x288:rate=25,noise=alls=25:allf=t", 25, 1500, false},
      {"testsrc=size=176x144:rate=15", 15, 64, true},
      {"testsrc2=size=352x288:rate=25,noise=alls=25:allf=t", 25, drawnKbit, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << " " << c.kbit << "k");
    const std::string video = test::scratchPath("rate.m4v"), audio = test::scratchPath("rate.adts");
    const std::string out = test::scratchPath("rate.mp4");
    std::ostringstream encode;
    encode << "ffmpeg -v error -y -f lavfi -i '" << c.source << "' -t 4.4 -c:v mpeg4 -threads 1 -bf 0 -g 25 -b:v "
           << c.kbit << "k -f m4v '" << video << "'";
    sh(encode.str());
    tools::Recording in;
    in.video = video;
    in.fps = c.fps;
    if (c.aac) {
      sh("ffmpeg -v error -y -f lavfi -i sine=frequency=500:sample_rate=16000 -t 4.4 -c:a aac -b:a 24k -f adts '" +
         audio + "'");
      in.aac = audio;
    }
    tools::RecordResult r = tools::recordMp4(out, in);
    ASSERT_TRUE(r.ok) << r.error;
    const auto stated = statedRates(test::readFile(out));
    ASSERT_EQ(stated.size(), c.aac ? 2u : 1u);
    for (size_t s = 0; s < stated.size(); ++s) {
      SCOPED_TRACE(s == 0 ? "video" : "audio");
      const std::string which = " -select_streams " + std::to_string(s) + " '" + out + "'";
      const double rate = std::stod(sh("ffprobe -v error -show_entries stream=bit_rate -of csv=p=0" + which));
      EXPECT_NEAR(stated[s].second, rate, rate * 0.005 + 8) << "stated average";
      std::vector<std::pair<double, uint64_t>> packets;
      for (const std::string& l : lines(sh("ffprobe -v error -show_entries packet=pts_time,size -of csv=p=0" + which)))
        packets.push_back({std::stod(l), std::stoull(l.substr(l.find(',') + 1))});
      ASSERT_FALSE(packets.empty());
      uint64_t most = 0;
      for (size_t from = 0; from < packets.size(); ++from) {
        uint64_t bytes = 0;
        for (size_t k = from; k < packets.size() && packets[k].first - packets[from].first < 0.9995; ++k)
          bytes += packets[k].second;
        most = std::max(most, bytes);
      }
      EXPECT_EQ(stated[s].first, std::max<uint64_t>(most * 8, stated[s].second)) << "stated maximum";
      EXPECT_GE(stated[s].first, stated[s].second);
    }
  }
}

// AMR frames of random bits in the storage format; ffmpeg's own decoder
// accepts any payload, which is all this test needs.
Bytes makeAmr(const std::vector<int>& modes, std::vector<Bytes>* payloads) {
  static const int kBytes[] = {12, 13, 15, 17, 19, 20, 26, 31};
  std::mt19937 rng(99);
  Bytes file{'#', '!', 'A', 'M', 'R', '\n'};
  for (int m : modes) {
    Bytes p(kBytes[m]);
    for (auto& b : p) b = static_cast<uint8_t>(rng());
    file.push_back(static_cast<uint8_t>(m << 3 | 0x04));
    file.insert(file.end(), p.begin(), p.end());
    payloads->push_back(p);
  }
  return file;
}

// The audio track's samples back out of the file, by its sample tables,
// each with the mode of the description that stsc names for it.
std::vector<std::pair<int, Bytes>> extractAmr(const Bytes& file) {
  std::vector<std::pair<int, Bytes>> out;
  Box root = test::parseBoxes(file);
  const Box* stbl = root.find("moov/trak/mdia/minf/stbl");
  if (!stbl) return out;
  auto field = [&](const char* box, size_t i) { return be32(file, stbl->find(box)->offset + i); };
  std::vector<int> modes;
  for (const Box& entry : stbl->find("stsd")->children) {
    for (size_t i = entry.offset; i + 6 < entry.offset + entry.size; ++i) {
      if (be32(file, i) == fourcc("krmm")) {
        modes.push_back(file[i + 5] & 0x0F);
        break;
      }
    }
  }
  uint32_t common = field("stsz", 12), count = field("stsz", 16);
  uint32_t runs = field("stsc", 12), chunks = field("stco", 12);
  uint32_t sample = 0;
  for (uint32_t c = 0; c < chunks && sample < count; ++c) {
    uint32_t perChunk = 0, description = 0;
    for (uint32_t r = 0; r < runs; ++r) {
      if (field("stsc", 16 + 12 * r) <= c + 1) {
        perChunk = field("stsc", 20 + 12 * r);
        description = field("stsc", 24 + 12 * r);
      }
    }
    uint32_t at = field("stco", 16 + 4 * c);
    for (uint32_t k = 0; k < perChunk && sample < count; ++k, ++sample) {
      uint32_t size = common ? common : field("stsz", 20 + 4 * sample);
      out.push_back({modes.at(description - 1), Bytes(file.begin() + at, file.begin() + at + size)});
      at += size;
    }
  }
  return out;
}

TEST_F(WriterPeer, AmrFramesComeBackAndDecode) {
  std::vector<int> modes;
  for (int i = 0; i < 50; ++i) modes.push_back(i % 7 == 3 ? 5 : 7);
  std::vector<Bytes> payloads;
  std::string amrIn = test::scratchPath("in.amr"), out = test::scratchPath("amr.mp4");
  test::writeFile(amrIn, makeAmr(modes, &payloads));
  tools::Recording in;
  in.amr = amrIn;
  tools::RecordResult r = tools::recordMp4(out, in);
  ASSERT_TRUE(r.ok) << r.error;

  auto frames = extractAmr(test::readFile(out));
  ASSERT_EQ(frames.size(), modes.size());
  Bytes storage{'#', '!', 'A', 'M', 'R', '\n'};
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].first, modes[i]) << i;
    Bytes want = payloads[i];
    want.back() &= modes[i] == 5 ? 0xFE : 0xF0;  // the bits the mode leaves unused are cleared
    EXPECT_EQ(frames[i].second, want) << i;
    storage.push_back(static_cast<uint8_t>(frames[i].first << 3 | 0x04));
    storage.insert(storage.end(), frames[i].second.begin(), frames[i].second.end());
  }
  std::string rewrapped = test::scratchPath("back.amr");
  test::writeFile(rewrapped, storage);
  std::string pcm = test::scratchPath("back.pcm");
  sh("ffmpeg -v error -y -f amr -i '" + rewrapped + "' -f s16le '" + pcm + "'");
  EXPECT_EQ(test::readFile(pcm).size(), modes.size() * 160 * 2);
}

// A speech track that got no frame (a microphone that stayed silent to the
// stop) still has its description, so the rest of the file stays readable.
// The payload of the first esds's decoder configuration descriptor (object
// type first, then its decoder-specific information), empty when none.
Bytes firstDecoderConfig(const Bytes& file) {
  const uint8_t tag[] = {'e', 's', 'd', 's'};
  auto at = std::search(file.begin(), file.end(), std::begin(tag), std::end(tag));
  if (at == file.end()) return {};
  size_t i = size_t(at - file.begin()) + 8;  // type, version and flags
  auto length = [&] {
    uint32_t n = 0;
    for (int k = 0; k < 4 && i < file.size(); ++k) {
      const uint8_t b = file[i++];
      n = n << 7 | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    return n;
  };
  if (i >= file.size() || file[i++] != 0x03) return {};
  length();
  i += 2;  // ES_ID
  const uint8_t flags = i < file.size() ? file[i++] : 0;
  if (flags & 0x80) i += 2;
  if (flags & 0x40) i += 1 + (i < file.size() ? file[i] : 0);
  if (flags & 0x20) i += 2;
  if (i >= file.size() || file[i++] != 0x04) return {};
  const uint32_t n = length();
  if (i + n > file.size()) return {};
  return Bytes(file.begin() + ptrdiff_t(i), file.begin() + ptrdiff_t(i + n));
}

// H.263 from ffmpeg goes under the writer's H.263 object type (0xC0) with
// the maker's 12-byte decoder-specific information (which the player's
// reader requires of a visual stream), every picture byte for byte with its
// sync flag, as ffmpeg's own H.263 parser cuts the stream.
TEST_F(WriterPeer, H263IsWrittenUnderItsObjectTypeWithEveryPicture) {
  std::string video = test::scratchPath("in.h263"), out = test::scratchPath("h263.mp4");
  sh("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -frames:v 30 -c:v h263 -g 10 -threads 1 "
     "-f h263 '" + video + "'");
  tools::Recording in;
  in.video = video;
  tools::RecordResult r = tools::recordMp4(out, in);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.samples, 30u);
  EXPECT_EQ(r.tracks, 1u);
  const Bytes config = firstDecoderConfig(test::readFile(out));
  ASSERT_EQ(config.size(), 13u + 14u);
  EXPECT_EQ(config[0], 0xC0);
  EXPECT_EQ(Bytes(config.begin() + 13, config.end()), test::hexBytes("050c 6b726d6d 00 00 0a 00 00b0 0090"));
  // ffmpeg has no table entry for 0xC0 and takes the track for MPEG-4
  // visual: its H.263 decoder is named. The decoded pictures are the
  // source's, and the samples are the pictures its own parser cuts.
  auto checksums = [](const std::string& cmd) {
    std::vector<std::string> out;
    for (const std::string& l : lines(sh(cmd)))
      if (l[0] != '#') out.push_back(l.substr(l.rfind(',', l.rfind(',') - 1) + 1));
    return out;
  };
  const auto written = checksums("ffmpeg -v error -c:v h263 -i '" + out + "' -map 0:v -f framemd5 -");
  const auto source = checksums("ffmpeg -v error -f h263 -i '" + video + "' -f framemd5 -");
  ASSERT_EQ(source.size(), 30u);
  EXPECT_EQ(written, source);
  auto packets = lines(sh("ffprobe -v quiet -select_streams v -show_entries packet=size,flags -of csv=p=0 '" + out + "'"));
  auto sourcePackets = lines(sh("ffprobe -v quiet -f h263 -i '" + video + "' -show_entries packet=size -of csv=p=0"));
  auto pictureTypes = lines(sh("ffprobe -v quiet -f h263 -i '" + video + "' -show_entries frame=pict_type -of csv=p=0"));
  ASSERT_EQ(packets.size(), 30u);
  ASSERT_EQ(sourcePackets.size(), 30u);
  ASSERT_EQ(pictureTypes.size(), 30u);
  for (size_t i = 0; i < packets.size(); ++i) {
    // Intra pictures, and only they, are sync samples.
    EXPECT_EQ(packets[i], sourcePackets[i] + (pictureTypes[i] == "I" ? ",K_" : ",__")) << i;
  }
}

// An input that is not the stream its option names is refused with the
// reason, and no file is written: an MP4 file where an elementary stream
// belongs (ffmpeg writes MP4 for a ".m4v" name unless told -f m4v), an empty
// file, and streams of the wrong kind.
TEST_F(WriterPeer, InputsThatAreNotTheExpectedStreamAreRefused) {
  const std::string mp4 = test::scratchPath("really_mp4.m4v"), m4v = test::scratchPath("fine.m4v");
  const std::string adts = test::scratchPath("fine.adts"), empty = test::scratchPath("empty.m4v");
  sh("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -frames:v 10 -c:v mpeg4 -threads 1 '" + mp4 +
     "'");
  sh("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -frames:v 10 -c:v mpeg4 -threads 1 "
     "-f m4v '" + m4v + "'");
  sh("ffmpeg -v error -y -f lavfi -i sine=sample_rate=16000 -t 1 -c:a aac -f adts '" + adts + "'");
  test::writeFile(empty, Bytes{});
  struct Case {
    std::string video, aac, amr, reason;
  } cases[] = {
      {mp4, "", "", mp4 + " is an MP4 file, not an MPEG-4 visual or H.263 elementary stream"},
      {empty, "", "", empty + " is empty or cannot be read"},
      {adts, "", "", adts + " is not an MPEG-4 visual or H.263 elementary stream"},
      {m4v, m4v, "", m4v + " is not an AAC stream in ADTS"},
      {m4v, "", adts, adts + " is not an AMR storage file (\"#!AMR\")"},
  };
  for (const Case& c : cases) {
    const std::string out = test::scratchPath("refused.mp4");
    std::remove(out.c_str());
    tools::Recording in;
    in.video = c.video;
    in.aac = c.aac;
    in.amr = c.amr;
    tools::RecordResult r = tools::recordMp4(out, in);
    EXPECT_FALSE(r.ok) << c.reason;
    EXPECT_EQ(r.error, c.reason);
    EXPECT_TRUE(test::readFile(out).empty()) << "a file was written for " << c.reason;
  }
}

TEST_F(WriterPeer, SpeechTrackWithoutFramesKeepsTheFileReadable) {
  std::string video = test::scratchPath("in.m4v"), amrIn = test::scratchPath("empty.amr");
  std::string out = test::scratchPath("silent.mp4");
  sh("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -frames:v 20 -c:v mpeg4 -threads 1 -bf 0 "
     "-f m4v '" + video + "'");
  test::writeFile(amrIn, Bytes{'#', '!', 'A', 'M', 'R', '\n'});
  tools::Recording in;
  in.video = video;
  in.amr = amrIn;
  tools::RecordResult r = tools::recordMp4(out, in);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.tracks, 2u);

  Bytes file = test::readFile(out);
  const Box* stsd = nullptr;
  Box root = test::parseBoxes(file);
  for (const Box& trak : root.find("moov")->children) {
    const Box* s = trak.find("mdia/minf/stbl/stsd");
    if (s && trak.find("mdia/minf/smhd")) stsd = s;
  }
  ASSERT_NE(stsd, nullptr);
  ASSERT_EQ(stsd->children.size(), 1u);
  EXPECT_EQ(be32(file, stsd->offset + 12), 1u);  // entry count
  // ffmpeg does not know our AMR object type (it complains of that stream),
  // but the video decodes.
  size_t frames = 0;
  for (const std::string& l : lines(sh("ffmpeg -v error -xerror -i '" + out + "' -map 0:v -f framecrc -")))
    frames += l.compare(0, 3, "0, ") == 0;
  EXPECT_EQ(frames, 20u);
}

}  // namespace
}  // namespace fileformat
