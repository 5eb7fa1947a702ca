// The recovery-key pickup: a FileVault recovery key left in clear text in
// the escrow folder's recovery.plist is escrowed as recovery.enc, and the
// plist is erased.
//
// The plist is opened to group and others for the time of the pickup (the
// file is root's; the program may read it only that way) and given back its
// own mode on every way out while it is still there. It is erased only once
// recovery.enc is in place and holds the new escrow: until then it is the
// only copy of the key.
//
// chmod, the readers and the writers all follow a symbolic link, and a link
// on the way leads to files that are not the program's. The way is checked
// before every step that goes through it, not only at the start: one put in
// while the pickup runs ends it there.
#include "clsEncryptionDetection.h"

#include "App.h"
#include "PrivilegedSession.h"
#include "Shell.h"
#include "ShellPath.h"
#include "Text.h"
#include "modFiles.h"
#include "modLogging.h"
#include "modStrings.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string kPlistPath = "/Library/Application Support/Velmoria/FV/recovery.plist";
const std::string kEscrowFilePath = "/Library/Application Support/Velmoria/FV/recovery.enc";
const std::string kLinkRefused = " is a symbolic link; nothing is changed through it";
constexpr const char* kRecoveryKeyTag = "<key>RecoveryKey</key>";
constexpr const char* kSerialNumberTag = "<key>SerialNumber</key>";
const std::vector<std::string> kFlagArguments = {"write", "/Library/Preferences/edu.velmoria.PGP", "RestrictedData",
                                                 "1"};

// How often the first privileged command is asked for: a refusal may be a
// slip, but also permanent (nobody at the screen, no administrator).
constexpr int kOpenAttempts = 3;

using Text::Wipe;

std::string Octal(int mode) {
  char text[8] = {};
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Where the value of a plist key stands. Its readers take the line after
// the key line, whatever it holds; only a string element there is a value.
enum class ValueLine { Missing, Unreadable, Present };

ValueLine FindValueLine(const std::vector<std::string>& lines, const std::string& tag) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (Text::InStr(Text::Trim(lines[i]), tag) != 1) continue;
    if (i + 1 >= lines.size()) return ValueLine::Unreadable;
    const std::string next = Text::Trim(lines[i + 1]);
    const bool stringLine = Text::BeginsWith(next, "<string>") && Text::EndsWith(next, "</string>");
    return stringLine ? ValueLine::Present : ValueLine::Unreadable;
  }
  return ValueLine::Missing;
}

// The steps both forms of the pickup share. Commands run through `run`: as
// the current user, or with administrator rights.
class PlistPickup {
 public:
  // Runs one tool with its arguments; false when it could not be started.
  // `reportFailure`: a failure of the tool is worth an error line.
  using Runner =
      std::function<bool(const std::string& tool, const std::vector<std::string>& arguments, bool reportFailure)>;
  using LinesReader = std::function<std::string(const std::vector<std::string>& lines)>;
  using EscrowWriter = std::function<std::string(const FolderItem& file, const std::string& escrowText)>;

  PlistPickup(std::string method, Runner run, LinesReader parseKey, LinesReader buildEscrowText,
              EscrowWriter writeEscrowFile)
      : prefix_("[" + std::move(method) + "] "),
        run_(std::move(run)),
        parseKey_(std::move(parseKey)),
        buildEscrowText_(std::move(buildEscrowText)),
        writeEscrowFile_(std::move(writeEscrowFile)) {}

  // Whatever way the pickup leaves, the plist is not left open.
  ~PlistPickup() {
    try {
      RestoreMode();
    } catch (...) {
    }
  }

  PlistPickup(const PlistPickup&) = delete;
  PlistPickup& operator=(const PlistPickup&) = delete;

