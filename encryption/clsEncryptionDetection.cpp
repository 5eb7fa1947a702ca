/*
 * Detects whether the boot volume is encrypted and writes the recovery-key escrow files. The
 * constructor runs CheckOSEncryptionSupport. It parses the OS version, reads the CoreStorage
 * listing from diskutil and falls back to fdesetup, then sets bEncryptionInstalled and
 * sEncryptionType. For escrow, UpdateBigfixEncryptionFile fills the plist template with the app's
 * key and the volume ID. BuildBigfixEncryptedRecoveryString parses that back into a
 * "cid=,kid=,enc=" string, which the app's Encrypter encrypts. One of two writers stores the
 * result as recovery.enc, either with plain shell commands or through one PrivilegedSession, and
 * leaves the folder locked down to root:wheel. UpdateCorvaneFile then writes pf.txt beside it,
 * holding the escrow file's SHA-1 and some metadata, and locks both files down.
 */
#include "clsEncryptionDetection.h"

#include "App.h"
#include "Shell.h"
#include "Text.h"
#include "Volumes.h"
#include "clsOpenSSL.h"
#include "modComplianceCheck.h"
#include "modFiles.h"
#include "modInfo.h"
#include "modLogging.h"
#include "modRuntimeDetails.h"
#include "modSoftware.h"
#include "PrivilegedSession.h"
#include "modStrings.h"
#include "rbSystemFunctions.h"

#include <QMessageBox>
#include <QString>
#include <stdexcept>
#include <unistd.h>

namespace {

// Line break used in dialog texts and between the lines of pf.txt, unlike the CR that the escrow
// template uses.
const std::string kEol = Text::EndOfLine;

constexpr const char* kApplicationSupport = "/Library/Application Support";
constexpr const char* kRecoveryKeyTag = "<key>RecoveryKey</key>";
constexpr const char* kSerialNumberTag = "<key>SerialNumber</key>";
constexpr const char* kKeyPlaceholder = "%RECOVERY_KEY%";
constexpr const char* kSerialPlaceholder = "%SERIAL_NUMBER%";
// Sets RestrictedData to 1 in a preferences domain. Both writers run it after a successful escrow,
// and also after a failed one in silent mode, in place of the dialog.
constexpr const char* kRestrictedDataCommand =
    "/usr/bin/defaults write /Library/Preferences/edu.velmoria.PGP RestrictedData 1";
constexpr const char* kHelpDesk = "For assistance please submit a DuzeDE ticket or call (555) 010-2000.";

// The escrow plist: ten lines separated by CR, no CR after the last.
const std::string kEscrowTemplate = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r") +
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\r" +
    "<plist version=\"1.0\">\r" + "<dict>\r" + "\t" + kRecoveryKeyTag + "\r" + "\t<string>" +
    kKeyPlaceholder + "</string>\r" + "\t" + kSerialNumberTag + "\r" + "\t<string>" +
    kSerialPlaceholder + "</string>\r" + "</dict>\r" + "</plist>";

// LogError differs only in passing 3 instead of 0 as the second argument to
// modLogging::LogMessage.
void Log(const std::string& message) { modLogging::LogMessage(0, 0, message, false); }
void LogError(const std::string& message) { modLogging::LogMessage(0, 3, message, false); }

using Text::Wipe;

// One synchronous child through the shell, no time limit; its whole output.
std::string RunCommand(const std::string& command) {
  // The shell is closed only after Result has been read, so the caller gets the whole output of
  // the finished command.
  Shell shell;
  shell.Execute(command);
  std::string output = shell.Result();
  shell.Close();
  return output;
}

// Runs a command with its text and output in the log, each after `prefix`.
void RunLogged(const std::string& prefix, const std::string& command) {
  Log(prefix + "Command: " + command);
  // Output is passed through FixShellInitErrors only for the log; the command's success is not
  // checked, so callers go on whatever it printed.
  const std::string output = RunCommand(command);
  Log(prefix + "Result: " + modStrings::FixShellInitErrors(output));
}

// Mode 0605 and root:wheel, for the item and everything below it.
std::vector<std::string> LockDownCommands(const std::string& shellPath) {
  // Order matters: "600" first clears every other bit, then "o+rx" adds read and execute for
  // others. A folder or file thus ends up as owner rw, group none, others r-x, owned by
  // root:wheel.
  return {"/bin/chmod -R 600 " + shellPath, "/bin/chmod -R o+rx " + shellPath,
          "/usr/sbin/chown -R root:wheel " + shellPath};
}

std::optional<FolderItem> EscrowMakerFolder() {
  auto shared = FolderItem::FromPath(kApplicationSupport);
  if (!shared) return std::nullopt;
  return shared->Child("Velmoria");
}

std::optional<FolderItem> EscrowFolder() {
  auto maker = EscrowMakerFolder();
  if (!maker) return std::nullopt;
  return maker->Child("FV");
}

// The number a version part's leading digits form; 0 without any.
long long LeadingNumber(const std::string& part) {
  long long value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') break;
    if (value > 100000000) break;  // no version part is that long
    value = value * 10 + (c - '0');
  }
  return value;
}

