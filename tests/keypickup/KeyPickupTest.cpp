// The recovery-key pickup, as the current user and through the privileged
// shell: a key left in recovery.plist ends up in recovery.enc and the plist
// goes, and nothing is lost or left open when anything fails on the way.
#include "../encryption/EncryptionTestSupport.h"
#include "../encryption/EscrowDecryption.h"
#include "AuthorizationShell.h"
#include "FolderItem.h"
#include "Text.h"
#include "clsOpenSSL.h"

#include <QProcess>
#include <QStringList>

// Forwards to clsEncryptionDetection::GetRestoreKey, so the tests reach it through one call. The
// authenticate flag selects the plain run or the run through the privileged shell, which log under
// kPlain and kPrivileged.
struct KeyPickupProbe {
  static std::string GetRestoreKey(clsEncryptionDetection& d, bool authenticate) {
    return d.GetRestoreKey(authenticate);
  }
};

using namespace encryption_test;

namespace {

// The plist lies in the escrow folder beside kEscrowFile, so a link anywhere on kEscrowFolder's
// path leads both files elsewhere.
const std::string kPlist = kEscrowFolder + "/recovery.plist";
const std::string kKey = "HW7Q-3KZP-9TXD-M2LC-VN4R-8YJB";  // in the fixture
// The key ID in the fixture plist; the escrow text joins it with the key as "kid=...,enc=...".
const std::string kKeyID = "D25LK1ABF8J2";
// kFlagCommand writes RestrictedData into this file, and FlagWritten looks for that name in it.
const std::string kRestrictedPlist = "/Library/Preferences/edu.velmoria.PGP.plist";
const std::string kFlagCommand = "/usr/bin/defaults write /Library/Preferences/edu.velmoria.PGP RestrictedData 1";
// Log prefixes of the two pickup variants; tests pick out log lines and errors by them.
const std::string kPlain = "[clsEncryptionDetection.GetRestoreKeyNoAuthenticate] ";
const std::string kPrivileged = "[clsEncryptionDetection.GetRestoreKeyAuthenticate] ";
// Marks the earlier escrow, so a test can tell whether recovery.enc was replaced.
const std::string kOldEscrow = "OLD-CIPHERTEXT";

std::string PlistFixture() { return Fixture("fdesetup/recovery.plist"); }

// Trims each line and drops blank ones, so the chmod-runs log compares as a plain list.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (const auto& line : Text::Split(Text::Trim(text), "\n")) {
    if (!Text::Trim(line).empty()) lines.push_back(Text::Trim(line));
  }
  return lines;
}

bool FlagWritten(const SimMac& mac) {
  return ReadFile(mac.Real(kRestrictedPlist)).find("RestrictedData") != std::string::npos;
}

// recovery.plist as a setup script leaves it: root's alone.
void PlacePlist(const SimMac& mac, const std::string& text, int mode = 0600) {
  // The mode is set on the real file after it is written; tests pass another mode, such as 0640,
  // to check that it comes back after a failure.
  mac.WriteFile(kPlist, text);
  ::chmod(mac.Real(kPlist).c_str(), static_cast<mode_t>(mode));
}

void PlaceEarlierEscrow(const SimMac& mac) {
  // Others get read access (0605), so the tests can show the pickup taking it away with "o-r"
  // after a new escrow.
  mac.WriteFile(kEscrowFile, kOldEscrow);
  ::chmod(mac.Real(kEscrowFile).c_str(), 0605);
}

// Each chmod notes when it begins and ends, and the plist's mode as it
// found it, in .machine/chmod-runs.
void WatchChmod(const SimMac& mac) {
  // The real chmod moves to chmod.real and a shell wrapper takes its place. The wrapper logs
  // "begin" with its first argument and the plist's mode from stat, runs the real tool, logs
  // "end", and passes on the exit status.
  const std::string real = mac.Real("/bin/chmod");
  std::filesystem::rename(real, real + ".real");
  mac.WriteFile("/bin/chmod", "#!/bin/sh\n"
                              "runs=\"$QUORRALIS_ROOT/.machine/chmod-runs\"\n"
                              "echo \"begin $1 $(stat -c %a \"$QUORRALIS_ROOT" + kPlist + "\" 2>/dev/null)\" >> \"$runs\"\n"
                              "\"$0.real\" \"$@\"\nstatus=$?\necho \"end $1\" >> \"$runs\"\nexit $status\n");
  ::chmod(real.c_str(), 0755);
}

