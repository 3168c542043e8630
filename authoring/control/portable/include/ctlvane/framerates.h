// The encoding frame rates a host offers for a source frame rate: the
// source rate divided by each whole number that divides ten times it,
// thinned to steps of 5 hundredths, down to 1 (GetListEncFrameRate).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ctlvane/rules.h"

namespace ctlvane {

// The fastest source rate the list is made for, in hundredths of a frame
// per second: the list has one element per hundredth.
constexpr int32_t kMostFrameRateHundredths = 12000;

struct EncFrameRateList {
  int32_t elements = 0;            // the list's length: the rate in hundredths
  std::vector<std::string> texts;  // the first elements; the others stay empty
};

// The list for `sourceRate` frames per second. A rate of no hundredth (0,
// negative, not a number) gives an empty list; one above 120 frames per
// second is refused with kBadParameter and leaves `list` empty.
HResult MakeEncFrameRateList(float sourceRate, EncFrameRateList* list);

}  // namespace ctlvane
