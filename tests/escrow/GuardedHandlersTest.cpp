// A handler of an escrow window that fails never takes the event loop down:
// the failure is logged as an error line and the window stays usable.
#include "App.h"
#include "EscrowTestSupport.h"
#include "SimMac.h"
#include "frmEscrow.h"
#include "frmGetKeyFromUser.h"
#include "frmGetUserPassword.h"
#include "frmNewRestoreKey.h"
#include "modLogging.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

using namespace escrowtest;

namespace {

// Each subclass overrides one handler to throw; the test then checks that the window logs the
// failure and stays open and usable.
struct ThrowingEscrow : frmEscrow {
  void cmdYes_Action() override { throw std::runtime_error("workflow broke"); }
};
struct ThrowingKeyEntry : frmGetKeyFromUser {
  bool txtRecoveryKey_KeyDown(const std::string&) override { throw std::runtime_error("filter broke"); }
};
struct ThrowingPassword : frmGetUserPassword {
  void cmdOK_Action() override { throw std::runtime_error("unlock broke"); }
};
struct ThrowingNewKey : frmNewRestoreKey {
  bool EditCopy_Action() override { throw std::runtime_error("copy broke"); }
};

// Turns logging on into a scratch folder for each test, and clears the log path afterwards so that
// later tests do not write there.
class GuardedHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    modLogging::bDoLog = true;
    modLogging::sLogFile = logs_.Path() + "/Ostrevo.log";
  }
  void TearDown() override { modLogging::sLogFile.clear(); }
  // Reads the whole log file afresh on each call, so every check sees all the lines written up to
  // that moment.
  std::string Log() const {
    std::ifstream in(modLogging::sLogFile);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // True when the log holds an error line tagged with the form and handler joined by a dot, and
  // also holds the failure's message somewhere; the two need not be on the same line.
  bool Logged(const std::string& where, const std::string& what) const {
    const std::string log = Log();
    return log.find("!ERROR--->[" + where + "]") != std::string::npos && log.find(what) != std::string::npos;
  }

  ScratchFolder logs_;
};

TEST_F(GuardedHandlers, AFailedHandlerIsLoggedAndTheWindowGoesOn) {
  SimMac mac;
  {
    ModalScript script;
    script.When("frmEscrow", [&](QWidget* w) {
      // Clicked directly, not queued, so the throw has already happened when the checks that
      // follow run.
      Control<QPushButton>(w, "cmdYes")->click();
      EXPECT_TRUE(w->isVisible());
      EXPECT_TRUE(Logged("frmEscrow.cmdYes_Action", "workflow broke")) << Log();
      Click(w, "cmdCancel");
    });
    (new ThrowingEscrow)->exec();
  }
  {
    ModalScript script;
    script.When("frmGetKeyFromUser", [&](QWidget* w) {
      Type(w, "txtRecoveryKey", "ab");
      // A key the failed filter did not judge is not typed either.
      EXPECT_EQ(Control<QLineEdit>(w, "txtRecoveryKey")->text(), "");
      EXPECT_TRUE(Logged("frmGetKeyFromUser.txtRecoveryKey_KeyDown", "filter broke")) << Log();
      Type(w, "txtRecoveryKey2", "ab");
      // The second field's filter is not overridden, so the same keys are typed there and raised
      // to upper case.
      EXPECT_EQ(Control<QLineEdit>(w, "txtRecoveryKey2")->text(), "AB");
      CloseBox(w);
    });
    (new ThrowingKeyEntry)->exec();
  }
  // Cleared so that the check after this block shows the failed OK stored no password.
  App::Current().sUserID.clear();
  App::Current().sPassword.clear();
  {
    ModalScript script;
    script.When("frmGetUserPassword", [&](QWidget* w) {
      Type(w, "txtPassword", "x");
      Control<QPushButton>(w, "cmdOK")->click();
      EXPECT_TRUE(w->isVisible());
      EXPECT_TRUE(Logged("frmGetUserPassword.cmdOK_Action", "unlock broke")) << Log();
      Click(w, "cmdCancel");
    });
    EXPECT_EQ((new ThrowingPassword)->exec(), QDialog::Rejected);
  }
  EXPECT_EQ(App::Current().sPassword, "");
  {
    ModalScript script;
    script.When("frmNewRestoreKey", [&](QWidget* w) {
      // Ctrl+C on the key label reaches EditCopy_Action, whose throw must be logged like the
      // others.
      Press(Control(w, "lblKey"), Qt::Key_C, Qt::ControlModifier);
      EXPECT_TRUE(w->isVisible());
      EXPECT_TRUE(Logged("frmNewRestoreKey.EditCopy_Action", "copy broke")) << Log();
      Click(w, "cmdClose");
    });
    (new ThrowingNewKey)->exec();
  }
}

}  // namespace
