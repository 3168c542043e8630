// The player's audio path for one clip: binds the outside decoder library of
// the track's codec by file name, configures it, runs the audio thread that
// has the library fill PCM buffers for the time they will be heard and
// queues them on the waveOut device, and sets the player clock each time a
// buffer has played. The library pulls compressed frames through ReadFrame.
//
// Threads: control calls on the engine's thread; the decode/sync loop,
// ReadFrame and the library's work on the audio thread (highest
// priority); OnWaveDone on the device's callback thread. The words shared
// between them are single 32-bit values; runEvent gates the loop.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "engine/decoder_library.h"
#include "engine_parts.h"

class MediaSource;
class PlayerContext;
class PlayerShellServices;
class WaveOutApi;
class WaveOutDevice;

class AudioDecoderBinding final : public AudioFrameSource, public AudioDecoder {
 public:
  static constexpr uint32_t kNoCodec = 3;
  static constexpr uint32_t kBufferCount = 3;
  static constexpr DWORD kJoinMs = 5000;
  // The silence ahead of the first buffer, and how long the clock waits
  // for it to come back. Wine's device counts its first 100 ms as played at
  // once and then runs at about two thirds of its pace for 400 ms: a
  // shorter lead-in came back while the device was still silent.
  static constexpr uint32_t kLeadInMs = 400;
  static constexpr DWORD kLeadInLimitMs = 2000;
  // How long the lead-in waits for the video area to grow (the video
  // thread's wait for the window is 1 s, after the decoder is made).
  static constexpr DWORD kAreaLimitMs = 1500;
  // What the device still sends once it reports a sample played: Wine's
  // hands each period to PulseAudio and counts it played, and the server
  // holds up to the latency asked (500 ms under tools/wine-run): a device
  // closed 300 ms after it counted the last sound played lost the sound's
  // last 50-100 ms, 400 ms after, nothing of it.
  static constexpr DWORD kOutputDelayMs = 500;
  // Silence written behind the last sound, longer than the wait above: Wine's
  // device stops its stream once its last buffer counts as played, and what
  // the server still held of it was never heard (the sound's last 240-280
  // ms; a mark past the pictures' end, lost whole).
  static constexpr DWORD kTailSilenceMs = 800;

  // shell may be null (settings then read as absent); api null: waveOut.
  AudioDecoderBinding(PlayerContext* context, MediaSource* source, PlayerShellServices* shell,
                      WaveOutApi* api = nullptr);
  ~AudioDecoderBinding() override;

  uint32_t LoadCodec(const CodecEntry& codec, uint32_t startMs, uint32_t endMs, uint32_t trackId) override;
  uint32_t SelectTrack(uint32_t trackId);
  uint32_t OpenDevice() override;
  void SetPlayRange(uint32_t startMs, uint32_t endMs) override;
  uint32_t Start() override;
  uint32_t Pause() override;
  uint32_t Resume(int32_t positionMs) override;
  uint32_t Stop() override;
  void SetVolume(uint32_t volume) override;
  bool RunEnded() override;
  bool RejoinEndedRun() override;
  uint32_t GetVolume() const;

  uint32_t ReadFrame(uint8_t* buffer, uint32_t capacity, uint32_t* timestamp, uint32_t* length) override;
  static void OnWaveDone(void* self, uint32_t sequence);

  // The result of SetPlayRange, as the engine-facing call has none.
  uint32_t LastRangeResult() const { return lastRangeResult; }
  uint32_t CodecType() const { return codecType; }
  HMODULE Library() const { return library; }
  CAIDecoder* Decoder() const { return decoder; }
  WaveOutDevice* Device() const { return device; }
  uint32_t Configured() const { return configured; }
  uint32_t BufferMs() const { return bufferMs; }
  uint32_t BufferBytes() const { return bufferBytes; }
  uint32_t UnitsPerSecond() const { return settings.unitsPerSecond; }
  const AudioDecoderSettings& Settings() const { return settings; }
  const AudioOutputFormat& OutputFormat() const { return outputFormat; }
  uint32_t RangeStart() const { return rangeStart; }
  uint32_t RangeEnd() const { return rangeEnd; }
  uint32_t BuffersQueued() const { return buffersQueued; }
  uint32_t ResyncSequence() const { return resyncSequence; }
  uint32_t BaseTimeMs() const { return baseTimeMs; }
  uint32_t DecodePosition() const { return decodePosition; }
  uint32_t LoadCount() const { return loadCount; }
  HANDLE Thread() const { return thread; }

  // One buffer through the library: 0 go on, 1 end of stream (also after a
  // reported failure). Used by the loop; tests call it directly.
  uint32_t DecodeBuffer(WaveBufferDesc* buffer);
  // Sets the state a resynchronisation (the range taken up) leaves, for
  // tests of the clock.
  void SetResyncState(uint32_t buffersQueuedNow, uint32_t resyncAt, uint32_t baseMs);

