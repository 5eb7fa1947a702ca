/*
 * Checks the modStrings text helpers: cleaning of shell start-up errors, splitting text and files
 * into lines, quote stripping, fixed date formats, month names, line-end detection and path
 * separators. Most of them work on their arguments alone. The current-date formatters read the
 * clock, and LoadFileContentsIntoArray reads a FolderItem.
 */
#include "SimMac.h"
#include "modStrings.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace modStrings;
using Lines = std::vector<std::string>;

namespace {

// When "shell-init: error" appears in any case, the whole text is trimmed and split into lines.
// Lines holding the marker, and empty lines, are dropped, and the rest are joined with LF, so a
// CRLF input comes back with LF only. In the fifth case trimming removes the leading blank line,
// while the inner line of blanks is not empty and stays.
TEST(FixShellInitErrors, CleansOnlyWhenTheMarkerIsThere) {
  struct Case {
    std::string output, expected;
  } cases[] = {
      {"sh: shell-init: error retrieving current directory: getcwd\n10.13.6\n", "10.13.6"},
      {"a\r\n\r\nb\r\nSHELL-INIT: ERROR x", "a\nb"},
      {"a\n\nb\n", "a\n\nb\n"},  // no marker: untouched, untrimmed
      {"shell-init: error 1\nshell-init: error 2\n", ""},
      {"  \nx shell-init: error\n   \ny", "   \ny"},  // a line of blanks is not empty
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FixShellInitErrors(c.output), c.expected) << c.output;
}

TEST(LoadStringContentsIntoArray, SplitsAtEveryLineEndAfterTrimming) {
  // Trimming first removes the leading blank line and the final CR. The text is then split at
  // CRLF, LF or CR, and empty inner lines are kept.
  EXPECT_EQ(LoadStringContentsIntoArray("  \na\n\nb\r"), (Lines{"a", "", "b"}));
  EXPECT_EQ(LoadStringContentsIntoArray("x\r\ny\rz"), (Lines{"x", "y", "z"}));
  EXPECT_EQ(LoadStringContentsIntoArray(" a b \n c"), (Lines{"a b ", " c"}));
  EXPECT_TRUE(LoadStringContentsIntoArray("").empty());
  EXPECT_TRUE(LoadStringContentsIntoArray("   \n").empty());
}

TEST(LoadFileContentsIntoArray, ReadsCrLfFilesLikeLfFilesAndNeverRaises) {
  ScratchFolder scratch;
  const std::string crlf = scratch.Path() + "/crlf.txt";
  std::ofstream(crlf, std::ios::binary) << "QZNetID=abc|\r\nQZNetID=def|\r\n";
  EXPECT_EQ(LoadFileContentsIntoArray(FolderItem::FromPath(crlf)),
            (Lines{"QZNetID=abc|", "QZNetID=def|"}));
  // A missing item, a missing file or a folder all give an empty list.
  EXPECT_TRUE(LoadFileContentsIntoArray(std::nullopt).empty());
  EXPECT_TRUE(LoadFileContentsIntoArray(FolderItem::FromPath(scratch.Path() + "/none")).empty());
  EXPECT_TRUE(LoadFileContentsIntoArray(FolderItem::FromPath(scratch.Path())).empty());
}

// Blanks are trimmed first, then one quote at most is removed from each end, so "\"\"x\"\"" keeps
// a quote at each end.
TEST(StripQuotes, RemovesAtMostOneQuoteAtEachEnd) {
  struct Case {
    std::string in, out;
  } cases[] = {{"  \"abc\" ", "abc"}, {"\"abc", "abc"}, {"\"", ""}, {"a\"b", "a\"b"},
               {"\"\"x\"\"", "\"x\""}, {"\" a \"", " a "}};
  for (const auto& c : cases) EXPECT_EQ(StripQuotes(c.in), c.out) << c.in;
}

// Uses struct tm's conventions of years since 1900 and months from 0. The other fields stay zero.
std::tm At(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// The offset is in seconds east of UTC and prints as a sign plus hhmm. Hours and minutes come from
// its size: -(3*3600+1800) gives -0330.
TEST(FormatDateTorvelFormat, WritesTheTrueZoneOffset) {
  struct Case {
    std::tm local;
    long offset;
    std::string expected;
  } cases[] = {
      {At(2023, 12, 9, 14, 5, 9), -8 * 3600, "12/09/2023 14:05:09-0800"},
      {At(2023, 12, 9, 22, 5, 9), 0, "12/09/2023 22:05:09+0000"},
      {At(2024, 3, 2, 5, 7, 3), 3600, "03/02/2024 05:07:03+0100"},
      {At(2024, 3, 2, 5, 7, 3), 5 * 3600 + 1800, "03/02/2024 05:07:03+0530"},
      {At(2024, 3, 2, 5, 7, 3), -(3 * 3600 + 1800), "03/02/2024 05:07:03-0330"},
      {At(2024, 1, 1, 0, 0, 0), 13 * 3600 + 45 * 60, "01/01/2024 00:00:00+1345"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTorvelFormat(c.local, c.offset), c.expected);
}

// Hour 0 prints as 12 AM, 12 as 12 PM and 23 as 11 PM.
TEST(FormatDateMIME, UsesATwelveHourClockWithMidnightAsTwelve) {
  struct Case {
    std::tm local;
    std::string expected;
  } cases[] = {
      {At(2023, 12, 9, 14, 5, 9), "Dec 09, 2023 02:05:09 PM"},
      {At(2024, 1, 1, 0, 30, 0), "Jan 01, 2024 12:30:00 AM"},
      {At(2024, 6, 15, 12, 0, 0), "Jun 15, 2024 12:00:00 PM"},
      {At(2024, 6, 15, 23, 59, 59), "Jun 15, 2024 11:59:59 PM"},
      {At(2024, 6, 15, 11, 59, 59), "Jun 15, 2024 11:59:59 AM"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateMIME(c.local), c.expected);
}

TEST(CurrentDateStamps, HaveTheirFixedShape) {
  const std::string torvel = FormatCurrentDateTorvelFormat();
  // "MM/DD/YYYY HH:MM:SS" takes 19 characters and the signed offset 5 more, so the sign sits at
  // index 19.
  ASSERT_EQ(torvel.size(), 24u) << torvel;
  EXPECT_EQ(torvel[2], '/');
  EXPECT_EQ(torvel[10], ' ');
  EXPECT_TRUE(torvel[19] == '+' || torvel[19] == '-');
  const std::string mime = FormatCurrentDateMIME();
  EXPECT_TRUE(mime.ends_with(" AM") || mime.ends_with(" PM")) << mime;
}

TEST(GetStringMonth, NamesTheMonthAndFallsBackToJan) {
  EXPECT_EQ(GetStringMonth(1), "Jan");
  EXPECT_EQ(GetStringMonth(9), "Sep");
  EXPECT_EQ(GetStringMonth(12), "Dec");
  // Any number outside 1 to 12 gives "Jan".
  for (long long odd : {0LL, -1LL, 13LL, 1000LL}) EXPECT_EQ(GetStringMonth(odd), "Jan");
}

TEST(GetFileEndOfLineString, PrefersCrLfThenLfThenCr) {
  // CRLF wins wherever it appears, then LF, and CR is chosen even for empty text.
  EXPECT_EQ(GetFileEndOfLineString("a\r\nb\nc"), "\r\n");
  EXPECT_EQ(GetFileEndOfLineString("a\nb"), "\n");
  EXPECT_EQ(GetFileEndOfLineString("abc"), "\r");
  EXPECT_EQ(GetFileEndOfLineString(""), "\r");
}

TEST(PathSeparators, FindTheSeparatorAndTheFolder) {
  struct Case {
    std::string path, separator, folder;
  } cases[] = {
      {"/Library/Logs/x.log", "/", "/Library/Logs"},
      {"/Library/Logs/", "/", "/Library/Logs"},
      {"/x.log", "/", ""},
      {"x.log", "\\", "x.log"},
      {"C:\\dir", ":", "C"},
      {"dir\\file", "\\", "dir"},
      {"Disk:Users", ":", "Disk"},
      {"Disk:Users:x", ":", "Disk:Users"},
      {"http://host.edu/a/b.txt", "/", "http://host.edu/a"},
      {"HTTPS://host.edu", "/", "HTTPS:/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetSepChar(c.path), c.separator) << c.path;
    EXPECT_EQ(stnGetFolderName(c.path), c.folder) << c.path;
  }
}

}  // namespace
