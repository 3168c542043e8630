// The RTSP server: one listener thread per port, the client records and the
// answers to DESCRIBE, SETUP, PLAY, PAUSE/TEARDOWN and GET_PARAMETER.
// One select covers the listening socket and up to 64 connections.
#define FD_SETSIZE 128
#include <winsock2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "flumera/kr_flumera.h"
#include "flumera/sdp_text.h"
#include "server_parts.h"

using flumera::RtspMethod;

// ------------------------------------------------------------ sockets

int NetSocket::Open(int type, unsigned short port) {
  Close();
  socket_ = ::socket(AF_INET, type, 0);
  if (socket_ == INVALID_SOCKET) {
    error_ = WSAGetLastError();
    return kSocketNone;
  }
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  int result = kSocketOk;
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR) {
    result = kSocketBind;
  } else if (type == SOCK_STREAM && ::listen(socket_, 0x7fffffff) == SOCKET_ERROR) {
    result = kSocketListen;
  }
  if (result != kSocketOk) {
    error_ = WSAGetLastError();
    Close();
  }
  return result;
}

void NetSocket::Close() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  socket_ = INVALID_SOCKET;
}

bool PollingThread::Start() { return Run(0, nullptr, nullptr, interval_); }

// ------------------------------------------------------------ clients

DESTLISTITEM::DESTLISTITEM() : sendLock(new CRITICAL_SECTION) { InitializeCriticalSection(sendLock); }

DESTLISTITEM::~DESTLISTITEM() {
  if (socket != INVALID_SOCKET) {
    shutdown(socket, SD_BOTH);
    closesocket(socket);
  }
  DeleteCriticalSection(sendLock);
  delete sendLock;
}

bool DESTLISTITEM::SendQueued(std::deque<std::shared_ptr<MediaBlock>>& queue) {
  // Wine's send costs a few server round trips whatever its size: what is
  // pending goes in one call.
  constexpr DWORD kGather = 16;
  while (!broken) {
    if (partial && partialOffset >= partial->bytes.size()) {
      partial.reset();
      partialOffset = 0;
    }
    if (!partial && RepliesWaiting()) {
      // Replies go between two media frames, before the frames queued.
      const size_t rest = replies.size() - replySent;
      const int sent = send(socket, replies.data() + replySent, int(std::min<size_t>(rest, 0x7FFFFFFF)), 0);
      if (sent == SOCKET_ERROR) {
        if (WSAGetLastError() == WSAEWOULDBLOCK) return false;
        broken = true;
        break;
      }
      replySent += size_t(sent);
      if (replySent >= replies.size()) replies.clear(), replySent = 0, repliesQueued = 0;
      continue;
    }
    if (!partial) {
      if (queue.empty()) return true;
      partial = std::move(queue.front());
      queue.pop_front();
      partialOffset = 0;
      continue;
    }
    WSABUF bufs[kGather];
    DWORD n = 0;
    bufs[n].buf = reinterpret_cast<char*>(partial->bytes.data() + partialOffset);
    bufs[n++].len = ULONG(partial->bytes.size() - partialOffset);
    for (size_t i = 0; i < queue.size() && n < kGather && !RepliesWaiting(); ++i) {
      if (queue[i]->bytes.empty()) continue;
      bufs[n].buf = reinterpret_cast<char*>(queue[i]->bytes.data());
      bufs[n++].len = ULONG(queue[i]->bytes.size());
    }
    DWORD sent = 0;
    if (WSASend(socket, bufs, n, &sent, 0, nullptr, nullptr) == SOCKET_ERROR) {
      // A full connection sets the FD_WRITE event once it has room again.
      if (WSAGetLastError() == WSAEWOULDBLOCK) return false;
      broken = true;
      break;
    }
    // Whole blocks leave the queue; the one the connection cut stays in flight.
    size_t left = sent;
    const size_t rest = partial->bytes.size() - partialOffset;
    if (left < rest) {
      partialOffset += left;
      continue;
    }
    left -= rest;
    partial.reset();
    partialOffset = 0;
    while (!queue.empty() && left >= queue.front()->bytes.size()) {
      left -= queue.front()->bytes.size();
      queue.pop_front();
    }
    if (left > 0) {
      partial = std::move(queue.front());
      queue.pop_front();
      partialOffset = left;
    }
  }
  return true;
}

