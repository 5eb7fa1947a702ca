// The banner across the top of the program's windows, and the pictures
// stored with the program.
//
// A window embeds the panel like one control, as "VARABanner1": a 7-point
// dark-red strip over an 81-point cream band with a black hairline frame,
// the banner picture near the band's left end. Windows narrower than the
// panel's 1024 points cut it off at their right edge.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QWidget>

// A picture file of the program's resources, loaded on first use and then
// shared for the whole run. A load that gives no picture is tried again on
// the next use.
class ResourcePicture {
 public:
  explicit ResourcePicture(QString path) : path_(std::move(path)) {}
  QPixmap Get();
  // Whether a load was ever attempted.
  bool Attempted() const { return attempted_; }

 private:
  QString path_;
  bool attempted_ = false;
  QPixmap cached_;
};

// The message dialog's banner (shown 490 x 66).
QPixmap crc_banner();
// The banner panel's picture (shown 320 x 48).
QPixmap tib_vara_banner();

// A filled rectangle with an optional border drawn inside its edges.
class FilledRectangle : public QWidget {
  Q_OBJECT

 public:
  FilledRectangle(QWidget* parent, QColor fill, int borderWidth, QColor borderColor = Qt::black);
  QColor FillColor() const { return fill_; }
  int BorderWidth() const { return borderWidth_; }
  QColor BorderColor() const { return borderColor_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor fill_;
  int borderWidth_;
  QColor borderColor_;
};

class VARABanner : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 1024;
  static constexpr int kHeight = 88;

  explicit VARABanner(QWidget* parent = nullptr);

  FilledRectangle* Rectangle1() const { return rectangle1_; }
  QLabel* Canvas1() const { return canvas1_; }
  FilledRectangle* Rectangle2() const { return rectangle2_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Layout();
  void CreateControls();
  // Runs once, when the panel first shows in its window.
  void Event_Open();

  FilledRectangle* rectangle1_ = nullptr;
  QLabel* canvas1_ = nullptr;
  FilledRectangle* rectangle2_ = nullptr;
  bool opened_ = false;
};
