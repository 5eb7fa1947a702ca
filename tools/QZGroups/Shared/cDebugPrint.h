// The trace hook of QZGroups. Traces describe each step for a developer;
// the tool's behaviour never depends on them, and a release build prints
// nothing. Building with QZ_TRACE sends them to standard error.
#pragma once

namespace cDebugPrint {

void DebugPrintMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace cDebugPrint
