/*
 * Keeps enrollment.txt and the list of its records in step. The constructor locates the file with
 * GetDataFilePath and has ReadDataFile turn each non-blank line into a record: ParseDataLine
 * starts from the ClearUserData defaults and lets kReadRules map each "key=value" part onto a
 * field. On the write side, WriteDataFile has UpdateActiveUserInUserArray complete ActiveUserData
 * (logged-in user, HOLM flag, computer ID) and put it in place of the first record with its
 * QZNetID, or append it. It then writes every record through BuildDataFileLine, one per CR LF
 * line, and relocates and retries on failure. Each method catches its own exceptions and falls
 * back to an empty value, -1, false or a partly filled record.
 */
#include "clsEnrollmentData.h"

#include "App.h"
#include "Text.h"
#include "modFiles.h"
#include "modLogging.h"
#include "modStrings.h"
#include "rbSystemFunctions.h"

#include <initializer_list>

namespace {

using Record = clsEnrollmentData::EnrollmentDataStruct;

constexpr const char* kLineEnd = "\r\n";
constexpr const char* kPartEnd = "|";

void LogLine(const std::string& message) { modLogging::LogMessage(0, 0, message, false); }
void LogError(const std::string& message) { modLogging::LogMessage(0, 3, message, false); }

// These are the same two words that StorePart compares against, so a Boolean that is written reads
// back as the same value.
const char* TrueFalse(bool value) { return value ? "True" : "False"; }

// A CR or LF inside a value would end the record's line early and turn the
// rest into a line of its own: values lose them when written.
std::string WithoutLineBreaks(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

// How one key of a line is stored into a record.
enum class Kind { Text, TrueUnlessFalse, FalseUnlessTrue };

// The key includes its "=". For the two Boolean kinds, `store` ignores the value and only sets the
// field away from its default; StorePart decides whether to call it.
struct KeyRule {
  const char* key;
  Kind kind;
  void (*store)(Record&, const std::string&);
};

// FixedText::Set cuts the value to N bytes at a whole character, so an overlong value in the file
// is shortened silently rather than refused.
template <std::size_t N>
void StoreText(FixedText<N>& field, const std::string& value) { field.Set(value); }

// The keys a reader knows, in the order they are tried. No key begins with
// another, so at most one matches a part. "HOLM=" is written but never read.
const KeyRule kReadRules[] = {
    {"QZ SEE Set On=", Kind::Text, [](Record& r, const std::string& v) { StoreText(r.QZ_SEE_Set_On, v); }},
    {"QZ SEE Logged-In-User=", Kind::Text, [](Record& r, const std::string& v) { StoreText(r.QZ_SEE_LoggedInUser, v); }},
    {"QZNetID=", Kind::Text, [](Record& r, const std::string& v) { StoreText(r.QZNetID, v); }},
    {"QZ Group=", Kind::Text, [](Record& r, const std::string& v) { StoreText(r.QZ_Group, v); }},
    {"QZ Subgroup=", Kind::Text, [](Record& r, const std::string& v) { StoreText(r.QZ_Subgroup, v); }},
    {"QZ Affiliated=", Kind::TrueUnlessFalse, [](Record& r, const std::string&) { r.QZ_Affiliated = false; }},
    {"QZ Primary User=", Kind::TrueUnlessFalse, [](Record& r, const std::string&) { r.QZ_PrimaryUser = false; }},
    {"QZ Multi-User=", Kind::FalseUnlessTrue, [](Record& r, const std::string&) { r.QZ_MultiUser = true; }},
    {"QZ Owned=", Kind::Text, [](Record& r, const std::string& v) { StoreText(r.QZ_Owned, v); }},
    {"QZ Velmoria Work=", Kind::TrueUnlessFalse, [](Record& r, const std::string&) { r.QZ_VelmoriaWork = false; }},
    {"QZ Prohibited=", Kind::Text, [](Record& r, const std::string& v) { StoreText(r.QZ_Prohibited, v); }},
    {"QZ Restricted=", Kind::Text, [](Record& r, const std::string& v) { StoreText(r.QZ_Restricted, v); }},
    {"QZ High Risk=", Kind::Text, [](Record& r, const std::string& v) { StoreText(r.QZ_HighRisk, v); }},
    {"Bigfix Computer ID=", Kind::Text, [](Record& r, const std::string& v) { StoreText(r.Bigfix_Computer_ID, v); }},
    {"Running in VM=", Kind::FalseUnlessTrue, [](Record& r, const std::string&) { r.Running_In_VM = true; }},
    {"Shared No Primary User=", Kind::FalseUnlessTrue, [](Record& r, const std::string&) { r.Shared_No_Primary_User = true; }},
    {"Shared Responsible Employee=", Kind::Text, [](Record& r, const std::string& v) { StoreText(r.Shared_Responsible_Employee, v); }},
    {"Shared Computer Type=", Kind::Text, [](Record& r, const std::string& v) { StoreText(r.Shared_Computer_Type, v); }},
};

// A Boolean moves away from its default only for the one word that says so.
void StorePart(Record& record, const KeyRule& rule, const std::string& value) {
  // With Text::Equals as the test, "QZ Multi-User=Yes" leaves QZ_MultiUser false, and "QZ
  // Affiliated=maybe" leaves QZ_Affiliated true: only the exact opposite word flips a default.
  switch (rule.kind) {
    case Kind::Text: rule.store(record, value); break;
    case Kind::TrueUnlessFalse:
      if (Text::Equals(value, "False")) rule.store(record, value);
      break;
    case Kind::FalseUnlessTrue:
      if (Text::Equals(value, "True")) rule.store(record, value);
      break;
  }
}

// tm_mon counts from 0 and tm_year from 1900; FormatSetOnDate corrects both.
std::tm CurrentLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local;
}

// Each name is looked up in the folder the previous step gave, and the walk stops with nullopt as
// soon as any step gives none. An empty start with an empty list also gives nullopt.
std::optional<FolderItem> Descend(std::optional<FolderItem> start, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (!start) return std::nullopt;
    start = start->Child(name);
  }
  return start;
}

