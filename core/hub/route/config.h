#pragma once
// The controller's settings, built by the apply step from the configuration.
#include <cstdint>
#include <string>
#include <vector>

namespace tarsel::hub::route {

struct Cors {
  std::vector<std::string> AllowOrigins;
  bool AllowPrivateNetwork = false;
};

struct Config {
  std::string Addr;
  std::string TLSAddr;
  std::string UnixAddr;
  std::string PipeAddr;
  int64_t RoutingMark = 0;
  std::string Secret;
  std::string Certificate;
  std::string PrivateKey;
  std::string ClientAuthType;
  std::string ClientAuthCert;
  std::string EchKey;
  std::string DohServer;
  bool IsDebug = false;
  route::Cors Cors;
};

}  // namespace tarsel::hub::route
