// The escrow question window and the button-order routine: layout, Cancel
// and the close box escrowing nothing, Yes running the workflow with both
// buttons disabled.
#include "App.h"
#include "CrossPlatformUI.h"
#include "EscrowTestSupport.h"
#include "SimMac.h"
#include "clsOpenSSL.h"
#include "frmEscrow.h"
#include "modZizizuZar.h"

#include <QMenu>
#include <filesystem>
#include <QMenuBar>
#include <memory>
#include <stdexcept>

using namespace escrowtest;

namespace {

// Deletes the window directly, so a test that only inspects the layout frees the window Instance()
// handed out without running exec.
struct WindowDeleter {
  void operator()(QWidget* window) const { delete window; }
};
using WindowPtr = std::unique_ptr<frmEscrow, WindowDeleter>;

TEST(EscrowWindow, LayoutTextsButtonsAndMenuBar) {
  WindowPtr window(frmEscrow::Instance());
  EXPECT_EQ(window->windowTitle(), "Save Encryption Recovery Key for Escrow");
  EXPECT_EQ(window->Content()->size(), QSize(678, 354));
  EXPECT_TRUE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(window->lblEscrow()->geometry(), QRect(25, 100, 633, 215));
  EXPECT_EQ(window->lblEscrow()->text().toStdString(),
            "Your encryption recovery key has not been saved.\n\nThis program will escrow your encryption recovery "
            "key in a secure database maintained by Velmoria University IT. If you ever forget the password or PIN "
            "required to decrypt your computer, you will need the recovery key in order to regain access to your "
            "data. We strongly recommend that you escrow your recovery key, which you may then retrieve in "
            "Trellin.");
  EXPECT_EQ(window->lblEscrow()->font().pixelSize(), 20);
  // Cancel already stands left of Yes: the button order leaves both.
  EXPECT_EQ(window->cmdYes()->geometry(), QRect(439, 314, 214, 20));
  EXPECT_EQ(window->cmdCancel()->geometry(), QRect(347, 314, 80, 20));
  EXPECT_EQ(window->cmdYes()->text(), "Yes, Escrow My Recovery Key");
  EXPECT_EQ(window->cmdCancel()->text(), "Cancel");
  EXPECT_TRUE(window->cmdYes()->isDefault());
  EXPECT_EQ(window->CancelButton(), window->cmdCancel());
  EXPECT_EQ(Control(window.get(), "VARABanner1")->geometry(), QRect(0, 0, 1024, 88));
  ASSERT_NE(window->MenuBar(), nullptr);
  EXPECT_NE(window->MenuBar()->findChild<QMenu*>("FileMenu"), nullptr);
  EXPECT_NE(window->MenuBar()->findChild<QMenu*>("EditMenu"), nullptr);
}

// SetOkCancelLocation exchanges only the x positions: each button keeps its own y, width and
// height, as the differing sizes of the two buttons show. With Cancel already left of OK, or both
// at one x, nothing moves.
TEST(ButtonOrder, OkEndsUpRightOfCancel) {
  struct Case {
    const char* name;
    int okLeft;
    int cancelLeft;
    int okAfter;
    int cancelAfter;
  };
  const std::vector<Case> cases = {
      {"cancel already left", 439, 347, 439, 347},
      {"cancel right: exchanged", 100, 300, 300, 100},
      {"equal: nothing visible changes", 200, 200, 200, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget parent;
    QPushButton ok(&parent);
    QPushButton cancel(&parent);
    ok.setGeometry(c.okLeft, 10, 80, 20);
    cancel.setGeometry(c.cancelLeft, 12, 60, 22);
    CrossPlatformUI::SetOkCancelLocation(&ok, &cancel);
    EXPECT_EQ(ok.geometry(), QRect(c.okAfter, 10, 80, 20));
    EXPECT_EQ(cancel.geometry(), QRect(c.cancelAfter, 12, 60, 22));
  }
  // A null partner on either side throws invalid_argument, and the lone button stays at x 300.
  QPushButton alone;
  alone.move(300, 0);
  EXPECT_THROW(CrossPlatformUI::SetOkCancelLocation(&alone, nullptr), std::invalid_argument);
  EXPECT_THROW(CrossPlatformUI::SetOkCancelLocation(nullptr, &alone), std::invalid_argument);
  EXPECT_EQ(alone.x(), 300);
}

// Each way of dismissing the window must close and delete it without escrowing: bZizizuZarChanged
// stays false and the simulated Mac records no calls at all.
TEST(EscrowWindow, CancelEscapeAndCloseBoxEscrowNothing) {
  SimMac mac;
  const std::vector<std::pair<const char*, std::function<void(QWidget*)>>> ways = {
      {"Cancel", [](QWidget* w) { Click(w, "cmdCancel"); }},
      {"Escape", [](QWidget* w) { PressLater(w, Qt::Key_Escape); }},
      {"close box", [](QWidget* w) { CloseBox(w); }},
  };
  for (const auto& [name, way] : ways) {
    SCOPED_TRACE(name);
    // Reset before each way, so a flag left set by an earlier way can neither hide nor fake a
    // result.
    App::Current().bZizizuZarChanged = false;
    mac.ClearCalls();
    // Held through QPointer because closing deletes the window; the isNull check below proves the
    // deletion.
    QPointer<frmEscrow> window(frmEscrow::Instance());
    {
      // The script has its own scope, so its destructor checks that every step ran and no
      // unexpected window appeared before the expectations below run.
      ModalScript script;
      script.When("frmEscrow", way);
      window->exec();
    }
    EXPECT_TRUE(window.isNull());
    EXPECT_FALSE(App::Current().bZizizuZarChanged);
    EXPECT_EQ(mac.Calls(), "");  // no workflow: not even the system version was read
  }
}

// On the old CoreStorage profile, Yes opens the key entry window while the escrow window stays
// shown with both buttons disabled. The outcome, escrowed or skipped, is then read back from
// bZizizuZarChanged and from the recovery.enc file.
TEST(EscrowWindow, YesRunsTheWorkflowWithBothButtonsDisabledAndKeepsItsResult) {
  struct Case {
    const char* name;
    std::function<void(ModalScript&, QPointer<frmEscrow>&)> keyWindow;
    bool escrowed;
  };
  const auto buttonsDisabled = [](QPointer<frmEscrow>& escrow) {
    ASSERT_FALSE(escrow.isNull());
    EXPECT_TRUE(escrow->isVisible());
    EXPECT_FALSE(escrow->cmdYes()->isEnabled());
    EXPECT_FALSE(escrow->cmdCancel()->isEnabled());
  };
  const std::vector<Case> cases = {
      {"the key typed", [&](ModalScript& s, QPointer<frmEscrow>& escrow) {
         // Both fields get the same 24 characters, which the key filter groups into a full key, so
         // OK accepts it and the escrow goes ahead.
         s.When("frmGetKeyFromUser", [&](QWidget* w) {
           buttonsDisabled(escrow);
           Type(w, "txtRecoveryKey", "abcdefghijklmnopqrstuvwx");
           Type(w, "txtRecoveryKey2", "abcdefghijklmnopqrstuvwx");
           Click(w, "cmdOK");
         });
       }, true},
      {"the key window skipped", [&](ModalScript& s, QPointer<frmEscrow>& escrow) {
         // Skipping the key brings up a message box, which the chained Box() answers with OK; with
         // no key, nothing is escrowed.
         s.When("frmGetKeyFromUser", [&](QWidget* w) {
            buttonsDisabled(escrow);
            Click(w, "cmdCancel");
          }).Box();  // "Recovery Key Not Entered"
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimMac mac("old-corestorage");  // 10.9.4: the key is typed
    // The flag starts opposite to the expected result, so the check below passes only if the
    // workflow changed it.
    App::Current().bZizizuZarChanged = !c.escrowed;
    App::Current().sMyKey.clear();
    // Each case gets a fresh clsOpenSSL encrypter, which is reset at the end so that the next case
    // starts without one.
    App::Current().Encrypter = std::make_shared<clsOpenSSL>(std::nullopt, false);
    QPointer<frmEscrow> escrow(frmEscrow::Instance());
    {
      ModalScript script;
      script.When("frmEscrow", [](QWidget* w) { Click(w, "cmdYes"); });
      c.keyWindow(script, escrow);
      escrow->exec();
    }
    EXPECT_TRUE(escrow.isNull());
    EXPECT_EQ(App::Current().bZizizuZarChanged, c.escrowed);
    EXPECT_EQ(std::filesystem::exists(mac.Real("/Library/Application Support/Velmoria/FV/recovery.enc")),
              c.escrowed);
    App::Current().Encrypter.reset();
  }
}

}  // namespace
