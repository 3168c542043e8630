/*
 * Runs ffmpeg as a reference. makeClip encodes a lavfi source into an elementary stream,
 * peerDecode decodes a stream to raw yuv420p, and peerForwardFcodes reads f_codes from ffmpeg's
 * picture debug log. Each of these works in its own scratch directory and removes it afterwards.
 * splitMpeg4 and splitH263 cut a stream into access units at start codes. decodeUnits feeds those
 * units to vdec_decode_frame and scores each output picture with psnrY against ffmpeg's frame of
 * the same index.
 */
#include "peer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "video/vdec.h"

namespace vdectest {

namespace fs = std::filesystem;

namespace {

// Returns the whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The process id and a per-process counter give each call its own directory, so successive calls
// and parallel test processes do not share files.
fs::path scratchDir() {
  static int counter = 0;
  const fs::path dir = fs::temp_directory_path() /
                       ("vdec-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::create_directories(dir);
  return dir;
}

}  // namespace

bool ffmpegAvailable() {
#ifdef _WIN32
  return false;
#else
  // The check runs once per process; its result is kept in the static.
  static const int ok = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
  return ok;
#endif
}

// If the encoder fails, the default Clip is returned: its stream is empty and its width is 0, so
// frames() is 0.
Clip makeClip(const std::string& encoderArgs, int width, int height, int frames,
              const std::string& format, const std::string& source) {
  Clip clip;
  const fs::path dir = scratchDir();
  const fs::path es = dir / ("clip." + format);
  char size[32];
  std::snprintf(size, sizeof size, "%dx%d", width, height);
  // One encoder thread unless the options name a count: ffmpeg cuts a slice
  // (a video packet) per thread, and the stream must not depend on how many
  // cores the machine has. In data-partitioned mode slices are the only
  // packets it writes, so those cases ask for four threads.
  const std::string enc = "ffmpeg -nostdin -v error -y -f lavfi -i " + source + "=size=" + size +
                          ":rate=25 -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p -threads 1 " +
                          encoderArgs + " -f " + format + " " + es.string();
  if (std::system(enc.c_str()) == 0) clip = peerDecode(readFile(es), width, height, format);
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing.
  fs::remove_all(dir, ec);
  return clip;
}

// The stream is kept in the clip only when ffmpeg succeeds, so an empty stream marks failure, as
// it does for makeClip.
Clip peerDecode(const std::vector<uint8_t>& stream, int width, int height, const std::string& format) {
  Clip clip;
  const fs::path dir = scratchDir();
  const fs::path es = dir / ("clip." + format);
  const fs::path yuv = dir / "clip.yuv";
  {
    std::ofstream f(es, std::ios::binary);
    f.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
  }
  const std::string dec = "ffmpeg -nostdin -v error -y -threads 1 -f " + format + " -i " + es.string() +
                          " -f rawvideo -pix_fmt yuv420p " + yuv.string();
  if (std::system(dec.c_str()) == 0) {
    clip.stream = stream;
    clip.yuv = readFile(yuv);
    clip.width = width;
    clip.height = height;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return clip;
}

std::vector<int> peerForwardFcodes(const std::vector<uint8_t>& stream) {
  std::vector<int> out;
  const fs::path dir = scratchDir();
  const fs::path es = dir / "clip.m4v";
  const fs::path log = dir / "debug.txt";
  {
    std::ofstream f(es, std::ios::binary);
    f.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
  }
  const std::string cmd = "ffmpeg -nostdin -hide_banner -threads 1 -debug pict -i " + es.string() +
                          " -f null - 2>" + log.string();
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream f(log);
    std::string line;
    // "... qp:4 fc:5,1 P size:..." per picture.
    while (std::getline(f, line)) {
      const size_t at = line.find(" fc:");
      if (at == std::string::npos) continue;
      int fwd = 0, bwd = 0;
      char type = 0;
      // All three fields must parse, and only P lines count: " fc:5,1 P" adds 5, while I-picture
      // lines are skipped.
      if (std::sscanf(line.c_str() + at, " fc:%d,%d %c", &fwd, &bwd, &type) == 3 && type == 'P')
        out.push_back(fwd);
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return out;
}

std::vector<std::vector<uint8_t>> splitMpeg4(const std::vector<uint8_t>& s,
                                             std::vector<uint8_t>* config) {
  std::vector<size_t> starts;
  // The bound keeps the code byte at starts[k] + 3 inside the buffer.
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (!s[i] && !s[i + 1] && s[i + 2] == 1) starts.push_back(i);
  std::vector<std::vector<uint8_t>> units;
  size_t begin = 0;
  bool seenVop = false;
  bool configDone = false;
  for (size_t k = 0; k < starts.size(); ++k) {
    const uint8_t code = s[starts[k] + 3];
    // The config is everything before the first GOV (0xB3) or VOP (0xB6). If the stream has
    // neither, *config is left untouched.
    if (!configDone && (code == 0xB3 || code == 0xB6)) {
      if (config) config->assign(s.begin(), s.begin() + long(starts[k]));
      configDone = true;
    }
    // The first unit starts at 0, so it carries the headers. A stream of VOL, GOV, VOP, VOP splits
    // into [VOL GOV VOP] and [VOP].
    if (seenVop) {  // the first start code after a VOP ends the unit
      units.emplace_back(s.begin() + long(begin), s.begin() + long(starts[k]));
      begin = starts[k];
      seenVop = false;
    }
    if (code == 0xB6) seenVop = true;
  }
  // The tail becomes the last unit. A stream with no VOP comes back as one unit; an empty stream
  // gives none.
  if (begin < s.size()) units.emplace_back(s.begin() + long(begin), s.end());
  return units;
}

std::vector<std::vector<uint8_t>> splitH263(const std::vector<uint8_t>& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 2 < s.size(); ++i)
    if (!s[i] && !s[i + 1] && (s[i + 2] & 0xFC) == 0x80) starts.push_back(i);
  std::vector<std::vector<uint8_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
    units.emplace_back(s.begin() + long(starts[k]), s.begin() + long(end));
  }
  return units;
}

// Compares width*height contiguous luma bytes. Identical input returns 99 instead of infinity. A
// mean squared error of 1 gives 10*log10(65025), about 48.1 dB.
double psnrY(const uint8_t* a, const uint8_t* b, int width, int height) {
  double se = 0;
  const size_t n = size_t(width) * height;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

double Result::mean() const {
  if (psnr.empty()) return 0;
  double s = 0;
  for (double p : psnr) s += p;
  return s / double(psnr.size());
}

// An empty list gives 0, not infinity.
double Result::worst() const {
  double w = std::numeric_limits<double>::infinity();
  for (double p : psnr) w = std::min(w, p);
  return psnr.empty() ? 0 : w;
}

Result decodeUnits(const Clip& clip, bool shortHeader, const std::vector<uint8_t>& config,
                   const std::vector<std::vector<uint8_t>>& units) {
  Result res;
  VideoDecoder dec;
  int ok;
  if (shortHeader) {
    // Short-header decoders are sized to multiples of 16; for example, 180x120 becomes 192x128.
    ok = vdec_create_single(&dec, (clip.width + 15) & ~15, (clip.height + 15) & ~15);
  } else {
    const uint8_t* cfg[1] = {config.data()};
    const int32_t sizes[1] = {int32_t(config.size())};
    ok = vdec_create(&dec, cfg, sizes, 1);
  }
  if (!ok) return res;
  const size_t frameBytes = size_t(clip.width) * clip.height * 3 / 2;
  std::vector<uint8_t> out(frameBytes);
  for (const auto& u : units) {
    std::vector<uint8_t> buf(u);
    uint8_t* in[1] = {buf.data()};
    int32_t ts[1] = {-1};
    int32_t size[1] = {int32_t(buf.size())};
    ++res.calls;
    // A unit may hold more than one picture; decode until it is used up.
    while (size[0] > 0) {
      // Each call lowers size[0] by the bytes it consumed. The loop stops on an error or when a
      // call consumes nothing, so it cannot spin forever.
      ts[0] = -1;
      const int32_t before = size[0];
      // Cleared so that a pointer left by an earlier call is not counted as a new picture.
      dec.outputPicture = nullptr;
      const int r = vdec_decode_frame(&dec, in, ts, size, out.data());
      if (r == 1 && vdec_get_output_frame(&dec) != nullptr) {
        // Outputs beyond ffmpeg's frame count add to decoded but get no PSNR, so psnr.size() falls
        // short of decoded.
        if (size_t(res.decoded) < clip.yuv.size() / frameBytes) {
          res.psnr.push_back(psnrY(out.data(), clip.yuv.data() + size_t(res.decoded) * frameBytes,
                                   clip.width, clip.height));
        }
        ++res.decoded;
      }
      if (r == 0 || size[0] >= before) break;
    }
  }
  vdec_destroy(&dec);
  return res;
}

Result decodeAndCompare(const Clip& clip, bool shortHeader) {
  std::vector<uint8_t> config;
  // Only the MPEG-4 path fills config; the short-header decoder ignores it.
  const auto units = shortHeader ? splitH263(clip.stream) : splitMpeg4(clip.stream, &config);
  return decodeUnits(clip, shortHeader, config, units);
}

}  // namespace vdectest
