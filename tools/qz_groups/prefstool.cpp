/*
 * Reads, checks and writes values in an application domain's preferences, and reads and checks
 * values in SystemConfiguration preference sessions, reaching nested values through patterns: a
 * one-key dictionary is a step into a stored dictionary, an array whose first element is such a
 * dictionary steps into a stored array's elements holding that key, and a leaf ends the path. The
 * get, check and set walks recurse one step per call, and the get and check walks fetch the named
 * top value from the preferences only when no stored value is passed in. The public typed calls
 * switch the effective user for a non-root user and restore it before returning, failing when it
 * cannot be restored. Root calls always use the any-user, current-host scope. Property-list file
 * loading and saving, reading the OS version, value conversion and listing user ids complete the
 * file.
 */
#include "prefstool.h"

#include "CFPreferences.h"
#include "MacPosix.h"
#include "SCPreferences.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace prefstool {
namespace {

// The user and host scope of the preference calls.
CFStringRef UserScope(uid_t user) { return user == 0 ? kCFPreferencesAnyUser : kCFPreferencesCurrentUser; }
CFStringRef HostScope(Boolean host) { return host ? kCFPreferencesCurrentHost : kCFPreferencesAnyHost; }

// A call for another user runs with the effective user switched to it and
// switched back at its end.
class EffectiveUser {
 public:
  // Root is never switched to. The old effective user is saved before the switch so Leave can
  // return to it, and a failed seteuid leaves nothing to undo.
  bool Enter(uid_t user) {
    if (user == 0) return true;
    saved_ = ::geteuid();
    if (::seteuid(user) != 0) return false;
    switched_ = true;
    return true;
  }
  bool Leave() {
    if (!switched_) return true;
    // Cleared before restoring, so the destructor after an explicit Leave never switches a second
    // time, even when restoring failed.
    switched_ = false;
    return ::seteuid(saved_) == 0;
  }
  // Restores the identity on every early return of the calls below.
  ~EffectiveUser() { Leave(); }

 private:
  uid_t saved_ = 0;
  bool switched_ = false;
};

// NULL for NULL text, and for text that is not valid UTF-8.
CFStringRef MakeString(const char* text) {
  return text != nullptr ? CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8) : nullptr;
}

// Data is no leaf here; the set walk handles it on its own.
bool IsLeafType(int type) {
  return type == kTypeString || type == kTypeNumber || type == kTypeBoolean || type == kTypeDate;
}

// A dictionary with exactly one key: a path step.
bool OneKey(CFTypeRef pattern, CFStringRef* key, CFTypeRef* value) {
  // Only a dictionary with exactly one entry is a path step; an empty or wider one is refused.
  if (GetValueCFType(pattern) != kTypeDictionary) return false;
  const auto dict = static_cast<CFDictionaryRef>(pattern);
  if (CFDictionaryGetCount(dict) != 1) return false;
  const void* k = nullptr;
  const void* v = nullptr;
  // With exactly one entry, one-slot outputs hold the key and value.
  CFDictionaryGetKeysAndValues(dict, &k, &v);
  *key = static_cast<CFStringRef>(k);
  *value = v;
  return true;
}

// A first step that names the stored value itself stands for that value.
CFTypeRef WithoutNameStep(CFTypeRef pattern, CFStringRef name) {
  CFStringRef key = nullptr;
  CFTypeRef value = nullptr;
  // The top-level call fetches the named value itself, so {"Settings": {"Client": ...}} with name
  // "Settings" becomes {"Client": ...}; a pattern led by another key stays whole.
  if (name != nullptr && OneKey(pattern, &key, &value) && CFEqual(key, name)) return value;
  return pattern;
}

// NULL when the stored value is no dictionary or lacks the key.
CFTypeRef Entry(CFTypeRef dict, CFStringRef key) {
  return GetValueCFType(dict) == kTypeDictionary ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(dict), key) : nullptr;
}

// The first element of a stored array that is a dictionary holding the key.
CFTypeRef FirstHolding(CFTypeRef array, CFStringRef key) {
  // Expects an array; its callers check the stored type first.
  const auto a = static_cast<CFArrayRef>(array);
  for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
    CFTypeRef element = CFArrayGetValueAtIndex(a, i);
    if (GetValueCFType(element) == kTypeDictionary && CFDictionaryContainsKey(static_cast<CFDictionaryRef>(element), key)) {
      return element;
    }
  }
  return nullptr;
}

