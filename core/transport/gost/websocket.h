#pragma once
// The gost plug-in's client side: the Shadowsocks stream inside a WebSocket (optionally under
// TLS), with one stream of an smux (version 1) session on top when "mux" is on.
#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "constant/context_fwd.h"
#include "transport/mux/session.h"
#include "transport/v2ray-plugin/websocket.h"

namespace tarsel::transport::gost {

using Option = v2ray_plugin::WebsocketOption;

// The session settings of the plug-in's multiplexer (as the relay's).
mux::SessionConfig GostMuxConfig();

common::net::conn::Task<Result<common::net::conn::ConnPtr>> NewGostWebsocket(
    context::ContextPtr ctx, common::net::conn::ConnPtr c, Option option);

}  // namespace tarsel::transport::gost
