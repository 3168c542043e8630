// The video side of one opened clip: a worker thread that pulls access units
// from the source (one or two layers), decodes them, and shows each picture
// at its time against the player clock: more than 120 ms late it is decoded
// but not shown; early by a quarter of its interval (at most 50 ms) or more,
// it is held until due. It owns its run event, thread, renderer and decoder;
// the engine drives it through `VideoThread` (engine_parts.h).
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "engine_parts.h"
#include "video/display_format.h"
#include "video/vdec.h"

class MediaSource;
class PlayerContext;
class PlayerShellServices;
class VideoRenderer;

class VideoPlayoutThread : public VideoThread {
 public:
  static constexpr uint32_t kMaxLayers = 4;
  static constexpr uint32_t kDefaultCapacity = 0xFFFFF;
  static constexpr int32_t kLateMs = -120;
  static constexpr int32_t kEarlyMs = 50;
  // How soon a source that had nothing is asked again.
  static constexpr uint32_t kLaterMs = 20;
  // A picture early by this part of the time since the one before it is
  // held: drawn at once, it would replace that one after a few milliseconds.
  static constexpr int32_t kHoldPart = 4;
  static constexpr DWORD kJoinMs = 5000;
  // The longest the first picture waits for the shell's resize and repaint.
  static constexpr uint32_t kSettleLimitMs = 1000;
  // Run's results.
  static constexpr uint32_t kNoRenderer = 29;
  // CreateRenderer's.
  static constexpr uint32_t kRendererNotReady = 31;

  // What the thread did, for the debug line and for tests.
  struct Counters {
    uint32_t iterations = 0;  // loop iterations, with or without a picture
    uint32_t skipped = 0;     // late: decoded, not shown
    uint32_t held = 0;        // early: shown when due
    uint32_t presented = 0;   // handed to the renderer
    uint32_t spaced = 0;      // held back so that the one before stood its least
  };

  // shell gives the settings "Debug" and "PostProcessing" and the message
  // box of the renderer; it may be null (no settings, no message).
  VideoPlayoutThread(PlayerContext* context, MediaSource* source, PlayerShellServices* shell);
  ~VideoPlayoutThread() override;

  // The engine's control operations (its thread).
  uint32_t Start() override;
  uint32_t Pause() override;
  uint32_t Resume(int32_t positionMs) override;
  uint32_t Stop() override;
  void GetVideoSize(uint32_t* width, uint32_t* height) override;
  uint32_t Repaint(uint32_t contentFlags) override;
  bool AwaitsFirstPicture() const override;
  void SetDisplayMode(uint32_t mode) override;

  uint32_t CreateRenderer();
  virtual uint32_t RenderFrame(const uint8_t* const planes[3], int32_t left, int32_t top,
                               const DisplayFormat& source, uint32_t mode);

  // The thread body's steps.
  uint32_t OpenDecoder();
  uint32_t DecodeFrame();
  virtual uint32_t Run();

  bool RendererReady() const { return rendererReady != 0; }
  VideoRenderer* CurrentRenderer() const { return currentRenderer; }
  const VideoDecoder& Decoder() const { return decoder; }
  // Read after the thread has ended.
  Counters GetCounters() const { return counters; }
  bool ThreadEnded() const;
  // Ends the thread however the engine stands; a subclass whose overrides
  // the thread calls must do this in its own destructor.
  void Join();
  // 1 while a late picture is shown anyway: only in the loop's first turn.
  static bool IsLate(int32_t lateness, uint32_t iteration) { return lateness < kLateMs && iteration != 1; }
  // How early a picture must be to be held, given the time since the
  // picture before it (0 or less when unknown, and then 50 ms): a quarter of
  // that, and never more than 50 ms, the rule slow clips always had.
  static int32_t HoldFrom(int32_t interval) {
    return interval <= 0 ? kEarlyMs : std::clamp(interval / kHoldPart, int32_t{1}, kEarlyMs);
  }
  // How long a picture stands at least before the next replaces it, given
  // the time between them (0 when unknown: no rule): three fifths of that,
  // at most 50 ms. A picture drawn late (a slow draw or a thread held up on
  // a loaded machine) was replaced by the next, due at once, within a few
  // milliseconds and never reached the eye; held so, the pictures after a
  // hold-up catch up by two fifths of their interval each.
  static int32_t MinStand(int32_t interval) {
    return interval <= 0 ? 0 : std::clamp(interval * kStandPart / 5, int32_t{1}, kEarlyMs);
  }
  static constexpr int32_t kStandPart = 3;
  // How late this machine's waits woke at least, of the last few (0 until
  // there are that many): a stand is waited that much short, so that with
  // the late wake-up it comes to its least. Waited in full, each late
  // wake-up added to the next picture's lateness until several in a row
  // were more than 120 ms late and skipped; shortened instead by how late
  // the next picture was, a picture after a hold-up stood a few
  // milliseconds and never reached the screen.
  static constexpr size_t kWakeHistory = 3;
  int32_t WakeLate() const;
  // The longest a picture waits for a start's sound (the device's own limit
  // for its lead-in is 2 s), counted while playing.
  static constexpr uint32_t kSoundLimitMs = 3000;
  static constexpr uint32_t kSoundSliceMs = 20;

