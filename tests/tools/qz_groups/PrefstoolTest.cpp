/*
 * Checks the prefstool functions on values and on a simulated Mac. It covers value type codes and
 * the pattern walks that read, compare and merge a stored property-list value along the path a
 * pattern describes. It also covers the top-level calls that get, set and check a key in the
 * tool's domain. A pattern's nested dictionaries, one key each, name the path; its leaf gives the
 * type and, for checks and merges, the value. Further tests cover text that cannot be stored or
 * read back, calls for another user, the OS version string, system preferences through
 * SCPreferences, conversion to C values, and user IDs parsed from a listing under a time limit.
 */
#include "CFPreferences.h"
#include "SCPreferences.h"
#include "Shell.h"
#include "SimMac.h"
#include "ToolProcess.h"
#include "prefstool.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace prefstool;
namespace fs = std::filesystem;

namespace {

// kFile is where the any-user, current-host preferences of kDomain are written.
const char* kDomain = "edu.velmoria.prefstool";
const std::string kFile = "/Library/Preferences/edu.velmoria.prefstool.plist";

// The same domain as kDomain, as a CFString for the pattern walks.
CFStringRef DomainString() { return CFSTR("edu.velmoria.prefstool"); }

// A value found by a walk, as XML text for comparing ("" for nothing).
std::string Xml(CFTypeRef value) {
  // Serializes the value as XML and keeps what lies between the plist tags, with newlines and tabs
  // removed, so a result reads as one line such as <string>Eng</string>.
  if (value == nullptr) return "";
  CFHolder data(CFPropertyListCreateData(nullptr, value, kCFPropertyListXMLFormat_v1_0, 0, nullptr));
  std::string text(reinterpret_cast<const char*>(CFDataGetBytePtr(static_cast<CFDataRef>(data.get()))),
                   static_cast<std::size_t>(CFDataGetLength(static_cast<CFDataRef>(data.get()))));
  // 22 is the length of the opening tag with its newline, so open points at the value's first
  // character.
  const std::size_t open = text.find("<plist version=\"1.0\">\n") + 22;
  const std::size_t close = text.rfind("</plist>");
  std::string inner = text.substr(open, close - open);
  std::string compact;
  for (char c : inner) {
    if (c != '\n' && c != '\t') compact += c;
  }
  return compact;
}

// Stored settings: under Client, one entry with a string Value and a Note, one with an integer
// Value, and one empty dictionary.
const char* kSettings = R"(<dict><key>Client</key><dict>
    <key>QZ Group</key><dict><key>Value</key><string>Eng</string><key>Note</key><string>n</string></dict>
    <key>Count</key><dict><key>Value</key><integer>3</integer></dict>
    <key>Empty</key><dict/>
  </dict></dict>)";

TEST(Prefstool, TypeCodes) {
  // A path that does not exist still gives an SCPreferences object, whose type has its own code.
  CFHolder prefs(SCPreferencesCreate(nullptr, CFSTR("t"), CFSTR("/nowhere.plist")));
  const int one = 1;
  CFHolder number(CFNumberCreate(nullptr, kCFNumberIntType, &one));
  CFHolder date(CFDateCreate(nullptr, 0));
  CFHolder data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("x"), 1));
  CFHolder dict(PlistFromXml("<dict/>"));
  CFHolder array(PlistFromXml("<array/>"));
  EXPECT_EQ(GetValueCFType(prefs.get()), kTypeSCPreferences);
  EXPECT_EQ(GetValueCFType(CFSTR("s")), kTypeString);
  EXPECT_EQ(GetValueCFType(number.get()), kTypeNumber);
  EXPECT_EQ(GetValueCFType(kCFBooleanTrue), kTypeBoolean);
  EXPECT_EQ(GetValueCFType(dict.get()), kTypeDictionary);
  EXPECT_EQ(GetValueCFType(array.get()), kTypeArray);
  EXPECT_EQ(GetValueCFType(date.get()), kTypeDate);
  EXPECT_EQ(GetValueCFType(data.get()), kTypeData);
  // Null has no type and gets kTypeUnknown.
  EXPECT_EQ(GetValueCFType(nullptr), kTypeUnknown);
}

