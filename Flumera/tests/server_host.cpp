/*
 * Test harness for a streaming server: it builds a session block and track table, starts the
 * server instance, and feeds it video, AMR and AAC buffers in the server's trailer layout. A pump
 * thread moves the server's queued replies into a message list, and test threads wait on that list
 * through `WaitFor` and `Request`. `Client` speaks RTSP over loopback TCP and keeps unread bytes
 * in `pending_`, so text replies and `$`-framed interleaved packets can be split apart across
 * calls. The remaining helpers run an external ffmpeg check script under Wine, wait for its output
 * files and pull values out of its JSON with plain string searches.
 */
#include "server_host.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "amrenc/amrenc.h"

namespace flumera_test {

// Binds port 0 so the OS picks a free ephemeral port, reads the chosen number back, then closes
// the socket and returns that port.
unsigned short FreePort(int type) {
  SOCKET s = socket(AF_INET, type, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  closesocket(s);
  return ntohs(a.sin_port);
}

// A file that is missing or unreadable yields an empty buffer, because the stream iterators then
// find nothing to read.
Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Callers must pass empty `units` and `keys`: results are appended, and both vectors grow in step,
// one entry per unit.
void SplitVideo(const Bytes& es, Bytes* config, std::vector<Bytes>* units, std::vector<bool>* keys) {
  // Returns the byte after a 00 00 01 start-code prefix at `i`, or -1; every caller first checks
  // that `i + 4` is within size.
  auto code = [&](size_t i) { return es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 ? int(es[i + 3]) : -1; };
  // The configuration: everything before the first group or picture header.
  size_t start = 0;
  while (start + 4 <= es.size() && code(start) != 0xB3 && code(start) != 0xB6) ++start;
  // If no header is found, `start` stops three bytes short of the end, so those bytes stay out of
  // `config` and no unit is produced.
  config->assign(es.begin(), es.begin() + std::ptrdiff_t(start));
  size_t i = start;
  while (i + 4 <= es.size()) {
    // A unit: optional group header, then a picture up to the next header.
    size_t vop = i;
    while (vop + 4 <= es.size() && code(vop) != 0xB6) ++vop;
    // With no picture header left, any trailing bytes are dropped.
    if (vop + 4 > es.size()) break;
    size_t end = vop + 4;
    while (end + 4 <= es.size() && code(end) != 0xB6 && code(end) != 0xB3) ++end;
    // If no later header exists, the unit runs to the end of the buffer: with size 100 the scan
    // stops at `end` 97, which is moved to 100.
    if (end + 4 > es.size()) end = es.size();
    units->emplace_back(es.begin() + std::ptrdiff_t(i), es.begin() + std::ptrdiff_t(end));
    // A unit counts as a key when the top two bits of the byte after its picture start code are
    // zero.
    keys->push_back((es[vop + 4] >> 6) == 0);
    i = end;
  }
}

const Clip& TheClip() {
  // The function-local static is built once, on first use, and shared by every test after that.
  static const Clip clip = [] {
    Clip c;
    SplitVideo(ReadFile(std::string(SUITE_TEST_DATA_DIR) + "/tests/data/clip.m4v"), &c.config, &c.units, &c.keys);
    return c;
  }();
  return clip;
}

// Yields `frames` AMR 12.2 kbit/s frames in storage format. The fixed seed and formula make every
// call return the same bytes.
std::vector<Bytes> AmrFrames(int frames) {
  AmrEncState* st = nullptr;
  amr_enc_init(&st, 0, "test");
  std::vector<Bytes> out;
  unsigned seed = 1;
  for (int k = 0; k < frames; ++k) {
    int16_t pcm[AMR_FRAME_SAMPLES];
    for (int n = 0; n < AMR_FRAME_SAMPLES; ++n) {
      const double t = (k * AMR_FRAME_SAMPLES + n) / 8000.0;
      seed = seed * 1103515245u + 12345u;
      // The peak is 6000 + 2000 + 300 = 8300, so the `int16_t` cast never overflows; `t` steps at
      // 8000 samples per second.
      const double v = 6000 * std::sin(2 * 3.14159265 * 180 * t) * (0.6 + 0.4 * std::sin(2 * 3.14159265 * 3 * t)) +
                       2000 * std::sin(2 * 3.14159265 * 720 * t) + double(int(seed >> 16) % 600 - 300);
      pcm[n] = int16_t(v);
    }
    uint8_t if2[AMR_OUT_BYTES];
    int used = -1;
    amr_enc_frame(st, AMR_MR122, pcm, if2, &used);
    uint8_t storage[32];
    // Converts the encoder's IF2 output into storage-format bytes, giving `n` bytes per frame.
    const int n = amr_if2_to_storage(if2, storage);
    out.emplace_back(storage, storage + n);
  }
  amr_enc_exit(&st);
  return out;
}

// ------------------------------------------------------------ host

Host::Host(const SessionSetup& setup) {
  // An auto-reset event that starts unsignalled; each `SetEvent` wakes one `Pump` wait.
  event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // The block is zero-filled, so every field not set below stays 0.
  session = static_cast<_tagSESSIONINFO*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(_tagSESSIONINFO)));
  rtspPort = FreePort(SOCK_STREAM);
  udp1 = FreePort(SOCK_DGRAM);
  udp2 = FreePort(SOCK_DGRAM);
  session->rtspPorts[0] = rtspPort;
  session->udpPort1 = udp1;
  session->udpPort2 = udp2;
  session->appQueue = &replies_;
  session->appEvent = event_;
  // The copy stops at `MAX_PATH - 1`, which leaves the last zeroed character as the terminator.
  wcsncpy(session->outputFileName, setup.outputFile.c_str(), MAX_PATH - 1);
  wcsncpy(session->archiveName, setup.archiveName.c_str(), MAX_PATH - 1);
  wcscpy(session->version, L"Content V1.0");
  wcscpy(session->title, L"Live test");
  wcscpy(session->author, L"Kestrune");
  session->frameWidth = 176;
  session->frameHeight = 144;
  session->frameRateBase = 15;
  session->outputMask = setup.outputMask;
  session->mediaMask = setup.mediaMask;
  session->videoOnlyAllowed = 1;
  session->iFrameInterval = 15;
  session->decodeBufferSize = 16384;
  session->versionMajor = 3;
  session->randomAccessFlag = 1;
  // `n` counts the filled track records, in video, AMR, AAC order; bit 2 of `mediaMask` selects
  // video and bit 1 selects audio.
  int n = 0;
  if (setup.mediaMask & 2) {
    KRTrackRecord& v = tracks_[n++];
    v.kind = 1;
    v.bitRate = 64000;
    v.versionMajor = 3;
    v.randomAccess = 1;
    v.configLength = uint16_t(std::min<size_t>(setup.videoConfig.size(), sizeof v.config));
    std::memcpy(v.config, setup.videoConfig.data(), v.configLength);
    v.payloadNumber = 96;
  }
  if ((setup.mediaMask & 1) && setup.amr) {
    KRTrackRecord& a = tracks_[n++];
    a.kind = 3;
    a.bitRate = 12200;
    a.versionMajor = 3;
    a.audioTimeScale = 8000;
    a.configLength = 1;
    a.config[0] = 7;
    a.payloadNumber = 2;  // stream id 1, payload type 97
  }
  if ((setup.mediaMask & 1) && setup.aac) {
    KRTrackRecord& a = tracks_[n++];
    a.kind = 5;
    a.bitRate = 32000;
    a.versionMajor = 3;
    a.configLength = uint16_t(std::min<size_t>(setup.aacConfig.size(), sizeof a.config));
    std::memcpy(a.config, setup.aacConfig.data(), a.configLength);
    a.payloadNumber = 3;  // stream id 2
  }
  // The table points into the member array, so the server may keep using it only while this Host
  // lives.
  table_.tracks = tracks_;
  table_.count = unsigned(n);
  session->trackTable = &table_;
  CreateKRStreamInstance(&setup.product, &setup.system, &server);
  // The pump thread is started only after the session and server are fully set up.
  pump_ = std::thread([this] { Pump(); });
}