// The escrow plist with the key and the key ID in place. Both placeholders
// are found in the template itself, so a key that happens to contain
// "%SERIAL_NUMBER%" reaches the escrow unchanged.
std::string FillEscrowTemplate(const std::string& key, const std::string& keyID) {
  const std::string keyPlaceholder = kKeyPlaceholder;
  const std::string serialPlaceholder = kSerialPlaceholder;
  // Both positions come from the template, where the key placeholder comes before the serial
  // placeholder. The middle slice (serialAt - keyEnd) relies on that order.
  const std::size_t keyAt = kEscrowTemplate.find(keyPlaceholder);
  const std::size_t keyEnd = keyAt + keyPlaceholder.size();
  const std::size_t serialAt = kEscrowTemplate.find(serialPlaceholder);
  const std::size_t serialEnd = serialAt + serialPlaceholder.size();
  // Built in place, so the key leaves no copies behind.
  std::string text;
  // The reserve is an upper bound, because both placeholders are dropped. The appends below
  // therefore never reallocate and leave no stray copy of the key in freed memory.
  text.reserve(kEscrowTemplate.size() + key.size() + keyID.size());
  text.append(kEscrowTemplate, 0, keyAt).append(key);
  text.append(kEscrowTemplate, keyEnd, serialAt - keyEnd).append(keyID);
  text.append(kEscrowTemplate, serialEnd, std::string::npos);
  return text;
}

// Finds the first line whose trimmed text begins with tag (InStr is 1-based, so 1 means at the
// start) and returns the next line without its string tags. Example: "\t<key>RecoveryKey</key>"
// followed by "\t<string>ABCD</string>" gives "ABCD". A tag on the last line, or no tag, gives "".
std::string ValueAfterKeyLine(const std::vector<std::string>& lines, const std::string& tag) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (Text::InStr(Text::Trim(lines[i]), tag) != 1) continue;
    if (i + 1 >= lines.size()) return {};
    std::string value = Text::Trim(lines[i + 1]);
    value = Text::Replace(value, "<string>", "");
    value = Text::Replace(value, "</string>", "");
    return Text::Trim(value);
  }
  return {};
}

// The value of the first line that, trimmed, begins with `label`.
std::string LabelledValue(const std::vector<std::string>& lines, const std::string& label) {
  for (const auto& line : lines) {
    const std::string trimmed = Text::Trim(line);
    // Example: "LVG UUID: 1A2B" with label "LVG UUID:" gives "1A2B".
    if (Text::InStr(trimmed, label) == 1) return Text::Trim(Text::Replace(trimmed, label, ""));
  }
  return {};
}

void ShowStopBox(const std::string& text) {
  // Modal: exec blocks until the user presses OK, so the calling escrow step waits for it.
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Encryption Error"), QString::fromStdString(text),
                  QMessageBox::Ok);
  box.exec();
}

// Either escrow-file writer's word that recovery.enc could not be written.
void ShowEscrowFailureBox() {
  ShowStopBox("Unable to create the encrypted recovery key file." + kEol +
              "This means that we will NOT be able to save your recovery key to the Velmoria key "
              "escrow database." +
              kEol + kEol + kHelpDesk);
}

void ShowPlainBox(const std::string& text) {
  // A modal box with no icon or title, used for the debug-mode displays of the template and escrow
  // strings.
  QMessageBox box(QMessageBox::NoIcon, QString(), QString::fromStdString(text), QMessageBox::Ok);
  box.exec();
}

}  // namespace

// Detection runs once, here; the accessors below only report what this run found.
clsEncryptionDetection::clsEncryptionDetection() { CheckOSEncryptionSupport(); }

// ---------------------------------------------------------------- detection

