/*
 * Builds the recovery-key entry window and keeps both key fields in groups of four characters
 * joined by dashes. Typed keys reach KeyDown through eventFilter before the field sees them;
 * KeyDown appends an uppercased letter or digit, regroups the whole text itself and sets
 * bKeyProcessed so that TextChange ignores the change notification that follows. Text that arrives
 * any other way, such as a paste, reaches TextChange with the flag clear and is regrouped there.
 * OK checks length and equality and leaves the key in App::sMyKey; Skip shows an explanation and
 * rejects.
 */
#include "frmGetKeyFromUser.h"

#include "App.h"
#include "DepartmentWeb.h"
#include "Text.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

using EscrowUI::MakeLabel;
using EscrowUI::MakeButton;

namespace {

// Two paragraphs with an empty line between them; labels here break lines
// at the platform's line end, LF.
const char* const kExplanation =
    "This computer is encrypted. As part of the encryption process, an encryption recovery key was "
    "automatically generated, which you may use to recover data if you ever forget your PIN or password. "
    "Velmoria will store this key securely, in accordance with University privacy policies, to be released "
    "only for your own data recovery, or for use in a legitimate investigation approved by the University, "
    "or if compelled by legal process."
    "\n\n"
    "If you do not have your encryption recovery key currently available (written on paper, or securely "
    "saved by other means), you can run this program again to store the key at a later date. Your computer "
    "will remain encrypted.";

// Two paragraphs split by two line ends, ending with the data-security page on
// DepartmentWeb::WebHost.
std::string SkipMessage() {
  return std::string(
             "You have elected not to store an encryption recovery key at this time.  To be fully in "
             "compliance with University policy a key will need to be stored.") +
         Text::EndOfLine + Text::EndOfLine +
         "Keys are stored securely and only used in accordance with University privacy policies. When you "
         "have your key available please rerun the installer and enter the key. The status of your machine "
         "as encrypted but not fully Velmoria VARA compliant has been recorded.  If you have lost your key "
         "or have questions about encryption keys please contact the KWR service desk at 555-010-3000 or "
         "visit https://" +
         DepartmentWeb::WebHost + "/datasecurity/";
}

// Key codes the fields leave to their own editing and caret movement:
// backspace, left arrow, right arrow, forward delete.
bool IsEditingKey(unsigned char code) { return code == 8 || code == 28 || code == 29 || code == 127; }

// ASCII only: a letter such as "é" is not accepted.
bool IsAsciiLetterOrDigit(unsigned char code) {
  return (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z');
}

// The key text a field's key filter sees, in the Mac's key codes; "" for a
// key the platform handles before the field (focus, default and cancel
// buttons, shortcuts such as paste) or that types nothing.
std::string KeyText(const QKeyEvent* event) {
  // Any key pressed with Control or Meta gives no key text, so the field handles it itself, and a
  // paste then arrives through TextChange.
  if ((event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) != 0) return {};
  switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      // Empty, so eventFilter passes these on for focus changes and the default and cancel
      // buttons.
      return {};
    case Qt::Key_Home: return "\x01";
    case Qt::Key_End: return "\x04";
    case Qt::Key_Backspace: return "\x08";
    case Qt::Key_PageUp: return "\x0b";
    case Qt::Key_PageDown: return "\x0c";
    case Qt::Key_Left: return "\x1c";
    case Qt::Key_Right: return "\x1d";
    case Qt::Key_Up: return "\x1e";
    case Qt::Key_Down: return "\x1f";
    case Qt::Key_Delete: return "\x7f";
    // Any other key gives its typed text; KeyDown looks only at its first byte.
    default: return event->text().toStdString();
  }
}


// Normal echo, so the key shows as typed, in bold 16-point black text on white.
QLineEdit* MakeKeyField(QWidget* parent, const char* name, const QRect& geometry) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(name);
  field->setGeometry(geometry);
  field->setFont(EscrowUI::SystemFont(16, true));
  field->setEchoMode(QLineEdit::Normal);
  field->setFrame(true);
  field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QPalette palette = field->palette();
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, Qt::black);
  field->setPalette(palette);
  return field;
}


}  // namespace

// A guarded pointer that becomes null once the window deletes itself on close.
QPointer<frmGetKeyFromUser> frmGetKeyFromUser::instance_;

frmGetKeyFromUser* frmGetKeyFromUser::Instance() {
  if (instance_.isNull()) instance_ = new frmGetKeyFromUser();
  return instance_.data();
}

