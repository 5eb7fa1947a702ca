/*
 * Gathers facts about this Mac by running shell commands ("users", system_profiler, "ps -A") and
 * passing their cleaned output to FactParsing, and brings this process to the front through
 * Carbon. Each fact getter catches every exception and returns "", an empty list or 0 instead.
 * GetLoggedInUser asks GetAllLoggedInUsersMac only once Dock.app is among the running apps.
 */
#include "rbSystemFunctions.h"

#include "FactParsing.h"
#include "FolderItem.h"
#include "modInfo.h"
#include "modStrings.h"
#include "Shell.h"
#include "Text.h"

namespace rbSystemFunctions {
namespace {

bool IsExistingFile(const std::string& macPath) {
  const auto item = FolderItem::FromPath(macPath);
  // A folder or a missing path does not count; ParentProcessName gets this as its check.
  return item && item->Exists() && !item->IsFolder();
}

}  // namespace

// --- logged-in user, serial number, parent process ---

std::string GetLoggedInUser() {
  try {
    std::vector<std::string> apps;
    modInfo::GetRunningMacApps(apps);
    // Without a Dock nobody is logged in to the desktop, whatever "users"
    // would say about remote sessions.
    for (const auto& app : apps) {
      if (!Text::Equals(Text::Trim(app), "Dock.app")) continue;
      // Returns at the first Dock.app match; two users from "users" come out as "a, b".
      return Text::Trim(Text::Join(GetAllLoggedInUsersMac(), ", "));
    }
  } catch (...) {
  }
  return {};
}

std::vector<std::string> GetAllLoggedInUsersMac() {
  try {
    return FactParsing::LoggedInUsers(
        modStrings::FixShellInitErrors(Text::Trim(Shell::Run("users"))));
  } catch (...) {
    return {};
  }
}

std::string GetMacSerialNumber() {
  try {
    return FactParsing::SerialNumber(Text::Trim(modStrings::FixShellInitErrors(
        Shell::Run("/usr/sbin/system_profiler SPHardwareDataType"))));
  } catch (...) {
    return {};
  }
}

long long GetMyParentProcess(std::string& name) {
  try {
    // getppid is looked up in "System" first, so without it the result is 0 and nothing is called.
    if (!Carbon::IsFunctionAvailable("getppid", "System")) return 0;
    const long long parent = Carbon::getppid();
    FactParsing::ParentProcessName(modStrings::FixShellInitErrors(Shell::Run("ps -A")), parent,
                                   name, IsExistingFile);
    return parent;
  } catch (...) {
    return 0;
  }
}

// --- bringing the program to the front ---

void BringWindowToTop(long long /*windowHandle*/) {
  if (!Carbon::IsFunctionAvailable("SetFrontProcess", "Carbon")) return;
  const Carbon::ProcessSerialNumber self = GetCurrentProcess();
  Carbon::SetFrontProcess(&self);
}

Carbon::ProcessSerialNumber GetCurrentProcess() {
  // Starts as {0, 0}; the status of the Carbon call is not checked.
  Carbon::ProcessSerialNumber self{0, 0};
  Carbon::GetCurrentProcess(&self);
  return self;
}

}  // namespace rbSystemFunctions
