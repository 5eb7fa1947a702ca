// Private temporary files: never a fixed name in /tmp.
//
// A PrivateTempFolder is a new folder made with mkdtemp (mode 0700) in
// TMPDIR, or in /tmp when TMPDIR is unset, names no folder, or names a
// folder that someone other than this user or root could change; it is removed with everything
// in it when the object goes. Files in it are
// created 0600 with O_CREAT|O_EXCL|O_NOFOLLOW.
#pragma once

#include "FolderItem.h"

#include <string>

class PrivateTempFolder {
 public:
  // Throws IOException when no folder can be made.
  PrivateTempFolder();
  ~PrivateTempFolder();
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

  const std::string& Path() const { return path_; }
  FolderItem Item() const;
  // A new file of that name in the folder holding `content`, mode 0600.
  // Throws IOException.
  FolderItem CreateFile(const std::string& name, const std::string& content = {}) const;

  // Tests make the private folder fail by naming a missing system folder
  // (with TMPDIR unusable). "" restores /tmp. Returns the previous one.
  static std::string SetSystemTempFolderForTests(const std::string& path);

 private:
  std::string path_;
};
