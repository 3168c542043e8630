// Test sequences made by ffmpeg at test time (its filters on one thread, so
// that the pictures are the same on every machine) or drawn from a seed, the
// encoder run over them, and ffmpeg's decode of the result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "videoenc/venc.h"

namespace venctest {

// True when ffmpeg can be run (native builds; not under Wine).
bool ffmpegAvailable();

struct Sequence {
  int width = 0, height = 0;
  int rate = 25;  // pictures per second
  double exactRate = 0;  // where not whole (29.97): the pictures' times follow it
  std::vector<uint8_t> yuv;  // yuv420p frames
  size_t frameBytes() const { return size_t(width) * height * 3 / 2; }
  int frames() const { return width ? int(yuv.size() / frameBytes()) : 0; }
  const uint8_t* frame(int i) const { return yuv.data() + size_t(i) * frameBytes(); }
  // FNV-1a of the size and the pictures, printed beside a figure: the same
  // material gives the same one on any machine.
  uint64_t checksum() const;
  std::string checksumText() const;  // 16 hex digits
};

// The seed for the drawn material (VENC_NOISE_SEED repeats one), drawn once
// per run and printed where it is drawn.
unsigned noiseSeed();

// frames pictures of a lavfi source ("testsrc2", "mandelbrot", ...) at rate
// pictures per second, with an optional filter chain (e.g. "scroll=h=0.01").
Sequence makeSequence(const std::string& source, int width, int height, int frames,
                      const std::string& filter = "", int rate = 25);
// frames pictures of a whole lavfi graph (its output labelled out0 where it
// has several). The last few made are kept: rows that share a clip (the
// same events at two rates) make it once.
Sequence makeGraphSequence(const std::string& graph, int width, int height, int frames, int rate);
// Material no rate reaches (its predicted pictures cost about as much as
// intra ones at the coarsest coding): calm seconds of the zooming
// Mandelbrot picture, then one-pixel black and white noise, full-frame
// random noise in every plane (both drawn from seed), or fine detail
// panning 17 pixels a picture (beyond the search), each new every picture,
// at rate pictures per second (29.97: 30000/1001).
enum class Hard { PixelNoise, RandomNoise, FastPan };
Sequence makeHardSequence(Hard kind, int width, int height, double rate, int calmSeconds, int hardSeconds,
                          unsigned seed);
// A scene cut halfway: smooth moving plasma for seconds / 2, then a panning
// Sierpinski carpet, detailed to two pixels.
Sequence makeCutSequence(int width, int height, int rate, int seconds);

// What happens to a zooming Mandelbrot picture in a clip of events (above
// QCIF both pictures soft, blurred over two pixels): a cut
// to ffmpeg's moving test pattern off the intra grid (at 3.5 s), a
// one-picture white flash at 3 s and another at 5.5 s, a fade to black
// ending at 4 s and back in from it, each over fadeSeconds, a dissolve
// into the pattern over 3.5..4.5 s; or the moving test pattern faded in
// from black over the first fadeSeconds (the clip's first picture black); or the moving test
// pattern to 3.48 s, two white pictures, the Mandelbrot picture faded in
// over 0.3 s, held to holdSeconds and faded out over fadeSeconds to black
// (or to a dark grey, 0x202020), then a hard cut to still colour bars; or
// black for half a second, colour bars faded in over fadeSeconds and held
// to 2 s, a cut to the moving test pattern faded out to white over 3.5..4.5
// s, a cut to the zooming Mandelbrot picture and at 6.5 s a cut to still
// colour bars; or the zooming Mandelbrot picture sharp at every size, a
// white flash one picture after the interval's intra picture at 3 s (at
// 10 pictures/s an intra picture every 10) and another at 5.5 s; or the
// test pattern, sharp at every size, white for a picture half a second
// after 3 s, brightened (not white: luma x 1.7 + 40) half a second after
// 6 s, and white for two pictures a third of a second after 9 s (at 15/s
// pictures 52, 97, 140 and 141); or the test pattern sharp (or the zooming
// Mandelbrot picture softened, with grain), white for a picture half a
// second after 3 s, brightened for three pictures half a second after 6 s,
// white half a second after 9 s and fading back over the two pictures
// after it, and faded out to black over 12..12.5 s and back in over
// 12.5..13 s (at 15/s: 52, 97-99, 142-144, 181-195, black at 188); or the
// test pattern sharp, faded out to black over 3..5 s and back in over 5..7
// s (at 15/s: 45-104, black at 75); or the zoom (soft at CIF) white on
// every other picture from 3.5 s to 4.5 s, a strobe (at 10/s: 35, 37, 39,
// 41 and 43).
enum class Event {
  Cut,
  Flash,
  Fade,
  Dissolve,
  FadeIn,
  FadeOutCut,
  FadeOutCutDark,
  BarsFadeIn,
  SharpFlash,
  Bright,
  Brightenings,
  NaturalBrightenings,
  LongFade,
  Strobe
};
Sequence makeEventSequence(Event event, int width, int height, int rate, int seconds, double fadeSeconds = 1,
                           double holdSeconds = 0);

struct Encoded {
  std::vector<uint8_t> config;
  std::vector<std::vector<uint8_t>> units;  // one VOP each
  std::vector<VencFrameInfo> info;
  std::vector<std::vector<uint8_t>> recon;  // display-size reconstruction per picture
  bool ok = false;
};

// Encodes every picture (times at the sequence's rate).
Encoded encode(const Sequence& seq, const VencSettings& settings);

struct PeerDecode {
  int exitCode = -1;
  std::string errors;
  std::vector<uint8_t> yuv;
  char firstType = '?';  // ffprobe's type of the first picture
};
// ffmpeg -xerror over config + units as a raw stream, decoded to yuv420p,
// one picture out per picture in.
PeerDecode ffmpegDecode(const Encoded& e, int width, int height);

// ffmpeg's own MPEG-4 encoder (-c:v mpeg4 -threads 1) on the sequence at a
// bit rate, an intra picture every gop: its stream's bytes and its decode.
// constrained: also -maxrate, -minrate and half a second's -bufsize, which
// hold it nearer its target.
struct PeerEncode {
  size_t bytes = 0;
  std::vector<uint8_t> yuv;
};
PeerEncode ffmpegEncode(const Sequence& seq, int bitRate, int gop, bool constrained);
// ffmpeg's encoder held, its target moved until its stream lands within 2 %
// of bitRate (where it overshoots even held), at most 8 runs.
PeerEncode ffmpegEncodeAtRate(const Sequence& seq, int bitRate, int gop);

// Mean luma PSNR of the decoded pictures against the sequence's (0 when the
// picture counts differ).
double meanPsnrY(const Sequence& seq, const std::vector<uint8_t>& yuv);

// Luma PSNR of each whole second of pictures, of its pictures' squared
// error together, so that one picture coded exactly (a white flash) does
// not outweigh the others (empty when the picture counts differ).
std::vector<double> psnrPerSecond(const Sequence& seq, const std::vector<uint8_t>& yuv);

double psnr(const uint8_t* a, const uint8_t* b, size_t n);

}  // namespace venctest
