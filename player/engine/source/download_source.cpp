/*
 * Drives an HTTP progressive download and plays the growing partial file through the FileSource
 * base. Open fills the description request and runs FetchDescription on a download thread.
 * GetTrackList and SelectTrack turn the returned clip info into the media request, and
 * SetPlayRange starts the progress thread, whose DownloadMedia result sets downloadState.
 * StartPlayback is reached from SetPlayRange, from the progress thread at completion, or from
 * GetDownloadProgress once the remaining bytes fall under a rate threshold;
 * playbackStarted.exchange keeps the last two from both starting it. Suspend, Close, error reports
 * and the destructor decide, through the restart setting and the state, whether the .dat and .tmp
 * files stay.
 */
#include "download_source.h"

#include <chrono>
#include <cstring>
#include <string_view>

#include "engine/player_ids.h"
#include "platform/os.h"
#include "reader/mp4_file.h"
#include "streaming/client_services.h"

using streaming::DownloadClipInfo;

namespace {

// Margin percent used in the early-start threshold when the minimum-overhead setting is missing.
constexpr uint32_t kDefaultOverheadPercent = 10;
constexpr uint32_t kIdleLimitSeconds = 30;
// GetDownloadProgress starts early only once the client reports more than this much known playback
// time.
constexpr uint32_t kKnownPlaybackMs = 5000;

template <size_t N>
void PutBytes(char (&field)[N], std::string_view text) {
  // Copies at most N-1 bytes and always terminates; for N of 8 and a 10-byte text, 7 bytes and a
  // zero are stored.
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

// A text of a fixed record, as far as it is terminated inside the record.
std::string_view Bounded(const char* text, size_t size) {
  // Stops at the first zero or at size, whichever comes first, so an unterminated record field
  // stays within its bounds.
  size_t n = 0;
  while (n < size && text[n]) ++n;
  return std::string_view(text, n);
}

template <size_t N>
std::string_view Bounded(const char (&text)[N]) {
  return Bounded(text, N);
}

void PutWide(char16_t* out, uint32_t units, std::u16string_view text) {
  // Copies at most units-1 code units and always terminates the output.
  const size_t n = text.size() < units - 1 ? text.size() : units - 1;
  std::memcpy(out, text.data(), n * sizeof(char16_t));
  out[n] = 0;
}

// The same codec lists as FileSource's, so both sources classify tracks alike.
bool IsAudio(std::u16string_view n) { return n == u"AMR" || n == u"EVRC" || n == u"AAC"; }
bool IsVideo(std::u16string_view n) { return n == u"MP4V-ES" || n == u"H263-2000" || n == u"H263-1998"; }

}  // namespace

// Maps FetchDescription results to message ids; any code not listed becomes a network error.
uint32_t DownloadDescriptionMessage(int32_t rc) {
  switch (rc) {
    case 1: case 6: case 7: case 8: case 11: case 12: case 14: case 15: case 16: case 17: case 18: case 20:
      return ids::kMsgInvalidParameter;
    // The only description message that DownloadThread reports with the clip's address as its
    // argument.
    case 9: return ids::kMsgUnableToPlayClip;  // with the address
    case 10: return ids::kMsgNoMemoryToPlay;
    case 13: return ids::kMsgUnsupported;
    case 22: return ids::kMsgFileNotFound;
    case 23: return ids::kMsgTimedOut;
    case 24: return ids::kMsgLowStorage;
    default: return ids::kMsgNetworkError;
  }
}

// Maps DownloadMedia results to message ids; unlisted codes give 0, which ProgressThread treats as
// an end with no message.
uint32_t DownloadMediaMessage(int32_t rc) {
  switch (rc) {
    case 1: case 6: case 7: case 8: case 11: case 12: case 14: case 15: case 16: case 17: case 18: case 20:
      return ids::kMsgInvalidParameter;
    case 2: case 3: case 4: case 5: case 21: return ids::kMsgNoRemoteConnection;
    case 9: return ids::kMsgRequestDenied;
    case 10: return ids::kMsgNoMemoryToPlay;
    case 13: return ids::kMsgUnsupported;
    case 22: return ids::kMsgFileNotFound;
    case 23: return ids::kMsgTimedOut;
    case 24: return ids::kMsgLowStorage;
    default: return 0;
  }
}

DownloadSource::DownloadSource(PlayerContext* c, DownloadHost* h) : FileSource(c, h), dhost(h) {
  // Set after the base constructor, so FileSource::Open, which calls OpenResult only for
  // kSourceFile, leaves that report to DownloadThread.
  kind = kSourceDownload;
}

DownloadSource::~DownloadSource() {
  // A running download is suspended first, so its state becomes kSuspended and the files below are
  // kept.
  if (downloadState == kDownloading) Suspend();
  uint32_t saved = 0;
  // A nonzero restart setting means a resume is recorded, so the client's files and the partial
  // file must survive this object.
  const bool keep = dhost->ReadSettingDword(ids::kSetRestart, &saved) && saved != 0;
  if (downloadClient) {
    downloadClient->Abort();
    if (!keep) downloadClient->CloseAll();
  }
  // The client is aborted before the join, so the threads are joined only after the client has
  // been told to stop.
  JoinThreads();
  // Files are deleted only when no resume is recorded and the download was not suspended; mp4 goes
  // first so the partial file is closed.
  if (!keep && downloadState != kSuspended) {
    delete mp4;  // the partial file is closed before it goes
    mp4 = nullptr;
    DeleteFiles();
  }
  if (downloadClient) downloadClient->Shutdown();
  delete downloadClient;
  downloadClient = nullptr;
  dhost->EnableCommand(ids::kCmdSave, 0);
}

// Accepts a name only when its first ".TMP" ends it: for "X.TMP", at is 1 and 5 is returned,
// matching the length FileSource::Open requires; a name without it gives npos and is refused.
size_t DownloadSource::NameEnd(std::u16string_view upper) const {
  const size_t at = upper.find(u".TMP");
  return at == std::u16string_view::npos ? at : at + 4;
}

// A missing setting leaves value at 0, meaning a fresh download.
uint32_t DownloadSource::RestartSetting() {
  uint32_t value = 0;
  dhost->ReadSettingDword(ids::kSetRestart, &value);
  return value;
}

void DownloadSource::JoinThreads() {
  if (downloadThread.joinable()) downloadThread.join();
  if (progressThread.joinable()) progressThread.join();
}

void DownloadSource::SetFileNames() {
  // The ending takes 4 units plus a terminator, so a base of kTextUnits-5 units is the longest
  // that fits; when it does not fit, both names stay empty and DeleteFiles and StartPlayback skip
  // them.
  const std::u16string base(baseName);
  // A base that leaves no room for its ending gets no file at all.
  if (base.size() + 5 > kTextUnits) {
    resumeFileName[0] = tempFileName[0] = 0;
    return;
  }
  PutWide(resumeFileName, kTextUnits, base + u".dat");
  PutWide(tempFileName, kTextUnits, base + u".tmp");
}

void DownloadSource::DeleteFiles() {
  if (resumeFileName[0]) platform::deleteFile(resumeFileName);
  if (tempFileName[0]) platform::deleteFile(tempFileName);
}

uint32_t DownloadSource::Open(const char16_t* address, const ClipAccessInfo* access) {
  // Earlier threads must end before the request fields they read are rewritten.
  JoinThreads();
  tempOpened = 0;
  downloadState = kIdle;
  dhost->SetPlayerState(kPlayerConnecting, true);
  host->SetStatusText(ids::kStatusConnecting);
  // Skipped when the caller passes url itself, as SetPlayRange does on resume, so the buffer is
  // never copied onto itself.
  if (address != url) PutWide(url, kTextUnits, address ? address : u"");
  if (!StoreLocation(url, access)) return kFileNotOpened;
  std::memset(clipTexts, 0, sizeof(clipTexts));

  restart = RestartSetting();
  uint32_t stateFlags = 0;
  dhost->GetEntryInfo(&playWhenReady, &stateFlags);
  // The early "ready" notice in GetDownloadProgress may be given once per open.
  pendingNotice = 1;

  descriptionRequest = streaming::DownloadRequest{};
  descriptionRequest.resume = restart;
  PutWide(descriptionRequest.url, 256, url);
  // A resume reuses the base name saved by SetPlayRange; a fresh download builds folder+"krdl" and
  // deletes stale files under that name first.
  if (restart) {
    baseName[0] = 0;
    dhost->ReadSettingString(ids::kSetInstance, baseName);
    SetFileNames();
  } else {
    char16_t folder[kTextUnits] = {};
    dhost->ReadSettingString(ids::kSetFilePath, folder);
    PutWide(baseName, kTextUnits, std::u16string(folder) + u"krdl");
    SetFileNames();
    DeleteFiles();
    uint64_t free = 0;
    // Unknown free space, or space above 32 bits, is reported as 0x7FFFFFFF.
    if (!dhost->FreeStorage(folder, &free) || free > 0xFFFFFFFFull) free = 0x7FFFFFFF;
    // The modulo keeps the stored size below 2^31, which GetDownloadProgress reports as a signed
    // count while idle.
    descriptionRequest.storageSize = uint32_t(free % 0x80000000ull);
    char16_t version[16] = {};
    host->LoadText(ids::kStrVersion, version, 16);
    PutBytes(descriptionRequest.version, platform::utf16ToUtf8(version));
    PutBytes(descriptionRequest.userAgent, dhost->UserAgent());
    PutBytes(descriptionRequest.userNetwork, dhost->UserNetwork());
    PutBytes(descriptionRequest.deviceInfo, dhost->DeviceInfo());
    // The access texts are sent only when the access record's flag is 0.
    if (accessInfo.flag == 0) {
      // The access record's texts are bounded by their own fields and cut to
      // the request's.
      PutBytes(descriptionRequest.user, Bounded(accessInfo.user));
      PutBytes(descriptionRequest.authentication, Bounded(accessInfo.authentication));
      PutBytes(descriptionRequest.expiration, Bounded(accessInfo.expiration));
      PutBytes(descriptionRequest.application, Bounded(accessInfo.application));
      PutBytes(descriptionRequest.filler, Bounded(accessInfo.extra));
      PutBytes(descriptionRequest.signature, Bounded(accessInfo.signature));
    }
  }
  PutWide(descriptionRequest.basePath, 256, baseName);
  descriptionRequest.idleLimit = kIdleLimitSeconds;
  descriptionRequest.startMs = 0;
  descriptionRequest.stateFlags = stateFlags;

  // Any earlier client is shut down and freed before a new one replaces it.
  if (downloadClient) downloadClient->Shutdown();
  delete downloadClient;
  downloadClient = dhost->NewHttpDownload();
  // Without a client, no thread is started and downloadRunning stays false.
  if (!downloadClient) return kThreadNotCreated;
  // Set before the thread starts, so Idle() is false from the moment Open returns.
  downloadRunning = true;
  downloadThread = std::thread([this] { DownloadThread(); });
  return kOk;
}

void DownloadSource::DownloadThread() {
  const int32_t rc = downloadClient->FetchDescription(descriptionRequest);
  if (rc == 0) {
    host->OpenResult(kOk);
    downloadRunning = false;
    return;
  }
  // A failed description fetch leaves no resume state behind.
  if (resumeFileName[0]) platform::deleteFile(resumeFileName);
  const uint32_t message = DownloadDescriptionMessage(rc);
  // Time-out and out-of-memory are always reported; other failures only while the engine is not
  // stopping.
  if (rc == 23 || rc == 10 || host->GetEngineState() < kStateStopping)
    ReportDownloadError(message, message == ids::kMsgUnableToPlayClip ? url : nullptr);
  downloadRunning = false;
}

TrackEntry* DownloadSource::GetTrackList(int32_t* count) {
  // Selection state is cleared on every call, including on the restart path.
  std::memset(selectionOrder, 0, sizeof(selectionOrder));
  audioTrackId = -1;
  videoTrackId[0] = videoTrackId[1] = -1;
  audioTrackCount = videoLayerCount = 0;
  contentFlags = 0;
  trackCount = 0;
  *count = 0;
  if (!downloadClient) return tracks;
  DownloadClipInfo info{};
  downloadClient->GetClipInfo(&info);
  // The duration is the range's length, or 0 when the end is not after the start: 2000 to 62000
  // gives 60000.
  durationMs = info.rangeEndMs > info.rangeStartMs ? info.rangeEndMs - info.rangeStartMs : 0;
  // On a resume, no tracks are offered (count 0); contentFlags comes from the value SetPlayRange
  // stored as mediaRequest.storedValue.
  if (RestartSetting()) {
    // The tracks were chosen before the suspension.
    uint32_t flags = 0;
    downloadClient->GetStoredValue(&flags);
    contentFlags = flags;
    return tracks;
  }
  // Media beyond the track table's rows are dropped.
  const uint32_t n = info.mediaCount < kMaxTracks ? info.mediaCount : kMaxTracks;
  PutWide(clipTexts[kTitle], kTextUnits,
          platform::utf8ToUtf16(Bounded(info.sessionName, sizeof info.sessionName)));
  PutBytes(mediaRequest.date, Bounded(info.creationDate, sizeof info.creationDate));
  for (uint32_t i = 0; i < n; ++i) {
    const streaming::DownloadMediaRecord& m = info.media[i];
    TrackEntry& t = tracks[i];
    t = TrackEntry{};
    t.trackId = m.trackNumber;
    const std::u16string codec = platform::utf8ToUtf16(Bounded(m.encodingName, sizeof m.encodingName));
    PutWide(t.codecName, 32, codec);
    t.bitrate = m.bandwidth;
    // Every offered track is marked playable, and its flags also carry the bandwidth bits, as
    // FileSource does with the bitrate.
    t.flags = m.bandwidth | kTrackPlayableVersion | (codec == u"AAC" ? kTrackAac : 0);
  }
  trackCount = n;
  *count = int32_t(n);
  return tracks;
}

uint32_t DownloadSource::SelectTrack(uint32_t id) {
  // On a resume, the tracks chosen before stay as they are.
  if (RestartSetting()) return kOk;
  TrackEntry* t = FindTrack(id);
  if (!t) return kOk;
  t->selected = 1;
  const std::u16string_view codec(t->codecName);
  const uint32_t slot = audioTrackCount + videoLayerCount;
  // Selection stops once either the slot table or the request's id array is full.
  if (slot >= kMaxTracks || mediaRequest.trackCount >= streaming::TrackRequest::kMaxTracks) return kOk;
  auto append = [&] {
    selectionOrder[slot] = id;
    mediaRequest.trackIds[mediaRequest.trackCount++] = id;
  };
  if (IsAudio(codec)) {
    append();
    contentFlags |= kContentAudio;
    audioTrackId = int32_t(id);
    audioTrackCount += 1;
  } else if (IsVideo(codec)) {
    // At most two video layers are requested; unlike FileSource, no base-layer check is made here.
    if (videoLayerCount >= 2) return kOk;
    append();
    contentFlags |= kContentVideo;
    videoLayerCount += 1;
  } else if (codec == u"X-MP4V-IMAGE") {
    append();
    contentFlags |= kContentStill;
    videoLayerCount = 1;
  }
  return kOk;
}

uint32_t DownloadSource::SetPlayRange(uint32_t start, uint32_t end) {
  // Resuming a suspended download starts over with Open and a new description fetch.
  if (downloadState == kSuspended) return Open(url, &accessInfo);
  restart = RestartSetting();
  // A fresh download with no requested track cannot start.
  if (!restart && mediaRequest.trackCount == 0) {
    ReportDownloadError(ids::kMsgUnsupported, nullptr);
    return kNotYet;
  }
  playStartMs = start;
  // The player asks before the clip's duration is known: an end of 0 means
  // the whole clip, as for a stream, or playback would end at once.
  playEndMs = end == 0 ? kPlayToEnd : end;
  playbackStarted = 0;
  resumedComplete = 0;
  highestTimeMs = 0;
  videoOnly = contentFlags == kContentVideo;
  if (contentFlags == kContentStill) {
    ReportDownloadError(ids::kMsgCannotPlayAudio, nullptr);
    return kCannotPlay;
  }
  const uint32_t state = downloadState;
  // Already downloading: playback starts on what has arrived, and this call starts no second
  // progress thread.
  if (state == kDownloading) {
    playbackStarted = 1;
    return StartPlayback();
  }
  // The file is whole: playback starts at once without downloading.
  if (state == kComplete || state == kHandedOver) {
    dhost->Notify(4);
    resumedComplete = 1;
    playbackStarted = 1;
    return StartPlayback();
  }
  // The base name is saved so that a later run can find the same files.
  if (!restart) {
    mediaRequest.carried = 0;
    mediaRequest.storedValue = contentFlags;
    PutWide(mediaRequest.clip, 256, clipTexts[kTitle]);
    dhost->WriteSettingString(ids::kSetInstance, baseName);
  }
  SetFileNames();
  // An earlier progress thread is joined before its std::thread is reassigned.
  if (progressThread.joinable()) progressThread.join();
  progressRunning = true;
  progressThread = std::thread([this] { ProgressThread(); });
  // From here on, the destructor keeps the files unless ReportDownloadError clears this setting.
  dhost->WriteSettingDword(ids::kSetRestart, 1);
  dhost->EnableCommand(ids::kCmdSuspendClip, 1);
  dhost->EnableCommand(ids::kCmdClearClip, 0);
  dhost->EnableCommand(ids::kCmdResumeClip, 0);
  dhost->EnableCommand(ids::kCmdAddFavorite, 0);
  if (!restart) {
    restart = 1;
    dhost->WriteSettingString(ids::kSetLastDownload, url);
    dhost->WriteSettingString(ids::kSetLastTitle, clipTexts[kTitle]);
  }
  return kOk;
}

void DownloadSource::MenuAfterStop() {
  dhost->EnableCommand(ids::kCmdSuspendClip, 0);
  dhost->EnableCommand(ids::kCmdClearClip, 0);
  dhost->EnableCommand(ids::kCmdResumeClip, 0);
  dhost->EnableCommand(ids::kCmdAddFavorite, 0);
}

void DownloadSource::ProgressThread() {
  // Marked before DownloadMedia runs, so Suspend and GetDownloadProgress see a running download.
  downloadState = kDownloading;
  host->SetStatusText(ids::kStatusDownloading);
  const int32_t rc = downloadClient->DownloadMedia(mediaRequest);
  if (downloadState == kFailed) {
    // Ended while it ran (what arrived can never play): nothing of it stays.
    downloadClient->CloseAll();
    DeleteFiles();
    dhost->Notify(4);
    progressRunning = false;
    return;
  }
  uint32_t flags = 0;
  // Set before the state turns complete, so GetDownloadProgress does not hand over while this
  // thread may still start playback.
  if (rc == 0 || rc == 19) completing = 1;
  switch (rc) {
    case 0:
      downloadState = kComplete;
      downloadClient->GetStateFlags(&flags);
      // Only content with video starts here; audio-only playback is left to GetDownloadProgress.
      if ((contentFlags & kContentVideo) && !playbackStarted.exchange(1)) StartPlayback();
      dhost->Notify(4);
      break;
    // This result ends the download here: the lock is released, the restart setting cleared and
    // the resume file deleted.
    case 19:
      downloadState = kComplete;
      downloadClient->GetStateFlags(&flags);
      dhost->DownloadFinished();
      dhost->WriteSettingDword(ids::kSetRestart, 0);
      MenuAfterStop();
      if (resumeFileName[0]) platform::deleteFile(resumeFileName);
      if (playbackStarted) {
        dhost->Notify(4);
      } else {
        host->SetStatusText(ids::kStatusReady);
        if (contentFlags & (kContentAudio | kContentVideo)) {
          if (!playbackStarted.exchange(1)) StartPlayback();
        } else {
          dhost->EnableCommand(ids::kCmdSave, 1);
          dhost->SetPlayerState(kPlayerReady, true);
          dhost->Notify(4);
        }
      }
      break;
    // Time-out and result 25 keep both files and leave the clip resumable.
    case 23:
    case 25:
      // Resumable: both files stay.
      if (rc == 23) host->ReportError(ids::kMsgTimedOut, nullptr);
      downloadState = kSuspended;
      downloadClient->CloseAll();
      dhost->EnableCommand(ids::kCmdSuspendClip, 0);
      dhost->EnableCommand(ids::kCmdClearClip, 1);
      dhost->EnableCommand(ids::kCmdResumeClip, 1);
      dhost->EnableCommand(ids::kCmdAddFavorite, 0);
      dhost->SetPlayerState(kPlayerReady, true);
      host->SetStatusText(ids::kStatusReady);
      dhost->Notify(4);
      break;
    default: {
      const uint32_t message = DownloadMediaMessage(rc);
      if (message == 0) {
        dhost->Notify(4);
        break;
      }
      // Low storage (24) reports its message without marking the download failed.
      if (rc != 24) downloadState = kFailed;
      ReportDownloadError(message, nullptr);
      dhost->Notify(4);
      break;
    }
  }
  // Cleared only after any StartPlayback above has returned, which lets the next progress query
  // hand over.
  completing = 0;
  progressRunning = false;
}

uint32_t DownloadSource::StartPlayback() {
  // Without a temp file name, there is nothing to open.
  if (!tempFileName[0]) return kNotYet;
  const uint32_t start = playStartMs, end = playEndMs;
  // The file is already open, or a seek has an mp4 to use: only the range is set again.
  if (tempOpened || (start != 0 && mp4)) {
    const uint32_t rc = FileSource::SetPlayRange(start, end >= kPlayToEnd || end == 0 ? durationMs : end);
    dhost->EnableCommand(ids::kCmdSave, 0);
    return rc;
  }
  // FileSource::Open resets the play range, so the saved start and end are restored after it.
  const uint32_t rc = FileSource::Open(tempFileName, &accessInfo);
  playStartMs = start;
  playEndMs = end;
  if (rc != kOk) return rc;
  tempOpened = 1;
  int32_t count = 0;
  FileSource::GetTrackList(&count);
  // The base SelectTrack rebuilds the selection, and contentFlags with it, from the file's own
  // tracks.
  for (int32_t i = 0; i < count; ++i)
    if (tracks[i].flags & kTrackPlayableVersion) FileSource::SelectTrack(tracks[i].trackId);
  if (contentFlags == 0) {
    ReportDownloadError(ids::kMsgCannotPlayAudio, nullptr);
    return kNotYet;
  }
  // The audio decoder is prepared only when the content has sound and an audio track was chosen.
  if (contentFlags != kContentVideo && contentFlags != kContentStill && audioTrackId >= 0) {
    const TrackEntry* audio = FindTrack(uint32_t(audioTrackId));
    if (audio) dhost->SelectCodec(audio->codecName, start, durationMs, uint32_t(audioTrackId));
  }
  FileSource::SetPlayRange(start, end >= kPlayToEnd || end == 0 ? durationMs : end);
  dhost->EnableCommand(ids::kCmdSave, 0);
  playbackStarted = 1;
  dhost->SetPlayerState(kPlayerPlaying, false);
  dhost->SetText(clipTexts[kTitle]);
  // A start of 1 ms or more shows "positioning" until the first frame in range arrives.
  if (start >= 1) host->SetStatusText(ids::kStatusPositioning);
  return dhost->Play(int32_t(start));
}

// Writes the bytes still to come, or the storage size while idle, and may start playback once
// enough has arrived.
uint32_t DownloadSource::GetDownloadProgress(int32_t* out) {
  int32_t bytes = 0;
  // While the progress thread is completing, 0 is reported and the handover below waits.
  if (downloadState == kComplete && completing) {
    // All is here; the handover waits for the next query.
    *out = 0;
    return kOk;
  }
  switch (downloadState.load()) {
    case kIdle:
      bytes = int32_t(descriptionRequest.storageSize & 0x7FFFFFFF);
      *out = bytes;
      return kOk;
    case kDownloading:
      // When the query fails, kOk is returned without writing out.
      if (!downloadClient || downloadClient->GetRemainingBytes(&bytes) != 0) return kOk;
      break;
    // Runs once per download, since the state turns kHandedOver at the end of this call.
    case kComplete:
      dhost->DownloadFinished();
      MenuAfterStop();
      if (!playbackStarted) dhost->EnableCommand(ids::kCmdSave, 1);
      if (resumeFileName[0]) platform::deleteFile(resumeFileName);
      bytes = 0;
      break;
    case kFailed:
      *out = 0;
      return kOk;
    default:
      break;
  }
  *out = bytes;
  if (!playbackStarted && downloadClient) {
    uint32_t overhead = kDefaultOverheadPercent;
    dhost->ReadSettingDword(ids::kSetMinimumOverhead, &overhead);
    float rate = 0.0f;
    int32_t known = 0;
    downloadClient->GetDownloadRate(&rate);
    downloadClient->GetPlaybackTime(&known);
    // The rest arrives in less time than playing the clip takes, with the
    // overhead as margin.
    const double threshold = (1.0 - overhead * 0.01) * double(durationMs) * double(rate);
    if (double(bytes) < threshold && known > int32_t(kKnownPlaybackMs)) {
      const bool complete = downloadState == kComplete || downloadState == kHandedOver;
      // Video may start while bytes are still arriving; audio-only starts only on a finished file,
      // and otherwise the early notice is given once.
      if ((contentFlags & kContentVideo) || (complete && (contentFlags & kContentAudio))) {
        if (!playbackStarted.exchange(1)) StartPlayback();
      } else if (pendingNotice) {
        pendingNotice = 0;
        if (playWhenReady) {
          dhost->SetPlayerState(kPlayerPlaying, false);
          dhost->SetPlayerState(kPlayerPaused, false);
          host->SetStatusText(ids::kStatusReady);
        }
      }
    }
  }
  if (downloadState == kComplete && !completing) {
    dhost->Notify(4);
    // A playback that the progress thread is starting at completion is not
    // playing yet: reporting "Ready" with the engine then would stop it
    // before its first picture.
    if (host->GetEngineState() != kStatePlaying && !playbackStarted) {
      dhost->SetPlayerState(kPlayerReady, true);
      host->SetStatusText(ids::kStatusReady);
    }
    // Handover ends the completion handling; later queries fall to the default case.
    downloadState = kHandedOver;
  }
  return kOk;
}

uint32_t DownloadSource::Suspend() {
  // Only a running download is aborted; its files stay for a resume.
  if (downloadState == kDownloading) {
    downloadState = kSuspended;
    if (downloadClient) {
      downloadClient->Abort();
      downloadClient->CloseAll();
    }
    dhost->EnableCommand(ids::kCmdSuspendClip, 0);
    dhost->EnableCommand(ids::kCmdClearClip, 1);
    dhost->EnableCommand(ids::kCmdResumeClip, 1);
    dhost->EnableCommand(ids::kCmdAddFavorite, 0);
    dhost->SetPlayerState(kPlayerReady, true);
    host->SetStatusText(ids::kStatusReady);
    dhost->Notify(4);
  } else if (downloadState == kHandedOver && mp4) {
    delete mp4;
    mp4 = nullptr;
    host->SetStatusText(ids::kStatusReady);
  }
  return kOk;
}

uint32_t DownloadSource::Close() {
  // A suspended download is left untouched.
  if (downloadState == kSuspended) return kOk;
  // Save is offered only once the finished file has been handed over.
  if (Suspend() == kOk && downloadState == kHandedOver) {
    if (playbackStarted) playing = 0;
    dhost->EnableCommand(ids::kCmdSave, 1);
    MenuAfterStop();
  }
  return kOk;
}

uint32_t DownloadSource::GetDownloadInfo() {
  int32_t length = 0;
  if (downloadClient) downloadClient->GetContentLength(&length);
  // A non-positive or unknown content length gives 0.
  return length > 0 ? uint32_t(length) : 0;
}

void DownloadSource::ReportUnplayable(const char16_t*) {
  // The partial file is the download's own business: the user is told the
  // clip's address. What the reader refuses now, more bytes will not mend
  // (the file's header parts come first), so the download ends here.
  downloadState = kFailed;
  if (downloadClient) {
    downloadClient->Abort();
    downloadClient->CloseAll();
  }
  MenuAfterStop();
  // The clip's address is given as the argument, not the partial file's path.
  ReportDownloadError(ids::kMsgUnableToPlayClip, url);
}

void DownloadSource::ReportDownloadError(uint32_t messageId, const char16_t* argument) {
  const bool timedOut = messageId == ids::kMsgTimedOut;
  std::u16string server;
  // The server's text can replace only the invalid-parameter and unable-to-play messages, and only
  // when a client exists.
  if ((messageId == ids::kMsgInvalidParameter || messageId == ids::kMsgUnableToPlayClip) && downloadClient) {
    const char* text = nullptr;
    downloadClient->GetServerMessage(&text);
    if (text && text[0] && std::string_view(text) != "OK") {
      // The server's own text is shown instead: in place of the address,
      // or of the whole text of a message that names nothing.
      server = platform::utf8ToUtf16(Bounded(text, 200));
      argument = server.c_str();
      // For an invalid parameter, messageId becomes 0 and the server's text travels alone as the
      // argument.
      if (messageId != ids::kMsgUnableToPlayClip) messageId = 0;
    }
  }
  if (!timedOut) {
    // Only a time-out can be resumed.
    dhost->WriteSettingDword(ids::kSetRestart, 0);
    DeleteFiles();
  }
  // The host receives the final id and argument, after any files have been removed.
  host->ReportError(messageId, argument);
}
