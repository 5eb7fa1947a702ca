// qz_groups: sets and reads the management agent's "QZ Group" and
// "QZ Subgroup" client settings.
//
//   qz_groups SetGroups "qz group" "qz subgroup"
//   qz_groups GetGroups
//
// Both print "1" (success) or "0" (failure) first and exit with 1 or 0
// correspondingly, for historical reasons.
#include "CFPreferences.h"
#include "CoreFoundation.h"
#include "MacPosix.h"
#include "prefstool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kVersion[] = "0.4.1";
constexpr char kDomain[] = "com.bigfix.BESAgent";
constexpr char kPreferenceFile[] = "/Library/Preferences/com.bigfix.BESAgent.plist";
constexpr char kAgentScript[] = "/Library/BESAgent/BESAgent.app/Contents/MacOS/BESAgentControlPanel.sh";
constexpr std::size_t kBufferSize = 256;

// The information property list a Mac executable carries in the
// __info_plist section of its __TEXT segment.
[[gnu::used, gnu::section(CF_EXECUTABLE_SECTION("__TEXT,__info_plist"))]] const char kInfoPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>CFBundleDevelopmentRegion</key>\n\t<string>English</string>\n"
    "\t<key>CFBundleIdentifier</key>\n\t<string>edu.velmoria.qz_groups</string>\n"
    "\t<key>CFBundleInfoDictionaryVersion</key>\n\t<string>6.0</string>\n"
    "\t<key>CFBundleName</key>\n\t<string>qz_groups</string>\n"
    "\t<key>CFBundleShortVersionString</key>\n\t<string>0.4.1</string>\n"
    "\t<key>CFBundleVersion</key>\n\t<string>0.4.1</string>\n"
    "</dict>\n"
    "</plist>\n";

using prefstool::ReleaseIfAny;

char sGroup[kBufferSize];
char sSubgroup[kBufferSize];

CFStringRef Domain() { return CFSTR("com.bigfix.BESAgent"); }

[[noreturn]] void ShowUsage(char** argv) {
  const char* name = argv[0] != nullptr ? argv[0] : "qz_groups";
  std::printf("\n");
  std::printf("Configure BigFix Client QZ Group Values Version %s\n\n", kVersion);
  std::printf("Usage: %s SetGroups \"qz group\" \"qz subgroup\"\n", name);
  std::printf("       %s GetGroups\n\n", name);
  std::printf("GetGroups can be run by any user. The SetGroups command\n");
  std::printf("must be run as sudoer. The output from GetGroups is\n");
  std::printf("written to standard out, each value separated by a new\n");
  std::printf("line, as 1) return value (\"0\" or \"1\"), 2) QZ Group string\n");
  std::printf("value, and 3) QZ Subgroup string value. Both commands print\n");
  std::printf("\"0\" for failure or \"1\" for success to standard out, and\n");
  std::printf("the program returns 0 or 1 correspondingly on exit. The\n");
  std::printf("return values are what they are for historical reasons.\n");
  std::printf("If no string value is found, the program prints \"\". The\n");
  std::printf("commands are case-insensitive.\n\n");
  std::exit(0);
}

CFStringRef GetPath() { return CFSTR("/Library/Preferences/com.bigfix.BESAgent.plist"); }

bool BigFixPropertyListFileExists() { return MacPosix::access(kPreferenceFile, F_OK) == 0; }

// A symbolic link where the agent's preference file belongs: nothing is
// ever written, created or changed through it.
bool PreferenceFileIsLink() {
  struct stat st {};
  return MacPosix::lstat(kPreferenceFile, &st) == 0 && S_ISLNK(st.st_mode);
}

// The date every setting written here carries: 2012-08-08 12:00:00 GMT.
CFAbsoluteTime CreateTime() {
  CFGregorianDate date = {2012, 8, 8, 12, 0, 0.0};
  return CFGregorianDateGetAbsoluteTime(date, nullptr);
}

