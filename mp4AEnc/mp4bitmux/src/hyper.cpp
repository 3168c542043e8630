// The hyper-frame store.
#include "mp4aenc/hyper.h"

#include <cstdlib>
#include <cstring>

namespace {
const char kModule[] = "mp4AEnc/mp4bitmux/src/hyper";
}  // namespace

// Clears *out first, so the caller sees null on every failure path. It rejects more than
// kAacHyperMaxFrames frames and any channel count other than 1. calloc zeroes the store, so every
// TNS pointer starts null until a copy fills it.
ErrorRecord* aac_hyper_create(AacHyperStore** out, int frames, int channels, int drm) {
  *out = nullptr;
  if (frames > kAacHyperMaxFrames) return error_create(kModule, __LINE__, nullptr, "too much frames per HF");
  if (channels != 1) return error_create(kModule, __LINE__, nullptr, "hyper frame is only implemented for mono");
  auto* s = static_cast<AacHyperStore*>(std::calloc(1, sizeof(AacHyperStore)));
  if (!s) return error_create(kModule, __LINE__, nullptr, "out of memory");
  s->frames = frames;
  s->mode = 6;
  s->drm = drm;
  *out = s;
  return nullptr;
}

void aac_hyper_free(AacHyperStore* s) {
  if (!s) return;
  // Each TNS record goes with the store. Slots never filled are still null from calloc, and
  // std::free ignores null.
  for (TnsInfo* t : s->tns) std::free(t);
  std::free(s);
}

ErrorRecord* aac_hyper_copy(PsyOut* dst, TnsInfo** dstTns, const PsyOut* src, const TnsInfo* srcTns,
                            const void* ltpOut, const void* envelope) {
  // Two null handles mean there is nothing to copy and count as success; only a single null one is
  // an error.
  if (!dst && !src) return nullptr;
  if (!dst || !src) return error_create(kModule, __LINE__, nullptr, "one INVALID HANDLE");
  if (ltpOut) return error_create(kModule, __LINE__, nullptr, "copy ltpOutInfo not implemented");
  if (envelope) {
    ErrorRecord* err = error_create("mp4AEnc/mp4AACCore/src/psych/env_dummy", __LINE__, nullptr, "env not supported");
    return error_add_trace(kModule, __LINE__, "envelope record", err);
  }
  *dst = *src;
  if (srcTns && dstTns) {
    // The destination TNS record is allocated only on first use; later copies overwrite the same
    // record.
    if (!*dstTns && !(*dstTns = static_cast<TnsInfo*>(std::calloc(1, sizeof(TnsInfo)))))
      return error_add_trace(kModule, __LINE__, "TNS record", error_create(kModule, __LINE__, nullptr, "out of memory"));
    **dstTns = *srcTns;
  }
  return nullptr;
}
