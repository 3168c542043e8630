/*
 * Reads uncompressed BMP files (palette, 16-, 24- and 32-bit, and bit-field pixels) into a
 * top-down buffer of blue-green-red bytes, writes plain 24-bit BMP files, and builds still
 * pictures. ReadBmp parses through ByteReader. It checks the header, colour masks, palette and the
 * presence of every row before it allocates, then unpacks row by row. LoadBmpPicture pads the rows
 * with PadRows, and MakeStillPicture flips them with FlipRows and shrinks them with ScaleDown past
 * the still limits. Yuv420ToRgb24 separately turns planar 4:2:0 frames into packed, unpadded rows,
 * blue first.
 */
#include "mediaengine/stillimage.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace mediaengine {

namespace {

// Little-endian reads with a sticky short-read flag: the reader checks once
// per header or row.
class ByteReader {
 public:
  // The reader keeps only the pointer, so the data must outlive it.
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Past the end it gives 0 and sets the sticky flag; the wider reads build on this, low byte
  // first.
  uint8_t U8() { return Have(1) ? data_[pos_++] : 0; }
  uint16_t U16() {
    uint16_t lo = U8();
    // The low byte is read in its own statement because the order in which the operands of `|` are
    // evaluated is unspecified.
    return static_cast<uint16_t>(lo | (U8() << 8));
  }
  uint32_t U32() {
    uint32_t lo = U16();
    return lo | (static_cast<uint32_t>(U16()) << 16);
  }
  // It returns null when fewer than n bytes remain, and the reader is then failed.
  const uint8_t* Take(size_t n) {
    if (!Have(n)) return nullptr;
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  // Seeking to exactly the size is allowed, and any later read fails; seeking past it fails at
  // once.
  bool Seek(size_t pos) {
    if (pos > size_) return Fail();
    pos_ = pos;
    return true;
  }
  size_t Pos() const { return pos_; }
  size_t Size() const { return size_; }
  bool Short() const { return short_; }

 private:
  bool Have(size_t n) {
    // The test subtracts rather than adding pos_ + n, so a huge n cannot wrap; Seek and Fail keep
    // pos_ at or below size_.
    if (n <= size_ - pos_) return true;
    return Fail();
  }
  // Moving to the end makes every later read fail too.
  bool Fail() {
    short_ = true;
    pos_ = size_;
    return false;
  }
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool short_ = false;
};

// The file's order is blue, green, red; the fourth byte of each entry is dropped.
struct PaletteEntry {
  uint8_t b, g, r;
};

// It returns false so a caller can set the error and return in one line.
bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// BMP compression values as stored in the header.
constexpr uint32_t kBmpRgb = 0, kBmpRle8 = 1, kBmpRle4 = 2, kBmpBitFields = 3, kBmpJpeg = 4, kBmpPng = 5,
                   kBmpAlphaBitFields = 6;

// Compression 1 at 8 bits gives "This is a compressed file: run-length coded BMP files (8 bits per
// pixel) are not read".
std::string CompressionRefusal(uint32_t compression, int bits) {
  const std::string what = compression == kBmpRle8 || compression == kBmpRle4
                               ? "run-length coded BMP files (" + std::to_string(bits) + " bits per pixel) are not read"
                           : compression == kBmpJpeg ? "a JPEG picture inside a BMP file is not read"
                           : compression == kBmpPng  ? "a PNG picture inside a BMP file is not read"
                                                     : "BMP compression " + std::to_string(compression) + " is not read";
  return "This is a compressed file: " + what;
}

// It always gives eight digits: 0x1F gives "0x0000001F".
std::string Hex(uint32_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "0x";
  for (int i = 28; i >= 0; i -= 4) out += digits[(v >> i) & 15];
  return out;
}

// One colour of a pixel of bit fields: its place and its largest value,
// scaled to a byte.
struct Field {
  unsigned shift = 0;
  uint32_t most = 0;
  // The field is scaled to 0..255 with rounding: a 5-bit value 16 gives (16·255 + 15) / 31 = 132.
  // `most` is never 0, as MakeField refuses an empty mask.
  uint8_t Of(uint32_t pixel) const {
    return static_cast<uint8_t>((uint64_t((pixel >> shift) & most) * 255 + most / 2) / most);
  }
};

// A mask must be one run of ones within the pixel.
bool MakeField(uint32_t mask, int bits, Field* field) {
  // A mask of zero, or one with bits above the pixel's width (0x10000 at 16 bits), is refused.
  if (!mask || (bits < 32 && mask >> bits)) return false;
  unsigned shift = 0;
  while (!(mask >> shift & 1)) ++shift;
  const uint32_t most = mask >> shift;
  // The value is zero only when `most` is all ones. 0x7C00 gives shift 10 and most 31, while 0x5
  // gives most 5, with 5 & 6 = 4, and is refused.
  if (most & (most + 1)) return false;
  field->shift = shift;
  field->most = most;
  return true;
}

// BMP fields are written little-endian.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

// The text after the last dot, compared in lower case: "a.JPEG" gives Jpeg, while "a.bmp.gz" or a
// name without a dot gives Invalid.
ImageKind ImageKindFromName(const std::string& name) {
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return ImageKind::Invalid;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "bmp") return ImageKind::Bmp;
  if (ext == "jpg" || ext == "jpeg") return ImageKind::Jpeg;
  return ImageKind::Invalid;
}

// The image is reset and the error cleared first. Every failure comes before the pixels are
// filled, so a refused file leaves an empty image.
bool ReadBmp(const uint8_t* data, size_t size, BmpImage* image, std::string* error) {
  *image = BmpImage{};
  error->clear();
  ByteReader in(data, size);
  // The 14-byte file header is the magic, the file size, two reserved words and the pixel offset.
  if (in.U8() != 'B' || in.U8() != 'M') return Fail(error, "Not a valid BMP File");
  in.U32();  // file size: not trusted, the data's own size counts
  in.U16();
  in.U16();
  uint32_t pixelOffset = in.U32();
  BitmapInfoHeader h;
  h.size = in.U32();
  h.width = static_cast<int32_t>(in.U32());
  h.height = static_cast<int32_t>(in.U32());
  h.planes = in.U16();
  h.bitCount = in.U16();
  h.compression = in.U32();
  h.imageSize = in.U32();
  h.xPelsPerMeter = static_cast<int32_t>(in.U32());
  h.yPelsPerMeter = static_cast<int32_t>(in.U32());
  h.colorsUsed = in.U32();
  h.colorsImportant = in.U32();
  // One check covers the whole header, as the short flag is sticky.
  if (in.Short()) return Fail(error, "Read Error");
  if (h.size < 40) return Fail(error, "Not a valid BMP File");
  // Later header versions carry the colour masks, then more, before the
  // palette; the first version puts the masks of bit fields behind itself.
  const bool fields = h.compression == kBmpBitFields || h.compression == kBmpAlphaBitFields;
  uint32_t masks[3] = {}, alpha = 0;
  if (fields && h.size >= 52) {
    for (uint32_t& m : masks) m = in.U32();
    if (h.size >= 56) alpha = in.U32();
    // Whatever the header carries beyond what is read here is skipped by seeking to its declared
    // end.
    if (!in.Seek(14 + size_t(h.size))) return Fail(error, "Read Error");
  } else {
    if (!in.Seek(14 + size_t(h.size))) return Fail(error, "Read Error");
    // A 40-byte header with bit fields has three masks behind it, plus an alpha mask for
    // compression 6.
    if (fields) {
      for (uint32_t& m : masks) m = in.U32();
      if (h.compression == kBmpAlphaBitFields) alpha = in.U32();
      if (in.Short()) return Fail(error, "Read Error");
    }
  }
  const int bits = h.bitCount;
  // Compression is refused before the bit depth is looked at.
  if (h.compression != kBmpRgb && !fields) return Fail(error, CompressionRefusal(h.compression, bits));
  if (fields && bits != 16 && bits != 32) return Fail(error, "Bit fields at " + std::to_string(bits) + " bits per pixel are not read");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return Fail(error, "BMP files of " + std::to_string(bits) + " bits per pixel are not read");
  // A negative height is a picture stored top row first.
  const bool topDown = h.height < 0 && h.height != INT32_MIN;
  if (topDown) h.height = -h.height;
  // The limits bound the allocation before any is made.
  if (h.width <= 0 || h.height <= 0 || h.width > kBmpMaxSide || h.height > kBmpMaxSide ||
      int64_t(h.width) * h.height > kBmpMaxPixels)
    return Fail(error, "Unsupported image size");

  // Pixels of 16 and 32 bits: the masks given, or the plain layouts
  // (5-5-5, and 8-8-8 with the top byte unused).
  Field red, green, blue;
  if (bits == 16 || bits == 32) {
    if (!fields) {
      masks[0] = bits == 16 ? 0x7C00 : 0xFF0000;
      masks[1] = bits == 16 ? 0x03E0 : 0x00FF00;
      masks[2] = bits == 16 ? 0x001F : 0x0000FF;
    }
    // The mask text is built once and serves both refusals.
    std::string given = "red " + Hex(masks[0]) + ", green " + Hex(masks[1]) + ", blue " + Hex(masks[2]);
    if (alpha) given += ", alpha " + Hex(alpha);
    if (!MakeField(masks[0], bits, &red) || !MakeField(masks[1], bits, &green) || !MakeField(masks[2], bits, &blue))
      return Fail(error, "The BMP file's colour masks are not read: " + given);
    // A bit of two colours would tint one with the other's value.
    // An alpha mask over a colour's bits would read transparency as colour.
    if ((masks[0] & masks[1]) | (masks[0] & masks[2]) | (masks[1] & masks[2]) |
        (alpha & (masks[0] | masks[1] | masks[2])))
      return Fail(error, "The BMP file's colour masks overlap: " + given);
  }

  std::vector<PaletteEntry> palette;
  if (bits == 1 || bits == 4 || bits == 8) {
    // A colour count of 0 means the full 2^bits entries; a larger count is refused.
    uint32_t most = 1u << bits;
    if (h.colorsUsed > most) return Fail(error, "Corrupt palette");
    uint32_t count = h.colorsUsed ? h.colorsUsed : most;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = in.Take(4);
      if (!e) return Fail(error, "Read Error!");
      palette.push_back({e[0], e[1], e[2]});
    }
  }
  // The palette must end at or before the pixel offset. A gap after it is skipped by the seek.
  if (in.Pos() > pixelOffset) return Fail(error, "Corrupt palette");
  if (!in.Seek(pixelOffset)) return Fail(error, "Read Error");

