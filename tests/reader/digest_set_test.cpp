#include "reader/digest_set.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quorvex {
namespace {

// Through many growths, with digests that share their low and high halves (so they compete for
// the same slots) and the digest 0 that the table uses for an empty slot.
TEST(DigestSet, KeepsEveryDigestThroughGrowthAndFindsNoOther) {
  DigestSet set;
  EXPECT_FALSE(set.Contains(0));
  EXPECT_FALSE(set.Contains(42));
  constexpr uint64_t kCount = 5000;
  for (uint64_t i = 0; i < kCount; ++i) {
    ASSERT_TRUE(set.Insert(i << 40));
    ASSERT_TRUE(set.Insert(i));
  }
  ASSERT_TRUE(set.Insert(7)) << "a digest already there is no change";
  for (uint64_t i = 0; i < kCount; ++i) {
    EXPECT_TRUE(set.Contains(i << 40)) << i;
    EXPECT_TRUE(set.Contains(i)) << i;
    EXPECT_FALSE(set.Contains((i << 40) | 0x8000)) << i;
    EXPECT_FALSE(set.Contains(i + kCount)) << i;
  }
}

}  // namespace
}  // namespace quorvex
