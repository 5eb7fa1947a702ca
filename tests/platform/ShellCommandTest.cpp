// Plain commands run without the shell: the words, the program found and
// what the tool sees are the shell's own; everything else stays with it.
#include "MacPosix.h"
#include "MacRoot.h"
#include "Shell.h"
#include "SimMac.h"
#include "ShellCommand.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Words = std::optional<std::vector<std::string>>;

void WriteTool(const std::string& path, const std::string& content, fs::perms perms = fs::perms::owner_all) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  fs::permissions(path, perms);
}

}  // namespace

TEST(ShellCommand, PlainWordsAreSplitAsTheShellSplitsThem) {
  struct Case {
    std::string command;
    Words words;
  } cases[] = {
      {"/usr/sbin/diskutil cs list", std::vector<std::string>{"/usr/sbin/diskutil", "cs", "list"}},
      {"  ifconfig \t en0  ", std::vector<std::string>{"ifconfig", "en0"}},
      {"/bin/chmod -R 600 /Library/Application\\ Support/Velmoria",
       std::vector<std::string>{"/bin/chmod", "-R", "600", "/Library/Application Support/Velmoria"}},
      {"'/a b/tool' 'x \"y\"' \"z w\" pre'fix'\"ed\"",
       std::vector<std::string>{"/a b/tool", "x \"y\"", "z w", "prefixed"}},
      {"tool '' \"\"", std::vector<std::string>{"tool", "", ""}},
      {"defaults write x Key -string a:b,c@d+e", std::vector<std::string>{"defaults", "write", "x", "Key", "-string",
                                                                         "a:b,c@d+e"}},
      // What the shell would expand, redirect, join or run itself.
      {"a | b", std::nullopt},
      {"a; b", std::nullopt},
      {"a && b", std::nullopt},
      {"a > f", std::nullopt},
      {"a < f", std::nullopt},
      {"a &", std::nullopt},
      {"(a)", std::nullopt},
      {"tool $HOME", std::nullopt},
      {"tool \"$HOME\"", std::nullopt},
      {"tool `id`", std::nullopt},
      {"tool \"a\\\"b\"", std::nullopt},
      {"tool *.plist", std::nullopt},
      {"tool file?", std::nullopt},
      {"tool [ab]", std::nullopt},
      {"tool ~/x", std::nullopt},
      {"tool # comment", std::nullopt},
      {"VAR=1 tool", std::nullopt},
      {"! tool", std::nullopt},
      {"tool {a,b}", std::nullopt},
      {"a\nb", std::nullopt},
      {"tool \\\nx", std::nullopt},
      {"tool 'unterminated", std::nullopt},
      {"tool \"unterminated", std::nullopt},
      {"tool trailing\\", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      // The shell's own commands, quoted or not, and its reserved words.
      {"echo -n hi", std::nullopt},
      {"'echo' hi", std::nullopt},
      {"printf x", std::nullopt},
      {"cd /", std::nullopt},
      {"exec tool", std::nullopt},
      {"test -e x", std::nullopt},
      {"[ -e x ]", std::nullopt},
      {"kill 1", std::nullopt},
      {"if", std::nullopt},
      {"while", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShellCommand::PlainWords(c.command), c.words) << c.command;
  }
}

TEST(ShellCommand, TheProgramIsTheOneTheShellWouldRun) {
  ScratchFolder scratch;
  const std::string first = scratch.Path() + "/first", second = scratch.Path() + "/second";
  WriteTool(second + "/tool", "#!/bin/sh\necho second\n");
  WriteTool(second + "/binary", "\x7f" "ELF and the rest");
  WriteTool(second + "/noshebang", "echo run by the shell\n");
  WriteTool(first + "/tool", "#!/bin/sh\necho not executable\n", fs::perms::owner_read);
  fs::create_directories(first + "/folder");
  WriteTool(second + "/folder", "#!/bin/sh\necho the file after a folder\n");
  const std::string path = first + ":" + second;

  struct Case {
    std::string command;
    std::optional<std::string> program;  // nullopt: the shell runs it
  } cases[] = {
      {"tool a", second + "/tool"},  // the first executable on PATH
      {"binary", second + "/binary"},
      {"folder", second + "/folder"},
      {second + "/tool x", second + "/tool"},
      {"noshebang", std::nullopt},  // the shell runs it as its own script
      {first + "/tool", std::nullopt},
      {"missing-tool", std::nullopt},  // the shell says it is not found
      {"tool | cat", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto direct = ShellCommand::Resolve(c.command, path);
    EXPECT_EQ(direct ? std::optional<std::string>(direct->program) : std::nullopt, c.program) << c.command;
    // argv[0] stays the word as written.
    if (direct) {
      EXPECT_EQ(direct->argv.front(), ShellCommand::PlainWords(c.command)->front()) << c.command;
    }
  }
}

namespace {

// The process's working folder, PATH, blocked signals or locale, changed for
// one test and put back at its end.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

class WithVariable {
 public:
  WithVariable(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) previous_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~WithVariable() {
    if (previous_) ::setenv(name_, previous_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

class SignalsBlocked {
 public:
  explicit SignalsBlocked(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals) sigaddset(&set, s);
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

// A German locale made for the test (Debian's locales and libc-l10n give
// its sources and glibc's translations), in which strsignal() no longer
// says "Terminated".
class GermanMessages {
 public:
  explicit GermanMessages(const std::string& folder) : folder_(folder) {
    made_ = std::system(("localedef -i de_DE -f UTF-8 '" + folder + "/de_DE.UTF-8' >/dev/null 2>&1").c_str()) == 0;
  }
  bool Made() const { return made_; }
  // Switches the program's locale while the returned object lives.
  struct Active {
    Active(const std::string& folder) : path("LOCPATH", folder) {
      previous = ::setlocale(LC_ALL, nullptr);
      switched = ::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~Active() { ::setlocale(LC_ALL, previous.c_str()); }
    WithVariable path;
    std::string previous;
    bool switched = false;
  };
  std::unique_ptr<Active> Activate() const { return std::make_unique<Active>(folder_); }

 private:
  std::string folder_;
  bool made_ = false;
};

// The process's standard input closed while the object lives.
class InputClosed {
 public:
  InputClosed() : saved_(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3)) { ::close(STDIN_FILENO); }
  ~InputClosed() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// Runs with the process's standard error in a file, and gives back what
// was written to it.
template <typename Run>
std::string StandardErrorOf(const std::string& file, Run run) {
  std::fflush(stderr);
  const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  run();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct PipedRun {
  std::string output, errors;
  int status = -1;
  bool opened = false;
};

template <typename Open, typename Close>
PipedRun ReadPipe(const std::string& errorFile, Open open, Close close) {
  PipedRun run;
  run.errors = StandardErrorOf(errorFile, [&] {
    FILE* pipe = open();
    run.opened = pipe != nullptr;
    if (pipe == nullptr) return;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
    run.status = close(pipe);
  });
  return run;
}

}  // namespace

// The same command line through the shell and through Shell and popen: the
// same output (what the tool saw: its $0, arguments, PWD, PATH and blocked
// signals, and what the shell said), the same error output and the same exit
// status, also where the kernel refuses the program the direct run chose.
TEST(ShellCommand, AToolSeesWhatTheShellWouldHaveGivenIt) {
  SimMac mac;
  ScratchFolder work, locales;
  const std::string here = work.Path();
  const std::string tool = mac.Real("/usr/libexec/qz-test/report");
  WriteTool(tool,
            "#!/bin/sh\nprintf '0=%s n=%s\\n' \"$0\" \"$#\"\nfor a; do printf '[%s]\\n' \"$a\"; done\n"
            "printf 'PWD=%s\\nPATH=%s\\n' \"$PWD\" \"$PATH\"\necho to stderr >&2\nexit 3\n");
  WriteTool(mac.Real("/usr/bin/qz-signalled"), "#!/bin/sh\necho before\nkill -TERM $$\n");
  WriteTool(mac.Real("/usr/bin/qz-realtime"), "#!/bin/sh\nkill -37 $$\n");
  // A broken tool first on PATH, a working one of the same name later.
  WriteTool(mac.Real("/usr/bin/qz-twice"), "#!/nonexistent/interpreter\n");
  WriteTool(mac.Real("/bin/qz-twice"), "#!/bin/sh\necho \"the later $0 ran: $*\"\n");
  // Programs the kernel refuses, in the working folder.
  WriteTool(here + "/missing-interpreter", "#!/nonexistent/interpreter\n");
  WriteTool(here + "/crlf", "#!/bin/sh\r\necho hi\r\n");
  WriteTool(here + "/plain-script", "echo a plain script\n", fs::perms::owner_read | fs::perms::owner_write);
  WriteTool(here + "/unrunnable-interpreter", "#!" + here + "/plain-script\n");
  WriteTool(here + "/bare-shebang", "#!\necho run as a script by \"$0\"\n");
  WriteTool(here + "/fake-elf", "\x7f" "ELF but nothing more\n");
  fs::copy_file("/bin/true", here + "/busy");
  fs::permissions(here + "/busy", fs::perms::owner_all);
  struct OpenForWriting {
    int fd;
    ~OpenForWriting() { ::close(fd); }
  } const busy{::open((here + "/busy").c_str(), O_WRONLY | O_CLOEXEC)};
  ASSERT_GE(busy.fd, 0);
  // Found only through the empty entry at the end of PATH.
  WriteTool(here + "/qz-here", "#!/bin/sh\necho \"0=$0\"\n");

  const GermanMessages german(locales.Path());
  ASSERT_TRUE(german.Made()) << "localedef could not make de_DE.UTF-8: Debian's locales package is missing "
                                "(scripts/install-deps installs it)";

  const InFolder inWork(here);
  const WithVariable path("PATH", std::string(std::getenv("PATH")) + ":");
  const SignalsBlocked blocked({SIGUSR1, SIGCHLD});
  const std::string errorFile = here + "/errors";

  // A broken tool's guard: no case waits out the usual ten minutes.
  const struct LimitGuard {
    int previous = ChildProcesses::SetDefaultTimeLimit(60 * 1000);
    ~LimitGuard() { ChildProcesses::SetDefaultTimeLimit(previous); }
  } limit;
  // A tool in a PATH entry the shell reads as an option of the entry, and
  // one of the same name later.
  WriteTool(here + "/option/qz-option", "#!/bin/sh\necho the entry with an option\n");
  WriteTool(here + "/later/qz-option", "#!/bin/sh\necho the later entry\n");
  const std::string optionPath = here + "/option%func:" + here + "/later:" + std::getenv("PATH");

  enum class Around { Nothing, GermanMessages, InputClosed };
  const struct {
    std::string command;
    bool direct;  // whether a direct start is tried
    Around around = Around::Nothing;
    std::vector<std::pair<const char*, std::string>> variables = {};
  } cases[] = {
      {"/usr/libexec/qz-test/report a 'b c' \"d  e\" \\$f ''", true},
      {"qz-signalled", true},
      {"qz-signalled", true, Around::GermanMessages},
      {"qz-realtime", true},
      {"/bin/echo plain", true},
      // Every child starts with SIGPIPE at its default, so only the blocked
      // signals are compared: the shell clears them at its start.
      {"grep ^SigBlk /proc/self/status", true},
      {"./missing-interpreter", true},
      {"./crlf", true},
      {"./unrunnable-interpreter", true},
      {"./bare-shebang", true},
      {"./fake-elf", true},
      {"./busy", true},
      {"qz-twice x", true},
      {"qz-here", true},
      {"qz-option", false, Around::Nothing, {{"PATH", optionPath}}},
      // Variables the shell resets at its start.
      {"/usr/bin/printenv IFS OPTIND PPID", true, Around::Nothing, {{"IFS", ":"}, {"OPTIND", "7"}, {"PPID", "1"}}},
      {"cat", true, Around::InputClosed},
      {"/usr/libexec/qz-test/report $HOME; exit 4", false},
      {"qz-missing-tool", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + (c.around == Around::GermanMessages ? " (German messages)"
                              : c.around == Around::InputClosed  ? " (input closed)"
                                                                 : ""));
    std::vector<std::unique_ptr<WithVariable>> variables;
    for (const auto& [name, value] : c.variables) variables.push_back(std::make_unique<WithVariable>(name, value));
    const std::string mapped = MacRoot::MapCommand(c.command);
    EXPECT_EQ(ShellCommand::Resolve(mapped, MacRoot::ToolSearchPath()).has_value(), c.direct);
    std::unique_ptr<GermanMessages::Active> inGerman;
    if (c.around == Around::GermanMessages) {
      inGerman = german.Activate();
      ASSERT_TRUE(inGerman->switched);
      ASSERT_STRNE(::strsignal(SIGTERM), "Terminated") << "the German messages did not take";
    }
    std::unique_ptr<InputClosed> inputClosed;
    if (c.around == Around::InputClosed) inputClosed = std::make_unique<InputClosed>();

    Shell direct;
    direct.Execute(c.command);
    const ToolResult shell = RunTool("/bin/sh", {"-c", mapped});
    EXPECT_EQ(direct.Result(), shell.output);
    EXPECT_EQ(direct.ErrorCode(), shell.exitStatus);

    const PipedRun piped = ReadPipe(
        errorFile, [&] { return MacPosix::popen(c.command.c_str(), "r"); }, MacPosix::pclose);
    const PipedRun shellPiped = ReadPipe(
        errorFile,
        [&] {
          const WithVariable toolPath("PATH", MacRoot::ToolSearchPath());
          return ::popen(mapped.c_str(), "r");
        },
        ::pclose);
    EXPECT_TRUE(piped.opened);
    EXPECT_EQ(piped.output, shellPiped.output);
    EXPECT_EQ(piped.errors, shellPiped.errors);
    EXPECT_EQ(piped.status, shellPiped.status);
  }
}
