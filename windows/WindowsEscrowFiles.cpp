// The escrow files on Windows: recovery.enc and tpm.enc in the shared
// application data, with access rules set by icacls (Windows 8 and later)
// or cacls.
#include "clsEncryptionDetection.h"

#include "App.h"
#include "PrivateFile.h"
#include "Text.h"
#include "WindowsFolders.h"
#include "WindowsTools.h"
#include "modInfo.h"

#include <QMessageBox>
#include <QString>

using WindowsTools::Log;
using WindowsTools::LogError;

namespace {

const std::string kEol = Text::EndOfLine;
const std::string kLinkReplaced = " is a symbolic link; the link itself is replaced and nothing is changed through it.";

// One access command: the file it is about, the line as it is logged, and
// the tool with its arguments as they are run. cacls asks before it
// replaces the rules; the answer goes to it on standard input.
struct AccessCommand {
  FolderItem file;
  std::string line;
  FolderItem tool;
  std::vector<std::string> arguments;
  std::string answer;
};

class AccessTool {
 public:
  explicit AccessTool(bool icacls)
      : icacls_(icacls), tool_(*WindowsFolders::SystemFolder().Child(icacls ? "icacls.exe" : "cacls.exe")) {}

  bool IsIcacls() const { return icacls_; }

  // Full control for `account`; `quoted` puts the account in double quotes
  // on the icacls line.
  AccessCommand GrantFull(const FolderItem& file, const std::string& account, bool quoted) const {
    if (!icacls_) {
      return {file, "echo Y|" + tool_.ShellPath() + " " + file.ShellPath() + " /G " + account + ":F", tool_,
              {file.NativePath(), "/G", account + ":F"}, "Y\r\n"};
    }
    const std::string shown = quoted ? "\"" + account + "\"" : account;
    return {file, tool_.ShellPath() + " " + file.ShellPath() + " /grant " + shown + ":F", tool_,
            {file.NativePath(), "/grant", account + ":F"}, {}};
  }

  // SYSTEM's full control with the right to change the rules.
  AccessCommand GrantSystemRules(const FolderItem& file) const {
    if (!icacls_) return GrantFull(file, "SYSTEM", false);
    return {file, tool_.ShellPath() + " " + file.ShellPath() + " /grant SYSTEM:(F, WDAC)", tool_,
            {file.NativePath(), "/grant", "SYSTEM:(F, WDAC)"}, {}};
  }

  // icacls only: users may not read, write or modify.
  AccessCommand DenyUsers(const FolderItem& file) const {
    return {file, tool_.ShellPath() + " " + file.ShellPath() + " /deny users:RWM", tool_,
            {file.NativePath(), "/deny", "users:RWM"}, {}};
  }

 private:
  bool icacls_;
  FolderItem tool_;
};

// Runs one access command; a failed one gets an error line after `tag`.
// With `logRun`, its line goes to the log before and its output after.
bool RunAccessCommand(const std::string& tag, const AccessCommand& command, bool logRun) {
  // Both tools act on what a link names (cacls /G replaces its whole list):
  // a link, wherever it came from, is never handed to them.
  if (command.file.IsSymbolicLink()) {
    LogError(tag + command.file.ShellPath() + " is a symbolic link; it is not handed to " + command.tool.Name() +
             ": " + command.line);
    return false;
  }
  if (logRun) Log(tag + "Command line: " + command.line);
  const ToolResult run =
      RunTool(command.tool.NativePath(), command.arguments, command.answer, WindowsTools::kTimeLimitMs);
  if (logRun) Log(tag + "Result: " + run.output);
  const std::string failure = WindowsTools::Failure(run);
  if (failure.empty()) return true;
  LogError(tag + "Command line failed (" + failure + "): " + command.line);
  return false;
}

// The escrow folder FV in Velmoria in the shared application data, both
// created when missing. None when either is a link: whoever planted it
// would choose where the escrow goes.
std::optional<FolderItem> EscrowFolder(const std::string& tag) {
  const FolderItem maker = *WindowsFolders::SharedApplicationDataFolder().Child("Velmoria");
  const FolderItem folder = *maker.Child("FV");
  for (const FolderItem& item : {maker, folder}) {
    if (item.IsSymbolicLink()) {
      LogError(tag + item.ShellPath() + " is a symbolic link; nothing is written there.");
      return std::nullopt;
    }
    item.CreateAsFolder();
  }
  return folder;
}

// `text` as the whole new content of `file`, private from the start and in
// place in one step; the reasons for a failure read as the file writer's.
bool WritePrivate(const FolderItem& file, const std::string& text, std::string& error) {
  const std::string prefix = "(modFiles.WriteFile) ";
  error.clear();
  try {
    // A link is replaced itself, wherever it points or whether it points
    // anywhere: the folder decides whether that can be done.
    const FolderItem judged = file.IsSymbolicLink() ? *file.Parent() : file;
    if (!judged.IsWriteable() || file.Locked()) {
      error = prefix + "Unable to write to the file: " + file.NativePath() + " file is not Writeable or is locked.";
      return false;
    }
    ReplaceWithPrivateFile(file, text);
    if (file.Exists()) return true;
    error = prefix + "Unable to create the file: " + file.NativePath() +
            " the file does not exist after an attempt to create it.";
    return false;
  } catch (const IOException& e) {
    error = "Exception Error in modFiles.WriteFile.   File:  " + file.NativePath() +
            "  Error: " + std::to_string(e.ErrorNumber());
    return false;
  }
}

// The box that says the escrow cannot be kept, unless the run is silent.
void ShowFailureBox() {
  if (App::Current().bSilent) return;
  const std::string text = "Unable to create the encrypted recovery key file." + kEol +
                           "This means that we will NOT be able to save your recovery key to the Velmoria key "
                           "escrow database." +
                           kEol + kEol + "For assistance please submit a DuzeDE ticket or call (555) 010-2000.";
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Encryption Error"), QString::fromStdString(text),
                  QMessageBox::Ok);
  box.exec();
}

}  // namespace

