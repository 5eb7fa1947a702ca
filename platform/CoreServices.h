// Core Services for the group tools: the File and Folder Manager (folder
// lookup, catalogue walk from a folder up to its volume), Gestalt's system
// version, the Process Manager's process list, Launch Services' application
// launch, and the list of mounted file systems (getmntinfo).
//
// On the simulated Mac:
//   - the startup volume is "/" of the simulated Mac and its name is the fact
//     .machine/startup-volume ("Macintosh HD" when missing); as on the Mac,
//     /Volumes/<name> leads back to "/" (make-mac links it);
//   - the system version comes from /System/Library/CoreServices/SystemVersion.plist;
//   - the Process Manager lists .machine/running-apps (one bundle name a
//     line; the process at line i, counted from 0, has the ID 100 + i),
//     followed by the applications this program launched and that still run;
//   - the mounted file systems are the lines of .machine/mounts ("/" alone
//     when it is missing).
// Without a simulated Mac the host's root and mount table answer and the
// Process Manager lists only what this program launched.
#pragma once

#include "CoreFoundation.h"

#include <sys/types.h>

namespace CoreServices {

typedef SInt16 OSErr;
typedef SInt32 OSStatus;
typedef UInt32 OSType;
typedef SInt16 FSVolumeRefNum;

constexpr OSErr noErr = 0;
constexpr OSErr nsvErr = -35;
constexpr OSErr fnfErr = -43;
constexpr OSErr paramErr = -50;
constexpr OSErr dirNFErr = -120;
constexpr OSErr procNotFound = -600;
constexpr OSStatus gestaltUnknownErr = -5550;
constexpr OSStatus gestaltUndefSelectorErr = -5551;
constexpr OSStatus kLSApplicationNotFoundErr = -10814;
constexpr OSStatus kLSLaunchInProgressErr = -10818;

constexpr OSType FourCharCode(const char (&code)[5]) {
  return (static_cast<OSType>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<OSType>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<OSType>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<OSType>(static_cast<unsigned char>(code[3]));
}

// Domains and folder types of FSFindFolder
constexpr FSVolumeRefNum kOnSystemDisk = -32768;
constexpr FSVolumeRefNum kOnAppropriateDisk = -32767;
constexpr FSVolumeRefNum kSystemDomain = -32766;
constexpr FSVolumeRefNum kLocalDomain = -32765;
constexpr FSVolumeRefNum kNetworkDomain = -32764;
constexpr FSVolumeRefNum kUserDomain = -32763;
constexpr OSType kPreferencesFolderType = FourCharCode("pref");
constexpr OSType kApplicationSupportFolderType = FourCharCode("asup");
constexpr OSType kApplicationsFolderType = FourCharCode("apps");
constexpr OSType kDomainLibraryFolderType = FourCharCode("dlib");
constexpr OSType kLogsFolderType = FourCharCode("logs");
constexpr OSType kDesktopFolderType = FourCharCode("desk");
constexpr OSType kUsersFolderType = FourCharCode("usrs");
constexpr OSType kSystemFolderType = FourCharCode("macs");
constexpr Boolean kCreateFolder = true;
constexpr Boolean kDontCreateFolder = false;

// A reference to an existing file or folder.
struct FSRef {
  UInt8 hidden[80];
};

// The classic file specification: volume, parent folder ID and the name as
// a length-prefixed Mac OS Roman string of at most 63 characters.
struct FSSpec {
  FSVolumeRefNum vRefNum;
  SInt32 parID;
  Str63 name;
};

struct HFSUniStr255 {
  UInt16 length;
  UInt16 unicode[255];
};

typedef UInt32 FSCatalogInfoBitmap;
constexpr FSCatalogInfoBitmap kFSCatInfoNone = 0;
constexpr FSCatalogInfoBitmap kFSCatInfoNodeFlags = 0x2;
constexpr FSCatalogInfoBitmap kFSCatInfoParentDirID = 0x8;
constexpr FSCatalogInfoBitmap kFSCatInfoNodeID = 0x10;
constexpr UInt16 kFSNodeIsDirectoryMask = 0x10;
constexpr SInt32 fsRtParID = 1;  // the parent ID of a volume's root folder
constexpr SInt32 fsRtDirID = 2;  // the ID of a volume's root folder

struct FSCatalogInfo {
  UInt16 nodeFlags;
  FSVolumeRefNum volume;
  UInt32 parentDirID;
  UInt32 nodeID;
};

OSErr FSFindFolder(FSVolumeRefNum vRefNum, OSType folderType, Boolean createFolder, FSRef* foundRef);
// The node's catalogue facts; for a volume's root folder the name is the
// volume's, the parent ID is fsRtParID and the parent reference is invalid
// (a query on it fails).
OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       HFSUniStr255* outName, FSSpec* fsSpec, FSRef* parentRef);
// A reference to an existing path (UTF-8); fnfErr when it does not exist.
OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory);
OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize);

// Gestalt: the system version's parts from the system version file.
constexpr OSType gestaltSystemVersion = FourCharCode("sysv");
constexpr OSType gestaltSystemVersionMajor = FourCharCode("sys1");
constexpr OSType gestaltSystemVersionMinor = FourCharCode("sys2");
constexpr OSType gestaltSystemVersionBugFix = FourCharCode("sys3");
OSErr Gestalt(OSType selector, SInt32* response);

// Process Manager
struct ProcessSerialNumber {
  UInt32 highLongOfPSN;
  UInt32 lowLongOfPSN;
};
constexpr UInt32 kNoProcess = 0;
constexpr UInt32 kCurrentProcess = 2;

OSErr GetCurrentProcess(ProcessSerialNumber* psn);
// The next process after *psn (kNoProcess starts the walk); procNotFound
// after the last.
OSErr GetNextProcess(ProcessSerialNumber* psn);
// procNotFound for a process that has ended.
OSStatus GetProcessPID(const ProcessSerialNumber* psn, pid_t* pid);
OSStatus CopyProcessName(const ProcessSerialNumber* psn, CFStringRef* name);
OSStatus GetProcessBundleLocation(const ProcessSerialNumber* psn, FSRef* location);

// Launch Services: starts an application bundle (its CFBundleExecutable) or
// an executable file, without arguments.
typedef UInt32 LSLaunchFlags;
constexpr LSLaunchFlags kLSLaunchDefaults = 0x00000001;
struct LSApplicationParameters {
  CFIndex version;
  LSLaunchFlags flags;
  const FSRef* application;
  void* asyncLaunchRefCon;
  CFDictionaryRef environment;
  CFArrayRef argv;
  void* initialEvent;
};
OSStatus LSOpenApplication(const LSApplicationParameters* appParams, ProcessSerialNumber* outPSN);
// Blocks, without polling, until a process that LSOpenApplication started
// has ended; procNotFound for any other process.
OSStatus WaitForProcessToEnd(const ProcessSerialNumber* psn);

// The mounted file systems, as getmntinfo gives them: *list points to
// entries that stay valid until the next call; the result is their count.
struct MountInfo {
  char f_mntonname[1024];
};
int getmntinfo(MountInfo** list, int flags);

}  // namespace CoreServices
