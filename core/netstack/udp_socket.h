#pragma once
// An unconnected UDP socket of a stack that owns tunnel addresses (the VPN outbounds): it has a
// port of its own on those addresses, sends from the address of each destination's family and
// holds what arrives for that port in a bounded queue. Usable from any thread: what touches
// the stack runs on its strand.
#include <atomic>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/net/conn/packet_conn.h"

namespace tarsel::netstack {

class Stack;

class UdpSocket final : public common::net::conn::PacketConn,
                        public std::enable_shared_from_this<UdpSocket> {
 public:
  // Datagrams that arrived and were not read yet; more push the oldest out.
  static constexpr size_t kQueue = 256;

  // `sources`: the tunnel addresses; the last one of a family is the source towards it.
  UdpSocket(std::shared_ptr<Stack> stack, std::vector<boost::asio::ip::address> sources,
            uint16_t port);
  ~UdpSocket() override;

  common::net::conn::Executor get_executor() override;
  common::net::conn::Task<common::net::conn::ReadFromResult> ReadFrom(
      std::span<uint8_t> p) override;
  // Fails at once towards a family without a tunnel address.
  common::net::conn::Task<common::net::conn::IoResult> WriteTo(
      std::span<const uint8_t> p, const common::net::conn::Addr& addr) override;
  Error Close() override;
  common::net::conn::Addr LocalAddr() override;
  Error SetReadDeadline(common::net::conn::Deadline t) override;
  Error SetWriteDeadline(common::net::conn::Deadline) override { return {}; }

  // --- for the stack, on its strand ---
  uint16_t port() const { return port_; }
  bool closed() const { return closed_; }
  // Whether a datagram to `address` is for this socket.
  bool Owns(const boost::asio::ip::address& address) const;
  void Push(std::vector<uint8_t> payload, common::net::conn::Addr from);
  // The stack closed: readers fail.
  void Wake();

 private:
  common::net::conn::Task<common::net::conn::ReadFromResult> ReadOnStrand(std::span<uint8_t> p);

  std::shared_ptr<Stack> stack_;
  const std::vector<boost::asio::ip::address> sources_;
  const uint16_t port_;
  boost::asio::steady_timer wake_;
  std::deque<std::pair<std::vector<uint8_t>, common::net::conn::Addr>> queue_;
  common::net::conn::Deadline read_deadline_ = common::net::conn::kNoDeadline;
  std::atomic<bool> closed_{false};
};

}  // namespace tarsel::netstack
