// The engine's size gate between the multiplexer and the streamer: see
// mediaengine/size_gate.h. Made only for a file written alone with a size
// limit.
#pragma once

#include <strmif.h>

#include <cstdint>

#include "mediaengine/size_gate.h"

namespace mediaengine {

// A new gate filter with one reference, or null.
IBaseFilter* CreateSizeGateFilter(uint64_t limitBytes, const FileLayout& layout);

}  // namespace mediaengine
