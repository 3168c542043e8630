#include "mp4aenc/aaccore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mp4aenc/bitmux.h"
#include "mp4aenc/bitstream.h"
#include "mp4aenc/state_table.h"
#include "mp4aenc/stereo_prepro.h"
#include "mp4aenc/toolmain.h"

namespace {

const char kModule[] = "mp4AEnc/mp4AACCore/src/aaccore";

const AacCoreStages* g_stages = nullptr;  // null: the product's inner encoder

#define STAGE(name) {#name, s.name != nullptr}

// The stages a core needs, in the order it uses them first.
const char* first_missing_stage(const AacCoreStages& s) {
  const struct {
    const char* name;
    bool present;
  } needed[] = {STAGE(tfdec_create),        STAGE(tfdec_frame),       STAGE(tfdec_free),
                STAGE(psy_create),          STAGE(psy_analyse),       STAGE(psy_frame_time),
                STAGE(psy_channel),         STAGE(psy_lowpass),       STAGE(band_pe),
                STAGE(psy_free),            STAGE(loops_create),      STAGE(loops_outer),
                STAGE(loops_free),          STAGE(bitmux_create),     STAGE(bitmux_buffer),
                STAGE(bitmux_reservoir_fill), STAGE(bitmux_hyperframing), STAGE(hyperframe_encode),
                STAGE(bitmux_start_frame),  STAGE(bitmux_prepare_frame), STAGE(bitmux_update_reservoir),
                STAGE(bitmux_write_frame),  STAGE(bitmux_side_value), STAGE(bitmux_free)};
  for (const auto& n : needed)
    if (!n.present) return n.name;
  return nullptr;
}

// The payload a channel needs past its fields to hold a steady tone once
// the reservoir has run dry. 64 kHz mono 8000 bit/s leaves 40 bits and
// holds a 1 kHz tone at 16 dB SINAD; with 36 (7750) it fell to 6.4 dB and
// peaked past full scale, at 88.2 kHz mono with 33 to 37 bits to 1.3 to
// 7.3 dB, in a pair with 37.7 (15000 bit/s) past full scale.
const long kTonePayloadBits = 40;

// The least a frame costs: its largest header (a LATM frame's with the
// stream configuration), every element with no band coded (a pair sharing
// its window), the END code, and per channel the payload a steady tone
// needs (at least one coded band), in whole bytes. Under it a stream either
// runs above the rate asked for, the reservoir's debt growing, or cannot
// hold a tone (it came out 5 dB low, or at 1 to 7 dB SINAD). With the mean
// LATM header, 40 bits under the configuration's, every eighth frame lost
// the tone's payload: 64 kHz mono LATM at 7500 bit/s decoded at 8.3 dB
// SINAD, past full scale, where ADTS at its floor held 16.3.
long least_frame_bits(const AacCore* core, long share) {
  const int longBlocks[kAacMaxChannels] = {};
  const long perChannel = std::max(kTonePayloadBits, aac_bitmux_least_band_bits());
  long bits = header_bits_most(core->writer, share) + 3;
  for (int e = 0; e < core->mapHeader.elementCount; ++e) {
    const AacChannelElement& el = core->map->elements[e];
    bits += std::max(0L, aac_bitmux_element_bits(&el, core->map, longBlocks, 1));
    if (el.kind != kAacCoupling) bits += (el.kind == kAacPair ? 2 : 1) * perChannel;
  }
  return (bits + 7) / 8 * 8;
}

ErrorRecord* fail(AacCore* core, ErrorRecord* err, int line, const char* step) {
  aac_core_free(core);
  return error_add_trace(kModule, line, step, err);
}

}  // namespace

const AacCoreStages* aac_core_stages_in_product(void) { return aac_inner_encoder_stages(); }

void aac_core_use_stages(const AacCoreStages* stages) { g_stages = stages; }

AacFrameBudget aac_frame_budget(long bitrate, int frameLength, long sampleRate, long reservoirFill,
                                const Mp4BitstreamWriter* writer) {
  AacFrameBudget b = {};
  b.average = sampleRate > 0 ? long((long long)bitrate * frameLength / sampleRate) : 0;
  b.reservoirFill = reservoirFill;
  const double most = 1.5 * double(b.average);
  const double withReservoir = double(b.average) + 0.9 * double(reservoirFill > 0 ? reservoirFill : 0);
  b.budget = long(most < withReservoir ? most : withReservoir);
  b.headerBits = aac_header_bits_for(writer, b.budget);
  return b;
}

long aac_header_bits_for(const Mp4BitstreamWriter* writer, long rawBits) {
  const long bits = header_bits_for_length(writer, rawBits);
  return bits ? bits : header_bits(writer);
}

