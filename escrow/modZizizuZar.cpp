#include "modZizizuZar.h"

#include "App.h"
#include "EscrowUI.h"
#include "FolderItem.h"
#include "PrivateTemp.h"
#include "Shell.h"
#include "Text.h"
#include "Versions.h"
#include "clsEncryptionDetection.h"
#include "frmGetKeyFromUser.h"
#include "frmGetUserPassword.h"
#include "frmNewRestoreKey.h"
#include "modInfo.h"
#include "modLogging.h"
#include "modStrings.h"

#include <QPointer>
#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace modZizizuZar {

bool bDeleteExistingFile = false;

namespace {

const char* const kLogPrefix = "[modZizizuZar.EvaluateRecoveryKeyOptions] ";
const char* const kFdesetup = "/usr/bin/fdesetup";
const char* const kKeyChangeCommand = "/usr/bin/fdesetup changerecovery -personal -inputplist < ";
const char* const kNewRecoveryKey = "New recovery key";
const char* const kNewPersonalRecoveryKey = "New personal recovery key";
const char* const kRestrictedDataCommand =
    "/usr/bin/defaults write /Library/Preferences/edu.velmoria.PGP RestrictedData 1";

const char* const kInputPlistTemplate =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\r"
    "<plist version=\"1.0\">\r"
    "<dict>\r"
    "<key>Username</key>\r"
    "<string>%USER%</string>\r"
    "<key>Password</key>\r"
    "<string>%PWD%</string>\r"
    "</dict>\r"
    "</plist>";

// Fills the first occurrence of each placeholder of the template in one
// pass: a value is never searched for the next placeholder, so an account
// name holding "%PWD%" stays as typed and the password goes only where the
// template wants it.
std::string FillPlaceholders(const std::string& text,
                             const std::vector<std::pair<std::string, std::string>>& fills) {
  struct Slot {
    std::size_t at;  // 0-based
    std::size_t length;
    const std::string* value;
  };
  std::vector<Slot> places;
  for (const auto& [placeholder, value] : fills) {
    const std::size_t position = Text::InStr(text, placeholder);
    if (position != 0) places.push_back({position - 1, placeholder.size(), &value});
  }
  std::sort(places.begin(), places.end(), [](const Slot& a, const Slot& b) { return a.at < b.at; });
  std::string out;
  std::size_t from = 0;
  for (const Slot& slot : places) {
    if (slot.at < from) continue;  // overlaps the one before
    out.append(text, from, slot.at - from);
    out += *slot.value;
    from = slot.at + slot.length;
  }
  out.append(text, from, std::string::npos);
  return out;
}

void DebugBox(const std::string& text) {
  if (App::Current().bDebugMode) EscrowUI::MsgBox(text);
}

// Clears the account password and every copy of the input plist when the
// key change is over, on every way out.
class SecretsWipe {
 public:
  explicit SecretsWipe(std::vector<std::string*> secrets) : secrets_(std::move(secrets)) {}
  ~SecretsWipe() {
    for (std::string* secret : secrets_) EscrowUI::Wipe(*secret);
  }
  SecretsWipe(const SecretsWipe&) = delete;
  SecretsWipe& operator=(const SecretsWipe&) = delete;

