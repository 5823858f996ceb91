#include "listener/snell/server.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/asio/co_spawn.hpp>
#include "adapter/inbound/builders.h"
#include "common/net/conn/waiters.h"
#include "component/listen/inbound_connections.h"
#include "listener/security/layer_user.h"
#include "listener/sockets/refused_client.h"
#include "transport/shadowsocks/crypto/read_full.h"
#include "transport/shadowsocks/shadowaead/stream.h"
#include "transport/snell/header.h"
#include "transport/snell/stream.h"
#include "transport/snell/udp_packet.h"
#include "transport/socks5/addr.h"

namespace tarsel::listener::snell {

namespace conn = common::net::conn;
namespace asio = boost::asio;
using transport::shadowsocks::crypto::ReadFull;

namespace {

// The stream of one connect request as the tunnel sees it: the reply byte goes in front of
// the first response bytes, the client's end-of-request chunk reads as the end of input, and
// closing tells the request loop how the request ended.
class RequestConn final : public conn::Conn, public std::enable_shared_from_this<RequestConn> {
 public:
  RequestConn(conn::ConnPtr stream, bool reuse)
      : stream_(std::move(stream)), reuse_(reuse), done_(stream_->get_executor()) {
    done_.expires_at(asio::steady_timer::time_point::max());
  }

  conn::Executor get_executor() override { return stream_->get_executor(); }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override {
    conn::IoResult r = co_await stream_->Read(p);
    if (r.err == transport::shadowsocks::shadowaead::kZeroChunk) {
      client_ended_ = true;
      r.err = conn::kEOF;
    }
    co_return r;
  }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override {
    if (closed_) co_return conn::IoResult{0, conn::kClosed};
    if (replied_) co_return co_await stream_->Write(p);
    std::vector<uint8_t> first;
    first.reserve(1 + p.size());
    first.push_back(transport::snell::kReplyTunnel);
    first.insert(first.end(), p.begin(), p.end());
    replied_ = true;
    conn::IoResult r = co_await stream_->Write(first);
    co_return conn::IoResult{r.err ? 0 : p.size(), r.err};
  }
  // The request loop writes what ends the request (it has to wait for the write).
  Error Close() override {
    if (!closed_) {
      closed_ = true;
      asio::post(done_.get_executor(), [self = shared_from_this()] { self->done_.cancel(); });
    }
    return {};
  }
  Error CloseWrite() override { return Close(); }
  conn::Addr LocalAddr() override { return stream_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return stream_->RemoteAddr(); }
  Error SetDeadline(conn::Deadline t) override { return stream_->SetDeadline(t); }
  Error SetReadDeadline(conn::Deadline t) override { return stream_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return stream_->SetWriteDeadline(t); }

  // Waits until the tunnel closed the request; true when the stream may carry another one.
  conn::Task<bool> Finish() {
    if (!closed_) {
      boost::system::error_code ec;
      co_await done_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (!replied_) {
      // Nothing came back from the target (a failed dial included).
      co_await stream_->Write(transport::snell::ErrorReply(101, "Remote EOF"));
      co_return false;
    }
    if (!reuse_) co_return false;
    // The end of this response; the session goes on only when the client ended its side too,
    // else its remaining bytes would be read as the next request.
    if ((co_await stream_->Write({})).err) co_return false;
    co_return client_ended_;
  }

 private:
  conn::ConnPtr stream_;
  bool reuse_;
  bool replied_ = false;
  bool closed_ = false;
  bool client_ended_ = false;
  asio::steady_timer done_;
};

void ApplySnellRecord(constant::Metadata& m, const std::string& host, conn::Conn& stream,
                      const std::string& client_id,
                      const std::vector<adapter::inbound::Addition>& additions) {
  m.Type = constant::SNELL;
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(host, ec);
  if (!ec) {
    if (ip.is_v6() && ip.to_v6().is_v4_mapped())
      ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
    m.DstIP = ip;
  } else {
    m.Host = host;
  }
  std::vector<adapter::inbound::Addition> all = {adapter::inbound::WithSrcAddr(stream.RemoteAddr()),
                                                 adapter::inbound::WithInAddr(stream.LocalAddr())};
  // The client id is the client's own claim: a user that a camouflage layer authenticated
  // (among the additions) is applied after it and wins.
  if (!client_id.empty()) all.push_back(adapter::inbound::WithInUser(client_id));
  all.insert(all.end(), additions.begin(), additions.end());
  adapter::inbound::ApplyAdditions(m, all);
}

// One datagram of a UDP association; replies go back as one chunk or frame of the stream,
// written under the association's lock from the stream's executor.
class SnellPacket final : public constant::UDPPacketInAddr {
 public:
  SnellPacket(conn::ConnPtr stream, std::shared_ptr<conn::AsyncMutex> lock,
              std::vector<uint8_t> payload, conn::Addr source, conn::Addr in)
      : stream_(std::move(stream)),
        lock_(std::move(lock)),
        payload_(std::move(payload)),
        source_(std::move(source)),
        in_(std::move(in)) {}

