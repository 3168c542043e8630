// Threshold stage of one channel.
#include "mp4aenc/thr_chan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "mp4aenc/param.h"
#include "mp4aenc/thr_blocks.h"

static const char kModule[] = "mp4AEnc/mp4AACCore/src/psych/thr_chan";

// Gives the FIFO slot of short window w, counting back from the newest at slot 0. With nShort 8,
// window 0 is slot 19 and window 7 is slot 12, so the oldest window comes first.
static int short_slot(int nShort, int w) { return nShort / 2 + 2 * nShort - 1 - w; }

ErrorRecord* thr_chan_create(ThrChan** out, const PsyConf* conf, int nShort) {
  *out = nullptr;
  // Both block kinds need their partition, block and adaptation parameters, and these checks
  // return before any memory is taken.
  if (!conf || !conf->longCb || !conf->shortCb || !conf->longParam || !conf->shortParam)
    return error_create(kModule, __LINE__, nullptr, "GetPsyBlockParam() failed");
  if (!conf->longAd || !conf->shortAd)
    return error_create(kModule, __LINE__, nullptr, "GetAdaptBlockParam() failed");
  auto* t = static_cast<ThrChan*>(std::calloc(1, sizeof(ThrChan)));
  if (!t) return error_create(kModule, __LINE__, nullptr, "out of memory");
  t->conf = conf;
  t->nShort = nShort;
  param_get_flag("preNoTone", "preecho threshold calc. based only on NMT",
                 "to fill the preecho fifos a separate threshold calculation without tonality is "
                 "used",
                 &t->preNoTone);
  param_get_flag("preTns", "preecho threshold calc. based on TNS activity",
                 "for the bands where tns is active the preecho level is reduced", &t->preTns);
  param_get_flag("tmld", "use temporal masking level difference for long blocks",
                 "weight threshold with minEnergy(t)/avgEnergy(t)", &t->tmld);
  param_get_flag("noPreStop", "no preecho control for stop blocks", nullptr, &t->noPreStop);
  // Three thresholds per block kind are kept, so the pre-echo step can read the block before the
  // one just pushed.
  ErrorRecord* err = fifo_create(&t->preEchoLong, 3, conf->longCb->count);
  if (!err) err = fifo_create(&t->preEchoShort, 3, conf->shortCb->count);
  if (err) {
    thr_chan_delete(t);
    return error_add_trace(kModule, __LINE__, nullptr, err);
  }
  // The FIFOs start out filled with quiet thresholds, so the first blocks are limited against
  // quiet.
  for (int i = 0; i < 3; ++i) {
    fifo_push(t->preEchoLong, conf->longCb->quiet);
    fifo_push(t->preEchoShort, conf->shortCb->quiet);
  }
  *out = t;
  return nullptr;
}

void thr_chan_delete(ThrChan* thr) {
  if (!thr) return;
  fifo_free(thr->preEchoLong);
  fifo_free(thr->preEchoShort);
  std::free(thr);
}

// Fills chaosLong and chaosShort, which thr_chan_threshold reads, from three consecutive spectra
// each. Long chaos below the first limit is then capped by the short windows' mean, and chaos
// above chaosLimit is clamped.
void thr_chan_fft(ThrChan* t, const FloatFifo* longSpectra, const FloatFifo* shortSpectra) {
  const PsyParam& lp = *t->conf->longParam;
  const PsyParam& sp = *t->conf->shortParam;
  // The long partitions' first default chaos serves as the default for every line, short ones
  // included.
  const float def = t->conf->longCb->chaosDefault[0];
  // Only the partitions below the first line limit weigh their energy by
  // chaos (the long block's limit reads the short windows' lines below it
  // too); the lines above take the default and are not measured.
  const int nWin = lp.lines / sp.lines;
  const int longEnd = std::min(std::max(lp.limitLine[0], 0), lp.lines);
  // nWin is long lines per short line, e.g. 1024 / 128 = 8. The short end is raised to cover the
  // long end rounded up, so a long end of 100 with nWin 8 needs short lines up to 13.
  const int shortEnd = std::min(std::max(sp.limitLine[0], (longEnd + nWin - 1) / nWin), sp.lines);
  // Method 0: the unpredictability of ISO/IEC 13818-7.
  CalculateChaosMeasure(fifo_get(longSpectra, 2), fifo_get(longSpectra, 1),
                        fifo_get(longSpectra, 0), longEnd, lp.limitLine[0], def, 0, t->chaosLong);
  // Lines from the end up take def.
  for (int k = longEnd; k < lp.lines; ++k) t->chaosLong[k] = def;
  const float* rows[8];
  for (int w = 0; w < t->nShort; ++w) {
    const int slot = short_slot(t->nShort, w);
    // Each short window is measured from its own slot and the two older ones.
    CalculateChaosMeasure(fifo_get(shortSpectra, slot + 2), fifo_get(shortSpectra, slot + 1),
                          fifo_get(shortSpectra, slot), shortEnd, sp.limitLine[0], def, 0,
                          t->chaosShort[w]);
    for (int k = shortEnd; k < sp.lines; ++k) t->chaosShort[w][k] = def;
    rows[w] = t->chaosShort[w];
  }
  // A line that is unpredictable within the frame is not tonal for the
  // whole block either.
  short_threshold_cap(t->chaosLong, rows, lp.limitLine[0], t->nShort, 0, nWin);
  // From limitLine[2] up, chaos above the limit becomes 1; a limit of 1 or more turns this off.
  if (lp.thr->chaosLimit < 1.0f) clamp_to_one(t->chaosLong, lp.limitLine[2], lp.lines, lp.thr->chaosLimit);
  if (sp.thr->chaosLimit < 1.0f)
    for (int w = 0; w < t->nShort; ++w)
      clamp_to_one(t->chaosShort[w], sp.limitLine[2], sp.lines, sp.thr->chaosLimit);
}

