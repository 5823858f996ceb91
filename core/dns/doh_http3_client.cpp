#include "dns/doh_http3_client.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "common/convert/base64.h"
#include "common/strfmt/sprintf.h"
#include "component/tls/client.h"
#include "log/log.h"
#include "transport/quic/http3/session.h"
#include "transport/quic/quic_conn.h"

namespace tarsel::dns {

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace quic = transport::quic;
using context::cancel::Context;

namespace {

// Connection, handshake, request and body together, as over HTTP/2.
constexpr auto kH3RequestTimeout = std::chrono::seconds(5);
// Each probe's handshake.
constexpr auto kH3ProbeTimeout = std::chrono::seconds(10);
// How often a waiting request looks whether its caller gave up.
constexpr auto kH3CallerPoll = std::chrono::milliseconds(50);
constexpr auto kH3KeepAlive = std::chrono::seconds(20);

const Error ErrQuicRetryable = Error::New("QUIC connection ended");
// The kept connection had ended before the request went out: a new one is made at once.
const Error ErrConnectionStale = Error::New("QUIC connection already ended");
const Error ErrH3Closed = Error::New("use of closed network connection");

std::string Seconds(conn::Clock::duration d) {
  return Sprintf("%.3fs", std::chrono::duration<double>(d).count());
}

// The earlier of two deadlines; kNoDeadline (the clock's zero) bounds nothing, so it must not
// win the comparison: a caller without a deadline would take the handshake's own limit away.
conn::Deadline Earlier(conn::Deadline a, conn::Deadline b) {
  if (a == conn::kNoDeadline) return b;
  if (b == conn::kNoDeadline) return a;
  return std::min(a, b);
}

// A QUIC connection to `server` over a packet connection of the dialer.
conn::Task<Result<std::shared_ptr<quic::QuicConn>>> DialQuic(
    std::shared_ptr<tunnel::DNSDialer> dialer, conn::Addr server, component::ca::TLSConfigPtr tls,
    context::cancel::ContextPtr ctx, conn::Deadline deadline) {
  auto listening = dialer->ListenPacket(ctx, "udp", server.String());
  Result<conn::PacketConnPtr> pc = co_await std::move(listening);
  if (!pc) co_return pc.error();
  quic::ConnectionConfig config;
  config.keep_alive = kH3KeepAlive;
  // The QUIC connection owns the packet connection from here on.
  auto dialing =
      quic::QuicConn::Dial(*pc, server, config, std::move(tls), Earlier(deadline, ctx->Deadline()));
  co_return co_await std::move(dialing);
}

}  // namespace

Error quicEndedError(quic::QuicConn& c) {
  Error err = c.Err();
  const auto& info = c.Quic().Closed();
  if (info && (info->idle || info->code == 0))
    return Error::Wrapping(err.text(), {err, ErrQuicRetryable});
  return err;
}

bool isQUICRetryError(const Error& err) {
  return Is(err, ErrQuicRetryable) || Is(err, ErrConnectionStale);
}

struct dohHttp3Client::Connection {
  std::shared_ptr<quic::QuicConn> quic;
  std::unique_ptr<quic::http3::Session> http3;

  // Set on the connection's executor once it has been seen to end; read anywhere.
  std::atomic<bool> gone{false};

  ~Connection() { http3.reset(); }
  // On the connection's executor only.
  bool Ended() {
    if (quic->Quic().Closed().has_value()) gone = true;
    return gone;
  }
};

dohHttp3Client::dohHttp3Client(component::http::Url url, conn::Addr server,
                               std::shared_ptr<tunnel::DNSDialer> dialer,
                               component::ca::TLSConfigPtr tls)
    : url_(std::move(url)), server_(std::move(server)), dialer_(std::move(dialer)), tls_(tls) {}

dohHttp3Client::~dohHttp3Client() {
  Close();
}

void dohHttp3Client::Close() {
  std::shared_ptr<Connection> old;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    old = std::move(current_);
  }
  if (!old) return;
  auto closing = [](std::shared_ptr<Connection> c) -> conn::Task<void> {
    co_await c->quic->Close(0, "");
  };
  asio::co_spawn(old->quic->get_executor(), closing(old), asio::detached);
}

