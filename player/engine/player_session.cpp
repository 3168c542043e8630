/*
 * Drives one play session. OpenMedia sorts an address into stream, file or download, or reads it
 * as a clip descriptor whose current entry supplies the real address, then opens it in the engine;
 * PlayRange, Seek, Pause and Stop pass user commands on. The engine reports back through an
 * EngineNotifier, built before the engine, which calls OnClipEnd, OnPlayFailed, RepeatsDue and
 * TakeRepeat here. OnClipEnd moves through a descriptor's entries, repeats a plain file while
 * playCount allows, or ends the clip and may close the main window. Teardown cuts the status links
 * before deleting the engine.
 */
#include <atomic>
#include <cstring>
#include <string>

#include "engine/command_line.h"
#include "engine/player_ids.h"
#include "player_controller.h"
#include "player_engine.h"
#include "shell/engine_services.h"

namespace {

// Copies a zero-terminated text into a fixed field; false when it does not fit.
bool CopyBounded(char16_t* dst, size_t units, const char16_t* src) {
  // A null source counts as empty text.
  size_t n = 0;
  while (src && src[n]) ++n;
  // Room for the terminator is required: with 256 units, 255 characters fit and 256 fail, leaving
  // dst untouched.
  if (n >= units) return false;
  std::memcpy(dst, src, n * sizeof(char16_t));
  dst[n] = 0;
  return true;
}

}  // namespace

PlayerSession::PlayerSession(PlayerStatus* st, PlayerShellServices* sh, EngineParts* parts)
    : shell(sh), status(st) {
  // The notifier comes first because the engine is handed it for its callbacks.
  notifier = new EngineNotifier(this, status);
  engine = new PlayerEngine(notifier, shell, parts);
}

PlayerSession::~PlayerSession() { Teardown(); }

void PlayerSession::Teardown() {
  // A count of 1 makes RepeatsDue and TakeRepeat return false while the engine is being deleted.
  entryInfo.playCount = 1;
  status = nullptr;
  // With both status links cleared, display callbacks the engine makes while shutting down do
  // nothing, and OnClipEnd returns at once.
  if (notifier) notifier->status = nullptr;
  ReleaseClipFile();
  // The engine is deleted before the notifier it calls into; both pointers are nulled, so a second
  // Teardown deletes nothing.
  delete engine;
  engine = nullptr;
  delete notifier;
  notifier = nullptr;
}

void PlayerSession::ReleaseClipFile() {
  if (!clipFile) return;
  clipFile->Release();
  delete clipFile;
  clipFile = nullptr;
}

uint32_t PlayerSession::OpenMedia(const char16_t* text, const uint8_t* data, uint32_t size) {
  // Per-open flags are reset first, so even a refused address leaves no close guard or pending
  // entries from the previous clip.
  sourceType = 0;
  closeRequested = false;
  entriesToGo = false;
  const std::u16string peeled = PeelQuotes(text ? text : u"");
  // An address too long for the address field is reported before the current clip file or download
  // lock is touched.
  if (!CopyBounded(address, std::size(address), peeled.c_str())) {
    if (status) {
      status->SetPlayerState(kPlayerStopped);
      status->ShowError(ids::kMsgUnableToPlayClip, peeled.c_str(), 0);
    }
    return kUnsupported;
  }

  ReleaseClipFile();
  entryInfo.entryMode = 0;
  // Whether a lock was released here is remembered for the download check below.
  const bool releasedLock = engine->ReleaseDownloadLock() != 0;

  switch (KindOfAddress(peeled)) {
    case AddressKind::stream: sourceType = kSourceStream; openKind = 0; break;
    case AddressKind::file: sourceType = kSourceFile; openKind = 1; break;
    case AddressKind::download: sourceType = kSourceDownload; openKind = 0; break;
    case AddressKind::descriptor: {
      clipFile = shell->NewClipFile();
      // With data the descriptor is read from memory, else from address; a missing clip file gives
      // a nonzero code.
      const uint32_t rc = !clipFile ? 17 : data ? clipFile->Read(data, size) : clipFile->Read(address);
      // TakeEntry replaces address and sourceType with those of the current entry, so the download
      // test below checks the entry's kind.
      if (rc != 0 || !clipFile->IsValid() || !TakeEntry()) {
        ReleaseClipFile();
        if (status) {
          status->SetPlayerState(kPlayerStopped);
          status->ShowError(ids::kMsgUnableToPlayClip, peeled.c_str(), 0);
        }
        return kUnsupported;
      }
      openKind = 2;
      // With a count of 0, OnClipEnd never restarts the entry list and ends in its playCount == 0
      // branch after the last entry.
      entryInfo.playCount = 0;
      if (status) {
        status->SetRepeat(0);
        status->ShowAddress(sourceType, address);
      }

      if (sourceType == kSourceDownload) {
        uint32_t restart = 0;
        shell->ReadSettingDwordById(status ? status->GetInstance() : nullptr, ids::kSetRestart, &restart);
        // The user is asked only when a lock is still held that was not released above, or the
        // restart setting is nonzero; any answer but yes abandons the open with kNotYet.
        if ((!releasedLock && engine->IsDownloadLocked()) || restart != 0) {
          if (AskToReplaceSuspendedDownload() != 0) return kNotYet;
        }
        engine->CreateDownloadLock();
      }
      break;
    }
  }

  if (status) status->ShowAddress(sourceType, address);
  // Only descriptor entries pass their access record to the engine.
  const uint32_t rc = engine->Open(address, sourceType, openKind == 2 ? &accessInfo : nullptr);
  // A failed download open gives its lock back, so the next open does not find it held.
  if (rc != 0 && sourceType == kSourceDownload) engine->ReleaseDownloadLock();
  return rc;
}

