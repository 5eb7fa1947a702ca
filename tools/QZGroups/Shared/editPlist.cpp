/*
 * Reads and writes single preference values through CFPreferences and follows key paths into
 * nested dictionaries. ScopeOf maps a domain number either to the application calls or to a user
 * and host pair, and CopyFromDomain and writePlist both branch on it. GetPlistValue renders
 * strings, booleans and integers as text, which is how readPlist and readPlistRecurse return
 * values; an empty rendering counts as not found. Every CF object created here is released before
 * return, while values borrowed from a dictionary stay valid only while the top-level value is
 * held.
 */
#include "editPlist.h"

#include "CFPreferences.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace editPlist {
namespace {

constexpr char kNoValue[] = "The preference value does not exist";

struct Scope {
  bool application;  // the application calls, not a user and host
  CFStringRef user;
  CFStringRef host;
};

// 1 is the current user on any host, 2 any user on the current host, and 3 the current user on the
// current host; any other number selects the application calls.
Scope ScopeOf(int domainType) {
  switch (domainType) {
    case 1: return {false, kCFPreferencesCurrentUser, kCFPreferencesAnyHost};
    case 2: return {false, kCFPreferencesAnyUser, kCFPreferencesCurrentHost};
    case 3: return {false, kCFPreferencesCurrentUser, kCFPreferencesCurrentHost};
    default: return {true, nullptr, nullptr};
  }
}

CFStringRef MakeString(const char* text) {
  return text != nullptr ? CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8) : nullptr;
}

// Releases an object the caller may not have been given.
void ReleaseIfAny(CFTypeRef object) {
  if (object != nullptr) CFRelease(object);
}

void SetError(char* errorText, const char* text) {
  // kErrorTextSize bounds the write, so errorText must be at least that large.
  if (errorText != nullptr) std::snprintf(errorText, kErrorTextSize, "%s", text);
}

// The domain's value of one key, synchronized first; the caller releases it.
CFPropertyListRef CopyFromDomain(const Scope& scope, CFStringRef key, CFStringRef application) {
  if (scope.application) {
    CFPreferencesAppSynchronize(application);
    return CFPreferencesCopyAppValue(key, application);
  }
  CFPreferencesSynchronize(application, scope.user, scope.host);
  return CFPreferencesCopyValue(key, application, scope.user, scope.host);
}

}  // namespace

void GetPlistValue(CFTypeRef value, char* valueText) {
  if (valueText == nullptr) return;
  valueText[0] = '\0';
  if (value == nullptr) return;
  const CFTypeID type = CFGetTypeID(value);
  if (type == CFStringGetTypeID()) {
    char text[kValueTextSize];
    if (CFStringGetCString(static_cast<CFStringRef>(value), text, sizeof text, kCFStringEncodingUTF8)) {
      // Converting into a local buffer first leaves valueText empty when the string does not fit
      // in kValueTextSize bytes of UTF-8.
      std::memcpy(valueText, text, std::strlen(text) + 1);
    }
  } else if (type == CFBooleanGetTypeID()) {
    std::strcpy(valueText, CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "1" : "0");
  } else if (type == CFNumberGetTypeID()) {
    int number = 0;
    // Numbers are read as int; CFNumberGetValue returns false on a lossy conversion, which leaves
    // the text empty.
    if (CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &number)) {
      std::snprintf(valueText, kValueTextSize, "%d", number);
    }
  }
}

bool readPlist(const char* applicationID, const char* key, char* valueText, char* errorText) {
  if (errorText != nullptr) errorText[0] = '\0';
  if (valueText != nullptr) valueText[0] = '\0';
  CFStringRef keyString = MakeString(key);
  CFStringRef application = MakeString(applicationID);
  CFPropertyListRef value =
      keyString != nullptr && application != nullptr ? CFPreferencesCopyAppValue(keyString, application) : nullptr;
  if (value != nullptr) GetPlistValue(value, valueText);
  // An empty string value counts as not found, as does any type GetPlistValue does not render.
  const bool found = valueText != nullptr && valueText[0] != '\0';
  if (!found) SetError(errorText, kNoValue);
  ReleaseIfAny(value);
  ReleaseIfAny(keyString);
  ReleaseIfAny(application);
  return found;
}

