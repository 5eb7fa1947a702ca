// recovery.enc and tpm.enc on Windows: private from the start, replaced in
// one step, then given to SYSTEM with icacls or cacls, each permission one
// argument; every failure reported.
#include "WindowsTestSupport.h"

#include <algorithm>

using namespace windows_test;

namespace {

const std::string kFolder = "/ProgramData/Velmoria/FV";
const std::string kEscrow = kFolder + "/recovery.enc";
const std::string kOwner = kFolder + "/tpm.enc";
// Prefix of every log line that the recovery writer itself writes; the owner writer uses
// kOwnerTag.
const std::string kTag = "[clsEncryptionDetection.UpdateBigfixEncryptionFile] ";
const std::string kOwnerTag = "[clsEncryptionDetection.UpdateBigfixTPMOwnerFileWindows] ";
// What the GrantFileWrite line shows on Windows, which has no chmod.
const std::string kNoChmod =
    "'/bin/chmod' is not recognized as an internal or external command,\r\noperable program or batch file.\r\n";
// The whole text of the box that a failed recovery write shows when the run is not silent.
const std::string kFailureBox =
    "Unable to create the encrypted recovery key file.\n"
    "This means that we will NOT be able to save your recovery key to the Velmoria key escrow database.\n"
    "\n"
    "For assistance please submit a DuzeDE ticket or call (555) 010-2000.";

class WindowsEscrowFiles : public WindowsTest {
 protected:
  bool WriteEscrow(const std::string& text) {
    return WindowsBranchProbe::UpdateBigfixEncryptionFileWindows(*detection, text);
  }
  bool WriteOwner(const std::string& text) {
    return WindowsBranchProbe::UpdateBigfixTPMOwnerFileWindows(*detection, text);
  }
  void Plant(const std::string& path, const std::string& content) { machine->WriteFile(path, content); }
  // A recorded access-tool call, with the root's prefix taken out.
  std::vector<std::string> Calls() const {
    // Paths are recorded under the machine's root folder; erasing each occurrence of that root
    // lets calls be compared with paths such as kEscrow.
    std::vector<std::string> calls = machine->WindowsCalls();
    for (auto& call : calls) {
      for (std::size_t at; (at = call.find(machine->Root())) != std::string::npos;) call.erase(at, machine->Root().size());
    }
    return calls;
  }
  std::vector<std::string> Entries() const { return log.Entries(); }
};

// One case per access tool: OsIsWin8 true selects icacls, false selects cacls, which is fed a Y to
// answer its prompt.
TEST_F(WindowsEscrowFiles, RecoveryFileInBothForms) {
  struct Case {
    bool icacls;
    std::vector<std::string> calls;
    std::vector<std::string> commandLines;
  };
  const std::vector<Case> cases = {
      {true,
       {"icacls.exe|" + kEscrow + "|/grant|SYSTEM:F", "icacls.exe|" + kEscrow + "|/deny|users:RWM"},
       {"/Windows/System32/icacls.exe " + kEscrow + " /grant \"SYSTEM\":F",
        "/Windows/System32/icacls.exe " + kEscrow + " /deny users:RWM"}},
      {false,
       {"cacls.exe|" + kEscrow + "|/G|SYSTEM:F", "cacls.exe answer|Y"},
       {"echo Y|/Windows/System32/cacls.exe " + kEscrow + " /G SYSTEM:F"}},
  };
  for (const auto& c : cases) {
    // Each case starts on a fresh machine and log, and TearDown below ends it, so the calls and
    // entries of the two cases do not mix.
    SetUp();
    modInfo::SetOsIsWin8ForTests(c.icacls);
    BoxWatcher boxes;
    EXPECT_TRUE(WriteEscrow("c2VjcmV0")) << c.icacls;
    EXPECT_EQ(ReadFile(Real(kEscrow)), "c2VjcmV0");
    // The file must be private to its owner (0600) whichever tool runs after it is written.
    EXPECT_EQ(Mode(Real(kEscrow)), 0600);
    EXPECT_EQ(Calls(), c.calls);

    // GrantFileWrite's chmod is logged even on Windows, and its "not recognized" result does not
    // stop the write.
    std::vector<std::string> expected = {
        "[clsEncryptionDetection.GrantFileWrite] Command: /bin/chmod u=rw,g=rw,o=rw " + kEscrow,
        "[clsEncryptionDetection.GrantFileWrite] Result: " + kNoChmod,
        kTag + kEscrow + " contents will be c2VjcmV0",
    };
    // Each tool command adds two entries: its command line, then its output.
    for (const auto& line : c.commandLines) {
      expected.push_back(kTag + "Command line: " + line);
      expected.push_back(kTag + "Result: processed file: " + kEscrow + "\r\nSuccessfully processed 1 files; Failed processing 0 files\r\n");
    }
    // cacls' one command gives output that holds its Y/N prompt and no count line, so the last
    // expected entry is replaced.
    if (!c.icacls) expected.back() = kTag + "Result: Are you sure (Y/N)?processed file: " + kEscrow + "\r\n";
    EXPECT_EQ(Entries(), expected) << c.icacls;
    EXPECT_TRUE(boxes.Boxes().empty());
    TearDown();
  }
}

TEST_F(WindowsEscrowFiles, AnEarlierRecoveryFileIsReplacedByAPrivateOne) {
  Plant(kEscrow, "old escrow");
  // The earlier file is readable by group and others, so mode 0600 afterwards shows it was
  // replaced rather than reused.
  fs::permissions(Real(kEscrow), fs::perms(0644));
  EXPECT_TRUE(WriteEscrow("new escrow"));
  EXPECT_EQ(ReadFile(Real(kEscrow)), "new escrow");
  EXPECT_EQ(Mode(Real(kEscrow)), 0600);
  const auto entries = Entries();
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(entries[0].rfind("[clsEncryptionDetection.GrantFileWrite] Command: ", 0), 0u);
  EXPECT_EQ(entries[1].rfind("[clsEncryptionDetection.GrantFileWrite] Result: ", 0), 0u);
  EXPECT_EQ(entries[2], kTag + kEscrow + " exists.  Delete the file.");
  EXPECT_EQ(entries[3], kTag + kEscrow + " contents will be new escrow");
  // One entry in the folder means no temporary file was left beside recovery.enc.
  EXPECT_EQ(std::distance(fs::directory_iterator(Real(kFolder)), {}), 1) << "only recovery.enc";
}

// The chmod that GrantFileWrite runs changes nothing on Windows: a write
// that fails leaves the earlier escrow with its content and its mode.
TEST_F(WindowsEscrowFiles, AFailedWriteKeepsTheEarlierRecoveryFileAsItWas) {
  Plant(kEscrow, "old escrow");
  fs::permissions(Real(kEscrow), fs::perms(0600));
  // The lock must take; otherwise the failure checked below would have another cause.
  ASSERT_TRUE(FolderItem::FromPath(kEscrow)->SetLocked(true));
  BoxWatcher boxes;
  EXPECT_FALSE(WriteEscrow("new escrow"));
  EXPECT_EQ(ReadFile(Real(kEscrow)), "old escrow");
  EXPECT_EQ(Mode(Real(kEscrow)), 0600);
  // chmod is run once, on the real path, and leaves the 0600 mode as it was.
  EXPECT_EQ(machine->CallsOf("chmod"), (std::vector<std::vector<std::string>>{{"u=rw,g=rw,o=rw", Real(kEscrow)}}));
  EXPECT_EQ(Entries().back(), "!ERROR--->" + kTag + "Unable to create " + kEscrow +
                                  " Error:(modFiles.WriteFile) Unable to write to the file: " + kEscrow +
                                  " file is not Writeable or is locked.");
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(boxes.Boxes().empty());
}

// An empty escrow text is never written: the escrow that is there stays,
// and the run fails with the box of a file that fails its check.
TEST_F(WindowsEscrowFiles, AnEmptyEscrowTextKeepsTheEarlierRecoveryFile) {
  // Four runs: with and without an earlier file, each silent and not silent.
  for (const bool old : {true, false}) {
    for (const bool silent : {false, true}) {
      SetUp();
      if (old) {
        Plant(kEscrow, "old escrow");
        fs::permissions(Real(kEscrow), fs::perms(0600));
      }
      App::Current().bSilent = silent;
      BoxWatcher boxes;
      EXPECT_FALSE(WriteEscrow("")) << old << silent;
      if (old) {
        EXPECT_EQ(ReadFile(Real(kEscrow)), "old escrow");
        EXPECT_EQ(Mode(Real(kEscrow)), 0600);
      } else {
        EXPECT_FALSE(fs::exists(Real(kEscrow)));
      }
      const auto entries = Entries();
      // The four entries are the two GrantFileWrite lines, the "contents will be" line with
      // nothing after it, and the error.
      ASSERT_EQ(entries.size(), 4u) << old << silent;
      EXPECT_EQ(entries[2], kTag + kEscrow + " contents will be ");
      EXPECT_EQ(entries[3], "!ERROR--->" + kTag + "Unable to create " + kEscrow + " Error:The escrow text is empty.");
      EXPECT_TRUE(Calls().empty());
      if (silent) {
        EXPECT_TRUE(boxes.Boxes().empty());
      } else {
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].icon, QMessageBox::Critical);
        EXPECT_EQ(boxes.Boxes()[0].title, "Encryption Error");
        EXPECT_EQ(boxes.Boxes()[0].text, kFailureBox);
      }
      TearDown();
    }
  }
}

