/*
 * File and folder helpers for the QZGroups tool: they turn a standard folder into a path string by
 * walking the catalogue upward, run commands and programs, read and write small text files, test
 * for files and folders, create and delete folder trees, and give a tree to the logged-in user.
 * Path inputs are bounded by the tool's path buffer, and an output that would not fit is left
 * empty rather than cut. The owner and mode changes walk a tree with callbacks that take no
 * context, so the owner goes through two file-scope variables that GiveTo sets just before its
 * walk.
 */
#include "cFiles.h"

#include "CoreFoundation.h"
#include "MacPosix.h"
#include "Shell.h"
#include "cDebugPrint.h"
#include "cStrings.h"
#include "cSystem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace CoreServices;
using cDebugPrint::DebugPrintMsg;
using cSystem::UserData;
using cSystem::getUserData;

namespace cFiles {
namespace {

enum class Walk {
  WithVolume,   // a volume's root ends the walk with "Volumes/<name>/" in front
  BelowVolume,  // a volume's root ends the walk, its name left out
  PastRoot      // the volume's name becomes the first part, then the walk ends
};

// The UTF-8 text of a catalogue name (a Mac OS Roman Pascal string).
bool NodeName(const FSSpec& spec, std::string& name) {
  // A name that does not fit the 1024-byte buffer in UTF-8 fails the conversion, and name is then
  // left unchanged.
  CFStringRef s = CFStringCreateWithPascalString(kCFAllocatorDefault, spec.name, kCFStringEncodingMacRoman);
  if (s == nullptr) return false;
  char buffer[kFolderBufferSize];
  const bool converted = CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8);
  CFRelease(s);
  if (converted) name = buffer;
  return converted;
}

// The folders from `start` up to its volume, joined with "/"; false when
// the first catalogue query fails or the path would not fit 1024 bytes.
bool PathUpward(const FSRef& start, Walk mode, std::string& path) {
  FSSpec spec{};
  FSRef parent{};
  // The first query names the start folder itself and gives its parent; each later query names the
  // folder the walk has reached.
  if (FSGetCatalogInfo(&start, kFSCatInfoParentDirID, nullptr, nullptr, &spec, &parent) != noErr) return false;
  if (!NodeName(spec, path)) return false;
  // Example: Preferences inside Library on a volume named Disk gives
  // "Volumes/Disk/Library/Preferences" with WithVolume, "Library/Preferences" with BelowVolume and
  // "Disk/Library/Preferences" with PastRoot.
  while (true) {
    FSRef next{};
    // A failed query ends the walk but keeps the path gathered so far; with PastRoot this is how
    // the walk ends, because the volume root has no parent to query.
    if (FSGetCatalogInfo(&parent, kFSCatInfoParentDirID, nullptr, nullptr, &spec, &next) != noErr) break;
    std::string name;
    if (!NodeName(spec, name)) return false;
    // A node whose parent is fsRtParID is the volume's root.
    if (spec.parID == fsRtParID) {
      if (mode == Walk::WithVolume) {
        path = "Volumes/" + name + "/" + path;
        break;
      }
      if (mode == Walk::BelowVolume) break;
    }
    path = name + "/" + path;
    parent = next;
    // Checked at each step so a deep tree stops as soon as the path reaches 1024 bytes.
    if (path.size() >= kFolderBufferSize) return false;
  }
  return path.size() < kFolderBufferSize;
}

void Store(const std::string& text, char* output, std::size_t outputSize) {
  if (output == nullptr || outputSize == 0) return;
  if (text.size() >= outputSize) {
    output[0] = '\0';  // a cut path would name another file
    return;
  }
  std::memcpy(output, text.c_str(), text.size() + 1);
}

// The output is emptied first, so any failure below leaves an empty string, which callers can test
// by its first byte.
void FolderPath(char* output, FSVolumeRefNum domain, OSType folderType, Walk mode, std::size_t outputSize) {
  if (output == nullptr || outputSize == 0) return;
  output[0] = '\0';
  FSRef folder{};
  // kDontCreateFolder makes a missing folder a failure instead of creating it.
  if (FSFindFolder(domain, folderType, kDontCreateFolder, &folder) != noErr) return;
  std::string path;
  if (PathUpward(folder, mode, path)) Store(path, output, outputSize);
}

// A path as the caller gave it, or false when it does not fit the tool's
// path buffer.
bool Bounded(const char* path, std::string& out) {
  if (path == nullptr || strnlen(path, kPathBufferSize) >= kPathBufferSize) return false;
  out = path;
  return true;
}

// The plain path behind a shell form: "\ " turned back into " " and
// surrounding double quotes removed.
bool PlainPath(const char* path, char (&clean)[kPathBufferSize]) {
  std::string p;
  if (!Bounded(path, p)) return false;
  if (cStrings::Instr(p.c_str(), "\\ ") != 0) cStrings::ReplaceAll(p.c_str(), clean, "\\ ", " ", sizeof clean);
  else std::memcpy(clean, p.c_str(), p.size() + 1);
  cStrings::StripQuotes(clean);
  return true;
}

// The owner given by the walks below (one walk at a time: the tool is
// single-threaded).
uid_t walkOwner = 0;
gid_t walkGroup = 0;

// lchown changes a link itself, never its target; returning 0 keeps the walk going past items that
// fail.
int ChangeOwner(const char* realPath, const struct stat*, int, struct FTW*) {
  if (::lchown(realPath, walkOwner, walkGroup) != 0) {
    DebugPrintMsg("[chown] %s: %s\n", realPath, std::strerror(errno));
  }
  return 0;
}

int ChangeMode(const char* realPath, const struct stat*, int type, struct FTW*) {
  if (type == FTW_SL || type == FTW_SLN) return 0;  // the mode of a link is its target's
  if (::chmod(realPath, 0744) != 0) DebugPrintMsg("[chmod] %s: %s\n", realPath, std::strerror(errno));
  return 0;
}

// Used with FTW_DEPTH, so a folder's contents are removed before the folder, which lets removing
// the folder succeed.
int RemoveItem(const char* realPath, const struct stat*, int, struct FTW*) {
  if (std::remove(realPath) != 0) DebugPrintMsg("[remove] %s: %s\n", realPath, std::strerror(errno));
  return 0;
}

void GiveTo(const char* path, const UserData& user) {
  walkOwner = static_cast<uid_t>(user.iUID);
  walkGroup = static_cast<gid_t>(user.iGID);
  // FTW_PHYS keeps the walk from following links; 16 caps the descriptors it holds open.
  MacPosix::nftw(path, ChangeOwner, 16, FTW_PHYS);
}

}  // namespace

