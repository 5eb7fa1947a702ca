// Whole runs of the program on fresh simulated Macs: silent runs of the real
// executable, and interactive runs of the real flow in a forked child whose
// windows a script answers by object name, as a user would. Quitting ends
// the process, so the test reads the exit status, the transcript of the
// windows the child saw, the log and the files.
#include "../crypto/CryptoTestSupport.h"
#include "../escrow/EscrowTestSupport.h"
#include "App.h"
#include "MainFlow.h"
#include "MainMenuBar.h"
#include "SimMac.h"
#include "Text.h"
#include "modLogging.h"
#include "modZizizuZar.h"

#include <QAction>
#include <QCryptographicHash>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Both paths are paths on the simulated Mac; mac.Real maps them to the host file system before
// they are read.
const std::string kLog = "/Library/Logs/Velmoria/Ostrevo.log";
const std::string kEscrowFolder = "/Library/Application Support/Velmoria/FV";
// Stored as a hash for both accounts by Mac and typed into frmGetUserPassword. The tests check
// that it never appears in the commands the simulated Mac records.
const std::string kPassword = "correct horse";
// Handed out by the simulated fdesetup as its next recovery key, so a generated escrow must
// decrypt to a line ending in it.
const std::string kNewKey = "QS7M-AMWU-BZLM-BJGP-JVLU-39LE";
// Typed twice into frmGetKeyFromUser on older systems, where the key is entered rather than
// generated.
const QString kTypedKey = "ABCD-EFGH-IJKL-MNOP-QRST-UVWX";
const std::string kKeyExists =
    "It appears that the recovery key has already been saved.\n\nDo you want to create a new recovery key?";
const std::string kNotEnrolledStart = "The device enrollment process gathers basic information";
const std::string kNotEncrypted =
    "It appears that the computer's hard drive has not yet been encrypted.  Please encrypt the hard drive "
    "before running this program.";
const std::string kAgentMissing = "You must install either Bigfix or HOLM to escrow your recovery key.";
// frmErrorDisplay appends this sentence to each message it shows, so the expected transcripts add
// it after the message.
const std::string kHelpDesk = "\nFor assistance please submit a Help ticket or call (555) 010-2000.";
const std::string kNoKey = "Unable to generate a recovery key!";
const std::string kEncryptionError =
    "Unable to create the encrypted recovery key file.\n"
    "This means that we will NOT be able to save your recovery key to the Velmoria key escrow database.\n\n"
    "For assistance please submit a DuzeDE ticket or call (555) 010-2000.";
// The pf.txt of an earlier escrow. Tests in which the escrow must not be replaced expect pf.txt to
// stay byte for byte equal to this.
const std::string kEarlierMetadata =
    "Escrow=True\nUser=alice\nDate=03/07/2018 14:05:09-0800\nEscrowFileHash=0123456789abcdef0123456789abcdef01234567"
    "\nZizizuZarID=6D3E7A1B-2C4F-4E8A-9B0C-1D2E3F4A5B6C\nZizizuZarDate=03/07/2018 14:05:09-0800";

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns the permission bits of path, the special bits included through the 07777 mask, or -1
// when stat fails.
int Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  // Searching again from at + 1 counts overlapping matches: "aa" occurs twice in "aaa".
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// ---- silent runs: the real executable ----

