// The TPM check end to end on the simulated Windows: the script written
// privately, run with the system's cscript, read and removed again.
#include "WindowsTestSupport.h"

#include <regex>

using namespace windows_test;

namespace {

// The first entry of every check, whatever follows it.
const std::string kName = "clsEncryptionDetection.TPMCheck";
// Matches the logged command line: the script sits in a per-run folder with a six-character
// suffix, and the log shows a backslash before the tilde of ~tpm.vbs.
const std::regex kCommand(R"(    Command = cscript //NoLogo /Windows/Temp/quorralis\.[A-Za-z0-9]{6}/\\~tpm\.vbs)");

// Check runs the whole TPM check through the probe on the simulated machine; TempFolderIsEmpty
// confirms that no script or per-run folder is left behind.
class TpmCheck : public WindowsTest {
 protected:
  bool Check() { return WindowsBranchProbe::TPMCheck(*detection); }
  bool TempFolderIsEmpty() const { return fs::is_empty(Real("/Windows/Temp")); }
  std::vector<std::string> Entries() const { return log.Entries(); }
};

TEST_F(TpmCheck, RunsTheScriptPrivatelyAndReadsItsLines) {
  ASSERT_TRUE(Check());

  // Entries 0 to 2 are the name, the command and the result carrying cscript's raw output; the
  // readers' lines start at entry 3.
  const auto entries = Entries();
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(entries[0], kName);
  EXPECT_TRUE(std::regex_match(entries[1], kCommand)) << entries[1];
  EXPECT_EQ(entries[2],
            "    Result = \n\nSpecVersion: 1.2, 2, 3\r\nIsActivated_InitialValue: True\r\nEnabled: True\r\n");
  const std::vector<std::string> readers(entries.begin() + 3, entries.end());
  EXPECT_EQ(readers, (std::vector<std::string>{
                         "clsEncryptionDetection.AssignTpmAvailable",
                         "    IsActivated_InitialValue: found: IsActivated_InitialValue: True at line 1",
                         "    TPM is available",
                         "clsEncryptionDetection.AssignTpmEnabled",
                         "    Enabled: found: Enabled: True at line 2",
                         "    TPM is enabled",
                         "clsEncryptionDetection.AssignTpmActivated",
                         "    IsActivated_InitialValue: found: IsActivated_InitialValue: True at line 1",
                         "    TPM is activated",
                         "clsEncryptionDetection.AssignTpmVersionOK",
                         "    SpecVersion found: SpecVersion: 1.2, 2, 3",
                         "    TPM Version: 1.2, 2, 3",
                         "    TPM version OK.",
                     }));
  EXPECT_TRUE(detection->IsTpmAvailable());
  EXPECT_TRUE(detection->IsTpmEnabled());
  EXPECT_TRUE(detection->IsTpmActivated());
  EXPECT_TRUE(detection->IsTPMVersionOK());
  // Only the part of "1.2, 2, 3" before the first comma is kept.
  EXPECT_EQ(detection->GetTpmVersion(), "1.2");

  // cscript of the system folder ran the exact script, one path argument,
  // from a file only this account could read, in a folder of its own.
  const auto calls = machine->CallsOf("cscript.exe");
  ASSERT_EQ(calls.size(), 1u);
  // The path the simulated cscript received lies under the machine's real root, unlike the path in
  // the logged command.
  ASSERT_EQ(calls[0].size(), 2u);
  EXPECT_EQ(calls[0][0], "//NoLogo");
  EXPECT_TRUE(std::regex_match(calls[0][1], std::regex(machine->Root() + "/Windows/Temp/quorralis\\.\\w{6}/~tpm\\.vbs")))
      << calls[0][1];
  EXPECT_EQ(machine->Fact("cscript-script"), WindowsBranchProbe::BuildTMPScript(*detection));
  // 600 and 700 mean only the owner may read the script file or enter its folder.
  EXPECT_EQ(machine->Fact("cscript-script-mode"), "600\n");
  EXPECT_EQ(machine->Fact("cscript-script-folder-mode"), "700\n");
  EXPECT_TRUE(TempFolderIsEmpty());
}

// Each tpm fact lists instances, one per line, as a spec version, a tab and True or False, which
// shows up as activated. The version is reset to "earlier" first, so the empty case shows it left
// alone. With two instances only the first one's values count.
TEST_F(TpmCheck, WhatTheModulesReportSetsTheState) {
  struct Case {
    std::string tpm;  // the machine's instances
    bool available, enabled, activated, versionOK;
    std::string version;
  };
  const std::vector<Case> cases = {
      {"", false, false, false, false, "earlier"},
      {"1.2, 2, 3\tFalse\n", true, true, false, true, "1.2"},
      {"2.0, 0, 1.16\tTrue\n", true, true, true, true, "2.0"},
      {"1.1, 2, 3\tFalse\n1.2, 2, 3\tTrue\n", true, true, false, false, "1.1"},
  };
  for (const auto& c : cases) {
    machine->SetFact("tpm", c.tpm);
    WindowsBranchProbe::SetTpmVersion(*detection, "earlier");
    EXPECT_TRUE(Check()) << c.tpm;
    EXPECT_EQ(detection->IsTpmAvailable(), c.available) << c.tpm;
    EXPECT_EQ(detection->IsTpmEnabled(), c.enabled) << c.tpm;
    EXPECT_EQ(detection->IsTpmActivated(), c.activated) << c.tpm;
    EXPECT_EQ(detection->IsTPMVersionOK(), c.versionOK) << c.tpm;
    EXPECT_EQ(detection->GetTpmVersion(), c.version) << c.tpm;
  }
}

TEST_F(TpmCheck, OutputWithCRLFAndBlankLinesReadsLikePlainLines) {
  machine->SetFact("cscript-output", "\r\n\r\n  SpecVersion: 1.2, 2, 3\r\nIsActivated_InitialValue: True\r\n"
                                     "Enabled: True\r\n\r\n");
  ASSERT_TRUE(Check());
  const auto entries = Entries();
  EXPECT_NE(std::find(entries.begin(), entries.end(),
                      "    IsActivated_InitialValue: found: IsActivated_InitialValue: True at line 1"),
            entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), "    SpecVersion found: SpecVersion: 1.2, 2, 3"),
            entries.end());
}

