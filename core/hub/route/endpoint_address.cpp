#include "hub/route/endpoint_address.h"

#include <boost/asio/ip/address.hpp>

#include "component/listen/listen_config.h"
#include "constant/metadata.h"

namespace tarsel::hub::route {

Result<std::string> ControllerBindAddress(const std::string& addr, const std::string& secret) {
  std::string host, port;
  if (Error err = constant::SplitHostPort(addr, host, port)) return err;
  std::string bind = addr;
  if (host.empty()) bind = "127.0.0.1:" + port;
  Result<std::string> resolved = component::listen::PreResolve("tcp", bind);
  if (!resolved.ok()) return resolved.error();
  if (!secret.empty()) return *resolved;
  std::string ip;
  if (Error err = constant::SplitHostPort(*resolved, ip, port)) return err;
  boost::system::error_code ec;
  const auto parsed = boost::asio::ip::make_address(ip, ec);
  if (ec || !parsed.is_loopback()) return Errorf("a secret is required to listen on %s", addr);
  return *resolved;
}

}  // namespace tarsel::hub::route
