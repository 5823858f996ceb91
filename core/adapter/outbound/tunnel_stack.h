#pragma once
// What the VPN outbounds share around their user-space IP stack: a bring-up's context, the
// stack's handler towards
// the adapter, its making, the tunnel address for a destination, its UDP sockets, and its TCP
// streams dialled on its strand and made usable from any thread.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/errors/errors.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/copy.h"
#include "common/net/conn/errors.h"
#include "common/net/conn/tcp_conn.h"
#include "constant/context_fwd.h"
#include "context/cancel/context.h"
#include "netstack/stack.h"
#include "transport/layer/on_executor.h"

namespace tarsel::adapter::outbound::tunnel_stack {

namespace asio = boost::asio;
namespace nc = common::net::conn;

// A context of a bring-up's caller that the adapter's own context also ends, so that Close
// stops a bring-up in progress; the link goes with this object.
class CloseLinkedContext {
 public:
  CloseLinkedContext(const context::ContextPtr& caller, const context::ContextPtr& adapter) {
    auto [linked, cancel] = context::cancel::Context::WithCancel(caller);
    ctx_ = linked;
    cancel_ = std::move(cancel);
    unlink_ = adapter->AfterFunc([l = linked] { l->End(context::cancel::kCanceled); });
  }
  ~CloseLinkedContext() {
    unlink_();
    cancel_();
  }
  CloseLinkedContext(const CloseLinkedContext&) = delete;
  CloseLinkedContext& operator=(const CloseLinkedContext&) = delete;
  const context::ContextPtr& Ctx() const { return ctx_; }

 private:
  context::ContextPtr ctx_;
  context::cancel::CancelFunc cancel_;
  std::function<bool()> unlink_;
};

// A relay block read by read, where the stack's own move cannot run.
inline constexpr size_t kRelayBlock = 32768;

// The stack's side towards the adapter: the tunnel's UDP sockets take their datagrams in the
// stack; nobody may open a TCP connection to the tunnel addresses, and a datagram for no socket
// is dropped.
class TunnelStackHandler final : public netstack::StackHandler {
 public:
  void NewConnection(nc::ConnPtr stream, netstack::Endpoint, netstack::Endpoint) override {
    stream->Close();
  }
  void NewPacket(std::vector<uint8_t>, netstack::Endpoint, netstack::Endpoint,
                 std::shared_ptr<netstack::UdpReply>) override {}
  std::shared_ptr<netstack::EchoForwarder> PrepareEcho(const boost::asio::ip::address&,
                                                       const boost::asio::ip::address&) override {
    return nullptr;
  }
};

// The stack of a tunnel on `strand`, with 1 MiB TCP buffers each way and TunnelStackHandler.
inline Result<std::shared_ptr<netstack::Stack>> NewTunnelStack(
    nc::Executor strand, uint32_t mtu, netstack::CongestionControl congestion,
    netstack::TcpSettings::KeepAlive keep_alive) {
  netstack::StackOptions options;
  options.mtu = mtu;
  options.tcp_receive_buffer = 1u << 20;
  options.tcp_send_buffer = 1u << 20;
  options.congestion = congestion;
  options.tcp_keep_alive = keep_alive;
  return netstack::Stack::Create(std::move(strand), options,
                                 std::make_shared<TunnelStackHandler>());
}

// The tunnel address of `remote`'s family among `locals`: the last one, as with several prefixes
// of one family.
inline std::optional<boost::asio::ip::address> LocalAddressFor(
    const std::vector<boost::asio::ip::address>& locals, const boost::asio::ip::address& remote) {
  std::optional<boost::asio::ip::address> found;
  for (const auto& a : locals)
    if (a.is_v4() == remote.is_v4()) found = a;
  return found;
}

// An unconnected UDP socket of `stack` on `addresses`. The stack is only touched on `strand`,
// so the socket is opened there, unless `stopped()`, asked there too, says the tunnel is gone.
template <class Stopped>
nc::Task<Result<nc::PacketConnPtr>> ListenUdpOnStrand(
    nc::Executor strand, std::shared_ptr<netstack::Stack> stack,
    std::vector<boost::asio::ip::address> addresses, Stopped stopped) {
  auto open = [](std::shared_ptr<netstack::Stack> stack,
                 std::vector<boost::asio::ip::address> addresses,
                 Stopped stopped) -> nc::Task<Result<nc::PacketConnPtr>> {
    if (stopped()) co_return nc::kClosed;
    co_return stack->ListenUdp(addresses);
  };
  return transport::layer::OnExecutor(
      std::move(strand), open(std::move(stack), std::move(addresses), std::move(stopped)));
}

inline boost::asio::ip::address Unmapped(const boost::asio::ip::address& ip) {
  if (ip.is_v6() && ip.to_v6().is_v4_mapped())
    return ip.to_v6().to_v4();  // NOLINT: boost's own conversion
  return ip;
}

// A stream of the stack used from any thread: the stack is only touched on its strand, so
// every operation runs there (the engine's relay calls from the inbound connection's executor).
// A copy out of it into a TCP socket runs whole on the strand (the stack's own move, sending
// from its packets at the end of each batch): read by read, each 32 KiB block crossed to the
// strand and back, and the receive buffer filled faster than the crossings drained it, so the
// window the peer's sender saw stayed small.
class StrandConn final : public nc::Conn, public nc::StreamMover {
 public:
  StrandConn(nc::ConnPtr inner, nc::Executor strand)
      : inner_(std::move(inner)), strand_(std::move(strand)) {}
  ~StrandConn() override {
    asio::post(strand_, [inner = std::move(inner_)]() mutable { inner.reset(); });
  }

