// Completing the active user's record, merging it and writing enrollment.txt.
#include "EnrollmentTestSupport.h"
#include "FolderItem.h"
#include "Text.h"
#include "clsEnrollmentData.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace enrollment_test;

namespace {

using Record = clsEnrollmentData::EnrollmentDataStruct;

// The per-user som.txt inside the console user's home. The tests expect it to be written only when
// the group is "Medical School", matched without regard to case.
const char* kSomFile = "/Users/alice/Library/Application Support/Velmoria/som.txt";
// The error the write routine reports for a locked enrollment.txt. It appears both in the err out
// parameter and inside the "Error writing to file" log lines.
const std::string kLockedMessage =
    "(modFiles.WriteFile) Unable to write to the file: /Library/Application Support/Velmoria/enrollment.txt "
    "file is not Writeable or is locked.";

// Whether `wanted` appear in `lines` in this order (others may stand between).
::testing::AssertionResult InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  // Each search starts just past the previous match, so one log line cannot satisfy two wanted
  // entries. For lines {a,b,a}, the wanted list {a,a} succeeds at positions 0 and 2, while {b,b}
  // fails.
  auto at = lines.begin();
  for (const auto& w : wanted) {
    at = std::find(at, lines.end(), w);
    if (at == lines.end()) return ::testing::AssertionFailure() << "missing or out of order: \"" << w << "\"";
    ++at;
  }
  return ::testing::AssertionSuccess();
}

