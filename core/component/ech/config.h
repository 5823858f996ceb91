#pragma once
// Where a client connection's ECH configuration list comes from: fixed bytes from the
// configuration, or the HTTPS record of a name, looked up at every handshake.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/errors/result.h"
#include "component/ca/tls_config.h"
#include "context/cancel/context.h"

namespace tarsel::component::ech {

struct Config {
  // The ECHConfigList for a connection to `server_name`.
  std::function<boost::asio::awaitable<Result<std::vector<uint8_t>>>(
      context::cancel::ContextPtr ctx, std::string server_name)>
      GetEncryptedClientHelloConfigList;
};
using ConfigPtr = std::shared_ptr<const Config>;

// Always answers `list`.
ConfigPtr NewFixedConfig(std::vector<uint8_t> list);
// Looks up the HTTPS record of `query_server_name`, or of the connection's server name when
// that is empty, with the resolver for proxy server names.
ConfigPtr NewResolvedConfig(std::string query_server_name);

// The configuration a connection dials with: `config` itself without ECH, else a copy of it
// carrying the ECH list for its server name (the shared configuration is never changed, so
// concurrent dials cannot see each other's lists). Lookup failures read
// "resolve ECH config error: <cause>".
boost::asio::awaitable<Result<ca::TLSConfigPtr>> ClientHandleUTLS(context::cancel::ContextPtr ctx,
                                                                  const ConfigPtr& ech,
                                                                  ca::TLSConfigPtr config);

}  // namespace tarsel::component::ech
