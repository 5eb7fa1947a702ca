/*
 * Text helpers that clean command output, split text and files into lines, strip quotes, build two
 * date stamps and take paths apart. FixShellInitErrors and LoadFileContentsIntoArray both split
 * their text through LoadStringContentsIntoArray. The current-date stamps read the local time and
 * hand it to formatters that also accept a given time. Helpers wrapped in a try block return the
 * input or an empty result on any exception.
 */
#include "modStrings.h"

#include "Text.h"

#include <cstdio>

namespace modStrings {
namespace {

constexpr const char* kShellInitMarker = "shell-init: error";

// Zero-pads to two digits, so 7 gives "07"; a three-digit value keeps all its digits.
std::string TwoDigits(int value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d", value);
  return buffer;
}

// localtime_r fills the caller's tm; false means the conversion failed, which the callers turn
// into "".
bool CurrentLocalTime(std::tm& local) {
  const std::time_t now = std::time(nullptr);
  return ::localtime_r(&now, &local) != nullptr;
}

}  // namespace

std::string FixShellInitErrors(const std::string& output) {
  try {
    if (!Text::Contains(output, kShellInitMarker)) return output;
    std::string cleaned;
    for (const auto& line : LoadStringContentsIntoArray(output)) {
      // For example, "shell-init: error x\nfoo\n\nbar" becomes "foo\nbar".
      if (line.empty() || Text::Contains(line, kShellInitMarker)) continue;
      cleaned += line;
      cleaned += '\n';
    }
    // Removes the last added newline, so the result never ends in one.
    if (!cleaned.empty()) cleaned.pop_back();
    return cleaned;
  } catch (...) {
    return output;
  }
}

std::vector<std::string> LoadStringContentsIntoArray(const std::string& text) {
  try {
    const std::string trimmed = Text::Trim(text);
    // Whitespace-only text gives no lines at all rather than one empty line.
    if (trimmed.empty()) return {};
    return Text::Split(Text::ReplaceLineEndings(trimmed), "\n");
  } catch (...) {
    return {};
  }
}

std::vector<std::string> LoadFileContentsIntoArray(const std::optional<FolderItem>& file) {
  try {
    if (!file || !file->Exists()) return {};
    auto stream = TextInputStream::Open(*file);
    if (!stream) return {};
    const std::string content = stream->ReadAll();
    stream->Close();
    return LoadStringContentsIntoArray(Text::ReplaceLineEndings(content));
  } catch (...) {
    return {};
  }
}

std::string StripQuotes(const std::string& text) {
  try {
    std::string s = Text::Trim(text);
    // At most one quote comes off each end, and each end is checked on its own: "\"abc" gives abc,
    // and spaces inside the quotes stay.
    if (!s.empty() && s.front() == '"') s.erase(0, 1);
    if (!s.empty() && s.back() == '"') s.pop_back();
    return s;
  } catch (...) {
    return text;
  }
}

std::string FormatDateTorvelFormat(const std::tm& local, long gmtOffsetSeconds) {
  // The offset is written as hours and minutes (+0530), not hours x 100.
  const char sign = gmtOffsetSeconds >= 0 ? '+' : '-';
  // 19800 s gives 330 minutes, written +0530; -1800 s gives -0030.
  const long minutes = (gmtOffsetSeconds >= 0 ? gmtOffsetSeconds : -gmtOffsetSeconds) / 60;
  char offset[32];
  std::snprintf(offset, sizeof offset, "%c%02ld%02ld", sign, minutes / 60, minutes % 60);
  return TwoDigits(local.tm_mon + 1) + "/" + TwoDigits(local.tm_mday) + "/" +
         std::to_string(local.tm_year + 1900) + " " + TwoDigits(local.tm_hour) + ":" +
         TwoDigits(local.tm_min) + ":" + TwoDigits(local.tm_sec) + offset;
}

std::string FormatDateMIME(const std::tm& local) {
  // Midnight's hour reads 12 AM, noon's 12 PM.
  const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  return GetStringMonth(local.tm_mon + 1) + " " + TwoDigits(local.tm_mday) + ", " +
         std::to_string(local.tm_year + 1900) + " " + TwoDigits(hour12) + ":" +
         TwoDigits(local.tm_min) + ":" + TwoDigits(local.tm_sec) +
         (local.tm_hour < 12 ? " AM" : " PM");
}

std::string FormatCurrentDateTorvelFormat() {
  try {
    std::tm local{};
    if (!CurrentLocalTime(local)) return {};
    // tm_gmtoff is the local offset from GMT in seconds, including daylight saving.
    return FormatDateTorvelFormat(local, local.tm_gmtoff);
  } catch (...) {
    return {};
  }
}

std::string FormatCurrentDateMIME() {
  try {
    std::tm local{};
    if (!CurrentLocalTime(local)) return {};
    return FormatDateMIME(local);
  } catch (...) {
    return {};
  }
}

std::string GetStringMonth(long long month) {
  static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Any month outside 1 to 12 falls back to "Jan".
  return month >= 1 && month <= 12 ? names[month - 1] : "Jan";
}

std::string GetFileEndOfLineString(const std::string& text) {
  // CRLF is tested first because it also contains \n; text with no line break, empty text
  // included, gives \r.
  if (text.find("\r\n") != std::string::npos) return "\r\n";
  if (text.find('\n') != std::string::npos) return "\n";
  return "\r";
}

std::string GetSepChar(const std::string& path) {
  // A colon is the separator only outside http and https URLs; otherwise "/" is used when present,
  // and a backslash when not.
  if (Text::Contains(path, ":") && !Text::Contains(path, "http://") &&
      !Text::Contains(path, "https://")) {
    return ":";
  }
  return Text::Contains(path, "/") ? "/" : "\\";
}

std::string stnGetFolderName(const std::string& path) {
  try {
    const std::size_t at = Text::InStrRev(path, GetSepChar(path));
    // InStrRev gives a 1-based position, or 0 when the separator is absent, so "a/b/c" gives 4 and
    // Left keeps "a/b"; a path with no separator comes back whole.
    return at == 0 ? path : Text::Left(path, at - 1);
  } catch (...) {
    return {};
  }
}

}  // namespace modStrings