bool DESTLISTITEM::SendPartial() {
  std::deque<std::shared_ptr<MediaBlock>> none;
  return SendQueued(none);
}

bool DESTLISTITEM::Send(const std::string& text) {
  EnterCriticalSection(sendLock);
  // Waiting here for a full connection held every other client up (the
  // caller holds the all-clients lock the media sender needs): the reply
  // waits in the record instead, and whether a client that reads nothing
  // stays is the silence rule's to say.
  if (!broken) {
    replies += text;
    ++repliesQueued;
    SendPartial();
    if (repliesQueued > kMaxWaitingReplies) broken = true;
  }
  const bool ok = !broken;
  LeaveCriticalSection(sendLock);
  return ok;
}

bool DESTLISTITEM::FlushReplies() {
  EnterCriticalSection(sendLock);
  SendPartial();
  const bool left = !broken && RepliesWaiting();
  LeaveCriticalSection(sendLock);
  return left;
}

ClientLists::ClientLists() { InitializeCriticalSection(&lock_); }

ClientLists::~ClientLists() {
  for (DESTLISTITEM* c : all) delete c;
  DeleteCriticalSection(&lock_);
}

DESTLISTITEM* ClientLists::Find(unsigned long id) {
  for (DESTLISTITEM* c : all)
    if (c->id == id) return c;
  return nullptr;
}

void ClientLists::RemoveFromAdmitted(DESTLISTITEM* c) {
  framed.erase(std::remove(framed.begin(), framed.end(), c), framed.end());
  device.erase(std::remove(device.begin(), device.end(), c), device.end());
}

void ClientLists::Remove(DESTLISTITEM* c) {
  RemoveFromAdmitted(c);
  all.erase(std::remove(all.begin(), all.end(), c), all.end());
}

unsigned char* MakeClientRecord(unsigned long word, const sockaddr_in& peer, const std::string& id) {
  auto* r = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 292));
  if (!r) return nullptr;
  std::memcpy(r, &word, 4);
  const unsigned char* a = reinterpret_cast<const unsigned char*>(&peer.sin_addr);
  std::snprintf(reinterpret_cast<char*>(r + 4), 32, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
  std::memcpy(r + 36, id.data(), std::min<size_t>(id.size(), 255));
  return r;
}

namespace {
void Notice(KRFlumera& owner, unsigned long reason, const DESTLISTITEM* c) {
  if (unsigned char* r = MakeClientRecord(reason, c->peer, std::string()))
    owner.SendMsgToApp(KRM_CLIENT_NOTICE, r, 292, 0);
}

// The host decides on the client (message 6); its SETUP waits for the verdict.
void AskHost(KRFlumera& owner, std::string_view request, DESTLISTITEM* c) {
  if (unsigned char* record = MakeClientRecord(c->id, c->peer, flumera::IdentificationText(request)))
    owner.SendMsgToApp(KRM_ADMISSION, record, 292, 0);
  c->status = kClientAwaitingVerdict;
}
}  // namespace

void DropClient(KRFlumera& owner, DESTLISTITEM* c) {
  ServerParts& parts = *owner.Parts();
  parts.clients.Remove(c);
  if (c->kind == 2) parts.udp1.Unregister(c->id);
  if (c->counted && c->listener >= 0 && c->listener < parts.listenerCount)
    InterlockedDecrement(&parts.listeners[c->listener]->admitted);
  delete c;
}

void CheckNoClients(KRFlumera& owner, int state) {
  ServerParts& parts = *owner.Parts();
  if (parts.AdmittedTotal() != 0) return;
  const KRStreamStates now = owner.GetCurState();
  if (now != KRS_PRIME && now != KRS_PLAY && now != KRS_PAUSE) return;
  if (state == KRS_PAUSE && now == KRS_PAUSE) return;  // the monitor's rule
  parts.rtpSender.Reopen();
  // The host reads the state when the message arrives: move first.
  owner.MoveState(static_cast<KRStreamStates>(state));
  owner.SendMsgToApp(KRM_NO_CLIENTS, nullptr, 0, 0);
}

