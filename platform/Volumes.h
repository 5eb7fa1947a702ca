// The mounted volumes, as far as the program needs them.
#pragma once

#include <string>

namespace Volumes {

// The name of the startup volume (the framework's first volume), such as
// "Macintosh HD": the name diskutil shows for the boot volume's group.
std::string StartupVolumeName();

}  // namespace Volumes