void clsEncryptionDetection::CheckOSEncryptionSupport() {
  try {
    // Only sUnsupportedOS is reset; bEncryptionInstalled and sEncryptionType keep any earlier
    // value on a repeated call.
    sUnsupportedOS.clear();
    Log("clsEncryptionDetection.CheckOSEncryptionSupport");
    const std::string version = modInfo::GetOSVersion();
    Log("    OS Version = " + version);

    // Example: "MacOS 10.15.7" becomes "10.15.7". A version with no dot throws below, and the
    // catch records it in bError and sError.
    const std::string versionText = Text::Trim(Text::Replace(version, "MacOS", ""));
    const std::vector<std::string> parts = Text::Split(versionText, ".");
    if (parts.size() < 2) throw std::runtime_error("no version number");
    const long long major = LeadingNumber(parts[0]);
    const long long minor = LeadingNumber(parts[1]);

    // 10.6 counts as unsupported; 10.7 and 11.0 are supported, since any major above 10 passes
    // whatever its minor.
    if (major < 10 || (major == 10 && minor < 7)) {
      Log("    OS Version is less than 10.7.  OS is not supported.");
      sUnsupportedOS = versionText;
    } else {
      Log("    OS Version is 10.7 or greater.");
      const std::string listing = modStrings::FixShellInitErrors(RunCommand("/usr/sbin/diskutil cs list"));
      Log("    Command = /usr/sbin/diskutil cs list");
      Log("    Result = " + listing);
      // When diskutil reports no CoreStorage, or the boot volume is not converting, control falls
      // through to the fdesetup check below.
      if (Text::Contains(listing, "No CoreStorage")) {
        Log("    No CoreStorage found.");
      } else if (!BootVolumeEncrypted()) {
        Log("   Boot volume not encrypted.");
      } else {
        // The whole listing goes in; DecryptedWithoutReboot narrows it to the boot volume's
        // section through GetCSChunk.
        const bool decrypted = DecryptedWithoutReboot(listing);
        Log(decrypted ? "    Encrypted with FileVault, decrypted, but not rebooted."
                      : "    Encrypted with FileVault");
        bEncryptionInstalled = true;
        sEncryptionType = decrypted ? "FileVault 2 No Reboot" : "FileVault 2";
        // An early return here skips the APFS check, so a CoreStorage result is never overwritten
        // by "APFS".
        return;
      }
    }

    // Reached for an unsupported OS, for no CoreStorage, and for an unencrypted CoreStorage boot
    // volume. In each case fdesetup status has the last word.
    if (!bEncryptionInstalled) {
      bEncryptionInstalled = IsAPFSencrypted();
      if (bEncryptionInstalled) sEncryptionType = "APFS";
    }
  } catch (...) {
    bError = true;
    sError = "Exception Error in CheckOSEncryptionSupport";
  }
}

bool clsEncryptionDetection::BootVolumeEncrypted() {
  try {
    Log("clsEncryptionDetection.BootVolumeEncrypted");
    const std::string output = modStrings::FixShellInitErrors(RunCommand("/usr/sbin/diskutil cs info /"));
    Log("    Command = /usr/sbin/diskutil cs info /");
    Log("    Result = " + output);
    const auto lines = modStrings::LoadStringContentsIntoArray(Text::Trim(output));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      // Either label spelling is accepted. The first such line carrying "Converting" or "Complete"
      // decides true; labelled lines with other values are skipped.
      if (!Text::Contains(line, "Conversion Status:") && !Text::Contains(line, "Conversion State:")) continue;
      // The index is 0-based within the trimmed output.
      Log("    Conversion Status found at line " + std::to_string(i));
      if (Text::Contains(line, "Converting") || Text::Contains(line, "Complete")) {
        Log("    Converting or Complete string found in " + line);
        return true;
      }
    }
    return false;
  } catch (...) {
    return false;
  }
}

// True only when the first "Fully Secure:" line and the first "Revertible:" line of the boot
// volume's section both contain "No". A missing line, a failure, or either value without "No"
// gives false.
bool clsEncryptionDetection::DecryptedWithoutReboot(const std::string& listing) {
  try {
    const auto lines = modStrings::LoadStringContentsIntoArray(GetCSChunk(listing));
    auto firstHolding = [&lines](const std::string& label) -> const std::string* {
      for (const auto& line : lines) {
        if (Text::Contains(line, label)) return &line;
      }
      return nullptr;
    };
    const std::string* fullySecure = firstHolding("Fully Secure:");
    if (fullySecure == nullptr || !Text::Contains(*fullySecure, "No")) return false;
    const std::string* revertible = firstHolding("Revertible:");
    return revertible != nullptr && Text::Contains(*revertible, "No");
  } catch (...) {
    return false;
  }
}

// Returns the lines from the first one holding both "Name:" and the startup volume's name, through
// the next "=============" line or the end, each ended by LF. When no such line exists, or it is
// the last line, the whole listing is returned unchanged.
std::string clsEncryptionDetection::GetCSChunk(const std::string& listing) {
  try {
    const std::string volumeName = Volumes::StartupVolumeName();
    const auto lines = modStrings::LoadStringContentsIntoArray(listing);
    std::size_t start = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (Text::Contains(lines[i], "Name:") && Text::Contains(lines[i], volumeName)) {
        start = i;
        break;
      }
    }
    if (start >= lines.size() || start + 1 >= lines.size()) return listing;
    std::size_t end = lines.size() - 1;
    for (std::size_t i = start + 1; i < lines.size(); ++i) {
      if (Text::Contains(lines[i], "=============")) {
        end = i;
        break;
      }
    }
    std::string chunk;
    for (std::size_t i = start; i <= end; ++i) chunk += lines[i] + "\n";
    return chunk;
  } catch (...) {
    return listing;
  }
}

