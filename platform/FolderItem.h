// The framework's file item: a file or folder named by its Mac path.
//
// The item keeps the logical (Mac) path, which is all the program ever sees;
// the real file behind it is found through MacRoot at each access.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

// A failed file operation, with the platform's error number.
class IOException : public std::runtime_error {
 public:
  explicit IOException(int errorNumber);
  int ErrorNumber() const { return errorNumber_; }

 private:
  int errorNumber_;
};

class FolderItem {
 public:
  // An item for an absolute Mac path; no item for an empty or relative one.
  static std::optional<FolderItem> FromPath(const std::string& nativePath);

  // Well-known folders.
  static FolderItem TemporaryFolder();
  static FolderItem SharedPreferencesFolder();  // /Library/Preferences
  static FolderItem LibraryFolder();            // /Library
  static FolderItem DesktopFolder();            // the running account's Desktop
  static FolderItem ExecutableFile();           // the running program

  const std::string& NativePath() const { return path_; }
  std::string ShellPath() const;
  std::string Name() const;
  // The real file behind the item (only the platform needs it).
  std::string RealPath() const;

  bool Exists() const;
  bool IsFolder() const;
  bool IsSymbolicLink() const;
  // An existing item: writeable by this process. A missing one: its folder
  // exists and lets this process create it.
  bool IsWriteable() const;
  bool IsReadable() const;
  long long Length() const;

  // The Finder's locked flag: a locked item cannot be changed, replaced or
  // deleted until it is unlocked.
  bool Locked() const;
  bool SetLocked(bool locked) const;

  // POSIX permission bits; -1 when they cannot be read.
  int Permissions() const;
  bool SetPermissions(int mode) const;
  // Owner's user ID; -1 when it cannot be read.
  long long OwnerID() const;

  // The classic creator code has no place on this platform.
  void SetCreatorCode(const std::string&) const {}

  // 0 on success, else the platform's error number.
  int Delete() const;
  int CreateAsFolder() const;

  std::optional<FolderItem> Parent() const;
  std::optional<FolderItem> Child(const std::string& name) const;

 private:
  explicit FolderItem(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// A whole-file reader. Open throws IOException when the file cannot be
// opened; bytes are read unchanged.
class TextInputStream {
 public:
  static std::unique_ptr<TextInputStream> Open(const FolderItem& item);
  ~TextInputStream();
  std::string ReadAll();
  void Close();

 private:
  explicit TextInputStream(int fd) : fd_(fd) {}
  int fd_;
};

// A writer. Create replaces the file atomically: the text goes to a new file
// beside it, which Close renames over the target, so a failed write leaves
// the old file as it was. Append adds to the end (creating the file).
// Errors throw IOException.
class TextOutputStream {
 public:
  static std::unique_ptr<TextOutputStream> Create(const FolderItem& item);
  // A file that does not exist yet is created with `createMode`; an existing
  // file keeps its mode. A symbolic link at the path is never followed.
  static std::unique_ptr<TextOutputStream> Append(const FolderItem& item, int createMode = 0644);
  ~TextOutputStream();
  void Write(const std::string& text);
  void Close();

 private:
  TextOutputStream(int fd, std::string tempPath, std::string targetPath, int mode)
      : fd_(fd), tempPath_(std::move(tempPath)), targetPath_(std::move(targetPath)), mode_(mode) {}
  int fd_;
  std::string tempPath_;    // empty when appending
  std::string targetPath_;
  int mode_;
};
