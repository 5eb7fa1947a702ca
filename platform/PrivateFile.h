// Files that are private from the moment they exist.
//
// Both helpers create files with mode 0600 through O_CREAT|O_EXCL, so no
// other account ever sees a partial or readable copy, and no link planted
// at the name is followed.
#pragma once

#include "FolderItem.h"

#include <string>

// Replaces `item` with a file holding `content`: the content goes to a new
// private file beside it, which is then renamed over `item`. The old file
// stays as it was until the new one is complete; a failure leaves no
// partial file behind. Throws IOException.
void ReplaceWithPrivateFile(const FolderItem& item, const std::string& content);

// A new folder (mkdtemp, mode 0700) inside `parent`, removed with all it
// holds when the object goes.
class PrivateFolder {
 public:
  explicit PrivateFolder(const FolderItem& parent);  // throws IOException
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  FolderItem Item() const;
  // A new file of that name holding `content`, mode 0600, never through a
  // link. A write that fails removes the file again. Throws IOException.
  FolderItem CreateFile(const std::string& name, const std::string& content) const;

 private:
  std::string logicalPath_;
  std::string realPath_;
};
