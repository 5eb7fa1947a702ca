/*
 * Checks the Core Services calls against a simulated Mac. It covers the Folder Manager's lookup,
 * creation and parent walk, path refs through /Volumes, and Gestalt version numbers read from
 * SystemVersion.plist. It also covers the process list, application launches, mount listings, and
 * MacPosix commands that run detached or through pipes under a time limit. Each test creates its
 * own SimMac; facts set on it stand for the machine's state, and Mac paths in calls and commands
 * are mapped into its folder. The time-limit test changes ChildProcesses' default limit and
 * time-out listener and puts both back at its end.
 */
#include "CoreServices.h"
#include "MacPosix.h"
#include "Shell.h"
#include "SimMac.h"
#include "ToolProcess.h"

#include <cerrno>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace CoreServices;

namespace {

// An FSSpec name is a Pascal string: the first byte is the length and the characters follow it.
std::string Name(const FSSpec& spec) { return std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]); }

std::string PathOf(const FSRef& ref) {
  UInt8 path[1024];
  return FSRefMakePath(&ref, path, sizeof path) == noErr ? reinterpret_cast<char*>(path) : "<none>";
}

// Writes a SystemVersion.plist holding only the ProductVersion key with the given text.
void SetSystemVersion(const SimMac& mac, const std::string& version) {
  mac.WriteFile("/System/Library/CoreServices/SystemVersion.plist",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                "\t<key>ProductVersion</key>\n\t<string>" + version + "</string>\n</dict>\n</plist>\n");
}

TEST(FolderManager, WalksFromTheLocalPreferencesFolderUpToTheStartupVolume) {
  SimMac mac;
  // The startup-volume fact names the volume the walk must end at.
  mac.SetFact("startup-volume", "Data Disk\n");
  FSRef folder{};
  ASSERT_EQ(FSFindFolder(kLocalDomain, kPreferencesFolderType, kDontCreateFolder, &folder), noErr);
  EXPECT_EQ(PathOf(folder), "/Library/Preferences");

  // Each step is the name the current node must have and whether it is the volume root, whose
  // parent ID is fsRtParID.
  struct Step {
    std::string name;
    bool volumeRoot;
  } expected[] = {{"Preferences", false}, {"Library", false}, {"Data Disk", true}};
  FSRef node = folder;
  for (const auto& step : expected) {
    FSSpec spec{};
    FSRef parent{};
    // Each call yields the node's own FSSpec and its parent's ref, and the walk then moves to the
    // parent.
    ASSERT_EQ(FSGetCatalogInfo(&node, kFSCatInfoParentDirID, nullptr, nullptr, &spec, &parent), noErr) << step.name;
    EXPECT_EQ(Name(spec), step.name);
    EXPECT_EQ(spec.parID == fsRtParID, step.volumeRoot) << step.name;
    node = parent;
  }
  FSSpec beyond{};
  // The volume root has no parent, so asking past it must fail.
  EXPECT_NE(FSGetCatalogInfo(&node, kFSCatInfoParentDirID, nullptr, nullptr, &beyond, nullptr), noErr);
}

TEST(FolderManager, FindsOnlyFoldersThatExistUnlessAskedToCreateThem) {
  SimMac mac;
  // With the folder removed, kDontCreateFolder must report fnfErr, while kCreateFolder makes the
  // folder on disk.
  std::filesystem::remove_all(mac.Real("/Library/Preferences"));
  FSRef folder{};
  EXPECT_EQ(FSFindFolder(kLocalDomain, kPreferencesFolderType, kDontCreateFolder, &folder), fnfErr);
  EXPECT_EQ(FSFindFolder(kLocalDomain, kPreferencesFolderType, kCreateFolder, &folder), noErr);
  EXPECT_TRUE(std::filesystem::is_directory(mac.Real("/Library/Preferences")));
  // The network domain has no Preferences folder here, so lookup fails there.
  EXPECT_EQ(FSFindFolder(kNetworkDomain, kPreferencesFolderType, kDontCreateFolder, &folder), fnfErr);
}

TEST(FolderManager, VolumePathsLeadBackIntoTheStartupVolume) {
  SimMac mac;
  FSRef ref{};
  Boolean isFolder = false;
  // A path under /Volumes/Macintosh HD must resolve to the startup volume's own path, with
  // isFolder reporting a directory.
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>("/Volumes/Macintosh HD/Library/Preferences"), &ref, &isFolder), noErr);
  EXPECT_TRUE(isFolder);
  EXPECT_EQ(PathOf(ref), "/Library/Preferences");
  // A missing item gives fnfErr, and isFolder may be null.
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>("/Library/Nothing here"), &ref, nullptr), fnfErr);
}

