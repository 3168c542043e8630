// The one object every worker of the player holds instead of the engine,
// the clock and the user interface: it reads the engine state and the play
// clock, carries reports to the observer, and builds the texts that
// identify the player to servers. Called from any thread; only the play
// clock's hold takes a lock.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class EngineNotifier;
class PlayerEngine;
class TickClock;
struct ClipEntryInfo;

class PlayerContext {
 public:
  PlayerContext(PlayerEngine* engine, EngineNotifier* notifier, TickClock* clock);
  ~PlayerContext();

  uint32_t GetEngineState();
  // The single path by which workers stop playback on errors.
  // argument is the message box style; the answer is returned.
  int ReportError(uint32_t messageId, const char16_t* text, uint32_t argument, bool releaseSource);
  // The same with an 8-bit UTF-8 text, such as a server's own message.
  int ReportError(uint32_t messageId, const char* utf8Text, uint32_t argument, bool releaseSource);
  void SetStatusText(uint32_t statusId);
  void SetPlayerState(uint32_t state, bool alsoEngine);
  uint32_t StreamFinished(uint32_t part);
  // A source at the clip's end asks whether the play goes on into a repeat.
  bool TakeRepeat();
  uint32_t CheckConnection(uint32_t value);
  void SetPosition(uint32_t ms);
  uint32_t GetPosition();
  // Where the sound heard last put the clock, run on since without what is
  // left of a slew towards it (GetPosition where nothing slews). Wine's
  // device, starved on a loaded machine, stalls 250-300 ms at a time with a
  // second of our sound queued, and the clock slewing after it ran
  // 150-400 ms ahead of what was heard: pictures on time for the sound were
  // skipped as late for the clock.
  uint32_t HeardPosition();
  // Where the sound the device has played puts the clock. A clock found
  // off by up to kSlewLimitMs is not set there at once, which held the
  // picture on the screen for that long (ahead) or showed several at once
  // (behind), but runs at 3/4 or 5/4 of its pace until it meets the sound;
  // one further ahead runs at half its pace, never back (Wine's device,
  // starved on a loaded machine, fell 590 ms behind and a picture stood
  // 1.4 s); one further behind is set there.
  //
  // The sound's and the pictures' reports carry the serial of the start
  // they belong to (StartSerial, as the run or the range began): one of a
  // start before this one (a buffer played, a lead-in back or a run ended
  // before a seek's range was taken up) is no news of it, and is ignored.
  // kThisStart: of whatever start is on (a worker that is ending).
  static constexpr uint32_t kThisStart = 0xFFFFFFFF;
  void FollowSound(uint32_t ms, uint32_t serial = kThisStart);
  static constexpr int64_t kSlewLimitMs = 500;
  // The media time stands still from HoldClock to ReleaseClock (a pause),
  // then runs on from where it stood; a position set meanwhile is where it
  // resumes. A pause within a start hold keeps what that waits for: let go
  // at the Play, the clock ran while the device still played the silence
  // ahead of the sound, and the sound came that much behind its pictures.
  // DropClockHold forgets a hold without touching the clock.
  void HoldClock();
  void ReleaseClock();
  void DropClockHold();
  // A hold until playing starts: from a play or a seek until the audio's
  // first buffer has gone to the device (SoundStarted) and the first
  // picture is on the screen (PictureShown), of those asked for, so that
  // the clock does not run on while the device is opened, the decoder made
  // or the first units read and decoded, and the first pictures are then
  // late and replaced at once.
  void HoldClockUntilStarted(bool sound, bool picture);
  // heard: the device sounds from now on (its lead-in came back), not only
  // written to. The picture then goes up (the window may take tens of
  // milliseconds to grow for it, hundreds on a loaded machine), and the
  // clock is let go from where the sound has got to by then: from where it
  // was held, the sound ran ahead of the pictures by that much (113 ms).
  void SoundStarted(bool heard = false, uint32_t serial = kThisStart);
  // The sound's run has ended: a start waits for it no more, and nothing
  // moves its held clock but the pictures.
  void SoundEnded(uint32_t serial = kThisStart);
  void PictureShown(uint32_t serial = kThisStart);
  // A start held for its first picture alone, with no sound to move the
  // clock (none in the play, or it has ended): that picture is due now, and
  // the clock goes on from its time where that is later. Held until the
  // clock came to it, a picture after the place (a seek between pictures, a
  // file whose pictures start later than its start) stood for good on a
  // clock that waited for it. serial is the start's (StartSerial, read once
  // it began): a picture of the run before it is not its first. False, and
  // the clock untouched, otherwise.
  bool StartAtPicture(uint32_t ms, uint32_t serial);
  // The first picture of a start held for its sound too lies ahead of the
  // place (the pictures start later than the sound): the clock runs with
  // the sound, and the picture comes at its time. serial as above.
  void PictureAhead(uint32_t serial);
  uint32_t StartSerial();
  // Waits up to ms for the sound a start hold waits for: true once none is
  // awaited. The picture at the hold's time is drawn as it is heard.
  bool AwaitSound(uint32_t ms);
  // A start's silence ahead of the sound waits while the video area grows
  // for its pictures: asked by the play (ExpectArea), ended by the video
  // thread once the area holds them or needs no growth (AreaSettled).
  // Grown while the silence played, the area showed the first picture all
  // through it (0.6-0.7 s); grown after, the sound ran on while it grew and
  // the next pictures came late and were dropped.
  void ExpectArea(bool expect);
  void AreaSettled();
  bool AreaExpected();
  // Waits up to ms: true once no growth is awaited.
  bool AwaitArea(uint32_t ms);
  void NotifyVideoSize(uint32_t width, uint32_t height, uint32_t flag);
  // Once the window's thread has acted on what was told before (a size) and
  // repainted; see PlayerEngine::AwaitWindowSettled.
  bool AwaitWindowSettled(uint32_t limitMs, const std::function<bool()>& stop);
  HWND GetVideoWindow();
  HINSTANCE GetInstance();
  void SetBufferLevel(uint32_t percent);
  void SetProgress(uint32_t value);
  void GetStatus(ClipEntryInfo* out);
  uint32_t Play(int32_t positionMs);
  void SetText(const char16_t* text);
  void EnableCommand(uint32_t commandId, uint32_t enable);
  uint32_t SelectCodec(const char16_t* codecName, uint32_t startMs, uint32_t endMs, uint32_t trackId);
  uint32_t OpenComplete(uint32_t code);
  void WriteDebugLine(uint32_t x, uint32_t y, const char16_t* text);
  uint32_t ReleaseDownloadLock();
  uint32_t GetClockInfo(void*, void*) { return 0; }

