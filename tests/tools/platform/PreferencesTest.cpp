/*
 * Checks CFPreferences and SCPreferences on a simulated Mac. The tests cover which file each
 * application, user and host scope writes, and that synchronizing merges in others' changes to the
 * file while keeping its format and mode. They also check that an unreadable file is left alone,
 * that stored values are copies, that app values fall back to the any-user domain, and that
 * SCPreferences removals stay in memory. Values are set in memory and reach disk through
 * CFPreferencesSynchronize, after which the tests read the files back through the mapped paths.
 */
#include "CFPreferences.h"
#include "SCPreferences.h"
#include "SimMac.h"
#include "ToolProcess.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Root's home folder on the Mac; used only when the test runs as root.
std::string Home() { return ::geteuid() == 0 ? "/private/var/root" : ""; }

TEST(CFPreferences, EachScopeLivesInItsOwnFile) {
  SimMac mac;
  // The host-uuid fact becomes part of current-host file names under ByHost.
  mac.SetFact("host-uuid", "HOST-UUID-1\n");
  // For the any-user scope both host choices write /Library/Preferences; an application given as a
  // path writes that path plus .plist, and a path through /Volumes/Macintosh HD lands on the
  // startup volume.
  struct Case {
    CFStringRef application, user, host;
    std::string file;
  } cases[] = {
      {CFSTR("edu.test.a"), kCFPreferencesAnyUser, kCFPreferencesCurrentHost, "/Library/Preferences/edu.test.a.plist"},
      {CFSTR("edu.test.b"), kCFPreferencesAnyUser, kCFPreferencesAnyHost, "/Library/Preferences/edu.test.b.plist"},
      {CFSTR("/Library/Application Support/edu.test.c"), kCFPreferencesCurrentUser, kCFPreferencesAnyHost,
       "/Library/Application Support/edu.test.c.plist"},
      {CFSTR("/Volumes/Macintosh HD/Library/Preferences/edu.test.d"), kCFPreferencesAnyUser, kCFPreferencesCurrentHost,
       "/Library/Preferences/edu.test.d.plist"},
  };
  // The folder for the path-named application is made beforehand, so its file has a folder to go
  // into.
  std::filesystem::create_directories(mac.Real("/Library/Application Support"));
  for (const auto& c : cases) {
    CFPreferencesSetValue(CFSTR("Key"), CFSTR("value"), c.application, c.user, c.host);
    ASSERT_TRUE(CFPreferencesSynchronize(c.application, c.user, c.host)) << c.file;
    CFHolder plist(ReadPlistFile(mac.Real(c.file)));
    EXPECT_EQ(TextAt(plist.get(), {"Key"}), "value") << c.file;
  }
  // Current-user, current-host preferences go under the home folder's ByHost, named with the
  // application and the host UUID; this is only checked as root, where Home gives a folder.
  if (::geteuid() == 0) {
    std::filesystem::create_directories(mac.Real(Home() + "/Library/Preferences/ByHost"));
    CFPreferencesSetValue(CFSTR("Key"), CFSTR("mine"), CFSTR("edu.test.e"), kCFPreferencesCurrentUser, kCFPreferencesCurrentHost);
    ASSERT_TRUE(CFPreferencesSynchronize(CFSTR("edu.test.e"), kCFPreferencesCurrentUser, kCFPreferencesCurrentHost));
    EXPECT_TRUE(std::filesystem::exists(mac.Real(Home() + "/Library/Preferences/ByHost/edu.test.e.HOST-UUID-1.plist")));
  }
}

