// File, folder and process helpers of QZGroups.
//
// Paths are POSIX paths of the Mac. A path may carry spaces escaped as "\ "
// (the shell form EscapePosixPath makes) or stand in double quotes; the
// existence tests accept both forms. No routine here hands a path or a name
// to a shell: file work is done with system calls.
#pragma once

#include "CoreServices.h"

#include <cstddef>

namespace cFiles {

constexpr std::size_t kPathBufferSize = 4096;
constexpr std::size_t kFolderBufferSize = 1024;

// "Volumes/<startup volume>/<folders below its root>" (no leading "/");
// empty when the folder cannot be located.
void GetShellPathAbsolute(char* output, CoreServices::FSVolumeRefNum domain, CoreServices::OSType folderType,
                          std::size_t outputSize = kFolderBufferSize);
// The folder's path below its volume's root, without the volume.
void GetShellPath(char* output, CoreServices::FSVolumeRefNum domain, CoreServices::OSType folderType,
                  std::size_t outputSize = kFolderBufferSize);
// The folder's own name.
void GetShellPathNodeOnly(char* output, CoreServices::FSVolumeRefNum domain, CoreServices::OSType folderType,
                          std::size_t outputSize = kFolderBufferSize);

// Runs a command line through the shell and collects its standard output
// (and error output when asked) into `output`, keeping what fits and reading
// the rest to its end. A command line that does not fit the tool's
// 4096-byte command buffer is not run.
void RunShellCommand(const char* command, char* output, bool includeErrors, std::size_t outputSize);
// Starts a command line and leaves it running on its own.
void RunShellCommandNoWait(const char* command);
// Launches an application; with `wait`, returns when it has ended. On
// failure `errorOutput` (1024 bytes) tells why.
bool RunProgram(const char* path, bool wait, const char* secondText, char* errorOutput);

void WriteFlagFile(const char* path, const char* text);
// The first 4096 bytes of a file, up to a NUL byte, into a 4097-byte output;
// empty when the file cannot be read.
void ReadFile(const char* path, char* output);
void LogMessage(const char* path, const char* text);
bool FileExists(const char* path);
bool FolderExists(const char* path);
bool ShellPathFileExist(const char* path);
// Creates every level of the path (mode 755).
void MakeAllDirectories(const char* path);
// Removes the file, or empties it when it cannot be removed.
void DeleteFile(const char* path);
// Removes the folder (or file) and everything below it, links not followed.
void DeleteFolder(const char* path);
// Gives the path and all below it to the login user, mode 744.
void BrutForceAcls(const char* path);
// Gives the path and all below it to the login user unless that user owns
// it already. Always 0.
int FixPkgOwner(const char* path);

bool PathIsToBundle(const char* path);
// Replaces the path (4096 bytes) by the same path below the third "/" on
// another mounted file system where it exists.
void FindPathToBundle(char* path);
void GetMyFullPath(char* output, bool findBundle, std::size_t outputSize = kFolderBufferSize);
bool PathIsOnDiskImage(const char* path);

}  // namespace cFiles
