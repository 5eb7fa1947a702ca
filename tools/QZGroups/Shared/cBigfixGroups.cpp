#include "cBigfixGroups.h"

#include "CFPreferences.h"
#include "CoreFoundation.h"
#include "CoreServices.h"
#include "MacPosix.h"
#include "cDebugPrint.h"
#include "cFiles.h"
#include "cSystem.h"

#include <cmath>
#include <sys/stat.h>
#include <cstdio>
#include <cstring>

using cDebugPrint::DebugPrintMsg;

namespace cBigfixGroups {

const char kPreferenceFileTemplate[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>Settings</key>\n"
    "\t<dict>\n"
    "\t\t<key>Client</key>\n"
    "\t\t<dict>\n"
    "\t\t\t<key>QZ Group</key>\n"
    "\t\t\t<dict>\n"
    "\t\t\t\t<key>Value</key>\n"
    "\t\t\t\t<string></string>\n"
    "\t\t\t</dict>\n"
    "\t\t\t<key>QZ Subgroup</key>\n"
    "\t\t\t<dict>\n"
    "\t\t\t\t<key>Value</key>\n"
    "\t\t\t\t<string></string>\n"
    "\t\t\t</dict>\n"
    "\t\t</dict>\n"
    "\t</dict>\n"
    "</dict>\n"
    "</plist>";
static_assert(sizeof kPreferenceFileTemplate - 1 == 441);

namespace {


const CFStringRef kSettings = CFSTR("Settings");
const CFStringRef kClient = CFSTR("Client");
const CFStringRef kGroup = CFSTR("QZ Group");
const CFStringRef kSubgroup = CFSTR("QZ Subgroup");
const CFStringRef kValue = CFSTR("Value");
const CFStringRef kDate = CFSTR("Date");
const CFStringRef kOptions = CFSTR("Options");

constexpr std::size_t kIdentifierSize = 1024;

// The agent's preference domain as an absolute path, and its file. False
// when the local preferences folder cannot be located: the path would
// otherwise point at the disk's root folder.
bool AgentDomain(char (&identifier)[kIdentifierSize], char (&path)[cFiles::kPathBufferSize]) {
  char folder[cFiles::kFolderBufferSize];
  cFiles::GetShellPathAbsolute(folder, CoreServices::kLocalDomain, CoreServices::kPreferencesFolderType, sizeof folder);
  if (folder[0] == '\0') return false;
  const int length = std::snprintf(identifier, sizeof identifier, "/%s/com.bigfix.BESAgent", folder);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof identifier) return false;
  std::snprintf(path, sizeof path, "%s.plist", identifier);
  return true;
}

// A symbolic link where the agent's preference file belongs: nothing is
// ever written, created or changed through it.
bool IsLink(const char* path) {
  struct stat st {};
  return MacPosix::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// CFRelease crashes on NULL; this releases an object only when there is one.
void ReleaseIfAny(CFTypeRef object) {
  if (object != nullptr) CFRelease(object);
}

bool IsDictionary(CFTypeRef value) { return value != nullptr && CFGetTypeID(value) == CFDictionaryGetTypeID(); }

CFDictionaryRef DictionaryAt(CFTypeRef dict, CFStringRef key) {
  CFTypeRef value = IsDictionary(dict) ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(dict), key) : nullptr;
  return IsDictionary(value) ? static_cast<CFDictionaryRef>(value) : nullptr;
}

// The "Value" of one setting as UTF-8 into a 4096-byte output.
void ReadSetting(CFTypeRef settings, CFStringRef setting, char* output) {
  CFDictionaryRef entry = DictionaryAt(DictionaryAt(settings, kClient), setting);
  CFTypeRef value = entry != nullptr ? CFDictionaryGetValue(entry, kValue) : nullptr;
  if (value != nullptr && CFGetTypeID(value) == CFStringGetTypeID()) {
    CFStringGetCString(static_cast<CFStringRef>(value), output, kValueBufferSize, kCFStringEncodingUTF8);
  }
}

// The time of the change, rounded down to a multiple of 30 seconds.
CFDateRef CreateUpdateDate() {
  const CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
  const double remainder = std::fmod(now, 30.0);
  return CFDateCreate(kCFAllocatorDefault, std::nearbyint(now - remainder));
}

// The stored "Settings" as a changeable copy with a changeable "Client" in
// it (both created when missing). Nothing when "Settings", "Client" or one
// of the two entries is there but is not a dictionary: the agent's own data
// is never replaced.
CFMutableDictionaryRef EditableSettings(CFPropertyListRef stored) {
  if (stored != nullptr && !IsDictionary(stored)) return nullptr;
  auto settings = static_cast<CFMutableDictionaryRef>(const_cast<void*>(
      stored != nullptr ? CFPropertyListCreateDeepCopy(kCFAllocatorDefault, stored, kCFPropertyListMutableContainersAndLeaves)
                        : CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                    &kCFTypeDictionaryValueCallBacks)));
  CFTypeRef client = CFDictionaryGetValue(settings, kClient);
  if (client == nullptr) {
    CFMutableDictionaryRef created =
        CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(settings, kClient, created);
    CFRelease(created);
    client = created;
  }
  const bool usable = IsDictionary(client) &&
                      (!CFDictionaryContainsKey(static_cast<CFDictionaryRef>(client), kGroup) ||
                       DictionaryAt(client, kGroup) != nullptr) &&
                      (!CFDictionaryContainsKey(static_cast<CFDictionaryRef>(client), kSubgroup) ||
                       DictionaryAt(client, kSubgroup) != nullptr);
  if (!usable) {
    CFRelease(settings);
    return nullptr;
  }
  return settings;
}

CFMutableDictionaryRef ClientOf(CFMutableDictionaryRef settings) {
  return static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFDictionaryGetValue(settings, kClient)));
}