TEST(CFPreferences, SynchronizeKeepsTheFilesFormOthersEntriesAndMode) {
  // Runs once with an XML file and once with a binary one, each on a fresh SimMac.
  for (bool binary : {false, true}) {
    SimMac mac;
    const std::string real = mac.Real("/Library/Preferences/edu.test.plist");
    CFHolder start(PlistFromXml("<dict><key>Theirs</key><string>kept</string></dict>"));
    WritePlistFile(real, start.get(), binary);
    // Mode 0600 is set so the check below can show that synchronizing kept it.
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);

    CFPreferencesSetValue(CFSTR("Mine"), CFSTR("set"), CFSTR("edu.test"), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
    // Another writer changes the file meanwhile: its entry survives.
    CFHolder changed(PlistFromXml("<dict><key>Theirs</key><string>kept</string><key>Late</key><true/></dict>"));
    // Written after the value was set and before synchronizing, so synchronize must read the file
    // again rather than write its older view.
    WritePlistFile(real, changed.get(), binary);
    ASSERT_TRUE(CFPreferencesSynchronize(CFSTR("edu.test"), kCFPreferencesAnyUser, kCFPreferencesCurrentHost));

    EXPECT_EQ(PlistFormat(real), binary ? "binary" : "xml");
    CFHolder plist(ReadPlistFile(real));
    EXPECT_EQ(TextAt(plist.get(), {"Theirs"}), "kept");
    EXPECT_EQ(TextAt(plist.get(), {"Mine"}), "set");
    EXPECT_NE(ValueAt(plist.get(), {"Late"}), nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

TEST(CFPreferences, NeverOverwritesAFileItCannotRead) {
  SimMac mac;
  mac.WriteFile("/Library/Preferences/edu.broken.plist", "not a property list");
  CFPreferencesSetValue(CFSTR("Key"), CFSTR("v"), CFSTR("edu.broken"), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  // The file cannot be parsed, so synchronizing fails rather than replacing it with the one new
  // key.
  EXPECT_FALSE(CFPreferencesSynchronize(CFSTR("edu.broken"), kCFPreferencesAnyUser, kCFPreferencesCurrentHost));
  EXPECT_EQ(ReadText(mac.Real("/Library/Preferences/edu.broken.plist")), "not a property list");
}

TEST(CFPreferences, CopiesAreTheCallersAndRemovingAKeyWorks) {
  SimMac mac;
  // true makes the dictionary mutable, so the test can change it after handing it over.
  CFHolder settings(PlistFromXml("<dict><key>Client</key><dict/></dict>", true));
  CFPreferencesSetValue(CFSTR("Settings"), settings.get(), CFSTR("edu.t"), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  CFHolder copy(CFPreferencesCopyValue(CFSTR("Settings"), CFSTR("edu.t"), kCFPreferencesAnyUser, kCFPreferencesCurrentHost));
  // Changing the caller's dictionary after the set must not reach the stored value, so the value
  // was copied when set.
  CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(const_cast<void*>(settings.get())), CFSTR("Later"), CFSTR("x"));
  CFHolder again(CFPreferencesCopyValue(CFSTR("Settings"), CFSTR("edu.t"), kCFPreferencesAnyUser, kCFPreferencesCurrentHost));
  EXPECT_EQ(ValueAt(again.get(), {"Later"}), nullptr);

  // Setting null removes the key; after synchronizing it is absent from the file.
  CFPreferencesSetValue(CFSTR("Settings"), nullptr, CFSTR("edu.t"), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  ASSERT_TRUE(CFPreferencesSynchronize(CFSTR("edu.t"), kCFPreferencesAnyUser, kCFPreferencesCurrentHost));
  CFHolder plist(ReadPlistFile(mac.Real("/Library/Preferences/edu.t.plist")));
  EXPECT_EQ(ValueAt(plist.get(), {"Settings"}), nullptr);
}

TEST(CFPreferences, AppValuesFallBackToTheAnyUserDomain) {
  SimMac mac;
  CFHolder plist(PlistFromXml("<dict><key>Shared</key><string>everyone</string></dict>"));
  // Written in binary into the any-user file; CopyAppValue must find it with no user or host
  // given.
  WritePlistFile(mac.Real("/Library/Preferences/edu.app.plist"), plist.get(), true);
  CFHolder value(CFPreferencesCopyAppValue(CFSTR("Shared"), CFSTR("edu.app")));
  ASSERT_NE(value.get(), nullptr);
  EXPECT_TRUE(CFEqual(value.get(), CFSTR("everyone")));
}

TEST(SCPreferences, ReadsAFileAndRemovesOnlyInMemory) {
  SimMac mac;
  CFHolder plist(PlistFromXml("<dict><key>EnabledServices</key><array><string>disk</string></array></dict>"));
  const std::string real = mac.Real("/Library/Preferences/SystemConfiguration/com.apple.smb.server.plist");
  std::filesystem::create_directories(std::filesystem::path(real).parent_path());
  WritePlistFile(real, plist.get(), false);
  const std::string before = ReadText(real);

  // A bare file name is looked up in /Library/Preferences/SystemConfiguration.
  CFHolder prefs(SCPreferencesCreate(nullptr, CFSTR("test"), CFSTR("com.apple.smb.server.plist")));
  auto p = static_cast<SCPreferencesRef>(prefs.get());
  EXPECT_EQ(CFGetTypeID(p), SCPreferencesGetTypeID());
  EXPECT_NE(SCPreferencesGetValue(p, CFSTR("EnabledServices")), nullptr);
  // The first removal finds the key and the second finds nothing; since nothing is committed, the
  // file keeps its text.
  EXPECT_TRUE(SCPreferencesRemoveValue(p, CFSTR("EnabledServices")));
  EXPECT_FALSE(SCPreferencesRemoveValue(p, CFSTR("EnabledServices")));
  EXPECT_EQ(ReadText(real), before);
}

}  // namespace
