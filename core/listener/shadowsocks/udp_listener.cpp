#include "listener/shadowsocks/udp_listener.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "adapter/inbound/builders.h"
#include "common/sockopt/sockopt.h"
#include "log/log.h"
#include "transport/socks5/addr.h"

namespace tarsel::listener::shadowsocks {

namespace asio = boost::asio;
namespace socks5 = transport::socks5;
using Additions = std::vector<adapter::inbound::Addition>;

namespace {

// One received datagram: `data` is the payload behind the target address, still inside the
// receive buffer; answers are sealed through the cipher's packet connection.
class Packet final : public constant::UDPPacketInAddr {
 public:
  Packet(conn::PacketConnPtr pc, conn::Addr client, common::buf::Buffer data, conn::Addr in)
      : pc_(std::move(pc)),
        client_(std::move(client)),
        data_(std::move(data)),
        in_(std::move(in)) {}

  std::span<const uint8_t> Data() const override { return data_.Bytes(); }
  void Drop() override { data_.Release(); }
  conn::Addr LocalAddr() const override { return client_; }
  conn::Addr InAddr() const override { return in_; }

  conn::Task<Result<size_t>> WriteBack(std::span<const uint8_t> bytes, conn::Addr from) override {
    auto header = from.IsNull() ? std::nullopt : socks5::ParseAddrToSocksAddr(from);
    if (!header) co_return Error::New("address is invalid");
    std::vector<uint8_t> datagram = header->bytes();
    datagram.insert(datagram.end(), bytes.begin(), bytes.end());
    // The socket's operations belong to its strand. Named locals: g++ 12 destroys a capturing
    // lambda temporary twice inside the awaited full-expression.
    auto write = [pc = pc_, datagram = std::move(datagram),
                  to = client_]() -> conn::Task<conn::IoResult> {
      co_return co_await pc->WriteTo(datagram, to);
    };
    auto op = asio::co_spawn(pc_->get_executor(), std::move(write), asio::use_awaitable);
    auto sent = co_await std::move(op);
    if (sent.err) co_return sent.err;
    co_return bytes.size();
  }

 private:
  conn::PacketConnPtr pc_;
  conn::Addr client_;
  common::buf::Buffer data_;
  conn::Addr in_;
};

conn::Task<void> ReadLoop(conn::PacketConnPtr pc, std::shared_ptr<std::atomic<bool>> closed,
                          conn::Addr in, std::shared_ptr<constant::Tunnel> tunnel,
                          Additions additions) {
  for (;;) {
    // A datagram that fails to decrypt arrives here as a read error and is skipped.
    conn::PacketRead read = co_await pc->WaitReadFrom();
    if (read.err) {
      if (closed->load()) co_return;
      continue;
    }
    auto target = socks5::SplitAddr(read.data.Bytes());
    if (!target) continue;  // no valid target address: dropped, the buffer goes back
    const socks5::Addr owned(*target);
    read.data.Advance(target->size());
    auto packet = std::make_shared<Packet>(pc, read.addr, std::move(read.data), in);
    auto [p, metadata] =
        adapter::inbound::NewPacket(owned.view(), packet, constant::SHADOWSOCKS, additions);
    tunnel->HandleUDPPacket(p, metadata);
  }
}

}  // namespace

UdpListener::UdpListener(component::listen::Strand strand, conn::PacketConnPtr socket)
    : strand_(std::move(strand)),
      socket_(std::move(socket)),
      closed_(std::make_shared<std::atomic<bool>>(false)),
      local_(socket_->LocalAddr()) {}

Result<std::shared_ptr<UdpListener>> UdpListener::Listen(
    conn::Executor ex, const component::listen::ListenConfig& lc, const std::string& address,
    const CipherChoice& cipher, std::shared_ptr<constant::Tunnel> tunnel, Additions additions) {
  component::listen::Strand strand = asio::make_strand(ex);
  auto socket = lc.ListenPacket(strand, "udp", address);
  if (!socket) return socket.error();
  if (Error err = common::sockopt::UDPReuseaddr(**socket))
    log::Warnln("Failed to Reuse UDP Address: %s", err);
  std::shared_ptr<UdpListener> l(new UdpListener(strand, *socket));
  conn::PacketConnPtr sealed = SealPackets(cipher, *socket);
  asio::co_spawn(
      strand,
      ReadLoop(std::move(sealed), l->closed_, l->local_, std::move(tunnel), std::move(additions)),
      asio::detached);
  return l;
}

UdpListener::~UdpListener() {
  Close();
}

Error UdpListener::Close() {
  if (closed_->exchange(true)) return {};
  Error err;
  component::listen::RunOn(strand_, [&] { err = socket_->Close(); });
  return err;
}

}  // namespace tarsel::listener::shadowsocks
