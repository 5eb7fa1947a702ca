// Answers every message box with OK while it lives, and remembers each.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <string>
#include <vector>

namespace test_support {

// Polls every 10 ms through the Qt event loop, so boxes are answered only while that loop runs,
// for example inside a modal box's own exec loop.
class BoxWatcher {
 public:
  struct Box {
    QMessageBox::Icon icon;
    std::string title;
    std::string text;
  };

  BoxWatcher() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { AnswerOpenBoxes(); });
    timer_.start();
  }
  BoxWatcher(const BoxWatcher&) = delete;
  BoxWatcher& operator=(const BoxWatcher&) = delete;

  const std::vector<Box>& Boxes() const { return boxes_; }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& box : boxes_) texts.push_back(box.text);
    return texts;
  }

 private:
  void AnswerOpenBoxes() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      // Hidden boxes are skipped, so a box that was answered but not yet destroyed is not recorded
      // a second time.
      if (box == nullptr || !box->isVisible()) continue;
      boxes_.push_back({box->icon(), box->windowTitle().toStdString(), box->text().toStdString()});
      // Recorded before done(), which closes the box and makes its exec return Ok.
      box->done(QMessageBox::Ok);
    }
  }

  QTimer timer_;
  std::vector<Box> boxes_;
};

}  // namespace test_support
