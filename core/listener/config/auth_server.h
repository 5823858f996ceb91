#pragma once
// The settings an HTTP, SOCKS or mixed listener is started with.
#include <string>

#include "listener/auth/authenticator.h"
#include "listener/reality/config.h"

namespace tarsel::listener::config {

struct AuthServer {
  bool Enable = false;  // set by the callers, not read by the listeners
  std::string Listen;   // "127.0.0.1:7890", "[::1]:7890"
  auth::AuthStorePtr AuthStore;
  // TLS around the listener is on when both are set; REALITY when its private key is set.
  std::string Certificate;
  std::string PrivateKey;
  std::string ClientAuthType;
  std::string ClientAuthCert;
  std::string EchKey;
  reality::Config RealityConfig;
};

}  // namespace tarsel::listener::config
