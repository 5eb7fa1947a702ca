/*
 * Implements the Mac Core Services calls on a Unix host by mapping Mac paths through MacRoot to
 * real files. Folder lookup, path conversion and catalogue queries all meet in an FSRef. An FSRef
 * holds only a marker and a 1-based index into a process-wide table of canonical Mac paths, so a
 * reference has meaning only inside this process. Process serial numbers fall into three ranges:
 * kCurrentProcess, 100 onward for the machine's listed apps, and 10000 onward for children started
 * by LSOpenApplication. One mutex guards both tables, and every public call that touches them
 * takes it first.
 */
#include "CoreServices.h"

#include "CFInternal.h"
#include "MacRoot.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mntent.h>
#include <mutex>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace CoreServices {
namespace {

// Written into the first four bytes of every FSRef; RefPath rejects any reference without it, so a
// foreign FSRef fails instead of indexing the path table.
constexpr UInt32 kRefMagic = 0x51524546;  // marks a reference this unit made
// Listed apps take serial numbers 100 up to 9999 and launched children start at 10000; Describe
// and GetNextProcess tell the kinds apart by these bounds alone.
constexpr UInt32 kFirstListedApp = 100;
constexpr UInt32 kFirstLaunchedApp = 10000;

// Guards RefPaths and LaunchedApps; the helpers below take no lock of their own, so their callers
// must already hold it.
std::mutex lock;

// Indices into this vector are stored inside FSRefs, so entries are only ever appended, never
// removed or reordered.
std::vector<std::string>& RefPaths() {
  static auto* paths = new std::vector<std::string>();  // lives for the whole run
  return *paths;
}

// One child started by LSOpenApplication; once ended is true, waitpid is never called on its pid
// again.
struct Launched {
  pid_t pid;
  std::string path;
  bool ended;
};
// A child's position here plus kFirstLaunchedApp is its serial number, so records stay in place
// after the child ends.
std::vector<Launched>& LaunchedApps() {
  static auto* apps = new std::vector<Launched>();
  return *apps;
}

// Strips only trailing newline, carriage return, space and tab; leading whitespace stays.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// Splits on newlines, trims each piece and drops blank ones; the loop runs while from <= size so a
// last line without a newline is kept, e.g. "a\n\nb" gives ["a", "b"].
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = Trimmed(text.substr(from, end - from));
    if (!line.empty()) lines.push_back(line);
    from = end + 1;
  }
  return lines;
}

std::string VolumeName() {
  const std::string name = Trimmed(MacRoot::ReadMachineFact("startup-volume"));
  return name.empty() ? "Macintosh HD" : name;
}

// Builds a Mac-style home from the effective user: root maps to /private/var/root, a known user to
// /Users/<login name>, and an unknown uid such as 501 to /Users/501.
std::string HomeFolder() {
  const uid_t uid = ::geteuid();
  if (uid == 0) return "/private/var/root";
  if (const passwd* pw = ::getpwuid(uid)) return std::string("/Users/") + pw->pw_name;
  return "/Users/" + std::to_string(uid);
}

