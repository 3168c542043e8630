#include "mediaengine/size_gate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mediaengine {
namespace {

// A multiplexed sample: the 16-byte header (kind, start and duration in
// ms, length), then the bytes.
std::vector<uint8_t> Sample(uint8_t kind, const std::vector<uint8_t>& payload, uint32_t startMs, uint32_t ms) {
  std::vector<uint8_t> s(16, 0);
  s[0] = kind;
  const uint32_t n = uint32_t(payload.size());
  for (int i = 0; i < 4; ++i) {
    s[4 + i] = uint8_t(startMs >> (8 * i));
    s[8 + i] = uint8_t(ms >> (8 * i));
    s[12 + i] = uint8_t(n >> (8 * i));
  }
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}
std::vector<uint8_t> Picture(size_t bytes, uint32_t startMs = 0, uint32_t ms = 0) {
  return Sample(1, std::vector<uint8_t>(bytes, 0x5A), startMs, ms);
}
// One stream's packet of `frames` frames of `bytes` each.
std::vector<uint8_t> Sound(uint8_t codec, int frames, uint16_t bytes, uint32_t startMs = 0, uint32_t ms = 0) {
  std::vector<uint8_t> p = {codec, 0, uint8_t(frames)};
  for (int i = 0; i < frames; ++i) {
    p.push_back(uint8_t(bytes));
    p.push_back(uint8_t(bytes >> 8));
    p.insert(p.end(), bytes, 0x3C);
  }
  return Sample(2, p, startMs, ms);
}

struct Row {
  const char* what;
  FileLayout layout;
  uint64_t limit;
  std::vector<std::vector<uint8_t>> samples;
  const char* admitted;  // '+' for each sample admitted, '-' for each refused
  bool over = false;     // the first picture and its sound pass the limit
};

TEST(SizeGate, AdmitsWhatFitsAndNothingAfterTheFirstThatDoesNot) {
  // Fixed bytes: 2600 with a video track, 2000 sound alone, a 256-byte
  // margin, the texts; a picture its bytes and 13, an AMR frame beside
  // pictures its bytes less the header byte and 4, alone and 1.
  const FileLayout video{1, 12, 0}, sound{0, 12, 0}, aac{0, 0, 22050};
  std::vector<Row> rows = {
      // 2868 fixed + 4 x 1013 = 6920 <= 7000; a fifth would be 7933.
      {"pictures", video, 7000, {Picture(1000), Picture(1000), Picture(1000), Picture(1000), Picture(1000),
                                 Picture(10)}, "++++--"},
      // At the limit exactly it still fits.
      {"at the limit", video, 2868 + 2 * 1013, {Picture(1000), Picture(1000), Picture(1000)}, "++-"},
      // Sound beside pictures counts, and a small picture after the refusal
      // does not slip in.
      {"sound and pictures", video, 4100,
       {Picture(1000, 0, 100), Sound(0, 5, 32, 100, 100), Sound(0, 5, 32, 200, 100), Picture(1, 200, 100),
        Sound(0, 1, 1, 300, 20)},
       "++---"},
      // AMR alone: 2268 fixed, 5 frames of 13 bytes cost 5 x 13 = 65.
      {"AMR alone", sound, 2268 + 3 * 65 + 64, {Sound(0, 5, 13), Sound(0, 5, 13), Sound(0, 5, 13), Sound(0, 5, 13)}, "+++-"},
      // AAC: its bytes and 4, and at 22050 Hz two 8-byte time entries for
      // each 22050 / 9700 frames, rounded up over all so far: 10 frames of
      // 100 bytes cost 1040 + 10 x 8, the next 10 1040 + 8 x 8.
      {"AAC alone", aac, 2256 + 1120 + 1104 + 50, {Sound(2, 10, 100), Sound(2, 10, 100), Sound(2, 10, 100)}, "++-"},
      // The first picture is written even where it alone passes the limit
      // (a file without it shows nothing); nothing after it.
      {"first picture over", video, 3000, {Picture(5000), Picture(10), Sound(0, 1, 32)}, "+--", true},
      // With the sound that starts with it, which the multiplexer hands on
      // after it (the picture goes first on a tie): at 3 KB a file of video
      // and AAC kept the picture and no sound. Not the sound of the rest of
      // its time (a picture at 0.25/s took 1.28 s of sound past the limit).
      {"first picture over, its sound", video, 3000,
       {Picture(1200, 0, 4000), Sound(2, 1, 90, 0, 32), Sound(2, 1, 90, 32, 32), Sound(2, 1, 90, 64, 32)}, "++--",
       true},
      // A first picture that fits, its sound not: the sound still goes in.
      {"its sound over", video, 2868 + 1013 + 20,
       {Picture(1000, 0, 100), Sound(0, 5, 32, 0, 100), Picture(10, 100, 100)}, "++-", true},
      // Sound starting before the picture that does not fit stays out; the
      // picture's own goes in.
      {"sound before the picture", video, 2868 + 1013 + 20,
       {Sound(0, 5, 300, 0, 100), Picture(1000, 40, 100), Sound(0, 5, 32, 40, 100), Sound(0, 5, 32, 140, 100)},
       "-++-", true},
      // Sound alone: its first packet likewise.
      {"first sound over", sound, 2000, {Sound(0, 5, 13), Sound(0, 5, 13)}, "+-", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SizeGate gate(row.limit, row.layout);
    size_t closings = 0;
    ASSERT_EQ(std::string(row.admitted).size(), row.samples.size());
    for (size_t i = 0; i < row.samples.size(); ++i) {
      EXPECT_EQ(gate.Admit(row.samples[i].data(), row.samples[i].size()), row.admitted[i] == '+') << "sample " << i;
      closings += gate.TakeClosing();
    }
    EXPECT_TRUE(gate.Closed());
    EXPECT_EQ(closings, 1u) << "the close is told once";
    EXPECT_EQ(gate.Estimate() > row.limit, row.over);
  }
}

TEST(SizeGate, SoundBeforeTheFirstPictureThatDoesNotFitLeavesTheGateOpenForIt) {
  SizeGate gate(2868 + 500, FileLayout{1, 12, 0});
  const std::vector<uint8_t> sound = Sound(0, 10, 100), picture = Picture(400), next = Picture(400);
  EXPECT_FALSE(gate.Admit(sound.data(), sound.size()));
  EXPECT_FALSE(gate.Closed());
  EXPECT_TRUE(gate.Admit(picture.data(), picture.size()));
  EXPECT_FALSE(gate.Admit(next.data(), next.size()));
  EXPECT_TRUE(gate.Closed());
  EXPECT_EQ(gate.Estimate(), 2868u + 413u);
}

TEST(SizeGate, ASampleItCannotReadIsNotPassedOnAndClosesNothing) {
  SizeGate gate(100000, FileLayout{1, 0, 0});
  std::vector<uint8_t> cut = Picture(100), unknown = Picture(10);
  cut.resize(50);  // its length runs past its bytes
  unknown[0] = 7;
  for (const std::vector<uint8_t>* s : {&cut, &unknown}) EXPECT_FALSE(gate.Admit(s->data(), s->size()));
  EXPECT_FALSE(gate.Closed());
  EXPECT_EQ(gate.Estimate(), 2856u);
  const std::vector<uint8_t> picture = Picture(100);
  EXPECT_TRUE(gate.Admit(picture.data(), picture.size()));
}

}  // namespace
}  // namespace mediaengine
