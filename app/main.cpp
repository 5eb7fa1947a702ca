// Quorralis: escrows this Mac's FileVault recovery key with IT.
#include "App.h"
#include "MainFlow.h"

#include <QByteArray>
#include <QtGlobal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

QtMessageHandler previousHandler = nullptr;

// While the GUI starts: a display that cannot be opened is told by the flow
// in its own one line, so the platform plugins' notes about trying it stay
// out of the output. Anything fatal still goes through.
void QuietPlatformStart(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const bool platformNote = context.category != nullptr && std::strncmp(context.category, "qt.qpa.", 7) == 0;
  if (platformNote && type != QtFatalMsg && type != QtCriticalMsg) return;
  if (previousHandler != nullptr) previousHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  // A display that cannot be opened leaves the offscreen platform instead of
  // Qt aborting: a silent run goes on without windows, an interactive one is
  // refused by the flow.
  const std::string platform =
      App::GuiPlatform(Env("QT_QPA_PLATFORM"), !Env("DISPLAY").empty(), !Env("WAYLAND_DISPLAY").empty());
  if (!platform.empty()) ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
  previousHandler = qInstallMessageHandler(QuietPlatformStart);
  App app(argc, argv);
  qInstallMessageHandler(previousHandler);
  app.SetOpenHandler([&app] { MainFlow::Run(app, true); });
  app.ScheduleOpen();
  return app.exec();
}
