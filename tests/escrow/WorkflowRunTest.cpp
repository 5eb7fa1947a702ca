// The key escrow workflow on a simulated Mac, driven through its windows:
// the typed-key road on old systems, the generated-key road through
// "fdesetup changerecovery", failures, and where secrets go (never into a
// child's arguments, never into a file left behind).
#include "App.h"
#include "EscrowTestSupport.h"
#include "PrivateTemp.h"
#include "Text.h"
#include "clsOpenSSL.h"
#include "SimMac.h"
#include "frmNewRestoreKey.h"
#include "modLogging.h"
#include "modZizizuZar.h"

#include <QCryptographicHash>
#include <QProcess>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;
using namespace escrowtest;

namespace {

// The password holds &, < and > so it must be escaped in the input plist. It also holds "Secret",
// which the tests search for in calls and files to find where it went.
const std::string kPassword = "Pw&<Secret>42";
// EnterTypedKey types the confirmation in lower case, so the two fields are compared without
// regard to case, and sMyKey takes the first field's text.
const QString kTypedKey = "ABCD-EFGH-IJKL-MNOP-QRST-UVWX";
const std::string kNewKey = "QS7M-AMWU-BZLM-BJGP-JVLU-39LE";
// A path inside the simulated Mac; mac_->Real maps it to the host file.
const std::string kEscrowFile = "/Library/Application Support/Velmoria/FV/recovery.enc";
// The computer and key IDs of the profiles' Macs: the agent's computer ID,
// the APFS volume's UUID, the CoreStorage volume group's UUID.
const std::string kComputerID = "1083211";
const std::string kVolumeUUID = "6D3E7A1B-2C4F-4E8A-9B0C-1D2E3F4A5B6C";
const std::string kGroupUUID = "8F3A2B1C-4D5E-4F60-8A7B-9C0D1E2F3A4B";
// The restricted-data flag as the defaults stand-in records it (the domain's
// path mapped into the simulated Mac).
const std::string kRestrictedDataCall = "/Library/Preferences/edu.velmoria.PGP\tRestrictedData\t1\n";

// Reads the whole file as bytes. A file that cannot be opened gives an empty string.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Files under `folder` holding `needle`, except below the given subfolders.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& needle,
                                      const std::vector<std::string>& except = {}) {
  std::vector<std::string> found;
  // A missing folder gives no matches instead of letting the directory iterator throw.
  if (!fs::exists(folder)) return found;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = it->path().string();
    bool skipped = false;
    // Each exception is taken relative to folder and matched as a path prefix, so "/.machine"
    // skips everything under folder + "/.machine".
    for (const auto& e : except) skipped = skipped || path.rfind(folder + e, 0) == 0;
    if (skipped || !it->is_regular_file()) continue;
    if (ReadAll(it->path()).find(needle) != std::string::npos) found.push_back(path);
  }
  return found;
}

// Runs the host's openssl and returns only its standard output, waiting up to 60 seconds. Standard
// error is dropped, so a failure shows up as empty or partial output.
std::string HostOpenSSL(const QStringList& arguments) {
  QProcess process;
  process.start("/usr/bin/openssl", arguments);
  process.waitForFinished(60000);
  return process.readAllStandardOutput().toStdString();
}

// What the escrow service reads out of recovery.enc with the tests' private
// key.
std::string EscrowedString(const std::string& realPath) {
  const std::string privateKey = std::string(QZ_FIXTURES_DIR) + "/keys/escrow-private.pem";
  ScratchFolder folder;
  const std::string cipher = folder.Path() + "/escrow.bin";
  HostOpenSSL({"enc", "-d", "-base64", "-in", QString::fromStdString(realPath), "-out",
               QString::fromStdString(cipher)});
  return Text::Trim(HostOpenSSL({"pkeyutl", "-decrypt", "-inkey", QString::fromStdString(privateKey), "-pkeyopt",
                                 "rsa_padding_mode:oaep", "-in", QString::fromStdString(cipher)}));
}

