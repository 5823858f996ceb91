#include "listener/http/server.h"

#include <openssl/evp.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <optional>

#include "adapter/inbound/builders.h"
#include "common/net/buffered_conn.h"
#include "common/net/conn/tcp_conn.h"
#include "common/net/pipe.h"
#include "common/net/relay.h"
#include "common/strfmt/sprintf.h"
#include "component/ca/tls_config.h"
#include "component/http/message_io.h"
#include "component/tls/client.h"
#include "context/cancel/context.h"
#include "listener/http/framing.h"
#include "listener/http/headers.h"
#include "listener/http/upstream_link.h"
#include "log/log.h"
#include "transport/socks5/addr.h"

namespace tarsel::listener::http {
namespace {

using common::net::conn::Clock;
using component::http::BodyReader;
using component::http::kLastChunk;
using component::http::MessageReader;
using component::http::RequestParser;
using component::http::ResponseParser;
using ResponseHead = beast_http::response_header<>;
using RequestHead = beast_http::request_header<>;

// Time allowed for the TLS handshake with an "https" destination.
constexpr auto kTLSHandshakeTimeout = std::chrono::seconds(10);

ResponseHead ResponseWith(unsigned version, beast_http::status code) {
  ResponseHead res;
  res.version(version);
  res.result(code);
  res.set(beast_http::field::content_length, "0");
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
  std::optional<ResponseHead> refusal;
  std::string user;
};

AuthResult Authenticate(const RequestHead& req, const auth::AuthenticatorPtr& authenticator,
                        const std::string& remote) {
  std::string credential = ParseBasicProxyAuthorization(req);
  if (credential.empty() && authenticator) {
    ResponseHead res =
        ResponseWith(req.version(), beast_http::status::proxy_authentication_required);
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
  return {ResponseWith(req.version(), beast_http::status::forbidden), user};
}

bool HasPort(std::string_view host) {
  if (host.starts_with('[')) return host.find("]:") != std::string_view::npos;
  return host.find(':') != std::string_view::npos;
}

std::string WithDefaultPort(std::string host, std::string_view port) {
  if (!HasPort(host)) host += ":" + std::string(port);
  return host;
}

// "example.com:443" -> "example.com", "[::1]:443" -> "::1": the name a certificate carries.
std::string HostName(std::string_view host) {
  if (host.starts_with('[')) {
    size_t end = host.find(']');
    return std::string(host.substr(1, end == std::string_view::npos ? end : end - 1));
  }
  return std::string(host.substr(0, host.find(':')));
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

std::string FirstValueLowerTrimmed(const RequestHead& req, std::string_view name) {
  auto it = req.find(name);
  if (it == req.end()) return {};
  std::string v(it->value());
  boost::algorithm::trim(v);
  boost::algorithm::to_lower(v);
  return v;
}

Task<Error> WriteAll(common::net::conn::Conn& c, std::span<const uint8_t> bytes) {
  auto r = co_await c.Write(bytes);
  co_return r.err;
}

Task<Error> WriteAll(common::net::conn::Conn& c, std::string_view text) {
  auto r = co_await c.Write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  co_return r.err;
}

// The head of a response to the client with the headers that tell whether the connection
// stays: "Proxy-Connection", "Connection" and "Keep-Alive" replace any the response had. They
// are written as text rather than set on the fields, which would allocate for each.
void AppendClientHead(std::string& out, ResponseHead& res, bool close) {
  res.erase("Proxy-Connection");
  res.erase(beast_http::field::connection);
  if (!close) res.erase(beast_http::field::keep_alive);
  AppendHead(out, res);
  out.resize(out.size() - 2);  // reopens the header block
  out += close ? std::string_view("Connection: close\r\n\r\n")
               : std::string_view(
                     "Proxy-Connection: keep-alive\r\nConnection: keep-alive\r\n"
                     "Keep-Alive: timeout=4\r\n\r\n");
}

void Append(std::string& out, std::span<const uint8_t> bytes) {
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Writes `head` and then the body of the response `body` reads, as it arrives. A chunked body
// goes on chunked when `chunked_out`, else as plain bytes ended by the close. The first piece
// travels with the head when it is already here, so a small response takes one write. The rest
// of a body with a length goes from the destination of `upstream` (when it lends it, see
// upstream_link.h) to the client by the stream copy, as CONNECT streams are relayed.
Task<Error> SendResponse(common::net::conn::Conn& client, std::string& head,
                         BodyReader<false>& body, bool chunked_out,
                         common::net::conn::Conn* upstream) {
  auto frame = [&](std::span<const uint8_t> piece) {
    return body.Chunked() && chunked_out ? body.AsChunk() : piece;
  };
  if (!body.Done() && body.Ready()) {
    auto piece = co_await body.Next();
    if (!piece) co_return piece.error();
    if (!piece->empty()) {
      Append(head, frame(*piece));
    } else if (body.Chunked() && chunked_out) {
      head += kLastChunk;
    }
  }
  Error err = co_await WriteAll(client, head);
  while (!err && !body.Done()) {
    if (const uint64_t unread = body.Unread(); upstream != nullptr && unread > 0) {
      auto copied = co_await CopyFromDestination(*upstream, client, static_cast<int64_t>(unread));
      if (copied) {
        if (copied->err) co_return copied->err;
        body.Skip(static_cast<uint64_t>(copied->n));
        continue;
      }
    }
    auto piece = co_await body.Next();
    if (!piece) co_return piece.error();
    if (piece->empty()) {
      if (body.Chunked() && chunked_out) err = co_await WriteAll(client, kLastChunk);
      break;
    }
    std::span<const uint8_t> framed = frame(*piece);
    err = co_await WriteAll(client, framed);
  }
  co_return err;
}

// One upstream stream through the tunnel, reused while the target, the scheme and the user stay
// the same.
struct Upstream {
  ConnPtr conn;
  std::unique_ptr<MessageReader> in;
  std::string target;
  bool tls = false;
  void Drop() {
    if (conn) conn->Close();
    conn.reset();
    in.reset();
    target.clear();
  }
};

// What became of one forwarded request.
struct Outcome {
  bool answered = false;  // a final response head reached the client
  bool close = false;     // the client connection ends after this request
  bool silent = false;    // the upstream ended before sending any byte of a response
  bool keep_upstream = false;
};

// Serves one client connection.
class Session {
 public:
  Session(ConnPtr c, TunnelPtr tunnel, auth::AuthenticatorPtr authenticator, Additions additions)
      : c_(std::move(c)),
        in_(c_),
        tunnel_(std::move(tunnel)),
        authenticator_(std::move(authenticator)),
        additions_(std::move(additions)),
        // Only the login's log lines name the client: no formatting for each connection else.
        remote_(authenticator_ ? c_->RemoteAddr().String() : std::string()),
        trusted_(!authenticator_) {}

  Task<void> Run();

 private:
  Task<bool> Answer(ResponseHead res, BodyReader<true>& body, bool keep_alive);
  Task<void> Refuse(unsigned version, beast_http::status code);
  Task<Outcome> Forward(RequestParser& parser, BodyReader<true>& body, const Url& url,
                        const std::string& host, const std::string& user, bool keep_alive);
  Task<Outcome> Exchange(RequestParser& parser, BodyReader<true>& body, bool keep_alive);
  Task<Error> SendRequestBody(BodyReader<true>& body, bool& failed);
  Task<Outcome> RelayResponse(const RequestParser& parser, const BodyReader<true>& body,
                              bool keep_alive, const bool& body_failed);
  Task<void> HandleUpgrade(RequestParser& parser, std::string target, const std::string& user);
  std::optional<ConnPtr> DialThroughTunnel(const std::string& target, const std::string& user,
                                           bool lend_destination);
  Task<Result<ConnPtr>> DialTLS(ConnPtr conn, const std::string& host);

  ConnPtr c_;
  MessageReader in_;
  TunnelPtr tunnel_;
  auth::AuthenticatorPtr authenticator_;
  Additions additions_;
  const std::string remote_;
  bool trusted_;
  bool handshake_ended_ = false;
  std::string last_user_;
  Upstream upstream_;
  std::string request_head_;
  std::string response_head_;
};

// A new stream through the tunnel to `target` ("host:port"); none when the target cannot be
// carried as a destination. With `lend_destination` responses are read from the destination
// connection itself (see upstream_link.h); a stream that TLS or an upgrade wraps is a plain pipe.
std::optional<ConnPtr> Session::DialThroughTunnel(const std::string& target,
                                                  const std::string& user, bool lend_destination) {
  auto addr = transport::socks5::ParseAddr(target);
  if (!addr) return std::nullopt;
  auto [a, b] = lend_destination ? NewUpstreamLink(c_->get_executor())
                                 : common::net::Pipe(c_->get_executor());
  Additions additions = additions_;
  additions.push_back(adapter::inbound::WithInUser(user));
  auto [conn, metadata] = adapter::inbound::NewHTTP(addr->view(), c_, b, additions);
  tunnel_->HandleTCPConn(conn, metadata);
  return a;
}

Task<Result<ConnPtr>> Session::DialTLS(ConnPtr conn, const std::string& host) {
  auto base = std::make_shared<component::ca::TLSConfig>();
  base->ServerName = HostName(host);
  component::ca::Option option;
  option.TLSConfig = base;
  auto config = component::ca::GetTLSConfig(option);
  if (!config) co_return config.error();
  auto [ctx, cancel] = context::cancel::Context::WithDeadline(
      context::cancel::Context::Background(), conn->get_executor(),
      Clock::now() + kTLSHandshakeTimeout);
  auto tls = component::tls::Client(conn, *config);
  if (!tls) co_return tls.error();
  Error err = co_await (*tls)->HandshakeContext(ctx);
  cancel();
  if (err) co_return err;
  co_return ConnPtr(*tls);
}

// Writes a response made here. The rest of the request's body is read and dropped, unless the
// client waits for a "100 Continue" before sending it: then the connection ends instead.
// True when the connection is to end.
Task<bool> Session::Answer(ResponseHead res, BodyReader<true>& body, bool keep_alive) {
  bool close = !keep_alive;
  const bool expects_continue = body.Expects100Continue();
  if (!body.Done() && expects_continue) close = true;
  response_head_.clear();
  AppendClientHead(response_head_, res, close);
  if (Error err = co_await WriteAll(*c_, response_head_)) co_return true;
  while (!close && !body.Done()) {
    auto piece = co_await body.Next();
    if (!piece) co_return true;
  }
  co_return close;
}

// Answers a request whose body cannot be told apart from what follows it; the connection ends
// with it, as nothing behind that request can be read as the client meant it.
Task<void> Session::Refuse(unsigned version, beast_http::status code) {
  ResponseHead res = ResponseWith(version, code);
  response_head_.clear();
  AppendClientHead(response_head_, res, true);
  (void)co_await WriteAll(*c_, response_head_);
}

Task<Error> Session::SendRequestBody(BodyReader<true>& body, bool& failed) {
  Error err;
  while (!err && !body.Done()) {
    auto piece = co_await body.Next();
    if (!piece) {
      // The client is gone or sent a broken body: nothing of this exchange can be finished.
      failed = true;
      upstream_.conn->Close();
      co_return piece.error();
    }
    if (piece->empty()) {
      if (body.Chunked()) err = co_await WriteAll(*upstream_.conn, kLastChunk);
      break;
    }
    // Bound first: g++ 12 evaluates a conditional inside a co_await expression wrongly.
    std::span<const uint8_t> framed = *piece;
    if (body.Chunked()) framed = body.AsChunk();
    err = co_await WriteAll(*upstream_.conn, framed);
  }
  if (err) failed = true;
  co_return err;
}

Task<Outcome> Session::RelayResponse(const RequestParser& parser, const BodyReader<true>& body,
                                     bool keep_alive, const bool& body_failed) {
  const RequestHead& req = parser.get();
  Outcome out;
  bool continued = false;
  for (;;) {
    ResponseParser rp;
    rp.body_limit(boost::none);
    if (req.method() == beast_http::verb::head) rp.skip(true);
    const uint64_t received = upstream_.in->Received();
    Error err = co_await upstream_.in->ReadHeader(rp);
    auto& res = rp.get();
    if (!err && res.result_int() == 101) err = Error::New("switching protocols unasked");
    if (err) {
      out.silent = upstream_.in->Received() == received && !continued;
      if (!body.Done()) {
        // Nobody takes the rest of the body: the 502 goes out now and the connection ends,
        // which also stops the reading of the body.
        ResponseHead failure = ResponseWith(req.version(), beast_http::status::bad_gateway);
        response_head_.clear();
        AppendClientHead(response_head_, failure, true);
        Error werr = co_await WriteAll(*c_, response_head_);
        (void)werr;
        c_->Close();
        out.answered = out.close = true;
      }
      co_return out;
    }
    if (res.result_int() < 200) {
      // Interim answers ("100 Continue") go on to the client as they are.
      continued = true;
      response_head_.clear();
      AppendHead(response_head_, res);
      if (Error werr = co_await WriteAll(*c_, response_head_)) {
        upstream_.conn->Close();
        out.answered = out.close = true;
        co_return out;
      }
      continue;
    }

    BodyReader<false> response_body(*upstream_.in, rp);
    const bool upstream_close = !rp.keep_alive() || response_body.UntilClose();
    // HTTP/1.0 clients cannot take chunks: such a body is sent plain and ended by the close.
    const bool chunked_out = response_body.Chunked() && req.version() >= 11;
    RemoveHopByHopHeaders(res);
    uint64_t length = 0;
    if (response_body.Chunked()) {
      if (chunked_out) res.set(beast_http::field::transfer_encoding, "chunked");
    } else if (auto cl = rp.content_length()) {
      length = *cl;
      // Still there unless "Connection" named it.
      if (res.find(beast_http::field::content_length) == res.end()) res.content_length(length);
    }
    bool close = !keep_alive || (length == 0 && upstream_close);
    if (response_body.UntilClose() || (response_body.Chunked() && !chunked_out)) close = true;
    // The client waits for a "100 Continue" that will not come: its body is never sent.
    const bool body_withheld = !body.Done() && body.Expects100Continue() && !continued;
    if (body_withheld) close = true;
    if (body_failed) close = true;
    response_head_.clear();
    AppendClientHead(response_head_, res, close);
    out.answered = true;
    out.close = close;
    err = co_await SendResponse(*c_, response_head_, response_body, chunked_out,
                                upstream_.conn.get());
    out.keep_upstream = !err && !upstream_close && response_body.Done();
    if (err) {
      out.close = true;
      upstream_.conn->Close();
    }
    // Ends the wait for a body that will not come (a client still sending one is let finish).
    if ((err || body_withheld) && !body.Done()) c_->Close();
    co_return out;
  }
}

Task<Outcome> Session::Exchange(RequestParser& parser, BodyReader<true>& body, bool keep_alive) {
  bool body_failed = false;
  if (body.Done()) co_return co_await RelayResponse(parser, body, keep_alive, body_failed);
  // The body goes up while the response comes down: an upstream may answer before it has read
  // the whole body, or ask for it with a "100 Continue" first.
  using namespace boost::asio::experimental::awaitable_operators;
  auto send = SendRequestBody(body, body_failed);
  auto relay = RelayResponse(parser, body, keep_alive, body_failed);
  auto both = std::move(send) && std::move(relay);
  auto results = co_await std::move(both);
  Outcome out = std::get<1>(results);
  if (std::get<0>(results) || !body.Done()) {
    out.close = true;
    out.keep_upstream = false;
  }
  co_return out;
}

Task<Outcome> Session::Forward(RequestParser& parser, BodyReader<true>& body, const Url& url,
                               const std::string& host, const std::string& user, bool keep_alive) {
  auto& req = parser.get();
  const bool tls = url.scheme == "https";
  const std::string target = WithDefaultPort(host, tls ? "443" : "80");
  req.target(url.path);
  req.set(beast_http::field::host, host);
  // The client's connection ends after this answer, and the upstream one with it: the server is
  // told, so that it closes first and the closed connection waits out TIME_WAIT on its side.
  // Were the proxy to close first, every such request would hold one of this machine's
  // ephemeral ports toward the server for a minute, and at a high rate of new connections the
  // dials would fail for want of one.
  if (!keep_alive) req.set(beast_http::field::connection, "close");
  // The body goes on with framing of our own.
  req.erase(beast_http::field::content_length);
  if (body.Chunked()) {
    req.set(beast_http::field::transfer_encoding, "chunked");
  } else if (auto length = parser.content_length()) {
    req.content_length(*length);
  }
  request_head_.clear();
  AppendHead(request_head_, req);
  // A body piece already here travels with the head.
  if (!body.Done() && body.Ready() && !body.Expects100Continue()) {
    auto piece = co_await body.Next();
    if (!piece) co_return Outcome{.close = true};
    if (!piece->empty()) {
      std::span<const uint8_t> framed = *piece;
      if (body.Chunked()) framed = body.AsChunk();
      Append(request_head_, framed);
    } else if (body.Chunked()) {
      request_head_ += kLastChunk;
    }
  }

  for (int attempt = 0;; ++attempt) {
    if (upstream_.conn && (upstream_.target != target || upstream_.tls != tls)) upstream_.Drop();
    const bool reused = upstream_.conn != nullptr;
    if (!upstream_.conn) {
      auto dialed = DialThroughTunnel(target, user, !tls);
      if (!dialed) co_return Outcome{};
      ConnPtr conn = *dialed;
      if (tls) {
        auto secured = co_await DialTLS(conn, host);
        if (!secured) {
          conn->Close();
          co_return Outcome{};
        }
        conn = *secured;
      }
      upstream_.conn = conn;
      upstream_.in = std::make_unique<MessageReader>(conn);
      upstream_.target = target;
      upstream_.tls = tls;
    }
    Outcome out;
    Error err = co_await WriteAll(*upstream_.conn, request_head_);
    if (!err) out = co_await Exchange(parser, body, keep_alive);
    if (err || !out.keep_upstream) upstream_.Drop();
    // An idle upstream stream the server closed meanwhile: a request without a body is sent
    // once more on a new one.
    if (reused && attempt == 0 && !out.answered && (err || out.silent) && body.Empty()) continue;
    if (err) out.close = !body.Done();
    co_return out;
  }
}

Task<void> Session::HandleUpgrade(RequestParser& parser, std::string target,
                                  const std::string& user) {
  auto& req = parser.get();
  RemoveProxyHeaders(req);
  auto upstream = DialThroughTunnel(target, user, false);
  if (!upstream) co_return;
  ConnPtr a = *upstream;
  request_head_.clear();
  AppendHead(request_head_, req);
  // Whatever the client sent behind the request belongs to the upgraded stream.
  Append(request_head_, in_.Pending());
  in_.Consume(in_.Pending().size());
  Error err = co_await WriteAll(*a, request_head_);
  MessageReader up(a);
  ResponseParser rp;
  rp.body_limit(boost::none);
  if (!err) err = co_await up.ReadHeader(rp);
  if (!err) {
    auto& res = rp.get();
    RemoveProxyHeaders(res);
    response_head_.clear();
    AppendHead(response_head_, res);
    if (res.result() == beast_http::status::switching_protocols) {
      Append(response_head_, up.Pending());
      up.Consume(up.Pending().size());
      err = co_await WriteAll(*c_, response_head_);
      if (!err) co_await common::net::Relay(c_, a);
    } else {
      BodyReader<false> body(up, rp);
      err = co_await SendResponse(*c_, response_head_, body, true, nullptr);
    }
  }
  a->Close();
}

Task<void> Session::Run() {
  for (;;) {
    RequestParser parser;
    parser.body_limit(boost::none);
    Error err = co_await in_.ReadHeader(parser);
    auto& req = parser.get();
    if (err) {
      if (IsFramingError(in_.ParseError())) {
        co_await Refuse(req.version() != 0 ? req.version() : 11, beast_http::status::bad_request);
      }
      break;
    }
    if (Framing framing = CheckRequestFraming(req); framing != Framing::kSound) {
      co_await Refuse(req.version(), framing == Framing::kNotImplemented
                                         ? beast_http::status::not_implemented
                                         : beast_http::status::bad_request);
      break;
    }
    BodyReader<true> body(in_, parser);
    const bool keep_alive = FirstValueLowerTrimmed(req, "Proxy-Connection") == "keep-alive";

    AuthResult auth = Authenticate(req, authenticator_, remote_);
    if (!auth.refusal) trusted_ = true;
    if (trusted_ && !handshake_ended_) {
      component::listen::EndHandshake(*c_);
      handshake_ended_ = true;
    }
    const std::string user = auth.user;
    if (!trusted_) {
      if (co_await Answer(std::move(*auth.refusal), body, keep_alive)) break;
      continue;
    }

    if (req.method() == beast_http::verb::connect) {
      std::string line = Sprintf("HTTP/%d.%d %03d %s\r\n\r\n", req.version() / 10,
                                 req.version() % 10, 200, "Connection established");
      if (Error werr = co_await WriteAll(*c_, line)) break;
      upstream_.Drop();
      auto buffered = common::net::NewBufferedConn(c_);
      buffered->PrependData(in_.Pending());
      Additions additions = additions_;
      additions.push_back(adapter::inbound::WithInUser(user));
      auto [conn, metadata] =
          adapter::inbound::NewHTTPS(std::string(req.target()), buffered, additions);
      tunnel_->HandleTCPConn(conn, metadata);
      co_return;  // the tunnel owns the stream now
    }

    // The request line's host wins over a different Host header (RFC 9112, 3.2.2): a proxy
    // that dialled the header's host could be sent anywhere by a header the client's own
    // URL does not name. The upstream gets a Host made from the same host.
    Url url = ParseUrl(req.target());
    std::string host = url.host;
    if (auto h = req[beast_http::field::host]; host.empty() && !h.empty()) host = std::string(h);
    if (IsUpgradeRequest(req)) {
      host = RemoveExtraHTTPHostPort(host);
      req.set(beast_http::field::host, host);
      if (!url.path.empty()) req.target(url.path);
      upstream_.Drop();
      co_await HandleUpgrade(parser, WithDefaultPort(host, "80"), user);
      break;
    }
    if (user != last_user_) {
      upstream_.Drop();
      last_user_ = user;
    }
    RemoveHopByHopHeaders(req);
    host = RemoveExtraHTTPHostPort(host);
    std::optional<ResponseHead> local;
    if (url.scheme.empty() || host.empty()) {
      local = ResponseWith(req.version(), beast_http::status::bad_request);
    } else if (url.scheme != "http" && url.scheme != "https") {
      local = ResponseWith(req.version(), beast_http::status::bad_gateway);
    } else {
      Outcome out = co_await Forward(parser, body, url, host, user, keep_alive);
      if (!out.answered) {
        local = ResponseWith(req.version(), beast_http::status::bad_gateway);
        if (out.close) local->set(beast_http::field::connection, "close");
      } else if (out.close) {
        break;
      }
    }
    if (local) {
      const bool close = local->find(beast_http::field::connection) != local->end();
      if (co_await Answer(std::move(*local), body, keep_alive && !close)) break;
    }
  }
  upstream_.Drop();
  c_->Close();
}

}  // namespace

Task<void> HandleConn(ConnPtr c, TunnelPtr tunnel, auth::AuthStorePtr store, Additions additions) {
  auth::AuthenticatorPtr authenticator = store ? store->Authenticator() : nullptr;
  Session session(std::move(c), std::move(tunnel), std::move(authenticator), std::move(additions));
  co_await session.Run();
}

const sockets::ProxyKind kProxyKind = {"DEFAULT-HTTP", "HTTP proxy", HandleConn};

}  // namespace tarsel::listener::http
