#pragma once
// The running side of one OpenVPN bring-up: the client after its handshake and the user-space
// IP stack on the pushed addresses, on one strand. Packets the stack sends go out through the
// client's data channel; packets from the server go into the stack. TCP streams and UDP
// sockets of the stack are what the adapter gives out. A tunnel is never restarted: when a
// loop ends it stops for good and the adapter makes a new one.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/strand.hpp>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "constant/context_fwd.h"
#include "context/cancel/context.h"
#include "netstack/stack.h"
#include "transport/openvpn/client.h"

namespace tarsel::adapter::outbound {

struct OpenVPNTunnelConfig {
  std::string name;  // the adapter's, for log lines
  uint32_t mtu = 1500;
  std::vector<boost::asio::ip::address> local_addresses;
  netstack::CongestionControl congestion = netstack::CongestionControl::kCubic;
  netstack::TcpSettings::KeepAlive keep_alive;
  std::chrono::seconds ping{0}, ping_restart{0};
};

class OpenVPNTunnel : public std::enable_shared_from_this<OpenVPNTunnel> {
 public:
  // `client` has completed its handshake; the tunnel owns it from now on.
  static Result<std::shared_ptr<OpenVPNTunnel>> Create(
      std::shared_ptr<transport::openvpn::Client> client, OpenVPNTunnelConfig config);
  ~OpenVPNTunnel();

  // Starts the packet loops, the keep-alive and the ping-restart watchdog; `on_stop` runs
  // once, on whichever thread stops the tunnel first.
  void Start(std::function<void()> on_stop);
  bool Stopped() const { return stopped_.load(); }
  common::net::conn::Task<Result<common::net::conn::ConnPtr>> DialTcp(context::ContextPtr ctx,
                                                                      boost::asio::ip::address ip,
                                                                      uint16_t port);
  common::net::conn::Task<Result<common::net::conn::PacketConnPtr>> ListenUdp();
  void Close();

 private:
  OpenVPNTunnel(std::shared_ptr<transport::openvpn::Client> client, OpenVPNTunnelConfig config);
  void Stop();
  common::net::conn::Task<void> StackToServer();
  // Seals and sends the packets in order on the client's executor; stops at the first error.
  common::net::conn::Task<Error> WritePackets(std::span<const std::span<const uint8_t>> packets);
  common::net::conn::Task<void> ServerToStack();
  using IdleSince = std::chrono::nanoseconds (transport::openvpn::Client::*)() const;
  // Checks every `period` how long ago `since` says the client last sent or received; gives
  // that time once it reaches `period`, nothing once the tunnel stops.
  common::net::conn::Task<std::optional<std::chrono::nanoseconds>> WaitIdle(
      std::chrono::nanoseconds period, IdleSince since);
  common::net::conn::Task<void> KeepAlive();
  common::net::conn::Task<void> Watchdog();

  std::shared_ptr<transport::openvpn::Client> client_;
  // The client runs on its transport's executor; the stack on its own strand.
  common::net::conn::Executor client_ex_;
  boost::asio::strand<common::net::conn::Executor> strand_;
  OpenVPNTunnelConfig config_;
  std::shared_ptr<netstack::Stack> stack_;
  context::cancel::ContextPtr loop_ctx_;
  context::cancel::CancelFunc loop_cancel_;
  std::function<void()> on_stop_;
  std::atomic<bool> stopped_{false};
};

}  // namespace tarsel::adapter::outbound
