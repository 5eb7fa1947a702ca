/*
 * Answers network questions from the real machine or, on a simulated Mac, only from fact files
 * under the root. The hosts file is reread on every call and parsed by ParseHostsLine for both
 * SimulatedRoute and LookupIPv4. Real lookups use Qt, blocking without an application object and
 * otherwise running a local event loop until the callback quits it.
 */
#include "Network.h"

#include "MacRoot.h"
#include "Text.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <chrono>
#include <cstdlib>

namespace Network {
namespace {

std::string FirstIPv4(const QList<QHostAddress>& addresses) {
  for (const QHostAddress& address : addresses) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol) return address.toString().toStdString();
  }
  return {};
}

bool IsIPv4Literal(const std::string& host) {
  QHostAddress address;
  return address.setAddress(QString::fromStdString(host)) &&
         address.protocol() == QAbstractSocket::IPv4Protocol;
}

// A port text of digits only, 1..65535; 0 otherwise.
int ParsePort(const std::string& text) {
  // At most five digits keeps atoi from overflowing; "0", "65536" and "8a" all give 0, which
  // callers treat as invalid.
  if (text.empty() || text.size() > 5) return 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  const int port = std::atoi(text.c_str());
  return port >= 1 && port <= 65535 ? port : 0;
}

struct HostsLine {
  std::string host;
  int onlyPort = 0;  // 0: any port
  Route route;
};

std::optional<HostsLine> ParseHostsLine(std::string line) {
  // The comment is cut first, tabs become spaces and empty fields are dropped, so blank and
  // comment-only lines fail the three-field check.
  if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
  std::vector<std::string> fields;
  for (const auto& field : Text::Split(Text::ReplaceAll(Text::Trim(line), "\t", " "), " ")) {
    if (!field.empty()) fields.push_back(field);
  }
  if (fields.size() != 3) return std::nullopt;
  HostsLine entry;
  entry.host = fields[0];
  // The last colon splits off a port-only restriction; a bad port such as "h:" or "h:x" rejects
  // the whole line.
  if (const std::size_t colon = entry.host.rfind(':'); colon != std::string::npos) {
    entry.onlyPort = ParsePort(entry.host.substr(colon + 1));
    if (entry.onlyPort == 0) return std::nullopt;
    entry.host.resize(colon);
  }
  entry.route = {fields[1], ParsePort(fields[2])};
  if (entry.host.empty() || entry.route.port == 0) return std::nullopt;
  return entry;
}

}  // namespace

bool IsConnected() {
  if (MacRoot::IsSimulated()) {
    // Only a trimmed "no" means offline; a missing file or any other text counts as connected.
    return !Text::Equals(Text::Trim(MacRoot::ReadMachineFact("network-connected", "yes")), "no");
  }
  // Online means some interface other than loopback is up, running and
  // has an address beyond link-local.
  for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
    const auto flags = nic.flags();
    if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
        flags.testFlag(QNetworkInterface::IsLoopBack)) {
      continue;
    }
    for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
      const QHostAddress ip = entry.ip();
      if (!ip.isLoopback() && !ip.isLinkLocal()) return true;
    }
  }
  return false;
}

bool IsLocalOrLiteral(const std::string& host) {
  if (Text::Equals(host, "localhost")) return true;
  QHostAddress address;
  return address.setAddress(QString::fromStdString(host));
}

std::optional<Route> SimulatedRoute(const std::string& host, int port) {
  if (!MacRoot::IsSimulated() || host.empty()) return std::nullopt;
  const std::string facts = Text::ReplaceLineEndings(MacRoot::ReadMachineFact("hosts"));
  std::optional<Route> anyPort;
  for (const auto& line : Text::Split(facts, "\n")) {
    const auto entry = ParseHostsLine(line);
    if (!entry || !Text::Equals(entry->host, host)) continue;
    // An exact-port line returns at once; otherwise the first port-less line wins, so for port 443
    // a later "h:443" line beats an earlier plain "h" line.
    if (entry->onlyPort == port) return entry->route;
    if (entry->onlyPort == 0 && !anyPort) anyPort = entry->route;
  }
  return anyPort;
}

std::string LookupIPv4(const std::string& host) {
  const std::string name = Text::Trim(host);
  if (name.empty()) return {};
  if (IsIPv4Literal(name)) return name;
  if (MacRoot::IsSimulated()) {
    if (Text::Equals(name, "localhost")) return "127.0.0.1";
    const std::string facts = Text::ReplaceLineEndings(MacRoot::ReadMachineFact("hosts"));
    for (const auto& line : Text::Split(facts, "\n")) {
      const auto entry = ParseHostsLine(line);
      // Only IPv4 route addresses resolve here, and a name missing from the file gives "" instead
      // of reaching real DNS.
      if (entry && Text::Equals(entry->host, name) && IsIPv4Literal(entry->route.address)) {
        return entry->route.address;
      }
    }
    return {};
  }
  if (QCoreApplication::instance() == nullptr) {
    return FirstIPv4(QHostInfo::fromName(QString::fromStdString(name)).addresses());
  }
  // Resolve asynchronously so the user interface keeps running meanwhile.
  std::string result;
  QEventLoop loop;
  QObject context;
  QHostInfo::lookupHost(QString::fromStdString(name), &context, [&](const QHostInfo& info) {
    if (info.error() == QHostInfo::NoError) result = FirstIPv4(info.addresses());
    loop.quit();
  });
  loop.exec();
  return result;
}

std::int64_t Ticks() {
  using namespace std::chrono;
  const auto since = steady_clock::now().time_since_epoch();
  // 1,500,000 microseconds times 60 over 1,000,000 gives 90 ticks.
  return duration_cast<microseconds>(since).count() * 60 / 1000000;
}

}  // namespace Network
