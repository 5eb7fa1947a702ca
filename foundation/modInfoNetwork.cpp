// The computer's hardware (MAC) and IP addresses for the information block
// that opens every log.
#include "modInfoNetwork.h"

#include "Shell.h"
#include "ShellPath.h"
#include "SystemFacts.h"
#include "Text.h"
#include "modFiles.h"
#include "modInfo.h"
#include "modStrings.h"

#include <array>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace modInfo {
namespace {

constexpr const char* kCompanionName = "PrimeMACAddr";
constexpr const char* kCompanionFailure = "-->ERROR: ";
constexpr const char* kBundleExecutableFolder = ".app/Contents/MacOS/";

// Virtual adapters and known placeholder addresses: they identify no
// particular computer.
constexpr std::array<std::string_view, 3> kRejectedAddresses = {
    "02:00:4C:4F:4F:50", "80:00:60:0F:E8:00", "00:80:00:60:0F:E8"};
// Parallels, VMware, VMware.
constexpr std::array<std::string_view, 3> kRejectedVendorPrefixes = {"00:1C:42", "00:05:69",
                                                                     "00:50:56"};

// Taken out of the finished list, each only as a whole element.
constexpr std::array<std::string_view, 6> kRemovedAddresses = {
    "00:03:8a:00:00:11", "00:53:45:00:00:00", "02:00:4c:4f:4f:50",
    "02:03:8a:00:00:11", "08:00:46:02:22:f0", "00:01:23:45:67:89"};
// Placeholder ranges: every element that begins with one goes.
constexpr std::array<std::string_view, 3> kRemovedPrefixes = {"16:92:54", "44:45:53:54",
                                                              "00:c0:45:00:00"};

// A command's output, cleaned of shell start-up errors and trimmed.
std::string CleanedOutput(const std::string& command) {
  // Start-up lines are removed before trimming, so blanks left behind by that removal are trimmed
  // away as well.
  return Text::Trim(modStrings::FixShellInitErrors(Shell::Run(command)));
}

bool HasRejectedVendorPrefix(const std::string& address) {
  // The first 8 characters, "XX:XX:XX", are the vendor part of an address.
  const std::string prefix = Text::Left(address, 8);
  for (auto rejected : kRejectedVendorPrefixes) {
    if (Text::Equals(prefix, rejected)) return true;
  }
  return false;
}

// When ifconfig gives nothing: the framework's interfaces, the companion's
// answer first.
std::string FrameworkMacAddresses() {
  const auto interfaces = SystemFacts::NetworkInterfaces();
  std::vector<std::string> kept;
  for (const auto& nic : interfaces) {
    if (nic.macAddress.empty() || HasRejectedVendorPrefix(nic.macAddress)) continue;
    kept.push_back(nic.macAddress);
  }
  // The companion is asked only when there is more than one interface. An empty result from the
  // reorder falls back to the plain list.
  if (interfaces.size() > 1) {
    std::string reordered = ReorderMacAddresses(kept);
    if (!reordered.empty()) return reordered;
  }
  return Text::Join(kept, ",");
}

std::string RemoveFirstElement(const std::string& bracketed, std::string_view element) {
  const std::string needle = "," + std::string(element) + ",";
  // The needle has a comma on each side, so only a whole element matches, and only its first
  // occurrence is replaced: removing "a" from ",a,b,a," gives ",b,a,".
  return Text::Contains(bracketed, needle) ? Text::Replace(bracketed, needle, ",") : bracketed;
}

}  // namespace

std::string GetAllMacAddresses() {
  try {
    std::string list = GetAllOsxMacAddresses();
    // Sources are tried in order: ifconfig, then the framework's interfaces, then the companion's
    // single answer. The first source that gives any text is used.
    if (list.empty()) {
      list = FrameworkMacAddresses();
      if (list.empty()) list = GetPrimeMacAddr();
    }
    if (!list.empty()) list = EliminateBadNics(list);
    list = Text::Trim(list);
    // Drops a trailing comma left by any of the sources.
    if (Text::EndsWith(list, ",")) list.pop_back();
    return list;
  } catch (...) {
    return {};
  }
}

