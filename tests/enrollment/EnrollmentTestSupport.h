// Shared by the enrollment tests: a simulated Mac with the log captured and
// the run-time details back at their start values.
#pragma once

#include "SimMac.h"
#include "modLogging.h"
#include "modRuntimeDetails.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace enrollment_test {

inline const char* kEnrollmentFile = "/Library/Application Support/Velmoria/enrollment.txt";
inline const char* kVelmoria = "/Library/Application Support/Velmoria";

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The messages of the log, one per entry, with "!ERROR--->" kept in front of
// error lines and the time stamp taken off; a line without a stamp (the
// rest of a multi-line entry) stays as it is.
inline std::vector<std::string> LogMessages(const std::string& logText) {
  std::vector<std::string> messages;
  std::size_t from = 0;
  while (from < logText.size()) {
    std::size_t end = logText.find('\n', from);
    if (end == std::string::npos) end = logText.size();
    std::string line = logText.substr(from, end - from);
    from = end + 1;
    const std::size_t stampEnd = line.find("] ");
    if (!line.empty() && line[0] == '[' && stampEnd != std::string::npos) {
      line = line.substr(stampEnd + 2);
      if (!line.empty() && line[0] == ' ') line.erase(0, 1);
    }
    messages.push_back(line);
  }
  return messages;
}

// The management agent's control-script calls, one "-stop"/"-start" each.
inline std::vector<std::string> AgentCalls(const SimMac& mac) {
  std::vector<std::string> calls;
  const std::string prefix = "BESAgentControlPanel.sh\t";
  for (const auto& line : LogMessages(mac.Calls())) {
    if (line.rfind(prefix, 0) == 0) calls.push_back(line.substr(prefix.size()));
  }
  return calls;
}

class EnrollmentTest : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  std::string logPath = scratch.Path() + "/Ostrevo.log";

  void SetUp() override {
    modRuntimeDetails::RuntimeDetails = RuntimeDetailsStruct{};
    modRuntimeDetails::bUseOldDataClassification = false;
    modLogging::bDoLog = true;
    modLogging::sLogFile = logPath;
  }
  void TearDown() override {
    modLogging::sLogFile.clear();
    modRuntimeDetails::RuntimeDetails = RuntimeDetailsStruct{};
    modRuntimeDetails::bUseOldDataClassification = false;
  }

  std::vector<std::string> Logged() const { return LogMessages(Slurp(logPath)); }
  std::string LogText() const { return Slurp(logPath); }
  void ClearLog() const { std::filesystem::remove(logPath); }
};

}  // namespace enrollment_test
