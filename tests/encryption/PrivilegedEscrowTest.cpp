// The escrow file written through the privileged shell: the same result as
// the plain writer, one authorization for all its commands, and an escrow
// folder that is never open to others, whatever fails.
#include "../escrow/EscrowTestSupport.h"
#include "AuthorizationShell.h"
#include "EncryptionTestSupport.h"
#include "EscrowDecryption.h"
#include "PrivilegedProbe.h"
#include "Text.h"
#include "clsOpenSSL.h"

#include <QProcess>
#include <QStringList>
#include <algorithm>

using namespace encryption_test;

namespace {

// The recovery key handed to the writer through sMyKey; its text must come back inside the
// decrypted escrow and must never show up in the recorded calls.
const std::string kKey = "QX4T-7NHB-2KLP-9WDF-6MRC-3JVZ";
// The folder the first privileged command makes; when it is a symbolic link, the writer stops
// before asking for any rights.
const std::string kMaker = "/Library/Application Support/Velmoria";
const std::string kRestrictedPlist = "/Library/Preferences/edu.velmoria.PGP.plist";
// Prefix that every log entry of the writer carries, so its entries can be counted and compared
// apart from other log lines.
const std::string kWriter = "[clsEncryptionDetection.UpdateBigfixEncryptionFileAuthenticate] ";
// The writer's log line for its first authorized command; runs that reach that command expect it
// exactly once.
const std::string kFirstLine = kWriter + "AuthorizeAndExecute: /bin/mkdir " + kMaker;
// Exact text of the failure dialog; runs that fail while not silent expect it once, while silent
// or successful runs expect no dialog at all.
const std::string kFailureBox =
    "Unable to create the encrypted recovery key file.\n"
    "This means that we will NOT be able to save your recovery key to the Velmoria key escrow database.\n"
    "\n"
    "For assistance please submit a DuzeDE ticket or call (555) 010-2000.";

// Puts a prior escrow in place, with the escrow file, the metadata file and the folder all at
// 0605: others may read and enter but only the owner writes, so 0605 & 022 is 0. The
// refused-rights test checks that the folder keeps exactly this mode.
void PlaceEarlierEscrow(const SimMac& mac) {
  mac.WriteFile(kEscrowFile, "OLD-CIPHERTEXT");
  mac.WriteFile(kMetadataFile, "Escrow=True\nUser=alice");
  for (const auto& path : {kEscrowFile, kMetadataFile, kEscrowFolder}) mac.SetMode(path, 0605);
}

// Every tool the writer runs first notes the escrow folder's mode in
// .machine/modes, so the test sees the folder between all of its steps.
void WatchFolderModes(const SimMac& mac) {
  for (const std::string tool : {"/bin/chmod", "/bin/mkdir", "/usr/sbin/chown", "/usr/bin/defaults"}) {
    const std::string real = mac.Real(tool);
    // The real tool is moved aside to its path plus .real and a wrapper script takes its place;
    // the wrapper appends the folder's mode as stat prints it in octal, such as 700, then execs
    // the real tool with the same arguments, so the tool's output and exit status are what the
    // writer sees.
    std::filesystem::rename(real, real + ".real");
    // Both paths are prefixed with the QUORRALIS_ROOT variable from the wrapper's environment; if
    // the folder does not exist, stat's error is discarded and no mode line is written for that
    // call.
    mac.WriteFile(tool, "#!/bin/sh\n"
                        "stat -c %a \"$QUORRALIS_ROOT" + kEscrowFolder + "\" >> \"$QUORRALIS_ROOT/.machine/modes\" "
                        "2>/dev/null\nexec \"$0.real\" \"$@\"\n");
    ::chmod(real.c_str(), 0755);
  }
}

// Trims the text and splits it on LF only, the line end the wrappers write.
std::vector<std::string> Lines(const std::string& text) { return Text::Split(Text::Trim(text), "\n"); }

// Reads every mode the wrappers recorded and fails on any mode that lets group or others write.
void ExpectNeverOpenToOthers(const SimMac& mac) {
  for (const auto& mode : Lines(mac.Fact("modes"))) {
    // std::stoi throws on an empty string, so empty entries are skipped instead of parsed.
    if (mode.empty()) continue;
    // Base 8 reads the stat output as octal: "755" gives 0755, whose 022 bits are clear, while
    // "775" gives 0775, and 0775 & 022 is 020, a failure.
    const int bits = std::stoi(mode, nullptr, 8);
    EXPECT_EQ(bits & 022, 0) << "the escrow folder was mode " << mode;
  }
}

// Fixture whose TearDown, after the base class has torn down, checks that each test leaves no
// authorization shell on the app, no mouse cursor set and no privileged tool still running.
class PrivilegedEscrowTest : public AppStateTest {
 protected:
  void TearDown() override {
    AppStateTest::TearDown();
    EXPECT_FALSE(App::Current().AuthShell);
    EXPECT_EQ(App::Current().MouseCursor(), std::nullopt);
    EXPECT_EQ(PrivilegedPipe::RunningTools(), 0);
  }
  // Installs a fresh clsOpenSSL as the app's encrypter; each case calls it after building its
  // SimMac, so the encrypter of an earlier case is replaced.
  static void UseEncrypter() { App::Current().Encrypter = std::make_shared<clsOpenSSL>(std::nullopt, false); }
};

// An encrypter whose public key text is empty; the tests that install it expect the writer to log
// that the recovery string could not be encrypted and to leave the earlier escrow file as it was.
class NoPublicKey : public clsOpenSSL {
 public:
  NoPublicKey() : clsOpenSSL(std::nullopt, false) {}

