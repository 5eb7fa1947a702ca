#include "modInfo.h"

#include "DepartmentWeb.h"
#include "FolderItem.h"
#include "Text.h"
#include "modFiles.h"
#include "modWebComm.h"

namespace modInfo {
namespace {

constexpr const char* kVersionLabel = "Bigfix_Version=";

// The agent's bundle: /Library/BESAgent/BESAgent.app, or the older place
// under StartupItems, tried only when /Library/BESAgent is missing.
std::optional<FolderItem> FindAgentBundle() {
  const FolderItem library = FolderItem::LibraryFolder();
  auto current = library.Child("BESAgent");
  if (current && current->Exists()) {
    auto bundle = current->Child("BESAgent.app");
    return bundle && bundle->Exists() ? bundle : std::nullopt;
  }
  std::optional<FolderItem> item = library.Child("StartupItems");
  for (const char* step : {"BESAgent", "BESAgent.app"}) {
    if (!item || !item->Exists()) return std::nullopt;
    item = item->Child(step);
  }
  return item && item->Exists() ? item : std::nullopt;
}

}  // namespace

bool IsBigFixInstalled(std::string& latestVersion, std::string& installedVersion, bool) {
  latestVersion.clear();
  installedVersion.clear();
  // A failed fetch or an unreadable bundle leaves its version empty; the
  // answer still says whether the bundle is there.
  try {
    const std::string page =
        Text::Trim(modWebComm::GetWebPageUnfiltered(DepartmentWeb::AgentVersionFileURL, false));
    if (Text::BeginsWith(page, kVersionLabel)) {
      latestVersion = Text::Trim(Text::Mid(page, std::string(kVersionLabel).size() + 1));
    }
  } catch (...) {
    latestVersion.clear();
  }
  std::optional<FolderItem> bundle;
  try {
    bundle = FindAgentBundle();
  } catch (...) {
    return false;
  }
  if (!bundle) return false;
  try {
    installedVersion = modFiles::getFileVersion(bundle->NativePath());
  } catch (...) {
    installedVersion.clear();
  }
  return true;
}

}  // namespace modInfo
