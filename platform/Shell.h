// Child processes: the framework's Shell object and a shell-free runner for
// tools that are handed secrets.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Every child has a time limit: its caller's, else a generous default, so a
// tool that hangs can never hold the program for good. When the limit is
// reached the child's whole process group is killed, the answer is empty
// (what a cut-off tool printed is no answer), and the time-out listener
// hears of it.
namespace ChildProcesses {

inline constexpr int kDefaultTimeLimitMs = 10 * 60 * 1000;

// The limit of a child whose caller gives none; returns the previous one.
// Tests shorten it. A process starts with kDefaultTimeLimitMs, or with the
// positive number of milliseconds in QUORRALIS_CHILD_TIME_LIMIT_MS (for
// tests that run a tool as a process of its own).
int SetDefaultTimeLimit(int milliseconds);
int DefaultTimeLimit();

// Called for every child ended by its time limit, with the command text (or
// the tool's path) and the limit. The platform keeps no log of its own: the
// program's log registers here. Returns the previous listener.
using TimeOutListener = std::function<void(const std::string& command, int limitMs)>;
TimeOutListener SetTimeOutListener(TimeOutListener listener);
// Tells the listener, if any, of a child ended by its limit: for runners of
// children other than the ones below.
void ReportTimeOut(const std::string& command, int limitMs);

}  // namespace ChildProcesses

// One synchronous command as /bin/sh -c runs it (a plain command is started
// the same way without the shell), standard output and standard error
// merged. The command text stays as given (that text is what callers log);
// the Mac-to-root mapping is applied just before it runs.
class Shell {
 public:
  // Milliseconds; a negative value means the default limit.
  int TimeOut = -1;

  void Execute(const std::string& command);
  // One command's collected output, on a process object of its own.
  static std::string Run(const std::string& command, int timeOutMs = -1);
  const std::string& Result() const { return result_; }
  int ErrorCode() const { return exitStatus_; }
  bool TimedOut() const { return timedOut_; }
  void Close() { result_.clear(); }

 private:
  std::string result_;
  int exitStatus_ = 0;
  bool timedOut_ = false;
};

struct ToolResult {
  std::string output;  // standard output and standard error merged; "" when timed out
  int exitStatus = -1;
  bool timedOut = false;
  bool started = false;
};

// Runs a tool without a shell: nothing in `arguments` is ever parsed, so a
// secret passed on `input` (standard input) never appears on a command line
// or in the process list. An absolute tool path and system-folder arguments
// are mapped into the simulated Mac like a command line. A negative
// `timeoutMs` means the default limit.
ToolResult RunTool(const std::string& tool, const std::vector<std::string>& arguments,
                   const std::string& input = {}, int timeoutMs = -1);
