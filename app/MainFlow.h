// The one sequential flow of a run, started by the application's open event.
#pragma once

class App;

namespace MainFlow {

// Runs the whole flow; every path ends by quitting the program. The program
// itself refuses an interactive run without a display, where nobody could
// answer its windows; tests drive those windows on the offscreen platform.
void Run(App& app, bool requireDisplayForInteractiveRun = false);

}  // namespace MainFlow
