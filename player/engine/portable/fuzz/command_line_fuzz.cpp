// libFuzzer target: the player's command line (UTF-16LE bytes). A line that
// is taken keeps every field inside its room; its address's quotes are
// peeled and its kind named.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "engine/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(char16_t(data[i] | data[i + 1] << 8));
  PlayerCommandLine line;
  if (ParseCommandLine(text, &line)) {
    FuzzCheck(line.name.size() < kAddressUnits && line.audioCodec.size() < kAudioCodecUnits);
    FuzzCheck(line.volume >= -1 && line.volume <= 100);
    FuzzCheck(line.playCount <= kMaxPlayCount || line.playCount == kLoopPlayCount);
    const std::u16string peeled = PeelQuotes(line.name);
    FuzzCheck(peeled.size() <= line.name.size());
    KindOfAddress(peeled);
  }
  FuzzCheck(PeelQuotes(text).size() <= text.size());
  KindOfAddress(text);
  FuzzCheck(UpperAscii(text).size() == text.size());
  return 0;
}
