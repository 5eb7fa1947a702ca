// Driving the escrow windows as a user would, on the offscreen platform: a
// script of steps, each waiting for a modal window of a given object name
// to be in front and then acting on it by control name and typed text.
#pragma once

#include "MainMenuBar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace escrowtest {

// A window's menu bar is the application's: shown, File with Quit, and the
// application's Edit items.
inline void ExpectApplicationMenuBar(QMenuBar* bar) {
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  ASSERT_NE(bar->findChild<QMenu*>("FileMenu"), nullptr);
  EXPECT_TRUE(bar->findChild<QMenu*>("FileMenu")->actions().contains(MainMenuBar::Instance().Item("FileQuit")));
  ASSERT_NE(bar->findChild<QMenu*>("EditMenu"), nullptr);
  EXPECT_EQ(bar->findChild<QMenu*>("EditMenu")->actions(), MainMenuBar::Instance().EditItems());
}

// What a folder holds: each entry's relative path with its content (a
// file), its target (a link) or "<folder>". Links are not followed.
inline std::map<std::string, std::string> FolderContents(const std::string& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; it != end; it.increment(error)) {
    if (error) break;
    const std::string name = fs::relative(it->path(), folder).string();
    if (it->is_symlink()) {
      entries[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      entries[name] = std::string(std::istreambuf_iterator<char>(in), {});
    } else {
      entries[name] = "<folder>";
    }
  }
  return entries;
}

template <typename T = QWidget>
T* Control(QWidget* window, const char* name) {
  T* control = window->findChild<T*>(name);
  if (control == nullptr) ADD_FAILURE() << "no control " << name << " in " << window->objectName().toStdString();
  return control;
}

// One control of a window's fixed layout: its place and, unless null, the
// text it shows.
struct ExpectedControl {
  const char* name;
  QRect geometry;
  const char* text;
};

inline void ExpectControls(QWidget* window, const std::vector<ExpectedControl>& controls) {
  for (const auto& expected : controls) {
    SCOPED_TRACE(expected.name);
    QWidget* control = Control(window, expected.name);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->geometry(), expected.geometry);
    if (expected.text == nullptr) continue;
    if (auto* label = qobject_cast<QLabel*>(control)) {
      EXPECT_EQ(label->text(), expected.text);
    } else if (auto* button = qobject_cast<QPushButton*>(control)) {
      EXPECT_EQ(button->text(), expected.text);
    } else if (auto* field = qobject_cast<QLineEdit*>(control)) {
      EXPECT_EQ(field->text(), expected.text);
    }
  }
}

inline void Press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                  const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(target, &release);
}

// A key press delivered once the current event handler has returned, for a
// key that may open another modal window.
inline void PressLater(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QPointer<QWidget> guard(target);
  QTimer::singleShot(0, [guard, key, modifiers] {
    if (guard) Press(guard, key, modifiers);
  });
}

// Types each character as one key press on the control.
inline void Type(QWidget* target, const QString& text) {
  for (QChar c : text) Press(target, c.toUpper().unicode(), Qt::NoModifier, QString(c));
}

inline void Type(QWidget* window, const char* field, const QString& text) {
  if (auto* control = Control<QLineEdit>(window, field)) Type(control, text);
}

// Clicks a button once the current event handler has returned, so that a
// click that opens another modal window does not block the script.
inline void Click(QWidget* window, const char* button) {
  if (auto* control = Control<QPushButton>(window, button)) {
    QMetaObject::invokeMethod(control, &QPushButton::click, Qt::QueuedConnection);
  }
}

inline void ClickOk(QWidget* box) {
  auto* messageBox = qobject_cast<QMessageBox*>(box);
  ASSERT_NE(messageBox, nullptr);
  QAbstractButton* ok = messageBox->button(QMessageBox::Ok);
  ASSERT_NE(ok, nullptr);
  QMetaObject::invokeMethod(ok, &QAbstractButton::click, Qt::QueuedConnection);
}

inline void CloseBox(QWidget* window) {
  QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
}