bool writePlist(int domainType, const char* applicationID, const char* key, const char* valueText, int valueType,
                char* errorText) {
  if (errorText != nullptr) errorText[0] = '\0';
  // Unknown value types are refused before any object is made, with no error text.
  if (valueType != VAL_STRING && valueType != VAL_BOOL && valueType != VAL_NUMBER) return false;
  const char* failure = valueType == VAL_BOOL     ? "writePlist failed at case VAL_BOOL"
                        : valueType == VAL_NUMBER ? "writePlist failed at CFNumberCreate"
                                                  : "writePlist failed at CFStringCreateWithCString";
  CFStringRef keyString = MakeString(key);
  CFStringRef application = MakeString(applicationID);
  if (keyString == nullptr || application == nullptr) {
    ReleaseIfAny(keyString);
    ReleaseIfAny(application);
    SetError(errorText, failure);
    return false;
  }

  CFPropertyListRef value = nullptr;  // no value removes the key
  if (valueText != nullptr && valueText[0] != '\0') {
    if (valueType == VAL_BOOL) {
      // Only "Yes" and "1" give true; any other non-empty text writes false.
      const bool on = std::strcmp(valueText, "Yes") == 0 || std::strcmp(valueText, "1") == 0;
      // Retaining the shared constant balances the release at the end.
      value = CFRetain(on ? kCFBooleanTrue : kCFBooleanFalse);
    } else if (valueType == VAL_NUMBER) {
      // atoi turns text without leading digits into 0, so "abc" writes 0.
      const int number = std::atoi(valueText);
      value = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &number);
    } else {
      value = MakeString(valueText);
    }
    if (value == nullptr) {
      // Text that is not UTF-8 would otherwise turn into "no value" and
      // remove the key.
      SetError(errorText, failure);
      CFRelease(keyString);
      CFRelease(application);
      return false;
    }
  }

  const Scope scope = ScopeOf(domainType);
  Boolean synchronized;
  if (scope.application) {
    CFPreferencesSetAppValue(keyString, value, application);
    synchronized = CFPreferencesAppSynchronize(application);
  } else {
    CFPreferencesSetValue(keyString, value, application, scope.user, scope.host);
    synchronized = CFPreferencesSynchronize(application, scope.user, scope.host);
  }
  // The result is the synchronize call's, since the set call reports nothing.
  if (!synchronized) SetError(errorText, failure);
  ReleaseIfAny(value);
  CFRelease(keyString);
  CFRelease(application);
  return synchronized;
}

bool IsPLNodeLeaf(CFTypeRef node) {
  // An absent node counts as a leaf.
  if (node == nullptr) return true;
  const CFTypeID type = CFGetTypeID(node);
  return type != CFDictionaryGetTypeID() && type != CFArrayGetTypeID();
}

bool readPlistRecurse(int domainType, const char* applicationID, int count, const char (*keyPath)[kKeySlotSize],
                      char* valueText, char* errorText) {
  if (applicationID == nullptr || count <= 0 || errorText == nullptr || keyPath == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    // Every slot must hold its NUL within kKeySlotSize bytes before any slot is read as a C
    // string.
    if (strnlen(keyPath[i], kKeySlotSize) >= static_cast<std::size_t>(kKeySlotSize)) return false;
  }
  errorText[0] = '\0';
  CFStringRef application = MakeString(applicationID);
  CFStringRef firstKey = MakeString(keyPath[0]);
  CFPropertyListRef top = application != nullptr && firstKey != nullptr
                              ? CopyFromDomain(ScopeOf(domainType), firstKey, application)
                              : nullptr;
  ReleaseIfAny(application);
  ReleaseIfAny(firstKey);
  if (top == nullptr) return false;

  bool found = false;
  if (count == 1) {
    // One key: the value just read from the domain that was asked for.
    char text[kValueTextSize];
    GetPlistValue(top, text);
    found = text[0] != '\0';
    if (found && valueText != nullptr) std::memcpy(valueText, text, std::strlen(text) + 1);
    if (!found) SetError(errorText, kNoValue);
    CFRelease(top);
    return found;
  }

  // node and matched are borrowed from the dictionaries inside top and are valid only until top is
  // released.
  CFTypeRef node = top;
  CFStringRef matched = nullptr;
  int step = 1;
  for (; step < count; ++step) {
    // Arrays are not descended, so a path through an array stops here.
    if (CFGetTypeID(node) != CFDictionaryGetTypeID()) break;
    const auto dict = static_cast<CFDictionaryRef>(node);
    const CFIndex entries = CFDictionaryGetCount(dict);
    if (entries == 0) break;
    CFStringRef wanted = MakeString(keyPath[step]);
    if (wanted == nullptr) break;  // a key that is not UTF-8 names no entry
    std::vector<const void*> keys(static_cast<std::size_t>(entries));
    std::vector<const void*> values(static_cast<std::size_t>(entries));
    CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
    CFTypeRef next = nullptr;
    for (CFIndex i = 0; i < entries; ++i) {
      // Property-list dictionary keys are strings; the comparison is case-sensitive.
      if (CFStringCompare(static_cast<CFStringRef>(keys[static_cast<std::size_t>(i)]), wanted, 0) == kCFCompareEqualTo) {
        next = values[static_cast<std::size_t>(i)];
        matched = static_cast<CFStringRef>(keys[static_cast<std::size_t>(i)]);
        break;
      }
    }
    CFRelease(wanted);
    if (next == nullptr) break;
    node = next;
  }
  // The last step tried must have matched, and ended on a leaf.
  const int lastTried = step < count ? step : count - 1;
  CFStringRef lastKey = MakeString(keyPath[lastTried]);
  found = matched != nullptr && lastKey != nullptr && step == count &&
          CFStringCompare(matched, lastKey, 0) == kCFCompareEqualTo && IsPLNodeLeaf(node);
  ReleaseIfAny(lastKey);
  // GetPlistValue runs before top is released because node points into top.
  if (found && valueText != nullptr) GetPlistValue(node, valueText);
  CFRelease(top);
  return found;
}

}  // namespace editPlist