// A write that fails: no access command, no box, an error line with the
// reason, and what stood there before stays.
TEST_F(WindowsEscrowFiles, ARecoveryFileThatCannotBeWrittenIsReported) {
  // Planting a file under kEscrow makes recovery.enc a folder, so it can be neither written nor
  // replaced.
  Plant(kEscrow + "/kept", "kept");
  fs::permissions(Real(kEscrow), fs::perms(0700));
  BoxWatcher boxes;
  EXPECT_FALSE(WriteEscrow("c2VjcmV0"));
  EXPECT_EQ(Entries().back(), "!ERROR--->" + kTag + "Unable to create " + kEscrow +
                                  " Error:Exception Error in modFiles.WriteFile.   File:  " + kEscrow + "  Error: 21");
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_EQ(ReadFile(Real(kEscrow + "/kept")), "kept");
  EXPECT_EQ(Mode(Real(kEscrow)), 0700);
  // The single entry is the recovery.enc folder itself; the message prints only when the count is
  // not 1.
  EXPECT_EQ(std::distance(fs::directory_iterator(Real(kFolder)), {}), 1) << "a partial file is left";
}

// Without the system folder or the shared application data, either writer
// ends at once with its exception line and nothing else: no folder made, no
// command run, no box.
TEST_F(WindowsEscrowFiles, AMissingWindowsFolderEndsEitherWriter) {
  struct Case {
    std::string folder;
    bool owner;
    std::string line;
  };
  const std::string escrowLine = "!ERROR--->Exception Error in clsEncryptionDetection.UpdateBigfixEncryptionFileWindows";
  const std::string ownerLine = "!ERROR--->Exception Error in clsEncryptionDetection.UpdateBigfixTPMOwnerFileWindows";
  // Removing either folder must stop both writers at once; each case runs with both tools, making
  // eight runs.
  const std::vector<Case> cases = {
      {"/ProgramData", false, escrowLine},
      {"/ProgramData", true, ownerLine},
      {"/Windows/System32", false, escrowLine},
      {"/Windows/System32", true, ownerLine},
  };
  for (const auto& c : cases) {
    for (const bool icacls : {true, false}) {
      SetUp();
      modInfo::SetOsIsWin8ForTests(icacls);
      fs::remove_all(Real(c.folder));
      BoxWatcher boxes;
      EXPECT_FALSE(c.owner ? WriteOwner("owner") : WriteEscrow("c2VjcmV0")) << c.folder << c.owner;
      EXPECT_EQ(Entries(), std::vector<std::string>{c.line}) << c.folder << c.owner;
      // Not even the parent folder of the escrow files may be created.
      EXPECT_FALSE(fs::exists(Real("/ProgramData/Velmoria"))) << c.folder << c.owner;
      EXPECT_EQ(machine->Calls(), "") << c.folder << c.owner;
      EXPECT_TRUE(boxes.Boxes().empty());
      TearDown();
    }
  }
}

