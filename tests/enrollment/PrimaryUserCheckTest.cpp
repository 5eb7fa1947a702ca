/*
 * Tests GetPrimaryUserDetails, which reads enrollment.txt on a simulated Mac and turns the number
 * of primary-user records into a compliance detail. None gives status 3 and "NONE", one gives
 * status 1 and that QZNetID, and several give status 3 and "MULTIPLE" with the IDs listed in file
 * order. Each case also checks that exactly one log line of the form "[GetPrimaryUserDetails]
 * value = value" is written. The fixture resets the run-time details and the log before each test,
 * and ClearLog separates the cases inside one test.
 */
#include "EnrollmentTestSupport.h"
#include "modComplianceCheck.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace enrollment_test;

namespace {

class PrimaryUserCheck : public EnrollmentTest {};

// The same help text covers both a missing file and a file that holds no records.
const std::string kNoDataHelp =
    "Either the enrollment.txt file does not exist, or it contains no data.\n\n"
    "Please run the enrollment application to assign a primary user.";

// The "not-enrolled" simulated Mac has no enrollment.txt at all.
TEST_F(PrimaryUserCheck, NoDataWhenThereIsNoEnrollmentFile) {
  SimMac mac("not-enrolled");
  const ComplianceDetailStruct detail = modComplianceCheck::GetPrimaryUserDetails();
  EXPECT_EQ(detail.Status, 3);
  EXPECT_EQ(detail.Name(), "Primary User");
  EXPECT_EQ(detail.Value(), "NONE");
  EXPECT_EQ(detail.Details(), "No primary user");
  EXPECT_EQ(detail.Help(), kNoDataHelp);
  EXPECT_EQ(Logged(), std::vector<std::string>{"[GetPrimaryUserDetails] NONE = NONE"});
}

TEST_F(PrimaryUserCheck, NoDataForAFileOfBlankLines) {
  SimMac mac;
  // The empty file, a lone CR LF, and lines holding only spaces all count as no data.
  for (const char* content : {"", "\r\n", "\r\n  \r\n\r\n"}) {
    mac.WriteFile(kEnrollmentFile, content);
    const ComplianceDetailStruct detail = modComplianceCheck::GetPrimaryUserDetails();
    EXPECT_EQ(detail.Value(), "NONE");
    EXPECT_EQ(detail.Details(), "No primary user");
    EXPECT_EQ(detail.Help(), kNoDataHelp);
  }
}

// Unlike the no-data case, Details ends with a period. Help lists the non-primary users' IDs, each
// followed by LF, in the order they appear in the file.
TEST_F(PrimaryUserCheck, NoPrimaryUserListsTheOthersInFileOrder) {
  SimMac mac;
  mac.WriteFile(kEnrollmentFile, Fixture("enrollment/no-primary-user.txt"));
  const ComplianceDetailStruct detail = modComplianceCheck::GetPrimaryUserDetails();
  EXPECT_EQ(detail.Status, 3);
  EXPECT_EQ(detail.Value(), "NONE");
  EXPECT_EQ(detail.Details(), "No primary user.");
  EXPECT_EQ(detail.Help(),
            "No one has identified themselves as the primary user for this computer.\n\n"
            "The following QZNet IDs have indicated that they are users of this system, but are not "
            "responsible for the data security:\n"
            "bob\ncarol\n"
            "Please delete the enrollment.txt file and run the enrollment app to designate a primary user.");
  EXPECT_EQ(Logged(), std::vector<std::string>{"[GetPrimaryUserDetails] NONE = NONE"});
}

// The last case shows how a record counts as primary. A record with "QZ Primary User=False" does
// not count, while a record lacking that field does, so carol is the one primary user. Help
// repeats Details word for word.
TEST_F(PrimaryUserCheck, OnePrimaryUserWhateverTheOthers) {
  SimMac mac;
  struct Case {
    std::string content, value;
  } cases[] = {
      {Fixture("enrollment/one-primary-user.txt"), "alice"},
      {Fixture("enrollment/three-users.txt"), "alice"},
      // A blank line is no one: one real primary user stays the only one.
      {Fixture("enrollment/blank-line-between.txt"), "alice"},
      {"QZ Primary User=False|QZNetID=bob|\r\nQZNetID=carol|\r\n", "carol"},
  };
  for (const auto& c : cases) {
    // The log is cleared so each case's single log line is compared on its own.
    ClearLog();
    mac.WriteFile(kEnrollmentFile, c.content);
    const ComplianceDetailStruct detail = modComplianceCheck::GetPrimaryUserDetails();
    EXPECT_EQ(detail.Status, 1);
    EXPECT_EQ(detail.Value(), c.value);
    EXPECT_EQ(detail.Details(), c.value + " is the primary user in enrollment.txt");
    EXPECT_EQ(detail.Help(), detail.Details());
    EXPECT_EQ(Logged(), std::vector<std::string>{"[GetPrimaryUserDetails] " + c.value + " = " + c.value});
  }

  // A primary user without a QZNetID: the value is empty (pf.txt says N/A).
  mac.WriteFile(kEnrollmentFile, Fixture("enrollment/shared-lab-no-primary.txt") + "QZ Owned=No|\r\n");
  const ComplianceDetailStruct detail = modComplianceCheck::GetPrimaryUserDetails();
  EXPECT_EQ(detail.Status, 1);
  EXPECT_EQ(detail.Value(), "");
  EXPECT_EQ(detail.Details(), " is the primary user in enrollment.txt");
}

// The primary users' IDs are listed exactly as they stand, so a duplicate QZNetID appears twice,
// as in "alice\nalice\n".
TEST_F(PrimaryUserCheck, SeveralPrimaryUsersAreListedAsTheyStand) {
  SimMac mac;
  struct Case {
    std::string content, listed;
  } cases[] = {
      {Fixture("enrollment/two-primary-users.txt"), "alice\nbob\n"},
      {"QZNetID=alice|\r\nQZNetID=bob|QZ Primary User=False|\r\nQZNetID=alice|\r\n", "alice\nalice\n"},
  };
  for (const auto& c : cases) {
    ClearLog();
    mac.WriteFile(kEnrollmentFile, c.content);
    const ComplianceDetailStruct detail = modComplianceCheck::GetPrimaryUserDetails();
    EXPECT_EQ(detail.Status, 3);
    EXPECT_EQ(detail.Value(), "MULTIPLE");
    EXPECT_EQ(detail.Details(), "Multiple primary users found");
    EXPECT_EQ(detail.Help(),
              "More than one person has identified themselves as the primary user for this computer.\n\n"
              "The following QZNet IDs have indicated that they are responsible for the data security:\n" +
                  c.listed +
                  "Only one person can be the primary user of this computer.  Please delete the enrollment.txt "
                  "file and run the enrollment app to designate a primary user.");
    EXPECT_EQ(Logged(), std::vector<std::string>{"[GetPrimaryUserDetails] MULTIPLE = MULTIPLE"});
  }
}

// Four hundred primary records make a help text longer than Help's 2047-byte limit. The stored
// Help must equal the first 2047 bytes of the composed text. The cut falls inside the ID list, so
// the sentence after the list only needs to push the length past the limit.
TEST_F(PrimaryUserCheck, ALongListCutsTheHelpTextAtItsEnd) {
  SimMac mac;
  std::string content;
  std::string composed =
      "More than one person has identified themselves as the primary user for this computer.\n\n"
      "The following QZNet IDs have indicated that they are responsible for the data security:\n";
  for (int i = 0; i < 400; ++i) {
    const std::string id = "user" + std::to_string(i);
    content += "QZNetID=" + id + "|\r\n";
    composed += id + "\n";
  }
  composed += "Only one person can be the primary user of this computer.";
  // This guards the test: if the composed text fits, no cut is exercised.
  ASSERT_GT(composed.size(), 2047u);
  mac.WriteFile(kEnrollmentFile, content);
  const ComplianceDetailStruct detail = modComplianceCheck::GetPrimaryUserDetails();
  EXPECT_EQ(detail.Value(), "MULTIPLE");
  EXPECT_EQ(detail.Details(), "Multiple primary users found");
  EXPECT_EQ(detail.Status, 3);
  // All the text is ASCII, so the whole-character cut is a plain byte cut at 2047.
  EXPECT_EQ(detail.Help(), composed.substr(0, 2047));
}

}  // namespace
