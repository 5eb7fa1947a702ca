/*
 * Compares versions in two forms: free text such as "10.13.6 (build)", and tuples of three
 * numbers. Text versions are first normalised: blanks after separators are removed and anything
 * from the first remaining blank on is cut off. They are then split into numeric parts and
 * compared part by part, with extra trailing parts counting only when non-zero. Tuples compare
 * field by field, and IsAtLeast is a thin layer over that three-way result.
 */
#include "Versions.h"

#include "Text.h"

#include <vector>

namespace Versions {
namespace {

std::string Normalise(const std::string& version) {
  // Joins "10. 13. 6" or "1, 2" back together, so the later cut at the first blank does not lose
  // parts.
  std::string s = Text::ReplaceAll(version, ", ", ",");
  s = Text::ReplaceAll(s, ". ", ".");
  const std::size_t blank = Text::InStr(s, " ");
  if (blank > 0) s = Text::Trim(Text::Left(s, blank - 1));
  return s;
}

std::vector<double> PartValues(const std::string& version) {
  // A text with no "." splits at ",", so "1,2,3" gives 1, 2 and 3.
  const std::string separator = Text::Contains(version, ".") ? "." : ",";
  std::vector<double> values;
  for (const auto& part : Text::Split(version, separator)) values.push_back(Text::Val(part));
  return values;
}

}  // namespace

bool VersionIsGreater(const std::string& a, const std::string& b) {
  try {
    const std::string left = Text::Trim(a);
    // An empty `a` is never newer, whatever `b` holds.
    if (left.empty()) return false;
    const std::vector<double> aParts = PartValues(Normalise(left));
    const std::vector<double> bParts = PartValues(Normalise(Text::Trim(b)));
    const std::size_t common = std::min(aParts.size(), bParts.size());
    for (std::size_t i = 0; i < common; ++i) {
      if (aParts[i] != bParts[i]) return aParts[i] > bParts[i];
    }
    // Only `a`'s extra parts are looked at: "1.2.1" is newer than "1.2", while "1.2.0" is not, and
    // neither is "1.2" against "1.2.5".
    for (std::size_t i = common; i < aParts.size(); ++i) {
      if (aParts[i] > 0) return true;
    }
    return false;
  } catch (...) {
    // Any failure while parsing answers "not newer".
    return false;
  }
}

int CompareVersionTuple(const VersionTuple& a, const VersionTuple& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  return 0;
}

bool IsAtLeast(const VersionTuple& version, const VersionTuple& minimum) {
  return CompareVersionTuple(version, minimum) >= 0;
}

}  // namespace Versions