TEST(Prefstool, ReadingWalk) {
  // Each pattern's leaf is a placeholder whose type, not its text, must match the stored leaf;
  // found is the XML of the value returned.
  struct Case {
    const char* name;
    const char* stored;
    const char* pattern;
    const char* found;  // "" nothing
  } cases[] = {
      {"string leaf", kSettings,
       "<dict><key>Client</key><dict><key>QZ Group</key><dict><key>Value</key><string>x</string></dict></dict></dict>",
       "<string>Eng</string>"},
      {"number where a string is asked", kSettings,
       "<dict><key>Client</key><dict><key>Count</key><dict><key>Value</key><string>x</string></dict></dict></dict>", ""},
      {"an entry without entries", kSettings,
       "<dict><key>Client</key><dict><key>Empty</key><dict><key>Value</key><string>x</string></dict></dict></dict>", ""},
      {"missing key", kSettings, "<dict><key>Nope</key><string>x</string></dict>", ""},
      {"two keys are no step", kSettings, "<dict><key>a</key><string>x</string><key>b</key><string>y</string></dict>", ""},
      {"leaf array, one stored element", "<array><string>only</string></array>", "<array><string>x</string></array>",
       "<string>only</string>"},
      {"leaf array, three stored elements", "<array><string>a</string><string>b</string><string>c</string></array>",
       "<array><string>x</string></array>", "<array><string>a</string><string>b</string><string>c</string></array>"},
      {"array step", "<array><dict><key>a</key><integer>1</integer></dict><dict><key>SSID</key><string>net</string></dict></array>",
       "<array><dict><key>SSID</key><string>x</string></dict></array>", "<string>net</string>"},
      {"array step no element holds the key", "<array><dict><key>a</key><integer>1</integer></dict></array>",
       "<array><dict><key>SSID</key><string>x</string></dict></array>", "<array><dict><key>a</key><integer>1</integer></dict></array>"},
  };
  // A dictionary step must hold one key; a stored leaf array gives its single element, or the
  // whole array when it has more; an array step searches the elements for the pattern's one key
  // and gives its value, or the whole array when no element holds it.
  for (const auto& c : cases) {
    CFHolder stored(PlistFromXml(c.stored));
    CFHolder pattern(PlistFromXml(c.pattern));
    CFHolder found(GetUserPreferenceCFValue(0, DomainString(), CFSTR("Settings"), pattern.get(), stored.get(), true));
    EXPECT_EQ(Xml(found.get()), c.found) << c.name;
  }
}

// Here the pattern's leaf is compared with the stored one: strings exactly, numbers by value
// across integer and real, differing types never equal, an array pattern as membership of its
// element, and data never matches.
TEST(Prefstool, CheckWalk) {
  struct Case {
    const char* name;
    const char* stored;
    const char* pattern;
    bool matches;
  } cases[] = {
      {"equal string", kSettings,
       "<dict><key>Client</key><dict><key>QZ Group</key><dict><key>Value</key><string>Eng</string></dict></dict></dict>", true},
      {"letter case counts", kSettings,
       "<dict><key>Client</key><dict><key>QZ Group</key><dict><key>Value</key><string>eng</string></dict></dict></dict>", false},
      {"equal number", kSettings,
       "<dict><key>Client</key><dict><key>Count</key><dict><key>Value</key><real>3.0</real></dict></dict></dict>", true},
      {"other type", kSettings,
       "<dict><key>Client</key><dict><key>Count</key><dict><key>Value</key><string>3</string></dict></dict></dict>", false},
      {"membership", "<array><string>a</string><string>b</string></array>", "<array><string>b</string></array>", true},
      {"no member", "<array><string>a</string></array>", "<array><string>z</string></array>", false},
      {"array step, later element", "<array><dict><key>SSID</key><string>a</string></dict><dict><key>SSID</key><string>b</string></dict></array>",
       "<array><dict><key>SSID</key><string>b</string></dict></array>", true},
      {"array step, key nowhere", "<array><dict><key>a</key><string>a</string></dict></array>",
       "<array><dict><key>SSID</key><string>a</string></dict></array>", false},
      {"data never matches", "<data>AA==</data>", "<data>AA==</data>", false},
  };
  for (const auto& c : cases) {
    CFHolder stored(PlistFromXml(c.stored));
    CFHolder pattern(PlistFromXml(c.pattern));
    // A nonzero result counts as a match.
    EXPECT_EQ(CheckUserPreferenceCFValue(0, DomainString(), CFSTR("Settings"), pattern.get(), stored.get(), true) != 0,
              c.matches)
        << c.name;
  }
}