void GetShellPathAbsolute(char* output, FSVolumeRefNum domain, OSType folderType, std::size_t outputSize) {
  FolderPath(output, domain, folderType, Walk::WithVolume, outputSize);
}

void GetShellPath(char* output, FSVolumeRefNum domain, OSType folderType, std::size_t outputSize) {
  FolderPath(output, domain, folderType, Walk::BelowVolume, outputSize);
}

void GetShellPathNodeOnly(char* output, FSVolumeRefNum domain, OSType folderType, std::size_t outputSize) {
  if (output == nullptr || outputSize == 0) return;
  output[0] = '\0';
  FSRef folder{};
  FSRef parent{};
  FSSpec spec{};
  std::string name;
  if (FSFindFolder(domain, folderType, kDontCreateFolder, &folder) != noErr) return;
  if (FSGetCatalogInfo(&folder, kFSCatInfoParentDirID, nullptr, nullptr, &spec, &parent) != noErr) return;
  // Only the folder's own name is stored, with no parents and no slashes.
  if (NodeName(spec, name)) Store(name, output, outputSize);
}

void RunShellCommand(const char* command, char* output, bool includeErrors, std::size_t outputSize) {
  if (output == nullptr || outputSize == 0) return;
  output[0] = '\0';
  if (command == nullptr) return;
  char commandLine[kPathBufferSize];
  // With includeErrors, "2>&1" is appended so the shell merges error output into what is read.
  const int length = includeErrors ? std::snprintf(commandLine, sizeof commandLine, "%s %s", command, "2>&1")
                                   : std::snprintf(commandLine, sizeof commandLine, "%s", command);
  // A command line that does not fit the buffer is not run at all, and the output stays empty.
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof commandLine) return;
  FILE* pipe = MacPosix::popen(commandLine, "r");
  if (pipe == nullptr) return;
  char piece[kPathBufferSize];
  std::size_t used = 0;
  // What does not fit is read all the same, so the command runs to its end.
  while (std::fgets(piece, sizeof piece, pipe) != nullptr) {
    const std::size_t pieceLength = std::strlen(piece);
    // Once the output is full, room is 0 and later pieces are dropped. Example: with outputSize 8
    // and the lines "hello\n" and "world\n", the first line takes 6 bytes, the second takes 1, and
    // the output is "hello\nw".
    const std::size_t room = outputSize - 1 - used;
    const std::size_t take = pieceLength < room ? pieceLength : room;
    std::memcpy(output + used, piece, take);
    used += take;
    output[used] = '\0';
  }
  MacPosix::pclose(pipe);
}

