/*
 * Tests how network identity is gathered on a simulated Mac. MAC addresses come from ifconfig
 * output, with virtual and placeholder addresses filtered out. IP addresses are filtered by
 * private ranges. A framework interface list serves as a fallback, and a companion program,
 * PrimeMACAddr, reorders the result. The helpers set SimMac facts that the simulated commands
 * answer from: ifconfig/list, ifconfig/NAME, network-interfaces and prime-mac. IfconfigCalls and
 * the tab-separated call log then show which interfaces were queried and that each name arrived as
 * one argument. The companion tests check where it is looked for and which candidates are refused.
 */
#include "FolderItem.h"
#include "SimMac.h"
#include "modInfo.h"
#include "modInfoNetwork.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One interface as `ifconfig NAME` prints it; an empty mac gives no ether line.
std::string Interface(const std::string& name, const std::string& mac, bool active) {
  // The flags and media lines are fixed; only the ether line and the active or inactive status
  // vary.
  std::string out = name + ": flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500\n";
  if (!mac.empty()) out += "\tether " + mac + " \n";
  out += "\tmedia: autoselect\n";
  out += std::string("\tstatus: ") + (active ? "active" : "inactive") + "\n";
  return out;
}

// The interfaces `ifconfig` reports on the test machine: the listing line
// and each listed interface's whole output.
void SetIfconfig(const SimMac& mac, const std::string& listing,
                 const std::map<std::string, std::string>& outputs) {
  // The listing goes under ifconfig/list and each interface's full output under ifconfig/NAME.
  mac.SetFact("ifconfig/list", listing);
  for (const auto& [name, output] : outputs) mac.SetFact("ifconfig/" + name, output);
}

std::string IfconfigCalls(const SimMac& mac) {
  std::string calls;
  std::istringstream lines(mac.Calls());
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 is a prefix test that looks only at the start of each line.
    if (line.rfind("ifconfig", 0) == 0) calls += line + "\n";
  }
  return calls;
}

