#pragma once
// Path-MTU discovery (RFC 9000 section 14.3, after RFC 8899): once the handshake is
// confirmed, single probe packets of a larger size test the path. An acknowledged probe raises
// the packet size; three lost probes of one size make the search try halfway between the
// largest size known to pass and that one. The size only ever goes up from where it started.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarsel::transport::quic {

class PathMtuSearch {
 public:
  // The packet sizes a connection may be configured with, and the largest it probes for (the
  // usual Ethernet path less IPv6 and UDP headers).
  static constexpr size_t kMinPacketSize = 1200;
  static constexpr size_t kMaxPacketSize = 1452;

  // `start` is the configured size, brought within the bounds above.
  explicit PathMtuSearch(size_t start);

  // The size packets may have now.
  size_t Current() const { return good_; }
  // The peer's max_udp_payload_size: nothing larger is sent or probed for.
  void SetPeerLimit(uint64_t max_udp_payload_size);
  // The size of the probe to send now, or 0 (one probe is out, or the search is over).
  size_t NextProbe() const;
  void OnProbeSent(uint64_t packet_number) { outstanding_ = packet_number; }
  bool IsProbe(uint64_t packet_number) const { return outstanding_ == packet_number; }
  // Answers whether Current() grew.
  bool OnProbeAcked();
  void OnProbeLost();

 private:
  // The next size to try, or 0 once too little room is left between the two bounds.
  void ChooseTarget();

  size_t good_;       // the largest size known to pass
  size_t bad_;        // the smallest size known to fail (one beyond the ceiling at first)
  size_t target_;     // what the probes try now (0: the search is over)
  int failures_ = 0;  // lost probes of the target
  std::optional<uint64_t> outstanding_;
};

}  // namespace tarsel::transport::quic
