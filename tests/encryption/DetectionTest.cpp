// Is the boot volume encrypted? The detection on each kind of simulated Mac,
// the CoreStorage listing's parsers, and the escrow file's presence.
#include "EncryptionTestSupport.h"
#include "Text.h"

#include <functional>

using namespace encryption_test;

namespace {

using Lines = std::vector<std::string>;

// Appends the parts in the order given, so each case can build its expected log from the same
// pieces the detection writes in sequence.
Lines Concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The two entries the OS support check logs first; the unreadable-version case expects only these,
// with "MacOS" followed by an empty version.
Lines Start(const std::string& osVersion) {
  return {"clsEncryptionDetection.CheckOSEncryptionSupport", "    OS Version = " + osVersion};
}

// Embeds the profile's own `diskutil cs list` fact, so the expected entry follows whatever listing
// the simulated Mac returns, including a fact changed by `prepare`.
Lines CoreStorageListing(const SimMac& mac) {
  return {"    OS Version is 10.7 or greater.", "    Command = /usr/sbin/diskutil cs list",
          "    Result = " + mac.Fact("diskutil/cs-list")};
}

// The entries for reading `diskutil cs info /`. Both the line number 6 and `conversionLine` must
// match the profile's fixture exactly, because the whole log is compared entry by entry.
Lines ConversionInfo(const SimMac& mac, const std::string& conversionLine) {
  return {"clsEncryptionDetection.BootVolumeEncrypted", "    Command = /usr/sbin/diskutil cs info /",
          "    Result = " + mac.Fact("diskutil/cs-info"), "    Conversion Status found at line 6",
          "    Converting or Complete string found in " + conversionLine};
}

// The two entries for the `fdesetup status` check, with the tool's output as given.
Lines ApfsCheck(const std::string& status) {
  return {"IsAPFSEncrypted Command: /usr/bin/fdesetup status", "IsAPFSEncrypted Output: " + status};
}

// The diskutil and fdesetup calls, in order, one per line.
std::string DiskCalls(const SimMac& mac) {
  // Keeps only the `diskutil` and `fdesetup` calls from the Mac's call record, where a tool and
  // its arguments are joined by tabs. For example, "diskutil\tcs\tlist" becomes "diskutil cs
  // list\n". `rfind(prefix, 0) == 0` is a prefix test, so a call whose name merely contains
  // "diskutil" is not kept.
  std::string calls;
  std::istringstream in(mac.Calls());
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("diskutil\t", 0) == 0 || line.rfind("fdesetup\t", 0) == 0) {
      calls += Text::ReplaceAll(line, "\t", " ") + "\n";
    }
  }
  return calls;
}

// One simulated Mac and everything the detection must report on it. An empty `osVersion` keeps the
// profile's version; `unsupported` is the expected unsupported-OS string; `error` expects both the
// error flag and the fixed exception text; `calls` is the expected `DiskCalls` output.
struct DetectionCase {
  std::string name;
  std::string profile;
  std::string osVersion;   // sw_vers -productVersion, when it differs
  bool encrypted;
  std::string type;
  std::string unsupported;
  bool error;
  std::function<Lines(const SimMac&)> log;
  std::string calls;
  // Runs after the version is set and before detection, so a case can rewrite facts the profile
  // supplies.
  std::function<void(const SimMac&)> prepare = nullptr;  // changes to the profile's facts
};

}  // namespace

class DetectionTest : public AppStateTest {};

