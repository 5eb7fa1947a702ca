// The account password window: its layout, the proposed account name, and
// what Unlock and Cancel leave in App.sUserID and App.sPassword.
#include "App.h"
#include "EscrowTestSupport.h"
#include "MainMenuBar.h"
#include "SimMac.h"
#include "frmGetUserPassword.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <memory>

using namespace escrowtest;

namespace {

struct WindowDeleter {
  void operator()(QWidget* window) const { delete window; }
};
using WindowPtr = std::unique_ptr<frmGetUserPassword, WindowDeleter>;

// Clears the two answers the password window writes, so values left by an earlier test cannot
// satisfy a check.
void ResetAnswers() {
  App::Current().sUserID.clear();
  App::Current().sPassword.clear();
}

TEST(PasswordWindow, LayoutTextsAndButtons) {
  // The window asks the machine about logged-in users while it is built, so a SimMac has to exist
  // before Instance().
  SimMac mac;
  ResetAnswers();
  WindowPtr window(frmGetUserPassword::Instance());
  EXPECT_EQ(window->windowTitle(), "");
  EXPECT_EQ(window->Content()->size(), QSize(444, 211));
  // No close, minimize or maximize button: the window can only be left through Unlock or Cancel.
  EXPECT_FALSE(window->windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                                        Qt::WindowMaximizeButtonHint));
  const std::vector<ExpectedControl> controls = {
      {"Label1", {96, 14, 321, 56},
       "Velmoria Whole Disk Encryption is trying to set an encryption recovery key.  Type your password to "
       "allow this."},
      {"Label2", {20, 82, 137, 27}, "Username:"},
      {"txtLoginID", {169, 85, 255, 27}, nullptr},
      {"txtPassword", {169, 119, 255, 27}, ""},
      {"Label3", {20, 116, 137, 27}, "Password"},
      {"cmdOK", {344, 171, 80, 20}, "Unlock"},
      {"cmdCancel", {252, 171, 80, 20}, "Cancel"},
      {"Canvas1", {20, 12, 64, 64}, nullptr},
  };
  ExpectControls(window.get(), controls);
  EXPECT_EQ(window->txtPassword()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(window->txtLoginID()->echoMode(), QLineEdit::Normal);
  EXPECT_TRUE(window->cmdOK()->isDefault());
  EXPECT_FALSE(window->cmdCancel()->isDefault());
  // With no cancel button registered, Escape does not act as Cancel; a later test shows the window
  // stays open.
  EXPECT_EQ(window->CancelButton(), nullptr);
  // Canvas1 must hold a real 64 by 64 picture, the same size as its own geometry above.
  ASSERT_NE(window->Canvas1()->pixmap().isNull(), true);
  EXPECT_EQ(window->Canvas1()->pixmap().size(), QSize(64, 64));
}

// The application's menu bar stays within reach: File > Quit, and Edit >
// Paste into the focused field.
TEST(PasswordWindow, ShowsTheApplicationMenuBarWhosePasteFillsTheFocusedField) {
  SimMac mac;
  ResetAnswers();
  {
    ModalScript script;
    script.When("frmGetUserPassword", [](QWidget* w) {
      // Queued: it runs once the checks below are done, or failed.
      Click(w, "cmdOK");
      auto* window = static_cast<frmGetUserPassword*>(w);
      ExpectApplicationMenuBar(window->MenuBar());
      QGuiApplication::clipboard()->setText("from the clipboard");
      window->txtPassword()->setFocus();
      // The paste lands in txtPassword because it has focus. The queued Unlock click then stores
      // that text, as checked below.
      MainMenuBar::Instance().Item("EditPaste")->trigger();
    });
    frmGetUserPassword::Instance()->exec();
  }
  EXPECT_EQ(App::Current().sPassword, "from the clipboard");
  // Clears the pasted password so it cannot reach the next test.
  ResetAnswers();
}

TEST(PasswordWindow, ProposesTheAccountNameAndFocusesWhatIsMissing) {
  // presetUser is sUserID before the window is built, machine adjusts the simulated Mac, shown is
  // txtLoginID's expected text, focus names the focused field, and asksForUsers says whether the
  // window queried "users".
  struct Case {
    const char* name;
    std::string presetUser;
    std::function<void(SimMac&)> machine;
    QString shown;
    const char* focus;
    bool asksForUsers;
  };
  // Worked cases: "alice carol\n" is shown as "alice, carol". A desktop with only the login window
  // running shows an empty name and focuses it. A preset "dave" is shown without querying users at
  // all.
  const std::vector<Case> cases = {
      {"the one logged-in user", "", [](SimMac&) {}, "alice", "txtPassword", true},
      {"several users as GetLoggedInUser joins them", "", [](SimMac& m) { m.SetFact("users", "alice carol\n"); },
       "alice, carol", "txtPassword", true},
      {"nobody at the desktop", "",
       [](SimMac& m) { m.SetFact("running-apps", "loginwindow.app\nQuorralis.app\n"); }, "", "txtLoginID",
       false},
      {"a name already given", "dave", [](SimMac&) {}, "dave", "txtPassword", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimMac mac;
    c.machine(mac);
    // Setup calls are cleared so that only the window's own queries are checked at the end.
    mac.ClearCalls();
    ResetAnswers();
    App::Current().sUserID = c.presetUser;
    WindowPtr window(frmGetUserPassword::Instance());
    EXPECT_EQ(window->txtLoginID()->text(), c.shown);
    ASSERT_NE(window->focusWidget(), nullptr);
    EXPECT_EQ(window->focusWidget()->objectName(), c.focus);
    EXPECT_EQ(mac.Calls().find("users") != std::string::npos, c.asksForUsers) << mac.Calls();
  }
}

// The first Unlock, with no password typed, brings up the error box captured in missing. The
// window then stays up for the second step.
TEST(PasswordWindow, UnlockNeedsAPasswordAndStoresBothFieldsAsTyped) {
  SimMac mac;
  ResetAnswers();
  Shown missing;
  {
    ModalScript script;
    script
        .When("frmGetUserPassword", [](QWidget* w) { Click(w, "cmdOK"); })
        .Box(&missing)
        .When("frmGetUserPassword",
              [](QWidget* w) {
                // Escape is nobody's: the window stays.
                Press(w, Qt::Key_Escape);
                EXPECT_TRUE(w->isVisible());
                EXPECT_EQ(App::Current().sUserID, "");
                auto* name = Control<QLineEdit>(w, "txtLoginID");
                // A name with surrounding blanks and a password of two blanks must be stored
                // exactly as typed: no trimming, and blanks count as a password.
                name->setText(" alice ");
                Type(w, "txtPassword", "  ");
                // Return in the password field triggers the default Unlock button, and exec()
                // returns Accepted.
                Press(Control(w, "txtPassword"), Qt::Key_Return);
              });
    EXPECT_EQ(frmGetUserPassword::Instance()->exec(), QDialog::Accepted);
  }
  EXPECT_EQ(missing.title, "Password is Missing");
  EXPECT_EQ(missing.text, "Please enter your password.");
  EXPECT_EQ(missing.icon, QMessageBox::Critical);
  EXPECT_EQ(App::Current().sUserID, " alice ");
  EXPECT_EQ(App::Current().sPassword, "  ");

  // An empty name is not tested.
  ResetAnswers();
  {
    ModalScript script;
    script.When("frmGetUserPassword", [](QWidget* w) {
      Control<QLineEdit>(w, "txtLoginID")->clear();
      // Markup characters in the password are stored verbatim, not escaped.
      Type(w, "txtPassword", "p&<w");
      Click(w, "cmdOK");
    });
    frmGetUserPassword::Instance()->exec();
  }
  EXPECT_EQ(App::Current().sUserID, "");
  EXPECT_EQ(App::Current().sPassword, "p&<w");
}

// The preset "bob" and the failed first Unlock show that Cancel clears both answers, not just the
// ones it saw typed.
TEST(PasswordWindow, CancelLeavesBothEmptyAfterAnEarlierAttempt) {
  SimMac mac;
  ResetAnswers();
  App::Current().sUserID = "bob";
  {
    ModalScript script;
    // Box() with no target dismisses the missing-password box without recording it.
    script.When("frmGetUserPassword", [](QWidget* w) { Click(w, "cmdOK"); })
        .Box()
        .When("frmGetUserPassword", [](QWidget* w) {
          Type(w, "txtPassword", "typed");
          Click(w, "cmdCancel");
        });
    EXPECT_EQ(frmGetUserPassword::Instance()->exec(), QDialog::Rejected);
  }
  EXPECT_EQ(App::Current().sUserID, "");
  EXPECT_EQ(App::Current().sPassword, "");
}

// Equal cacheKey values show the second call shares the first pixmap's data instead of loading the
// picture again.
TEST(PasswordWindow, LockPictureIsLoadedOnce) {
  const QPixmap first = frmGetUserPassword::Lock();
  const QPixmap second = frmGetUserPassword::Lock();
  EXPECT_FALSE(first.isNull());
  EXPECT_EQ(first.cacheKey(), second.cacheKey());
}

}  // namespace
