#include "dns/dhcp_client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "component/dhcp/client.h"
#include "dns/resolver.h"
#include "dns/transform.h"

namespace tarsel::dns {

namespace asio = boost::asio;

namespace {

constexpr auto kIfaceRecheck = std::chrono::seconds(20);
constexpr auto kDnsRefresh = std::chrono::hours(1);
constexpr auto kDhcpWait = std::chrono::seconds(60);

}  // namespace

// Fired once when a refresh ends; queries waiting for the first result sleep on it.
struct dhcpClient::Signal {
  bool fired = false;
  std::vector<std::function<void()>> wake;
};

dhcpClient::Backend dhcpClient::SystemBackend() {
  Backend b;
  b.interfaceAddr = [](const std::string& name) -> Result<component::iface::Prefix> {
    auto found = component::iface::ResolveInterface(name);
    if (!found) return found.error();
    return (*found)->PickIPv4Addr(std::nullopt);
  };
  b.askDHCP = component::dhcp::ResolveDNSFromDHCP;
  b.now = Clock::now;
  return b;
}

dhcpClient::dhcpClient(std::string ifaceName, Backend backend)
    : ifaceName_(std::move(ifaceName)), backend_(std::move(backend)) {}

std::string dhcpClient::Address() const {
  std::lock_guard guard(lock_);
  std::string out;
  for (const auto& c : clients_)
    out += (out.empty() ? "" : ",") + c->Address();
  return out;
}

void dhcpClient::ResetConnection() {
  std::vector<ClientPtr> clients;
  {
    std::lock_guard guard(lock_);
    clients = clients_;
  }
  for (const auto& c : clients)
    c->ResetConnection();
}

bool dhcpClient::invalidate(Clock::time_point now) {
  if (ifaceInvalidate_ && now < *ifaceInvalidate_) return false;
  ifaceInvalidate_ = now + kIfaceRecheck;
  auto addr = backend_.interfaceAddr(ifaceName_);
  if (!addr) {
    err_ = addr.error();
    // No address was seen: whatever address the interface comes back with is a change, so
    // its return asks DHCP again instead of failing with this error for up to an hour.
    ifaceAddr_.reset();
    return false;
  }
  if ((dnsInvalidate_ && now < *dnsInvalidate_) && ifaceAddr_ == *addr) return false;
  dnsInvalidate_ = now + kDnsRefresh;
  ifaceAddr_ = *addr;
  return done_ == nullptr;
}

common::net::conn::Task<void> dhcpClient::refresh(std::shared_ptr<Signal> done) {
  auto ex = co_await asio::this_coro::executor;
  // Its own time limit: a caller who gives up does not end the refresh, whose result serves
  // the next queries.
  auto [ctx, cancel] = context::cancel::Context::WithDeadline(
      context::cancel::Context::Background(), ex, common::net::conn::Clock::now() + kDhcpWait);
  auto asking = backend_.askDHCP(ctx, ifaceName_);
  Result<std::vector<asio::ip::address>> servers = co_await std::move(asking);
  cancel();
  std::vector<ClientPtr> clients;
  if (servers) {
    std::vector<NameServer> entries;
    for (const auto& ip : *servers) {
      NameServer ns;
      ns.Net = "udp";
      ns.Addr = JoinHostPort(ip.to_string(), "53");
      // Reached through the interface they were learnt on.
      ns.ProxyName = ifaceName_;
      entries.push_back(std::move(ns));
    }
    clients = transform(entries, nullptr);
  }
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard guard(lock_);
    done->fired = true;
    wake.swap(done->wake);
    done_ = nullptr;
    clients_ = std::move(clients);
    err_ = servers ? Error{} : servers.error();
  }
  for (auto& w : wake)
    w();
}

awaitable<Result<std::vector<ClientPtr>>> dhcpClient::resolve() {
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<Signal> started;
  {
    std::lock_guard guard(lock_);
    if (invalidate(backend_.now())) started = done_ = std::make_shared<Signal>();
  }
  // Outside the lock: the refresh may run to its end before co_spawn returns.
  if (started) asio::co_spawn(ex, refresh(started), asio::detached);
  for (;;) {
    auto timer = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
    std::shared_ptr<Signal> done;
    {
      std::lock_guard guard(lock_);
      if (err_) co_return err_;
      if (!clients_.empty()) co_return clients_;
      done = done_;
      if (!done) co_return component::dhcp::ErrNoDNSOption;
      done->wake.push_back([timer, ex] { asio::post(ex, [timer] { timer->cancel(); }); });
    }
    co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    std::lock_guard guard(lock_);
    // Woken without the refresh having ended: the caller gave up.
    if (!done->fired) co_return ErrCanceled;
  }
}

awaitable<Result<Message>> dhcpClient::ExchangeContext(const Message& msg) {
  auto clients = co_await resolve();
  if (!clients) co_return clients.error();
  BatchResult r = co_await batchExchange(std::move(*clients), msg);
  if (r.err) co_return r.err;
  co_return std::move(r.msg);
}

}  // namespace tarsel::dns
