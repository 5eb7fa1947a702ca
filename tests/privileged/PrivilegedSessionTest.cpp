// The wait protocol every privileged method follows: one shell in
// App.AuthShell, the first command logged, the wait cursor while the event
// loop runs, a limit for a tool that never ends, and one privileged method
// at a time.
#include "PrivilegedSession.h"
#include "PrivilegedTestSupport.h"
#include "Text.h"

#include <QGuiApplication>
#include <QTimer>
#include <ctime>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace privileged_test;

namespace {

// The name every session here is built with; it appears in brackets in each log entry the session
// writes.
const std::string kMethod = "clsTest.Method";

// What the application shows while events are processed.
class CursorWatch {
 public:
  // Samples every 5 ms, while the event loop runs. sawWait is set only when both the Qt override
  // cursor and App's cursor are the wait cursor. sawShell is set whenever App holds a shell.
  CursorWatch() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const QCursor* override = QGuiApplication::overrideCursor();
      if (override != nullptr && override->shape() == Qt::WaitCursor &&
          App::Current().MouseCursor() == Qt::WaitCursor) {
        // onWait runs before sawWait is set, so it fires on the first sighting only.
        if (!sawWait && onWait) onWait();
        sawWait = true;
      }
      if (App::Current().AuthShell) sawShell = true;
    });
    timer_.start();
  }
  bool sawWait = false;
  bool sawShell = false;
  // Called once, when the wait cursor is first seen.
  std::function<void()> onWait;

 private:
  QTimer timer_;
};

// User plus system CPU time of this process, in seconds, combining the whole-second and
// microsecond fields of both.
double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// After any session, nothing it set up may remain: no shared shell, no App cursor, no Qt override
// cursor, and no busy flag.
void ExpectRestored() {
  EXPECT_FALSE(App::Current().AuthShell);
  EXPECT_EQ(App::Current().MouseCursor(), std::nullopt);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(PrivilegedSession::Busy());
}

class PrivilegedSessionTest : public ::testing::Test {
 protected:
  // Tests change the static limits. This puts WaitLimitMs back to ten minutes and ExitGraceMs to
  // the value read when the fixture was built.
  void TearDown() override {
    PrivilegedSession::WaitLimitMs = 10 * 60 * 1000;
    PrivilegedSession::ExitGraceMs = kExitGraceMs;
  }
  // Read when the fixture is constructed, before any test body can change it.
  const int kExitGraceMs = PrivilegedSession::ExitGraceMs;
};

}  // namespace

// The first tool waits until CursorWatch sees the wait cursor, so its output shows the session
// waited with that cursor up and events flowing. Both runs share one shell and one authorization.
// Only the first command line is logged, and the nonzero exit is logged as an error with the
// output.
TEST_F(PrivilegedSessionTest, CommandsRunOnOneShellWithTheWaitCursorAndTheFirstOneLogged) {
  SimMac mac;
  LogCapture log;
  // The first tool answers once the wait cursor has been seen.
  const std::string first = InstallTool(mac, "first", SimMac::AwaitFact("cursor-seen") + "echo 'first output'\n");
  const std::string second = InstallTool(mac, "second", "echo second; exit 3\n");
  CursorWatch watch;
  watch.onWait = [&mac] { mac.SetFact("cursor-seen", ""); };
  {
    PrivilegedSession session(kMethod);
    ASSERT_FALSE(session.Refused());
    const auto one = session.Run(first, {"/Library/Application Support", "x"});
    EXPECT_TRUE(one.started);
    EXPECT_TRUE(one.ended);
    EXPECT_EQ(one.output, "first output\n");
    EXPECT_EQ(one.exitStatus, 0);
    EXPECT_EQ(App::Current().MouseCursor(), std::nullopt);
    const auto two = session.Run(second, {});
    EXPECT_EQ(two.output, "second\n");
    EXPECT_EQ(two.exitStatus, 3);
  }
  EXPECT_TRUE(watch.sawWait);
  EXPECT_TRUE(watch.sawShell);
  ExpectRestored();
  EXPECT_EQ(CallsOf(mac, "AuthorizationCreate").size(), 1u);
  EXPECT_EQ(CallsOf(mac, "AuthorizationFree"), std::vector<std::string>{"AuthorizationFree\t8"});

  const auto entries = log.Entries();
  ASSERT_EQ(entries.size(), 2u) << log.Text();
  // Arguments are joined with single spaces, so the path with a blank reads as two words in the
  // log.
  EXPECT_EQ(entries[0], "[" + kMethod + "] AuthorizeAndExecute: " + first + " /Library/Application Support x");
  // A tool that starts but fails does not go unnoticed.
  EXPECT_EQ(entries[1], "!ERROR--->[" + kMethod + "] " + second + " failed with exit status 3: second");
}

