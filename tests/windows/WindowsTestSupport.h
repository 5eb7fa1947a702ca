// What the Windows-branch tests share: a view of the private steps, a
// simulated Mac with a simulated Windows beside it, the log as entries, the
// stand-ins' recorded calls and message boxes answered like a user would.
#pragma once

#include "App.h"
#include "BoxWatcher.h"
#include "LogCapture.h"
#include "SimMac.h"
#include "TestFiles.h"
#include "TpmScript.h"
#include "clsEncryptionDetection.h"
#include "modInfo.h"
#include "modLogging.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

struct WindowsBranchProbe {
  using Lines = std::vector<std::string>;
  static std::string BuildTMPScript(clsEncryptionDetection& d) { return d.BuildTMPScript(); }
  static void AssignTpmAvailable(clsEncryptionDetection& d, const Lines& l) { d.AssignTpmAvailable(l); }
  static void AssignTpmEnabled(clsEncryptionDetection& d, const Lines& l) { d.AssignTpmEnabled(l); }
  static void AssignTpmActivated(clsEncryptionDetection& d, const Lines& l) { d.AssignTpmActivated(l); }
  static void AssignTpmVersionOK(clsEncryptionDetection& d, const Lines& l) { d.AssignTpmVersionOK(l); }
  static bool TPMCheck(clsEncryptionDetection& d) { return d.TPMCheck(); }
  static bool UpdateBigfixEncryptionFileWindows(clsEncryptionDetection& d, const std::string& text) {
    return d.UpdateBigfixEncryptionFileWindows(text);
  }
  static bool UpdateBigfixTPMOwnerFileWindows(clsEncryptionDetection& d, const std::string& text) {
    return d.UpdateBigfixTPMOwnerFileWindows(text);
  }
  static void SetTpmVersion(clsEncryptionDetection& d, const std::string& version) { d.sTpmVersion = version; }
};

namespace windows_test {

namespace fs = std::filesystem;

using test_support::ReadFile;

inline int Mode(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// A simulated Mac (the detection object's constructor reads it) with a
// simulated Windows added by sim/make-windows: the build makes one to copy.
class SimWindows : public SimMac {
 public:
  SimWindows() : SimMac(Prebuilt(kMade) ? kMade : "modern-apfs") {
    if (Prebuilt(kMade)) return;
    const std::string command = "'" + std::string(QZ_SIM_DIR) + "/make-windows' '" + Root() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("make-windows failed");
  }
  static constexpr const char* kMade = "modern-apfs+windows";
  // The recorded calls of one stand-in, each as its arguments.
  std::vector<std::vector<std::string>> CallsOf(const std::string& tool) const {
    std::vector<std::vector<std::string>> calls;
    std::istringstream in(Calls());
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> fields;
      std::size_t from = 0;
      while (true) {
        const std::size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos) break;
        from = tab + 1;
      }
      if (fields.front() != tool) continue;
      fields.erase(fields.begin());
      calls.push_back(fields);
    }
    return calls;
  }
  // The stand-ins' calls of the access tools and cscript, in order, each as
  // "tool arg|arg|...".
  std::vector<std::string> WindowsCalls() const {
    std::vector<std::string> calls;
    std::istringstream in(Calls());
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("icacls.exe\t", 0) != 0 && line.rfind("cacls.exe", 0) != 0 &&
          line.rfind("cscript.exe\t", 0) != 0) {
        continue;
      }
      std::string shown = line;
      for (auto& c : shown) c = c == '\t' ? '|' : c;
      calls.push_back(shown);
    }
    return calls;
  }
};

using test_support::BoxWatcher;
using test_support::LogCapture;

// A simulated Windows, a detection object made on it, and a fresh log and
// call list for the Windows steps; the shared switches are reset around
// each test.
class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    detection.reset();
    machine.reset();  // a machine restores the root it found when it goes
    machine = std::make_unique<SimWindows>();
    detection = std::make_unique<clsEncryptionDetection>();
    machine->ClearCalls();
    log.Clear();
  }
  void TearDown() override {
    detection.reset();
    machine.reset();
    Reset();
  }
  static void Reset() {
    modInfo::SetOsIsWin8ForTests(false);
    TpmScript::SetSignatureBlockForTests(std::nullopt);
    App::Current().bSilent = false;
  }
  std::string Real(const std::string& path) const { return machine->Real(path); }

  LogCapture log;
  std::unique_ptr<SimWindows> machine;
  std::unique_ptr<clsEncryptionDetection> detection;
};

}  // namespace windows_test