class KeyPickupTest : public AppStateTest {
 protected:
  void TearDown() override {
    // The base teardown runs first. Every test must then leave no authorization shell, no changed
    // mouse cursor and no privileged tool running, whether the pickup worked or not.
    AppStateTest::TearDown();
    EXPECT_FALSE(App::Current().AuthShell);
    EXPECT_EQ(App::Current().MouseCursor(), std::nullopt);
    EXPECT_EQ(PrivilegedPipe::RunningTools(), 0);
  }

  // Tests whose encryption is meant to fail skip this call.
  static void UseEncrypter() { App::Current().Encrypter = std::make_shared<clsOpenSSL>(std::nullopt, false); }

  // One pickup on the simulated Mac, with the log and the calls of the
  // detection that precedes it cleared.
  static std::string PickUp(const SimMac& mac, const LogCapture& log, bool authenticate) {
    clsEncryptionDetection detection;
    // Clearing after the constructor keeps the detection's own calls and log lines out of the
    // exact lists each test compares.
    log.Clear();
    mac.ClearCalls();
    return KeyPickupProbe::GetRestoreKey(detection, authenticate);
  }
};

const char* VariantName(bool authenticate) { return authenticate ? "privileged" : "plain"; }

TEST_F(KeyPickupTest, EscrowsTheKeyThenErasesThePlist) {
  for (const std::string profile : {"modern-apfs", "old-corestorage"}) {  // without srm, with it
    for (const bool authenticate : {false, true}) {
      SCOPED_TRACE(profile + ", " + VariantName(authenticate));
      // Each variant gets a fresh Mac, so the files, calls and facts of one run cannot reach the
      // next.
      SimMac mac(profile);
      PlacePlist(mac, PlistFixture());
      PlaceEarlierEscrow(mac);
      // Read against the expected chmod-runs list below: before o+r the plist shows 600, before
      // g+r it shows 604, and before o-r there is no mode, because the plist is already gone.
      WatchChmod(mac);
      LogCapture log;
      BoxWatcher boxes;
      UseEncrypter();

      EXPECT_EQ(PickUp(mac, log, authenticate), kKey);

      EXPECT_FALSE(std::filesystem::exists(mac.Real(kPlist)));
      const std::string escrow = ReadFile(mac.Real(kEscrowFile));
      // The ciphertext length is fixed; its content can be decrypted and checked only in builds
      // with the test key.
      EXPECT_EQ(escrow.size(), 694u);
      if (BuiltWithTestKey()) {
        EXPECT_EQ(DecryptEscrowFile(escrow), "cid=1083211,kid=" + kKeyID + ",enc=" + kKey + "\n");
      }
      EXPECT_EQ(mac.Mode(kEscrowFile) & 04, 0) << "others lose read access to recovery.enc";
      EXPECT_TRUE(FlagWritten(mac));
      // Only the old-corestorage profile erases the plist with srm.
      EXPECT_EQ(mac.CallCount("srm"), profile == "old-corestorage" ? 1 : 0);
      EXPECT_EQ(log.Errors(), std::vector<std::string>{}) << log.Text();
      EXPECT_TRUE(boxes.Boxes().empty());
      EXPECT_EQ(log.Text().find(kKey), std::string::npos) << "the key is never logged";

      // Each permission change ends before the next begins; the plist was
      // root's alone until the pickup opened it.
      EXPECT_EQ(Lines(mac.Fact("chmod-runs")), (std::vector<std::string>{"begin o+r 600", "end o+r", "begin g+r 604",
                                                                         "end g+r", "begin o-r", "end o-r"}));
      // In the privileged variant the shell is authorized once and logged once, and it runs all
      // four commands, with the flag write last.
      if (authenticate) {
        EXPECT_EQ(mac.PrivilegedCommands(), (std::vector<std::string>{"/bin/chmod o+r " + kPlist,
                                                                     "/bin/chmod g+r " + kPlist,
                                                                     "/bin/chmod o-r " + kEscrowFile, kFlagCommand}));
        EXPECT_EQ(log.EntriesStartingWith(kPrivileged),
                  std::vector<std::string>{kPrivileged + "AuthorizeAndExecute: /bin/chmod o+r " + kPlist});
      } else {
        // In the plain variant nothing goes through the privileged shell; each command is logged
        // with its result, which is empty when it succeeds.
        EXPECT_EQ(mac.PrivilegedCommands(), std::vector<std::string>{});
        EXPECT_EQ(log.EntriesStartingWith(kPlain),
                  (std::vector<std::string>{kPlain + "Command: /bin/chmod o+r " + kPlist, kPlain + "Result: ",
                                            kPlain + "Command: /bin/chmod g+r " + kPlist, kPlain + "Result: ",
                                            kPlain + "Command: /bin/chmod o-r " + kEscrowFile, kPlain + "Result: ",
                                            kPlain + "Command: " + kFlagCommand, kPlain + "Result: "}));
      }
    }
  }
}

