/*
 * Tests the cFiles, cBigfixGroups, cSystem and editPlist helpers against a fresh SimMac each, so
 * QUORRALIS_ROOT points at a private tree for the length of every test. A test writes files and
 * fact files into that tree, calls a helper with Mac paths, and checks the results through
 * mac.Real, the facts and the recorded calls. Small shell scripts written by MakeExecutable take
 * the place of tools and record their arguments in fact files. Several tests pass paths containing
 * quotes or shell text and check that no command is run from them.
 */
#include "CFPreferences.h"
#include "SimMac.h"
#include "ToolProcess.h"
#include "cBigfixGroups.h"
#include "cFiles.h"
#include "cSystem.h"
#include "editPlist.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace cFiles;
namespace fs = std::filesystem;

namespace {

// Mode 0744 lets only the owner run the script; WriteFile has already created its folders.
void MakeExecutable(const SimMac& mac, const std::string& macPath, const std::string& script) {
  mac.WriteFile(macPath, script);
  fs::permissions(mac.Real(macPath), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A plist holding only ProductVersion. Rewriting it between cases changes what the version checks
// return, so the test expects them to read the file on each call.
void SetSystemVersion(const SimMac& mac, const std::string& version) {
  mac.WriteFile("/System/Library/CoreServices/SystemVersion.plist",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                "\t<key>ProductVersion</key>\n\t<string>" + version + "</string>\n</dict>\n</plist>\n");
}

// A local-domain folder comes back without a leading slash, under "Volumes/<startup volume>",
// which is "Macintosh HD" unless the startup-volume fact says otherwise. The network domain gives
// an empty string.
TEST(cFiles, FolderPathsOfTheLocalPreferences) {
  SimMac mac;
  char out[kFolderBufferSize];
  GetShellPathAbsolute(out, CoreServices::kLocalDomain, CoreServices::kPreferencesFolderType);
  EXPECT_STREQ(out, "Volumes/Macintosh HD/Library/Preferences");
  GetShellPath(out, CoreServices::kLocalDomain, CoreServices::kPreferencesFolderType);
  EXPECT_STREQ(out, "Library/Preferences");
  GetShellPathNodeOnly(out, CoreServices::kLocalDomain, CoreServices::kPreferencesFolderType);
  EXPECT_STREQ(out, "Preferences");
  GetShellPathAbsolute(out, CoreServices::kNetworkDomain, CoreServices::kPreferencesFolderType);
  EXPECT_STREQ(out, "");
  mac.SetFact("startup-volume", "Mac\xC3\xAFntosh\n");  // a name outside ASCII arrives as UTF-8
  GetShellPathAbsolute(out, CoreServices::kLocalDomain, CoreServices::kPreferencesFolderType);
  EXPECT_STREQ(out, "Volumes/Mac\xC3\xAFntosh/Library/Preferences");
}

// With the flag false, stderr is left out of the result; with it true, the ls error text is kept.
TEST(cFiles, ShellCommandsGiveTheirWholeOutputWithinTheBuffer) {
  SimMac mac;
  char out[4096];
  RunShellCommand("printf 'one\\ntwo\\n'; ls /no/such/file", out, false, sizeof out);
  EXPECT_STREQ(out, "one\ntwo\n");
  RunShellCommand("ls /no/such/file", out, true, sizeof out);
  EXPECT_NE(std::string(out).find("No such file"), std::string::npos);

  char small[16];
  // 100000 bytes of output into a 16-byte buffer keep 15 characters and the NUL.
  RunShellCommand("head -c 100000 /dev/zero | tr '\\0' x", small, false, sizeof small);
  EXPECT_STREQ(small, std::string(15, 'x').c_str());

  const std::string tooLong(5000, 'a');
  RunShellCommand(("echo " + tooLong).c_str(), out, false, sizeof out);
  EXPECT_STREQ(out, "");  // a command line past the tool's buffer is not run
}

// A path may come plain, with backslash-escaped spaces, or in double quotes. FileExists is also
// true for a folder, while FolderExists is true only for folders; an empty path is neither.
TEST(cFiles, ExistenceTestsTakeEveryFormOfAPath) {
  SimMac mac;
  mac.WriteFile("/Library/Application Support/Some File", "x");
  fs::create_directories(mac.Real("/Library/Some Folder"));
  struct Case {
    const char* path;
    bool file;
    bool folder;
  } cases[] = {
      {"/Library/Application Support/Some File", true, false},
      {"/Library/Application\\ Support/Some\\ File", true, false},
      {"\"/Library/Application Support/Some File\"", true, false},
      {"/Library/Application Support/Missing File", false, false},
      {"\"/Library/Application Support/Missing File\"", false, false},
      {"/Library/Some\\ Folder", true, true},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileExists(c.path), c.file) << c.path;
    EXPECT_EQ(FolderExists(c.path), c.folder) << c.path;
  }
  EXPECT_TRUE(ShellPathFileExist("/Library/Application Support/Some File"));
  EXPECT_FALSE(ShellPathFileExist("/Library/Application Support/Missing File"));
  // A path of 5000 slashes is reported as missing rather than looked up.
  EXPECT_FALSE(FileExists(std::string(5000, '/').c_str()));
}

// WriteFlagFile replaces the content and adds a newline, while LogMessage appends a line.
TEST(cFiles, SmallFileOperations) {
  SimMac mac;
  WriteFlagFile("/Library/flag", "first");
  WriteFlagFile("/Library/flag", "second");
  EXPECT_EQ(ReadText(mac.Real("/Library/flag")), "second\n");
  LogMessage("/Library/flag", "more");
  EXPECT_EQ(ReadText(mac.Real("/Library/flag")), "second\nmore\n");

  char out[4097];
  mac.WriteFile("/Library/big", std::string(5000, 'z'));
  // At most 4096 bytes are copied, followed by a NUL, which is why out holds 4097: 5000 bytes give
  // 4096 'z'.
  ReadFile("/Library/big", out);
  EXPECT_EQ(std::string(out), std::string(4096, 'z'));
  mac.WriteFile("/Library/empty", "");
  ReadFile("/Library/empty", out);
  EXPECT_STREQ(out, "");
  ReadFile("/proc/self/status", out);  // a size that cannot be told: nothing read, the tool goes on
  EXPECT_STREQ(out, "");

  // The path is relative to the simulated root. The mode check ignores the group-write and
  // other-write bits a umask may clear, then separately requires other-write to be off.
  MakeAllDirectories("Library/a/b/c/");
  EXPECT_TRUE(fs::is_directory(mac.Real("/Library/a/b/c")));
  struct stat st {};
  ASSERT_EQ(::stat(mac.Real("/Library/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0755u & ~0022u);
  EXPECT_EQ(st.st_mode & 0002, 0u);

  DeleteFile("/Library/flag");
  EXPECT_FALSE(fs::exists(mac.Real("/Library/flag")));
}

// Surrounding spaces and quotes are stripped. The link inside the tree goes with the tree, but its
// target under Keep survives.
TEST(cFiles, DeleteFolderRemovesATreeButNeverFollowsLinksOrClimbsOut) {
  SimMac mac;
  mac.WriteFile("/Library/Keep/outside", "safe");
  mac.WriteFile("/Library/Old Stuff/sub/file", "x");
  fs::create_symlink(mac.Real("/Library/Keep"), mac.Real("/Library/Old Stuff/link"));
  DeleteFolder("  \"/Library/Old Stuff\"  ");
  EXPECT_FALSE(fs::exists(mac.Real("/Library/Old Stuff")));
  EXPECT_EQ(ReadText(mac.Real("/Library/Keep/outside")), "safe");

  // A root, a double slash, an empty path, ".." and any path with a ".." part each leave Keep
  // untouched.
  for (const char* refused : {"/", "//", "", "..", "/Library/Keep/../Keep"}) {
    DeleteFolder(refused);
    EXPECT_TRUE(fs::exists(mac.Real("/Library/Keep/outside"))) << refused;
  }
  // The text after the semicolon is never run as a command.
  DeleteFolder("/Library/Keep; touch /Library/injected");
  EXPECT_FALSE(fs::exists(mac.Real("/Library/injected")));
}

// Runs only as root. The login-name fact makes daemon the login user, and BrutForceAcls gives
// every item in the tree that owner and mode 0744.
TEST(cFiles, OwnershipRepairGoesToTheLoginUserWithoutAShell) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  const passwd* daemon = ::getpwnam("daemon");
  ASSERT_NE(daemon, nullptr);
  SimMac mac;
  mac.SetFact("login-name", "daemon\n");
  mac.WriteFile("/Library/Pkg Dir/sub/file", "x");
  mac.WriteFile("/Library/Elsewhere/target", "y");
  fs::create_symlink(mac.Real("/Library/Elsewhere/target"), mac.Real("/Library/Pkg Dir/link"));

  BrutForceAcls("/Library/Pkg Dir");
  for (const char* item : {"/Library/Pkg Dir", "/Library/Pkg Dir/sub", "/Library/Pkg Dir/sub/file"}) {
    struct stat st {};
    ASSERT_EQ(::stat(mac.Real(item).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, daemon->pw_uid) << item;
    EXPECT_EQ(st.st_gid, daemon->pw_gid) << item;
    EXPECT_EQ(st.st_mode & 07777, 0744u) << item;
  }
  struct stat target {};
  ASSERT_EQ(::stat(mac.Real("/Library/Elsewhere/target").c_str(), &target), 0);
  EXPECT_EQ(target.st_uid, 0u);  // the link's target is not the package's

  // FixPkgOwner leaves a tree whose top already belongs to the user alone, but hands a tree owned
  // by root over to the user; both calls return 0.
  mac.WriteFile("/Library/Pkg Dir/new", "z");  // root's, inside a folder the user owns already
  EXPECT_EQ(FixPkgOwner("/Library/Pkg Dir"), 0);
  struct stat fresh {};
  ASSERT_EQ(::stat(mac.Real("/Library/Pkg Dir/new").c_str(), &fresh), 0);
  EXPECT_EQ(fresh.st_uid, 0u);
  mac.WriteFile("/Library/Other/x", "z");
  EXPECT_EQ(FixPkgOwner("/Library/Other"), 0);
  ASSERT_EQ(::stat(mac.Real("/Library/Other/x").c_str(), &fresh), 0);
  EXPECT_EQ(fresh.st_uid, daemon->pw_uid);
}

// Bundles are recognised by extension regardless of case (.APP counts); ".pk" and "abcd" do not.
TEST(cFiles, BundlesAndTheirPaths) {
  struct Case {
    const char* path;
    bool bundle;
  } cases[] = {{"/Applications/Tool.APP", true}, {"/tmp/Setup.mpkg", true}, {"/tmp/Setup.pkg", true},
               {".pk", false},                    {"abcd", false},           {"/tmp/app.txt", false}};
  for (const auto& c : cases) EXPECT_EQ(PathIsToBundle(c.path), c.bundle) << c.path;

  SimMac mac;
  // A /Volumes path on an unmounted disk is rewritten onto a mounted volume from the mounts fact
  // where the bundle exists. "/Volumes/Disk", with nothing after the volume, stays unchanged.
  mac.SetFact("mounts", "/\n/home\n/Volumes/Spare\n");
  mac.WriteFile("/Volumes/Spare/Applications/Tool.app/x", "x");
  char path[kPathBufferSize] = "/Volumes/Disk/Applications/Tool.app";
  FindPathToBundle(path);
  EXPECT_STREQ(path, "/Volumes/Spare/Applications/Tool.app");
  char twoSlashes[kPathBufferSize] = "/Volumes/Disk";
  FindPathToBundle(twoSlashes);
  EXPECT_STREQ(twoSlashes, "/Volumes/Disk");

  char own[kFolderBufferSize];
  GetMyFullPath(own, false);
  // The program's own path is the real executable path prefixed with the startup volume.
  EXPECT_EQ(std::string(own), "/Volumes/Macintosh HD" + fs::canonical("/proc/self/exe").string());
}

// The script records its second argument and answers "Disk Image" when that argument contains
// "Image". The expected fact shows each path arriving whole as one argument, mapped under the
// root, quotes and semicolon included.
TEST(cFiles, DiskImageQueryHandsThePathOverAsOneArgument) {
  SimMac mac;
  MakeExecutable(mac, "/usr/sbin/diskutil",
                 "#!/bin/sh\nprintf '%s\\n' \"$2\" >> \"$QUORRALIS_ROOT/.machine/diskutil-args\"\n"
                 "case \"$2\" in *Image*) echo '   Protocol:                 Disk Image' ;;"
                 " *) echo '   Protocol:                 SATA' ;; esac\n");
  EXPECT_TRUE(PathIsOnDiskImage("/Volumes/My Image"));
  EXPECT_FALSE(PathIsOnDiskImage("/Volumes/Macintosh HD"));
  EXPECT_FALSE(PathIsOnDiskImage("/Volumes/x\"; touch /tmp/qz-injected; \""));
  EXPECT_FALSE(fs::exists("/tmp/qz-injected"));
  const std::string volumes = mac.Root() + "/Volumes/";  // arguments reach the tool mapped
  EXPECT_EQ(mac.Fact("diskutil-args"),
            volumes + "My Image\n" + volumes + "Macintosh HD\n" + volumes + "x\"; touch /tmp/qz-injected; \"\n");
}

// A missing application fails, and the error text names the application and its argument.
TEST(cFiles, ProgramsAreLaunchedAndWaitedFor) {
  SimMac mac;
  char error[1024];
  EXPECT_FALSE(RunProgram("/Applications/Missing.app", true, "second", error));
  EXPECT_STREQ(error, "Error [-43] Running [/Applications/Missing.app] [second] (FSPathMakeRef)");

  // The script sleeps 0.2 s before writing its fact, so finding the fact right after the call
  // shows that RunProgram waited.
  MakeExecutable(mac, "/Applications/Quick.app/Contents/MacOS/Quick",
                 "#!/bin/sh\nsleep 0.2\necho ran > \"$QUORRALIS_ROOT/.machine/quick\"\n");
  EXPECT_TRUE(RunProgram("/Applications/Quick.app", true, "", error));
  EXPECT_EQ(mac.Fact("quick"), "ran\n");
  EXPECT_STREQ(error, "");
}

// fs::status follows links, so the link case checks the target's mode. Only the regular file goes
// to 0744; the link's target and the folder stay 0600.
TEST(cBigfixGroups, FilePermissionsAreResetOnAFileItselfOnly) {
  SimMac mac;
  mac.WriteFile("/Library/Preferences/plain.plist", "x");
  mac.WriteFile("/Library/Elsewhere/target.plist", "x");
  fs::create_directories(mac.Real("/Library/Elsewhere/folder"));
  fs::create_symlink(mac.Real("/Library/Elsewhere/target.plist"), mac.Real("/Library/Preferences/link.plist"));
  for (const char* path : {"/Library/Preferences/plain.plist", "/Library/Elsewhere/target.plist", "/Library/Elsewhere/folder"}) {
    fs::permissions(mac.Real(path), fs::perms(0600));
  }
  struct Case {
    const char* path;     // given to ResetFilePermissions
    const char* checked;  // whose mode is looked at
    unsigned mode;
  } cases[] = {
      {"/Library/Preferences/plain.plist", "/Library/Preferences/plain.plist", 0744},
      {"/Library/Preferences/link.plist", "/Library/Elsewhere/target.plist", 0600},
      {"/Library/Elsewhere/folder", "/Library/Elsewhere/folder", 0600},
  };
  for (const auto& c : cases) {
    cBigfixGroups::ResetFilePermissions(c.path);
    EXPECT_EQ(static_cast<unsigned>(fs::status(mac.Real(c.checked)).permissions()), c.mode) << c.path;
  }
}

// The ids come from the passwd entry of the login-name fact. An empty name gives the program's own
// uid, and an unknown name gives 0 without running the text after the semicolon.
TEST(cSystem, LoginUserIdsAreLookedUpNotRunThroughAShell) {
  SimMac mac;
  const passwd* me = ::getpwuid(::getuid());
  ASSERT_NE(me, nullptr);
  mac.SetFact("login-name", std::string(me->pw_name) + "\n");
  cSystem::UserData user = cSystem::getUserData();
  EXPECT_EQ(user.iUID, static_cast<int>(me->pw_uid));
  EXPECT_EQ(user.iGID, static_cast<int>(me->pw_gid));

  mac.SetFact("login-name", "");  // no login name: the program's own
  EXPECT_EQ(cSystem::getCurrentUser(), static_cast<int>(::getuid()));
  mac.SetFact("login-name", "nosuchuser; touch /tmp/qz-id-injected\n");
  EXPECT_EQ(cSystem::getCurrentUser(), 0);
  EXPECT_FALSE(fs::exists("/tmp/qz-id-injected"));
}

// Each check matches one exact minor version, so 10.15.7 matches none of them even though 15 is
// above 8.
TEST(cSystem, VersionTestsCompareTheMinorVersionForEquality) {
  SimMac mac;
  struct Case {
    std::string version;
    bool tiger, leopard, snowLeopard, lion, mountainLion;
  } cases[] = {
      {"10.4.11", true, false, false, false, false}, {"10.5.8", false, true, false, false, false},
      {"10.6.8", false, false, true, false, false},   {"10.7.5", false, false, false, true, false},
      {"10.8.5", false, false, false, false, true},   {"10.15.7", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SetSystemVersion(mac, c.version);
    EXPECT_EQ(cSystem::isTiger(), c.tiger) << c.version;
    EXPECT_EQ(cSystem::isLeopard(), c.leopard) << c.version;
    EXPECT_EQ(cSystem::isSnowLeopard(), c.snowLeopard) << c.version;
    EXPECT_EQ(cSystem::isLion(), c.lion) << c.version;
    EXPECT_EQ(cSystem::isMtnLion(), c.mountainLion) << c.version;
  }
  // The text is the whole ProductVersion and iBugFix is its third number; without the plist the
  // text is "0.0.0" and every check is false.
  char text[32];
  cSystem::SystemVersion version = cSystem::getSystemVersion(text);
  EXPECT_STREQ(text, "10.15.7");
  EXPECT_EQ(version.iBugFix, 7);
  fs::remove(mac.Real("/System/Library/CoreServices/SystemVersion.plist"));
  EXPECT_FALSE(cSystem::isTiger());
  cSystem::getSystemVersion(text);
  EXPECT_STREQ(text, "0.0.0");
}

// Application names are compared case-sensitively. BESAgent counts as running until the
// agent-state fact says stopped.
TEST(cSystem, RunningProcesses) {
  SimMac mac;
  mac.SetFact("running-apps", "loginwindow.app\nDock.app\nFinder.app\n");
  EXPECT_EQ(cSystem::getAppPID("Finder"), 102);
  EXPECT_EQ(cSystem::getAppPID("finder"), 0);
  EXPECT_TRUE(cSystem::IsProcessRunning("Finder"));
  EXPECT_FALSE(cSystem::IsProcessRunning("finder"));
  EXPECT_TRUE(cSystem::IsProcessRunning("BESAgent"));
  mac.SetFact("agent-state", "stopped\n");
  EXPECT_FALSE(cSystem::IsProcessRunning("BESAgent"));
}

// The cases show case-insensitive matching: "running" counts only when it is not "not running",
// and any other text, such as "stopped", counts as not running.
TEST(cSystem, AgentStatusReadsRunningUnlessNotRunning) {
  SimMac mac;
  const std::string script = "/Library/BESAgent/BESAgent.app/Contents/MacOS/BESAgentControlPanel.sh";
  struct Case {
    const char* status;
    bool running;
  } cases[] = {{"BESAgent is Running", true},
               {"besagent is running", true},
               {"BESAgent is Not Running", false},
               {"BESAGENT IS NOT RUNNING", false},
               {"BESAgent is stopped", false}};
  for (const auto& c : cases) {
    MakeExecutable(mac, script, std::string("#!/bin/sh\necho '") + c.status + "'\n");
    EXPECT_EQ(cSystem::BESAgentIsRunning(), c.running) << c.status;
  }
  char quoted[cSystem::kQuotedScriptSize];
  cSystem::BESAgentScriptPath(quoted);
  EXPECT_EQ(std::string(quoted), "\"" + script + "\"");
  // The script path is 69 characters, plus two quotes, giving 71.
  EXPECT_EQ(std::string(quoted).size(), 71u);

  // Without the script the agent reads as stopped, yet BESAgentStart still returns true and no
  // tool call is recorded.
  fs::remove(mac.Real(script));
  mac.ClearCalls();
  EXPECT_FALSE(cSystem::BESAgentIsRunning());
  EXPECT_TRUE(cSystem::BESAgentStart());
  EXPECT_EQ(mac.Calls(), "");
}

// Scope 2 writes the local file under /Library/Preferences. A bool is true only for "Yes" or "1"
// exactly, and a number keeps its leading digits: "42abc" gives 42, "abc" gives 0.
TEST(editPlist, WritesTypedValuesInTheScopeAsked) {
  SimMac mac;
  const char* app = "edu.velmoria.test";
  const std::string file = mac.Real("/Library/Preferences/edu.velmoria.test.plist");
  struct Case {
    const char* text;
    int type;
    const char* expected;  // the value read back as text; "" removed
  } cases[] = {
      {"Yes", editPlist::VAL_BOOL, "1"},   {"1", editPlist::VAL_BOOL, "1"},    {"yes", editPlist::VAL_BOOL, "0"},
      {"YES", editPlist::VAL_BOOL, "0"},   {"true", editPlist::VAL_BOOL, "0"}, {"0", editPlist::VAL_BOOL, "0"},
      {"42abc", editPlist::VAL_NUMBER, "42"}, {"abc", editPlist::VAL_NUMBER, "0"},
      {"Gr\xC3\xBCppe", editPlist::VAL_STRING, "Gr\xC3\xBCppe"}, {"", editPlist::VAL_STRING, ""},
  };
  for (const auto& c : cases) {
    char error[editPlist::kErrorTextSize];
    ASSERT_TRUE(editPlist::writePlist(2, app, "Key", c.text, c.type, error)) << c.text;
    EXPECT_STREQ(error, "");
    CFHolder plist(ReadPlistFile(file));
    char text[editPlist::kValueTextSize];
    editPlist::GetPlistValue(ValueAt(plist.get(), {"Key"}), text);
    EXPECT_STREQ(text, c.expected) << c.text;
  }
  // An unknown type (7) fails and leaves the error text empty.
  char error[editPlist::kErrorTextSize] = "x";
  EXPECT_FALSE(editPlist::writePlist(2, app, "Key", "v", 7, error));
  EXPECT_STREQ(error, "");
  editPlist::writePlist(2, app, "Key", "kept", editPlist::VAL_STRING, error);
  // A byte that is not valid UTF-8 fails at string creation and leaves the stored "kept" in place.
  EXPECT_FALSE(editPlist::writePlist(2, app, "Key", "bad \xFF byte", editPlist::VAL_STRING, error));
  EXPECT_STREQ(error, "writePlist failed at CFStringCreateWithCString");
  CFHolder plist(ReadPlistFile(file));
  EXPECT_EQ(TextAt(plist.get(), {"Key"}), "kept");
}

// readPlist takes a full path without ".plist". An empty string counts as missing, true reads back
// as "1", and a real number gives "".
TEST(editPlist, ReadsValuesAndPaths) {
  SimMac mac;
  CFHolder stored(PlistFromXml(R"(<dict>
    <key>Empty</key><string></string>
    <key>Half</key><real>3.5</real>
    <key>On</key><true/>
    <key>Settings</key><dict><key>Client</key><dict><key>QZ Group</key><dict>
      <key>Value</key><string>Eng</string></dict></dict></dict>
  </dict>)"));
  WritePlistFile(mac.Real("/Library/Preferences/edu.velmoria.read.plist"), stored.get(), true);
  const char* app = "/Library/Preferences/edu.velmoria.read";
  char value[editPlist::kValueTextSize];
  char error[editPlist::kErrorTextSize];
  EXPECT_FALSE(editPlist::readPlist(app, "Empty", value, error));
  EXPECT_STREQ(error, "The preference value does not exist");
  EXPECT_TRUE(editPlist::readPlist(app, "On", value, error));
  EXPECT_STREQ(value, "1");
  editPlist::GetPlistValue(ValueAt(stored.get(), {"Half"}), value);
  EXPECT_STREQ(value, "");

  const char path[][editPlist::kKeySlotSize] = {"Settings", "Client", "QZ Group", "Value"};
  // readPlistRecurse follows the given number of keys. Stopping at a dictionary, taking zero keys
  // or meeting a wrong key fails, and on the dictionary case the value buffer is left as it was.
  EXPECT_TRUE(editPlist::readPlistRecurse(0, app, 4, path, value, error));
  EXPECT_STREQ(value, "Eng");
  std::strcpy(value, "unchanged");
  EXPECT_FALSE(editPlist::readPlistRecurse(0, app, 3, path, value, error));  // ends on a dictionary
  EXPECT_STREQ(value, "unchanged");
  EXPECT_FALSE(editPlist::readPlistRecurse(0, app, 0, path, value, error));
  const char wrong[][editPlist::kKeySlotSize] = {"Settings", "Client", "QZ Subgroup", "Value"};
  EXPECT_FALSE(editPlist::readPlistRecurse(0, app, 4, wrong, value, error));
}

// Scope 2 reads /Library/Preferences and scope 1 reads the running user's home: /private/var/root
// for root, otherwise /Users/<name>.
TEST(editPlist, OneKeyIsReadFromTheDomainAsked) {
  SimMac mac;
  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  const std::string home = ::geteuid() == 0 ? "/private/var/root" : std::string("/Users/") + me->pw_name;
  fs::create_directories(mac.Real(home + "/Library/Preferences"));
  CFHolder anyUser(PlistFromXml("<dict><key>Where</key><string>any user</string></dict>"));
  WritePlistFile(mac.Real("/Library/Preferences/edu.velmoria.scope.plist"), anyUser.get(), true);
  CFHolder mine(PlistFromXml("<dict><key>Where</key><string>this user</string></dict>"));
  WritePlistFile(mac.Real(home + "/Library/Preferences/edu.velmoria.scope.plist"), mine.get(), true);

  const char key[][editPlist::kKeySlotSize] = {"Where"};
  char value[editPlist::kValueTextSize] = "";
  char error[editPlist::kErrorTextSize];
  EXPECT_TRUE(editPlist::readPlistRecurse(2, "edu.velmoria.scope", 1, key, value, error));
  EXPECT_STREQ(value, "any user");
  EXPECT_TRUE(editPlist::readPlistRecurse(1, "edu.velmoria.scope", 1, key, value, error));
  EXPECT_STREQ(value, "this user");
}

}  // namespace
