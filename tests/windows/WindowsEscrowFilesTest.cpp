// recovery.enc and tpm.enc on Windows: private from the start, replaced in
// one step, then given to SYSTEM with icacls or cacls, each permission one
// argument; every failure reported.
#include "WindowsTestSupport.h"

using namespace windows_test;

namespace {

const std::string kFolder = "/ProgramData/Velmoria/FV";
const std::string kEscrow = kFolder + "/recovery.enc";
const std::string kOwner = kFolder + "/tpm.enc";
const std::string kTag = "[clsEncryptionDetection.UpdateBigfixEncryptionFile] ";
const std::string kOwnerTag = "[clsEncryptionDetection.UpdateBigfixTPMOwnerFileWindows] ";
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
    std::vector<std::string> calls = machine->WindowsCalls();
    for (auto& call : calls) {
      for (std::size_t at; (at = call.find(machine->Root())) != std::string::npos;) call.erase(at, machine->Root().size());
    }
    return calls;
  }
  std::vector<std::string> Entries() const { return log.Entries(); }
};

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
    SetUp();
    modInfo::SetOsIsWin8ForTests(c.icacls);
    BoxWatcher boxes;
    EXPECT_TRUE(WriteEscrow("c2VjcmV0")) << c.icacls;
    EXPECT_EQ(ReadFile(Real(kEscrow)), "c2VjcmV0");
    EXPECT_EQ(Mode(Real(kEscrow)), 0600);
    EXPECT_EQ(Calls(), c.calls);

    std::vector<std::string> expected = {
        "[clsEncryptionDetection.GrantFileWrite] Command: /bin/chmod u=rw,g=rw,o=rw " + kEscrow,
        "[clsEncryptionDetection.GrantFileWrite] Result: chmod: " + kEscrow + ": No such file or directory\n",
        kTag + kEscrow + " contents will be c2VjcmV0",
    };
    for (const auto& line : c.commandLines) {
      expected.push_back(kTag + "Command line: " + line);
      expected.push_back(kTag + "Result: processed file: " + kEscrow + "\r\nSuccessfully processed 1 files; Failed processing 0 files\r\n");
    }
    if (!c.icacls) expected.back() = kTag + "Result: Are you sure (Y/N)?processed file: " + kEscrow + "\r\n";
    EXPECT_EQ(Entries(), expected) << c.icacls;
    EXPECT_TRUE(boxes.Boxes().empty());
    TearDown();
  }
}

TEST_F(WindowsEscrowFiles, AnEarlierRecoveryFileIsReplacedByAPrivateOne) {
  Plant(kEscrow, "old escrow");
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
  EXPECT_EQ(std::distance(fs::directory_iterator(Real(kFolder)), {}), 1) << "only recovery.enc";
}

TEST_F(WindowsEscrowFiles, AnEmptyRecoveryFileFailsItsCheck) {
  for (const bool silent : {false, true}) {
    SetUp();
    App::Current().bSilent = silent;
    BoxWatcher boxes;
    EXPECT_FALSE(WriteEscrow(""));
    EXPECT_FALSE(fs::exists(Real(kEscrow)));
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[2], kTag + kEscrow + " contents will be ");
    EXPECT_EQ(entries[3], "!ERROR--->[clsEncryptionDetection.FileIsOK] " + kEscrow + " file length is 0.");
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

// A write that fails: no access command, no box, an error line with the
// reason, and what stood there before stays.
TEST_F(WindowsEscrowFiles, ARecoveryFileThatCannotBeWrittenIsReported) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no shared application data", [&] { fs::remove_all(Real("/ProgramData")); },
       "Unable to create " + kEscrow + " Error:(modFiles.WriteFile) Unable to write to the file: " + kEscrow +
           " file is not Writeable or is locked."},
      {"a folder in the file's place", [&] { Plant(kEscrow + "/kept", "kept"); },
       "Unable to create " + kEscrow + " Error:Exception Error in modFiles.WriteFile.   File:  " + kEscrow +
           "  Error: 21"},
  };
  for (const auto& c : cases) {
    SetUp();
    c.arrange();
    BoxWatcher boxes;
    EXPECT_FALSE(WriteEscrow("c2VjcmV0")) << c.name;
    EXPECT_EQ(Entries().back(), "!ERROR--->" + kTag + c.error) << c.name;
    EXPECT_TRUE(Calls().empty()) << c.name;
    EXPECT_TRUE(boxes.Boxes().empty()) << c.name;
    if (fs::exists(Real(kFolder))) {
      // The chmod of GrantFileWrite took the folder's search right.
      fs::permissions(Real(kEscrow), fs::perms::owner_exec, fs::perm_options::add);
      EXPECT_EQ(ReadFile(Real(kEscrow + "/kept")), "kept");
      EXPECT_EQ(std::distance(fs::directory_iterator(Real(kFolder)), {}), 1) << "a partial file is left";
    }
    TearDown();
  }
}

