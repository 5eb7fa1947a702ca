// How a run starts: the run mode from the command line (the program's own
// path included) and the trigger file, and the display each mode needs. Each case runs the real executable against a
// fresh simulated Mac, with the display environment under the test's
// control.
#include "SimMac.h"

#include <QProcess>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

const std::string kLog = "/Library/Logs/Velmoria/Ostrevo.log";
const std::string kTrigger = "/Library/Preferences/qzcommandline.txt";
const std::string kNoDisplay =
    "Quorralis: an interactive run needs a display; start it with Silent to check and log only.\n";
// No X server listens there.
const char* kDeadDisplay = ":4917";

struct Outcome {
  int status;
  std::string output;
};

// Runs the program (or `program`, a path to it) with `display` as DISPLAY
// ("" for none) and `platform` as QT_QPA_PLATFORM ("" for none: the program
// picks its own).
Outcome RunProgram(const SimMac& mac, const QStringList& arguments, const std::string& display,
                   const std::string& program = std::string(QZ_BIN_DIR) + "/Quorralis",
                   const std::string& platform = "") {
  QProcess process;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QUORRALIS_ROOT", QString::fromStdString(mac.Root()));
  env.remove("QT_QPA_PLATFORM");
  env.remove("WAYLAND_DISPLAY");
  env.remove("DISPLAY");
  if (!display.empty()) env.insert("DISPLAY", QString::fromStdString(display));
  if (!platform.empty()) env.insert("QT_QPA_PLATFORM", QString::fromStdString(platform));
  // Qt's own note about a missing runtime folder is not the program's.
  static ScratchFolder runtime;
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.Path()));
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(QString::fromStdString(program), arguments);
  process.waitForFinished(120000);
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 128 + process.exitCode(),
          process.readAll().toStdString()};
}

bool Logged(const SimMac& mac) { return fs::exists(mac.Real(kLog)); }

// A silent run ends with status 0 and its log; an interactive one without a
// display is refused with status 2 before anything is logged.
struct Case {
  const char* name;
  QStringList arguments;
  std::string display;
  std::function<void(SimMac&)> prepare;
  bool silent;
};

TEST(StartUp, TheRunModeComesFromTheWholeCommandLineAndTheTriggerFile) {
  const Case cases[] = {
      {"NotSilent", {"NotSilent"}, "", {}, true},
      {"/silent", {"/silent"}, "", {}, true},
      {"-SILENT among others", {"-x", "-SILENT"}, "", {}, true},
      {"ReallySilent", {"ReallySilent"}, "", {}, true},
      {"no argument", {}, "", {}, false},
      {"a trigger file without the word", {}, "",
       [](SimMac& mac) { mac.WriteFile(kTrigger, "run quietly, please\n"); }, false},
      {"Silent with a trigger file without the word", {"Silent"}, "",
       [](SimMac& mac) { mac.WriteFile(kTrigger, "\n"); }, true},
      {"a trigger file with the word", {}, "", [](SimMac& mac) { mac.WriteFile(kTrigger, "  sIlEnT\n"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimMac mac;
    if (c.prepare) c.prepare(mac);
    const bool hadTrigger = fs::exists(mac.Real(kTrigger));
    const Outcome outcome = RunProgram(mac, c.arguments, c.display);
    EXPECT_EQ(outcome.status, c.silent ? 0 : 2) << outcome.output;
    EXPECT_EQ(Logged(mac), c.silent);
    // Only a trigger file that holds the word is used up.
    const bool triggerUsed = hadTrigger && c.silent && c.arguments.isEmpty();
    EXPECT_EQ(fs::exists(mac.Real(kTrigger)), hadTrigger && !triggerUsed);
  }
}

TEST(StartUp, AProgramKeptInAFolderNamedSilentRunsSilently) {
  SimMac mac;
  ScratchFolder scratch;
  fs::create_directory(scratch.Path() + "/Silent");
  const std::string program = scratch.Path() + "/Silent/Quorralis";
  fs::create_symlink(std::string(QZ_BIN_DIR) + "/Quorralis", program);
  const Outcome outcome = RunProgram(mac, {}, "", program);
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_TRUE(Logged(mac));
}

// A silent run needs no display, even when DISPLAY names one that is not
// there (it goes on offscreen); an interactive run whose display cannot be opened is refused like
// one without a display, also when the X11 platform was asked for.
TEST(StartUp, ADisplayThatCannotBeOpenedStopsOnlyAnInteractiveRun) {
  struct DisplayCase {
    const char* name;
    bool silentArgument;
    bool silentTrigger;
    std::string display;
    std::string platform;
  } cases[] = {
      {"Silent argument", true, false, kDeadDisplay, ""},
      {"trigger file", false, true, kDeadDisplay, ""},
      {"Silent argument, X11 asked for", true, false, kDeadDisplay, "xcb"},
      {"interactive, no DISPLAY", false, false, "", ""},
      {"interactive", false, false, kDeadDisplay, ""},
      {"interactive, X11 asked for", false, false, kDeadDisplay, "xcb"},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimMac mac;
    if (c.silentTrigger) mac.WriteFile(kTrigger, "Silent\n");
    const bool silent = c.silentArgument || c.silentTrigger;
    const Outcome outcome = RunProgram(mac, c.silentArgument ? QStringList{"Silent"} : QStringList{}, c.display,
                                       std::string(QZ_BIN_DIR) + "/Quorralis", c.platform);
    EXPECT_EQ(outcome.status, silent ? 0 : 2) << outcome.output;
    EXPECT_EQ(Logged(mac), silent);
    if (!silent) {
      EXPECT_EQ(outcome.output, kNoDisplay);
    }
  }
}

// Only a file holds a mode; a folder of that name is no trigger file: the
// run goes on and the folder stays.
TEST(StartUp, AFolderWhereTheTriggerFileBelongsIsNoTriggerFile) {
  for (bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "Silent" : "interactive");
    SimMac mac;
    fs::create_directories(mac.Real(kTrigger) + "/Silent");
    const Outcome outcome = RunProgram(mac, silent ? QStringList{"Silent"} : QStringList{}, "");
    EXPECT_EQ(outcome.status, silent ? 0 : 2) << outcome.output;
    EXPECT_EQ(Logged(mac), silent);
    EXPECT_TRUE(fs::is_directory(mac.Real(kTrigger) + "/Silent"));
  }
}

}  // namespace
