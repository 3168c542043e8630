// Encoding speed and quality on sequences ffmpeg makes at start-up, next to
// ffmpeg's own single-threaded MPEG-4 encoder at the same bit rate (its user
// time, as reported by -benchmark). Counters: pictures per second, PSNR-Y of
// the decoded pictures against the source, and the bit rate reached.
// The Rate* rows hold the rate control to ffmpeg's on a table of targets:
// ours, ffmpeg with -b:v alone, and ffmpeg held with -maxrate, -minrate and
// -bufsize; each decoded by ffmpeg and measured against the source.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "sequences.h"

using namespace venctest;

namespace {

constexpr int kFrames = 150;

const Sequence& sequence(int w, int h) {
  static std::map<int, Sequence> cache;
  auto it = cache.find(w);
  if (it != cache.end()) return it->second;
  return cache.emplace(w, makeSequence("testsrc2", w, h, kFrames, "scroll=h=0.002")).first->second;
}

void ours(benchmark::State& state, int w, int h, int bitRate) {
  const Sequence& s = sequence(w, h);
  if (!s.frames()) {
    state.SkipWithError("ffmpeg could not make the sequence");
    return;
  }
  VencSettings st{};
  st.width = w;
  st.height = h;
  st.bitRate = bitRate;
  st.frameRate = 25;
  st.intraInterval = 50;
  st.quantiser = 8;
  st.searchRange = 15;
  Encoded e;
  int64_t pictures = 0;
  for (auto _ : state) {
    e = encode(s, st);
    pictures += s.frames();
  }
  size_t bytes = 0;
  for (const auto& u : e.units) bytes += u.size();
  std::vector<uint8_t> all;
  for (const auto& r : e.recon) all.insert(all.end(), r.begin(), r.end());
  state.counters["pictures/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
  state.counters["psnrY"] = meanPsnrY(s, all);
  state.counters["kbit/s"] = bytes * 8.0 / (s.frames() / 25.0) / 1000;
}

void ffmpegEncoder(benchmark::State& state, int w, int h, int bitRate) {
  const Sequence& s = sequence(w, h);
  if (!s.frames()) {
    state.SkipWithError("ffmpeg could not make the sequence");
    return;
  }
  namespace fs = std::filesystem;
  const std::string base = (fs::temp_directory_path() / ("venc-bench-" + std::to_string(::getpid()))).string();
  const std::string raw = base + ".yuv", es = base + ".m4v", dec = base + "-dec.yuv";
  {
    std::ofstream f(raw, std::ios::binary);
    f.write(reinterpret_cast<const char*>(s.yuv.data()), std::streamsize(s.yuv.size()));
  }
  char size[32];
  std::snprintf(size, sizeof size, "%dx%d", w, h);
  double utime = 0;
  int runs = 0;
  for (auto _ : state) {
    const std::string cmd = "ffmpeg -nostdin -y -threads 1 -benchmark -f rawvideo -pix_fmt yuv420p -s " +
                            std::string(size) + " -r 25 -i " + raw + " -c:v mpeg4 -threads 1 -bf 0 -g 50 -b:v " +
                            std::to_string(bitRate) + " -f m4v " + es + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    char line[512];
    while (p && std::fgets(line, sizeof line, p)) {
      const char* u = std::strstr(line, "utime=");
      if (u) utime += std::atof(u + 6);
    }
    if (p) pclose(p);
    ++runs;
  }
  const std::string d = "ffmpeg -nostdin -v error -y -threads 1 -i " + es + " -f rawvideo -pix_fmt yuv420p " + dec;
  if (std::system(d.c_str()) == 0) {
    std::ifstream f(dec, std::ios::binary);
    const std::vector<uint8_t> yuv((std::istreambuf_iterator<char>(f)), {});
    if (yuv.size() == s.yuv.size()) state.counters["psnrY"] = meanPsnrY(s, yuv);
  }
  state.counters["kbit/s"] = double(fs::file_size(es)) * 8.0 / (s.frames() / 25.0) / 1000;
  state.counters["pictures/s"] = utime > 0 ? double(runs) * s.frames() / utime : 0;
  for (const std::string& f : {raw, es, dec}) std::remove(f.c_str());
}

}  // namespace

namespace {

const Sequence& clip(const char* source, int w, int h, int fps, int frames) {
  static std::map<std::string, Sequence> cache;
  const std::string key = std::string(source) + std::to_string(w) + "/" + std::to_string(fps);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  return cache.emplace(key, makeSequence(source, w, h, frames, "", fps)).first->second;
}

// A clip's stream at a target: ours (peer 0), ffmpeg with -b:v (1), ffmpeg
// held to the rate (2), or held with its target moved until its stream
// lands within 2 % of ours (3: where it overshoots even held); its bytes
// and ffmpeg's decode.
void encodeAt(const Sequence& s, int bitRate, int gop, int peer, size_t* bytes, std::vector<uint8_t>* decoded) {
  if (peer) {
    const double seconds = double(s.frames()) / s.rate;
    double nominal = bitRate;
    for (int run = 0; run < 8; ++run) {
      PeerEncode p = ffmpegEncode(s, int(nominal), gop, peer >= 2);
      *bytes = p.bytes;
      *decoded = std::move(p.yuv);
      const double reached = p.bytes * 8.0 / seconds;
      if (peer < 3 || !reached || std::abs(reached / bitRate - 1) <= 0.02) return;
      nominal *= bitRate / reached;
    }
    return;
  }
  VencSettings st{};
  st.width = s.width;
  st.height = s.height;
  st.bitRate = bitRate;
  st.frameRate = float(s.rate);
  st.intraInterval = gop;
  st.quantiser = 10;
  st.searchRange = 15;
  const Encoded e = encode(s, st);
  *bytes = e.config.size();
  for (const auto& u : e.units) *bytes += u.size();
  *decoded = ffmpegDecode(e, s.width, s.height).yuv;
}

void rate(benchmark::State& state, const char* source, int w, int h, int fps, int bitRate, int gop, int peer) {
  const Sequence& s = clip(source, w, h, fps, 10 * fps);
  if (!s.frames()) {
    state.SkipWithError("ffmpeg could not make the sequence");
    return;
  }
  size_t bytes = 0;
  std::vector<uint8_t> decoded;
  for (auto _ : state) encodeAt(s, bitRate, gop, peer, &bytes, &decoded);
  const double seconds = double(s.frames()) / fps;
  state.counters["kbit/s"] = bytes * 8.0 / seconds / 1000;
  state.counters["target"] = bitRate / 1000.0;
  state.counters["psnrY"] = meanPsnrY(s, decoded);
}

// The scene cut: smooth plasma, then a panning carpet. PSNR-Y over the
// clip, over each half, and the worst second of the detailed half.
void cut(benchmark::State& state, int w, int h, int fps, int bitRate, int gop, int peer) {
  constexpr int kSeconds = 30;
  static std::map<std::string, Sequence> cache;
  const std::string key = std::to_string(w) + "/" + std::to_string(fps);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, makeCutSequence(w, h, fps, kSeconds)).first;
  const Sequence& s = it->second;
  if (s.frames() != fps * kSeconds) {
    state.SkipWithError("ffmpeg could not make the sequence");
    return;
  }
  size_t bytes = 0;
  std::vector<uint8_t> decoded;
  for (auto _ : state) encodeAt(s, bitRate, gop, peer, &bytes, &decoded);
  if (decoded.size() != s.yuv.size()) {
    state.SkipWithError("no decode");
    return;
  }
  const std::vector<double> second = psnrPerSecond(s, decoded);
  double smooth = 0, detail = 0, worst = 99;
  for (int i = 0; i < kSeconds; ++i) {
    (i < kSeconds / 2 ? smooth : detail) += second[size_t(i)] / (kSeconds / 2);
    if (i >= kSeconds / 2) worst = std::min(worst, second[size_t(i)]);
  }
  state.counters["kbit/s"] = bytes * 8.0 / kSeconds / 1000;
  state.counters["target"] = bitRate / 1000.0;
  state.counters["psnrY"] = meanPsnrY(s, decoded);
  state.counters["smooth"] = smooth;
  state.counters["detail"] = detail;
  state.counters["worst_s"] = worst;
}

// Cuts, flashes, fades, dissolves and fades in from black (10 s at 10
// pictures/s, an intra picture every 10): PSNR-Y over the clip and its
// worst second; ffmpeg held at the rate (its target moved until it lands
// within 2 % of ours). Our rows also stand against ffmpeg's stream at the
// rate, second by second and picture by picture (its pictures counted at
// most 40 dB, as the event test counts them): vs_ffmpeg_s and vs_ffmpeg_pic
// are the worst of those differences; a flash row gives the second after
// each flash (after_flash_s, its worst) beside ffmpeg's (ffmpeg_after_s);
// a strobe row its second (strobe_s, ffmpeg_strobe_s) and the pictures that
// stand still on the screen where their source moved (still, ffmpeg_still).
void event(benchmark::State& state, Event kind, int w, int h, int bitRate, int peer) {
  constexpr int kRate = 10, kSeconds = 10;
  static std::map<std::string, Sequence> cache;
  const std::string key = std::to_string(int(kind)) + "/" + std::to_string(w);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, makeEventSequence(kind, w, h, kRate, kSeconds)).first;
  const Sequence& s = it->second;
  if (s.frames() != kRate * kSeconds) {
    state.SkipWithError("ffmpeg could not make the sequence");
    return;
  }
  size_t bytes = 0;
  std::vector<uint8_t> decoded;
  for (auto _ : state) encodeAt(s, bitRate, kRate, peer ? 3 : 0, &bytes, &decoded);
  if (decoded.size() != s.yuv.size()) {
    state.SkipWithError("no decode");
    return;
  }
  const std::vector<double> second = psnrPerSecond(s, decoded);
  state.counters["kbit/s"] = bytes * 8.0 / kSeconds / 1000;
  state.counters["target"] = bitRate / 1000.0;
  state.counters["psnrY"] = meanPsnrY(s, decoded);
  state.counters["worst_s"] = *std::min_element(second.begin(), second.end());
  if (peer) return;
  size_t peerBytes = 0;
  std::vector<uint8_t> theirs;
  encodeAt(s, bitRate, kRate, 3, &peerBytes, &theirs);
  if (theirs.size() != s.yuv.size()) {
    state.SkipWithError("no decode of ffmpeg's stream");
    return;
  }
  const std::vector<double> peerSecond = psnrPerSecond(s, theirs);
  double behindSecond = 1e9, behindPicture = 1e9;
  for (size_t i = 0; i < second.size(); ++i) behindSecond = std::min(behindSecond, second[i] - peerSecond[i]);
  const size_t luma = size_t(w) * h;
  for (int i = 0; i < s.frames(); ++i) {
    const double o = psnr(s.frame(i), decoded.data() + size_t(i) * s.frameBytes(), luma);
    const double t = psnr(s.frame(i), theirs.data() + size_t(i) * s.frameBytes(), luma);
    behindPicture = std::min(behindPicture, o - std::min(t, 40.0));
  }
  state.counters["vs_ffmpeg_s"] = behindSecond;
  state.counters["vs_ffmpeg_pic"] = behindPicture;
  // The seconds the pictures after the flashes open (at 3 or 3.1 s and 5.5 s).
  if (kind == Event::Flash || kind == Event::SharpFlash) {
    const double after = std::min(second[3], second[5]), peerAfter = std::min(peerSecond[3], peerSecond[5]);
    state.counters["after_flash_s"] = after;
    state.counters["ffmpeg_after_s"] = peerAfter;
  }
  if (kind == Event::Strobe) {
    const size_t frameBytes = s.frameBytes();
    const auto still = [&](const std::vector<uint8_t>& shown) {
      int n = 0;
      for (int i = 1; i < s.frames(); ++i)
        n += std::memcmp(shown.data() + size_t(i) * frameBytes, shown.data() + size_t(i - 1) * frameBytes, luma) == 0 &&
             std::memcmp(s.frame(i), s.frame(i - 1), luma) != 0;
      return n;
    };
    state.counters["strobe_s"] = second[3];
    state.counters["ffmpeg_strobe_s"] = peerSecond[3];
    state.counters["still"] = still(decoded);
    state.counters["ffmpeg_still"] = still(theirs);
  }
}

}  // namespace

