// Locating and reading enrollment.txt.
#include "EnrollmentTestSupport.h"
#include "FolderItem.h"
#include "App.h"
#include "clsEnrollmentData.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace enrollment_test;

namespace {

using Record = clsEnrollmentData::EnrollmentDataStruct;

// Collects the IDs of all records by index, from 0 to one less than DataCount.
std::vector<std::string> NetIds(clsEnrollmentData& store) {
  std::vector<std::string> ids;
  for (long long i = 0; i < store.DataCount(); ++i) ids.push_back(store.GetUserData(i).QZNetID.Get());
  return ids;
}

class EnrollmentStore : public EnrollmentTest {};

// One SimMac is reused; each case rewrites the file, and a new store reads it when constructed
// with false.
TEST_F(EnrollmentStore, ReadsOneRecordPerLineInFileOrder) {
  SimMac mac;
  struct Case {
    std::string content;
    std::vector<std::string> ids;
  } cases[] = {
      {Fixture("enrollment/three-users.txt"), {"alice", "bob", "carol"}},
      {Fixture("enrollment/one-primary-user.txt"), {"alice"}},
      // LF and lone CR end lines as well; the last line may lack its end.
      {"QZNetID=a|\nQZNetID=b|\rQZNetID=c|", {"a", "b", "c"}},
      // Blank lines are no users, wherever they stand.
      {"\r\n\r\nQZNetID=a|\r\n\r\n  \t\r\nQZNetID=b|\r\n\r\n", {"a", "b"}},
      {Fixture("enrollment/blank-line-between.txt"), {"alice", "bob"}},
      {"", {}},
      {"\r\n \r\n", {}},
  };
  for (const auto& c : cases) {
    mac.WriteFile(kEnrollmentFile, c.content);
    clsEnrollmentData store(false);
    EXPECT_EQ(NetIds(store), c.ids) << c.content;
  }
}

// With no enrollment file the store holds no records but still points at the expected path, making
// the folder on the way.
TEST_F(EnrollmentStore, MissingFileOrFolderGivesAnEmptyList) {
  SimMac mac("not-enrolled");
  {
    clsEnrollmentData store(false);
    EXPECT_EQ(store.DataCount(), 0);
    ASSERT_TRUE(store.GetEnrollmentFile());
    EXPECT_EQ(store.GetEnrollmentFile()->NativePath(), kEnrollmentFile);
    EXPECT_TRUE(fs::is_directory(mac.Real(kVelmoria))) << "the folder is made on the way";
  }
  // A plain file where the folder belongs is replaced by the folder.
  fs::remove_all(mac.Real(kVelmoria));
  mac.WriteFile(kVelmoria, "not a folder");
  clsEnrollmentData store(false);
  EXPECT_EQ(store.DataCount(), 0);
  EXPECT_TRUE(fs::is_directory(mac.Real(kVelmoria)));
  EXPECT_EQ(store.GetEnrollmentFile()->NativePath(), kEnrollmentFile);
}

TEST_F(EnrollmentStore, NoFolderNoDataFile) {
  SimMac mac;
  // A plain file in the folder's place that cannot be removed: the store
  // must not take a path inside it, nor the file itself, for its data file.
  fs::remove_all(mac.Real(kVelmoria));
  mac.WriteFile(kVelmoria, "not a folder");
  ASSERT_TRUE(FolderItem::FromPath(kVelmoria)->SetLocked(true));
  clsEnrollmentData store(false);
  // No data file is set, no records are read, and the locked file keeps its content.
  EXPECT_FALSE(store.GetEnrollmentFile());
  EXPECT_EQ(store.DataCount(), 0);
  EXPECT_EQ(Slurp(mac.Real(kVelmoria)), "not a folder");

  // Once the folder can be had, the next call finds the file again.
  FolderItem::FromPath(kVelmoria)->SetLocked(false);
  // GetDataFilePath looks for the folder again on each call, so a store made while the folder
  // could not be had recovers without being rebuilt.
  store.GetDataFilePath();
  ASSERT_TRUE(store.GetEnrollmentFile());
  EXPECT_EQ(store.GetEnrollmentFile()->NativePath(), kEnrollmentFile);
}

// A folder at the data file's path cannot be read as text, and the store reports no records.
TEST_F(EnrollmentStore, AnUnreadableFileGivesAnEmptyList) {
  SimMac mac;
  fs::remove(mac.Real(kEnrollmentFile));
  fs::create_directories(mac.Real(kEnrollmentFile));  // a folder of that name
  clsEnrollmentData store(false);
  EXPECT_EQ(store.DataCount(), 0);
}

// Constructed with true, the store reads nothing, sets no data file, leaves the active record all
// zero, and creates no folder.
TEST_F(EnrollmentStore, CreatedForWritingTouchesNothing) {
  SimMac mac("not-enrolled");
  clsEnrollmentData store(true);
  EXPECT_EQ(store.DataCount(), 0);
  EXPECT_FALSE(store.GetEnrollmentFile());
  EXPECT_EQ(store.ActiveUserData, Record{});
  EXPECT_FALSE(fs::exists(mac.Real(kVelmoria)));
}

// User mode is on only while the store is constructed, which shows that the folder is chosen then,
// inside the user's own Library folder.
TEST_F(EnrollmentStore, UserModeTakesTheRunningUsersOwnFolder) {
  SimMac mac;
  App::Current().bUserMode = true;
  mac.WriteFile("/Users/alice/Library/Application Support/Velmoria/enrollment.txt", "QZNetID=mine|\r\n");
  clsEnrollmentData store(false);
  App::Current().bUserMode = false;
  EXPECT_EQ(NetIds(store), std::vector<std::string>{"mine"});
}

// An index below zero, or at or past DataCount, gives an all-zero Record rather than the defaults:
// Owned is empty and Primary User false.
TEST_F(EnrollmentStore, UserDataOutsideTheListIsAllZero) {
  SimMac mac;
  clsEnrollmentData store(false);
  ASSERT_EQ(store.DataCount(), 1);
  EXPECT_EQ(store.GetUserData(0).QZNetID.Get(), "alice");
  for (long long index : {-1LL, 1LL, 99LL}) {
    const Record record = store.GetUserData(index);
    EXPECT_EQ(record, Record{}) << index;
    EXPECT_EQ(record.QZ_Owned.Get(), "");
    EXPECT_FALSE(record.QZ_PrimaryUser);
  }
}

// IDs match ignoring case and the first match wins, so an upper-case probe finds record 0 and a
// lower-case probe finds record 1 before record 3; stored IDs are trimmed on reading, so record 4
// is found without its blank, while a probe with a leading blank matches nothing. On no match it
// returns -1 and leaves the active record as the previous hit set it.
TEST_F(EnrollmentStore, AssignsTheFirstRecordWithTheQZNetID) {
  SimMac mac;
  mac.WriteFile(kEnrollmentFile,
                "QZNetID=alice|QZ Group=A|\r\nQZNetID=Bob|QZ Group=B1|\r\nQZNetID=|QZ Group=none|\r\n"
                "QZNetID=bob|QZ Group=B2|\r\nQZNetID= carol|QZ Group=C|\r\n");
  clsEnrollmentData store(false);
  ASSERT_EQ(store.DataCount(), 5);
  struct Case {
    std::string id;
    long long index;
    std::string group;  // of the active record afterwards
  } cases[] = {
      {"ALICE", 0, "A"}, {"bob", 1, "B1"}, {"", 2, "none"}, {" alice", -1, "none"}, {"carol", 4, "C"}, {"dave", -1, "C"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store.AssignActiveUser(c.id), c.index) << c.id;
    EXPECT_EQ(store.ActiveUserData.QZ_Group.Get(), c.group) << c.id;
  }
  // ActiveUserData is a copy, so changing it leaves the stored record unchanged.
  store.ActiveUserData.QZ_Group.Set("changed");
  EXPECT_EQ(store.GetUserData(4).QZ_Group.Get(), "C") << "the list holds copies";
}

}  // namespace
