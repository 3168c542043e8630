#include "flumera/creation_time.h"

#include <gtest/gtest.h>

namespace flumera {
namespace {

// Every field keeps its width, so the stamp reads back as the moment it
// was taken: 7 and 76 ms were written ".7Z" and ".76Z" (700 and 760 ms).
TEST(CreationTime, EveryFieldKeepsItsWidth) {
  const struct {
    UtcTime t;
    const char* stamp;
  } cases[] = {
      {{2002, 3, 15, 9, 15, 2, 7}, "20020315T091502.007Z"},
      {{2026, 12, 14, 19, 3, 0, 76}, "20261214T190300.076Z"},
      {{2026, 1, 1, 0, 0, 0, 0}, "20260101T000000.000Z"},
      {{1999, 12, 31, 23, 59, 59, 999}, "19991231T235959.999Z"},
      {{2026, 6, 30, 12, 0, 9, 100}, "20260630T120009.100Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(CreationStamp(c.t), c.stamp);
}

}  // namespace
}  // namespace flumera
