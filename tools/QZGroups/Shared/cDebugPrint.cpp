/*
 * Hands its variable arguments through a va_list to vfprintf on standard error under QZ_TRACE;
 * other builds ignore them.
 */
#include "cDebugPrint.h"

#include <cstdarg>
#include <cstdio>

namespace cDebugPrint {

void DebugPrintMsg(const char* format, ...) {
#ifdef QZ_TRACE
  va_list values;
  va_start(values, format);
  std::vfprintf(stderr, format, values);
  va_end(values);
#else
  (void)format;
#endif
}

}  // namespace cDebugPrint
