#pragma once
// Where a fake-IP pool keeps its mappings: in memory (two bounded caches) or in the cache file
// so that they survive a restart.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "common/errors/errors.h"
#include "common/lru/lru_cache.h"
#include "component/profile/cachefile/fakeip_store.h"

namespace tarsel::component::fakeip {

using boost::asio::ip::address;

class store {
 public:
  virtual ~store() = default;
  virtual void CloneTo(store& other) = 0;
  virtual void DelByIP(const address& ip) = 0;
  virtual bool Exist(const address& ip) = 0;
  virtual Error FlushFakeIP() = 0;
  virtual std::optional<address> GetByHost(std::string_view host) = 0;
  virtual std::optional<std::string> GetByIP(const address& ip) = 0;
  virtual void PutByHost(std::string_view host, const address& ip) = 0;
  virtual void PutByIP(const address& ip, std::string_view host) = 0;
};

class memoryStore : public store {
 public:
  explicit memoryStore(int size)
      : cacheIP({common::lru::WithSize(size)}), cacheHost({common::lru::WithSize(size)}) {}

  void CloneTo(store& other) override;
  void DelByIP(const address& ip) override;
  bool Exist(const address& ip) override { return cacheHost.Exist(ip); }
  Error FlushFakeIP() override;
  std::optional<address> GetByHost(std::string_view host) override;
  std::optional<std::string> GetByIP(const address& ip) override;
  void PutByHost(std::string_view host, const address& ip) override {
    cacheIP.Set(std::string(host), ip);
  }
  void PutByIP(const address& ip, std::string_view host) override {
    cacheHost.Set(ip, std::string(host));
  }

 private:
  common::lru::LruCache<std::string, address> cacheIP;
  common::lru::LruCache<address, std::string> cacheHost;
};

class cachefileStore : public store {
 public:
  explicit cachefileStore(profile::cachefile::FakeIpStore cache) : cache_(std::move(cache)) {}

  void CloneTo(store&) override {}
  void DelByIP(const address& ip) override { cache_.DelByIP(ip); }
  bool Exist(const address& ip) override { return cache_.GetByIP(ip).has_value(); }
  Error FlushFakeIP() override { return cache_.FlushFakeIP(); }
  std::optional<address> GetByHost(std::string_view host) override {
    return cache_.GetByHost(host);
  }
  std::optional<std::string> GetByIP(const address& ip) override { return cache_.GetByIP(ip); }
  void PutByHost(std::string_view host, const address& ip) override { cache_.PutByHost(host, ip); }
  void PutByIP(const address& ip, std::string_view host) override { cache_.PutByIP(ip, host); }

 private:
  profile::cachefile::FakeIpStore cache_;
};

}  // namespace tarsel::component::fakeip
