/*
 * Downloads a clip over HTTP with two requests on one connection: a description request whose SDP
 * fills the clip information, then a media request whose multipart answer is written part by part
 * into the download files at each part's byte offset. FetchDescription prepares state, either
 * afresh or from a saved state file, connects, and fetches the description when needed.
 * DownloadMedia then sends the track list and range, checks the answer's header and hands the
 * parts to ReadMediaParts. All reading goes through one buffer: ReadHeader collects bytes until a
 * header classifies, Consume drops what was used, and ReceiveMore adds body bytes. Abort only sets
 * a flag that the send and read loops check.
 */
#include "streaming/http_download.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os.h"
#include "streaming/net.h"
#include "streaming/scheduler.h"

namespace streaming {

namespace {

// The longest description accepted (a clip's SDP is a few hundred bytes).
constexpr uint32_t kMaxDescription = 64 * 1024;

// The default link over the net layer. Receive returns the byte count, 0 when nothing came within
// one wait, -1 when the peer closed and -2 on any other error; the read loops below depend on
// these values.
class SocketLink : public DownloadLink {
 public:
  ~SocketLink() override { Close(); }
  int32_t Connect(const char* host, uint16_t port) override {
    Close();
    // A failed start is tolerated: the socket call then says so.
    started = net::Startup() || started;
    socket = net::OpenTcp();
    if (socket == net::kNoSocket) return kHttpNoSocket;
    if (!net::Bind(socket, 0)) return kHttpNoBind;
    uint32_t address = 0;
    // Port 0 is how Connect below passes a port it could not read, so the call fails here without
    // a lookup.
    if (port == 0 || !net::Resolve(host, address)) return kHttpNoConnection;
    if (net::Connect(socket, address, port) != net::kOk) return kHttpNoConnection;
    // Receives first try without waiting: a select per receive costs more
    // than the receive itself (much more under Wine).
    if (!net::SetNonBlocking(socket)) return kHttpNoConnection;
    return kHttpOk;
  }
  int32_t Send(const char* data, uint32_t length) override {
    net::Result r;
    // A would-block send is retried after 1 ms sleeps, at most 1000 times, then reported as -1.
    for (int tries = 0; tries < 1000; ++tries) {
      const int32_t n = net::Send(socket, data, length, r);
      if (n >= 0 || r != net::kWouldBlock) return n;
      platform::sleepMs(1);
    }
    return -1;
  }
  int32_t Receive(uint8_t* out, uint32_t capacity) override {
    net::Result r;
    int32_t n = net::Recv(socket, out, capacity, r);
    if (n < 0 && r == net::kWouldBlock) {
      bool readable = false;
      // After a would-block there is one wait for readability and a second receive; if nothing has
      // come by then, it returns 0 so the caller counts an idle round.
      if (net::SelectReadable(&socket, 1, 1000000, &readable) < 0) return -2;
      if (!readable) return 0;
      n = net::Recv(socket, out, capacity, r);
      if (n < 0 && r == net::kWouldBlock) return 0;
    }
    if (n > 0) return n;
    // A receive that gave no bytes maps to -1 when the net layer reports kClosed, and to -2 for
    // any other result.
    return r == net::kClosed ? -1 : -2;
  }
  void Close() override {
    if (socket != net::kNoSocket) net::Close(socket);
    socket = net::kNoSocket;
  }
  void Cleanup() override {
    if (started) net::Cleanup();
    started = false;
  }

