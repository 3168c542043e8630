// A fuzz target's own property checks: a broken one ends the run as a crash,
// which libFuzzer keeps as a reproducer and the seed runs report.
#pragma once

#include <cstdlib>

inline void FuzzCheck(bool ok) {
  if (!ok) std::abort();
}