bool clsEncryptionDetection::IsAPFSencrypted() {
  try {
    Log("IsAPFSEncrypted Command: /usr/bin/fdesetup status");
    // The output is trimmed before shell-start noise is removed; the check is a plain substring
    // test on the result.
    const std::string output = modStrings::FixShellInitErrors(Text::Trim(RunCommand("/usr/bin/fdesetup status")));
    Log("IsAPFSEncrypted Output: " + output);
    return Text::Contains(output, "FileVault is on");
  } catch (...) {
    return false;
  }
}

// Any doubt counts as missing: no folder item, an exception, or a listing without "recovery.enc"
// (including an error message from ls) all return true.
bool clsEncryptionDetection::EncryptedKeyFileIsMissing() {
  try {
    const auto folder = EscrowFolder();
    if (!folder) return true;
    const std::string command = "/bin/ls -l " + folder->ShellPath();
    Log("[frmWizard.EncryptedKeyFileIsMissing] Execute: " + command);
    const std::string output = modStrings::FixShellInitErrors(Text::Trim(RunCommand(command)));
    return !Text::Contains(output, "recovery.enc");
  } catch (...) {
    return true;
  }
}

// Plain accessors of the state the constructor's detection left.
bool clsEncryptionDetection::IsEncryptionInstalled() { return bEncryptionInstalled; }
std::string clsEncryptionDetection::GetEncryptionType() { return sEncryptionType; }
std::string clsEncryptionDetection::GetUnsuportedOSString() { return sUnsupportedOS; }
bool clsEncryptionDetection::IsMcAfeeFullyEncrypted() { return bMcAfeeFullyEncrypted; }
void clsEncryptionDetection::CheckMcAfeeEncryptionStatus() { bMcAfeeFullyEncrypted = false; }
clsEncryptionDetection::OptionalItem clsEncryptionDetection::WinMcAfeeInstalledPath() { return std::nullopt; }

// ------------------------------------------------------ escrow file writer

bool clsEncryptionDetection::UpdateBigfixEncryptionFile(bool authenticate) {
  // text and lines are declared outside the try, so the key they hold is wiped even when a step
  // throws.
  const std::string prefix = "[clsEncryptionDetection.UpdateBigfixEncryptionFile] ";
  std::string text;
  std::vector<std::string> lines;
  bool escrowed = false;
  try {
    App& app = App::Current();
    const std::string keyID = GetLVUUID();
    Log(prefix + "Serial Number: " + keyID);
    Log(app.bDebugMode ? prefix + "DEBUG OUTPUT Recovery Key: " + app.sMyKey : prefix + "Recovery Key: HIDDEN");

    // The volume ID from GetLVUUID fills the serial-number slot of the template.
    text = FillEscrowTemplate(app.sMyKey, keyID);
    if (app.bDebugMode) ShowPlainBox("Template: " + text);
    // The plist is split into lines only so BuildBigfixEncryptedRecoveryString can read the key
    // and ID back out of it.
    lines = modStrings::LoadStringContentsIntoArray(text);
    const std::string encrypted = BuildBigfixEncryptedRecoveryString(lines);
    Log(prefix + "Recovery String: " + encrypted);

    // authenticate chooses the writer that runs its commands through a PrivilegedSession;
    // otherwise plain shell commands are used.
    escrowed = authenticate ? UpdateBigfixEncryptionFileAuthenticate(encrypted)
                            : UpdateBigfixEncryptionFileNoAuthenticate(encrypted);
  } catch (...) {
    escrowed = false;
  }
  Wipe(text);
  Wipe(lines);
  return escrowed;
}

std::string clsEncryptionDetection::BuildBigfixEncryptedRecoveryString(const std::vector<std::string>& lines) {
  std::string key;
  std::string escrowString;
  std::string result;
  try {
    App& app = App::Current();
    // Commas are removed from key and ID because commas separate the fields of the escrow string,
    // for example "cid=42,kid=1A2B,enc=ABCD-EFGH".
    key = Text::ReplaceAll(ParsePlistForKey(lines), ",", "");
    const std::string keyID = Text::ReplaceAll(ParsePlistForSerialNumber(lines), ",", "");

    std::string computerID;
    // Which installed software is found decides where the computer ID comes from; that finding is
    // also recorded in the runtime details.
    if (modSoftware::HOLMInstalled()) {
      modRuntimeDetails::RuntimeDetails.bHOLMInstalled = true;
      computerID = modRuntimeDetails::GetHolmID();
    } else {
      computerID = rbSystemFunctions::GetBigFixComputerID();
    }

    escrowString = "cid=" + computerID + ",kid=" + keyID + ",enc=" + key;
    if (app.bDebugMode) {
      // In debug mode the unencrypted string, key included, is written to the logged-in user's
      // Desktop.
      OutputToTesterFile("UnencryptedRecoveryEnc.txt", escrowString);
      ShowPlainBox("Formatted string: " + escrowString);
    }
    // Without an Encrypter the result stays "", and both writers then fail without writing
    // anything.
    if (app.Encrypter) result = app.Encrypter->EncryptBitlockerString(escrowString);
    if (app.bDebugMode) ShowPlainBox("Formatted string after encryption: " + result);
  } catch (...) {
    result.clear();
  }
  Wipe(key);
  Wipe(escrowString);
  return result;
}

