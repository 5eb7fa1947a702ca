// The framework's text functions, as the whole program uses them.
//
// Texts are byte strings (UTF-8 as a rule). Searches and equality ignore
// letter case, positions count from 1 and 0 means "not found", Replace
// replaces the first occurrence only, Trim removes white space at both ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Text {

inline constexpr char CR = '\r';
inline constexpr char LF = '\n';
inline constexpr const char* CRLF = "\r\n";
// The platform's line end, used by messages, the log and the info block.
inline constexpr const char* EndOfLine = "\n";

bool IsWhiteSpace(char c);
std::string Trim(std::string_view s);
std::string LTrim(std::string_view s);
std::string RTrim(std::string_view s);

std::string Lowercase(std::string_view s);
bool Equals(std::string_view a, std::string_view b);

// 1-based position of `find` in `s` at or after `start`; 0 when absent.
std::size_t InStr(std::string_view s, std::string_view find);
std::size_t InStr(std::size_t start, std::string_view s, std::string_view find);
// 1-based position of the last occurrence; 0 when absent.
std::size_t InStrRev(std::string_view s, std::string_view find);
bool Contains(std::string_view s, std::string_view find);
bool BeginsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);

std::string Left(std::string_view s, std::size_t count);
std::string Right(std::string_view s, std::size_t count);
// From 1-based `start` to the end, or `count` bytes.
std::string Mid(std::string_view s, std::size_t start);
std::string Mid(std::string_view s, std::size_t start, std::size_t count);

std::string Replace(std::string_view s, std::string_view find, std::string_view with);
std::string ReplaceAll(std::string_view s, std::string_view find, std::string_view with);
// Every CR LF and lone CR becomes LF.
std::string ReplaceLineEndings(std::string_view s, std::string_view with = "\n");

// Every occurrence of `separator` splits (exact bytes); an empty text gives
// one empty element.
std::vector<std::string> Split(std::string_view s, std::string_view separator);
std::string Join(const std::vector<std::string>& parts, std::string_view separator);

// The number a text begins with (optional blanks, sign, digits, fraction,
// exponent); 0 when it begins with none.
double Val(std::string_view s);
// Every byte outside 7-bit ASCII becomes "?" (one per character).
std::string ConvertToASCII(std::string_view s);

// Overwrites a secret (a key, an escrow string, the lines that held them)
// before its memory is given back, then empties it.
void Wipe(std::string& secret);
void Wipe(std::vector<std::string>& secrets);

}  // namespace Text
