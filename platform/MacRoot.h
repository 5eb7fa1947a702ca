// Where the Mac's "/" lives.
//
// The program works with the Mac's own paths everywhere. When the variable
// QUORRALIS_ROOT names a folder, that folder plays the Mac's "/" for the
// system folders and tools, and these functions translate at the two
// boundaries: file items (ToReal/ToLogical) and child processes
// (MapCommand/UnmapOutput). Unset, every mapping is the identity.
#pragma once

#include <string>
#include <vector>

namespace MacRoot {

// The real folder that plays "/", without a trailing slash; "" when unset.
std::string Root();
bool IsSimulated();

// The folders of the Mac that live inside the root.
const std::vector<std::string>& SystemFolders();

std::string ToReal(const std::string& logicalPath);
std::string ToLogical(const std::string& realPath);

// An absolute tool path run from a command line: the root's own copy when
// the root has one, else the host's tool.
std::string RealToolPath(const std::string& logicalTool);

// The command text with system-folder paths and absolute tool paths mapped
// into the root, ready for /bin/sh -c.
std::string MapCommand(const std::string& command);
// Tool output with the root prefix taken out again.
std::string UnmapOutput(const std::string& output);

// PATH for child processes: the root's usr/bin, bin, usr/sbin and sbin
// first, then the host's.
std::string ToolSearchPath();

// A file of the simulated machine's own bookkeeping (facts, recorded
// calls): <root>/.machine/<name>. "" when not simulated.
std::string MachineFile(const std::string& name);
// The whole content of a machine file; `fallback` when it is missing.
std::string ReadMachineFact(const std::string& name, const std::string& fallback = "");
bool HasMachineFact(const std::string& name);

}  // namespace MacRoot
