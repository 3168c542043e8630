/*
 * Provides the encoder's entry points, which choose between an AAC core and a scalable coder by
 * object type and keep the choice in the handle. mp4aenc_open checks the layer bitrates and
 * channels, chooses the frame length from the core name, and on the AAC path builds a channel map
 * when none is given, fills the stream header and creates the core; it also fills LayerInfo
 * entries for the caller. mp4aenc_encode_frame then hands out the core's bit buffer for each
 * frame. mp4aenc_param_ctl switches coding tools and rebuilds the parts that depend on them, and
 * mp4aenc_close frees the coder and the map.
 */
#include "mp4aenc/mp4aenc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mp4aenc/psy_conf.h"
#include "mp4aenc/scalable.h"
#include "mp4aenc/state_table.h"
#include "mp4aenc/toolmain.h"

namespace {

const char kModule[] = "mp4AEnc/mp4All/mp4aenc_api";

// Types 2 and 4 take the AAC core path; type 6 is handled separately as the scalable coder.
bool is_aac(int objectType) { return objectType == 2 || objectType == 4; }

// Object type 6: the scalable coder with its layers; each AAC layer's
// LayerInfo carries its share of the bitrate.
ErrorRecord* open_scalable(Mp4AEncHandle* h, long sampleRate, const long* bitrates, int frameLength, int layerCount,
                           int firstAacLayer, const int* channels, const char* coreName, const int* offsets,
                           const int* strides, LayerInfo* layerInfo) {
  const ScalableSetup setup = {sampleRate, bitrates, frameLength, layerCount, firstAacLayer,
                               channels,   coreName, offsets,     strides};
  ScalableCoder* coder = nullptr;
  ErrorRecord* err = scalable_open(&coder, &setup);
  if (err) return error_add_trace(kModule, __LINE__, "mp4aenc_open", err);
  h->coder = coder;
  for (int l = firstAacLayer; l < layerCount; ++l) {
    LayerInfo& info = layerInfo[l];
    info.sampleRate = int32_t(sampleRate);
    // Layer bitrates are cumulative, so each layer above the first AAC one gets the rise over the
    // layer below it: with 24000 and then 64000, the second layer carries 40000.
    info.bitrate = int32_t(l > firstAacLayer ? bitrates[l] - bitrates[l - 1] : bitrates[l]);
    info.frameLength = frameLength;
    // The product is formed in long long to keep it from overflowing 32 bits. For example, 40000
    // bit/s with 1024 samples at 48000 Hz gives 853 after truncation.
    info.bitsPerFrame = int32_t((long long)info.bitrate * frameLength / sampleRate);
    info.objectType = 6;
    info.header = nullptr;  // no stream header is written for layered frames
  }
  return nullptr;
}

// Sets one switch of a tool on every element it applies to.
void set_switch(AacChannelMap* map, int tool, int on) {
  // Mid/side and intensity are pair switches and apply only to pair elements. The other tools
  // apply to single, pair and coupling elements and are set on both the left and the right
  // switches.
  for (int e = 0; e < map->header.elementCount; ++e) {
    AacChannelElement& el = map->elements[e];
    const bool channelTool = el.kind == kAacSingle || el.kind == kAacPair || el.kind == kAacCoupling;
    if (tool == kToolMidSide || tool == kToolIntensity) {
      if (el.kind != kAacPair) continue;
      (tool == kToolMidSide ? el.ms : el.intensity) = on;
      continue;
    }
    if (!channelTool) continue;
    for (AacToolSwitches* sw : {&el.left, &el.right}) {
      switch (tool) {
        case kToolTns: sw->tns = on; break;
        case kToolPns: sw->pns = on; break;
        case kToolPrediction: sw->prediction = on; break;
        case kToolLtp: sw->ltp = on; break;
        default: break;
      }
    }
  }
}

}  // namespace

