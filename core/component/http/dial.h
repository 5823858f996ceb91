#pragma once
// How the engine's downloads open their connections. This library sits below the tunnel, so
// whoever builds the tunnel hands the way into it here; until then (and in programs without a
// tunnel) downloads connect directly.
#include <functional>
#include <string>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "context/cancel/context.h"

namespace tarsel::component::http {

// Opens a stream to "host:port" through the proxy or group `special_proxy` names, or as the
// routing rules decide when it is empty.
using DialFunc = std::function<common::net::conn::Task<Result<common::net::conn::ConnPtr>>(
    context::cancel::ContextPtr ctx, std::string address, std::string special_proxy)>;

// Stores the dial that requests without one of their own use.
void SetDial(DialFunc dial);

// The stored dial; before SetDial a direct connection, and a refusal ("tunnel uninitialized")
// for a named proxy, which must not turn into a direct connection behind its back.
common::net::conn::Task<Result<common::net::conn::ConnPtr>> DialStored(
    context::cancel::ContextPtr ctx, std::string address, std::string special_proxy);

}  // namespace tarsel::component::http