Host::~Host() {
  // The server is released first so it stops posting replies; only then is the pump stopped, the
  // leftover queue freed and the session it pointed at returned.
  Release();
  {
    std::lock_guard<std::mutex> l(mutex_);
    stop_ = true;
  }
  // Stop is set under the mutex before the wake, so `Pump` sees it on its next pass.
  SetEvent(event_);
  pump_.join();
  while (MsgItem* item = replies_.Pop()) {
    if (item->data) HeapFree(GetProcessHeap(), 0, item->data);
    FreeMsgItem(item);
  }
  HeapFree(GetProcessHeap(), 0, session);
  CloseHandle(event_);
}

void Host::Release() {
  if (server) ReleaseKRStream(server);
  server = nullptr;
}

// Runs on its own thread until stop. It copies each queued reply into `messages_`, frees the item,
// and wakes waiters.
void Host::Pump() {
  for (;;) {
    // Every reply and the stop set the event: no polling, whose wake-ups the
    // serving benchmark would count as the server's.
    WaitForSingleObject(event_, INFINITE);
    std::unique_lock<std::mutex> l(mutex_);
    // On stop, any items still queued are left for the destructor to free.
    if (stop_) return;
    while (MsgItem* item = replies_.Pop()) {
      Message m;
      m.type = item->type;
      m.extra = item->extra;
      m.length = item->length;
      if (item->data && item->length > 0) m.data.assign(item->data, item->data + item->length);
      if (item->data) HeapFree(GetProcessHeap(), 0, item->data);
      FreeMsgItem(item);
      // As the streamer filter does: a client that plays while the
      // controller is primed or paused gets the controller playing.
      if (m.type == KRM_CLIENT_PLAYING && m.extra == 0 && autoPlay && server)
        server->SendMsgToMe(KRM_PLAY, 0, nullptr, 0, 0);
      // `taken_` stays index-aligned with `messages_`.
      messages_.push_back(std::move(m));
      taken_.push_back(false);
    }
    changed_.notify_all();
  }
}

