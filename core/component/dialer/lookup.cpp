#include "component/dialer/lookup.h"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>

#include "common/net/conn/errors.h"

namespace tarsel::component::dialer {

const Error ErrIPVersion = Error::New("ip version error");

namespace {
std::mutex g_mu;
ResolverPtr g_proxy_server_resolver;

bool FamilyFits(const address& ip, LookupFamily family) {
  if (family == LookupFamily::kV4) return ip.is_v4();
  if (family == LookupFamily::kV6) return ip.is_v6();
  return true;
}
}  // namespace

ResolverPtr ProxyServerHostResolver() {
  std::lock_guard lock(g_mu);
  return g_proxy_server_resolver;
}

void SetProxyServerHostResolver(ResolverPtr r) {
  std::lock_guard lock(g_mu);
  g_proxy_server_resolver = std::move(r);
}

boost::asio::awaitable<Result<std::vector<address>>> LookupWithResolver(std::string host,
                                                                        LookupFamily family,
                                                                        ResolverPtr r) {
  boost::system::error_code ec;
  auto literal = boost::asio::ip::make_address(host, ec);
  if (!ec) {
    if (!FamilyFits(literal, family)) co_return ErrIPVersion;
    co_return std::vector<address>{literal};
  }
  if (r) co_return co_await r->Lookup(host, family);
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::ip::tcp::resolver resolver(ex);
  auto [err, results] =
      co_await resolver.async_resolve(host, "", boost::asio::as_tuple(boost::asio::use_awaitable));
  if (err) co_return common::net::conn::FromErrorCode(err);
  std::vector<address> out;
  for (const auto& entry : results) {
    auto ip = entry.endpoint().address();
    if (FamilyFits(ip, family)) out.push_back(ip);
  }
  if (out.empty()) co_return Error::New("couldn't find ip: " + host);
  co_return out;
}

}  // namespace tarsel::component::dialer
