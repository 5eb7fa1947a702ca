// qz_groups run as a process against a fresh simulated Mac.
#include "SimMac.h"
#include "ToolProcess.h"

#include <chrono>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kPrefs = "/Library/Preferences/com.bigfix.BESAgent.plist";
const std::string kScript = "/Library/BESAgent/BESAgent.app/Contents/MacOS/BESAgentControlPanel.sh";
constexpr double kFixedDate = 366120000.0;  // 2012-08-08 12:00:00 GMT

ProcessResult QzGroups(const std::vector<std::string>& arguments) { return RunProcess(QZ_GROUPS_EXE, arguments); }

// Expected usage text, with QZ_GROUPS_EXE put in as the program name in both usage lines, so it
// matches only when the tool reports the same path it was started with.
std::string Usage() {
  const std::string name = QZ_GROUPS_EXE;
  return "\nConfigure BigFix Client QZ Group Values Version 0.4.1\n\n"
         "Usage: " + name + " SetGroups \"qz group\" \"qz subgroup\"\n"
         "       " + name + " GetGroups\n\n"
         "GetGroups can be run by any user. The SetGroups command\n"
         "must be run as sudoer. The output from GetGroups is\n"
         "written to standard out, each value separated by a new\n"
         "line, as 1) return value (\"0\" or \"1\"), 2) QZ Group string\n"
         "value, and 3) QZ Subgroup string value. Both commands print\n"
         "\"0\" for failure or \"1\" for success to standard out, and\n"
         "the program returns 0 or 1 correspondingly on exit. The\n"
         "return values are what they are for historical reasons.\n"
         "If no string value is found, the program prints \"\". The\n"
         "commands are case-insensitive.\n\n";
}

// Replaces the simulated system version file with a minimal XML property list that holds only
// ProductVersion; the tests use 10.15.7 and 10.6.8 to take the two roads, rewriting the whole file
// from 10.7 on and merging paths before it.
void SetSystemVersion(const SimMac& mac, const std::string& version) {
  mac.WriteFile("/System/Library/CoreServices/SystemVersion.plist",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                "\t<key>ProductVersion</key>\n\t<string>" + version + "</string>\n</dict>\n</plist>\n");
}

// Follows keys through nested dictionaries with ValueAt and returns the absolute time of the date
// found there; a missing path or a value of another type gives -1, so a wrong type fails the
// comparison with kFixedDate instead of being cast.
double DateAt(CFPropertyListRef plist, const std::vector<std::string>& keys) {
  CFTypeRef date = ValueAt(plist, keys);
  return date != nullptr && CFGetTypeID(date) == CFDateGetTypeID() ? CFDateGetAbsoluteTime(static_cast<CFDateRef>(date)) : -1;
}

// Client settings with both entries already stored, which lets a plain GetGroups succeed without
// any SetGroups first.
const char* kBothStored = R"(<dict><key>Settings</key><dict><key>Client</key><dict>
    <key>QZ Group</key><dict><key>Value</key><string>Eng</string></dict>
    <key>QZ Subgroup</key><dict><key>Value</key><string>Lab</string></dict></dict></dict></dict>)";

// One Mac serves every case, and no case may reach the control script, not even the GetGroups runs
// that succeed.
TEST(QzGroupsTool, CommandLine) {
  SimMac mac;
  WriteAgentPreferences(mac, kBothStored);
  // Each case pairs the arguments with the exact standard output and exit status, and standard
  // error must stay empty in all of them.
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    int status;
  } cases[] = {
      {{}, Usage(), 0},
      {{"GetGroups", "a", "b", "c"}, Usage(), 0},
      {{"SetGroups"}, Usage(), 0},
      {{"setgroups", "only group"}, Usage(), 0},
      {{"SetGroupsX", "a", "b"}, "", 0},
      {{"Hello"}, "", 0},
      {{"GetGroups"}, "1\nEng\nLab\n", 1},
      {{"GETGROUPS", "ignored", "too"}, "1\nEng\nLab\n", 1},
  };
  // "SetGroupsX" shows that command names are matched whole rather than by prefix, and it prints
  // nothing; "setgroups" and "GETGROUPS" show that case is ignored; GetGroups takes two extra
  // arguments but prints usage with three.
  for (const auto& c : cases) {
    const ProcessResult r = QzGroups(c.arguments);
    const std::string label = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(r.err, "") << label;
  }
  EXPECT_EQ(AgentCalls(mac), "");
}

