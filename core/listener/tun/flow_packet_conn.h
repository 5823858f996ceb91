#pragma once
// One UDP flow of the stack as the engine's packet connection: datagrams the device sent are
// read from it with their destination, and what the tunnel writes back goes to the flow's
// source as coming from the address it is written to.
#include <deque>
#include <memory>

#include <boost/asio/steady_timer.hpp>

#include "common/net/conn/packet_conn.h"
#include "netstack/handler.h"

namespace tarsel::listener::tun {

class FlowPacketConn : public common::net::conn::PacketConn {
 public:
  // Reading fails with a timeout once no datagram came for `idle`, which ends the flow.
  FlowPacketConn(common::net::conn::Executor executor, netstack::Endpoint source,
                 std::shared_ptr<netstack::UdpReply> reply, std::chrono::seconds idle);

  // A datagram of the flow, addressed to `destination`. Held datagrams are bounded; beyond
  // the bound new ones are dropped, as a full socket buffer would.
  void Push(std::vector<uint8_t> payload, netstack::Endpoint destination);

  common::net::conn::Executor get_executor() override { return executor_; }
  common::net::conn::Task<common::net::conn::ReadFromResult> ReadFrom(
      std::span<uint8_t> p) override;
  common::net::conn::Task<common::net::conn::IoResult> WriteTo(
      std::span<const uint8_t> p, const common::net::conn::Addr& addr) override;
  Error Close() override;
  common::net::conn::Addr LocalAddr() override;
  Error SetReadDeadline(common::net::conn::Deadline t) override;
  Error SetWriteDeadline(common::net::conn::Deadline) override { return {}; }
  bool closed() const { return closed_; }

 private:
  struct Datagram {
    std::vector<uint8_t> payload;
    netstack::Endpoint destination;
  };
  common::net::conn::Executor executor_;
  netstack::Endpoint source_;
  std::shared_ptr<netstack::UdpReply> reply_;
  std::deque<Datagram> queue_;
  boost::asio::steady_timer wake_;
  common::net::conn::Deadline read_deadline_ = common::net::conn::kNoDeadline;
  std::chrono::seconds idle_;
  common::net::conn::Deadline last_push_ = common::net::conn::Clock::now();
  bool closed_ = false;
};

}  // namespace tarsel::listener::tun