 protected:
  // Every pause of the thread (held pictures, waiting for data) goes through
  // here, so a test can run it on its own clock.
  virtual void Wait(uint32_t ms) { Sleep(ms); }
  bool Stopping();

 private:
  static unsigned __stdcall ThreadMain(void* self);
  void FreeInputBuffers();
  // Reads units until one tells the H.263 picture size (or, with
  // firstUnitOnly, until the first that has bytes); the unit stays pending.
  bool ProbeShortHeaderSize(uint32_t layer, bool firstUnitOnly, int* width, int* height);
  // Before a read of the source: false when a seek's resynchronisation
  // comes first, or the run ends. Waits while the reads are held and, out
  // of the read, while the source's pictures wait for its sound.
  bool BeginRead();
  // A seek taken up: the units read before it are not of its place.
  void ForgetUnits();
  // The message for a decoder that could not be made (w x h: the pictures'
  // size, 0 when unknown).
  void ReportUndecodable(int w, int h);
  // Holds an early picture until due, in slices that watch the engine and the
  // clock; a start's first picture (first) also until the start's clock
  // waits for it alone (PlayerContext::StartAtPicture).
  void HoldUntil(int32_t timestamp, bool first = false);
  // Until the sound a start's clock waits for has started, a stop or a seek.
  void AwaitSound();
  // The video area is already as large as the pictures.
  bool AreaHolds();
  uint32_t ReadSetting(const char16_t* name, uint32_t id);
  void WriteDebug(uint32_t y, const char* text);

  PlayerContext* context;
  MediaSource* source;
  PlayerShellServices* shell;

  // VideoThread's part.
  uint32_t width = 0, height = 0;
  HANDLE runEvent = nullptr;
  HANDLE thread = nullptr;
  DWORD threadId = 0;
  volatile uint8_t resyncRequested = 0;
  // From a pause of a file until the play goes on, the source is not read
  // (a seek moves its tracks meanwhile); reading: a read is in flight,
  // which the pause waits for. A stream's reads, which wait for its data,
  // are not waited for: it is not sought so.
  volatile LONG readsHeld = 0, reading = 0;
  static constexpr DWORD kReadWaitMs = 500;
  static constexpr DWORD kReadSliceMs = 5;
  VideoRenderer* currentRenderer = nullptr;
  VideoRenderer* fullScreenRenderer = nullptr;
  VideoRenderer* windowRenderer = nullptr;
  uint32_t fullScreen = 0;
  uint32_t rendererReady = 0;
  int32_t drawLeft = 0, drawTop = 0;
  // Set by the destructor: the thread ends even when the engine forgot to stop it.
  std::atomic<bool> quit{false};
  // Set by Stop: this run ends, whatever state the engine is in by then.
  std::atomic<bool> stopRequested{false};
  // The surface holds a picture of this run: a repaint while playing shows
  // it (before that the area keeps the start-up logo).
  std::atomic<bool> pictureShown{false};

  // The playout's part.
  uint32_t layerCount = 0;
  VideoDecoder decoder = {};
  uint32_t configSize[kMaxLayers] = {};
  const uint8_t* configData[kMaxLayers] = {};
  int32_t inputSize[kMaxLayers] = {};
  uint32_t inputCapacity[kMaxLayers] = {};
  int32_t inputTime[kMaxLayers] = {};
  uint8_t* inputBuffer[kMaxLayers] = {};
  bool layerEnded[kMaxLayers] = {};
  uint32_t pendingStatus[kMaxLayers] = {};  // the read status of a unit left pending by the probe
  uint8_t* outputPicture = nullptr;
  const uint8_t* planes[3] = {};
  uint32_t frameArea = 0;
  DisplayFormat sourceFormat = {};
  uint32_t waitForIntra = 0;
  uint32_t debugLevel = 0;
  int32_t lastTimestamp = -1;  // of the last picture decoded; -1 after a start or a seek
  int64_t lastShownAt = -1;    // the clock once the last picture was drawn; -1 as lastTimestamp
  bool lastWasFirst = false;   // the last picture drawn was the first since lastShownAt was -1
  uint32_t startSerial = 0;    // the context's start this run's pictures belong to, since the last resync
  int32_t wakes[kWakeHistory] = {};  // how late the last holds woke, a ring
  uint32_t wakeCount = 0;
  Counters counters;
};
