#include "PrivateTemp.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

int RemoveEntry(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }

// No one but this user (or root) may be able to rename or replace the
// folder, nor any folder on the way to it; a folder that everyone may write
// but only owners may rename in (sticky, as /tmp) is safe on the way.
bool OwnedSafely(const struct stat& st, bool last) {
  const bool owner = st.st_uid == ::geteuid() || st.st_uid == 0;
  const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return owner && S_ISDIR(st.st_mode) && (!othersWrite || (!last && (st.st_mode & S_ISVTX) != 0));
}

std::string& SystemTemporaryFolder() {
  static std::string folder = "/tmp";
  return folder;
}

// The folder's real path when it is safe, else "". Links on the way are
// resolved once, so no one can point them elsewhere later.
std::string SafeTemporaryFolder(const std::string& path) {
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr) return {};
  struct stat st {};
  if (::stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  std::string folder = real;
  for (bool last = true;; last = false) {
    if (::lstat(folder.c_str(), &st) != 0 || !OwnedSafely(st, last)) return {};
    if (folder == "/") break;
    const auto slash = folder.find_last_of('/');
    folder = slash == 0 ? "/" : folder.substr(0, slash);
  }
  return ::access(real, W_OK | X_OK) == 0 ? std::string(real) : std::string();
}

// TMPDIR is inherited and may be anyone's, or name nothing usable: a folder
// that someone else could move away, or none at all, gives way to /tmp.
std::string TemporaryBase() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp == nullptr || *tmp != '/') return SystemTemporaryFolder();
  const std::string safe = SafeTemporaryFolder(tmp);
  return safe.empty() || safe == "/" ? SystemTemporaryFolder() : safe;
}

}  // namespace

std::string PrivateTempFolder::SetSystemTempFolderForTests(const std::string& path) {
  std::string previous = SystemTemporaryFolder();
  SystemTemporaryFolder() = path.empty() ? "/tmp" : path;
  return previous;
}

PrivateTempFolder::PrivateTempFolder() {
  std::string pattern = TemporaryBase() + "/quorralis.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) throw IOException(errno);
  path_ = name.data();
}

PrivateTempFolder::~PrivateTempFolder() {
  if (!path_.empty()) ::nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

FolderItem PrivateTempFolder::Item() const { return *FolderItem::FromPath(path_); }

FolderItem PrivateTempFolder::CreateFile(const std::string& name, const std::string& content) const {
  const std::string path = path_ + "/" + name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw IOException(errno);
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      throw IOException(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) throw IOException(errno);
  return *FolderItem::FromPath(path);
}
