#include "MainFlow.h"

#include "App.h"

namespace MainFlow {

void Run(App& app) {
  // The checks, the windows and the key escrow come with their subsystems;
  // for now a run decides its mode, opens the log and ends.
  app.CheckSilentMode();
  app.InitLogFile();
  app.Quit(0);
}

}  // namespace MainFlow
