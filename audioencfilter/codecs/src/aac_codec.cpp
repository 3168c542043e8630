/*
 * Wraps an AAC encoder library, reached through the `lib_` function table, as a frame-by-frame
 * codec. Init checks the configuration and picks the codec rate and channels from the bitrate
 * index. It then opens the library and its bitstream writer, switches the coding tools, builds the
 * PCM buffer, the format converter and an optional rate converter, and writes the
 * AudioSpecificConfig. Encode converts a block, pushes it into the buffer, and lets FrameLoop pull
 * whole frames and hand each to EncodeOneFrame, which copies the library's bytes into the caller's
 * area. Drain runs the same loop in end-of-stream mode. Close releases everything, and Init calls
 * it before it allocates.
 */
#include "audioencfilter/aac_codec.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "resamplelib/pcm_frame_buffer.h"
#include "speech_frames.h"

namespace {
// Sizes the per-channel offset and stride arrays handed to the library's open call.
constexpr int kMaxChannels = 9;
// Parameter keys for the library's tool switches in Init; the tests expect exactly these values,
// in the order Init sends them.
constexpr int kKeyLtp = 0x100003, kKeyIntensity = 0x100005, kKeyPns = 0x100001;
}  // namespace

// Nothing is allocated here; a default frame length of 1024 stands until Init asks the library.
CAudEncAAC::CAudEncAAC(const AacLibrary* library)
    : lib_(library), pcmBuffer_(nullptr), frameLength_(1024), frameSamples_(0), outputCapacity_(0),
      floatFrame_(nullptr), encoder_(nullptr), layerCount_(1), channelMap_(nullptr), bitstream_(nullptr),
      layerBitrates_(nullptr), layerChannels_(nullptr), layerInfo_(nullptr), bitstreamFormat_(0),
      decoderConfig_(nullptr), decoderConfigLength_(0), firstFrame_(1), rateConverter_(nullptr),
      formatConverter_(nullptr), rateRatio_(1.0), converted_(nullptr), samplesIn_(0), framesIn_(0), soundEnd_(0), held_(false) {}

