#include "listener/realm/store.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <re2/re2.h>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarsel::listener::realm {

namespace asio = boost::asio;

nc::Task<void> Waker::Wait(nc::Deadline until) {
  if (fired_) co_return;
  timer_.expires_at(until);
  boost::system::error_code ec;
  co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

void Waker::Fire() {
  asio::post(timer_.get_executor(), [self = shared_from_this()] {
    self->fired_ = true;
    self->timer_.cancel();
  });
}

namespace {

std::unique_ptr<re2::RE2> Compile(const std::string& pattern) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  return std::make_unique<re2::RE2>(pattern.empty() ? kDefaultRealmPattern : pattern, options);
}

void FireAll(std::vector<std::shared_ptr<Waker>>& waiters) {
  std::vector<std::shared_ptr<Waker>> woken;
  woken.swap(waiters);
  for (const auto& w : woken)
    w->Fire();
}

}  // namespace

Store::Store(std::string realm_token, int max_realms, int max_realms_per_ip,
             std::string proxy_header, const std::string& pattern)
    : realm_token_(std::move(realm_token)),
      max_realms_(max_realms),
      max_realms_per_ip_(max_realms_per_ip),
      proxy_header_(std::move(proxy_header)),
      pattern_(Compile(pattern)) {}

Store::~Store() = default;

std::optional<std::string> Store::PatternError(const std::string& pattern) {
  auto re = Compile(pattern);
  if (re->ok()) return std::nullopt;
  return re->error();
}

std::string Store::RandToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no entropy: nothing safe to hand out
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

bool Store::NameAccepted(const std::string& name) const {
  return re2::RE2::PartialMatch(name, *pattern_);
}

bool Store::RealmTokenMatches(const std::string& presented) const {
  if (realm_token_.empty() || presented.size() != realm_token_.size()) return false;
  return CRYPTO_memcmp(presented.data(), realm_token_.data(), presented.size()) == 0;
}

Store::RegisterOutcome Store::Register(const std::string& realm_id,
                                       std::vector<std::string> addresses,
                                       const std::string& client_ip, std::string& token) {
  std::lock_guard lock(mu_);
  // An expired session keeps its name until the sweep removes it.
  if (realms_.contains(realm_id)) return RegisterOutcome::kTaken;
  if (max_realms_ > 0 && realms_.size() >= static_cast<size_t>(max_realms_))
    return RegisterOutcome::kGlobalLimit;
  if (max_realms_per_ip_ > 0) {
    auto it = ip_counts_.find(client_ip);
    if (it != ip_counts_.end() && it->second >= max_realms_per_ip_)
      return RegisterOutcome::kAddressLimit;
  }
  auto s = std::make_shared<Session>();
  s->id = RandToken();
  s->realm_id = realm_id;
  s->client_ip = client_ip;
  s->addresses = std::move(addresses);
  s->expires = nc::Clock::now() + kTtl;
  realms_[realm_id] = s;
  sessions_[s->id] = s;
  ++ip_counts_[client_ip];
  token = s->id;
  return RegisterOutcome::kOk;
}

SessionPtr Store::SessionByToken(const std::string& token, const std::string& realm_id) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return nullptr;
  const SessionPtr& s = it->second;
  if (s->closed || nc::Clock::now() > s->expires || s->realm_id != realm_id) return nullptr;
  return s;
}

SessionPtr Store::LiveRealm(const std::string& realm_id, std::vector<std::string>& addresses) {
  std::lock_guard lock(mu_);
  auto it = realms_.find(realm_id);
  if (it == realms_.end()) return nullptr;
  const SessionPtr& s = it->second;
  if (s->closed || nc::Clock::now() > s->expires) return nullptr;
  addresses = s->addresses;
  return s;
}

void Store::EndLocked(const SessionPtr& s) {
  s->closed = true;
  if (auto it = realms_.find(s->realm_id); it != realms_.end() && it->second == s)
    realms_.erase(it);
  if (auto it = ip_counts_.find(s->client_ip); it != ip_counts_.end()) {
    if (--it->second <= 0) ip_counts_.erase(it);
  }
  sessions_.erase(s->id);
  for (auto& [nonce, p] : s->pending) {
    p->closed = true;
    if (p->waker) p->waker->Fire();
  }
  s->pending.clear();
  s->events.clear();
  FireAll(s->waiters);
}

void Store::RemoveSession(const SessionPtr& s) {
  std::lock_guard lock(mu_);
  if (!s->closed) EndLocked(s);
}

bool Store::RemoveExpiredSession(const SessionPtr& s, nc::Deadline now) {
  std::lock_guard lock(mu_);
  if (s->closed || now <= s->expires) return false;
  EndLocked(s);
  return true;
}

std::vector<SessionPtr> Store::ExpiredSessions(nc::Deadline now) {
  std::lock_guard lock(mu_);
  std::vector<SessionPtr> out;
  for (const auto& [token, s] : sessions_) {
    if (s->expires < now) out.push_back(s);
  }
  return out;
}

bool Store::Renew(const SessionPtr& s, const std::optional<std::vector<std::string>>& addresses) {
  std::lock_guard lock(mu_);
  if (s->closed) return false;
  s->expires = nc::Clock::now() + kTtl;
  if (addresses) s->addresses = *addresses;
  return true;
}

bool Store::SendEvent(const SessionPtr& s, Event e) {
  std::lock_guard lock(mu_);
  if (s->closed || s->events.size() >= kMaxEvents) return false;
  s->events.push_back(std::move(e));
  FireAll(s->waiters);
  return true;
}

Store::Next Store::NextEvent(const SessionPtr& s, Event& out, const std::shared_ptr<Waker>& waker) {
  std::lock_guard lock(mu_);
  if (s->closed) return Next::kDone;
  if (!s->events.empty()) {
    out = std::move(s->events.front());
    s->events.pop_front();
    return Next::kEvent;
  }
  s->waiters.push_back(waker);
  return Next::kWaiting;
}

std::shared_ptr<Pending> Store::RegisterPending(const SessionPtr& s, const std::string& nonce) {
  std::lock_guard lock(mu_);
  if (s->closed || s->pending.size() >= kMaxPending || s->pending.contains(nonce)) return nullptr;
  auto p = std::make_shared<Pending>();
  s->pending[nonce] = p;
  return p;
}

bool Store::DeliverPending(const SessionPtr& s, const std::string& nonce,
                           std::vector<std::string> addresses) {
  std::lock_guard lock(mu_);
  if (s->closed) return false;
  auto it = s->pending.find(nonce);
  if (it == s->pending.end()) return false;
  std::shared_ptr<Pending> p = it->second;
  s->pending.erase(it);
  p->answer = std::move(addresses);
  if (p->waker) p->waker->Fire();
  return true;
}

void Store::CancelPending(const SessionPtr& s, const std::string& nonce) {
  std::lock_guard lock(mu_);
  s->pending.erase(nonce);
}

Store::Answer Store::CheckPending(const std::shared_ptr<Pending>& p, std::vector<std::string>& out,
                                  const std::shared_ptr<Waker>& waker) {
  std::lock_guard lock(mu_);
  if (p->answer) {
    out = *p->answer;
    return Answer::kAnswered;
  }
  if (p->closed) return Answer::kClosed;
  p->waker = waker;
  return Answer::kWaiting;
}

}  // namespace tarsel::listener::realm
