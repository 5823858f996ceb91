#include "tunnel/services.h"

#include <algorithm>
#include <random>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "component/loopback/detector.h"
#include "component/process/process.h"
#include "component/resolver/resolver.h"
#include "component/slowdown/slowdown.h"

namespace tarsel::tunnel {

namespace {

namespace asio = boost::asio;
namespace resolver = component::resolver;
using namespace std::chrono;

// The network base's back-off, waited out on a timer that the dial context also ends.
class BackoffSlowDown final : public SlowDown {
 public:
  BackoffSlowDown() {
    backoff_.Min = milliseconds(10);
    backoff_.Max = seconds(1);
    backoff_.Factor = 2;
    backoff_.Jitter = true;
  }

  common::net::conn::Task<Error> Wait(context::cancel::ContextPtr ctx) override {
    auto until = steady_clock::now() + backoff_.Duration_();
    const bool bounded = ctx && ctx->CanEnd() && ctx->Deadline() < until;
    if (bounded) until = ctx->Deadline();
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_at(until);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ctx) {
      if (Error err = ctx->Err()) co_return err;
      if (bounded) co_return context::cancel::kDeadlineExceeded;
    }
    co_return Error{};
  }

 private:
  component::slowdown::Backoff backoff_;
};

HostValue FromResolver(const resolver::HostValue& v) {
  return HostValue{v.IsDomain, v.Domain, v.IPs};
}

}  // namespace

std::unique_ptr<SlowDown> NewDefaultSlowDown() {
  return std::make_unique<BackoffSlowDown>();
}

Result<boost::asio::ip::address> HostValue::RandIP() const {
  if (is_domain || IPs.empty()) return Error::New("value type error");
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return IPs[std::uniform_int_distribution<size_t>(0, IPs.size() - 1)(rng)];
}

ResolverServices DefaultResolverServices() {
  ResolverServices s;
  s.FindHostByIP = [](const asio::ip::address& ip) { return resolver::FindHostByIP(ip); };
  s.MappingEnabled = [] { return resolver::MappingEnabled(); };
  s.IsFakeIP = [](const asio::ip::address& ip) { return resolver::IsFakeIP(ip); };
  s.SearchHosts = [](const std::string& name, bool alias_only) -> HostsSearch {
    auto hosts = resolver::DefaultHosts.load();
    if (!hosts) return {};
    auto found = hosts->Search(name, alias_only);
    if (!found) return {};
    return {FromResolver(*found), true};
  };
  s.ResolveIP = [](std::string host) { return resolver::ResolveIP(std::move(host)); };
  s.no_retry_errors = {resolver::ErrIPNotFound, resolver::ErrIPVersion, resolver::ErrIPv6Disabled,
                       component::loopback::ErrReject};
  return s;
}

ProcessServices DefaultProcessServices() {
  ProcessServices s;
  s.FindProcessName = [](const std::string& network, const asio::ip::address& ip,
                         uint16_t port) -> Result<ProcessServices::Owner> {
    auto owner = component::process::FindProcessName(network, ip, port);
    if (!owner) return owner.error();
    return ProcessServices::Owner{owner->uid, owner->path};
  };
  s.FindPackageName = [](const constant::Metadata& m) {
    return component::process::FindPackageName(m);
  };
  return s;
}

}  // namespace tarsel::tunnel
