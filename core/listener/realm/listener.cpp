#include "listener/realm/listener.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/strfmt/sprintf.h"
#include "component/httpserver/server.h"
#include "listener/realm/api.h"
#include "listener/security/security.h"
#include "log/log.h"

namespace tarsel::listener::realm {

namespace asio = boost::asio;

namespace {

// How long a client has for a request's head and body.
constexpr std::chrono::seconds kReadTimeout{10};

// A text in double quotes with quotes, backslashes and control characters escaped.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      out += Sprintf("\\x%02x", static_cast<unsigned>(c));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

nc::Task<void> ServeConn(security::Layer layer, component::http2::Handler api, nc::ConnPtr raw) {
  (void)raw->SetReadDeadline(nc::Clock::now() + kReadTimeout);
  Result<nc::ConnPtr> secured = co_await layer.Handshake(raw);
  if (!secured) {
    raw->Close();
    co_return;
  }
  // Every request gets the read time-out for its body, and the connection again for the next
  // head. An event stream (the only GET route) lifts it for as long as it runs: its client
  // sends nothing more, also on an HTTP/2 session.
  component::http2::Handler timed = [api, raw](
                                        component::http2::ServerRequest& r,
                                        component::http2::ResponseWriter& w) -> nc::Task<void> {
    const bool stream = r.method == "GET";
    (void)raw->SetReadDeadline(stream ? nc::kNoDeadline : nc::Clock::now() + kReadTimeout);
    co_await api(r, w);
    (void)raw->SetReadDeadline(nc::Clock::now() + kReadTimeout);
  };
  static const component::httpserver::ServerOptions kOptions{};
  co_await component::httpserver::ServeConn(*secured, timed, kOptions);
  raw->Close();
}

// Removes the sessions whose registration ran out, once a second, until `timer` is cancelled.
nc::Task<void> Sweep(std::shared_ptr<Store> store, std::shared_ptr<asio::steady_timer> timer,
                     std::shared_ptr<bool> stopped) {
  for (;;) {
    timer->expires_after(std::chrono::seconds(1));
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (*stopped) co_return;
    const nc::Deadline now = nc::Clock::now();
    for (const SessionPtr& s : store->ExpiredSessions(now)) {
      if (store->RemoveExpiredSession(s, now))
        log::Debugln("[RealmServer] session of realm %s expired", s->realm_id);
    }
  }
}

}  // namespace

Result<std::shared_ptr<Listener>> Listener::New(nc::Executor ex,
                                                const component::listen::ListenConfig& lc,
                                                std::shared_ptr<constant::Tunnel> tunnel,
                                                Hysteria2RealmServer config) {
  if (auto err = Store::PatternError(config.RealmNamePattern))
    return Errorf("invalid realm name pattern %s: %s", Quote(config.RealmNamePattern), *err);

  security::Layer layer;
  if (!config.Certificate.empty() && !config.PrivateKey.empty()) {
    auto secured = security::New(security::SettingsOfKeys(config), tunnel, security::Modes{});
    if (!secured) return secured.error();
    layer = *secured;
  } else {
    log::Warnln(
        "[RealmServer] serving without a certificate: realm and session tokens cross the "
        "network in clear text");
  }

  std::shared_ptr<Listener> l(new Listener(config));
  l->store_ = std::make_shared<Store>(config.Token, config.MaxRealms, config.MaxRealmsPerIP,
                                      config.TrustedProxyHeader, config.RealmNamePattern);
  component::http2::Handler api = NewHandler(l->store_);
  auto on_accept = [layer, api](nc::ConnPtr c) {
    auto conn_ex = c->get_executor();
    asio::co_spawn(conn_ex, ServeConn(layer, api, std::move(c)), asio::detached);
  };
  if (Error err = l->tcp_.ListenEach(ex, lc, sockets::SplitListen(config.Listen), on_accept,
                                     component::listen::TcpServer::Opening::kData))
    return err;
  // The sweep's timer and flag are used on their strand only.
  auto strand = asio::make_strand(ex);
  l->sweep_ = std::make_shared<asio::steady_timer>(strand);
  l->stopped_ = std::make_shared<bool>(false);
  asio::co_spawn(strand, Sweep(l->store_, l->sweep_, l->stopped_), asio::detached);
  return l;
}

Listener::~Listener() {
  Close();
}

Result<std::shared_ptr<Listener>> Listener::New(sockets::ListenerStart start,
                                                Hysteria2RealmServer config) {
  return New(start.ex, start.lc, std::move(start.tunnel), std::move(config));
}

Error Listener::Close() {
  Error last = tcp_.Close();
  if (sweep_) {
    asio::post(sweep_->get_executor(), [timer = sweep_, stopped = stopped_] {
      *stopped = true;
      timer->cancel();
    });
  }
  return last;
}

}  // namespace tarsel::listener::realm
