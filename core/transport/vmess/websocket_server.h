#pragma once
// The server half of the WebSocket transport: the answer to an upgrade request the listener
// has read (and routed by path), and the stream after it.
#include <memory>

#include "common/errors/result.h"
#include "common/net/buffered_conn.h"
#include "transport/vmess/http_head.h"

namespace tarsel::transport::vmess {

// The Upgrade field is exactly "websocket".
bool IsWebSocketUpgrade(const HttpHead& request);
// v2ray's HTTP upgrade: Upgrade exactly "websocket" and no Sec-WebSocket-Key.
bool IsV2rayHttpUpdate(const HttpHead& request);

// Answers 101 on `c`, the connection the request was read from (bytes read after the request
// stay buffered in it), and gives the stream: WebSocket frames, or raw bytes for v2ray's HTTP
// upgrade. Early data in Sec-WebSocket-Protocol (URL-safe or standard base64) is put in front
// of the stream; text that is not base64 is ignored.
common::net::conn::Task<Result<common::net::conn::ConnPtr>> StreamUpgradedWebsocketConn(
    std::shared_ptr<common::net::BufferedConn> c, const HttpHead& request);

// A failed upgrade: a bare 500 goes to the client (the reason would tell a prober what runs
// here), the reason to the log; then the connection is closed.
common::net::conn::Task<void> RefuseUpgrade(common::net::conn::Conn& c, const Error& reason);

}  // namespace tarsel::transport::vmess