// The two profiles ship the preferences file in different forms, yet after SetGroups both are XML,
// the control script has been called to stop and start the agent, and the agent is running again.
TEST(QzGroupsTool, SetThenGetOnEveryPreferenceFileForm) {
  for (const char* profile : {"modern-apfs", "old-corestorage"}) {  // binary and XML files
    SimMac mac(profile);
    ASSERT_TRUE(fs::exists(mac.Real(kPrefs)));
    const ProcessResult set = QzGroups({"SetGroups", "Eng Dept", "Lab 3"});
    EXPECT_EQ(set.out, "1\n") << profile;
    EXPECT_EQ(set.status, 1);
    EXPECT_EQ(AgentCalls(mac), "-stop -start ") << profile;
    EXPECT_EQ(mac.Fact("agent-state"), "running\n");
    EXPECT_EQ(PlistFormat(mac.Real(kPrefs)), "xml");

    // Clearing the recorded calls makes the later empty AgentCalls prove that GetGroups alone
    // never calls the control script.
    mac.ClearCalls();
    const ProcessResult get = QzGroups({"getgroups"});
    EXPECT_EQ(get.out, "1\nEng Dept\nLab 3\n") << profile;
    EXPECT_EQ(get.status, 1);
    EXPECT_EQ(AgentCalls(mac), "");
  }
}

// The seeded file holds settings the tool has no reason to touch, plus a Note and an older Date
// inside QZ Group, so the checks below show that only Value and Date change and that QZ Subgroup
// is created.
TEST(QzGroupsTool, EverySettingOfTheAgentSurvivesASet) {
  SimMac mac;
  WriteAgentPreferences(mac, R"(<dict>
    <key>Brand</key><string>BigFix</string>
    <key>ComputerId</key><dict><key>Value</key><string>1083211</string></dict>
    <key>Settings</key><dict>
      <key>Administrators</key><dict><key>admin</key><string>x</string></dict>
      <key>Relays</key><dict><key>Primary</key><string>relay.velmoria.edu</string></dict>
      <key>Client</key><dict>
        <key>QZ Group</key><dict><key>Value</key><string>old</string><key>Note</key><string>keep me</string>
          <key>Date</key><date>2019-01-01T00:00:00Z</date></dict>
        <key>_BESClient_Other</key><dict><key>Value</key><string>1</string></dict>
      </dict>
    </dict>
  </dict>)");
  const std::string real = mac.Real(kPrefs);
  // A restrictive mode, and an owner of uid and gid 1 when running as root, let the test see
  // whether the rewritten file keeps both instead of taking defaults.
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  // Only root may chown to another user, so the owner is both set and checked only in that case.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(real.c_str(), 1, 1), 0);
  }

  EXPECT_EQ(QzGroups({"SetGroups", "new", "sub"}).out, "1\n");
  CFHolder plist(ReadPlistFile(real));
  EXPECT_EQ(TextAt(plist.get(), {"Brand"}), "BigFix");
  EXPECT_EQ(TextAt(plist.get(), {"ComputerId", "Value"}), "1083211");
  EXPECT_EQ(TextAt(plist.get(), {"Settings", "Administrators", "admin"}), "x");
  EXPECT_EQ(TextAt(plist.get(), {"Settings", "Relays", "Primary"}), "relay.velmoria.edu");
  EXPECT_EQ(TextAt(plist.get(), {"Settings", "Client", "_BESClient_Other", "Value"}), "1");
  EXPECT_EQ(TextAt(plist.get(), {"Settings", "Client", "QZ Group", "Note"}), "keep me");
  EXPECT_EQ(TextAt(plist.get(), {"Settings", "Client", "QZ Group", "Value"}), "new");
  EXPECT_EQ(TextAt(plist.get(), {"Settings", "Client", "QZ Subgroup", "Value"}), "sub");
  // The Date already stored is replaced with the fixed time, and the newly created subgroup entry
  // gets the same time.
  EXPECT_DOUBLE_EQ(DateAt(plist.get(), {"Settings", "Client", "QZ Group", "Date"}), kFixedDate);
  EXPECT_DOUBLE_EQ(DateAt(plist.get(), {"Settings", "Client", "QZ Subgroup", "Date"}), kFixedDate);
  EXPECT_EQ(ValueAt(plist.get(), {"Settings", "CustomSites"}), nullptr);  // not there before, not added
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // Masking with 07777 keeps the permission and special bits and drops the file-type bits of
  // st_mode.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1u);
  }
}

