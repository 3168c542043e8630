// Writes an MP4 content file the way the archive recorder does, from an
// MPEG-4 visual or H.263 elementary stream and an AAC or AMR stream given as
// files; an input that is not such a stream is refused (exit code 1).
//   writer_demo OUT.mp4 [--video F.m4v|F.h263] [--fps N]
//               [--aac F.adts [--aac-delay SAMPLES] [--aac-length SAMPLES] | --amr F.amr]
// --aac-delay: the samples the AAC encoder put ahead of the sound (2112 from
// aacenc, 1024 from ffmpeg's), presented as skipped.
// --aac-length: the source's samples per channel; the track is presented to
// its last one, not through the silence that completes the last frame.
// --file-start BYTES (tests): the file begins with a free atom of so many
// bytes, left unwritten, so that its positions lie past 2 or 4 GiB.
// Exit codes: 0 written whole; 1 nothing written (the reason said); 2 wrong
// usage; 3 the 4 GiB limit was reached: the samples before it are written.
#include <cstdlib>
#include <iostream>
#include <string>

#include "elementary_streams.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: writer_demo OUT.mp4 [--video F.m4v|F.h263] [--fps N] [--aac F.adts [--aac-delay SAMPLES] "
                 "[--aac-length SAMPLES] | --amr F.amr]\n";
    return 2;
  }
  fileformat::tools::Recording in;
  for (int i = 2; i < argc; i += 2) {
    std::string opt = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "writer_demo: " << opt << " needs a value\n";
      return 2;
    }
    if (opt == "--video") in.video = argv[i + 1];
    else if (opt == "--aac") in.aac = argv[i + 1];
    else if (opt == "--amr") in.amr = argv[i + 1];
    else if (opt == "--fps") in.fps = std::atof(argv[i + 1]);
    else if (opt == "--file-start") {
      char* end = nullptr;
      const unsigned long long d = std::strtoull(argv[i + 1], &end, 10);
      if (!*argv[i + 1] || *argv[i + 1] == '-' || *end || d < 8 || d > 0xFFFFFFFFull) {
        std::cerr << "writer_demo: --file-start takes a count of bytes from 8 to 4294967295\n";
        return 2;
      }
      in.fileStart = d;
    }
    else if (opt == "--aac-delay" || opt == "--aac-length") {
      char* end = nullptr;
      const unsigned long long d = std::strtoull(argv[i + 1], &end, 10);
      const unsigned long long most = opt == "--aac-delay" ? 1000000 : 2000000000;
      if (!*argv[i + 1] || *argv[i + 1] == '-' || *end || d > most || (opt == "--aac-length" && d == 0)) {
        std::cerr << "writer_demo: " << opt << " takes a count of samples\n";
        return 2;
      }
      (opt == "--aac-delay" ? in.aacDelay : in.aacLength) = uint32_t(d);
    }
    else {
      std::cerr << "writer_demo: unknown option " << opt << "\n";
      return 2;
    }
  }
  if (!(in.fps > 0 && in.fps <= 1000)) {
    std::cerr << "writer_demo: --fps must be above 0\n";
    return 2;
  }
  auto r = fileformat::tools::recordMp4(argv[1], in);
  if (!r.ok) {
    std::cerr << "writer_demo: " << r.error << "\n";
    return 1;
  }
  std::cout << "writer_demo: wrote " << argv[1] << " with " << r.samples << " samples in "
            << r.tracks << " media tracks\n";
  if (r.sizeLimit) {
    std::cerr << "writer_demo: File size limit of 4 GiB reached: " << argv[1] << " holds the first " << r.samples
              << " of " << r.offered << " samples\n";
    return 3;
  }
  return 0;
}
