// QZGroups: reads and sets the management agent's "QZ Group" and
// "QZ Subgroup" client settings.
//
//   QZGroups ver                          prints the version
//   QZGroups GetGroups                    prints "1", the group, the subgroup
//   QZGroups SetGroups group subgroup     prints "1", or "0" and a reason
//
// Exit status 0 on success, 1 on failure.
#include "CoreFoundation.h"
#include "MacPosix.h"
#include "cBigfixGroups.h"
#include "cStrings.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace {

constexpr char kVersion[] = "1.0.2";
constexpr std::size_t kValueSize = cBigfixGroups::kValueBufferSize;

// A value fits its 4096-byte buffer and is UTF-8 text; anything else is
// refused before the agent or its file is touched.
bool Acceptable(const char* value) {
  if (strnlen(value, kValueSize) >= kValueSize) return false;
  CFStringRef text = CFStringCreateWithCString(kCFAllocatorDefault, value, kCFStringEncodingUTF8);
  if (text == nullptr) return false;
  CFRelease(text);
  return true;
}

int SetGroups(int argc, char** argv, char (&group)[kValueSize], char (&subgroup)[kValueSize]) {
  if (argc <= 3) {
    std::printf("0\nNot enough parameters\n");
    return 1;
  }
  if (!Acceptable(argv[2]) || !Acceptable(argv[3])) {
    std::printf("0\nUnable to Update Group and Subgroup.\n");
    return 1;
  }
  std::strcpy(group, argv[2]);
  std::strcpy(subgroup, argv[3]);
  cStrings::StripQuotes(group);
  cStrings::StripQuotes(subgroup);
  // Writing the local preferences and controlling the agent take root
  // rights; without them the update reports its failure below.
  if (::setuid(0) != 0) {
  }
  if (!cBigfixGroups::bUpdateBigfixGroups(group, subgroup)) {
    std::printf("0\nUnable to Update Group and Subgroup.\n");
    return 1;
  }
  std::printf("1\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  MacPosix::ReportTimeOutsOnStandardError();
  static char group[kValueSize];
  static char subgroup[kValueSize];
  std::memset(group, 0, sizeof group);
  std::memset(subgroup, 0, sizeof subgroup);

  if (argc <= 1) {
    std::printf("0\nNot enough parameters\n");
    return 1;
  }
  if (strcasecmp(argv[1], "ver") == 0) {
    std::printf("%s\n", kVersion);
    return 0;
  }
  if (strcasecmp(argv[1], "GetGroups") == 0) {
    cBigfixGroups::GetBigixGroups(group, subgroup);
    std::printf("1\n%s\n%s\n", group, subgroup);
    return 0;
  }
  if (strcasecmp(argv[1], "SetGroups") == 0) return SetGroups(argc, argv, group, subgroup);
  std::printf("0\nInvalid function name specified.\n");
  return 1;
}
