#pragma once
// The host lookups a dial needs. A dial may bring its own resolver; otherwise names go to the
// engine's resolver for proxy-server names (the resolver facade's ProxyServerHostResolver)
// while one is installed and usable, else to the system resolver. IP literals answer
// themselves.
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

// Looks a host up for one family or both. Narrower than the facade's resolver on purpose: a
// dial only ever asks for addresses, and callers adapt the facade's lookups to it.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual boost::asio::awaitable<Result<std::vector<address>>> Lookup(std::string host,
                                                                      LookupFamily family) = 0;
};
using ResolverPtr = std::shared_ptr<Resolver>;

// With `r` when set, else the engine's proxy-server resolver when usable, else the system
// resolver; literals and their family check first.
boost::asio::awaitable<Result<std::vector<address>>> LookupWithResolver(std::string host,
                                                                        LookupFamily family,
                                                                        ResolverPtr r);

extern const Error ErrIPVersion;  // "ip version error"

}  // namespace tarsel::component::dialer
