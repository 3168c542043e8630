// The psychoacoustic model driver: the order of the model's services within
// a frame and the decisions between them.
#include "mp4aenc/psymain.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mp4aenc/common.h"
#include "mp4aenc/param.h"
#include "mp4aenc/psy_rules.h"

static const char kModule[] = "mp4AEnc/mp4AACCore/src/psych/psymain";

static int coded_bands(const PsyParam& p) {
  int n = 0;
  while (n < p.sfb->numBands && p.sfb->offsets[n] < p.codedLines) ++n;
  return n;
}

// MDCT energy per window and band (eight-short spectra are interleaved).
static void mdct_band_energies(const float* mdct, const SfbParamSet& sfb, int windows,
                               double (*out)[52]) {
  for (int w = 0; w < windows; ++w)
    for (int b = 0; b < sfb.numBands && b < 52; ++b) {
      double e = 0.0;
      for (int k = sfb.offsets[b]; k < sfb.offsets[b + 1]; ++k) {
        const double v = mdct[k * windows + w];
        e += v * v;
      }
      out[w][b] = e;
    }
}

static ErrorRecord* chan_create(PsyMain* psy, PsyChan& c, int lfe, int tnsOn, float sampleRate,
                                int bitratePerChannel, int channelMode, int aot,
                                const WindowShapes& ws) {
  const int L = psy->frameLength, n = psy->nShort, S = 2 * L / n;
  c.lfe = lfe;
  c.longOffset = -(L + S / 4);
  c.ring = CreateFloatModuloBuffer(unsigned(L / (2 * n) + 3 * L));
  if (!c.ring) return error_create(kModule, __LINE__, nullptr, "CreateFloatModuloBuffer failed");
  if (fifo_create(&c.longSpectra, 3, 2 * L) || fifo_create(&c.shortSpectra, 3 * n, S))
    return error_create(kModule, __LINE__, nullptr, "CreateFloatFifoBuffer failed");
  for (int i = 0; i < 3; ++i) fifo_push_zero(c.longSpectra);
  for (int i = 0; i < 3 * n; ++i) fifo_push_zero(c.shortSpectra);
  const int left[4] = {ws.longLeft, ws.startLeft, ws.shortLeft, ws.stopLeft};
  const int right[4] = {ws.longRight, ws.startRight, ws.shortRight, ws.stopRight};
  for (int s = 0; s < 4; ++s)
    if (ErrorRecord* err = window_create(&c.windows[s], s == 2 ? S : 2 * L, s, left[s], right[s], 1, n))
      return error_add_trace(kModule, __LINE__, nullptr, err);
  if (!lfe)
    if (ErrorRecord* err = sw_cont_create(&c.sw, psy->conf, n, 0))
      return error_add_trace(kModule, __LINE__, nullptr, err);
  if (ErrorRecord* err = thr_chan_create(&c.thr, psy->conf, n))
    return error_add_trace(kModule, __LINE__, nullptr, err);
  if (tnsOn)
    if (ErrorRecord* err = tns_create(&c.tns, sampleRate, bitratePerChannel, channelMode, 0,
                                      AudioObject{1, aot}, L, n))
      return error_add_trace(kModule, __LINE__, nullptr, err);
  if (aot == 3 && !lfe) {
    if (ErrorRecord* err = ssr_chan_create(&c.ssr, n))
      return error_add_trace(kModule, __LINE__, nullptr, err);
    c.out.gainControl = &c.gain;
  }
  c.out.windowShape = ws.longRight;
  return nullptr;
}

