/*
 * Implements the helpers the escrow windows share: message boxes through App::MsgBox, cursor and
 * secret clean-up, font and control factories, and FixedDialog. FixedDialog wraps a fixed-size
 * content widget in a zero-margin layout that fixes the dialog's own size, so controls are placed
 * by absolute geometry on Content(). A window registers its buttons with SetDefaultButton and
 * SetCancelButton after creating them and then calls Place; keyPressEvent relies on the cancel
 * button registered that way.
 */
#include "EscrowUI.h"

#include "App.h"
#include "MainMenuBar.h"
#include "Text.h"
#include "VARABanner.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <string.h>

namespace EscrowUI {

void MsgBox(const std::string& text, int style, const std::string& title) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // Any style other than the two icon values gives a box without an icon.
  if (style == kStopIcon) icon = QMessageBox::Critical;
  else if (style == kNoteIcon) icon = QMessageBox::Information;
  App::MsgBox(icon, text, title, QMessageBox::Ok);
}

// Override cursors stack; restoring until none is left removes every level, not only the last one
// set.
void ClearCursor() {
  while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
}

void Wipe(std::string& secret) {
  Text::Wipe(secret);
  // After the wipe, the string's buffer is released as far as the library allows.
  secret.shrink_to_fit();
}

QFont SystemFont(int points, bool bold) {
  QFont font = QApplication::font();
  // The size is applied in pixels; zero or a negative size takes App::kSystemFontSize.
  font.setPixelSize(points > 0 ? points : App::kSystemFontSize);
  font.setBold(bold);
  return font;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QRect& geometry, std::string_view text, int points,
                  bool bold, bool wrap, Qt::Alignment alignment) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setGeometry(geometry);
  // Plain text, so characters such as < are shown as written rather than read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  label->setFont(SystemFont(points, bold));
  label->setWordWrap(wrap);
  label->setAlignment(alignment);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  label->setFocusPolicy(Qt::NoFocus);
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QRect& geometry, const char* caption,
                        int points) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setObjectName(name);
  button->setGeometry(geometry);
  button->setFont(SystemFont(points));
  return button;
}

long long CharacterCount(const std::string& text) {
  long long count = 0;
  for (unsigned char c : text) {
    // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx): "é" is the two bytes C3
    // A9 and counts once, and an ASCII text counts its bytes.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

QWidget* PlaceBanner(QWidget* content) {
  auto* banner = new VARABanner(content);
  banner->setObjectName("VARABanner1");
  banner->setGeometry(0, 0, VARABanner::kWidth, VARABanner::kHeight);
  return banner;
}

FixedDialog::FixedDialog(const char* name, int width, int height, const std::string& title,
                         Qt::WindowFlags titleButtons)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | titleButtons),
      content_(new QWidget(this)) {
  setObjectName(name);
  setWindowTitle(QString::fromStdString(title));
  setModal(true);
  setSizeGripEnabled(false);
  // Closing ends the instance; the next use of the accessor builds a new one.
  setAttribute(Qt::WA_DeleteOnClose);
  content_->setObjectName("Content");
  content_->setFixedSize(width, height);
  // With the SetFixedSize constraint the dialog takes the content's fixed size, plus any menu bar,
  // with no margins or spacing around it.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(content_);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void FixedDialog::SetDefaultButton(QPushButton* button) {
  // Return presses the default button wherever the focus is.
  for (auto* other : findChildren<QPushButton*>()) other->setAutoDefault(false);
  // The button must not be null; turning auto-default off everywhere first keeps whichever button
  // has focus from taking Return.
  button->setDefault(true);
}

void FixedDialog::SetWhiteBackground() {
  QPalette palette = content_->palette();
  palette.setColor(QPalette::Window, Qt::white);
  content_->setPalette(palette);
  content_->setAutoFillBackground(true);
}

void FixedDialog::ShowApplicationMenuBar() {
  menuBar_ = MainMenuBar::Instance().NewMenuBar(this);
  // The layout's menu-bar slot places the bar above the content widget.
  layout()->setMenuBar(menuBar_);
}

void FixedDialog::Place(Placement placement) {
  // Sized first so the width and height used for centring are final.
  adjustSize();
  QRect area;
  if (placement == Placement::OverParent) {
    // The active modal window is preferred over the active window; the dialog is never centred
    // over itself.
    QWidget* parent = QApplication::activeModalWidget();
    if (parent == nullptr) parent = QApplication::activeWindow();
    if (parent != nullptr && parent != this) area = parent->frameGeometry();
  }
  // With no usable parent, or for MainScreen, the primary screen's available area is used.
  if (area.isEmpty()) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
  }
  // With no area at all the window stays where it is.
  if (area.isEmpty()) return;
  move(area.center() - QPoint(width() / 2, height() / 2));
}

void FixedDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    if (cancelButton_ != nullptr && cancelButton_->isEnabled()) cancelButton_->click();
    // Accepted even with no cancel button or a disabled one, so QDialog's own Escape handling,
    // which would reject the dialog, never runs.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace EscrowUI
