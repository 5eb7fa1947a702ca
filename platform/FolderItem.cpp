/*
 * Provides Mac-style file objects over the host file system: a FolderItem holds a logical Mac path
 * and maps it through MacRoot::ToReal before each POSIX call. The Finder's lock flag is an
 * extended attribute on the real item. Deletion, permission changes and both output streams refuse
 * a locked item. TextOutputStream::Create writes into a hidden temporary file beside the target
 * and renames it over the target only in Close, so the target changes all at once or not at all;
 * Append writes to the target directly. Stream failures surface as IOException carrying errno.
 */
#include "FolderItem.h"

#include "MacRoot.h"
#include "ShellPath.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A new file's mode: what the usual umask leaves of a created file.
constexpr int kNewFileMode = 0644;

// The Finder's locked flag lives in an extended attribute of the real file.
constexpr const char* kLockedAttribute = "user.quorralis.locked";

// Works on the text alone: "/" and paths without a slash give "", which callers read as having no
// parent; "/a" gives "/".
std::string ParentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos || path == "/") return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Only an attribute whose first byte is '1' counts as locked; a missing attribute or any error
// reads as unlocked. lgetxattr inspects a link itself, not its target.
bool IsLockedReal(const std::string& real) {
  char value[4];
  return ::lgetxattr(real.c_str(), kLockedAttribute, value, sizeof value) > 0 && value[0] == '1';
}

}  // namespace

IOException::IOException(int errorNumber)
    : std::runtime_error(std::strerror(errorNumber)), errorNumber_(errorNumber) {}

// Requires an absolute path and drops trailing slashes but keeps "/" itself, so "/tmp//" becomes
// "/tmp". It does not check that the item exists.
std::optional<FolderItem> FolderItem::FromPath(const std::string& nativePath) {
  if (nativePath.empty() || nativePath[0] != '/') return std::nullopt;
  std::string path = nativePath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return FolderItem(path);
}

FolderItem FolderItem::TemporaryFolder() { return FolderItem("/tmp"); }
FolderItem FolderItem::SharedPreferencesFolder() { return FolderItem("/Library/Preferences"); }
FolderItem FolderItem::LibraryFolder() { return FolderItem("/Library"); }

FolderItem FolderItem::DesktopFolder() {
  // On the simulated Mac the running account's home is /Users/<account>;
  // the account name is a fact of the machine.
  if (MacRoot::IsSimulated()) {
    // A missing fact defaults to root, whose desktop lies under /private/var/root.
    std::string account = MacRoot::ReadMachineFact("running-account", "root");
    while (!account.empty() && (account.back() == '\n' || account.back() == '\r')) account.pop_back();
    return FolderItem(account == "root" ? "/private/var/root/Desktop" : "/Users/" + account + "/Desktop");
  }
  // HOME wins. An unset or empty HOME falls back to the password entry, and with neither available
  // the home is taken as "/".
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    if (const passwd* pw = ::getpwuid(::geteuid())) home = pw->pw_dir;
  }
  return FolderItem(std::string(home != nullptr ? home : "/") + "/Desktop");
}

FolderItem FolderItem::ExecutableFile() {
  char buffer[PATH_MAX];
  // readlink does not terminate the buffer, so n bounds the string; on failure "/" is passed to
  // ToLogical.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string real = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("/");
  return FolderItem(MacRoot::ToLogical(real));
}

std::string FolderItem::ShellPath() const { return ShellPath::Escape(path_); }