 private:
  net::Socket socket = net::kNoSocket;
  bool started = false;
};

// A bounded 8-bit field of a request record, as far as it is terminated.
std::string Field(const char* text, size_t size) {
  size_t n = 0;
  while (n < size && text[n]) ++n;
  return std::string(text, n);
}

template <size_t N>
std::string Field(const char (&text)[N]) {
  return Field(text, N);
}

template <size_t N>
std::string Narrow(const char16_t (&text)[N], size_t limit) {
  size_t n = 0;
  while (n < N && text[n]) ++n;
  std::string s = platform::utf16ToUtf8(std::u16string_view(text, n));
  if (s.size() > limit) s.resize(limit);
  return s;
}

template <size_t N>
void PutWide(char16_t (&out)[N], const char16_t* text, size_t units) {
  // Text longer than N - 1 units is cut so the terminator always fits.
  if (units >= N) units = N - 1;
  std::memcpy(out, text, units * sizeof(char16_t));
  out[units] = 0;
}

// Replaces only the first "%s" of format with a, without printf formatting, so % signs in a are
// sent as they are.
std::string Format(const char* format, const std::string& a) {
  std::string s(format);
  const size_t at = s.find("%s");
  return s.substr(0, at) + a + s.substr(at + 2);
}

}  // namespace

std::unique_ptr<DownloadLink> NewSocketLink() { return std::make_unique<SocketLink>(); }

// A null link falls back to the socket link, so link is never null afterwards.
HttpDownload::HttpDownload(std::unique_ptr<DownloadLink> l) : link(l ? std::move(l) : NewSocketLink()) {}

HttpDownload::~HttpDownload() { CloseAll(); }

int32_t HttpDownload::Abort() {
  abortFlag = 1;
  return 0;
}

void HttpDownload::CloseAll() {
  files.Close();
  link->Close();
  connected = false;
}

void HttpDownload::CleanupSockets() { link->Cleanup(); }

// Unlike Abort, this also closes the files and the link and ends the socket layer's start.
void HttpDownload::Shutdown() {
  abortFlag = 1;
  CloseAll();
  CleanupSockets();
}

int32_t HttpDownload::GetClipInfo(DownloadClipInfo* out) {
  *out = clipInfo;
  return 0;
}
int32_t HttpDownload::GetPlaybackTime(int32_t* out) {
  *out = playbackTime;
  return 0;
}
int32_t HttpDownload::GetDownloadRate(float* out) {
  *out = rate;
  return 0;
}
int32_t HttpDownload::GetContentLength(int32_t* out) {
  *out = totalLength;
  return 0;
}
int32_t HttpDownload::GetRemainingBytes(int32_t* out) {
  // Against the end this answer reaches: a resumed answer may repeat a part.
  const int32_t remaining = (expectedTotal > 0 ? expectedTotal.load() : totalLength.load()) - received;
  *out = remaining > 0 ? remaining : 0;
  return 0;
}
int32_t HttpDownload::GetStateFlags(uint32_t* out) {
  *out = request.stateFlags;
  return 0;
}
int32_t HttpDownload::GetStoredValue(uint32_t* out) {
  *out = trackRequest.storedValue;
  return 0;
}
int32_t HttpDownload::GetServerMessage(const char** out) {
  *out = serverMessage[0] ? serverMessage : nullptr;
  return 0;
}

int32_t HttpDownload::Connect() {
  // Host and port from the URL: between "//" and the next '/'.
  std::u16string url(request.url, std::char_traits<char16_t>::length(request.url));
  const size_t slashes = url.find(u"//");
  // Without "//", or without a '/' after the host, request.host and request.port keep what they
  // held.
  const size_t path = slashes == std::u16string::npos ? slashes : url.find(u'/', slashes + 2);
  if (path != std::u16string::npos) {
    std::u16string host = url.substr(slashes + 2, path - slashes - 2);
    // A URL without ":port" uses 9300.
    std::u16string port = u"9300";
    const size_t colon = host.find(u':');
    if (colon != std::u16string::npos) {
      port = host.substr(colon + 1);
      host.resize(colon);
    }
    PutWide(request.host, host.data(), host.size());
    PutWide(request.port, port.data(), port.size());
  }
  uint32_t port = 0;
  const std::string portText = Narrow(request.port, 24);
  // Any non-digit sets 0x10000, which then sticks because the guard fails; so does a value above
  // 65535. Thus "554" gives 554, while "70000" and "8a0" end as 0 below.
  for (char c : portText) port = (c >= '0' && c <= '9' && port <= 65535) ? port * 10 + uint32_t(c - '0') : 0x10000;
  // An empty port also becomes 0, which the link refuses as no connection.
  if (portText.empty() || port > 65535) port = 0;
  const int32_t rc = link->Connect(Narrow(request.host, 50).c_str(), uint16_t(port));
  if (rc != kHttpOk) {
    link->Close();
    // A failed connect also ends the socket layer's start, so the next Connect starts it again.
    CleanupSockets();
    return rc;
  }
  connected = true;
  // Bytes of an earlier connection are dropped from the buffer.
  buffered = 0;
  return kHttpOk;
}

// Sends in as many calls as the link needs; it stops when Abort is set, leaving sent short.
bool HttpDownload::SendAll(const std::string& text) {
  size_t sent = 0;
  while (sent < text.size() && !abortFlag) {
    const int32_t n = link->Send(text.data() + sent, uint32_t(text.size() - sent));
    if (n <= 0) return false;  // the following read reports it
    sent += size_t(n);
  }
  return sent == text.size();
}

// The request line and the headers both requests share; the URL is cut at 256 UTF-8 bytes and each
// 8-bit field at the end of its array.
std::string HttpDownload::CommonLines(const char* acceptLine) const {
  const DownloadRequest& r = request;
  std::string s = Format("GET %s HTTP/1.1\r\n", Narrow(r.url, 256));
  s += acceptLine;
  s += Format("User-Agent: %s\r\n", Field(r.userAgent));
  s += Format("Host: %s\r\n", Narrow(r.host, 50));
  s += Format("User-Network: %s\r\n", Field(r.userNetwork));
  s += Format("DeviceInfo: %s\r\n", Field(r.deviceInfo));
  s += "ID: user=" + Field(r.user) + "; authentication=" + Field(r.authentication) + "\r\n";
  s += Format("Expiration: %s\r\n", Field(r.expiration));
  s += Format("Application-Specific-String: %s\r\n", Field(r.application));
  s += "Verification: filler=" + Field(r.filler) + "; signature=" + Field(r.signature) + "\r\n";
  return s;
}

std::string HttpDownload::DescriptionRequestText() const {
  return CommonLines("Accept: application/sdp\r\n") + "Connection: Keep-Alive\r\n\r\n";
}

std::string HttpDownload::MediaRequestText() const {
  char accept[64];
  // On a resume with a stored total, storageSize is that total, so the server sees the size of the
  // file being continued.
  std::snprintf(accept, sizeof accept, "Accept: application/x-mp4; storageSize=%u\r\n", request.storageSize);
  std::string s = CommonLines(accept);
  s += "Track-List: ";
  const uint32_t count = trackRequest.trackCount < TrackRequest::kMaxTracks ? trackRequest.trackCount
                                                                            : TrackRequest::kMaxTracks;
  // At most kMaxTracks ids are listed, each as a signed decimal followed by ';', for example
  // "track_ID=1;track_ID=2;".
  for (uint32_t i = 0; i < count; ++i) s += "track_ID=" + std::to_string(int32_t(trackRequest.trackIds[i])) + ";";
  s += "\r\n";
  // startMs is the saved playback time on a resume that has a total length, 0 on a resume without
  // one, and the caller's start otherwise.
  s += "Range: milliseconds=" + std::to_string(request.startMs) + "\r\n";
  char date[64] = {};
  // A date that IsoToCtimeDate cannot convert leaves the header with an empty value.
  if (!IsoToCtimeDate(Field(trackRequest.date).c_str(), date, sizeof date)) date[0] = 0;
  s += Format("If-Unmodified-Since: %s\r\n", date);
  s += "Connection: close\r\n\r\n";
  return s;
}

// Drops the first bytes of the buffer and moves the rest to the front; asking for buffered bytes
// or more empties it.
void HttpDownload::Consume(uint32_t bytes) {
  if (bytes >= buffered) {
    buffered = 0;
    return;
  }
  std::memmove(buffer, buffer + bytes, buffered - bytes);
  buffered -= bytes;
}

// Appends one receive to the buffer. idle, owned by the caller, counts empty rounds across calls,
// so the caller decides when the allowance starts afresh.
int32_t HttpDownload::ReceiveMore(int32_t& idle) {
  for (;;) {
    if (abortFlag) return kHttpAborted;
    // Both callers call it with an empty buffer, so room is the whole buffer.
    const uint32_t room = kHeaderBufferSize - buffered;
    const int32_t n = link->Receive(buffer + buffered, room);
    if (n > 0) {
      buffered += uint32_t(n);
      return kHttpOk;
    }
    if (n == -2) {
      CleanupSockets();
      return kHttpReceiveError;
    }
    // A closed connection ends the read as the idle limit would, at once:
    // nothing more can come (it spun through the whole limit, which a
    // resumed state file sets, before).
    if (n == -1 || ++idle >= idleLimit) {
      CleanupSockets();
      return kHttpTimedOut;
    }
  }
}

int32_t HttpDownload::ReadHeader() {
  // idle is never reset here, so the limit bounds all empty rounds of one header, not only
  // consecutive ones.
  int32_t idle = 0;
  for (;;) {
    // ClassifyHeader gives 0 while the header is incomplete; any other value ends the read with
    // that kind, and bytes past the header may already be buffered.
    const int32_t kind = ClassifyHeader(reinterpret_cast<const char*>(buffer), buffered);
    if (kind != 0) return kind;
    // A header that does not fit the buffer can never be classified.
    if (buffered >= kHeaderBufferSize) return kHttpUnexpected;
    if (abortFlag) return kHttpAborted;
    const uint32_t room = kHeaderBufferSize - buffered;
    const int32_t n = link->Receive(buffer + buffered, room < 1024 ? room : 1024);
    if (n > 0) {
      buffered += uint32_t(n);
      continue;
    }
    if (n == -2) {
      CleanupSockets();
      return kHttpReceiveError;
    }
    // A closed connection ends the read as the idle limit would, at once:
    // nothing more can come (it spun through the whole limit, which a
    // resumed state file sets, before).
    if (n == -1 || ++idle >= idleLimit) {
      CleanupSockets();
      return kHttpTimedOut;
    }
  }
}

// Keeps only what arrived with the header, at most kServerMessageSize - 1 bytes, and terminates
// it; nothing more is read. For example, 40 buffered bytes of a 100-byte body keep 40.
void HttpDownload::TakeServerMessage(const uint8_t* body, uint32_t available, uint32_t bodyLength) {
  uint32_t n = available < bodyLength ? available : bodyLength;
  if (n > kServerMessageSize - 1) n = kServerMessageSize - 1;
  std::memcpy(serverMessage, body, n);
  serverMessage[n] = 0;
}

int32_t HttpDownload::FetchDescription(const DownloadRequest& caller) {
  // Every per-download value is reset before the request is taken, so the getters report nothing
  // of an earlier download.
  abortFlag = 0;
  rate = 0.0f;
  serverMessage[0] = 0;
  resuming = caller.resume != 0;
  resumingMedia = false;
  expectedTotal = 0;
  request = caller;
  // Closes the files and the connection of any earlier download before the base path changes.
  CloseAll();
  if (!files.SetBasePath(caller.basePath)) return kHttpFileError;
  bool describe = !resuming;
  if (!resuming) {
    received = 0;
    totalLength = 0;
    playbackTime = 0;
    clipInfo = DownloadClipInfo{};
    if (!files.CreateState(request)) return kHttpFileError;
  } else {
    // saved starts from the caller's request and the current clip and tracks, so the sections the
    // state file lacks keep these values.
    DownloadSavedState saved;
    saved.request = caller;
    saved.clipInfo = clipInfo;
    saved.tracks = trackRequest;
    if (!files.OpenState(saved)) return kHttpFileError;
    request = saved.request;
    request.resume = caller.resume;
    // The state file only helps a resume along: its idle limit may make no
    // wait longer than the caller's (a stalled server would otherwise hold
    // the download for as long as the file says).
    if (caller.idleLimit > 0 && request.idleLimit > caller.idleLimit) request.idleLimit = caller.idleLimit;
    // The media resumes at the playback time of the last part that WriteProgress stored.
    request.startMs = saved.playbackTimeMs;
    playbackTime = saved.playbackTimeMs;
    received = saved.received;
    trackRequest = saved.tracks;
    clipInfo = saved.clipInfo;
    totalLength = saved.totalLength;
    // A state file cut before the total length: the media starts afresh,
    // and before the clip information the description is fetched again.
    resumingMedia = saved.totalLength > 0;
    if (resumingMedia) {
      request.storageSize = uint32_t(saved.totalLength);
    } else {
      received = 0;
      request.startMs = 0;
    }
    // The description is skipped only when the clip information was stored.
    describe = !saved.haveClipInfo;
    haveTracks = saved.haveTracks;
  }
  // At least 1, so a zero or negative limit ends a read after its first empty round.
  idleLimit = request.idleLimit > 0 ? request.idleLimit : 1;
  const int32_t rc = Connect();
  if (rc != kHttpOk) {
    CloseAll();
    return rc;
  }
  // Without a description, the connection stays open for DownloadMedia.
  if (!describe) return kHttpOk;
  SendAll(DescriptionRequestText());
  return ReadDescriptionAnswer();
}

// Checks the header, then reads Content-Length body bytes and parses them into clipInfo; on
// success the connection stays open for the media request.
int32_t HttpDownload::ReadDescriptionAnswer() {
  const int32_t kind = ReadHeader();
  const char* text = reinterpret_cast<const char*>(buffer);
  if (kind == kHttpAborted || kind == kHttpReceiveError || kind == kHttpTimedOut || kind == kHttpUnexpected) {
    CloseAll();
    return kind;
  }
  const uint32_t header = HeaderLength(text, buffered);
  // When HeaderLength finds no end, the whole buffer is searched.
  const uint32_t searched = header ? header : buffered;
  if (kind == kHttpHeaderComplete && !FindText(text, searched, "Content-Type: application/sdp") &&
      !FindText(text, searched, "Content-Type: text/message")) {
    CloseAll();
    return kHttpUnexpected;
  }
  uint32_t length = 0;
  const bool hasLength = NumberAfter(text, searched, "Content-Length: ", length);
  // Other classified kinds close the link. Kind 10 with a length keeps that length as totalLength,
  // and any length turns the body bytes already buffered into the server's message.
  if (kind != kHttpHeaderComplete) {
    CloseAll();
    if (kind == 10 && hasLength && length <= 0x7FFFFFFF) totalLength = int32_t(length);
    if (hasLength) TakeServerMessage(buffer + header, header ? buffered - header : 0, length);
    return kind;
  }
  // Without Content-Length the body cannot be framed; kHttpHeaderComplete is returned after
  // closing.
  if (!hasLength) {
    CloseAll();
    return kHttpHeaderComplete;
  }
  if (length > kMaxDescription) {
    CloseAll();
    return kHttpBadDescription;
  }
  std::string body(reinterpret_cast<const char*>(buffer + header), buffered - header);
  Consume(buffered);
  int32_t idle = 0;
  // The buffer is emptied after each receive, and idle is not reset between receives.
  while (body.size() < length) {
    const int32_t n = ReceiveMore(idle);
    if (n != kHttpOk) {
      CloseAll();
      return n;
    }
    body.append(reinterpret_cast<const char*>(buffer), buffered);
    Consume(buffered);
  }
  // Bytes beyond the body belong to nothing we asked for.
  body.resize(length);
  SdpParser parser;
  SdpSessionDescription session;
  // Any nonzero parse result gives kHttpBadDescription; clipInfo is written by the parser.
  const int32_t parsed = ParseSdpIntoClipInfo(parser, body.data(), length, session, clipInfo);
  return parsed == 0 ? kHttpOk : kHttpBadDescription;
}

int32_t HttpDownload::DownloadMedia(const TrackRequest& caller) {
  // A resumed download keeps the tracks it asked for, unless its state file
  // was cut before they were stored.
  if (!resuming || !haveTracks) {
    trackRequest = caller;
    if (trackRequest.trackCount > TrackRequest::kMaxTracks) trackRequest.trackCount = TrackRequest::kMaxTracks;
    if (!files.AppendTracks(trackRequest, clipInfo)) {
      CloseAll();
      return kHttpFileError;
    }
  }
  // Needs the connection that FetchDescription left open.
  if (!connected) {
    CloseAll();
    return kHttpNoConnection;
  }
  // The tick is taken before the request, so the rate includes the wait for the answer.
  const uint32_t start = platform::monotonicMs() & 0xFFFFFFFFu;
  if (!resumingMedia) received = 0;
  SendAll(MediaRequestText());
  const int32_t kind = ReadHeader();
  const char* text = reinterpret_cast<const char*>(buffer);
  // finish closes everything and reports kHttpComplete when at least one byte and all expected
  // bytes arrived, whatever last was; otherwise an abort outranks last.
  auto finish = [&](int32_t last, int32_t expectedEnd) {
    CloseAll();
    if (received >= 1 && received >= expectedEnd) return int32_t(kHttpComplete);
    return abortFlag ? int32_t(kHttpAborted) : last;
  };
  if (kind == kHttpAborted) return finish(kind, 0x7FFFFFFF);
  // A time-out on a resume whose received bytes already reach the stored total counts as complete.
  if (kind == kHttpTimedOut && resumingMedia && received >= totalLength && totalLength > 0) {
    CloseAll();
    return kHttpComplete;
  }
  if (kind == kHttpReceiveError || kind == kHttpTimedOut || kind == kHttpUnexpected) {
    CloseAll();
    return kind;
  }
  const uint32_t header = HeaderLength(text, buffered);
  const uint32_t searched = header ? header : buffered;
  // A success header must name a multipart/byteranges or text/message body and carry a boundary.
  if (kind == kHttpHeaderComplete &&
      ((!FindText(text, searched, "Content-Type: multipart/byteranges;") &&
        !FindText(text, searched, "Content-Type: text/message")) ||
       !FindText(text, searched, "boundary="))) {
    CloseAll();
    return kHttpUnexpected;
  }
  uint32_t length = 0;
  const bool hasLength = NumberAfter(text, searched, "Content-Length: ", length);
  if (kind != kHttpHeaderComplete) {
    // The same handling as in the description answer, except that finish closes the link.
    if (kind == 10 && hasLength && length <= 0x7FFFFFFF) totalLength = int32_t(length);
    serverMessage[0] = 0;
    if (hasLength) TakeServerMessage(buffer + header, header ? buffered - header : 0, length);
    return finish(kind, 0x7FFFFFFF);
  }
  if (!hasLength) {
    serverMessage[0] = 0;
    CloseAll();
    return kHttpHeaderComplete;
  }
  // A fresh answer must fit the storage it announced; a resumed one the
  // file it continues (it may send again parts that share a playback time).
  const uint64_t bound = resumingMedia ? uint64_t(totalLength) : request.storageSize;
  // Length 0 or above 0x7FFFFFFF is refused too, so the int32_t casts below keep their value. For
  // example, a fresh request with storageSize 5000000 refuses an answer of 6000000 bytes.
  if (length > bound || length > 0x7FFFFFFF || length == 0) {
    CloseAll();
    return kHttpTooLong;
  }
  // Only a fresh answer fixes the total: it becomes the storage size and is appended to the state
  // file, and that stored total is what lets a later resume continue the media.
  if (!resumingMedia) {
    totalLength = int32_t(length);
    request.storageSize = length;
    if (!files.AppendTotalLength(int32_t(length))) {
      CloseAll();
      return kHttpFileError;
    }
  }
  char delimiter[80];
  if (!ParseBoundary(text, searched, delimiter, sizeof delimiter)) {
    CloseAll();
    return kHttpUnexpected;
  }
  // A fresh download recreates the data file at its full length; a resumed one reopens it.
  if (!files.OpenData(!resumingMedia, int32_t(length))) {
    CloseAll();
    return kHttpFileError;
  }
  // Body bytes read with the header stay at the buffer's front for the first part.
  Consume(header);
  // A resumed answer counts on top of the bytes received before: with 400000 received and an
  // answer of 600000 bytes, parts are read until received reaches 1000000.
  const int32_t expectedEnd = resumingMedia ? int32_t(length) + received : int32_t(length);
  expectedTotal = expectedEnd;
  startTick = start;
  const int32_t last = ReadMediaParts(expectedEnd, delimiter);
  return finish(last, expectedEnd);
}

int32_t HttpDownload::ReadMediaParts(int32_t expectedEnd, const char* delimiter) {
  int32_t last = kHttpOk;
  while (received < expectedEnd && !abortFlag) {
    const int32_t kind = ReadHeader();
    if (kind == kHttpAborted) return kind;
    // Part kinds are accepted only from kHttpHeaderComplete to kHttpVersionNotSupported; anything
    // else ends the answer as unexpected.
    if (kind < kHttpHeaderComplete || kind > kHttpVersionNotSupported) return kHttpUnexpected;
    const char* text = reinterpret_cast<const char*>(buffer);
    PartHeader part;
    if (ParsePartHeader(text, buffered, delimiter, uint32_t(totalLength), part) != kHttpHeaderComplete)
      return kHttpUnexpected;
    // first and last are inclusive: bytes 0 to 1023 make a 1024-byte part.
    const uint32_t partLength = part.last - part.first + 1;
    if (kind != kHttpHeaderComplete) {
      // An error status inside a part: its body is the server's message.
      const uint32_t header = part.headerLength;
      TakeServerMessage(buffer + header, header ? buffered - header : 0, partLength);
      return kind;
    }
    playbackTime = int32_t(part.playbackTimeMs);
    // Progress is stored before the part's data, so an interruption inside this part resumes at
    // its playback time, with received not yet counting it.
    if (!files.WriteProgress(playbackTime, received)) return kHttpFileError;
    Consume(part.headerLength);
    uint32_t written = 0;
    int32_t idle = 0;
    while (written < partLength) {
      if (buffered == 0) {
        const int32_t n = ReceiveMore(idle);
        if (n != kHttpOk) return n;
        // Each receipt renews the idle allowance, so only a stall of idleLimit empty rounds in a
        // row ends the part.
        idle = 0;
      }
      const uint32_t take = buffered < partLength - written ? buffered : partLength - written;
      if (!files.WriteData(part.first + written, buffer, take)) return kHttpFileError;
      written += take;
      Consume(take);
    }
    received += int32_t(partLength);
    const uint32_t now = platform::monotonicMs() & 0xFFFFFFFFu;
    // The absolute difference of the two 32-bit ticks; rate is received bytes per tick, or the
    // byte count itself when no tick has passed.
    const uint32_t elapsed = now > startTick ? now - startTick : startTick - now;
    rate = elapsed ? float(received) / float(elapsed) : float(received);
    last = kHttpOk;
  }
  return last;
}

}  // namespace streaming
