/*
 * Checks the FactParsing text parsers on recorded tool output, and the modInfo queries against a
 * SimMac. A SimMac holds facts keyed by tool and query, such as "sw_vers/productVersion", and the
 * queried tools answer with them. It also records each tool call as tab-separated words, one call
 * per line. Each modInfo test builds its SimMac first, then sets or removes facts before calling
 * the query, and reads Calls() or Called() afterwards to see how the tool was invoked. Fixture
 * supplies recorded output by relative path.
 */
#include "FactParsing.h"
#include "modInfo.h"
#include "SimMac.h"
#include "Text.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Compares whole recorded lines, so a call that only starts with callLine, such as "id\t501" for
// "id", does not count.
bool Called(const SimMac& mac, const std::string& callLine) {
  for (const auto& line : Text::Split(mac.Calls(), "\n")) {
    if (line == callLine) return true;
  }
  return false;
}

// --- parsers on recorded output ---

TEST(FactParsing, LeadingIntegerTruncatesAndClamps) {
  // LeadingInteger reads the digits up to the first other character. It skips a leading blank and
  // keeps a minus sign. Text with no digits gives 0, and the 23-digit value saturates at the
  // largest long long instead of wrapping.
  struct Case {
    const char* text;
    long long expected;
  } cases[] = {
      {"13", 13},  {"6abc", 6},
      {"7.9", 7},  {"-2", -2},
      {"beta", 0}, {"", 0},
      {" 42", 42}, {"99999999999999999999999", std::numeric_limits<long long>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(FactParsing::LeadingInteger(c.text), c.expected) << c.text;
}

// The model follows the "hw.model:" label, which matches in any case. MachineType picks the kind
// by prefix: MacBook models, in any case, are Laptop, RackMac is Server, and the rest here, Xserve
// included, are Desktop.
TEST(FactParsing, ModelAndMachineType) {
  struct Case {
    std::string output, model, type;
  } cases[] = {
      {"hw.model: MacBookPro11,5", "MacBookPro11,5", "Laptop"},
      {Fixture("sysctl/hw.model-MacBookAir7,2.txt"), "MacBookAir7,2", "Laptop"},
      {Fixture("sysctl/hw.model-Macmini8,1.txt"), "Macmini8,1", "Desktop"},
      {"hw.model: iMac18,3", "iMac18,3", "Desktop"},
      {"hw.model: MacPro6,1", "MacPro6,1", "Desktop"},
      {Fixture("sysctl/hw.model-Xserve3,1.txt"), "Xserve3,1", "Desktop"},
      {Fixture("sysctl/hw.model-RackMac3,1.txt"), "RackMac3,1", "Server"},
      {"HW.MODEL: macbook1,1", "macbook1,1", "Laptop"},
  };
  for (const auto& c : cases) {
    std::string model;
    // The output is trimmed first, so line ends in the fixtures do not reach the model text.
    ASSERT_TRUE(FactParsing::ModelIdentifier(Text::Trim(c.output), model)) << c.output;
    EXPECT_EQ(model, c.model);
    EXPECT_EQ(FactParsing::MachineType(model), c.type) << model;
  }
  // On a failed parse the out-argument must keep its earlier value, not be cleared.
  std::string untouched = "kept";
  EXPECT_FALSE(FactParsing::ModelIdentifier(Fixture("sysctl/unknown-oid.txt"), untouched));
  EXPECT_EQ(untouched, "kept");
}

// The names after the label are split at single spaces and joined with commas, so two spaces give
// an empty name ("alice,,bob"). A leading root, in any case, is dropped only when more names
// follow. A lone root, or one later in the list, is kept. No label, or empty output, gives "".
TEST(FactParsing, GroupMembersReadsEveryLine) {
  struct Case {
    std::string output, members;
  } cases[] = {
      {Fixture("dscl/groups-admin.txt"), "alice,bob"},
      {Fixture("dscl/groups-admin-crlf.txt"), "alice,bob"},
      // The membership on the last line without a line end still counts.
      {Fixture("dscl/groups-admin-last-line.txt"), "alice"},
      {"GroupMembership: root alice\n", "alice"},
      {"GroupMembership: root\n", "root"},
      {"GroupMembership: alice root\n", "alice,root"},
      {"GroupMembership: alice  bob\n", "alice,,bob"},
      {"GroupMembership:\n", ""},
      {"groupmembership: ROOT alice\n", "alice"},
      {Fixture("dscl/record-not-found.txt"), ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FactParsing::GroupMembers(c.output), c.members) << c.output;
}

// Only the groups= list counts, in any case, so admin as the primary group alone, or inside an
// error message, is false.
TEST(FactParsing, AdminGroupOnlyCountsInTheGroupList) {
  struct Case {
    std::string output;
    bool admin;
  } cases[] = {
      {Fixture("id/admin.txt"), true},
      {Fixture("id/standard.txt"), false},
      {Fixture("id/admin-primary-only.txt"), false},
      // An error message that happens to hold "(admin)" has no group list.
      {Fixture("id/no-such-user-admin.txt"), false},
      {"", false},
      {"uid=0(root) gid=0(wheel) GROUPS=0(wheel),80(ADMIN)", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FactParsing::ListsAdminGroup(c.output), c.admin) << c.output;
}

// --- operating-system version ---

TEST(modInfoVersion, ReadsTheProductVersion) {
  SimMac mac;
  struct Case {
    std::string output, text;
    long long major, minor, revision;
    std::string display;
  } cases[] = {
      {Fixture("sw_vers/productVersion-10.13.6.txt"), "10.13.6", 10, 13, 6, "MacOS 10.13.6"},
      {Fixture("sw_vers/productVersion-10.15.txt"), "10.15", 10, 15, 0, "MacOS 10.15"},
      {Fixture("sw_vers/productVersion-11.2.3.txt"), "11.2.3", 11, 2, 3, "MacOS 11.2.3"},
      {Fixture("sw_vers/productVersion-shell-init.txt"), "10.13.6", 10, 13, 6, "MacOS 10.13.6"},
      {Fixture("sw_vers/productVersion-no-line-end.txt"), "10.15.7", 10, 15, 7, "MacOS 10.15.7"},
      {"", "", 0, 0, 0, "MacOS"},
      {Fixture("sw_vers/error-message.txt"), "Sw_vers: unrecognized option", 0, 0, 0,
       "MacOS Sw_vers: unrecognized option"},
      {"10.16.1.4\n", "10.16.1.4", 10, 16, 1, "MacOS 10.16.1.4"},
  };
  for (const auto& c : cases) {
    mac.SetFact("sw_vers/productVersion", c.output);
    // Starting at -1 shows that each number is written even when the answer is 0.
    long long major = -1, minor = -1, revision = -1;
    EXPECT_EQ(modInfo::GetOSXVersion_sw_vers(major, minor, revision), c.text) << c.output;
    EXPECT_EQ(major, c.major) << c.output;
    EXPECT_EQ(minor, c.minor) << c.output;
    EXPECT_EQ(revision, c.revision) << c.output;
    EXPECT_EQ(modInfo::GetOSVersion(), c.display) << c.output;
  }
  // The version comes from one tool call with a single argument.
  EXPECT_TRUE(Called(mac, "sw_vers\t-productVersion"));
}

TEST(modInfoVersion, MissingToolGivesItsMessageAndZeros) {
  SimMac mac;
  // Removing the tool from the SimMac root makes the call fail, and the failure message is
  // returned as the text.
  std::filesystem::remove(mac.Root() + "/usr/bin/sw_vers");
  long long major = -1, minor = -1, revision = -1;
  const std::string text = modInfo::GetOSXVersion_sw_vers(major, minor, revision);
  EXPECT_TRUE(Text::Contains(text, "not found")) << text;
  EXPECT_EQ(major + minor + revision, 0);
}

// --- names of the machine ---

TEST(modInfoNames, ComputerNameIsOneLineInAscii) {
  SimMac mac;
  // The default SimMac fact gives this name.
  EXPECT_EQ(modInfo::GetMachineName(), "Alice's MacBook Pro");
  // Characters outside ASCII come back as question marks. Two lines of output give "". Blanks and
  // a CR around one line are trimmed.
  struct Case {
    std::string output, name;
  } cases[] = {
      {Fixture("scutil/ComputerName-non-ascii.txt"), "Zo??s MacBook Air"},
      {Fixture("scutil/ComputerName-shell-init.txt"), "Physics Lab iMac"},
      {Fixture("scutil/ComputerName-two-lines.txt"), ""},
      {"", ""},
      {"  Lab Mac \r\n", "Lab Mac"},
  };
  for (const auto& c : cases) {
    mac.SetFact("scutil/ComputerName", c.output);
    EXPECT_EQ(modInfo::GetMachineNameOSX(), c.name) << c.output;
    EXPECT_EQ(modInfo::GetMachineName(), c.name) << c.output;
  }
  // Not set: scutil's one-line message is taken as it is.
  mac.RemoveFact("scutil/ComputerName");
  // scutil's message is returned unchanged, not read as an error.
  EXPECT_EQ(modInfo::GetMachineName(), "ComputerName: not set");
}

TEST(modInfoNames, DnsNameKeepsTheToolsLineEnd) {
  SimMac mac;
  // The raw output keeps its newline, while the shell start-up filter trims it away, and empty
  // output stays empty.
  EXPECT_EQ(modInfo::GetDNSname(), "alices-mbp\n");
  EXPECT_TRUE(Called(mac, "hostname\t-s"));
  mac.SetFact("hostname/short", Fixture("hostname/short-shell-init.txt"));
  EXPECT_EQ(modInfo::GetDNSname(), "mymac");
  mac.SetFact("hostname/short", "");
  EXPECT_EQ(modInfo::GetDNSname(), "");
}

TEST(modInfoNames, MakeModelAndType) {
  SimMac mac;
  std::string make, model, type;
  // Make is fixed and type comes from the model via MachineType.
  ASSERT_TRUE(modInfo::GetMakeModelType(make, model, type));
  EXPECT_EQ(make, "Apple");
  EXPECT_EQ(model, "MacBookPro16,1");
  EXPECT_EQ(type, "Laptop");

  // Without the label: the defaults, and False.
  mac.RemoveFact("sysctl/hw.model");
  // Stale values show that all three are overwritten even when false is returned.
  make = model = type = "stale";
  EXPECT_FALSE(modInfo::GetMakeModelType(make, model, type));
  EXPECT_EQ(make, "Apple");
  EXPECT_EQ(model, "Apple any");
  EXPECT_EQ(type, "Apple any");
}

// --- administrators ---

TEST(modInfoAdmins, MembersOfTheAdminGroup) {
  SimMac mac;
  // The default admin record lists one member, read with dscl on the local node.
  EXPECT_EQ(modInfo::GetAdminUserNames(), "alice");
  EXPECT_TRUE(Called(mac, "dscl\t.\t-read\t/groups/admin"));
  struct Case {
    std::string record, members;
  } cases[] = {
      {Fixture("dscl/groups-admin.txt"), "alice,bob"},
      {Fixture("dscl/groups-admin-crlf.txt"), "alice,bob"},
      {Fixture("dscl/groups-admin-shell-init.txt"), "alice,bob"},
      // The last line, without a line end, is read too.
      {Fixture("dscl/groups-admin-last-line.txt"), "alice"},
      // The shell start-up filter drops the final line end: still read.
      {Fixture("dscl/groups-admin-shell-init-last-line.txt"), "bob"},
      {"", ""},
  };
  // Each case replaces the record and reads it again with the same SimMac.
  for (const auto& c : cases) {
    mac.SetFact("dscl/groups/admin", c.record);
    EXPECT_EQ(modInfo::GetAdminUserNames(), c.members) << c.record;
  }
  // No record at all gives an empty list, not an error.
  mac.RemoveFact("dscl/groups/admin");
  EXPECT_EQ(modInfo::GetAdminUserNames(), "");
}

// A nonempty name is passed to id in preference to the number. An empty name with id 0 runs plain
// "id" for the running account, and an empty name with a nonzero id passes the number. Each query
// must make exactly one call, and an unknown account is never admin.
TEST(modInfoAdmins, IdIsAskedForTheRightAccount) {
  SimMac mac;
  mac.SetFact("id/bob", Fixture("id/standard.txt"));
  struct Case {
    std::string name;
    long long id;
    std::string call;
    bool admin;
  } cases[] = {
      {"", 0, "id", true},  // the running account, alice
      {"", 501, "id\t501", true},
      {"bob", 501, "id\tbob", false},
      {"nosuch", 0, "id\tnosuch", false},
      {"", 999, "id\t999", false},
  };
  for (const auto& c : cases) {
    mac.ClearCalls();
    EXPECT_EQ(modInfo::HasAdminPrivilege(c.name, c.id), c.admin) << c.name << " " << c.id;
    EXPECT_EQ(mac.Calls(), c.call + "\n");
  }
}

// Names with shell punctuation must reach id as exactly one argument after the tab. The marker
// file must never appear, which shows no shell read the name.
TEST(modInfoAdmins, UserNameReachesIdAsOneWord) {
  SimMac mac;
  ScratchFolder scratch;
  const std::string marker = scratch.Path() + "/ran";
  const std::string names[] = {
      "alice; touch " + marker,
      "$(touch " + marker + ")",
      "`touch " + marker + "`",
      "alice bob",
      "alice' \"x",
  };
  for (const auto& name : names) {
    mac.ClearCalls();
    EXPECT_FALSE(modInfo::HasAdminPrivilege(name, 0)) << name;
    EXPECT_EQ(mac.Calls(), "id\t" + name + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(modInfoAdmins, MessageWithoutGroupListIsNoAdmin) {
  SimMac mac;
  // id answers "id: (admin): no such user": "(admin)" appears, no groups.
  EXPECT_FALSE(modInfo::HasAdminPrivilege("(admin)", 0));
  mac.SetFact("id/carol", Fixture("id/admin-primary-only.txt"));
  EXPECT_FALSE(modInfo::HasAdminPrivilege("carol", 0));
  mac.SetFact("id/dave", Fixture("id/admin-shell-init.txt"));
  // Shell start-up noise in front of the id output does not hide the group list.
  EXPECT_TRUE(modInfo::HasAdminPrivilege("dave", 0));
}

// --- running applications ---

TEST(modInfoApps, ListsBundleNamesAfterAnEmptyEntry) {
  SimMac mac;
  std::vector<std::string> apps = {"earlier", "entries"};
  // The call appends to what the vector holds. It adds an empty entry and then one bundle name per
  // app, and returns only the number of apps: 5 apps, so 2 + 1 + 5 = 8 entries.
  EXPECT_EQ(modInfo::GetRunningMacApps(apps), 5);
  const std::vector<std::string> expected = {"earlier",
                                             "entries",
                                             "",
                                             "loginwindow.app",
                                             "Dock.app",
                                             "Finder.app",
                                             "SystemUIServer.app",
                                             "Quorralis.app"};
  EXPECT_EQ(apps, expected);

  // Names are passed through byte for byte, and duplicates are kept and counted, giving 3.
  mac.SetFact("running-apps", "Zo\xC3\xAB \xF0\x9F\x9A\x80.app\nDock.app\nDock.app\n");
  apps.clear();
  EXPECT_EQ(modInfo::GetRunningMacApps(apps), 3);
  EXPECT_EQ(apps, (std::vector<std::string>{"", "Zo\xC3\xAB \xF0\x9F\x9A\x80.app", "Dock.app",
                                            "Dock.app"}));
}

// An "<unreadable>" line is skipped and not counted, and reading goes on past it. Empty input
// still gives the empty leading entry and a count of 0.
TEST(modInfoApps, UnreadableProcessesAreSkippedNotTheEnd) {
  SimMac mac;
  struct Case {
    std::string running;
    long long count;
    std::vector<std::string> apps;
  } cases[] = {
      {"loginwindow.app\n<unreadable>\nDock.app\n", 3, {"", "loginwindow.app", "Dock.app"}},
      {"<unreadable>\nDock.app\nFinder.app\n", 3, {"", "Dock.app", "Finder.app"}},
      {"Dock.app\n<unreadable>\n", 2, {"", "Dock.app"}},
      {"<unreadable>\n", 1, {""}},
      {"", 0, {""}},
  };
  for (const auto& c : cases) {
    mac.SetFact("running-apps", c.running);
    std::vector<std::string> apps;
    EXPECT_EQ(modInfo::GetRunningMacApps(apps), c.count) << c.running;
    EXPECT_EQ(apps, c.apps) << c.running;
  }
}

// If any one of these functions is unavailable, the result is a count of 0 with only the empty
// entry.
TEST(modInfoApps, MissingProcessManagerFunctionGivesNothing) {
  SimMac mac;
  for (const char* function : {"GetNextProcess", "GetCurrentProcess", "GetProcessBundleLocation",
                               "FSGetCatalogInfo", "CopyProcessName"}) {
    mac.SetFact("unavailable-functions", std::string(function) + "\n");
    std::vector<std::string> apps;
    EXPECT_EQ(modInfo::GetRunningMacApps(apps), 0) << function;
    EXPECT_EQ(apps, std::vector<std::string>{""}) << function;
  }
}

TEST(modInfoApps, NotWindows8) { EXPECT_FALSE(modInfo::OsIsWin8()); }

}  // namespace