TEST_F(WindowsEscrowFiles, APlantedLinkForTheEscrowFolderIsRefused) {
  ScratchFolder elsewhere;
  fs::create_directories(Real("/ProgramData"));
  // The escrow folder's parent is a link into a scratch folder, so anything written through it
  // would land there.
  fs::create_directory_symlink(elsewhere.Path(), Real("/ProgramData/Velmoria"));
  EXPECT_FALSE(WriteEscrow("c2VjcmV0"));
  EXPECT_FALSE(WriteOwner("owner"));
  // Neither writer may write through the link, and each logs one error line for it.
  EXPECT_TRUE(fs::is_empty(elsewhere.Path()));
  EXPECT_EQ(Entries(), (std::vector<std::string>{
                           "!ERROR--->" + kTag + "/ProgramData/Velmoria is a symbolic link; nothing is written there.",
                           "!ERROR--->" + kOwnerTag + "/ProgramData/Velmoria is a symbolic link; nothing is written there.",
                       }));
  EXPECT_TRUE(Calls().empty());
}

// A link at recovery.enc or tpm.enc, to a file or to nothing, is replaced
// itself by the private file: neither chmod nor an access tool is handed its
// path, and what it points to is left as it was.
TEST_F(WindowsEscrowFiles, ALinkAtAnEscrowFileIsReplacedNeverFollowed) {
  struct Case {
    bool owner;
    bool icacls;
    std::vector<std::string> calls;
  };
  // Each writer with each tool; the owner writer's icacls grant, "SYSTEM:(F, WDAC)", holds a blank
  // and must still arrive as one argument.
  const std::vector<Case> cases = {
      {false, true, {"icacls.exe|" + kEscrow + "|/grant|SYSTEM:F", "icacls.exe|" + kEscrow + "|/deny|users:RWM"}},
      {false, false, {"cacls.exe|" + kEscrow + "|/G|SYSTEM:F", "cacls.exe answer|Y"}},
      {true, true,
       {"icacls.exe|" + kOwner + "|/grant|SYSTEM:(F, WDAC)", "icacls.exe|" + kOwner + "|/deny|users:RWM"}},
      {true, false, {"cacls.exe|" + kOwner + "|/G|SYSTEM:F", "cacls.exe answer|Y"}},
  };
  const std::string theirs = "/ProgramData/theirs.txt";
  for (const auto& c : cases) {
    for (const bool dangling : {false, true}) {
      SetUp();
      SCOPED_TRACE(std::string(c.owner ? "tpm.enc" : "recovery.enc") + (c.icacls ? " icacls" : " cacls") +
                   (dangling ? " dangling" : " to a file"));
      modInfo::SetOsIsWin8ForTests(c.icacls);
      const std::string path = c.owner ? kOwner : kEscrow;
      // In the dangling runs theirs is never made, so the link points to nothing.
      if (!dangling) {
        Plant(theirs, "theirs");
        fs::permissions(Real(theirs), fs::perms(0644));
      }
      fs::create_directories(Real(kFolder));
      // The link takes the place of the escrow file before the writer runs.
      fs::create_symlink(Real(theirs), Real(path));
      BoxWatcher boxes;

      EXPECT_TRUE(c.owner ? WriteOwner("c2VjcmV0") : WriteEscrow("c2VjcmV0"));

      EXPECT_FALSE(fs::is_symlink(Real(path)));
      EXPECT_EQ(ReadFile(Real(path)), "c2VjcmV0");
      EXPECT_EQ(Mode(Real(path)), 0600);
      if (dangling) {
        // A write through a dangling link would have created theirs; its absence shows the link
        // was replaced, not followed.
        EXPECT_FALSE(fs::exists(Real(theirs)));
      } else {
        EXPECT_EQ(ReadFile(Real(theirs)), "theirs");
        EXPECT_EQ(Mode(Real(theirs)), 0644);
      }
      EXPECT_EQ(Calls(), c.calls);
      // Windows' chmod changes no mode, so only its calls show whether the
      // link's path was handed to it.
      std::vector<std::vector<std::string>> chmodsOnTheLink;
      // Only the calls that name the link's real path are kept; there must be none.
      for (const auto& call : machine->CallsOf("chmod")) {
        if (std::find(call.begin(), call.end(), Real(path)) != call.end()) chmodsOnTheLink.push_back(call);
      }
      EXPECT_EQ(chmodsOnTheLink, std::vector<std::vector<std::string>>{});
      // Only the recovery writer goes through GrantFileWrite, so its line is checked only for
      // recovery.enc.
      if (!c.owner) {
        EXPECT_EQ(log.EntriesStartingWith("[clsEncryptionDetection.GrantFileWrite] "),
                  std::vector<std::string>{"[clsEncryptionDetection.GrantFileWrite] " + path +
                                           " is a symbolic link; left as it is."});
      }
      const std::string tag = c.owner ? kOwnerTag : kTag;
      std::vector<std::string> said = {tag + path +
                                       " is a symbolic link; the link itself is replaced and nothing is changed "
                                       "through it."};
      // Only the recovery writer logs the text it is about to write.
      if (!c.owner) said.push_back(tag + path + " contents will be c2VjcmV0");
      EXPECT_EQ(log.EntriesStartingWith(tag + path), said);
      EXPECT_TRUE(log.Errors().empty());
      EXPECT_TRUE(boxes.Boxes().empty());
      TearDown();
    }
  }
}