  // Forms the items and notes the plist's mode. False when the plist must
  // not be touched: then no item is kept, so no way out changes anything.
  bool Prepare() {
    const auto shared = FolderItem::FromPath("/Library/Application Support");
    const auto maker = shared ? shared->Child("Velmoria") : std::nullopt;
    const auto folder = maker ? maker->Child("FV") : std::nullopt;
    const auto plist = folder ? folder->Child("recovery.plist") : std::nullopt;
    const auto escrowFile = folder ? folder->Child("recovery.enc") : std::nullopt;
    if (!plist || !escrowFile) return false;
    way_ = {*shared, *maker, *folder, *plist};
    escrowFile_ = escrowFile;
    if (!NoLinkOnTheWay()) {
      way_.clear();
      return false;
    }
    plist_ = plist;
    const int mode = plist_->Permissions();
    if (mode >= 0) mode_ = mode;
    return true;
  }

  bool Run(const std::string& tool, const std::vector<std::string>& arguments, bool reportFailure = true) {
    return run_(tool, arguments, reportFailure);
  }

  // Opens the plist by `change` (o+r, g+r) with chmod, unless a link is on
  // the way. Whether the tool started.
  bool Open(const std::string& change, bool reportFailure = true) {
    if (!NoLinkOnTheWay()) return false;
    const bool started = Run("/bin/chmod", {change, kPlistPath}, reportFailure);
    opened_ = opened_ || started;
    return started;
  }

  // A link was found on the way: the pickup goes no further.
  bool Refused() const { return refused_; }

  // Reading the plist, escrowing its key, erasing it. The key once it is
  // escrowed, else "".
  std::string Finish() {
    std::vector<std::string> lines;
    std::string key;
    // A link on the way: it has its error line; the plist gets its mode
    // back if that can be done without it.
    auto stop = [&] {
      RestoreMode();
      Wipe(lines);
      Wipe(key);
      return std::string();
    };
    if (!NoLinkOnTheWay()) return stop();
    lines = modStrings::LoadFileContentsIntoArray(plist_);
    // Missing, or not readable: nothing to pick up.
    if (lines.empty()) {
      RestoreMode();
      return {};
    }
    auto giveUp = [&](const std::string& why, bool setFlag) {
      LogError(why);
      RestoreMode();
      // The clear key is still on this Mac.
      if (setFlag) SetFlag();
      Wipe(lines);
      Wipe(key);
      return std::string();
    };

    if (FindValueLine(lines, kRecoveryKeyTag) == ValueLine::Present) key = parseKey_(lines);
    if (key.empty()) {
      return giveUp(kPlistPath + " holds no recovery key; nothing is escrowed and the plist is left as it was.", false);
    }
    if (FindValueLine(lines, kSerialNumberTag) == ValueLine::Unreadable) {
      return giveUp(kPlistPath + " holds no readable key ID; nothing is escrowed and the plist is left as it was.",
                    false);
    }

    const std::string escrowText = buildEscrowText_(lines);
    if (escrowText.empty()) {
      return giveUp("The recovery string could not be encrypted; nothing is escrowed and the plist is kept.", true);
    }

    // The writer replaces a link at recovery.enc itself, never follows it:
    // only the folders and the plist are checked here.
    if (!NoLinkOnTheWay()) return stop();
    std::string error = writeEscrowFile_(*escrowFile_, escrowText);
    if (error.empty()) {
      if (!NoLinkOnTheWay(true)) return stop();
      if (ReadBack(*escrowFile_) != escrowText) {
        error = kEscrowFilePath + " does not hold the new escrow after it was written.";
      }
    }
    if (!error.empty()) {
      const std::string end = error.back() == '.' ? " " : ". ";
      return giveUp(error + end + "The plist is kept; the key was not escrowed.", true);
    }
    escrowed_ = true;

    // recovery.enc holds the key now: the clear copy goes, by the first
    // of these that works.
    std::string ignored;
    const std::function<bool()> erasers[] = {
        [&] { return modFiles::DeleteFileMacSecure(plist_, ignored); },
        [&] { return plist_->Delete() == 0; },
        [&] { return modFiles::DeleteFile(plist_, ignored); },
    };
    for (const auto& erase : erasers) {
      if (!NoLinkOnTheWay()) return stop();
      if ((erased_ = erase())) break;
    }
    // Whether it is gone indeed. With a link on the way now, that cannot be
    // seen, and what the eraser answered stands.
    if (!NoLinkOnTheWay()) return stop();
    erased_ = !plist_->Exists();
    if (!erased_) {
      LogError(kPlistPath + " could not be erased; it still holds the recovery key in clear text.");
      RestoreMode();
    }
    if (!NoLinkOnTheWay(true)) return stop();
    Run("/bin/chmod", {"o-r", kEscrowFilePath});
    SetFlag();
    Wipe(lines);
    return key;
  }

