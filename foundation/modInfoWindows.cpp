// The Windows-version test. The program runs on the Mac, where it answers
// False; the Windows branch is reached only by tests, which switch it.
#include "modInfo.h"

#include <atomic>

namespace modInfo {
namespace {

std::atomic<bool> osIsWin8ForTests{false};

}  // namespace

bool OsIsWin8() { return osIsWin8ForTests.load(); }

void SetOsIsWin8ForTests(bool answer) { osIsWin8ForTests.store(answer); }

}  // namespace modInfo
