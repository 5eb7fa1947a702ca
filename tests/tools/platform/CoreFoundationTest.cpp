/*
 * Checks the CoreFoundation calls the tools use against the behaviour of the Mac's own library.
 * Strings are built and written only in encodings that hold their text, and numbers convert with a
 * report of any loss. Containers retain their values and refuse bad mutation and indexes, and
 * property lists round-trip through XML and binary. Dates, the simulated clock and file writes
 * through URLs are covered too. Tests that read the clock or files first create a SimMac, whose
 * facts and mapped paths the calls then consult.
 */
#include "CoreFoundation.h"
#include "SimMac.h"
#include "ToolProcess.h"

#include <cstdlib>
#include <functional>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Utf8Of(CFStringRef s) {
  char buffer[1024];
  return CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8) ? buffer : "<none>";
}

// Each case gives bytes, the encoding they are claimed to be in and the UTF-8 text expected, so
// refused and accepted cases run through the same loop.
TEST(CFString, CreatesOnlyFromBytesValidInTheEncoding) {
  struct Case {
    const char* bytes;
    CFStringEncoding encoding;
    const char* utf8;  // nullptr: refused
  } cases[] = {
      {"QZ Group", kCFStringEncodingASCII, "QZ Group"},
      {"Gr\xC3\xBCppe", kCFStringEncodingASCII, nullptr},
      {"Gr\xC3\xBCppe", kCFStringEncodingUTF8, "Gr\xC3\xBCppe"},
      {"\x80\xA5\xDB", kCFStringEncodingMacRoman, "\xC3\x84\xE2\x80\xA2\xE2\x82\xAC"},  // Ä • €
      {"\xC3", kCFStringEncodingUTF8, nullptr},                                        // cut sequence
      {"\xC0\xAF", kCFStringEncodingUTF8, nullptr},                                    // overlong "/"
      {"\xED\xA0\x80", kCFStringEncodingUTF8, nullptr},                                // a surrogate
      {"\xFF", kCFStringEncodingUTF8, nullptr},
  };
  // The non-ASCII bytes are refused as ASCII but accepted as UTF-8; the four UTF-8 refusals cover
  // a truncated sequence, an overlong form, an encoded surrogate and a byte that never occurs in
  // UTF-8.
  for (const auto& c : cases) {
    CFHolder s(CFStringCreateWithCString(nullptr, c.bytes, c.encoding));
    if (c.utf8 == nullptr) {
      // A refused conversion must give null, not a string with the bad bytes replaced; the bytes
      // are streamed into the failure message to name the case.
      EXPECT_EQ(s.get(), nullptr) << c.bytes;
    } else {
      // ASSERT rather than EXPECT, since the next line reads the string.
      ASSERT_NE(s.get(), nullptr) << c.bytes;
      EXPECT_EQ(Utf8Of(static_cast<CFStringRef>(s.get())), c.utf8);
    }
  }
}

TEST(CFString, WritesTextOnlyWhenItFitsTheEncodingAndTheBuffer) {
  CFHolder umlaut(CFStringCreateWithCString(nullptr, "Gr\xC3\xBCppe", kCFStringEncodingUTF8));
  auto s = static_cast<CFStringRef>(umlaut.get());
  // Prefilled with "leftover" so the expectations below can see that a failed conversion empties
  // the buffer rather than leaving old text.
  char buffer[16] = "leftover";
  // The ü has no ASCII form, so the call fails even though the buffer is large enough.
  EXPECT_FALSE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingASCII));
  EXPECT_STREQ(buffer, "");
  // MacRoman holds the ü in a single byte, so the six characters need seven bytes with the
  // terminator and fit.
  ASSERT_TRUE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingMacRoman));
  EXPECT_STREQ(buffer, "Gr\x9Fppe");
  char small[7];  // "Grüppe" is 7 bytes of UTF-8 and needs 8 with its terminator
  // UTF-8 can hold the ü, so here it is the buffer size, not the encoding, that makes the call
  // fail, and again the buffer comes back empty.
  EXPECT_FALSE(CFStringGetCString(s, small, sizeof small, kCFStringEncodingUTF8));
  EXPECT_STREQ(small, "");
  // The length counts six characters, not the seven UTF-8 bytes.
  EXPECT_EQ(CFStringGetLength(s), 6);

  // A Pascal string keeps its length in the first byte, which caps it at 255 bytes; with one
  // MacRoman byte per character that byte is 6.
  unsigned char pascal[255];
  ASSERT_TRUE(CFStringGetPascalString(s, pascal, sizeof pascal, kCFStringEncodingMacRoman));
  EXPECT_EQ(pascal[0], 6);
  // Building a string back from the Pascal bytes must give a string equal to the original, so the
  // length byte and the text agree.
  CFHolder back(CFStringCreateWithPascalString(nullptr, pascal, kCFStringEncodingMacRoman));
  EXPECT_TRUE(CFEqual(back.get(), s));
}