std::string clsEncryptionDetection::ParsePlistForKey(const std::vector<std::string>& lines) {
  try {
    return ValueAfterKeyLine(lines, kRecoveryKeyTag);
  } catch (...) {
    return {};
  }
}

std::string clsEncryptionDetection::ParsePlistForSerialNumber(const std::vector<std::string>& lines) {
  try {
    return ValueAfterKeyLine(lines, kSerialNumberTag);
  } catch (...) {
    return {};
  }
}

// Prefers the CoreStorage group's "LVG UUID:" and falls back to "Volume UUID:". Either missing, or
// an exception, gives "".
std::string clsEncryptionDetection::GetLVUUID() {
  try {
    const std::string command = "/usr/sbin/diskutil info /";
    Log("[clsEncryptionDetection.GetLVUUID] Command: " + command);
    const std::string output = modStrings::FixShellInitErrors(Text::Trim(RunCommand(command)));
    const auto lines = modStrings::LoadStringContentsIntoArray(output);
    const std::string groupID = LabelledValue(lines, "LVG UUID:");
    if (!groupID.empty()) return groupID;
    return LabelledValue(lines, "Volume UUID:");
  } catch (...) {
    return {};
  }
}

bool clsEncryptionDetection::UpdateBigfixEncryptionFileNoAuthenticate(const std::string& encryptedString) {
  const std::string prefix = "[clsEncryptionDetection.UpdateBigfixEncryptionFileNoAuthenticate] ";
  // Once the escrow folder has been touched, every way out of here leaves
  // it locked down to root.
  std::optional<FolderItem> folder;
  // lockedDown makes the lock-down run at most once. Until folder is set at the assignment below,
  // lockDown does nothing, so failures before then leave the folders as they were.
  bool lockedDown = false;
  auto lockDown = [&] {
    if (!folder || lockedDown) return;
    lockedDown = true;
    for (const auto& command : LockDownCommands(folder->ShellPath())) RunLogged(prefix, command);
  };
  // A failed escrow leaves the escrow folder's files as they were: an
  // earlier recovery.enc stays, and so does the pf.txt that describes it.
  auto fail = [&](const std::string& reason) {
    LogError(prefix + reason);
    lockDown();
    // In silent mode a failure still sets RestrictedData, exactly as a success does, instead of
    // showing the dialog.
    if (App::Current().bSilent) {
      RunLogged(prefix, kRestrictedDataCommand);
    } else {
      ShowEscrowFailureBox();
    }
    return false;
  };

  try {
    // Nothing to escrow: an earlier escrow file is worth more than an
    // empty one.
    if (encryptedString.empty()) return fail("The recovery string could not be encrypted; nothing is written.");

    const auto maker = EscrowMakerFolder();
    if (!maker) return fail("No item for the Velmoria folder; nothing is written.");
    if (maker->IsSymbolicLink()) return fail(maker->ShellPath() + " is a symbolic link; nothing is written there.");
    // mkdir of an existing folder only prints an error to the log; nothing checks its result.
    RunLogged(prefix, "/bin/mkdir " + maker->ShellPath());

    const auto escrowFolder = maker->Child("FV");
    if (!escrowFolder) return fail("No item for the escrow folder; nothing is written.");
    if (escrowFolder->IsSymbolicLink()) {
      return fail(escrowFolder->ShellPath() + " is a symbolic link; nothing is written there.");
    }
    RunLogged(prefix, "/bin/mkdir " + escrowFolder->ShellPath());
    folder = escrowFolder;
    // The folder may be locked down from an earlier escrow: its owner gets
    // in again, nobody else.
    RunLogged(prefix, "/bin/chmod 700 " + escrowFolder->ShellPath());

    const auto file = escrowFolder->Child("recovery.enc");
    if (!file) return fail("No item for recovery.enc; nothing is written.");
    // WriteEscrowFile returns "" on success, otherwise the reason, which becomes the failure
    // message.
    if (const std::string error = WriteEscrowFile(*file, encryptedString); !error.empty()) return fail(error);
    // FileIsOK also deletes a zero-length recovery.enc, so an empty escrow never survives.
    if (!FileIsOK(file)) return fail(file->ShellPath() + " is not there after it was written.");
    // Locks the folder down before setting the flag, so the flag is only set once the file is in
    // place.
    lockDown();
    RunLogged(prefix, kRestrictedDataCommand);
    return true;
  } catch (...) {
    // The inner try exists because fail itself runs commands and shows a dialog, either of which
    // may throw.
    try {
      return fail("Exception Error in clsEncryptionDetection.UpdateBigfixEncryptionFileNoAuthenticate");
    } catch (...) {
      return false;
    }
  }
}

