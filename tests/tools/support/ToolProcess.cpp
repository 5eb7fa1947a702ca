/*
 * Test helpers that run a tool as a child process with its output captured, read and write
 * property lists through Core Foundation, and arrange the agent's preference file on the simulated
 * Mac. RunProcess sends the child's standard output and error to unlinked temporary files and its
 * input from /dev/null, waits for it, then reads both files back. ReadPlistFile and PlistFromXml
 * return a list the caller owns; ValueAt walks it by dictionary keys without retaining, and TextAt
 * and KeysAt turn what it finds into strings. AgentPreferencesLink plants a symlink over the
 * preference file, and Changes reports whether anything reached the link's target.
 */
#include "ToolProcess.h"

#include "SimMac.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Seeks back first because the child wrote through a duplicate of this descriptor, which shares
// its offset and leaves that offset at the end of the file.
std::string Slurp(int fd) {
  std::string out;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

// Unlinks the name at once, so the file lives only as long as its descriptors do and vanishes when
// both sides have closed them.
int TempFile() {
  char name[] = "/tmp/qz-tool-output.XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(name);
  return fd;
}

}  // namespace

// argv[0] is the executable path itself, and the environment is this process's, so a live
// ToolChildTimeLimit reaches the child. A child ended by a signal gives status -1, and one calling
// exit(3) gives 3. When spawning fails, status stays -1 and err starts with the error text.
ProcessResult RunProcess(const std::string& executable, const std::vector<std::string>& arguments) {
  const int outFd = TempFile();
  const int errFd = TempFile();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> argv = {executable};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> cArgv;
  for (auto& a : argv) cArgv.push_back(a.data());
  cArgv.push_back(nullptr);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, cArgv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ProcessResult result;
  if (error == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else {
    result.err = std::strerror(error);
  }
  // Read only after waitpid, so the child has finished writing; both files are read even when the
  // spawn failed.
  result.out = Slurp(outFd);
  result.err += Slurp(errFd);
  ::close(outFd);
  ::close(errFd);
  return result;
}

namespace {
constexpr char kChildTimeLimit[] = "QUORRALIS_CHILD_TIME_LIMIT_MS";
}

ToolChildTimeLimit::ToolChildTimeLimit(int milliseconds) {
  if (const char* value = std::getenv(kChildTimeLimit)) previous_ = value;
  ::setenv(kChildTimeLimit, std::to_string(milliseconds).c_str(), 1);
}

ToolChildTimeLimit::~ToolChildTimeLimit() {
  if (previous_) ::setenv(kChildTimeLimit, previous_->c_str(), 1);
  else ::unsetenv(kChildTimeLimit);
}

std::string ReadText(const std::string& realPath) {
  std::ifstream in(realPath, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A missing or empty file returns null before Core Foundation is called; otherwise the parse
// result is returned, which is null for bytes that are no property list.
CFPropertyListRef ReadPlistFile(const std::string& realPath) {
  const std::string bytes = ReadText(realPath);
  if (bytes.empty()) return nullptr;
  CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), static_cast<CFIndex>(bytes.size()));
  CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
  CFRelease(data);
  return plist;
}

// Descends one dictionary level per key, and no keys returns plist itself. A non-dictionary on the
// way or a missing key yields null: keys {"a","b"} on {a: {b: "x"}} give "x", and on {a: "y"} they
// give null.
CFTypeRef ValueAt(CFPropertyListRef plist, const std::vector<std::string>& keys) {
  CFTypeRef node = plist;
  for (const auto& key : keys) {
    if (node == nullptr || CFGetTypeID(node) != CFDictionaryGetTypeID()) return nullptr;
    CFStringRef k = CFStringCreateWithCString(nullptr, key.c_str(), kCFStringEncodingUTF8);
    node = CFDictionaryGetValue(static_cast<CFDictionaryRef>(node), k);
    CFRelease(k);
  }
  return node;
}

// Also nothing when the UTF-8 text with its terminating zero does not fit the 64 KiB buffer, since
// CFStringGetCString then fails.
std::optional<std::string> TextAt(CFPropertyListRef plist, const std::vector<std::string>& keys) {
  CFTypeRef value = ValueAt(plist, keys);
  if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return std::nullopt;
  std::vector<char> buffer(65536);
  if (!CFStringGetCString(static_cast<CFStringRef>(value), buffer.data(), static_cast<CFIndex>(buffer.size()),
                          kCFStringEncodingUTF8)) {
    return std::nullopt;
  }
  return std::string(buffer.data());
}

std::vector<std::string> KeysAt(CFPropertyListRef plist, const std::vector<std::string>& keys) {
  CFTypeRef dict = ValueAt(plist, keys);
  std::vector<std::string> names;
  if (dict == nullptr || CFGetTypeID(dict) != CFDictionaryGetTypeID()) return names;
  const CFIndex count = CFDictionaryGetCount(static_cast<CFDictionaryRef>(dict));
  std::vector<const void*> k(static_cast<std::size_t>(count));
  CFDictionaryGetKeysAndValues(static_cast<CFDictionaryRef>(dict), k.data(), nullptr);
  for (const void* key : k) {
    char buffer[1024];
    CFStringGetCString(static_cast<CFStringRef>(key), buffer, sizeof buffer, kCFStringEncodingUTF8);
    names.emplace_back(buffer);
  }
  return names;
}

// Only the leading bytes decide: "bplist00" starts a binary list and "<?xml" an XML one. compare
// clamps its length to the string, so a missing, empty or short file gives "".
std::string PlistFormat(const std::string& realPath) {
  const std::string bytes = ReadText(realPath);
  if (bytes.compare(0, 8, "bplist00") == 0) return "binary";
  if (bytes.compare(0, 5, "<?xml") == 0) return "xml";
  return "";
}

// Truncates before writing so a shorter list leaves no tail of the old file; the temporary stream
// is flushed and closed at the end of its statement, before the data is released.
void WritePlistFile(const std::string& realPath, CFPropertyListRef plist, bool binary) {
  CFDataRef data = CFPropertyListCreateData(
      nullptr, plist, binary ? kCFPropertyListBinaryFormat_v1_0 : kCFPropertyListXMLFormat_v1_0, 0, nullptr);
  if (data == nullptr) throw std::runtime_error("cannot serialize a property list");
  std::ofstream(realPath, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), CFDataGetLength(data));
  CFRelease(data);
}

