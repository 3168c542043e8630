/*
 * Parses the lines of one SDP media section into media objects and estimates how much text each
 * would take to write back. Each per-codec entry point goes through parseMedia. parseMedia appends
 * a new object to the session, runs every line through the common handler for m=, b=AS:, rtpmap,
 * control, range, content version and dependencies, then runs them again through the codec's own
 * handler for its attributes and fmtp parameters. rtpmap is checked against the payload type as
 * read so far, so the m= line must come before it, while fmtp and framesize lines, read in the
 * second pass, see the final payload type. The first handler result other than kSdpOk ends the
 * walk and is returned.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sdp_lines.h"
#include "streaming/sdp.h"

namespace streaming {

using sdp::Line;

// Releases the five strings the common parser may have set.
SdpMediaDescription::~SdpMediaDescription() {
  for (RefString** t : {&mediaType, &transport, &encodingName, &control, &dependsOnText}) RefStringRelease(*t);
}
SdpImageMedia::~SdpImageMedia() { RefStringRelease(imageText); }
SdpEvrcMedia::~SdpEvrcMedia() { RefStringRelease(language); }
SdpAmrMedia::~SdpAmrMedia() { RefStringRelease(language); }
SdpConfigAudioMedia::~SdpConfigAudioMedia() { RefStringRelease(language); }

namespace {
// Counts a missing string as length 0.
uint32_t len(const RefString* r) { return r ? r->length : 0; }

// Prefix and line end of each line, and room for a 10-digit number in each.
constexpr uint32_t kLineAllowance = 24;
}  // namespace

// Upper-bound estimate: one kLineAllowance for each of the eight lines plus the variable text;
// range is passed as a copy.
uint32_t SdpMediaDescription::CommonTextLength() const {
  // m=, a=rtpmap:, a=control:, b=AS:, a=content_version:, a=depends_on:,
  // a=random_access_denied and a=range: lines.
  RangeValue r = range;
  return 8 * kLineAllowance + len(mediaType) + len(transport) + len(encodingName) + len(control) +
         len(dependsOnText) + GetRangeTextLength(r);
}
uint32_t SdpMediaDescription::GetTextLength() const { return CommonTextLength(); }
// Counts no common lines: a fixed 44 plus imageText's length, or 42 when it is missing or empty.
uint32_t SdpImageMedia::GetTextLength() const { return imageText && imageText->length ? imageText->length + 44 : 42; }
// Each config byte takes two hex digits, hence 2 * size.
uint32_t SdpMpeg4VideoMedia::GetTextLength() const {
  return CommonTextLength() + 4 * kLineAllowance + 2 * uint32_t(config.size()) + 64;
}
uint32_t SdpH263Media::GetTextLength() const { return CommonTextLength() + 2 * kLineAllowance + 64; }
uint32_t SdpEvrcMedia::GetTextLength() const { return CommonTextLength() + 2 * kLineAllowance + 64 + len(language); }
uint32_t SdpAmrMedia::GetTextLength() const { return CommonTextLength() + 3 * kLineAllowance + 160 + len(language); }
uint32_t SdpConfigAudioMedia::GetTextLength() const {
  return CommonTextLength() + 2 * kLineAllowance + 2 * uint32_t(config.size()) + 32 + len(language);
}

namespace {

// a=rtpmap:<pt> <name>/<clock>[/...]
int32_t parseRtpmap(const Line& line, SdpMediaDescription& m) {
  // Skips the 9 characters of 'a=rtpmap:'. In 'a=rtpmap:96 MP4V-ES/90000/2' the 96 must match the
  // m= line, 'MP4V-ES' goes to encodingName and 90000 to clockRate; anything after a second slash
  // is ignored.
  const char* p = line.start + 9;
  const char *t, *te;
  uint32_t pt;
  if (!sdp::NextToken(p, line.end, t, te) || !sdp::Decimal(t, te, pt)) return kSdpMediaSyntax;
  if (int32_t(pt) != m.payloadType) return kSdpPayloadMismatch;
  if (!sdp::NextToken(p, line.end, t, te)) return kSdpMediaSyntax;
  const char* slash = static_cast<const char*>(std::memchr(t, '/', size_t(te - t)));
  if (!slash || slash == t) return kSdpMediaSyntax;
  const char* c = slash + 1;
  const char* ce = static_cast<const char*>(std::memchr(c, '/', size_t(te - c)));
  if (!ce) ce = te;
  uint32_t clock;
  // A clock rate of 0 would later divide time stamps by zero.
  if (ce == c || !sdp::Decimal(c, ce, clock) || clock == 0 || clock > 0x7FFFFFFF) return kSdpMediaSyntax;
  // Both fields are set only after every check passed, so a failing line leaves them as they were.
  sdp::SetText(m.encodingName, t, slash);
  m.clockRate = int32_t(clock);
  return kSdpOk;
}

// Major and the first decimal of the minor: "2.15" is 2.1.
int32_t parseMediaContentVersion(const char* p, const char* end, uint16_t& out) {
  // Packs the major in the high byte, masked to 8 bits, and one minor digit in the low byte:
  // '2.15' gives 0x0201 and '258.3' gives 0x0203. Every character after the dot must be a digit,
  // and '2' or '2.' gives minor 0.
  p = SkipBlanks(p, end);
  const char* e = FindTokenEnd(p, end);
  if (e == p) return kSdpMediaSyntax;
  const char* dot = p;
  while (dot < e && *dot != '.') ++dot;
  uint32_t major, minor = 0;
  if (dot == p || !sdp::Decimal(p, dot, major)) return kSdpMediaSyntax;
  if (dot < e) {
    for (const char* d = dot + 1; d < e; ++d) {
      if (*d < '0' || *d > '9') return kSdpMediaSyntax;
    }
    if (dot + 1 < e) minor = uint32_t(dot[1] - '0');
  }
  out = uint16_t((major & 0xFF) << 8 | minor);
  return kSdpOk;
}

// Dispatches on the first character: b=AS:, m= and a= lines are read, while other b= lines and
// lines of any other letter pass. The a= prefixes are tested one after another, not as
// alternatives, but none of them overlaps another.
int32_t parseMediaLine(const Line& line, SdpMediaDescription& m) {
  const char c = line.start[0];
  if (c == 'b') {
    if (!sdp::StartsWith(line, "b=AS:")) return kSdpOk;
    const char *t, *te;
    const char* p = line.start + 5;
    uint32_t kbps;
    if (!sdp::NextToken(p, line.end, t, te) || !sdp::Decimal(t, te, kbps)) return kSdpMediaSyntax;
    // In 64 bits and capped: the value sizes buffers later.
    uint64_t bps = uint64_t(kbps) * 1000;
    // 3000000 kbps gives 3000000000 bps, which is capped to 0x7FFFFFFF.
    m.bandwidth = bps > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(bps);
    return kSdpOk;
  }
  // 'm=video 0 RTP/AVP 96' gives mediaType 'video', port 0, transport 'RTP/AVP' and payloadType
  // 96, and further formats are ignored. The strings are set before the numbers are checked, so a
  // bad port still changes them.
  if (c == 'm') {
    if (line.end - line.start < 2 || line.start[1] != '=') return kSdpMediaSyntax;
    const char* p = line.start + 2;
    const char* t[4];
    const char* e[4];
    for (int i = 0; i < 4; ++i) {
      if (!sdp::NextToken(p, line.end, t[i], e[i])) return kSdpMediaSyntax;
    }
    sdp::SetText(m.mediaType, t[0], e[0]);
    sdp::SetText(m.transport, t[2], e[2]);
    if (!sdp::DecimalInt(t[1], e[1], m.port) || !sdp::DecimalInt(t[3], e[3], m.payloadType))
      return kSdpMediaSyntax;
    return kSdpOk;
  }
  if (c != 'a') return kSdpOk;
  if (line.end - line.start < 2 || line.start[1] != '=') return kSdpMediaSyntax;
  const char* v;
  if (sdp::StartsWith(line, "a=rtpmap:")) {
    if (int32_t r = parseRtpmap(line, m); r != kSdpOk) return r;
  }
  if (sdp::StartsWith(line, "a=control:")) {
    if (!sdp::Rest(line, 10, v)) return kSdpMediaSyntax;
    sdp::SetText(m.control, v, line.end);
  }
  // Nothing from ParseRange is checked here, so a malformed range does not fail the section.
  if (sdp::StartsWith(line, "a=range:")) ParseRange(line.start + 8, uint32_t(line.end - line.start - 8), m.range);
  if (sdp::StartsWith(line, "a=content_version:")) {
    if (int32_t r = parseMediaContentVersion(line.start + 18, line.end, m.contentVersion); r != kSdpOk) return r;
  }
  // The whole value is kept as text. dependsOnTrack takes only the first digit after the first
  // '=', so '=12' gives 1 and a non-digit leaves it unchanged.
  if (sdp::StartsWith(line, "a=depends_on:")) {
    const char* rest = line.start + 13;
    sdp::SetText(m.dependsOnText, rest, line.end);
    if (const char* eq = static_cast<const char*>(std::memchr(rest, '=', size_t(line.end - rest)))) {
      const char* d = SkipBlanks(eq + 1, line.end);
      if (d < line.end && *d >= '0' && *d <= '9') m.dependsOnTrack = *d - '0';
    }
  }
  if (sdp::StartsWith(line, "a=random_access_denied")) m.randomAccessDenied = true;
  return kSdpOk;
}

// Walks every line of a section with a class's own handler after the common
// one; the handler sees only a= lines.
template <typename Handler>
int32_t walkSection(const char* text, uint32_t length, Handler&& handler) {
  // Hands the handler every line NextLine yields, whatever its type, and returns the first result
  // other than kSdpOk; an empty section gives kSdpOk.
  const char* p = text;
  const char* end = text + length;
  Line line;
  while (sdp::NextLine(p, end, line)) {
    if (int32_t r = handler(line); r != kSdpOk) return r;
  }
  return kSdpOk;
}

// One fmtp parameter: its name (prefix-tested by the class) and the text
// behind its '=' up to the ';'.
struct FmtpParam {
  // Span from the parameter's first non-blank character to its ';' or the line end, not
  // zero-terminated.
  const char* start;
  const char* end;
  // A prefix test, so Is("crc") also matches 'crc=1'.
  bool Is(const char* name) const {
    size_t n = std::strlen(name);
    return size_t(end - start) >= n && std::memcmp(start, name, n) == 0;
  }
  // Reads the decimal behind the '='; leaves the field unchanged otherwise.
  void Number(int32_t& field) const {
    const char* eq = static_cast<const char*>(std::memchr(start, '=', size_t(end - start)));
    if (!eq) return;
    // 'ptime=20 ' gives 20 once the trailing blank is cut; 'ptime=x' leaves the field as it was.
    const char* v = SkipBlanks(eq + 1, end);
    const char* e = end;
    while (e > v && IsWhiteSpace(e[-1])) --e;
    int32_t n;
    if (e > v && sdp::DecimalInt(v, e, n)) field = n;
  }
  // Without an '=' the value is empty, v and e both at end; trailing white space is cut, leading
  // kept.
  void Value(const char*& v, const char*& e) const {
    const char* eq = static_cast<const char*>(std::memchr(start, '=', size_t(end - start)));
    v = eq ? eq + 1 : end;
    e = end;
    while (e > v && IsWhiteSpace(e[-1])) --e;
  }
};

// Skips 'a=fmtp:' (7 characters), checks the payload type, then hands each ';'-separated parameter
// to handler in order: 'a=fmtp:96 profile-level-id=1;config=0A1F' yields 'profile-level-id=1' and
// 'config=0A1F'. A line with no parameters gives kSdpOk.
template <typename ParamHandler>
int32_t parseFmtp(const Line& line, const SdpMediaDescription& m, ParamHandler&& handler) {
  const char* p = line.start + 7;
  const char *t, *te;
  uint32_t pt;
  if (!sdp::NextToken(p, line.end, t, te) || !sdp::Decimal(t, te, pt)) return kSdpMediaSyntax;
  if (int32_t(pt) != m.payloadType) return kSdpPayloadMismatch;
  p = SkipBlanks(p, line.end);
  bool first = true;
  while (p < line.end) {
    if (!first) {
      ++p;  // the ';'
      if (SkipBlanks(p, line.end) == line.end) return kSdpMediaSyntax;  // ';' and nothing behind
    }
    first = false;
    const char* s = SkipBlanks(p, line.end);
    // Blanks before the ';' stay inside the parameter; Number and Value trim them.
    const char* e = static_cast<const char*>(std::memchr(s, ';', size_t(line.end - s)));
    if (!e) e = line.end;
    if (int32_t r = handler(FmtpParam{s, e}); r != kSdpOk) return r;
    p = e;
  }
  return kSdpOk;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes an even count of hex digits of either case: '0A1f' gives bytes 0x0A and 0x1F, and an empty
// value gives an empty config. config is replaced only after the whole value decoded, so a bad
// value keeps the earlier bytes.
int32_t parseConfig(const FmtpParam& param, std::vector<uint8_t>& config) {
  const char *v, *e;
  param.Value(v, e);
  if ((e - v) % 2) return kSdpMediaSyntax;
  std::vector<uint8_t> bytes;
  bytes.reserve(size_t(e - v) / 2);
  for (const char* h = v; h < e; h += 2) {
    int hi = hexDigit(h[0]), lo = hexDigit(h[1]);
    if (hi < 0 || lo < 0) return kSdpMediaSyntax;
    bytes.push_back(uint8_t(hi << 4 | lo));
  }
  config.swap(bytes);
  return kSdpOk;
}

// width "-" height, split at the last '-'.
int32_t parseFrameSizeText(const char* v, const char* e, int32_t& width, int32_t& height) {
  // Splitting at the last '-' turns '176-144' into width 176 and height 144. An empty value or one
  // with no '-' gives kSdpBadFrameSize, and the outputs change only when both numbers parse.
  const char* dash = nullptr;
  for (const char* q = v; q < e; ++q) {
    if (*q == '-') dash = q;
  }
  if (v == e || !dash) return kSdpBadFrameSize;
  int32_t w, h;
  if (!sdp::DecimalInt(v, dash, w) || !sdp::DecimalInt(dash + 1, e, h)) return kSdpMediaSyntax;
  width = w;
  height = h;
  return kSdpOk;
}

int32_t parseFrameSize(const FmtpParam& param, int32_t& width, int32_t& height) {
  const char *v, *e;
  param.Value(v, e);
  return parseFrameSizeText(v, e, width, height);
}

// "a=framesize:<pt> <width>-<height>", the attribute ffmpeg and 3GPP
// servers write in place of the fmtp parameter.
int32_t parseFrameSizeAttribute(const Line& line, const SdpMediaDescription& m, int32_t& width, int32_t& height) {
  // Skips 'a=framesize:' (12 characters); a line ending after the payload type gives
  // kSdpBadFrameSize.
  const char* p = line.start + 12;
  const char *t, *te;
  uint32_t pt;
  if (!sdp::NextToken(p, line.end, t, te) || !sdp::Decimal(t, te, pt)) return kSdpMediaSyntax;
  if (int32_t(pt) != m.payloadType) return kSdpPayloadMismatch;
  if (!sdp::NextToken(p, line.end, t, te)) return kSdpBadFrameSize;
  return parseFrameSizeText(t, te, width, height);
}

// Skips 'a=lang:' (7 characters) and keeps the rest of the line as the language.
int32_t parseLanguage(const Line& line, RefString*& language) {
  const char* v;
  if (!sdp::Rest(line, 7, v)) return kSdpMediaSyntax;
  sdp::SetText(language, v, line.end);
  return kSdpOk;
}

// Allocates the object, appends it (it stays even when its parse fails),
// runs the common lines and then the class's own.
template <typename Media, typename Own>
int32_t parseMedia(const char* text, uint32_t length, SdpSessionDescription& session, Own&& own) {
  // A full session or failed allocation gives kSdpNoRoom before anything is appended. Because the
  // common pass finishes first, the codec handler sees payloadType and the other common fields
  // already set.
  if (session.mediaCount >= int32_t(kMaxSdpMedia)) return kSdpNoRoom;
  auto* m = new (std::nothrow) Media;
  if (!m) return kSdpNoRoom;
  session.media[session.mediaCount++] = m;
  if (int32_t r = ParseSdpMediaLine(text, *m, length); r != kSdpOk) return r;
  return walkSection(text, length, [&](const Line& line) { return own(line, *m); });
}

}  // namespace

// Runs only the common handler; parseMedia calls it before each codec's own pass.
int32_t ParseSdpMediaLine(const char* text, SdpMediaDescription& media, uint32_t length) {
  return walkSection(text, length, [&](const Line& line) { return parseMediaLine(line, media); });
}

int32_t SdpMpeg4VideoMediaParse(const char* text, uint32_t length, SdpSessionDescription& session) {
  return parseMedia<SdpMpeg4VideoMedia>(text, length, session, [](const Line& line, SdpMpeg4VideoMedia& m) {
    const char* v;
    if (sdp::StartsWith(line, "a=framerate:")) {
      if (!sdp::Rest(line, 12, v)) return int32_t(kSdpMediaSyntax);
      // strtod needs a terminated string and the line is not one, so up to 31 characters are
      // copied into a zeroed buffer. Text after the number is accepted: '29.97 fps' gives 29.97.
      char tmp[32] = {};
      std::memcpy(tmp, v, std::min<size_t>(sizeof tmp - 1, size_t(line.end - v)));
      char* stop;
      double rate = std::strtod(tmp, &stop);
      if (stop == tmp) return int32_t(kSdpMediaSyntax);
      m.frameRate = rate;
      return int32_t(kSdpOk);
    }
    if (sdp::StartsWith(line, "a=framesize:")) return parseFrameSizeAttribute(line, m, m.frameWidth, m.frameHeight);
    if (sdp::StartsWith(line, "a=I_frame_interval:")) {
      const char *t, *te;
      const char* p = line.start + 19;
      int32_t n;
      if (!sdp::NextToken(p, line.end, t, te) || !sdp::DecimalInt(t, te, n)) return int32_t(kSdpMediaSyntax);
      m.iFrameInterval = n;
      return int32_t(kSdpOk);
    }
    if (!sdp::StartsWith(line, "a=fmtp:")) return int32_t(kSdpOk);
    return parseFmtp(line, m, [&](const FmtpParam& param) {
      // config and framesize return their results; a non-decimal value for the Number parameters
      // leaves the field unchanged and is no error.
      if (param.Is("config=")) return parseConfig(param, m.config);
      if (param.Is("profile-level-id=")) param.Number(m.profileLevelId);
      if (param.Is("framesize=")) return parseFrameSize(param, m.frameWidth, m.frameHeight);
      if (param.Is("decode_buf=")) param.Number(m.decodeBuffer);
      return int32_t(kSdpOk);
    });
  });
}

int32_t SdpH263MediaParse(const char* text, uint32_t length, SdpSessionDescription& session) {
  return parseMedia<SdpH263Media>(text, length, session, [](const Line& line, SdpH263Media& m) {
    if (sdp::StartsWith(line, "a=framesize:")) return parseFrameSizeAttribute(line, m, m.frameWidth, m.frameHeight);
    if (!sdp::StartsWith(line, "a=fmtp:")) return int32_t(kSdpOk);
    return parseFmtp(line, m, [&](const FmtpParam& param) {
      if (param.Is("codec_profile=")) param.Number(m.codecProfile);
      if (param.Is("codec_level=")) param.Number(m.codecLevel);
      if (param.Is("framesize=")) return parseFrameSize(param, m.frameWidth, m.frameHeight);
      if (param.Is("decode_buf=")) param.Number(m.decodeBuffer);
      return int32_t(kSdpOk);
    });
  });
}

int32_t SdpEvrcMediaParse(const char* text, uint32_t length, SdpSessionDescription& session) {
  return parseMedia<SdpEvrcMedia>(text, length, session, [](const Line& line, SdpEvrcMedia& m) {
    if (sdp::StartsWith(line, "a=lang:")) return parseLanguage(line, m.language);
    if (!sdp::StartsWith(line, "a=fmtp:")) return int32_t(kSdpOk);
    return parseFmtp(line, m, [&](const FmtpParam& param) {
      if (param.Is("maxframes=")) param.Number(m.maxFrames);
      if (param.Is("maxbundles=")) param.Number(m.maxBundles);
      if (param.Is("ptime=")) param.Number(m.ptime);
      if (param.Is("decode_buf=")) param.Number(m.decodeBuffer);
      return int32_t(kSdpOk);
    });
  });
}

int32_t SdpAmrMediaParse(const char* text, uint32_t length, SdpSessionDescription& session) {
  return parseMedia<SdpAmrMedia>(text, length, session, [](const Line& line, SdpAmrMedia& m) {
    if (sdp::StartsWith(line, "a=lang:")) return parseLanguage(line, m.language);
    // Any line beginning with this text sets allowRecord, whatever follows.
    if (sdp::StartsWith(line, "a=X-allowrecord")) {
      m.allowRecord = true;
      return int32_t(kSdpOk);
    }
    if (!sdp::StartsWith(line, "a=fmtp:")) return int32_t(kSdpOk);
    return parseFmtp(line, m, [&](const FmtpParam& param) {
      if (param.Is("maxptime=")) param.Number(m.maxPtime);
      if (param.Is("interleaving=")) param.Number(m.interleaving);
      if (param.Is("mode-change-period=")) param.Number(m.modeChangePeriod);
      if (param.Is("decode_buf=")) param.Number(m.decodeBuffer);
      // The name alone sets these, whatever value follows.
      if (param.Is("crc")) m.crc = true;
      if (param.Is("robust-sorting")) m.robustSorting = true;
      if (param.Is("octet-align")) m.octetAlign = true;
      // The payload form by the values: forms the depacketiser cannot read.
      int32_t value = -1;
      // 'octet-align=1' sets octetAlign only; 'octet-align=0' also sets formNotTaken, as does
      // 'crc=1'. A value that is not decimal keeps value at -1 and changes nothing.
      if (param.Is("octet-align=")) {
        param.Number(value);
        if (value == 0) m.formNotTaken = true;
      } else if (param.Is("crc=") || param.Is("robust-sorting=") || param.Is("interleaving=")) {
        param.Number(value);
        if (value > 0) m.formNotTaken = true;
      }
      if (param.Is("mode-change-neighbor")) m.modeChangeNeighbour = true;
      // 'mode-set=0,2,7' sets bits 0, 2 and 7, mask 0x85, and bits from earlier mode-set
      // parameters stay. Blanks around each number are allowed, but an empty item, as in '0,,2',
      // fails the line.
      if (param.Is("mode-set=")) {
        const char *v, *e;
        param.Value(v, e);
        while (v < e) {
          const char* c = static_cast<const char*>(std::memchr(v, ',', size_t(e - v)));
          if (!c) c = e;
          const char* a = SkipBlanks(v, c);
          const char* b = c;
          while (b > a && IsBlank(b[-1])) --b;
          uint32_t mode;
          if (b == a || !sdp::Decimal(a, b, mode)) return int32_t(kSdpMediaSyntax);
          // A mode listed twice is the same mode; modes above 7 have no bit.
          if (mode <= 7) m.modeSetMask |= 1u << mode;
          v = c < e ? c + 1 : e;
        }
      }
      return int32_t(kSdpOk);
    });
  });
}

int32_t SdpConfigAudioMediaParse(const char* text, uint32_t length, SdpSessionDescription& session) {
  return parseMedia<SdpConfigAudioMedia>(text, length, session, [](const Line& line, SdpConfigAudioMedia& m) {
    if (sdp::StartsWith(line, "a=lang:")) return parseLanguage(line, m.language);
    if (!sdp::StartsWith(line, "a=fmtp:")) return int32_t(kSdpOk);
    return parseFmtp(line, m, [&](const FmtpParam& param) {
      if (param.Is("config=")) return parseConfig(param, m.config);
      if (param.Is("decode_buf=")) param.Number(m.decodeBuffer);
      return int32_t(kSdpOk);
    });
  });
}

// Reads no text: it only appends an image object with a fixed encodingName, under the same room
// and allocation checks as parseMedia.
int32_t SdpImageMediaParse(const char*, uint32_t, SdpSessionDescription& session) {
  if (session.mediaCount >= int32_t(kMaxSdpMedia)) return kSdpNoRoom;
  auto* m = new (std::nothrow) SdpImageMedia;
  if (!m) return kSdpNoRoom;
  session.media[session.mediaCount++] = m;
  RefStringAssign(m->encodingName, "X-MP4V-IMAGE");
  return kSdpOk;
}

}  // namespace streaming