 private:
  static DWORD WINAPI ThreadMain(LPVOID self);
  // Tells the thread to end and waits up to limitMs: true when there is no
  // thread any more (never on the thread itself).
  bool EndThread(DWORD limitMs);
  uint32_t SyncLoop();
  // At the end of the stream: until the device has sounded the last sample
  // written that is not silence, a pause holding the wait; false when a
  // stop or a new range came first.
  bool DrainSound();
  // At the end of the stream, before the drain: silence up to kTailSilenceMs
  // past the last sound; false when a stop or a new range came first.
  bool QueueTailSilence();
  void ReleaseBinding();
  void ShowDebugBox(const char16_t* text, const char16_t* title);
  void WriteDebugLine(uint32_t line, const char* text);
  bool ReadDword(const char16_t* name, uint32_t* value);

  PlayerContext* context;
  MediaSource* source;
  PlayerShellServices* shell;
  WaveOutApi* api;
  HANDLE runEvent = nullptr;
  HANDLE thread = nullptr;
  DWORD threadId = 0;
  // Set by Stop and the destructor: the running loop and ReadFrame end.
  volatile uint32_t quit = 0;
  HMODULE library = nullptr;
  GetInterfaceFn* getInterface = nullptr;
  FreeInterfaceFn* freeInterface = nullptr;
  CAIDecoder* decoder = nullptr;
  uint32_t codecType = kNoCodec;
  WaveOutDevice* device = nullptr;
  AudioDecoderSettings settings = {};
  AudioCodecConfig codecConfig = {};
  AudioOutputFormat outputFormat = {};
  AudioDecoderStatistics statistics = {};
  uint32_t bufferMs = 200;
  uint32_t bufferBytes = 0;
  uint32_t volume = 40;
  uint32_t startTime = 0, endTime = 0;
  volatile uint32_t rangeStart = 0, rangeEnd = 0x7FFFFFFF;
  volatile uint32_t decodePosition = 0;
  volatile uint32_t baseTimeMs = 0;
  volatile uint32_t buffersQueued = 0;
  volatile uint32_t resyncSequence = 0;
  volatile uint32_t resyncPending = 0;
  volatile uint32_t configured = 0;
  volatile uint32_t rangePending = 0;
  // Set as the loop gives up at the end of the stream; a range set after it
  // was set is not read by this run (see RunEnded).
  volatile LONG ended = 0;
  // The start (the context's serial) the sound being played belongs to,
  // taken at Start and as a new range is taken up: what a run or range
  // before it reports (a buffer played, the lead-in back, the run's end)
  // is no news of that start.
  volatile LONG soundSerial = 0;
  // From a pause until the play goes on or a new range comes, the source
  // is not read (a seek moves its tracks meanwhile); reading: a read is in
  // flight, which the pause waits for.
  volatile LONG readsHeld = 0, reading = 0;
  static constexpr DWORD kReadWaitMs = 500;
  // Before a read: false when a new range or a stop came instead.
  bool BeginRead();
  // No buffer has gone to the device since the start or the last new range.
  volatile uint32_t soundPending = 0;
  // The lead-in written ahead of the first buffer has not come back: the
  // clock's start hold waits for it (until kLeadInLimitMs).
  volatile LONG leadInPending = 0;
  volatile DWORD leadInAt = 0;
  void EndLeadIn();
  // Until the video area has grown for the pictures or a new range comes;
  // false on a stop.
  bool AwaitVideoArea();
  // The sound's time line (audio thread): the first frame after the last
  // resynchronisation, its time stamp and the bytes written before it; the
  // last frame group read, to find a gap or an overlap after it.
  bool anchorValid = false;
  uint32_t anchorUnits = 0;
  uint64_t anchorBytes = 0;
  // Bytes written since the device opened or was flushed up to the end of
  // the last sample that is not silence (the library pads a buffer its data
  // ends in with silence).
  uint64_t soundEndBytes = 0;
  bool haveLast = false;
  uint32_t lastUnits = 0, lastSamples = 0;
  // A frame read after a gap, held back while the library ends what it has
  // and silence fills up to the frame's place (placeBytes); released once
  // the library is set to go on there, then handed over by ReadFrame.
  bool holding = false, released = false;
  std::vector<uint8_t> held;
  uint32_t heldUnits = 0, heldResult = 0;
  uint64_t placeBytes = 0;
  void ForgetTimeLine();
  void NoteFrame(uint32_t units, const uint8_t* group, uint32_t length);
  uint32_t debugLevel = 0;
  uint32_t lipSync = 1;
  uint32_t syncWindowFirstMs = 350, syncWindowSecondMs = 250;
  uint32_t debugClockStarted = 0;
  uint32_t lastRangeResult = 0;
  uint32_t loadCount = 0;
};
