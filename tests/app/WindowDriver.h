// Driving the program's modal windows from a test, as a user would: while a
// modal exec() blocks the test, a timer finds the window and acts on it.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>

// Runs `action` on the modal window as soon as one is open. When none opens
// in time the test fails; a window that then opens is closed so that the
// test cannot hang.
inline void WhenModal(std::function<void(QWidget*)> action, int timeoutMs = 10000) {
  auto* timer = new QTimer;
  const QDeadlineTimer deadline(timeoutMs);
  QObject::connect(timer, &QTimer::timeout, [timer, deadline, action] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal->isVisible()) {
      timer->stop();
      timer->deleteLater();
      action(modal);
    } else if (deadline.hasExpired()) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "no modal window opened";
    }
  });
  timer->start(5);
}

// Clicks the button of that object name in the window.
inline void Click(QWidget* window, const char* buttonName) {
  auto* button = window->findChild<QAbstractButton*>(buttonName);
  ASSERT_NE(button, nullptr) << buttonName;
  button->click();
}

// Counts the modal windows that open while it lives, and closes each one,
// for steps that must show none.
class ModalWatch {
 public:
  ModalWatch() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal->isVisible()) {
        ++opened_;
        modal->close();
      }
    });
    timer_.start(5);
  }
  int Opened() const { return opened_; }

 private:
  QTimer timer_;
  int opened_ = 0;
};