// The first element of an array, NULL for an empty one.
CFTypeRef FirstElement(CFTypeRef array) {
  const auto a = static_cast<CFArrayRef>(array);
  return CFArrayGetCount(a) > 0 ? CFArrayGetValueAtIndex(a, 0) : nullptr;
}

// A pattern part that is to stand in the stored value, as a value of its
// own that can be changed later.
CFTypeRef OwnCopy(CFTypeRef pattern) {
  // Mutable containers and leaves, so later set steps can edit the copy in place; the caller owns
  // it.
  return CFPropertyListCreateDeepCopy(kCFAllocatorDefault, pattern, kCFPropertyListMutableContainersAndLeaves);
}

// A key carried down a system walk as UTF-8 text of at most 255 bytes.
bool KeyText(CFStringRef key, char (&text)[kTextSize]) {
  // False when the key is too long for the buffer or cannot be encoded, which ends the system walk
  // at that step.
  return CFStringGetCString(key, text, sizeof text, kCFStringEncodingUTF8);
}

// Leaves equal by type and value, as the checks compare them.
bool SameLeaf(CFTypeRef pattern, CFTypeRef stored) {
  // Callers have already matched the two types, so casting the stored value by the pattern's type
  // holds. Strings compare case-sensitively.
  switch (GetValueCFType(pattern)) {
    case kTypeString:
      return CFStringCompare(static_cast<CFStringRef>(pattern), static_cast<CFStringRef>(stored), 0) == kCFCompareEqualTo;
    case kTypeNumber:
      return CFNumberCompare(static_cast<CFNumberRef>(pattern), static_cast<CFNumberRef>(stored), nullptr) == kCFCompareEqualTo;
    case kTypeBoolean:
      return CFBooleanGetValue(static_cast<CFBooleanRef>(pattern)) == CFBooleanGetValue(static_cast<CFBooleanRef>(stored));
    case kTypeDate:
      return CFDateCompare(static_cast<CFDateRef>(pattern), static_cast<CFDateRef>(stored), nullptr) == kCFCompareEqualTo;
    default:
      return false;
  }
}

// The check of a pattern against a stored value below the top; `next`
// checks one step down (key, pattern value, stored entry).
template <class Next>
Boolean CheckAt(CFTypeRef pattern, CFTypeRef stored, Next next) {
  const int type = GetValueCFType(pattern);
  // A missing stored value has the unknown type and never reaches a match, since an unknown
  // pattern type also fails below.
  if (type != GetValueCFType(stored)) return false;
  if (IsLeafType(type)) return SameLeaf(pattern, stored);
  CFStringRef key = nullptr;
  CFTypeRef value = nullptr;
  if (type == kTypeDictionary) {
    // A dictionary pattern without exactly one key fails the check.
    CFTypeRef entry = OneKey(pattern, &key, &value) ? Entry(stored, key) : nullptr;
    return entry != nullptr && next(key, value, entry);
  }
  if (type != kTypeArray) return false;
  CFTypeRef first = FirstElement(pattern);
  if (first == nullptr) return false;
  // An array of leaves matches when the stored array holds the pattern's first element anywhere:
  // ["a"] matches ["b", "a"].
  if (IsLeafType(GetValueCFType(first))) {
    const auto a = static_cast<CFArrayRef>(stored);
    return CFArrayContainsValue(a, CFRangeMake(0, CFArrayGetCount(a)), first);
  }
  // Every stored element holding the key is tried, and the first whose entry matches one step down
  // decides true.
  if (!OneKey(first, &key, &value)) return false;
  const auto a = static_cast<CFArrayRef>(stored);
  for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
    CFTypeRef entry = Entry(CFArrayGetValueAtIndex(a, i), key);
    if (entry != nullptr && next(key, value, entry)) return true;
  }
  return false;
}