 protected:
  std::string PublicKeyText() const override { return {}; }
};

}  // namespace

// Runs once on a fresh machine and once over an earlier escrow at 0605, checking the written file,
// the exact privileged commands, the single authorization and the log.
TEST_F(PrivilegedEscrowTest, EscrowsTheKeyThroughOneAuthorizationAndLocksItDown) {
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "over an earlier escrow" : "first escrow");
    SimMac mac;
    if (earlier) PlaceEarlierEscrow(mac);
    WatchFolderModes(mac);
    // Calls are cleared after the setup writes and renames, so the counts below cover only the
    // writer's run.
    mac.ClearCalls();
    LogCapture log;
    BoxWatcher boxes;
    App::Current().sMyKey = kKey;
    UseEncrypter();

    EXPECT_TRUE(clsEncryptionDetection().UpdateBigfixEncryptionFile(true));

    // The escrow file must have the same length that the failing-tool and later-command tests
    // expect.
    const std::string escrowText = ReadFile(mac.Real(kEscrowFile));
    EXPECT_EQ(escrowText.size(), 694u);
    // The plaintext is checked only in builds where BuiltWithTestKey holds; it must end with enc=
    // followed by the key and a newline.
    if (BuiltWithTestKey()) {
      EXPECT_EQ(DecryptEscrowFile(escrowText),
                "cid=1083211,kid=6D3E7A1B-2C4F-4E8A-9B0C-1D2E3F4A5B6C,enc=" + kKey + "\n");
    }
    ExpectLockedDown(mac, kEscrowFolder);
    ExpectLockedDown(mac, kEscrowFile);
    // The metadata file exists only when an earlier escrow was placed.
    if (earlier) ExpectLockedDown(mac, kMetadataFile);
    EXPECT_NE(ReadFile(mac.Real(kRestrictedPlist)).find("RestrictedData"), std::string::npos);
    // Every mode the wrappers noted between steps must lack group and other write, not only the
    // final mode.
    ExpectNeverOpenToOthers(mac);

    const std::string folder = kEscrowFolder;
    // The exact list and order of commands: the folder is made, given to the running uid and set
    // to 700, its contents set to 600, then others get read and enter, so the folder ends at 600
    // plus o+rx, which is 605, before ownership goes to root:wheel and the restricted-data flag is
    // written. Any extra, missing or reordered command fails here.
    EXPECT_EQ(mac.PrivilegedCommands(), (std::vector<std::string>{
                                           "/bin/mkdir " + kMaker,
                                           "/bin/mkdir " + folder,
                                           "/usr/sbin/chown " + std::to_string(::getuid()) + " " + folder,
                                           "/bin/chmod 700 " + folder,
                                           "/bin/chmod -R 600 " + folder,
                                           "/bin/chmod -R o+rx " + folder,
                                           "/usr/sbin/chown -R root:wheel " + folder,
                                           "/usr/bin/defaults write /Library/Preferences/edu.velmoria.PGP "
                                           "RestrictedData 1",
                                       }));
    // All eight commands share a single AuthorizationCreate, and the matching free call is made
    // exactly once.
    EXPECT_EQ(mac.CallCount("AuthorizationCreate"), 1) << "one authorization";
    EXPECT_EQ(mac.CallCount("AuthorizationFree\t8"), 1);
    // The key text must appear in no recorded call, arguments included.
    EXPECT_EQ(mac.Calls().find(kKey), std::string::npos);

    EXPECT_TRUE(boxes.Boxes().empty());
    // A successful run logs exactly one writer entry, and it is the first-command line.
    EXPECT_EQ(log.EntriesStartingWith(kWriter).size(), 1u) << log.Text();
    EXPECT_EQ(log.EntriesStartingWith(kFirstLine).size(), 1u) << log.Text();
    // The empty error list is required only when the test runs with effective uid 0; under another
    // user the errors are not checked.
    if (::geteuid() == 0) {
      EXPECT_EQ(log.Errors(), std::vector<std::string>{});
    }
  }
}

