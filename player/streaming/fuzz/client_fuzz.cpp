// libFuzzer target: the streaming client's handling of a server's answers.
// A scripted server on the in-memory network (memory_network.h) reads each
// request the client sends and answers with the next piece of the input
// (pieces end at a NUL byte), then closes the connection. The client describes, sets up each medium, plays,
// pauses, resumes and tears down as the session does, with short time
// limits; nothing the answers say may end the process.
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "memory_network.h"
#include "streaming/rtsp_client.h"

using namespace streaming;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::MemoryNetwork::Serve(fuzzing::MemoryNetwork::Answers(data, size));

  CreateStreamClock();
  {
    SocketLayer sockets(17000, 17400);
    sockets.Startup();
    sockets.SetProbeInterval(20);
    TaskScheduler scheduler;
    RtpSession rtp(&sockets);
    bool ok = false;
    RtspClient client(&sockets, &scheduler, &rtp, ok);
    client.SetTimeoutsForTest(60, 20);
    MediaDataTask media(&client, &rtp, &sockets);
    scheduler.AddTask(&RtspClient::RunTask, &client, -1);
    scheduler.AddTask(&MediaDataTask::RunTask, &media, 0);
    std::thread run([&] { scheduler.Run(0); });

    const std::string url = "rtsp://127.0.0.1:554/clip";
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
  return 0;
}
