#pragma once
// The machine's network interfaces: a table cached for 20 s, looked up by name and address,
// and the choice of the address a socket bound to an interface should use.
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::component::iface {

using boost::asio::ip::address;

// An address with its prefix length.
struct Prefix {
  address addr;
  int bits = 0;
  bool Contains(const address& ip) const;
  std::string String() const;
  friend bool operator==(const Prefix&, const Prefix&) = default;
};

inline constexpr uint32_t kFlagUp = 1;

struct Interface {
  int Index = 0;
  int MTU = 0;
  std::string Name;
  std::vector<uint8_t> HardwareAddr;
  uint32_t Flags = 0;
  std::vector<Prefix> Addresses;

  // The interface's IPv4 (IPv6) address for a socket towards `destination` (may be unset).
  Result<Prefix> PickIPv4Addr(const std::optional<address>& destination) const;
  Result<Prefix> PickIPv6Addr(const std::optional<address>& destination) const;
};

using InterfacePtr = std::shared_ptr<const Interface>;

extern const Error ErrIfaceNotFound;  // "interface not found"
extern const Error ErrAddrNotFound;   // "addr not found"

Result<InterfacePtr> ResolveInterface(const std::string& name);
Result<InterfacePtr> ResolveInterfaceByAddr(const address& ip);
Result<bool> IsLocalIp(const address& ip);
Result<std::map<std::string, InterfacePtr>> Interfaces();
// Drops the cached table; the next lookup rebuilds it.
void FlushCache();

}  // namespace tarsel::component::iface
