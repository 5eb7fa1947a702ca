// pf.txt, the escrow metadata: its six lines, its fallbacks, its failures,
// and both escrow files locked down whichever way the writer leaves.
#include "EncryptionTestSupport.h"
#include "Text.h"

#include <QCryptographicHash>
#include <algorithm>
#include <functional>

using namespace encryption_test;

namespace {

// The expected hash line is the SHA-1 of exactly these bytes, inner newline included, so any
// change to the placed escrow content changes the expected metadata.
const std::string kCiphertext = "U2FsdGVkX1+ciphertext/line/one\nU2FsdGVkX1+ciphertext/line/two==";
// Expected verbatim on the fifth line for the profiles used here, so it must match the volume UUID
// the simulated Mac reports.
const std::string kVolumeUUID = "6D3E7A1B-2C4F-4E8A-9B0C-1D2E3F4A5B6C";
// A case that writes this path replaces the profile's own enrollment record, and that record
// decides the User line.
const std::string kEnrollment = "/Library/Application Support/Velmoria/enrollment.txt";
// The critical box text for an interactive failed write, compared whole, so any wording change
// must be made here too.
const std::string kFailureBox =
    "Unable to create the recovery key escrow metadata file.\n"
    "This means that we will not be able to update your recovery key in escrow, if it ever changes.\n"
    "\n"
    "For assistance please submit a DuzeDE ticket or call (555) 010-2000.";

// Lower-case hex SHA-1 of the text's bytes, the form the metadata's hash line is expected to take.
std::string Sha1(const std::string& text) {
  return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha1).toHex().toStdString();
}

// Builds one pipe-separated, CRLF-terminated enrollment record in which only the net id and the
// primary-user flag vary, so cases can stack records to get zero, one or several primary users.
std::string EnrollmentLine(const std::string& netID, bool primary) {
  return "QZ SEE Set On=3/4/2017 - 9:05:03|QZ SEE Logged-In-User=alice|QZNetID=" + netID +
         "|QZ Group=Physics|QZ Subgroup=Faculty|QZ Affiliated=True|QZ Primary User=" +
         std::string(primary ? "True" : "False") +
         "|QZ Multi-User=False|QZ Owned=Yes|QZ Velmoria Work=True|QZ High Risk=False|Bigfix Computer ID=1083211"
         "|Running in VM=False|Shared No Primary User=False|Shared Responsible Employee=|Shared Computer Type="
         "|HOLM=False|\r\n";
}

// recovery.enc as an escrow left it: locked down in its locked folder.
void PlaceEscrowFile(const SimMac& mac) {
  // The file is written and its mode set before the folder is locked, because 0605 gives the owner
  // no search right on the folder, after which nothing inside it could be written or chmodded.
  mac.WriteFile(kEscrowFile, kCiphertext);
  ::chmod(mac.Real(kEscrowFile).c_str(), 0605);
  mac.SetMode(kEscrowFolder, 0605);
}

std::vector<std::string> Lines(const std::string& text) { return Text::Split(text, "\n"); }

}  // namespace

class MetadataFileTest : public AppStateTest {};

// Each case builds a fresh simulated Mac, so one case's enrollment and escrow files never reach
// the next.
TEST_F(MetadataFileTest, SixLinesNamingThePrimaryUser) {
  struct Case {
    std::string name;
    std::string profile;
    std::string enrollment;  // replaces enrollment.txt when not empty
    // The value expected after "User=": a net id, "N/A" when no record qualifies, or "MULTIPLE"
    // when two records both claim to be primary.
    std::string user;
  } cases[] = {
      {"one primary user", "modern-apfs", "", "alice"},
      {"not enrolled", "not-enrolled", "", "N/A"},
      {"two primary users", "modern-apfs", EnrollmentLine("alice", true) + EnrollmentLine("carol", true), "MULTIPLE"},
      {"nobody is the primary user", "modern-apfs", EnrollmentLine("alice", false), "N/A"},
      {"a QZNetID that reads none", "modern-apfs", EnrollmentLine("none", true), "N/A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimMac mac(c.profile);
    // Without records of its own the case keeps the profile's enrollment data; for "modern-apfs"
    // that gives the single-primary-user answer.
    if (!c.enrollment.empty()) mac.WriteFile(kEnrollment, c.enrollment);
    PlaceEscrowFile(mac);
    LogCapture log;
    BoxWatcher boxes;

    // true means the user chose to escrow, so the writer reads the placed escrow file to hash it.
    clsEncryptionDetection().UpdateCorvaneFile(true);

    const std::string text = ReadFile(mac.Real(kMetadataFile));
    const auto lines = Lines(text);
    // ASSERT rather than EXPECT, because the date is read from the third line and must not be
    // indexed in a short file.
    ASSERT_EQ(lines.size(), 6u) << text;
    // The timestamp cannot be predicted, so it is read back from the Date line by cutting the five
    // characters of "Date=" and is then required on both date lines.
    const std::string date = lines[2].substr(std::string("Date=").size());
    // Whole-text comparison: six lines in a fixed order, no trailing newline, the hash over the
    // exact ciphertext and one timestamp used twice.
    EXPECT_EQ(text, "Escrow=True\nUser=" + c.user + "\nDate=" + date + "\nEscrowFileHash=" + Sha1(kCiphertext) +
                        "\nZizizuZarID=" + kVolumeUUID + "\nZizizuZarDate=" + date);
    // Two-digit date and time fields, a four-digit year and a signed four-digit offset that
    // follows the seconds with no space.
    EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d[+-]\d{4})"))) << date;

    // Both files must end locked down, even though the escrow file was placed at 0605 and the
    // writer created the metadata file itself.
    ExpectLockedDown(mac, kEscrowFile);
    ExpectLockedDown(mac, kMetadataFile);
    // Hashing the escrow file must leave its content unchanged.
    EXPECT_EQ(ReadFile(mac.Real(kEscrowFile)), kCiphertext);
    EXPECT_TRUE(boxes.Boxes().empty());
    // The contents are logged once, carrying exactly the text that was written.
    EXPECT_EQ(log.EntriesStartingWith("[UpdateCorvaneFile] pf.txt contents:\n" + text).size(), 1u);
    EXPECT_EQ(log.EntriesStartingWith("[UpdateCorvaneFile] file created").size(), 1u);
    // recovery.enc is only read: its permissions are never widened.
    EXPECT_EQ(mac.Calls().find("u=rw,g=rw,o=rw"), std::string::npos);
  }
}