// For each way the first authorized command can fail to start, the writer returns false, runs
// nothing more, leaves the earlier escrow and its 0605 folder as they were, and logs the reason
// text for that answer.
TEST_F(PrivilegedEscrowTest, WithoutRightsAtTheFirstCommandNothingElseHappens) {
  struct Case {
    std::string answer;
    std::string why;
  } cases[] = {
      {"cancelled", "The user canceled the operation."},
      {"denied", "The Security Server denied authorization for one or more requested rights. This error is also "
                 "returned if there was no definition found in the policy database, or a definition could not be "
                 "created."},
      {"cannot-start", "The tool failed to execute."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    SimMac mac;
    PlaceEarlierEscrow(mac);
    // The listing taken here must match the one taken after the run.
    const auto before = escrowtest::FolderContents(mac.Real(kMaker));
    // The simulated authorization gives this answer to the first command.
    mac.SetFact("authorization", c.answer + "\n");
    mac.ClearCalls();
    LogCapture log;
    BoxWatcher boxes;
    App::Current().sMyKey = kKey;
    UseEncrypter();

    EXPECT_FALSE(clsEncryptionDetection().UpdateBigfixEncryptionFile(true));

    EXPECT_EQ(mac.PrivilegedCommands(), std::vector<std::string>{"/bin/mkdir " + kMaker});
    EXPECT_EQ(escrowtest::FolderContents(mac.Real(kMaker)), before);
    EXPECT_EQ(mac.Mode(kEscrowFolder), 0605);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(log.EntriesStartingWith(kWriter),
              (std::vector<std::string>{kFirstLine}));
    // The single error is the command, then " was not started: ", then the reason text for that
    // answer.
    EXPECT_EQ(log.Errors(), std::vector<std::string>{kWriter + "/bin/mkdir " + kMaker +
                                                          " was not started: " + c.why});
    // No flag file is written when the first command does not start.
    EXPECT_FALSE(std::filesystem::exists(mac.Real(kRestrictedPlist)));
  }
}

// A chmod or chown that starts but exits 1 is logged once for each of its commands, yet the writer
// still succeeds and the folder never becomes writable by group or others.
TEST_F(PrivilegedEscrowTest, AToolThatFailsIsLoggedAndTheFolderStaysClosed) {
  struct Case {
    std::string name;
    std::string tool;
    std::vector<std::string> failed;  // the command lines logged as failed
  } cases[] = {
      {"chmod", "/bin/chmod", {"/bin/chmod 700 F", "/bin/chmod -R 600 F", "/bin/chmod -R o+rx F"}},
      {"chown", "/usr/sbin/chown", {"/usr/sbin/chown UID F", "/usr/sbin/chown -R root:wheel F"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimMac mac;
    PlaceEarlierEscrow(mac);
    // The failing script prints a message and exits 1; its output becomes the tail of each logged
    // error.
    mac.WriteFile(c.tool, "#!/bin/sh\necho \"" + c.name + ": Operation not permitted\"\nexit 1\n");
    ::chmod(mac.Real(c.tool).c_str(), 0755);
    // Called after the failing script is written, so it is that script which is moved to .real and
    // wrapped, and the mode is still noted before each failing call.
    WatchFolderModes(mac);
    LogCapture log;
    BoxWatcher boxes;
    App::Current().sMyKey = kKey;
    UseEncrypter();

    // A tool that fails after it started does not make the write fail.
    EXPECT_TRUE(clsEncryptionDetection().UpdateBigfixEncryptionFile(true));

    ExpectNeverOpenToOthers(mac);
    EXPECT_EQ(Facts(mac.Real(kEscrowFolder)).mode & 022, 0);
    EXPECT_EQ(ReadFile(mac.Real(kEscrowFile)).size(), 694u);
    std::vector<std::string> expected;
    for (std::string line : c.failed) {
      // "UID" becomes the numeric uid and " F" the escrow folder, so for uid 501 "/usr/sbin/chown
      // UID F" becomes "/usr/sbin/chown 501 " followed by the folder path.
      line = Text::Replace(Text::Replace(line, "UID", std::to_string(::getuid())), " F", " " + kEscrowFolder);
      expected.push_back(kWriter + line + " failed with exit status 1: " + c.name + ": Operation not permitted");
    }
    EXPECT_EQ(log.Errors(), expected);
    EXPECT_TRUE(boxes.Boxes().empty());
  }
}

// When nothing is written, the earlier escrow and metadata stay, the folder is still locked down,
// the failure dialog appears unless silent, and the flag file exists only in silent runs.
TEST_F(PrivilegedEscrowTest, AFailedWriteKeepsTheEarlierEscrowAndLocksTheFolderDown) {
  struct Case {
    std::string name;
    bool silent;
    bool plantLink;
    std::string logged;
  } cases[] = {
      {"nothing to write", false, false, kWriter + "The recovery string could not be encrypted; nothing is written."},
      {"nothing to write, silent", true, false,
       kWriter + "The recovery string could not be encrypted; nothing is written."},
      {"a link planted at recovery.enc", false, true,
       kWriter + kEscrowFolderShell +
           "/recovery.enc is a symbolic link; it is removed and nothing is written through it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimMac mac;
    ScratchFolder scratch;
    PlaceEarlierEscrow(mac);
    // The escrow file is replaced by a link to a scratch file whose content must survive the run.
    if (c.plantLink) {
      WriteReal(scratch.Path() + "/precious", "precious");
      std::filesystem::remove(mac.Real(kEscrowFile));
      std::filesystem::create_symlink(scratch.Path() + "/precious", mac.Real(kEscrowFile));
    }
    WatchFolderModes(mac);
    LogCapture log;
    BoxWatcher boxes;
    App& app = App::Current();
    app.bSilent = c.silent;
    app.sMyKey = kKey;
    // The link case uses the real encrypter, so the link, not a missing key, is what stops the
    // write.
    if (c.plantLink) UseEncrypter();
    else app.Encrypter = std::make_shared<NoPublicKey>();

    EXPECT_FALSE(clsEncryptionDetection().UpdateBigfixEncryptionFile(true));

    EXPECT_EQ(log.Errors(), std::vector<std::string>{c.logged});
    EXPECT_EQ(boxes.Texts(), c.silent ? std::vector<std::string>{} : std::vector<std::string>{kFailureBox});
    ExpectLockedDown(mac, kEscrowFolder);
    ExpectNeverOpenToOthers(mac);
    if (c.plantLink) {
      EXPECT_EQ(ReadFile(scratch.Path() + "/precious"), "precious");
      // symlink_status does not follow the link, so this shows that the link itself is gone, not
      // just its target.
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(mac.Real(kEscrowFile))));
    } else {
      EXPECT_EQ(ReadFile(mac.Real(kEscrowFile)), "OLD-CIPHERTEXT");
    }
    EXPECT_EQ(ReadFile(mac.Real(kMetadataFile)), "Escrow=True\nUser=alice");
    // The flag only where a silent run asks for it.
    EXPECT_EQ(std::filesystem::exists(mac.Real(kRestrictedPlist)), c.silent);
  }
}

// With the escrow folder itself replaced by a link to a 0755 scratch folder, only the maker mkdir
// runs: the target keeps its mode, gets no files, and the dialog is shown.
TEST_F(PrivilegedEscrowTest, APlantedLinkAtTheEscrowFolderIsNeverFollowed) {
  SimMac mac;
  ScratchFolder scratch;
  std::filesystem::remove_all(mac.Real(kEscrowFolder));
  std::filesystem::create_directories(scratch.Path() + "/elsewhere");
  ::chmod((scratch.Path() + "/elsewhere").c_str(), 0755);
  std::filesystem::create_directories(mac.Real(kMaker));
  std::filesystem::create_symlink(scratch.Path() + "/elsewhere", mac.Real(kEscrowFolder));
  mac.ClearCalls();
  LogCapture log;
  BoxWatcher boxes;
  App::Current().sMyKey = kKey;
  UseEncrypter();

  EXPECT_FALSE(clsEncryptionDetection().UpdateBigfixEncryptionFile(true));

  // No chown or chmod reaches the link target.
  EXPECT_EQ(mac.PrivilegedCommands(), std::vector<std::string>{"/bin/mkdir " + kMaker});
  EXPECT_EQ(Facts(scratch.Path() + "/elsewhere").mode, 0755);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.Path() + "/elsewhere"));
  // The path in the message is the escaped form held in kEscrowFolderShell.
  EXPECT_EQ(log.Errors(),
            std::vector<std::string>{kWriter + kEscrowFolderShell + " is a symbolic link; nothing is written there."});
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kFailureBox});
}