void RunShellCommandNoWait(const char* command) { MacPosix::SpawnDetached(command); }

// errorOutput must hold 1024 bytes. secondText only appears in the error text and is never passed
// to the program.
bool RunProgram(const char* path, bool wait, const char* secondText, char* errorOutput) {
  constexpr std::size_t kErrorSize = 1024;
  if (errorOutput != nullptr) errorOutput[0] = '\0';
  const char* second = secondText != nullptr ? secondText : "";
  FSRef application{};
  // A null path is reported as paramErr through the same error path as a failed lookup.
  OSStatus status = path != nullptr ? FSPathMakeRef(reinterpret_cast<const UInt8*>(path), &application, nullptr) : paramErr;
  if (status != noErr) {
    if (errorOutput != nullptr) {
      std::snprintf(errorOutput, kErrorSize, "Error [%i] Running [%s] [%s] (FSPathMakeRef)", static_cast<int>(status),
                    path != nullptr ? path : "", second);
    }
    return false;
  }
  LSApplicationParameters parameters = {0, kLSLaunchDefaults, &application, nullptr, nullptr, nullptr, nullptr};
  ProcessSerialNumber process{};
  status = LSOpenApplication(&parameters, &process);
  if (status != noErr) {
    if (errorOutput != nullptr) {
      std::snprintf(errorOutput, kErrorSize, "Error [%i] Running [%s] [%s] (LSOpenApplication)", static_cast<int>(status),
                    path, second);
    }
    return false;
  }
  // Waits only when asked; otherwise true means the launch succeeded, not that the program
  // finished.
  if (wait) WaitForProcessToEnd(&process);
  return true;
}

// Mode "w" replaces any earlier contents, and a line feed always follows the text; the 441-byte
// preference template is written as a 442-byte file.
void WriteFlagFile(const char* path, const char* text) {
  FILE* file = MacPosix::fopen(path, "w");
  if (file == nullptr) return;
  std::fputs(text != nullptr ? text : "", file);
  std::fputc('\n', file);
  std::fclose(file);
}

// Like WriteFlagFile but in append mode, so each call adds one line at the end.
void LogMessage(const char* path, const char* text) {
  FILE* file = MacPosix::fopen(path, "a");
  if (file == nullptr) return;
  std::fputs(text != nullptr ? text : "", file);
  std::fputc('\n', file);
  std::fclose(file);
}

// output must hold 4097 bytes: at most 4096 are read, and a terminator follows them.
void ReadFile(const char* path, char* output) {
  constexpr long kMaxRead = 4096;
  if (output == nullptr) return;
  output[0] = '\0';
  FILE* file = MacPosix::fopen(path, "rb");
  if (file == nullptr) return;
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  std::rewind(file);
  if (size < 0) {  // not a file whose size can be told: nothing read
    std::fclose(file);
    return;
  }
  if (size > kMaxRead) size = kMaxRead;
  char* buffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(size) + 1));
  if (buffer == nullptr) {
    std::fputs("Memory error", stderr);
    // Running out of memory ends the whole tool with exit code 2.
    std::exit(2);
  }
  // A short read leaves the output empty rather than partly filled.
  if (std::fread(buffer, 1, static_cast<std::size_t>(size), file) == static_cast<std::size_t>(size)) {
    std::memcpy(output, buffer, static_cast<std::size_t>(size));
    output[size] = '\0';
  }
  std::fclose(file);
  std::free(buffer);
}

