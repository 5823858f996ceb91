#include "app/state/local_address.h"

#include <QString>
#include <algorithm>

namespace nerovik::state {
namespace {

bool isIpv4(const std::string& address) {
  return address.find(':') == std::string::npos;
}

bool hasIpv4(const InterfaceAddresses& interface) {
  return std::any_of(interface.addresses.begin(), interface.addresses.end(), isIpv4);
}

bool isPreferred(const InterfaceAddresses& interface) {
  const auto name = QString::fromStdString(interface.name).toLower();
  return name.contains(QLatin1String("wlan")) || name.contains(QLatin1String("wi-fi")) ||
         name == QLatin1String("en0") || name == QLatin1String("eth0");
}

}  // namespace

std::string localIpAddress(std::vector<InterfaceAddresses> interfaces) {
  std::stable_sort(interfaces.begin(), interfaces.end(),
                   [](const InterfaceAddresses& a, const InterfaceAddresses& b) {
                     if (isPreferred(a) != isPreferred(b)) return isPreferred(a);
                     return hasIpv4(a) && !hasIpv4(b);
                   });
  for (auto& interface : interfaces) {
    if (interface.addresses.empty()) continue;
    std::stable_partition(interface.addresses.begin(), interface.addresses.end(), isIpv4);
    return interface.addresses.front();
  }
  return "";
}

}  // namespace nerovik::state
