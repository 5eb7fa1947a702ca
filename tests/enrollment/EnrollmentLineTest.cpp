// One line of enrollment.txt in both directions.
#include "EnrollmentTestSupport.h"
#include "Text.h"
#include "clsEnrollmentData.h"

#include <ctime>
#include <gtest/gtest.h>
#include <regex>

namespace {

using Record = clsEnrollmentData::EnrollmentDataStruct;

// Reaches the line parser and the defaults, which only the store itself uses.
class LineCodec : public clsEnrollmentData {
 public:
  // Made with true, which the store tests show reads no file and makes no folder, so building
  // lines touches nothing on disk.
  LineCodec() : clsEnrollmentData(true) {}
  static Record Parse(const std::string& line) { return ParseDataLine(line); }
  // ClearUserData fills in the defaults, which differ from an all-zero Record: Owned is "Yes", the
  // primary-user, affiliated and work flags are true, and the three risk fields are "False".
  static Record Defaults() {
    Record record;
    ClearUserData(record);
    return record;
  }
};

// Fixture text is trimmed and split on CRLF pairs.
std::vector<std::string> Lines(const std::string& fileText) {
  return Text::Split(Text::Trim(fileText), "\r\n");
}

// A line with no parts parses to exactly the defaults, not to an all-zero record.
TEST(EnrollmentLine, AnEmptyLineHoldsTheDefaults) {
  const Record record = LineCodec::Parse("");
  EXPECT_EQ(record, LineCodec::Defaults());
  EXPECT_EQ(record.QZNetID.Get(), "");
  EXPECT_TRUE(record.QZ_PrimaryUser);
  EXPECT_TRUE(record.QZ_Affiliated);
  EXPECT_TRUE(record.QZ_VelmoriaWork);
  EXPECT_FALSE(record.QZ_MultiUser);
  EXPECT_EQ(record.QZ_Owned.Get(), "Yes");
  EXPECT_EQ(record.QZ_HighRisk.Get(), "False");
  EXPECT_EQ(record.QZ_Prohibited.Get(), "False");
  EXPECT_EQ(record.QZ_Restricted.Get(), "False");
}

// Keys match in any case and may follow leading blanks, but a blank before "=" leaves the part
// unread; values are trimmed and cut to 100 characters; a part without "=" is skipped; for a
// repeated text key the later value wins, while the repeated Affiliated flag keeps its first
// value, False.
TEST(EnrollmentLine, ParsesEachPart) {
  struct Case {
    std::string line;
    // A flag becomes true only for "true" and false only for "false", in any case; "no", "yes",
    // "0" and an empty value leave its default, so Primary User stays true and Multi-User stays
    // false.
    void (*expect)(const Record&);
  } cases[] = {
      {"QZNetID=abc", [](const Record& r) { EXPECT_EQ(r.QZNetID.Get(), "abc"); }},
      {"   qznetid=  abc  |", [](const Record& r) { EXPECT_EQ(r.QZNetID.Get(), "abc"); }},
      {"QZ Group =Physics|", [](const Record& r) { EXPECT_EQ(r.QZ_Group.Get(), ""); }},
      {"QZ Primary User=false|", [](const Record& r) { EXPECT_FALSE(r.QZ_PrimaryUser); }},
      {"QZ Primary User=no|", [](const Record& r) { EXPECT_TRUE(r.QZ_PrimaryUser); }},
      {"QZ Primary User=0|", [](const Record& r) { EXPECT_TRUE(r.QZ_PrimaryUser); }},
      {"QZ Primary User=|", [](const Record& r) { EXPECT_TRUE(r.QZ_PrimaryUser); }},
      {"QZ Multi-User=TRUE|", [](const Record& r) { EXPECT_TRUE(r.QZ_MultiUser); }},
      {"QZ Multi-User=yes|", [](const Record& r) { EXPECT_FALSE(r.QZ_MultiUser); }},
      {"Running in VM=True|Shared No Primary User=true|",
       [](const Record& r) { EXPECT_TRUE(r.Running_In_VM && r.Shared_No_Primary_User); }},
      {"QZ Owned=|", [](const Record& r) { EXPECT_EQ(r.QZ_Owned.Get(), ""); }},
      {"QZ Prohibited=yes|", [](const Record& r) { EXPECT_EQ(r.QZ_Prohibited.Get(), "yes"); }},
      {"QZNetID=a|QZNetID=b|", [](const Record& r) { EXPECT_EQ(r.QZNetID.Get(), "b"); }},
      {"QZ Affiliated=False|QZ Affiliated=True|", [](const Record& r) { EXPECT_FALSE(r.QZ_Affiliated); }},
      {"HOLM=True|", [](const Record& r) { EXPECT_FALSE(r.HOLM_Installed); }},
      {"QZNetID=" + std::string(120, 'n') + "|", [](const Record& r) { EXPECT_EQ(r.QZNetID.Get(), std::string(100, 'n')); }},
      {"QZNetID=" + std::string(100, 'n') + "|", [](const Record& r) { EXPECT_EQ(r.QZNetID.Get(), std::string(100, 'n')); }},
      {"Shared Computer Type=Lab|Bench|QZ Owned=No|",
       [](const Record& r) {
         // "Bench", which holds no "=", is dropped and the part after it is still read.
         EXPECT_EQ(r.Shared_Computer_Type.Get(), "Lab");
         EXPECT_EQ(r.QZ_Owned.Get(), "No");
       }},
      {"Bigfix Computer ID=1083211|Shared Responsible Employee= dgarcia |QZ SEE Logged-In-User=alice, bob|",
       [](const Record& r) {
         // The ID is kept as text, the blank-padded employee value is trimmed, and the comma list
         // is kept whole.
         EXPECT_EQ(r.Bigfix_Computer_ID.Get(), "1083211");
         EXPECT_EQ(r.Shared_Responsible_Employee.Get(), "dgarcia");
         EXPECT_EQ(r.QZ_SEE_LoggedInUser.Get(), "alice, bob");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    c.expect(LineCodec::Parse(c.line));
  }
}

// Reads one line from each real fixture, the second of the three-user file and the first of the
// old-classification file, whose Prohibited, Restricted and High Risk parts parse as separate
// fields.
TEST(EnrollmentLine, ReadsARealLineOfEachClassification) {
  const Record current = LineCodec::Parse(Lines(Fixture("enrollment/three-users.txt"))[1]);
  EXPECT_EQ(current.QZ_SEE_Set_On.Get(), "3/9/2017 - 14:22:41");
  EXPECT_EQ(current.QZNetID.Get(), "bob");
  EXPECT_EQ(current.QZ_Subgroup.Get(), "Graduate Students");
  EXPECT_FALSE(current.QZ_PrimaryUser);
  EXPECT_TRUE(current.QZ_MultiUser);
  EXPECT_EQ(current.Bigfix_Computer_ID.Get(), "1083211");

  const Record old = LineCodec::Parse(Lines(Fixture("enrollment/old-classification.txt"))[0]);
  EXPECT_EQ(old.QZ_Group.Get(), "Medicine");
  EXPECT_EQ(old.QZ_Prohibited.Get(), "False");
  EXPECT_EQ(old.QZ_Restricted.Get(), "True");
  EXPECT_EQ(old.QZ_HighRisk.Get(), "False");
}

class EnrollmentLineBuild : public enrollment_test::EnrollmentTest {};

// The sixteen parts after Set On that a default record writes, each closed by "|"; High Risk
// stands where the old classification writes Prohibited and Restricted.
const std::string kDefaultTail =
    "QZ SEE Logged-In-User=|QZNetID=|QZ Group=|QZ Subgroup=|QZ Affiliated=True|QZ Primary User=True|"
    "QZ Multi-User=False|QZ Owned=Yes|QZ Velmoria Work=True|QZ High Risk=False|Bigfix Computer ID=|"
    "Running in VM=False|Shared No Primary User=False|Shared Responsible Employee=|Shared Computer Type=|"
    "HOLM=False|";

// A record with Set On filled writes that value first, exactly as stored, then the default tail.
TEST_F(EnrollmentLineBuild, BuildsTheLineOfADefaultRecord) {
  LineCodec codec;
  Record record = LineCodec::Defaults();
  record.QZ_SEE_Set_On.Set("3/4/2017 - 9:05:03");
  EXPECT_EQ(codec.BuildDataFileLine(record), "QZ SEE Set On=3/4/2017 - 9:05:03|" + kDefaultTail);

  // tm_mon counts from zero and tm_year from 1900, so month 2 is written as 3 and month 11 as 12;
  // no field is zero padded, so hour 9, minute 5 and second 3 give 9:5:3.
  std::tm local{};
  local.tm_year = 2017 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 4;
  local.tm_hour = 9;
  local.tm_min = 5;
  local.tm_sec = 3;
  EXPECT_EQ(clsEnrollmentData::FormatSetOnDate(local), "3/4/2017 - 9:5:3");
  local.tm_mon = 11;
  local.tm_mday = 31;
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_sec = 58;
  EXPECT_EQ(clsEnrollmentData::FormatSetOnDate(local), "12/31/2017 - 23:59:58");
}

// A Set On that is empty or all blanks is replaced in the line by the current local time in the
// same unpadded form, while the record passed in keeps its own value.
TEST_F(EnrollmentLineBuild, StampsARecordWithoutSetOnWithTheTimeNow) {
  LineCodec codec;
  for (const char* setOn : {"", "   "}) {
    Record record = LineCodec::Defaults();
    record.QZ_SEE_Set_On.Set(setOn);
    const std::string line = codec.BuildDataFileLine(record);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(QZ SEE Set On=(\d{1,2})/(\d{1,2})/(\d{4}) - (\d{1,2}):(\d{1,2}):(\d{1,2})\|(.*))")))
        << line;
    EXPECT_EQ(m[7].str(), kDefaultTail);
    // Only the year is compared with the clock read after the build; the other fields are checked
    // by the pattern alone.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    EXPECT_EQ(std::stoi(m[3].str()), local.tm_year + 1900);
    EXPECT_TRUE(record.QZ_SEE_Set_On.Get() == setOn) << "the stamp is not kept";
  }
  // A value with leading blanks is not blank, so it is written as given and gets no stamp.
  Record padded = LineCodec::Defaults();
  padded.QZ_SEE_Set_On.Set("  3/4/2017 - 9:05:03");
  EXPECT_EQ(codec.BuildDataFileLine(padded), "QZ SEE Set On=  3/4/2017 - 9:05:03|" + kDefaultTail);
}

// High Risk is written as True when Prohibited or Restricted is "true" in any case; otherwise High
// Risk is written as it stands, so a Prohibited of "yes" gives False and a High Risk of "maybe"
// stays "maybe".
TEST_F(EnrollmentLineBuild, HighRiskTakesInProhibitedAndRestrictedData) {
  LineCodec codec;
  struct Case {
    const char *prohibited, *restricted, *highRisk, *written;
  } cases[] = {
      {"true", "False", "False", "True"},
      {"False", "TRUE", "False", "True"},
      {"False", "False", "True", "True"},
      {"yes", "False", "False", "False"},
      {"False", "False", "maybe", "maybe"},
  };
  for (const auto& c : cases) {
    Record record = LineCodec::Defaults();
    record.QZ_SEE_Set_On.Set("1/1/2020 - 0:0:0");
    record.QZ_Prohibited.Set(c.prohibited);
    record.QZ_Restricted.Set(c.restricted);
    record.QZ_HighRisk.Set(c.highRisk);
    const std::string line = codec.BuildDataFileLine(record);
    EXPECT_TRUE(Text::Contains(line, std::string("|QZ High Risk=") + c.written + "|")) << line;
    // Prohibited is never written under the current classification.
    EXPECT_FALSE(Text::Contains(line, "QZ Prohibited=")) << line;
    EXPECT_EQ(record.QZ_HighRisk.Get(), c.highRisk) << "the caller's record is not changed";
  }
}

// With the global old-classification switch on, Prohibited and Restricted are written in place of
// High Risk, giving eighteen parts instead of seventeen.
TEST_F(EnrollmentLineBuild, TheOldClassificationWritesEighteenParts) {
  modRuntimeDetails::bUseOldDataClassification = true;
  LineCodec codec;
  Record record = LineCodec::Defaults();
  record.QZ_SEE_Set_On.Set("6/1/2016 - 10:11:12");
  record.QZ_Restricted.Set("True");
  const std::string line = codec.BuildDataFileLine(record);
  EXPECT_EQ(line,
            "QZ SEE Set On=6/1/2016 - 10:11:12|QZ SEE Logged-In-User=|QZNetID=|QZ Group=|QZ Subgroup=|"
            "QZ Affiliated=True|QZ Primary User=True|QZ Multi-User=False|QZ Owned=Yes|QZ Velmoria Work=True|"
            "QZ Prohibited=False|QZ Restricted=True|Bigfix Computer ID=|Running in VM=False|"
            "Shared No Primary User=False|Shared Responsible Employee=|Shared Computer Type=|HOLM=False|");
}

// Carriage returns and line feeds are removed from every value rather than replaced, so "ali\rce"
// is written as alice and no value can start a new record.
TEST_F(EnrollmentLineBuild, ValuesLoseLineBreaksSoARecordStaysOneLine) {
  LineCodec codec;
  Record record = LineCodec::Defaults();
  record.QZ_SEE_Set_On.Set("3/4/2017 - 9:05:03\r\n");
  record.QZNetID.Set("ali\rce");
  record.QZ_Group.Set("Physics\nQZNetID=mallory|QZ Primary User=True");
  record.Shared_Computer_Type.Set("Lab\r\n");
  const std::string line = codec.BuildDataFileLine(record);
  EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  EXPECT_TRUE(Text::Contains(line, "|QZNetID=alice|")) << line;
  EXPECT_TRUE(Text::Contains(line, "|Shared Computer Type=Lab|")) << line;
  // A "|" inside a value is written as it is, as the format always had it.
  EXPECT_TRUE(Text::Contains(line, "|QZ Group=PhysicsQZNetID=mallory|QZ Primary User=True|")) << line;
}

// Each line of both fixtures builds back to exactly itself after parsing.
TEST_F(EnrollmentLineBuild, ALineReadsBackAsItsRecord) {
  LineCodec codec;
  for (const char* fixture : {"enrollment/three-users.txt", "enrollment/shared-lab-no-primary.txt"}) {
    for (const auto& line : Lines(Fixture(fixture))) {
      EXPECT_EQ(codec.BuildDataFileLine(LineCodec::Parse(line)), line) << fixture;
    }
  }
  // What does not come back: HOLM=, prohibited and restricted, outer blanks.
  Record record = LineCodec::Defaults();
  record.QZ_SEE_Set_On.Set("3/4/2017 - 9:05:03");
  record.QZNetID.Set(" alice ");
  record.HOLM_Installed = true;
  record.QZ_Prohibited.Set("True");
  Record expected = record;
  expected.QZNetID.Set("alice");
  expected.HOLM_Installed = false;
  expected.QZ_Prohibited.Set("False");
  // Prohibited True is written as High Risk True, and with no Prohibited part in the line it reads
  // back as its default, False.
  expected.QZ_HighRisk.Set("True");
  EXPECT_EQ(LineCodec::Parse(codec.BuildDataFileLine(record)), expected);
}

}  // namespace
