/*
 * Tests the error window through its shared instance, with each blocking ShowModal call driven by
 * a WhenModal timer that inspects the open window and then clicks, closes or sends keys to it. The
 * App fields sError, bShowCancel and bCancelRun are the window's inputs and its answer, and they
 * are reset before and after each test. In the plain mode (bShowCancel false), OK and Return end
 * the program; in the question mode, Cancel and Escape do. Those paths therefore run inside
 * EXPECT_EXIT, while Yes, the close box and plain-mode Escape are tested in the same process.
 */
#include "frmErrorDisplay.h"

#include "App.h"
#include "MainMenuBar.h"
#include "VARABanner.h"
#include "WindowDriver.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Expected after the message on its own line, as the plain-text test checks.
const std::string kHelpDesk = "For assistance please submit a Help ticket or call (555) 010-2000.";

// Each test starts with the dialog's inputs as a run starts them.
class ErrorDisplayTest : public ::testing::Test {
 protected:
  App& app = App::Current();
  // Clearing the message and both flags gives the plain mode with the run not cancelled. TearDown
  // repeats this so that a test that turns on question mode cannot pass it on to the next test.
  void SetUp() override {
    app.sError.clear();
    app.bShowCancel = false;
    app.bCancelRun = false;
  }
  void TearDown() override { SetUp(); }
};

// Maps the control's top-left corner into the content area's coordinates and keeps the control's
// own size, so the expected rectangles do not depend on where the content area sits inside the
// window.
QRect InContent(QWidget* control, QWidget* content) {
  return QRect(control->mapTo(content, QPoint(0, 0)), control->size());
}

TEST_F(ErrorDisplayTest, WindowAndControlsAreLaidOutAsDesigned) {
  frmErrorDisplay& window = frmErrorDisplay::Instance();
  EXPECT_EQ(&frmErrorDisplay::Instance(), &window);
  EXPECT_EQ(window.objectName(), "frmErrorDisplay");
  EXPECT_EQ(window.windowTitle(), "Quorralis");
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowFullscreenButtonHint);
  EXPECT_TRUE(window.isModal());

  QWidget* content = window.ContentArea();
  EXPECT_EQ(content->size(), QSize(490, 486));
  struct Control {
    const char* name;
    QRect geometry;
  } controls[] = {
      {"lblDisplay", QRect(20, 78, 450, 356)},
      {"Canvas1", QRect(0, 0, 490, 66)},
      {"cmdOK", QRect(390, 446, 80, 20)},
      {"cmdCancel", QRect(298, 446, 80, 20)},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    auto* control = window.findChild<QWidget*>(c.name);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(InContent(control, content), c.geometry);
    EXPECT_TRUE(control->isEnabled());
  }

  EXPECT_TRUE(window.lblDisplay()->wordWrap());
  EXPECT_EQ(window.lblDisplay()->textFormat(), Qt::PlainText);
  EXPECT_EQ(window.lblDisplay()->textInteractionFlags(), Qt::NoTextInteraction);
  EXPECT_EQ(window.lblDisplay()->font().pixelSize(), 18);
  EXPECT_FALSE(window.lblDisplay()->font().bold());
  EXPECT_EQ(window.lblDisplay()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  EXPECT_TRUE(window.lblDisplay()->text().isEmpty());
  // Equal cache keys mean the banner label holds the same pixmap that crc_banner returns, not just
  // a similar-looking image.
  EXPECT_EQ(window.Canvas1()->pixmap().cacheKey(), crc_banner().cacheKey());
  EXPECT_EQ(window.Canvas1()->focusPolicy(), Qt::NoFocus);

  EXPECT_EQ(window.cmdOK()->text(), "OK");
  EXPECT_TRUE(window.cmdOK()->isDefault());
  EXPECT_EQ(window.cmdCancel()->text(), "Cancel");
  EXPECT_TRUE(window.cmdCancel()->isHidden());

  // The program's menu bar, in the window.
  auto* bar = window.findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(bar->findChild<QMenu*>("FileMenu"), nullptr);
  // The first File menu action must be the same action object that MainMenuBar holds, so the
  // window shares the program's menu instead of a copy.
  EXPECT_EQ(bar->findChild<QMenu*>("FileMenu")->actions().value(0), MainMenuBar::Instance().Item("FileQuit"));

  // Not resizable.
  window.show();
  // Equal minimum and maximum sizes leave the user no other size to drag to.
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  window.close();
}

TEST_F(ErrorDisplayTest, ShowsTheMessageThenTheHelpDeskSentenceAsPlainText) {
  // The empty message must still produce the newline before the help-desk sentence, blank lines
  // inside a message must survive, and the markup-like string must appear literally because the
  // label uses plain text.
  const std::string messages[] = {
      "",
      "You must install either Bigfix or HOLM to escrow your recovery key.",
      "It appears that the recovery key has already been saved.\n\nDo you want to create a new recovery key?",
      "<b>not</b> markup & not &amp; entities",
  };
  for (const std::string& message : messages) {
    SCOPED_TRACE(message);
    app.sError = message;
    app.bShowCancel = true;  // the question mode returns to the caller
    QString shown;
    WhenModal([&](QWidget* modal) {
      auto* window = qobject_cast<frmErrorDisplay*>(modal);
      ASSERT_NE(window, nullptr);
      shown = window->lblDisplay()->text();
      // A change while it is open does not show.
      app.sError = "changed";
      Click(window, "cmdOK");
    });
    // Blocks until the timer's action clicks OK; in question mode that returns here instead of
    // ending the program.
    frmErrorDisplay::Instance().ShowModal();
    EXPECT_EQ(shown.toStdString(), message + "\n" + kHelpDesk);
  }
}