#define EVENT_ROWS(name, kind, w, h, bitRate)                                                 \
  BENCHMARK_CAPTURE(event, name##_ours, kind, w, h, bitRate, 0)->Iterations(1); \
  BENCHMARK_CAPTURE(event, name##_ffmpeg_at_rate, kind, w, h, bitRate, 1)->Iterations(1)

EVENT_ROWS(qcif_flash_64k, Event::Flash, 176, 144, 64000);
EVENT_ROWS(qcif_flash_128k, Event::Flash, 176, 144, 128000);
EVENT_ROWS(cif_flash_64k, Event::Flash, 352, 288, 64000);
EVENT_ROWS(cif_flash_128k, Event::Flash, 352, 288, 128000);
EVENT_ROWS(qcif_sharp_flash_64k, Event::SharpFlash, 176, 144, 64000);
EVENT_ROWS(qcif_sharp_flash_128k, Event::SharpFlash, 176, 144, 128000);
EVENT_ROWS(cif_sharp_flash_64k, Event::SharpFlash, 352, 288, 64000);
EVENT_ROWS(cif_sharp_flash_68k, Event::SharpFlash, 352, 288, 68000);
EVENT_ROWS(cif_sharp_flash_70k, Event::SharpFlash, 352, 288, 70000);
EVENT_ROWS(cif_sharp_flash_128k, Event::SharpFlash, 352, 288, 128000);
EVENT_ROWS(qcif_fade_64k, Event::Fade, 176, 144, 64000);
EVENT_ROWS(qcif_fade_128k, Event::Fade, 176, 144, 128000);
EVENT_ROWS(cif_fade_64k, Event::Fade, 352, 288, 64000);
EVENT_ROWS(cif_fade_128k, Event::Fade, 352, 288, 128000);
EVENT_ROWS(qcif_dissolve_64k, Event::Dissolve, 176, 144, 64000);
EVENT_ROWS(qcif_dissolve_128k, Event::Dissolve, 176, 144, 128000);
EVENT_ROWS(cif_dissolve_64k, Event::Dissolve, 352, 288, 64000);
EVENT_ROWS(cif_dissolve_128k, Event::Dissolve, 352, 288, 128000);
EVENT_ROWS(qcif_cut_64k, Event::Cut, 176, 144, 64000);
EVENT_ROWS(qcif_cut_128k, Event::Cut, 176, 144, 128000);
EVENT_ROWS(cif_cut_64k, Event::Cut, 352, 288, 64000);
EVENT_ROWS(cif_cut_128k, Event::Cut, 352, 288, 128000);
EVENT_ROWS(qcif_fadein_64k, Event::FadeIn, 176, 144, 64000);
EVENT_ROWS(cif_fadein_128k, Event::FadeIn, 352, 288, 128000);
EVENT_ROWS(qcif_strobe_64k, Event::Strobe, 176, 144, 64000);
EVENT_ROWS(cif_strobe_64k, Event::Strobe, 352, 288, 64000);
EVENT_ROWS(cif_strobe_128k, Event::Strobe, 352, 288, 128000);

#define RATE_ROWS(name, source, w, h, fps, bitRate, gop)                                           \
  BENCHMARK_CAPTURE(rate, name##_ours, source, w, h, fps, bitRate, gop, 0)->Iterations(1);       \
  BENCHMARK_CAPTURE(rate, name##_ffmpeg, source, w, h, fps, bitRate, gop, 1)->Iterations(1);     \
  BENCHMARK_CAPTURE(rate, name##_ffmpeg_held, source, w, h, fps, bitRate, gop, 2)->Iterations(1)

RATE_ROWS(qcif_pattern_10fps_10k84, "testsrc2", 176, 144, 10, 10840, 10);
RATE_ROWS(qcif_pattern_10fps_18k29, "testsrc2", 176, 144, 10, 18290, 10);
RATE_ROWS(qcif_pattern_15fps_18k29, "testsrc2", 176, 144, 15, 18290, 15);
RATE_ROWS(qcif_zoom_10fps_18k29, "mandelbrot", 176, 144, 10, 18290, 10);
RATE_ROWS(qcif_pattern_10fps_64k, "testsrc2", 176, 144, 10, 64000, 10);
RATE_ROWS(qcif_zoom_15fps_64k, "mandelbrot", 176, 144, 15, 64000, 15);
RATE_ROWS(qcif_pattern_15fps_256k, "testsrc2", 176, 144, 15, 256000, 15);
RATE_ROWS(cif_pattern_15fps_256k, "testsrc2", 352, 288, 15, 256000, 15);
RATE_ROWS(cif_zoom_10fps_256k, "mandelbrot", 352, 288, 10, 256000, 10);

// At matched rates: ffmpeg held to a target (-maxrate, -minrate, -bufsize),
// then ours at the rate ffmpeg's stream reached, its target moved until it
// lands within 2 % of it. Counters: both rates, both PSNR-Y and ours less
// ffmpeg's. The material: the test pattern, or a natural-looking one (the
// zooming Mandelbrot picture softened, with film-like grain from a fixed
// seed).
void matched(benchmark::State& state, bool natural, int w, int h, int fps, int bitRate) {
  char size[32];
  std::snprintf(size, sizeof size, "%dx%d", w, h);
  const std::string base = std::string(natural ? "mandelbrot" : "testsrc2") + "=s=" + size + ":r=" + std::to_string(fps);
  const std::string graph = natural ? base + ",gblur=sigma=1.5,format=yuv420p,noise=alls=6:allf=t+u:all_seed=7"
                                    : base + ",format=yuv420p";
  const Sequence s = makeGraphSequence(graph, w, h, 10 * fps, fps);
  if (!s.frames()) {
    state.SkipWithError("ffmpeg could not make the sequence");
    return;
  }
  const double seconds = double(s.frames()) / fps;
  size_t peerBytes = 0, bytes = 0;
  std::vector<uint8_t> peer, decoded;
  for (auto _ : state) {
    encodeAt(s, bitRate, fps, 2, &peerBytes, &peer);
    const double reached = peerBytes * 8.0 / seconds;
    double target = reached;
    for (int run = 0; run < 4; ++run) {
      encodeAt(s, int(target), fps, 0, &bytes, &decoded);
      const double ours = bytes * 8.0 / seconds;
      if (std::abs(ours / reached - 1) <= 0.02) break;
      target *= reached / ours;
    }
  }
  state.counters["kbit/s"] = bytes * 8.0 / seconds / 1000;
  state.counters["ffmpeg_kbit/s"] = peerBytes * 8.0 / seconds / 1000;
  const double ours = meanPsnrY(s, decoded), theirs = meanPsnrY(s, peer);
  state.counters["psnrY"] = ours;
  state.counters["ffmpeg_psnrY"] = theirs;
  state.counters["dB_ahead"] = ours - theirs;
  std::printf("matched %s %s %d/s %d: material %s\n", natural ? "natural" : "pattern", size, fps, bitRate,
              s.checksumText().c_str());
}

#define MATCHED_ROW(name, natural, w, h, fps, bitRate) \
  BENCHMARK_CAPTURE(matched, name, natural, w, h, fps, bitRate)->Iterations(1)

MATCHED_ROW(qcif_pattern_64k, false, 176, 144, 15, 64000);
MATCHED_ROW(qcif_pattern_128k, false, 176, 144, 15, 128000);
MATCHED_ROW(qcif_pattern_256k, false, 176, 144, 15, 256000);
MATCHED_ROW(cif_pattern_64k, false, 352, 288, 15, 64000);
MATCHED_ROW(cif_pattern_128k, false, 352, 288, 15, 128000);
MATCHED_ROW(cif_pattern_256k, false, 352, 288, 15, 256000);
MATCHED_ROW(qcif_natural_64k, true, 176, 144, 15, 64000);
MATCHED_ROW(qcif_natural_128k, true, 176, 144, 15, 128000);
MATCHED_ROW(qcif_natural_256k, true, 176, 144, 15, 256000);
MATCHED_ROW(cif_natural_64k, true, 352, 288, 15, 64000);
MATCHED_ROW(cif_natural_128k, true, 352, 288, 15, 128000);
MATCHED_ROW(cif_natural_256k, true, 352, 288, 15, 256000);

#define CUT_ROWS(name, w, h, fps, bitRate, gop)                                  \
  BENCHMARK_CAPTURE(cut, name##_ours, w, h, fps, bitRate, gop, 0)->Iterations(1);   \
  BENCHMARK_CAPTURE(cut, name##_ffmpeg, w, h, fps, bitRate, gop, 1)->Iterations(1); \
  BENCHMARK_CAPTURE(cut, name##_ffmpeg_held, w, h, fps, bitRate, gop, 2)->Iterations(1); \
  BENCHMARK_CAPTURE(cut, name##_ffmpeg_at_rate, w, h, fps, bitRate, gop, 3)->Iterations(1)

CUT_ROWS(qcif_cut_10fps_62k7, 176, 144, 10, 62700, 10);
CUT_ROWS(qcif_cut_15fps_128k, 176, 144, 15, 128000, 15);

static void OursQcif(benchmark::State& st) { ours(st, 176, 144, 128000); }
static void FfmpegQcif(benchmark::State& st) { ffmpegEncoder(st, 176, 144, 128000); }
static void OursCif(benchmark::State& st) { ours(st, 352, 288, 512000); }
static void FfmpegCif(benchmark::State& st) { ffmpegEncoder(st, 352, 288, 512000); }
BENCHMARK(OursQcif)->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegQcif)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(OursCif)->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegCif)->Unit(benchmark::kMillisecond)->Iterations(5);