ErrorRecord* aac_core_create(AacCore** out, const AacCoreSetup* setup) {
  if (!out || !setup || !setup->map || !setup->offsets || !setup->strides)
    return error_create(kModule, __LINE__, nullptr, "invalid procedure parameters");
  *out = nullptr;
  const AacCoreStages* stages = g_stages ? g_stages : aac_inner_encoder_stages();
  if (const char* missing = first_missing_stage(*stages))
    return error_create(kModule, __LINE__, nullptr,
                        "AAC core stage %s is not built into this library (inner encoder \"%s\")", missing,
                        stages->name ? stages->name : "");
  const int channels = setup->map->header.channels;
  if (channels < 1 || channels > kAacMaxChannels)
    return error_create(kModule, __LINE__, nullptr, "number of channels too large");
  if (setup->frameLength <= 0 || setup->bitrate <= 0)
    return error_create(kModule, __LINE__, nullptr, "invalid procedure parameters");
  // A frame past the decoder's input buffer is a stream a decoder refuses
  // (faad decoded nothing of 5.1 at 8 kHz and 288005 bit/s).
  if (setup->sampleRate > 0) {
    const int counted = aac_channel_map_buffer_channels(setup->map);
    const long long eighths = (long long)setup->bitrate * setup->frameLength;
    const long largest = long(8 * ((eighths + 8LL * setup->sampleRate - 1) / (8LL * setup->sampleRate)));
    if (largest > 6144L * counted)
      return error_create(kModule, __LINE__, nullptr,
                          "bit rate too high: %ld bit/s give frames of up to %ld bits, more than the %ld bits "
                          "the decoder's input buffer holds for %d channels; at most %ld bit/s",
                          setup->bitrate, largest, 6144L * counted, counted,
                          aac_buffer_bitrate(counted, setup->sampleRate, setup->frameLength));
  }

  // 1. Instance, offsets and strides.
  auto* core = static_cast<AacCore*>(std::calloc(1, sizeof(AacCore)));
  if (!core) return error_create(kModule, __LINE__, nullptr, "out of memory");
  core->stages = stages;
  core->map = setup->map;
  core->mapHeader = setup->map->header;
  core->channels = channels;
  for (int c = 0; c < channels; ++c) {
    core->offsets[c] = setup->offsets[c];
    core->strides[c] = setup->strides[c];
  }
  core->bitrate = setup->bitrate;
  core->layerLoopBitrate = setup->loopBitrate;
  core->layerMsDebug = setup->msDebug;
  core->msBandwidth = setup->msBandwidth;
  core->sampleRate = setup->sampleRate;
  core->objectType = setup->objectType;
  core->notObjectType1 = setup->objectType != 1;

  // 2. Sampling frequency index, frame length, work area.
  core->samplingIndex = aac_sampling_index(setup->sampleRate);
  if (core->samplingIndex < 0)
    return fail(core, error_create(kModule, __LINE__, nullptr, "wrong samplerate"), __LINE__, "sampling index");
  core->frameLength = setup->frameLength;
  core->work = static_cast<float*>(std::calloc(size_t(channels) * size_t(core->frameLength), sizeof(float)));
  if (!core->work) return fail(core, error_create(kModule, __LINE__, nullptr, "out of memory"), __LINE__, "work");

  // 3-8. The stages, in this order.
  ErrorRecord* err = stages->tfdec_create(&core->tfdec, core);
  if (err) return fail(core, err, __LINE__, "tfdec_create");
  err = stages->psy_create(&core->psy, core);
  if (err) return fail(core, err, __LINE__, "psy_create");
  core->mode = 1;
  if (core->mapHeader.firstIsPair) {
    err = stereo_prepro_create(&core->prepro, channels, core->bitrate, float(core->sampleRate));
    if (err) return fail(core, err, __LINE__, "stereo_prepro_create");
  }
  err = tool_control_create(&core->tools, core);
  if (err) return fail(core, err, __LINE__, "tool_control_create");
  err = stages->loops_create(&core->loops, core);
  if (err) return fail(core, err, __LINE__, "loops_create");
  float lowLong = 0.0f, lowShort = 0.0f;
  stages->psy_lowpass(core->psy, &lowLong, &lowShort);
  const AacBitmuxSetup mux = {lowLong, lowShort, core->sampleRate, core->bitrate, core->frameLength,
                              1000.0f, core->notObjectType1, core->map, 3, 0, core->layerLoopBitrate};
  err = stages->bitmux_create(&core->bitmux, core, &mux);
  if (err) return fail(core, err, __LINE__, "bitmux_create");
  // 9.
  if (lowLong != lowShort)
    return fail(core, error_create(kModule, __LINE__, nullptr, "lowpass frequencies for long and short not equal!"),
                __LINE__, "lowpass");
  core->lowpass = lowLong;
  *out = core;
  return nullptr;
}

long aac_buffer_bitrate(int bufferChannels, long sampleRate, int frameLength) {
  if (bufferChannels < 1 || sampleRate <= 0 || frameLength <= 0) return 0;
  return long(6144LL * bufferChannels * sampleRate / frameLength);
}

long aac_core_least_bitrate(const AacCore* core) {
  if (!core || core->sampleRate <= 0) return 0;
  const auto share = [&](long rate) { return long((long long)rate * core->frameLength / core->sampleRate); };
  long rate = long(((long long)least_frame_bits(core, 0) * core->sampleRate + core->frameLength - 1) /
                   core->frameLength);
  // A LATM header grows with the frame: up to where the share holds it.
  while (share(rate) < least_frame_bits(core, share(rate))) ++rate;
  return rate;
}

