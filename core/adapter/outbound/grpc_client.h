#pragma once
// The gRPC client of an entry with "network: grpc" (VLESS, VMess, Trojan): a pool of HTTP/2
// connections, each dialled to the server and, with TLS, secured with ALPN "h2" before the
// calls that carry the flows run over it.
#include <memory>
#include <optional>
#include <string>

#include "adapter/outbound/grpc_options.h"
#include "constant/adapters.h"
#include "transport/gun/client.h"
#include "transport/vmess/tls.h"

namespace tarsel::adapter::outbound {

struct GrpcClientSettings {
  std::shared_ptr<constant::Dialer> dialer;
  std::string addr;  // the server, "host:port"
  // The TLS of each connection (its ALPN is set to "h2"); none for plain HTTP/2.
  std::optional<transport::vmess::TLSConfig> tls;
  // The ":authority" of the calls.
  std::string host;
  GrpcOptions grpc;
  // The pool's bound; the entry's "max-connections" unless the protocol defaults it.
  int max_connections = 0;
};

std::unique_ptr<transport::gun::Client> NewGrpcClient(GrpcClientSettings settings);

}  // namespace tarsel::adapter::outbound
