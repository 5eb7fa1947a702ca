// What the privileged-path tests share: stand-in tools in the simulated Mac,
// the shell's inner state, the caller's wait, the log and the process's
// open descriptors.
#pragma once

#include "App.h"
#include "AuthorizationShell.h"
#include "AuthorizationTimer.h"
#include "LogCapture.h"
#include "SimMac.h"
#include "modLogging.h"

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

struct AuthorizationShellProbe {
  static bool IsLive(const AuthorizationShell& s) { return s.IsLive; }
  static bool HasStream(const AuthorizationShell& s) { return s.file != nullptr; }
  static bool HasAuthorization(const AuthorizationShell& s) { return s.authRef != nullptr; }
  static const std::string& Buffer(const AuthorizationShell& s) { return s.buffer; }
  // Puts a stream of the test's own in place of the tool's pipe.
  static void UseStream(AuthorizationShell& s, FILE* stream, const std::string& collected) {
    s.file = stream;
    s.IsLive = true;
    s.finished_ = false;
    s.buffer = collected;
  }
};

namespace privileged_test {

// A stand-in tool at a Mac path outside the system folders, found in the
// simulated Mac because it is there.
inline std::string InstallTool(const SimMac& mac, const std::string& name, const std::string& script) {
  const std::string macPath = "/usr/libexec/qz-test/" + name;
  mac.WriteFile(macPath, "#!/bin/sh\n" + script);
  ::chmod(mac.Real(macPath).c_str(), 0755);
  return macPath;
}

// The caller's side of a command: switch the timer on and process events
// until the shell switches it off (or `limit` passes, which fails the test).
inline bool WaitForEnd(AuthorizationShell& shell, std::chrono::milliseconds limit = std::chrono::minutes(1)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  shell.AuthTimer->Mode(2);
  while (shell.AuthTimer->Mode() == 2) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    App::Current().DoEvents(-1);
  }
  return true;
}

// A tool whose output has ended exits right after, but on a busy machine
// not always before the next look: waits for its end (a minute at most).
inline bool WaitForToolEnd(AuthorizationShell& shell) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!shell.ToolEnded()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    App::Current().DoEvents(10);
  }
  return true;
}

// The descriptors this process has open.
inline int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The calls of the simulated Mac whose line begins with `name`.
inline std::vector<std::string> CallsOf(const SimMac& mac, const std::string& name) {
  std::vector<std::string> found;
  for (const auto& line : Lines(mac.Calls())) {
    if (line == name || line.rfind(name + "\t", 0) == 0) found.push_back(line);
  }
  return found;
}

using test_support::LogCapture;

}  // namespace privileged_test
