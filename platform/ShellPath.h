// The shell path of a file: the path as a command line needs it.
#pragma once

#include <string>

namespace ShellPath {

// A backslash before every character outside [A-Za-z0-9_./,+:@%=-]. A line
// feed cannot be escaped with a backslash in sh, so it is written quoted.
std::string Escape(const std::string& path);

}  // namespace ShellPath