// Another clip is suspended or downloading elsewhere: asks whether to
// delete the suspended one. 0 when the user agreed and it is gone.
uint32_t PlayerSession::AskToReplaceSuspendedDownload() {
  HINSTANCE instance = status ? status->GetInstance() : nullptr;
  char16_t title[256] = {};
  shell->ReadSettingStringById(instance, ids::kSetLastTitle, title);
  std::u16string shown(title);
  // A 150-unit title shows its first 100 units followed by "...".
  if (shown.size() > 100) shown = shown.substr(0, 100) + u"...";
  // Without status the answer is 0, not IDYES, so nothing is deleted and 1 is returned.
  const int answer = status ? status->ShowError(ids::kMsgDeleteSuspended, shown.c_str(), MB_YESNO) : 0;
  if (answer != IDYES) return 1;
  char16_t folder[256] = {};
  shell->ReadSettingStringById(instance, ids::kSetFilePath, folder);
  // The folder text and the name are joined as they stand; DeleteFileW failures are not checked.
  for (const char16_t* name : {u"krdl.dat", u"krdl.tmp"}) {
    const std::u16string path = std::u16string(folder) + name;
    DeleteFileW(reinterpret_cast<LPCWSTR>(path.c_str()));
  }
  // Clearing the restart setting stops the next download open from asking again.
  shell->WriteSettingDwordById(instance, ids::kSetRestart, 0);
  return 0;
}

uint32_t PlayerSession::PlayRange(uint32_t startMs, uint32_t endMs) {
  stopRequested = 0;
  // A paused play is resumed with -1 and the given range is ignored; Seek passes a real position
  // here.
  if (engine->GetState() == kStatePaused) return engine->ResumeAt(-1);
  const uint32_t rc = engine->PlayRange(startMs, endMs);
  if (rc == 0 && status) {
    status->SetText(engine->GetClipText(0));
    // Downloads never enable the favorite command.
    if (sourceType != kSourceDownload) status->EnableCommand(ids::kCmdAddFavorite, 1);
  }
  return rc;
}

uint32_t PlayerSession::Seek(uint32_t ms, uint32_t endMs) {
  // Outside pause a seek is a new range play; while paused it resumes at ms, and the state becomes
  // playing only on success.
  if (engine->GetState() != kStatePaused) {
    const uint32_t rc = engine->PlayRange(ms, endMs);
    if (rc == 0 && status) status->SetText(engine->GetClipText(0));
    return rc;
  }
  const uint32_t rc = engine->ResumeAt(static_cast<int32_t>(ms));
  if (rc == 0 && status) status->SetPlayerState(kPlayerPlaying);
  return rc;
}

uint32_t PlayerSession::Pause() { return engine->Pause(); }

uint32_t PlayerSession::Stop() {
  // Set before stopping, so OnClipEnd and RepeatsDue neither repeat a file nor restart an entry
  // list afterwards.
  stopRequested = 1;
  return engine->Stop(true);
}

void PlayerSession::Suspend() { engine->SuspendDownload(); }

void PlayerSession::GetPlayRange(uint32_t* startMs, uint32_t* endMs) {
  uint32_t start = 0;
  uint32_t end = engine->GetDuration();
  // Descriptor entries narrow the range: start 2000 with end 0x80002710 gives 2000..10000, while a
  // masked end at or above kPlayToEnd keeps the duration.
  if (openKind == 2) {
    start = entryInfo.entryStartMs;
    const uint32_t entryEnd = entryInfo.entryEndMs & 0x7FFFFFFF;
    if (entryEnd < kPlayToEnd) end = entryEnd;
  }
  *startMs = start;
  *endMs = end;
  ClipProperties* p = engine->GetClipProperties();
  p->startMs = start;
  p->endMs = end;
}

void PlayerSession::RequestClose() {
  // One close a play: a play stopped by an error ends as a clip too, and a
  // second close would take a clip handed over by the first.
  if (closeRequested.exchange(true)) return;
  // WM_CLOSE is posted, not sent, so the close runs after the current callback returns.
  if (status && status->GetMainWindow()) PostMessageW(status->GetMainWindow(), WM_CLOSE, 0, 0);
}

void PlayerSession::OnPlayFailed() {
  // Only a play told to exit when done, with no descriptor entry left, closes on failure.
  if (entryInfo.exitWhenDone && !entriesToGo) RequestClose();
}