 private:
  std::vector<std::string*> secrets_;
};

// Writes the input plist into a private folder (mode 0700, the file 0600);
// nothing when it cannot be placed.
std::optional<FolderItem> WriteInputPlist(std::optional<PrivateTempFolder>& folder, const std::string& plist) {
  try {
    folder.emplace();
    return folder->CreateFile("qzenc.txt", plist);
  } catch (const IOException&) {
    folder.reset();
    return std::nullopt;
  }
}

std::string ReadWhole(const FolderItem& file) {
  auto stream = TextInputStream::Open(file);
  std::string text = stream->ReadAll();
  stream->Close();
  return text;
}

// Escrows App.sMyKey when it holds a key; true when recovery.enc now holds
// its escrow. A failed write (the writer tells the user) is no escrow, so
// the flow writes no pf.txt for it.
bool EscrowTail() {
  App& app = App::Current();
  DebugBox("Recovery Key: " + app.sMyKey);
  if (app.sMyKey.empty()) return false;
  // A detection of its own, not the one the application holds.
  clsEncryptionDetection detection;
  return detection.UpdateBigfixEncryptionFile(false);
}

// Registers work the run must finish before it may end, for as long as the
// guard lives.
class PendingWork {
 public:
  explicit PendingWork(std::function<void()> work) { App::Current().SetPendingWork(std::move(work)); }
  ~PendingWork() { App::Current().SetPendingWork(nullptr); }
  PendingWork(const PendingWork&) = delete;
  PendingWork& operator=(const PendingWork&) = delete;
};

// What the workflow does once a key was sought: logs and flags a key that
// was obtained. `result` is what GetZizizuZar returned.
bool AfterGetZizizuZar(bool result) {
  if (App::Current().sMyKey.empty()) return false;
  modLogging::LogMessage(0, 0, std::string(kLogPrefix) + "Recovery key obtained", false);
  RecordRestrictedFlagMac();
  return result;
}

// Shows the new key once. FileVault has already replaced the old key, so
// the run must not end before the new one is escrowed: should it be ended
// while the window is open, the window closes and the workflow goes on from
// there as after Close, up to the answer the escrow window would keep.
void ShowNewKey() {
  QPointer<frmNewRestoreKey> window = frmNewRestoreKey::Instance();
  PendingWork finishOnQuit([window] {
    if (window) window->close();
    bool escrowed = false;
    try {
      escrowed = EscrowTail();
    } catch (...) {
    }
    try {
      escrowed = AfterGetZizizuZar(escrowed);
    } catch (...) {
      escrowed = false;
    }
    App::Current().bZizizuZarChanged = escrowed;
  });
  window->exec();
}

bool TypedKeyPath() {
  frmGetKeyFromUser::Instance()->exec();
  return EscrowTail();
}

bool GeneratedKeyPath() {
  App& app = App::Current();
  app.sUserID.clear();
  EscrowUI::Wipe(app.sPassword);
  frmGetUserPassword::Instance()->exec();

  std::string plist;
  std::string input;
  SecretsWipe wipe({&app.sPassword, &plist, &input});
  if (app.sUserID.empty() || app.sPassword.empty()) {
    DebugBox("Either User ID or Password is missing, exit");
    return false;
  }

  plist = BuildInputPlist(app.sUserID, app.sPassword);
  std::optional<PrivateTempFolder> folder;
  const std::optional<FolderItem> file = WriteInputPlist(folder, plist);
  if (!file) {
    EscrowUI::Wipe(app.sPassword);
    EscrowUI::Wipe(plist);
    DebugBox("Get recovery key from the user.");
    return TypedKeyPath();
  }

  const std::string command = kKeyChangeCommand + file->ShellPath();
  DebugBox("Running Command: " + command);
  // The plist reaches fdesetup on its standard input, as the "<" of the
  // command line has it, with no shell in between.
  input = ReadWhole(*file);
  const ToolResult run = RunTool(kFdesetup, {"changerecovery", "-personal", "-inputplist"}, input);
  folder.reset();
  EscrowUI::Wipe(input);
  EscrowUI::Wipe(plist);
  EscrowUI::Wipe(app.sPassword);

  const std::string output = modStrings::FixShellInitErrors(Text::Trim(run.output));
  DebugBox("Raw Result: " + output);
  std::string key;
  if (KeyChangeSucceeded(output)) {
    key = KeyFromOutput(output);
  } else if (!app.bSilent) {
    EscrowUI::MsgBox("Unable to set the recovery key.  Error: " + output + Text::EndOfLine +
                         EscrowUI::kHelpDeskSentence,
                     EscrowUI::kStopIcon, "Error Getting recovery key");
  }
  DebugBox("Result after processing: " + key);
  if (!key.empty()) {
    app.sRestoreKey = key;
    app.sMyKey = key;
    ShowNewKey();
  }
  return EscrowTail();
}

}  // namespace

bool TakesTypedKeyPath(long long major, long long minor, long long patch) {
  return Versions::CompareVersionTuple({major, minor, patch}, {10, 9, 5}) < 0;
}

std::string EscapeXmlCharacterData(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string BuildInputPlist(const std::string& userName, const std::string& password) {
  std::string user = EscapeXmlCharacterData(userName);
  std::string pwd = EscapeXmlCharacterData(password);
  std::string plist = FillPlaceholders(kInputPlistTemplate, {{"%USER%", user}, {"%PWD%", pwd}});
  EscrowUI::Wipe(pwd);
  return plist;
}

bool KeyChangeSucceeded(const std::string& output) {
  return Text::Contains(output, kNewRecoveryKey) || Text::Contains(output, kNewPersonalRecoveryKey);
}

std::string KeyFromOutput(const std::string& output) {
  for (const std::string& line : modStrings::LoadStringContentsIntoArray(output)) {
    if (!KeyChangeSucceeded(line)) continue;
    std::string key = Text::Replace(line, kNewRecoveryKey, "");
    key = Text::Replace(key, kNewPersonalRecoveryKey, "");
    key = Text::Trim(Text::Replace(key, "=", ""));
    if (Text::BeginsWith(key, "'")) key.erase(0, 1);
    if (Text::EndsWith(key, "'")) key.pop_back();
    return key;
  }
  return {};
}

bool GetZizizuZar() {
  try {
    EscrowUI::ClearCursor();
    long long major = 0;
    long long minor = 0;
    long long patch = 0;
    modInfo::GetOSXVersion_sw_vers(major, minor, patch);
    EscrowUI::Wipe(App::Current().sMyKey);
    return TakesTypedKeyPath(major, minor, patch) ? TypedKeyPath() : GeneratedKeyPath();
  } catch (...) {
    return false;
  }
}

bool EvaluateRecoverKeyOptions() {
  try {
    modLogging::LogMessage(0, 0, std::string(kLogPrefix) + "Get Recovery key", false);
    // With bDeleteExistingFile set the old recovery.enc is not removed here:
    // it is the escrow of the key that stays valid until a new key exists,
    // and the escrow-file writer replaces it once there is one.
    return AfterGetZizizuZar(GetZizizuZar());
  } catch (...) {
    return false;
  }
}

void RecordRestrictedFlagMac() {
  try {
    RunShellCommand(kRestrictedDataCommand);
  } catch (...) {
  }
}

std::string RunShellCommand(const std::string& command) {
  try {
    Shell shell;
    shell.TimeOut = 3000000;
    shell.Execute(command);
    std::string output = shell.Result();
    shell.Close();
    return modStrings::FixShellInitErrors(output);
  } catch (...) {
    return "Exception Error in Ostrelin.RunShellCommand";
  }
}

}  // namespace modZizizuZar