// *handle is set as soon as allocation succeeds, and layerInfo headers are cleared, before any
// argument is checked.
ErrorRecord* mp4aenc_open(Mp4AEncHandle** handle, int objectType, long sampleRate, long* bitrates,
                          int* frameLength, int /*reserved*/, AacChannelMap** map, int layerCount,
                          int firstAacLayer, const int* channels, int /*reserved2*/, const char* coreName,
                          const int* offsets, const int* strides, LayerInfo* layerInfo) {
  if (!handle) return error_create(kModule, __LINE__, nullptr, "null pointer");
  *handle = static_cast<Mp4AEncHandle*>(std::calloc(1, sizeof(Mp4AEncHandle)));
  if (!*handle) return error_create(kModule, __LINE__, nullptr, "out of memory");
  Mp4AEncHandle* h = *handle;
  h->objectType = objectType;
  h->layers = layerCount;
  h->layerIndex = 0;
  if (layerInfo)
    for (int l = 0; l < kMp4Layers; ++l) layerInfo[l].header = nullptr;
  if (!is_aac(objectType) && objectType != 6)
    return error_create(kModule, __LINE__, nullptr, "audio object type not supported!");
  if (!bitrates || !frameLength || !map || !channels || !offsets || !strides || !layerInfo)
    return error_create(kModule, __LINE__, nullptr, "null pointer");
  const char* name = coreName ? coreName : "";
  *frameLength = (std::strstr(name, "CELP") || std::strstr(name, "AMR")) ? 960 : 1024;

  // On the AAC path, a NO_CORE name with a zero first rate defaults that rate to 128000. On the
  // scalable path, NO_CORE zeroes the layers below firstAacLayer, and a zero first rate then
  // becomes 24000.
  const bool noCore = std::strstr(name, "NO_CORE") != nullptr;
  if (is_aac(objectType)) {
    if (noCore && bitrates[0] == 0) bitrates[0] = 128000;
  } else {
    if (noCore) {
      for (int l = 0; l < firstAacLayer && l < layerCount; ++l) bitrates[l] = 0;
    }
    if (bitrates[0] == 0) bitrates[0] = 24000;
  }
  // A scalable stream adds to each layer; a layer below the one before it
  // cannot be coded. Refused here rather than ending the process.
  for (int l = 1; l < layerCount && l < kMp4Layers; ++l)
    if (bitrates[l] < bitrates[l - 1] || channels[l] < channels[l - 1])
      return error_create(kModule, __LINE__, nullptr,
                          "layer %d has a lower bitrate or fewer channels than layer %d", l, l - 1);
  if (objectType == 6)
    return open_scalable(h, sampleRate, bitrates, *frameLength, layerCount, firstAacLayer, channels, name, offsets,
                         strides, layerInfo);

  // A map is built only when the caller passes none. The map is stored through *map; mp4aenc_close
  // frees it on the AAC path.
  if (!*map) {
    auto* built = static_cast<AacChannelMap*>(std::calloc(1, sizeof(AacChannelMap)));
    if (!built) return error_create(kModule, __LINE__, nullptr, "out of memory");
    // The last argument is true only for object type 4.
    ErrorRecord* err = aac_channel_map_build(built, channels[0], objectType == 4);
    if (err) {
      std::free(built);
      return error_add_trace(kModule, __LINE__, "mp4aenc_open", err);
    }
    *map = built;
  }
  ErrorRecord* err = mp4_audio_header_fill(&h->header, objectType, sampleRate, channels[0], *frameLength);
  if (err) return error_add_trace(kModule, __LINE__, "mp4aenc_open", err);

  const AacCoreSetup setup = {*map, bitrates[0], sampleRate, *frameLength, objectType, offsets, strides};
  AacCore* core = nullptr;
  err = aac_core_create(&core, &setup);
  if (err) return error_add_trace(kModule, __LINE__, "mp4aenc_open", err);
  h->coder = core;
  // The AAC path never reads it; it is there for the scalable coder's access.
  err = state_table_build(&core->state, core);
  if (err) return error_add_trace(kModule, __LINE__, "mp4aenc_open", err);

  LayerInfo& info = layerInfo[0];
  info.sampleRate = int32_t(sampleRate);
  info.bitrate = int32_t(bitrates[0]);
  info.frameLength = *frameLength;
  // For example, 128000 bit/s with 1024 samples at 44100 Hz gives 2972 bits per frame.
  info.bitsPerFrame = int32_t((long long)bitrates[0] * *frameLength / sampleRate);
  info.objectType = objectType;
  // Points into the handle, so the header lives as long as the handle.
  info.header = &h->header;
  return nullptr;
}

// On the scalable path every out entry is cleared and no buffer is handed out. On the AAC path
// out[0] is the core's buffer, set before encoding, so it is there even when encoding fails.
ErrorRecord* mp4aenc_encode_frame(Mp4AEncHandle* h, const float* samples, BitBuffer* out[kMp4Layers],
                                  long* sideValue, int /*reserved*/, int flag) {
  if (!h || !samples || !out) return error_create(kModule, __LINE__, nullptr, "null pointer");
  if (h->objectType == 6 && h->coder) {
    for (int l = 0; l < kMp4Layers; ++l) out[l] = nullptr;
    return error_add_trace(kModule, __LINE__, "mp4aenc_encode_frame",
                           scalable_encode_frame(static_cast<ScalableCoder*>(h->coder), samples));
  }
  if (!is_aac(h->objectType) || !h->coder)
    return error_create(kModule, __LINE__, nullptr, "encoder not open");
  auto* core = static_cast<AacCore*>(h->coder);
  for (int l = 0; l < kMp4Layers; ++l) out[l] = nullptr;
  out[0] = aac_core_buffer(core);
  ErrorRecord* err = aac_core_encode(core, samples, flag);
  if (sideValue) *sideValue = core->stages->bitmux_side_value(core->bitmux);
  return err ? error_add_trace(kModule, __LINE__, "mp4aenc_encode_frame", err) : nullptr;
}