// The stored value is made mutable for the merge; after is the merged result as XML.
TEST(Prefstool, MergeWalk) {
  struct Case {
    const char* name;
    const char* stored;
    const char* pattern;
    const char* after;  // the value that must stand there; "" nothing
  } cases[] = {
      {"insert the rest of a path", "<dict><key>Client</key><dict/></dict>",
       "<dict><key>Client</key><dict><key>QZ Group</key><dict><key>Date</key><string>d</string></dict></dict></dict>",
       "<dict><key>Client</key><dict><key>QZ Group</key><dict><key>Date</key><string>d</string></dict></dict></dict>"},
      {"add beside an existing field",
       "<dict><key>Client</key><dict><key>QZ Group</key><dict><key>Value</key><string>v</string></dict></dict></dict>",
       "<dict><key>Client</key><dict><key>QZ Group</key><dict><key>Date</key><string>d</string></dict></dict></dict>",
       "<dict><key>Client</key><dict><key>QZ Group</key><dict><key>Date</key><string>d</string><key>Value</key><string>v</string></dict></dict></dict>"},
      {"a step that does not fit leaves the entry",
       "<dict><key>Client</key><string>not a dictionary</string></dict>",
       "<dict><key>Client</key><dict><key>QZ Group</key><string>x</string></dict></dict>",
       "<dict><key>Client</key><string>not a dictionary</string></dict>"},
      {"top level of another type", "<string>s</string>", "<dict><key>a</key><string>x</string></dict>", ""},
      {"empty dictionary replaces", "<dict><key>a</key><string>x</string></dict>", "<dict/>", "<dict/>"},
      {"array step, key nowhere", "<array><dict><key>a</key><string>x</string></dict></array>",
       "<array><dict><key>b</key><string>y</string></dict></array>", "<array><dict><key>a</key><string>x</string></dict></array>"},
      {"array step", "<array><dict><key>b</key><string>old</string></dict></array>",
       "<array><dict><key>b</key><string>new</string></dict></array>", "<array><dict><key>b</key><string>new</string></dict></array>"},
      {"leaf array replaces", "<array><string>a</string></array>", "<array><string>b</string></array>",
       "<array><string>b</string></array>"},
  };
  // Missing steps are inserted and new fields join existing ones. A step meeting a non-dictionary
  // leaves the value as it is, and a different top-level type gives nothing. An empty dictionary
  // or a leaf array replaces the stored value. An array step replaces the value in the element
  // holding the key and leaves the array alone when none does.
  for (const auto& c : cases) {
    CFHolder stored(PlistFromXml(c.stored, true));
    CFHolder pattern(PlistFromXml(c.pattern));
    CFHolder merged(SetUserPreferenceCFValue(0, DomainString(), CFSTR("Settings"), pattern.get(), stored.get(), true));
    EXPECT_EQ(Xml(merged.get()), c.after) << c.name;
  }
}

