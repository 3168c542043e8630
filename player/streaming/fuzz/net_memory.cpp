// The socket calls of net.h over an in-memory network, for the fuzz targets
// that drive the client and the session: a connection reaches the scripted
// server of memory_network.h at once, answers arrive as soon as a request is
// complete, the server's close is seen at once, and datagrams go straight
// into the socket bound to their port. Waits end as soon as something
// arrives; nothing goes through the system's sockets.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "memory_network.h"
#include "streaming/net.h"

namespace fuzzing {

namespace {

struct MemorySocket {
  bool tcp = false;
  bool nonBlocking = false;
  bool connected = false;
  bool refused = false;
  bool served = false;      // this connection talks to the script
  bool peerClosed = false;
  uint16_t port = 0;        // bound (UDP)
  std::string in;           // TCP bytes to read
  std::string request;      // TCP bytes sent, not yet a whole request
  std::deque<std::string> datagrams;
};

struct Network {
  std::mutex lock;
  std::condition_variable arrived;
  std::map<streaming::net::Socket, MemorySocket> sockets;
  streaming::net::Socket next = 1000;
  uint16_t nextPort = 20000;
  std::vector<std::string> answers;
  size_t answered = 0;
  bool serving = false;  // the script waits for its connection
  std::vector<uint16_t> clientPorts;
};

Network& Net() {
  static Network* net = new Network;  // lives for the process; threads may outlast statics
  return *net;
}

MemorySocket* Find(Network& n, streaming::net::Socket s) {
  auto it = n.sockets.find(s);
  return it == n.sockets.end() ? nullptr : &it->second;
}

// Answers each whole request with the next answer; after the last one the
// server closes, as the socket server of the targets did.
void Serve(Network& n, MemorySocket& c) {
  size_t end;
  while ((end = c.request.find("\r\n\r\n")) != std::string::npos && !c.peerClosed) {
    const std::string request = c.request.substr(0, end + 4);
    c.request.erase(0, end + 4);
    if (std::getenv("CLIENT_FUZZ_TRACE")) std::fprintf(stderr, "%s", request.c_str());
    const size_t port = request.find("client_port=");
    if (request.rfind("SETUP", 0) == 0 && port != std::string::npos)
      n.clientPorts.push_back(uint16_t(std::atoi(request.c_str() + port + 12)));
    if (n.answered < n.answers.size()) c.in += n.answers[n.answered++];
    if (n.answered >= n.answers.size()) c.peerClosed = true;
  }
}

}  // namespace

void MemoryNetwork::Serve(std::vector<std::string> answers) {
  Network& n = Net();
  std::lock_guard<std::mutex> hold(n.lock);
  n.answers = std::move(answers);
  n.answered = 0;
  n.serving = true;
  n.clientPorts.clear();
}

std::vector<uint16_t> MemoryNetwork::ClientPorts() {
  Network& n = Net();
  std::lock_guard<std::mutex> hold(n.lock);
  return n.clientPorts;
}

bool MemoryNetwork::Deliver(uint16_t port, const uint8_t* data, size_t length) {
  Network& n = Net();
  std::lock_guard<std::mutex> hold(n.lock);
  for (auto& [id, s] : n.sockets) {
    if (!s.tcp && s.port == port) {
      s.datagrams.emplace_back(reinterpret_cast<const char*>(data), length);
      n.arrived.notify_all();
      return true;
    }
  }
  return false;
}

}  // namespace fuzzing