TEST(CFString, ComparesExactlyUnlessAskedToIgnoreCase) {
  // Without flags the comparison goes by character code: 'R' sorts before 'r', so "Running" is
  // less than "running".
  EXPECT_EQ(CFStringCompare(CFSTR("Running"), CFSTR("running"), 0), kCFCompareLessThan);
  EXPECT_EQ(CFStringCompare(CFSTR("Running"), CFSTR("running"), kCFCompareCaseInsensitive), kCFCompareEqualTo);
  EXPECT_EQ(CFStringCompare(CFSTR("a"), CFSTR("a"), 0), kCFCompareEqualTo);
  // Compares pointers, not text: two CFSTR uses of the same literal must give the same object.
  EXPECT_EQ(CFSTR("Settings"), CFSTR("Settings"));  // one constant object per text
}

TEST(CFNumber, ConvertsBetweenTypesAndTellsWhenSomethingIsLost) {
  // Each case stores a value as one number type and reads it as another; lossless is what
  // CFNumberGetValue must return, and read is what the output must hold.
  struct Case {
    double value;
    CFNumberType storedAs;
    CFNumberType readAs;
    bool lossless;
    double read;
  } cases[] = {
      {42, kCFNumberIntType, kCFNumberSInt32Type, true, 42},
      {3.5, kCFNumberFloat64Type, kCFNumberIntType, false, 3},
      {3.0, kCFNumberFloat64Type, kCFNumberIntType, true, 3},
      {5e9, kCFNumberSInt64Type, kCFNumberSInt32Type, false, 0},
      {0.1, kCFNumberFloat64Type, kCFNumberFloat32Type, false, 0.1f},
      {0.5, kCFNumberFloat64Type, kCFNumberFloat32Type, true, 0.5},
      {-2, kCFNumberSInt64Type, kCFNumberIntType, true, -2},
  };
  // For 5e9 stored as SInt64 and read as SInt32 the value does not fit, so the call reports loss
  // and the output is not checked.
  for (const auto& c : cases) {
    CFNumberRef n = nullptr;
    // The value goes through a variable of the C type matching storedAs, since CFNumberCreate
    // reads the bytes the pointer refers to as that type.
    if (c.storedAs == kCFNumberFloat64Type) n = CFNumberCreate(nullptr, c.storedAs, &c.value);
    else if (c.storedAs == kCFNumberSInt64Type) {
      const long long v = static_cast<long long>(c.value);
      n = CFNumberCreate(nullptr, c.storedAs, &v);
    } else {
      const int v = static_cast<int>(c.value);
      n = CFNumberCreate(nullptr, c.storedAs, &v);
    }
    CFHolder hold(n);
    // Float reads are checked even when lossy: 0.1 has no exact 32-bit float, so loss is reported,
    // yet f must still hold the nearest float, which EXPECT_FLOAT_EQ compares within a few units
    // in the last place.
    if (c.readAs == kCFNumberFloat32Type) {
      float f = 0;
      EXPECT_EQ(CFNumberGetValue(n, c.readAs, &f), c.lossless) << c.value;
      EXPECT_FLOAT_EQ(f, static_cast<float>(c.read));
    } else {
      int i = 0;
      EXPECT_EQ(CFNumberGetValue(n, c.readAs, &i), c.lossless) << c.value;
      // Integer output is only checked when the conversion is exact; for 3.5 the test only asks
      // that loss is reported.
      if (c.lossless) {
        EXPECT_EQ(i, static_cast<int>(c.read));
      }
    }
  }
  // CFNumberCompare compares values, not storage types: the int 3 and the double 3.0 are equal.
  const int three = 3;
  const double threeReal = 3.0;
  CFHolder a(CFNumberCreate(nullptr, kCFNumberIntType, &three));
  CFHolder b(CFNumberCreate(nullptr, kCFNumberFloat64Type, &threeReal));
  EXPECT_EQ(CFNumberCompare(static_cast<CFNumberRef>(a.get()), static_cast<CFNumberRef>(b.get()), nullptr), kCFCompareEqualTo);
}