TEST_F(DetectionTest, EachKindOfMacWithItsLog) {
  // The two CoreStorage calls, in order, shared by the cases that find a CoreStorage volume.
  const std::string csLines = "diskutil cs list\ndiskutil cs info /\n";
  const DetectionCase cases[] = {
      {"APFS, FileVault on", "modern-apfs", "", true, "APFS", "", false,
       [](const SimMac& mac) {
         return Concat({Start("MacOS 10.15.7"), CoreStorageListing(mac), {"    No CoreStorage found."},
                        ApfsCheck("FileVault is On.")});
       },
       "diskutil cs list\nfdesetup status\n"},
      {"APFS, FileVault off", "unencrypted", "", false, "", "", false,
       [](const SimMac& mac) {
         return Concat({Start("MacOS 10.14.6"), CoreStorageListing(mac), {"    No CoreStorage found."},
                        ApfsCheck("FileVault is Off.")});
       },
       "diskutil cs list\nfdesetup status\n"},
      {"macOS 11 counts as 10.7 or later", "modern-apfs", "11.2.3", true, "APFS", "", false,
       [](const SimMac& mac) {
         return Concat({Start("MacOS 11.2.3"), CoreStorageListing(mac), {"    No CoreStorage found."},
                        ApfsCheck("FileVault is On.")});
       },
       "diskutil cs list\nfdesetup status\n"},
      {"CoreStorage, encrypted", "old-corestorage", "", true, "FileVault 2", "", false,
       [](const SimMac& mac) {
         return Concat({Start("MacOS 10.9.4"), CoreStorageListing(mac),
                        ConversionInfo(mac, "   Conversion Status:             Complete"),
                        {"    Encrypted with FileVault"}});
       },
       csLines},
      {"CoreStorage, encryption under way", "corestorage-converting", "", true,
       "FileVault 2", "", false,
       [](const SimMac& mac) {
         return Concat({Start("MacOS 10.9.4"), CoreStorageListing(mac),
                        ConversionInfo(mac, "   Conversion Status:             Converting"),
                        {"    Encrypted with FileVault"}});
       },
       csLines},
      {"CoreStorage, decrypted, not restarted", "corestorage-decrypted", "", true,
       "FileVault 2 No Reboot", "", false,
       [](const SimMac& mac) {
         return Concat({Start("MacOS 10.9.4"), CoreStorageListing(mac),
                        ConversionInfo(mac, "   Conversion Status:             Complete"),
                        {"    Encrypted with FileVault, decrypted, but not rebooted."}});
       },
       csLines},
      {"CoreStorage, not encrypted: the APFS check decides", "old-corestorage", "", false, "", "", false,
       [](const SimMac& mac) {
         return Concat({Start("MacOS 10.9.4"), CoreStorageListing(mac),
                        {"clsEncryptionDetection.BootVolumeEncrypted", "    Command = /usr/sbin/diskutil cs info /",
                         "    Result = " + mac.Fact("diskutil/cs-info"), "    Conversion Status found at line 6",
                         "   Boot volume not encrypted."},
                        ApfsCheck("FileVault is Off.")});
       },
       csLines + "fdesetup status\n",
       [](const SimMac& mac) {
         // Swapping "Complete" for "NoConversion" leaves the conversion line with neither
         // "Converting" nor "Complete". The volume then counts as unencrypted, and the expected
         // calls gain `fdesetup status`.
         mac.SetFact("diskutil/cs-info", Text::Replace(mac.Fact("diskutil/cs-info"), "Complete", "NoConversion"));
         mac.SetFact("fdesetup/status", "FileVault is Off.\n");
       }},
      {"older than 10.7: no CoreStorage check, APFS check still runs", "modern-apfs", "10.6.8", true,
       "APFS", "10.6.8", false,
       [](const SimMac&) {
         // Below 10.7 the CoreStorage listing is skipped entirely: no diskutil call, only
         // `fdesetup`. The version still appears as the unsupported-OS string even though the APFS
         // check reports encryption.
         return Concat({Start("MacOS 10.6.8"), {"    OS Version is less than 10.7.  OS is not supported."},
                        ApfsCheck("FileVault is On.")});
       },
       "fdesetup status\n"},
      {"unreadable version", "modern-apfs", "\n", false, "", "", true,
       [](const SimMac&) { return Start("MacOS"); }, ""},
  };

  // A fresh Mac and a fresh capture per case, so one case's facts or entries cannot leak into the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimMac mac(c.profile);
    // The case's value gets a newline appended, as the real tool would print. The unreadable case
    // passes "\n", so the fact becomes a blank line and detection ends with the error.
    if (!c.osVersion.empty()) mac.SetFact("sw_vers/productVersion", c.osVersion + "\n");
    if (c.prepare) c.prepare(mac);
    // The capture must exist before the detection object is built, because the constructor itself
    // runs the whole check and writes the entries compared below.
    LogCapture log;

    // Construction alone performs the detection; the getters below only read what it found.
    clsEncryptionDetection detection;

    EXPECT_EQ(detection.IsEncryptionInstalled(), c.encrypted);
    EXPECT_EQ(detection.GetEncryptionType(), c.type);
    EXPECT_EQ(detection.GetUnsuportedOSString(), c.unsupported);
    EXPECT_EQ(detection.bError, c.error);
    EXPECT_EQ(detection.sError, c.error ? "Exception Error in CheckOSEncryptionSupport" : "");
    // The expected log is built after detection, from the Mac's facts as `prepare` left them.
    EXPECT_EQ(log.Entries(), c.log(mac));
    // Checks that no case runs more, fewer or other disk calls than listed, and in the order
    // shown.
    EXPECT_EQ(DiskCalls(mac), c.calls);
  }
}

