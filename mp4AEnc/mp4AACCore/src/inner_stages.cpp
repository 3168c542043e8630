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
#include "mp4aenc/peak_guard.h"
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

struct PeakTry {
  long granted[kAacMaxChannels];
  float threshold[kAacMaxChannels][8 * kPsyMaxBands];
  float spectrum[kAacMaxChannels][1024];
  int tnsActive[kAacMaxChannels];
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
  PeakGuard* guard;         // null where a frame's share is past kPeakGuardUpTo
  AacChannelResult* tried;  // the frame as the guard decodes it
  PeakTry* tries;           // the model's output as the first and the best try left it
};

// Up to this share of a frame a channel (bits), an LC frame's decoded peaks
// are judged before it is written. At the lowest rates of every sample rate
// tone bursts between silences decoded past full scale at their onsets and
// ends (from -3 dBFS up to 1.41 at 88.2 kHz mono 11025, 1.08 at 22.05 kHz
// mono 12000; from -1 dBFS 1.78 at 64 kHz stereo 11500), and up to 44.1
// kHz stereo 96000 (1088 bits) some still did.
constexpr long kPeakGuardUpTo = 1536;

void tfdec_free(void* s) {
  auto* t = static_cast<Tfdec*>(s);
  if (!t) return;
  tf_int_dec_free(t->dec);
  peak_guard_free(t->guard);
  std::free(t->tried);
  std::free(t->tries);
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
  const long share = long((long long)core->bitrate * core->frameLength / core->sampleRate);
  if (!err && core->objectType == 2 && share <= kPeakGuardUpTo * core->channels) {
    err = peak_guard_create(&t->guard, core->channels, core->sampleRate);
    t->tried = static_cast<AacChannelResult*>(std::calloc(size_t(core->channels), sizeof(AacChannelResult)));
    t->tries = static_cast<PeakTry*>(std::calloc(2, sizeof(PeakTry)));
    if (!err && (!t->tried || !t->tries)) err = error_create(kModule, __LINE__, nullptr, "out of memory");
  }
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

// The loops' results as the writer will send them, for the guard's decoder
// (intensity and noise bands left out: they decode to less).
void tried_results(AacCore* core, AacChannelResult* tried, const AacChannelResult** results,
                   const TnsInfo** tns) {
  auto* psy = static_cast<Psy*>(core->psy);
  for (int c = 0; c < core->channels; ++c) {
    tried[c] = *aac_loops_result(static_cast<AacLoops*>(core->loops), c);
    tried[c].windowShape = psy->out[c]->windowShape;
    std::memcpy(tried[c].jsFlags, psy->out[c]->jsFlags, sizeof tried[c].jsFlags);
    results[c] = &tried[c];
    tns[c] = tried[c].maxSfb ? psy->main->chan[c].tns : nullptr;
  }
}

// A frame whose decoded peaks pass full scale (peak_guard_try) is coded
// again, the elements it passes in with a share more of the reservoir each
// try and thresholds a quarter of the lower of threshold and energy (a stop
// window's bands under their thresholds carry the aliasing that cancels the
// short blocks' tail), while that lowers the peak; the best try is written.
// Bits before scaling: a scaled spectrum took loud speech 8 dB down.
// Doubling the grant spent the whole reservoir on a few hundredths, and the
// next onset had none left (12 kHz mono 5000: 2.09 from -1 dBFS).
constexpr int kPeakTries = 4;
constexpr float kPeakThresholdCut = 0.25f;
constexpr float kPeakGain = 0.99f;  // a try that lowers the peak less ends the tries

void save_try(const AacCore* core, const Mux* mux, const Psy* psy, PeakTry* to) {
  for (int c = 0; c < core->channels; ++c) {
    const PsyChan& ch = psy->main->chan[c];
    to->granted[c] = mux->granted[c];
    std::memcpy(to->threshold[c], ch.out.threshold, sizeof to->threshold[c]);
    std::memcpy(to->spectrum[c], ch.out.spectrum, sizeof to->spectrum[c]);
    to->tnsActive[c] = ch.tns ? ch.tns->active : 0;
  }
}

void load_try(const AacCore* core, Mux* mux, Psy* psy, const PeakTry* from) {
  for (int c = 0; c < core->channels; ++c) {
    PsyChan& ch = psy->main->chan[c];
    mux->granted[c] = from->granted[c];
    std::memcpy(ch.out.threshold, from->threshold[c], sizeof from->threshold[c]);
    std::memcpy(ch.out.spectrum, from->spectrum[c], sizeof from->spectrum[c]);
    if (ch.tns) ch.tns->active = from->tnsActive[c];
  }
}

// A long block's TNS spreads the error of its quantised lines over the
// window; at the stop window after a tone's abrupt end no bits brought the
// peak down (24 kHz mono 12000: 1.13 of full scale at 481 and 869 bits,
// 0.95 without the filter). The element's channels take their lines from
// before the filter; a pair's mid/side bands are formed again.
bool drop_long_tns(AacCore* core, const bool* raise) {
  auto* psy = static_cast<Psy*>(core->psy);
  bool dropped = false;
  for (int e = 0; e < core->map->header.elementCount; ++e) {
    const AacChannelElement& el = core->map->elements[e];
    if (el.kind == kAacCoupling || !raise[el.first]) continue;
    const bool pair = el.kind == kAacPair;
    PsyChan* ch[2] = {&psy->main->chan[el.first], pair ? &psy->main->chan[el.second] : nullptr};
    bool any = false;
    for (PsyChan* c : ch) any = any || (c && c->filteredLong && c->tns && c->tns->active);
    if (!any) continue;
    PsyOut& o = ch[0]->out;
    int offsets[kPsyMaxBands + 1] = {0};
    for (int b = 0; b < o.bandsPerWindow; ++b) offsets[b + 1] = offsets[b] + o.bandWidths[b];
    const bool ms = pair && o.commonWindow;
    if (ms)
      MsInverse(o.jsFlags, o.groups, o.groupLength, o.bandsPerWindow, o.maxSfb, offsets, o.spectrum,
                ch[1]->out.spectrum);
    for (PsyChan* c : ch)
      if (c && c->filteredLong && c->tns && c->tns->active) {
        std::memcpy(c->out.spectrum, c->unfiltered, sizeof c->unfiltered);
        c->tns->active = 0;
      }
    if (ms)
      MsForward(o.jsFlags, o.groups, o.groupLength, o.bandsPerWindow, o.maxSfb, offsets, o.spectrum,
                ch[1]->out.spectrum);
    dropped = true;
  }
  return dropped;
}

// The elements a try passes full scale in, both channels of a pair.
void passing(const AacCore* core, const float* over, bool* raise) {
  for (int e = 0; e < core->map->header.elementCount; ++e) {
    const AacChannelElement& el = core->map->elements[e];
    if (el.kind == kAacCoupling) continue;
    const bool pair = el.kind == kAacPair;
    const bool passes = over[el.first] > 1.0f || (pair && over[el.second] > 1.0f);
    raise[el.first] = passes;
    if (pair) raise[el.second] = passes;
  }
}

// A coding of the frame as the guard judges it: how far its worst channel
// passes the peak it may reach, and its error against the frame's lines
// before quantisation (peak_guard_try).
struct Judged {
  float worst;
  double error;
};

ErrorRecord* code_again(AacCore* core, const AacLoopsBudget* budget, const AacChannelResult** results,
                        const TnsInfo** tns, float* over, Judged* judged) {
  auto* t = static_cast<Tfdec*>(core->tfdec);
  auto* loops = static_cast<AacLoops*>(core->loops);
  aac_loops_rewind(loops);
  ErrorRecord* err = aac_loops_frame(loops, static_cast<Psy*>(core->psy)->out,
                                     static_cast<Mux*>(core->bitmux)->granted, budget);
  if (err) return err;
  tried_results(core, t->tried, results, tns);
  const float* source[kAacMaxChannels];
  for (int c = 0; c < core->channels; ++c) source[c] = static_cast<Psy*>(core->psy)->main->longInput[c];
  judged->worst = peak_guard_try(t->guard, core->map, results, tns, source, over, &judged->error, &err);
  return err;
}

// A try is kept only where its error stays within this factor of the first
// coding's: chosen by its peak alone, a try with lower thresholds spread the
// grant over bands the first left out, and bursts of tone at 8 kHz stereo
// 10000 decoded at 20.0 dB against 25.2 (one frame 2.5 dB worse than the
// first, its peak higher too).
constexpr double kPeakErrorMargin = 1.26;  // 1 dB
// Where no try holds the peak (the reservoir spent), the elements that
// pass take their lines down by as much, at most kLeastScale, in this frame
// alone; kept where that lowers the peak and errs no more than the first
// coding (within the margin, loud limited speech at 8 to 16 kHz lost level:
// 20 ms windows 1.5 dB or more under the encoder before the guard).
constexpr float kLeastScale = 0.944f;  // 0.5 dB
ErrorRecord* scale_down(AacCore* core, const AacLoopsBudget* budget, const AacChannelResult** results,
                        const TnsInfo** tns, float* over, Judged* judged, const PeakTry* best, double most) {
  auto* psy = static_cast<Psy*>(core->psy);
  auto* mux = static_cast<Mux*>(core->bitmux);
  float scale[kAacMaxChannels];
  for (int c = 0; c < core->channels; ++c) scale[c] = 1.0f;
  for (int e = 0; e < core->map->header.elementCount; ++e) {
    const AacChannelElement& el = core->map->elements[e];
    if (el.kind == kAacCoupling) continue;
    const float passes = el.kind == kAacPair ? std::max(over[el.first], over[el.second]) : over[el.first];
    if (passes <= 1.0f) continue;
    scale[el.first] = std::max(kLeastScale, 1.0f / passes);
    if (el.kind == kAacPair) scale[el.second] = scale[el.first];
  }
  float energy[kAacMaxChannels][8 * kPsyMaxBands];
  for (int c = 0; c < core->channels; ++c) {
    PsyOut& o = psy->main->chan[c].out;
    std::memcpy(energy[c], o.energy, sizeof energy[c]);
    const float s = scale[c], power = s * s;
    for (float& v : o.spectrum) v *= s;
    for (int i = 0; i < 8 * kPsyMaxBands; ++i) o.energy[i] *= power, o.threshold[i] *= power;
  }
  const Judged before = *judged;
  ErrorRecord* err = code_again(core, budget, results, tns, over, judged);
  for (int c = 0; c < core->channels; ++c)
    std::memcpy(psy->main->chan[c].out.energy, energy[c], sizeof energy[c]);
  if (!err && !(judged->worst < kPeakGain * before.worst && judged->error <= most)) {
    load_try(core, mux, psy, best);
    err = code_again(core, budget, results, tns, over, judged);
  }
  return err;
}

// What a frame's tries may borrow of the reservoir past the first coding's
// grant: a share of what it holds over a floor. A try's bits are the next
// frames' (the reservoir refills only in quiet frames), and a train of
// bursts at 8 kHz stereo 10000, its onsets coded again with up to twice
// their grant, found the reservoir empty at its last bursts (1.49 of full
// scale where the first coding had 1.02).
constexpr double kPeakBorrowFloor = 0.5;
constexpr double kPeakBorrow = 0.5;

ErrorRecord* guard_peaks(AacCore* core, const AacFrameBudget* frame, const AacLoopsBudget* budget) {
  auto* t = static_cast<Tfdec*>(core->tfdec);
  auto* psy = static_cast<Psy*>(core->psy);
  auto* mux = static_cast<Mux*>(core->bitmux);
  const int n = core->channels;
  const AacChannelResult* results[kAacMaxChannels];
  const TnsInfo* tns[kAacMaxChannels];
  const TnsInfo* filtered[kAacMaxChannels];
  const float* lines[kAacMaxChannels];
  const float* source[kAacMaxChannels];
  tried_results(core, t->tried, results, tns);
  for (int c = 0; c < n; ++c) {
    filtered[c] = psy->main->chan[c].tns;
    lines[c] = psy->out[c]->spectrum;
    source[c] = psy->main->longInput[c];
  }
  if (!peak_guard_judged(source, n)) {
    ErrorRecord* err = peak_guard_follow(t->guard, core->map, results, tns);
    return err ? error_add_trace(kModule, __LINE__, "guard_peaks", err) : nullptr;
  }
  ErrorRecord* err = peak_guard_reference(t->guard, core->map, results, filtered, lines);
  float over[kAacMaxChannels];
  Judged judged = {0.0f, 0.0};
  if (!err) judged.worst = peak_guard_try(t->guard, core->map, results, tns, source, over, &judged.error, &err);
  if (!err && judged.worst > 1.0f) {
    const long share =
        std::max(1L, (frame->average - frame->headerBits - aac_bitmux_side_bits(mux->mux)) / n);
    const long fill = std::max(0L, budget->fullness);
    const long spare = std::max(0L, fill - long(kPeakBorrowFloor * double(budget->size)));
    const long borrow = long(kPeakBorrow * double(spare) / n);
    const long most = share + long(0.9 * double(fill) / n);
    const double errorMost = kPeakErrorMargin * judged.error;
    const double firstError = judged.error;
    PeakTry& first = t->tries[0];
    PeakTry& best = t->tries[1];
    save_try(core, mux, psy, &first);
    best = first;
    Judged bestJudged = judged;
    float lastWorst = judged.worst;
    bool lastIsBest = true;
    for (int k = 0; k < kPeakTries && judged.worst > 1.0f && !err; ++k) {
      bool raise[kAacMaxChannels] = {};
      passing(core, over, raise);
      // The first try drops a long block's TNS where it has one, the others
      // lower the thresholds.
      const bool lower = !(k == 0 && drop_long_tns(core, raise));
      for (int c = 0; c < n; ++c) {
        if (!raise[c]) continue;
        mux->granted[c] = std::max(mux->granted[c],
                                   std::min({mux->granted[c] + share, first.granted[c] + borrow, most}));
        PsyOut& o = psy->main->chan[c].out;
        for (int i = 0; lower && i < 8 * kPsyMaxBands; ++i)
          o.threshold[i] = kPeakThresholdCut * std::min(o.threshold[i], o.energy[i]);
      }
      err = code_again(core, budget, results, tns, over, &judged);
      lastIsBest = judged.worst < kPeakGain * bestJudged.worst && judged.error <= errorMost;
      if (lastIsBest) {
        bestJudged = judged;
        save_try(core, mux, psy, &best);
      }
      // A try that lowers the peak less ends the tries, kept or not.
      if (!(judged.worst < kPeakGain * lastWorst)) break;
      lastWorst = judged.worst;
    }
    if (!err && !lastIsBest) {
      load_try(core, mux, psy, &best);
      err = code_again(core, budget, results, tns, over, &judged);
    }
    if (!err && judged.worst > 1.0f) err = scale_down(core, budget, results, tns, over, &judged, &best, firstError);
    // The thresholds go on to the feedback and the threshold information
    // as the model gave them.
    for (int c = 0; c < n; ++c)
      std::memcpy(psy->main->chan[c].out.threshold, first.threshold[c], sizeof first.threshold[c]);
  }
  if (!err) peak_guard_keep(t->guard);
  return err ? error_add_trace(kModule, __LINE__, "guard_peaks", err) : nullptr;
}

ErrorRecord* loops_outer(void* s, AacCore* core, const AacFrameBudget* frame) {
  auto* psy = static_cast<Psy*>(core->psy);
  auto* mux = static_cast<Mux*>(core->bitmux);
  AacLoopsBudget budget = {0, aac_bitmux_fill(mux->mux), aac_bitmux_reservoir_size(mux->mux)};
  budget.average = frame ? frame->average : 0;
  for (int c = 0; c < core->channels; ++c)
    aac_loops_set_tns(static_cast<AacLoops*>(s), c, psy->main->chan[c].tns);
  ErrorRecord* err = aac_loops_frame(static_cast<AacLoops*>(s), psy->out, mux->granted, &budget);
  if (!err && frame && static_cast<Tfdec*>(core->tfdec)->guard) err = guard_peaks(core, frame, &budget);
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