bool FileExists(const char* path) {
  char clean[kPathBufferSize];
  // stat follows links, so a link counts as existing only when its target exists.
  if (!PlainPath(path, clean) || clean[0] == '\0') return false;
  struct stat st {};
  return MacPosix::stat(clean, &st) == 0;
}

bool FolderExists(const char* path) {
  std::string p;
  if (!Bounded(path, p)) return false;
  char clean[kPathBufferSize];
  cStrings::ReplaceAll(p.c_str(), clean, "\\ ", " ", sizeof clean);
  FSRef ref{};
  Boolean isDirectory = false;
  return FSPathMakeRef(reinterpret_cast<const UInt8*>(clean), &ref, &isDirectory) == noErr && isDirectory;
}

bool ShellPathFileExist(const char* path) {
  FILE* file = MacPosix::fopen(path, "r");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

void MakeAllDirectories(const char* path) {
  if (path == nullptr) return;
  char full[kFolderBufferSize];
  // A missing leading slash is added. Example: "a/b" becomes "/a/b"; mkdir then runs on "/a" at
  // the slash and on "/a/b" at the terminator. The loop starts at index 1, so the root itself is
  // never passed to mkdir.
  const int length = std::snprintf(full, sizeof full, path[0] == '/' ? "%s" : "/%s", path);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof full) return;
  for (int i = 1; i <= length; ++i) {
    if (full[i] != '/' && full[i] != '\0') continue;
    const char kept = full[i];
    full[i] = '\0';
    MacPosix::mkdir(full, 0755);  // levels that exist pass silently
    full[i] = kept;
  }
}

void DeleteFile(const char* path) {
  // When removal fails, opening with "w" empties the file if it can be opened.
  if (MacPosix::remove(path) == 0) return;
  if (FILE* file = MacPosix::fopen(path, "w")) std::fclose(file);
}

void DeleteFolder(const char* path) {
  std::string p;
  if (!Bounded(path, p)) return;
  char clean[kPathBufferSize];
  std::memcpy(clean, p.c_str(), p.size() + 1);
  cStrings::Trim(clean);
  cStrings::StripQuotes(clean);
  const std::string target = clean;
  // Never the whole disk, and nothing reached by climbing out of a folder.
  if (target.empty() || target.find_first_not_of('/') == std::string::npos || target == "." || target == ".." ||
      ("/" + target + "/").find("/../") != std::string::npos) {
    DebugPrintMsg("[DeleteFolder] refused: %s\n", clean);
    return;
  }
  MacPosix::nftw(clean, RemoveItem, 16, FTW_DEPTH | FTW_PHYS);
}

// Ownership is changed first, then mode 744 on every item that is not a link; the traces show the
// equivalent shell commands, but no shell is run.
void BrutForceAcls(const char* path) {
  if (path == nullptr) return;
  const UserData user = getUserData();
  GiveTo(path, user);
  DebugPrintMsg("[BrutForceAcls] sCommandline = chown -R %d:%d \"%s\"\n", user.iUID, user.iGID, path);
  MacPosix::nftw(path, ChangeMode, 16, FTW_PHYS);
  DebugPrintMsg("[BrutForceAcls] sCommandline = chmod -R 744 \"%s\"\n", path);
}

