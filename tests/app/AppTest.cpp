/*
 * Tests the App singleton and a whole run of the built program. Unit tests check the starting
 * state, the version text, bringing the process to the front, and how quitting runs pending work.
 * Death tests put every quit in a child process. The whole-run test starts the program in a child
 * QProcess against a fresh SimMac root and checks the log it writes.
 */
#include "App.h"
#include "Carbon.h"
#include "SimMac.h"

#include <QCoreApplication>
#include <QEvent>
#include <QProcess>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Returns the whole file as bytes. A missing file gives an empty string, which the quitting cases
// expect when no step ran.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(App, StartsWithEveryPropertyFalseEmptyOrNull) {
  App& app = App::Current();
  for (bool flag : {app.bCancelRun, app.bDebugMode, app.bDebugOut, app.bDebugOutput, app.bZizizuZarChanged,
                    app.bShowCancel, app.bSilent, app.bUpdateCorvaneFile, app.bUserMode}) {
    EXPECT_FALSE(flag);
  }
  for (const std::string* text : {&app.sError, &app.sLogFile, &app.sMyKey, &app.sPassword, &app.sRestoreKey,
                                  &app.sUserID}) {
    EXPECT_TRUE(text->empty());
  }
  EXPECT_FALSE(app.Encrypter);
  EXPECT_FALSE(app.EncryptionStat);
  EXPECT_FALSE(app.AuthShell);
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

TEST(App, VersionTextIsFourDecimalNumbers) {
  EXPECT_EQ(App::VersionText(), std::to_string(App::MajorVersion()) + "." + std::to_string(App::MinorVersion()) +
                                    "." + std::to_string(App::BugVersion()) + "." +
                                    std::to_string(App::NonReleaseVersion()));
  EXPECT_EQ(App::VersionText(), "1.0.0.0");
}

// Quit must not return: reaching abort would end the child by a signal rather than with exit code
// 0.
TEST(App, QuittingIsTerminal) {
  EXPECT_EXIT(
      {
        App::Current().Quit(0);
        std::abort();  // never reached
      },
      ::testing::ExitedWithCode(0), "");
}

// Work the run must not lose is finished before it ends, once, and the
// follow-up only after it; a quit from inside that work ends the run.
TEST(App, QuittingFinishesPendingWorkFirstAndOnlyOnce) {
  // Fast style forks the child straight from this point. Each case's steps are therefore written
  // to a file that the parent reads after the child exits.
  GTEST_FLAG_SET(death_test_style, "fast");
  ScratchFolder scratch;
  const std::string record = scratch.Path() + "/record";
  // note(step) builds an action that appends step to the record file, so the steps survive the
  // child process.
  auto note = [record](const char* step) { return [record, step] { std::ofstream(record, std::ios::app) << step; }; };
  struct Case {
    const char* name;
    std::function<void(App&)> arrange;
    std::function<void(App&)> quit;
    int status;
    std::string ran;
  } cases[] = {
      {"work, then its follow-up",
       [&](App& app) {
         app.SetPendingWork(note("work "));
         app.SetPendingWorkFollowUp(note("follow-up "));
       },
       [](App& app) { app.Quit(0); }, 0, "work follow-up "},
      {"a follow-up alone",
       [&](App& app) { app.SetPendingWorkFollowUp(note("follow-up ")); },
       [](App& app) { app.Quit(0); }, 0, ""},
      {"work that was cleared",
       [&](App& app) {
         app.SetPendingWork(note("work "));
         // Passing null clears the earlier work, so the quit runs nothing.
         app.SetPendingWork(nullptr);
       },
       [](App& app) { app.Quit(0); }, 0, ""},
      {"a quit from inside the work",
       [&](App& app) {
         // A Quit inside the pending work ends the run with its own status 3, and the follow-up
         // never runs.
         app.SetPendingWork([&app, note] {
           note("work ")();
           app.Quit(3);
         });
         app.SetPendingWorkFollowUp(note("follow-up "));
       },
       [](App& app) { app.Quit(0); }, 3, "work "},
      {"a quit from inside the follow-up",
       [&](App& app) {
         app.SetPendingWork(note("work "));
         app.SetPendingWorkFollowUp([&app, note] {
           note("follow-up ")();
           app.Quit(4);
         });
       },
       [](App& app) { app.Quit(0); }, 4, "work follow-up "},
      {"the application's quit event",
       [&](App& app) {
         app.SetPendingWork(note("work "));
         app.SetPendingWorkFollowUp(note("follow-up "));
       },
       [](App&) {
         // A Quit event sent straight to the application object must take the same path as
         // Quit(0).
         QEvent quit(QEvent::Quit);
         QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
       },
       0, "work follow-up "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record);
    // _Exit(99) marks a quit that returned. It skips exit handlers, so no pending work can run on
    // that path.
    EXPECT_EXIT(
        {
          App& app = App::Current();
          c.arrange(app);
          c.quit(app);
          std::_Exit(99);
        },
        ::testing::ExitedWithCode(c.status), "");
    // Expects an empty string in the cases where the record file was never created.
    EXPECT_EQ(Slurp(record), c.ran);
  }
}

TEST(App, BringingToTheFrontIgnoresTheHandle) {
  const int before = Carbon::FrontProcessRequests();
  // Handles 0 and -12345 are both accepted, and each of the three calls counts as one
  // front-process request.
  App::Current().PopTop(0);
  App::Current().PopTop(-12345);
  App::Current().BringWindowToTop();
  EXPECT_EQ(Carbon::FrontProcessRequests(), before + 3);
  const auto psn = App::Current().GetCurrentProcess();
  EXPECT_EQ(psn.lowLongOfPSN, 2u);
}

// The real program against a fresh simulated Mac, in a child process.
struct RunResult {
  int exitCode;
  std::string output;
};

// Points the program at the simulated root through QUORRALIS_ROOT, forces Qt's offscreen platform
// and merges stdout with stderr. It waits up to 120000 ms, and a run that crashes reports -1.
RunResult RunQuorralis(const SimMac& mac, const QStringList& arguments) {
  QProcess process;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QUORRALIS_ROOT", QString::fromStdString(mac.Root()));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(QString(QZ_BIN_DIR) + "/Quorralis", arguments);
  process.waitForFinished(120000);
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAll().toStdString()};
}

TEST(WholeRun, ASilentRunOpensTheLogWithTheInformationBlock) {
  SimMac mac;
  const RunResult run = RunQuorralis(mac, {"Silent"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string logPath = mac.Real("/Library/Logs/Velmoria/Ostrevo.log");
  const std::string log = Slurp(logPath);
  // rfind at position 0 checks that the log begins with the block header: 60 '=' characters,
  // carriage returns between the header lines, 60 '-' characters, then a newline.
  EXPECT_EQ(log.rfind(std::string(60, '=') + "\rStarting Quorralis Start OSX Version\r" + std::string(60, '-') + "\n", 0),
            0u)
      << log;
  EXPECT_NE(log.find("\nProgram Version: 1.0.0.0\n"), std::string::npos);
  EXPECT_NE(log.find("\n    OS: MacOS 10.15.7\n"), std::string::npos) << log;
  struct stat st {};
  ::stat(logPath.c_str(), &st);
  // The log must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second run appends its own block.
  EXPECT_EQ(RunQuorralis(mac, {"Silent"}).exitCode, 0);
  const std::string twice = Slurp(logPath);
  // The second run leaves the first block byte for byte intact and appends its own after it.
  EXPECT_EQ(twice.substr(0, log.size()), log);
  EXPECT_NE(twice.find("Starting Quorralis Start OSX Version", log.size()), std::string::npos);
}

}  // namespace
