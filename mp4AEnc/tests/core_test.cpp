// The encoder interface, the core's frame order and bit budget, and the
// coding-tool control, over the silent double of the inner encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mp4aenc/mp4aenc.h"
#include "mp4aenc/toolmain.h"
#include "silent_stages.h"

namespace {

// Turns an error record into its message, or "(none)" when there is none, and frees the record, so
// each test can check a call's outcome with one string comparison.
std::string Message(ErrorRecord* e) {
  std::string s = e ? e->message : "(none)";
  error_free(e);
  return s;
}

// One open encoder with its map, layer table and writer-free options.
struct Encoder {
  // Filled by mp4aenc_open, including when opening fails, and handed to mp4aenc_close by the
  // destructor.
  Mp4AEncHandle* handle = nullptr;
  AacChannelMap* map = nullptr;
  // One entry per layer; only entry 0 gets a header in a one-layer open, and the rest stay zeroed.
  LayerInfo info[kMp4Layers] = {};
  // Passed by address: open sets it to the core's frame length, 1024 without a core and 960 with
  // the AMR_CORE or CELP cores in the edge list.
  int frameLength = 1024;
  // Per-layer bitrate, also in and out: a 0 in entry 0 comes back as the default, 128000 for 44.1
  // kHz stereo LC.
  long bitrates[kMp4Layers] = {};
  int channels[kMp4Layers] = {};
  // Where each channel's first sample sits in the caller's buffer and how far apart its samples
  // are; one slot per possible channel, so the core can read any channel count.
  int offsets[kAacMaxChannels] = {}, strides[kAacMaxChannels] = {};