// ------------------------------------------------------------ SDP

namespace {
std::string Utf8(const wchar_t* text, size_t capacity) {
  const size_t n = wcsnlen(text, capacity);
  if (n == 0) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, int(n), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, int(n), &out[0], bytes, nullptr, nullptr);
  return flumera::CutUtf8(out, 1024);
}
}  // namespace

std::string BuildSdpReply(KRFlumera& owner, long cseq, bool withBody) {
  _tagSESSIONINFO* s = owner.GetSessionInfo();
  flumera::SdpSession d;
  d.title = Utf8(s->title, 256);
  d.information = Utf8(s->information, 256);
  d.version = Utf8(s->version, 256);
  d.author = Utf8(s->author, 256);
  d.copyright = Utf8(s->copyright, 256);
  d.rating = Utf8(s->rating, 256);
  d.versionMajor = s->versionMajor;
  d.versionMinor = s->versionMinor;
  d.mediaMask = s->mediaMask;
  d.secondLayer = s->secondLayer != 0;
  d.videoOnlyAllowed = s->videoOnlyAllowed != 0;
  d.frameRateBase = s->frameRateBase;
  d.frameRateSecond = s->frameRateSecond;
  d.iFrameInterval = s->iFrameInterval;
  d.width = s->frameWidth;
  d.height = s->frameHeight;
  d.decodeBufferSize = s->decodeBufferSize;
  const KRTrackTable* table = s->trackTable;
  for (unsigned long i = 0; table && table->tracks && i < table->count && i < kMaxTracks; ++i) {
    const KRTrackRecord& r = table->tracks[i];
    flumera::SdpTrack t;
    t.kind = r.kind;
    t.bitRate = r.bitRate;
    t.versionMajor = r.versionMajor;
    t.versionMinor = r.versionMinor;
    t.config.assign(r.config, r.config + std::min<size_t>(r.configLength, sizeof r.config));
    t.payloadNumber = r.payloadNumber;
    d.tracks.push_back(std::move(t));
  }
  s->totalBitRate = flumera::TotalBitRate(d);
  return flumera::BuildDescribeReply(cseq, withBody ? flumera::BuildSdpBody(d) : std::string());
}

// ------------------------------------------------------------ listener

void RtspListener::Close() {
  Stop();
  socket_.Close();
  InterlockedExchange(&admitted, 0);
  InterlockedExchange(&playing, 0);
}

bool RtspListener::TimeOutHandler() {
  if (owner_.GetCurState() == KRS_STOPALL) return false;
  ServerParts& parts = *owner_.Parts();
  ClientLists& lists = parts.clients;

  // One wait for the listening socket and every connection of this port.
  fd_set read, write;
  FD_ZERO(&read);
  FD_ZERO(&write);
  int connected = 0;
  lists.Lock();
  for (DESTLISTITEM* c : lists.all) {
    if (c->listener != index_) continue;
    ++connected;
    if (read.fd_count < FD_SETSIZE) FD_SET(c->socket, &read);
    // Replies a full connection could not take go once it has room.
    if (c->RepliesWaiting() && !c->broken && write.fd_count < FD_SETSIZE) FD_SET(c->socket, &write);
  }
  lists.Unlock();
  // With every place taken, connections wait in the listen backlog until
  // one leaves; watching the socket then would only spin.
  const bool room = connected < kMaxClients;
  if (room) FD_SET(socket_.Handle(), &read);
  timeval tv = {0, 500 * 1000};
  const int ready = select(0, &read, write.fd_count ? &write : nullptr, nullptr, &tv);
  if (owner_.GetCurState() == KRS_STOPALL) return false;
  if (ready > 0 && room && FD_ISSET(socket_.Handle(), &read)) AcceptClient();

  lists.Lock();
  if (ready > 0 && write.fd_count) {
    for (DESTLISTITEM* c : lists.all)
      if (c->listener == index_ && FD_ISSET(c->socket, &write)) c->FlushReplies();
  }
  if (ready > 0) {
    // Records may leave while requests are handled: walk a copy by identifier.
    std::vector<unsigned long> ids;
    for (DESTLISTITEM* c : lists.all)
      if (c->listener == index_ && FD_ISSET(c->socket, &read)) ids.push_back(c->id);
    for (unsigned long id : ids)
      if (DESTLISTITEM* c = lists.Find(id)) ProcessRequest(c);
  }
  const DWORD now = GetTickCount();
  AgeClients(lastPass_ == 0 ? 0 : now - lastPass_);
  lastPass_ = now;
  lists.Unlock();
  return true;
}