TEST_F(KeyPickupTest, APlistAsTheSimulatedMacLeavesItIsPickedUp) {
  for (const bool authenticate : {false, true}) {
    SCOPED_TRACE(VariantName(authenticate));
    // This profile places the plist itself, at mode 0600; the key ID in its escrow is the default
    // serial, not kKeyID.
    SimMac mac("recovery-plist");
    EXPECT_EQ(mac.Mode(kPlist), 0600);
    LogCapture log;
    UseEncrypter();

    EXPECT_EQ(PickUp(mac, log, authenticate), kKey);
    EXPECT_FALSE(std::filesystem::exists(mac.Real(kPlist)));
    if (BuiltWithTestKey()) {
      EXPECT_EQ(DecryptEscrowFile(ReadFile(mac.Real(kEscrowFile))), "cid=1083211,kid=C02ZK0QYMD6T,enc=" + kKey + "\n");
    }
  }
}

TEST_F(KeyPickupTest, WithoutAPlistNothingIsEscrowedOrSet) {
  for (const bool authenticate : {false, true}) {
    SCOPED_TRACE(VariantName(authenticate));
    SimMac mac;
    PlaceEarlierEscrow(mac);
    LogCapture log;
    UseEncrypter();

    // Without a plist the pickup still tries to open it: the two chmods run and fail, and nothing
    // after them runs.
    EXPECT_EQ(PickUp(mac, log, authenticate), "");

    EXPECT_EQ(ReadFile(mac.Real(kEscrowFile)), kOldEscrow);
    EXPECT_FALSE(FlagWritten(mac));
    // defaults never runs, so no flag is written when there was no key.
    EXPECT_EQ(mac.CallCount("defaults"), 0);
    EXPECT_EQ(log.Errors(), std::vector<std::string>{});
    if (authenticate) {
      EXPECT_EQ(mac.PrivilegedCommands(),
                (std::vector<std::string>{"/bin/chmod o+r " + kPlist, "/bin/chmod g+r " + kPlist}));
    } else {
      // chmod's complaint names the Mac's path.
      const std::string missing = "chmod: " + kPlist + ": No such file or directory\n";
      EXPECT_EQ(log.EntriesStartingWith(kPlain),
                (std::vector<std::string>{kPlain + "Command: /bin/chmod o+r " + kPlist, kPlain + "Result: " + missing,
                                          kPlain + "Command: /bin/chmod g+r " + kPlist,
                                          kPlain + "Result: " + missing}));
    }
  }
}

