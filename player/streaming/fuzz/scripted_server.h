// The scripted RTSP server of the client fuzz targets, on 127.0.0.1: it
// reads each request the client sends and answers with the next piece of
// the input, then closes the connection. It notes the client ports each
// SETUP offered, where a target sends its media.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fuzzing {

// One listening socket for the whole run; one connection per input.
class ScriptedServer {
 public:
  ScriptedServer() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 4);
    socklen_t n = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  int port() const { return port_; }

  // The client RTP ports the SETUP requests of this connection offered.
  std::vector<uint16_t> ClientPorts() {
    std::lock_guard<std::mutex> hold(lock_);
    return clientPorts_;
  }

  // Serves one connection with the answers, in a thread of its own.
  std::thread Serve(std::vector<std::string> answers) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      clientPorts_.clear();
    }
    return std::thread([this, answers = std::move(answers)] {
      timeval tv{1, 0};
      setsockopt(listen_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      const int c = accept(listen_, nullptr, nullptr);
      if (c < 0) return;
      timeval rt{0, 300000};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &rt, sizeof rt);
      std::string in;
      for (const std::string& answer : answers) {
        // One request (its headers; the client sends no bodies).
        while (in.find("\r\n\r\n") == std::string::npos) {
          char buf[2048];
          const ssize_t got = recv(c, buf, sizeof buf, 0);
          if (got <= 0) {
            close(c);
            return;
          }
          in.append(buf, size_t(got));
        }
        const std::string request = in.substr(0, in.find("\r\n\r\n") + 4);
        in.erase(0, request.size());
        // CLIENT_FUZZ_TRACE shows the requests, for writing seeds.
        if (std::getenv("CLIENT_FUZZ_TRACE")) std::fprintf(stderr, "%s", request.c_str());
        const size_t port = request.find("client_port=");
        if (request.rfind("SETUP", 0) == 0 && port != std::string::npos) {
          std::lock_guard<std::mutex> hold(lock_);
          clientPorts_.push_back(uint16_t(std::atoi(request.c_str() + port + 12)));
        }
        if (send(c, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) break;
      }
      close(c);
    });
  }

  // The answers of an input: pieces that end at a NUL byte, at most 16.
  static std::vector<std::string> Answers(const uint8_t* data, size_t size) {
    std::vector<std::string> answers(1);
    for (size_t i = 0; i < size && answers.size() < 16; ++i) {
      if (data[i] == 0)
        answers.emplace_back();
      else
        answers.back().push_back(char(data[i]));
    }
    return answers;
  }

 private:
  int listen_ = -1;
  int port_ = 0;
  std::mutex lock_;
  std::vector<uint16_t> clientPorts_;
};

}  // namespace fuzzing