bool clsEncryptionDetection::UpdateBigfixEncryptionFileWindows(const std::string& escrowText) {
  const std::string tag = "[clsEncryptionDetection.UpdateBigfixEncryptionFile] ";
  try {
    const AccessTool access(modInfo::OsIsWin8());
    const auto folder = EscrowFolder(tag);
    if (!folder) return false;
    const FolderItem file = *folder->Child("recovery.enc");
    GrantFileWrite(file);

    const std::string path = file.ShellPath();
    if (escrowText.empty()) {
      // An empty file would fail its check and be deleted, and the escrow
      // that is there now with it: keep that one.
      Log(tag + path + " contents will be ");
      LogError(tag + "Unable to create " + path + " Error:The escrow text is empty.");
      ShowFailureBox();
      return false;
    }
    // The new file takes the old one's place in one step below, so a failed
    // write keeps the escrow that is there.
    if (file.IsSymbolicLink()) {
      Log(tag + path + kLinkReplaced);
    } else if (file.Exists()) {
      Log(tag + path + " exists.  Delete the file.");
    }
    Log(tag + path + " contents will be " + escrowText);
    std::string error;
    if (!WritePrivate(file, escrowText, error)) {
      LogError(tag + "Unable to create " + path + " Error:" + error);
      return false;
    }
    if (!FileIsOK(file)) {
      ShowFailureBox();
      return false;
    }

    bool succeeded = RunAccessCommand(tag, access.GrantFull(file, "SYSTEM", true), true);
    // Users are shut out even when the grant failed.
    if (access.IsIcacls()) succeeded = RunAccessCommand(tag, access.DenyUsers(file), true) && succeeded;
    return succeeded;
  } catch (...) {
    LogError("Exception Error in clsEncryptionDetection.UpdateBigfixEncryptionFileWindows");
    return false;
  }
}

bool clsEncryptionDetection::UpdateBigfixTPMOwnerFileWindows(const std::string& ownerText) {
  const std::string tag = "[clsEncryptionDetection.UpdateBigfixTPMOwnerFileWindows] ";
  try {
    const AccessTool access(modInfo::OsIsWin8());
    const auto folder = EscrowFolder(tag);
    if (!folder) return false;
    const FolderItem file = *folder->Child("tpm.enc");

    bool succeeded = true;
    if (file.IsSymbolicLink()) {
      // Granting users access first would grant it on what the link names.
      Log(tag + file.ShellPath() + kLinkReplaced);
      file.Delete();
    } else if (file.Exists()) {
      // The old file's rules may forbid deleting it.
      succeeded = RunAccessCommand(tag, access.GrantFull(file, "users", true), false);
      file.Delete();
    }
    // A file that cannot be created ends the run as an exception does.
    ReplaceWithPrivateFile(file, ownerText);
    succeeded = RunAccessCommand(tag, access.GrantSystemRules(file), false) && succeeded;
    if (access.IsIcacls()) succeeded = RunAccessCommand(tag, access.DenyUsers(file), false) && succeeded;
    return succeeded;
  } catch (...) {
    LogError("Exception Error in clsEncryptionDetection.UpdateBigfixTPMOwnerFileWindows");
    return false;
  }
}
