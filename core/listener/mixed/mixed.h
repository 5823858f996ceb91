#pragma once
// The mixed listener: HTTP proxy and SOCKS4/4a/5 clients on one TCP address, told apart by the
// first byte. It has no UDP half of its own; its callers pair it with a SOCKS UDP listener on
// the same address.
#include <memory>
#include <string>

#include "listener/socks/tcp.h"

namespace tarsel::listener::mixed {

using socks::Additions;
using socks::Executor;
using socks::TunnelPtr;
using Listener = sockets::ProxyListener;

// Without additions its connections are named "DEFAULT-MIXED".
Result<std::shared_ptr<Listener>> New(Executor ex, const std::string& address, TunnelPtr tunnel,
                                      Additions additions = {});
Result<std::shared_ptr<Listener>> NewWithConfig(Executor ex,
                                                const component::listen::ListenConfig& lc,
                                                TunnelPtr tunnel, Additions additions,
                                                const config::AuthServer& config);

}  // namespace tarsel::listener::mixed
