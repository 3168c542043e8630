/*
 * Parses SDP text into an SdpSessionDescription and copies the result into a fixed download block.
 * ParseSdp walks the text by section. The single v= section goes line by line through
 * ParseSdpSessionLine. Each m= section is checked by ParseSdpMediaHeader and its rtpmap line, then
 * handed whole to a media parser chosen from a codec table that BuildSdpCodecTable creates once on
 * the SdpParser. A codec matches when the rtpmap name is a leading part of its table name, and the
 * first such entry wins. ParseSdpIntoClipInfo cuts the parsed texts into 256-byte fields, and
 * WriteDownloadClipInfo lays that block out as little-endian bytes at fixed offsets.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sdp_lines.h"
#include "streaming/sdp.h"

namespace streaming {

using sdp::Line;

// Releases each listed text field the line parsers may set, then deletes the first mediaCount
// entries of media, which the description owns.
SdpSessionDescription::~SdpSessionDescription() {
  for (RefString** t : {&originUserName, &originNetworkType, &originAddressType, &originAddress,
                        &sessionName, &sessionInformation, &connectionNetworkType,
                        &connectionAddressType, &connectionAddress, &versionText, &author, &copyright,
                        &rating, &wmfVersion, &sessionControl, &creationDate, &originSessionIdText,
                        &originSessionVersionText})
    RefStringRelease(*t);
  for (int32_t i = 0; i < mediaCount; ++i) delete media[i];
}

// Frees only the name copies made by AddSdpCodec; the parser entries are plain function pointers.
SdpCodecTable::~SdpCodecTable() {
  for (uint32_t i = 0; i < count; ++i) std::free(names[i]);
}

// Holds at most eight codecs; a full table or a failed allocation returns false and leaves count
// and the stored entries as they were. The name is copied with a terminator so lookups can use
// strlen, and count moves only after both arrays are written.
bool AddSdpCodec(SdpCodecTable& table, const char* name, uint32_t nameLength, SdpMediaParser parser) {
  if (table.count >= 8) return false;
  char* copy = static_cast<char*>(std::malloc(size_t(nameLength) + 1));
  if (!copy) return false;
  std::memcpy(copy, name, nameLength);
  copy[nameLength] = 0;
  table.names[table.count] = copy;
  table.parsers[table.count] = parser;
  ++table.count;
  return true;
}

namespace {

// Eight entries, exactly the table's capacity. Order decides ties under prefix matching: an rtpmap
// name "A" matches "AAC" before "AMR", while the two H263 names both lead to SdpH263MediaParse.
const struct {
  const char* name;
  SdpMediaParser parser;
} kCodecs[] = {{"AAC", SdpConfigAudioMediaParse},    {"AMR", SdpAmrMediaParse},
               {"EVRC", SdpEvrcMediaParse},          {"H263-1998", SdpH263MediaParse},
               {"H263-2000", SdpH263MediaParse},     {"MP4V-ES", SdpMpeg4VideoMediaParse},
               {"KRMP4V-ES", SdpMpeg4VideoMediaParse}, {"X-MP4V-IMAGE", SdpImageMediaParse}};

// As ParseSdp matches a name against the table.
bool InCodecTable(const char* name, uint32_t nameLength) {
  // With nameLength zero every entry matches, so a caller that wants a real answer passes a
  // nonempty name.
  for (const auto& c : kCodecs)
    if (std::strlen(c.name) >= nameLength && std::memcmp(c.name, name, nameLength) == 0) return true;
  return false;
}

}  // namespace

// Builds the table once: an existing table makes this return false. If any add fails, the partial
// table is deleted, which frees the names already copied, and the parser keeps no table.
bool BuildSdpCodecTable(SdpParser& parser) {
  if (parser.codecTable) return false;
  auto* table = new (std::nothrow) SdpCodecTable;
  if (!table) return false;
  for (const auto& c : kCodecs) {
    if (!AddSdpCodec(*table, c.name, uint32_t(std::strlen(c.name)), c.parser)) {
      delete table;
      return false;
    }
  }
  parser.codecTable = table;
  parser.tableMade = true;
  return true;
}

// Accepts "m=<media> <port> <transport> <format>" with exactly one format. For application media
// it returns true after setting parser.applicationMedia, without touching payloadType; for audio
// or video it stores the format as the payload type.
bool ParseSdpMediaHeader(SdpParser& parser, const char* line, const char* lineEnd, int32_t& payloadType) {
  if (lineEnd - line < 2 || line[0] != 'm' || line[1] != '=') return false;
  const char* p = line + 2;
  const char *t, *te;
  if (!sdp::NextToken(p, lineEnd, t, te)) return false;
  auto n = size_t(te - t);
  bool application = false;
  // The media token only has to be a leading part of the word: "app" counts as application and
  // "vid" as video, while "videos" (six letters) fails both tests.
  if (n <= 11 && std::memcmp(t, "application", n) == 0) {
    application = true;
  } else if (!(n <= 5 && (std::memcmp(t, "audio", n) == 0 || std::memcmp(t, "video", n) == 0))) {
    return false;
  }
  const char *port, *portEnd, *transport, *transportEnd, *format, *formatEnd;
  // Port and transport must be present but are not examined.
  if (!sdp::NextToken(p, lineEnd, port, portEnd) || !sdp::NextToken(p, lineEnd, transport, transportEnd) ||
      !sdp::NextToken(p, lineEnd, format, formatEnd))
    return false;
  // One payload format per m= line: more make the media unacceptable.
  if (SkipBlanks(formatEnd, lineEnd) != lineEnd) return false;
  if (application) {
    parser.applicationMedia = true;
    return true;
  }
  uint32_t pt;
  // RTP payload types are seven bits, so anything above 127 rejects the media.
  if (!sdp::Decimal(format, formatEnd, pt) || pt > 127) return false;
  payloadType = int32_t(pt);
  return true;
}

namespace {

bool isSectionStart(const Line& l) { return sdp::StartsWith(l, "v=") || sdp::StartsWith(l, "m="); }

// Advances p over the lines that follow up to the next v= or m= line;
// returns the end of the last line taken.
const char* sectionEnd(const char*& p, const char* end, const char* lastLineEnd) {
  Line l;
  const char* q = p;
  // The scan advances a copy q and commits p only for lines it takes, so p stays in front of the
  // next v= or m= line and the caller's NextLine reads that line again. With no following line,
  // the header's own end is returned.
  while (sdp::NextLine(q, end, l) && !isSectionStart(l)) {
    lastLineEnd = l.end;
    p = q;
  }
  return lastLineEnd;
}

// An o= line needs six tokens: user name, session id, session version, network type, address type
// and address. Further tokens are ignored, and fewer fail the session before any field is set.
int32_t parseOrigin(const Line& line, SdpSessionDescription& s) {
  const char* p = line.start + 2;
  const char* t[6];
  const char* e[6];
  for (int i = 0; i < 6; ++i) {
    if (!sdp::NextToken(p, line.end, t[i], e[i])) return kSdpSessionSyntax;
  }
  sdp::SetText(s.originUserName, t[0], e[0]);
  // Ids of ten or more digits do not fit 32 bits; they are kept as text.
  struct {
    uint32_t& number;
    RefString*& text;
  } ids[] = {{s.originSessionId, s.originSessionIdText}, {s.originSessionVersion, s.originSessionVersionText}};
  for (int i = 0; i < 2; ++i) {
    const char* a = t[i + 1];
    const char* b = e[i + 1];
    // Worked: "1234567890" (ten digits) is checked digit by digit and stored only as text, leaving
    // the number as it was; "123456789" goes through Decimal into the number and leaves the text
    // untouched.
    if (b - a >= 10) {
      for (const char* c = a; c < b; ++c) {
        if (*c < '0' || *c > '9') return kSdpSessionSyntax;
      }
      sdp::SetText(ids[i].text, a, b);
    } else if (!sdp::Decimal(a, b, ids[i].number)) {
      return kSdpSessionSyntax;
    }
  }
  sdp::SetText(s.originNetworkType, t[3], e[3]);
  sdp::SetText(s.originAddressType, t[4], e[4]);
  sdp::SetText(s.originAddress, t[5], e[5]);
  return kSdpOk;
}

// Reads "major.minor", each 0 to 255, into one word with major in the high byte: "2.5" gives
// 0x0205 and "3" alone gives 0x0300. Blanks before the dot are dropped, so " 2 .5" is accepted,
// while ".5" has no major and fails.
int32_t parseContentVersion(const char* p, const char* end, uint16_t& out) {
  p = SkipBlanks(p, end);
  if (p >= end) return kSdpSessionSyntax;
  const char* dot = p;
  while (dot < end && *dot != '.') ++dot;
  const char* majorEnd = dot;
  while (majorEnd > p && IsBlank(majorEnd[-1])) --majorEnd;
  uint32_t major, minor = 0;
  if (majorEnd == p || !sdp::Decimal(p, majorEnd, major) || major > 255) return kSdpSessionSyntax;
  if (dot < end) {
    const char *t, *te;
    const char* q = dot + 1;
    // Only the first token after the dot is read; anything behind it is ignored.
    if (!sdp::NextToken(q, end, t, te) || !sdp::Decimal(t, te, minor) || minor > 255) return kSdpSessionSyntax;
  }
  out = uint16_t(major << 8 | minor);
  return kSdpOk;
}

// Text attributes with an empty value leave their field unchanged and still succeed, and unknown
// a= lines succeed too. Only a malformed range or content version fails the session.
int32_t parseSessionAttribute(const Line& line, SdpSessionDescription& s) {
  struct TextAttribute {
    const char* prefix;
    RefString* SdpSessionDescription::*field;
  };
  // Member pointers let one loop set whichever field a prefix names.
  static const TextAttribute kTexts[] = {{"a=author:", &SdpSessionDescription::author},
                                         {"a=version:", &SdpSessionDescription::versionText},
                                         {"a=copyright:", &SdpSessionDescription::copyright},
                                         {"a=rating:", &SdpSessionDescription::rating}};
  const char* v;
  for (const auto& a : kTexts) {
    if (sdp::StartsWith(line, a.prefix)) {
      if (sdp::Rest(line, std::strlen(a.prefix), v)) sdp::SetText(s.*a.field, v, line.end);
      return kSdpOk;
    }
  }
  if (sdp::StartsWith(line, "a=range:")) {
    const char* r = line.start + 8;
    return ParseRange(r, uint32_t(line.end - r), s.range) ? kSdpOk : kSdpSessionSyntax;
  }
  if (sdp::StartsWith(line, "a=X-wmfversion:")) {
    if (sdp::Rest(line, 15, v)) sdp::SetText(s.wmfVersion, v, line.end);
    return kSdpOk;
  }
  if (sdp::StartsWith(line, "a=X-allowrecord")) {
    s.allowRecord = true;
    return kSdpOk;
  }
  if (sdp::StartsWith(line, "a=random_access_denied")) {
    s.randomAccessDenied = true;
    return kSdpOk;
  }
  if (sdp::StartsWith(line, "a=control:")) {
    if (sdp::Rest(line, 10, v)) sdp::SetText(s.sessionControl, v, line.end);
    return kSdpOk;
  }
  if (sdp::StartsWith(line, "a=content_version:")) return parseContentVersion(line.start + 18, line.end, s.contentVersion);
  if (sdp::StartsWith(line, "a=creation_date:")) {
    if (sdp::Rest(line, 16, v)) sdp::SetText(s.creationDate, v, line.end);
    return kSdpOk;
  }
  // True stores 0 and false stores 1; any other value leaves videoOnlyValue as it was.
  if (sdp::StartsWith(line, "a=video_only_allowed:true")) {
    s.videoOnlyValue = 0;
  } else if (sdp::StartsWith(line, "a=video_only_allowed:false")) {
    s.videoOnlyValue = 1;
  }
  return kSdpOk;
}

int32_t parseSessionLine(const Line& line, SdpSessionDescription& s) {
  // strchr also finds the terminator of "vosicta", so a line whose first byte is 0 would pass
  // without the explicit check. Lines of any other type are skipped without error.
  char c = line.start[0];
  if (!std::strchr("vosicta", c) || c == 0) return kSdpOk;
  if (line.end - line.start < 2 || line.start[1] != '=') return kSdpSessionSyntax;
  const char* v;
  // An empty value, even for v=, leaves the description unchanged.
  if (!sdp::Rest(line, 2, v)) return kSdpOk;  // nothing behind the prefix
  const char* p = line.start + 2;
  const char *t, *te;
  switch (c) {
    case 'v': {
      uint32_t version;
      // The bound keeps the value representable in the signed version field.
      if (!sdp::Decimal(v, line.end, version) || version > 0x7FFFFFFF) return kSdpSessionSyntax;
      s.version = int32_t(version);
      return kSdpOk;
    }
    case 'o':
      return parseOrigin(line, s);
    case 's':
      sdp::SetText(s.sessionName, v, line.end);
      return kSdpOk;
    case 'i':
      sdp::SetText(s.sessionInformation, v, line.end);
      return kSdpOk;
    case 'c': {
      const char* tt[3];
      const char* ee[3];
      for (int i = 0; i < 3; ++i) {
        if (!sdp::NextToken(p, line.end, tt[i], ee[i])) return kSdpSessionSyntax;
      }
      sdp::SetText(s.connectionNetworkType, tt[0], ee[0]);
      sdp::SetText(s.connectionAddressType, tt[1], ee[1]);
      sdp::SetText(s.connectionAddress, tt[2], ee[2]);
      return kSdpOk;
    }
    case 't': {
      uint32_t start, stop;
      if (!sdp::NextToken(p, line.end, t, te) || !sdp::Decimal(t, te, start) ||
          !sdp::NextToken(p, line.end, t, te) || !sdp::Decimal(t, te, stop))
        return kSdpSessionSyntax;
      s.startTime = start;
      s.stopTime = stop;
      return kSdpOk;
    }
    // Only a= lines reach this branch, since every other accepted letter has its own case.
    default:
      return parseSessionAttribute(line, s);
  }
}

}  // namespace

// Stops at the first failing line and returns its code; fields set by earlier lines remain in
// session.
int32_t ParseSdpSessionLine(const char* text, uint32_t length, SdpSessionDescription& session) {
  const char* p = text;
  const char* end = text + length;
  Line line;
  while (sdp::NextLine(p, end, line)) {
    if (int32_t r = parseSessionLine(line, session); r != kSdpOk) return r;
  }
  return kSdpOk;
}

// Only the first line of the text and the line after each section are examined here, because v=
// and m= sections take everything up to the next v= or m=. A text over kMaxSdpText, or one whose
// first line is neither v= nor m=, returns kSdpNoRoom.
int32_t ParseSdp(SdpParser& parser, const char* text, uint32_t length, SdpSessionDescription& session) {
  if (length > kMaxSdpText) return kSdpNoRoom;
  const char* p = text;
  const char* end = text + length;
  bool sessionSeen = false, mediaSeen = false;
  Line line;
  while (sdp::NextLine(p, end, line)) {
    if (sdp::StartsWith(line, "v=")) {
      // A second v=, or a v= after any m=, is a structure error.
      if (mediaSeen || sessionSeen) return kSdpStructure;
      const char* partEnd = sectionEnd(p, end, line.end);
      if (int32_t r = ParseSdpSessionLine(line.start, uint32_t(partEnd - line.start), session); r != kSdpOk)
        return r;
      sessionSeen = true;
      continue;
    }
    if (!sdp::StartsWith(line, "m=")) return kSdpNoRoom;
    mediaSeen = true;
    int32_t payloadType = -1;
    // Cleared before each header so the flag reflects this m= line only.
    parser.applicationMedia = false;
    const bool acceptable = ParseSdpMediaHeader(parser, line.start, line.end, payloadType);
    const bool application = acceptable && parser.applicationMedia;
    // Walk the section, checking its rtpmap lines.
    int rtpmaps = 0;
    const char* name = nullptr;
    uint32_t nameLength = 0;
    const char* q = p;
    const char* lastEnd = line.end;
    Line l;
    while (sdp::NextLine(q, end, l) && !isSectionStart(l)) {
      lastEnd = l.end;
      p = q;
      // rtpmap lines are checked only for accepted audio or video media. More than one, one that
      // does not parse, or one whose payload type differs from the m= line's fails the whole
      // description with kSdpMediaSyntax.
      if (!acceptable || application || !sdp::StartsWith(l, "a=rtpmap:")) continue;
      uint32_t pt;
      if (++rtpmaps > 1 || !ParseRtpmapHead(l.start, l.end, pt, name, nameLength) ||
          int32_t(pt) != payloadType)
        return kSdpMediaSyntax;
    }
    // An m= section before the v= section is walked first, so its rtpmap errors take precedence,
    // and is then reported as a structure error.
    if (!sessionSeen) return kSdpStructure;
    // An unaccepted header, or audio or video without exactly one rtpmap, skips the section
    // without failing.
    if (!acceptable) continue;
    if (application) {
      name = "X-MP4V-IMAGE";
      nameLength = 12;
      parser.applicationMedia = false;
    } else if (rtpmaps != 1) {
      continue;
    }
    if (!parser.codecTable && !BuildSdpCodecTable(parser)) return kSdpNoRoom;
    const SdpCodecTable& table = *parser.codecTable;
    // The first table name that the rtpmap name leads gets the section from its m= line through
    // its last line; a name matching nothing leaves the media unparsed.
    for (uint32_t i = 0; i < table.count; ++i) {
      if (std::strlen(table.names[i]) < nameLength || std::memcmp(table.names[i], name, nameLength) != 0)
        continue;
      if (int32_t r = table.parsers[i](line.start, uint32_t(lastEnd - line.start), session); r != kSdpOk)
        return r;
      break;
    }
  }
  return kSdpOk;
}

// Returns the first rtpmap name within an m=audio section that no codec entry matches, cut to 64
// bytes, or an empty string. Only "m=audio " with its space opens an audio section, and lines
// before the first m= never count.
std::string SdpUntakenAudioFormat(const char* text, uint32_t length) {
  if (!text) return {};
  const char* p = text;
  const char* end = text + std::min<uint32_t>(length, kMaxSdpText);
  bool audio = false;
  Line line;
  while (sdp::NextLine(p, end, line)) {
    if (sdp::StartsWith(line, "m=")) {
      audio = sdp::StartsWith(line, "m=audio ");
      continue;
    }
    if (!audio || !sdp::StartsWith(line, "a=rtpmap:")) continue;
    uint32_t pt = 0, nameLength = 0;
    const char* name = nullptr;
    if (ParseRtpmapHead(line.start, line.end, pt, name, nameLength) && nameLength > 0 &&
        !InCodecTable(name, nameLength))
      return std::string(name, std::min<uint32_t>(nameLength, 64));
  }
  return {};
}

int32_t SdpRangeToMilliseconds(const RangeValue& range, uint32_t& startMs, uint32_t& endMs) {
  return RangeToMilliseconds(range, startMs, endMs);
}

namespace {
// Keeps at most 255 bytes so the terminator fits in the last byte.
void copyCut(char (&out)[256], const RefString* text) {
  const char* t = RefStringText(text);
  size_t n = std::strlen(t);
  if (n > 255) n = 255;
  std::memcpy(out, t, n);
  out[n] = 0;
}
}  // namespace

// On failure only mediaCount and the two names are cleared; the other fields keep what they held.
int32_t ParseSdpIntoClipInfo(SdpParser& parser, const char* text, uint32_t length,
                             SdpSessionDescription& session, DownloadClipInfo& info) {
  int32_t r = ParseSdp(parser, text, length, session);
  if (r != kSdpOk) {
    info.mediaCount = 0;
    info.sessionName[0] = 0;
    info.creationDate[0] = 0;
    return r;
  }
  copyCut(info.sessionName, session.sessionName);
  copyCut(info.creationDate, session.creationDate);
  // The block has room for ten media; a longer description keeps its first ten.
  uint32_t count = uint32_t(session.mediaCount);
  if (count > DownloadClipInfo::kMaxMedia) count = DownloadClipInfo::kMaxMedia;
  info.mediaCount = count;
  // The conversion's result code is not checked.
  SdpRangeToMilliseconds(session.range, info.rangeStartMs, info.rangeEndMs);
  info.contentMajor = uint8_t(session.contentVersion >> 8);
  info.contentMinor = uint8_t(session.contentVersion & 0xFF);
  for (uint32_t i = 0; i < count; ++i) {
    const SdpMediaDescription& m = *session.media[i];
    DownloadMediaRecord& rec = info.media[i];
    copyCut(rec.encodingName, m.encodingName);
    rec.bandwidth = uint32_t(m.bandwidth);
    rec.trackNumber = 0;
    const char* control = RefStringText(m.control);
    // The track number is the run of digits right after the first '=' in the control text:
    // "trackID=3" gives 3, while "trackID=x" or a control without '=' leaves 0.
    if (const char* eq = std::strchr(control, '=')) {
      const char* d = eq + 1;
      const char* e = d;
      while (*e >= '0' && *e <= '9') ++e;
      uint32_t track = 0;
      if (e > d && sdp::Decimal(d, e, track)) rec.trackNumber = track;
    }
    m.GetContentVersion(rec.contentMajor, rec.contentMinor);
    rec.padding[0] = rec.padding[1] = 0;
  }
  info.padding[0] = info.padding[1] = 0;
  return kSdpOk;
}

// Each of the kMaxMedia records takes 268 bytes: name at 0 to 255, bandwidth at 256, track at 260,
// version bytes at 264 and 265, then two zero bytes. Record 9 starts at 2412 and ends at 2680,
// where the block fields begin. All records are written, whatever mediaCount says.
void WriteDownloadClipInfo(const DownloadClipInfo& info, uint8_t out[DownloadClipInfo::kSize]) {
  std::memset(out, 0, DownloadClipInfo::kSize);
  // Little-endian: 0x01020304 is stored as 04 03 02 01.
  auto put32 = [&](uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
  };
  for (uint32_t i = 0; i < DownloadClipInfo::kMaxMedia; ++i) {
    const DownloadMediaRecord& r = info.media[i];
    uint32_t at = i * 268;
    std::memcpy(out + at, r.encodingName, 256);
    put32(at + 256, r.bandwidth);
    put32(at + 260, r.trackNumber);
    out[at + 264] = r.contentMajor;
    out[at + 265] = r.contentMinor;
  }
  put32(2680, info.mediaCount);
  std::memcpy(out + 2684, info.sessionName, 256);
  std::memcpy(out + 2940, info.creationDate, 256);
  put32(3196, info.rangeStartMs);
  put32(3200, info.rangeEndMs);
  out[3204] = info.contentMajor;
  out[3205] = info.contentMinor;
}

}  // namespace streaming