// The Mac path of an existing item with every link and "." or ".."
// resolved, as the file system itself names it; "" when it does not exist.
std::string Canonical(const std::string& macPath) {
  // Only absolute Mac paths are accepted; a relative one yields "", which every caller treats as
  // not found.
  if (macPath.empty() || macPath[0] != '/') return {};
  // realpath follows links in the real tree, so the resolved path may land outside the simulated
  // root, which the check below handles.
  char* resolved = ::realpath(MacRoot::ToReal(macPath).c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string real = resolved;
  std::free(resolved);
  const std::string root = MacRoot::Root();
  // A path counts as inside only when it equals the root or starts with the root plus a slash, so
  // a sibling named like root + "x" is not taken as inside.
  if (!root.empty() && real != root && real.compare(0, root.size() + 1, root + "/") != 0) {
    // Outside the simulated Mac only the host's own folders are reachable;
    // a system folder path must not escape to the host.
    if (MacRoot::ToReal(macPath) != macPath) return {};
  }
  return MacRoot::ToLogical(real);
}

// Clears the whole reference, then stores the marker in bytes 0-3 and the 1-based table index in
// bytes 4-7. The search is linear, so a path already at index 2 gets id 3 again instead of a new
// entry.
void MakeRef(const std::string& macPath, FSRef* ref) {
  std::memset(ref->hidden, 0, sizeof ref->hidden);
  auto& paths = RefPaths();
  std::size_t index = 0;
  while (index < paths.size() && paths[index] != macPath) ++index;
  if (index == paths.size()) paths.push_back(macPath);
  const auto id = static_cast<UInt32>(index + 1);
  std::memcpy(ref->hidden, &kRefMagic, sizeof kRefMagic);
  std::memcpy(ref->hidden + 4, &id, sizeof id);
}

// Reverses MakeRef and accepts only the marker with an id in 1..table size; anything else yields
// false, which callers report as paramErr.
bool RefPath(const FSRef* ref, std::string& macPath) {
  if (ref == nullptr) return false;
  UInt32 magic = 0, id = 0;
  std::memcpy(&magic, ref->hidden, sizeof magic);
  std::memcpy(&id, ref->hidden + 4, sizeof id);
  const auto& paths = RefPaths();
  if (magic != kRefMagic || id == 0 || id > paths.size()) return false;
  macPath = paths[id - 1];
  return true;
}

// The root always gets fsRtDirID, and any other item uses its inode cut to 32 bits. Inodes 0
// through 2 are moved up by 0x10000000 so they cannot clash with fsRtParID or fsRtDirID; inode 2,
// for example, becomes 0x10000002. A failed stat gives 0.
UInt32 DirectoryID(const std::string& macPath) {
  if (macPath == "/") return fsRtDirID;
  struct stat st {};
  if (::stat(MacRoot::ToReal(macPath).c_str(), &st) != 0) return 0;
  auto id = static_cast<UInt32>(st.st_ino);
  return id <= static_cast<UInt32>(fsRtDirID) ? id + 0x10000000u : id;
}

// Works on the text alone: "/a/b" gives "/a", while "/a", "/" and a path with no slash all give
// "/".
std::string Parent(const std::string& macPath) {
  const std::size_t slash = macPath.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : macPath.substr(0, slash);
}

// kOnSystemDisk and kOnAppropriateDisk count as the local domain. kNetworkDomain, any other domain
// and any unlisted folder type give "", which FSFindFolder reports as fnfErr.
std::string FolderFor(FSVolumeRefNum domain, OSType type) {
  const bool local = domain == kLocalDomain || domain == kOnSystemDisk || domain == kOnAppropriateDisk;
  if (local) {
    if (type == kPreferencesFolderType) return "/Library/Preferences";
    if (type == kApplicationSupportFolderType) return "/Library/Application Support";
    if (type == kApplicationsFolderType) return "/Applications";
    if (type == kDomainLibraryFolderType) return "/Library";
    if (type == kLogsFolderType) return "/Library/Logs";
    if (type == kUsersFolderType) return "/Users";
    if (type == kSystemFolderType) return "/System";
  } else if (domain == kSystemDomain) {
    if (type == kPreferencesFolderType) return "/System/Library/Preferences";
    if (type == kDomainLibraryFolderType) return "/System/Library";
    if (type == kApplicationSupportFolderType) return "/System/Library/Application Support";
  } else if (domain == kUserDomain) {
    const std::string home = HomeFolder();
    if (type == kPreferencesFolderType) return home + "/Library/Preferences";
    if (type == kApplicationSupportFolderType) return home + "/Library/Application Support";
    if (type == kDomainLibraryFolderType) return home + "/Library";
    if (type == kLogsFolderType) return home + "/Library/Logs";
    if (type == kDesktopFolderType) return home + "/Desktop";
  }
  return {};
}

// The name of a node as a Mac OS Roman Pascal string: characters without a
// place there become "?", and the name is cut to 63 characters.
void PascalName(const std::string& utf8, Str63 out) {
  std::string bytes;
  std::size_t i = 0;
  // Sizes each UTF-8 sequence from its lead byte and converts it on its own, so an unmappable
  // character costs exactly one '?'.
  while (i < utf8.size() && bytes.size() < 63) {
    std::size_t length = 1;
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0xF0) length = 4;
    else if (c >= 0xE0) length = 3;
    else if (c >= 0xC0) length = 2;
    const std::string one = utf8.substr(i, length);
    char encoded[8] = {};
    CFStringRef s = CFStringCreateWithCString(nullptr, one.c_str(), kCFStringEncodingUTF8);
    if (s != nullptr && CFStringGetCString(s, encoded, sizeof encoded, kCFStringEncodingMacRoman)) bytes += encoded;
    else bytes += '?';
    if (s != nullptr) CFRelease(s);
    i += length;
  }
  // Length byte first, then the characters, with no terminator.
  out[0] = static_cast<unsigned char>(bytes.size());
  std::memcpy(out + 1, bytes.data(), bytes.size());
}

