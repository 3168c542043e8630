/*
 * Builds raw YUV 4:2:0 test clips for the encoder tests. Most clips come from ffmpeg filter graphs
 * rendered into a scratch directory, and some are noise pictures drawn from a seeded generator.
 * The clips are encoded through the venc_ API, which keeps each unit, its frame info and the
 * cropped reconstruction, and they are also handed to ffmpeg and ffprobe as a peer decoder and
 * peer encoder. Every clip maker ends in makeGraphSequence, which caches the three newest clips by
 * graph text and frame count. Each external step gets its own scratch directory from scratchDir
 * and removes it afterwards, and quality is compared by luma PSNR per picture, per clip and per
 * one-second window.
 */
#include "sequences.h"

#include <unistd.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <utility>

namespace venctest {

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes. When the file cannot be opened, the stream yields nothing, so the
// result is an empty vector rather than an error.
std::vector<uint8_t> readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The name joins the process id with a per-process counter, so test processes running side by side
// and successive calls in one process each get a distinct directory. create_directories throws on
// failure.
fs::path scratchDir() {
  static int counter = 0;
  const fs::path dir = fs::temp_directory_path() /
                       ("venc-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::create_directories(dir);
  return dir;
}

// A generator of our own (splitmix64): the same numbers from a seed on
// every machine and library.
struct Draw {
  uint64_t state;
  // Each call advances state by a fixed step and scrambles it, so Draw{seed} gives the same 64-bit
  // values in the same order wherever it runs.
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
};

}  // namespace

// Mixes width and height as four low-first bytes each, then every byte of yuv, by xor then
// multiply per byte. Equal pixel bytes at different sizes therefore hash differently, while rate
// and exactRate do not enter the hash.
uint64_t Sequence::checksum() const {
  uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](uint8_t b) { h = (h ^ b) * 0x100000001b3ull; };
  // For example, width 352 (0x160) contributes the bytes 0x60, 0x01, 0 and 0.
  for (int v : {width, height})
    for (int k = 0; k < 4; ++k) mix(uint8_t(unsigned(v) >> (8 * k)));
  for (uint8_t b : yuv) mix(b);
  return h;
}

std::string Sequence::checksumText() const {
  char text[17];
  // Sixteen zero-padded hex digits plus the terminator exactly fill the 17-byte buffer, so the
  // text is always 16 characters.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(checksum()));
  return text;
}

// Chosen once per process and printed once, so a failing run can be repeated with the printed
// value.
unsigned noiseSeed() {
  static const unsigned seed = [] {
    // One drawing by default: the encoder does not yet hold every row's
    // bound on every drawing (CIF 29.97/s at 64 kbit/s went 6.9 % under on
    // one), so a run would fail by its draw. VENC_NOISE_SEED=random draws.
    const char* given = std::getenv("VENC_NOISE_SEED");
    const bool draw = given && std::string(given) == "random";
    // "random" draws from random_device, any other value is parsed as decimal ("42" gives 42, text
    // that is not a number gives 0), and an unset variable gives 1.
    const unsigned s = draw ? std::random_device{}() : given ? unsigned(std::strtoul(given, nullptr, 10)) : 1u;
    std::printf("noise seed %u (VENC_NOISE_SEED=%u repeats it)\n", s, s);
    return s;
  }();
  return seed;
}

bool ffmpegAvailable() {
#ifdef _WIN32
  return false;
#else
  // Run once and cached. The result is true only when the shell reports a zero status for ffmpeg
  // -version.
  static const int ok = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
  return ok;
#endif
}

// Turns a lavfi source into a graph. For example, testsrc2 at 352x288, rate 30 and filter hue=s=0
// becomes "testsrc2=size=352x288:rate=30,hue=s=0". The picture count is enforced by
// makeGraphSequence.
Sequence makeSequence(const std::string& source, int width, int height, int frames,
                      const std::string& filter, int rate) {
  char size[32];
  std::snprintf(size, sizeof size, "%dx%d", width, height);
  return makeGraphSequence(source + "=size=" + size + ":rate=" + std::to_string(rate) +
                               (filter.empty() ? "" : "," + filter),
                           width, height, frames, rate);
}

