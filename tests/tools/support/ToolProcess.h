// Running a tool as its own process, and reading property-list files, for
// the tests of the group tools.
#pragma once

#include "CoreFoundation.h"

#include <optional>
#include <string>
#include <vector>

struct ProcessResult {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status, -1 when it did not exit normally
};

// Runs the executable with the arguments (the environment, and so
// QUORRALIS_ROOT, is the test's) and waits for it.
ProcessResult RunProcess(const std::string& executable, const std::vector<std::string>& arguments);

// While it lives, every tool run by RunProcess ends each of its children
// after that many milliseconds (QUORRALIS_CHILD_TIME_LIMIT_MS).
class ToolChildTimeLimit {
 public:
  explicit ToolChildTimeLimit(int milliseconds);
  ~ToolChildTimeLimit();
  ToolChildTimeLimit(const ToolChildTimeLimit&) = delete;
  ToolChildTimeLimit& operator=(const ToolChildTimeLimit&) = delete;

 private:
  std::optional<std::string> previous_;
};

// The property list in a real file (XML or binary), or NULL; the caller
// releases it.
CFPropertyListRef ReadPlistFile(const std::string& realPath);
// The value at a path of keys through nested dictionaries; not retained.
CFTypeRef ValueAt(CFPropertyListRef plist, const std::vector<std::string>& keys);
// The text of a string value at a path, nothing when it is not a string.
std::optional<std::string> TextAt(CFPropertyListRef plist, const std::vector<std::string>& keys);
// A dictionary's keys in order.
std::vector<std::string> KeysAt(CFPropertyListRef plist, const std::vector<std::string>& keys);
// The format of the file: "xml", "binary" or "".
std::string PlistFormat(const std::string& realPath);
std::string ReadText(const std::string& realPath);
// Writes a property list in XML or binary form.
void WritePlistFile(const std::string& realPath, CFPropertyListRef plist, bool binary);

// A CF object (or none) released at scope end.
class CFHolder {
 public:
  explicit CFHolder(CFTypeRef object = nullptr) : object_(object) {}
  ~CFHolder() { Release(); }
  CFHolder(const CFHolder&) = delete;
  CFHolder& operator=(const CFHolder&) = delete;
  CFTypeRef get() const { return object_; }
  void reset(CFTypeRef object) {
    Release();
    object_ = object;
  }

 private:
  void Release() {
    if (object_ != nullptr) CFRelease(object_);
  }

 public:

 private:
  CFTypeRef object_;
};

// A property-list value from a compact description, for fixtures: built
// from XML plist text.
CFPropertyListRef PlistFromXml(const std::string& innerXml, bool mutableContainers = false);

class SimMac;

// The agent's preference file on the Mac.
inline const std::string kAgentPreferences = "/Library/Preferences/com.bigfix.BESAgent.plist";
// The options the agent's control script was called with, in order, each
// followed by a blank.
std::string AgentCalls(const SimMac& mac);
// Replaces the agent's preference file with a property list built from XML.
void WriteAgentPreferences(const SimMac& mac, const std::string& innerXml, bool binary = true);

// A symbolic link in the place of the agent's preference file, to a file,
// to nothing or to a folder (each in a scratch folder of its own), for
// checking that a tool never writes, creates or changes anything through it.
class AgentPreferencesLink {
 public:
  enum Kind { kToFile, kDangling, kToFolder };
  static constexpr Kind kKinds[] = {kToFile, kDangling, kToFolder};
  static const char* Name(Kind kind);

  // Makes the link's target (a file of mode 0640, nothing, or an empty
  // folder of mode 0750); the link itself is planted by Plant().
  AgentPreferencesLink(const SimMac& mac, Kind kind);
  ~AgentPreferencesLink();
  AgentPreferencesLink(const AgentPreferencesLink&) = delete;
  AgentPreferencesLink& operator=(const AgentPreferencesLink&) = delete;

  // Replaces the preference file by the link now.
  void Plant() const;
  // Makes the agent's control script replace the preference file by the
  // link when it is asked to stop the agent (and then do what it did).
  void PlantWhenTheAgentStops() const;
  // "" when the link and its target are as planted, else what changed.
  std::string Changes() const;

 private:
  const SimMac& mac_;
  Kind kind_;
  std::string scratch_;
  std::string target_;
};
