// CoreFoundation preferences: the values of a preference domain, kept in
// that domain's property-list file.
//
// Where a domain lives (all Mac paths, mapped into the simulated Mac):
//   any user, any or current host  /Library/Preferences/<domain>.plist
//   current user, any host         <home>/Library/Preferences/<domain>.plist
//   current user, current host     <home>/Library/Preferences/ByHost/<domain>.<host UUID>.plist
//   an absolute path as domain     <path>.plist, whatever the scope
// <home> is /private/var/root for root and /Users/<name> for other
// accounts (the effective user's); the host UUID is the fact
// .machine/host-uuid.
//
// Values are read from the file when a domain is first used. Set calls
// change the domain in memory and are remembered; Synchronize reads the file
// again, applies what was set since, writes the file when anything was set
// (in the form it had, XML or binary; binary for a new file), atomically
// and keeping its mode and owner, and answers whether that worked. A file
// that exists but is not a property list with a dictionary at its root is
// never overwritten: Synchronize then fails.
//
// The application calls use the current user and any host for writing;
// CFPreferencesCopyAppValue looks in the current user's and then in the
// any-user domains, as the Mac does.
#pragma once

#include "CoreFoundation.h"

extern const CFStringRef kCFPreferencesAnyApplication;
extern const CFStringRef kCFPreferencesCurrentApplication;
extern const CFStringRef kCFPreferencesAnyHost;
extern const CFStringRef kCFPreferencesCurrentHost;
extern const CFStringRef kCFPreferencesAnyUser;
extern const CFStringRef kCFPreferencesCurrentUser;

// A value the caller owns (a copy of the stored one), or NULL.
CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID, CFStringRef userName,
                                         CFStringRef hostName);
// A NULL value removes the key.
void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID, CFStringRef userName,
                           CFStringRef hostName);
void CFPreferencesSetMultiple(CFDictionaryRef keysToSet, CFArrayRef keysToRemove, CFStringRef applicationID,
                              CFStringRef userName, CFStringRef hostName);
Boolean CFPreferencesSynchronize(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName);

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID);
void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID);
Boolean CFPreferencesAppSynchronize(CFStringRef applicationID);