// Whether the program carries the tests' key (a deployment build carries the
// escrow service's own), so that recovery.enc can be read back.
bool BuiltWithTestKey() {
  // The embedded public key uses CR line ends, so they are turned into LF and both sides trimmed
  // before comparing with the key derived from the tests' private key.
  const std::string privateKey = std::string(QZ_FIXTURES_DIR) + "/keys/escrow-private.pem";
  const std::string testKey = HostOpenSSL({"pkey", "-pubout", "-in", QString::fromStdString(privateKey)});
  return Text::Trim(testKey) == Text::Trim(Text::ReplaceAll(clsOpenSSL::EmbeddedPublicKey(), "\r", "\n"));
}

// The search resumes one character past each match, so overlapping occurrences are counted too.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Gives the "sha256:<hex>\n" form in which the simulated Mac stores an account password. Only a
// typed password hashing to the same value unlocks alice.
std::string PasswordHash(const std::string& password) {
  return "sha256:" +
         QCryptographicHash::hash(QByteArray::fromStdString(password), QCryptographicHash::Sha256)
             .toHex()
             .toStdString() +
         "\n";
}

class KeyWorkflowRun : public ::testing::Test {
 protected:
  // TMPDIR is saved before any test changes it, so RestoreTmpDir can put back the value, or its
  // absence.
  void SetUp() override {
    if (const char* previous = std::getenv("TMPDIR")) previousTmpDir_ = previous;
    Reset();
  }
  void TearDown() override {
    RestoreTmpDir();
    // Logging path, delete flag and encrypter are global, so they are cleared for the tests that
    // follow.
    modLogging::sLogFile.clear();
    modZizizuZar::bDeleteExistingFile = false;
    App::Current().Encrypter.reset();
  }

  // recovery.enc holds the escrow string of this key.
  void ExpectEscrowed(const std::string& keyID, const std::string& key) const {
    // ASSERT_TRUE here ends only this helper. The content is decrypted and compared only when the
    // build carries the tests' key; otherwise only existence is checked.
    ASSERT_TRUE(fs::exists(mac_->Real(kEscrowFile)));
    if (BuiltWithTestKey()) {
      // Worked: the typed-key run on a CoreStorage Mac expects "cid=1083211,kid=" followed by the
      // group UUID, ",enc=" and the typed key.
      EXPECT_EQ(EscrowedString(mac_->Real(kEscrowFile)), "cid=" + kComputerID + ",kid=" + keyID + ",enc=" + key);
    }
  }

  // A fresh start for the workflow: the application's answers and modes.
  void Reset() {
    App& app = App::Current();
    app.sMyKey.clear();
    app.sUserID.clear();
    app.sPassword.clear();
    app.sRestoreKey.clear();
    app.bSilent = false;
    app.bDebugMode = false;
    modZizizuZar::bDeleteExistingFile = false;
    app.Encrypter = std::make_shared<clsOpenSSL>(std::nullopt, false);
    modLogging::bDoLog = true;
    modLogging::sLogFile = logs_.Path() + "/Ostrevo.log";
    // Truncates the log so Log() sees only this run's lines.
    std::ofstream(modLogging::sLogFile, std::ios::trunc);
  }