  const size_t width = size_t(h.width), height = size_t(h.height);
  // Width 5 at 4 bits gives 3 bytes, padded to 4 in the file; at 24 bits it gives 15 bytes, padded
  // to 16.
  const size_t rowBytes = (width * size_t(bits) + 7) / 8;
  const size_t fileRow = (rowBytes + 3) / 4 * 4;
  // Every row must be there before anything is allocated for them.
  if ((height - 1) * fileRow + rowBytes > size - pixelOffset) return Fail(error, "Read Error");

  image->width = h.width;
  image->height = h.height;
  // Zero-filled, so palette indexes out of range stay black.
  image->rows.assign(width * 3 * height, 0);
  for (size_t r = 0; r < height; ++r) {
    // The buffer is top-down; most files are bottom-up.
    uint8_t* out = image->rows.data() + (topDown ? r : height - 1 - r) * width * 3;
    const uint8_t* row = data + pixelOffset + r * fileRow;
    if (bits == 24) {
      // The file's 24-bit pixels are already blue, green, red, as the buffer is.
      std::memcpy(out, row, width * 3);
    } else if (bits == 16 || bits == 32) {
      const size_t step = size_t(bits) / 8;
      for (size_t x = 0; x < width; ++x, out += 3) {
        const uint8_t* p = row + x * step;
        const uint32_t v = bits == 16 ? uint32_t(p[0] | p[1] << 8)
                                      : uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        out[0] = blue.Of(v);
        out[1] = green.Of(v);
        out[2] = red.Of(v);
      }
    } else {
      const int perByte = 8 / bits;
      const unsigned mask = (1u << bits) - 1;
      for (size_t x = 0; x < width; ++x) {
        // The leftmost pixel sits in the high bits: at 4 bits x = 0 shifts by 4 and x = 1 by 0; at
        // 1 bit x = 0 shifts by 7.
        unsigned shift = unsigned(8 - bits - bits * int(x % size_t(perByte)));
        unsigned index = (row[x / size_t(perByte)] >> shift) & mask;
        // An index beyond the palette stays black.
        if (index < palette.size()) {
          out[3 * x] = palette[index].b;
          out[3 * x + 1] = palette[index].g;
          out[3 * x + 2] = palette[index].r;
        }
      }
    }
  }
  return true;
}