// Runs with and without a previous pf.txt; the earlier file has seven lines and older values, so
// leftover bytes or merged lines would break the six-line check.
TEST_F(MetadataFileTest, AnEarlierPfTxtIsReplacedWhole) {
  const std::string earlier =
      "Escrow=False\nUser=carol\nDate=01/02/2016 10:00:00-0500\nEscrowFileHash=N/A\nZizizuZarID=N/A\n"
      "ZizizuZarDate=01/02/2016 10:00:00-0500\nStale=an earlier, longer file\n";
  for (const bool hadOne : {false, true}) {
    SCOPED_TRACE(hadOne ? "an earlier pf.txt" : "no pf.txt yet");
    SimMac mac;
    PlaceEscrowFile(mac);
    // The earlier file is locked to 0605 like an escrowed one, so the writer has to remove it
    // without widening its mode first.
    if (hadOne) {
      mac.WriteFile(kMetadataFile, earlier);
      ::chmod(mac.Real(kMetadataFile).c_str(), 0605);
    }
    LogCapture log;
    BoxWatcher boxes;

    clsEncryptionDetection().UpdateCorvaneFile(true);

    const std::string text = ReadFile(mac.Real(kMetadataFile));
    const auto lines = Lines(text);
    ASSERT_EQ(lines.size(), 6u) << text;
    const std::string date = lines[2].substr(std::string("Date=").size());
    EXPECT_EQ(text, "Escrow=True\nUser=alice\nDate=" + date + "\nEscrowFileHash=" + Sha1(kCiphertext) +
                        "\nZizizuZarID=" + kVolumeUUID + "\nZizizuZarDate=" + date);
    const auto entries = log.Entries();
    // Counts exact matches, not prefixes, so each log message must match in full.
    auto logged = [&entries](const std::string& entry) {
      return std::count(entries.begin(), entries.end(), entry);
    };
    // Exactly one of the two existence messages appears, chosen by whether a file was already
    // there.
    EXPECT_EQ(logged("[UpdateCorvaneFile] pf.txt exists, delete the file"), hadOne ? 1 : 0);
    EXPECT_EQ(logged("[UpdateCorvaneFile] pf.txt does not exist"), hadOne ? 0 : 1);
    EXPECT_EQ(logged("[UpdateCorvaneFile] file created"), 1);
    EXPECT_EQ(log.EntriesStartingWith("!ERROR--->").size(), 0u) << log.Text();
    ExpectLockedDown(mac, kMetadataFile);
    ExpectLockedDown(mac, kEscrowFile);
    EXPECT_TRUE(boxes.Boxes().empty());
    // The earlier file is never opened to others on its way out.
    EXPECT_EQ(mac.Calls().find("u=rw,g=rw,o=rw"), std::string::npos);
  }
}

