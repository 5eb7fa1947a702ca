// The escrow question window: asks whether this Mac's FileVault recovery
// key is to be escrowed. Yes runs the key escrow workflow while the window
// stays open with its buttons disabled, and leaves the result in
// App.bZizizuZarChanged; Cancel and the close box escrow nothing.
#pragma once

#include "EscrowUI.h"

#include <QPointer>

class QLabel;
class QPushButton;

class frmEscrow : public EscrowUI::FixedDialog {
  Q_OBJECT

 public:
  // The one instance, built (and opened) when there is none.
  static frmEscrow* Instance();

  QLabel* lblEscrow() const { return lblEscrow_; }
  QPushButton* cmdYes() const { return cmdYes_; }
  QPushButton* cmdCancel() const { return cmdCancel_; }

  virtual void cmdYes_Action();
  virtual void cmdCancel_Action();
  virtual void Event_Open();

 protected:
  // Built through Instance(); the handlers run from the window's events.
  frmEscrow();

 private:
  void CreateControls();

  static QPointer<frmEscrow> instance_;

  QLabel* lblEscrow_ = nullptr;
  QPushButton* cmdYes_ = nullptr;
  QPushButton* cmdCancel_ = nullptr;
  QWidget* VARABanner1_ = nullptr;
};
