/*
 * Builds a preferences object holding one mutable dictionary, read from a property-list file at
 * creation. Get and remove then work on that dictionary only.
 */
#include "SCPreferences.h"

#include "CFInternal.h"
#include "MacRoot.h"

struct __SCPreferences : __CFObject {
  __SCPreferences() : __CFObject(CFTypeIDs::kSCPreferences) {}
  ~__SCPreferences() override { CFRelease(values); }
  CFMutableDictionaryRef values = nullptr;
};

CFTypeID SCPreferencesGetTypeID() { return CFTypeIDs::kSCPreferences; }

SCPreferencesRef SCPreferencesCreate(CFAllocatorRef, CFStringRef name, CFStringRef prefsID) {
  if (CFGetTypeID(name) != CFStringGetTypeID()) return nullptr;
  std::string path = CFInternal::Text(prefsID);
  if (path.empty()) path = "preferences.plist";
  // An empty ID gives ".../SystemConfiguration/preferences.plist", and "x.plist" gives
  // ".../SystemConfiguration/x.plist".
  if (path[0] != '/') path = "/Library/Preferences/SystemConfiguration/" + path;

  auto* prefs = new __SCPreferences();
  std::string bytes;
  CFPropertyListRef root = nullptr;
  if (CFInternal::ReadWholeFile(MacRoot::ToReal(path), bytes)) {
    root = CFInternal::ParsePropertyList(bytes, kCFPropertyListMutableContainersAndLeaves, nullptr);
  }
  // A parse failure, or a root that is not a dictionary, is released and replaced by an empty
  // dictionary.
  if (root != nullptr && CFGetTypeID(root) == CFDictionaryGetTypeID()) {
    prefs->values = static_cast<CFMutableDictionaryRef>(const_cast<void*>(root));
  } else {
    if (root != nullptr) CFRelease(root);
    prefs->values = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  }
  return prefs;
}

CFPropertyListRef SCPreferencesGetValue(SCPreferencesRef prefs, CFStringRef key) {
  const auto* p = CFInternal::As<__SCPreferences>(prefs, CFTypeIDs::kSCPreferences);
  return p != nullptr ? CFDictionaryGetValue(p->values, key) : nullptr;
}

Boolean SCPreferencesRemoveValue(SCPreferencesRef prefs, CFStringRef key) {
  const auto* p = CFInternal::As<__SCPreferences>(prefs, CFTypeIDs::kSCPreferences);
  // A foreign object or absent key returns false and changes nothing.
  if (p == nullptr || !CFDictionaryContainsKey(p->values, key)) return false;
  CFDictionaryRemoveValue(p->values, key);
  return true;
}