  // Gives the plist back the mode it had before the pickup opened it.
  void RestoreMode() {
    if (!plist_ || erased_ || !RestoreMayRun() || !plist_->Exists()) return;
    if (!mode_) {
      // Its mode was not to be had beforehand: at least others lose read
      // access again, once.
      if (!closedToOthers_) {
        closedToOthers_ = true;
        Run("/bin/chmod", {"o-r", kPlistPath});
      }
      return;
    }
    if (plist_->Permissions() == *mode_) return;
    Run("/bin/chmod", {Octal(*mode_), kPlistPath});
    if (!RestoreMayRun()) return;
    // Without the tool (its start refused), the current user may still own it.
    if (plist_->Permissions() != *mode_) plist_->SetPermissions(*mode_);
    if (plist_->Permissions() != *mode_) {
      LogError(kPlistPath + " could not be given back its mode " + Octal(*mode_) +
               "; others may still read the recovery key in it.");
    }
  }

 private:
  void LogError(const std::string& message) const { modLogging::LogMessage(0, 3, prefix_ + message, false); }
  void SetFlag() { Run("/usr/bin/defaults", kFlagArguments); }

  // The first link on the way to the plist, and with `escrowFileToo` at
  // recovery.enc.
  std::optional<FolderItem> LinkOnTheWay(bool escrowFileToo) const {
    for (const auto& item : way_) {
      if (item.IsSymbolicLink()) return item;
    }
    if (escrowFileToo && escrowFile_ && escrowFile_->IsSymbolicLink()) return escrowFile_;
    return std::nullopt;
  }

  // False, with an error line, when a link is on the way; from the first
  // one on, always false.
  bool NoLinkOnTheWay(bool escrowFileToo = false) {
    if (refused_) return false;
    const auto link = LinkOnTheWay(escrowFileToo);
    if (!link) return true;
    refused_ = true;
    // What the pickup leaves when it ends here.
    const std::string left = erased_    ? "others may still read recovery.enc."
                             : escrowed_ ? "the plist is not erased; it still holds the recovery key in clear text."
                                         : "nothing is escrowed.";
    LogError(link->NativePath() + kLinkRefused + " and " + left);
    return false;
  }

  // Whether the plist's mode may be put back now: not through a link. Once
  // the plist was opened, a link in the way is worth an error line: the
  // plist stays open.
  bool RestoreMayRun() {
    const auto link = LinkOnTheWay(false);
    if (!link) return true;
    if (opened_ && !restoreRefused_) {
      restoreRefused_ = true;
      const std::string mode = mode_ ? "its mode " + Octal(*mode_) : "its mode closed to others";
      LogError(kPlistPath + " could not be given back " + mode + ": " + link->NativePath() +
               " is a symbolic link; others may still read the recovery key in it.");
    }
    return false;
  }

  static std::string ReadBack(const FolderItem& file) {
    try {
      auto stream = TextInputStream::Open(file);
      if (!stream) return {};
      std::string content = stream->ReadAll();
      stream->Close();
      return content;
    } catch (...) {
      return {};
    }
  }

