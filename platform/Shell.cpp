#include "Shell.h"

#include "ChildSpawn.h"
#include "MacRoot.h"
#include "Text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A child that ends without reading all of its input must not end the
// program with SIGPIPE: while the guard lives, writing to it just fails with
// EPIPE, and a SIGPIPE raised meanwhile is discarded.
class SigPipeGuard {
 public:
  SigPipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigPipeGuard() {
    if (!sigismember(&previous_, SIGPIPE)) {
      sigset_t pending;
      const timespec now{0, 0};
      while (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) &&
             ::sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigPipeGuard(const SigPipeGuard&) = delete;
  SigPipeGuard& operator=(const SigPipeGuard&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
};

// The environment may shorten the default for a whole process, so that
// tests can bound the children of a tool they run as a process of its own.
int InitialTimeLimit() {
  const char* text = std::getenv("QUORRALIS_CHILD_TIME_LIMIT_MS");
  if (text == nullptr || *text < '0' || *text > '9') return ChildProcesses::kDefaultTimeLimitMs;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || errno == ERANGE || value <= 0 || value > INT_MAX) return ChildProcesses::kDefaultTimeLimitMs;
  return static_cast<int>(value);
}

int& DefaultLimit() {
  static int limit = InitialTimeLimit();
  return limit;
}

ChildProcesses::TimeOutListener& Listener() {
  static ChildProcesses::TimeOutListener listener;
  return listener;
}

int EffectiveLimit(int timeoutMs) { return timeoutMs >= 0 ? timeoutMs : DefaultLimit(); }

// A cut-off child gives the empty answer, and whoever listens hears of it.
void ReportTimeOut(ToolResult& result, const std::string& command, int limitMs) {
  if (!result.timedOut) return;
  result.output.clear();
  ChildProcesses::ReportTimeOut(command, limitMs);
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Starts the child with its input, output and error on the descriptors
// given; returns posix_spawn's error.
using Starter = std::function<int(int in, int out, int err, pid_t* pid)>;

// Runs the child `start` starts (`name` in a message when it cannot), with
// stdout+stderr on one pipe and stdin fed from `input`, and collects the
// output until the child ends or the limit passes. `waitStatus` gets the
// child's wait status.
ToolResult Spawn(const Starter& start, const std::string& name, const std::string& input, int timeoutMs,
                 int& waitStatus) {
  ToolResult result;
  waitStatus = 0;
  int outPipe[2] = {-1, -1};
  int inPipe[2] = {-1, -1};
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(inPipe, O_CLOEXEC) != 0) {
    CloseFd(outPipe[0]);
    CloseFd(outPipe[1]);
    return result;
  }

  pid_t pid = -1;
  const int spawnError = start(inPipe[0], outPipe[1], outPipe[1], &pid);
  CloseFd(inPipe[0]);
  CloseFd(outPipe[1]);
  if (spawnError != 0) {
    CloseFd(inPipe[1]);
    CloseFd(outPipe[0]);
    result.output = name + ": " + std::strerror(spawnError) + "\n";
    return result;
  }
  result.started = true;

  const SigPipeGuard sigPipeGuard;
  std::size_t written = 0;
  if (input.empty()) CloseFd(inPipe[1]);
  else ::fcntl(inPipe[1], F_SETFL, O_NONBLOCK);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[8192];
  while (outPipe[0] >= 0) {
    int wait = -1;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) {
        result.timedOut = true;
        ::kill(-pid, SIGKILL);
        break;
      }
      wait = static_cast<int>(left);
    }
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {inPipe[1], POLLOUT, 0}};
    const nfds_t count = inPipe[1] >= 0 ? 2 : 1;
    int ready = ::poll(fds, count, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      ssize_t n = ::write(inPipe[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) CloseFd(inPipe[1]);
      if (written >= input.size()) CloseFd(inPipe[1]);
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t n = ::read(outPipe[0], buffer, sizeof buffer);
      if (n > 0) result.output.append(buffer, static_cast<std::size_t>(n));
      else if (n == 0 || (errno != EINTR && errno != EAGAIN)) CloseFd(outPipe[0]);
    }
  }
  CloseFd(inPipe[1]);
  CloseFd(outPipe[0]);