conn::Task<Result<std::shared_ptr<dohHttp3Client::Connection>>> dohHttp3Client::connect(
    context::cancel::ContextPtr ctx) {
  // The connection and its session live on a strand of their own: the packet connection is
  // made there, so the QUIC loops and every request on it share that executor.
  const conn::Executor strand = asio::make_strand(co_await asio::this_coro::executor);
  auto dial = [](std::shared_ptr<tunnel::DNSDialer> dialer, conn::Addr server,
                 component::ca::TLSConfigPtr tls, context::cancel::ContextPtr ctx)
      -> conn::Task<std::optional<Result<std::shared_ptr<Connection>>>> {
    auto dialing = DialQuic(dialer, server, tls, ctx, conn::Clock::now() + kH3RequestTimeout);
    Result<std::shared_ptr<quic::QuicConn>> q = co_await std::move(dialing);
    if (!q) co_return q.error();
    auto c = std::make_shared<Connection>();
    c->quic = *q;
    auto session = quic::http3::Session::New(c->quic->Quic(), quic::http3::Session::Side::kClient);
    if (!session) {
      co_await c->quic->Close(0, "");
      co_return session.error();
    }
    c->http3 = std::move(*session);
    c->quic->Flush();
    co_return c;
  };
  auto out =
      co_await asio::co_spawn(strand, dial(dialer_, server_, tls_, ctx), asio::use_awaitable);
  co_return std::move(*out);
}

conn::Task<Result<std::shared_ptr<dohHttp3Client::Connection>>> dohHttp3Client::current(
    context::cancel::ContextPtr ctx) {
  auto self = shared_from_this();
  auto kept = [this](bool& closed) {
    std::lock_guard lock(mu_);
    closed = closed_;
    return current_ && !current_->gone ? current_ : nullptr;
  };
  bool closed = false;
  std::shared_ptr<Connection> c = kept(closed);
  if (closed) co_return ErrH3Closed;
  if (c) co_return c;
  co_await dialing_.Take();
  c = kept(closed);
  if (closed || c) {
    dialing_.Give();
    if (closed) co_return ErrH3Closed;
    co_return c;
  }
  auto connecting = connect(ctx);
  Result<std::shared_ptr<Connection>> made = co_await std::move(connecting);
  std::shared_ptr<Connection> unwanted;
  if (made) {
    std::lock_guard lock(mu_);
    if (closed_) {
      unwanted = *made;
    } else {
      current_ = *made;
    }
  }
  dialing_.Give();
  if (unwanted) {
    Close();
    auto closing = [](std::shared_ptr<Connection> c) -> conn::Task<void> {
      co_await c->quic->Close(0, "");
    };
    asio::co_spawn(unwanted->quic->get_executor(), closing(unwanted), asio::detached);
    co_return ErrH3Closed;
  }
  co_return made;
}

