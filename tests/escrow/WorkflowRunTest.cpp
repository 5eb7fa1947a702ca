// The key escrow workflow on a simulated Mac, driven through its windows:
// the typed-key road on old systems, the generated-key road through
// "fdesetup changerecovery", failures, and where secrets go (never into a
// child's arguments, never into a file left behind).
#include "App.h"
#include "EscrowTestSupport.h"
#include "SimMac.h"
#include "frmNewRestoreKey.h"
#include "modLogging.h"
#include "modZizizuZar.h"

#include <QCryptographicHash>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;
using namespace escrowtest;

namespace {

const std::string kPassword = "Pw&<Secret>42";
const QString kTypedKey = "ABCD-EFGH-IJKL-MNOP-QRST-UVWX";
const std::string kNewKey = "QS7M-AMWU-BZLM-BJGP-JVLU-39LE";
const std::string kEscrowFile = "/Library/Application Support/Velmoria/FV/recovery.enc";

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
  if (!fs::exists(folder)) return found;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = it->path().string();
    bool skipped = false;
    for (const auto& e : except) skipped = skipped || path.rfind(folder + e, 0) == 0;
    if (skipped || !it->is_regular_file()) continue;
    if (ReadAll(it->path()).find(needle) != std::string::npos) found.push_back(path);
  }
  return found;
}

std::string PasswordHash(const std::string& password) {
  return "sha256:" +
         QCryptographicHash::hash(QByteArray::fromStdString(password), QCryptographicHash::Sha256)
             .toHex()
             .toStdString() +
         "\n";
}

class KeyWorkflowRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* previous = std::getenv("TMPDIR")) previousTmpDir_ = previous;
    Reset();
  }
  void TearDown() override {
    RestoreTmpDir();
    modLogging::sLogFile.clear();
    modZizizuZar::bDeleteExistingFile = false;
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
    modLogging::bDoLog = true;
    modLogging::sLogFile = logs_.Path() + "/Ostrevo.log";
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
    mac_.reset();
    mac_ = std::make_unique<SimMac>(profile);
    ::setenv("TMPDIR", tmp_.Path().c_str(), 1);
    mac_->SetFact("sw_vers/productVersion", version + "\n");
    mac_->SetFact("accounts/alice", PasswordHash(kPassword));
    mac_->SetFact("fdesetup/next-recovery-key", kNewKey);
    InstallKeyChangeTool();
    mac_->ClearCalls();
    return *mac_;
  }

  // Until the simulated Mac's own fdesetup stand-in calls it, the key
  // change is reached through a stand-in of just that verb.
  void InstallKeyChangeTool() {
    const std::string tool = mac_->Real("/usr/bin/fdesetup");
    if (fs::exists(tool)) return;
    std::ofstream(tool) << "#!/bin/sh\n"
                           ". \"$QUORRALIS_ROOT/usr/lib/quorralis-sim/common.sh\"\n"
                           "sim_record fdesetup \"$@\"\n"
                           "[ \"$1\" = changerecovery ] || exit 13\n"
                           ". \"$QUORRALIS_ROOT/usr/lib/quorralis-sim/fdesetup-changerecovery.sh\"\n"
                           "shift\n"
                           "sim_fdesetup_changerecovery \"$@\"\n";
    fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                              fs::perms::group_exec | fs::perms::others_exec);
  }

  std::string Log() const { return ReadAll(modLogging::sLogFile); }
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
    EXPECT_EQ(mac.Calls().find("fdesetup"), std::string::npos);
    const std::string log = Log();
    EXPECT_NE(log.find("[modZizizuZar.EvaluateRecoveryKeyOptions] Get Recovery key"), std::string::npos);
    EXPECT_NE(log.find("[modZizizuZar.EvaluateRecoveryKeyOptions] Recovery key obtained"), std::string::npos);
  }
}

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
    // The password is gone once the key change has run, and it never stood
    // in a command line or a file: fdesetup read it from its standard input.
    EXPECT_EQ(App::Current().sPassword, "");
    const std::string calls = mac.Calls();
    EXPECT_NE(calls.find("fdesetup\tchangerecovery\t-personal\t-inputplist\n"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("Secret"), std::string::npos) << calls;
    EXPECT_TRUE(TempLeftovers().empty());
    EXPECT_FALSE(fs::exists("/tmp/qzenc.txt"));
    EXPECT_EQ(FilesHolding(mac.Root(), "Secret"), std::vector<std::string>{});
    EXPECT_EQ(FilesHolding(logs_.Path(), "Secret"), std::vector<std::string>{});
    EXPECT_EQ(FilesHolding(tmp_.Path(), "Secret"), std::vector<std::string>{});
    // The key lives on only with FileVault (the stand-in's record) and in
    // the escrow folder.
    EXPECT_EQ(FilesHolding(mac.Root(), kNewKey, {"/.machine", "/Library/Application Support/Velmoria/FV"}),
              std::vector<std::string>{});
    EXPECT_EQ(Log().find(kNewKey), std::string::npos);
  }
}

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
    EXPECT_NE(mac.Calls().find("fdesetup\tchangerecovery"), std::string::npos);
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
  EXPECT_EQ(mac.Calls().find("fdesetup"), std::string::npos);
  EXPECT_EQ(App::Current().sUserID, "");
  EXPECT_EQ(App::Current().sPassword, "");
  EXPECT_TRUE(TempLeftovers().empty());
}

