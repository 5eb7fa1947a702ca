// The privileged tool runner against stand-in tools on a simulated Mac: how
// tools start, how their output is collected, the error texts, and what a
// shell leaves behind when it goes.
#include "PrivilegedTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <functional>
#include <sys/wait.h>
#include <memory>
#include <stdexcept>

using namespace privileged_test;

namespace {

// The text ErrorString reports for the cancel code -60006, used both by the refusal table and by
// the cancelled-start test.
const std::string kCanceled = "The user canceled the operation.";

// Tallies of the two shell callbacks, so a case can check that Completed fired exactly once and
// whether DataAvailable fired at all.
struct Counts {
  int completed = 0;
  int dataAvailable = 0;
};

// Hooks both callbacks to increment counts by reference, so counts must stay alive as long as the
// shell can poll. A later assignment to either callback replaces its counter, as the output test
// does for DataAvailable.
void CountEvents(AuthorizationShell& shell, Counts& counts) {
  shell.Completed = [&counts](AuthorizationShell&) { ++counts.completed; };
  shell.DataAvailable = [&counts](AuthorizationShell&) { ++counts.dataAvailable; };
}

}  // namespace

// A fresh shell has its timer at mode 0, an empty result and error state, and is not live. With
// the timer off, 50 ms of event processing must not create an authorization.
TEST(AuthorizationShellTest, ANewShellIsIdleAndAsksForNothing) {
  SimMac mac;
  AuthorizationShell shell;
  EXPECT_EQ(shell.AuthTimer->Mode(), 0);
  EXPECT_EQ(shell.sResult, "");
  EXPECT_EQ(shell.ErrorNumber(), 0);
  EXPECT_EQ(shell.ErrorString(), "");
  EXPECT_FALSE(AuthorizationShellProbe::IsLive(shell));
  // Nothing polls before a caller switches the timer on.
  App::Current().DoEvents(50);
  EXPECT_EQ(shell.ReadAll(), "");
  EXPECT_TRUE(CallsOf(mac, "AuthorizationCreate").empty());
}

// The tool prints its argument count, then each argument in brackets. Any splitting, joining or
// shell expansion would change the count or a bracket: {"-R", "o+rx", "two words"} must give "3"
// followed by three bracketed lines.
TEST(AuthorizationShellTest, EachArgumentReachesTheToolAsOneArgument) {
  SimMac mac;
  const std::string tool = InstallTool(mac, "args", "printf '%s\\n' \"$#\"\nfor a; do printf '[%s]\\n' \"$a\"; done\n");
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
  } cases[] = {
      {{}, "0\n"},
      {{"-R", "o+rx", "two words"}, "3\n[-R]\n[o+rx]\n[two words]\n"},
      {{"", "'quoted' \"too\"", "$HOME;ls"}, "3\n[]\n['quoted' \"too\"]\n[$HOME;ls]\n"},
  };
  // Each case uses a fresh shell, so no output or error state carries over between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    AuthorizationShell shell;
    ASSERT_TRUE(shell.AuthorizeAndExecute(tool, c.arguments));
    ASSERT_TRUE(WaitForEnd(shell));
    EXPECT_EQ(shell.sResult, c.output);
  }

  // A Mac path with a blank stays one argument, as the call records it.
  mac.ClearCalls();
  AuthorizationShell shell;
  ASSERT_TRUE(shell.AuthorizeAndExecute(tool, {"/Library/Application Support/Velmoria"}));
  ASSERT_TRUE(WaitForEnd(shell));
  // The tool receives the host path that mac.Real maps the Mac path to. The recorded call keeps
  // the Mac path as one tab-separated field.
  EXPECT_EQ(shell.sResult, "1\n[" + mac.Real("/Library/Application Support/Velmoria") + "]\n");
  EXPECT_EQ(CallsOf(mac, "AuthorizationExecuteWithPrivileges"),
            std::vector<std::string>{"AuthorizationExecuteWithPrivileges\t" + tool +
                                     "\t/Library/Application Support/Velmoria"});
}

