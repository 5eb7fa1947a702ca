/*
 * File helpers built on the framework's file items. Where the framework has no call for a job,
 * they run macOS command-line tools through the shell. Most functions take an optional item, clear
 * or set an error text, and catch their own failures, so a caller sees only false or "". Bundle
 * version lookup chains three steps: getFileVersion tries the bundle's property lists in a fixed
 * order, ConvertBinaryXml turns a binary list into XML text, and parseFileVersion pulls the
 * version string out of that text.
 */
#include "modFiles.h"

#include "PrivateTemp.h"
#include "Shell.h"
#include "Text.h"
#include "modStrings.h"

namespace modFiles {
namespace {

constexpr const char* kReadPrefix = "(modFiles.ReadFile) ";
constexpr const char* kWritePrefix = "(modFiles.WriteFile) ";

std::string ReadWhole(const FolderItem& file) {
  auto stream = TextInputStream::Open(file);
  // A stream that cannot be opened reads as empty text rather than an error; callers treat "" as
  // "no version here".
  if (!stream) return {};
  std::string content = stream->ReadAll();
  stream->Close();
  return content;
}

}  // namespace

std::string ReadFile(const OptionalItem& file, std::string& error) {
  error.clear();
  if (!file) {
    error = std::string(kReadPrefix) + "The path cannot be NULL";
    return {};
  }
  try {
    // The checks run in order: missing, then folder, then unopenable. Only the first one that
    // fails sets the error.
    if (!file->Exists()) {
      error = std::string(kReadPrefix) + "The file: " + file->NativePath() + " does not exist.";
      return {};
    }
    if (file->IsFolder()) {
      error = std::string(kReadPrefix) + "The file: " + file->NativePath() + " is a directory.";
      return {};
    }
    auto stream = TextInputStream::Open(*file);
    if (!stream) {
      error = std::string(kReadPrefix) + "Unable to open the file: " + file->NativePath();
      return {};
    }
    std::string content = stream->ReadAll();
    stream->Close();
    return Text::Trim(content);
  } catch (const IOException& e) {
    // The catch covers only IOException; any other exception leaves this function.
    error = "Exception Error in modFiles.ReadFile.   File:  " + file->NativePath() +
            "  Error: " + std::to_string(e.ErrorNumber());
    return {};
  }
}

bool WriteFile(const OptionalItem& file, const std::string& text, std::string& error, bool skipCheck) {
  error.clear();
  if (!file) {
    error = std::string(kWritePrefix) + "The file cannot be NULL";
    return false;
  }
  try {
    // Both tests are skipped when skipCheck is set; otherwise a read-only or locked file is
    // refused before anything is opened.
    if (!skipCheck && (!file->IsWriteable() || file->Locked())) {
      error = std::string(kWritePrefix) + "Unable to write to the file: " + file->NativePath() +
              " file is not Writeable or is locked.";
      return false;
    }
    auto stream = TextOutputStream::Create(*file);
    if (!stream) {
      error = std::string(kWritePrefix) + "Unable to open a text output stream to the file: " +
              file->NativePath();
      return false;
    }
    stream->Write(text);
    stream->Close();
    // Checking existence after Close confirms that the stream really created the file.
    if (file->Exists()) return true;
    error = std::string(kWritePrefix) + "Unable to create the file: " + file->NativePath() +
            " the file does not exist after an attempt to create it.";
    return false;
  } catch (const IOException& e) {
    error = "Exception Error in modFiles.WriteFile.   File:  " + file->NativePath() +
            "  Error: " + std::to_string(e.ErrorNumber());
    return false;
  }
}

bool DeleteFile(const OptionalItem& file, std::string& error) {
  if (!file) {
    error = "File cannot be NULL in modFiles.DeleteFile";
    return false;
  }
  try {
    // A missing file counts as deleted and leaves `error` as it was.
    if (!file->Exists()) return true;
    // Only the locked flag stands in the way of a delete; the permission
    // bits are left as they are.
    file->SetLocked(false);
    file->Delete();
    if (!file->Exists()) return true;
    // Set before the rm fallback and cleared only when it works, so a failed fallback returns with
    // this message.
    error = "Unable to delete " + file->NativePath() + " in modFiles.DeleteFile";
    const std::string output =
        modStrings::FixShellInitErrors(Text::Trim(Shell::Run("rm " + file->ShellPath())));
    // rm prints nothing on success, so any output, or a file still present, means failure.
    if (output.empty() && !file->Exists()) {
      error.clear();
      return true;
    }
    return false;
  } catch (...) {
    error = "Exception Error in modFiles.DeleteFile";
    return false;
  }
}

bool DeleteFileMacSecure(const OptionalItem& file, std::string& error) {
  error.clear();
  try {
    if (!file) return false;
    const std::string output = modStrings::FixShellInitErrors(
        Text::Trim(Shell::Run("/usr/bin/srm -f  -s " + file->ShellPath())));
    // Any output left after the shell start-up lines are removed is taken as srm's error text and
    // returned in `error`.
    if (output.empty()) return true;
    error = output;
    return false;
  } catch (...) {
    error.clear();
    return false;
  }
}

bool SetFileWrite(const OptionalItem& file) {
  try {
    if (!file) return false;
    // Unlock first: a locked item refuses a change of its permissions.
    if (!file->SetLocked(false)) return false;
    const int mode = file->Permissions();
    if (mode < 0) return false;
    // Adds write for owner, group and others and keeps every other bit: 0644 becomes 0666.
    return file->SetPermissions(mode | 0222);
  } catch (...) {
    return false;
  }
}

bool GetSha1(const OptionalItem& file, std::string& digest, std::string& error) {
  digest.clear();
  error.clear();
  if (!file) {
    error = "The path to the file cannot be NULL";
    return false;
  }
  try {
    if (!file->Exists()) {
      error = "The file " + file->ShellPath() + " does not exist.";
      return false;
    }
    std::string output = modStrings::FixShellInitErrors(
        Text::Trim(Shell::Run("/usr/bin/openssl dgst -sha1 " + file->ShellPath())));
    // openssl echoes the path as it was passed in. Backslashes are stripped from both the output
    // and the expected path so an escaped path still matches the "SHA1(path)=" prefix.
    output = Text::ReplaceAll(output, "\\", "");
    const std::string prefix = "SHA1(" + Text::ReplaceAll(file->ShellPath(), "\\", "") + ")=";
    if (Text::BeginsWith(output, prefix)) digest = Text::Trim(Text::Replace(output, prefix, ""));
    digest = Text::Lowercase(digest);
    // True means the tool ran. The digest stays "" when the output does not begin with the prefix.
    return true;
  } catch (...) {
    digest.clear();
    error = "Exception Error in GetSha1";
    return false;
  }
}

OptionalItem GetResourceFolder() {
  try {
    // For X.app/Contents/MacOS/exe, two steps up lead to Contents, and its Resources child is the
    // bundle's resource folder.
    auto folder = FolderItem::ExecutableFile().Parent();
    if (folder) folder = folder->Parent();
    if (!folder) return std::nullopt;
    return folder->Child("Resources");
  } catch (...) {
    return std::nullopt;
  }
}

std::string getFileVersion(const std::string& bundlePath) {
  try {
    const auto bundle = FolderItem::FromPath(bundlePath);
    if (!bundle || !bundle->Exists()) return {};
  } catch (...) {
    return {};
  }
  std::string base = bundlePath;
  if (!Text::EndsWith(base, "/")) base += "/";
  // The first list that yields a non-empty version wins, so version.plist takes precedence over
  // Info.plist.
  for (const char* plist : {"Contents/version.plist", "Contents/Info.plist", "Contents/Info-macos.plist"}) {
    // A property list that cannot be read is passed over like a missing one.
    try {
      const auto file = FolderItem::FromPath(base + plist);
      if (!file || !file->Exists()) continue;
      const std::string version = parseFileVersion(ConvertBinaryXml(ReadWhole(*file)));
      if (!version.empty()) return version;
    } catch (...) {
    }
  }
  return {};
}

std::string parseFileVersion(const std::string& plistXml) {
  try {
    const std::string key = Text::Contains(plistXml, "<key>CFBundleShortVersionString</key>")
                                ? "<key>CFBundleShortVersionString</key>"
                                : "<key>CFBundleVersion</key>";
    const std::size_t at = Text::InStr(plistXml, key);
    // A key that does not appear gives "". When CFBundleShortVersionString is missing, the search
    // falls back to CFBundleVersion.
    if (at == 0) return {};
    // The value follows after any white space, on the next line as the
    // property-list tools write it or on the same line.
    std::size_t start = at + key.size();
    while (start <= plistXml.size() && Text::IsWhiteSpace(plistXml[start - 1])) ++start;
    const std::size_t end = Text::InStr(start, plistXml, "</string>");
    if (end == 0) return {};
    std::string value = Text::Trim(Text::Mid(plistXml, start, end - start));
    // The taken span still begins with "<string>" (8 characters), so Mid from 9 leaves the value.
    // For example "<string>1.2" becomes "1.2".
    if (Text::BeginsWith(value, "<string>")) value = Text::Trim(Text::Mid(value, 9));
    return value;
  } catch (...) {
    return {};
  }
}

std::string ConvertBinaryXml(const std::string& plistText) {
  try {
    // "bplist00" is the header of a binary property list. Any other text is returned unchanged as
    // already being XML.
    if (!Text::BeginsWith(Text::Trim(plistText), "bplist00")) return plistText;
    // A private folder of our own rather than a fixed name in /tmp.
    PrivateTempFolder folder;
    const FolderItem file = folder.CreateFile("~XMlTemp", plistText);
    // plutil converts the file in place, so reading the same file back gives the XML form.
    Shell::Run("plutil -convert xml1 " + file.ShellPath());
    return ReadWhole(file);
  } catch (...) {
    // On any failure the caller gets the original text, which parseFileVersion then finds no key
    // in.
    return plistText;
  }
}

}  // namespace modFiles