// ProductVersion 10.6.8 takes the merge road, which keeps the file in its existing form rather
// than turning it into XML.
TEST(QzGroupsTool, BeforeLionThePathsAreMergedIntoTheStoredSettings) {
  SimMac mac;
  SetSystemVersion(mac, "10.6.8");
  WriteAgentPreferences(mac, R"(<dict><key>Settings</key><dict>
      <key>Extra</key><string>kept</string>
      <key>Client</key><dict>
        <key>QZ Group</key><dict><key>Value</key><string>old</string><key>Note</key><string>keep me</string></dict>
        <key>_BESClient_Other</key><dict><key>Value</key><string>1</string></dict>
      </dict></dict></dict>)");
  EXPECT_EQ(QzGroups({"SetGroups", "new", "sub"}).out, "1\n");
  EXPECT_EQ(AgentCalls(mac), "-stop -start ");
  EXPECT_EQ(PlistFormat(mac.Real(kPrefs)), "binary");  // written through the preferences, in its own form
  CFHolder plist(ReadPlistFile(mac.Real(kPrefs)));
  EXPECT_EQ(TextAt(plist.get(), {"Settings", "Extra"}), "kept");
  EXPECT_EQ(TextAt(plist.get(), {"Settings", "Client", "QZ Group", "Note"}), "keep me");
  EXPECT_EQ(TextAt(plist.get(), {"Settings", "Client", "QZ Group", "Value"}), "new");
  EXPECT_EQ(TextAt(plist.get(), {"Settings", "Client", "_BESClient_Other", "Value"}), "1");
  // The QZ Subgroup entry, absent before, is created with exactly two keys, Date and Value.
  EXPECT_EQ(KeysAt(plist.get(), {"Settings", "Client", "QZ Subgroup"}), (std::vector<std::string>{"Date", "Value"}));
  EXPECT_DOUBLE_EQ(DateAt(plist.get(), {"Settings", "Client", "QZ Subgroup", "Date"}), kFixedDate);

  // A file with no Settings at all still gets the whole Settings, Client and QZ Subgroup path
  // created on the merge road.
  SimMac bare;
  SetSystemVersion(bare, "10.6.8");
  WriteAgentPreferences(bare, "<dict><key>Brand</key><string>BigFix</string></dict>");
  EXPECT_EQ(QzGroups({"SetGroups", "g", "s"}).out, "1\n");
  CFHolder created(ReadPlistFile(bare.Real(kPrefs)));
  EXPECT_EQ(TextAt(created.get(), {"Settings", "Client", "QZ Subgroup", "Value"}), "s");
}

