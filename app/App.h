// The application object: the program's shared state, its open and close
// events, and the one way out of the program.
#pragma once

#include "Carbon.h"

#include <QApplication>
#include <QMessageBox>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class AuthorizationShell;
class clsOpenSSL;
class clsEncryptionDetection;

class App : public QApplication {
  Q_OBJECT

 public:
  App(int& argc, char** argv);
  ~App() override;

  // The one application object; throws std::logic_error when the running
  // application is not an App.
  static App& Current();

  // Shared state. Everything starts False, empty or null.
  std::shared_ptr<AuthorizationShell> AuthShell;
  bool bCancelRun = false;
  bool bDebugMode = false;
  bool bDebugOut = false;
  bool bDebugOutput = false;
  bool bZizizuZarChanged = false;
  bool bShowCancel = false;
  bool bSilent = false;
  bool bUpdateCorvaneFile = false;
  bool bUserMode = false;
  std::shared_ptr<clsOpenSSL> Encrypter;
  std::shared_ptr<clsEncryptionDetection> EncryptionStat;
  std::string sError;
  std::string sLogFile;
  std::string sMyKey;
  std::string sPassword;
  std::string sRestoreKey;
  std::string sUserID;

  static long long MajorVersion();
  static long long MinorVersion();
  static long long BugVersion();
  static long long NonReleaseVersion();
  // "major.minor.bug.nonrelease"
  static std::string VersionText();

  // The flow that the open event runs; wired once at start-up.
  void SetOpenHandler(std::function<void()> handler) { openHandler_ = std::move(handler); }
  // Raised once when the event loop starts (see ScheduleOpen).
  void Event_Open();
  void Event_Close();
  void ScheduleOpen();

  // Quitting is terminal: the close steps run, then the process ends with
  // the given status. Never returns. Pending work (below) is finished first.
  [[noreturn]] void Quit(int status = 0);

  // Work the run must not lose by ending early: the escrow of a new recovery
  // key that is shown but not yet written. While it is set, Quit runs it and
  // then the follow-up (what the flow does once that work is done), each at
  // most once; a quit from inside them ends the run without running them
  // again. The follow-up alone never runs. Empty functions clear them.
  void SetPendingWork(std::function<void()> work) { pendingWork_ = std::move(work); }
  void SetPendingWorkFollowUp(std::function<void()> followUp) { pendingFollowUp_ = std::move(followUp); }

  void BringWindowToTop();
  void PopTop(long long windowHandle);
  Carbon::ProcessSerialNumber GetCurrentProcess();
  // Dispatches the pending events, timer ticks among them, and returns.
  // With a negative argument a call with nothing pending waits for the
  // next event (a tenth of a second at most) instead of returning at once,
  // so a loop around it never spins the processor.
  void DoEvents(int milliseconds = -1);
  // The application's mouse cursor: a cursor shape shown over the whole
  // application, or none (std::nullopt) for the ordinary cursor.
  void MouseCursor(std::optional<Qt::CursorShape> shape);
  std::optional<Qt::CursorShape> MouseCursor() const { return mouseCursor_; }

  void DebugOut(const std::string&) {}
  void Log(const std::string&) {}

  // Run modes and the log start.
  void CheckSilentMode();
  // The platform the GUI starts on, as QT_QPA_PLATFORM names it. A display
  // that cannot be opened falls back to the offscreen platform instead of
  // ending the program: a silent run goes on there (it needs a display only
  // for the debug question), an interactive one is refused by the flow with
  // its one-line message.
  static std::string GuiPlatform(const std::string& requested, bool x11, bool wayland);
  // Debug mode: offered when a DebugMe marker lies on the desktop, and on
  // only when the user confirms; "No" deletes the marker.
  void CheckDebugRun();
  void InitLogFile();

  // True when the department publishes a newer version: the user was told
  // and the download is opening. False in every other case.
  bool NeedNewVersion();

  // A modal message box; returns the button that closed it.
  static QMessageBox::StandardButton MsgBox(QMessageBox::Icon icon, const std::string& text,
                                            const std::string& title, QMessageBox::StandardButtons buttons);
  // Runs a window's or menu's handler from the event loop: an exception
  // never crosses the loop; it is logged as an error line of `where`
  // ("frmErrorDisplay.cmdOK_Action") and the window stays usable.
  static void RunGuarded(const std::string& where, const std::function<void()>& handler);
  // The windows' system font: its family (with Helvetica's metrics, which
  // the controls' sizes were made for) and its default size in pixels.
  static QString SystemFontFamily();
  static constexpr int kSystemFontSize = 13;
  // Whether anyone can see and answer a window in this run: not on the
  // offscreen platform that a run without a display falls back to.
  static bool HasDisplay();

 protected:
  // The desktop's request to quit ends the run through Quit while there is
  // pending work; otherwise the framework handles it.
  bool event(QEvent* event) override;

 private:
  std::function<void()> openHandler_;
  std::function<void()> pendingWork_;
  std::function<void()> pendingFollowUp_;
  std::optional<Qt::CursorShape> mouseCursor_;
};