// A link that takes the new file's place while the access tool runs is not
// handed to the next command: that one is refused with an error line.
TEST_F(WindowsEscrowFiles, AnAccessToolIsNeverHandedALink) {
  struct Case {
    bool owner;
    std::string swapOn;  // the grant after which the file becomes a link
  };
  const std::vector<Case> cases = {{false, "SYSTEM:F"}, {true, "SYSTEM:(F, WDAC)"}};
  for (const auto& c : cases) {
    SetUp();
    SCOPED_TRACE(c.owner ? "tpm.enc" : "recovery.enc");
    modInfo::SetOsIsWin8ForTests(true);
    const std::string theirs = "/ProgramData/theirs.txt";
    Plant(theirs, "theirs");
    // The real icacls is renamed, and a shell script at its path runs it with the same arguments
    // and keeps its exit status.
    const std::string tool = Real("/Windows/System32/icacls.exe");
    fs::rename(tool, tool + ".real");
    // $3 is the permission argument, after the path ($1) and /grant ($2); when it matches swapOn,
    // the new file is replaced by a link to theirs.
    machine->WriteFile("/Windows/System32/icacls.exe",
                       "#!/bin/sh\n\"$0.real\" \"$@\"\nstatus=$?\n"
                       "if [ \"$3\" = '" + c.swapOn + "' ]; then rm -f \"$1\"; ln -s '" + Real(theirs) + "' \"$1\"; fi\n"
                       "exit $status\n");
    // The wrapper must be executable to stand in for the tool.
    fs::permissions(tool, fs::perms(0755));
    const std::string path = c.owner ? kOwner : kEscrow;

    EXPECT_FALSE(c.owner ? WriteOwner("c2VjcmV0") : WriteEscrow("c2VjcmV0"));

    // Only the grant is recorded: the deny that follows finds a link and is refused before any
    // tool runs.
    EXPECT_EQ(Calls(), std::vector<std::string>{"icacls.exe|" + path + "|/grant|" + c.swapOn});
    EXPECT_EQ(ReadFile(Real(theirs)), "theirs");
    const std::string tag = c.owner ? kOwnerTag : kTag;
    EXPECT_EQ(log.Errors(), std::vector<std::string>{tag + path + " is a symbolic link; it is not handed to " +
                                                     "icacls.exe: /Windows/System32/icacls.exe " + path +
                                                     " /deny users:RWM"});
    TearDown();
  }
}

