// The escrow itself: recovery.enc as the escrow service reads it, the
// escrow folder locked down on every path, and the secret kept off command
// lines and out of stray files.
#include "../escrow/EscrowTestSupport.h"
#include "EncryptionTestSupport.h"
#include "EscrowDecryption.h"
#include "Text.h"
#include "clsOpenSSL.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <unistd.h>

using namespace encryption_test;

namespace {

// A fixed recovery key whose presence is searched for in calls, logs and files after each run.
const std::string kKey = "QX4T-7NHB-2KLP-9WDF-6MRC-3JVZ";
const std::string kVolumeUUID = "6D3E7A1B-2C4F-4E8A-9B0C-1D2E3F4A5B6C";
const std::string kGroupUUID = "8F3A2B1C-4D5E-4F60-8A7B-9C0D1E2F3A4B";
const std::string kRestrictedPlist = "/Library/Preferences/edu.velmoria.PGP.plist";
const std::string kFailureBox =
    "Unable to create the encrypted recovery key file.\n"
    "This means that we will NOT be able to save your recovery key to the Velmoria key escrow database.\n"
    "\n"
    "For assistance please submit a DuzeDE ticket or call (555) 010-2000.";

// Converts a plist file, binary or XML, to XML text through `plistutil`. If the tool does not
// finish within 30 seconds, whatever it printed so far is returned.
std::string PlistAsXml(const std::string& realPath) {
  QProcess process;
  process.start("plistutil", {"-i", QString::fromStdString(realPath), "-f", "xml", "-o", "-"});
  process.waitForFinished(30000);
  return process.readAllStandardOutput().toStdString();
}

// Files under `folder` (except under `except`) that hold `secret`.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& secret,
                                      const std::string& except = "") {
  std::vector<std::string> found;
  std::error_code error;
  // The error_code form of the iterator, with unreadable folders skipped, keeps a stray permission
  // problem from throwing.
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
       it != end; it.increment(error)) {
    // Any iteration error ends the whole walk, returning what was found up to then.
    if (error) break;
    const std::string path = it->path().string();
    // A prefix match on the full path, so every file beneath `except` is left out.
    if (!except.empty() && path.rfind(except, 0) == 0) continue;
    // Only regular files up to 4 MiB (4 << 20 = 4194304 bytes) are read.
    if (!it->is_regular_file(error) || it->file_size(error) > (4u << 20)) continue;
    if (ReadFile(path).find(secret) != std::string::npos) found.push_back(path);
  }
  return found;
}

// Full paths of the folder's direct entries. A missing folder gives an empty set, because the
// error_code overload does not throw.
std::set<std::string> TopLevelEntries(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().string());
  return names;
}

