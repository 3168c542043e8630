// libFuzzer target: a favourites or history file read as the player reads
// it (records until a header cannot be read whole, texts short where the
// file ends), each text kept as a record in memory holds it; what is kept
// writes back as a header that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "shell/portable/clip_list.h"

using namespace shell;

namespace {

struct Record {
  uint8_t kind;
  char16_t title[kClipTextCapacity];
  char16_t address[kClipTextCapacity];
};

// Reads `units` units from the file (fewer at its end) into a field.
void ReadText(const uint8_t*& p, const uint8_t* end, uint16_t units, char16_t* field) {
  const size_t bytes = size_t(end - p) < units * 2u ? size_t(end - p) : units * 2u;
  std::vector<char16_t> text(bytes / 2);
  if (!text.empty()) std::memcpy(text.data(), p, text.size() * 2);
  p += bytes;
  const size_t kept = KeptClipUnits(text.data(), text.size());
  FuzzCheck(kept <= kClipTextMax && kept <= text.size());
  if (kept) std::memcpy(field, text.data(), kept * 2);
  field[kept] = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  std::vector<Record> records;
  while (size_t(end - p) >= kClipHeaderSize && records.size() < 64) {
    const ClipHeader h = DecodeClipHeader(p);
    p += kClipHeaderSize;
    FuzzCheck(ClipRecordBytes(h) == kClipHeaderSize + 2u * (h.titleUnits + h.addressUnits));
    Record r{};
    r.kind = h.kind;
    ReadText(p, end, h.titleUnits, r.title);
    ReadText(p, end, h.addressUnits, r.address);
    records.push_back(r);
    uint8_t raw[kClipHeaderSize];
    ClipHeader kept = h;
    kept.titleUnits = uint16_t(KeptClipUnits(nullptr, h.titleUnits));
    EncodeClipHeader(kept, raw);
    const ClipHeader again = DecodeClipHeader(raw);
    FuzzCheck(again.kind == h.kind && again.titleUnits == kept.titleUnits && again.addressUnits == h.addressUnits);
  }
  if (records.size() > 1) {
    const Record last = records.back();
    MoveClipToFront(records.data(), int(records.size() - 1));
    FuzzCheck(std::memcmp(&records[0], &last, sizeof last) == 0);
  }
  return 0;
}