CFPropertyListRef PlistFromXml(const std::string& innerXml, bool mutableContainers) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + innerXml + "\n</plist>\n";
  CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml.data()), static_cast<CFIndex>(xml.size()));
  CFPropertyListRef plist = CFPropertyListCreateWithData(
      nullptr, data, mutableContainers ? kCFPropertyListMutableContainersAndLeaves : kCFPropertyListImmutable, nullptr,
      nullptr);
  CFRelease(data);
  if (plist == nullptr) throw std::runtime_error("bad fixture plist: " + innerXml);
  return plist;
}

// Keeps the log lines that start with the control script's name and a tab, drops that 24-character
// prefix (23 for the name, 1 for the tab) and adds a blank, so a line with "-stop" after the tab
// adds "-stop ".
std::string AgentCalls(const SimMac& mac) {
  std::string calls;
  const std::string log = mac.Calls();
  std::size_t from = 0;
  while (from < log.size()) {
    std::size_t end = log.find('\n', from);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(from, end - from);
    if (line.rfind("BESAgentControlPanel.sh\t", 0) == 0) calls += line.substr(24) + " ";
    from = end + 1;
  }
  return calls;
}

void WriteAgentPreferences(const SimMac& mac, const std::string& innerXml, bool binary) {
  CFHolder plist(PlistFromXml(innerXml));
  WritePlistFile(mac.Real(kAgentPreferences), plist.get(), binary);
}

namespace fs = std::filesystem;

const char* AgentPreferencesLink::Name(Kind kind) {
  switch (kind) {
    case kToFile: return "a link to a file";
    case kDangling: return "a dangling link";
    case kToFolder: return "a link to a folder";
  }
  return "";
}

// Each link gets its own mkdtemp folder, and the dangling kind's path is never created. Modes are
// set explicitly so Changes can compare exact values whatever the umask.
AgentPreferencesLink::AgentPreferencesLink(const SimMac& mac, Kind kind) : mac_(mac), kind_(kind) {
  char folder[] = "/tmp/qz-link-target.XXXXXX";
  if (::mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
  scratch_ = folder;
  target_ = scratch_ + (kind == kToFile ? "/precious.plist" : kind == kDangling ? "/gone.plist" : "/folder");
  if (kind == kToFile) {
    std::ofstream(target_) << "precious\n";
    fs::permissions(target_, fs::perms(0640));
  } else if (kind == kToFolder) {
    fs::create_directory(target_);
    fs::permissions(target_, fs::perms(0750));
  }
}

AgentPreferencesLink::~AgentPreferencesLink() {
  std::error_code ignored;
  fs::remove_all(scratch_, ignored);
}

// Removes whatever is at the path first, since create_symlink fails on an existing path; remove
// deletes a link, not its target.
void AgentPreferencesLink::Plant() const {
  const std::string link = mac_.Real(kAgentPreferences);
  fs::remove(link);
  fs::create_symlink(target_, link);
}

// Keeps the script's first line first and inserts after it a shell test that replaces the
// preference file by the link when the first argument is -stop; the rest follows unchanged.
// Without a newline, npos + 1 wraps to 0 and the test goes first.
void AgentPreferencesLink::PlantWhenTheAgentStops() const {
  const std::string script = mac_.Real("/Library/BESAgent/BESAgent.app/Contents/MacOS/BESAgentControlPanel.sh");
  const std::string original = ReadText(script);
  const std::string link = mac_.Real(kAgentPreferences);
  const std::size_t body = original.find('\n') + 1;
  std::ofstream(script, std::ios::trunc) << original.substr(0, body) << "if [ \"$1\" = -stop ]; then rm -f '" << link
                                         << "'; ln -s '" << target_ << "' '" << link << "'; fi\n"
                                         << original.substr(body);
}

// symlink_status examines the link, not what it points to. The link must still hold target_; then
// each kind checks what writing through it would change, and the first difference found is
// returned.
std::string AgentPreferencesLink::Changes() const {
  const std::string link = mac_.Real(kAgentPreferences);
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(link)) || fs::read_symlink(link, error) != target_) return "the link was replaced";
  const fs::file_status target = fs::symlink_status(target_);
  switch (kind_) {
    case kToFile:
      if (!fs::is_regular_file(target)) return "the target is no longer a file";
      if (ReadText(target_) != "precious\n") return "the target's content changed";
      if (target.permissions() != fs::perms(0640)) return "the target's mode changed";
      break;
    case kDangling:
      if (fs::exists(target)) return "something was created where the link points";
      break;
    case kToFolder:
      if (!fs::is_directory(target)) return "the target is no longer a folder";
      if (target.permissions() != fs::perms(0750)) return "the folder's mode changed";
      if (!fs::is_empty(target_)) return "something was created in the folder";
      break;
  }
  return "";
}