// Decodes UTF-8 by hand and re-encodes it as UTF-16. A code point at or above 0x10000 becomes a
// surrogate pair; U+1F600, for example, gives 0xD83D then 0xDE00.
void UnicodeName(const std::string& utf8, HFSUniStr255* out) {
  // Names longer than 255 UTF-16 units are cut.
  std::u16string units;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = c;
    const std::size_t extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    // 0x3F >> extra keeps the payload bits of the lead byte: 5 bits for a two-byte sequence, 4 for
    // three bytes, 3 for four.
    if (extra > 0) cp = c & (0x3F >> extra);
    // A sequence cut off by the end of the string is decoded from the bytes that are present.
    for (std::size_t k = 1; k <= extra && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += extra + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units += static_cast<char16_t>(0xD800 + (cp >> 10));
      units += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      units += static_cast<char16_t>(cp);
    }
  }
  // The length is capped at 255 units to fit the fixed array.
  out->length = static_cast<UInt16>(std::min<std::size_t>(units.size(), 255));
  for (UInt16 k = 0; k < out->length; ++k) out->unicode[k] = units[k];
}

// What Describe reports for one serial number, whatever its range.
struct ListedApp {
  std::string name;        // without ".app"
  std::string bundlePath;  // Mac path
  pid_t pid;
};

// Outside the simulated Mac the list is empty, so serial numbers 100 and up never resolve to a
// listed app there.
std::vector<std::string> RunningAppsFact() {
  if (!MacRoot::IsSimulated()) return {};
  return Lines(MacRoot::ReadMachineFact("running-apps"));
}

// Polls without blocking. ECHILD also counts as ended, since the child can no longer be waited on
// from here. Once ended is set, waitpid is not called again.
bool ReapIfEnded(Launched& app) {
  if (app.ended) return true;
  int status = 0;
  const pid_t done = ::waitpid(app.pid, &status, WNOHANG);
  if (done == app.pid || (done < 0 && errno == ECHILD)) app.ended = true;
  return app.ended;
}

// The text of a root entry of property-list data; "" when the data holds no
// dictionary or the entry is missing.
std::string RootEntryText(const std::string& bytes, CFStringRef key) {
  // Parses immutably and releases the root before returning; the entry's text comes back as a
  // std::string, so it outlives the release.
  CFPropertyListRef root = CFInternal::ParsePropertyList(bytes, kCFPropertyListImmutable, nullptr);
  if (root == nullptr) return {};
  std::string text;
  if (CFGetTypeID(root) == CFDictionaryGetTypeID()) {
    text = CFInternal::Text(CFDictionaryGetValue(static_cast<CFDictionaryRef>(root), key));
  }
  CFRelease(root);
  return text;
}