void WriteScript(const std::string& path, const std::string& output, int mode) {
  // The output is wrapped in single quotes, so it must not contain a single quote itself. The mode
  // is applied after the file is written.
  std::ofstream(path) << "#!/bin/sh\necho '" << output << "'\n";
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

TEST(MacAddressRejection, VirtualAdaptersAndPlaceholdersAreRejectedInAnyCase) {
  struct Case {
    std::string address;
    bool accepted;
  } cases[] = {
      {"a4:83:e7:1c:52:9e", true},
      {"02:00:4C:4F:4F:50", false},
      {"02:00:4c:4f:4f:50", false},
      {"80:00:60:0F:E8:00", false},
      {"00:80:00:60:0f:e8", false},
      {"00:1c:42:8e:37:d4", false},  // Parallels
      {"00:05:69:01:02:03", false},  // VMware
      {"00:50:56:C0:00:08", false},  // VMware
      {"00:1C:43:00:00:01", true},
      {"02:00:4C:4F:4F:51", true},
      {"", true},
  };
  // The cases show rejection ignoring letter case, addresses one step from a rejected one
  // accepted, and an empty address accepted.
  for (const auto& c : cases) EXPECT_EQ(modInfo::IsThisMacAddrOK(c.address), c.accepted) << c.address;
}

TEST(EliminateBadNics, RemovesOneWholeElementPerEntryAndPlaceholderRanges) {
  struct Case {
    std::string list, expected;
  } cases[] = {
      {"00:01:23:45:67:89", ""},
      {"a4:83:e7:1c:52:9e,00:01:23:45:67:89", "a4:83:e7:1c:52:9e"},
      {"00:01:23:45:67:89,a4:83:e7:1c:52:9e", "a4:83:e7:1c:52:9e"},
      {"a4:83:e7:1c:52:9e,00:01:23:45:67:89,82:3f:5c:10:aa:01", "a4:83:e7:1c:52:9e,82:3f:5c:10:aa:01"},
      // Only a whole element goes, and only its first copy.
      {"00:01:23:45:67:890", "00:01:23:45:67:890"},
      {"00:01:23:45:67:89,a4:83:e7:1c:52:9e,00:01:23:45:67:89", "a4:83:e7:1c:52:9e,00:01:23:45:67:89"},
      {"02:00:4C:4F:4F:50,A4:83:E7:1C:52:9E", "A4:83:E7:1C:52:9E"},
      {"00:03:8a:00:00:11,00:53:45:00:00:00,02:03:8a:00:00:11,08:00:46:02:22:f0", ""},
      // Placeholder ranges remove every address that begins with them.
      {"44:45:53:54:00:00,a4:83:e7:1c:52:9e,44:45:53:54:00:01", "a4:83:e7:1c:52:9e"},
      {"16:92:54:aa:bb:cc,00:C0:45:00:00:01", ""},
      {"a4:83:e7:1c:52:9e,00:c0:45:00:01:00", "a4:83:e7:1c:52:9e,00:c0:45:00:01:00"},
      {"", ""},
  };
  // Entries must match a whole element and only the first copy goes. Placeholder ranges remove
  // every address starting with them: 00:C0:45:00:00:01 is removed, while 00:c0:45:00:01:00 stays.
  for (const auto& c : cases) EXPECT_EQ(modInfo::EliminateBadNics(c.list), c.expected) << c.list;
}

TEST(IpAddressFilter, PrivateRangesAreRejectedByTheirStartOnly) {
  for (const char* address : {"10.0.0.5", "0.0.0.0", "192.168.1.2", "172.16.4.1", "172.31.0.1"}) {
    EXPECT_FALSE(modInfo::IsThisIpAddressOK(address)) << address;
  }
  for (const char* address : {"172.15.0.1", "172.32.0.1", "127.0.0.1", "100.10.0.1", "110.0.0.1",
                              "169.254.3.4", "172.160.0.1", ""}) {
    EXPECT_TRUE(modInfo::IsThisIpAddressOK(address)) << address;
  }
}

TEST(GetMacForInterface, ReadsAddressAndStatusFromRealOutput) {
  SimMac mac;
  struct Case {
    std::string fixture, name;
    bool active;
    std::string address;
  } cases[] = {
      {"en0-wifi-active.txt", "en0", true, "8c:85:90:4a:2e:71"},
      {"en0-wifi-inactive.txt", "en0", false, "8c:85:90:4a:2e:71"},
      {"en0-ethernet-active.txt", "en0", true, "3c:07:54:12:ab:cd"},
      {"en1-thunderbolt-inactive.txt", "en1", false, "82:3f:5c:10:aa:01"},
      {"en5-t2-bridge-active.txt", "en5", true, "ac:de:48:00:11:22"},
      {"en0-shell-init-error.txt", "en0", true, "8c:85:90:4a:2e:71"},
      // "<unknown type>" makes an interface unusable, ether line or not.
      {"en2-unknown-type-active.txt", "en2", false, ""},
      {"en1-airport-off.txt", "en1", false, ""},
      // No ether: FireWire has an lladdr, a vanished interface only a message.
      {"fw0.txt", "fw0", false, ""},
      {"en9-missing.txt", "en9", false, ""},
  };
  for (const auto& c : cases) {
    // Each case installs one recorded ifconfig output and removes it afterwards, so cases do not
    // see each other's interfaces.
    mac.SetFact("ifconfig/" + c.name, Fixture("ifconfig/" + c.fixture));
    std::string address = "stale";
    // An inactive interface still yields its address. An interface of unknown type yields neither
    // an address nor active.
    EXPECT_EQ(modInfo::GetMacForInterface(c.name, address), c.active) << c.fixture;
    EXPECT_EQ(address, c.address) << c.fixture;
    mac.RemoveFact("ifconfig/" + c.name);
  }

  // An interface that is not there at all: the stand-in's own message.
  std::string address = "stale";
  EXPECT_FALSE(modInfo::GetMacForInterface("en7", address));
  // The stale value is overwritten with an empty string when the interface has no output.
  EXPECT_EQ(address, "");
}

TEST(GetMacForInterface, OnlyTheActiveStatusCounts) {
  SimMac mac;
  struct Case {
    std::string status;
    bool active;
  } cases[] = {{"status: active", true}, {"Status: Active", true}, {"status: inactive", false},
               {"status:active", false}, {"", false}};
  for (const auto& c : cases) {
    // Only the status line varies. The cases show the match ignoring case but requiring the space
    // after the colon.
    mac.SetFact("ifconfig/en0", "en0: flags=8863<UP> mtu 1500\n\tether a4:83:e7:1c:52:9e \n\t" + c.status + "\n");
    std::string address;
    EXPECT_EQ(modInfo::GetMacForInterface("en0", address), c.active) << c.status;
    // The address is read whatever the status.
    EXPECT_EQ(address, "a4:83:e7:1c:52:9e");
  }
}

TEST(GetMacForInterface, InterfaceNamesNeverReachTheShellAsCode) {
  SimMac mac;
  ScratchFolder scratch;
  const std::string marker = scratch.Path() + "/ran";
  // A listing that names an interface full of shell syntax: the name must
  // reach ifconfig whole, as one argument, and nothing else may run.
  const std::string evil = "en9;touch${IFS}" + marker + "$(touch${IFS}" + marker + ")";
  SetIfconfig(mac, "lo0 " + evil + " en0\n",
              {{"en0", Fixture("ifconfig/en0-wifi-active.txt")}});

  EXPECT_EQ(modInfo::GetAllOsxMacAddresses(), "8c:85:90:4a:2e:71");
  EXPECT_FALSE(fs::exists(marker));
  // The log shows ifconfig -l first, then one call per en name in listing order. The crafted name
  // is one tab-separated argument, and lo0 is never queried.
  EXPECT_EQ(IfconfigCalls(mac), "ifconfig\t-l\nifconfig\t" + evil + "\nifconfig\ten0\n");

  std::string address;
  // A name carrying a shell command is refused outright, and the marker file must still not exist.
  EXPECT_FALSE(modInfo::GetMacForInterface("en0 && touch " + marker, address));
  EXPECT_FALSE(fs::exists(marker));
}

TEST(GetAllOsxMacAddresses, QueriesOnlyEnInterfacesInTheirOrder) {
  SimMac mac;
  SetIfconfig(mac, Fixture("ifconfig/list-imac-mavericks.txt"),
              {{"en0", Fixture("ifconfig/en0-ethernet-active.txt")},
               {"en1", Fixture("ifconfig/en1-wifi-active.txt")},
               {"fw0", Fixture("ifconfig/fw0.txt")},
               {"bridge0", Fixture("ifconfig/bridge0.txt")}});
  mac.ClearCalls();

  EXPECT_EQ(modInfo::GetAllOsxMacAddresses(), "3c:07:54:12:ab:cd,60:33:4b:01:02:03");
  // fw0 and bridge0 have outputs set but are never queried; only en interfaces are asked.
  EXPECT_EQ(IfconfigCalls(mac), "ifconfig\t-l\nifconfig\ten0\nifconfig\ten1\n");
}

TEST(GetAllOsxMacAddresses, TheFirstActiveAcceptedInterfaceLeads) {
  const std::string a = "a4:83:e7:1c:52:9e", b = "82:3f:5c:10:aa:01", c = "3c:07:54:12:ab:cd";
  const std::string parallels = "00:1c:42:8e:37:d4";
  struct Case {
    std::string what;
    std::map<std::string, std::string> interfaces;
    std::string expected;
  } cases[] = {
      {"en0 active", {{"en0", Interface("en0", a, true)}, {"en1", Interface("en1", b, false)}}, a + "," + b},
      {"en1 active", {{"en0", Interface("en0", a, false)}, {"en1", Interface("en1", b, true)}}, b + "," + a},
      {"both active", {{"en0", Interface("en0", a, true)}, {"en1", Interface("en1", b, true)}}, a + "," + b},
      {"none active", {{"en0", Interface("en0", a, false)}, {"en1", Interface("en1", b, false)}}, a + "," + b},
      {"active without address is passed over",
       {{"en0", Interface("en0", "", true)}, {"en1", Interface("en1", b, false)}, {"en2", Interface("en2", c, true)}},
       c + "," + b},
      {"rejected active adapter never leads",
       {{"en0", Interface("en0", parallels, true)}, {"en1", Interface("en1", b, false)}, {"en2", Interface("en2", c, true)}},
       c + "," + b},
      {"unknown type never leads",
       {{"en0", Interface("en0", a, false)}, {"en1", Fixture("ifconfig/en2-unknown-type-active.txt")}},
       a},
      {"repeated addresses stay",
       {{"en0", Interface("en0", a, false)}, {"en1", Interface("en1", a, true)}, {"en2", Interface("en2", b, false)}},
       a + "," + a + "," + b},
      {"all rejected", {{"en0", Interface("en0", parallels, true)}, {"en1", Interface("en1", "", false)}}, ""},
  };
  for (const auto& test : cases) {
    SimMac mac;
    std::string listing = "lo0 gif0 stf0";
    for (const auto& entry : test.interfaces) listing += " " + entry.first;
    // Non-en names surround the interfaces under test to show they are ignored wherever they
    // appear.
    SetIfconfig(mac, listing + " awdl0 utun0\n", test.interfaces);
    // The first active interface with an accepted address leads; the rest follow in listing order,
    // and repeated addresses are kept. Rejected addresses and unknown-type interfaces drop out
    // entirely. For example, with en0 inactive at a and en1 active at b, the result is b then a.
    EXPECT_EQ(modInfo::GetAllOsxMacAddresses(), test.expected) << test.what;
  }
}

TEST(GetAllOsxMacAddresses, ListingWithoutEnInterfacesOrWithShellNoise) {
  SimMac mac;
  SetIfconfig(mac, "lo0 gif0 stf0 awdl0 utun0\n", {});
  EXPECT_EQ(modInfo::GetAllOsxMacAddresses(), "");

  SetIfconfig(mac, Fixture("ifconfig/list-shell-init-error.txt"),
              {{"en0", Fixture("ifconfig/en0-wifi-inactive.txt")},
               {"en1", Fixture("ifconfig/en1-wifi-active.txt")}});
  // Shell start-up noise in the listing is ignored. en1, the active one, leads even though en0 is
  // listed first.
  EXPECT_EQ(modInfo::GetAllOsxMacAddresses(), "60:33:4b:01:02:03,8c:85:90:4a:2e:71");
}

TEST(GetAllMacAddresses, DefaultMachineListsEn0ThenEn1) {
  SimMac mac;
  EXPECT_EQ(modInfo::GetAllMacAddresses(), "a4:83:e7:1c:52:9e,82:3f:5c:10:aa:01");
  // Once en1 becomes active, its address leads.
  mac.SetFact("ifconfig/en1", Fixture("ifconfig/en1-wifi-active.txt"));
  mac.SetFact("ifconfig/en0", Fixture("ifconfig/en0-wifi-inactive.txt"));
  EXPECT_EQ(modInfo::GetAllMacAddresses(), "60:33:4b:01:02:03,8c:85:90:4a:2e:71");
}

TEST(GetAllMacAddresses, FallsBackToTheFrameworkListThenTheCompanion) {
  struct Case {
    std::string what, interfaces;
    std::optional<std::string> prime;
    std::string expected;
    bool companionRuns;
  } cases[] = {
      {"companion's address moves to the front",
       "en0 00:1C:42:8E:37:D4 10.211.55.4\nen1 AA:00:00:00:00:01 -\nen2 AA:00:00:00:00:02 -\n",
       "aa:00:00:00:00:02", "AA:00:00:00:00:02,AA:00:00:00:00:01", true},
      {"companion failing keeps the framework's order",
       "en0 AA:00:00:00:00:01 -\nen1 AA:00:00:00:00:02 -\n", std::nullopt,
       "AA:00:00:00:00:01,AA:00:00:00:00:02", true},
      {"one interface is never reordered", "en0 AA:00:00:00:00:01 -\n", "aa:00:00:00:00:02",
       "AA:00:00:00:00:01", false},
      {"only vendor prefixes are tested on this path, the removal list still applies",
       "en0 80:00:60:0F:E8:00 -\nen1 02:00:4C:4F:4F:50 -\nen2 - 127.0.0.1\n", std::nullopt,
       "80:00:60:0F:E8:00", true},
      {"no framework address: the companion's answer", "", "a4:83:e7:1c:52:9e", "a4:83:e7:1c:52:9e", true},
      {"the companion's answer passes the removal list too", "", "00:01:23:45:67:89", "", true},
      {"nothing anywhere", "en0 - -\n", std::nullopt, "", true},
  };
  for (const auto& test : cases) {
    SimMac mac;
    SetIfconfig(mac, "lo0 en0 en1\n",
                {{"en0", Fixture("ifconfig/en0-parallels-guest.txt")},
                 {"en1", Fixture("ifconfig/en1-airport-off.txt")}});
    // Each case starts from a fresh SimMac so no prime-mac or interface fact is carried over from
    // the case before.
    mac.SetFact("network-interfaces", test.interfaces);
    if (test.prime) mac.SetFact("prime-mac", *test.prime + "\n");
    else mac.RemoveFact("prime-mac");
    mac.ClearCalls();

    EXPECT_EQ(modInfo::GetAllMacAddresses(), test.expected) << test.what;
    // Whether the companion ran is read from its name in the call log. It is not run when the
    // framework gives exactly one address.
    EXPECT_EQ(mac.Calls().find("PrimeMACAddr") != std::string::npos, test.companionRuns) << test.what;
  }
}

TEST(GetAllIpAddresses, ListsEachAddressOnceAndFiltersPrivateRanges) {
  SimMac mac;
  mac.SetFact("network-interfaces",
              "en0 A4:83:E7:1C:52:9E 10.0.0.5\n"
              "en1 82:3F:5C:10:AA:01 -\n"
              "en2 AA:00:00:00:00:01 0.0.0.0\n"
              "en3 AA:00:00:00:00:02 192.168.1.2\n"
              "en4 AA:00:00:00:00:03 172.16.4.1\n"
              "en5 AA:00:00:00:00:04 172.31.0.1\n"
              "en6 AA:00:00:00:00:05 172.15.0.1\n"
              "en7 AA:00:00:00:00:06 172.32.0.1\n"
              "lo0 - 127.0.0.1\n"
              "en8 AA:00:00:00:00:07 100.10.0.1\n"
              "en9 AA:00:00:00:00:08 172.15.0.1\n"
              "en10 AA:00:00:00:00:09 10.0.0.5\n");
  EXPECT_EQ(modInfo::GetAllIpAddresses(false), "172.15.0.1,172.32.0.1,127.0.0.1,100.10.0.1");
  EXPECT_EQ(modInfo::GetAllIpAddresses(true),
            "10.0.0.5,0.0.0.0,192.168.1.2,172.16.4.1,172.31.0.1,172.15.0.1,172.32.0.1,127.0.0.1,100.10.0.1");

  SimMac defaults;
  // The default machine's only address is private, so it appears only with true.
  EXPECT_EQ(modInfo::GetAllIpAddresses(true), "10.20.30.41");
  EXPECT_EQ(modInfo::GetAllIpAddresses(false), "");
}

TEST(ReorderMacAddresses, MovesOnlyTheFirstCopyOfTheCompanionsAddress) {
  SimMac mac;
  const std::vector<std::string> list = {"A", "B", "C", "B"};
  struct Case {
    std::optional<std::string> prime;
    std::string expected;
  } cases[] = {
      {"B", "B,A,C,B"}, {"b", "B,A,C,B"}, {"A", "A,B,C,B"}, {"D", "A,B,C,B"}, {std::nullopt, "A,B,C,B"},
  };
  for (const auto& c : cases) {
    if (c.prime) mac.SetFact("prime-mac", *c.prime + "\n");
    else mac.RemoveFact("prime-mac");
    // Only the first copy of the companion's address moves to the front, and matching ignores
    // case. An unknown address or no answer leaves the order as it is.
    EXPECT_EQ(modInfo::ReorderMacAddresses(list), c.expected) << c.prime.value_or("(none)");
  }
  // An empty list gives an empty string.
  EXPECT_EQ(modInfo::ReorderMacAddresses({}), "");
}

TEST(GetPrimeMacAddr, RunsTheCompanionBesideTheProgram) {
  SimMac mac;
  EXPECT_EQ(modInfo::GetPrimeMacAddr(), "a4:83:e7:1c:52:9e");
  EXPECT_NE(mac.Calls().find("PrimeMACAddr"), std::string::npos);

  mac.SetFact("prime-mac", "  \n00:1b:63:84:45:e6 \n\n");
  // The answer is trimmed of surrounding spaces and blank lines, and its form is not checked.
  // Output starting with -->ERROR, or no answer at all, gives an empty string.
  EXPECT_EQ(modInfo::GetPrimeMacAddr(), "00:1b:63:84:45:e6");
  mac.SetFact("prime-mac", "no address form is checked\n");
  EXPECT_EQ(modInfo::GetPrimeMacAddr(), "no address form is checked");
  mac.SetFact("prime-mac", "-->ERROR: en0 has no address\n");
  EXPECT_EQ(modInfo::GetPrimeMacAddr(), "");
  mac.RemoveFact("prime-mac");
  EXPECT_EQ(modInfo::GetPrimeMacAddr(), "");
}

TEST(CompanionLookup, TheApplicationFolderHoldsTheBundle) {
  struct Case {
    std::string executable, folder;
  } cases[] = {
      {"/Applications/Quorralis.app/Contents/MacOS/Quorralis", "/Applications"},
      {"/Users/alice/My Tools/Quorralis.app/Contents/MacOS/Quorralis", "/Users/alice/My Tools"},
      {"/opt/quorralis/bin/Quorralis", "/opt/quorralis/bin"},
  };
  for (const auto& c : cases) {
    // The executable inside an app bundle maps to the folder holding the .app. An executable
    // outside a bundle maps to its own folder.
    const auto folder = modInfo::ApplicationFolder(*FolderItem::FromPath(c.executable));
    ASSERT_TRUE(folder.has_value()) << c.executable;
    EXPECT_EQ(folder->NativePath(), c.folder);
  }
}

TEST(CompanionLookup, UntrustedCandidatesAreSkipped) {
  struct Case {
    std::string what;
    int mode;
    bool symlink = false, folder = false, foreignOwner = false;
    std::string expected;
  } cases[] = {
      {"trusted file beside the program", 0755, false, false, false, "BESIDE"},
      {"read-only trusted file", 0500, false, false, false, "BESIDE"},
      {"group-writable", 0775, false, false, false, "RESOURCES"},
      {"world-writable", 0757, false, false, false, "RESOURCES"},
      {"symbolic link to a trusted file", 0755, true, false, false, "RESOURCES"},
      {"a folder of that name", 0755, false, true, false, "RESOURCES"},
      {"owned by another user", 0755, false, false, true, "RESOURCES"},
  };
  for (const auto& c : cases) {
    if (c.foreignOwner && ::geteuid() != 0) continue;  // only root can give a file away
    ScratchFolder scratch;
    const std::string beside = scratch.Path() + "/bin", resources = scratch.Path() + "/Resources";
    fs::create_directories(beside);
    fs::create_directories(resources);
    WriteScript(resources + "/PrimeMACAddr", "RESOURCES", 0755);
    const std::string candidate = beside + "/PrimeMACAddr";
    if (c.folder) {
      fs::create_directory(candidate);
    } else if (c.symlink) {
      WriteScript(scratch.Path() + "/elsewhere", "BESIDE", c.mode);
      fs::create_symlink(scratch.Path() + "/elsewhere", candidate);
    } else {
      WriteScript(candidate, "BESIDE", c.mode);
      if (c.foreignOwner) {
        ASSERT_EQ(::chown(candidate.c_str(), 4242, 4242), 0);
      }
    }

    // The candidate beside the program is used only if it is a regular file, not a symbolic link,
    // not group- or world-writable, and owned by the current user. Otherwise the lookup falls
    // through to the copy in Resources, and ReadCompanionAnswer shows which one was found.
    const auto found = modInfo::FindCompanion({FolderItem::FromPath(beside), FolderItem::FromPath(resources)});
    ASSERT_TRUE(found.has_value()) << c.what;
    EXPECT_EQ(modInfo::ReadCompanionAnswer(*found), c.expected) << c.what;
  }
}

TEST(CompanionLookup, NoTrustedCandidateMeansNoAnswer) {
  ScratchFolder scratch;
  WriteScript(scratch.Path() + "/PrimeMACAddr", "a4:83:e7:1c:52:9e", 0777);
  // A world-writable candidate with no second folder, or a folder that does not exist, gives no
  // companion at all.
  EXPECT_FALSE(modInfo::FindCompanion({FolderItem::FromPath(scratch.Path()), std::nullopt}).has_value());
  EXPECT_FALSE(modInfo::FindCompanion({FolderItem::FromPath(scratch.Path() + "/missing")}).has_value());
}

}  // namespace
