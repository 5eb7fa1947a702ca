/*
 * Translates between the Mac's own paths and a real folder that plays the Mac's "/", reading that
 * folder from the environment on every call. Whole paths are mapped by prefix, while a command
 * line is scanned character by character with a small quote state. A root prefix goes before each
 * word that starts with a system folder, or that names an executable the root holds, and is
 * written to suit the quoting at that point. Output is mapped back by dropping the root wherever
 * it precedes a slash.
 */
#include "MacRoot.h"

#include "ShellPath.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace MacRoot {
namespace {

// Characters after which a new word, or a path inside an assignment or redirection, may begin;
// MapCommand maps a "/" only after one of these or at the start.
bool IsBoundary(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case ';': case '|': case '&': case '(': case '`':
    case '"': case '\'': case '=': case '<': case '>':
      return true;
    default:
      return false;
  }
}

// True when a system-folder name ends at `at`, so "/Users" matches in "/Users/x" and "/Users)" but
// not in "/Usersfoo".
bool EndsPathComponent(const std::string& s, std::size_t at) {
  return at >= s.size() || s[at] == '/' || IsBoundary(s[at]) || s[at] == ')' || s[at] == '\\';
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The absolute path that starts at `at`, with shell backslashes removed,
// and the index just past it.
std::string PathTokenAt(const std::string& s, std::size_t at, std::size_t& end) {
  std::string token;
  std::size_t i = at;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      token += s[i + 1];
      i += 2;
      continue;
    }
    if (IsBoundary(c) || c == ')') break;
    token += c;
    ++i;
  }
  end = i;
  return token;
}

// The root as it must be written at a point of a command line: escaped
// outside quotes, plain inside single quotes, with $`"\ escaped inside
// double quotes.
std::string RootForQuoteState(const std::string& root, char quote) {
  if (quote == '\'') return root;
  if (quote == '"') {
    std::string out;
    for (char c : root) {
      if (c == '$' || c == '`' || c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  }
  return ShellPath::Escape(root);
}

}  // namespace

std::string Root() {
  const char* env = std::getenv("QUORRALIS_ROOT");
  if (env == nullptr || *env == '\0') return {};
  std::string root(env);
  // The root is made canonical so that ToLogical matches real paths that came back resolved; a
  // root of "/" counts as unset, since it would map paths onto themselves.
  if (char* resolved = ::realpath(env, nullptr)) {
    root = resolved;
    std::free(resolved);
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root == "/" ? std::string() : root;
}

bool IsSimulated() { return !Root().empty(); }

const std::vector<std::string>& SystemFolders() {
  // /Windows and /ProgramData: the simulated Windows of the Windows branch.
  static const std::vector<std::string> folders = {"/Library", "/Users",   "/System",
                                                   "/Applications", "/Volumes", "/private",
                                                   "/Windows", "/ProgramData"};
  return folders;
}

// With root "/sim", "/Users/a" becomes "/sim/Users/a", while "/Usersx" and "/tmp/a" stay as given.
std::string ToReal(const std::string& logicalPath) {
  const std::string root = Root();
  if (root.empty()) return logicalPath;
  for (const auto& folder : SystemFolders()) {
    if (logicalPath.compare(0, folder.size(), folder) == 0 &&
        (logicalPath.size() == folder.size() || logicalPath[folder.size()] == '/')) {
      return root + logicalPath;
    }
  }
  return logicalPath;
}

// The root is stripped only at a component boundary: "/sim/Users" gives "/Users", "/sim" gives
// "/", and "/simx/y" is unchanged.
std::string ToLogical(const std::string& realPath) {
  const std::string root = Root();
  if (root.empty()) return realPath;
  if (realPath == root) return "/";
  if (realPath.compare(0, root.size() + 1, root + "/") == 0) return realPath.substr(root.size());
  return realPath;
}

std::string RealToolPath(const std::string& logicalTool) {
  const std::string root = Root();
  // Relative and bare names pass through; a non-system absolute path maps only when the root holds
  // an executable there, so "/bin/ls" runs the root's copy if present.
  if (root.empty() || logicalTool.empty() || logicalTool[0] != '/') return logicalTool;
  const std::string inRoot = ToReal(logicalTool);
  if (inRoot != logicalTool) return inRoot;  // a system folder: always inside
  if (IsExecutableFile(root + logicalTool)) return root + logicalTool;
  return logicalTool;
}

std::string MapCommand(const std::string& command) {
  const std::string root = Root();
  if (root.empty()) return command;
  std::string out;
  out.reserve(command.size() + 64);
  char quote = 0;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (quote == 0 && c == '\\' && i + 1 < command.size()) {
      out += c;
      out += command[++i];
      continue;
    }
    // Each quote toggles only outside the other kind, and this runs before the slash check, so a
    // slash right after an opening quote is written in that quote's state.
    if (c == '\'' && quote != '"') quote = quote == '\'' ? 0 : '\'';
    else if (c == '"' && quote != '\'') quote = quote == '"' ? 0 : '"';

    // A slash counts only at a word start: "ls /Users/a" gets the root, while "x/bin/ls" does not.
    const bool atWordStart = i == 0 || IsBoundary(command[i - 1]);
    if (c == '/' && atWordStart) {
      bool mapped = false;
      for (const auto& folder : SystemFolders()) {
        if (command.compare(i, folder.size(), folder) == 0 &&
            EndsPathComponent(command, i + folder.size())) {
          mapped = true;
          break;
        }
      }
      if (!mapped) {
        std::size_t end = 0;
        // Outside the system folders, only an executable file in the root triggers mapping; data
        // paths stay the host's.
        mapped = IsExecutableFile(root + PathTokenAt(command, i, end));
      }
      if (mapped) out += RootForQuoteState(root, quote);
    }
    out += c;
  }
  return out;
}

std::string UnmapOutput(const std::string& output) {
  const std::string root = Root();
  if (root.empty()) return output;
  const std::string prefix = root + "/";
  std::string out;
  std::size_t from = 0;
  while (true) {
    // Every occurrence of root plus "/" is shortened: "see /sim/Users/a" becomes "see /Users/a",
    // while a bare "/sim" stays.
    std::size_t at = output.find(prefix, from);
    if (at == std::string::npos) break;
    out.append(output, from, at - from);
    from = at + root.size();  // keep the "/" that starts the logical path
  }
  out.append(output, from, std::string::npos);
  return out;
}

std::string ToolSearchPath() {
  const char* host = std::getenv("PATH");
  std::string hostPath = host != nullptr && *host != '\0' ? host : "/usr/bin:/bin:/usr/sbin:/sbin";
  const std::string root = Root();
  if (root.empty()) return hostPath;
  return root + "/usr/bin:" + root + "/bin:" + root + "/usr/sbin:" + root + "/sbin:" + hostPath;
}

std::string MachineFile(const std::string& name) {
  const std::string root = Root();
  return root.empty() ? std::string() : root + "/.machine/" + name;
}

bool HasMachineFact(const std::string& name) {
  const std::string path = MachineFile(name);
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::string ReadMachineFact(const std::string& name, const std::string& fallback) {
  const std::string path = MachineFile(name);
  if (path.empty()) return fallback;
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives the fallback, but an existing empty file gives "".
  if (!in) return fallback;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace MacRoot
