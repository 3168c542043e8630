// The end-of-run figures read back from the written MP4 file: the movie
// header's duration found past the media data, in both header versions,
// and files whose boxes do not add up refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scrivel/written_file.h"

using namespace scrivel;

namespace {

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
void PutBox(std::vector<uint8_t>& b, const char* type, const std::vector<uint8_t>& payload) {
  Put32(b, uint32_t(payload.size() + 8));
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), payload.begin(), payload.end());
}
std::vector<uint8_t> Mvhd(int version, uint32_t timescale, uint64_t duration) {
  std::vector<uint8_t> p = {uint8_t(version), 0, 0, 0};
  const int times = version == 1 ? 16 : 8;
  p.insert(p.end(), times, 0);
  Put32(p, timescale);
  if (version == 1) Put32(p, uint32_t(duration >> 32));
  Put32(p, uint32_t(duration));
  p.insert(p.end(), 80, 0);  // rate, volume, matrix, next track
  return p;
}
FileReader Reader(const std::vector<uint8_t>& file) {
  return [&file](uint64_t offset, void* out, size_t n) {
    if (offset > file.size() || n > file.size() - offset) return false;
    std::memcpy(out, file.data() + offset, n);
    return true;
  };
}

}  // namespace

TEST(WrittenFile, TheMovieHeadersDurationPastTheMediaData) {
  const struct {
    const char* what;
    int version;
    uint32_t timescale;
    uint64_t duration;
    double seconds;
  } cases[] = {{"version 0, ms", 0, 1000, 113700, 113.7},
               {"version 1, 90 kHz", 1, 90000, 90000ull * 267 + 81000, 267.9},
               {"version 1, a duration past 32 bits", 1, 1000, 0x100000000ull, 4294967.296}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file, moov;
    PutBox(file, "ftyp", {'m', 'p', '4', '2', 0, 0, 0, 0});
    PutBox(file, "mdat", std::vector<uint8_t>(5000, 0xAB));
    PutBox(moov, "iods", std::vector<uint8_t>(12, 0));
    PutBox(moov, "mvhd", Mvhd(c.version, c.timescale, c.duration));
    PutBox(file, "moov", moov);
    WrittenFile read;
    ASSERT_TRUE(ReadWrittenFile(Reader(file), file.size(), &read));
    EXPECT_EQ(read.bytes, file.size());
    EXPECT_NEAR(read.seconds, c.seconds, 1e-9);
  }
}

TEST(WrittenFile, BoxesThatDoNotAddUpAreRefused) {
  std::vector<uint8_t> moov;
  PutBox(moov, "mvhd", Mvhd(0, 1000, 5000));
  std::vector<uint8_t> whole;
  PutBox(whole, "moov", moov);
  WrittenFile read;
  ASSERT_TRUE(ReadWrittenFile(Reader(whole), whole.size(), &read));
  // Cut short: the moov box runs past the file.
  std::vector<uint8_t> cut(whole.begin(), whole.end() - 10);
  EXPECT_FALSE(ReadWrittenFile(Reader(cut), cut.size(), &read));
  EXPECT_EQ(read.seconds, 0);
  // A box shorter than its own header.
  std::vector<uint8_t> tiny = {0, 0, 0, 4, 'f', 'r', 'e', 'e'};
  EXPECT_FALSE(ReadWrittenFile(Reader(tiny), tiny.size(), &read));
  // No movie at all: media data alone (a writer that never finished).
  std::vector<uint8_t> media;
  PutBox(media, "mdat", std::vector<uint8_t>(100, 1));
  EXPECT_FALSE(ReadWrittenFile(Reader(media), media.size(), &read));
  // An mvhd too short for its fields.
  std::vector<uint8_t> shortMoov, shortFile;
  PutBox(shortMoov, "mvhd", std::vector<uint8_t>(8, 0));
  PutBox(shortFile, "moov", shortMoov);
  EXPECT_FALSE(ReadWrittenFile(Reader(shortFile), shortFile.size(), &read));
}

#ifndef _WIN32
// A file of ffmpeg's, its sound track ahead of its pictures: the durations,
// pictures and their bytes ffprobe reads from it (natively, where ffmpeg
// runs).
TEST(WrittenFile, AFileOfFfmpegsReadsAsFfprobeReadsIt) {
  const std::string path = testing::TempDir() + "written_file_test.mp4";
  const std::string made = "/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=7 -f lavfi -i "
                           "sine=sample_rate=8000 -map 1:a -map 0:v -t 3.3 -c:v mpeg4 -c:a aac -threads 1 " + path;
  ASSERT_EQ(std::system(made.c_str()), 0);
  auto probe = [&path](const std::string& what) {
    FILE* p = popen(("/usr/bin/ffprobe -v error " + what + " -of csv=p=0 " + path).c_str(), "r");
    std::string out;
    char line[256];
    while (p && std::fgets(line, sizeof line, p)) out += line;
    if (p) pclose(p);
    return out;
  };
  const double probed = std::atof(probe("-show_entries format=duration").c_str());
  const double videoSeconds = std::atof(probe("-select_streams v:0 -show_entries stream=duration").c_str());
  uint32_t pictures = 0;
  uint64_t videoBytes = 0;
  const std::string sizes = probe("-select_streams v:0 -show_entries packet=size");
  for (const char* at = sizes.c_str(); *at; ++at) {
    videoBytes += std::strtoull(at, nullptr, 10);
    ++pictures;
    at = std::strchr(at, '\n');
    if (!at) break;
  }
  ASSERT_GT(pictures, 20u);
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> file;
  uint8_t chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) file.insert(file.end(), chunk, chunk + n);
  std::fclose(f);
  std::remove(path.c_str());
  WrittenFile read;
  ASSERT_TRUE(ReadWrittenFile(Reader(file), file.size(), &read));
  EXPECT_NEAR(read.seconds, probed, 0.001);
  EXPECT_EQ(read.bytes, file.size());
  EXPECT_EQ(read.pictures, pictures);
  EXPECT_EQ(read.videoBytes, videoBytes);
  EXPECT_NEAR(read.videoSeconds, videoSeconds, 0.001);
}
#endif
