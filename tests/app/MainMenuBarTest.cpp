/*
 * Tests the MainMenuBar singleton: the menus and items that each new bar gets, that every bar
 * shares the same actions, and how Edit items are routed. An Edit item goes to a handler
 * registered for the active window, or else to the focused text field. A throwing handler is
 * logged and leaves the item usable. Windows are made active and events are processed before any
 * item is triggered.
 */
#include "MainMenuBar.h"

#include "App.h"
#include "SimMac.h"
#include "modLogging.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns a bar's top-level actions as their menus, in order; an action without a menu gives null.
QList<QMenu*> MenusOf(QMenuBar* bar) {
  QList<QMenu*> menus;
  for (QAction* action : bar->actions()) menus.append(action->menu());
  return menus;
}

TEST(MainMenuBar, IsOneInstanceForTheWholeRun) { EXPECT_EQ(&MainMenuBar::Instance(), &MainMenuBar::Instance()); }

TEST(MainMenuBar, FileHoldsQuitAndEditTheStandardItemsInOrder) {
  QWidget window;
  QMenuBar* bar = MainMenuBar::Instance().NewMenuBar(&window);
  const QList<QMenu*> menus = MenusOf(bar);
  ASSERT_EQ(menus.size(), 2);
  EXPECT_EQ(menus[0]->objectName(), "FileMenu");
  EXPECT_EQ(menus[0]->title(), "&File");
  EXPECT_EQ(menus[1]->objectName(), "EditMenu");
  EXPECT_EQ(menus[1]->title(), "&Edit");

  const QList<QAction*> file = menus[0]->actions();
  ASSERT_EQ(file.size(), 1);
  EXPECT_EQ(file[0]->objectName(), "FileQuit");
  EXPECT_EQ(file[0]->text(), "&Quit");
  EXPECT_EQ(file[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

  // The Edit items expected, in order. A separator's text is not checked.
  struct Entry {
    const char* name;
    const char* text;
    QKeySequence shortcut;
    bool separator;
  } expected[] = {
      {"EditUndo", "&Undo", QKeySequence(Qt::CTRL | Qt::Key_Z), false},
      {"EditSeparator1", "-", QKeySequence(), true},
      {"EditCut", "Cu&t", QKeySequence(Qt::CTRL | Qt::Key_X), false},
      {"EditCopy", "&Copy", QKeySequence(Qt::CTRL | Qt::Key_C), false},
      {"EditPaste", "&Paste", QKeySequence(Qt::CTRL | Qt::Key_V), false},
      {"EditClear", "&Delete", QKeySequence(), false},
      {"EditSeparator2", "-", QKeySequence(), true},
      {"EditSelectAll", "Select &All", QKeySequence(Qt::CTRL | Qt::Key_A), false},
  };
  const QList<QAction*> edit = menus[1]->actions();
  // std::size is cast to qsizetype so that it compares with the list's size type.
  ASSERT_EQ(edit.size(), static_cast<qsizetype>(std::size(expected)));
  for (qsizetype i = 0; i < edit.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(edit[i]->objectName(), expected[i].name);
    EXPECT_EQ(edit[i]->isSeparator(), expected[i].separator);
    if (!expected[i].separator) {
      EXPECT_EQ(edit[i]->text(), expected[i].text);
    }
    EXPECT_EQ(edit[i]->shortcut(), expected[i].shortcut);
    EXPECT_TRUE(edit[i]->isVisible());
    EXPECT_TRUE(edit[i]->isEnabled());
  }
}

TEST(MainMenuBar, EveryWindowsBarHoldsTheSameItems) {
  QWidget first, second;
  QMenuBar* a = MainMenuBar::Instance().NewMenuBar(&first);
  QMenuBar* b = MainMenuBar::Instance().NewMenuBar(&second);
  // Each window gets its own bar, but the actions inside are the same objects, owned by the
  // singleton and found by object name. An unknown name gives null.
  EXPECT_NE(a, b);
  EXPECT_EQ(MenusOf(a)[1]->actions(), MenusOf(b)[1]->actions());
  EXPECT_EQ(MenusOf(a)[0]->actions().value(0), MainMenuBar::Instance().Item("FileQuit"));
  EXPECT_EQ(MainMenuBar::Instance().Item("EditCopy")->parent(), &MainMenuBar::Instance());
  EXPECT_EQ(MainMenuBar::Instance().Item("NoSuchItem"), nullptr);
}

TEST(MainMenuBar, QuitEndsTheProgram) {
  // Triggering Quit must exit the child with status 0; abort would show that trigger returned.
  EXPECT_EXIT(
      {
        MainMenuBar::Instance().Item("FileQuit")->trigger();
        std::abort();  // never reached
      },
      ::testing::ExitedWithCode(0), "");
}

// A window shown and made the active one, as when the user works in it.
std::unique_ptr<QWidget> ActiveWindow() {
  auto window = std::make_unique<QWidget>();
  window->resize(200, 100);
  window->show();
  QApplication::setActiveWindow(window.get());
  // Processing events lets showing and activation take effect before any item is triggered, since
  // routing depends on the active window.
  QCoreApplication::processEvents();
  return window;
}

TEST(MainMenuBar, EditItemsGoToTheActiveWindowsHandlerElseToTheFocusedText) {
  auto window = ActiveWindow();
  // The window owns the field through its Qt parent, so resetting the window deletes the field
  // too.
  auto* field = new QLineEdit("recovery words", window.get());
  field->show();
  field->setFocus();
  field->selectAll();
  QCoreApplication::processEvents();

  QApplication::clipboard()->setText("before");
  // With no handler, Copy reaches the focused field and copies its selection.
  MainMenuBar::Instance().Item("EditCopy")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "recovery words");

  int handled = 0;
  // A handler for the active window takes Copy instead, so the clipboard keeps "before".
  MainMenuBar::Instance().SetHandler(window.get(), "EditCopy", [&] { ++handled; });
  QApplication::clipboard()->setText("before");
  MainMenuBar::Instance().Item("EditCopy")->trigger();
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(QApplication::clipboard()->text(), "before");

  // Other items still reach the text control.
  MainMenuBar::Instance().Item("EditClear")->trigger();
  EXPECT_EQ(field->text(), "");
  MainMenuBar::Instance().Item("EditUndo")->trigger();
  EXPECT_EQ(field->text(), "recovery words");

  // The handler goes with its window.
  window.reset();
  auto other = ActiveWindow();
  MainMenuBar::Instance().Item("EditCopy")->trigger();
  EXPECT_EQ(handled, 1);
}

TEST(MainMenuBar, AReadOnlyFieldIsCopiedButNeverChanged) {
  auto window = ActiveWindow();
  auto* field = new QLineEdit("shown once", window.get());
  field->setReadOnly(true);
  field->show();
  field->setFocus();
  field->selectAll();
  QCoreApplication::processEvents();
  QApplication::clipboard()->setText("typed");
  // Cut, Delete and Paste must all leave the read-only text unchanged, while Copy still works
  // afterwards.
  for (const char* item : {"EditCut", "EditClear", "EditPaste"}) {
    MainMenuBar::Instance().Item(item)->trigger();
    EXPECT_EQ(field->text(), "shown once") << item;
  }
  MainMenuBar::Instance().Item("EditCopy")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "shown once");
}

