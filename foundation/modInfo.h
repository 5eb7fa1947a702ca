// Facts about the computer and its operating system.
#pragma once

#include <string>
#include <vector>

namespace modInfo {

// --- operating system and machine ---
std::string GetOSVersion();
std::string GetOSXVersion_sw_vers(long long& major, long long& minor, long long& revision);
std::string GetMachineName();
std::string GetMachineNameOSX();
std::string GetDNSname();
bool GetMakeModelType(std::string& make, std::string& model, std::string& type);
std::string GetAdminUserNames();
bool HasAdminPrivilege(const std::string& userName, long long userID);
// Appends an empty entry, then the running applications' bundle names;
// returns the number of processes visited.
long long GetRunningMacApps(std::vector<std::string>& apps);
// Windows 8 or later: False on the Mac. Tests of the Windows branch make it
// answer True (or False again) with SetOsIsWin8ForTests; nothing else does.
bool OsIsWin8();
void SetOsIsWin8ForTests(bool answer);

// --- network addresses ---
std::string GetAllMacAddresses();
std::string GetAllIpAddresses(bool includePrivate);
std::string GetAllOsxMacAddresses();
bool GetMacForInterface(const std::string& interfaceName, std::string& address);
bool IsThisMacAddrOK(const std::string& address);
std::string EliminateBadNics(const std::string& list);
std::string ReorderMacAddresses(const std::vector<std::string>& addresses);
std::string GetPrimeMacAddr();
bool IsThisIpAddressOK(const std::string& address);

// --- management agent ---
// True when the agent's bundle is found; fills the version the department
// publishes and the installed bundle's version.
bool IsBigFixInstalled(std::string& latestVersion, std::string& installedVersion, bool flag);

}  // namespace modInfo