// A link in place of the maker folder is found before any command, so in both modes no rights are
// asked for and nothing is written or flagged.
TEST_F(PrivilegedEscrowTest, AFailureBeforeTheFirstCommandAsksForNoRights) {
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "silent" : "interactive");
    SimMac mac;
    ScratchFolder scratch;
    PlaceEarlierEscrow(mac);
    // A link planted in place of the Velmoria folder.
    std::filesystem::create_directories(scratch.Path() + "/elsewhere");
    // The maker folder, with the earlier escrow inside it, moves to the scratch area and a link to
    // it takes its place, so the old escrow stays reachable through the link.
    std::filesystem::rename(mac.Real(kMaker), scratch.Path() + "/elsewhere/Velmoria");
    std::filesystem::create_symlink(scratch.Path() + "/elsewhere/Velmoria", mac.Real(kMaker));
    mac.ClearCalls();
    LogCapture log;
    BoxWatcher boxes;
    App& app = App::Current();
    app.bSilent = silent;
    app.sMyKey = kKey;
    UseEncrypter();

    EXPECT_FALSE(clsEncryptionDetection().UpdateBigfixEncryptionFile(true));

    EXPECT_EQ(mac.PrivilegedCommands(), std::vector<std::string>{});
    EXPECT_EQ(mac.CallCount("AuthorizationCreate"), 0) << "no administrator prompt";
    EXPECT_FALSE(std::filesystem::exists(mac.Real(kRestrictedPlist)));
    // The logged path escapes the space with a backslash.
    EXPECT_EQ(log.Errors(), std::vector<std::string>{kWriter + "/Library/Application\\ Support/Velmoria" +
                                                          " is a symbolic link; nothing is written there."});
    // The earlier escrow at FV/recovery.enc under the moved folder is left untouched.
    EXPECT_EQ(ReadFile(scratch.Path() + "/elsewhere/Velmoria/FV/recovery.enc"), "OLD-CIPHERTEXT");
    EXPECT_EQ(boxes.Texts(), silent ? std::vector<std::string>{} : std::vector<std::string>{kFailureBox});
  }
}