TEST_F(ErrorDisplayTest, ALongMessageWrapsInsideTheFixedLabel) {
  // The 2000-character word cannot be broken, yet the label and content area must keep their
  // designed sizes rather than grow.
  app.sError = std::string(40, 'x') + " " + std::string(2000, 'y') + " " + std::string(300, 'z');
  app.bShowCancel = true;
  WhenModal([](QWidget* modal) {
    auto* window = qobject_cast<frmErrorDisplay*>(modal);
    EXPECT_EQ(window->lblDisplay()->size(), QSize(450, 356));
    EXPECT_EQ(window->ContentArea()->size(), QSize(490, 486));
    Click(window, "cmdOK");
  });
  frmErrorDisplay::Instance().ShowModal();
}

TEST_F(ErrorDisplayTest, QuestionModeReturnsOnYesWithTheRunGoingOn) {
  app.sError = "It appears that the recovery key has already been saved.";
  app.bShowCancel = true;
  app.bCancelRun = true;
  WhenModal([](QWidget* modal) {
    auto* window = qobject_cast<frmErrorDisplay*>(modal);
    EXPECT_EQ(window->cmdOK()->text(), "Yes");
    EXPECT_TRUE(window->cmdOK()->isDefault());
    EXPECT_TRUE(window->cmdCancel()->isVisible());
    EXPECT_EQ(window->cmdCancel()->text(), "Cancel");
    EXPECT_LT(window->cmdCancel()->x(), window->cmdOK()->x());
    Click(window, "cmdOK");
  });
  // A QPointer becomes null when its object is deleted, so this checks that answering Yes destroys
  // the shared window. Instance then builds a new one from the current bShowCancel.
  QPointer<frmErrorDisplay> first = &frmErrorDisplay::Instance();
  first->ShowModal();
  // Yes clears bCancelRun, which was set true beforehand.
  EXPECT_FALSE(app.bCancelRun);
  EXPECT_TRUE(first.isNull());

  // The caller turns the question off again: the next window is a new one
  // with "OK" alone.
  app.bShowCancel = false;
  frmErrorDisplay& second = frmErrorDisplay::Instance();
  second.show();
  EXPECT_EQ(second.cmdOK()->text(), "OK");
  EXPECT_TRUE(second.cmdCancel()->isHidden());
  second.close();
}

TEST_F(ErrorDisplayTest, TheCloseBoxReturnsToTheCallerLeavingTheAnswerAsSet) {
  for (bool showCancel : {false, true}) {
    SCOPED_TRACE(showCancel);
    app.bShowCancel = showCancel;
    app.bCancelRun = true;
    // bCancelRun was set true first, so any change that closing the window made to it would be
    // detected, in both modes.
    WhenModal([](QWidget* modal) { modal->close(); });
    frmErrorDisplay::Instance().ShowModal();
    EXPECT_TRUE(app.bCancelRun);
  }
}

TEST_F(ErrorDisplayTest, EscapeInThePlainModeLeavesTheMessageOpen) {
  bool stillOpen = false;
  WhenModal([&](QWidget* modal) {
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(modal, &escape);
    // Escape is ignored in the plain mode; because the window stays open, the action must close it
    // itself or ShowModal would never return.
    stillOpen = modal->isVisible();
    modal->close();
  });
  frmErrorDisplay::Instance().ShowModal();
  EXPECT_TRUE(stillOpen);
}

// The buttons that end the program: nothing after the modal showing runs.
void ShowAndAct(bool question, const std::function<void(QWidget*)>& act) {
  App::Current().bShowCancel = question;
  WhenModal(act);
  frmErrorDisplay::Instance().ShowModal();
  // abort does not exit with status 0, so if ShowModal ever returned, EXPECT_EXIT's check for exit
  // code 0 would fail.
  std::abort();  // not reached: the program has ended
}

TEST_F(ErrorDisplayTest, OkOfTheMessageEndsTheProgram) {
  // EXPECT_EXIT runs the statement in a child process, so the test process outlives the program's
  // exit; the empty pattern accepts any error output.
  EXPECT_EXIT(ShowAndAct(false, [](QWidget* w) { Click(w, "cmdOK"); }), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ShowAndAct(false,
                         [](QWidget* w) {
                           QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                           QApplication::sendEvent(w, &enter);
                         }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(ErrorDisplayTest, CancelOfTheQuestionEndsTheProgram) {
  // In question mode, both the Cancel button and the Escape key must end the program with status
  // 0.
  EXPECT_EXIT(ShowAndAct(true, [](QWidget* w) { Click(w, "cmdCancel"); }), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ShowAndAct(true,
                         [](QWidget* w) {
                           QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                           QApplication::sendEvent(w, &escape);
                         }),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
