/*
 * Implements part of the CoreFoundation C API over plain C++ objects: strings held as UTF-8,
 * numbers as a 64-bit integer or a double, dictionaries keyed by their keys' UTF-8 text, arrays of
 * references, and dates as seconds since 2001 GMT. Objects share a __CFObject base that carries a
 * type ID, an immortal flag and an atomic retain count; containers retain what they hold and
 * release it on removal or destruction. Property lists pass through libplist: ParsePropertyList
 * and FromPlistNode turn XML or binary bytes into these objects, and ToPlistNode with
 * SerializePropertyList turn them back. File URLs keep Mac paths that MacRoot::ToReal maps to host
 * paths; files are read whole and written through a temporary file renamed into place. Only UTF-8,
 * ASCII, ISO Latin 1 and Mac OS Roman text encodings are handled.
 */
#include "CoreFoundation.h"

#include "CFInternal.h"
#include "MacRoot.h"

#include <plist/plist.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

// A file URL holding only a path, with no scheme, host or query.
struct __CFURL : __CFObject {
  explicit __CFURL(std::string p) : __CFObject(CFTypeIDs::kURL), path(std::move(p)) {}
  // The path on the simulated Mac; reads and writes map it through MacRoot::ToReal, and CFEqual
  // compares URLs by this text alone.
  std::string path;
};

// Carries no data: CFLocaleCopyCurrent makes a fresh one each time, and the formatter does not
// keep it.
struct __CFLocale : __CFObject {
  __CFLocale() : __CFObject(CFTypeIDs::kLocale) {}
};

// Keeps only the two styles; CFDateFormatterCreateStringWithDate picks its output from them,
// always in English and in the process's time zone.
struct __CFDateFormatter : __CFObject {
  __CFDateFormatter(CFDateFormatterStyle d, CFDateFormatterStyle t)
      : __CFObject(CFTypeIDs::kDateFormatter), dateStyle(d), timeStyle(t) {}
  // Chooses FormatDate's pattern; kCFDateFormatterNoStyle leaves the date part out.
  CFDateFormatterStyle dateStyle;
  // Chooses FormatTime's pattern; kCFDateFormatterNoStyle leaves the time part out.
  CFDateFormatterStyle timeStyle;
};

// Made only by MakeError; the caller owns it, and CFErrorGetCode and CFErrorCopyDescription read
// it back.
struct __CFError : __CFObject {
  __CFError(CFIndex c, std::string d) : __CFObject(CFTypeIDs::kError), code(c), description(std::move(d)) {}
  // The numeric code handed over by the property-list functions below.
  CFIndex code;
  // Plain English text; CFErrorCopyDescription returns it as a new string.
  std::string description;
};

using CFInternal::As;
using CFInternal::AsMutable;
using CFInternal::Object;

namespace {

// Seconds between 1970-01-01 and 2001-01-01, both 00:00:00 GMT.
constexpr double kUnixToReference = 978307200.0;

// The one true and the one false object; kCFBooleanTrue and kCFBooleanFalse point at these, so
// booleans can be compared by pointer as well as by value.
__CFBoolean trueObject(true);
__CFBoolean falseObject(false);

// ---- Text encodings ------------------------------------------------------

constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

// Writes one code point as 1 to 4 UTF-8 bytes, picked by its size. For example, U+00E9 takes the
// two-byte branch: 0xC0 | (0xE9 >> 6) gives 0xC3, and 0x80 | (0xE9 & 0x3F) gives 0xA9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code points of valid UTF-8 text; nothing for invalid text (overlong
// forms, surrogates, values past U+10FFFF, cut sequences).
std::optional<std::u32string> DecodeUtf8(const std::string& bytes) {
  // Works one lead byte at a time: the lead byte tells how many continuation bytes follow, gives
  // the payload bits it holds, and sets the smallest value that length may encode.
  std::u32string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t extra;
    char32_t cp;
    char32_t minimum;
    // minimum rejects overlong forms. C0 80 decodes to 0, which is below 0x80, so the whole text
    // fails.
    if (c < 0x80) { extra = 0; cp = c; minimum = 0; }
    else if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; minimum = 0x80; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; minimum = 0x800; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; minimum = 0x10000; }
    else return std::nullopt;
    // Stops a sequence cut off at the end of the text before its continuation bytes are read past
    // the string.
    if (i + extra >= bytes.size()) return std::nullopt;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Besides overlong forms this rejects values above U+10FFFF and the UTF-16 surrogate range
    // D800 to DFFF.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out += cp;
    i += extra + 1;
  }
  return out;
}

// Bytes in an encoding to UTF-8; nothing when they are not valid there.
std::optional<std::string> ToUtf8(const char* bytes, std::size_t length, CFStringEncoding encoding) {
  // The length is passed in, so embedded NUL bytes are kept.
  std::string in(bytes, length);
  switch (encoding) {
    case kCFStringEncodingUTF8:
      // UTF-8 input is only checked, then returned unchanged.
      if (!DecodeUtf8(in)) return std::nullopt;
      return in;
    case kCFStringEncodingASCII:
      for (unsigned char c : in) {
        if (c >= 0x80) return std::nullopt;
      }
      return in;
    case kCFStringEncodingMacRoman:
    // Each byte from 0x80 up becomes one character. Mac OS Roman looks up its UTF-16 value in
    // kMacRomanHigh at c - 0x80, while Latin 1 uses the byte value itself as the code point.
    // Neither case can fail.
    case kCFStringEncodingISOLatin1: {
      std::string out;
      for (unsigned char c : in) {
        if (c < 0x80) out += static_cast<char>(c);
        else AppendUtf8(out, encoding == kCFStringEncodingMacRoman ? kMacRomanHigh[c - 0x80] : c);
      }
      return out;
    }
    default:
      return std::nullopt;
  }
}

// UTF-8 to an encoding; nothing when a character has no place there.
std::optional<std::string> FromUtf8(const std::string& utf8, CFStringEncoding encoding) {
  // UTF-8 is returned unchecked; every other target decodes first, so invalid UTF-8 gives nothing.
  if (encoding == kCFStringEncodingUTF8) return utf8;
  const auto points = DecodeUtf8(utf8);
  if (!points) return std::nullopt;
  std::string out;
  for (char32_t cp : *points) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    // ASCII and Latin 1 take code points up to 0x7F and 0xFF; anything above makes the whole
    // conversion fail instead of being replaced.
    if (encoding == kCFStringEncodingASCII) return std::nullopt;
    if (encoding == kCFStringEncodingISOLatin1) {
      if (cp > 0xFF) return std::nullopt;
      out += static_cast<char>(cp);
      continue;
    }
    if (encoding != kCFStringEncodingMacRoman) return std::nullopt;
    // Mac OS Roman searches the table backwards: the byte is 0x80 plus the index where the code
    // point sits.
    const auto* end = kMacRomanHigh + 128;
    const auto* at = std::find(kMacRomanHigh, end, static_cast<char16_t>(cp));
    // The cast in the search above cuts off bits above 16, so code points past 0xFFFF are refused
    // here even when the search found a match.
    if (cp > 0xFFFF || at == end) return std::nullopt;
    out += static_cast<char>(0x80 + (at - kMacRomanHigh));
  }
  return out;
}

// Invalid UTF-8 yields an empty result. Code points above 0xFFFF become surrogate pairs: U+1F600
// minus 0x10000 is 0xF600, giving 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 = DE00.
std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (char32_t cp : DecodeUtf8(utf8).value_or(std::u32string())) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// Lowers one UTF-16 unit with towlower under the process's C locale; a surrogate unit is folded on
// its own.
char16_t FoldCase(char16_t c) { return static_cast<char16_t>(std::towlower(static_cast<wint_t>(c))); }

