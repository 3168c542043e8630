/*
 * Table-driven checks of ParseCommandLine, KindOfAddress and PeelQuotes: each row pairs an input
 * with the result expected from it. Inputs are printed through U8 on failure, so the failing row
 * shows in the log. Parsed fields are compared only for rows that both should and did parse, so a
 * refused line is judged by its return value alone.
 */
#include <gtest/gtest.h>

#include "engine/command_line.h"
#include "platform/os.h"

namespace {
// gtest prints std::string, so the UTF-16 input is converted only to show it beside a failed
// expectation.
std::string U8(const std::u16string& s) { return platform::utf16ToUtf8(s); }
}  // namespace

// The rows show that option letters are case-insensitive (-n7, -v42, -x). Unknown options, a
// trailing word, joined flags (-LX), a lone "-" and an option missing its argument all refuse the
// whole line.
TEST(CommandLine, OptionsBoundsAndQuotes) {
  struct Case {
    std::u16string line;
    bool ok;
    std::u16string name;
    bool repeat;
    // -L alone gives 10100. -N gives repeat with its count capped at 100, and no repeat with 0 for
    // zero or negative counts. In "-L -N5" the later -N5 replaces -L's 10100.
    uint32_t playCount;
    bool exitWhenDone;
    // -1 means no -V was given. A given value is clamped into 0..100, so 150 gives 100 and -5
    // gives 0.
    int volume;
    // The -A name is upper-cased ("-Aevrc" gives "EVRC"). Nine letters fit and ten make the line
    // fail.
    std::u16string codec;
  };
  // Unquoted names may hold blanks when they end in .mp4, .3gp or .3g2, but "a.mp4.3gp" fails
  // because any ".MP4" in the name decides where it ends. Quoted names are taken whole.
  const Case cases[] = {
      {u"", true, u"", false, 0, false, -1, u""},
      {u"c:\\clips\\a.mp4 -L", true, u"c:\\clips\\a.mp4", true, 10100, false, -1, u""},
      {u"a.mp4 -N0", true, u"a.mp4", false, 0, false, -1, u""},
      {u"a.mp4 -N-3", true, u"a.mp4", false, 0, false, -1, u""},
      {u"a.mp4 -N250", true, u"a.mp4", true, 100, false, -1, u""},
      {u"a.mp4 -n7", true, u"a.mp4", true, 7, false, -1, u""},
      {u"a.mp4 -N99999999999999", true, u"a.mp4", true, 100, false, -1, u""},
      {u"a.mp4 -V150", true, u"a.mp4", false, 0, false, 100, u""},
      {u"a.mp4 -V-5", true, u"a.mp4", false, 0, false, 0, u""},
      {u"a.mp4 -v42 -x", true, u"a.mp4", false, 0, true, 42, u""},
      {u"a.mp4   -Aevrc", true, u"a.mp4", false, 0, false, -1, u"EVRC"},
      {u"a.mp4 -L -N5", true, u"a.mp4", true, 5, false, -1, u""},
      {u"\"C:\\My Clips\\Big Show.MP4\" -L", true, u"C:\\My Clips\\Big Show.MP4", true, 10100, false, -1, u""},
      {u"\"C:\\My Clips\\show.krc\" -X", true, u"C:\\My Clips\\show.krc", false, 0, true, -1, u""},
      {u"rtsp://host/live -V10", true, u"rtsp://host/live", false, 0, false, 10, u""},
      // 3GPP's files end their name as ".MP4" does, so blanks may stand in it.
      {u"C:\\My Clips\\Talk.3gp -X", true, u"C:\\My Clips\\Talk.3gp", false, 0, true, -1, u""},
      {u"\"c:\\a b.3G2\" -L", true, u"c:\\a b.3G2", true, 10100, false, -1, u""},
      {u"c:\\a.3gp.mp4 -X", true, u"c:\\a.3gp.mp4", false, 0, true, -1, u""},  // a ".MP4" anywhere rules
      {u"c:\\a.mp4.3gp -X", false, u"", false, 0, false, -1, u""},
      {u"c:\\a.3gp.bak", false, u"", false, 0, false, -1, u""},
      {u"a.mp4 -Q", false, u"", false, 0, false, -1, u""},
      {u"a.mp4 -L extra", false, u"", false, 0, false, -1, u""},
      {u"a.mp4 -LX", false, u"", false, 0, false, -1, u""},
      {u"a.mp4 -N", false, u"", false, 0, false, -1, u""},
      {u"a.mp4 -V1x", false, u"", false, 0, false, -1, u""},
      {u"a.mp4 -A", false, u"", false, 0, false, -1, u""},
      {u"a.mp4 -AABCDEFGHIJ", false, u"", false, 0, false, -1, u""},  // 10 letters do not fit
      {u"a.mp4 -AABCDEFGHI", true, u"a.mp4", false, 0, false, -1, u"ABCDEFGHI"},
      {u"a.mp4 -", false, u"", false, 0, false, -1, u""},
  };
  for (const Case& c : cases) {
    PlayerCommandLine p;
    const bool ok = ParseCommandLine(c.line, &p);
    EXPECT_EQ(ok, c.ok) << U8(c.line);
    // A row meant to fail carries placeholder fields, so comparing them would prove nothing.
    if (!ok || !c.ok) continue;
    EXPECT_EQ(p.name, c.name) << U8(c.line);
    EXPECT_EQ(p.repeat, c.repeat) << U8(c.line);
    EXPECT_EQ(p.playCount, c.playCount) << U8(c.line);
    EXPECT_EQ(p.exitWhenDone, c.exitWhenDone) << U8(c.line);
    EXPECT_EQ(p.volume, c.volume) << U8(c.line);
    EXPECT_EQ(p.audioCodec, c.codec) << U8(c.line);
  }
}

