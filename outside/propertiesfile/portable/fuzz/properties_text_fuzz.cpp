// libFuzzer target: the properties file read back (the profile and session
// files the media engine keeps through the stand-in). The input is a file's
// bytes. What parses must format and parse again to the same set, and every
// key and value it gives must be one the stand-in could have stored.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "propertiesfile/properties_text.h"

using namespace propertiesfile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  if (!TextFromBytes(data, size, &text)) return 0;
  TextSet set;
  if (ParseText(text, &set) != TextResult::kOk) {
    if (!set.empty()) std::abort();  // a refused file leaves no set
    return 0;
  }
  for (const auto& [key, value] : set)
    if (!KeyAllowed(key) || value.size() > kMostValueChars) std::abort();
  TextSet again;
  if (ParseText(FormatText(set), &again) != TextResult::kOk || again != set) std::abort();
  return 0;
}