// With NaN neither test holds, so NaN compares equal to every number.
CFComparisonResult Compare(double a, double b) {
  return a < b ? kCFCompareLessThan : a > b ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

// ---- Containers ----------------------------------------------------------

const std::string* KeyText(const void* key) {
  // Points into the key's own string, so the pointer stays valid only while the key object lives.
  // Keys that are not strings give null, and callers then skip them.
  const auto* s = As<__CFString>(key, CFTypeIDs::kString);
  return s != nullptr ? &s->utf8 : nullptr;
}

// Keys and values must both be objects; a key that is not a string is dropped without notice.
void SetEntry(__CFDictionary* dict, const void* key, const void* value, const char* function) {
  CFInternal::RequireObject(key, function);
  CFInternal::RequireObject(value, function);
  const std::string* text = KeyText(key);
  if (text == nullptr) return;
  // The value is retained before the old one is released, so setting the value a key already holds
  // cannot free it on the way.
  CFRetain(value);
  auto it = dict->entries.find(*text);
  // When the key text is already present, only the value is replaced; the key object kept is still
  // the one from the first insertion.
  if (it != dict->entries.end()) {
    CFRelease(it->second.second);
    it->second.second = value;
  } else {
    // Each new entry holds a retained key object and a retained value, which the dictionary
    // destructor and the remove functions release.
    dict->entries.emplace(*text, std::make_pair(static_cast<CFStringRef>(CFRetain(key)), value));
  }
}

// ---- Numbers -------------------------------------------------------------

template <class T>
Boolean StoreInteger(const __CFNumber* n, void* out) {
  // Reads a number into integer type T and returns true only when the value fits exactly. For
  // example, 3.7 into int32 stores 3 and returns false, and 1e10 stores INT32_MAX and returns
  // false.
  if (n->isFloat) {
    const double d = n->real;
    const bool fits = std::isfinite(d) && d >= static_cast<double>(std::numeric_limits<T>::min()) &&
                      d <= static_cast<double>(std::numeric_limits<T>::max());
    // Values out of range, infinities and NaN clamp to T's minimum or maximum by sign; NaN is not
    // below zero, so it stores the maximum.
    T v = fits ? static_cast<T>(d) : (d < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max());
    std::memcpy(out, &v, sizeof v);
    return fits && static_cast<double>(v) == d;
  }
  const long long i = n->integer;
  const bool fits = i >= static_cast<long long>(std::numeric_limits<T>::min()) &&
                    i <= static_cast<long long>(std::numeric_limits<T>::max());
  // Stores a narrowed value even when it does not fit: 300 into int8 stores its low byte, 44, and
  // returns false.
  T v = static_cast<T>(i);
  std::memcpy(out, &v, sizeof v);
  return fits;
}

// Reads a number into float or double, returning true only when no precision is lost.
template <class T>
Boolean StoreReal(const __CFNumber* n, void* out) {
  const double source = n->isFloat ? n->real : static_cast<double>(n->integer);
  T v = static_cast<T>(source);
  std::memcpy(out, &v, sizeof v);
  // An integer must convert back to itself. 2^53 + 1 into double becomes 2^53 and fails. The
  // magnitude bound also fails values near the 64-bit limits, such as INT64_MAX, which rounds to
  // 2^63 (about 9.22e18).
  if (!n->isFloat) return static_cast<long long>(v) == n->integer && std::fabs(static_cast<double>(v)) < 9.2e18;
  // A real source succeeds when the narrowing keeps its value, so 0.1 into float fails; NaN always
  // counts as kept.
  return std::isnan(source) || static_cast<double>(v) == source;
}

// ---- Property-list data --------------------------------------------------

CFTypeRef FromPlistNode(plist_t node, CFOptionFlags mutability);

// Builds a retained object tree from a libplist node, or null when any node inside is of an
// unhandled type or holds text that is not UTF-8. One bad node fails the whole tree, and what was
// built so far is released.
CFTypeRef FromPlistNode(plist_t node, CFOptionFlags mutability) {
  // Strings and data become mutable only under MutableContainersAndLeaves; arrays and dictionaries
  // become mutable under any option except Immutable.
  const bool leaves = mutability == kCFPropertyListMutableContainersAndLeaves;
  const bool containers = mutability != kCFPropertyListImmutable;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t v = 0;
      plist_get_bool_val(node, &v);
      // Returns the shared boolean objects rather than new ones.
      return v != 0 ? kCFBooleanTrue : kCFBooleanFalse;
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      // Unsigned 64-bit values are reinterpreted as signed, the same cast ToPlistNode undoes when
      // it writes integers back, so negative integers survive a round trip.
      const long long i = static_cast<long long>(v);
      return CFNumberCreate(nullptr, kCFNumberSInt64Type, &i);
    }
    // A UID node is read as a plain integer, so it cannot be told apart from a number afterwards.
    case PLIST_UID: {
      uint64_t v = 0;
      plist_get_uid_val(node, &v);
      const long long i = static_cast<long long>(v);
      return CFNumberCreate(nullptr, kCFNumberSInt64Type, &i);
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return CFNumberCreate(nullptr, kCFNumberFloat64Type, &d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      char* s = nullptr;
      // String and key nodes are read with different getters, but both give a malloc'd copy that
      // is freed here.
      if (plist_get_node_type(node) == PLIST_STRING) plist_get_string_val(node, &s);
      else plist_get_key_val(node, &s);
      std::string text = s != nullptr ? s : "";
      std::free(s);
      if (!DecodeUtf8(text)) return nullptr;
      return new __CFString(std::move(text), leaves);
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // Seconds and microseconds from libplist go into CFDateCreate as they are, so the node's
      // seconds are treated as counting from the 2001 reference.
      return CFDateCreate(nullptr, static_cast<double>(sec) + static_cast<double>(usec) / 1e6);
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      // A null byte pointer from libplist becomes empty data, not a failure.
      std::string data(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
      std::free(bytes);
      return new __CFData(std::move(data), leaves);
    }
    case PLIST_ARRAY: {
      auto* array = new __CFArray(containers);
      const uint32_t count = plist_array_get_size(node);
      for (uint32_t i = 0; i < count; ++i) {
        // Each child is converted with the same mutability option, so the option applies at every
        // depth.
        CFTypeRef value = FromPlistNode(plist_array_get_item(node, i), mutability);
        if (value == nullptr) {
          CFRelease(array);
          return nullptr;
        }
        array->values.push_back(value);
      }
      return array;
    }
    case PLIST_DICT: {
      auto* dict = new __CFDictionary(containers);
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      bool ok = true;
      while (ok) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        // A null item marks the end of iteration; the key returned with it is still freed.
        if (item == nullptr) {
          std::free(key);
          break;
        }
        std::string keyText = key != nullptr ? key : "";
        std::free(key);
        CFTypeRef value = FromPlistNode(item, mutability);
        // Fails on a bad value or a key that is not UTF-8. The value is released because SetEntry
        // has not taken its reference yet.
        if (value == nullptr || !DecodeUtf8(keyText)) {
          if (value != nullptr) CFRelease(value);
          ok = false;
          break;
        }
        CFStringRef keyObject = CFInternal::MakeString(keyText);
        // SetEntry takes its own retains, so the temporary key and value are released right after.
        SetEntry(dict, keyObject, value, "CFDictionarySetValue");
        CFRelease(keyObject);
        CFRelease(value);
      }
      // libplist allocates the iterator with malloc, so it is freed with free on both the normal
      // and the failing path.
      std::free(it);
      if (!ok) {
        CFRelease(dict);
        return nullptr;
      }
      return dict;
    }
    default:
      return nullptr;
  }
}