void SetValue(CFMutableDictionaryRef settings, CFStringRef setting, CFStringRef value, const char* name,
              const char* text) {
  CFMutableDictionaryRef client = ClientOf(settings);
  auto entry = static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFDictionaryGetValue(client, setting)));
  if (entry == nullptr) {
    DebugPrintMsg("Client Dictionary NOT found add a new dictionary Value with value: %s\n", text);
    CFMutableDictionaryRef created =
        CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(created, kValue, value);
    CFDictionarySetValue(client, setting, created);
    CFRelease(created);
  } else if (CFDictionaryContainsKey(entry, kValue)) {
    DebugPrintMsg("%s Value found, replace with %s\n", name, text);
    CFDictionarySetValue(entry, kValue, value);
  } else {
    DebugPrintMsg("%s: NOT found add Value with value: %s\n", name, text);
    CFDictionarySetValue(entry, kValue, value);
  }
}

void SetDate(CFMutableDictionaryRef settings, CFStringRef setting, CFDateRef date, const char* name) {
  auto entry = static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFDictionaryGetValue(ClientOf(settings), setting)));
  if (entry == nullptr) return;
  if (CFDictionaryContainsKey(entry, kDate)) DebugPrintMsg("%s Date found, replace with the current date.\n", name);
  else DebugPrintMsg("%s Date NOT found add the current date.\n", name);
  CFDictionarySetValue(entry, kDate, date);
}

// Writes "Settings" and the "Options" read before (absent stays absent) and
// synchronizes the file.
bool WriteBack(CFStringRef application, CFDictionaryRef settings, CFPropertyListRef options, const char* step) {
  CFPreferencesSetAppValue(kSettings, settings, application);
  CFPreferencesSetAppValue(kOptions, options, application);
  DebugPrintMsg("Synchronize plist.\n");
  const bool synchronized = CFPreferencesAppSynchronize(application);
  DebugPrintMsg("Synchronize %s (%s).\n", synchronized ? "Success" : "Failed", step);
  return synchronized;
}

}  // namespace

void ResetFilePermissions(const char* path) {
  // Only a file itself: never the target of a link, nor a folder.
  struct stat st {};
  if (MacPosix::lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
    DebugPrintMsg("[ResetFilePermissions] not a plain file, mode left alone: %s\n", path);
    return;
  }
  if (MacPosix::chmod(path, 0744) != 0) DebugPrintMsg("[ResetFilePermissions] chmod 744 failed: %s\n", path);
}

void GetBigixGroups(char* group, char* subgroup) {
  if (group != nullptr) group[0] = '\0';
  if (subgroup != nullptr) subgroup[0] = '\0';
  char identifier[kIdentifierSize];
  char path[cFiles::kPathBufferSize];
  if (!AgentDomain(identifier, path)) return;
  CFStringRef application = CFStringCreateWithCString(kCFAllocatorDefault, identifier, kCFStringEncodingUTF8);
  CFPropertyListRef settings = application != nullptr ? CFPreferencesCopyAppValue(kSettings, application) : nullptr;
  if (settings != nullptr) {
    if (group != nullptr) ReadSetting(settings, kGroup, group);
    if (subgroup != nullptr) ReadSetting(settings, kSubgroup, subgroup);
  }
  ReleaseIfAny(settings);
  ReleaseIfAny(application);
}

