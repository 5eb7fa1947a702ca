/*
 * Tests the byte-limited text used by the compliance and enrollment records. CutAtWholeCharacter
 * trims UTF-8 without splitting a character. FixedText keeps up to its full capacity.
 * ComplianceDetailStruct's fields keep one byte less than their declared size.
 */
#include "FixedText.h"
#include "modComplianceCheck.h"

#include <gtest/gtest.h>

namespace {

// A multi-byte sequence that would cross the limit is dropped whole, so "abc" plus a two-byte é at
// max 4 keeps "abc". Bytes that form no valid UTF-8 sequence are cut by byte count, and an
// embedded NUL ends the text whatever the limit.
TEST(FixedText, CutsAtAWholeCharacter) {
  const std::string e = "\xC3\xA9";          // é, two bytes
  const std::string euro = "\xE2\x82\xAC";   // €, three bytes
  const std::string clef = "\xF0\x9D\x84\x9E";  // 𝄞, four bytes
  struct Case {
    std::string text;
    std::size_t max;
    std::string kept;
  } cases[] = {
      {"abcdef", 6, "abcdef"},
      {"abcdef", 4, "abcd"},
      {"", 4, ""},
      {"abc" + e, 4, "abc"},            // é would be split: left out whole
      {"abc" + e, 5, "abc" + e},
      {"ab" + euro, 4, "ab"},
      {"ab" + euro, 3, "ab"},
      {"a" + clef + "b", 4, "a"},
      {"a" + clef + "b", 5, "a" + clef},
      {e + e, 1, ""},
      {"ab\xE9" "cd", 3, "ab\xE9"},     // Latin-1 bytes are no UTF-8: a byte cut
      {"ab\x80\x80\x80\x80z", 4, "ab\x80\x80"},
      {std::string("ab\0cd", 5), 10, "ab"},  // a C field ends at its NUL
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CutAtWholeCharacter(c.text, c.max), c.kept) << c.text << " / " << c.max;
  }
}

// FixedText<100> keeps all 100 bytes, so a 120-byte value loses 20 bytes and a value of exactly
// 100 bytes is kept whole.
TEST(FixedText, StoresAtMostItsCapacity) {
  FixedText<100> id;
  id.Set(std::string(120, 'x'));
  EXPECT_EQ(id.Get(), std::string(100, 'x'));
  id.Set(std::string(100, 'y'));
  EXPECT_EQ(id.Get(), std::string(100, 'y'));
  id.Set("");
  EXPECT_TRUE(id.IsEmpty());
}

// Unlike FixedText, each field keeps one byte less than its size. For example, 150 bytes given to
// Name are stored as 99, and 5000 given to Help as 2047.
TEST(ComplianceDetail, FieldsHoldOneByteLessThanTheirSize) {
  ComplianceDetailStruct detail;
  EXPECT_EQ(detail.Status, 0);
  EXPECT_EQ(detail.Value(), "");
  detail.Name(std::string(150, 'n'));
  detail.Value(std::string(300, 'v'));
  detail.Details(std::string(2000, 'd'));
  detail.Help(std::string(5000, 'h'));
  EXPECT_EQ(detail.Name().size(), 99u);
  EXPECT_EQ(detail.Value().size(), 199u);
  EXPECT_EQ(detail.Details().size(), 1023u);
  EXPECT_EQ(detail.Help().size(), 2047u);
}

}  // namespace