TEST(CFContainers, RefuseMutationsOfFixedObjectsAndIndexesPastTheEnd) {
  const void* keys[] = {CFSTR("k")};
  const void* values[] = {CFSTR("v")};
  CFHolder fixed(CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  // The dictionary is immutable; the cast only lets the test call the setter, which must leave the
  // stored value as it was.
  CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(const_cast<void*>(fixed.get())), CFSTR("k"), CFSTR("changed"));
  EXPECT_TRUE(CFEqual(CFDictionaryGetValue(static_cast<CFDictionaryRef>(fixed.get()), CFSTR("k")), CFSTR("v")));

  CFHolder array(CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks));
  // Index 5 in a one-element array must give null instead of reading past the end.
  EXPECT_EQ(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(array.get()), 5), nullptr);
}

// Where the Mac's CoreFoundation crashes on NULL, the stand-in aborts with
// the Mac's message, so that a test run finds the call.
TEST(CFNullDeathTest, EveryCallThatCrashesAMacAborts) {
  // The threadsafe style re-runs the test binary for each death check, so the dying child starts
  // afresh instead of being forked from a process that may hold other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Made once outside the cases so that calls needing a valid container can pass a NULL key or
  // value into a real one.
  CFMutableDictionaryRef dict =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  // A key list holding NULL, paired with one valid value, so CFDictionaryCreate meets a NULL key
  // rather than a NULL list.
  const void* nullKey[] = {nullptr};
  const void* oneValue[] = {CFSTR("v")};
  // Each case names the function whose message must appear and wraps the call in a lambda; lambdas
  // using dict, array, nullKey or oneValue capture them by reference, so these must outlive the
  // loop.
  struct Case {
    const char* function;
    std::function<void()> call;
  } cases[] = {
      {"CFRelease", [] { CFRelease(nullptr); }},
      {"CFRetain", [] { CFRetain(nullptr); }},
      {"CFGetTypeID", [] { CFGetTypeID(nullptr); }},
      {"CFEqual", [] { CFEqual(CFSTR("a"), nullptr); }},
      {"CFDictionaryGetValue", [] { CFDictionaryGetValue(nullptr, CFSTR("Value")); }},
      {"CFDictionaryGetValue", [&] { CFDictionaryGetValue(dict, nullptr); }},
      {"CFDictionaryContainsKey", [] { CFDictionaryContainsKey(nullptr, CFSTR("Value")); }},
      {"CFDictionaryGetValueIfPresent", [] { CFDictionaryGetValueIfPresent(nullptr, CFSTR("Value"), nullptr); }},
      {"CFDictionaryGetCount", [] { CFDictionaryGetCount(nullptr); }},
      {"CFDictionaryGetKeysAndValues", [] { CFDictionaryGetKeysAndValues(nullptr, nullptr, nullptr); }},
      {"CFDictionarySetValue", [&] { CFDictionarySetValue(dict, CFSTR("Value"), nullptr); }},
      {"CFDictionarySetValue", [] { CFDictionarySetValue(nullptr, CFSTR("Value"), CFSTR("v")); }},
      {"CFDictionaryCreate", [&] { CFDictionaryCreate(nullptr, nullKey, oneValue, 1, nullptr, nullptr); }},
      {"CFDictionaryCreateMutableCopy", [] { CFDictionaryCreateMutableCopy(nullptr, 0, nullptr); }},
      {"CFArrayGetCount", [] { CFArrayGetCount(nullptr); }},
      {"CFArrayGetValueAtIndex", [] { CFArrayGetValueAtIndex(nullptr, 0); }},
      {"CFArrayAppendValue", [&] { CFArrayAppendValue(array, nullptr); }},
      {"CFStringGetCString", [] {
         char buffer[8];
         CFStringGetCString(nullptr, buffer, sizeof buffer, kCFStringEncodingUTF8);
       }},
      {"CFStringCreateWithCString", [] { CFStringCreateWithCString(nullptr, nullptr, kCFStringEncodingUTF8); }},
      {"CFNumberGetValue", [] {
         int value = 0;
         CFNumberGetValue(nullptr, kCFNumberIntType, &value);
       }},
      {"CFDateGetAbsoluteTime", [] { CFDateGetAbsoluteTime(nullptr); }},
      {"CFPropertyListCreateDeepCopy", [] { CFPropertyListCreateDeepCopy(nullptr, nullptr, kCFPropertyListImmutable); }},
  };
  for (const auto& c : cases) {
    // The expected message is a regular expression, so asterisks and parentheses are escaped; for
    // CFRelease it matches "*** CFRelease() called with NULL ***".
    EXPECT_DEATH(c.call(), std::string("\\*\\*\\* ") + c.function + "\\(\\) called with NULL \\*\\*\\*") << c.function;
  }
  // The death checks run in child processes, so the parent still owns both containers and releases
  // them here.
  CFRelease(array);
  CFRelease(dict);
}

