// libFuzzer target: the stand-in decoder object as the player drives it,
// over what a clip holds. The input: the kind (AMR, EVRC, AAC) and, for AAC,
// a length byte and the track's AudioSpecificConfig; then the frame groups
// the player's source hands over, each a 16-bit little-endian length, a
// status byte and the group (a count byte, the samples' header bytes, the
// payload). The decoder is initialised, asked for its output format (a
// rate and a channel count, never zero) and made to fill buffers until the
// groups end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stand_in_decoder.h"

namespace {

class Groups : public AudioFrameSource {
 public:
  Groups(const uint8_t* d, size_t n) : data_(d), size_(n) {}
  uint32_t ReadFrame(uint8_t* buffer, uint32_t capacity, uint32_t* timestamp, uint32_t* length) override {
    if (at_ + 3 > size_) return kReadEnd;
    uint32_t n = uint32_t(data_[at_] | data_[at_ + 1] << 8);
    const uint8_t status = data_[at_ + 2] % 5;
    at_ += 3;
    *timestamp = time_ += 20;
    if (status == kReadEnd || status == kReadNotNow) return status;
    // A length beyond the buffer is reported as it stands; only what fits is copied.
    *length = n;
    if (n > size_ - at_) n = uint32_t(size_ - at_);
    std::memcpy(buffer, data_ + at_, n < capacity ? n : capacity);
    at_ += n;
    return status;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  uint32_t time_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto kind = static_cast<StandInDecoder::Kind>(data[0] % 3);
  size_t at = 1;
  std::vector<uint8_t> config;
  if (kind == StandInDecoder::kAac && at < size) {
    const size_t n = data[at++];
    config.assign(data + at, data + at + (n < size - at ? n : size - at));
    at += config.size();
  }
  Groups source(data + at, size - at);
  auto* decoder = new StandInDecoder(kind, "fuzz", &source, nullptr);
  AudioDecoderSettings settings{};
  settings.sampleRate = kind == StandInDecoder::kAac ? 0 : 8000;
  settings.channels = kind == StandInDecoder::kAac ? 2 : 1;
  settings.unitsPerSecond = 1000;
  AudioCodecConfig c{config.data(), uint32_t(config.size())};
  if (decoder->InitializeDecoder(&settings, 0, 0x7FFFFFFF, &c) == 0) {
    AudioOutputFormat format{};
    decoder->GetOutputFormat(&format);
    if (format.sampleRate == 0 || format.channels == 0) std::abort();
    std::vector<uint8_t> pcm(4096);
    for (int i = 0; i < 256; ++i) {
      WaveBufferDesc buffer{pcm.data(), uint32_t(pcm.size()), 0, 0};
      if (decoder->Decode(uint32_t(i), nullptr, &buffer) != kDecodeFilled) break;
      AudioDecoderStatistics statistics;
      decoder->GetStatistics(&statistics);
    }
    decoder->Reset(0, 1000);
  }
  decoder->Destroy(1);
  return 0;
}
