/*
 * Keeps CoreFoundation preference domains in memory, one per real property-list file, and writes
 * them back on request. DomainFile turns an application ID and a user/host scope into a Mac path.
 * Open loads that file once into a Domain and caches it by its real path. Set records a deep copy
 * of each value in the domain's pending changes and also applies it to its in-memory dictionary.
 * Synchronize re-reads the file, replays the pending changes and writes the result atomically.
 * Copy answers from the in-memory dictionary. Every public entry point holds one mutex for the
 * whole call, file I/O included.
 */
#include "CFPreferences.h"

#include "CFInternal.h"
#include "MacRoot.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Scope constants are matched by their text, not by address, so a caller-made string with the same
// text counts as the constant.
__CFString anyApplication("kCFPreferencesAnyApplication");
__CFString currentApplication("kCFPreferencesCurrentApplication");
__CFString anyHost("kCFPreferencesAnyHost");
__CFString currentHost("kCFPreferencesCurrentHost");
__CFString anyUser("kCFPreferencesAnyUser");
__CFString currentUser("kCFPreferencesCurrentUser");

// Marks the six statics immortal at static initialisation, using the flag __CFObject reserves for
// constant strings.
struct ImmortalConstants {
  ImmortalConstants() {
    for (__CFString* s : {&anyApplication, &currentApplication, &anyHost, &currentHost, &anyUser, &currentUser}) {
      s->immortal = true;
    }
  }
} immortalConstants;

// A non-string gives "" and so matches none of the non-empty constant texts.
bool Is(CFStringRef value, const __CFString& constant) { return CFInternal::Text(value) == constant.utf8; }

// Based on the effective user: root maps to /private/var/root, and other users to /Users/<login
// name>. Without a passwd entry the number is used instead, e.g. uid 501 gives /Users/501.
std::string HomeFolder() {
  const uid_t uid = ::geteuid();
  if (uid == 0) return "/private/var/root";
  if (const passwd* pw = ::getpwuid(uid)) return std::string("/Users/") + pw->pw_name;
  return "/Users/" + std::to_string(uid);
}

std::string HostUUID() {
  std::string uuid = MacRoot::ReadMachineFact("host-uuid");
  while (!uuid.empty() && (uuid.back() == '\n' || uuid.back() == '\r' || uuid.back() == ' ')) uuid.pop_back();
  return uuid.empty() ? "00000000-0000-0000-0000-000000000000" : uuid;
}

// The Mac path of the file that holds a domain in a scope.
std::string DomainFile(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName) {
  // An empty result means "no domain". Set then ignores the call, Synchronize fails and Copy
  // returns NULL.
  const std::string id = CFInternal::Text(applicationID);
  if (id.empty()) return {};
  // An absolute ID ignores user and host, e.g. "/tmp/prefs" gives "/tmp/prefs.plist".
  if (id[0] == '/') return id + ".plist";
  std::string name = id;
  if (Is(applicationID, anyApplication)) name = ".GlobalPreferences";
  else if (Is(applicationID, currentApplication)) name = program_invocation_short_name;
  // Any-user is checked before the host, so any-user plus current-host still lands in
  // /Library/Preferences. Any user name other than the any-user constant counts as the current
  // user.
  if (Is(userName, anyUser)) return "/Library/Preferences/" + name + ".plist";
  if (Is(hostName, currentHost)) return HomeFolder() + "/Library/Preferences/ByHost/" + name + "." + HostUUID() + ".plist";
  return HomeFolder() + "/Library/Preferences/" + name + ".plist";
}

// values always mirrors the file as last read plus every pending change. changes owns its copies
// and releases them in ForgetChanges. format keeps the file's own form (XML or binary) for the
// rewrite.
struct Domain {
  CFMutableDictionaryRef values = nullptr;  // the domain as last read, with the changes applied
  std::map<std::string, CFTypeRef> changes;  // key -> value set since (NULL: removed)
  CFPropertyListFormat format = kCFPropertyListBinaryFormat_v1_0;
  bool unreadable = false;  // the file exists but holds no dictionary

  ~Domain() {
    if (values != nullptr) CFRelease(values);
    ForgetChanges();
  }
  void ForgetChanges() {
    for (auto& [key, value] : changes) {
      if (value != nullptr) CFRelease(value);
    }
    changes.clear();
  }
};

