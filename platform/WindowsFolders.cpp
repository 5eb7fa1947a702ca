#include "WindowsFolders.h"

namespace WindowsFolders {

FolderItem SystemFolder() { return *FolderItem::FromPath("/Windows/System32"); }
FolderItem SharedApplicationDataFolder() { return *FolderItem::FromPath("/ProgramData"); }
FolderItem TemporaryFolder() { return *FolderItem::FromPath("/Windows/Temp"); }

}  // namespace WindowsFolders
