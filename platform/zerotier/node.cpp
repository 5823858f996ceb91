/*
 * Formats endpoints, prefixes and routes as text.
 */
#include "platform/zerotier/node.h"

namespace platform::zerotier {

std::string Endpoint::String() const {
  if (empty) return "";
  // Brackets keep the colons of an IPv6 address apart from the port: ::1 with port 80 gives
  // "[::1]:80".
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(port);
}

std::string Prefix::String() const {
  return address.to_string() + "/" + std::to_string(bits);
}

std::string Route::String() const {
  return via ? target.String() + " via " + via->to_string() : target.String();
}

}  // namespace platform::zerotier
