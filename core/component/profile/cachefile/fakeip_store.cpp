#include "component/profile/cachefile/fakeip_store.h"

#include "component/profile/cachefile/bucket_store.h"
#include "component/profile/cachefile/cache_file.h"

namespace tarsel::component::profile::cachefile {

using boost::asio::ip::address;

std::string AddressKey(const address& ip) {
  if (ip.is_v4()) {
    auto b = ip.to_v4().to_bytes();
    return std::string(b.begin(), b.end());
  }
  auto b = ip.to_v6().to_bytes();
  return std::string(b.begin(), b.end());
}

namespace {

std::optional<address> AddressFromBytes(std::string_view bytes) {
  if (bytes.size() == 4) {
    boost::asio::ip::address_v4::bytes_type b;
    std::copy(bytes.begin(), bytes.end(), b.begin());
    return address(boost::asio::ip::address_v4(b));
  }
  if (bytes.size() == 16) {
    boost::asio::ip::address_v6::bytes_type b;
    std::copy(bytes.begin(), bytes.end(), b.begin());
    return address(boost::asio::ip::address_v6(b));
  }
  return std::nullopt;
}

}  // namespace

std::optional<address> FakeIpStore::GetByHost(std::string_view host) {
  std::optional<address> ip;
  if (!cache_->DB) return ip;
  cache_->DB->View([&](Txn& txn) {
    if (auto value = txn.Get(cache_->DB->Named(bucketName), host)) ip = AddressFromBytes(*value);
    return Error();
  });
  return ip;
}

void FakeIpStore::PutByHost(std::string_view host, const address& ip) {
  const std::string value = AddressKey(ip);
  cache_->Write([&](Txn& txn) { return txn.Put(cache_->DB->Named(bucketName), host, value); });
}

std::optional<std::string> FakeIpStore::GetByIP(const address& ip) {
  std::optional<std::string> host;
  if (!cache_->DB) return host;
  const std::string key = AddressKey(ip);
  cache_->DB->View([&](Txn& txn) {
    if (auto value = txn.Get(cache_->DB->Named(bucketName), key)) host = std::string(*value);
    return Error();
  });
  return host;
}

void FakeIpStore::PutByIP(const address& ip, std::string_view host) {
  const std::string key = AddressKey(ip);
  cache_->Write([&](Txn& txn) { return txn.Put(cache_->DB->Named(bucketName), key, host); });
}

void FakeIpStore::DelByIP(const address& ip) {
  const std::string key = AddressKey(ip);
  cache_->Write([&](Txn& txn) -> Error {
    const Bucket bucket = cache_->DB->Named(bucketName);
    std::string host(txn.Get(bucket, key).value_or(std::string_view()));
    if (Error err = txn.Delete(bucket, key)) return err;
    if (!host.empty()) return txn.Delete(bucket, host);
    return {};
  });
}

Error FakeIpStore::FlushFakeIP() {
  if (!cache_->DB) return {};
  return cache_->DB->Update([&](Txn& txn) { return txn.Clear(cache_->DB->Named(bucketName)); });
}

}  // namespace tarsel::component::profile::cachefile
