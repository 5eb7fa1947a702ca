/*
 * Builds a private copy of a simulated Mac for each test and points QUORRALIS_ROOT at it until the
 * object is destroyed, then restores the previous value. The copy comes from a tree the build
 * prepared, copied in-process with POSIX calls, or from running make-mac. The other members turn
 * Mac paths into real paths under the root, read and write fact files under .machine, and parse
 * the calls.log fact into counts and privileged command lines. Mode reads an extended attribute
 * that records the mode the Mac shows. ScratchFolder and Fixture give tests temporary folders and
 * fixture contents.
 */
#include "SimMac.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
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

// mkdtemp overwrites the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
// pattern; the returned name is the folder it created.
std::string MakeTempDir() {
  std::string pattern = (fs::temp_directory_path() / "qz-test.XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return name.data();
}

// A file that cannot be opened yields no characters, so the result is an empty string; Fact relies
// on this for missing facts.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Each embedded single quote becomes '\'' (close, escaped quote, reopen): a'b becomes 'a'\''b'.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a program without a shell and waits for it; true when it exits 0.
bool RunProgram(std::vector<std::string> args) {
  // The pointers point into the strings of args, which is taken by value, so they stay valid
  // through the spawn.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so args[0] must be a full path; the child gets this
  // process's environment, QUORRALIS_ROOT included.
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // Retried when a signal interrupts the wait; any other failure counts as a failed run.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // A program killed by a signal counts as failed, as does any nonzero exit.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The extended attributes of one item, copied as they are (the stand-ins
// keep a folder's Mac mode and the locked flag there).
void CopyAttributes(const std::string& from, const std::string& to) {
  // llistxattr fills the buffer with NUL-terminated names one after another; the l-calls act on a
  // link itself, not on its target.
  std::vector<char> names(4096);
  const ssize_t length = ::llistxattr(from.c_str(), names.data(), names.size());
  // Steps past each name and its NUL. When listing fails, length is -1 and the loop copies
  // nothing.
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
    const char* name = names.data() + at;
    std::vector<char> value(4096);
    const ssize_t size = ::lgetxattr(from.c_str(), name, value.data(), value.size());
    // Any attribute that cannot be read or set makes the whole copy throw.
    if (size < 0 || ::lsetxattr(to.c_str(), name, value.data(), static_cast<size_t>(size), 0) != 0) {
      throw std::runtime_error("cannot copy the attribute " + std::string(name) + " to " + to);
    }
  }
}

// O_EXCL makes an existing destination fail the copy. The file is opened 0600 and gets its final
// mode only after the data is written.
void CopyFile(const std::string& from, const std::string& to, mode_t mode) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  // When the source cannot be opened, the destination is never created.
  const int out = in < 0 ? -1 : ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = out >= 0;
  char buffer[16384];
  while (ok) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    // A read of 0 is end of file and counts as success; a negative read counts as failure.
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    // A short write counts as failure.
    ok = ::write(out, buffer, static_cast<size_t>(got)) == got;
  }
  // fchmod is reached only after a complete copy.
  ok = ok && ::fchmod(out, mode) == 0;
  // Both descriptors are closed before any throw.
  if (out >= 0) ::close(out);
  if (in >= 0) ::close(in);
  if (!ok) throw std::runtime_error("cannot copy " + from + " to " + to);
}

