#include "EscrowUI.h"

#include "modLogging.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <cstring>
#include <exception>
#include <string.h>

namespace EscrowUI {

void MsgBox(const std::string& text, int style, const std::string& title) {
  QMessageBox box;
  box.setObjectName("MsgBox");
  box.setWindowTitle(QString::fromStdString(title));
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(text));
  if (style == kStopIcon) box.setIcon(QMessageBox::Critical);
  else if (style == kNoteIcon) box.setIcon(QMessageBox::Information);
  else box.setIcon(QMessageBox::NoIcon);
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

void ClearCursor() {
  while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
}

void Wipe(std::string& secret) {
  if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
  secret.clear();
  secret.shrink_to_fit();
}

bool Guard(const char* where, const std::function<void()>& handler) {
  std::string reason;
  try {
    handler();
    return true;
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "unknown error";
  }
  try {
    modLogging::LogMessage(0, 3, std::string("[") + where + "] Exception Error: " + reason, false);
  } catch (...) {
    // The log itself failed; the window still goes on.
  }
  return false;
}

QFont SystemFont(int pointSize, bool bold) {
  QFont font = QApplication::font();
  if (pointSize > 0) font.setPointSize(pointSize);
  font.setBold(bold);
  return font;
}

long long CharacterCount(const std::string& text) {
  long long count = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

QWidget* PlaceBanner(QWidget* content) {
  auto* banner = new QWidget(content);
  banner->setObjectName("VARABanner1");
  banner->setGeometry(0, 0, 1024, 88);
  banner->setFocusPolicy(Qt::NoFocus);
  return banner;
}

QMenuBar* ApplicationMenuBar() { return nullptr; }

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
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(content_);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void FixedDialog::SetDefaultButton(QPushButton* button) {
  // Return presses the default button wherever the focus is.
  for (auto* other : findChildren<QPushButton*>()) other->setAutoDefault(false);
  button->setDefault(true);
}

void FixedDialog::SetWhiteBackground() {
  QPalette palette = content_->palette();
  palette.setColor(QPalette::Window, Qt::white);
  content_->setPalette(palette);
  content_->setAutoFillBackground(true);
}

void FixedDialog::SetMenuBar(QMenuBar* menuBar) {
  menuBar_ = menuBar;
  menuBar_->setParent(this);
  // On this platform a window shows its menu bar itself, above its content.
  menuBar_->setNativeMenuBar(false);
  layout()->setMenuBar(menuBar_);
}

void FixedDialog::Place(Placement placement) {
  adjustSize();
  QRect area;
  if (placement == Placement::OverParent) {
    QWidget* parent = QApplication::activeModalWidget();
    if (parent == nullptr) parent = QApplication::activeWindow();
    if (parent != nullptr && parent != this) area = parent->frameGeometry();
  }
  if (area.isEmpty()) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
  }
  if (area.isEmpty()) return;
  move(area.center() - QPoint(width() / 2, height() / 2));
}

void FixedDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    if (cancelButton_ != nullptr && cancelButton_->isEnabled()) cancelButton_->click();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace EscrowUI
