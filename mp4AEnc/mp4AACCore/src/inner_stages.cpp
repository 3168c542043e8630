// The inner encoder built into this library: the psychoacoustic model
// driver, the quantisation loops and the bitstream encoder behind the core's
// stage table, and the internal decoder. The coding tools' stages are in
// tools/tool_stages.cpp and tools/ltp_stage.cpp.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mp4aenc/aaccore.h"
#include "mp4aenc/bitmux.h"
#include "mp4aenc/loops.h"
#include "mp4aenc/ms_stereo.h"
#include "mp4aenc/tf_int_dec.h"
#include "mp4aenc/tool_stages.h"
#include "mp4aenc/psymain.h"
#include "mp4aenc/scalable.h"
#include "mp4aenc/toolmain.h"
#include "mp4aenc/window.h"
#include "mp4aenc/fastmath.h"

namespace {

const char kModule[] = "mp4AEnc/mp4AACCore/src/inner_stages";

struct Psy {
  PsyMain* main;
  WindowShapes shapes;
  AacPsyChannel channel[kAacMaxChannels];
  float energy[kAacMaxChannels][kAacMaxGroupBands], threshold[kAacMaxChannels][kAacMaxGroupBands];
  int width[kAacMaxChannels][kAacMaxGroupBands];
  float smoothed[kAacMaxChannels];
  const PsyOut* out[kAacMaxChannels];
};


// The internal decoder, and the file its output goes to when "decOf" names one.
// It decodes a frame only for a reader: long-term prediction's history, the
// file, or a caller of aac_inner_decoder (which reads it after every frame
// from the first). Without one it cost 5 % of the encoder's instructions,
// and the streams do not depend on it.
struct Tfdec {
  TfIntDec* dec;
  TfdecFile* file;
  float* interleaved;  // a frame of all channels, for the file
  bool read;           // aac_inner_decoder was asked: every frame is decoded from then on
  bool pending;        // the last frame is not yet decoded (its results are still the mux's)
  const AacChannelMap* map;
  const AacChannelResult* results[kAacMaxChannels];
  const TnsInfo* tns[kAacMaxChannels];
};

void tfdec_free(void* s) {
  auto* t = static_cast<Tfdec*>(s);
  if (!t) return;
  tf_int_dec_free(t->dec);
  tfdec_file_close(t->file);
  std::free(t->interleaved);
  std::free(t);
}

void add_prediction(const void* core, int channel, float* spectrum) {
  aac_ltp_add_prediction(static_cast<const AacCore*>(core), channel, spectrum);
}

ErrorRecord* tfdec_create(void** s, AacCore* core) {
  auto* t = static_cast<Tfdec*>(std::calloc(1, sizeof(Tfdec)));
  if (!t) return error_create(kModule, __LINE__, nullptr, "out of memory");
  ErrorRecord* err = tf_int_dec_create(&t->dec, core->channels, core->frameLength, core->sampleRate);
  if (!err) tf_int_dec_set_prediction(t->dec, add_prediction, core);
  if (!err) err = tfdec_file_open(&t->file, core->channels, core->sampleRate);
  // It rebuilds frames of the plain transform only: an SSR frame's file
  // would hold no reconstruction of it.
  if (!err && t->file && core->objectType == 3)
    err = error_create(kModule, __LINE__, nullptr, "the internal decoder does not decode SSR frames (\"decOf\")");
  if (!err && t->file) {
    t->interleaved = static_cast<float*>(std::calloc(size_t(core->channels) * size_t(core->frameLength), sizeof(float)));
    if (!t->interleaved) err = error_create(kModule, __LINE__, nullptr, "out of memory");
  }
  if (err) {
    tfdec_free(t);
    return error_add_trace(kModule, __LINE__, "tfdec_create", err);
  }
  *s = t;
  return nullptr;
}
ErrorRecord* tfdec_frame(void* s, AacCore* core);

ErrorRecord* psy_create(void** s, AacCore* core) {
  auto* p = static_cast<Psy*>(std::calloc(1, sizeof(Psy)));
  if (!p) return error_create(kModule, __LINE__, nullptr, "out of memory");
  const int defaults[2] = {1, 0};
  ErrorRecord* err = window_shapes_read(&p->shapes, 0, defaults);
  if (!err)
    err = psymain_create(&p->main, core->channels, 1, core->frameLength, float(core->sampleRate),
                         int(core->bitrate), 0.0f, core->map, core->objectType);
  if (err) {
    std::free(p);
    return error_add_trace(kModule, __LINE__, "psy_create", err);
  }
  *s = p;
  return nullptr;
}

int tns_top(const TnsInfo* t, int blockType) {
  if (!t || !t->active) return 0;
  int top = 0;
  for (int w = 0; w < (blockType == 2 ? 8 : 1); ++w)
    for (int f = 0; f < t->window[w].nFilters; ++f) top = top > t->window[w].filter[f].stopBand ? top : t->window[w].filter[f].stopBand;
  return top;
}

ErrorRecord* psy_analyse(void* s, AacCore* core) {
  auto* p = static_cast<Psy*>(s);
  psymain_frame(p->main, core->work);
  PsyMain& m = *p->main;
  for (int c = 0; c < core->channels; ++c) {
    PsyChan& ch = m.chan[c];
    PsyOut& o = ch.out;
    // The window shape sent is the right half's of this frame's window.
    const int right[4] = {p->shapes.longRight, p->shapes.startRight, p->shapes.shortRight, p->shapes.stopRight};
    o.windowShape = right[o.blockType & 3] == 0 ? 0 : 1;
    // A decoder filters TNS up to max_sfb: the coded bands reach the filters' top.
    const int top = tns_top(ch.tns, o.blockType);
    if (o.maxSfb < top) o.maxSfb = top;
  }
  for (int k = 0; k < m.pairs; ++k) {
    PsyOut &l = m.chan[m.pair[k].left].out, &r = m.chan[m.pair[k].right].out;
    if (l.commonWindow && r.commonWindow) l.maxSfb = r.maxSfb = l.maxSfb > r.maxSfb ? l.maxSfb : r.maxSfb;
  }
  for (int c = 0; c < core->channels; ++c) {
    const PsyOut& o = m.chan[c].out;
    p->out[c] = &o;
    AacPsyChannel& pc = p->channel[c];
    pc.blockType = o.blockType;
    pc.groups = o.groups;
    pc.gainControl = o.gainControl;
    pc.bands = o.bandsPerWindow;
    for (int g = 0; g < o.groups; ++g)
      for (int b = 0; b < o.bandsPerWindow; ++b) {
        p->energy[c][g * o.bandsPerWindow + b] = o.energy[g * kPsyMaxBands + b];
        p->threshold[c][g * o.bandsPerWindow + b] = o.threshold[g * kPsyMaxBands + b];
        // A group's energy and threshold are sums over its windows: its
        // entropy counts the lines of all of them.
        p->width[c][g * o.bandsPerWindow + b] = o.groupLength[g] * o.bandWidths[b];
      }
    pc.energy = p->energy[c];
    pc.threshold = p->threshold[c];
    pc.width = p->width[c];
    pc.workCounter = 0;
    pc.smoothedPe = &p->smoothed[c];
    pc.midEnergy = pc.sideEnergy = 0.0f;
  }
  return nullptr;
}

float psy_frame_time(void*) { return 0.0f; }
const AacPsyChannel* psy_channel(void* s, int c) {
  auto* p = static_cast<Psy*>(s);
  return c >= 0 && c < p->main->channels ? &p->channel[c] : nullptr;
}
void psy_lowpass(void* s, float* l, float* sh) {
  auto* p = static_cast<Psy*>(s);
  *l = p->main->conf->longParam->bandwidth;
  *sh = p->main->conf->shortParam->bandwidth;
}
ErrorRecord* band_pe(float energy, float threshold, int width, float* pe) {
  if (!(threshold > 1e-30f)) {
    *pe = 0.0f;
    return nullptr;
  }
  *pe = energy > threshold ? float(width) * aac_log2f(energy / threshold) : 0.0f;
  return nullptr;
}
void psy_free(void* s) {
  auto* p = static_cast<Psy*>(s);
  psymain_delete(p->main);
  std::free(p);
}

// A band empty in both channels of a pair decodes to silence either way: it
// takes the M/S bit its coded neighbours all share, if they do, so the mask
// is not sent (at 64 kHz stereo 12k it took 19 of a frame's 68 bits past
// the header once the reservoir ran dry). msUsed in, settled out.
void settle_empty_ms(int groups, int maxSfb, const bool* empty, int* msUsed) {
  int on = 0, off = 0;
  for (int g = 0; g < groups; ++g)
    for (int b = 0; b < maxSfb; ++b) {
      const int i = g * kPsyMaxBands + b;
      if (!empty[i]) (msUsed[i] ? on : off) += 1;
    }
  if (on && off) return;
  for (int g = 0; g < groups; ++g)
    for (int b = 0; b < maxSfb; ++b)
      if (empty[g * kPsyMaxBands + b]) msUsed[g * kPsyMaxBands + b] = on > 0;
}

// The same on a written pair's flags: its empty bands have book 0 in both.
void settle_empty_ms(AacChannelResult* first, const AacChannelResult& second) {
  bool empty[kAacMaxGroupBands] = {};
  int msUsed[kAacMaxGroupBands] = {};
  for (int i = 0; i < kAacMaxGroupBands; ++i) {
    empty[i] = !first->book[i] && !second.book[i];
    msUsed[i] = aac_ms_used(first->jsFlags[i]);
  }
  settle_empty_ms(first->groups, first->maxSfb, empty, msUsed);
  for (int i = 0; i < kAacMaxGroupBands; ++i)
    if (empty[i]) first->jsFlags[i] = msUsed[i] ? first->jsFlags[i] | kJsMs : first->jsFlags[i] & ~(kJsMs | kJsMsOnIntensity | kJsPnsCorrelated);
}

ErrorRecord* loops_create(void** s, AacCore* core) {
  const AacLoopsSetup setup = {core->channels, core->map, core->sampleRate, core->frameLength};
  AacLoops* l = nullptr;
  ErrorRecord* err = aac_loops_create(&l, &setup);
  if (err) return error_add_trace(kModule, __LINE__, "loops_create", err);
  *s = l;
  return nullptr;
}

struct Mux {
  AacBitmux* mux;
  long granted[kAacMaxChannels];
  float lastPe[kAacMaxChannels];  // each channel's entropy in the frame before
  AacChannelResult* results;  // with the TNS records attached
};

ErrorRecord* loops_outer(void* s, AacCore* core, const AacFrameBudget* frame) {
  auto* psy = static_cast<Psy*>(core->psy);
  auto* mux = static_cast<Mux*>(core->bitmux);
  AacLoopsBudget budget = {0, aac_bitmux_fill(mux->mux), aac_bitmux_reservoir_size(mux->mux)};
  budget.average = frame ? frame->average : 0;
  for (int c = 0; c < core->channels; ++c)
    aac_loops_set_tns(static_cast<AacLoops*>(s), c, psy->main->chan[c].tns);
  ErrorRecord* err = aac_loops_frame(static_cast<AacLoops*>(s), psy->out, mux->granted, &budget);
  if (err) return error_add_trace(kModule, __LINE__, "loops_outer", err);
  PsyOut* out[kAacMaxChannels];
  for (int c = 0; c < core->channels; ++c) out[c] = &psy->main->chan[c].out;
  loops_feedback_mean_nmr(static_cast<AacLoops*>(s), out);
  return nullptr;
}
void loops_free(void* s) { aac_loops_free(static_cast<AacLoops*>(s)); }

ErrorRecord* bitmux_create(void** s, AacCore* core, const AacBitmuxSetup* setup) {
  auto* m = static_cast<Mux*>(std::calloc(1, sizeof(Mux)));
  if (!m) return error_create(kModule, __LINE__, nullptr, "out of memory");
  m->results = static_cast<AacChannelResult*>(std::calloc(size_t(core->channels), sizeof(AacChannelResult)));
  const AacBitmuxConfig config = {setup->map,          core->channels,       setup->sampleRate,
                                  setup->bitrate,      setup->frameLength,   setup->reservoirFactor,
                                  setup->framing,      setup->streamType,    setup->loopBitrate};
  ErrorRecord* err = m->results ? aac_bitmux_create(&m->mux, &config)
                                : error_create(kModule, __LINE__, nullptr, "out of memory");
  if (err) {
    std::free(m->results);
    std::free(m);
    return error_add_trace(kModule, __LINE__, "bitmux_create", err);
  }
  core->loopBitrate = aac_bitmux_loop_bitrate(m->mux);
  *s = m;
  return nullptr;
}
BitBuffer* bitmux_buffer(void* s) { return aac_bitmux_buffer(static_cast<Mux*>(s)->mux); }
long bitmux_reservoir_fill(void* s) { return aac_bitmux_fill(static_cast<Mux*>(s)->mux); }
int bitmux_hyperframing(void* s) { return aac_bitmux_hyper(static_cast<Mux*>(s)->mux) != nullptr; }
// Hyper frames leave the reservoir out: with one (every rate up to the
// largest frame's) a frame cannot take the hyper-frame path.
ErrorRecord* hyperframe_encode(void* s, AacCore*) {
  if (aac_bitmux_reservoir_size(static_cast<Mux*>(s)->mux) > 0)
    return error_create(kModule, __LINE__, nullptr, "bitres is enabled, no hyperframing possible");
  return error_create(kModule, __LINE__, nullptr, "hyper framing is not built into this encoder");
}
ErrorRecord* bitmux_start_frame(void*, AacCore*) { return nullptr; }
// At the low rates a 4 s tone drew the reservoir down to a quarter, where
// its control granted the short block of an abrupt end little more than a
// steady frame (64 kHz stereo 20k: 147 bits a channel against 113), and
// the end decoded to 1.67 to 1.82 times the band-limited tone, past full
// scale at -3 dBFS. A short block is granted three frames' share of the
// payload (a frame's bits past its header and side information) while the
// reservoir holds it.
// Under 100 bits a channel the control's factor (at most 1.5 times a
// frame's share) left an onset's short blocks next to empty however full
// the reservoir (88.2 kHz mono 11025: 108 bits of 5600 held), so the long
// stop window after them carried the tone alone, its aliasing uncancelled:
// bursts of tone between silences peaked at 1.4 to 2.0 (from -1 dBFS) and
// 1.2 to 1.4 (from -3) there, at 64 kHz mono 8000 and 88.2 kHz stereo
// 15849. Such a block is granted ten shares, enough for its guards to hold
// (under 100 bits a grant codes every band at one step, and three shares
// made some ends burst more), and so is a long block whose entropy jumps to
// four times the last one's (a tone's abrupt end that the block switching
// left long: 88.2 kHz stereo 15849, 1.33); the long stop window after short
// blocks is granted three shares (ten took a starved tone's steady frames
// 0.5 dB of SINAD at 64 kHz stereo 16000). At 96 kHz a frame gives a
// channel 256 bits at the lowest rates, where the same held (mono 24000
// 1.13, stereo 48000 1.13 from -1 dBFS, 1.008 from -3).
constexpr long kShortBlockShares = 3;
constexpr long kStarvedShares = 10;
constexpr long kShortBlockFloorFrom = 100;
constexpr long kTransitionGrantUpTo = 256;
constexpr float kEntropyJump = 4.0f;
constexpr float kEntropyFloor = 50.0f;
void grant_transitions(long* granted, const int* blockType, const float* pe, float* lastPe, int n, long payload,
                       long fill) {
  const long shares = payload < kShortBlockFloorFrom * n ? kStarvedShares : kShortBlockShares;
  const long most = long((double(payload) + 0.9 * double(std::max(0L, fill))) / n);
  for (int c = 0; c < n; ++c) {
    const bool jump = pe[c] > kEntropyJump * std::max(lastPe[c], kEntropyFloor);
    lastPe[c] = pe[c];
    const long s = blockType[c] == 2 || jump ? shares : blockType[c] == 3 ? kShortBlockShares : 0;
    if (s) granted[c] = std::max(granted[c], std::min(s * payload / n, most));
  }
}

ErrorRecord* bitmux_prepare_frame(void* s, AacCore* core, const AacFrameBudget* budget) {
  auto* m = static_cast<Mux*>(s);
  auto* psy = static_cast<Psy*>(core->psy);
  int blockType[kAacMaxChannels], bands[kAacMaxChannels], commonWindow[kAacMaxChannels];
  const TnsInfo* tns[kAacMaxChannels];
  for (int c = 0; c < core->channels; ++c) {
    blockType[c] = psy->out[c]->blockType;
    commonWindow[c] = psy->out[c]->commonWindow;
    bands[c] = psy->out[c]->groups * psy->out[c]->maxSfb;
    tns[c] = psy->main->chan[c].tns;
  }
  long toolBits[kAacMaxChannels];
  for (int c = 0; c < core->channels; ++c)
    toolBits[c] = aac_ltp_side_bits(core, c) + aac_gain_control_bits(psy->out[c]->gainControl, blockType[c]);
  // The M/S mask of each pair sharing its window, as the writer will send it
  // (at the lowest rates a band under its threshold in both channels, and
  // so left empty, takes its bit from the others).
  const bool lowRate = aac_loops_low_rate(budget->average, core->channels);
  long msMaskBits[kAacMaxChannels] = {};
  for (int e = 0; e < core->map->header.elementCount; ++e) {
    const AacChannelElement& el = core->map->elements[e];
    if (el.kind != kAacPair || !commonWindow[el.first]) continue;
    const PsyOut* o = psy->out[el.first];
    const PsyOut* t = psy->out[el.second];
    int msUsed[kAacMaxGroupBands] = {}, intensity = 0;
    bool empty[kAacMaxGroupBands] = {};
    for (int g = 0; g < o->groups; ++g)
      for (int b = 0; b < o->maxSfb; ++b) {
        const int i = g * kPsyMaxBands + b;
        const int flags = o->jsFlags[i];
        msUsed[i] = aac_ms_used(flags);
        intensity |= (flags & kJsIntensity) != 0;
        empty[i] = lowRate && !(flags & (kJsIntensity | kJsPns)) && !(t->jsFlags[i] & kJsPns) &&
                   o->energy[i] < o->threshold[i] && t->energy[i] < t->threshold[i];
      }
    settle_empty_ms(o->groups, o->maxSfb, empty, msUsed);
    msMaskBits[el.first] = aac_ms_mask_bits(o->groups, o->maxSfb, msUsed, intensity);
  }
  ErrorRecord* err =
      aac_bitmux_allocate(m->mux, core->tools->pe, blockType, tns, budget->headerBits, m->granted, toolBits, bands,
                          commonWindow, msMaskBits);
  if (!err && budget->average <= kTransitionGrantUpTo * core->channels)
    grant_transitions(m->granted, blockType, core->tools->pe, m->lastPe, core->channels,
                      budget->average - budget->headerBits - aac_bitmux_side_bits(m->mux), aac_bitmux_fill(m->mux));
  return err ? error_add_trace(kModule, __LINE__, "bitmux_prepare_frame", err) : nullptr;
}
struct NoiseOf {
  const AacCore* core;
  int channel;
};
bool noise_value(const void* arg, int g, int b, int* v) {
  const auto* of = static_cast<const NoiseOf*>(arg);
  return aac_pns_value(of->core, of->channel, g, b, v);
}
bool intensity_position(const void* arg, int g, int b, int* pos, int* outOfPhase) {
  const auto* of = static_cast<const NoiseOf*>(arg);
  return aac_is_position(of->core, of->channel, g, b, pos, outOfPhase);
}

long writer_header_bits(const void* writer, long rawBits) {
  return aac_header_bits_for(static_cast<const Mp4BitstreamWriter*>(writer), rawBits);
}

ErrorRecord* bitmux_update_reservoir(void* s, AacCore* core, AacFrameBudget* budget) {
  auto* m = static_cast<Mux*>(s);
  auto* psy = static_cast<Psy*>(core->psy);
  const AacChannelResult* results[kAacMaxChannels];
  for (int c = 0; c < core->channels; ++c) {
    m->results[c] = *aac_loops_result(static_cast<AacLoops*>(core->loops), c);
    m->results[c].windowShape = psy->out[c]->windowShape;
    // An empty channel (the loops had no bits for it) has no lines to shape.
    m->results[c].tns = m->results[c].maxSfb ? psy->main->chan[c].tns : nullptr;
    m->results[c].gainControl = psy->out[c]->gainControl;
    std::memcpy(m->results[c].jsFlags, psy->out[c]->jsFlags, sizeof m->results[c].jsFlags);
    const NoiseOf of = {core, c};
    aac_mark_noise_bands(&m->results[c], noise_value, &of);
    m->results[c].ltp = aac_ltp_finalise(core, c, &m->results[c]);
    results[c] = &m->results[c];
  }
  const bool lowRate = aac_loops_low_rate(budget->average, core->channels);
  for (int e = 0; e < core->map->header.elementCount; ++e) {
    const AacChannelElement& el = core->map->elements[e];
    if (el.kind != kAacPair || !m->results[el.first].commonWindow) continue;
    const NoiseOf of = {core, el.second};
    aac_mark_intensity_bands(&m->results[el.second], &m->results[el.first], intensity_position, &of);
    if (lowRate) settle_empty_ms(&m->results[el.first], m->results[el.second]);
  }
  ErrorRecord* err = aac_bitmux_update(m->mux, results);
  if (!err)
    err = aac_bitmux_update_header(m->mux, writer_header_bits, core->writer, &budget->headerBits,
                                   &budget->headerCorrections);
  return err ? error_add_trace(kModule, __LINE__, "bitmux_update_reservoir", err) : nullptr;
}
// The internal decoder rebuilds the written frame, where it is read.
ErrorRecord* tfdec_frame(void* s, AacCore* core) {
  auto* m = static_cast<Mux*>(core->bitmux);
  auto* psy = static_cast<Psy*>(core->psy);
  auto* t = static_cast<Tfdec*>(s);
  bool needed = t->read || t->file;
  t->map = core->map;
  for (int c = 0; c < core->channels; ++c) {
    t->results[c] = &m->results[c], t->tns[c] = psy->main->chan[c].tns;
    needed = needed || aac_ltp_used(core, c);
  }
  t->pending = !needed;
  if (!needed) return nullptr;
  ErrorRecord* err = tf_int_dec_frame(t->dec, core->map, t->results, t->tns);
  // Long-term prediction's history is the decoder's output.
  for (int c = 0; !err && c < core->channels; ++c)
    aac_ltp_update_history(core, c, tf_int_dec_output(t->dec, c), tf_int_dec_overlap(t->dec, c));
  if (!err && t->file) {
    const int n = core->frameLength, channels = core->channels;
    for (int c = 0; c < channels; ++c) {
      const float* out = tf_int_dec_output(t->dec, c);
      for (int i = 0; i < n; ++i) t->interleaved[size_t(i) * size_t(channels) + size_t(c)] = out[i];
    }
    err = tfdec_file_write(t->file, t->interleaved, n * channels);
  }
  return err ? error_add_trace(kModule, __LINE__, "tfdec_frame", err) : nullptr;
}

ErrorRecord* bitmux_write_frame(void* s, AacCore*, const AacFrameBudget*) {
  ErrorRecord* err = aac_bitmux_write(static_cast<Mux*>(s)->mux);
  return err ? error_add_trace(kModule, __LINE__, "bitmux_write_frame", err) : nullptr;
}
// The reservoir fill: what ADTS reports as buffer fullness.
long bitmux_side_value(void* s) { return aac_bitmux_fill(static_cast<Mux*>(s)->mux); }
void bitmux_free(void* s) {
  auto* m = static_cast<Mux*>(s);
  aac_bitmux_free(m->mux);
  std::free(m->results);
  std::free(m);
}

AacCoreStages make_stages() {
  AacCoreStages s{};
  s.name = "AAC-LC";
  s.tfdec_create = tfdec_create;
  s.tfdec_frame = tfdec_frame;
  s.tfdec_free = tfdec_free;
  s.psy_create = psy_create;
  s.psy_analyse = psy_analyse;
  s.psy_frame_time = psy_frame_time;
  s.psy_channel = psy_channel;
  s.psy_lowpass = psy_lowpass;
  s.band_pe = band_pe;
  s.psy_free = psy_free;
  s.loops_create = loops_create;
  s.loops_outer = loops_outer;
  s.loops_free = loops_free;
  s.bitmux_create = bitmux_create;
  s.bitmux_buffer = bitmux_buffer;
  s.bitmux_reservoir_fill = bitmux_reservoir_fill;
  s.bitmux_hyperframing = bitmux_hyperframing;
  s.hyperframe_encode = hyperframe_encode;
  s.bitmux_start_frame = bitmux_start_frame;
  s.bitmux_prepare_frame = bitmux_prepare_frame;
  s.bitmux_update_reservoir = bitmux_update_reservoir;
  s.bitmux_write_frame = bitmux_write_frame;
  s.bitmux_side_value = bitmux_side_value;
  s.bitmux_free = bitmux_free;
  s.is = kAacIsStage;
  s.ltp = kAacLtpStage;
  s.pred = kAacPredStage;
  s.ms = kAacMsStage;
  s.pns = kAacPnsStage;
  s.ldns = kAacLdnsStage;
  s.superstarv = kAacSuperStarvStage;
  return s;
}

const AacCoreStages kInner = make_stages();

}  // namespace

const AacCoreStages* aac_inner_encoder_stages(void) { return &kInner; }

PsyMain* aac_inner_psy(AacCore* core) { return static_cast<Psy*>(core->psy)->main; }

const TfIntDec* aac_inner_decoder(const AacCore* core) {
  if (!core || core->stages->tfdec_create != tfdec_create || !core->tfdec) return nullptr;
  auto* t = static_cast<Tfdec*>(core->tfdec);
  t->read = true;
  if (t->pending) {
    // The frame just written, whose results the mux still holds.
    t->pending = false;
    if (ErrorRecord* err = tf_int_dec_frame(t->dec, t->map, t->results, t->tns)) {
      error_free(err);
      return nullptr;
    }
  }
  return t->dec;
}

const AacChannelResult* aac_inner_result(const AacCore* core, int channel) {
  if (!core || core->stages->bitmux_create != bitmux_create || channel < 0 || channel >= core->channels) return nullptr;
  return &static_cast<const Mux*>(core->bitmux)->results[channel];
}