CFMutableDictionaryRef NewDictionary() {
  return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

void SetNew(CFMutableDictionaryRef target, const void* key, CFTypeRef value) {
  CFDictionarySetValue(target, key, value);
  CFRelease(value);
}

// target["Settings"] = {"Client": {name: {field: value}}}: a pattern.
void CreateSettingsDictionary(CFMutableDictionaryRef target, CFStringRef name, CFStringRef field, CFTypeRef value) {
  CFMutableDictionaryRef entry = NewDictionary();
  CFDictionarySetValue(entry, field, value);
  CFMutableDictionaryRef client = NewDictionary();
  SetNew(client, name, entry);
  CFMutableDictionaryRef settings = NewDictionary();
  SetNew(settings, CFSTR("Client"), client);
  SetNew(target, CFSTR("Settings"), settings);
}

CFMutableDictionaryRef NewEntry(CFTypeRef value, CFDateRef date) {
  CFMutableDictionaryRef entry = NewDictionary();
  CFDictionarySetValue(entry, CFSTR("Value"), value);
  CFDictionarySetValue(entry, CFSTR("Date"), date);
  return entry;
}

// A new "Settings" content: "Client" with one entry per name, and empty
// "Administrators" and "CustomSites".
void CreateDictionaryValues(CFMutableDictionaryRef target, CFArrayRef names, CFArrayRef values) {
  if (target == nullptr || CFArrayGetCount(names) != CFArrayGetCount(values)) return;
  CFDateRef date = CFDateCreate(kCFAllocatorDefault, CreateTime());
  CFMutableDictionaryRef client = NewDictionary();
  for (CFIndex i = 0; i < CFArrayGetCount(names); ++i) {
    SetNew(client, CFArrayGetValueAtIndex(names, i), NewEntry(CFArrayGetValueAtIndex(values, i), date));
  }
  SetNew(target, CFSTR("Client"), client);
  SetNew(target, CFSTR("Administrators"), NewDictionary());
  SetNew(target, CFSTR("CustomSites"), NewDictionary());
  CFRelease(date);
}

bool IsDictionary(CFTypeRef value) { return value != nullptr && CFGetTypeID(value) == CFDictionaryGetTypeID(); }

// "Settings" content from the stored one: every stored entry kept, and in
// "Client" (created when missing) each named setting gets "Value" and
// "Date", its other fields kept. False, with nothing built, when "Client" or
// a named setting is stored as something other than a dictionary.
bool AddDictionaryValues(CFMutableDictionaryRef target, CFDictionaryRef stored, CFArrayRef names, CFArrayRef values) {
  if (target == nullptr || stored == nullptr || CFArrayGetCount(names) != CFArrayGetCount(values)) return false;
  CFTypeRef storedClient = CFDictionaryGetValue(stored, CFSTR("Client"));
  if (storedClient != nullptr && !IsDictionary(storedClient)) return false;
  for (CFIndex i = 0; i < CFArrayGetCount(names); ++i) {
    CFTypeRef entry = storedClient != nullptr
                          ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(storedClient), CFArrayGetValueAtIndex(names, i))
                          : nullptr;
    if (entry != nullptr && !IsDictionary(entry)) return false;
  }

  const CFIndex count = CFDictionaryGetCount(stored);
  const void** keys = new const void*[static_cast<std::size_t>(count) + 1];
  const void** entries = new const void*[static_cast<std::size_t>(count) + 1];
  CFDictionaryGetKeysAndValues(stored, keys, entries);
  for (CFIndex i = 0; i < count; ++i) CFDictionarySetValue(target, keys[i], entries[i]);
  delete[] keys;
  delete[] entries;

  CFMutableDictionaryRef client = storedClient != nullptr
                                       ? CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, static_cast<CFDictionaryRef>(storedClient))
                                       : NewDictionary();
  CFDateRef date = CFDateCreate(kCFAllocatorDefault, CreateTime());
  for (CFIndex i = 0; i < CFArrayGetCount(names); ++i) {
    CFTypeRef name = CFArrayGetValueAtIndex(names, i);
    CFTypeRef old = CFDictionaryGetValue(client, name);
    CFMutableDictionaryRef entry =
        old != nullptr ? CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, static_cast<CFDictionaryRef>(old)) : NewDictionary();
    CFDictionarySetValue(entry, CFSTR("Value"), CFArrayGetValueAtIndex(values, i));
    CFDictionarySetValue(entry, CFSTR("Date"), date);
    SetNew(client, name, entry);
  }
  SetNew(target, CFSTR("Client"), client);
  CFRelease(date);
  return true;
}