  // Newly allocated zero-terminated UTF-8 texts; the caller frees them with
  // delete[].
  char* BuildDeviceInfo();
  char* BuildUserAgent();
  char* BuildNetworkType();

 private:
  PlayerEngine* engine;
  EngineNotifier* notifier;
  TickClock* clock;
  std::mutex holdLock;
  bool held = false;
  // What a start hold waits for (0 for a pause's hold).
  static constexpr uint32_t kWaitSound = 1, kWaitPicture = 2;
  uint32_t waitingFor = 0;
  // The start hold's clock moves with the sound until its run ends.
  bool soundLeads = false;
  uint32_t startSerial = 0;
  bool areaPending = false;
  std::condition_variable started;
  void Started(uint32_t what, uint32_t serial);
  // With holdLock held.
  bool OfThisStart(uint32_t serial) const { return serial == kThisStart || serial == startSerial; }
  // When the sound was heard to start within a start hold (0: not, or
  // paused since: then heardBeforePause, and heldAt has moved on by it).
  uint64_t soundHeardAt = 0;
  bool heardBeforePause = false;
  // Between HoldClock and ReleaseClock: a start hold that gets what it
  // waits for meanwhile is let go by the Play.
  bool paused = false;
  // The clock reads this much ahead of the sound (behind when negative),
  // shrinking by the time since slewFromMs over slewParts.
  int64_t slewMs = 0;
  uint64_t slewFromMs = 0;
  int64_t slewParts = 4;
  // With holdLock held: what is left of the slew, and the clock with it.
  int64_t Slew();
  uint32_t Shown();
  uint32_t heldAt = 0;
};