// The reading step of a pattern into a stored value; `next` reads one step
// down. `emptyArrayIsStored` lets an array step over an empty stored array
// give that array (as the system walk does).
template <class Next>
CFTypeRef ReadAt(CFTypeRef pattern, CFTypeRef stored, bool emptyArrayIsStored, Next next) {
  const int type = GetValueCFType(pattern);
  CFStringRef key = nullptr;
  CFTypeRef value = nullptr;
  if (type == kTypeDictionary) {
    // A stored dictionary that is empty, or no dictionary at all, ends the read with NULL.
    if (!OneKey(pattern, &key, &value) || GetValueCFType(stored) != kTypeDictionary ||
        CFDictionaryGetCount(static_cast<CFDictionaryRef>(stored)) < 1) {
      return nullptr;
    }
    CFTypeRef entry = Entry(stored, key);
    // Only the entry's type is compared with the pattern's; a pattern leaf's own value is never
    // read, so {"Value": "x"} returns whatever string is stored at "Value".
    if (entry == nullptr || GetValueCFType(entry) != GetValueCFType(value)) return nullptr;
    return next(key, value, entry);
  }
  if (type == kTypeArray) {
    CFTypeRef first = FirstElement(pattern);
    if (first == nullptr || GetValueCFType(stored) != kTypeArray) return nullptr;
    const auto a = static_cast<CFArrayRef>(stored);
    if (GetValueCFType(first) == kTypeDictionary) {
      if (!OneKey(first, &key, &value)) return nullptr;
      // The system walk gets the empty array itself; the user walk gets NULL.
      if (CFArrayGetCount(a) < 1) return emptyArrayIsStored ? CFRetain(stored) : nullptr;
      CFTypeRef element = FirstHolding(stored, key);
      // When no element holds the key, the whole stored array is the result rather than NULL.
      if (element == nullptr) return CFRetain(stored);
      CFTypeRef entry = Entry(element, key);
      // FirstHolding found the key in this element, so the entry is present.
      if (GetValueCFType(entry) != GetValueCFType(value)) return nullptr;
      return next(key, value, entry);
    }
    // A pattern array of leaves reads a one-element stored array as that element, and any other
    // length as the array.
    return CFRetain(CFArrayGetCount(a) == 1 ? CFArrayGetValueAtIndex(a, 0) : stored);
  }
  // Any other pattern type also lands here and returns the stored value.
  return CFRetain(stored);  // a leaf: what stands here
}

}  // namespace

// Unknown covers NULL and every type not tested here. The session type is tested first so the
// system walks can tell a session from a stored value.
int GetValueCFType(CFTypeRef value) {
  if (value == nullptr) return kTypeUnknown;
  const CFTypeID type = CFGetTypeID(value);
  if (type == SCPreferencesGetTypeID()) return kTypeSCPreferences;
  if (type == CFStringGetTypeID()) return kTypeString;
  if (type == CFNumberGetTypeID()) return kTypeNumber;
  if (type == CFBooleanGetTypeID()) return kTypeBoolean;
  if (type == CFDictionaryGetTypeID()) return kTypeDictionary;
  if (type == CFArrayGetTypeID()) return kTypeArray;
  if (type == CFDateGetTypeID()) return kTypeDate;
  if (type == CFDataGetTypeID()) return kTypeData;
  return kTypeUnknown;
}

// Passing stored as NULL starts at the domain's named value; each deeper call passes the entry and
// its key. The result is retained for the caller, or NULL when the pattern does not fit.
CFTypeRef GetUserPreferenceCFValue(uid_t user, CFStringRef domain, CFStringRef name, CFTypeRef pattern,
                                   CFTypeRef stored, Boolean host) {
  if (pattern == nullptr) return nullptr;
  CFTypeRef fetched = nullptr;
  if (stored == nullptr) {
    pattern = WithoutNameStep(pattern, name);
    fetched = CFPreferencesCopyValue(name, domain, UserScope(user), HostScope(host));
    if (fetched == nullptr) return nullptr;
    stored = fetched;
  }
  CFTypeRef found = ReadAt(pattern, stored, false, [&](CFStringRef key, CFTypeRef value, CFTypeRef entry) {
    return GetUserPreferenceCFValue(user, domain, key, value, entry, host);
  });
  ReleaseIfAny(fetched);  // the value found is retained on its own
  return found;
}

// The same recursion as the get walk, but through CheckAt, so leaf values are compared and array
// elements are searched.
Boolean CheckUserPreferenceCFValue(uid_t user, CFStringRef domain, CFStringRef name, CFTypeRef pattern,
                                   CFTypeRef stored, Boolean host) {
  if (pattern == nullptr) return false;
  CFTypeRef fetched = nullptr;
  if (stored == nullptr) {
    pattern = WithoutNameStep(pattern, name);
    fetched = CFPreferencesCopyValue(name, domain, UserScope(user), HostScope(host));
    if (fetched == nullptr) return false;
    stored = fetched;
  }
  const Boolean matches = CheckAt(pattern, stored, [&](CFStringRef key, CFTypeRef value, CFTypeRef entry) {
    return CheckUserPreferenceCFValue(user, domain, key, value, entry, host);
  });
  ReleaseIfAny(fetched);
  return matches;
}