int RunQuorralis(const SimMac& mac, const QStringList& arguments) {
  QProcess process;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QUORRALIS_ROOT", QString::fromStdString(mac.Root()));
  // The offscreen platform and no DISPLAY mean only a silent run can get past the display check.
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.remove("DISPLAY");
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(QString(QZ_BIN_DIR) + "/Quorralis", arguments);
  process.waitForFinished(120000);
  // A crash gives -1, which no test expects, instead of a real exit code.
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

TEST(WholeRunQuiet, APreparedMacIsCheckedAndNothingIsEscrowed) {
  for (bool byTriggerFile : {false, true}) {
    SimMac mac;
    // The word is found inside the file's text, whatever its case and surroundings.
    if (byTriggerFile) mac.WriteFile("/Library/Preferences/qzcommandline.txt", "  please run SILENT\n");
    EXPECT_EQ(RunQuorralis(mac, byTriggerFile ? QStringList{} : QStringList{"-Silent"}), 0);
    const std::string log = Slurp(mac.Real(kLog));
    // rfind from position 0 tests that the log starts with a line of 60 '=' characters.
    EXPECT_EQ(log.rfind(std::string(60, '='), 0), 0u);
    EXPECT_NE(log.find("[clsOpenSSL.Constructor] OpenSSL Source Folder: /usr/bin"), std::string::npos);
    EXPECT_NE(log.find("IsAPFSEncrypted Output: FileVault is On."), std::string::npos);
    EXPECT_EQ(log.find("!ERROR--->"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(mac.Real(kEscrowFolder + "/recovery.enc")));
    // A trigger file that started the run is used up, and none is left when the run came from the
    // argument.
    EXPECT_FALSE(fs::exists(mac.Real("/Library/Preferences/qzcommandline.txt")));
  }
}

TEST(WholeRunQuiet, TheFirstFailedCheckIsTheOneErrorLine) {
  struct Case {
    std::string profile;
    std::function<void(SimMac&)> prepare;
    std::string error;
  } cases[] = {
      {"not-enrolled", [](SimMac& mac) { mac.SetFact("fdesetup/status", "FileVault is Off.\n"); },
       kNotEnrolledStart},
      {"unencrypted", [](SimMac&) {}, kNotEncrypted},
      {"modern-apfs", [](SimMac& mac) { mac.WriteFile(kEscrowFolder + "/recovery.enc", "old escrow\n"); },
       kKeyExists},
      // The agent check is skipped in a silent run.
      {"no-agent", [](SimMac&) {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    // Each profile is a Mac prepared to fail one prerequisite; prepare adjusts it so that the
    // named check is the first to fail.
    SimMac mac(c.profile);
    c.prepare(mac);
    EXPECT_EQ(RunQuorralis(mac, {"Silent"}), 0);
    const std::string log = Slurp(mac.Real(kLog));
    // The checks stop at the first failure, so at most one error line is logged. There is none for
    // no-agent, whose check the silent run skips.
    EXPECT_EQ(Count(log, "!ERROR--->"), c.error.empty() ? 0 : 1) << log;
    if (!c.error.empty()) {
      // The two spaces after ']' match the error marker as it is written after a log line's time
      // stamp.
      EXPECT_NE(log.find("]  !ERROR--->" + c.error), std::string::npos) << log;
    }
    EXPECT_EQ(log.find(kAgentMissing), std::string::npos);
  }
}

TEST(WholeRunQuiet, AnExceptionInTheFlowEndsTheRunWithStatusOne) {
  SimMac mac;
  // A trigger file that cannot be read: reading it fails with EIO.
  fs::create_symlink("/proc/self/mem", mac.Real("/Library/Preferences/qzcommandline.txt"));
  // An exception that escapes the flow ends a silent run with status 1, distinct from the 2 of a
  // refused interactive run.
  EXPECT_EQ(RunQuorralis(mac, {"Silent"}), 1);
}

TEST(WholeRunQuiet, AnInteractiveRunWithoutADisplayIsRefused) {
  SimMac mac;
  // With no argument and no display the run is refused with status 2 before any log is written.
  EXPECT_EQ(RunQuorralis(mac, {}), 2);
  EXPECT_FALSE(fs::exists(mac.Real(kLog)));
}

// ---- interactive runs: the flow in a forked child, windows answered by a script ----

using Action = std::function<void(QWidget*)>;
struct Step {
  // The scripts here give "" for the message boxes the flow opens, whose object name shows as
  // empty in the transcripts.
  std::string window;  // object name of the modal window ("MsgBox" for a message box)
  Action action;
};

// Answers the modal windows in order and writes one line per window into
// the transcript: its object name and its message. A window the script
// does not expect is noted as UNEXPECTED and closed.
class TranscriptDriver : public QObject {
 public:
  TranscriptDriver(std::vector<Step> steps, std::string transcript)
      : steps_(std::move(steps)), transcript_(std::move(transcript)) {
    // Polls every 10 ms from whichever event loop is running, including the nested loops of modal
    // windows.
    connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start(10);
  }

 private:
  void Poll() {
    QWidget* front = QApplication::activeModalWidget();
    // With no window, or one not yet visible, the driver waits for the next tick.
    if (front == nullptr || !front->isVisible()) return;
    // A window comes to the front again when the one it opened closes: it
    // was answered already.
    for (const auto& seen : seen_) {
      if (seen == front) return;
    }
    // A QPointer turns null when its window is destroyed, so a later window created at the same
    // address is not taken for one already seen.
    seen_.emplace_back(front);
    const std::string name = front->objectName().toStdString();
    std::string text;
    if (auto* box = qobject_cast<QMessageBox*>(front)) text = box->text().toStdString();
    // frmErrorDisplay's text is in its lblDisplay label; windows with neither a box text nor that
    // label are noted with empty text.
    if (auto* label = front->findChild<QLabel*>("lblDisplay")) text = label->text().toStdString();
    // Only the next step's name counts. An unexpected window leaves next_ unchanged, so the script
    // resumes with the same step.
    const bool expected = next_ < steps_.size() && steps_[next_].window == name;
    // The file is reopened for each line and closed at once, so every line is on disk before the
    // child ends with _Exit, which flushes nothing.
    std::ofstream(transcript_, std::ios::app) << (expected ? "" : "UNEXPECTED ") << name << ": " << text << "\n";
    if (expected) steps_[next_++].action(front);
    else front->close();
  }

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::string transcript_;
  QTimer timer_;
  std::vector<QPointer<QWidget>> seen_;
};

[[noreturn]] void RunFlowAnswering(std::vector<Step> steps, const std::string& transcript) {
  App& app = App::Current();
  // The forked child starts with whatever the parent's App singleton holds, so every flag the flow
  // reads is cleared first.
  app.bSilent = app.bDebugMode = app.bZizizuZarChanged = app.bCancelRun = app.bShowCancel = false;
  app.sError.clear();
  app.sMyKey.clear();
  modLogging::sLogFile.clear();
  modZizizuZar::bDeleteExistingFile = false;
  new TranscriptDriver(std::move(steps), transcript);  // lives until the process ends
  MainFlow::Run(app, false);
  // Reaching here gives status 99, which fails every expectation of 0.
  std::_Exit(99);  // the flow always quits
}

// The same, with the flow started by the open event inside the
// application's event loop, as the program runs it.
[[noreturn]] void RunProgramAnswering(std::vector<Step> steps, const std::string& transcript) {
  App& app = App::Current();
  // The open handler runs the flow from inside app.exec, as the program does, instead of before
  // the event loop starts.
  app.SetOpenHandler([&app, steps = std::move(steps), transcript]() mutable {
    RunFlowAnswering(std::move(steps), transcript);
  });
  app.ScheduleOpen();
  app.exec();
  // Status 98 marks an event loop that ended without the flow quitting.
  std::_Exit(98);  // the flow always quits
}

// The form in which the simulated Mac keeps an account's password: "sha256:", the hex SHA-256 of
// the password, and a newline.
std::string PasswordHash(const std::string& password) {
  return "sha256:" +
         QCryptographicHash::hash(QByteArray::fromStdString(password), QCryptographicHash::Sha256)
             .toHex()
             .toStdString() +
         "\n";
}

class InteractiveRun : public ::testing::Test {
 protected:
  // The fast style forks the test process directly, so the child runs the flow with the parent's
  // state and the fixture's Mac already in place.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }

  SimMac& Mac(const std::string& profile, const std::string& version = "") {
    mac_.reset();  // the old Mac gives QUORRALIS_ROOT back before the new one takes it
    mac_ = std::make_unique<SimMac>(profile);
    // An empty version keeps the profile's own system version.
    if (!version.empty()) mac_->SetFact("sw_vers/productVersion", version + "\n");
    mac_->SetFact("accounts/alice", PasswordHash(kPassword));
    mac_->SetFact("accounts/bob", PasswordHash(kPassword));
    mac_->SetFact("fdesetup/next-recovery-key", kNewKey);
    // The transcript lies one level up from the Mac's root, outside the simulated file system the
    // flow works in.
    transcript_ = mac_->Root() + "/../transcript.txt";
    return *mac_;
  }
  // Runs the flow in a child answering `steps`; the child's exit status.
  void ExpectRun(std::vector<Step> steps, int status = 0) {
    // The child's exit status must equal status; the empty pattern accepts any output.
    EXPECT_EXIT(RunFlowAnswering(std::move(steps), transcript_), ::testing::ExitedWithCode(status), "");
  }
  // The same, the flow running in the application's event loop.
  void ExpectProgramRun(std::vector<Step> steps, int status = 0) {
    EXPECT_EXIT(RunProgramAnswering(std::move(steps), transcript_), ::testing::ExitedWithCode(status), "");
  }
  std::string Transcript() const { return Slurp(transcript_); }
  std::string Log() const { return Slurp(mac_->Real(kLog)); }
  std::string Escrowed() const {
    ScratchFolder work;
    // recovery.enc is decrypted with the test crypto support, working in a scratch folder.
    return cryptotest::DecryptEscrowText(Slurp(mac_->Real(kEscrowFolder + "/recovery.enc")), work.Path());
  }

  std::unique_ptr<SimMac> mac_;
  std::string transcript_;
};

void ClickOk(QWidget* w) { escrowtest::Click(w, "cmdOK"); }
void OkBox(QWidget* w) { escrowtest::ClickOk(w); }

// Yes in the escrow window, the account password, the new key seen.
std::vector<Step> EscrowAGeneratedKey() {
  // Without an earlier escrow these are the only windows a successful run opens: consent, then the
  // password, then the new key.
  return {{"frmEscrow", [](QWidget* w) { escrowtest::Click(w, "cmdYes"); }},
          {"frmGetUserPassword",
           [](QWidget* w) {
             escrowtest::Type(w, "txtPassword", QString::fromStdString(kPassword));
             escrowtest::Click(w, "cmdOK");
           }},
          {"frmNewRestoreKey", [](QWidget* w) { escrowtest::Click(w, "cmdClose"); }}};
}

std::vector<Step> Then(std::vector<Step> steps, const std::vector<Step>& more) {
  // Appends more to a copy of steps, so a shared script such as EscrowAGeneratedKey can be
  // prefixed or extended per case.
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

// The lower-case hex SHA-1 of text; pf.txt's EscrowFileHash line is expected to hold this value
// for recovery.enc's bytes.
std::string Sha1(const std::string& text) {
  return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha1).toHex().toStdString();
}

TEST_F(InteractiveRun, EveryFailedPrerequisiteStopsWithItsMessageInOrder) {
  struct Case {
    std::string profile;
    std::function<void(SimMac&)> prepare;
    std::string message;
  } cases[] = {
      {"no-agent", [](SimMac& mac) { mac.SetFact("fdesetup/status", "FileVault is Off.\n"); }, kAgentMissing},
      {"not-enrolled", [](SimMac& mac) { mac.SetFact("fdesetup/status", "FileVault is Off.\n"); },
       kNotEnrolledStart},
      {"unencrypted", [](SimMac&) {}, kNotEncrypted},
  };
  // The first two profiles also turn FileVault off, yet each case shows only its own message. So
  // the agent check runs before enrollment, and enrollment before encryption.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    c.prepare(Mac(c.profile));
    ExpectRun({{"frmErrorDisplay", ClickOk}});
    const std::string transcript = Transcript();
    // The first transcript line is the error window with the message at its start; the help
    // sentence may follow it.
    EXPECT_EQ(transcript.rfind("frmErrorDisplay: " + c.message, 0), 0u) << transcript;
    // A second error window would begin after a newline; none may appear, and nothing unexpected
    // either.
    EXPECT_EQ(Count(transcript, "\nfrmErrorDisplay") + Count(transcript, "UNEXPECTED"), 0) << transcript;
    EXPECT_EQ(Count(Log(), "!ERROR--->"), 1);
    EXPECT_NE(Log().find("!ERROR--->" + c.message), std::string::npos);
  }
}

TEST_F(InteractiveRun, AHolmManagedMacNeedsNoAgent) {
  Mac("holm-managed");
  ExpectRun({{"frmEscrow", [](QWidget* w) { escrowtest::Click(w, "cmdCancel"); }}});
  // The escrow window's text is empty and no error window comes first, so no missing agent is
  // reported on this profile.
  EXPECT_EQ(Transcript(), "frmEscrow: \n");
  EXPECT_FALSE(fs::exists(mac_->Real(kEscrowFolder + "/recovery.enc")));
}

TEST_F(InteractiveRun, AGeneratedKeyIsEscrowedOnNewerSystems) {
  // Two system versions that both take the generated-key path.
  for (const std::string version : {"10.13.6", "12.6.1"}) {
    SCOPED_TRACE(version);
    Mac("modern-apfs", version);
    ExpectRun({{"frmEscrow", [](QWidget* w) { escrowtest::Click(w, "cmdYes"); }},
               {"frmGetUserPassword",
                [](QWidget* w) {
                  escrowtest::Type(w, "txtPassword", QString::fromStdString(kPassword));
                  escrowtest::Click(w, "cmdOK");
                }},
               {"frmNewRestoreKey", [](QWidget* w) { escrowtest::Click(w, "cmdClose"); }}});
    EXPECT_EQ(Count(Transcript(), "UNEXPECTED"), 0) << Transcript();
    // The decrypted escrow is one line: the fixed cid and kid, then the generated key.
    EXPECT_EQ(Escrowed(), "cid=1083211,kid=6D3E7A1B-2C4F-4E8A-9B0C-1D2E3F4A5B6C,enc=" + kNewKey + "\n")
        << Log();
    const std::string pf = Slurp(mac_->Real(kEscrowFolder + "/pf.txt"));
    EXPECT_EQ(pf.rfind("Escrow=True\n", 0), 0u) << pf;
    // The newline count, plus one when the last line has no newline, must be six lines either way.
    EXPECT_EQ(Count(pf, "\n") + (pf.ends_with("\n") ? 0 : 1), 6) << pf;
    // 0605 is read and write for the owner, nothing for the group, and read and execute for
    // others.
    EXPECT_EQ(Mode(mac_->Real(kEscrowFolder + "/recovery.enc")), 0605);
    // Neither secret may reach the commands the simulated Mac recorded, nor the log.
    EXPECT_EQ(mac_->Calls().find(kPassword), std::string::npos);
    EXPECT_EQ(mac_->Calls().find(kNewKey), std::string::npos);
    EXPECT_EQ(Log().find(kNewKey), std::string::npos);
  }
}

TEST_F(InteractiveRun, ATypedKeyIsEscrowedOnOlderSystems) {
  Mac("old-corestorage", "10.8.5");
  ExpectRun({{"frmEscrow", [](QWidget* w) { escrowtest::Click(w, "cmdYes"); }},
             {"frmGetKeyFromUser", [](QWidget* w) {
                escrowtest::Type(w, "txtRecoveryKey", kTypedKey);
                escrowtest::Type(w, "txtRecoveryKey2", kTypedKey);
                escrowtest::Click(w, "cmdOK");
              }}});
  EXPECT_EQ(Count(Transcript(), "UNEXPECTED"), 0) << Transcript();
  EXPECT_TRUE(fs::exists(mac_->Real(kEscrowFolder + "/pf.txt")));
  const std::string escrowed = Escrowed();
  // The typed key ends the decrypted line, after the same cid prefix as a generated key.
  EXPECT_NE(escrowed.find(",enc=" + kTypedKey.toStdString() + "\n"), std::string::npos) << escrowed;
  EXPECT_EQ(escrowed.rfind("cid=1083211,kid=", 0), 0u) << escrowed;
}

TEST_F(InteractiveRun, TheReplaceQuestion) {
  const std::string old = "the old escrow\n";
  struct Case {
    std::string name;
    std::vector<Step> steps;
    bool replaced;
    std::string transcript;
  } cases[] = {
      {"Cancel", {{"frmErrorDisplay", [](QWidget* w) { escrowtest::Click(w, "cmdCancel"); }}}, false,
       "frmErrorDisplay: " + kKeyExists + kHelpDesk + "\n"},
      {"close box then Cancel in the escrow window",
       {{"frmErrorDisplay", [](QWidget* w) { w->close(); }},
        {"frmEscrow", [](QWidget* w) { escrowtest::Click(w, "cmdCancel"); }},
        {"frmErrorDisplay", ClickOk}},
       false,
       "frmErrorDisplay: " + kKeyExists + kHelpDesk + "\nfrmEscrow: \nfrmErrorDisplay: " + kNoKey + kHelpDesk + "\n"},
      {"Yes", Then({{"frmErrorDisplay", ClickOk}}, EscrowAGeneratedKey()), true,
       "frmErrorDisplay: " + kKeyExists + kHelpDesk + "\nfrmEscrow: \nfrmGetUserPassword: \nfrmNewRestoreKey: \n"},
  };
  // Each case starts from an existing escrow and its metadata, so the replace question comes
  // first.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mac("modern-apfs");
    mac_->WriteFile(kEscrowFolder + "/recovery.enc", old);
    mac_->WriteFile(kEscrowFolder + "/pf.txt", kEarlierMetadata);
    ExpectRun(c.steps);
    EXPECT_EQ(Transcript(), c.transcript);
    const std::string now = Slurp(mac_->Real(kEscrowFolder + "/recovery.enc"));
    const std::string pf = Slurp(mac_->Real(kEscrowFolder + "/pf.txt"));
    if (c.replaced) {
      EXPECT_NE(now, old);
      // pf.txt describes the new escrow.
      const auto lines = Text::Split(pf, "\n");
      // The replaced pf.txt has six lines: Escrow, User, a new Date, the new file's SHA-1, the
      // ZizizuZar id, and a sixth not checked here.
      ASSERT_EQ(lines.size(), 6u) << pf;
      EXPECT_EQ(lines[0], "Escrow=True");
      EXPECT_EQ(lines[1], "User=alice");
      EXPECT_EQ(lines[3], "EscrowFileHash=" + Sha1(now));
      EXPECT_EQ(lines[4], "ZizizuZarID=6D3E7A1B-2C4F-4E8A-9B0C-1D2E3F4A5B6C");
      // The date must differ from the earlier escrow's.
      EXPECT_NE(lines[2], "Date=03/07/2018 14:05:09-0800");
    } else {
      EXPECT_EQ(now, old) << "a replace that did not happen keeps the old escrow";
      EXPECT_EQ(pf, kEarlierMetadata);
    }
    // The no-key message is shown, never logged.
    EXPECT_EQ(Log().find(kNoKey), std::string::npos);
  }
}

TEST_F(InteractiveRun, AReplaceThatCannotBeWrittenKeepsTheEarlierEscrowAndSaysSo) {
  const std::string old = "the old escrow\n";
  struct Case {
    std::string name;
    std::function<void(SimMac&)> prepare;
    std::string logged;  // the start of the writer's error line
  } cases[] = {
      {"openssl missing",
       [&](SimMac& mac) {
         mac.WriteFile(kEscrowFolder + "/recovery.enc", old);
         mac.SetFact("no-openssl", "");
       },
       "The recovery string could not be encrypted; nothing is written."},
      {"a folder in the way of recovery.enc",
       [](SimMac& mac) { mac.WriteFile(kEscrowFolder + "/recovery.enc/inside", "not ours"); },
       "Exception Error in modFiles.WriteFile."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mac("modern-apfs");
    c.prepare(*mac_);
    mac_->WriteFile(kEscrowFolder + "/pf.txt", kEarlierMetadata);
    const auto before = escrowtest::FolderContents(mac_->Real(kEscrowFolder));
    // Yes to replace, then the generated-key windows, then the encryption error box, then the
    // no-key window.
    ExpectRun(Then(Then({{"frmErrorDisplay", ClickOk}}, EscrowAGeneratedKey()),
                   {{"", OkBox}, {"frmErrorDisplay", ClickOk}}));
    EXPECT_EQ(Transcript(), "frmErrorDisplay: " + kKeyExists + kHelpDesk +
                                "\nfrmEscrow: \nfrmGetUserPassword: \nfrmNewRestoreKey: \n: " + kEncryptionError +
                                "\nfrmErrorDisplay: " + kNoKey + kHelpDesk + "\n");
    // FolderContents compares the whole escrow folder, so neither a partial recovery.enc nor a
    // rewritten pf.txt may be left behind.
    EXPECT_EQ(escrowtest::FolderContents(mac_->Real(kEscrowFolder)), before)
        << "the earlier recovery.enc and its pf.txt stay as they were";
    const std::string log = Log();
    EXPECT_NE(log.find("]  !ERROR--->[clsEncryptionDetection.UpdateBigfixEncryptionFileNoAuthenticate] " + c.logged),
              std::string::npos)
        << log;
    // The failed write must keep the run from logging any [UpdateCorvaneFile] step.
    EXPECT_EQ(log.find("[UpdateCorvaneFile]"), std::string::npos) << log;
  }
}

TEST_F(InteractiveRun, AFirstEscrowIntoAPlantedLinkSaysSoAndClaimsNothing) {
  const std::string maker = "/Library/Application Support/Velmoria";
  struct Case {
    std::string name;
    std::string linkAt;
    std::string logged;
  } cases[] = {
      {"at the escrow folder", kEscrowFolder, "/Library/Application\\ Support/Velmoria/FV is a symbolic link"},
      {"at the Velmoria folder", maker, "/Library/Application\\ Support/Velmoria is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mac("modern-apfs");
    ScratchFolder scratch;
    const std::string elsewhere = scratch.Path() + "/elsewhere";
    // The link points at a folder holding what was at its place.
    fs::create_directories(mac_->Real(c.linkAt));
    // The real folder moves aside and a link to it takes its place, so the path still resolves,
    // but through a link.
    fs::rename(mac_->Real(c.linkAt), elsewhere);
    fs::create_symlink(elsewhere, mac_->Real(c.linkAt));
    const auto before = escrowtest::FolderContents(elsewhere);
    // There is no earlier escrow here, so no replace question: only the three escrow windows, then
    // the error box.
    ExpectRun(Then(EscrowAGeneratedKey(), {{"", OkBox}}));
    EXPECT_EQ(Transcript(), "frmEscrow: \nfrmGetUserPassword: \nfrmNewRestoreKey: \n: " + kEncryptionError + "\n");
    EXPECT_EQ(escrowtest::FolderContents(elsewhere), before) << "nothing is written through the link";
    const std::string log = Log();
    // The logged path escapes its space with a backslash, as a shell would.
    EXPECT_NE(log.find("]  !ERROR--->[clsEncryptionDetection.UpdateBigfixEncryptionFileNoAuthenticate] " + c.logged),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("[UpdateCorvaneFile]"), std::string::npos) << log;
  }
}

// ---- quitting part-way ----

// File > Quit (Ctrl+Q): chosen in the window's own menu bar, or in the
// application's when the window shows none.
void ChooseQuit(QWidget* w) {
  QAction* quit = MainMenuBar::Instance().Item("FileQuit");
  // The window's own File menu wins over the application menu bar's item when it has a FileQuit
  // action.
  if (auto* file = w->findChild<QMenu*>("FileMenu")) {
    for (QAction* item : file->actions()) {
      if (item->objectName() == "FileQuit") quit = item;
    }
  }
  // With no Quit item to choose, status 97 fails the run's expected 0.
  if (quit == nullptr) std::_Exit(97);
  // Queued, so Quit is triggered from the event loop after Poll returns, not inside it.
  QMetaObject::invokeMethod(quit, &QAction::trigger, Qt::QueuedConnection);
}

// The application's quit event, as the desktop sends it when the user quits
// the program from outside its windows.
void QuitEvent(QWidget*) {
  // Posted with a zero delay, so the quit runs after Poll returns.
  QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
}

// A message box answered while the new-key window is still showing is a
// fault: the escrow runs only once that window is gone.
void OkBoxWithTheKeyGone(QWidget* w) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // Status 96 fails the run if the key window is still on screen when the box is answered.
    if (window->objectName() == "frmNewRestoreKey" && window->isVisible()) std::_Exit(96);
  }
  OkBox(w);
}

// The log lines from the workflow's first one on, without their date and
// time, the lines they continue on, and what differs from run to run (the
// encrypted text and its hash).
std::vector<std::string> EscrowLogLines(const std::string& log) {
  std::vector<std::string> lines;
  // Starts at the beginning of the line that holds the workflow's first message. On the log's
  // first line rfind gives npos, and npos + 1 is 0.
  const auto from = log.find("[modZizizuZar.EvaluateRecoveryKeyOptions] Get Recovery key");
  if (from == std::string::npos) return lines;
  for (const std::string& line : Text::Split(log.substr(log.rfind('\n', from) + 1), "\n")) {
    const auto stamp = line.find("] ");
    // Lines not starting with '[' continue the line before; they are dropped, as are lines without
    // a stamp.
    if (!line.starts_with("[") || stamp == std::string::npos) continue;
    // Everything after the first "] " is kept, so the stamp is dropped.
    std::string message = line.substr(stamp + 2);
    for (const std::string varying : {"Recovery String: ", "Hash generated = "}) {
      // Cuts the message right after a varying label: "Hash generated = abc" becomes "Hash
      // generated = ".
      if (const auto at = message.find(varying); at != std::string::npos) message.resize(at + varying.size());
    }
    lines.push_back(message);
  }
  return lines;
}

// Each way of quitting is a test of its own: each makes two whole runs.
struct QuitCase {
  std::string name;
  bool replacing;
  // Answers frmNewRestoreKey in place of its Close button.
  Action quit;
  // When true, the flow runs from the open event inside app.exec; otherwise it is called directly.
  bool inEventLoop;
};
// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }

class QuittingWhileTheNewKeyIsShown : public InteractiveRun, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuittingWhileTheNewKeyIsShown, EscrowsItFirst) {
  const QuitCase& c = GetParam();
  // What closing the window does, then what quitting there does.
  struct Outcome {
    std::string transcript;
    std::vector<std::string> log;
    int restrictedFlags = 0;
  } closed, quit;
  // The first run closes the key window and the second quits there; the two outcomes must match.
  for (Outcome* outcome : {&closed, &quit}) {
    Mac("modern-apfs");
    if (c.replacing) {
      mac_->WriteFile(kEscrowFolder + "/recovery.enc", "the old escrow\n");
      mac_->WriteFile(kEscrowFolder + "/pf.txt", kEarlierMetadata);
    }
    const std::string shownKey = transcript_ + ".key";
    const Action leave = outcome == &quit ? c.quit : Action([](QWidget* w) { escrowtest::Click(w, "cmdClose"); });
    auto steps = EscrowAGeneratedKey();
    // The shown key is written to a file, since the child's memory is gone when the parent checks
    // it.
    steps.back().action = [leave, shownKey](QWidget* w) {
      std::ofstream(shownKey) << w->findChild<QLabel*>("lblKey")->text().toStdString();
      leave(w);
    };
    // With an earlier escrow, the replace question must be answered first.
    if (c.replacing) steps = Then({{"frmErrorDisplay", ClickOk}}, steps);
    if (c.inEventLoop) ExpectProgramRun(steps);
    else ExpectRun(steps);
    // The key the window showed is the one fdesetup handed out.
    EXPECT_EQ(Slurp(shownKey), kNewKey);
    // recovery.enc holds the key that was shown, pf.txt describes it.
    EXPECT_EQ(Escrowed(), "cid=1083211,kid=6D3E7A1B-2C4F-4E8A-9B0C-1D2E3F4A5B6C,enc=" + kNewKey + "\n") << Log();
    const std::string escrow = Slurp(mac_->Real(kEscrowFolder + "/recovery.enc"));
    const auto lines = Text::Split(Slurp(mac_->Real(kEscrowFolder + "/pf.txt")), "\n");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Escrow=True");
    EXPECT_EQ(lines[3], "EscrowFileHash=" + Sha1(escrow));
    EXPECT_EQ(lines[4], "ZizizuZarID=6D3E7A1B-2C4F-4E8A-9B0C-1D2E3F4A5B6C");
    *outcome = {Transcript(), EscrowLogLines(Log()), Count(mac_->Calls(), "RestrictedData")};
  }
  // The same windows, log lines and commands as when the window is closed.
  EXPECT_EQ(Count(quit.transcript, "UNEXPECTED"), 0) << quit.transcript;
  // Quitting must lead through the same windows and the same escrow log lines as closing.
  EXPECT_EQ(quit.transcript, closed.transcript);
  EXPECT_EQ(quit.log, closed.log);

  EXPECT_EQ(Count(Text::Join(quit.log, "\n"), "Recovery key obtained"), 1);
  // Two commands naming RestrictedData run in either case.
  EXPECT_EQ(quit.restrictedFlags, 2);
  EXPECT_EQ(quit.restrictedFlags, closed.restrictedFlags);
}

// Each test's name comes from its QuitCase's name.
INSTANTIATE_TEST_SUITE_P(
    InteractiveRun, QuittingWhileTheNewKeyIsShown,
    ::testing::Values(QuitCase{"FileQuitFirstEscrow", false, ChooseQuit, false},
                      QuitCase{"FileQuitReplacingAKey", true, ChooseQuit, false},
                      QuitCase{"TheQuitEventFirstEscrow", false, QuitEvent, true},
                      QuitCase{"TheQuitEventReplacingAKey", true, QuitEvent, true}),
    [](const ::testing::TestParamInfo<QuitCase>& info) { return info.param.name; });

TEST_F(InteractiveRun, QuittingWhileTheNewKeyIsShownSaysWhatCouldNotBeEscrowed) {
  // The new key cannot be encrypted: the same boxes as when the window is
  // closed, and the earlier escrow stays.
  for (const bool inEventLoop : {false, true}) {
    SCOPED_TRACE(inEventLoop ? "the quit event" : "File > Quit");
    Mac("modern-apfs");
    mac_->WriteFile(kEscrowFolder + "/recovery.enc", "the old escrow\n");
    mac_->WriteFile(kEscrowFolder + "/pf.txt", kEarlierMetadata);
    // Without openssl the new key cannot be encrypted.
    mac_->SetFact("no-openssl", "");
    const auto before = escrowtest::FolderContents(mac_->Real(kEscrowFolder));
    auto steps = Then({{"frmErrorDisplay", ClickOk}}, EscrowAGeneratedKey());
    // Quit takes the place of Close at the key window.
    steps.back().action = inEventLoop ? QuitEvent : ChooseQuit;
    // The error box must come only after the key window is gone, followed by the no-key window.
    steps = Then(steps, {{"", OkBoxWithTheKeyGone}, {"frmErrorDisplay", ClickOk}});
    if (inEventLoop) ExpectProgramRun(steps);
    else ExpectRun(steps);
    EXPECT_EQ(Transcript(), "frmErrorDisplay: " + kKeyExists + kHelpDesk +
                                "\nfrmEscrow: \nfrmGetUserPassword: \nfrmNewRestoreKey: \n: " + kEncryptionError +
                                "\nfrmErrorDisplay: " + kNoKey + kHelpDesk + "\n");
    // The earlier escrow and its pf.txt are left exactly as they were.
    EXPECT_EQ(escrowtest::FolderContents(mac_->Real(kEscrowFolder)), before);
  }
}

TEST_F(InteractiveRun, QuittingBeforeANewKeyExistsJustQuits) {
  const std::string old = "the old escrow\n";
  struct Case {
    std::string name;
    bool replacing;
    std::vector<Step> steps;
    std::string transcript;
  } cases[] = {
      {"at the escrow question", false, {{"frmEscrow", ChooseQuit}}, "frmEscrow: \n"},
      {"at the escrow question, replacing a key", true,
       {{"frmErrorDisplay", ClickOk}, {"frmEscrow", ChooseQuit}},
       "frmErrorDisplay: " + kKeyExists + kHelpDesk + "\nfrmEscrow: \n"},
      {"in the password window", false,
       {{"frmEscrow", [](QWidget* w) { escrowtest::Click(w, "cmdYes"); }}, {"frmGetUserPassword", ChooseQuit}},
       "frmEscrow: \nfrmGetUserPassword: \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mac("modern-apfs");
    if (c.replacing) {
      mac_->WriteFile(kEscrowFolder + "/recovery.enc", old);
      mac_->WriteFile(kEscrowFolder + "/pf.txt", kEarlierMetadata);
    }
    const auto before = escrowtest::FolderContents(mac_->Real(kEscrowFolder));
    ExpectRun(c.steps);
    EXPECT_EQ(Transcript(), c.transcript);
    EXPECT_EQ(escrowtest::FolderContents(mac_->Real(kEscrowFolder)), before);
    // Quitting before a new key exists runs no changerecovery and no RestrictedData command, and
    // logs no obtained key.
    EXPECT_EQ(mac_->Calls().find("changerecovery"), std::string::npos);
    EXPECT_EQ(mac_->Calls().find("RestrictedData"), std::string::npos);
    EXPECT_EQ(Log().find("Recovery key obtained"), std::string::npos);
  }
}

}  // namespace