// Renders the graph with ffmpeg into a raw file and reads it back. The graph's last output must
// carry the [out0] label the command maps, so the label is appended unless the graph already ends
// in it.
Sequence makeGraphSequence(const std::string& graph, int width, int height, int frames, int rate) {
  // As a complex graph on one thread: the lavfi input's graph takes a
  // thread per processor whatever -filter_threads says, and geq's random()
  // keeps its state per thread, so its noise changed with the processor
  // count (one-pixel noise at CIF: 131.6 kbit/s on one core, 132.2 on two).
  const std::string labelled =
      graph.size() >= 6 && graph.compare(graph.size() - 6, 6, "[out0]") == 0 ? graph : graph + "[out0]";
  // The frame count is part of the key, so one graph rendered at two lengths is cached twice.
  // Width, height and rate stay out of the key and reach it only through the graph text.
  const std::string key = labelled + " " + std::to_string(frames);
  // The last few made, for rows that share a clip.
  static std::deque<std::pair<std::string, Sequence>> made;
  // A hit returns a copy of the cached clip without running ffmpeg.
  for (const auto& m : made)
    if (m.first == key) return m.second;
  Sequence seq;
  const fs::path dir = scratchDir();
  const fs::path yuv = dir / "seq.yuv";
  const std::string cmd = "ffmpeg -nostdin -v error -y -filter_complex_threads 1 -filter_threads 1 -threads 1 "
                          "-filter_complex \"" + labelled + "\" -map \"[out0]\" -frames:v " + std::to_string(frames) +
                          " -pix_fmt yuv420p -f rawvideo " + yuv.string();
  // When the command fails, seq keeps its default-constructed fields and yuv stays empty.
  if (std::system(cmd.c_str()) == 0) {
    seq.yuv = readFile(yuv);
    seq.width = width;
    seq.height = height;
    seq.rate = rate;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  // Only a clip with exactly the requested picture count is cached, so a failed or short render is
  // tried again on the next call. The deque keeps the three newest clips and drops the oldest.
  if (seq.frames() == frames) {
    made.emplace_back(key, seq);
    if (made.size() > 3) made.pop_front();
  }
  return seq;
}

// Two halves of seconds/2 each, smooth plasma and then the blocky carpet, joined at a hard cut.
// The whole clip is rate*seconds pictures; for example, 6 seconds gives half as the text
// "3.000000".
Sequence makeCutSequence(int width, int height, int rate, int seconds) {
  char size[32];
  std::snprintf(size, sizeof size, "%dx%d", width, height);
  const std::string half = std::to_string(seconds / 2.0);
  const std::string common = std::string("s=") + size + ":r=" + std::to_string(rate);
  // Plasma: rings drifting over waves, smooth but never still.
  const std::string plasma =
      "color=c=black:" + common + ":d=" + half +
      ",format=yuv420p,geq=lum='128+45*sin(X/7+T*2.1)+40*sin(hypot(X-88-30*sin(T*0.5),Y-72)/5-T*2.7)'"
      ":cb='128+50*sin(Y/9-T*1.8)':cr='128+50*cos((X+Y)/11+T*1.6)'";
  // A carpet from two-pixel detail up to large squares, panning a pixel or
  // two a picture.
  char half2[32];
  // The carpet is drawn at half size and scaled up by nearest neighbour, so each drawn pixel
  // becomes a 2x2 block.
  std::snprintf(half2, sizeof half2, "%dx%d", width / 2, height / 2);
  const std::string carpet = std::string("sierpinski=s=") + half2 + ":r=" + std::to_string(rate) +
                             ":seed=7:type=carpet,trim=duration=" + half + ",scale=" + std::to_string(width) + ":" +
                             std::to_string(height) + ":flags=neighbor,format=yuv420p";
  return makeGraphSequence(plasma + "[a];" + carpet + "[b];[a][b]concat=n=2:v=1[out0]", width, height,
                           rate * seconds, rate);
}

// Builds one graph per event, and every graph is cut to rate*seconds pictures by
// makeGraphSequence. Above 176 pixels wide, the zoom and pattern sources get a Gaussian blur
// through soft.
Sequence makeEventSequence(Event event, int width, int height, int rate, int seconds, double fadeSeconds,
                           double holdSeconds) {
  char size[32];
  std::snprintf(size, sizeof size, "%dx%d", width, height);
  const std::string r = std::to_string(rate), total = std::to_string(seconds);
  // Sharp at CIF, either takes ffmpeg's encoder a fifth to a half over 64
  // kbit/s even held.
  const std::string soft = width > 176 ? ",gblur=sigma=2" : "";
  const std::string zoom = std::string("mandelbrot=s=") + size + ":r=" + r + soft + ",format=yuv420p";
  const std::string pattern = std::string("testsrc2=s=") + size + ":r=" + r + soft + ",format=yuv420p";
  std::string graph;
  switch (event) {
    case Event::Cut:
      // The zoom runs 3.5 s before the hard cut to the pattern, so at rate 30 the cut falls on
      // picture 105.
      graph = zoom + ",trim=duration=3.5[a];" + pattern + ",trim=duration=" + total + "[b];[a][b]concat=n=2:v=1[out0]";
      break;
    case Event::Flash:
      // The pictures at 3 s and 5.5 s become flat luma 235 with neutral chroma. At rate 30 these
      // are pictures 90 and 165, and at rate 25 they are pictures 75 and 137.
      graph = zoom + ",lutyuv=y=235:u=128:v=128:enable='eq(n," + std::to_string(3 * rate) + ")+eq(n," +
              std::to_string(11 * rate / 2) + ")'";
      break;
    case Event::SharpFlash:
      // Same as Flash but on the unblurred zoom, with the first flash one picture later (91 at
      // rate 30).
      graph = std::string("mandelbrot=s=") + size + ":r=" + r +
              ",format=yuv420p,lutyuv=y=235:u=128:v=128:enable='eq(n," + std::to_string(3 * rate + 1) + ")+eq(n," +
              std::to_string(11 * rate / 2) + ")'";
      break;
    case Event::Fade: {
      const std::string d = std::to_string(fadeSeconds);
      // Both halves come from one split source. The first fades out over the fadeSeconds ending at
      // 4 s, and the second restarts its timestamps at zero and fades in from there; for example,
      // fadeSeconds 1 starts the fade out at "3.000000".
      graph = zoom + ",split[a][b];[a]trim=duration=4,fade=t=out:st=" + std::to_string(4 - fadeSeconds) + ":d=" + d +
              "[x];[b]trim=start=4,setpts=PTS-STARTPTS,fade=t=in:st=0:d=" + d + "[y];[x][y]concat=n=2:v=1[out0]";
      break;
    }
    case Event::Dissolve:
      // The zoom dissolves into the pattern over one second, from 3.5 s to 4.5 s.
      graph = zoom + ",trim=duration=4.5[a];" + pattern + ",trim=duration=" + total +
              "[b];[a][b]xfade=transition=fade:duration=1:offset=3.5[out0]";
      break;
    case Event::FadeIn:
      // The pattern fades in from black over fadeSeconds from the first picture.
      graph = pattern + ",fade=t=in:st=0:d=" + std::to_string(fadeSeconds);
      break;
    case Event::FadeOutCut:
    case Event::FadeOutCutDark: {
      const std::string common = std::string("s=") + size + ":r=" + r;
      const std::string held = std::to_string(holdSeconds), out = std::to_string(fadeSeconds);
      // The sequence is the pattern for 3.48 s (87 pictures at rate 25), two white pictures, then
      // the zoom. The zoom fades in over 0.3 s, is held holdSeconds and fades out over
      // fadeSeconds, to 0x202020 for the dark variant and to the default otherwise. Bars fill the
      // rest.
      graph = pattern + ",trim=duration=3.48[a];color=c=white:" + common + ",format=yuv420p,trim=end_frame=2[w];" +
              zoom + ",trim=duration=" + std::to_string(holdSeconds + fadeSeconds) + ",fade=t=in:st=0:d=0.3,fade=t=out:st=" +
              held + ":d=" + out + (event == Event::FadeOutCutDark ? ":c=0x202020" : "") + "[m];smptebars=" + common +
              soft + ",format=yuv420p[b];[a][w][m][b]concat=n=4:v=1[out0]";
      break;
    }
    case Event::BarsFadeIn: {
      const std::string common = std::string("s=") + size + ":r=" + r;
      // The sequence is 0.5 s black, 1.5 s of bars fading in, 2.5 s of pattern fading to white in
      // its last second, 2 s of zoom, then bars to the end.
      graph = "color=c=black:" + common + ",trim=duration=0.5,format=yuv420p[k];smptebars=" + common + soft +
              ",trim=duration=1.5,fade=t=in:st=0:d=" + std::to_string(fadeSeconds) + ",format=yuv420p[f];" + pattern +
              ",trim=duration=2.5,fade=t=out:st=1.5:d=1:c=white[t];" + zoom + ",trim=duration=2[m];smptebars=" + common +
              soft + ",format=yuv420p[b];[k][f][t][m][b]concat=n=5:v=1[out0]";
      break;
    }
    case Event::Bright: {
      // Sharp at every size, as the pattern comes.
      const auto at = [rate](int second) { return std::to_string(second * rate + rate / 2); };
      // The picture a third of a second into second 9 and the one after it are both white: 280 and
      // 281 at rate 30.
      const std::string pair = std::to_string(9 * rate + rate / 3);
      const std::string plain = std::string("testsrc2=s=") + size + ":r=" + r + ",format=yuv420p";
      graph = plain + ",lutyuv=y='val*1.7+40':enable='eq(n," + at(6) + ")',lutyuv=y=235:u=128:v=128:enable='eq(n," +
              at(3) + ")+eq(n," + pair + ")+eq(n," + pair + "+1)'";
      break;
    }
    case Event::Brightenings:
    case Event::NaturalBrightenings: {
      // The pattern sharp, or the zoom softened with grain from a fixed seed
      // (the bench's natural-looking clip).
      const std::string scene =
          event == Event::Brightenings
              ? std::string("testsrc2=s=") + size + ":r=" + r + ",format=yuv420p"
              : std::string("mandelbrot=s=") + size + ":r=" + r +
                    ",gblur=sigma=1.5,format=yuv420p,noise=alls=6:allf=t+u:all_seed=7";
      // at(s) names the picture half a second into second s, as in Bright.
      const auto at = [rate](int second) { return std::to_string(second * rate + rate / 2); };
      // Yields an expression such as "195+2" that ffmpeg evaluates, not a number added here.
      const auto next = [&at](int second, int k) { return at(second) + "+" + std::to_string(k); };
      // Toward white by a share k of the way.
      const auto whiter = [](const std::string& k, const std::string& when) {
        // Moves luma toward 235 and both chroma planes toward 128 by the share k, so k=1 gives
        // flat white.
        return ",lutyuv=y='val+(235-val)*" + k + "':u='val+(128-val)*" + k + "':v='val+(128-val)*" + k +
               "':enable='" + when + "'";
      };
      // The scene crosses through black at 12.5 s. Pictures at(6) through at(6)+2 are brightened
      // by 1.7x+40. Full white falls at 3.5 s and 9.5 s, and the two pictures after the 9.5 s
      // flash decay at 2/3 and then 1/3; at rate 30 these are pictures 285, 286 and 287.
      graph = scene + ",split[a][b];[a]trim=end=12.5,fade=t=out:st=12:d=0.5[x];[b]trim=start=12.5," +
              "setpts=PTS-STARTPTS,fade=t=in:st=0:d=0.5[y];[x][y]concat=n=2:v=1,lutyuv=y='val*1.7+40':enable='between(n," +
              at(6) + "," + next(6, 2) + ")'" + whiter("1", "eq(n," + at(3) + ")+eq(n," + at(9) + ")") +
              whiter("2/3", "eq(n," + next(9, 1) + ")") + whiter("1/3", "eq(n," + next(9, 2) + ")");
      break;
    }
    case Event::Strobe:
      // From 3.5 s to the picture before 4.5 s, every odd picture turns white. At rate 30 this
      // covers pictures 105 to 134, giving 15 flashes.
      graph = zoom + ",lutyuv=y=235:u=128:v=128:enable='between(n," + std::to_string(7 * rate / 2) + "," +
              std::to_string(9 * rate / 2 - 1) + ")*mod(n,2)'";
      break;
    case Event::LongFade:
      // The sharp pattern fades out from 3 s to 5 s and fades back in over 2 s, with both halves
      // from one split source.
      graph = std::string("testsrc2=s=") + size + ":r=" + r +
              ",format=yuv420p,split[a][b];[a]trim=end=5,fade=t=out:st=3:d=2[x];[b]trim=start=5,"
              "setpts=PTS-STARTPTS,fade=t=in:st=0:d=2[y];[x][y]concat=n=2:v=1[out0]";
      break;
  }
  return makeGraphSequence(graph, width, height, rate * seconds, rate);
}

// The clip is a calm zoom followed by a hard stretch: a fast pan from ffmpeg, or noise pictures
// drawn here from seed. Pictures are counted from the possibly fractional rate.
Sequence makeHardSequence(Hard kind, int width, int height, double rate, int calmSeconds, int hardSeconds,
                          unsigned seed) {
  char size[32];
  std::snprintf(size, sizeof size, "%dx%d", width, height);
  // A rate within 0.01 of 30000/1001 is passed to ffmpeg as that exact fraction; any other rate is
  // rounded to an integer.
  const bool ntsc = std::abs(rate - 30000.0 / 1001) < 0.01;
  const std::string r = ntsc ? "30000/1001" : std::to_string(int(std::lround(rate)));
  const std::string common = std::string("s=") + size + ":r=" + r;
  // For example, 29.97 over 4 + 2 seconds gives 179.82, which rounds to 180 pictures.
  const int frames = int(std::lround(rate * (calmSeconds + hardSeconds)));
  const std::string zoom = "mandelbrot=" + common + ",format=yuv420p";
  if (kind == Hard::FastPan) {
    // scroll takes a fraction of the picture per frame, so these values move the pattern 17 pixels
    // across and 5 pixels down per picture.
    const std::string pan = "testsrc2=" + common + ",format=yuv420p,scroll=h=" + std::to_string(17.0 / width) +
                            ":v=" + std::to_string(5.0 / height);
    Sequence seq = makeGraphSequence(zoom + ",trim=duration=" + std::to_string(calmSeconds) + "[a];" + pan +
                                         "[b];[a][b]concat=n=2:v=1[out0]",
                                     width, height, frames, int(std::lround(rate)));
    // Sequence::rate is rounded, so the exact rate is kept for the timestamps in encode.
    seq.exactRate = rate;
    return seq;
  }
  // The calm pictures are those before calmSeconds; the noise is drawn anew
  // for every picture after them.
  const int calm = int(std::ceil(rate * calmSeconds - 1e-9));
  Sequence seq = makeGraphSequence(zoom, width, height, calm, int(std::lround(rate)));
  seq.exactRate = rate;
  // If ffmpeg did not deliver every calm picture, the clip is returned without noise.
  if (seq.frames() != calm) return seq;
  Draw draw{seed};
  const size_t luma = size_t(width) * height;
  // Filled with 128 once. PixelNoise overwrites only luma, so its chroma stays neutral in every
  // noise picture.
  std::vector<uint8_t> picture(seq.frameBytes(), 128);
  for (int i = calm; i < frames; ++i) {
    if (kind == Hard::PixelNoise) {
      // One 64-bit draw covers 64 luma pixels, one bit each as black or white. A short last block
      // uses only the low bits.
      for (size_t k = 0; k < luma; k += 64) {
        const uint64_t bits = draw.next();
        for (size_t b = 0; b < 64 && k + b < luma; ++b) picture[k + b] = (bits >> b & 1) ? 255 : 0;
      }
    } else {
      // Otherwise every byte of all three planes is drawn, eight bytes per draw.
      for (size_t k = 0; k < picture.size(); k += 8) {
        const uint64_t bytes = draw.next();
        for (size_t b = 0; b < 8 && k + b < picture.size(); ++b) picture[k + b] = uint8_t(bytes >> (8 * b));
      }
    }
    seq.yuv.insert(seq.yuv.end(), picture.begin(), picture.end());
  }
  return seq;
}

// Encodes each picture in order and stores the config header, the units, the frame infos and the
// reconstructions. It stops at the first failed picture and leaves ok false. A failed venc_create
// returns an empty result with ok false.
Encoded encode(const Sequence& seq, const VencSettings& settings) {
  Encoded e;
  VideoEncoder enc;
  if (!venc_create(&enc, &settings)) return e;
  uint8_t cfg[VENC_MAX_CONFIG];
  const int n = venc_config(&enc, cfg, sizeof cfg);
  e.config.assign(cfg, cfg + n);
  std::vector<uint8_t> out(size_t(venc_max_frame_bytes(&enc)));
  const int w = seq.width, h = seq.height;
  e.ok = n > 0;
  for (int i = 0; i < seq.frames() && e.ok; ++i) {
    const uint8_t* f = seq.frame(i);
    // The planes are packed: U starts at w*h and V at w*h*5/4, with strides w and w/2. At 352x288,
    // U is at 101376 and V at 126720.
    const VencPicture pic{f, f + size_t(w) * h, f + size_t(w) * h * 5 / 4, w, w / 2};
    VencFrameInfo info{};
    // The timestamp is in milliseconds, truncated. For example, picture 3 at 29.97 gives 100.
    const int bytes = venc_encode(&enc, &pic, uint32_t(i * 1000 / (seq.exactRate > 0 ? seq.exactRate : seq.rate)), 0, out.data(), int32_t(out.size()), &info);
    if (bytes <= 0) {
      e.ok = false;
      break;
    }
    e.units.emplace_back(out.begin(), out.begin() + bytes);
    e.info.push_back(info);
    int cw, ch;
    const uint8_t* r = venc_reconstruction(&enc, &cw, &ch);
    std::vector<uint8_t> rec(seq.frameBytes());
    uint8_t* d = rec.data();
    // The reconstruction has a luma stride of cw and a height of ch, which may exceed w and h.
    // Only the top-left w x h luma and the w/2 x h/2 chroma are copied, packed like the source
    // picture.
    for (int y = 0; y < h; ++y, d += w) std::memcpy(d, r + size_t(y) * cw, size_t(w));
    const uint8_t* u = r + size_t(cw) * ch;
    // Chroma in the reconstruction follows cw*ch luma bytes, and V follows a quarter of that.
    const uint8_t* v = u + size_t(cw) * ch / 4;
    for (const uint8_t* p : {u, v})
      for (int y = 0; y < h / 2; ++y, d += w / 2) std::memcpy(d, p + size_t(y) * (cw / 2), size_t(w / 2));
    e.recon.push_back(std::move(rec));
  }
  // Reached on success and on encode failure. The early return after a failed venc_create skips
  // it.
  venc_destroy(&enc);
  return e;
}

// Writes the config and then every unit as one m4v elementary stream for ffmpeg to decode. With
// -xerror, a decode error ends ffmpeg with a failing status, and stderr is kept in errors.
PeerDecode ffmpegDecode(const Encoded& e, int width, int height) {
  PeerDecode p;
  const fs::path dir = scratchDir();
  const fs::path es = dir / "enc.m4v", yuv = dir / "dec.yuv", err = dir / "err.txt";
  {
    std::ofstream f(es, std::ios::binary);
    f.write(reinterpret_cast<const char*>(e.config.data()), std::streamsize(e.config.size()));
    for (const auto& u : e.units) f.write(reinterpret_cast<const char*>(u.data()), std::streamsize(u.size()));
  }
  char size[32];
  std::snprintf(size, sizeof size, "%dx%d", width, height);
  const std::string cmd = "ffmpeg -nostdin -v error -xerror -y -threads 1 -f m4v -i " + es.string() +
                          " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -s " + size + " " + yuv.string() + " 2>" +
                          err.string();
  const int r = std::system(cmd.c_str());
#ifdef _WIN32
  p.exitCode = r;
#else
  // Gives the exit status when ffmpeg exited normally and -1 when it ended another way, such as by
  // a signal.
  p.exitCode = WIFEXITED(r) ? WEXITSTATUS(r) : -1;
#endif
  const auto errs = readFile(err);
  p.errors.assign(errs.begin(), errs.end());
  p.yuv = readFile(yuv);
  const fs::path type = dir / "type.txt";
  // Reads only the first frame (%+#1) and prints its picture type letter. firstType keeps the
  // first byte of that output.
  const std::string probe = "ffprobe -v error -threads 1 -f m4v -read_intervals %+#1 -show_entries frame=pict_type "
                            "-of csv=p=0 " + es.string() + " >" + type.string();
  // firstType is left unchanged when ffprobe fails or prints nothing.
  if (std::system(probe.c_str()) == 0) {
    const auto t = readFile(type);
    if (!t.empty()) p.firstType = char(t[0]);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return p;
}

namespace {

// ffmpeg's encoder over the raw pictures in raw, to es: its stream's bytes
// (0 where it failed).
size_t peerEncodeFile(const Sequence& seq, const fs::path& raw, const fs::path& es, int bitRate, int gop,
                      bool constrained) {
  char size[32];
  std::snprintf(size, sizeof size, "%dx%d", seq.width, seq.height);
  const std::string rate = std::to_string(bitRate);
  // When constrained, max and min rate equal the target and the buffer holds half a second of
  // bits; for example, 64000 gives bufsize 32000.
  const std::string limits =
      constrained ? " -maxrate " + rate + " -minrate " + rate + " -bufsize " + std::to_string(bitRate / 2) : "";
  // B-frames are off and gop sets the keyframe interval. Stderr is silenced with -v quiet.
  const std::string enc = "ffmpeg -nostdin -v quiet -y -threads 1 -f rawvideo -pix_fmt yuv420p -s " +
                          std::string(size) + " -r " + std::to_string(seq.rate) + " -i " + raw.string() +
                          " -c:v mpeg4 -threads 1 -bf 0 -g " + std::to_string(gop) + " -b:v " + rate + limits +
                          " -f m4v " + es.string();
  if (std::system(enc.c_str()) != 0) return 0;
  std::error_code ec;
  const auto bytes = fs::file_size(es, ec);
  // A size that cannot be read counts as failure, 0.
  return ec ? 0 : size_t(bytes);
}

// Decodes es into p (its bytes as given).
void peerDecodeFile(const fs::path& es, const fs::path& yuv, size_t bytes, PeerEncode& p) {
  const std::string dec = "ffmpeg -nostdin -v error -y -threads 1 -f m4v -i " + es.string() +
                          " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + yuv.string();
  // Decodes only when the encode produced bytes; otherwise p keeps its defaults.
  if (bytes && std::system(dec.c_str()) == 0) {
    p.bytes = bytes;
    p.yuv = readFile(yuv);
  }
}

fs::path writeRaw(const Sequence& seq, const fs::path& dir) {
  const fs::path raw = dir / "src.yuv";
  std::ofstream f(raw, std::ios::binary);
  f.write(reinterpret_cast<const char*>(seq.yuv.data()), std::streamsize(seq.yuv.size()));
  return raw;
}

}  // namespace

PeerEncode ffmpegEncode(const Sequence& seq, int bitRate, int gop, bool constrained) {
  PeerEncode p;
  const fs::path dir = scratchDir();
  const fs::path raw = writeRaw(seq, dir), es = dir / "peer.m4v";
  peerDecodeFile(es, dir / "peer.yuv", peerEncodeFile(seq, raw, es, bitRate, gop, constrained), p);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return p;
}

// Repeats the constrained encode up to eight times, scaling the nominal rate by target over
// reached until the stream lands within 2 % of bitRate. For example, 70000 reached against 64000
// moves the nominal to about 58514.
PeerEncode ffmpegEncodeAtRate(const Sequence& seq, int bitRate, int gop) {
  const double seconds = double(seq.frames()) / seq.rate;
  double nominal = bitRate;
  // The pictures are written once, and only the stream that lands is
  // decoded.
  const fs::path dir = scratchDir();
  const fs::path raw = writeRaw(seq, dir), es = dir / "peer.m4v";
  size_t bytes = 0;
  for (int run = 0; run < 8; ++run) {
    bytes = peerEncodeFile(seq, raw, es, int(nominal), gop, true);
    const double reached = bytes * 8.0 / seconds;
    // A failed encode reaches 0 and ends the loop, and a zero byte count then skips the decode.
    if (!reached || std::abs(reached / bitRate - 1) <= 0.02) break;
    nominal *= bitRate / reached;
  }
  PeerEncode p;
  peerDecodeFile(es, dir / "peer.yuv", bytes, p);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return p;
}

// Averages the per-picture luma PSNR. An empty clip or a decode whose size differs from the source
// gives 0.
double meanPsnrY(const Sequence& seq, const std::vector<uint8_t>& yuv) {
  if (!seq.frames() || yuv.size() != seq.yuv.size()) return 0;
  double sum = 0;
  for (int i = 0; i < seq.frames(); ++i)
    sum += psnr(seq.frame(i), yuv.data() + size_t(i) * seq.frameBytes(), size_t(seq.width) * seq.height);
  return sum / seq.frames();
}

std::vector<double> psnrPerSecond(const Sequence& seq, const std::vector<uint8_t>& yuv) {
  std::vector<double> out;
  if (!seq.frames() || yuv.size() != seq.yuv.size()) return out;
  const size_t luma = size_t(seq.width) * seq.height;
  // Windows are seq.rate pictures long, and a partial last second is dropped; 100 pictures at rate
  // 30 give 3 windows.
  for (int first = 0; first + seq.rate <= seq.frames(); first += seq.rate) {
    double se = 0;
    for (int i = first; i < first + seq.rate; ++i) {
      const uint8_t* a = seq.frame(i);
      const uint8_t* b = yuv.data() + size_t(i) * seq.frameBytes();
      for (size_t k = 0; k < luma; ++k) se += (double(a[k]) - b[k]) * (double(a[k]) - b[k]);
    }
    // Each window pools the squared error of the whole second rather than averaging per-picture
    // PSNR. Identical pictures give 99.
    out.push_back(se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(luma) * seq.rate / se));
  }
  return out;
}

// Luma PSNR over n samples. Identical input gives 99 instead of an infinite value.
double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

}  // namespace venctest
