/*
 * Tests modFiles' file helpers against a scratch folder or a simulated Mac. The helpers cover
 * reading with trimming, writing that replaces the target and keeps its mode, and deleting with an
 * rm fallback or through srm. They also cover adding write permission, SHA-1 through openssl, the
 * resource folder location, reading versions from property lists and converting binary property
 * lists. Slurp, Put and Mode work on real paths for checking results. Item wraps a path as an
 * OptionalItem, so std::nullopt exercises the null-input branches. Errors come back through a
 * string out parameter whose exact text is compared.
 */
#include "SimMac.h"
#include "modFiles.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using modFiles::OptionalItem;

namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  // Truncates, so a second Put replaces the old content rather than appending.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

int Mode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The 07777 mask keeps the permission bits plus the setuid, setgid and sticky bits. If stat
  // fails, st stays zeroed and the result is 0.
  return static_cast<int>(st.st_mode & 07777);
}

OptionalItem Item(const std::string& path) { return FolderItem::FromPath(path); }

class ModFiles : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  std::string Path(const std::string& name) const { return scratch.Path() + "/" + name; }
};

TEST_F(ModFiles, ReadFileTrimsAndExplainsEveryFailure) {
  Put(Path("a.txt"), "  abc\n");
  // The link points at a name that is never created, so it stays dangling.
  fs::create_symlink(Path("gone"), Path("dangling"));
  struct Case {
    OptionalItem file;
    std::string text, error;
  } cases[] = {
      {Item(Path("a.txt")), "abc", ""},
      {std::nullopt, "", "(modFiles.ReadFile) The path cannot be NULL"},
      {Item(Path("none")), "", "(modFiles.ReadFile) The file: " + Path("none") + " does not exist."},
      {Item(scratch.Path()), "", "(modFiles.ReadFile) The file: " + scratch.Path() + " is a directory."},
      {Item(Path("dangling")), "",
       "Exception Error in modFiles.ReadFile.   File:  " + Path("dangling") + "  Error: 2"},
  };
  // error starts as "stale" so the success case proves ReadFile clears it, not just leaves it.
  for (const auto& c : cases) {
    std::string error = "stale";
    EXPECT_EQ(modFiles::ReadFile(c.file, error), c.text);
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(ModFiles, WriteFileWritesBytesExactlyAndReplaces) {
  std::string error;
  // Carriage returns and line feeds must reach the file unchanged; no line-ending conversion takes
  // place.
  ASSERT_TRUE(modFiles::WriteFile(Item(Path("pf.txt")), "Escrow=True\r\nUser=x", error, false)) << error;
  EXPECT_EQ(Slurp(Path("pf.txt")), "Escrow=True\r\nUser=x");
  ::chmod(Path("pf.txt").c_str(), 0600);
  ASSERT_TRUE(modFiles::WriteFile(Item(Path("pf.txt")), "second", error, true)) << error;
  EXPECT_EQ(Slurp(Path("pf.txt")), "second");
  EXPECT_EQ(Mode(Path("pf.txt")), 0600) << "a replaced file keeps its mode";
  EXPECT_EQ(error, "");
  EXPECT_FALSE(modFiles::WriteFile(std::nullopt, "x", error, false));
  EXPECT_EQ(error, "(modFiles.WriteFile) The file cannot be NULL");
}

TEST_F(ModFiles, WriteFileKeepsTheOldContentWhenItFails) {
  const std::string target = Path("locked.txt");
  Put(target, "old");
  ASSERT_TRUE(Item(target)->SetLocked(true));
  std::string error;
  // With the last argument false, the failure is the up-front writability message. With true, the
  // attempt reaches the write and reports its error number.
  EXPECT_FALSE(modFiles::WriteFile(Item(target), "new", error, false));
  EXPECT_EQ(error, "(modFiles.WriteFile) Unable to write to the file: " + target +
                       " file is not Writeable or is locked.");
  EXPECT_FALSE(modFiles::WriteFile(Item(target), "new", error, true));
  EXPECT_EQ(error, "Exception Error in modFiles.WriteFile.   File:  " + target + "  Error: 1");
  EXPECT_EQ(Slurp(target), "old");
  EXPECT_TRUE(Item(target)->Locked());

  // A write that fails half way (the file-size limit stands in for a full
  // disk) leaves the old file whole and no stray file beside it.
  const std::string big = Path("big.txt");
  Put(big, "old content");
  // Ignoring SIGXFSZ makes exceeding the size limit fail the write with an error instead of ending
  // the test process. Both the signal handler and the limit are restored right after the call.
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ::getrlimit(RLIMIT_FSIZE, &previous);
  rlimit small = previous;
  // Only the soft limit drops to 4096 bytes, well under the 100000-byte write.
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const bool written = modFiles::WriteFile(Item(big), std::string(100000, 'x'), error, false);
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_FALSE(written);
  EXPECT_EQ(error, "Exception Error in modFiles.WriteFile.   File:  " + big + "  Error: 27");
  EXPECT_EQ(Slurp(big), "old content");
  // Exactly two entries, locked.txt and big.txt, means no temporary file was left beside the
  // target.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.Path()), fs::directory_iterator{}), 2);
}

TEST_F(ModFiles, WriteFileIntoAMissingFolderGivesTheErrorNumber) {
  std::string error;
  const std::string target = Path("no/such/folder/pf.txt");
  // A missing parent folder fails the same way as a locked file: error number 2 with true, the
  // writability message with false.
  EXPECT_FALSE(modFiles::WriteFile(Item(target), "x", error, true));
  EXPECT_EQ(error, "Exception Error in modFiles.WriteFile.   File:  " + target + "  Error: 2");
  EXPECT_FALSE(modFiles::WriteFile(Item(target), "x", error, false));
  EXPECT_EQ(error, "(modFiles.WriteFile) Unable to write to the file: " + target +
                       " file is not Writeable or is locked.");
}

TEST_F(ModFiles, DeleteFileUnlocksButNeverWidensPermissions) {
  std::string error = "kept";
  // A file that is already gone counts as deleted and does not touch the error text.
  EXPECT_TRUE(modFiles::DeleteFile(Item(Path("none")), error));
  EXPECT_EQ(error, "kept") << "a missing file leaves the error text alone";

  const std::string file = Path("recovery.plist");
  Put(file, "secret");
  ::chmod(file.c_str(), 0400);
  ASSERT_TRUE(Item(file)->SetLocked(true));
  EXPECT_TRUE(modFiles::DeleteFile(Item(file), error));
  EXPECT_FALSE(fs::exists(file));

  EXPECT_FALSE(modFiles::DeleteFile(std::nullopt, error));
  EXPECT_EQ(error, "File cannot be NULL in modFiles.DeleteFile");
}

TEST_F(ModFiles, DeleteFileFallsBackToRmAndChecksTheFileIsGone) {
  SimMac mac;
  const std::string folder = "/Library/Application Support/Velmoria/FV";
  mac.WriteFile(folder + "/keep.txt", "x");
  ::chmod(mac.Real(folder).c_str(), 0700);
  std::string error;
  // A folder with content: the platform's delete fails, rm complains.
  EXPECT_FALSE(modFiles::DeleteFile(Item(folder), error));
  EXPECT_EQ(error, "Unable to delete " + folder + " in modFiles.DeleteFile");
  EXPECT_NE(mac.Calls().find("rm\t" + mac.Real(folder)), std::string::npos);
  EXPECT_EQ(Mode(mac.Real(folder)), 0700);

  // An rm that prints nothing but removes nothing is not taken at its word.
  Put(mac.Real("/bin/rm"), "#!/bin/sh\nexit 0\n");
  ::chmod(mac.Real("/bin/rm").c_str(), 0755);
  EXPECT_FALSE(modFiles::DeleteFile(Item(folder), error));
  EXPECT_EQ(error, "Unable to delete " + folder + " in modFiles.DeleteFile");
}

TEST_F(ModFiles, DeleteFileMacSecureRunsSrmAndReportsItsComplaint) {
  {
    // The older profile provides srm, and the default one does not.
    SimMac oldMac("old-corestorage");
    oldMac.WriteFile("/Library/Application Support/Velmoria/FV/recovery.plist", "key");
    std::string error = "stale";
    EXPECT_TRUE(modFiles::DeleteFileMacSecure(
        Item("/Library/Application Support/Velmoria/FV/recovery.plist"), error));
    EXPECT_EQ(error, "");
    EXPECT_FALSE(fs::exists(oldMac.Real("/Library/Application Support/Velmoria/FV/recovery.plist")));
    EXPECT_NE(oldMac.Calls().find("srm\t-f\t-s\t"), std::string::npos);
  }
  SimMac modern;  // macOS without srm
  modern.WriteFile("/Library/x", "key");
  std::string error;
  EXPECT_FALSE(modFiles::DeleteFileMacSecure(Item("/Library/x"), error));
  // On the default Mac the failure text names /usr/bin/srm and says it was not found.
  EXPECT_NE(error.find("/usr/bin/srm"), std::string::npos) << error;
  EXPECT_NE(error.find("not found"), std::string::npos) << error;
}

TEST_F(ModFiles, SetFileWriteAddsWriteBitsAndUnlocks) {
  Put(Path("f"), "x");
  ::chmod(Path("f").c_str(), 0444);
  Item(Path("f"))->SetLocked(true);
  EXPECT_TRUE(modFiles::SetFileWrite(Item(Path("f"))));
  // Starting from 0444, write bits are added for owner, group and others, giving 0666.
  EXPECT_EQ(Mode(Path("f")), 0666);
  EXPECT_FALSE(Item(Path("f"))->Locked());
  EXPECT_FALSE(modFiles::SetFileWrite(std::nullopt));
}

TEST_F(ModFiles, GetSha1ThroughTheShellPathAndTheRealOpenssl) {
  // The name holds a space, quotes, command substitution, a separator and backticks. The digest
  // must match and no file named pwned may appear in the working folder or the scratch folder.
  const std::string awkward = Path("a b'c\"$(touch pwned)&;`x`.enc");
  Put(awkward, "abc");
  Put(Path("empty"), "");
  struct Case {
    std::string path, digest;
  } cases[] = {
      {awkward, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {Path("empty"), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
  };
  for (const auto& c : cases) {
    std::string digest, error;
    EXPECT_TRUE(modFiles::GetSha1(Item(c.path), digest, error));
    EXPECT_EQ(digest, c.digest) << c.path;
    EXPECT_EQ(error, "");
  }
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(Path("pwned")));

  std::string digest, error;
  EXPECT_FALSE(modFiles::GetSha1(Item(Path("no such")), digest, error));
  // The message shows the path with its space escaped by a backslash.
  EXPECT_EQ(error, "The file " + Path("no\\ such") + " does not exist.");
  EXPECT_FALSE(modFiles::GetSha1(std::nullopt, digest, error));
  EXPECT_EQ(error, "The path to the file cannot be NULL");
}

TEST_F(ModFiles, GetSha1OnTheSimulatedMacAndWithOddToolOutput) {
  SimMac mac;
  const std::string escrow = "/Library/Application Support/Velmoria/FV/recovery.enc";
  mac.WriteFile(escrow, "abc");
  std::string digest, error;
  EXPECT_TRUE(modFiles::GetSha1(Item(escrow), digest, error));
  EXPECT_EQ(digest, "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_NE(mac.Calls().find("openssl\tdgst\t-sha1\t"), std::string::npos);

  Put(mac.Real("/usr/bin/openssl"), "#!/bin/sh\necho 'unable to load libcrypto'\n");
  EXPECT_TRUE(modFiles::GetSha1(Item(escrow), digest, error));
  EXPECT_EQ(digest, "");
  EXPECT_EQ(error, "");
}

TEST_F(ModFiles, ResourceFolderIsBesideTheExecutablesFolder) {
  auto resources = modFiles::GetResourceFolder();
  ASSERT_TRUE(resources);
  // The resource folder sits beside the executable's folder: the parent of the executable's parent
  // plus /Resources.
  EXPECT_EQ(resources->NativePath(),
            fs::canonical("/proc/self/exe").parent_path().parent_path().string() + "/Resources");
}

// Holds both version keys with CFBundleVersion first. parseFileVersion still returns the short
// version 10.0.7.
const char* kInfoPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
    "\t<key>CFBundleVersion</key>\n\t<string>10.0.7.52</string>\n"
    "\t<key>CFBundleShortVersionString</key>\n\t<string>10.0.7</string>\n</dict>\n</plist>\n";

TEST(ParseFileVersion, ReadsTheValueAfterTheKey) {
  struct Case {
    std::string xml, version;
  } cases[] = {
      {kInfoPlist, "10.0.7"},
      {"<key>CFBundleVersion</key>\n\t<string>9.2</string>", "9.2"},
      {"<dict><key>CFBundleShortVersionString</key><string>10.0.7</string></dict>", "10.0.7"},
      {"<key>CFBundleVersion</key>   \r\n  <string> 4.1 </string>", "4.1"},
      {"<key>CFBundleVersion</key>\n<string>9.2", ""},
      {"<key>CFBundleName</key><string>x</string>", ""},
      {"", ""},
  };
  // The cases show CFBundleVersion used when no short version is present, whitespace trimmed, and
  // an empty result for an unclosed string, a missing key or empty input.
  for (const auto& c : cases) EXPECT_EQ(modFiles::parseFileVersion(c.xml), c.version) << c.xml;
}

TEST(GetFileVersion, TriesTheThreePropertyListsInTurn) {
  SimMac mac;
  const std::string bundle = "/Applications/Tool.app";
  EXPECT_EQ(modFiles::getFileVersion(bundle), "") << "missing bundle";
  mac.WriteFile(bundle + "/Contents/version.plist", "<dict><key>Other</key></dict>");
  EXPECT_EQ(modFiles::getFileVersion(bundle), "") << "no key in any list";
  mac.WriteFile(bundle + "/Contents/Info.plist", kInfoPlist);
  EXPECT_EQ(modFiles::getFileVersion(bundle), "10.0.7");
  // A trailing slash on the bundle path gives the same result.
  EXPECT_EQ(modFiles::getFileVersion(bundle + "/"), "10.0.7");

  // An unreadable Info.plist (here a folder of that name) is passed over.
  fs::remove(mac.Real(bundle + "/Contents/Info.plist"));
  fs::create_directories(mac.Real(bundle + "/Contents/Info.plist"));
  mac.WriteFile(bundle + "/Contents/Info-macos.plist", "<key>CFBundleVersion</key>\n<string>3.3</string>");
  // The folder named Info.plist cannot be read, so the version comes from Info-macos.plist.
  EXPECT_EQ(modFiles::getFileVersion(bundle), "3.3");
}

TEST(ConvertBinaryXml, LeavesXmlAloneAndConvertsBinaryInAPrivateFile) {
  SimMac mac;
  const std::string xml = "  <?xml version=\"1.0\"?><plist/>";
  // Text that begins with an XML declaration after leading spaces comes back unchanged, and plutil
  // is never run.
  EXPECT_EQ(modFiles::ConvertBinaryXml(xml), xml);
  EXPECT_EQ(mac.Calls().find("plutil"), std::string::npos);

  const std::string binary = Slurp(mac.Real("/Library/Preferences/com.bigfix.BESAgent.plist"));
  // The default simulated agent preferences are in binary form, beginning with the bplist00 magic.
  ASSERT_EQ(binary.rfind("bplist00", 0), 0u);
  const std::string converted = modFiles::ConvertBinaryXml(binary);
  EXPECT_NE(converted.find("<key>ComputerId</key>"), std::string::npos);
  const std::string calls = mac.Calls();
  const auto at = calls.find("plutil\t-convert\txml1\t");
  ASSERT_NE(at, std::string::npos);
  const std::string used = calls.substr(at + 20, calls.find('\n', at) - at - 20);
  // The converted copy must not use a fixed temporary name, and its private folder must be removed
  // after conversion.
  EXPECT_NE(used, "/tmp/~XMlTemp");
  EXPECT_FALSE(fs::exists(fs::path(used).parent_path())) << "the private folder is removed";
  EXPECT_FALSE(fs::exists("/tmp/~XMlTemp"));
}

}  // namespace