TEST(Prefstool, TopLevelKindsReadSetAndCheckTheDomain) {
  SimMac mac;
  const char* text = "Gr\xC3\xBCppe";
  const void* textSlot[] = {text};
  // Each value goes in a list of slots; a text slot holds the char pointer.
  ASSERT_TRUE(SetUserPreferenceValue(0, kDomain, "Text", textSlot, 1, kKindText, false));
  // A Boolean slot holds the value itself cast to a pointer, not a pointer to it.
  const void* onSlot[] = {reinterpret_cast<const void*>(1)};
  ASSERT_TRUE(SetUserPreferenceValue(0, kDomain, "Flag", onSlot, 1, kKindBoolean, false));
  const int number = -7;
  // Integer and float slots point at the number.
  const void* numberSlot[] = {&number};
  ASSERT_TRUE(SetUserPreferenceValue(0, kDomain, "Number", numberSlot, 1, kKindInteger, false));
  const double real = 0.1;
  const void* realSlot[] = {&real};
  ASSERT_TRUE(SetUserPreferenceValue(0, kDomain, "Real", realSlot, 1, kKindFloat, false));
  CFHolder file(ReadPlistFile(mac.Real(kFile)));  // any user, current host: /Library/Preferences
  ASSERT_NE(file.get(), nullptr);

  char buffer[kTextSize];
  // A successful read returns the buffer it filled; a failed one returns null.
  EXPECT_EQ(GetUserPreferenceValue(0, kDomain, "Text", buffer, kKindText, false), buffer);
  EXPECT_STREQ(buffer, text);
  UInt8 flag = 0;
  EXPECT_NE(GetUserPreferenceValue(0, kDomain, "Flag", &flag, kKindBoolean, false), nullptr);
  EXPECT_EQ(flag, 1);
  int readNumber = 0;
  EXPECT_NE(GetUserPreferenceValue(0, kDomain, "Number", &readNumber, kKindInteger, false), nullptr);
  EXPECT_EQ(readNumber, -7);
  float readReal = 0;
  EXPECT_NE(GetUserPreferenceValue(0, kDomain, "Real", &readReal, kKindFloat, false), nullptr);
  EXPECT_FLOAT_EQ(readReal, 0.1f);  // stored as a 64-bit float, read as a 32-bit one
  // Reading the text as an integer fails, and so does asking for it with kind code 5.
  EXPECT_EQ(GetUserPreferenceValue(0, kDomain, "Text", &readNumber, kKindInteger, false), nullptr);
  EXPECT_EQ(GetUserPreferenceValue(0, kDomain, "Text", buffer, 5, false), nullptr);

  // Checks compare case-sensitively, taking a pointer to a value of the kind given.
  EXPECT_TRUE(CheckUserPreferenceValue(0, kDomain, "Text", text, kKindText, false));
  EXPECT_FALSE(CheckUserPreferenceValue(0, kDomain, "Text", "gr\xC3\xBCppe", kKindText, false));
  const UInt8 on = 1;
  EXPECT_TRUE(CheckUserPreferenceValue(0, kDomain, "Flag", &on, kKindBoolean, false));
  EXPECT_TRUE(CheckUserPreferenceValue(0, kDomain, "Number", &number, kKindInteger, false));
  const float half = 0.5f;
  // The stored 0.1 does not equal 0.5, and a missing key never matches.
  EXPECT_FALSE(CheckUserPreferenceValue(0, kDomain, "Real", &half, kKindFloat, false));
  EXPECT_FALSE(CheckUserPreferenceValue(0, kDomain, "Missing", text, kKindText, false));

  // No value list removes the key and still writes the file.
  EXPECT_TRUE(SetUserPreferenceValue(0, kDomain, "Text", nullptr, 0, kKindText, false));
  // Only Text is gone; Flag remains in the rewritten file.
  CFHolder after(ReadPlistFile(mac.Real(kFile)));
  EXPECT_EQ(ValueAt(after.get(), {"Text"}), nullptr);
  EXPECT_NE(ValueAt(after.get(), {"Flag"}), nullptr);
}