// A plain file qualifies only if it is executable. A folder is taken as a bundle whose program is
// Contents/MacOS/<CFBundleExecutable>, or the folder name without ".app" when that key is missing;
// /Applications/Foo.app, for example, gives Contents/MacOS/Foo. Anything else, or a program that
// is missing or not executable, gives "".
std::string ExecutableOf(const std::string& macPath) {
  struct stat st {};
  const std::string real = MacRoot::ToReal(macPath);
  if (::stat(real.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode)) return ::access(real.c_str(), X_OK) == 0 ? real : std::string();
  if (!S_ISDIR(st.st_mode)) return {};
  std::string bytes;
  std::string executable;
  if (CFInternal::ReadWholeFile(real + "/Contents/Info.plist", bytes)) {
    executable = RootEntryText(bytes, CFSTR("CFBundleExecutable"));
  }
  if (executable.empty()) {
    std::string name = std::filesystem::path(macPath).filename().string();
    // The size check leaves a name that is exactly ".app" unchanged.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) name.resize(name.size() - 4);
    executable = name;
  }
  const std::string path = real + "/Contents/MacOS/" + executable;
  return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

}  // namespace

// Maps domain and type to a fixed Mac path, resolves it and stores a reference to the canonical
// form. With createFolder set, the folder and any missing ancestors are made first. A failed
// creation is not reported directly: the second Canonical returns "" and the call gives fnfErr.
OSErr FSFindFolder(FSVolumeRefNum vRefNum, OSType folderType, Boolean createFolder, FSRef* foundRef) {
  if (foundRef == nullptr) return paramErr;
  std::lock_guard<std::mutex> guard(lock);
  const std::string folder = FolderFor(vRefNum, folderType);
  if (folder.empty()) return fnfErr;
  std::string canonical = Canonical(folder);
  if (canonical.empty() && createFolder) {
    std::error_code error;
    std::filesystem::create_directories(MacRoot::ToReal(folder), error);
    canonical = Canonical(folder);
  }
  if (canonical.empty()) return fnfErr;
  MakeRef(canonical, foundRef);
  return noErr;
}

// The bitmap is ignored, and every output that is not null is filled. Names come from the
// reference's Mac path, except for the root, which takes the volume name.
OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap, FSCatalogInfo* catalogInfo, HFSUniStr255* outName,
                       FSSpec* fsSpec, FSRef* parentRef) {
  std::lock_guard<std::mutex> guard(lock);
  std::string path;
  if (!RefPath(ref, path)) return paramErr;
  struct stat st {};
  if (::stat(MacRoot::ToReal(path).c_str(), &st) != 0) return fnfErr;

  const bool isRoot = path == "/";
  const std::string name = isRoot ? VolumeName() : path.substr(path.rfind('/') + 1);
  const std::string parent = Parent(path);
  // Items directly under "/" get fsRtDirID here, because DirectoryID maps "/" to it.
  const SInt32 parentID = isRoot ? fsRtParID : static_cast<SInt32>(DirectoryID(parent));
  if (catalogInfo != nullptr) {
    catalogInfo->nodeFlags = S_ISDIR(st.st_mode) ? kFSNodeIsDirectoryMask : 0;
    // Every node reports volume -100, the same value the FSSpec gets below.
    catalogInfo->volume = -100;
    catalogInfo->parentDirID = static_cast<UInt32>(parentID);
    // Folders use DirectoryID so their IDs match the parentDirID their children report; files use
    // their raw inode.
    catalogInfo->nodeID = S_ISDIR(st.st_mode) ? DirectoryID(path) : static_cast<UInt32>(st.st_ino);
  }
  if (outName != nullptr) UnicodeName(name, outName);
  if (fsSpec != nullptr) {
    fsSpec->vRefNum = -100;
    fsSpec->parID = parentID;
    PascalName(name, fsSpec->name);
  }
  if (parentRef != nullptr) {
    // The root has no parent, so its reference is cleared and any later RefPath on it fails.
    if (isRoot) std::memset(parentRef->hidden, 0, sizeof parentRef->hidden);
    else MakeRef(parent, parentRef);
  }
  return noErr;
}

