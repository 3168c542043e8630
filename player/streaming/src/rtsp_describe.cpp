// DESCRIBE (URL, connection, identification headers, redirects on the open
// connection) and SETUP (the track's UDP pair, Transport, session token;
// the still image by GET_PARAMETER) on the client's request cycle.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "streaming/rtsp_client.h"
#include "streaming/text_util.h"

namespace streaming {

namespace {

// Header names for the identification headers and for SETUP's Blocksize; each identification
// header is only added when its text in texts_ is non-empty.
constexpr RtspToken kUserNetwork = MakeToken("User-Network");
constexpr RtspToken kDeviceInfo = MakeToken("DeviceInfo");
constexpr RtspToken kId = MakeToken("ID");
constexpr RtspToken kExpiration = MakeToken("Expiration");
constexpr RtspToken kApplicationString = MakeToken("Application-Specific-String");
constexpr RtspToken kVerification = MakeToken("Verification");
constexpr RtspToken kBlocksize = MakeToken("Blocksize");
// A DESCRIBE follows at most this many redirects, counted in redirectCount_; once the count
// reaches it, a redirect answer completes the request with the answer's result.
constexpr uint32_t kMaxRedirects = 5;
// Media whose encoding name begins with these 12 characters are fetched by GET_PARAMETER with this
// body instead of SETUP, so no UDP ports are opened for them.
constexpr char kStillImage[] = "X-MP4V-IMAGE";
constexpr char kStillImageBody[] = "Image\r\n";

// Slots of texts_ read by this file; an empty slot leaves its header out rather than sending an
// empty value.
enum TextIndex : uint32_t {
  kTextUserAgent = 0,
  kTextUserNetwork = 1,
  kTextDeviceInfo = 2,
  kTextUser = 4,
  kTextAuthentication = 5,
  kTextExpiration = 6,
  kTextApplication = 7,
  kTextFiller = 8,
  kTextSignature = 9,
};

// Refuses, rather than cuts, a URL whose text with its terminator does not fit baseUrl, so the
// request URI is never a truncated URL.
bool CopyBaseUrl(RtspPresentation& p, const char* url) {
  const size_t n = std::strlen(url);
  if (n >= sizeof p.baseUrl) return false;
  std::memcpy(p.baseUrl, url, n + 1);
  return true;
}

uint8_t Nibble(char c) { return uint8_t(c <= '9' ? c - '0' : c - 'A'); }

}  // namespace

// Packs up to 8 character pairs into 8 bytes, high nibble first; bytes without a pair stay zero
// and an odd last character is ignored. For "12345", pairs is 2 and the token is 12 34 00 00 00 00
// 00 00.
void PackSessionToken(const char* session, uint8_t token[8]) {
  std::memset(token, 0, 8);
  const size_t pairs = std::strlen(session) / 2;
  for (size_t i = 0; i < 8 && i < pairs; ++i)
    token[i] = uint8_t((Nibble(session[2 * i]) << 4) | (Nibble(session[2 * i + 1]) & 0x0F));
}

int32_t RtspClient::ParseUrl(const char* url) {
  const size_t length = std::strlen(url);
  if (length >= sizeof urlBuffer_) return kResultHostNotFound;
  const char* host = std::strstr(url, "//");
  if (!host) return kResultHostNotFound;
  host += 2;
  const char* slash = std::strchr(host, '/');
  if (!slash || !slash[1]) return kResultHostNotFound;
  // The colon is searched only between the host and the first slash, so a colon inside the path is
  // never read as a port.
  const char* colon = static_cast<const char*>(std::memchr(host, ':', size_t(slash - host)));
  const char* hostEnd = colon ? colon : slash;
  const size_t hostLength = size_t(hostEnd - host);
  const size_t pathLength = std::strlen(slash + 1);
  if (hostLength == 0 || hostLength > 127 || pathLength > 127) return kResultHostNotFound;
  int port = 554;
  // sscanf needs at least one number after the colon: "h:/a" is refused.
  if (colon && std::sscanf(colon + 1, "%d", &port) != 1) return kResultHostNotFound;
  char16_t path[128];
  if (Utf8ToUtf16(slash + 1, uint32_t(pathLength), path, 128) == 0) return kResultHostNotFound;
  std::memcpy(host_, host, hostLength);
  host_[hostLength] = 0;
  port_ = port;
  std::memcpy(path_, path, sizeof path_);
  return 1;
}

// Adds the identification headers in a fixed order and stops at the first header the message
// refuses, returning false. A combined header needs both of its parts: user "u" with
// authentication "a" gives "user=u;authentication=a", while either one empty leaves the whole ID
// header out.
bool RtspClient::AddIdentityHeaders(RtspMessage& m) {
  char value[512];
  auto add = [&](const RtspToken& name, const char* text) {
    return !text[0] || m.SetHeaderText(name, text);
  };
  auto pair = [&](const RtspToken& name, const char* a, const char* first, const char* b, const char* second) {
    if (!first[0] || !second[0]) return true;
    const int n = std::snprintf(value, sizeof value, "%s%s%s%s", a, first, b, second);
    // Too long for the value buffer: left out rather than cut.
    return n < 0 || size_t(n) >= sizeof value || m.SetHeaderText(name, value);
  };
  return add(kUserNetwork, texts_[kTextUserNetwork]) && add(kDeviceInfo, texts_[kTextDeviceInfo]) &&
         pair(kId, "user=", texts_[kTextUser], ";authentication=", texts_[kTextAuthentication]) &&
         add(kExpiration, texts_[kTextExpiration]) && add(kApplicationString, texts_[kTextApplication]) &&
         pair(kVerification, "filler=", texts_[kTextFiller], ";signature=", texts_[kTextSignature]);
}

// Resets what the previous answer left, before every DESCRIBE, including each redirected one.
// Freeing and nulling serverMessage stops an old server message from showing with the new answer,
// and makes a repeated call harmless.
void RtspClient::ClearForDescribe(RtspPresentation& p) {
  p.stillImageValid = false;
  p.messageBegun = false;
  p.descriptionParsed = false;
  p.bufferTime = 0;
  p.responseComplete = false;
  p.contentBaseSet = false;
  p.sessionKnown = false;
  p.serverIsKrss = false;
  p.lastEvent = kEventIdle;
  p.lastStatus = 0;
  delete[] p.serverMessage;
  p.serverMessage = nullptr;
}

// Undoes everything StartDescribe and StepDescribe set up, under the scheduler lock: the socket
// entry, the link, the reservation of ids 0 and 1, and the record's parts before the record
// itself.
void RtspClient::DiscardPresentation(RtspPresentation* p) {
  std::lock_guard<SchedulerLock> guard(scheduler_->lock());
  sockets_->CloseEntry(p->id);
  UnlinkPresentation(p);
  if (p->id >= 0 && p->id < 2) reserved_[p->id] = false;
  FreePresentationParts(*p);
  delete p;
}

// Reserves the lowest free id and copies the URL into urlBuffer_, which step 1 parses. Without a
// callback, rc is the final result, so a failure discards the presentation here and a success
// frees the reservation and resets the redirect count. With a callback, done in StepDescribe does
// this instead.
int32_t RtspClient::StartDescribe(int32_t& id, const char* url, CompletionCallback callback,
                                  RequestCompletion* block) {
  RtspPresentation* p;
  RtspRequest* r;
  {
    std::lock_guard<SchedulerLock> guard(scheduler_->lock());
    const int32_t free = LowestFreeId();
    if (free < 0) return kResultTwoPresentations;
    // A URL the fields cannot hold is refused before anything is sent.
    if (std::strlen(url) >= sizeof urlBuffer_ || std::strlen(url) >= kBaseUrlSize) return kResultHostNotFound;
    p = new (std::nothrow) RtspPresentation;
    r = new (std::nothrow) RtspRequest;
    // Either allocation may have failed; deleting both is fine because deleting a null pointer
    // does nothing.
    if (!p || !r) {
      delete p;
      delete r;
      return kResultNoMemory;
    }
    std::snprintf(urlBuffer_, sizeof urlBuffer_, "%s", url);
    p->id = free;
    reserved_[free] = true;
    id = free;
    r->presentation = free;
    r->created = p;
    r->function = &RtspClient::StepDescribe;
  }
  const int32_t rc = StartRequest(r, callback, block, requestTimeout_);
  if (callback) return rc;
  if (rc != 1) {
    DiscardPresentation(p);
  } else {
    std::lock_guard<SchedulerLock> guard(scheduler_->lock());
    reserved_[id] = false;
    redirectCount_ = 0;
  }
  return rc;
}

// Step 1 parses the URL and sets up the description. Step 2 retries the TCP connect on each call.
// Step 3 composes and sends DESCRIBE. Later steps wait for the answer and may go back to step 3
// for a redirect. A return of 0 means the step wants to be called again.
int32_t RtspClient::StepDescribe(RtspRequest& r) {
  RtspPresentation& p = *r.created;
  // Completes the request; in the asynchronous form the presentation stays
  // only when it was described (the synchronous starter decides itself).
  auto done = [&](int32_t result, int32_t value) {
    // Read before Complete, because Complete frees r in the asynchronous form.
    const bool async = r.callback != nullptr;
    p.result = result;
    Complete(r, &p, result);  // frees the record in the asynchronous form
    if (async) {
      if (result == 1) {
        std::lock_guard<SchedulerLock> guard(scheduler_->lock());
        reserved_[p.id] = false;
      } else {
        DiscardPresentation(&p);
      }
    }
    return value;
  };
  switch (r.step) {
    case 1: {
      const int32_t rc = ParseUrl(urlBuffer_);
      if (rc != 1) return done(rc, -1);
      p.description = new (std::nothrow) SdpSessionDescription;
      if (!p.description) return done(kResultNoMemory, -1);
      InitSessionDescription(*p.description);
      ClearForDescribe(p);
      if (!CopyBaseUrl(p, urlBuffer_)) return done(kResultHostNotFound, -1);
      r.step = 2;
      return 0;
    }
    case 2: {
      const int32_t rc = sockets_->ConnectTcp(p.id, host_, uint16_t(port_));
      // An unknown host ends at once. Other failures are retried until r.block.timeoutMs has
      // passed since r.startTime, or until StartPauseIfPlaying has set the abort mark.
      if (rc == kResultHostNotFound) return done(rc, 1);
      if (rc != kResultDone) {
        const bool timedOut = int64_t(GetStreamClockTime() - r.startTime) > int64_t(r.block.timeoutMs);
        if (timedOut || abortMarks_[p.id]) return done(rc, 1);
        // Keeps the last connect result so that a timeout reports it.
        p.result = rc;
        return 0;
      }
      // The presentation is linked only once connected; until then StartPauseIfPlaying cannot find
      // it and sets an abort mark instead.
      LinkPresentation(&p);
      r.step = 3;
      [[fallthrough]];
    }
    case 3: {
      RtspMessage& m = p.request;
      m.BeginCompose();
      m.kind = kRequest;
      m.method = kMethodDescribe;
      m.hasCSeq = true;
      m.cseq = p.cseq;
      m.hasAccept = true;
      m.accept = MakeToken("application/sdp");
      m.hasUserAgent = true;
      m.userAgent = MakeToken(texts_[kTextUserAgent]);
      p.responseComplete = false;
      // Any failure in composing or sending completes the request with result 0.
      if (!m.SetRequestUri(p.baseUrl) || !AddIdentityHeaders(m) || !SendRequest(p)) return done(0, 1);
      r.step = 4;
      [[fallthrough]];
    }
    default: {
      const int32_t w = WaitCheck(r, p, true);
      if (w == 0) return 0;
      // A redirect is followed only on an in-time answer that is under the limit. ParseUrl only
      // updates host_, port_ and path_, and step 3 sends the next DESCRIBE to the new base URL.
      if (w == 1 && !r.block.timedOut && redirectPending_ && redirectCount_ < int32_t(kMaxRedirects)) {
        // Followed on the open connection: no new connection to its host.
        if (ParseUrl(redirectUrl_) != 1) return done(kResultHostNotFound, -1);
        ++redirectCount_;
        redirectPending_ = false;
        ClearForDescribe(p);
        if (!CopyBaseUrl(p, redirectUrl_)) return done(kResultHostNotFound, -1);
        r.step = 3;
        return 0;
      }
      // A wait result of 2 ends with 0; otherwise the answer's result is reported.
      return done(w == 2 ? 0 : p.result, 1);
    }
  }
}

// Unlike teardown, an unknown id returns 0. The track is range-checked here, while the media index
// is checked in StepSetup.
int32_t RtspClient::StartSetup(int32_t id, int32_t track, int32_t media, const char*, CompletionCallback callback,
                               RequestCompletion* block) {
  if (!FindPresentation(id)) return 0;
  if (track < 0 || track >= int32_t(kClientTrackCount)) return kResultBadStream;
  auto* r = new (std::nothrow) RtspRequest;
  if (!r) return kResultNoMemory;
  r->presentation = id;
  r->track = track;
  r->media = media;
  r->function = &RtspClient::StepSetup;
  return StartRequest(r, callback, block, requestTimeout_);
}

// Step 1 opens the track's RTP socket and reads its RTCP port, then sends SETUP, or GET_PARAMETER
// for a still image. The next step waits for the answer and applies its session, server ports and
// SSRC.
int32_t RtspClient::StepSetup(RtspRequest& r) {
  RtspPresentation* p = FindPresentation(r.presentation);
  if (!p) return GoneStep(r);
  if (r.step == 1) {
    r.rtpPort = r.rtcpPort = 0;
    const SdpMediaDescription* media =
        p->description && r.media >= 0 && r.media < int32_t(kMaxSdpMedia) ? p->description->media[r.media]
                                                                           : nullptr;
    const bool still = media && std::strncmp(RefStringText(media->encodingName), kStillImage, 12) == 0;
    if (!still && (sockets_->OpenRtpSocket(p->id, uint32_t(r.track), r.rtpPort) != kResultDone ||
                   sockets_->GetRtcpPort(p->id, uint32_t(r.track), r.rtcpPort) != kResultDone)) {
      p->result = 0;
      Complete(r, p, 0);
      return -1;
    }
    RtspMessage& m = p->request;
    m.BeginCompose();
    m.kind = kRequest;
    m.hasCSeq = true;
    m.cseq = p->cseq;
    char session[kSessionTextSize];
    // Only an already known session is sent, so the first SETUP of a presentation goes without
    // one.
    if (p->sessionKnown) {
      SessionValue(*p, session, sizeof session);
      m.hasSession = true;
      m.session = MakeToken(session);
    }
    bool ok;
    if (still) {
      m.method = kMethodGetParameter;
      m.hasContentType = true;
      m.contentType = MakeToken("text/parameters");
      m.hasContentLength = true;
      // Counts the body's 7 bytes without its terminator; the body itself is sent right after the
      // message.
      m.contentLength = int32_t(sizeof kStillImageBody - 1);
      m.hasAccept = true;
      m.accept = MakeToken(kStillImage);
      ok = m.SetRequestUri(p->baseUrl);
    } else {
      m.method = kMethodSetup;
      m.hasUserAgent = true;
      m.userAgent = MakeToken(texts_[kTextUserAgent]);
      TransportSpec& t = m.transports[m.transportCount++];
      t.hasProtocol = t.hasProfile = t.hasDelivery = t.hasClientPort = true;
      t.clientPort[0] = r.rtpPort;
      t.clientPort[1] = r.rtcpPort;
      const char* control = media ? RefStringText(media->control) : "";
      char uri[kBaseUrlSize * 2];
      // A control containing "rtsp" anywhere is taken as a full URL; any other control, including
      // an empty one when there is no media, is joined to the base URL.
      if (std::strstr(control, "rtsp")) {
        ok = m.SetRequestUri(control);
      } else {
        ok = JoinControlUrl(p->baseUrl, control, uri, sizeof uri) && m.SetRequestUri(uri);
      }
      ok = ok && m.SetHeaderText(kBlocksize, "1400") && AddIdentityHeaders(m);
    }
    p->responseComplete = false;
    // Cleared so that a transport from an earlier answer is never applied to this track.
    p->answerHasTransport = false;
    ok = ok && SendRequest(*p);
    if (ok && still) ok = sockets_->Send(p->id, kStillImageBody, sizeof kStillImageBody - 1) == kResultDone;
    if (!ok) {
      p->result = 0;
      Complete(r, p, 0);
      return 1;
    }
    r.step = 2;
    return 0;
  }
  // SETUP waits out an abort mark like any answer.
  const int32_t w = WaitCheck(r, *p, false);
  if (w == 0) return 0;
  // An abort mark turns even a successful answer into failure.
  if (p->id >= 0 && p->id < 2 && abortMarks_[p->id]) p->result = 0;
  // The session token and server ports are kept only from a complete, in-time, successful answer.
  if (p->responseComplete && !r.block.timedOut && p->result == 1) {
    PackSessionToken(p->sessionText, p->sessionToken);
    if (p->answerHasTransport && p->answerTransport.hasServerPort)
      sockets_->SetServerPorts(p->id, uint32_t(r.track), p->answerTransport.serverPort[0],
                               p->answerTransport.serverPort[1]);
  }
  // An SSRC is learned from any answer that carries one, whatever its result.
  if (p->answerHasTransport && p->answerTransport.hasSsrc) {
    p->learnedSsrc[r.track] = p->answerTransport.ssrc;
    p->ssrcLearned[r.track] = true;
  }
  Complete(r, p, p->result);
  return 1;
}

}  // namespace streaming
