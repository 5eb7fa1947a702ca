// The program's view of the enrollment file enrollment.txt in
// /Library/Application Support/Velmoria: one record per line and user, plus
// the active user's record, which the write side completes, merges into the
// list and writes back.
//
// A line is a row of parts "key=value|", the last one followed by "|" too,
// and every line of the file ends in CR LF.
#pragma once

#include "FixedText.h"
#include "FolderItem.h"
#include "modRuntimeDetails.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

class clsEnrollmentData {
 public:
  // One line of enrollment.txt. A value-initialised record is all zero
  // (texts empty, Booleans False); ClearUserData gives the defaults.
  struct EnrollmentDataStruct {
    FixedText<50> QZ_SEE_Set_On;
    FixedText<256> QZ_SEE_LoggedInUser;
    FixedText<100> QZNetID;
    FixedText<100> QZ_Group;
    FixedText<100> QZ_Subgroup;
    bool QZ_Affiliated = false;
    bool QZ_PrimaryUser = false;
    bool QZ_MultiUser = false;
    FixedText<20> QZ_Owned;
    bool QZ_VelmoriaWork = false;
    FixedText<100> Bigfix_Computer_ID;
    bool Running_In_VM = false;
    bool Shared_No_Primary_User = false;
    FixedText<100> Shared_Responsible_Employee;
    FixedText<100> Shared_Computer_Type;
    bool HOLM_Installed = false;
    // Data classification as text: whatever the file said.
    FixedText<20> QZ_HighRisk;
    FixedText<20> QZ_Prohibited;
    FixedText<20> QZ_Restricted;

    friend bool operator==(const EnrollmentDataStruct&, const EnrollmentDataStruct&) = default;
  };

  // False locates enrollment.txt (creating its folder when missing) and
  // reads it; True does neither, for a store that is only written.
  explicit clsEnrollmentData(bool bSkipRead);
  virtual ~clsEnrollmentData() = default;
  clsEnrollmentData(const clsEnrollmentData&) = delete;
  clsEnrollmentData& operator=(const clsEnrollmentData&) = delete;

  // The public methods call one another through this table, so a subclass
  // that replaces one is seen by the others.
  // Makes the first record with this QZNetID (any letter case, not trimmed)
  // the active one; its index, or -1.
  virtual long long AssignActiveUser(const std::string& QZNetID);
  // The record as one line of the file, without a line end; "" on failure.
  virtual std::string BuildDataFileLine(EnrollmentDataStruct record);
  virtual long long DataCount();
  // Puts the management agent's computer ID into the active record,
  // stopping the agent around the read unless the agent started this run.
  virtual void GetBigfixComputerID();
  // Points the store at enrollment.txt, making sure its folder exists;
  // leaves it pointing at nothing when that fails.
  virtual void GetDataFilePath();
  virtual std::optional<FolderItem> GetEnrollmentFile();
  // A copy of the record at `index` (from 0); an all-zero record outside.
  virtual EnrollmentDataStruct GetUserData(long long index);
  virtual EnrollmentDataStruct TranslateRuntimeDetailsToEnrollmentData(RuntimeDetailsStruct details);
  // Completes the active record and puts it in place of the first record
  // with its QZNetID, or appends it.
  virtual void UpdateActiveUserInUserArray();
  // Merges the active user and replaces enrollment.txt with every record;
  // for the group "Medical School" also writes the active record to som.txt
  // in the logged-in user's Application Support/Velmoria. False with the
  // reason in `err` when enrollment.txt was not written.
  virtual bool WriteDataFile(std::string& err);

  EnrollmentDataStruct ActiveUserData{};
  std::vector<EnrollmentDataStruct> auDataFileUsers;

  // The "QZ SEE Set On=" stamp: month/day/year - hour:minute:second, plain
  // decimal without leading zeros.
  static std::string FormatSetOnDate(const std::tm& local);

 protected:
  static void ClearUserData(EnrollmentDataStruct& record);
  static EnrollmentDataStruct ParseDataLine(const std::string& line);
  void ReadDataFile();
  // The logged-in user as the merge records it: a listing that the shell's
  // start-up error got into keeps only the name on its second line.
  static std::string CleanLoggedInUser(const std::string& listing);
  // The agent's computer ID from its preference file.
  virtual std::string ReadAgentComputerID();

 private:
  std::optional<FolderItem> fDataFile;
};