// Returns what should stand at this level, retained or newly created, or NULL when the pattern
// does not fit, in which case the caller keeps its old value.
CFTypeRef SetUserPreferenceCFValue(uid_t user, CFStringRef domain, CFStringRef name, CFTypeRef pattern,
                                   CFTypeRef stored, Boolean host) {
  if (pattern == nullptr) return nullptr;
  // Unlike the get and check walks, the name step is taken off at every level, not only at the
  // top.
  pattern = WithoutNameStep(pattern, name);
  const int type = GetValueCFType(pattern);
  if (stored == nullptr || type != GetValueCFType(stored)) return nullptr;
  // A leaf replaces a stored leaf of the same type with a fresh copy; a stored leaf of another
  // type gives NULL and stays.
  if (IsLeafType(type) || type == kTypeData) return OwnCopy(pattern);

  CFStringRef key = nullptr;
  CFTypeRef value = nullptr;
  if (type == kTypeDictionary) {
    const CFIndex count = CFDictionaryGetCount(static_cast<CFDictionaryRef>(pattern));
    // An empty pattern dictionary replaces the stored one with an empty copy, while a pattern of
    // several keys leaves it as it is.
    if (count == 0) return OwnCopy(pattern);
    if (count > 1) return CFRetain(stored);
    OneKey(pattern, &key, &value);
    // Edited in place, so the stored dictionary must be mutable; the top-level working copy and
    // every inserted copy are.
    auto dict = static_cast<CFMutableDictionaryRef>(const_cast<void*>(stored));
    if (CFTypeRef entry = CFDictionaryGetValue(dict, key)) {
      // An entry the pattern does not fit stays as it was.
      if (CFTypeRef merged = SetUserPreferenceCFValue(user, domain, key, value, entry, host)) {
        CFDictionarySetValue(dict, key, merged);
        CFRelease(merged);
      }
    } else if (CFTypeRef inserted = OwnCopy(value)) {
      CFDictionarySetValue(dict, key, inserted);
      CFRelease(inserted);
    }
    // Returned retained, so the caller's store and release leave the count unchanged.
    return CFRetain(stored);
  }
  if (type == kTypeArray) {
    CFTypeRef first = FirstElement(pattern);
    // An empty array or an array of leaves replaces the stored array with a copy of the pattern.
    if (first == nullptr || GetValueCFType(first) != kTypeDictionary) return OwnCopy(pattern);
    if (!OneKey(first, &key, &value)) return CFRetain(stored);
    // Only the first element holding the key is merged; when no element holds it, nothing is
    // inserted and the array is returned unchanged.
    CFTypeRef element = FirstHolding(stored, key);
    if (element != nullptr) {
      auto dict = static_cast<CFMutableDictionaryRef>(const_cast<void*>(element));
      if (CFTypeRef merged = SetUserPreferenceCFValue(user, domain, key, value, CFDictionaryGetValue(dict, key), host)) {
        CFDictionarySetValue(dict, key, merged);
        CFRelease(merged);
      }
    }
    return CFRetain(stored);
  }
  return CFRetain(stored);
}

// Store is a SystemConfiguration session at the top and a stored value at deeper steps. The name
// is looked up only in a session.
CFTypeRef GetSystemPreferenceValue(CFTypeRef store, const char* name, CFTypeRef pattern) {
  if (store == nullptr) return nullptr;
  // A NULL name reads as an empty key.
  CFStringRef nameString = MakeString(name != nullptr ? name : "");
  if (nameString == nullptr) return nullptr;
  CFTypeRef stored = store;
  if (GetValueCFType(store) == kTypeSCPreferences) {
    pattern = WithoutNameStep(pattern, nameString);
    // The session keeps ownership of this value, so nothing is released here, and ReadAt retains
    // what it returns.
    stored = SCPreferencesGetValue(static_cast<SCPreferencesRef>(store), nameString);
  }
  CFRelease(nameString);
  if (stored == nullptr) return nullptr;
  // Without a pattern, the named value itself is returned retained.
  if (pattern == nullptr) return CFRetain(stored);
  return ReadAt(pattern, stored, true, [](CFStringRef key, CFTypeRef value, CFTypeRef entry) -> CFTypeRef {
    char text[kTextSize];
    return KeyText(key, text) ? GetSystemPreferenceValue(entry, text, value) : nullptr;
  });
}

