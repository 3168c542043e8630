// The channel element map: which channels form which syntax element, with
// each element's coding-tool switches, and the sampling frequency index.
#pragma once

#include "mp4aenc/error.h"

enum AacElementKind { kAacSingle = 0, kAacPair = 1, kAacCoupling = 2, kAacLfe = 3 };

constexpr int kAacMaxChannels = 9;
constexpr int kAacMaxElements = 9;

// In this order: temporal noise shaping, prediction, noise substitution,
// long-term prediction.
struct AacToolSwitches {
  int tns, prediction, pns, ltp;
};

// What a coupling element couples to and with which gains: the first gain
// list is unity; every later one (a pair target brings two) carries a
// common gain in steps of 2^(2^gainScale / 8), negative steps louder.
struct AacCouplingSetup {
  int independent;  // applied after the inverse transform (else in the spectra)
  int domain;       // dependent coupling: 0 before TNS, 1 after
  int gainSign, gainScale;
  int targetCount;
  int target[8];  // element indices
  int gain[16];   // per gain list
};

struct AacChannelElement {
  int kind;
  int tag;
  int first, second;  // channel indices; second only for pairs
  int channels;
  int ms, intensity;  // pairs only
  AacToolSwitches left, right;  // single-channel elements use left
  AacCouplingSetup coupling;    // coupling elements only
};

struct AacChannelMapHeader {
  int elementCount;
  int configuration;  // channel configuration number
  int firstIsPair;
  int channels;       // the count the map was built from
  AacChannelElement* elements;
};

struct AacChannelMap {
  AacChannelMapHeader header;
  AacChannelElement elements[kAacMaxElements];
};

// Builds the map for 1-6 or 8 channels with the default switches (temporal
// noise shaping and mid/side on, the rest off; long-term prediction on when
// ltp is set). "this number of channels is not supported" otherwise.
ErrorRecord* aac_channel_map_build(AacChannelMap* map, int channels, int ltp);

// Adds a coupling element that couples to the elements listed (indices into
// the map); only single and pair elements can be targets. Without switches
// of its own (null), every single-channel target takes over the coupling
// element's switches.
ErrorRecord* aac_channel_map_add_coupling(AacChannelMap* map, int channel, const int* targets,
                                          int targetCount, const AacToolSwitches* switches);

// The channels a decoder's input buffer counts for the map, 6144 bits each:
// a single channel element once, a pair twice, an independently switched
// coupling element once, an LFE or a dependent coupling element not at all.
int aac_channel_map_buffer_channels(const AacChannelMap* map);

// Position of the rate in the standard's table of sampling rates, of its
// first twelve (96 to 8 kHz, the rates coded); -1 for any other rate.
int aac_sampling_index(long sampleRate);
long aac_sampling_rate(int index);  // 0 outside 0..11