// With no escrow file the writer stops before rewriting pf.txt: the old content survives byte for
// byte, yet the file is still locked down from its 0644.
TEST_F(MetadataFileTest, NoEscrowFileAfterAnEscrowStopsAndKeepsTheOldMetadata) {
  SimMac mac;
  mac.WriteFile(kMetadataFile, "Escrow=True\nUser=alice");
  ::chmod(mac.Real(kMetadataFile).c_str(), 0644);
  LogCapture log;
  BoxWatcher boxes;

  clsEncryptionDetection().UpdateCorvaneFile(true);

  // Exactly one error, the not-found one, so no later step ran into a failure of its own.
  EXPECT_EQ(log.EntriesStartingWith("!ERROR--->").size(), 1u) << log.Text();
  EXPECT_EQ(log.EntriesStartingWith("!ERROR--->[UpdateCorvaneFile] " + kEscrowFile + " Not found").size(), 1u);
  EXPECT_EQ(ReadFile(mac.Real(kMetadataFile)), "Escrow=True\nUser=alice");
  ExpectLockedDown(mac, kMetadataFile);
  EXPECT_TRUE(boxes.Boxes().empty());
}

// With escrow declined and no escrow file placed, the writer still writes six lines, with
// Escrow=False and the hash as N/A.
TEST_F(MetadataFileTest, WhenTheUserChoseNotToEscrow) {
  SimMac mac;
  LogCapture log;

  clsEncryptionDetection().UpdateCorvaneFile(false);

  const auto lines = Lines(ReadFile(mac.Real(kMetadataFile)));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Escrow=False");
  EXPECT_EQ(lines[3], "EscrowFileHash=N/A");
  EXPECT_EQ(log.EntriesStartingWith("[UpdateCorvaneFile] User chose not to escrow").size(), 1u);
  // The hash step is still tried and its failure is logged with the shell-quoted folder path, yet
  // the file is still written.
  EXPECT_EQ(log.EntriesStartingWith("!ERROR--->[UpdateCorvaneFile] Unable to generate hash.  Error = The file " +
                                    kEscrowFolderShell + "/recovery.enc does not exist.")
                .size(),
            1u);
  ExpectLockedDown(mac, kMetadataFile);
}

// Both derived values fall back to N/A when their tools answer with text the writer cannot use.
TEST_F(MetadataFileTest, UnreadableHashAndKeyIdBecomeNA) {
  SimMac mac;
  PlaceEscrowFile(mac);
  // An openssl whose output does not start as expected, and no volume UUID.
  mac.WriteFile("/usr/bin/openssl", "#!/bin/sh\necho 'unexpected output'\n");
  ::chmod(mac.Real("/usr/bin/openssl").c_str(), 0755);
  // The disk info tool reports no disk, so no volume UUID can be read.
  mac.SetFact("diskutil/info", "Could not find disk: /\n");
  LogCapture log;

  clsEncryptionDetection().UpdateCorvaneFile(true);

  const auto lines = Lines(ReadFile(mac.Real(kMetadataFile)));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], "EscrowFileHash=N/A");
  EXPECT_EQ(lines[4], "ZizizuZarID=N/A");
  const auto entries = log.Entries();
  // The hash is logged as empty, while the file shows the N/A fallback.
  EXPECT_NE(std::find(entries.begin(), entries.end(), "[UpdateCorvaneFile] Hash generated = "), entries.end());
}

// Runs interactive and silent; the failure path must lock both files down either way.
TEST_F(MetadataFileTest, AFailedWriteGivesItsMessageAndLocksBothFilesDown) {
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "interactive");
    SimMac mac;
    PlaceEscrowFile(mac);
    // Something that is not a file stands where pf.txt goes and cannot be
    // removed.
    mac.WriteFile(kMetadataFile + "/inside", "x");
    LogCapture log;
    BoxWatcher boxes;
    // Silence only suppresses the box; the log message is written in both modes.
    App::Current().bSilent = silent;

    clsEncryptionDetection().UpdateCorvaneFile(true);

    if (silent) {
      EXPECT_TRUE(boxes.Boxes().empty());
    } else {
      // Interactive: exactly one critical box with the fixed title and text.
      ASSERT_EQ(boxes.Boxes().size(), 1u);
      EXPECT_EQ(boxes.Boxes()[0].icon, QMessageBox::Critical);
      EXPECT_EQ(boxes.Boxes()[0].title, "Encryption Error");
      EXPECT_EQ(boxes.Boxes()[0].text, kFailureBox);
    }
    EXPECT_EQ(log.EntriesStartingWith("[UpdateCorvaneFile] Error attempting to write to the file.  Error = ").size(),
              1u)
        << log.Text();
    // A failed metadata write leaves the escrow file's content untouched.
    EXPECT_EQ(ReadFile(mac.Real(kEscrowFile)), kCiphertext);
    ExpectLockedDown(mac, kEscrowFile);
    ExpectLockedDown(mac, kMetadataFile);
  }
}