// A run's work files go to TMPDIR; each test gets its own.
class TmpDirScope {
 public:
  // `folder_` is built before this body runs, so TMPDIR points at a folder that already exists.
  TmpDirScope() {
    if (const char* t = std::getenv("TMPDIR")) previous_ = t, had_ = true;
    ::setenv("TMPDIR", folder_.Path().c_str(), 1);
  }
  // Restores the previous TMPDIR, or removes it if there was none. The body runs before `folder_`
  // is destroyed, so TMPDIR never names a deleted folder while this object lives.
  ~TmpDirScope() {
    if (had_) ::setenv("TMPDIR", previous_.c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  const std::string& Path() const { return folder_.Path(); }

 private:
  ScratchFolder folder_;
  std::string previous_;
  bool had_ = false;
};

// An encrypter that offers no public key text, so encryption fails before any file is written.
class NoPublicKey : public clsOpenSSL {
 public:
  NoPublicKey() : clsOpenSSL(std::nullopt, false) {}

 protected:
  std::string PublicKeyText() const override { return {}; }
};

// An earlier escrow: the folder locked down with both files in it.
void PlaceEarlierEscrow(const SimMac& mac) {
  // Mode 0605 on both files and the folder matches what `ExpectLockedDown` requires, so a failed
  // run can be checked to leave it exactly so.
  mac.WriteFile(kEscrowFile, "OLD-CIPHERTEXT");
  mac.WriteFile(kMetadataFile, "Escrow=True\nUser=alice");
  for (const auto& path : {kEscrowFile, kMetadataFile, kEscrowFolder}) mac.SetMode(path, 0605);
}

}  // namespace

class EscrowFileTest : public AppStateTest {
 protected:
  // A fresh encrypter on the app's shared slot, which `AppStateTest` clears after each test.
  static void UseEncrypter() { App::Current().Encrypter = std::make_shared<clsOpenSSL>(std::nullopt, false); }
};

TEST_F(EscrowFileTest, EscrowsTheKeyForTheEscrowServiceAndLocksItDown) {
  struct Case {
    std::string profile;
    std::string computerID;
    std::string keyID;
    std::string primaryUser;
  } cases[] = {
      {"modern-apfs", "1083211", kVolumeUUID, "alice"},
      {"old-corestorage", "1083211", kGroupUUID, "bob"},
      {"holm-managed", "HLM-0C7E-41B9-A2D5", kVolumeUUID, "alice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    SimMac mac(c.profile);
    // Declared before the Mac's run, so every work file of the run lands in this test's own
    // TMPDIR.
    TmpDirScope tmp;
    // Snapshot of /tmp, so only entries the run creates are searched for the key afterwards.
    const auto tmpBefore = TopLevelEntries("/tmp");
    // A plist holding one unrelated key, to show the restricted-data flag is added beside it
    // rather than replacing the file.
    mac.WriteFile(kRestrictedPlist,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                  "\t<key>KeepMe</key>\n\t<string>yes</string>\n</dict>\n</plist>\n");
    LogCapture log;
    BoxWatcher boxes;
    App& app = App::Current();
    app.sMyKey = kKey;
    UseEncrypter();

    EXPECT_TRUE(clsEncryptionDetection().UpdateBigfixEncryptionFile(false));
    clsEncryptionDetection().UpdateCorvaneFile(true);

    const std::string escrowText = ReadFile(mac.Real(kEscrowFile));
    // 512 bytes encode to 684 Base64 characters. In lines of 64 that makes eleven lines joined by
    // ten newlines: 694 characters, with no newline after the last line.
    EXPECT_EQ(escrowText.size(), 694u) << "512 bytes of ciphertext in Base64 lines of 64";
    // Only a build carrying the test key can be decrypted here; otherwise only the size is
    // checked.
    if (BuiltWithTestKey()) {
      EXPECT_EQ(DecryptEscrowFile(escrowText), "cid=" + c.computerID + ",kid=" + c.keyID + ",enc=" + kKey + "\n");
    }
    ExpectLockedDown(mac, kEscrowFolder);
    ExpectLockedDown(mac, kEscrowFile);
    ExpectLockedDown(mac, kMetadataFile);

    const auto lines = Text::Split(ReadFile(mac.Real(kMetadataFile)), "\n");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Escrow=True");
    EXPECT_EQ(lines[1], "User=" + c.primaryUser);
    // Date and time with a numeric UTC offset, for example "Date=03/14/2024 09:26:53+0100".
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(Date=\d\d/\d\d/\d{4} \d\d:\d\d:\d\d[+-]\d{4})")))
        << lines[2];
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(escrowText), QCryptographicHash::Sha1).toHex();
    // The metadata records the SHA-1 of the escrow file's exact text, as lowercase hex.
    EXPECT_EQ(lines[3], "EscrowFileHash=" + digest.toStdString());
    EXPECT_EQ(lines[4], "ZizizuZarID=" + c.keyID);
    // `substr(5)` drops "Date=", so the last line must repeat the same timestamp.
    EXPECT_EQ(lines[5], "ZizizuZarDate=" + lines[2].substr(5));

    // The restricted-data flag joins the domain's other keys.
    const std::string flags = PlistAsXml(mac.Real(kRestrictedPlist));
    EXPECT_NE(flags.find("<key>RestrictedData</key>\n\t<string>1</string>"), std::string::npos) << flags;
    EXPECT_NE(flags.find("<key>KeepMe</key>"), std::string::npos) << flags;

    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(log.EntriesStartingWith("[clsEncryptionDetection.UpdateBigfixEncryptionFile] Recovery Key: HIDDEN").size(),
              1u);
    // Never opened to others while it was written.
    EXPECT_EQ(mac.Calls().find("chmod\t777"), std::string::npos);
    // The symbolic form of the same full opening that 777 gives.
    EXPECT_EQ(mac.Calls().find("chmod\tu=rw,g=rw,o=rw"), std::string::npos);

    // The key stands in no child's arguments, in no log and in no file but
    // the (encrypted) escrow file.
    EXPECT_EQ(mac.Calls().find(kKey), std::string::npos);
    EXPECT_EQ(log.Text().find(kKey), std::string::npos);
    // The whole simulated Mac is searched except the escrow folder, where the encrypted file
    // lives.
    EXPECT_EQ(FilesHolding(mac.Root(), kKey, mac.Real(kEscrowFolder)), std::vector<std::string>{});
    EXPECT_EQ(FilesHolding(tmp.Path(), kKey), std::vector<std::string>{});
    // New entries in /tmp, less the test folders (other tests run beside).
    for (const auto& entry : TopLevelEntries("/tmp")) {
      // Entries named "qz-test." belong to test folders, this run's or a parallel test's, and are
      // not searched.
      if (tmpBefore.count(entry) == 0 && fs::path(entry).filename().string().rfind("qz-test.", 0) != 0) {
        EXPECT_EQ(FilesHolding(entry, kKey), std::vector<std::string>{}) << entry;
      }
    }
    // A fresh object's folder listing now shows recovery.enc.
    EXPECT_FALSE(clsEncryptionDetection().EncryptedKeyFileIsMissing());
  }
}

TEST_F(EscrowFileTest, TheWriterLogsEachStepAndRunsItsCommandsInOrder) {
  SimMac mac;
  LogCapture log;
  BoxWatcher boxes;
  App::Current().sMyKey = kKey;
  UseEncrypter();
  clsEncryptionDetection detection;
  // Earlier calls, including those the constructor's detection made, are dropped, so only the
  // writer's calls are compared.
  mac.ClearCalls();

  EXPECT_TRUE(detection.UpdateBigfixEncryptionFile(false));

  // The writer's own entries, each command's output reduced to its label.
  const std::string step = "[clsEncryptionDetection.UpdateBigfixEncryptionFile] ";
  const std::string command = "[clsEncryptionDetection.UpdateBigfixEncryptionFileNoAuthenticate] Command: ";
  const std::string result = "[clsEncryptionDetection.UpdateBigfixEncryptionFileNoAuthenticate] Result: ";
  std::vector<std::string> entries;
  for (const auto& entry : log.EntriesStartingWith("[clsEncryptionDetection.UpdateBigfixEncryptionFile")) {
    // A command's output varies by host, so each result entry is compared by its label alone.
    entries.push_back(entry.rfind(result, 0) == 0 ? result : entry);
  }
  const std::string escrowText = ReadFile(mac.Real(kEscrowFile));
  ASSERT_FALSE(escrowText.empty());
  EXPECT_EQ(entries, (std::vector<std::string>{
                         step + "Serial Number: " + kVolumeUUID,
                         step + "Recovery Key: HIDDEN",
                         step + "Recovery String: " + escrowText,
                         command + "/bin/mkdir /Library/Application\\ Support/Velmoria", result,
                         command + "/bin/mkdir " + kEscrowFolderShell, result,
                         command + "/bin/chmod 700 " + kEscrowFolderShell, result,
                         command + "/bin/chmod -R 600 " + kEscrowFolderShell, result,
                         command + "/bin/chmod -R o+rx " + kEscrowFolderShell, result,
                         command + "/usr/sbin/chown -R root:wheel " + kEscrowFolderShell, result,
                         command + "/usr/bin/defaults write /Library/Preferences/edu.velmoria.PGP RestrictedData 1",
                         result,
                     }));

  // The tools the Mac ran for it: the key ID, the encryption (its work
  // files aside), then the escrow folder's commands.
  std::vector<std::string> calls;
  // Removing the scratch root turns real paths back into Mac paths, so they can be compared with
  // `kEscrowFolder`.
  std::istringstream in(Text::ReplaceAll(mac.Calls(), mac.Root(), ""));
  for (std::string line; std::getline(in, line);) {
    const auto words = Text::Split(line, "\t");
    const std::string& tool = words[0];
    // Version queries are left out and only the subcommand is kept, since the encryption's work
    // file arguments lie under TMPDIR.
    if (tool == "openssl" && words.size() > 1 && words[1] != "version") {
      calls.push_back("openssl " + words[1]);
    } else if (tool == "diskutil" || tool == "mkdir" || tool == "chmod" || tool == "chown" || tool == "defaults") {
      calls.push_back(Text::Join(words, " "));
    }
  }
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "diskutil info /",
                       "openssl rsautl",
                       "openssl enc",
                       "mkdir /Library/Application Support/Velmoria",
                       "mkdir " + kEscrowFolder,
                       "chmod 700 " + kEscrowFolder,
                       "chmod -R 600 " + kEscrowFolder,
                       "chmod -R o+rx " + kEscrowFolder,
                       "chown -R root:wheel " + kEscrowFolder,
                       "defaults write /Library/Preferences/edu.velmoria.PGP RestrictedData 1",
                   }));
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(EscrowFileTest, TheKeyGoesInAsTypedLessItsCommas) {
  // A key holding the other placeholder's name stays as it is.
  SimMac mac;
  LogCapture log;
  BoxWatcher boxes;
  App& app = App::Current();
  app.bDebugMode = true;  // for the Desktop copy of the escrow string
  // The commas are stripped and the "%SERIAL_NUMBER%" inside the key is not substituted, giving
  // "ABCD-%SERIAL_NUMBER%-EF" in the escrow string.
  app.sMyKey = "AB,CD-%SERIAL_NUMBER%-EF";
  UseEncrypter();
  // The privileged road writes the same file.
  clsEncryptionDetection().UpdateBigfixEncryptionFile(true);
  const std::string escrowString = "cid=1083211,kid=" + kVolumeUUID + ",enc=ABCD-%SERIAL_NUMBER%-EF";
  EXPECT_EQ(ReadFile(mac.Real("/Users/alice/Desktop/UnencryptedRecoveryEnc.txt")), escrowString);
  if (BuiltWithTestKey()) {
    EXPECT_EQ(DecryptEscrowFile(ReadFile(mac.Real(kEscrowFile))), escrowString + "\n");
  }
}