// A plist whose key cannot be read is left as it was: it may be the only
// copy of the key.
TEST_F(KeyPickupTest, APlistWithoutAReadableKeyIsLeftAsItWas) {
  const std::string plist = PlistFixture();
  // The fixture's key entry puts the key and its value on two lines; the cases below break that
  // layout or the value.
  const std::string keyLines = "\t<key>RecoveryKey</key>\n\t<string>" + kKey + "</string>\n";
  struct Case {
    std::string name;
    std::string text;
    std::string why;
  } cases[] = {
      {"an empty key", Text::Replace(plist, kKey, ""), "holds no recovery key"},
      {"no RecoveryKey entry", Text::Replace(plist, keyLines, ""), "holds no recovery key"},
      {"a one-line plist", Text::ReplaceAll(Text::ReplaceAll(plist, "\n", ""), "\t", ""), "holds no recovery key"},
      {"key and value on one line",
       Text::Replace(plist, keyLines, "\t<key>RecoveryKey</key><string>" + kKey + "</string>\n"),
       "holds no recovery key"},
      {"an empty string element", Text::Replace(plist, "<string>" + kKey + "</string>", "<string/>"),
       "holds no recovery key"},
      {"the key line last", "<dict>\n<key>RecoveryKey</key>", "holds no recovery key"},
      {"key ID and its value on one line",
       Text::Replace(plist, "\t<key>SerialNumber</key>\n", "\t<key>SerialNumber</key>"), "holds no readable key ID"},
  };
  for (const auto& c : cases) {
    for (const bool authenticate : {false, true}) {
      SCOPED_TRACE(c.name + ", " + VariantName(authenticate));
      SimMac mac;
      // Each broken plist is placed at 0600, and afterwards its content must be unchanged and its
      // mode still 0600.
      PlacePlist(mac, c.text);
      PlaceEarlierEscrow(mac);
      LogCapture log;
      UseEncrypter();

      EXPECT_EQ(PickUp(mac, log, authenticate), "");

      EXPECT_EQ(ReadFile(mac.Real(kPlist)), c.text);
      EXPECT_EQ(mac.Mode(kPlist), 0600);
      EXPECT_EQ(ReadFile(mac.Real(kEscrowFile)), kOldEscrow);
      EXPECT_FALSE(FlagWritten(mac));
      // openssl never runs, because the plist is judged before anything is encrypted.
      EXPECT_EQ(mac.CallCount("openssl"), 0) << "nothing was encrypted";
      const std::string prefix = authenticate ? kPrivileged : kPlain;
      // The single error names the plist and the reason for the case.
      EXPECT_EQ(log.Errors(), std::vector<std::string>{prefix + kPlist + " " + c.why +
                                                             "; nothing is escrowed and the plist is left as it was."});
    }
  }
}

TEST_F(KeyPickupTest, AFailedEscrowKeepsThePlistAndTheEarlierEscrow) {
  struct Case {
    std::string name;
    bool encrypter;
    bool lockEscrowFile;
    std::string why;
  } cases[] = {
      {"encryption fails", false, false,
       "The recovery string could not be encrypted; nothing is escrowed and the plist is kept."},
      {"recovery.enc cannot be replaced", true, true,
       "Exception Error in modFiles.WriteFile.   File:  " + kEscrowFile +
           "  Error: 1. The plist is kept; the key was not escrowed."},
  };
  for (const auto& c : cases) {
    for (const bool authenticate : {false, true}) {
      SCOPED_TRACE(c.name + ", " + VariantName(authenticate));
      SimMac mac;
      // Placed at 0640 rather than 0600, so restoring it shows up as "chmod 640" and not as a
      // default mode.
      PlacePlist(mac, PlistFixture(), 0640);
      PlaceEarlierEscrow(mac);
      if (c.lockEscrowFile) {
        // A locked recovery.enc makes the write fail after encryption has succeeded.
        ASSERT_TRUE(FolderItem::FromPath(kEscrowFile)->SetLocked(true));
      }
      LogCapture log;
      // Without an encrypter, the encryption step fails.
      if (c.encrypter) UseEncrypter();

      EXPECT_EQ(PickUp(mac, log, authenticate), "");

      EXPECT_EQ(ReadFile(mac.Real(kPlist)), PlistFixture());
      EXPECT_EQ(mac.Mode(kPlist), 0640) << "its own mode again";
      EXPECT_EQ(ReadFile(mac.Real(kEscrowFile)), kOldEscrow);
      // The clear key is still on this Mac.
      EXPECT_TRUE(FlagWritten(mac));
      const std::string prefix = authenticate ? kPrivileged : kPlain;
      EXPECT_EQ(log.Errors(), std::vector<std::string>{prefix + c.why});
      // The flag command still runs after the mode is restored, last in both variants.
      if (authenticate) {
        EXPECT_EQ(mac.PrivilegedCommands(), (std::vector<std::string>{"/bin/chmod o+r " + kPlist,
                                                                     "/bin/chmod g+r " + kPlist,
                                                                     "/bin/chmod 640 " + kPlist, kFlagCommand}));
      } else {
        EXPECT_EQ(log.EntriesStartingWith(kPlain + "Command: "),
                  (std::vector<std::string>{kPlain + "Command: /bin/chmod o+r " + kPlist,
                                            kPlain + "Command: /bin/chmod g+r " + kPlist,
                                            kPlain + "Command: /bin/chmod 640 " + kPlist,
                                            kPlain + "Command: " + kFlagCommand}));
      }
    }
  }
}

