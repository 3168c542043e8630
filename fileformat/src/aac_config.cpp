/*
 * Reads the start of an AAC audio specific configuration bit by bit and turns an encoder delay in
 * samples into the track's media units. It returns 0 whenever the configuration cannot be used.
 */
#include "fileformat/aac_config.h"

#include "aac_rates.h"

namespace fileformat {

namespace {

// Reads most significant bit first. A read past the end sets ok to false and yields 0, so one
// check of ok after all reads covers every field.
struct Bits {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool ok = true;
  uint32_t read(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++at) {
      if (at / 8 >= size) {
        ok = false;
        return 0;
      }
      v = v << 1 | ((data[at / 8] >> (7 - at % 8)) & 1u);
    }
    return v;
  }
};

}  // namespace

uint32_t AacMediaStart(const uint8_t* config, size_t size, uint32_t delaySamples, uint32_t timeScale) {
  if (!config) return 0;
  Bits b{config, size};
  uint32_t objectType = b.read(5);
  if (objectType == 31) objectType = 32 + b.read(6);
  const uint32_t index = b.read(4);
  uint32_t rate = 0;
  if (index == 15)
    rate = b.read(24);
  else if (index < sizeof kAacSamplingRates / sizeof kAacSamplingRates[0])
    rate = kAacSamplingRates[index];
  b.read(4);  // channels
  const bool frame960 = b.read(1) != 0;
  // A set frame-length bit, an object type outside 1-4, or an unknown or zero rate all give 0.
  if (!b.ok || rate == 0 || objectType < 1 || objectType > 4 || frame960) return 0;
  // Rounds to the nearest unit in 64 bits: a delay of 1024 at 44100 Hz with time scale 90000 gives
  // (92160000 + 22050) / 44100 = 2090.
  return uint32_t((uint64_t(delaySamples) * timeScale + rate / 2) / rate);
}

}  // namespace fileformat