// Mirrors the system read, but a missing pattern is false instead of the whole value.
Boolean CheckSystemPreferenceValue(CFTypeRef store, const char* name, CFTypeRef pattern) {
  if (store == nullptr || pattern == nullptr) return false;
  CFStringRef nameString = MakeString(name != nullptr ? name : "");
  if (nameString == nullptr) return false;
  CFTypeRef stored = store;
  if (GetValueCFType(store) == kTypeSCPreferences) {
    pattern = WithoutNameStep(pattern, nameString);
    stored = SCPreferencesGetValue(static_cast<SCPreferencesRef>(store), nameString);
  }
  CFRelease(nameString);
  if (stored == nullptr) return false;
  return CheckAt(pattern, stored, [](CFStringRef key, CFTypeRef value, CFTypeRef entry) -> Boolean {
    char text[kTextSize];
    return KeyText(key, text) && CheckSystemPreferenceValue(entry, text, value);
  });
}

// The kind selects what output is: a text buffer of kTextSize bytes, a UInt8 for a Boolean, a
// 32-bit integer, a 32-bit float, or a pattern. The text, Boolean, integer and float kinds return
// output, or NULL; the pattern kind returns a retained value the caller releases.
CFTypeRef GetUserPreferenceValue(uid_t user, const char* domain, const char* key, void* output, int kind, Boolean host) {
  if (domain == nullptr || key == nullptr || kind < kKindText || kind > kKindPattern) return nullptr;
  // Emptied first, so a failed text read leaves "".
  if (kind == kKindText && output != nullptr) static_cast<char*>(output)[0] = '\0';
  // Root always uses the current-host scope, whatever the caller passed.
  if (user == 0) host = true;
  EffectiveUser effective;
  if (!effective.Enter(user)) return nullptr;
  CFStringRef domainString = MakeString(domain);
  CFStringRef keyString = MakeString(key);
  CFTypeRef result = nullptr;
  if (domainString != nullptr && keyString != nullptr) {
    if (kind == kKindPattern) {
      if (output != nullptr) result = GetUserPreferenceCFValue(user, domainString, keyString, output, nullptr, host);
    } else if (output != nullptr) {
      CFPropertyListRef value = CFPreferencesCopyValue(keyString, domainString, UserScope(user), HostScope(host));
      const int type = GetValueCFType(value);
      // A stored value of another type than the kind asks for gives NULL and leaves output
      // untouched.
      if (kind == kKindText && type == kTypeString) {
        if (CFStringGetCString(static_cast<CFStringRef>(value), static_cast<char*>(output), kTextSize, kCFStringEncodingUTF8)) {
          result = output;
        }
      } else if (kind == kKindBoolean && type == kTypeBoolean) {
        *static_cast<UInt8*>(output) = CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? 1 : 0;
        result = output;
      } else if (kind == kKindInteger && type == kTypeNumber) {
        // Output must have room for a 32-bit integer.
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, output);
        result = output;
      } else if (kind == kKindFloat && type == kTypeNumber) {
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberFloat32Type, output);
        result = output;
      }
      ReleaseIfAny(value);
    }
  }
  ReleaseIfAny(domainString);
  ReleaseIfAny(keyString);
  if (!effective.Leave()) {
    // Going on under another user's identity is never an option.
    if (kind == kKindPattern) ReleaseIfAny(result);
    if (kind == kKindText && output != nullptr) static_cast<char*>(output)[0] = '\0';
    return nullptr;
  }
  return result;
}