int CAudEncAAC::Init(int outputCapacity, AudioCodecConfig* config) {
  // The index must stay below 9 to fit the rate and bitrate tables; one or two input channels;
  // planar flag 0 or 1.
  if (!config || config->modeOrBitrateIndex >= 9 || config->inputChannels == 0 || config->inputChannels > 2 ||
      config->planar >= 2)
    return CODEC_E_REFUSED;
  const uint32_t index = config->modeOrBitrateIndex;
  // 16 and 24 kbit/s are always mono.
  config->codecChannels = index <= 1 ? 1 : config->inputChannels;
  config->codecSampleRate = SampleRateFromIndex(index, config->codecChannels);
  config->spareRate = config->codecSampleRate;
  // An input rate of 0 means "the codec's rate" and also sets the time base; any other value is
  // kept and later needs a rate converter.
  if (config->inputSampleRate == 0) {
    config->inputSampleRate = config->codecSampleRate;
    config->timeBaseRate = config->codecSampleRate;
  }
  if (outputCapacity <= 0) return CODEC_E_REFUSED;
  outputCapacity_ = uint32_t(outputCapacity);
  frameLength_ = 1024;
  layerCount_ = 1;
  const int channels = int(config->codecChannels);
  // Provisional only: the library's open may change frameLength_, so frameSamples_ is computed
  // again after it.
  frameSamples_ = channels * frameLength_;
  if (config->aacObjectType > 4) return CODEC_E_REFUSED;
  if (!lib_) return CODEC_E_SETUP;

  // Releases whatever an earlier Init left, so Init can be called again on the same object.
  Close();
  bitstreamFormat_ = 0;
  layerInfo_ = static_cast<AacLayerInfo*>(std::calloc(9, sizeof(AacLayerInfo)));
  layerBitrates_ = static_cast<int*>(std::calloc(size_t(layerCount_), sizeof(int)));
  layerChannels_ = static_cast<int*>(std::calloc(size_t(layerCount_), sizeof(int)));
  if (!layerInfo_ || !layerBitrates_ || !layerChannels_) return CODEC_E_SETUP;
  for (int l = 0; l < layerCount_; ++l) {
    layerBitrates_[l] = int(BitrateFromIndex(index));
    layerChannels_[l] = channels;
  }
  // Interleaved input puts channel c at offset c with stride `channels` (stereo: offsets 0,1,
  // strides 2,2); planar input gives each channel a run of frameLength_ samples with stride 1.
  // Mono always takes the interleaved form.
  int offsets[kMaxChannels] = {}, strides[kMaxChannels] = {};
  for (int c = 0; c < kMaxChannels; ++c) {
    if (config->planar == 0 || channels == 1) {
      offsets[c] = c;
      strides[c] = channels;
    } else {
      offsets[c] = c * frameLength_;
      strides[c] = 1;
    }
  }
  char coreName[128] = "NO_CORE_CODEC";
  // The library may rewrite frameLength_ and hands back the channel map that the bitstream writer
  // and Close need.
  if (lib_->open(&encoder_, int(config->aacObjectType), int(config->codecSampleRate), layerBitrates_, &frameLength_,
                 &channelMap_, layerChannels_, coreName, offsets, strides, layerInfo_) != 0 ||
      !encoder_)
    return CODEC_E_SETUP;
  frameSamples_ = channels * frameLength_;
  // Tool switches: long-term prediction (type 4 only), intensity stereo,
  // noise substitution; the library's answers are not checked.
  int on = 1;
  // Both slots point at the same `on`, so each key sent is switched on.
  int* const values[2] = {&on, &on};
  if (config->aacObjectType == 4) {
    const int keys[2] = {kKeyLtp, kKeyLtp};
    lib_->paramCtl(encoder_, 2, keys, values);
  }
  {
    const int keys[1] = {kKeyIntensity};
    lib_->paramCtl(encoder_, 1, keys, values);
  }
  {
    const int keys[2] = {kKeyPns, kKeyPns};
    lib_->paramCtl(encoder_, 2, keys, values);
  }
  // Format 0 means the library's raw per-layer buffers are drained directly; the writer is still
  // opened and attached to the encoder.
  if (lib_->bitstreamOpen(&bitstream_, bitstreamFormat_, layerInfo_, channelMap_) != 0) return CODEC_E_SETUP;
  lib_->setOption(encoder_, bitstream_);
  lib_->printUsed();

  pcmBuffer_ = CreatePcmBuffer(*config, frameLength_);
  formatConverter_ = CreateFormatConverter(*config);
  if (!pcmBuffer_ || !formatConverter_) return CODEC_E_SETUP;
  rateConverter_ = CreateRateConverter(*config, frameLength_, layerCount_);
  // A missing rate converter is an error only when the input rate differs from the codec rate.
  if (!rateConverter_ && config->inputSampleRate != config->codecSampleRate) return CODEC_E_SETUP;
  firstFrame_ = 1;
  samplesIn_ = framesIn_ = soundEnd_ = 0;
  held_ = false;
  // Handed to the buffer on each push; e.g. 44100 Hz input to a 24000 Hz codec gives 1.8375.
  rateRatio_ = double(config->inputSampleRate) / double(config->codecSampleRate);

  floatFrame_ = static_cast<float*>(std::calloc(size_t(frameSamples_), sizeof(float)));
  converted_ = static_cast<int16_t*>(std::calloc(size_t(frameSamples_), sizeof(int16_t)));
  decoderConfig_ = static_cast<uint8_t*>(std::calloc(64, 1));
  if (!floatFrame_ || !converted_ || !decoderConfig_) return CODEC_E_SETUP;
  // In/out length: the 64-byte capacity goes in, and the written length comes back.
  decoderConfigLength_ = 64;
  // The frame-length flag is set when the library chose frames other than 1024 samples.
  const AacConfigRequest asc = {config->aacObjectType, config->codecSampleRate, config->codecChannels,
                                frameLength_ != 1024 ? 1u : 0u, 0, 0};
  if (write_audio_specific_config(asc, decoderConfig_, &decoderConfigLength_) != CODEC_OK) return CODEC_E_SETUP;
  return CODEC_OK;
}

