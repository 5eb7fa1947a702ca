// The one sequential flow of a run, started by the application's open event.
#pragma once

class App;

namespace MainFlow {

// Runs the whole flow; every path ends by quitting the program.
void Run(App& app);

}  // namespace MainFlow
