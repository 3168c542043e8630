// The in-memory network of the client and session fuzz targets (their
// streaming library is built with net_memory.cpp in place of the system's
// sockets): a scripted RTSP server that answers each whole request with
// the next piece of the input and then closes, and datagrams handed
// straight to the socket bound to their port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzing {

class MemoryNetwork {
 public:
  // The next connection (one per input) is answered with these.
  static void Serve(std::vector<std::string> answers);
  // The client RTP ports the SETUP requests of that connection offered.
  static std::vector<uint16_t> ClientPorts();
  // Queues a datagram on the socket bound to `port`; false when none is.
  static bool Deliver(uint16_t port, const uint8_t* data, size_t length);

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
};

}  // namespace fuzzing
