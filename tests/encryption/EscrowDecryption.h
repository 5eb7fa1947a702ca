// Reading back what the program escrowed: the host's own openssl and the
// test key's private half.
#pragma once

#include "EncryptionTestSupport.h"
#include "Text.h"
#include "clsOpenSSL.h"

#include <QProcess>
#include <QStringList>
#include <string>

namespace encryption_test {

// Runs the host's own openssl (never the simulated Mac's) on files.
inline std::string HostOpenSSL(const QStringList& arguments) {
  QProcess process;
  process.start("/usr/bin/openssl", arguments);
  process.waitForFinished(60000);
  return process.readAllStandardOutput().toStdString();
}

// What the escrow service reads out of recovery.enc with its private key.
inline std::string DecryptEscrowFile(const std::string& base64) {
  ScratchFolder folder;
  const std::string text = folder.Path() + "/escrow.b64";
  const std::string cipher = folder.Path() + "/escrow.bin";
  WriteReal(text, base64 + "\n");
  HostOpenSSL({"enc", "-d", "-base64", "-in", QString::fromStdString(text), "-out", QString::fromStdString(cipher)});
  return HostOpenSSL({"pkeyutl", "-decrypt", "-inkey",
                      QString::fromStdString(std::string(QZ_FIXTURES_DIR) + "/keys/escrow-private.pem"),
                      "-pkeyopt", "rsa_padding_mode:oaep", "-in", QString::fromStdString(cipher)});
}

// Whether the program carries the test key, whose private half the tests
// hold (a deployment build carries the escrow service's own key).
inline bool BuiltWithTestKey() {
  const std::string testKey = HostOpenSSL(
      {"pkey", "-pubout", "-in", QString::fromStdString(std::string(QZ_FIXTURES_DIR) + "/keys/escrow-private.pem")});
  return Text::Trim(testKey) == Text::Trim(Text::ReplaceAll(clsOpenSSL::EmbeddedPublicKey(), "\r", "\n"));
}

}  // namespace encryption_test
