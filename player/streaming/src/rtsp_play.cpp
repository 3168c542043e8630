// PLAY (with the probe towards a KRSS server and the npt range), PAUSE and
// TEARDOWN on the client's request cycle.
#include <cstdio>
#include <cstring>
#include <new>

#include "streaming/rtsp_client.h"

namespace streaming {

namespace {
// Size of the buffer for the aggregate URL that PLAY, PAUSE and TEARDOWN share.
constexpr RtspToken kRtt = MakeToken("RTT");
constexpr RtspToken kConnection = MakeToken("Connection");
constexpr uint32_t kUrlSize = 512;
}  // namespace

// Starts composing a request of the presentation: method, CSeq, aggregate
// URI and Session.
static bool BeginRequest(RtspPresentation& p, int32_t method, const char* uri, const char* session) {
  RtspMessage& m = p.request;
  m.BeginCompose();
  m.kind = kRequest;
  m.method = method;
  m.hasCSeq = true;
  m.cseq = p.cseq;
  if (!m.SetRequestUri(uri)) return false;
  // Session is always sent, carrying whatever SessionValue produced.
  m.hasSession = true;
  m.session = MakeToken(session);
  return true;
}

// A negative startMs sends no Range header and makes the answer count as a resume in PlayFinish
// and TakeRefusalAtEnd. The request starts with the probe step.
int32_t RtspClient::StartPlay(int32_t id, int32_t startMs, int32_t endMs, CompletionCallback callback,
                              RequestCompletion* block) {
  if (!FindPresentation(id)) return 0;
  auto* r = new (std::nothrow) RtspRequest;
  if (!r) return kResultNoMemory;
  r->presentation = id;
  r->rangeStartMs = startMs;
  r->rangeEndMs = endMs;
  r->function = &RtspClient::StepPlay;
  return StartRequest(r, callback, block, requestTimeout_);
}

int32_t RtspClient::StartResume(int32_t id, CompletionCallback callback, RequestCompletion* block) {
  if (!FindPresentation(id)) return 0;
  auto* r = new (std::nothrow) RtspRequest;
  if (!r) return kResultNoMemory;
  r->presentation = id;
  r->step = 2;  // no probe, no range
  r->function = &RtspClient::StepPlay;
  return StartRequest(r, callback, block, requestTimeout_);
}

int32_t RtspClient::StartPause(int32_t id, CompletionCallback callback, RequestCompletion* block) {
  if (!FindPresentation(id)) return 0;
  auto* r = new (std::nothrow) RtspRequest;
  if (!r) return kResultNoMemory;
  r->presentation = id;
  r->function = &RtspClient::StepPause;
  return StartRequest(r, callback, block, requestTimeout_);
}

// Sends PAUSE only while playing or recording; in any other state it returns 1 without a request.
// The checks run under the lock, but the pause itself is started after the lock is released.
int32_t RtspClient::StartPauseIfPlaying(int32_t id, CompletionCallback callback, RequestCompletion* block) {
  RtspPresentation* p;
  {
    std::lock_guard<SchedulerLock> guard(scheduler_->lock());
    p = FindPresentation(id);
    if (!p) {
      // Its DESCRIBE may still be connecting: it and what follows end.
      if (id >= 0 && id < 2) abortMarks_[id] = 1;
      return kResultUnknownPresentation;
    }
    p->responseComplete = false;
    if (p->state != kStatePlaying && p->state != kStateRecording) return 1;
  }
  return StartPause(id, callback, block);
}

// Uses teardownTimeout_ and, unlike the other starters, returns kResultUnknownPresentation for an
// unknown id.
int32_t RtspClient::StartTeardown(int32_t id, CompletionCallback callback, RequestCompletion* block) {
  if (!FindPresentation(id)) return kResultUnknownPresentation;
  auto* r = new (std::nothrow) RtspRequest;
  if (!r) return kResultNoMemory;
  r->presentation = id;
  r->function = &RtspClient::StepTeardown;
  return StartRequest(r, callback, block, teardownTimeout_);
}

// ---- PLAY ---------------------------------------------------------------

int32_t RtspClient::StepPlay(RtspRequest& r) {
  RtspPresentation* p = FindPresentation(r.presentation);
  if (!p) return GoneStep(r);
  switch (r.step) {
    case 1: {
      // Called again for as long as the probe stays pending.
      const int32_t answer = sockets_->Probe(p->id, p->serverIsKrss);
      p->result = answer;
      if (answer == kResultPending) return 0;
      if (p->serverIsKrss) {
        if (PresentationSockets* e = sockets_->FindEntry(p->id)) {
          // The sequence number of stream 0's answered probe.
          p->probeNumber = e->probeSequence[0] ? int32_t(e->probeSequence[0]) - 1 : 0;
          p->probeRoundTrip = int32_t(e->roundTrip[0]);
        }
        // The RTT header is only sent after a probe that completed.
        r.sendRtt = answer == kResultDone;
      }
      r.step = 2;
      return 0;
    }
    case 2:
      return PlaySend(r, *p);
    default: {
      const int32_t w = WaitCheck(r, *p, true);
      if (w == 0) return 0;
      if (w == 2) {
        Drop(r);
        return 1;
      }
      // A server that has sent all to the end may refuse to go on from a
      // pause (GStreamer's answers 503): what is buffered still plays out.
      if (r.rangeStartMs < 0) TakeRefusalAtEnd(*p);
      PlayFinish(r, *p);
      Complete(r, p, p->result);
      return 1;
    }
  }
}

int32_t RtspClient::PlaySend(RtspRequest& r, RtspPresentation& p) {
  p.responseComplete = false;
  char session[kSessionTextSize];
  SessionValue(p, session, sizeof session);
  // A session text without "timeout" clears serverIsKrss, so no Buffersize header is sent.
  if (!std::strstr(p.sessionText, "timeout")) p.serverIsKrss = false;
  char uri[kUrlSize];
  bool ok = AggregateUrl(p, uri, sizeof uri) && BeginRequest(p, kMethodPlay, uri, session);
  char range[64];
  // d is the session range's end in ms, or 0 if it cannot be read. With start 10000: end 60000 and
  // d 60000 give "npt=10.000000-"; end 30000 and d 60000 give "npt=10.000000-30.000000"; end 0
  // with d above 0 gives "npt=0.0-" whatever the start is.
  if (ok && r.rangeStartMs >= 0) {
    uint32_t dStart = 0, d = 0;
    if (GetSessionRangeMs(p.id, dStart, d) != 0) d = 0;
    const double s = r.rangeStartMs / 1000.0;
    if (r.rangeEndMs >= 0 && uint32_t(r.rangeEndMs) >= d) {
      std::snprintf(range, sizeof range, "npt=%f-", s);
    } else if (r.rangeEndMs == 0) {
      std::snprintf(range, sizeof range, "npt=0.0-");
    } else if (r.rangeEndMs > 0) {
      std::snprintf(range, sizeof range, "npt=%f-%f", s, r.rangeEndMs / 1000.0);
    } else {
      // A negative end before the range's end: an open range from the start.
      std::snprintf(range, sizeof range, "npt=%f-", s);
    }
    ok = p.request.SetHeaderText(vocab::kRange, range);
  }
  if (ok && r.sendRtt) {
    char rtt[32];
    std::snprintf(rtt, sizeof rtt, "%d %d", p.probeNumber, p.probeRoundTrip);
    ok = p.request.SetHeaderText(kRtt, rtt);
  }
  if (ok && p.serverIsKrss) {
    char buffer[16];
    uint32_t ms = 0;
    // Without a reception, the buffer time sent is 0.
    if (rtp_) rtp_->GetBufferTime(p.id, ms);
    std::snprintf(buffer, sizeof buffer, "%d", int32_t(ms));
    ok = p.request.SetHeaderText(vocab::kBuffersize, buffer);
  }
  if (!ok || !p.request.Compose()) {
    p.result = 0;
    Complete(r, &p, 0);
    return 1;
  }
  if (sockets_->Send(p.id, p.request.composedText(), p.request.composedLength()) != kResultDone) {
    // Status 408 marks an unsent request, which TakeRefusalAtEnd never turns into success.
    p.lastStatus = 408;
    p.result = 0;
    Complete(r, &p, 0);
    return 1;
  }
  r.step = 3;
  return 0;
}

// Converts the answer's Range to each track's clock units, but only on success. At 90000 Hz, 2000
// ms gives 90 * 2000 = 180000; rates below 1000 multiply before dividing.
void RtspClient::PlayFinish(RtspRequest& r, RtspPresentation& p) {
  uint32_t startMs = 0, endMs = 0;
  const bool converted = p.result == 1 && p.answerHasRange &&
                         RangeToMilliseconds(p.answerRange, startMs, endMs) == 0;
  // Without rtp_ the track count is 0, so the loop never reaches rtp_->ApplyPlayInfo.
  const uint32_t tracks = rtp_ ? rtp_->GetTrackCount(p.id) : 0;
  for (uint32_t t = 0; t < tracks && t < kClientTrackCount; ++t) {
    ClientTrackSync& s = p.tracks[t];
    TrackSyncRecord sync;
    if (converted) {
      const uint32_t rate = s.clockRate;
      s.startPosition = rate >= 1000 ? (rate / 1000) * startMs : (rate * startMs) / 1000;
      sync.startPositionMs = int32_t(startMs);
    }
    // The reception keeps the session text's first 16 bytes.
    std::memcpy(sync.playWords, p.sessionText, sizeof sync.playWords);
    sync.rtcpIntervalMs = s.rtcpInterval > 0 ? uint32_t(s.rtcpInterval) : 0;
    sync.hasSeq = s.seqPresent;
    sync.seq = s.seq;
    sync.hasRtptime = s.rtptimePresent;
    sync.rtptime = s.rtptime;
    sync.resume = r.rangeStartMs < 0;
    rtp_->ApplyPlayInfo(p.id, t, sync);
  }
  // Ended streams are cleared only when the PLAY succeeded.
  if (p.result == 1) sockets_->ClearEnded(p.id);
}

// ---- PAUSE --------------------------------------------------------------

int32_t RtspClient::StepPause(RtspRequest& r) {
  RtspPresentation* p = FindPresentation(r.presentation);
  if (!p) return GoneStep(r);
  if (r.step == 1) {
    p->responseComplete = false;
    char session[kSessionTextSize];
    SessionValue(*p, session, sizeof session);
    char uri[kUrlSize];
    if (!AggregateUrl(*p, uri, sizeof uri) || !BeginRequest(*p, kMethodPause, uri, session) || !SendRequest(*p)) {
      p->result = 0;
      Complete(r, p, 0);
      return 1;
    }
    r.step = 2;
    return 0;
  }
  const int32_t w = WaitCheck(r, *p, true);
  if (w == 0) return 0;
  // A wait result of 2 drops the request instead of completing it.
  if (w == 2) {
    Drop(r);
    return 1;
  }
  // Paused already once all had come (GStreamer answers 455): nothing more
  // is to be held.
  TakeRefusalAtEnd(*p);
  Complete(r, p, p->result);
  return 1;
}

// Turns a refusal (status 400 or above, except the 408 of an unsent request) into success with
// status 200, but only once every track has ended.
void RtspClient::TakeRefusalAtEnd(RtspPresentation& p) {
  if (p.result == 1 || p.lastStatus < 400 || p.lastStatus == 408 || !rtp_ || !rtp_->AllTracksEnded(p.id)) return;
  p.result = 1;
  p.lastStatus = 200;
}

// ---- TEARDOWN -----------------------------------------------------------

int32_t RtspClient::StepTeardown(RtspRequest& r) {
  RtspPresentation* p = FindPresentation(r.presentation);
  if (!p) return GoneStep(r);
  if (r.step == 1) {
    // Starts as success, so the answer, or its absence after a wait, decides.
    p->result = 1;
    p->responseComplete = false;
    char session[kSessionTextSize];
    SessionValue(*p, session, sizeof session);
    char uri[kUrlSize];
    if (AggregateUrl(*p, uri, sizeof uri) && BeginRequest(*p, kMethodTeardown, uri, session) &&
        p->request.SetHeaderText(kConnection, "close") && SendRequest(*p)) {
      r.step = 2;
      return 0;
    }
    // Not sent (the server hung up): the presentation ends all the same,
    // or its place would never come free.
    p->result = 0;
  } else if (WaitCheck(r, *p, false) == 0) {
    return 0;
  }
  // Whatever the answer, the presentation ends here.
  const uint32_t streams = sockets_->GetStreamCount(p->id);
  for (uint32_t j = 0; j < streams; ++j) {
    sockets_->CloseRtpSocket(p->id, j);
    sockets_->CloseRtcpSocket(p->id, j);
  }
  sockets_->CloseEntry(p->id);
  FreePresentationParts(*p);
  UnlinkPresentation(p);
  const int32_t result = p->result;
  const int32_t status = p->lastStatus;
  delete p;
  CompleteWith(r, result, status, nullptr);
  return 1;
}

}  // namespace streaming
