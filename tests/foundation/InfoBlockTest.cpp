#include "DepartmentWeb.h"
#include "LocalWebServer.h"
#include "SimMac.h"
#include "modInfo.h"
#include "modLogging.h"
#include "modWebComm.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

const std::string kAgentPath = "/dept/its/support/computermanagement/bigfix/bigfix_mac.txt";

// Function-local statics make the certificates once per process, and the scratch folder lives as
// long as they do, so every fixture and SetUp see the same certificate authority.
const TestCertificates& Certificates() {
  static ScratchFolder folder;
  static const TestCertificates certs = MakeTestCertificates(folder.Path(), {DepartmentWeb::WebHost});
  return certs;
}

// A simulated Mac whose department web host is an HTTPS server of the test.
class AgentWebTest : public ::testing::Test {
 protected:
  SimMac mac;
  // Declared after mac, so members are built in that order, and built from the same shared
  // certificates SetUp trusts.
  LocalWebServer https{Certificates()};

  void SetUp() override {
    mac.SetFact("trusted-ca.pem", localweb::ReadFile(Certificates().caFile).toStdString());
    mac.SetFact("hosts", std::string(DepartmentWeb::WebHost) + " 127.0.0.1 " + std::to_string(https.Port()) + "\n");
    // Cleared so each test starts without connections held over from another test.
    modWebComm::Connections.clear();
    // A 5-second idle time-out is set for each test, and TearDown puts it back to 0.
    modWebComm::testing::SetIdleTimeOutSeconds(5);
  }
  void TearDown() override { modWebComm::testing::SetIdleTimeOutSeconds(0); }
};

TEST_F(AgentWebTest, IsBigFixInstalledFindsTheBundleAndBothVersions) {
  https.Serve(kAgentPath, WebResponse::Page("Bigfix_Version= 10.0.9.1\r\n"));
  std::string latest = "stale", installed = "stale";
  EXPECT_TRUE(modInfo::IsBigFixInstalled(latest, installed, false));
  EXPECT_EQ(latest, "10.0.9.1");
  EXPECT_EQ(installed, "10.0.7.52");

  https.Serve(kAgentPath, WebResponse::Page("<html>Service unavailable</html>"));
  modWebComm::Connections.clear();
  // A page without the version line still returns true, since detection depends on the bundle, but
  // the latest version is overwritten with an empty string.
  EXPECT_TRUE(modInfo::IsBigFixInstalled(latest, installed, false));
  EXPECT_EQ(latest, "") << "a page of another kind gives no version";
}

TEST_F(AgentWebTest, IsBigFixInstalledLooksInTheOlderPlaceOnlyWithoutBESAgent) {
  https.Serve(kAgentPath, WebResponse::Page("Bigfix_Version=9.5\n"));
  const std::string older = "/Library/StartupItems/BESAgent/BESAgent.app";
  mac.WriteFile(older + "/Contents/Info.plist",
                "<key>CFBundleShortVersionString</key>\n<string>8.2.1</string>");
  std::string latest, installed;

  // /Library/BESAgent exists without the bundle: the older place is not tried.
  fs::remove_all(mac.Real("/Library/BESAgent/BESAgent.app"));
  // With /Library/BESAgent present but holding no bundle, the result is false and installed is
  // emptied, yet the latest version is still fetched.
  EXPECT_FALSE(modInfo::IsBigFixInstalled(latest, installed, false));
  EXPECT_EQ(installed, "");
  EXPECT_EQ(latest, "9.5");

  fs::remove_all(mac.Real("/Library/BESAgent"));
  // Only once /Library/BESAgent is gone is the older StartupItems bundle consulted.
  EXPECT_TRUE(modInfo::IsBigFixInstalled(latest, installed, false));
  EXPECT_EQ(installed, "8.2.1");

  // A bundle without a readable version is still an installed agent.
  fs::remove(mac.Real(older + "/Contents/Info.plist"));
  EXPECT_TRUE(modInfo::IsBigFixInstalled(latest, installed, false));
  EXPECT_EQ(installed, "");
}