// Converts `count` int16 samples to float, encodes one frame, then appends each layer's bytes at
// *written. Format 0 drains a layer until it yields no bytes; other formats make one writer call
// per layer. It stops once the area or the frame list is full.
int CAudEncAAC::EncodeOneFrame(const int16_t* samples, uint32_t count, EncodedFrames* frames, uint32_t* written,
                               uint32_t* listed, bool* full) {
  for (uint32_t i = 0; i < count; ++i) floatFrame_[i] = float(samples[i]);
  void* layers[9] = {};
  if (lib_->encodeFrame(encoder_, floatFrame_, layers) != 0) return CODEC_E_CODING;
  for (int l = 0; l < layerCount_ && !*full; ++l) {
    for (;;) {
      uint32_t bytes = 0;
      if (bitstreamFormat_ == 0) {
        if (!layers[l] || lib_->drainFrame(layers[l], frames->data + *written, &bytes) != 0 || bytes == 0) break;
      } else {
        if (lib_->bitstreamWrite(bitstream_, layers, frames->data + *written, &bytes) != 0) return CODEC_E_CODING;
        if (firstFrame_ && bitstreamFormat_ == 1) {
          // For format 1 the first frame begins with an ADIF header; it is turned into the decoder
          // config and cut off, and `bytes` shrinks to the frame that follows it.
          if (adif_header_to_config(frames->data + *written, &bytes, decoderConfig_, &decoderConfigLength_) != 0)
            return CODEC_E_CODING;
          firstFrame_ = 0;
        }
      }
      if (bytes > kAacMaxFrameBytes) return CODEC_E_CODING;
      frames->frameLengths[(*listed)++] = bytes;
      *written += bytes;
      // The area holds one frame beyond the capacity: the frame that crossed
      // it stays and is counted.
      if (*written > outputCapacity_ || *listed >= kAacFrameListLength) {
        *full = true;
        break;
      }
      // Formats other than 0 produce exactly one write per layer.
      if (bitstreamFormat_ != 0) break;
    }
  }
  return CODEC_OK;
}

int CAudEncAAC::Encode(PcmBlock* block, EncodedFrames* frames) {
  if (!block || !frames || !frames->data || !frames->frameLengths) return CODEC_E_REFUSED;
  if (!encoder_ || !pcmBuffer_ || !formatConverter_) return CODEC_E_SETUP;
  PcmBlock converted = {};
  if (formatConverter_->Copy(block, &converted) != 0 || formatConverter_->Reorder(&converted) != 0 ||
      formatConverter_->Downmix(&converted) != 0)
    return CODEC_E_FORMAT;
  // A refused, late or overflowing block simply adds nothing.
  pcmBuffer_->Push(&converted, rateRatio_);
  return FrameLoop(frames, false);
}

int CAudEncAAC::Drain(EncodedFrames* frames) {
  if (!frames || !frames->data || !frames->frameLengths) return CODEC_E_REFUSED;
  if (!encoder_ || !pcmBuffer_) return CODEC_E_SETUP;
  return FrameLoop(frames, true);
}