// The pixels must be bottom-up rows padded to RowSize24(width), row · height bytes in all. The
// 54-byte header is 14 + 40, and the positive height marks the rows as bottom-up.
std::vector<uint8_t> WriteBmp(const uint8_t* pixels, int width, int height) {
  const size_t row = RowSize24(width);
  std::vector<uint8_t> out;
  out.reserve(54 + row * size_t(height));
  out.push_back('B');
  out.push_back('M');
  Put32(out, static_cast<uint32_t>(row * size_t(height) + 54));
  Put16(out, 0);
  Put16(out, 0);
  Put32(out, 54);
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(width));
  Put32(out, static_cast<uint32_t>(height));
  Put16(out, 1);
  Put16(out, 24);
  for (int i = 0; i < 6; ++i) Put32(out, 0);  // compression, image size, resolutions, colours
  out.insert(out.end(), pixels, pixels + row * size_t(height));
  return out;
}

bool LoadBmpPicture(const uint8_t* data, size_t size, StillPicture* picture, std::string* error) {
  BmpImage image;
  if (!ReadBmp(data, size, &image, error)) return false;
  const size_t row = RowSize24(image.width);
  std::vector<uint8_t> padded(row * size_t(image.height));
  PadRows(image.rows.data(), image.width, image.height, padded.data());
  // The padding makes the picture one column wider where it holds a whole
  // pixel: that column repeats the last, not a black line at the edge.
  const int width = static_cast<int>(row / 3);
  if (width > image.width)
    for (int y = 0; y < image.height; ++y) {
      uint8_t* last = padded.data() + size_t(y) * row + size_t(image.width - 1) * 3;
      std::memcpy(last + 3, last, 3);
    }
  // fileWidth and fileHeight keep the file's own size, while the header may hold a shrunken one.
  MakeStillPicture(std::move(padded), width, image.height, picture);
  picture->fileWidth = image.width;
  picture->fileHeight = image.height;
  return true;
}

