/*
 * Parses the player's command line and sorts addresses by kind. ParseCommandLine ends the clip
 * address with ClipNameEnd, a closing quote or the first blank, keeps its original case, then
 * reads options from an ASCII upper-cased copy, so option letters match in either case and -A
 * codecs are stored upper-case. KindOfAddress upper-cases the same way and uses ClipNameEnd to
 * tell files from clip descriptors.
 */
#include "engine/command_line.h"

#include <algorithm>

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// A decimal number (with an optional sign) that runs to a blank or the end;
// saturates instead of overflowing.
bool ReadNumber(std::u16string_view s, size_t* pos, long long* value) {
  size_t i = *pos;
  bool negative = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
  const size_t digits = i;
  long long v = 0;
  while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
    // Digits past 1e9 are consumed but not added, so 99999999999 reads as 9999999999 and v cannot
    // overflow.
    if (v < 1000000000LL) v = v * 10 + (s[i] - u'0');
    ++i;
  }
  // No digits, or digits followed by a non-blank as in 5X, fail and leave *pos unchanged.
  if (i == digits || (i < s.size() && !IsBlank(s[i]))) return false;
  *value = negative ? -v : v;
  *pos = i;
  return true;
}

}  // namespace

std::u16string UpperAscii(std::u16string_view text) {
  std::u16string up(text);
  for (char16_t& c : up)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return up;
}

bool ParseCommandLine(std::u16string_view text, PlayerCommandLine* out) {
  *out = PlayerCommandLine{};
  // An empty line is accepted with all defaults.
  if (text.empty()) return true;
  const std::u16string up = UpperAscii(text);

  // The name ends where a clip file's name does, else at the closing quote
  // of a quoted name, else at the first blank.
  size_t end = ClipNameEnd(up);
  if (end == std::u16string::npos && up[0] == u'"') {
    end = up.find(u'"', 1);
    if (end == std::u16string::npos) end = up.size();
  } else if (end == std::u16string::npos) {
    end = 0;
    while (end < up.size() && !IsBlank(up[end])) ++end;
  }
  size_t begin = 0;
  size_t rest = end;
  // A quote right after the name is skipped, and only then is a leading quote dropped: for "A.MP4"
  // -X the name is A.MP4, while an unclosed quote stays in the name.
  if (end < up.size() && up[end] == u'"') {
    if (up[0] == u'"') begin = 1;
    rest = end + 1;
  }
  // The name must leave room for a terminator: 256 or more units fail.
  if (end - begin >= kAddressUnits) return false;
  // Taken from the original text, so its case is kept.
  out->name.assign(text.substr(begin, end - begin));

  size_t i = rest;
  for (;;) {
    while (i < up.size() && IsBlank(up[i])) ++i;
    if (i >= up.size()) return true;
    // Every option is a dash and a letter; a bare dash at the end or any other word fails the
    // whole line.
    if (up[i] != u'-' || i + 1 >= up.size()) return false;
    const char16_t option = up[i + 1];
    i += 2;
    long long n = 0;
    switch (option) {
      case u'L':
        out->repeat = true;
        out->playCount = kLoopPlayCount;
        break;
      case u'X':
        out->exitWhenDone = true;
        break;
      case u'N':
        if (!ReadNumber(up, &i, &n)) return false;
        // A count of 0 or below is accepted but ignored; -N500 is cut to 100.
        if (n > 0) {
          out->repeat = true;
          out->playCount = static_cast<uint32_t>(n > kMaxPlayCount ? kMaxPlayCount : n);
        }
        break;
      case u'V':
        if (!ReadNumber(up, &i, &n)) return false;
        // -V150 gives 100, and -V-5 gives 0.
        out->volume = static_cast<int>(n > 100 ? 100 : n < 0 ? 0 : n);
        break;
      case u'A': {
        const size_t start = i;
        while (i < up.size() && !IsBlank(up[i])) ++i;
        // The codec must be 1 to kAudioCodecUnits-1 units; it already stops at a blank, so
        // continue skips the trailing check.
        if (i == start || i - start >= kAudioCodecUnits) return false;
        out->audioCodec = up.substr(start, i - start);
        continue;
      }
      default:
        return false;
    }
    // Letters run together, as in -LX, fail.
    if (i < up.size() && !IsBlank(up[i])) return false;
  }
}

std::u16string PeelQuotes(std::u16string_view address) {
  // ""a"" becomes a and a lone quote becomes empty; the last character goes whether or not it is a
  // quote.
  while (!address.empty() && address.front() == u'"') {
    address.remove_prefix(1);
    if (!address.empty()) address.remove_suffix(1);
  }
  return std::u16string(address);
}

size_t ClipNameEnd(std::u16string_view upper) {
  size_t at = upper.find(u".MP4");
  // A ".MP4" anywhere rules, so every name it ended before still ends there.
  if (at == std::u16string_view::npos) at = std::min(upper.find(u".3GP"), upper.find(u".3G2"));
  // npos compares largest, so min picks whichever of .3GP and .3G2 occurs; the result points past
  // the extension, for example A.3GP.MP4 gives 9.
  return at == std::u16string_view::npos ? at : at + 4;
}

AddressKind KindOfAddress(std::u16string_view address) {
  const std::u16string up = UpperAscii(address);
  if (up.starts_with(u"RTSP://")) return AddressKind::stream;
  if (up.starts_with(u"FILE://")) return AddressKind::file;
  if (up.starts_with(u"HTTP://")) return AddressKind::download;
  // Only a name ending exactly at its clip extension is a file: CLIP.MP4 is one, while
  // CLIP.MP4.TXT and A.MP4.3GP are descriptors.
  if (ClipNameEnd(up) == up.size()) return AddressKind::file;
  return AddressKind::descriptor;
}
