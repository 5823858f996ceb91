#include "transport/anytls/session/client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/errors.h"

namespace tarsel::transport::anytls::session {

namespace asio = boost::asio;

namespace {

std::chrono::milliseconds OrDefault(std::chrono::milliseconds given) {
  return given <= std::chrono::seconds(5) ? std::chrono::seconds(30) : given;
}

}  // namespace

Client::Client(DialOutFunc dial_out, ClientOptions options)
    : dial_out_(std::move(dial_out)),
      options_(std::move(options)),
      check_interval_(OrDefault(options_.idle_session_check_interval)),
      idle_timeout_(OrDefault(options_.idle_session_timeout)) {
  if (!options_.padding) options_.padding = std::make_shared<padding::Scheme>();
}

Client::~Client() {
  Close();
}

void Client::StartCleanup(conn::Executor ex) {
  if (options_.disable_reuse) return;
  std::lock_guard lock(idle_mu_);
  if (cleanup_timer_ || closed_) return;
  cleanup_timer_ = std::make_shared<asio::steady_timer>(ex);
  asio::co_spawn(ex, CleanupLoop(weak_from_this(), cleanup_timer_, check_interval_),
                 asio::detached);
}

Task<void> Client::CleanupLoop(std::weak_ptr<Client> weak,
                               std::shared_ptr<asio::steady_timer> timer,
                               std::chrono::milliseconds interval) {
  for (;;) {
    timer->expires_after(interval);
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    auto self = weak.lock();
    if (!self || self->closed_) co_return;
    self->CleanupIdle(conn::Clock::now());
  }
}

Task<Result<conn::ConnPtr>> Client::CreateStream(context::ContextPtr ctx) {
  auto self = shared_from_this();
  if (closed_) co_return conn::kClosedPipe;
  StartCleanup(co_await asio::this_coro::executor);
  std::shared_ptr<Session> s;
  if (!options_.disable_reuse) {
    std::lock_guard lock(idle_mu_);
    if (!idle_.empty()) {
      s = idle_.begin()->second.session;
      idle_.erase(idle_.begin());
    }
  }
  if (!s) {
    auto made = co_await NewSession(std::move(ctx));
    if (!made) co_return Errorf("failed to create session: %w", made.error());
    s = *made;
  }
  std::weak_ptr<Client> weak = self;
  std::weak_ptr<Session> weak_session = s;
  auto on_close = [weak, weak_session] {
    auto client = weak.lock();
    auto session = weak_session.lock();
    if (client && session) client->StreamClosed(session);
  };
  auto stream = co_await s->OpenStream(std::move(on_close));
  if (!stream) {
    s->Close();
    co_return Errorf("failed to create stream: %w", stream.error());
  }
  co_return conn::ConnPtr(*stream);
}

void Client::StreamClosed(const std::shared_ptr<Session>& s) {
  if (s->IsClosed()) return;
  if (!options_.disable_reuse && !closed_) {
    std::lock_guard lock(idle_mu_);
    idle_[~s->seq] = Idle{s, conn::Clock::now()};
    return;
  }
  s->Close();
}

Task<Result<std::shared_ptr<Session>>> Client::NewSession(context::ContextPtr ctx) {
  auto self = shared_from_this();
  Result<conn::ConnPtr> carrier = co_await dial_out_(std::move(ctx));
  if (!carrier) co_return carrier.error();
  SessionOptions so;
  so.is_client = true;
  so.padding = options_.padding;
  so.client_metadata = options_.client_metadata;
  so.syn_ack_timeout = options_.syn_ack_timeout;
  auto s = std::make_shared<Session>(*carrier, std::move(so));
  s->seq = ++session_counter_;
  std::weak_ptr<Client> weak = self;
  const uint64_t seq = s->seq;
  s->die_hook = [weak, seq, reuse = !options_.disable_reuse] {
    auto client = weak.lock();
    if (!client) return;
    if (reuse) {
      std::lock_guard lock(client->idle_mu_);
      client->idle_.erase(~seq);
    }
    std::lock_guard lock(client->sessions_mu_);
    client->sessions_.erase(seq);
  };
  {
    std::lock_guard lock(sessions_mu_);
    sessions_[s->seq] = s;
  }
  s->Start();
  // Closed meanwhile: the session must not outlive the client.
  if (closed_) s->Close();
  co_return s;
}

void Client::CleanupIdle(conn::Clock::time_point now) {
  const auto expiry = now - idle_timeout_;
  std::vector<std::shared_ptr<Session>> to_close;
  {
    std::lock_guard lock(idle_mu_);
    int kept = 0;
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (it->second.idle_since < expiry) {
        if (kept >= options_.min_idle_session) {
          to_close.push_back(it->second.session);
          it = idle_.erase(it);
          continue;
        }
        it->second.idle_since = now;
      }
      ++kept;
      ++it;
    }
  }
  for (auto& s : to_close)
    s->Close();
}

Error Client::Close() {
  if (closed_.exchange(true)) return {};
  {
    std::lock_guard lock(idle_mu_);
    if (cleanup_timer_)
      asio::post(cleanup_timer_->get_executor(), [t = cleanup_timer_] { t->cancel(); });
  }
  std::map<uint64_t, std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lock(sessions_mu_);
    sessions.swap(sessions_);
  }
  for (auto& [seq, s] : sessions)
    s->Close();
  return {};
}

size_t Client::NumSessions() const {
  std::lock_guard lock(sessions_mu_);
  return sessions_.size();
}

size_t Client::NumIdleSessions() const {
  std::lock_guard lock(idle_mu_);
  return idle_.size();
}

std::vector<uint64_t> Client::IdleSeqs() const {
  std::lock_guard lock(idle_mu_);
  std::vector<uint64_t> out;
  for (const auto& [key, idle] : idle_)
    out.push_back(idle.session->seq);
  return out;
}

}  // namespace tarsel::transport::anytls::session