TEST(Gestalt, ReadsThePartsOfTheSystemVersion) {
  SimMac mac;
  struct Case {
    std::string version;
    SInt32 major, minor, bugFix;
  } cases[] = {{"10.6.8", 10, 6, 8}, {"10.15.7", 10, 15, 7}, {"11.2", 11, 2, 0}};
  for (const auto& c : cases) {
    SetSystemVersion(mac, c.version);
    // Outputs start at -1 so that a call leaving them unset shows up.
    SInt32 major = -1, minor = -1, bugFix = -1;
    ASSERT_EQ(Gestalt(gestaltSystemVersionMajor, &major), noErr);
    ASSERT_EQ(Gestalt(gestaltSystemVersionMinor, &minor), noErr);
    ASSERT_EQ(Gestalt(gestaltSystemVersionBugFix, &bugFix), noErr);
    EXPECT_EQ(major, c.major) << c.version;
    EXPECT_EQ(minor, c.minor) << c.version;
    EXPECT_EQ(bugFix, c.bugFix) << c.version;
  }
  // Without SystemVersion.plist the version cannot be read, and an unknown selector gets
  // gestaltUndefSelectorErr.
  std::filesystem::remove(mac.Real("/System/Library/CoreServices/SystemVersion.plist"));
  SInt32 minor = 0;
  EXPECT_NE(Gestalt(gestaltSystemVersionMinor, &minor), noErr);
  EXPECT_EQ(Gestalt(FourCharCode("zzzz"), &minor), gestaltUndefSelectorErr);
}

TEST(ProcessManager, ListsTheRunningApplicationsInOrder) {
  SimMac mac;
  // running-apps lists bundle names in order; process names drop the .app and pids count up from
  // 100 in that order.
  mac.SetFact("running-apps", "loginwindow.app\nDock.app\nFinder.app\n");
  std::vector<std::pair<std::string, pid_t>> seen;
  // Iteration starts at kNoProcess, and GetNextProcess advances the serial number in place until
  // it reports an error past the last process.
  ProcessSerialNumber process = {0, kNoProcess};
  while (GetNextProcess(&process) == noErr) {
    CFStringRef name = nullptr;
    pid_t pid = 0;
    ASSERT_EQ(CopyProcessName(&process, &name), noErr);
    ASSERT_EQ(GetProcessPID(&process, &pid), noErr);
    char text[256];
    CFStringGetCString(name, text, sizeof text, kCFStringEncodingUTF8);
    // CopyProcessName hands the caller a string to release.
    CFRelease(name);
    seen.emplace_back(text, pid);
  }
  const std::vector<std::pair<std::string, pid_t>> expected = {{"loginwindow", 100}, {"Dock", 101}, {"Finder", 102}};
  EXPECT_EQ(seen, expected);
}

TEST(LaunchServices, WaitsForALaunchedApplicationWithoutPolling) {
  SimMac mac;
  const std::string marker = mac.Real("/Library/ran");
  // The script sleeps 0.3 s and then writes the marker at its real path, so the test can tell the
  // program ran to its end.
  mac.WriteFile("/Applications/Slow.app/Contents/MacOS/Slow", "#!/bin/sh\nsleep 0.3\necho done > '" + marker + "'\n");
  // owner_all gives the owner execute rights, which running the script needs.
  std::filesystem::permissions(mac.Real("/Applications/Slow.app/Contents/MacOS/Slow"), std::filesystem::perms::owner_all);
  FSRef app{};
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>("/Applications/Slow.app"), &app, nullptr), noErr);
  LSApplicationParameters parameters = {0, kLSLaunchDefaults, &app, nullptr, nullptr, nullptr, nullptr};
  ProcessSerialNumber process{};
  ASSERT_EQ(LSOpenApplication(&parameters, &process), noErr);
  pid_t pid = 0;
  EXPECT_EQ(GetProcessPID(&process, &pid), noErr);
  // At least 200 ms must pass in WaitForProcessToEnd, a margin below the script's 300 ms sleep, so
  // the call waited rather than returning at once.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForProcessToEnd(&process), noErr);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  EXPECT_TRUE(std::filesystem::exists(marker));
  // Once the process has ended, its serial number no longer maps to a pid.
  EXPECT_EQ(GetProcessPID(&process, &pid), procNotFound);
}

TEST(Mounts, ComeFromTheSimulatedMac) {
  SimMac mac;
  // Two mount points in the fact give two entries, in the listed order.
  mac.SetFact("mounts", "/\n/Volumes/Backup\n");
  MountInfo* mounts = nullptr;
  ASSERT_EQ(getmntinfo(&mounts, 0), 2);
  EXPECT_STREQ(mounts[1].f_mntonname, "/Volumes/Backup");
}

