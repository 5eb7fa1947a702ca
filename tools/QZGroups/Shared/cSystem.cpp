/*
 * Reads OS facts through Gestalt and the Process Manager, and drives the management agent through
 * its control script and the shell helpers of cFiles. The agent routines share RunAgentScript,
 * which quotes the script path, appends one option and captures the output. Start and stop then
 * call BESAgentIsRunning to report the state the agent is left in. User and group IDs come from
 * the name logname prints, looked up in the password database.
 */
#include "cSystem.h"

#include "CoreServices.h"
#include "cDebugPrint.h"
#include "cFiles.h"
#include "cStrings.h"

#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

using namespace CoreServices;
using cDebugPrint::DebugPrintMsg;

namespace cSystem {
namespace {

constexpr std::size_t kCommandSize = 1024;
constexpr std::size_t kOutputSize = 4096;

// A Gestalt failure yields false rather than comparing an unread 0.
bool MinorVersionIs(SInt32 release) {
  SInt32 minor = 0;
  return Gestalt(gestaltSystemVersionMinor, &minor) == noErr && minor == release;
}

// Runs the control script with one option and collects its output.
void RunAgentScript(const char* option, const char* caller, char (&output)[kOutputSize]) {
  char script[kQuotedScriptSize];
  BESAgentScriptPath(script);
  char command[kCommandSize];
  // The command is the quoted script path, a space and the option, e.g. "…BESAgentControlPanel.sh"
  // -status.
  std::snprintf(command, sizeof command, "%s %s", script, option);
  cFiles::RunShellCommand(command, output, false, sizeof output);
  DebugPrintMsg("(%s) Result of command \"%s\" = \"%s\"\n", caller, command, output);
}

bool ScriptExists() {
  char script[cFiles::kPathBufferSize];
  BESAgentScriptPath(script);
  // FileExists accepts the escaped form, so a path that is both quoted and escaped still reaches
  // it in a form it reads.
  cStrings::EscapePosixPath(script, sizeof script);
  return cFiles::FileExists(script);
}

// The login name (trimmed), as logname prints it.
void LoginName(char (&name)[kCommandSize]) {
  cFiles::RunShellCommand("logname", name, false, sizeof name);
  // Trimming removes the newline that ends logname's output.
  cStrings::Trim(name);
}

}  // namespace

SystemVersion getSystemVersion(char* versionText, std::size_t versionTextSize) {
  SystemVersion version{0, 0, 0};
  SInt32 part = 0;
  // A failing Gestalt leaves its field at 0, so 10.6 with no bug-fix answer prints "10.6.0".
  if (Gestalt(gestaltSystemVersionMajor, &part) == noErr) version.iMajor = part;
  if (Gestalt(gestaltSystemVersionMinor, &part) == noErr) version.iMinor = part;
  if (Gestalt(gestaltSystemVersionBugFix, &part) == noErr) version.iBugFix = part;
  if (versionText != nullptr && versionTextSize > 0) {
    std::snprintf(versionText, versionTextSize, "%i.%i.%i", version.iMajor, version.iMinor, version.iBugFix);
    DebugPrintMsg("[getSystemVersion] sVer = %s\n", versionText);
  }
  return version;
}

pid_t getAppPID(const char* name) {
  if (name == nullptr) return 0;
  // Starting from kNoProcess makes GetNextProcess return the first process; the loop ends when the
  // list is exhausted.
  ProcessSerialNumber process = {0, kNoProcess};
  while (GetNextProcess(&process) == noErr) {
    CFStringRef processName = nullptr;
    if (CopyProcessName(&process, &processName) != noErr) continue;
    char text[1024];
    // A name that does not fit 1024 bytes of UTF-8 fails conversion and is skipped.
    const bool converted = CFStringGetCString(processName, text, sizeof text, kCFStringEncodingUTF8);
    CFRelease(processName);
    pid_t pid = 0;
    if (converted && std::strcmp(text, name) == 0 && GetProcessPID(&process, &pid) == noErr) return pid;
  }
  return 0;
}

bool isTiger() { return MinorVersionIs(4); }
bool isLeopard() { return MinorVersionIs(5); }
bool isSnowLeopard() { return MinorVersionIs(6); }
bool isLion() { return MinorVersionIs(7); }
bool isMtnLion() { return MinorVersionIs(8); }

bool IsProcessRunning(const char* name) {
  if (name == nullptr) return false;
  char output[kOutputSize];
  cFiles::RunShellCommand("/usr/bin/top -l 1 -ncols 2", output, false, sizeof output);
  // Only the part of the listing that fits the 4096-byte output is searched.
  return cStrings::InstrB(output, name) != 0;
}

void BESAgentScriptPath(char* output) {
  // The caller's buffer must hold kQuotedScriptSize bytes.
  if (output != nullptr) std::snprintf(output, kQuotedScriptSize, "\"%s\"", kBESAgentScript);
}

bool BESAgentIsRunning() {
  if (!ScriptExists()) return false;
  char output[kOutputSize];
  RunAgentScript("-status", "BESAgentIsRunning", output);
  // "Not Running" contains "Running", so it is ruled out first; both tests ignore case.
  return cStrings::Instr(output, "Not Running") == 0 && cStrings::Instr(output, "Running") != 0;
}

bool BESAgentStop() {
  char output[kOutputSize];
  RunAgentScript("-stop", "BESAgentStop", output);
  // With no script the status check answers false, so stopping then reports success.
  return !BESAgentIsRunning();
}

bool BESAgentStart() {
  if (!ScriptExists()) return true;
  char output[kOutputSize];
  RunAgentScript("-start", "BESAgentStart", output);
  return BESAgentIsRunning();
}

std::int32_t getCurrentUser() {
  char name[kCommandSize];
  LoginName(name);
  DebugPrintMsg("[getCurrentUser]sResult.logname = %s\n", name);
  // The name is looked up, never put on a command line.
  std::int32_t id = 0;
  // An empty login name falls back to the process's own real user ID; an unknown name leaves 0.
  if (name[0] == '\0') id = static_cast<std::int32_t>(::getuid());
  else if (const passwd* account = ::getpwnam(name)) id = static_cast<std::int32_t>(account->pw_uid);
  DebugPrintMsg("[getCurrentUser]sResult.id = %d\n", id);
  return id;
}

std::int32_t getCurrentGrp() {
  char name[kCommandSize];
  LoginName(name);
  DebugPrintMsg("[getCurrentGrp]sResult.logname = %s\n", name);
  std::int32_t id = 0;
  if (name[0] == '\0') id = static_cast<std::int32_t>(::getgid());
  else if (const passwd* account = ::getpwnam(name)) id = static_cast<std::int32_t>(account->pw_gid);
  DebugPrintMsg("[getCurrentGrp]sResult.id = %d\n", id);
  return id;
}

UserData getUserData() {
  UserData user{};
  user.iUID = getCurrentUser();
  user.iGID = getCurrentGrp();
  DebugPrintMsg("[getUserData]userData.iUID = %d, userData.iGID = %d\n", user.iUID, user.iGID);
  return user;
}

}  // namespace cSystem
