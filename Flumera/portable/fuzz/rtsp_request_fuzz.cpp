// libFuzzer target: a connection's bytes, in receives whose sizes the first
// byte chooses, through the request reader; every complete request goes
// through the header readers and the replies built from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "flumera/rtsp_request.h"

using namespace flumera;

namespace {

// Passes one complete request through every header reader and reply builder; most results are
// discarded, and the checks hold only the bounds: the Transport value lies inside the request and
// each cut text keeps within its limit (the identification text within 255 bytes).
void Serve(std::string_view r) {
  MethodOf(r);
  std::string_view value;
  if (HeaderValue(r, "Transport:", &value)) FuzzCheck(value.data() >= r.data() && value.end() <= r.end());
  const long cseq = ReadCSeq(r);
  FuzzCheck(HeaderLine(r, "CSeq:").size() <= 512);
  FuzzCheck(HeaderLine(r, "Transport:", 40).size() <= 40);
  unsigned first = 0, second = 0;
  ReadClientPorts(r, &first, &second);
  unsigned long session = 0;
  ReadSession(r, &session);
  FuzzCheck(FirstLine(r, 64).size() <= 64);
  const std::string id = IdentificationText(r);
  FuzzCheck(id.size() < 256);
  IsLivePath(r);
  ErrorReply(503, r);
  ErrorReply(400, r);
  OkReply(r, "Content-Type: application/sdp\r\n");
  SetupReplyInfo info;
  info.session = session;
  info.serverPort1 = 6970;
  info.serverPort2 = 6971;
  // The low bit of the client port picks either SETUP reply form, with or without the Version,
  // Max_packet_size and RTCP-Interval lines; an even port such as 6970 gives 0 and the short form.
  info.maxPacketSize = first & 1 ? 1400 : 0;
  info.rtcpInterval = 5000;
  SetupReplyText(r, info);
  SetupReplyNumbers(cseq, first, second, info);
  RefusalReply(cseq);
  EndOfStreamNotice(FirstLine(r), session);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Receive size 1 to 128 from the first byte: 200 gives 200 % 128 + 1 = 73 bytes per Append.
  const size_t chunk = 1 + data[0] % 128;
  const char* p = reinterpret_cast<const char*>(data + 1);
  size_t left = size - 1;
  auto reader = std::make_unique<RequestReader>();
  for (int guard = 0; guard < 100000; ++guard) {
    std::string_view request;
    const RequestReader::Result result = reader->Next(&request);
    if (result == RequestReader::kComplete) {
      FuzzCheck(request.size() <= RequestReader::kMaxRequest && request.size() >= 4);
      Serve(request);
      reader->Consume();
      continue;
    }
    // A too-long request is dropped whole, so nothing may stay pending.
    if (result == RequestReader::kTooLong) {
      reader->Consume();
      FuzzCheck(reader->Pending() == 0);
      continue;
    }
    // Any other result falls through to feeding the next receive.
    if (!left) break;
    const size_t want = chunk < left ? chunk : left;
    const size_t took = reader->Append(p, want);
    FuzzCheck(took <= want && reader->Pending() <= RequestReader::kMaxRequest);
    // Nothing taken means the buffer is full with no request to find, so the loop stops.
    if (took == 0) break;
    p += took;
    left -= took;
  }
  return 0;
}