TEST(CFContainers, KeepTheirValuesAliveAndDeepCopiesApart) {
  // Created with a reference owned by the test, which is given up right after the value goes into
  // the dictionary.
  CFStringRef value = CFStringCreateWithCString(nullptr, "alive", kCFStringEncodingUTF8);
  CFHolder dict(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  auto d = static_cast<CFMutableDictionaryRef>(const_cast<void*>(dict.get()));
  CFDictionarySetValue(d, CFSTR("k"), value);
  // After this release only the dictionary's retain, made through the kCFType value callbacks,
  // keeps the string alive, which the next line checks.
  CFRelease(value);
  EXPECT_EQ(Utf8Of(static_cast<CFStringRef>(CFDictionaryGetValue(d, CFSTR("k")))), "alive");

  // A deep copy with mutable containers and leaves, so the copy's dictionary can be changed;
  // changing it must leave the original's value untouched.
  CFHolder copy(CFPropertyListCreateDeepCopy(nullptr, d, kCFPropertyListMutableContainersAndLeaves));
  CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(const_cast<void*>(copy.get())), CFSTR("k"), CFSTR("other"));
  EXPECT_EQ(Utf8Of(static_cast<CFStringRef>(CFDictionaryGetValue(d, CFSTR("k")))), "alive");
}

// One dictionary holding every property-list type, with a character reference and an entity in the
// string, is written in each format and read back.
TEST(CFPropertyList, RoundTripsEveryTypeInXmlAndBinary) {
  CFHolder plist(PlistFromXml(R"(<dict>
    <key>string</key><string>Gr&#xFC;ppe &amp; more</string>
    <key>integer</key><integer>-42</integer>
    <key>real</key><real>3.25</real>
    <key>yes</key><true/>
    <key>date</key><date>2012-08-08T12:00:00Z</date>
    <key>data</key><data>AAEC/w==</data>
    <key>array</key><array><string>a</string><integer>1</integer></array>
    <key>empty</key><dict/>
  </dict>)"));
  // Absolute time counts seconds from 2001-01-01 00:00:00 UTC: 4017 days to 2012-01-01 plus 220
  // days to August 8 make 4237 days, 366076800 seconds, plus 43200 for noon.
  EXPECT_DOUBLE_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(ValueAt(plist.get(), {"date"}))), 366120000.0);
  for (CFPropertyListFormat format : {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0}) {
    // No option flags and no error output; a null result fails the assertion before the read.
    CFHolder data(CFPropertyListCreateData(nullptr, plist.get(), format, 0, nullptr));
    ASSERT_NE(data.get(), nullptr);
    CFPropertyListFormat read = 0;
    // read reports the format detected in the data, which must be the one written.
    CFHolder back(CFPropertyListCreateWithData(nullptr, static_cast<CFDataRef>(data.get()), kCFPropertyListImmutable, &read, nullptr));
    EXPECT_EQ(read, format);
    // CFEqual compares the whole tree, so a single lost or changed entry in either format fails
    // the check.
    EXPECT_TRUE(CFEqual(back.get(), plist.get())) << format;
  }
}

TEST(CFPropertyList, RefusesDataThatIsNoPropertyList) {
  // Empty data, plain text, a binary header with garbage after it and truncated XML must all be
  // refused.
  for (std::string bad : {std::string(""), std::string("hello"), std::string("bplist00garbage"), std::string("<plist><dict><key>a</key>")}) {
    CFHolder data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bad.data()), static_cast<CFIndex>(bad.size())));
    CFErrorRef error = nullptr;
    // Every refusal must also fill in an error, which the test owns and releases in each pass.
    CFHolder plist(CFPropertyListCreateWithData(nullptr, static_cast<CFDataRef>(data.get()), 0, nullptr, &error));
    EXPECT_EQ(plist.get(), nullptr) << bad;
    EXPECT_NE(error, nullptr) << bad;
    CFRelease(error);
  }
}