namespace streaming::net {

using fuzzing::MemorySocket;

bool Startup() { return true; }
void Cleanup() {}

namespace {
Socket Open(bool tcp) {
  auto& n = fuzzing::Net();
  std::lock_guard<std::mutex> hold(n.lock);
  const Socket s = n.next++;
  n.sockets[s].tcp = tcp;
  return s;
}
}  // namespace

Socket OpenTcp() { return Open(true); }
Socket OpenUdp() { return Open(false); }

bool SetNonBlocking(Socket s) {
  auto& n = fuzzing::Net();
  std::lock_guard<std::mutex> hold(n.lock);
  MemorySocket* m = fuzzing::Find(n, s);
  if (m) m->nonBlocking = true;
  return m != nullptr;
}

uint32_t SetReceiveBuffer(Socket s, uint32_t bytes) {
  auto& n = fuzzing::Net();
  std::lock_guard<std::mutex> hold(n.lock);
  return fuzzing::Find(n, s) ? bytes : 0;
}

bool Resolve(const char* host, uint32_t& address) {
  unsigned a, b, c, d;
  char rest;
  if (!host || std::sscanf(host, "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest) != 4 || a > 255 || b > 255 || c > 255 ||
      d > 255)
    return false;
  address = a | b << 8 | c << 16 | d << 24;  // network order
  return true;
}

Result Connect(Socket s, uint32_t, uint16_t) {
  auto& n = fuzzing::Net();
  std::lock_guard<std::mutex> hold(n.lock);
  MemorySocket* m = fuzzing::Find(n, s);
  if (!m || !m->tcp) return kFailed;
  // One connection per input reaches the script; others are refused.
  m->served = n.serving;
  m->refused = !n.serving;
  n.serving = false;
  m->connected = m->served;
  if (m->refused) return m->nonBlocking ? kWouldBlock : kFailed;
  return kOk;
}

Result PollConnect(Socket s, uint32_t) {
  auto& n = fuzzing::Net();
  std::lock_guard<std::mutex> hold(n.lock);
  MemorySocket* m = fuzzing::Find(n, s);
  return m && m->connected ? kOk : kFailed;
}

bool Bind(Socket s, uint16_t port) {
  auto& n = fuzzing::Net();
  std::lock_guard<std::mutex> hold(n.lock);
  MemorySocket* m = fuzzing::Find(n, s);
  if (!m) return false;
  for (const auto& [id, other] : n.sockets)
    if (port && id != s && !other.tcp && other.port == port) return false;
  m->port = port ? port : n.nextPort++;
  return true;
}

uint16_t LocalPort(Socket s) {
  auto& n = fuzzing::Net();
  std::lock_guard<std::mutex> hold(n.lock);
  MemorySocket* m = fuzzing::Find(n, s);
  return m ? m->port : 0;
}

int32_t Send(Socket s, const void* data, uint32_t length, Result& result) {
  auto& n = fuzzing::Net();
  std::lock_guard<std::mutex> hold(n.lock);
  MemorySocket* m = fuzzing::Find(n, s);
  if (!m || !m->connected) {
    result = kFailed;
    return -1;
  }
  if (m->served) {
    m->request.append(static_cast<const char*>(data), length);
    fuzzing::Serve(n, *m);
    n.arrived.notify_all();
  }
  result = kOk;
  return int32_t(length);
}

int32_t SendTo(Socket s, const void*, uint32_t length, uint32_t, uint16_t, Result& result) {
  auto& n = fuzzing::Net();
  std::lock_guard<std::mutex> hold(n.lock);
  // Datagrams to the server (RTCP, probes) go nowhere.
  result = fuzzing::Find(n, s) ? kOk : kFailed;
  return result == kOk ? int32_t(length) : -1;
}

int32_t Recv(Socket s, void* data, uint32_t length, Result& result) {
  auto& n = fuzzing::Net();
  std::lock_guard<std::mutex> hold(n.lock);
  MemorySocket* m = fuzzing::Find(n, s);
  if (!m || !m->connected) {
    result = kFailed;
    return -1;
  }
  if (m->in.empty()) {
    result = m->peerClosed ? kClosed : kWouldBlock;
    return m->peerClosed ? 0 : -1;
  }
  const uint32_t count = uint32_t(std::min<size_t>(length, m->in.size()));
  std::memcpy(data, m->in.data(), count);
  m->in.erase(0, count);
  result = kOk;
  return int32_t(count);
}

int32_t RecvFrom(Socket s, void* data, uint32_t length, Result& result) {
  auto& n = fuzzing::Net();
  std::lock_guard<std::mutex> hold(n.lock);
  MemorySocket* m = fuzzing::Find(n, s);
  if (!m || m->datagrams.empty()) {
    result = m ? kWouldBlock : kFailed;
    return -1;
  }
  const std::string d = std::move(m->datagrams.front());
  m->datagrams.pop_front();
  const uint32_t count = uint32_t(std::min<size_t>(length, d.size()));
  std::memcpy(data, d.data(), count);
  result = d.size() > length ? kTooLarge : kOk;
  return int32_t(count);
}

int32_t SelectReadable(const Socket* sockets, uint32_t count, uint32_t waitMicroseconds, bool* readable) {
  auto& n = fuzzing::Net();
  std::unique_lock<std::mutex> hold(n.lock);
  auto ready = [&] {
    int32_t found = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const MemorySocket* m = fuzzing::Find(n, sockets[i]);
      readable[i] = m && (!m->in.empty() || m->peerClosed || !m->datagrams.empty());
      found += readable[i];
    }
    return found;
  };
  for (uint32_t i = 0; i < count; ++i)
    if (!fuzzing::Find(n, sockets[i])) return -1;
  n.arrived.wait_for(hold, std::chrono::microseconds(waitMicroseconds), [&] { return ready() > 0; });
  return ready();
}

void Close(Socket s) {
  auto& n = fuzzing::Net();
  std::lock_guard<std::mutex> hold(n.lock);
  n.sockets.erase(s);
  n.arrived.notify_all();
}

}  // namespace streaming::net