// Builds a libplist tree that the caller frees, or null when the tree holds a type with no
// property-list form or a date outside the 32-bit second range. A failing child frees everything
// built so far.
plist_t ToPlistNode(CFTypeRef cf) {
  const __CFObject* o = Object(cf);
  if (o == nullptr) return nullptr;
  switch (o->typeID) {
    case CFTypeIDs::kString:
      return plist_new_string(static_cast<const __CFString*>(o)->utf8.c_str());
    case CFTypeIDs::kBoolean:
      return plist_new_bool(static_cast<const __CFBoolean*>(o)->value ? 1 : 0);
    case CFTypeIDs::kNumber: {
      const auto* n = static_cast<const __CFNumber*>(o);
      if (n->isFloat) return plist_new_real(n->real);
      // The signed value's bits go in as unsigned; -1 is stored as 0xFFFFFFFFFFFFFFFF and reads
      // back as -1.
      return plist_new_uint(static_cast<uint64_t>(n->integer));
    }
    case CFTypeIDs::kDate: {
      const double at = static_cast<const __CFDate*>(o)->at;
      // The negated form also rejects NaN, because every comparison with NaN is false.
      if (!(at > static_cast<double>(INT32_MIN) && at < static_cast<double>(INT32_MAX))) return nullptr;
      double whole = std::floor(at);
      // Splits into whole seconds and rounded microseconds. For example, 10.9999996 floors to 10,
      // and its fraction rounds to 1000000, which carries to 11 and 0. -1.25 floors to -2 with
      // 750000.
      auto usec = static_cast<int32_t>(std::lround((at - whole) * 1e6));
      if (usec >= 1000000) {
        whole += 1;
        usec -= 1000000;
      }
      return plist_new_date(static_cast<int32_t>(whole), usec);
    }
    case CFTypeIDs::kData: {
      const std::string& b = static_cast<const __CFData*>(o)->bytes;
      return plist_new_data(b.data(), b.size());
    }
    case CFTypeIDs::kArray: {
      plist_t array = plist_new_array();
      for (CFTypeRef v : static_cast<const __CFArray*>(o)->values) {
        plist_t item = ToPlistNode(v);
        if (item == nullptr) {
          plist_free(array);
          return nullptr;
        }
        plist_array_append_item(array, item);
      }
      return array;
    }
    case CFTypeIDs::kDictionary: {
      plist_t dict = plist_new_dict();
      for (const auto& [key, entry] : static_cast<const __CFDictionary*>(o)->entries) {
        plist_t item = ToPlistNode(entry.second);
        if (item == nullptr) {
          plist_free(dict);
          return nullptr;
        }
        // Dictionary keys are written from the stored key text; the key objects themselves are not
        // read.
        plist_dict_set_item(dict, key.c_str(), item);
      }
      return dict;
    }
    default:
      return nullptr;
  }
}

// Copies a property-list tree, or returns null when it holds anything else (such as a URL or an
// error). Strings, data and containers are rebuilt with the mutability the option asks for.
CFTypeRef DeepCopy(CFTypeRef cf, CFOptionFlags mutability) {
  const __CFObject* o = Object(cf);
  if (o == nullptr) return nullptr;
  const bool leaves = mutability == kCFPropertyListMutableContainersAndLeaves;
  const bool containers = mutability != kCFPropertyListImmutable;
  switch (o->typeID) {
    case CFTypeIDs::kString:
      return new __CFString(static_cast<const __CFString*>(o)->utf8, leaves);
    case CFTypeIDs::kData:
      return new __CFData(static_cast<const __CFData*>(o)->bytes, leaves);
    case CFTypeIDs::kNumber:
    case CFTypeIDs::kBoolean:
    case CFTypeIDs::kDate:
      // Numbers, booleans and dates cannot be changed once made, so the copy shares them and only
      // takes a retain.
      return CFRetain(cf);
    case CFTypeIDs::kArray: {
      auto* array = new __CFArray(containers);
      for (CFTypeRef v : static_cast<const __CFArray*>(o)->values) {
        CFTypeRef copy = DeepCopy(v, mutability);
        if (copy == nullptr) {
          CFRelease(array);
          return nullptr;
        }
        array->values.push_back(copy);
      }
      return array;
    }
    case CFTypeIDs::kDictionary: {
      auto* dict = new __CFDictionary(containers);
      for (const auto& [key, entry] : static_cast<const __CFDictionary*>(o)->entries) {
        CFTypeRef copy = DeepCopy(entry.second, mutability);
        if (copy == nullptr) {
          CFRelease(dict);
          return nullptr;
        }
        // Keys are shared with the source, not copied; SetEntry retains them for the new
        // dictionary.
        SetEntry(dict, entry.first, copy, "CFDictionarySetValue");
        CFRelease(copy);
      }
      return dict;
    }
    default:
      return nullptr;  // not a property-list object
  }
}

CFErrorRef MakeError(CFIndex code, const std::string& description) { return new __CFError(code, description); }

// The time of an absolute time in the process's time zone.
std::tm LocalTime(CFAbsoluteTime at) {
  // Converts to Unix seconds and floors, so fractions before the epoch still round toward the
  // earlier second.
  const auto unixTime = static_cast<std::time_t>(std::floor(at + kUnixToReference));
  std::tm tm{};
  ::localtime_r(&unixTime, &tm);
  return tm;
}

// Gives the zone abbreviation from localtime_r. UTC, GMT and an empty or missing zone all print as
// GMT. A numeric zone such as "+03" becomes "GMT+03".
std::string ZoneName(const std::tm& tm) {
  std::string zone = tm.tm_zone != nullptr ? tm.tm_zone : "GMT";
  if (zone == "UTC" || zone == "GMT" || zone.empty()) return "GMT";
  if (zone[0] == '+' || zone[0] == '-') return "GMT" + zone;
  return zone;
}

// Dates are always in English whatever the locale. The short style prints the year's last two
// digits, so tm_year 105 shows as 05. NoStyle and unknown styles give an empty string.
std::string FormatDate(const std::tm& tm, CFDateFormatterStyle style) {
  static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
  static const char* const days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  char out[128];
  switch (style) {
    case kCFDateFormatterShortStyle:
      std::snprintf(out, sizeof out, "%d/%d/%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
      break;
    case kCFDateFormatterMediumStyle:
      std::snprintf(out, sizeof out, "%.3s %d, %d", months[tm.tm_mon], tm.tm_mday, tm.tm_year + 1900);
      break;
    case kCFDateFormatterLongStyle:
      std::snprintf(out, sizeof out, "%s %d, %d", months[tm.tm_mon], tm.tm_mday, tm.tm_year + 1900);
      break;
    case kCFDateFormatterFullStyle:
      std::snprintf(out, sizeof out, "%s, %s %d, %d", days[tm.tm_wday], months[tm.tm_mon], tm.tm_mday,
                    tm.tm_year + 1900);
      break;
    default:
      return {};
  }
  return out;
}

std::string FormatTime(const std::tm& tm, CFDateFormatterStyle style) {
  if (style == kCFDateFormatterNoStyle) return {};
  // Converts to 12-hour time: hour 0 shows as 12 AM, hour 12 as 12 PM, and hour 13 as 1 PM.
  const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  const char* half = tm.tm_hour < 12 ? "AM" : "PM";
  char out[96];
  if (style == kCFDateFormatterShortStyle) {
    std::snprintf(out, sizeof out, "%d:%02d %s", hour12, tm.tm_min, half);
  } else if (style == kCFDateFormatterMediumStyle) {
    std::snprintf(out, sizeof out, "%d:%02d:%02d %s", hour12, tm.tm_min, tm.tm_sec, half);
  } else {
    std::snprintf(out, sizeof out, "%d:%02d:%02d %s %s", hour12, tm.tm_min, tm.tm_sec, half, ZoneName(tm).c_str());
  }
  return out;
}

}  // namespace

// ---- Object model ----------------------------------------------------------

__CFDictionary::~__CFDictionary() {
  // Releases the key object and the value that SetEntry retained for each entry.
  for (auto& [text, entry] : entries) {
    CFRelease(entry.first);
    CFRelease(entry.second);
  }
}

