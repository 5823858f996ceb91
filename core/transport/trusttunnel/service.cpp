#include "transport/trusttunnel/service.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <string_view>
#include <vector>

#include "common/net/chain.h"
#include "common/net/conn/errors.h"
#include "common/net/conn/give_up_at.h"
#include "log/log.h"
#include "transport/quic/http3/live_session.h"
#include "transport/quic/http3/request_stream_conn.h"
#include "transport/trusttunnel/frames.h"
#include "transport/trusttunnel/packet_conn.h"
#include "transport/trusttunnel/protocol.h"
#include "transport/trusttunnel/stream_conn.h"

namespace tarsel::transport::trusttunnel {

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace http2 = component::http2;

namespace {

void BadRequest(const conn::Addr& remote, std::string_view err) {
  log::Errorln("process connection from %s: %s", remote.String(), err);
}

// The address a client connects from, an IPv4-mapped one as IPv4.
conn::Addr Unmapped(const conn::Addr& a) {
  if (!a.IsIP() || !a.IP().is_v6() || !a.IP().to_v6().is_v4_mapped()) return a;
  const auto v4 = asio::ip::make_address_v4(asio::ip::v4_mapped, a.IP().to_v6());
  return a.Network() == "udp" ? conn::Addr::Udp(v4, a.Port()) : conn::Addr::Tcp(v4, a.Port());
}

// A TCP authority with an IPv4-mapped address names the IPv4 address.
std::string UnmappedAuthority(const std::string& authority) {
  if (authority.rfind("[::ffff:", 0) != 0) return authority;
  const size_t close = authority.find(']');
  if (close == std::string::npos) return authority;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address_v6(authority.substr(1, close - 1), ec);
  if (ec || !address.is_v4_mapped()) return authority;
  return asio::ip::make_address_v4(asio::ip::v4_mapped, address).to_string() +
         authority.substr(close + 1);
}

// Over HTTP/2 and HTTP/3 the response ends when the handler returns: wait for the tunnel to
// close and refuse its later writes.
conn::Task<void> HoldResponse(const std::shared_ptr<conn::Conn>& tunnel) {
  auto stream = std::dynamic_pointer_cast<StreamConn>(tunnel);
  if (!stream) co_return;
  co_await stream->Closed();
  stream->RefuseWrites();
}

std::string H3Field(const quic::http3::Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return "";
}

// An answered HTTP/3 request whose client may still be sending: its stream is kept until the
// client lets it go (at most a while), so that the answer is not lost to a reset.
constexpr auto kAnsweredLinger = std::chrono::seconds(10);

conn::Task<void> LetAnsweredStreamGo(std::shared_ptr<quic::http3::LiveSession> live,
                                     uint64_t stream) {
  conn::GiveUpAt give_up(live->Quic().get_executor(), conn::Clock::now() + kAnsweredLinger,
                         [live, stream] { live->Cancel(stream); });
  std::vector<uint8_t> sink(4096);
  for (;;) {
    auto r = co_await live->Read(stream, sink);
    if (r.err) break;
  }
  give_up.Done();
  live->Forget(stream);
}

}  // namespace

std::optional<std::string> Service::Verify(std::string_view authorization) const {
  auto credentials = ParseBasicAuth(authorization);
  if (!credentials) return std::nullopt;
  auto it = users_.find(credentials->user);
  if (it == users_.end()) return std::nullopt;
  // Digests of equal size, compared in constant time: neither the bytes nor the length of the
  // password show in the time taken.
  unsigned char want[SHA256_DIGEST_LENGTH], given[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(it->second.data()), it->second.size(), want);
  SHA256(reinterpret_cast<const unsigned char*>(credentials->password.data()),
         credentials->password.size(), given);
  if (CRYPTO_memcmp(want, given, sizeof want) != 0) return std::nullopt;
  return credentials->user;
}

// One request as the service sees it, whichever HTTP version brought it.
struct Service::Exchange {
  std::string method;
  // The CONNECT target (HTTP/1.1: the request line's).
  std::string authority;
  std::string authorization;
  conn::Addr remote;
  // Answers with the status alone.
  std::function<conn::Task<Error>(int status)> answer;
  // Answers 200 and gives the stream that tunnels from now on.
  std::function<conn::Task<Result<conn::ConnPtr>>()> accept;
};

conn::Task<void> Service::Serve(Exchange& exchange) const {
  auto user = Verify(exchange.authorization);
  if (!user) {
    co_await exchange.answer(407);
    BadRequest(exchange.remote, "authorization failed");
    co_return;
  }
  if (exchange.method != "CONNECT") {
    co_await exchange.answer(405);
    BadRequest(exchange.remote, "unexpected HTTP method " + exchange.method);
    co_return;
  }
  const std::string& authority = exchange.authority;
  const conn::Addr source = Unmapped(exchange.remote);
  log::Debugln("[%s] request from %s", *user, source.String());
  log::Debugln("[%s] request to %s", *user, authority);
  if (authority == kIcmpHost) {
    co_await exchange.answer(501);
    co_return;
  }
  if (authority == kCheckHost) {
    co_await exchange.answer(200);
    co_return;
  }
  auto tunnel = co_await exchange.accept();
  if (!tunnel) co_return;
  if (authority != kUdpHost) {
    // A stream's own deadline ends it; the engine's deadlines (the wait for a client's first
    // bytes) must only time a read out.
    handler_.NewConnection(common::net::NewDeadlineConn(*tunnel), UnmappedAuthority(authority),
                           source, *user);
    co_await HoldResponse(*tunnel);
    co_return;
  }
  auto flow = std::make_shared<ServerPacketConn>(*tunnel);
  std::vector<uint8_t> first(kDefaultPacketBuffer);
  auto r = co_await flow->ReadFrom(first);
  if (r.err) {
    flow->Close();
    log::Errorln("read first packet of %s: %s", exchange.remote.String(), r.err.text());
    co_return;
  }
  first.resize(r.n);
  flow->Unread(std::move(first), Unmapped(r.addr));
  co_await handler_.NewPacketConnection(flow, source, *user);
  // Replies that come late find the flow closed.
  flow->Close();
  co_await HoldResponse(*tunnel);
}

conn::Task<void> Service::ServeHTTP(http2::ServerRequest& request,
                                    http2::ResponseWriter& writer) const {
  Exchange exchange;
  exchange.method = request.method;
  // HTTP/1.1 names the target in the request line, HTTP/2 in the authority.
  exchange.authority = request.stream ? request.authority : request.path;
  exchange.authorization = http2::GetField(request.fields, "Proxy-Authorization");
  exchange.remote = request.remote;
  exchange.answer = [&writer](int status) { return writer.WriteHeader(status); };
  exchange.accept = [&request, &writer]() -> conn::Task<Result<conn::ConnPtr>> {
    // HTTP/1.1: the connection itself, the answer written by hand, since a chunked body would
    // corrupt the tunnel.
    if (!request.stream) {
      auto raw = writer.Hijack();
      if (!raw) co_return raw.error();
      static constexpr std::string_view kHead = "HTTP/1.1 200 OK\r\n\r\n";
      auto w =
          co_await (*raw)->Write({reinterpret_cast<const uint8_t*>(kHead.data()), kHead.size()});
      if (w.err) {
        (*raw)->Close();
        co_return w.err;
      }
      co_return *raw;
    }
    if (Error err = co_await writer.WriteHeader(200)) co_return err;
    auto ex = co_await asio::this_coro::executor;
    auto stream = std::make_shared<StreamConn>(ex, Http2Body(ex, request.stream), true);
    stream->SetAddrs(request.local, request.remote);
    co_return std::static_pointer_cast<conn::Conn>(stream);
  };
  co_await Serve(exchange);
}

conn::Task<void> Service::ServeQuic(std::shared_ptr<const Service> service,
                                    std::shared_ptr<quic::QuicConn> quic) {
  auto live = quic::http3::LiveSession::Start(quic, quic::http3::Session::Side::kServer);
  if (!live) {
    co_await quic->Close(0x101, "");  // H3_GENERAL_PROTOCOL_ERROR
    co_return;
  }
  auto ex = quic->get_executor();
  for (;;) {
    auto stream = co_await (*live)->Accept();
    if (!stream) co_return;
    asio::co_spawn(ex, ServeH3Stream(service, *live, *stream), asio::detached);
  }
}

conn::Task<void> Service::ServeH3Stream(std::shared_ptr<const Service> service,
                                        std::shared_ptr<quic::http3::LiveSession> live,
                                        uint64_t stream) {
  auto head = co_await live->Head(stream);
  if (!head) {
    live->Forget(stream);
    co_return;
  }
  Exchange exchange;
  exchange.method = H3Field(*head, ":method");
  exchange.authority = H3Field(*head, ":authority");
  exchange.authorization = H3Field(*head, "proxy-authorization");
  exchange.remote = live->Quic().Remote();
  bool tunnelled = false;
  exchange.answer = [live, stream](int status) -> conn::Task<Error> {
    Error err = live->Respond(stream, {{":status", std::to_string(status)}});
    if (!err) err = live->End(stream);
    co_return err;
  };
  exchange.accept = [live, stream, &tunnelled]() -> conn::Task<Result<conn::ConnPtr>> {
    if (Error err = live->Respond(stream, {{":status", "200"}})) co_return err;
    tunnelled = true;
    auto body = std::make_shared<quic::http3::RequestStreamConn>(live, stream);
    auto c = std::make_shared<StreamConn>(live->Quic().get_executor(), ConnBody(body), true);
    c->SetAddrs(body->LocalAddr(), body->RemoteAddr());
    co_return std::static_pointer_cast<conn::Conn>(c);
  };
  co_await service->Serve(exchange);
  if (!tunnelled) co_await LetAnsweredStreamGo(live, stream);
}

http2::Handler Service::Handler() const {
  return [this](http2::ServerRequest& request, http2::ResponseWriter& writer) {
    return ServeHTTP(request, writer);
  };
}

}  // namespace tarsel::transport::trusttunnel