// Pulls frames from the buffer, or through the rate converter, until the output is full or the
// input runs out. With `drain` set it also encodes the partial last frame, the converter's tail,
// and silent frames that push the library's delay out.
int CAudEncAAC::FrameLoop(EncodedFrames* frames, bool drain) {
  pcmBuffer_->GetOutputTime(&frames->startPosition, &frames->endPosition);
  const uint32_t frameBytes = uint32_t(frameSamples_) * 2;
  uint32_t written = 0, listed = 0, count = 0;
  bool full = false, draining = false;
  int idle = 0;
  uint64_t padding = 0;  // per channel, of the converter's last frame
  while (!full) {
    const int16_t* samples = nullptr;
    uint32_t n = 0, taken = 0;
    if (!rateConverter_) {
      samples = reinterpret_cast<const int16_t*>(pcmBuffer_->PullFrames(1));
      n = taken = uint32_t(frameSamples_);
      if (!samples) {
        if (!drain || !pcmBuffer_->available) break;
        // End of stream: the partial last frame, completed with silence.
        uint32_t got = 0;
        // `available` counts bytes, so /2 gives samples. Everything left is taken, zero-padded to
        // a whole frame, and only real samples are counted in `taken`.
        const uint8_t* rest = pcmBuffer_->PullSamples(int(pcmBuffer_->available / 2), &got);
        if (!rest) break;
        std::memset(converted_, 0, frameBytes);
        std::memcpy(converted_, rest, got < frameBytes ? got : frameBytes);
        samples = converted_;
        taken = (got < frameBytes ? got : frameBytes) / 2;
      }
    } else {
      int needed = 0;
      // While draining, the converter is asked for its tail only, not for new input.
      if (!draining && rateConverter_->Needed(&needed) != 0) return CODEC_E_CODING;
      uint32_t got = 0;
      const uint8_t* p = nullptr;
      if (!draining && needed > 0) p = pcmBuffer_->PullSamples(needed, &got);
      PcmBlock out = {reinterpret_cast<uint8_t*>(converted_), 0, 0, 0, 0};
      // The converter wants input the buffer cannot give: outside a drain that ends the call,
      // leaving the rest buffered.
      if (draining || (needed > 0 && !p)) {
        if (!drain) break;
        // A converter that took nothing since its last drain has no tail.
        if (!draining && rateConverter_->inputFrames == 0 && pcmBuffer_->available == 0) break;
        // End of stream: the buffer's rest, then the converter's tail.
        PcmBlock in = {nullptr, 0, 0, 0, 0};
        if (!draining && pcmBuffer_->available) {
          const uint8_t* rest = pcmBuffer_->PullSamples(int(pcmBuffer_->available / 2), &got);
          in = {const_cast<uint8_t*>(rest), rest ? got : 0, 0, 0, 0};
        }
        // Marks the first drain call, the only one that computes padding.
        const bool first = !draining;
        draining = true;
        if (rateConverter_->Drain(&in, &out, frameBytes) != 0) return CODEC_E_CODING;
        // The converter's tail is rounded up to a whole frame: past the
        // input and the converter's own delay it holds nothing of the source.
        if (first && rateConverter_->drainTarget > 0) {
          // Expected real output per channel, ceil(inputFrames·outRate/inRate + delay); the 1e-9
          // keeps an exact integer from rounding up. Example: 44100 frames at 44100→24000 with no
          // delay gives 24000, so a drainTarget of 24576 leaves padding 576.
          const double content = std::ceil(double(rateConverter_->inputFrames) * rateConverter_->outputRate /
                                               rateConverter_->inputRate +
                                           rateConverter_->Delay() - 1e-9);
          if (content >= 0 && double(rateConverter_->drainTarget) > content)
            padding = rateConverter_->drainTarget - uint64_t(content);
        }
        // Drain calls repeat until the converter returns nothing.
        if (out.length == 0) break;
      } else {
        // Calls where the converter needs nothing are allowed four times in a row; a fifth ends
        // the loop. Any output resets the count.
        if (needed == 0 && ++idle > 4) break;
        PcmBlock in = {const_cast<uint8_t*>(p), got, 0, 0, 0};
        if (rateConverter_->Process(&in, &out, frameBytes) != 0) return CODEC_E_CODING;
        // Input taken without output yet: go back for more.
        if (out.length == 0) continue;
        idle = 0;
      }
      samples = converted_;
      n = taken = out.length / 2;
    }
    const uint32_t before = listed;
    const int r = EncodeOneFrame(samples, n, frames, &written, &listed, &full);
    if (r != CODEC_OK) return r;
    count += listed - before;
    // Per-channel count: taken·frameLength_/frameSamples_, i.e. taken divided by the channel
    // count; a full stereo frame of 2048 samples adds 1024.
    samplesIn_ += uint64_t(taken) * uint64_t(frameLength_) / uint64_t(frameSamples_);
    ++framesIn_;
    // Records that real input reached the library since the last drain; a second Drain checks it.
    if (taken) held_ = true;
  }
  // End of stream: the library still holds its delay's worth of the input
  // (the last 2,112 samples, 48 ms at 44.1 kHz, were never heard); silence
  // pushes it out.
  const uint64_t lag = DelaySamples();
  // Position of the last real sample at the output: input minus converter padding, plus the
  // library lag.
  if (drain && held_) soundEnd_ = samplesIn_ - (padding < samplesIn_ ? padding : 0) + lag;
  if (drain && lag && held_) {
    samplesIn_ -= padding < samplesIn_ ? padding : 0;
    std::memset(converted_, 0, uint32_t(frameSamples_) * 2);
    // Silent frames until the frames sent cover input plus lag. Example: 88200 samples and lag
    // 2112 need 90312, so 87 frames become 89 (89·1024 = 91136).
    while (!full && framesIn_ * uint64_t(frameLength_) < samplesIn_ + lag) {
      const uint32_t before = listed;
      const int r = EncodeOneFrame(converted_, uint32_t(frameSamples_), frames, &written, &listed, &full);
      if (r != CODEC_OK) return r;
      count += listed - before;
      ++framesIn_;
    }
    // What follows (a restart) lags as the first input did.
    if (!full) {
      // Aligns the count to a frame boundary, and held_ = false makes a repeated Drain add no
      // frames.
      samplesIn_ = framesIn_ * uint64_t(frameLength_);
      held_ = false;
    }
  }
  frames->frameCount = count;
  pcmBuffer_->AdvanceOutputTime(count, &frames->endPosition);
  // CODEC_OUTPUT_FULL leaves the rest in the buffer for the next call.
  return full ? CODEC_OUTPUT_FULL : CODEC_OK;
}