TEST_F(DetectionTest, BootVolumeEncryptedReadsTheConversionLines) {
  struct Case {
    std::string name;
    std::string info;
    bool encrypted;
    Lines foundLines;
  } cases[] = {
      {"converting", Fixture("diskutil/cs-info-converting.txt"), true,
       {"    Conversion Status found at line 6",
        "    Converting or Complete string found in    Conversion Status:             Converting"}},
      {"a first conversion line without either word does not end the scan",
       Fixture("diskutil/cs-info-state-complete.txt"), true,
       {"    Conversion Status found at line 4", "    Conversion Status found at line 7",
        "    Converting or Complete string found in    Conversion State:              Complete"}},
      {"never converted", Fixture("diskutil/cs-info-not-encrypted.txt"), false,
       {"    Conversion Status found at line 6"}},
      {"not a CoreStorage disk", "disk1s5 is not a CoreStorage disk\n", false, {}},
  };
  // One Mac and one detection object serve every case; each call rereads the `diskutil/cs-info`
  // fact set just before it.
  SimMac mac("old-corestorage");
  clsEncryptionDetection detection;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mac.SetFact("diskutil/cs-info", c.info);
    LogCapture log;
    EXPECT_EQ(EncryptionDetectionProbe::BootVolumeEncrypted(detection), c.encrypted);
    Lines found;
    for (const auto& entry : log.Entries()) {
      // Both prefixes are needed: "Conversion Status found" lines and the "Converting or Complete
      // string found" line start differently.
      if (entry.rfind("    Conversion", 0) == 0 || entry.rfind("    Converting", 0) == 0) found.push_back(entry);
    }
    EXPECT_EQ(found, c.foundLines);
  }
}

// Only the decrypted fixture gives true. A "Fully Secure: No" line without a Revertible line, or a
// Revertible line without "Fully Secure", is not enough; in the two-group listing, only the other
// group is decrypted.
TEST_F(DetectionTest, DecryptedWithoutRebootLooksAtTheBootVolumesGroupOnly) {
  struct Case {
    std::string name;
    std::string listing;
    bool decrypted;
  } cases[] = {
      {"encrypted", Fixture("diskutil/cs-list-filevault.txt"), false},
      {"decrypted, not restarted", Fixture("diskutil/cs-list-decrypted.txt"), true},
      // The other group is decrypted; the boot volume's is not.
      {"two groups", Fixture("diskutil/cs-list-two-groups.txt"), false},
      {"not fully secure, no revertible line",
       "    Name:         Macintosh HD\n    Fully Secure:            No\n    ====\n", false},
      {"no Fully Secure line", "    Name:         Macintosh HD\n    Revertible:            No\n", false},
  };
  // The profile supplies the startup volume name that selects which group of the listing is
  // examined.
  SimMac mac("old-corestorage");
  clsEncryptionDetection detection;
  for (const auto& c : cases) {
    EXPECT_EQ(EncryptionDetectionProbe::DecryptedWithoutReboot(detection, c.listing), c.decrypted) << c.name;
  }
}

