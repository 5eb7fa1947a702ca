// The account password window: the account name and password FileVault
// needs to generate a new personal recovery key. The answer goes to
// App.sUserID and App.sPassword ("Unlock"), or both are emptied ("Cancel").
#pragma once

#include "EscrowUI.h"

#include <QPixmap>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;

class frmGetUserPassword : public EscrowUI::FixedDialog {
  Q_OBJECT

 public:
  // The one instance, built (and opened) when there is none.
  static frmGetUserPassword* Instance();

  // The lock picture "Lock.png", loaded once and kept for the run.
  static QPixmap Lock();

  QLabel* Label1() const { return Label1_; }
  QLabel* Label2() const { return Label2_; }
  QLineEdit* txtLoginID() const { return txtLoginID_; }
  QLineEdit* txtPassword() const { return txtPassword_; }
  QLabel* Label3() const { return Label3_; }
  QPushButton* cmdOK() const { return cmdOK_; }
  QPushButton* cmdCancel() const { return cmdCancel_; }
  QLabel* Canvas1() const { return Canvas1_; }

  virtual void cmdOK_Action();
  virtual void cmdCancel_Action();
  virtual void Canvas1_Open();
  virtual void Event_Open();

 protected:
  // Built through Instance(); the handlers run from the window's events.
  frmGetUserPassword();

 private:
  void CreateControls();

  static QPointer<frmGetUserPassword> instance_;

  QLabel* Label1_ = nullptr;
  QLabel* Label2_ = nullptr;
  QLineEdit* txtLoginID_ = nullptr;
  QLineEdit* txtPassword_ = nullptr;
  QLabel* Label3_ = nullptr;
  QPushButton* cmdOK_ = nullptr;
  QPushButton* cmdCancel_ = nullptr;
  QLabel* Canvas1_ = nullptr;
};
