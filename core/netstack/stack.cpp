#include "netstack/stack.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/errors.h"
#include "netstack/datagram.h"
#include "netstack/offload_header.h"
#include "netstack/stack_conn.h"
#include "netstack/stack_group.h"
#include "netstack/udp_socket.h"

namespace tarsel::netstack {

namespace conn = common::net::conn;
using namespace tcp_flag;

namespace {

constexpr auto kSweepInterval = std::chrono::seconds(1);

// What the device needs to know of a packet the stack sends: nothing for a complete one; for a
// TCP packet with a partial checksum where to finish it and, when it is longer than one
// segment, how to cut it. The stack's own packets have no IP options or extension headers.
OffloadHeader HeaderFor(std::span<const uint8_t> packet, uint16_t segment_size) {
  OffloadHeader h;
  if (segment_size == 0) return h;
  const bool v4 = (packet[0] >> 4) == 4;
  const uint16_t ip_header = v4 ? 20 : 40;
  const uint16_t headers = static_cast<uint16_t>(ip_header + (packet[ip_header + 12] >> 4) * 4);
  h.flags = OffloadHeader::kNeedsChecksum;
  h.checksum_start = ip_header;
  h.checksum_offset = 16;
  h.header_length = headers;
  if (packet.size() - headers > segment_size) {
    h.segmentation_type = v4 ? OffloadHeader::kTcpV4 : OffloadHeader::kTcpV6;
    h.segment_size = segment_size;
  }
  return h;
}

}  // namespace

// One UDP flow: the way back to its source.
struct Stack::UdpFlow : UdpReply, std::enable_shared_from_this<UdpFlow> {
  UdpFlow(std::weak_ptr<Stack> stack, Executor strand, Endpoint source)
      : stack(std::move(stack)), strand(std::move(strand)), source(source) {}

  void Send(std::vector<uint8_t> payload, Endpoint from) override {
    boost::asio::post(strand, [self = shared_from_this(), payload = std::move(payload), from] {
      auto s = self->stack.lock();
      if (!s || s->closed() || self->expired) return;
      if (from.address.is_v4() != self->source.address.is_v4()) return;
      self->last_seen = Clock::now();
      s->Emit(BuildUdpPacket(from.address, from.port, self->source.address, self->source.port,
                             payload));
    });
  }

