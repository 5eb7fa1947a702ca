// The escrow string's encryption: what the escrow service can read back,
// where the secret may and may not appear, and every way it can fail.
#include "CryptoTestSupport.h"
#include "PrivateTemp.h"
#include "Text.h"
#include "clsOpenSSL.h"

#include <algorithm>

using namespace cryptotest;

namespace {

constexpr const char* kResultLine = "[clsOpenSSL.EncryptBitlockerString] sResult: ";
const std::string kEscrowString =
    "cid=1083211,kid=0A1B2C3D-0000-4000-8000-00000000ABCD,enc=ABCD-EFGH-IJKL-MNOP-QRST-UVWX";

// The form the escrow database receives: 684 Base64 characters in ten lines
// of 64 and one of 44 ending in "=", joined by LF, no final line end.
void ExpectEscrowTextForm(const std::string& text) {
  ASSERT_EQ(text.size(), 694u) << text;
  const auto lines = Text::Split(text, "\n");
  ASSERT_EQ(lines.size(), 11u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(lines[i].size(), 64u) << i;
  EXPECT_EQ(lines[10].size(), 44u);
  EXPECT_EQ(lines[10].back(), '=');
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=' || c == '\n';
  }));
}

class NoPublicKey : public clsOpenSSL {
 public:
  NoPublicKey() : clsOpenSSL(std::nullopt, false) {}

 protected:
  std::string PublicKeyText() const override { return {}; }
};

// What the program writes is read back with the test private key.
class EncryptBitlockerString : public CryptoTest {
 protected:
  void SetUp() override {
    CryptoTest::SetUp();
    if (!BuiltWithTestKey(Text::ReplaceLineEndings(clsOpenSSL::EmbeddedPublicKey(), "\n"))) {
      GTEST_SKIP() << "built with another escrow key than the test key";
    }
  }
};

}  // namespace

TEST(EscrowPublicKey, IsStoredAsCrEndedPem) {
  const std::string& key = clsOpenSSL::EmbeddedPublicKey();
  EXPECT_EQ(key.size(), 800u);
  EXPECT_EQ(std::count(key.begin(), key.end(), '\r'), 14);
  EXPECT_EQ(key.find('\n'), std::string::npos);
  EXPECT_EQ(key.rfind("-----BEGIN PUBLIC KEY-----\r", 0), 0u);
  EXPECT_EQ(key.substr(key.size() - 25), "-----END PUBLIC KEY-----\r");
}