// The sizes sit around a 1024-byte read. 1024 bytes fill one read and 1025 need a second. 5000
// need five: four full reads and 904 bytes. Every case must still yield exactly the written bytes.
TEST(AuthorizationShellTest, TheWholeOutputArrivesWhateverItsSizeAndPace) {
  SimMac mac;
  struct Case {
    std::string name;
    std::string script;
    std::string output;
    bool severalPolls;
  } cases[] = {
      {"nothing", "exit 0\n", "", false},
      {"exactly one read", "head -c 1024 /dev/zero | tr '\\0' a\n", std::string(1024, 'a'), false},
      {"one byte more", "head -c 1025 /dev/zero | tr '\\0' b\n", std::string(1025, 'b'), false},
      {"several reads", "head -c 5000 /dev/zero | tr '\\0' c\n", std::string(5000, 'c'), false},
      // The rest comes only once the first part has been announced.
      {"over several polls", "echo one\n" + SimMac::AwaitFact("announced") + "echo two; printf three\n",
       "one\ntwo\nthree", true},
      // 1023 bytes, then a two-byte character: the first read ends inside it.
      {"a character split between reads", "head -c 1023 /dev/zero | tr '\\0' d; printf '\\303\\251z'\n",
       std::string(1023, 'd') + "\xC3\xA9z", false},
  };
  // Every case installs its script under the same name, so the tool path stays the same while its
  // content changes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tool = InstallTool(mac, "out", c.script);
    AuthorizationShell shell;
    Counts counts;
    CountEvents(shell, counts);
    // A previous case may have set the fact, so it is cleared first. This makes the several-polls
    // script block again until the shell announces its first line.
    mac.RemoveFact("announced");
    // This replaces the counting DataAvailable with one that also sets the fact. The tool's second
    // half is released only after the shell has reported the first, which forces the output across
    // more than one poll.
    shell.DataAvailable = [&counts, &mac](AuthorizationShell&) {
      ++counts.dataAvailable;
      mac.SetFact("announced", "");
    };
    ASSERT_TRUE(shell.AuthorizeAndExecute(tool, {}));
    // A successful start leaves the error number at zero, and the shell is live before any poll
    // has run.
    EXPECT_EQ(shell.ErrorNumber(), 0);
    EXPECT_TRUE(AuthorizationShellProbe::IsLive(shell));
    ASSERT_TRUE(WaitForEnd(shell));

    // In the split-character case, the two bytes after the 1023 'd's must arrive intact, even
    // though a read ends between them.
    EXPECT_EQ(shell.sResult, c.output);
    // Once the end is reached, everything has gone into sResult, so ReadAll has nothing left.
    EXPECT_EQ(shell.ReadAll(), "");
    EXPECT_EQ(counts.completed, 1);
    EXPECT_FALSE(AuthorizationShellProbe::IsLive(shell));
    EXPECT_FALSE(AuthorizationShellProbe::HasStream(shell));
    // The end of the output does not mean the tool has exited yet. The exit status is read only
    // after WaitForToolEnd has seen the exit.
    ASSERT_TRUE(WaitForToolEnd(shell));
    EXPECT_EQ(shell.ExitStatus(), 0);
    // Only the staged case is sure to announce data before the end. For the other cases,
    // DataAvailable is left unchecked.
    if (c.severalPolls) {
      EXPECT_GE(counts.dataAvailable, 1);
    }
    // An empty output must produce no DataAvailable call at all.
    if (c.output.empty()) {
      EXPECT_EQ(counts.dataAvailable, 0);
    }
  }
}

// A listener that calls ReadAll inside DataAvailable takes what has arrived so far. What it leaves
// ends up in sResult, so taken plus sResult must equal the whole output with nothing lost or
// doubled.
TEST(AuthorizationShellTest, AListenerCanTakeTheOutputAsItComes) {
  SimMac mac;
  const std::string tool = InstallTool(mac, "slow", "echo one\n" + SimMac::AwaitFact("taken") + "printf two\n");
  AuthorizationShell shell;
  std::string taken;
  shell.DataAvailable = [&taken, &mac](AuthorizationShell& s) {
    taken += s.ReadAll();
    mac.SetFact("taken", "");
  };
  ASSERT_TRUE(shell.AuthorizeAndExecute(tool, {}));
  ASSERT_TRUE(WaitForEnd(shell));
  EXPECT_EQ(taken + shell.sResult, "one\ntwo");
  // rfind at position 0 checks that taken begins with the first line. This shows the listener ran
  // before the script was released.
  EXPECT_EQ(taken.rfind("one\n", 0), 0u);
}