// It takes top-down padded rows and flips them to bottom-up before any scaling.
void MakeStillPicture(std::vector<uint8_t> rows, int width, int height, StillPicture* picture) {
  FlipRows(rows.data(), width, height);
  if (width > kStillMaxWidth || height > kStillMaxHeight) {
    // Each side is clamped on its own, so a picture over one limit changes its proportions.
    int dw = std::min(width, kStillMaxWidth), dh = std::min(height, kStillMaxHeight);
    std::vector<uint8_t> scaled(RowSize24(dw) * size_t(dh));
    ScaleDown(rows.data(), width, height, scaled.data(), dw, dh);
    rows.swap(scaled);
    width = dw;
    height = dh;
  }
  picture->header = BitmapInfoHeader{};
  picture->header.width = width;
  picture->header.height = height;
  // The image size counts the padded bytes; all other header fields stay at their defaults.
  picture->header.imageSize = static_cast<uint32_t>(rows.size());
  picture->pixels = std::move(rows);
}

// `padded` must hold RowSize24(width) · height bytes; each row's padding is zeroed.
void PadRows(const uint8_t* packed, int width, int height, uint8_t* padded) {
  const size_t in = size_t(width) * 3, out = RowSize24(width);
  for (int y = 0; y < height; ++y) {
    std::memcpy(padded + size_t(y) * out, packed + size_t(y) * in, in);
    std::memset(padded + size_t(y) * out + in, 0, out - in);
  }
}

