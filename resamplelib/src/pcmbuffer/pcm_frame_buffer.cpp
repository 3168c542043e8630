/*
 * Implements CPcmFrameBuffer as a linear byte buffer holding five seconds of audio: Push appends
 * at writePos and PullFrames and PullSamples read from readPos. Push compares each block's start
 * time with the end of the one before it. A later start within a second is padded with silence, an
 * offset over a second (or the first push after Open) restarts the clock, and a block ending at or
 * before that point is refused. A Pull that cannot be served moves unread bytes to the front and
 * keeps their part-frame time as leftoverTime, which the next Push subtracts from startTime.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "resamplelib/pcm_frame_buffer.h"

namespace {

// Time stamps are 32-bit and wrap; the one a short way ahead counts as later.
inline int32_t distance(uint32_t later, uint32_t earlier) { return int32_t(later - earlier); }
// Signed distance makes wrapped stamps compare correctly: after(5, 0xFFFFFFF0) is true because the
// distance is 21.
inline bool after(uint32_t a, uint32_t b) { return distance(a, b) > 0; }

// Rounds halves upward: 2.5 gives 3, 2.4 gives 2.
inline uint32_t round_half_up(double v) { return uint32_t(int64_t(std::floor(v + 0.5))); }

}  // namespace

int CPcmFrameBuffer::Open(int bits, int sampleRate, int frameLength, int base, int ch) {
  // A unit of time holds whole samples (a gap's silence is counted so).
  if (bits <= 0 || bits % 8 || sampleRate <= 0 || frameLength <= 0 || ch < 1 || ch > 8 || base < 0 ||
      base > sampleRate)
    return CODEC_E_REFUSED;
  Close();
  bitsPerSample = bits;
  bytesPerSample = bits / 8;
  channels = uint8_t(ch);
  rate = uint32_t(sampleRate);
  timeBase = base == 0 ? rate : uint32_t(base);
  frameBytes = uint32_t(frameLength) * uint32_t(ch) * uint32_t(bytesPerSample);
  // In timeBase units: 160 samples at 8000 Hz with a 1000 Hz time base give 20.
  frameDuration = round_half_up(double(frameLength) * timeBase / rate);
  // Integer division, so 44100 Hz over a 1000 Hz base counts 44 samples per unit of gap silence.
  samplesPerUnit = rate / timeBase;
  unitsPerSample = float(double(timeBase) / rate);
  // Five seconds of audio, for example 8000 Hz mono 16-bit gives 80000 bytes; refused when it
  // exceeds 31 bits or is smaller than one frame.
  const uint64_t bytes = uint64_t(ch) * uint64_t(bytesPerSample) * rate * 5;
  if (bytes > 0x7fffffff || bytes < frameBytes) return CODEC_E_REFUSED;
  data = static_cast<uint8_t*>(std::malloc(size_t(bytes)));
  if (!data) return -1;
  capacity = uint32_t(bytes);
  readPos = writePos = available = 0;
  bufferedFrames = 0;
  resync = 1;
  expectedTime = leftoverTime = startTime = endTime = outputTime = 0;
  gapUnits = gapSamples = lastBlockBytes = 0;
  return CODEC_OK;
}

int CPcmFrameBuffer::Close() {
  std::free(data);
  data = nullptr;
  capacity = 0;
  readPos = writePos = available = 0;
  return CODEC_OK;
}

void CPcmFrameBuffer::Compact() {
  if (readPos == 0) return;
  std::memmove(data, data + readPos, available);
  readPos = 0;
  writePos = available;
}

int CPcmFrameBuffer::Push(const PcmBlock* block, double rateRatio) {
  if (!data) return CODEC_E_SETUP;
  if (!block->data && block->length) return CODEC_E_REFUSED;
  gapUnits = gapSamples = 0;
  lastBlockBytes = block->length;
  const double bytesPerSecond = double(rate) * channels * bytesPerSample;
  const uint32_t t0 = block->startTime;
  // Block end time: 2000 bytes of 8000 Hz mono 16-bit at base 8000 give 2000 / 16000 * 8000 = 1000
  // units after t0.
  const uint32_t t1 = t0 + round_half_up(block->length / bytesPerSecond * timeBase);

  // Only a block that both starts and ends at or before the expected time is refused; an
  // overlapping block that ends later is kept whole. This test comes before the jump test, so a
  // block 1.5 s early that ends early is stale, not a restart.
  if (!resync && !after(t0, expectedTime) && !after(t1, expectedTime)) return CODEC_E_STALE_BLOCK;
  // More than one second off in either direction, for example 12000 units at an 8000 base.
  const bool jump = !resync && std::abs(double(distance(t0, expectedTime))) / timeBase > 1.0;
  const bool restart = resync || jump;
  // Silence for a short gap, counted at full width in the room check.
  uint64_t gapBytes = 0;
  uint32_t gap = 0;
  if (!restart && after(t0, expectedTime)) {
    gap = t0 - expectedTime;
    // Example: a 4000-unit gap at 8000 Hz mono 16-bit is 4000 * 1 * 2 = 8000 bytes of zeros.
    gapBytes = uint64_t(samplesPerUnit) * gap * channels * uint64_t(bytesPerSample);
  }
  // A jump discards buffered data, so it takes no room in the check.
  const uint64_t kept = jump ? 0 : available;
  // Checked before any state changes, so a refused block leaves the buffer exactly as it was.
  if (kept + gapBytes + block->length > capacity) return CODEC_E_BUFFER_FULL;

  int result = CODEC_OK;
  // Setting resync makes the code below restart startTime and outputTime from this block; the
  // caller gets 2.
  if (jump) {
    expectedTime = t0;
    leftoverTime = 0;
    readPos = writePos = available = 0;
    resync = 1;
    result = 2;
  }
  // Data goes after the unread part; move that to the front when the tail is
  // too short, so nothing is written past the end.
  if (writePos + gapBytes + block->length > capacity) Compact();
  if (gapBytes) {
    gapUnits = gap;
    gapSamples = samplesPerUnit * gap;
    std::memset(data + writePos, 0, size_t(gapBytes));
    writePos += uint32_t(gapBytes);
  }
  if (block->length) std::memcpy(data + writePos, block->data, block->length);
  writePos += block->length;
  available = writePos - readPos;

  // outputTime is the codec clock, rounded up: 441000 / (44100 / 48000) = 480000.
  if (resync) {
    startTime = t0 - leftoverTime;
    outputTime = uint32_t(int64_t(std::ceil(double(startTime) / rateRatio)));
  } else {
    // Otherwise the buffered audio begins where the previous data ended, less the time of the part
    // frame kept back.
    startTime = endTime - leftoverTime;
  }
  endTime = startTime + round_half_up(available / bytesPerSecond * timeBase);
  resync = 0;
  expectedTime = t1;
  // The fraction is kept so that Pull can turn a remainder into leftoverTime.
  bufferedFrames = float(double(available) / frameBytes);
  return result;
}

const uint8_t* CPcmFrameBuffer::Pull(uint32_t bytes, bool anyRemainder) {
  if (bytes == 0 || !data) return nullptr;
  if (available >= bytes) {
    const uint8_t* at = data + readPos;
    readPos += bytes;
    available -= bytes;
    return at;
  }
  // The remainder is not returned, only moved to the front. bufferedFrames still holds its value
  // from the last Push, so 2.9296875 frames of 1024 units leave leftoverTime 952.
  if (available > 0 && (anyRemainder || available < frameBytes)) {
    Compact();
    double whole;
    leftoverTime = uint32_t(std::modf(double(bufferedFrames), &whole) * frameDuration);
  } else if (available == 0) {
    readPos = writePos = 0;
    leftoverTime = 0;
  }
  return nullptr;
}

const uint8_t* CPcmFrameBuffer::PullFrames(int count) {
  if (count <= 0) return nullptr;
  return Pull(uint32_t(count) * frameBytes, false);
}

const uint8_t* CPcmFrameBuffer::PullSamples(int count, uint32_t* gotBytes) {
  *gotBytes = 0;
  if (count <= 0) return nullptr;
  const uint32_t bytes = uint32_t(count) * uint32_t(bytesPerSample);
  const uint8_t* at = Pull(bytes, true);
  if (at) *gotBytes = bytes;
  return at;
}

void CPcmFrameBuffer::GetOutputTime(uint32_t* start, uint32_t* end) { *start = *end = outputTime; }

uint32_t CPcmFrameBuffer::AdvanceOutputTime(uint32_t frames, uint32_t* end) {
  // Advances in timeBase units; uint32 arithmetic wraps like the time stamps.
  outputTime += frames * frameDuration;
  *end = outputTime;
  return frames * frameDuration;
}

int CPcmFrameBuffer::GetBufferedFrames() { return int(bufferedFrames); }

void CPcmFrameBuffer::GetGapInfo(EncoderStatus* status) {
  status->gapTime = gapUnits;
  status->reserved = 0;
  status->gapSamples = gapSamples;
  // Counts 2-byte values whatever bitsPerSample is.
  status->valuesInLastBlock = lastBlockBytes / 2;
}

void CPcmFrameBuffer::GetTimeInfo(EncoderStatus* status) {
  status->bufferedStart = startTime;
  status->bufferedEnd = endTime;
  status->leftoverTime = leftoverTime;
  status->framesBuffered = uint32_t(bufferedFrames);
  status->leftoverSamples = samplesPerUnit * leftoverTime;
}

CPcmFrameBuffer* CreatePcmBuffer(const AudioCodecConfig& config, int frameLength) {
  auto* buffer = new CPcmFrameBuffer;
  // The whole time base: cut to 16 bits, 96 kHz became 30,464 units a
  // second, and every block was followed by twice its length of silence.
  if (buffer->Open(int(config.bitsPerSample), int(config.inputSampleRate), frameLength, int(config.timeBaseRate),
                   int(config.codecChannels)) != 0) {
    // Frees any buffer Open allocated before a later check failed.
    buffer->Close();
    delete buffer;
    return nullptr;
  }
  return buffer;
}
