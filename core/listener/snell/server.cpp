#include "listener/snell/server.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "listener/security/layer_user.h"
#include "listener/sockets/inbound_connections.h"
#include "transport/shadowsocks/crypto/read_full.h"
#include "transport/shadowsocks/shadowaead/stream.h"
#include "transport/snell/header.h"
#include "transport/snell/stream.h"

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

// One request; true when the stream goes on to the next.
conn::Task<bool> ServeRequest(conn::ConnPtr accepted, conn::ConnPtr stream, bool first,
                              const std::shared_ptr<constant::Tunnel>& tunnel,
                              const std::vector<adapter::inbound::Addition>& additions) {
  std::array<uint8_t, 3> head{};
  if ((co_await ReadFull(*stream, std::span(head).first(2))).err) co_return false;
  if (head[0] != 0x01) co_return false;  // "snell invalid protocol version"
  if (head[1] == transport::snell::kCommandPing) {
    const uint8_t pong = transport::snell::kReplyPong;
    co_await stream->Write(std::span(&pong, 1));
    co_return false;
  }
  if ((co_await ReadFull(*stream, std::span(head).subspan(2, 1))).err) co_return false;
  std::string client_id(head[2], '\0');
  if ((co_await ReadFull(*stream,
                         std::span(reinterpret_cast<uint8_t*>(client_id.data()), client_id.size())))
          .err)
    co_return false;
  const uint8_t command = head[1];
  if (command != transport::snell::kCommandConnect &&
      command != transport::snell::kCommandConnectReuse)
    co_return false;  // UDP is not served yet; unknown commands end the connection
  uint8_t host_len = 0;
  if ((co_await ReadFull(*stream, std::span(&host_len, 1))).err || host_len == 0) co_return false;
  std::vector<uint8_t> rest(host_len + 2u);
  if ((co_await ReadFull(*stream, rest)).err) co_return false;
  if (first) sockets::EndHandshake(*accepted);
  const std::string host(rest.begin(), rest.begin() + host_len);
  auto metadata = std::make_shared<constant::Metadata>();
  metadata->NetWork = constant::TCP;
  metadata->DstPort = static_cast<uint16_t>(rest[host_len] << 8 | rest[host_len + 1u]);
  ApplySnellRecord(*metadata, host, *stream, client_id, additions);
  auto request =
      std::make_shared<RequestConn>(stream, command == transport::snell::kCommandConnectReuse);
  tunnel->HandleTCPConn(request, metadata);
  co_return co_await request->Finish();
}

}  // namespace

conn::Task<void> ServeConn(conn::ConnPtr accepted, conn::ConnPtr layered,
                           const ServerSettings& settings, std::shared_ptr<constant::Tunnel> tunnel,
                           std::vector<adapter::inbound::Addition> additions) {
  const std::vector<uint8_t> psk(settings.psk.begin(), settings.psk.end());
  auto user = security::InUserAdditions(*accepted);
  additions.insert(additions.end(), user.begin(), user.end());
  conn::ConnPtr stream = transport::snell::EncryptedConn(std::move(layered), psk, settings.version);
  for (bool first = true;; first = false) {
    if (!co_await ServeRequest(accepted, stream, first, tunnel, additions)) break;
  }
  stream->Close();
  accepted->Close();
}

}  // namespace tarsel::listener::snell
