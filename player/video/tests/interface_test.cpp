// The decoder's interface: creation limits, start code helpers, queries.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "video/vdec.h"

// vdec_frame_type reads the byte after a start code. In these cases, a GOV header (0xB3) and a VOP
// whose top two coding-type bits are 00 give 0, and a VOP with bits 01 gives 1. Any other start
// code, a buffer too short to hold that byte, or a null pointer gives 3.
TEST(VdecInterface, FrameType) {
  const uint8_t gov[] = {0, 0, 1, 0xB3, 0x00};
  const uint8_t pvop[] = {0, 0, 1, 0xB6, 0x50};
  const uint8_t ivop[] = {0, 0, 1, 0xB6, 0x10};
  const uint8_t other[] = {0, 0, 1, 0xB0, 0x50};
  EXPECT_EQ(vdec_frame_type(gov, 5), 0);
  EXPECT_EQ(vdec_frame_type(pvop, 5), 1);
  EXPECT_EQ(vdec_frame_type(ivop, 5), 0);
  EXPECT_EQ(vdec_frame_type(other, 5), 3);
  EXPECT_EQ(vdec_frame_type(pvop, 4), 3);  // the coding type byte is missing
  EXPECT_EQ(vdec_frame_type(nullptr, 5), 3);
}

TEST(VdecInterface, StartCodeSearches) {
  const uint8_t vop[] = {7, 7, 0, 0, 1, 0xB6, 1, 2, 3};
  EXPECT_EQ(vdec_find_vop_start(vop, sizeof vop), 2);
  EXPECT_EQ(vdec_find_vop_start(vop, 6), -1);  // must lie before length - 4
  const uint8_t pic[] = {1, 0, 0, 0x82, 0, 0, 0};
  EXPECT_EQ(vdec_find_picture_start(pic, sizeof pic), 1);
  const uint8_t none[] = {0, 0, 1, 0xB2, 0, 0, 0, 0};
  EXPECT_EQ(vdec_find_vop_start(none, sizeof none), -1);
  EXPECT_EQ(vdec_find_picture_start(none, sizeof none), -1);
}

// The headers in front of the first VOP are copied to out, and their length is written back
// through size: the VOL and 0xB5 headers fill the 10 bytes before the 0xB6 code. An H.263 picture
// start gives 32 here. A stream that opens with a VOP has no headers and returns 0.
TEST(VdecInterface, ParseConfig) {
  const uint8_t au[] = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 9, 0, 0, 1, 0xB6, 0x10, 0, 0, 0};
  uint8_t out[sizeof au];
  int32_t size = sizeof au;
  EXPECT_EQ(vdec_parse_config(au, out, &size), 1);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(std::memcmp(out, au, 10), 0);

  const uint8_t shortPic[40] = {0, 0, 0x80, 2};
  uint8_t out2[40];
  size = sizeof shortPic;
  EXPECT_EQ(vdec_parse_config(shortPic, out2, &size), 1);
  EXPECT_EQ(size, 32);

  const uint8_t bad[] = {0, 0, 1, 0xB6, 0, 0, 0, 0};
  size = sizeof bad;
  EXPECT_EQ(vdec_parse_config(bad, out, &size), 0);
}

// A short-header decoder opens from a size alone, with no headers, and uses more than three bytes
// per luma pixel. vdec_destroy nulls the state, so a second destroy still returns 1.
TEST(VdecInterface, CreateSingleLimits) {
  VideoDecoder dec;
  ASSERT_EQ(vdec_create_single(&dec, 176, 144), 1);
  EXPECT_EQ(vdec_get_width(&dec), 176);
  EXPECT_EQ(vdec_get_height(&dec), 144);
  EXPECT_EQ(vdec_get_mode(&dec), VDEC_MODE_SHORT_HEADER);
  EXPECT_GT(vdec_get_memory_used(&dec), 176 * 144 * 3);
  EXPECT_EQ(vdec_destroy(&dec), 1);
  EXPECT_EQ(dec.state, nullptr);
  EXPECT_EQ(vdec_destroy(&dec), 1);

  // Every H.263 source format opens, 4CIF and 16CIF too (4CIF once was
  // refused, and the player showed nothing); a larger size is refused with
  // a clear reason.
  for (const auto& size : {std::pair<int, int>{704, 576}, {1408, 1152}}) {
    // 704x576 and 1408x1152 both open at their exact sizes.
    EXPECT_EQ(vdec_create_single(&dec, size.first, size.second), 1) << size.first;
    EXPECT_EQ(vdec_get_width(&dec), size.first);
    EXPECT_EQ(vdec_get_height(&dec), size.second);
    EXPECT_EQ(vdec_destroy(&dec), 1);
  }
  // Sixteen pixels more in either dimension than 1408x1152 is refused as too large, and no state
  // is left behind.
  for (const auto& size : {std::pair<int, int>{1424, 1152}, {1408, 1168}}) {
    EXPECT_EQ(vdec_create_single(&dec, size.first, size.second), 0) << size.first;
    EXPECT_EQ(dec.error, VDEC_ERROR_TOO_LARGE);
    EXPECT_EQ(dec.state, nullptr);
  }
  // A zero dimension is an argument error, not a size error.
  EXPECT_EQ(vdec_create_single(&dec, 0, 144), 0);
  EXPECT_EQ(dec.error, VDEC_ERROR_ARGUMENT);
}

// The two ways of making a decoder cannot be confused: vdec_create wants a
// header for every layer and never falls back to a short-header decoder.
TEST(VdecInterface, CreateRefusesMissingHeaders) {
  // shortSize holds a width and height, not byte counts; those cases still fail because their
  // config pointers are null.
  const uint8_t vol[] = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0x20};
  const uint8_t* none[2] = {nullptr, nullptr};
  const uint8_t* secondMissing[2] = {vol, nullptr};
  const uint8_t* both[2] = {vol, vol};
  const int32_t sizes[2] = {int32_t(sizeof vol), int32_t(sizeof vol)};
  const int32_t shortSize[2] = {176, 144};
  const int32_t emptySecond[2] = {int32_t(sizeof vol), 0};
  struct Case {
    const char* what;
    const uint8_t* const* config;
    const int32_t* sizes;
    int layers;
  };
  const Case cases[] = {
      {"null config", nullptr, shortSize, 1},
      {"null entry", none, shortSize, 1},
      {"second layer's header missing", secondMissing, sizes, 2},
      {"second layer's header empty", both, emptySecond, 2},
      {"no sizes", both, nullptr, 1},
      {"no layers", both, sizes, 0},
      {"too many layers", both, sizes, VDEC_MAX_LAYERS + 1},
  };
  // Every case must fail the same way: return 0, report VDEC_ERROR_ARGUMENT and leave no state.
  for (const Case& c : cases) {
    VideoDecoder dec;
    EXPECT_EQ(vdec_create(&dec, c.config, c.sizes, c.layers), 0) << c.what;
    EXPECT_EQ(dec.error, VDEC_ERROR_ARGUMENT) << c.what;
    EXPECT_EQ(dec.state, nullptr) << c.what;
  }
}
