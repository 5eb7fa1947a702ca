// FileVault's pending state and its cancel, as the current user and through
// the privileged shell, on Macs whose FileVault is on, converting, off or
// deferred.
#include "AuthorizationShell.h"
#include "EncryptionTestSupport.h"
#include "PrivilegedProbe.h"
#include "Text.h"
#include "modStrings.h"

#include <QTimer>

using namespace encryption_test;

namespace {

// The Authenticate variants go through the privileged shell; the others run as the current user.
const std::string kPlain = "[clsEncryptionDetection.IsEncryptionPendingNoAuthenticate] ";
const std::string kPrivileged = "[clsEncryptionDetection.IsEncryptionPendingAuthenticate] ";
const std::string kPlainCancel = "[clsEncryptionDetection.CancelFileVaultEncryptionNoAuthenticate] ";
const std::string kPrivilegedCancel = "[clsEncryptionDetection.CancelFileVaultEncryptionAuthenticate] ";

// One simulated machine state; both status fields replace the profile's fdesetup status, the
// recorded fixture first and then the literal text.
struct Machine {
  std::string name;
  std::string profile;
  std::string status;  // a recorded status in place of the profile's; "" keeps it
  bool pending;
  std::string statusText = "";  // a status of the test's own in place of the profile's
};

// A status as FileVault prints it from a folder that has gone.
const std::string kShellInitStatus =
    "shell-init: error retrieving current directory: getcwd: cannot access parent directories\n"
    "FileVault is Off.\n\nDeferred enablement appears to be active for user 'alice'.\n";

// Only the two deferred machines count as pending, and one of them is recognised only after the
// shell-init noise is stripped from its status.
const Machine kMachines[] = {
    {"on", "modern-apfs", "", false},
    {"converting", "corestorage-converting", "", false},
    {"off", "unencrypted", "", false},
    {"deferred", "unencrypted", "fdesetup/status-deferred.txt", true},
    {"deferred, after a shell-init error", "unencrypted", "", true, kShellInitStatus},
};

// Trims first, so a trailing newline in the call record gives no empty last entry.
std::vector<std::string> Lines(const std::string& text) { return Text::Split(Text::Trim(text), "\n"); }

// Keeps recorded calls whose line begins with the given text; each line starts with the tool name,
// so "fdesetup" matches every fdesetup run.
std::vector<std::string> CallsStartingWith(const SimMac& mac, const std::string& start) {
  std::vector<std::string> found;
  for (const auto& line : Lines(mac.Calls())) {
    // rfind from position 0 can only match at index 0, so this is a starts-with test.
    if (line.rfind(start, 0) == 0) found.push_back(line);
  }
  return found;
}

class PendingAndCancelTest : public AppStateTest {
 protected:
  // After every test, whatever path it took: no privileged shell is left, no cursor override
  // remains and no privileged tool is still running.
  void TearDown() override {
    AppStateTest::TearDown();
    EXPECT_FALSE(App::Current().AuthShell);
    EXPECT_EQ(App::Current().MouseCursor(), std::nullopt);
    EXPECT_EQ(PrivilegedPipe::RunningTools(), 0);
  }
};

}  // namespace

