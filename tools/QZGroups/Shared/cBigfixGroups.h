// The management agent's "QZ Group" and "QZ Subgroup" client settings in
// its preference file, read and updated through the preferences service
// with the file's absolute path as application identifier.
#pragma once

#include <cstddef>

namespace cBigfixGroups {

constexpr std::size_t kValueBufferSize = 4096;

// The preference file written when the agent has none: "Settings" >
// "Client" > "QZ Group" and "QZ Subgroup", each with an empty "Value"
// (441 bytes; the file gets a line feed after it).
extern const char kPreferenceFileTemplate[];

// Both outputs (4096 bytes each) receive the stored values as UTF-8; a value
// that is missing, not a string or too long leaves its output empty.
void GetBigixGroups(char* group, char* subgroup);
// Stops the agent when it runs, writes both values with the time of the
// change, and starts the agent at the end whenever it is not running then.
// False, with nothing touched, when a symbolic link stands in the preference
// file's place or the agent could not be stopped; false when the
// preferences folder cannot be located, when a link appeared while the
// agent stopped, when the stored settings are not dictionaries, or when the
// last write failed.
bool bUpdateBigfixGroups(const char* group, const char* subgroup);
// Mode 744 on a plain file; a link, a folder or nothing there is left alone.
void ResetFilePermissions(const char* path);

}  // namespace cBigfixGroups