void RtspListener::AcceptClient() {
  sockaddr_in peer = {};
  int len = sizeof peer;
  SOCKET s = accept(socket_.Handle(), reinterpret_cast<sockaddr*>(&peer), &len);
  if (s == INVALID_SOCKET) return;
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
  BOOL noDelay = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  auto* c = new DESTLISTITEM;
  c->socket = s;
  c->peer = peer;
  c->status = kClientConnected;
  c->listener = index_;
  c->id = owner_.NextClientId();
  ClientLists& lists = owner_.Parts()->clients;
  lists.Lock();
  lists.all.push_back(c);
  lists.Unlock();
}

void RtspListener::AgeClients(unsigned long elapsed) {
  ServerParts& parts = *owner_.Parts();
  ClientLists& lists = parts.clients;
  const unsigned long silence = owner_.GetSystemParameters()->silenceMs;
  const bool monitored = (owner_.GetSessionInfo()->outputMask & 2) != 0;
  bool droppedAdmitted = false;
  // A paused or torn-down client, or a set-up one that never played, ends
  // the session for everyone: the shared stream starts afresh.
  bool ended = false;
  std::vector<DESTLISTITEM*> drop;
  std::vector<unsigned long> waiting;
  for (DESTLISTITEM* c : lists.all) {
    if (c->listener != index_) continue;
    if (c->broken) {
      drop.push_back(c);
    } else if (c->status == kClientSetUp || (c->status == kClientConnected && !monitored)) {
      // Without the client monitor nobody else ages a silent connection.
      c->inactivity += elapsed;
      if (c->inactivity >= silence) {
        drop.push_back(c);
        ended |= c->status == kClientSetUp;
      }
    } else if (c->status == kClientPaused) {
      drop.push_back(c);
      ended = true;
    }
    if (c->reader.Pending() > 0) waiting.push_back(c->id);
  }
  // A request that stopped short of its end is answered once it is due.
  for (unsigned long id : waiting) {
    DESTLISTITEM* c = lists.Find(id);
    if (c && !c->broken && std::find(drop.begin(), drop.end(), c) == drop.end()) HandleRequests(c);
  }
  for (DESTLISTITEM* c : drop) {
    droppedAdmitted |= c->counted;
    // The host hears of every device client that goes, whichever thread
    // found it silent first.
    if (c->kind == 2 && c->status != kClientPaused) Notice(owner_, c->broken ? 1 : 2, c);
    DropClient(owner_, c);
  }
  if (ended) {
    const std::vector<DESTLISTITEM*> rest = lists.all;
    for (DESTLISTITEM* c : rest) {
      if (c->kind == 2) Notice(owner_, 1, c);
      DropClient(owner_, c);
    }
    droppedAdmitted = true;
  }
  if (droppedAdmitted) CheckNoClients(owner_, KRS_PRIME);
}

void RtspListener::ProcessRequest(DESTLISTITEM* c) {
  char buf[flumera::RequestReader::kMaxRequest];
  const size_t room = flumera::RequestReader::kMaxRequest - c->reader.Pending();
  const int n = recv(c->socket, buf, int(room == 0 ? 1 : room), 0);
  if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return;
  if (n <= 0) {
    if (c->kind == 2) Notice(owner_, 1, c);
    const bool admitted = c->counted;
    DropClient(owner_, c);
    if (admitted) CheckNoClients(owner_, KRS_PRIME);
    return;
  }
  c->reader.Append(buf, size_t(n), GetTickCount());
  HandleRequests(c);
}

void RtspListener::HandleRequests(DESTLISTITEM* c) {
  // Under a busy machine the controller could take a buffer between a
  // PAUSE and the PLAY sent with it, and drop it as in a pause.
  pausePending_ = false;
  HandleEachRequest(c);
  ApplyPendingPause();
}

