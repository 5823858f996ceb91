#include "listener/sockets/udp_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/sockopt/sockopt.h"
#include "log/log.h"

namespace tarsel::listener::sockets {

namespace asio = boost::asio;
namespace conn = common::net::conn;

namespace {

constexpr size_t kPacketSize = common::buf::kPacketSize;

conn::Task<void> ReadLoop(PacketConnPtr pc, std::shared_ptr<std::atomic<bool>> closed,
                          UdpServer::OnPacket on_packet) {
  for (;;) {
    // One byte more than a datagram may have tells a cut datagram from a full one.
    auto data = common::buf::Buffer::FromPool(kPacketSize + 1);
    auto read = co_await pc->ReadFrom(data.FreeBytes());
    if (read.err) {
      if (closed->load()) co_return;
      continue;
    }
    if (read.n > kPacketSize) continue;
    data.Extend(read.n);
    on_packet(std::move(data), read.addr);
  }
}

}  // namespace

UdpServer::UdpServer(Strand strand, PacketConnPtr pc)
    : strand_(std::move(strand)),
      pc_(std::move(pc)),
      closed_(std::make_shared<std::atomic<bool>>(false)),
      local_(pc_->LocalAddr().String()) {}

Result<std::shared_ptr<UdpServer>> UdpServer::Listen(conn::Executor ex,
                                                     const component::listen::ListenConfig& lc,
                                                     const std::string& address,
                                                     OnPacket on_packet) {
  Strand strand = asio::make_strand(ex);
  auto listened = lc.ListenPacket(strand, "udp", address);
  if (!listened) return listened.error();
  if (Error err = common::sockopt::UDPReuseaddr(**listened))
    log::Warnln("Failed to Reuse UDP Address: %s", err);
  std::shared_ptr<UdpServer> server(new UdpServer(strand, *listened));
  asio::co_spawn(strand, ReadLoop(server->pc_, server->closed_, std::move(on_packet)),
                 asio::detached);
  return server;
}

UdpServer::~UdpServer() {
  Close();
}

Error UdpServer::Close() {
  if (closed_->exchange(true)) return {};
  Error err;
  component::listen::RunOn(strand_, [&] { err = pc_->Close(); });
  return err;
}

conn::Task<Result<size_t>> SendFrom(std::shared_ptr<UdpServer> server, std::vector<uint8_t> data,
                                    Addr to) {
  auto pc = server->Conn();
  // Built as named locals: g++ 12 destroys a capturing lambda temporary twice when it sits in
  // the awaited full-expression (the datagram's buffer was freed twice).
  auto write = [pc, data = std::move(data), to]() -> conn::Task<conn::IoResult> {
    co_return co_await pc->WriteTo(data, to);
  };
  auto op = asio::co_spawn(server->strand(), std::move(write), asio::use_awaitable);
  auto sent = co_await std::move(op);
  if (sent.err) co_return sent.err;
  co_return sent.n;
}

}  // namespace tarsel::listener::sockets
