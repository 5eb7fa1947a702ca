/*
 * Simulates the Process Manager walk over the running-apps fact, which is re-read on every call. A
 * serial number's low half holds a 1-based index into that list. GetNextProcess advances it, and
 * GetProcessBundleLocation copies it into an FSRef's hidden bytes. FSGetCatalogInfo reads it back
 * and returns the app's name as UTF-16. SetFrontProcess raises this program's own visible Qt
 * windows and counts the requests.
 */
#include "Carbon.h"

#include "MacRoot.h"
#include "Text.h"

#include <QGuiApplication>
#include <QWindow>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace Carbon {
namespace {

constexpr std::uint32_t kCurrentProcessLow = 2;  // kCurrentProcess
// GetProcessBundleLocation answers fnfErr for this marker line.
constexpr const char* kUnreadable = "<unreadable>";
int frontRequests = 0;

std::vector<std::string> RunningApps() {
  // Blank lines are dropped, so they never take an index.
  std::string facts = Text::ReplaceLineEndings(MacRoot::ReadMachineFact("running-apps"));
  std::vector<std::string> names;
  for (auto& line : Text::Split(facts, "\n")) {
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

// The 1-based index of a process in the running list, kept in the serial
// number's low half (0 before the first).
std::size_t IndexOf(const ProcessSerialNumber* psn) { return psn == nullptr ? 0 : psn->lowLongOfPSN; }

// A UTF-8 name as UTF-16 code units.
std::vector<std::uint16_t> Utf16(const std::string& utf8) {
  // The lead byte gives the number of continuation bytes. For example, "é" (C3 A9) gives 3, then
  // (3<<6)|0x29 = U+00E9. U+1F600 becomes 0xF600 after the subtraction, split into D83D and DE00.
  std::vector<std::uint16_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = c;
    std::size_t extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    if (extra > 0) cp = c & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra && i + k < utf8.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += extra + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<std::uint16_t>(cp));
    }
  }
  return out;
}

}  // namespace

bool IsFunctionAvailable(const std::string& function, const std::string& library) {
  const bool simulated = MacRoot::IsSimulated();
  // On the simulated Mac a name listed in unavailable-functions (trimmed) is refused before any
  // other rule.
  if (simulated) {
    for (const auto& line :
         Text::Split(Text::ReplaceLineEndings(MacRoot::ReadMachineFact("unavailable-functions")), "\n")) {
      if (!line.empty() && Text::Trim(line) == function) return false;
    }
  }
  if (function == "getppid") return true;
  // Available only when a Qt GUI application object exists.
  if (function == "SetFrontProcess") return QGuiApplication::instance() != nullptr;
  if (function == "GetCurrentProcess") return true;
  // The Process Manager walk exists only on the simulated Mac.
  return simulated && Text::Contains(library, "Carbon");
}

OSErr GetCurrentProcess(ProcessSerialNumber* psn) {
  if (psn == nullptr) return procNotFound;
  psn->highLongOfPSN = 0;
  psn->lowLongOfPSN = kCurrentProcessLow;
  return noErr;
}

// A walk starts from {0,0}. With two apps: 0→1, 1→2, then 2→procNotFound, with psn left unchanged.
OSErr GetNextProcess(ProcessSerialNumber* psn) {
  if (psn == nullptr) return procNotFound;
  const std::size_t next = IndexOf(psn) + 1;
  if (next > RunningApps().size()) return procNotFound;
  psn->highLongOfPSN = 0;
  psn->lowLongOfPSN = static_cast<std::uint32_t>(next);
  return noErr;
}

OSErr GetProcessBundleLocation(const ProcessSerialNumber* psn, FSRef* location) {
  const auto apps = RunningApps();
  const std::size_t index = IndexOf(psn);
  if (location == nullptr || index == 0 || index > apps.size()) return procNotFound;
  if (apps[index - 1] == kUnreadable) return fnfErr;
  std::memset(location->hidden, 0, sizeof location->hidden);
  // Only the first sizeof(size_t) bytes carry the index; the rest stay zero.
  std::memcpy(location->hidden, &index, sizeof index);
  return noErr;
}

OSErr FSGetCatalogInfo(const FSRef* ref, HFSUniStr255* outName) {
  if (ref == nullptr) return fnfErr;
  std::size_t index = 0;
  std::memcpy(&index, ref->hidden, sizeof index);
  const auto apps = RunningApps();
  if (index == 0 || index > apps.size()) return fnfErr;
  if (outName != nullptr) {
    auto units = Utf16(apps[index - 1]);
    // Names over 255 UTF-16 units are cut to fit. A NULL outName only checks the reference.
    if (units.size() > 255) units.resize(255);
    outName->length = static_cast<std::uint16_t>(units.size());
    std::memcpy(outName->unicode, units.data(), units.size() * sizeof(std::uint16_t));
  }
  return noErr;
}

OSErr SetFrontProcess(const ProcessSerialNumber* psn) {
  if (psn == nullptr) return procNotFound;
  // The count rises and every visible window is raised, whichever process psn names.
  ++frontRequests;
  if (QGuiApplication::instance() != nullptr) {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
      if (window->isVisible()) {
        window->raise();
        window->requestActivate();
      }
    }
  }
  return noErr;
}

int FrontProcessRequests() { return frontRequests; }

long getppid() {
  // The ppid fact overrides the real parent.
  if (MacRoot::HasMachineFact("ppid")) {
    return static_cast<long>(Text::Val(MacRoot::ReadMachineFact("ppid")));
  }
  return static_cast<long>(::getppid());
}

}  // namespace Carbon