TEST_F(EscrowFileTest, DebugModeShowsEachStepAndLeavesAPrivateCopyOnTheDesktop) {
  const std::string kDebugKey = "DBG1-2345-6789-ABCD-EFGH-JKLM";
  SimMac mac;
  LogCapture log;
  BoxWatcher boxes;
  App& app = App::Current();
  app.bDebugMode = true;
  app.bSilent = true;  // the debug boxes show all the same
  app.sMyKey = kDebugKey;
  UseEncrypter();

  clsEncryptionDetection().UpdateBigfixEncryptionFile(false);

  const std::string escrowString = "cid=1083211,kid=" + kVolumeUUID + ",enc=" + kDebugKey;
  const std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\r"
      "<plist version=\"1.0\">\r<dict>\r\t<key>RecoveryKey</key>\r\t<string>" +
      kDebugKey + "</string>\r\t<key>SerialNumber</key>\r\t<string>" + kVolumeUUID + "</string>\r</dict>\r</plist>";
  // Ties the expected text to fixed numbers, so an edit to the template shows up as a length
  // mismatch: 303 - 14 - 15 + 29 + 36 = 339.
  EXPECT_EQ(plist.size(), 303u - 14 - 15 + kDebugKey.size() + kVolumeUUID.size());
  const std::string escrowText = ReadFile(mac.Real(kEscrowFile));
  // Exactly three debug boxes, in this order, even though the run is silent.
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Template: " + plist, "Formatted string: " + escrowString,
                                                     "Formatted string after encryption: " + escrowText}));
  EXPECT_EQ(log.EntriesStartingWith("[clsEncryptionDetection.UpdateBigfixEncryptionFile] DEBUG OUTPUT Recovery Key: " +
                                    kDebugKey)
                .size(),
            1u);

  const std::string copy = mac.Real("/Users/alice/Desktop/UnencryptedRecoveryEnc.txt");
  EXPECT_EQ(ReadFile(copy), escrowString);
  // The plain-text copy on the Desktop must be readable by its owner only.
  EXPECT_EQ(Facts(copy).mode, 0600);
}

