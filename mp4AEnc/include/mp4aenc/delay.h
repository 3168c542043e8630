// How far the encoder's decoded stream lags its input.
#pragma once

#include <cstdint>

// Samples of an AAC Main, LC or LTP stream in 1024-sample frames that come
// ahead of the first input sample: the frame the encoder holds back and
// the transform's overlap and look-ahead. Files mark them to be skipped.
constexpr uint32_t kMp4AEncDelay = 2112;
