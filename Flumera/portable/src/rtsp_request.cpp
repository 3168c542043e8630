/*
 * Collects RTSP request bytes in a fixed buffer, cuts them into requests at the blank line, reads
 * a few values from a request's text and builds reply texts. RequestReader is driven as Append
 * with each received chunk, Next to look for a whole request, and Consume once that request, or a
 * too-long, overdue or malformed one, has been handled. Consume drops exactly the bytes the last
 * Next reported. The free functions search one request's text by substring, matching names
 * case-sensitively anywhere in it.
 */
#include "flumera/rtsp_request.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace flumera {

// Takes only what fits in kMaxRequest and returns that count; the caller keeps the rest. since_
// marks when the waiting request began and lastAppend_ when bytes last came.
size_t RequestReader::Append(const char* data, size_t n, uint32_t nowMs) {
  const size_t take = n < kMaxRequest - used_ ? n : kMaxRequest - used_;
  if (used_ == 0) since_ = nowMs;
  lastAppend_ = nowMs;
  std::memcpy(buffer_ + used_, data, take);
  used_ += take;
  return take;
}

// The untimed form never reports kOverdue.
RequestReader::Result RequestReader::Next(std::string_view* request) { return Find(request, false, 0); }

RequestReader::Result RequestReader::Next(std::string_view* request, uint32_t nowMs) {
  return Find(request, true, nowMs);
}

// The returned view points into buffer_ and holds only until the next Append, Next or Consume
// moves the bytes.
RequestReader::Result RequestReader::Find(std::string_view* request, bool timed, uint32_t nowMs) {
  // Line ends left over between requests are no request.
  size_t skip = 0;
  while (skip < used_ && (buffer_[skip] == '\r' || buffer_[skip] == '\n')) ++skip;
  if (skip > 0) {
    std::memmove(buffer_, buffer_ + skip, used_ - skip);
    used_ -= skip;
  }
  // The blank line: a line feed followed by another, with or without a CR.
  size_t end = 0;
  // "A\r\n\r\n" finds its first line feed at 2, followed by CR and LF, so end is 5; "A\n\n" gives
  // 3.
  for (size_t i = 0; i < used_ && end == 0; ++i) {
    if (buffer_[i] != '\n') continue;
    if (i + 1 < used_ && buffer_[i + 1] == '\n')
      end = i + 2;
    else if (i + 2 < used_ && buffer_[i + 1] == '\r' && buffer_[i + 2] == '\n')
      end = i + 3;
  }
  // requestLength_ covers everything held, so Consume after kTooLong or kOverdue empties the
  // buffer.
  if (end == 0) {
    requestLength_ = used_;
    if (used_ >= kMaxRequest) return kTooLong;
    // Unsigned subtraction keeps the wait right across a wrap of the ms counter.
    if (timed && used_ > 0 && nowMs - since_ >= kMaxWaitMs) {
      *request = std::string_view(buffer_, used_);
      return kOverdue;
    }
    return kNeedMore;
  }
  requestLength_ = end;
  *request = std::string_view(buffer_, end);
  // A line feed without its CR makes the request malformed. It is still returned, and Consume
  // still removes it.
  for (size_t i = 0; i < end; ++i)
    if (buffer_[i] == '\n' && (i == 0 || buffer_[i - 1] != '\r')) return kMalformed;
  return kComplete;
}

void RequestReader::Consume() {
  if (requestLength_ >= used_) {
    used_ = 0;
  } else {
    std::memmove(buffer_, buffer_ + requestLength_, used_ - requestLength_);
    used_ -= requestLength_;
    // What is left came with the last bytes.
    since_ = lastAppend_;
  }
  requestLength_ = 0;
}

namespace {
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
}  // namespace

bool Contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

