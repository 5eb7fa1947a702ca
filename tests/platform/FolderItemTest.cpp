/*
 * Exercises the platform layer's file, temp-folder and child-process helpers against the real file
 * system and real shell processes. The FolderItem tests cover logical-to-real path mapping,
 * locking, and the atomic replace done by TextOutputStream::Create. The PrivateTemp tests check
 * permissions and which parent folder a given TMPDIR yields. The Shell and RunTool tests check
 * escaping, merged output, time limits and how a secret reaches a child. Several tests change
 * process-wide state (TMPDIR, the default child time limit, the timeout listener, the system temp
 * folder) and put it back before returning, so later tests see the defaults again.
 */
#include "FolderItem.h"
#include "PrivateTemp.h"
#include "Shell.h"
#include "ShellPath.h"
#include "SimMac.h"

#include <filesystem>
#include <functional>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads the permission bits of the path itself, never a link's target, because lstat is used. The
// 07777 mask keeps the setuid, setgid and sticky bits as well, so a 01777 folder compares as
// 01777. If lstat fails, st stays zeroed and 0 is returned.
int Mode(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return static_cast<int>(st.st_mode & 07777);
}

// With a SimMac in scope, FolderItem works in logical paths such as /Library/Logs while the bytes
// land where mac.Real maps them; NativePath and Parent must still report the logical path.
TEST(FolderItem, LogicalPathsInRealFilesTouchedLogicalPathsOut) {
  SimMac mac;
  auto library = FolderItem::FromPath("/Library");
  ASSERT_TRUE(library);
  auto logs = library->Child("Logs");
  auto velmoria = logs->Child("Velmoria");
  ASSERT_EQ(velmoria->CreateAsFolder(), 0);
  EXPECT_TRUE(fs::is_directory(mac.Real("/Library/Logs/Velmoria")));
  auto log = velmoria->Child("Ostrevo.log");
  EXPECT_EQ(log->NativePath(), "/Library/Logs/Velmoria/Ostrevo.log");
  EXPECT_TRUE(log->IsWriteable()) << "a missing file in a writeable folder";
  // Append creates the missing file, and the existence check below goes through mac.Real, which
  // shows the write reached the mapped real location.
  auto out = TextOutputStream::Append(*log);
  out->Write("line\n");
  out->Close();
  EXPECT_TRUE(fs::exists(mac.Real("/Library/Logs/Velmoria/Ostrevo.log")));
  EXPECT_EQ(log->Parent()->NativePath(), "/Library/Logs/Velmoria");
  // Only absolute paths are accepted. Child takes a single name, so a slash inside it gives a null
  // item rather than a nested path.
  EXPECT_FALSE(FolderItem::FromPath("relative/path"));
  EXPECT_FALSE(library->Child("a/b"));
  // The root folder's child must come out as "/tmp", not "//tmp".
  EXPECT_EQ(FolderItem::FromPath("/")->Child("tmp")->NativePath(), "/tmp");
}

// A locked item refuses Delete with EPERM, refuses a replacing Create by throwing IOException, and
// refuses permission changes, until SetLocked(false) lifts the lock.
TEST(FolderItem, LockedItemsRefuseChangeUntilUnlocked) {
  ScratchFolder scratch;
  const std::string path = scratch.Path() + "/f";
  std::ofstream(path) << "old";
  auto item = FolderItem::FromPath(path);
  ASSERT_TRUE(item->SetLocked(true));
  EXPECT_TRUE(item->Locked());
  EXPECT_EQ(item->Delete(), EPERM);
  EXPECT_THROW(TextOutputStream::Create(*item), IOException);
  EXPECT_FALSE(item->SetPermissions(0600));
  ASSERT_TRUE(item->SetLocked(false));
  EXPECT_TRUE(item->SetLocked(false)) << "unlocking an unlocked item is no failure";
  EXPECT_EQ(item->Delete(), 0);
  EXPECT_FALSE(item->Exists());
}

