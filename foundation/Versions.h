// Version comparison.
#pragma once

#include <string>

namespace Versions {

// True when version text `a` is newer than `b`. Parts split at "." (or ","
// when a text holds no "."), compared by numeric value; anything from the
// first blank on is a comment.
bool VersionIsGreater(const std::string& a, const std::string& b);

// An operating-system version as three numbers.
struct VersionTuple {
  long long major = 0;
  long long minor = 0;
  long long patch = 0;
};

// -1, 0 or 1 as `a` is older than, equal to or newer than `b`; major, minor
// and patch all count, so 11.0 is newer than 10.15.
int CompareVersionTuple(const VersionTuple& a, const VersionTuple& b);
bool IsAtLeast(const VersionTuple& version, const VersionTuple& minimum);

}  // namespace Versions
