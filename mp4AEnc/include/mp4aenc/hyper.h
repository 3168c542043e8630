// The store of per-frame model outputs that hyper framing collects before
// it writes a hyper frame (mono only), and the copy of one output record.
#pragma once

#include "mp4aenc/error.h"
#include "mp4aenc/psymain.h"
#include "mp4aenc/tns.h"

constexpr int kAacHyperMaxFrames = 10;

struct AacHyperStore {
  int frames;       // per hyper frame, 1..10
  int counters[3];  // the driver's: zero at creation
  int mode;         // 6 at creation, read by the driver
  int drm;
  PsyOut out[kAacHyperMaxFrames];
  TnsInfo* tns[kAacHyperMaxFrames];  // made at a frame's first copy
};

// "too much frames per HF" above 10; "hyper frame is only implemented for
// mono" for any channel count but 1.
ErrorRecord* aac_hyper_create(AacHyperStore** out, int frames, int channels, int drm);
void aac_hyper_free(AacHyperStore* store);
// Copies a record with its TNS record (made on first use in *dstTns). A
// source that carries long-term prediction output or an envelope record is
// refused; both records absent is no error, one absent is.
ErrorRecord* aac_hyper_copy(PsyOut* dst, TnsInfo** dstTns, const PsyOut* src, const TnsInfo* srcTns,
                            const void* ltpOut = nullptr, const void* envelope = nullptr);
