// The program's menu bar: File with Quit, and the standard Edit menu.
//
// There is one set of menu items for the whole run. A Mac shows one menu
// bar for the application; here every window that shows a menu bar gets a
// bar of its own (NewMenuBar), and all of those bars hold the same items,
// so an item found by name is the same object in every window.
//
// Items are QActions named as the items are named ("FileQuit", "EditCopy",
// ...); each bar's two menus are QMenus named "FileMenu" and "EditMenu".
// Edit items act on the focused text control, unless the active window
// installed a handler for the item by its name (SetHandler).
#pragma once

#include <QAction>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QMenu;
class QMenuBar;

class MainMenuBar : public QObject {
  Q_OBJECT

 public:
  // The one instance, created on the first call and kept for the whole run.
  static MainMenuBar& Instance();

  // The items of the File menu and of the Edit menu, in menu order
  // (separators included).
  const QList<QAction*>& FileItems() const { return fileItems_; }
  const QList<QAction*>& EditItems() const { return editItems_; }
  // An item by its name; nullptr for an unknown name.
  QAction* Item(const QString& name) const;

  // A new menu bar for `window` (its parent), showing File and Edit with the
  // shared items. The window places it: QMainWindow::setMenuBar, or a
  // layout's setMenuBar.
  QMenuBar* NewMenuBar(QWidget* window);

  // `window` handles the item `itemName` itself while it is the active
  // window; the handler goes with the window. An empty handler removes it.
  void SetHandler(QWidget* window, const QString& itemName, std::function<void()> handler);

 private:
  MainMenuBar();
  // The menus' builders, File first so that it stands left of Edit.
  void FileMenu();
  void EditMenu();
  QAction* NewItem(QList<QAction*>& menu, const char* name, const QString& text, const QString& shortcut);
  QAction* NewSeparator(QList<QAction*>& menu, const char* name);

  // What an Edit item does: the active window's handler, else the focused
  // text control's own operation.
  void Dispatch(const QString& itemName);
  bool RunWindowHandler(const QString& itemName);
  static void ApplyToFocusedText(const QString& itemName);

  struct WindowHandler {
    QPointer<QWidget> window;
    QString itemName;
    std::function<void()> handler;
  };

  QList<QAction*> fileItems_;
  QList<QAction*> editItems_;
  std::vector<WindowHandler> handlers_;
};
