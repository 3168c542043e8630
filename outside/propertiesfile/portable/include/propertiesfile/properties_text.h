// The properties file's text, without the file system: UTF-16 with a
// byte-order mark (UTF-16LE without it is read too), one "key=value" line
// per entry ending in CR LF (LF alone
// is read too, and so is a last line without an end; lines of only blanks
// and tabs are passed over), in the order the keys were first put; in
// values a backslash, CR and LF are written as \\, \r and \n.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace propertiesfile {

using TextSet = std::vector<std::pair<std::u16string, std::u16string>>;

// Keys are 1..255 characters without "=", CR, LF or NUL; values at most 255.
constexpr size_t kMostKeyChars = 255;
constexpr size_t kMostValueChars = 255;

enum class TextResult { kOk, kNotPropertiesText, kDuplicateKey };

bool KeyAllowed(const std::u16string& key);
std::u16string FormatText(const TextSet& set);
// The set, or why the text is not one (the set is then empty).
TextResult ParseText(const std::u16string& text, TextSet* set);
// A file's bytes as UTF-16LE characters; false for an odd count.
bool TextFromBytes(const uint8_t* bytes, size_t count, std::u16string* text);

}  // namespace propertiesfile
