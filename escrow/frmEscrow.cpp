/*
 * Builds and drives the escrow question window. The constructor adds the menu bar, white
 * background and controls, centres the window and runs Event_Open, which puts Yes to the right of
 * Cancel, raises the window and clears the cursor. Clicks run their handlers through
 * App::RunGuarded; Yes calls modZizizuZar::EvaluateRecoverKeyOptions and stores its answer in
 * App::bZizizuZarChanged before closing. Because the dialog deletes itself on close, Instance
 * builds a new window on the next call.
 */
#include "frmEscrow.h"

#include "App.h"
#include "CrossPlatformUI.h"
#include "modZizizuZar.h"
#include "rbSystemFunctions.h"

#include <QLabel>
#include <QPushButton>

namespace {

// Two paragraphs with an empty line between them; labels here break lines
// at the platform's line end, LF.
const char* const kExplanation =
    "Your encryption recovery key has not been saved."
    "\n\n"
    "This program will escrow your encryption recovery key in a secure database maintained by Velmoria "
    "University IT. If you ever forget the password or PIN required to decrypt your computer, you will need "
    "the recovery key in order to regain access to your data. We strongly recommend that you escrow your "
    "recovery key, which you may then retrieve in Trellin.";

// This window's buttons use the default system size.
QPushButton* MakeButton(QWidget* parent, const char* name, const QRect& geometry, const char* caption) {
  // Size 0 makes SystemFont choose the default system size.
  return EscrowUI::MakeButton(parent, name, geometry, caption, 0);
}

}  // namespace

// A guarded pointer: it becomes null once the window deletes itself on close.
QPointer<frmEscrow> frmEscrow::instance_;

frmEscrow* frmEscrow::Instance() {
  if (instance_.isNull()) instance_ = new frmEscrow();
  return instance_.data();
}

frmEscrow::frmEscrow()
    : FixedDialog("frmEscrow", 678, 354, "Save Encryption Recovery Key for Escrow",
                  Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint) {
  ShowApplicationMenuBar();
  SetWhiteBackground();
  CreateControls();
  Place(EscrowUI::Placement::MainScreen);
  // Runs at the end of construction, before the window is shown.
  App::RunGuarded("frmEscrow.Event_Open", [this] { Event_Open(); });
}

void frmEscrow::CreateControls() {
  QWidget* content = Content();
  lblEscrow_ = new QLabel(content);
  lblEscrow_->setObjectName("lblEscrow");
  lblEscrow_->setGeometry(25, 100, 633, 215);
  lblEscrow_->setTextFormat(Qt::PlainText);
  lblEscrow_->setText(kExplanation);
  lblEscrow_->setFont(EscrowUI::SystemFont(20));
  lblEscrow_->setWordWrap(true);
  lblEscrow_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblEscrow_->setTextInteractionFlags(Qt::NoTextInteraction);
  lblEscrow_->setFocusPolicy(Qt::NoFocus);
  // Yes already stands to the right of Cancel (439 against 347), so SetOkCancelLocation in
  // Event_Open leaves both where they are.
  cmdYes_ = MakeButton(content, "cmdYes", {439, 314, 214, 20}, "Yes, Escrow My Recovery Key");
  cmdCancel_ = MakeButton(content, "cmdCancel", {347, 314, 80, 20}, "Cancel");
  VARABanner1_ = EscrowUI::PlaceBanner(content);

  SetDefaultButton(cmdYes_);
  SetCancelButton(cmdCancel_);
  // Tab moves from Yes to Cancel.
  setTabOrder(cmdYes_, cmdCancel_);

  connect(cmdYes_, &QPushButton::clicked, this,
          [this] { App::RunGuarded("frmEscrow.cmdYes_Action", [this] { cmdYes_Action(); }); });
  connect(cmdCancel_, &QPushButton::clicked, this,
          [this] { App::RunGuarded("frmEscrow.cmdCancel_Action", [this] { cmdCancel_Action(); }); });
}

void frmEscrow::Event_Open() {
  CrossPlatformUI::SetOkCancelLocation(cmdYes_, cmdCancel_);
  // The window's native id is passed on as a number.
  rbSystemFunctions::BringWindowToTop(static_cast<long long>(internalWinId()));
  EscrowUI::ClearCursor();
}

void frmEscrow::cmdYes_Action() {
  App& app = App::Current();
  // Reset first, so a failed workflow leaves it false rather than holding an earlier answer.
  app.bZizizuZarChanged = false;
  // Both are disabled while the workflow runs, so neither can be clicked again, and Escape, which
  // clicks Cancel only when it is enabled, does nothing.
  cmdYes_->setEnabled(false);
  cmdCancel_->setEnabled(false);
  try {
    app.bZizizuZarChanged = modZizizuZar::EvaluateRecoverKeyOptions();
  } catch (...) {
    // The workflow reports its own failures; if anything still got out,
    // the user can try again or cancel.
    cmdYes_->setEnabled(true);
    cmdCancel_->setEnabled(true);
    // Rethrown to RunGuarded; the window stays open with its buttons usable again.
    throw;
  }
  // Reached only when the workflow returned; closing deletes the window.
  close();
}

void frmEscrow::cmdCancel_Action() { close(); }
