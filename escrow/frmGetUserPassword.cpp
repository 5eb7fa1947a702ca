/*
 * Builds and runs the account-password window as a single instance that is rebuilt once it has
 * been destroyed. The constructor lays out the controls and places the window over its parent. It
 * then fills the lock picture and runs Event_Open, each under App::RunGuarded. Event_Open prefills
 * the account name and moves focus to the first field the user still has to fill. Unlock copies
 * the name and password into App and accepts, while Cancel empties both and rejects, so after exec
 * returns the caller reads only App.sUserID and App.sPassword.
 */
#include "frmGetUserPassword.h"

#include "App.h"
#include "rbSystemFunctions.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using EscrowUI::MakeLabel;
using EscrowUI::MakeButton;

namespace {


// Builds a fixed-geometry line edit in the 14-point system font. Masked fields echo as password
// dots, and the palette's base colour is set to white.
QLineEdit* MakeField(QWidget* parent, const char* name, const QRect& geometry, bool masked) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(name);
  field->setGeometry(geometry);
  field->setFont(EscrowUI::SystemFont(14));
  field->setFrame(true);
  field->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
  QPalette palette = field->palette();
  palette.setColor(QPalette::Base, Qt::white);
  field->setPalette(palette);
  return field;
}


}  // namespace

QPointer<frmGetUserPassword> frmGetUserPassword::instance_;

frmGetUserPassword* frmGetUserPassword::Instance() {
  // The QPointer turns null once the window is deleted, so a destroyed window is rebuilt here
  // instead of a dangling pointer being returned.
  if (instance_.isNull()) instance_ = new frmGetUserPassword();
  return instance_.data();
}

QPixmap frmGetUserPassword::Lock() {
  // Loaded only while the pixmap is still null, so a failed load is tried again on the next call.
  static QPixmap picture;
  if (picture.isNull()) picture.load(":/Lock.png");
  return picture;
}

frmGetUserPassword::frmGetUserPassword()
    // No title and no title-bar buttons: Unlock and Cancel are the ways out.
    : FixedDialog("frmGetUserPassword", 444, 211, "", Qt::WindowFlags()) {
  // The application's menu bar stays within reach (Quit, Edit > Paste);
  // here the window shows it itself.
  ShowApplicationMenuBar();
  CreateControls();
  Place(EscrowUI::Placement::OverParent);
  App::RunGuarded("frmGetUserPassword.Canvas1_Open", [this] { Canvas1_Open(); });
  App::RunGuarded("frmGetUserPassword.Event_Open", [this] { Event_Open(); });
}

void frmGetUserPassword::CreateControls() {
  QWidget* content = Content();
  Label1_ = MakeLabel(content, "Label1", {96, 14, 321, 56},
                      "Velmoria Whole Disk Encryption is trying to set an encryption recovery key.  Type your "
                      "password to allow this.",
                      12, true, true, Qt::AlignLeft | Qt::AlignTop);
  Label2_ = MakeLabel(content, "Label2", {20, 82, 137, 27}, "Username:", 14, false, false, Qt::AlignCenter);
  txtLoginID_ = MakeField(content, "txtLoginID", {169, 85, 255, 27}, false);
  txtPassword_ = MakeField(content, "txtPassword", {169, 119, 255, 27}, true);
  Label3_ = MakeLabel(content, "Label3", {20, 116, 137, 27}, "Password", 14, false, false, Qt::AlignCenter);
  cmdOK_ = MakeButton(content, "cmdOK", {344, 171, 80, 20}, "Unlock");
  cmdCancel_ = MakeButton(content, "cmdCancel", {252, 171, 80, 20}, "Cancel");
  Canvas1_ = new QLabel(content);
  Canvas1_->setObjectName("Canvas1");
  Canvas1_->setGeometry(20, 12, 64, 64);
  Canvas1_->setFocusPolicy(Qt::NoFocus);
  Canvas1_->setAlignment(Qt::AlignCenter);

  // Return presses Unlock; "Cancel" is no cancel button, so Escape does
  // nothing.
  SetDefaultButton(cmdOK_);
  setTabOrder(txtLoginID_, txtPassword_);
  setTabOrder(txtPassword_, cmdOK_);
  setTabOrder(cmdOK_, cmdCancel_);

  connect(cmdOK_, &QPushButton::clicked, this,
          [this] { App::RunGuarded("frmGetUserPassword.cmdOK_Action", [this] { cmdOK_Action(); }); });
  connect(cmdCancel_, &QPushButton::clicked, this,
          [this] { App::RunGuarded("frmGetUserPassword.cmdCancel_Action", [this] { cmdCancel_Action(); }); });
}

void frmGetUserPassword::Canvas1_Open() { Canvas1_->setPixmap(Lock()); }

void frmGetUserPassword::Event_Open() {
  App& app = App::Current();
  // An empty App.sUserID falls back to the logged-in user; after an earlier Unlock, the name typed
  // then is shown again.
  const std::string name = app.sUserID.empty() ? rbSystemFunctions::GetLoggedInUser() : app.sUserID;
  txtLoginID_->setText(QString::fromStdString(name));
  rbSystemFunctions::BringWindowToTop(static_cast<long long>(internalWinId()));
  // With a name prefilled, typing starts in the password field.
  if (txtLoginID_->text().isEmpty()) txtLoginID_->setFocus();
  else txtPassword_->setFocus();
}

void frmGetUserPassword::cmdOK_Action() {
  // Only the password is checked here; an empty account name is accepted and the caller treats it
  // as no answer.
  if (txtPassword_->text().isEmpty()) {
    EscrowUI::MsgBox("Please enter your password.", EscrowUI::kStopIcon, "Password is Missing");
    return;
  }
  App& app = App::Current();
  app.sUserID = txtLoginID_->text().toStdString();
  app.sPassword = txtPassword_->text().toStdString();
  // The password lives on only in App.sPassword, which the workflow wipes
  // once the key change has run.
  txtPassword_->clear();
  accept();
}

void frmGetUserPassword::cmdCancel_Action() {
  App& app = App::Current();
  app.sUserID.clear();
  // Both values are emptied on Cancel, which is how the caller tells Cancel from Unlock.
  EscrowUI::Wipe(app.sPassword);
  txtPassword_->clear();
  reject();
}
