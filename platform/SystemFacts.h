// Machine facts the framework gives directly: network interfaces and the
// main screen.
//
// On the simulated Mac the interfaces come from .machine/network-interfaces,
// one line per interface: name, hardware address, IP address (a "-" for an
// empty address), separated by blanks; the main screen, when
// .machine/screen exists, from its nine numbers in the order of ScreenFacts.
#pragma once

#include <string>
#include <vector>

namespace SystemFacts {

struct NetworkInterface {
  std::string name;
  std::string macAddress;  // "00:1B:63:84:45:E6" style
  std::string ipAddress;
};

std::vector<NetworkInterface> NetworkInterfaces();

struct ScreenFacts {
  int availableHeight = 0, availableWidth = 0, availableTop = 0, availableLeft = 0;
  int height = 0, width = 0, top = 0, left = 0;
  int depth = 0;
};

// The first screen's measures. Throws std::runtime_error when there is no
// screen (no GUI application) or the simulated machine's facts are unreadable.
ScreenFacts MainScreen();

}  // namespace SystemFacts
