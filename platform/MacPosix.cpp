#include "MacPosix.h"

#include "ChildSpawn.h"
#include "MacRoot.h"
#include "Shell.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace MacPosix {
namespace {

constexpr std::size_t kMaxAnswer = 16 << 20;

// Each stream popen handed out, with the wait status of its command.
std::mutex lock;
std::map<FILE*, int>& OpenPipes() {
  static auto* pipes = new std::map<FILE*, int>();
  return *pipes;
}

// Writes all of `text` to `fd`; false when a write fails.
bool WriteAll(int fd, const std::string& text) {
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::string RealPath(const char* macPath) { return macPath != nullptr ? MacRoot::ToReal(macPath) : std::string(); }

FILE* fopen(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  return std::fopen(RealPath(path).c_str(), mode);
}

int access(const char* path, int mode) {
  if (path == nullptr) return errno = EINVAL, -1;
  return ::access(RealPath(path).c_str(), mode);
}

int stat(const char* path, struct stat* st) {
  if (path == nullptr) return errno = EINVAL, -1;
  return ::stat(RealPath(path).c_str(), st);
}

int lstat(const char* path, struct stat* st) {
  if (path == nullptr) return errno = EINVAL, -1;
  return ::lstat(RealPath(path).c_str(), st);
}

int mkdir(const char* path, mode_t mode) {
  if (path == nullptr) return errno = EINVAL, -1;
  return ::mkdir(RealPath(path).c_str(), mode);
}

int remove(const char* path) {
  if (path == nullptr) return errno = EINVAL, -1;
  return std::remove(RealPath(path).c_str());
}

int chmod(const char* path, mode_t mode) {
  if (path == nullptr) return errno = EINVAL, -1;
  return ::chmod(RealPath(path).c_str(), mode);
}

int nftw(const char* path, int (*fn)(const char*, const struct stat*, int, struct FTW*), int openDescriptors, int flags) {
  if (path == nullptr || fn == nullptr) return errno = EINVAL, -1;
  return ::nftw(RealPath(path).c_str(), fn, openDescriptors, flags);
}

FILE* popen(const char* command, const char* mode) {
  if (command == nullptr || mode == nullptr || std::strcmp(mode, "r") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  // Standard input and error stay the caller's, and the shell is "sh", as
  // under the C library's popen. Like every child, it runs in a group of its
  // own, so that a command that hangs is ended with everything it started.
  pid_t pid = -1;
  bool direct = false;
  const int error = ChildSpawn::StartShellLine(MacRoot::MapCommand(command), ChildSpawn::Environment(), -1, fds[1], -1,
                                               &pid, direct, "sh");
  ::close(fds[1]);
  if (error != 0) {
    ::close(fds[0]);
    errno = error;
    return nullptr;
  }

  // The command runs to its end here, within the limit every child has; the
  // stream then reads what it printed. A command cut off by the limit gives
  // the empty answer and a failure status.
  const int limitMs = ChildProcesses::DefaultTimeLimit();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  auto left = [&deadline] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  };
  bool timedOut = false;
  std::string output;
  char buffer[8192];
  for (;;) {
    const auto wait = left();
    if (wait <= 0) {
      timedOut = true;
      break;
    }
    pollfd ready = {fds[0], POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(wait, INT_MAX)));
    if (polled < 0 && errno != EINTR) break;
    if (polled <= 0) continue;
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    // Callers keep at most the start of an answer; a runaway command cannot
    // fill the memory with the rest.
    if (output.size() < kMaxAnswer) output.append(buffer, std::min(static_cast<std::size_t>(n), kMaxAnswer - output.size()));
  }
  ::close(fds[0]);

  // A command that closed its output may still run: the limit holds for it too.
  int status = 0;
  const bool reaped = !timedOut && ChildSpawn::ReapBefore(pid, deadline, status);
  if (!reaped) {
    timedOut = true;
    // The group goes while its leader is still unreaped, so its number can
    // name no one else yet.
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (timedOut) {
    output.clear();
    status = W_EXITCODE(0, SIGKILL);
    ChildProcesses::ReportTimeOut(command, limitMs);
  } else if (direct && WIFSIGNALED(status)) {
    // What the shell would have done for its tool: say which signal ended
    // it, on the error output, and exit with 128 + the signal.
    std::fflush(stderr);
    WriteAll(STDERR_FILENO, ChildSpawn::ShellSignalLine(status));
    status = W_EXITCODE(ChildSpawn::ShellExitStatus(status), 0);
  }

  const int answer = ::memfd_create("popen", MFD_CLOEXEC);
  if (answer < 0) return nullptr;
  if (!WriteAll(answer, output)) {
    ::close(answer);
    return nullptr;
  }
  FILE* stream = ::lseek(answer, 0, SEEK_SET) == 0 ? ::fdopen(answer, "r") : nullptr;
  if (stream == nullptr) {
    ::close(answer);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(lock);
  OpenPipes()[stream] = status;
  return stream;
}

int pclose(FILE* stream) {
  int status = 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto it = OpenPipes().find(stream);
    if (it == OpenPipes().end()) return errno = ECHILD, -1;
    status = it->second;
    OpenPipes().erase(it);
  }
  std::fclose(stream);
  return status;
}

bool SpawnDetached(const char* command) {
  if (command == nullptr) return false;
  // Everything the children need is made before forking: after fork only
  // async-signal-safe calls follow.
  std::vector<std::string> argv = {"/bin/sh", "-c", MacRoot::MapCommand(command)};
  std::vector<std::string> env = ChildSpawn::Environment();
  auto cArgv = CStrings(argv);
  auto cEnv = CStrings(env);
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return false;

  const pid_t child = ::fork();
  if (child < 0) {
    ::close(devNull);
    return false;
  }
  if (child == 0) {
    // The middle child starts the command in a session of its own and ends
    // at once, so the command is adopted by init and reaped there.
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::dup2(devNull, STDIN_FILENO);
      ::dup2(devNull, STDOUT_FILENO);
      ::dup2(devNull, STDERR_FILENO);
      ::execve("/bin/sh", cArgv.data(), cEnv.data());
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  ::close(devNull);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ReportTimeOutsOnStandardError() {
  ChildProcesses::SetTimeOutListener([](const std::string& command, int limitMs) {
    std::fprintf(stderr, "Ended a command that ran longer than %d seconds: %s\n", (limitMs + 999) / 1000,
                 command.c_str());
    std::fflush(stderr);
  });
}

}  // namespace MacPosix
