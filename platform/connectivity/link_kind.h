#pragma once
// What kind of connection one network link is, from facts the kernel gives about it.

#include <optional>
#include <string>

#include "platform/connectivity/connectivity.h"

namespace platform::connectivity {

struct LinkFacts {
  unsigned short hardware_type = 0;  // ARPHRD_* of the link
  std::string driver_kind;           // rtnetlink's IFLA_INFO_KIND ("tun", "wireguard", ...)
  bool wireless = false;             // /sys/class/net/<name>/wireless or phy80211 exists
  bool tun = false;                  // /sys/class/net/<name>/tun_flags exists
};

// nullopt for links that carry no outside traffic (loopback).
std::optional<ConnectionType> ClassifyLink(const LinkFacts& facts);

}  // namespace platform::connectivity
