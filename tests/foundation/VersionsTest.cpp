/*
 * Tests version comparison. VersionIsGreater compares dotted version strings, while
 * CompareVersionTuple and IsAtLeast compare three-number tuples.
 */
#include "Versions.h"

#include <gtest/gtest.h>

namespace {

TEST(VersionIsGreater, ComparesPartsByValue) {
  struct Case {
    const char* a;
    const char* b;
    bool greater;
  } cases[] = {
      {"1.2.10", "1.2.9", true},   {"1.2.9", "1.2.10", false}, {"1.3", "1.2.9", true},
      {"1.2", "1.2", false},       {"1.2", "1.2.0", false},    {"1.2.0", "1.2", false},
      {"1.2.0.1", "1.2", true},    {"1.02", "1.2", false},     {"1.2a", "1.2", false},
      {"2.0 beta", "1.9", true},   {"1 5", "1.4", false},      {"1, 5", "1.4", true},
      {"1,5", "1.4", true},        {"  1.3 ", "1.2", true},    {"", "1", false},
      {"1", "", true},             {"0", "", false},           {"1.0.0.0", "1.0.0.0", false},
      {"1.0.0.1", "1.0.0.0", true}, {"x.y", "0.0", false},     {"1..2", "1.0.1", true},
  };
  // The cases fix the parsing rules: parts compare as numbers, missing parts count as zero, and
  // leading zeros are dropped. The cases with letters, spaces and commas set how such text is cut.
  for (const auto& c : cases) {
    EXPECT_EQ(Versions::VersionIsGreater(c.a, c.b), c.greater) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
}

TEST(CompareVersionTuple, CountsMajorMinorAndPatch) {
  using Versions::VersionTuple;
  // CompareVersionTuple gives 1, -1 or 0, and the first differing part decides, so 11.0.1 beats
  // 10.15.7.
  EXPECT_EQ(Versions::CompareVersionTuple({11, 0, 1}, {10, 15, 7}), 1);
  EXPECT_EQ(Versions::CompareVersionTuple({10, 9, 4}, {10, 9, 5}), -1);
  EXPECT_EQ(Versions::CompareVersionTuple({10, 9, 5}, {10, 9, 5}), 0);
  EXPECT_TRUE(Versions::IsAtLeast({11, 2, 0}, {10, 9, 5}));
  EXPECT_FALSE(Versions::IsAtLeast({10, 8, 5}, {10, 9, 5}));
}

}  // namespace
