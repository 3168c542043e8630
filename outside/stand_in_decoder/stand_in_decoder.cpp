/*
 * Turns the compressed audio frame groups pulled from an AudioFrameSource into 16-bit PCM without
 * decoding them. Each sample in a group becomes a sine tone whose pitch comes from an Adler-32 of
 * its bytes and which lasts one nominal frame: 1024 sample frames for AAC, rate/50 otherwise.
 * InitializeDecoder must run first to set rate and channels, either from the AAC
 * AudioSpecificConfig or as fixed 8000 Hz mono. Decode then copies the pending pcm into the
 * caller's buffer, refills it through ReadFrame and TakeFrame, and pads the rest with silence.
 * Reset drops pending pcm and the end flag, and Destroy with bit 0 deletes the object, whose
 * destructor closes the log.
 */
#include "stand_in_decoder.h"

#include <cmath>
#include <cstdarg>
#include <algorithm>
#include <cstring>

#include "aac_rates.h"

namespace {

// Size of the frame scratch buffer and the capacity passed to ReadFrame; Decode logs a reported
// length above it and drops that group unread.
constexpr uint32_t kFrameCapacity = 64 * 1024;
// Stored bytes of AMR frame types 0..8 (speech modes and SID); others carry none.
constexpr uint32_t kAmrBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
// Tries of a source that has nothing now before the rest of a buffer is silence.
constexpr int kNotNowTries = 50;

}  // namespace

// The frame buffer is sized once here; the decoder takes over the log FILE and closes it in its
// destructor, so the caller must not close it too.
StandInDecoder::StandInDecoder(Kind k, const char* n, AudioFrameSource* s, std::FILE* f)
    : kind(k), name(n), source(s), log(f), frame(kFrameCapacity) {
  Log("%s: stand-in decoder library; it does not decode: each frame becomes a tone made from its bytes, "
      "for the frame's nominal duration", name);
}

StandInDecoder::~StandInDecoder() {
  if (log) std::fclose(log);
}

// Flushing after every line keeps the log complete up to the last call even if the process ends
// without destroying the decoder.
void StandInDecoder::Log(const char* format, ...) {
  if (!log) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(log, format, args);
  va_end(args);
  std::fputc('\n', log);
  std::fflush(log);
}

