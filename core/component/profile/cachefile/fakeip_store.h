#pragma once
// One fake-IP bucket of the cache file: host -> address and address -> host in the same
// bucket. An IPv4 address is kept as its 4 bytes, an IPv6 one as its 16.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "common/errors/errors.h"

namespace tarsel::component::profile::cachefile {

class CacheFile;

class FakeIpStore {
 public:
  FakeIpStore(std::shared_ptr<CacheFile> cache, std::string bucket_name)
      : cache_(std::move(cache)), bucketName(std::move(bucket_name)) {}

  // Found only when the stored value is a 4- or 16-byte address.
  std::optional<boost::asio::ip::address> GetByHost(std::string_view host);
  void PutByHost(std::string_view host, const boost::asio::ip::address& ip);
  std::optional<std::string> GetByIP(const boost::asio::ip::address& ip);
  void PutByIP(const boost::asio::ip::address& ip, std::string_view host);
  // In one write: removes the address and, when it named a host, that host's entry too.
  void DelByIP(const boost::asio::ip::address& ip);
  // Empties the bucket; the write's error is returned, not logged.
  Error FlushFakeIP();

  const std::shared_ptr<CacheFile>& cache() const { return cache_; }

 private:
  std::shared_ptr<CacheFile> cache_;
  std::string bucketName;
};

// The key form of an address in the fake-IP buckets.
std::string AddressKey(const boost::asio::ip::address& ip);

}  // namespace tarsel::component::profile::cachefile
