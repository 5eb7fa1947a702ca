// What the program knows about the current run beyond the enrollment file,
// the computer ID that Holm assigned, and the logged-in user's Application
// Support folder.
#pragma once

#include "FixedText.h"
#include "FolderItem.h"

#include <optional>
#include <string>

// The run-time counterpart of an enrollment record plus two facts about the
// run itself. Text fields are read with Get(); the Booleans directly.
struct RuntimeDetailsStruct {
  FixedText<100> sQZNetID;
  FixedText<100> sQZGroup;  // the writer compares it with "Medical School"
  FixedText<100> sQZSubgroup;
  bool bQZAffiliated = false;
  bool bQZPrimaryUser = false;
  bool bQZMultiUser = false;
  FixedText<20> sQZOwned;
  bool bQZVelmoriaWork = false;
  bool bRunningInVM = false;
  bool bSharedNoPrimaryUser = false;
  FixedText<100> sSharedResponsibleEmployee;
  FixedText<100> sSharedComputerType;
  FixedText<50> sBigfixComputerID;  // the agent's ID when the run knows it
  bool bRunFromBigfix = false;      // started by the agent: leave it running
  bool bHOLMInstalled = false;      // set by the escrow step when Holm is found
  FixedText<20> sQZHighRisk;
  FixedText<20> sQZProhibited;
  FixedText<20> sQZRestricted;
};

namespace modRuntimeDetails {

// All zero at start. During a run only bHOLMInstalled is ever set.
extern RuntimeDetailsStruct RuntimeDetails;
// False: enrollment lines carry the current data classification.
extern bool bUseOldDataClassification;

// "" unless RuntimeDetails.bHOLMInstalled; then the first line, trimmed, of
// /Library/Application Support/Velmoria/HOLM/HOLM_ID.txt; the hardware
// serial number when that file or a folder on its way is missing; "" when
// the file cannot be read. An empty ID (or one that cannot be read) is
// returned as it is, with an error line in the log.
std::string GetHolmID();

// The Application Support folder in the logged-in user's home under /Users,
// or none; `userName` receives the logged-in user's name. Each step is
// logged.
std::optional<FolderItem> GetUserAppDataPath(std::string& userName);

}  // namespace modRuntimeDetails
