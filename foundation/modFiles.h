// File helpers on the framework's file items and, where it offers nothing,
// on macOS command-line tools.
#pragma once

#include "FolderItem.h"

#include <optional>
#include <string>

namespace modFiles {

using OptionalItem = std::optional<FolderItem>;

// The whole text, trimmed; "" with the reason in `error` on failure.
std::string ReadFile(const OptionalItem& file, std::string& error);
// Replaces the file with `text` (bytes unchanged). The new content is
// written beside the file and renamed over it, so a failure keeps the old
// content. `skipCheck` skips the writeable/locked test.
bool WriteFile(const OptionalItem& file, const std::string& text, std::string& error, bool skipCheck);
// Deletes the file, unlocking it first and falling back to `rm`. Never
// changes the file's permissions.
bool DeleteFile(const OptionalItem& file, std::string& error);
bool DeleteFileMacSecure(const OptionalItem& file, std::string& error);
bool SetFileWrite(const OptionalItem& file);
bool GetSha1(const OptionalItem& file, std::string& digest, std::string& error);
OptionalItem GetResourceFolder();
std::string getFileVersion(const std::string& bundlePath);
std::string parseFileVersion(const std::string& plistXml);
std::string ConvertBinaryXml(const std::string& plistText);

}  // namespace modFiles
