/*
 * Builds the element layout of an AAC channel map for one to eight channels, appends coupling
 * elements to it, counts the channels a buffer must hold, and converts between sample rates and
 * their table indices. aac_channel_map_build must run first, because it clears the map and sets
 * the header that the coupling and counting functions read. Channels are numbered in element
 * order, and each element's tag counts the earlier elements of its kind.
 */
#include "mp4aenc/chanmap.h"

#include <cstring>

#include "aac_rates.h"

namespace {

const char kModule[] = "mp4AEnc/mp4AACCore/src/chanmap";

// The encoder codes the table's first twelve rates, 96 down to 8 kHz.
constexpr int kCodedRates = 12;
// The rate loops below index the table up to kCodedRates, so the table must hold at least that
// many entries.
static_assert(sizeof kAacSamplingRates / sizeof kAacSamplingRates[0] >= kCodedRates);

// Element kinds per channel count (index = count); configuration 7 is the
// 8-channel layout.
struct Layout {
  int configuration;
  int count;
  int kinds[5];
};
// Entries 0 and 7 have a count of 0, so a map for zero or seven channels is rejected.
const Layout kLayouts[9] = {
    {0, 0, {}},
    {1, 1, {kAacSingle}},
    {2, 1, {kAacPair}},
    {3, 2, {kAacSingle, kAacPair}},
    {4, 3, {kAacSingle, kAacPair, kAacSingle}},
    {5, 3, {kAacSingle, kAacPair, kAacPair}},
    {6, 4, {kAacSingle, kAacPair, kAacPair, kAacLfe}},
    {0, 0, {}},
    {7, 5, {kAacSingle, kAacPair, kAacPair, kAacPair, kAacLfe}},
};

AacToolSwitches default_switches(int ltp) { return {1, 0, 0, ltp ? 1 : 0}; }

}  // namespace

ErrorRecord* aac_channel_map_build(AacChannelMap* map, int channels, int ltp) {
  if (!map) return error_create(kModule, __LINE__, nullptr, "null pointer");
  if (channels < 1 || channels > 8 || kLayouts[channels].count == 0)
    return error_create(kModule, __LINE__, nullptr, "this number of channels is not supported");
  std::memset(map, 0, sizeof *map);
  const Layout& layout = kLayouts[channels];
  // Tags are counted per kind. For six channels the single gets tag 0, the pairs get tags 0 and 1,
  // and the LFE gets tag 0, on channels 0, 1-2, 3-4 and 5.
  int channel = 0, tags[4] = {};
  for (int e = 0; e < layout.count; ++e) {
    AacChannelElement& el = map->elements[e];
    el.kind = layout.kinds[e];
    el.tag = tags[el.kind]++;
    el.first = channel++;
    el.channels = 1;
    if (el.kind == kAacPair) {
      el.second = channel++;
      el.channels = 2;
      // Pairs start with M/S allowed.
      el.ms = 1;
    }
    el.left = el.right = default_switches(ltp);
    // An LFE element carries no TNS.
    if (el.kind == kAacLfe) el.left.tns = el.right.tns = 0;
  }
  map->header.elementCount = layout.count;
  map->header.configuration = layout.configuration;
  map->header.firstIsPair = layout.kinds[0] == kAacPair;
  map->header.channels = channels;
  // The header points into this map's own array, so a copied map's header still refers to the
  // original's elements.
  map->header.elements = map->elements;
  return nullptr;
}

ErrorRecord* aac_channel_map_add_coupling(AacChannelMap* map, int channel, const int* targets,
                                          int targetCount, const AacToolSwitches* switches) {
  if (!map || !targets) return error_create(kModule, __LINE__, nullptr, "null pointer");
  if (map->header.elementCount >= kAacMaxElements || targetCount < 1 || targetCount > 8)
    return error_create(kModule, __LINE__, nullptr, "too many elements");
  for (int i = 0; i < targetCount; ++i) {
    // Targets are element indices, not channel numbers, and must name an existing single or pair.
    if (targets[i] < 0 || targets[i] >= map->header.elementCount)
      return error_create(kModule, __LINE__, nullptr, "coupling target %d out of range", targets[i]);
    const int kind = map->elements[targets[i]].kind;
    if (kind != kAacSingle && kind != kAacPair)
      return error_create(kModule, __LINE__, nullptr, "coupling to wrong element type");
  }
  // The new element's tag is the count of coupling elements already present, so the first one gets
  // tag 0.
  int tag = 0;
  for (int e = 0; e < map->header.elementCount; ++e)
    if (map->elements[e].kind == kAacCoupling) ++tag;
  AacChannelElement& el = map->elements[map->header.elementCount];
  std::memset(&el, 0, sizeof el);
  el.kind = kAacCoupling;
  el.tag = tag;
  el.first = channel;
  el.channels = 1;
  el.coupling.targetCount = targetCount;
  for (int i = 0; i < targetCount; ++i) el.coupling.target[i] = targets[i];
  el.left = el.right = switches ? *switches : default_switches(0);
  // When no switches are given, each single target's left switches become the coupling element's
  // defaults, with LTP off.
  if (!switches)
    for (int i = 0; i < targetCount; ++i) {
      AacChannelElement& target = map->elements[targets[i]];
      if (target.kind == kAacSingle) target.left = el.left;
    }
  ++map->header.elementCount;
  return nullptr;
}

// The LFE channel is not counted, and a coupling channel counts only when independent: the
// six-channel map gives 5. A null map gives 0.
int aac_channel_map_buffer_channels(const AacChannelMap* map) {
  int n = 0;
  for (int e = 0; map && e < map->header.elementCount; ++e) {
    const AacChannelElement& el = map->elements[e];
    if (el.kind == kAacSingle || el.kind == kAacPair) n += el.channels;
    if (el.kind == kAacCoupling && el.coupling.independent) ++n;
  }
  return n;
}

// Returns -1 for any rate outside the coded twelve.
int aac_sampling_index(long sampleRate) {
  for (int i = 0; i < kCodedRates; ++i)
    if (long(kAacSamplingRates[i]) == sampleRate) return i;
  return -1;
}

// Any index outside the coded range yields 0.
long aac_sampling_rate(int index) { return index >= 0 && index < kCodedRates ? long(kAacSamplingRates[index]) : 0; }