// The path is read as a Mac path and must already exist. The reference stores the canonical form,
// so two spellings of the same item share one table entry.
OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory) {
  if (path == nullptr || ref == nullptr) return paramErr;
  std::lock_guard<std::mutex> guard(lock);
  const std::string canonical = Canonical(reinterpret_cast<const char*>(path));
  if (canonical.empty()) return fnfErr;
  if (isDirectory != nullptr) {
    struct stat st {};
    *isDirectory = ::stat(MacRoot::ToReal(canonical).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  MakeRef(canonical, ref);
  return noErr;
}

OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize) {
  std::lock_guard<std::mutex> guard(lock);
  std::string macPath;
  if (path == nullptr || !RefPath(ref, macPath)) return paramErr;
  // maxPathSize counts the terminator, so a 5-character path needs at least 6 bytes.
  if (macPath.size() + 1 > maxPathSize) return -2110;  // buffer too small
  std::memcpy(path, macPath.c_str(), macPath.size() + 1);
  return noErr;
}

// Rereads the system version file under the Mac root on every call. It takes no lock because it
// touches no shared table.
OSErr Gestalt(OSType selector, SInt32* response) {
  if (response == nullptr) return paramErr;
  if (selector != gestaltSystemVersion && selector != gestaltSystemVersionMajor &&
      selector != gestaltSystemVersionMinor && selector != gestaltSystemVersionBugFix) {
    return static_cast<OSErr>(gestaltUndefSelectorErr);
  }
  std::string bytes;
  if (!CFInternal::ReadWholeFile(MacRoot::ToReal("/System/Library/CoreServices/SystemVersion.plist"), bytes)) {
    return static_cast<OSErr>(gestaltUnknownErr);
  }
  const std::string version = RootEntryText(bytes, CFSTR("ProductVersion"));
  if (version.empty()) return static_cast<OSErr>(gestaltUnknownErr);
  long parts[3] = {0, 0, 0};
  const char* at = version.c_str();
  // Parses up to three dot-separated numbers and stops at the first part not followed by a dot,
  // leaving later parts 0; "10.6" gives 10, 6, 0.
  for (long& part : parts) {
    char* end = nullptr;
    part = std::strtol(at, &end, 10);
    if (end == at || *end != '.') break;
    at = end + 1;
  }
  // The combined selector packs 0x1000 plus the minor and bug-fix numbers, each capped at 9, so
  // 10.6.8 gives 0x1068; the major number is not used there.
  if (selector == gestaltSystemVersionMajor) *response = static_cast<SInt32>(parts[0]);
  else if (selector == gestaltSystemVersionMinor) *response = static_cast<SInt32>(parts[1]);
  else if (selector == gestaltSystemVersionBugFix) *response = static_cast<SInt32>(parts[2]);
  else *response = static_cast<SInt32>(0x1000 + std::min(parts[1], 9L) * 16 + std::min(parts[2], 9L));
  return noErr;
}

// Succeeds with no lookup; Describe later resolves kCurrentProcess to this program itself.
OSErr GetCurrentProcess(ProcessSerialNumber* psn) {
  if (psn == nullptr) return paramErr;
  psn->highLongOfPSN = 0;
  psn->lowLongOfPSN = kCurrentProcess;
  return noErr;
}

// Walks the listed apps first (100 + line index), then the launched children still running (10000
// + table index). kCurrentProcess, any other value from 1 to 99 and any nonzero high word give
// procNotFound. The listed apps are reread on every step.
OSErr GetNextProcess(ProcessSerialNumber* psn) {
  if (psn == nullptr) return paramErr;
  std::lock_guard<std::mutex> guard(lock);
  const auto listed = static_cast<UInt32>(RunningAppsFact().size());
  auto& launched = LaunchedApps();
  UInt32 low = psn->lowLongOfPSN;
  // Listed apps first, then the launched ones that still run.
  UInt32 next;
  if (psn->highLongOfPSN != 0) return procNotFound;
  if (low == kNoProcess) next = kFirstListedApp;
  else if (low >= kFirstListedApp && low < kFirstLaunchedApp) next = low + 1;
  else if (low >= kFirstLaunchedApp) next = low + 1;
  else return procNotFound;
  // After the last listed app the walk jumps to the children: with two listed apps, the step after
  // 101 lands on 10000.
  if (next >= kFirstListedApp && next < kFirstLaunchedApp && next - kFirstListedApp >= listed) next = kFirstLaunchedApp;
  // Ended children are reaped and skipped, so their numbers drop out of the walk but are never
  // reused.
  while (next >= kFirstLaunchedApp && next - kFirstLaunchedApp < launched.size() &&
         ReapIfEnded(launched[next - kFirstLaunchedApp])) {
    ++next;
  }
  if (next >= kFirstLaunchedApp && next - kFirstLaunchedApp >= launched.size()) return procNotFound;
  psn->lowLongOfPSN = next;
  return noErr;
}

namespace {

// Resolves a serial number to a name, bundle path and pid while the caller holds the lock. A
// listed app's bundle is taken to be /Applications/<line>, and its pid field is its serial number
// rather than a real process ID.
bool Describe(const ProcessSerialNumber* psn, ListedApp& app) {
  if (psn == nullptr || psn->highLongOfPSN != 0) return false;
  const UInt32 low = psn->lowLongOfPSN;
  if (low == kCurrentProcess) {
    std::error_code error;
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe", error).string();
    // For the current process, the name is the short invocation name and the bundle path is this
    // executable's logical path.
    app = {program_invocation_short_name, MacRoot::ToLogical(exe), ::getpid()};
    return true;
  }
  if (low >= kFirstListedApp && low < kFirstLaunchedApp) {
    const auto names = RunningAppsFact();
    const UInt32 index = low - kFirstListedApp;
    if (index >= names.size()) return false;
    std::string name = names[index];
    const std::string bundle = "/Applications/" + name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) name.resize(name.size() - 4);
    app = {name, bundle, static_cast<pid_t>(kFirstListedApp + index)};
    return true;
  }
  if (low >= kFirstLaunchedApp) {
    auto& launched = LaunchedApps();
    const UInt32 index = low - kFirstLaunchedApp;
    // An ended child no longer resolves, so every process query on it returns procNotFound.
    if (index >= launched.size() || ReapIfEnded(launched[index])) return false;
    std::string name = std::filesystem::path(launched[index].path).filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) name.resize(name.size() - 4);
    app = {name, launched[index].path, launched[index].pid};
    return true;
  }
  return false;
}

}  // namespace

