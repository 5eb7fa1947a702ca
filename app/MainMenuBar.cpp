/*
 * Builds, on first use, one shared set of File and Edit actions owned by this object; every
 * window's menu bar built by NewMenuBar holds those same actions. Quit ends the run through
 * App::Quit, while each Edit trigger goes through Dispatch, which prefers a handler the active
 * window registered for that item name and otherwise applies the operation to the focused text
 * control. Handlers are kept per window and item name and dropped once their window is destroyed.
 */
#include "MainMenuBar.h"

#include "App.h"

#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <algorithm>

// The first call must come after the application object exists, since the constructor takes
// QCoreApplication::instance() as its parent; before that the instance would have no owner.
MainMenuBar& MainMenuBar::Instance() {
  // Owned by the application object, so it lives exactly as long as the run.
  static MainMenuBar* instance = new MainMenuBar();
  return *instance;
}

MainMenuBar::MainMenuBar() : QObject(QCoreApplication::instance()) {
  setObjectName("MainMenuBar");
  // The item lists are filled only here, once, so every later bar shows the same QAction objects.
  FileMenu();
  EditMenu();
}

QAction* MainMenuBar::NewItem(QList<QAction*>& menu, const char* name, const QString& text, const QString& shortcut) {
  auto* item = new QAction(text, this);
  item->setObjectName(name);
  // "Ctrl" is the platform's command key: Cmd on a Mac.
  if (!shortcut.isEmpty()) item->setShortcut(QKeySequence(shortcut, QKeySequence::PortableText));
  // NoRole keeps the platform from moving an item into the application menu by guessing from its
  // text; Quit then asks for QuitRole explicitly.
  item->setMenuRole(QAction::NoRole);
  menu.append(item);
  return item;
}

QAction* MainMenuBar::NewSeparator(QList<QAction*>& menu, const char* name) {
  auto* separator = new QAction(QStringLiteral("-"), this);
  separator->setObjectName(name);
  separator->setSeparator(true);
  menu.append(separator);
  return separator;
}

void MainMenuBar::FileMenu() {
  QAction* quit = NewItem(fileItems_, "FileQuit", QStringLiteral("&Quit"), QStringLiteral("Ctrl+Q"));
  quit->setMenuRole(QAction::QuitRole);
  // Quitting is terminal: the close steps run and the process ends.
  connect(quit, &QAction::triggered, this, [] { App::Current().Quit(0); });
}

void MainMenuBar::EditMenu() {
  struct Entry {
    const char* name;
    const char* text;
    const char* shortcut;  // nullptr: a separator
  };
  // A nullptr shortcut marks a separator, while an empty one gives a real item with no key:
  // EditClear becomes "&Delete" with no shortcut, because NewItem skips empty text.
  static constexpr Entry entries[] = {
      {"EditUndo", "&Undo", "Ctrl+Z"},  {"EditSeparator1", "-", nullptr},           {"EditCut", "Cu&t", "Ctrl+X"},
      {"EditCopy", "&Copy", "Ctrl+C"},  {"EditPaste", "&Paste", "Ctrl+V"},          {"EditClear", "&Delete", ""},
      {"EditSeparator2", "-", nullptr}, {"EditSelectAll", "Select &All", "Ctrl+A"},
  };
  for (const Entry& entry : entries) {
    if (entry.shortcut == nullptr) {
      NewSeparator(editItems_, entry.name);
      continue;
    }
    QAction* item = NewItem(editItems_, entry.name, QString::fromUtf8(entry.text), QString::fromUtf8(entry.shortcut));
    const QString name = QString::fromUtf8(entry.name);
    // The name is copied into the lambda, so it outlives this loop's entry.
    connect(item, &QAction::triggered, this, [this, name] { Dispatch(name); });
  }
}

QAction* MainMenuBar::Item(const QString& name) const {
  // File is searched before Edit, and the first item whose object name matches is returned.
  for (const auto* items : {&fileItems_, &editItems_}) {
    for (QAction* item : *items) {
      if (item->objectName() == name) return item;
    }
  }
  return nullptr;
}

QMenuBar* MainMenuBar::NewMenuBar(QWidget* window) {
  auto* bar = new QMenuBar(window);
  bar->setObjectName("MainMenuBar");
  // Never the desktop's global bar: each window shows its own.
  bar->setNativeMenuBar(false);
  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  file->setObjectName("FileMenu");
  file->addActions(fileItems_);
  QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
  edit->setObjectName("EditMenu");
  edit->addActions(editItems_);
  return bar;
}

void MainMenuBar::SetHandler(QWidget* window, const QString& itemName, std::function<void()> handler) {
  // A single pass both prunes entries whose window was destroyed (QPointer is null) and drops any
  // earlier handler for the same window and item, so each pair holds at most one handler; a null
  // window or empty handler therefore only removes.
  std::erase_if(handlers_, [&](const WindowHandler& h) {
    return h.window.isNull() || (h.window == window && h.itemName == itemName);
  });
  if (window != nullptr && handler) handlers_.push_back({window, itemName, std::move(handler)});
}

void MainMenuBar::Dispatch(const QString& itemName) {
  // An exception is logged under a name such as "MainMenuBar.EditCopy" and never reaches the event
  // loop.
  App::RunGuarded("MainMenuBar." + itemName.toStdString(), [&] {
    if (!RunWindowHandler(itemName)) ApplyToFocusedText(itemName);
  });
}

bool MainMenuBar::RunWindowHandler(const QString& itemName) {
  // A modal dialog wins over the active window, and window() climbs to the top-level widget so
  // that a handler registered on that window matches.
  QWidget* window = QApplication::activeModalWidget();
  if (window == nullptr) window = QApplication::activeWindow();
  if (window == nullptr) return false;
  window = window->window();
  for (const WindowHandler& h : handlers_) {
    if (h.window == window && h.itemName == itemName) {
      // A copy: the handler may replace or remove itself.
      const std::function<void()> handler = h.handler;
      handler();
      return true;
    }
  }
  return false;
}

void MainMenuBar::ApplyToFocusedText(const QString& itemName) {
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr) {
    // The window system may not have made the front window active (no
    // window manager): its own focused control is the one meant.
    QWidget* front = QApplication::activeModalWidget();
    if (front == nullptr) front = QApplication::activeWindow();
    if (front != nullptr) focus = front->focusWidget();
  }
  // A read-only control can still be copied from and selected in.
  const bool changesText = itemName == "EditCut" || itemName == "EditPaste" || itemName == "EditClear";
  // One generic lambda serves all three control types, which share these operation names; only
  // Delete differs: a line edit's del() removes the selection or the next character, the text
  // edits only the selection.
  auto apply = [&](auto* text, auto&& clear) {
    if (text->isReadOnly() && changesText) return;
    if (itemName == "EditUndo") text->undo();
    else if (itemName == "EditCut") text->cut();
    else if (itemName == "EditCopy") text->copy();
    else if (itemName == "EditPaste") text->paste();
    else if (itemName == "EditClear") clear();
    else if (itemName == "EditSelectAll") text->selectAll();
  };
  // Any other focused widget, or none, leaves the item without effect.
  if (auto* line = qobject_cast<QLineEdit*>(focus)) {
    apply(line, [line] { line->del(); });
  } else if (auto* edit = qobject_cast<QTextEdit*>(focus)) {
    apply(edit, [edit] { edit->textCursor().removeSelectedText(); });
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
    apply(plain, [plain] { plain->textCursor().removeSelectedText(); });
  }
}