__CFArray::~__CFArray() {
  for (CFTypeRef v : values) CFRelease(v);
}

const CFBooleanRef kCFBooleanTrue = &trueObject;
const CFBooleanRef kCFBooleanFalse = &falseObject;
// The creation functions in this file take callback pointers but never read them, so these only
// need to exist for callers to pass.
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0};
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0};
const CFArrayCallBacks kCFTypeArrayCallBacks = {0};

namespace CFInternal {

// Flushes before abort, because abort does not flush stdio buffers and the message would otherwise
// be lost.
void CrashOnNull(const char* function) {
  std::fprintf(stderr, "*** %s() called with NULL ***\n", function);
  std::fflush(stderr);
  std::abort();
}

// Returns a new string that the caller owns; the text is not checked for UTF-8.
CFStringRef MakeString(const std::string& utf8) { return new __CFString(utf8); }

std::string Text(CFTypeRef cf) {
  const auto* s = As<__CFString>(cf, CFTypeIDs::kString);
  // Anything that is not a string reads as empty text.
  return s != nullptr ? s->utf8 : std::string();
}

// Reads a regular file whole into `bytes`, and leaves `bytes` unchanged on failure with errno
// describing the cause. O_CLOEXEC keeps the descriptor from passing to child processes across
// exec.
bool ReadWholeFile(const std::string& realPath, std::string& bytes) {
  const int fd = ::open(realPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // A path that opens but is not a regular file, such as a directory, fails; errno is set to
    // EISDIR only when nothing else set it.
    if (errno == 0) errno = EISDIR;
    return false;
  }
  std::string out;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A read cut short by a signal is retried. Other errors keep their errno across close, so
      // callers can map ENOENT or EACCES.
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  bytes = std::move(out);
  return true;
}

// Replaces a file by writing a hidden temporary file in the same folder and renaming it over the
// target, so readers see either the old or the new content, never a partial write. `newMode`
// applies only when no file existed.
bool WriteFileAtomically(const std::string& realPath, const std::string& bytes, unsigned newMode) {
  std::string target = realPath;
  struct stat st {};
  bool existed = ::stat(realPath.c_str(), &st) == 0;
  if (existed) {
    if (!S_ISREG(st.st_mode)) {
      errno = EISDIR;
      return false;
    }
    // For an existing path, symlinks are resolved so the rename replaces the file the link points
    // at and the link itself stays.
    if (char* resolved = ::realpath(realPath.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }
  const std::size_t slash = target.rfind('/');
  // Derives the folder and name for the temporary file. "/x" gives folder "/" and temporary
  // "//.x.XXXXXX"; a bare "a" gives "./.a.XXXXXX".
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = folder + "/." + name + ".XXXXXX";
  std::vector<char> pattern(temp.begin(), temp.end());
  pattern.push_back('\0');
  // mkostemp fills in the XXXXXX in place, so the pattern lives in a writable buffer and the final
  // name is copied back into `temp`.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return false;
  temp = pattern.data();
  // Every failure after the temporary file exists closes it, removes it and restores the error
  // that caused the failure.
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    errno = error;
    return false;
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (existed) {
    // The owner first: changing it may clear set-id bits that the mode
    // then puts back.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0 && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
      if (::geteuid() == 0) return fail(errno);
    }
    // Copies permission and set-id bits from the old file, leaving out the file-type bits.
    if (::fchmod(fd, st.st_mode & 07777) != 0) return fail(errno);
  } else if (::fchmod(fd, newMode) != 0) {
    return fail(errno);
  }
  // Content is flushed to disk before the rename, so a crash cannot leave the new name pointing at
  // unwritten data.
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return false;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return false;
  }
  return true;
}

// Returns a retained object tree or null, and sets `format` only on success. Empty input and input
// over 4 GiB are refused because libplist takes a 32-bit length.
CFPropertyListRef ParsePropertyList(const std::string& bytes, CFOptionFlags mutability, CFPropertyListFormat* format) {
  if (bytes.empty() || bytes.size() > UINT32_MAX) return nullptr;
  // Binary plists are recognised by their "bplist00" magic at the start.
  const bool binary = bytes.compare(0, 8, "bplist00") == 0;
  if (!binary) {
    // libplist takes anything that is not binary for XML; ask for the XML
    // form's opening first so that other text is not half-parsed.
    const std::size_t start = bytes.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    // Only leading whitespace and the bytes of a UTF-8 byte-order mark may come before the opening
    // '<'; anything else is refused.
    if (start == std::string::npos || bytes[start] != '<') return nullptr;
  }
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (root == nullptr) return nullptr;
  // libplist's tree is always freed here; the result owns its own objects.
  CFPropertyListRef result = FromPlistNode(root, mutability);
  plist_free(root);
  if (result != nullptr && format != nullptr) {
    *format = binary ? kCFPropertyListBinaryFormat_v1_0 : kCFPropertyListXMLFormat_v1_0;
  }
  return result;
}

// Writes XML or binary version 1.0 only. A tree with no property-list form fails before anything
// is assigned to `bytes`.
bool SerializePropertyList(CFPropertyListRef plist, CFPropertyListFormat format, std::string& bytes) {
  if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0) return false;
  plist_t node = ToPlistNode(plist);
  if (node == nullptr) return false;
  char* out = nullptr;
  uint32_t length = 0;
  if (format == kCFPropertyListXMLFormat_v1_0) plist_to_xml(node, &out, &length);
  else plist_to_bin(node, &out, &length);
  plist_free(node);
  if (out == nullptr) return false;
  bytes.assign(out, length);
  // Each output form is freed with the libplist function that matches how it was made.
  if (format == kCFPropertyListXMLFormat_v1_0) plist_to_xml_free(out);
  else plist_to_bin_free(out);
  return true;
}

}  // namespace CFInternal

CFTypeID CFGetTypeID(CFTypeRef cf) {
  CFInternal::RequireObject(cf, "CFGetTypeID");
  // The type ID is stored in the object, so this works for every object type, including the
  // private ones here.
  return Object(cf)->typeID;
}
CFTypeID CFStringGetTypeID() { return CFTypeIDs::kString; }
CFTypeID CFNumberGetTypeID() { return CFTypeIDs::kNumber; }
CFTypeID CFBooleanGetTypeID() { return CFTypeIDs::kBoolean; }
CFTypeID CFDateGetTypeID() { return CFTypeIDs::kDate; }
CFTypeID CFDataGetTypeID() { return CFTypeIDs::kData; }
CFTypeID CFDictionaryGetTypeID() { return CFTypeIDs::kDictionary; }
CFTypeID CFArrayGetTypeID() { return CFTypeIDs::kArray; }
CFTypeID CFURLGetTypeID() { return CFTypeIDs::kURL; }
CFTypeID CFErrorGetTypeID() { return CFTypeIDs::kError; }

CFTypeRef CFRetain(CFTypeRef cf) {
  CFInternal::RequireObject(cf, "CFRetain");
  auto* o = const_cast<__CFObject*>(Object(cf));
  // Immortal objects (the constant strings) are never counted. Incrementing needs no ordering,
  // since the caller already holds a reference.
  if (!o->immortal) o->retainCount.fetch_add(1, std::memory_order_relaxed);
  return cf;
}

