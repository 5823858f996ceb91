#pragma once
// The handler of a server whose entry has a "mux-option" (Hysteria2, Trojan, VLESS, VMess).
#include <memory>
#include <string>

#include "common/errors/result.h"
#include "constant/inbound_type.h"
#include "listener/config/shadowsocks_server.h"
#include "listener/handler/handler.h"
#include "listener/sockets/listener_start.h"

namespace tarsel::listener::sockets {

// `start`'s additions go to every connection; when it has none, the default ones with the
// inbound name `in_name` are put in first. An entry that asks for Brutal is refused
// (handler::CheckBrutal).
Result<std::shared_ptr<const handler::ListenerHandler>> NewMuxOptionHandler(
    ListenerStart& start, constant::Type type, const std::string& in_name,
    const config::MuxOption& mux);

}  // namespace tarsel::listener::sockets