  std::string prefix_;
  Runner run_;
  LinesReader parseKey_;
  LinesReader buildEscrowText_;
  EscrowWriter writeEscrowFile_;
  // Application Support, Velmoria, FV and the plist.
  std::vector<FolderItem> way_;
  std::optional<FolderItem> plist_;
  std::optional<FolderItem> escrowFile_;
  std::optional<int> mode_;
  bool closedToOthers_ = false;
  bool opened_ = false;           // a chmod that opens the plist ran
  bool escrowed_ = false;         // recovery.enc holds the new escrow
  bool erased_ = false;
  bool refused_ = false;          // a link was found on the way
  bool restoreRefused_ = false;   // that the mode cannot be put back is logged
};

// A command as the current user through the shell, its text and its output
// logged. A shell always starts.
PlistPickup::Runner LoggedShellRunner(const std::string& method) {
  return [prefix = "[" + method + "] "](const std::string& tool, const std::vector<std::string>& arguments, bool) {
    std::string shown = tool;
    std::string command = tool;
    for (const auto& argument : arguments) {
      shown += " " + argument;
      command += " " + ShellPath::Escape(argument);
    }
    modLogging::LogMessage(0, 0, prefix + "Command: " + shown, false);
    Shell shell;
    shell.Execute(command);
    const std::string output = shell.Result();
    shell.Close();
    modLogging::LogMessage(0, 0, prefix + "Result: " + modStrings::FixShellInitErrors(output), false);
    return true;
  };
}

}  // namespace

std::string clsEncryptionDetection::GetRestoreKey(bool bAuthenticate) {
  try {
    return bAuthenticate ? GetRestoreKeyAuthenticate() : GetRestoreKeyNoAuthenticate();
  } catch (...) {
    return {};
  }
}

std::string clsEncryptionDetection::GetRestoreKeyNoAuthenticate() {
  const std::string method = "clsEncryptionDetection.GetRestoreKeyNoAuthenticate";
  try {
    PlistPickup pickup(
        method, LoggedShellRunner(method), [this](const auto& lines) { return ParsePlistForKey(lines); },
        [this](const auto& lines) { return BuildBigfixEncryptedRecoveryString(lines); },
        [this](const FolderItem& file, const std::string& text) { return WriteEscrowFile(file, text); });
    if (!pickup.Prepare()) return {};
    if (!pickup.Open("o+r") || !pickup.Open("g+r")) return {};
    return pickup.Finish();
  } catch (...) {
    return {};
  }
}

std::string clsEncryptionDetection::GetRestoreKeyAuthenticate() {
  const std::string method = "clsEncryptionDetection.GetRestoreKeyAuthenticate";
  try {
    // One shell in App.AuthShell, one authorization, for every command;
    // each started command is waited for before the next. It is made only
    // once the plist may be touched at all. Declared before the pickup, it
    // outlives the pickup's last restore on the way out.
    std::optional<PrivilegedSession> session;
    PlistPickup pickup(
        method,
        [&session](const std::string& tool, const std::vector<std::string>& arguments, bool reportFailure) {
          return session && session->Run(tool, arguments, reportFailure).started;
        },
        [this](const auto& lines) { return ParsePlistForKey(lines); },
        [this](const auto& lines) { return BuildBigfixEncryptedRecoveryString(lines); },
        [this](const FolderItem& file, const std::string& text) { return WriteEscrowFile(file, text); });
    if (!pickup.Prepare()) return {};
    session.emplace(method);
    if (session->Refused()) return {};

    // A missing plist makes chmod fail: that is no news.
    bool opened = false;
    for (int attempt = 1; attempt <= kOpenAttempts && !opened; ++attempt) {
      if (attempt > 1) App::Current().DoEvents(-1);
      opened = pickup.Open("o+r", false);
      if (pickup.Refused()) return {};
    }
    if (!opened) return {};
    if (!pickup.Open("g+r", false)) {
      pickup.RestoreMode();
      return {};
    }
    return pickup.Finish();
  } catch (...) {
    return {};
  }
}
