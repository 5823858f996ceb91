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
// The mixed listeners (sockets::StartProxy): a default one names its connections
// "DEFAULT-MIXED".
extern const sockets::ProxyKind kProxyKind;

}  // namespace tarsel::listener::mixed
