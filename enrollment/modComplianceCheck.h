// Who is this computer's primary user? The one person who said, through the
// enrollment application, that they are responsible for the security of
// the data on it, as enrollment.txt records it.
#pragma once

#include "FixedText.h"

#include <cstdint>
#include <string>
#include <string_view>

// The answer of the primary-user check. Text fields hold at most their
// capacity in bytes (99, 199, 1023, 2047) and cut a longer text silently.
struct ComplianceDetailStruct {
  // 0 until the check has decided; 1 exactly one primary user; 3 otherwise.
  std::int64_t Status = 0;

  const std::string& Name() const { return name_.Get(); }
  void Name(std::string_view text) { name_.Set(text); }
  // The primary user's QZNetID, "NONE" or "MULTIPLE".
  const std::string& Value() const { return value_.Get(); }
  void Value(std::string_view text) { value_.Set(text); }
  // A one-line summary.
  const std::string& Details() const { return details_.Get(); }
  void Details(std::string_view text) { details_.Set(text); }
  // An explanation for a person, with the QZNet IDs concerned.
  const std::string& Help() const { return help_.Get(); }
  void Help(std::string_view text) { help_.Set(text); }

 private:
  FixedText<99> name_;
  FixedText<199> value_;
  FixedText<1023> details_;
  FixedText<2047> help_;
};

namespace modComplianceCheck {

// Reads enrollment.txt afresh and decides: no data, no primary user, one
// primary user, or several. Logs one line; never raises; on a failure
// returns the record as far as it was filled.
ComplianceDetailStruct GetPrimaryUserDetails();

}  // namespace modComplianceCheck