// The values are read by kind: NULL removes the key, text is UTF-8, a Boolean is true whenever
// values[0] is set, an integer is an int, a float is a double, and the pattern kind merges count
// patterns in order.
Boolean SetUserPreferenceValue(uid_t user, const char* domain, const char* key, const void* const* values, int count,
                               int kind, Boolean host) {
  if (domain == nullptr || key == nullptr || kind < kKindText || kind > kKindPattern) return false;
  if (user == 0) host = true;
  EffectiveUser effective;
  if (!effective.Enter(user)) return false;
  CFStringRef domainString = MakeString(domain);
  CFStringRef keyString = MakeString(key);
  bool stored = domainString != nullptr && keyString != nullptr;
  if (stored) {
    auto store = [&](CFPropertyListRef value) {
      CFPreferencesSetValue(keyString, value, domainString, UserScope(user), HostScope(host));
    };
    if (values == nullptr) {
      store(nullptr);  // no value removes the key
    } else if (count < 1 || values[0] == nullptr) {
      // For example, Boolean kind with count 1 and values[0] NULL stores false; every other kind
      // fails here without storing.
      stored = kind == kKindBoolean && count >= 1;
      if (stored) store(kCFBooleanFalse);
    } else if (kind == kKindText) {
      CFStringRef text = MakeString(static_cast<const char*>(values[0]));
      stored = text != nullptr;  // text that is not UTF-8 must not remove the key
      if (stored) {
        store(text);
        CFRelease(text);
      }
    } else if (kind == kKindBoolean) {
      // Only the pointer's presence counts; the pointed-to byte is never read.
      store(kCFBooleanTrue);
    } else if (kind == kKindInteger) {
      CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, values[0]);
      store(number);
      CFRelease(number);
    } else if (kind == kKindFloat) {
      CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, values[0]);
      store(number);
      CFRelease(number);
    } else {
      // The merge starts from a copy of the current value. When none is stored, nothing is written
      // and the call fails.
      CFPropertyListRef current = CFPreferencesCopyValue(keyString, domainString, UserScope(user), HostScope(host));
      CFTypeRef working = current != nullptr ? OwnCopy(current) : nullptr;
      ReleaseIfAny(current);
      // A pattern that does not fit the top value's type ends the loop with NULL, so either every
      // pattern is merged or nothing is stored.
      for (int i = 0; i < count && working != nullptr; ++i) {
        CFTypeRef merged = SetUserPreferenceCFValue(user, domainString, keyString, values[i], working, host);
        CFRelease(working);
        working = merged;
      }
      stored = working != nullptr;
      if (stored) {
        store(working);
        CFRelease(working);
      }
    }
  }
  // Synchronized even when nothing was stored, and success needs storing, synchronizing and
  // restoring to all succeed.
  const Boolean synchronized =
      domainString != nullptr && CFPreferencesSynchronize(domainString, UserScope(user), HostScope(host));
  ReleaseIfAny(domainString);
  ReleaseIfAny(keyString);
  // Restored only after the synchronize, so the write happens under the switched identity.
  const bool restored = effective.Leave();
  return stored && synchronized && restored;
}

// Expected is read as the kind says: UTF-8 text, a UInt8 where non-zero means true, a 32-bit
// integer, or a 32-bit float. The pattern kind checks a whole path.
Boolean CheckUserPreferenceValue(uid_t user, const char* domain, const char* key, const void* expected, int kind,
                                 Boolean host) {
  if (domain == nullptr || key == nullptr || expected == nullptr || kind < kKindText || kind > kKindPattern) return false;
  if (user == 0) host = true;
  EffectiveUser effective;
  if (!effective.Enter(user)) return false;
  CFStringRef domainString = MakeString(domain);
  CFStringRef keyString = MakeString(key);
  Boolean matches = false;
  if (domainString != nullptr && keyString != nullptr) {
    if (kind == kKindPattern) {
      matches = CheckUserPreferenceCFValue(user, domainString, keyString, expected, nullptr, host);
    } else {
      CFPropertyListRef value = CFPreferencesCopyValue(keyString, domainString, UserScope(user), HostScope(host));
      const int type = GetValueCFType(value);
      if (kind == kKindText) {
        CFStringRef wanted = MakeString(static_cast<const char*>(expected));
        // A case-sensitive comparison of the whole string.
        matches = type == kTypeString && wanted != nullptr &&
                  CFStringCompare(static_cast<CFStringRef>(value), wanted, 0) == kCFCompareEqualTo;
        ReleaseIfAny(wanted);
      } else if (kind == kKindBoolean) {
        matches = type == kTypeBoolean &&
                  CFBooleanGetValue(static_cast<CFBooleanRef>(value)) == (*static_cast<const UInt8*>(expected) != 0);
      } else {
        CFNumberRef wanted = nullptr;
        if (kind == kKindInteger) {
          wanted = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, expected);
          // The float reading is used only when the integer number cannot be created.
          if (wanted == nullptr) wanted = CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat32Type, expected);
        } else {
          wanted = CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat32Type, expected);
        }
        matches = type == kTypeNumber && wanted != nullptr &&
                  CFNumberCompare(static_cast<CFNumberRef>(value), wanted, nullptr) == kCFCompareEqualTo;
        ReleaseIfAny(wanted);
      }
      ReleaseIfAny(value);
    }
  }
  ReleaseIfAny(domainString);
  ReleaseIfAny(keyString);
  // A match found under the switched identity is dropped when restoring fails.
  if (!effective.Leave()) return false;
  return matches;
}

