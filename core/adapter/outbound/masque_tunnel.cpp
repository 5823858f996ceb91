#include "adapter/outbound/masque_tunnel.h"

#include <array>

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
using context::cancel::Context;

namespace {

// Packets cross between the stack's strand and the connection in batches: each crossing costs
// a hop, and the stack handles a batch in one go (one send to the local socket, one ACK).
constexpr size_t kMasqueSendBatch = 64;
// About what one TCP segment offload carries: more per acknowledgement would hold the sender
// back.
constexpr size_t kMasqueDeliverBatch = 44;

bool MasqueClosedError(const Error& err) {
  return Is(err, nc::kClosed) || Is(err, nc::kClosedPipe) || Is(err, nc::kEOF);
}

}  // namespace

std::chrono::milliseconds MasqueReadBackoff(int failures) {
  std::chrono::milliseconds wait(5);
  for (int i = 1; i < failures && wait < std::chrono::seconds(1); ++i)
    wait *= 2;
  return std::min<std::chrono::milliseconds>(wait, std::chrono::seconds(1));
}

Result<std::shared_ptr<MasqueTunnel>> MasqueTunnel::Create(
    std::shared_ptr<transport::masque::IpConn> ip, nc::Executor ip_ex, MasqueTunnelConfig config) {
  std::shared_ptr<MasqueTunnel> t(
      new MasqueTunnel(std::move(ip), std::move(ip_ex), std::move(config)));
  auto stack = tunnel_stack::NewTunnelStack(t->strand_, t->config_.mtu, t->config_.congestion,
                                            t->config_.keep_alive);
  if (!stack) return stack.error();
  t->stack_ = *stack;
  return t;
}

MasqueTunnel::MasqueTunnel(std::shared_ptr<transport::masque::IpConn> ip, nc::Executor ip_ex,
                           MasqueTunnelConfig config)
    : ip_(std::move(ip)),
      ip_ex_(ip_ex),
      strand_(asio::make_strand(ip_ex)),
      config_(std::move(config)) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  loop_ctx_ = ctx;
  loop_cancel_ = cancel;
}

MasqueTunnel::~MasqueTunnel() {
  loop_cancel_();
}

void MasqueTunnel::Start(std::function<void()> on_stop) {
  on_stop_ = std::move(on_stop);
  asio::co_spawn(strand_, StackToServer(), asio::detached);
  asio::co_spawn(ip_ex_, ServerToStack(), asio::detached);
}

void MasqueTunnel::Stop() {
  if (stopped_.exchange(true)) return;
  loop_cancel_();
  asio::co_spawn(ip_ex_, ip_->Close(), asio::detached);
  asio::post(strand_, [stack = stack_] { stack->Close(); });
  if (on_stop_) on_stop_();
}

void MasqueTunnel::Close() {
  Stop();
}

nc::Task<Error> MasqueTunnel::WriteBatch(std::span<const std::span<uint8_t>> packets) {
  Error err = co_await ip_->WritePackets(packets);
  co_return err;
}

nc::Task<void> MasqueTunnel::StackToServer() {
  auto self = shared_from_this();
  // The stack sends nothing above its MTU.
  std::vector<std::vector<uint8_t>> storage(kMasqueSendBatch, std::vector<uint8_t>(config_.mtu));
  std::vector<std::span<uint8_t>> buffers(storage.begin(), storage.end());
  std::vector<std::span<uint8_t>> packets(kMasqueSendBatch);
  std::vector<size_t> sizes(kMasqueSendBatch);
  while (!loop_ctx_->Err()) {
    auto n = co_await stack_->Read(buffers, sizes, 0);
    if (!n) {
      if (!loop_ctx_->Err() && !MasqueClosedError(n.error()))
        log::Errorln("[Masque](%s) error reading from TUN device: %v", config_.name,
                     n.error().text());
      break;
    }
    if (*n == 0) continue;
    for (size_t i = 0; i < *n; ++i)
      packets[i] = std::span(storage[i]).first(sizes[i]);
    // The CONNECT-IP connection lives on its own executor.
    auto op = asio::co_spawn(ip_ex_, WriteBatch(std::span(packets).first(*n)), asio::use_awaitable);
    Error err = co_await std::move(op);
    if (!err) continue;
    if (MasqueClosedError(err)) {
      if (!loop_ctx_->Err())
        log::Errorln("[Masque](%s) connection closed while writing to IP connection: %v",
                     config_.name, err.text());
      break;
    }
    log::Warnln("[Masque](%s) error writing to IP connection: %v, continuing...", config_.name,
                err.text());
  }
  Stop();
}

nc::Task<void> MasqueTunnel::ServerToStack() {
  auto self = shared_from_this();
  int failures = 0;
  while (!loop_ctx_->Err()) {
    auto packet = co_await ip_->ReadPacket();
    if (!packet) {
      const Error& err = packet.error();
      if (MasqueClosedError(err)) {
        if (!loop_ctx_->Err())
          log::Errorln("[Masque](%s) connection closed while reading from IP connection: %v",
                       config_.name, err.text());
        break;
      }
      // A failing connection would otherwise spin: wait longer each time, and give up.
      if (++failures >= kMaxReadFailures) {
        log::Errorln("[Masque](%s) error reading from IP connection: %v, %d times in a row",
                     config_.name, err.text(), failures);
        break;
      }
      log::Warnln("[Masque](%s) error reading from IP connection: %v, continuing...", config_.name,
                  err.text());
      asio::steady_timer wait(ip_ex_, MasqueReadBackoff(failures));
      co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    failures = 0;
    // What else has come goes with it.
    std::vector<std::vector<uint8_t>> batch;
    batch.push_back(std::move(*packet));
    while (batch.size() < kMasqueDeliverBatch) {
      auto more = ip_->TakeArrivedPacket();
      if (!more) break;
      batch.push_back(std::move(*more));
    }
    asio::post(strand_, [stack = stack_, batch = std::move(batch)] {
      std::array<std::span<const uint8_t>, kMasqueDeliverBatch> packets;
      for (size_t i = 0; i < batch.size(); ++i)
        packets[i] = batch[i];
      stack->Write(std::span(packets).first(batch.size()), 0);
    });
  }
  Stop();
}

nc::Task<Result<nc::ConnPtr>> MasqueTunnel::DialTcp(boost::asio::ip::address ip, uint16_t port) {
  return tunnel_stack::DialTcpOnStrand(strand_, stack_, config_.local_addresses, ip, port,
                                       [self = shared_from_this()] { return self->Stopped(); });
}

nc::Task<Result<nc::PacketConnPtr>> MasqueTunnel::ListenUdp() {
  return tunnel_stack::ListenUdpOnStrand(strand_, stack_, config_.local_addresses,
                                         [self = shared_from_this()] { return self->Stopped(); });
}

}  // namespace tarsel::adapter::outbound
