#include "frmNewRestoreKey.h"

#include "App.h"
#include "KeyEscrowMenu.h"
#include "MainMenuBar.h"
#include "rbSystemFunctions.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

using EscrowUI::MakeLabel;

namespace {


QAction* ItemNamed(const QMenu* menu, const char* name) {
  for (QAction* item : menu->actions()) {
    if (item->objectName() == QLatin1String(name)) return item;
  }
  return nullptr;
}

}  // namespace

QPointer<frmNewRestoreKey> frmNewRestoreKey::instance_;

frmNewRestoreKey* frmNewRestoreKey::Instance() {
  if (instance_.isNull()) instance_ = new frmNewRestoreKey();
  return instance_.data();
}

frmNewRestoreKey::frmNewRestoreKey()
    : FixedDialog("frmNewRestoreKey", 911, 254, "Recovery Key",
                  Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint) {
  SetWhiteBackground();
  // The application's menu bar, as it stays in place on the Mac while this
  // window is in front; here the window shows it itself.
  ShowApplicationMenuBar();
  CreateControls();
  AddMenuHandlers();
  Place(EscrowUI::Placement::MainScreen);
  App::RunGuarded("frmNewRestoreKey.Event_Open", [this] { Event_Open(); });
}

void frmNewRestoreKey::CreateControls() {
  QWidget* content = Content();
  Label1_ = MakeLabel(content, "Label1", {20, 203, 651, 31},
                      "Please record this key and place it in a secure location.", 16, false);
  lblKey_ = MakeLabel(content, "lblKey", {20, 132, 871, 59}, "", 24, true);
  lblKey_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  lblKey_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblKey_->installEventFilter(this);
  Label2_ = MakeLabel(content, "Label2", {20, 89, 773, 31}, "Your Encryption Recovery Key has been changed to:",
                      16, false);
  cmdClose_ = new QPushButton("Close", content);
  cmdClose_->setObjectName("cmdClose");
  cmdClose_->setGeometry(794, 211, 97, 20);
  cmdClose_->setFont(EscrowUI::SystemFont(12));
  VARABanner1_ = EscrowUI::PlaceBanner(content);

  SetDefaultButton(cmdClose_);
  connect(cmdClose_, &QPushButton::clicked, this,
          [this] { App::RunGuarded("frmNewRestoreKey.cmdClose_Action", [this] { cmdClose_Action(); }); });
}

void frmNewRestoreKey::AddMenuHandlers() {
  // Menu handlers go by the item's name, whichever menu bar holds it; the
  // menu bar runs this one while the window is in front.
  MainMenuBar::Instance().SetHandler(this, "EditCopy", [this] { EditCopy_Action(); });
  for (QMenu* menu : MenuBar()->findChildren<QMenu*>()) {
    connect(menu, &QMenu::aboutToShow, this, [this] {
      App::RunGuarded("frmNewRestoreKey.Event_EnableMenuItems", [this] { Event_EnableMenuItems(); });
    });
  }
}

void frmNewRestoreKey::Event_EnableMenuItems() {
  if (QMenu* editMenu = KeyEscrowMenu::Instance()->findChild<QMenu*>("EditMenu")) {
    if (QAction* editCopy = ItemNamed(editMenu, "EditCopy")) editCopy->setEnabled(true);
  }
  // The Copy item of the menu bar this window shows is the one the user sees.
  if (QAction* editCopy = MainMenuBar::Instance().Item("EditCopy")) editCopy->setEnabled(true);
}

void frmNewRestoreKey::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    App::RunGuarded("frmNewRestoreKey.Event_EnableMenuItems", [this] { Event_EnableMenuItems(); });
  }
  FixedDialog::changeEvent(event);
}

bool frmNewRestoreKey::eventFilter(QObject* watched, QEvent* event) {
  // The key label's own copy would take only its selection; the Copy
  // command takes the whole key.
  if (watched == lblKey_ && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
    if (static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
      if (event->type() == QEvent::KeyPress) {
        App::RunGuarded("frmNewRestoreKey.EditCopy_Action", [this] { EditCopy_Action(); });
      }
      event->accept();
      return true;
    }
  }
  return FixedDialog::eventFilter(watched, event);
}

void frmNewRestoreKey::Event_Open() {
  rbSystemFunctions::BringWindowToTop(static_cast<long long>(internalWinId()));
  lblKey_->setText(QString::fromStdString(App::Current().sRestoreKey));
}

bool frmNewRestoreKey::EditCopy_Action() {
  QGuiApplication::clipboard()->setText(lblKey_->text());
  return true;
}

void frmNewRestoreKey::cmdClose_Action() { close(); }