// Checks that the chunk runs from the startup volume's "Name:" line up to, and for a later group
// through, the next group's ruler line. When the name is absent, or stands on the last line, the
// whole listing is returned unchanged.
TEST_F(DetectionTest, CSChunkIsTheBootVolumesGroup) {
  SimMac mac("old-corestorage");
  clsEncryptionDetection detection;

  const std::string twoGroups = Fixture("diskutil/cs-list-two-groups.txt");
  const std::string chunk = EncryptionDetectionProbe::GetCSChunk(detection, twoGroups);
  EXPECT_EQ(chunk.rfind("    Name:         Macintosh HD\n", 0), 0u) << chunk;
  EXPECT_EQ(chunk.find("Backup"), std::string::npos);
  EXPECT_TRUE(Text::EndsWith(chunk, "Content Hint:          Apple_HFS\n"));

  // Ends with the next group's ruler, which is part of the section.
  mac.SetFact("startup-volume", "Backup\n");
  const std::string first = EncryptionDetectionProbe::GetCSChunk(detection, twoGroups);
  EXPECT_EQ(first.rfind("|   Name:         Backup\n", 0), 0u) << first;
  EXPECT_TRUE(Text::EndsWith(first, "    =========================================================\n")) << first;

  // Without the startup volume's name line, or with it as the last line,
  // the whole listing is the section.
  mac.SetFact("startup-volume", "Data\n");
  EXPECT_EQ(EncryptionDetectionProbe::GetCSChunk(detection, twoGroups), twoGroups);
  const std::string lastLine = "CoreStorage logical volume groups (1 found)\n    Name:         Data";
  EXPECT_EQ(EncryptionDetectionProbe::GetCSChunk(detection, lastLine), lastLine);
}

TEST_F(DetectionTest, NoCoreStorageInAnyLetterCaseLeadsToTheApfsCheck) {
  SimMac mac("modern-apfs");
  // All lower case; the single "No CoreStorage found." entry shows the match ignores letter case.
  mac.SetFact("diskutil/cs-list", "no corestorage logical volume groups found\n");
  LogCapture log;
  clsEncryptionDetection detection;
  EXPECT_EQ(log.EntriesStartingWith("    No CoreStorage found.").size(), 1u);
  EXPECT_EQ(detection.GetEncryptionType(), "APFS");
}

// Each construction logs its own check start, so detection is never shared or cached between
// objects. The two other checks on the first object report false and no path on this profile.
TEST_F(DetectionTest, EveryObjectDetectsAgain) {
  SimMac mac("modern-apfs");
  LogCapture log;
  clsEncryptionDetection first, second, third;
  EXPECT_EQ(log.EntriesStartingWith("clsEncryptionDetection.CheckOSEncryptionSupport").size(), 3u);
  EXPECT_FALSE(first.IsMcAfeeFullyEncrypted());
  EXPECT_FALSE(first.WinMcAfeeInstalledPath().has_value());
}

// The result follows the `ls -l` of the escrow folder. A missing or empty folder counts as
// missing, and any listed name containing "recovery.enc" counts as present.
TEST_F(DetectionTest, EncryptedKeyFileIsMissingAsTheFolderListingSays) {
  struct Case {
    std::string name;
    std::vector<std::string> files;  // in the escrow folder; none: no folder
    bool missing;
  } cases[] = {
      {"no escrow folder", {}, true},
      {"empty escrow folder", {".keep-folder"}, true},
      {"recovery.enc", {"recovery.enc", "pf.txt"}, false},
      {"a name that contains recovery.enc counts", {"recovery.enc.old"}, false},
  };
  // The default profile; each case rebuilds the escrow folder from nothing.
  SimMac mac;
  clsEncryptionDetection detection;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(mac.Real(kEscrowFolder));
    for (const auto& name : c.files) {
      // The ".keep-folder" entry stands for an empty folder and is never written as a file.
      if (name == ".keep-folder") fs::create_directories(mac.Real(kEscrowFolder));
      else mac.WriteFile(kEscrowFolder + "/" + name, "x");
    }
    LogCapture log;
    EXPECT_EQ(detection.EncryptedKeyFileIsMissing(), c.missing);
    // Exactly one entry per call, with the folder in its shell-escaped form, whatever the folder
    // holds.
    EXPECT_EQ(log.Entries(), Lines{"[frmWizard.EncryptedKeyFileIsMissing] Execute: /bin/ls -l " + kEscrowFolderShell});
  }
}
