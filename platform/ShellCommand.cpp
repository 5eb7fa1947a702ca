#include "ShellCommand.h"

#include "Text.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ShellCommand {

namespace {

// The shell's own commands and reserved words: run or read by the shell
// itself (a builtin even when quoted), never looked up on PATH.
bool IsShellsOwn(const std::string& word) {
  static const std::array<const char*, 55> kOwn = {
      ".",     ":",       "[",       "alias",  "bg",       "break",  "cd",     "chdir",  "command", "continue",
      "echo",  "eval",    "exec",    "exit",   "export",   "false",  "fc",     "fg",     "getopts", "hash",
      "jobs",  "kill",    "local",   "printf", "pwd",      "read",   "readonly", "return", "set",   "shift",
      "test",  "times",   "trap",    "true",   "type",     "ulimit", "umask",  "unalias", "unset",  "wait",
      "!",     "case",    "do",      "done",   "elif",     "else",   "esac",   "fi",     "for",     "if",
      "in",    "then",    "until",   "while",  "function"};
  for (const char* own : kOwn) {
    if (word == own) return true;
  }
  return false;
}

// Characters that make the shell do more than split words, outside quotes.
bool IsSpecial(char c) {
  return std::strchr("|&;<>()$`*?[]#~{}!=\"'\\", c) != nullptr || static_cast<unsigned char>(c) < 0x20 ||
         c == 0x7f;
}

// A file the kernel runs as it is: a script that names its interpreter, or
// a program. Anything else the shell would run in its own way.
bool IsDirectlyRunnable(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char start[4] = {};
  const ssize_t got = ::read(fd, start, sizeof start);
  ::close(fd);
  return (got >= 2 && start[0] == '#' && start[1] == '!') ||
         (got == 4 && std::memcmp(start, "\x7f" "ELF", 4) == 0);
}

}  // namespace

std::optional<std::vector<std::string>> PlainWords(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    if (c == '\\') {
      // An escaped newline joins lines: the shell's business.
      if (i + 1 >= command.size() || command[i + 1] == '\n') return std::nullopt;
      word += command[++i];
    } else if (c == '\'') {
      const std::size_t end = command.find('\'', i + 1);
      if (end == std::string::npos) return std::nullopt;
      word.append(command, i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      const std::size_t end = command.find('"', i + 1);
      if (end == std::string::npos) return std::nullopt;
      const std::string inside = command.substr(i + 1, end - i - 1);
      // Within double quotes these still expand or escape.
      if (inside.find_first_of("$`\\") != std::string::npos) return std::nullopt;
      word += inside;
      i = end;
    } else if (IsSpecial(c)) {
      return std::nullopt;
    } else {
      word += c;
    }
    inWord = true;
  }
  if (inWord) words.push_back(word);
  if (words.empty()) return std::nullopt;
  if (IsShellsOwn(words.front())) return std::nullopt;
  return words;
}

std::optional<Direct> Resolve(const std::string& command, const std::string& searchPath) {
  auto words = PlainWords(command);
  if (!words || words->front().empty()) return std::nullopt;
  const std::string& name = words->front();
  std::string program;
  if (name.find('/') != std::string::npos) {
    program = name;
  } else if (searchPath.find('%') != std::string::npos) {
    // "%func" and the like mark PATH entries the shell treats its own way.
    return std::nullopt;
  } else {
    // The shell takes the first folder on PATH that holds the name; an
    // empty entry is the working folder, and the tool then gets the bare
    // name as its path (a script's $0).
    for (const auto& folder : Text::Split(searchPath, ":")) {
      const std::string candidate = folder.empty() ? name : folder + "/" + name;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        program = candidate;
        break;
      }
    }
  }
  if (program.empty() || !IsDirectlyRunnable(program)) return std::nullopt;
  return Direct{program, std::move(*words)};
}

std::string WorkingFolderVariable() {
  // The shell keeps an inherited PWD that names the working folder, and
  // otherwise sets the folder's own path.
  struct stat here {}, named {};
  const char* inherited = std::getenv("PWD");
  if (inherited != nullptr && inherited[0] == '/' && ::stat(".", &here) == 0 && ::stat(inherited, &named) == 0 &&
      here.st_dev == named.st_dev && here.st_ino == named.st_ino) {
    return std::string("PWD=") + inherited;
  }
  char* folder = ::getcwd(nullptr, 0);
  std::string variable = std::string("PWD=") + (folder != nullptr ? folder : "");
  std::free(folder);
  return variable;
}

}  // namespace ShellCommand
