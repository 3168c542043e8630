// libFuzzer target: the stream session, driven as the player's stream source
// drives it, against a scripted server (memory_network.h) and the media an
// input sends. An input is the server's answers (pieces ending at a NUL
// byte), then, after the bytes FF FF "RTP", datagrams as [medium][length,
// 16 bits big-endian][bytes], sent to the RTP port the medium's SETUP
// offered once PLAY is answered. The session describes, reads what the
// description says, selects and sets up the media it can receive, makes
// the receivers, plays, takes the frames, pauses, resumes and tears down;
// nothing the server sends may end the process.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "memory_network.h"
#include "streaming/stream_session.h"

namespace {

constexpr uint8_t kMediaMark[] = {0xFF, 0xFF, 'R', 'T', 'P'};
constexpr uint32_t kFrameCapacity = 1 << 16;

bool Receivable(const char* name) {
  if (!name) return false;
  for (const char* known : {"MP4V-ES", "H263-1998", "H263-2000", "AMR", "EVRC", "X-MP4V-IMAGE"}) {
    if (std::strcmp(name, known) == 0) return true;
  }
  return false;
}

// Sends the datagrams to the ports the SETUP requests offered; the count
// sent to a port.
size_t SendMedia(const uint8_t* at, const uint8_t* end, const std::vector<uint16_t>& ports) {
  if (ports.empty()) return 0;
  size_t sent = 0;
  for (int count = 0; end - at >= 3 && count < 64; ++count) {
    const uint16_t port = ports[at[0] % ports.size()];
    const size_t length = std::min<size_t>(size_t(at[1]) << 8 | at[2], size_t(end - at - 3));
    if (fuzzing::MemoryNetwork::Deliver(port, at + 3, length)) ++sent;
    at += 3 + length;
  }
  return sent;
}

// Takes what frames came, as the stream source's readers do, until every
// datagram was counted or the count stood still for a while (a rejected
// packet is never counted). CLIENT_FUZZ_TRACE shows the frames taken.
void TakeFrames(streaming::StreamSession& session, int32_t id, const std::vector<int32_t>& selected,
                size_t sent) {
  std::vector<uint8_t> frame(kFrameCapacity);
  size_t frames = 0, last = 0;
  for (int still = 0; still < 8;) {
    size_t received = 0;
    for (int32_t m : selected) {
      received += session.GetPacketsReceived(id, m);
      session.GetBufferedDuration(id, m);
      session.GetLossPercent(id, m);
      for (int n = 0; n < 64; ++n) {
        uint32_t time = 0, size = 0;
        session.PeekNextFrame(id, m, &time, &size);
        uint32_t length = kFrameCapacity;
        if (session.GetNextFrame(id, m, frame.data(), &length, &time) != 1) break;
        ++frames;
      }
    }
    if (received >= sent) break;
    still = received == last ? still + 1 : 0;
    last = received;
    platform::sleepMs(5);
  }
  if (std::getenv("CLIENT_FUZZ_TRACE")) std::fprintf(stderr, "%zu datagrams, %zu frames\n", sent, frames);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* end = data + size;
  const uint8_t* mark = std::search(data, end, kMediaMark, kMediaMark + sizeof kMediaMark);
  fuzzing::MemoryNetwork::Serve(fuzzing::MemoryNetwork::Answers(data, size_t(mark - data)));

  bool made = false;
  {
    streaming::StreamSession session(&made);
    if (made) {
      session.SetTimeoutsForTest(60, 20, 20);
      session.SetClientInfo("Orlomer fuzz", "LAN", "176x144");
      std::thread run([&] { session.Start(); });

      const std::string url = "rtsp://127.0.0.1:554/clip";
      const std::u16string wide(url.begin(), url.end());
      int32_t id = -1;
      if (session.DescribeW(&id, wide.c_str()) == 1) {
        uint32_t sdpLength = 0;
        const char* sdp = nullptr;
        session.GetSdpText(id, &sdpLength, &sdp);
        uint8_t major = 0, minor = 0;
        session.GetContentVersion(id, &major, &minor);
        session.GetConnectionAddress(id);
        for (auto text : {&streaming::StreamSession::GetTitle, &streaming::StreamSession::GetDescription,
                          &streaming::StreamSession::GetAuthor, &streaming::StreamSession::GetCopyright,
                          &streaming::StreamSession::GetRating})
          (session.*text)(id);
        session.GetRangeStart(id);
        session.GetRangeEnd(id);
        std::vector<int32_t> selected;
        const int32_t count = session.GetMediaCount(id);
        for (int32_t m = 0; m < count && m < streaming::kSessionMediaLimit + 1; ++m) {
          session.GetMediaBandwidth(id, m);
          session.GetMediaClockRate(id, m);
          session.GetMediaDependsOn(id, m);
          session.GetMediaFrameRate(id, m);
          session.MediaPayloadTaken(id, m);
          uint32_t profile = 0, level = 0;
          session.GetH263Params(id, m, &profile, &level);
          if (!Receivable(session.GetMediaCodecName(id, m))) continue;
          if (session.SelectMedia(id, m) != 1 || session.SetupMedia(id, m, kFrameCapacity, 0, nullptr) != 1)
            continue;
          const uint8_t* config = nullptr;
          uint32_t configSize = 0;
          session.GetMediaConfig(id, m, &config, &configSize);
          selected.push_back(m);
        }
        uint32_t preroll = 0;
        session.SetBufferTime(id, &preroll);
        if (!selected.empty() && session.CreateTrackReceivers(id, 2 * preroll) == 1 &&
            session.Play(id, 0, 0xFFFFFFFFu, 0, nullptr) == 1) {
          const size_t sent = mark == end ? 0 : SendMedia(mark + sizeof kMediaMark, end, fuzzing::MemoryNetwork::ClientPorts());
          TakeFrames(session, id, selected, sent);
          session.Pause(id);
          session.Resume(id);
          session.PauseIfPlaying(id);
        }
        session.CloseTrackReceivers(id);
        session.Teardown(id);
      }
      session.Stop();
      run.join();
    }
  }
  return 0;
}