// Only `KRM_PRIME` carries a payload, the session block.
void Host::Send(KRStreamMsgTypes type, unsigned long extra, int length) {
  server->SendMsgToMe(type, 0, type == KRM_PRIME ? reinterpret_cast<unsigned char*>(session) : nullptr, length, extra);
}

// Returns the oldest matching message not yet taken and marks it taken, so each message satisfies
// at most one wait. The deadline is fixed once, so wake-ups caused by other messages do not extend
// it.
bool Host::WaitFor(int type, Message* out, DWORD ms, const std::function<bool(const Message&)>& pred) {
  std::unique_lock<std::mutex> l(mutex_);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    for (size_t i = 0; i < messages_.size(); ++i) {
      if (!taken_[i] && messages_[i].type == type && (!pred || pred(messages_[i]))) {
        taken_[i] = true;
        if (out) *out = messages_[i];
        return true;
      }
    }
    if (changed_.wait_until(l, until) == std::cv_status::timeout) return false;
  }
}

// Taken messages are counted as well.
int Host::Count(int type) {
  std::lock_guard<std::mutex> l(mutex_);
  int n = 0;
  for (const Message& m : messages_) n += m.type == type;
  return n;
}

// Waits up to 10 s for the reply type five past the request type. Returns that reply's `extra`, or
// -1 on timeout.
long Host::Request(KRStreamMsgTypes type, unsigned long extra) {
  Send(type, extra);
  Message m;
  if (!WaitFor(type + 5, &m, 10000)) return -1;
  return long(m.extra);
}

namespace {
void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}
}  // namespace

// Buffer layout: unit, flags byte, tag byte, then big-endian stamp and duration after the reported
// length. For a 1000-byte unit, length is 1002, the stamp sits at bytes 1002–1005 and the buffer
// is 1010 bytes.
void Host::FeedVideo(const Bytes& unit, uint8_t flags, uint32_t stamp, uint32_t duration) {
  const size_t length = unit.size() + 2;
  uint8_t* p = server->GetVideoMem(static_cast<unsigned long>(length + 8));
  std::memcpy(p, unit.data(), unit.size());
  p[length - 2] = flags;
  p[length - 1] = kVideoBufferTag;
  PutBe32(p + length, stamp);
  PutBe32(p + length + 4, duration);
  server->SendMsgToMe(KRM_MEDIA_DATA, 0, p, int(length), 0);
}

