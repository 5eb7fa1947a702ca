#include "SimMac.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string MakeTempDir() {
  std::string pattern = (fs::temp_directory_path() / "qz-test.XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return name.data();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a program without a shell and waits for it; true when it exits 0.
bool RunProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

SimMac::SimMac(const std::string& profile) {
  base_ = MakeTempDir();
  root_ = base_ + "/mac";
  // The build makes each profile's Mac once; a copy of that tree (modes and
  // links kept) is the same fresh Mac as make-mac would make, in a fraction
  // of the time. A profile the build did not make is made here.
  const std::string made = std::string(QZ_SIM_MACS_DIR) + "/" + profile;
  const bool prebuilt = profile.find('/') == std::string::npos && fs::exists(made + ".made");
  const bool ok = prebuilt ? RunProgram({"/bin/cp", "-a", "--", made, root_})
                           : RunProgram({std::string(QZ_SIM_DIR) + "/make-mac", profile, root_});
  if (!ok) throw std::runtime_error("cannot make the simulated Mac '" + profile + "' in " + root_);
  if (const char* previous = std::getenv("QUORRALIS_ROOT")) {
    hadPreviousRoot_ = true;
    previousRoot_ = previous;
  }
  ::setenv("QUORRALIS_ROOT", root_.c_str(), 1);
}

SimMac::~SimMac() {
  if (hadPreviousRoot_) ::setenv("QUORRALIS_ROOT", previousRoot_.c_str(), 1);
  else ::unsetenv("QUORRALIS_ROOT");
  std::error_code ignored;
  // Locked flags would not stop removal here: they are only attributes.
  fs::remove_all(base_, ignored);
}

std::string SimMac::Real(const std::string& macPath) const { return root_ + macPath; }

void SimMac::SetFact(const std::string& name, const std::string& content) const {
  const fs::path path = fs::path(root_) / ".machine" / name;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string SimMac::Fact(const std::string& name) const { return ReadAll(root_ + "/.machine/" + name); }

void SimMac::RemoveFact(const std::string& name) const {
  std::error_code ignored;
  fs::remove(fs::path(root_) / ".machine" / name, ignored);
}

std::string SimMac::AwaitFact(const std::string& name) {
  return "i=0; while [ ! -e \"$QUORRALIS_ROOT/.machine/" + name +
         "\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n";
}

std::string SimMac::Calls() const { return Fact("calls.log"); }
void SimMac::ClearCalls() const { SetFact("calls.log", ""); }

namespace {
std::vector<std::string> CallLines(const std::string& calls) {
  std::vector<std::string> lines;
  std::istringstream in(calls);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}
}  // namespace

int SimMac::CallCount(const std::string& tool) const {
  int count = 0;
  for (const auto& line : CallLines(Calls())) {
    if (line == tool || line.rfind(tool + "\t", 0) == 0) ++count;
  }
  return count;
}

std::vector<std::string> SimMac::PrivilegedCommands() const {
  static const std::string kStart = "AuthorizationExecuteWithPrivileges\t";
  std::vector<std::string> commands;
  for (auto line : CallLines(Calls())) {
    if (line.rfind(kStart, 0) != 0) continue;
    line.erase(0, kStart.size());
    for (char& c : line) c = c == '\t' ? ' ' : c;
    commands.push_back(line);
  }
  return commands;
}

int SimMac::Mode(const std::string& macPath) const {
  const std::string real = Real(macPath);
  struct stat st {};
  if (::lstat(real.c_str(), &st) != 0) return -1;
  const int mode = static_cast<int>(st.st_mode & 07777);
  // "MAC-MODE REAL-MODE" in octal, valid while the real mode is unchanged.
  char value[32] = {};
  if (::lgetxattr(real.c_str(), "user.quorralis.mode", value, sizeof value - 1) <= 0) return mode;
  unsigned macMode = 0, realMode = 0;
  if (std::sscanf(value, "%o %o", &macMode, &realMode) != 2 || static_cast<int>(realMode) != mode) return mode;
  return static_cast<int>(macMode);
}

void SimMac::SetMode(const std::string& macPath, int mode) const {
  char octal[8];
  std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(mode));
  const std::string command = ShellQuote(root_ + "/bin/chmod") + " " + octal + " " + ShellQuote(Real(macPath));
  if (std::system(command.c_str()) != 0) throw std::runtime_error("chmod failed: " + command);
}

void SimMac::WriteFile(const std::string& macPath, const std::string& content) const {
  const fs::path path = Real(macPath);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string Fixture(const std::string& relative) {
  const std::string path = std::string(QZ_FIXTURES_DIR) + "/" + relative;
  if (!fs::exists(path)) throw std::runtime_error("no fixture " + path);
  return ReadAll(path);
}

ScratchFolder::ScratchFolder() : path_(MakeTempDir()) {}
ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}
