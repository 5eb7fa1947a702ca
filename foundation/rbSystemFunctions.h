// The logged-in user, serial number, parent process, bringing the program
// to the front, and the management agent's computer ID and control.
#pragma once

#include "Carbon.h"

#include <string>
#include <vector>

namespace rbSystemFunctions {

std::string GetLoggedInUser();
std::vector<std::string> GetAllLoggedInUsersMac();
std::string GetMacSerialNumber();
long long GetMyParentProcess(std::string& name);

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