// Each entry holds a 2-byte little-endian length, the frame type from bits 3–6 of the storage
// header, then the speech bytes. A 32-byte 12.2 frame gives 0x20 0x00, the type, and 31 bytes. The
// count byte wraps past 255.
void Host::FeedAmr(const std::vector<Bytes>& frames, uint32_t stamp, uint32_t frameMs) {
  Bytes b = {1, 1, uint8_t(frames.size())};  // codec, stream id 1, count
  for (const Bytes& f : frames) {
    const size_t n = f.size();  // the frame-type byte and the speech bytes
    b.push_back(uint8_t(n)), b.push_back(uint8_t(n >> 8));
    b.push_back(uint8_t((f[0] >> 3) & 0x0F));
    b.insert(b.end(), f.begin() + 1, f.end());
  }
  FeedAudioPackets(b, stamp, frameMs, uint32_t(frames.size()));
}

// Appends the tag and a 16-byte big-endian trailer: stamp, frame length, stamp, end. Stamp 1000
// with 20 ms × 5 frames gives end 1100. The reported length excludes the trailer.
void Host::FeedAudioPackets(const Bytes& packets, uint32_t stamp, uint32_t frameMs, uint32_t frames) {
  Bytes b = packets;
  b.push_back(kAudioBufferTag);
  const size_t length = b.size();
  uint8_t* p = server->GetAudioMem(int(length + 16));
  std::memcpy(p, b.data(), length);
  const uint32_t end = stamp + frameMs * frames;
  PutBe32(p + length, stamp);
  PutBe32(p + length + 4, frameMs);
  PutBe32(p + length + 8, stamp);
  PutBe32(p + length + 12, end);
  server->SendMsgToMe(KRM_MEDIA_DATA, 0, p, int(length), 0);
}

// One packet: codec 3, stream id 2, count 1, little-endian length, then the frame. The trailer
// carries `duration` where AMR puts the per-frame length.
void Host::FeedAac(const Bytes& frame, uint32_t stamp, uint32_t duration) {
  Bytes b = {3, 2, 1, uint8_t(frame.size()), uint8_t(frame.size() >> 8)};
  b.insert(b.end(), frame.begin(), frame.end());
  b.push_back(kAudioBufferTag);
  const size_t length = b.size();
  uint8_t* p = server->GetAudioMem(int(length + 16));
  std::memcpy(p, b.data(), length);
  PutBe32(p + length, stamp);
  PutBe32(p + length + 4, duration);
  PutBe32(p + length + 8, stamp);
  PutBe32(p + length + 12, stamp + duration);
  server->SendMsgToMe(KRM_MEDIA_DATA, 0, p, int(length), 0);
}

// ------------------------------------------------------------ client

Client::Client(unsigned short port, int receiveBuffer) {
  s_ = socket(AF_INET, SOCK_STREAM, 0);
  // Set before connect so the buffer size applies from the start of the connection.
  if (receiveBuffer > 0)
    setsockopt(s_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer), sizeof receiveBuffer);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    closesocket(s_);
    // After a failed connect, later reads on the socket fail and return empty or false.
    s_ = INVALID_SOCKET;
  }
}

Client::~Client() {
  if (s_ != INVALID_SOCKET) closesocket(s_);
}

void Client::SendText(const std::string& text) { send(s_, text.data(), int(text.size()), 0); }

namespace {
// Winsock ignores select's first argument. 2500 ms becomes {2 s, 500000 µs}. A timeout or an error
// both give false.
bool Readable(SOCKET s, DWORD ms) {
  fd_set r;
  FD_ZERO(&r);
  FD_SET(s, &r);
  timeval tv = {long(ms / 1000), long(ms % 1000) * 1000};
  return select(0, &r, nullptr, nullptr, &tv) == 1;
}
}  // namespace

