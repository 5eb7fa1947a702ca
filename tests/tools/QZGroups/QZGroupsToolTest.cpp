// QZGroups run as a process against a fresh simulated Mac.
#include "SimMac.h"
#include "ToolProcess.h"
#include "cBigfixGroups.h"
#include "cFiles.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The agent's preference property list and control script, given as paths inside the simulated
// Mac; mac.Real maps each one to the host file that backs it.
const std::string kPrefs = "/Library/Preferences/com.bigfix.BESAgent.plist";
const std::string kScript = "/Library/BESAgent/BESAgent.app/Contents/MacOS/BESAgentControlPanel.sh";
// Every failing SetGroups prints this. A leading 0 marks failure, while success prints 1 and, for
// GetGroups, the group and subgroup on the next two lines.
const std::string kFailed = "0\nUnable to Update Group and Subgroup.\n";

// Runs the tool as a child process and returns its standard output, standard error and exit
// status.
ProcessResult QZGroups(const std::vector<std::string>& arguments) { return RunProcess(QZGROUPS_EXE, arguments); }

// Command names match regardless of case and surplus arguments are ignored. SetGroups needs both a
// group and a subgroup, and a name that only begins with a known one, like SetGroupsX, is
// rejected.
TEST(QZGroupsTool, CommandLine) {
  SimMac mac;
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    int status;
  } cases[] = {
      {{}, "0\nNot enough parameters\n", 1},
      {{"ver"}, "1.0.2\n", 0},
      {{"VER", "extra"}, "1.0.2\n", 0},
      {{"getgroups", "ignored", "too"}, "1\n\n\n", 0},
      {{"SetGroups"}, "0\nNot enough parameters\n", 1},
      {{"setgroups", "only group"}, "0\nNot enough parameters\n", 1},
      {{"Frobnicate"}, "0\nInvalid function name specified.\n", 1},
      {{"SetGroupsX", "a", "b"}, "0\nInvalid function name specified.\n", 1},
  };
  for (const auto& c : cases) {
    const ProcessResult r = QZGroups(c.arguments);
    EXPECT_EQ(r.out, c.out) << (c.arguments.empty() ? "" : c.arguments[0]);
    EXPECT_EQ(r.status, c.status) << (c.arguments.empty() ? "" : c.arguments[0]);
  }
  // AgentCalls lists the arguments of each control script run, so an empty list means no case
  // queried, stopped or started the agent.
  EXPECT_EQ(AgentCalls(mac), "");  // none of these touched the agent
}

TEST(QZGroupsTool, SetThenGetWithTheAgentRunning) {
  // Both disk profiles must give the same results.
  for (const char* profile : {"modern-apfs", "old-corestorage"}) {
    SimMac mac(profile);
    // The rewritten file has to keep the format it was read in, and its ComputerId must come
    // through unchanged.
    const std::string format = PlistFormat(mac.Real(kPrefs));
    CFHolder original(ReadPlistFile(mac.Real(kPrefs)));
    const auto computerId = TextAt(original.get(), {"ComputerId", "Value"});
    ASSERT_TRUE(computerId.has_value());
    mac.SetFact("now", "366120026.7\n");  // 12:00:26.7 GMT
    // The outer quotes go: "\"Eng Dept\"" becomes Eng Dept. Lab "3" loses only its final quote, so
    // the stored subgroup is Lab "3 with one quote left.
    const ProcessResult set = QZGroups({"SetGroups", "\"Eng Dept\"", "Lab \"3\""});
    EXPECT_EQ(set.out, "1\n") << profile << set.err;
    EXPECT_EQ(set.status, 0);
    // The calls are status, stop, and status again to confirm the stop; after the write come
    // status, start, and status to confirm the agent runs again.
    EXPECT_EQ(AgentCalls(mac), "-status -stop -status -status -start -status ") << profile;
    EXPECT_EQ(mac.Fact("agent-state"), "running\n");
    EXPECT_EQ(PlistFormat(mac.Real(kPrefs)), format) << profile;

    CFHolder plist(ReadPlistFile(mac.Real(kPrefs)));
    EXPECT_EQ(TextAt(plist.get(), {"Settings", "Client", "QZ Group", "Value"}), "Eng Dept");
    EXPECT_EQ(TextAt(plist.get(), {"Settings", "Client", "QZ Subgroup", "Value"}), "Lab \"3");
    for (const char* setting : {"QZ Group", "QZ Subgroup"}) {
      CFTypeRef date = ValueAt(plist.get(), {"Settings", "Client", setting, "Date"});
      ASSERT_NE(date, nullptr);
      // The fake clock reads 366120026.7 seconds, yet both Dates hold 366120000, a whole multiple
      // of 60, so the 26.7 seconds are dropped.
      EXPECT_DOUBLE_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(date)), 366120000.0);  // 12:00:00
    }
    EXPECT_EQ(TextAt(plist.get(), {"ComputerId", "Value"}), computerId);
    // Client settings the tool does not set, such as this one from the profile, stay in the file.
    EXPECT_NE(ValueAt(plist.get(), {"Settings", "Client", "_BESClient_Resource_StartupNormalSpeed"}), nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(mac.Real(kPrefs).c_str(), &st), 0);
    // Only the permission bits are compared, and after the write they must be 0744.
    EXPECT_EQ(st.st_mode & 07777, 0744u);

    // Calls are cleared so the check after GetGroups shows that reading never runs the control
    // script.
    mac.ClearCalls();
    const ProcessResult get = QZGroups({"GetGroups"});
    EXPECT_EQ(get.out, "1\nEng Dept\nLab \"3\n");
    EXPECT_EQ(get.status, 0);
    EXPECT_EQ(AgentCalls(mac), "");
  }
}

