/*
 * Checks rbSystemFunctions against a simulated Mac whose facts supply tool output and system-call
 * results. The tests cover the logged-in user list and the joined name, the serial number read
 * from the hardware report, and the parent process named through ps and CommandPath. They also
 * cover requests to bring the program to the front. Ran reads the simulated Mac's call log to show
 * which tools ran or were skipped.
 */
#include "Carbon.h"
#include "FactParsing.h"
#include "rbSystemFunctions.h"
#include "SimMac.h"
#include "Text.h"

#include <gtest/gtest.h>
#include <set>

namespace {

// Each call-log line is a tool name, optionally followed by tab-separated arguments. A match is
// the whole line or the tool plus a tab, so Ran(mac, "ps\t-A") matches "ps\t-A\t..." and "ps"
// never matches a longer name such as "psx".
bool Ran(const SimMac& mac, const std::string& tool) {
  for (const auto& line : Text::Split(mac.Calls(), "\n")) {
    if (line == tool || Text::BeginsWith(line, tool + "\t")) return true;
  }
  return false;
}

// --- logged-in users ---

TEST(rbLoggedInUser, JoinsTheUsersWhileTheDockRuns) {
  SimMac mac;
  // A new SimMac already has one user logged in, and that user's name is the result expected here.
  EXPECT_EQ(rbSystemFunctions::GetLoggedInUser(), "alice");
  struct Case {
    std::string output;
    std::vector<std::string> list;
    std::string user;
  } cases[] = {
      {Fixture("users/two.txt"), {"alice", "bob"}, "alice, bob"},
      {Fixture("users/same-twice.txt"), {"alice", "alice"}, "alice, alice"},
      {Fixture("users/setup-and-one.txt"), {"alice"}, "alice"},
      {Fixture("users/setup-only.txt"), {}, ""},
      {Fixture("users/shell-init.txt"), {"alice"}, "alice"},
      {Fixture("users/crlf.txt"), {"alice", "bob"}, "alice, bob"},
      {"", {}, ""},
  };
  // Repeated names are kept and joined with ", ", CRLF output reads like LF, and empty output
  // gives an empty list and "".
  for (const auto& c : cases) {
    mac.SetFact("users", c.output);
    EXPECT_EQ(rbSystemFunctions::GetAllLoggedInUsersMac(), c.list) << c.output;
    EXPECT_EQ(rbSystemFunctions::GetLoggedInUser(), c.user) << c.output;
  }
}

TEST(rbLoggedInUser, NobodyWithoutTheDock) {
  SimMac mac;
  // Neither a missing Dock nor a line such as " Dock.app2" counts, and without the Dock the users
  // tool is never run.
  for (const std::string running : {"loginwindow.app\nSystemUIServer.app\n", "", " Dock.app2\n"}) {
    mac.SetFact("running-apps", running);
    mac.ClearCalls();
    EXPECT_EQ(rbSystemFunctions::GetLoggedInUser(), "") << running;
    EXPECT_FALSE(Ran(mac, "users")) << running;
  }
  // Any case, with blanks around it, after an unreadable process.
  mac.SetFact("running-apps", "<unreadable>\n dock.APP \n");
  EXPECT_EQ(rbSystemFunctions::GetLoggedInUser(), "alice");
}

// --- serial number ---

TEST(rbSerialNumber, ReadsTheSystemSerialLabel) {
  SimMac mac;
  // The default hardware report's serial; the tool runs as system_profiler with
  // SPHardwareDataType.
  EXPECT_EQ(rbSystemFunctions::GetMacSerialNumber(), "C02ZK0QYMD6T");
  EXPECT_TRUE(Ran(mac, "system_profiler\tSPHardwareDataType"));
  struct Case {
    std::string report, serial;
  } cases[] = {
      {Fixture("system_profiler/SPHardwareDataType-10.15.txt"), "C02ZK0QYMD6T"},
      {Fixture("system_profiler/SPHardwareDataType-10.9.txt"), "D25LK1ABF8J2"},
      {Fixture("system_profiler/SPHardwareDataType-two-labels.txt"), "D25LK1ABF8J2"},
      {Fixture("system_profiler/SPHardwareDataType-shell-init-crlf.txt"), "D25LK1ABF8J2"},
      {Fixture("system_profiler/SPHardwareDataType-no-serial.txt"), ""},
      {"", ""},
  };
  // Every report is read through the same label; a report without it, or an empty one, gives "".
  for (const auto& c : cases) {
    mac.SetFact("system_profiler/SPHardwareDataType", c.report);
    EXPECT_EQ(rbSystemFunctions::GetMacSerialNumber(), c.serial);
  }
}

// --- parent process ---

TEST(FactParsing, CommandPathPrefersTheLongestExistingFile) {
  // Only these two paths exist as files, so CommandPath keeps a path containing blanks only when
  // the whole of it is one of them.
  const std::set<std::string> files = {"/Applications/Self Service.app/Contents/MacOS/Self Service",
                                       "/bin/bash"};
  const FactParsing::FileTest isFile = [&](const std::string& path) {
    return files.count(path) > 0;
  };
  struct Case {
    std::string commandLine, path;
  } cases[] = {
      {"/sbin/launchd", "/sbin/launchd"},
      {"/bin/bash /Library/x.sh --silent", "/bin/bash"},
      {"/Applications/Self Service.app/Contents/MacOS/Self Service",
       "/Applications/Self Service.app/Contents/MacOS/Self Service"},
      {"/Applications/Self Service.app/Contents/MacOS/Self Service -psn_0_1",
       "/Applications/Self Service.app/Contents/MacOS/Self Service"},
      {"/Applications/Other App.app/Contents/MacOS/Other App", "/Applications/Other"},
      {"login -pf alice", "login"},
      {"-bash", "-bash"},
  };
  // For "/bin/bash /Library/x.sh --silent", the longest blank-ended prefix that is a file is
  // "/bin/bash". For "Other App", no prefix containing a blank is a file, so the first word is
  // returned.
  for (const auto& c : cases) EXPECT_EQ(FactParsing::CommandPath(c.commandLine, isFile), c.path);
}

TEST(rbParentProcess, NamesTheParentByItsCommand) {
  SimMac mac;
  std::string name;
  // With the default facts the parent is PID 1, and the process list comes from "ps -A".
  EXPECT_EQ(rbSystemFunctions::GetMyParentProcess(name), 1);
  EXPECT_EQ(name, "/sbin/launchd");
  EXPECT_TRUE(Ran(mac, "ps\t-A"));

  // Creating this file on the simulated Mac is what keeps the name with blanks whole; the next
  // test leaves it out and gets only the first word.
  mac.WriteFile("/Applications/Self Service.app/Contents/MacOS/Self Service", "");
  struct Case {
    long long pid;
    std::string name;
  } cases[] = {
      {1, "/sbin/launchd"},
      {114, "/System/Library/CoreServices/loginwindow.app/Contents/MacOS/loginwindow"},
      {619, "-bash"},
      {733, "/Applications/Self Service.app/Contents/MacOS/Self Service"},
      {734, "/Applications/Self Service.app/Contents/MacOS/Self Service"},
      {901, "/bin/bash"},
      {902, "sudo"},
      {12345, "/usr/libexec/xpcproxy"},
  };
  // Three copies of the same listing, with LF, with CRLF and with shell start-up lines, must name
  // each parent alike.
  for (const char* fixture :
       {"ps/ps-A-parents.txt", "ps/ps-A-parents-crlf.txt", "ps/ps-A-parents-shell-init-crlf.txt"}) {
    mac.SetFact("ps", Fixture(fixture));
    for (const auto& c : cases) {
      mac.SetFact("ppid", std::to_string(c.pid) + "\n");
      name.clear();
      EXPECT_EQ(rbSystemFunctions::GetMyParentProcess(name), c.pid) << fixture;
      EXPECT_EQ(name, c.name) << fixture << " " << c.pid;
    }
  }
}

TEST(rbParentProcess, PathWithBlanksThatIsNoFileGivesItsFirstWord) {
  SimMac mac;
  mac.SetFact("ps", Fixture("ps/ps-A-parents.txt"));
  mac.SetFact("ppid", "733\n");
  std::string name;
  EXPECT_EQ(rbSystemFunctions::GetMyParentProcess(name), 733);
  EXPECT_EQ(name, "/Applications/Self");
}

TEST(rbParentProcess, NameUntouchedWhenTheParentIsNotListed) {
  SimMac mac;
  mac.SetFact("ps", Fixture("ps/ps-A-parents.txt"));
  mac.SetFact("ppid", "4242\n");
  std::string name = "kept";
  // The PID is still returned when no line matches; the name parameter is written only when a line
  // does match.
  EXPECT_EQ(rbSystemFunctions::GetMyParentProcess(name), 4242);
  EXPECT_EQ(name, "kept");

  mac.SetFact("ps", "");
  // An empty listing behaves the same way.
  EXPECT_EQ(rbSystemFunctions::GetMyParentProcess(name), 4242);
  EXPECT_EQ(name, "kept");
}

TEST(rbParentProcess, WithoutGetppidNothingRuns) {
  SimMac mac;
  mac.SetFact("unavailable-functions", "getppid\n");
  mac.ClearCalls();
  std::string name = "kept";
  // Without getppid the result is 0, the name is left untouched and ps never runs.
  EXPECT_EQ(rbSystemFunctions::GetMyParentProcess(name), 0);
  EXPECT_EQ(name, "kept");
  EXPECT_FALSE(Ran(mac, "ps"));
}

// --- bringing the program to the front ---

TEST(rbFront, EveryCallBringsTheProcessForward) {
  SimMac mac;
  const int before = Carbon::FrontProcessRequests();
  // Every handle, even 0 or -1, counts as one request.
  for (long long handle : {0LL, 42LL, -1LL}) rbSystemFunctions::BringWindowToTop(handle);
  EXPECT_EQ(Carbon::FrontProcessRequests(), before + 3);

  Carbon::ProcessSerialNumber expected{};
  // Both halves of the process serial number must match what Carbon gives for the current process.
  Carbon::GetCurrentProcess(&expected);
  const auto self = rbSystemFunctions::GetCurrentProcess();
  EXPECT_EQ(self.highLongOfPSN, expected.highLongOfPSN);
  EXPECT_EQ(self.lowLongOfPSN, expected.lowLongOfPSN);
}

TEST(rbFront, NothingHappensWithoutSetFrontProcess) {
  SimMac mac;
  mac.SetFact("unavailable-functions", "SetFrontProcess\n");
  const int before = Carbon::FrontProcessRequests();
  // With SetFrontProcess marked unavailable, the call makes no request.
  rbSystemFunctions::BringWindowToTop(7);
  EXPECT_EQ(Carbon::FrontProcessRequests(), before);
}

}  // namespace
