// The runtime-free logarithms and powers against the C library's, over the
// ranges the model and the loops hand them.
#include "mp4aenc/fastmath.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(FastMath, LogarithmsAndPowersMatchTheLibraryToAFewUlps) {
  double worstLog = 0.0, worstExp = 0.0, worstLogD = 0.0;
  // Every power of two from 2^-120 to 2^120, each at 997 mantissas.
  for (int e = -120; e <= 120; ++e)
    for (int k = 0; k < 997; ++k) {
      const float x = std::ldexp(1.0f + float(k) / 997.0f, e);
      const double want = std::log2(double(x));
      worstLog = std::max(worstLog, std::fabs(aac_log2f(x) - want) / std::max(1.0, std::fabs(want)));
      const double xd = std::ldexp(1.0 + k / 997.0, 8 * e);
      const double wantD = std::log2(xd);
      worstLogD = std::max(worstLogD, std::fabs(aac_log2d(xd) - wantD) / std::max(1.0, std::fabs(wantD)));
    }
  for (int k = -120000; k <= 120000; ++k) {
    const float x = float(k) / 1000.0f + 0.0003f;
    const double want = std::exp2(double(x));
    worstExp = std::max(worstExp, std::fabs(aac_exp2f(x) - want) / want);
  }
  EXPECT_LT(worstLog, 4e-7);
  EXPECT_LT(worstLogD, 1e-12);
  EXPECT_LT(worstExp, 4e-7);
  // The quarter steps of the quantiser are exact where the library's are.
  for (int sf = 0; sf < 256; sf += 4) EXPECT_EQ(aac_exp2f(0.25f * float(sf - 100)), std::exp2(0.25f * float(sf - 100)));
  EXPECT_EQ(aac_exp2f(-200.0f), 0.0f);
  EXPECT_NEAR(aac_log10f(1000.0f), 3.0f, 1e-6f);
  EXPECT_NEAR(aac_exp10f(-3.0f), 0.001f, 1e-9f);
}
