#include "App.h"

#include "SimMac.h"
#include "WindowDriver.h"
#include "modLogging.h"

#include <QMessageBox>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the debug question showed, and how it was answered.
struct Asked {
  int boxes = 0;
  std::string text, title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
};

class DebugRunTest : public ::testing::Test {
 protected:
  SimMac mac;
  App& app = App::Current();

  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  void Reset() {
    app.bDebugMode = false;
    app.bSilent = false;
  }

  void RunAsRoot() const { mac.SetFact("running-account", "root\n"); }

  // Runs the check, answering the question (if one comes) with `answer`.
  Asked CheckAnswering(QMessageBox::StandardButton answer) {
    Asked asked;
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [&asked, answer] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      ++asked.boxes;
      asked.text = box->text().toStdString();
      asked.title = box->windowTitle().toStdString();
      asked.icon = box->icon();
      asked.buttons = box->standardButtons();
      box->button(answer)->click();
    });
    timer->start(5);
    app.CheckDebugRun();
    delete timer;
    return asked;
  }

  std::string MakeMarker(const std::string& macPath, bool folder) const {
    const std::string real = mac.Real(macPath);
    fs::create_directories(fs::path(real).parent_path());
    if (folder) fs::create_directory(real);
    else std::ofstream(real) << "";
    return real;
  }
};

const char* kQuestion =
    "DebugMe found on the desktop.  This puts this program into Debug Mode.\n"
    "Are you SURE that you want to run in Debug Mode?";

struct Place {
  const char* name;
  bool asRoot;
  const char* marker;
};
const Place kPlaces[] = {
    {"own desktop", false, "/Users/alice/Desktop/DebugMe"},
    {"root's own desktop", true, "/private/var/root/Desktop/DebugMe"},
    {"logged-in user's desktop while running as root", true, "/Users/alice/Desktop/DebugMe"},
};

TEST_F(DebugRunTest, YesTurnsDebugModeOnAndKeepsTheMarker) {
  for (const Place& place : kPlaces) {
    for (bool folder : {false, true}) {
      SCOPED_TRACE(std::string(place.name) + (folder ? ", folder" : ", file"));
      mac.SetFact("running-account", place.asRoot ? "root\n" : "alice\n");
      const std::string marker = MakeMarker(place.marker, folder);
      const Asked asked = CheckAnswering(QMessageBox::Yes);
      EXPECT_EQ(asked.boxes, 1);
      EXPECT_EQ(asked.text, kQuestion);
      EXPECT_EQ(asked.title, "Run in Debug Mode?");
      EXPECT_EQ(asked.icon, QMessageBox::Question);
      EXPECT_EQ(asked.buttons, QMessageBox::Yes | QMessageBox::No);
      EXPECT_TRUE(app.bDebugMode);
      EXPECT_TRUE(fs::exists(marker));
      fs::remove(marker);
    }
  }
}

TEST_F(DebugRunTest, NoTurnsDebugModeOffAndDeletesTheMarker) {
  for (const Place& place : kPlaces) {
    for (bool folder : {false, true}) {
      SCOPED_TRACE(std::string(place.name) + (folder ? ", folder" : ", file"));
      mac.SetFact("running-account", place.asRoot ? "root\n" : "alice\n");
      const std::string marker = MakeMarker(place.marker, folder);
      EXPECT_EQ(CheckAnswering(QMessageBox::No).boxes, 1);
      EXPECT_FALSE(app.bDebugMode);
      EXPECT_FALSE(fs::exists(fs::symlink_status(marker)));
    }
  }
}

TEST_F(DebugRunTest, NothingIsAskedWithoutAMarkerOrWithSeveralUsersLoggedIn) {
  RunAsRoot();
  EXPECT_EQ(CheckAnswering(QMessageBox::Yes).boxes, 0);
  EXPECT_FALSE(app.bDebugMode);

  // "alice, bob" names no home folder.
  MakeMarker("/Users/alice/Desktop/DebugMe", false);
  mac.SetFact("users", "alice bob\n");
  EXPECT_EQ(CheckAnswering(QMessageBox::Yes).boxes, 0);
  EXPECT_FALSE(app.bDebugMode);
}

