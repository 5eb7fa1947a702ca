// Quorralis: escrows this Mac's FileVault recovery key with IT.
#include "App.h"
#include "MainFlow.h"

#include <cstdlib>

int main(int argc, char** argv) {
  // A silent run needs no display: without one, Qt's offscreen platform
  // stands in.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  }
  App app(argc, argv);
  app.SetOpenHandler([&app] { MainFlow::Run(app, true); });
  app.ScheduleOpen();
  return app.exec();
}
