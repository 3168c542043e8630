#include "propertiesfile/properties_text.h"

namespace propertiesfile {

namespace {

std::u16string Escape(const std::u16string& value) {
  std::u16string out;
  for (char16_t c : value) {
    if (c == u'\\')
      out += u"\\\\";
    else if (c == u'\r')
      out += u"\\r";
    else if (c == u'\n')
      out += u"\\n";
    else
      out += c;
  }
  return out;
}

bool Unescape(const std::u16string& text, std::u16string* value) {
  value->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\\') {
      *value += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    if (text[i] == u'\\')
      *value += u'\\';
    else if (text[i] == u'r')
      *value += u'\r';
    else if (text[i] == u'n')
      *value += u'\n';
    else
      return false;
  }
  return true;
}

// UTF-16LE written without its mark (iconv's UTF-16LE, tools that write no
// preamble): the first line's key is ASCII or Latin-1 text, each character
// a byte beside a zero. An 8-bit file, or UTF-16BE, read as UTF-16LE puts
// its second byte high: "Ke" reads U+654B, "\0K" U+4B00.
bool Utf16LeWithoutMark(const std::u16string& text) {
  const size_t equals = text.find(u'=');
  if (equals == 0 || equals == std::u16string::npos || text.find(u'\n') < equals) return false;
  for (size_t i = 0; i < equals; ++i)
    if (text[i] == 0 || text[i] > 0xFF) return false;
  return true;
}

}  // namespace

bool KeyAllowed(const std::u16string& key) {
  if (key.empty() || key.size() > kMostKeyChars) return false;
  // A NUL inside would make a key no caller can name (they pass C strings).
  return key.find_first_of(std::u16string(u"=\r\n\0", 4)) == std::u16string::npos;
}

std::u16string FormatText(const TextSet& set) {
  std::u16string text(1, char16_t(0xFEFF));
  for (const auto& [key, value] : set) text += key + u"=" + Escape(value) + u"\r\n";
  return text;
}

TextResult ParseText(const std::u16string& text, TextSet* set) {
  set->clear();
  auto refuse = [set](TextResult why) {
    set->clear();
    return why;
  };
  size_t pos = 1;
  if (text.empty() || text[0] != char16_t(0xFEFF)) {
    if (!Utf16LeWithoutMark(text)) return refuse(TextResult::kNotPropertiesText);
    pos = 0;
  }
  while (pos < text.size()) {
    // Lines end in CR LF as written, or in LF alone: a file that passed
    // through an editor or a tool of another system reads the same. The last
    // line may have no end at all, as an editor saving without a final line
    // end leaves it; it is held to the same rules as any other.
    size_t end = text.find(u'\n', pos);
    const bool unended = end == std::u16string::npos;
    if (unended) end = text.size();
    std::u16string line = text.substr(pos, end - pos);
    // Ctrl-Z closing an unended file is an old end-of-file mark or damage,
    // never part of a value as written (a written line always ends).
    if (unended && !line.empty() && line.back() == u'\x1A') return refuse(TextResult::kNotPropertiesText);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    pos = end + 1;
    // A line that is empty or only blanks and tabs holds no key: a file an
    // editor left with one at its end (or between keys) reads as written.
    if (line.find_first_not_of(u" \t") == std::u16string::npos) continue;
    const size_t equals = line.find(u'=');
    if (equals == std::u16string::npos) return refuse(TextResult::kNotPropertiesText);
    std::u16string key = line.substr(0, equals), value;
    if (!KeyAllowed(key) || !Unescape(line.substr(equals + 1), &value) || value.size() > kMostValueChars ||
        value.find(u'\0') != std::u16string::npos)
      return refuse(TextResult::kNotPropertiesText);
    for (const auto& entry : *set)
      if (entry.first == key) return refuse(TextResult::kDuplicateKey);
    set->emplace_back(std::move(key), std::move(value));
  }
  return TextResult::kOk;
}

bool TextFromBytes(const uint8_t* bytes, size_t count, std::u16string* text) {
  text->clear();
  if (count % 2) return false;
  text->reserve(count / 2);
  for (size_t i = 0; i < count; i += 2) text->push_back(char16_t(bytes[i] | bytes[i + 1] << 8));
  return true;
}

}  // namespace propertiesfile