TEST(CFDate, GregorianFieldsAndTheLongStyles) {
  // The Gregorian fields must give the same absolute time as the date parsed from XML in the
  // property-list test, and the reference date 2001-01-01 must give zero.
  const CFGregorianDate fields = {2012, 8, 8, 12, 0, 0.0};
  EXPECT_DOUBLE_EQ(CFGregorianDateGetAbsoluteTime(fields, nullptr), 366120000.0);
  const CFGregorianDate reference = {2001, 1, 1, 0, 0, 0.0};
  EXPECT_DOUBLE_EQ(CFGregorianDateGetAbsoluteTime(reference, nullptr), 0.0);

  // The old TZ value is copied into a string before setenv, since setenv may invalidate the
  // pointer getenv returned; an unset TZ is remembered separately so it can be unset again.
  const char* zone = std::getenv("TZ");
  const std::string saved = zone != nullptr ? zone : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // With TZ set to UTC and tzset applied, the formatter renders noon UTC as 12:00:00 whatever the
  // machine's zone.
  CFHolder date(CFDateCreate(nullptr, 366120000.0));
  CFHolder locale(CFLocaleCopyCurrent());
  CFHolder formatter(CFDateFormatterCreate(nullptr, static_cast<CFLocaleRef>(locale.get()), kCFDateFormatterLongStyle,
                                           kCFDateFormatterLongStyle));
  CFHolder text(CFDateFormatterCreateStringWithDate(
      nullptr, static_cast<CFDateFormatterRef>(const_cast<void*>(formatter.get())), static_cast<CFDateRef>(date.get())));
  // Long styles for both date and time, with the zone written as GMT.
  EXPECT_EQ(Utf8Of(static_cast<CFStringRef>(text.get())), "August 8, 2012 at 12:00:00 PM GMT");
  // TZ is put back as it was and tzset applied again, so later tests see the machine's zone.
  if (zone != nullptr) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(CFClock, FollowsTheSimulatedMacsFixedTime) {
  SimMac mac;
  // The "now" fact holds the clock reading as text, newline included, and CFAbsoluteTimeGetCurrent
  // must return exactly that value.
  mac.SetFact("now", "366120026.7\n");
  EXPECT_DOUBLE_EQ(CFAbsoluteTimeGetCurrent(), 366120026.7);
}

TEST(CFURL, ReplacesAFileKeepingItsModeAndOwner) {
  SimMac mac;
  // Real maps the Mac path into the simulated Mac's folder on this machine, where chmod, chown and
  // stat reach the file.
  const std::string real = mac.Real("/Library/Preferences/x.plist");
  mac.WriteFile("/Library/Preferences/x.plist", "old");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  // Changing the owner needs root, so owner and group are only set and checked when the test runs
  // as root.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(real.c_str(), 1, 2), 0);
  }

  CFHolder url(CFURLCreateWithFileSystemPath(nullptr, CFSTR("/Library/Preferences/x.plist"), kCFURLPOSIXPathStyle, false));
  CFHolder data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("new"), 3));
  SInt32 error = 0;
  // Writing over the existing file must keep its mode 0640 and, under root, its owner 1 and group
  // 2, as the stat checks below show.
  ASSERT_TRUE(CFURLWriteDataAndPropertiesToResource(static_cast<CFURLRef>(url.get()), static_cast<CFDataRef>(data.get()),
                                                    nullptr, &error));
  EXPECT_EQ(ReadText(real), "new");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1u);
    EXPECT_EQ(st.st_gid, 2u);
  }

  // A file in a folder that does not exist can be neither written nor read, and the failed read
  // must report the resource as not found.
  CFHolder missing(CFURLCreateWithFileSystemPath(nullptr, CFSTR("/Library/NoSuchFolder/x.plist"), kCFURLPOSIXPathStyle, false));
  EXPECT_FALSE(CFURLWriteDataAndPropertiesToResource(static_cast<CFURLRef>(missing.get()),
                                                     static_cast<CFDataRef>(data.get()), nullptr, &error));
  CFDataRef read = nullptr;
  EXPECT_FALSE(CFURLCreateDataAndPropertiesFromResource(nullptr, static_cast<CFURLRef>(missing.get()), &read, nullptr,
                                                        nullptr, &error));
  EXPECT_EQ(error, kCFURLResourceNotFoundError);
}

}  // namespace
