/*
 * Implements the byte-string text helpers: case folding byte by byte with std::tolower,
 * case-insensitive search, slicing, splitting, number parsing and wiping. FindFolded returns a
 * 0-based index or npos, which InStr turns into a 1-based position with 0 for absent; Replace and
 * Contains build on InStr, BeginsWith and EndsWith on Equals, and ReplaceAll calls FindFolded
 * directly.
 */
#include "Text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace Text {
namespace {

char Fold(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// 0-based index of `find` in `s` from `from`, case-insensitive; npos if absent.
std::size_t FindFolded(std::string_view s, std::string_view find, std::size_t from) {
  // Testing the sizes first keeps s.size() - find.size() from wrapping around when find is longer
  // than s.
  if (find.size() > s.size() || from > s.size() - find.size()) {
    // An empty needle matches at from itself while from is within s or at its end.
    return find.empty() && from <= s.size() ? from : std::string_view::npos;
  }
  auto it = std::search(s.begin() + static_cast<std::ptrdiff_t>(from), s.end(), find.begin(),
                        find.end(), [](char a, char b) { return Fold(a) == Fold(b); });
  // For an empty needle search returns its start, which equals s.end() when from is s.size(); that
  // is still a match, so end means absent only for a non-empty needle.
  return it == s.end() && !find.empty() ? std::string_view::npos
                                        : static_cast<std::size_t>(it - s.begin());
}

}  // namespace

bool IsWhiteSpace(char c) {
  // The NUL byte counts as white space too, so Trim also strips trailing or leading NULs.
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\0';
}

std::string LTrim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && IsWhiteSpace(s[b])) ++b;
  return std::string(s.substr(b));
}

std::string RTrim(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0 && IsWhiteSpace(s[e - 1])) --e;
  return std::string(s.substr(0, e));
}

std::string Trim(std::string_view s) { return LTrim(RTrim(s)); }

std::string Lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Fold(c);
  return out;
}

bool Equals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Fold(x) == Fold(y); });
}

std::size_t InStr(std::string_view s, std::string_view find) { return InStr(1, s, find); }

std::size_t InStr(std::size_t start, std::string_view s, std::string_view find) {
  if (find.empty()) return 0;
  // A start of 0 is treated as 1; InStr(3, "abcabc", "C") searches from index 2 and returns 3.
  if (start < 1) start = 1;
  std::size_t at = FindFolded(s, find, start - 1);
  return at == std::string_view::npos ? 0 : at + 1;
}

std::size_t InStrRev(std::string_view s, std::string_view find) {
  if (find.empty() || find.size() > s.size()) return 0;
  // The i-- > 0 form visits s.size() - find.size() down to 0 without wrapping the unsigned index;
  // "abab" with "B" returns 4.
  for (std::size_t i = s.size() - find.size() + 1; i-- > 0;) {
    if (Equals(s.substr(i, find.size()), find)) return i + 1;
  }
  return 0;
}

bool Contains(std::string_view s, std::string_view find) { return InStr(s, find) > 0; }

bool BeginsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && Equals(s.substr(0, prefix.size()), prefix);
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && Equals(s.substr(s.size() - suffix.size()), suffix);
}

std::string Left(std::string_view s, std::size_t count) {
  return std::string(s.substr(0, std::min(count, s.size())));
}

std::string Right(std::string_view s, std::size_t count) {
  count = std::min(count, s.size());
  return std::string(s.substr(s.size() - count));
}

std::string Mid(std::string_view s, std::size_t start) {
  if (start < 1) start = 1;
  // A start past the end yields an empty text, so substr is never given a position beyond
  // s.size().
  if (start > s.size()) return {};
  return std::string(s.substr(start - 1));
}

std::string Mid(std::string_view s, std::size_t start, std::size_t count) {
  return Left(Mid(s, start), count);
}

std::string Replace(std::string_view s, std::string_view find, std::string_view with) {
  std::size_t at = InStr(s, find);
  if (at == 0) return std::string(s);
  // at is 1-based, so at - 1 is the byte index; Replace("aXbX", "x", "-") gives "a-bX".
  std::string out(s.substr(0, at - 1));
  out += with;
  out += s.substr(at - 1 + find.size());
  return out;
}

std::string ReplaceAll(std::string_view s, std::string_view find, std::string_view with) {
  // An empty find matches without advancing, so the loop below would never end.
  if (find.empty()) return std::string(s);
  std::string out;
  std::size_t from = 0;
  while (true) {
    std::size_t at = FindFolded(s, find, from);
    if (at == std::string_view::npos) break;
    out += s.substr(from, at - from);
    out += with;
    // Resuming after the match leaves replaced text unsearched and skips overlaps: "aaa" with "aa"
    // becomes "-a".
    from = at + find.size();
  }
  out += s.substr(from);
  return out;
}

std::string ReplaceLineEndings(std::string_view s, std::string_view with) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += with;
      // Swallows the LF of a CR LF pair so the pair gives one line end, not two.
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else if (s[i] == '\n') {
      out += with;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<std::string> Split(std::string_view s, std::string_view separator) {
  std::vector<std::string> parts;
  // An empty separator cannot split, so the whole text is the only part.
  if (separator.empty()) {
    parts.emplace_back(s);
    return parts;
  }
  std::size_t from = 0;
  while (true) {
    std::size_t at = s.find(separator, from);
    if (at == std::string_view::npos) break;
    parts.emplace_back(s.substr(from, at - from));
    from = at + separator.size();
  }
  parts.emplace_back(s.substr(from));
  return parts;
}

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

double Val(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  std::size_t begin = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  // A lone sign or dot has no digits and reads as 0.
  if (digits == 0) return 0.0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    // An exponent is taken only when a digit follows e and its sign, so "2e5x" reads as 200000 and
    // "2e" stops before the e.
    if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
      i = j;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
  }
  // Only the scanned span reaches strtod, so hex, inf or nan forms and trailing text such as
  // "12abc" cannot change the result.
  std::string number(s.substr(begin, i - begin));
  return std::strtod(number.c_str(), nullptr);
}

std::string ConvertToASCII(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {  // lead byte of a UTF-8 sequence (or a stray byte)
      out += '?';
    }
  }
  return out;
}

void Wipe(std::string& secret) {
  // explicit_bzero is a write the compiler may not remove; clear alone would leave the secret's
  // bytes in the buffer.
  if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

void Wipe(std::vector<std::string>& secrets) {
  for (auto& secret : secrets) Wipe(secret);
  secrets.clear();
}

}  // namespace Text
