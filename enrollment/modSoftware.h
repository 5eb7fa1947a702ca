// Is the computer enrolled with the department, and is the department's
// enrollment client Holm installed? Both answers come from files that other
// software leaves on the disk; existence is the whole answer.
#pragma once

namespace modSoftware {

// /Library/Application Support/Velmoria/enrollment.txt exists (file or
// folder alike). False on any failure; never raises, logs nothing.
bool ComputerEnrolled();
// Holm's program item /Library/Application Support/Velmoria/HOLM/HOLM and
// its launch daemon /Library/LaunchDaemons/edu.velmoria.holm.plist both
// exist. False on any failure; never raises, logs nothing.
bool HOLMInstalled();

}  // namespace modSoftware
