#include "frmSplash.h"

#include "MainMenuBar.h"
#include "VARABanner.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>

QPointer<frmSplash> frmSplash::instance_;

frmSplash& frmSplash::Instance() {
  if (instance_.isNull() || instance_->closed_) instance_ = new frmSplash();
  return *instance_;
}

frmSplash::frmSplash() : QWidget(nullptr) {
  Layout();
  CreateControls();
}

void frmSplash::Layout() {
  setObjectName("frmSplash");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Quorralis");
  // A plain box: no title bar, so no close, minimise, zoom or full-screen.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The menu bar stays within reach: should the run stop with this window
  // open, File > Quit still ends the program.
  layout->setMenuBar(MainMenuBar::Instance().NewMenuBar(this));
  content_ = new QWidget(this);
  content_->setObjectName("ContentArea");
  content_->setFixedSize(470, 181);
  QPalette palette = content_->palette();
  palette.setColor(QPalette::Window, Qt::white);
  content_->setPalette(palette);
  content_->setAutoFillBackground(true);
  layout->addWidget(content_);
  layout->setSizeConstraint(QLayout::SetFixedSize);  // not resizable

  // Centred on the main screen.
  adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void frmSplash::CreateControls() {
  // One point left of the window's edge; the window cuts off the rest.
  banner_ = new VARABanner(content_);
  banner_->setObjectName("VARABanner1");
  banner_->move(-1, 0);

  lblStatus_ = new QLabel(QString::fromUtf8(kInitialStatus), content_);
  lblStatus_->setObjectName("lblStatus");
  lblStatus_->setGeometry(20, 100, 430, 61);
  lblStatus_->setWordWrap(false);
  lblStatus_->setTextFormat(Qt::PlainText);
  lblStatus_->setTextInteractionFlags(Qt::NoTextInteraction);
  lblStatus_->setAlignment(Qt::AlignCenter);
  QFont font = lblStatus_->font();
  // The layout counts in the Mac's points, one pixel each; so does the font.
  font.setPixelSize(24);
  font.setBold(false);
  font.setItalic(false);
  font.setUnderline(false);
  lblStatus_->setFont(font);
  QPalette palette = lblStatus_->palette();
  palette.setColor(QPalette::WindowText, Qt::black);
  lblStatus_->setPalette(palette);
  lblStatus_->setAutoFillBackground(false);  // transparent
}

namespace {

// How long a new window may take to be mapped and exposed by the window
// system; on any working display it takes milliseconds.
constexpr int kExposeWaitMs = 3000;

}  // namespace

void frmSplash::ShowNow() {
  show();
  // A window can be drawn only once the window system has exposed it, which
  // it reports through the event loop; the flow's work that follows lets no
  // events through, so the window is waited for here. Input stays queued:
  // nothing the user does runs before the flow lets it.
  QElapsedTimer waited;
  waited.start();
  while (windowHandle() != nullptr && !windowHandle()->isExposed() && waited.elapsed() < kExposeWaitMs) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (!windowHandle()->isExposed()) QThread::msleep(2);
  }
  RedrawNow();
}

void frmSplash::SetStatusNow(const QString& text) {
  lblStatus_->setText(text);
  RedrawNow();
}

void frmSplash::RedrawNow() {
  repaint();
  // Hands the drawing to the window system now, not when the loop next runs.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void frmSplash::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (event->isAccepted()) closed_ = true;
}
