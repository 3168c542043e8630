/*
 * PlayerController turns the command line and the user's requests into opens and plays on the
 * session, chooses the tracks once an open has completed, and writes each step to the shell's
 * instrumentation log. Init must run before anything else, because it makes the status and the
 * session that every other method dereferences. An open goes from OpenCommandLine or OpenUrl to
 * session->OpenMedia, and the result comes back through OnOpenComplete. OnOpenComplete then
 * chooses and selects the tracks and calls Play for the stored range. Each refusal is shown
 * through the status and passed to session->OnPlayFailed, so a program that was asked to close at
 * the end still closes.
 */
#include "player_controller.h"

#include <string>

#include "engine/command_line.h"
#include "engine/player_ids.h"
#include "engine/track_choice.h"
#include "media_source.h"
#include "player_engine.h"
#include "player_observer.h"
#include "shell/engine_services.h"

namespace {
// Returned by ChooseAndSelectTracks when its refusal box has already been shown; OnOpenComplete
// shows nothing more and turns it into 1.
constexpr uint32_t kRefusalShown = 0xFFFFFFFF;
}  // namespace

PlayerController::PlayerController(PlayerShellServices* sh, EngineParts* p) : shell(sh), parts(p) {}

// Shutdown nulls both pointers, so a second call finds no session and deletes only a null status.
PlayerController::~PlayerController() { Shutdown(); }

// The status is made first because the session is built on it. exitWhenDone is reset to 0 before
// the command line may set it. Without a command line, Init returns 0.
uint32_t PlayerController::Init(HWND mainWindow, HINSTANCE instance, PlayerObserver* obs,
                                const char16_t* commandLine) {
  observer = obs;
  status = new PlayerStatus(observer, this);
  status->mainWindow = mainWindow;
  status->instance = instance;
  session = new PlayerSession(status, shell, parts);
  session->entryInfo.exitWhenDone = 0;
  if (observer) observer->Attach(this);
  return commandLine ? OpenCommandLine(commandLine) : 0;
}

// The session is torn down and deleted before the status it was given is deleted.
void PlayerController::Shutdown() {
  if (session) {
    session->Teardown();
    delete session;
    session = nullptr;
  }
  delete status;
  status = nullptr;
}

void PlayerController::Log(const char16_t* line) {
  // Before Init, or after Shutdown, the log line goes out with a null instance.
  shell->InstrumentLog(status ? status->GetInstance() : nullptr, line);
}

void PlayerController::LogValue(const char16_t* label, const char16_t* value) {
  // A null value logs the label alone, followed by the newline.
  Log((std::u16string(label) + (value ? value : u"") + u"\n").c_str());
}

void PlayerController::LogNumber(const char16_t* label, int64_t value) {
  // to_string yields only ASCII digits and '-', so widening each char gives the same text; for
  // example, -42 becomes u"-42".
  const std::string digits = std::to_string(value);
  LogValue(label, std::u16string(digits.begin(), digits.end()).c_str());
}

uint32_t PlayerController::OpenCommandLine(const char16_t* text) {
  // A null or empty command line opens nothing and is not an error.
  if (!text || !*text) return 0;
  PlayerCommandLine line;
  if (!ParseCommandLine(text, &line)) {
    status->ShowError(ids::kMsgBadCommandLine, nullptr, 0);
    return kBadCommandLine;
  }
  // The play count is taken only when repeating is asked for; otherwise the session's count is
  // left as it was.
  if (line.repeat) {
    status->SetRepeat(1);
    session->entryInfo.playCount = line.playCount;
  }
  // With "-X", the commands that would open something else are disabled for the rest of the run.
  if (line.exitWhenDone) {
    session->entryInfo.exitWhenDone = 1;
    session->exitAsked = true;
    for (uint32_t id : {ids::kCmdOpen, ids::kCmdOpenLocation, ids::kCmdRecent, ids::kCmdFavorites})
      status->EnableCommand(id, 0);
  }
  if (line.volume >= 0) {
    SetVolume(static_cast<uint32_t>(line.volume));
    status->SetIndicator(static_cast<uint32_t>(line.volume));
  }
  // At most 9 characters are copied into the 10-unit buffer.
  if (!line.audioCodec.empty()) line.audioCodec.copy(preferredAudioCodec, 9);
  // The command line's clip always plays from 0 to its end.
  const uint32_t rc = OpenUrl(line.name.c_str(), nullptr, 0, 0, kPlayToEnd);
  if (rc == 0) status->EnableCommand(ids::kCmdClipInfo, 1);
  // A clip refused at once never plays to an end that would close the
  // program: once its box is answered, "-X" is done.
  if (rc != kOk && rc != kNotYet && line.exitWhenDone) session->RequestClose();
  return rc;
}

