#include "FolderItem.h"
#include "MacRoot.h"
#include "Shell.h"
#include "SimMac.h"
#include "Text.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

TEST(MacRoot, IdentityWithoutRoot) {
  ::unsetenv("QUORRALIS_ROOT");
  EXPECT_EQ(MacRoot::ToReal("/Library/Logs/x.log"), "/Library/Logs/x.log");
  EXPECT_EQ(MacRoot::MapCommand("/bin/ls -l /Library"), "/bin/ls -l /Library");
  EXPECT_EQ(MacRoot::UnmapOutput("/Library"), "/Library");
}

TEST(MacRoot, FileItemsMapOnlySystemFolders) {
  SimMac mac;
  const std::string& root = mac.Root();
  struct Case {
    std::string logical, real;
  } cases[] = {
      {"/Library/Logs/Velmoria/Ostrevo.log", root + "/Library/Logs/Velmoria/Ostrevo.log"},
      {"/Users/alice/Desktop", root + "/Users/alice/Desktop"},
      {"/Library", root + "/Library"},
      {"/private/tmp/x", root + "/private/tmp/x"},
      {"/tmp/bes.plist", "/tmp/bes.plist"},
      {"/LibraryX/y", "/LibraryX/y"},
      {"/usr/bin/openssl", "/usr/bin/openssl"},
  };
  // ToLogical undoes ToReal for each case. Prefixes count only at a folder boundary, so /LibraryX
  // and /tmp stay as they are.
  for (const auto& c : cases) {
    EXPECT_EQ(MacRoot::ToReal(c.logical), c.real) << c.logical;
    EXPECT_EQ(MacRoot::ToLogical(c.real), c.logical) << c.real;
  }
}

TEST(MacRoot, CommandsMapFoldersAndToolsButKeepOtherPaths) {
  SimMac mac;
  const std::string& root = mac.Root();
  struct Case {
    std::string command, mapped;
  } cases[] = {
      {"/bin/rm -f /Library/Application\\ Support/Velmoria/FV",
       root + "/bin/rm -f " + root + "/Library/Application\\ Support/Velmoria/FV"},
      {"/bin/cat -n /Library", "/bin/cat -n " + root + "/Library"},  // no stand-in: host tool
      {"/usr/bin/openssl dgst -sha1 /tmp/a", root + "/usr/bin/openssl dgst -sha1 /tmp/a"},
      {"cat \"/Users/alice/x\"", "cat \"" + root + "/Users/alice/x\""},
      {"/usr/bin/true /tmp/Library", "/usr/bin/true /tmp/Library"},
      {"echo /Libraryish", "echo /Libraryish"},
  };
  for (const auto& c : cases) EXPECT_EQ(MacRoot::MapCommand(c.command), c.mapped) << c.command;
}

TEST(MacRoot, ToolOutputShowsMacPaths) {
  SimMac mac;
  mac.WriteFile("/Library/Application Support/Velmoria/FV/recovery.enc", "x");
  Shell shell;
  shell.Execute("/bin/ls -d /Library/Application\\ Support/Velmoria/FV/recovery.enc");
  // ls prints the real path under the root, and Shell turns it back into the Mac path.
  EXPECT_EQ(shell.Result(), "/Library/Application Support/Velmoria/FV/recovery.enc\n");
}

TEST(MacRoot, BareToolNamesFindTheStandInsFirst) {
  SimMac mac;
  Shell shell;
  shell.Execute("command -v rm");
  EXPECT_EQ(shell.Result(), "/bin/rm\n");  // the root's /bin/rm, shown as the Mac's path
  shell.Execute("rm /Library/none-such");
  // The record of calls holds the tool's name and each argument separated by tabs, with the
  // argument as the real path.
  EXPECT_NE(mac.Calls().find("rm\t" + mac.Root() + "/Library/none-such"), std::string::npos);
}

}  // namespace