// The lag applies only to 1024-sample frames; with no library it is 0.
uint32_t CAudEncAAC::DelaySamples() const { return lib_ && frameLength_ == 1024 ? lib_->delaySamples : 0; }

int CAudEncAAC::Close() {
  if (encoder_ && lib_) {
    if (lib_->close(encoder_, channelMap_) != 0) return CODEC_E_CODING;
  }
  // Pointers are reset after release, so Close can run again and Init can call it first.
  encoder_ = nullptr;
  channelMap_ = nullptr;
  if (bitstream_ && lib_) lib_->bitstreamClose(bitstream_);
  bitstream_ = nullptr;
  std::free(decoderConfig_);
  decoderConfig_ = nullptr;
  decoderConfigLength_ = 0;
  std::free(layerInfo_);
  layerInfo_ = nullptr;
  std::free(layerBitrates_);
  layerBitrates_ = nullptr;
  std::free(layerChannels_);
  layerChannels_ = nullptr;
  std::free(floatFrame_);
  floatFrame_ = nullptr;
  std::free(converted_);
  converted_ = nullptr;
  ClosePcmPath(pcmBuffer_, rateConverter_, formatConverter_);
  return CODEC_OK;
}

void CAudEncAAC::GetFormat(EncoderStatus* status) { FillEncoderStatus(pcmBuffer_, uint32_t(frameLength_), status); }

// A null buffer asks only for the length; before Init, or after Close, the length is 0 and an
// error is returned.
int CAudEncAAC::GetDecoderConfig(uint8_t* buffer, uint32_t* length) const {
  if (!length) return CODEC_E_REFUSED;
  if (!decoderConfig_) {
    *length = 0;
    return CODEC_E_NO_DECODER_CONFIG;
  }
  if (buffer) std::memcpy(buffer, decoderConfig_, decoderConfigLength_);
  *length = decoderConfigLength_;
  return CODEC_OK;
}
