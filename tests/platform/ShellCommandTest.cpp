// Plain commands run without the shell: the words, the program found and
// what the tool sees are the shell's own; everything else stays with it.
#include "MacRoot.h"
#include "Shell.h"
#include "SimMac.h"
#include "ShellCommand.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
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
    if (direct) EXPECT_EQ(direct->argv.front(), ShellCommand::PlainWords(c.command)->front()) << c.command;
  }
}

// The same command through the shell and through Shell: the same output
// (what the tool saw: its $0, arguments, PWD and PATH) and exit status.
TEST(ShellCommand, AToolSeesWhatTheShellWouldHaveGivenIt) {
  SimMac mac;
  const std::string tool = mac.Real("/usr/libexec/qz-test/report");
  WriteTool(tool,
            "#!/bin/sh\nprintf '0=%s n=%s\\n' \"$0\" \"$#\"\nfor a; do printf '[%s]\\n' \"$a\"; done\n"
            "printf 'PWD=%s\\nPATH=%s\\n' \"$PWD\" \"$PATH\"\necho to stderr >&2\nexit 3\n");
  WriteTool(mac.Real("/usr/bin/qz-signalled"), "#!/bin/sh\nkill -TERM $$\n");
  const struct {
    std::string command;
    bool direct;
  } cases[] = {
      {"/usr/libexec/qz-test/report a 'b c' \"d  e\" \\$f ''", true},
      {"qz-signalled", true},
      {"/bin/echo plain", true},
      {"/usr/libexec/qz-test/report $HOME; exit 4", false},
      {"qz-missing-tool", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Shell direct;
    direct.Execute(c.command);
    // The shell's own run of the same mapped line.
    const ToolResult shell = RunTool("/bin/sh", {"-c", MacRoot::MapCommand(c.command)});
    EXPECT_EQ(direct.Result(), shell.output);
    EXPECT_EQ(direct.ErrorCode(), shell.exitStatus);
    EXPECT_EQ(ShellCommand::Resolve(MacRoot::MapCommand(c.command), MacRoot::ToolSearchPath()).has_value(),
              c.direct);
  }
}