// A tool that fails is logged like any other and then named in an error
// line; icacls still denies users after a failed grant.
TEST_F(WindowsEscrowFiles, AnAccessToolThatFailsFailsTheWrite) {
  struct Case {
    bool icacls;
    std::function<void()> arrange;
    std::vector<std::string> errors;
  };
  const std::string icacls = "/Windows/System32/icacls.exe " + kEscrow;
  // A failing icacls fails both commands, since the deny still runs after a failed grant; a
  // missing icacls starts neither; cacls has only the one command.
  const std::vector<Case> cases = {
      {true, [&] { machine->SetFact("icacls-fails", "Access is denied."); },
       {"!ERROR--->" + kTag + "Command line failed (exit status 5): " + icacls + " /grant \"SYSTEM\":F",
        "!ERROR--->" + kTag + "Command line failed (exit status 5): " + icacls + " /deny users:RWM"}},
      {true, [&] { fs::remove(Real("/Windows/System32/icacls.exe")); },
       {"!ERROR--->" + kTag + "Command line failed (not started): " + icacls + " /grant \"SYSTEM\":F",
        "!ERROR--->" + kTag + "Command line failed (not started): " + icacls + " /deny users:RWM"}},
      {false, [&] { machine->SetFact("cacls-fails", "Access is denied."); },
       {"!ERROR--->" + kTag + "Command line failed (exit status 5): echo Y|/Windows/System32/cacls.exe " + kEscrow +
        " /G SYSTEM:F"}},
  };
  for (const auto& c : cases) {
    SetUp();
    modInfo::SetOsIsWin8ForTests(c.icacls);
    c.arrange();
    EXPECT_FALSE(WriteEscrow("c2VjcmV0"));
    // Even when a tool fails, the file keeps the text that was written before the tool ran.
    EXPECT_EQ(ReadFile(Real(kEscrow)), "c2VjcmV0");
    EXPECT_EQ(log.EntriesStartingWith("!ERROR--->"), c.errors);
    // Both icacls command lines are logged, which shows the deny ran after the failed grant.
    if (c.icacls) {
      const auto entries = Entries();
      EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                              [](const std::string& e) { return e.find("Command line: ") != std::string::npos; }),
                2);
    }
    TearDown();
  }
}

