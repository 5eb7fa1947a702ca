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

}  // namespace rbSystemFunctions
