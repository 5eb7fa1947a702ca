// What the Windows branch's operations share: log lines and the tools they
// run. Each tool runs without a shell, its arguments passed one by one, so
// a path with blanks or a permission such as "(F, WDAC)" stays one argument.
#pragma once

#include "Shell.h"

#include <string>

namespace WindowsTools {

// Every tool of the branch gets this long (milliseconds).
inline constexpr int kTimeLimitMs = 600000;

void Log(const std::string& message);
void LogError(const std::string& message);

// Why a run failed, as words for an error line; "" when it ended with
// exit status 0.
std::string Failure(const ToolResult& run);

}  // namespace WindowsTools