// The name here is 3 + 260 + 4 = 267 UTF-16 units, so the whole line is refused rather than cut.
// The 251 'y' plus ".mp4" below make 255 units and parse unchanged.
TEST(CommandLine, OverlongNameIsRefusedNotTruncated) {
  const std::u16string name = u"c:\\" + std::u16string(260, u'x') + u".mp4";
  PlayerCommandLine p;
  EXPECT_FALSE(ParseCommandLine(name, &p));
  const std::u16string fits = std::u16string(251, u'y') + u".mp4";  // 255 units
  EXPECT_TRUE(ParseCommandLine(fits, &p));
  EXPECT_EQ(p.name, fits);
}

TEST(Address, KindByPrefixAndExtension) {
  struct Case {
    std::u16string address;
    AddressKind kind;
  };
  const Case cases[] = {
      {u"rtsp://server/clip", AddressKind::stream},
      {u"RTSP://server/clip.mp4", AddressKind::stream},
      {u"file://c:/a.mp4", AddressKind::file},
      {u"http://server/a.mp4", AddressKind::download},
      {u"c:\\clips\\a.Mp4", AddressKind::file},
      {u"c:\\clips\\a.mp4.bak", AddressKind::descriptor},  // only the first .MP4 counts
      {u"c:\\x.mp4\\a.mp4", AddressKind::descriptor},
      {u"c:\\clips\\show.krc", AddressKind::descriptor},
      {u"c:\\clips\\a.3gp", AddressKind::file},
      {u"C:\\CLIPS\\A.3G2", AddressKind::file},
      {u"c:\\clips\\a.3gp.mp4", AddressKind::file},
      {u"c:\\clips\\a.mp4.3gp", AddressKind::descriptor},  // a ".MP4" anywhere rules
      {u"c:\\x.3gp\\a.3g2", AddressKind::descriptor},      // the first 3GPP ending counts
      {u"c:\\clips\\a.3gpp", AddressKind::descriptor},
      {u"c:\\clips\\a3gp", AddressKind::descriptor},
      {u"rtsp:/bad", AddressKind::descriptor},
  };
  for (const Case& c : cases) EXPECT_EQ(KindOfAddress(c.address), c.kind) << U8(c.address);
}

// Every layer of enclosing quotes is peeled, so "\"\"a.mp4\"\"" yields a.mp4. A lone quote leaves
// nothing.
TEST(Address, PeelQuotes) {
  EXPECT_EQ(PeelQuotes(u"\"a b.mp4\""), u"a b.mp4");
  EXPECT_EQ(PeelQuotes(u"\"\"a.mp4\"\""), u"a.mp4");
  EXPECT_EQ(PeelQuotes(u"a.mp4"), u"a.mp4");
  EXPECT_EQ(PeelQuotes(u"\""), u"");
}
