#pragma once
// A listener that runs a server handshake for every accepted connection in a coroutine of its
// own and hands out connections in the order their handshakes finished, so one slow client
// does not hold up the others. A failed handshake closes its connection and is not reported.
#include <exception>
#include <functional>

#include "common/cancel/context.h"
#include "common/net/conn/listener.h"

namespace tarsel::common::net {

using HandshakeFunc =
    std::function<conn::Task<Result<conn::ConnPtr>>(common::cancel::ContextPtr, conn::ConnPtr)>;
// Told about a handshake that broke down (threw); may be empty.
using PanicLog = std::function<void(std::exception_ptr)>;

conn::ListenerPtr NewHandleContextListener(common::cancel::ContextPtr ctx, conn::ListenerPtr inner,
                                           HandshakeFunc handle, PanicLog panic_log);

}  // namespace tarsel::common::net