// Matches each method with its trailing space, case-sensitively, at the very start; "options " or
// a method with no space gives kOther.
RtspMethod MethodOf(std::string_view r) {
  if (StartsWith(r, "OPTIONS ")) return RtspMethod::kOptions;
  if (StartsWith(r, "DESCRIBE ")) return RtspMethod::kDescribe;
  if (StartsWith(r, "SETUP ")) return RtspMethod::kSetup;
  if (StartsWith(r, "PLAY ")) return RtspMethod::kPlay;
  if (StartsWith(r, "PAUSE ")) return RtspMethod::kPause;
  if (StartsWith(r, "TEARDOWN ")) return RtspMethod::kTeardown;
  if (StartsWith(r, "GET_PARAMETER ")) return RtspMethod::kGetParameter;
  return RtspMethod::kOther;
}

// Finds the name anywhere in the text, not only at a line start. The value runs from just after
// the name to the next CR, leading blanks included; with no CR after it there is no value.
bool HeaderValue(std::string_view r, std::string_view name, std::string_view* value) {
  const size_t at = r.find(name);
  if (at == std::string_view::npos) return false;
  const size_t from = at + name.size();
  const size_t cr = r.find('\r', from);
  if (cr == std::string_view::npos) return false;
  *value = r.substr(from, cr - from);
  return true;
}

namespace {
// atoi/atol over a bounded text: leading blanks, a sign, digits; saturates.
long LeadingNumber(std::string_view v) {
  size_t i = 0;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  long long n = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    n = n * 10 + (v[i] - '0');
    // Clamping inside the loop stops long digit strings from overflowing: "99999999999" gives
    // 2147483647, and a lone "-" gives 0.
    if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
  }
  return long(negative ? -n : n);
}
}  // namespace

// -1 only when there is no CSeq header; a header without digits reads 0.
long ReadCSeq(std::string_view r) {
  std::string_view v;
  if (!HeaderValue(r, "CSeq:", &v)) return -1;
  return LeadingNumber(v);
}

// Returns the whole line, name included, cut to limit characters, or empty text when the name is
// absent.
std::string HeaderLine(std::string_view r, std::string_view name, size_t limit) {
  const size_t at = r.find(name);
  if (at == std::string_view::npos) return {};
  // A bare line feed ends the line too: nothing of the next line is echoed.
  const size_t cr = r.find_first_of("\r\n", at);
  if (cr == std::string_view::npos) return {};
  return std::string(r.substr(at, std::min(cr - at, limit)));
}

// The value runs from "client_port=" to the next CR or semicolon. "5000-5001" gives 5000 and 5001,
// and "5000" alone gives 5001 as the second. Each number keeps its low 16 bits, so 70000 becomes
// 4464.
bool ReadClientPorts(std::string_view r, unsigned* first, unsigned* second) {
  const size_t at = r.find("client_port=");
  if (at == std::string_view::npos) return false;
  std::string_view rest = r.substr(at + 12);
  const size_t end = rest.find_first_of("\r;");
  rest = rest.substr(0, end);
  const size_t dash = rest.find('-');
  *first = unsigned(LeadingNumber(rest.substr(0, dash)) & 0xFFFF);
  *second = dash == std::string_view::npos ? *first + 1 : unsigned(LeadingNumber(rest.substr(dash + 1)) & 0xFFFF);
  return true;
}

// A header without digits gives session 0.
bool ReadSession(std::string_view r, unsigned long* session) {
  std::string_view v;
  if (!HeaderValue(r, "Session:", &v)) return false;
  *session = static_cast<unsigned long>(LeadingNumber(v));
  return true;
}

// Without a CR the whole text is the first line.
std::string FirstLine(std::string_view r, size_t limit) {
  const size_t cr = r.find('\r');
  return std::string(r.substr(0, std::min(cr == std::string_view::npos ? r.size() : cr, limit)));
}

// Returns from "ID:" through the last line feed of the text, at most limit - 1 characters. The
// result is empty if either is missing, if that line feed comes first, or if limit is 0.
std::string IdentificationText(std::string_view r, size_t limit) {
  const size_t at = r.find("ID:");
  const size_t lf = r.rfind('\n');
  if (at == std::string_view::npos || lf == std::string_view::npos || lf < at || limit == 0) return {};
  return std::string(r.substr(at, std::min(lf + 1 - at, limit - 1)));
}

