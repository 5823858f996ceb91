#include "dns/enhancer.h"

namespace tarsel::dns {

namespace {

constexpr int64_t kMappingSize = 4096;

bool IsFakeIn(const component::fakeip::Pool& pool, const boost::asio::ip::address& ip) {
  return pool.IPNet().Contains(ip) && ip != pool.Gateway() && ip != pool.Broadcast();
}

}  // namespace

std::shared_ptr<ResolverEnhancer> NewEnhancer(const EnhancerConfig& cfg) {
  auto e = std::make_shared<ResolverEnhancer>();
  e->ipv6 = cfg.IPv6;
  e->mode = cfg.EnhancedMode;
  e->useHosts = cfg.UseHosts;
  if (cfg.EnhancedMode == constant::DNSNormal) return e;
  e->fakeIPPool = cfg.FakeIPPool;
  if (cfg.IPv6) e->fakeIPPool6 = cfg.FakeIPPool6;
  e->fakeIPSkipper = cfg.FakeIPSkipper;
  e->fakeIPTTL = cfg.FakeIPTTL > 0 ? cfg.FakeIPTTL : 1;
  e->mapping = std::make_shared<Mapping>(
      std::initializer_list<common::lru::Option>{common::lru::WithSize(kMappingSize)});
  return e;
}

bool ResolverEnhancer::MappingEnabled() {
  return mode == constant::DNSFakeIP || mode == constant::DNSMapping;
}

bool ResolverEnhancer::IsFakeIP(const boost::asio::ip::address& ip) {
  if (mode != constant::DNSFakeIP) return false;
  if (fakeIPPool && IsFakeIn(*fakeIPPool, ip)) return true;
  return fakeIPPool6 && IsFakeIn(*fakeIPPool6, ip);
}

std::optional<std::string> ResolverEnhancer::FindHostByIP(const boost::asio::ip::address& ip) {
  if (fakeIPPool) {
    if (auto host = fakeIPPool->LookBack(ip)) return host;
  }
  if (fakeIPPool6) {
    if (auto host = fakeIPPool6->LookBack(ip)) return host;
  }
  if (mapping) {
    if (auto [host, found] = mapping->Get(ip); found) return host;
  }
  return std::nullopt;
}

Error ResolverEnhancer::FlushFakeIP() {
  std::vector<Error> errs;
  if (fakeIPPool) errs.push_back(fakeIPPool->FlushFakeIP());
  if (fakeIPPool6) errs.push_back(fakeIPPool6->FlushFakeIP());
  return Join(std::move(errs));
}

void ResolverEnhancer::StoreFakePoolState() {
  if (fakeIPPool) fakeIPPool->StoreState();
  if (fakeIPPool6) fakeIPPool6->StoreState();
}

void ResolverEnhancer::PatchFrom(const ResolverEnhancer& previous) {
  if (mapping && previous.mapping && mapping != previous.mapping)
    previous.mapping->CloneTo(*mapping);
  if (fakeIPPool && previous.fakeIPPool && fakeIPPool != previous.fakeIPPool)
    fakeIPPool->CloneFrom(*previous.fakeIPPool);
  if (fakeIPPool6 && previous.fakeIPPool6 && fakeIPPool6 != previous.fakeIPPool6)
    fakeIPPool6->CloneFrom(*previous.fakeIPPool6);
}

}  // namespace tarsel::dns
