#pragma once
// A user-space TCP/IP stack over a packet device: it accepts TCP for every destination,
// turns UDP into flows and answers or forwards pings. There are no globals; each instance lives
// on the strand it is given, and any number of instances may run side by side.
//
// Packet I/O is in batches at a caller-chosen offset (room the device needs in front of each
// packet): `Write` takes received packets, `Read` fills the caller's buffers with packets to
// send. Every operation is called on the strand.
//
// With `offload` each packet has an OffloadHeader in the last bytes of that room, in both
// directions, as a Linux TUN device with IFF_VNET_HDR reads and writes them.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <tuple>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "netstack/handler.h"
#include "netstack/reassembly.h"
#include "netstack/tcp_connection.h"

namespace tarsel::netstack {

struct StackOptions {
  uint32_t mtu = 9000;
  std::chrono::seconds udp_timeout{300};
  std::chrono::seconds icmp_timeout{10};
  // One flow per source endpoint, whatever the destination (RFC 4787 endpoint-independent
  // mapping), instead of one per source and destination pair.
  bool endpoint_independent_nat = false;
  // Of each TCP connection: the largest, and the one it starts with (TcpSettings).
  size_t tcp_receive_buffer = 1u << 20;
  size_t tcp_initial_receive_buffer = 1u << 20;
  size_t tcp_send_buffer = 1u << 20;
  // Packets waiting for `Read`; more are dropped (TCP sends them again).
  size_t max_queued_packets = 8192;
  // The device segments and checksums TCP for the stack: received packets may be larger than
  // the MTU and carry an unchecked checksum, sent ones carry up to `gso_max_size` bytes.
  bool offload = false;
  uint32_t gso_max_size = 65536;
  // With `offload`: whether the device also segments. Without, it completes and vouches for
  // checksums only, and packets stay within the MTU both ways.
  bool segmentation = true;
  // Of the stack's TCP connections.
  CongestionControl congestion = CongestionControl::kCubic;
  TcpSettings::KeepAlive tcp_keep_alive;
  Reassembler::Limits reassembly;
};

struct TcpEntry;
class UdpSocket;
class StackGroup;

class Stack : public std::enable_shared_from_this<Stack> {
 public:
  using Clock = std::chrono::steady_clock;
  using Executor = common::net::conn::Executor;

  // Fails when the MTU is outside 68-65535.
  static Result<std::shared_ptr<Stack>> Create(Executor strand, StackOptions options,
                                               std::shared_ptr<StackHandler> handler);
  ~Stack();

  Executor get_executor() const { return strand_; }
  const StackOptions& options() const { return options_; }
  // Hands packets read from the device to the stack: packet i is packets[i] from `offset` on
  // (with `offload`, its OffloadHeader ends at `offset`).
  void Write(std::span<const std::span<const uint8_t>> packets, size_t offset);
  // Waits for packets to send, then copies up to buffers.size() of them, packet i into
  // buffers[i] at `offset` (with `offload`, its OffloadHeader right before), its length into
  // sizes[i]; answers the count. A packet longer than its buffer is dropped. Fails once the
  // stack is closed. One reader at a time.
  common::net::conn::Task<Result<size_t>> Read(std::span<const std::span<uint8_t>> buffers,
                                               std::span<size_t> sizes, size_t offset);
  // A packet another member of the stack's group passed on (StackGroup): handled as a batch of
  // one.
  void TakePassed(std::span<const uint8_t> packet, bool checksum_trusted);
  // Makes the stack member `member` of `group`, before the first packet arrives.
  void JoinGroup(std::shared_ptr<StackGroup> group, size_t member);
  // An answer of a forwarded ping: `message` (type onwards) from `from` to `to`.
  void DeliverEchoReply(const boost::asio::ip::address& from, const boost::asio::ip::address& to,
                        std::span<const uint8_t> message);
  // Resets every connection and ends `Read`.
  void Close();

