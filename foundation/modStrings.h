// Text helpers for command output, file contents, paths and dates.
#pragma once

#include "FolderItem.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace modStrings {

// Drops the lines the shell's start-up adds ("shell-init: error") together
// with every empty line; output without that marker comes back untouched.
std::string FixShellInitErrors(const std::string& output);
std::vector<std::string> LoadStringContentsIntoArray(const std::string& text);
std::vector<std::string> LoadFileContentsIntoArray(const std::optional<FolderItem>& file);
std::string StripQuotes(const std::string& text);

// "MM/DD/YYYY HH:MM:SS+HHMM", the stamp of the escrow metadata file.
std::string FormatCurrentDateTorvelFormat();
// "Mon DD, YYYY hh:MM:SS AM", a readable stamp on a 12-hour clock.
std::string FormatCurrentDateMIME();
// The same two stamps for a given local time and its offset from GMT in
// seconds (the current-time versions call these).
std::string FormatDateTorvelFormat(const std::tm& local, long gmtOffsetSeconds);
std::string FormatDateMIME(const std::tm& local);

std::string GetStringMonth(long long month);
std::string GetFileEndOfLineString(const std::string& text);
std::string GetSepChar(const std::string& path);
std::string stnGetFolderName(const std::string& path);

}  // namespace modStrings
