#include "MacPosix.h"

#include "MacRoot.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace MacPosix {
namespace {

std::mutex lock;
std::map<FILE*, pid_t>& OpenPipes() {
  static auto* pipes = new std::map<FILE*, pid_t>();
  return *pipes;
}

// The environment for a child: the caller's, with PATH leading to the
// simulated Mac's tools first.
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "PATH=", 5) != 0) env.emplace_back(*e);
  }
  env.push_back("PATH=" + MacRoot::ToolSearchPath());
  return env;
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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<std::string> argv = {"/bin/sh", "-c", MacRoot::MapCommand(command)};
  std::vector<std::string> env = ChildEnvironment();
  auto cArgv = CStrings(argv);
  auto cEnv = CStrings(env);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, cArgv.data(), cEnv.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (error != 0) {
    ::close(fds[0]);
    errno = error;
    return nullptr;
  }
  FILE* stream = ::fdopen(fds[0], "r");
  if (stream == nullptr) {
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(lock);
  OpenPipes()[stream] = pid;
  return stream;
}

int pclose(FILE* stream) {
  pid_t pid = -1;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto it = OpenPipes().find(stream);
    if (it == OpenPipes().end()) return errno = ECHILD, -1;
    pid = it->second;
    OpenPipes().erase(it);
  }
  std::fclose(stream);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

bool SpawnDetached(const char* command) {
  if (command == nullptr) return false;
  // Everything the children need is made before forking: after fork only
  // async-signal-safe calls follow.
  std::vector<std::string> argv = {"/bin/sh", "-c", MacRoot::MapCommand(command)};
  std::vector<std::string> env = ChildEnvironment();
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

}  // namespace MacPosix
