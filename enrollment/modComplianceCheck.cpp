/*
 * Builds the primary-user compliance record from enrollment.txt. GetPrimaryUserDetails loads the
 * enrollment records, splits their IDs into those marked primary and the rest, and picks one of
 * four outcomes from the two lists. The helpers in the unnamed namespace only compose the help
 * texts for the failing outcomes, each listing the IDs concerned one per line. Name, Value,
 * Details and Status are set before the records are walked, so a failure after that point still
 * returns a named record with Status 0.
 */
#include "modComplianceCheck.h"

#include "Text.h"
#include "clsEnrollmentData.h"
#include "modLogging.h"

#include <vector>

namespace modComplianceCheck {
namespace {

// Two line ends in a row, which leaves an empty line between the paragraphs of a help text.
std::string BlankLine() { return std::string(Text::EndOfLine) + Text::EndOfLine; }

// Each ID is followed by its own line end, so the sentence after the list starts on a fresh line;
// an empty vector gives an empty list.
std::string ListedOnePerLine(const std::vector<std::string>& ids) {
  std::string list;
  for (const auto& id : ids) list += id + Text::EndOfLine;
  return list;
}

std::string NoDataHelp() {
  return "Either the enrollment.txt file does not exist, or it contains no data." + BlankLine() +
         "Please run the enrollment application to assign a primary user.";
}

std::string NoPrimaryUserHelp(const std::vector<std::string>& others) {
  return "No one has identified themselves as the primary user for this computer." + BlankLine() +
         "The following QZNet IDs have indicated that they are users of this system, but are not "
         "responsible for the data security:" +
         Text::EndOfLine + ListedOnePerLine(others) +
         "Please delete the enrollment.txt file and run the enrollment app to designate a primary user.";
}

std::string SeveralPrimaryUsersHelp(const std::vector<std::string>& primaries) {
  return "More than one person has identified themselves as the primary user for this computer." +
         BlankLine() + "The following QZNet IDs have indicated that they are responsible for the data security:" +
         Text::EndOfLine + ListedOnePerLine(primaries) +
         "Only one person can be the primary user of this computer.  Please delete the enrollment.txt "
         "file and run the enrollment app to designate a primary user.";
}

}  // namespace

ComplianceDetailStruct GetPrimaryUserDetails() {
  ComplianceDetailStruct result;
  try {
    // The store is built inside the try, so a failure while loading enrollment.txt ends in the
    // catch with an empty, unnamed record.
    clsEnrollmentData store(false);
    std::vector<std::string> primaries;
    std::vector<std::string> others;

    result.Details("");
    result.Status = 0;
    result.Value("");
    result.Name("Primary User");

    // Each record lands in exactly one of the two lists, in file order; an ID recorded twice
    // appears twice.
    for (const auto& record : store.auDataFileUsers) {
      (record.QZ_PrimaryUser ? primaries : others).push_back(record.QZNetID.Get());
    }

    // The help text is composed whole and stored once: a long list then
    // loses its tail, never a piece from the middle.
    if (primaries.empty() && others.empty()) {
      result.Value("NONE");
      result.Details("No primary user");
      result.Help(NoDataHelp());
      result.Status = 3;
    } else if (primaries.empty()) {
      result.Value("NONE");
      result.Details("No primary user.");
      result.Help(NoPrimaryUserHelp(others));
      result.Status = 3;
    } else if (primaries.size() == 1) {
      result.Value(primaries.front());
      result.Status = 1;
      // Built from the stored Value, so it carries the ID as cut to Value's capacity; Help then
      // repeats this single line.
      result.Details(result.Value() + " is the primary user in enrollment.txt");
      result.Help(result.Details());
    } else {
      result.Value("MULTIPLE");
      result.Details("Multiple primary users found");
      result.Help(SeveralPrimaryUsersHelp(primaries));
      result.Status = 3;
    }

    modLogging::LogMessage(0, 0, "[GetPrimaryUserDetails] " + result.Value() + " = " + result.Value(), false);
  } catch (...) {
    // The record as far as it was filled; nothing is logged.
  }
  // Reached after a normal run and after a caught failure alike.
  return result;
}

}  // namespace modComplianceCheck
