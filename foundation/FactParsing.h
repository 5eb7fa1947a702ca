// Cutting machine facts out of macOS tool output. Kept apart from running
// the tools so each parser can be checked against recorded output; callers
// clean the output (trim, shell start-up lines) before handing it over.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace FactParsing {

// The number a text begins with, truncated toward zero; 0 when it begins
// with none. Numbers beyond the integer range are clamped to it.
long long LeadingInteger(std::string_view text);

// Major, minor and revision from "10.13.6"; a missing or non-numeric piece
// gives 0.
void VersionNumbers(const std::string& version, long long& major, long long& minor,
                    long long& revision);

// The text itself when it holds exactly one line, else "".
std::string OnlyLine(const std::string& text);

// The model identifier from "hw.model: MacBookPro16,1"; false without the
// label, `model` untouched then.
bool ModelIdentifier(const std::string& sysctlOutput, std::string& model);
// "Laptop", "Server" or "Desktop" by the words in the model identifier.
std::string MachineType(const std::string& model);

// The members of the GroupMembership line of a dscl group record, joined by
// ","; root is left out when it is listed first and others follow.
std::string GroupMembers(const std::string& dsclOutput);

// Whether id's output lists the group admin among the account's groups.
bool ListsAdminGroup(const std::string& idOutput);

// The names "users" printed, in its order, without the setup assistant's
// account.
std::vector<std::string> LoggedInUsers(const std::string& usersOutput);

// The value of the "Serial Number (system):" line; "" without one.
std::string SerialNumber(const std::string& profilerOutput);

// Whether a Mac path names an existing file (not a folder).
using FileTest = std::function<bool(const std::string&)>;

// The command path at the start of a command line: the longest leading part
// that names an existing file, so a path with blanks stays whole; else the
// first word.
std::string CommandPath(const std::string& commandLine, const FileTest& isFile);

// Finds the line of process `pid` in the output of "ps -A" and puts its
// command path into `name`. `name` is untouched when no line matches.
void ParentProcessName(const std::string& psOutput, long long pid, std::string& name,
                       const FileTest& isFile);

}  // namespace FactParsing