uint32_t PlayerController::OpenUrl(const char16_t* text, const uint8_t* data, uint32_t size,
                                   uint32_t start, uint32_t end) {
  // The range is stored before the open, because OnOpenComplete and Play read it once the engine
  // reports back.
  startMs = start;
  endMs = end;
  Log(u"\n");
  LogValue(u"URL: ", text);
  HINSTANCE instance = status->GetInstance();
  uint32_t restart = 0;
  shell->ReadSettingDwordById(instance, ids::kSetRestart, &restart);
  char16_t lastDownload[256] = {};
  shell->ReadSettingStringById(instance, ids::kSetLastDownload, lastDownload);
  const std::u16string upper = UpperAscii(text ? text : u"");
  if (upper.starts_with(u"HTTP://")) {
    // Only the suspended download may be resumed from an address.
    if (restart == 0 || upper != UpperAscii(lastDownload)) {
      status->ShowError(ids::kMsgUnsupported, nullptr, 0);
      return kUnsupported;
    }
  }
  return session->OpenMedia(text, data, size);
}

// A failed open leaves the player stopped. Only the listed codes get a message, any other code is
// returned silently, and either way OnPlayFailed runs.
uint32_t PlayerController::OnOpenComplete(uint32_t code) {
  if (code != 0) {
    status->SetPlayerState(kPlayerStopped);
    switch (code) {
      case 14: status->ShowError(ids::kMsgLowStorage, nullptr, 0); break;
      case 15: status->ShowError(ids::kMsgUnableToPlayClip, address, 0); break;
      case 17: status->ShowError(ids::kMsgFileNotFound, nullptr, 0); break;
      case 18:
      case 35: status->ShowError(ids::kMsgInvalidParameter, nullptr, 0); break;
      case 19: status->ShowError(ids::kMsgTimedOut, nullptr, 0); break;
      case 25: status->ShowError(ids::kMsgNoConnection, nullptr, 0); break;
      default: break;
    }
    session->OnPlayFailed();
    return code;
  }
  // With no start given, the session supplies the range; for example, a descriptor entry's.
  if (startMs == 0) session->GetPlayRange(&startMs, &endMs);
  const uint32_t rc = ChooseAndSelectTracks();
  switch (rc) {
    case 0: return Play(startMs, endMs);
    case kRefusalShown: break;
    case kFileNotOpened: status->ShowError(ids::kMsgUnsupported, nullptr, 0); break;
    case kVersionTooOld: status->ShowError(ids::kMsgVersionTooOld, nullptr, 0); break;
    case kTrackSetupFailed: break;
    default: status->ShowError(ids::kMsgClipNotFound, nullptr, 0); break;
  }
  session->OnPlayFailed();
  // A refusal that was already shown reports 1, while any other failure returns its own code.
  return rc == kRefusalShown ? 1 : rc;
}

// Chooses the tracks and has the engine select them: 0, kRefusalShown when
// a refusal was already reported, else the code of the first failure.
uint32_t PlayerController::ChooseAndSelectTracks() {
  // At most kMaxTracks rows are copied. A negative count means the list failed: n is then 0, and
  // the check at the end replaces rc (-2: the file was not opened; any other negative value: the
  // version is too old).
  PlayerEngine* engine = session->Engine();
  int32_t count = 0;
  const TrackEntry* list = engine->GetTrackList(&count);
  TrackEntry rows[kMaxTracks] = {};
  const uint32_t n = count > 0 ? std::min<uint32_t>(static_cast<uint32_t>(count), kMaxTracks) : 0;
  for (uint32_t i = 0; list && i < n; ++i) rows[i] = list[i];
  // Exactly three codec entries are offered to the choice, by short name and availability.
  CodecAvailability codecs[3];
  for (uint32_t i = 0; i < 3; ++i) {
    const CodecEntry& e = engine->GetCodecEntry(i);
    codecs[i] = {std::u16string_view(e.shortName), e.available != 0};
  }
  const TrackChoice choice = ChooseTracks(rows, n, codecs, 3, preferredAudioCodec);
  soundless = choice.soundless;
  // A clip choosing more than two MPEG-4 layers is refused as unsupported.
  if (choice.mpeg4Layers > 2) {
    status->SetPlayerState(kPlayerStopped);
    status->ShowError(ids::kMsgUnsupported, nullptr, 0);
    return kRefusalShown;
  }
  // A preferred audio codec from the command line that matches no track refuses the clip, rather
  // than playing another sound.
  if (preferredAudioCodec[0] && !choice.preferredFound) {
    status->SetPlayerState(kPlayerStopped);
    status->ShowError(ids::kMsgCannotPlayAudio, nullptr, 0);
    return kRefusalShown;
  }
  auto select = [&](const TrackEntry& row) {
    const uint32_t rc = engine->SelectTrack(row.trackId);
    LogValue(u"Select track: ", std::u16string(CodecName(row)).c_str());
    LogNumber(u"Bitrate: ", row.bitrate);
    return rc;
  };
  uint32_t rc = 0;
  // Both bits are tested: compared as a number, the preferred bit alone
  // would pass for a track without a decoder.
  constexpr uint32_t kPlayableAudio = kTrackDecoderPresent | kTrackPlayableVersion;
  if (choice.audio >= 0 && (rows[choice.audio].flags & kPlayableAudio) == kPlayableAudio) {
    rc = select(rows[choice.audio]);
    // A 34 from the audio selection counts as success, so the video layers are still selected.
    if (rc == 34) rc = 0;
  }
  // Layers are selected in the order chosen, stopping at the first failure; a layer without
  // kTrackPlayableVersion is skipped.
  for (size_t i = 0; rc == 0 && i < choice.layers.size(); ++i) {
    const TrackEntry& row = rows[choice.layers[i]];
    if (row.flags & kTrackPlayableVersion) rc = select(row);
  }
  if (count < 0) rc = count == -2 ? kFileNotOpened : kVersionTooOld;
  return rc;
}

