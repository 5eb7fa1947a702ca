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

// A CF object released at scope end.
class CFHolder {
 public:
  explicit CFHolder(CFTypeRef object = nullptr) : object_(object) {}
  ~CFHolder() { CFRelease(object_); }
  CFHolder(const CFHolder&) = delete;
  CFHolder& operator=(const CFHolder&) = delete;
  CFTypeRef get() const { return object_; }
  void reset(CFTypeRef object) {
    CFRelease(object_);
    object_ = object;
  }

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

