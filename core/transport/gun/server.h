#pragma once
// The server half: an HTTP handler that turns each gRPC call to the service path into a
// tunnel connection for the listener's connection handler.
#include <functional>
#include <string>

#include "component/http2/handler.h"
#include "transport/gun/conn.h"

namespace tarsel::transport::gun {

// Runs one tunnel; the call lasts as long as it runs.
using ConnHandler = std::function<common::net::conn::Task<void>(std::shared_ptr<Conn>)>;

// Calls to ServiceNameToPath(service_name) with method POST and a gRPC content type become
// tunnels; other requests go to `fallback`, or get 404 without one.
component::http2::Handler NewServerHandler(const std::string& service_name, ConnHandler handler,
                                           component::http2::Handler fallback = {});

}  // namespace tarsel::transport::gun