  // Opens a TCP connection from `local` (port 0: a free one) to `remote` through the device,
  // for a stack that owns tunnel addresses (the VPN outbounds); answers once the peer accepted
  // it, or its refusal or reset. Called on the strand. A caller that stops waiting (the
  // coroutine is cancelled or destroyed) resets the half-open connection.
  common::net::conn::Task<Result<common::net::conn::ConnPtr>> DialTcp(Endpoint local,
                                                                      Endpoint remote);

  // Opens an unconnected UDP socket on a free port of the tunnel addresses `sources` (the last
  // one of a family is the source towards that family), for a stack that owns them; datagrams
  // to that port and one of them reach the socket instead of the handler. Called on the strand.
  // Fails once the stack is closed or when every port of the dynamic range is taken.
  Result<common::net::conn::PacketConnPtr> ListenUdp(std::vector<boost::asio::ip::address> sources);

  size_t TcpConnections() const { return tcp_.size(); }
  // Payload bytes the stack's TCP connections, open and ended, sent more than once.
  uint64_t TcpRetransmittedBytes() const;
  size_t UdpFlows() const { return udp_.size(); }

  // --- used by the stream and reply objects ---
  // `segment_size`: as TcpConnection::Emit tells it.
  void Emit(std::vector<uint8_t> packet, uint16_t segment_size = 0);
  void AfterChange(const std::shared_ptr<TcpEntry>& entry);
  // A socket of ListenUdp closed (or went): its port is free again.
  void Unbind(uint16_t port);
  bool closed() const { return closed_; }

 private:
  Stack(Executor strand, StackOptions options, std::shared_ptr<StackHandler> handler);
  void OnPacket(std::span<const uint8_t> packet, bool checksum_trusted, Clock::time_point now);
  // `received`: the whole packet as it came, empty for one reassembled here.
  void OnIp(const IpPacket& ip, std::span<const uint8_t> received, Clock::time_point now);
  void OnTcp(const IpPacket& ip, std::span<const uint8_t> received, Clock::time_point now);
  // Ends a batch of received packets: the connections it changed act on it.
  void FinishBatch();
  void OnUdp(const IpPacket& ip, Clock::time_point now);
  void OnIcmp(const IpPacket& ip, Clock::time_point now);
  void ArmTimer(const std::shared_ptr<TcpEntry>& entry);
  // Lists the connection for the end of the current batch, once.
  void Touch(const std::shared_ptr<TcpEntry>& entry);
  void SweepFlows(Clock::time_point now);
  void WakeReader();
  TcpSettings SettingsFor(const boost::asio::ip::address& peer) const;

  using TcpKey = std::tuple<Endpoint, Endpoint>;  // source, destination
  struct UdpFlow;
  struct EchoFlow {
    std::shared_ptr<EchoForwarder> forwarder;  // null: answered here
    Clock::time_point last_seen;
  };

  Executor strand_;
  StackOptions options_;
  std::shared_ptr<StackHandler> handler_;
  Reassembler reassembler_;
  std::map<TcpKey, std::shared_ptr<TcpEntry>> tcp_;
  uint64_t ended_tcp_retransmitted_ = 0;  // of the connections no longer in tcp_
  std::map<TcpKey, std::shared_ptr<UdpFlow>> udp_;
  std::map<uint16_t, std::weak_ptr<UdpSocket>> udp_sockets_;
  uint16_t next_udp_port_ = 0;
  std::map<std::pair<boost::asio::ip::address, boost::asio::ip::address>, EchoFlow> echo_;
  std::vector<std::shared_ptr<TcpEntry>> touched_;
  struct Outgoing {
    std::vector<uint8_t> packet;
    uint16_t segment_size = 0;
  };
  std::deque<Outgoing> outgoing_;
  boost::asio::steady_timer reader_wake_;
  boost::asio::steady_timer sweep_timer_;
  bool sweep_armed_ = false;
  std::mt19937 random_;
  bool closed_ = false;
  bool in_batch_ = false;
  std::shared_ptr<StackGroup> group_;
  size_t member_ = 0;
  bool taking_passed_ = false;  // the packet being handled was passed on by another member
};

}  // namespace tarsel::netstack