Boolean GetOSVersionString(char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return false;
  // Emptied first, so every later failure leaves "".
  buffer[0] = '\0';
  SCPreferencesRef prefs =
      SCPreferencesCreate(kCFAllocatorDefault, CFSTR("qz_groups"), CFSTR("/System/Library/CoreServices/SystemVersion.plist"));
  if (prefs == nullptr) return false;
  // The string placeholder makes ReadAt return the stored version whatever its text; a stored
  // value of another type gives false.
  CFTypeRef version = GetSystemPreferenceValue(prefs, "ProductVersion", CFSTR("something"));
  const Boolean read = GetValueCFType(version) == kTypeString &&
                       CFStringGetCString(static_cast<CFStringRef>(version), buffer, static_cast<CFIndex>(size),
                                          kCFStringEncodingUTF8);
  ReleaseIfAny(version);
  CFRelease(prefs);
  return read;
}

// Reads the whole file and parses it with mutable containers and leaves, so callers can edit the
// result. NULL when reading or parsing fails, otherwise a list the caller releases.
CFPropertyListRef CreatePropertyListFromFile(CFStringRef path) {
  CFURLRef url = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path, kCFURLPOSIXPathStyle, false);
  if (url == nullptr) return nullptr;
  CFDataRef data = nullptr;
  SInt32 error = 0;
  const Boolean read = CFURLCreateDataAndPropertiesFromResource(kCFAllocatorDefault, url, &data, nullptr, nullptr, &error);
  CFRelease(url);
  if (!read || data == nullptr) return nullptr;
  CFErrorRef parseError = nullptr;
  CFPropertyListRef list = CFPropertyListCreateWithData(kCFAllocatorDefault, data,
                                                        kCFPropertyListMutableContainersAndLeaves, nullptr, &parseError);
  // The parse error only decides the NULL result, so it is dropped.
  ReleaseIfAny(parseError);
  CFRelease(data);
  return list;
}

// Serializes the list as XML and writes the file whole; false when either step fails.
Boolean WritePropertyListToFile(CFStringRef path, CFPropertyListRef list) {
  CFDataRef data = CFPropertyListCreateData(kCFAllocatorDefault, list, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
  CFURLRef url = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path, kCFURLPOSIXPathStyle, false);
  SInt32 error = 0;
  const Boolean written =
      data != nullptr && url != nullptr && CFURLWriteDataAndPropertiesToResource(url, data, nullptr, &error);
  ReleaseIfAny(data);
  ReleaseIfAny(url);
  return written;
}

// The long date and long time styles of the current locale; the caller releases the text.
CFStringRef CreateDateString(CFDateRef date) {
  CFLocaleRef locale = CFLocaleCopyCurrent();
  CFDateFormatterRef formatter =
      CFDateFormatterCreate(kCFAllocatorDefault, locale, kCFDateFormatterLongStyle, kCFDateFormatterLongStyle);
  CFStringRef text = CFDateFormatterCreateStringWithDate(kCFAllocatorDefault, formatter, date);
  CFRelease(formatter);
  CFRelease(locale);
  return text;  // the date stays the caller's
}

// Output's layout follows the value's type: an int for a number, a UInt8 for a Boolean, and text
// of kTextSize bytes for a string or a formatted date. Other types give NULL.
void* ConvertCFValueToCValue(CFTypeRef value, void* output) {
  if (value == nullptr || output == nullptr) return nullptr;
  switch (GetValueCFType(value)) {
    case kTypeNumber:
      return CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, output) ? output : nullptr;
    case kTypeBoolean:
      *static_cast<UInt8*>(output) = CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? 1 : 0;
      return output;
    case kTypeDate: {
      CFStringRef text = CreateDateString(static_cast<CFDateRef>(value));
      const bool converted = text != nullptr && CFStringGetCString(text, static_cast<char*>(output), kTextSize, kCFStringEncodingUTF8);
      ReleaseIfAny(text);
      return converted ? output : nullptr;
    }
    case kTypeString:
      return CFStringGetCString(static_cast<CFStringRef>(value), static_cast<char*>(output), kTextSize, kCFStringEncodingUTF8)
                 ? output
                 : nullptr;
    default:
      return nullptr;
  }
}