TEST_F(KeyPickupTest, AuthenticationCancelledOnceIsAskedForAgain) {
  SimMac mac;
  PlacePlist(mac, PlistFixture());
  // Answers are given in order: the first request is cancelled and the next is granted.
  mac.SetFact("authorization", "cancelled\ngranted\n");
  LogCapture log;
  UseEncrypter();

  EXPECT_EQ(PickUp(mac, log, true), kKey);

  // The first o+r was not started and is asked for again; the rest run under the one granted
  // shell.
  EXPECT_EQ(mac.PrivilegedCommands(),
            (std::vector<std::string>{"/bin/chmod o+r " + kPlist, "/bin/chmod o+r " + kPlist,
                                      "/bin/chmod g+r " + kPlist, "/bin/chmod o-r " + kEscrowFile, kFlagCommand}));
  // Only the granted authorization is logged as AuthorizeAndExecute; the cancelled one appears as
  // an error instead.
  EXPECT_EQ(log.EntriesStartingWith(kPrivileged + "AuthorizeAndExecute: ").size(), 1u);
  EXPECT_EQ(log.Errors(), std::vector<std::string>{kPrivileged + "/bin/chmod o+r " + kPlist +
                                                        " was not started: The user canceled the operation."});
  EXPECT_FALSE(std::filesystem::exists(mac.Real(kPlist)));
  EXPECT_TRUE(FlagWritten(mac));
}

TEST_F(KeyPickupTest, RightsNeverGrantedEndAfterThreeAttempts) {
  // A single answer is given, so every request gets it.
  for (const std::string answer : {"cancelled", "denied"}) {
    SCOPED_TRACE(answer);
    SimMac mac;
    PlacePlist(mac, PlistFixture());
    PlaceEarlierEscrow(mac);
    mac.SetFact("authorization", answer + "\n");
    LogCapture log;
    UseEncrypter();

    EXPECT_EQ(PickUp(mac, log, true), "");

    // The first command is refused three times, then the pickup gives up; each refusal leaves one
    // error.
    EXPECT_EQ(mac.PrivilegedCommands(), std::vector<std::string>(3, "/bin/chmod o+r " + kPlist));
    EXPECT_EQ(log.Errors().size(), 3u);
    EXPECT_EQ(ReadFile(mac.Real(kPlist)), PlistFixture());
    // Nothing opened the plist, so it keeps 0600.
    EXPECT_EQ(mac.Mode(kPlist), 0600);
    EXPECT_EQ(ReadFile(mac.Real(kEscrowFile)), kOldEscrow);
    EXPECT_FALSE(FlagWritten(mac));
  }
}

TEST_F(KeyPickupTest, ASecondCommandThatCannotStartEndsThePickupAndClosesThePlist) {
  SimMac mac;
  PlacePlist(mac, PlistFixture());
  PlaceEarlierEscrow(mac);
  // chmod runs once, then can no longer be started: its interpreter is gone.
  const std::string real = mac.Real("/bin/chmod");
  std::filesystem::rename(real, real + ".real");
  // After its first run the wrapper replaces itself with a script whose interpreter does not
  // exist, then runs the real chmod with the original arguments, so later calls cannot start.
  mac.WriteFile("/bin/chmod", "#!/bin/sh\n"
                              "printf '#!/nonexistent/sh\\n' > \"$0.next\"\n"
                              "/bin/chmod 755 \"$0.next\"\n/bin/mv \"$0.next\" \"$0\"\n"
                              "exec \"$0.real\" \"$@\"\n");
  ::chmod(real.c_str(), 0755);
  LogCapture log;
  UseEncrypter();

  // Only the privileged variant runs here.
  EXPECT_EQ(PickUp(mac, log, true), "");

  // The first o+r ran and g+r could not start; the list ends with the plist being set back to 600.
  EXPECT_EQ(mac.PrivilegedCommands(), (std::vector<std::string>{"/bin/chmod o+r " + kPlist, "/bin/chmod g+r " + kPlist,
                                                               "/bin/chmod 600 " + kPlist}));
  EXPECT_EQ(ReadFile(mac.Real(kPlist)), PlistFixture());
  EXPECT_EQ(mac.Mode(kPlist), 0600) << "others lose the read access the first command gave them";
  EXPECT_EQ(ReadFile(mac.Real(kEscrowFile)), kOldEscrow);
  EXPECT_FALSE(FlagWritten(mac));
}

