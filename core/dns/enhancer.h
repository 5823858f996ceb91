#pragma once
// What the enhanced DNS modes add to plain resolution: fake-IP pools for mode fake-ip and the
// map from real addresses back to the names that resolved to them.
#include <boost/asio/ip/address.hpp>
#include <memory>
#include <optional>
#include <string>

#include "common/lru/lru_cache.h"
#include "component/fakeip/pool.h"
#include "component/fakeip/skipper.h"
#include "component/resolver/resolver.h"
#include "constant/dns.h"

namespace tarsel::dns {

using Mapping = common::lru::LruCache<boost::asio::ip::address, std::string>;

struct EnhancerConfig {
  bool IPv6 = false;
  constant::DNSMode EnhancedMode = constant::DNSNormal;
  std::shared_ptr<component::fakeip::Pool> FakeIPPool;
  std::shared_ptr<component::fakeip::Pool> FakeIPPool6;
  std::shared_ptr<const component::fakeip::Skipper> FakeIPSkipper;
  int FakeIPTTL = 0;
  bool UseHosts = false;
};

class ResolverEnhancer : public component::resolver::Enhancer {
 public:
  bool MappingEnabled() override;
  bool IsFakeIP(const boost::asio::ip::address& ip) override;
  std::optional<std::string> FindHostByIP(const boost::asio::ip::address& ip) override;
  Error FlushFakeIP() override;
  void StoreFakePoolState() override;
  // Carries the previous enhancer's mapping and fake-IP stores over.
  void PatchFrom(const ResolverEnhancer& previous);

  bool ipv6 = false;
  constant::DNSMode mode = constant::DNSNormal;
  std::shared_ptr<component::fakeip::Pool> fakeIPPool;
  std::shared_ptr<component::fakeip::Pool> fakeIPPool6;
  std::shared_ptr<const component::fakeip::Skipper> fakeIPSkipper;
  int fakeIPTTL = 1;
  std::shared_ptr<Mapping> mapping;
  bool useHosts = false;
};

std::shared_ptr<ResolverEnhancer> NewEnhancer(const EnhancerConfig& cfg);

}  // namespace tarsel::dns
