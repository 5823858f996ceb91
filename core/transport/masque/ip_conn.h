#pragma once
// A CONNECT-IP tunnel as its user sees it: whole IP packets in both directions. One task reads
// and another writes at the same time; each direction has one caller at a time. Packets that
// cannot be proxied (see ip_packet.h) are dropped with a debug log, and the call still
// succeeds. After Close, reads and writes fail with the closed-connection error.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"

namespace tarsel::transport::masque {

namespace nc = common::net::conn;

// "login failed! ...": the service refused the client certificate (TLS alert 49).
extern const Error ErrLoginFailed;
inline constexpr uint8_t kAccessDeniedAlert = 49;
// Whether `err` came of that alert over TLS on TCP: the TLS client wraps the alert it got.
bool AccessDenied(const Error& err);

class IpConn {
 public:
  virtual ~IpConn() = default;
  virtual nc::Task<Result<std::vector<uint8_t>>> ReadPacket() = 0;
  // The next packet that has already arrived, taken without waiting: none when it would need a
  // wait, or when the connection failed (ReadPacket then tells why). A reader drains what came
  // in one go, so that the stack takes the packets as one batch.
  virtual std::optional<std::vector<uint8_t>> TakeArrivedPacket() = 0;
  // Changes the packet's TTL or Hop Limit in place before it goes.
  virtual nc::Task<Error> WritePacket(std::span<uint8_t> packet) = 0;
  // Several packets in order, as WritePacket would send them one by one, in fewer sends.
  virtual nc::Task<Error> WritePackets(std::span<const std::span<uint8_t>> packets) = 0;
  virtual nc::Task<void> Close() = 0;
};

}  // namespace tarsel::transport::masque
