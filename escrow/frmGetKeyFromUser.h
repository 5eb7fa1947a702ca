// The recovery-key entry window: the user types the existing FileVault
// recovery key twice. Each field keeps its text grouped as a recovery key
// (six groups of four joined by dashes); OK accepts the key into
// App.sMyKey when the first field is complete and the second matches it.
#pragma once

#include "EscrowUI.h"

#include <QPointer>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class VARABanner;

class frmGetKeyFromUser : public EscrowUI::FixedDialog {
  Q_OBJECT

 public:
  // The one instance, built (and opened) when there is none.
  static frmGetKeyFromUser* Instance();

  QLabel* Label1() const { return Label1_; }
  QPushButton* cmdOK() const { return cmdOK_; }
  QPushButton* cmdCancel() const { return cmdCancel_; }
  QLabel* Label7() const { return Label7_; }
  QLineEdit* txtRecoveryKey() const { return txtRecoveryKey_; }
  QLabel* Label2() const { return Label2_; }
  QLineEdit* txtRecoveryKey2() const { return txtRecoveryKey2_; }

  virtual void cmdOK_Action();
  virtual void cmdCancel_Action();
  // The key filter: `key` is the text of the key pressed; true when the key
  // is handled here and the field must not insert it itself.
  virtual bool txtRecoveryKey_KeyDown(const std::string& key);
  virtual void txtRecoveryKey_TextChange();
  virtual bool txtRecoveryKey2_KeyDown(const std::string& key);
  virtual void txtRecoveryKey2_TextChange();
  virtual void Event_Open();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

  // Built through Instance(); the handlers run from the window's events.
  frmGetKeyFromUser();

 private:
  void CreateControls();
  bool KeyDown(QLineEdit* field, const std::string& key);
  void TextChange(QLineEdit* field);
  static std::string ProcessRecoveryKeyString(const std::string& text);

  static QPointer<frmGetKeyFromUser> instance_;

  // Set by every key event of either field, cleared by the next text change,
  // which then leaves the text as it is.
  bool bKeyProcessed = false;

  QLabel* Label1_ = nullptr;
  QPushButton* cmdOK_ = nullptr;
  QPushButton* cmdCancel_ = nullptr;
  QLabel* Label7_ = nullptr;
  QLineEdit* txtRecoveryKey_ = nullptr;
  QLabel* Label2_ = nullptr;
  QLineEdit* txtRecoveryKey2_ = nullptr;
  QWidget* VARABanner1_ = nullptr;
};
