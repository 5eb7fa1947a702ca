// The wrapper around the system's openssl tool: encrypts the escrow string
// for the key-escrow service's public key, and offers key-pair encryption,
// decryption and file digests.
//
// Secrets never reach a command line: the escrow string, messages and pass
// phrases go to openssl on its standard input or in a private work folder
// (0700, files 0600) that is removed on every path. Every operation catches
// its own failures and reports them in bError/sError, an error-text
// argument and the log.
#pragma once

#include "FolderItem.h"

#include <optional>
#include <string>
#include <vector>

class clsOpenSSL {
 public:
  // fSource is not used; the tool is always the system's /usr/bin/openssl.
  clsOpenSSL(const std::optional<FolderItem>& fSource, bool bDeleteOnDestruct);
  virtual ~clsOpenSSL();
  clsOpenSSL(const clsOpenSSL&) = delete;
  clsOpenSSL& operator=(const clsOpenSSL&) = delete;

  // Kept as given to the constructor; nothing reads it.
  bool bDeleteOnDestruct = true;
  // Set by failures and never cleared, so the first failure stays visible.
  bool bError = false;
  // The folder that holds the openssl executable (/usr/bin).
  std::optional<FolderItem> fOpenSSLPath;
  std::string sError;

  // The escrow string encrypted with RSA-OAEP (SHA-1) for the built-in
  // public key, as Base64 in lines of 64 characters joined by LF. What is
  // encrypted is the escrow string followed by one LF, as the escrow
  // database has always received it. "" on any failure.
  virtual std::string EncryptBitlockerString(const std::string& sPlain);

  // sMessage plus LF encrypted with RSA-OAEP under the public half of the
  // PEM private key sKey (pass phrase sPass); the raw ciphertext bytes, or
  // "" with the reason in sErrorText.
  virtual std::string EncryptString(const std::string& sMessage, const std::string& sKey,
                                    const std::string& sPass, std::string& sErrorText);
  // The plain text of a ciphertext made by EncryptString (its first line
  // that is not a tool warning, outer double quotes removed), or "" with
  // the reason in sErrorText.
  virtual std::string DecryptString(const std::string& sEncrypted, const std::string& sKey,
                                    const std::string& sPass, std::string& sErrorText);

  // The hexadecimal digest of fFile computed by the openssl executable
  // fTool; "" when the tool prints no digest line.
  virtual std::string GetSHA256(const std::optional<FolderItem>& fFile,
                                const std::optional<FolderItem>& fTool);
  virtual std::string GetSHA512(const std::optional<FolderItem>& fFile,
                                const std::optional<FolderItem>& fTool);

  // The built-in public key as the program stores it: PEM lines, each
  // ended by CR.
  static const std::string& EmbeddedPublicKey();

 protected:
  // The public key EncryptBitlockerString encrypts for; the built-in one.
  virtual std::string PublicKeyText() const;

 private:
  std::vector<FolderItem> fSSLfiles;  // kept for the object's lifetime; never filled

  void DeleteTempFiles();
  std::string GetLocalOpenSSLVersion();
  void InitSSLfiles();
  std::string GetDigest(const std::optional<FolderItem>& fFile,
                        const std::optional<FolderItem>& fTool, const std::string& option,
                        const std::string& lineStart, const std::string& method);
  // Finds the executable in fOpenSSLPath and logs it after `label`; "" when
  // it is usable, else the reason.
  std::string FindOpenSSLBinary(const std::string& prefix, const std::string& label,
                                std::optional<FolderItem>& tool);
};
