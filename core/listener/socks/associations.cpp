#include "listener/socks/associations.h"

#include <map>
#include <mutex>

#include "constant/metadata.h"

namespace tarsel::listener::socks {

namespace {

std::mutex mu;
std::map<boost::asio::ip::address, int> counts;

}  // namespace

Association::Association(const boost::asio::ip::address& ip) : ip_(constant::Unmap(ip)) {
  std::lock_guard lock(mu);
  ++counts[ip_];
}

Association::~Association() {
  std::lock_guard lock(mu);
  auto it = counts.find(ip_);
  if (it != counts.end() && --it->second <= 0) counts.erase(it);
}

bool HasAssociation(const boost::asio::ip::address& ip) {
  std::lock_guard lock(mu);
  return counts.contains(constant::Unmap(ip));
}

}  // namespace tarsel::listener::socks