void RtspListener::ApplyPendingPause() {
  if (!pausePending_) return;
  pausePending_ = false;
  owner_.MoveState(KRS_PAUSE);
  owner_.SendMsgToApp(KRM_PAUSED_BY_CLIENT, nullptr, 0, 0);
}

void RtspListener::Drop(DESTLISTITEM* c) {
  ApplyPendingPause();
  const bool admitted = c->counted;
  DropClient(owner_, c);
  if (admitted) CheckNoClients(owner_, KRS_PRIME);
}

void RtspListener::HandleEachRequest(DESTLISTITEM* c) {
  const unsigned long id = c->id;
  ClientLists& lists = owner_.Parts()->clients;
  for (;;) {
    std::string_view request;
    const auto r = c->reader.Next(&request, GetTickCount());
    if (r == flumera::RequestReader::kNeedMore) return;
    if (r == flumera::RequestReader::kTooLong) {
      // No end in sight: nothing behind it can be read as a request.
      c->Send(flumera::ErrorReply(400, std::string_view()));
      Drop(c);
      return;
    }
    const std::string text(request);
    c->reader.Consume();
    // A client that talks is not silent, whatever it asks; one that never
    // finishes a request is.
    if (r != flumera::RequestReader::kOverdue) c->inactivity = 0;
    if (r != flumera::RequestReader::kComplete) {
      // Bare line feeds, or no blank line in time: refused, the client stays.
      SendError(400, text, c);
      continue;
    }
    Dispatch(text, c);
    if (lists.Find(id) != c) return;  // the request ended the client
  }
}

void RtspListener::Dispatch(std::string_view r, DESTLISTITEM* c) {
  switch (flumera::MethodOf(r)) {
    case RtspMethod::kOptions: OnOptions(r, c); break;
    case RtspMethod::kDescribe: OnDescribe(r, c); break;
    case RtspMethod::kSetup: OnSetup(r, c); break;
    case RtspMethod::kPlay: OnPlay(r, c); break;
    case RtspMethod::kPause:
    case RtspMethod::kTeardown: OnPause(r, c); break;
    case RtspMethod::kGetParameter: OnGetParameter(r, c); break;
    default: SendError(400, r, c); break;
  }
}

void RtspListener::SendError(int code, std::string_view r, DESTLISTITEM* c) { c->Send(flumera::ErrorReply(code, r)); }

void RtspListener::RefuseSession(std::string_view r, DESTLISTITEM* c, int code, std::string_view reason) {
  c->Send(flumera::ErrorReply(code, r, reason));
  Drop(c);
}

void RtspListener::OnOptions(std::string_view r, DESTLISTITEM* c) {
  // Players of the standard ask it first and give up on a refusal; it
  // changes nothing of the client's.
  if (flumera::ReadCSeq(r) < 0) {
    SendError(400, r, c);
    return;
  }
  c->Send(flumera::OptionsReply(r));
}

void RtspListener::OnDescribe(std::string_view r, DESTLISTITEM* c) {
  const _tagPRODUCTCONFIGINFO& product = *owner_.GetProdConfigInfo();
  const long cseq = flumera::ReadCSeq(r);
  if (flumera::Contains(r, "Orlomer")) {
    // The suite's player reaches a live broadcast through KRServer. A 400
    // showed it "Please check the URL" for a right one; a 403 shows this.
    RefuseSession(r, c, 403, "Live broadcast not served to this player");
    return;
  }
  bool ok = true;
  if (ok && c->kind == 0 && (product.clientKinds & 1)) c->kind = 1;
  if (ok) {
    if (c->kind == 1)
      ok = c->status == kClientConnected;
    else if (c->kind == 2)
      ok = c->status == kClientSetUp;
    else
      ok = false;  // a client this server offers nothing to
  }
  ok = ok && flumera::IsLivePath(r) && cseq >= 0;
  if (!ok) {
    // Every refusal ends the connection.
    RefuseSession(r, c);
    return;
  }
  c->Send(BuildSdpReply(owner_, cseq, c->kind == 1));
}