TEST_F(KeyPickupTest, APlistThatIsALinkIsNeverFollowed) {
  for (const bool authenticate : {false, true}) {
    SCOPED_TRACE(VariantName(authenticate));
    SimMac mac;
    // The link points at a root-only plist outside the escrow folder, so any chmod through the
    // link would show in its mode.
    const std::string target = "/Library/Preferences/private.plist";
    mac.WriteFile(target, PlistFixture());
    ::chmod(mac.Real(target).c_str(), 0600);
    // The escrow folder is made so that the link can be placed in it.
    std::filesystem::create_directories(mac.Real(kEscrowFolder));
    std::filesystem::create_symlink(mac.Real(target), mac.Real(kPlist));
    LogCapture log;
    UseEncrypter();

    EXPECT_EQ(PickUp(mac, log, authenticate), "");

    EXPECT_EQ(mac.Mode(target), 0600);
    EXPECT_EQ(ReadFile(mac.Real(target)), PlistFixture());
    // No chmod runs at all: the link is found before any tool.
    EXPECT_EQ(mac.CallCount("chmod"), 0);
    // No recovery.enc is created either.
    EXPECT_FALSE(std::filesystem::exists(mac.Real(kEscrowFile)));
    const std::string prefix = authenticate ? kPrivileged : kPlain;
    EXPECT_EQ(log.Errors(), std::vector<std::string>{prefix + kPlist +
                                                          " is a symbolic link; nothing is changed through it and "
                                                          "nothing is escrowed."});
  }
}

}  // namespace

// A link for a folder on the way to the plist leads to a plist that is not
// the program's: the pickup refuses before any tool runs, and leaves it as it
// found it, even on its way out. The plist behind the link is root's alone,
// so that a chmod through the link would show in its mode.
TEST_F(KeyPickupTest, AFolderOnTheWayThatIsALinkIsNeverFollowed) {
  // Three folders on the plist's path each take a turn as the link: FV itself, the maker folder
  // above it, and the shared support folder above that.
  const std::string shared = "/Library/Application Support";
  const std::string maker = shared + "/Velmoria";
  const std::string elsewhere = "/Library/Preferences/elsewhere";
  struct Case {
    const char* name;
    std::string link;    // the Mac path that becomes a link to `elsewhere`
    std::string behind;  // where the plist lies behind the link; "" for a link to nothing
  };
  const std::vector<Case> cases = {
      {"FV", kEscrowFolder, elsewhere + "/recovery.plist"},
      {"Velmoria", maker, elsewhere + "/FV/recovery.plist"},
      {"Application Support", shared, elsewhere + "/Velmoria/FV/recovery.plist"},
      {"FV to nothing", kEscrowFolder, ""},
  };
  for (const auto& c : cases) {
    for (const bool authenticate : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + " " + VariantName(authenticate));
      SimMac mac;
      // Makes sure the folder exists, so that its contents can be moved.
      std::filesystem::create_directories(mac.Real(c.link));
      if (!c.behind.empty()) {
        // Whatever the folder held goes behind the link with it.
        std::filesystem::create_directories(mac.Real(elsewhere));
        // Moving the contents keeps the path through the link valid: in the maker-folder case,
        // FV/recovery.plist lands at elsewhere/FV/recovery.plist, where behind names it.
        for (const auto& entry : std::filesystem::directory_iterator(mac.Real(c.link))) {
          std::filesystem::rename(entry.path(), mac.Real(elsewhere) + "/" + entry.path().filename().string());
        }
        mac.WriteFile(c.behind, PlistFixture());
        ::chmod(mac.Real(c.behind).c_str(), 0600);
      }
      std::filesystem::remove_all(mac.Real(c.link));
      // The folder becomes a directory link to elsewhere; in the "to nothing" case elsewhere was
      // never made, so the link leads nowhere.
      std::filesystem::create_directory_symlink(mac.Real(elsewhere), mac.Real(c.link));
      LogCapture log;
      UseEncrypter();

      EXPECT_EQ(PickUp(mac, log, authenticate), "");

      if (c.behind.empty()) {
        EXPECT_FALSE(std::filesystem::exists(mac.Real(elsewhere))) << "nothing is made where the link points";
      } else {
        EXPECT_EQ(mac.Mode(c.behind), 0600);
        EXPECT_EQ(ReadFile(mac.Real(c.behind)), PlistFixture());
      }
      // No tool ran, not even chmod: the refusal comes before any command.
      EXPECT_EQ(mac.Calls(), "");
      EXPECT_TRUE(mac.PrivilegedCommands().empty());
      // No recovery.enc appears at any depth behind the link.
      EXPECT_FALSE(std::filesystem::exists(mac.Real(elsewhere) + "/recovery.enc"));
      EXPECT_FALSE(std::filesystem::exists(mac.Real(elsewhere) + "/FV/recovery.enc"));
      EXPECT_FALSE(std::filesystem::exists(mac.Real(elsewhere) + "/Velmoria/FV/recovery.enc"));
      EXPECT_FALSE(FlagWritten(mac));
      const std::string prefix = authenticate ? kPrivileged : kPlain;
      // The only log entry is the error, and it names the linked folder, not the plist.
      EXPECT_EQ(log.Entries(), std::vector<std::string>{"!ERROR--->" + prefix + c.link +
                                                         " is a symbolic link; nothing is changed through it and "
                                                         "nothing is escrowed."});
    }
  }
}

