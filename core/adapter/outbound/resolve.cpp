#include "adapter/outbound/resolve.h"

#include <charconv>
#include <functional>

namespace tarsel::adapter::outbound {

namespace resolver = component::resolver;
using boost::asio::ip::address;

Task<Result<address>> resolveIPWithResolver(std::string host, constant::DNSPrefer prefer,
                                            std::shared_ptr<resolver::Resolver> r) {
  if (prefer == constant::IPv4Only) co_return co_await resolver::ResolveIPv4WithResolver(host, r);
  if (prefer == constant::IPv6Only) co_return co_await resolver::ResolveIPv6WithResolver(host, r);
  if (prefer == constant::IPv6Prefer) {
    co_return co_await resolver::ResolveIPPrefer6WithResolver(host, r);
  }
  co_return co_await resolver::ResolveIPWithResolver(host, r);
}

Task<Result<boost::asio::ip::udp::endpoint>> resolveUDPAddr(std::string, std::string address,
                                                            constant::DNSPrefer prefer) {
  std::string host, port;
  if (Error err = constant::SplitHostPort(address, host, port)) co_return err;
  auto ip = co_await resolveIPWithResolver(host, prefer, resolver::ProxyServerHostResolver.load());
  if (!ip) co_return ip.error();
  auto mapped = resolver::LookupIP4P(*ip, port);
  const std::string& text = mapped.second;
  uint64_t value = 0;
  auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || parsed.ptr != text.data() + text.size() ||
      (parsed.ec != std::errc() && parsed.ec != std::errc::result_out_of_range)) {
    co_return Errorf("strconv.ParseUint: parsing %q: invalid syntax", text);
  }
  if (parsed.ec == std::errc::result_out_of_range || value > 65535) {
    co_return Errorf("strconv.ParseUint: parsing %q: value out of range", text);
  }
  co_return boost::asio::ip::udp::endpoint(mapped.first, static_cast<uint16_t>(value));
}

namespace {

// The facade's lookups in the form the dialer asks, of the resolver `load` gives at each lookup.
class FacadeLookup final : public component::dialer::Resolver {
 public:
  explicit FacadeLookup(std::function<std::shared_ptr<resolver::Resolver>()> load)
      : load_(std::move(load)) {}
  boost::asio::awaitable<Result<std::vector<address>>> Lookup(
      std::string host, component::dialer::LookupFamily family) override {
    auto r = load_();
    switch (family) {
      case component::dialer::LookupFamily::kV4:
        co_return co_await resolver::LookupIPv4WithResolver(host, r);
      case component::dialer::LookupFamily::kV6:
        co_return co_await resolver::LookupIPv6WithResolver(host, r);
      case component::dialer::LookupFamily::kBoth:
        break;
    }
    co_return co_await resolver::LookupIPWithResolver(host, r);
  }

 private:
  std::function<std::shared_ptr<resolver::Resolver>()> load_;
};

}  // namespace

component::dialer::ResolverPtr DirectHostResolver() {
  static const auto r =
      std::make_shared<FacadeLookup>([] { return resolver::DirectHostResolver.load(); });
  return r;
}

component::dialer::ResolverPtr LookupThrough(std::shared_ptr<resolver::Resolver> r) {
  return std::make_shared<FacadeLookup>([r] { return r; });
}

}  // namespace tarsel::adapter::outbound