TEST_F(EscrowFileTest, AFailedEscrowSaysSoAndKeepsTheEarlierOne) {
  const std::string writer = "!ERROR--->[clsEncryptionDetection.UpdateBigfixEncryptionFileNoAuthenticate] ";
  const std::string notEncrypted = writer + "The recovery string could not be encrypted; nothing is written.";
  // A path under the case's scratch folder, where a planted link's real folder is moved.
  const std::string elsewhere = "/elsewhere";  // in the test's scratch folder
  struct Case {
    std::string name;
    std::function<void(const SimMac&, const ScratchFolder&)> setup;
    bool noPublicKey;
    std::string logged;  // the start of an error entry that must be in the log
    std::string kept;    // the folder that must hold the earlier escrow unchanged
  } cases[] = {
      {"openssl missing", [](const SimMac& mac, const ScratchFolder&) { mac.SetFact("no-openssl", ""); }, false,
       notEncrypted, "escrow folder"},
      {"openssl failing",
       [](const SimMac& mac, const ScratchFolder&) {
         mac.WriteFile("/usr/bin/openssl", "#!/bin/sh\necho 'unable to write output file' >&2\nexit 1\n");
         ::chmod(mac.Real("/usr/bin/openssl").c_str(), 0755);
       },
       false, notEncrypted, "escrow folder"},
      {"no public key", [](const SimMac&, const ScratchFolder&) {}, true, notEncrypted, "escrow folder"},
      {"a folder in the way of recovery.enc",
       [](const SimMac& mac, const ScratchFolder&) {
         fs::remove(mac.Real(kEscrowFile));
         // The escrow file's path becomes a non-empty folder, so writing the file itself fails.
         mac.WriteFile(kEscrowFile + "/inside", "not ours");
       },
       false, writer + "Exception Error in modFiles.WriteFile.", "escrow folder"},
      {"a planted link at the escrow folder",
       [&](const SimMac& mac, const ScratchFolder& scratch) {
         // The locked-down folder with its earlier files moves to scratch, and a link takes its
         // place, so a write through the link would change the moved files.
         fs::rename(mac.Real(kEscrowFolder), scratch.Path() + elsewhere);
         fs::create_symlink(scratch.Path() + elsewhere, mac.Real(kEscrowFolder));
       },
       false, writer + kEscrowFolderShell + " is a symbolic link; nothing is written there.", elsewhere},
      {"a planted link at the Velmoria folder",
       [&](const SimMac& mac, const ScratchFolder& scratch) {
         const std::string maker = mac.Real("/Library/Application Support/Velmoria");
         fs::rename(maker, scratch.Path() + elsewhere);
         fs::create_symlink(scratch.Path() + elsewhere, maker);
       },
       false, writer + "/Library/Application\\ Support/Velmoria is a symbolic link; nothing is written there.",
       elsewhere + "/FV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimMac mac;
    ScratchFolder scratch;
    PlaceEarlierEscrow(mac);
    c.setup(mac, scratch);
    // "escrow folder" selects the real escrow folder; any other value is a path under the scratch
    // folder.
    const std::string kept = c.kept == "escrow folder" ? mac.Real(kEscrowFolder) : scratch.Path() + c.kept;
    // Snapshot before the run, compared after it to prove the earlier files were neither replaced
    // nor removed.
    const auto before = escrowtest::FolderContents(kept);
    LogCapture log;
    BoxWatcher boxes;
    App& app = App::Current();
    app.sMyKey = kKey;
    if (c.noPublicKey) app.Encrypter = std::make_shared<NoPublicKey>();
    else UseEncrypter();

    EXPECT_FALSE(clsEncryptionDetection().UpdateBigfixEncryptionFile(false));

    // Exactly one critical box with the failure text, whichever step failed.
    EXPECT_EQ(boxes.Boxes().size(), 1u);
    for (const auto& box : boxes.Boxes()) {
      EXPECT_EQ(box.icon, QMessageBox::Critical);
      EXPECT_EQ(box.title, "Encryption Error");
      EXPECT_EQ(box.text, kFailureBox);
    }
    EXPECT_EQ(log.EntriesStartingWith(c.logged).size(), 1u) << log.Text();
    // The failure comes from the writer itself; the file check raises no error entry of its own.
    EXPECT_EQ(log.EntriesStartingWith("!ERROR--->[clsEncryptionDetection.FileIsOK]").size(), 0u) << log.Text();

    EXPECT_EQ(escrowtest::FolderContents(kept), before) << "the earlier recovery.enc and pf.txt stay as they were";
    if (c.kept == "escrow folder") ExpectLockedDown(mac, kEscrowFolder);
    // With no new escrow written, the restricted-data flag is never set.
    EXPECT_FALSE(fs::exists(mac.Real(kRestrictedPlist))) << "no escrow, no flag";
  }
}

TEST_F(EscrowFileTest, ALinkPlantedAtRecoveryEncIsRemovedNotFollowed) {
  SimMac mac;
  ScratchFolder scratch;
  PlaceEarlierEscrow(mac);
  WriteReal(scratch.Path() + "/precious", "precious");
  fs::remove(mac.Real(kEscrowFile));
  // recovery.enc becomes a link to a file outside the escrow folder.
  fs::create_symlink(scratch.Path() + "/precious", mac.Real(kEscrowFile));
  LogCapture log;
  BoxWatcher boxes;
  App::Current().sMyKey = kKey;
  UseEncrypter();

  EXPECT_FALSE(clsEncryptionDetection().UpdateBigfixEncryptionFile(false));

  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kFailureBox});
  EXPECT_EQ(log.EntriesStartingWith("!ERROR--->[clsEncryptionDetection.UpdateBigfixEncryptionFileNoAuthenticate] " +
                                    kEscrowFolderShell +
                                    "/recovery.enc is a symbolic link; it is removed and nothing is written through it.")
                .size(),
            1u)
      << log.Text();
  // `symlink_status` looks at the link itself, so this proves the link was removed rather than
  // merely left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(mac.Real(kEscrowFile))));
  // The link's target was never written through.
  EXPECT_EQ(ReadFile(scratch.Path() + "/precious"), "precious");
  EXPECT_EQ(ReadFile(mac.Real(kMetadataFile)), "Escrow=True\nUser=alice");
  ExpectLockedDown(mac, kEscrowFolder);
  EXPECT_FALSE(fs::exists(mac.Real(kRestrictedPlist)));
}

