/*
 * Plays a clip streamed through a session object and answers the engine's media-source calls for
 * it. Open stores the location and client details, then starts two threads: one runs the session
 * until it ends, the other fetches the presentation description and reports the open result to the
 * host. The engine then lists the tracks, selects audio, up to two video layers or a still, and
 * sets a play range; that range starts the session playing after buffering and preroll are
 * settled. The audio and video threads pull frames independently. They share the flags playing,
 * buffering, startPending and ended, and the timestamp converters; the first audio frame sets the
 * clock, which the pictures wait for unless the clip is video only.
 */
#include "stream_source.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/player_ids.h"
#include "platform/os.h"
#include "streaming/sdp.h"

namespace {

// A duration or play end of 0x7FFFFFFF marks a presentation without end; it is used whenever the
// session's range end is below 1.
constexpr uint32_t kLive = 0x7FFFFFFF;
// A server status above 200 is reported as this base plus the status, so status 404 becomes
// message 50404.
constexpr uint32_t kMsgServerBase = 50000;
constexpr uint32_t kMsgNoData = 50058;
constexpr uint32_t kMsgNoClipInfo = 50056;
constexpr uint32_t kMsgNetworkRetry = 50412;
constexpr uint32_t kMsgLiveEnded = 51206;
constexpr uint32_t kMsgNoConnectionCheck = 51304;

// Codec names are matched exactly and case-sensitively; a null name matches no kind.
bool IsAudioName(const char* n) {
  return n && (std::strcmp(n, "AMR") == 0 || std::strcmp(n, "EVRC") == 0 || std::strcmp(n, "AAC") == 0);
}
// Both H.263 payload names count as H.263, which gets its own configuration block in
// GetVideoConfig.
bool IsH263Name(const char* n) {
  return n && (std::strcmp(n, "H263-2000") == 0 || std::strcmp(n, "H263-1998") == 0);
}
bool IsVideoName(const char* n) { return n && (std::strcmp(n, "MP4V-ES") == 0 || IsH263Name(n)); }
// This is a prefix match on the first 12 characters, so any name that starts this way counts as a
// still image.
bool IsStillName(const char* n) { return n && std::strncmp(n, "X-MP4V-IMAGE", 12) == 0; }

// The frame results of the session.
bool IsFrame(uint32_t rc) { return rc == 1 || rc == 11 || rc == 20; }

// The access fields are fixed-size arrays that may fill up without a terminator; strnlen stops at
// the array's size either way.
std::string Bounded(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// After this, the next Update measures from ts with no wraps counted, so the converter's time
// restarts at ts. A missing converter is ignored.
void Rebase(streaming::TimestampConverter* c, uint32_t ts) {
  if (!c) return;
  c->last = ts;
  c->wraps = 0;
}

// Gives 0 when there is no converter or no clock rate. The result is held to 0xFFFFFFFE, so a real
// time never equals 0xFFFFFFFF, which GetVideoFrame uses for a picture without a time.
uint32_t ToMs(streaming::TimestampConverter* c, uint32_t ts) {
  if (!c || c->timescale == 0) return 0;
  c->Update(ts);
  return uint32_t(std::min<uint64_t>(c->ToUnits(1000), 0xFFFFFFFEu));
}

}  // namespace

// The buffering target keeps its default unless the setting is present. The session comes from the
// host and may be null; Open then fails with 35.
StreamSource::StreamSource(PlayerContext* c, StreamHost* h) : MediaSource(c), host(h) {
  kind = kSourceStream;
  uint32_t v = 0;
  if (host->ReadSettingDword(ids::kSetMaximumBufferedData, &v)) maxBufferedDataMs = v;
  session.reset(host->NewSession());
}

// When no description is pending, a source whose engine is still running is finished and closed;
// otherwise its session is only stopped. Both threads are stopped and joined in every case before
// the converters and the session are released, because both threads reach them through this
// object.
StreamSource::~StreamSource() {
  if (!describeRunning) {
    if (host->GetEngineState() >= kStateStopping) {
      StopSession();
    } else {
      Finish();
      Close();
    }
    presentation = -1;
  }
  StopSession();
  JoinSession();
  if (describeThread.joinable()) describeThread.join();
  for (auto& c : converter) c.reset();
  session.reset();
}

// A null text leaves the row empty. Longer texts are cut to 255 UTF-16 units and always
// terminated.
void StreamSource::SetClipText(ClipText which, const char* utf8) {
  clipTexts[which][0] = 0;
  if (!utf8) return;
  const std::u16string wide = platform::utf8ToUtf16(utf8);
  const size_t n = std::min<size_t>(wide.size(), 255);
  std::memcpy(clipTexts[which], wide.data(), n * sizeof(char16_t));
  clipTexts[which][n] = 0;
}

// Resets the state of a previous open. Failures found here return 35 at once, but success is only
// provisional: the real open result reaches the host later, from DescribeThread. Access details,
// when present and flagged, also supply the first play range.
uint32_t StreamSource::Open(const char16_t* where, const ClipAccessInfo* access) {
  ended = 0;
  endAfterPause = 0;
  trackCount = 0;
  for (auto& t : clipTexts) t[0] = 0;
  if (!StoreLocation(where, access)) return 35;
  std::memset(receiveStats, 0, sizeof receiveStats);
  highestTimeMs = 0;
  videoOnly = 0;
  durationMs = kLive;
  if (!session) return 35;
  const std::string agent = host->UserAgent(), network = host->UserNetwork(), device = host->DeviceInfo();
  if (session->SetClientInfo(agent.c_str(), network.c_str(), device.c_str()) != 1) {
    host->ReportError(ids::kMsgNetworkError, nullptr);
    return 35;
  }
  if (accessInfo.present && accessInfo.flag) {
    const ClipAccessInfo& a = accessInfo;
    const std::string user = Bounded(a.user, sizeof a.user), auth = Bounded(a.authentication, sizeof a.authentication),
                      expiry = Bounded(a.expiration, sizeof a.expiration),
                      app = Bounded(a.application, sizeof a.application), extra = Bounded(a.extra, sizeof a.extra),
                      signature = Bounded(a.signature, sizeof a.signature);
    if (session->SetAccessInfo(user.c_str(), auth.c_str(), expiry.c_str(), app.c_str(), extra.c_str(),
                               signature.c_str()) != 1) {
      host->ReportError(ids::kMsgNetworkError, nullptr);
      return 35;
    }
    playStartMs = a.startMs;
    playEndMs = a.endMs;
  }
  // The converters are released so that SelectTrack creates new ones with the new tracks' clock
  // rates.
  for (auto& c : converter) c.reset();
  return StartConnect();
}

// Joins a session thread that is left from before, then starts a new one. The connection check
// comes after that start, so a 25 returned here leaves the new session thread running. A 0 means
// the description is pending.
uint32_t StreamSource::StartConnect() {
  JoinSession();  // a session thread that ended before
  sessionRunning = true;
  sessionThread = std::thread([this] { SessionThread(); });
  if (!host->ConnectionUp()) return 25;
  session->abortFlag = 0;
  presentation = -1;
  if (describeThread.joinable()) describeThread.join();
  describeRunning = true;
  describeThread = std::thread([this] { DescribeThread(); });
  return 0;
}

// session->Start blocks until the session ends. Its result is reported only if no frame path has
// already marked the end. A network failure (14) is reported only while the engine is not
// stopping. sessionRunning is cleared last, and SetPlayRange, Pause, Resume and Finish read it.
void StreamSource::SessionThread() {
  ended = 0;
  const uint32_t rc = session->Start();
  if (!ended) {
    ended = 1;
    switch (rc) {
      case 2: host->ReportError(ids::kMsgClipNotFound, nullptr); break;
      case 12: host->ReportError(kMsgNoData, nullptr); break;
      case 14:
        if (host->GetEngineState() < kStateStopping) {
          sessionEnded = 1;
          host->ReportError(ids::kMsgNetworkError, nullptr);
        }
        break;
      case 16: host->ReportError(kMsgNoClipInfo, nullptr); break;
      case 17: host->ReportError(ids::kMsgVersionTooOld, nullptr); break;
      default: break;
    }
  }
  sessionRunning = false;
}

// Maps the describe result to an open result: 1 gives 0, 0 gives 39 after the server's status is
// reported, 15 gives 19 and marks the session ended, 21 gives 25, and any other gives 15.
void StreamSource::DescribeThread() {
  sessionEnded = 0;
  int32_t id = -1;
  const uint32_t rc = session->DescribeW(&id, location);
  presentation = id;
  uint32_t result;
  switch (rc) {
    case 1: result = 0; break;
    case 0:
      ReportError(false, 0);
      result = 39;
      break;
    case 15:
      sessionEnded = 1;
      result = 19;
      break;
    case 21: result = 25; break;
    default: result = 15; break;
  }
  uint32_t sdpLength = 0;
  const char* sdp = nullptr;
  session->GetSdpText(presentation, &sdpLength, &sdp);
  // The session is kept only when the description succeeded and the engine is still running; any
  // other outcome stops it here.
  if (!(result == 0 && !sessionEnded && host->GetEngineState() < kStateStopping)) StopSession();
  // An ended session always reports 19, even while the engine stops; any other result is passed on
  // only while the engine is below stopping.
  if (!sessionEnded) {
    if (host->GetEngineState() < kStateStopping) host->OpenResult(result);
  } else {
    host->OpenResult(19);
  }
  // Cleared last, because the destructor and SetPlayRange look at this flag before joining this
  // thread.
  describeRunning = false;
}

void StreamSource::StopSession() {
  if (session) session->Stop();
}

void StreamSource::JoinSession() {
  if (!sessionThread.joinable()) return;
  // A report from the session thread can reach Finish on that thread.
  if (sessionThread.get_id() == std::this_thread::get_id()) return;
  sessionThread.join();
}

// A server reason other than empty or "OK" wins. It is cut to 100 bytes and reported under the
// server base plus the status when the status is above 200, or else as unable to play. Without a
// reason, messageId is used when nonzero, and then a bare server status above 200. Fatal errors
// finish the play before the report.
void StreamSource::ReportError(bool fatal, uint32_t messageId) {
  uint32_t status = 0;
  const char* reason = nullptr;
  if (session) session->GetLastStatus(presentation, &status, &reason);
  const std::string text = reason ? reason : "";
  if (fatal) Finish();
  if (!text.empty() && text != "OK") {
    const std::u16string wide = platform::utf8ToUtf16(text.substr(0, 100));
    host->ReportError(status > 200 ? kMsgServerBase + status : ids::kMsgUnableToPlayClip, wide.c_str());
  } else if (messageId >= 1) {
    host->ReportError(messageId, nullptr);
  } else if (status > 200) {
    host->ReportError(kMsgServerBase + status, nullptr);
  }
}

// Clears every selection, so SelectTrack must follow this call. A count of -2 means there is no
// presentation yet.
TrackEntry* StreamSource::GetTrackList(int32_t* count) {
  trackCount = 0;
  contentFlags = 0;
  audioTrackCount = videoLayerCount = 0;
  audioTrackId = -1;
  videoTrackId[0] = videoTrackId[1] = -1;
  std::memset(selectionOrder, 0, sizeof selectionOrder);
  hasAudioMedia = totalBandwidth = 0;
  untakenAudioFormat[0] = 0;
  const int32_t media = session && presentation >= 0 ? session->GetMediaCount(presentation) : -1;
  if (media < 0) {
    if (count) *count = -2;
    return tracks;
  }
  uint8_t major = 0, minor = 0;
  session->GetContentVersion(presentation, &major, &minor);
  const char* address = session->GetConnectionAddress(presentation);
  // A track is marked playable when the content's major version is 3 or the description names no
  // connection address.
  const bool playable = major == 3 || !address || !*address;
  // The table holds ten rows: media beyond them are not offered.
  const uint32_t n = std::min<uint32_t>(uint32_t(media), kMaxTracks);
  for (uint32_t i = 0; i < n; ++i) {
    TrackEntry& e = tracks[i];
    e = TrackEntry{};
    e.trackId = i;
    const char* name = session->GetMediaCodecName(presentation, int32_t(i));
    const std::u16string wide = platform::utf8ToUtf16(name ? name : "");
    const size_t units = std::min<size_t>(wide.size(), 31);
    std::memcpy(e.codecName, wide.data(), units * sizeof(char16_t));
    const int32_t bandwidth = session->GetMediaBandwidth(presentation, int32_t(i));
    e.bitrate = e.flags = bandwidth > 0 ? uint32_t(bandwidth) : 0;
    if (IsAudioName(name)) hasAudioMedia = 1;
    if (playable) e.flags |= kTrackPlayableVersion;
    // AAC is not played from a stream, nor a payload form the depacketisers
    // cannot read (the track is left out; the video plays alone).
    if (name && std::strcmp(name, "AAC") == 0) e.flags = 0;
    if (!session->MediaPayloadTaken(presentation, int32_t(i))) e.flags = 0;
  }
  trackCount = n;
  uint32_t sdpLength = 0;
  const char* sdp = nullptr;
  session->GetSdpText(presentation, &sdpLength, &sdp);
  // Names the audio format the session did not take, if any; SetPlayRange uses it to explain why a
  // clip plays video only.
  const std::u16string untaken =
      platform::utf8ToUtf16(sdp ? streaming::SdpUntakenAudioFormat(sdp, sdpLength).c_str() : "");
  const size_t units = std::min<size_t>(untaken.size(), std::size(untakenAudioFormat) - 1);
  std::memcpy(untakenAudioFormat, untaken.data(), units * sizeof(char16_t));
  untakenAudioFormat[units] = 0;
  if (count) *count = int32_t(n);
  return tracks;
}

// Returns 39 for an unknown track or when there is no presentation. Unknown codecs, and video
// beyond what the layers hold, return 0 without being selected. The limits are checked before the
// track is marked selected.
uint32_t StreamSource::SelectTrack(uint32_t id) {
  TrackEntry* e = FindTrack(id);
  if (!e || !session || presentation < 0) return 39;
  const char* name = session->GetMediaCodecName(presentation, int32_t(id));
  const uint32_t rate = session->GetMediaClockRate(presentation, int32_t(id));
  auto newConverter = [rate] {
    auto c = std::make_unique<streaming::TimestampConverter>();
    c->timescale = rate;
    return c;
  };
  uint32_t receiverValue;
  // Audio replaces any earlier audio choice: the last audio track selected becomes the one read,
  // and its converter is new.
  if (IsAudioName(name)) {
    audioTrackId = int32_t(id);
    selectionOrder[std::min<uint32_t>(audioTrackCount + videoLayerCount, kMaxTracks - 1)] = id;
    contentFlags |= kContentAudio;
    ++audioTrackCount;
    totalBandwidth += e->bitrate;
    converter[0] = newConverter();
    receiverValue = 1000;
  } else if (IsVideoName(name)) {
    // A track that depends on another, or any video track after the first, becomes layer 1. A
    // second independent video track is skipped.
    if (videoLayerCount >= 2) return 0;
    videoTimescale[videoLayerCount] = rate;
    const bool layer1 = session->GetMediaDependsOn(presentation, int32_t(id)) >= 0 || videoLayerCount > 0;
    if (!layer1 && videoTrackId[0] >= 0) return 0;
    contentFlags |= kContentVideo;
    const uint32_t layer = layer1 ? 1 : 0;
    videoTrackId[layer] = int32_t(id);
    converter[1 + layer] = newConverter();
    // selectionOrder records the order of selection; from the tenth track on, each one overwrites
    // the last row.
    selectionOrder[std::min<uint32_t>(audioTrackCount + videoLayerCount, kMaxTracks - 1)] = id;
    ++videoLayerCount;
    totalBandwidth += e->bitrate;
    receiverValue = kMaxVideoUnitBytes;
  } else if (IsStillName(name)) {
    contentFlags |= kContentStill;
    videoTimescale[0] = rate;
    videoTrackId[0] = int32_t(id);
    videoLayerCount = 1;
    converter[1] = newConverter();
    receiverValue = 60000;
  } else {
    return 0;  // a codec the player has no decoder for is left out
  }
  // The track stays marked as selected even when the session refuses it below; the error is still
  // reported and 39 returned.
  e->selected = 1;
  if (session->SelectMedia(presentation, int32_t(id)) != 1 ||
      session->SetupMedia(presentation, int32_t(id), receiverValue, 0, nullptr) != 1) {
    ReportError(false, 0);
    return 39;
  }
  return 0;
}

// Returns 2 when nothing is selected. If the session thread has ended, the clip is opened again
// and 1 is returned; play then begins from the open result, not here.
uint32_t StreamSource::SetPlayRange(uint32_t start, uint32_t end) {
  if (contentFlags == 0) return 2;
  playEndMs = end;
  playStartMs = start;
  if (describeThread.joinable() && !describeRunning) describeThread.join();
  if (!sessionRunning) {
    // Finished before: connect again; the open result starts the play.
    host->SetPlayerState(kPlayerConnecting, true);
    host->SetStatusText(ids::kStatusConnecting);
    Open(location, &accessInfo);
    return 1;
  }
  const uint32_t state = host->GetEngineState();
  // Video without a layer-0 track is dropped, so content whose only video is a dependent layer
  // plays as audio alone.
  if (videoTrackId[0] < 0) {
    contentFlags &= ~kContentVideo;
    videoLayerCount = 0;
  }
  if (start != 0) host->SetStatusText(state == kStateOpened ? ids::kStatusConnecting : ids::kStatusPositioning);
  if (contentFlags == kContentStill) {
    ReportError(true, ids::kMsgCannotPlayAudio);
    return 23;
  }
  if (contentFlags == kContentVideo && start == 0) {
    if (hasAudioMedia) {
      host->ReportError(ids::kMsgVideoOnly, nullptr);
    } else if (untakenAudioFormat[0]) {
      // GStreamer's AAC ("MP4A-LATM", "MPEG4-GENERIC") went unheard without a word.
      host->ReportError(ids::kMsgAudioFormatVideoOnly, untakenAudioFormat);
    }
  }

  std::memset(receiveStats, 0, sizeof receiveStats);
  highestTimeMs = 0;
  videoOnly = contentFlags == kContentVideo ? 1 : 0;
  const int32_t rangeEnd = session->GetRangeEnd(presentation);
  durationMs = rangeEnd > 0 ? uint32_t(rangeEnd) : kLive;
  // A live presentation always plays to kLive. Otherwise an end of 0, or at or past kLive, means
  // the full duration.
  if (IsLive()) end = kLive;
  else if (end == 0 || end >= kLive) end = durationMs;
  // startPending makes the first frame of either thread buffer first; each lastTimestampMs of -1
  // means no frame is known yet.
  playStartMs = start;
  playEndMs = end;
  highestTimeMs = start;
  startPending = 1;
  for (int32_t& t : lastTimestampMs) t = -1;

  SetClipText(kTitle, session->GetTitle(presentation));
  SetClipText(kDescription, session->GetDescription(presentation));
  SetClipText(kAuthor, session->GetAuthor(presentation));
  SetClipText(kCopyright, session->GetCopyright(presentation));
  SetClipText(kExtraText, session->GetCopyrightNotice(presentation));
  SetClipText(kRating, session->GetRating(presentation));
  SetClipText(kVersionText, session->GetConnectionAddress(presentation));
  if (!clipTexts[kTitle][0]) host->LoadText(ids::kStrUntitled, clipTexts[kTitle], kTextUnits);

  // The preroll: the setting, else the presentation's own, bounded by what
  // the free storage holds at the media's byte rate.
  uint32_t preroll = maxBufferedDataMs;
  session->SetBufferTime(presentation, &preroll);
  // Bandwidth in bits per second times 0.000125 gives bytes per millisecond. For example, 64000
  // bit/s is 8 bytes/ms: a 10000 ms preroll needs 80000 bytes, and with 40000 bytes free it is cut
  // to 5000 ms.
  const double bytesPerMs = double(totalBandwidth) * 0.000125;
  uint64_t freeBytes = 0;
  if (host->FreeStorage(&freeBytes) && bytesPerMs > 0) {
    freeBytes = std::min<uint64_t>(freeBytes, 0x7FFFFFFF);
    if (double(preroll) * bytesPerMs > double(freeBytes)) preroll = uint32_t(double(freeBytes) / bytesPerMs);
  }
  // A preroll of 0 falls back to one second. One between 1 and 999 ms means storage is too short,
  // and the play is refused with 14.
  if (preroll < 1) {
    preroll = 1000;
  } else if (preroll < 1000) {
    ReportError(false, ids::kMsgNoMemoryToPlay);
    return 14;
  }
  maxBufferedDataMs = preroll;

  // The receivers are sized for twice the preroll. Resuming from a pause resets the presentation
  // and keeps the receivers it already has.
  if (state != kStatePaused) {
    if (session->CreateTrackReceivers(presentation, 2 * preroll) != 1) {
      ReportError(true, 0);
      return 39;
    }
    if (!host->ConnectionUp()) {
      ReportError(false, kMsgNoConnectionCheck);
      return 25;
    }
  } else if (session->ResetPresentation(presentation) != 1) {
    return 39;
  }
  // The end with the preroll, never past the presentation's; no wrap.
  uint64_t playTo = uint64_t(end) + preroll;
  // For example, an end of 30000 with a 5000 preroll and a 32000 duration plays to 32000.
  if (durationMs < kLive) playTo = std::min<uint64_t>(playTo, durationMs);
  playTo = std::min<uint64_t>(playTo, kLive);
  if (session->Play(presentation, start, uint32_t(playTo), 0, nullptr) != 1) {
    ReportError(true, 0);
    return 23;
  }
  if (start == 0) host->SetStatusText(ids::kStatusBuffering);
  // playing is cleared so that the next audio frame, or the first video frame of a video-only
  // clip, sets the clock again.
  inRange = 1;
  playing = 0;
  return 0;
}

// Audio, and video in a video-only clip, clear playing so that the next frame restarts the clock.
// The status and pause position change only during play. The wait polls every 40 ms.
bool StreamSource::Rebuffer(int32_t media, bool video) {
  buffering = 1;
  if (!video || videoOnly) playing = 0;
  const uint32_t state = host->GetEngineState();
  if (!startPending && !ended && state != kStatePaused) {
    host->SetStatusText(ids::kStatusBuffering);
    pausePositionMs = NowMs();
  }
  uint32_t waited = 0;
  bool full = false;
  if (!ended) {
    // The loop also ends when the engine passes playing or the connection drops; it then returns
    // true, and callers check the connection themselves.
    while (!full && host->GetEngineState() <= kStatePlaying && waited < kRebufferLimitMs && host->ConnectionUp()) {
      uint32_t buffered = session->GetBufferedDuration(presentation, media);
      // A ring filled short of the target (it was made for the rate the
      // description named) is full all the same: waiting on, reception
      // stands until the target or the time limit.
      if (session->BufferFull(presentation)) buffered = std::max(buffered, maxBufferedDataMs);
      full = buffered >= maxBufferedDataMs && session->GetLossPercent(presentation, media) < 30;
      receiveStats[0] = session->GetPacketsReceived(presentation, media);
      host->Sleep(40);
      waited += 40;
      if (!startPending) {
        // 99 % at most until the target is reached with little loss.
        const uint64_t percent = maxBufferedDataMs ? uint64_t(buffered) * 100 / maxBufferedDataMs : 100;
        host->SetBufferLevel(uint32_t(std::min<uint64_t>(percent, full ? 100 : 99)));
      }
    }
  }
  buffering = 0;
  // False only when the time limit ran out without the target being reached.
  if (waited >= kRebufferLimitMs && !full) return false;
  if (!startPending && state != kStatePaused) host->SetStatusText(ids::kStatusPlaying);
  return true;
}

// Always reports end of media, so callers can return its result directly.
uint32_t StreamSource::TimeOut(bool fatal) {
  sessionEnded = 1;
  StopSession();
  ReportError(fatal, kMsgNetworkRetry);
  return kFrameEndOfMedia;
}

bool StreamSource::FramesQueued(int32_t media) {
  uint32_t t = 0, word = 0;
  // Peek results 23 and 24 are the two that mean a frame is waiting.
  const uint32_t rc = session->PeekNextFrame(presentation, media, &t, &word);
  return rc == 23 || rc == 24;
}

bool StreamSource::PictureDueWhileSoundBuffers(int32_t media) {
  // A media id that is not layer 0 uses the layer-1 converter.
  streaming::TimestampConverter* c = media == videoTrackId[0] ? converter[1].get() : converter[2].get();
  if (!buffering || startPending || videoOnly || media < 0 || !c || c->timescale == 0 ||
      host->GetEngineState() != kStatePlaying)
    return false;
  uint32_t t = 0, word = 0;
  const uint32_t rc = session->PeekNextFrame(presentation, media, &t, &word);
  if ((rc != 23 && rc != 24) || int32_t(t) < 0) return false;
  // The due time is worked out on a copy, so peeking never changes the real converter's wrap
  // count. When Update reports false, the raw timestamp over the clock rate is used instead.
  streaming::TimestampConverter probe = *c;
  const uint64_t due = probe.Update(t) ? probe.ToUnits(1000) : uint64_t(t) * 1000 / c->timescale;
  // Once the device has played the last sound handed to it, the clock runs
  // on over nothing for as long as the stall lasts: the pictures then wait
  // for the sound to come back and set the clock, those past that sound
  // too. Passed on, they came as the clock was ahead and were skipped as
  // late (the stall's first pictures, held back with it, and the last one
  // before it).
  const int32_t soundTo = lastTimestampMs[0];
  const uint64_t now = NowMs();
  // For example, with sound delivered up to 12000 ms and the clock at 11500, a picture due at
  // 11520 goes on if that is within the lead; one due at 12100 waits.
  return soundTo >= 0 && now <= uint64_t(soundTo) && due <= uint64_t(soundTo) && due <= now + kPaceLeadMs;
}

void StreamSource::Pace(int32_t media, streaming::TimestampConverter* c) {
  if (!c || c->timescale == 0) return;
  // A frame due within the window waits until the lead before its time, in
  // steps of at most kPaceStepMs (the clock may stand still), never longer
  // than the window itself.
  for (uint32_t waited = 0; waited < kPaceWindowMs;) {
    uint32_t t = 0, word = 0;
    const uint32_t rc = session->PeekNextFrame(presentation, media, &t, &word);
    if ((rc != 23 && rc != 24) || int32_t(t) < 0) return;
    // A copy again, so that peeking the same frame on every step leaves the converter as it was.
    streaming::TimestampConverter probe = *c;
    const uint64_t due = (probe.Update(t) ? probe.ToUnits(1000) : uint64_t(t) * 1000 / c->timescale);
    const uint64_t now = NowMs();
    if (!(now + kPaceLeadMs < due && due < now + kPaceWindowMs)) return;
    // The wait stops a lead before the due time, and each step is no longer than kPaceStepMs, so a
    // clock that stands still is checked again.
    const uint32_t step = uint32_t(std::min<uint64_t>(due - kPaceLeadMs - now, kPaceStepMs));
    host->Sleep(step);
    waited += step;
  }
}

// Converts a failed GetNextFrame result. A return of 0 means "no failure", and the caller keeps
// the status it had.
uint32_t StreamSource::FrameFailure(uint32_t rc, bool video) {
  switch (rc) {
    case 0: case 3: case 13: case 15: case 18:
      ReportError(false, 0);
      return kFrameEndOfMedia;
    case 14:
      ReportError(false, ids::kMsgNetworkError);
      return kFrameEndOfMedia;
    case 2: case 16:
      ReportError(false, ids::kMsgClipNotFound);
      return kFrameEndOfMedia;
    case 17:
      ReportError(false, ids::kMsgVersionTooOld);
      return kFrameEndOfMedia;
    case 22: return kFrameEndOfMedia;
    // For an empty buffer (12) or result 19, video waits while the play runs; after the end it
    // ends too and records endAfterPause. Audio ends only once video has done so, and it then
    // pauses the presentation.
    case 12: case 19:
      if (video) {
        if (!ended) return kFrameLater;
        endAfterPause = 1;
        return kFrameEndOfMedia;
      }
      if (ended && endAfterPause) {
        session->PauseIfPlaying(presentation);
        return kFrameEndOfMedia;
      }
      return kFrameLater;
    default: return 0;
  }
}

uint32_t StreamSource::GetAudioFrame(uint8_t* buffer, uint32_t capacity, uint32_t, uint32_t* timestamp,
                                     uint32_t* length) {
  *length = 0;
  // With no session, presentation or audio track, audio is at its end at once.
  if (!session || presentation < 0 || audioTrackId < 0 || !buffer) return kFrameEndOfMedia;
  uint32_t status = kFrameNone;
  const uint32_t state = host->GetEngineState();
  const uint32_t buffered = session->GetBufferedDuration(presentation, audioTrackId);
  // Buffering happens only while the engine is below stopping; a limit reached without filling the
  // buffer ends delivery with the network-retry report.
  if ((buffered < 1 || startPending) && state < kStateStopping && !Rebuffer(audioTrackId, false)) {
    status = TimeOut(false);
  } else if (!host->ConnectionUp()) {
    status = TimeOut(false);
  } else if (buffered >= kLive && IsLive() && !FramesQueued(audioTrackId)) {
    sessionEnded = 1;
    StopSession();
    ReportError(true, kMsgLiveEnded);
    status = kFrameEndOfMedia;
  } else if (host->GetEngineState() >= kStateStopping) {
    status = kFrameEndOfMedia;
  } else if (host->GetEngineState() == kStatePaused || host->GetEngineState() == 3) {
    return kFrameLater;
  }
  if (status != kFrameEndOfMedia) {
    // Audio is not paced: it drives the clock, and the decoder must stay
    // ahead of it by the device's queued buffers. Held to the clock it
    // would starve the device, and the clock would crawl behind the wall.
    uint32_t got = capacity, ts = 0;
    const uint32_t rc = session->GetNextFrame(presentation, audioTrackId, buffer, &got, &ts);
    // Results above 24 return the status gathered so far, with no frame delivered.
    if (rc > 24) return status;
    if (!IsFrame(rc)) {
      const uint32_t failure = FrameFailure(rc, false);
      if (!failure) return status;
      status = failure;
    } else {
      *length = got;
      *timestamp = ts;
      streaming::TimestampConverter* c = converter[0].get();
      bool restarted = false;
      uint32_t ms;
      if (playing || int32_t(ts) < 0) {
        ms = ToMs(c, ts);
      } else {
        // The first frame since a (re)start sets the clock.
        Rebase(c, ts);
        // The pictures restart their converters from their own next timestamp, because audio and
        // video timestamps come from different clocks.
        if (converter[1] || converter[2]) videoRebase = 1;
        ms = ToMs(c, ts);
        // A frame that is at least a second past the start (or past the pause position) and within
        // the preroll of that position is early. It is delivered, but the clock is not started,
        // and the next frame rebases again. For example, with a pause at 20000 and a 5000 preroll,
        // a frame at 22000 is early.
        const uint32_t base = (playStartMs ? playStartMs : pausePositionMs) + 1000;
        const bool early = !IsLive() && ms >= base && ms - pausePositionMs <= maxBufferedDataMs;
        if (!early) {
          playing = 1;
          host->SetPosition(ms);
          restarted = true;
          if (state == kStatePlaying) host->SetStatusText(ids::kStatusPlaying);
        }
      }
      receiveStats[0] = session->GetPacketsReceived(presentation, audioTrackId);
      status = kFrameDelivered;
      // Range checks need a positive timestamp. A frame before the start clears inRange, and one
      // past the end finishes the play.
      if (int32_t(ts) > 0) {
        if (ms < playStartMs) {
          inRange = 0;
        } else if (ms > playEndMs) {
          Finish();
          status = kFrameEndOfMedia;
        } else if (!inRange) {
          inRange = 1;
          host->SetStatusText(ids::kStatusPlaying);
        }
      }
      startPending = 0;
      if (ms > highestTimeMs) highestTimeMs = ms;
      lastTimestampMs[0] = int32_t(ms);
      // Only the frame that set the clock reports kFrameClockStarted, unless it also ended the
      // play.
      if (restarted && status != kFrameEndOfMedia) status = kFrameClockStarted;
    }
  }
  // Notify(4) reports the end from the audio side.
  if (status == kFrameEndOfMedia) {
    ended = 1;
    host->Notify(4);
  }
  return status;
}

uint32_t StreamSource::GetVideoFrame(uint8_t* buffer, uint32_t capacity, uint32_t layer, uint32_t* timestampMs,
                                     uint32_t* length) {
  *length = 0;
  // Only layers 0 and 1 exist.
  if (layer > 1) return kFrameEndOfMedia;
  if (!videoOnly) {
    // Pictures wait for the audio to start the clock, but not for ever: the
    // audio's own buffering gives up after its limit, and an audio reader
    // that never comes must not hold the pictures back past that either.
    // While the sound buffers again mid-play, those due go on: its reader,
    // ahead of the device by the buffers queued, ran dry up to a second
    // before the device did, and the pictures held meanwhile came late once
    // the sound was back and were skipped (13 at 25/s with 1 s buffered).
    // They wait until the sound's first frame back has set the clock, not
    // only until its re-buffering ends: the clock ran on through the stall.
    uint32_t waited = 0;
    while ((!playing || buffering) && host->GetEngineState() < kStateStopping && !ended &&
           !PictureDueWhileSoundBuffers(videoTrackId[layer])) {
      // The wait counts only time in the playing state, so a pause does not use up the limit.
      if (waited >= kRebufferLimitMs + kAudioStartGraceMs) {
        const uint32_t status = TimeOut(true);
        ended = 1;
        return status;
      }
      host->Sleep(40);
      if (host->GetEngineState() == kStatePlaying) waited += 40;
    }
  }
  if (!session || presentation < 0) return kFrameLater;
  const int32_t media = videoTrackId[layer];
  if (media < 0 || !buffer) return kFrameEndOfMedia;
  uint32_t status = kFrameNone;
  const uint32_t buffered = session->GetBufferedDuration(presentation, media);
  if (videoOnly) {
    if (buffered < 1 || startPending) {
      // In a video-only clip, layer 1 leaves buffering to layer 0 and asks again later.
      if (layer == 1) return kFrameLater;
      if (host->GetEngineState() < kStateStopping && !Rebuffer(media, true)) status = TimeOut(true);
    }
  }
  const uint32_t state = host->GetEngineState();
  if (status == kFrameEndOfMedia) {
  } else if (!host->ConnectionUp()) {
    status = TimeOut(true);
  } else if (state > kStatePaused) {
    status = kFrameEndOfMedia;
  } else if (buffered >= kLive && IsLive() && !FramesQueued(media)) {
    sessionEnded = 1;
    // With audio present, the audio thread reports the live end, so video only ends here.
    if (videoOnly) {
      StopSession();
      ReportError(true, kMsgLiveEnded);
    }
    status = kFrameEndOfMedia;
  } else if (state == kStatePaused) {
    return kFrameLater;
  }
  if (status != kFrameEndOfMedia) {
    streaming::TimestampConverter* c = converter[1 + layer].get();
    Pace(media, c);
    uint32_t got = capacity, ts = 0;
    const uint32_t rc = session->GetNextFrame(presentation, media, buffer, &got, &ts);
    if (rc > 24) return status;
    if (!IsFrame(rc)) {
      const uint32_t failure = FrameFailure(rc, true);
      if (!failure) return status;
      status = failure;
    } else {
      *length = got;
      // 0xFFFFFFFF stays as the time of a picture whose timestamp is negative as a 32-bit number.
      uint32_t ms = 0xFFFFFFFF;
      // Positive timestamps, or a zero one before the clock runs, go through the rebase check.
      // Both layers' converters restart from this picture's timestamp when the clock is not
      // running or audio has just set it.
      if (int32_t(ts) > 0 || (ts == 0 && !playing)) {
        if (!playing || videoRebase) {
          Rebase(converter[1].get(), ts);
          Rebase(converter[2].get(), ts);
          videoRebase = 0;
        }
        ms = ToMs(c, ts);
      } else if (ts == 0) {
        ms = ToMs(c, ts);
      }
      *timestampMs = ms;
      status = kFrameDelivered;
      // A video-only clip sets the clock from its first timed picture.
      if (videoOnly && !playing && ms != 0xFFFFFFFF) {
        playing = 1;
        host->SetPosition(ms);
        if (state == kStatePlaying) host->SetStatusText(ids::kStatusPlaying);
      }
      // A picture without a time is judged by the last timed picture. Pictures before the start
      // are flagged, except when the content is audio with a still.
      const bool before = ms == 0xFFFFFFFF ? lastVideoTimestampMs < int32_t(playStartMs) : ms < playStartMs;
      if (before && contentFlags != (kContentAudio | kContentStill)) {
        status = kFrameBeforeStart;
        if (videoOnly) inRange = 0;
      } else if (ms != 0xFFFFFFFF && ms > playEndMs) {
        Finish();
        host->Notify(2);
        status = kFrameEndOfMedia;
      } else {
        if (!inRange && (videoOnly || (contentFlags & kContentStill))) {
          inRange = 1;
          host->SetStatusText(ids::kStatusPlaying);
        }
        startPending = 0;
        if (videoOnly && ms != 0xFFFFFFFF && ms > highestTimeMs) {
          highestTimeMs = ms;
        } else if (rc == 11 || rc == 20) {
          status = kFrameNoClockAdvance;
        } else if (ms != 0xFFFFFFFF) {
          // A picture further than the preroll from the clock, either way, is returned as "later".
          // For example, with 5000 ms of preroll and the clock at 10000, a picture at 16000 is.
          const int64_t apart = int64_t(ms) - int64_t(NowMs());
          if ((apart < 0 ? -apart : apart) > int64_t(maxBufferedDataMs)) status = kFrameLater;
        }
      }
      if (ms != 0xFFFFFFFF) {
        lastVideoTimestampMs = int32_t(ms);
        lastTimestampMs[1 + layer] = int32_t(ms);
      }
    }
  }
  // Notify(4) comes from video only in a video-only clip; the audio thread reports it otherwise.
  if (status == kFrameEndOfMedia) {
    ended = 1;
    if (videoOnly) host->Notify(4);
  }
  return status;
}

const uint8_t* StreamSource::GetVideoConfig(uint32_t layer, uint32_t* size) {
  if (size) *size = 0;
  if (layer > 1 || videoTrackId[layer] < 0 || !session) return nullptr;
  const int32_t media = videoTrackId[layer];
  // H.263 gets a 12-byte block: the profile and level as two 16-bit words in the host's byte
  // order, and the rest zero. A failed or negative answer leaves the whole block zero.
  if (IsH263Name(session->GetMediaCodecName(presentation, media))) {
    uint32_t profile = 0, level = 0;
    std::memset(h263Config, 0, sizeof h263Config);
    if (session->GetH263Params(presentation, media, &profile, &level) > 0 && int32_t(profile) >= 0 &&
        int32_t(level) >= 0) {
      const uint16_t words[2] = {uint16_t(profile), uint16_t(level)};
      std::memcpy(h263Config, words, sizeof words);
    }
    if (size) *size = sizeof h263Config;
    return h263Config;
  }
  // Other codecs return the session's own configuration bytes, which the session holds; 1 is its
  // only success result.
  const uint8_t* data = nullptr;
  uint32_t n = 0;
  if (session->GetMediaConfig(presentation, media, &data, &n) != 1) return nullptr;
  if (size) *size = n;
  return data;
}

// Only a playing engine pauses. The pause position is taken before any check, and GetAudioFrame
// later measures the early-frame window from it.
uint32_t StreamSource::Pause() {
  if (host->GetEngineState() != kStatePlaying) return 0;
  pausePositionMs = NowMs();
  if (!host->ConnectionUp()) {
    ReportError(false, kMsgNoConnectionCheck);
    return 25;
  }
  if (!sessionRunning) return 0;
  const uint32_t rc = session->Pause(presentation);
  inRange = 0;
  if (rc == 1) return 0;
  // Result 22 means the presentation had already ended; this is marked and treated as success.
  if (rc == 22) {
    ended = 1;
    return 0;
  }
  ReportError(true, 0);
  return 21;
}

// A position of 0 or more restarts the range from it. A negative position resumes where the pause
// left off. When the session has ended, only a positive position reconnects; any other position
// returns 0.
uint32_t StreamSource::Resume(int32_t position) {
  if (!host->ConnectionUp()) {
    ReportError(false, kMsgNoConnectionCheck);
    return 25;
  }
  if (!sessionRunning) return position > 0 ? SetPlayRange(uint32_t(position), playEndMs) : 0;
  if (position >= 0) return SetPlayRange(uint32_t(position), playEndMs);
  const uint32_t rc = session->Resume(presentation);
  // The engine held its clock at the pause and has let it go on from there
  // before this PLAY: the pictures and sound play from what is buffered
  // through its round trip, so the clock is not set back here.
  if (rc == 1) return 0;
  if (rc == 22) {
    ended = 1;
    return 0;
  }
  // A timeout (15) is reported as such; any other failure reports the server's last status.
  ReportError(true, rc == 15 ? ids::kMsgTimedOut : 0);
  return 22;
}

uint32_t StreamSource::Finish() {
  if (!session) return 0;
  if (presentation < 0) {
    session->PauseIfPlaying(0);
    return 0;
  }
  // Once the engine has stopped, finishing does nothing.
  if (host->GetEngineState() >= kStateStopped) return 0;
  if (sessionEnded || !sessionRunning) {
    // Stopped already: no request can be answered any more.
    StopSession();
    // JoinSession returns at once on the session thread itself, so a report raised there that
    // reaches Finish cannot wait on its own thread.
    JoinSession();
    return 0;
  }
  if (!host->ConnectionUp()) {
    ReportError(false, kMsgNoConnectionCheck);
    return 25;
  }
  const uint32_t rc = session->PauseIfPlaying(presentation);
  if (rc == 15) ReportError(false, ids::kMsgTimedOut);
  if (rc != 1) {
    // The session cannot go on: its thread is ended here.
    StopSession();
    JoinSession();
    host->Notify(4);
    return 24;
  }
  return 0;
}

// Pauses only while the engine is below stopping, and tears down only while the session thread
// runs. Close results 1 and 5 count as success (0); any other gives 25.
uint32_t StreamSource::Close() {
  if (!session || presentation < 0) return 0;
  if (host->GetEngineState() < kStateStopping) session->PauseIfPlaying(presentation);
  const uint32_t closed = session->CloseTrackReceivers(presentation);
  if (sessionRunning) session->Teardown(presentation);
  StopSession();
  JoinSession();
  presentation = -1;
  return closed == 1 || closed == 5 ? 0 : 25;
}

uint32_t StreamSource::GetBufferLevel() {
  if (!session || presentation < 0) return 0;
  uint32_t level = 0xFFFFFFFF;
  // Takes the lowest buffered duration of the audio and layer-0 video; ids outside 0 to 65534 are
  // skipped.
  for (int32_t media : {audioTrackId, videoTrackId[0]}) {
    if (media >= 0 && media < 65535) level = std::min(level, session->GetBufferedDuration(presentation, media));
  }
  if (level == 0xFFFFFFFF) return 0;
  // A full ring counts as at least the target, as in Rebuffer, so a ring sized for a lower rate
  // still reads as full.
  return session->BufferFull(presentation) ? std::max(level, maxBufferedDataMs) : level;
}

uint32_t StreamSource::GetTrackStatistic() {
  if (!session || presentation < 0) return 0;
  // Loss is measured on the audio track, else on layer 0.
  const int32_t media = audioTrackId >= 0 ? audioTrackId : videoTrackId[0];
  return media >= 0 ? session->GetLossPercent(presentation, media) : 0;
}

float StreamSource::GetContentVersion(uint32_t) {
  uint8_t major = 0, minor = 0;
  if (session && presentation >= 0) session->GetContentVersion(presentation, &major, &minor);
  // The minor version is counted in 256ths, so major 3 and minor 128 give 3.5; the track id is
  // ignored.
  return float(major) + float(minor) / 256.0f;
}

// Changes which audio track is read and returns its clock rate (0 without a presentation); the
// converter is left as it is.
uint32_t StreamSource::SetAudioTrack(uint32_t id) {
  audioTrackId = int32_t(id);
  audioTimescale = session && presentation >= 0 ? session->GetMediaClockRate(presentation, int32_t(id)) : 0;
  return audioTimescale;
}

// A presentation counts as live only while the engine is below stopping and the session gives it
// no range end.
uint32_t StreamSource::IsLive() {
  return host->GetEngineState() < kStateStopping && session && presentation >= 0 &&
                 session->GetRangeEnd(presentation) < 1
             ? 1
             : 0;
}

// Slot 0 is audio and slots 1 and 2 are the video layers. Returns the converter's current time in
// the units asked for, or 0 for a slot out of range or without a converter.
uint32_t StreamSource::ConvertTime(uint32_t which, uint32_t unitsPerSecond, uint32_t) {
  if (which > 2 || !converter[which]) return 0;
  return uint32_t(converter[which]->ToUnits(unitsPerSecond));
}
