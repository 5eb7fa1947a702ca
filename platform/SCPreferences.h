// SystemConfiguration preferences: a property-list file read whole into a
// preferences object. A preferences ID that is an absolute path names that
// file (a Mac path, mapped into the simulated Mac); any other ID names a
// file in /Library/Preferences/SystemConfiguration. A missing file gives an
// object without values. Changes stay in the object until committed, and
// committing is not offered here.
#pragma once

#include "CoreFoundation.h"

typedef const struct __SCPreferences* SCPreferencesRef;

CFTypeID SCPreferencesGetTypeID();
SCPreferencesRef SCPreferencesCreate(CFAllocatorRef allocator, CFStringRef name, CFStringRef prefsID);
// A value the object keeps (not the caller's to release), or NULL.
CFPropertyListRef SCPreferencesGetValue(SCPreferencesRef prefs, CFStringRef key);
// Removes the key from the object; false when there was no such key.
Boolean SCPreferencesRemoveValue(SCPreferencesRef prefs, CFStringRef key);
