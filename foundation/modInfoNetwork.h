// How the network-address code finds the companion PrimeMACAddr. Kept apart
// from modInfo.h so the lookup can be tried on folders of a test's own.
#pragma once

#include "FolderItem.h"

#include <optional>
#include <string>
#include <vector>

namespace modInfo {

// The folder that holds the application: the executable's own folder, or,
// for an executable inside "X.app/Contents/MacOS/", the folder holding X.app.
std::optional<FolderItem> ApplicationFolder(const FolderItem& executable);

// Whether a file may be run as the companion. Its output lands in every
// run's log, and it runs with the program's rights, so only a regular file
// that no one else could have planted or changed qualifies: not a symbolic
// link, not writable by group or others, owned by root or the running user.
bool IsTrustedCompanion(const FolderItem& file);

// The first trusted "PrimeMACAddr" in the given folders, in their order.
std::optional<FolderItem> FindCompanion(const std::vector<std::optional<FolderItem>>& folders);

// Runs the companion and returns its answer, or "" when it reports an error.
std::string ReadCompanionAnswer(const FolderItem& companion);

}  // namespace modInfo