ErrorRecord* aac_core_encode(AacCore* core, const float* input, int flag) {
  if (!core || !input) return error_create(kModule, __LINE__, nullptr, "invalid procedure parameters");
  const AacCoreStages& s = *core->stages;
  ErrorRecord* err = nullptr;
  // A caller that does not drain its frames would overflow the queue in
  // the middle of a frame; refused before anything changes.
  const int pending = bitbuf_pending_frames(aac_core_buffer(core));
  if (pending >= kBitBufferFrameQueue)
    return error_create(kModule, __LINE__, nullptr, "%d frames pending in the bit buffer: drain them first", pending);
  // 1. Hyperframing takes its own path.
  if (s.bitmux_hyperframing(core->bitmux)) {
    err = s.hyperframe_encode(core->bitmux, core);
    return err ? error_add_trace(kModule, __LINE__, "hyperframe_encode", err) : nullptr;
  }
  // A rate whose share of a frame is under the frame's least cost: refused
  // before the first frame is written.
  if (core->frames == 0 && core->writer) {
    const long share = long((long long)core->bitrate * core->frameLength / core->sampleRate);
    const long least = least_frame_bits(core, share);
    if (core->bitrate < aac_core_least_bitrate(core))
      return error_create(kModule, __LINE__, nullptr,
                          "bit rate too low: %ld bit/s give a frame %ld bits, less than the %ld of its header, "
                          "its channels' fields and the %ld bits per channel a steady tone needs",
                          core->bitrate, share, least, std::max(kTonePayloadBits, aac_bitmux_least_band_bits()));
  }
  // 2.
  if ((err = s.bitmux_start_frame(core->bitmux, core))) return error_add_trace(kModule, __LINE__, "start", err);
  // 3. Each channel's samples into its block.
  const int n = core->frameLength;
  for (int c = 0; c < core->channels; ++c) {
    float* block = core->work + size_t(c) * size_t(n);
    const float* from = input + core->offsets[c];
    for (int i = 0; i < n; ++i) block[i] = from[size_t(i) * size_t(core->strides[c])];
  }
  // 4. Stereo preprocessing of the first pair.
  if (core->prepro) stereo_prepro_frame(core->prepro, core->work, core->work + n, n);
  // 5-6.
  if ((err = s.psy_analyse(core->psy, core))) return error_add_trace(kModule, __LINE__, "psy_analyse", err);
  if ((err = tool_control_frame(core->tools, core, s.psy_frame_time(core->psy))))
    return error_add_trace(kModule, __LINE__, "tool_control_frame", err);
  // 7.
  if (core->prepro && core->channels == 2) {
    const AacPsyChannel* p = s.psy_channel(core->psy, 0);
    if (p) stereo_prepro_post(core->prepro, p->midEnergy, p->sideEnergy, core->tools->pe[0] + core->tools->pe[1]);
  }
  // 8. Bit budget, at the loops' bitrate.
  AacFrameBudget budget =
      aac_frame_budget(core->loopBitrate > 0 ? core->loopBitrate : core->bitrate, core->frameLength,
                       core->sampleRate, s.bitmux_reservoir_fill(core->bitmux), core->writer);
  // 9. Allocate, loops, header update, write.
  if ((err = s.bitmux_prepare_frame(core->bitmux, core, &budget)))
    return error_add_trace(kModule, __LINE__, "bitmux_prepare_frame", err);
  if ((err = s.loops_outer(core->loops, core, &budget))) return error_add_trace(kModule, __LINE__, "loops_outer", err);
  if ((err = s.bitmux_update_reservoir(core->bitmux, core, &budget)))
    return error_add_trace(kModule, __LINE__, "bitmux_update_reservoir", err);
  core->lastBudget = budget;
  if ((err = s.bitmux_write_frame(core->bitmux, core, &budget)))
    return error_add_trace(kModule, __LINE__, "bitmux_write_frame", err);
  // 10-11.
  if ((err = tool_control_post(core->tools, core, flag)))
    return error_add_trace(kModule, __LINE__, "tool_control_post", err);
  if ((err = s.tfdec_frame(core->tfdec, core))) return error_add_trace(kModule, __LINE__, "tfdec_frame", err);
  ++core->frames;
  return nullptr;
}

BitBuffer* aac_core_buffer(const AacCore* core) {
  return core && core->bitmux ? core->stages->bitmux_buffer(core->bitmux) : nullptr;
}

void aac_core_free(AacCore* core) {
  if (!core) return;
  const AacCoreStages& s = *core->stages;
  if (core->bitmux) s.bitmux_free(core->bitmux);
  if (core->loops) s.loops_free(core->loops);
  tool_control_free(core->tools);
  stereo_prepro_free(core->prepro);
  if (core->psy) s.psy_free(core->psy);
  if (core->tfdec) s.tfdec_free(core->tfdec);
  state_table_free(core->state);
  std::free(core->work);
  std::free(core);
}