// rfind at position 0 acts as a prefix test, so this counts lines that begin with prefix.
long Count(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// A text ending in CR LF gives a trailing empty entry, so N written records yield N+1 entries.
std::vector<std::string> FileLines(const std::string& text) { return Text::Split(text, "\r\n"); }

// Locks or unlocks the file at a simulated Mac path, and fails the test if the lock state cannot
// be set.
void SetLocked(const char* macPath, bool locked) { ASSERT_TRUE(FolderItem::FromPath(macPath)->SetLocked(locked)); }

// Exposes what only the store itself uses.
class Store : public clsEnrollmentData {
 public:
  using clsEnrollmentData::clsEnrollmentData;
  using clsEnrollmentData::CleanLoggedInUser;
};

// The fixture gives each test a captured log and run-time details reset to their start values.
class EnrollmentWriter : public EnrollmentTest {};

// TranslateRuntimeDetailsToEnrollmentData copies each run-time field into the record of the same
// meaning. It leaves the agent computer ID, the set-on stamp and the logged-in user empty, and it
// changes neither the store nor its ActiveUserData.
TEST_F(EnrollmentWriter, TranslatesRunTimeDetailsFieldByField) {
  // Constructing with true does not load enrollment.txt. The tests that pass false get the file's
  // records, for example four records from a four-line file.
  Store store(true);
  RuntimeDetailsStruct details;
  details.bHOLMInstalled = true;
  Record expected{};
  expected.HOLM_Installed = true;
  // Record{} value-initialises, so every field other than HOLM_Installed is zero or empty.
  EXPECT_EQ(store.TranslateRuntimeDetailsToEnrollmentData(details), expected) << "zero, not the defaults";

  details.sQZNetID.Set("abc");
  details.sBigfixComputerID.Set("123");
  details.bRunFromBigfix = true;
  details.sQZGroup.Set("Medical School");
  details.sQZSubgroup.Set("Cardiology");
  details.bQZAffiliated = details.bQZPrimaryUser = details.bQZMultiUser = details.bQZVelmoriaWork = true;
  details.bRunningInVM = details.bSharedNoPrimaryUser = true;
  details.sQZOwned.Set("No");
  details.sSharedResponsibleEmployee.Set("dgarcia");
  details.sSharedComputerType.Set("Lab");
  details.sQZHighRisk.Set("hr");
  details.sQZProhibited.Set("pr");
  details.sQZRestricted.Set("re");
  const Record r = store.TranslateRuntimeDetailsToEnrollmentData(details);
  EXPECT_EQ(r.QZNetID.Get(), "abc");
  EXPECT_EQ(r.Bigfix_Computer_ID.Get(), "") << "the agent's ID is not copied";
  EXPECT_EQ(r.QZ_Group.Get(), "Medical School");
  EXPECT_EQ(r.QZ_Subgroup.Get(), "Cardiology");
  EXPECT_TRUE(r.QZ_Affiliated && r.QZ_PrimaryUser && r.QZ_MultiUser && r.QZ_VelmoriaWork);
  EXPECT_TRUE(r.Running_In_VM && r.Shared_No_Primary_User && r.HOLM_Installed);
  EXPECT_EQ(r.QZ_Owned.Get(), "No");
  EXPECT_EQ(r.Shared_Responsible_Employee.Get(), "dgarcia");
  EXPECT_EQ(r.Shared_Computer_Type.Get(), "Lab");
  EXPECT_EQ(r.QZ_HighRisk.Get(), "hr");
  EXPECT_EQ(r.QZ_Prohibited.Get(), "pr");
  EXPECT_EQ(r.QZ_Restricted.Get(), "re");
  EXPECT_EQ(r.QZ_SEE_Set_On.Get(), "");
  EXPECT_EQ(r.QZ_SEE_LoggedInUser.Get(), "");
  EXPECT_EQ(store.ActiveUserData, Record{}) << "the store is not changed";
}

// GetBigfixComputerID stops the management agent, reads its computer ID from the preference file,
// and starts the agent again. The preference read does its own stop and start inside the outer
// pair, so the calls nest as stop, stop, start, start.
TEST_F(EnrollmentWriter, AgentComputerIdWithTheAgentStoppedAroundTheRead) {
  SimMac mac;
  Store store(true);
  store.GetBigfixComputerID();
  EXPECT_EQ(store.ActiveUserData.Bigfix_Computer_ID.Get(), "1083211");
  // Stopped here, and once more by the preference-file read inside.
  EXPECT_EQ(AgentCalls(mac), (std::vector<std::string>{"-stop", "-stop", "-start", "-start"}));
  // The simulated agent is left running after the nested calls.
  EXPECT_EQ(mac.Fact("agent-state"), "running\n");
  // Only the outer stop and start are logged.
  EXPECT_EQ(Logged(), (std::vector<std::string>{"Not run from Bigfix, stop the Bigfix agent",
                                                "Not run from Bigfix, start the Bigfix agent"}));

  // Without the preference file the read gives an empty ID, and it replaces the earlier "1083211"
  // rather than keeping it.
  fs::remove(mac.Real("/Library/Preferences/com.bigfix.BESAgent.plist"));
  store.GetBigfixComputerID();
  EXPECT_EQ(store.ActiveUserData.Bigfix_Computer_ID.Get(), "");
}

// An ID already present in the run-time details is used as it is. With no preference read, only
// the outer stop and start are made.
TEST_F(EnrollmentWriter, AKnownAgentIdIsTakenWithoutReadingThePreferences) {
  SimMac mac;
  modRuntimeDetails::RuntimeDetails.sBigfixComputerID.Set("424242");
  Store store(true);
  store.GetBigfixComputerID();
  EXPECT_EQ(store.ActiveUserData.Bigfix_Computer_ID.Get(), "424242");
  EXPECT_EQ(AgentCalls(mac), (std::vector<std::string>{"-stop", "-start"}));
}

// When run from the agent, neither the stop nor the start is done; each step only logs that it is
// skipped. The ID already in the store is kept.
TEST_F(EnrollmentWriter, StartedByTheAgentLeavesItAlone) {
  SimMac mac;
  modRuntimeDetails::RuntimeDetails.bRunFromBigfix = true;
  Store store(true);
  store.ActiveUserData.Bigfix_Computer_ID.Set("earlier");
  store.GetBigfixComputerID();
  EXPECT_EQ(store.ActiveUserData.Bigfix_Computer_ID.Get(), "earlier");
  EXPECT_TRUE(AgentCalls(mac).empty());
  EXPECT_EQ(Logged(), (std::vector<std::string>{"Run from Bigfix, Do NOT stop the Bigfix agent",
                                                "Run from Bigfix, Do NOT start the Bigfix agent"}));
}

// The overridden virtual read throws. GetBigfixComputerID must not let the exception escape this
// call, and it must still issue the start. Only one pair of calls is seen because the overriding
// read makes no agent calls of its own.
TEST_F(EnrollmentWriter, AFailedReadStillStartsTheAgentAgain) {
  SimMac mac;
  class FailingRead : public Store {
   public:
    FailingRead() : Store(true) {}
    std::string ReadAgentComputerID() override { throw std::runtime_error("read failed"); }
  } store;
  store.GetBigfixComputerID();
  EXPECT_EQ(AgentCalls(mac), (std::vector<std::string>{"-stop", "-start"}));
  EXPECT_EQ(mac.Fact("agent-state"), "running\n");
}

// A first line that begins with "shell-init:" (any case, ending in LF or CR LF) is dropped. The
// result is the one line that remains, or empty when no line or more than one line remains.
// Listings without that line pass through unchanged, commas included.
TEST_F(EnrollmentWriter, LoggedInUserCleanedOfTheShellStartUpError) {
  struct Case {
    std::string listing, user;
  } cases[] = {
      {"alice", "alice"},
      {"alice, bob", "alice, bob"},
      {"", ""},
      {"shell-init:, error, retrieving, current, directory\nalice", "alice"},
      {"SHELL-INIT:, ERROR, getcwd\r\nalice", "alice"},
      {"shell-init:, error, retrieving, current, directory", ""},
      {"shell-init:, error\nalice\nbob", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Store::CleanLoggedInUser(c.listing), c.user) << c.listing;
}

// When no record matches, the completed active record is appended. The log shows the order of
// steps: ID source, console user, agent stop and start, the agent ID, then the append. The merged
// record carries the console user, the agent ID and HOLM_Installed taken from the run-time
// details.
TEST_F(EnrollmentWriter, MergeAppendsAnUnknownActiveUser) {
  SimMac mac;
  modRuntimeDetails::RuntimeDetails.bHOLMInstalled = true;
  Store store(true);
  store.ActiveUserData.QZNetID.Set("dave");
  store.UpdateActiveUserInUserArray();
  ASSERT_EQ(store.DataCount(), 1);
  const Record merged = store.GetUserData(0);
  EXPECT_EQ(merged.QZNetID.Get(), "dave");
  EXPECT_EQ(merged.QZ_SEE_LoggedInUser.Get(), "alice");
  EXPECT_EQ(merged.Bigfix_Computer_ID.Get(), "1083211");
  EXPECT_TRUE(merged.HOLM_Installed);
  EXPECT_EQ(Logged(), (std::vector<std::string>{"sIDSource = dave", "sLoggedInUser = alice",
                                                "Not run from Bigfix, stop the Bigfix agent",
                                                "Not run from Bigfix, start the Bigfix agent",
                                                "BigFixComputerID = 1083211",
                                                "Active User Not found, append current user to the array"}));

  // The second merge finds the record it appended by QZNetID and overwrites it, so the count stays
  // 1.
  store.UpdateActiveUserInUserArray();
  EXPECT_EQ(store.DataCount(), 1) << "a second merge replaces the first";
}

// QZNetIDs are matched without regard to case, and the first match wins: "CAROL" replaces record 2
// ("Carol"), while record 3 ("carol") is left alone. The whole record is replaced, so its group is
// cleared.
TEST_F(EnrollmentWriter, MergeReplacesTheFirstRecordWithTheQZNetID) {
  SimMac mac;
  mac.WriteFile(kEnrollmentFile, "QZNetID=a|\r\nQZNetID=b|\r\nQZNetID=Carol|QZ Group=Chemistry|\r\nQZNetID=carol|\r\n");
  Store store(false);
  ASSERT_EQ(store.DataCount(), 4);
  store.ActiveUserData.QZNetID.Set("CAROL");
  store.UpdateActiveUserInUserArray();
  EXPECT_EQ(store.DataCount(), 4);
  const Record replaced = store.GetUserData(2);
  EXPECT_EQ(replaced.QZNetID.Get(), "CAROL");
  EXPECT_EQ(replaced.QZ_Group.Get(), "") << "replaced whole";
  EXPECT_EQ(store.GetUserData(3).QZNetID.Get(), "carol");
  EXPECT_EQ(Logged().back(), "Active User Found");

  // An all-zero active record matches a record without a QZNetID.
  Store blank(true);
  // The active record's QZNetID is empty. Record 0 has "x" and record 1 is all zero, so the empty
  // ID matches record 1, which is replaced, and no record is appended.
  blank.auDataFileUsers.resize(2);
  blank.auDataFileUsers[0].QZNetID.Set("x");
  blank.UpdateActiveUserInUserArray();
  EXPECT_EQ(blank.DataCount(), 2);
  EXPECT_EQ(blank.GetUserData(1).QZ_SEE_LoggedInUser.Get(), "alice");
}

// Records already in the file are written back byte for byte in file order, and the active user's
// line comes last. Each field is written as "Name=value|", starting with QZ SEE Set On, and each
// line ends in CR LF. On success err is set to empty, even though it held "stale".
TEST_F(EnrollmentWriter, WritesEveryRecordAndTheActiveUserLast) {
  SimMac mac;
  const std::string original = Fixture("enrollment/three-users.txt");
  mac.WriteFile(kEnrollmentFile, original);
  Store store(false);
  store.ActiveUserData.QZNetID.Set("dave");
  std::string err = "stale";
  EXPECT_TRUE(store.WriteDataFile(err));
  EXPECT_EQ(err, "");

  const std::string written = Slurp(mac.Real(kEnrollmentFile));
  ASSERT_TRUE(Text::EndsWith(written, "|\r\n"));
  const auto lines = FileLines(written);
  ASSERT_EQ(lines.size(), 5u) << written;  // four lines and the empty rest after the last CR LF
  const auto originalLines = FileLines(original);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i], originalLines[i]) << "record " << i << " unchanged";
  EXPECT_TRUE(Text::Contains(lines[3], "|QZNetID=dave|")) << lines[3];
  EXPECT_TRUE(Text::Contains(lines[3], "|QZ SEE Logged-In-User=alice|")) << lines[3];
  EXPECT_TRUE(Text::Contains(lines[3], "|Bigfix Computer ID=1083211|")) << lines[3];
  EXPECT_TRUE(Text::BeginsWith(lines[3], "QZ SEE Set On=")) << lines[3];
  EXPECT_EQ(lines[4], "");

  const auto log = Logged();
  EXPECT_TRUE(InOrder(log, {"Data File = /Library/Application Support/Velmoria/enrollment.txt", "sIDSource = dave",
                            "Active User Not found, append current user to the array", "Enrollment Data = ",
                            "Data written to /Library/Application Support/Velmoria/enrollment.txt"}));
  // The merge inside WriteDataFile makes the same nested agent calls as reading the computer ID
  // directly.
  EXPECT_EQ(AgentCalls(mac), (std::vector<std::string>{"-stop", "-stop", "-start", "-start"}));
  // The group is empty here, so no som.txt is written.
  EXPECT_FALSE(fs::exists(mac.Real(kSomFile)));
}