void CFRelease(CFTypeRef cf) {
  CFInternal::RequireObject(cf, "CFRelease");
  auto* o = const_cast<__CFObject*>(Object(cf));
  if (o->immortal) return;
  // Only the release that drops the count from 1 deletes. acq_rel makes every earlier write by
  // other holders visible to the deleting thread.
  if (o->retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete o;
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
  CFInternal::RequireObject(cf, "CFGetRetainCount");
  const __CFObject* o = Object(cf);
  // Immortal objects report LONG_MAX, since their count is never kept.
  return o->immortal ? LONG_MAX : o->retainCount.load();
}

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
  CFInternal::RequireObject(a, "CFEqual");
  CFInternal::RequireObject(b, "CFEqual");
  // The same pointer is equal whatever its type, including types with no equality of their own
  // below.
  if (a == b) return true;
  const __CFObject* x = Object(a);
  const __CFObject* y = Object(b);
  if (x->typeID != y->typeID) return false;
  switch (x->typeID) {
    case CFTypeIDs::kString:
      return static_cast<const __CFString*>(x)->utf8 == static_cast<const __CFString*>(y)->utf8;
    case CFTypeIDs::kNumber:
      // Numbers compare by value across types, so an integer 3 equals a float 3.0.
      return CFNumberCompare(static_cast<CFNumberRef>(a), static_cast<CFNumberRef>(b), nullptr) == kCFCompareEqualTo;
    case CFTypeIDs::kBoolean:
      return static_cast<const __CFBoolean*>(x)->value == static_cast<const __CFBoolean*>(y)->value;
    case CFTypeIDs::kDate:
      // Dates must hold the very same double; no tolerance is allowed.
      return static_cast<const __CFDate*>(x)->at == static_cast<const __CFDate*>(y)->at;
    case CFTypeIDs::kData:
      return static_cast<const __CFData*>(x)->bytes == static_cast<const __CFData*>(y)->bytes;
    case CFTypeIDs::kArray: {
      const auto& u = static_cast<const __CFArray*>(x)->values;
      const auto& v = static_cast<const __CFArray*>(y)->values;
      if (u.size() != v.size()) return false;
      for (std::size_t i = 0; i < u.size(); ++i) {
        if (!CFEqual(u[i], v[i])) return false;
      }
      return true;
    }
    case CFTypeIDs::kDictionary: {
      const auto& u = static_cast<const __CFDictionary*>(x)->entries;
      const auto& v = static_cast<const __CFDictionary*>(y)->entries;
      if (u.size() != v.size()) return false;
      // Walks both entry sets in step, comparing each key's text and value; the sizes were already
      // checked to match.
      for (auto i = u.begin(), j = v.begin(); i != u.end(); ++i, ++j) {
        if (i->first != j->first || !CFEqual(i->second.second, j->second.second)) return false;
      }
      return true;
    }
    case CFTypeIDs::kURL:
      return static_cast<const __CFURL*>(x)->path == static_cast<const __CFURL*>(y)->path;
    default:
      // Locales, formatters and errors are equal only to themselves.
      return false;
  }
}

// ---- Strings -----------------------------------------------------------------

CFStringRef __CFStringMakeConstantString(const char* cStr) {
  // Keeps one immortal string per distinct C text, so the same literal always yields the same
  // object, which callers never need to release. The mutex guards the shared cache across threads.
  static std::mutex lock;
  static auto* constants = new std::map<std::string, __CFString*>();  // lives for the whole run
  std::lock_guard<std::mutex> guard(lock);
  const std::string text = cStr != nullptr ? cStr : "";
  auto it = constants->find(text);
  if (it != constants->end()) return it->second;
  // Source text is UTF-8; anything else is taken as Mac OS Roman.
  auto* s = new __CFString(DecodeUtf8(text) ? text : *ToUtf8(text.data(), text.size(), kCFStringEncodingMacRoman));
  s->immortal = true;
  constants->emplace(text, s);
  return s;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
  // The C string must end in a NUL, and its bytes are checked against the encoding; text that is
  // not valid in it returns null.
  CFInternal::RequireObject(cStr, "CFStringCreateWithCString");
  auto text = ToUtf8(cStr, std::strlen(cStr), encoding);
  if (!text) return nullptr;
  return new __CFString(std::move(*text));
}

Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
  CFInternal::RequireObject(str, "CFStringGetCString");
  if (buffer == nullptr || bufferSize <= 0) return false;
  // The buffer is cleared first, so every failure after this point leaves an empty C string.
  buffer[0] = '\0';
  const auto* s = As<__CFString>(str, CFTypeIDs::kString);
  if (s == nullptr) return false;
  const auto encoded = FromUtf8(s->utf8, encoding);
  // Room is needed for the terminating NUL: "abc" needs a bufferSize of at least 4.
  if (!encoded || encoded->size() + 1 > static_cast<std::size_t>(bufferSize)) return false;
  std::memcpy(buffer, encoded->c_str(), encoded->size() + 1);
  return true;
}

CFIndex CFStringGetLength(CFStringRef str) {
  CFInternal::RequireObject(str, "CFStringGetLength");
  const auto* s = As<__CFString>(str, CFTypeIDs::kString);
  // Counts UTF-16 units, not bytes or code points: "é" counts 1 although it is two UTF-8 bytes,
  // and U+1F600 counts 2.
  return s != nullptr ? static_cast<CFIndex>(Utf16(s->utf8).size()) : 0;
}

CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFOptionFlags options) {
  CFInternal::RequireObject(a, "CFStringCompare");
  CFInternal::RequireObject(b, "CFStringCompare");
  // Orders by UTF-16 unit value, not by locale collation. Anything that is not a string compares
  // as empty text.
  std::u16string x = Utf16(CFInternal::Text(a));
  std::u16string y = Utf16(CFInternal::Text(b));
  if ((options & kCFCompareCaseInsensitive) != 0) {
    std::transform(x.begin(), x.end(), x.begin(), FoldCase);
    std::transform(y.begin(), y.end(), y.begin(), FoldCase);
  }
  const int c = x.compare(y);
  return c < 0 ? kCFCompareLessThan : c > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

CFStringRef CFStringCreateWithPascalString(CFAllocatorRef, ConstStr255Param pStr, CFStringEncoding encoding) {
  if (pStr == nullptr) return nullptr;
  // The first byte is the length, so at most 255 bytes are read after it.
  auto text = ToUtf8(reinterpret_cast<const char*>(pStr + 1), pStr[0], encoding);
  if (!text) return nullptr;
  return new __CFString(std::move(*text));
}

Boolean CFStringGetPascalString(CFStringRef str, StringPtr buffer, CFIndex bufferSize, CFStringEncoding encoding) {
  CFInternal::RequireObject(str, "CFStringGetPascalString");
  if (buffer == nullptr || bufferSize <= 0) return false;
  buffer[0] = 0;
  const auto* s = As<__CFString>(str, CFTypeIDs::kString);
  if (s == nullptr) return false;
  const auto encoded = FromUtf8(s->utf8, encoding);
  // Fails when the encoded text is over 255 bytes or the buffer cannot hold it plus the length
  // byte; the buffer then holds an empty Pascal string.
  if (!encoded || encoded->size() > 255 || static_cast<CFIndex>(encoded->size()) + 1 > bufferSize) return false;
  buffer[0] = static_cast<unsigned char>(encoded->size());
  std::memcpy(buffer + 1, encoded->data(), encoded->size());
  return true;
}

// ---- Numbers -----------------------------------------------------------------

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* valuePtr) {
  // Reads the value by memcpy, so `valuePtr` need not be aligned. An unknown type returns null
  // without reading anything.
  CFInternal::RequireObject(valuePtr, "CFNumberCreate");
  auto* n = new __CFNumber();
  // Integers are kept as long long and reals as double. `type` records a canonical type: the small
  // integer types report SInt32, long and CFIndex report SInt64, and float reports Float32.
  auto integer = [&](long long v, CFNumberType canonical) {
    n->integer = v;
    n->type = canonical;
  };
  auto real = [&](double v, CFNumberType canonical) {
    n->isFloat = true;
    n->real = v;
    n->type = canonical;
  };
  switch (type) {
    case kCFNumberSInt8Type: { int8_t v; std::memcpy(&v, valuePtr, sizeof v); integer(v, kCFNumberSInt32Type); break; }
    case kCFNumberCharType: { char v; std::memcpy(&v, valuePtr, sizeof v); integer(v, kCFNumberSInt32Type); break; }
    case kCFNumberSInt16Type:
    case kCFNumberShortType: { int16_t v; std::memcpy(&v, valuePtr, sizeof v); integer(v, kCFNumberSInt32Type); break; }
    case kCFNumberSInt32Type:
    case kCFNumberIntType: { int32_t v; std::memcpy(&v, valuePtr, sizeof v); integer(v, kCFNumberSInt32Type); break; }
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType: { int64_t v; std::memcpy(&v, valuePtr, sizeof v); integer(v, kCFNumberSInt64Type); break; }
    case kCFNumberLongType:
    case kCFNumberCFIndexType: { long v; std::memcpy(&v, valuePtr, sizeof v); integer(v, kCFNumberSInt64Type); break; }
    case kCFNumberFloat32Type:
    case kCFNumberFloatType: { float v; std::memcpy(&v, valuePtr, sizeof v); real(v, kCFNumberFloat32Type); break; }
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType: { double v; std::memcpy(&v, valuePtr, sizeof v); real(v, kCFNumberFloat64Type); break; }
    default:
      delete n;
      return nullptr;
  }
  return n;
}

