#pragma once
// The web front shared by the Trojan, VLESS and VMess servers: a WebSocket upgrade on one path
// and/or a gRPC service over HTTP/2, each carrying one protocol stream that the server serves.
#include <functional>
#include <memory>
#include <string>

#include "common/net/conn/conn.h"
#include "component/httpserver/server.h"
#include "listener/security/security.h"

namespace tarsel::listener::webfront {

// Serves one protocol stream that came through the front. `socket` is the accepted connection
// when `stream` does not wrap it (a gRPC call), and null otherwise.
using StreamHandler = std::function<common::net::conn::Task<void>(
    common::net::conn::ConnPtr stream, common::net::conn::ConnPtr socket)>;

// What one listener's front looks like; built once, shared by all its connections.
struct Front {
  std::string ws_path;
  std::string grpc_service_name;
  component::httpserver::ServerOptions http_options;
  StreamHandler serve_stream;
  // XHTTP: one handler for the whole listener (a session's requests come on several
  // connections) and its base path; empty without XHTTP.
  component::http2::Handler xhttp;
  std::string xhttp_path;
};

// The WebSocket front: one upgrade request on `front->ws_path`; anything else is answered as a
// web server would, and the connection ends.
common::net::conn::Task<void> HandleWebsocket(common::net::conn::ConnPtr accepted,
                                              std::shared_ptr<const Front> front);

// The HTTP front of a port with a gRPC service: HTTP/2 goes to the gRPC handler (other requests
// there get its not-found answer); HTTP/1 goes to the WebSocket route when there is one.
common::net::conn::Task<void> HandleHttp(common::net::conn::ConnPtr accepted,
                                         std::shared_ptr<const Front> front);

// The HTTP front of a port with XHTTP: requests under its path go to the XHTTP handler, others
// to the gRPC service when there is one, else get the XHTTP handler's not-found answer.
common::net::conn::Task<void> HandleXhttp(common::net::conn::ConnPtr accepted,
                                          std::shared_ptr<const Front> front);

// Starts serving one accepted (and secured) connection: through the HTTP front when there is a
// gRPC service, the WebSocket front when there is a path, else as one protocol stream.
void Serve(common::net::conn::ConnPtr accepted, std::shared_ptr<const Front> front);

// A front on the WebSocket path and gRPC service of a listener's settings (either may be
// empty), serving each protocol stream with `serve_stream`.
std::shared_ptr<Front> NewFront(std::string ws_path, std::string grpc_service_name,
                                StreamHandler serve_stream);

// The accept callback of a listener behind `front`: each accepted connection passes `layer`
// (the listener's security layer), then the front serves it.
std::function<void(common::net::conn::ConnPtr)> GuardedServe(security::Layer layer,
                                                             std::shared_ptr<const Front> front);

}  // namespace tarsel::listener::webfront