std::string GetAllOsxMacAddresses() {
  try {
    std::vector<std::string> names;
    for (const auto& name : Text::Split(CleanedOutput("ifconfig -l"), " ")) {
      // Only Ethernet-style interfaces (en0, en1, …) are kept from ifconfig's list.
      if (Text::BeginsWith(name, "en")) names.push_back(name);
    }

    std::vector<std::string> addresses;
    // The address of the first active interface whose address was accepted
    // leads; a rejected (virtual) adapter never does, so the next active
    // real one takes its place.
    std::optional<std::size_t> leading;
    for (const auto& name : names) {
      std::string address;
      const bool active = GetMacForInterface(name, address);
      if (address.empty() || !IsThisMacAddrOK(address)) continue;
      // Example: en0 inactive with A, en1 active with B, en2 active with C gives "B,A,C".
      if (active && !leading) leading = addresses.size();
      addresses.push_back(address);
    }
    if (addresses.empty()) return {};

    std::vector<std::string> ordered;
    if (leading) ordered.push_back(addresses[*leading]);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      if (!leading || i != *leading) ordered.push_back(addresses[i]);
    }
    return Text::Join(ordered, ",");
  } catch (...) {
    return {};
  }
}

bool GetMacForInterface(const std::string& interfaceName, std::string& address) {
  address.clear();
  bool active = false;
  try {
    // The name comes from ifconfig's own listing; escaped, a name holding
    // shell characters can only ever name an interface.
    const std::string output = CleanedOutput("ifconfig " + ShellPath::Escape(interfaceName));
    // An interface that is missing or of unknown type reports inactive and leaves address empty.
    if (output.empty() || Text::Contains(output, "<unknown type>")) return false;
    active = Text::Contains(output, "status: active");
    const std::size_t ether = Text::InStr(output, "ether");
    // "ether" and its blank make 6 characters, so the address starts right after them. The next 17
    // characters are six two-digit pairs joined by colons.
    if (ether > 0) address = Text::Mid(output, ether + 6, 17);
    // The active flag is returned even when no "ether" line was found, so callers also check
    // address for emptiness.
    return active;
  } catch (...) {
    address.clear();
    return active;
  }
}

bool IsThisMacAddrOK(const std::string& address) {
  try {
    for (auto rejected : kRejectedAddresses) {
      if (Text::Equals(address, rejected)) return false;
    }
    return !HasRejectedVendorPrefix(address);
  } catch (...) {
    // An address that cannot be checked is accepted.
    return true;
  }
}

std::string EliminateBadNics(const std::string& list) {
  // The outer commas let the first and last elements match as ",x,".
  std::string text = "," + list + ",";
  for (auto entry : kRemovedAddresses) text = RemoveFirstElement(text, entry);

  std::vector<std::string> kept;
  for (auto& element : Text::Split(text, ",")) {
    bool placeholder = false;
    for (auto prefix : kRemovedPrefixes) placeholder = placeholder || Text::BeginsWith(element, prefix);
    // The empty elements from the outer commas begin with no prefix and are kept, which is why
    // leading and trailing commas are stripped after the join.
    if (!placeholder) kept.push_back(std::move(element));
  }
  text = Text::Join(kept, ",");

  if (Text::BeginsWith(text, ",")) text.erase(0, 1);
  if (Text::EndsWith(text, ",")) text.pop_back();
  return text;
}