// Locking and unlocking must leave the permission bits exactly as they were, even for a 0400 file
// and a 0555 folder, so the lock cannot be carried in the mode bits.
TEST(FolderItem, ItsOwnerLocksAndUnlocksAReadOnlyItem) {
  ScratchFolder scratch;
  struct Case {
    const char* name;
    bool folder;
    int mode;
  } cases[] = {{"read-only file", false, 0444}, {"owner-only file", false, 0400}, {"read-only folder", true, 0555}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch.Path() + "/" + c.name;
    if (c.folder) fs::create_directory(path);
    else std::ofstream(path) << "content";
    ::chmod(path.c_str(), static_cast<mode_t>(c.mode));
    auto item = FolderItem::FromPath(path);
    ASSERT_TRUE(item->SetLocked(true));
    EXPECT_TRUE(item->Locked());
    EXPECT_EQ(Mode(path), c.mode);
    ASSERT_TRUE(item->SetLocked(false));
    EXPECT_FALSE(item->Locked());
    EXPECT_EQ(Mode(path), c.mode);
    ::chmod(path.c_str(), 0700);
  }
}

// Create writes elsewhere and replaces the target only on Close; the replaced file's mode, 0640
// here, carries over to the new file.
TEST(FolderItem, CreateReplacesAtomicallyAndKeepsTheMode) {
  ScratchFolder scratch;
  const std::string path = scratch.Path() + "/pf.txt";
  std::ofstream(path) << "old";
  ::chmod(path.c_str(), 0640);
  auto item = FolderItem::FromPath(path);
  {
    auto out = TextOutputStream::Create(*item);
    out->Write("new");
    // Read while the stream is still open, before any Close.
    std::ifstream during(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(during), {}), "old") << "untouched until Close";
    // Dropped without Close: the target stays as it was and nothing is left beside it.
  }
  // Exactly one entry, pf.txt, must remain, so an abandoned stream removes whatever it wrote
  // beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.Path()), fs::directory_iterator{}), 1);
  auto out = TextOutputStream::Create(*item);
  out->Write("new");
  out->Close();
  std::ifstream after(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), "new");
  // Without the mode carrying over, the new file would get the plain default, the 0644 the next
  // test expects for targets that are not regular files.
  EXPECT_EQ(Mode(path), 0640);
}

// Only a regular file being replaced hands on its mode and owner; anything
// else at the path (a link above all) gives the plain default.
TEST(FolderItem, CreateTakesModeAndOwnerOnlyFromARegularFile) {
  // Owner checks need lchown, so they run only as root; otherwise only the type, mode and content
  // are compared.
  const bool root = ::geteuid() == 0;
  constexpr uid_t kOtherUser = 65534;
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const std::string& elsewhere)> plant;
    int mode;
    bool keepsOwner;
  } cases[] = {
      {"regular file", [](const std::string& p, const std::string&) {
         std::ofstream(p) << "old";
         ::chmod(p.c_str(), 0604);
       }, 0604, true},
      {"link to a file", [](const std::string& p, const std::string& e) {
         std::ofstream(e) << "target";
         ::chmod(e.c_str(), 0600);
         fs::create_symlink(e, p);
       }, 0644, false},
      {"dangling link", [](const std::string& p, const std::string& e) { fs::create_symlink(e, p); },
       0644, false},
      {"pipe", [](const std::string& p, const std::string&) { ::mkfifo(p.c_str(), 0666); }, 0644, false},
  };
  for (const auto& c : cases) {
    ScratchFolder scratch;
    const std::string path = scratch.Path() + "/pf.txt";
    const std::string elsewhere = scratch.Path() + "/elsewhere";
    // Each case gets a fresh ScratchFolder, so nothing planted for one case is still there for the
    // next.
    c.plant(path, elsewhere);
    if (root) {
      // lchown changes the link itself, not its target, so the planted entry's own owner is the
      // one a kept owner would show.
      ASSERT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0) << c.name;
    }
    // Recorded before writing, so the later check shows Create neither made nor removed anything
    // at the link's target.
    const bool targetExisted = fs::exists(elsewhere);

    auto out = TextOutputStream::Create(*FolderItem::FromPath(path));
    out->Write("new");
    out->Close();

    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << c.name;
    // After Close the path must be a plain file in every case: a link or a pipe is replaced, not
    // written through.
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
    EXPECT_EQ(static_cast<int>(st.st_mode & 07777), c.mode) << c.name;
    if (root) {
      // A replaced regular file keeps kOtherUser as its owner; anything else ends up owned by the
      // writer, root (0).
      EXPECT_EQ(st.st_uid, c.keepsOwner ? kOtherUser : 0u) << c.name;
    }
    std::ifstream written(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "new") << c.name;
    EXPECT_EQ(fs::exists(elsewhere), targetExisted) << c.name << ": nothing made through the link";
    if (targetExisted) {
      std::ifstream target(elsewhere);
      // The link's target keeps both its content and its 0600 mode.
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "target") << c.name;
      EXPECT_EQ(Mode(elsewhere), 0600) << c.name;
    }
  }
}

