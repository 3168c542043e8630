// BMP reading and writing, the picture the engine keeps, and the row and
// pixel routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mediaengine/stillimage.h"

using namespace mediaengine;

namespace {

// One BMP file for MakeBmp to build. The defaults give a 4 x 2, 24-bit, uncompressed picture
// behind a 40-byte header, and each test changes only the fields it needs.
struct BmpSpec {
  int width = 4;
  int height = 2;
  int bits = 24;
  uint32_t compression = 0;
  uint32_t colorsUsed = 0;
  std::vector<uint32_t> palette;  // 0x00RRGGBB
  bool topDown = false;            // a negative height
  std::vector<uint32_t> masks;     // red, green, blue: behind a first-version header
  uint32_t headerSize = 40;        // larger: the masks inside it
  // Byte of file row r (0 = bottom) at column byte i.
  std::function<uint8_t(int r, int i)> byte = [](int r, int i) { return uint8_t(r * 16 + i); };
};

// Appends v lowest byte first, the order of every multi-byte BMP field.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

std::vector<uint8_t> MakeBmp(const BmpSpec& s) {
  // rowBytes is one row's pixel bits rounded up to whole bytes, and fileRow pads that to a
  // multiple of 4 as BMP rows are stored: 3 pixels at 24 bits give 9 and 12, and 4 pixels at 1 bit
  // give 1 and 4.
  const size_t rowBytes = (size_t(s.width) * size_t(s.bits) + 7) / 8, fileRow = (rowBytes + 3) / 4 * 4;
  std::vector<uint8_t> out = {'B', 'M'};
  // Behind a 40-byte header the masks follow it and push the pixels back. With a larger header
  // (108, 124) they are written straight after its first 40 bytes, into its own mask fields, so
  // the header size already covers them.
  const size_t masksBehind = s.headerSize == 40 ? s.masks.size() : 0;
  // The pixel offset is the 14-byte file header, the info header, any masks behind it and 4 bytes
  // per palette entry; by default 14 + 40 = 54.
  const uint32_t offset = uint32_t(14 + s.headerSize + 4 * (masksBehind + s.palette.size()));
  // The file size is the pixel offset plus fileRow bytes for each row, by default 54 + 2 x 12 =
  // 78.
  Put32(out, uint32_t(offset + fileRow * size_t(s.height)));
  Put32(out, 0);
  Put32(out, offset);
  Put32(out, s.headerSize);
  Put32(out, uint32_t(s.width));
  // A top-down picture stores its height negated, which the cast keeps as two's complement.
  Put32(out, uint32_t(s.topDown ? -s.height : s.height));
  // One colour plane, then the depth, each a 16-bit field.
  out.push_back(1), out.push_back(0);
  out.push_back(uint8_t(s.bits)), out.push_back(0);
  Put32(out, s.compression);
  // Image size and the two resolutions are left zero.
  for (int i = 0; i < 3; ++i) Put32(out, 0);
  Put32(out, s.colorsUsed);
  // Important colours are zero, and the 40-byte header ends here at file byte 54.
  Put32(out, 0);
  for (uint32_t m : s.masks) Put32(out, m);
  while (out.size() < 14 + s.headerSize + 4 * masksBehind) out.push_back(0);
  // An entry of 0x00RRGGBB written lowest byte first comes out blue, green, red, zero, the palette
  // order BMP uses.
  for (uint32_t c : s.palette) Put32(out, c);
  // Rows are written in file order, so r = 0 is the first stored row (the bottom one unless the
  // height is negative), and bytes past rowBytes are zero padding.
  for (int r = 0; r < s.height; ++r)
    for (size_t i = 0; i < fileRow; ++i) out.push_back(i < rowBytes ? s.byte(r, int(i)) : 0);
  return out;
}

// A row of a few pixels, each 0x00RRGGBB, in the bytes of a depth: the
// layout the reader must undo.
std::vector<uint8_t> PixelBytes(const std::vector<uint32_t>& colours, int bits, const std::vector<uint32_t>& masks) {
  std::vector<uint8_t> out;
  for (uint32_t c : colours) {
    uint32_t v = 0;
    // k = 0, 1, 2 takes red, green and blue from the colour's bits 16, 8 and 0, each with the mask
    // of the same index.
    for (int k = 0; k < 3; ++k) {
      const uint32_t mask = masks[size_t(k)];
      // shift stops at the mask's lowest set bit, and every mask passed here has one.
      unsigned shift = 0;
      while (!(mask >> shift & 1)) ++shift;
      // most is the largest value the field holds, and byte is the colour's 8-bit channel.
      const uint32_t most = mask >> shift, byte = (c >> (16 - 8 * k)) & 0xFF;
      // The channel is scaled into the field: red 0xFF under 0xF800 gives 31 << 11 = 0xF800. The
      // test colours use only 0 and 255, so each channel lands exactly on 0 or the field's largest
      // value.
      v |= (byte * most / 255) << shift;
    }
    // The low bits/8 bytes are emitted lowest first, so under rgb888 at 24 bits the colour
    // 0xRRGGBB comes out blue, green, red, as BMP stores it.
    for (int i = 0; i < bits / 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
  }
  return out;
}

// Only the text after the last dot decides, in any letter case and even after a path with
// backslashes; no known extension gives Invalid.
TEST(StillImageNames, KindByExtension) {
  EXPECT_EQ(ImageKindFromName("C:\\pictures\\Still.JPG"), ImageKind::Jpeg);
  EXPECT_EQ(ImageKindFromName("a.jpeg"), ImageKind::Jpeg);
  EXPECT_EQ(ImageKindFromName("a.b.Bmp"), ImageKind::Bmp);
  EXPECT_EQ(ImageKindFromName("a.gif"), ImageKind::Invalid);
  EXPECT_EQ(ImageKindFromName("noextension"), ImageKind::Invalid);
}

TEST(ReadBmp, TwentyFourBitRowsComeTopDown) {
  BmpSpec s;
  s.width = 3, s.height = 2;
  std::vector<uint8_t> file = MakeBmp(s);
  BmpImage image;
  std::string error;
  ASSERT_TRUE(ReadBmp(file.data(), file.size(), &image, &error)) << error;
  // 3 pixels x 3 bytes x 2 rows: each file row's 3 padding bytes are not kept.
  ASSERT_EQ(image.rows.size(), 18u);
  // File row 1 holds 16 + i at byte i, so it becomes rows 0 to 8, and file row 0 (bytes 0 to 8)
  // follows it.
  EXPECT_EQ(image.rows[0], 16) << "the file's second row is the top";
  EXPECT_EQ(image.rows[8], 16 + 8);
  EXPECT_EQ(image.rows[9], 0);
  EXPECT_EQ(image.rows[17], 8);
}

// 16 and 32 bits, plain and in bit fields (the masks behind the first
// header or inside a later one), either row order: a 32-bit picture was
// refused, a 16-bit one read as black, a top-down one refused.
TEST(ReadBmp, DeepPixelsAndBothRowOrders) {
  // Top row, then bottom row; colours each depth holds exactly.
  const std::vector<uint32_t> top = {0xFF0000, 0x00FF00, 0x0000FF}, bottom = {0xFFFFFF, 0x000000, 0xFF00FF};
  // These masks feed PixelBytes. rgb555 and rgb888 are also the layouts a plain 16- or 32-bit
  // picture must be read with, since no masks are written for one.
  const std::vector<uint32_t> rgb555 = {0x7C00, 0x03E0, 0x001F}, rgb565 = {0xF800, 0x07E0, 0x001F},
                              rgb888 = {0xFF0000, 0x00FF00, 0x0000FF}, bgr888 = {0x0000FF00, 0x00FF0000, 0xFF000000};
  const struct {
    const char* what;
    int bits;
    uint32_t compression;
    std::vector<uint32_t> masks;  // of the pixels; given in the file when bit fields
    uint32_t headerSize;
    bool topDown;
  } cases[] = {
      {"24 bits top-down", 24, 0, {}, 40, true},
      {"32 bits plain", 32, 0, rgb888, 40, false},
      {"32 bits plain, top-down", 32, 0, rgb888, 40, true},
      {"32 bits in fields", 32, 3, rgb888, 40, false},
      {"32 bits in fields, blue on top", 32, 3, bgr888, 40, false},
      {"32 bits, the masks in a later header", 32, 3, rgb888, 108, true},
      {"32 bits with alpha fields", 32, 6, rgb888, 40, false},
      {"16 bits plain (5-5-5)", 16, 0, rgb555, 40, false},
      {"16 bits in fields (5-6-5)", 16, 3, rgb565, 40, false},
      {"16 bits in fields, the masks in a later header", 16, 3, rgb565, 124, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BmpSpec s;
    s.width = 3, s.height = 2, s.bits = c.bits, s.compression = c.compression, s.topDown = c.topDown;
    s.headerSize = c.headerSize;
    // Only the bit-field compressions (3 and 6) put masks into the file.
    if (c.compression) s.masks = c.masks;
    // Under rgb888 PixelBytes leaves a 32-bit pixel's top byte zero, so this alpha mask overlaps
    // no colour.
    if (c.compression == 6) s.masks.push_back(0xFF000000);  // an alpha mask clear of the colours
    // rows[0] holds the top row's bytes and rows[1] the bottom's; 24 bits uses rgb888 only to get
    // the blue, green, red order.
    const std::vector<uint8_t> rows[2] = {
        c.bits == 24 ? PixelBytes(top, 24, rgb888) : PixelBytes(top, c.bits, c.masks),
        c.bits == 24 ? PixelBytes(bottom, 24, rgb888) : PixelBytes(bottom, c.bits, c.masks)};
    // File row 0 is the bottom row, unless the picture is top-down.
    s.byte = [&](int r, int i) { return rows[(r == 0) == c.topDown ? 0 : 1][size_t(i)]; };
    const std::vector<uint8_t> file = MakeBmp(s);
    BmpImage image;
    std::string error;
    ASSERT_TRUE(ReadBmp(file.data(), file.size(), &image, &error)) << error;
    ASSERT_EQ(image.width, 3);
    ASSERT_EQ(image.height, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        const uint32_t want = (y == 0 ? top : bottom)[size_t(x)];
        // The read picture has 3 bytes a pixel and 9 a row, top row first, with blue at p[0] and
        // red at p[2].
        const uint8_t* p = &image.rows[size_t(y * 9 + x * 3)];
        EXPECT_EQ(uint32_t(p[2] << 16 | p[1] << 8 | p[0]), want) << "row " << y << " (0 = top), pixel " << x;
      }
  }
}

TEST(ReadBmp, PaletteDepthsMostSignificantBitsFirst) {
  const std::vector<uint32_t> palette = {0x000000, 0x112233, 0x445566, 0x778899};
  struct {
    int bits;
    uint8_t firstByte;
    std::vector<int> indexes;  // of the first pixels
  } cases[] = {
      {1, 0b10100000, {1, 0, 1, 0}},
      {4, 0x31, {3, 1}},
      {8, 0x02, {2}},
  };
  for (const auto& c : cases) {
    BmpSpec s;
    s.width = int(c.indexes.size()), s.height = 1, s.bits = c.bits;
    // 2 entries at 1 bit and 4 at 4 and 8 bits, so every index used has a colour.
    s.palette.assign(palette.begin(), palette.begin() + std::min(4, 1 << c.bits));
    s.colorsUsed = uint32_t(s.palette.size());
    // Only the row's first byte carries indexes. 0b10100000 at 1 bit reads 1, 0, 1, 0, and 0x31 at
    // 4 bits reads 3 then 1: the high bits come first.
    s.byte = [&](int, int i) { return i == 0 ? c.firstByte : uint8_t(0); };
    std::vector<uint8_t> file = MakeBmp(s);
    BmpImage image;
    std::string error;
    ASSERT_TRUE(ReadBmp(file.data(), file.size(), &image, &error)) << c.bits << ": " << error;
    for (size_t x = 0; x < c.indexes.size(); ++x) {
      uint32_t colour = palette[size_t(c.indexes[x])];
      // Blue is the palette entry's low byte and red its bits 16 to 23; green is not checked.
      EXPECT_EQ(image.rows[3 * x], uint8_t(colour)) << c.bits << " bits, pixel " << x;
      EXPECT_EQ(image.rows[3 * x + 2], uint8_t(colour >> 16));
    }
  }
}

TEST(ReadBmp, IndexBeyondThePaletteIsBlack) {
  BmpSpec s;
  // colorsUsed 2 puts index 200 out of range, so pixel 0 (index 1) is white and pixel 1 black.
  s.width = 2, s.height = 1, s.bits = 8, s.colorsUsed = 2, s.palette = {0xFFFFFF, 0xFFFFFF};
  s.byte = [](int, int i) { return uint8_t(i == 0 ? 1 : 200); };
  std::vector<uint8_t> file = MakeBmp(s);
  BmpImage image;
  std::string error;
  ASSERT_TRUE(ReadBmp(file.data(), file.size(), &image, &error)) << error;
  EXPECT_EQ(image.rows, (std::vector<uint8_t>{255, 255, 255, 0, 0, 0}));
}

TEST(ReadBmp, Refusals) {
  // Builds the default 4 x 2, 24-bit file with one change applied.
  auto with = [](std::function<void(BmpSpec&)> change) {
    BmpSpec s;
    change(s);
    return MakeBmp(s);
  };
  std::vector<uint8_t> truncated = with([](BmpSpec&) {});
  // The default file is 78 bytes, and the last 5 pixel bytes go.
  truncated.resize(truncated.size() - 5);
  // 8000 x 8000 claimed by a file of one small picture.
  std::vector<uint8_t> hugeInTinyFile = with([](BmpSpec&) {});
  // Width and height start at bytes 18 and 22 (the 14-byte file header, then the 4-byte header
  // size). Their low two bytes become 0x40, 0x1F and the high ones stay zero.
  for (int at : {18, 22}) hugeInTinyFile[size_t(at)] = 0x40, hugeInTinyFile[size_t(at) + 1] = 0x1F;
  std::vector<uint8_t> notBmp = with([](BmpSpec&) {});
  // Breaks the "BM" magic.
  notBmp[1] = 'A';
  struct {
    const char* name;
    std::vector<uint8_t> file;
    const char* error;
  } cases[] = {
      // What is not read is named.
      {"run-length", with([](BmpSpec& s) { s.bits = 8, s.compression = 1, s.palette = {0}; }),
       "This is a compressed file: run-length coded BMP files (8 bits per pixel) are not read"},
      {"a PNG inside", with([](BmpSpec& s) { s.bits = 0, s.compression = 5; }),
       "This is a compressed file: a PNG picture inside a BMP file is not read"},
      {"2 bits", with([](BmpSpec& s) { s.bits = 2; }), "BMP files of 2 bits per pixel are not read"},
      {"64 bits", with([](BmpSpec& s) { s.bits = 64; }), "BMP files of 64 bits per pixel are not read"},
      {"bit fields at 24 bits", with([](BmpSpec& s) { s.compression = 3, s.masks = {0xFF0000, 0xFF00, 0xFF}; }),
       "Bit fields at 24 bits per pixel are not read"},
      {"a mask with a gap", with([](BmpSpec& s) { s.bits = 32, s.compression = 3, s.masks = {0xF0F000, 0xFF00, 0xFF}; }),
       "The BMP file's colour masks are not read: red 0x00F0F000, green 0x0000FF00, blue 0x000000FF"},
      {"a mask past the pixel", with([](BmpSpec& s) { s.bits = 16, s.compression = 3, s.masks = {0x1F0000, 0x7E0, 0x1F}; }),
       "The BMP file's colour masks are not read: red 0x001F0000, green 0x000007E0, blue 0x0000001F"},
      {"an empty mask", with([](BmpSpec& s) { s.bits = 32, s.compression = 3, s.masks = {0, 0xFF00, 0xFF}; }),
       "The BMP file's colour masks are not read: red 0x00000000, green 0x0000FF00, blue 0x000000FF"},
      {"overlapping masks", with([](BmpSpec& s) {
         // Red's bit 10 is also green's top bit.
         s.bits = 16, s.compression = 3, s.masks = {0xFC00, 0x7E0, 0x1F};
       }),
       "The BMP file's colour masks overlap: red 0x0000FC00, green 0x000007E0, blue 0x0000001F"},
      {"one mask twice", with([](BmpSpec& s) {
         // Red and blue both take 0xFF.
         s.bits = 32, s.compression = 3, s.masks = {0xFF, 0xFF00, 0xFF};
       }),
       "The BMP file's colour masks overlap: red 0x000000FF, green 0x0000FF00, blue 0x000000FF"},
      // The alpha mask behind the colours in a first-version header, and
      // inside a larger one.
      {"alpha over red", with([](BmpSpec& s) {
         // Four masks behind a 40-byte header make the fourth the alpha mask, and its bit 23 is
         // also red's top bit.
         s.bits = 32, s.compression = 6, s.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF800000};
       }),
       "The BMP file's colour masks overlap: red 0x00FF0000, green 0x0000FF00, blue 0x000000FF, alpha 0xFF800000"},
      {"alpha over blue, inside the header", with([](BmpSpec& s) {
         // In a 108-byte header the four masks land in its own fields, and alpha's bit 0 is also
         // blue's.
         s.bits = 16, s.compression = 3, s.headerSize = 108, s.masks = {0x7C00, 0x3E0, 0x1F, 0x8001};
       }),
       "The BMP file's colour masks overlap: red 0x00007C00, green 0x000003E0, blue 0x0000001F, alpha 0x00008001"},
      {"no magic", notBmp, "Not a valid BMP File"},
      {"short header", std::vector<uint8_t>(notBmp.begin(), notBmp.begin() + 30), "Not a valid BMP File"},
      {"truncated rows", truncated, "Read Error"},
      {"huge picture in a tiny file", hugeInTinyFile, "Read Error"},
      {"too large a side", with([](BmpSpec& s) { s.width = 20000, s.height = 1; }), "Unsupported image size"},
      {"too many pixels", with([](BmpSpec& s) { s.width = 16384, s.height = 4097, s.bits = 1, s.palette = {0, 0}; }),
       "Unsupported image size"},
      {"the least height", with([](BmpSpec& s) { s.height = INT32_MIN; }), "Unsupported image size"},
      {"zero width", with([](BmpSpec& s) { s.width = 0; }), "Unsupported image size"},
      {"more colours than the depth holds", with([](BmpSpec& s) { s.bits = 1, s.colorsUsed = 3, s.palette = {0, 0, 0}; }),
       "Corrupt palette"},
      {"palette cut short", with([](BmpSpec& s) { s.bits = 8, s.colorsUsed = 0, s.palette = {0}; }), "Read Error!"},
  };
  // Each refusal returns false, sets exactly the given text and leaves no rows behind.
  for (const auto& c : cases) {
    BmpImage image;
    std::string error;
    EXPECT_FALSE(ReadBmp(c.file.data(), c.file.size(), &image, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_TRUE(image.rows.empty()) << c.name;
  }
}

TEST(LoadBmpPicture, SizesPaddingAndScaling) {
  struct {
    int width, height, bits;
    int headerWidth, headerHeight;
    // rowBytes is RowSize24 of the header width. 175 x 3 = 525 rounds to 528 = 176 x 3, so the
    // header claims 176 pixels. 174 x 3 = 522 rounds to 524, which holds no whole pixel, so the
    // width stays 174.
    size_t rowBytes;
  } cases[] = {
      {175, 2, 24, 176, 2, 528},      // the padding holds a whole pixel
      {174, 2, 24, 174, 2, 524},
      {127, 96, 24, 128, 96, 384},    // a still image out of range that the header put in it
      {2000, 900, 24, 1280, 900, 3840},
      {1280, 1024, 24, 1280, 1024, 3840},  // not scaled
      {8, 1100, 24, 8, 1024, 24},
      {3, 2, 16, 4, 2, 12},      // 9 bytes padded to 12 hold a fourth pixel
      {3, 2, 32, 4, 2, 12},
  };
  // In these cases the width is brought to 1280 at most and the height to 1024 at most, each on
  // its own: 2000 x 900 becomes 1280 x 900, and 8 x 1100 becomes 8 x 1024.
  for (const auto& c : cases) {
    BmpSpec s;
    s.width = c.width, s.height = c.height, s.bits = c.bits;
    // Every file byte is 77, so a 24-bit picture reads 77 in every channel.
    s.byte = [](int, int) { return uint8_t(77); };
    std::vector<uint8_t> file = MakeBmp(s);
    StillPicture picture;
    std::string error;
    ASSERT_TRUE(LoadBmpPicture(file.data(), file.size(), &picture, &error)) << c.width << ": " << error;
    EXPECT_EQ(picture.header.width, c.headerWidth) << c.width << " x " << c.height;
    EXPECT_EQ(picture.header.height, c.headerHeight);
    // The file's own size beside the header's, for whoever names or judges it.
    EXPECT_EQ(picture.fileWidth, c.width);
    EXPECT_EQ(picture.fileHeight, c.height);
    // Whatever depth is read, the kept picture is 24 bits.
    EXPECT_EQ(picture.header.bitCount, 24);
    EXPECT_EQ(RowSize24(picture.header.width), c.rowBytes);
    // For 175 x 2 that is 528 x 2 = 1056 bytes.
    EXPECT_EQ(picture.header.imageSize, c.rowBytes * size_t(c.headerHeight));
    ASSERT_EQ(picture.pixels.size(), picture.header.imageSize);
    // 0x4D4D in 5-5-5 holds blue 13 of 31; a 32-bit pixel's top byte is unused.
    const uint8_t expected = c.bits == 16 ? uint8_t((13 * 255 + 15) / 31) : 77;
    EXPECT_EQ(picture.pixels[0], expected);
    EXPECT_EQ(picture.pixels[picture.pixels.size() / 2], expected);
    // A column the padding adds repeats the last, in every row: it was black.
    for (int y = 0; y < c.headerHeight && c.headerWidth > c.width && c.headerHeight == c.height; ++y)
      for (int k = 0; k < 3; ++k) {
        // last is the first byte of the added column, y x 528 + 525 for 175 wide. The loop runs
        // only where the width grew and the height was not scaled.
        const size_t last = size_t(y) * c.rowBytes + size_t(c.width) * 3;
        EXPECT_EQ(picture.pixels[last + size_t(k)], picture.pixels[last - 3 + size_t(k)]) << "row " << y;
      }
  }
}

TEST(WriteBmp, ReadsBackAsItWasWritten) {
  const int width = 5, height = 3;
  // Width 5 gives 15 pixel bytes, rounded to 16 a row, 48 in all.
  std::vector<uint8_t> pixels(RowSize24(width) * height);
  // Padding bytes are zero, so the buffer matches what the reader hands back.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i % RowSize24(width)) < width * 3 ? uint8_t(i * 7) : 0;
  std::vector<uint8_t> file = WriteBmp(pixels.data(), width, height);
  // A 54-byte header (14 + 40) with no palette, then the rows as given: 102 bytes.
  ASSERT_EQ(file.size(), 54 + pixels.size());
  // Only the size field's low two bytes are checked, and 102 fits in them.
  EXPECT_EQ(file[2] | file[3] << 8, int(file.size()));
  EXPECT_EQ(file[10], 54);
  EXPECT_EQ(file[14], 40);
  EXPECT_EQ(file[28], 24);
  StillPicture picture;
  std::string error;
  ASSERT_TRUE(LoadBmpPicture(file.data(), file.size(), &picture, &error)) << error;
  // 15 bytes round to 16, not to a whole extra pixel, so no column is added and the bytes come
  // back unchanged.
  EXPECT_EQ(picture.pixels, pixels);
}

TEST(Rows, FlipAndPad) {
  std::vector<uint8_t> packed = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // 1 x 3
  std::vector<uint8_t> padded(12);
  // Width 1 makes 3-byte rows, each padded to 4 with a zero.
  PadRows(packed.data(), 1, 3, padded.data());
  EXPECT_EQ(padded, (std::vector<uint8_t>{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0}));
  // Rows swap in place, each at the same padded size.
  FlipRows(padded.data(), 1, 3);
  EXPECT_EQ(padded, (std::vector<uint8_t>{7, 8, 9, 0, 4, 5, 6, 0, 1, 2, 3, 0})) << "the middle row stays";
  // Heights 0 and -1 leave the buffer as it was.
  FlipRows(padded.data(), 1, 0);
  FlipRows(padded.data(), 1, -1);
  EXPECT_EQ(padded[0], 7);
}

TEST(Rows, ScaleDownAveragesEachBox) {
  // 4 x 2 to 2 x 1: each destination pixel averages a 2 x 2 box.
  const int sw = 4, sh = 2;
  std::vector<uint8_t> source(RowSize24(sw) * sh);
  // Only blue bytes are set; the two 2 x 2 boxes hold 10, 20, 30, 41 and 100 to 103.
  const uint8_t blue[2][4] = {{10, 20, 100, 101}, {30, 41, 102, 103}};
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) source[size_t(y) * RowSize24(sw) + size_t(x) * 3] = blue[y][x];
  std::vector<uint8_t> out(RowSize24(2), 0xEE);
  ScaleDown(source.data(), sw, sh, out.data(), 2, 1);
  // The sum 101 gives 25: the average is truncated.
  EXPECT_EQ(out[0], (10 + 20 + 30 + 41) / 4);
  EXPECT_EQ(out[3], (100 + 101 + 102 + 103) / 4);
  // RowSize24(2) is 8, so bytes 6 and 7 held 0xEE before the call.
  EXPECT_EQ(out[6], 0) << "the row's padding is cleared";
}

TEST(Yuv420ToRgb24, Vectors) {
  struct {
    uint8_t y, u, v;
    uint8_t b, g, r;
  } cases[] = {
      {16, 128, 128, 0, 0, 0},        // black
      {235, 128, 128, 254, 254, 254},  // (149 x 235 - 2384) >> 7 = 254
      {128, 255, 128, 255, 81, 130},  // Y' 130, B clamps, G - 50 x 127 / 128
      {128, 128, 0, 130, 234, 0},     // G + 13 x 128 / 16 = 104; R clamps at 0
      {0, 0, 255, 0, 0, 183},         // Y' -19; B, G clamp; R -19 + 202
  };
  for (const auto& c : cases) {
    // A 2 x 2 picture of one colour: one chroma sample.
    uint8_t y[4] = {c.y, c.y, c.y, c.y};
    uint8_t out[12];
    // One u and one v serve the whole 2 x 2 picture.
    Yuv420ToRgb24(y, &c.u, &c.v, out, 2, 2);
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(out[3 * p], c.b) << int(c.y) << "," << int(c.u) << "," << int(c.v);
      EXPECT_EQ(out[3 * p + 1], c.g);
      EXPECT_EQ(out[3 * p + 2], c.r);
    }
  }
  // Each chroma sample serves two columns and two rows.
  uint8_t y[8] = {100, 100, 100, 100, 100, 100, 100, 100};  // 4 x 2
  // u is 200 for the right half only, and v stays neutral at 128.
  uint8_t u[2] = {128, 200}, v[2] = {128, 128};
  uint8_t out[24];
  Yuv420ToRgb24(y, u, v, out, 4, 2);
  // Columns 0 and 1 share the first chroma sample.
  EXPECT_EQ(out[0], out[3]);
  // Columns 1 and 2 take different u.
  EXPECT_NE(out[3], out[6]);
  // With rows of 12 bytes, byte 21 is row 1, column 3, so the second row takes the same chroma as
  // the first.
  EXPECT_EQ(out[6], out[12 + 9]);
}

}  // namespace