// The running account's own Application Support folder.
std::optional<FolderItem> UserApplicationSupport() {
  // The Desktop folder's parent stands for the home folder, so the result is ~/Library/Application
  // Support.
  return Descend(FolderItem::DesktopFolder().Parent(), {"Library", "Application Support"});
}

}  // namespace

// With bSkipRead true, fDataFile stays empty. WriteDataFile later locates the file itself, but the
// list starts empty and its write replaces every existing line.
clsEnrollmentData::clsEnrollmentData(bool bSkipRead) {
  try {
    if (bSkipRead) return;
    GetDataFilePath();
    if (fDataFile && fDataFile->Exists()) ReadDataFile();
  } catch (...) {
    // The store stays as far as it got: at worst an empty list.
  }
}

// ---- the records and their lines ----

void clsEnrollmentData::ClearUserData(EnrollmentDataStruct& record) {
  try {
    // Resetting the record first means a reused record keeps no old values. ParseDataLine relies
    // on this: a key missing from a line keeps these defaults, not zero.
    record = EnrollmentDataStruct{};
    record.QZ_Affiliated = true;
    record.QZ_PrimaryUser = true;
    record.QZ_Owned.Set("Yes");
    record.QZ_VelmoriaWork = true;
    record.QZ_HighRisk.Set("False");
    record.QZ_Prohibited.Set("False");
    record.QZ_Restricted.Set("False");
  } catch (...) {
  }
}

// "QZNetID=xy1 | QZ Multi-User=True|" splits on "|" into trimmed parts. The first stores "xy1" and
// the second sets QZ_MultiUser. Parts that match no key, such as "HOLM=…" or an empty trailing
// part, are skipped.
clsEnrollmentData::EnrollmentDataStruct clsEnrollmentData::ParseDataLine(const std::string& line) {
  EnrollmentDataStruct record;
  ClearUserData(record);
  try {
    for (const std::string& rawPart : Text::Split(line, kPartEnd)) {
      const std::string part = Text::Trim(rawPart);
      for (const KeyRule& rule : kReadRules) {
        if (!Text::BeginsWith(part, rule.key)) continue;
        // The value is what follows the key, trimmed, so spaces at either end of a stored value
        // are lost on reading.
        StorePart(record, rule, Text::Trim(Text::Mid(part, std::string_view(rule.key).size() + 1)));
        break;
      }
    }
  } catch (...) {
    // The record as filled so far.
  }
  return record;
}

// The fields are not padded: 9 minutes 5 seconds prints as "9:5", not "09:05".
std::string clsEnrollmentData::FormatSetOnDate(const std::tm& local) {
  return std::to_string(local.tm_mon + 1) + "/" + std::to_string(local.tm_mday) + "/" +
         std::to_string(local.tm_year + 1900) + " - " + std::to_string(local.tm_hour) + ":" +
         std::to_string(local.tm_min) + ":" + std::to_string(local.tm_sec);
}