TEST_F(WindowsEscrowFiles, OwnerFileInBothForms) {
  struct Case {
    bool icacls;
    bool old;
    std::vector<std::string> calls;
  };
  const std::string users = "|" + kOwner + "|/G|users:F";
  // With an earlier tpm.enc, a grant to users comes before the SYSTEM grant and the deny.
  const std::vector<Case> cases = {
      {true, false,
       {"icacls.exe|" + kOwner + "|/grant|SYSTEM:(F, WDAC)", "icacls.exe|" + kOwner + "|/deny|users:RWM"}},
      {true, true,
       {"icacls.exe|" + kOwner + "|/grant|users:F", "icacls.exe|" + kOwner + "|/grant|SYSTEM:(F, WDAC)",
        "icacls.exe|" + kOwner + "|/deny|users:RWM"}},
      {false, false, {"cacls.exe|" + kOwner + "|/G|SYSTEM:F", "cacls.exe answer|Y"}},
      {false, true,
       {"cacls.exe|" + kOwner + "|/G|users:F", "cacls.exe answer|Y", "cacls.exe|" + kOwner + "|/G|SYSTEM:F",
        "cacls.exe answer|Y"}},
  };
  for (const auto& c : cases) {
    // Unlike the recovery writer, the owner writer accepts empty text and writes an empty file.
    for (const std::string& text : {std::string("owner\r\n"), std::string("")}) {
      SetUp();
      modInfo::SetOsIsWin8ForTests(c.icacls);
      if (c.old) Plant(kOwner, "old owner text");
      EXPECT_TRUE(WriteOwner(text));
      EXPECT_EQ(ReadFile(Real(kOwner)), text);
      EXPECT_EQ(Mode(Real(kOwner)), 0600);
      EXPECT_EQ(Calls(), c.calls) << c.icacls << c.old;
      // A successful owner write logs nothing at all.
      EXPECT_EQ(log.Text(), "") << "no log line on success";
      TearDown();
    }
  }
}