void StopStartBigFixAgent(bool start) {
  if (MacPosix::access(kAgentScript, F_OK) != 0) return;
  char command[kBufferSize];
  std::snprintf(command, sizeof command, "%s %s", kAgentScript, start ? "-start" : "-stop");
  FILE* pipe = MacPosix::popen(command, "r");
  if (pipe == nullptr) return;
  char output[kBufferSize];
  while (std::fgets(output, sizeof output, pipe) != nullptr) {
  }
  MacPosix::pclose(pipe);
}

bool CreateBigFixPropertyListFile(CFStringRef group, CFStringRef subgroup) {
  CFMutableDictionaryRef root = NewDictionary();
  CFDictionarySetValue(root, CFSTR("Brand"), CFSTR("BigFix"));
  const void* names[] = {CFSTR("QZ Group"), CFSTR("QZ Subgroup")};
  const void* values[] = {group, subgroup};
  CFArrayRef nameList = CFArrayCreate(kCFAllocatorDefault, names, 2, &kCFTypeArrayCallBacks);
  CFArrayRef valueList = CFArrayCreate(kCFAllocatorDefault, values, 2, &kCFTypeArrayCallBacks);
  CFMutableDictionaryRef settings = NewDictionary();
  CreateDictionaryValues(settings, nameList, valueList);
  SetNew(root, CFSTR("Settings"), settings);
  CFPreferencesSetMultiple(root, nullptr, Domain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  const bool synchronized = CFPreferencesSynchronize(Domain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  CFRelease(nameList);
  CFRelease(valueList);
  CFRelease(root);
  return synchronized;
}

// OS X 10.7 and later: the file is read, edited and written back whole,
// then every root entry is set through the preferences as well.
bool SetGroupsMountainLion(CFStringRef group, CFStringRef subgroup) {
  CFPropertyListRef stored = prefstool::CreatePropertyListFromFile(GetPath());
  if (!IsDictionary(stored)) {
    ReleaseIfAny(stored);
    return false;
  }
  CFMutableDictionaryRef root = CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, static_cast<CFDictionaryRef>(stored));
  CFRelease(stored);
  const void* names[] = {CFSTR("QZ Group"), CFSTR("QZ Subgroup")};
  const void* values[] = {group, subgroup};
  CFArrayRef nameList = CFArrayCreate(kCFAllocatorDefault, names, 2, &kCFTypeArrayCallBacks);
  CFArrayRef valueList = CFArrayCreate(kCFAllocatorDefault, values, 2, &kCFTypeArrayCallBacks);

  CFTypeRef storedSettings = CFDictionaryGetValue(root, CFSTR("Settings"));
  CFMutableDictionaryRef settings = NewDictionary();
  bool built = true;
  if (storedSettings == nullptr) CreateDictionaryValues(settings, nameList, valueList);
  else built = IsDictionary(storedSettings) &&
               AddDictionaryValues(settings, static_cast<CFDictionaryRef>(storedSettings), nameList, valueList);

  bool result = false;
  if (built) {
    CFDictionarySetValue(root, CFSTR("Settings"), settings);
    if (prefstool::WritePropertyListToFile(GetPath(), root)) {
      CFPreferencesSetMultiple(root, nullptr, Domain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
      result = CFPreferencesSynchronize(Domain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
    }
  }
  CFRelease(settings);
  CFRelease(nameList);
  CFRelease(valueList);
  CFRelease(root);
  return result;
}

// Whether the merge can write both settings into the stored "Settings":
// "Client" and the two entries are dictionaries where they are stored. A
// merge skips what is stored as something else, and would report a change
// it never made.
bool MergeFits(CFPropertyListRef settings) {
  if (!IsDictionary(settings)) return false;
  CFTypeRef client = CFDictionaryGetValue(static_cast<CFDictionaryRef>(settings), CFSTR("Client"));
  if (client == nullptr) return true;
  if (!IsDictionary(client)) return false;
  for (CFStringRef name : {CFSTR("QZ Group"), CFSTR("QZ Subgroup")}) {
    CFTypeRef entry = CFDictionaryGetValue(static_cast<CFDictionaryRef>(client), name);
    if (entry != nullptr && !IsDictionary(entry)) return false;
  }
  return true;
}

bool HoldsOtherThan(CFDictionaryRef entry, CFStringRef field, CFTypeID type) {
  CFTypeRef value = CFDictionaryGetValue(entry, field);
  return value != nullptr && CFGetTypeID(value) != type;
}

// The merge replaces a leaf only with one of the same type, so a "Value"
// that is no string or a "Date" that is no date would stay as it is while
// the merge reports success. Such fields are taken out of a copy first, and
// the merge then writes them anew, as the rewrite from 10.7 on does. NULL
// when every field fits (the settings already fit the merge's paths).
CFMutableDictionaryRef WithoutFieldsOfAnotherType(CFPropertyListRef settings) {
  CFTypeRef client = CFDictionaryGetValue(static_cast<CFDictionaryRef>(settings), CFSTR("Client"));
  if (client == nullptr) return nullptr;
  const CFStringRef names[] = {CFSTR("QZ Group"), CFSTR("QZ Subgroup")};
  auto misfits = [](CFTypeRef entry) {
    return entry != nullptr && (HoldsOtherThan(static_cast<CFDictionaryRef>(entry), CFSTR("Value"), CFStringGetTypeID()) ||
                                HoldsOtherThan(static_cast<CFDictionaryRef>(entry), CFSTR("Date"), CFDateGetTypeID()));
  };
  bool any = false;
  for (CFStringRef name : names) any = any || misfits(CFDictionaryGetValue(static_cast<CFDictionaryRef>(client), name));
  if (!any) return nullptr;

  auto* copy = static_cast<CFMutableDictionaryRef>(
      const_cast<void*>(CFPropertyListCreateDeepCopy(kCFAllocatorDefault, settings, kCFPropertyListMutableContainers)));
  auto* copiedClient =
      static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFDictionaryGetValue(copy, CFSTR("Client"))));
  for (CFStringRef name : names) {
    auto* entry = static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFDictionaryGetValue(copiedClient, name)));
    if (entry == nullptr) continue;
    if (HoldsOtherThan(entry, CFSTR("Value"), CFStringGetTypeID())) CFDictionaryRemoveValue(entry, CFSTR("Value"));
    if (HoldsOtherThan(entry, CFSTR("Date"), CFDateGetTypeID())) CFDictionaryRemoveValue(entry, CFSTR("Date"));
  }
  return copy;
}

