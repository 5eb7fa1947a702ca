/*
 * Holds the run's shared RuntimeDetails record and answers two file-system questions: the computer
 * ID kept in the Holm ID file, and the logged-in user's Application Support folder. GetHolmID
 * reads bHOLMInstalled from the shared record, so it yields an ID only after another step has set
 * that flag. Both functions walk their paths one Child step at a time and turn any escaping
 * exception into an empty result.
 */
#include "modRuntimeDetails.h"

#include "Text.h"
#include "modLogging.h"
#include "rbSystemFunctions.h"

namespace modRuntimeDetails {

// Value-initialised, so every flag starts false and every text empty until something writes to it.
RuntimeDetailsStruct RuntimeDetails{};
bool bUseOldDataClassification = false;

namespace {

// Both pass the same first argument to LogMessage and differ only in the second: 0 for ordinary
// lines, 3 for errors.
void LogLine(const std::string& message) { modLogging::LogMessage(0, 0, message, false); }
void LogError(const std::string& message) { modLogging::LogMessage(0, 3, message, false); }

// Everything before the first CR or LF, so CRLF, LF and CR line ends all work; a text with no line
// end comes back whole.
std::string FirstLine(const std::string& text) {
  const std::size_t end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

std::string GetHolmID() {
  try {
    if (!RuntimeDetails.bHOLMInstalled) return {};

    std::optional<FolderItem> idFile = FolderItem::LibraryFolder().Child("Application Support");
    // Each turn checks the previous step before descending, so a step that cannot be formed falls
    // back to the serial number.
    for (const char* name : {"Velmoria", "HOLM", "HOLM_ID.txt"}) {
      if (!idFile) return rbSystemFunctions::GetMacSerialNumber();
      idFile = idFile->Child(name);
    }
    // Only the file itself is tested for existence; a missing folder on the way shows up here as a
    // missing file.
    if (!idFile || !idFile->Exists()) return rbSystemFunctions::GetMacSerialNumber();

    std::string content;
    try {
      auto stream = TextInputStream::Open(*idFile);
      if (!stream) return rbSystemFunctions::GetMacSerialNumber();
      content = stream->ReadAll();
      stream->Close();
    } catch (const IOException& e) {
      // The escrow would go out with an empty computer ID: say why.
      LogError("[modRuntimeDetails.GetHolmID] Unable to read " + idFile->NativePath() +
               "  Error: " + std::to_string(e.ErrorNumber()));
      // Unlike a missing file, an unreadable one gives an empty ID, not the serial number.
      return {};
    }

    // Only the first line counts: content "  ABC" followed by a line end and "XYZ" gives "ABC".
    const std::string id = Text::Trim(FirstLine(content));
    if (id.empty()) {
      LogError("[modRuntimeDetails.GetHolmID] " + idFile->NativePath() +
               " holds no Holm ID on its first line; the computer ID is empty.");
    }
    return id;
  } catch (...) {
    // Any other failure, including one raised while fetching the serial number, ends in an empty
    // ID without a log line.
    return {};
  }
}

std::optional<FolderItem> GetUserAppDataPath(std::string& userName) {
  try {
    LogLine("GetUserAppDataPath ");
    LogLine("Running as root");

    // The name is handed to the caller before any check, so it is filled even when the function
    // returns none.
    userName = rbSystemFunctions::GetLoggedInUser();
    LogLine("Logged in user = " + userName);

    // The path is built from /Users and the user's name, not from a home-folder lookup.
    const auto users = FolderItem::FromPath("/Users");
    if (!users) {
      LogLine("Unable to find the Users home folder.");
      return std::nullopt;
    }
    const auto home = users->Child(userName);
    if (!home) {
      LogLine("Unable to find the Users/" + userName + " folder.");
      return std::nullopt;
    }
    const auto library = home->Child("Library");
    if (!library) {
      LogLine("Unable to find the Users/" + userName + "/Library folder.");
      return std::nullopt;
    }
    const auto appData = library->Child("Application Support");
    // Only this last folder is tested for existence; the earlier steps fail only when a Child
    // cannot be formed.
    if (!appData || !appData->Exists()) {
      LogLine("Unable to find the Users/" + userName + "/Library/Application Support folder.");
      return std::nullopt;
    }
    LogLine("Users/" + userName + "/Library/Application Support folder was found.");
    return appData;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace modRuntimeDetails
