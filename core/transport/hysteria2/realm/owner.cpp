#include "transport/hysteria2/realm/owner.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "log/log.h"
#include "transport/hysteria2/holding.h"
#include "transport/hysteria2/realm/punch.h"

namespace tarsel::transport::hysteria2::realm {

namespace asio = boost::asio;
using context::cancel::Context;
using transport::hysteria2::Holding;

namespace {

constexpr auto kOwnerStunWait = std::chrono::seconds(3);
constexpr auto kRetry = std::chrono::seconds(5);
constexpr auto kHeartbeat = std::chrono::seconds(20);
constexpr auto kOwnerPunchFor = std::chrono::seconds(5);
constexpr auto kOwnerPunchEvery = std::chrono::milliseconds(250);
constexpr auto kDeregisterWait = std::chrono::seconds(5);
// Attempts punched for at the same time: as many as the realm server lets wait on a session,
// so the owner's datagrams stay bounded whatever callers ask.
constexpr int kOwnerMaxPunching = 16;

}  // namespace

Owner::Owner(std::shared_ptr<RendezvousSocket> socket, OwnerConfig config)
    : socket_(std::move(socket)), config_(std::move(config)), api_(config_.endpoint) {
  std::tie(ctx_, cancel_) = Context::WithCancel(Context::Background());
}

std::shared_ptr<Owner> Owner::Start(std::shared_ptr<RendezvousSocket> socket, OwnerConfig config) {
  std::shared_ptr<Owner> o(new Owner(std::move(socket), std::move(config)));
  asio::co_spawn(o->socket_->get_executor(), Holding(o, o->Run()), asio::detached);
  return o;
}

void Owner::Close() {
  asio::post(socket_->get_executor(), [self = shared_from_this()] {
    if (self->closed_) return;
    self->closed_ = true;
    self->cancel_();
    if (self->session_.empty()) return;
    asio::co_spawn(self->socket_->get_executor(), Holding(self, self->Deregister(self->session_)),
                   asio::detached);
  });
}

nc::Task<void> Owner::Deregister(std::string session) {
  auto [ctx, cancel] = Context::WithDeadline(Context::Background(), socket_->get_executor(),
                                             nc::Clock::now() + kDeregisterWait);
  Error err = co_await api_.Deregister(ctx, session);
  cancel();
  if (err) log::Warnln("[Realm] %s: %s", config_.endpoint.realm_id, err);
}

nc::Task<void> Owner::AnswerAttempt(std::string session, std::string nonce,
                                    std::vector<std::string> addresses) {
  Error err = co_await api_.Answer(ctx_, session, nonce, addresses);
  if (err) log::Debugln("[Realm] %s: %s", config_.endpoint.realm_id, err);
}

nc::Task<void> Owner::Sleep(nc::Clock::duration d) {
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, d);
  auto stop = ctx_->AfterFunc(
      [timer, ex = socket_->get_executor()] { asio::post(ex, [timer] { timer->cancel(); }); });
  boost::system::error_code ec;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  stop();
}

nc::Task<std::vector<std::string>> Owner::Discover() {
  std::vector<nc::Addr> found;
  const nc::Addr local = socket_->LocalAddr();
  for (const auto& entry : config_.stun_servers) {
    if (closed_) break;
    auto server = co_await ResolveStunServer(entry, config_.lookup, local.IP().is_v6());
    if (!server) {
      log::Warnln("[Realm] %s", server.error());
      continue;
    }
    auto mapped = co_await socket_->Stun(*server, nc::Clock::now() + kOwnerStunWait);
    if (!mapped) {
      log::Warnln("[Realm] %s", mapped.error());
      continue;
    }
    found.push_back(*mapped);
  }
  co_return AddressList(found, local);
}