// cscript that fails, prints nothing or is missing: what came back is
// logged and read, the check reports failure and the script is gone.
TEST_F(TpmCheck, AScriptThatDoesNotRunToItsEndFailsTheCheck) {
  // result is the expected end of the result entry, empty when that entry is only its prefix;
  // error is the reason shown in parentheses.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string result;  // how the result entry ends
    std::string error;
  };
  // Each arrange makes the script fail a different way: a WMI error fact gives exit status 1,
  // empty output lacks the Enabled line, and a missing cscript.exe means no process starts, so its
  // spawn error becomes the result.
  const std::vector<Case> cases = {
      {"WMI refuses", [&] { machine->SetFact("wmi-error", "(null): 0x80041003"); }, "", "exit status 1"},
      {"prints nothing", [&] { machine->SetFact("cscript-output", ""); }, "", "no \"Enabled:\" line"},
      {"no cscript", [&] { fs::remove(Real("/Windows/System32/cscript.exe")); },
       "/Windows/System32/cscript.exe: No such file or directory\n", "not started"},
  };
  for (const auto& c : cases) {
    // SetUp and TearDown are called by hand so that each case starts from a fresh machine.
    SetUp();
    c.arrange();
    // State from an earlier run that is then overwritten by the readers.
    WindowsBranchProbe::AssignTpmAvailable(*detection, {"IsActivated_InitialValue: True"});
    WindowsBranchProbe::SetTpmVersion(*detection, "earlier");
    // Cleared after seeding, so only the check's own entries are compared.
    log.Clear();

    EXPECT_FALSE(Check()) << c.name;
    const auto entries = Entries();
    ASSERT_GE(entries.size(), 3u) << c.name;
    // The WMI case matches the whole result: the script path, a position in parentheses and the
    // error text the fact set, ending in CRLF.
    if (c.name == "WMI refuses") {
      EXPECT_TRUE(std::regex_match(
          entries[2], std::regex(R"(    Result = \n\n/Windows/Temp/quorralis\.\w{6}/~tpm\.vbs\(2, 1\) \(null\): 0x80041003\r\n)")))
          << entries[2];
    } else if (c.result.empty()) {
      EXPECT_EQ(entries[2], "    Result = \n\n") << c.name;
    } else {
      EXPECT_EQ(entries[2].rfind("    Result = \n\n", 0), 0u) << entries[2];
      EXPECT_TRUE(entries[2].ends_with(c.result)) << entries[2];
    }
    // All flags end false even though available was seeded true, and the version keeps "earlier"
    // because no SpecVersion value was read.
    EXPECT_EQ(entries.back(), "!ERROR--->    The TPM script did not run to its end (" + c.error + ")") << c.name;
    EXPECT_FALSE(detection->IsTpmAvailable()) << c.name;
    EXPECT_FALSE(detection->IsTpmEnabled()) << c.name;
    EXPECT_FALSE(detection->IsTpmActivated()) << c.name;
    EXPECT_FALSE(detection->IsTPMVersionOK()) << c.name;
    EXPECT_EQ(detection->GetTpmVersion(), "earlier") << c.name;
    EXPECT_TRUE(TempFolderIsEmpty()) << c.name;
    TearDown();
  }
}

