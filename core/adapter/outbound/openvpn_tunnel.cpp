/*
 * Moves IP packets between an OpenVPN client and a network stack that serves the adapter's dials.
 * Create builds the stack, then Start spawns one loop per direction and, if configured, a ping
 * timer and a silence watchdog. Packet reads and writes on the client run on its executor and
 * stack work runs on a strand over it, so packets cross between the two in batches. The loops
 * share loop_ctx_; Stop cancels it, closes both ends and runs the owner's callback once.
 */
#include "adapter/outbound/openvpn_tunnel.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "adapter/outbound/tunnel_stack.h"
#include "common/net/conn/errors.h"
#include "log/log.h"
#include "transport/layer/on_executor.h"

namespace tarsel::adapter::outbound {

namespace asio = boost::asio;
namespace nc = common::net::conn;
namespace ovpn = transport::openvpn;
using context::cancel::Context;

namespace {

// Packets of the stack go to the client a batch at a time: one hop to the client's executor
// per batch, not per packet. The stack sends nothing longer than the MTU.
constexpr size_t kSendBatch = 32;
constexpr size_t kPacketRoom = 64;  // beyond the MTU, as the WireGuard tunnel leaves
// Packets from the server reach the stack a batch at a time, as from a TUN device with GRO.
constexpr size_t kDeliverBatch = 32;

bool ClosedError(const Error& err) {
  return Is(err, nc::kClosed) || Is(err, nc::kClosedPipe) || Is(err, nc::kEOF);
}

// How a call ends when its context is cancelled or expires. The loops log nothing for these, since
// Stop itself cancels the context they pass.
bool Cancellation(const Error& err) {
  return Is(err, context::cancel::kCanceled) || Is(err, context::cancel::kDeadlineExceeded);
}

// as_tuple returns the wait's error as a value instead of throwing it, so callers check their
// context after waking.
nc::Task<void> Sleep(std::chrono::nanoseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Rounds to the nearest second for the log: 54.6 s prints as "55s".
std::string WholeSeconds(std::chrono::nanoseconds d) {
  return std::to_string(std::chrono::round<std::chrono::seconds>(d).count()) + "s";
}

}  // namespace

Result<std::shared_ptr<OpenVPNTunnel>> OpenVPNTunnel::Create(std::shared_ptr<ovpn::Client> client,
                                                             OpenVPNTunnelConfig config) {
  std::shared_ptr<OpenVPNTunnel> t(new OpenVPNTunnel(std::move(client), std::move(config)));
  // The stack runs on the tunnel's own strand, so the tunnel has to exist first. If this fails,
  // dropping the tunnel cancels its context but does not close the client.
  auto stack = tunnel_stack::NewTunnelStack(t->strand_, t->config_.mtu, t->config_.congestion,
                                            t->config_.keep_alive);
  if (!stack) return stack.error();
  t->stack_ = *stack;
  return t;
}

// The initialisers read client_ because the parameter has been moved from. This relies on the
// members being declared in the order client_, client_ex_, strand_.
OpenVPNTunnel::OpenVPNTunnel(std::shared_ptr<ovpn::Client> client, OpenVPNTunnelConfig config)
    : client_(std::move(client)),
      client_ex_(client_->get_executor()),
      strand_(asio::make_strand(client_ex_)),
      config_(std::move(config)) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  loop_ctx_ = ctx;
  loop_cancel_ = cancel;
}

// Cancels the context but closes neither client nor stack; that is left to Stop.
OpenVPNTunnel::~OpenVPNTunnel() {
  loop_cancel_();
}

// The tunnel must already be owned by a shared_ptr. The callback is stored before the loops are
// spawned because any of them may call Stop. A period of zero leaves out that timer.
void OpenVPNTunnel::Start(std::function<void()> on_stop) {
  on_stop_ = std::move(on_stop);
  auto self = shared_from_this();
  asio::co_spawn(strand_, StackToServer(), asio::detached);
  asio::co_spawn(client_ex_, ServerToStack(), asio::detached);
  if (config_.ping.count() > 0) asio::co_spawn(client_ex_, KeepAlive(), asio::detached);
  if (config_.ping_restart.count() > 0) asio::co_spawn(client_ex_, Watchdog(), asio::detached);
}

void OpenVPNTunnel::Stop() {
  // Several loops and the owner may all get here; the exchange lets the first one through.
  if (stopped_.exchange(true)) return;
  loop_cancel_();
  // Each side is closed on its own executor. The lambdas carry their own pointers, so they do not
  // need the tunnel to outlive them. on_stop_ runs on the caller's thread, without waiting for
  // either close.
  asio::post(client_ex_, [client = client_] { client->Close(); });
  asio::post(strand_, [stack = stack_] { stack->Close(); });
  if (on_stop_) on_stop_();
}

void OpenVPNTunnel::Close() {
  Stop();
}

nc::Task<void> OpenVPNTunnel::StackToServer() {
  auto self = shared_from_this();
  // Buffers are reused for every batch, which works because the write is awaited before the next
  // read. With an MTU of 1500 each holds 1564 bytes.
  std::vector<std::vector<uint8_t>> storage(kSendBatch,
                                            std::vector<uint8_t>(config_.mtu + kPacketRoom));
  const std::vector<std::span<uint8_t>> buffers(storage.begin(), storage.end());
  std::vector<size_t> sizes(kSendBatch);
  std::vector<std::span<const uint8_t>> packets(kSendBatch);
  while (!loop_ctx_->Err()) {
    auto n = co_await stack_->Read(buffers, sizes, 0);
    if (!n) {
      if (!loop_ctx_->Err() && !ClosedError(n.error()))
        log::Errorln("[OpenVPN](%s) error reading from stack device: %v", config_.name,
                     n.error().text());
      break;
    }
    for (size_t i = 0; i < *n; ++i)
      packets[i] = std::span(storage[i]).first(sizes[i]);
    // The client's data path lives on its own executor.
    auto op =
        asio::co_spawn(client_ex_, WritePackets(std::span(packets).first(*n)), asio::use_awaitable);
    // Calling Stop on a failed rekey would cancel loop_ctx_ before the reader reports, and the
    // reader logs a closed link only while that context is live.
    Error err = co_await std::move(op);
    // The control side failed: the reader gets the reason with its closed link, logs it and
    // stops the tunnel.
    if (Is(err, nc::kClosed) && client_->LastRekeyError()) co_return;
    if (err) {
      if (!Cancellation(err) && !Is(err, nc::kClosed))
        log::Warnln("[OpenVPN](%s) error writing packet to OpenVPN link: %v", config_.name,
                    err.text());
      break;
    }
  }
  Stop();
}

nc::Task<Error> OpenVPNTunnel::WritePackets(std::span<const std::span<const uint8_t>> packets) {
  Error err = co_await client_->writeDataPackets(loop_ctx_, packets, true);
  co_return err;
}

nc::Task<void> OpenVPNTunnel::ServerToStack() {
  auto self = shared_from_this();
  std::vector<std::vector<uint8_t>> batch;
  while (!loop_ctx_->Err()) {
    auto packet = co_await client_->ReadIPPacket(loop_ctx_);
    if (!packet) {
      // A closed link is worth a warning only if the tunnel did not stop first; after Stop it is
      // the expected end.
      const Error& err = packet.error();
      if (!loop_ctx_->Err() && ClosedError(err))
        log::Warnln("[OpenVPN](%s) OpenVPN link closed while reading packet: %v", config_.name,
                    err.text());
      else if (!Cancellation(err) && !ClosedError(err))
        log::Warnln("[OpenVPN](%s) error reading packet from OpenVPN link: %v", config_.name,
                    err.text());
      break;
    }
    batch.push_back(std::move(*packet));
    if (batch.size() < kDeliverBatch && !client_->HasQueuedData()) {
      // The socket's reader takes turns with this loop, one datagram a turn: one more turn for
      // it lets datagrams already waiting join this batch, and the stack acknowledges a batch
      // with one segment instead of one per datagram.
      auto reader_turn = asio::post(client_ex_, asio::use_awaitable);
      co_await std::move(reader_turn);
    }
    // A batch goes out when it is full or nothing more is queued. With 5 packets held and a sixth
    // arriving during the extra turn, the loop reads on; if none arrives, the 5 are delivered.
    if (batch.size() < kDeliverBatch && client_->HasQueuedData()) continue;
    // The lambda owns the packets, so the spans stay valid until Write returns while this loop
    // goes on reading.
    asio::post(strand_, [stack = stack_, packets = std::move(batch)] {
      std::vector<std::span<const uint8_t>> spans(packets.begin(), packets.end());
      stack->Write(spans, 0);
    });
    // A moved-from vector has unspecified contents; clearing it makes it surely empty for the next
    // batch.
    batch.clear();
  }
  Stop();
}

// Checks once per period instead of restarting a timer on each packet, so idleness is noticed
// between one and two periods after the last activity. With 30 s and a last packet at second 5,
// the check at 30 sees 25 s and sleeps again; the one at 60 returns 55 s. Stop is noticed when the
// current sleep ends, and then the result is nullopt.
nc::Task<std::optional<std::chrono::nanoseconds>> OpenVPNTunnel::WaitIdle(
    std::chrono::nanoseconds period, IdleSince since) {
  for (;;) {
    co_await Sleep(period);
    if (loop_ctx_->Err()) co_return std::nullopt;
    const std::chrono::nanoseconds idle = ((*client_).*since)();
    if (idle >= period) co_return idle;
  }
}

nc::Task<void> OpenVPNTunnel::KeepAlive() {
  auto self = shared_from_this();
  for (;;) {
    const auto idle = co_await WaitIdle(config_.ping, &ovpn::Client::SinceSend);
    // No value means the context has ended, so there is nothing left to stop.
    if (!idle) co_return;
    Error err = co_await client_->WritePing(loop_ctx_);
    if (err) {
      if (!Cancellation(err) && !Is(err, nc::kClosed))
        log::Warnln("[OpenVPN](%s) error writing ping packet: %v", config_.name, err.text());
      break;
    }
    log::Debugln("[OpenVPN](%s) sent ping packet after %s idle", config_.name, WholeSeconds(*idle));
  }
  Stop();
}

// Fires at most once: Stop ends this tunnel for good, and a replacement is left to the owner.
nc::Task<void> OpenVPNTunnel::Watchdog() {
  auto self = shared_from_this();
  const auto silence = co_await WaitIdle(config_.ping_restart, &ovpn::Client::SinceReceive);
  if (!silence) co_return;
  log::Warnln("[OpenVPN](%s) ping-restart timeout: no packet received for %s", config_.name,
              WholeSeconds(*silence));
  Stop();
}

// The predicate holds a shared pointer, so the tunnel lives as long as the dial may still ask
// whether it has stopped.
nc::Task<Result<nc::ConnPtr>> OpenVPNTunnel::DialTcp(context::ContextPtr,
                                                     boost::asio::ip::address ip, uint16_t port) {
  return tunnel_stack::DialTcpOnStrand(strand_, stack_, config_.local_addresses, ip, port,
                                       [self = shared_from_this()] { return self->Stopped(); });
}

nc::Task<Result<nc::PacketConnPtr>> OpenVPNTunnel::ListenUdp() {
  return tunnel_stack::ListenUdpOnStrand(strand_, stack_, config_.local_addresses,
                                         [self = shared_from_this()] { return self->Stopped(); });
}

}  // namespace tarsel::adapter::outbound