// PrivateTempFolder makes a 0700 folder whose files are 0600, and the folder with its contents is
// gone once the object leaves scope.
TEST(PrivateTemp, FoldersAndFilesArePrivateAndGoAway) {
  std::string path;
  {
    PrivateTempFolder folder;
    path = folder.Path();
    EXPECT_EQ(Mode(path), 0700);
    FolderItem file = folder.CreateFile("~XMlTemp", "bplist00");
    EXPECT_EQ(Mode(file.NativePath()), 0600);
    EXPECT_THROW(folder.CreateFile("~XMlTemp"), IOException) << "never reuses a name";
    fs::create_symlink("/etc/passwd", path + "/link");
    // A link planted under a name makes CreateFile throw instead of writing to the link's target.
    EXPECT_THROW(folder.CreateFile("link"), IOException) << "never follows a link";
  }
  EXPECT_FALSE(fs::exists(path));
  // Removing the folder deleted the link, not the file it pointed at.
  EXPECT_TRUE(fs::exists("/etc/passwd"));
}

// TMPDIR is used only where no one else can move our folder away: a folder
// of the running user's (or root's) that others cannot write, on a path
// others cannot change either. Any other TMPDIR, one naming no folder at all
// included, gives way to /tmp; only when no folder can be made there either
// is it an error.
TEST(PrivateTemp, TrustsTmpdirOnlyWhenNoOneElseCanWriteIt) {
  const bool root = ::geteuid() == 0;
  ScratchFolder scratch;
  const std::string base = scratch.Path();
  // chmod runs after create_directory so the umask cannot narrow the requested mode.
  auto folder = [&](const std::string& name, int mode) {
    const std::string path = base + "/" + name;
    fs::create_directory(path);
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
    return path;
  };
  ::chmod(base.c_str(), 0700);
  enum Where { kTmpdir, kSystem, kError };
  struct Case {
    std::string name;
    std::string tmpdir;
    Where where;
  } cases[] = {
      {"private folder of ours", folder("mine", 0700), kTmpdir},
      {"readable by others", folder("open", 0755), kTmpdir},
      {"with a final slash", folder("slash", 0700) + "/", kTmpdir},
      {"writable by everyone", folder("public", 0777), kSystem},
      {"writable by everyone, sticky", folder("sticky", 01777), kSystem},
      {"writable by the group", folder("group", 0770), kSystem},
      {"writable by others", folder("others", 0703), kSystem},
      {"in a folder others can write", folder("loose", 0777) + "/inner", kSystem},
      {"relative", "mine", kSystem},
      {"empty", "", kSystem},
      {"missing", base + "/missing", kSystem},
      {"a file", base + "/file", kSystem},
      {"a link to nothing", base + "/dangling", kSystem},
      {"missing, and no system folder", base + "/missing", kError},
  };
  // The folders named in cases were made while the array was built; these extra entries are
  // planted afterwards, before any case runs. The gone and missing entries are never created.
  fs::create_symlink(base + "/gone", base + "/dangling");
  fs::create_directory(base + "/loose/inner");
  ::chmod((base + "/loose/inner").c_str(), 0700);
  std::ofstream(base + "/file") << "x";
  // Copied into a vector so the root-only cases can be appended.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (root) {
    // A 0700 folder owned by another user, and a link to it, must both be refused even though no
    // one else can write them.
    const std::string foreign = folder("foreign", 0700);
    EXPECT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    all.push_back({"another user's", foreign, kSystem});
    const std::string link = base + "/link-to-foreign";
    fs::create_symlink(foreign, link);
    all.push_back({"a link to another user's", link, kSystem});
  }

  // Snapshots TMPDIR at construction and restores or unsets it on any return from the test. The
  // value is copied into saved because setenv below may invalidate the pointer getenv returned.
  struct RestoreTmpdir {
    const char* previous = std::getenv("TMPDIR");
    std::string saved = previous != nullptr ? previous : "";
    ~RestoreTmpdir() {
      if (previous != nullptr) ::setenv("TMPDIR", saved.c_str(), 1);
      else ::unsetenv("TMPDIR");
    }
  } restore;
  for (const auto& c : all) {
    ::setenv("TMPDIR", c.tmpdir.c_str(), 1);
    if (c.where == kError) {
      // Points the /tmp fallback at a folder that does not exist, so both choices fail; the
      // returned previous setting is put back before the next case.
      const std::string previous = PrivateTempFolder::SetSystemTempFolderForTests(base + "/no-system-folder");
      EXPECT_THROW(PrivateTempFolder(), IOException) << c.name;
      PrivateTempFolder::SetSystemTempFolderForTests(previous);
      continue;
    }
    std::string made;
    // A throw is recorded as a failure so the later cases still run; made then stays empty and the
    // parent check fails as well.
    try {
      PrivateTempFolder temp;
      made = temp.Path();
      EXPECT_EQ(Mode(made), 0700) << c.name;
    } catch (const IOException& e) {
      ADD_FAILURE() << c.name << ": " << e.what();
    }
    // canonical drops the final slash and resolves any links in base, so "slash/" compares as the
    // real folder path. Every rejected TMPDIR must fall back to exactly /tmp.
    const std::string expected = c.where == kTmpdir ? fs::canonical(c.tmpdir).string() : "/tmp";
    EXPECT_EQ(fs::path(made).parent_path().string(), expected) << c.name;
  }
}

