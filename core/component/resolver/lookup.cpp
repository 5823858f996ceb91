/*
 * Turns a host name into addresses by trying the hosts table, then usually an address literal,
 * then the given resolver or, if that is not usable, the system one. The Lookup functions return
 * whole lists, and the Resolve functions call them and choose one address at random. Failures
 * travel as Result errors, and an empty list becomes ErrIPNotFound only at the choosing step. ECH
 * lookups go straight to a resolver.
 */
#include <boost/asio/use_awaitable.hpp>

#include "component/resolver/random.h"
#include "component/resolver/resolver.h"

namespace tarsel::component::resolver {

const Error ErrIPNotFound = Error::New("couldn't find ip");
const Error ErrIPVersion = Error::New("ip version error");
const Error ErrIPv6Disabled = Error::New("ipv6 disabled");

namespace {

std::optional<address> ParseLiteral(const std::string& host) {
  boost::system::error_code ec;
  address ip = boost::asio::ip::make_address(host, ec);
  if (ec) return std::nullopt;
  return ip;
}

std::optional<HostValue> SearchHosts(const std::string& host) {
  auto table = DefaultHosts.load();
  if (!table) return std::nullopt;
  return table->Search(host, false);
}

// A resolver is usable here when it is non-null and its Invalid() returns true.
bool Usable(const std::shared_ptr<Resolver>& r) {
  return r && r->Invalid();
}

// The system resolver, or a failure when none was made.
std::shared_ptr<Resolver> System() {
  return SystemResolver.load();
}

Error NoSystemResolver(const std::string& host) {
  return Errorf("%w: %s", ErrIPNotFound, host);
}

// The addresses of one family (IPv4, or else IPv6) in the hosts entry of `host`; none without
// an entry.
Addresses HostsOfFamily(const std::string& host, bool v4) {
  // An entry holding only the other family also gives an empty list, so the callers go on to the
  // literal and the resolver as if there were no entry.
  Addresses found;
  if (auto entry = SearchHosts(host)) {
    for (const auto& ip : entry->IPs) {
      if (ip.is_v4() == v4) found.push_back(ip);
    }
  }
  return found;
}

using FamilyLookup = awaitable<Result<Addresses>> (Resolver::*)(std::string host);

// `lookup` of `r` when it is usable, else of the system resolver.
awaitable<Result<Addresses>> AskResolver(std::shared_ptr<Resolver> r, std::string host,
                                         FamilyLookup lookup) {
  // The coroutine's own shared_ptr keeps the resolver alive while the lookup is suspended; the
  // system branch does the same through its local copy.
  if (Usable(r)) co_return co_await (r.get()->*lookup)(host);
  auto system = System();
  if (!system) co_return NoSystemResolver(host);
  co_return co_await (system.get()->*lookup)(host);
}

}  // namespace

awaitable<Result<Addresses>> LookupIPv4WithResolver(std::string host, std::shared_ptr<Resolver> r) {
  if (Addresses v4 = HostsOfFamily(host, true); !v4.empty()) co_return v4;
  if (auto ip = ParseLiteral(host)) {
    address plain = Unmap(*ip);
    if (plain.is_v4()) co_return Addresses{plain};
    co_return ErrIPVersion;
  }
  co_return co_await AskResolver(std::move(r), std::move(host), &Resolver::LookupIPv4);
}

awaitable<Result<Addresses>> LookupIPv6WithResolver(std::string host, std::shared_ptr<Resolver> r) {
  // Tested before the hosts table, so configured IPv6 entries are also withheld while IPv6 is off.
  if (DisableIPv6.load()) co_return ErrIPv6Disabled;
  if (Addresses v6 = HostsOfFamily(host, false); !v6.empty()) co_return v6;
  if (auto ip = ParseLiteral(host)) {
    // A mapped literal counts as IPv4 and is refused, mirroring the IPv4 lookup that accepts it.
    if (ip->is_v6() && !ip->to_v6().is_v4_mapped()) co_return Addresses{*ip};
    co_return ErrIPVersion;
  }
  co_return co_await AskResolver(std::move(r), std::move(host), &Resolver::LookupIPv6);
}

awaitable<Result<Addresses>> LookupIPWithResolver(std::string host, std::shared_ptr<Resolver> r) {
  // The entry is returned whole, with both families and before the IPv6 switch is read.
  if (auto entry = SearchHosts(host)) co_return entry->IPs;
  const bool ipv6_off = DisableIPv6.load();
  // A usable resolver receives the host as it is, even a literal; literals are parsed here only on
  // the way to the system resolver.
  if (Usable(r)) {
    if (ipv6_off) co_return co_await r->LookupIPv4(host);
    co_return co_await r->LookupIP(host);
  }
  // Here r is known to be unusable, so this call ends at the system resolver after its own hosts
  // and literal checks.
  if (ipv6_off) co_return co_await LookupIPv4WithResolver(host, r);
  if (auto ip = ParseLiteral(host)) co_return Addresses{Unmap(*ip)};
  auto system = System();
  if (!system) co_return NoSystemResolver(host);
  co_return co_await system->LookupIP(host);
}

namespace {

Result<address> PickOne(const Result<Addresses>& ips, const std::string& host) {
  if (!ips) return ips.error();
  // A successful but empty answer must stop here, because there is no element to index.
  if (ips->empty()) return Errorf("%w: %s", ErrIPNotFound, host);
  return (*ips)[RandomIndex(ips->size())];
}

Result<address> PickPreferring(const Result<Addresses>& ips, const std::string& host,
                               bool prefer_v6) {
  if (!ips) return ips.error();
  if (ips->empty()) return Errorf("%w: %s", ErrIPNotFound, host);
  auto [v4, v6] = SortationAddr(*ips);
  const Addresses& preferred = prefer_v6 ? v6 : v4;
  const Addresses& other = prefer_v6 ? v4 : v6;
  // The preference is soft: with only 2001:db8::1 available, preferring IPv4 still returns it. The
  // list was not empty and the split drops nothing, so at least one side has an address.
  const Addresses& from = preferred.empty() ? other : preferred;
  return from[RandomIndex(from.size())];
}

}  // namespace

awaitable<Result<address>> ResolveIPv4WithResolver(std::string host, std::shared_ptr<Resolver> r) {
  // The host is copied into the lookup, not moved, because PickOne still needs it for its error
  // text.
  co_return PickOne(co_await LookupIPv4WithResolver(host, std::move(r)), host);
}

awaitable<Result<address>> ResolveIPv6WithResolver(std::string host, std::shared_ptr<Resolver> r) {
  co_return PickOne(co_await LookupIPv6WithResolver(host, std::move(r)), host);
}

awaitable<Result<address>> ResolveIPWithResolver(std::string host, std::shared_ptr<Resolver> r) {
  co_return PickPreferring(co_await LookupIPWithResolver(host, std::move(r)), host, false);
}

awaitable<Result<address>> ResolveIPPrefer6WithResolver(std::string host,
                                                        std::shared_ptr<Resolver> r) {
  co_return PickPreferring(co_await LookupIPWithResolver(host, std::move(r)), host, true);
}

awaitable<Result<address>> ResolveIP(std::string host) {
  // A null default resolver is acceptable, as the lookup then falls back to the system one.
  co_return co_await ResolveIPWithResolver(std::move(host), DefaultResolver.load());
}

awaitable<Result<std::string>> ResolveECHWithResolver(std::string host,
                                                      std::shared_ptr<Resolver> r) {
  if (Usable(r)) co_return co_await r->ResolveECH(host);
  auto system = System();
  if (!system) co_return NoSystemResolver(host);
  co_return co_await system->ResolveECH(host);
}

std::pair<Addresses, Addresses> SortationAddr(const Addresses& ips) {
  std::pair<Addresses, Addresses> out;
  for (const auto& ip : ips) {
    // The is_v4 test must come first, since to_v6() throws on an IPv4 address. Mapped addresses
    // join the IPv4 half in their IPv6 form, and both halves keep the input order.
    if (ip.is_v4() || ip.to_v6().is_v4_mapped()) {
      out.first.push_back(ip);
    } else {
      out.second.push_back(ip);
    }
  }
  return out;
}

}  // namespace tarsel::component::resolver