conn::Task<Result<dohResponse>> dohHttp3Client::Get(std::shared_ptr<const std::string> url,
                                                    context::cancel::ContextPtr caller) {
  auto self = shared_from_this();
  auto parsed = component::http::ParseUrl(*url);
  if (!parsed) co_return parsed.error();
  std::vector<std::pair<std::string, std::string>> headers = {
      {":method", "GET"},
      {":scheme", "https"},
      {":authority", parsed->HostField()},
      {":path", parsed->target},
      {"accept", "application/dns-message"},
  };
  if (parsed->has_user) {
    headers.emplace_back("authorization", "Basic " + common::convert::EncodeBase64(
                                                         common::convert::kStdEncoding,
                                                         parsed->user + ":" + parsed->password));
  }
  const conn::Deadline deadline = conn::Clock::now() + kH3RequestTimeout;
  auto ex = co_await asio::this_coro::executor;
  auto [ctx, cancel] = Context::WithDeadline(caller, ex, deadline);
  // The connection's session is only touched on the connection's executor.
  auto request = [](std::shared_ptr<Connection> c, decltype(headers) headers,
                    context::cancel::ContextPtr ctx,
                    conn::Deadline deadline) -> conn::Task<std::optional<Result<dohResponse>>> {
    if (c->Ended()) co_return ErrConnectionStale;
    auto stream = c->http3->SubmitRequest(headers);
    if (!stream) co_return stream.error();
    c->quic->Flush();
    // What arrives for the stream after the request has given up is not kept.
    struct Forget {
      Connection& c;
      uint64_t id;
      ~Forget() { c.http3->Messages().erase(id); }
    } forget{*c, *stream};
    for (;;) {
      auto& messages = c->http3->Messages();
      auto it = messages.find(*stream);
      if (it != messages.end()) {
        if (it->second.body.size() > kMaxBody)
          co_return Errorf("body larger than %d bytes", kMaxBody);
        if (it->second.reset) co_return Error::New("http3: stream reset by the server");
        if (it->second.complete) {
          dohResponse response;
          for (const auto& [name, value] : it->second.headers)
            if (name == ":status") response.status = std::atoi(value.c_str());
          if (response.status == 200) response.body = std::move(it->second.body);
          co_return response;
        }
      }
      if (c->Ended()) co_return quicEndedError(*c->quic);
      if (Error err = ctx->Err()) co_return err;
      if (conn::Clock::now() >= deadline) co_return context::cancel::kDeadlineExceeded;
      co_await c->quic->WaitChange(Earlier(deadline, conn::Clock::now() + kH3CallerPoll));
      if (Error err = c->http3->Pump()) {
        co_await c->quic->Close(0x101, "");  // H3_GENERAL_PROTOCOL_ERROR
        co_return err;
      }
      c->quic->Flush();
    }
  };
  // A connection found ended when the request was to go out costs one new connection.
  for (int attempt = 0;; ++attempt) {
    auto getting = current(ctx);
    Result<std::shared_ptr<Connection>> c = co_await std::move(getting);
    if (!c) {
      cancel();
      // A handshake cut short by the request's deadline is a time-out.
      if (conn::Clock::now() >= deadline && !Is(c.error(), context::cancel::kDeadlineExceeded))
        co_return Error::Wrapping(c.error().text(),
                                  {c.error(), context::cancel::kDeadlineExceeded});
      co_return c.error();
    }
    auto out = co_await asio::co_spawn((*c)->quic->get_executor(),
                                       request(*c, headers, ctx, deadline), asio::use_awaitable);
    if (!*out && Is(out->error(), ErrConnectionStale) && attempt == 0) continue;
    cancel();
    co_return std::move(*out);
  }
}

conn::Task<Result<conn::Addr>> resolveH3Server(std::shared_ptr<tunnel::DNSDialer> dialer,
                                               const component::http::Url& url,
                                               context::cancel::ContextPtr ctx) {
  auto dialing = dialer->DialContext(ctx, "udp", url.Address());
  Result<conn::ConnPtr> udp = co_await std::move(dialing);
  if (!udp) co_return Errorf("failed to dial: %w", udp.error());
  conn::Addr remote = (*udp)->RemoteAddr();
  (void)(*udp)->Close();
  if (!remote.IsIP())
    co_return Errorf("failed to dial: %w", Error::New("no address for " + url.Address()));
  co_return conn::Addr::Udp(remote.IP(), remote.Port());
}

