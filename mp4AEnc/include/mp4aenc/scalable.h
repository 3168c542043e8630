// The scalable coder (audio object type 6): an optional core layer and up to
// nine AAC layers, each with its own AAC core, and the internal decoder's
// output file. Opening checks the layers and the core; the layered frame
// syntax is not built, so a frame answers an ErrorRecord.
#pragma once

#include "mp4aenc/aaccore.h"
#include "mp4aenc/error.h"
#include "mp4aenc/layerfilt.h"

constexpr int kScalableMaxLayers = 9;

struct ScalableSetup {
  long sampleRate;
  const long* bitrates;  // cumulative, per layer
  int frameLength;
  int layerCount;
  int firstAacLayer;  // layers below it belong to the core
  const int* channels;
  const char* coreName;
  const int* offsets;
  const int* strides;
};

// The scalable coder's own settings, read at open (their help texts in
// scalable.cpp). A value outside its range refuses the open, naming it.
// The layered frames that would use them are not written.
struct ScalableSettings {
  int intDec;                               // 1..10: layer the internal decoder follows (top layer)
  int key;                                  // 0..20000000: scrambler key
  int permRange;                            // 0..10
  int lineLimit;                            // 0..64
  float coreBandwidth[kScalableMaxLayers];  // "corebw": per layer, 0..10000 Hz
  long loopBitrate[kScalableMaxLayers];     // "loop-br": per layer, 0..340000 (0: the layer's share)
  int swCtLow;                              // block switching follows the lowest layer
  int tnsE, tnsLay, tnsEbr;                 // TNS in extension layers: on, layer (0..10), bitrate
  int coreEncDelay, coreCoderDelay;         // samples: -100..1920, 0..16383
  int tnsBevCor;
  int msDebug;                              // "msDeb" 0..4: 3 M/S only below the lower layer's bandwidth, 4 none
  int starv;                                // "starv"
  int starvMid;                             // 0..100000
  int noBitres;                             // "use-no-bitres"
};

struct ScalableCoder {
  ScalableSettings settings;
  int layerCount;
  int firstAacLayer;
  int frameLength;
  AacChannelMap* maps[kScalableMaxLayers];
  AacCore* layers[kScalableMaxLayers];  // null below firstAacLayer
  FftBuffer* filterFft;                 // the layer filter's buffers
  OutBuffer* filterOut;
};

ErrorRecord* scalable_open(ScalableCoder** out, const ScalableSetup* setup);
// Parameter access: writes each key's value through the layers' state
// access tables (see scalable.cpp for the key classes). `writes`, when
// given, counts the entries written.
ErrorRecord* scalable_param_ctl(ScalableCoder* coder, int count, const int* keys, int* const* values,
                                int* writes = nullptr);
// Layered frames are not written: always "WriteBitstreamScal() failed".
ErrorRecord* scalable_encode_frame(ScalableCoder* coder, const float* samples);
void scalable_free(ScalableCoder* coder);

// The AMR core of the core selector: not supplied; its create and its
// encode entry (samples, count, the core layer's bit buffer) both answer
// "No AMR Core available".
ErrorRecord* amr_core_create(void);
ErrorRecord* amr_core_encode(const float* samples, int count, BitBuffer* out);

// The internal decoder's output file: written only when "decOf" names one;
// "decFf" "WAV" or "RIFF" makes it a WAVE file, else raw 16-bit PCM.
struct TfdecFile;
ErrorRecord* tfdec_file_open(TfdecFile** out, int channels, long sampleRate);
// Interleaved samples on the 16-bit scale.
ErrorRecord* tfdec_file_write(TfdecFile* file, const float* samples, int count);
void tfdec_file_close(TfdecFile* file);