// The "not-enrolled" Mac has no enrollment.txt. A store made with true finds the path itself and
// creates the file holding the single active record, and GetEnrollmentFile then points at that
// file.
TEST_F(EnrollmentWriter, AStoreMadeForWritingLocatesTheFileItself) {
  SimMac mac("not-enrolled");
  Store store(true);
  store.ActiveUserData.QZNetID.Set("alice");
  std::string err;
  EXPECT_TRUE(store.WriteDataFile(err));
  const auto lines = FileLines(Slurp(mac.Real(kEnrollmentFile)));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(Text::Contains(lines[0], "|QZNetID=alice|"));
  ASSERT_TRUE(store.GetEnrollmentFile());
  EXPECT_EQ(store.GetEnrollmentFile()->NativePath(), kEnrollmentFile);
}

// GetDataFilePath runs once for the first attempt and again on the first retry, which is when
// calls reaches 2. The file is unlocked at that moment, so retry #0 succeeds.
TEST_F(EnrollmentWriter, ARetryAfterAFailedWrite) {
  SimMac mac;
  // Unlocks enrollment.txt when the first retry locates it.
  class UnlockOnRetry : public Store {
   public:
    UnlockOnRetry() : Store(true) {}
    int calls = 0;
    void GetDataFilePath() override {
      Store::GetDataFilePath();
      if (++calls == 2) FolderItem::FromPath(kEnrollmentFile)->SetLocked(false);
    }
  } store;
  SetLocked(kEnrollmentFile, true);
  modRuntimeDetails::RuntimeDetails.sQZGroup.Set("Medical School");
  std::string err;
  EXPECT_TRUE(store.WriteDataFile(err));
  const auto log = Logged();
  EXPECT_TRUE(InOrder(log, {"Error writing to file /Library/Application Support/Velmoria/enrollment.txt  Error: " +
                                kLockedMessage,
                            "Trying to save the file again (#0)",
                            "Data written to /Library/Application Support/Velmoria/enrollment.txt"}));
  // Exactly one retry is made, because the loop ends at the first success.
  EXPECT_EQ(Count(log, "Trying to save"), 1);
  EXPECT_TRUE(Text::Contains(Slurp(mac.Real(kEnrollmentFile)), "|QZ SEE Logged-In-User=alice|"));
  EXPECT_FALSE(fs::exists(mac.Real(kSomFile))) << "a retry that succeeds skips som.txt";
}