// Each machine is checked four ways on one detection object: plain, then the three answers of the
// authorization prompt.
TEST_F(PendingAndCancelTest, PendingIsADeferredEnablementAsFileVaultReportsIt) {
  for (const auto& machine : kMachines) {
    SimMac mac(machine.profile);
    if (!machine.status.empty()) mac.SetFact("fdesetup/status", Fixture(machine.status));
    if (!machine.statusText.empty()) mac.SetFact("fdesetup/status", machine.statusText);
    const std::string status = mac.Fact("fdesetup/status");
    clsEncryptionDetection detection;
    for (const std::string authorization : {"plain", "granted", "cancelled", "denied"}) {
      SCOPED_TRACE(machine.name + ", " + authorization);
      const bool authenticate = authorization != "plain";
      // The answer the simulated authorization prompt gives, stored as a fact ending in a newline.
      if (authenticate) mac.SetFact("authorization", authorization + "\n");
      // Cleared on each pass, so each pass counts only its own fdesetup run.
      mac.ClearCalls();
      LogCapture log;

      const bool answer = PrivilegedDetectionProbe::IsEncryptionPending(detection, authenticate);

      const bool refused = authorization == "cancelled" || authorization == "denied";
      // Pending only when the machine is deferred and the run was allowed; "deferred" with
      // "denied", for example, gives false.
      EXPECT_EQ(answer, machine.pending && !refused);
      const auto entries = log.Entries();
      if (!authenticate) {
        EXPECT_EQ(entries, (std::vector<std::string>{kPlain + "Command: /usr/bin/fdesetup  status",
                                                     kPlain + "Result: " + modStrings::FixShellInitErrors(status)}));
      } else {
        ASSERT_GE(entries.size(), 1u);
        EXPECT_EQ(entries[0], kPrivileged + "AuthorizeAndExecute: /usr/bin/fdesetup status");
        // A refusal is said, and is no pending encryption.
        EXPECT_EQ(entries.size(), refused ? 2u : 1u) << log.Text();
        if (refused) {
          EXPECT_EQ(entries[1].rfind("!ERROR--->" + kPrivileged + "/usr/bin/fdesetup status was not started: ", 0),
                    0u);
        }
      }
      // A refusal keeps fdesetup from running at all; otherwise it runs exactly once.
      EXPECT_EQ(CallsStartingWith(mac, "fdesetup").size(), refused ? 0u : 1u);
    }
  }
}

// With the fdesetup binary removed, the plain check logs its command but no Result line and
// answers false even on a deferred machine.
TEST_F(PendingAndCancelTest, APlainCheckWithoutAProcessAnswersFalseWithoutAResult) {
  SimMac mac("unencrypted");
  mac.SetFact("fdesetup/status", Fixture("fdesetup/status-deferred.txt"));
  clsEncryptionDetection detection;
  std::filesystem::remove(mac.Real("/usr/bin/fdesetup"));
  LogCapture log;
  EXPECT_FALSE(PrivilegedDetectionProbe::IsEncryptionPending(detection, false));
  EXPECT_EQ(log.Entries(), std::vector<std::string>{kPlain + "Command: /usr/bin/fdesetup  status"});
}

