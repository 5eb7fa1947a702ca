/*
 * Makes private files and folders with libc calls on the real paths of FolderItems. Both file
 * writers go through WriteAndClose and unlink their file on failure. PrivateFolder works on its
 * real path but hands out FolderItems by Mac path, and removes its whole tree when destroyed.
 */
#include "PrivateFile.h"

#include "MacRoot.h"

#include <cerrno>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

int RemoveEntry(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }

// Writes all of `content`, then syncs and closes `fd`; 0 or the errno.
int WriteAndClose(int fd, const std::string& content) {
  std::size_t done = 0;
  int error = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Syncing before close means the rename below never installs unflushed data; the first error is
  // the one kept.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

std::vector<char> Template(const std::string& pattern) {
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  return name;
}

}  // namespace

void ReplaceWithPrivateFile(const FolderItem& item, const std::string& content) {
  const std::string target = item.RealPath();
  const auto slash = target.find_last_of('/');
  // For a file directly in "/", the folder part is empty, so the template is "/.name.XXXXXX".
  const std::string folder = slash == 0 ? std::string() : target.substr(0, slash);
  std::vector<char> temp = Template(folder + "/." + item.Name() + ".XXXXXX");
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // 0600, O_EXCL
  if (fd < 0) throw IOException(errno);
  int error = WriteAndClose(fd, content);
  // The target is replaced in one step only after a full write; any failure unlinks the temporary
  // file and leaves the target untouched.
  if (error == 0 && ::rename(temp.data(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.data());
    throw IOException(error);
  }
}

PrivateFolder::PrivateFolder(const FolderItem& parent) {
  std::vector<char> name = Template(parent.RealPath() + "/quorralis.XXXXXX");
  if (::mkdtemp(name.data()) == nullptr) throw IOException(errno);
  realPath_ = name.data();
  logicalPath_ = parent.NativePath() + realPath_.substr(realPath_.find_last_of('/'));
}

// FTW_DEPTH empties each folder before removing it, and FTW_PHYS removes links rather than their
// targets.
PrivateFolder::~PrivateFolder() { ::nftw(realPath_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

FolderItem PrivateFolder::Item() const { return *FolderItem::FromPath(logicalPath_); }

FolderItem PrivateFolder::CreateFile(const std::string& name, const std::string& content) const {
  // Rejecting empty names and slashes keeps the file directly in this folder.
  if (name.empty() || name.find('/') != std::string::npos) throw IOException(EINVAL);
  const std::string path = realPath_ + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw IOException(errno);
  if (const int error = WriteAndClose(fd, content); error != 0) {
    ::unlink(path.c_str());
    throw IOException(error);
  }
  return *FolderItem::FromPath(logicalPath_ + "/" + name);
}
