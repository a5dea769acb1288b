/*
 * Checks that compare_versions orders two readable versions as 1, 0 or -1 and gives no value when
 * either is unreadable, and that is_newer accepts only a readable, strictly higher candidate.
 */
#include "update/version.h"

#include <gtest/gtest.h>

namespace zorvi::update {
namespace {

TEST(VersionRule, ComparesThreeNumbersAndNothingElse) {
  struct Case {
    const char* a;
    const char* b;
    // Empty means the pair has no order, which differs from 0 for equal versions.
    std::optional<int> order;
  };
  const Case cases[] = {
      {"0.2.2", "0.2.1", 1},
      {"0.2.1", "0.2.2", -1},
      {"0.3.0", "0.2.9", 1},
      {"1.0.0", "0.99.99", 1},
      {"1.10.0", "1.9.0", 1},  // numbers, not text
      {"v1.2.3", "1.2.3", 0},
      {" 1.2.3\n", "v1.2.3", 0},
      {"01.02.003", "1.2.3", 0},
      {"123456789012345678901234.0.0", "123456789012345678901233.9.9", 1},
      {"1.2.3-beta", "1.2.3", std::nullopt},
      {"1.2.3+build.5", "1.2.3", std::nullopt},
      {"1.2", "1.2.0", std::nullopt},
      {"1.2.3.4", "1.2.3", std::nullopt},
      {"V1.2.3", "1.2.3", std::nullopt},
      {"vv1.2.3", "1.2.3", std::nullopt},
      {"1..3", "1.0.3", std::nullopt},
      {"-1.2.3", "1.2.3", std::nullopt},
      {"1.2.3", "", std::nullopt},
      {"１.2.3", "1.2.3", std::nullopt},  // only ASCII digits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    if (c.order) {
      // Swapping the sides must flip the sign: 1 for 0.2.2 against 0.2.1 becomes -1, and 0 stays
      // 0.
      EXPECT_EQ(compare_versions(c.b, c.a), -*c.order) << c.b << " vs " << c.a;
    }
  }
}

TEST(VersionRule, OnlyAStrictlyNewerReadableVersionIsAnUpdate) {
  EXPECT_TRUE(is_newer("0.2.2", "0.2.1"));
  EXPECT_FALSE(is_newer("0.2.1", "0.2.1"));
  EXPECT_FALSE(is_newer("0.2.0", "0.2.1"));  // never a downgrade
  EXPECT_FALSE(is_newer("0.3.0-rc1", "0.2.1"));
  EXPECT_FALSE(is_newer("latest", "0.2.1"));
  // An unreadable running version also means no update, whatever the candidate is.
  EXPECT_FALSE(is_newer("0.2.2", "dev"));
}

}  // namespace
}  // namespace zorvi::update
