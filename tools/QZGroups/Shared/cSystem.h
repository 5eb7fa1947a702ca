// System facts of QZGroups: the OS version and its tests, running
// processes, the management agent's control script, and the user and group
// IDs of the login name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace cSystem {

struct SystemVersion {
  std::int32_t iMajor;
  std::int32_t iMinor;
  std::int32_t iBugFix;
};

struct UserData {
  std::int32_t iUID;
  std::int32_t iGID;
};

constexpr char kBESAgentScript[] = "/Library/BESAgent/BESAgent.app/Contents/MacOS/BESAgentControlPanel.sh";
// The script path between double quotes, with its NUL.
constexpr std::size_t kQuotedScriptSize = sizeof kBESAgentScript + 2;

// "%i.%i.%i" of the three parts into versionText (a part Gestalt cannot
// give reads 0).
SystemVersion getSystemVersion(char* versionText, std::size_t versionTextSize = 32);
// The ID of the first process the Process Manager lists under exactly this
// name; 0 when none.
pid_t getAppPID(const char* name);
// Each compares the minor version with its release; false when the
// version cannot be read.
bool isTiger();
bool isLeopard();
bool isSnowLeopard();
bool isLion();
bool isMtnLion();
// Whether the name occurs (exact bytes) in top's process listing.
bool IsProcessRunning(const char* name);

void BESAgentScriptPath(char* output);
bool BESAgentIsRunning();
// True when the agent does not run afterwards.
bool BESAgentStop();
// True when the script is missing or the agent runs afterwards.
bool BESAgentStart();

// IDs of the login name; the program's own when there is no login name, 0
// when the name is unknown.
std::int32_t getCurrentUser();
std::int32_t getCurrentGrp();
UserData getUserData();

}  // namespace cSystem
