#include "adapter/outbound/wireguard_tunnel.h"

#include "adapter/outbound/tunnel_stack.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/copy.h"
#include "common/net/conn/errors.h"
#include "common/net/conn/socket_buffers.h"
#include "common/net/conn/tcp_conn.h"
#include "context/cancel/context.h"
#include "dns/udp_batch.h"
#include "log/log.h"
#include "transport/layer/on_executor.h"

namespace tarsel::adapter::outbound {

namespace asio = boost::asio;
namespace nc = common::net::conn;
namespace wg = transport::wireguard;
using Clock = std::chrono::steady_clock;

using tunnel_stack::kRelayBlock;
using tunnel_stack::StrandConn;
using tunnel_stack::Unmapped;

namespace {

// Whether an error of the socket only means that it or its context was closed.
bool MeansClosed(const Error& err) {
  static const char* kClosedTexts[] = {"EOF",       "closed",     "reset",    "aborted",
                                       "canceled",  "cancelled",  "deadline", "timeout",
                                       "timed out", "broken pipe"};
  for (const char* t : kClosedTexts)
    if (err.text().find(t) != std::string::npos) return true;
  return false;
}

// The tunnel socket's buffers, as wireguard-go's. With the system's default (about 200 KiB) a
// download overran the receive buffer whenever the strand was busy for a fraction of a
// millisecond: each datagram dropped there held a run of segments, and the sender's recovery
// from those losses, not the tunnel, set the speed.
constexpr int kSocketBuffer = 7 << 20;

}  // namespace

Result<std::shared_ptr<WireGuardTunnel>> WireGuardTunnel::Create(nc::Executor executor,
                                                                 WireGuardTunnelConfig config) {
  std::shared_ptr<WireGuardTunnel> t(new WireGuardTunnel(std::move(executor), std::move(config)));
  auto stack = tunnel_stack::NewTunnelStack(t->strand_, t->config_.mtu, t->config_.congestion,
                                            t->config_.keep_alive);
  if (!stack) return stack.error();
  t->stack_ = *stack;

  wg::DeviceOptions device_options;
  device_options.mtu = t->config_.mtu;
  device_options.timers = t->config_.timers;
  device_options.workers = t->config_.workers;
  wg::DeviceHooks hooks;
  WireGuardTunnel* self = t.get();
  hooks.send_datagram = [self](const Endpoint& to, std::span<const uint8_t> bytes) {
    self->QueueDatagram(to, bytes);
  };
  hooks.deliver_packet = [self](std::span<const uint8_t> packet) { self->Deliver(packet); };
  const std::string name = t->config_.name;
  hooks.log_verbose = [name](std::string_view line) {
    log::Debugln("[WG](%s) %s", name, std::string(line));
  };
  hooks.log_error = [name](std::string_view line) {
    log::Errorln("[WG](%s) %s", name, std::string(line));
  };
  hooks.log_warning = [name](std::string_view line) {
    log::Warnln("[WG](%s) %s", name, std::string(line));
  };
  t->device_ = std::make_unique<wg::Device>(device_options, std::move(hooks));
  return t;
}

WireGuardTunnel::WireGuardTunnel(nc::Executor executor, WireGuardTunnelConfig config)
    : strand_(asio::make_strand(executor)),
      config_(std::move(config)),
      timer_(strand_),
      writer_wake_(strand_) {}

WireGuardTunnel::~WireGuardTunnel() = default;

nc::Task<Error> WireGuardTunnel::ConfigureOnStrand(std::string text) {
  auto keep = shared_from_this();
  Error err = device_->Configure(text, Clock::now());
  Rearm();
  co_return err;
}

nc::Task<Error> WireGuardTunnel::IpcSet(std::string text) {
  // Named: g++ 12 may destroy a temporary inside a co_await expression twice.
  auto op = asio::co_spawn(strand_, ConfigureOnStrand(std::move(text)), asio::use_awaitable);
  co_return co_await std::move(op);
}

nc::Task<Error> WireGuardTunnel::Start(context::ContextPtr ctx) {
  // Started once: a later call neither waits nor opens a second socket (a second set of pumps
  // would read the stack beside the first).
  if (started_) co_return Error{};
  // One unconnected socket serves every peer.
  auto socket = co_await config_.dialer->ListenPacket(ctx, "udp", "", nc::Addr());
  if (!socket) co_return Wrap(socket.error(), "connect to server");
  auto op = asio::co_spawn(strand_, StartOnStrand(*socket), asio::use_awaitable);
  co_return co_await std::move(op);
}

nc::Task<Error> WireGuardTunnel::StartOnStrand(nc::PacketConnPtr socket) {
  auto keep = shared_from_this();
  if (closed_) {
    socket->Close();
    co_return nc::kClosed;
  }
  if (started_) {  // another Start got here first
    socket->Close();
    co_return Error{};
  }
  socket_ = socket;
  started_ = true;
  asio::co_spawn(strand_, StackPump(), asio::detached);
  // Datagram by datagram, each a system call and a trip through the socket's executor, costs
  // more than sealing and opening them: a plain UDP socket moves them in batches instead.
  if (auto* udp = dynamic_cast<nc::UdpConn*>(socket.get())) {
    udp_ = udp;  // kept alive by socket_
    // Beyond the system's limit where the process may, as wireguard-go does.
    nc::SetSocketBuffers(udp->socket(), kSocketBuffer, nc::BufferLimit::kBeyondSystem);
    pump_out_ = std::make_unique<dns::UdpSendBatch>();
    pump_out_->EnableSegmentation(udp->socket());
    asio::co_spawn(strand_, BatchedSocketReader(*udp), asio::detached);
    asio::co_spawn(strand_, BatchedSocketWriter(*udp), asio::detached);
  } else {
    asio::co_spawn(strand_, SocketReader(), asio::detached);
    asio::co_spawn(strand_, SocketWriter(), asio::detached);
  }
  asio::co_spawn(strand_, TimerLoop(), asio::detached);
  co_return Error{};
}

nc::Task<Result<nc::ConnPtr>> WireGuardTunnel::DialTcp(context::ContextPtr ctx,
                                                       boost::asio::ip::address ip, uint16_t port) {
  ip = Unmapped(ip);
  auto local = tunnel_stack::LocalAddressFor(config_.local_addresses, ip);
  if (!local) co_return Errorf("no tunnel address of the %s family", ip.is_v4() ? "IPv4" : "IPv6");
  auto signal = std::make_shared<asio::cancellation_signal>();
  auto stop = ctx->AfterFunc([signal, strand = strand_] {
    asio::post(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
  });
  // Named: g++ 12 may destroy a temporary inside a co_await expression twice.
  auto op = asio::co_spawn(
      strand_, DialOnStrand(*local, ip, port),
      asio::bind_cancellation_slot(signal->slot(), asio::as_tuple(asio::use_awaitable)));
  auto [thrown, result] = co_await std::move(op);
  stop();
  if (thrown || !result) {
    if (Error why = ctx->Err()) co_return why;
    co_return nc::kTimeout;
  }
  if (!*result) co_return result->error();
  co_return nc::ConnPtr(std::make_shared<StrandConn>(**result, strand_));
}

// co_spawn needs a default-constructible result: the optional is empty only when cancelled.
nc::Task<std::optional<Result<nc::ConnPtr>>> WireGuardTunnel::DialOnStrand(
    boost::asio::ip::address local, boost::asio::ip::address ip, uint16_t port) {
  auto keep = shared_from_this();
  auto stack = stack_;
  co_return co_await stack->DialTcp({local, 0}, {ip, port});
}

nc::Task<Result<nc::PacketConnPtr>> WireGuardTunnel::ListenUdp() {
  return tunnel_stack::ListenUdpOnStrand(strand_, stack_, config_.local_addresses,
                                         [self = shared_from_this()] { return self->closed_; });
}

void WireGuardTunnel::SetReserved(const Endpoint& peer, std::array<uint8_t, 3> reserved) {
  std::lock_guard lock(reserved_mutex_);
  reserved_[peer] = reserved;
  any_reserved_ = true;
}

void WireGuardTunnel::QueueDatagram(const Endpoint& to, std::span<const uint8_t> bytes) {
  if (direct_) {
    std::vector<uint8_t>& buffer = pump_out_->Add(to);
    buffer.assign(bytes.begin(), bytes.end());
    StampReserved(to, buffer);
    if (pump_out_->size() == kSendBatch) SendDirect();
    return;
  }
  if (outgoing_.size() >= 4096) return;  // the writer is far behind: drop, as a link would
  std::vector<uint8_t> buffer;
  if (!spare_.empty()) {
    buffer = std::move(spare_.back());
    spare_.pop_back();
  }
  buffer.assign(bytes.begin(), bytes.end());
  outgoing_.emplace_back(to, std::move(buffer));
  writer_wake_.cancel();
}

void WireGuardTunnel::SendDirect() {
  dns::UdpSendBatch& out = *pump_out_;
  if (out.empty()) return;
  if (udp_->socket().is_open()) out.Send(udp_->socket());
  if (out.empty()) return;
  // The socket's buffer is full: the rest waits for the writer, which waits for room, and so
  // does whatever follows until the writer caught up.
  for (auto& item : out.items())
    outgoing_.emplace_back(item.peer, std::move(item.data));
  out.Clear();
  direct_ = false;
  writer_wake_.cancel();
}

void WireGuardTunnel::Deliver(std::span<const uint8_t> packet) {
  if (delivered_count_ == delivered_.size()) delivered_.emplace_back();
  delivered_[delivered_count_++].assign(packet.begin(), packet.end());
  if (delivered_count_ == kDeliverBatch) FlushDelivered();
}

void WireGuardTunnel::FlushDelivered() {
  if (delivered_count_ == 0) return;
  std::span<const uint8_t> packets[kDeliverBatch];
  for (size_t i = 0; i < delivered_count_; ++i)
    packets[i] = delivered_[i];
  const size_t count = delivered_count_;
  delivered_count_ = 0;
  stack_->Write(std::span(packets).first(count), 0);
}

void WireGuardTunnel::Rearm() {
  auto next = device_->NextDeadline();
  if (next && (!armed_ || *next < *armed_)) {
    armed_ = next;
    timer_.cancel();
  }
}

nc::Task<void> WireGuardTunnel::StackPump() {
  auto keep = shared_from_this();
  constexpr size_t kBatch = kSendBatch;
  std::vector<std::vector<uint8_t>> storage(kBatch, std::vector<uint8_t>(config_.mtu + 64));
  std::vector<std::span<uint8_t>> buffers(storage.begin(), storage.end());
  std::vector<size_t> sizes(kBatch);
  std::vector<std::span<const uint8_t>> packets(kBatch);
  while (!closed_) {
    auto n = co_await stack_->Read(buffers, sizes, 0);
    if (!n) break;
    for (size_t i = 0; i < *n; ++i)
      packets[i] = std::span(storage[i]).first(sizes[i]);
    // The pump sends what it sealed itself, in one system call, rather than queueing it and
    // waking the writer: unless the writer still holds datagrams, which go first.
    direct_ = udp_ && outgoing_.empty() && !writer_sending_;
    device_->SendPackets(std::span(packets).first(*n), Clock::now());
    if (direct_) SendDirect();
    direct_ = false;
    Rearm();
  }
}

nc::Task<void> WireGuardTunnel::SocketReader() {
  auto keep = shared_from_this();
  std::vector<uint8_t> buf(65536);
  while (!closed_) {
    auto r = co_await socket_->ReadFrom(buf);
    if (closed_) break;
    if (r.err) {
      if (MeansClosed(r.err)) {
        log::Debugln("[WG](%s) connection closed: %s", config_.name,
                     "read packet: " + r.err.text());
        break;
      }
      log::Errorln("[WG](%s) %s", config_.name, "read packet: " + r.err.text());
      continue;
    }
    if (!r.addr.IsIP()) continue;
    HandleDatagram(std::span(buf).first(r.n), Endpoint(r.addr.IP(), r.addr.Port()));
    FlushDelivered();
    Rearm();
  }
}

nc::Task<void> WireGuardTunnel::BatchedSocketReader(nc::UdpConn& udp) {
  auto keep = shared_from_this();
  auto socket = socket_;  // keeps `udp` alive
  dns::UdpReceiveBatch in;
  // A peer that sends runs of datagrams (wireguard-go does) hands them over a run per slot.
  const bool coalescing = in.EnableCoalescing(udp.socket());
  bool full = false;  // the last batch filled every slot: more is likely queued
  while (!closed_) {
    boost::system::error_code ec;
    size_t n = 0;
    if (full) n = in.Receive(udp.socket(), ec);
    if (n == 0 && !ec && coalescing) {
      // Waits by peeking: like the receive below, asio tries once before it waits, and the
      // datagram stays for the batch, which learns how to cut it.
      auto [wait_ec, size] = co_await udp.socket().async_receive_from(
          asio::buffer(in.Slot(0).data(), 1), in.Peer(0), asio::socket_base::message_peek,
          asio::as_tuple(asio::use_awaitable));
      (void)size;
      ec = wait_ec;
      if (!ec) n = in.Receive(udp.socket(), ec);
    } else if (n == 0 && !ec) {
      // Waits by receiving: asio tries once more before it waits, so a datagram that came in
      // after the last batch is not left behind.
      auto [wait_ec, size] = co_await udp.socket().async_receive_from(
          in.Slot(0), in.Peer(0), asio::as_tuple(asio::use_awaitable));
      ec = wait_ec;
      if (!ec) {
        in.Filled(0, size);
        n = 1 + in.Receive(udp.socket(), ec, 1);
      }
    }
    if (closed_ || !udp.socket().is_open()) break;
    if (ec && n == 0) {
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;
      log::Errorln("[WG](%s) %s", config_.name, "read packet: " + ec.message());
      full = false;
      continue;
    }
    full = n == dns::UdpReceiveBatch::kSlots;
    for (size_t i = 0; i < n; ++i) {
      const Endpoint from = in.Peer(i);
      auto* data = static_cast<uint8_t*>(in.Slot(i).data());
      const size_t size = in.Data(i).size(), segment = in.SegmentSize(i);
      if (segment == 0) continue;
      for (size_t at = 0; at < size; at += segment)
        HandleDatagram({data + at, std::min(segment, size - at)}, from);
    }
    FlushDelivered();
    Rearm();
  }
}

void WireGuardTunnel::HandleDatagram(std::span<uint8_t> datagram, const Endpoint& from) {
  if (config_.rewrite_reserved && datagram.size() > 3) datagram[1] = datagram[2] = datagram[3] = 0;
  device_->OnDatagram(datagram, Endpoint(Unmapped(from.address()), from.port()), Clock::now());
}

void WireGuardTunnel::StampReserved(const Endpoint& to, std::vector<uint8_t>& bytes) {
  if (!config_.rewrite_reserved || bytes.size() <= 3) return;
  std::array<uint8_t, 3> reserved = config_.default_reserved;
  if (any_reserved_.load(std::memory_order_acquire)) {
    std::lock_guard lock(reserved_mutex_);
    if (auto it = reserved_.find(to); it != reserved_.end()) reserved = it->second;
  }
  std::copy(reserved.begin(), reserved.end(), bytes.begin() + 1);
}

nc::Task<void> WireGuardTunnel::WaitForOutgoing() {
  writer_wake_.expires_at(Clock::time_point::max());
  boost::system::error_code ec;
  co_await writer_wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

nc::Task<void> WireGuardTunnel::SocketWriter() {
  auto keep = shared_from_this();
  while (!closed_) {
    if (outgoing_.empty()) {
      co_await WaitForOutgoing();
      continue;
    }
    auto [to, bytes] = std::move(outgoing_.front());
    outgoing_.pop_front();
    StampReserved(to, bytes);
    auto w = co_await socket_->WriteTo(bytes, nc::Addr::Udp(to.address(), to.port()));
    spare_.push_back(std::move(bytes));
    if (w.err && !closed_ && !MeansClosed(w.err))
      log::Debugln("[WG](%s) send to %s: %s", config_.name, wg::EndpointText(to), w.err.text());
  }
}

nc::Task<void> WireGuardTunnel::BatchedSocketWriter(nc::UdpConn& udp) {
  auto keep = shared_from_this();
  auto socket = socket_;  // keeps `udp` alive
  constexpr size_t kBatch = kSendBatch;
  dns::UdpSendBatch out;
  out.EnableSegmentation(udp.socket());
  while (!closed_) {
    if (outgoing_.empty()) {
      co_await WaitForOutgoing();
      continue;
    }
    while (!outgoing_.empty() && out.size() < kBatch) {
      auto& [to, bytes] = outgoing_.front();
      StampReserved(to, bytes);
      out.Add(to).swap(bytes);
      spare_.push_back(std::move(bytes));  // the batch's buffer of an earlier datagram
      outgoing_.pop_front();
    }
    if (!udp.socket().is_open()) break;
    out.Send(udp.socket());
    // Only a full send buffer leaves datagrams behind: they wait for room, in order.
    writer_sending_ = !out.empty();
    for (auto& item : out.items()) {
      auto [ec, n] = co_await udp.socket().async_send_to(asio::buffer(item.data), item.peer,
                                                         asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (closed_) break;
      if (ec && ec != asio::error::operation_aborted)
        log::Debugln("[WG](%s) send to %s: %s", config_.name, wg::EndpointText(item.peer),
                     ec.message());
    }
    writer_sending_ = false;
    out.Clear();
  }
}

nc::Task<void> WireGuardTunnel::TimerLoop() {
  auto keep = shared_from_this();
  while (!closed_) {
    timer_.expires_at(armed_.value_or(Clock::time_point::max()));
    boost::system::error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (closed_) break;
    if (armed_ && Clock::now() >= *armed_) {
      device_->OnTimer(Clock::now());
      armed_ = device_->NextDeadline();
    }
  }
}

void WireGuardTunnel::Close() {
  asio::post(strand_, [self = shared_from_this()] {
    if (self->closed_) return;
    self->closed_ = true;
    self->stack_->Close();
    if (self->socket_) self->socket_->Close();
    self->timer_.cancel();
    self->writer_wake_.cancel();
  });
}

}  // namespace tarsel::adapter::outbound