// Stores the writer pointer in an AAC core and ignores every other case; the call always returns
// null.
ErrorRecord* mp4aenc_set_option(Mp4AEncHandle* h, const Mp4BitstreamWriter* writer) {
  if (h && is_aac(h->objectType) && h->coder) static_cast<AacCore*>(h->coder)->writer = writer;
  return nullptr;
}

long mp4aenc_least_bitrate(const Mp4AEncHandle* h) {
  return h && is_aac(h->objectType) && h->coder ? aac_core_least_bitrate(static_cast<const AacCore*>(h->coder)) : 0;
}

// Builds a temporary map for the channel count, without the type-4 flag, and asks for the buffer
// bitrate at 1024-sample frames. Returns 0 when the map cannot be built.
long mp4aenc_buffer_bitrate(long sampleRate, int channels) {
  AacChannelMap map;
  ErrorRecord* err = aac_channel_map_build(&map, channels, 0);
  if (err) return error_free(err), 0;
  return aac_buffer_bitrate(aac_channel_map_buffer_channels(&map), sampleRate, 1024);
}

// Scales the model's per-channel bitrate spans up to the whole channel count, caps each at the
// buffer bitrate, and drops spans left empty.
int mp4aenc_bitrate_spans(long sampleRate, int channels, long* from, long* to, int max) {
  if (channels < 1 || channels > kAacMaxChannels || max <= 0) return 0;
  const long top = mp4aenc_buffer_bitrate(sampleRate, channels);
  // One configuration serves every channel: a pair's rows where there is a pair.
  int n = psy_bitrate_spans(float(sampleRate), channels == 1 ? kModeSingle : kModePair, from, to, max);
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    // The upper end gains channels - 1 so that every total whose per-channel share falls in the
    // span stays in it: for 2 channels, 32000..47999 becomes 64000..95999.
    from[i] *= channels, to[i] = std::min(to[i] * channels + channels - 1, top);
    if (from[i] <= to[i]) from[kept] = from[i], to[kept++] = to[i];
  }
  return kept;
}

// The low byte of each key names the tool; a value pointer to 1 turns the tool on, and anything
// else, including null, turns it off. The map is edited in place after a copy is saved, so a
// failed rebuild restores it. A replacement model or tool control takes the place of the old one
// only after it has been created.
ErrorRecord* mp4aenc_param_ctl(Mp4AEncHandle* h, int count, const int* keys, int* const* values, int /*reserved*/) {
  if (!h || count < 0 || (count > 0 && (!keys || !values)))
    return error_create(kModule, __LINE__, nullptr, "null pointer");
  if (h->objectType == 6 && h->coder) {
    ErrorRecord* err = scalable_param_ctl(static_cast<ScalableCoder*>(h->coder), count, keys, values);
    return err ? error_add_trace(kModule, __LINE__, "mp4aenc_param_ctl", err) : nullptr;
  }
  if (!is_aac(h->objectType) || !h->coder) return error_create(kModule, __LINE__, nullptr, "encoder not open");
  auto* core = static_cast<AacCore*>(h->coder);
  auto* map = const_cast<AacChannelMap*>(core->map);
  const AacChannelMap before = *map;
  bool tns = false, tools = false;
  for (int i = 0; i < count; ++i) {
    const int tool = keys[i] & 0xFF;
    if (tool > kToolIntensity) return error_create(kModule, __LINE__, nullptr, "unknown tool key 0x%x", keys[i]);
    set_switch(map, tool, values[i] && *values[i] == 1);
    (tool == kToolTns ? tns : tools) = true;
  }
  // Re-points the header at the map's own element array after the edits; each restore below does
  // the same.
  map->header.elements = map->elements;
  // The model sets up noise shaping per channel: rebuilt with the new map.
  if (tns) {
    void* psy = nullptr;
    ErrorRecord* err = core->stages->psy_create(&psy, core);
    if (err) {
      *map = before;
      map->header.elements = map->elements;
      return error_add_trace(kModule, __LINE__, "mp4aenc_param_ctl", err);
    }
    core->stages->psy_free(core->psy);
    core->psy = psy;
  }
  if (tools) {
    AacToolControl* control = nullptr;
    ErrorRecord* err = tool_control_create(&control, core);
    if (err) {
      *map = before;
      map->header.elements = map->elements;
      return error_add_trace(kModule, __LINE__, "mp4aenc_param_ctl", err);
    }
    tool_control_free(core->tools);
    core->tools = control;
  }
  // The core keeps its own copy of the map header, which is refreshed here.
  core->mapHeader = map->header;
  return nullptr;
}

// The map is freed only on the AAC path; the scalable path frees its coder alone.
ErrorRecord* mp4aenc_close(Mp4AEncHandle* h, AacChannelMap* map, int /*reserved*/) {
  if (!h) return nullptr;
  if (is_aac(h->objectType)) {
    aac_core_free(static_cast<AacCore*>(h->coder));
    std::free(map);
  } else if (h->objectType == 6) {
    scalable_free(static_cast<ScalableCoder*>(h->coder));
  }
  std::free(h);
  return nullptr;
}
