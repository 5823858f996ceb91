#pragma once
// One request of a mieru session: answered first, then the stream (connect) or the datagrams it
// carries (UDP associate) go to the tunnel through the shared inbound handler. A command the
// server does not serve is answered "command not supported" and the stream is closed.
#include <string>

#include "common/net/conn/conn.h"
#include "listener/handler/handler.h"
#include "transport/mieru/request.h"

namespace tarsel::listener::mieru {

// `user` is the mieru user the session belongs to. Runs until the traffic has ended.
common::net::conn::Task<void> Handle(common::net::conn::ConnPtr stream,
                                     handler::ListenerHandlerPtr handler,
                                     transport::mieru::Request request, std::string user);

}  // namespace tarsel::listener::mieru
