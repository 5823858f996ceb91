#pragma once
// The engine's local DNS listener on UDP and TCP. Each query is answered by the service of the
// current server record, so a service swapped in by ReCreateServer serves the next query.
#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <optional>
#include <string>

#include "component/listen/listen_config.h"
#include "component/resolver/resolver.h"

namespace tarsel::dns {

// Restarts the listener on `address` (or only swaps the service when the address is the
// current one); an empty address, no listen configuration or no service stops it.
void ReCreateServer(boost::asio::any_io_executor executor, const std::string& address,
                    std::optional<component::listen::ListenConfig> listen,
                    std::shared_ptr<component::resolver::Service> service);

// The listen address in use; empty when no listener runs.
std::string CurrentServerAddress();

}  // namespace tarsel::dns
