// The ZeroTier outbound's network state: the controller's configurations, applying them to a
// user-space IP stack and the IP link, failures, retries, and the wait of every dial.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "adapter/outbound/tunnel_resolver.h"
#include "adapter/outbound/zerotier.h"
#include "adapter/outbound/zerotier_runtime.h"
#include "log/log.h"

namespace tarsel::adapter::outbound {

namespace asio = boost::asio;
using context::ContextPtr;
using context::cancel::Context;

namespace {

// Work that lost a race against a newer runtime, configuration or stack; never logged.
const Error kStaleNetworkConfig = Error::New("stale ZeroTier network configuration");

// Both hold the same prefixes, each as often, in any order.
bool SamePrefixes(const std::vector<zt::Prefix>& a, const std::vector<zt::Prefix>& b) {
  if (a.size() != b.size()) return false;
  std::vector<bool> used(b.size());
  for (const zt::Prefix& p : a) {
    bool matched = false;
    for (size_t i = 0; i < b.size() && !matched; ++i) {
      if (!used[i] && b[i] == p) used[i] = matched = true;
    }
    if (!matched) return false;
  }
  return true;
}

template <class T>
std::string Listed(const std::vector<T>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i)
    out += (i ? " " : "") + items[i].String();
  return out + "]";
}

// Returns once any of the contexts has ended. The wake-up is posted to this coroutine's
// executor, so it runs after the wait started.
common::net::conn::Task<void> UntilAnyEnds(std::vector<ContextPtr> contexts) {
  auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
  std::vector<std::function<bool()>> stops;
  for (const ContextPtr& c : contexts)
    stops.push_back(c->AfterFunc([ex, timer] { asio::post(ex, [timer] { timer->cancel(); }); }));
  boost::system::error_code ignored;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  for (auto& stop : stops)
    stop();
}

}  // namespace

// --- shared steps, with stateMu_ held exclusively ---

void ZeroTier::notifyStateLocked() {
  fireStateCh_();
  auto [fresh, fire] = Context::WithCancel(Context::Background());
  stateCh_ = fresh;
  fireStateCh_ = fire;
}

void ZeroTier::resetNetworkStateLocked(Error err) {
  config_ = {};
  latestConfig_ = {};
  haveLatestConfig_ = false;
  retryLatestConfig_ = false;
  networkErr_ = std::move(err);
  loggedNetworkFailure_.clear();
  ++configGeneration_;
  notifyStateLocked();
}

void ZeroTier::setNetworkFailureLocked(Error err) {
  networkErr_ = std::move(err);
  retryLatestConfig_ = haveLatestConfig_;
  notifyStateLocked();
}

std::shared_ptr<ZeroTierStack> ZeroTier::detachStackLocked() {
  resolver_.reset();
  return std::move(tunDevice_);
}

bool ZeroTier::networkConfigCurrentLocked(const std::shared_ptr<Runtime>& runtime,
                                          uint64_t generation, const zt::NetworkConfig& c) const {
  return generation == configGeneration_ && runtime == runtime_ && haveLatestConfig_ &&
         latestConfig_ == c;
}

// --- the controller's configurations ---

void ZeroTier::enqueueNetworkConfig(const std::shared_ptr<Runtime>& runtime,
                                    const zt::NetworkConfig& c) {
  if (ctx_->Err() || !runtime) return;
  zt::Node* node = nullptr;
  {
    std::shared_lock state(stateMu_);
    node = runtime->node.get();
  }
  if (!node) return;
  // A delivery the node has already superseded is dropped.
  const zt::NetworkInfo info = node->QueryNetwork(networkID_);
  if (!info.found || info.status != zt::NetworkStatus::kOk || !(info.config == c)) return;
  {
    std::unique_lock state(stateMu_);
    if (ctx_->Err() || runtime_ != runtime) return;
    latestConfig_ = c;
    haveLatestConfig_ = true;
  }
  {
    std::lock_guard lock(queueMu_);
    configCh_ = true;
  }
  queueCv_.notify_all();
}

void ZeroTier::runNetworkConfig() {
  for (;;) {
    {
      std::unique_lock lock(queueMu_);
      queueCv_.wait(lock, [this] { return configCh_ || stopping_; });
      if (stopping_) return;
      configCh_ = false;
    }
    std::shared_ptr<Runtime> runtime;
    zt::NetworkConfig latest;
    uint64_t generation = 0;
    bool have = false;
    {
      std::shared_lock state(stateMu_);
      runtime = runtime_;
      latest = latestConfig_;
      generation = configGeneration_;
      have = haveLatestConfig_;
    }
    if (!have) continue;
    Error err = applyNetworkConfig(generation, latest);
    if (err && !Is(err, kStaleNetworkConfig) &&
        recordConfigFailure(runtime, generation, err, latest))
      log::Errorln("[ZeroTier](%s) apply network configuration: %v", Name(), err);
  }
}