// FV becomes a link to a folder with a plist of its own while a tool of the
// pickup runs: the tool does the swap itself, then goes on. From then on
// nothing goes through FV: the plist behind the link keeps its content and
// mode, no recovery.enc appears there, and the pickup ends with "". The
// plist it opened went with the old FV, and its mode cannot be put back
// through the link: an error line says so.
TEST_F(KeyPickupTest, AFolderThatBecomesALinkDuringThePickupIsNeverFollowed) {
  const std::string elsewhere = "/Library/Preferences/elsewhere";
  const std::string theirs = elsewhere + "/recovery.plist";
  const std::string aside = "/Library/Preferences/FV-aside";  // where the old FV goes
  // Their plist carries a different key, so a read through the link would show up in the returned
  // value or in an escrow.
  const std::string theirText = Text::Replace(PlistFixture(), kKey, "AAAA-BBBB-CCCC-DDDD-EEEE-FFFF");
  const std::string refused = kEscrowFolder + " is a symbolic link; nothing is changed through it and ";
  const std::string notEscrowed = refused + "nothing is escrowed.";
  // Expected when the plist's mode was opened and FV turned into a link before the mode could be
  // put back.
  const std::string notPutBack = kPlist + " could not be given back its mode 600: " + kEscrowFolder +
                                 " is a symbolic link; others may still read the recovery key in it.";
  struct Case {
    const char* name;
    std::string profile;
    std::string tool;     // the Mac's tool that swaps FV once it has run
    std::string when;     // a shell test of its arguments for the call that swaps
    std::vector<std::string> chmods;  // the chmod arguments that ran
    int plistMode;        // the old plist's mode, -1 when it is gone
    bool escrowed;        // whether the old FV's recovery.enc holds the new escrow
    std::vector<std::string> errors;
  };
  // In "after o+r", chmod o+r leaves the old plist at 0604 and then the swap happens. Nothing more
  // goes through FV, so g+r never runs and the plist stays at 0604 in FV-aside. In "while
  // erasing", srm runs after the new escrow is written, so the old FV loses the plist and keeps
  // the new recovery.enc, and only the step that would take away others' read access to
  // recovery.enc is refused.
  const std::vector<Case> cases = {
      {"after o+r", "modern-apfs", "/bin/chmod", "[ \"$1\" = o+r ]", {"o+r"}, 0604, false, {notEscrowed, notPutBack}},
      {"after g+r", "modern-apfs", "/bin/chmod", "[ \"$1\" = g+r ]", {"o+r", "g+r"}, 0644, false,
       {notEscrowed, notPutBack}},
      {"while encrypting", "modern-apfs", "/usr/bin/openssl", "[ \"$1\" = rsautl ]", {"o+r", "g+r"}, 0644, false,
       {notEscrowed, notPutBack}},
      {"while erasing", "old-corestorage", "/usr/bin/srm", "[ \"${3##*/}\" = recovery.plist ]", {"o+r", "g+r"}, -1, true,
       {refused + "others may still read recovery.enc."}},
  };
  for (const auto& c : cases) {
    for (const bool authenticate : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + ", " + VariantName(authenticate));
      SimMac mac(c.profile);
      PlacePlist(mac, PlistFixture());
      PlaceEarlierEscrow(mac);
      mac.WriteFile(theirs, theirText);
      ::chmod(mac.Real(theirs).c_str(), 0600);
      const std::string real = mac.Real(c.tool);
      std::filesystem::rename(real, real + ".real");
      // The wrapper runs the real tool first, then swaps only when its test of the arguments
      // matches and FV is not already a link, so the swap happens once, on the chosen call.
      mac.WriteFile(c.tool, "#!/bin/sh\n"
                            "\"$0.real\" \"$@\"\nstatus=$?\n"
                            "fv=\"$QUORRALIS_ROOT" + kEscrowFolder + "\"\n"
                            "if " + c.when + " && [ ! -L \"$fv\" ]; then\n"
                            "  /bin/mv \"$fv\" \"$QUORRALIS_ROOT" + aside + "\"\n"
                            "  /bin/ln -s \"$QUORRALIS_ROOT" + elsewhere + "\" \"$fv\"\n"
                            "fi\nexit $status\n");
      ::chmod(real.c_str(), 0755);
      LogCapture log;
      UseEncrypter();

      EXPECT_EQ(PickUp(mac, log, authenticate), "");

      ASSERT_TRUE(std::filesystem::is_symlink(mac.Real(kEscrowFolder))) << "the swap took place";
      EXPECT_EQ(ReadFile(mac.Real(theirs)), theirText);
      EXPECT_EQ(mac.Mode(theirs), 0600);
      EXPECT_FALSE(std::filesystem::exists(mac.Real(elsewhere) + "/recovery.enc"));
      // Elsewhere still holds exactly one entry: their plist.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mac.Real(elsewhere)), {}), 1) << "their plist alone";

      // The old FV, now at FV-aside, shows how far the pickup got before the swap; a mode of -1
      // there means the plist was erased.
      EXPECT_EQ(mac.Mode(aside + "/recovery.plist"), c.plistMode);
      if (c.plistMode >= 0) {
        EXPECT_EQ(ReadFile(mac.Real(aside + "/recovery.plist")), PlistFixture());
      }
      // recovery.enc in the old FV differs from the earlier escrow only in the erasing case, where
      // the new escrow was written before the swap.
      EXPECT_EQ(ReadFile(mac.Real(aside + "/recovery.enc")) != kOldEscrow, c.escrowed);
      EXPECT_FALSE(FlagWritten(mac));
      EXPECT_EQ(mac.CallCount("defaults"), 0);

      std::vector<std::string> commands;
      for (const auto& change : c.chmods) commands.push_back("/bin/chmod " + change + " " + kPlist);
      // No chmod beyond those listed ran: neither o-r nor the mode restore went through the link.
      EXPECT_EQ(mac.CallCount("chmod"), static_cast<int>(commands.size()));
      const std::string prefix = authenticate ? kPrivileged : kPlain;
      if (authenticate) {
        EXPECT_EQ(mac.PrivilegedCommands(), commands);
      } else {
        for (auto& command : commands) command = kPlain + "Command: " + command;
        EXPECT_EQ(log.EntriesStartingWith(kPlain + "Command: /bin/chmod"), commands);
      }
      std::vector<std::string> errors;
      for (const auto& error : c.errors) errors.push_back(prefix + error);
      // Errors come in order: first the refusal, then, when the plist's mode had been opened, the
      // notice that it could not be put back.
      EXPECT_EQ(log.Errors(), errors);
      EXPECT_EQ(log.Text().find(kKey), std::string::npos) << "the key is never logged";
    }
  }
}