CFNumberType CFNumberGetType(CFNumberRef number) {
  CFInternal::RequireObject(number, "CFNumberGetType");
  const auto* n = As<__CFNumber>(number, CFTypeIDs::kNumber);
  // Gives the canonical type set at creation, so a number made as SInt8 reports SInt32; anything
  // that is not a number reports 0.
  return n != nullptr ? n->type : 0;
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
  CFInternal::RequireObject(number, "CFNumberIsFloatType");
  const auto* n = As<__CFNumber>(number, CFTypeIDs::kNumber);
  return n != nullptr && n->isFloat;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr) {
  CFInternal::RequireObject(number, "CFNumberGetValue");
  const auto* n = As<__CFNumber>(number, CFTypeIDs::kNumber);
  // The bool tells whether the value fit exactly; when it did not, an approximation is still
  // stored.
  if (n == nullptr || valuePtr == nullptr) return false;
  switch (type) {
    case kCFNumberSInt8Type: return StoreInteger<int8_t>(n, valuePtr);
    case kCFNumberCharType: return StoreInteger<char>(n, valuePtr);
    case kCFNumberSInt16Type:
    case kCFNumberShortType: return StoreInteger<int16_t>(n, valuePtr);
    case kCFNumberSInt32Type:
    case kCFNumberIntType: return StoreInteger<int32_t>(n, valuePtr);
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType: return StoreInteger<int64_t>(n, valuePtr);
    case kCFNumberLongType:
    case kCFNumberCFIndexType: return StoreInteger<long>(n, valuePtr);
    case kCFNumberFloat32Type:
    case kCFNumberFloatType: return StoreReal<float>(n, valuePtr);
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType: return StoreReal<double>(n, valuePtr);
    default: return false;
  }
}

// Anything that is not a number sorts before any number, and two of them compare equal.
CFComparisonResult CFNumberCompare(CFNumberRef a, CFNumberRef b, void*) {
  CFInternal::RequireObject(a, "CFNumberCompare");
  CFInternal::RequireObject(b, "CFNumberCompare");
  const auto* x = As<__CFNumber>(a, CFTypeIDs::kNumber);
  const auto* y = As<__CFNumber>(b, CFTypeIDs::kNumber);
  if (x == nullptr || y == nullptr) return x == y ? kCFCompareEqualTo : x == nullptr ? kCFCompareLessThan : kCFCompareGreaterThan;
  // Two integers compare exactly as 64-bit values, which avoids losing precision through double
  // above 2^53.
  if (!x->isFloat && !y->isFloat) {
    return x->integer < y->integer ? kCFCompareLessThan : x->integer > y->integer ? kCFCompareGreaterThan : kCFCompareEqualTo;
  }
  // Mixed or real numbers compare as doubles, where NaN equals everything.
  return Compare(x->isFloat ? x->real : static_cast<double>(x->integer), y->isFloat ? y->real : static_cast<double>(y->integer));
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
  CFInternal::RequireObject(boolean, "CFBooleanGetValue");
  const auto* b = As<__CFBoolean>(boolean, CFTypeIDs::kBoolean);
  return b != nullptr && b->value;
}

// ---- Dates -------------------------------------------------------------------

CFAbsoluteTime CFAbsoluteTimeGetCurrent() {
  // A machine fact named "now" fixes the clock when its text begins with a number. Any trailing
  // text is ignored, so "12.5xyz" reads as 12.5; text that is not a number falls back to the real
  // clock.
  if (MacRoot::HasMachineFact("now")) {
    const std::string fixed = MacRoot::ReadMachineFact("now");
    char* end = nullptr;
    const double at = std::strtod(fixed.c_str(), &end);
    if (end != fixed.c_str()) return at;
  }
  struct timeval tv {};
  ::gettimeofday(&tv, nullptr);
  // Moves Unix seconds to the 2001 reference and adds the microseconds.
  return static_cast<double>(tv.tv_sec) - kUnixToReference + static_cast<double>(tv.tv_usec) / 1e6;
}

// Any double is accepted, including NaN.
CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at) { return new __CFDate(at); }

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date) {
  CFInternal::RequireObject(date, "CFDateGetAbsoluteTime");
  const auto* d = As<__CFDate>(date, CFTypeIDs::kDate);
  // Anything that is not a date reads as 0, the reference instant.
  return d != nullptr ? d->at : 0;
}

CFComparisonResult CFDateCompare(CFDateRef a, CFDateRef b, void*) {
  CFInternal::RequireObject(a, "CFDateCompare");
  CFInternal::RequireObject(b, "CFDateCompare");
  return Compare(CFDateGetAbsoluteTime(a), CFDateGetAbsoluteTime(b));
}

// Treats the fields as GMT, since the time-zone argument is ignored, and does not range-check
// them.
CFAbsoluteTime CFGregorianDateGetAbsoluteTime(CFGregorianDate g, CFTimeZoneRef) {
  // Days from 2001-01-01 by the proleptic Gregorian calendar (civil days
  // algorithm), then the time of day.
  long long y = g.year;
  const int m = g.month;
  // Counts years from March, so February's leap day is the last day of the year. For 2001-01-01: y
  // becomes 2000, era 5, yoe 0, and doy is (153*10+2)/5 = 306.
  y -= m <= 2 ? 1 : 0;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + g.day - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 moves the day count from the algorithm's own starting day to 1970-01-01. For 2001-01-01
  // this gives 5*146097 + 306 - 719468 = 11323.
  const long long daysSince1970 = era * 146097 + doe - 719468;
  // 11323 is 978307200 / 86400, the days from 1970 to 2001, so the worked date above comes out at
  // 0.
  const long long daysSince2001 = daysSince1970 - 11323;
  return static_cast<double>(daysSince2001) * 86400.0 + g.hour * 3600.0 + g.minute * 60.0 + g.second;
}

// ---- Data ----------------------------------------------------------------------

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
  // A negative length, or null bytes with a positive length, returns null; null bytes with length
  // 0 give empty data.
  if (length < 0 || (bytes == nullptr && length > 0)) return nullptr;
  return new __CFData(std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
}

CFIndex CFDataGetLength(CFDataRef data) {
  CFInternal::RequireObject(data, "CFDataGetLength");
  const auto* d = As<__CFData>(data, CFTypeIDs::kData);
  return d != nullptr ? static_cast<CFIndex>(d->bytes.size()) : 0;
}

