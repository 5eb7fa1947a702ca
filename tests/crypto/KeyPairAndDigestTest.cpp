// Key-pair encryption and decryption with a caller's pass-phrase-protected
// private key, and file digests.
#include "CryptoTestSupport.h"
#include "FolderItem.h"
#include "clsOpenSSL.h"

using namespace cryptotest;

namespace {

// The pass phrase of tests/fixtures/keys/passphrase-private.pem; full of
// characters a shell would act on.
const std::string kPass = "Tr0ub4dor & \"3\" $HOME 'x'";

// Each test gets the pass-phrase-protected test key and an encrypter built with no folder; the
// constructor test shows that such an encrypter settles on /usr/bin.
class KeyPair : public CryptoTest {
 protected:
  std::string key = Fixture("keys/passphrase-private.pem");
  clsOpenSSL openssl{std::nullopt, false};

  // A folder holding an "openssl" that prints `output` and makes nothing.
  std::optional<FolderItem> FakeToolFolder(const std::string& output) {
    const std::string folder = scratch.Path() + "/fakebin";
    std::filesystem::create_directories(folder);
    // The quoted `'EOF'` heredoc prints `output` literally, with no `$`, backtick or backslash
    // expansion; `output` must not itself contain a line reading EOF.
    WriteBytes(folder + "/openssl", "#!/bin/sh\ncat <<'EOF'\n" + output + "\nEOF\n");
    ::chmod((folder + "/openssl").c_str(), 0755);
    return FolderItem::FromPath(folder);
  }
};

// Shares `CryptoTest`'s log, TMPDIR and simulated Mac, and adds no members of its own.
class Digest : public CryptoTest {};

}  // namespace

