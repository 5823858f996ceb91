#include "transport/trusttunnel/service.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <boost/asio/this_coro.hpp>
#include <string_view>
#include <vector>

#include "common/net/chain.h"
#include "common/net/conn/errors.h"
#include "log/log.h"
#include "transport/trusttunnel/frames.h"
#include "transport/trusttunnel/packet_conn.h"
#include "transport/trusttunnel/protocol.h"
#include "transport/trusttunnel/stream_conn.h"

namespace tarsel::transport::trusttunnel {

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace http2 = component::http2;

namespace {

void BadRequest(const http2::ServerRequest& request, std::string_view err) {
  log::Errorln("process connection from %s: %s", request.remote.String(), err);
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

// The stream of an accepted request after its 200: over HTTP/1.1 the connection itself (the
// answer written by hand, since a chunked body would corrupt the tunnel), over HTTP/2 the
// request's stream.
conn::Task<Result<std::shared_ptr<conn::Conn>>> Answer200(http2::ServerRequest& request,
                                                          http2::ResponseWriter& writer) {
  if (!request.stream) {
    auto raw = writer.Hijack();
    if (!raw) co_return raw.error();
    static constexpr std::string_view kHead = "HTTP/1.1 200 OK\r\n\r\n";
    auto w = co_await (*raw)->Write({reinterpret_cast<const uint8_t*>(kHead.data()), kHead.size()});
    if (w.err) {
      (*raw)->Close();
      co_return w.err;
    }
    co_return *raw;
  }
  if (Error err = co_await writer.WriteHeader(200)) co_return err;
  auto ex = co_await asio::this_coro::executor;
  auto stream = std::make_shared<StreamConn>(ex, request.stream, true);
  stream->SetAddrs(request.local, request.remote);
  co_return std::static_pointer_cast<conn::Conn>(stream);
}

// Over HTTP/2 the response ends when the handler returns: wait for the tunnel to close and
// refuse its later writes.
conn::Task<void> HoldResponse(const std::shared_ptr<conn::Conn>& tunnel) {
  auto stream = std::dynamic_pointer_cast<StreamConn>(tunnel);
  if (!stream) co_return;
  co_await stream->Closed();
  stream->RefuseWrites();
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

conn::Task<void> Service::ServeHTTP(http2::ServerRequest& request,
                                    http2::ResponseWriter& writer) const {
  auto user = Verify(http2::GetField(request.fields, "Proxy-Authorization"));
  if (!user) {
    co_await writer.WriteHeader(407);
    BadRequest(request, "authorization failed");
    co_return;
  }
  if (request.method != "CONNECT") {
    co_await writer.WriteHeader(405);
    BadRequest(request, "unexpected HTTP method " + request.method);
    co_return;
  }
  // HTTP/1.1 names the target in the request line, HTTP/2 in the authority.
  const std::string authority = request.stream ? request.authority : request.path;
  const conn::Addr source = Unmapped(request.remote);
  log::Debugln("[%s] request from %s", *user, source.String());
  log::Debugln("[%s] request to %s", *user, authority);
  if (authority == kIcmpHost) {
    co_await writer.WriteHeader(501);
    co_return;
  }
  if (authority == kCheckHost) {
    co_await writer.WriteHeader(200);
    co_return;
  }
  auto tunnel = co_await Answer200(request, writer);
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
    log::Errorln("read first packet of %s: %s", request.remote.String(), r.err.text());
    co_return;
  }
  first.resize(r.n);
  flow->Unread(std::move(first), Unmapped(r.addr));
  co_await handler_.NewPacketConnection(flow, source, *user);
  // Replies that come late find the flow closed.
  flow->Close();
  co_await HoldResponse(*tunnel);
}

http2::Handler Service::Handler() const {
  return [this](http2::ServerRequest& request, http2::ResponseWriter& writer) {
    return ServeHTTP(request, writer);
  };
}

}  // namespace tarsel::transport::trusttunnel
