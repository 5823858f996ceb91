// The server half of the ws tunnel: one web socket on {root}/ws, its upgrade authenticated by
// the tunnel token, carries the whole Sudoku connection in binary frames.
#include <boost/algorithm/string/case_conv.hpp>
#include <optional>

#include "common/convert/base64.h"
#include "common/net/websocket.h"
#include "transport/sudoku/directional_conn.h"
#include "transport/sudoku/http_tunnel_request.h"
#include "transport/sudoku/http_tunnel_server.h"
#include "transport/sudoku/obfs/sudoku/words.h"
#include "transport/vmess/websocket_conn.h"

namespace tarsel::transport::sudoku {

namespace httpmask = obfs::httpmask;

namespace {

// The Connection field names "upgrade" among its comma-separated elements.
bool ConnectionSaysUpgrade(std::string_view value) {
  for (size_t start = 0; start <= value.size();) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    if (obfs::sudoku::TrimLower(value.substr(start, comma - start)) == "upgrade") return true;
    start = comma + 1;
  }
  return false;
}

}  // namespace

conn::Task<TunnelHandleResult> TunnelServer::HandleWebSocket(Request& req) {
  auto target = httpmask::ParseRequestTarget(req.head.target);
  if (!target) {
    auto refused = Reject(req, 400, "bad request");
    co_return co_await std::move(refused);
  }
  auto path = httpmask::StripPathRoot(options_.path_root, target->path);
  if (!path || *path != "/ws") {
    auto refused = Reject(req, 404, "not found");
    co_return co_await std::move(refused);
  }
  const std::string method =
      boost::algorithm::to_upper_copy(obfs::sudoku::TrimSpace(req.head.method));
  if (method != "GET" || obfs::sudoku::TrimLower(req.head.Header("upgrade")) != "websocket" ||
      !ConnectionSaysUpgrade(req.head.Header("connection")) ||
      obfs::sudoku::TrimSpace(req.head.Header("sec-websocket-key")).empty()) {
    auto refused = Reject(req, 400, "bad request");
    co_return co_await std::move(refused);
  }
  std::string value = obfs::sudoku::TrimSpace(req.head.Header("authorization"));
  if (value.empty()) value = std::string(target->Query("auth"));
  const int64_t now = options_.unix_now();
  if (!auth_->Verify(value, "ws", req.head.method, *path, now)) {
    auto refused = Reject(req, 404, "not found");
    co_return co_await std::move(refused);
  }
  auto early = common::convert::DecodeBase64(common::convert::kRawURLEncoding,
                                             obfs::sudoku::TrimSpace(target->Query("ed")));
  if (!early) {
    auto refused = Reject(req, 400, "bad request");
    co_return co_await std::move(refused);
  }
  std::optional<PreparedEarlyHandshake> prepared;
  if (!early->empty() && options_.early_handshake) {
    auto preparing = options_.early_handshake(std::vector<uint8_t>(early->begin(), early->end()));
    auto made = co_await std::move(preparing);
    if (!made) {
      auto refused = Reject(req, 404, "not found");
      co_return co_await std::move(refused);
    }
    prepared = std::move(*made);
  }
  std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Accept: " +
      common::net::GetWebSocketSecAccept(
          obfs::sudoku::TrimSpace(req.head.Header("sec-websocket-key"))) +
      "\r\n";
  if (prepared && !prepared->response_payload.empty()) {
    const auto& payload = prepared->response_payload;
    answer += "X-Sudoku-Early: " +
              common::convert::EncodeBase64(
                  common::convert::kRawURLEncoding,
                  {reinterpret_cast<const char*>(payload.data()), payload.size()}) +
              "\r\n";
  }
  answer += "\r\n";
  auto written =
      co_await req.c->Write({reinterpret_cast<const uint8_t*>(answer.data()), answer.size()});
  if (written.err) {
    req.c->Close();
    co_return TunnelHandleResult{TunnelHandling::kDone, nullptr, false, written.err};
  }
  // Frames the client sent right behind its request are still in the head reader.
  auto held = req.reader->BufferedBytes();
  auto framed =
      std::make_shared<PreBufferedConn>(req.c, std::vector<uint8_t>(held.begin(), held.end()));
  conn::ConnPtr ws =
      std::make_shared<vmess::WebsocketConn>(std::move(framed), vmess::WebsocketSide::kServer);
  if (prepared) {
    auto wrapped = WrapEarly(*prepared, ws);
    if (!wrapped) {
      ws->Close();
      co_return TunnelHandleResult{TunnelHandling::kDone, nullptr, false, wrapped.error()};
    }
    ws = *wrapped;
  }
  co_return TunnelHandleResult{TunnelHandling::kStartTunnel, ws, false, {}};
}

}  // namespace tarsel::transport::sudoku
