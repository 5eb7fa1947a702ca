/*
 * Writes the Windows branch's log and error lines through modLogging, and turns a tool run into
 * failure words.
 */
#include "WindowsTools.h"

#include "modLogging.h"

namespace WindowsTools {

void Log(const std::string& message) { modLogging::LogMessage(0, 0, message, false); }
void LogError(const std::string& message) { modLogging::LogMessage(0, 3, message, false); }

// Checks run in order, so a timed-out run reports the time limit, not whatever exit status it
// carries.
std::string Failure(const ToolResult& run) {
  if (!run.started) return "not started";
  if (run.timedOut) return "no end within " + std::to_string(kTimeLimitMs) + " milliseconds";
  if (run.exitStatus != 0) return "exit status " + std::to_string(run.exitStatus);
  return {};
}

}  // namespace WindowsTools
