#include "Authorization.h"

#include "ChildSpawn.h"
#include "MacRoot.h"
#include "Text.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

struct AuthorizationOpaqueRef {
  bool rightsGranted = false;
};

namespace {

// Every reference handed out and not yet freed.
std::set<AuthorizationRef>& LiveReferences() {
  static std::set<AuthorizationRef> references;
  return references;
}

// The tool behind each stream handed out and not yet closed.
std::map<FILE*, pid_t>& Tools() {
  static std::map<FILE*, pid_t> tools;
  return tools;
}

// Tools whose stream is closed and that have not been reaped yet; true
// marks one that nobody will ask about, reaped whenever this layer is used.
std::map<pid_t, bool>& Unreaped() {
  static std::map<pid_t, bool> tools;
  return tools;
}

// One line in calls.log: the call's name and its arguments, a tab before each.
void Record(const std::vector<std::string>& fields) {
  const std::string path = MacRoot::MachineFile("calls.log");
  if (path.empty()) return;
  const std::string line = Text::Join(fields, "\t") + "\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

// The next answer of a fact that holds one answer per line: the first line
// answers this request and is used up, the last one answers every later
// request. `fallback` when the fact is missing or empty.
std::string NextAnswer(const std::string& fact, const std::string& fallback) {
  if (!MacRoot::HasMachineFact(fact)) return fallback;
  std::vector<std::string> lines = Text::Split(Text::Trim(MacRoot::ReadMachineFact(fact)), "\n");
  if (lines.empty() || Text::Trim(lines.front()).empty()) return fallback;
  const std::string answer = Text::Trim(lines.front());
  if (lines.size() > 1) {
    lines.erase(lines.begin());
    const std::string path = MacRoot::MachineFile(fact);
    const std::string rest = Text::Join(lines, "\n") + "\n";
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      [[maybe_unused]] const ssize_t written = ::write(fd, rest.data(), rest.size());
      ::close(fd);
    }
  }
  return answer;
}

// What the simulated user (or policy) answers a request for rights.
OSStatus StatusOf(const std::string& answer) {
  if (Text::Equals(answer, "granted")) return errAuthorizationSuccess;
  if (Text::Equals(answer, "cancelled") || Text::Equals(answer, "canceled")) return errAuthorizationCanceled;
  if (Text::Equals(answer, "denied")) return errAuthorizationDenied;
  if (Text::Equals(answer, "cannot-start")) return errAuthorizationToolExecuteFailure;
  // Any other status, given as its number.
  char* end = nullptr;
  const long value = std::strtol(answer.c_str(), &end, 10);
  if (end != answer.c_str() && *end == '\0') return static_cast<OSStatus>(value);
  return errAuthorizationInternal;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Starts the tool on one end of a socket pair (its input, output and error);
// the other end, non-blocking for nobody yet, in `stream`.
OSStatus StartTool(const std::string& tool, const std::vector<std::string>& arguments, FILE** stream) {
  std::vector<std::string> argv;
  argv.push_back(MacRoot::RealToolPath(tool));
  if (!IsExecutableFile(argv[0])) return errAuthorizationToolExecuteFailure;
  for (const auto& argument : arguments) argv.push_back(MacRoot::ToReal(argument));

  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return errAuthorizationInternal;

  pid_t pid = -1;
  const int spawnError = ChildSpawn::Start(argv, ChildSpawn::Environment({"QUORRALIS_SIM_PRIVILEGED=1"}), ends[1],
                                           ends[1], ends[1], &pid);
  ::close(ends[1]);
  if (spawnError != 0) {
    ::close(ends[0]);
    return errAuthorizationToolExecuteFailure;
  }
  FILE* file = ::fdopen(ends[0], "r+");
  if (file == nullptr) {
    ::close(ends[0]);
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return errAuthorizationInternal;
  }
  Tools()[file] = pid;
  *stream = file;
  return errAuthorizationSuccess;
}

int ExitStatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reaps the tool if it has exited; never waits. Its exit status, -1 when
// it is gone without one, kStillRunning while it runs.
int TryReap(pid_t pid) {
  int status = 0;
  while (true) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return ExitStatusOf(status);
    if (done == 0) return PrivilegedPipe::kStillRunning;
    if (errno != EINTR) return -1;
  }
}

// Stops the tool's process group and reaps it: a short grace after the
// request to end, then the kill.
int StopAndReap(pid_t pid) {
  ::kill(-pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < deadline) {
    const int status = TryReap(pid);
    if (status != PrivilegedPipe::kStillRunning) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return ExitStatusOf(status);
}

void ReapOrphans() {
  for (auto it = Unreaped().begin(); it != Unreaped().end();) {
    if (it->second && TryReap(it->first) != PrivilegedPipe::kStillRunning) {
      it = Unreaped().erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

OSStatus AuthorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                             AuthorizationFlags flags, AuthorizationRef* authorization) {
  Record({"AuthorizationCreate", rights == nullptr ? "NULL" : "rights",
          environment == nullptr ? "NULL" : "environment", std::to_string(flags)});
  if (authorization == nullptr) return errAuthorizationInvalidPointer;
  const OSStatus status = StatusOf(NextAnswer("authorization-create", "granted"));
  if (status != errAuthorizationSuccess) return status;
  auto* reference = new AuthorizationOpaqueRef;
  LiveReferences().insert(reference);
  *authorization = reference;
  return errAuthorizationSuccess;
}

OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, char* const* arguments,
                                            FILE** communicationsPipe) {
  std::vector<std::string> fields = {"AuthorizationExecuteWithPrivileges"};
  std::vector<std::string> argumentList;
  if (pathToTool != nullptr) fields.emplace_back(pathToTool);
  for (char* const* a = arguments; a != nullptr && *a != nullptr; ++a) argumentList.emplace_back(*a);
  fields.insert(fields.end(), argumentList.begin(), argumentList.end());
  Record(fields);
  ReapOrphans();

  if (authorization == nullptr || LiveReferences().count(authorization) == 0) return errAuthorizationInvalidRef;
  if (pathToTool == nullptr || pathToTool[0] != '/') return errAuthorizationInvalidPointer;
  if (options != kAuthorizationFlagDefaults) return errAuthorizationInvalidFlags;
  if (!authorization->rightsGranted) {
    const std::string answer = NextAnswer("authorization", "granted");
    const OSStatus status = StatusOf(answer);
    if (status == errAuthorizationToolExecuteFailure) {
      // The rights were granted; the tool itself could not be run.
      authorization->rightsGranted = true;
      return status;
    }
    if (status != errAuthorizationSuccess) return status;
    authorization->rightsGranted = true;
  }
  FILE* file = nullptr;
  const OSStatus status = StartTool(pathToTool, argumentList, &file);
  if (status != errAuthorizationSuccess) return status;
  if (communicationsPipe != nullptr) {
    *communicationsPipe = file;
  } else {
    // Nobody talks to the tool: it runs on its own and is reaped once it
    // has exited.
    const pid_t pid = PrivilegedPipe::ToolOf(file);
    if (PrivilegedPipe::Close(file) == PrivilegedPipe::kStillRunning) Unreaped()[pid] = true;
  }
  return errAuthorizationSuccess;
}

OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags) {
  Record({"AuthorizationFree", std::to_string(flags)});
  if (authorization == nullptr || LiveReferences().erase(authorization) == 0) return errAuthorizationInvalidRef;
  delete authorization;
  return errAuthorizationSuccess;
}

namespace PrivilegedPipe {

int ToolOf(FILE* pipe) {
  const auto found = Tools().find(pipe);
  return found == Tools().end() ? -1 : found->second;
}

int Close(FILE* pipe, bool stopTool) {
  if (pipe == nullptr) return -1;
  auto found = Tools().find(pipe);
  const pid_t pid = found == Tools().end() ? -1 : found->second;
  if (found != Tools().end()) Tools().erase(found);
  std::fclose(pipe);
  if (pid <= 0) return -1;
  Unreaped()[pid] = false;
  return Reap(pid, stopTool);
}

int Reap(int tool, bool stopTool) {
  ReapOrphans();
  const auto found = Unreaped().find(tool);
  if (tool <= 0 || found == Unreaped().end()) return -1;
  int status = TryReap(tool);
  if (status == kStillRunning) {
    if (!stopTool) return kStillRunning;
    status = StopAndReap(tool);
  }
  Unreaped().erase(tool);
  return status;
}

std::size_t Write(FILE* pipe, const char* data, std::size_t size, int timeoutMs) {
  if (pipe == nullptr) return 0;
  const int fd = ::fileno(pipe);
  if (fd < 0) return 0;
  std::size_t written = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (written < size) {
    const ssize_t n = ::send(fd, data + written, size - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd ready{fd, POLLOUT, 0};
      ::poll(&ready, 1, static_cast<int>(left));
      continue;
    }
    break;
  }
  return written;
}

int RunningTools() {
  ReapOrphans();
  return static_cast<int>(Tools().size() + Unreaped().size());
}

}  // namespace PrivilegedPipe
