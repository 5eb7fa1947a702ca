// The simulated Mac's owner plays root for the Mac's own files: the stand-ins
// behave for that owner as for root, whoever runs the tests.
#include "Shell.h"
#include "SimMac.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The same folder, with the space escaped for use in shell commands.
const std::string kFolder = "/Library/Application Support/Velmoria/FV";
const std::string kFolderShell = "/Library/Application\\ Support/Velmoria/FV";

// Gives an empty string when the file cannot be opened.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(SimMacOwner, LockingAFolderDownKeepsItsFilesWithinReach) {
  struct Case {
    std::string name;
    std::vector<std::string> modes;  // each run as "/bin/chmod MODE folder"
    int folderMode;                  // as the Mac shows them afterwards
    int fileMode;
  } cases[] = {
      {"locked down", {"777", "-R 600", "-R o+rx"}, 0605, 0605},
      {"owner only", {"-R 600"}, 0600, 0600},
      {"opened again", {"-R 600", "-R 755"}, 0755, 0755},
      {"symbolic", {"-R 600", "u=rw,g=rw,o=rw"}, 0666, 0600},
  };
  // Each case's modes are applied in order to a fresh SimMac. "-R" changes the files too, while
  // the last, non-recursive mode of "symbolic" leaves the file at 0600 and changes only the folder
  // to 0666.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimMac mac;
    mac.WriteFile(kFolder + "/recovery.enc", "cipher");
    mac.WriteFile(kFolder + "/sub/pf.txt", "Escrow=True");
    for (const std::string& mode : c.modes) {
      Shell shell;
      shell.Execute("/bin/chmod " + mode + " " + kFolderShell);
      EXPECT_EQ(shell.Result(), "") << mode;
      EXPECT_EQ(shell.ErrorCode(), 0) << mode;
    }
    EXPECT_EQ(mac.Mode(kFolder), c.folderMode);
    EXPECT_EQ(mac.Mode(kFolder + "/recovery.enc"), c.fileMode);
    // Even after "-R 600" takes away the folder's execute bit, the owner still reads the files
    // inside.
    EXPECT_EQ(Read(mac.Real(kFolder + "/recovery.enc")), "cipher") << "the owner still reads what is inside";
    EXPECT_EQ(Read(mac.Real(kFolder + "/sub/pf.txt")), "Escrow=True");
    std::error_code error;
    // The error_code overload reports failure instead of throwing, so the expectation below can
    // show the message.
    fs::remove_all(mac.Real("/Library/Application Support"), error);
    EXPECT_FALSE(error) << "the owner can remove what the run left: " << error.message();
  }
}

TEST(SimMacOwner, GivingTheMacsItemsToRootSucceeds) {
  SimMac mac;
  mac.WriteFile(kFolder + "/recovery.enc", "cipher");
  Shell shell;
  shell.Execute("/usr/sbin/chown -R root:wheel " + kFolderShell);
  EXPECT_EQ(shell.Result(), "");
  EXPECT_EQ(shell.ErrorCode(), 0);

  // A missing path gives chown's own message and a non-zero code.
  shell.Execute("/usr/sbin/chown -R root:wheel /Library/NoSuchFolder");
  EXPECT_EQ(shell.Result(), "chown: /Library/NoSuchFolder: No such file or directory\n");
  EXPECT_NE(shell.ErrorCode(), 0);
}

}  // namespace
