#pragma once
// The vocabulary of host-name sniffing: the protocols, one protocol's sniffer, and the optional
// form of a sniffer that needs several datagrams of a UDP flow.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "common/enumtext/int_enum.h"
#include "common/errors/errors.h"
#include "constant/metadata.h"
#include "constant/network.h"
#include "constant/tunnel.h"

namespace tarsel::constant::sniffer {

class Type : public common::enumtext::IntEnum<Type> {
 public:
  using IntEnum::IntEnum;

  // "TLS", "HTTP", "QUIC"; "Unknown" for any other value.
  std::string String() const;
};

inline constexpr Type TLS{0};
inline constexpr Type HTTP{1};
inline constexpr Type QUIC{2};

// Every type, in the order configured sniffers are tried.
inline constexpr std::array<Type, 3> List{TLS, HTTP, QUIC};

// What a sniffer makes of a prefix of a stream (or of one datagram): a host name, a request
// to see `need` bytes in total before it can decide, or a final error.
struct SniffResult {
  std::string host;
  Error err;         // empty on success
  int64_t need = 0;  // > 0: err asks for more data, this many bytes counted from the start
};

class Sniffer {
 public:
  virtual ~Sniffer() = default;
  virtual std::string Protocol() const = 0;
  virtual SniffResult SniffData(std::span<const uint8_t> data) const = 0;
  virtual NetWork SupportNetwork() const = 0;
  virtual bool SupportPort(uint16_t port) const = 0;
};

// Applies a sniffed name to a flow's metadata.
using ReplaceDomain = std::function<void(Metadata& metadata, const std::string& host)>;

// A sniffer that follows a whole UDP flow instead of one datagram.
class MultiPacketSniffer {
 public:
  virtual ~MultiPacketSniffer() = default;
  virtual PacketSenderPtr WrapperSender(PacketSenderPtr sender, ReplaceDomain replace) const = 0;
};

}  // namespace tarsel::constant::sniffer
