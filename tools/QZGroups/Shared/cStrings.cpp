/*
 * Carries out the cStrings routines by copying each C-string argument into a std::string, working
 * on that copy, and writing the result back through Store, which cuts it to the output size and
 * NUL-terminates it. Text bounds every read at kTextBufferSize - 1 bytes and turns a null pointer
 * into empty text. The Instr family builds on Position, which turns std::string::find results into
 * 1-based positions with 0 for none, and Lowered gives the case-blind variants. Replace,
 * ExtensionIs and InstrRev reuse Instr, and EscapePosixPath reuses ReplaceAll, so a change to
 * Instr's case folding changes them too.
 */
#include "cStrings.h"

#include "CoreFoundation.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace cStrings {
namespace {

// Caps ReplaceAll's loop; occurrences past the 2048th are copied unchanged.
constexpr int kMaxReplacements = 2048;

// A text argument as the routines see it: at most one buffer's worth.
std::string Text(const char* text) {
  if (text == nullptr) return {};
  // strnlen stops at 4095 bytes, so an unterminated or oversized buffer is never read further.
  return std::string(text, strnlen(text, kTextBufferSize - 1));
}

void Store(const std::string& result, char* output, std::size_t outputSize) {
  if (output == nullptr || outputSize == 0) return;
  // Keeps at most outputSize - 1 bytes so the NUL always fits; with outputSize 4 the result
  // "hello" is stored as "hel".
  const std::size_t length = std::min(result.size(), outputSize - 1);
  std::memmove(output, result.data(), length);
  output[length] = '\0';
}

std::string Lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

int Position(const std::string& text, const std::string& search) {
  const std::size_t at = text.find(search);
  // An empty search text is found at index 0, so every Instr variant reports 1 for it.
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

}  // namespace

void Right(const char* text, char* output, int count, std::size_t outputSize) {
  const std::string t = Text(text);
  if (count <= 0) return Store({}, output, outputSize);
  // Right("hello", out, 3) takes n = 3 and stores substr(2) = "llo"; a count beyond the length
  // yields the whole text.
  const std::size_t n = std::min(static_cast<std::size_t>(count), t.size());
  Store(t.substr(t.size() - n), output, outputSize);
}

void Left(const char* text, char* output, int count, std::size_t outputSize) {
  const std::string t = Text(text);
  if (count <= 0) return Store({}, output, outputSize);
  Store(t.substr(0, static_cast<std::size_t>(count)), output, outputSize);
}

void Trim(char* text) {
  if (text == nullptr) return;
  std::string t = Text(text);
  const char* blanks = " \t\n\r";
  const std::size_t first = t.find_first_not_of(blanks);
  // Text made only of blanks, or empty text, becomes empty here, since find_last_not_of would have
  // nothing to find.
  if (first == std::string::npos) {
    text[0] = '\0';
    return;
  }
  const std::size_t last = t.find_last_not_of(blanks);
  Store(t.substr(first, last - first + 1), text, kTextBufferSize);
}

void LowerCase(char* text) {
  if (text == nullptr) return;
  // Works in place up to the NUL with no length bound, unlike the routines that go through Text.
  for (char* c = text; *c != '\0'; ++c) {
    if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
  }
}

void RevString(char* text) {
  if (text == nullptr) return;
  std::reverse(text, text + std::strlen(text));
}

int Instr(const char* text, const char* search) { return Position(Lowered(Text(text)), Lowered(Text(search))); }

int InstrB(const char* text, const char* search) { return Position(Text(text), Text(search)); }

int Instr2(int start, const char* text, const char* search) {
  const std::string t = Lowered(Text(text));
  const std::string s = Lowered(Text(search));
  if (t == s) return 1;
  if (start < 1) start = 1;
  // A start at or past the last character gives 0. Instr2(2, "abcabc", "c") searches "bcabc",
  // Position gives 2, and the result is 2 + 2 = 4, one more than the 1-based position 3.
  if (static_cast<std::size_t>(start) >= t.size()) return 0;
  const int p = Position(t.substr(static_cast<std::size_t>(start) - 1), s);
  return p == 0 ? 0 : start + p;
}

int InstrRev(const char* text, const char* search) {
  std::string reversed = Text(text);
  std::reverse(reversed.begin(), reversed.end());
  if (Lowered(reversed) == Lowered(Text(search))) return 1;
  const int p = Instr(reversed.c_str(), search);
  // For InstrRev("a/b/c", "/") the reversed text "c/b/a" has "/" at position 2, giving 5 - 2 = 3,
  // the index of the last slash.
  return p == 0 ? 0 : static_cast<int>(reversed.size()) - p;
}

namespace {

// A path that began with a double quote loses it in the part cut from it.
std::string DropOpeningQuote(const std::string& path, std::string part) {
  if (!path.empty() && path[0] == '"' && !part.empty() && part[0] == '"') part.erase(0, 1);
  return part;
}

}  // namespace

void GetPathName(const char* path, char* output, std::size_t outputSize) {
  const std::string p = Text(path);
  const std::size_t slash = p.rfind('/');
  std::string part;
  // A slash only at index 0, or no slash at all, gives an empty part: "/Users/a/f.txt" yields
  // "/Users/a", while "/f.txt" yields nothing.
  if (slash != std::string::npos && slash != 0) part = p.substr(0, slash);
  // The output is held to 1024 bytes whatever size is passed.
  Store(DropOpeningQuote(p, part), output, std::min(outputSize, std::size_t{1024}));
}

void GetFileName(const char* path, char* output, std::size_t outputSize) {
  const std::string p = Text(path);
  const std::size_t slash = p.rfind('/');
  std::string part;
  if (slash != std::string::npos && slash != 0) part = p.substr(slash + 1);
  Store(DropOpeningQuote(p, part), output, outputSize);
}

void Replace(const char* text, char* output, const char* search, const char* replacement, std::size_t outputSize) {
  const std::string t = Text(text);
  const std::string s = Text(search);
  // The position comes from the case-blind Instr while the cut uses the search's own length, so
  // "ABC" with search "b" becomes "A" + replacement + "C".
  const int p = Instr(text, search);
  if (p == 0) return Store(t, output, outputSize);
  const auto at = static_cast<std::size_t>(p - 1);
  Store(t.substr(0, at) + Text(replacement) + t.substr(std::min(t.size(), at + s.size())), output, outputSize);
}

bool ReplaceString(const char* text, char* output, const char* search, const char* replacement, std::size_t outputSize) {
  const std::string t = Text(text);
  const std::string s = Text(search);
  const std::size_t at = t.find(s);
  if (at == std::string::npos) {
    Store(t, output, outputSize);
    return false;
  }
  // Unlike Replace, the match here is on exact bytes.
  Store(t.substr(0, at) + Text(replacement) + t.substr(at + s.size()), output, outputSize);
  return true;
}

void ReplaceAll(const char* text, char* output, const char* search, const char* replacement, std::size_t outputSize) {
  const std::string t = Text(text);
  const std::string s = Text(search);
  const std::string r = Text(replacement);
  // An empty search would match at each position without advancing, so the text is returned as is.
  if (s.empty()) return Store(t, output, outputSize);
  std::string result;
  std::size_t from = 0;
  for (int done = 0; done < kMaxReplacements; ++done) {
    const std::size_t at = t.find(s, from);
    if (at == std::string::npos) break;
    result.append(t, from, at - from);
    result += r;
    from = at + s.size();
  }
  result.append(t, from, std::string::npos);
  Store(result, output, outputSize);
}

void EscapePosixPath(char* path, std::size_t pathSize) {
  if (path == nullptr) return;
  char escaped[kTextBufferSize];
  // Each space becomes two bytes, so a long path can grow past pathSize and is then cut by Store.
  ReplaceAll(path, escaped, " ", "\\ ", sizeof escaped);
  Store(escaped, path, pathSize);
}

void StripQuotes(char* text) {
  if (text == nullptr) return;
  std::string t = Text(text);
  if (!t.empty() && t.front() == '"') t.erase(0, 1);
  if (!t.empty() && t.back() == '"') t.pop_back();
  Store(t, text, kTextBufferSize);
}

bool ExtensionIs(const char* path, const char* extension) {
  const int p = Instr(path, extension);
  // The first case-blind occurrence must end the path: "a.TXT" with ".txt" gives 2 == 5 - 4 + 1.
  return p != 0 && p == static_cast<int>(Text(path).size()) - static_cast<int>(Text(extension).size()) + 1;
}

void PrepDirNameShell(char* path, std::size_t pathSize) {
  if (path == nullptr) return;
  std::string p = Text(path);
  // An empty path becomes "/".
  if (p.empty() || p.back() != '/') p += '/';
  Store(p, path, pathSize);
}

bool ConvertAsciiStringToPascal(const char* text, unsigned char* pascal) {
  if (text == nullptr || pascal == nullptr) return false;
  CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingMacRoman);
  if (s == nullptr) return false;
  // 255 is the buffer's size including the length byte; the call returns false when the text does
  // not fit.
  const bool converted = CFStringGetPascalString(s, pascal, 255, kCFStringEncodingMacRoman);
  CFRelease(s);
  return converted;
}

}  // namespace cStrings