TEST_F(EscrowFileTest, AnEscrowFolderThatCannotBeMadeGivesTheMessage) {
  SimMac mac;
  // A regular file where the folder should be makes both `mkdir` calls fail.
  fs::remove_all(mac.Real("/Library/Application Support/Velmoria"));
  mac.WriteFile("/Library/Application Support/Velmoria", "not a folder");
  LogCapture log;
  BoxWatcher boxes;
  App::Current().sMyKey = kKey;
  UseEncrypter();

  EXPECT_FALSE(clsEncryptionDetection().UpdateBigfixEncryptionFile(false));

  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kFailureBox});
  // The file in the way is left as it was.
  EXPECT_EQ(ReadFile(mac.Real("/Library/Application Support/Velmoria")), "not a folder");
  // The writer goes on past the failed `mkdir` to the `chmod` steps; the entry appears once.
  EXPECT_EQ(log.EntriesStartingWith("[clsEncryptionDetection.UpdateBigfixEncryptionFileNoAuthenticate] Command: "
                                    "/bin/chmod -R 600 " +
                                    kEscrowFolderShell)
                .size(),
            1u);
}

TEST_F(EscrowFileTest, AFolderThatRefusesWritesKeepsTheEarlierFileAndSaysSo) {
  SimMac mac;
  PlaceEarlierEscrow(mac);
  const std::string folder = mac.Real(kEscrowFolder);
  // Setting the flag takes root (the capability to), and a file system
  // that has it: the skip says which one is missing, in chattr's words.
  std::string refusal = "chattr cannot be run";
  // `2>&1` captures chattr's own refusal. If `popen` itself fails, the initial text stays as the
  // skip reason.
  if (FILE* chattr = ::popen(("chattr +i '" + folder + "' 2>&1").c_str(), "r")) {
    refusal.clear();
    char line[512];
    while (std::fgets(line, sizeof line, chattr) != nullptr) refusal += line;
    // Exit status 0 means the flag was set and the test runs. A failure with no output gets a
    // fixed reason, so the skip never has an empty one.
    if (::pclose(chattr) == 0) refusal.clear();
    else if (refusal.empty()) refusal = "chattr failed";
  }
  if (!refusal.empty()) {
    GTEST_SKIP() << "cannot make a folder immutable here"
                 << (::geteuid() != 0 ? " (a normal user may not set that flag)" : "") << ": "
                 << Text::Trim(refusal);
  }
  // Clears the immutable flag however the test ends. Declared after `mac`, it is destroyed first,
  // so the scratch tree can be removed.
  struct Mutable {
    std::string path;
    ~Mutable() {
      const int undone = std::system(("chattr -i '" + path + "' 2>/dev/null").c_str());
      (void)undone;
    }
  } undo{folder};
  LogCapture log;
  BoxWatcher boxes;
  App::Current().sMyKey = kKey;
  UseEncrypter();

  EXPECT_FALSE(clsEncryptionDetection().UpdateBigfixEncryptionFile(false));

  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kFailureBox});
  // The earlier file could not be replaced: it is no sign of success.
  EXPECT_EQ(ReadFile(mac.Real(kEscrowFile)), "OLD-CIPHERTEXT");
  EXPECT_EQ(log.EntriesStartingWith("!ERROR--->[clsEncryptionDetection.UpdateBigfixEncryptionFileNoAuthenticate] "
                                    "Exception Error in modFiles.WriteFile.")
                .size(),
            1u)
      << log.Text();
  // The lockdown mode from the earlier escrow is unchanged on the immutable folder.
  EXPECT_EQ(Facts(folder).mode, 0605);
  EXPECT_FALSE(fs::exists(mac.Real(kRestrictedPlist)));
}