void FlipRows(uint8_t* pixels, int width, int height) {
  if (height <= 0) return;
  const size_t row = RowSize24(width);
  std::vector<uint8_t> temp(row);
  // Rows are swapped in pairs from the ends inward; the middle row of an odd height stays in
  // place.
  for (int i = 0; i < height / 2; ++i) {
    uint8_t* a = pixels + size_t(i) * row;
    uint8_t* b = pixels + size_t(height - 1 - i) * row;
    std::memcpy(temp.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, temp.data(), row);
  }
}

// Each output pixel is the mean of its source block [x0, x1) × [y0, y1): sw 5 to dw 2 gives
// columns 0–1 and 2–4. An empty block, which only enlarging gives, is black.
void ScaleDown(const uint8_t* source, int sw, int sh, uint8_t* destination, int dw, int dh) {
  const size_t srcRow = RowSize24(sw), dstRow = RowSize24(dw);
  for (int y = 0; y < dh; ++y) {
    const int64_t y0 = int64_t(y) * sh / dh, y1 = int64_t(y + 1) * sh / dh;
    uint8_t* out = destination + size_t(y) * dstRow;
    // Each output row's padding is zeroed.
    std::memset(out + size_t(dw) * 3, 0, dstRow - size_t(dw) * 3);
    for (int x = 0; x < dw; ++x) {
      const int64_t x0 = int64_t(x) * sw / dw, x1 = int64_t(x + 1) * sw / dw;
      uint64_t sum[3] = {0, 0, 0};
      for (int64_t sy = y0; sy < y1; ++sy) {
        const uint8_t* p = source + size_t(sy) * srcRow + size_t(x0) * 3;
        for (int64_t sx = x0; sx < x1; ++sx, p += 3)
          for (int c = 0; c < 3; ++c) sum[c] += p[c];
      }
      const uint64_t n = uint64_t((y1 - y0) * (x1 - x0));
      for (int c = 0; c < 3; ++c) out[size_t(x) * 3 + size_t(c)] = static_cast<uint8_t>(n ? sum[c] / n : 0);
    }
  }
}

// This uses the integer limited-range BT.601 conversion, with (149·Y − 2384) >> 7 ≈ 1.164·(Y −
// 16): Y 16 gives 0, and Y 235 gives 32631 >> 7 = 254. Each chroma sample covers two columns and
// two rows, and chroma rows are (width + 1) / 2 wide. Output is blue, green, red.
void Yuv420ToRgb24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, int height) {
  const size_t chromaWidth = (size_t(width) + 1) / 2;
  auto clamp = [](int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); };
  for (int row = 0; row < height; ++row) {
    const uint8_t* yRow = y + size_t(row) * size_t(width);
    const uint8_t* uRow = u + size_t(row / 2) * chromaWidth;
    const uint8_t* vRow = v + size_t(row / 2) * chromaWidth;
    uint8_t* o = out + size_t(row) * size_t(width) * 3;
    for (int x = 0; x < width; ++x) {
      const int cu = uRow[x / 2] - 128, cv = vRow[x / 2] - 128;
      const int luma = (149 * yRow[x] - 2384) >> 7;
      o[3 * x] = clamp(luma + (258 * cu) / 128);
      o[3 * x + 1] = clamp(luma - (13 * cv) / 16 - (50 * cu) / 128);
      o[3 * x + 2] = clamp(luma + (204 * cv) / 128);
    }
  }
}

}  // namespace mediaengine