TEST_F(KeyPair, RoundTripKeepsMessageAndPassPhraseOffCommandLinesAndLog) {
  // The second message holds shell metacharacters; if any shell interpreted it, `/tmp/qz-injected`
  // would appear, and the check after the loop looks for that file.
  const std::string messages[] = {
      "hello",
      "He said \"hi\" & $(touch /tmp/qz-injected) `id` ; *",
  };
  for (const auto& message : messages) {
    mac.ClearCalls();
    ClearLog();
    // Presetting the error to "stale" proves that a successful call clears it rather than leaving
    // it untouched.
    std::string error = "stale";
    const std::string ciphertext = openssl.EncryptString(message, key, kPass, error);
    EXPECT_EQ(error, "");
    // 2048 bits / 8 = 256 raw bytes, so the ciphertext comes back unencoded.
    EXPECT_EQ(ciphertext.size(), 256u);  // the 2048-bit key's modulus

    std::string decryptError = "stale";
    EXPECT_EQ(openssl.DecryptString(ciphertext, key, kPass, decryptError), message);
    EXPECT_EQ(decryptError, "");

    const std::string calls = mac.Calls();
    EXPECT_NE(calls.find("openssl\trsautl\t-encrypt"), std::string::npos) << calls;
    EXPECT_NE(calls.find("openssl\trsautl\t-decrypt"), std::string::npos) << calls;
    // Each argument list the simulated Mac recorded is joined by tabs; neither the message nor the
    // pass phrase may appear in any of them or in the log.
    for (const std::string& secret : {message, kPass}) {
      EXPECT_EQ(calls.find(secret), std::string::npos) << calls;
      EXPECT_EQ(Log().find(secret), std::string::npos) << Log();
    }
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/qz-injected"));
  EXPECT_FALSE(openssl.bError);
  // The key copies, pass-phrase files and ciphertext files live in private work folders under
  // TMPDIR, and every one must be removed.
  EXPECT_TRUE(HasNoWorkFolders(tmp.Path())) << "key, pass phrase or ciphertext left behind";
}

TEST_F(KeyPair, DebugModeLogsCommandsWithoutThePassPhrase) {
  App::Current().bDebugMode = true;
  std::string error;
  const std::string ciphertext = openssl.EncryptString("debug me", key, kPass, error);
  EXPECT_EQ(openssl.DecryptString(ciphertext, key, kPass, error), "debug me");
  const std::string log = Log();
  EXPECT_NE(log.find("[clsOpenSSL.EncryptString] Command line: /usr/bin/openssl rsautl -encrypt"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[clsOpenSSL.DecryptString] Command: /usr/bin/openssl rsautl -decrypt"),
            std::string::npos);
  EXPECT_NE(log.find("[clsOpenSSL.DecryptString] Result after processing: debug me"), std::string::npos);
  // Debug logging shows both command lines, but the pass phrase must stay out of them.
  EXPECT_EQ(log.find(kPass), std::string::npos) << log;
}

TEST_F(KeyPair, WrongPassPhraseIsAnErrorNotAPlainText) {
  std::string error;
  const std::string ciphertext = openssl.EncryptString("secret", key, kPass, error);
  ASSERT_FALSE(ciphertext.empty());

  // Encryption: the tool's own words become the error text.
  EXPECT_EQ(openssl.EncryptString("secret", key, "wrong", error), "");
  // On failure the same `error` out-parameter is refilled with what the tool printed.
  EXPECT_NE(error.find("Could not read private key"), std::string::npos) << error;

  // Decryption: the tool's error is never handed back as the plain text.
  struct Case {
    std::string name, ciphertext, pass;
  } cases[] = {
      {"wrong pass phrase", ciphertext, "wrong"},
      {"not a ciphertext", std::string(256, 'x'), kPass},
      {"empty ciphertext", "", kPass},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLog();
    EXPECT_EQ(openssl.DecryptString(c.ciphertext, key, c.pass, error), "");
    // The error must begin with "Unable to decrypt the file " and name the work file ending in
    // /enc.fle.
    EXPECT_EQ(error.rfind("Unable to decrypt the file ", 0), 0u) << error;
    EXPECT_NE(error.find("/enc.fle"), std::string::npos) << error;
    EXPECT_NE(Log().find("!ERROR--->[clsOpenSSL.DecryptString] Unable to decrypt the file "),
              std::string::npos);
  }
  // These failures travel through the `error` argument and the log only; `bError` and `sError`
  // stay untouched.
  EXPECT_FALSE(openssl.bError);
  EXPECT_EQ(openssl.sError, "");
  EXPECT_TRUE(HasNoWorkFolders(tmp.Path()));
}

TEST_F(KeyPair, ToolAndPassPhraseChecks) {
  const std::optional<FolderItem> emptyFolder = FolderItem::FromPath(scratch.Path());
  struct Case {
    std::string name;
    std::optional<FolderItem> folder;
    std::string pass;
    std::string error;
  } cases[] = {
      {"no folder", std::nullopt, kPass, "The path to the OpenSSL files is invalid."},
      {"missing folder", FolderItem::FromPath(scratch.Path() + "/nowhere"), kPass,
       "The path to the OpenSSL files does not exist."},
      {"no binary", emptyFolder, kPass, "The OpenSSL binary does not exist."},
      {"line end in pass phrase", FolderItem::FromPath("/usr/bin"), "first\nsecond",
       "The pass phrase cannot contain a line end."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning `fOpenSSLPath` directly replaces the folder chosen by the constructor for the rest
    // of this test.
    openssl.fOpenSSLPath = c.folder;
    ClearLog();
    std::string error;
    EXPECT_EQ(openssl.EncryptString("m", key, c.pass, error), "");
    EXPECT_EQ(error, c.error);
    EXPECT_NE(Log().find("!ERROR--->[clsOpenSSL.EncryptString] " + c.error), std::string::npos) << Log();
    // Decryption must stop at the same check, with the same message, as encryption did.
    EXPECT_EQ(openssl.DecryptString(std::string(256, 'x'), key, c.pass, error), "");
    EXPECT_EQ(error, c.error);
    EXPECT_NE(Log().find("!ERROR--->[clsOpenSSL.DecryptString] " + c.error), std::string::npos) << Log();
  }
  EXPECT_FALSE(openssl.bError);
}

// What a successful decryption prints is cut down to the plain text.
TEST_F(KeyPair, DecryptedOutputSkipsWarningsAndQuotes) {
  // The cases show the rules: leading warning lines in any letter case are skipped and the next
  // line is trimmed and kept alone ("  second line  " gives "second line", "third" is dropped).
  // Output made only of warnings is returned whole, and surrounding double quotes are stripped.
  struct Case {
    std::string output, expected;
  } cases[] = {
      {"WARNING: can't open config file\nplain text", "plain text"},
      {"warning one\n  second line  \nthird", "second line"},
      {"Warning a\nWARNING b", "Warning a\nWARNING b"},
      {"\"quoted\"", "quoted"},
  };
  for (const auto& c : cases) {
    openssl.fOpenSSLPath = FakeToolFolder(c.output);
    std::string error;
    // The fake tool ignores its input, so "cipher" only needs to be non-empty.
    EXPECT_EQ(openssl.DecryptString("cipher", key, kPass, error), c.expected) << c.output;
    EXPECT_EQ(error, "");
  }
}

TEST_F(Digest, HexDigestOfAnyFileName) {
  // Digests of "abc".
  const std::string sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string sha512 =
      "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
      "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
  // The names hold "=", blanks, quotes and `$( )`; a shell reading a name would create qz-injected
  // in the current directory, which is checked after the loop.
  const std::string names[] = {"plain.txt", "a=b=c.txt", "blank and \"quote\" $(touch qz-injected).txt"};
  clsOpenSSL openssl(std::nullopt, false);
  // The digest methods take the openssl binary itself, not the folder that the encrypt and decrypt
  // methods use.
  const auto tool = FolderItem::FromPath("/usr/bin/openssl");
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    WriteBytes(scratch.Path() + "/" + name, "abc");
    const auto file = FolderItem::FromPath(scratch.Path() + "/" + name);
    EXPECT_EQ(openssl.GetSHA256(file, tool), sha256);
    EXPECT_EQ(openssl.GetSHA512(file, tool), sha512);
  }
  // A file of the simulated Mac's system folders.
  mac.WriteFile("/Library/Application Support/Velmoria/FV/recovery.enc", "abc");
  EXPECT_EQ(openssl.GetSHA256(FolderItem::FromPath("/Library/Application Support/Velmoria/FV/recovery.enc"),
                              tool),
            sha256);
  EXPECT_FALSE(std::filesystem::exists("qz-injected"));
  EXPECT_FALSE(openssl.bError);
}

TEST_F(Digest, NoDigestLineOrNoItems) {
  clsOpenSSL openssl(std::nullopt, false);
  const auto tool = FolderItem::FromPath("/usr/bin/openssl");
  // The tool's complaint about a missing file is no digest, and no error.
  EXPECT_EQ(openssl.GetSHA256(FolderItem::FromPath(scratch.Path() + "/missing"), tool), "");
  EXPECT_FALSE(openssl.bError);

  ClearLog();
  // A null file throws inside the method, which sets `bError` and an `sError` naming `GetSHA512`.
  EXPECT_EQ(openssl.GetSHA512(std::nullopt, tool), "");
  EXPECT_TRUE(openssl.bError);
  EXPECT_EQ(openssl.sError, "Exception Error in clsOpenSSL.GetSHA512");
  EXPECT_NE(Log().find("!ERROR--->[clsOpenSSL.GetSHA512] Exception Error in clsOpenSSL.GetSHA512"),
            std::string::npos);
  // `sError` is overwritten by each failing call; it now names `GetSHA256`.
  EXPECT_EQ(openssl.GetSHA256(FolderItem::FromPath(scratch.Path()), std::nullopt), "");
  EXPECT_EQ(openssl.sError, "Exception Error in clsOpenSSL.GetSHA256");
}

// openssl gives up on a bad key before it reads its input; a message larger
// than a pipe holds must still end in an error text, not a broken pipe.
TEST_F(KeyPair, ToolThatStopsReadingEarlyGivesAnError) {
  std::string error;
  // 1 << 20 is 1,048,576 bytes of message written to a tool that has already quit.
  EXPECT_EQ(openssl.EncryptString(std::string(1 << 20, 'm'), "not a key", kPass, error), "");
  EXPECT_NE(error.find("Could not read private key"), std::string::npos) << error;
  // Even on this failure path, the work folders must be gone.
  EXPECT_TRUE(HasNoWorkFolders(tmp.Path()));
}