void RtspListener::OnSetup(std::string_view r, DESTLISTITEM* c) {
  KRFlumera& owner = owner_;
  ServerParts& parts = *owner.Parts();
  const _tagPRODUCTCONFIGINFO& product = *owner.GetProdConfigInfo();
  const _tagSESSIONINFO& session = *owner.GetSessionInfo();
  c->listener = index_;
  if (c->status != kClientConnected) {
    SendError(400, r, c);
    if (c->status != kClientSetUp && c->status != kClientPlaying) Drop(c);
    return;
  }
  // Its reply echoes both lines: without them there is nothing to answer.
  if (flumera::HeaderLine(r, "CSeq:").empty() || flumera::HeaderLine(r, "Transport:").empty()) {
    SendError(400, r, c);
    return;
  }
  const bool device = flumera::Contains(r, "Device:");
  if (static_cast<unsigned long>(admitted) >= product.maxClientsPerListener) {
    SendError(503, r, c);
    if (device) Notice(owner, 5, c);
    Drop(c);
    return;
  }
  c->setupLine = flumera::FirstLine(r);
  if (session.totalBitRate / 8 > 0) {
    const int size = int(std::min<unsigned long>(session.totalBitRate / 8, 0x7FFFFFFF));
    setsockopt(c->socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size);
  }
  c->setupCSeq = flumera::ReadCSeq(r);
  c->cseqLine = flumera::HeaderLine(r, "CSeq:");
  c->transport = flumera::HeaderLine(r, "Transport:");
  flumera::ReadClientPorts(r, &c->clientPort1, &c->clientPort2);
  flumera::SetupReplyInfo info;
  info.session = session.sessionNumber;

  if (device) {
    if (!(product.clientKinds & 2)) {
      Drop(c);
      return;
    }
    const unsigned long most = product.listenerPorts * product.maxClientsPerListener - product.maxFramedClients;
    unsigned long devices = 0;
    for (DESTLISTITEM* d : parts.clients.all) devices += d->kind == 2 && d->counted;
    if (devices >= most) {
      Notice(owner, 5, c);
      return;
    }
    c->kind = 2;
    if ((product.admissionFlags >> 8) & 0xFF) {
      AskHost(owner, r, c);
      return;
    }
    owner.StartOutputsOnAdmission(true);
    info.serverPort1 = session.udpPort1;
    info.serverPort2 = session.udpPort2;
    info.maxPacketSize = 1024;
    info.rtcpInterval = owner.GetSystemParameters()->monitorInterval;
    c->Send(flumera::SetupReplyText(r, info));
    c->status = kClientAwaitingRegistration;
    parts.udp1.Register(c);
  } else {
    if (!(product.clientKinds & 1)) {
      SendError(503, r, c);
      return;
    }
    unsigned long framed = 0;
    for (DESTLISTITEM* d : parts.clients.all) framed += d->kind == 1 && d->counted;
    if (framed >= product.maxFramedClients) {
      SendError(503, r, c);
      Drop(c);
      return;
    }
    c->kind = 1;
    if (product.admissionFlags & 0xFF) {
      // A held SETUP is offered to the host as a device's is: held with
      // nobody asked, it would wait for a verdict that never comes.
      AskHost(owner, r, c);
      return;
    }
    owner.StartOutputsOnAdmission(false);
    info.serverPort1 = info.serverPort2 = port_;
    c->Send(flumera::SetupReplyText(r, info));
    c->status = kClientSetUp;
  }
  c->inactivity = 0;
  c->counted = true;
  InterlockedIncrement(&admitted);
}

