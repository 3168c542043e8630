// libFuzzer target: the player's command line (UTF-16LE bytes). A line that
// is taken keeps every field inside its room; its address's quotes are
// peeled and its kind named.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/command_line.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(char16_t(data[i] | data[i + 1] << 8));
  PlayerCommandLine line;
  if (ParseCommandLine(text, &line)) {
    Check(line.name.size() < kAddressUnits && line.audioCodec.size() < kAudioCodecUnits);
    Check(line.volume >= -1 && line.volume <= 100);
    Check(line.playCount <= kMaxPlayCount || line.playCount == kLoopPlayCount);
    const std::u16string peeled = PeelQuotes(line.name);
    Check(peeled.size() <= line.name.size());
    KindOfAddress(peeled);
  }
  Check(PeelQuotes(text).size() <= text.size());
  KindOfAddress(text);
  Check(UpperAscii(text).size() == text.size());
  return 0;
}
