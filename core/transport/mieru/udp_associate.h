#pragma once
// The datagrams of a UDP association carried inside one session's stream, each framed as
// 00 | length (2) | SOCKS5 UDP datagram (RFC 1928: 00 00 | fragment | address | data) | ff.
// The address names the destination on the way to the server and the source on the way back,
// so the client's and the server's ends are the same packet connection.
#include <memory>

#include "common/net/conn/layer_conn.h"
#include "common/net/conn/packet_conn.h"
#include "common/net/conn/waiters.h"

namespace tarsel::transport::mieru {

// The largest datagram a frame holds.
inline constexpr size_t kMaxAssociatedDatagram = 65535;

class UdpAssociateConn final : public common::net::conn::PacketConnOverStream {
 public:
  using PacketConnOverStream::PacketConnOverStream;

  // A frame that is not one ends the association: the error is returned.
  common::net::conn::Task<common::net::conn::ReadFromResult> ReadFrom(
      std::span<uint8_t> p) override;
  // Whole frames from any task: writes wait for each other on the stream's executor.
  common::net::conn::Task<common::net::conn::IoResult> WriteTo(
      std::span<const uint8_t> p, const common::net::conn::Addr& addr) override;

 private:
  common::net::conn::Task<common::net::conn::IoResult> WriteFrame(std::vector<uint8_t> frame);

  std::vector<uint8_t> read_buf_ = std::vector<uint8_t>(kMaxAssociatedDatagram);
  common::net::conn::AsyncMutex write_lock_;
};

// One frame around a SOCKS5 UDP datagram; for tests and fuzzing the decoder is ReadFrom.
std::vector<uint8_t> FrameDatagram(std::span<const uint8_t> socks_datagram);

}  // namespace tarsel::transport::mieru
