#include "component/dialer/lookup.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/errors.h"
#include "component/resolver/resolver.h"

namespace tarsel::component::dialer {

const Error ErrIPVersion = Error::New("ip version error");

namespace {

bool FamilyFits(const address& ip, LookupFamily family) {
  if (family == LookupFamily::kV4) return ip.is_v4();
  if (family == LookupFamily::kV6) return ip.is_v6();
  return true;
}

// The engine's resolver for proxy-server names, through the facade so that the hosts table
// and the IPv6 switch apply as they do to every other lookup.
boost::asio::awaitable<Result<std::vector<address>>> LookupWithEngine(
    std::string host, LookupFamily family, std::shared_ptr<component::resolver::Resolver> r) {
  namespace facade = component::resolver;
  if (family == LookupFamily::kV4) co_return co_await facade::LookupIPv4WithResolver(host, r);
  if (family == LookupFamily::kV6) co_return co_await facade::LookupIPv6WithResolver(host, r);
  co_return co_await facade::LookupIPWithResolver(host, r);
}

}  // namespace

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
  if (auto engine = component::resolver::ProxyServerHostResolver.load();
      engine && engine->Invalid())
    co_return co_await LookupWithEngine(host, family, std::move(engine));
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::ip::tcp::resolver resolver(ex);
  auto resolved =
      co_await resolver.async_resolve(host, "", boost::asio::as_tuple(boost::asio::use_awaitable));
  if (std::get<0>(resolved)) co_return common::net::conn::FromErrorCode(std::get<0>(resolved));
  std::vector<address> out;
  for (const auto& entry : std::get<1>(resolved)) {
    auto ip = entry.endpoint().address();
    if (FamilyFits(ip, family)) out.push_back(ip);
  }
  if (out.empty()) co_return Error::New("couldn't find ip: " + host);
  co_return out;
}

}  // namespace tarsel::component::dialer