  void RestoreTmpDir() {
    if (previousTmpDir_) ::setenv("TMPDIR", previousTmpDir_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

  // A Mac of the given profile running the given system version, whose
  // console user alice has kPassword and whose next key is kNewKey.
  // The program's temporary files go to a folder of the test's own (TMPDIR),
  // so that what is left there can be seen.
  SimMac& Mac(const std::string& profile, const std::string& version) {
    RestoreTmpDir();
    // The old machine is destroyed before the new one is built, so at most one SimMac exists at a
    // time.
    mac_.reset();
    mac_ = std::make_unique<SimMac>(profile);
    ::setenv("TMPDIR", tmp_.Path().c_str(), 1);
    mac_->SetFact("sw_vers/productVersion", version + "\n");
    mac_->SetFact("accounts/alice", PasswordHash(kPassword));
    mac_->SetFact("fdesetup/next-recovery-key", kNewKey);
    // Calls made while setting up are cleared, so checks on Calls() see only the workflow's own.
    mac_->ClearCalls();
    return *mac_;
  }

  std::string Log() const { return ReadAll(modLogging::sLogFile); }
  // Lists only the top level of the test's TMPDIR; any entry left there, file or folder, counts as
  // a leftover.
  std::vector<std::string> TempLeftovers() const {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(tmp_.Path())) left.push_back(entry.path().string());
    return left;
  }

  static void EnterTypedKey(QWidget* w) {
    Type(w, "txtRecoveryKey", kTypedKey);
    Type(w, "txtRecoveryKey2", kTypedKey.toLower());
    Click(w, "cmdOK");
  }
  // The proposed name must already be alice before the password is typed; a different password
  // makes the key change fail.
  static void Unlock(QWidget* w, const std::string& password = kPassword) {
    EXPECT_EQ(Control<QLineEdit>(w, "txtLoginID")->text(), "alice");
    Type(w, "txtPassword", QString::fromStdString(password));
    Click(w, "cmdOK");
  }

  std::unique_ptr<SimMac> mac_;
  ScratchFolder logs_;
  ScratchFolder tmp_;
  std::optional<std::string> previousTmpDir_;
};

// On these versions the key is typed, escrowed under the CoreStorage group UUID, and fdesetup's
// key change is never run.
TEST_F(KeyWorkflowRun, OldSystemsTakeTheTypedKey) {
  for (const std::string version : {"10.8.5", "10.9.4"}) {
    SCOPED_TRACE(version);
    Reset();
    SimMac& mac = Mac("old-corestorage", version);
    bool result = false;
    {
      ModalScript script;
      script.When("frmGetKeyFromUser", EnterTypedKey);
      result = modZizizuZar::EvaluateRecoverKeyOptions();
    }
    EXPECT_TRUE(result);
    EXPECT_EQ(App::Current().sMyKey, kTypedKey.toStdString());
    ExpectEscrowed(kGroupUUID, kTypedKey.toStdString());
    EXPECT_EQ(mac.Calls().find("changerecovery"), std::string::npos);
    // The restricted-data flag: by the escrow-file writer, then once more.
    EXPECT_EQ(Count(mac.Calls(), kRestrictedDataCall), 2u) << mac.Calls();
    const std::string log = Log();
    EXPECT_NE(log.find("[modZizizuZar.EvaluateRecoveryKeyOptions] Get Recovery key"), std::string::npos);
    EXPECT_NE(log.find("[modZizizuZar.EvaluateRecoveryKeyOptions] Recovery key obtained"), std::string::npos);
  }
}

// Here FileVault generates the key: it is shown once in the new-key window and escrowed under the
// APFS volume UUID.
TEST_F(KeyWorkflowRun, NewerSystemsHaveFileVaultGenerateTheKeyShownOnce) {
  for (const std::string version : {"10.13.6", "12.0.1"}) {
    SCOPED_TRACE(version);
    Reset();
    SimMac& mac = Mac("modern-apfs", version);
    bool result = false;
    std::string shownKey;
    {
      ModalScript script;
      script.When("frmGetUserPassword", [](QWidget* w) { Unlock(w); })
          .When("frmNewRestoreKey", [&](QWidget* w) {
            shownKey = Control<QLabel>(w, "lblKey")->text().toStdString();
            Click(w, "cmdClose");
          });
      result = modZizizuZar::EvaluateRecoverKeyOptions();
    }
    EXPECT_TRUE(result);
    EXPECT_EQ(shownKey, kNewKey);
    EXPECT_EQ(App::Current().sRestoreKey, kNewKey);
    EXPECT_EQ(App::Current().sMyKey, kNewKey);
    EXPECT_EQ(App::Current().sUserID, "alice");
    ExpectEscrowed(kVolumeUUID, kNewKey);
    EXPECT_EQ(Count(mac.Calls(), kRestrictedDataCall), 2u) << mac.Calls();
    // The password is gone once the key change has run, and it never stood
    // in a command line or a file: fdesetup read it from its standard input.
    EXPECT_EQ(App::Current().sPassword, "");
    const std::string calls = mac.Calls();
    // Arguments in the call log are tab-separated. The plist is passed by -inputplist, so the
    // password is not among the arguments, as the next check confirms.
    EXPECT_NE(calls.find("fdesetup\tchangerecovery\t-personal\t-inputplist\n"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("Secret"), std::string::npos) << calls;
    EXPECT_TRUE(TempLeftovers().empty());
    // Checks the fixed host path as well, since the input file must be made only under the test's
    // TMPDIR.
    EXPECT_FALSE(fs::exists("/tmp/qzenc.txt"));
    EXPECT_EQ(FilesHolding(mac.Root(), "Secret"), std::vector<std::string>{});
    EXPECT_EQ(FilesHolding(logs_.Path(), "Secret"), std::vector<std::string>{});
    EXPECT_EQ(FilesHolding(tmp_.Path(), "Secret"), std::vector<std::string>{});
    // The key lives on only with FileVault (the stand-in's record) and in
    // the escrow folder.
    EXPECT_EQ(FilesHolding(mac.Root(), kNewKey, {"/.machine", "/Library/Application Support/Velmoria/FV"}),
              std::vector<std::string>{});
    // The new key must not be written to the log either.
    EXPECT_EQ(Log().find(kNewKey), std::string::npos);
  }
}

// The same refusal with and without silent mode; only the interactive run expects an error box.
TEST_F(KeyWorkflowRun, AKeyChangeFileVaultRefusesEscrowsNothing) {
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "interactive");
    Reset();
    SimMac& mac = Mac("modern-apfs", "10.15.7");
    App::Current().bSilent = silent;
    Shown failure;
    bool result = true;
    {
      ModalScript script;
      script.When("frmGetUserPassword", [](QWidget* w) { Unlock(w, "wrong password"); });
      if (!silent) script.Box(&failure);
      result = modZizizuZar::EvaluateRecoverKeyOptions();
    }
    EXPECT_FALSE(result);
    EXPECT_EQ(App::Current().sMyKey, "");
    EXPECT_EQ(App::Current().sPassword, "");
    EXPECT_EQ(Log().find("Recovery key obtained"), std::string::npos);
    // The key change was attempted, yet there is no escrow file and no defaults call, so the
    // restricted-data flag is never set.
    EXPECT_NE(mac.Calls().find("fdesetup\tchangerecovery"), std::string::npos);
    EXPECT_FALSE(fs::exists(mac.Real(kEscrowFile)));
    EXPECT_EQ(mac.Calls().find("defaults"), std::string::npos);
    EXPECT_TRUE(TempLeftovers().empty());
    if (!silent) {
      EXPECT_EQ(failure.title, "Error Getting recovery key");
      EXPECT_EQ(failure.icon, QMessageBox::Critical);
      EXPECT_EQ(failure.text,
                "Unable to set the recovery key.  Error: Error: User authentication failed.\n"
                "For assistance please submit a Help ticket or call (555) 010-2000.");
    }
  }
}