TEST(QZGroupsTool, AnAgentThatWasNotRunningIsStartedAtTheEnd) {
  SimMac mac;
  mac.SetFact("agent-state", "stopped\n");
  EXPECT_EQ(QZGroups({"SetGroups", "g", "s"}).out, "1\n");
  // An agent found stopped is not stopped again, but it is still started and confirmed running
  // after the write.
  EXPECT_EQ(AgentCalls(mac), "-status -status -start -status ");
  EXPECT_EQ(mac.Fact("agent-state"), "running\n");
}

TEST(QZGroupsTool, AnAgentThatCannotBeStoppedLeavesEverythingAsItWas) {
  SimMac mac;
  // The replacement script records its call and always answers that the agent is running, so the
  // stop never takes hold.
  mac.WriteFile(kScript, "#!/bin/sh\n. \"$QUORRALIS_ROOT/usr/lib/quorralis-sim/common.sh\"\n"
                         "sim_record BESAgentControlPanel.sh \"$@\"\necho 'BESAgent is running'\n");
  // The script must be executable for the tool to run it.
  fs::permissions(mac.Real(kScript), fs::perms::owner_all);
  const std::string before = ReadText(mac.Real(kPrefs));
  const ProcessResult r = QZGroups({"SetGroups", "g", "s"});
  EXPECT_EQ(r.out, kFailed);
  EXPECT_EQ(r.status, 1);
  // When the stop never shows, the tool gives up without a start, and the file stays byte for byte
  // as it was.
  EXPECT_EQ(AgentCalls(mac), "-status -stop -status ");
  EXPECT_EQ(ReadText(mac.Real(kPrefs)), before);
}

// A control script that never finishes is ended after the time limit and
// answers nothing: an agent that cannot be stopped is a failure with nothing
// written; one that cannot be started leaves the update done. Standard
// error tells which command was ended.
TEST(QZGroupsTool, AControlScriptThatHangsIsEndedInBoundedTime) {
  // Long enough that no child which does end is cut off on a busy machine.
  const ToolChildTimeLimit limit(3000);
  // Each case makes one control command hang. hangs names that command, calls the control runs
  // expected, and stateAfter the agent state left behind.
  struct Case {
    const char* hangs;
    std::string out;
    int status;
    const char* calls;
    const char* stateAfter;
  } cases[] = {
      {"-stop", kFailed, 1, "-status -stop -status ", "running\n"},
      {"-start", "1\n", 0, "-status -stop -status -status -start -status ", "stopped\n"},
  };
  for (const auto& c : cases) {
    SimMac mac;
    // The simulator reads agent-hangs to decide which command never returns.
    mac.SetFact("agent-hangs", std::string(c.hangs) + "\n");
    const std::string before = ReadText(mac.Real(kPrefs));
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = QZGroups({"SetGroups", "g", "s"});
    // A minute is far above the 3-second limit, so only a tool that keeps waiting on the hung
    // child fails this.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1)) << c.hangs;
    EXPECT_EQ(r.out, c.out) << c.hangs;
    EXPECT_EQ(r.status, c.status) << c.hangs;
    // The 3 seconds in the message come from the 3000 ms limit set above, and the command is shown
    // quoted, followed by its argument.
    EXPECT_EQ(r.err, "Ended a command that ran longer than 3 seconds: \"" + kScript + "\" " + c.hangs + "\n");
    EXPECT_EQ(AgentCalls(mac), c.calls) << c.hangs;
    EXPECT_EQ(mac.Fact("agent-state"), c.stateAfter) << c.hangs;
    // A hung stop leaves the file untouched. A hung start comes after the write, so GetGroups
    // already reads g and s while the agent stays stopped.
    if (c.status != 0) EXPECT_EQ(ReadText(mac.Real(kPrefs)), before) << c.hangs;
    else EXPECT_EQ(QZGroups({"GetGroups"}).out, "1\ng\ns\n") << c.hangs;
  }
}

