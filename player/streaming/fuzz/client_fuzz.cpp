// libFuzzer target: the streaming client's handling of a server's answers.
// A scripted server on 127.0.0.1 reads each request the client sends and
// answers with the next piece of the input (pieces end at a NUL byte), then
// closes the connection. The client describes, sets up each medium, plays,
// pauses, resumes and tears down as the session does, with short time
// limits; nothing the answers say may end the process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "streaming/rtsp_client.h"

using namespace streaming;

namespace {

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

  // Serves one connection with the answers, in a thread of its own.
  std::thread Serve(std::vector<std::string> answers) {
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
        // CLIENT_FUZZ_TRACE shows the requests, for writing seeds.
        if (std::getenv("CLIENT_FUZZ_TRACE")) std::fprintf(stderr, "%s", in.substr(0, in.find("\r\n\r\n") + 4).c_str());
        in.erase(0, in.find("\r\n\r\n") + 4);
        if (send(c, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) break;
      }
      close(c);
    });
  }

 private:
  int listen_ = -1;
  int port_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ScriptedServer server;
  std::vector<std::string> answers(1);
  for (size_t i = 0; i < size && answers.size() < 16; ++i) {
    if (data[i] == 0)
      answers.emplace_back();
    else
      answers.back().push_back(char(data[i]));
  }
  std::thread peer = server.Serve(answers);

  CreateStreamClock();
  {
    SocketLayer sockets(17000, 17400);
    sockets.Startup();
    sockets.SetProbeInterval(20);
    TaskScheduler scheduler;
    RtpSession rtp(&sockets);
    bool ok = false;
    RtspClient client(&sockets, &scheduler, &rtp, ok);
    client.SetTimeoutsForTest(400, 100);
    MediaDataTask media(&client, &rtp, &sockets);
    scheduler.AddTask(&RtspClient::RunTask, &client, -1);
    scheduler.AddTask(&MediaDataTask::RunTask, &media, 0);
    std::thread run([&] { scheduler.Run(0); });

    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/clip";
    int32_t id = -1;
    if (ok && client.StartDescribe(id, url.c_str(), nullptr, nullptr) == 1) {
      const int32_t media = client.GetMediaCount(id);
      bool ready = true;
      for (int32_t m = 0; m < media && m < 2 && ready; ++m) {
        const char* control = RefStringText(client.GetMediaList(id)[m]->control);
        ready = client.StartSetup(id, m, m, control, nullptr, nullptr) == 1;
      }
      uint32_t start = 0, end = 0;
      client.GetSessionRangeMs(id, start, end);
      int32_t status = 0;
      const char* message = nullptr;
      client.GetLastStatus(id, status, message);
      if (ready && client.StartPlay(id, 0, -1, nullptr, nullptr) == 1) {
        client.GetTrackSync(id, 0);
        if (client.StartPause(id, nullptr, nullptr) == 1) client.StartResume(id, nullptr, nullptr);
      }
      client.StartTeardown(id, nullptr, nullptr);
    }
    scheduler.Stop();
    run.join();
    sockets.Cleanup();
  }
  DestroyStreamClock();
  peer.join();
  return 0;
}
