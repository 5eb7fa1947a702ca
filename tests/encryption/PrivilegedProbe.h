// The tests' view of the privileged operations of clsEncryptionDetection.
#pragma once

#include "clsEncryptionDetection.h"

#include <string>

// Static pass-throughs that let tests call three clsEncryptionDetection operations directly, each
// passing its arguments and result through unchanged.
struct PrivilegedDetectionProbe {
  static bool IsEncryptionPending(clsEncryptionDetection& d, bool authenticate) {
    return d.IsEncryptionPending(authenticate);
  }
  static void CancelFileVaultEncryption(clsEncryptionDetection& d, bool authenticate) {
    d.CancelFileVaultEncryption(authenticate);
  }
  static bool UpdateBigfixEncryptionFileAuthenticate(clsEncryptionDetection& d, const std::string& encrypted) {
    return d.UpdateBigfixEncryptionFileAuthenticate(encrypted);
  }
};