  nc::Executor get_executor() override { return strand_; }
  nc::Task<nc::IoResult> Read(std::span<uint8_t> p) override {
    // Named: g++ 12 may destroy a temporary inside a co_await expression twice.
    auto op = asio::co_spawn(strand_, inner_->Read(p), asio::use_awaitable);
    co_return co_await std::move(op);
  }
  nc::Task<nc::IoResult> Write(std::span<const uint8_t> p) override {
    auto op = asio::co_spawn(strand_, inner_->Write(p), asio::use_awaitable);
    co_return co_await std::move(op);
  }
  Error Close() override {
    asio::post(strand_, [inner = inner_] { inner->Close(); });
    return {};
  }
  Error CloseWrite() override {
    asio::post(strand_, [inner = inner_] { inner->CloseWrite(); });
    return {};
  }
  nc::Task<nc::CopyResult> WriteTo(nc::Conn& dst, nc::ByteCounter& moved) override {
    auto* mover = dynamic_cast<nc::StreamMover*>(inner_.get());
    auto* tcp = dynamic_cast<nc::TcpConn*>(&dst);
    if (mover == nullptr || tcp == nullptr || tcp->HasDeadlines())
      co_return co_await nc::CopyBlocks(dst, *this, moved, kRelayBlock);
    // The stack's move sends without blocking: the mode is set here, on the socket's side, so
    // that the strand writes no mode that the other direction's reads see meanwhile.
    boost::asio::ip::tcp::socket& socket = tcp->socket();
    const bool was_non_blocking = socket.non_blocking();
    boost::system::error_code ec;
    socket.non_blocking(true, ec);
    if (ec) co_return co_await nc::CopyBlocks(dst, *this, moved, kRelayBlock);
    auto op = asio::co_spawn(strand_, mover->WriteTo(dst, moved), asio::use_awaitable);
    nc::CopyResult result = co_await std::move(op);
    socket.non_blocking(was_non_blocking, ec);
    co_return result;
  }
  // Into the stack block by block, as a copy without a mover would.
  nc::Task<nc::CopyResult> ReadFrom(nc::Conn& src, nc::ByteCounter& moved) override {
    co_return co_await nc::CopyBlocks(*this, src, moved, kRelayBlock);
  }
  nc::Addr LocalAddr() override { return inner_->LocalAddr(); }
  nc::Addr RemoteAddr() override { return inner_->RemoteAddr(); }
  Error SetReadDeadline(nc::Deadline t) override {
    asio::post(strand_, [inner = inner_, t] { inner->SetReadDeadline(t); });
    return {};
  }
  Error SetWriteDeadline(nc::Deadline t) override {
    asio::post(strand_, [inner = inner_, t] { inner->SetWriteDeadline(t); });
    return {};
  }

 private:
  nc::ConnPtr inner_;
  nc::Executor strand_;
};

// A TCP stream of `stack` from the tunnel address of `ip`'s family to `ip`:`port`. The stack is
// only touched on `strand`, so the dial runs there, unless `stopped()`, asked there too, says
// the tunnel is gone; the stream is then used from any thread through a StrandConn.
template <class Stopped>
nc::Task<Result<nc::ConnPtr>> DialTcpOnStrand(nc::Executor strand,
                                              std::shared_ptr<netstack::Stack> stack,
                                              std::vector<boost::asio::ip::address> addresses,
                                              boost::asio::ip::address ip, uint16_t port,
                                              Stopped stopped) {
  ip = Unmapped(ip);
  const auto local = LocalAddressFor(addresses, ip);
  if (!local) co_return Errorf("no tunnel address of the %s family", ip.is_v4() ? "IPv4" : "IPv6");
  auto dial = [](std::shared_ptr<netstack::Stack> stack, boost::asio::ip::address local,
                 boost::asio::ip::address ip, uint16_t port,
                 Stopped stopped) -> nc::Task<Result<nc::ConnPtr>> {
    if (stopped()) co_return Result<nc::ConnPtr>(nc::kClosed);
    co_return co_await stack->DialTcp({local, 0}, {ip, port});
  };
  Result<nc::ConnPtr> result = co_await transport::layer::OnExecutor(
      strand, dial(std::move(stack), *local, ip, port, std::move(stopped)));
  if (!result) co_return result.error();
  co_return nc::ConnPtr(std::make_shared<StrandConn>(*result, strand));
}

}  // namespace tarsel::adapter::outbound::tunnel_stack
