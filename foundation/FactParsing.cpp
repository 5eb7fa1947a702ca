/*
 * Pulls single machine facts out of text that macOS command-line tools have already printed, so no
 * function here runs a tool itself. Each one takes the captured output and returns a value or
 * fills its out-parameters. Positions follow the Text helpers: they count from 1 and answer 0 for
 * "not found", so every check against 0 below is the no-match case. CommandPath decides how much
 * of a command line is a path by asking a file test that the caller supplies, and
 * ParentProcessName leans on it for the last step of its search.
 */
#include "FactParsing.h"

#include "modStrings.h"
#include "Text.h"

#include <cmath>
#include <limits>

namespace FactParsing {
namespace {

constexpr const char* kGroupMembershipLabel = "groupmembership:";
constexpr const char* kSerialNumberLabel = "Serial Number (system):";
constexpr const char* kSetupAssistantAccount = "_mbsetupuser";

// The text after its first blank, trimmed.
std::string AfterFirstBlank(const std::string& text) {
  // With no blank, InStr gives 0 and Mid from position 1 keeps the whole text, so "ttys000" comes
  // back trimmed but unchanged.
  return Text::Trim(Text::Mid(text, Text::InStr(text, " ") + 1));
}

}  // namespace

long long LeadingInteger(std::string_view text) {
  // Val reads the number the text begins with; trunc then drops the fraction toward zero, so
  // "-3.9x" gives -3 and "12.7" gives 12.
  const double value = std::trunc(Text::Val(text));
  if (std::isnan(value)) return 0;
  // Beyond these bounds the conversion to an integer is undefined.
  constexpr double kLimit = 9.2e18;
  if (value >= kLimit) return std::numeric_limits<long long>::max();
  if (value <= -kLimit) return std::numeric_limits<long long>::min();
  return static_cast<long long>(value);
}

void VersionNumbers(const std::string& version, long long& major, long long& minor,
                    long long& revision) {
  const auto pieces = Text::Split(version, ".");
  // Only the pieces present are written. A caller's major, minor and revision keep their earlier
  // values when the version has fewer parts, so "11.4" leaves revision as it was.
  if (pieces.size() >= 1) major = LeadingInteger(pieces[0]);
  if (pieces.size() >= 2) minor = LeadingInteger(pieces[1]);
  if (pieces.size() >= 3) revision = LeadingInteger(pieces[2]);
}

std::string OnlyLine(const std::string& text) {
  // Rejects multi-line output, such as an error message that spans several lines, by answering ""
  // rather than a guess.
  return modStrings::LoadStringContentsIntoArray(text).size() == 1 ? text : std::string();
}

bool ModelIdentifier(const std::string& sysctlOutput, std::string& model) {
  constexpr const char* kLabel = "hw.model:";
  if (!Text::Contains(sysctlOutput, kLabel)) return false;
  // The 9 blanks are as long as "hw.model:". Trimming them away leaves only the identifier, e.g.
  // "hw.model: MacBookPro16,1" gives "MacBookPro16,1".
  model = Text::Trim(Text::Replace(sysctlOutput, kLabel, std::string(9, ' ')));
  return true;
}

std::string MachineType(const std::string& model) {
  // "Book" is tested first, so an identifier that held both words would count as a laptop.
  if (Text::Contains(model, "Book")) return "Laptop";
  if (Text::Contains(model, "Rack")) return "Server";
  return "Desktop";
}

std::string GroupMembers(const std::string& dsclOutput) {
  if (dsclOutput.empty()) return {};
  std::string members;
  // Every line counts, the last one too when the output does not end in a
  // line end (the shell start-up filter removes the final one).
  for (const auto& line : Text::Split(dsclOutput, modStrings::GetFileEndOfLineString(dsclOutput))) {
    if (!Text::BeginsWith(line, kGroupMembershipLabel)) continue;
    // Position 17 is the first character after the 16-character label.
    std::string list = Text::Trim(Text::Mid(line, 17));
    // "root " is 5 characters, so Mid from 6 starts at the next name: "root alice bob" becomes
    // "alice bob" and then "alice,bob". A lone "root" has no trailing blank and is kept.
    if (Text::BeginsWith(list, "root ")) list = Text::Trim(Text::Mid(list, 6));
    // Assigned rather than appended, so when several lines match, the last one decides.
    members = Text::ReplaceAll(list, " ", ",");
  }
  return members;
}

bool ListsAdminGroup(const std::string& idOutput) {
  const std::size_t groups = Text::InStr(idOutput, "groups=");
  // Without the group list (an error message, say) nothing says admin.
  if (groups == 0) return false;
  // The search starts just after the "g" of "groups=". An "(admin)" that appears earlier in the
  // output, in the uid or gid fields, is not looked at.
  return Text::InStr(groups + 1, idOutput, "(admin)") > 0;
}

std::vector<std::string> LoggedInUsers(const std::string& usersOutput) {
  std::vector<std::string> names;
  if (usersOutput.empty()) return names;
  for (const auto& piece : Text::Split(usersOutput, " ")) {
    // Only the trimmed copy is compared; the piece itself is kept exactly as Split returned it.
    if (!Text::Equals(Text::Trim(piece), kSetupAssistantAccount)) names.push_back(piece);
  }
  return names;
}

std::string SerialNumber(const std::string& profilerOutput) {
  for (const auto& line : modStrings::LoadStringContentsIntoArray(profilerOutput)) {
    if (Text::Contains(line, kSerialNumberLabel)) {
      // The line is trimmed before the label is removed and again after, so leading blanks and the
      // blank after the colon both go.
      return Text::Trim(Text::Replace(Text::Trim(line), kSerialNumberLabel, ""));
    }
  }
  return {};
}

std::string CommandPath(const std::string& commandLine, const FileTest& isFile) {
  // Longest first: the whole line, then cut before each blank from the end.
  for (std::size_t end = commandLine.size(); end > 0;) {
    const std::string candidate = commandLine.substr(0, end);
    // With an empty test nothing counts as a file, and the first word is returned.
    if (isFile && isFile(candidate)) return candidate;
    // The search begins at end - 1, so it finds the blank before the current cut and not the one
    // the cut sits on.
    const std::size_t blank = commandLine.rfind(' ', end - 1);
    if (blank == std::string::npos) break;
    end = blank;
  }
  const std::size_t firstBlank = commandLine.find(' ');
  return firstBlank == std::string::npos ? commandLine : commandLine.substr(0, firstBlank);
}

void ParentProcessName(const std::string& psOutput, long long pid, std::string& name,
                       const FileTest& isFile) {
  for (const auto& rawLine : Text::Split(psOutput, modStrings::GetFileEndOfLineString(psOutput))) {
    const std::string line = Text::Trim(rawLine);
    const std::size_t blank = Text::InStr(line, " ");
    if (blank == 0) continue;
    // A line whose first field does not read as a number gives 0 and matches only pid 0.
    if (LeadingInteger(Text::Trim(Text::Left(line, blank - 1))) != pid) continue;

    // PID, TTY, TIME, CMD: the rest of the line is TTY, TIME and CMD.
    name = Text::Trim(Text::Mid(line, blank + 1));
    // When nothing follows the PID but a single word, that word stays in name and the search goes
    // on to later lines.
    if (!Text::Contains(name, " ")) continue;
    name = AfterFirstBlank(name);                                 // drop TTY
    if (Text::Contains(name, " ")) name = AfterFirstBlank(name);  // drop TIME
    if (Text::Contains(name, " ")) name = CommandPath(name, isFile);
    return;
  }
}

}  // namespace FactParsing
