/*
 * Tests the VARABanner panel: its size, the placement, parentage and focus policy of its three
 * child controls, the colours of its two rectangles, and what a grab of it draws. It also checks
 * that the banner picture is put into Canvas1 only when the panel is shown. Finally it checks that
 * ResourcePicture loads a file only when asked, retries while the file is missing, and keeps the
 * first pixmap it loads.
 */
#include "VARABanner.h"

#include "SimMac.h"

#include <QFile>
#include <QImage>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

TEST(VARABanner, PanelHasItsControlsWhereTheyBelong) {
  VARABanner panel;
  EXPECT_EQ(panel.size(), QSize(1024, 88));
  EXPECT_EQ(panel.focusPolicy(), Qt::NoFocus);
  EXPECT_FALSE(panel.autoFillBackground());

  struct Case {
    const char* name;
    QRect inPanel;
  } cases[] = {
      {"Rectangle1", QRect(0, 7, 1024, 81)},
      {"Canvas1", QRect(15, 22, 320, 48)},
      {"Rectangle2", QRect(0, 0, 1024, 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* control = panel.findChild<QWidget*>(c.name);
    ASSERT_NE(control, nullptr);
    // mapTo gives each control's origin in panel coordinates. Canvas1 is a child of Rectangle1,
    // which sits at (0, 7), so Canvas1 is expected at (15, 22) though its own position is (15,
    // 15).
    EXPECT_EQ(QRect(control->mapTo(&panel, QPoint(0, 0)), control->size()), c.inPanel);
    EXPECT_EQ(control->focusPolicy(), Qt::NoFocus);
  }
  EXPECT_EQ(panel.Canvas1()->parentWidget(), panel.Rectangle1());

  EXPECT_EQ(panel.Rectangle1()->FillColor(), QColor(246, 243, 229));
  EXPECT_EQ(panel.Rectangle1()->BorderWidth(), 1);
  EXPECT_EQ(panel.Rectangle1()->BorderColor(), QColor(Qt::black));
  EXPECT_EQ(panel.Rectangle2()->FillColor(), QColor(140, 21, 21));
  EXPECT_EQ(panel.Rectangle2()->BorderWidth(), 0);
}

TEST(VARABanner, DrawsRedStripCreamBandAndFrame) {
  VARABanner panel;
  const QImage image = panel.grab().toImage();
  // Row 3 lies in Rectangle2's 7-pixel strip (rows 0 to 6). Row 7 is the first row of Rectangle1,
  // where its 1-pixel black border is drawn, and row 87 is its last, since 7 + 81 = 88.
  EXPECT_EQ(image.pixelColor(500, 3), QColor(140, 21, 21));
  EXPECT_EQ(image.pixelColor(500, 7), QColor(Qt::black));   // the band's top edge
  EXPECT_EQ(image.pixelColor(0, 50), QColor(Qt::black));    // its left edge
  EXPECT_EQ(image.pixelColor(500, 87), QColor(Qt::black));  // its bottom edge
  // Column 1 is the first pixel inside the left border, so the cream fill starts there.
  EXPECT_EQ(image.pixelColor(1, 50), QColor(246, 243, 229));
  EXPECT_EQ(image.pixelColor(500, 50), QColor(246, 243, 229));
}

TEST(VARABanner, PictureIsSetWhenThePanelOpens) {
  QWidget window;
  window.resize(470, 181);
  auto* panel = new VARABanner(&window);
  // Before the panel is shown the canvas holds no pixmap.
  EXPECT_TRUE(panel->Canvas1()->pixmap().isNull());
  window.show();
  const QPixmap shown = panel->Canvas1()->pixmap();
  ASSERT_FALSE(shown.isNull());
  // The same cache key means the shown pixmap is the shared one from tib_vara_banner, not a new
  // load.
  EXPECT_EQ(shown.cacheKey(), tib_vara_banner().cacheKey());
  EXPECT_EQ(shown.size(), QSize(320, 48));
}

TEST(Pictures, BothBannersComeWithTheProgramInTheirAreasSizes) {
  EXPECT_EQ(crc_banner().size(), QSize(490, 66));
  EXPECT_EQ(tib_vara_banner().size(), QSize(320, 48));
  // Loaded once, then shared.
  EXPECT_EQ(crc_banner().cacheKey(), crc_banner().cacheKey());
}

TEST(Pictures, LoadedOnceAndRetriedOnlyWhileMissing) {
  ScratchFolder folder;
  const QString path = QString::fromStdString(folder.Path() + "/lock.png");
  ResourcePicture picture(path);
  EXPECT_FALSE(picture.Attempted());

  // Missing: no picture, and nothing is kept.
  EXPECT_TRUE(picture.Get().isNull());
  // A failed Get still marks the picture as attempted, yet the next Get reads the file again,
  // which is what lets the image saved below be picked up.
  EXPECT_TRUE(picture.Attempted());

  QImage image(8, 8, QImage::Format_ARGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(path));
  const QPixmap first = picture.Get();
  ASSERT_FALSE(first.isNull());

  // Later uses never touch the file again.
  std::filesystem::remove(path.toStdString());
  // The file is gone, yet Get returns the pixmap kept from the first successful load.
  EXPECT_EQ(picture.Get().cacheKey(), first.cacheKey());
}

}  // namespace