ErrorRecord* psymain_create(PsyMain** out, int nChannels, int framePeriod, int frameLength,
                            float sampleRate, int bitrate, float bandwidth,
                            const AacChannelMap* map, int audioObjectType) {
  *out = nullptr;
  if (nChannels > kAacMaxChannels)
    return error_create(kModule, __LINE__, nullptr, "number of channels too large");
  if (nChannels < 1 || !map || frameLength != 1024)
    return error_create(kModule, __LINE__, nullptr, "invalid function parameters");
  auto* psy = static_cast<PsyMain*>(std::calloc(1, sizeof(PsyMain)));
  if (!psy) return error_create(kModule, __LINE__, nullptr, "out of memory");
  psy->channels = nChannels;
  psy->frameLength = frameLength;
  psy->framePeriod = framePeriod > 0 ? framePeriod : 1;
  psy->nShort = (audioObjectType == 5 || audioObjectType == 23) ? 4 : 8;
  param_get_flag("env", "generate env info", "Note: no standard aac extension", &psy->env);
  param_get_flag("dynBW", "enable dynamic bandwidth", "Note: no standard aac extension",
                 &psy->dynBW);
  bool anyPair = false;
  for (int e = 0; e < map->header.elementCount; ++e) anyPair |= map->elements[e].kind == kAacPair;
  const int mode = anyPair ? kModePair : kModeSingle;
  const int perChannel = bitrate / nChannels;
  ErrorRecord* err = psy_conf_create(&psy->conf, frameLength, sampleRate, perChannel, bandwidth,
                                     mode, audioObjectType);
  WindowShapes ws{};
  const int defaults[2] = {1, 0};
  if (!err) err = window_shapes_read(&ws, 0, defaults);
  for (int e = 0; !err && e < map->header.elementCount; ++e) {
    const AacChannelElement& el = map->elements[e];
    const int count = el.kind == kAacPair ? 2 : 1;
    for (int k = 0; k < count && !err; ++k) {
      const int ch = k ? el.second : el.first;
      if (ch < 0 || ch >= nChannels) {
        err = error_create(kModule, __LINE__, nullptr, "invalid function parameters");
        break;
      }
      const int tnsOn = k ? el.right.tns : el.left.tns;
      err = chan_create(psy, psy->chan[ch], el.kind == kAacLfe, tnsOn, sampleRate, perChannel,
                        mode, audioObjectType, ws);
    }
    if (!err && el.kind == kAacPair) {
      // A pair decides its common window per frame and shares one
      // block-switching group.
      PsyPair& p = psy->pair[psy->pairs++];
      p.left = el.first;
      p.right = el.second;
      p.decide = 1;
      p.msAllowed = el.ms;
      p.isAllowed = el.intensity;
    }
  }
  if (err) {
    psymain_delete(psy);
    return error_add_trace(kModule, __LINE__, nullptr, err);
  }
  *out = psy;
  return nullptr;
}

void psymain_delete(PsyMain* psy) {
  if (!psy) return;
  for (PsyChan& c : psy->chan) {
    FreeFloatModuloBuffer(c.ring);
    fifo_free(c.longSpectra);
    fifo_free(c.shortSpectra);
    for (WindowObject* w : c.windows) object_free(w);
    sw_cont_free(c.sw);
    thr_chan_delete(c.thr);
    tns_delete(c.tns);
    ssr_chan_free(c.ssr);
  }
  psy_conf_delete(psy->conf);
  std::free(psy);
}

// A tone near a band's edge spills a few lines into the band beside it. Under
// its threshold that band was dropped, and the tone lost the part of its
// main lobe there (5040 Hz at 24 kHz sampling, 10023 Hz at 32 kHz: SINAD 22
// dB at any rate). A band whose energy sits in the lines next to a coded
// neighbour, and is not negligible beside it, is coded at least coarsely.
static bool is_skirt(const float* spectrum, const float* energy, const bool* coded, int b, int bands,
                     const SfbParamSet& sfb) {
  constexpr int kEdgeLines = 3;
  const int lo = sfb.offsets[b], hi = sfb.offsets[b + 1];
  if (hi - lo < 2 * kEdgeLines) return false;
  double all = 0.0, low = 0.0, high = 0.0;
  for (int k = lo; k < hi; ++k) {
    const double e = double(spectrum[k]) * spectrum[k];
    all += e;
    if (k < lo + kEdgeLines) low += e;
    if (k >= hi - kEdgeLines) high += e;
  }
  const bool fromBelow = b > 0 && coded[b - 1] && low >= 0.5 * all && energy[b] >= 1e-3f * energy[b - 1];
  const bool fromAbove = b + 1 < bands && coded[b + 1] && high >= 0.5 * all && energy[b] >= 1e-3f * energy[b + 1];
  return all > 0.0 && (fromBelow || fromAbove);
}