  std::span<const uint8_t> Data() const override { return payload_; }
  void Drop() override { payload_.clear(); }
  conn::Addr LocalAddr() const override { return source_; }
  conn::Addr InAddr() const override { return in_; }

  conn::Task<Result<size_t>> WriteBack(std::span<const uint8_t> bytes, conn::Addr from) override {
    if (!from.IsIP()) co_return Error::New("snell UDP response address invalid");
    Result<std::vector<uint8_t>> datagram =
        transport::snell::UdpResponse(from.IP(), from.Port(), bytes);
    if (!datagram) co_return datagram.error();
    // Named locals: g++ 12 destroys a capturing lambda temporary twice inside the awaited
    // full-expression.
    auto write = [stream = stream_, lock = lock_,
                  datagram = std::move(*datagram)]() -> conn::Task<conn::IoResult> {
      co_await lock->Lock();
      conn::IoResult w = co_await transport::snell::WritePacketFrame(*stream, datagram);
      lock->Unlock();
      co_return w;
    };
    auto op = asio::co_spawn(stream_->get_executor(), std::move(write), asio::use_awaitable);
    conn::IoResult sent = co_await std::move(op);
    if (sent.err) co_return sent.err;
    co_return bytes.size();
  }

 private:
  conn::ConnPtr stream_;
  std::shared_ptr<conn::AsyncMutex> lock_;
  std::vector<uint8_t> payload_;
  conn::Addr source_;
  conn::Addr in_;
};

// A UDP association: the 0x00 reply, then one datagram per chunk or frame until the stream
// ends. A datagram that does not parse is dropped.
conn::Task<void> ServeUdp(conn::ConnPtr stream, const std::shared_ptr<constant::Tunnel>& tunnel,
                          std::vector<adapter::inbound::Addition> additions) {
  const uint8_t ok = 0x00;
  if ((co_await stream->Write(std::span(&ok, 1))).err) co_return;
  auto lock = std::make_shared<conn::AsyncMutex>();
  additions.insert(additions.begin(), {adapter::inbound::WithSrcAddr(stream->RemoteAddr()),
                                       adapter::inbound::WithInAddr(stream->LocalAddr())});
  std::vector<uint8_t> buf(transport::snell::kMaxDatagram + 1);
  for (;;) {
    conn::IoResult r = co_await stream->Read(buf);
    if (r.err) co_return;
    Result<transport::snell::ParsedUdpRequest> request =
        transport::snell::ParseUdpRequest(std::span(buf).first(r.n));
    if (!request) continue;
    std::vector<uint8_t> target;
    if (!request->domain.empty()) {
      target = {0x03, static_cast<uint8_t>(request->domain.size())};
      target.insert(target.end(), request->domain.begin(), request->domain.end());
      target.push_back(static_cast<uint8_t>(request->port >> 8));
      target.push_back(static_cast<uint8_t>(request->port));
    } else {
      target = transport::socks5::AddrFromStdAddrPort(*request->ip, request->port).bytes();
    }
    auto packet = std::make_shared<SnellPacket>(
        stream, lock, std::vector<uint8_t>(request->payload.begin(), request->payload.end()),
        stream->RemoteAddr(), stream->LocalAddr());
    auto made = adapter::inbound::NewPacket(target, packet, constant::SNELL, additions);
    tunnel->HandleUDPPacket(made.first, made.second);
  }
}

// How one request ended: the stream goes on to the next, the stream ends, or the request could
// not be read (a wrong key, a probe, a broken request).
enum class Served { kNext, kEnd, kRefused };

conn::Task<Served> ServeRequest(conn::ConnPtr accepted, conn::ConnPtr stream, bool first,
                                int version, const std::shared_ptr<constant::Tunnel>& tunnel,
                                const std::vector<adapter::inbound::Addition>& additions) {
  std::array<uint8_t, 3> head{};
  if ((co_await ReadFull(*stream, std::span(head).first(2))).err) co_return Served::kRefused;
  if (head[0] != 0x01) co_return Served::kRefused;  // "snell invalid protocol version"
  if (head[1] == transport::snell::kCommandPing) {
    const uint8_t pong = transport::snell::kReplyPong;
    co_await stream->Write(std::span(&pong, 1));
    co_return Served::kEnd;
  }
  if ((co_await ReadFull(*stream, std::span(head).subspan(2, 1))).err) co_return Served::kRefused;
  std::string client_id(head[2], '\0');
  if ((co_await ReadFull(*stream,
                         std::span(reinterpret_cast<uint8_t*>(client_id.data()), client_id.size())))
          .err)
    co_return Served::kRefused;
  const uint8_t command = head[1];
  if (command == transport::snell::kCommandUdp && version >= 3) {
    if (first) component::listen::EndHandshake(*accepted);
    std::vector<adapter::inbound::Addition> all;
    if (!client_id.empty()) all.push_back(adapter::inbound::WithInUser(client_id));
    all.insert(all.end(), additions.begin(), additions.end());
    co_await ServeUdp(stream, tunnel, std::move(all));
    co_return Served::kEnd;
  }
  if (command != transport::snell::kCommandConnect &&
      command != transport::snell::kCommandConnectReuse)
    co_return Served::kRefused;  // unknown commands end the connection
  uint8_t host_len = 0;
  if ((co_await ReadFull(*stream, std::span(&host_len, 1))).err || host_len == 0)
    co_return Served::kRefused;
  std::vector<uint8_t> rest(host_len + 2u);
  if ((co_await ReadFull(*stream, rest)).err) co_return Served::kRefused;
  if (first) component::listen::EndHandshake(*accepted);
  const std::string host(rest.begin(), rest.begin() + host_len);
  auto metadata = std::make_shared<constant::Metadata>();
  metadata->NetWork = constant::TCP;
  metadata->DstPort = static_cast<uint16_t>(rest[host_len] << 8 | rest[host_len + 1u]);
  ApplySnellRecord(*metadata, host, *stream, client_id, additions);
  auto request =
      std::make_shared<RequestConn>(stream, command == transport::snell::kCommandConnectReuse);
  tunnel->HandleTCPConn(request, metadata);
  const bool next = co_await request->Finish();
  co_return next ? Served::kNext : Served::kEnd;
}

}  // namespace

conn::Task<void> ServeConn(conn::ConnPtr accepted, conn::ConnPtr layered, ServerSettings settings,
                           std::shared_ptr<constant::Tunnel> tunnel,
                           std::vector<adapter::inbound::Addition> additions) {
  const std::vector<uint8_t> psk(settings.psk.begin(), settings.psk.end());
  auto user = security::InUserAdditions(*accepted);
  additions.insert(additions.end(), user.begin(), user.end());
  conn::ConnPtr stream = transport::snell::EncryptedConn(std::move(layered), psk, settings.version);
  for (bool first = true;; first = false) {
    const Served served =
        co_await ServeRequest(accepted, stream, first, settings.version, tunnel, additions);
    if (served == Served::kNext) continue;
    // Only the opening request tells a client from a prober; a later one that does not come is
    // the client's way to finish.
    if (served == Served::kRefused && first) {
      co_await sockets::DiscardRefused(accepted);
      co_return;
    }
    break;
  }
  stream->Close();
  accepted->Close();
}

}  // namespace tarsel::listener::snell