// Every attempt fails: one first try plus retries #0 to #4 make six error lines. err ends up
// holding the locked-file message, and the agent is left running.
TEST_F(EnrollmentWriter, EveryWriteFailsAndTheOldFileStays) {
  SimMac mac;
  const std::string original = Slurp(mac.Real(kEnrollmentFile));
  SetLocked(kEnrollmentFile, true);
  Store store(false);
  store.AssignActiveUser("alice");
  std::string err;
  EXPECT_FALSE(store.WriteDataFile(err));
  EXPECT_EQ(err, kLockedMessage);
  EXPECT_EQ(Slurp(mac.Real(kEnrollmentFile)), original) << "a failed write loses nothing";

  const auto log = Logged();
  // Six is the first try plus five retries.
  EXPECT_EQ(Count(log, "Error writing to file "), 6);
  EXPECT_TRUE(InOrder(log, {"Error writing to file /Library/Application Support/Velmoria/enrollment.txt  Error: " +
                                kLockedMessage,
                            "Trying to save the file again (#0)", "Trying to save the file again (#1)",
                            "Trying to save the file again (#2)", "Trying to save the file again (#3)",
                            "Trying to save the file again (#4)"}));
  EXPECT_EQ(Count(log, "Data written"), 0);
  EXPECT_EQ(mac.Fact("agent-state"), "running\n");
}