// The template is checked by shape only: 441 characters, an XML declaration first, 21 newlines, no
// carriage returns and no runs of four spaces.
TEST(QZGroupsTool, AMissingPreferenceFileStartsFromTheTemplate) {
  std::string text = cBigfixGroups::kPreferenceFileTemplate;
  EXPECT_EQ(text.size(), 441u);
  EXPECT_EQ(text.substr(0, text.find('\n')), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 21);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find("    "), std::string::npos);  // tabs only
  // The size is later read through scratch.Real, so the absolute path given to WriteFlagFile ends
  // up inside this simulated Mac.
  SimMac scratch;
  cFiles::WriteFlagFile("/Library/Preferences/template.plist", cBigfixGroups::kPreferenceFileTemplate);
  // The written file is one byte longer than the 441-character template.
  EXPECT_EQ(fs::file_size(scratch.Real("/Library/Preferences/template.plist")), 442u);
  CFHolder parsed(ReadPlistFile(scratch.Real("/Library/Preferences/template.plist")));
  EXPECT_EQ(TextAt(parsed.get(), {"Settings", "Client", "QZ Subgroup", "Value"}), "");

  SimMac mac;
  fs::remove(mac.Real(kPrefs));
  EXPECT_EQ(QZGroups({"SetGroups", "Eng", "Lab"}).out, "1\n");
  CFHolder plist(ReadPlistFile(mac.Real(kPrefs)));
  // Starting from the template, the top level holds only Settings, and Client holds only the two
  // QZ settings, each with a Date and a Value.
  EXPECT_EQ(KeysAt(plist.get(), {}), std::vector<std::string>{"Settings"});  // no "Brand"
  EXPECT_EQ(KeysAt(plist.get(), {"Settings", "Client"}), (std::vector<std::string>{"QZ Group", "QZ Subgroup"}));
  EXPECT_EQ(KeysAt(plist.get(), {"Settings", "Client", "QZ Group"}), (std::vector<std::string>{"Date", "Value"}));
  EXPECT_EQ(TextAt(plist.get(), {"Settings", "Client", "QZ Subgroup", "Value"}), "Lab");
  struct stat st {};
  ASSERT_EQ(::stat(mac.Real(kPrefs).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0744u);
}

// Keys the tool does not own must come through: other top-level keys, other settings, and even an
// extra Note beside the QZ Group Value.
TEST(QZGroupsTool, OtherSettingsAndOptionsSurvive) {
  SimMac mac;
  WriteAgentPreferences(mac, R"(<dict>
    <key>Brand</key><string>BigFix</string>
    <key>Options</key><dict><key>Relay</key><string>relay.velmoria.edu</string></dict>
    <key>Settings</key><dict>
      <key>Administrators</key><dict><key>admin</key><string>x</string></dict>
      <key>Client</key><dict>
        <key>QZ Group</key><dict><key>Value</key><string>old</string><key>Note</key><string>keep me</string></dict>
        <key>Other Setting</key><dict><key>Value</key><string>untouched</string></dict>
      </dict>
    </dict>
  </dict>)");
  EXPECT_EQ(QZGroups({"SetGroups", "new", "sub"}).out, "1\n");
  CFHolder plist(ReadPlistFile(mac.Real(kPrefs)));
  EXPECT_EQ(TextAt(plist.get(), {"Options", "Relay"}), "relay.velmoria.edu");
  EXPECT_EQ(TextAt(plist.get(), {"Brand"}), "BigFix");
  EXPECT_EQ(TextAt(plist.get(), {"Settings", "Administrators", "admin"}), "x");
  EXPECT_EQ(TextAt(plist.get(), {"Settings", "Client", "QZ Group", "Note"}), "keep me");
  EXPECT_EQ(TextAt(plist.get(), {"Settings", "Client", "QZ Group", "Value"}), "new");
  EXPECT_EQ(TextAt(plist.get(), {"Settings", "Client", "Other Setting", "Value"}), "untouched");
  // A QZ Subgroup that did not exist is created with both Date and Value.
  EXPECT_EQ(KeysAt(plist.get(), {"Settings", "Client", "QZ Subgroup"}), (std::vector<std::string>{"Date", "Value"}));
}