frmGetKeyFromUser::frmGetKeyFromUser()
    : FixedDialog("frmGetKeyFromUser", 737, 428, "Recovery Key",
                  Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint) {
  SetWhiteBackground();
  // The application's menu bar stays within reach (Quit, Edit > Paste into
  // a key field); here the window shows it itself.
  ShowApplicationMenuBar();
  CreateControls();
  Place(EscrowUI::Placement::MainScreen);
  App::RunGuarded("frmGetKeyFromUser.Event_Open", [this] { Event_Open(); });
}

void frmGetKeyFromUser::CreateControls() {
  QWidget* content = Content();
  Label1_ = MakeLabel(content, "Label1", {20, 264, 706, 28},
                      "Enter the recovery key to participate in the Velmoria FileVault2 Key Escrow Solution.", 16,
                      true);
  cmdOK_ = MakeButton(content, "cmdOK", {653, 382, 64, 20}, "OK");
  cmdCancel_ = MakeButton(content, "cmdCancel", {577, 382, 64, 20}, "Skip");
  Label7_ = MakeLabel(content, "Label7", {20, 108, 697, 144}, kExplanation, 14, false);
  txtRecoveryKey_ = MakeKeyField(content, "txtRecoveryKey", {102, 301, 407, 29});
  Label2_ = MakeLabel(content, "Label2", {20, 342, 706, 28}, "Enter the key again to verify", 16, true);
  txtRecoveryKey2_ = MakeKeyField(content, "txtRecoveryKey2", {102, 379, 407, 29});
  VARABanner1_ = EscrowUI::PlaceBanner(content);

  SetDefaultButton(cmdOK_);
  SetCancelButton(cmdCancel_);
  setTabOrder(txtRecoveryKey_, txtRecoveryKey2_);
  setTabOrder(txtRecoveryKey2_, cmdOK_);
  setTabOrder(cmdOK_, cmdCancel_);
  // Focus starts in the first key field.
  txtRecoveryKey_->setFocus();

  connect(cmdOK_, &QPushButton::clicked, this,
          [this] { App::RunGuarded("frmGetKeyFromUser.cmdOK_Action", [this] { cmdOK_Action(); }); });
  connect(cmdCancel_, &QPushButton::clicked, this,
          [this] { App::RunGuarded("frmGetKeyFromUser.cmdCancel_Action", [this] { cmdCancel_Action(); }); });
  connect(txtRecoveryKey_, &QLineEdit::textChanged, this, [this] {
    App::RunGuarded("frmGetKeyFromUser.txtRecoveryKey_TextChange", [this] { txtRecoveryKey_TextChange(); });
  });
  connect(txtRecoveryKey2_, &QLineEdit::textChanged, this, [this] {
    App::RunGuarded("frmGetKeyFromUser.txtRecoveryKey2_TextChange", [this] { txtRecoveryKey2_TextChange(); });
  });
  // Key presses in either field reach eventFilter before the field handles them.
  txtRecoveryKey_->installEventFilter(this);
  txtRecoveryKey2_->installEventFilter(this);
}

bool frmGetKeyFromUser::eventFilter(QObject* watched, QEvent* event) {
  // Anything other than a key press on one of the two fields takes the usual path.
  if (event->type() != QEvent::KeyPress || (watched != txtRecoveryKey_ && watched != txtRecoveryKey2_)) {
    return FixedDialog::eventFilter(watched, event);
  }
  const std::string key = KeyText(static_cast<QKeyEvent*>(event));
  // Returning false lets the field or the dialog handle the key.
  if (key.empty()) return false;
  // A key the filter failed on is not typed either.
  bool handled = true;
  if (watched == txtRecoveryKey_) {
    App::RunGuarded("frmGetKeyFromUser.txtRecoveryKey_KeyDown",
                    [&] { handled = txtRecoveryKey_KeyDown(key); });
  } else {
    App::RunGuarded("frmGetKeyFromUser.txtRecoveryKey2_KeyDown",
                    [&] { handled = txtRecoveryKey2_KeyDown(key); });
  }
  // True keeps the key from reaching the field.
  return handled;
}

void frmGetKeyFromUser::Event_Open() {
  // A key left over from an earlier window is wiped each time this window opens.
  EscrowUI::Wipe(App::Current().sMyKey);
  EscrowUI::ClearCursor();
}