// A cancelled start returns at once: started is false, the shell's error number is passed on, and
// no wait cursor is shown. The log gets the command line, then the reason in the shell's words.
TEST_F(PrivilegedSessionTest, ACommandThatDoesNotStartIsLoggedAndNotWaitedFor) {
  SimMac mac;
  LogCapture log;
  const std::string tool = InstallTool(mac, "tool", "echo ran\n");
  mac.SetFact("authorization", "cancelled\n");
  CursorWatch watch;
  {
    PrivilegedSession session(kMethod);
    const auto outcome = session.Run(tool, {"a"});
    EXPECT_FALSE(outcome.started);
    EXPECT_EQ(outcome.errorNumber, -60006);
    EXPECT_FALSE(watch.sawWait);
  }
  ExpectRestored();
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{
                               "[" + kMethod + "] AuthorizeAndExecute: " + tool + " a",
                               "!ERROR--->[" + kMethod + "] " + tool + " a was not started: The user canceled the "
                               "operation.",
                           }));
}

// With the limit cut to 1500 ms, the endless tool is stopped after about that long. Using less
// than half the elapsed time as CPU rules out a busy loop.
TEST_F(PrivilegedSessionTest, AToolThatNeverEndsIsStoppedAtTheLimitWithoutSpinning) {
  SimMac mac;
  LogCapture log;
  const std::string endless = InstallTool(mac, "endless", "echo started; exec sleep 60\n");
  const std::string next = InstallTool(mac, "next", "echo next\n");
  PrivilegedSession::WaitLimitMs = 1500;
  {
    PrivilegedSession session(kMethod);
    const double cpuBefore = CpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    const auto stuck = session.Run(endless, {});
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    EXPECT_TRUE(stuck.started);
    EXPECT_FALSE(stuck.ended);
    EXPECT_EQ(stuck.output, "started\n");
    // The 1.4 s lower bound leaves slack below the limit. The 10 s upper bound shows the limit
    // ended the wait, not the tool's 60 s sleep.
    EXPECT_GE(wall, 1.4);
    EXPECT_LT(wall, 10.0);
    EXPECT_LT(CpuSeconds() - cpuBefore, 0.5 * wall) << "the wait sleeps between events";
    EXPECT_EQ(PrivilegedPipe::RunningTools(), 0);
    EXPECT_EQ(App::Current().MouseCursor(), std::nullopt);

    // The caller goes on with its next step.
    EXPECT_EQ(session.Run(next, {}).output, "next\n");
  }
  ExpectRestored();
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(log.Errors(), std::vector<std::string>{"[" + kMethod + "] " + endless +
                                                   " did not end within 1500 milliseconds; it is stopped."});
}

// A zero-delay timer creates a second session while the first waits in its event loop. That
// session must be refused without touching App's shell. Its Run reports not started with -60005
// and logs the command line, then the refusal. Only the first tool is executed.
TEST_F(PrivilegedSessionTest, ASecondPrivilegedMethodWhileOneWaitsIsRefused) {
  SimMac mac;
  LogCapture log;
  // The slow tool answers only once the second method has had its turn.
  const std::string slow = InstallTool(mac, "slow", SimMac::AwaitFact("second-done") + "echo slow\n");
  const std::string other = InstallTool(mac, "other", "echo other\n");
  std::shared_ptr<AuthorizationShell> shellInUse;
  bool refused = false;
  PrivilegedSession::Outcome refusal;
  // started is preset to true so the check below proves Run set it to false.
  refusal.started = true;
  QTimer::singleShot(0, [&] {
    shellInUse = App::Current().AuthShell;
    PrivilegedSession second("clsTest.Second");
    refused = second.Refused();
    refusal = second.Run(other, {"a b"});
    EXPECT_EQ(App::Current().AuthShell, shellInUse);
    mac.SetFact("second-done", "");
  });
  {
    PrivilegedSession session(kMethod);
    const auto outcome = session.Run(slow, {});
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.output, "slow\n");
  }
  EXPECT_TRUE(shellInUse);
  EXPECT_TRUE(refused);
  // Refused like a start that is refused: its command line, then why.
  EXPECT_FALSE(refusal.started);
  EXPECT_FALSE(refusal.ended);
  EXPECT_EQ(refusal.errorNumber, -60005);
  ExpectRestored();
  EXPECT_EQ(CallsOf(mac, "AuthorizationExecuteWithPrivileges").size(), 1u);
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{
                               "[" + kMethod + "] AuthorizeAndExecute: " + slow + " ",
                               "[clsTest.Second] AuthorizeAndExecute: " + other + " a b",
                               "!ERROR--->[clsTest.Second] " + other +
                                   " a b was not started: another privileged command is under way.",
                           }));

  // A refused method that runs nothing still leaves its word.
  LogCapture quiet;
  // Clearing the fact makes the slow tool wait again. A refused session destroyed without running
  // anything still logs one error.
  mac.RemoveFact("second-done");
  QTimer::singleShot(0, [&] {
    { PrivilegedSession third("clsTest.Third"); }
    mac.SetFact("second-done", "");
  });
  {
    PrivilegedSession session(kMethod);
    session.Run(slow, {});
  }
  EXPECT_EQ(quiet.Errors(), std::vector<std::string>{
                                "[clsTest.Third] Nothing was started: another privileged command is under way."});
}

