#pragma once
// The settings an HTTP, SOCKS or mixed listener is started with.
#include <string>

#include "listener/auth/authenticator.h"
#include "listener/config/tls_keys.h"
#include "listener/reality/config.h"

namespace tarsel::listener::config {

// TLS around the listener is on when both the certificate and the key are set; REALITY when
// its private key is set.
struct AuthServer : TlsKeys {
  bool Enable = false;  // set by the callers, not read by the listeners
  std::string Listen;   // "127.0.0.1:7890", "[::1]:7890"
  auth::AuthStorePtr AuthStore;
  reality::Config RealityConfig;
};

}  // namespace tarsel::listener::config
