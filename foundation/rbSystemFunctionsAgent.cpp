/*
 * Reads the management agent's computer ID from its preference plist, and stops and starts the
 * agent through the control script inside its app bundle. GetMacBigFixComputerID stops the agent
 * through a scope guard and lets queued events run. It then copies the plist into a private
 * temporary folder and reads the copy. It passes that text through modFiles::ConvertBinaryXml to
 * ComputerIdFromPreferences. Any failure gives "". Text::InStr positions are taken as 1-based,
 * with 0 meaning not found.
 */
#include "rbSystemFunctions.h"

#include "FolderItem.h"
#include "PrivateTemp.h"
#include "Shell.h"
#include "Text.h"
#include "modFiles.h"

#include <QCoreApplication>

namespace rbSystemFunctions {
namespace {

constexpr const char* kAgentPreferences = "/Library/Preferences/com.bigfix.BESAgent.plist";

void RunControlScript(const std::string& option) {
  try {
    std::optional<FolderItem> item = FolderItem::LibraryFolder();
    for (const char* step : {"BESAgent", "BESAgent.app", "Contents", "MacOS", "BESAgentControlPanel.sh"}) {
      // Once a step is missing, item stays empty for the remaining steps and the script is not
      // run.
      if (item) item = item->Child(step);
    }
    if (!item || !item->Exists()) return;
    Shell::Run(item->ShellPath() + " " + option);
  } catch (...) {
  }
}

// Starts the agent again when the read ends, on every path that stopped it.
class AgentStoppedWhileInScope {
 public:
  // The guard's destructor restarts the agent even when the read throws; copying is deleted, so
  // each stop gets exactly one start.
  AgentStoppedWhileInScope() { StopBigfixMacAgent(); }
  ~AgentStoppedWhileInScope() { StartBigfixMacAgent(); }
  AgentStoppedWhileInScope(const AgentStoppedWhileInScope&) = delete;
  AgentStoppedWhileInScope& operator=(const AgentStoppedWhileInScope&) = delete;
};

std::string AfterSkippingWhiteSpace(const std::string& text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size() && Text::IsWhiteSpace(text[i])) ++i;
  // i never passes text.size(); all-white-space input gives "".
  return text.substr(std::min(i, text.size()));
}

}  // namespace

std::string ComputerIdFromPreferences(const std::string& xml) {
  const std::string idKey = "<key>ComputerId</key>";
  const std::size_t keyAt = Text::InStr(xml, idKey);
  // The 1-based position plus the key length points just past the key: a key at 1 with its 21
  // characters gives 22.
  if (keyAt == 0) return {};
  const std::string afterKey = Text::Trim(Text::Mid(xml, keyAt + idKey.size()));
  const std::string valueKey = "<key>Value</key>";
  const std::size_t valueAt = Text::InStr(afterKey, valueKey);
  if (valueAt == 0) return {};
  // The value follows after any white space: the next line as the tools
  // write it, or directly on a one-line plist.
  const std::string value = Text::Trim(AfterSkippingWhiteSpace(afterKey, valueAt - 1 + valueKey.size()));
  const std::size_t endAt = Text::InStr(value, "</string>");
  if (endAt == 0) return {};
  // For "<string>ABC</string>", endAt is 12, Left keeps "<string>ABC", and removing "<string>"
  // leaves "ABC".
  return Text::Trim(Text::Replace(Text::Trim(Text::Left(value, endAt - 1)), "<string>", ""));
}

std::string GetBigFixComputerID() {
  try {
    return GetMacBigFixComputerID();
  } catch (...) {
    return {};
  }
}

std::string GetMacBigFixComputerID() {
  try {
    const auto preferences = FolderItem::FromPath(kAgentPreferences);
    if (!preferences || !preferences->Exists()) return {};

    AgentStoppedWhileInScope stopped;
    // Four rounds of queued events run after the stop, before the plist is read.
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();

    // The copy lives in a private folder of its own, gone when the read ends.
    PrivateTempFolder folder;
    std::string text;
    {
      auto original = TextInputStream::Open(*preferences);
      // The copy's contents come from the original's ReadAll, and the text that is parsed is read
      // back from this copy.
      const FolderItem copy = folder.CreateFile("bes.plist", original->ReadAll());
      auto stream = TextInputStream::Open(copy);
      text = stream->ReadAll();
      stream->Close();
    }
    return ComputerIdFromPreferences(modFiles::ConvertBinaryXml(text));
  } catch (...) {
    return {};
  }
}

void StopBigfixMacAgent() { RunControlScript("-stop"); }
void StartBigfixMacAgent() { RunControlScript("-start"); }

}  // namespace rbSystemFunctions