// The record is a copy, so the high-risk fold below does not change the caller's record or the
// list.
std::string clsEnrollmentData::BuildDataFileLine(EnrollmentDataStruct record) {
  try {
    std::string line;
    auto part = [&line](const char* key, const std::string& value) {
      line += key;
      line += WithoutLineBreaks(value);
      line += kPartEnd;
    };

    // A record without a stamp is stamped now; the stamp is not kept.
    const std::string setOn = record.QZ_SEE_Set_On.Get();
    part("QZ SEE Set On=", Text::Trim(setOn).empty() ? FormatSetOnDate(CurrentLocalTime()) : setOn);
    part("QZ SEE Logged-In-User=", record.QZ_SEE_LoggedInUser.Get());
    part("QZNetID=", record.QZNetID.Get());
    part("QZ Group=", record.QZ_Group.Get());
    part("QZ Subgroup=", record.QZ_Subgroup.Get());
    part("QZ Affiliated=", TrueFalse(record.QZ_Affiliated));
    part("QZ Primary User=", TrueFalse(record.QZ_PrimaryUser));
    part("QZ Multi-User=", TrueFalse(record.QZ_MultiUser));
    part("QZ Owned=", record.QZ_Owned.Get());
    part("QZ Velmoria Work=", TrueFalse(record.QZ_VelmoriaWork));

    // Example: Prohibited "True" with HighRisk "False" writes "QZ High Risk=True". Under the old
    // classification, High Risk is not written and the two older fields are.
    if (!modRuntimeDetails::bUseOldDataClassification) {
      // The current classification folds prohibited and restricted data
      // into high risk.
      if (Text::Equals(record.QZ_Prohibited.Get(), "True") || Text::Equals(record.QZ_Restricted.Get(), "True")) {
        record.QZ_HighRisk.Set("True");
      }
      part("QZ High Risk=", record.QZ_HighRisk.Get());
    } else {
      part("QZ Prohibited=", record.QZ_Prohibited.Get());
      part("QZ Restricted=", record.QZ_Restricted.Get());
    }

    part("Bigfix Computer ID=", record.Bigfix_Computer_ID.Get());
    part("Running in VM=", TrueFalse(record.Running_In_VM));
    part("Shared No Primary User=", TrueFalse(record.Shared_No_Primary_User));
    part("Shared Responsible Employee=", record.Shared_Responsible_Employee.Get());
    part("Shared Computer Type=", record.Shared_Computer_Type.Get());
    // No read rule exists for this key, so records read from the file keep HOLM_Installed false.
    // Only the active record gets it, from the runtime details.
    part("HOLM=", TrueFalse(record.HOLM_Installed));
    return line;
  } catch (...) {
    return {};
  }
}

// ---- the store: locating and reading ----

void clsEnrollmentData::GetDataFilePath() {
  // Set only once the whole path stands, so that neither a folder nor a
  // file inside a non-folder is ever taken for the data file.
  fDataFile.reset();
  try {
    // bUserMode chooses the running account's own Library; otherwise the machine-wide Library is
    // used.
    const std::optional<FolderItem> base = App::Current().bUserMode
                                               ? UserApplicationSupport()
                                               : FolderItem::LibraryFolder().Child("Application Support");
    if (!base) return;
    const auto folder = base->Child("Velmoria");
    if (!folder) return;
    // A file in the folder's place is deleted so that the folder can be created there.
    if (folder->Exists() && !folder->IsFolder()) folder->Delete();
    if (!folder->Exists()) folder->CreateAsFolder();
    // If creating the folder failed, fDataFile stays empty and callers see no data file.
    if (!folder->IsFolder()) return;
    fDataFile = folder->Child("enrollment.txt");
  } catch (...) {
    fDataFile.reset();
  }
}

void clsEnrollmentData::ReadDataFile() {
  try {
    // The list is cleared first, so reading again does not add duplicates.
    auDataFileUsers.clear();
    if (!fDataFile || !fDataFile->Exists()) return;
    for (const std::string& line : modStrings::LoadFileContentsIntoArray(fDataFile)) {
      // A blank line is no user: read as a record it would hold the
      // defaults and so count as one more primary user.
      if (Text::Trim(line).empty()) continue;
      auDataFileUsers.push_back(ParseDataLine(line));
    }
  } catch (...) {
    // The records read so far stay.
  }
}

long long clsEnrollmentData::DataCount() { return static_cast<long long>(auDataFileUsers.size()); }

std::optional<FolderItem> clsEnrollmentData::GetEnrollmentFile() { return fDataFile; }

clsEnrollmentData::EnrollmentDataStruct clsEnrollmentData::GetUserData(long long index) {
  try {
    // An index outside the list gives the all-zero record, not the ClearUserData defaults.
    if (index < 0 || index >= DataCount()) return EnrollmentDataStruct{};
    return auDataFileUsers[static_cast<std::size_t>(index)];
  } catch (...) {
    return EnrollmentDataStruct{};
  }
}