namespace {

// Steps 4 to 10 of the update on the agent's preference file, with the agent
// stopped: the template when the file is missing, then both values and
// dates written back through the preferences. The result is the last
// synchronization's.
bool WriteGroups(const char* identifier, const char* path, const char* group, const char* subgroup, CFDateRef date) {
  // A link planted while the agent was being stopped is refused all the same.
  if (IsLink(path)) {
    DebugPrintMsg("ERROR: %s is a symbolic link; nothing changed.\n", path);
    return false;
  }
  if (!cFiles::FileExists(path)) cFiles::WriteFlagFile(path, kPreferenceFileTemplate);
  ResetFilePermissions(path);

  CFStringRef groupString = CFStringCreateWithCString(kCFAllocatorDefault, group, kCFStringEncodingUTF8);
  CFStringRef subgroupString = CFStringCreateWithCString(kCFAllocatorDefault, subgroup, kCFStringEncodingUTF8);
  CFStringRef application = CFStringCreateWithCString(kCFAllocatorDefault, identifier, kCFStringEncodingUTF8);
  CFPropertyListRef stored = nullptr;
  CFPropertyListRef options = nullptr;
  if (application != nullptr) {
    stored = CFPreferencesCopyAppValue(kSettings, application);
    options = CFPreferencesCopyAppValue(kOptions, application);
  }
  CFMutableDictionaryRef settings =
      groupString != nullptr && subgroupString != nullptr && application != nullptr ? EditableSettings(stored) : nullptr;

  bool result = false;
  if (settings != nullptr) {
    SetValue(settings, kGroup, groupString, "QZ Group", group);
    WriteBack(application, settings, options, "QZ Group");
    SetDate(settings, kGroup, date, "QZ Group");
    WriteBack(application, settings, options, "QZ Group Date");
    SetValue(settings, kSubgroup, subgroupString, "QZ Subgroup", subgroup);
    WriteBack(application, settings, options, "QZ Subgroup");
    SetDate(settings, kSubgroup, date, "QZ Subgroup");
    result = WriteBack(application, settings, options, "QZ Subgroup Date");
  } else {
    DebugPrintMsg("ERROR: The stored settings are not dictionaries; nothing changed.\n");
  }
  ResetFilePermissions(path);

  char readGroup[kValueBufferSize];
  char readSubgroup[kValueBufferSize];
  DebugPrintMsg("Check Group and SubGroup.\n");
  GetBigixGroups(readGroup, readSubgroup);
  DebugPrintMsg("Group: %s and SubGroup: %s.\n", readGroup, readSubgroup);

  ReleaseIfAny(settings);
  ReleaseIfAny(stored);
  ReleaseIfAny(options);
  ReleaseIfAny(application);
  ReleaseIfAny(groupString);
  ReleaseIfAny(subgroupString);
  return result;
}

}  // namespace

bool bUpdateBigfixGroups(const char* group, const char* subgroup) {
  char identifier[kIdentifierSize];
  char path[cFiles::kPathBufferSize];
  const bool located = AgentDomain(identifier, path);
  if (located && IsLink(path)) {
    DebugPrintMsg("ERROR: %s is a symbolic link; nothing changed.\n", path);
    return false;
  }

  CFDateRef date = CreateUpdateDate();
  DebugPrintMsg("Is Bigfix running?\n");
  if (cSystem::BESAgentIsRunning()) {
    DebugPrintMsg("Bigfix IS running.  Stop Bigfix.\n");
    if (!cSystem::BESAgentStop()) {
      DebugPrintMsg("ERROR: Unable to Stop Bigfix.\n");
      CFRelease(date);
      return false;
    }
  }
  DebugPrintMsg("QZ Group: %s QZ Subgroup: %s\n", group, subgroup);

  bool result = false;
  if (located) result = WriteGroups(identifier, path, group, subgroup, date);
  else DebugPrintMsg("ERROR: The preferences folder cannot be located.\n");

  // The agent is started whenever it is not running now, whether or not it
  // ran before.
  if (!cSystem::BESAgentIsRunning()) {
    DebugPrintMsg("Start Bigfix.\n");
    cSystem::BESAgentStart();
  }
  CFRelease(date);
  return result;
}

}  // namespace cBigfixGroups