bool clsEncryptionDetection::UpdateBigfixEncryptionFileAuthenticate(const std::string& encryptedString) {
  const std::string method = "clsEncryptionDetection.UpdateBigfixEncryptionFileAuthenticate";
  const std::string prefix = "[" + method + "] ";
  try {
    // One shell, one authorization, for every command of this escrow.
    PrivilegedSession session(method);

    // Once the escrow folder has been opened to its owner, every way out of
    // here locks it down to root again.
    std::string folderArgument;
    bool lockedDown = false;
    auto lockDown = [&] {
      // Empty until the folder has been chowned to the current user, so early failures leave
      // ownership untouched.
      if (folderArgument.empty() || lockedDown) return;
      lockedDown = true;
      session.Run("/bin/chmod", {"-R", "600", folderArgument});
      session.Run("/bin/chmod", {"-R", "o+rx", folderArgument});
      session.Run("/usr/sbin/chown", {"-R", "root:wheel", folderArgument});
    };
    auto setFlag = [&] {
      session.Run("/usr/bin/defaults", {"write", "/Library/Preferences/edu.velmoria.PGP", "RestrictedData", "1"});
    };
    // Whether administrator rights were asked for yet.
    bool asked = false;
    // A failed escrow keeps what the escrow folder held. Before the first
    // command nothing was touched: no rights are asked for just to fail.
    auto fail = [&](const std::string& reason) {
      LogError(prefix + reason);
      // Before any privileged command has been run there is nothing to lock down, and no flag is
      // set; in silent mode such a failure says nothing at all.
      if (!asked) {
        if (!App::Current().bSilent) ShowEscrowFailureBox();
        return false;
      }
      lockDown();
      if (App::Current().bSilent) {
        setFlag();
      } else {
        ShowEscrowFailureBox();
      }
      return false;
    };
    // mkdir of a folder that is there already fails harmlessly; only a
    // folder that is still missing afterwards is worth a word.
    auto makeFolder = [&](const FolderItem& folder) {
      session.Run("/bin/mkdir", {folder.NativePath()}, false);
      if (!folder.IsFolder()) LogError(prefix + folder.ShellPath() + " could not be made.");
    };

    try {
      const auto maker = EscrowMakerFolder();
      if (!maker) return fail("No item for the Velmoria folder; nothing is written.");
      if (maker->IsSymbolicLink()) return fail(maker->ShellPath() + " is a symbolic link; nothing is written there.");
      // The first command decides: without administrator rights nothing
      // else is tried.
      asked = true;
      const auto first = session.Run("/bin/mkdir", {maker->NativePath()}, false);
      // A session that could not start (for example, rights refused) returns false directly,
      // bypassing fail: no dialog, no flag and no lock-down.
      if (!first.started) return false;
      if (!maker->IsFolder()) LogError(prefix + maker->ShellPath() + " could not be made.");

      const auto escrowFolder = maker->Child("FV");
      if (!escrowFolder) return fail("No item for the escrow folder; nothing is written.");
      if (escrowFolder->IsSymbolicLink()) {
        return fail(escrowFolder->ShellPath() + " is a symbolic link; nothing is written there.");
      }
      makeFolder(*escrowFolder);
      // The program writes recovery.enc itself: the folder lets its owner
      // in, nobody else.
      folderArgument = escrowFolder->NativePath();
      // The folder is handed to the running user's uid so that WriteEscrowFile below can write
      // without the session; lockDown gives it back to root:wheel.
      session.Run("/usr/sbin/chown", {std::to_string(::getuid()), folderArgument});
      session.Run("/bin/chmod", {"700", folderArgument});

      // Unlike the unprivileged writer, an empty string is only checked after the folder is
      // opened, so this failure locks it down again and sets the flag or shows the dialog.
      if (encryptedString.empty()) return fail("The recovery string could not be encrypted; nothing is written.");
      const auto file = escrowFolder->Child("recovery.enc");
      if (!file) return fail("No item for recovery.enc; nothing is written.");
      if (const std::string error = WriteEscrowFile(*file, encryptedString); !error.empty()) return fail(error);
      if (!FileIsOK(file)) return fail(file->ShellPath() + " is not there after it was written.");
      lockDown();
      setFlag();
      return true;
    } catch (...) {
      try {
        return fail("Exception Error in " + method);
      } catch (...) {
        return false;
      }
    }
  } catch (...) {
    // Reached when the PrivilegedSession itself throws; the result is false with no dialog.
    return false;
  }
}