// The contents box appears even though bSilent is set, and the copy lands on the logged-in user's
// Desktop at mode 0600.
TEST_F(MetadataFileTest, DebugModeShowsTheTextAndCopiesItToTheDesktop) {
  SimMac mac;
  PlaceEscrowFile(mac);
  LogCapture log;
  BoxWatcher boxes;
  App& app = App::Current();
  app.bDebugMode = true;
  app.bSilent = true;

  clsEncryptionDetection().UpdateCorvaneFile(true);

  const std::string text = ReadFile(mac.Real(kMetadataFile));
  // The only box is the contents box; no failure box appears.
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"pf.txt contents:\n" + text});
  const std::string copy = mac.Real("/Users/alice/Desktop/PfTxt.txt");
  EXPECT_EQ(ReadFile(copy), text);
  EXPECT_EQ(Facts(copy).mode, 0600);
}

// Calls the copy step directly: it writes only when exactly one user is logged in and that user's
// Desktop is a real folder.
TEST_F(MetadataFileTest, DebugCopiesGoOnlyToTheOneLoggedInUsersDesktop) {
  // Shared start of the skip message; the logged-in names, comma-separated, follow inside the
  // parentheses.
  const std::string skipped = "[clsEncryptionDetection.OutputToTesterFile] No Desktop folder of one logged-in user (";
  struct Case {
    std::string name;
    // Changes the simulated Mac, and sometimes a scratch folder outside it, before the copy is
    // tried.
    std::function<void(const SimMac&, const ScratchFolder&)> setup;
    bool written;
    std::string logged;
  } cases[] = {
      {"one user", [](const SimMac&, const ScratchFolder&) {}, true, ""},
      {"an earlier copy is replaced",
       [](const SimMac& mac, const ScratchFolder&) {
         // A world-readable earlier copy, which must afterwards hold the new text at 0600.
         mac.WriteFile("/Users/alice/Desktop/PfTxt.txt", "earlier copy, readable by all");
         ::chmod(mac.Real("/Users/alice/Desktop/PfTxt.txt").c_str(), 0644);
       },
       true, ""},
      {"an earlier copy that is a link is replaced, not followed",
       [](const SimMac& mac, const ScratchFolder& scratch) {
         WriteReal(scratch.Path() + "/elsewhere", "untouched");
         // The copy path becomes a link to a file outside the Mac; writing must replace the link
         // rather than write through it, which the "untouched" check below confirms.
         fs::create_symlink(scratch.Path() + "/elsewhere", mac.Real("/Users/alice/Desktop/PfTxt.txt"));
       },
       true, ""},
      {"several users", [](const SimMac& mac, const ScratchFolder&) { mac.SetFact("users", "alice carol\n"); },
       false, skipped + "alice, carol); the debug copy PfTxt.txt was not written."},
      {"nobody logged in", [](const SimMac& mac, const ScratchFolder&) { mac.SetFact("users", ""); }, false,
       skipped + "); the debug copy PfTxt.txt was not written."},
      {"no Desktop folder",
       [](const SimMac& mac, const ScratchFolder&) { fs::remove_all(mac.Real("/Users/alice/Desktop")); }, false,
       skipped + "alice); the debug copy PfTxt.txt was not written."},
      {"a Desktop that is a link",
       [](const SimMac& mac, const ScratchFolder& scratch) {
         // The Desktop is replaced by a link to the scratch folder; following it would put the
         // copy in scratch, which must stay empty.
         fs::remove_all(mac.Real("/Users/alice/Desktop"));
         fs::create_symlink(scratch.Path(), mac.Real("/Users/alice/Desktop"));
       },
       false, skipped + "alice); the debug copy PfTxt.txt was not written."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimMac mac;
    ScratchFolder scratch;
    c.setup(mac, scratch);
    clsEncryptionDetection detection;
    LogCapture log;

    EncryptionDetectionProbe::OutputToTesterFile(detection, "PfTxt.txt", "Escrow=True");

    const std::string copy = mac.Real("/Users/alice/Desktop/PfTxt.txt");
    if (c.written) {
      EXPECT_EQ(ReadFile(copy), "Escrow=True");
      EXPECT_EQ(Facts(copy).mode, 0600);
      EXPECT_TRUE(log.Entries().empty());
    } else {
      EXPECT_EQ(log.Entries(), std::vector<std::string>{c.logged});
      // Nothing is left at the copy path, not even a dangling link, and no folder is made from the
      // joined names.
      EXPECT_FALSE(fs::exists(fs::symlink_status(copy)));
      EXPECT_FALSE(fs::exists(mac.Real("/Users/alice, carol")));
      EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(mac.Real("/Users/alice/Desktop"))));
      EXPECT_TRUE(fs::is_empty(scratch.Path()));
    }
    // Only the link case creates this file, and its content must be unchanged.
    if (fs::exists(scratch.Path() + "/elsewhere")) {
      EXPECT_EQ(ReadFile(scratch.Path() + "/elsewhere"), "untouched");
    }
  }
}