// A plain cancel is refused by fdesetup for want of root and changes nothing; a granted one
// disables FileVault and clears any deferral; a cancelled or denied one never runs fdesetup.
TEST_F(PendingAndCancelTest, CancelTurnsFileVaultOffOnlyWithAdministratorRights) {
  for (const auto& machine : kMachines) {
    for (const std::string authorization : {"plain", "granted", "cancelled", "denied"}) {
      SCOPED_TRACE(machine.name + ", " + authorization);
      SimMac mac(machine.profile);
      if (!machine.status.empty()) mac.SetFact("fdesetup/status", Fixture(machine.status));
      if (!machine.statusText.empty()) mac.SetFact("fdesetup/status", machine.statusText);
    if (!machine.statusText.empty()) mac.SetFact("fdesetup/status", machine.statusText);
      const std::string before = mac.Fact("fdesetup/status");
      clsEncryptionDetection detection;
      const bool authenticate = authorization != "plain";
      if (authenticate) mac.SetFact("authorization", authorization + "\n");
      mac.ClearCalls();
      LogCapture log;

      PrivilegedDetectionProbe::CancelFileVaultEncryption(detection, authenticate);

      // On a machine already off, the disable run exits with status 1 and that failure is logged.
      const bool wasOff = machine.name == "off";
      const auto entries = log.Entries();
      if (authorization == "plain") {
        // The program runs as the user, and disabling FileVault is root's.
        EXPECT_EQ(entries, (std::vector<std::string>{kPlainCancel + "Command line: /usr/bin/fdesetup  disable",
                                                     kPlainCancel + "Result: Error: This command must be run as "
                                                                    "root.\n"}));
        EXPECT_EQ(mac.Fact("fdesetup/status"), before);
      } else if (authorization == "granted") {
        ASSERT_GE(entries.size(), 1u);
        EXPECT_EQ(entries[0], kPrivilegedCancel + "AuthorizeAndExecute: /usr/bin/fdesetup disable");
        // Exactly one fdesetup call, with "disable" as its only argument.
        EXPECT_EQ(CallsStartingWith(mac, "fdesetup"), std::vector<std::string>{"fdesetup\tdisable"});
        EXPECT_TRUE(Text::Contains(mac.Fact("fdesetup/status"), "FileVault is Off."));
        EXPECT_FALSE(Text::Contains(mac.Fact("fdesetup/status"), "deferred"));
        // Disabling what is off fails, and that is said.
        EXPECT_EQ(entries.size(), wasOff ? 2u : 1u) << log.Text();
        if (wasOff) {
          EXPECT_EQ(entries[1], "!ERROR--->" + kPrivilegedCancel +
                                    "/usr/bin/fdesetup disable failed with exit status 1: Error: FileVault is Off.");
        }
      } else {
        // Authorization failures are logged in the system's fixed wording, chosen by the prompt's
        // answer.
        const std::string why = authorization == "cancelled"
                                    ? "The user canceled the operation."
                                    : "The Security Server denied authorization for one or more requested rights. "
                                      "This error is also returned if there was no definition found in the policy "
                                      "database, or a definition could not be created.";
        EXPECT_EQ(entries, (std::vector<std::string>{
                               kPrivilegedCancel + "AuthorizeAndExecute: /usr/bin/fdesetup disable",
                               "!ERROR--->" + kPrivilegedCancel + "/usr/bin/fdesetup disable was not started: " + why,
                           }));
        EXPECT_EQ(CallsStartingWith(mac, "fdesetup"), std::vector<std::string>{});
        EXPECT_EQ(mac.Fact("fdesetup/status"), before);
      }
    }
  }
}

// While the escrow writer holds the privileged shell, a pending check is refused, not queued, and
// answers false.
TEST_F(PendingAndCancelTest, APendingCheckWhileAnotherPrivilegedMethodWaitsIsARefusedStart) {
  SimMac mac("unencrypted");
  mac.SetFact("fdesetup/status", Fixture("fdesetup/status-deferred.txt"));
  clsEncryptionDetection detection;
  mac.ClearCalls();
  LogCapture log;
  // The escrow writer waits for its first tool while the check arrives: the
  // tool goes on only once the check is done.
  const std::string mkdir = mac.Real("/bin/mkdir");
  std::filesystem::rename(mkdir, mkdir + ".real");
  mac.WriteFile("/bin/mkdir", "#!/bin/sh\n" + SimMac::AwaitFact("checked") + "exec \"$0.real\" \"$@\"\n");
  ::chmod(mkdir.c_str(), 0755);
  // Starts true, so a check that never ran would fail the expectation below.
  bool pending = true;
  // A zero-delay timer fires only once an event loop runs, here while the writer waits; setting
  // "checked" afterwards releases the held mkdir.
  QTimer::singleShot(0, [&] {
    pending = PrivilegedDetectionProbe::IsEncryptionPending(detection, true);
    mac.SetFact("checked", "");
  });
  // Silent, so no box from the writer is shown.
  App::Current().bSilent = true;
  PrivilegedDetectionProbe::UpdateBigfixEncryptionFileAuthenticate(detection, "CIPHERTEXT");

  EXPECT_FALSE(pending);
  EXPECT_EQ(CallsStartingWith(mac, "fdesetup"), std::vector<std::string>{});
  std::vector<std::string> checks;
  for (const auto& entry : log.Entries()) {
    if (Text::Contains(entry, kPrivileged)) checks.push_back(entry);
  }
  // Only the check's own entries are compared: its command, then the refusal.
  EXPECT_EQ(checks, (std::vector<std::string>{
                        kPrivileged + "AuthorizeAndExecute: /usr/bin/fdesetup status",
                        "!ERROR--->" + kPrivileged +
                            "/usr/bin/fdesetup status was not started: another privileged command is under way.",
                    }))
      << log.Text();
}