// Returns one message: its headers up to the blank line plus Content-Length body bytes. Anything
// after it stays in `pending_` for the next call.
std::string Client::Reply(DWORD ms) {
  const DWORD until = GetTickCount() + ms;
  for (;;) {
    const size_t end = pending_.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t length = 0;
      const size_t cl = pending_.find("Content-Length:");
      // The header counts only before the blank line; the 15 skipped characters are
      // "Content-Length:". If it ends at 40 with length 10, the reply needs 54 bytes.
      if (cl != std::string::npos && cl < end) length = size_t(std::atoi(pending_.c_str() + cl + 15));
      if (pending_.size() >= end + 4 + length) {
        std::string reply = pending_.substr(0, end + 4 + length);
        pending_.erase(0, end + 4 + length);
        return reply;
      }
    }
    const DWORD now = GetTickCount();
    // The unsigned difference cast to int keeps the deadline correct across a `GetTickCount` wrap.
    if (int(until - now) <= 0 || !Readable(s_, until - now)) {
      // What came without its blank line, as it stands: the tests judge it.
      std::string rest;
      rest.swap(pending_);
      return rest;
    }
    char buf[4096];
    const int n = recv(s_, buf, sizeof buf, 0);
    if (n <= 0) {
      std::string rest;
      rest.swap(pending_);
      return rest;
    }
    pending_.append(buf, size_t(n));
  }
}

// Discards `$`-framed packets until a text message starts, then reads that message. Each read has
// its own `ms` timeout, and it returns empty on timeout.
std::string Client::ReplyAfterMedia(DWORD ms) {
  std::string head, packet;
  for (;;) {
    if (!ReadExact(&head, 1, ms)) return {};
    pending_.insert(0, head);
    if (head[0] != '$') return Reply(ms);
    if (!ReadExact(&head, 4, ms)) return {};
    // The 4 bytes are `$`, channel and a big-endian length, because the peeked `$` was put back
    // into `pending_`.
    const size_t length = size_t(uint8_t(head[2])) << 8 | uint8_t(head[3]);
    if (!ReadExact(&packet, length, ms)) return {};
  }
}

bool Client::ReadExact(std::string* out, size_t n, DWORD ms) {
  const DWORD until = GetTickCount() + ms;
  while (pending_.size() < n) {
    const DWORD now = GetTickCount();
    if (int(until - now) <= 0 || !Readable(s_, until - now)) return false;
    char buf[8192];
    const int got = recv(s_, buf, sizeof buf, 0);
    if (got <= 0) return false;
    pending_.append(buf, size_t(got));
  }
  out->assign(pending_, 0, n);
  pending_.erase(0, n);
  return true;
}

// Text messages met before a `$` frame are consumed through `Reply`; an empty one ends with false.
bool Client::ReadPacket(std::string* packet, DWORD ms) {
  std::string head;
  for (;;) {
    if (!ReadExact(&head, 1, ms)) return false;
    if (head[0] == '$') break;
    // A text message: up to its blank line.
    std::string rest;
    pending_.insert(0, head);
    if (Reply(ms).empty()) return false;
  }
  // The `$` was already consumed, so these 3 bytes are the channel and a big-endian length.
  if (!ReadExact(&head, 3, ms)) return false;
  const size_t length = size_t(uint8_t(head[1])) << 8 | uint8_t(head[2]);
  return ReadExact(packet, length, ms);
}