// Cancel must stop before fdesetup runs and must clear whatever was typed.
TEST_F(KeyWorkflowRun, CancelInThePasswordWindowRunsNothing) {
  SimMac& mac = Mac("modern-apfs", "10.15.7");
  bool result = true;
  {
    ModalScript script;
    script.When("frmGetUserPassword", [](QWidget* w) {
      Type(w, "txtPassword", "typed");
      Click(w, "cmdCancel");
    });
    result = modZizizuZar::EvaluateRecoverKeyOptions();
  }
  EXPECT_FALSE(result);
  EXPECT_EQ(mac.Calls().find("changerecovery"), std::string::npos);
  EXPECT_EQ(App::Current().sUserID, "");
  EXPECT_EQ(App::Current().sPassword, "");
  EXPECT_TRUE(TempLeftovers().empty());
}

TEST_F(KeyWorkflowRun, WithoutAPlaceForTheInputPlistTheUserTypesTheKey) {
  SimMac& mac = Mac("modern-apfs", "10.15.7");
  // No usable TMPDIR, and no system folder to fall back on.
  ::setenv("TMPDIR", (tmp_.Path() + "/missing").c_str(), 1);
  // SetSystemTempFolderForTests returns the folder it replaces, which is kept here to put back
  // later.
  const std::string systemFolder = PrivateTempFolder::SetSystemTempFolderForTests(tmp_.Path() + "/no-system-folder");
  bool result = false;
  {
    ModalScript script;
    script.When("frmGetUserPassword", [](QWidget* w) { Unlock(w); })
        .When("frmGetKeyFromUser", [this, &systemFolder](QWidget* w) {
          // The escrow-file writer needs a place for its own work files.
          PrivateTempFolder::SetSystemTempFolderForTests(systemFolder);
          ::setenv("TMPDIR", tmp_.Path().c_str(), 1);
          EnterTypedKey(w);
        });
    result = modZizizuZar::EvaluateRecoverKeyOptions();
  }
  // Restored again here, so a run that never reached the typed-key window does not leave the
  // missing folder set for later tests.
  PrivateTempFolder::SetSystemTempFolderForTests(systemFolder);
  EXPECT_TRUE(result);
  EXPECT_EQ(App::Current().sMyKey, kTypedKey.toStdString());
  ExpectEscrowed(kVolumeUUID, kTypedKey.toStdString());
  EXPECT_EQ(App::Current().sPassword, "");
  EXPECT_EQ(mac.Calls().find("changerecovery"), std::string::npos);
}

