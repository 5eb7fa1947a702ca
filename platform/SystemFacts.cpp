/*
 * Gives network interfaces and main-screen measures, read either from the simulated Mac's
 * machine-fact files or from Qt's live network and screen queries. Interfaces follow
 * MacRoot::IsSimulated, while the screen follows only whether a screen fact exists.
 */
#include "SystemFacts.h"

#include "MacRoot.h"
#include "Text.h"

#include <QGuiApplication>
#include <QNetworkInterface>
#include <QScreen>
#include <stdexcept>

namespace SystemFacts {
namespace {

// A lone dash in a fact line stands for an empty address.
std::string Dash(const std::string& s) { return s == "-" ? std::string() : s; }

}  // namespace

std::vector<NetworkInterface> NetworkInterfaces() {
  std::vector<NetworkInterface> list;
  if (MacRoot::IsSimulated()) {
    const std::string facts = Text::ReplaceLineEndings(MacRoot::ReadMachineFact("network-interfaces"));
    for (const auto& line : Text::Split(facts, "\n")) {
      if (Text::Trim(line).empty()) continue;
      std::vector<std::string> fields;
      for (auto& field : Text::Split(Text::Trim(line), " ")) {
        if (!field.empty()) fields.push_back(field);
      }
      // Pads a line that names only an interface with empty addresses; fields past the third are
      // dropped.
      fields.resize(3);
      list.push_back({fields[0], Dash(fields[1]), Dash(fields[2])});
    }
    return list;
  }
  for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
    NetworkInterface entry{nic.name().toStdString(), nic.hardwareAddress().toStdString(), {}};
    for (const QNetworkAddressEntry& address : nic.addressEntries()) {
      // Only the first IPv4 address is kept; an interface without one keeps an empty ipAddress.
      if (address.ip().protocol() == QAbstractSocket::IPv4Protocol) {
        entry.ipAddress = address.ip().toString().toStdString();
        break;
      }
    }
    list.push_back(entry);
  }
  return list;
}

ScreenFacts MainScreen() {
  if (MacRoot::HasMachineFact("screen")) {
    std::vector<int> values;
    for (const auto& field : Text::Split(Text::Trim(MacRoot::ReadMachineFact("screen")), " ")) {
      if (!field.empty()) values.push_back(static_cast<int>(Text::Val(field)));
    }
    // Exactly nine fields are needed; a field that is not a number still counts and reads as 0
    // through Val.
    if (values.size() != 9) throw std::runtime_error("unreadable screen facts");
    return {values[0], values[1], values[2], values[3], values[4],
            values[5], values[6], values[7], values[8]};
  }
  if (QGuiApplication::instance() == nullptr) throw std::runtime_error("no screen");
  const auto screens = QGuiApplication::screens();
  if (screens.isEmpty()) throw std::runtime_error("no screen");
  const QScreen* screen = screens.first();
  const QRect available = screen->availableGeometry();
  const QRect full = screen->geometry();
  return {available.height(), available.width(), available.top(), available.left(),
          full.height(),      full.width(),      full.top(),      full.left(),
          screen->depth()};
}

}  // namespace SystemFacts