// Adler-32 checksum; empty input gives 1 (a=1, b=0), and the single byte 0x01 gives a=2, b=2, so
// 0x00020002.
uint32_t StandInDecoder::Adler32(const uint8_t* data, size_t n) {
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < n; ++i) {
    a = (a + data[i]) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// The line is logged before the delete because the destructor closes the log; without bit 0 the
// object stays alive.
void StandInDecoder::Destroy(uint32_t flags) {
  Log("destroy flags=%u", flags);
  if (flags & 1) delete this;
}

int32_t StandInDecoder::InitializeDecoder(AudioDecoderSettings* settings, uint32_t s, uint32_t e,
                                          AudioCodecConfig* config) {
  if (!settings) return -2;
  start = s;
  end = e;
  if (kind == kAac) {
    // AudioSpecificConfig: object type (5 bits), rate index (4), channels (4).
    if (!config || !config->data || config->length < 2) {
      Log("init refused: no AudioSpecificConfig");
      return -2;
    }
    const uint8_t* c = config->data;
    // The rate index straddles two bytes, the low 3 bits of byte 0 and the top bit of byte 1:
    // bytes 0x12 0x10 give index (2<<1)|0 = 4 and channel configuration (0x10>>3)&15 = 2.
    const uint32_t index = ((c[0] & 7u) << 1) | (c[1] >> 7);
    uint32_t channelConfig = (c[1] >> 3) & 15u;
    if (index == 15) {
      if (config->length < 5) return -2;
      // With index 15 a 24-bit frequency follows in bits spread over bytes 1 to 4, and the channel
      // configuration moves down into byte 4, so five bytes are needed.
      const uint32_t written = ((c[1] & 0x7Fu) << 17) | (uint32_t(c[2]) << 9) | (uint32_t(c[3]) << 1) | (c[4] >> 7);
      // A written-out rate of 0 would make every tone's step infinite.
      if (written == 0) {
        Log("init refused: sampling frequency 0");
        return -2;
      }
      rate = written;
      channelConfig = (c[4] >> 3) & 15u;
    } else if (index < sizeof(kAacSamplingRates) / sizeof(kAacSamplingRates[0])) {
      rate = kAacSamplingRates[index];
    } else {
      Log("init refused: reserved sampling frequency index %u", index);
      return -2;
    }
    // Only configuration 1 is mono; 0 and every multichannel value become stereo. The rate is
    // written back so the caller learns what the config chose.
    channels = channelConfig == 1 ? 1 : 2;
    settings->sampleRate = rate;
  } else {
    rate = 8000;
    channels = 1;
    // rate and channels are set before this check, so GetOutputFormat still reports 8000 Hz mono
    // after a refused init.
    if (settings->sampleRate != 8000 || settings->channels != 1) {
      Log("init refused: %u Hz, %u channels", settings->sampleRate, settings->channels);
      return -2;
    }
  }
  Log("init rate=%u channels=%u units=%u start=%u end=%u", rate, channels, settings->unitsPerSecond, s, e);
  return 0;
}

int32_t StandInDecoder::GetOutputFormat(AudioOutputFormat* format) {
  if (!format) return -2;
  format->sampleRate = rate;
  format->channels = static_cast<uint8_t>(channels);
  format->bitsPerSample = 16;
  Log("format rate=%u channels=%u bits=16", rate, channels);
  return 0;
}

// The pitch is 200 to 799 Hz from hash % 600, and the step is 2*pi*f/rate radians per sample
// frame: hash 1000 gives 600 Hz, about 0.471 rad at 8000 Hz. Phase carries across tones so joins
// stay continuous, and it is wrapped only once it passes 1e6 so the double keeps its precision.
void StandInDecoder::Tone(uint32_t hash, uint32_t sampleFrames) {
  const double step = 2.0 * 3.14159265358979 * (200.0 + hash % 600) / rate;
  for (uint32_t i = 0; i < sampleFrames; ++i) {
    const int16_t v = static_cast<int16_t>(4000.0 * std::sin(phase));
    phase += step;
    for (uint32_t c = 0; c < channels; ++c) pcm.push_back(v);
  }
  if (phase > 1e6) phase = std::fmod(phase, 2.0 * 3.14159265358979);
}

// A group is a count byte n, n header bytes, then the payload: length 10 with f[0]=2 gives headers
// f[1] and f[2] and 7 payload bytes. A count of zero or a length too short for the headers is
// logged and the group is dropped.
bool StandInDecoder::TakeFrame(const uint8_t* f, uint32_t length, uint32_t timestamp, uint32_t status) {
  const uint32_t n = length > 0 ? f[0] : 0;
  if (n == 0 || length < 1 + n) {
    Log("frame buffer=%u status=%u t=%u len=%u malformed", buffers, status, timestamp, length);
    return false;
  }
  const uint8_t* payload = f + 1 + n;
  const uint32_t bytes = length - 1 - n;
  char head[3 * 10 + 1] = {};
  // Up to ten header bytes are logged as hex pairs (20 characters plus the terminator in a 31-byte
  // buffer); AAC logs "-" in their place.
  for (uint32_t i = 0; i < n && i < 10; ++i) std::snprintf(head + 2 * i, 3, "%02X", f[1 + i]);
  Log("frame buffer=%u status=%u t=%u len=%u n=%u head=%s hash=%08X", buffers, status, timestamp, length, n,
      kind == kAac ? "-" : head, Adler32(payload, bytes));
  // Each sample of the group: AMR frames are sized by their header byte;
  // EVRC and AAC frames share the group's bytes evenly for their tones.
  uint32_t at = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // AMR takes its size from the frame type in bits 3 to 6 of the sample's header byte; EVRC and
    // AAC split the payload evenly, so 7 bytes over 2 samples give 3 each and leave the last byte
    // out. Clipping to what remains keeps every hash inside the payload.
    uint32_t size = kind == kAmr ? kAmrBytes[(f[1 + i] >> 3) & 15] : bytes / n;
    if (at + size > bytes) size = bytes - at;
    // XOR with the index gives identical samples in one group different hashes.
    const uint32_t hash = Adler32(payload + at, size) ^ i;
    at += size;
    // rate/50 is 20 ms, so 160 sample frames at 8000 Hz.
    Tone(hash, kind == kAac ? 1024 : rate / 50);
  }
  framesThisBuffer += n;
  return true;
}

