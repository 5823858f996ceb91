#include "listener/http/server.h"

#include <openssl/evp.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>

#include "adapter/inbound/builders.h"
#include "common/net/buffered_conn.h"
#include "common/net/pipe.h"
#include "common/net/relay.h"
#include "common/strfmt/sprintf.h"
#include "listener/http/headers.h"
#include "listener/http/message_io.h"
#include "log/log.h"
#include "transport/socks5/addr.h"

namespace tarsel::listener::http {
namespace {

namespace asio = boost::asio;
using Request = beast_http::request<beast_http::string_body>;
using Response = beast_http::response<beast_http::string_body>;

// Whole messages are held in memory; these bound what one client can make us hold.
constexpr uint64_t kMaxRequestBody = 16u << 20;
constexpr uint64_t kMaxResponseBody = 256u << 20;

Response ResponseWith(const Request& req, beast_http::status code) {
  Response res{code, req.version()};
  res.content_length(0);
  return res;
}

// Standard base64 with padding; false on anything else.
bool DecodeBase64(std::string_view in, std::string& out) {
  if (in.size() % 4 != 0) return false;
  for (char ch : in) {
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '/' || ch == '='))
      return false;
  }
  out.assign(in.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  if (n < 0) return false;
  size_t pad = 0;
  if (!in.empty() && in.back() == '=') ++pad;
  if (in.size() > 1 && in[in.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return true;
}

struct AuthResult {
  std::optional<Response> refusal;
  std::string user;
};

AuthResult Authenticate(const Request& req, const auth::AuthenticatorPtr& authenticator,
                        const std::string& remote) {
  std::string credential = ParseBasicProxyAuthorization(req);
  if (credential.empty() && authenticator) {
    Response res = ResponseWith(req, beast_http::status::proxy_authentication_required);
    res.set(beast_http::field::proxy_authenticate, "Basic");
    return {std::move(res), ""};
  }
  std::string decoded, user, pass;
  bool ok = DecodeBase64(credential, decoded);
  if (ok) {
    size_t colon = decoded.find(':');
    if (colon == std::string::npos) {
      ok = false;
    } else {
      user = decoded.substr(0, colon);
      pass = decoded.substr(colon + 1);
    }
  }
  if (!ok) user.clear(), pass.clear();
  if (!authenticator) {
    // Nothing verified the name, so it is not recorded as the connection's user.
    return {std::nullopt, ""};
  }
  if (ok && authenticator->Verify(user, pass)) {
    log::Debugln("Auth success from %s -> %s", remote, user);
    return {std::nullopt, user};
  }
  log::Infoln("Auth failed from %s", remote);
  return {ResponseWith(req, beast_http::status::forbidden), user};
}

bool HasPort(std::string_view host) {
  if (host.starts_with('[')) return host.find("]:") != std::string_view::npos;
  return host.find(':') != std::string_view::npos;
}

std::string WithDefaultPort(std::string host, std::string_view port) {
  if (!HasPort(host)) host += ":" + std::string(port);
  return host;
}

struct Url {
  std::string scheme;
  std::string host;
  std::string path;  // origin form, "/" at least
};

Url ParseUrl(std::string_view target) {
  Url u;
  size_t sep = target.find("://");
  if (sep == std::string_view::npos) return u;
  u.scheme = boost::algorithm::to_lower_copy(std::string(target.substr(0, sep)));
  std::string_view rest = target.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  u.host = std::string(rest.substr(0, end));
  if (size_t at = u.host.rfind('@'); at != std::string::npos) u.host.erase(0, at + 1);
  u.path = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
  if (u.path.starts_with('?')) u.path.insert(0, "/");
  if (size_t hash = u.path.find('#'); hash != std::string::npos) u.path.resize(hash);
  return u;
}

bool HasBody(const Request& req, const Response& res) {
  unsigned code = res.result_int();
  return req.method() != beast_http::verb::head && code >= 200 && code != 204 && code != 304;
}

// One upstream stream through the tunnel, reused while the target and user stay the same.
struct Upstream {
  ConnPtr conn;
  std::string target;
  std::string pending;
  void Drop() {
    if (conn) conn->Close();
    conn.reset();
    pending.clear();
  }
};

Additions WithUser(const Additions& additions, const std::string& user) {
  Additions out = additions;
  out.push_back(adapter::inbound::WithInUser(user));
  return out;
}

// A new stream through the tunnel to `target` ("host:port"); none when the target cannot be
// carried as a destination.
std::optional<ConnPtr> DialThroughTunnel(const ConnPtr& client, const TunnelPtr& tunnel,
                                         const std::string& target, const Additions& additions) {
  auto addr = transport::socks5::ParseAddr(target);
  if (!addr) return std::nullopt;
  auto [a, b] = common::net::Pipe(client->get_executor());
  auto [conn, metadata] = adapter::inbound::NewHTTP(addr->view(), client, b, additions);
  tunnel->HandleTCPConn(conn, metadata);
  return a;
}

Task<void> HandleUpgrade(ConnPtr c, std::string pending, Request req, std::string target,
                         TunnelPtr tunnel, Additions additions) {
  RemoveProxyHeaders(req);
  auto upstream = DialThroughTunnel(c, tunnel, target, additions);
  if (!upstream) {
    c->Close();
    co_return;
  }
  ConnPtr a = *upstream;
  Error err = co_await WriteMessage(*a, req);
  if (!err && !pending.empty()) err = co_await WriteText(*a, pending);
  std::string upstream_pending;
  beast_http::response_parser<beast_http::string_body> parser;
  parser.body_limit(kMaxResponseBody);
  if (!err) err = co_await ReadMessage(*a, upstream_pending, parser);
  if (!err) {
    Response res = parser.release();
    RemoveProxyHeaders(res);
    err = co_await WriteMessage(*c, res);
    if (!err && res.result() == beast_http::status::switching_protocols) {
      if (!upstream_pending.empty()) err = co_await WriteText(*c, upstream_pending);
      if (!err) co_await common::net::Relay(c, a);
    }
  }
  a->Close();
  c->Close();
}

std::string FirstValueLowerTrimmed(const Request& req, std::string_view name) {
  auto it = req.find(name);
  if (it == req.end()) return {};
  std::string v(it->value());
  boost::algorithm::trim(v);
  boost::algorithm::to_lower(v);
  return v;
}

}  // namespace

Task<void> HandleConn(ConnPtr c, TunnelPtr tunnel, auth::AuthStorePtr store, Additions additions) {
  const std::string remote = c->RemoteAddr().String();
  auth::AuthenticatorPtr authenticator = store ? store->Authenticator() : nullptr;
  bool trusted = !authenticator;
  std::string pending;
  std::string last_user;
  Upstream upstream;

  for (;;) {
    beast_http::request_parser<beast_http::string_body> parser;
    parser.body_limit(kMaxRequestBody);
    Error err = co_await ReadMessage(*c, pending, parser);
    if (err) break;
    Request req = parser.release();
    const bool keep_alive = FirstValueLowerTrimmed(req, "Proxy-Connection") == "keep-alive";

    AuthResult auth = Authenticate(req, authenticator, remote);
    if (!auth.refusal) trusted = true;
    const std::string user = auth.user;

    Response res;
    bool close_mark = false;
    if (!trusted) {
      res = std::move(*auth.refusal);
    } else if (req.method() == beast_http::verb::connect) {
      std::string line = Sprintf("HTTP/%d.%d %03d %s\r\n\r\n", req.version() / 10,
                                 req.version() % 10, 200, "Connection established");
      Error werr = co_await WriteText(*c, line);
      if (werr) break;
      upstream.Drop();
      auto buffered = common::net::NewBufferedConn(c);
      buffered->PrependData(
          std::span(reinterpret_cast<const uint8_t*>(pending.data()), pending.size()));
      auto [conn, metadata] = adapter::inbound::NewHTTPS(std::string(req.target()), buffered,
                                                         WithUser(additions, user));
      tunnel->HandleTCPConn(conn, metadata);
      co_return;  // the tunnel owns the stream now
    } else {
      Url url = ParseUrl(req.target());
      std::string host = url.host;
      if (auto h = req[beast_http::field::host]; !h.empty()) host = std::string(h);
      if (IsUpgradeRequest(req)) {
        host = RemoveExtraHTTPHostPort(host);
        req.set(beast_http::field::host, host);
        req.target(url.path.empty() ? std::string(req.target()) : url.path);
        upstream.Drop();
        co_await HandleUpgrade(c, std::move(pending), std::move(req), WithDefaultPort(host, "80"),
                               tunnel, WithUser(additions, user));
        co_return;
      }
      if (user != last_user) {
        upstream.Drop();
        last_user = user;
      }
      RemoveHopByHopHeaders(req);
      host = RemoveExtraHTTPHostPort(host);
      if (url.scheme.empty() || host.empty()) {
        res = ResponseWith(req, beast_http::status::bad_request);
      } else if (url.scheme != "http") {
        // TLS towards the destination is not offered by this proxy.
        res = ResponseWith(req, beast_http::status::bad_gateway);
      } else {
        std::string target = WithDefaultPort(host, "80");
        if (upstream.target != target) upstream.Drop();
        if (!upstream.conn) {
          if (auto dialed = DialThroughTunnel(c, tunnel, target, WithUser(additions, user))) {
            upstream.conn = *dialed;
            upstream.target = target;
          }
        }
        req.target(url.path);
        req.set(beast_http::field::host, host);
        req.prepare_payload();
        err = upstream.conn ? co_await WriteMessage(*upstream.conn, req)
                            : Error::New("SOCKS error: 8");
        beast_http::response_parser<beast_http::string_body> rp;
        rp.body_limit(kMaxResponseBody);
        if (req.method() == beast_http::verb::head) rp.skip(true);
        if (!err) err = co_await ReadMessage(*upstream.conn, upstream.pending, rp);
        if (err) {
          upstream.Drop();
          res = ResponseWith(req, beast_http::status::bad_gateway);
        } else {
          close_mark = !rp.get().keep_alive() || rp.need_eof();
          res = rp.release();
          if (close_mark) upstream.Drop();
          RemoveHopByHopHeaders(res);
          if (HasBody(req, res)) res.content_length(res.body().size());
        }
      }
    }

    if (!keep_alive) {
      close_mark = true;
    } else {
      auto cl = res.find(beast_http::field::content_length);
      if (cl != res.end() && cl->value() != "0" && !cl->value().empty()) close_mark = false;
    }
    if (!close_mark) {
      res.set("Proxy-Connection", "keep-alive");
      res.set(beast_http::field::connection, "keep-alive");
      res.set(beast_http::field::keep_alive, "timeout=4");
    } else {
      res.set(beast_http::field::connection, "close");
    }
    Error werr = co_await WriteMessage(*c, res);
    if (werr || close_mark) break;
  }
  upstream.Drop();
  c->Close();
}

Result<std::shared_ptr<Listener>> New(Executor ex, const std::string& address, TunnelPtr tunnel,
                                      Additions additions) {
  return NewWithConfig(ex, adapter::inbound::NewListenConfig(), std::move(tunnel),
                       std::move(additions), sockets::DefaultAuthServer(address));
}

Result<std::shared_ptr<Listener>> NewWithConfig(Executor ex,
                                                const adapter::inbound::ListenConfig& lc,
                                                TunnelPtr tunnel, Additions additions,
                                                const config::AuthServer& config) {
  const bool default_listener = sockets::UseDefaultAdditions(additions, "DEFAULT-HTTP");
  auto serve = [tunnel, additions](ConnPtr c, auth::AuthStorePtr store) {
    return HandleConn(std::move(c), tunnel, std::move(store), additions);
  };
  return Listener::Start(ex, lc, config, default_listener, "HTTP proxy", std::move(serve));
}

}  // namespace tarsel::listener::http
