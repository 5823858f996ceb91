/*
 * Picks the one address to show as the computer's own. systemInterfaceAddresses collects the
 * candidates from Qt, and localIpAddress ranks whatever list it is given without asking the system
 * itself.
 */
#include "app/state/local_address.h"

#include <QNetworkInterface>
#include <QString>
#include <algorithm>

namespace nerovik::state {
namespace {

// IPv6 text always contains a colon and dotted IPv4 text never does.
bool isIpv4(const std::string& address) {
  return address.find(':') == std::string::npos;
}

bool hasIpv4(const InterfaceAddresses& interface) {
  return std::any_of(interface.addresses.begin(), interface.addresses.end(), isIpv4);
}

bool isPreferred(const InterfaceAddresses& interface) {
  const auto name = QString::fromStdString(interface.name).toLower();
  // The Wi-Fi names match anywhere, so "wlan0" counts; the wired ones must match whole, so "en01"
  // does not.
  return name.contains(QLatin1String("wlan")) || name.contains(QLatin1String("wi-fi")) ||
         name == QLatin1String("en0") || name == QLatin1String("eth0");
}

}  // namespace

std::string localIpAddress(std::vector<InterfaceAddresses> interfaces) {
  std::stable_sort(interfaces.begin(), interfaces.end(),
                   [](const InterfaceAddresses& a, const InterfaceAddresses& b) {
                     // The name outranks the address family: "wlan0" with only IPv6 goes before
                     // "eth1" with IPv4. Full ties keep the system's order because the sort is
                     // stable.
                     if (isPreferred(a) != isPreferred(b)) return isPreferred(a);
                     return hasIpv4(a) && !hasIpv4(b);
                   });
  for (auto& interface : interfaces) {
    // A preferred interface may have no address and still sort first.
    if (interface.addresses.empty()) continue;
    std::stable_partition(interface.addresses.begin(), interface.addresses.end(), isIpv4);
    return interface.addresses.front();
  }
  return "";
}

std::vector<InterfaceAddresses> systemInterfaceAddresses() {
  std::vector<InterfaceAddresses> result;
  for (const auto& system : QNetworkInterface::allInterfaces()) {
    if (!system.flags().testFlag(QNetworkInterface::IsUp) ||
        system.flags().testFlag(QNetworkInterface::IsLoopBack))
      continue;
    InterfaceAddresses interface {
      system.humanReadableName().toStdString(), {}
    };
    for (const auto& entry : system.addressEntries()) {
      const auto ip = entry.ip();
      if (ip.isLoopback() || ip.isLinkLocal()) continue;
      interface.addresses.push_back(ip.toString().toStdString());
    }
    // Added even if the filter left it no address; localIpAddress skips such entries.
    result.push_back(std::move(interface));
  }
  return result;
}

}  // namespace nerovik::state
