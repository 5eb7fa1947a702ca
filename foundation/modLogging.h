// The program's log: one file, appended entry by entry.
#pragma once

#include <string>

namespace modLogging {

// The module's state, for the whole run.
extern bool bDoLog;
extern std::string sLogFile;         // the main log; nothing is written while empty
extern std::string sLogFileError;    // gets a copy of every error entry when set
extern std::string sLogFileSuccess;  // gets a copy of every success entry when set
extern long long iActionType;
extern long long iSuccessType;
extern bool bPrint;

// The one logging call: (0, 0, text, False) is a progress line, (0, 3, text,
// False) an error line, (5, 0, text, False) the system-information block.
void LogMessage(long long actionType, long long successType, const std::string& message, bool show);
void Log(const std::string& message);
std::string AddSuccessString(const std::string& text);
std::string BuildInfoBlock(const std::string& message);

// The time-stamp prefix "[<short date> - <long time>] " for now.
std::string TimeStampPrefix();

}  // namespace modLogging