// Each awkward name goes through ShellPath::Escape twice: cat must find the file, and printf must
// echo back the exact path, so quotes, spaces, globs, newlines and non-ASCII characters must all
// survive.
TEST(ShellPath, TheShellReadsItBackAsThePath) {
  ScratchFolder scratch;
  const std::string names[] = {"plain.txt", "a b", "it's", "q\"uote", "$(touch x)", "semi;colon&amp",
                               "back\\slash", "tab\there", "star*?[x]", "new\nline", "ünï"};
  for (const auto& name : names) {
    const std::string path = scratch.Path() + "/" + name;
    std::ofstream(path) << "x";
    Shell shell;
    shell.Execute("cat " + ShellPath::Escape(path) + " && printf '%s' " + ShellPath::Escape(path));
    EXPECT_EQ(shell.Result(), "x" + path) << name;
  }
  // The "$(touch x)" name must never run as a command substitution; if it did, x would appear in
  // scratch.
  EXPECT_FALSE(fs::exists(scratch.Path() + "/x"));
  // A plain path gets a backslash before the space rather than being wrapped in quotes.
  EXPECT_EQ(ShellPath::Escape("/Library/Application Support/x"), "/Library/Application\\ Support/x");
}

// Standard error is merged into Result in write order, and the exit status comes back through
// ErrorCode.
TEST(Shell, MergesOutputAndHonoursATimeLimit) {
  Shell shell;
  shell.Execute("echo out; echo err >&2; exit 3");
  EXPECT_EQ(shell.Result(), "out\nerr\n");
  EXPECT_EQ(shell.ErrorCode(), 3);
  shell.TimeOut = 200;
  const auto start = std::chrono::steady_clock::now();
  // The 20-second bound is far under the 30-second sleeps, so only the time limit can meet it,
  // even though the background sleep still holds the output open.
  shell.Execute("echo started; sleep 30 & sleep 30");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(shell.TimedOut());
  EXPECT_EQ(shell.Result(), "") << "a cut-off command gives the empty answer";
}