std::string FolderItem::Name() const {
  auto slash = path_.find_last_of('/');
  return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

std::string FolderItem::RealPath() const { return MacRoot::ToReal(path_); }

// Uses lstat, so a dangling link still counts as existing.
bool FolderItem::Exists() const {
  struct stat st {};
  return ::lstat(RealPath().c_str(), &st) == 0;
}

// Uses stat, which follows links, so a link to a folder counts as a folder.
bool FolderItem::IsFolder() const {
  struct stat st {};
  return ::stat(RealPath().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FolderItem::IsSymbolicLink() const {
  struct stat st {};
  return ::lstat(RealPath().c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// An existing item needs write access to itself. A missing one needs its parent to be a folder the
// caller can write to and search, which is what creating the item requires.
bool FolderItem::IsWriteable() const {
  const std::string real = RealPath();
  if (Exists()) return ::access(real.c_str(), W_OK) == 0;
  const std::string parent = ParentOf(real);
  struct stat st {};
  return !parent.empty() && ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(parent.c_str(), W_OK | X_OK) == 0;
}

bool FolderItem::IsReadable() const { return ::access(RealPath().c_str(), R_OK) == 0; }

// A missing or unreachable item reports 0, the same as an empty file.
long long FolderItem::Length() const {
  struct stat st {};
  return ::stat(RealPath().c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

bool FolderItem::Locked() const { return IsLockedReal(RealPath()); }

bool FolderItem::SetLocked(bool locked) const {
  const std::string real = RealPath();
  // Unlocking an item that has no attribute (ENODATA) counts as success. Both calls act on a link
  // itself, not its target.
  auto change = [&] {
    if (!locked) return ::lremovexattr(real.c_str(), kLockedAttribute) == 0 || errno == ENODATA;
    return ::lsetxattr(real.c_str(), kLockedAttribute, "1", 1, 0) == 0;
  };
  if (change()) return true;
  // The Mac lets an item's owner lock or unlock it whatever its mode, but an
  // attribute here needs write permission, which only root does without:
  // the owner gets it for the change alone. Everything acts on the item
  // opened once, without following a link, so nothing swapped in at the
  // path between the steps is changed.
  if (errno != EACCES) return false;
  // O_PATH opens without read or write access, so it works even on an item with no permissions;
  // the /proc/self/fd path then lets chmod and setxattr reach that same opened item.
  const int fd = ::open(real.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const std::string opened = "/proc/self/fd/" + std::to_string(fd);
  bool changed = false;
  // Tried only by the owner, only on a plain file or folder, and only when the owner write bit is
  // missing; if the bit is already set, the missing write permission was not the cause, so nothing
  // more is tried.
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) &&
      (st.st_mode & S_IWUSR) == 0) {
    const mode_t mode = st.st_mode & 07777;
    if (::chmod(opened.c_str(), mode | S_IWUSR) == 0) {
      changed = locked ? ::setxattr(opened.c_str(), kLockedAttribute, "1", 1, 0) == 0
                       : ::removexattr(opened.c_str(), kLockedAttribute) == 0 || errno == ENODATA;
      // The attribute change's errno is kept across the restoring chmod, so the caller sees why
      // the change failed.
      const int error = errno;
      ::chmod(opened.c_str(), mode);
      errno = error;
    }
  }
  const int error = errno;
  ::close(fd);
  errno = error;
  return changed;
}

// Returns -1 when stat fails, otherwise the low 12 mode bits, such as 0755.
int FolderItem::Permissions() const {
  struct stat st {};
  return ::stat(RealPath().c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

bool FolderItem::SetPermissions(int mode) const {
  if (Locked()) return false;
  return ::chmod(RealPath().c_str(), static_cast<mode_t>(mode & 07777)) == 0;
}

long long FolderItem::OwnerID() const {
  struct stat st {};
  return ::lstat(RealPath().c_str(), &st) == 0 ? static_cast<long long>(st.st_uid) : -1;
}

// Returns 0 or an errno value instead of throwing. A locked item gives EPERM before the file
// system is touched. Folders go through rmdir, so only empty ones are removed.
int FolderItem::Delete() const {
  const std::string real = RealPath();
  if (IsLockedReal(real)) return EPERM;
  struct stat st {};
  if (::lstat(real.c_str(), &st) != 0) return errno;
  const int rc = S_ISDIR(st.st_mode) ? ::rmdir(real.c_str()) : ::unlink(real.c_str());
  return rc == 0 ? 0 : errno;
}

// An existing folder counts as success. The 0755 mode is further reduced by the umask, and a
// missing parent makes mkdir fail.
int FolderItem::CreateAsFolder() const {
  if (IsFolder()) return 0;
  return ::mkdir(RealPath().c_str(), 0755) == 0 ? 0 : errno;
}

std::optional<FolderItem> FolderItem::Parent() const {
  std::string parent = ParentOf(path_);
  if (parent.empty()) return std::nullopt;
  return FolderItem(parent);
}

std::optional<FolderItem> FolderItem::Child(const std::string& name) const {
  // An empty name, or one containing a slash, would not name a single child, so it is refused.
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  return FolderItem(path_ == "/" ? "/" + name : path_ + "/" + name);
}

// ---- streams ----

std::unique_ptr<TextInputStream> TextInputStream::Open(const FolderItem& item) {
  // Opening a folder read-only succeeds on Linux, which is why fstat rejects it afterwards with
  // EISDIR.
  int fd = ::open(item.RealPath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw IOException(errno);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw IOException(EISDIR);
  }
  return std::unique_ptr<TextInputStream>(new TextInputStream(fd));
}

TextInputStream::~TextInputStream() { Close(); }

// Reads to end of file in 16 KB chunks and retries on EINTR; a closed stream returns "" at once.
std::string TextInputStream::ReadAll() {
  std::string content;
  char buffer[16384];
  while (fd_ >= 0) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) content.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0) break;
    else if (errno != EINTR) throw IOException(errno);
  }
  return content;
}

// Safe to call repeatedly, because fd_ is set to -1 after the first close.
void TextInputStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::unique_ptr<TextOutputStream> TextOutputStream::Create(const FolderItem& item) {
  const std::string target = item.RealPath();
  if (IsLockedReal(target)) throw IOException(EPERM);
  // A regular file being replaced hands on its mode and owner. Anything
  // else at the path (a link above all, whose own mode is 0777) is replaced
  // by a new file with the plain default.
  struct stat st {};
  int mode = kNewFileMode;
  std::optional<std::pair<uid_t, gid_t>> owner;
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw IOException(EISDIR);
    if (S_ISREG(st.st_mode)) {
      // Only the 0777 permission bits carry over; the setuid, setgid and sticky bits are dropped.
      mode = static_cast<int>(st.st_mode & 0777);
      owner.emplace(st.st_uid, st.st_gid);
    }
  }
  const std::string parent = ParentOf(target);
  // The temporary file sits in the target's folder so the final rename stays on one file system,
  // and its leading dot hides it; /a/notes.txt is written through /a/.notes.txt.XXXXXX, with the
  // Xs filled in by mkostemp.
  std::string temp = (parent == "/" ? "" : parent) + "/." + item.Name() + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw IOException(errno);
  // Ownership is changed only when it differs from the caller's effective user and group.
  if (owner && (owner->first != ::geteuid() || owner->second != ::getegid())) {
    // Only root may give a file away; anyone else keeps the file as their own.
    if (::fchown(fd, owner->first, owner->second) != 0 && errno != EPERM) {
      const int error = errno;
      ::close(fd);
      ::unlink(name.data());
      throw IOException(error);
    }
  }
  // The saved mode is applied only in Close, so while being written the temporary file keeps the
  // owner-only mode mkostemp gives it.
  return std::unique_ptr<TextOutputStream>(new TextOutputStream(fd, name.data(), target, mode));
}

std::unique_ptr<TextOutputStream> TextOutputStream::Append(const FolderItem& item, int createMode) {
  const std::string target = item.RealPath();
  if (IsLockedReal(target)) throw IOException(EPERM);
  // O_NOFOLLOW makes a link at the path fail instead of being written through. createMode applies
  // only when the file is created, and the umask still reduces it.
  int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(createMode));
  if (fd < 0) throw IOException(errno);
  // An empty temporary path marks append mode for Close and the destructor.
  return std::unique_ptr<TextOutputStream>(new TextOutputStream(fd, "", target, 0));
}

TextOutputStream::~TextOutputStream() {
  // A stream dropped without Close (an exception on the way) leaves the
  // target untouched.
  if (fd_ >= 0) ::close(fd_);
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
}

// Loops until every byte is written, because write may write fewer bytes than asked; EINTR
// retries.
void TextOutputStream::Write(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IOException(errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

// fd_ is cleared first, so a second Close or the destructor leaves the descriptor alone even if
// this call throws.
void TextOutputStream::Close() {
  if (fd_ < 0) return;
  int fd = fd_;
  fd_ = -1;
  if (tempPath_.empty()) {
    if (::close(fd) != 0) throw IOException(errno);
    return;
  }
  // The saved mode is set and the data flushed to disk before the rename, so the target never
  // shows partial contents.
  const bool ok = ::fchmod(fd, static_cast<mode_t>(mode_)) == 0 && ::fsync(fd) == 0;
  const int closeError = ::close(fd) == 0 ? 0 : errno;
  int error = ok ? closeError : errno;
  // The lock is checked again just before the rename, because it may have been set while the
  // stream was open.
  if (error == 0 && IsLockedReal(targetPath_)) error = EPERM;
  if (error == 0 && ::rename(tempPath_.c_str(), targetPath_.c_str()) != 0) error = errno;
  // On any failure the temporary file is removed and forgotten, so the destructor does not unlink
  // it again and the target keeps its old contents.
  if (error != 0) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
    throw IOException(error);
  }
  tempPath_.clear();
}
