#include "Volumes.h"

#include "MacRoot.h"
#include "Text.h"

#include <QStorageInfo>

namespace Volumes {

std::string StartupVolumeName() {
  // The simulated Mac names its startup volume in .machine/startup-volume.
  if (MacRoot::IsSimulated()) {
    const std::string lines = Text::ReplaceLineEndings(MacRoot::ReadMachineFact("startup-volume"));
    return Text::Trim(Text::Split(lines, "\n").front());
  }
  const QStorageInfo root = QStorageInfo::root();
  const std::string name = root.name().toStdString();
  return name.empty() ? root.displayName().toStdString() : name;
}

}  // namespace Volumes
