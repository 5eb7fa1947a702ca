#include "App.h"

#include "AppVersion.h"
#include "DepartmentWeb.h"
#include "FolderItem.h"
#include "MainMenuBar.h"
#include "Text.h"
#include "Versions.h"
#include "modLogging.h"
#include "modWebComm.h"
#include "rbSystemFunctions.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

App::App(int& argc, char** argv) : QApplication(argc, argv) {
  // The flow decides when to quit; closing a window never ends the run.
  setQuitOnLastWindowClosed(false);
  // The windows keep the Mac's control sizes, measured for its narrow system
  // font; the font is named here, not left to whatever the desktop offers,
  // so that every text fits its control on every machine.
  QFont font(SystemFontFamily());
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(kSystemFontSize);
  setFont(font);
  // The program's one set of menu items; each window shows them in a bar of
  // its own.
  MainMenuBar::Instance();
}

App::~App() = default;

App& App::Current() {
  auto* app = qobject_cast<App*>(QCoreApplication::instance());
  if (app == nullptr) throw std::logic_error("the running application is not an App");
  return *app;
}

long long App::MajorVersion() { return AppVersion::MajorVersion; }
long long App::MinorVersion() { return AppVersion::MinorVersion; }
long long App::BugVersion() { return AppVersion::BugVersion; }
long long App::NonReleaseVersion() { return AppVersion::NonReleaseVersion; }

std::string App::VersionText() {
  return std::to_string(MajorVersion()) + "." + std::to_string(MinorVersion()) + "." +
         std::to_string(BugVersion()) + "." + std::to_string(NonReleaseVersion());
}

void App::ScheduleOpen() {
  QMetaObject::invokeMethod(this, [this] { Event_Open(); }, Qt::QueuedConnection);
}

void App::Event_Open() {
  // An exception that reaches the flow must not leave a splash window (or,
  // in a silent run, an invisible program) behind: it is logged when the
  // log is open, the windows close, and the run ends with status 1.
  try {
    if (openHandler_) openHandler_();
  } catch (...) {
    try {
      if (!modLogging::sLogFile.empty()) modLogging::LogMessage(0, 3, "Exception Error in App.Event_Open", false);
      closeAllWindows();
    } catch (...) {
    }
    Quit(1);
  }
}

void App::Event_Close() { Encrypter.reset(); }

void App::Quit(int status) {
  // Taken out before they run, so that a quit from inside them (a message
  // whose OK quits) ends the run instead of running them again.
  const std::function<void()> work = std::exchange(pendingWork_, nullptr);
  const std::function<void()> followUp = std::exchange(pendingFollowUp_, nullptr);
  if (work) {
    RunGuarded("App.Quit", work);
    if (followUp) RunGuarded("App.Quit", followUp);
  }
  Event_Close();
  std::exit(status);
}

bool App::event(QEvent* event) {
  if (event->type() == QEvent::Quit && pendingWork_) Quit(0);
  return QApplication::event(event);
}

Carbon::ProcessSerialNumber App::GetCurrentProcess() {
  Carbon::ProcessSerialNumber psn{0, 0};
  Carbon::GetCurrentProcess(&psn);
  return psn;
}

void App::BringWindowToTop() {
  if (!Carbon::IsFunctionAvailable("SetFrontProcess", "Carbon")) return;
  Carbon::ProcessSerialNumber psn = GetCurrentProcess();
  Carbon::SetFrontProcess(&psn);
}

void App::PopTop(long long) { Current().BringWindowToTop(); }

