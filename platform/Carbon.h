// Stand-ins for the few Apple run-time functions the program looks up by
// name: the Process Manager walk over running applications, bringing the
// own process to the front, and getppid.
//
// On the simulated Mac they read the machine's facts:
//   .machine/running-apps           one bundle name per line, in the Process
//                                   Manager's order; a line "<unreadable>"
//                                   is a process whose bundle location
//                                   cannot be read
//   .machine/ppid                   the parent process ID getppid reports
//   .machine/unavailable-functions  names that cannot be looked up
// Without a simulated Mac this Linux host has no Process Manager, so those
// functions are unavailable; getppid and the front-process call are.
#pragma once

#include <cstdint>
#include <string>

namespace Carbon {

using OSErr = int;
constexpr OSErr noErr = 0;
constexpr OSErr procNotFound = -600;
constexpr OSErr fnfErr = -43;

struct ProcessSerialNumber {
  std::uint32_t highLongOfPSN;
  std::uint32_t lowLongOfPSN;
};
static_assert(sizeof(ProcessSerialNumber) == 8);

struct FSRef {
  std::uint8_t hidden[80];
};

struct HFSUniStr255 {
  std::uint16_t length;
  std::uint16_t unicode[255];
};
static_assert(sizeof(HFSUniStr255) == 512);

// Whether `function` can be loaded from `library` ("Carbon", "System", or a
// full framework path).
bool IsFunctionAvailable(const std::string& function, const std::string& library);

OSErr GetCurrentProcess(ProcessSerialNumber* psn);
OSErr GetNextProcess(ProcessSerialNumber* psn);
OSErr GetProcessBundleLocation(const ProcessSerialNumber* psn, FSRef* location);
OSErr FSGetCatalogInfo(const FSRef* ref, HFSUniStr255* outName);
OSErr SetFrontProcess(const ProcessSerialNumber* psn);
// How often SetFrontProcess brought this process to the front.
int FrontProcessRequests();

long getppid();

}  // namespace Carbon
