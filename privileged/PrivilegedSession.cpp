#include "PrivilegedSession.h"

#include "App.h"
#include "AuthorizationTimer.h"
#include "modLogging.h"
#include "modStrings.h"
#include "Text.h"

#include <QTimer>
#include <chrono>

int PrivilegedSession::WaitLimitMs = 10 * 60 * 1000;
int PrivilegedSession::ExitGraceMs = 500;
bool PrivilegedSession::busy_ = false;

namespace {

// The wait cursor while it lives.
class WaitCursor {
 public:
  WaitCursor() { App::Current().MouseCursor(Qt::WaitCursor); }
  ~WaitCursor() {
    try {
      App::Current().MouseCursor(std::nullopt);
    } catch (...) {
    }
  }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

const std::string kRefusal = "another privileged command is under way.";

std::string DurationText(int milliseconds) {
  if (milliseconds >= 60000 && milliseconds % 60000 == 0) return std::to_string(milliseconds / 60000) + " minutes";
  if (milliseconds >= 1000 && milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + " seconds";
  return std::to_string(milliseconds) + " milliseconds";
}

}  // namespace

PrivilegedSession::PrivilegedSession(std::string method) : method_(std::move(method)) {
  if (busy_) {
    // Said at the first command, after its command line, like any start
    // that is refused.
    refused_ = true;
    return;
  }
  shell_ = std::make_shared<AuthorizationShell>();
  App::Current().AuthShell = shell_;
  busy_ = true;
}

PrivilegedSession::~PrivilegedSession() {
  if (refused_) {
    try {
      if (!refusalLogged_) LogError("Nothing was started: " + kRefusal);
    } catch (...) {
    }
    return;
  }
  try {
    App& app = App::Current();
    if (app.AuthShell == shell_) app.AuthShell.reset();
  } catch (...) {
  }
  shell_.reset();
  busy_ = false;
}

std::string PrivilegedSession::CommandLine(const std::string& tool, const std::vector<std::string>& arguments) {
  return tool + " " + Text::Join(arguments, " ");
}

void PrivilegedSession::LogError(const std::string& message) const {
  modLogging::LogMessage(0, 3, "[" + method_ + "] " + message, false);
}

PrivilegedSession::Outcome PrivilegedSession::Run(const std::string& tool, const std::vector<std::string>& arguments,
                                                  bool reportFailure) {
  Outcome outcome;
  const std::string commandLine = CommandLine(tool, arguments);
  if (!logged_) {
    logged_ = true;
    modLogging::LogMessage(0, 0, "[" + method_ + "] AuthorizeAndExecute: " + commandLine, false);
  }
  const std::string shown = Text::RTrim(commandLine);
  if (refused_) {
    // No rights are asked for while another method waits for its tool.
    outcome.errorNumber = errAuthorizationDenied;
    refusalLogged_ = true;
    LogError(shown + " was not started: " + kRefusal);
    return outcome;
  }

  outcome.started = shell_->AuthorizeAndExecute(tool, arguments);
  if (!outcome.started) {
    outcome.errorNumber = shell_->ErrorNumber();
    const std::string why = shell_->ErrorString();
    LogError(shown + " was not started: " + (why.empty() ? "error " + std::to_string(outcome.errorNumber) : why));
    return outcome;
  }

  Wait(shown, outcome);
  if (outcome.ended) WaitForExit();
  outcome.output = shell_->sResult;
  outcome.exitStatus = shell_->ExitStatus();
  // A tool still running after its output ended has not failed (yet).
  if (reportFailure && outcome.ended && outcome.exitStatus > 0) {
    const std::string said = Text::Trim(modStrings::FixShellInitErrors(outcome.output));
    LogError(shown + " failed with exit status " + std::to_string(outcome.exitStatus) +
             (said.empty() ? "." : ": " + said));
  }
  return outcome;
}

void PrivilegedSession::Wait(const std::string& commandLine, Outcome& outcome) {
  App& app = App::Current();
  const WaitCursor busy;
  shell_->AuthTimer->Mode(2);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitLimitMs);
  bool stopped = false;
  // The shell in use is this session's own: a handler that touches
  // App.AuthShell meanwhile cannot pull it away mid-wait.
  while (shell_->AuthTimer->Mode() == 2) {
    if (std::chrono::steady_clock::now() >= deadline) {
      LogError(commandLine + " did not end within " + DurationText(WaitLimitMs) + "; it is stopped.");
      shell_->StopCommand();
      stopped = true;
      break;
    }
    app.DoEvents(-1);
  }
  outcome.ended = !stopped;
}

void PrivilegedSession::WaitForExit() {
  if (shell_->ToolEnded()) return;
  // A tool whose output has ended exits right after; the events go on
  // meanwhile. One that runs on is left to exit in its own time: its
  // status stays unknown, and the shell stops it when it goes.
  App& app = App::Current();
  QTimer wakeUp;
  wakeUp.start(5);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ExitGraceMs);
  while (!shell_->ToolEnded() && std::chrono::steady_clock::now() < deadline) app.DoEvents(-1);
}