TEST_F(EscrowFileTest, ASilentRunFailsWithoutABoxAndStillLocksDownAndSetsTheFlag) {
  SimMac mac;
  PlaceEarlierEscrow(mac);
  // With openssl missing, encryption fails as in the failure cases.
  mac.SetFact("no-openssl", "");
  const auto before = escrowtest::FolderContents(mac.Real(kEscrowFolder));
  LogCapture log;
  BoxWatcher boxes;
  App& app = App::Current();
  app.bSilent = true;
  app.sMyKey = kKey;
  UseEncrypter();

  // Even though the run fails, the folder is still locked down and the flag set below.
  EXPECT_FALSE(clsEncryptionDetection().UpdateBigfixEncryptionFile(false));

  // A silent run shows no box; the failure is only logged.
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_EQ(log.EntriesStartingWith("!ERROR--->[clsEncryptionDetection.UpdateBigfixEncryptionFileNoAuthenticate] "
                                    "The recovery string could not be encrypted; nothing is written.")
                .size(),
            1u)
      << log.Text();
  EXPECT_EQ(escrowtest::FolderContents(mac.Real(kEscrowFolder)), before);
  ExpectLockedDown(mac, kEscrowFolder);
  // Unlike an interactive failure, the silent run still sets the restricted-data flag.
  EXPECT_NE(PlistAsXml(mac.Real(kRestrictedPlist)).find("<key>RestrictedData</key>"), std::string::npos);
}