// A child whose caller sets no limit is still ended, however it hangs, and
// the listener hears which command it was.
TEST(Shell, NoChildRunsForever) {
  // Sets a 300 ms default limit for every child and installs a listener that records each timeout;
  // both calls return the previous values, which are restored at the end.
  const int previousLimit = ChildProcesses::SetDefaultTimeLimit(300);
  std::vector<std::pair<std::string, int>> heard;
  auto previousListener = ChildProcesses::SetTimeOutListener(
      [&heard](const std::string& command, int limitMs) { heard.emplace_back(command, limitMs); });

  // Each case hangs in a different way: output then a sleep, closed output, a background
  // grandchild still holding the pipe, and RunTool with and without output.
  struct Case {
    const char* name;
    std::function<ToolResult()> run;
    std::string command;
  } cases[] = {
      {"shell, output then a hang", [] {
         Shell shell;
         shell.Execute("echo partial; sleep 30");
         return ToolResult{shell.Result(), shell.ErrorCode(), shell.TimedOut(), true};
       }, "echo partial; sleep 30"},
      {"shell, output closed then a hang", [] {
         Shell shell;
         shell.Execute("exec >/dev/null 2>&1; sleep 30");
         return ToolResult{shell.Result(), shell.ErrorCode(), shell.TimedOut(), true};
       }, "exec >/dev/null 2>&1; sleep 30"},
      {"shell, a grandchild keeps the output open", [] {
         Shell shell;
         shell.Execute("echo x; sleep 30 & exit 0");
         return ToolResult{shell.Result(), shell.ErrorCode(), shell.TimedOut(), true};
       }, "echo x; sleep 30 & exit 0"},
      {"tool", [] { return RunTool("/bin/sh", {"-c", "echo partial; sleep 30"}); }, "/bin/sh"},
      {"tool, silent", [] { return RunTool("/bin/sleep", {"30"}); }, "/bin/sleep"},
  };
  for (const auto& c : cases) {
    heard.clear();
    const auto start = std::chrono::steady_clock::now();
    const ToolResult result = c.run();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
    EXPECT_TRUE(result.timedOut) << c.name;
    // Output written before the cut-off, such as "partial", is discarded.
    EXPECT_EQ(result.output, "") << c.name;
    // Exactly one report per hang, naming the command string for Shell and the executable path for
    // RunTool, with the 300 ms limit.
    ASSERT_EQ(heard.size(), 1u) << c.name;
    EXPECT_EQ(heard[0].first, c.command) << c.name;
    EXPECT_EQ(heard[0].second, 300) << c.name;
  }

  // A limit of the caller's own stays in force (this runs well past the
  // default's 300 ms); quick children are not reported.
  heard.clear();
  Shell shell;
  // An explicit 60-second limit overrides the 300 ms default, so the 1-second sleep finishes
  // normally.
  shell.TimeOut = 60 * 1000;
  shell.Execute("sleep 1; echo done");
  EXPECT_FALSE(shell.TimedOut());
  EXPECT_EQ(shell.Result(), "done\n");
  // The default is restored before the quick RunTool, which must finish without any report.
  ChildProcesses::SetDefaultTimeLimit(previousLimit);
  EXPECT_EQ(RunTool("/bin/echo", {"quick"}).output, "quick\n");
  EXPECT_TRUE(heard.empty());

  ChildProcesses::SetTimeOutListener(std::move(previousListener));
  // Once restored, the default must equal the built-in constant, so no override lingers after this
  // test.
  EXPECT_EQ(ChildProcesses::DefaultTimeLimit(), ChildProcesses::kDefaultTimeLimitMs);
  EXPECT_GE(ChildProcesses::kDefaultTimeLimitMs, 5 * 60 * 1000) << "minutes, not seconds";
}

// The ps line prints the shell's own argument list, so the secret must appear only once, at the
// start, from cat reading standard input.
TEST(RunTool, HandsSecretsOverOnStandardInputOnly) {
  SimMac mac;
  const std::string secret = "ABCD-EFGH-IJKL-MNOP-QRST-UVWX";
  // The tool sees its arguments and its input; the secret is only in the input.
  ToolResult result = RunTool("/bin/sh", {"-c", "cat; echo; ps -o args= -p $$"}, secret);
  ASSERT_TRUE(result.started);
  // cat echoes the secret and echo adds the newline.
  EXPECT_EQ(result.output.substr(0, secret.size() + 1), secret + "\n");
  // A search starting after that first copy finds nothing, so the secret was not among the
  // arguments ps showed.
  EXPECT_EQ(result.output.find(secret, secret.size()), std::string::npos);

  // 1 MiB of input is well past usual pipe buffer sizes, so RunTool must feed the input and drain
  // the output together for this to complete.
  ToolResult big = RunTool("/bin/cat", {}, std::string(1 << 20, 'k'));
  EXPECT_EQ(big.output.size(), 1u << 20) << "large input does not deadlock";
  ToolResult missing = RunTool("/usr/bin/no-such-tool", {});
  // A missing executable is reported through started being false rather than through an exception.
  EXPECT_FALSE(missing.started);
}

}  // namespace
