// The object model behind the CoreFoundation stand-in, shared by the
// platform units that define further object kinds (SystemConfiguration
// preferences). Nothing outside platform/ includes it.
#pragma once

#include "CoreFoundation.h"

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace CFTypeIDs {
constexpr CFTypeID kString = 7;
constexpr CFTypeID kDictionary = 18;
constexpr CFTypeID kArray = 19;
constexpr CFTypeID kData = 20;
constexpr CFTypeID kBoolean = 21;
constexpr CFTypeID kNumber = 22;
constexpr CFTypeID kURL = 29;
constexpr CFTypeID kDate = 42;
constexpr CFTypeID kLocale = 43;
constexpr CFTypeID kDateFormatter = 44;
constexpr CFTypeID kError = 45;
constexpr CFTypeID kSCPreferences = 200;
}  // namespace CFTypeIDs

struct __CFObject {
  explicit __CFObject(CFTypeID type, bool changeable = false) : typeID(type), isMutable(changeable) {}
  virtual ~__CFObject() = default;
  __CFObject(const __CFObject&) = delete;
  __CFObject& operator=(const __CFObject&) = delete;

  const CFTypeID typeID;
  bool isMutable;
  bool immortal = false;  // constant strings and the two Booleans
  std::atomic<long> retainCount{1};
};

struct __CFString : __CFObject {
  explicit __CFString(std::string text, bool changeable = false)
      : __CFObject(CFTypeIDs::kString, changeable), utf8(std::move(text)) {}
  std::string utf8;  // always valid UTF-8
};

struct __CFNumber : __CFObject {
  __CFNumber() : __CFObject(CFTypeIDs::kNumber) {}
  CFNumberType type = kCFNumberSInt64Type;  // SInt32, SInt64, Float32 or Float64
  bool isFloat = false;
  long long integer = 0;
  double real = 0;
};

struct __CFBoolean : __CFObject {
  explicit __CFBoolean(bool v) : __CFObject(CFTypeIDs::kBoolean), value(v) { immortal = true; }
  bool value;
};

struct __CFDate : __CFObject {
  explicit __CFDate(CFAbsoluteTime t) : __CFObject(CFTypeIDs::kDate), at(t) {}
  CFAbsoluteTime at;
};

struct __CFData : __CFObject {
  explicit __CFData(std::string b, bool changeable = false) : __CFObject(CFTypeIDs::kData, changeable), bytes(std::move(b)) {}
  std::string bytes;
};

struct __CFDictionary : __CFObject {
  explicit __CFDictionary(bool changeable) : __CFObject(CFTypeIDs::kDictionary, changeable) {}
  ~__CFDictionary() override;
  // key text -> (key object, value), both retained
  std::map<std::string, std::pair<CFStringRef, CFTypeRef>> entries;
};

struct __CFArray : __CFObject {
  explicit __CFArray(bool changeable) : __CFObject(CFTypeIDs::kArray, changeable) {}
  ~__CFArray() override;
  std::vector<CFTypeRef> values;  // retained
};

namespace CFInternal {

inline const __CFObject* Object(CFTypeRef cf) { return static_cast<const __CFObject*>(cf); }

// The Mac's CoreFoundation crashes when it is handed NULL where an object
// belongs (a release, a read from a dictionary, a key or value to store);
// so does this one, with the Mac's message on standard error, so that a
// test finds the call that would crash a Mac.
[[noreturn]] void CrashOnNull(const char* function);
inline void RequireObject(const void* cf, const char* function) {
  if (cf == nullptr) CrashOnNull(function);
}

template <class T>
const T* As(CFTypeRef cf, CFTypeID type) {
  const __CFObject* o = Object(cf);
  return o != nullptr && o->typeID == type ? static_cast<const T*>(o) : nullptr;
}

template <class T>
T* AsMutable(CFTypeRef cf, CFTypeID type) {
  const T* o = As<T>(cf, type);
  return o != nullptr && o->isMutable ? const_cast<T*>(o) : nullptr;
}

// A new string object holding UTF-8 text (which must be valid).
CFStringRef MakeString(const std::string& utf8);
// The UTF-8 text of a string object; "" for anything else.
std::string Text(CFTypeRef cf);

// Replaces a real file atomically, keeping the old file's mode and owner
// (new files: `newMode`). A symbolic link at the path is written through.
// On failure the old file stays and errno tells why.
bool WriteFileAtomically(const std::string& realPath, const std::string& bytes, unsigned newMode = 0644);
// The whole content of a real file; false when it cannot be read.
bool ReadWholeFile(const std::string& realPath, std::string& bytes);

// Property-list data (XML or binary) to objects, and back.
CFPropertyListRef ParsePropertyList(const std::string& bytes, CFOptionFlags mutability, CFPropertyListFormat* format);
bool SerializePropertyList(CFPropertyListRef plist, CFPropertyListFormat format, std::string& bytes);

}  // namespace CFInternal