// Without a preferences file, GetGroups prints "0" and creates nothing; SetGroups then writes a
// fresh file and does not call the control script at all.
TEST(QzGroupsTool, AMissingFileIsCreatedWithoutTouchingTheAgent) {
  SimMac mac;
  fs::remove(mac.Real(kPrefs));
  EXPECT_EQ(QzGroups({"GetGroups"}).out, "0\n");
  EXPECT_FALSE(fs::exists(mac.Real(kPrefs)));

  const ProcessResult set = QzGroups({"SetGroups", "Eng", "Lab"});
  EXPECT_EQ(set.out, "1\n");
  EXPECT_EQ(set.status, 1);
  EXPECT_EQ(AgentCalls(mac), "");
  CFHolder plist(ReadPlistFile(mac.Real(kPrefs)));
  // An empty key path lists the top-level keys; the new file holds only Brand and Settings, and
  // Settings gets Administrators and CustomSites besides Client.
  EXPECT_EQ(KeysAt(plist.get(), {}), (std::vector<std::string>{"Brand", "Settings"}));
  EXPECT_EQ(TextAt(plist.get(), {"Brand"}), "BigFix");
  EXPECT_EQ(KeysAt(plist.get(), {"Settings"}), (std::vector<std::string>{"Administrators", "Client", "CustomSites"}));
  EXPECT_EQ(KeysAt(plist.get(), {"Settings", "Client", "QZ Group"}), (std::vector<std::string>{"Date", "Value"}));
  EXPECT_DOUBLE_EQ(DateAt(plist.get(), {"Settings", "Client", "QZ Group", "Date"}), kFixedDate);
  EXPECT_EQ(QzGroups({"GetGroups"}).out, "1\nEng\nLab\n");
}

// A missing entry prints an empty line and still succeeds, as long as at least one entry exists.
// No entries at all, a Value that is not a string, a non-ASCII string, or a value of 256
// characters makes the whole read print only "0". A value of 255 characters is still printed in
// full.
TEST(QzGroupsTool, GetGroupsSucceedsOnlyWhenEveryValueFoundConverts) {
  struct Case {
    std::string client;
    std::string out;
    int status;
  } cases[] = {
      {"<key>QZ Subgroup</key><dict><key>Value</key><string>s</string></dict>", "1\n\ns\n", 1},
      {"<key>QZ Group</key><dict><key>Value</key><string>g</string></dict>", "1\ng\n\n", 1},
      {"", "0\n", 0},
      {"<key>QZ Group</key><dict><key>Value</key><integer>4</integer></dict>", "0\n", 0},
      {"<key>QZ Group</key><dict><key>Value</key><string>Gr&#xFC;ppe</string></dict>"
       "<key>QZ Subgroup</key><dict><key>Value</key><string>s</string></dict>", "0\n", 0},
      {"<key>QZ Group</key><dict><key>Value</key><string>g</string></dict>"
       "<key>QZ Subgroup</key><dict><key>Value</key><string>" + std::string(256, 'x') + "</string></dict>", "0\n", 0},
      {"<key>QZ Group</key><dict><key>Value</key><string>" + std::string(255, 'x') + "</string></dict>",
       "1\n" + std::string(255, 'x') + "\n\n", 1},
  };
  for (const auto& c : cases) {
    SimMac mac;
    // Each case's entries are wrapped in the same Settings and Client dictionaries, so only the
    // Client contents differ.
    WriteAgentPreferences(mac, "<dict><key>Settings</key><dict><key>Client</key><dict>" + c.client + "</dict></dict></dict>");
    const ProcessResult r = QzGroups({"GetGroups"});
    EXPECT_EQ(r.out, c.out) << c.client;
    EXPECT_EQ(r.status, c.status) << c.client;
  }
}

// A group name holding a non-ASCII UTF-8 character is refused before the control script runs, and
// the file stays byte for byte as it was.
TEST(QzGroupsTool, ValuesThatCannotBeStoredAreRefusedBeforeTheAgentStops) {
  SimMac mac;
  const std::string before = ReadText(mac.Real(kPrefs));
  const ProcessResult r = QzGroups({"SetGroups", "Gr\xC3\xBCppe", "s"});
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(AgentCalls(mac), "");
  EXPECT_EQ(ReadText(mac.Real(kPrefs)), before);

  const std::string longValue(300, 'v');  // stored, but too long to read back into 255 characters
  EXPECT_EQ(QzGroups({"SetGroups", longValue, "s"}).out, "1\n");
  CFHolder plist(ReadPlistFile(mac.Real(kPrefs)));
  EXPECT_EQ(TextAt(plist.get(), {"Settings", "Client", "QZ Group", "Value"}), longValue);
  // SetGroups therefore accepts values that GetGroups later refuses: 300 characters can be stored,
  // but the read fails.
  EXPECT_EQ(QzGroups({"GetGroups"}).out, "0\n");
}

