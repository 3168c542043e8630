// The layer filter: what a layer of the scalable coder takes of the signal.
// Mode 0 passes it as it is; mode 1 keeps what lies below a cut-off (a
// lower layer's bandwidth) with a 513-tap windowed-sinc FIR, convolved by
// the 1024-point radix-4 FFT in blocks of 512 with overlap-add.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mp4aenc/fft_radix4.h"
#include "mp4aenc/layerfilt.h"

namespace {
const char kLayerFilterModule[] = "mp4AEnc/mp4Filter/src/layerfilt/layerfilt";
}

ErrorRecord* layer_filter_create(LayerFilter** out, int mode, int channels, float sampleRate, float cutoff) {
  *out = nullptr;
  if (mode != kLayerFilterPass && mode != kLayerFilterLowpass)
    return error_create(kLayerFilterModule, __LINE__, nullptr, "Illegal filtering mode");
  if (channels < 1 || channels > kFftBufferMaxChannels)
    return error_create(kLayerFilterModule, __LINE__, nullptr, "number of channels too large");
  if (mode == kLayerFilterLowpass && !(cutoff > 0.0f && cutoff < 0.5f * sampleRate))
    return error_create(kLayerFilterModule, __LINE__, nullptr, "cut-off outside 0 .. half the sample rate");
  auto* f = static_cast<LayerFilter*>(std::calloc(1, sizeof(LayerFilter)));
  if (!f) return error_create(kLayerFilterModule, __LINE__, nullptr, "out of memory");
  f->mode = mode;
  f->channels = channels;
  if (mode == kLayerFilterLowpass) {
    // Blackman-windowed sinc, its packed spectrum scaled by the inverse
    // transform's 1/1024.
    const double pi = 3.14159265358979323846, fc = double(cutoff) / double(sampleRate);
    const int taps = kLayerFilterBlock + 1, mid = kLayerFilterBlock / 2;
    for (int n = 0; n < taps; ++n) {
      const double t = n - mid;
      const double sinc = t == 0 ? 2.0 * fc : std::sin(2.0 * pi * fc * t) / (pi * t);
      const double w = 0.42 - 0.5 * std::cos(2.0 * pi * n / (taps - 1)) + 0.08 * std::cos(4.0 * pi * n / (taps - 1));
      f->kernel[n] = float(sinc * w / kRadix4Length);
    }
    fft_radix4_dif(f->kernel);
  }
  *out = f;
  return nullptr;
}

void layer_filter_free(LayerFilter* f) { std::free(f); }

void layer_filter_run(LayerFilter* f, const float* in, float* out) {
  const int n = kLayerFilterBlock, ch = f->channels;
  if (f->mode == kLayerFilterPass) {
    std::memcpy(out, in, sizeof(float) * size_t(n) * size_t(ch));
    return;
  }
  float block[kRadix4Length];
  for (int c = 0; c < ch; ++c) {
    for (int i = 0; i < n; ++i) block[i] = in[size_t(i) * size_t(ch) + size_t(c)];
    std::memset(block + n, 0, sizeof(float) * size_t(kRadix4Length - n));
    fft_radix4_dif(block);
    radix4_multiply(block, f->kernel, block);
    fft_radix4_dit(block);
    // 512 samples and a 513-tap filter: the whole convolution fits the 1024.
    for (int i = 0; i < n; ++i) out[size_t(i) * size_t(ch) + size_t(c)] = block[i] + f->overlap[c][i];
    std::memcpy(f->overlap[c], block + n, sizeof(float) * size_t(n));
  }
}