// Clearing App's AuthShell from a handler mid-wait must not end the wait early. Later, an
// exception thrown after construction must still let the session's destructor restore everything.
TEST_F(PrivilegedSessionTest, TheShellInUseStaysThroughTheWaitAndIsLetGoOnEveryExit) {
  SimMac mac;
  const std::string slow = InstallTool(mac, "slow", SimMac::AwaitFact("dropped") + "echo slow\n");
  // A handler that drops App.AuthShell mid-wait does not end the wait early.
  QTimer::singleShot(0, [&mac] {
    App::Current().AuthShell.reset();
    mac.SetFact("dropped", "");
  });
  {
    PrivilegedSession session(kMethod);
    EXPECT_EQ(session.Run(slow, {}).output, "slow\n");
  }
  ExpectRestored();

  // An exception between the commands: the shell is let go all the same.
  try {
    PrivilegedSession session(kMethod);
    EXPECT_TRUE(App::Current().AuthShell);
    throw std::runtime_error("the caller failed");
  } catch (const std::runtime_error&) {
  }
  ExpectRestored();
  EXPECT_EQ(PrivilegedPipe::RunningTools(), 0);
}

// Both tools close their output after one line. With the default grace, the sleeping tool is not
// waited for: it reports -1 and logs nothing. With a 60 s grace, the exiting tool's status 4 is
// seen and logged. Either way, the session returns within 30 s.
TEST_F(PrivilegedSessionTest, AToolThatRunsOnAfterItsOutputEndedIsNoFailure) {
  SimMac mac;
  struct Case {
    std::string name;
    std::string script;
    int exitStatus;
    std::vector<std::string> errors;
    int graceMs;  // how long the session waits for the exit
  } cases[] = {
      {"runs on", "echo hi; exec >&- 2>&- <&-; exec sleep 60\n", -1, {}, kExitGraceMs},
      // However slow the machine, this one exits within the grace.
      {"exits soon after, failing", "echo hi; exec >&- 2>&- <&-; exit 4\n", 4,
       {"[" + kMethod + "] TOOL failed with exit status 4: hi"}, 60 * 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrivilegedSession::ExitGraceMs = c.graceMs;
    LogCapture log;
    const std::string tool = InstallTool(mac, "runs-on", c.script);
    const auto before = std::chrono::steady_clock::now();
    {
      PrivilegedSession session(kMethod);
      const auto outcome = session.Run(tool, {});
      EXPECT_TRUE(outcome.ended);
      EXPECT_EQ(outcome.output, "hi\n");
      EXPECT_EQ(outcome.exitStatus, c.exitStatus);
    }
    // Not kept waiting by a tool that runs on for a minute.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count(), 30.0);
    std::vector<std::string> errors;
    // The expected texts name the tool as TOOL, which is replaced here by its installed path.
    for (const auto& e : c.errors) errors.push_back(Text::Replace(e, "TOOL", tool));
    EXPECT_EQ(log.Errors(), errors);
    ExpectRestored();
    EXPECT_EQ(PrivilegedPipe::RunningTools(), 0);
    // After the session, the tool must be neither running nor left unreaped, including the one
    // that would have slept for a minute.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  }
}