// Copies a tree as "cp -a" would: contents, modes, links, attributes, and
// for root the owners. In this process: starting cp costs more than the copy.
void CopyTree(const std::string& from, const std::string& to) {
  // lstat, so a link is copied as a link rather than followed.
  struct stat info {};
  if (::lstat(from.c_str(), &info) != 0) throw std::runtime_error("cannot copy the missing " + from);
  // Keeps the set-id and sticky bits as well as the permission bits.
  const mode_t mode = info.st_mode & 07777;
  if (S_ISLNK(info.st_mode)) {
    // readlink adds no NUL, so the target string is built from the returned length; st_size plus
    // one leaves room.
    std::vector<char> target(static_cast<size_t>(info.st_size) + 1);
    const ssize_t length = ::readlink(from.c_str(), target.data(), target.size());
    if (length < 0 || ::symlink(std::string(target.data(), static_cast<size_t>(length)).c_str(), to.c_str()) != 0) {
      throw std::runtime_error("cannot copy the link " + from);
    }
  } else if (S_ISDIR(info.st_mode)) {
    // Made 0700 first, so the copy can fill the folder whatever its final mode.
    if (::mkdir(to.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + to);
    DIR* dir = ::opendir(from.c_str());
    if (dir == nullptr) throw std::runtime_error("cannot list " + from);
    std::vector<std::string> names;
    // All names are read and the stream is closed before recursing, so open directory streams do
    // not pile up with depth.
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) CopyTree(from + "/" + name, to + "/" + name);
    // The mode last: a folder without write access is filled first.
    if (::chmod(to.c_str(), mode) != 0) throw std::runtime_error("cannot set the mode of " + to);
  } else if (S_ISREG(info.st_mode)) {
    CopyFile(from, to, mode);
  } else {
    // Devices, fifos and sockets are refused.
    throw std::runtime_error("cannot copy the special file " + from);
  }
  // Runs for every kind of item, links included, because the l-calls do not follow them.
  CopyAttributes(from, to);
  // Owners are copied only when running as root; otherwise the copies belong to the running user.
  if (::geteuid() == 0 && ::lchown(to.c_str(), info.st_uid, info.st_gid) != 0) {
    throw std::runtime_error("cannot give " + to + " its owner");
  }
  // chown clears the set-id bits; they come back.
  if (::geteuid() == 0 && !S_ISLNK(info.st_mode) && (mode & 06000) != 0) ::chmod(to.c_str(), mode);
}

}  // namespace

// A name containing a slash is never treated as prebuilt. Otherwise the tree counts only when its
// marker exists: "modern-apfs" needs <QZ_SIM_MACS_DIR>/modern-apfs.made.
bool SimMac::Prebuilt(const std::string& profile) {
  return profile.find('/') == std::string::npos &&
         fs::exists(std::string(QZ_SIM_MACS_DIR) + "/" + profile + ".made");
}

// The root is the "mac" folder inside the temporary base, so the destructor can remove everything
// with the base.
SimMac::SimMac(const std::string& profile) {
  base_ = MakeTempDir();
  root_ = base_ + "/mac";
  // The build makes each profile's Mac once; a copy of that tree (modes and
  // links kept) is the same fresh Mac as make-mac would make, in a fraction
  // of the time. A profile the build did not make is made here.
  if (Prebuilt(profile)) {
    CopyTree(std::string(QZ_SIM_MACS_DIR) + "/" + profile, root_);
  } else if (!RunProgram({std::string(QZ_SIM_DIR) + "/make-mac", profile, root_})) {
    throw std::runtime_error("cannot make the simulated Mac '" + profile + "' in " + root_);
  }
  // The earlier value is kept so the destructor can put it back.
  if (const char* previous = std::getenv("QUORRALIS_ROOT")) {
    hadPreviousRoot_ = true;
    previousRoot_ = previous;
  }
  ::setenv("QUORRALIS_ROOT", root_.c_str(), 1);
}

// Restores QUORRALIS_ROOT, or unsets it when it had no value before.
SimMac::~SimMac() {
  if (hadPreviousRoot_) ::setenv("QUORRALIS_ROOT", previousRoot_.c_str(), 1);
  else ::unsetenv("QUORRALIS_ROOT");
  // Removal errors are ignored, so the destructor never throws.
  std::error_code ignored;
  // Locked flags would not stop removal here: they are only attributes.
  fs::remove_all(base_, ignored);
}

// Plain concatenation with no normalising: a ".." in macPath stays as it is.
std::string SimMac::Real(const std::string& macPath) const { return root_ + macPath; }

