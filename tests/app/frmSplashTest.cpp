/*
 * Tests the splash window that `frmSplash::Instance()` hands out. The accessor returns the same
 * window until that window is closed, and then a new one with the initial status text. The tests
 * check the fixed layout and colours, and that the menu bar reuses the main menu's quit action.
 * They also check that the content area shows the banner from its second column on, that `ShowNow`
 * and `SetStatusNow` paint without an event loop, and that an overlong status leaves the label's
 * geometry alone.
 */
#include "frmSplash.h"

#include "MainMenuBar.h"
#include "VARABanner.h"

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// Closes the splash and lets the closed window go, as the flow's next modal
// window would.
void CloseSplash(frmSplash& splash) {
  // Closing posts the window's deletion, and flushing `DeferredDelete` carries it out now, so the
  // next test's `Instance()` gets a new window; the close-and-reopen test checks this through a
  // `QPointer`.
  splash.close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(frmSplash, WindowAndControlsAreLaidOutAsDesigned) {
  frmSplash& splash = frmSplash::Instance();
  EXPECT_EQ(&frmSplash::Instance(), &splash);
  EXPECT_EQ(splash.objectName(), "frmSplash");
  EXPECT_EQ(splash.windowTitle(), "Quorralis");
  EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);

  QWidget* content = splash.ContentArea();
  EXPECT_EQ(content->size(), QSize(470, 181));
  EXPECT_EQ(content->palette().color(QPalette::Window), QColor(Qt::white));
  EXPECT_TRUE(content->autoFillBackground());

  auto* banner = splash.findChild<VARABanner*>("VARABanner1");
  ASSERT_EQ(banner, splash.VARABanner1());
  // The banner sits one pixel left of the content area and is far wider than it, so its first
  // column and everything past content column 469 are clipped.
  EXPECT_EQ(QRect(banner->mapTo(content, QPoint(0, 0)), banner->size()), QRect(-1, 0, 1024, 88));

  QLabel* status = splash.findChild<QLabel*>("lblStatus");
  ASSERT_EQ(status, splash.lblStatus());
  EXPECT_EQ(QRect(status->mapTo(content, QPoint(0, 0)), status->size()), QRect(20, 100, 430, 61));
  EXPECT_EQ(status->text(), "Loading Program, please wait...");
  EXPECT_EQ(status->font().pixelSize(), 24);
  EXPECT_FALSE(status->font().bold());
  EXPECT_EQ(status->alignment(), Qt::AlignCenter);
  EXPECT_FALSE(status->wordWrap());
  EXPECT_EQ(status->textInteractionFlags(), Qt::NoTextInteraction);
  EXPECT_FALSE(status->autoFillBackground());

  auto* bar = splash.findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(bar->findChild<QMenu*>("FileMenu"), nullptr);
  EXPECT_EQ(bar->findChild<QMenu*>("FileMenu")->actions().value(0), MainMenuBar::Instance().Item("FileQuit"));

  splash.show();
  // Equal minimum and maximum sizes after `show()` mean the window cannot be resized.
  EXPECT_EQ(splash.minimumSize(), splash.maximumSize());
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // A two-pixel tolerance allows for rounding when halving odd widths or heights while centring on
  // the screen's available area.
  EXPECT_LE((splash.frameGeometry().center() - screen.center()).manhattanLength(), 2);
  CloseSplash(splash);
}

TEST(frmSplash, ShowsThePanelFromItsSecondColumnOn) {
  frmSplash& splash = frmSplash::Instance();
  splash.show();
  const QImage shown = splash.ContentArea()->grab().toImage();
  CloseSplash(splash);
  VARABanner panel;
  const QImage whole = panel.grab().toImage();
  ASSERT_EQ(shown.width(), 470);
  for (int x : {0, 1, 200, 469}) {
    for (int y : {3, 7, 40, 87}) {
      SCOPED_TRACE(::testing::Message() << x << "," << y);
      // Because the banner starts at x = -1, content column x shows banner column x + 1; for
      // example, content column 0 is banner column 1 and column 469 is banner column 470.
      EXPECT_EQ(shown.pixelColor(x, y), whole.pixelColor(x + 1, y));
    }
  }
  // The band's black left edge is the panel's first column: cut off.
  EXPECT_EQ(whole.pixelColor(0, 60), QColor(Qt::black));
  EXPECT_NE(shown.pixelColor(0, 60), QColor(Qt::black));
}

TEST(frmSplash, ANewWindowAfterCloseStartsWithTheInitialText) {
  frmSplash& first = frmSplash::Instance();
  first.show();
  first.lblStatus()->setText("Processing data.  Please wait...");
  EXPECT_EQ(frmSplash::Instance().lblStatus()->text(), "Processing data.  Please wait...");
  // A `QPointer` turns null once its object is destroyed, which lets the check after `CloseSplash`
  // prove the old window was really deleted.
  QPointer<frmSplash> closed = &first;
  first.close();
  // Gone at once for the accessor, even before the window object is deleted.
  frmSplash& second = frmSplash::Instance();
  // The accessor must stop returning the closed window as soon as `close()` returns, while the old
  // object still exists.
  EXPECT_NE(&second, closed.data());
  EXPECT_EQ(second.lblStatus()->text(), "Loading Program, please wait...");
  CloseSplash(second);
  EXPECT_TRUE(closed.isNull());
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    // Returning false only observes the event, so the label still paints normally.
    return false;
  }
};

// The flow works on without letting events through while the splash is up:
// showing it and changing its text must draw it then and there.
TEST(frmSplash, IsDrawnAtOnceWhenShownAndWhenItsTextChanges) {
  frmSplash& splash = frmSplash::Instance();
  PaintCounter painted(splash.lblStatus());
  // No events are processed between this call and the checks, so any counted paint must come from
  // `ShowNow` itself.
  splash.ShowNow();
  ASSERT_NE(splash.windowHandle(), nullptr);
  EXPECT_TRUE(splash.windowHandle()->isExposed());
  EXPECT_GT(painted.count, 0);
  const int before = painted.count;
  splash.SetStatusNow("Processing data.  Please wait...");
  EXPECT_EQ(splash.lblStatus()->text(), "Processing data.  Please wait...");
  EXPECT_GT(painted.count, before);
  CloseSplash(splash);
}

TEST(frmSplash, AStatusWiderThanTheLabelStaysOnOneLine) {
  frmSplash& splash = frmSplash::Instance();
  splash.show();
  splash.lblStatus()->setText(QString(200, 'W'));
  // Letting pending layout and resize events run first would reveal any growth caused by the long
  // text.
  QCoreApplication::processEvents();
  // With word wrap off, a 200-character status is clipped inside the fixed 430×61 label rather
  // than resizing it or the window.
  EXPECT_EQ(splash.lblStatus()->geometry(), QRect(20, 100, 430, 61));
  EXPECT_EQ(splash.ContentArea()->size(), QSize(470, 181));
  CloseSplash(splash);
}

}  // namespace
