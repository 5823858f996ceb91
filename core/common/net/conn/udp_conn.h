#pragma once
// UdpConn: the PacketConn over a UDP socket.
#include <boost/asio/ip/udp.hpp>

#include "common/net/conn/op_deadline.h"
#include "common/net/conn/packet_conn.h"

namespace tarsel::common::net::conn {

class UdpConn final : public PacketConn {
 public:
  explicit UdpConn(boost::asio::ip::udp::socket socket);

  boost::asio::ip::udp::socket& socket() { return socket_; }

  Executor get_executor() override { return socket_.get_executor(); }
  Task<ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  // One recvmmsg call, not blocking.
  size_t TryReadMany(std::vector<PacketRead>& out, size_t max) override;
  Task<IoResult> WriteTo(std::span<const uint8_t> p, const Addr& addr) override;
  // Runs of equal-sized datagrams (the last of a run may be shorter) go out in one sendmsg
  // with UDP segmentation offload where the kernel has it, else one by one.
  Task<IoResult> WriteManyTo(std::span<const std::vector<uint8_t>> datagrams,
                             const Addr& addr) override;
  Error Close() override;
  Addr LocalAddr() override { return local_; }
  Error SetReadDeadline(Deadline t) override;
  Error SetWriteDeadline(Deadline t) override;

 private:
  Error MapError(const char* op, const boost::system::error_code& ec, const OpDeadline& dl) const;

  boost::asio::ip::udp::socket socket_;
  OpDeadline read_deadline_;
  OpDeadline write_deadline_;
  Addr local_;
  bool closed_ = false;
  bool no_segmentation_ = false;  // the kernel refused UDP_SEGMENT once
};

}  // namespace tarsel::common::net::conn
