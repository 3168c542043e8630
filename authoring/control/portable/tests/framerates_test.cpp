// The encoding frame-rate list: the texts for a source rate, and the rates
// that give no list or are refused before anything is allocated.
#include "ctlvane/framerates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ctlvane/settings.h"

namespace {

using namespace ctlvane;
using Texts = std::vector<std::string>;

TEST(EncFrameRates, TextsForASourceRate) {
  const struct {
    float rate;
    int32_t elements;
    Texts texts;
  } rows[] = {
      {30.0f, 3000, {"3000", "1500", "1000", "750", "600", "500", "375", "300", "250", "200", "187", "150", "125",
                     "120", "100", "75", "62", "50", "40", "30", "25", "20", "15", "10", "5", "1"}},
      {29.97f, 2997, {"2997", "1498", "999", "599", "499", "333", "299", "199", "166", "111", "99", "81", "66", "55",
                      "40", "33", "27", "18", "13", "8", "3", "1"}},
      {1.0f, 100, {"100", "50", "25", "20", "12", "5", "1"}},
      // One hundredth: the 1 is taken though it is within 5 of nothing.
      {0.01f, 1, {"1"}},
  };
  for (const auto& r : rows) {
    EncFrameRateList list;
    EXPECT_EQ(MakeEncFrameRateList(r.rate, &list), kOk) << r.rate;
    EXPECT_EQ(list.elements, r.elements) << r.rate;
    EXPECT_EQ(list.texts, r.texts) << r.rate;
  }
}

TEST(EncFrameRates, NoHundredthGivesAnEmptyListAndTooFastIsRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    float rate;
    HResult result;
  } rows[] = {{0.0f, kOk}, {0.005f, kOk}, {-30.0f, kOk}, {-inf, kOk}, {nan, kOk},
              {120.01f, kBadParameter}, {1e30f, kBadParameter}, {inf, kBadParameter}};
  for (const auto& r : rows) {
    EncFrameRateList list;
    list.elements = 7;
    list.texts = {"left over"};
    EXPECT_EQ(MakeEncFrameRateList(r.rate, &list), r.result) << r.rate;
    EXPECT_EQ(list.elements, 0) << r.rate;
    EXPECT_TRUE(list.texts.empty()) << r.rate;
  }
  // The fastest rate taken: one element per hundredth.
  EncFrameRateList fastest;
  EXPECT_EQ(MakeEncFrameRateList(120.0f, &fastest), kOk);
  EXPECT_EQ(fastest.elements, kMostFrameRateHundredths);
  ASSERT_FALSE(fastest.texts.empty());
  EXPECT_EQ(fastest.texts.front(), "12000");
  EXPECT_EQ(fastest.texts.back(), "1");
}

}  // namespace
