// vdec_speed FILE [PASSES [WIDTH HEIGHT]]: decodes a video elementary stream
// PASSES times and prints pictures per second of the thread's processor
// time. An MPEG-4 visual stream (.m4v) brings its own configuration; with a
// size, the stream is H.263 (short header). A plain program, so the Windows
// builds can be timed under Wine beside ffmpeg (bench/speed_table.sh).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu_time.h"
#include "peer.h"
#include "video/vdec.h"

using namespace vdectest;

int main(int argc, char** argv) {
  if (argc < 2 || argc == 4) {
    std::fprintf(stderr, "usage: vdec_speed FILE [PASSES [WIDTH HEIGHT]]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int passes = argc > 2 ? std::atoi(argv[2]) : 10;
  const bool shortHeader = argc > 4;
  const int width = shortHeader ? std::atoi(argv[3]) : 0, height = shortHeader ? std::atoi(argv[4]) : 0;
  std::ifstream f(path, std::ios::binary);
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (stream.empty() || passes < 1) {
    std::fprintf(stderr, "vdec_speed: cannot read %s\n", path.c_str());
    return 1;
  }
  std::vector<uint8_t> config;
  const auto units = shortHeader ? splitH263(stream) : splitMpeg4(stream, &config);

  int64_t pictures = 0;
  std::vector<uint8_t> buf;
  const double start = ThreadSeconds();
  for (int p = 0; p < passes; ++p) {
    VideoDecoder dec;
    const uint8_t* cfg[1] = {config.data()};
    const int32_t sizes[1] = {int32_t(config.size())};
    const int rc = shortHeader ? vdec_create_single(&dec, width, height) : vdec_create(&dec, cfg, sizes, 1);
    if (rc != 1) {
      std::fprintf(stderr, "vdec_speed: the decoder refused the stream (%d)\n", rc);
      return 1;
    }
    for (const auto& u : units) {
      buf.assign(u.begin(), u.end());
      uint8_t* in[1] = {buf.data()};
      int32_t ts[1] = {-1};
      int32_t size[1] = {int32_t(buf.size())};
      pictures += vdec_decode_frame(&dec, in, ts, size, nullptr);
    }
    vdec_destroy(&dec);
  }
  const double s = ThreadSeconds() - start;
  if (pictures == 0 || s <= 0) {
    std::fprintf(stderr, "vdec_speed: no picture decoded from %s\n", path.c_str());
    return 1;
  }
  std::printf("%lld pictures in %.3f s: %.0f pictures/s\n", (long long)pictures, s, double(pictures) / s);
  return 0;
}
