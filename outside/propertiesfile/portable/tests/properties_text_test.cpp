// The properties file's text: what the stand-in writes reads back the same,
// and text that is not such a file is refused whole.
#include <gtest/gtest.h>

#include "propertiesfile/properties_text.h"

using namespace propertiesfile;

TEST(PropertiesText, WrittenSetsReadBack) {
  const TextSet set = {{u"Title", u"two\r\nlines \\ and ="}, {u"Empty", u""}, {u"Rating", u"\u00e9t\u00e9"}};
  const std::u16string text = FormatText(set);
  EXPECT_EQ(text, std::u16string(u"\uFEFFTitle=two\\r\\nlines \\\\ and =\r\nEmpty=\r\nRating=\u00e9t\u00e9\r\n"));
  TextSet back;
  ASSERT_EQ(ParseText(text, &back), TextResult::kOk);
  EXPECT_EQ(back, set);
  // Bare line feeds read the same.
  ASSERT_EQ(ParseText(u"\uFEFFa=1\nb=2\n", &back), TextResult::kOk);
  EXPECT_EQ(back, (TextSet{{u"a", u"1"}, {u"b", u"2"}}));
  // Empty lines hold nothing: one at the end (an editor's), between keys,
  // with either line end (such a session was refused as no properties file).
  for (const std::u16string& spaced : {std::u16string(u"\uFEFFa=1\r\nb=2\r\n\r\n"), std::u16string(u"\uFEFFa=1\n\nb=2\n\n"),
                                       std::u16string(u"\uFEFF\r\na=1\r\n\r\n\r\nb=2\r\n")}) {
    ASSERT_EQ(ParseText(spaced, &back), TextResult::kOk);
    EXPECT_EQ(back, (TextSet{{u"a", u"1"}, {u"b", u"2"}}));
  }
}

// A file's bytes as UTF-16LE without its mark, as iconv and tools that write
// no preamble leave it, read as the file with the mark (it was refused
// whole); the same text in 8 bits or UTF-16BE, read as UTF-16LE, is still
// no properties file, nor is a first line that holds no key.
TEST(PropertiesText, Utf16LeWithoutItsMark) {
  const auto le = [](const std::string& ascii, bool mark) {
    std::string bytes = mark ? "\xFF\xFE" : "";
    for (char c : ascii) bytes += std::string{c, '\0'};
    return bytes;
  };
  const auto be = [](const std::string& ascii) {
    std::string bytes;
    for (char c : ascii) bytes += std::string{'\0', c};
    return bytes;
  };
  const std::string keys = "FileInfo_Version=3.0\r\nOutput_Title=caf\xE9s\r\n";
  const struct {
    const char* what;
    std::string bytes;
    bool read;
  } cases[] = {
      {"UTF-16LE with its mark", le(keys, true), true},
      {"UTF-16LE without it", le(keys, false), true},
      {"UTF-16LE without it, LF alone", le("FileInfo_Version=3.0\nOutput_Title=caf\xE9s\n", false), true},
      {"8-bit text", keys, false},
      {"UTF-16BE without its mark", be(keys), false},
      {"UTF-16BE with its mark", "\xFE\xFF" + be(keys), false},
      {"first line without =", le("FileInfo_Version\r\nOutput_Title=caf\xE9s\r\n", false), false},
      {"first line an empty key", le("=3.0\r\n", false), false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) {
    std::u16string text;
    ASSERT_TRUE(TextFromBytes(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &text))
        << c.what;
    TextSet set;
    if (c.read) {
      ASSERT_EQ(ParseText(text, &set), TextResult::kOk) << c.what;
      EXPECT_EQ(set, (TextSet{{u"FileInfo_Version", u"3.0"}, {u"Output_Title", u"caf\u00e9s"}})) << c.what;
    } else {
      EXPECT_EQ(ParseText(text, &set), TextResult::kNotPropertiesText) << c.what;
      EXPECT_TRUE(set.empty()) << c.what;
    }
  }
}

// How a file ends, as editors and tools leave it: a last line without its
// end and lines of blanks read (both refused the whole file, a saved
// session lost for a missing line end); what no key line can be after the
// last key (other text, a NUL, Ctrl-Z) is still a damaged file.
TEST(PropertiesText, FileEndings) {
  const std::u16string keys = u"\uFEFFa=1\r\nb=2";
  struct Case {
    const char* what;
    std::u16string ending;
    bool read;
  };
  const Case cases[] = {
      {"CR LF", u"\r\n", true},
      {"no line end", u"", true},
      {"CR alone", u"\r", true},
      {"LF alone", u"\n", true},
      {"a line of blanks and a tab", u"\r\n   \r\n\t\r\n", true},
      {"blanks unended", u"\r\n \t ", true},
      {"an empty line unended after LF", u"\n\n", true},
      {"a non-key line", u"\r\nthis is not a key\r\n", false},
      {"a non-key line unended", u"\r\nthis is not a key", false},
      {"a NUL after the last line", std::u16string(u"\r\n\0", 3), false},
      {"a NUL in the unended last line", std::u16string(u"\0", 1), false},
      {"Ctrl-Z after the last line", u"\r\n\x1A", false},
      {"Ctrl-Z ending the unended last line", u"\x1A", false},
      {"an unended escape", u"\\", false},
  };
  for (const Case& c : cases) {
    TextSet set = {{u"left", u"over"}};
    const TextResult result = ParseText(keys + c.ending, &set);
    if (c.read) {
      EXPECT_EQ(result, TextResult::kOk) << c.what;
      EXPECT_EQ(set, (TextSet{{u"a", u"1"}, {u"b", u"2"}})) << c.what;
    } else {
      EXPECT_EQ(result, TextResult::kNotPropertiesText) << c.what;
      EXPECT_TRUE(set.empty()) << c.what;
    }
  }
}

TEST(PropertiesText, RefusedTexts) {
  struct Case {
    const char* what;
    std::u16string text;
    TextResult want;
  };
  const Case cases[] = {
      {"line without =", u"\uFEFFa\r\n", TextResult::kNotPropertiesText},
      {"empty key", u"\uFEFF=1\r\n", TextResult::kNotPropertiesText},
      {"NUL in a key", std::u16string(u"\uFEFFa\0b=1\r\n", 9), TextResult::kNotPropertiesText},
      {"NUL in a value", std::u16string(u"\uFEFFa=1\0\r\n", 8), TextResult::kNotPropertiesText},
      {"unknown escape", u"\uFEFFa=\\t\r\n", TextResult::kNotPropertiesText},
      {"escape cut", u"\uFEFFa=\\\r\n", TextResult::kNotPropertiesText},
      {"key of 256", u"\uFEFF" + std::u16string(256, u'k') + u"=1\r\n", TextResult::kNotPropertiesText},
      {"value of 256", u"\uFEFFa=" + std::u16string(256, u'v') + u"\r\n", TextResult::kNotPropertiesText},
      {"key twice", u"\uFEFFa=1\r\na=2\r\n", TextResult::kDuplicateKey},
  };
  for (const Case& c : cases) {
    TextSet set = {{u"left", u"over"}};
    EXPECT_EQ(ParseText(c.text, &set), c.want) << c.what;
    EXPECT_TRUE(set.empty()) << c.what;
  }
  std::u16string text;
  const uint8_t odd[] = {0xFF, 0xFE, 0x61};
  EXPECT_FALSE(TextFromBytes(odd, sizeof odd, &text));
  ASSERT_TRUE(TextFromBytes(odd, 2, &text));
  EXPECT_EQ(text, std::u16string(1, char16_t(0xFEFF)));
}
