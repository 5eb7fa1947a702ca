// Typed reading and writing of single preference values of an application
// domain, and reading a value through a path of keys into nested
// dictionaries. Keys, identifiers and values are UTF-8 text.
#pragma once

#include "CoreFoundation.h"

namespace editPlist {

enum ValueType { VAL_STRING = 0, VAL_BOOL = 1, VAL_NUMBER = 2 };

// Domain types: 1 current user and any host, 2 any user and the current
// host, 3 current user and current host; any other the application's own
// domain.
constexpr int kKeySlotSize = 255;
constexpr int kValueTextSize = 1024;
constexpr int kErrorTextSize = 47;

// The text of a value (1024-byte output): a string, "1" or "0" for a
// Boolean, "%d" for a number that is a 32-bit integer; empty otherwise.
void GetPlistValue(CFTypeRef value, char* valueText);
bool readPlist(const char* applicationID, const char* key, char* valueText, char* errorText);
// An empty value text removes the key. The write and the synchronization
// both use the domain type's scope.
bool writePlist(int domainType, const char* applicationID, const char* key, const char* valueText, int valueType,
                char* errorText);
bool IsPLNodeLeaf(CFTypeRef node);
// The value at keyPath[0] > keyPath[1] > ... > keyPath[count - 1] of the
// domain; a slot whose key does not end within its 255 bytes is refused.
bool readPlistRecurse(int domainType, const char* applicationID, int count, const char (*keyPath)[kKeySlotSize],
                      char* valueText, char* errorText);

}  // namespace editPlist