// The script reads one line from standard input and prints it in angle brackets. It then creates
// the got-it marker in the machine folder, which the test watches under mac.Root().
TEST(AuthorizationShellTest, TextWrittenReachesTheToolAtOnce) {
  SimMac mac;
  const std::string tool = InstallTool(mac, "reader",
                                       "IFS= read -r line; printf '<%s>' \"$line\"\n"
                                       ": > \"$QUORRALIS_ROOT/.machine/got-it\"\n");
  struct Case {
    std::function<void(AuthorizationShell&)> write;
    std::string output;
  } cases[] = {
      {[](AuthorizationShell& s) { s.WriteLine("hello world"); }, "<hello world>"},
      {[](AuthorizationShell& s) { s.Write("ab"); s.WriteLine(""); }, "<ab>"},
      {[](AuthorizationShell& s) { s.Write("caf\xC3\xA9\n"); }, "<caf\xC3\xA9>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    AuthorizationShell shell;
    // Text written before a start has no stream to go to. Since the tool reads only one line, the
    // expected output proves this text never reached it.
    shell.WriteLine("before the start: nowhere");
    // Removes the marker left by the previous case, so each case waits for its own tool.
    mac.RemoveFact("got-it");
    ASSERT_TRUE(shell.AuthorizeAndExecute(tool, {}));
    c.write(shell);
    // The tool has the text before anything is read from it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(mac.Root() + "/.machine/got-it") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(std::filesystem::exists(mac.Root() + "/.machine/got-it"));
    ASSERT_TRUE(WaitForEnd(shell));
    EXPECT_EQ(shell.sResult, c.output);
    // After the end the stream is gone: nothing is written or read.
    shell.WriteLine("after the end: nowhere");
    shell.Poll();
    EXPECT_EQ(shell.sResult, c.output);
    EXPECT_EQ(shell.ReadAll(), "");
  }
}

// The prompt answers are used in order: granted, then cancelled. The second run can succeed only
// by reusing the first authorization. Leaving the scope destroys the shell, so its single free is
// recorded.
TEST(AuthorizationShellTest, TwoCommandsShareOneAuthorization) {
  SimMac mac;
  const std::string first = InstallTool(mac, "first", "echo one\n");
  const std::string second = InstallTool(mac, "second", "echo two\n");
  mac.SetFact("authorization", "granted\ncancelled\n");  // a second prompt would be refused
  {
    AuthorizationShell shell;
    ASSERT_TRUE(shell.AuthorizeAndExecute(first, {}));
    ASSERT_TRUE(WaitForEnd(shell));
    EXPECT_EQ(shell.sResult, "one\n");
    ASSERT_TRUE(shell.AuthorizeAndExecute(second, {}));
    ASSERT_TRUE(WaitForEnd(shell));
    EXPECT_EQ(shell.sResult, "two\n");
  }
  EXPECT_EQ(CallsOf(mac, "AuthorizationCreate").size(), 1u);
  EXPECT_EQ(CallsOf(mac, "AuthorizationExecuteWithPrivileges").size(), 2u);
  EXPECT_EQ(CallsOf(mac, "AuthorizationFree"), std::vector<std::string>{"AuthorizationFree\t8"});
}

// The cancel sets -60006 with kCanceled and leaves the shell not live with its timer off. The next
// start asks again, succeeds, and clears both error fields.
TEST(AuthorizationShellTest, ACancelledStartRunsNothingAndTheNextAskAgain) {
  SimMac mac;
  const std::string tool = InstallTool(mac, "ran", "echo ran\n");
  mac.SetFact("authorization", "cancelled\ngranted\n");
  AuthorizationShell shell;

  EXPECT_FALSE(shell.AuthorizeAndExecute(tool, {}));
  EXPECT_EQ(shell.ErrorNumber(), -60006);
  EXPECT_EQ(shell.ErrorString(), kCanceled);
  EXPECT_FALSE(AuthorizationShellProbe::IsLive(shell));
  EXPECT_EQ(shell.AuthTimer->Mode(), 0);

  EXPECT_TRUE(shell.AuthorizeAndExecute(tool, {}));
  EXPECT_EQ(shell.ErrorNumber(), 0);
  EXPECT_EQ(shell.ErrorString(), "");
  ASSERT_TRUE(WaitForEnd(shell));
  EXPECT_EQ(shell.sResult, "ran\n");
  // The authorization created for the cancelled start is kept, so only one create is recorded for
  // both starts.
  EXPECT_EQ(CallsOf(mac, "AuthorizationCreate").size(), 1u);
}

// The create answer makes the first AuthorizationCreate fail with -60008. The shell must then hold
// no authorization, so the next start creates a new one: two creates in all.
TEST(AuthorizationShellTest, AFailedCreateIsTriedAgainOnTheNextStart) {
  SimMac mac;
  const std::string tool = InstallTool(mac, "ran", "echo ran\n");
  mac.SetFact("authorization-create", "-60008\ngranted\n");
  AuthorizationShell shell;
  EXPECT_FALSE(shell.AuthorizeAndExecute(tool, {}));
  EXPECT_EQ(shell.ErrorString(), "An unrecognized internal error occurred.");
  EXPECT_FALSE(AuthorizationShellProbe::HasAuthorization(shell));
  EXPECT_TRUE(shell.AuthorizeAndExecute(tool, {}));
  EXPECT_EQ(CallsOf(mac, "AuthorizationCreate").size(), 2u);
  ASSERT_TRUE(WaitForEnd(shell));
}

// Each case scripts one answer and checks the number and text the shell reports. The codes -60020,
// -60033, -60000 and 7 have no text, so the string is empty. A missing tool path fails like a tool
// that cannot start, with -60031.
TEST(AuthorizationShellTest, EachRefusalHasItsText) {
  SimMac mac;
  const std::string tool = InstallTool(mac, "ran", "echo ran\n");
  const std::string missing = "/usr/libexec/qz-test/not-there";
  struct Case {
    std::string answer;
    std::string tool;
    long long number;
    std::string text;
  } cases[] = {
      {"-60001", tool, -60001, "The set parameter is invalid."},
      {"-60002", tool, -60002, "The authorization parameter is invalid."},
      {"-60003", tool, -60003, "The tag parameter is invalid."},
      {"-60004", tool, -60004, "The authorizedRights parameter is invalid."},
      {"denied", tool, -60005,
       "The Security Server denied authorization for one or more requested rights. This error is also returned if "
       "there was no definition found in the policy database, or a definition could not be created."},
      {"cancelled", tool, -60006, kCanceled},
      {"-60007", tool, -60007, "The Security Server denied authorization because no user interaction is allowed."},
      {"-60008", tool, -60008, "An unrecognized internal error occurred."},
      {"-60009", tool, -60009, "The Security Server denied externalization of the authorization reference."},
      {"-60010", tool, -60010, "The Security Server denied internalization of the authorization reference."},
      {"-60011", tool, -60011, "The flags parameter is invalid."},
      {"cannot-start", tool, -60031, "The tool failed to execute."},
      {"granted", missing, -60031, "The tool failed to execute."},
      {"-60032", tool, -60032, "The attempt to execute the tool failed to return a success or an error code."},
      {"-60020", tool, -60020, ""},
      {"-60033", tool, -60033, ""},
      {"-60000", tool, -60000, ""},
      {"7", tool, 7, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer + " " + c.tool);
    mac.SetFact("authorization", c.answer + "\n");
    AuthorizationShell shell;
    EXPECT_FALSE(shell.AuthorizeAndExecute(c.tool, {}));
    EXPECT_EQ(shell.ErrorNumber(), c.number);
    EXPECT_EQ(shell.ErrorString(), c.text);
    EXPECT_FALSE(AuthorizationShellProbe::IsLive(shell));
  }
  // No refused start may leave a tool running.
  EXPECT_EQ(PrivilegedPipe::RunningTools(), 0);
}

// Each case puts a shell into one state, then releases it. The test then expects the listed frees,
// no running tool, the baseline descriptor count and no child process left.
TEST(AuthorizationShellTest, AGoneShellLeavesNoAuthorizationChildOrDescriptor) {
  SimMac mac;
  const std::string quick = InstallTool(mac, "quick", "echo done\n");
  const std::string endless = InstallTool(mac, "endless", "exec sleep 60\n");
  // The baseline is taken after both tools are installed and before any shell exists; every case
  // must return to it.
  const int descriptorsBefore = OpenDescriptors();
  struct Case {
    std::string name;
    std::function<void(AuthorizationShell&)> use;
    std::vector<std::string> frees;
  } cases[] = {
      {"never started", [](AuthorizationShell&) {}, {}},
      {"refused", [&](AuthorizationShell& s) {
         mac.SetFact("authorization", "denied\n");
         EXPECT_FALSE(s.AuthorizeAndExecute(quick, {}));
         // The denied answer is removed again so it does not apply to later cases.
         mac.RemoveFact("authorization");
       },
       {"AuthorizationFree\t8"}},
      {"ended", [&](AuthorizationShell& s) {
         ASSERT_TRUE(s.AuthorizeAndExecute(quick, {}));
         ASSERT_TRUE(WaitForEnd(s));
       },
       {"AuthorizationFree\t8"}},
      {"still running", [&](AuthorizationShell& s) { ASSERT_TRUE(s.AuthorizeAndExecute(endless, {})); },
       {"AuthorizationFree\t8"}},
      {"a second tool started while the first runs", [&](AuthorizationShell& s) {
         ASSERT_TRUE(s.AuthorizeAndExecute(endless, {}));
         ASSERT_TRUE(s.AuthorizeAndExecute(quick, {}));
         // Starting again while the first tool runs closes the first tool's pipe. After that, only
         // the second tool counts as running.
         EXPECT_EQ(PrivilegedPipe::RunningTools(), 1) << "the first one's pipe is closed";
         ASSERT_TRUE(WaitForEnd(s));
         EXPECT_EQ(s.sResult, "done\n");
       },
       {"AuthorizationFree\t8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mac.ClearCalls();
    {
      // The shell is shared with App's AuthShell as callers share it. Only the last release
      // destroys it, and that is when the single free must happen.
      auto shell = std::make_shared<AuthorizationShell>();
      c.use(*shell);
      App::Current().AuthShell = shell;
      shell.reset();
      App::Current().AuthShell.reset();
    }
    EXPECT_EQ(CallsOf(mac, "AuthorizationFree"), c.frees);
    EXPECT_EQ(PrivilegedPipe::RunningTools(), 0);
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
    // No tool of this test is left, running or unreaped.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    // A timer tick aimed at the destroyed shell would show up while these events are processed.
    App::Current().DoEvents(50);  // no tick follows for a gone shell
  }
}

// This test needs no simulated Mac. Reads from a stream opened on a folder fail with an error, and
// that stream replaces the pipe with some output already collected.
TEST(AuthorizationShellTest, AReadErrorEndsTheOutputWithWhatCame) {
  ScratchFolder folder;
  LogCapture log;
  AuthorizationShell shell;
  Counts counts;
  CountEvents(shell, counts);
  // A stream that fails every read with an error other than "nothing yet".
  FILE* failing = std::fopen(folder.Path().c_str(), "r");
  ASSERT_NE(failing, nullptr);
  AuthorizationShellProbe::UseStream(shell, failing, "collected so far");
  // Mode 2 is the value WaitForEnd uses to switch polling on; the read error must set it back to
  // 0.
  shell.AuthTimer->Mode(2);

  // One direct Poll must end the command. The result keeps what was collected, Completed fires
  // once, the stream is closed and exactly one error is logged with the poll's prefix.
  shell.Poll();

  EXPECT_EQ(shell.AuthTimer->Mode(), 0);
  EXPECT_EQ(shell.sResult, "collected so far");
  EXPECT_EQ(counts.completed, 1);
  EXPECT_FALSE(AuthorizationShellProbe::IsLive(shell));
  EXPECT_FALSE(AuthorizationShellProbe::HasStream(shell));
  ASSERT_EQ(log.Errors().size(), 1u) << log.Text();
  EXPECT_EQ(log.Errors()[0].rfind("[AuthorizationShell.Poll] Reading the tool's output failed (", 0), 0u);
}

// A throwing listener ends the command instead of leaving it running. In the DataAvailable case,
// the tool would otherwise sleep for a minute, so finishing within 10 s shows the exception ended
// it. Each exception is logged once.
TEST(AuthorizationShellTest, AnExceptionInATickEndsTheCommandAndIsLogged) {
  SimMac mac;
  LogCapture log;
  struct Case {
    std::string name;
    std::function<void(AuthorizationShell&)> arm;
  } cases[] = {
      {"DataAvailable", [](AuthorizationShell& s) {
         s.DataAvailable = [](AuthorizationShell&) { throw std::runtime_error("listener failed"); };
       }},
      {"Completed", [](AuthorizationShell& s) {
         s.Completed = [](AuthorizationShell&) { throw std::runtime_error("listener failed"); };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string script = c.name == "Completed" ? "printf hello\n" : "echo hello; exec sleep 60\n";
    const std::string tool = InstallTool(mac, "talks", script);
    AuthorizationShell shell;
    c.arm(shell);
    ASSERT_TRUE(shell.AuthorizeAndExecute(tool, {}));
    ASSERT_TRUE(WaitForEnd(shell, std::chrono::seconds(10)));
    EXPECT_FALSE(AuthorizationShellProbe::IsLive(shell));
    EXPECT_FALSE(AuthorizationShellProbe::HasStream(shell));
    EXPECT_EQ(PrivilegedPipe::RunningTools(), 0);
    // The result starts with hello whichever listener threw.
    EXPECT_EQ(shell.sResult.rfind("hello", 0), 0u) << shell.sResult;
  }
  const auto errors = log.Errors();
  ASSERT_EQ(errors.size(), 2u) << log.Text();
  for (const auto& error : errors) {
    EXPECT_EQ(error,
              "[AuthorizationTimer.Event_Action] Exception Error in AuthorizationTimer.Event_Action: listener failed");
  }
}

// The Completed listener drops App's AuthShell, which is the last owner once the local pointer is
// reset. The shell is therefore destroyed from inside its own poll, after the listener has copied
// the full result.
TEST(AuthorizationShellTest, AListenerMayLetGoOfTheShellWhileItPolls) {
  SimMac mac;
  const std::string tool = InstallTool(mac, "quick", "echo done\n");
  auto shell = std::make_shared<AuthorizationShell>();
  App::Current().AuthShell = shell;
  std::weak_ptr<AuthorizationShell> watch = shell;
  std::string seen;
  shell->Completed = [&seen](AuthorizationShell& s) {
    seen = s.sResult;
    App::Current().AuthShell.reset();
  };
  ASSERT_TRUE(shell->AuthorizeAndExecute(tool, {}));
  // The timer is switched on directly instead of through WaitForEnd, so the loop below can keep
  // running after the local reference is gone.
  shell->AuthTimer->Mode(2);
  shell.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!watch.expired() && std::chrono::steady_clock::now() < deadline) App::Current().DoEvents(-1);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(seen, "done\n");
  // Events after the destruction must not reach the gone shell, and its authorization is freed
  // exactly once.
  App::Current().DoEvents(50);
  EXPECT_EQ(CallsOf(mac, "AuthorizationFree").size(), 1u);
}

// Both scripts close standard output, error and input after one line, so the output ends while the
// tool keeps running. In the first case, the tool cannot exit until the test sets may-exit after
// this loop.
TEST(AuthorizationShellTest, AToolThatRunsOnAfterItsOutputEndedIsNeitherWaitedForNorStopped) {
  SimMac mac;
  struct Case {
    std::string name;
    std::string script;
    int exitStatus;  // once it has exited; -1: it outlives the shell
  } cases[] = {
      // It exits once the test has seen it run on.
      {"exits a little later", "echo hi; exec >&- 2>&- <&-\n" + SimMac::AwaitFact("may-exit") + "exit 4\n", 4},
      {"runs on", "echo hi; exec >&- 2>&- <&-; exec sleep 60\n", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tool = InstallTool(mac, "runs-on", c.script);
    {
      AuthorizationShell shell;
      ASSERT_TRUE(shell.AuthorizeAndExecute(tool, {}));
      shell.AuthTimer->Mode(2);
      double longest = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Polls by hand and records the longest single Poll. A poll that blocked on the tool's exit
      // would never return in the first case, and would take about a minute in the second.
      while (AuthorizationShellProbe::IsLive(shell) && std::chrono::steady_clock::now() < deadline) {
        const auto before = std::chrono::steady_clock::now();
        shell.Poll();
        longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // A poll that waited for the tool would wait for a minute.
      EXPECT_LT(longest, 10.0) << "a poll never waits for the tool";
      EXPECT_FALSE(AuthorizationShellProbe::IsLive(shell));
      EXPECT_EQ(shell.AuthTimer->Mode(), 0);
      EXPECT_EQ(shell.sResult, "hi\n");
      // Its output has ended; the tool itself goes on, unharmed.
      EXPECT_FALSE(shell.ToolEnded());
      EXPECT_EQ(shell.ExitStatus(), -1);
      EXPECT_EQ(PrivilegedPipe::RunningTools(), 1);

      // Only the exiting case releases the tool. Events are processed until the shell notices the
      // exit, which then reports status 4 and no running tool.
      if (c.exitStatus >= 0) {
        mac.SetFact("may-exit", "");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!shell.ToolEnded() && std::chrono::steady_clock::now() < until) App::Current().DoEvents(-1);
        EXPECT_TRUE(shell.ToolEnded());
        EXPECT_EQ(shell.ExitStatus(), c.exitStatus);
        EXPECT_EQ(PrivilegedPipe::RunningTools(), 0);
      }
    }
    // Gone with its shell: stopped if need be, and reaped.
    EXPECT_EQ(PrivilegedPipe::RunningTools(), 0);
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  }
}