std::string clsEncryptionDetection::WriteEscrowFile(const FolderItem& file, const std::string& encryptedString) {
  if (file.IsSymbolicLink()) {
    // Something planted a link here; the escrow never goes where it points.
    file.Delete();
    return file.ShellPath() + " is a symbolic link; it is removed and nothing is written through it.";
  }
  // The new file takes the earlier one's place in one step (written beside
  // it, then renamed over it), so a failed write leaves the earlier escrow.
  std::string error;
  // The final true asks for the write beside the file followed by the rename that the comment
  // above describes.
  if (modFiles::WriteFile(file, encryptedString, error, true)) return {};
  return error.empty() ? "Unable to write " + file.ShellPath() + "." : error;
}

void clsEncryptionDetection::OutputToTesterFile(const std::string& fileName, const std::string& text) {
  const std::string prefix = "[clsEncryptionDetection.OutputToTesterFile] ";
  try {
    // Only the Desktop folder of the one logged-in user; never a guessed
    // path, and never through a link.
    const std::string user = rbSystemFunctions::GetLoggedInUser();
    std::optional<FolderItem> desktop;
    // Rejects an empty name, a name with a comma, and "." or "..", so "/Users/" plus the name is
    // meant to be one user's home.
    if (!user.empty() && !Text::Contains(user, ",") && user != "." && user != "..") {
      auto home = FolderItem::FromPath("/Users/" + user);
      // A name with a slash, such as "a/b", gives a parent other than /Users and is refused, as is
      // a home that is a link.
      if (home && home->Parent() && home->Parent()->NativePath() == "/Users" && !home->IsSymbolicLink()) {
        desktop = home->Child("Desktop");
      }
    }
    if (!desktop || !desktop->IsFolder() || desktop->IsSymbolicLink()) {
      Log(prefix + "No Desktop folder of one logged-in user (" + user + "); the debug copy " + fileName +
          " was not written.");
      return;
    }
    const auto target = desktop->Child(fileName);
    if (!target) return;
    // An existing copy is deleted first so the new file is created fresh with mode 0600 rather
    // than keeping an older, wider mode.
    if (target->Exists() && target->Delete() != 0) {
      Log(prefix + target->NativePath() + " could not be replaced; the debug copy was not written.");
      return;
    }
    // The copy holds the key in clear: its owner alone may read it, from
    // the moment it exists.
    TextOutputStream::Append(*target, 0600)->Close();
    // The mode is read back because the requested mode at creation may not be what the file ends
    // up with. If it cannot be corrected, the empty file is removed.
    if (target->Permissions() != 0600 && !target->SetPermissions(0600)) {
      target->Delete();
      Log(prefix + target->NativePath() + " could not be made private; the debug copy was not written.");
      return;
    }
    std::string message;
    // The write result is ignored, and the empty catch below swallows errors, since this copy
    // serves only for debugging.
    modFiles::WriteFile(target, text, message, true);
  } catch (...) {
  }
}

// ----------------------------------------------- checks and permissions

bool clsEncryptionDetection::FileIsOK(const OptionalItem& item) {
  // True only for an item that exists with a length above zero. A zero-length file is logged and
  // deleted, so callers never see it again.
  if (!item) return false;
  if (!item->Exists()) {
    LogError("[clsEncryptionDetection.FileIsOK] " + item->ShellPath() + " does not exist.");
    return false;
  }
  if (item->Length() > 0) return true;
  LogError("[clsEncryptionDetection.FileIsOK] " + item->ShellPath() + " file length is 0.");
  item->Delete();
  return false;
}

// Applies the same recursive 0605 root:wheel lock-down as the unprivileged writer to one item.
void clsEncryptionDetection::DenyFileWrite(const OptionalItem& item) {
  const std::string prefix = "[clsEncryptionDetection.DenyFileWrite] ";
  try {
    if (!item) return;
    // chmod follows a link named on its command line: the item it points
    // to is not ours to change.
    if (item->IsSymbolicLink()) {
      Log(prefix + item->ShellPath() + " is a symbolic link; left as it is.");
      return;
    }
    for (const auto& command : LockDownCommands(item->ShellPath())) RunLogged(prefix, command);
  } catch (...) {
  }
}

void clsEncryptionDetection::GrantFileWrite(const OptionalItem& item) {
  const std::string prefix = "[clsEncryptionDetection.GrantFileWrite] ";
  try {
    if (!item) return;
    if (item->IsSymbolicLink()) {
      Log(prefix + item->ShellPath() + " is a symbolic link; left as it is.");
      return;
    }
    // Not recursive: only the item itself becomes read-write for everyone.
    RunLogged(prefix, "/bin/chmod u=rw,g=rw,o=rw " + item->ShellPath());
  } catch (...) {
  }
}

// Does nothing with its argument.
void clsEncryptionDetection::DisplayAcls(const OptionalItem&) {}

// ---------------------------------------------------- escrow metadata file

