#pragma once
// A protocol handshake over a server stream that the dial's context can cut short.
#include <functional>

#include "common/net/conn/conn.h"
#include "constant/adapters.h"
#include "context/cancel/context.h"

namespace tarsel::adapter::outbound {

using HandshakeStep = std::function<constant::Task<Result<common::net::conn::ConnPtr>>()>;

// Runs `step` over `c`. When `ctx` can end, its end closes `c` so that the step returns at
// once, and a handshake the context ended gives the context's error.
constant::Task<Result<common::net::conn::ConnPtr>> GuardedHandshake(context::ContextPtr ctx,
                                                                    common::net::conn::ConnPtr c,
                                                                    HandshakeStep step);

}  // namespace tarsel::adapter::outbound
