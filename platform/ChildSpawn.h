// Starting a child tool of the simulated Mac: the one place that sets up its
// environment, descriptors, process group and signals.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ChildSpawn {

// The host's environment with the simulated Mac's tools first on PATH, and
// each of `extra` ("NAME=value") in place of any host entry of that name.
std::vector<std::string> Environment(const std::vector<std::string>& extra = {});

// Starts `program` (argv[0] when empty) with its input, output and error on
// the given descriptors, in a process group of its own, with no signal
// blocked and SIGPIPE at its default. Returns posix_spawn's error: 0 when
// the child started.
int Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in, int out, int err,
          pid_t* pid, const std::string& program = {});

// The program and arguments that run a command line of the Mac's shell
// (its Mac paths already mapped), and the environment to run them with:
// /bin/sh -c, or the plain command itself as the shell would run it
// (`direct`).
struct ShellRun {
  std::string program;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  bool direct = false;
};
ShellRun ForShell(const std::string& mappedCommand, const std::vector<std::string>& env);

// Reaps the child `pid` if it ends before `deadline`: true with its wait
// status in `status`; false when it still runs at the deadline (or cannot
// be waited for). It wakes the moment the child ends.
bool ReapBefore(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status);

}  // namespace ChildSpawn
