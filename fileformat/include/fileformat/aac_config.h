// What a track's AudioSpecificConfig tells of where its sound begins.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fileformat {

// The media units (of `timeScale`) that `delaySamples` of an AAC stream
// last at the rate its config names: the samples an encoder puts ahead of
// its input. 0 when the config is not AAC Main, LC, SSR or LTP in
// 1024-sample frames (other frames have other delays) or is cut short.
uint32_t AacMediaStart(const uint8_t* config, size_t size, uint32_t delaySamples, uint32_t timeScale);

}  // namespace fileformat