// Guards Domains() and every Domain in it; each public function locks it for the whole call.
std::mutex lock;
std::map<std::string, Domain>& Domains() {
  // Entries are never erased, and std::map references survive insertions, so a Domain& from Open
  // stays valid.
  static auto* domains = new std::map<std::string, Domain>();  // lives for the whole run
  return *domains;
}

// Reads the file into `domain.values` (an empty dictionary when the file is
// missing or unreadable).
void Load(const std::string& macPath, Domain& domain) {
  if (domain.values != nullptr) CFRelease(domain.values);
  domain.values = nullptr;
  domain.unreadable = false;
  std::string bytes;
  const std::string real = MacRoot::ToReal(macPath);
  struct stat st {};
  if (::stat(real.c_str(), &st) == 0) {
    CFPropertyListFormat format = kCFPropertyListBinaryFormat_v1_0;
    CFPropertyListRef root = nullptr;
    if (CFInternal::ReadWholeFile(real, bytes)) {
      // Mutable containers and leaves, so Apply can change the loaded dictionary in place.
      root = CFInternal::ParsePropertyList(bytes, kCFPropertyListMutableContainersAndLeaves, &format);
    }
    // A file whose root is, say, an array is released and marked unreadable.
    if (root != nullptr && CFGetTypeID(root) == CFDictionaryGetTypeID()) {
      domain.values = static_cast<CFMutableDictionaryRef>(const_cast<void*>(root));
      domain.format = format;
      return;
    }
    if (root != nullptr) CFRelease(root);
    domain.unreadable = true;
  }
  // Both the missing and the unreadable case leave an empty mutable dictionary, so Apply and Copy
  // never see NULL.
  domain.values = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

// Domains are kept by their real file, so two simulated Macs never share one.
Domain& Open(const std::string& macPath) {
  // Loads from the file only when the path is first seen. Later calls return the cached domain
  // without reading again.
  auto& domains = Domains();
  const std::string real = MacRoot::ToReal(macPath);
  auto it = domains.find(real);
  if (it != domains.end()) return it->second;
  Domain& domain = domains[real];
  Load(macPath, domain);
  return domain;
}

// changes stores keys as text, so a key object is rebuilt for the dictionary. A NULL value removes
// the key.
void Apply(CFMutableDictionaryRef values, const std::string& key, CFTypeRef value) {
  CFStringRef keyObject = CFInternal::MakeString(key);
  if (value != nullptr) CFDictionarySetValue(values, keyObject, value);
  else CFDictionaryRemoveValue(values, keyObject);
  CFRelease(keyObject);
}

void Set(const std::string& macPath, CFStringRef key, CFPropertyListRef value) {
  if (macPath.empty() || CFGetTypeID(key) != CFStringGetTypeID()) return;
  // The domain keeps its own copy, so a caller changing its object later
  // changes nothing here.
  CFPropertyListRef copy = value != nullptr ? CFPropertyListCreateDeepCopy(nullptr, value, kCFPropertyListMutableContainersAndLeaves) : nullptr;
  if (value != nullptr && copy == nullptr) return;  // not a property-list value
  Domain& domain = Open(macPath);
  const std::string text = CFInternal::Text(key);
  // A second Set of the same key replaces and releases the earlier pending copy. Removing after
  // setting stores NULL, so the removal is what gets written.
  auto it = domain.changes.find(text);
  if (it != domain.changes.end()) {
    if (it->second != nullptr) CFRelease(it->second);
    it->second = copy;
  } else {
    domain.changes.emplace(text, copy);
  }
  Apply(domain.values, text, copy);
}

// Reloading first keeps whatever others wrote to the file since, and only the keys set here
// override it. With nothing pending this is just a refresh and succeeds without writing.
bool Synchronize(const std::string& macPath) {
  if (macPath.empty()) return false;
  Domain& domain = Open(macPath);
  Load(macPath, domain);
  for (const auto& [key, value] : domain.changes) Apply(domain.values, key, value);
  if (domain.changes.empty()) return true;
  if (domain.unreadable) return false;  // never replace what could not be read
  std::string bytes;
  // On any failure below, the pending changes stay, so a later Synchronize tries again.
  if (!CFInternal::SerializePropertyList(domain.values, domain.format, bytes)) return false;
  if (!CFInternal::WriteFileAtomically(MacRoot::ToReal(macPath), bytes)) return false;
  domain.ForgetChanges();
  return true;
}

// Answers from the cached dictionary, not the file. The immutable deep copy belongs to the caller,
// and changing it cannot touch the domain.
CFPropertyListRef Copy(const std::string& macPath, CFStringRef key) {
  if (macPath.empty()) return nullptr;
  CFTypeRef value = CFDictionaryGetValue(Open(macPath).values, key);
  return value != nullptr ? CFPropertyListCreateDeepCopy(nullptr, value, kCFPropertyListImmutable) : nullptr;
}

}  // namespace

