// A frame's decoded peaks judged before it is written: the quantised frame
// decoded from the decoder's state so far, against the same frame decoded
// from its lines before quantisation (the band-limited signal it codes).
#pragma once

#include "mp4aenc/chanmap.h"
#include "mp4aenc/error.h"
#include "mp4aenc/loops.h"
#include "mp4aenc/tns.h"

struct PeakGuard;

ErrorRecord* peak_guard_create(PeakGuard** out, int channels, long sampleRate);
void peak_guard_free(PeakGuard* guard);

// Once a frame, before its tries: its lines before quantisation per channel
// (grouped order, TNS filtered as the results' records say).
ErrorRecord* peak_guard_reference(PeakGuard* guard, const AacChannelMap* map,
                                  const AacChannelResult* const* results, const TnsInfo* const* tns,
                                  const float* const* lines);
// One try of the frame: per channel how far its decoded peak passes the
// larger of kPeakGuardLevel of full scale and kPeakGuardSlack times the
// reference's peak (of the source's, for the next frame), over
// the frame's output and over the next frame's as far as this one decides
// it (source: each channel's block of 2048 samples the frame's lines were
// taken from; its second half is what the tail overlaps). Answers the
// worst channel's figure (1 or less: it holds). error: the energy of the
// try's difference from the reference over the same span, all channels.
float peak_guard_try(PeakGuard* guard, const AacChannelMap* map, const AacChannelResult* const* results,
                     const TnsInfo* const* tns, const float* const* source, float* perChannel,
                     double* error, ErrorRecord** err);
// The last try is the frame written: the decoder goes on from it.
void peak_guard_keep(PeakGuard* guard);
// Whether a frame is judged: its source blocks (2048 samples a channel)
// reach kPeakGuardQuiet of full scale (under it a decoded sample would have
// to overshoot four times over) and hold an edge, a span of kPeakGuardSpan
// samples (kPeakGuardEndSpan at either end of the block, where a span of
// 128 holding a few samples of the sound missed it) under kPeakGuardEdge
// of the block's peak in a channel (a sound
// starting or stopping, where the overshoot past full scale was found).
// Loud limited speech, judged in every frame, lost level: its frames coded
// again took 48 kHz stereo 48000 more than 1 dB under the source in 128
// windows of 20 ms in 12 s where the frames as first coded were within it.
bool peak_guard_judged(const float* const* source, int channels);
// A frame not judged: decoded as written, the decoders go on from it.
ErrorRecord* peak_guard_follow(PeakGuard* guard, const AacChannelMap* map,
                               const AacChannelResult* const* results, const TnsInfo* const* tns);

// Of the 16-bit full scale the encoder's input has.
constexpr float kPeakGuardLevel = 0.98f;
// Above a signal louder than that, the room its own peak leaves: a limited
// signal's coding error alone passes its peak by a few hundredths.
constexpr float kPeakGuardSlack = 1.03f;
constexpr float kPeakGuardQuiet = 0.25f;
constexpr int kPeakGuardSpan = 128;
constexpr int kPeakGuardEndSpan = 16;
constexpr float kPeakGuardEdge = 1.0f / 16;  // -24 dB
