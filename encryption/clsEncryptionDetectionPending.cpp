// FileVault's pending state (a deferred enablement not yet carried out) and
// its cancel, as the current user or with administrator rights.
#include "clsEncryptionDetection.h"

#include "PrivilegedSession.h"
#include "Shell.h"
#include "Text.h"
#include "modLogging.h"
#include "modStrings.h"

namespace {

// IsEncryptionPendingAuthenticate and IsEncryptionPendingNoAuthenticate search the output of
// "fdesetup status" for this phrase, using Text::Contains.
constexpr const char* kPendingPhrase = "deferred enablement appears to be active";

void Log(const std::string& message) { modLogging::LogMessage(0, 0, message, false); }

}  // namespace

// This only dispatches. Both variants give false when the status could not be read, so false does
// not prove that nothing is pending.
bool clsEncryptionDetection::IsEncryptionPending(bool authenticate) {
  return authenticate ? IsEncryptionPendingAuthenticate() : IsEncryptionPendingNoAuthenticate();
}

void clsEncryptionDetection::CancelFileVaultEncryption(bool authenticate) {
  if (authenticate) {
    CancelFileVaultEncryptionAuthenticate();
  } else {
    CancelFileVaultEncryptionNoAuthenticate();
  }
}

// This requires both the start and the end of the privileged command. Any exception, including one
// from building the session, also gives false.
bool clsEncryptionDetection::IsEncryptionPendingAuthenticate() {
  try {
    PrivilegedSession session("clsEncryptionDetection.IsEncryptionPendingAuthenticate");
    // A status that was never read is no pending encryption; the refusal
    // is in the log.
    const auto status = session.Run("/usr/bin/fdesetup", {"status"});
    if (!status.started || !status.ended) return false;
    return Text::Contains(status.output, kPendingPhrase);
  } catch (...) {
    return false;
  }
}

// This reports nothing. A refused or failed disable, and any exception, leave no trace here beyond
// what the session itself logs.
void clsEncryptionDetection::CancelFileVaultEncryptionAuthenticate() {
  try {
    PrivilegedSession session("clsEncryptionDetection.CancelFileVaultEncryptionAuthenticate");
    session.Run("/usr/bin/fdesetup", {"disable"});
  } catch (...) {
  }
}

// Only a start is needed here. The output goes through modStrings::FixShellInitErrors before both
// the log line and the phrase search.
bool clsEncryptionDetection::IsEncryptionPendingNoAuthenticate() {
  const std::string prefix = "[clsEncryptionDetection.IsEncryptionPendingNoAuthenticate] ";
  try {
    Log(prefix + "Command: /usr/bin/fdesetup  status");
    const ToolResult run = RunTool("/usr/bin/fdesetup", {"status"});
    if (!run.started) return false;
    const std::string output = modStrings::FixShellInitErrors(run.output);
    Log(prefix + "Result: " + output);
    return Text::Contains(output, kPendingPhrase);
  } catch (...) {
    return false;
  }
}

// If the tool did not start, nothing more is logged, and exceptions are swallowed. Callers cannot
// tell whether the disable happened.
void clsEncryptionDetection::CancelFileVaultEncryptionNoAuthenticate() {
  const std::string prefix = "[clsEncryptionDetection.CancelFileVaultEncryptionNoAuthenticate] ";
  try {
    Log(prefix + "Command line: /usr/bin/fdesetup  disable");
    const ToolResult run = RunTool("/usr/bin/fdesetup", {"disable"});
    if (!run.started) return;
    Log(prefix + "Result: " + modStrings::FixShellInitErrors(run.output));
  } catch (...) {
  }
}
