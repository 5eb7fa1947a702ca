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
  // The run mode is known before the GUI starts: a silent run never touches
  // a display, and an interactive run whose display cannot be opened starts
  // on the offscreen platform, where the flow refuses it instead of Qt
  // aborting.
  const std::string platform = App::GuiPlatform(App::SilentRunRequested(argc, argv), Env("QT_QPA_PLATFORM"),
                                                !Env("DISPLAY").empty(), !Env("WAYLAND_DISPLAY").empty());
  if (!platform.empty()) ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
  previousHandler = qInstallMessageHandler(QuietPlatformStart);
  App app(argc, argv);
  qInstallMessageHandler(previousHandler);
  app.SetOpenHandler([&app] { MainFlow::Run(app, true); });
  app.ScheduleOpen();
  return app.exec();
}