// A silent run asks too, but without a display nobody can answer: that
// counts as "No", and the marker stays for a run that can ask.
TEST_F(DebugRunTest, ASilentRunWithoutADisplayKeepsDebugOffAndTheMarker) {
  ASSERT_FALSE(App::HasDisplay());  // the tests run on the offscreen platform
  const std::string marker = MakeMarker("/Users/alice/Desktop/DebugMe", false);
  app.bSilent = true;
  ModalWatch watch;
  app.CheckDebugRun();
  EXPECT_EQ(watch.Opened(), 0);
  EXPECT_FALSE(app.bDebugMode);
  EXPECT_TRUE(fs::exists(marker));
}

// The program may run as root while the desktop belongs to the user, who
// can put anything there, links included. "No" removes only what a marker
// can safely be: the marker file or link itself, or an empty folder.
TEST_F(DebugRunTest, NoNeverFollowsALinkNorDeletesMoreThanTheMarker) {
  RunAsRoot();
  const std::string desktop = mac.Real("/Users/alice/Desktop");
  const std::string victim = mac.Real("/Library/Victim");
  fs::create_directories(victim);
  std::ofstream(victim + "/DebugMe") << "system file";
  std::ofstream(victim + "/keep.txt") << "system file";

  // A link to a file elsewhere: the link goes, the file stays.
  fs::create_symlink(victim + "/keep.txt", desktop + "/DebugMe");
  CheckAnswering(QMessageBox::No);
  EXPECT_FALSE(fs::exists(fs::symlink_status(desktop + "/DebugMe")));
  EXPECT_TRUE(fs::exists(victim + "/keep.txt"));

  // A link to a folder elsewhere: the link goes, the folder stays whole.
  fs::create_directory_symlink(victim, desktop + "/DebugMe");
  CheckAnswering(QMessageBox::No);
  EXPECT_FALSE(fs::exists(fs::symlink_status(desktop + "/DebugMe")));
  EXPECT_TRUE(fs::exists(victim + "/keep.txt"));

  // A folder with content is left as it is.
  fs::create_directories(desktop + "/DebugMe/work");
  std::ofstream(desktop + "/DebugMe/work/notes.txt") << "mine";
  EXPECT_EQ(CheckAnswering(QMessageBox::No).boxes, 1);
  EXPECT_FALSE(app.bDebugMode);
  EXPECT_TRUE(fs::exists(desktop + "/DebugMe/work/notes.txt"));
  fs::remove_all(desktop + "/DebugMe");

  // Neither file, link nor folder: left.
  ASSERT_EQ(::mkfifo((desktop + "/DebugMe").c_str(), 0600), 0);
  CheckAnswering(QMessageBox::No);
  EXPECT_TRUE(fs::is_fifo(desktop + "/DebugMe"));
  fs::remove(desktop + "/DebugMe");

  // The Desktop itself swapped for a link into the system: the marker seen
  // through it is never deleted.
  fs::remove_all(desktop);
  fs::create_directory_symlink(victim, desktop);
  EXPECT_EQ(CheckAnswering(QMessageBox::No).boxes, 1);
  EXPECT_FALSE(app.bDebugMode);
  EXPECT_EQ(Slurp(victim + "/DebugMe"), "system file");
}

TEST(RunGuarded, AnExceptionNeverLeavesTheHandlerAndIsLogged) {
  ScratchFolder scratch;
  modLogging::bDoLog = true;
  modLogging::sLogFile = scratch.Path() + "/test.log";
  struct Case {
    const char* name;
    std::function<void()> handler;
    std::string logged;  // "" for nothing
  } cases[] = {
      {"no failure", [] {}, ""},
      {"standard exception", [] { throw std::runtime_error("no such file"); },
       "!ERROR--->[frmTest.cmdOK_Action] Exception Error in frmTest.cmdOK_Action: no such file\n"},
      {"anything else", [] { throw 42; }, "!ERROR--->[frmTest.cmdOK_Action] Exception Error in frmTest.cmdOK_Action\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(modLogging::sLogFile);
    EXPECT_NO_THROW(App::RunGuarded("frmTest.cmdOK_Action", c.handler));
    const std::string log = Slurp(modLogging::sLogFile);
    if (c.logged.empty()) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
  }
  modLogging::sLogFile.clear();
  modLogging::bDoLog = false;
}

}  // namespace