TEST(MainMenuBar, AFailingHandlerIsLoggedAndTheItemStaysUsable) {
  ScratchFolder scratch;
  // Logging goes to a scratch file so the error line can be read back. It is switched off at the
  // end so that later tests do not log.
  modLogging::bDoLog = true;
  modLogging::sLogFile = scratch.Path() + "/test.log";

  auto window = ActiveWindow();
  int calls = 0;
  MainMenuBar::Instance().SetHandler(window.get(), "EditCopy", [&] {
    // Throws only on the first call, so the second trigger shows that the item still reaches its
    // handler.
    if (++calls == 1) throw std::runtime_error("clipboard unavailable");
  });
  MainMenuBar::Instance().Item("EditCopy")->trigger();
  MainMenuBar::Instance().Item("EditCopy")->trigger();
  EXPECT_EQ(calls, 2);
  // The error line holds the marker, the bracketed location, "Exception Error in" with the
  // location again, and the message.
  EXPECT_NE(
      Slurp(modLogging::sLogFile)
          .find("!ERROR--->[MainMenuBar.EditCopy] Exception Error in MainMenuBar.EditCopy: clipboard unavailable"),
      std::string::npos)
      << Slurp(modLogging::sLogFile);
  modLogging::sLogFile.clear();
  modLogging::bDoLog = false;
}

}  // namespace
