/*
 * Table-driven checks of the portable helpers. Each test pairs inputs with the exact text, number
 * or flag expected back. Message formatting is checked for its cut at capacity - 1 and its single
 * argument. Server-status and caption lookups are checked at the edges of their id ranges.
 * Code-page counting, length-prefixed string blocks, centring a dialog over its owner and
 * filter-list lengths each get a table of their edge cases.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/portable/code_pages.h"
#include "shell/portable/dialog_geometry.h"
#include "shell/portable/message_text.h"
#include "shell/portable/string_block.h"

namespace shell {
namespace {

TEST(MessageText, FormatTable) {
  struct Case {
    const char16_t* pattern;
    const char16_t* arg;
    size_t capacity;
    std::u16string want;
  };
  // The capacity column makes the writer cut short. With capacity 5 only four characters fit
  // before the terminator, and with capacity 1 only the terminator.
  const Case cases[] = {
      {u"Unable to play Clip: \"%s\"", u"a.mp4", 256, u"Unable to play Clip: \"a.mp4\""},
      {u"Clip not found.", nullptr, 256, u"Clip not found."},
      {u"%s and %s", u"x", 256, u"x and %s"},  // one argument only: a second %s stays text
      {u"100%% %d %n", u"x", 256, u"100% %d %n"},
      {u"abc%s", u"defgh", 5, u"abcd"},  // cut to capacity - 1
      {u"", u"x", 1, u""},
  };
  for (const Case& c : cases) {
    char16_t out[300];
    const size_t n = FormatMessageText(c.pattern, c.arg, out, c.capacity);
    EXPECT_EQ(std::u16string(out), c.want);
    // The returned length must match the text actually stored, not the text the pattern would give
    // uncut.
    EXPECT_EQ(n, c.want.size());
  }
}

TEST(MessageText, LongArgumentStaysInside256) {
  std::u16string arg(1000, u'x');
  char16_t out[kMessageCapacity + 8];
  // The '#' fill is a sentinel. A write past kMessageCapacity - 1 would change
  // out[kMessageCapacity].
  for (auto& c : out) c = u'#';
  const size_t n = FormatMessageText(u"Unable to play Clip: \"%s\"", arg.c_str(), out, kMessageCapacity);
  EXPECT_EQ(n, kMessageCapacity - 1);
  EXPECT_EQ(out[kMessageCapacity - 1], 0);
  EXPECT_EQ(out[kMessageCapacity], u'#');
}

TEST(MessageText, MissingString) {
  char16_t out[80];
  FormatMissingStringText(59999, out, 80);
  EXPECT_EQ(std::u16string(out), u"Unknown Error - No String in RC File: id=59999");
  FormatMissingStringText(0, out, 80);
  EXPECT_EQ(std::u16string(out), u"Unknown Error - No String in RC File: id=0");
}

// Server statuses without a text of their own are named, never shown as a
// missing string.
TEST(MessageText, ServerStatusWithoutText) {
  struct Case {
    uint32_t id;
    const char16_t* reason;
    const char16_t* want;
  } cases[] = {
      {50503, u"Service Unavailable", u"Request denied by the server.  Service Unavailable (503)."},
      {50455, u"Method Not Valid In This State", u"Request denied by the server.  Method Not Valid In This State (455)."},
      {50500, nullptr, u"Request denied by the server.  Status 500."},
      {50201, u"", u"Request denied by the server.  Status 201."},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(IsServerStatusId(c.id)) << c.id;
    char16_t out[kMessageCapacity];
    FormatServerStatusText(c.id, c.reason, out, kMessageCapacity);
    EXPECT_EQ(std::u16string(out), c.want) << c.id;
  }
  // Just outside the range (200 and 600 after the base), and ids that belong to the caption table,
  // must not count as statuses.
  for (uint32_t id : {50200u, 50600u, 50051u, 51206u}) EXPECT_FALSE(IsServerStatusId(id)) << id;
  char16_t small[12];
  // A 12-unit buffer keeps 11 characters and the terminator, so the sentence is cut mid-word.
  EXPECT_EQ(FormatServerStatusText(50503, u"Service Unavailable", small, 12), 11u);
  EXPECT_EQ(std::u16string(small), u"Request den");
}

TEST(MessageText, CaptionAndStyleTable) {
  struct Case {
    uint32_t id, style, caption, wantStyle;
  };
  // Cases sit on the edges. 51180 and 51189 lie outside the style-0 band, units 0 and 9 take no
  // caption, and 50043 shows that an unlisted id keeps the caller's style untouched.
  const Case cases[] = {
      {50051, 4, 0, 0x30},     {51180, 4, 0, 4},        {51181, 4, 0, 0},        {51188, 4, 0, 0},
      {51189, 4, 0, 4},        {51201, 4, 59200, 4},    {51208, 1, 59200, 1},    {51209, 4, 0, 4},
      {51210, 4, 0, 4},        {51211, 4, 59210, 4},    {51225, 0, 59220, 0},    {51231, 4, 59230, 0x30},
      {51238, 0, 59230, 0x30}, {51239, 4, 0, 4},        {50043, 0x10, 0, 0x10},  {51241, 4, 0, 4},
  };
  for (const Case& c : cases) {
    const MessageLook look = MessageLookFor(c.id, c.style);
    EXPECT_EQ(look.captionId, c.caption) << c.id;
    EXPECT_EQ(look.style, c.wantStyle) << c.id;
  }
}

TEST(MessageText, TimePrefix) {
  char out[20];
  FormatLogTimePrefix(3, 7, 9, 5, 2, 45, out);
  EXPECT_STREQ(out, "03/07 09:05:02:045 ");
  FormatLogTimePrefix(12, 31, 23, 59, 59, 999, out);
  EXPECT_STREQ(out, "12/31 23:59:59:999 ");
}

TEST(MessageText, LogWindowRows) {
  for (uint32_t row = 0; row < 7; ++row) EXPECT_EQ(LogWindowRow(row * 14), static_cast<int>(row));
  EXPECT_EQ(LogWindowRow(90), -1);
  EXPECT_EQ(LogWindowRow(98), -1);
  EXPECT_EQ(LogWindowRow(15), -1);
}

TEST(CodePages, AsciiTiesGoToTheLowestBit) {
  CodePageCounter c;
  // With every character counted for every set, all counts tie and the lowest bit must win. An
  // empty counter gives the same answer.
  c.Add(12, 0xFFFFFFFF);  // ASCII is in every set
  EXPECT_EQ(c.WinnerSet(), 1u);
  EXPECT_EQ(CodePageCounter().WinnerSet(), 1u);
}

TEST(CodePages, LongestCoverageWins) {
  // 10 characters in {Latin-1, Cyrillic}, 3 in {Cyrillic}.
  CodePageCounter c;
  // Count(n) is the total for bit n: bit 0 saw 10, bit 2 saw 10 + 3 = 13, so set 0x4 wins.
  c.Add(10, 0x1 | 0x4);
  c.Add(3, 0x4);
  EXPECT_EQ(c.Count(0), 10u);
  EXPECT_EQ(c.Count(2), 13u);
  EXPECT_EQ(c.WinnerSet(), 0x4u);
}

TEST(CodePages, CharsetTable) {
  // Each row is a code-page bit and the charset expected for it. The last two rows show an
  // unlisted bit (128) and a value with two bits set (3) both giving 1.
  const uint32_t table[][2] = {{1, 0},     {2, 238},    {4, 204},    {8, 162},    {16, 177},
                               {32, 178},  {64, 186},   {256, 222},  {512, 128},  {1024, 134},
                               {2048, 129}, {4096, 136}, {8192, 130}, {128, 1},   {3, 1}};
  for (const auto& row : table) EXPECT_EQ(CharsetOfCodePageBit(row[0]), row[1]) << row[0];
}

TEST(CodePages, DefaultFontHeights) {
  // The expected height depends on the DPI and point size together. The last case shows that the
  // flag set to false with a non-zero DPI and size 10 gives 0.
  EXPECT_EQ(DefaultLogFontHeight(96, 8, true), -11);
  EXPECT_EQ(DefaultLogFontHeight(120, 8, true), -11);
  EXPECT_EQ(DefaultLogFontHeight(0, 8, false), -11);
  EXPECT_EQ(DefaultLogFontHeight(96, 10, true), -13);
  EXPECT_EQ(DefaultLogFontHeight(120, 10, true), -16);
  EXPECT_EQ(DefaultLogFontHeight(96, 10, false), 0);
}

TEST(StringBlock, CopyRules) {
  // Strings 0 "ab", 1 "", 2 "123456789", the rest empty.
  std::u16string block;
  // Each string is its length unit followed by that many units. The 13 trailing zero lengths make
  // strings 3 through 15 empty, 16 strings in all.
  block += char16_t(2);
  block += u"ab";
  block += char16_t(0);
  block += char16_t(9);
  block += u"123456789";
  block.append(13, char16_t(0));
  const auto* units = reinterpret_cast<const uint16_t*>(block.data());
  char16_t out[16];
  // Capacity 5 copies 4 units and terminates, and the return is the count copied. Capacity 9
  // likewise gives 8.
  EXPECT_EQ(CopyStringFromBlock(units, block.size(), 2, out, 5), 4);
  EXPECT_EQ(std::u16string(out), u"1234");
  EXPECT_EQ(CopyStringFromBlock(units, block.size(), 2, out, 10), 9);
  EXPECT_EQ(std::u16string(out), u"123456789");
  EXPECT_EQ(CopyStringFromBlock(units, block.size(), 2, out, 9), 8);
  EXPECT_EQ(CopyStringFromBlock(units, block.size(), 0, out, 16), 2);
  EXPECT_EQ(CopyStringFromBlock(units, block.size(), 1, out, 16), 0);
  EXPECT_EQ(std::u16string(out), u"");
  EXPECT_EQ(CopyStringFromBlock(units, block.size(), 15, out, 16), 0);
  // A block cut inside a string, or before the wanted one.
  EXPECT_EQ(CopyStringFromBlock(units, 6, 2, out, 16), -1);
  EXPECT_EQ(CopyStringFromBlock(units, 3, 2, out, 16), -1);
}

TEST(DialogGeometry, CentreOverOwner) {
  int32_t x = 0, y = 0;
  // Owner 401 x 301 at (100, 100): x = 100 + 200 - 100 = 200 and y = 100 + 150 - 50 = 200, fitting
  // well inside 1024 x 768.
  EXPECT_TRUE(CentreOverOwner({100, 100, 501, 401}, 200, 100, 1024, 768, &x, &y));
  EXPECT_EQ(x, 100 + 401 / 2 - 100);
  EXPECT_EQ(y, 100 + 301 / 2 - 50);
  // Off the left or top edge, or touching the screen's right or bottom: left alone.
  EXPECT_FALSE(CentreOverOwner({0, 0, 100, 100}, 200, 50, 1024, 768, &x, &y));
  EXPECT_FALSE(CentreOverOwner({0, 0, 200, 100}, 200, 50, 1024, 768, &x, &y));  // x == 0
  EXPECT_TRUE(CentreOverOwner({0, 0, 202, 100}, 200, 50, 1024, 768, &x, &y));   // x == 1
  // x = 2 + 100 - 100 = 2 and y = 2 + 50 - 49 = 3, so both sides stay just inside the screen.
  EXPECT_TRUE(CentreOverOwner({2, 2, 202, 102}, 200, 98, 1024, 768, &x, &y));
  EXPECT_EQ(x, 2);
  EXPECT_EQ(y, 3);
  // x = 800 + 112 - 150 = 762, and 762 + 300 passes 1024, so the dialog is left where it is.
  EXPECT_FALSE(CentreOverOwner({800, 600, 1024, 768}, 300, 200, 1024, 768, &x, &y));
}

TEST(DialogGeometry, FilterListLength) {
  const char16_t filter[] = u"Clips\0*.mp4\0All\0*.*\0";
  // Every entry counts with its terminator, "Clips\0" is 6 and "All\0" is 4, plus one for the
  // final terminator. An empty list is just that 1, and null gives 0.
  EXPECT_EQ(FilterListLength(filter), 6u + 6 + 4 + 4 + 1);
  EXPECT_EQ(FilterListLength(u""), 1u);
  EXPECT_EQ(FilterListLength(nullptr), 0u);
}

}  // namespace
}  // namespace shell
