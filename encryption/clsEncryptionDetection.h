// The boot volume's encryption state, and the escrow folder's files.
//
// Creating an object runs the whole detection (FileVault 2 on CoreStorage,
// or FileVault on APFS); afterwards the object answers from what it found.
// The same object writes the escrow file recovery.enc and the escrow
// metadata file pf.txt into /Library/Application Support/Velmoria/FV and
// locks them down for the management agent to collect.
#pragma once

#include "FolderItem.h"

#include <optional>
#include <string>
#include <vector>

class clsEncryptionDetection {
 public:
  using OptionalItem = std::optional<FolderItem>;

  clsEncryptionDetection();
  virtual ~clsEncryptionDetection() = default;
  clsEncryptionDetection(const clsEncryptionDetection&) = delete;
  clsEncryptionDetection& operator=(const clsEncryptionDetection&) = delete;

  // --- properties ---
  bool bEncryptionInstalled = false;
  bool bError = false;

 private:
  bool bMcAfeeFullyEncrypted = false;
  bool bTpmActivated = false;

 public:
  bool bTpmAvailable = false;

 private:
  bool bTpmEnabled = false;

 public:
  bool bTpmVerOK = false;

 private:
  std::string sEncryptionType;

 public:
  std::string sError;

 private:
  std::string sTpmVersion;

 public:
  // The OS version text when it is older than 10.7, else empty.
  std::string sUnsupportedOS;

  // --- operations, in the order of the class's virtual table ---
 protected:
  // The detection; the constructor runs it once.
  virtual void CheckOSEncryptionSupport();

 public:
  // Locks an item down to root: mode 0605 (others may read), root:wheel; a
  // folder with everything in it.
  virtual void DenyFileWrite(const OptionalItem& item);
  // True unless a listing of the escrow folder names recovery.enc.
  virtual bool EncryptedKeyFileIsMissing();
  // "FileVault 2", "FileVault 2 No Reboot", "APFS", or "".
  virtual std::string GetEncryptionType();
  virtual std::string GetUnsuportedOSString();
  virtual bool IsEncryptionInstalled();
  // Whether FileVault reports a deferred enablement that has not yet taken
  // place; through the privileged shell when `authenticate` is true. False
  // also when the answer could not be had.
  virtual bool IsEncryptionPending(bool authenticate);
  virtual bool IsMcAfeeFullyEncrypted();
  // Escrows App.sMyKey: builds the escrow string, has App.Encrypter
  // encrypt it and writes recovery.enc into the locked escrow folder.
  // True once recovery.enc holds the new escrow; on false the escrow folder
  // keeps what it held (an earlier recovery.enc and its pf.txt).
  virtual bool UpdateBigfixEncryptionFile(bool authenticate);
  // Writes pf.txt (the escrow metadata) and locks both escrow files down.
  virtual void UpdateCorvaneFile(bool bEscrowed);
  virtual OptionalItem WinMcAfeeInstalledPath();

 private:
  friend struct EncryptionDetectionProbe;  // the unit tests' view of the private steps
  friend struct PrivilegedDetectionProbe;  // the same, for the privileged operations

  bool BootVolumeEncrypted();
  std::string BuildBigfixEncryptedRecoveryString(const std::vector<std::string>& lines);
  void CheckMcAfeeEncryptionStatus();
  bool DecryptedWithoutReboot(const std::string& listing);
  void DisplayAcls(const OptionalItem& item);
  bool FileIsOK(const OptionalItem& item);
  std::string GetCSChunk(const std::string& listing);
  std::string GetLVUUID();
  void GrantFileWrite(const OptionalItem& item);
  bool IsAPFSencrypted();
  void OutputToTesterFile(const std::string& fileName, const std::string& text);
  std::string ParsePlistForKey(const std::vector<std::string>& lines);
  std::string ParsePlistForSerialNumber(const std::vector<std::string>& lines);
  bool UpdateBigfixEncryptionFileNoAuthenticate(const std::string& encryptedString);

  // FileVault's pending state and its cancel, each as the current user or
  // through the privileged shell.
  void CancelFileVaultEncryption(bool authenticate);
  void CancelFileVaultEncryptionAuthenticate();
  void CancelFileVaultEncryptionNoAuthenticate();
  bool IsEncryptionPendingAuthenticate();
  bool IsEncryptionPendingNoAuthenticate();
  // The escrow-file writer whose folder, mode, owner and flag commands run
  // with administrator rights; the same contract as the plain one.
  bool UpdateBigfixEncryptionFileAuthenticate(const std::string& encryptedString);

  // Puts the encrypted string in place of recovery.enc; "" when done, else
  // why not.
  std::string WriteEscrowFile(const FolderItem& file, const std::string& encryptedString);

  // --- the recovery-key pickup (defined in keypickup/): escrows a key left
  // in the escrow folder's recovery.plist and erases the plist. Nothing in
  // the program's flow calls it.
  friend struct KeyPickupProbe;  // the pickup tests' way in
  // The key escrowed, or "" when none was; through the privileged shell
  // when `bAuthenticate` is true.
  std::string GetRestoreKey(bool bAuthenticate);
  std::string GetRestoreKeyAuthenticate();
  std::string GetRestoreKeyNoAuthenticate();

  // --- the Windows branch (defined in windows/): the TPM check and the
  // escrow files with Windows access rules. Nothing on the Mac calls it.
  // Its virtual operations are declared here, after all the others, not in
  // the places the table order above would give them (GetTpmVersion after
  // GetEncryptionType, the four Is... queries after IsMcAfeeFullyEncrypted,
  // UpdateBigfixTPMOwnerFile before UpdateCorvaneFile); nothing here depends
  // on their position.
 public:
  // The TPM state that the last TPMCheck found.
  virtual std::string GetTpmVersion() { return sTpmVersion; }
  virtual bool IsTpmActivated() { return bTpmActivated; }
  virtual bool IsTpmAvailable() { return bTpmAvailable; }
  virtual bool IsTpmEnabled() { return bTpmEnabled; }
  virtual bool IsTPMVersionOK() { return bTpmVerOK; }
  // Nothing to write on this platform.
  virtual void UpdateBigfixTPMOwnerFile() {}

 private:
  friend struct WindowsBranchProbe;  // the Windows tests' view of these steps

  // The TPM query script, signature block included; "" when it cannot be built.
  std::string BuildTMPScript();
  // Readers of the script's output lines; each sets only its own flag.
  void AssignTpmAvailable(const std::vector<std::string>& lines);
  void AssignTpmEnabled(const std::vector<std::string>& lines);
  void AssignTpmActivated(const std::vector<std::string>& lines);
  void AssignTpmVersionOK(const std::vector<std::string>& lines);
  // Runs the script with cscript and reads its output; false when the
  // script could not be written or did not run to its end.
  bool TPMCheck();
  // recovery.enc and tpm.enc in the shared application data, private from
  // the start, then given to SYSTEM with icacls or cacls; false on any
  // failure, the access tools' included.
  bool UpdateBigfixEncryptionFileWindows(const std::string& escrowText);
  bool UpdateBigfixTPMOwnerFileWindows(const std::string& ownerText);
};
