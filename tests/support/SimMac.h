// A fresh simulated Mac for one test: a copy of the profile's Mac that the
// build made with sim/make-mac (or made here), in a private folder,
// QUORRALIS_ROOT pointing at it while the object lives.
#pragma once

#include <string>
#include <vector>

class SimMac {
 public:
  explicit SimMac(const std::string& profile = "modern-apfs");
  // Whether the build made this profile's Mac (or a variant of one, such as
  // "modern-apfs+windows") for the tests to copy.
  static bool Prebuilt(const std::string& profile);
  ~SimMac();
  SimMac(const SimMac&) = delete;
  SimMac& operator=(const SimMac&) = delete;

  const std::string& Root() const { return root_; }
  // The real path of a Mac path ("/Library/x" -> <root>/Library/x).
  std::string Real(const std::string& macPath) const;
  // Writes or reads one fact file under .machine/.
  void SetFact(const std::string& name, const std::string& content) const;
  std::string Fact(const std::string& name) const;
  void RemoveFact(const std::string& name) const;
  // A line of shell for a stand-in tool that makes the tool wait until the
  // test writes the fact `name`: the order of events is the test's, not the
  // machine's pace. A minute is only a guard against a hang.
  static std::string AwaitFact(const std::string& name);
  // The stand-ins' recorded calls, one line per call ("tool<TAB>arg...").
  std::string Calls() const;
  void ClearCalls() const;
  // How many recorded calls are of `tool` (the tool alone, or with arguments).
  int CallCount(const std::string& tool) const;
  // The privileged starts recorded, each as "tool arg...", refused ones
  // included.
  std::vector<std::string> PrivilegedCommands() const;
  // The mode the Mac shows for a Mac path (-1 when missing): for an owner
  // who is not root the stand-ins keep a folder's search bit and record the
  // mode the Mac would have.
  int Mode(const std::string& macPath) const;
  // Sets a Mac path's mode through the Mac's chmod, as a run would.
  void SetMode(const std::string& macPath, int mode) const;
  // Writes a file at a Mac path, creating its folders.
  void WriteFile(const std::string& macPath, const std::string& content) const;

 private:
  std::string base_;
  std::string root_;
  std::string previousRoot_;
  bool hadPreviousRoot_ = false;
};

// The content of tests/fixtures/<relative>.
std::string Fixture(const std::string& relative);
// A new private folder for a test's own files, removed at the end.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};
