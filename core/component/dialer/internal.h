#pragma once

// Small helpers shared by the dialer's own sources.

#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>

#include "common/net/conn/errors.h"

namespace tarsel::component::dialer::internal {

// An IPv4-mapped IPv6 address as the IPv4 address it carries; others unchanged.
inline boost::asio::ip::address Unmap(const boost::asio::ip::address& ip) {
  if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
  }
  return ip;
}

inline Error SysError(int code) {
  return common::net::conn::FromErrorCode({code, boost::system::system_category()});
}

}  // namespace tarsel::component::dialer::internal
