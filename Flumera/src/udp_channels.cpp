// The UDP side channels of device (kind-2) clients and the client monitor.
#include <winsock2.h>

#include <algorithm>

#include "flumera/kr_flumera.h"
#include "server_parts.h"

namespace {

// Only the IPv4 address is kept, so the matching below ignores the port: any datagram from a
// client's host counts as that client's.
unsigned long Ipv4(const sockaddr_in& a) { return a.sin_addr.s_addr; }

// Reads one datagram (at most 16 bytes) when one is there within `ms`.
int ReadDatagram(SOCKET s, DWORD ms, char* buf, sockaddr_in* from) {
  fd_set read;
  FD_ZERO(&read);
  FD_SET(s, &read);
  // A wait of 1500 ms becomes 1 s and 500000 µs.
  timeval tv = {long(ms / 1000), long(ms % 1000) * 1000};
  // Winsock ignores select's first argument. A timeout, a select error and a failed recvfrom all
  // give -1.
  if (select(0, &read, nullptr, nullptr, &tv) != 1) return -1;
  int len = sizeof *from;
  return recvfrom(s, buf, 16, 0, reinterpret_cast<sockaddr*>(from), &len);
}

}  // namespace

UdpRegisterThread::UdpRegisterThread(KRFlumera& owner) : PollingThread(owner, 10) { InitializeCriticalSection(&lock_); }

UdpRegisterThread::~UdpRegisterThread() {
  Terminate();
  DeleteCriticalSection(&lock_);
}

void UdpRegisterThread::Close() {
  Stop();
  socket_.Close();
  EnterCriticalSection(&lock_);
  pending_.clear();
  LeaveCriticalSection(&lock_);
}

void UdpRegisterThread::Register(DESTLISTITEM* c) {
  EnterCriticalSection(&lock_);
  // The entry stays after it is answered, so a later datagram from the same address registers the
  // client again. Unregister removes every entry with the id.
  pending_.push_back({c->id, Ipv4(c->peer)});
  LeaveCriticalSection(&lock_);
}

void UdpRegisterThread::Unregister(unsigned long id) {
  EnterCriticalSection(&lock_);
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(), [id](const Entry& e) { return e.id == id; }),
                 pending_.end());
  LeaveCriticalSection(&lock_);
}

bool UdpRegisterThread::Start() {
  const HANDLE heap = GetProcessHeap();
  auto* events = static_cast<HANDLE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(HANDLE)));
  auto* handlers = static_cast<Handler*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(Handler)));
  HANDLE readable = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // WSAEventSelect also makes the socket non-blocking, which lets OnDatagrams read until
  // WSAEWOULDBLOCK. When any step fails, the thread polls through TimeOutHandler instead.
  if (events && handlers && readable && WSAEventSelect(socket_.Handle(), readable, FD_READ) == 0) {
    events[0] = readable;
    handlers[0] = static_cast<Handler>(&UdpRegisterThread::OnDatagrams);
    return Run(1, events, handlers, INFINITE);  // Run owns the tables now
  }
  if (events) HeapFree(heap, 0, events);
  if (handlers) HeapFree(heap, 0, handlers);
  if (readable) CloseHandle(readable);
  return PollingThread::Start();
}

bool UdpRegisterThread::OnDatagrams() {
  if (owner_.GetCurState() == KRS_STOPALL) return false;
  // The event was reset before this call: every datagram waiting is read.
  for (int i = 0; i < 256; ++i) {
    char buf[16];
    sockaddr_in from = {};
    int len = sizeof from;
    // Each call reads at most 256 datagrams. An error other than WSAEWOULDBLOCK is skipped and
    // reading goes on.
    const int n = recvfrom(socket_.Handle(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) break;
    if (n > 0) Answer(buf, n, from);
  }
  return true;
}

bool UdpRegisterThread::TimeOutHandler() {
  if (owner_.GetCurState() == KRS_STOPALL) return false;
  char buf[16];
  sockaddr_in from = {};
  // Without event selection, each pass reads at most one datagram and waits up to 20 ms for it.
  const int n = ReadDatagram(socket_.Handle(), 20, buf, &from);
  if (n > 0) Answer(buf, n, from);
  return true;
}

void UdpRegisterThread::Answer(const char* buf, int n, const sockaddr_in& from) {
  ClientLists& lists = owner_.Parts()->clients;
  // Lock order: all clients, then the registrations.
  lists.Lock();
  EnterCriticalSection(&lock_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->address != Ipv4(from)) continue;
    DESTLISTITEM* c = lists.Find(it->id);
    if (c == nullptr) {
      pending_.erase(it);  // its client has gone
      // The erase invalidates the iterator, so the search ends here and this datagram gets no
      // answer.
      break;
    }
    // The datagram's source address and port become the client's UDP destination, and this socket
    // becomes its sender.
    c->udpAddress = from;
    c->udpSocket = socket_.Handle();
    c->status = kClientSetUp;
    c->inactivity = 0;
    // The first 8 bytes come back (fewer when the datagram is shorter).
    sendto(socket_.Handle(), buf, std::min(n, 8), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    break;
  }
  LeaveCriticalSection(&lock_);
  lists.Unlock();
}

bool UdpKeepAliveThread::TimeOutHandler() {
  if (owner_.GetCurState() == KRS_STOPALL) return false;
  ClientLists& lists = owner_.Parts()->clients;
  char buf[16];
  sockaddr_in from = {};
  // Drains every waiting datagram without waiting. A zero-length one still counts. Each datagram
  // resets only the first client on that host.
  while (ReadDatagram(socket_.Handle(), 0, buf, &from) >= 0) {
    lists.Lock();
    for (DESTLISTITEM* c : lists.all) {
      if (Ipv4(c->peer) == Ipv4(from)) {
        c->inactivity = 0;
        break;
      }
    }
    lists.Unlock();
  }
  return true;
}

bool ClientMonitor::TimeOutHandler() {
  if (owner_.GetCurState() == KRS_STOPALL) return false;
  ServerParts& parts = *owner_.Parts();
  const _tagSYSTEMPARAMETERS& sys = *owner_.GetSystemParameters();
  parts.clients.Lock();
  std::vector<DESTLISTITEM*> picked;
  for (DESTLISTITEM* c : parts.clients.all) {
    // Inactivity grows by one interval per pass, and Answer and the keep-alive reads reset it. A
    // playing kind-2 client goes once inactivity passes monitorInterval times monitorCount, for
    // example 5000 × 3 = 15000. Any client that is not playing goes after silenceMs. Playing
    // kind-1 clients are never dropped here.
    c->inactivity += interval_;
    if (c->status == kClientPlaying) {
      if (c->kind == 2 && c->inactivity > sys.monitorInterval * sys.monitorCount) picked.push_back(c);
    } else if (c->inactivity > sys.silenceMs) {
      picked.push_back(c);
    }
  }
  bool droppedAdmitted = false;
  // Clients are dropped after the scan, not while the list is being walked.
  for (DESTLISTITEM* c : picked) {
    if (c->kind == 2) {
      if (unsigned char* r = MakeClientRecord(2, c->peer, std::string()))
        owner_.SendMsgToApp(KRM_CLIENT_NOTICE, r, 292, 0);
    }
    droppedAdmitted |= c->counted;
    DropClient(owner_, c);
  }
  // CheckNoClients runs only when an admitted (counted) client was dropped, and it runs while the
  // clients lock is still held.
  if (droppedAdmitted) CheckNoClients(owner_, KRS_PAUSE);
  parts.clients.Unlock();
  return true;
}
