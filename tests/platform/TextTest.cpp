/*
 * Tests the Text helpers, whose searches ignore case and report positions counted from 1, with 0
 * meaning not found. Replace changes only the first match, while ReplaceAll changes every match.
 * Val reads a leading number and ignores what follows it. ConvertToASCII turns each non-ASCII
 * character into "?".
 */
#include "Text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, SearchesIgnoreCaseAndCountFromOne) {
  EXPECT_EQ(Text::InStr("GroupMembership: root", "groupmembership:"), 1u);
  EXPECT_EQ(Text::InStr("abcabc", "C"), 3u);
  // The search starts at position 4, so it skips the first "c" at 3 and finds the one at 6.
  EXPECT_EQ(Text::InStr(4, "abcabc", "c"), 6u);
  EXPECT_EQ(Text::InStr("abc", "x"), 0u);
  // An empty search string is never found.
  EXPECT_EQ(Text::InStr("abc", ""), 0u);
  EXPECT_EQ(Text::InStrRev("a/b/c", "/"), 4u);
  EXPECT_TRUE(Text::BeginsWith("BPLIST00xyz", "bplist00"));
  EXPECT_TRUE(Text::Equals("Dock.app", "dock.APP"));
}

TEST(Text, ReplaceTouchesTheFirstOccurrenceOnly) {
  EXPECT_EQ(Text::Replace("a.b.c", ".", "-"), "a-b.c");
  EXPECT_EQ(Text::ReplaceAll("a.b.c", ".", "-"), "a-b-c");
  // The nine characters of "HW.MODEL:" become nine spaces, which, with the space already there,
  // gives ten spaces before "x".
  EXPECT_EQ(Text::Replace("HW.MODEL: x", "hw.model:", "         "), "          x");
  EXPECT_EQ(Text::ReplaceLineEndings("a\r\nb\rc\n"), "a\nb\nc\n");
}

TEST(Text, TrimSplitJoinAndNumbers) {
  EXPECT_EQ(Text::Trim(" \t\r\nx y\n "), "x y");
  EXPECT_EQ(Text::Split(",a,,b,", ","), (std::vector<std::string>{"", "a", "", "b", ""}));
  EXPECT_EQ(Text::Join({"a", "b"}, ", "), "a, b");
  struct Case {
    const char* text;
    double value;
  } cases[] = {{"10", 10}, {"2a", 2}, {"-3.5x", -3.5}, {"  7", 7}, {"x1", 0}, {"", 0}, {".5", 0.5},
               {"1e3", 1000}, {"1e", 1}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(Text::Val(c.text), c.value) << c.text;
  // "ë" and "’" each become one "?", although they take two and three bytes in UTF-8.
  EXPECT_EQ(Text::ConvertToASCII("Zoë’s Mac"), "Zo??s Mac");
}

}  // namespace