nc::Task<void> Owner::Run() {
  auto self = shared_from_this();
  const std::string& realm = config_.endpoint.realm_id;
  while (!closed_) {
    std::vector<std::string> addresses = co_await Discover();
    if (closed_) break;
    if (addresses.empty()) {
      log::Warnln("[Realm] %s: no address found: no STUN server answered", realm);
      co_await Sleep(kRetry);
      continue;
    }
    auto session = co_await api_.Register(ctx_, addresses);
    if (closed_) {
      // Registered just as we closed: Close found no session to end.
      if (session) {
        auto [ctx, cancel] = Context::WithDeadline(Context::Background(), socket_->get_executor(),
                                                   nc::Clock::now() + kDeregisterWait);
        co_await api_.Deregister(ctx, *session);
        cancel();
      }
      break;
    }
    if (!session) {
      log::Warnln("[Realm] %s: %s", realm, session.error());
      co_await Sleep(kRetry);
      continue;
    }
    session_ = *session;
    addresses_ = addresses;
    log::Infoln("[Realm] %s registered with %d addresses", realm, addresses.size());

    // The session's requests end together when it is lost or the owner closes.
    auto [session_ctx, lost] = Context::WithCancel(ctx_);
    asio::co_spawn(socket_->get_executor(), Holding(self, KeepAlive(session_, lost)),
                   asio::detached);
    while (!session_ctx->Err()) {
      auto ex = socket_->get_executor();
      auto on_event = [self, ex, s = session_](RealmEvent e) {
        if (e.kind != "punch") return;
        asio::co_spawn(ex, Holding(self, self->OnPunch(s, std::move(e.data))), asio::detached);
      };
      Error err = co_await api_.Events(session_ctx, session_, on_event);
      if (session_ctx->Err()) break;
      if (Is(err, ErrSessionLost())) break;
      log::Debugln("[Realm] %s: %s", realm, err);
      co_await Sleep(std::chrono::seconds(1));
    }
    lost();
    if (!closed_) {
      log::Infoln("[Realm] %s: session lost, registering again", realm);
      session_.clear();
    }
  }
}

nc::Task<void> Owner::KeepAlive(std::string session, context::cancel::CancelFunc lost) {
  auto self = shared_from_this();
  while (!closed_ && session_ == session) {
    co_await Sleep(kHeartbeat);
    if (closed_ || session_ != session) break;
    std::vector<std::string> addresses = co_await Discover();
    Error err = co_await api_.Heartbeat(ctx_, session, addresses);
    if (!err) {
      if (!addresses.empty()) addresses_ = addresses;
      continue;
    }
    if (closed_) break;
    log::Warnln("[Realm] %s: %s", config_.endpoint.realm_id, err);
    if (Is(err, ErrSessionLost())) {
      lost();
      break;
    }
  }
}

nc::Task<void> Owner::OnPunch(std::string session, std::string data) {
  auto self = shared_from_this();
  const auto j = nlohmann::json::parse(data, nullptr, false);
  if (!j.is_object() || !j.contains("addresses") || !j["addresses"].is_array() ||
      !j.contains("nonce") || !j["nonce"].is_string() || !j.contains("obfs") ||
      !j["obfs"].is_string())
    co_return;
  const std::string nonce = j["nonce"].get<std::string>();
  const auto secret = PunchSecret::FromHex(nonce, j["obfs"].get<std::string>());
  if (!secret) co_return;
  std::vector<nc::Addr> callers;
  // A realm server takes at most 8; no more are punched whatever comes.
  for (const auto& a : j["addresses"]) {
    if (callers.size() == 8) break;
    if (!a.is_string()) continue;
    if (auto parsed = ParseSocketAddress(a.get<std::string>())) callers.push_back(*parsed);
  }

  // The answer goes first: the caller starts punching once it has our addresses.
  asio::co_spawn(socket_->get_executor(), Holding(self, AnswerAttempt(session, nonce, addresses_)),
                 asio::detached);
  if (punching_ >= kOwnerMaxPunching) co_return;
  ++punching_;
  log::Debugln("[Realm] %s: punching towards %d caller addresses", config_.endpoint.realm_id,
               callers.size());
  const auto until = nc::Clock::now() + kOwnerPunchFor;
  while (!closed_ && nc::Clock::now() < until) {
    for (const auto& to : callers) {
      const auto punch = MakePunch(*secret, PunchRole::kOwner);
      co_await socket_->WriteTo(punch, to);
    }
    co_await Sleep(kOwnerPunchEvery);
  }
  --punching_;
}

}  // namespace tarsel::transport::hysteria2::realm