TEST(QzGroupsTool, SettingsThatAreNoDictionariesAreNeverReplaced) {
  // Both roads: the file rewritten whole (10.7 on), and the paths merged
  // into the stored settings (before 10.7).
  for (const char* version : {"10.15.7", "10.6.8"}) {
    // Each form puts something other than a dictionary where the tool needs one: at Settings, at
    // Client, or at either group entry.
    for (const char* settings :
         {"<key>Settings</key><string>oops</string>",
          "<key>Settings</key><dict><key>Client</key><array/></dict>",
          "<key>Settings</key><dict><key>Client</key><dict><key>QZ Group</key><string>x</string></dict></dict>",
          "<key>Settings</key><dict><key>Client</key><dict><key>QZ Subgroup</key><string>x</string></dict></dict>"}) {
      SimMac mac;
      SetSystemVersion(mac, version);
      WriteAgentPreferences(mac, std::string("<dict>") + settings + "</dict>");
      const std::string before = ReadText(mac.Real(kPrefs));
      const ProcessResult r = QzGroups({"SetGroups", "g", "s"});
      EXPECT_EQ(r.out, "0\n") << version << " " << settings;
      EXPECT_EQ(r.status, 0) << version << " " << settings;
      EXPECT_EQ(ReadText(mac.Real(kPrefs)), before) << version << " " << settings;
      // These refusals come only after the agent is stopped, so the script is still called twice,
      // and the agent must be running again afterwards.
      EXPECT_EQ(AgentCalls(mac), "-stop -start ");
      EXPECT_EQ(mac.Fact("agent-state"), "running\n");
    }
  }
  // A file that does not parse as a property list is also refused, its content stays unchanged,
  // and the agent is left running.
  SimMac broken;
  broken.WriteFile(kPrefs, "not a property list");
  EXPECT_EQ(QzGroups({"SetGroups", "g", "s"}).out, "0\n");
  EXPECT_EQ(ReadText(broken.Real(kPrefs)), "not a property list");
  EXPECT_EQ(broken.Fact("agent-state"), "running\n");
}

// An entry that is a dictionary but holds a "Value" that is no string or a
// "Date" that is no date: both roads write the new value and the date over
// it, and keep the entry's other fields.
TEST(QzGroupsTool, FieldsOfAnotherTypeAreWrittenOverOnBothRoads) {
  const char* kEntries[] = {
      "<key>Value</key><integer>5</integer>",
      "<key>Value</key><integer>5</integer><key>Date</key><date>2019-01-01T00:00:00Z</date>",
      "<key>Value</key><string>old</string><key>Date</key><string>yesterday</string>",
      "<key>Value</key><dict><key>x</key><string>y</string></dict><key>Date</key><integer>1</integer>",
      "<key>Value</key><array><string>a</string></array><key>Date</key><true/>",
  };
  // Both roads must treat wrongly typed fields the same way, so each entry is tried under both
  // system versions.
  for (const char* version : {"10.15.7", "10.6.8"}) {
    for (const char* entry : kEntries) {
      const std::string label = std::string(version) + " " + entry;
      SimMac mac;
      SetSystemVersion(mac, version);
      // The same entry text fills QZ Group and QZ Subgroup, and only QZ Group carries the Note
      // that must survive.
      WriteAgentPreferences(mac, std::string("<dict><key>Settings</key><dict><key>Client</key><dict>"
                                             "<key>QZ Group</key><dict><key>Note</key><string>keep me</string>") +
                                     entry + "</dict><key>QZ Subgroup</key><dict>" + entry + "</dict></dict></dict></dict>");
      const ProcessResult r = QzGroups({"SetGroups", "g", "s"});
      EXPECT_EQ(r.out, "1\n") << label;
      EXPECT_EQ(r.status, 1) << label;
      CFHolder plist(ReadPlistFile(mac.Real(kPrefs)));
      EXPECT_EQ(TextAt(plist.get(), {"Settings", "Client", "QZ Group", "Value"}), "g") << label;
      EXPECT_EQ(TextAt(plist.get(), {"Settings", "Client", "QZ Subgroup", "Value"}), "s") << label;
      EXPECT_DOUBLE_EQ(DateAt(plist.get(), {"Settings", "Client", "QZ Group", "Date"}), kFixedDate) << label;
      EXPECT_DOUBLE_EQ(DateAt(plist.get(), {"Settings", "Client", "QZ Subgroup", "Date"}), kFixedDate) << label;
      EXPECT_EQ(TextAt(plist.get(), {"Settings", "Client", "QZ Group", "Note"}), "keep me") << label;
      // Reading back confirms that the overwritten fields are now strings and a date, which
      // GetGroups accepts.
      EXPECT_EQ(QzGroups({"GetGroups"}).out, "1\ng\ns\n") << label;
      EXPECT_EQ(mac.Fact("agent-state"), "running\n") << label;
    }
  }
}