// Splits the list at commas and keeps the ids of 500 and above, up to capacity. For example,
// "501,0x1f5, ,12" gives 501 and 501: base 0 reads 0x1f5 as hexadecimal, the blank piece is
// skipped and 12 is below 500.
int ParseUserIds(const char* list, int* ids, int capacity) {
  if (list == nullptr || ids == nullptr) return 0;
  int stored = 0;
  const std::string text = list;
  std::size_t from = 0;
  // `<=` lets the piece after the last comma be visited; when it is empty it is skipped like any
  // blank piece.
  while (from <= text.size() && stored < capacity) {
    std::size_t comma = text.find(',', from);
    if (comma == std::string::npos) comma = text.size();
    const std::string piece = text.substr(from, comma - from);
    from = comma + 1;
    if (piece.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    errno = 0;
    char* end = nullptr;
    const long id = std::strtol(piece.c_str(), &end, 0);
    // Only a piece with no leading number is refused, so trailing characters such as "501x" still
    // give 501. Values beyond the int range are also skipped.
    if (end == piece.c_str() || errno == ERANGE || id > 0x7fffffffL) continue;
    // Negative ids and ids below 500 are dropped, and they do not count toward capacity.
    if (id >= 500) ids[stored++] = static_cast<int>(id);
  }
  return stored;
}

int GetUserIds(int* ids, int capacity) {
  constexpr std::size_t kMaxListing = 1 << 20;
  // Lists each user's name and id, drops names that begin with an underscore, strips the name, and
  // joins the ids with commas.
  FILE* pipe = MacPosix::popen("dscl . -list /Users UniqueID | sed '/^_/d; s/^[a-zA-Z0-9]* *//' | tr '\\n' ','", "r");
  if (pipe == nullptr) return 0;
  std::string listing;
  char piece[kTextSize] = {};
  while (std::fgets(piece, sizeof piece, pipe) != nullptr) {
    // Appending stops once the listing reaches its limit, but the pipe is still read to its end
    // before it is closed.
    if (listing.size() < kMaxListing) listing += piece;
  }
  MacPosix::pclose(pipe);
  return ParseUserIds(listing.c_str(), ids, capacity);
}

Boolean SetSystemPreferenceValue() {
  // Opens a session on that file and removes "EnabledServices" from it; the result is whether the
  // removal succeeded.
  SCPreferencesRef prefs = SCPreferencesCreate(kCFAllocatorDefault, CFSTR("prefstool"), CFSTR("com.apple.smb.server.plist"));
  if (prefs == nullptr) return false;
  const Boolean removed = SCPreferencesRemoveValue(prefs, CFSTR("EnabledServices"));
  CFRelease(prefs);
  return removed;
}

namespace {

// Builds {"RecentNetworks": [{"SSID_STR": leaf}]}, an array step into a dictionary, which the
// caller releases.
CFDictionaryRef RecentNetworks(CFTypeRef leaf) {
  const void* ssidKey[] = {CFSTR("SSID_STR")};
  const void* ssidValue[] = {leaf};
  CFDictionaryRef network = CFDictionaryCreate(kCFAllocatorDefault, ssidKey, ssidValue, 1, &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
  const void* networks[] = {network};
  CFArrayRef list = CFArrayCreate(kCFAllocatorDefault, networks, 1, &kCFTypeArrayCallBacks);
  const void* key[] = {CFSTR("RecentNetworks")};
  const void* value[] = {list};
  CFDictionaryRef pattern =
      CFDictionaryCreate(kCFAllocatorDefault, key, value, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  // The dictionary and array retain what they hold, so the local references are released here.
  CFRelease(list);
  CFRelease(network);
  return pattern;
}

}  // namespace

CFDictionaryRef CreateDictionary() { return RecentNetworks(CFSTR("Velmoria-Secure")); }

// The leaf here is a dictionary, so against a stored string at "SSID_STR" the type comparison at
// that step fails.
CFDictionaryRef CreateBadDictionary() {
  const void* key[] = {CFSTR("Does Matter")};
  const void* value[] = {CFSTR("Doesn't Matter")};
  CFDictionaryRef inner =
      CFDictionaryCreate(kCFAllocatorDefault, key, value, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionaryRef pattern = RecentNetworks(inner);
  CFRelease(inner);
  return pattern;
}

}  // namespace prefstool