// Discards incoming data until recv reports close or error (true) or the wait ends (false).
bool Client::Closed(DWORD ms) {
  const DWORD until = GetTickCount() + ms;
  for (;;) {
    const DWORD now = GetTickCount();
    if (int(until - now) <= 0 || !Readable(s_, until - now)) return false;
    char buf[4096];
    const int n = recv(s_, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

// Each header line in `headers` must end in CRLF; the final CRLF ends the request. ("OPTIONS",
// "u", 1, "") gives "OPTIONS u RTSP/1.0\r\nCSeq: 1\r\n\r\n".
std::string Request(const char* method, const std::string& url, int cseq, const std::string& headers) {
  char b[64];
  std::snprintf(b, sizeof b, "CSeq: %d\r\n", cseq);
  return std::string(method) + " " + url + " RTSP/1.0\r\n" + b + headers + "\r\n";
}

// ------------------------------------------------------------ peers

bool UnderWine() {
  // True only when ntdll exports Wine's version function.
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Drops a drive prefix and turns backslashes into slashes, so "C:\a\b" becomes "/a/b".
std::string UnixPath(const std::string& p) {
  std::string out = p.size() >= 2 && (p[1] == ':') ? p.substr(2) : p;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string WorkDirUnix() {
  char dir[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, dir);
  return UnixPath(dir);
}

// The process id keeps concurrent runs apart. A failure to create the directory, for example
// because it already exists, is ignored.
std::string ScratchDir(const std::string& name) {
  const std::string dir = name + "_" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

// Polls every 50 ms until the file opens or the time runs out.
bool WaitForFile(const std::string& unixPath, DWORD ms) {
  const DWORD until = GetTickCount() + ms;
  while (int(until - GetTickCount()) > 0) {
    if (FILE* f = std::fopen(unixPath.c_str(), "rb")) {
      std::fclose(f);
      return true;
    }
    Sleep(50);
  }
  return false;
}

std::string ReadText(const std::string& unixPath) {
  const Bytes b = ReadFile(unixPath);
  return std::string(b.begin(), b.end());
}

std::string FfmpegCheck(const std::string& scratch, const std::string& args) {
  const std::string out = WorkDirUnix() + "/" + ScratchDir(scratch);
  // Removes an old marker so that a previous run cannot satisfy the wait.
  std::remove((out + "/done").c_str());
  if (!StartHostProgram("/usr/bin/python3 " + std::string(SUITE_TEST_DATA_DIR) + "/tests/ffmpeg_check.py " + out +
                        " " + args) ||
      !WaitForFile(out + "/done", 60000))
    return "";
  return ReadText(out + "/check.json");
}

// Writes the clip config and `units` to `name`.m4v in the working directory, then has the script
// decode it and the source clip. Returns false if the write or the check fails.
bool DecodedPictures(const std::string& name, const std::vector<Bytes>& units, std::vector<std::string>* got,
                     std::vector<std::string>* source) {
  const std::string file = name + ".m4v";
  Bytes stream = TheClip().config;
  for (const Bytes& u : units) stream.insert(stream.end(), u.begin(), u.end());
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return false;
  std::fwrite(stream.data(), 1, stream.size(), f);
  std::fclose(f);
  const std::string check = FfmpegCheck(name, "frames got " + WorkDirUnix() + "/" + file + " frames source " +
                                                  std::string(SUITE_TEST_DATA_DIR) + "/tests/data/clip.m4v");
  *got = JsonTexts(check, "frames_got");
  *source = JsonTexts(check, "frames_source");
  return !check.empty();
}

std::string JsonText(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\": \"");
  if (at == std::string::npos) return "";
  // Skips the quote, key, `": "` pattern: key "a" matches `"a": "` of 6 characters. The value runs
  // to the next double quote.
  const size_t from = at + key.size() + 5;
  return json.substr(from, json.find('"', from) - from);
}

std::vector<double> JsonNumbers(const std::string& json, const std::string& key) {
  std::vector<double> out;
  const size_t at = json.find("\"" + key + "\": {");
  if (at == std::string::npos) return out;
  const size_t end = json.find('}', at);
  // Searching from the brace skips the key's own `": `; each later `": ` up to the first `}`
  // starts a number, so {"x": 1.5, "y": 2} gives 1.5, 2.
  for (size_t p = json.find("\": ", at + key.size() + 4); p < end; p = json.find("\": ", p + 3))
    out.push_back(std::strtod(json.c_str() + p + 3, nullptr));
  return out;
}

std::vector<std::string> JsonTexts(const std::string& json, const std::string& key) {
  std::vector<std::string> out;
  const size_t at = json.find("\"" + key + "\": [");
  if (at == std::string::npos) return out;
  const size_t end = json.find(']', at);
  // Each pair of quotes before the first `]` yields one string, so ["a", "b"] gives a, b.
  for (size_t p = json.find('"', at + key.size() + 4); p < end; p = json.find('"', p + 1)) {
    const size_t close = json.find('"', p + 1);
    out.push_back(json.substr(p + 1, close - p - 1));
    p = close;
  }
  return out;
}

}  // namespace flumera_test
