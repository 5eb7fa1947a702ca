#include "App.h"

#include "AppVersion.h"
#include "FolderItem.h"
#include "Text.h"
#include "modLogging.h"

#include <QStringList>
#include <cstdlib>
#include <stdexcept>

App::App(int& argc, char** argv) : QApplication(argc, argv) {
  // The flow decides when to quit; closing a window never ends the run.
  setQuitOnLastWindowClosed(false);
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
  // An exception that reaches the flow ends it quietly; an open window stays
  // open and the program runs on until the user quits it.
  try {
    if (openHandler_) openHandler_();
  } catch (...) {
  }
}

void App::Event_Close() { Encrypter.reset(); }

void App::Quit(int status) {
  Event_Close();
  std::exit(status);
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

void App::CheckSilentMode() {
  bSilent = false;
  const std::string commandLine = arguments().join(' ').toStdString();
  if (Text::Contains(commandLine, "Silent") || Text::Contains(commandLine, "ReallySilent")) {
    bSilent = true;
  }
  auto trigger = FolderItem::SharedPreferencesFolder().Child("qzcommandline.txt");
  if (trigger && trigger->Exists()) {
    auto stream = TextInputStream::Open(*trigger);
    if (!stream) return;
    const std::string text = Text::Trim(stream->ReadAll());
    stream->Close();
    if (Text::Contains(text, "Silent") || Text::Contains(text, "ReallySilent")) {
      bSilent = true;
      trigger->Delete();
    }
  }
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
