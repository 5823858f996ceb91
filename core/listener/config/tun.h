#pragma once
// Every setting of the TUN inbound. The general section and a "listeners" entry of type tun both
// end up in this record; the listener manager compares the wanted record with the running one
// (after `Sort`) to decide whether the device must be re-created.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "component/iface/iface.h"
#include "constant/tun_stack.h"
#include "listener/config/tun_record.h"

namespace tarsel::listener::config {

using TunPrefix = component::iface::Prefix;

struct Tun : TunRecord<TunPrefix, boost::asio::ip::address, constant::TUNStack> {
  bool Enable = false;

  // Orders the lists whose order carries no meaning, so that the same settings listed in
  // another order compare equal. The loopback addresses and the exclude-port lists keep their
  // order.
  void Sort();
  // Every field, the exclude-port lists included: a changed exclusion must reach the device.
  bool Equal(const Tun& other) const { return *this == other; }

  friend bool operator==(const Tun&, const Tun&) = default;
};

// IPv4 before IPv6, then shorter prefixes first, then by address.
bool PrefixLess(const TunPrefix& a, const TunPrefix& b);

}  // namespace tarsel::listener::config
