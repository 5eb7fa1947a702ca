// The new-key display window and its menu: the key shown exactly as
// generated, Copy putting the whole key on the clipboard, and the menu bar
// that names its Copy item "EditCopy".
#include "App.h"
#include "EscrowTestSupport.h"
#include "KeyEscrowMenu.h"
#include "MainMenuBar.h"
#include "frmNewRestoreKey.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <memory>

using namespace escrowtest;

namespace {

// Lets a std::unique_ptr delete a window it holds, so a window made with Instance() in a test is
// destroyed when that test's scope ends.
struct WindowDeleter {
  void operator()(QWidget* window) const { delete window; }
};
using WindowPtr = std::unique_ptr<frmNewRestoreKey, WindowDeleter>;

TEST(NewKeyWindow, LayoutTextsAndMenuBar) {
  // The key is set before Instance() because the window takes lblKey's text from sRestoreKey when
  // it is built, as the next test checks for several keys.
  App::Current().sRestoreKey = "QS7M-AMWU-BZLM-BJGP-JVLU-39LE";
  WindowPtr window(frmNewRestoreKey::Instance());
  EXPECT_EQ(window->windowTitle(), "Recovery Key");
  EXPECT_EQ(window->Content()->size(), QSize(911, 254));
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  // Geometry reads x, y, width, height. For example, lblKey and cmdClose share a right edge at 891
  // (20 + 871 and 794 + 97).
  const std::vector<ExpectedControl> controls = {
      {"Label1", {20, 203, 651, 31}, "Please record this key and place it in a secure location."},
      {"lblKey", {20, 132, 871, 59}, "QS7M-AMWU-BZLM-BJGP-JVLU-39LE"},
      {"Label2", {20, 89, 773, 31}, "Your Encryption Recovery Key has been changed to:"},
      {"cmdClose", {794, 211, 97, 20}, "Close"},
      {"VARABanner1", {0, 0, 1024, 88}, nullptr},
  };
  ExpectControls(window.get(), controls);
  // Close is the default button, so Return closes the window. With no cancel button registered,
  // Escape is not routed to any button.
  EXPECT_TRUE(window->cmdClose()->isDefault());
  EXPECT_EQ(window->CancelButton(), nullptr);
  EXPECT_TRUE(window->lblKey()->wordWrap());
  // Mouse selection must stay possible, because the Copy test selects part of the key before
  // copying.
  EXPECT_TRUE(window->lblKey()->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_EQ(window->lblKey()->font().pixelSize(), 24);
  EXPECT_TRUE(window->lblKey()->font().bold());
  ASSERT_NE(window->MenuBar(), nullptr);
  QMenu* edit = window->MenuBar()->findChild<QMenu*>("EditMenu");
  ASSERT_NE(edit, nullptr);
  // The window's Edit menu must hold the very QAction that MainMenuBar lists as "EditCopy", so
  // triggering that application item reaches this window.
  EXPECT_TRUE(edit->actions().contains(MainMenuBar::Instance().Item("EditCopy")));
}

TEST(NewKeyWindow, ShowsTheKeyExactlyAsGenerated) {
  // Mixed case, markup with blanks and quotes, and the empty key: the label must show each one
  // unchanged, neither rendered as rich text nor trimmed.
  for (const std::string key : {"abcd-EFGH-ijkl-MNOP-qrst-UVWX", "  <b>ABCD</b> & 'x'  ", ""}) {
    App::Current().sRestoreKey = key;
    WindowPtr window(frmNewRestoreKey::Instance());
    EXPECT_EQ(window->lblKey()->text().toStdString(), key);
  }
}

TEST(NewKeyWindow, CopyTakesTheWholeKeyWhateverIsSelected) {
  const std::string key = "QS7M-AMWU-BZLM-BJGP-JVLU-39LE";
  App::Current().sRestoreKey = key;
  struct Case {
    const char* name;
    std::function<void(frmNewRestoreKey*)> copy;
  };
  const std::vector<Case> cases = {
      {"Edit > Copy with nothing selected", [](auto*) { MainMenuBar::Instance().Item("EditCopy")->trigger(); }},
      {"Edit > Copy with part of the key selected",
       [](auto* w) {
         // Selects the first four characters. Copy must still put all of the key on the clipboard,
         // not the selection.
         w->lblKey()->setSelection(0, 4);
         MainMenuBar::Instance().Item("EditCopy")->trigger();
       }},
      {"Cmd+C in the key label with part selected",
       [](auto* w) {
         // Selects four characters after the first dash, then presses the copy shortcut inside the
         // label itself rather than using the menu.
         w->lblKey()->setSelection(5, 4);
         Press(w->lblKey(), Qt::Key_C, Qt::ControlModifier);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The clipboard is seeded with other text, so a copy that does nothing fails the check below
    // instead of passing on a leftover key.
    QGuiApplication::clipboard()->setText("something else");
    {
      ModalScript script;
      // The script runs while exec() blocks. It must click Close so that exec() returns and the
      // loop can continue.
      script.When("frmNewRestoreKey", [&](QWidget* w) {
        c.copy(static_cast<frmNewRestoreKey*>(w));
        EXPECT_TRUE(w->isVisible());
        Click(w, "cmdClose");
      });
      frmNewRestoreKey::Instance()->exec();
    }
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), key);
    // Copying reads the key but must leave sRestoreKey as it was.
    EXPECT_EQ(App::Current().sRestoreKey, key);
  }
}

TEST(NewKeyWindow, CloseButtonReturnAndCloseBoxAllJustClose) {
  App::Current().sRestoreKey = "KEY";
  const std::vector<std::pair<const char*, std::function<void(QWidget*)>>> ways = {
      {"Close", [](QWidget* w) { Click(w, "cmdClose"); }},
      {"Return", [](QWidget* w) { PressLater(w, Qt::Key_Return); }},
      {"close box", [](QWidget* w) { CloseBox(w); }},
  };
  for (const auto& [name, way] : ways) {
    SCOPED_TRACE(name);
    // QPointer does not own the window and becomes null once the window is deleted, which shows
    // that each way of closing also destroys it.
    QPointer<frmNewRestoreKey> window(frmNewRestoreKey::Instance());
    {
      ModalScript script;
      script.When("frmNewRestoreKey", way);
      window->exec();
    }
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(App::Current().sRestoreKey, "KEY");
  }
}

TEST(KeyEscrowMenuBar, OneInstanceWithItsCopyItemEnabledByTheWindow) {
  KeyEscrowMenu* menu = KeyEscrowMenu::Instance();
  // Instance() must give back the same object on every call.
  EXPECT_EQ(KeyEscrowMenu::Instance(), menu);
  QMenu* edit = menu->findChild<QMenu*>("EditMenu");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->title(), "&Edit");
  ASSERT_EQ(edit->actions().size(), 1);
  QAction* copy = edit->actions().front();
  EXPECT_EQ(copy->objectName(), "EditCopy");
  EXPECT_EQ(copy->text(), "&Copy Recovery Key to Clipboard");
  // The shortcut is the platform's standard Copy sequence, the same one the label test presses.
  EXPECT_EQ(copy->shortcut(), QKeySequence(QKeySequence::Copy));
  EXPECT_TRUE(copy->isVisible());

  // Both items are disabled first, so the checks below prove that Event_EnableMenuItems is what
  // enabled them.
  copy->setEnabled(false);
  MainMenuBar::Instance().Item("EditCopy")->setEnabled(false);
  WindowPtr window(frmNewRestoreKey::Instance());
  window->Event_EnableMenuItems();
  EXPECT_TRUE(copy->isEnabled());
  EXPECT_TRUE(MainMenuBar::Instance().Item("EditCopy")->isEnabled());
}

}  // namespace