// A "LVG UUID" line wins over "Volume UUID" in either order. An empty group value falls back to
// the volume, only the first group line is read, and a label counts only at the start of a line
// after blanks.
TEST_F(EscrowFileTest, TheKeyIdComesFromTheVolumeGroupElseTheVolume) {
  struct Case {
    std::string name;
    std::string info;
    std::string keyID;
  } cases[] = {
      {"CoreStorage", Fixture("diskutil/info-corestorage.txt"), "1B0C5F7E-2A3D-4E91-8C6B-0F4D2E7A9B13"},
      {"APFS", Fixture("diskutil/info-apfs.txt"), "0E9B8A7C-4D3F-4B21-A6E5-8F7D6C5B4A39"},
      {"group line after the volume line", "   Volume UUID:  V-1\n   LVG UUID:  G-1\n", "G-1"},
      {"empty group falls back to the volume", "LVG UUID:\nVolume UUID: V-2\n", "V-2"},
      {"only the first group line counts", "LVG UUID:\nLVG UUID: G-3\nVolume UUID: V-3\n", "V-3"},
      {"a label after other text does not count", "Parent LVG UUID: G-4\nVolume UUID: V-4\n", "V-4"},
      {"neither", "Could not find disk: /\n", ""},
  };
  SimMac mac;
  clsEncryptionDetection detection;
  for (const auto& c : cases) {
    mac.SetFact("diskutil/info", c.info);
    LogCapture log;
    EXPECT_EQ(EncryptionDetectionProbe::GetLVUUID(detection), c.keyID) << c.name;
    // One command entry per call, whichever value is found.
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"[clsEncryptionDetection.GetLVUUID] Command: /usr/sbin/diskutil info /"});
  }
}

