/*
 * Checks the cStrings helpers that work on C strings and fixed buffers: searches that give 1-based
 * positions and 0 when nothing is found, cutting and trimming, splitting a path, replacing text,
 * stripping quotes, escaping paths and making Pascal strings. Most tests run a table of cases
 * through one loop and tag each failure with the case's name or input.
 */
#include "cStrings.h"

#include <gtest/gtest.h>
#include <string>

using namespace cStrings;

namespace {

// Instr ignores ASCII case, so in "BESAgent is RUNNING" the R is found at character 13. An empty
// pattern is found at 1, and bytes above 127 are not folded, so the two-byte pairs differ. InstrB
// matches exactly, so "Running" is at 4 in "is Running" but absent in capitals.
TEST(cStrings, Searches) {
  struct Case {
    const char* name;
    int (*search)(const char*, const char*);
    const char* text;
    const char* pattern;
    int expected;
  } cases[] = {
      {"Instr capitals", Instr, "BESAgent is RUNNING", "Running", 13},
      {"Instr empty search", Instr, "abc", "", 1},
      {"Instr empty text", Instr, "", "a", 0},
      {"Instr absent", Instr, "stopped", "Running", 0},
      {"Instr high bytes unchanged", Instr, "\xC3\x9C", "\xC3\xBC", 0},
      {"InstrB exact", InstrB, "BESAgent is RUNNING", "Running", 0},
      {"InstrB found", InstrB, "is Running", "Running", 4},
      {"InstrRev one char", InstrRev, "a/b/c", "/", 3},
      {"InstrRev equal reversed", InstrRev, "ab", "BA", 1},
      {"InstrRev unreversed pair", InstrRev, "xaby", "ab", 0},
      {"InstrRev reversed pair", InstrRev, "xbay", "ab", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(c.search(c.text, c.pattern), c.expected) << c.name;
}

// Instr2 returns one past the match. From 2, "/" in "/a/b" is found at 3, so 4 comes back, and
// "ab" found at 1 in "abc" gives 2.
TEST(cStrings, Instr2CountsOneBeyondTheOccurrence) {
  struct Case {
    int start;
    const char* text;
    const char* search;
    int expected;
  } cases[] = {
      {1, "/a/b", "/a/b", 1},  // equal texts
      {5, "abc", "ABC", 1},    // equal texts, whatever the start
      {1, "abc", "ab", 2},     // merely begins with it
      {3, "abc", "c", 0},      // a start at the text's length
      {2, "/a/b", "/", 4},     // first two slashes at 1 and 3
      {1, "abc", "x", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Instr2(c.start, c.text, c.search), c.expected) << c.text << " from " << c.start;
}

// Right and Left take a character count and the output size. Counts past the text give the whole
// text, and zero or negative counts give an empty result.
TEST(cStrings, CutsAndTrims) {
  char out[kTextBufferSize];
  struct Case {
    const char* name;
    void (*cut)(const char*, char*, int, std::size_t);
    const char* text;
    int count;
    const char* expected;
  } cases[] = {
      {"Right 2", Right, "abcdef", 2, "ef"},     {"Right 0", Right, "abcdef", 0, ""},
      {"Right past start", Right, "abc", 10, "abc"}, {"Right negative", Right, "abc", -1, ""},
      {"Left beyond", Left, "abc", 10, "abc"},   {"Left 2", Left, "abc", 2, "ab"},
      {"Left 0", Left, "abc", 0, ""},
  };
  for (const auto& c : cases) {
    c.cut(c.text, out, c.count, sizeof out);
    EXPECT_STREQ(out, c.expected) << c.name;
  }
  char small[4];
  // Right asks for "cdefgh", but a 4-byte buffer holds three characters and the terminator,
  // leaving "cde".
  Right("abcdefgh", small, 6, sizeof small);  // never past the output
  EXPECT_STREQ(small, "cde");

  struct TrimCase {
    const char* text;
    const char* expected;
  } trims[] = {{" \r\t word \n ", "word"}, {" \t\r\n", ""}, {"", ""}, {"a b", "a b"}};
  for (const auto& t : trims) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", t.text);
    Trim(buffer);
    EXPECT_STREQ(buffer, t.expected);
  }
}

// A path with fewer than two slashes gives two empty parts. A quoted path loses its leading quote
// from the path name, while the file name keeps the closing one.
TEST(cStrings, PathParts) {
  struct Case {
    const char* path;
    const char* pathName;
    const char* fileName;
  } cases[] = {
      {"/Library/Preferences/com.bigfix.BESAgent.plist", "/Library/Preferences", "com.bigfix.BESAgent.plist"},
      {"name", "", ""},
      {"/name", "", ""},
      {"\"/Applications/My App.app/Contents\"", "/Applications/My App.app", "Contents\""},
  };
  for (const auto& c : cases) {
    char out[kTextBufferSize];
    GetPathName(c.path, out);
    EXPECT_STREQ(out, c.pathName) << c.path;
    GetFileName(c.path, out);
    EXPECT_STREQ(out, c.fileName) << c.path;
  }
}

TEST(cStrings, Replacements) {
  char out[kTextBufferSize];
  // The search ignores case, so RUNNING is replaced.
  Replace("Status: RUNNING now", out, "running", "stopped");
  EXPECT_STREQ(out, "Status: stopped now");
  Replace("nothing", out, "x", "y");
  EXPECT_STREQ(out, "nothing");

  // ReplaceString changes only the first occurrence and returns whether it found one; when it
  // finds none, the text is copied unchanged.
  EXPECT_TRUE(ReplaceString("a-b-c", out, "-", "+"));
  EXPECT_STREQ(out, "a+b-c");
  EXPECT_FALSE(ReplaceString("abc", out, "-", "+"));
  EXPECT_STREQ(out, "abc");

  // Inserted text is not searched again, so each space gains exactly one backslash.
  ReplaceAll("a b c", out, " ", "\\ ");  // the replacement holds the search text
  EXPECT_STREQ(out, "a\\ b\\ c");
  ReplaceAll("x\xFFy z", out, " ", "_");  // a real 0xFF byte stays as it is
  EXPECT_STREQ(out, "x\xFFy_z");
}

// After 2048 replacements the rest stays as it is: 3000 − 2048 leaves 952 letters a, and no 0xFF
// byte appears in the result.
TEST(cStrings, ReplaceAllStopsAfter2048Occurrences) {
  const std::string text(3000, 'a');
  char out[kTextBufferSize];
  ReplaceAll(text.c_str(), out, "a", "b");
  const std::string result = out;
  EXPECT_EQ(result, std::string(2048, 'b') + std::string(952, 'a'));
  EXPECT_EQ(result.find('\xFF'), std::string::npos);
}

// One leading and one trailing double quote are removed independently of each other, while inner
// quotes and single quotes stay.
TEST(cStrings, QuotesEscapesAndExtensions) {
  struct Quote {
    const char* text;
    const char* expected;
  } quotes[] = {{"\"Eng Dept\"", "Eng Dept"},  {"\"\"Eng\"\"", "\"Eng\""}, {"'Eng'", "'Eng'"},
                {"\"only start", "only start"}, {"only end\"", "only end"}, {"\"", ""},
                {"\"\"", ""},                   {"", ""},                   {"in\"side", "in\"side"}};
  for (const auto& q : quotes) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", q.text);
    StripQuotes(buffer);
    EXPECT_STREQ(buffer, q.expected) << q.text;
  }

  char path[kTextBufferSize] = "/Volumes/Macintosh HD/My File";
  EscapePosixPath(path);
  EXPECT_STREQ(path, "/Volumes/Macintosh\\ HD/My\\ File");
  // Escaping is not idempotent: a second run adds another backslash before each space.
  EscapePosixPath(path);
  EXPECT_STREQ(path, "/Volumes/Macintosh\\\\ HD/My\\\\ File");

  // Extension matching ignores case.
  EXPECT_TRUE(ExtensionIs("/tmp/Install.PKG", ".pkg"));
  EXPECT_FALSE(ExtensionIs("/tmp/a.pkg.pkg", ".pkg"));  // the first occurrence must be the last
  EXPECT_FALSE(ExtensionIs("/tmp/a.pkgx", ".pkg"));

  char dir[kTextBufferSize] = "/tmp";
  // A trailing slash is added only once, and an empty name becomes the root.
  PrepDirNameShell(dir);
  EXPECT_STREQ(dir, "/tmp/");
  PrepDirNameShell(dir);
  EXPECT_STREQ(dir, "/tmp/");
  char empty[kTextBufferSize] = "";
  PrepDirNameShell(empty);
  EXPECT_STREQ(empty, "/");
}

TEST(cStrings, PascalStringsInMacRoman) {
  unsigned char pascal[255];
  // The first byte holds the length, 12, followed by the characters. 300 characters do not fit and
  // are refused.
  ASSERT_TRUE(ConvertAsciiStringToPascal("Macintosh HD", pascal));
  EXPECT_EQ(pascal[0], 12);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pascal + 1), 12), "Macintosh HD");
  EXPECT_FALSE(ConvertAsciiStringToPascal(std::string(300, 'x').c_str(), pascal));
}

}  // namespace