// Missing dictionaries are built. A Settings, Client or QZ Group of the wrong type makes SetGroups
// fail, leaving the file byte for byte and the agent running.
TEST(QZGroupsTool, MissingSettingsAreCreatedAndWrongOnesRefused) {
  {
    SimMac mac;
    WriteAgentPreferences(mac, "<dict><key>Brand</key><string>BigFix</string></dict>");
    EXPECT_EQ(QZGroups({"SetGroups", "g", "s"}).out, "1\n");
    CFHolder plist(ReadPlistFile(mac.Real(kPrefs)));
    EXPECT_EQ(TextAt(plist.get(), {"Settings", "Client", "QZ Subgroup", "Value"}), "s");
    EXPECT_EQ(TextAt(plist.get(), {"Brand"}), "BigFix");
  }
  for (const char* wrong : {"<key>Settings</key><string>oops</string>",
                            "<key>Settings</key><dict><key>Client</key><array/></dict>",
                            "<key>Settings</key><dict><key>Client</key><dict><key>QZ Group</key><string>x</string></dict></dict>"}) {
    SimMac mac;
    WriteAgentPreferences(mac, std::string("<dict>") + wrong + "</dict>");
    const std::string before = ReadText(mac.Real(kPrefs));
    const ProcessResult r = QZGroups({"SetGroups", "g", "s"});
    EXPECT_EQ(r.out, kFailed) << wrong;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadText(mac.Real(kPrefs)), before) << wrong;
    EXPECT_EQ(mac.Fact("agent-state"), "running\n");
  }
  // A file that does not parse as a property list is refused and left as it was.
  SimMac broken;
  broken.WriteFile(kPrefs, "not a property list");
  EXPECT_EQ(QZGroups({"SetGroups", "g", "s"}).out, kFailed);
  EXPECT_EQ(ReadText(broken.Real(kPrefs)), "not a property list");
}

// Multi-byte UTF-8 values go in and come out unchanged.
TEST(QZGroupsTool, ValuesAreUtf8AndBounded) {
  SimMac mac;
  const std::string umlauts = "Gr\xC3\xBCppe \xE2\x82\xAC";
  EXPECT_EQ(QZGroups({"SetGroups", umlauts, "\xE6\x97\xA5\xE6\x9C\xAC"}).out, "1\n");
  EXPECT_EQ(QZGroups({"GetGroups"}).out, "1\n" + umlauts + "\n\xE6\x97\xA5\xE6\x9C\xAC\n");

  // 4095 bytes are accepted and 4096 refused, so each value may hold at most 4095 bytes.
  const std::string longest(4095, 'x');
  EXPECT_EQ(QZGroups({"SetGroups", longest, "s"}).out, "1\n");
  EXPECT_EQ(QZGroups({"GetGroups"}).out, "1\n" + longest + "\ns\n");

  const std::string before = ReadText(mac.Real(kPrefs));
  mac.ClearCalls();
  // A 0xFF byte never occurs in UTF-8, so the second value is refused like the over-long one.
  for (const auto& refused : {std::vector<std::string>{"SetGroups", std::string(4096, 'y'), "s"},
                              std::vector<std::string>{"SetGroups", "g", "bad \xFF byte"}}) {
    const ProcessResult r = QZGroups(refused);
    EXPECT_EQ(r.out, kFailed);
    EXPECT_EQ(r.status, 1);
  }
  // Both refusals happen before the agent is queried, and the earlier file stays as it was.
  EXPECT_EQ(AgentCalls(mac), "");
  EXPECT_EQ(ReadText(mac.Real(kPrefs)), before);
}

