/*
 * Checks modLogging, which appends timestamped entries to the file named in the global sLogFile,
 * with copies of error and success entries in sLogFileError and sLogFileSuccess. The fixture
 * points sLogFile at a file in a fresh scratch folder, turns logging on and clears both copy
 * paths. TearDown clears the paths again because they are globals shared with later tests. Each
 * entry is TimeStampPrefix's bracketed stamp followed by a marker chosen from the action and
 * success types.
 */
#include "FolderItem.h"
#include "Shell.h"
#include "SimMac.h"
#include "modInfo.h"
#include "modLogging.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps CRs as written, and a missing file reads as "".
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ModLogging : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  // Initialized after scratch because it is declared after it, so this order must stay.
  std::string log = scratch.Path() + "/Ostrevo.log";

  void SetUp() override {
    modLogging::bDoLog = true;
    modLogging::sLogFile = log;
    modLogging::sLogFileError.clear();
    modLogging::sLogFileSuccess.clear();
  }
  void TearDown() override {
    modLogging::sLogFile.clear();
    modLogging::sLogFileError.clear();
    modLogging::sLogFileSuccess.clear();
  }
};

TEST_F(ModLogging, EntryFormsByActionAndSuccessType) {
  const std::string prefix = modLogging::TimeStampPrefix();
  // Matches a bracketed stamp of two parts joined by " - ", then a space.
  const std::string stamp = R"(\[[^\]]+ - [^\]]+\] )";
  struct Case {
    long long action, success;
    std::string pattern;  // a regular expression for the whole entry
  } cases[] = {
      {0, 0, stamp + " abc\n"},
      {0, 3, stamp + " !ERROR--->abc\n"},
      {3, 3, stamp + "!ERROR--->!ERROR--->abc\n"},
      {4, 3, stamp + "Success ->!ERROR--->abc\n"},
      {0, 4, stamp + " Success ->abc\n"},
      {1, 0, stamp + R"(\(Do\)abc)" + "\n"},
      {2, 0, stamp + R"(\(undo\)abc)" + "\n"},
      {7, 0, "\n"},
      {-1, 0, "\n"},
      {6, 0, std::string(60, '-') + "\rabc End OSX Version\r" + std::string(60, '=') + "\n"},
  };
  for (const auto& c : cases) {
    fs::remove(log);
    modLogging::LogMessage(c.action, c.success, "abc", false);
    EXPECT_TRUE(std::regex_match(Slurp(log), std::regex(c.pattern)))
        << c.action << "," << c.success << ": [" << Slurp(log) << "]";
  }
  fs::remove(log);
  // "%s" is written literally, not used as a format.
  modLogging::LogMessage(0, 0, "100%s done", false);
  EXPECT_NE(Slurp(log).find("]  100%s done\n"), std::string::npos);
  // The prefix's own trailing space is why plain entries show two spaces after the bracket.
  EXPECT_EQ(prefix.back(), ' ');
}

TEST_F(ModLogging, EntriesAppendAndANewLogIsPrivate) {
  modLogging::LogMessage(0, 0, "one", false);
  modLogging::LogMessage(0, 0, "two", false);
  const std::string content = Slurp(log);
  EXPECT_LT(content.find("one"), content.find("two"));
  struct stat st {};
  ::stat(log.c_str(), &st);
  // A log created here must be owner-only, 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the log can hold the recovery key in debug mode";

  ::chmod(log.c_str(), 0644);
  modLogging::LogMessage(0, 0, "three", false);
  ::stat(log.c_str(), &st);
  // An existing log keeps the mode it has.
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "an existing log keeps its mode";
}

TEST_F(ModLogging, NeverFollowsALinkAtTheLogsPath) {
  const std::string target = scratch.Path() + "/elsewhere";
  std::ofstream(target) << "precious";
  // The log path is a link to another file, and that file must stay unchanged after the write.
  fs::create_symlink(target, log);
  modLogging::LogMessage(0, 0, "abc", false);
  EXPECT_EQ(Slurp(target), "precious");
}

