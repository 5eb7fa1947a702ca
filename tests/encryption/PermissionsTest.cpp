// The escrow folder's file checks and permission steps.
#include "EncryptionTestSupport.h"

using namespace encryption_test;

namespace {

using Item = clsEncryptionDetection::OptionalItem;

// Turns a path on the simulated Mac into the item the methods under test take.
Item At(const std::string& macPath) { return FolderItem::FromPath(macPath); }

}  // namespace

class PermissionsTest : public AppStateTest {};

// No item, missing, empty and one byte; an empty file is also deleted along the way.
TEST_F(PermissionsTest, FileIsOKOnlyForAFileWithContent) {
  struct Case {
    std::string name;
    std::string content;  // "-": no file
    bool nil;
    bool ok;
    std::vector<std::string> log;
    bool existsAfter;
  } cases[] = {
      {"no item", "-", true, false, {}, false},
      {"missing", "-", false, false,
       {"!ERROR--->[clsEncryptionDetection.FileIsOK] " + kEscrowFolderShell + "/pf.txt does not exist."}, false},
      {"empty: deleted", "", false, false,
       {"!ERROR--->[clsEncryptionDetection.FileIsOK] " + kEscrowFolderShell + "/pf.txt file length is 0."}, false},
      {"one byte", "x", false, true, {}, true},
  };
  // The folder is made once, and each case removes pf.txt first so that it starts clean.
  SimMac mac;
  fs::create_directories(mac.Real(kEscrowFolder));
  clsEncryptionDetection detection;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(mac.Real(kMetadataFile));
    if (c.content != "-") mac.WriteFile(kMetadataFile, c.content);
    LogCapture log;
    // A default Item is the no-item case, which answers false and logs nothing.
    EXPECT_EQ(EncryptionDetectionProbe::FileIsOK(detection, c.nil ? Item() : At(kMetadataFile)), c.ok);
    EXPECT_EQ(log.Entries(), c.log);
    EXPECT_EQ(fs::exists(mac.Real(kMetadataFile)), c.existsAfter);
  }
}

// Starts wide open (file 0666, folder 0777), so each of the three steps must take effect.
TEST_F(PermissionsTest, DenyFileWriteLocksAFolderAndAllInItToRoot) {
  SimMac mac;
  mac.WriteFile(kMetadataFile, "Escrow=True");
  ::chmod(mac.Real(kMetadataFile).c_str(), 0666);
  ::chmod(mac.Real(kEscrowFolder).c_str(), 0777);
  clsEncryptionDetection detection;
  LogCapture log;
  mac.ClearCalls();

  detection.DenyFileWrite(At(kEscrowFolder));

  ExpectLockedDown(mac, kEscrowFolder);
  ExpectLockedDown(mac, kMetadataFile);
  const std::string prefix = "[clsEncryptionDetection.DenyFileWrite] ";
  const auto entries = log.Entries();
  // Three commands, each followed by its Result line: mode 600 recursively, then read and search
  // for others, then ownership to root:wheel.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0], prefix + "Command: /bin/chmod -R 600 " + kEscrowFolderShell);
  EXPECT_EQ(entries[2], prefix + "Command: /bin/chmod -R o+rx " + kEscrowFolderShell);
  EXPECT_EQ(entries[4], prefix + "Command: /usr/sbin/chown -R root:wheel " + kEscrowFolderShell);
  // The odd entries are the Result lines.
  for (const std::size_t i : {1u, 3u, 5u}) {
    EXPECT_EQ(entries[i], prefix + "Result: ") << "a command that succeeds prints nothing";
  }
  // Each tool got the path as one argument, the blank included.
  const std::string real = mac.Real(kEscrowFolder);
  // The recorded calls carry the real path as a single argument even though the folder name
  // contains a blank.
  EXPECT_EQ(mac.Calls(), "chmod\t-R\t600\t" + real + "\nchmod\t-R\to+rx\t" + real + "\nchown\t-R\troot:wheel\t" +
                             real + "\n");
}

// Only the item itself changes: the folder becomes 0666 while the file inside keeps 0605.
TEST_F(PermissionsTest, GrantFileWriteOpensTheItemAloneForWriting) {
  SimMac mac;
  mac.WriteFile(kMetadataFile, "Escrow=True");
  ::chmod(mac.Real(kMetadataFile).c_str(), 0605);
  ::chmod(mac.Real(kEscrowFolder).c_str(), 0705);
  clsEncryptionDetection detection;
  LogCapture log;

  EncryptionDetectionProbe::GrantFileWrite(detection, At(kEscrowFolder));

  EXPECT_EQ(mac.Mode(kEscrowFolder), 0666);
  EXPECT_EQ(Facts(mac.Real(kMetadataFile)).mode, 0605) << "not recursive";
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{
                               "[clsEncryptionDetection.GrantFileWrite] Command: /bin/chmod u=rw,g=rw,o=rw " +
                                   kEscrowFolderShell,
                               "[clsEncryptionDetection.GrantFileWrite] Result: "}));
  ::chmod(mac.Real(kEscrowFolder).c_str(), 0755);
}

// No item does nothing and logs nothing; a link is reported and left alone, its target keeps 0600
// and no tool runs.
TEST_F(PermissionsTest, NoItemOrALinkIsLeftAlone) {
  SimMac mac;
  ScratchFolder scratch;
  const std::string target = scratch.Path() + "/target";
  WriteReal(target, "not ours");
  ::chmod(target.c_str(), 0600);
  fs::create_directories(mac.Real(kEscrowFolder));
  fs::create_symlink(target, mac.Real(kMetadataFile));
  clsEncryptionDetection detection;
  LogCapture log;
  mac.ClearCalls();

  detection.DenyFileWrite(Item());
  EncryptionDetectionProbe::GrantFileWrite(detection, Item());
  EXPECT_TRUE(log.Entries().empty());

  detection.DenyFileWrite(At(kMetadataFile));
  EncryptionDetectionProbe::GrantFileWrite(detection, At(kMetadataFile));
  // The link's target keeps its mode through both calls.
  EXPECT_EQ(Facts(target).mode, 0600);
  EXPECT_EQ(log.Entries(),
            (std::vector<std::string>{
                "[clsEncryptionDetection.DenyFileWrite] " + kEscrowFolderShell + "/pf.txt is a symbolic link; left as it is.",
                "[clsEncryptionDetection.GrantFileWrite] " + kEscrowFolderShell +
                    "/pf.txt is a symbolic link; left as it is."}));
  // No chmod or chown ran for either item.
  EXPECT_EQ(mac.Calls(), "");
}