inline std::string MessageText(QWidget* box) {
  auto* messageBox = qobject_cast<QMessageBox*>(box);
  return messageBox != nullptr ? messageBox->text().toStdString() : std::string();
}

// What a message box showed.
struct Shown {
  std::string title;
  std::string text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

inline Shown Describe(QWidget* box) {
  Shown shown;
  shown.title = box->windowTitle().toStdString();
  if (auto* messageBox = qobject_cast<QMessageBox*>(box)) {
    shown.text = messageBox->text().toStdString();
    shown.icon = messageBox->icon();
  }
  return shown;
}

class ModalScript {
 public:
  using Action = std::function<void(QWidget*)>;

  ModalScript() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(5);
    // A script that got stuck must not hang the suite: after a while every
    // modal window is closed. A timer is not re-entered while its own
    // handler runs a nested event loop, so this one is separate.
    QObject::connect(&watchdog_, &QTimer::timeout, [this] {
      timedOut_ = true;
      while (QWidget* front = QApplication::activeModalWidget()) {
        front->close();
        if (QApplication::activeModalWidget() == front) break;
      }
    });
    watchdog_.setSingleShot(true);
    watchdog_.start(120000);
  }
  ~ModalScript() {
    timer_.stop();
    watchdog_.stop();
    EXPECT_FALSE(timedOut_) << "the script timed out";
    EXPECT_TRUE(steps_.empty()) << "the script waited for " << steps_.size() << " more window(s), next "
                                << (steps_.empty() ? "" : steps_.front().name);
    for (const std::string& surprise : unexpected_) ADD_FAILURE() << "unexpected window: " << surprise;
  }
  ModalScript(const ModalScript&) = delete;
  ModalScript& operator=(const ModalScript&) = delete;

  // The next modal window in front must carry this object name ("MsgBox"
  // for any message box).
  ModalScript& When(const std::string& objectName, Action action) {
    steps_.push_back({objectName, std::move(action)});
    return *this;
  }
  // A message box: its title, text and icon are kept, then OK is pressed.
  ModalScript& Box(Shown* shown = nullptr) {
    return When("MsgBox", [shown](QWidget* box) {
      if (shown != nullptr) *shown = Describe(box);
      ClickOk(box);
    });
  }

 private:
  struct Step {
    std::string name;
    Action action;
  };

  void Poll() {
    QWidget* front = QApplication::activeModalWidget();
    if (front == nullptr || front == handled_) return;
    // Any message box answers to "MsgBox", whoever made it.
    const std::string name =
        qobject_cast<QMessageBox*>(front) != nullptr ? std::string("MsgBox") : front->objectName().toStdString();
    if (steps_.empty() || steps_.front().name != name) {
      // Not what the script expects. A window the script acted on comes to
      // the front again while its handler goes on (between two windows of
      // the workflow, or when the handler lets events through); it is no
      // surprise. Any other window whose box just closed may be in front for
      // a moment, longer on a busy machine: only one that stays there for
      // seconds is a surprise, noted and got out of the way. Passing runs
      // never wait for this.
      for (const auto& seen : seen_) {
        if (seen == front) return;
      }
      if (front != waiting_) {
        waiting_ = front;
        waitingSince_.start();
        return;
      }
      if (waitingSince_.elapsed() < 10 * 1000) return;
      handled_ = front;
      Shown shown = Describe(front);
      unexpected_.push_back(name + " \"" + shown.title + "\" " + shown.text);
      if (auto* box = qobject_cast<QMessageBox*>(front)) ClickOk(box);
      else CloseBox(front);
      return;
    }
    handled_ = front;
    waiting_ = nullptr;
    seen_.emplace_back(front);
    Step step = std::move(steps_.front());
    steps_.pop_front();
    step.action(front);
  }

  QTimer timer_;
  QTimer watchdog_;
  bool timedOut_ = false;
  std::deque<Step> steps_;
  QPointer<QWidget> handled_;
  QPointer<QWidget> waiting_;
  std::vector<QPointer<QWidget>> seen_;
  QElapsedTimer waitingSince_;
  std::vector<std::string> unexpected_;
};

}  // namespace escrowtest
