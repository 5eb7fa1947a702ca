// The small window without a title bar that an interactive run shows while
// it works: the banner across its top and one line of status text.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

class VARABanner;

class frmSplash : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kInitialStatus = "Loading Program, please wait...";

  // The window's one instance, created when none is open; a closed window
  // is gone and the next call creates a new one with the initial text.
  static frmSplash& Instance();

  // Shows the window and draws it at once, before the work that follows
  // blocks the event loop.
  void ShowNow();
  // Sets the status text and draws it at once.
  void SetStatusNow(const QString& text);

  // The content area, below the window's own menu bar; control positions
  // count from its top-left corner.
  QWidget* ContentArea() const { return content_; }
  VARABanner* VARABanner1() const { return banner_; }
  QLabel* lblStatus() const { return lblStatus_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  frmSplash();
  void Layout();
  void CreateControls();
  void RedrawNow();

  static QPointer<frmSplash> instance_;
  QWidget* content_ = nullptr;
  VARABanner* banner_ = nullptr;
  QLabel* lblStatus_ = nullptr;
  bool closed_ = false;
};
