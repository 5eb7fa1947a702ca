// The well-known folders of Windows, for the Windows branch.
//
// They are named in the same path form as the Mac's folders; on a simulated
// machine (QUORRALIS_ROOT) they live inside the root like the Mac's system
// folders, so a test's Windows is a folder tree with stand-in tools. Each
// throws IOException (ENOENT) when its folder is not there.
#pragma once

#include "FolderItem.h"

namespace WindowsFolders {

// The system folder: icacls.exe, cacls.exe and cscript.exe.
FolderItem SystemFolder();
// The application data shared by all accounts.
FolderItem SharedApplicationDataFolder();
// The temporary folder.
FolderItem TemporaryFolder();

}  // namespace WindowsFolders
