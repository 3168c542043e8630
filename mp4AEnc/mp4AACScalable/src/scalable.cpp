/*
 * Opens, configures and frees a layered AAC coder. scalable_open checks the layer layout, resolves
 * the core layer by name and reads the layered settings. For each AAC layer it then builds a
 * channel map, an AAC core with that layer's share of the bitrate, and a state table, followed by
 * the shared FFT and output buffers. Any failure frees everything through scalable_free.
 * scalable_param_ctl turns encoded keys into state-table writes on every AAC layer; layers below
 * firstAacLayer have no map or core. scalable_encode_frame always fails.
 */
#include "mp4aenc/scalable.h"

#include <cstdlib>
#include <cstring>

#include "mp4aenc/chanmap.h"
#include "mp4aenc/param.h"
#include "mp4aenc/state_table.h"

namespace {

const char kModule[] = "mp4AEnc/mp4AACScalable/src/scalable";

// The core layer named by `name`; none for "NO_CORE". No core coder is
// supplied in this system, so every real core answers its message.
ErrorRecord* select_core(const char* name, const ScalableSetup* s) {
  // Names are matched as substrings, in the order tested below.
  if (std::strstr(name, "NO_CORE")) {
    // With no core, a layer 0 below the first AAC layer must have bitrate 0.
    if (s->firstAacLayer > 0 && s->bitrates[0] != 0)
      return error_create(kModule, __LINE__, nullptr, "no core but corebitrate not zero ");
    return nullptr;
  }
  if (std::strstr(name, "CELP")) return error_add_trace(kModule, __LINE__, "core", celp_core_create());
  if (std::strstr(name, "TVQ") || std::strstr(name, "TwinVQ"))
    return error_add_trace(kModule, __LINE__, "core", tvq_core_create());
  if (std::strstr(name, "AMR")) return error_add_trace(kModule, __LINE__, "core", amr_core_create());
  if (std::strstr(name, "HVXC")) return error_create(kModule, __LINE__, nullptr, "this core is not supported: %s", name);
  return error_create(kModule, __LINE__, nullptr, "Unknown core codec");
}

// The scalable settings; the first out of its range is named.
ErrorRecord* read_settings(ScalableSettings* st, const ScalableSetup* s) {
  const int layers = s->layerCount;
  *st = ScalableSettings{};
  // The internal decoder layer defaults to the layer count.
  st->intDec = layers;
  // TNS of the stereo extension: half the first stereo layer's bitrate.
  for (int l = 0; l < layers && !st->tnsEbr; ++l)
    if (s->channels[l] == 2) st->tnsEbr = int(s->bitrates[l] / 2);
  const char* failed = nullptr;
  // Only the first out-of-range parameter is named. The rest are still read.
  auto check = [&](int status, const char* name) {
    if (status == PARAM_RANGE && !failed) failed = name;
  };
  check(param_get_int("intDec", 1, 10, "layer Nr for internel decoder", nullptr, &st->intDec), "intDec");
  int loopBitrate[kScalableMaxLayers] = {};
  // A loop bitrate out of range fails at once, unlike the checked parameters.
  if (param_get_int_vector("loop-br", layers, 0, 340000, "loop bitrate for each layer", nullptr, loopBitrate) ==
      PARAM_RANGE)
    return error_create(kModule, __LINE__, nullptr, "wrong bitrate at \"-loop-br\" ");
  for (int l = 0; l < layers; ++l) st->loopBitrate[l] = loopBitrate[l];
  check(param_get_int("key", 0, 20000000, "scrambler key", nullptr, &st->key), "key");
  check(param_get_int("permRange", 0, 10, "permutation range", nullptr, &st->permRange), "permRange");
  check(param_get_int("lineLimit", 0, 64, "line limit", nullptr, &st->lineLimit), "lineLimit");
  check(param_get_float_vector("corebw", layers, 0.0f, 10000.0f, "core layer bandwidth", nullptr, st->coreBandwidth),
        "corebw");
  param_get_flag("swCtLow", "use block switch from lowest layer", nullptr, &st->swCtLow);
  param_get_flag("tnsE", "use TNS in extension layer", nullptr, &st->tnsE);
  check(param_get_int("tnsLay", 0, 10, "layer for tns param selection", nullptr, &st->tnsLay), "tnsLay");
  check(param_get_int("tnsEbr", 0, 320000, "TNS stereo extension layer bitrate; def: (bitrate of 1st stereo layer)/2",
                      nullptr, &st->tnsEbr),
        "tnsEbr");
  check(param_get_int("coreEncDelay", -100, 1920, "Core coder delay", nullptr, &st->coreEncDelay), "coreEncDelay");
  check(param_get_int("coreCoderDelay", 0, 16383, "Core Coder Delay", nullptr, &st->coreCoderDelay),
        "coreCoderDelay");
  param_get_flag("tnsBevCor", "calc tns bev def : calc after", nullptr, &st->tnsBevCor);
  check(param_get_int("msDeb", 0, 4,
                      "ms debug mode: 0: no debug 1: all sfb ms on 2: half of sfb ms on "
                      "3: ms only up to low layer bandwidth; 4: all ms off",
                      nullptr, &st->msDebug),
        "msDeb");
  param_get_flag("starv", "starve bands far below their threshold", nullptr, &st->starv);
  check(param_get_int("starvMid", 0, 100000, "starve if energy+30dB<thres", nullptr, &st->starvMid), "starvMid");
  param_get_flag("use-no-bitres", "disables the bitreservoir", nullptr, &st->noBitres);
  return failed ? error_create(kModule, __LINE__, nullptr, "At parameter %s: Range Check failed", failed) : nullptr;
}

}  // namespace