TEST_F(EncryptBitlockerString, EscrowServiceReadsTheStringPlusOneLineFeed) {
  clsOpenSSL encrypter(std::nullopt, false);
  ClearLog();
  const std::string first = encrypter.EncryptBitlockerString(kEscrowString);
  ExpectEscrowTextForm(first);
  EXPECT_EQ(DecryptEscrowText(first, scratch.Path()), kEscrowString + "\n");

  // OAEP is randomised: the same string never gives the same text twice.
  const std::string second = encrypter.EncryptBitlockerString(kEscrowString);
  ExpectEscrowTextForm(second);
  EXPECT_NE(first, second);
  EXPECT_EQ(DecryptEscrowText(second, scratch.Path()), kEscrowString + "\n");

  const std::string log = Log();
  EXPECT_NE(log.find(std::string(kResultLine) + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("sCmd: "), std::string::npos);
  EXPECT_EQ(log.find(kEscrowString), std::string::npos);
  EXPECT_EQ(log.find("!ERROR--->"), std::string::npos) << log;
  EXPECT_FALSE(encrypter.bError);
  EXPECT_TRUE(HasNoWorkFolders(tmp.Path())) << "work files left behind";
}

// Whatever the escrow string holds, it is encrypted byte for byte and never
// shows in a child's arguments or in the log.
TEST_F(EncryptBitlockerString, EscrowStringIsNeverOnACommandLine) {
  const std::string cases[] = {
      kEscrowString,
      "cid=,kid=,enc=",
      "cid=1,kid=a  b,enc=two  blanks\ttab",
      "cid=1,kid=x,enc=$(touch /tmp/qz-injected) `id` ; rm -rf / & 'q' \"d\" *",
      "cid=1,kid=x,enc=back\\slash \\n -n",
      "cid=1,kid=2,enc=" + std::string(453, 'K'),  // the longest that fits
  };
  clsOpenSSL encrypter(std::nullopt, false);
  for (const auto& escrow : cases) {
    mac.ClearCalls();
    ClearLog();
    const std::string text = encrypter.EncryptBitlockerString(escrow);
    ExpectEscrowTextForm(text);
    EXPECT_EQ(DecryptEscrowText(text, scratch.Path()), escrow + "\n") << escrow;
    const std::string calls = mac.Calls();
    EXPECT_NE(calls.find("openssl\trsautl\t-encrypt\t-oaep"), std::string::npos) << calls;
    const std::string secret = escrow.substr(escrow.find("enc=") + 4);
    if (!secret.empty()) {
      EXPECT_EQ(calls.find(secret), std::string::npos) << calls;
      EXPECT_EQ(Log().find(secret), std::string::npos);
    }
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/qz-injected"));
}

TEST_F(EncryptBitlockerString, WorkFilesArePrivateAndGoneAfterwards) {
  // A tool that only looks at what it was given, then refuses.
  ReplaceTool(mac, "/usr/bin/openssl",
              "while [ $# -gt 0 ]; do [ \"$1\" = -inkey ] && key=$2; shift; done\n"
              "stat -c %a \"$(dirname \"$key\")\" \"$key\" > \"$QUORRALIS_ROOT/.machine/modes\"\n"
              "cat \"$key\" > \"$QUORRALIS_ROOT/.machine/key\"\n"
              "echo refused\n");
  clsOpenSSL encrypter(std::nullopt, false);
  EXPECT_EQ(encrypter.EncryptBitlockerString(kEscrowString), "");
  EXPECT_EQ(mac.Fact("modes"), "700\n600\n");
  EXPECT_EQ(mac.Fact("key"), Text::ReplaceLineEndings(clsOpenSSL::EmbeddedPublicKey(), "\n"));
  EXPECT_EQ(mac.Fact("key").size(), 800u);
  EXPECT_TRUE(HasNoWorkFolders(tmp.Path())) << "work files left behind";
}

// Output that lets the work go on: nothing, warnings in any letter case,
// or only the shell's start-up noise.
TEST_F(EncryptBitlockerString, WarningsAndShellNoiseAreAccepted) {
  const std::string cases[] = {
      "echo 'WARNING: can not open config file' >&2",
      "echo 'warning: lower case' >&2; echo 'other text'",
      "echo 'shell-init: error retrieving current directory: getcwd' >&2",
  };
  for (const auto& noise : cases) {
    ReplaceTool(mac, "/usr/bin/openssl", noise + "\nexec /usr/bin/openssl \"$@\" 2>/dev/null\n");
    clsOpenSSL encrypter(std::nullopt, false);
    const std::string text = encrypter.EncryptBitlockerString(kEscrowString);
    ExpectEscrowTextForm(text);
    EXPECT_EQ(DecryptEscrowText(text, scratch.Path()), kEscrowString + "\n") << noise;
  }
}

TEST_F(EncryptBitlockerString, FailuresGiveAnEmptyResultAndTheirMessage) {
  struct Case {
    std::string name;
    std::string toolScript;  // replaces the Mac's openssl when not empty
    std::string fact;        // a machine fact to set when not empty
    std::string escrow;
    bool noKey;
    std::string logged;  // must appear in the log
  } cases[] = {
      {"no openssl", "", "no-openssl", kEscrowString, false,
       std::string(kResultLine) + "/usr/bin/openssl: No such file or directory"},
      {"no public key", "", "", kEscrowString, true, std::string(kResultLine) + "Could not read public key"},
      // 470 characters and the LF are one octet more than OAEP takes under
      // a 4096-bit key.
      {"too long for the key", "", "", "cid=1,kid=2,enc=" + std::string(454, 'K'), false,
       "data too large for key size"},
      {"warning but no ciphertext", "echo 'WARNING: nothing done'\n", "", kEscrowString, false,
       "!ERROR--->[clsOpenSSL.EncryptBitlockerString] Error: openssl wrote no ciphertext."},
      {"error text", "echo 'unable to load Public Key'\n", "", kEscrowString, false,
       std::string(kResultLine) + "unable to load Public Key"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreTool(mac, "/usr/bin/openssl");
    mac.RemoveFact("no-openssl");
    if (!c.toolScript.empty()) ReplaceTool(mac, "/usr/bin/openssl", c.toolScript);
    if (!c.fact.empty()) mac.SetFact(c.fact, "");
    ClearLog();
    std::unique_ptr<clsOpenSSL> encrypter =
        c.noKey ? std::make_unique<NoPublicKey>() : std::make_unique<clsOpenSSL>(std::nullopt, false);
    EXPECT_EQ(encrypter->EncryptBitlockerString(c.escrow), "");
    const std::string log = Log();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    // The tool's words always reach the log.
    const auto at = log.find(kResultLine);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log[at + std::string(kResultLine).size()], '\n') << log;
    EXPECT_FALSE(encrypter->bError);
    EXPECT_EQ(log.find("enc=ABCD"), std::string::npos);
    EXPECT_TRUE(HasNoWorkFolders(tmp.Path())) << "work files left behind";
  }
}

TEST_F(EncryptBitlockerString, NoWorkFolderIsReportedAsAFailure) {
  // No usable TMPDIR, and no system folder to fall back on.
  ::setenv("TMPDIR", (tmp.Path() + "/missing").c_str(), 1);
  const std::string systemFolder = PrivateTempFolder::SetSystemTempFolderForTests(tmp.Path() + "/no-system-folder");
  clsOpenSSL encrypter(std::nullopt, false);
  ClearLog();
  EXPECT_EQ(encrypter.EncryptBitlockerString(kEscrowString), "");
  EXPECT_TRUE(encrypter.bError);
  EXPECT_EQ(encrypter.sError, "Exception Error in clsOpenSSL.EncryptBitlockerString");
  EXPECT_NE(Log().find("!ERROR--->[clsOpenSSL.EncryptBitlockerString] "
                       "Exception Error in clsOpenSSL.EncryptBitlockerString"),
            std::string::npos)
      << Log();
  // The flag stays set: a later success does not clear it.
  PrivateTempFolder::SetSystemTempFolderForTests(systemFolder);
  ::setenv("TMPDIR", tmp.Path().c_str(), 1);
  EXPECT_FALSE(encrypter.EncryptBitlockerString(kEscrowString).empty());
  EXPECT_TRUE(encrypter.bError);
}

TEST_F(EncryptBitlockerString, DebugModeLogsTheBase64StepButNeverTheString) {
  App::Current().bDebugMode = true;
  clsOpenSSL encrypter(std::nullopt, false);
  ClearLog();
  ExpectEscrowTextForm(encrypter.EncryptBitlockerString(kEscrowString));
  const std::string log = Log();
  EXPECT_NE(log.find("[clsOpenSSL.EncryptBitlockerString] sCmd: /usr/bin/openssl enc -base64 -in "),
            std::string::npos)
      << log;
  std::size_t results = 0;
  for (auto at = log.find(kResultLine); at != std::string::npos; at = log.find(kResultLine, at + 1)) ++results;
  EXPECT_EQ(results, 2u);
  EXPECT_EQ(log.find(kEscrowString), std::string::npos);
  EXPECT_EQ(log.find("rsautl"), std::string::npos);
}

TEST_F(EncryptBitlockerString, ConstructorLogsTheToolAndItsVersion) {
  struct Case {
    bool missing;
    std::string version;  // expected in the version line
  } cases[] = {{false, "LibreSSL 2.8.3\nbuilt on: "}, {true, "/usr/bin/openssl: No such file or directory"}};
  for (const auto& c : cases) {
    if (c.missing) mac.SetFact("no-openssl", "");
    ClearLog();
    clsOpenSSL encrypter(std::nullopt, false);
    const std::string log = Log();
    EXPECT_NE(log.find("[clsOpenSSL.Constructor] OpenSSL Source Folder: /usr/bin\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[clsOpenSSL.InitSSLfiles] Local SSL Version: \n" + c.version), std::string::npos)
        << log;
    EXPECT_FALSE(encrypter.bDeleteOnDestruct);
    EXPECT_FALSE(encrypter.bError);
    ASSERT_TRUE(encrypter.fOpenSSLPath.has_value());
    EXPECT_EQ(encrypter.fOpenSSLPath->NativePath(), "/usr/bin");
  }
}
