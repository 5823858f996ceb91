#pragma once
// A tunnel for listener unit tests: records each connection's Metadata and datagram, dials
// the destination's IP (or 127.0.0.1 for a name) directly and relays.
#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/net/conn/tcp_conn.h"
#include "common/net/relay.h"
#include "constant/tunnel.h"

namespace tarsel::listener::testing {

class FakeTunnel final : public constant::Tunnel {
 public:
  void HandleTCPConn(common::net::conn::ConnPtr conn, constant::MetadataPtr metadata) override {
    {
      std::lock_guard lock(mu_);
      tcp_.push_back(*metadata);
    }
    auto ex = conn->get_executor();
    boost::asio::co_spawn(
        ex,
        [conn, metadata]() -> common::net::conn::Task<void> {
          auto ip = metadata->DstIP
                        ? *metadata->DstIP
                        : boost::asio::ip::address(boost::asio::ip::address_v4::loopback());
          auto remote = co_await common::net::conn::DialTcp({ip, metadata->DstPort});
          if (!remote) {
            conn->Close();
            co_return;
          }
          co_await common::net::Relay(conn, *remote);
        },
        boost::asio::detached);
  }
  void HandleUDPPacket(constant::UDPPacketPtr packet, constant::MetadataPtr metadata) override {
    std::lock_guard lock(mu_);
    udp_.push_back({packet, *metadata});
  }
  std::shared_ptr<constant::NatTable> NatTable() override { return nullptr; }

  std::vector<constant::Metadata> Tcp() {
    std::lock_guard lock(mu_);
    return tcp_;
  }
  struct Datagram {
    constant::UDPPacketPtr packet;
    constant::Metadata metadata;
  };
  std::vector<Datagram> Udp() {
    std::lock_guard lock(mu_);
    return udp_;
  }

 private:
  std::mutex mu_;
  std::vector<constant::Metadata> tcp_;
  std::vector<Datagram> udp_;
};

}  // namespace tarsel::listener::testing
