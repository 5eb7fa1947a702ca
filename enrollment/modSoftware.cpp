#include "modSoftware.h"

#include "FolderItem.h"

#include <initializer_list>
#include <optional>

namespace modSoftware {
namespace {

// The item reached from `start` through `names`; none when a step cannot be
// formed. The folders on the way are not tested for existence: a missing
// one simply leaves the last item missing.
std::optional<FolderItem> Descend(std::optional<FolderItem> start, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (!start) return std::nullopt;
    start = start->Child(name);
  }
  return start;
}

std::optional<FolderItem> SharedApplicationSupport() {
  return FolderItem::LibraryFolder().Child("Application Support");
}

}  // namespace

bool ComputerEnrolled() {
  try {
    const auto file = Descend(SharedApplicationSupport(), {"Velmoria", "enrollment.txt"});
    return file && file->Exists();
  } catch (...) {
    return false;
  }
}

bool HOLMInstalled() {
  try {
    // The launch daemon is looked at only when the program item is there.
    const auto program = Descend(SharedApplicationSupport(), {"Velmoria", "HOLM", "HOLM"});
    if (!program || !program->Exists()) return false;
    const auto daemon = Descend(FolderItem::LibraryFolder(), {"LaunchDaemons", "edu.velmoria.holm.plist"});
    return daemon && daemon->Exists();
  } catch (...) {
    return false;
  }
}

}  // namespace modSoftware