uint32_t PlayerController::Play(uint32_t start, uint32_t end) {
  // For open kind 2, the range stored earlier is kept, filled from the session when its start is
  // 0; every other kind plays the range passed in.
  if (session->OpenKind() == 2) {
    if (startMs == 0) session->GetPlayRange(&startMs, &endMs);
  } else {
    startMs = start;
    endMs = end;
  }
  PlayerEngine* engine = session->Engine();
  status->clipActive = 1;
  ClipProperties* props = engine->GetClipProperties();
  Log(u"PLAY\n");
  LogValue(u"Title: ", engine->GetClipText(0));
  LogValue(u"Description: ", engine->GetClipText(4));
  LogValue(u"Copyright: ", engine->GetClipText(2));
  LogValue(u"Rating: ", engine->GetClipText(3));
  LogValue(u"Author: ", engine->GetClipText(1));
  LogNumber(u"Type: ", props->contentFlags);
  LogNumber(u"Duration: ", props->durationMs);
  LogNumber(u"Zoom: ", 1);
  // Content flags of 0 mean nothing playable. The message names an audio format that no
  // depacketiser took, if there is one; otherwise it says video for a soundless clip and audio for
  // the rest.
  if (props->contentFlags == 0) {
    status->SetPlayerState(kPlayerStopped);
    // Nothing to play: where the clip has no sound, it is the video; a
    // stream's sound in a form no depacketiser reads is named.
    const MediaSource* source = engine->Source();
    if (source && source->untakenAudioFormat[0])
      status->ShowError(ids::kMsgAudioFormatCannotPlay, source->untakenAudioFormat, 0);
    else
      status->ShowError(soundless ? ids::kMsgCannotPlayVideo : ids::kMsgCannotPlayAudio, nullptr, 0);
    return 1;
  }
  const uint32_t rc = session->PlayRange(startMs, endMs);
  if (startMs == 0) {
    uint32_t s = 0, e = 0;
    session->GetPlayRange(&s, &e);
  }
  status->ShowClipProperties(engine->GetClipProperties());
  // A download source is not shown as playing here, even when the play starts.
  if (rc == 0 && session->SourceType() != kSourceDownload) status->SetPlayerState(kPlayerPlaying);
  return rc;
}

// The paused state and its status text appear only when the session's Pause returns 0.
uint32_t PlayerController::Pause() {
  Log(u"PAUSE\n");
  const uint32_t rc = session->Pause();
  if (rc == 0) {
    status->SetPlayerState(kPlayerPaused);
    status->ShowStatusText(ids::kStatusPaused);
  }
  return rc;
}

uint32_t PlayerController::Stop() {
  Log(u"STOP\n");
  return session->Stop();
}

// startMs takes the seek place whether or not the seek succeeded, so a later start of 0 does not
// refill the range from the session.
uint32_t PlayerController::Seek(uint32_t ms) {
  const uint32_t rc = session->Seek(ms, kPlayToEnd);
  startMs = ms;
  return rc;
}

void PlayerController::SuspendDownload() {
  // The observer may be null; the state is reported before the session suspends.
  if (observer) observer->SetPlayerState(kPlayerStopped);
  session->Suspend();
}

// These forwarders dereference the session, so they hold only between Init and Shutdown.
void PlayerController::SetVolume(uint32_t v) { session->Engine()->SetVolume(v); }
void PlayerController::SetMaxBufferedData(uint32_t ms) { session->Engine()->SetMaxBufferedData(ms); }
uint32_t PlayerController::GetSourceType() const { return session->SourceType(); }
uint32_t PlayerController::GetOpenKind() const { return session->OpenKind(); }
const char16_t* PlayerController::GetClipText(uint32_t i) { return session->Engine()->GetClipText(i); }
ClipProperties* PlayerController::GetClipProperties() { return session->Engine()->GetClipProperties(); }
void PlayerController::SetRepeatCount(uint32_t n) { session->entryInfo.playCount = n; }
uint32_t PlayerController::IsLive() { return GetClipProperties()->isLive; }
uint32_t PlayerController::RepaintVideo(bool* drawn) { return session->Engine()->Repaint(drawn); }
void PlayerController::SetDisplayMode(uint32_t mode) { session->Engine()->SetDisplayMode(mode); }
uint32_t PlayerController::ReleaseDownloadLock() { return session->Engine()->ReleaseDownloadLock(); }
