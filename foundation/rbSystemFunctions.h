// The logged-in user, serial number, parent process, bringing the program
// to the front, and the management agent's computer ID and control.
#pragma once

#include "Carbon.h"

#include <string>
#include <vector>

namespace rbSystemFunctions {

// --- logged-in user, serial number, parent process ---

// The users logged in while someone has the desktop (the Dock runs),
// joined by ", "; "" when nobody does.
std::string GetLoggedInUser();
// The names "users" prints, in its order, without the setup assistant.
std::vector<std::string> GetAllLoggedInUsersMac();
// The hardware serial number; "" when it cannot be read.
std::string GetMacSerialNumber();
// The parent's process ID (0 when it cannot be had); `name` receives the
// parent's command path when the process list shows it.
long long GetMyParentProcess(std::string& name);

// --- bringing the program to the front ---

// Makes this process the frontmost application; the handle is not needed.
void BringWindowToTop(long long windowHandle);
Carbon::ProcessSerialNumber GetCurrentProcess();

// The management agent: its computer ID, read with the agent stopped, and
// stopping and starting it through its control script.
std::string GetBigFixComputerID();
std::string GetMacBigFixComputerID();
void StopBigfixMacAgent();
void StartBigfixMacAgent();
// The computer ID in the XML text of the agent's preference file; "" when
// it is not there.
std::string ComputerIdFromPreferences(const std::string& plistXml);

}  // namespace rbSystemFunctions
