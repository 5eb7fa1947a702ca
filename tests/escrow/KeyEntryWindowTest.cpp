// The recovery-key entry window: its layout, the key filter that keeps both
// fields grouped as a recovery key, and what OK, Skip and the close box
// leave in App.sMyKey.
#include "App.h"
#include "DepartmentWeb.h"
#include "EscrowTestSupport.h"
#include "MainMenuBar.h"
#include "frmGetKeyFromUser.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <memory>

using namespace escrowtest;

namespace {

// Deletes the window directly, for tests that only inspect a window or feed it keys without
// running exec.
struct WindowDeleter {
  void operator()(QWidget* window) const { delete window; }
};
using WindowPtr = std::unique_ptr<frmGetKeyFromUser, WindowDeleter>;

// Follows the focus chain from a widget to the next one that takes focus by Tab; if none does, it
// comes back to the starting widget and returns it.
QWidget* NextTabStop(QWidget* from) {
  QWidget* next = from->nextInFocusChain();
  while (next != from && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
  return next;
}

// Text as a paste leaves it after a key that changed nothing: not grouped.
void SetAsPasted(QLineEdit* field, const QString& text) {
  // Pressing Left first makes the filter leave the next change ungrouped, as it does after an
  // arrow key; setText then puts the text in exactly as given.
  Press(field, Qt::Key_Left);
  field->setText(text);
}

// Pastes through the clipboard and Ctrl+V, so the text goes through the field's own paste handling
// and the key filter.
void Paste(QLineEdit* field, const QString& text) {
  QGuiApplication::clipboard()->setText(text);
  Press(field, Qt::Key_V, Qt::ControlModifier);
}

TEST(KeyEntryWindow, LayoutTextsAndButtons) {
  WindowPtr window(frmGetKeyFromUser::Instance());
  EXPECT_EQ(window->windowTitle(), "Recovery Key");
  EXPECT_EQ(window->Content()->size(), QSize(737, 428));
  EXPECT_TRUE(window->isModal());
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);

  const std::vector<ExpectedControl> controls = {
      {"Label1", {20, 264, 706, 28},
       "Enter the recovery key to participate in the Velmoria FileVault2 Key Escrow Solution."},
      {"cmdOK", {653, 382, 64, 20}, "OK"},
      {"cmdCancel", {577, 382, 64, 20}, "Skip"},
      {"Label7", {20, 108, 697, 144}, nullptr},
      {"txtRecoveryKey", {102, 301, 407, 29}, ""},
      {"Label2", {20, 342, 706, 28}, "Enter the key again to verify"},
      {"txtRecoveryKey2", {102, 379, 407, 29}, ""},
      {"VARABanner1", {0, 0, 1024, 88}, nullptr},
  };
  ExpectControls(window.get(), controls);
  const QString explanation = Control<QLabel>(window.get(), "Label7")->text();
  EXPECT_TRUE(explanation.startsWith("This computer is encrypted."));
  EXPECT_TRUE(explanation.contains("legal process.\n\nIf you do not have"));
  EXPECT_TRUE(Control<QPushButton>(window.get(), "cmdOK")->isDefault());
  EXPECT_FALSE(Control<QPushButton>(window.get(), "cmdCancel")->isDefault());
  EXPECT_EQ(window->CancelButton(), Control<QPushButton>(window.get(), "cmdCancel"));
  // Tab order: the two fields, OK, Skip.
  std::vector<QString> order;
  QWidget* stop = window->txtRecoveryKey();
  // Starting at the first field, four stops cover the whole expected cycle.
  for (int i = 0; i < 4; ++i, stop = NextTabStop(stop)) order.push_back(stop->objectName());
  EXPECT_EQ(order, (std::vector<QString>{"txtRecoveryKey", "txtRecoveryKey2", "cmdOK", "cmdCancel"}));
}

// The application's menu bar stays within reach: File > Quit, and Edit >
// Paste into the focused key field, which groups the pasted key.
TEST(KeyEntryWindow, ShowsTheApplicationMenuBarWhosePasteFillsTheFocusedField) {
  QString pasted;
  {
    ModalScript script;
    script.When("frmGetKeyFromUser", [&pasted](QWidget* w) {
      // Queued: it runs once the checks below are done, or failed.
      CloseBox(w);
      auto* window = static_cast<frmGetKeyFromUser*>(w);
      ExpectApplicationMenuBar(window->MenuBar());
      QGuiApplication::clipboard()->setText("q7rt2mkd9xpl");
      window->txtRecoveryKey2()->setFocus();
      // The shared Edit > Paste item must reach whichever key field has focus, here the second
      // one. The 12 pasted characters come out with a dash after every fourth, as q7rt-2mkd-9xpl-.
      MainMenuBar::Instance().Item("EditPaste")->trigger();
      pasted = window->txtRecoveryKey2()->text();
    });
    frmGetKeyFromUser::Instance()->exec();
  }
  EXPECT_EQ(pasted, "q7rt-2mkd-9xpl-");
}

// Instance() returns the same window until it is closed. Closing deletes it, and the next call
// builds a fresh window with an empty first field.
TEST(KeyEntryWindow, AccessorGivesTheOneInstanceAndANewOneAfterClosing) {
  frmGetKeyFromUser* first = frmGetKeyFromUser::Instance();
  EXPECT_EQ(frmGetKeyFromUser::Instance(), first);
  QPointer<frmGetKeyFromUser> watch(first);
  ModalScript script;
  script.When("frmGetKeyFromUser", [](QWidget* window) { CloseBox(window); });
  first->exec();
  EXPECT_TRUE(watch.isNull());
  WindowPtr second(frmGetKeyFromUser::Instance());
  EXPECT_NE(second.get(), nullptr);
  EXPECT_EQ(second->txtRecoveryKey()->text(), "");
}

// The key filter, one field at a time.
struct KeyCase {
  const char* name;
  std::function<void(frmGetKeyFromUser*)> input;
  QString first;
  int caret;  // -1: not checked
  // Expected text of the second field, empty unless a case types there.
  QString second = "";
};

// Each case runs on a new window. Typed letters are raised to upper case and grouped in fours with
// a dash after each group, up to 24 characters and 29 in all; for example, abcd9 becomes ABCD-9
// with the caret at 6.
TEST(KeyEntryWindow, KeyFilterGroupsTypedAndPastedKeys) {
  const QString alphabet = "abcdefghijklmnopqrstuvwxyz";
  const std::vector<KeyCase> cases = {
      {"four characters and a dash", [](auto* w) { Type(w->txtRecoveryKey(), "ab1d"); }, "AB1D-", 5},
      {"the fifth follows the dash", [](auto* w) { Type(w->txtRecoveryKey(), "abcd9"); }, "ABCD-9", 6},
      {"24 characters make 29", [&](auto* w) { Type(w->txtRecoveryKey(), alphabet.left(24)); },
       "ABCD-EFGH-IJKL-MNOP-QRST-UVWX", 29},
      {"a 25th character is dropped", [&](auto* w) { Type(w->txtRecoveryKey(), alphabet.left(25)); },
       "ABCD-EFGH-IJKL-MNOP-QRST-UVWX", 29},
      {"dash, blank, punctuation and accents are refused",
       [](auto* w) { Type(w->txtRecoveryKey(), QString::fromUtf8("ab-c d.é!")); }, "ABCD-", 5},
      {"up and down arrows change nothing",
       [](auto* w) {
         // The dash, blank, dot, é and ! are all dropped, so only abcd remain, grouped as ABCD-
         // with the caret at 5.
         Type(w->txtRecoveryKey(), "abc");
         // Up and down arrows change neither the text nor the caret, which stays at 1.
         w->txtRecoveryKey()->setCursorPosition(1);
         Press(w->txtRecoveryKey(), Qt::Key_Up);
         Press(w->txtRecoveryKey(), Qt::Key_Down);
       },
       "ABC", 1},
      {"a typed key goes to the end wherever the caret is",
       [](auto* w) {
         Type(w->txtRecoveryKey(), "abcd");
         // With the caret at 0, the typed e still lands at the end after the dash, and the caret
         // follows it to 6.
         w->txtRecoveryKey()->setCursorPosition(0);
         Type(w->txtRecoveryKey(), "e");
       },
       "ABCD-E", 6},
      {"a selection is not replaced",
       [](auto* w) {
         Type(w->txtRecoveryKey(), "abcdef");
         // Typing over a selection appends rather than replacing it: abcdef plus g gives ABCD-EFG.
         w->txtRecoveryKey()->selectAll();
         Type(w->txtRecoveryKey(), "g");
       },
       "ABCD-EFG", 8},
      {"backspace deletes without regrouping",
       [](auto* w) {
         Type(w->txtRecoveryKey(), "abcdef");
         // Caret 5 sits just after the dash in ABCD-EF, so Backspace removes the dash, leaving
         // ABCDEF with the caret at 4; no dash is put back.
         w->txtRecoveryKey()->setCursorPosition(5);
         Press(w->txtRecoveryKey(), Qt::Key_Backspace);
       },
       "ABCDEF", 4},
      {"the next typed key regroups the whole text",
       [](auto* w) {
         Type(w->txtRecoveryKey(), "abcdef");
         w->txtRecoveryKey()->setCursorPosition(5);
         Press(w->txtRecoveryKey(), Qt::Key_Backspace);
         // The next typed key regroups everything: ABCDEF plus G becomes ABCD-EFG, with the caret
         // at 8.
         Type(w->txtRecoveryKey(), "g");
       },
       "ABCD-EFG", 8},
      {"forward delete and arrows edit in place",
       [](auto* w) {
         Type(w->txtRecoveryKey(), "abcdef");
         w->txtRecoveryKey()->setCursorPosition(2);
         // Caret 2 moves left to 1, and Delete then removes the B in place: ABCD-EF becomes
         // ACD-EF, not regrouped, with the caret at 1.
         Press(w->txtRecoveryKey(), Qt::Key_Left);
         Press(w->txtRecoveryKey(), Qt::Key_Delete);
       },
       "ACD-EF", 1},
      {"existing characters keep their case, only the typed one is raised",
       [](auto* w) {
         // The pasted ab keeps its lower case; only the typed c is raised, giving abC.
         Paste(w->txtRecoveryKey(), "ab");
         Type(w->txtRecoveryKey(), "c");
       },
       "abC", 3},
      {"26 pasted letters keep 24, lower case, grouped",
       [&](auto* w) { Paste(w->txtRecoveryKey(), alphabet); }, "abcd-efgh-ijkl-mnop-qrst-uvwx", 29},
      {"pasted dashes are set anew",
       [](auto* w) { Paste(w->txtRecoveryKey(), "a-bcdef--g h"); }, "abcd-efg -h", 11},
      {"after an arrow key the next paste stays as pasted, a second is grouped",
       [](auto* w) {
         // After the Right arrow the first paste stays as pasted, abcdefg. Pasting h then groups
         // all eight letters with a trailing dash, abcd-efgh-.
         Press(w->txtRecoveryKey(), Qt::Key_Right);
         Paste(w->txtRecoveryKey(), "abcdefg");
         EXPECT_EQ(w->txtRecoveryKey()->text(), "abcdefg");
         Paste(w->txtRecoveryKey(), "h");
       },
       "abcd-efgh-", 10},
      {"a refused key in one field leaves the next paste in the other as pasted",
       [](auto* w) {
         // The dash is refused, and that refusal carries over to the other field: its next paste
         // stays as pasted, abcdefg.
         Type(w->txtRecoveryKey(), "-");
         Paste(w->txtRecoveryKey2(), "abcdefg");
       },
       "", -1, "abcdefg"},
      {"backspace in an empty field does the same",
       [](auto* w) {
         // Backspace with nothing to delete has the same effect on the paste that follows.
         Press(w->txtRecoveryKey2(), Qt::Key_Backspace);
         Paste(w->txtRecoveryKey2(), "abcdefg");
       },
       "", -1, "abcdefg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new window, the previous one having been deleted by WindowPtr.
    WindowPtr window(frmGetKeyFromUser::Instance());
    c.input(window.get());
    EXPECT_EQ(window->txtRecoveryKey()->text(), c.first);
    if (c.caret >= 0) {
      EXPECT_EQ(window->txtRecoveryKey()->cursorPosition(), c.caret);
    }
    EXPECT_EQ(window->txtRecoveryKey2()->text(), c.second);
  }
}

// Each one-character key is paired with the value that both fields' KeyDown filters must return;
// the two fields must agree on every key.
TEST(KeyEntryWindow, FilterReportsWhichKeysTheFieldEditsItself) {
  WindowPtr window(frmGetKeyFromUser::Instance());
  const std::vector<std::pair<std::string, bool>> keys = {
      {"\x08", false}, {"\x1c", false}, {"\x1d", false}, {"\x7f", false}, {"\x1e", true},
      {"\x1f", true},  {"a", true},     {"7", true},     {"-", true},     {" ", true},
  };
  for (const auto& [key, handled] : keys) {
    // The trace shows the key as a character code, since several of the keys are not printable.
    SCOPED_TRACE(static_cast<int>(key[0]));
    EXPECT_EQ(window->txtRecoveryKey_KeyDown(key), handled);
    EXPECT_EQ(window->txtRecoveryKey2_KeyDown(key), handled);
  }
}

// OK, Skip and the close box.
const QString kKey = "ABCD-EFGH-IJKL-MNOP-QRST-UVWX";

// OK with a key that is not 29 characters long, or with fields that differ, shows an Input Error
// box and returns to the window with the fields as they were. In every case sMyKey goes from old
// to empty.
TEST(KeyEntryWindow, OkRefusesIncompleteOrDifferentKeysAndKeepsTheFields) {
  struct Case {
    const char* name;
    QString first;
    QString second;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty first field", "", kKey,
       "The key that you entered ().  That key is invalid.\n\nPlease try again."},
      {"28 characters", kKey.left(28), kKey.left(28),
       "The key that you entered (" + kKey.left(28).toStdString() + ").  That key is invalid.\n\nPlease try again."},
      {"30 characters", kKey + "Z", kKey + "Z",
       "The key that you entered (" + kKey.toStdString() + "Z).  That key is invalid.\n\nPlease try again."},
      {"keys differ", kKey, "ABCD-EFGH-IJKL-MNOP-QRST-UVWY",
       "The keys that you entered do not match.\n\nPlease try again."},
      {"second field empty", kKey, "", "The keys that you entered do not match.\n\nPlease try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App::Current().sMyKey = "old";
    Shown shown;
    {
      ModalScript script;
      script
          .When("frmGetKeyFromUser",
                [&](QWidget* w) {
                  auto* window = static_cast<frmGetKeyFromUser*>(w);
                  // Set as pasted so the filter neither regroups nor trims the prepared text,
                  // which lets the 30-character case through.
                  SetAsPasted(window->txtRecoveryKey(), c.first);
                  SetAsPasted(window->txtRecoveryKey2(), c.second);
                  Click(w, "cmdOK");
                })
          .Box(&shown)
          .When("frmGetKeyFromUser", [&](QWidget* w) {
            // A second step for the same window after the box is answered: the window is still
            // shown and the first field still holds its text.
            auto* window = static_cast<frmGetKeyFromUser*>(w);
            EXPECT_TRUE(window->isVisible());
            EXPECT_EQ(window->txtRecoveryKey()->text(), c.first);
            CloseBox(w);
          });
      frmGetKeyFromUser::Instance()->exec();
    }
    EXPECT_EQ(shown.title, "Input Error");
    EXPECT_EQ(shown.icon, QMessageBox::Critical);
    EXPECT_EQ(shown.text, c.message);
    // Even a refused OK leaves sMyKey empty rather than holding its old value.
    EXPECT_EQ(App::Current().sMyKey, "");
  }
}

// The fields are compared ignoring case, but sMyKey gets the first field exactly as it stands:
// grouped, in lower case, or with blanks.
TEST(KeyEntryWindow, OkStoresTheFirstFieldAsTypedWhenTheSecondMatchesIgnoringCase) {
  struct Case {
    const char* name;
    std::function<void(QWidget*)> enter;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"typed twice, Return presses OK",
       [](QWidget* w) {
         Type(w, "txtRecoveryKey", "abcdefghijklmnopqrstuvwx");
         Type(w, "txtRecoveryKey2", "ABCDEFGHIJKLMNOPQRSTUVWX");
         // Return in the second field presses the default OK button.
         Press(Control(w, "txtRecoveryKey2"), Qt::Key_Return);
       },
       kKey.toStdString()},
      {"keys differing only in case",
       [](QWidget* w) {
         Control<QLineEdit>(w, "txtRecoveryKey")->setText("abcd-efgh-ijkl-mnop-qrst-uvwx");
         Control<QLineEdit>(w, "txtRecoveryKey2")->setText(kKey);
         Click(w, "cmdOK");
       },
       "abcd-efgh-ijkl-mnop-qrst-uvwx"},
      {"29 characters pasted as they were, blanks included",
       [](QWidget* w) {
         auto* first = Control<QLineEdit>(w, "txtRecoveryKey");
         auto* second = Control<QLineEdit>(w, "txtRecoveryKey2");
         Press(first, Qt::Key_Left);  // the next paste is not grouped
         // The paste keeps the blanks, so 24 letters and 5 blanks make 29 characters, which passes
         // the length check.
         Paste(first, "abcd efgh ijkl mnop qrst uvwx");
         Press(second, Qt::Key_Left);
         Paste(second, "ABCD EFGH IJKL MNOP QRST UVWX");
         Click(w, "cmdOK");
       },
       "abcd efgh ijkl mnop qrst uvwx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      ModalScript script;
      script.When("frmGetKeyFromUser", c.enter);
      EXPECT_EQ(frmGetKeyFromUser::Instance()->exec(), QDialog::Accepted);
    }
    EXPECT_EQ(App::Current().sMyKey, c.stored);
  }
}

// Skip, reached here by Escape as the cancel button, shows an information box; the close box shows
// none. Both leave sMyKey empty.
TEST(KeyEntryWindow, SkipExplainsAndCloseBoxIsSilentBothLeaveNoKey) {
  Shown shown;
  App::Current().sMyKey = "left over";
  {
    ModalScript script;
    script.When("frmGetKeyFromUser", [](QWidget* w) {
      Type(w, "txtRecoveryKey", "abcd");
      PressLater(w, Qt::Key_Escape);  // the cancel button: Skip
    });
    script.Box(&shown);
    frmGetKeyFromUser::Instance()->exec();
  }
  EXPECT_EQ(App::Current().sMyKey, "");
  EXPECT_EQ(shown.title, "Recovery Key Not Entered");
  EXPECT_EQ(shown.icon, QMessageBox::Information);
  EXPECT_TRUE(shown.text.starts_with(
      "You have elected not to store an encryption recovery key at this time.  To be fully in compliance with "
      "University policy a key will need to be stored.\n\nKeys are stored securely"));
  // The message must end with the service desk contact and the data security page on
  // DepartmentWeb::WebHost.
  EXPECT_TRUE(shown.text.ends_with("contact the KWR service desk at 555-010-3000 or visit https://" +
                                   std::string(DepartmentWeb::WebHost) + "/datasecurity/"))
      << shown.text;

  App::Current().sMyKey = "left over";
  {
    ModalScript script;
    // No Box step follows, so a message box here would be recorded by the script as an unexpected
    // window.
    script.When("frmGetKeyFromUser", [](QWidget* w) { CloseBox(w); });
    frmGetKeyFromUser::Instance()->exec();
  }
  EXPECT_EQ(App::Current().sMyKey, "");
}

}  // namespace
