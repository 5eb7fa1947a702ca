// What the encryption tests share: a view of the private steps, the log as
// a list of entries, message boxes answered like a user would, and file
// facts of the simulated Mac.
#pragma once

#include "App.h"
#include "BoxWatcher.h"
#include "LogCapture.h"
#include "SimMac.h"
#include "TestFiles.h"
#include "clsEncryptionDetection.h"
#include "modLogging.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Static pass-throughs to private steps of the detection class, so tests can feed them chosen
// listings and lines without running the whole detection. `Item` names the class's own optional
// item type.
struct EncryptionDetectionProbe {
  using Item = clsEncryptionDetection::OptionalItem;
  static bool BootVolumeEncrypted(clsEncryptionDetection& d) { return d.BootVolumeEncrypted(); }
  static bool DecryptedWithoutReboot(clsEncryptionDetection& d, const std::string& l) {
    return d.DecryptedWithoutReboot(l);
  }
  static std::string GetCSChunk(clsEncryptionDetection& d, const std::string& l) { return d.GetCSChunk(l); }
  static std::string GetLVUUID(clsEncryptionDetection& d) { return d.GetLVUUID(); }
  static std::string ParsePlistForKey(clsEncryptionDetection& d, const std::vector<std::string>& lines) {
    return d.ParsePlistForKey(lines);
  }
  static std::string ParsePlistForSerialNumber(clsEncryptionDetection& d, const std::vector<std::string>& lines) {
    return d.ParsePlistForSerialNumber(lines);
  }
  static bool FileIsOK(clsEncryptionDetection& d, const Item& item) { return d.FileIsOK(item); }
  static void GrantFileWrite(clsEncryptionDetection& d, const Item& item) { d.GrantFileWrite(item); }
  static void OutputToTesterFile(clsEncryptionDetection& d, const std::string& name, const std::string& text) {
    d.OutputToTesterFile(name, text);
  }
};

namespace encryption_test {

namespace fs = std::filesystem;

// Paths as seen on the simulated Mac; `mac.Real` maps them to the host's scratch tree.
inline const std::string kEscrowFolder = "/Library/Application Support/Velmoria/FV";
inline const std::string kEscrowFile = kEscrowFolder + "/recovery.enc";
inline const std::string kMetadataFile = kEscrowFolder + "/pf.txt";
// The same folder with its space escaped, as it appears in logged shell commands.
inline const std::string kEscrowFolderShell = "/Library/Application\\ Support/Velmoria/FV";

using test_support::ReadFile;

// Creates any missing parent folders, then replaces the file's content byte for byte with no
// newline added.
inline void WriteReal(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

using test_support::BoxWatcher;
using test_support::LogCapture;

// The defaults, not existing and -1 ids, are what `Facts` returns when `lstat` fails.
struct FileFacts {
  bool exists = false;
  int mode = -1;
  long long uid = -1;
  long long gid = -1;
};

// Uses `lstat`, so a symbolic link is described itself rather than its target. Masking with 07777
// drops the file-type bits: a regular file with st_mode 0100605 gives 0605.
inline FileFacts Facts(const std::string& realPath) {
  struct stat st {};
  if (::lstat(realPath.c_str(), &st) != 0) return {};
  return {true, static_cast<int>(st.st_mode & 07777), static_cast<long long>(st.st_uid),
          static_cast<long long>(st.st_gid)};
}

// Mode 0605, and root:wheel where the test runs as root (as CI does).
inline void ExpectLockedDown(const SimMac& mac, const std::string& macPath) {
  // The mode comes from the Mac's own view, while existence and owner come from `lstat` of the
  // real path.
  const FileFacts facts = Facts(mac.Real(macPath));
  EXPECT_TRUE(facts.exists) << macPath;
  EXPECT_EQ(mac.Mode(macPath), 0605) << macPath;
  // Only a root process can give files to root, so ownership is checked only when running as root.
  if (::geteuid() == 0) {
    EXPECT_EQ(facts.uid, 0) << macPath;
    EXPECT_EQ(facts.gid, 0) << macPath;
  }
}

// Resets the application's shared state around each test.
class AppStateTest : public ::testing::Test {
 protected:
  // Resetting both before and after keeps a key, debug flag or encrypter set by one test out of
  // the next.
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    App& app = App::Current();
    app.bSilent = false;
    app.bDebugMode = false;
    app.sMyKey.clear();
    // Drops the shared encrypter; each escrow test installs its own.
    app.Encrypter.reset();
  }
};

}  // namespace encryption_test