namespace {

// The race itself, on a strand: both probes and their reports stay on it.
conn::Task<Error> RaceProbes(std::shared_ptr<tunnel::DNSDialer> dialer, component::http::Url url,
                             std::string shown, conn::Addr server, component::ca::TLSConfigPtr tls,
                             context::cancel::ContextPtr ctx) {
  // A full handshake each: no resumption.
  auto probe_tls = std::make_shared<component::ca::TLSConfig>(*tls);
  probe_tls->ClientSessionCache = nullptr;
  auto quic_tls = std::make_shared<component::ca::TLSConfig>(*probe_tls);
  quic_tls->NextProtos = {"h3"};

  enum Probe { kQuic, kTls };
  using Reports = asio::experimental::channel<void(boost::system::error_code, Probe, Error)>;
  auto ex = co_await asio::this_coro::executor;
  // Room for both reports, so the slower probe never waits on a reader that has gone.
  auto reports = std::make_shared<Reports>(ex, 2);

  auto quic_probe = [](std::shared_ptr<tunnel::DNSDialer> dialer, conn::Addr server,
                       component::ca::TLSConfigPtr tls, std::string shown,
                       context::cancel::ContextPtr ctx,
                       std::shared_ptr<Reports> reports) -> conn::Task<void> {
    const auto start = conn::Clock::now();
    auto dialing = DialQuic(dialer, server, tls, ctx, start + kH3ProbeTimeout);
    auto q = co_await std::move(dialing);
    if (!q) {
      reports->try_send(boost::system::error_code{}, kQuic,
                        Errorf("opening QUIC connection to %s: %w", shown, q.error()));
      co_return;
    }
    auto closing = (*q)->Close(0, "");
    co_await asio::co_spawn((*q)->get_executor(), std::move(closing), asio::use_awaitable);
    reports->try_send(boost::system::error_code{}, kQuic, Error{});
    log::Debugln("elapsed on establishing a QUIC connection: %s",
                 Seconds(conn::Clock::now() - start));
  };
  auto tls_probe = [](std::shared_ptr<tunnel::DNSDialer> dialer, component::http::Url url,
                      component::ca::TLSConfigPtr tls, context::cancel::ContextPtr parent,
                      std::shared_ptr<Reports> reports) -> conn::Task<void> {
    const auto start = conn::Clock::now();
    auto ex = co_await asio::this_coro::executor;
    auto [ctx, cancel] = Context::WithDeadline(parent, ex, start + kH3ProbeTimeout);
    auto dialing = dialer->DialContext(ctx, "tcp", url.Address());
    Result<conn::ConnPtr> stream = co_await std::move(dialing);
    Error err;
    if (!stream) {
      err = stream.error();
    } else {
      auto client = component::tls::Client(*stream, tls);
      if (!client) {
        (void)(*stream)->Close();
        err = client.error();
      } else {
        auto handshaking = (*client)->HandshakeContext(ctx);
        err = co_await std::move(handshaking);
        (void)(*client)->Close();
      }
    }
    cancel();
    if (err) {
      reports->try_send(boost::system::error_code{}, kTls,
                        Errorf("opening TLS connection: %w", err));
      co_return;
    }
    reports->try_send(boost::system::error_code{}, kTls, Error{});
    log::Debugln("elapsed on establishing a TLS connection: %s",
                 Seconds(conn::Clock::now() - start));
  };
  asio::co_spawn(ex, quic_probe(dialer, server, quic_tls, shown, ctx, reports), asio::detached);
  asio::co_spawn(ex, tls_probe(dialer, url, probe_tls, ctx, reports), asio::detached);

  auto receiving = reports->async_receive(asio::as_tuple(asio::use_awaitable));
  auto [ec, which, err] = co_await std::move(receiving);
  if (ec) co_return Error::New(ec.message());
  if (which == kQuic) co_return err;
  if (err) {
    log::Debugln("probing TLS: %s", err.text());
    co_return Error{};
  }
  co_return Error::New("TLS was faster than QUIC, prefer it");
}

}  // namespace

conn::Task<Error> probeH3(std::shared_ptr<tunnel::DNSDialer> dialer, component::http::Url url,
                          std::string shown, conn::Addr server, component::ca::TLSConfigPtr tls,
                          context::cancel::ContextPtr ctx) {
  const conn::Executor strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand,
                                    RaceProbes(std::move(dialer), std::move(url), std::move(shown),
                                               std::move(server), std::move(tls), std::move(ctx)),
                                    asio::use_awaitable);
}

}  // namespace tarsel::dns