TEST_F(KeyWorkflowRun, DebugModeShowsEachStepOfTheKeyChange) {
  Mac("modern-apfs", "10.15.7");
  App::Current().bDebugMode = true;
  // The four captured boxes are, in order: the command, the raw result, the processed key, and
  // after the new-key window the recovery key. The writer's three boxes are dismissed unrecorded.
  std::vector<Shown> boxes(4);
  {
    ModalScript script;
    script.When("frmGetUserPassword", [](QWidget* w) { Unlock(w); })
        .Box(&boxes[0])
        .Box(&boxes[1])
        .Box(&boxes[2])
        .When("frmNewRestoreKey", [](QWidget* w) { Click(w, "cmdClose"); })
        .Box(&boxes[3])
        .Box()   // the escrow-file writer's own debug boxes
        .Box()
        .Box();
    EXPECT_TRUE(modZizizuZar::EvaluateRecoverKeyOptions());
  }
  // The input plist is read from a file whose path starts with this prefix under the test's TMPDIR
  // and ends in "/qzenc.txt".
  const std::string command = "Running Command: /usr/bin/fdesetup changerecovery -personal -inputplist < " +
                              tmp_.Path() + "/quorralis.";
  EXPECT_EQ(boxes[0].text.rfind(command, 0), 0u) << boxes[0].text;
  EXPECT_TRUE(boxes[0].text.ends_with("/qzenc.txt"));
  EXPECT_EQ(boxes[1].text, "Raw Result: New personal recovery key = '" + kNewKey + "'");
  EXPECT_EQ(boxes[2].text, "Result after processing: " + kNewKey);
  EXPECT_EQ(boxes[3].text, "Recovery Key: " + kNewKey);
  // Every debug box in the key change has an empty title.
  for (const auto& box : boxes) EXPECT_EQ(box.title, "");
}

TEST_F(KeyWorkflowRun, OnlyTheKeyLineOfTheOutputIsTheKey) {
  SimMac& mac = Mac("modern-apfs", "10.15.7");
  // The output surrounds the key line with other lines, and only that line may give the key.
  mac.SetFact("fdesetup/changerecovery-output", Fixture("fdesetup/changerecovery-extra-lines.txt"));
  std::string shownKey;
  {
    ModalScript script;
    script.When("frmGetUserPassword", [](QWidget* w) { Unlock(w); })
        .When("frmNewRestoreKey", [&](QWidget* w) {
          shownKey = Control<QLabel>(w, "lblKey")->text().toStdString();
          Click(w, "cmdClose");
        });
    EXPECT_TRUE(modZizizuZar::EvaluateRecoverKeyOptions());
  }
  EXPECT_EQ(shownKey, kNewKey);
  EXPECT_EQ(App::Current().sMyKey, kNewKey);
  ExpectEscrowed(kVolumeUUID, kNewKey);
}

