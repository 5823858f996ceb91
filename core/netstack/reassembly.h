#pragma once
// Puts fragmented IPv4 and IPv6 datagrams back together, within fixed bounds: a sender cannot
// make the stack hold more than `max_bytes` or more than `max_datagrams` incomplete datagrams,
// and an incomplete one is dropped after `timeout`. Overlapping fragments drop their datagram
// (RFC 5722), so no fragment can overwrite bytes an earlier one supplied.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "netstack/ip_packet.h"

namespace tarsel::netstack {

class Reassembler {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    size_t max_datagrams = 64;
    size_t max_bytes = 4u << 20;
    Clock::duration timeout = std::chrono::seconds(30);
  };

  Reassembler() = default;
  explicit Reassembler(Limits limits) : limits_(limits) {}

  // Takes one fragment; answers the whole upper-layer payload once every part has arrived.
  std::optional<std::vector<uint8_t>> Add(const IpPacket& fragment, Clock::time_point now);

  size_t PendingDatagrams() const { return pending_.size(); }
  size_t PendingBytes() const { return bytes_; }

 private:
  using Key = std::tuple<address, address, uint8_t, uint32_t>;
  struct Pending {
    std::vector<uint8_t> data;
    std::vector<std::pair<uint32_t, uint32_t>> parts;  // [start, end)
    std::optional<uint32_t> total;
    Clock::time_point first_seen;
  };
  void Drop(std::map<Key, Pending>::iterator it);
  void Expire(Clock::time_point now);

  Limits limits_;
  std::map<Key, Pending> pending_;
  size_t bytes_ = 0;
};

}  // namespace tarsel::netstack