// Splits on newline and keeps the piece after the last one, so a text ending in a newline yields a
// final empty element. For example, "x\n" gives "x" and "". The <= lets the loop run once more
// when from reaches the end.
std::vector<std::string> Lines(const std::string& block) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from <= block.size()) {
    const std::size_t end = block.find('\n', from);
    if (end == std::string::npos) {
      lines.push_back(block.substr(from));
      break;
    }
    lines.push_back(block.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

TEST_F(AgentWebTest, TheInformationBlockOfAPreparedMacLineByLine) {
  https.Serve(kAgentPath, WebResponse::Page("Bigfix_Version=10.0.9.1\n"));
  const std::string block = modLogging::BuildInfoBlock("Starting Quorralis");
  const auto lines = Lines(block);
  // The header is a single element because its rules and title are joined with carriage returns,
  // not newlines.
  const std::vector<std::string> expected = {
      std::string(60, '=') + "\rStarting Quorralis Start OSX Version\r" + std::string(60, '-'),
      "Program Version: 1.0.0.0",
      "    OS: MacOS 10.15.7",
      "    Machine Name: Alice's MacBook Pro",
      "    DNS Name: alices-mbp",
      "",  // the host name keeps the line end hostname printed
      "    Make: Apple Model: MacBookPro16,1 Type: Laptop",
      "    MAC Adress/es: a4:83:e7:1c:52:9e,82:3f:5c:10:aa:01",
      "    IP Adress/es: 10.20.30.41",
      "    User Name: alice",
      "    Admin Users: alice",
      "    The logged on user is an administrator",
      "    Bigfix is installed.  Version: 10.0.7.52 Bigfix latest version: 10.0.9.1",
      "    Mac Serial Number: C02ZK0QYMD6T",
      "    Parent Process: /sbin/launchd (PID = 1)",
  };
  // Nine screen lines follow the expected ones, and the block's closing pair of newlines adds two
  // empty elements: 15 + 9 + 2 = 26.
  ASSERT_GE(lines.size(), expected.size() + 9 + 2) << block;
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;
  const char* screenLines[] = {"Screen Available Height: 1095", "Screen Available Width: 1792",
                               "Screen Available Top: 25",       "Screen Available Left: 0",
                               "Screen Height: 1120",            "Screen Width: 1792",
                               "Screen Top: 0",                  "Screen Left: 0",
                               "Screen Depth: 24"};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(lines[expected.size() + i], screenLines[i]);
  EXPECT_TRUE(block.ends_with("\n\n"));
  EXPECT_EQ(lines.size(), expected.size() + 9 + 2);
}

TEST_F(AgentWebTest, TheInformationBlockWithoutAgentUserOrVersionHost) {
  // The version host is down: the installed version alone.
  mac.SetFact("hosts", "");
  std::string block = modLogging::BuildInfoBlock("Starting Quorralis");
  EXPECT_NE(block.find("\n    Bigfix is installed.  Version: 10.0.7.52 Bigfix latest version: \n"),
            std::string::npos);

  // Nobody logged in to the desktop (no Dock) and no agent.
  mac.SetFact("running-apps", "loginwindow.app\nSystemUIServer.app\n");
  fs::remove_all(mac.Real("/Library/BESAgent"));
  block = modLogging::BuildInfoBlock("Starting Quorralis");
  // The user line is kept with an empty name instead of being dropped.
  EXPECT_NE(block.find("\n    User Name: \n"), std::string::npos) << block;
  EXPECT_NE(block.find("\n    Bigfix is NOT installed.\n"), std::string::npos) << block;

  // A screen that cannot be measured empties the whole block.
  mac.SetFact("screen", "garbage");
  EXPECT_EQ(modLogging::BuildInfoBlock("Starting Quorralis"), "");
}

}  // namespace