const CFStringRef kCFPreferencesAnyApplication = &anyApplication;
const CFStringRef kCFPreferencesCurrentApplication = &currentApplication;
const CFStringRef kCFPreferencesAnyHost = &anyHost;
const CFStringRef kCFPreferencesCurrentHost = &currentHost;
const CFStringRef kCFPreferencesAnyUser = &anyUser;
const CFStringRef kCFPreferencesCurrentUser = &currentUser;

CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID, CFStringRef userName,
                                         CFStringRef hostName) {
  std::lock_guard<std::mutex> guard(lock);
  return Copy(DomainFile(applicationID, userName, hostName), key);
}

void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID, CFStringRef userName,
                           CFStringRef hostName) {
  std::lock_guard<std::mutex> guard(lock);
  Set(DomainFile(applicationID, userName, hostName), key, value);
}

void CFPreferencesSetMultiple(CFDictionaryRef keysToSet, CFArrayRef keysToRemove, CFStringRef applicationID,
                              CFStringRef userName, CFStringRef hostName) {
  std::lock_guard<std::mutex> guard(lock);
  const std::string file = DomainFile(applicationID, userName, hostName);
  // Either list may be NULL: nothing to set, or nothing to remove.
  const CFIndex count = keysToSet != nullptr ? CFDictionaryGetCount(keysToSet) : 0;
  std::vector<const void*> keys(static_cast<std::size_t>(count));
  std::vector<const void*> values(static_cast<std::size_t>(count));
  if (keysToSet != nullptr) CFDictionaryGetKeysAndValues(keysToSet, keys.data(), values.data());
  // Sets run before removals, so a key that is both in keysToSet and in keysToRemove ends up
  // removed.
  for (CFIndex i = 0; i < count; ++i) Set(file, static_cast<CFStringRef>(keys[i]), values[i]);
  for (CFIndex i = 0; keysToRemove != nullptr && i < CFArrayGetCount(keysToRemove); ++i) {
    Set(file, static_cast<CFStringRef>(CFArrayGetValueAtIndex(keysToRemove, i)), nullptr);
  }
}

Boolean CFPreferencesSynchronize(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName) {
  std::lock_guard<std::mutex> guard(lock);
  return Synchronize(DomainFile(applicationID, userName, hostName));
}

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID) {
  std::lock_guard<std::mutex> guard(lock);
  const std::string id = CFInternal::Text(applicationID);
  if (!id.empty() && id[0] == '/') return Copy(id + ".plist", key);
  // Searched in order: current user and host (ByHost), current user and any host, then
  // /Library/Preferences; the first hit wins. A ByHost value therefore hides one set by
  // CFPreferencesSetAppValue.
  for (auto [user, host] : {std::pair{kCFPreferencesCurrentUser, kCFPreferencesCurrentHost},
                            std::pair{kCFPreferencesCurrentUser, kCFPreferencesAnyHost},
                            std::pair{kCFPreferencesAnyUser, kCFPreferencesAnyHost}}) {
    if (CFPropertyListRef value = Copy(DomainFile(applicationID, user, host), key)) return value;
  }
  return nullptr;
}

void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID) {
  std::lock_guard<std::mutex> guard(lock);
  // Writes <home>/Library/Preferences/<id>.plist, the second place CFPreferencesCopyAppValue
  // looks.
  Set(DomainFile(applicationID, kCFPreferencesCurrentUser, kCFPreferencesAnyHost), key, value);
}

Boolean CFPreferencesAppSynchronize(CFStringRef applicationID) {
  std::lock_guard<std::mutex> guard(lock);
  return Synchronize(DomainFile(applicationID, kCFPreferencesCurrentUser, kCFPreferencesAnyHost));
}
