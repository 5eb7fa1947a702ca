// How a method runs its tools with administrator rights: one shell in
// App.AuthShell for all its commands (one authorization), its first command
// line logged once, the wait cursor and the event loop running while each
// started command's output comes in, and the shell let go on every way out.
//
// One privileged method runs at a time: while a session waits, a second one
// starts nothing.
#pragma once

#include "AuthorizationShell.h"

#include <memory>
#include <string>
#include <vector>

class PrivilegedSession {
 public:
  // How long one command may run before it is stopped.
  static int WaitLimitMs;
  // How long, once a command's output has ended, the events go on being
  // processed while its tool exits, so that its exit status is known.
  static int ExitGraceMs;

  struct Outcome {
    bool started = false;    // the tool ran with administrator rights
    bool ended = false;      // its output reached its end (not stopped)
    int exitStatus = -1;     // the tool's exit status; -1 when unknown
    long long errorNumber = 0;  // why it did not start
    std::string output;      // its whole output
  };

  // `method` names the caller in its log lines
  // ("clsEncryptionDetection.IsEncryptionPendingAuthenticate").
  explicit PrivilegedSession(std::string method);
  ~PrivilegedSession();
  PrivilegedSession(const PrivilegedSession&) = delete;
  PrivilegedSession& operator=(const PrivilegedSession&) = delete;

  // Another privileged method was under way: this session runs nothing.
  // Each Run then logs its command line and the refusal, and answers as a
  // start that was refused; a session that never runs logs the refusal
  // when it ends.
  bool Refused() const { return refused_; }

  // Runs one command and waits for the end of its output. A command that
  // does not start gets an error line; so does one that ends with a failure,
  // unless `reportFailure` is false (the caller judges the result itself).
  Outcome Run(const std::string& tool, const std::vector<std::string>& arguments, bool reportFailure = true);

  // "tool arg1 arg2": how a command appears in the log.
  static std::string CommandLine(const std::string& tool, const std::vector<std::string>& arguments);
  // Whether a session is under way anywhere in the program.
  static bool Busy() { return busy_; }

 private:
  void Wait(const std::string& commandLine, Outcome& outcome);
  void WaitForExit();
  void LogError(const std::string& message) const;

  std::string method_;
  std::shared_ptr<AuthorizationShell> shell_;
  bool refused_ = false;
  bool refusalLogged_ = false;
  bool logged_ = false;
  static bool busy_;
};
