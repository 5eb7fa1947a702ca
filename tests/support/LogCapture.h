// The log of one test, read back entry by entry without time stamps. An
// entry is the message as logged; an error entry starts with "!ERROR--->".
#pragma once

#include "SimMac.h"
#include "TestFiles.h"
#include "modLogging.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

class LogCapture {
 public:
  LogCapture() : path_(folder_.Path() + "/Ostrevo.log") {
    modLogging::bDoLog = true;
    modLogging::sLogFile = path_;
  }
  ~LogCapture() { modLogging::sLogFile.clear(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void Clear() const { std::ofstream(path_, std::ios::trunc); }
  std::string Text() const { return ReadFile(path_); }

  std::vector<std::string> Entries() const {
    static const std::regex stamp(R"(^\[[^\]]* - [^\]]*\]  )");
    std::vector<std::string> entries;
    std::istringstream in(Text());
    std::string line;
    while (std::getline(in, line)) {
      std::smatch match;
      if (std::regex_search(line, match, stamp)) {
        entries.push_back(match.suffix());
      } else if (!entries.empty()) {
        entries.back() += "\n" + line;
      }
    }
    return entries;
  }

  // The entries that begin with `prefix`.
  std::vector<std::string> EntriesStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& entry : Entries()) {
      if (entry.rfind(prefix, 0) == 0) found.push_back(entry);
    }
    return found;
  }

  // The error entries, each without its "!ERROR--->" mark.
  std::vector<std::string> Errors() const {
    static const std::string mark = "!ERROR--->";
    std::vector<std::string> errors;
    for (const auto& entry : EntriesStartingWith(mark)) errors.push_back(entry.substr(mark.size()));
    return errors;
  }

 private:
  ScratchFolder folder_;
  std::string path_;
};

}  // namespace test_support
