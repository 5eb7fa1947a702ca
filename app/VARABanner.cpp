/*
 * Loads the banner pictures from the program's resources and builds the banner panel, a fixed 1024
 * x 88 widget. The panel holds a bordered cream FilledRectangle with a label for the picture, and
 * a dark-red FilledRectangle strip above it. The picture is loaded and put into the label only on
 * the panel's first show, not when the panel is built.
 */
#include "VARABanner.h"

#include <QPainter>
#include <QShowEvent>

QPixmap ResourcePicture::Get() {
  if (!cached_.isNull()) return cached_;
  attempted_ = true;
  // A missing or unreadable file gives a null picture: nothing is cached and
  // the next use loads again.
  cached_ = QPixmap(path_);
  return cached_;
}

QPixmap crc_banner() {
  // Each function keeps its own static ResourcePicture, built on its first call and kept for the
  // run, so later calls return the cached picture.
  static ResourcePicture picture(QStringLiteral(":/crc_banner.png"));
  return picture.Get();
}

QPixmap tib_vara_banner() {
  static ResourcePicture picture(QStringLiteral(":/tib_vara_banner.png"));
  return picture.Get();
}

FilledRectangle::FilledRectangle(QWidget* parent, QColor fill, int borderWidth, QColor borderColor)
    : QWidget(parent), fill_(fill), borderWidth_(borderWidth), borderColor_(borderColor) {
  setFocusPolicy(Qt::NoFocus);
}

void FilledRectangle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The border is the whole rectangle in the border colour, with the fill painted over all of it
  // but the edges. Rectangle1 is 1024 x 81 with width 1, so it gets black everywhere, then cream
  // over the 1022 x 79 area from 1,1, leaving a one-pixel frame. With width 0, only the fill is
  // drawn.
  painter.fillRect(rect(), borderWidth_ > 0 ? borderColor_ : fill_);
  if (borderWidth_ > 0) {
    painter.fillRect(rect().adjusted(borderWidth_, borderWidth_, -borderWidth_, -borderWidth_), fill_);
  }
}

VARABanner::VARABanner(QWidget* parent) : QWidget(parent) {
  Layout();
  CreateControls();
}

void VARABanner::Layout() {
  setObjectName("VARABanner");
  setFixedSize(kWidth, kHeight);
  // Transparent: no background of its own, and nothing in it takes focus.
  setAutoFillBackground(false);
  setFocusPolicy(Qt::NoFocus);
}

void VARABanner::CreateControls() {
  rectangle1_ = new FilledRectangle(this, QColor(0xF6, 0xF3, 0xE5), 1, Qt::black);
  rectangle1_->setObjectName("Rectangle1");
  rectangle1_->setGeometry(0, 7, 1024, 81);

  // Inside Rectangle1; at 15, 22 of the panel.
  canvas1_ = new QLabel(rectangle1_);
  canvas1_->setObjectName("Canvas1");
  canvas1_->setGeometry(15, 22 - 7, 320, 48);
  canvas1_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  canvas1_->setFocusPolicy(Qt::NoFocus);
  canvas1_->setAutoFillBackground(false);

  rectangle2_ = new FilledRectangle(this, QColor(0x8C, 0x15, 0x15), 0);
  rectangle2_->setObjectName("Rectangle2");
  rectangle2_->setGeometry(0, 0, 1024, 7);
}

void VARABanner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // showEvent runs again each time the panel is shown after being hidden; the flag keeps the
  // picture from being set more than once.
  if (!opened_) {
    opened_ = true;
    Event_Open();
  }
}

void VARABanner::Event_Open() { canvas1_->setPixmap(tib_vara_banner()); }