TEST_F(TpmCheck, NoScriptMeansNothingWrittenOrRunAndTheStateKept) {
  // A first, successful check sets all the state; the replaced signature block then makes script
  // building fail in the second check.
  ASSERT_TRUE(Check());
  log.Clear();
  machine->ClearCalls();
  ::TpmScript::SetSignatureBlockForTests(std::vector<std::string>{"'' SIG '' \n"});

  EXPECT_FALSE(Check());
  // Nothing follows the build error: there are no command, result or reader entries and no cscript
  // call, and the first run's state survives.
  EXPECT_EQ(Entries(), (std::vector<std::string>{kName, "!ERROR--->    Unable to build vb script"}));
  EXPECT_TRUE(machine->CallsOf("cscript.exe").empty());
  EXPECT_TRUE(TempFolderIsEmpty());
  EXPECT_TRUE(detection->IsTpmAvailable() && detection->IsTpmEnabled() && detection->IsTpmActivated());
  EXPECT_TRUE(detection->IsTPMVersionOK());
  EXPECT_EQ(detection->GetTpmVersion(), "1.2");
}

// Without the temporary folder or the system folder the check ends as an
// exception: nothing runs, no script is left, the state stays.
TEST_F(TpmCheck, AMissingWindowsFolderIsAnException) {
  // Each folder is removed after a successful first check on a fresh machine, so the state that
  // must be kept is known.
  for (const std::string folder : {"/Windows/Temp", "/Windows/System32"}) {
    SetUp();
    ASSERT_TRUE(Check());
    log.Clear();
    machine->ClearCalls();
    fs::remove_all(Real(folder));
    EXPECT_FALSE(Check()) << folder;
    const auto entries = Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front(), kName);
    EXPECT_EQ(entries.back(), "!ERROR--->Exception Error in clsEncryptionDetection.TPMCheck") << folder;
    // No result line and no reader's line; without cscript's folder the
    // command line was logged first.
    EXPECT_EQ(entries.size(), folder == "/Windows/Temp" ? 2u : 3u) << folder;
    EXPECT_TRUE(machine->CallsOf("cscript.exe").empty());
    // In the temporary-folder case there is nothing left to inspect.
    if (fs::exists(Real("/Windows/Temp"))) {
      EXPECT_TRUE(TempFolderIsEmpty());
    }
    EXPECT_TRUE(detection->IsTpmAvailable() && detection->IsTpmEnabled() && detection->IsTpmActivated());
    EXPECT_EQ(detection->GetTpmVersion(), "1.2");
    TearDown();
  }
}

// A link planted at the fixed name in the temp folder points at a file elsewhere. The check still
// passes, running its own script from its per-run folder, and neither the link nor its target
// changes.
TEST_F(TpmCheck, AFileOrLinkPlantedUnderTheScriptsNameIsNeitherRunNorTouched) {
  ScratchFolder elsewhere;
  const std::string victim = elsewhere.Path() + "/victim.vbs";
  std::ofstream(victim) << "WScript.Echo \"Enabled: True\"\r\n";
  fs::create_symlink(victim, Real("/Windows/Temp/~tpm.vbs"));

  ASSERT_TRUE(Check());
  EXPECT_EQ(ReadFile(victim), "WScript.Echo \"Enabled: True\"\r\n");
  EXPECT_TRUE(fs::is_symlink(Real("/Windows/Temp/~tpm.vbs")));
  EXPECT_EQ(machine->Fact("cscript-script"), WindowsBranchProbe::BuildTMPScript(*detection));
}

}  // namespace