  // A child that closed its output may still run: the limit holds for it too.
  int status = 0;
  const bool reaped = !result.timedOut && timeoutMs >= 0 && ChildSpawn::ReapBefore(pid, deadline, status);
  if (!reaped) {
    if (timeoutMs >= 0 && !result.timedOut) {
      result.timedOut = true;
      ::kill(-pid, SIGKILL);
    }
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  waitStatus = status;
  result.exitStatus = ChildSpawn::ShellExitStatus(status);
  result.output = MacRoot::UnmapOutput(result.output);
  return result;
}

}  // namespace

namespace ChildProcesses {

int SetDefaultTimeLimit(int milliseconds) {
  const int previous = DefaultLimit();
  DefaultLimit() = milliseconds >= 0 ? milliseconds : kDefaultTimeLimitMs;
  return previous;
}

int DefaultTimeLimit() { return DefaultLimit(); }

void ReportTimeOut(const std::string& command, int limitMs) {
  // A copy: the listener may run tools of its own, or replace itself.
  const TimeOutListener listener = Listener();
  if (!listener) return;
  try {
    listener(command, limitMs);
  } catch (...) {
  }
}

TimeOutListener SetTimeOutListener(TimeOutListener listener) {
  TimeOutListener previous = std::move(Listener());
  Listener() = std::move(listener);
  return previous;
}

}  // namespace ChildProcesses

void Shell::Execute(const std::string& command) {
  const int limit = EffectiveLimit(TimeOut);
  const std::string mapped = MacRoot::MapCommand(command);
  const std::vector<std::string> env = ChildSpawn::Environment();
  bool direct = false;
  int waitStatus = 0;
  ToolResult run = Spawn(
      [&](int in, int out, int err, pid_t* pid) {
        return ChildSpawn::StartShellLine(mapped, env, in, out, err, pid, direct);
      },
      "/bin/sh", {}, limit, waitStatus);
  // A tool run in the shell's place: the shell would have said which signal
  // ended it, on the merged output.
  if (direct && !run.timedOut) run.output += ChildSpawn::ShellSignalLine(waitStatus);
  ReportTimeOut(run, command, limit);
  result_ = std::move(run.output);
  exitStatus_ = run.exitStatus;
  timedOut_ = run.timedOut;
}

std::string Shell::Run(const std::string& command, int timeOutMs) {
  Shell shell;
  shell.TimeOut = timeOutMs;
  shell.Execute(command);
  return shell.Result();
}

ToolResult RunTool(const std::string& tool, const std::vector<std::string>& arguments,
                   const std::string& input, int timeoutMs) {
  std::vector<std::string> argv;
  argv.push_back(MacRoot::RealToolPath(tool));
  for (const auto& argument : arguments) argv.push_back(MacRoot::ToReal(argument));
  if (argv[0].find('/') == std::string::npos) {
    // A bare tool name: look it up on the child's PATH ourselves, since
    // posix_spawn does not search.
    for (const auto& dir : Text::Split(MacRoot::ToolSearchPath(), ":")) {
      std::string candidate = dir + "/" + argv[0];
      if (::access(candidate.c_str(), X_OK) == 0) {
        argv[0] = candidate;
        break;
      }
    }
  }
  const int limit = EffectiveLimit(timeoutMs);
  const std::vector<std::string> env = ChildSpawn::Environment();
  int waitStatus = 0;
  ToolResult result = Spawn(
      [&](int in, int out, int err, pid_t* pid) { return ChildSpawn::Start(argv, env, in, out, err, pid); }, argv[0],
      input, limit, waitStatus);
  ReportTimeOut(result, tool, limit);
  return result;
}