ErrorRecord* scalable_open(ScalableCoder** out, const ScalableSetup* s) {
  *out = nullptr;
  if (s->layerCount > kScalableMaxLayers)
    return error_create(kModule, __LINE__, nullptr, "number of AAC layers too large");
  if (s->layerCount < 1 || s->firstAacLayer < 0 || s->firstAacLayer >= s->layerCount)
    return error_create(kModule, __LINE__, nullptr, "invalid layer settings");
  // A missing name is matched as an empty one, which gives "Unknown core codec".
  ErrorRecord* err = select_core(s->coreName ? s->coreName : "", s);
  if (err) return error_add_trace(kModule, __LINE__, "scalable_open", err);
  ScalableSettings settings;
  if ((err = read_settings(&settings, s))) return error_add_trace(kModule, __LINE__, "scalable_open", err);
  auto* c = static_cast<ScalableCoder*>(std::calloc(1, sizeof(ScalableCoder)));
  if (!c) return error_create(kModule, __LINE__, nullptr, "out of memory");
  c->settings = settings;
  c->layerCount = s->layerCount;
  c->firstAacLayer = s->firstAacLayer;
  c->frameLength = s->frameLength;
  // Each AAC layer codes its share of the total bitrate with its own core.
  for (int l = s->firstAacLayer; l < s->layerCount && !err; ++l) {
    c->maps[l] = static_cast<AacChannelMap*>(std::calloc(1, sizeof(AacChannelMap)));
    if (!c->maps[l]) {
      err = error_create(kModule, __LINE__, nullptr, "out of memory");
      break;
    }
    err = aac_channel_map_build(c->maps[l], s->channels[l], 0);
    if (err) break;
    // Layer bitrates are cumulative, so each AAC layer after the first codes the difference. For
    // example, layers at 24000 and 64000 give the second layer 40000; the first AAC layer codes
    // its full figure.
    const long share = l > s->firstAacLayer ? s->bitrates[l] - s->bitrates[l - 1] : s->bitrates[l];
    // M/S up to the lower layer's bandwidth ("msDeb" 3): the core layer's
    // ("corebw") or the AAC layer's below.
    float below = c->settings.coreBandwidth[l];
    // Without a "corebw" value, the previous AAC layer's lowpass is used. The first AAC layer has
    // no previous layer, so it keeps its value even when that is 0 or negative.
    if (below <= 0.0f && l > s->firstAacLayer) below = c->layers[l - 1]->lowpass;
    const AacCoreSetup setup = {c->maps[l], share,     s->sampleRate, s->frameLength, 2, s->offsets, s->strides,
                                &c->settings.loopBitrate[l], &c->settings.msDebug, below};
    err = aac_core_create(&c->layers[l], &setup);
    if (!err) err = state_table_build(&c->layers[l]->state, c->layers[l]);
  }
  if (!err) {
    // FFT buffer for at most 1024 lines and at most kFftBufferMaxChannels channels, taken from the
    // top layer. The output buffer holds two frames.
    const int top = s->channels[s->layerCount - 1];
    err = fft_buffer_create(&c->filterFft, s->frameLength <= 1024 ? s->frameLength : 1024,
                            top < kFftBufferMaxChannels ? top : kFftBufferMaxChannels);
  }
  if (!err) err = out_buffer_create(&c->filterOut, 2 * s->frameLength);
  if (err) {
    // Frees whatever was built. Slots never reached are still null from calloc.
    scalable_free(c);
    return error_add_trace(kModule, __LINE__, "scalable_open", err);
  }
  *out = c;
  return nullptr;
}

ErrorRecord* scalable_encode_frame(ScalableCoder*, const float*) {
  // The layered frame syntax is left open and nothing here reads type 6:
  // refused plainly rather than writing frames no decoder could check.
  ErrorRecord* err = error_create(kModule, __LINE__, nullptr, "WriteBitstreamScal() failed");
  return error_add_trace(kModule, __LINE__, "layered frame writing is not built", err);
}