// The parser matches the tag at the start of a line after blanks, in any letter case, and returns
// the trimmed text of the next line with any `<string>` tags removed. A key on the last line, or a
// tag after other text, gives "".
TEST_F(EscrowFileTest, ThePlistParserTakesTheLineAfterTheKey) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::string key;
    std::string serial;
  } cases[] = {
      {"escrow plist",
       {"<dict>", "\t<key>RecoveryKey</key>", "\t<string>K-1</string>", "\t<key>SerialNumber</key>",
        "\t<string>S-1</string>", "</dict>"},
       "K-1", "S-1"},
      {"other letter case, blanks around the value",
       {"  <KEY>recoverykey</KEY>  ", "   <string>  K-2  </string>  "}, "K-2", ""},
      {"key line last", {"<key>SerialNumber</key>", "<string>S-3</string>", "<key>RecoveryKey</key>"}, "", "S-3"},
      {"the next line whatever it holds", {"<key>RecoveryKey</key>", "  plain text  "}, "plain text", ""},
      {"a tag after other text does not count", {"x <key>RecoveryKey</key>", "<string>K-5</string>"}, "", ""},
  };
  SimMac mac;
  clsEncryptionDetection detection;
  for (const auto& c : cases) {
    EXPECT_EQ(EncryptionDetectionProbe::ParsePlistForKey(detection, c.lines), c.key) << c.name;
    EXPECT_EQ(EncryptionDetectionProbe::ParsePlistForSerialNumber(detection, c.lines), c.serial) << c.name;
  }
}
