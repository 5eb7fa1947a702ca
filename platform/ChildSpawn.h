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
// the given descriptors (-1: the caller's own, as they are), in a process
// group of its own, with no signal blocked and SIGPIPE at its default.
// Returns posix_spawn's error: 0 when the child started.
int Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in, int out, int err,
          pid_t* pid, const std::string& program = {});

// Starts a command line of the Mac's shell (its Mac paths already mapped)
// with the given descriptors, the way Start does. A plain command starts its
// tool directly, as `/bin/sh -c` would run it. When the kernel refuses that
// start (a missing or unusable interpreter, a busy or malformed program:
// nothing has run yet), the line goes to `/bin/sh -c` after all, so every
// exit status, message and PATH fall-through is the shell's own. `direct`
// tells whether the tool runs in the shell's place. `shellName` is the
// shell's argv[0], which starts its messages. Returns posix_spawn's error: 0
// when the child started.
int StartShellLine(const std::string& mappedCommand, const std::vector<std::string>& env, int in, int out, int err,
                   pid_t* pid, bool& direct, const std::string& shellName = "/bin/sh");

// What the shell prints when the tool it ran was ended by a signal
// ("Terminated\n", "Killed\n"), in English whatever the locale, as the
// shell does; "" for a tool that exited, and for the interrupt and a broken
// pipe, which the shell does not report.
std::string ShellSignalLine(int waitStatus);

// The exit status the shell gives for its tool's wait status: the tool's
// own, or 128 + the signal that ended it.
int ShellExitStatus(int waitStatus);

// Reaps the child `pid` if it ends before `deadline`: true with its wait
// status in `status`; false when it still runs at the deadline (or cannot
// be waited for). It wakes the moment the child ends.
bool ReapBefore(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status);

}  // namespace ChildSpawn
