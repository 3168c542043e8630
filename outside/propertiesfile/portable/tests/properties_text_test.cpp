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

TEST(PropertiesText, RefusedTexts) {
  struct Case {
    const char* what;
    std::u16string text;
    TextResult want;
  };
  const Case cases[] = {
      {"no byte-order mark", u"a=1\r\n", TextResult::kNotPropertiesText},
      {"last line unended", u"\uFEFFa=1\r\nb=2", TextResult::kNotPropertiesText},
      {"line without =", u"\uFEFFa\r\n", TextResult::kNotPropertiesText},
      {"blank line of a space", u"\uFEFFa=1\r\n \r\n", TextResult::kNotPropertiesText},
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