long long clsEnrollmentData::AssignActiveUser(const std::string& QZNetID) {
  try {
    // Only the first record with a matching QZNetID counts; later records with the same ID are
    // never made active.
    for (std::size_t i = 0; i < auDataFileUsers.size(); ++i) {
      if (!Text::Equals(auDataFileUsers[i].QZNetID.Get(), QZNetID)) continue;
      ActiveUserData = auDataFileUsers[i];
      return static_cast<long long>(i);
    }
    return -1;
  } catch (...) {
    return -1;
  }
}

// ---- the write side ----

clsEnrollmentData::EnrollmentDataStruct clsEnrollmentData::TranslateRuntimeDetailsToEnrollmentData(
    RuntimeDetailsStruct details) {
  // QZ_SEE_Set_On, QZ_SEE_LoggedInUser and Bigfix_Computer_ID stay empty. BuildDataFileLine stamps
  // an empty Set On when the record is written.
  EnrollmentDataStruct record{};  // all zero, not the defaults
  try {
    record.QZNetID.Set(details.sQZNetID.Get());
    record.QZ_Group.Set(details.sQZGroup.Get());
    record.QZ_Subgroup.Set(details.sQZSubgroup.Get());
    record.QZ_Affiliated = details.bQZAffiliated;
    record.QZ_PrimaryUser = details.bQZPrimaryUser;
    record.QZ_MultiUser = details.bQZMultiUser;
    record.QZ_Owned.Set(details.sQZOwned.Get());
    record.QZ_VelmoriaWork = details.bQZVelmoriaWork;
    record.QZ_Prohibited.Set(details.sQZProhibited.Get());
    record.QZ_Restricted.Set(details.sQZRestricted.Get());
    record.QZ_HighRisk.Set(details.sQZHighRisk.Get());
    record.Running_In_VM = details.bRunningInVM;
    record.Shared_No_Primary_User = details.bSharedNoPrimaryUser;
    record.Shared_Responsible_Employee.Set(details.sSharedResponsibleEmployee.Get());
    record.Shared_Computer_Type.Set(details.sSharedComputerType.Get());
    record.HOLM_Installed = details.bHOLMInstalled;
  } catch (...) {
    // The record as filled so far.
  }
  return record;
}

std::string clsEnrollmentData::ReadAgentComputerID() { return rbSystemFunctions::GetBigFixComputerID(); }

void clsEnrollmentData::GetBigfixComputerID() {
  const RuntimeDetailsStruct& details = modRuntimeDetails::RuntimeDetails;
  // This tracks whether the handler below must restart the agent after an exception.
  bool agentStopped = false;
  try {
    if (details.bRunFromBigfix) {
      LogLine("Run from Bigfix, Do NOT stop the Bigfix agent");
    } else {
      LogLine("Not run from Bigfix, stop the Bigfix agent");
      rbSystemFunctions::StopBigfixMacAgent();
      agentStopped = true;
    }

    // An ID from the runtime details always wins. When it is empty and the run came from Bigfix,
    // the record keeps the ID it already had.
    if (!details.sBigfixComputerID.IsEmpty()) {
      ActiveUserData.Bigfix_Computer_ID.Set(details.sBigfixComputerID.Get());
    } else if (!details.bRunFromBigfix) {
      ActiveUserData.Bigfix_Computer_ID.Set(ReadAgentComputerID());
    }

    if (details.bRunFromBigfix) {
      LogLine("Run from Bigfix, Do NOT start the Bigfix agent");
    } else {
      LogLine("Not run from Bigfix, start the Bigfix agent");
      // The flag is cleared before the start call, so an exception thrown by that call does not
      // trigger a second start.
      agentStopped = false;
      rbSystemFunctions::StartBigfixMacAgent();
    }
  } catch (...) {
    // Never leave the management agent stopped.
    if (agentStopped) rbSystemFunctions::StartBigfixMacAgent();
  }
}

// "shell-init:, error …" on one line and "user1" on the next gives "user1". A listing with the
// error but any other line count gives "", and one without the error is returned as it is.
std::string clsEnrollmentData::CleanLoggedInUser(const std::string& listing) {
  // The user names arrive joined by ", ", so the shell's start-up error
  // reads "shell-init:, error".
  if (!Text::Contains(listing, "shell-init:, error")) return listing;
  const auto lines = modStrings::LoadStringContentsIntoArray(listing);
  return lines.size() == 2 ? lines[1] : std::string();
}