const UInt8* CFDataGetBytePtr(CFDataRef data) {
  CFInternal::RequireObject(data, "CFDataGetBytePtr");
  const auto* d = As<__CFData>(data, CFTypeIDs::kData);
  return d != nullptr ? reinterpret_cast<const UInt8*>(d->bytes.data()) : nullptr;
}

// ---- Dictionaries --------------------------------------------------------------

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex numValues,
                                   const CFDictionaryKeyCallBacks*, const CFDictionaryValueCallBacks*) {
  // The dictionary is immutable. Null key or value arrays give an empty dictionary, and non-string
  // keys are dropped by SetEntry.
  auto* dict = new __CFDictionary(false);
  for (CFIndex i = 0; i < numValues && keys != nullptr && values != nullptr; ++i) {
    SetEntry(dict, keys[i], values[i], "CFDictionaryCreate");
  }
  return dict;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks*,
                                                 const CFDictionaryValueCallBacks*) {
  return new __CFDictionary(true);
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex, CFDictionaryRef dict) {
  CFInternal::RequireObject(dict, "CFDictionaryCreateMutableCopy");
  const auto* source = As<__CFDictionary>(dict, CFTypeIDs::kDictionary);
  if (source == nullptr) return nullptr;
  auto* copy = new __CFDictionary(true);
  // Shares the source's key and value objects, retaining each; nothing is copied deeply.
  for (const auto& [text, entry] : source->entries) SetEntry(copy, entry.first, entry.second, "CFDictionaryCreateMutableCopy");
  return copy;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dict) {
  CFInternal::RequireObject(dict, "CFDictionaryGetCount");
  const auto* d = As<__CFDictionary>(dict, CFTypeIDs::kDictionary);
  return d != nullptr ? static_cast<CFIndex>(d->entries.size()) : 0;
}

// The entry of a key; `function` names the caller for the crash message.
static const void* DictionaryValue(CFDictionaryRef dict, const void* key, const char* function) {
  CFInternal::RequireObject(dict, function);
  CFInternal::RequireObject(key, function);
  const auto* d = As<__CFDictionary>(dict, CFTypeIDs::kDictionary);
  const std::string* text = KeyText(key);
  if (d == nullptr || text == nullptr) return nullptr;
  auto it = d->entries.find(*text);
  return it != d->entries.end() ? it->second.second : nullptr;
}

const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key) {
  return DictionaryValue(dict, key, "CFDictionaryGetValue");
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dict, const void* key, const void** value) {
  const void* found = DictionaryValue(dict, key, "CFDictionaryGetValueIfPresent");
  // `value` is left untouched when the key is absent.
  if (found != nullptr && value != nullptr) *value = found;
  return found != nullptr;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef dict, const void* key) {
  return DictionaryValue(dict, key, "CFDictionaryContainsKey") != nullptr;
}

// The caller's arrays must have room for CFDictionaryGetCount entries. The pointers handed out are
// not retained and stay valid only while the dictionary holds them.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void** keys, const void** values) {
  CFInternal::RequireObject(dict, "CFDictionaryGetKeysAndValues");
  const auto* d = As<__CFDictionary>(dict, CFTypeIDs::kDictionary);
  if (d == nullptr) return;
  std::size_t i = 0;
  for (const auto& [text, entry] : d->entries) {
    if (keys != nullptr) keys[i] = entry.first;
    if (values != nullptr) values[i] = entry.second;
    ++i;
  }
}

void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
  CFInternal::RequireObject(dict, "CFDictionarySetValue");
  // A dictionary that AsMutable refuses is left unchanged without notice.
  if (auto* d = AsMutable<__CFDictionary>(dict, CFTypeIDs::kDictionary)) SetEntry(d, key, value, "CFDictionarySetValue");
}

void CFDictionaryAddValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
  CFInternal::RequireObject(value, "CFDictionaryAddValue");
  // Adds only when the key is absent; an existing value is kept.
  if (DictionaryValue(dict, key, "CFDictionaryAddValue") == nullptr) CFDictionarySetValue(dict, key, value);
}

void CFDictionaryReplaceValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
  CFInternal::RequireObject(value, "CFDictionaryReplaceValue");
  // Replaces only when the key is present; a missing key adds nothing.
  if (DictionaryValue(dict, key, "CFDictionaryReplaceValue") != nullptr) CFDictionarySetValue(dict, key, value);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void* key) {
  CFInternal::RequireObject(dict, "CFDictionaryRemoveValue");
  CFInternal::RequireObject(key, "CFDictionaryRemoveValue");
  auto* d = AsMutable<__CFDictionary>(dict, CFTypeIDs::kDictionary);
  const std::string* text = KeyText(key);
  if (d == nullptr || text == nullptr) return;
  auto it = d->entries.find(*text);
  if (it == d->entries.end()) return;
  // Copies the entry and erases it before releasing, so the dictionary no longer refers to objects
  // that the releases may free.
  const auto entry = it->second;
  d->entries.erase(it);
  CFRelease(entry.first);
  CFRelease(entry.second);
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef dict) {
  CFInternal::RequireObject(dict, "CFDictionaryRemoveAllValues");
  auto* d = AsMutable<__CFDictionary>(dict, CFTypeIDs::kDictionary);
  if (d == nullptr) return;
  // Moves the entries out before releasing them, so any code run by a release that reaches this
  // dictionary finds it empty; clear gives the moved-from map a known empty state.
  auto entries = std::move(d->entries);
  d->entries.clear();
  for (auto& [text, entry] : entries) {
    CFRelease(entry.first);
    CFRelease(entry.second);
  }
}

// ---- Arrays ----------------------------------------------------------------------

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues, const CFArrayCallBacks*) {
  auto* array = new __CFArray(false);
  // Each value is retained. Null values with a positive count give an empty array.
  for (CFIndex i = 0; i < numValues && values != nullptr; ++i) array->values.push_back(CFRetain(values[i]));
  return array;
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks*) { return new __CFArray(true); }

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex, CFArrayRef array) {
  CFInternal::RequireObject(array, "CFArrayCreateMutableCopy");
  const auto* source = As<__CFArray>(array, CFTypeIDs::kArray);
  if (source == nullptr) return nullptr;
  auto* copy = new __CFArray(true);
  // The copy shares the source's elements and retains each one.
  for (CFTypeRef v : source->values) copy->values.push_back(CFRetain(v));
  return copy;
}