Error ZeroTier::applyNetworkConfig(uint64_t generation, const zt::NetworkConfig& c) {
  std::unique_lock op(operationMu_);
  if (ctx_->Err()) return Error::New("ZeroTier outbound closed");
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<ZeroTierStack> previous;
  zt::NetworkConfig applied;
  {
    std::shared_lock state(stateMu_);
    runtime = runtime_;
    if (!networkConfigCurrentLocked(runtime, generation, c)) return kStaleNetworkConfig;
    previous = tunDevice_;
    applied = config_;
  }
  if (!runtime) return Error::New("ZeroTier core is not started");
  if (c.managed.empty()) return Error::New("ZeroTier controller assigned no managed addresses");
  auto resolver = resolverForNetworkConfig(c);
  if (!resolver) return resolver.error();

  const int mtu = ZeroTierEffectiveMTU(c.mtu, option_.MTU);
  const bool fresh = !previous || !SamePrefixes(c.managed, applied.managed) ||
                     mtu != ZeroTierEffectiveMTU(applied.mtu, option_.MTU);
  std::shared_ptr<ZeroTierStack> made;
  if (fresh) {
    std::vector<boost::asio::ip::address> addresses;
    for (const zt::Prefix& p : c.managed)
      addresses.push_back(p.address);
    auto stack = ZeroTierStack::Create(*executor_, std::move(addresses), mtu, option_.IPStack);
    if (!stack) return Errorf("create ZeroTier stack device: %w", stack.error());
    made = *stack;
    if (ctx_->Err()) {
      made->Close();
      return Error::New("ZeroTier outbound closed");
    }
  }
  const std::shared_ptr<ZeroTierStack> stack = made ? made : previous;
  auto drop_made = [&] {
    if (made) made->Close();
  };
  {
    std::shared_lock state(stateMu_);
    if (tunDevice_ != previous || !networkConfigCurrentLocked(runtime, generation, c)) {
      drop_made();
      return kStaleNetworkConfig;
    }
  }
  zt::NetworkConfig on_link = c;
  on_link.mtu = mtu;
  if (std::string err = runtime->ipLink->Apply(on_link); !err.empty()) {
    drop_made();
    return Error::New(err);
  }
  {
    std::unique_lock state(stateMu_);
    if (tunDevice_ != previous || !networkConfigCurrentLocked(runtime, generation, c)) {
      state.unlock();
      // The link already carries C: put the configuration that stays applied back on it.
      std::string restore;
      if (applied.network == networkID_ && !applied.managed.empty()) {
        zt::NetworkConfig back = applied;
        back.mtu = ZeroTierEffectiveMTU(applied.mtu, option_.MTU);
        restore = runtime->ipLink->Apply(back);
      }
      drop_made();
      if (!restore.empty())
        log::Warnln("[ZeroTier](%s) restore IP link after stale configuration: %v", Name(),
                    restore);
      return kStaleNetworkConfig;
    }
    config_ = c;
    tunDevice_ = stack;
    resolver_ = *resolver;
    networkErr_ = {};
    retryLatestConfig_ = false;
    ++configGeneration_;
    notifyStateLocked();
  }
  if (!made) return {};
  auto self = std::static_pointer_cast<ZeroTier>(shared_from_this());
  asio::co_spawn(*executor_, self->runStackPackets(runtime, made), asio::detached);
  if (previous) previous->Close();
  log::Infoln("[ZeroTier](%s) %s network %016x (%s), addresses=%v routes=%v mtu=%d", Name(),
              previous ? "updated" : "joined", c.network, c.name, Listed(c.managed),
              Listed(c.routes), mtu);
  return {};
}

Result<std::shared_ptr<dns::Resolvers>> ZeroTier::resolverForNetworkConfig(
    const zt::NetworkConfig& c) {
  if (!option_.RemoteDnsResolve) return std::shared_ptr<dns::Resolvers>();
  std::vector<dns::NameServer> servers = dns_;
  if (servers.empty() && !c.dns.empty()) {
    std::vector<std::string> texts;
    for (const zt::DnsServer& server : c.dns) {
      std::string host = server.address.to_string();
      if (server.port && server.address.is_v6()) host = "[" + host + "]";
      texts.push_back(server.port ? host + ":" + std::to_string(*server.port) : host);
    }
    if (!dns::ParseNameServer) return Error::New("no name server parser installed");
    auto parsed = dns::ParseNameServer(texts);
    if (!parsed) return Errorf("parse ZeroTier controller DNS servers: %w", parsed.error());
    servers = std::move(*parsed);
  }
  if (servers.empty()) return std::shared_ptr<dns::Resolvers>();
  auto self = std::static_pointer_cast<constant::ProxyAdapter>(shared_from_this());
  return ResolverThrough(std::move(servers), self);
}