// A locked plain file stands where the Velmoria folder should be, so no file reference can be
// made. The write fails with the err text and a single error log line, and the plain file is not
// touched.
TEST_F(EnrollmentWriter, NoDataFileIsReportedAsAFailure) {
  SimMac mac;
  fs::remove_all(mac.Real(kVelmoria));
  mac.WriteFile(kVelmoria, "not a folder");
  SetLocked(kVelmoria, true);
  Store store(true);
  store.ActiveUserData.QZNetID.Set("alice");
  std::string err;
  EXPECT_FALSE(store.WriteDataFile(err));
  EXPECT_EQ(err, "(clsEnrollmentData.WriteDataFile) Unable to get a file reference to the enrollment data file.");
  EXPECT_EQ(Logged(), std::vector<std::string>{"!ERROR--->[clsEnrollmentData.WriteDataFile] Unable to get a file "
                                               "reference to the enrollment data file."});
  EXPECT_EQ(Slurp(mac.Real(kVelmoria)), "not a folder");
  EXPECT_TRUE(AgentCalls(mac).empty()) << "no merge for another group";

  // For the group that keeps som.txt, the user's line is still written there.
  modRuntimeDetails::RuntimeDetails.sQZGroup.Set("Medical School");
  // The call still fails overall, since enrollment.txt cannot be written.
  EXPECT_FALSE(store.WriteDataFile(err));
  EXPECT_TRUE(Text::Contains(Slurp(mac.Real(kSomFile)), "|QZNetID=alice|"));
}

