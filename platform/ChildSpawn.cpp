/*
 * Builds environments for child processes and starts them with posix_spawn in a new process group.
 * PATH in these environments is the tool search path, and caller-given variables override
 * inherited ones. StartShellLine first tries a command line that ShellCommand can resolve as a
 * plain command, giving it the environment a shell would pass. Otherwise it runs /bin/sh -c.
 * ShellSignalLine and ShellExitStatus describe a wait status the way a shell reports it, and
 * ReapBefore waits for a child up to a deadline.
 */
#include "ChildSpawn.h"

#include "MacRoot.h"
#include "ShellCommand.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ChildSpawn {

namespace {

// The pointers point into `strings`, which must outlive the result and stay unchanged. The
// trailing nullptr ends the argv/envp array.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

bool HasName(const char* entry, const std::string& assignment) {
  const std::size_t equals = assignment.find('=');
  // The name is compared with its '=', so "PATH=..." never matches an entry "PATHS=...".
  const std::size_t length = equals == std::string::npos ? assignment.size() : equals + 1;
  return std::strncmp(entry, assignment.c_str(), length) == 0;
}

// The environment the shell hands its tool: PWD is always set, and the
// variables the shell resets at its start keep their names with its values
// (PPID: the shell's parent, which is this process).
std::vector<std::string> AsTheShellPassesIt(const std::vector<std::string>& env) {
  std::vector<std::string> passed;
  for (const auto& entry : env) {
    // PWD is dropped here and added back once at the end. Variables the environment lacks are not
    // added, PWD excepted.
    if (entry.rfind("PWD=", 0) == 0) continue;
    if (entry.rfind("IFS=", 0) == 0) passed.emplace_back("IFS= \t\n");
    else if (entry.rfind("OPTIND=", 0) == 0) passed.emplace_back("OPTIND=1");
    else if (entry.rfind("PPID=", 0) == 0) passed.push_back("PPID=" + std::to_string(::getpid()));
    else passed.push_back(entry);
  }
  passed.push_back(ShellCommand::WorkingFolderVariable());
  return passed;
}

}  // namespace

std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> replaced = extra;
  // PATH goes first, then the extras. Inherited entries with any of these names are dropped, and
  // all replacements are appended. For example, extra {"LANG=C"} removes the inherited LANG and
  // ends with PATH=<search path>, LANG=C.
  replaced.insert(replaced.begin(), "PATH=" + MacRoot::ToolSearchPath());
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    bool keep = true;
    for (const auto& assignment : replaced) keep = keep && !HasName(*e, assignment);
    if (keep) env.emplace_back(*e);
  }
  env.insert(env.end(), replaced.begin(), replaced.end());
  return env;
}

int Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in, int out, int err,
          pid_t* pid, const std::string& program) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A negative descriptor leaves the child inheriting this process's stream.
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Process group 0 puts the child in a new group named by its own pid. The empty mask and default
  // SIGPIPE undo whatever blocking or ignoring of SIGPIPE this process set up.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t noSignals;
  sigemptyset(&noSignals);
  posix_spawnattr_setsigmask(&attributes, &noSignals);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);

  // Copies, because CStrings needs writable data.
  std::vector<std::string> args = argv;
  std::vector<std::string> vars = env;
  std::vector<char*> cArgv = CStrings(args);
  std::vector<char*> cEnv = CStrings(vars);
  // posix_spawn does no PATH search, so args[0] must already be a path when no program is given.
  // Returns 0 or an error number.
  const std::string& path = program.empty() ? args[0] : program;
  const int spawnError = ::posix_spawn(pid, path.c_str(), &actions, &attributes, cArgv.data(), cEnv.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return spawnError;
}

int StartShellLine(const std::string& mappedCommand, const std::vector<std::string>& env, int in, int out, int err,
                   pid_t* pid, bool& direct, const std::string& shellName) {
  direct = false;
  std::string searchPath;
  for (const auto& entry : env) {
    // With several PATH entries the last one is used.
    if (entry.rfind("PATH=", 0) == 0) searchPath = entry.substr(5);
  }
  if (auto plain = ShellCommand::Resolve(mappedCommand, searchPath)) {
    // If the direct start fails, the line still runs through the shell. `direct` tells the caller
    // which route was taken.
    if (Start(plain->argv, AsTheShellPassesIt(env), in, out, err, pid, plain->program) == 0) {
      direct = true;
      return 0;
    }
  }
  // The shell's argv[0] is shellName, while the binary started is /bin/sh.
  return Start({shellName, "-c", mappedCommand}, env, in, out, err, pid, "/bin/sh");
}

std::string ShellSignalLine(int waitStatus) {
  if (!WIFSIGNALED(waitStatus)) return {};
  const int signal = WTERMSIG(waitStatus);
  // Normal exits, SIGINT and SIGPIPE give an empty line, as a shell stays quiet for them.
  if (signal == SIGINT || signal == SIGPIPE) return {};
  // The shell never translates this line; strsignal() would, in the
  // program's locale.
  std::string line;
  if (const char* description = ::sigdescr_np(signal)) {
    line = description;
  } else if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
    // SIGRTMIN+2, for example, gives "Real-time signal 2".
    line = "Real-time signal " + std::to_string(signal - SIGRTMIN);
  } else {
    line = "Unknown signal " + std::to_string(signal);
  }
  if (WCOREDUMP(waitStatus)) line += " (core dumped)";
  return line + "\n";
}

int ShellExitStatus(int waitStatus) {
  // Killed by SIGTERM (15) gives 143; exit 3 stays 3.
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

bool ReapBefore(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status) {
  // A pidfd becomes readable when the child ends; without one (an old
  // kernel) the wait looks again at growing intervals.
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  auto pause = std::chrono::milliseconds(1);
  bool reaped = false;
  for (;;) {
    // The first check happens before the deadline test, so a deadline already past still reaps a
    // child that has ended.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      reaped = true;
      break;
    }
    if (done < 0 && errno == EINTR) continue;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // Any waitpid error other than EINTR, such as a child already reaped elsewhere, ends the wait
    // with false.
    if (done < 0 || left <= 0) break;
    if (ended >= 0) {
      pollfd child = {ended, POLLIN, 0};
      ::poll(&child, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    } else {
      std::this_thread::sleep_for(std::min(pause, std::chrono::milliseconds(left)));
      // Without a pidfd the pauses double, 1, 2, 4 … ms, up to 50 ms.
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }
  if (ended >= 0) ::close(ended);
  return reaped;
}

}  // namespace ChildSpawn
