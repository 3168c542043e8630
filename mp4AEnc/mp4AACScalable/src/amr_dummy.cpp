/*
 * Gives the scalable coder AMR core entry points whose create and encode calls both fail with "No
 * AMR Core available".
 */
#include "mp4aenc/scalable.h"

namespace {
const char kModule[] = "mp4AEnc/mp4AACScalable/src/amr_dummy";
}

ErrorRecord* amr_core_create(void) { return error_create(kModule, __LINE__, nullptr, "No AMR Core available"); }

ErrorRecord* amr_core_encode(const float*, int, BitBuffer*) {
  return error_create(kModule, __LINE__, nullptr, "No AMR Core available");
}