TEST(Prefstool, TextThatCannotBeStoredChangesNothing) {
  SimMac mac;
  const void* good[] = {"kept"};
  // A first good value gives the file content that the failed set must leave untouched.
  ASSERT_TRUE(SetUserPreferenceValue(0, kDomain, "Text", good, 1, kKindText, false));
  const void* bad[] = {"bad \xFF"};
  // The byte 0xFF is not valid UTF-8, so the set fails and the stored "kept" stays.
  EXPECT_FALSE(SetUserPreferenceValue(0, kDomain, "Text", bad, 1, kKindText, false));
  CFHolder file(ReadPlistFile(mac.Real(kFile)));
  EXPECT_EQ(TextAt(file.get(), {"Text"}), "kept");

  char buffer[kTextSize] = "leftover";
  // 300 characters can be stored, but reading them back into a kTextSize buffer fails and empties
  // the buffer.
  const std::string tooLong(300, 'x');
  const void* longSlot[] = {tooLong.c_str()};
  ASSERT_TRUE(SetUserPreferenceValue(0, kDomain, "Long", longSlot, 1, kKindText, false));
  EXPECT_EQ(GetUserPreferenceValue(0, kDomain, "Long", buffer, kKindText, false), nullptr);
  EXPECT_STREQ(buffer, "");
}

TEST(Prefstool, PatternsMergeIntoTheStoredValueOrStoreNothing) {
  SimMac mac;
  // The file starts with kSettings under the key Settings, written in binary.
  CFHolder stored(PlistFromXml(std::string("<dict><key>Settings</key>") + kSettings + "</dict>"));
  WritePlistFile(mac.Real(kFile), stored.get(), true);
  CFHolder value(PlistFromXml("<dict><key>Settings</key><dict><key>Client</key><dict><key>QZ Group</key><dict>"
                              "<key>Value</key><string>New</string></dict></dict></dict></dict>"));
  CFHolder date(PlistFromXml("<dict><key>Settings</key><dict><key>Client</key><dict><key>QZ Subgroup</key><dict>"
                             "<key>Date</key><date>2012-08-08T12:00:00Z</date></dict></dict></dict></dict>"));
  const void* patterns[] = {value.get(), date.get()};
  // Both patterns merge in order: the first replaces the group's Value and keeps its Note, and the
  // second adds a new entry holding a Date.
  ASSERT_TRUE(SetUserPreferenceValue(0, kDomain, "Settings", patterns, 2, kKindPattern, false));
  CFHolder file(ReadPlistFile(mac.Real(kFile)));
  EXPECT_EQ(TextAt(file.get(), {"Settings", "Client", "QZ Group", "Value"}), "New");
  EXPECT_EQ(TextAt(file.get(), {"Settings", "Client", "QZ Group", "Note"}), "n");
  EXPECT_NE(ValueAt(file.get(), {"Settings", "Client", "QZ Subgroup", "Date"}), nullptr);

  // A pattern passed as the get buffer selects the leaf along its path.
  CFHolder found(GetUserPreferenceValue(0, kDomain, "Settings", const_cast<void*>(value.get()), kKindPattern, false));
  EXPECT_EQ(Xml(found.get()), "<string>New</string>");
  EXPECT_TRUE(CheckUserPreferenceValue(0, kDomain, "Settings", value.get(), kKindPattern, false));

  const void* nowhere[] = {value.get()};
  // A pattern for a key not in the file stores nothing and fails.
  EXPECT_FALSE(SetUserPreferenceValue(0, kDomain, "NoSuchKey", nowhere, 1, kKindPattern, false));
  CFHolder unchanged(ReadPlistFile(mac.Real(kFile)));
  EXPECT_EQ(ValueAt(unchanged.get(), {"NoSuchKey"}), nullptr);
}

TEST(Prefstool, AnotherUserIsServedUnderItsIdentityAndSwitchedBack) {
  SimMac mac;
  // Calls made for another user must leave the effective user ID as it was, as the checks below
  // show.
  const uid_t before = ::geteuid();
  char buffer[kTextSize];
  if (before == 0) {
    // The simulated Mac lies in root's private folder, so the other user
    // finds nothing; what counts is that root is back afterwards.
    EXPECT_EQ(GetUserPreferenceValue(1, kDomain, "Text", buffer, kKindText, true), nullptr);
    const void* slot[] = {"v"};
    EXPECT_FALSE(SetUserPreferenceValue(1, kDomain, "Text", slot, 1, kKindText, true));
    EXPECT_EQ(::geteuid(), 0u);
  } else {
    // A user other than the one running the test finds nothing here.
    EXPECT_EQ(GetUserPreferenceValue(0 == before ? 1 : before + 1, kDomain, "Text", buffer, kKindText, true), nullptr);
    EXPECT_EQ(::geteuid(), before);
  }
}

