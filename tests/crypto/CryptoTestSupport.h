// Shared by the openssl wrapper's tests: a simulated Mac, a log to read, a
// private TMPDIR to see which work files are left, and the host's openssl to
// check what the program wrote.
#pragma once

#include "App.h"
#include "SimMac.h"
#include "modLogging.h"

#include <QProcess>
#include <QStringList>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace cryptotest {

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs the host's own openssl (never the simulated Mac's) on files.
inline std::string HostOpenSSL(const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.start("/usr/bin/openssl", arguments);
  process.waitForFinished(60000);
  return process.readAllStandardOutput().toStdString();
}

// The plain octets inside a Base64 escrow text, decrypted with the test
// private key (RSA-OAEP, SHA-1, as the escrow service reads it).
inline std::string DecryptEscrowText(const std::string& base64, const std::string& folder) {
  const std::string text = folder + "/escrow.b64";
  const std::string cipher = folder + "/escrow.bin";
  WriteBytes(text, base64 + "\n");
  HostOpenSSL({"enc", "-d", "-base64", "-in", QString::fromStdString(text), "-out",
               QString::fromStdString(cipher)});
  return HostOpenSSL({"pkeyutl", "-decrypt", "-inkey",
                      QString::fromStdString(std::string(QZ_FIXTURES_DIR) + "/keys/escrow-private.pem"),
                      "-pkeyopt", "rsa_padding_mode:oaep", "-in", QString::fromStdString(cipher)});
}

// Whether the program was built with the test key, whose private half the
// tests hold (a deployment build carries the escrow service's own key).
inline bool BuiltWithTestKey(const std::string& builtInKeyWithLf) {
  const std::string testPublicKey = HostOpenSSL(
      {"pkey", "-pubout", "-in",
       QString::fromStdString(std::string(QZ_FIXTURES_DIR) + "/keys/escrow-private.pem")});
  return testPublicKey == builtInKeyWithLf + "\n" || testPublicKey == builtInKeyWithLf;
}

// Replaces a tool of the simulated Mac with a small sh script.
inline void ReplaceTool(const SimMac& mac, const std::string& macPath, const std::string& script) {
  mac.WriteFile(macPath, "#!/bin/sh\n" + script);
  ::chmod(mac.Real(macPath).c_str(), 0755);
}

// Puts the simulated Mac's own stand-in back in place of a replaced tool.
inline void RestoreTool(const SimMac& mac, const std::string& macPath) {
  mac.WriteFile(macPath, Slurp(std::string(QZ_SIM_DIR) + "/tools" + macPath));
  ::chmod(mac.Real(macPath).c_str(), 0755);
}

// Whether a folder holds none of the class's private work folders.
inline bool HasNoWorkFolders(const std::string& path) {
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    if (entry.path().filename().string().rfind("quorralis.", 0) == 0) return false;
  }
  return true;
}

// Each test: a fresh simulated Mac, the log in a scratch folder, TMPDIR in
// another so the test sees every work folder the class makes.
class CryptoTest : public ::testing::Test {
 protected:
  SimMac mac{"modern-apfs"};
  ScratchFolder scratch;
  ScratchFolder tmp;
  std::string logPath = scratch.Path() + "/Ostrevo.log";
  std::string previousTmpDir;
  bool hadTmpDir = false;

  void SetUp() override {
    modLogging::bDoLog = true;
    modLogging::sLogFile = logPath;
    App::Current().bDebugMode = false;
    if (const char* t = std::getenv("TMPDIR")) {
      hadTmpDir = true;
      previousTmpDir = t;
    }
    ::setenv("TMPDIR", tmp.Path().c_str(), 1);
  }
  void TearDown() override {
    modLogging::sLogFile.clear();
    App::Current().bDebugMode = false;
    if (hadTmpDir) ::setenv("TMPDIR", previousTmpDir.c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

  std::string Log() const { return Slurp(logPath); }
  void ClearLog() const { WriteBytes(logPath, ""); }
};

}  // namespace cryptotest