// A tpm.enc that cannot be created ends the run as an exception, with no
// grant to SYSTEM and no temporary file left behind.
TEST_F(WindowsEscrowFiles, AnOwnerFileThatCannotBeCreatedEndsTheRun) {
  for (const bool icacls : {true, false}) {
    SetUp();
    modInfo::SetOsIsWin8ForTests(icacls);
    // An old tpm.enc that is a folder with files can be neither deleted nor
    // replaced.
    Plant(kOwner + "/kept", "kept");
    EXPECT_FALSE(WriteOwner("owner"));
    EXPECT_EQ(ReadFile(Real(kOwner + "/kept")), "kept");
    const std::vector<std::string> calls =
        icacls ? std::vector<std::string>{"icacls.exe|" + kOwner + "|/grant|users:F"}
               : std::vector<std::string>{"cacls.exe|" + kOwner + "|/G|users:F", "cacls.exe answer|Y"};
    EXPECT_EQ(Calls(), calls);
    EXPECT_EQ(Entries(), (std::vector<std::string>{
                             "!ERROR--->Exception Error in clsEncryptionDetection.UpdateBigfixTPMOwnerFileWindows"}));
    std::vector<std::string> names;
    // Only tpm.enc may remain; any other name would be a temporary file left behind.
    for (const auto& entry : fs::directory_iterator(Real(kFolder))) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"tpm.enc"}) << "a temporary file is left";
    TearDown();
  }
}

// A tool that fails is named with its command line in an error line; the
// file is written all the same and icacls still denies users.
TEST_F(WindowsEscrowFiles, AnAccessToolThatFailsFailsTheOwnerFile) {
  struct Case {
    bool icacls;
    bool old;
    std::vector<std::string> commands;
  };
  const std::string icacls = "/Windows/System32/icacls.exe " + kOwner;
  const std::string cacls = "echo Y|/Windows/System32/cacls.exe " + kOwner;
  // Every command that runs is named in an error line, with its command line as logged, and no
  // other entry is written.
  const std::vector<Case> cases = {
      {true, true, {icacls + " /grant \"users\":F", icacls + " /grant SYSTEM:(F, WDAC)", icacls + " /deny users:RWM"}},
      {true, false, {icacls + " /grant SYSTEM:(F, WDAC)", icacls + " /deny users:RWM"}},
      {false, true, {cacls + " /G users:F", cacls + " /G SYSTEM:F"}},
      {false, false, {cacls + " /G SYSTEM:F"}},
  };
  for (const auto& c : cases) {
    SetUp();
    modInfo::SetOsIsWin8ForTests(c.icacls);
    // The fact makes the selected tool fail; the expected lines show it exiting with status 5.
    machine->SetFact(c.icacls ? "icacls-fails" : "cacls-fails", "Access is denied.");
    if (c.old) Plant(kOwner, "old owner text");
    EXPECT_FALSE(WriteOwner("owner")) << c.icacls << c.old;
    EXPECT_EQ(ReadFile(Real(kOwner)), "owner");
    std::vector<std::string> expected;
    for (const auto& command : c.commands) {
      expected.push_back("!ERROR--->" + kOwnerTag + "Command line failed (exit status 5): " + command);
    }
    EXPECT_EQ(Entries(), expected) << c.icacls << c.old;
    TearDown();
  }
}

