// A command line that is one plain command ("/usr/sbin/diskutil cs list",
// "ifconfig en0", "/bin/chmod -R 600 /Library/Application\ Support/x") is
// run the way /bin/sh -c would run it, without the shell: the same program,
// the same words, the same PATH search and working-folder variable. Every
// other line (operators, expansions, redirections, builtins, a tool the
// shell would not find or would run itself) still goes to the shell, so its
// messages and exit statuses stay the shell's. Starting a process costs
// far more than anything here, and a tool call then starts one, not two.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ShellCommand {

// The words of `command` when it is one plain command: words of ordinary
// characters, backslash escapes and quotes, separated by blanks; nothing
// the shell would expand, redirect, or treat as a word of its own. nullopt
// for anything else.
std::optional<std::vector<std::string>> PlainWords(const std::string& command);

// What "/bin/sh -c command" would run: the program's path and its argument
// vector (argv[0] the word as written).
struct Direct {
  std::string program;
  std::vector<std::string> argv;
};

// The program the shell would run for `command`, found on `searchPath` (a
// PATH value) as the shell finds it; nullopt when only the shell can tell.
std::optional<Direct> Resolve(const std::string& command, const std::string& searchPath);

// "PWD=<folder>": what the shell gives its tools for the working folder.
std::string WorkingFolderVariable();

}  // namespace ShellCommand