// Plant puts the link in place before the tool runs, so the tool must refuse without calling the
// control script. PlantWhenTheAgentStops puts it there only after the stop, so the link must still
// be caught at write time and the agent started again. In both cases Changes must stay empty.
TEST(QzGroupsTool, NothingIsWrittenCreatedOrChangedThroughALink) {
  for (const auto kind : AgentPreferencesLink::kKinds) {
    for (const char* version : {"10.15.7", "10.6.8"}) {
      const std::string label = std::string(AgentPreferencesLink::Name(kind)) + ", " + version;
      {
        SimMac mac;
        SetSystemVersion(mac, version);
        AgentPreferencesLink link(mac, kind);
        link.Plant();
        const ProcessResult r = QzGroups({"SetGroups", "g", "s"});
        EXPECT_EQ(r.out, "0\n") << label;
        EXPECT_EQ(r.status, 0) << label;
        EXPECT_EQ(link.Changes(), "") << label;
        EXPECT_EQ(AgentCalls(mac), "") << label;  // refused before the agent is touched
      }
      {
        SimMac mac;
        SetSystemVersion(mac, version);
        AgentPreferencesLink link(mac, kind);
        link.PlantWhenTheAgentStops();
        const ProcessResult r = QzGroups({"SetGroups", "g", "s"});
        EXPECT_EQ(r.out, "0\n") << label << ", planted while the agent stopped";
        EXPECT_EQ(link.Changes(), "") << label << ", planted while the agent stopped";
        EXPECT_EQ(AgentCalls(mac), "-stop -start ") << label;
        EXPECT_EQ(mac.Fact("agent-state"), "running\n") << label;
      }
    }
  }
}

// The tool does not look at the agent's state first: an agent that is already stopped still gets
// -stop then -start, and ends up running.
TEST(QzGroupsTool, TheAgentIsStoppedAndStartedWhetherOrNotItRan) {
  SimMac mac;
  mac.SetFact("agent-state", "stopped\n");
  EXPECT_EQ(QzGroups({"SetGroups", "g", "s"}).out, "1\n");
  EXPECT_EQ(AgentCalls(mac), "-stop -start ");
  EXPECT_EQ(mac.Fact("agent-state"), "running\n");
}

// With no control script, SetGroups still writes and succeeds, and no agent call is recorded.
TEST(QzGroupsTool, AMissingControlScriptLeavesTheAgentAlone) {
  SimMac mac;
  fs::remove(mac.Real(kScript));
  EXPECT_EQ(QzGroups({"SetGroups", "g", "s"}).out, "1\n");
  EXPECT_EQ(AgentCalls(mac), "");
}