int FixPkgOwner(const char* path) {
  if (path == nullptr) return 0;
  const UserData user = getUserData();
  DebugPrintMsg("[FixPkgOwner]stUser.iUID = %d, stUser.iGID = %d\n", user.iUID, user.iGID);
  struct stat owner {};
  const bool known = MacPosix::stat(path, &owner) == 0;
  DebugPrintMsg("[FixPkgOwner]stACLs.st_uid = %d, stACLs.st_gid = %d\n", known ? static_cast<int>(owner.st_uid) : -1,
                known ? static_cast<int>(owner.st_gid) : -1);
  // Only the user ID is compared. When stat fails, the owner is unknown and the ownership change
  // runs anyway. The result is 0 on every path.
  if (known && static_cast<int>(owner.st_uid) == user.iUID) return 0;
  GiveTo(path, user);
  DebugPrintMsg("[FixPkgOwner]Command Line: chown -R %d:%d \"%s\"\n", user.iUID, user.iGID, path);
  DebugPrintMsg("[FixPkgOwner]sPath = %s\n", path);
  DebugPrintMsg("[FixPkgOwner]iFix = %d\n", 0);
  DebugPrintMsg(
      "[FixPkgOwner]Pkg ownership was successfully fixed and IS now owned by the currently logged in user\n");
  return 0;
}

bool PathIsToBundle(const char* path) {
  return cStrings::ExtensionIs(path, ".pkg") || cStrings::ExtensionIs(path, ".mpkg") ||
         cStrings::ExtensionIs(path, ".app");
}

// Keeps the part of the path from its third slash on and tries it under each mount point except /,
// /net, /afs and /home; the first candidate that opens for reading replaces path. With no third
// slash, or no match, path is unchanged.
void FindPathToBundle(char* path) {
  std::string p;
  if (!Bounded(path, p)) return;
  const int second = cStrings::Instr2(2, path, "/");
  const int third = cStrings::Instr2(second + 1, path, "/");
  if (third == 0) return;
  char tail[kPathBufferSize];
  cStrings::Right(path, tail, static_cast<int>(p.size()) - third + 1, sizeof tail);
  MountInfo* mounts = nullptr;
  const int count = getmntinfo(&mounts, 0);
  for (int i = 0; i < count; ++i) {
    const std::string mountPoint = mounts[i].f_mntonname;
    if (mountPoint == "/" || mountPoint == "/net" || mountPoint == "/afs" || mountPoint == "/home") continue;
    char candidate[kPathBufferSize];
    const int length = std::snprintf(candidate, sizeof candidate, "%s/%s", mountPoint.c_str(), tail);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof candidate) continue;
    if (ShellPathFileExist(candidate)) {
      std::memcpy(path, candidate, static_cast<std::size_t>(length) + 1);
      return;
    }
  }
}

void GetMyFullPath(char* output, bool findBundle, std::size_t outputSize) {
  if (output == nullptr || outputSize == 0) return;
  output[0] = '\0';
  std::string path;
  ProcessSerialNumber self{};
  FSRef location{};
  if (GetCurrentProcess(&self) == noErr && GetProcessBundleLocation(&self, &location) == noErr) {
    // PastRoot puts the volume's name first; a failed walk clears the path, so the output stays
    // empty.
    if (!PathUpward(location, findBundle ? Walk::PastRoot : Walk::WithVolume, path)) path.clear();
  }
  if (!path.empty()) path = "/" + path;
  // A path over the output size or 1024 bytes leaves the output empty rather than cut.
  if (path.size() >= outputSize || path.size() >= kFolderBufferSize) return;
  char full[kPathBufferSize];
  std::memcpy(full, path.c_str(), path.size() + 1);
  if (findBundle) FindPathToBundle(full);
  Store(full, output, outputSize);
}

bool PathIsOnDiskImage(const char* path) {
  if (path == nullptr) return false;
  // The path goes to diskutil as an argument of its own, never through a
  // shell.
  const ToolResult result = RunTool("/usr/sbin/diskutil", {"info", path});
  char output[kPathBufferSize];
  // The tool's output is cut to 1024 bytes, so the search only sees its start.
  std::snprintf(output, sizeof output, "%s", result.output.c_str());
  const int p = cStrings::Instr(output, "Protocol:");
  // True when "Protocol:" appears and "Disk Image" is found from that position on.
  return p != 0 && cStrings::Instr2(p, output, "Disk Image") != 0;
}

}  // namespace cFiles
