// The new-key display window: shows the personal recovery key FileVault has
// just generated (App.sRestoreKey), once, so the user can record it. While
// it is the active window, Edit > Copy puts the whole key on the clipboard.
#pragma once

#include "EscrowUI.h"

#include <QPointer>

class QLabel;
class QPushButton;

class frmNewRestoreKey : public EscrowUI::FixedDialog {
  Q_OBJECT

 public:
  // The one instance, built (and opened) when there is none.
  static frmNewRestoreKey* Instance();

  QLabel* Label1() const { return Label1_; }
  QLabel* lblKey() const { return lblKey_; }
  QLabel* Label2() const { return Label2_; }
  QPushButton* cmdClose() const { return cmdClose_; }

  virtual void cmdClose_Action();
  virtual void Event_EnableMenuItems();
  virtual void Event_Open();
  // The Copy command of the Edit menu: the whole key, whatever part of it
  // is selected. True: the command is handled.
  virtual bool EditCopy_Action();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

  // Built through Instance(); the handlers run from the window's events.
  frmNewRestoreKey();

 private:
  void CreateControls();
  void AddMenuHandlers();

  static QPointer<frmNewRestoreKey> instance_;

  QLabel* Label1_ = nullptr;
  QLabel* lblKey_ = nullptr;
  QLabel* Label2_ = nullptr;
  QPushButton* cmdClose_ = nullptr;
  QWidget* VARABanner1_ = nullptr;
};