// Where TNS filtered the block (`before`: its spectrum and band energies
// before the filter), a band under its threshold is judged on what it held
// before the filter too: the filter predicts a tone's lobe from the
// lines under it, so the residual of the band above lost the spill, and the
// decoder's inverse filter filled the empty band with its guess (tones 5053
// to 5068 Hz at 24 kHz sampling, on the band edge at 5062.5 Hz, decoded at
// 18 to 27 dB SINAD in the frames TNS took).
// A skirt just over its threshold (the tone's own spread nearly masking its
// lobe there) keeps the same margin: a pair's mid or side holds less of it
// than either channel, and under the pair's threshold both were left out
// (a tone 0.25 to 1.75 Hz under 5062.5 Hz at 24 kHz sampling, the right
// channel 0.5 rad behind: the mid 6 % under the band's energy, which lay 1 %
// over its threshold, decoded at 5 to 11 dB SINAD).
static void keep_skirts(PsyOut& o, const SfbParamSet& sfb, const float* beforeSpectrum, const float* beforeEnergy) {
  bool coded[kPsyMaxBands];
  for (int b = 0; b < o.maxSfb; ++b) coded[b] = o.energy[b] >= o.threshold[b];
  for (int b = 0; b < o.maxSfb; ++b) {
    if (!(o.energy[b] > 0.0f) || o.threshold[b] <= 0.5f * o.energy[b]) continue;
    if (is_skirt(o.spectrum, o.energy, coded, b, o.maxSfb, sfb) ||
        (beforeSpectrum && is_skirt(beforeSpectrum, beforeEnergy, coded, b, o.maxSfb, sfb)))
      o.threshold[b] = 0.5f * o.energy[b];
  }
}

// The roll-off at the cut-off, applied to the transform before TNS sees it:
// applied to the filtered spectrum, it changed the residual the decoder's
// inverse filter runs over, which rang at full scale where a short block's
// TNS filter reached strong content just under the cut-off (a -20 dBFS tone
// at 16750 Hz starting abruptly peaked at 6.4 times its band-limited peak).
// A band the roll-off cuts keeps the model's ratio of threshold to energy
// for what is left of it: with the whole band's figures a tone past the
// cut-off counted as the masker of its own leftovers, which were coded as
// loud noise. (Bands past the edge keep theirs: nothing of them is coded.)
static void apply_edge(PsyChan& c, const PsyParam& p, int nShort) {
  const bool isShort = p.blockType == 2;
  const SfbParamSet& sfb = *p.sfb;
  for (int w = 0; w < (isShort ? nShort : 1); ++w)
    for (int b = 0; b < sfb.numBands && b < 52; ++b) {
      double whole = 0.0, kept = 0.0;
      for (int k = sfb.offsets[b]; k < sfb.offsets[b + 1]; ++k) {
        float& x = c.mdct[isShort ? k * nShort + w : k];
        const float v = k < p.edgeLine ? x : k < p.codedLines ? x * p.edge[k - p.edgeLine] : 0.0f;
        whole += double(x) * x;
        kept += double(v) * v;
        x = v;
      }
      c.edgeShare[w][b] = float(sfb.offsets[b + 1] > p.edgeLine && kept > 0.0 ? kept / whole : 1.0);
    }
}

static void fill_out(PsyMain* psy, PsyChan& c) {
  const PsyConf& conf = *psy->conf;
  const bool isShort = c.blockType == 2;
  const PsyParam& p = isShort ? *conf.shortParam : *conf.longParam;
  const SfbParamSet& sfb = *p.sfb;
  PsyOut& o = c.out;
  o.blockType = c.blockType;
  o.window = c.windows[c.blockType];
  o.bandsPerWindow = sfb.numBands;
  o.bandWidths = sfb.widths;
  o.commonWindow = 0;
  std::memset(o.jsFlags, 0, sizeof o.jsFlags);
  if (isShort) {
    o.groups = c.sw->grouping.count;
    for (int g = 0; g < o.groups; ++g) o.groupLength[g] = c.sw->grouping.lengths[g];
  } else {
    o.groups = 1;
    o.groupLength[0] = 1;
  }
  std::memset(o.spectrum, 0, sizeof o.spectrum);
  // The SSR bands come out of the filter bank at a quarter of the
  // amplitude (its synthesis has the gain 4): the thresholds follow them.
  const double scale = c.ssr ? 1.0 / 16.0 : 1.0;
  int w0 = 0, pos = 0, maxSfb = 0;
  for (int g = 0; g < o.groups; ++g) {
    for (int b = 0; b < sfb.numBands; ++b) {
      double e = 0.0, t = 0.0;
      for (int w = w0; w < w0 + o.groupLength[g]; ++w) {
        for (int k = sfb.offsets[b]; k < sfb.offsets[b + 1]; ++k, ++pos) {
          const float v = c.mdct[isShort ? k * psy->nShort + w : k];
          o.spectrum[pos] = v;
          if (v != 0.0f && b + 1 > maxSfb) maxSfb = b + 1;
        }
        const double share = c.edgeShare[w][b];
        e += c.thr->bandEnergy[w][b] * share;
        t += c.thr->bandThreshold[w][b] * share;
      }
      o.energy[g * kPsyMaxBands + b] = float(e * scale);
      o.threshold[g * kPsyMaxBands + b] = float(t * scale);
    }
    w0 += o.groupLength[g];
  }
  o.maxSfb = maxSfb;
  if (!isShort && !c.filteredLong) {
    keep_skirts(o, sfb, nullptr, nullptr);
  } else if (!isShort) {
    float before[kPsyMaxBands] = {};
    for (int b = 0; b < sfb.numBands && b < kPsyMaxBands; ++b)
      before[b] = float(c.unfilteredEnergy[b] * c.edgeShare[0][b] * scale);
    keep_skirts(o, sfb, c.unfiltered, before);
  }

}

