#pragma once
// The client's upgrade handshake, shared by the plain and the early-data WebSocket streams.
#include <string>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "constant/context_fwd.h"
#include "transport/vmess/http_head.h"
#include "transport/vmess/websocket.h"

namespace tarsel::transport::vmess {

// TLS when asked, the upgrade request with `early` (encoded early data, or empty), the answer
// checked; gives the WebSocket stream (or, for v2ray's HTTP upgrade, the raw one).
common::net::conn::Task<Result<common::net::conn::ConnPtr>> ClientHandshake(
    context::ContextPtr ctx, common::net::conn::ConnPtr c, WebsocketConfig config,
    std::string early);

// "unexpected status: <status text>" unless the answer is 101 with Connection "upgrade" and
// Upgrade "websocket" (in any case).
Error CheckUpgradeAnswer(const HttpHead& answer);

}  // namespace tarsel::transport::vmess
