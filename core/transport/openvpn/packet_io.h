#pragma once
// Whole OpenVPN packets over the transport: one per UDP datagram, or framed by a 2-byte
// big-endian length on a TCP stream.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"

namespace tarsel::transport::openvpn {

namespace conn = common::net::conn;

inline constexpr size_t kMaxTCPPacket = 65535;

// Shared error value: a datagram that could not be sent, to be counted as sent and lost.
const Error& ErrPacketDropped();
// "openvpn packet dropped: <cause>", recognisable as ErrPacketDropped and as the cause.
Error PacketDroppedError(const Error& cause);

// True for a closed connection, the end of the stream or a time-out.
bool terminalPacketIOError(const Error& err);

struct PacketRead {
  std::vector<uint8_t> packet;  // exactly the packet's bytes
  Error err;                    // both may be present
};

class PacketIO {
 public:
  virtual ~PacketIO() = default;
  virtual conn::Executor get_executor() = 0;
  virtual conn::Task<PacketRead> ReadPacket() = 0;
  virtual conn::Task<Error> WritePacket(std::span<const uint8_t> packet) = 0;
  // The packets in order; n is how many went out before `err`, which belongs to packet n. The
  // default writes them one by one.
  virtual conn::Task<conn::IoResult> WritePackets(std::span<const std::vector<uint8_t>> packets);
  virtual Error Close() = 0;
  virtual conn::Addr LocalAddr() = 0;
  virtual conn::Addr RemoteAddr() = 0;
};

// UDP towards one server address. Write failures of the engine's own UDP socket that are not
// terminal count as dropped packets.
std::shared_ptr<PacketIO> NewDatagramPacketIO(std::shared_ptr<conn::PacketConn> socket,
                                              conn::Addr server);
std::shared_ptr<PacketIO> NewTCPPacketIO(conn::ConnPtr stream);

}  // namespace tarsel::transport::openvpn
