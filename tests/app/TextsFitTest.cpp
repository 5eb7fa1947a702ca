// Every text the windows show fits the control that holds it: the controls
// keep their designed sizes, so the program's font must be narrow enough.
// Each window is built as the program builds it, and each label's and
// button's text is measured with the control's own font, word-wrapped where
// the label wraps.
#include "App.h"
#include "DepartmentWeb.h"
#include "SimMac.h"
#include "frmErrorDisplay.h"
#include "frmEscrow.h"
#include "frmGetKeyFromUser.h"
#include "frmGetUserPassword.h"
#include "frmNewRestoreKey.h"
#include "frmSplash.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A window built for measuring, removed afterwards.
struct WindowDeleter {
  void operator()(QWidget* window) const {
    window->close();
    delete window;
  }
};
using WindowPtr = std::unique_ptr<QWidget, WindowDeleter>;

// What a push button's frame and margins leave for its caption.
constexpr int kButtonMargins = 8;

std::string Describe(const QWidget* control) {
  return control->window()->objectName().toStdString() + "." + control->objectName().toStdString();
}

// The texts of every label and button of `window` fit their controls, in
// the program's own font.
void ExpectTextsFit(QWidget* window) {
  int measured = 0;
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (label->text().isEmpty() || label->objectName().isEmpty()) continue;
    SCOPED_TRACE(Describe(label) + " \"" + label->text().toStdString() + "\"");
    ++measured;
    EXPECT_EQ(QFontInfo(label->font()).family().toStdString(), App::SystemFontFamily().toStdString());
    const QFontMetrics metrics(label->font());
    const QRect room = label->contentsRect();
    const int flags = static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    // Laid out in unlimited height: what it needs, not what it was given.
    const QRect needed = metrics.boundingRect(QRect(room.left(), room.top(), room.width(), 100000), flags,
                                              label->text());
    EXPECT_LE(needed.width(), room.width());
    EXPECT_LE(needed.height(), room.height());
  }
  for (QPushButton* button : window->findChildren<QPushButton*>()) {
    if (button->text().isEmpty() || button->objectName().isEmpty()) continue;
    SCOPED_TRACE(Describe(button) + " \"" + button->text().toStdString() + "\"");
    ++measured;
    EXPECT_EQ(QFontInfo(button->font()).family().toStdString(), App::SystemFontFamily().toStdString());
    const QFontMetrics metrics(button->font());
    EXPECT_LE(metrics.horizontalAdvance(button->text()) + kButtonMargins, button->width());
    EXPECT_LE(metrics.height(), button->height());
  }
  EXPECT_GT(measured, 0) << window->objectName().toStdString();
}

TEST(TextsFit, TheSplashStatusTexts) {
  frmSplash& splash = frmSplash::Instance();
  for (const char* status : {"Loading Program, please wait...", "Processing data.  Please wait..."}) {
    splash.lblStatus()->setText(status);
    ExpectTextsFit(&splash);
  }
  splash.close();
}

TEST(TextsFit, TheMessagesOfTheRunWithTheHelpDeskSentence) {
  const std::string eol = "\n";
  const std::string messages[] = {
      "You must install either Bigfix or HOLM to escrow your recovery key.",
      "The device enrollment process gathers basic information about your computer via a brief questionnaire. "
      "Enrollment also associates a computer with the person who is responsible for its data security." +
          eol + eol + "Please enroll this device first by downloading the appropriate program from:" + eol +
          DepartmentWeb::EnrollmentPageURL,
      "It appears that the computer's hard drive has not yet been encrypted.  Please encrypt the hard drive "
      "before running this program.",
      "It appears that the recovery key has already been saved." + eol + eol +
          "Do you want to create a new recovery key?",
      "Unable to generate a recovery key!",
  };
  App& app = App::Current();
  for (bool question : {false, true}) {
    for (const std::string& message : messages) {
      app.sError = message;
      app.bShowCancel = question;
      frmErrorDisplay& window = frmErrorDisplay::Instance();
      window.show();  // the text is set when the window opens
      ASSERT_TRUE(window.lblDisplay()->text().startsWith(QString::fromStdString(message)));
      ExpectTextsFit(&window);
      window.close();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  app.sError.clear();
  app.bShowCancel = false;
}

TEST(TextsFit, TheEscrowWindows) {
  SimMac mac;
  App& app = App::Current();
  // The widest characters a key can hold.
  app.sRestoreKey = "WWWW-WWWW-WWWW-WWWW-WWWW-WWWW";
  const std::pair<const char*, std::function<QWidget*()>> windows[] = {
      {"frmEscrow", [] { return frmEscrow::Instance(); }},
      {"frmGetKeyFromUser", [] { return frmGetKeyFromUser::Instance(); }},
      {"frmGetUserPassword", [] { return frmGetUserPassword::Instance(); }},
      {"frmNewRestoreKey", [] { return frmNewRestoreKey::Instance(); }},
  };
  for (const auto& [name, make] : windows) {
    SCOPED_TRACE(name);
    WindowPtr window(make());
    ExpectTextsFit(window.get());
  }
  app.sRestoreKey.clear();
  app.sMyKey.clear();
  app.sUserID.clear();
}

}  // namespace