// A machine whose root folder's name holds a blank: every path that reaches
// a tool holds it, and each must arrive as one argument.
TEST_F(WindowsEscrowFiles, APathWithABlankReachesEachToolAsOneArgument) {
  ScratchFolder scratch;
  // A root with a blank in it means every path passed to a tool holds a blank.
  const std::string root = scratch.Path() + "/windows root";
  ASSERT_EQ(std::system(("'" + std::string(QZ_SIM_DIR) + "/make-windows' '" + root + "'").c_str()), 0);
  struct RootSwitch {
    // Points the program at the new machine root and puts back the earlier value at the end of the
    // scope.
    explicit RootSwitch(const std::string& root) { ::setenv("QUORRALIS_ROOT", root.c_str(), 1); }
    ~RootSwitch() { ::setenv("QUORRALIS_ROOT", previous.c_str(), 1); }
    // A default member initializer runs before the constructor body, so the earlier value is saved
    // before setenv replaces it.
    std::string previous = std::getenv("QUORRALIS_ROOT");
  } onTheMachine(root);
  fs::create_directories(root + kFolder);
  // An earlier tpm.enc makes the owner writer grant to users first, as the calls below show.
  std::ofstream(root + kOwner) << "old owner text";
  modInfo::SetOsIsWin8ForTests(true);

  EXPECT_TRUE(WriteEscrow("c2VjcmV0"));
  EXPECT_TRUE(WriteOwner("owner"));
  // The TPM check is what runs cscript, the seventh call.
  EXPECT_TRUE(WindowsBranchProbe::TPMCheck(*detection));
  EXPECT_EQ(ReadFile(root + kEscrow), "c2VjcmV0");
  EXPECT_EQ(ReadFile(root + kOwner), "owner");

  std::vector<std::string> calls;
  std::istringstream in(ReadFile(root + "/.machine/calls.log"));
  for (std::string line; std::getline(in, line);) {
    // Arguments in calls.log are separated by tabs; each tab becomes '|' to match the form of the
    // expected calls.
    for (auto& c : line) c = c == '\t' ? '|' : c;
    calls.push_back(line);
  }
  // One chmod from the recovery writer, two icacls calls for recovery.enc, three for tpm.enc, and
  // cscript make 7; the owner writer runs no chmod.
  ASSERT_EQ(calls.size(), 7u) << ReadFile(root + "/.machine/calls.log");
  const std::string escrow = root + kEscrow;
  const std::string owner = root + kOwner;
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 6),
            (std::vector<std::string>{
                "chmod|u=rw,g=rw,o=rw|" + escrow,
                "icacls.exe|" + escrow + "|/grant|SYSTEM:F",
                "icacls.exe|" + escrow + "|/deny|users:RWM",
                "icacls.exe|" + owner + "|/grant|users:F",
                "icacls.exe|" + owner + "|/grant|SYSTEM:(F, WDAC)",
                "icacls.exe|" + owner + "|/deny|users:RWM",
            }));
  // cscript: its switch, then the script in this run's own folder.
  const std::string prefix = "cscript.exe|//NoLogo|" + root + "/Windows/Temp/";
  const std::string& run = calls[6];
  EXPECT_EQ(run.rfind(prefix, 0), 0u) << run;
  // After the prefix there must be exactly one argument, not empty, ending in "/~tpm.vbs", whose 9
  // characters are what substr takes.
  EXPECT_TRUE(run.size() > prefix.size() && run.find('|', prefix.size()) == std::string::npos &&
              run.substr(run.size() - 9) == "/~tpm.vbs")
      << run;
}

TEST_F(WindowsEscrowFiles, ThePublicOwnerFileOperationDoesNothing) {
  // Called three times, it still creates nothing, logs nothing and runs nothing.
  for (int i = 0; i < 3; ++i) detection->UpdateBigfixTPMOwnerFile();
  EXPECT_FALSE(fs::exists(Real("/ProgramData/Velmoria")));
  EXPECT_EQ(log.Text(), "");
  EXPECT_TRUE(Calls().empty());
}

TEST_F(WindowsEscrowFiles, TheWindowsTestAnswersFalseUntilSwitched) {
  // OsIsWin8 stays false until the test switches it, so each test picks the tool it wants.
  EXPECT_FALSE(modInfo::OsIsWin8());
  modInfo::SetOsIsWin8ForTests(true);
  EXPECT_TRUE(modInfo::OsIsWin8());
}

}  // namespace
