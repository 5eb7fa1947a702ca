/*
 * A modal dialog that shows App's error text and the help-desk line under a banner picture. In
 * question mode it offers a second button, and its handlers set App.bCancelRun or quit the
 * program. Instance() hands out one dialog tracked through a QPointer. The dialog deletes itself
 * on close, and closeEvent or done sets closed_, so the next Instance() call builds a fresh one.
 * The text and button labels are read from App on the first show, so App's fields must be set
 * before the dialog is shown. Each handler runs through Guarded, which wraps it in App::RunGuarded
 * under a "frmErrorDisplay." name.
 */
#include "frmErrorDisplay.h"

#include "App.h"
#include "MainMenuBar.h"
#include "VARABanner.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QVBoxLayout>

QPointer<frmErrorDisplay> frmErrorDisplay::instance_;

frmErrorDisplay& frmErrorDisplay::Instance() {
  // The QPointer goes null only once the deleted dialog is gone. closed_ covers the time between
  // closing and deletion, when the pointer still points at a dying window.
  if (instance_.isNull() || instance_->closed_) instance_ = new frmErrorDisplay();
  return *instance_;
}

frmErrorDisplay::frmErrorDisplay() : QDialog(nullptr) {
  Layout();
  CreateControls();
}

void frmErrorDisplay::Layout() {
  setObjectName("frmErrorDisplay");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Quorralis");
  // A movable modal dialog with close, minimise and zoom boxes, no
  // full-screen mode; placed where the platform puts it.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setMenuBar(MainMenuBar::Instance().NewMenuBar(this));
  content_ = new QWidget(this);
  content_->setObjectName("ContentArea");
  content_->setFixedSize(490, 486);
  layout->addWidget(content_);
  // Not resizable.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void frmErrorDisplay::CreateControls() {
  lblDisplay_ = new QLabel(content_);
  lblDisplay_->setObjectName("lblDisplay");
  lblDisplay_->setGeometry(20, 78, 450, 356);
  lblDisplay_->setWordWrap(true);
  lblDisplay_->setTextFormat(Qt::PlainText);
  lblDisplay_->setTextInteractionFlags(Qt::NoTextInteraction);
  lblDisplay_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QFont font = lblDisplay_->font();
  // The layout counts in the Mac's points, one pixel each; so does the font.
  font.setPixelSize(18);
  font.setBold(false);
  font.setItalic(false);
  font.setUnderline(false);
  lblDisplay_->setFont(font);
  QPalette palette = lblDisplay_->palette();
  palette.setColor(QPalette::WindowText, Qt::black);
  lblDisplay_->setPalette(palette);
  lblDisplay_->setAutoFillBackground(true);  // opaque

  canvas1_ = new QLabel(content_);
  canvas1_->setObjectName("Canvas1");
  canvas1_->setGeometry(0, 0, 490, 66);
  canvas1_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  canvas1_->setFocusPolicy(Qt::NoFocus);
  canvas1_->setPixmap(crc_banner());

  cmdOK_ = new QPushButton("OK", content_);
  cmdOK_->setObjectName("cmdOK");
  cmdOK_->setGeometry(390, 446, 80, 20);
  // OK is the default button, so Return presses it. No button is auto-default, so focus on Cancel
  // does not make Cancel the default.
  cmdOK_->setDefault(true);
  cmdOK_->setAutoDefault(false);
  connect(cmdOK_, &QPushButton::clicked, this, [this] { Guarded("cmdOK_Action", &frmErrorDisplay::cmdOK_Action); });

  cmdCancel_ = new QPushButton("Cancel", content_);
  cmdCancel_->setObjectName("cmdCancel");
  cmdCancel_->setGeometry(298, 446, 80, 20);
  cmdCancel_->setAutoDefault(false);
  // Cancel stays hidden until Event_Open finds App.bShowCancel set.
  cmdCancel_->setVisible(false);
  connect(cmdCancel_, &QPushButton::clicked, this,
          [this] { Guarded("cmdCancel_Action", &frmErrorDisplay::cmdCancel_Action); });

  setTabOrder(cmdOK_, cmdCancel_);
}

void frmErrorDisplay::Guarded(const char* handlerName, void (frmErrorDisplay::*handler)()) {
  // The log name joins the two parts; for example, OK runs as "frmErrorDisplay.cmdOK_Action".
  App::RunGuarded(std::string("frmErrorDisplay.") + handlerName, [&] { (this->*handler)(); });
}

void frmErrorDisplay::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The flag belongs to this instance, so a dialog recreated by Instance() fills itself in again
  // on its own first show.
  if (opened_) return;
  opened_ = true;
  Guarded("Event_Open", &frmErrorDisplay::Event_Open);
}

void frmErrorDisplay::Event_Open() {
  App& app = App::Current();
  lblDisplay_->setText(QString::fromStdString(app.sError + "\n" + kHelpDesk));
  if (app.bShowCancel) {
    cmdCancel_->setVisible(true);
    cmdOK_->setText("Yes");
  }
  app.PopTop(static_cast<long long>(winId()));
}

void frmErrorDisplay::cmdOK_Action() {
  App& app = App::Current();
  // Quit is requested only in plain mode. In question mode this clears bCancelRun and closes
  // through accept, which ends in done.
  if (!app.bShowCancel) app.Quit(0);
  app.bCancelRun = false;
  accept();
}

void frmErrorDisplay::cmdCancel_Action() {
  App& app = App::Current();
  app.bCancelRun = true;
  app.Quit(0);
}

void frmErrorDisplay::keyPressEvent(QKeyEvent* event) {
  // Escape presses "Cancel" when there is one; in the plain mode it does
  // nothing, so only "OK" (or the close box) leaves the message.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    if (cmdCancel_->isVisible()) cmdCancel_->click();
    // Accepting the key keeps it from QDialog::keyPressEvent, whose Escape handling would call
    // reject() and close the dialog.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void frmErrorDisplay::closeEvent(QCloseEvent* event) {
  QDialog::closeEvent(event);
  // A close that was ignored leaves the dialog open, so it is not marked closed.
  if (event->isAccepted()) closed_ = true;
}

void frmErrorDisplay::done(int result) {
  // accept() and reject() both end here, so a button that closes the dialog marks it closed for
  // Instance() just as the close box does.
  closed_ = true;
  QDialog::done(result);
}