  ErrorRecord* Open(int objectType, long rate, int channelCount, long bitrate, const char* core = "NO_CORE_CODEC",
                    int layers = 1, bool planar = false) {
    channels[0] = channelCount;
    bitrates[0] = bitrate;
    // Interleaved: channel c starts at sample c and steps by the channel count. Planar: channel c
    // starts at c × 1024 and steps by 1. With two channels, sample 500 of the right channel is
    // pcm[1001] interleaved and pcm[1524] planar.
    for (int c = 0; c < kAacMaxChannels; ++c) {
      offsets[c] = planar ? c * 1024 : c;
      strides[c] = planar ? 1 : channelCount;
    }
    return mp4aenc_open(&handle, objectType, rate, bitrates, &frameLength, 0, &map, layers, 0, channels, 0, core,
                        offsets, strides, info);
  }
  // Runs after a failed open as well; EncoderClose shows that close accepts a null handle and map.
  ~Encoder() { mp4aenc_close(handle, map, 0); }
  // Only meaningful after a successful open, since a failed open leaves coder null.
  AacCore* Core() const { return static_cast<AacCore*>(handle->coder); }
};

TEST(EncoderOpen, LowComplexityWithoutCoreDefaultsTo128kAnd1024) {
  UseSilentStages stages;
  Encoder e;
  ASSERT_EQ(Message(e.Open(2, 44100, 2, 0)), "(none)");
  EXPECT_EQ(e.frameLength, 1024);
  // 0 was asked for, so the default bitrate is reported back through the caller's array.
  EXPECT_EQ(e.bitrates[0], 128000);
  EXPECT_EQ(e.info[0].sampleRate, 44100);
  EXPECT_EQ(e.info[0].bitrate, 128000);
  EXPECT_EQ(e.info[0].frameLength, 1024);
  // 128000 × 1024 / 44100 = 2972.1, kept as the whole number 2972.
  EXPECT_EQ(e.info[0].bitsPerFrame, 2972);
  EXPECT_EQ(e.info[0].objectType, 2);
  ASSERT_NE(e.info[0].header, nullptr);
  EXPECT_EQ(e.info[0].header->bits, 16);
  EXPECT_EQ(e.info[0].header->bytes[0], 0x12);  // the filter's own ASC for 44.1 kHz stereo LC
  EXPECT_EQ(e.info[0].header->bytes[1], 0x10);
  for (int l = 1; l < kMp4Layers; ++l) EXPECT_EQ(e.info[l].header, nullptr);
  ASSERT_NE(e.map, nullptr);
  EXPECT_EQ(e.map->header.elementCount, 1);
  EXPECT_EQ(e.handle->layerIndex, 0);
}

struct OpenCase {
  int objectType;
  long rate;
  int channels;
  long bitrate;
  const char* core;
  int layers;
  long secondBitrate;
  int secondChannels;
  std::string message;  // "(none)" = opens
  int frameLength;
};

TEST(EncoderOpen, EdgeList) {
  UseSilentStages stages;
  const OpenCase cases[] = {
      {1, 44100, 2, 64000, "NO_CORE_CODEC", 1, 0, 0, "audio object type not supported!", 1024},
      {3, 44100, 2, 64000, "NO_CORE_CODEC", 1, 0, 0, "audio object type not supported!", 1024},
      {5, 44100, 2, 64000, "NO_CORE_CODEC", 1, 0, 0, "audio object type not supported!", 1024},
      {2, 44100, 1, 64000, "AMR_CORE", 1, 0, 0, "(none)", 960},
      {4, 32000, 2, 64000, "CELP", 1, 0, 0, "(none)", 960},
      {2, 47999, 2, 64000, "NO_CORE_CODEC", 1, 0, 0, "wrong samplerate", 1024},
      {2, 48000, 7, 64000, "NO_CORE_CODEC", 1, 0, 0, "this number of channels is not supported", 1024},
      {6, 44100, 1, 24000, "NO_CORE_CODEC", 2, 16000, 1, "layer 1 has a lower bitrate or fewer channels than layer 0",
       1024},
      {6, 44100, 2, 24000, "NO_CORE_CODEC", 2, 32000, 1, "layer 1 has a lower bitrate or fewer channels than layer 0",
       1024},
      {6, 44100, 1, 24000, "NO_CORE_CODEC", 2, 32000, 2, "(none)", 1024},
  };
  for (const OpenCase& c : cases) {
    Encoder e;
    // The second layer's figures only count when layers is 2; for one-layer cases they stay 0.
    e.bitrates[1] = c.secondBitrate;
    e.channels[1] = c.secondChannels;
    EXPECT_EQ(Message(e.Open(c.objectType, c.rate, c.channels, c.bitrate, c.core, c.layers)), c.message)
        << "type " << c.objectType << " rate " << c.rate;
    ASSERT_NE(e.handle, nullptr);  // stored even when opening fails
    EXPECT_EQ(e.handle->objectType, c.objectType);
    // Even refused opens report the frame length, so a core-codec case shows 960 whether or not it
    // opened.
    EXPECT_EQ(e.frameLength, c.frameLength);
    if (c.message != "(none)") {
      EXPECT_EQ(e.handle->coder, nullptr);
      EXPECT_EQ(e.info[0].header, nullptr);
    }
  }
}

TEST(EncoderOpen, AnIncompleteInnerEncoderNamesTheMissingStage) {
  AacCoreStages partial = *SilentStages();
  // Only loops_outer is taken out of an otherwise complete copy of the silent stages, so the error
  // can only come from that one gap.
  partial.loops_outer = nullptr;
  aac_core_use_stages(&partial);
  Encoder e;
  const std::string m = Message(e.Open(2, 44100, 2, 128000));
  // Reinstates the product's stages straight after opening: partial lives on this test's stack,
  // and later tests must not see it installed.
  aac_core_use_stages(nullptr);
  EXPECT_NE(m.find("AAC core stage loops_outer is not built"), std::string::npos) << m;
  EXPECT_EQ(e.handle->coder, nullptr);
}

TEST(EncoderOpen, TheProductsInnerEncoderOpens) {
  // Passing nullptr selects the product's own inner encoder instead of a stage table.
  aac_core_use_stages(nullptr);
  Encoder e;
  EXPECT_EQ(Message(e.Open(2, 44100, 2, 128000)), "(none)");
  EXPECT_NE(e.handle->coder, nullptr);
}

TEST(EncoderOpen, UnequalLowpassFrequenciesAreRefused) {
  UseSilentStages stages;
  // Only the short-window lowpass is changed, so the two frequencies differ and open must refuse.
  g_silent.lowpassShort = 15000.0f;
  Encoder e;
  EXPECT_EQ(Message(e.Open(2, 44100, 1, 64000)), "lowpass frequencies for long and short not equal!");
}

TEST(EncoderFrame, OnePendingFrameInEntryZeroAndTheRestNull) {
  UseSilentStages stages;
  struct Case {
    int channels;
    uint32_t bytes;  // silent raw data block
  } cases[] = {{1, 4}, {2, 7}, {6, 21}};
  for (const Case& c : cases) {
    Encoder e;
    ASSERT_EQ(Message(e.Open(2, 48000, c.channels, 64000 * c.channels)), "(none)");
    std::vector<float> pcm(size_t(1024 * c.channels), 0.0f);
    BitBuffer* out[kMp4Layers];
    // Every entry is seeded with a non-null pointer that is not a buffer, so the null checks below
    // prove encode_frame writes all of the entries.
    for (auto& o : out) o = reinterpret_cast<BitBuffer*>(&e);  // must be overwritten
    long side = -1;
    ASSERT_EQ(Message(mp4aenc_encode_frame(e.handle, pcm.data(), out, &side, 0, 0)), "(none)");
    ASSERT_NE(out[0], nullptr);
    for (int l = 1; l < kMp4Layers; ++l) EXPECT_EQ(out[l], nullptr);
    EXPECT_EQ(bitbuf_pending_frames(out[0]), 1);
    // Seeded with -1 so the check proves the call wrote it.
    EXPECT_EQ(side, 1);
    uint8_t bytes[64];
    uint32_t n = 0;
    // Copying the bytes removes the one pending frame, which the next check confirms.
    ASSERT_EQ(bitbuf_copy_bytes(out[0], &n, bytes), nullptr);
    EXPECT_EQ(n, c.bytes) << c.channels << " channels";
    EXPECT_EQ(bitbuf_pending_frames(out[0]), 0);
  }
}

TEST(EncoderFrame, InputLayoutByOffsetsAndStrides) {
  UseSilentStages stages;
  for (bool planar : {false, true}) {
    Encoder e;
    ASSERT_EQ(Message(e.Open(2, 44100, 2, 96000, "NO_CORE_CODEC", 1, planar)), "(none)");
    std::vector<float> pcm(2048);
    // Each sample holds its own index, so the work buffer shows which input sample landed where.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = float(i);
    BitBuffer* out[kMp4Layers];
    ASSERT_EQ(Message(mp4aenc_encode_frame(e.handle, pcm.data(), out, nullptr, 0, 0)), "(none)");
    const float* work = e.Core()->work;
    for (int i : {0, 1, 500, 1023}) {
      // The first 1024 work entries are channel 0 and the next 1024 are channel 1. Interleaved,
      // entry 500 of channel 0 is pcm[1000]; planar it is pcm[500].
      EXPECT_EQ(work[i], planar ? float(i) : float(2 * i));
      EXPECT_EQ(work[1024 + i], planar ? float(1024 + i) : float(2 * i + 1));
    }
  }
}

TEST(EncoderFrame, StagesRunInFrameOrder) {
  UseSilentStages stages;
  Encoder e;
  ASSERT_EQ(Message(e.Open(4, 44100, 2, 128000)), "(none)");
  // Cleared after open, so only the stages of one frame are compared.
  g_silentLog.clear();
  std::vector<float> pcm(2048, 0.0f);
  BitBuffer* out[kMp4Layers];
  ASSERT_EQ(Message(mp4aenc_encode_frame(e.handle, pcm.data(), out, nullptr, 0, 0)), "(none)");
  // For this object type with two channels: analysis first, per-channel ltp, mid/side and super
  // starving, then the writer's preparation, outer loops and reservoir update, the frame write,
  // ltp updates only after the write, and tfdec last.
  const std::vector<std::string> expected = {
      "bitmux_start_frame",   "psy_analyse",           "ltp_frame 0 0 joint", "ltp_frame 0 1 joint",
      "ms_frame 0 -1",        "superstarv_frame 0 -1", "bitmux_prepare_frame",  "loops_outer",  "bitmux_update_reservoir",
      "bitmux_write_frame",   "ltp_update 0 0",        "ltp_update 0 1",      "tfdec_frame"};
  EXPECT_EQ(g_silentLog, expected);
}

TEST(EncoderFrame, TheTwentiethUndrainedFrameFailsWithoutEndingTheProcess) {
  UseSilentStages stages;
  Encoder e;
  ASSERT_EQ(Message(e.Open(2, 44100, 1, 64000)), "(none)");
  std::vector<float> pcm(1024, 0.0f);
  BitBuffer* out[kMp4Layers];
  // Fills the output queue to its limit without draining it; each of these frames must still
  // succeed.
  for (int f = 0; f < kBitBufferFrameQueue; ++f)
    ASSERT_EQ(Message(mp4aenc_encode_frame(e.handle, pcm.data(), out, nullptr, 0, 0)), "(none)") << f;
  ErrorRecord* err = mp4aenc_encode_frame(e.handle, pcm.data(), out, nullptr, 0, 0);
  ASSERT_NE(err, nullptr);
  EXPECT_GE(error_trace_count(err), 1);
  EXPECT_NE(Message(err).find("pending"), std::string::npos);
  // The refused frame adds nothing to the queue.
  EXPECT_EQ(bitbuf_pending_frames(out[0]), kBitBufferFrameQueue);
  // Draining lets the encoder go on.
  uint8_t bytes[16];
  uint32_t n = 0;
  while (bitbuf_pending_frames(out[0])) ASSERT_EQ(bitbuf_copy_bytes(out[0], &n, bytes), nullptr);
  EXPECT_EQ(bitbuf_bit_count(out[0]), 0);
}

TEST(ParamCtl, KeysSwitchToolsOnEveryElementAndRebuild) {
  UseSilentStages stages;
  Encoder e;
  // Six channels at 48 kHz; the checks below treat element 0 as a single channel and element 1 as
  // a pair, and the loop skips LFE elements.
  ASSERT_EQ(Message(e.Open(2, 48000, 6, 256000)), "(none)");
  int on = 1, off = 0;
  int* const values[] = {&on, &on, &off};
  // Long-term prediction on an LC instance: every element gets it.
  const int ltp[] = {0x100003};
  g_silentLog.clear();
  // One key with one value pointer; it sets the flag on both channels of every element apart from
  // LFE.
  ASSERT_EQ(Message(mp4aenc_param_ctl(e.handle, 1, ltp, values, 0)), "(none)");
  for (int el = 0; el < e.map->header.elementCount; ++el) {
    if (e.map->elements[el].kind == kAacLfe) continue;
    EXPECT_EQ(e.map->elements[el].left.ltp, 1) << el;
    if (e.map->elements[el].kind == kAacPair) {
      EXPECT_EQ(e.map->elements[el].right.ltp, 1);
    }
  }
  // Turning a tool on creates its state again; the log entry shows the rebuild.
  EXPECT_NE(std::find(g_silentLog.begin(), g_silentLog.end(), "ltp_create 1 2"), g_silentLog.end());
  // Intensity on, mid/side off: pairs only.
  const int stereo[] = {0x100005, 4};
  int* const stereoValues[] = {&on, &off};
  // Two keys in one call, each with its own value pointer, applied in the order given.
  ASSERT_EQ(Message(mp4aenc_param_ctl(e.handle, 2, stereo, stereoValues, 0)), "(none)");
  EXPECT_EQ(e.map->elements[1].intensity, 1);
  EXPECT_EQ(e.map->elements[1].ms, 0);
  // Element 0 is not a pair, so the intensity key leaves it unchanged.
  EXPECT_EQ(e.map->elements[0].intensity, 0);
  // Noise shaping off rebuilds the model.
  const int tns[] = {0};
  int* const offValue[] = {&off};
  g_silentLog.clear();
  ASSERT_EQ(Message(mp4aenc_param_ctl(e.handle, 1, tns, offValue, 0)), "(none)");
  // Switching key 0 off makes the model be created again before anything else is logged.
  EXPECT_EQ(g_silentLog.front(), "psy_create");
  EXPECT_EQ(e.map->elements[0].left.tns, 0);
  // A value other than 1 is off.
  int two = 2;
  int* const twoValue[] = {&two};
  ASSERT_EQ(Message(mp4aenc_param_ctl(e.handle, 1, ltp, twoValue, 0)), "(none)");
  // Only the value 1 turns a tool on; 2 clears the flag that the first call set.
  EXPECT_EQ(e.map->elements[0].left.ltp, 0);
}

TEST(ParamCtl, PredictionFailsAndLeavesTheEncoderAsItWas) {
  UseSilentStages stages;
  Encoder e;
  ASSERT_EQ(Message(e.Open(2, 44100, 2, 128000)), "(none)");
  int on = 1;
  int* const values[] = {&on};
  const int pred[] = {0x100002};
  // Kept so the test can show that a refused call neither replaces nor frees the tool state.
  AacToolControl* before = e.Core()->tools;
  EXPECT_EQ(Message(mp4aenc_param_ctl(e.handle, 1, pred, values, 0)), "no prediction tool available");
  EXPECT_EQ(e.map->elements[0].left.prediction, 0);
  EXPECT_EQ(e.Core()->tools, before);
  std::vector<float> pcm(2048, 0.0f);
  BitBuffer* out[kMp4Layers];
  // The encoder still produces a frame after the refused call.
  EXPECT_EQ(Message(mp4aenc_encode_frame(e.handle, pcm.data(), out, nullptr, 0, 0)), "(none)");
}

TEST(ToolControl, ElementOrderAndCreationRules) {
  UseSilentStages stages;
  Encoder e;
  // Three channels: one single element followed by one pair, with intensity switched on below.
  ASSERT_EQ(Message(e.Open(4, 48000, 3, 192000)), "(none)");
  int on = 1;
  int* const values[] = {&on};
  const int is[] = {0x100005};
  ASSERT_EQ(Message(mp4aenc_param_ctl(e.handle, 1, is, values, 0)), "(none)");
  g_silentLog.clear();
  std::vector<float> pcm(3072, 0.0f);
  BitBuffer* out[kMp4Layers];
  ASSERT_EQ(Message(mp4aenc_encode_frame(e.handle, pcm.data(), out, nullptr, 0, 0)), "(none)");
  std::vector<std::string> tools;
  // Keeps only the per-element tool stages, dropping the writer's stages and tfdec, so the order
  // of tools within each element can be compared.
  for (const std::string& s : g_silentLog)
    if (s.find("_frame ") != std::string::npos && s.find("bitmux") == std::string::npos &&
        s.find("tfdec") == std::string::npos)
      tools.push_back(s);
  // Intensity around prediction and mid/side (analysis before, border and
  // application after); super starving last in each element.
  const std::vector<std::string> expected = {"ltp_frame 0 0",       "superstarv_frame 0 -1", "is_frame 1 -1",
                                             "ltp_frame 1 1 joint", "ltp_frame 1 2 joint",   "ms_frame 1 -1",
                                             "is_frame 1 -1",       "superstarv_frame 1 -1"};
  EXPECT_EQ(tools, expected);

  // Prediction on one channel of a pair only: refused. On both channels
  // with a predictor available: created.
  AacChannelMap map;
  ASSERT_EQ(aac_channel_map_build(&map, 2, 0), nullptr);
  // A copy of the open core whose map and channel count are replaced, so tool_control_create sees
  // a lone two-channel pair.
  AacCore core = *e.Core();
  core.map = &map;
  core.channels = 2;
  // Prediction on the left channel only must be refused before any check for a predictor.
  map.elements[0].left.prediction = 1;
  AacToolControl* control = nullptr;
  EXPECT_EQ(Message(tool_control_create(&control, &core)), "wrong predictor on/off initialization");
  map.elements[0].right.prediction = 1;
  EXPECT_EQ(Message(tool_control_create(&control, &core)), "no prediction tool available");
  AacCoreStages withPredictor = *SilentStages();
  // Supplies a prediction stage by reusing the ltp entry, so that creation can succeed.
  withPredictor.pred = withPredictor.ltp;
  core.stages = &withPredictor;
  ASSERT_EQ(Message(tool_control_create(&control, &core)), "(none)");
  EXPECT_NE(control->elements[0].pred[0], nullptr);
  EXPECT_NE(control->elements[0].pred[1], nullptr);
  // Freed here because the next call reuses control as its output.
  tool_control_free(control);
  // A rate outside the table.
  core.sampleRate = 7350;
  EXPECT_EQ(Message(tool_control_create(&control, &core)), "wrong sample frequency");
}

TEST(ToolControl, WorkloadAndSmoothedEntropy) {
  // The workload stays 0 while the penalty is negative.
  EXPECT_EQ(tool_workload_update(0.0f, 0, 1.0f), 0.0f);
  EXPECT_EQ(tool_workload_update(0.0f, 1000, 0.5f), 0.0f);  // 0.03 - 0.05
  // A positive penalty raises it, always below 1.
  const float once = tool_workload_update(0.0f, 999999, 0.0f);  // penalty 0.06
  EXPECT_NEAR(once, std::atan(0.06) * 2.0 / 3.14159265358979, 1e-6);
  float w = 0.0f;
  for (int i = 0; i < 10000; ++i) w = tool_workload_update(w, 999999, 0.0f);
  EXPECT_GT(w, 0.99f);
  EXPECT_LT(w, 1.0f);
  // A negative penalty brings it back towards 0, never below.
  for (int i = 0; i < 100000; ++i) w = tool_workload_update(w, 0, 10.0f);
  EXPECT_EQ(w, 0.0f);

  // Up by 10 % of the gap, down by 3 %, converging on a constant total.
  EXPECT_FLOAT_EQ(tool_smooth_pe(100.0f, 200.0f), 110.0f);
  EXPECT_FLOAT_EQ(tool_smooth_pe(200.0f, 100.0f), 197.0f);
  float s = 0.0f;
  for (int i = 0; i < 300; ++i) s = tool_smooth_pe(s, 500.0f);
  EXPECT_NEAR(s, 500.0f, 0.01f);
  for (int i = 0; i < 1000; ++i) s = tool_smooth_pe(s, 120.0f);
  EXPECT_NEAR(s, 120.0f, 0.01f);
}

TEST(ToolControl, FrameFiguresFromTheAnalysis) {
  UseSilentStages stages;
  g_silent.energy = 1024.0f;
  g_silent.threshold = 1.0f;  // 10 bits of entropy per channel
  g_silent.workCounter = 999999;
  Encoder e;
  ASSERT_EQ(Message(e.Open(2, 44100, 2, 128000)), "(none)");
  std::vector<float> pcm(2048, 0.0f);
  BitBuffer* out[kMp4Layers];
  ASSERT_EQ(Message(mp4aenc_encode_frame(e.handle, pcm.data(), out, nullptr, 0, 0)), "(none)");
  const AacToolControl* t = e.Core()->tools;
  EXPECT_FLOAT_EQ(t->pe[0], 10.0f);
  EXPECT_FLOAT_EQ(t->pe[1], 10.0f);
  // The smoothed entropy starts at 0 and rises by 10 % of the gap to the frame's total of 20.
  EXPECT_FLOAT_EQ(t->smoothedPe, 2.0f);  // 0.1 of a total of 20
  EXPECT_GT(t->workload, 0.0f);
  // The second channel's workload matches the frame's overall figure.
  EXPECT_EQ(t->channelWorkload[1], t->workload);
  // The first channel's smoothed figure is held at 350 at least.
  const AacPsyChannel* p = e.Core()->stages->psy_channel(e.Core()->psy, 0);
  EXPECT_EQ(*p->smoothedPe, 350.0f);
  // A threshold at FLT_MIN fails the frame.
  g_silent.threshold = 0.0f;
  // A zero threshold reaches the check as a value not above FLT_MIN, and the whole frame fails
  // with that message.
  EXPECT_EQ(Message(mp4aenc_encode_frame(e.handle, pcm.data(), out, nullptr, 0, 0)), "threshold <= FLT_MIN");
}

TEST(ToolControl, AnEightShortFramesEntropyCountsTheLinesOfEveryWindow) {
  // A click after silence: the product's analysis switches to eight short
  // windows and groups them. A group's energy and threshold are sums over
  // its windows, so its entropy must count all of their lines (it counted
  // one window's, and attacks looked cheap to the reservoir control).
  aac_core_use_stages(nullptr);
  Encoder e;
  ASSERT_EQ(Message(e.Open(2, 44100, 1, 64000)), "(none)");
  std::vector<float> pcm(1024);
  BitBuffer* out[kMp4Layers];
  int grouped = 0;
  for (int f = 0; f < 12; ++f) {
    for (int k = 0; k < 1024; ++k) {
      // The click starts 6 × 1024 + 500 samples in, so frames 0 to 5 are silent and frame 6 turns
      // on 500 samples into its block; after that, a chirp decaying with a 200-sample time
      // constant.
      const int t = f * 1024 + k - 6 * 1024 - 500;
      pcm[size_t(k)] = t < 0 ? 0.0f : float(20000.0 * std::exp(-t / 200.0) * std::sin(0.3 * t + 0.001 * t * t));
    }
    ASSERT_EQ(Message(mp4aenc_encode_frame(e.handle, pcm.data(), out, nullptr, 0, 0)), "(none)");
    AacCore* core = e.Core();
    const AacPsyChannel* p = core->stages->psy_channel(core->psy, 0);
    int lines = 0;
    float pe = 0.0f;
    // Band figures are stored group after group, with bands entries per group, so index g × bands
    // + b walks every group's bands.
    for (int g = 0; g < p->groups; ++g)
      for (int b = 0; b < p->bands; ++b) {
        const int i = g * p->bands + b;
        lines += p->width[i];
        float bandPe = 0.0f;
        // Entropy recomputed with the same band_pe stage the core uses, so the core's figure must
        // match it to float precision.
        ASSERT_EQ(core->stages->band_pe(p->energy[i], p->threshold[i], p->width[i], &bandPe), nullptr);
        pe += bandPe;
      }
    SCOPED_TRACE(testing::Message() << "frame " << f << ", block type " << p->blockType << ", " << p->groups << " groups");
    // Across all groups the band widths must add up to the frame's 1024 lines, whatever the block
    // type or grouping.
    EXPECT_EQ(lines, 1024);
    EXPECT_FLOAT_EQ(core->tools->pe[0], pe);
    // Counts frames of block type 2 with fewer than eight groups and nonzero entropy, so the test
    // fails if the click never leads to grouping.
    grouped += p->blockType == 2 && p->groups < 8 && pe > 0.0f;
  }
  EXPECT_GT(grouped, 0);
}

TEST(BitBudget, AverageAndCeiling) {
  struct Case {
    long bitrate;
    long rate;
    long fill;
    long average, budget;
  } cases[] = {
      {128000, 44100, 0, 2972, 2972},     {128000, 44100, 1000, 2972, 3872},
      {128000, 44100, 100000, 2972, 4458}, {64000, 48000, 6144, 1365, 2047},
      {24000, 24000, -5, 1024, 1024},
  };
  for (const Case& c : cases) {
    const AacFrameBudget b = aac_frame_budget(c.bitrate, 1024, c.rate, c.fill, nullptr);
    EXPECT_EQ(b.average, c.average) << c.bitrate << " " << c.fill;
    EXPECT_EQ(b.budget, c.budget) << c.bitrate << " " << c.fill;
    EXPECT_EQ(b.headerBits, 0);
  }
}

TEST(BitBudget, TheCoreGrantsFromTheReservoirAndAsksTheWriterForItsHeader) {
  UseSilentStages stages;
  // So large that the grant reaches the ceiling: 4458, one and a half times 2972.
  g_silent.reservoirFill = 1000000;  // a full reservoir
  Encoder e;
  ASSERT_EQ(Message(e.Open(2, 44100, 2, 128000)), "(none)");
  EXPECT_NE(std::find(g_silentLog.begin(), g_silentLog.end(), "bitmux_create 1000"), g_silentLog.end());
  for (int crc : {0, 1}) {
    Mp4BitstreamSetup setup = {};
    setup.layers = e.info;
    setup.map = e.map;
    setup.crc = crc;
    Mp4BitstreamWriter* writer = nullptr;
    // The writer is built from the encoder's own layer table and map, so it describes the stream
    // the encoder produces.
    ASSERT_EQ(Message(mp4aenc_bitstream_open(&writer, &setup, 2)), "(none)");
    ASSERT_EQ(Message(mp4aenc_set_option(e.handle, writer)), "(none)");
    std::vector<float> pcm(2048, 0.0f);
    BitBuffer* out[kMp4Layers];
    ASSERT_EQ(Message(mp4aenc_encode_frame(e.handle, pcm.data(), out, nullptr, 0, 0)), "(none)");
    const AacFrameBudget b = SilentLastBudget();
    EXPECT_EQ(b.average, 2972);
    EXPECT_EQ(b.budget, 4458);
    // The header bits come from the attached writer, and turning on CRC adds 16 of them.
    EXPECT_EQ(b.headerBits, crc ? 72 : 56);
    // Detached before the writer is closed, so the encoder holds no pointer to a closed writer.
    mp4aenc_set_option(e.handle, nullptr);
    EXPECT_EQ(Message(mp4aenc_bitstream_close(writer)), "(none)");
    uint8_t bytes[64];
    uint32_t n = 0;
    // Takes off the frame just written, so this buffer's queue stays short across both passes.
    bitbuf_copy_bytes(out[0], &n, bytes);
  }
}

TEST(EncoderClose, NullAndFailedOpensAreAccepted) {
  // Closing with nothing open returns no error.
  EXPECT_EQ(mp4aenc_close(nullptr, nullptr, 0), nullptr);
  Encoder e;
  // The failed open leaves a handle, which the destructor then closes.
  EXPECT_EQ(Message(e.Open(1, 44100, 2, 0)), "audio object type not supported!");
}

}  // namespace