static void block_threshold(ThrChan* t, ThrBlock& b, const float* spectrum, const float* chaos,
                            const CbParam* cb, const ThrParamSet* thr, FloatFifo* preEcho,
                            const float* quiet, bool preEchoControl) {
  // Energy, spread, tonality and threshold are computed in that order, each feeding the next.
  const int n = cb->count;
  partition_energy(spectrum, chaos, n, cb->countChaos, cb->width, cb->chaosDefault, b.energy,
                   b.weighted);
  partition_spread(b.energy, b.weighted, n, cb, b.spread, b.spreadWeighted);
  partition_log_ratio(b.spread, b.spreadWeighted, n, b.tonality);
  SmrState st{cb, thr, quiet};
  float fixed[kMaxPartitions];
  // fixed is filled only with preNoTone, and it is read only then.
  if (t->preNoTone) {
    smr_fixed(&st, b.spread, thr->nmtScalar, fixed);
  }
  smr_from_tonality(&st, b.tonality, b.spread, thr->nmtScalar, b.threshold);
  // The push comes before slot 1 is read, so slot 1 is the previous block. For a short window that
  // is the window before; for window 0 it is the previous frame's last window.
  fifo_push(preEcho, t->preNoTone ? fixed : b.threshold);
  // Without control, the pushed threshold still serves as the next block's reference.
  if (!preEchoControl) return;
  // Against the block before: slot 1 (slot 0 is the one just pushed).
  const float* previous = fifo_get(preEcho, 1);
  pre_echo_limit(b.threshold, previous, thr->preEchoFactor, thr->preEchoQuietFactor, quiet,
                 thr->preEchoLowFactor, n, b.threshold);
}

void thr_chan_threshold(ThrChan* t, const FloatFifo* longSpectra, const FloatFifo* shortSpectra,
                        const TnsInfo* tns, int blockType) {
  const PsyConf& c = *t->conf;
  float quiet[kMaxPartitions];
  // This copy of the long quiet levels is for the long block only; short windows use the short
  // quiet directly.
  for (int i = 0; i < c.longCb->count; ++i) quiet[i] = c.longCb->quiet[i];
  (void)tns;  // "preTns" lowering of the quiet copy is not applied here
  // Pre-echo control is off only for block type 3 with noPreStop; short windows always keep it.
  const bool control = !(blockType == 3 && t->noPreStop);
  const SfbParamSet& ls = *c.longParam->sfb;
  const SfbParamSet& ss = *c.shortParam->sfb;
  block_threshold(t, t->longBlock, fifo_get(longSpectra, 0), t->chaosLong, c.longCb,
                  c.longParam->thr, t->preEchoLong, quiet, control);
  // Band line energies are summed over at most 52 bands, with the offsets scaled by endLine /
  // lines.
  band_line_energy(fifo_get(longSpectra, 0), ls.offsets, std::min(ls.numBands, 52),
                   float(c.longCb->endLine) / float(ls.lines), t->lineEnergyLong);
  // The long block and all short windows are computed every frame; thr_chan_after_tns picks one of
  // them by block type.
  for (int w = 0; w < t->nShort; ++w) {
    const float* spectrum = fifo_get(shortSpectra, short_slot(t->nShort, w));
    block_threshold(t, t->shortBlock[w], spectrum, t->chaosShort[w], c.shortCb, c.shortParam->thr,
                    t->preEchoShort, c.shortCb->quiet, true);
    band_line_energy(spectrum, ss.offsets, std::min(ss.numBands, 52),
                     float(c.shortCb->endLine) / float(ss.lines), t->lineEnergyShort[w]);
  }
}

void thr_chan_after_tns(ThrChan* t, const TnsInfo* tns, int blockType) {
  const PsyConf& c = *t->conf;
  // Block type 2 takes the nShort short windows; any other type takes the long block as one
  // window.
  const bool isShort = blockType == 2;
  const SfbParamSet& sfb = isShort ? *c.shortParam->sfb : *c.longParam->sfb;
  const CbParam* cb = isShort ? c.shortCb : c.longCb;
  const float scale = float(cb->endLine) / float(sfb.lines);
  const int windows = isShort ? t->nShort : 1;
  for (int w = 0; w < windows; ++w) {
    const ThrBlock& b = isShort ? t->shortBlock[w] : t->longBlock;
    // A band holds at least the energy of its own lines: spread by width
    // from a partition that straddles two bands, a tone's energy went half
    // to the band beside it, and its own band, short of its threshold, was
    // dropped (5113 Hz at 24 kHz sampling vanished).
    const float* lines = isShort ? t->lineEnergyShort[w] : t->lineEnergyLong;
    band_from_partitions(b.energy, cb, sfb.offsets, sfb.numBands, scale, t->bandEnergy[w]);
    // Band energies are raised to the bands' line energy, but only for the first 52 bands.
    for (int k = 0; k < sfb.numBands && k < 52; ++k) t->bandEnergy[w][k] = std::max(t->bandEnergy[w][k], lines[k]);
    band_from_partitions(b.threshold, cb, sfb.offsets, sfb.numBands, scale, t->bandThreshold[w]);
    // When TNS is active, it adjusts each window's band thresholds last.
    if (tns && tns->active) tns_apply_to_thresholds(tns, w, sfb.numBands, t->bandThreshold[w]);
  }
}
