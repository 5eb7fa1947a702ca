// The program's one message window: App.sError and the help-desk sentence
// under the banner picture.
//
// Plain mode (App.bShowCancel False): "OK" alone, which ends the program.
// Question mode (App.bShowCancel True): "Cancel" ends the program, "Yes"
// closes the window with App.bCancelRun False. The close box only closes
// the window, leaving App.bCancelRun as the caller set it.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

class frmErrorDisplay : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kHelpDesk = "For assistance please submit a Help ticket or call (555) 010-2000.";

  // The window's one instance, created when none is open; a closed window
  // is gone and the next call creates a new one.
  static frmErrorDisplay& Instance();

  // Shows the window modally; returns when it has closed (unless a button
  // ended the program).
  int ShowModal() { return exec(); }

  // The content area, below the window's own menu bar; control positions
  // count from its top-left corner.
  QWidget* ContentArea() const { return content_; }
  QLabel* lblDisplay() const { return lblDisplay_; }
  QLabel* Canvas1() const { return canvas1_; }
  QPushButton* cmdOK() const { return cmdOK_; }
  QPushButton* cmdCancel() const { return cmdCancel_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void done(int result) override;

 private:
  frmErrorDisplay();
  void Layout();
  void CreateControls();
  void Event_Open();
  void cmdOK_Action();
  void cmdCancel_Action();
  void Guarded(const char* handlerName, void (frmErrorDisplay::*handler)());

  static QPointer<frmErrorDisplay> instance_;
  QWidget* content_ = nullptr;
  QLabel* lblDisplay_ = nullptr;
  QLabel* canvas1_ = nullptr;
  QPushButton* cmdOK_ = nullptr;
  QPushButton* cmdCancel_ = nullptr;
  bool opened_ = false;
  bool closed_ = false;
};