  std::weak_ptr<Stack> stack;
  Executor strand;
  Endpoint source;
  Clock::time_point last_seen;
  bool expired = false;
};

Result<std::shared_ptr<Stack>> Stack::Create(Executor strand, StackOptions options,
                                             std::shared_ptr<StackHandler> handler) {
  if (options.mtu < 68 || options.mtu > 65535) return Errorf("invalid MTU: %d", options.mtu);
  return std::shared_ptr<Stack>(new Stack(std::move(strand), options, std::move(handler)));
}

Stack::Stack(Executor strand, StackOptions options, std::shared_ptr<StackHandler> handler)
    : strand_(std::move(strand)),
      options_(options),
      handler_(std::move(handler)),
      reassembler_(options.reassembly),
      reader_wake_(strand_),
      sweep_timer_(strand_),
      random_(std::random_device{}()) {}

Stack::~Stack() = default;

void Stack::Emit(std::vector<uint8_t> packet, uint16_t segment_size) {
  if (closed_ || outgoing_.size() >= options_.max_queued_packets) return;
  outgoing_.push_back({std::move(packet), segment_size});
  WakeReader();
}

void Stack::WakeReader() {
  reader_wake_.cancel();
}

void Stack::Write(std::span<const std::span<const uint8_t>> packets, size_t offset) {
  if (closed_) return;
  const Clock::time_point now = Clock::now();
  if (options_.offload && offset < OffloadHeader::kSize) return;
  in_batch_ = true;
  for (const auto& packet : packets) {
    if (packet.size() <= offset) continue;
    bool trusted = false;
    if (options_.offload) {
      trusted = OffloadHeader::Read(
                    packet.subspan(offset - OffloadHeader::kSize).first<OffloadHeader::kSize>())
                    .ChecksumTrusted();
    }
    OnPacket(packet.subspan(offset), trusted, now);
  }
  FinishBatch();
}

void Stack::TakePassed(std::span<const uint8_t> packet, bool checksum_trusted) {
  if (closed_) return;
  in_batch_ = true;
  taking_passed_ = true;
  OnPacket(packet, checksum_trusted, Clock::now());
  taking_passed_ = false;
  FinishBatch();
}

void Stack::JoinGroup(std::shared_ptr<StackGroup> group, size_t member) {
  group_ = std::move(group);
  member_ = member;
}

void Stack::FinishBatch() {
  in_batch_ = false;
  std::vector<std::shared_ptr<TcpEntry>> touched;
  touched.swap(touched_);
  for (const auto& entry : touched) {
    entry->touched = false;
    // A consumer that sends the bytes on takes them from the packets, before they would be
    // copied into the receive buffer, and before the acknowledgement, which then opens the
    // window by what it took.
    if (entry->on_batch_end && entry->tcp->Readable() > 0) entry->on_batch_end();
    entry->tcp->EndBatch();
    entry->tcp->FlushAck();
    AfterChange(entry);
  }
}

void Stack::Touch(const std::shared_ptr<TcpEntry>& entry) {
  if (entry->touched) return;
  entry->touched = true;
  touched_.push_back(entry);
}

void Stack::OnPacket(std::span<const uint8_t> packet, bool checksum_trusted,
                     Clock::time_point now) {
  std::optional<IpPacket> ip = ParseIpPacket(packet);
  if (!ip) return;
  ip->checksum_trusted = checksum_trusted;
  if (ip->fragment) {
    std::optional<std::vector<uint8_t>> whole = reassembler_.Add(*ip, now);
    if (!whole) return;
    IpPacket joined = *ip;
    joined.fragment.reset();
    joined.checksum_trusted = false;     // a device vouches for whole packets only
    joined.payload_lasts_batch = false;  // `whole` ends with this call
    joined.payload = *whole;
    OnIp(joined, {}, now);
    return;
  }
  ip->payload_lasts_batch = true;
  OnIp(*ip, packet, now);
}

void Stack::OnIp(const IpPacket& ip, std::span<const uint8_t> received, Clock::time_point now) {
  switch (ip.protocol) {
    case kProtoTCP:
      OnTcp(ip, received, now);
      break;
    case kProtoUDP:
      OnUdp(ip, now);
      break;
    case kProtoICMP:
    case kProtoICMPv6:
      OnIcmp(ip, now);
      break;
    default:
      break;
  }
}

void Stack::OnTcp(const IpPacket& ip, std::span<const uint8_t> received, Clock::time_point now) {
  std::optional<TcpSegment> seg = ParseTcpSegment(ip);
  if (!seg) return;
  const Endpoint source{ip.src, seg->src_port};
  const Endpoint destination{ip.dst, seg->dst_port};
  const TcpKey key{source, destination};
  auto it = tcp_.find(key);
  if (it != tcp_.end()) {
    it->second->tcp->OnSegment(*seg, now);
    Touch(it->second);
    return;
  }
  const bool opens = seg->Has(kSyn) && !seg->Has(kAck) && !seg->Has(kRst);
  // A reassembled packet stays here: only whole ones are passed on, and fragments of TCP are
  // rare enough that one answered by the wrong member (with a reset) costs nothing.
  if (group_ && !received.empty() &&
      group_->PassOn(key, opens, member_, received, ip.checksum_trusted))
    return;
  if (seg->Has(kRst)) return;
  if (opens) {
    auto entry = std::make_shared<TcpEntry>(strand_, source, destination);
    entry->passed = taking_passed_;
    const TcpSettings settings = SettingsFor(ip.src);
    TcpEndpoints ends{destination.address, destination.port, source.address, source.port};
    Stack* self = this;
    entry->tcp = std::make_unique<TcpConnection>(
        ends, *seg, settings, static_cast<uint32_t>(random_()),
        [self](std::vector<uint8_t> packet, uint16_t segment_size) {
          self->Emit(std::move(packet), segment_size);
        },
        now);
    tcp_.emplace(key, entry);
    if (group_) {
      entry->grouped = true;
      group_->Opened(member_, entry->passed);
    }
    Touch(entry);
    return;
  }
  // Nothing here for this segment: reset the peer (RFC 9293 3.10.7.1).
  if (seg->Has(kAck)) {
    Emit(
        BuildTcpPacket(ip.dst, seg->dst_port, ip.src, seg->src_port, seg->ack, 0, kRst, 0, {}, {}));
  } else {
    Emit(BuildTcpPacket(ip.dst, seg->dst_port, ip.src, seg->src_port, 0,
                        seg->seq + seg->SeqLength(), kRst | kAck, 0, {}, {}));
  }
}

TcpSettings Stack::SettingsFor(const boost::asio::ip::address& peer) const {
  TcpSettings settings;
  settings.mss = static_cast<uint16_t>(options_.mtu - IpHeaderSize(peer) - 20);
  settings.receive_buffer = options_.tcp_receive_buffer;
  settings.initial_receive_buffer = options_.tcp_initial_receive_buffer;
  settings.send_buffer = options_.tcp_send_buffer;
  settings.congestion = options_.congestion;
  settings.keep_alive = options_.tcp_keep_alive;
  if (options_.offload) {
    // The largest IP packet, less the biggest TCP header.
    constexpr size_t kLargestTcpHeader = 60;
    settings.offload = true;
    if (options_.segmentation)
      settings.max_packet_payload =
          std::min<size_t>(options_.gso_max_size, 65535) - IpHeaderSize(peer) - kLargestTcpHeader;
  }
  return settings;
}

conn::Task<Result<conn::ConnPtr>> Stack::DialTcp(Endpoint local, Endpoint remote) {
  auto keep = shared_from_this();
  if (closed_) co_return conn::kClosed;
  if (local.address.is_v4() != remote.address.is_v4())
    co_return Error::New("local and remote address families differ");
  if (local.port == 0) {
    // A free port of the dynamic range, from a random start.
    const uint16_t start = static_cast<uint16_t>(49152 + random_() % 16384);
    for (uint32_t i = 0; i < 16384 && local.port == 0; ++i) {
      const uint16_t port = static_cast<uint16_t>(49152 + (start - 49152 + i) % 16384);
      if (!tcp_.count(TcpKey{remote, Endpoint{local.address, port}})) local.port = port;
    }
    if (local.port == 0) co_return Error::New("no free local port");
  }
  const TcpKey key{remote, local};
  if (tcp_.count(key)) co_return Error::New("address already in use");
  auto entry = std::make_shared<TcpEntry>(strand_, remote, local);
  entry->announced = true;  // the dialler takes the stream, not the handler
  Stack* self = this;
  entry->tcp = std::make_unique<TcpConnection>(
      TcpEndpoints{local.address, local.port, remote.address, remote.port},
      SettingsFor(remote.address), static_cast<uint32_t>(random_()),
      [self](std::vector<uint8_t> packet, uint16_t segment_size) {
        self->Emit(std::move(packet), segment_size);
      },
      Clock::now());
  tcp_.emplace(key, entry);
  AfterChange(entry);

  // Resets the attempt when this coroutine ends without handing the stream out.
  struct AbandonGuard {
    Stack* stack;
    std::shared_ptr<TcpEntry> entry;
    bool handed_out = false;
    ~AbandonGuard() {
      if (handed_out || entry->tcp->Finished()) return;
      boost::asio::post(stack->get_executor(), [s = stack->shared_from_this(), e = entry] {
        e->tcp->Abort();
        s->AfterChange(e);
      });
    }
  } guard{this, entry};

  for (;;) {
    TcpConnection& tcp = *entry->tcp;
    if (closed_) co_return conn::kClosed;
    if (tcp.Established()) {
      guard.handed_out = true;
      co_return conn::ConnPtr(std::make_shared<StackConn>(shared_from_this(), entry));
    }
    if (tcp.Finished()) {
      const std::string why = tcp.failure().empty() ? "connection refused" : tcp.failure();
      co_return Error::New(why);
    }
    entry->read_wake.expires_at(Clock::time_point::max());
    boost::system::error_code ec;
    co_await entry->read_wake.async_wait(
        boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec && ec != boost::asio::error::operation_aborted) co_return Error::New(ec.message());
  }
}

void Stack::AfterChange(const std::shared_ptr<TcpEntry>& entry) {
  if (in_batch_) {
    Touch(entry);
    return;
  }
  TcpConnection& tcp = *entry->tcp;
  if (!entry->announced && tcp.Established() && !closed_) {
    entry->announced = true;
    handler_->NewConnection(std::make_shared<StackConn>(shared_from_this(), entry), entry->source,
                            entry->destination);
  }
  entry->read_wake.cancel();
  entry->write_wake.cancel();
  if (tcp.Finished()) {
    auto it = tcp_.find(TcpKey{entry->source, entry->destination});
    if (it != tcp_.end() && it->second == entry) {
      ended_tcp_retransmitted_ += tcp.RetransmittedBytes();
      tcp_.erase(it);
      if (entry->grouped)
        group_->Ended(member_, TcpKey{entry->source, entry->destination}, entry->passed);
    }
    entry->armed_for.reset();
    entry->protocol_timer.cancel();
    return;
  }
  ArmTimer(entry);
}

void Stack::ArmTimer(const std::shared_ptr<TcpEntry>& entry) {
  const auto deadline = entry->tcp->NextDeadline();
  if (deadline == entry->armed_for) return;
  entry->armed_for = deadline;
  if (!deadline) {
    entry->protocol_timer.cancel();
    return;
  }
  entry->protocol_timer.expires_at(*deadline);
  std::weak_ptr<Stack> weak_stack = weak_from_this();
  std::weak_ptr<TcpEntry> weak_entry = entry;
  const Clock::time_point at = *deadline;
  entry->protocol_timer.async_wait([weak_stack, weak_entry, at](boost::system::error_code ec) {
    if (ec) return;
    auto stack = weak_stack.lock();
    auto e = weak_entry.lock();
    if (!stack || !e || stack->closed_ || e->armed_for != at) return;
    e->armed_for.reset();
    e->tcp->OnTimer(Clock::now());
    stack->AfterChange(e);
  });
}

void Stack::OnUdp(const IpPacket& ip, Clock::time_point now) {
  std::optional<UdpDatagram> udp = ParseUdp(ip);
  if (!udp) return;
  const Endpoint source{ip.src, udp->src_port};
  const Endpoint destination{ip.dst, udp->dst_port};
  if (auto bound = udp_sockets_.find(destination.port); bound != udp_sockets_.end()) {
    auto socket = bound->second.lock();
    if (socket && socket->Owns(destination.address)) {
      socket->Push(std::vector<uint8_t>(udp->payload.begin(), udp->payload.end()),
                   conn::Addr::Udp(source.address, source.port));
      return;
    }
  }
  const TcpKey key{source, options_.endpoint_independent_nat ? Endpoint{} : destination};
  auto& flow = udp_[key];
  if (!flow) flow = std::make_shared<UdpFlow>(weak_from_this(), strand_, source);
  flow->last_seen = now;
  if (!sweep_armed_) SweepFlows(now);
  handler_->NewPacket(std::vector<uint8_t>(udp->payload.begin(), udp->payload.end()), source,
                      destination, flow);
}

void Stack::OnIcmp(const IpPacket& ip, Clock::time_point now) {
  if (!IsEchoRequest(ip)) return;
  const auto key = std::make_pair(ip.src, ip.dst);
  auto it = echo_.find(key);
  if (it == echo_.end()) {
    it = echo_.emplace(key, EchoFlow{handler_->PrepareEcho(ip.src, ip.dst), now}).first;
    if (!sweep_armed_) SweepFlows(now);
  }
  it->second.last_seen = now;
  if (it->second.forwarder)
    it->second.forwarder->Send(ip.payload);
  else
    Emit(BuildEchoReply(ip));
}

void Stack::DeliverEchoReply(const boost::asio::ip::address& from,
                             const boost::asio::ip::address& to, std::span<const uint8_t> message) {
  if (closed_ || message.size() < 8 || from.is_v4() != to.is_v4()) return;
  if (!echo_.count(std::make_pair(to, from))) return;
  Emit(BuildIcmpPacket(from, to, message));
}

void Stack::SweepFlows(Clock::time_point now) {
  for (auto it = udp_.begin(); it != udp_.end();) {
    if (now - it->second->last_seen >= options_.udp_timeout) {
      it->second->expired = true;
      it = udp_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = echo_.begin(); it != echo_.end();) {
    if (now - it->second.last_seen >= options_.icmp_timeout)
      it = echo_.erase(it);
    else
      ++it;
  }
  sweep_armed_ = !udp_.empty() || !echo_.empty();
  if (!sweep_armed_ || closed_) return;
  sweep_timer_.expires_after(kSweepInterval);
  std::weak_ptr<Stack> weak = weak_from_this();
  sweep_timer_.async_wait([weak](boost::system::error_code ec) {
    if (ec) return;
    if (auto s = weak.lock()) s->SweepFlows(Clock::now());
  });
}

conn::Task<Result<size_t>> Stack::Read(std::span<const std::span<uint8_t>> buffers,
                                       std::span<size_t> sizes, size_t offset) {
  auto keep = shared_from_this();
  for (;;) {
    if (closed_) co_return conn::kClosed;
    if (options_.offload && offset < OffloadHeader::kSize) co_return conn::kClosed;
    size_t n = 0;
    while (n < buffers.size() && n < sizes.size() && !outgoing_.empty()) {
      const Outgoing& out = outgoing_.front();
      const std::vector<uint8_t>& packet = out.packet;
      if (offset + packet.size() <= buffers[n].size()) {
        std::copy(packet.begin(), packet.end(),
                  buffers[n].begin() + static_cast<ptrdiff_t>(offset));
        if (options_.offload) {
          HeaderFor(packet, out.segment_size)
              .Write(
                  buffers[n].subspan(offset - OffloadHeader::kSize).first<OffloadHeader::kSize>());
        }
        sizes[n] = packet.size();
        ++n;
      }
      outgoing_.pop_front();
    }
    if (n > 0) co_return n;
    reader_wake_.expires_at(Clock::time_point::max());
    boost::system::error_code ec;
    co_await reader_wake_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }
}

Result<conn::PacketConnPtr> Stack::ListenUdp(std::vector<boost::asio::ip::address> sources) {
  if (closed_) return conn::kClosed;
  // The dynamic range (RFC 6335), taken in turn so that a port just given up is not reused at
  // once (a late answer to its last query would reach the next socket).
  constexpr uint16_t kFirst = 49152, kCount = 16384;
  for (uint32_t tried = 0; tried < kCount; ++tried) {
    const uint16_t port = static_cast<uint16_t>(kFirst + next_udp_port_++ % kCount);
    auto& slot = udp_sockets_[port];
    if (auto taken = slot.lock(); taken && !taken->closed()) continue;
    auto socket = std::make_shared<UdpSocket>(shared_from_this(), std::move(sources), port);
    slot = socket;
    return conn::PacketConnPtr(socket);
  }
  return Error::New("no free UDP port on the stack");
}

void Stack::Unbind(uint16_t port) {
  auto it = udp_sockets_.find(port);
  if (it == udp_sockets_.end()) return;
  // The port may already belong to a newer socket.
  if (auto socket = it->second.lock(); socket && !socket->closed()) return;
  udp_sockets_.erase(it);
}

uint64_t Stack::TcpRetransmittedBytes() const {
  uint64_t bytes = ended_tcp_retransmitted_;
  for (const auto& [key, entry] : tcp_)
    bytes += entry->tcp->RetransmittedBytes();
  return bytes;
}

void Stack::Close() {
  if (closed_) return;
  auto entries = std::move(tcp_);
  tcp_.clear();
  for (auto& [key, entry] : entries) {
    ended_tcp_retransmitted_ += entry->tcp->RetransmittedBytes();
    entry->tcp->Abort();
    entry->read_wake.cancel();
    entry->write_wake.cancel();
    entry->protocol_timer.cancel();
  }
  closed_ = true;
  for (auto& [key, flow] : udp_)
    flow->expired = true;
  udp_.clear();
  auto sockets = std::move(udp_sockets_);
  udp_sockets_.clear();
  for (auto& [port, weak] : sockets)
    if (auto socket = weak.lock()) socket->Wake();
  echo_.clear();
  sweep_timer_.cancel();
  reader_wake_.cancel();
}

}  // namespace tarsel::netstack