TEST_F(KeyWorkflowRun, WithoutAPlaceForTheInputPlistTheUserTypesTheKey) {
  SimMac& mac = Mac("modern-apfs", "10.15.7");
  ::setenv("TMPDIR", (tmp_.Path() + "/missing").c_str(), 1);
  bool result = false;
  {
    ModalScript script;
    script.When("frmGetUserPassword", [](QWidget* w) { Unlock(w); })
        .When("frmGetKeyFromUser", EnterTypedKey);
    result = modZizizuZar::EvaluateRecoverKeyOptions();
  }
  EXPECT_TRUE(result);
  EXPECT_EQ(App::Current().sMyKey, kTypedKey.toStdString());
  EXPECT_EQ(App::Current().sPassword, "");
  EXPECT_EQ(mac.Calls().find("fdesetup"), std::string::npos);
}

TEST_F(KeyWorkflowRun, DebugModeShowsEachStepOfTheKeyChange) {
  Mac("modern-apfs", "10.15.7");
  App::Current().bDebugMode = true;
  std::vector<Shown> boxes(4);
  {
    ModalScript script;
    script.When("frmGetUserPassword", [](QWidget* w) { Unlock(w); })
        .Box(&boxes[0])
        .Box(&boxes[1])
        .Box(&boxes[2])
        .When("frmNewRestoreKey", [](QWidget* w) { Click(w, "cmdClose"); })
        .Box(&boxes[3]);
    EXPECT_TRUE(modZizizuZar::EvaluateRecoverKeyOptions());
  }
  const std::string command = "Running Command: /usr/bin/fdesetup changerecovery -personal -inputplist < " +
                              tmp_.Path() + "/quorralis.";
  EXPECT_EQ(boxes[0].text.rfind(command, 0), 0u) << boxes[0].text;
  EXPECT_TRUE(boxes[0].text.ends_with("/qzenc.txt"));
  EXPECT_EQ(boxes[1].text, "Raw Result: New personal recovery key = '" + kNewKey + "'");
  EXPECT_EQ(boxes[2].text, "Result after processing: " + kNewKey);
  EXPECT_EQ(boxes[3].text, "Recovery Key: " + kNewKey);
  for (const auto& box : boxes) EXPECT_EQ(box.title, "");
}

TEST_F(KeyWorkflowRun, OnlyTheKeyLineOfTheOutputIsTheKey) {
  SimMac& mac = Mac("modern-apfs", "10.15.7");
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
}

TEST_F(KeyWorkflowRun, AReplacementThatGetsNoKeyKeepsTheOldEscrow) {
  struct Case {
    const char* name;
    const char* version;
    std::function<void(ModalScript&)> steps;
  };
  const std::vector<Case> cases = {
      {"Skip in the typed-key window", "10.9.4",
       [](ModalScript& s) { s.When("frmGetKeyFromUser", [](QWidget* w) { Click(w, "cmdCancel"); }).Box(); }},
      {"Cancel in the password window", "10.15.7",
       [](ModalScript& s) { s.When("frmGetUserPassword", [](QWidget* w) { Click(w, "cmdCancel"); }); }},
      {"FileVault refusing the key change", "10.15.7",
       [](ModalScript& s) { s.When("frmGetUserPassword", [](QWidget* w) { Unlock(w, "wrong"); }).Box(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    SimMac& mac = Mac("modern-apfs", c.version);
    mac.WriteFile(kEscrowFile, "the escrow of the key that is still valid");
    modZizizuZar::bDeleteExistingFile = true;
    {
      ModalScript script;
      c.steps(script);
      EXPECT_FALSE(modZizizuZar::EvaluateRecoverKeyOptions());
    }
    EXPECT_EQ(ReadAll(mac.Real(kEscrowFile)), "the escrow of the key that is still valid");
  }
}

TEST(KeyWorkflowShell, RunShellCommandCleansButDoesNotTrim) {
  EXPECT_EQ(modZizizuZar::RunShellCommand("printf ' a \\n'"), " a \n");
  EXPECT_EQ(modZizizuZar::RunShellCommand(
                "printf 'shell-init: error retrieving current directory\\nkept\\n'"),
            "kept");
}

}  // namespace
