#include "WindowsFolders.h"

#include <cerrno>

namespace WindowsFolders {

namespace {

// A well-known folder that is not there cannot be handed out: the caller
// would go on with an item that leads nowhere.
FolderItem Existing(const std::string& path) {
  const FolderItem folder = *FolderItem::FromPath(path);
  if (!folder.IsFolder()) throw IOException(ENOENT);
  return folder;
}

}  // namespace

FolderItem SystemFolder() { return Existing("/Windows/System32"); }
FolderItem SharedApplicationDataFolder() { return Existing("/ProgramData"); }
FolderItem TemporaryFolder() { return Existing("/Windows/Temp"); }

}  // namespace WindowsFolders