// When chown cannot be run later on, each of its two commands is logged as not started, the other
// commands still run under the one authorization, and the result depends only on whether there is
// anything to write.
TEST_F(PrivilegedEscrowTest, ALaterCommandThatDoesNotStartIsSaidAndTheWriterGoesOn) {
  struct Case {
    std::string name;
    std::string tool;      // a tool that cannot be run (the host has none at that path)
    bool nothingToWrite;   // the recovery string could not be encrypted
    std::vector<std::string> notStarted;
  } cases[] = {
      {"chown", "/usr/sbin/chown", false, {"/usr/sbin/chown UID F", "/usr/sbin/chown -R root:wheel F"}},
      {"chown, nothing to write", "/usr/sbin/chown", true,
       {"/usr/sbin/chown UID F", "/usr/sbin/chown -R root:wheel F"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimMac mac;
    PlaceEarlierEscrow(mac);
    WatchFolderModes(mac);
    // Still there, but not a program any more.
    ::chmod(mac.Real(c.tool).c_str(), 0644);
    mac.ClearCalls();
    LogCapture log;
    BoxWatcher boxes;
    App& app = App::Current();
    // Silent, so no dialog appears even when nothing is written, and the flag file is written in
    // both cases.
    app.bSilent = true;
    app.sMyKey = kKey;
    if (c.nothingToWrite) app.Encrypter = std::make_shared<NoPublicKey>();
    else UseEncrypter();

    EXPECT_EQ(clsEncryptionDetection().UpdateBigfixEncryptionFile(true), !c.nothingToWrite);

    std::vector<std::string> expected;
    if (c.nothingToWrite) expected.push_back(kWriter + "The recovery string could not be encrypted; nothing is written.");
    for (std::string line : c.notStarted) {
      line = Text::Replace(Text::Replace(line, "UID", std::to_string(::getuid())), " F", " " + kEscrowFolder);
      expected.push_back(kWriter + line + " was not started: The tool failed to execute.");
    }
    // Swaps the first two entries to match the writer's order: {encrypt, chown UID, chown -R}
    // becomes {chown UID, encrypt, chown -R}.
    if (c.nothingToWrite) std::rotate(expected.begin(), expected.begin() + 1, expected.begin() + 2);
    EXPECT_EQ(log.Errors(), expected);
    // Every other command still ran, through the one authorization.
    EXPECT_EQ(mac.PrivilegedCommands().size(), 8u);
    EXPECT_EQ(mac.CallCount("AuthorizationCreate"), 1);
    ExpectNeverOpenToOthers(mac);
    EXPECT_EQ(Facts(mac.Real(kEscrowFolder)).mode & 022, 0);
    ExpectLockedDown(mac, kEscrowFolder);
    if (c.nothingToWrite) {
      EXPECT_EQ(ReadFile(mac.Real(kEscrowFile)), "OLD-CIPHERTEXT");
    } else {
      EXPECT_EQ(ReadFile(mac.Real(kEscrowFile)).size(), 694u);
    }
    EXPECT_TRUE(std::filesystem::exists(mac.Real(kRestrictedPlist)));
    EXPECT_TRUE(boxes.Boxes().empty());
  }
}
