/*
 * Wraps a connection in a WebSocket stream and, with the multiplexer on, starts a client session
 * over that stream and returns one stream of it.
 */
#include "transport/gost/websocket.h"

#include "transport/gost/mux_conn.h"
#include "transport/gost/relay_dialer.h"

namespace tarsel::transport::gost {

mux::SessionConfig GostMuxConfig() {
  return RelayMuxConfig();
}

common::net::conn::Task<Result<common::net::conn::ConnPtr>> NewGostWebsocket(
    context::ContextPtr ctx, common::net::conn::ConnPtr c, Option option) {
  // The WebSocket set-up is v2ray-plugin's, without its HTTP-upgrade forms.
  v2ray_plugin::Option ws_option;
  // Assigns only the base part; the other fields of the wider option keep their defaults.
  static_cast<v2ray_plugin::WebsocketOption&>(ws_option) = option;
  Result<vmess::WebsocketConfig> ws = v2ray_plugin::WebsocketSettings(ws_option);
  if (!ws) co_return ws.error();
  Result<common::net::conn::ConnPtr> stream =
      co_await vmess::StreamWebsocketConn(std::move(ctx), std::move(c), std::move(*ws));
  if (!stream || !option.Mux) co_return stream;
  // Closing the WebSocket stream on a failure here is the caller's.
  auto session = mux::Session::Start(mux::Session::Role::kClient, *stream, GostMuxConfig());
  Result<mux::StreamPtr> opened = co_await session->Open();
  if (!opened) {
    session->Close();
    co_return opened.error();
  }
  // The wrapper takes the session along with its stream, because the local reference to it ends on
  // return.
  co_return common::net::conn::ConnPtr(std::make_shared<MuxConn>(*opened, session));
}

}  // namespace tarsel::transport::gost
