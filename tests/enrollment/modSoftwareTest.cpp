/*
 * Checks modSoftware's two probes against a simulated Mac. Each SimMac profile lays out a file
 * tree, and the tests then add or remove entries through mac.WriteFile and mac.Real to show which
 * paths each probe looks at. ComputerEnrolled follows whether the enrollment path exists, whatever
 * kind of entry it is. HOLMInstalled needs both the program and the launch daemon plist.
 */
#include "EnrollmentTestSupport.h"
#include "modSoftware.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace enrollment_test;

namespace {

// HOLMInstalled answers true only while both of these paths exist; the test below removes and
// restores each of them in turn.
const char* kHolmProgram = "/Library/Application Support/Velmoria/HOLM/HOLM";
const char* kHolmDaemon = "/Library/LaunchDaemons/edu.velmoria.holm.plist";

TEST(modSoftware, AnswersFromTheSimulatedProfiles) {
  struct Case {
    const char* profile;
    bool enrolled, holm;
  } cases[] = {
      {"modern-apfs", true, false},
      {"holm-managed", true, true},
      {"not-enrolled", false, false},
  };
  for (const auto& c : cases) {
    SimMac mac(c.profile);
    EXPECT_EQ(modSoftware::ComputerEnrolled(), c.enrolled) << c.profile;
    EXPECT_EQ(modSoftware::HOLMInstalled(), c.holm) << c.profile;
  }
}

TEST(modSoftware, EnrolledMeansTheFileExists) {
  SimMac mac("not-enrolled");
  EXPECT_FALSE(fs::exists(mac.Real(kVelmoria)));
  EXPECT_FALSE(modSoftware::ComputerEnrolled());

  mac.WriteFile(kEnrollmentFile, "");
  EXPECT_TRUE(modSoftware::ComputerEnrolled()) << "an empty file counts";

  fs::remove(mac.Real(kEnrollmentFile));
  // A folder standing where the file was still counts, so the probe tests for existence and not
  // for a regular file.
  fs::create_directories(mac.Real(kEnrollmentFile));
  EXPECT_TRUE(modSoftware::ComputerEnrolled()) << "a folder of that name counts";
}

TEST(modSoftware, HolmNeedsBothItsProgramAndItsDaemon) {
  SimMac mac("holm-managed");
  fs::remove(mac.Real(kHolmDaemon));
  EXPECT_FALSE(modSoftware::HOLMInstalled());

  mac.WriteFile(kHolmDaemon, "<plist/>");
  fs::remove_all(mac.Real("/Library/Application Support/Velmoria/HOLM"));
  EXPECT_FALSE(modSoftware::HOLMInstalled());

  mac.WriteFile(kHolmProgram, "");
  fs::remove(mac.Real("/Library/Application Support/Velmoria/HOLM/HOLM_ID.txt"));
  EXPECT_TRUE(modSoftware::HOLMInstalled()) << "the ID file is not needed";

  fs::remove_all(mac.Real(kVelmoria));
  EXPECT_FALSE(modSoftware::HOLMInstalled());
  EXPECT_FALSE(modSoftware::ComputerEnrolled());
}

}  // namespace