// The group match ignores case. som.txt is replaced, not appended, and holds only the active
// user's record: one line with no CR LF. Its fields start with the set-on stamp, logged-in user
// and QZNetID and end with the HOLM field.
TEST_F(EnrollmentWriter, MedicalSchoolAlsoWritesSomTxt) {
  SimMac mac;
  modRuntimeDetails::RuntimeDetails.sQZGroup.Set("medical school");
  mac.WriteFile(kSomFile, "an older line");
  Store store(false);
  store.AssignActiveUser("alice");
  std::string err;
  EXPECT_TRUE(store.WriteDataFile(err));

  const std::string som = Slurp(mac.Real(kSomFile));
  EXPECT_TRUE(Text::BeginsWith(som, "QZ SEE Set On=3/4/2017 - 9:05:03|QZ SEE Logged-In-User=alice|QZNetID=alice|"))
      << som;
  EXPECT_TRUE(Text::EndsWith(som, "|HOLM=False|")) << "one line, no line end";
  // enrollment.txt still gets its one record alongside som.txt.
  EXPECT_EQ(FileLines(Slurp(mac.Real(kEnrollmentFile))).size(), 2u);
  EXPECT_EQ(store.GetEnrollmentFile()->NativePath(), kEnrollmentFile) << "the store stays on enrollment.txt";

  // Without the Velmoria folder it is made first.
  fs::remove_all(mac.Real("/Users/alice/Library/Application Support/Velmoria"));
  // The missing Velmoria folder in the user's Application Support is created before som.txt is
  // written.
  EXPECT_TRUE(store.WriteDataFile(err));
  EXPECT_TRUE(fs::is_regular_file(mac.Real(kSomFile)));
}

// A locked som.txt does not fail the write: the result is true, err stays empty, som.txt keeps its
// old content, and the error is the last log line.
TEST_F(EnrollmentWriter, AFailedSomTxtWriteIsLogged) {
  SimMac mac;
  modRuntimeDetails::RuntimeDetails.sQZGroup.Set("Medical School");
  mac.WriteFile(kSomFile, "kept");
  SetLocked(kSomFile, true);
  Store store(false);
  std::string err;
  EXPECT_TRUE(store.WriteDataFile(err));
  EXPECT_EQ(err, "");
  EXPECT_EQ(Slurp(mac.Real(kSomFile)), "kept");
  EXPECT_EQ(Logged().back(),
            "!ERROR--->[clsEnrollmentData.WriteDataFile] Unable to write som.txt  Error: (modFiles.WriteFile) Unable "
            "to write to the file: /Users/alice/Library/Application Support/Velmoria/som.txt file is not Writeable "
            "or is locked.");
}

// When the user's Library folder is gone, som.txt is skipped and that folder is not recreated. The
// removed enrollment.txt, however, is written anew.
TEST_F(EnrollmentWriter, MedicalSchoolWithoutTheUsersFolderWritesOnlyEnrollmentTxt) {
  SimMac mac;
  modRuntimeDetails::RuntimeDetails.sQZGroup.Set("Medical School");
  fs::remove_all(mac.Real("/Users/alice/Library"));
  fs::remove(mac.Real(kEnrollmentFile));
  Store store(false);
  std::string err;
  EXPECT_TRUE(store.WriteDataFile(err));
  EXPECT_TRUE(fs::exists(mac.Real(kEnrollmentFile)));
  EXPECT_FALSE(fs::exists(mac.Real("/Users/alice/Library")));
}

}  // namespace