// Before OS X 10.7: the four paths are merged into the stored "Settings"
// (an empty one when the domain has none yet). Refused, with nothing
// written, when the stored settings do not fit the paths. What is set here
// before the merge reaches the file only with the merge's own synchronize.
bool SetGroupsByMerge(CFStringRef group, CFStringRef subgroup) {
  CFPropertyListRef current =
      CFPreferencesCopyValue(CFSTR("Settings"), Domain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  if (current == nullptr) {
    CFMutableDictionaryRef empty = NewDictionary();
    CFPreferencesSetValue(CFSTR("Settings"), empty, Domain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
    CFRelease(empty);
  } else {
    const bool fits = MergeFits(current);
    CFMutableDictionaryRef cleared = fits ? WithoutFieldsOfAnotherType(current) : nullptr;
    CFRelease(current);
    if (!fits) return false;
    if (cleared != nullptr) {
      CFPreferencesSetValue(CFSTR("Settings"), cleared, Domain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
      CFRelease(cleared);
    }
  }

  CFDateRef date = CFDateCreate(kCFAllocatorDefault, CreateTime());
  CFMutableDictionaryRef patterns[4];
  for (auto& pattern : patterns) pattern = NewDictionary();
  CreateSettingsDictionary(patterns[0], CFSTR("QZ Group"), CFSTR("Value"), group);
  CreateSettingsDictionary(patterns[1], CFSTR("QZ Subgroup"), CFSTR("Value"), subgroup);
  CreateSettingsDictionary(patterns[2], CFSTR("QZ Group"), CFSTR("Date"), date);
  CreateSettingsDictionary(patterns[3], CFSTR("QZ Subgroup"), CFSTR("Date"), date);
  const void* slots[] = {patterns[0], patterns[1], patterns[2], patterns[3]};
  const bool result = prefstool::SetUserPreferenceValue(0, kDomain, "Settings", slots, 4, prefstool::kKindPattern, true);
  for (auto& pattern : patterns) CFRelease(pattern);
  CFRelease(date);
  return result;
}

// 10.7 or later, compared by the major and minor numbers.
bool IsLionOrLater(const char* version) {
  char* end = nullptr;
  const long major = std::strtol(version, &end, 10);
  if (end == version) return false;
  const long minor = *end == '.' ? std::strtol(end + 1, nullptr, 10) : 0;
  return major > 10 || (major == 10 && minor >= 7);
}

bool SetGroups(const char* groupText, const char* subgroupText) {
  // Values that cannot be stored, and a link in the preference file's
  // place, are refused before anything is touched.
  if (PreferenceFileIsLink()) return false;
  CFStringRef group = CFStringCreateWithCString(kCFAllocatorDefault, groupText, kCFStringEncodingASCII);
  CFStringRef subgroup = CFStringCreateWithCString(kCFAllocatorDefault, subgroupText, kCFStringEncodingASCII);
  bool result = false;
  if (group != nullptr && subgroup != nullptr) {
    if (!BigFixPropertyListFileExists()) {
      result = CreateBigFixPropertyListFile(group, subgroup);
    } else {
      StopStartBigFixAgent(false);
      char version[12];
      if (PreferenceFileIsLink()) {
        result = false;  // planted while the agent stopped
      } else if (prefstool::GetOSVersionString(version, sizeof version) && IsLionOrLater(version)) {
        result = SetGroupsMountainLion(group, subgroup);
      } else {
        result = SetGroupsByMerge(group, subgroup);
      }
      StopStartBigFixAgent(true);
    }
  }
  ReleaseIfAny(group);
  ReleaseIfAny(subgroup);
  return result;
}

// Reads one setting's "Value" into a 256-byte buffer. `found` tells whether
// it is stored; the result whether it was converted (or was not there).
bool ReadSetting(CFStringRef name, const char* placeholder, char* buffer, bool& found) {
  CFMutableDictionaryRef pattern = NewDictionary();
  CFStringRef leaf = CFStringCreateWithCString(kCFAllocatorDefault, placeholder, kCFStringEncodingASCII);
  CreateSettingsDictionary(pattern, name, CFSTR("Value"), leaf);
  CFTypeRef value = prefstool::GetUserPreferenceValue(0, kDomain, "Settings", pattern, prefstool::kKindPattern, true);
  CFRelease(leaf);
  CFRelease(pattern);
  found = value != nullptr;
  if (value == nullptr) return true;
  const bool converted = CFStringGetCString(static_cast<CFStringRef>(value), buffer, kBufferSize, kCFStringEncodingASCII);
  CFRelease(value);
  return converted;
}

bool GetGroups(char* group, char* subgroup) {
  if (!BigFixPropertyListFileExists()) return false;
  CFPreferencesSynchronize(Domain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  bool groupFound = false;
  bool subgroupFound = false;
  const bool groupConverted = ReadSetting(CFSTR("QZ Group"), "something", group, groupFound);
  const bool subgroupConverted = ReadSetting(CFSTR("QZ Subgroup"), "something else", subgroup, subgroupFound);
  // Success needs a value found, and every value found converted.
  return (groupFound || subgroupFound) && groupConverted && subgroupConverted;
}

}  // namespace

int main(int argc, char** argv) {
  MacPosix::ReportTimeOutsOnStandardError();
  std::memset(sGroup, 0, sizeof sGroup);
  std::memset(sSubgroup, 0, sizeof sSubgroup);
  if (argc < 2 || argc > 4) ShowUsage(argv);

  if (strncasecmp(argv[1], "SetGroups", kBufferSize) == 0) {
    if (argc < 4) ShowUsage(argv);
    if (SetGroups(argv[2], argv[3])) {
      std::printf("1\n");
      return 1;
    }
    std::printf("0\n");
    return 0;
  }
  if (strncasecmp(argv[1], "GetGroups", kBufferSize) == 0) {
    if (GetGroups(sGroup, sSubgroup)) {
      std::printf("1\n");
      std::printf("%s\n", sGroup);
      std::printf("%s\n", sSubgroup);
      return 1;
    }
    std::printf("0\n");
    return 0;
  }
  return 0;
}