namespace {

bool AsksForSilence(const std::string& text) {
  return Text::Contains(text, "Silent") || Text::Contains(text, "ReallySilent");
}

// The trigger file when there is one. Only a file can be one: a folder or
// anything else of that name is not read (a pipe would block the run).
std::optional<FolderItem> TriggerFile() {
  auto trigger = FolderItem::SharedPreferencesFolder().Child("qzcommandline.txt");
  if (!trigger || !trigger->Exists()) return std::nullopt;
  struct stat st {};
  if (::stat(trigger->RealPath().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return trigger;
}

std::string ReadTrigger(const FolderItem& trigger, bool& opened) {
  auto stream = TextInputStream::Open(trigger);
  opened = stream != nullptr;
  if (!stream) return {};
  const std::string text = Text::Trim(stream->ReadAll());
  stream->Close();
  return text;
}

}  // namespace

void App::CheckSilentMode() {
  bSilent = false;
  if (AsksForSilence(arguments().join(' ').toStdString())) bSilent = true;
  auto trigger = TriggerFile();
  if (!trigger) return;
  bool opened = false;
  const std::string text = ReadTrigger(*trigger, opened);
  if (!opened) return;
  if (AsksForSilence(text)) {
    bSilent = true;
    trigger->Delete();
  }
}

std::string App::GuiPlatform(const std::string& requested, bool x11, bool wayland) {
  if (!requested.empty()) {
    // The platform asked for, with the same way out when it cannot start.
    return Text::Contains(requested, "offscreen") ? requested : requested + ";offscreen";
  }
  if (x11) return "xcb;offscreen";
  if (wayland) return "wayland;offscreen";
  return "offscreen";
}

void App::InitLogFile() {
  try {
    auto logs = FolderItem::LibraryFolder().Child("Logs");
    if (!logs) return;
    logs->CreateAsFolder();
    auto velmoria = logs->Child("Velmoria");
    if (!velmoria) return;
    velmoria->CreateAsFolder();
    auto log = velmoria->Child("Ostrevo.log");
    if (!log) return;
    modLogging::bDoLog = true;
    modLogging::sLogFile = log->NativePath();
    modLogging::LogMessage(5, 0, "Starting Quorralis", false);
    if (bDebugMode) modLogging::LogMessage(0, 0, "Running in DEBUG MODE", false);
  } catch (...) {
  }
}

namespace {

constexpr const char* kMarkerName = "DebugMe";

// An open folder descriptor, closed at scope end.
class FolderHandle {
 public:
  explicit FolderHandle(int fd) : fd_(fd) {}
  ~FolderHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// Where a DebugMe marker was found: the marker lies in the folder reached
// from `base` through `steps`. Everything below `base` may belong to the
// user, not to the account the program runs as.
struct MarkerPlace {
  FolderItem base;
  std::vector<std::string> steps;
};

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Removes the marker without following a symbolic link anywhere below the
// base and without ever deleting recursively: a file or a link is unlinked,
// an empty folder removed, anything else left where it is. The program may
// run as root while the folders belong to the user, who could swap any of
// them for a link into the system.
void RemoveMarker(const MarkerPlace& place) {
  FolderHandle folder(::open(place.base.RealPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() < 0) return;
  std::optional<FolderHandle> current;
  int at = folder.Get();
  for (const std::string& step : place.steps) {
    if (!IsPlainName(step)) return;
    current.emplace(::openat(at, step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (current->Get() < 0) return;
    at = current->Get();
  }
  struct stat st {};
  if (::fstatat(at, kMarkerName, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
    ::unlinkat(at, kMarkerName, 0);
  } else if (S_ISDIR(st.st_mode)) {
    ::unlinkat(at, kMarkerName, AT_REMOVEDIR);  // fails, and keeps it, unless empty
  }
}

// The marker on the desktop of the account the program runs as.
std::optional<MarkerPlace> MarkerOnOwnDesktop() {
  const FolderItem desktop = FolderItem::DesktopFolder();
  auto marker = desktop.Child(kMarkerName);
  auto home = desktop.Parent();
  if (!marker || !home || !marker->Exists()) return std::nullopt;
  return MarkerPlace{*home, {desktop.Name()}};
}

// The marker on the logged-in user's desktop: /Users, the user's folder,
// Desktop, DebugMe, each of which must exist.
std::optional<MarkerPlace> MarkerOnLoggedInUsersDesktop() {
  const std::string user = rbSystemFunctions::GetLoggedInUser();
  auto users = FolderItem::FromPath("/Users");
  if (!users || !users->Exists() || !IsPlainName(user)) return std::nullopt;
  auto home = users->Child(user);
  if (!home || !home->Exists()) return std::nullopt;
  auto desktop = home->Child("Desktop");
  if (!desktop || !desktop->Exists()) return std::nullopt;
  auto marker = desktop->Child(kMarkerName);
  if (!marker || !marker->Exists()) return std::nullopt;
  return MarkerPlace{*users, {user, "Desktop"}};
}

// The mouse cursor shows "busy" while the object lives.
class WaitCursor {
 public:
  WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

constexpr const char* kVersionTag = "@ZizizuZarVer=";

}  // namespace

QMessageBox::StandardButton App::MsgBox(QMessageBox::Icon icon, const std::string& text, const std::string& title,
                                        QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, QString::fromStdString(title), QString::fromStdString(text), buttons);
  box.setObjectName("MsgBox");
  // Messages carry file names and tool output: never markup.
  box.setTextFormat(Qt::PlainText);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

void App::RunGuarded(const std::string& where, const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    modLogging::LogMessage(0, 3, "[" + where + "] Exception Error in " + where + ": " + e.what(), false);
  } catch (...) {
    modLogging::LogMessage(0, 3, "[" + where + "] Exception Error in " + where, false);
  }
}

QString App::SystemFontFamily() { return QStringLiteral("Liberation Sans"); }

bool App::HasDisplay() {
  const QString platform = QGuiApplication::platformName();
  return platform != "offscreen" && platform != "minimal";
}

void App::CheckDebugRun() {
  try {
    bDebugMode = false;
    std::optional<MarkerPlace> marker = MarkerOnOwnDesktop();
    if (!marker) marker = MarkerOnLoggedInUsersDesktop();
    if (!marker) return;
    bDebugMode = true;

    // Silent runs ask too; but a silent run has no display (it starts on the
    // offscreen platform) and nobody can answer, so there it counts as "No"
    // and the marker stays for a run that can ask.
    if (bSilent && !HasDisplay()) {
      bDebugMode = false;
      return;
    }
    const std::string question =
        "DebugMe found on the desktop.  This puts this program into Debug Mode.\n"
        "Are you SURE that you want to run in Debug Mode?";
    if (MsgBox(QMessageBox::Question, question, "Run in Debug Mode?", QMessageBox::Yes | QMessageBox::No) ==
        QMessageBox::No) {
      bDebugMode = false;
      RemoveMarker(*marker);
    }
  } catch (...) {
  }
}

bool App::NeedNewVersion() {
  // The check talks to the user; a silent run never makes it.
  if (bSilent) return false;
  try {
    const std::string page = modWebComm::GetWebPage(DepartmentWeb::VersionFileURL, kVersionTag, true);
    if (page.empty()) return false;
    const std::string published = Text::Trim(Text::Replace(page, kVersionTag, ""));
    const std::string running = VersionText();
    if (!Versions::VersionIsGreater(published, running)) return false;

    MsgBox(QMessageBox::Critical,
           "There is a new version of the Quorralis Available.\n\nThe latest version that is available is " +
               published + ", but you are only running version " + running +
               "\n\nPlease download the latest version now",
           "Download New Version", QMessageBox::Ok);
    WaitCursor busy;
    // A browser that cannot be opened counts as a failure: the run goes on.
    return QDesktopServices::openUrl(QUrl(QString::fromUtf8(DepartmentWeb::DownloadURL)));
  } catch (...) {
    return false;
  }
}

void App::DoEvents(int milliseconds) {
  if (milliseconds >= 0) {
    processEvents(QEventLoop::AllEvents, milliseconds);
    return;
  }
  // The wake-up bounds the wait when no event comes.
  QTimer wakeUp;
  wakeUp.setSingleShot(true);
  wakeUp.start(100);
  processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void App::MouseCursor(std::optional<Qt::CursorShape> shape) {
  if (shape == mouseCursor_) return;
  if (!shape) {
    QGuiApplication::restoreOverrideCursor();
  } else if (mouseCursor_) {
    QGuiApplication::changeOverrideCursor(QCursor(*shape));
  } else {
    QGuiApplication::setOverrideCursor(QCursor(*shape));
  }
  mouseCursor_ = shape;
}
