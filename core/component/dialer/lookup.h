#pragma once
// The host lookups a dial needs. The engine's resolver is plugged in here; without one, IP
// literals answer themselves and names go to the system resolver.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::component::dialer {

using boost::asio::ip::address;

enum class LookupFamily { kBoth, kV4, kV6 };

// Looks a host up for one family or both.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual boost::asio::awaitable<Result<std::vector<address>>> Lookup(std::string host,
                                                                      LookupFamily family) = 0;
};
using ResolverPtr = std::shared_ptr<Resolver>;

// The resolver for proxy-server names that dials use when they are given none (may be null).
ResolverPtr ProxyServerHostResolver();
void SetProxyServerHostResolver(ResolverPtr r);

// With `r` when set, else the system resolver; literals and their family check first.
boost::asio::awaitable<Result<std::vector<address>>> LookupWithResolver(std::string host,
                                                                        LookupFamily family,
                                                                        ResolverPtr r);

extern const Error ErrIPVersion;  // "ip version error"

}  // namespace tarsel::component::dialer
