// What the escrow windows share: message boxes in the escrow steps' styles,
// the application-wide cursor, fixed-size dialogs laid out in points, the
// banner panel, and wiping secrets.
#pragma once

#include <QDialog>
#include <QFont>
#include <string>
#include <string_view>

class QLabel;
class QPushButton;
class QRect;
class QWidget;

class QMenuBar;
class QPushButton;

namespace EscrowUI {

// Message-box styles: a plain box, the stop icon, the information icon.
inline constexpr int kPlainBox = 0;
inline constexpr int kStopIcon = 16;
inline constexpr int kNoteIcon = 64;

// The help-desk sentence every user-facing error ends with.
inline constexpr const char* kHelpDeskSentence =
    "For assistance please submit a Help ticket or call (555) 010-2000.";

// A modal message box with one OK button, in the style the escrow steps
// name (plain, stop icon, information icon).
void MsgBox(const std::string& text, int style = kPlainBox, const std::string& title = "");

// Clears the application-wide cursor so the standard pointer shows.
void ClearCursor();

// Overwrites a secret before it is dropped, so it does not linger in freed
// memory.
void Wipe(std::string& secret);

// The system font at a size in the windows' points, which are the screen's
// pixels at 1x as on the Mac; 0 gives the default system size.
QFont SystemFont(int points, bool bold = false);

// The windows' fixed controls: a label of plain text that takes no focus,
// and a push button, each named, placed and in the system font.
QLabel* MakeLabel(QWidget* parent, const char* name, const QRect& geometry, std::string_view text, int points,
                  bool bold, bool wrap = true, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop);
QPushButton* MakeButton(QWidget* parent, const char* name, const QRect& geometry, const char* caption,
                        int points = 12);

// The number of characters (not bytes) of a UTF-8 text.
long long CharacterCount(const std::string& text);

// How a window is placed when it opens.
enum class Placement { MainScreen, OverParent };

// The department's banner panel, 1024 by 88 points at the window's top-left
// corner, named VARABanner1; wider than the windows, so its right part is
// cut off.
QWidget* PlaceBanner(QWidget* content);

// A fixed-size modal dialog whose controls sit at point positions from the
// top-left corner of its content area. A window that has a menu bar shows
// it above that area. Escape presses the cancel button when the window has
// one and does nothing otherwise; the close box closes the window.
class FixedDialog : public QDialog {
  Q_OBJECT

 public:
  FixedDialog(const char* name, int width, int height, const std::string& title, Qt::WindowFlags titleButtons);

  // The area the controls are placed on.
  QWidget* Content() const { return content_; }
  QMenuBar* MenuBar() const { return menuBar_; }

  void SetCancelButton(QPushButton* button) { cancelButton_ = button; }
  QPushButton* CancelButton() const { return cancelButton_; }
  void SetDefaultButton(QPushButton* button);
  void SetWhiteBackground();
  // Shows the application's menu bar in this window, above its content (on
  // this platform no menu bar is shared by the whole application).
  void ShowApplicationMenuBar();
  // Centres the window on the main screen, or over the window it opens on.
  void Place(Placement placement);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* content_;
  QMenuBar* menuBar_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
};

}  // namespace EscrowUI
