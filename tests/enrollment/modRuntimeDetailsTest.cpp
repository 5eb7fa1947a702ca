/*
 * Tests two run-time lookups on a simulated Mac. GetHolmID gives nothing until bHOLMInstalled is
 * set. It then takes the trimmed first line of HOLM_ID.txt, falls back to the machine's serial
 * number when the file or its folder is absent, and returns empty with an error log line when the
 * file is empty or unreadable. GetUserAppDataPath finds the console user's Application Support
 * folder, writes the user name to its out parameter, and logs each step, so a failure can be told
 * apart by its fourth log line.
 */
#include "EnrollmentTestSupport.h"
#include "modRuntimeDetails.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace enrollment_test;

namespace {

const char* kHolmFolder = "/Library/Application Support/Velmoria/HOLM";
const char* kHolmIdFile = "/Library/Application Support/Velmoria/HOLM/HOLM_ID.txt";
const char* kSerial = "C02ZK0QYMD6T";  // the simulated machine's serial number

class HolmId : public EnrollmentTest {};

// With the flag clear, the ID file is present but is not consulted, and neither call writes to the
// log.
TEST_F(HolmId, IsEmptyUntilHolmIsKnownToBeInstalled) {
  SimMac mac("holm-managed");
  EXPECT_EQ(modRuntimeDetails::GetHolmID(), "");
  modRuntimeDetails::RuntimeDetails.bHOLMInstalled = true;
  EXPECT_EQ(modRuntimeDetails::GetHolmID(), "HLM-0C7E-41B9-A2D5");
  EXPECT_TRUE(Logged().empty()) << "nothing logged";
}

// Spaces and tabs around the ID are trimmed. The first line may end in LF, CR LF, or no line end
// at all.
TEST_F(HolmId, TakesTheFirstLineTrimmed) {
  SimMac mac("holm-managed");
  modRuntimeDetails::RuntimeDetails.bHOLMInstalled = true;
  struct Case {
    std::string content, id;
  } cases[] = {
      {"  HLM-1234 \t\r\nsecond line\r\n", "HLM-1234"},
      {"HLM-5678", "HLM-5678"},
      {"HLM-9\nHLM-10\n", "HLM-9"},
  };
  for (const auto& c : cases) {
    mac.WriteFile(kHolmIdFile, c.content);
    EXPECT_EQ(modRuntimeDetails::GetHolmID(), c.id) << c.content;
  }
}

// Only the first line counts, so an ID on line two still gives an empty result, and the serial
// number is not used for an existing file.
TEST_F(HolmId, AnEmptyIdIsReturnedButLoggedAsAnError) {
  SimMac mac("holm-managed");
  modRuntimeDetails::RuntimeDetails.bHOLMInstalled = true;
  for (const char* content : {"", "   \r\n", "\nHLM-on-line-two\n"}) {
    ClearLog();
    mac.WriteFile(kHolmIdFile, content);
    EXPECT_EQ(modRuntimeDetails::GetHolmID(), "") << "no fallback to the serial number";
    EXPECT_EQ(Logged().front(),
              "!ERROR--->[modRuntimeDetails.GetHolmID] /Library/Application Support/Velmoria/HOLM/HOLM_ID.txt "
              "holds no Holm ID on its first line; the computer ID is empty.");
  }
}

// The serial number is used both when only the file is gone and when the whole HOLM folder is
// gone.
TEST_F(HolmId, FallsBackToTheSerialNumberWhenTheFileIsMissing) {
  SimMac mac("holm-managed");
  modRuntimeDetails::RuntimeDetails.bHOLMInstalled = true;
  fs::remove(mac.Real(kHolmIdFile));
  EXPECT_EQ(modRuntimeDetails::GetHolmID(), kSerial);
  fs::remove_all(mac.Real(kHolmFolder));
  EXPECT_EQ(modRuntimeDetails::GetHolmID(), kSerial);
}

TEST_F(HolmId, AnUnreadableFileGivesAnEmptyIdAndAnErrorLine) {
  SimMac mac("holm-managed");
  modRuntimeDetails::RuntimeDetails.bHOLMInstalled = true;
  fs::remove(mac.Real(kHolmIdFile));
  fs::create_directories(mac.Real(kHolmIdFile));  // tests run as root: a folder cannot be read
  EXPECT_EQ(modRuntimeDetails::GetHolmID(), "");
  EXPECT_EQ(Logged().front(),
            "!ERROR--->[modRuntimeDetails.GetHolmID] Unable to read "
            "/Library/Application Support/Velmoria/HOLM/HOLM_ID.txt  Error: 21");
}

class UserAppDataPath : public EnrollmentTest {};

// The out parameter's earlier value is replaced by the console user's name.
TEST_F(UserAppDataPath, FindsTheLoggedInUsersFolder) {
  SimMac mac;
  std::string userName = "previous";
  const auto folder = modRuntimeDetails::GetUserAppDataPath(userName);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->NativePath(), "/Users/alice/Library/Application Support");
  EXPECT_EQ(userName, "alice");
  EXPECT_EQ(Logged(), (std::vector<std::string>{"GetUserAppDataPath ", "Running as root", "Logged in user = alice",
                                                "Users/alice/Library/Application Support folder was found."}));
}

// Index 3 is the fourth log line, the one that reports whether the user's folder was found.
TEST_F(UserAppDataPath, SaysWhichStepFailed) {
  SimMac mac;
  fs::remove_all(mac.Real("/Users/alice/Library"));
  std::string userName;
  EXPECT_FALSE(modRuntimeDetails::GetUserAppDataPath(userName));
  EXPECT_EQ(Logged().at(3), "Unable to find the Users/alice/Library/Application Support folder.");

  // No console user: the name is empty and no home folder can be named.
  ClearLog();
  // With no console user the name comes back empty, so the logged path has nothing between
  // "Users/" and the slash.
  mac.SetFact("users", "");
  EXPECT_FALSE(modRuntimeDetails::GetUserAppDataPath(userName));
  EXPECT_EQ(userName, "");
  EXPECT_EQ(Logged().at(3), "Unable to find the Users/ folder.");
}

}  // namespace
