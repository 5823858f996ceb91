#pragma once
// Allowed IPs: which peer a destination belongs to (longest prefix wins) when sending, and
// whether a decrypted packet's source may come from the peer that sent it.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace tarsel::transport::wireguard {

struct IpPrefix {
  boost::asio::ip::address address;  // masked to `bits`
  int bits = 0;

  bool Contains(const boost::asio::ip::address& ip) const;
  friend bool operator==(const IpPrefix&, const IpPrefix&) = default;
};

// "a.b.c.d/n" or "x::y/n"; the address is masked. Empty when malformed.
std::optional<IpPrefix> ParseIpPrefix(std::string_view text);

class AllowedIps {
 public:
  // The prefix moves to `peer` if another peer held it.
  void Insert(const IpPrefix& prefix, uint32_t peer);
  void RemovePeer(uint32_t peer);
  std::optional<uint32_t> Lookup(const boost::asio::ip::address& ip) const;
  std::vector<IpPrefix> PrefixesOf(uint32_t peer) const;

 private:
  struct Entry {
    IpPrefix prefix;
    uint32_t peer;
  };
  std::vector<Entry> entries_;
};

}  // namespace tarsel::transport::wireguard