bool IsLivePath(std::string_view r) {
  const size_t scheme = r.find("rtsp://");
  if (scheme == std::string_view::npos) return false;
  const size_t slash = r.find('/', scheme + 7);
  if (slash == std::string_view::npos) return false;
  const std::string_view path = r.substr(slash + 1);
  return StartsWith(path, "live") || StartsWith(path, "Live") || StartsWith(path, "LIVE");
}

// Codes other than 503 and 403 give 400, and a 403 uses reason when one is given. The request's
// CSeq line is echoed when found.
std::string ErrorReply(int code, std::string_view r, std::string_view reason) {
  std::string out = code == 503   ? "RTSP/1.0 503 Service Unavailable\r\n"
                    : code == 403 ? "RTSP/1.0 403 " + std::string(reason.empty() ? "Forbidden" : reason) + "\r\n"
                                  : "RTSP/1.0 400 Bad Request\r\n";
  const std::string cseq = HeaderLine(r, "CSeq:");
  if (!cseq.empty()) out += cseq + "\r\n";
  // The blank line ends the reply with or without a CSeq: a client reads
  // headers until it comes.
  return out + "\r\n";
}

std::string OptionsReply(std::string_view r) {
  return OkReply(r, "Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER\r\n");
}

// rest must be complete header lines, each ending in CRLF; the last CRLF is the blank line that
// ends the reply.
std::string OkReply(std::string_view r, std::string_view rest) {
  std::string out = "RTSP/1.0 200 OK\r\n";
  out += HeaderLine(r, "CSeq:");
  out += "\r\n";
  out += rest;
  out += "\r\n";
  return out;
}

namespace {
std::string PacketLines(const SetupReplyInfo& info) {
  // With maxPacketSize 0 these lines are left out of the SETUP reply.
  if (info.maxPacketSize == 0) return {};
  char b[128];
  std::snprintf(b, sizeof b, "Version: 2.0\r\nMax_packet_size: %u\r\nRTCP-Interval: %lu\r\n", info.maxPacketSize,
                info.rtcpInterval);
  return b;
}
}  // namespace

// Echoes the client's Transport line as it came, cut at its CR by HeaderLine, and appends
// server_port to it.
std::string SetupReplyText(std::string_view r, const SetupReplyInfo& info) {
  char b[160];
  std::string out = "RTSP/1.0 200 OK\r\n";
  out += HeaderLine(r, "CSeq:") + "\r\n";
  std::snprintf(b, sizeof b, "Session: %lu\r\n", info.session);
  out += b;
  out += PacketLines(info);
  out += HeaderLine(r, "Transport:");
  std::snprintf(b, sizeof b, ";server_port=%u-%u\r\n\r\n", info.serverPort1, info.serverPort2);
  return out + b;
}

// Needs no request text: the CSeq and the transport line are written from the given numbers and
// ports.
std::string SetupReplyNumbers(long cseq, unsigned clientPort1, unsigned clientPort2, const SetupReplyInfo& info) {
  char b[256];
  std::snprintf(b, sizeof b, "RTSP/1.0 200 OK\r\nCSeq: %ld\r\nSession: %lu\r\n", cseq, info.session);
  std::string out = b;
  out += PacketLines(info);
  std::snprintf(b, sizeof b, "Transport:RTP/AVP;unicast;client_port=%u-%u;server_port=%u-%u\r\n\r\n", clientPort1,
                clientPort2, info.serverPort1, info.serverPort2);
  return out + b;
}

std::string RefusalReply(long cseq) {
  char b[64];
  std::snprintf(b, sizeof b, "RTSP/1.0 401 FAILED\r\nCSeq: %ld\r\n\r\n", cseq);
  return b;
}

std::string EndOfStreamNotice(std::string_view setupLine, unsigned long session) {
  const size_t blank = setupLine.find(' ');
  std::string out = "END_OF_STREAM";
  if (blank != std::string_view::npos) out += setupLine.substr(blank);
  // The line ends before the headers, so a reader can take it as a request.
  char b[64];
  std::snprintf(b, sizeof b, "\r\nCSeq: 0\r\nSession: %lu\r\n\r\n", session);
  return out + b;
}

}  // namespace flumera
