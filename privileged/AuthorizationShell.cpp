/*
 * Starts one tool at a time with administrator rights through the platform's authorization calls
 * and collects its output from the pipe that the start returns. AuthorizeAndExecute creates the
 * shared authorization on first use, makes the pipe non-blocking and marks the shell live. The
 * timer's ticks then call Poll, which appends chunks to the buffer until end of file or a hard
 * read error; FinishUp then moves the buffer into sResult and stops the timer. CloseStream,
 * ReapEnded, ExitStatus and ToolEnded share lastTool_, exitStatus_ and ended_, so a tool still
 * running after its pipe closed is reaped later without anyone waiting for it.
 */
#include "AuthorizationShell.h"

#include "AuthorizationTimer.h"
#include "modLogging.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <stdexcept>
#include <unistd.h>

namespace {

// Maps authorization status codes to the sentences that ErrorString returns. It is built once, on
// the first call, as a function-local static.
const std::map<long long, std::string>& ErrorTexts() {
  static const std::map<long long, std::string> texts = {
      {-60001, "The set parameter is invalid."},
      {-60002, "The authorization parameter is invalid."},
      {-60003, "The tag parameter is invalid."},
      {-60004, "The authorizedRights parameter is invalid."},
      {-60005,
       "The Security Server denied authorization for one or more requested rights. This error is also returned if "
       "there was no definition found in the policy database, or a definition could not be created."},
      {-60006, "The user canceled the operation."},
      {-60007, "The Security Server denied authorization because no user interaction is allowed."},
      {-60008, "An unrecognized internal error occurred."},
      {-60009, "The Security Server denied externalization of the authorization reference."},
      {-60010, "The Security Server denied internalization of the authorization reference."},
      {-60011, "The flags parameter is invalid."},
      {-60031, "The tool failed to execute."},
      {-60032, "The attempt to execute the tool failed to return a success or an error code."},
  };
  return texts;
}

void LogError(const std::string& message) { modLogging::LogMessage(0, 3, message, false); }

}  // namespace

// The timer starts off; a caller switches it on with Mode(2) once a tool has started.
AuthorizationShell::AuthorizationShell() {
  AuthTimer = std::make_unique<AuthorizationTimer>(this);
  AuthTimer->Mode(0);
  sResult.clear();
}

AuthorizationShell::~AuthorizationShell() {
  // A tool still running when its shell goes is stopped, never left with
  // an open pipe or unreaped.
  try {
    // CloseStream(true) stops a tool whose pipe is still open. The loop then reaps, stopping if
    // needed, every tool whose output ended earlier. Exceptions are swallowed here because a
    // destructor must not throw.
    CloseStream(true);
    for (const int tool : ended_) PrivilegedPipe::Reap(tool, true);
    ended_.clear();
  } catch (...) {
  }
  // The rights granted to this reference are destroyed with it, so a new shell has to ask for them
  // again.
  if (authRef != nullptr) {
    AuthorizationFree(authRef, kAuthorizationFlagDestroyRights);
    authRef = nullptr;
  }
  if (AuthTimer) {
    // Detach stops the timer and clears its shell pointer, so a tick already under way no longer
    // reaches this shell.
    AuthTimer->Detach();
    // Let go from inside the timer's own tick: it is deleted once the tick
    // is over.
    if (AuthTimer->InAction()) AuthTimer.release()->deleteLater();
  }
}

// Builds a C argument vector. For example, {"-R", "/x"} becomes {"-R\0", "/x\0", nullptr}, and
// `copies` keeps every buffer alive until the call returns.
bool AuthorizationShell::AuthorizeAndExecute(const std::string& tool, const std::vector<std::string>& arguments) {
  // The argument vector: a NUL-terminated copy of each argument, then null.
  std::vector<std::vector<char>> copies;
  copies.reserve(arguments.size());
  std::vector<char*> vector(arguments.size() + 1, nullptr);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    copies.emplace_back(arguments[i].begin(), arguments[i].end());
    copies.back().push_back('\0');
    vector[i] = copies.back().data();
  }

  // The authorization is created once and reused for every later tool of this shell. A failure
  // leaves authRef null, so the next call asks again.
  if (authRef == nullptr) {
    AuthorizationRef created = nullptr;
    const OSStatus status = AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &created);
    if (status != errAuthorizationSuccess) {
      errNum = status;
      return false;
    }
    authRef = created;
  }

  std::vector<char> path(tool.begin(), tool.end());
  path.push_back('\0');
  FILE* started = nullptr;
  const OSStatus status =
      AuthorizationExecuteWithPrivileges(authRef, path.data(), kAuthorizationFlagDefaults, vector.data(), &started);
  // A refused start changes only errNum: the previous command's pipe, IsLive and exit status stay
  // as they were.
  if (status != errAuthorizationSuccess) {
    errNum = status;
    return false;
  }

  // A tool started while an earlier one is still live takes its place: the
  // earlier one is stopped, not left behind with an open pipe.
  CloseStream(true);
  // This comes after the new tool has started, so tools that exited in the meantime are collected
  // before the status is reset.
  ReapEnded();
  // CloseStream may have set lastTool_ to the stopped earlier tool. That tool stays in ended_ for
  // reaping, but from here on the status refers to the new command.
  lastTool_ = -1;
  file = started;
  // Non-blocking, so a Poll with nothing to read returns at once instead of stalling the event
  // loop; fread then reports EAGAIN through ferror.
  const int descriptor = ::fileno(file);
  const int flags = ::fcntl(descriptor, F_GETFL, 0);
  ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
  IsLive = true;
  finished_ = false;
  // errNum 0 and exitStatus_ -1 mark a successful start whose exit status is not known yet.
  errNum = 0;
  exitStatus_ = -1;
  return true;
}