OSStatus GetProcessPID(const ProcessSerialNumber* psn, pid_t* pid) {
  std::lock_guard<std::mutex> guard(lock);
  ListedApp app;
  if (pid == nullptr || !Describe(psn, app)) return procNotFound;
  *pid = app.pid;
  return noErr;
}

// The caller owns the created string and must release it.
OSStatus CopyProcessName(const ProcessSerialNumber* psn, CFStringRef* name) {
  std::lock_guard<std::mutex> guard(lock);
  ListedApp app;
  if (name == nullptr || !Describe(psn, app)) return procNotFound;
  *name = CFStringCreateWithCString(nullptr, app.name.c_str(), kCFStringEncodingUTF8);
  return *name != nullptr ? noErr : procNotFound;
}

// The bundle path is stored as Describe gives it, without resolving it through Canonical.
OSStatus GetProcessBundleLocation(const ProcessSerialNumber* psn, FSRef* location) {
  std::lock_guard<std::mutex> guard(lock);
  ListedApp app;
  if (location == nullptr || !Describe(psn, app)) return procNotFound;
  MakeRef(app.bundlePath, location);
  return noErr;
}

// Spawns the resolved program with only its own path as argv[0] and this process's environment.
// The flags, environment, argv and initial event fields of the parameters are not read.
OSStatus LSOpenApplication(const LSApplicationParameters* appParams, ProcessSerialNumber* outPSN) {
  std::lock_guard<std::mutex> guard(lock);
  std::string path;
  if (appParams == nullptr || !RefPath(appParams->application, path)) return paramErr;
  const std::string executable = ExecutableOf(path);
  if (executable.empty()) return kLSApplicationNotFoundErr;
  // posix_spawn takes a non-const argv, so the path is copied into a writable buffer.
  std::vector<char> argv0(executable.begin(), executable.end());
  argv0.push_back('\0');
  char* argv[] = {argv0.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv, environ) != 0) return kLSApplicationNotFoundErr;
  auto& launched = LaunchedApps();
  // The record keeps the Mac path that was passed in, so Describe names the child after the bundle
  // rather than the inner executable.
  launched.push_back({pid, path, false});
  if (outPSN != nullptr) {
    outPSN->highLongOfPSN = 0;
    // The serial number is 10000 plus the table index, so the third launch gets 10002.
    outPSN->lowLongOfPSN = kFirstLaunchedApp + static_cast<UInt32>(launched.size() - 1);
  }
  return noErr;
}

