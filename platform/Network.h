// The framework's network facilities: whether the machine is online, host
// name resolution, and the tick counter that times web requests.
//
// On the simulated Mac (MacRoot::IsSimulated()) nothing reaches a real
// network. Two fact files in <root>/.machine/ stand in:
//
//   network-connected  "yes" or "no": the answer of IsConnected(). A missing
//                      file counts as "yes".
//   hosts              one route per line: "hostname address port", fields
//                      separated by blanks, "#" starts a comment. The first
//                      field may also be "hostname:port"; such a line routes
//                      only connections to that port (80 or 443 when the URL
//                      names none) and wins over a line without a port.
//                      Connections to the host go to address:port instead
//                      (a loopback address in tests); the HTTP client still
//                      sends the original name in its Host header and
//                      verifies the TLS certificate against it.
//
// A simulated name resolves only through that file (plus "localhost" and
// literal IPv4 addresses), so a test can never leak to a real server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Network {

// True when the machine has a working network connection.
bool IsConnected();

// The first IPv4 address of the host name as dotted text; "" when the name
// does not resolve. Keeps the application's events processed while waiting.
std::string LookupIPv4(const std::string& host);

// The tick counter: 60 ticks a second, counting up from an arbitrary start.
std::int64_t Ticks();

// Where a connection to host:port goes on the simulated Mac.
struct Route {
  std::string address;
  int port = 0;
};
// The route of the hosts fact for this host and port, or nothing when the
// Mac is not simulated or no line names the host.
std::optional<Route> SimulatedRoute(const std::string& host, int port);

// True for "localhost" and literal IP addresses: names the simulated Mac
// may reach without a route.
bool IsLocalOrLiteral(const std::string& host);

}  // namespace Network
