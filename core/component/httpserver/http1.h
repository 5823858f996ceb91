#pragma once
// The HTTP/1.1 side of the engine's HTTP server: requests parsed by Beast from any Conn and
// answered through the same handler interface as HTTP/2, the response streamed in chunks while
// the request body still arrives (full duplex), keep-alive between requests.
#include <cstdint>
#include <vector>

#include "common/net/conn/conn.h"
#include "component/http2/handler.h"

namespace tarsel::component::httpserver {

// Serves requests on `conn` until it ends or a response cannot be delimited; `preread` holds
// bytes a router already took from it.
common::net::conn::Task<void> ServeHttp1(common::net::conn::ConnPtr conn, http2::Handler handler,
                                         std::vector<uint8_t> preread);

}  // namespace tarsel::component::httpserver
