/*
 * Tests reading the agent's computer ID on a simulated Mac. GetBigFixComputerID must stop the
 * agent through its control script, read the preference file and start the agent again.
 * ComputerIdFromPreferences is tested on its own against preference text. ControlCalls narrows the
 * simulated machine's call log to the control-script lines. Each test compares that log with a
 * stop followed by a start, or with nothing when there is no preference file or no script.
 */
#include "SimMac.h"
#include "rbSystemFunctions.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

const char* kPrefs = "/Library/Preferences/com.bigfix.BESAgent.plist";
const char* kScript = "/Library/BESAgent/BESAgent.app/Contents/MacOS/BESAgentControlPanel.sh";
const std::string kStopThenStart = "BESAgentControlPanel.sh\t-stop\nBESAgentControlPanel.sh\t-start\n";

// Keeps only the log lines that begin with the script name, each with its newline. When no newline
// follows, substr takes the rest and from jumps to the end, so a last line without a newline is
// still checked.
std::string ControlCalls(const SimMac& mac) {
  std::string calls;
  std::string all = mac.Calls();
  std::size_t from = 0;
  while (from < all.size()) {
    std::size_t end = all.find('\n', from);
    std::string line = all.substr(from, end - from);
    if (line.rfind("BESAgentControlPanel.sh", 0) == 0) calls += line + "\n";
    from = end == std::string::npos ? all.size() : end + 1;
  }
  return calls;
}

TEST(AgentComputerId, ReadFromBinaryAndXmlPreferencesWithTheAgentStopped) {
  for (const char* profile : {"modern-apfs", "old-corestorage"}) {  // binary, XML
    SimMac mac(profile);
    // Recorded before the call and compared afterwards instead of assumed absent, so the check
    // holds whether or not such a file was already there.
    const bool existedBefore = fs::exists("/tmp/bes.plist");
    EXPECT_EQ(rbSystemFunctions::GetBigFixComputerID(), "1083211") << profile;
    EXPECT_EQ(ControlCalls(mac), kStopThenStart) << profile;
    EXPECT_EQ(mac.Fact("agent-state"), "running\n");
    EXPECT_EQ(fs::exists("/tmp/bes.plist"), existedBefore) << "no fixed name in /tmp";
  }
}

TEST(AgentComputerId, NoPreferenceFileLeavesTheAgentAlone) {
  SimMac mac;
  fs::remove(mac.Real(kPrefs));
  EXPECT_EQ(rbSystemFunctions::GetBigFixComputerID(), "");
  EXPECT_EQ(ControlCalls(mac), "");
}

TEST(AgentComputerId, TheAgentIsStartedAgainOnEveryPathThatStoppedIt) {
  SimMac mac;
  // A well-formed preference file with no ComputerId entry yields no ID but still goes through the
  // full stop and start.
  mac.WriteFile(kPrefs, "<plist><dict><key>Brand</key><string>BigFix</string></dict></plist>");
  EXPECT_EQ(rbSystemFunctions::GetBigFixComputerID(), "");
  EXPECT_EQ(ControlCalls(mac), kStopThenStart);

  // A preference file that cannot be read (here a folder of that name).
  mac.ClearCalls();
  fs::remove(mac.Real(kPrefs));
  fs::create_directories(mac.Real(kPrefs));
  EXPECT_EQ(rbSystemFunctions::GetBigFixComputerID(), "");
  EXPECT_EQ(ControlCalls(mac), kStopThenStart);
  EXPECT_EQ(mac.Fact("agent-state"), "running\n");
}

TEST(AgentComputerId, AMissingControlScriptStillReadsTheId) {
  SimMac mac;
  // Without the script the agent is neither stopped nor started, yet the ID is still read from the
  // preferences.
  fs::remove(mac.Real(kScript));
  EXPECT_EQ(rbSystemFunctions::GetBigFixComputerID(), "1083211");
  EXPECT_EQ(ControlCalls(mac), "");
}

TEST(AgentComputerId, CutFromThePreferenceText) {
  struct Case {
    std::string xml, id;
  } cases[] = {
      {"<key>ComputerId</key>\n<dict>\n\t<key>Value</key>\n\t<string>1083211</string>", "1083211"},
      {"<key>ComputerID</key><dict><key>Value</key><string>77</string></dict>", "77"},
      {"<key>ComputerId</key><dict><key>Value</key>\n<string>\n  42 \n</string>", "42"},
      {"<key>ComputerId</key><dict><key>Other</key><string>1</string></dict>", ""},
      {"<key>ComputerId</key><dict><key>Value</key><string>1", ""},
      {"<key>Value</key><string>9</string>", ""},
  };
  // The cases show the key matched as both ComputerId and ComputerID and the number trimmed of
  // spaces and newlines. They also show an empty result when the Value entry is missing, its
  // string is unclosed or no ComputerId key comes first.
  for (const auto& c : cases) EXPECT_EQ(rbSystemFunctions::ComputerIdFromPreferences(c.xml), c.id) << c.xml;
}

}  // namespace