bool ZeroTier::recordConfigFailure(const std::shared_ptr<Runtime>& runtime, uint64_t generation,
                                   const Error& err, const zt::NetworkConfig& c) {
  std::unique_lock state(stateMu_);
  if (ctx_->Err() || !networkConfigCurrentLocked(runtime, generation, c)) return false;
  setNetworkFailureLocked(err);
  return true;
}

// --- failures and retries ---

void ZeroTier::retryNetwork() {
  bool apply_again = false;
  zt::NetworkConfig latest;
  bool have = false;
  std::shared_ptr<Runtime> runtime;
  uint64_t generation = 0;
  {
    std::unique_lock state(stateMu_);
    if (ctx_->Err() || (tunDevice_ && !networkErr_) || networkRetrying_) return;
    networkRetrying_ = true;
    networkErr_ = {};
    apply_again = retryLatestConfig_ && haveLatestConfig_;
    latest = latestConfig_;
    have = haveLatestConfig_;
    runtime = runtime_;
    generation = configGeneration_;
  }
  struct Done {
    ZeroTier& self;
    ~Done() {
      std::unique_lock state(self.stateMu_);
      self.networkRetrying_ = false;
    }
  } done{*this};
  if (apply_again) {
    Error err = applyNetworkConfig(generation, latest);
    if (!err) return;
    if (!Is(err, kStaleNetworkConfig)) recordConfigFailure(runtime, generation, err, latest);
  }
  if (!runtime) return;
  zt::Node* node = nullptr;
  {
    std::shared_lock state(stateMu_);
    node = runtime->node.get();
  }
  if (!node) return;
  const bool known = node->QueryNetwork(networkID_).found;
  const std::string action = known ? "refresh network configuration" : "rejoin network";
  const std::string failure = known ? node->RefreshNetwork(networkID_) : node->Join(networkID_);
  if (failure.empty()) return;
  const Error cause = Error::New(failure);
  {
    std::unique_lock state(stateMu_);
    if (ctx_->Err() || configGeneration_ != generation || runtime_ != runtime ||
        haveLatestConfig_ != have || (have && !(latestConfig_ == latest)))
      return;
    networkErr_ = Errorf("%s: %w", action, cause);
    notifyStateLocked();
  }
  if (apply_again)
    log::Debugln("[ZeroTier](%s) %s after local apply failure: %v", Name(), action, cause);
  else
    log::Debugln("[ZeroTier](%s) %s: %v", Name(), action, cause);
}

bool ZeroTier::invalidateNetwork(const std::shared_ptr<Runtime>& runtime, Error err,
                                 std::string login_url) {
  std::shared_ptr<ZeroTierStack> detached;
  bool changed = false;
  {
    std::unique_lock state(stateMu_);
    if (ctx_->Err() || (runtime && runtime != runtime_)) return false;
    detached = detachStackLocked();
    latestConfig_ = {};
    haveLatestConfig_ = false;
    const std::string failure = !login_url.empty() ? "authentication-required:" + login_url
                                : err              ? err.text()
                                                   : "";
    changed = failure != loggedNetworkFailure_;
    loggedNetworkFailure_ = failure;
    ++configGeneration_;
    networkErr_ = login_url.empty() ? std::move(err) : Error{};
    retryLatestConfig_ = false;
    notifyStateLocked();
  }
  // Closing only posts the stack's end to its strand.
  if (detached) detached->Close();
  return changed;
}

bool ZeroTier::invalidateDevice(const std::shared_ptr<ZeroTierStack>& stack, Error err) {
  {
    std::unique_lock state(stateMu_);
    if (ctx_->Err() || tunDevice_ != stack) return false;
    detachStackLocked();
    setNetworkFailureLocked(std::move(err));
  }
  stack->Close();
  return true;
}

// --- the wait of every dial ---

Task<Error> ZeroTier::ensureStarted(ContextPtr ctx) {
  auto executor = co_await asio::this_coro::executor;
  if (Error err = start(executor)) co_return err;
  retryNetwork();
  for (;;) {
    Error err;
    ContextPtr changed;
    bool stack = false;
    {
      std::shared_lock state(stateMu_);
      err = networkErr_;
      changed = stateCh_;
      stack = tunDevice_ != nullptr;
    }
    if (stack || err) co_return err;
    std::vector<ContextPtr> watched{ctx_, ctx, changed};
    co_await UntilAnyEnds(std::move(watched));
    if (ctx_->Err()) co_return Error::New("ZeroTier outbound closed");
    if (Error done = ctx->Err()) co_return done;
  }
}

}  // namespace tarsel::adapter::outbound