TEST_F(ModLogging, DropsEntriesWhileOffOrUnnamed) {
  modLogging::bDoLog = false;
  // A marker value shows that LogMessage stores no action type while logging is off.
  modLogging::iActionType = 42;
  modLogging::LogMessage(0, 3, "abc", false);
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(modLogging::iActionType, 42) << "nothing is stored while logging is off";
  modLogging::bDoLog = true;
  // With logging on but no file name, nothing is written either.
  modLogging::sLogFile.clear();
  modLogging::LogMessage(0, 0, "abc", false);
  EXPECT_FALSE(fs::exists(log));
}

// A locked log is left as it was, but errors still go to the error copy and successes to the
// success copy. Plain entries reach neither copy.
TEST_F(ModLogging, ALockedLogIsSkippedButTheErrorCopyIsWritten) {
  std::ofstream(log) << "old\n";
  ASSERT_TRUE(FolderItem::FromPath(log)->SetLocked(true));
  const std::string errors = scratch.Path() + "/errors.log";
  const std::string successes = scratch.Path() + "/successes.log";
  modLogging::sLogFileError = errors;
  modLogging::sLogFileSuccess = successes;
  modLogging::LogMessage(0, 3, "failed", false);
  modLogging::LogMessage(0, 4, "worked", false);
  modLogging::LogMessage(0, 0, "plain", false);
  EXPECT_EQ(Slurp(log), "old\n");
  EXPECT_NE(Slurp(errors).find(" !ERROR--->failed\n"), std::string::npos);
  EXPECT_EQ(Slurp(errors).find("worked"), std::string::npos);
  EXPECT_NE(Slurp(successes).find(" Success ->worked\n"), std::string::npos);
  EXPECT_EQ(Slurp(successes).find("plain"), std::string::npos);
  FolderItem::FromPath(log)->SetLocked(false);
}

// A tool that hangs is ended; the run goes on with the empty answer and the
// log tells which command it was. An entry being written meanwhile (the
// information block runs tools) keeps its own kind.
TEST_F(ModLogging, AHangingToolIsEndedWithAnErrorLine) {
  SimMac mac;
  // The script prints a version and then sleeps, so any answer must come from the time limit
  // ending it.
  mac.WriteFile("/usr/bin/sw_vers", "#!/bin/sh\necho 10.15.7\nexec sleep 30\n");
  fs::permissions(mac.Real("/usr/bin/sw_vers"), fs::perms::owner_all);
  const std::string errors = scratch.Path() + "/errors.log";
  modLogging::sLogFileError = errors;
  // The earlier limit is kept and restored at the end, because the default is shared by later
  // tests.
  const int previous = ChildProcesses::SetDefaultTimeLimit(300);

  long long major = -1, minor = -1, revision = -1;
  const auto start = std::chrono::steady_clock::now();
  // The version printed before the hang is discarded: the text is empty and major is 0.
  EXPECT_EQ(modInfo::GetOSXVersion_sw_vers(major, minor, revision), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(major, 0);
  const std::string line = " !ERROR--->Ended a command that ran longer than 1 seconds: "
                           "/usr/bin/sw_vers -productVersion\n";
  EXPECT_NE(Slurp(log).find(line), std::string::npos) << Slurp(log);

  // The information block from action 5 runs tools, so the timeout line reaches the error copy
  // again, but the block itself must not.
  fs::remove(errors);
  modLogging::LogMessage(5, 0, "Quorralis", false);
  EXPECT_NE(Slurp(log).find("Quorralis Start OSX Version"), std::string::npos);
  EXPECT_NE(Slurp(errors).find(line), std::string::npos);
  EXPECT_EQ(Slurp(errors).find("Start OSX Version"), std::string::npos)
      << "the information block is no error entry";
  // After the block, the stored action and success types are the block's own, not the error's.
  EXPECT_EQ(modLogging::iActionType, 5);
  EXPECT_EQ(modLogging::iSuccessType, 0);
  ChildProcesses::SetDefaultTimeLimit(previous);
}

}  // namespace