// Checks the record under the lock, blocks in waitpid without the lock so other calls can run
// meanwhile, then retakes it to mark the child ended.
OSStatus WaitForProcessToEnd(const ProcessSerialNumber* psn) {
  pid_t pid = -1;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto& launched = LaunchedApps();
    if (psn == nullptr || psn->highLongOfPSN != 0 || psn->lowLongOfPSN < kFirstLaunchedApp ||
        psn->lowLongOfPSN - kFirstLaunchedApp >= launched.size()) {
      return procNotFound;
    }
    const Launched& app = launched[psn->lowLongOfPSN - kFirstLaunchedApp];
    if (app.ended) return noErr;
    pid = app.pid;
  }
  int status = 0;
  // Retries only when a signal interrupts; any other waitpid error also ends the wait, and the
  // child is still marked ended.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> guard(lock);
  LaunchedApps()[psn->lowLongOfPSN - kFirstLaunchedApp].ended = true;
  return noErr;
}

// The static table is rebuilt on each call, so pointers from an earlier call become stale. The
// flags argument is ignored.
int getmntinfo(MountInfo** list, int) {
  static std::vector<MountInfo> mounts;
  std::lock_guard<std::mutex> guard(lock);
  std::vector<std::string> points;
  if (MacRoot::IsSimulated()) {
    // A missing mounts fact defaults to the single line "/".
    points = Lines(MacRoot::ReadMachineFact("mounts", "/\n"));
  } else if (FILE* table = ::setmntent("/proc/self/mounts", "r")) {
    while (const mntent* entry = ::getmntent(table)) points.emplace_back(entry->mnt_dir);
    ::endmntent(table);
  }
  mounts.assign(points.size(), MountInfo{});
  for (std::size_t i = 0; i < points.size(); ++i) {
    // snprintf cuts a mount point longer than 1023 bytes and always terminates it.
    std::snprintf(mounts[i].f_mntonname, sizeof mounts[i].f_mntonname, "%s", points[i].c_str());
  }
  if (list != nullptr) *list = mounts.data();
  return static_cast<int>(mounts.size());
}

}  // namespace CoreServices