void clsEnrollmentData::UpdateActiveUserInUserArray() {
  try {
    // The ID is captured before anything changes, and matching uses Text::Equals. An active record
    // with an empty QZNetID therefore replaces a stored record whose ID is also empty.
    const std::string sIDSource = ActiveUserData.QZNetID.Get();
    LogLine("sIDSource = " + sIDSource);

    const std::string sLoggedInUser = CleanLoggedInUser(rbSystemFunctions::GetLoggedInUser());
    LogLine("sLoggedInUser = " + sLoggedInUser);

    ActiveUserData.HOLM_Installed = modRuntimeDetails::RuntimeDetails.bHOLMInstalled;
    ActiveUserData.QZ_SEE_LoggedInUser.Set(sLoggedInUser);
    GetBigfixComputerID();
    LogLine("BigFixComputerID = " + ActiveUserData.Bigfix_Computer_ID.Get());

    for (auto& record : auDataFileUsers) {
      if (!Text::Equals(record.QZNetID.Get(), sIDSource)) continue;
      record = ActiveUserData;
      LogLine("Active User Found");
      return;
    }
    auDataFileUsers.push_back(ActiveUserData);
    LogLine("Active User Not found, append current user to the array");
  } catch (...) {
    LogError("Exception error in clsEnrollmentData.UpdateActiveUserInUserArray");
  }
}

bool clsEnrollmentData::WriteDataFile(std::string& err) {
  err.clear();
  try {
    bool bMerged = false;
    // This is reached without a path by a store built with bSkipRead true, or when an earlier
    // locate failed.
    if (!fDataFile) GetDataFilePath();
    const bool bHaveDataFile = fDataFile.has_value();

    if (!bHaveDataFile) {
      LogError("[clsEnrollmentData.WriteDataFile] Unable to get a file reference to the enrollment data file.");
    } else {
      const std::string path = fDataFile->NativePath();
      LogLine("Data File = " + path);

      // The merge runs only when a path exists; otherwise the "Medical School" branch below does
      // it.
      UpdateActiveUserInUserArray();
      bMerged = true;

      std::string text;
      for (const auto& record : auDataFileUsers) text += BuildDataFileLine(record) + kLineEnd;
      LogLine(std::string("Enrollment Data = ") + Text::EndOfLine + text);

      // modFiles::WriteFile replaces the file whole: a failed write keeps
      // the old enrollment.txt rather than leaving none.
      if (modFiles::WriteFile(fDataFile, text, err, false)) {
        LogLine("Data written to " + path);
      } else {
        LogLine("Error writing to file " + path + "  Error: " + err);
        // Five more tries follow, logged as #0 to #4. Each relocates the file first, so a
        // recreated folder is picked up. If every try fails, the result is false with the last
        // error, and som.txt is not written.
        for (int attempt = 0; attempt < 5; ++attempt) {
          GetDataFilePath();
          if (!fDataFile) continue;
          const std::string retryPath = fDataFile->NativePath();
          LogLine("Trying to save the file again (#" + std::to_string(attempt) + ")");
          if (modFiles::WriteFile(fDataFile, text, err, false)) {
            LogLine("Data written to " + retryPath);
            return true;
          }
          LogLine("Error writing to file " + retryPath + "  Error: " + err);
        }
        return false;
      }
    }

    // This branch runs even when enrollment.txt had no path. The result then stays false, whatever
    // happens to som.txt.
    if (Text::Equals(modRuntimeDetails::RuntimeDetails.sQZGroup.Get(), "Medical School")) {
      std::string userName;
      const auto appData = modRuntimeDetails::GetUserAppDataPath(userName);
      if (appData) {
        const auto folder = appData->Child("Velmoria");
        if (folder && !folder->Exists()) folder->CreateAsFolder();
        if (!bMerged) UpdateActiveUserInUserArray();
        // som.txt is a path of its own: the store stays on enrollment.txt.
        std::optional<FolderItem> somFile;
        if (folder) somFile = folder->Child("som.txt");
        std::string somErr;
        // A failure to write som.txt is only logged and does not change the result. With no
        // folder, somFile is empty, and the outcome depends on modFiles::WriteFile.
        if (!modFiles::WriteFile(somFile, BuildDataFileLine(ActiveUserData), somErr, false)) {
          LogError("[clsEnrollmentData.WriteDataFile] Unable to write som.txt  Error: " + somErr);
        }
      }
    }

    if (!bHaveDataFile) {
      err = "(clsEnrollmentData.WriteDataFile) Unable to get a file reference to the enrollment data file.";
      return false;
    }
    return true;
  } catch (...) {
    err = "Exception Error in clsEnrollmentData.WriteDataFile";
    return false;
  }
}