CFIndex CFArrayGetCount(CFArrayRef array) {
  CFInternal::RequireObject(array, "CFArrayGetCount");
  const auto* a = As<__CFArray>(array, CFTypeIDs::kArray);
  return a != nullptr ? static_cast<CFIndex>(a->values.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
  CFInternal::RequireObject(array, "CFArrayGetValueAtIndex");
  const auto* a = As<__CFArray>(array, CFTypeIDs::kArray);
  // An index out of range returns null instead of failing.
  if (a == nullptr || index < 0 || static_cast<std::size_t>(index) >= a->values.size()) return nullptr;
  return a->values[static_cast<std::size_t>(index)];
}

Boolean CFArrayContainsValue(CFArrayRef array, CFRange range, const void* value) {
  CFInternal::RequireObject(array, "CFArrayContainsValue");
  CFInternal::RequireObject(value, "CFArrayContainsValue");
  const auto* a = As<__CFArray>(array, CFTypeIDs::kArray);
  if (a == nullptr || range.location < 0 || range.length < 0) return false;
  // The range is cut at the array's end: location 2 with length 10 on five elements checks indexes
  // 2 to 4, and a location past the end checks nothing.
  const auto end = std::min(a->values.size(), static_cast<std::size_t>(range.location + range.length));
  for (auto i = static_cast<std::size_t>(range.location); i < end; ++i) {
    if (CFEqual(a->values[i], value)) return true;
  }
  return false;
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value) {
  CFInternal::RequireObject(array, "CFArrayAppendValue");
  CFInternal::RequireObject(value, "CFArrayAppendValue");
  auto* a = AsMutable<__CFArray>(array, CFTypeIDs::kArray);
  // Elements are compared with CFEqual, by value.
  if (a != nullptr) a->values.push_back(CFRetain(value));
}

void CFArraySetValueAtIndex(CFMutableArrayRef array, CFIndex index, const void* value) {
  CFInternal::RequireObject(array, "CFArraySetValueAtIndex");
  CFInternal::RequireObject(value, "CFArraySetValueAtIndex");
  auto* a = AsMutable<__CFArray>(array, CFTypeIDs::kArray);
  // An index equal to the count appends; anything larger is ignored.
  if (a == nullptr || index < 0 || static_cast<std::size_t>(index) > a->values.size()) return;
  // Retaining before the old value is released keeps a value stored over itself alive.
  CFRetain(value);
  if (static_cast<std::size_t>(index) == a->values.size()) {
    a->values.push_back(value);
    return;
  }
  CFTypeRef old = a->values[static_cast<std::size_t>(index)];
  a->values[static_cast<std::size_t>(index)] = value;
  CFRelease(old);
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef array, CFIndex index) {
  CFInternal::RequireObject(array, "CFArrayRemoveValueAtIndex");
  auto* a = AsMutable<__CFArray>(array, CFTypeIDs::kArray);
  if (a == nullptr || index < 0 || static_cast<std::size_t>(index) >= a->values.size()) return;
  CFTypeRef old = a->values[static_cast<std::size_t>(index)];
  // Later elements shift down by one; the old value is released only after the array stops
  // referring to it.
  a->values.erase(a->values.begin() + index);
  CFRelease(old);
}

// ---- Property lists ------------------------------------------------------------

CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef, CFPropertyListRef plist, CFOptionFlags mutabilityOption) {
  CFInternal::RequireObject(plist, "CFPropertyListCreateDeepCopy");
  // The result is a new retained tree, or null when the plist holds a type DeepCopy cannot copy.
  return DeepCopy(plist, mutabilityOption);
}

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data, CFOptionFlags options,
                                               CFPropertyListFormat* format, CFErrorRef* error) {
  // `*error` is cleared first and set only on failure; the caller owns the error it gets.
  if (error != nullptr) *error = nullptr;
  const auto* d = As<__CFData>(data, CFTypeIDs::kData);
  // `options` is passed on as the mutability option for the objects built.
  CFPropertyListRef result = d != nullptr ? CFInternal::ParsePropertyList(d->bytes, options, format) : nullptr;
  if (result == nullptr && error != nullptr) *error = MakeError(3840, "The data couldn't be read because it isn't in the correct format.");
  return result;
}

CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef plist, CFPropertyListFormat format, CFOptionFlags,
                                   CFErrorRef* error) {
  if (error != nullptr) *error = nullptr;
  std::string bytes;
  if (!CFInternal::SerializePropertyList(plist, format, bytes)) {
    // Fails for a format other than XML or binary version 1.0, and for a tree with no
    // property-list form.
    if (error != nullptr) *error = MakeError(3851, "Property list invalid for format");
    return nullptr;
  }
  // The new data object owns the serialized bytes.
  return new __CFData(std::move(bytes));
}

CFIndex CFErrorGetCode(CFErrorRef error) {
  // Anything that is not an error reads as code 0.
  const auto* e = As<__CFError>(error, CFTypeIDs::kError);
  return e != nullptr ? e->code : 0;
}

CFStringRef CFErrorCopyDescription(CFErrorRef error) {
  const auto* e = As<__CFError>(error, CFTypeIDs::kError);
  return e != nullptr ? CFInternal::MakeString(e->description) : nullptr;
}

// ---- File URLs -------------------------------------------------------------------

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle pathStyle, Boolean) {
  const auto* s = As<__CFString>(filePath, CFTypeIDs::kString);
  // Takes only POSIX-style, non-empty paths; the path is kept as given, without making it
  // absolute.
  if (s == nullptr || pathStyle != kCFURLPOSIXPathStyle || s->utf8.empty()) return nullptr;
  return new __CFURL(s->utf8);
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle) {
  const auto* u = As<__CFURL>(url, CFTypeIDs::kURL);
  return u != nullptr ? CFInternal::MakeString(u->path) : nullptr;
}

Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef, CFURLRef url, CFDataRef* resourceData,
                                                 CFDictionaryRef* properties, CFArrayRef, SInt32* errorCode) {
  // All three outputs are cleared first, so a failure leaves null data and null properties.
  if (properties != nullptr) *properties = nullptr;
  if (resourceData != nullptr) *resourceData = nullptr;
  if (errorCode != nullptr) *errorCode = 0;
  const auto* u = As<__CFURL>(url, CFTypeIDs::kURL);
  std::string bytes;
  // The error code comes from errno left by ReadWholeFile: ENOENT means not found, EACCES means
  // access violation, and anything else is an unknown error.
  if (u == nullptr || !CFInternal::ReadWholeFile(MacRoot::ToReal(u->path), bytes)) {
    if (errorCode != nullptr) {
      *errorCode = u == nullptr ? kCFURLUnknownError
                   : errno == ENOENT ? kCFURLResourceNotFoundError
                   : errno == EACCES ? kCFURLResourceAccessViolationError : kCFURLUnknownError;
    }
    return false;
  }
  // The caller owns the data object; properties are never filled in.
  if (resourceData != nullptr) *resourceData = new __CFData(std::move(bytes));
  return true;
}

Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef dataToWrite, CFDictionaryRef, SInt32* errorCode) {
  if (errorCode != nullptr) *errorCode = 0;
  const auto* u = As<__CFURL>(url, CFTypeIDs::kURL);
  const auto* d = As<__CFData>(dataToWrite, CFTypeIDs::kData);
  // Writes through WriteFileAtomically with its default mode for new files, so a failure leaves
  // any old file unchanged.
  if (u == nullptr || d == nullptr || !CFInternal::WriteFileAtomically(MacRoot::ToReal(u->path), d->bytes)) {
    // EACCES and EPERM are reported as access violations; every other failure, including a URL or
    // data argument of the wrong type, is unknown.
    if (errorCode != nullptr) *errorCode = errno == EACCES || errno == EPERM ? kCFURLResourceAccessViolationError : kCFURLUnknownError;
    return false;
  }
  return true;
}

// ---- Locale and date formatting ----------------------------------------------------

CFLocaleRef CFLocaleCopyCurrent() { return new __CFLocale(); }

CFDateFormatterRef CFDateFormatterCreate(CFAllocatorRef, CFLocaleRef, CFDateFormatterStyle dateStyle,
                                         CFDateFormatterStyle timeStyle) {
  return new __CFDateFormatter(dateStyle, timeStyle);
}

CFStringRef CFDateFormatterCreateStringWithDate(CFAllocatorRef, CFDateFormatterRef formatter, CFDateRef date) {
  const auto* f = As<__CFDateFormatter>(formatter, CFTypeIDs::kDateFormatter);
  const auto* d = As<__CFDate>(date, CFTypeIDs::kDate);
  if (f == nullptr || d == nullptr) return nullptr;
  // The date is broken into local time once, and both parts are formatted from that same
  // breakdown.
  const std::tm tm = LocalTime(d->at);
  const std::string day = FormatDate(tm, f->dateStyle);
  const std::string time = FormatTime(tm, f->timeStyle);
  std::string text = day;
  if (!day.empty() && !time.empty()) {
    // Long and full date styles join the time with " at "; shorter styles use ", ". Either style
    // being empty leaves no separator.
    text += f->dateStyle >= kCFDateFormatterLongStyle ? " at " : ", ";
  }
  text += time;
  // Returns a new string, which is empty when both styles are NoStyle.
  return CFInternal::MakeString(text);
}
