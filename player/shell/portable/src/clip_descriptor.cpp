#include "shell/portable/clip_descriptor.h"

#include <algorithm>
#include <cstring>

namespace shell {

namespace {

// Reads fields in order; a read past the end fails and moves nothing.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool U16(uint16_t* v) {
    if (!Has(2)) return false;
    *v = static_cast<uint16_t>(data_[at_] | data_[at_ + 1] << 8);
    at_ += 2;
    return true;
  }
  bool U32(uint32_t* v) {
    if (!Has(4)) return false;
    *v = static_cast<uint32_t>(data_[at_]) | static_cast<uint32_t>(data_[at_ + 1]) << 8 |
         static_cast<uint32_t>(data_[at_ + 2]) << 16 | static_cast<uint32_t>(data_[at_ + 3]) << 24;
    at_ += 4;
    return true;
  }
  bool U8(uint8_t* v) {
    if (!Has(1)) return false;
    *v = data_[at_++];
    return true;
  }
  bool Text(size_t n, std::string* out) {
    if (!Has(n)) return false;
    out->assign(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return true;
  }
  // A text with a 16-bit length before it, at most limit bytes.
  bool CountedText(size_t limit, std::string* out) {
    uint16_t n = 0;
    // A length over the limit fails before any text is read; for example, 257 against 256.
    return U16(&n) && n <= limit && Text(n, out);
  }
  template <size_t N>
  bool Fixed(char (&field)[N]) {
    // The file holds N - 1 bytes and the terminator is added only in memory, so text36 consumes 36
    // bytes even when they contain no zero.
    if (!Has(N - 1)) return false;
    std::memcpy(field, data_ + at_, N - 1);
    field[N - 1] = 0;
    at_ += N - 1;
    return true;
  }

 private:
  // Written as a subtraction so that a large n cannot overflow at_ + n. at_ never passes size_, so
  // size_ - at_ does not wrap.
  bool Has(size_t n) const { return n <= size_ - at_; }
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

bool StartsWithUpper(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

// With entry bit 1 the entry must play the whole clip: value1 0, value2 0xFFFFFFFF, bit 0 set and
// header bit 0 clear. Without bit 1, bits 2 to 5 must be clear and the URL must not be HTTP, so an
// HTTP entry passes only with bit 1.
bool Consistent(const ClipDescriptor& d) {
  if (d.entryFlags & kEntryBit1) {
    // Bit 1 of the flag word only counts when there is a trailing text.
    const bool trailerOffered = (d.flagWord & kHeaderBit1) && !d.trailer.empty();
    return d.value1 == 0 && d.value2 == 0xFFFFFFFFu && !(d.flagWord & kHeaderBit0) && !trailerOffered &&
           (d.entryFlags & kEntryBit0);
  }
  return !(d.entryFlags & (kEntryBit2 | kEntryModeBits | kEntryBit5)) && d.urlKind != kUrlHttp;
}

}  // namespace

uint32_t UrlKindOf(std::string_view url) {
  if (StartsWithUpper(url, "RTSP://")) return kUrlRtsp;
  if (StartsWithUpper(url, "HTTP://")) return kUrlHttp;
  if (StartsWithUpper(url, "FILE://")) return kUrlFile;
  return kUrlOther;
}

uint32_t ParseClipDescriptor(const uint8_t* body, size_t size, uint32_t dataVersion, ClipDescriptor* out) {
  *out = ClipDescriptor{};
  if (!body || size == 0) return kDescriptorBad;
  Reader r(body, size);
  if (!r.U16(&out->version)) return kDescriptorBad;
  // Only the high bytes are compared: with dataVersion 0x0300, a file version of 0x0312 passes and
  // 0x0400 fails.
  if ((out->version >> 8) != ((dataVersion >> 8) & 0xFF)) return kDescriptorBad;
  uint16_t urlLength = 0, trailerLength = 0;
  if (!r.U16(&out->headerWord) || !r.CountedText(kDescriptorTextBytes, &out->title) ||
      !r.CountedText(kDescriptorTextBytes, &out->secondText) || !r.U8(&out->clipFlag) || !r.Fixed(out->text36) ||
      !r.Fixed(out->text20) || !r.Fixed(out->text16) || !r.Fixed(out->name) || !r.U16(&urlLength) ||
      !r.Text(urlLength, &out->url) || !r.U32(&out->value1) || !r.U32(&out->value2) || !r.U32(&out->entryFlags) ||
      !r.U16(&out->flagWord) || !r.U16(&trailerLength) || !r.Text(trailerLength, &out->trailer))
    return kDescriptorBad;
  out->urlKind = UrlKindOf(out->url);
  if (out->urlKind == kUrlFile) out->url.erase(0, 7);
  return Consistent(*out) ? kDescriptorOk : kDescriptorBad;
}

namespace {

class Writer {
 public:
  void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U16(uint16_t v) { U8(v & 0xFF), U8(v >> 8); }
  void U32(uint32_t v) { U16(v & 0xFFFF), U16(static_cast<uint16_t>(v >> 16)); }
  void Bytes(std::string_view text) { out_.append(text); }
  bool CountedText(std::string_view text, size_t limit) {
    if (text.size() > limit) return false;
    U16(static_cast<uint16_t>(text.size()));
    Bytes(text);
    return true;
  }
  // A fixed field: the text (up to its terminator), padded with zeros.
  template <size_t N>
  void Fixed(const char (&field)[N]) {
    // Exactly N - 1 bytes are always written, matching what Reader::Fixed consumes.
    const size_t n = strnlen(field, N - 1);
    out_.append(field, n);
    out_.append(N - 1 - n, '\0');
  }
  std::string& out() { return out_; }

 private:
  std::string out_;
};

}  // namespace

std::string ComposeClipDescriptor(const ClipDescriptor& d) {
  Writer w;
  // This placeholder is patched below once the size is known. The length counts the bytes after
  // these two.
  w.U16(0);  // the length, below
  w.U16(d.version);
  w.U16(d.headerWord);
  if (!w.CountedText(d.title, kDescriptorTextBytes) || !w.CountedText(d.secondText, kDescriptorTextBytes))
    return {};
  w.U8(d.clipFlag);
  w.Fixed(d.text36);
  w.Fixed(d.text20);
  w.Fixed(d.text16);
  w.Fixed(d.name);
  if (!w.CountedText(d.url, 0xFFFF)) return {};
  w.U32(d.value1);
  w.U32(d.value2);
  w.U32(d.entryFlags);
  w.U16(d.flagWord);
  if (!w.CountedText(d.trailer, 0xFFFF)) return {};
  std::string& out = w.out();
  const size_t length = out.size() - 2;
  if (length > 0xFFFF) return {};
  out[0] = static_cast<char>(length & 0xFF);
  out[1] = static_cast<char>(length >> 8);
  return out;
}

ClipDescriptor ClipDescriptorFor(std::string_view url, std::string_view title) {
  ClipDescriptor d;
  d.version = 0x0300;
  d.title = std::string(title);
  // The name is cut to 40 bytes; the bytes after it stay zero from d's initialiser, so it remains
  // terminated.
  const size_t nameBytes = std::min(title.size(), sizeof d.name - 1);
  std::memcpy(d.name, title.data(), nameBytes);
  d.url = std::string(url);
  d.urlKind = UrlKindOf(url);
  // These values satisfy Consistent's rules for an HTTP entry. value1 keeps its default 0.
  if (d.urlKind == kUrlHttp) {
    d.entryFlags = kEntryBit0 | kEntryBit1;
    d.value2 = 0xFFFFFFFFu;
  }
  return d;
}

}  // namespace shell
