// A menu bar with one Edit menu whose item copies the new recovery key.
// Nothing installs it as a menu bar; the new-key window enables its item
// whenever it enables its menu items, and handles the Copy item of the menu
// bar it shows, which carries the same name "EditCopy".
#pragma once

#include <QMenuBar>

class KeyEscrowMenu : public QMenuBar {
  Q_OBJECT

 public:
  // The one instance, made with its items on first use; it lives until the
  // program ends.
  static KeyEscrowMenu* Instance();

 private:
  KeyEscrowMenu();
  // Builds "&Edit" with its one item "&Copy Recovery Key to Clipboard".
  void EditMenu();
};