TEST_F(WindowsEscrowFiles, APlantedLinkForTheEscrowFolderIsRefused) {
  ScratchFolder elsewhere;
  fs::create_directories(Real("/ProgramData"));
  fs::create_directory_symlink(elsewhere.Path(), Real("/ProgramData/Velmoria"));
  EXPECT_FALSE(WriteEscrow("c2VjcmV0"));
  EXPECT_FALSE(WriteOwner("owner"));
  EXPECT_TRUE(fs::is_empty(elsewhere.Path()));
  EXPECT_EQ(Entries(), (std::vector<std::string>{
                           "!ERROR--->" + kTag + "/ProgramData/Velmoria is a symbolic link; nothing is written there.",
                           "!ERROR--->" + kOwnerTag + "/ProgramData/Velmoria is a symbolic link; nothing is written there.",
                       }));
  EXPECT_TRUE(Calls().empty());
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
    EXPECT_EQ(ReadFile(Real(kEscrow)), "c2VjcmV0");
    std::vector<std::string> errors;
    for (const auto& entry : Entries()) {
      if (entry.rfind("!ERROR--->", 0) == 0) errors.push_back(entry);
    }
    EXPECT_EQ(errors, c.errors);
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
    for (const std::string& text : {std::string("owner\r\n"), std::string("")}) {
      SetUp();
      modInfo::SetOsIsWin8ForTests(c.icacls);
      if (c.old) Plant(kOwner, "old owner text");
      EXPECT_TRUE(WriteOwner(text));
      EXPECT_EQ(ReadFile(Real(kOwner)), text);
      EXPECT_EQ(Mode(Real(kOwner)), 0600);
      EXPECT_EQ(Calls(), c.calls) << c.icacls << c.old;
      EXPECT_EQ(log.Text(), "") << "no log line on success";
      TearDown();
    }
  }
}

TEST_F(WindowsEscrowFiles, OwnerFileFailures) {
  // An old tpm.enc that is a folder with files cannot be deleted or
  // replaced: nothing is written, no grant to SYSTEM.
  modInfo::SetOsIsWin8ForTests(true);
  Plant(kOwner + "/kept", "kept");
  EXPECT_FALSE(WriteOwner("owner"));
  EXPECT_EQ(ReadFile(Real(kOwner + "/kept")), "kept");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"icacls.exe|" + kOwner + "|/grant|users:F"}));
  EXPECT_EQ(Entries(), (std::vector<std::string>{
                           "!ERROR--->" + kOwnerTag + "Unable to create " + kOwner +
                           " Error:Exception Error in modFiles.WriteFile.   File:  " + kOwner + "  Error: 21"}));

  // A tool that fails.
  SetUp();
  modInfo::SetOsIsWin8ForTests(false);
  machine->SetFact("cacls-fails", "Access is denied.");
  EXPECT_FALSE(WriteOwner("owner"));
  EXPECT_EQ(ReadFile(Real(kOwner)), "owner");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"!ERROR--->" + kOwnerTag +
                                                 "Command line failed (exit status 5): echo Y|/Windows/System32/cacls.exe " +
                                                 kOwner + " /G SYSTEM:F"}));
}

TEST_F(WindowsEscrowFiles, ThePublicOwnerFileOperationDoesNothing) {
  for (int i = 0; i < 3; ++i) detection->UpdateBigfixTPMOwnerFile();
  EXPECT_FALSE(fs::exists(Real("/ProgramData/Velmoria")));
  EXPECT_EQ(log.Text(), "");
  EXPECT_TRUE(Calls().empty());
}

TEST_F(WindowsEscrowFiles, TheWindowsTestAnswersFalseUntilSwitched) {
  EXPECT_FALSE(modInfo::OsIsWin8());
  modInfo::SetOsIsWin8ForTests(true);
  EXPECT_TRUE(modInfo::OsIsWin8());
}

}  // namespace
