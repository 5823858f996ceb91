#pragma once
// The relay between a client REALITY did not recognise and the real site, each direction held
// to its fallback limit: free for its first AfterBytes, then BytesPerSec with bursts of up to
// BurstBytesPerSec (at least one second's worth).
#include "common/net/conn/conn.h"
#include "listener/reality/config.h"

namespace tarsel::listener::reality {

// Copies both ways until both directions have ended, then closes both. A direction that ends
// half-closes its destination; one that fails closes it. Without limits it is the engine's
// plain relay.
common::net::conn::Task<void> RelayWithLimits(common::net::conn::ConnPtr client,
                                              common::net::conn::ConnPtr site, LimitFallback upload,
                                              LimitFallback download);

}  // namespace tarsel::listener::reality