void psymain_frame(PsyMain* psy, const float* pcm) {
  const int L = psy->frameLength, n = psy->nShort, S = 2 * L / n;
  psy->frame = (psy->frame + 1) % psy->framePeriod;
  float* block = psy->work;
  // Short blocks, block-switching proposals.
  for (int ch = 0; ch < psy->channels; ++ch) {
    PsyChan& c = psy->chan[ch];
    if (!c.ring) continue;
    FloatModuloBufferLookBack(c.ring, psy->longInput[ch], unsigned(2 * L), unsigned(L - c.longOffset));
    FloatModuloBufferWrite(c.ring, pcm + size_t(ch) * size_t(L), unsigned(L));
    c.proposal = 0;
    if (c.lfe) continue;
    for (int i = 0; i < n; ++i) {
      const int offset = i * L / n - L;
      FloatModuloBufferLookBack(c.ring, block, unsigned(S), unsigned(S / 2 - offset));
      window_apply(c.windows[2], block);
      dft_mdct_phase(block, S);
      fifo_push(c.shortSpectra, block);
    }
    lowPeRatioHist(c.sw, c.shortSpectra, &c.proposal, n);
    c.blockType = c.proposal;
  }
  // Pairs share one block type; then their common window.
  for (int k = 0; k < psy->pairs; ++k) {
    PsyPair& p = psy->pair[k];
    PsyChan &l = psy->chan[p.left], &r = psy->chan[p.right];
    const int merged = psy_merge_block_type(psy_merge_block_type(0, l.proposal), r.proposal);
    l.blockType = r.blockType = merged;
    p.lastCorrelation = p.correlation;
    const float* ls[8];
    const float* rs[8];
    for (int i = 0; i < n; ++i) ls[i] = fifo_get(l.shortSpectra, i), rs[i] = fifo_get(r.shortSpectra, i);
    p.correlation = psy_pair_correlation(ls, rs, n, S / 2);
    if (p.decide)
      p.commonWindow = psy_common_window(p.correlation, &l.blockType, &r.blockType,
                                         l.sw->lastSequence, r.sw->lastSequence, l.sw->attack,
                                         r.sw->attack);
    if (l.blockType == 2 && r.blockType == 2) {
      SwGrouping* both[2] = {&l.sw->grouping, &r.sw->grouping};
      psy_unify_groupings(both, 2);
    }
  }
  for (int ch = 0; ch < psy->channels; ++ch) {
    PsyChan& c = psy->chan[ch];
    if (!c.ring) continue;
    if (c.sw) c.sw->lastSequence = c.blockType;
    // The long block, with the window of its type (eight-short frames use
    // the long window: that transform feeds only the long-block analysis).
    std::memcpy(block, psy->longInput[ch], sizeof(float) * size_t(2 * L));
    window_apply(c.windows[c.blockType == 2 ? 0 : c.blockType], block);
    dft_mdct_phase(block, 2 * L);
    fifo_push(c.longSpectra, block);
    if (c.ssr) {
      ssr_analysis(c.ssr, pcm + size_t(ch) * size_t(L), c.blockType, c.mdct, &c.gain);
    } else if (c.blockType == 2) {
      for (int w = 0; w < n; ++w) {
        const float* s = fifo_get(c.shortSpectra, n / 2 + 2 * n - 1 - w);
        for (int k = 0; k < S / 2; ++k) c.mdct[k * n + w] = 2.0f * s[2 * k];
      }
    } else {
      const float* s = fifo_get(c.longSpectra, 0);
      for (int k = 0; k < L; ++k) c.mdct[k] = 2.0f * s[2 * k];
    }
    if (c.lfe)
      for (int k = 13; k < L; ++k) c.mdct[k] = 0.0f;
    const PsyParam& p = c.blockType == 2 ? *psy->conf->shortParam : *psy->conf->longParam;
    apply_edge(c, p, n);
  }
  // TNS decisions, the channels of one block kind together.
  for (int kind = 0; kind < 2; ++kind) {
    const bool isShort = kind == 1;
    TnsInfo* states[kAacMaxChannels];
    const float* spectra[kAacMaxChannels];
    int count = 0;
    for (int ch = 0; ch < psy->channels; ++ch) {
      PsyChan& c = psy->chan[ch];
      if (c.ring && c.tns && (c.blockType == 2) == isShort) states[count] = c.tns, spectra[count++] = c.mdct;
    }
    const PsyParam& p = isShort ? *psy->conf->shortParam : *psy->conf->longParam;
    if (count)
      tns_analyse_channels(states, spectra, count, p.sfb->offsets, p.sfb->numBands, isShort ? 2 : 0, 4,
                           coded_bands(p), 0);
  }
  for (int k = 0; k < psy->pairs; ++k) {
    const PsyPair& p = psy->pair[k];
    PsyChan &l = psy->chan[p.left], &r = psy->chan[p.right];
    if (p.commonWindow && p.msAllowed && l.tns && r.tns && std::fabs(p.lastCorrelation) > 0.6f)
      tns_sync(l.tns, r.tns, l.mdct, r.mdct, L);
  }
  for (int ch = 0; ch < psy->channels; ++ch) {
    PsyChan& c = psy->chan[ch];
    if (!c.ring) continue;
    const PsyParam& p = c.blockType == 2 ? *psy->conf->shortParam : *psy->conf->longParam;
    const int windows = c.blockType == 2 ? n : 1;
    const bool filtered = c.tns && c.tns->active;
    double before[8][52], after[8][52];
    if (filtered) mdct_band_energies(c.mdct, *p.sfb, windows, before);
    c.filteredLong = filtered && windows == 1;
    if (c.filteredLong) std::memcpy(c.unfiltered, c.mdct, sizeof c.unfiltered);
    if (c.tns) tns_filter(c.tns, c.mdct, p.sfb->offsets, p.sfb->numBands, c.blockType);
    thr_chan_fft(c.thr, c.longSpectra, c.shortSpectra);
    thr_chan_threshold(c.thr, c.longSpectra, c.shortSpectra, c.tns, c.blockType);
    op_counter_stub();
    thr_chan_after_tns(c.thr, c.tns, c.blockType);
    if (filtered) {
      // The loops code the filtered spectrum and decide by energy which
      // bands to code at all. A band the filter fills must not be left
      // empty: the decoder's inverse filter would ring into it unchecked
      // (a tone next to a quiet band came out clipped). Each band's energy
      // follows its spectrum through the filter.
      mdct_band_energies(c.mdct, *p.sfb, windows, after);
      for (int b = 0; c.filteredLong && b < p.sfb->numBands && b < 52; ++b)
        c.unfilteredEnergy[b] = c.thr->bandEnergy[0][b];
      for (int w = 0; w < windows; ++w)
        for (int b = 0; b < p.sfb->numBands && b < 52; ++b) {
          if (after[w][b] == before[w][b]) continue;
          float& e = c.thr->bandEnergy[w][b];
          e = before[w][b] > 0.0 ? float(e * (after[w][b] / before[w][b])) : float(after[w][b]);
        }
    }
    fill_out(psy, c);
  }
  for (int k = 0; k < psy->pairs; ++k) {
    const PsyPair& p = psy->pair[k];
    if (!p.commonWindow) continue;
    PsyOut &l = psy->chan[p.left].out, &r = psy->chan[p.right].out;
    l.commonWindow = r.commonWindow = 1;
    sync_max_sfb(&l.maxSfb, &r.maxSfb);
  }
}