namespace {

// Writes one value into entry `index` of `group` of layer l's table.
ErrorRecord* write_entry(ScalableCoder* c, int l, int group, int index, int value, int* writes) {
  StateTable* t = c->layers[l]->state;
  // A negative operation means the layer's table has no such entry.
  const int op = state_table_operation(t, group, index);
  if (op < 0)
    return error_create(kModule, __LINE__, nullptr, "layer %d has no state entry %d in group 0x%x", l, index, group);
  ErrorRecord* err = state_table_write(t, state_id(op, group, index), &value, 1);
  if (err) return error_add_trace(kModule, __LINE__, "write_entry", err);
  // Counts only successful writes.
  ++*writes;
  return nullptr;
}

// One key on layer l. Classes: 0x10000 an entry of every element, 0x20000
// an entry of every channel of every element (once for a single element,
// twice for a pair), 0x30000 a shared entry; the low byte names the entry.
// 0x300000 switches a tool of the layer in bits 8-15 (low byte: the tool,
// as the AAC keys number them).
ErrorRecord* key_on_layer(ScalableCoder* c, int l, int key, int value, int* writes) {
  const AacChannelMap* m = c->maps[l];
  const int index = key & 0xFF;
  ErrorRecord* err = nullptr;
  // Keeps bits 16 to 27 as the class. For example, 0x300104 gives class 0x300000, with layer 1 and
  // tool 4.
  switch (key & 0x0FFF0000) {
    case 0x10000:
      for (int e = 0; e < m->header.elementCount && !err; ++e)
        err = write_entry(c, l, kStateGroupElement + e, index, value, writes);
      return err;
    case 0x20000:
      for (int e = 0; e < m->header.elementCount && !err; ++e) {
        const AacChannelElement& el = m->elements[e];
        // Channel groups here are the elements' channel numbers: the first channel, and for a pair
        // also the second.
        err = write_entry(c, l, kStateGroupTools + el.first, index, value, writes);
        if (!err && el.kind == kAacPair) err = write_entry(c, l, kStateGroupTools + el.second, index, value, writes);
      }
      return err;
    case 0x30000: return write_entry(c, l, kStateGroupShared, index, value, writes);
    case 0x300000: {
      // Tool keys for other layers are skipped without error, so the caller's loop over every
      // layer writes only on the named one.
      if (((key >> 8) & 0xFF) != l) return nullptr;
      static const int kChannelEntry[4] = {kStateTns, kStatePns, kStatePrediction, kStateLtp};
      // Only a value of exactly 1 switches the tool on; any other value writes 0.
      const int on = value == 1;
      if (index < 4) {
        // Tool indices 0 to 3 write their entry on channel groups 0 to channels - 1.
        for (int ch = 0; ch < m->header.channels && !err; ++ch)
          err = write_entry(c, l, kStateGroupTools + ch, kChannelEntry[index], on, writes);
      } else if (index < 6) {
        // Indices 4 and 5 write element entries 3 and 4, on pair elements only.
        for (int e = 0; e < m->header.elementCount && !err; ++e)
          if (m->elements[e].kind == kAacPair)
            err = write_entry(c, l, kStateGroupElement + e, index == 4 ? 3 : 4, on, writes);
      } else {
        err = error_create(kModule, __LINE__, nullptr, "unknown tool key 0x%x", key);
      }
      return err;
    }
    default: return error_create(kModule, __LINE__, nullptr, "unknown parameter key 0x%x", key);
  }
}

}  // namespace

ErrorRecord* scalable_param_ctl(ScalableCoder* c, int count, const int* keys, int* const* values, int* writes) {
  int done = 0;
  // The count reads 0 on any failure, since the writes are reported only at the end.
  if (writes) *writes = 0;
  if (!c || count < 0 || (count > 0 && (!keys || !values)))
    return error_create(kModule, __LINE__, nullptr, "null pointer");
  for (int i = 0; i < count; ++i) {
    if ((keys[i] & 0x0FFF0000) == 0x300000) {
      const int layer = (keys[i] >> 8) & 0xFF;
      // Checked before this key is applied, but keys earlier in the list have already been
      // written.
      if (layer < c->firstAacLayer || layer >= c->layerCount)
        return error_create(kModule, __LINE__, nullptr, "no AAC layer %d", layer);
    }
    for (int l = c->firstAacLayer; l < c->layerCount; ++l) {
      // Every key goes to every AAC layer; a null value pointer writes 0.
      ErrorRecord* err = key_on_layer(c, l, keys[i], values[i] ? *values[i] : 0, &done);
      if (err) return error_add_trace(kModule, __LINE__, "scalable_param_ctl", err);
    }
  }
  if (writes) *writes = done;
  return nullptr;
}

void scalable_free(ScalableCoder* c) {
  if (!c) return;
  // Walks every layer slot. Slots below the first AAC layer, or never built, are still null from
  // calloc.
  for (int l = 0; l < kScalableMaxLayers; ++l) {
    aac_core_free(c->layers[l]);
    std::free(c->maps[l]);
  }
  fft_buffer_free(c->filterFft);
  out_buffer_free(c->filterOut);
  std::free(c);
}