TEST(Prefstool, SystemPreferencesAndTheOSVersion) {
  SimMac mac;
  mac.WriteFile("/System/Library/CoreServices/SystemVersion.plist",
                "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>ProductVersion</key><string>10.15.7</string></dict></plist>\n");
  // A 12-byte buffer holds "10.15.7", but "10.15.7.12345" needs 14 bytes, so that read fails; a
  // missing file fails too.
  char version[12];
  ASSERT_TRUE(GetOSVersionString(version, sizeof version));
  EXPECT_STREQ(version, "10.15.7");
  mac.WriteFile("/System/Library/CoreServices/SystemVersion.plist",
                "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>ProductVersion</key><string>10.15.7.12345</string></dict></plist>\n");
  EXPECT_FALSE(GetOSVersionString(version, sizeof version));
  fs::remove(mac.Real("/System/Library/CoreServices/SystemVersion.plist"));
  EXPECT_FALSE(GetOSVersionString(version, sizeof version));

  const std::string airport = "/Library/Preferences/SystemConfiguration/com.apple.airport.preferences.plist";
  fs::create_directories(mac.Real("/Library/Preferences/SystemConfiguration"));
  // Two recent networks, both holding SSID_STR.
  CFHolder networks(PlistFromXml("<dict><key>RecentNetworks</key><array>"
                                 "<dict><key>SSID_STR</key><string>Other</string></dict>"
                                 "<dict><key>SSID_STR</key><string>Velmoria-Secure</string></dict></array></dict>"));
  WritePlistFile(mac.Real(airport), networks.get(), true);
  CFHolder prefs(SCPreferencesCreate(nullptr, CFSTR("t"), CFSTR("com.apple.airport.preferences.plist")));
  CFHolder sample(CreateDictionary());
  CFHolder bad(CreateBadDictionary());
  // The CreateDictionary pattern matches the stored networks and the CreateBadDictionary pattern
  // does not.
  EXPECT_TRUE(CheckSystemPreferenceValue(prefs.get(), "RecentNetworks", sample.get()));
  EXPECT_FALSE(CheckSystemPreferenceValue(prefs.get(), "RecentNetworks", bad.get()));
  CFHolder first(GetSystemPreferenceValue(prefs.get(), "RecentNetworks", sample.get()));
  EXPECT_EQ(Xml(first.get()), "<string>Other</string>");  // the first element holding the key decides
  // The bad pattern gets no value.
  EXPECT_EQ(GetSystemPreferenceValue(prefs.get(), "RecentNetworks", bad.get()), nullptr);

  const std::string smb = "/Library/Preferences/SystemConfiguration/com.apple.smb.server.plist";
  CFHolder services(PlistFromXml("<dict><key>EnabledServices</key><array><string>disk</string></array></dict>"));
  WritePlistFile(mac.Real(smb), services.get(), false);
  const std::string before = ReadText(mac.Real(smb));
  // SetSystemPreferenceValue succeeds while the smb file exists and fails once it is gone.
  EXPECT_TRUE(SetSystemPreferenceValue());
  EXPECT_EQ(ReadText(mac.Real(smb)), before);  // never committed
  fs::remove(mac.Real(smb));
  EXPECT_FALSE(SetSystemPreferenceValue());
}