void clsEncryptionDetection::UpdateCorvaneFile(bool bEscrowed) {
  const std::string tag = "[UpdateCorvaneFile]";
  Log(tag);
  OptionalItem escrowFile;
  OptionalItem metadataFile;
  // Once both files are known, every way out leaves them locked down.
  bool lockedDown = false;
  auto lockDown = [&] {
    // escrowFile and metadataFile are set together, so lockDown covers both once the folder is
    // known; DenyFileWrite skips either when it has no item.
    if (!escrowFile || lockedDown) return;
    lockedDown = true;
    DenyFileWrite(escrowFile);
    DenyFileWrite(metadataFile);
  };

  try {
    auto shared = FolderItem::FromPath(kApplicationSupport);
    if (!shared) {
      LogError(tag + " recovery.enc is nil");
      return;
    }
    // Each level is created if missing; an existing folder is left as it is.
    shared->CreateAsFolder();
    OptionalItem folder;
    if (auto maker = shared->Child("Velmoria")) {
      if (maker->IsSymbolicLink()) {
        LogError(tag + " " + maker->NativePath() + " is a symbolic link; nothing is written there.");
        return;
      }
      maker->CreateAsFolder();
      folder = maker->Child("FV");
      if (folder && folder->IsSymbolicLink()) {
        LogError(tag + " " + folder->NativePath() + " is a symbolic link; nothing is written there.");
        return;
      }
      if (folder) folder->CreateAsFolder();
    }
    if (folder) {
      escrowFile = folder->Child("recovery.enc");
      metadataFile = folder->Child("pf.txt");
    }
    if (!escrowFile || !metadataFile) {
      LogError(tag + " recovery.enc is nil");
      return;
    }

    // Claimed escrow without recovery.enc: no pf.txt is written, but what is there gets locked
    // down.
    if (bEscrowed && !escrowFile->Exists()) {
      LogError(tag + " " + escrowFile->NativePath() + " Not found");
      lockDown();
      return;
    }
    Log(bEscrowed ? tag + " Found " + escrowFile->NativePath() : tag + " User chose not to escrow");

    std::string digest;
    std::string error;
    // A hash is attempted even when escrow was declined; any failure or empty digest is recorded
    // as "N/A".
    if (modFiles::GetSha1(escrowFile, digest, error)) {
      Log(tag + " Hash generated = " + digest);
    } else {
      LogError(tag + " Unable to generate hash.  Error = " + error);
    }
    if (digest.empty()) digest = "N/A";

    const std::string date = modStrings::FormatCurrentDateTorvelFormat();
    std::string keyID = GetLVUUID();
    if (keyID.empty()) keyID = "N/A";
    ComplianceDetailStruct primaryUser = modComplianceCheck::GetPrimaryUserDetails();
    // "NONE" and an empty primary user both become "N/A", as do an empty key ID and digest above.
    if (Text::Equals(primaryUser.Value(), "NONE")) primaryUser.Value("N/A");
    if (primaryUser.Value().empty()) primaryUser.Value("N/A");

    // Six lines joined by kEol, for example "Escrow=False", "User=N/A", "Date=<date>",
    // "EscrowFileHash=N/A", then the key ID and the date again.
    const std::string text = "Escrow=" + std::string(bEscrowed ? "True" : "False") + kEol +
                             "User=" + primaryUser.Value() + kEol + "Date=" + date + kEol +
                             "EscrowFileHash=" + digest + kEol + "ZizizuZarID=" + keyID + kEol +
                             "ZizizuZarDate=" + date;

    App& app = App::Current();
    if (app.bDebugMode) {
      OutputToTesterFile("PfTxt.txt", text);
      ShowPlainBox("pf.txt contents:" + kEol + text);
    }
    Log(tag + " pf.txt contents:" + kEol + text);

    // The old file goes whole, so nothing of it outlives a failed write.
    if (metadataFile->Exists()) {
      Log(tag + " pf.txt exists, delete the file");
      // The result of Delete is not checked; the write and FileIsOK below decide success.
      metadataFile->Delete();
    } else {
      Log(tag + " pf.txt does not exist");
    }

    error.clear();
    const bool written = modFiles::WriteFile(metadataFile, text, error, true);
    if (written) {
      Log(tag + " file created");
    } else {
      Log(tag + " Error attempting to write to the file.  Error = " + error);
    }

    // An old pf.txt that could not be replaced is no sign of success.
    const bool fileOK = FileIsOK(metadataFile);
    lockDown();
    // The files are locked down before this check, so they end up locked down whether or not the
    // dialog appears; silent mode never shows it.
    if ((written && fileOK) || app.bSilent) return;
    ShowStopBox("Unable to create the recovery key escrow metadata file." + kEol +
                "This means that we will not be able to update your recovery key in escrow, if it ever "
                "changes." +
                kEol + kEol + kHelpDesk);
  } catch (...) {
    try {
      // lockDown runs its own commands and may throw inside this catch; the inner catch keeps that
      // from escaping.
      lockDown();
    } catch (...) {
    }
  }
}
