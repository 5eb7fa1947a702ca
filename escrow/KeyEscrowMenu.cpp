#include "KeyEscrowMenu.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

KeyEscrowMenu* KeyEscrowMenu::Instance() {
  // Never deleted: a widget must not outlive the application object, and
  // this one is meant to live as long as the program.
  static QPointer<KeyEscrowMenu> instance;
  if (instance.isNull()) instance = new KeyEscrowMenu();
  return instance.data();
}

KeyEscrowMenu::KeyEscrowMenu() {
  setObjectName("KeyEscrowMenu");
  EditMenu();
}

void KeyEscrowMenu::EditMenu() {
  auto* editMenu = new QMenu(this);
  editMenu->setObjectName("EditMenu");
  editMenu->menuAction()->setObjectName("EditMenu");
  editMenu->setTitle("&Edit");
  editMenu->menuAction()->setVisible(true);
  addMenu(editMenu);

  auto* editCopy = new QAction(this);
  editCopy->setObjectName("EditCopy");
  editCopy->setText("&Copy Recovery Key to Clipboard");
  editCopy->setVisible(true);
  editCopy->setShortcut(QKeySequence::Copy);
  findChild<QMenu*>("EditMenu")->addAction(editCopy);
}