// Creates .machine when needed and replaces any earlier content.
void SimMac::SetFact(const std::string& name, const std::string& content) const {
  const fs::path path = fs::path(root_) / ".machine" / name;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A missing fact reads as an empty string.
std::string SimMac::Fact(const std::string& name) const { return ReadAll(root_ + "/.machine/" + name); }

// Removing a fact that does not exist is not an error.
void SimMac::RemoveFact(const std::string& name) const {
  std::error_code ignored;
  fs::remove(fs::path(root_) / ".machine" / name, ignored);
}

// 1200 rounds of 0.05 s give the one-minute limit. $QUORRALIS_ROOT is expanded when the tool runs,
// and the name is inserted between double quotes as given.
std::string SimMac::AwaitFact(const std::string& name) {
  return "i=0; while [ ! -e \"$QUORRALIS_ROOT/.machine/" + name +
         "\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n";
}

std::string SimMac::Calls() const { return Fact("calls.log"); }
// Writes an empty calls.log rather than removing it.
void SimMac::ClearCalls() const { SetFact("calls.log", ""); }

namespace {
// Splits on newlines; a final newline does not add an empty line.
std::vector<std::string> CallLines(const std::string& calls) {
  std::vector<std::string> lines;
  std::istringstream in(calls);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}
}  // namespace

// Counts exact matches and lines starting with the tool followed by a tab, so counting "ls" does
// not match "lsof\t-n".
int SimMac::CallCount(const std::string& tool) const {
  int count = 0;
  for (const auto& line : CallLines(Calls())) {
    if (line == tool || line.rfind(tool + "\t", 0) == 0) ++count;
  }
  return count;
}

// Keeps only lines starting with the prefix, drops the prefix and turns tabs into spaces:
// "AuthorizationExecuteWithPrivileges\t/bin/rm\t-rf\tx" gives "/bin/rm -rf x".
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

// lstat, so the mode of a link is the link's own, not its target's.
int SimMac::Mode(const std::string& macPath) const {
  const std::string real = Real(macPath);
  struct stat st {};
  if (::lstat(real.c_str(), &st) != 0) return -1;
  const int mode = static_cast<int>(st.st_mode & 07777);
  // "MAC-MODE REAL-MODE" in octal, valid while the real mode is unchanged.
  char value[32] = {};
  // One byte of the buffer is kept for the NUL. A missing or empty attribute gives the real mode.
  if (::lgetxattr(real.c_str(), "user.quorralis.mode", value, sizeof value - 1) <= 0) return mode;
  unsigned macMode = 0, realMode = 0;
  // The recorded Mac mode is used only while the recorded real mode still matches: "755 711"
  // counts only while the item's real mode is 0711.
  if (std::sscanf(value, "%o %o", &macMode, &realMode) != 2 || static_cast<int>(realMode) != mode) return mode;
  return static_cast<int>(macMode);
}

// The mode is written in octal, 493 becoming "755", and both paths are quoted for the shell; a
// nonzero exit throws.
void SimMac::SetMode(const std::string& macPath, int mode) const {
  char octal[8];
  std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(mode));
  const std::string command = ShellQuote(root_ + "/bin/chmod") + " " + octal + " " + ShellQuote(Real(macPath));
  if (std::system(command.c_str()) != 0) throw std::runtime_error("chmod failed: " + command);
}

// Replaces any existing file.
void SimMac::WriteFile(const std::string& macPath, const std::string& content) const {
  const fs::path path = Real(macPath);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Unlike Fact, a missing fixture throws rather than reading as empty.
std::string Fixture(const std::string& relative) {
  const std::string path = std::string(QZ_FIXTURES_DIR) + "/" + relative;
  if (!fs::exists(path)) throw std::runtime_error("no fixture " + path);
  return ReadAll(path);
}

// Uses the same temporary-folder pattern as SimMac.
ScratchFolder::ScratchFolder() : path_(MakeTempDir()) {}
// Errors during removal are ignored, so the destructor never throws.
ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}