void frmGetKeyFromUser::cmdOK_Action() {
  EscrowUI::ClearCursor();
  const std::string first = txtRecoveryKey_->text().toStdString();
  // 29 characters is the full grouped form: 24 key characters plus 5 dashes, as
  // ProcessRecoveryKeyString builds it.
  if (EscrowUI::CharacterCount(first) != 29) {
    EscrowUI::MsgBox("The key that you entered (" + first + ").  That key is invalid." + Text::EndOfLine +
                         Text::EndOfLine + "Please try again.",
                     EscrowUI::kStopIcon, "Input Error");
    return;
  }
  const std::string second = txtRecoveryKey2_->text().toStdString();
  if (!Text::Equals(first, second)) {
    EscrowUI::MsgBox(std::string("The keys that you entered do not match.") + Text::EndOfLine + Text::EndOfLine +
                         "Please try again.",
                     EscrowUI::kStopIcon, "Input Error");
    return;
  }
  // Only a full-length key entered the same way twice reaches the shared App record.
  App::Current().sMyKey = first;
  accept();
}

void frmGetKeyFromUser::cmdCancel_Action() {
  EscrowUI::MsgBox(SkipMessage(), EscrowUI::kNoteIcon, "Recovery Key Not Entered");
  // Rejected after the message; App::sMyKey stays as Event_Open left it.
  reject();
}

// Each field's handlers share KeyDown and TextChange, differing only in the field passed.
bool frmGetKeyFromUser::txtRecoveryKey_KeyDown(const std::string& key) { return KeyDown(txtRecoveryKey_, key); }
void frmGetKeyFromUser::txtRecoveryKey_TextChange() { TextChange(txtRecoveryKey_); }
bool frmGetKeyFromUser::txtRecoveryKey2_KeyDown(const std::string& key) { return KeyDown(txtRecoveryKey2_, key); }
void frmGetKeyFromUser::txtRecoveryKey2_TextChange() { TextChange(txtRecoveryKey2_); }

bool frmGetKeyFromUser::KeyDown(QLineEdit* field, const std::string& key) {
  if (key.empty()) return false;
  const auto code = static_cast<unsigned char>(key[0]);
  // Set even for editing keys: the field's own edit then raises textChanged, and TextChange
  // swallows it by clearing the flag.
  bKeyProcessed = true;
  // Backspace (8), left (28), right (29) and forward delete (127) are left to the field.
  if (IsEditingKey(code)) return false;

  if (IsAsciiLetterOrDigit(code)) {
    // Lower-case ASCII letters are uppercased, so "a" becomes "A".
    const std::string typed(1, static_cast<char>(code >= 'a' && code <= 'z' ? code - 'a' + 'A' : code));
    const QString grouped =
        QString::fromStdString(ProcessRecoveryKeyString(Text::Trim(field->text().toStdString()) + typed));
    // Equal when the key is already full: a 25th character is cut off, leaving the text as it was.
    if (grouped == field->text()) {
      // The field raises no change for an unchanged text; the filter's own
      // change notification still ends the key's processing.
      TextChange(field);
    } else {
      field->setText(grouped);
    }
    // The caret goes to the end, where the next character will be appended.
    field->setCursorPosition(static_cast<int>(field->text().length()));
  }
  // Every other key, such as punctuation or Home, is swallowed here without changing the text.
  return true;
}

void frmGetKeyFromUser::TextChange(QLineEdit* field) {
  // A change that KeyDown caused is ignored once, and the flag is cleared for the next one.
  if (bKeyProcessed) {
    bKeyProcessed = false;
    return;
  }
  // Pasted or dropped text: regrouped as it is. Setting an equal text again
  // would only repeat this notification.
  const QString grouped = QString::fromStdString(ProcessRecoveryKeyString(field->text().toStdString()));
  if (grouped != field->text()) field->setText(grouped);
  // The caret goes to the end after any outside change as well.
  field->setCursorPosition(static_cast<int>(field->text().length()));
}

std::string frmGetKeyFromUser::ProcessRecoveryKeyString(const std::string& text) {
  // Dashes are removed first, so already grouped text regroups the same; the rest is taken as code
  // points, so a multibyte character counts once.
  const std::u32string characters = QString::fromStdString(Text::ReplaceAll(text, "-", "")).toStdU32String();
  std::u32string result;
  // At most 24 characters are kept; any beyond are dropped.
  const std::size_t count = std::min<std::size_t>(characters.size(), 24);
  for (std::size_t i = 0; i < count; ++i) {
    result += characters[i];
    const std::size_t position = i + 1;
    // A dash follows every fourth character except the 24th: 24 characters get five dashes, 29 in
    // all, and "ABCD1" becomes "ABCD-1".
    if (position % 4 == 0 && position < 24) result += U'-';
  }
  return QString::fromStdU32String(result).toStdString();
}