TEST_F(KeyWorkflowRun, AReplacementKeepsTheOldEscrowUntilANewKeyTakesItsPlace) {
  const std::string oldEscrow = "the escrow of the key that is still valid";
  // Static, so the capture-free lambdas in the cases can hand its address to Box.
  static Shown shown;  // the box a case expects
  struct Case {
    const char* name;
    const char* version;
    std::function<void(ModalScript&)> steps;
    bool replaced;
    // An optional hook that prepares the machine; cases without one leave it null.
    std::function<void(SimMac&)> prepare = nullptr;
    bool encryptionError = false;  // the escrow-file writer's box
  };
  const std::vector<Case> cases = {
      {"Skip in the typed-key window", "10.9.4",
       [](ModalScript& s) { s.When("frmGetKeyFromUser", [](QWidget* w) { Click(w, "cmdCancel"); }).Box(); },
       false},
      {"Cancel in the password window", "10.15.7",
       [](ModalScript& s) { s.When("frmGetUserPassword", [](QWidget* w) { Click(w, "cmdCancel"); }); }, false},
      {"FileVault refusing the key change", "10.15.7",
       [](ModalScript& s) { s.When("frmGetUserPassword", [](QWidget* w) { Unlock(w, "wrong"); }).Box(); },
       false},
      {"a new key", "10.15.7",
       [](ModalScript& s) {
         s.When("frmGetUserPassword", [](QWidget* w) { Unlock(w); })
             .When("frmNewRestoreKey", [](QWidget* w) { Click(w, "cmdClose"); });
       },
       true},
      {"a new key that cannot be encrypted", "10.15.7",
       [](ModalScript& s) {
         s.When("frmGetUserPassword", [](QWidget* w) { Unlock(w); })
             .When("frmNewRestoreKey", [](QWidget* w) { Click(w, "cmdClose"); })
             .Box(&shown);
       },
       false, [](SimMac& mac) { mac.SetFact("no-openssl", ""); }, true},
      {"a typed key that cannot be encrypted", "10.9.4",
       [](ModalScript& s) { s.When("frmGetKeyFromUser", EnterTypedKey).Box(&shown); }, false,
       [](SimMac& mac) { mac.SetFact("no-openssl", ""); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    SimMac& mac = Mac("modern-apfs", c.version);
    mac.WriteFile(kEscrowFile, oldEscrow);
    if (c.prepare) c.prepare(mac);
    // Asks the program to replace an existing escrow file. The cases check that the old one is
    // replaced only when a new key is escrowed.
    modZizizuZar::bDeleteExistingFile = true;
    // Cleared for each case, so a box recorded by an earlier case cannot satisfy this one's
    // checks.
    shown = {};
    bool result = false;
    {
      ModalScript script;
      c.steps(script);
      result = modZizizuZar::EvaluateRecoverKeyOptions();
    }
    // Only a key that recovery.enc now holds counts as escrowed.
    EXPECT_EQ(result, c.replaced);
    if (c.encryptionError) {
      EXPECT_EQ(shown.title, "Encryption Error");
      EXPECT_EQ(shown.icon, QMessageBox::Critical);
      EXPECT_EQ(shown.text.rfind("Unable to create the encrypted recovery key file.", 0), 0u) << shown.text;
      EXPECT_NE(Log().find("!ERROR--->[clsEncryptionDetection.UpdateBigfixEncryptionFileNoAuthenticate] "),
                std::string::npos);
    }
    if (c.replaced) {
      ExpectEscrowed(kVolumeUUID, kNewKey);
    } else {
      // Anything short of a new escrowed key must leave the old file byte for byte as it was.
      EXPECT_EQ(ReadAll(mac.Real(kEscrowFile)), oldEscrow);
    }
  }
}

TEST(KeyWorkflowShell, RunShellCommandCleansButDoesNotTrim) {
  // Plain output comes back with its blanks and trailing newline, but the "shell-init" line is
  // dropped and "kept" loses its newline.
  EXPECT_EQ(modZizizuZar::RunShellCommand("printf ' a \\n'"), " a \n");
  EXPECT_EQ(modZizizuZar::RunShellCommand(
                "printf 'shell-init: error retrieving current directory\\nkept\\n'"),
            "kept");
}

}  // namespace