TEST(Prefstool, ValueConversionLeavesTheValueWithTheCaller) {
  CFHolder date(CFDateCreate(nullptr, 366120000.0));
  // The retain count is recorded so the check below shows that conversion neither keeps nor
  // releases the date.
  const CFIndex references = CFGetRetainCount(date.get());
  char text[kTextSize];
  EXPECT_EQ(ConvertCFValueToCValue(date.get(), text), text);
  EXPECT_EQ(CFGetRetainCount(date.get()), references);
  // The date comes out as text holding its year.
  EXPECT_NE(std::string(text).find("2012"), std::string::npos);

  CFHolder tooLong(CFStringCreateWithCString(nullptr, std::string(300, 'x').c_str(), kCFStringEncodingUTF8));
  std::strcpy(text, "leftover");
  // Text longer than the buffer is refused, leaving an empty string.
  EXPECT_EQ(ConvertCFValueToCValue(tooLong.get(), text), nullptr);
  EXPECT_STREQ(text, "");
  const double fraction = 2.5;
  CFHolder number(CFNumberCreate(nullptr, kCFNumberFloat64Type, &fraction));
  int whole = 0;
  // 2.5 cannot become an int without loss, so conversion returns null.
  EXPECT_EQ(ConvertCFValueToCValue(number.get(), &whole), nullptr);
  UInt8 flag = 0;
  // A Boolean converts to 1 in a UInt8, and the output pointer is returned.
  EXPECT_EQ(ConvertCFValueToCValue(kCFBooleanTrue, &flag), &flag);
  EXPECT_EQ(flag, 1);
}

TEST(Prefstool, UserIdsFromTheWholeListingWithinTheArray) {
  int ids[4] = {};
  // Each list is comma-terminated; the cases show IDs under 500 dropped, 500 and up kept, and at
  // most 4 stored.
  struct Case {
    const char* list;
    int count;
    std::vector<int> expected;
  } cases[] = {
      {"0,501,502,", 2, {501, 502}},
      {"1,-2,499,500,", 1, {500}},
      {"0x1F5,0765,", 2, {501, 501}},  // base 0: hexadecimal and octal
      {"501,502,503,504,505,506,", 4, {501, 502, 503, 504}},
      {"", 0, {}},
  };
  for (const auto& c : cases) {
    // ids is not cleared between cases, so only the first count entries are compared.
    EXPECT_EQ(ParseUserIds(c.list, ids, 4), c.count) << c.list;
    EXPECT_EQ(std::vector<int>(ids, ids + c.count), c.expected) << c.list;
  }

  SimMac mac;
  std::string listing;
  // 60 users with IDs 501 to 560, each line about 29 bytes, plus a hidden account 250 and root 0,
  // which must be left out.
  for (int i = 0; i < 60; ++i) listing += "user" + std::to_string(i) + std::string(20, ' ') + std::to_string(501 + i) + "\n";
  listing += "_hidden                  250\nroot                     0\n";
  mac.SetFact("dscl/users", listing);
  // A fake dscl is written only when the simulated Mac has none; it prints the listing fact for a
  // -list of UniqueID under /Users.
  if (!fs::exists(mac.Real("/usr/bin/dscl"))) {
    // The command line's /Users reaches the tool mapped into the simulated Mac.
    mac.WriteFile("/usr/bin/dscl", "#!/bin/sh\ncase \"$2 $3 $4\" in \"-list \"*/Users\" UniqueID\")"
                                   " cat \"$QUORRALIS_ROOT/.machine/dscl/users\" ;; esac\n");
    fs::permissions(mac.Real("/usr/bin/dscl"), fs::perms::owner_all);
  }
  int all[128] = {};
  // All 60 IDs come back, so the whole output was read and not just its first chunk.
  ASSERT_EQ(GetUserIds(all, 128), 60);  // far more than 255 bytes of output
  EXPECT_EQ(all[0], 501);
  EXPECT_EQ(all[59], 560);
  int few[3] = {};
  // With room for 3, only 3 are returned.
  EXPECT_EQ(GetUserIds(few, 3), 3);

  // A listing that never ends is cut off by the time limit: no IDs at all,
  // not the part printed so far.
  mac.WriteFile("/usr/bin/dscl", "#!/bin/sh\necho 'user1 501'\nsleep 30\n");
  fs::permissions(mac.Real("/usr/bin/dscl"), fs::perms::owner_all);
  const int previousLimit = ChildProcesses::SetDefaultTimeLimit(300);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(GetUserIds(all, 128), 0);
  // Well under the sleep, so the listing was cut off.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // The earlier limit is put back for later tests.
  ChildProcesses::SetDefaultTimeLimit(previousLimit);
}

}  // namespace
