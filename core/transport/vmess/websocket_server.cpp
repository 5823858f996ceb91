/*
 * Recognises upgrade requests, answers them with 101 or a bare 500, and builds the stream that
 * follows an accepted one. The 101 is written before the stream is made, so a failed write yields
 * an error and no stream. Early data taken from the request is placed so that a reader meets it
 * before anything from the connection.
 */
#include "transport/vmess/websocket_server.h"

#include "common/convert/base64.h"
#include "common/net/websocket.h"
#include "log/log.h"
#include "transport/vmess/websocket_conn.h"

namespace tarsel::transport::vmess {

namespace nc = common::net::conn;

namespace {

// Early data from Sec-WebSocket-Protocol; empty when there is none or it is not base64.
std::string EarlyData(const HttpHead& request) {
  // Both alphabets are brought to the unpadded URL-safe one, so "+//+" is decoded as "-__-". Text
  // that does not decode gives the same empty string as a missing field.
  std::string text = request.Get("Sec-WebSocket-Protocol");
  std::string url_safe;
  for (char ch : text) {
    if (ch == '+') ch = '-';
    if (ch == '/') ch = '_';
    if (ch != '=') url_safe.push_back(ch);
  }
  Result<std::string> decoded =
      common::convert::DecodeBase64(common::convert::kRawURLEncoding, url_safe);
  return decoded ? *decoded : std::string();
}

}  // namespace

bool IsWebSocketUpgrade(const HttpHead& request) {
  return request.Get("Upgrade") == "websocket";
}

bool IsV2rayHttpUpdate(const HttpHead& request) {
  return IsWebSocketUpgrade(request) && !request.Has("Sec-WebSocket-Key");
}

nc::Task<Result<nc::ConnPtr>> StreamUpgradedWebsocketConn(
    std::shared_ptr<common::net::BufferedConn> c, const HttpHead& request) {
  const bool http_upgrade = IsV2rayHttpUpdate(request);
  std::string answer = "HTTP/1.1 101 Switching Protocols\r\nConnection: upgrade\r\n";
  answer += "Upgrade: websocket\r\n";
  if (!http_upgrade) {
    answer += "Sec-Websocket-Accept: " +
              common::net::GetWebSocketSecAccept(request.Get("Sec-WebSocket-Key")) + "\r\n";
  }
  answer += "\r\n";
  nc::IoResult w =
      co_await c->Write(std::span(reinterpret_cast<const uint8_t*>(answer.data()), answer.size()));
  if (w.err) co_return Errorf("flush response: %w", w.err);

  const std::string early = EarlyData(request);
  const std::span<const uint8_t> early_bytes(reinterpret_cast<const uint8_t*>(early.data()),
                                             early.size());
  if (http_upgrade) {
    // The early bytes go ahead of whatever c already holds from behind the request head.
    if (!early.empty()) c->PrependData(early_bytes);
    co_return nc::ConnPtr(c);
  }
  auto ws = std::make_shared<WebsocketConn>(c, WebsocketSide::kServer);
  if (early.empty()) co_return nc::ConnPtr(ws);
  // Early data is bare payload without a frame header, so it is put above the frame reader. Put
  // into c, it would be parsed as frames.
  std::shared_ptr<common::net::BufferedConn> with_early = common::net::NewBufferedConn(ws);
  with_early->PrependData(early_bytes);
  co_return nc::ConnPtr(with_early);
}

nc::Task<void> RefuseUpgrade(nc::Conn& c, const Error& reason) {
  log::Debugln("[WebSocket] upgrade failed: %s", reason.text());
  static constexpr char kAnswer[] =
      "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  // The -1 leaves out the literal's closing NUL. The result is dropped because the connection is
  // closed either way.
  nc::IoResult w =
      co_await c.Write(std::span(reinterpret_cast<const uint8_t*>(kAnswer), sizeof kAnswer - 1));
  (void)w;
  c.Close();
}

}  // namespace tarsel::transport::vmess
