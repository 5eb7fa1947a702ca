// The key workflow's decisions apart from anything it runs: which road a
// system version takes, the fdesetup input plist, and the key cut out of
// the key change's output.
#include "SimMac.h"
#include "modZizizuZar.h"

#include <gtest/gtest.h>

namespace {

TEST(KeyWorkflowRoad, TypedBefore1095GeneratedFromThenOnWhateverTheMajor) {
  // The version is compared as a whole, not field by field. 10.9.4 is typed and 10.9.5 is not,
  // 9.12.0 is typed although its minor is 12, 11.4.0 is generated although its minor is 4, and
  // 0.0.0 takes the typed road.
  struct Case {
    long long major, minor, patch;
    bool typed;
  };
  const std::vector<Case> cases = {
      {10, 8, 5, true},   {10, 9, 4, true},    {10, 9, 0, true},   {0, 0, 0, true},  {10, 9, 5, false},
      {10, 10, 0, false}, {10, 13, 6, false},  {10, 15, 7, false}, {11, 4, 0, false}, {12, 0, 1, false},
      {13, 0, 0, false},  {9, 12, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + "." + std::to_string(c.patch));
    EXPECT_EQ(modZizizuZar::TakesTypedKeyPath(c.major, c.minor, c.patch), c.typed);
  }
}

// Lines of the expected plist are joined by CR alone, not LF.
const std::string kPlistHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\r"
    "<plist version=\"1.0\">\r<dict>\r<key>Username</key>\r<string>";

// Splices the values in without escaping, so each case below gives its expected values already
// escaped.
std::string Plist(const std::string& user, const std::string& password) {
  return kPlistHead + user + "</string>\r<key>Password</key>\r<string>" + password +
         "</string>\r</dict>\r</plist>";
}

TEST(KeyWorkflowInputPlist, TenLinesJoinedByCrValuesAsXmlCharacterData) {
  EXPECT_EQ(modZizizuZar::BuildInputPlist("alice", "secret"), Plist("alice", "secret"));
  // The template itself: 274 characters around its two placeholders.
  EXPECT_EQ(Plist("%USER%", "%PWD%").size(), 274u);
  EXPECT_EQ(modZizizuZar::BuildInputPlist("", ""), Plist("", ""));

  struct Case {
    const char* name;
    std::string user, password;
    std::string plistUser, plistPassword;
  };
  // Worked: "p&w<rd>" becomes "p&amp;w&lt;rd&gt;", and "&amp;" becomes "&amp;amp;" because every
  // ampersand is escaped, entities included.
  const std::vector<Case> cases = {
      {"markup characters", "a<b>", "p&w<rd>", "a&lt;b&gt;", "p&amp;w&lt;rd&gt;"},
      {"an entity stays text", "x", "&amp;", "x", "&amp;amp;"},
      // Both placeholders are filled in one pass: a value is never searched
      // for the other placeholder.
      {"a name holding the password's placeholder", "%PWD%", "secret", "%PWD%", "secret"},
      {"a password holding the name's placeholder", "alice", "%USER%", "alice", "%USER%"},
      {"placeholders in either case", "%pwd%", "%user%", "%pwd%", "%user%"},
      {"blanks and quotes kept", " al ice ", "\"it's\" ", " al ice ", "\"it's\" "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(modZizizuZar::BuildInputPlist(c.user, c.password), Plist(c.plistUser, c.plistPassword));
  }
}

TEST(KeyWorkflowOutput, KeyComesFromTheLineThatAnnouncesIt) {
  // succeeded and key are checked separately. The bare phrase with nothing after it still counts
  // as success but gives an empty key.
  struct Case {
    const char* name;
    std::string output;
    bool succeeded;
    std::string key;
  };
  // The key is what follows the first '=' on the announcing line, found in either case, with
  // blanks and a leading or trailing quote removed. For example, 'AB=CD' gives AB=CD, and a lone
  // quote gives an empty key.
  const std::vector<Case> cases = {
      {"personal recovery key", Fixture("fdesetup/changerecovery-personal.txt"), true,
       "QS7M-AMWU-BZLM-BJGP-JVLU-39LE"},
      {"recovery key", Fixture("fdesetup/changerecovery-recovery.txt"), true, "X4DJ-HG2W-T8QK-9MNB-PL3R-Z7CV"},
      {"a shell-init line before it", Fixture("fdesetup/changerecovery-shell-init.txt"), true,
       "QS7M-AMWU-BZLM-BJGP-JVLU-39LE"},
      {"other lines around the key line", Fixture("fdesetup/changerecovery-extra-lines.txt"), true,
       "QS7M-AMWU-BZLM-BJGP-JVLU-39LE"},
      {"lines after the key line", "New recovery key = 'ABCD'\nSomething else = 'x'", true, "ABCD"},
      {"the phrase in lower case", "new personal recovery key = 'abcd-efgh'", true, "abcd-efgh"},
      {"no blanks and no quotes", "New recovery key=WXYZ", true, "WXYZ"},
      {"only the first '=' goes", "New recovery key = 'AB=CD'", true, "AB=CD"},
      {"a leading quote alone", "New recovery key = 'ABCD", true, "ABCD"},
      {"a single quote is no key", "New recovery key = '", true, ""},
      {"the phrase with nothing after it", "New personal recovery key", true, ""},
      {"authentication failed", Fixture("fdesetup/changerecovery-auth-failed.txt"), false, ""},
      {"FileVault off", Fixture("fdesetup/changerecovery-filevault-off.txt"), false, ""},
      {"nothing", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(modZizizuZar::KeyChangeSucceeded(c.output), c.succeeded);
    EXPECT_EQ(modZizizuZar::KeyFromOutput(c.output), c.key);
  }
}

TEST(KeyWorkflowOutput, EscapeXmlCharacterData) {
  // Only &, < and > are escaped; double and single quotes stay as they are in character data.
  EXPECT_EQ(modZizizuZar::EscapeXmlCharacterData("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d\"e'f");
  EXPECT_EQ(modZizizuZar::EscapeXmlCharacterData(""), "");
}

}  // namespace