void RtspListener::OnPlay(std::string_view r, DESTLISTITEM* c) {
  KRFlumera& owner = owner_;
  ServerParts& parts = *owner.Parts();
  const unsigned long number = owner.GetSessionInfo()->sessionNumber;
  unsigned long session = 0;
  // The session number is in every SETUP answer: only a client that set up
  // a stream may use it.
  if (c->status < kClientSetUp || !flumera::ReadSession(r, &session) || session != number) {
    RefuseSession(r, c);
    return;
  }
  if (flumera::HeaderLine(r, "CSeq:").empty()) {
    SendError(400, r, c);
    return;
  }
  char line[64];
  std::snprintf(line, sizeof line, "Session:%lu\r\n", number);
  if (c->status == kClientPaused) {
    c->status = kClientPlaying;
    c->inactivity = 0;
    if (pausePending_) {
      // Its PAUSE came in the same read: the controller never left its
      // state; the host still hears of both, as it would of them apart.
      pausePending_ = false;
      owner.SendMsgToApp(KRM_PAUSED_BY_CLIENT, nullptr, 0, 0);
    } else {
      owner.ResumeByClient();
    }
    c->Send(flumera::OkReply(r, line));
    // 1: the controller plays of itself; 0: it waits, as in a host's Pause,
    // for the host's Play.
    owner.SendMsgToApp(KRM_CLIENT_PLAYING, nullptr, 0, owner.GetCurState() == KRS_PLAY ? 1 : 0);
    return;
  }
  if (c->status != kClientSetUp) {
    SendError(400, r, c);
    return;
  }
  if (c->kind == 1) {
    parts.clients.framed.push_back(c);
  } else if (c->kind == 2) {
    parts.udp1.Unregister(c->id);
    parts.clients.device.push_back(c);
  } else {
    SendError(400, r, c);
    return;
  }
  c->Send(flumera::OkReply(r, line));
  c->status = kClientPlaying;
  c->inactivity = 0;
  const KRStreamStates state = owner.GetCurState();
  if (state == KRS_PRIME || state == KRS_PAUSE) {
    owner.SendMsgToApp(KRM_CLIENT_PLAYING, nullptr, 0, 0);
    InterlockedIncrement(&playing);
  }
}

void RtspListener::OnPause(std::string_view r, DESTLISTITEM* c) {
  KRFlumera& owner = owner_;
  unsigned long session = 0;
  // One client's PAUSE or TEARDOWN ends the session for every viewer: a
  // connection that set up nothing (that only learnt the number) may not.
  if (c->status < kClientSetUp || !flumera::ReadSession(r, &session) ||
      session != owner.GetSessionInfo()->sessionNumber) {
    RefuseSession(r, c);
    return;
  }
  if (flumera::HeaderLine(r, "CSeq:").empty()) {
    SendError(400, r, c);
    return;
  }
  c->Send(flumera::OkReply(r, ""));
  if (c->kind == 2) Notice(owner, 1, c);
  // The controller pauses once the read's requests are answered, unless
  // the same client's PLAY among them takes it back.
  pausePending_ = true;
  c->status = kClientPaused;
  c->inactivity = 0;
}

void RtspListener::OnGetParameter(std::string_view r, DESTLISTITEM* c) {
  const _tagSESSIONINFO& s = *owner_.GetSessionInfo();
  unsigned long session = 0;
  if (!flumera::ReadSession(r, &session) || session != s.sessionNumber) {
    RefuseSession(r, c);
    return;
  }
  if (flumera::HeaderLine(r, "CSeq:").empty()) {
    SendError(400, r, c);
    return;
  }
  char line[160];
  std::string headers;
  if (flumera::Contains(r, "Content-Type:")) {
    const time_t now = time(nullptr);
    std::string date = ctime(&now);
    while (!date.empty() && (date.back() == '\n' || date.back() == '\r')) date.pop_back();
    headers = "Date: " + date + "\r\n";
  } else {
    std::snprintf(line, sizeof line, "Session: %lu\r\n", s.sessionNumber);
    headers = line;
  }
  // The image header is a fixed 64-byte field of the session record.
  const size_t headerLength = std::min<size_t>(s.stillHeaderLength, sizeof s.stillHeader);
  const size_t imageLength = s.stillImage ? s.stillImageLength : 0;
  std::snprintf(line, sizeof line, "Content-Type: image/x-kr-mp4\r\nContent-Length: %u\r\n",
                unsigned(headerLength + imageLength));
  headers += line;
  std::string reply = flumera::OkReply(r, headers);
  reply.append(reinterpret_cast<const char*>(s.stillHeader), headerLength);
  if (imageLength) reply.append(reinterpret_cast<const char*>(s.stillImage), imageLength);
  c->Send(reply);
}
