#pragma once
// The running side of a WireGuard outbound: the engine's device, the user-space IP stack that
// owns the tunnel addresses, and the UDP socket to the peers, all on one strand. Packets the
// stack sends are sealed by the device and leave through the socket; datagrams from peers are
// opened by the device and handed to the stack. TCP streams and UDP sockets of the stack are
// what the adapter gives out.
#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "common/net/conn/udp_conn.h"
#include "constant/adapters.h"
#include "netstack/stack.h"
#include "transport/wireguard/device.h"

namespace tarsel::dns {
class UdpSendBatch;
}

namespace tarsel::adapter::outbound {

struct WireGuardTunnelConfig {
  std::string name;  // the adapter's, for log lines
  uint32_t mtu = 1408;
  // The tunnel addresses (at most one of each family is used as source).
  std::vector<boost::asio::ip::address> local_addresses;
  std::shared_ptr<constant::Dialer> dialer;
  // Bytes 1..3 of every message towards a peer; zeros when none is stored for it.
  bool rewrite_reserved = true;
  std::array<uint8_t, 3> default_reserved{};
  transport::wireguard::TimerSettings timers;
  // Threads sealing data messages; 0 or 1: the strand alone.
  uint32_t workers = 0;
  // Of the TCP connections on the tunnel's stack.
  netstack::CongestionControl congestion = netstack::CongestionControl::kCubic;
  netstack::TcpSettings::KeepAlive keep_alive;
};

class WireGuardTunnel : public std::enable_shared_from_this<WireGuardTunnel> {
 public:
  using Endpoint = boost::asio::ip::udp::endpoint;

  static Result<std::shared_ptr<WireGuardTunnel>> Create(common::net::conn::Executor executor,
                                                         WireGuardTunnelConfig config);
  ~WireGuardTunnel();

  // Applies a "set" text to the device.
  common::net::conn::Task<Error> IpcSet(std::string text);
  // Opens the socket towards the peers and starts the packet pumps; once started, a further
  // call answers at once and changes nothing.
  common::net::conn::Task<Error> Start(context::ContextPtr ctx);
  // A TCP stream from the tunnel address of the destination's family.
  common::net::conn::Task<Result<common::net::conn::ConnPtr>> DialTcp(context::ContextPtr ctx,
                                                                      boost::asio::ip::address ip,
                                                                      uint16_t port);
  // An unconnected UDP socket of the stack on the tunnel addresses.
  common::net::conn::Task<Result<common::net::conn::PacketConnPtr>> ListenUdp();
  void SetReserved(const Endpoint& peer, std::array<uint8_t, 3> reserved);
  void Close();

 private:
  WireGuardTunnel(common::net::conn::Executor executor, WireGuardTunnelConfig config);
  common::net::conn::Task<Error> ConfigureOnStrand(std::string text);
  common::net::conn::Task<Error> StartOnStrand(common::net::conn::PacketConnPtr socket);
  common::net::conn::Task<std::optional<Result<common::net::conn::ConnPtr>>> DialOnStrand(
      boost::asio::ip::address local, boost::asio::ip::address ip, uint16_t port);
  common::net::conn::Task<void> StackPump();
  common::net::conn::Task<void> SocketReader();
  // Until a datagram is queued (the writer timer is woken) or the tunnel closes.
  common::net::conn::Task<void> WaitForOutgoing();
  common::net::conn::Task<void> SocketWriter();
  // For a plain UDP socket: datagrams taken and sent a batch per system call.
  common::net::conn::Task<void> BatchedSocketReader(common::net::conn::UdpConn& udp);
  common::net::conn::Task<void> BatchedSocketWriter(common::net::conn::UdpConn& udp);
  void HandleDatagram(std::span<uint8_t> datagram, const Endpoint& from);
  void StampReserved(const Endpoint& to, std::vector<uint8_t>& bytes);
  common::net::conn::Task<void> TimerLoop();
  void Rearm();
  void QueueDatagram(const Endpoint& to, std::span<const uint8_t> bytes);
  // Packets out of the tunnel reach the stack a batch at a time, as a TUN device with GRO
  // hands them over: the stack acknowledges and answers once per batch, not per packet.
  void Deliver(std::span<const uint8_t> packet);
  void FlushDelivered();
  // Sends the pump's batch without waiting; what the socket does not take goes to the writer.
  void SendDirect();

  boost::asio::strand<common::net::conn::Executor> strand_;
  WireGuardTunnelConfig config_;
  std::shared_ptr<netstack::Stack> stack_;
  std::unique_ptr<transport::wireguard::Device> device_;
  common::net::conn::PacketConnPtr socket_;
  boost::asio::steady_timer timer_;
  std::optional<std::chrono::steady_clock::time_point> armed_;
  boost::asio::steady_timer writer_wake_;
  std::deque<std::pair<Endpoint, std::vector<uint8_t>>> outgoing_;
  // Datagrams per system call of the pump and the writer.
  static constexpr size_t kSendBatch = 64;
  // The plain UDP socket (socket_'s), or null; datagrams the stack pump sealed while `direct_`
  // go straight into `pump_out_`.
  common::net::conn::UdpConn* udp_ = nullptr;
  std::unique_ptr<dns::UdpSendBatch> pump_out_;
  bool direct_ = false;
  // The writer waits for room to send datagrams of its batch: they go before any others.
  bool writer_sending_ = false;
  // Buffers of datagrams sent, for the next ones: no allocation per datagram.
  std::vector<std::vector<uint8_t>> spare_;
  // About what one TCP segment offload carries: more per acknowledgement would hold the
  // sender back.
  static constexpr size_t kDeliverBatch = 44;
  std::vector<std::vector<uint8_t>> delivered_;  // the first `delivered_count_` wait
  size_t delivered_count_ = 0;
  mutable std::mutex reserved_mutex_;
  std::map<Endpoint, std::array<uint8_t, 3>> reserved_;
  // Whether reserved_ holds any: until then each datagram takes the default without the lock.
  std::atomic<bool> any_reserved_{false};
  std::atomic<bool> started_{false};  // read before the hop to the strand
  bool closed_ = false;
};

}  // namespace tarsel::adapter::outbound
