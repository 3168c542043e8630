/*
 * Tests the RTSP request layer: RequestReader, which gathers a connection's bytes into whole
 * requests, and the free functions that read a request's method and headers and build replies from
 * it. The reader is driven as Append, then Next, then Consume. Append stores bytes, optionally
 * with their arrival time in ms. Next reports whether the text up to the first blank line is
 * complete, malformed, too long, overdue or still short, and hands that text over. Consume drops
 * what was handed over, so any bytes after it begin the next request.
 */
#include "flumera/rtsp_request.h"

#include <gtest/gtest.h>

#include <string>

namespace flumera {
namespace {

TEST(RequestReader, GathersUpToTheBlankLineAndKeepsTheRest) {
  RequestReader r;
  const std::string two = "PLAY rtsp://h/live RTSP/1.0\r\nCSeq: 4\r\n\r\nPAUSE rtsp://h/live RTSP/1.0\r\nCS";
  std::string_view req;
  // Byte by byte: nothing is complete before the blank line.
  for (size_t i = 0; i < two.size(); ++i) {
    // Append returns how many bytes it took, so each single byte must be accepted.
    ASSERT_EQ(r.Append(two.data() + i, 1), 1u);
    const bool complete = r.Next(&req) == RequestReader::kComplete;
    // The first request is 29 bytes of request line plus 9 of CSeq plus the 2-byte blank line, 40
    // in all, so it completes at index 39 and not before.
    EXPECT_EQ(complete, i >= 39) << i;
    if (complete) break;
  }
  EXPECT_EQ(req, "PLAY rtsp://h/live RTSP/1.0\r\nCSeq: 4\r\n\r\n");
  r.Consume();
  // Offset 40 is the first byte after the first request's blank line, so this feeds the partial
  // PAUSE request ending in "CS".
  r.Append(two.data() + 40, two.size() - 40);
  EXPECT_EQ(r.Next(&req), RequestReader::kNeedMore);
  r.Append("eq: 5\r\n\r\n", 9);
  ASSERT_EQ(r.Next(&req), RequestReader::kComplete);
  EXPECT_EQ(MethodOf(req), RtspMethod::kPause);
  EXPECT_EQ(ReadCSeq(req), 5);
  r.Consume();
  EXPECT_EQ(r.Pending(), 0u);
}

TEST(RequestReader, OverLongRequestIsRefusedWhole) {
  RequestReader r;
  const std::string junk(RequestReader::kMaxRequest + 100, 'x');
  // Append stops at kMaxRequest and reports that count, and Next then refuses what was gathered
  // rather than waiting for a blank line.
  EXPECT_EQ(r.Append(junk.data(), junk.size()), RequestReader::kMaxRequest);  // bounded
  std::string_view req;
  EXPECT_EQ(r.Next(&req), RequestReader::kTooLong);
  // After a refusal for length, Consume empties the reader completely.
  r.Consume();
  EXPECT_EQ(r.Pending(), 0u);
}

// What a reader makes of a connection's bytes: the first result, the text
// it hands over, and the 400 reply that text gets.
TEST(RequestReader, MalformedRequestsAreHandedOverForTheirRefusal) {
  const struct {
    const char* name;
    std::string bytes;
    uint32_t waited;  // ms between the first byte and the look
    // The result expected from the first Next, and the text it hands over, which is empty for
    // kNeedMore.
    RequestReader::Result result;
    std::string request;
    // The 400 reply built from the handed-over text, echoing its CSeq when there is one.
    std::string refusal;
  } cases[] = {
      {"bare line feeds", "SETUP rtsp://h/live RTSP/1.0\nCSeq: 2\nTransport: RTP/AVP\n\nPLAY", 0,
       RequestReader::kMalformed, "SETUP rtsp://h/live RTSP/1.0\nCSeq: 2\nTransport: RTP/AVP\n\n",
       "RTSP/1.0 400 Bad Request\r\nCSeq: 2\r\n\r\n"},
      {"one bare line feed", "PLAY rtsp://h/live RTSP/1.0\r\nCSeq: 3\nSession: 1\r\n\r\n", 0,
       RequestReader::kMalformed, "PLAY rtsp://h/live RTSP/1.0\r\nCSeq: 3\nSession: 1\r\n\r\n",
       "RTSP/1.0 400 Bad Request\r\nCSeq: 3\r\n\r\n"},
      {"blank line of a bare line feed", "PLAY rtsp://h/live RTSP/1.0\r\nCSeq: 4\r\n\n", 0,
       RequestReader::kMalformed, "PLAY rtsp://h/live RTSP/1.0\r\nCSeq: 4\r\n\n",
       "RTSP/1.0 400 Bad Request\r\nCSeq: 4\r\n\r\n"},
      {"no blank line, not yet due", "DESCRIBE rtsp://h/live RTSP/1.0\r\nCSeq: 5\r\n",
       RequestReader::kMaxWaitMs - 1, RequestReader::kNeedMore, "", ""},
      {"no blank line, due", "DESCRIBE rtsp://h/live RTSP/1.0\r\nCSeq: 5\r\n", RequestReader::kMaxWaitMs,
       RequestReader::kOverdue, "DESCRIBE rtsp://h/live RTSP/1.0\r\nCSeq: 5\r\n",
       "RTSP/1.0 400 Bad Request\r\nCSeq: 5\r\n\r\n"},
      {"first line only, due", "DESCRIBE rtsp://h/live RTSP/1.0", 5000, RequestReader::kOverdue,
       "DESCRIBE rtsp://h/live RTSP/1.0", "RTSP/1.0 400 Bad Request\r\n\r\n"},
      {"blank lines before a request", "\r\n\r\n\nPLAY x RTSP/1.0\r\nCSeq: 6\r\n\r\n", 5000,
       RequestReader::kComplete, "PLAY x RTSP/1.0\r\nCSeq: 6\r\n\r\n", ""},
  };
  for (const auto& c : cases) {
    // The clock wraps between the bytes and the look in every case.
    const uint32_t start = 0xFFFFFF00u;
    RequestReader r;
    r.Append(c.bytes.data(), c.bytes.size(), start);
    std::string_view req;
    // Next takes the current time in ms and compares it with the arrival time passed to Append.
    ASSERT_EQ(r.Next(&req, start + c.waited), c.result) << c.name;
    // kNeedMore hands nothing over, so there is no text or reply to check.
    if (c.result == RequestReader::kNeedMore) continue;
    EXPECT_EQ(req, c.request) << c.name;
    if (c.result == RequestReader::kMalformed || c.result == RequestReader::kOverdue) {
      // The "first line only" case has no CSeq, so its reply is the status line and the blank line
      // alone.
      EXPECT_EQ(ErrorReply(400, req), c.refusal) << c.name;
    }
  }
}

// A request that came in pieces is due from its first byte; what is left
// after one request is due from when it came.
TEST(RequestReader, WaitCountsFromTheRequestsFirstBytes) {
  RequestReader r;
  std::string_view req;
  const std::string a = "PLAY x RTSP/1.0\r\nCSeq: 1\r\n\r\nPAUSE x RTSP/1.0\r\n";
  // The first 20 bytes are the 17-byte request line plus "CSe", so the headers are unfinished.
  r.Append(a.data(), 20, 100);
  EXPECT_EQ(r.Next(&req, 100 + RequestReader::kMaxWaitMs - 1), RequestReader::kNeedMore);
  r.Append(a.data() + 20, a.size() - 20, 2000);
  ASSERT_EQ(r.Next(&req, 2000), RequestReader::kComplete);
  EXPECT_EQ(ReadCSeq(req), 1);
  r.Consume();
  // The PAUSE leftover is timed from 2000, when its bytes were appended, not from 100, when the
  // first request's bytes began arriving.
  EXPECT_EQ(r.Next(&req, 2000 + RequestReader::kMaxWaitMs - 1), RequestReader::kNeedMore);
  ASSERT_EQ(r.Next(&req, 2000 + RequestReader::kMaxWaitMs), RequestReader::kOverdue);
  // An overdue request is handed over as the partial text gathered so far.
  EXPECT_EQ(req, "PAUSE x RTSP/1.0\r\n");
  r.Consume();
  EXPECT_EQ(r.Pending(), 0u);
  // A fresh request starts its own wait.
  r.Append("PLAY", 4, 9000);
  // The wait is timed from 9000, so this is one ms short of due.
  EXPECT_EQ(r.Next(&req, 9000 + RequestReader::kMaxWaitMs - 1), RequestReader::kNeedMore);
}

TEST(RtspRequest, MethodsByPrefix) {
  // A method counts only when its name matches case-sensitively and is followed by a space, so
  // "OPTIONS" alone, "PLAYX" and "describe" are all kOther, as is the unlisted ANNOUNCE.
  const struct { const char* text; RtspMethod m;
  } cases[] = {
      {"DESCRIBE rtsp://a/live RTSP/1.0", RtspMethod::kDescribe},
      {"SETUP x", RtspMethod::kSetup},
      {"PLAY x", RtspMethod::kPlay},
      {"PAUSE x", RtspMethod::kPause},
      {"TEARDOWN x", RtspMethod::kTeardown},
      {"GET_PARAMETER x", RtspMethod::kGetParameter},
      {"OPTIONS * RTSP/1.0", RtspMethod::kOptions},
      {"OPTIONS", RtspMethod::kOther},
      {"ANNOUNCE x", RtspMethod::kOther},
      {"describe x", RtspMethod::kOther},
      {"PLAYX", RtspMethod::kOther},
      {"", RtspMethod::kOther},
  };
  for (auto& c : cases) EXPECT_EQ(MethodOf(c.text), c.m) << c.text;
}

TEST(RtspRequest, HeaderReaders) {
  const std::string r =
      "SETUP rtsp://10.0.0.1:554/live/a RTSP/1.0\r\nCSeq: 17\r\nSession: 1234567\r\n"
      "Transport: RTP/AVP;unicast;client_port=7000-7001\r\nID: phone 42\r\nx: y\r\n\r\n";
  EXPECT_EQ(ReadCSeq(r), 17);
  // HeaderLine returns the whole header line without its CR LF.
  EXPECT_EQ(HeaderLine(r, "CSeq:"), "CSeq: 17");
  EXPECT_EQ(HeaderLine(r, "Transport:"), "Transport: RTP/AVP;unicast;client_port=7000-7001");
  unsigned a = 0, b = 0;
  // The two client ports are read from the "client_port=7000-7001" part of Transport.
  ASSERT_TRUE(ReadClientPorts(r, &a, &b));
  EXPECT_EQ(a, 7000u);
  EXPECT_EQ(b, 7001u);
  unsigned long s = 0;
  ASSERT_TRUE(ReadSession(r, &s));
  EXPECT_EQ(s, 1234567u);
  EXPECT_EQ(FirstLine(r), "SETUP rtsp://10.0.0.1:554/live/a RTSP/1.0");
  // IdentificationText returns everything from the ID header to the end of the text, including the
  // headers after it and the blank line.
  EXPECT_EQ(IdentificationText(r), "ID: phone 42\r\nx: y\r\n\r\n");
  EXPECT_EQ(IdentificationText(r, 8), "ID: pho");  // cut to the field, with room for its zero
  EXPECT_TRUE(IsLivePath(r));
  // Missing headers, a header without its CR.
  EXPECT_EQ(ReadCSeq("PLAY x RTSP/1.0\r\n\r\n"), -1);
  EXPECT_EQ(ReadCSeq("PLAY x RTSP/1.0\r\nCSeq: 3"), -1);
  // A negative CSeq comes back as written.
  EXPECT_EQ(ReadCSeq("PLAY x\r\nCSeq: -2\r\n\r\n"), -2);
  EXPECT_EQ(ReadCSeq("PLAY x\r\nCSeq: 99999999999\r\n\r\n"), 0x7FFFFFFF);  // saturates
  EXPECT_FALSE(ReadSession("PLAY x\r\n\r\n", &s));
  EXPECT_FALSE(ReadClientPorts("SETUP x\r\n\r\n", &a, &b));
  EXPECT_EQ(IdentificationText("DESCRIBE x\r\n\r\n"), "");
  // A header counts only when it ends in CR LF.
  EXPECT_EQ(HeaderLine("x\r\nCSeq: 1", "CSeq:"), "");
  // With no line end, FirstLine is capped at 512 bytes.
  EXPECT_EQ(FirstLine(std::string(3000, 'a')).size(), 512u);
}

TEST(RtspRequest, LivePaths) {
  const struct { const char* url; bool live; } cases[] = {
      {"DESCRIBE rtsp://127.0.0.1:5540/live RTSP/1.0\r\n", true},
      {"DESCRIBE rtsp://127.0.0.1/Live/x RTSP/1.0\r\n", true},
      {"DESCRIBE rtsp://h/LIVE RTSP/1.0\r\n", true},
      {"DESCRIBE rtsp://h/archive RTSP/1.0\r\n", false},
      {"DESCRIBE rtsp://h/lIVE RTSP/1.0\r\n", false},
      {"DESCRIBE rtsp://h RTSP/1.0\r\n", false},
      {"DESCRIBE http://h/live RTSP/1.0\r\n", false},
  };
  for (auto& c : cases) EXPECT_EQ(IsLivePath(c.url), c.live) << c.url;
}

TEST(RtspRequest, Replies) {
  const std::string withCSeq = "OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n";
  EXPECT_EQ(ErrorReply(400, withCSeq), "RTSP/1.0 400 Bad Request\r\nCSeq: 2\r\n\r\n");
  // A 404 comes out as the same 400 Bad Request reply.
  EXPECT_EQ(ErrorReply(404, withCSeq), "RTSP/1.0 400 Bad Request\r\nCSeq: 2\r\n\r\n");
  EXPECT_EQ(ErrorReply(503, withCSeq), "RTSP/1.0 503 Service Unavailable\r\nCSeq: 2\r\n\r\n");
  // Without a CSeq the blank line still ends the reply (a client waited
  // for it after the status line alone).
  EXPECT_EQ(ErrorReply(400, "OPTIONS * RTSP/1.0\r\n\r\n"), "RTSP/1.0 400 Bad Request\r\n\r\n");
  // OptionsReply echoes the CSeq and lists the seven supported methods in a Public header.
  EXPECT_EQ(OptionsReply(withCSeq),
            "RTSP/1.0 200 OK\r\nCSeq: 2\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, "
            "GET_PARAMETER\r\n\r\n");
  const std::string setup =
      "SETUP rtsp://h/live RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP;unicast;client_port=7000-7001\r\n\r\n";
  SetupReplyInfo info;
  info.session = 4711;
  info.serverPort1 = info.serverPort2 = 5540;
  // SetupReplyText copies the request's Transport header and appends server_port from the two
  // server ports.
  EXPECT_EQ(SetupReplyText(setup, info),
            "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 4711\r\n"
            "Transport: RTP/AVP;unicast;client_port=7000-7001;server_port=5540-5540\r\n\r\n");
  info.serverPort1 = 6000;
  info.serverPort2 = 6001;
  info.maxPacketSize = 1024;
  info.rtcpInterval = 500;
  // SetupReplyNumbers takes CSeq and client ports as numbers, adds Version, Max_packet_size and
  // RTCP-Interval headers, and writes Transport with no space after its colon.
  EXPECT_EQ(SetupReplyNumbers(9, 7000, 7001, info),
            "RTSP/1.0 200 OK\r\nCSeq: 9\r\nSession: 4711\r\nVersion: 2.0\r\nMax_packet_size: 1024\r\n"
            "RTCP-Interval: 500\r\nTransport:RTP/AVP;unicast;client_port=7000-7001;server_port=6000-6001\r\n\r\n");
  EXPECT_EQ(RefusalReply(9), "RTSP/1.0 401 FAILED\r\nCSeq: 9\r\n\r\n");
  // The extra header text is placed as given between the CSeq line and the blank line.
  EXPECT_EQ(OkReply("PLAY x\r\nCSeq: 5\r\n\r\n", "Session:12\r\n"), "RTSP/1.0 200 OK\r\nCSeq: 5\r\nSession:12\r\n\r\n");
  // The notice reuses the request line's URL and version under the method END_OF_STREAM, with CSeq
  // 0 and the given session number.
  EXPECT_EQ(EndOfStreamNotice("SETUP rtsp://h/live RTSP/1.0", 12),
            "END_OF_STREAM rtsp://h/live RTSP/1.0\r\nCSeq: 0\r\nSession: 12\r\n\r\n");
}

}  // namespace
}  // namespace flumera