// A control script that never finishes is ended after the time limit; the
// set goes on as with an empty answer (the script's output and status are
// never read), and standard error tells which command was ended.
TEST(QzGroupsTool, AControlScriptThatHangsIsEndedAndTheSetGoesOn) {
  // Long enough that no child which does end is cut off on a busy machine.
  const ToolChildTimeLimit limit(3000);
  // The "agent-hangs" fact names the one script call that never ends; a hung -stop leaves the
  // agent running and a hung -start leaves it stopped, but the set succeeds either way.
  struct Case {
    const char* hangs;
    const char* stateAfter;
  } cases[] = {
      {"-stop\n", "running\n"},
      {"-start\n", "stopped\n"},
  };
  for (const auto& c : cases) {
    SimMac mac;
    mac.SetFact("agent-hangs", c.hangs);
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = QzGroups({"SetGroups", "g", "s"});
    // One minute only bounds the run loosely, leaving plenty of slack above the 3000 limit of the
    // child that is ended.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1)) << c.hangs;
    EXPECT_EQ(r.out, "1\n") << c.hangs;
    EXPECT_EQ(r.status, 1) << c.hangs;
    // Drops the trailing newline from the fact to get the option, so "-stop\n" becomes "-stop".
    const std::string option = std::string(c.hangs).substr(0, std::string(c.hangs).size() - 1);
    // The limit of 3000 shows up in the message as 3 seconds, followed by the script path and the
    // option that hung.
    EXPECT_EQ(r.err, "Ended a command that ran longer than 3 seconds: " + kScript + " " + option + "\n");
    EXPECT_EQ(AgentCalls(mac), "-stop -start ") << c.hangs;
    EXPECT_EQ(mac.Fact("agent-state"), c.stateAfter) << c.hangs;
    EXPECT_EQ(QzGroups({"GetGroups"}).out, "1\ng\ns\n") << c.hangs;
  }
}

// The content of the executable's section of that name, nothing when it
// has none.
std::optional<std::string> Section(const std::string& binary, const std::string& name) {
  // Only 64-bit ELF files are read; input shorter than an ELF header, without the ELF magic, or of
  // another class gives nothing.
  if (binary.size() < sizeof(Elf64_Ehdr) || binary.compare(0, SELFMAG, ELFMAG) != 0 || binary[EI_CLASS] != ELFCLASS64) {
    return std::nullopt;
  }
  Elf64_Ehdr header;
  std::memcpy(&header, binary.data(), sizeof header);
  // Copies the section header at the given position out of the table that starts at e_shoff;
  // memcpy avoids reading through a pointer that may be unaligned.
  auto sectionAt = [&](std::size_t index) {
    Elf64_Shdr section;
    std::memcpy(&section, binary.data() + header.e_shoff + index * sizeof section, sizeof section);
    return section;
  };
  // e_shstrndx selects the section that holds the name strings, and each section's sh_name is an
  // offset into that section's data.
  const Elf64_Shdr names = sectionAt(header.e_shstrndx);
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr section = sectionAt(i);
    // Comparing the char pointer with a std::string reads up to the NUL, so the whole name must
    // match, "__TEXT,__info_plist" included.
    if (binary.c_str() + names.sh_offset + section.sh_name == name) return binary.substr(section.sh_offset, section.sh_size);
  }
  return std::nullopt;
}

TEST(QzGroupsTool, CarriesItsInformationPropertyList) {
  // In the section a Mac linker gives it, "__info_plist" of the "__TEXT"
  // segment.
  const std::optional<std::string> section = Section(ReadText(QZ_GROUPS_EXE), "__TEXT,__info_plist");
  ASSERT_TRUE(section.has_value());
  const std::string& binary = *section;
  // Each fragment, including the tab-indented key and value pairs, must appear verbatim; the short
  // version matches the one printed in the usage text.
  for (const char* expected : {"<string>edu.velmoria.qz_groups</string>", "<key>CFBundleShortVersionString</key>\n\t<string>0.4.1</string>",
                               "<string>English</string>", "<key>CFBundleInfoDictionaryVersion</key>\n\t<string>6.0</string>"}) {
    EXPECT_NE(binary.find(expected), std::string::npos) << expected;
  }
}

}  // namespace
