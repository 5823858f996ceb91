#pragma once
// The running side of one MASQUE bring-up: a CONNECT-IP connection and the user-space IP stack
// on the tunnel addresses. Packets the stack sends go out as CONNECT-IP packets; packets from
// the server go into the stack. A tunnel is never restarted: when a loop ends it stops for good
// and the adapter makes a new one.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/strand.hpp>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "context/cancel/context.h"
#include "netstack/stack.h"
#include "transport/masque/ip_conn.h"

namespace tarsel::adapter::outbound {

struct MasqueTunnelConfig {
  std::string name;  // the adapter's, for log lines
  uint32_t mtu = 1280;
  std::vector<boost::asio::ip::address> local_addresses;
  netstack::CongestionControl congestion = netstack::CongestionControl::kCubic;
  netstack::TcpSettings::KeepAlive keep_alive;
};

class MasqueTunnel : public std::enable_shared_from_this<MasqueTunnel> {
 public:
  // `ip` runs on `ip_ex` (the QUIC connection's or the TLS stream's executor); the tunnel owns
  // it from now on.
  static Result<std::shared_ptr<MasqueTunnel>> Create(std::shared_ptr<transport::masque::IpConn> ip,
                                                      common::net::conn::Executor ip_ex,
                                                      MasqueTunnelConfig config);
  ~MasqueTunnel();

  // Starts the packet loops; `on_stop` runs once, on whichever thread stops the tunnel first.
  void Start(std::function<void()> on_stop);
  bool Stopped() const { return stopped_.load(); }
  common::net::conn::Task<Result<common::net::conn::ConnPtr>> DialTcp(boost::asio::ip::address ip,
                                                                      uint16_t port);
  common::net::conn::Task<Result<common::net::conn::PacketConnPtr>> ListenUdp();
  void Close();

 private:
  MasqueTunnel(std::shared_ptr<transport::masque::IpConn> ip, common::net::conn::Executor ip_ex,
               MasqueTunnelConfig config);
  void Stop();
  common::net::conn::Task<void> StackToServer();
  common::net::conn::Task<Error> WriteBatch(std::span<const std::span<uint8_t>> packets);
  common::net::conn::Task<void> ServerToStack();

  std::shared_ptr<transport::masque::IpConn> ip_;
  common::net::conn::Executor ip_ex_;
  boost::asio::strand<common::net::conn::Executor> strand_;
  MasqueTunnelConfig config_;
  std::shared_ptr<netstack::Stack> stack_;
  context::cancel::ContextPtr loop_ctx_;
  context::cancel::CancelFunc loop_cancel_;
  std::function<void()> on_stop_;
  std::atomic<bool> stopped_{false};
};

// How long the server-to-stack loop waits after its `failures`-th read error in a row: 5 ms,
// doubling, at most 1 s. After kMaxReadFailures in a row the tunnel ends.
std::chrono::milliseconds MasqueReadBackoff(int failures);
inline constexpr int kMaxReadFailures = 100;

}  // namespace tarsel::adapter::outbound