TEST(MacPosix, DetachedCommandsRunOnTheirOwnAndLeaveNoZombie) {
  SimMac mac;
  const std::string marker = mac.Real("/Library/detached");
  // The command writes to a Mac path; the test polls the mapped file every 20 ms for up to a
  // minute, since the detached command finishes in its own time.
  ASSERT_TRUE(MacPosix::SpawnDetached("echo started > /Library/detached"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (ReadText(marker) != "started\n" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(ReadText(marker), "started\n");  // the Mac path was mapped into the simulated Mac
  errno = 0;
  // waitpid with -1 and WNOHANG returns -1 with ECHILD only when the process has no children at
  // all, so the detached command is not a child of the test.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // no child of ours is left to reap
  EXPECT_EQ(errno, ECHILD);
}

TEST(MacPosix, PipesMapTheCommandAndLeaveErrorsToTheCaller) {
  SimMac mac;
  mac.WriteFile("/Library/Preferences/a file", "inside\n");
  // cat reads a Mac path with a space, mapped before the shell runs; the line sent to stderr must
  // not appear in the stream.
  FILE* pipe = MacPosix::popen("cat '/Library/Preferences/a file'; echo hidden >&2", "r");
  ASSERT_NE(pipe, nullptr);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
  EXPECT_STREQ(line, "inside\n");
  // After the one line the stream is at its end, and pclose returns the shell's zero status.
  EXPECT_EQ(std::fgets(line, sizeof line, pipe), nullptr);
  EXPECT_EQ(MacPosix::pclose(pipe), 0);
}

// A command that never finishes is ended after the time limit with all it
// started: the stream reads as empty, pclose reports a failure, and the
// time-out listener hears which command it was.
TEST(MacPosix, NoPipedCommandRunsForever) {
  SimMac mac;
  // A 300 ms limit keeps the test quick; the old limit and listener are kept to put back at the
  // end.
  const int previousLimit = ChildProcesses::SetDefaultTimeLimit(300);
  std::vector<std::pair<std::string, int>> heard;
  auto previousListener = ChildProcesses::SetTimeOutListener(
      [&heard](const std::string& command, int limitMs) { heard.emplace_back(command, limitMs); });

  // The four commands hang in different ways: output before the hang, stdout sent elsewhere, a
  // background sleep that holds the pipe open after the shell exits 0, and a process ignoring
  // SIGTERM that only SIGKILL ends.
  for (const char* command : {"echo partial; sleep 30", "exec >/dev/null; sleep 30", "echo x; sleep 30 & exit 0",
                              "trap '' TERM; /bin/sleep 30"}) {
    heard.clear();
    const auto start = std::chrono::steady_clock::now();
    FILE* pipe = MacPosix::popen(command, "r");
    ASSERT_NE(pipe, nullptr) << command;
    char line[64] = {};
    EXPECT_EQ(std::fgets(line, sizeof line, pipe), nullptr) << command << ": a cut-off command gives the empty answer";
    const int status = MacPosix::pclose(pipe);
    // Well under the 30 s sleeps, so the command was ended rather than waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << command;
    // pclose must report death by SIGKILL, even where the command ignored SIGTERM or its shell had
    // already exited.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << command << ": status " << status;
    // The listener must hear each cut-off exactly once, with the command text and the 300 ms
    // limit.
    ASSERT_EQ(heard.size(), 1u) << command;
    EXPECT_EQ(heard[0].first, command);
    EXPECT_EQ(heard[0].second, 300);
  }

  // Quick commands keep their answer and status, and nobody hears of them
  // (under the usual limit, which no machine's pace reaches).
  ChildProcesses::SetDefaultTimeLimit(previousLimit);
  heard.clear();
  // The 0.1 s sleep stays inside the restored limit, so both lines and exit status 3 come through.
  FILE* pipe = MacPosix::popen("sleep 0.1; echo one; echo two; exit 3", "r");
  ASSERT_NE(pipe, nullptr);
  std::string answer;
  char line[64];
  while (std::fgets(line, sizeof line, pipe) != nullptr) answer += line;
  const int status = MacPosix::pclose(pipe);
  EXPECT_EQ(answer, "one\ntwo\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  EXPECT_TRUE(heard.empty());

  // The earlier listener is put back, so later time-outs are not recorded into this test's vector.
  ChildProcesses::SetTimeOutListener(std::move(previousListener));
}

}  // namespace