std::string ReorderMacAddresses(const std::vector<std::string>& addresses) {
  try {
    const std::string joined = Text::Join(addresses, ",");
    const std::string prime = GetPrimeMacAddr();
    if (prime.empty()) return joined;

    std::size_t found = 0;
    while (found < addresses.size() && !Text::Equals(addresses[found], prime)) ++found;
    // A prime address that is already first, or that is not in the list, leaves the order
    // unchanged. If prime is "c" in [a, b, c], the result is "c,a,b".
    if (found == 0 || found == addresses.size()) return joined;

    std::vector<std::string> ordered{addresses[found]};
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      if (i != found) ordered.push_back(addresses[i]);
    }
    return Text::Join(ordered, ",");
  } catch (...) {
    return {};
  }
}

std::optional<FolderItem> ApplicationFolder(const FolderItem& executable) {
  const std::string& path = executable.NativePath();
  const std::size_t inBundle = Text::InStr(path, kBundleExecutableFolder);
  // An executable outside a bundle looks for its companion in its own folder.
  if (inBundle == 0) return executable.Parent();
  // InStr gives the 1-based position of ".app/…", and three more characters reach the end of
  // ".app". So "/Apps/Tool.app/Contents/MacOS/Tool" becomes "/Apps/Tool.app", whose parent is
  // "/Apps".
  const auto bundle = FolderItem::FromPath(Text::Left(path, inBundle + 3));  // ".../X.app"
  return bundle ? bundle->Parent() : std::nullopt;
}

bool IsTrustedCompanion(const FolderItem& file) {
  if (!file.Exists() || file.IsSymbolicLink() || file.IsFolder()) return false;
  const int permissions = file.Permissions();
  // Files that group or others can write are refused: 0755 passes, while 0775 or 0757 does not.
  if (permissions < 0 || (permissions & 022) != 0) return false;
  const long long owner = file.OwnerID();
  // The owner must be root or the effective user running this code.
  return owner == 0 || owner == static_cast<long long>(::geteuid());
}

std::optional<FolderItem> FindCompanion(const std::vector<std::optional<FolderItem>>& folders) {
  for (const auto& folder : folders) {
    if (!folder) continue;
    const auto candidate = folder->Child(kCompanionName);
    // The first folder that holds a file passing every check is used, so the application folder
    // takes precedence over the resource folder.
    if (candidate && IsTrustedCompanion(*candidate)) return candidate;
  }
  return std::nullopt;
}

std::string ReadCompanionAnswer(const FolderItem& companion) {
  const std::string output = CleanedOutput(companion.ShellPath());
  // Output that contains the companion's error marker anywhere counts as no answer.
  return Text::Contains(output, kCompanionFailure) ? std::string() : output;
}

std::string GetPrimeMacAddr() {
  try {
    const auto companion =
        FindCompanion({ApplicationFolder(FolderItem::ExecutableFile()), modFiles::GetResourceFolder()});
    return companion ? ReadCompanionAnswer(*companion) : std::string();
  } catch (...) {
    return {};
  }
}

std::string GetAllIpAddresses(bool includePrivate) {
  std::vector<std::string> addresses;
  try {
    for (const auto& nic : SystemFacts::NetworkInterfaces()) {
      const std::string& address = nic.ipAddress;
      // Private addresses are dropped only when includePrivate is false. An empty address passes
      // this test and is dropped on the next line.
      if (!includePrivate && !IsThisIpAddressOK(address)) continue;
      if (address.empty()) continue;
      bool repeated = false;
      // Duplicates are dropped and the first occurrence keeps its place.
      for (const auto& kept : addresses) repeated = repeated || Text::Equals(kept, address);
      if (!repeated) addresses.push_back(address);
    }
  } catch (...) {
    // What was collected so far still describes the machine.
  }
  return Text::Join(addresses, ",");
}

bool IsThisIpAddressOK(const std::string& address) {
  try {
    for (const char* prefix : {"10.", "0.", "192.168."}) {
      if (Text::BeginsWith(address, prefix)) return false;
    }
    for (int second = 16; second <= 31; ++second) {
      if (Text::BeginsWith(address, "172." + std::to_string(second) + ".")) return false;
    }
    return true;
  } catch (...) {
    return true;
  }
}

}  // namespace modInfo
