/*
 * Wraps one netstack::Stack and brings its work onto a single strand, so the stack itself needs no
 * lock from callers. Reads, dials and UDP listens hop to the strand through OnExecutor and are
 * awaited, while writes and the close are posted and return at once. Create checks the MTU against
 * the address families before a stack is built. The atomic closed_ is set ahead of the posted
 * close, so writes, dials and listens that see it are turned away early.
 */
#include "adapter/outbound/zerotier_stack.h"

#include <boost/asio/post.hpp>

#include "adapter/outbound/tunnel_stack.h"
#include "common/net/conn/errors.h"
#include "transport/layer/on_executor.h"

namespace tarsel::adapter::outbound {

namespace asio = boost::asio;
namespace nc = common::net::conn;

Result<std::shared_ptr<ZeroTierStack>> ZeroTierStack::Create(
    nc::Executor executor, std::vector<boost::asio::ip::address> addresses, int mtu,
    const IPStackOption& option) {
  bool has_ipv6 = false;
  for (const auto& a : addresses)
    has_ipv6 = has_ipv6 || a.is_v6();
  if (Error err = option.CheckMtu(mtu, has_ipv6)) return err;
  // The constructor is private, which rules out make_shared here.
  std::shared_ptr<ZeroTierStack> s(
      new ZeroTierStack(std::move(executor), std::move(addresses), mtu));
  netstack::StackOptions options;
  options.mtu = static_cast<uint32_t>(mtu);
  options.congestion = option.StackCongestion();
  options.tcp_keep_alive = option.StackKeepAlive();
  auto stack = netstack::Stack::Create(s->strand_, options,
                                       std::make_shared<tunnel_stack::TunnelStackHandler>());
  if (!stack) return stack.error();
  s->stack_ = *stack;
  return s;
}

ZeroTierStack::ZeroTierStack(nc::Executor executor, std::vector<boost::asio::ip::address> addresses,
                             int mtu)
    : strand_(asio::make_strand(executor)), addresses_(std::move(addresses)), mtu_(mtu) {}

nc::Task<Result<size_t>> ZeroTierStack::ReadBatch(std::span<const std::span<uint8_t>> buffers,
                                                  std::span<size_t> sizes) {
  auto reading = stack_->Read(buffers, sizes, 0);
  auto op = transport::layer::OnExecutor(strand_, std::move(reading));
  co_return co_await std::move(op);
}

Error ZeroTierStack::WriteBatch(std::vector<std::vector<uint8_t>> packets) {
  if (closed_) return nc::kClosed;
  // The handler owns the packets, so the spans made from them stay valid for the write. Returning
  // no error means the batch was queued, not that the stack has taken it.
  asio::post(strand_, [stack = stack_, packets = std::move(packets)] {
    std::vector<std::span<const uint8_t>> spans(packets.begin(), packets.end());
    stack->Write(spans, 0);
  });
  return {};
}

nc::Task<Result<nc::ConnPtr>> ZeroTierStack::DialTcp(boost::asio::ip::address ip, uint16_t port) {
  auto dialling = DialOnStrand(tunnel_stack::Unmapped(ip), port);
  auto op = transport::layer::OnExecutor(strand_, std::move(dialling));
  Result<nc::ConnPtr> result = co_await std::move(op);
  if (!result) co_return result.error();
  co_return nc::ConnPtr(std::make_shared<tunnel_stack::StrandConn>(*result, strand_));
}

nc::Task<Result<nc::ConnPtr>> ZeroTierStack::DialOnStrand(boost::asio::ip::address ip,
                                                          uint16_t port) {
  auto keep = shared_from_this();
  std::optional<boost::asio::ip::address> local;
  for (const auto& a : addresses_)
    if (a.is_v4() == ip.is_v4()) local = a;
  if (closed_) co_return Result<nc::ConnPtr>(nc::kClosed);
  if (!local)
    co_return Errorf("no ZeroTier address of the %s family", ip.is_v4() ? "IPv4" : "IPv6");
  co_return co_await stack_->DialTcp({*local, 0}, {ip, port});
}

nc::Task<Result<nc::PacketConnPtr>> ZeroTierStack::ListenUdp() {
  auto listening = ListenOnStrand();
  auto op = transport::layer::OnExecutor(strand_, std::move(listening));
  co_return co_await std::move(op);
}

nc::Task<Result<nc::PacketConnPtr>> ZeroTierStack::ListenOnStrand() {
  auto keep = shared_from_this();
  if (closed_) co_return Result<nc::PacketConnPtr>(nc::kClosed);
  co_return stack_->ListenUdp(addresses_);
}

Error ZeroTierStack::Close() {
  // The exchange lets just the first caller post the close. The handler holds the stack itself, so
  // it runs even if this wrapper is gone by then.
  if (closed_.exchange(true)) return {};
  asio::post(strand_, [stack = stack_] { stack->Close(); });
  return {};
}

}  // namespace tarsel::adapter::outbound
