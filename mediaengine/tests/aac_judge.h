// Decoded sound against its source: amr_judge.py's verdict, and the AAC
// track of an MP4 file against the sound of its source AVI, as two
// independent decoders hear it: ffmpeg from the MP4 and faad reading the MP4
// itself. Each decoding, folded to mono at the codec's rate, is aligned on
// the source by amr_judge.py (cross-correlation) and its level compared.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "peers.h"

namespace aacjudge {

// amr_judge.py's verdict on `decoded` against `source` (raw 16-bit mono PCM
// at one rate), aligned within `maxLag` samples (0: the script's default).
struct Verdict {
  bool read = false;  // the script printed its line
  int lag = 0;
  double correlation = 0;
  double segsnr = -100;
  std::string text;
};
inline Verdict Judge(const std::string& source, const std::string& decoded, const std::string& tag, int maxLag = 0) {
  const Ran judge = RunUnix("/usr/bin/python3 " + std::string(SUITE_SOURCE_DIR) + "/audioencfilter/tests/amr_judge.py " +
                                UnixPath(source) + " " + UnixPath(decoded) +
                                (maxLag > 0 ? " " + std::to_string(maxLag) : std::string()),
                            tag + "-judge");
  Verdict v;
  v.text = judge.output;
  v.read = std::sscanf(judge.output.c_str(), "lag %d correlation %lf segsnr %lf", &v.lag, &v.correlation,
                       &v.segsnr) == 3;
  return v;
}

// The RMS level (dB of full scale) of raw 16-bit PCM, its first and last
// half second left out (the codec's start and the tail's padding).
inline double LevelDb(const std::string& s16, int rate) {
  const std::string bytes = ReadWholeFile(s16);
  const size_t n = bytes.size() / 2, skip = size_t(rate / 2);
  if (n <= 2 * skip) return -200;
  double sum = 0;
  for (size_t i = skip; i < n - skip; ++i) {
    const double v = int16_t(uint16_t(uint8_t(bytes[2 * i])) | uint16_t(uint8_t(bytes[2 * i + 1])) << 8);
    sum += v * v;
  }
  return 10 * std::log10(sum / double(n - 2 * skip) / (32768.0 * 32768.0) + 1e-20);
}

// `mp4`'s one audio track must be AAC at `rate` and, by ffmpeg and by faad,
// the source's sound: correlation above 0.9 once aligned, level within 1 dB.
inline void ExpectAacIsTheSource(const std::string& mp4, const std::string& avi, int rate, const std::string& tag) {
  if (RunUnix("/usr/bin/python3 -c 'import numpy' && command -v faad", tag + "-peers").exitCode != 0)
    GTEST_SKIP() << "needs numpy and faad";
  const std::string ffmpeg = "/usr/bin/ffmpeg -nostdin -v error -y -threads 1 ", r = std::to_string(rate);
  const std::string source = mp4 + ".source.s16", byFfmpeg = mp4 + ".ffmpeg.s16", wav = mp4 + ".faad.wav",
                    byFaad = mp4 + ".faad.s16";
  ASSERT_EQ(RunUnix(ffmpeg + "-i " + UnixPath(avi) + " -map 0:a -ac 1 -ar " + r + " -f s16le " + UnixPath(source),
                    tag + "-source")
                .exitCode,
            0);
  const Ran probe = RunUnix("/usr/bin/ffmpeg -nostdin -hide_banner -i " + UnixPath(mp4) + " 2>&1 | grep 'Audio:'",
                            tag + "-probe");
  EXPECT_NE(probe.output.find("aac (LC)"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find(r + " Hz"), std::string::npos) << probe.output;
  ASSERT_EQ(RunUnix(ffmpeg + "-xerror -i " + UnixPath(mp4) + " -map 0:a -ac 1 -ar " + r + " -f s16le " +
                        UnixPath(byFfmpeg),
                    tag + "-ffmpeg")
                .exitCode,
            0);
  ASSERT_EQ(RunUnix("faad -q -o " + UnixPath(wav) + " " + UnixPath(mp4) + " && " + ffmpeg + "-i " + UnixPath(wav) +
                        " -ac 1 -ar " + r + " -f s16le " + UnixPath(byFaad),
                    tag + "-faad")
                .exitCode,
            0);
  const double sourceLevel = LevelDb(source, rate);
  for (const std::string& decoded : {byFfmpeg, byFaad}) {
    SCOPED_TRACE(decoded);
    // The encoder's delay (2112 samples) and the decoders' own fit in 6000.
    const Verdict judged = Judge(source, decoded, tag, 6000);
    ASSERT_TRUE(judged.read) << judged.text;
    const double level = LevelDb(decoded, rate) - sourceLevel;
    std::printf("%s: %s level %+.2f dB against the source (%.2f dBFS)\n", decoded.c_str(),
                judged.text.substr(0, judged.text.find('\n')).c_str(), level, sourceLevel);
    EXPECT_GT(judged.correlation, 0.9) << judged.text;
    EXPECT_LT(std::fabs(level), 1.0);
  }
}

}  // namespace aacjudge
