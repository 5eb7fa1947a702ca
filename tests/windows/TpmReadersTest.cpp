// The four readers of the TPM script's output: which line decides, the
// flags they leave and every log line, indents included.
#include "WindowsTestSupport.h"

using namespace windows_test;

namespace {

using Lines = std::vector<std::string>;

// Calls the readers directly through the probe on given output lines; no script runs.
class TpmReaders : public WindowsTest {
 protected:
  // The three state readers in the check's order.
  void ReadState(const Lines& lines) {
    WindowsBranchProbe::AssignTpmAvailable(*detection, lines);
    WindowsBranchProbe::AssignTpmEnabled(*detection, lines);
    WindowsBranchProbe::AssignTpmActivated(*detection, lines);
  }
};

// Each reader logs its name first, even for an empty list.
const std::string kAvailable = "clsEncryptionDetection.AssignTpmAvailable";
const std::string kEnabled = "clsEncryptionDetection.AssignTpmEnabled";
const std::string kActivated = "clsEncryptionDetection.AssignTpmActivated";

TEST_F(TpmReaders, StateFlagsAndTheirLogLines) {
  // log is every expected entry after the log is cleared, in order.
  struct Case {
    std::string name;
    Lines lines;
    bool available, enabled, activated;
    Lines log;
  };
  // Line numbers count from 0, and the found entry repeats the whole line as given. Available
  // needs a line containing IsActivated_InitialValue, matched case-insensitively anywhere.
  // Activated also needs "true" anywhere in that line, even inside "untrueish", and enabled needs
  // it in the first line containing Enabled. Without a labelled line, available and activated log
  // a NOT entry but enabled logs nothing, and an empty list logs only the three names. Only the
  // first labelled line decides.
  const std::vector<Case> cases = {
      {"present and activated",
       {"SpecVersion: 1.2, 2, 3", "IsActivated_InitialValue: True", "Enabled: True"},
       true, true, true,
       {kAvailable, "    IsActivated_InitialValue: found: IsActivated_InitialValue: True at line 1",
        "    TPM is available", kEnabled, "    Enabled: found: Enabled: True at line 2", "    TPM is enabled",
        kActivated, "    IsActivated_InitialValue: found: IsActivated_InitialValue: True at line 1",
        "    TPM is activated"}},
      {"absent", {"Enabled: False"}, false, false, false,
       {kAvailable, "    TPM is NOT available", kEnabled, "    Enabled: found: Enabled: False at line 0",
        "    TPM is NOT enabled", kActivated, "    TPM is NOT activated"}},
      {"present, not activated",
       {"SpecVersion: 1.2, 2, 3", "IsActivated_InitialValue: False", "Enabled: True"},
       true, true, false,
       {kAvailable, "    IsActivated_InitialValue: found: IsActivated_InitialValue: False at line 1",
        "    TPM is available", kEnabled, "    Enabled: found: Enabled: True at line 2", "    TPM is enabled",
        kActivated, "    IsActivated_InitialValue: found: IsActivated_InitialValue: False at line 1",
        "    TPM is NOT activated"}},
      {"disabled: an enabled line without True", {"IsActivated_InitialValue: True", "Enabled: no"}, true, false,
       true,
       {kAvailable, "    IsActivated_InitialValue: found: IsActivated_InitialValue: True at line 0",
        "    TPM is available", kEnabled, "    Enabled: found: Enabled: no at line 1", "    TPM is NOT enabled",
        kActivated, "    IsActivated_InitialValue: found: IsActivated_InitialValue: True at line 0",
        "    TPM is activated"}},
      {"empty list", {}, false, false, false, {kAvailable, kEnabled, kActivated}},
      {"one empty line", {""}, false, false, false,
       {kAvailable, "    TPM is NOT available", kEnabled, kActivated, "    TPM is NOT activated"}},
      {"only the script host's error",
       {R"(Input Error: Can not find script file "C:\x\~tpm.vbs".)"}, false, false, false,
       {kAvailable, "    TPM is NOT available", kEnabled, kActivated, "    TPM is NOT activated"}},
      {"labels anywhere, in any case", {"x", "   isactivated_initialvalue: TRUE", "  ENABLED: tRuE"}, true, true,
       true,
       {kAvailable, "    IsActivated_InitialValue: found:    isactivated_initialvalue: TRUE at line 1",
        "    TPM is available", kEnabled, "    Enabled: found:   ENABLED: tRuE at line 2", "    TPM is enabled",
        kActivated, "    IsActivated_InitialValue: found:    isactivated_initialvalue: TRUE at line 1",
        "    TPM is activated"}},
      {"labels after other text", {"x IsActivated_InitialValue: True", "TPM Enabled: True"}, true, true, true,
       {kAvailable, "    IsActivated_InitialValue: found: x IsActivated_InitialValue: True at line 0",
        "    TPM is available", kEnabled, "    Enabled: found: TPM Enabled: True at line 1", "    TPM is enabled",
        kActivated, "    IsActivated_InitialValue: found: x IsActivated_InitialValue: True at line 0",
        "    TPM is activated"}},
      {"True inside a longer word, anywhere in the line", {"IsActivated_InitialValue: untrueish"}, true, false,
       true,
       {kAvailable, "    IsActivated_InitialValue: found: IsActivated_InitialValue: untrueish at line 0",
        "    TPM is available", kEnabled, kActivated,
        "    IsActivated_InitialValue: found: IsActivated_InitialValue: untrueish at line 0",
        "    TPM is activated"}},
      {"only the first line with a label decides",
       {"SpecVersion: 1.2, 2, 3", "IsActivated_InitialValue: False", "Enabled: False",
        "IsActivated_InitialValue: True", "Enabled: True"},
       true, false, false,
       {kAvailable, "    IsActivated_InitialValue: found: IsActivated_InitialValue: False at line 1",
        "    TPM is available", kEnabled, "    Enabled: found: Enabled: False at line 2", "    TPM is NOT enabled",
        kActivated, "    IsActivated_InitialValue: found: IsActivated_InitialValue: False at line 1",
        "    TPM is NOT activated"}},
  };
  // The detection object is shared by all cases, so each case also depends on the readers
  // resetting their flags.
  for (const auto& c : cases) {
    log.Clear();
    // ReadState runs all three readers, so their entries come in that order in the log.
    ReadState(c.lines);
    EXPECT_EQ(detection->IsTpmAvailable(), c.available) << c.name;
    EXPECT_EQ(detection->IsTpmEnabled(), c.enabled) << c.name;
    EXPECT_EQ(detection->IsTpmActivated(), c.activated) << c.name;
    EXPECT_EQ(log.Entries(), c.log) << c.name;
  }
}

// Each reader starts from false, so after a call that set all three flags, no lines or lines
// without labels leave all three false.
TEST_F(TpmReaders, EachCallStartsFromFalse) {
  ReadState({"IsActivated_InitialValue: True", "Enabled: True"});
  ASSERT_TRUE(detection->IsTpmAvailable() && detection->IsTpmEnabled() && detection->IsTpmActivated());
  // An empty list and a line without labels are the two ways a reader finds nothing.
  for (const Lines& lines : {Lines{}, Lines{"nothing here"}}) {
    ReadState({"IsActivated_InitialValue: True", "Enabled: True"});
    ReadState(lines);
    EXPECT_FALSE(detection->IsTpmAvailable());
    EXPECT_FALSE(detection->IsTpmEnabled());
    EXPECT_FALSE(detection->IsTpmActivated());
  }
}

// Before each case the check is made to pass and the version is set to "earlier", so each case
// shows both that the flag drops and whether the version was overwritten.
TEST_F(TpmReaders, VersionCheck) {
  const std::string name = "clsEncryptionDetection.AssignTpmVersionOK";
  // Also logged after a found line whose value has no comma, or no dot before its first comma.
  const std::string notFound = "    TPM version NOT OK (SpecVersion string NOT found).";
  struct Case {
    Lines lines;
    bool ok;
    std::string version;  // "earlier" when the call leaves it as it was
    Lines log;
  };
  // Builds the expected log when a SpecVersion line is found: the name, the whole line, the value
  // (the line with the label removed, then trimmed) and the verdict.
  auto found = [&](const std::string& line, const std::string& value, const std::string& last) {
    return Lines{name, "    SpecVersion found: " + line, "    TPM Version: " + value, last};
  };
  // The version is the value up to its first comma, trimmed, e.g. "1.3" from "  specversion:  1.3
  // , 2". It is set before the check, so "" and "2" remain even when the check then fails as not
  // found. Text before the label stays, giving "TPM  1.2". Compared with 1.2, 0.9 fails on the
  // major part and 1.1 on the minor, while 2.0 and 1.2.5 pass; "v1" and a twenty-digit major fail
  // on the major part. Without a comma the version is left as it was. Only the first SpecVersion
  // line counts.
  const std::vector<Case> cases = {
      {{}, false, "earlier", {name, "    TPM version NOT OK (no values to verify)."}},
      {{"Enabled: False"}, false, "earlier", {name, notFound}},
      {{"SpecVersion: 0.9, 2, 3"}, false, "0.9",
       found("SpecVersion: 0.9, 2, 3", "0.9, 2, 3", "    TPM version NOT OK.  Major version: 0")},
      {{"SpecVersion: 1.1, 2, 3"}, false, "1.1",
       found("SpecVersion: 1.1, 2, 3", "1.1, 2, 3", "    TPM version NOT OK.  Minor version: 1")},
      {{"SpecVersion: 1.2, 2, 3"}, true, "1.2",
       found("SpecVersion: 1.2, 2, 3", "1.2, 2, 3", "    TPM version OK.")},
      // A newer module passes: versions compare in order.
      {{"SpecVersion: 2.0, 0, 1.16"}, true, "2.0",
       found("SpecVersion: 2.0, 0, 1.16", "2.0, 0, 1.16", "    TPM version OK.")},
      {{"SpecVersion: 2.1, 0, 1.38"}, true, "2.1",
       found("SpecVersion: 2.1, 0, 1.38", "2.1, 0, 1.38", "    TPM version OK.")},
      {{"SpecVersion: 1.2.5, 2"}, true, "1.2.5", found("SpecVersion: 1.2.5, 2", "1.2.5, 2", "    TPM version OK.")},
      {{"  specversion:  1.3 , 2"}, true, "1.3", found("  specversion:  1.3 , 2", "1.3 , 2", "    TPM version OK.")},
      {{"x", "TPM SpecVersion: 1.2, 2"}, false, "TPM  1.2",
       found("TPM SpecVersion: 1.2, 2", "TPM  1.2, 2", "    TPM version NOT OK.  Major version: TPM  1")},
      {{"SpecVersion: v1.2, 2"}, false, "v1.2",
       found("SpecVersion: v1.2, 2", "v1.2, 2", "    TPM version NOT OK.  Major version: v1")},
      {{"SpecVersion: 99999999999999999999.2, 2"}, false, "99999999999999999999.2",
       found("SpecVersion: 99999999999999999999.2, 2", "99999999999999999999.2, 2",
             "    TPM version NOT OK.  Major version: 99999999999999999999")},
      {{"SpecVersion: 1.2"}, false, "earlier", found("SpecVersion: 1.2", "1.2", notFound)},
      {{"SpecVersion: , 2"}, false, "", found("SpecVersion: , 2", ", 2", notFound)},
      {{"SpecVersion: 2, 0"}, false, "2", found("SpecVersion: 2, 0", "2, 0", notFound)},
      {{"SpecVersion: 1.1, 2", "SpecVersion: 1.2, 2"}, false, "1.1",
       found("SpecVersion: 1.1, 2", "1.1, 2", "    TPM version NOT OK.  Minor version: 1")},
  };
  // Failure messages name a case by its last line.
  for (const auto& c : cases) {
    const std::string row = c.lines.empty() ? "(empty)" : c.lines.back();
    WindowsBranchProbe::AssignTpmVersionOK(*detection, {"SpecVersion: 1.2, 2"});
    ASSERT_TRUE(detection->IsTPMVersionOK());
    WindowsBranchProbe::SetTpmVersion(*detection, "earlier");
    log.Clear();
    // The case's lines replace the seeded one, and the log cleared just before holds only this
    // call's entries.
    WindowsBranchProbe::AssignTpmVersionOK(*detection, c.lines);
    EXPECT_EQ(detection->IsTPMVersionOK(), c.ok) << row;
    EXPECT_EQ(detection->GetTpmVersion(), c.version) << row;
    EXPECT_EQ(log.Entries(), c.log) << row;
  }
}

// Before any reader runs, every flag is false and the version is empty.
TEST_F(TpmReaders, NewObjectAnswersFalseAndEmpty) {
  EXPECT_FALSE(detection->IsTpmAvailable());
  EXPECT_FALSE(detection->IsTpmEnabled());
  EXPECT_FALSE(detection->IsTpmActivated());
  EXPECT_FALSE(detection->IsTPMVersionOK());
  EXPECT_EQ(detection->GetTpmVersion(), "");
}

}  // namespace