long long AuthorizationShell::ErrorNumber() { return errNum; }

// Any code outside the table, 0 included, gives an empty string, and PrivilegedSession then logs
// the number instead.
std::string AuthorizationShell::ErrorString() {
  const auto found = ErrorTexts().find(errNum);
  return found == ErrorTexts().end() ? std::string() : found->second;
}

// Reads in kChunkSize pieces: a full chunk means more may be waiting, so it reads again, and a
// short read ends the pass. For example, 2500 waiting bytes are read as 1024, 1024 and 452, and
// then the stream's flags decide what happens.
void AuthorizationShell::Poll() {
  char block[kChunkSize];
  if (IsLive && file != nullptr) {
    while (true) {
      errno = 0;
      const std::size_t n = std::fread(block, 1, kChunkSize, file);
      buffer.append(block, n);
      if (n == kChunkSize) continue;

      // End of file means the tool closed its output. The pipe is closed without stopping a tool
      // that may still run. Completed runs only after FinishUp has moved the whole buffer into
      // sResult.
      if (std::feof(file)) {
        CloseStream(false);
        FinishUp();
        if (Completed) Completed(*this);
        IsLive = false;
      } else if (std::ferror(file)) {
        const int error = errno;
        // errno 0 is treated as "no data yet", the same as EAGAIN.
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == 0) {
          // Nothing more for now; the next tick reads on.
          std::clearerr(file);
        } else {
          // A pipe that can no longer be read never reaches its end: the
          // output ends here, with what came.
          LogError("[AuthorizationShell.Poll] Reading the tool's output failed (" +
                   std::string(std::strerror(error)) + "); its output ends with what was read.");
          // The tool is stopped here because its output can no longer be collected.
          CloseStream(true);
          FinishUp();
          if (Completed) Completed(*this);
          IsLive = false;
        }
      }
      break;
    }
  }
  // This fires after any pass that leaves unread output, including passes that brought nothing
  // new.
  if (!buffer.empty() && DataAvailable) DataAvailable(*this);
}

// The swap hands over the collected bytes and leaves the buffer empty without a copy.
std::string AuthorizationShell::ReadAll() {
  std::string taken;
  taken.swap(buffer);
  return taken;
}

// Ignored when no tool is live. A short write is logged but not retried.
void AuthorizationShell::Write(const std::string& s) {
  if (!IsLive || file == nullptr) return;
  const std::size_t written = PrivilegedPipe::Write(file, s.data(), s.size());
  if (written < s.size()) {
    LogError("[AuthorizationShell.Write] Only " + std::to_string(written) + " of " + std::to_string(s.size()) +
             " bytes reached the tool.");
  }
}

void AuthorizationShell::WriteLine(const std::string& s) { Write(s + "\n"); }

// Turning the timer off ends any wait loop that watches Mode(), such as PrivilegedSession::Wait.
// Throws when the timer is gone.
void AuthorizationShell::FinishUp() {
  if (!AuthTimer) throw std::logic_error("the shell has no timer");
  AuthTimer->Mode(0);
  sResult = ReadAll();
  finished_ = true;
}

void AuthorizationShell::StopCommand() {
  // This comes first: CloseStream may record the stopped tool in lastTool_, which is then reaped
  // with stopping and removed from ended_, so the destructor does not reap it again.
  CloseStream(true);
  if (lastTool_ > 0) {
    exitStatus_ = PrivilegedPipe::Reap(lastTool_, true);
    std::erase(ended_, lastTool_);
    lastTool_ = -1;
  }
  // The output ends with what was collected, unless it had ended already.
  if (!finished_) FinishUp();
  // This covers the case where FinishUp was skipped because it had already run.
  if (AuthTimer) AuthTimer->Mode(0);
  IsLive = false;
}

// The member is cleared before closing, so later calls see no stream. A tool that has not exited
// yet becomes lastTool_ and joins ended_ with its status unknown; otherwise its status is recorded
// at once.
void AuthorizationShell::CloseStream(bool stopTool) {
  if (file == nullptr) return;
  FILE* closing = file;
  file = nullptr;
  const int tool = PrivilegedPipe::ToolOf(closing);
  const int status = PrivilegedPipe::Close(closing, stopTool);
  if (status == PrivilegedPipe::kStillRunning) {
    exitStatus_ = -1;
    lastTool_ = tool;
    ended_.push_back(tool);
  } else {
    exitStatus_ = status;
    lastTool_ = -1;
  }
}

// Makes one non-blocking pass over ended_. Each tool that Reap no longer reports as kStillRunning
// is dropped, and if it is the last command's tool its status becomes exitStatus_.
void AuthorizationShell::ReapEnded() const {
  std::erase_if(ended_, [this](int tool) {
    const int status = PrivilegedPipe::Reap(tool);
    if (status == PrivilegedPipe::kStillRunning) return false;
    if (tool == lastTool_) {
      exitStatus_ = status;
      lastTool_ = -1;
    }
    return true;
  });
}

// lastTool_ is positive only while the last command's tool outlives its output; otherwise the
// stored status is returned without reaping.
int AuthorizationShell::ExitStatus() const {
  if (lastTool_ > 0) ReapEnded();
  return exitStatus_;
}

// True once lastTool_ has been cleared, whether by ReapEnded, by CloseStream finding the tool
// exited, or by a new start.
bool AuthorizationShell::ToolEnded() const {
  if (lastTool_ > 0) ReapEnded();
  return lastTool_ <= 0;
}
