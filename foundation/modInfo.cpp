// Operating-system and machine facts. Each fact comes from one macOS tool,
// run afresh on every call; the network addresses live in
// modInfoNetwork.cpp.
#include "modInfo.h"

#include "Carbon.h"
#include "FactParsing.h"
#include "modStrings.h"
#include "Shell.h"
#include "ShellPath.h"
#include "Text.h"

#include <algorithm>
#include <array>
#include <QString>

namespace modInfo {
namespace {

std::string TrimmedAndCleaned(const std::string& output) {
  // Trims before removing shell start-up lines, the reverse of the order used in
  // modInfoNetwork.cpp.
  return modStrings::FixShellInitErrors(Text::Trim(output));
}

std::string UnicodeName(const Carbon::HFSUniStr255& name) {
  // The length is clamped to the array's capacity, so a length field larger than the buffer cannot
  // make the read run past it.
  const std::size_t length = std::min<std::size_t>(name.length, std::size(name.unicode));
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(name.unicode),
                            static_cast<qsizetype>(length))
      .toStdString();
}

}  // namespace

std::string GetOSVersion() {
  std::string result = "Unknown";
  try {
    long long major = 0, minor = 0, revision = 0;
    // An empty version still gives "MacOS" after the trim, not "Unknown".
    result = Text::Trim("MacOS " + GetOSXVersion_sw_vers(major, minor, revision));
  } catch (...) {
  }
  return result;
}

std::string GetOSXVersion_sw_vers(long long& major, long long& minor, long long& revision) {
  // Zeroed first, so a failed run reports 0.0.0 along with an empty version text.
  major = minor = revision = 0;
  try {
    const std::string cleaned = TrimmedAndCleaned(Shell::Run("/usr/bin/sw_vers -productVersion"));
    FactParsing::VersionNumbers(cleaned, major, minor, revision);
    return Text::Trim(cleaned);
  } catch (...) {
    return {};
  }
}

std::string GetMachineName() {
  try {
    return GetMachineNameOSX();
  } catch (...) {
    return {};
  }
}

std::string GetMachineNameOSX() {
  std::string name;
  try {
    name =
        FactParsing::OnlyLine(TrimmedAndCleaned(Shell::Run("/usr/sbin/scutil --get ComputerName")));
  } catch (...) {
    name.clear();
  }
  return Text::ConvertToASCII(name);
}

std::string GetDNSname() {
  try {
    // Not trimmed: callers get the line end the tool prints.
    return modStrings::FixShellInitErrors(Shell::Run("hostname -s"));
  } catch (...) {
    return {};
  }
}

bool GetMakeModelType(std::string& make, std::string& model, std::string& type) {
  try {
    // On failure, model and type keep "Apple any" and make keeps "Apple".
    make = model = type = "Apple any";
    make = "Apple";
    std::string identifier;
    if (!FactParsing::ModelIdentifier(TrimmedAndCleaned(Shell::Run("/usr/sbin/sysctl hw.model")),
                                      identifier)) {
      return false;
    }
    model = identifier;
    // The type is decided by words in the identifier: "MacBookPro16,1" gives "Laptop".
    type = FactParsing::MachineType(model);
    return true;
  } catch (...) {
    return false;
  }
}

std::string GetAdminUserNames() {
  try {
    return FactParsing::GroupMembers(
        modStrings::FixShellInitErrors(Shell::Run("dscl . -read /groups/admin")));
  } catch (...) {
    return {};
  }
}

bool HasAdminPrivilege(const std::string& userName, long long userID) {
  try {
    std::string command = "id";
    // The name may come from anywhere: it reaches the shell as one word.
    if (!userName.empty())
      command = "id " + ShellPath::Escape(userName);
    else if (userID != 0)
      command = "id " + std::to_string(userID);
    return FactParsing::ListsAdminGroup(modStrings::FixShellInitErrors(Shell::Run(command)));
  } catch (...) {
    return false;
  }
}

long long GetRunningMacApps(std::vector<std::string>& apps) {
  // Added before anything can fail, so even a 0 return leaves the vector one entry longer.
  apps.emplace_back();
  static constexpr std::array<const char*, 5> kNeeded = {"GetNextProcess", "GetCurrentProcess",
                                                         "GetProcessBundleLocation",
                                                         "FSGetCatalogInfo", "CopyProcessName"};
  for (const char* function : kNeeded) {
    // If any of the five Carbon calls is missing, the function stops before touching the process
    // list.
    if (!Carbon::IsFunctionAvailable(function, "Carbon")) return 0;
  }

  // Starting from {0, 0} makes GetNextProcess return the first process in the system's list.
  Carbon::ProcessSerialNumber process{0, 0};
  if (Carbon::GetNextProcess(&process) != Carbon::noErr) return 0;

  // A process whose bundle or name cannot be read (one that just quit, or
  // one without a bundle) is counted and skipped; the walk goes on.
  long long visited = 0;
  do {
    ++visited;
    Carbon::FSRef location{};
    Carbon::HFSUniStr255 name{};
    if (Carbon::GetProcessBundleLocation(&process, &location) == Carbon::noErr &&
        Carbon::FSGetCatalogInfo(&location, &name) == Carbon::noErr) {
      apps.push_back(UnicodeName(name));
    }
  } while (Carbon::GetNextProcess(&process) == Carbon::noErr);
  // Processes that were skipped are counted too, so the result can be larger than the number of
  // names appended.
  return visited;
}

}  // namespace modInfo
