#pragma once
// Capsules (RFC 9297 section 3.2) as CONNECT-IP streams carry them: a type and a length as
// QUIC variable-length integers in their shortest form, then the value. The reader takes a
// stream's bytes as they come and hands out whole capsules; a length beyond kMaxCapsuleLength
// fails at once, before anything is kept for it, so a peer cannot make us hold what it only
// announced.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::transport::masque {

inline constexpr uint64_t kDatagramCapsule = 0x00;
inline constexpr uint64_t kRouteAdvertisementCapsule = 0x03;
// The largest IP packet the tunnel carries, with room for what may stand in front of it.
inline constexpr uint64_t kMaxCapsuleLength = 65535 + 64;

extern const Error ErrCapsuleTooLong;  // "connect-ip: capsule too long"

struct Capsule {
  uint64_t type = 0;
  std::vector<uint8_t> value;
};

void AppendCapsule(std::vector<uint8_t>& out, uint64_t type, std::span<const uint8_t> value);

// The value of a ROUTE_ADVERTISEMENT (RFC 9484 section 4.7.3) that routes every IPv4 and
// every IPv6 address, of any protocol, through the tunnel.
std::vector<uint8_t> RouteEverything();

class CapsuleReader {
 public:
  // Adds bytes read from the stream.
  void Feed(std::span<const uint8_t> data);
  // The next whole capsule; none while its bytes are still coming.
  Result<std::optional<Capsule>> Next();
  // Bytes fed and not yet handed out.
  size_t Buffered() const { return buffer_.size() - at_; }

 private:
  std::vector<uint8_t> buffer_;
  size_t at_ = 0;
};

}  // namespace tarsel::transport::masque
