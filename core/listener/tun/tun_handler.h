#pragma once
// What the TUN inbound's stack calls: DNS to a hijack destination is answered by the engine's
// DNS service, every other stream and datagram goes to the tunnel through the common handler,
// and each ping pair is answered locally ("fake ping echo") or sent on directly.
#include <map>
#include <memory>
#include <vector>

#include "listener/config/tun.h"
#include "listener/handler/handler.h"
#include "netstack/handler.h"

namespace tarsel::listener::tun {

class FlowPacketConn;

struct HijackDestination {
  boost::asio::ip::address address;
  uint16_t port = 0;
};

// Reads the `dns-hijack` texts ("udp://any:53", "0.0.0.0:53", "[::]:53"); fails with
// "parse dns-hijack url error: " and the cause.
Result<std::vector<HijackDestination>> ParseDnsHijack(const std::vector<std::string>& texts);

// True when `destination` is one of `hijack`, or a hijack entry is unspecified and the port
// is 53.
bool ShouldHijackDns(const std::vector<HijackDestination>& hijack, const netstack::Endpoint& d);

class TunHandler : public netstack::StackHandler, public std::enable_shared_from_this<TunHandler> {
 public:
  // `executor` is the stack's strand, where every call arrives.
  TunHandler(common::net::conn::Executor executor, handler::ListenerHandlerPtr common,
             std::vector<HijackDestination> hijack, std::vector<config::TunPrefix> inet4,
             std::vector<config::TunPrefix> inet6, bool disable_icmp_forwarding,
             std::chrono::seconds udp_timeout);

  void NewConnection(common::net::conn::ConnPtr stream, netstack::Endpoint source,
                     netstack::Endpoint destination) override;
  void NewPacket(std::vector<uint8_t> payload, netstack::Endpoint source,
                 netstack::Endpoint destination,
                 std::shared_ptr<netstack::UdpReply> reply) override;
  std::shared_ptr<netstack::EchoForwarder> PrepareEcho(
      const boost::asio::ip::address& source, const boost::asio::ip::address& destination) override;

  // Where a forwarded ping's answers go; set by the listener once the stack exists.
  std::function<void(const boost::asio::ip::address& from, const boost::asio::ip::address& to,
                     std::vector<uint8_t> message)>
      deliver_echo_reply;

 private:
  common::net::conn::Executor executor_;
  handler::ListenerHandlerPtr common_;
  std::vector<HijackDestination> hijack_;
  std::vector<config::TunPrefix> inet4_;
  std::vector<config::TunPrefix> inet6_;
  bool disable_icmp_forwarding_;
  std::chrono::seconds udp_timeout_;
  // Live UDP flows by their reply path (one per flow of the stack).
  std::map<netstack::UdpReply*, std::weak_ptr<FlowPacketConn>> flows_;
};

}  // namespace tarsel::listener::tun
