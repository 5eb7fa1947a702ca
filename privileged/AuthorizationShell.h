// Runs one command-line tool at a time with administrator rights and
// collects its output through a non-blocking pipe, polled by the shell's
// timer while the caller keeps processing events. All tools of one shell
// share one authorization, freed when the shell goes.
#pragma once

#include "Authorization.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class AuthorizationTimer;

class AuthorizationShell : public std::enable_shared_from_this<AuthorizationShell> {
 public:
  // Bytes taken from the pipe per read.
  static constexpr std::size_t kChunkSize = 1024;

  using Event = std::function<void(AuthorizationShell&)>;

  AuthorizationShell();
  virtual ~AuthorizationShell();
  AuthorizationShell(const AuthorizationShell&) = delete;
  AuthorizationShell& operator=(const AuthorizationShell&) = delete;

  // Starts the tool at its full path with administrator rights; each
  // argument reaches it as exactly one argument, nothing quoted or escaped.
  // False when the authorization was refused or the tool could not be
  // started: ErrorNumber() then says why.
  virtual bool AuthorizeAndExecute(const std::string& tool, const std::vector<std::string>& arguments);
  // The status of the last start: 0 after a successful one.
  virtual long long ErrorNumber();
  // The sentence for ErrorNumber(); "" when there is none.
  virtual std::string ErrorString();
  // One collection pass over the pipe (the timer's tick).
  virtual void Poll();
  // The output collected and not yet taken; empties it.
  virtual std::string ReadAll();
  // Sends text to the running tool, at once.
  virtual void Write(const std::string& s);
  virtual void WriteLine(const std::string& s);

  // Ends the running command now: its tool is stopped, its output ends
  // with what was collected and the timer is off. Nothing when none runs.
  void StopCommand();
  // The exit status of the last tool whose output ended; -1 when unknown,
  // also while that tool has not exited yet. Never waits for it.
  int ExitStatus() const;
  // Whether the last tool whose output ended has exited too (or none ran).
  bool ToolEnded() const;

  // Owned by the shell.
  std::unique_ptr<AuthorizationTimer> AuthTimer;
  // The whole output of the command that ended last.
  std::string sResult;

  // Raised from inside Poll: the tool's output has ended; output waits in
  // the buffer.
  Event Completed;
  Event DataAvailable;

 private:
  friend struct AuthorizationShellProbe;  // the tests' view of the state

  void FinishUp();
  // Closes the pipe and reaps its tool if it has exited (or, with
  // `stopTool`, stops it); the stream is forgotten at once.
  void CloseStream(bool stopTool);
  // Collects the tools whose output ended and that have exited since.
  void ReapEnded() const;

  AuthorizationRef authRef = nullptr;
  std::string buffer;
  long long bufLen = 0;
  long long errNum = 0;
  FILE* file = nullptr;
  bool IsLive = false;
  mutable int exitStatus_ = -1;
  // The last command's tool while it runs on after its output ended.
  mutable int lastTool_ = -1;
  // Tools of this shell whose output ended and that are not reaped yet:
  // a tool's output ending is no reason to stop it, so it is collected
  // once it exits, and stopped only when the shell goes.
  mutable std::vector<int> ended_;
  // FinishUp has run for the command started last.
  bool finished_ = true;
};