// Takes the current descriptor entry: its address, access record and
// values. false when the entry cannot be played.
bool PlayerSession::TakeEntry() {
  // The entry kind must lie from kSourceFile to kSourceDownload.
  const uint32_t kind = clipFile->GetEntryKind(-1);
  ClipAccessInfo record{};
  if (kind < kSourceFile || kind > kSourceDownload || !clipFile->GetEntryRecord(-1, &record) ||
      !CopyBounded(address, std::size(address), clipFile->GetEntryUrl(-1)))
    return false;
  // Fields change only after kind, record and URL all pass; CopyBounded writes address only when
  // it fits.
  accessInfo = record;
  accessInfo.present = 1;
  sourceType = kind;
  entryInfo.exitWhenDone = exitAsked || clipFile->GetHeaderFlagBit0() ? 1 : 0;
  // For index 1 of 3 entries, 2 < 3 gives true; the last entry gives false.
  entriesToGo = clipFile->GetCurrentEntry() + 1 < clipFile->GetEntryCount();
  entryInfo.entryMode = clipFile->GetEntryMode(-1);
  entryInfo.entryFlagBit2 = clipFile->GetEntryFlagBit2(-1);
  clipFile->GetEntryValues(-1, &entryInfo.entryStartMs, &entryInfo.entryEndMs);
  entryInfo.entryFlagBit5Clear = clipFile->GetEntryFlagBit5(-1) ? 0 : 1;
  return true;
}

void PlayerSession::PlayEntry() {
  // Failures end silently here: no error is shown and nothing closes.
  if (!TakeEntry()) return;
  if (status) status->ShowAddress(sourceType, address);
  if (engine->Open(address, sourceType, &accessInfo) != 0) return;
  // A source that opens at once has had its tracks chosen and its play
  // started by the controller; a second range would restart it.
  if (engine->GetState() == kStateOpened && !engine->StartupTimerRunning())
    engine->PlayRange(0, kPlayToEnd);
}

bool PlayerSession::RepeatsDue() const {
  // Engine-driven repeats are for plain files only, never descriptor plays, and need at least two
  // plays left.
  return !clipFile && !stopRequested && sourceType == kSourceFile && entryInfo.playCount > 1;
}

bool PlayerSession::TakeRepeat() {
  // The user interface may set the count meanwhile (Loop on or off).
  std::atomic_ref<uint32_t> count(entryInfo.playCount);
  // A failed exchange reloads n and the checks run again; count 3 becomes 2 and returns true,
  // count 1 returns false unchanged.
  uint32_t n = count.load();
  do {
    if (!RepeatsDue() || n <= 1) return false;
  } while (!count.compare_exchange_weak(n, n - 1));
  return true;
}

void PlayerSession::OnClipEnd() {
  if (!status) return;
  // Entry mode bit 0 set keeps ClipEnded from reporting the ready state.
  const bool reportReady = (entryInfo.entryMode & 1) == 0;
  // Counts a play off (never wrapping into endless repeats) and tells
  // whether another one is due.
  auto playAgain = [this] {
    // With playCount 3 a file plays three times: its ends leave 2 and 1 (replay), then 0 (stop).
    if (entryInfo.playCount > 0) --entryInfo.playCount;
    return entryInfo.playCount > 0 && !stopRequested && sourceType == kSourceFile;
  };

  if (!clipFile) {
    if (playAgain()) {
      engine->PlayRange(0, kPlayToEnd);
    } else if (entryInfo.exitWhenDone) {
      status->SetPlayerState(kPlayerReady);
      status->ShowStatusText(ids::kStatusReady);
      RequestClose();
    } else {
      status->ClipEnded(reportReady);
    }
    return;
  }

  // Descriptor plays go on to the next entry first.
  const int32_t next = clipFile->GetCurrentEntry() + 1;
  if (next < clipFile->GetEntryCount()) {
    clipFile->SetCurrentEntry(next);
    PlayEntry();
    return;
  }
  // After the last entry a trailer text is opened hidden through the shell and the window closes,
  // ahead of any repeat of the list.
  if (const char16_t* trailer = clipFile->GetTrailerText()) {
    ShellExecuteW(nullptr, L"Open", reinterpret_cast<LPCWSTR>(trailer), nullptr, nullptr, SW_HIDE);
    status->SetPlayerState(kPlayerReady);
    status->ShowStatusText(ids::kStatusReady);
    RequestClose();
  } else if (playAgain()) {
    clipFile->SetCurrentEntry(0);
    PlayEntry();
    return;
  } else {
    ReleaseClipFile();
    status->ShowStatusText(ids::kStatusReady);
    status->ClipEnded(reportReady);
  }
  // Reached after the trailer and final-end cases: with no plays left, the window may close and,
  // unless stopped, the end is reported again as ready; RequestClose ignores a second close, and
  // ClipEnded reaches the observer only while clipActive is set.
  if (entryInfo.playCount == 0) {
    if (entryInfo.exitWhenDone) {
      status->SetPlayerState(kPlayerReady);
      status->ShowStatusText(ids::kStatusReady);
      RequestClose();
    }
    if (!stopRequested) {
      status->SetRepeat(0);
      status->ClipEnded(true);
    }
  }
}