// Pending pcm is drained first; only when it is empty is the next group fetched. The call stops on
// the source's end, on a full buffer, or after kNotNowTries not-now answers within this call.
// kDecodeEnd comes only when nothing was filled after the end; otherwise the buffer is zero-padded
// and reported filled.
int32_t StandInDecoder::Decode(uint32_t position, uint32_t*, WaveBufferDesc* buffer) {
  if (!buffer || !buffer->data) return -2;
  uint8_t* out = buffer->data;
  const uint32_t capacity = buffer->capacity;
  uint32_t filled = 0;
  int notNow = 0;
  framesThisBuffer = 0;
  // The loop needs room for a whole 16-bit sample; an odd last byte is zeroed by the memset below.
  while (filled + 2 <= capacity) {
    if (pcmRead < pcm.size()) {
      const size_t n = std::min<size_t>(pcm.size() - pcmRead, (capacity - filled) / 2);
      std::memcpy(out + filled, pcm.data() + pcmRead, n * 2);
      pcmRead += n;
      filled += static_cast<uint32_t>(n * 2);
      continue;
    }
    // Clearing happens only after the pcm is fully copied, so the tail of a group that did not fit
    // carries over into the next Decode call.
    pcm.clear();
    pcmRead = 0;
    if (ended) break;
    uint32_t ts = 0, length = 0;
    const uint32_t status = source->ReadFrame(frame.data(), kFrameCapacity, &ts, &length);
    if (status == kReadEnd) {
      Log("end of data buffer=%u", buffers);
      ended = true;
    } else if (status == kReadNotNow) {
      if (++notNow >= kNotNowTries) break;
    } else if (length > kFrameCapacity) {
      Log("frame buffer=%u length %u beyond the buffer", buffers, length);
    } else {
      TakeFrame(frame.data(), length, ts, status);
    }
  }
  if (filled == 0 && ended) return kDecodeEnd;
  if (filled < capacity) std::memset(out + filled, 0, capacity - filled);  // silence to the end
  // 4096 bytes of mono at 8000 Hz give 2048 sample frames, so 2048*1000/8000 = 256 ms; a rate of 0
  // before init gives 0.
  msThisBuffer = rate ? filled / 2 / channels * 1000 / rate : 0;
  Log("decode buffer=%u position=%u bytes=%u audio=%u", buffers, position, capacity, filled);
  ++buffers;
  return kDecodeFilled;
}

// Only pending pcm and the end flag are cleared; phase, the buffer count and the source's position
// stay, so after an end Decode asks the source again.
void StandInDecoder::Reset(uint32_t s, uint32_t e) {
  start = s;
  end = e;
  pcm.clear();
  pcmRead = 0;
  ended = false;
  Log("reset start=%u end=%u", s, e);
}

void StandInDecoder::Stop() { Log("stop"); }

void StandInDecoder::SetSyncWindows(uint32_t first, uint32_t second) {
  Log("sync windows first=%u second=%u", first, second);
}

// The whole record is zeroed and just two words are set, both describing the last Decode call: the
// samples taken and its milliseconds of audio.
void StandInDecoder::GetStatistics(AudioDecoderStatistics* s) {
  if (!s) return;
  std::memset(s, 0, sizeof(*s));
  s->words[1] = framesThisBuffer;
  s->words[3] = msThisBuffer;
}
