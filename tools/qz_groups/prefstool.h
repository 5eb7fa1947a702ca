// The preference-pattern library of qz_groups.
//
// A pattern is a small property-list value that describes a path down into
// a stored value and ends in a leaf: a dictionary with exactly one key is a
// step to that key's entry; an array whose first element is a one-key
// dictionary is a step to the first stored element holding that key; any
// other value is the leaf. One pattern serves reading (what stands at the
// end of the path), checking (does it equal the leaf) and setting (merge the
// path into the stored value). A pattern may begin with a step named after
// the stored value itself ({"Settings": {...}} read with the key
// "Settings"); that step is skipped.
//
// Ownership: every value a function returns is the caller's to release
// (reading walks return the value found, retained; the merge returns the
// value that must stand in the stored value's place, retained). Patterns
// stay the caller's; nothing here releases a value it did not create.
#pragma once

#include "CoreFoundation.h"

#include <cstddef>
#include <sys/types.h>

namespace prefstool {

// Type codes, as GetValueCFType gives them.
enum : int {
  kTypeUnknown = -1,
  kTypeString = 5,
  kTypeNumber = 6,
  kTypeBoolean = 7,
  kTypeDictionary = 8,
  kTypeArray = 9,
  kTypeDate = 10,
  kTypeData = 11,
  kTypeSCPreferences = 12
};

// Value kinds of the three top-level calls.
enum : int { kKindText = 0, kKindBoolean = 1, kKindInteger = 2, kKindFloat = 3, kKindPattern = 4 };

// Texts written for the caller (kind 0, the value converter) fit 256 bytes.
constexpr std::size_t kTextSize = 256;

int GetValueCFType(CFTypeRef value);

// CFRelease crashes on NULL; this releases an object only when there is one.
inline void ReleaseIfAny(CFTypeRef object) {
  if (object != nullptr) CFRelease(object);
}

// User 0 is any user on the current host; another user is the current user
// (the effective user switched to it for the call), on the current host
// when `host` is true, else any host. The call fails when the effective user
// cannot be switched there and back.
//
// Kinds 0 to 3 write the stored value into `output` and return `output`
// (NULL when the value is missing, of another type or does not fit; a text
// output is then empty). Kind 4 takes the pattern in `output` and returns
// the value it leads to, which the caller releases.
CFTypeRef GetUserPreferenceValue(uid_t user, const char* domain, const char* key, void* output, int kind, Boolean host);
// Kind 0: the first slot points to UTF-8 text; 1: the first slot itself is
// the Boolean; 2: it points to an int; 3: to a double; 4: the slots are
// patterns, merged in order into the stored value. No value list removes the
// key. The result is the synchronization's; a value that cannot be made, or
// a merge that finds nothing to merge into, stores nothing and gives false.
Boolean SetUserPreferenceValue(uid_t user, const char* domain, const char* key, const void* const* values, int count,
                               int kind, Boolean host);
Boolean CheckUserPreferenceValue(uid_t user, const char* domain, const char* key, const void* expected, int kind,
                                 Boolean host);

// The walks. With no stored value they fetch the named value of the domain
// themselves (skipping a first pattern step named after it).
CFTypeRef GetUserPreferenceCFValue(uid_t user, CFStringRef domain, CFStringRef name, CFTypeRef pattern,
                                   CFTypeRef stored, Boolean host);
Boolean CheckUserPreferenceCFValue(uid_t user, CFStringRef domain, CFStringRef name, CFTypeRef pattern,
                                   CFTypeRef stored, Boolean host);
// Changes stored dictionaries and arrays in place; returns the value that
// must stand where `stored` stands (retained), or NULL when the pattern does
// not fit the stored value. A step one level down that does not fit leaves
// that entry as it was.
CFTypeRef SetUserPreferenceCFValue(uid_t user, CFStringRef domain, CFStringRef name, CFTypeRef pattern,
                                   CFTypeRef stored, Boolean host);
// The same walks over SystemConfiguration preferences or a stored value.
CFTypeRef GetSystemPreferenceValue(CFTypeRef store, const char* name, CFTypeRef pattern);
Boolean CheckSystemPreferenceValue(CFTypeRef store, const char* name, CFTypeRef pattern);

// The OS version ("10.15.7") into buffer; false when unreadable or too long.
Boolean GetOSVersionString(char* buffer, std::size_t size);
CFPropertyListRef CreatePropertyListFromFile(CFStringRef path);
// Writes XML, replacing the file atomically with its mode and owner kept.
Boolean WritePropertyListToFile(CFStringRef path, CFPropertyListRef list);
// A number as an int, a Boolean as one byte, a date or a string as UTF-8
// text (256 bytes); returns output, or NULL (a text output empty) when the
// value does not convert.
void* ConvertCFValueToCValue(CFTypeRef value, void* output);
// The date in the long date and time styles of the current locale.
CFStringRef CreateDateString(CFDateRef date);
// The local users' IDs of 500 and above, at most `capacity` of them.
int GetUserIds(int* ids, int capacity);
// The same from the comma-separated ID list the listing command prints.
int ParseUserIds(const char* list, int* ids, int capacity);
Boolean SetSystemPreferenceValue();
CFDictionaryRef CreateDictionary();
CFDictionaryRef CreateBadDictionary();

}  // namespace prefstool
