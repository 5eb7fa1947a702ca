#include "PrivateTemp.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>
#include <vector>

namespace {

int RemoveEntry(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }

std::string TemporaryBase() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
}

}  // namespace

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