TEST(QZGroupsTool, APreferencesFolderThatCannotBeFoundIsAFailure) {
  // The agent is started at the end whenever it is not running then, also
  // when it was not running before.
  struct Case {
    const char* before;
    const char* calls;
  } cases[] = {
      {"running\n", "-status -stop -status -status -start -status "},
      {"stopped\n", "-status -status -start -status "},
  };
  for (const auto& c : cases) {
    SimMac mac;
    mac.SetFact("agent-state", c.before);
    // Removing the whole folder leaves no place for the file.
    fs::remove_all(mac.Real("/Library/Preferences"));
    const ProcessResult r = QZGroups({"SetGroups", "g", "s"});
    EXPECT_EQ(r.out, kFailed) << c.before;
    EXPECT_EQ(r.status, 1) << c.before;
    // Neither the simulated root nor the host root may receive the file in place of the missing
    // folder.
    EXPECT_FALSE(fs::exists(mac.Root() + "/com.bigfix.BESAgent.plist"));
    EXPECT_FALSE(fs::exists("/com.bigfix.BESAgent.plist"));
    EXPECT_EQ(AgentCalls(mac), c.calls) << c.before;
    EXPECT_EQ(mac.Fact("agent-state"), "running\n") << c.before;
    // With no file, GetGroups still succeeds and prints two empty values.
    EXPECT_EQ(QZGroups({"GetGroups"}).out, "1\n\n\n");
  }
}

// Each kind of link put in place of the preference file must make SetGroups fail without changing
// what the link points at.
TEST(QZGroupsTool, NothingIsWrittenCreatedOrChangedThroughALink) {
  for (const auto kind : AgentPreferencesLink::kKinds) {
    const std::string label = AgentPreferencesLink::Name(kind);
    {
      SimMac mac;
      AgentPreferencesLink link(mac, kind);
      // A link planted before the run is seen before the agent is touched.
      link.Plant();
      const ProcessResult r = QZGroups({"SetGroups", "g", "s"});
      EXPECT_EQ(r.out, kFailed) << label;
      EXPECT_EQ(r.status, 1) << label;
      EXPECT_EQ(link.Changes(), "") << label;
      EXPECT_EQ(AgentCalls(mac), "") << label;  // refused before the agent is touched
      EXPECT_EQ(mac.Fact("agent-state"), "running\n") << label;
    }
    {
      SimMac mac;
      AgentPreferencesLink link(mac, kind);
      // A link planted while the agent is stopped appears after the first checks. The write must
      // still refuse it, and the agent is started again.
      link.PlantWhenTheAgentStops();
      const ProcessResult r = QZGroups({"SetGroups", "g", "s"});
      EXPECT_EQ(r.out, kFailed) << label << ", planted while the agent stopped";
      EXPECT_EQ(r.status, 1) << label;
      EXPECT_EQ(link.Changes(), "") << label << ", planted while the agent stopped";
      EXPECT_EQ(AgentCalls(mac), "-status -stop -status -status -start -status ") << label;
      EXPECT_EQ(mac.Fact("agent-state"), "running\n") << label;
    }
  }
}

// Absent Settings or Client, or a Value that is not a string, reads as empty rather than failing,
// and neither the file nor the agent is touched.
TEST(QZGroupsTool, GetGroupsReadsWhatIsThereAndTouchesNothing) {
  struct Case {
    std::string settings;
    std::string out;
  } cases[] = {
      {"", "1\n\n\n"},
      {"<key>Settings</key><dict/>", "1\n\n\n"},
      {"<key>Settings</key><dict><key>Client</key><dict><key>QZ Subgroup</key><dict><key>Value</key><string>s</string></dict></dict></dict>",
       "1\n\ns\n"},
      {"<key>Settings</key><dict><key>Client</key><dict><key>QZ Group</key><dict><key>Value</key><integer>5</integer></dict></dict></dict>",
       "1\n\n\n"},
  };
  for (const auto& c : cases) {
    SimMac mac;
    WriteAgentPreferences(mac, "<dict>" + c.settings + "</dict>", false);
    const std::string before = ReadText(mac.Real(kPrefs));
    const ProcessResult r = QZGroups({"GetGroups"});
    EXPECT_EQ(r.out, c.out) << c.settings;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadText(mac.Real(kPrefs)), before);
    EXPECT_EQ(AgentCalls(mac), "");
  }
  // With no agent installed there is no preference file, and GetGroups must not create one.
  SimMac bare("no-agent");
  EXPECT_EQ(QZGroups({"GetGroups"}).out, "1\n\n\n");
  EXPECT_FALSE(fs::exists(bare.Real(kPrefs)));
}

}  // namespace
